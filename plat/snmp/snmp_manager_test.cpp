// Manager send and receive through the transport's real rings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "snmp.h"
#include "snmp_capture.h"
#include "snmp_ring_fixture.h"
#include "snmp_test_util.h"
#include "snmpdebug.h"
#include "snmpv3AuthCry.h"

using namespace snmp_test;

namespace {

const std::string kRed = "\x1b[31m";

constexpr uint16_t kLocalPort = 4968;  // the collector's transport port
const uint32_t kPeer = inet_addr("127.0.0.1");
constexpr uint16_t kPeerPort = 16201;

snmp_addr to_peer() {
  snmp_addr a{};
  a.local_ip = inet_addr("127.0.0.1");
  a.local_port = kLocalPort;
  a.remote_ip = kPeer;
  a.remote_port = kPeerPort;
  return a;
}

// A datagram from `from`:`port` to the collector's port.
message_list datagram(const Bytes& content, uint32_t from = kPeer, uint16_t port = kPeerPort) {
  message_list m{};
  m.msgSrcIP = from;
  m.msgSrcPort = port;
  m.msgDstIP = inet_addr("127.0.0.1");
  m.msgDstPort = kLocalPort;
  m.msgLength = static_cast<uint16_t>(content.size());
  std::memcpy(m.msgContent, content.data(), content.size());
  return m;
}

Bytes built(snmp_pdu& pdu) {
  BYTE buf[SNMP_MSG_MAX_BUILT];
  int n = build_snmpmsg(buf, &pdu, kPeer, kPeerPort);
  EXPECT_GT(n, 0);
  return Bytes(buf, buf + (n > 0 ? n : 0));
}

// snmp.conf and manager_engine.conf in a folder of the test's own for its
// life, then the engine's paths as they were.
class ConfFolder {
 public:
  ConfFolder() {
    char tmpl[] = "/tmp/snmp_manager_conf.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    conf_ = dir_ + "/snmp.conf";
    record_ = dir_ + "/manager_engine.conf";
    snmpconfile = conf_.c_str();
    snmp_manager_engine_file = record_.c_str();
  }
  ~ConfFolder() {
    snmpconfile = saved_conf_;
    snmp_manager_engine_file = saved_record_;
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  ConfFolder(const ConfFolder&) = delete;
  ConfFolder& operator=(const ConfFolder&) = delete;
  const std::string& conf() const { return conf_; }

 private:
  const char* saved_conf_ = snmpconfile;
  const char* saved_record_ = snmp_manager_engine_file;
  std::string dir_, conf_, record_;
};

class SnmpManager : public RingSegment {
 protected:
  void SetUp() override {
    reset_engine();
    debug_mask = SNMP_LOG_ERROR;
  }
  void TearDown() override {
    reset_engine();
    RingSegment::TearDown();
  }
  static std::string log() { return debug_buf; }
  static void clear_log() { debug_buf[0] = 0; }
  static bool nothing_sent() {
    message_list m;
    return !take_sent(&m) && !take_sent(&m, true);
  }
  // An SNMPv3 process whose entry 0 is privuser of the agent at
  // kPeer:kPeerPort, of engine `id` ("" for one not known yet).
  static snmpV3SecurityPara& v3_manager(const char* id) {
    snmpVersion = 3;
    snmpV3SecurityPara& e = add_user(0, "privuser", 3, ENGINE_REMOTE_PEER, id);
    e.remote_ip = kPeer;
    e.remote_port = kPeerPort;
    init_engine_para();
    return e;
  }
};

}  // namespace

// Each life (a process, a forked one too) starts its ids at a random place
// within 2 to 0x0FFFFFFF + 2, so that an answer captured in an earlier life
// seldom matches a request of this one; they rise by one and wrap there to
// 2.
TEST(SnmpRequestIds, OneSequenceFromARandomPlaceThatWraps) {
  // This process has drawn its place: a forked one draws again.
  const DWORD parent_first = assign_rid();
  const auto life = [] {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      const DWORD first = assign_rid();
      bool ok = first >= 2 && first <= 0x10000001;
      DWORD last = first;
      for (int i = 0; i < 1000 && ok; ++i) {
        const DWORD id = assign_rid();
        ok = id == (last == 0x10000001 ? 2 : last + 1);
        last = id;
      }
      snmp_internal::request_ids_from(0x10000000);
      const DWORD around[] = {assign_rid(), assign_rid(), assign_rid(), assign_rid()};
      ok = ok && around[0] == 0x10000000 && around[1] == 0x10000001 && around[2] == 2 && around[3] == 3;
      _exit(write(fds[1], &first, sizeof first) == sizeof first && ok ? 0 : 1);
    }
    close(fds[1]);
    DWORD first = 0;
    EXPECT_EQ(read(fds[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return first;
  };
  const DWORD one = life(), two = life();
  EXPECT_NE(one, two);
  EXPECT_NE(one, parent_first + 1) << "a forked life went on with its parent's sequence";
  EXPECT_NE(two, parent_first + 1) << "a forked life went on with its parent's sequence";
}

TEST_F(SnmpManager, SendQueuesRequestsOnTheNormalRing) {
  start_rings(ProcessKeyShift());
  const struct {
    uint8_t type;
    uint32_t snmp_csta::*counter;
  } kinds[] = {{PDU_GET, &snmp_csta::get_out},
               {PDU_GETNEXT, &snmp_csta::getnext_out},
               {PDU_SET, &snmp_csta::set_out},
               {PDU_GETBULK, &snmp_csta::getbulk_out}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(int(k.type));
    auto pdu = new_pdu(k.type, 0);
    pdu->error_status = 3;
    pdu->error_index = 1;
    add_binding(*pdu, {1, 3, 6, 1, 4, 1, 32473, 1}, 0x04, octets("v"));
    snmp_addr addr = to_peer();
    addr.broadcast = 1;
    int id = snmp_send(pdu.get(), &addr);
    ASSERT_GT(id, 1);
    EXPECT_EQ(static_cast<uint32_t>(id), pdu->request_id);
    EXPECT_EQ(assign_rid(), static_cast<DWORD>(id) + 1) << "ids come from the process's sequence";
    EXPECT_EQ(SnmpCsta[0].*k.counter, 1u);

    message_list m{};
    ASSERT_TRUE(take_sent(&m));
    EXPECT_EQ(m.msgSrcIP, inet_addr("127.0.0.1"));
    EXPECT_EQ(m.msgSrcPort, kLocalPort);
    EXPECT_EQ(m.msgDstIP, kPeer);
    EXPECT_EQ(m.msgDstPort, kPeerPort);
    EXPECT_EQ(m.msgBroadcast, 1);
    BYTE status = 0;
    auto sent = new_pdu(0, 0);
    ASSERT_EQ(scan_snmpmsg(m.msgContent, m.msgLength, sent.get(), &status), 1);
    EXPECT_EQ(sent->pdu_type, k.type);
    EXPECT_EQ(sent->request_id, static_cast<uint32_t>(id));
    if (k.type != PDU_GETBULK) {
      EXPECT_EQ(sent->error_status, 0);
      EXPECT_EQ(sent->error_index, 0);
    }
    EXPECT_TRUE(nothing_sent());
  }

  // A request id of the caller's is kept.
  auto pdu = new_pdu(PDU_GET, 77);
  add_binding(*pdu, {1, 3, 6, 1});
  snmp_addr addr = to_peer();
  EXPECT_EQ(snmp_send(pdu.get(), &addr), 77);
  EXPECT_EQ(log(), "");
}

TEST_F(SnmpManager, ResponsesAndTraps) {
  start_rings(ProcessKeyShift());
  debug_mask = SNMP_LOG_SENT;
  auto rsp = new_pdu(PDU_RESPONSE, 4321);
  rsp->error_status = 5;
  rsp->error_index = 1;
  add_binding(*rsp, {1, 3, 6, 1, 2, 1, 1, 5, 0}, 0x04, octets("omc"));
  snmp_addr addr = to_peer();
  EXPECT_EQ(snmp_send(rsp.get(), &addr), 4321);
  EXPECT_EQ(log(),
            "\r\nlocal:4968 ==> 127.0.0.1:16201 Type=Response, RID=4321, Error=5, Bind=1\x1b[37m\r\n"
            "oid[0]=1.3.6.1.2.1.1.5.0, vartype=04, msglen=3\r\n");
  message_list m{};
  ASSERT_TRUE(take_sent(&m));
  BYTE status = 0;
  auto sent = new_pdu(0, 0);
  ASSERT_EQ(scan_snmpmsg(m.msgContent, m.msgLength, sent.get(), &status), 1);
  EXPECT_EQ(sent->error_status, 5);
  EXPECT_EQ(sent->error_index, 1);
  EXPECT_EQ(SnmpCsta[0].rsp_out, 1u);

  // Traps carry the id 1, on the platform ring through snmp_plat_send.
  for (bool platform : {false, true}) {
    auto trap = new_pdu(PDU_TRAP_V2, 999);
    add_binding(*trap, {1, 3, 6, 1, 4, 1, 32473, 2, 1}, 0x02, {7});
    int id = platform ? snmp_plat_send(trap.get(), &addr) : snmp_send(trap.get(), &addr);
    EXPECT_EQ(id, 1);
    ASSERT_TRUE(take_sent(&m, platform));
    ASSERT_EQ(scan_snmpmsg(m.msgContent, m.msgLength, sent.get(), &status), 1);
    EXPECT_EQ(sent->pdu_type, PDU_TRAP_V2);
    EXPECT_EQ(sent->request_id, 1u);
    EXPECT_TRUE(nothing_sent());
  }
  EXPECT_EQ(SnmpCsta[0].trap_out, 2u);
}

TEST_F(SnmpManager, SendRefusals) {
  start_rings(ProcessKeyShift());
  snmp_addr addr = to_peer();

  for (int count : {0, 51}) {
    clear_log();
    auto pdu = new_pdu(PDU_GET, 0);
    for (int i = 0; i < count && i < SNMP_MAX_VARS; ++i) add_binding(*pdu, {1, 3, 6, 1, static_cast<uint32_t>(i)});
    pdu->var_num = static_cast<uint8_t>(count);
    EXPECT_EQ(snmp_send(pdu.get(), &addr), 0);
    std::string trace = kRed + "\r\nlocal:4968 <=> 127.0.0.1:16201 Type=Get, RID=0, Error=0, Bind=" +
                        std::to_string(count) + "\x1b[37m\r\n" + (count ? "oid[0]=1.3.6.1.0, vartype=05, msglen=0\r\n" : "");
    EXPECT_EQ(log(), error_line("var_num = " + std::to_string(count) + ", exceed limit(50)") + trace);
  }

  // Types the manager does not send: silently refused, not counted.
  for (uint8_t type : {uint8_t{PDU_TRAP_V1}, uint8_t{PDU_INFORM}, uint8_t{PDU_REPORT}, uint8_t{12}}) {
    clear_log();
    auto pdu = new_pdu(type, 0);
    add_binding(*pdu, {1, 3, 6, 1});
    EXPECT_EQ(snmp_send(pdu.get(), &addr), 0);
    EXPECT_EQ(log(), "");
  }
  EXPECT_EQ(std::memcmp(&SnmpCsta[0], &SnmpCsta[1], sizeof(snmp_csta)), 0) << "nothing counted";
  EXPECT_TRUE(nothing_sent());

  // Messages that cannot be built, or are longer than 1500 octets, are
  // counted as attempts.
  auto bad_oid = new_pdu(PDU_GET, 0);
  add_binding(*bad_oid, {7, 1});
  clear_log();
  EXPECT_EQ(snmp_send(bad_oid.get(), &addr), 0);
  EXPECT_EQ(log().substr(0, error_line("Encoding Failure or Message length exceed limit").size()),
            error_line("Encoding Failure or Message length exceed limit"));
  clear_log();
  EXPECT_EQ(snmp_plat_send(bad_oid.get(), &addr), 0);
  EXPECT_EQ(log().substr(0, error_line("Encoding Failure or Messages length exceed limit").size()),
            error_line("Encoding Failure or Messages length exceed limit"));
  EXPECT_EQ(SnmpCsta[0].get_out, 2u);

  auto last_id = new_pdu(PDU_SET, 0xFFFFFFFF);
  add_binding(*last_id, {1, 3, 6, 1}, 0x02, {1});
  clear_log();
  EXPECT_EQ(snmp_send(last_id.get(), &addr), 0);
  EXPECT_EQ(log().rfind(error_line("Integer's value exceed limit.val=-1") +
                            error_line("Encoding Failure or Message length exceed limit"),
                        0),
            0u);

  // Nine bindings of 154 octets and one of 85 make a message of 1504.
  auto big = new_pdu(PDU_RESPONSE, 1000);
  std::vector<uint32_t> medium(31, 0x3FFF);
  for (int i = 2; i < 12; ++i) medium[i] = 0x4000;
  medium[0] = 1;
  medium[1] = 3;
  add_binding(*big, medium, 0x04, Bytes(10, 'm'));
  std::vector<uint32_t> large(31, 0xFFFFFFFF);
  large[0] = 1;
  large[1] = 3;
  for (int i = 0; i < 9; ++i) add_binding(*big, large);
  auto copy = new_pdu(0, 0);
  std::memcpy(copy.get(), big.get(), sizeof(snmp_pdu));
  ASSERT_EQ(built(*copy).size(), 1504u);
  clear_log();
  EXPECT_EQ(snmp_send(big.get(), &addr), 0);
  EXPECT_EQ(log().rfind(error_line("Encoding Failure or Message length exceed limit"), 0), 0u);
  EXPECT_TRUE(nothing_sent());
}

TEST_F(SnmpManager, ReceiveHandsOverEachMessageOfThePort) {
  start_rings(ProcessKeyShift());
  snmp_addr addr{};
  addr.local_port = kLocalPort;
  addr.broadcast = 9;
  auto pdu = new_pdu(0, 55);
  snmp_addr before = addr;
  EXPECT_EQ(snmp_receive(pdu.get(), &addr), 0);
  EXPECT_EQ(std::memcmp(&addr, &before, sizeof addr), 0);
  EXPECT_EQ(pdu->request_id, 55u);

  ASSERT_EQ(snmp_set_community("omcpub"), 1);
  std::vector<Datagram> traffic = captured_traffic();
  // A request, a response and a trap of net-snmp, in the order they came.
  const Datagram* picked[] = {&traffic.at(7), &traffic.at(8), &traffic.at(17)};
  ASSERT_EQ(picked[2]->name, "v2c_trap");
  deliver(kLocalPort, datagram(picked[0]->payload, inet_addr("127.0.0.3"), 3000));
  deliver(kLocalPort, datagram(picked[1]->payload));
  deliver(kLocalPort, datagram(picked[2]->payload));
  deliver(kLocalPort + 1, datagram(picked[1]->payload));

  SnmpFilter[0] = snmp_filter{SNMP_FILTER_LOCAL_PORT, SNMP_FILTER_ANY_TYPE, 0, 0, {}, kLocalPort, 0};
  SnmpFilterIndex = 1;
  debug_mask = 0;
  for (const Datagram* d : picked) {
    clear_log();
    ASSERT_EQ(snmp_receive(pdu.get(), &addr), 1) << d->name;
    EXPECT_EQ(pdu->pdu_type, d->pdu);
    EXPECT_EQ(pdu->request_id, static_cast<uint32_t>(d->request_id));
    EXPECT_EQ(pdu->var_num, d->bindings.size());
    EXPECT_EQ(addr.remote_ip, d == picked[0] ? inet_addr("127.0.0.3") : kPeer);
    EXPECT_EQ(addr.remote_port, d == picked[0] ? 3000 : kPeerPort);
    EXPECT_EQ(addr.local_ip, inet_addr("127.0.0.1"));
    EXPECT_EQ(addr.local_port, kLocalPort);
    EXPECT_EQ(addr.broadcast, 9);
    EXPECT_NE(log().find("local:4968 <=> "), std::string::npos) << "traced as received";
  }
  EXPECT_EQ(snmp_receive(pdu.get(), &addr), 0) << "the other port's message stays there";
  EXPECT_EQ(std::memcmp(&SnmpCsta[0], &SnmpCsta[1], sizeof(snmp_csta)), 0) << "receiving counts nothing";

  // A Response with a wrong community is handed over with status 16.
  ASSERT_EQ(snmp_set_community("other"), 1);
  deliver(kLocalPort, datagram(picked[1]->payload));
  ASSERT_EQ(snmp_receive(pdu.get(), &addr), 1);
  EXPECT_EQ(pdu->error_status, SNMP_ERR_COMMUNITY);
}

TEST_F(SnmpManager, ReceiveDropsWhatCannotBeUsed) {
  start_rings(ProcessKeyShift());
  snmp_addr addr{};
  addr.local_port = kLocalPort;
  auto pdu = new_pdu(0, 0);
  debug_mask = SNMP_LOG_ERROR | SNMP_LOG_VALUE;

  // Refused, and without bindings: counted and logged with a dump.
  const struct {
    Bytes content;
    const char* first_line;
  } drops[] = {
      {unhex("3103020101"), "scan_snmpmsg0: Wrong Encoding of SNMP Message. pos = 0"},
      {tlv(0x30, cat({unhex("020101"), tlv(0x04, octets("public")),
                      tlv(0xA2, unhex("0204000004d2020100020100" "3000"))})),
       nullptr},
  };
  int fails = 0;
  for (const auto& d : drops) {
    clear_log();
    deliver(kLocalPort, datagram(d.content, inet_addr("127.0.0.1"), 16290));
    EXPECT_EQ(snmp_receive(pdu.get(), &addr), 0);
    EXPECT_EQ(SnmpCsta[0].fail_parse, static_cast<uint32_t>(++fails));
    std::string expected =
        (d.first_line ? error_line(d.first_line) + "31 03 02 01 01 \r\n" : "") +
        error_line("Fail to parse message2.Give up dealing with it!, src ip=100007f, src port=16290, dst port=4968");
    EXPECT_EQ(log().substr(0, expected.size()), expected);
    EXPECT_EQ(addr.remote_port, 0) << "addr is filled only for a message handed over";
  }

  // An SNMPv3 message that fails its digest: dropped, not counted; the
  // parser's line is the only one.
  add_capture_users();
  int tried = 0;
  for (const Datagram& d : captured_traffic()) {
    if (d.name != "v3_auth_get" || d.pdu != PDU_RESPONSE) continue;
    ++tried;
    Bytes changed = d.payload;
    changed[changed.size() - 1] ^= 0x01;  // a value octet
    clear_log();
    debug_mask = SNMP_LOG_ERROR;
    deliver(kLocalPort, datagram(changed));
    EXPECT_EQ(snmp_receive(pdu.get(), &addr), 0);
    EXPECT_EQ(log(), error_line("scan_snmpmsg: Auth failed of userName = authuser"));
    EXPECT_EQ(SnmpCsta[0].fail_parse, 2u);
  }
  EXPECT_EQ(tried, 1);
}

// A Get to ip:port built (and so outstanding) with the entry chosen for
// that destination: its msgID.
uint32_t request_to(uint32_t ip, uint16_t port) {
  auto get = new_pdu(PDU_GET, 0);
  add_binding(*get, {1, 3, 6, 1, 2, 1, 1, 5, 0});
  BYTE buf[SNMP_MSG_MAX_BUILT];
  EXPECT_GT(build_snmpmsg(buf, get.get(), ip, port), 0);
  return get->msgGlobalData.msgID;
}

// A Report of privuser's request `msgID` with one usmStats counter; built
// with the keys of privuser's entry of `engine_id` when authenticated.
Bytes report_of(uint32_t msgID, uint32_t stat, uint8_t flags, const char* engine_id, uint32_t boots, uint32_t time,
                const char* context = "omcctx") {
  auto pdu = new_pdu(PDU_REPORT, 31);
  add_binding(*pdu, {1, 3, 6, 1, 6, 3, 15, 1, 1, stat, 0}, 0x41, {1});
  request_header(*pdu, msgID, flags, engine_id, boots, time, "privuser");
  snprintf(pdu->msgData.plaintext.contextName, 32, "%s", context);
  return built(*pdu);
}

// A Report of an unknown engine or of a time window teaches the manager the
// remote engine, but only as the answer to a request still outstanding
// (the same msgID, from the request's destination) and only to the entry
// that request went with: its engine id (with context and keys) only to an
// entry that has none yet, its boots and time only when the Report is
// authenticated. A Report that answers no request is not handed over.
TEST_F(SnmpManager, ReportsTeachOnlyTheEntryOfTheRequestTheyAnswer) {
  start_rings(ProcessKeyShift());
  const char* agent_id = "80001f88046f6d63746573ab";
  constexpr uint32_t kUnknownEngine = 4, kNotInTime = 2, kUnknownUser = 3;

  const struct {
    const char* name;
    const char* to;  // the request's destination
    uint16_t to_port;
    const char* from;  // the Report's sender
    uint16_t port;
    int msgID_shift;  // the Report's msgID against the request's
    uint32_t stat;
    uint8_t flags;
    uint8_t version;
    bool known;         // the entries know agent_id's engine already
    bool handed_over;
    int learner;  // entry that learns, -1 none
  } cases[] = {
      {"the peer's own port", "127.0.0.1", 16290, "127.0.0.1", 16290, 0, kUnknownEngine, 0, 3, false, true, 0},
      {"a port of a port-0 peer", "127.0.0.2", 9999, "127.0.0.2", 9999, 0, kUnknownEngine, 0, 3, false, true, 1},
      {"an unauthenticated time window", "127.0.0.2", 9999, "127.0.0.2", 9999, 0, kNotInTime, 0, 3, false, true, 1},
      {"another msgID", "127.0.0.1", 16290, "127.0.0.1", 16290, 1, kUnknownEngine, 0, 3, false, false, -1},
      {"another port of the destination", "127.0.0.1", 16290, "127.0.0.1", 16291, 0, kUnknownEngine, 0, 3, false,
       false, -1},
      {"another address", "127.0.0.1", 16290, "10.9.9.9", 16290, 0, kUnknownEngine, 0, 3, false, false, -1},
      // Unauthenticated and teaching nothing: anyone who saw the msgID
      // could have sent it, so it ends no request.
      {"another counter", "127.0.0.1", 16290, "127.0.0.1", 16290, 0, kUnknownUser, 0, 3, false, false, -1},
      {"an engine already known", "127.0.0.1", 16290, "127.0.0.1", 16290, 0, kNotInTime, 0, 3, true, false, -1},
      {"an authenticated Report of an engine known", "127.0.0.1", 16290, "127.0.0.1", 16290, 0, kNotInTime, 0x01, 3,
       true, true, 0},
      {"an SNMPv2c engine", "127.0.0.1", 16290, "127.0.0.1", 16290, 0, kUnknownEngine, 0, 1, false, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_engine();
    snmpVersion = 3;
    const char* id = c.known ? agent_id : "";
    add_user(0, "privuser", 3, ENGINE_REMOTE_PEER, id);
    v3_engine[0].remote_ip = inet_addr("127.0.0.1");
    v3_engine[0].remote_port = 16290;
    add_user(1, "privuser", 3, ENGINE_REMOTE_PEER, id);
    v3_engine[1].remote_ip = inet_addr("127.0.0.2");
    add_user(2, "privuser", 3, ENGINE_LOCAL_USER, id);
    init_engine_para();
    snmpV3SecurityPara before[3];
    std::memcpy(before, v3_engine, sizeof before);

    const uint32_t msgID = request_to(inet_addr(c.to), c.to_port) + c.msgID_shift;
    Bytes msg = report_of(msgID, c.stat, c.flags, agent_id, 5, 1234);
    snmpVersion = c.version;
    deliver(kLocalPort, datagram(msg, inet_addr(c.from), c.port));
    snmp_addr addr{};
    addr.local_port = kLocalPort;
    auto pdu = new_pdu(0, 0);
    ASSERT_EQ(snmp_receive(pdu.get(), &addr), c.handed_over ? 1 : 0);
    if (c.handed_over) {
      EXPECT_EQ(pdu->pdu_type, PDU_REPORT);
    }

    for (int i = 0; i < 3; ++i) {
      const snmpV3SecurityPara& e = v3_engine[i];
      if (i != c.learner) {
        EXPECT_EQ(std::memcmp(&e, &before[i], sizeof e), 0) << "entry " << i;
        continue;
      }
      EXPECT_EQ(hex(e.securityEngineID, 12), agent_id);
      EXPECT_EQ(hex(e.contextEngineID, 12), agent_id);
      EXPECT_STREQ(e.contextName, "") << "the Report's context is not learned";
      EXPECT_EQ(e.boots, c.flags ? 5u : 0u);
      EXPECT_EQ(e.authInTime, c.flags ? 1234u : 0u);
      uint8_t auth[16], priv[16];
      Bytes key_id = unhex(agent_id);
      ASSERT_EQ(password_to_key_md5(reinterpret_cast<const uint8_t*>(kAuthPassword), 11, key_id.data(), 12, auth), 1);
      ASSERT_EQ(password_to_key_md5(reinterpret_cast<const uint8_t*>(kPrivPassword), 11, key_id.data(), 12, priv), 1);
      EXPECT_EQ(hex(e.authKey, 16), hex(auth, 16)) << "keys localized for the engine's id";
      EXPECT_EQ(hex(e.privacyKey, 16), hex(priv, 16));
    }
  }
}

// The attack: a forged Report of an unknown engine id from the
// element's address waits in the port's queue before the first request. It
// answers no request and is dropped; the element's genuine Report teaches
// the entry. A forged Report that does carry the request's msgID pins a
// wrong engine id only until the element's own Report of an unknown engine
// id answers a later request: no authenticated answer has confirmed the
// forged id, so discovery starts again. Once an authenticated answer has
// confirmed an engine id, unauthenticated Reports no longer change it.
TEST_F(SnmpManager, ForgedReportsCannotPinAWrongEngine) {
  start_rings(ProcessKeyShift());
  const char* agent_id = "80001f88046f6d63746573ab";
  const char* forged_id = "8000000001020304050607ff";
  snmpV3SecurityPara& e = v3_manager("");
  const auto take = [&] {
    snmp_addr addr{};
    addr.local_port = kLocalPort;
    auto pdu = new_pdu(0, 0);
    return snmp_receive(pdu.get(), &addr);
  };

  // Forged before the first request, with a guessed msgID.
  deliver(kLocalPort, datagram(report_of(7, 4, 0, forged_id, 0, 0)));
  const uint32_t first = request_to(kPeer, kPeerPort);
  ASSERT_NE(first, 7u);
  EXPECT_EQ(take(), 0) << "answers no request";
  EXPECT_EQ(hex(e.securityEngineID, 12), "000000000000000000000000");
  deliver(kLocalPort, datagram(report_of(first, 4, 0, agent_id, 0, 0)));
  EXPECT_EQ(take(), 1);
  EXPECT_EQ(hex(e.securityEngineID, 12), agent_id);
  deliver(kLocalPort, datagram(report_of(first, 4, 0, forged_id, 0, 0)));
  EXPECT_EQ(take(), 0) << "the request was answered already";

  // An engine id the configuration gives is never replaced by an
  // unauthenticated Report: one with the request's msgID and another id
  // teaches nothing and ends no request.
  reset_engine();
  v3_manager(agent_id);
  uint32_t asked = request_to(kPeer, kPeerPort);
  deliver(kLocalPort, datagram(report_of(asked, 4, 0, forged_id, 0, 0)));
  EXPECT_EQ(take(), 0);
  EXPECT_EQ(hex(e.securityEngineID, 12), agent_id);
  EXPECT_EQ(snmp_internal::outstanding_entry(asked, {kPeer, kPeerPort}), 0) << "left to its answer";

  // Forged with the right msgID where the entry has no id yet: taken, but
  // discovery starts again with the element's own Report to the next
  // request.
  reset_engine();
  v3_manager("");
  uint32_t id = request_to(kPeer, kPeerPort);
  deliver(kLocalPort, datagram(report_of(id, 4, 0, forged_id, 0, 0)));
  EXPECT_EQ(take(), 1);
  EXPECT_EQ(hex(e.securityEngineID, 12), forged_id);
  id = request_to(kPeer, kPeerPort);
  deliver(kLocalPort, datagram(report_of(id, 4, 0, agent_id, 0, 0)));
  EXPECT_EQ(take(), 1);
  EXPECT_EQ(hex(e.securityEngineID, 12), agent_id) << "discovery again";
  uint8_t key[16];
  Bytes key_id = unhex(agent_id);
  ASSERT_EQ(password_to_key_md5(reinterpret_cast<const uint8_t*>(kAuthPassword), 11, key_id.data(), 12, key), 1);
  EXPECT_EQ(hex(e.authKey, 16), hex(key, 16));

  // The element's authenticated Report of its time confirms its id.
  id = request_to(kPeer, kPeerPort);
  deliver(kLocalPort, datagram(report_of(id, 2, 0x01, agent_id, 3, 400)));
  EXPECT_EQ(take(), 1);
  EXPECT_EQ(e.boots, 3u);
  id = request_to(kPeer, kPeerPort);
  deliver(kLocalPort, datagram(report_of(id, 4, 0, forged_id, 0, 0)));
  EXPECT_EQ(take(), 0) << "confirmed: no answer of its element";
  EXPECT_EQ(hex(e.securityEngineID, 12), agent_id) << "confirmed: not changed";
  EXPECT_EQ(e.boots, 3u);
}

// An authenticated Report that answers a request of ours is the element's
// own word on its boots and time, also when they went back (an element
// whose saved state was wiped starts again at boots 1 with the same engine
// id): taken, and said at the error mask. A Report captured before and sent
// again answers nothing: its request was answered, or it was a request of
// an earlier life of ours, whose msgIDs this life never meets.
TEST_F(SnmpManager, AReportAnswersItsOwnRequestOnly) {
  start_rings(ProcessKeyShift());
  const char* agent_id = "80001f88046f6d63746573ab";
  manager_engine.boots = 4;
  snmpV3SecurityPara& e = v3_manager(agent_id);
  const auto take = [&] {
    snmp_addr addr{};
    addr.local_port = kLocalPort;
    auto pdu = new_pdu(0, 0);
    return snmp_receive(pdu.get(), &addr);
  };
  debug_mask = SNMP_LOG_ERROR;

  uint32_t id = request_to(kPeer, kPeerPort);
  const Bytes earlier_life = report_of(id, 2, 0x01, agent_id, 7, 5000);
  deliver(kLocalPort, datagram(earlier_life));
  ASSERT_EQ(take(), 1);
  EXPECT_EQ(e.boots, 7u);
  EXPECT_EQ(e.authInTime, 5000u);
  deliver(kLocalPort, datagram(earlier_life));
  EXPECT_EQ(take(), 0) << "its request was answered";

  // Our next life: its msgIDs are not those of the one before, however
  // many it draws.
  snmp_internal::engine_notions_reset();
  manager_engine.boots = 5;
  for (int i = 0; i < 1000; ++i) {
    id = request_to(kPeer, kPeerPort);
    EXPECT_EQ(id >> snmp_internal::MSG_ID_COUNTER_BITS, 5u);
  }
  e.boots = 8;
  e.authInTime = 20;
  deliver(kLocalPort, datagram(earlier_life));
  EXPECT_EQ(take(), 0) << "a Report of an earlier life of ours";
  EXPECT_EQ(e.boots, 8u);
  EXPECT_EQ(e.authInTime, 20u);

  // The element lost its state: boots 1 again.
  clear_log();
  deliver(kLocalPort, datagram(report_of(id, 2, 0x01, agent_id, 1, 3)));
  EXPECT_EQ(take(), 1);
  EXPECT_EQ(e.boots, 1u);
  EXPECT_EQ(e.authInTime, 3u);
  EXPECT_EQ(log(), error_line("Engine 80001F88046F6D63746573AB of 127.0.0.1:16201 lost its state: boots 8 held, 1 "
                              "in its authenticated Report, taken"));
  // An unauthenticated one teaches no boots or time, and leaves the request
  // to the element's own.
  id = request_to(kPeer, kPeerPort);
  deliver(kLocalPort, datagram(report_of(id, 2, 0, agent_id, 0, 0)));
  EXPECT_EQ(take(), 0);
  EXPECT_EQ(e.boots, 1u);
  EXPECT_EQ(e.authInTime, 3u);
  deliver(kLocalPort, datagram(report_of(id, 2, 0x01, agent_id, 1, 9)));
  EXPECT_EQ(take(), 1);
  EXPECT_EQ(e.authInTime, 9u);
}

// Elements share a user name but not its password: a second element, a
// second agent on the first element's host (another port), and the
// default remote engine. A Response or Report from the first element's
// address and port, with the msgID of our request to it (or with another),
// but under another one's engine id and keys (whoever holds that password
// can make one) is no message of the first element's: it is not handed
// over and teaches nothing. The second element's entry checks only what
// comes from its own address; the default entry nothing from an element
// with an entry of that user of its own; an answer is checked only with
// the entry of the request it answers.
TEST_F(SnmpManager, AnAnswerIsCheckedOnlyWithTheEntryOfItsRequest) {
  start_rings(ProcessKeyShift());
  snmpVersion = 3;
  const char* ids[] = {"80001f88046f6d6374650001", "80001f88046f6d6374650002"};
  const uint32_t ips[] = {inet_addr("127.0.0.5"), inet_addr("127.0.0.6")};
  for (int i = 0; i < 2; ++i) {
    snmpV3SecurityPara& e = add_user(i, "opsuser", 1, ENGINE_REMOTE_PEER, ids[i]);
    e.remote_ip = ips[i];
    e.remote_port = 161;
    e.boots = 4;
    e.authInTime = 700;
  }
  snprintf(v3_engine[1].authPassword, sizeof v3_engine[1].authPassword, "%s", "another password");
  const char* other_ids[] = {nullptr, ids[1], "80001f88046f6d63746500ff", "80001f88046f6d6374650011"};
  snmpV3SecurityPara& fallback = add_user(2, "opsuser", 1, ENGINE_REMOTE_DEFAULT, other_ids[2]);
  snprintf(fallback.authPassword, sizeof fallback.authPassword, "%s", "the default password");
  snmpV3SecurityPara& neighbour = add_user(3, "opsuser", 1, ENGINE_REMOTE_PEER, other_ids[3]);
  neighbour.remote_ip = ips[0];
  neighbour.remote_port = 1161;
  snprintf(neighbour.authPassword, sizeof neighbour.authPassword, "%s", "the neighbour's password");
  for (snmpV3SecurityPara* e : {&fallback, &neighbour}) {
    e->boots = 4;
    e->authInTime = 700;
  }
  init_engine_para();
  const struct {
    uint8_t type;
    int msgID_shift;  // against our request's
    int keys;         // whose engine id and keys: entry 1, 2 or 3
  } cases[] = {{PDU_RESPONSE, 0, 1}, {PDU_REPORT, 0, 1}, {PDU_RESPONSE, 1000, 1},
               {PDU_RESPONSE, 0, 2}, {PDU_REPORT, 0, 2}, {PDU_RESPONSE, 1000, 2},
               {PDU_RESPONSE, 0, 3}, {PDU_REPORT, 0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.type} * 10000 + c.msgID_shift + c.keys);
    const uint8_t type = c.type;
    const uint32_t msgID = request_to(ips[0], 161);
    auto forged = new_pdu(type, 70);
    const bool report = type == PDU_REPORT;
    add_binding(*forged,
                report ? std::vector<uint32_t>{1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0} : std::vector<uint32_t>{1, 3, 6, 1, 2, 1, 1, 5, 0},
                report ? 0x41 : 0x04, report ? Bytes{1} : octets("forged"));
    request_header(*forged, msgID + c.msgID_shift, 0x01, other_ids[c.keys], report ? 1 : 4, report ? 5 : 700,
                   "opsuser");
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int n = build_snmpmsg(buf, forged.get(), 0, 0);  // with the keys of that engine's entry
    ASSERT_GT(n, 0);
    deliver(kLocalPort, datagram(Bytes(buf, buf + n), ips[0], 161));
    snmp_addr addr{};
    addr.local_port = kLocalPort;
    auto pdu = new_pdu(0, 0);
    EXPECT_EQ(snmp_receive(pdu.get(), &addr), 0);
    EXPECT_EQ(v3_engine[0].boots, 4u);
    EXPECT_EQ(v3_engine[0].authInTime, 700u);
    EXPECT_EQ(snmp_internal::outstanding_entry(msgID, {ips[0], 161}), 0) << "still waiting for its answer";
  }
}

// Several elements may share a user name, each entry with keys localized
// to its own element's engine: requests to each element are secured with
// its entry, and its answers checked and decrypted with it.
TEST_F(SnmpManager, ElementsSharingAUserNameAreEachManaged) {
  start_rings(ProcessKeyShift());
  snmpVersion = 3;
  const char* ids[] = {"80001f88046f6d6374650001", "80001f88046f6d6374650002"};
  const uint32_t ips[] = {inet_addr("127.0.0.5"), inet_addr("127.0.0.6")};
  for (int i = 0; i < 2; ++i) {
    snmpV3SecurityPara& e = add_user(i, "opsuser", 3, ENGINE_REMOTE_PEER, ids[i]);
    e.remote_ip = ips[i];
    e.remote_port = 161;
    e.boots = 4;
    e.authInTime = 700;
  }
  init_engine_para();
  // What element i does, knowing only its own user on its own engine.
  const auto as_element = [&](int i, const std::function<void()>& act) {
    snmpV3SecurityPara ours[SNMP_V3_ENGINES];
    std::memcpy(ours, v3_engine, sizeof ours);
    std::memset(v3_engine, 0, sizeof v3_engine);
    add_user(0, "opsuser", 3, ENGINE_LOCAL_USER, ids[i]);
    init_engine_para();
    act();
    std::memcpy(v3_engine, ours, sizeof ours);
    init_engine_para();
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto get = new_pdu(PDU_GET, 0);
    add_binding(*get, {1, 3, 6, 1, 2, 1, 1, 5, 0});
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int sent = build_snmpmsg(buf, get.get(), ips[i], 161);
    ASSERT_GT(sent, 0);
    EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(get->msgSecurityParameters.msgAuthoritativeEngineID), 12), ids[i]);

    int n = 0;
    as_element(i, [&] {
      BYTE status = 0;
      auto seen = new_pdu(0, 0);
      ASSERT_EQ(scan_snmpmsg(buf, sent, seen.get(), &status), 1);
      EXPECT_EQ(status, 0) << "the request is secured with the element's keys";
      auto rsp = new_pdu(PDU_RESPONSE, seen->request_id);
      add_binding(*rsp, {1, 3, 6, 1, 2, 1, 1, 5, 0}, 0x04, octets(std::string("element ") + char('1' + i)));
      rsp->msgGlobalData = seen->msgGlobalData;
      rsp->msgSecurityParameters = seen->msgSecurityParameters;
      rsp->msgData.plaintext = seen->msgData.plaintext;
      n = build_snmpmsg(buf, rsp.get(), ips[i], 161);
    });
    ASSERT_GT(n, 0);
    deliver(kLocalPort, datagram(Bytes(buf, buf + n), ips[i], 161));
    snmp_addr addr{};
    addr.local_port = kLocalPort;
    auto pdu = new_pdu(0, 0);
    ASSERT_EQ(snmp_receive(pdu.get(), &addr), 1) << debug_buf;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pdu->var[0].msg), pdu->var[0].msglen),
              std::string("element ") + char('1' + i));
  }
  EXPECT_EQ(SnmpCsta[0].fail_parse, 0u);
}

// Discovery teaches an entry no engine id that another entry of the table
// names, nor ours: with it, the element's password would check what that
// engine (another element, a time master, our own agent) sends. The
// refusal is said at the error mask; the Report, unauthenticated and
// teaching nothing, ends no request.
TEST_F(SnmpManager, DiscoveryTakesNoEngineIdThatIsAnotherEntrysOrOurs) {
  start_rings(ProcessKeyShift());
  snmpV3SecurityPara& e = v3_manager("");
  snmpV3SecurityPara& other = add_user(1, "elemb", 1, ENGINE_REMOTE_PEER, "80001f880465656c656d3042");
  other.remote_ip = inet_addr("127.0.0.2");
  set_hex(manager_engine.securityEngineID, "80001f88046f6d636f757273");
  init_engine_para();
  const struct {
    const char* engine;
    int handed_over;
    const char* line;
  } cases[] = {
      {"80001f880465656c656d3042", 0, "Report of privuser names the engine of another entry, not learned"},
      // What names our engine answers no request of ours at all.
      {"80001f88046f6d636f757273", 0,
       "Fail to check message2.Give up dealing with it!, src ip=100007f, src port=16201, dst port=4968"},
      {"80001f880465656c656d3041", 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    clear_log();
    deliver(kLocalPort, datagram(report_of(request_to(kPeer, kPeerPort), 4, 0x00, c.engine, 0, 0)));
    snmp_addr addr{};
    addr.local_port = kLocalPort;
    auto pdu = new_pdu(0, 0);
    EXPECT_EQ(snmp_receive(pdu.get(), &addr), c.handed_over);
    EXPECT_EQ(hex(e.securityEngineID, 12), c.line ? "000000000000000000000000" : c.engine);
    EXPECT_EQ(log().find(c.line ? error_line(c.line) : ""), 0u) << log();
  }
}

// An engine id confirmed by an entry's own authenticated message from its
// own address is that entry's. The holder of element A's password answers
// A's discovery with element B's engine id and confirms it with an
// authenticated answer under A's key: B's own discovery still learns it,
// B's authenticated answer confirms it, and A holds it no more (said once,
// naming both entries): A keeps it provisional, naming nothing, until its
// own element's word confirms it or replaces it. B is then managed.
TEST_F(SnmpManager, AnEngineIdConfirmedFromItsOwnAddressIsThatEntrys) {
  start_rings(ProcessKeyShift());
  snmpVersion = 3;
  const char* id_b = "80001f880465656c656d3042";
  const uint32_t ip_a = inet_addr("127.0.0.5"), ip_b = inet_addr("127.0.0.6");
  const char* users[] = {"elema", "elemb"};
  const uint32_t ips[] = {ip_a, ip_b};
  for (int i = 0; i < 2; ++i) {
    snmpV3SecurityPara& e = add_user(i, users[i], 1, ENGINE_REMOTE_PEER, "");
    e.remote_ip = ips[i];
    e.remote_port = 161;
  }
  init_engine_para();
  const auto take = [&](uint32_t from) {
    snmp_addr addr{};
    addr.local_port = kLocalPort;
    auto pdu = new_pdu(0, 0);
    const int taken = snmp_receive(pdu.get(), &addr);
    EXPECT_TRUE(taken == 0 || addr.remote_ip == from);
    return taken;
  };
  // Entry i's request, and the discovery Report that answers it (no
  // password needed) from `from`.
  const auto discovered = [&](int i, uint32_t from, const char* id = "80001f880465656c656d3042") {
    const uint32_t msgID = request_to(ips[i], 161);
    auto report = new_pdu(PDU_REPORT, 31);
    add_binding(*report, {1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0}, 0x41, {1});
    request_header(*report, msgID, 0x00, id, 0, 0, users[i]);
    deliver(kLocalPort, datagram(built(*report), from, 161));
    return take(from);
  };
  // Entry i's request, answered from `from` by whoever holds entry i's
  // password, under B's engine id.
  const auto answered = [&](int i, uint32_t from) {
    auto get = new_pdu(PDU_GET, 0);
    add_binding(*get, {1, 3, 6, 1, 2, 1, 1, 5, 0});
    BYTE buf[SNMP_MSG_MAX_BUILT];
    int n = build_snmpmsg(buf, get.get(), ips[i], 161);
    EXPECT_GT(n, 0);
    // Entry i's keys under B's id are those of the password's holder.
    BYTE status = 0;
    auto seen = new_pdu(0, 0);
    EXPECT_EQ(scan_snmpmsg(buf, n, seen.get(), &status), 1);
    EXPECT_EQ(status, 0);
    auto rsp = new_pdu(PDU_RESPONSE, seen->request_id);
    add_binding(*rsp, {1, 3, 6, 1, 2, 1, 1, 5, 0}, 0x04, octets("sysName"));
    rsp->msgGlobalData = seen->msgGlobalData;
    rsp->msgSecurityParameters = seen->msgSecurityParameters;
    rsp->msgSecurityParameters.msgAuthoritativeEngineBoots = 3;
    rsp->msgSecurityParameters.msgAuthoritativeEngineTime = 300;
    rsp->msgData.plaintext = seen->msgData.plaintext;
    n = build_snmpmsg(buf, rsp.get(), 0, 0);
    EXPECT_GT(n, 0);
    deliver(kLocalPort, datagram(Bytes(buf, buf + std::max(n, 0)), from, 161));
    return take(from);
  };

  // A trap of B's element, under its engine and password.
  Bytes b_trap;
  {
    auto trap = new_pdu(PDU_TRAP_V2, 1);
    add_binding(*trap, {1, 3, 6, 1, 4, 1, 32473, 99, 1, 0}, 0x04, octets("from B"));
    request_header(*trap, 9, 0x01, id_b, 3, 300, "elemb");
    add_user(5, "elemb", 1, ENGINE_REMOTE_PEER, id_b).remote_ip = inet_addr("127.0.0.99");  // to build it with
    init_engine_para();
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int n = build_snmpmsg(buf, trap.get(), 0, 0);
    ASSERT_GT(n, 0);
    b_trap.assign(buf, buf + n);
    std::memset(&v3_engine[5], 0, sizeof v3_engine[5]);
    init_engine_para();
  }

  // A's password holder, from A's address.
  ASSERT_EQ(discovered(0, ip_a), 1);
  v3_engine[0].boots = 3;
  v3_engine[0].authInTime = 300;
  ASSERT_EQ(answered(0, ip_a), 1);
  EXPECT_EQ(hex(v3_engine[0].securityEngineID, 12), id_b);

  // B's trap meanwhile is refused, and the advice names B's own entry.
  {
    clear_log();
    deliver(kLocalPort, datagram(b_trap, ip_b, 161));
    EXPECT_EQ(take(ip_b), 0);
    EXPECT_EQ(log(), error_line("scan_snmpmsg: userName = elemb from 127.0.0.6:161 under engine "
                                "80001F880465656C656D3042 fits none of its entries: engine-1 remoteIp=127.0.0.6 "
                                "remotePort=161 engineID=") +
                         error_line("Traps of userName = elemb under engine 80001F880465656C656D3042 refused: the "
                                    "entries naming that engine have other users; engine-1, the entry of 127.0.0.6 "
                                    "for that user, checks them once its element's authenticated answer has "
                                    "confirmed that engine id"));
  }

  // B's own discovery and answer.
  clear_log();
  ASSERT_EQ(discovered(1, ip_b), 1);
  EXPECT_EQ(hex(v3_engine[1].securityEngineID, 12), id_b) << "learned, for B to confirm";
  v3_engine[1].boots = 3;
  v3_engine[1].authInTime = 300;
  ASSERT_EQ(answered(1, ip_b), 1);
  EXPECT_FALSE(snmp_internal::engine_id_provisional(1));
  EXPECT_TRUE(snmp_internal::engine_id_provisional(0)) << "A holds it no more";
  EXPECT_EQ(log(), error_line("Engine 80001F880465656C656D3042 confirmed by engine-1 (127.0.0.6:161) from its own "
                              "address, engine-0 (127.0.0.5:161) had learned it too and holds it no more until its "
                              "own element confirms it"));
  const Bytes b_id = unhex(id_b);
  const char* b_engine = reinterpret_cast<const char*>(b_id.data());
  EXPECT_TRUE(snmp_internal::engine_named(b_engine));
  EXPECT_FALSE(snmp_internal::engine_named(b_engine, 1)) << "by B alone";

  // A's password holder takes it again only as B's element does, by an
  // authenticated answer from its entry's address; B's next answer settles
  // it for B again, said no more.
  ASSERT_EQ(answered(0, ip_a), 1);
  EXPECT_TRUE(snmp_internal::engine_id_provisional(1));
  ASSERT_EQ(answered(1, ip_b), 1);
  EXPECT_FALSE(snmp_internal::engine_id_provisional(1));
  EXPECT_TRUE(snmp_internal::engine_id_provisional(0));
  EXPECT_EQ(log().find("confirmed by", 100), std::string::npos) << "said once";

  // A's own element's Report of its real engine id replaces the
  // provisional one (discovery again).
  ASSERT_EQ(discovered(0, ip_a, "80001f880465656c656d3041"), 1);
  EXPECT_EQ(hex(v3_engine[0].securityEngineID, 12), "80001f880465656c656d3041");
}

// Engine ids are 12 octets here. An element whose Report of an unknown
// engine id carries one of another length (net-snmp's default is 17) is not
// taught it (cut to 12 octets, it would be no engine's, and discovery would
// never end): that is said once at the error mask, naming the element and
// the length.
TEST_F(SnmpManager, AnEngineIdOfAnotherLengthIsSaidOnceAndNotLearned) {
  start_rings(ProcessKeyShift());
  snmpV3SecurityPara& e = v3_manager("");
  e.securityLevel = 0;
  const Bytes id17 = unhex("80001f8880701b5b2a99e0206b00000000");
  const auto report = [&](uint32_t msgID) {
    const Bytes pdu = tlv(0xA8, cat({unhex("02011f020100020100"),
                                     tlv(0x30, tlv(0x30, cat({tlv(0x06, unhex("2b060106030f01010400")),
                                                              unhex("410101")})))}));
    const Bytes usm = tlv(0x30, cat({tlv(0x04, id17), unhex("020103"), unhex("020164"), tlv(0x04, octets("privuser")),
                                     unhex("0400"), unhex("0400")}));
    Bytes id(5);
    id[0] = 0x02;
    id[1] = 0x03;
    id[2] = static_cast<uint8_t>(msgID >> 16);
    id[3] = static_cast<uint8_t>(msgID >> 8);
    id[4] = static_cast<uint8_t>(msgID);
    return tlv(0x30, cat({unhex("020103"), tlv(0x30, cat({id, unhex("02020640" "040100" "020103")})), tlv(0x04, usm),
                          tlv(0x30, cat({tlv(0x04, id17), unhex("0400"), pdu}))}));
  };
  clear_log();
  for (int i = 0; i < 3; ++i) {
    const uint32_t msgID = 0x10000 + static_cast<uint32_t>(i);
    snmp_internal::request_outstanding(msgID, 0, kPeer, kPeerPort);
    deliver(kLocalPort, datagram(report(msgID)));
    snmp_addr addr{};
    addr.local_port = kLocalPort;
    auto pdu = new_pdu(0, 0);
    EXPECT_EQ(snmp_receive(pdu.get(), &addr), 1) << "the Report still answers its request";
  }
  EXPECT_EQ(hex(e.securityEngineID, 12), "000000000000000000000000") << "not learned";
  EXPECT_EQ(log(), error_line("Engine id of 17 octets from 127.0.0.1:16201 (engine-0, userName = privuser): only "
                              "engine ids of 12 octets are used, not learned"));
}

// A discovery Report teaches the engine id alone: whatever context it
// names (one an attacker chose, one snmp.conf could not even hold), the
// entry keeps its own context name, its context engine id is the engine's
// own, and what the writer stores reads back as the entry's.
TEST_F(SnmpManager, AReportTeachesNoContext) {
  start_rings(ProcessKeyShift());
  const ConfFolder files;
  for (const char* name : {"omc ctx-1.a_b", "", "a=b", "=", "ctx\nboots=9", "ctx\r", "ctx#1", "userName",
                           "xauthInTimex", "[engine-3]", "[manager]"}) {
    SCOPED_TRACE(name);
    reset_engine();
    snmpVersion = 3;
    add_user(0, "privuser", 3, ENGINE_REMOTE_PEER, "");
    v3_engine[0].remote_ip = kPeer;
    v3_engine[0].remote_port = kPeerPort;
    snprintf(v3_engine[0].contextName, sizeof v3_engine[0].contextName, "%s", "cfg ctx");
    init_engine_para();
    auto pdu = new_pdu(PDU_REPORT, 32);
    add_binding(*pdu, {1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0}, 0x41, {1});
    request_header(*pdu, request_to(kPeer, kPeerPort), 0, "80001f88046f6d63746573ab", 5, 1234, "privuser");
    snprintf(pdu->msgData.plaintext.contextName, 32, "%s", name);
    deliver(kLocalPort, datagram(built(*pdu)));
    snmp_addr addr{};
    addr.local_port = kLocalPort;
    ASSERT_EQ(snmp_receive(pdu.get(), &addr), 1);
    EXPECT_EQ(hex(v3_engine[0].securityEngineID, 12), "80001f88046f6d63746573ab");
    EXPECT_EQ(hex(v3_engine[0].contextEngineID, 12), "80001f88046f6d63746573ab");
    EXPECT_STREQ(v3_engine[0].contextName, "cfg ctx");
    // Confirmed by an authenticated answer, so that the writer stores it.
    snmp_internal::engine_id_confirmed_by(0, reinterpret_cast<const char*>(v3_engine[0].securityEngineID), kPeer);
    ASSERT_EQ(snmp_write_parameter(), 1);
    std::memset(v3_engine[0].contextName, 'x', 31);
    testing::internal::CaptureStdout();
    snmp_readpara();
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(v3_engine[0].contextName, "cfg ctx") << "read back from the file";
    EXPECT_EQ(find_engine("privuser"), 0);
  }
}

// Only configured or confirmed engine ids are written to snmp.conf: an id
// learned from an unauthenticated Report and not confirmed goes as no id,
// so that the next start discovers the element again instead of taking a
// forger's id as configured. And what snmp.conf gives is configured after a
// reload, even the id the entry had learned: no spoofed Report replaces it.
TEST_F(SnmpManager, OnlyConfiguredOrConfirmedIdsAreWritten) {
  start_rings(ProcessKeyShift());
  const ConfFolder files;
  const std::string& conf = files.conf();
  const char* learned = "80001f88046f6d63746573ab";
  const char* forged = "8000000001020304050607ff";
  snmpV3SecurityPara& e = v3_manager("");
  const auto report = [&](const char* id) {
    deliver(kLocalPort, datagram(report_of(request_to(kPeer, kPeerPort), 4, 0, id, 0, 0)));
    snmp_addr addr{};
    addr.local_port = kLocalPort;
    auto pdu = new_pdu(0, 0);
    return snmp_receive(pdu.get(), &addr);
  };
  const auto written_id = [&] {
    EXPECT_EQ(snmp_write_parameter(), 1);
    std::ifstream in(conf);
    std::string line, id;
    while (std::getline(in, line))
      if (line.rfind("engineID=", 0) == 0) id = line.substr(9);  // the entry's comes after [manager]'s
    return id;
  };
  ASSERT_EQ(report(learned), 1);
  ASSERT_EQ(hex(e.securityEngineID, 12), learned);
  EXPECT_EQ(written_id(), "000000000000000000000000") << "provisional";
  snmp_internal::engine_id_confirmed_by(0, reinterpret_cast<const char*>(e.securityEngineID), kPeer);
  EXPECT_EQ(written_id(), "80001F88046F6D63746573AB") << "confirmed";

  // The administrator writes the id an entry learned into snmp.conf and
  // reloads.
  reset_engine();
  v3_manager("");
  ASSERT_EQ(report(learned), 1);
  ASSERT_TRUE(snmp_internal::engine_id_provisional(0));
  {
    std::ofstream out(conf);
    out << "[version-3]\n[engine-0]\nuserName=privuser\nengineID=80001F88046F6D63746573AB\n";
  }
  testing::internal::CaptureStdout();
  snmp_readpara();
  testing::internal::GetCapturedStdout();
  init_engine_para();
  EXPECT_FALSE(snmp_internal::engine_id_provisional(0));
  EXPECT_EQ(report(forged), 0) << "teaches nothing";
  EXPECT_EQ(hex(e.securityEngineID, 12), learned);

}

// An id snmp.conf gives an entry is that entry's: an entry for another
// address that had learned and confirmed it (what the holder of that
// element's password can make it do) holds it no more after the reload,
// said once, and B's engine is named by B's entry alone.
TEST_F(SnmpManager, AnIdSnmpConfGivesIsTakenFromWhoeverLearnedIt) {
  start_rings(ProcessKeyShift());
  snmpVersion = 3;
  const ConfFolder files;
  const std::string& conf = files.conf();
  const char* id_b = "80001f880465656c656d3042";
  const Bytes b_id = unhex(id_b);
  const char* b_engine = reinterpret_cast<const char*>(b_id.data());
  const uint32_t ip_a = inet_addr("127.0.0.5");
  snmpV3SecurityPara& a = add_user(0, "elema", 1, ENGINE_REMOTE_PEER, id_b);
  a.remote_ip = ip_a;
  a.remote_port = 161;
  add_user(1, "elemb", 1, ENGINE_REMOTE_PEER, "").remote_ip = inet_addr("127.0.0.6");
  v3_engine[1].remote_port = 161;
  init_engine_para();
  snmp_internal::engine_id_changed(0, false);  // learned by A's discovery
  snmp_internal::engine_id_confirmed_by(0, b_engine, ip_a);  // and confirmed from A's address
  ASSERT_TRUE(snmp_internal::engine_named(b_engine));

  std::ofstream(conf) << "[version-3]\n[engine-1]\nuserName=elemb\nengineID=80001F880465656C656D3042\n";
  clear_log();
  testing::internal::CaptureStdout();
  snmp_readpara();
  testing::internal::GetCapturedStdout();
  init_engine_para();
  EXPECT_TRUE(snmp_internal::engine_id_provisional(0));
  EXPECT_FALSE(snmp_internal::engine_named(b_engine, 1)) << "B's entry alone names it";
  EXPECT_EQ(log(), error_line("Engine 80001F880465656C656D3042 configured for engine-1 (127.0.0.6:161), engine-0 "
                              "(127.0.0.5:161) had learned it too and holds it no more until its own element "
                              "confirms it"));
  snmp_internal::engine_id_confirmed_by(0, b_engine, ip_a);
  EXPECT_FALSE(snmp_internal::engine_named(b_engine, 1)) << "a configured id is kept from A";

}

// The manager hands over only what the process's version and users allow:
// a message of another version, an SNMPv1/v2c trap of another community, or
// an SNMPv3 one of a user it does not know, is dropped and counted like the
// other refusals.
TEST_F(SnmpManager, OtherVersionsAndUnknownUsersAreDropped) {
  start_rings(ProcessKeyShift());
  add_user(0, "privuser", 3, ENGINE_REMOTE_PEER, "80001f8804aabbccddeeff00").remote_ip = kPeer;
  add_user(1, "opsuser", 0, ENGINE_REMOTE_PEER, "80001f8804aabbccddeeff00").remote_ip = kPeer;
  init_engine_para();
  const auto message = [&](uint8_t version, uint8_t type, const char* user, const char* community) {
    snmpVersion = version;
    snmp_set_community(community);
    auto pdu = new_pdu(type, 56);
    add_binding(*pdu, {1, 3, 6, 1, 4, 1, 32473, 99, 2, 0}, 0x04, octets("forged"));
    if (version == 3) request_header(*pdu, 10, 0x00, "80001f8804aabbccddeeff00", 0, 0, user);
    // For no destination the builder knows, so that a trap keeps the
    // header given here.
    BYTE buf[SNMP_MSG_MAX_BUILT];
    int n = build_snmpmsg(buf, pdu.get(), 0, 1);
    EXPECT_GT(n, 0);
    snmp_set_community("public");
    return Bytes(buf, buf + std::max(n, 0));
  };
  const struct {
    const char* name;
    uint8_t process, sent, type;
    const char* user;
    bool handed_over;
    const char* community = "public";
    bool answers_request = true;  // an SNMPv3 Response: a request of opsuser's with its msgID waits
  } cases[] = {
      {"SNMPv2c to SNMPv2c", 1, 1, PDU_RESPONSE, "", true},
      {"SNMPv1 to SNMPv2c", 1, 0, PDU_RESPONSE, "", false},
      {"SNMPv3 to SNMPv2c", 1, 3, PDU_RESPONSE, "opsuser", false},
      {"SNMPv2c to SNMPv1", 0, 1, PDU_RESPONSE, "", false},
      {"SNMPv2c to SNMPv3", 3, 1, PDU_RESPONSE, "", false},
      {"a known user at its level", 3, 3, PDU_RESPONSE, "opsuser", true},
      {"a known user's Response answering no request", 3, 3, PDU_RESPONSE, "opsuser", false, "public", false},
      {"an unknown user", 3, 3, PDU_RESPONSE, "nobody", false},
      {"an unknown user's Set", 3, 3, PDU_SET, "nobody", false},
      {"an unknown user's trap", 3, 3, PDU_TRAP_V2, "nobody", false},
      {"an unknown user's Report", 3, 3, PDU_REPORT, "nobody", false},
      {"no user at all", 3, 3, PDU_RESPONSE, "", false},
      {"an SNMPv2c trap", 1, 1, PDU_TRAP_V2, "", true},
      {"an SNMPv2c trap of another community", 1, 1, PDU_TRAP_V2, "", false, "privat"},
      {"an SNMPv2c trap of no community", 1, 1, PDU_TRAP_V2, "", false, ""},
      {"an SNMPv2c Response of another community", 1, 1, PDU_RESPONSE, "", true, "privat"},
  };
  uint32_t dropped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes m = message(c.sent, c.type, c.user, c.community);
    snmpVersion = c.process;
    if (c.answers_request) snmp_internal::request_outstanding(10, 1, kPeer, kPeerPort);
    deliver(kLocalPort, datagram(m));
    snmp_addr addr{};
    addr.local_port = kLocalPort;
    auto pdu = new_pdu(0, 0);
    EXPECT_EQ(snmp_receive(pdu.get(), &addr), c.handed_over ? 1 : 0);
    if (!c.handed_over) ++dropped;
    EXPECT_EQ(SnmpCsta[0].fail_parse, dropped);
  }
}

// What the manager takes from its port must come at its user's level and,
// when authenticated, within the time window of the engine it knows: a
// forged lower level or a replayed Response is dropped and counted. Reports
// come at lower levels by design. Both are handed over only when they
// answer a request still outstanding: an authenticated Response in time
// that answers none (captured from an earlier exchange) is dropped too.
TEST_F(SnmpManager, SNMPv3MessagesBelowTheLevelOrOutOfTimeAreDropped) {
  start_rings(ProcessKeyShift());
  const char* agent_id = "80001f8804aabbccddeeff00";
  snmpV3SecurityPara& e = v3_manager(agent_id);
  e.boots = 3;
  e.authInTime = 1000;

  const auto message = [&](uint8_t type, uint8_t flags, uint32_t boots, uint32_t time) {
    auto pdu = new_pdu(type, 55);
    add_binding(*pdu, {1, 3, 6, 1, 2, 1, 1, 5, 0}, 0x04, octets("agent"));
    request_header(*pdu, 9, flags, agent_id, boots, time, "privuser");
    // Built for no destination the builder knows, so that a trap keeps the
    // header given here.
    BYTE buf[SNMP_MSG_MAX_BUILT];
    int n = build_snmpmsg(buf, pdu.get(), 0, 1);
    EXPECT_GT(n, 0);
    return Bytes(buf, buf + std::max(n, 0));
  };
  const struct {
    const char* name;
    uint8_t type, flags;
    uint32_t boots, time;
    bool handed_over;
    bool answers_request = true;  // a request with the message's msgID waits
    bool twice = false;
  } cases[] = {
      {"at its level, in time", PDU_RESPONSE, 0x03, 3, 1150, true},
      {"150 seconds behind", PDU_RESPONSE, 0x03, 3, 850, true},
      {"without security", PDU_RESPONSE, 0x00, 3, 1000, false},
      {"authenticated only", PDU_RESPONSE, 0x01, 3, 1000, false},
      {"replayed from long ago", PDU_RESPONSE, 0x03, 3, 600, false},
      {"from before the agent's restart", PDU_RESPONSE, 0x03, 2, 1000, false},
      {"a trap without security", PDU_TRAP_V2, 0x00, 3, 1000, false},
      // Whoever sees the msgID on the wire can send one: it ends no request.
      {"an unauthenticated Report answering a request", PDU_REPORT, 0x00, 0, 0, false},
      {"then the request's real answer", PDU_RESPONSE, 0x03, 3, 1000, true, false},
      {"an unauthenticated Report answering none", PDU_REPORT, 0x00, 0, 0, false, false},
      {"a Response in time answering none", PDU_RESPONSE, 0x03, 3, 1000, false, false},
      {"the same Response twice", PDU_RESPONSE, 0x03, 3, 1000, false, true, true},
  };
  uint32_t dropped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answers_request) snmp_internal::request_outstanding(9, 0, kPeer, kPeerPort);
    if (c.twice) {
      deliver(kLocalPort, datagram(message(c.type, c.flags, c.boots, c.time)));
      snmp_addr addr{};
      addr.local_port = kLocalPort;
      auto first = new_pdu(0, 0);
      EXPECT_EQ(snmp_receive(first.get(), &addr), 1) << "the first answers the request";
    }
    deliver(kLocalPort, datagram(message(c.type, c.flags, c.boots, c.time)));
    snmp_addr addr{};
    addr.local_port = kLocalPort;
    auto pdu = new_pdu(0, 0);
    EXPECT_EQ(snmp_receive(pdu.get(), &addr), c.handed_over ? 1 : 0);
    if (!c.handed_over) ++dropped;
    EXPECT_EQ(SnmpCsta[0].fail_parse, dropped);
  }
  EXPECT_EQ(e.authInTime, 1000u) << "nothing learned";
}

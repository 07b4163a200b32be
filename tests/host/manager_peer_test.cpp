// The SNMP engine's manager calls against net-snmp's snmpd, through the
// transport's own sockets: requests queued with snmp_send leave from the
// socket of port 4968 on the tick, snmpd's answers come back into that
// port's ring and out of snmp_receive. Each test has its transport and its
// snmpd on loopback addresses of its own, snmpd on UDP port 16161.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "debug_module.h"
#include "host_peer_util.h"
#include "pub_inet.h"
#include "snmp.h"
#include "snmp_test_util.h"
#include "snmp_tree.h"
#include "snmpd_peer.h"

using namespace host_test;
using namespace snmp_test;

namespace {

constexpr uint16_t kAgentPort = 16161;
constexpr uint16_t kLocalPort = 4968;
const std::vector<uint32_t> kSysDescr = {1, 3, 6, 1, 2, 1, 1, 1, 0};
const std::vector<uint32_t> kSysContact = {1, 3, 6, 1, 2, 1, 1, 4, 0};
const std::vector<uint32_t> kSystem = {1, 3, 6, 1, 2, 1, 1};

class ManagerToSnmpd : public ::testing::Test {
 protected:
  void start(const char* transport_ip, uint32_t shift, const char* agent_ip) {
    agent_ = agent_ip;
    station_ = std::make_unique<Station>("manager", transport_ip, shift);
    snmpd_ = std::make_unique<Snmpd>(station_->dir / "snmpd", agent_ip, kAgentPort,
                                     std::string("engineID omctest\nsysdescr OMC test agent\nrwcommunity omcpub ") +
                                         transport_ip + "\ncreateUser authuser MD5 " + kAuthPassword +
                                         "\ncreateUser privuser MD5 " + kAuthPassword + " DES " + kPrivPassword +
                                         "\nrwuser authuser auth\nrwuser privuser priv\n");
    ASSERT_TRUE(snmpd_->ready());

    // The transport as a host starts it, in the station folder.
    cwd_ = fs::current_path();
    fs::current_path(station_->dir);
    qmt2_bind_ip = QDVK_UNREAD;
    debug_shm_ptr = &debug_shared_memory;
    reset_engine();
    snmp_set_community("omcpub");
    testing::internal::CaptureStdout();
    ASSERT_EQ(iptrMainInit(), 1);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    rizedad_reset();
    heartbeat_reset();
    snmp_tree_reset();
    reset_engine();
    debug_shm_ptr = nullptr;
    qmt2_bind_ip = QDVK_UNREAD;
    if (!cwd_.empty()) fs::current_path(cwd_);
    snmpd_.reset();
  }

  // Sends a request and ticks the transport until the answer is taken.
  std::unique_ptr<snmp_pdu> ask(snmp_pdu& request, int* id) {
    snmp_addr to{};
    to.local_port = kLocalPort;
    to.remote_ip = inet_addr(agent_);
    to.remote_port = kAgentPort;
    *id = snmp_send(&request, &to);
    EXPECT_GT(*id, 0);
    auto answer = new_pdu(0, 0);
    snmp_addr from{};
    from.local_port = kLocalPort;
    const bool got = wait_for(
        [&] {
          rizedad_timer();
          return snmp_receive(answer.get(), &from) == 1;
        },
        3000);
    EXPECT_TRUE(got) << debug_buf;
    EXPECT_EQ(from.remote_ip, inet_addr(agent_));
    EXPECT_EQ(from.remote_port, kAgentPort);
    return answer;
  }

  // An SNMPv3 process whose entry 0 is authuser of the agent, its engine
  // not known yet.
  snmpV3SecurityPara& v3_manager() {
    snmpVersion = 3;
    snmpV3SecurityPara& e = add_user(0, "authuser", 1, ENGINE_REMOTE_PEER, "000000000000000000000000");
    e.remote_ip = inet_addr(agent_);
    e.remote_port = kAgentPort;
    init_engine_para();
    return e;
  }
  // Gets of sysDescr until one is answered with a Response (Reports of the
  // discovery before it), at most `tries`: that Response, or null.
  std::unique_ptr<snmp_pdu> get_answered(int tries) {
    for (int i = 0; i < tries; ++i) {
      auto get = new_pdu(PDU_GET, 0);
      add_binding(*get, kSysDescr);
      int id = 0;
      auto answer = ask(*get, &id);
      if (answer->pdu_type == PDU_RESPONSE && answer->request_id == static_cast<uint32_t>(id)) return answer;
    }
    return nullptr;
  }

  const char* agent_ = nullptr;
  std::unique_ptr<Station> station_;
  std::unique_ptr<Snmpd> snmpd_;
  fs::path cwd_;
};

std::string text_of(const var_list& v) { return std::string(reinterpret_cast<const char*>(v.msg), v.msglen); }

TEST_F(ManagerToSnmpd, SNMPv1AndV2cRequests) {
  ASSERT_NO_FATAL_FAILURE(start("127.0.17.40", 882340, "127.0.17.41"));
  for (uint8_t version : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(version == 0 ? "SNMPv1" : "SNMPv2c");
    snmpVersion = version;
    int id = 0;
    auto get = new_pdu(PDU_GET, 0);
    add_binding(*get, kSysDescr);
    auto answer = ask(*get, &id);
    EXPECT_EQ(answer->pdu_type, PDU_RESPONSE);
    EXPECT_EQ(answer->request_id, static_cast<uint32_t>(id));
    ASSERT_EQ(answer->var_num, 1);
    EXPECT_EQ(text_of(answer->var[0]), "OMC test agent");

    auto next = new_pdu(PDU_GETNEXT, 0);
    add_binding(*next, kSystem);
    answer = ask(*next, &id);
    ASSERT_EQ(answer->var_num, 1);
    EXPECT_EQ(oid_text(answer->var[0]), "1.3.6.1.2.1.1.1.0");

    const std::string contact = version == 0 ? "operator one" : "operator two";
    auto set = new_pdu(PDU_SET, 0);
    add_binding(*set, kSysContact, 0x04, octets(contact));
    answer = ask(*set, &id);
    EXPECT_EQ(answer->error_status, 0);
    auto check = new_pdu(PDU_GET, 0);
    add_binding(*check, kSysContact);
    answer = ask(*check, &id);
    ASSERT_EQ(answer->var_num, 1);
    EXPECT_EQ(text_of(answer->var[0]), contact);
  }
  // GetBulk: the first three objects of the system group.
  auto bulk = new_pdu(PDU_GETBULK, 0);
  bulk->non_repeaters = 0;
  bulk->max_repetitions = 3;
  add_binding(*bulk, kSystem);
  int id = 0;
  auto answer = ask(*bulk, &id);
  ASSERT_EQ(answer->var_num, 3);
  EXPECT_EQ(oid_text(answer->var[2]), "1.3.6.1.2.1.1.3.0");
  // Out and back through port 4968's socket, counted by the transport.
  EXPECT_EQ(rizedadInfo.msgPortStat[kLocalPort - IPTR_PORT_BASE].outPackets, 9u);
  EXPECT_EQ(rizedadInfo.msgPortStat[kLocalPort - IPTR_PORT_BASE].inPackets, 9u);
}

// The manager knows the agent's users but not its engine: the first request
// draws an unauthenticated Report from which the entry learns the engine id,
// the second an authenticated one that teaches boots and time; then the
// answers.
TEST_F(ManagerToSnmpd, SNMPv3WithDiscovery) {
  ASSERT_NO_FATAL_FAILURE(start("127.0.17.54", 882354, "127.0.17.55"));
  snmpVersion = 3;
  for (const char* user : {"authuser", "privuser"}) {
    SCOPED_TRACE(user);
    snmpV3SecurityPara& e =
        add_user(0, user, std::string(user) == "privuser" ? 3 : 1, ENGINE_REMOTE_PEER, "000000000000000000000000");
    e.remote_ip = inet_addr(agent_);
    e.remote_port = kAgentPort;
    init_engine_para();
    int id = 0;
    auto first = new_pdu(PDU_GET, 0);
    add_binding(*first, kSysDescr);
    auto report = ask(*first, &id);
    EXPECT_EQ(report->pdu_type, PDU_REPORT);
    EXPECT_EQ(hex(v3_engine[0].securityEngineID, 12), kAgentEngineId);
    EXPECT_EQ(v3_engine[0].boots, 0u) << "not from an unauthenticated Report";
    auto second = new_pdu(PDU_GET, 0);
    add_binding(*second, kSysDescr);
    report = ask(*second, &id);
    EXPECT_EQ(report->pdu_type, PDU_REPORT);
    EXPECT_EQ(report->msgGlobalData.msgFlags & 1, 1);
    EXPECT_NE(v3_engine[0].boots, 0u) << "learned from the authenticated Report";
    auto third = new_pdu(PDU_GET, 0);
    add_binding(*third, kSysDescr);
    auto answer = ask(*third, &id);
    EXPECT_EQ(answer->pdu_type, PDU_RESPONSE);
    EXPECT_EQ(answer->msgGlobalData.msgFlags & 3, v3_engine[0].securityLevel);
    ASSERT_EQ(answer->var_num, 1);
    EXPECT_EQ(text_of(answer->var[0]), "OMC test agent");
  }
}

// The element reboots: it keeps its engine id, its boots rise by one and
// its time starts again. The next request draws its authenticated Report
// of the time window, whose higher boots the entry learns; the requests
// after it are answered.
TEST_F(ManagerToSnmpd, SNMPv3RecoversWhenTheElementRestarts) {
  ASSERT_NO_FATAL_FAILURE(start("127.0.17.62", 882362, "127.0.17.63"));
  snmpV3SecurityPara& e = v3_manager();
  ASSERT_TRUE(get_answered(3));
  const uint32_t boots = e.boots;
  ASSERT_NE(boots, 0u);

  ASSERT_TRUE(snmpd_->restart());
  auto get = new_pdu(PDU_GET, 0);
  add_binding(*get, kSysDescr);
  int id = 0;
  auto report = ask(*get, &id);
  EXPECT_EQ(report->pdu_type, PDU_REPORT);
  EXPECT_EQ(oid_text(report->var[0]), "1.3.6.1.6.3.15.1.1.2.0");
  EXPECT_EQ(e.boots, boots + 1);
  auto answer = get_answered(1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(text_of(answer->var[0]), "OMC test agent");
  EXPECT_EQ(hex(e.securityEngineID, 12), kAgentEngineId);
}

// The element lost its saved state: the same engine id, boots 1 again. Its
// authenticated Report of the time window answers a request of ours, so it
// is the element's word: the entry goes back to boots 1, says so at the
// error mask, and the next requests are answered.
TEST_F(ManagerToSnmpd, SNMPv3RecoversWhenTheElementLostItsState) {
  ASSERT_NO_FATAL_FAILURE(start("127.0.17.74", 882386, "127.0.17.75"));
  snmpV3SecurityPara& e = v3_manager();
  ASSERT_TRUE(snmpd_->restart());
  ASSERT_TRUE(get_answered(3));
  const uint32_t boots = e.boots;
  ASSERT_GT(boots, 1u);

  ASSERT_TRUE(snmpd_->lose_state());
  debug_mask = SNMP_LOG_ERROR;
  debug_buf[0] = '\0';
  auto answer = get_answered(2);
  ASSERT_TRUE(answer) << debug_buf;
  EXPECT_EQ(text_of(answer->var[0]), "OMC test agent");
  EXPECT_EQ(e.boots, 1u);
  EXPECT_EQ(hex(e.securityEngineID, 12), kAgentEngineId);
  EXPECT_NE(std::string(debug_buf).find("Engine 80001F88046F6D6374657374 of 127.0.17.75:" + std::to_string(kAgentPort) +
                                        " lost its state: boots " + std::to_string(boots) + " held, 1 in its "
                                        "authenticated Report, taken"),
            std::string::npos)
      << debug_buf;
}

// A forged Report of an unknown engine id, from the element's address and
// with the first request's msgID, is queued on the manager's port before
// the element's answer: it pins a wrong engine id for a while, but no
// authenticated answer confirms it, so the element's own Report to the
// next request starts the discovery again and the element is managed.
TEST_F(ManagerToSnmpd, SNMPv3ForgedReportDoesNotLoseTheElement) {
  ASSERT_NO_FATAL_FAILURE(start("127.0.17.64", 882364, "127.0.17.65"));
  snmpV3SecurityPara& e = v3_manager();
  auto get = new_pdu(PDU_GET, 0);
  add_binding(*get, kSysDescr);
  snmp_addr to{};
  to.local_port = kLocalPort;
  to.remote_ip = inet_addr(agent_);
  to.remote_port = kAgentPort;
  ASSERT_GT(snmp_send(get.get(), &to), 0);

  auto forged = new_pdu(PDU_REPORT, get->request_id);
  add_binding(*forged, {1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0}, SNMP_COUNTER32, {1});
  request_header(*forged, get->msgGlobalData.msgID, 0, "8000000001020304050607ff", 0, 0, "authuser");
  message_list m{};
  m.msgLength = static_cast<uint16_t>(build_snmpmsg(m.msgContent, forged.get(), to.remote_ip, kAgentPort));
  ASSERT_GT(m.msgLength, 0);
  m.msgSrcIP = to.remote_ip;
  m.msgSrcPort = kAgentPort;
  m.msgDstIP = inet_addr(station_->ip);
  m.msgDstPort = kLocalPort;
  ASSERT_EQ(iptrWriteMsg(&rizedad_shm_ptr->msgPortIn[kLocalPort - IPTR_PORT_BASE], &m, IPTR_IN_SLOTS), 1);

  auto taken = new_pdu(0, 0);
  snmp_addr from{};
  from.local_port = kLocalPort;
  ASSERT_TRUE(wait_for(
      [&] {
        rizedad_timer();
        return snmp_receive(taken.get(), &from) == 1;
      },
      3000));
  EXPECT_EQ(taken->pdu_type, PDU_REPORT);
  EXPECT_EQ(hex(e.securityEngineID, 12), "8000000001020304050607ff") << "pinned for now";

  auto answer = get_answered(4);
  ASSERT_TRUE(answer) << debug_buf;
  EXPECT_EQ(text_of(answer->var[0]), "OMC test agent");
  EXPECT_EQ(hex(e.securityEngineID, 12), kAgentEngineId);
}

}  // namespace

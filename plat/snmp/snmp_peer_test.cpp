// The SNMP engine against tools nobody on the team wrote: tshark dissects
// the messages the builder makes, and net-snmp's snmpd answers the manager's
// requests, the test standing in for the transport's tick.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "snmp.h"
#include "snmp_ring_fixture.h"
#include "snmp_test_util.h"
#include "snmpd_peer.h"
#include "snmpdebug.h"

using namespace snmp_test;
namespace fs = std::filesystem;

namespace {

// Runs a program (no shell) and returns what it wrote on standard output.
std::string run(const std::vector<std::string>& args) {
  // Gives the child the pipe's write end as standard output and /dev/null as standard error. The
  // child drops its copy of the read end. A failed pipe or a failed spawn yields an empty string,
  // and nothing is waited for after a failed spawn.
  int out[2];
  if (pipe(out) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const pid_t pid = SpawnProgram(args, {}, &actions);
  // rc is 0 only when SpawnProgram returned a process id; the read loop and the waitpid both
  // depend on it.
  const int rc = pid < 0 ? -1 : 0;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read would never see end of file, since the pipe would
  // still have a writer after the child exits.
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  // Reaps the child once its output has been drained; its exit status is not looked at.
  if (rc == 0) waitpid(pid, nullptr, 0);
  return text;
}

// A pcap file of UDP datagrams from 127.0.0.1:16211 to 127.0.0.1:16210.
void write_pcap(const fs::path& path, const std::vector<Bytes>& payloads) {
  std::vector<UdpPacket> packets;
  // The 16211 → 16210 direction matters: tshark is told to dissect only udp.port 16210 as SNMP.
  for (const Bytes& p : payloads) packets.push_back({inet_addr("127.0.0.1"), inet_addr("127.0.0.1"), 16211, 16210, p});
  write_udp_pcap(path.string(), packets);
}

// Our own engine, which our traps name.
constexpr const char* kNodeEngineId = "80001f88046f6d636e6f6465";

// Entries of tshark's snmp_users table: engine id, user, MD5 with the auth password, then DES with
// the privacy password. authuser's privacy password is empty. privuser is listed twice, under the
// agent's engine and under ours, so tshark can check and decrypt both its requests and its traps.
const std::vector<std::string> kTsharkUsers = {
    "-o", std::string("uat:snmp_users:") + kAgentEngineId + ",\"authuser\",\"MD5\",\"" + kAuthPassword + "\",\"DES\",\"\"",
    "-o", std::string("uat:snmp_users:") + kAgentEngineId + ",\"privuser\",\"MD5\",\"" + kAuthPassword +
              "\",\"DES\",\"" + kPrivPassword + "\"",
    "-o", std::string("uat:snmp_users:") + kNodeEngineId + ",\"privuser\",\"MD5\",\"" + kAuthPassword +
              "\",\"DES\",\"" + kPrivPassword + "\""};

// Output is split into lines, one per frame for the field and filter queries below. The extra
// arguments go after the user table.
std::vector<std::string> tshark(const fs::path& pcap, const std::vector<std::string>& more) {
  std::vector<std::string> args = {"tshark", "-r", pcap.string(), "-d", "udp.port==16210,snmp"};
  args.insert(args.end(), kTsharkUsers.begin(), kTsharkUsers.end());
  args.insert(args.end(), more.begin(), more.end());
  return split(run(args), '\n');
}

// sysDescr.0 and sysContact.0 of MIB-II.
const std::vector<uint32_t> kSysDescr = {1, 3, 6, 1, 2, 1, 1, 1, 0};
const std::vector<uint32_t> kSysContact = {1, 3, 6, 1, 2, 1, 1, 4, 0};

}  // namespace

// Messages of every version and security level, built by us, read by tshark:
// no malformed packet, the fields as we meant them, digests accepted and
// scoped PDUs decrypted with the users' passwords.
TEST(SnmpPeer, TsharkReadsWhatWeBuild) {
  // The community is checked below as the community field of every v1 and v2c frame.
  reset_engine();
  snmp_set_community("omcpub");
  // Three user slots. The Case ports pick one: port 1 is authuser's peer entry, port 2
  // noauthuser's, and port 9 matches neither peer, so those cases are marked privuser, the default
  // entry. Levels are 1 = auth, 3 = auth and privacy, 0 = neither.
  add_user(0, "authuser", 1, ENGINE_REMOTE_PEER).remote_ip = inet_addr("127.0.0.1");
  v3_engine[0].remote_port = 1;
  add_user(1, "privuser", 3, ENGINE_REMOTE_DEFAULT);
  add_user(2, "noauthuser", 0, ENGINE_REMOTE_PEER).remote_ip = inet_addr("127.0.0.1");
  v3_engine[2].remote_port = 2;
  init_engine_para();
  // The manager engine's id is set to kNodeEngineId; the v3 trap is expected to carry it as its
  // authoritative engine id.
  set_hex(manager_engine.securityEngineID, kNodeEngineId);

  // version is the wire value: 0 is v1, 1 is v2c, 3 is v3.
  struct Case {
    uint8_t version;
    uint16_t port;  // chooses the SNMPv3 user
    std::unique_ptr<snmp_pdu> pdu;
    const char* names;   // tshark's snmp.name
    bool authenticated;
  };
  std::vector<Case> cases;
  auto add = [&](uint8_t version, uint16_t port, std::unique_ptr<snmp_pdu> pdu, const char* names, bool auth) {
    cases.push_back({version, port, std::move(pdu), names, auth});
  };
  {
    // The request ids probe integer encoding. 0x80 needs a leading zero byte to stay positive.
    // 0x7FFFFFFF is the largest Integer32. 0x80000000 lies just past it and is expected back as
    // -2147483648.
    auto p = new_pdu(PDU_GET, 0x80);
    add_binding(*p, kSysDescr);
    add_binding(*p, {1, 3, 6, 1, 2, 1, 1, 3, 0});
    add(0, 0, std::move(p), "1.3.6.1.2.1.1.1.0,1.3.6.1.2.1.1.3.0", false);
  }
  {
    // One value of each tag, passed as raw content bytes: 0x04 OCTET STRING, 0x02 INTEGER (00 C8,
    // i.e. 200), 0x40 IpAddress, 0x41 Counter32, 0x43 TimeTicks and 0x06 OBJECT IDENTIFIER.
    auto p = new_pdu(PDU_SET, 0x7FFFFFFF);
    add_binding(*p, kSysContact, 0x04, octets("omc operator"));
    add_binding(*p, {1, 3, 6, 1, 4, 1, 32473, 1, 1}, 0x02, {0x00, 0xC8});
    add_binding(*p, {1, 3, 6, 1, 4, 1, 32473, 1, 2}, 0x40, {127, 0, 0, 1});
    add_binding(*p, {1, 3, 6, 1, 4, 1, 32473, 1, 3}, 0x41, {0x01, 0x00, 0x00, 0x00, 0x00});
    add_binding(*p, {1, 3, 6, 1, 4, 1, 32473, 1, 4}, 0x43, {0x12, 0x34});
    add_binding(*p, {1, 3, 6, 1, 4, 1, 32473, 1, 5}, 0x06, {0x2b, 0x06, 0x01});
    add(0, 0, std::move(p),
        "1.3.6.1.2.1.1.4.0,1.3.6.1.4.1.32473.1.1,1.3.6.1.4.1.32473.1.2,1.3.6.1.4.1.32473.1.3,"
        "1.3.6.1.4.1.32473.1.4,1.3.6.1.4.1.32473.1.5",
        false);
  }
  {
    // The GetBulk fields take the places of error status and index; the field check reads them
    // from columns 4 and 5.
    auto p = new_pdu(PDU_GETBULK, 0x80000000);
    p->non_repeaters = 1;
    p->max_repetitions = 10;
    add_binding(*p, kSysDescr);
    add_binding(*p, {1, 3, 6, 1, 2, 1, 2, 2, 1, 2});
    add(1, 0, std::move(p), "1.3.6.1.2.1.1.1.0,1.3.6.1.2.1.2.2.1.2", false);
  }
  {
    // The exception values noSuchObject, noSuchInstance and endOfMibView, one of them handed junk
    // content. The malformed-packet check below must still find nothing in this frame.
    auto p = new_pdu(PDU_RESPONSE, 2);
    p->error_status = 2;
    p->error_index = 3;
    add_binding(*p, kSysDescr, 0x04, octets("OMC"));
    add_binding(*p, {1, 3, 6, 1, 4, 1, 32473, 9, 0}, SNMP_NO_SUCH_OBJECT, octets("junk"));
    add_binding(*p, {1, 3, 6, 1, 4, 1, 32473, 9, 1}, SNMP_NO_SUCH_INSTANCE);
    add_binding(*p, {1, 3, 6, 1, 4, 1, 32473, 9, 2}, SNMP_END_OF_MIB_VIEW);
    add(1, 0, std::move(p),
        "1.3.6.1.2.1.1.1.0,1.3.6.1.4.1.32473.9.0,1.3.6.1.4.1.32473.9.1,1.3.6.1.4.1.32473.9.2", false);
  }
  {
    // A v2c trap carrying sysUpTime.0 and snmpTrapOID.0.
    auto p = new_pdu(PDU_TRAP_V2, 1);
    add_binding(*p, {1, 3, 6, 1, 2, 1, 1, 3, 0}, 0x43, {0x03, 0xe8});
    add_binding(*p, {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}, 0x06, unhex("2b0601040181fd590201"));
    add(1, 0, std::move(p), "1.3.6.1.2.1.1.3.0,1.3.6.1.6.3.1.1.4.1.0", false);
  }
  {
    auto p = new_pdu(PDU_GET, 300);
    add_binding(*p, kSysDescr);
    add(3, 2, std::move(p), "1.3.6.1.2.1.1.1.0", false);  // noauthuser
  }
  {
    auto p = new_pdu(PDU_SET, 301);
    add_binding(*p, kSysContact, 0x04, octets("night shift"));
    add(3, 1, std::move(p), "1.3.6.1.2.1.1.4.0", true);  // authuser
  }
  {
    auto p = new_pdu(PDU_GETNEXT, 302);
    add_binding(*p, kSysDescr);
    add(3, 9, std::move(p), "1.3.6.1.2.1.1.1.0", true);  // privuser
  }
  {
    // A Response of privuser, reusing the header of its request.
    auto p = new_pdu(PDU_RESPONSE, 302);
    add_binding(*p, kSysDescr, 0x04, octets("OMC test agent"));
    add(3, 9, std::move(p), "1.3.6.1.2.1.1.1.0", true);
  }
  {
    // Under our own engine id, with privuser's keys localized to it.
    auto p = new_pdu(PDU_TRAP_V2, 1);
    add_binding(*p, {1, 3, 6, 1, 2, 1, 1, 3, 0}, 0x43, {0x03, 0xe8});
    add_binding(*p, {1, 3, 6, 1, 4, 1, 32473, 1, 1, 0}, 0x04, Bytes(300, 'a'));
    add(3, 9, std::move(p), "1.3.6.1.2.1.1.3.0,1.3.6.1.4.1.32473.1.1.0", true);
  }

  // request holds a byte copy of the previous case's PDU. A v3 Response takes its message header,
  // security parameters and plaintext flag from it. No v3 Response may therefore come first, while
  // request is still null.
  std::vector<Bytes> payloads;
  std::unique_ptr<snmp_pdu> request;
  for (Case& c : cases) {
    // snmpVersion is a global read by build_snmpmsg, so it is set before each build.
    snmpVersion = c.version;
    if (c.pdu->pdu_type == PDU_RESPONSE && c.version == 3) {
      c.pdu->msgGlobalData = request->msgGlobalData;
      c.pdu->msgSecurityParameters = request->msgSecurityParameters;
      c.pdu->msgData.plaintext = request->msgData.plaintext;
    }
    BYTE buf[SNMP_MSG_MAX_BUILT];
    int n = build_snmpmsg(buf, c.pdu.get(), inet_addr("127.0.0.1"), c.port);
    // On failure, the message names the index of the case that would not build.
    ASSERT_GT(n, 0) << payloads.size();
    payloads.push_back(Bytes(buf, buf + n));
    // memcpy copies the whole struct, pointers included, into a fresh PDU, keeping the header for
    // the next case.
    request = new_pdu(0, 0);
    std::memcpy(request.get(), c.pdu.get(), sizeof(snmp_pdu));
  }
  const fs::path pcap = fs::path(OMC_BINARY_DIR) / "snmp_built.pcap";
  write_pcap(pcap, payloads);

  // Any frame tshark marks as malformed, or with an expert info at or above that severity, makes a
  // line here.
  std::vector<std::string> bad = tshark(pcap, {"-Y", "_ws.malformed || _ws.expert.severity >= 6291456"});
  // gtest streams the message only on failure, so front() is read only when bad has a line.
  EXPECT_TRUE(bad.empty()) << bad.front();

  std::vector<std::string> lines =
      tshark(pcap, {"-T", "fields", "-E", "separator=|", "-e", "snmp.data", "-e", "snmp.request_id", "-e",
                    "snmp.error_status", "-e", "snmp.error_index", "-e", "snmp.non_repeaters", "-e",
                    "snmp.max_repetitions", "-e", "snmp.name", "-e", "snmp.community", "-e", "snmp.msgUserName",
                    "-e", "snmp.msgAuthoritativeEngineID"});
  // One output line per frame, in the order the cases were built, so line i belongs to case i.
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const snmp_pdu& p = *cases[i].pdu;
    std::vector<std::string> f = split(lines[i], '|');
    // Pads to the ten requested fields. Fields missing from the end of a line, such as the v3 ones
    // on v1 frames, then read as empty instead of indexing past the vector.
    f.resize(10);
    // pdu_type must equal the number tshark gives as snmp.data for the PDU's kind.
    EXPECT_EQ(f[0], std::to_string(p.pdu_type));
    // tshark reads the request id as the Integer32 it is meant to be.
    EXPECT_EQ(f[1], std::to_string(static_cast<int32_t>(p.request_id)));
    if (p.pdu_type == PDU_GETBULK) {
      EXPECT_EQ(f[4], std::to_string(p.non_repeaters));
      EXPECT_EQ(f[5], std::to_string(p.max_repetitions));
    } else {
      EXPECT_EQ(f[2], std::to_string(p.error_status));
      EXPECT_EQ(f[3], std::to_string(p.error_index));
    }
    EXPECT_EQ(f[6], cases[i].names);
    // Only v1 and v2c messages carry the community; v3 ones must leave the field empty.
    EXPECT_EQ(f[7], cases[i].version == 3 ? "" : "omcpub");
    if (cases[i].version == 3) {
      EXPECT_EQ(f[8], p.msgSecurityParameters.msgUserName);
      // Requests name the engine they go to, replies ours as the agent's,
      // traps ours as their sender's.
      EXPECT_EQ(f[9], p.pdu_type == PDU_TRAP_V2 ? kNodeEngineId : kAgentEngineId);
    }
  }

  // The digests tshark accepts: exactly those of the authenticated messages.
  std::vector<std::string> ok = tshark(pcap, {"-Y", "snmp.authentication_ok", "-T", "fields", "-e", "frame.number"});
  // Frames are numbered from 1, so case i is frame i + 1. The authenticated cases at indexes 6 to
  // 9 give frames 7 to 10.
  std::vector<std::string> expected_ok;
  for (size_t i = 0; i < cases.size(); ++i)
    if (cases[i].authenticated) expected_ok.push_back(std::to_string(i + 1));
  EXPECT_EQ(ok, expected_ok);
  std::vector<std::string> decrypted = tshark(pcap, {"-Y", "snmp.decrypted_pdu", "-T", "fields", "-e", "frame.number"});
  // Only privuser's frames 8, 9 and 10 are encrypted; authuser's frame 7 is authenticated but in
  // the clear.
  EXPECT_EQ(decrypted, (std::vector<std::string>{"8", "9", "10"}));
  fs::remove(pcap);
}

namespace {

// net-snmp's agent on 127.0.0.1:16240 with the users of the captured
// traffic, in a directory of its own; stopped by its process id.
class CaptureAgent : public snmp_test::Snmpd {
 public:
  CaptureAgent()
      : snmp_test::Snmpd(fs::path(OMC_BINARY_DIR) / "snmpd_run", "127.0.0.1", 16240,
                         std::string("engineID omctest\n"
                                     "sysdescr OMC test agent\n"
                                     "rwcommunity omcpub 127.0.0.1\n"
                                     "createUser authuser MD5 ") +
                             kAuthPassword + "\ncreateUser privuser MD5 " + kAuthPassword + " DES " + kPrivPassword +
                             "\nrwuser authuser auth\nrwuser privuser priv\n") {}
};

class SnmpdRoundTrip : public RingSegment {
 protected:
  void SetUp() override {
    reset_engine();
    // Only errors are logged, so the engine's debug output stays quiet.
    debug_mask = SNMP_LOG_ERROR;
    sock_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(16241);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  void TearDown() override {
    close(sock_);
    reset_engine();
    // The rings' TearDown runs last, detaching and removing the segment.
    RingSegment::TearDown();
  }

  // The transport's part: the next message of the normal ring goes to the
  // agent, and its answer into the input ring of port 4968.
  bool exchange() {
    // Returns false when nothing is queued, the send is short, no answer comes within 5 seconds or
    // the receive fails.
    message_list m{};
    if (!take_sent(&m)) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m.msgDstPort);
    to.sin_addr.s_addr = m.msgDstIP;
    if (sendto(sock_, m.msgContent, m.msgLength, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != m.msgLength)
      return false;
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    message_list in{};
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(sock_, in.msgContent, MSG_CONTENT_MAX, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return false;
    in.msgLength = static_cast<uint16_t>(n);
    in.msgSrcIP = from.sin_addr.s_addr;
    in.msgSrcPort = ntohs(from.sin_port);
    in.msgDstIP = inet_addr("127.0.0.1");
    in.msgDstPort = 4968;
    deliver(4968, in);
    return true;
  }

  // Pairs the engine's port 4968 with the CaptureAgent's 16240.
  snmp_addr agent() const {
    snmp_addr a{};
    a.local_ip = inet_addr("127.0.0.1");
    a.local_port = 4968;
    a.remote_ip = inet_addr("127.0.0.1");
    a.remote_port = 16240;
    return a;
  }

  // Sends a request and takes what comes back.
  std::unique_ptr<snmp_pdu> ask(snmp_pdu& request, int* id) {
    snmp_addr addr = agent();
    *id = snmp_send(&request, &addr);
    EXPECT_GT(*id, 0);
    EXPECT_TRUE(exchange());
    auto answer = new_pdu(0, 0);
    snmp_addr from{};
    from.local_port = 4968;
    // Reads the answer from port 4968's input ring; debug_buf is printed if it is refused.
    EXPECT_EQ(snmp_receive(answer.get(), &from), 1) << debug_buf;
    EXPECT_EQ(from.remote_port, 16240);
    return answer;
  }

  int sock_ = -1;
};

// The value's msglen bytes as text, with no terminator needed.
std::string value_text(const var_list& v) { return std::string(reinterpret_cast<const char*>(v.msg), v.msglen); }

}  // namespace

TEST_F(SnmpdRoundTrip, SNMPv2cGetAndSet) {
  start_rings(ProcessKeyShift());
  CaptureAgent snmpd;
  ASSERT_TRUE(snmpd.ready());
  // Must match snmpd's rwcommunity, or the requests go unanswered.
  snmp_set_community("omcpub");

  auto get = new_pdu(PDU_GET, 0);
  add_binding(*get, kSysDescr);
  int id = 0;
  auto answer = ask(*get, &id);
  EXPECT_EQ(answer->pdu_type, PDU_RESPONSE);
  EXPECT_EQ(answer->request_id, static_cast<uint32_t>(id));
  EXPECT_EQ(answer->error_status, 0);
  ASSERT_EQ(answer->var_num, 1);
  EXPECT_EQ(value_text(answer->var[0]), "OMC test agent");

  auto set = new_pdu(PDU_SET, 0);
  add_binding(*set, kSysContact, 0x04, octets("omc operator"));
  answer = ask(*set, &id);
  EXPECT_EQ(answer->request_id, static_cast<uint32_t>(id));
  EXPECT_EQ(answer->error_status, 0);
  ASSERT_EQ(answer->var_num, 1);
  // snmpd echoes the value it set.
  EXPECT_EQ(value_text(answer->var[0]), "omc operator");
  // One Get and one Set went out, so each counter is 1.
  EXPECT_EQ(SnmpCsta[0].get_out, 1u);
  EXPECT_EQ(SnmpCsta[0].set_out, 1u);
}

// The manager knows the agent's users but not its engine: the first request
// draws a Report, from which the entry learns the engine, its time and new
// keys; the next request is answered.
TEST_F(SnmpdRoundTrip, SNMPv3LearnsTheEngineFromAReport) {
  start_rings(ProcessKeyShift());
  CaptureAgent snmpd;
  ASSERT_TRUE(snmpd.ready());
  snmpVersion = 3;

  for (const char* user : {"privuser", "authuser"}) {
    SCOPED_TRACE(user);
    // Each user reuses slot 0, and init_engine_para is run again after the entry changes.
    snmpV3SecurityPara& e =
        add_user(0, user, std::string(user) == "privuser" ? 3 : 1, ENGINE_REMOTE_PEER, "000000000000000000000000");
    e.remote_ip = inet_addr("127.0.0.1");
    e.remote_port = 16240;
    init_engine_para();

    auto first = new_pdu(PDU_GET, 0);
    add_binding(*first, kSysDescr);
    int id = 0;
    auto report = ask(*first, &id);
    EXPECT_EQ(report->pdu_type, PDU_REPORT);
    ASSERT_EQ(report->var_num, 1);
    // usmStatsUnknownEngineIDs.0: the agent does not know the engine named in the request.
    EXPECT_EQ(oid_text(report->var[0]), "1.3.6.1.6.3.15.1.1.4.0");
    EXPECT_EQ(hex(v3_engine[0].securityEngineID, 12), kAgentEngineId) << "learned from the Report";
    EXPECT_EQ(v3_engine[0].boots, 0u) << "not from an unauthenticated Report";

    // Boots and time come with the authenticated Report of the time window.
    auto second = new_pdu(PDU_GET, 0);
    add_binding(*second, kSysDescr);
    report = ask(*second, &id);
    EXPECT_EQ(report->pdu_type, PDU_REPORT);
    ASSERT_EQ(report->var_num, 1);
    // usmStatsNotInTimeWindows.0 comes with the agent's boots and time, which the entry takes.
    EXPECT_EQ(oid_text(report->var[0]), "1.3.6.1.6.3.15.1.1.2.0");
    EXPECT_NE(v3_engine[0].boots, 0u);

    auto third = new_pdu(PDU_GET, 0);
    add_binding(*third, kSysDescr);
    auto answer = ask(*third, &id);
    EXPECT_EQ(answer->pdu_type, PDU_RESPONSE);
    EXPECT_EQ(answer->request_id, static_cast<uint32_t>(id));
    // The low two flag bits are auth (1) and privacy (2). privuser's level 3 needs both;
    // authuser's 1 needs only auth.
    EXPECT_EQ(answer->msgGlobalData.msgFlags & 3, v3_engine[0].securityLevel);
    ASSERT_EQ(answer->var_num, 1);
    EXPECT_EQ(value_text(answer->var[0]), "OMC test agent");
  }
}

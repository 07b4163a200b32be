// The agent loop against tools nobody on the team wrote: the requests
// net-snmp's tools made (testdata/agent_requests.tsv) are answered through
// the rings and tshark dissects the replies, checking digests and
// decrypting with the users' passwords; then net-snmp's tools talk to the
// agent itself, the test standing in for the transport's sockets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "raii.h"
#include "rizedad.h"
#include "snmp_agent_fixture.h"
#include "snmpd_peer.h"
#include "snmpmib.h"

using namespace snmp_test;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kUsers = {
    "-o",
    std::string("uat:snmp_users:") + kLocalEngineId + ",\"authuser\",\"MD5\",\"" + kAuthPassword + "\",\"DES\",\"\"",
    "-o",
    std::string("uat:snmp_users:") + kLocalEngineId + ",\"privuser\",\"MD5\",\"" + kAuthPassword + "\",\"DES\",\"" +
        kPrivPassword + "\""};

class AgentPeer : public AgentStation {
 protected:
  // The engine speaks the version of the request it is given.
  static void speak_as(const std::string& name) {
    snmpVersion = name.rfind("v1_", 0) == 0 ? 0 : name.rfind("v2c_", 0) == 0 ? 1 : 3;
  }
};

struct Expected {
  const char* request;
  const char* fields;  // tshark's reading of the reply, see the fields below
};

// pdu type|error status|error index|names|octet string values as text|
// integers|timeticks|counters|digest accepted|scoped PDU decrypted (the
// request id is compared with the request's)
const Expected kReplies[] = {
    {"v1_get", "2|0|0|1.3.6.1.2.1.1.1,1.3.6.1.2.1.1.5|V1.0.01,SNMP Agent 3.1||||0|0"},
    {"v1_getnext", "2|0|0|1.3.6.1.4.1.32473.99.1.0|omc test value||||0|0"},
    {"v1_set", "2|0|0|1.3.6.1.4.1.32473.99.2.0|omc operator||||0|0"},
    {"v2c_get", "2|0|0|1.3.6.1.2.1.1.1,1.3.6.1.2.1.1.3.0,1.3.6.1.4.1.32473.99.1.0|V1.0.01,omc test value||||0|0"},
    {"v2c_getnext", "2|0|0|1.3.6.1.4.1.32473.99.1.0,1.3.6.1.2.1.1.9|omc test value||||0|0"},
    {"v2c_bulkget",
     "2|0|0|1.3.6.1.2.1.1.1,1.3.6.1.4.1.32473.99.1.0,1.3.6.1.4.1.32473.99.3.0,1.3.6.1.4.1.32473.99.2.0,"
     "1.3.6.1.4.1.32473.99.4.0,1.3.6.1.4.1.32473.99.3.0,1.3.6.1.4.1.32473.99.4.0,1.3.6.1.4.1.32473.99.4.0,"
     "1.3.6.1.4.1.32473.99.4.0,1.3.6.1.4.1.32473.99.4.0,1.3.6.1.4.1.32473.99.4.0|omc test value,omc operator|"
     "5,5||258,258|0|0"},
    {"v2c_set", "2|0|0|1.3.6.1.4.1.32473.99.2.0,1.3.6.1.4.1.32473.99.3.0|omc operator|7|||0|0"},
    {"v3_discovery", "8|0|0|1.3.6.1.6.3.15.1.1.4.0||||6|0|0"},
    {"v3_auth_get_unsynced", "8|0|0|1.3.6.1.6.3.15.1.1.2.0||||1|1|0"},
    {"v3_priv_get_unsynced", "8|0|0|1.3.6.1.6.3.15.1.1.2.0||||1|1|0"},
    {"v3_noauth_get", "2|0|0|1.3.6.1.2.1.1.5|SNMP Agent 3.1||||0|0"},
    {"v3_auth_get", "2|0|0|1.3.6.1.2.1.1.1|V1.0.01||||1|0"},
    {"v3_auth_set", "2|0|0|1.3.6.1.4.1.32473.99.2.0|night shift||||1|0"},
    {"v3_priv_get", "2|0|0|1.3.6.1.2.1.1.5,1.3.6.1.4.1.32473.99.1.0|SNMP Agent 3.1,omc test value||||1|1"},
    {"v3_priv_getnext", "2|0|0|1.3.6.1.2.1.1.3|||50000||1|1"},
    {"v3_priv_bulkget",
     "2|0|0|1.3.6.1.4.1.32473.99.1.0,1.3.6.1.4.1.32473.99.2.0,1.3.6.1.4.1.32473.99.3.0,1.3.6.1.4.1.32473.99.4.0|"
     "omc test value,night shift|7||258|1|1"},
    {"v3_priv_set", "2|0|0|1.3.6.1.4.1.32473.99.2.0|hall B||||1|1"},
};

}  // namespace

TEST_F(AgentPeer, TsharkReadsTheRepliesToNetSnmpRequests) {
  start_station(ProcessKeyShift());
  start_engine();
  heartbeat_init(0x0301);
  snmp_set_community("omcpub");
  const std::map<std::string, Bytes> requests = agent_requests();
  std::vector<UdpPacket> packets;
  std::vector<std::string> request_ids;
  for (const Expected& e : kReplies) {
    SCOPED_TRACE(e.request);
    speak_as(e.request);
    if (snmpVersion == 3) v3_station();
    const Bytes& request = requests.at(e.request);
    send(request);
    snmp_timer();
    std::vector<message_list> r = replies();
    ASSERT_EQ(r.size(), 1u);
    packets.push_back({kPeerIp, kAgentIp, kPeerPort, SNMP_AGENT_PORT, request});
    packets.push_back(
        {kAgentIp, kPeerIp, SNMP_AGENT_PORT, kPeerPort, Bytes(r[0].msgContent, r[0].msgContent + r[0].msgLength)});
  }
  const fs::path pcap = dir_ / "agent.pcap";
  write_udp_pcap(pcap.string(), packets);

  std::vector<std::string> args = {"tshark", "-r", pcap.string(), "-d", "udp.port==4957,snmp"};
  args.insert(args.end(), kUsers.begin(), kUsers.end());
  std::vector<std::string> more = {"-T", "fields",
                                   "-E", "separator=|",
                                   "-E", "aggregator=,",
                                   "-e", "snmp.data",
                                   "-e", "snmp.request_id",
                                   "-e", "snmp.error_status",
                                   "-e", "snmp.error_index",
                                   "-e", "snmp.name",
                                   "-e", "snmp.value.octets",
                                   "-e", "snmp.value.int",
                                   "-e", "snmp.value.timeticks",
                                   "-e", "snmp.value.counter",
                                   "-e", "snmp.authentication_ok",
                                   "-e", "snmp.decrypted_pdu"};
  args.insert(args.end(), more.begin(), more.end());
  std::string out;
  ASSERT_EQ(RunProgram(args, &out), 0);
  std::vector<std::string> lines = split(out, '\n');
  ASSERT_EQ(lines.size(), 2 * std::size(kReplies));
  for (size_t i = 0; i < std::size(kReplies); ++i) {
    SCOPED_TRACE(kReplies[i].request);
    std::vector<std::string> request = split(lines[2 * i], '|');
    std::vector<std::string> reply = split(lines[2 * i + 1], '|');
    request.resize(11);
    reply.resize(11);
    EXPECT_EQ(reply[1], request[1]) << "the request's id";
    reply.erase(reply.begin() + 1);
    std::string text;
    for (const std::string& octets : split(reply[4], ','))
      text += (text.empty() ? "" : ",") +
              std::string(reinterpret_cast<const char*>(unhex(octets).data()), unhex(octets).size());
    reply[4] = text;
    reply[8] = reply[8].empty() ? "0" : reply[8];
    reply[9] = reply[9].empty() ? "0" : "1";
    std::string joined;
    for (size_t f = 0; f < reply.size(); ++f) joined += (f ? "|" : "") + reply[f];
    EXPECT_EQ(joined, kReplies[i].fields);
  }
  std::string malformed;
  args.resize(5 + kUsers.size());
  args.insert(args.end(), {"-Y", "_ws.malformed || _ws.expert.severity >= 6291456"});
  ASSERT_EQ(RunProgram(args, &malformed), 0);
  EXPECT_EQ(malformed, "");
}

namespace {

constexpr uint16_t kLivePort = 16611;  // where the tools find the agent
constexpr uint16_t kEngineGroupPort = 16615;  // the same, for the test of the engine group

// One datagram that came to `sock` (waiting at most `wait_ms`) goes into
// the agent port's ring as from where it came, and the engine ticks.
// Whether one came; `from` (when given) is its sender.
bool into_agent_port(int sock, int wait_ms, sockaddr_in* from = nullptr, Bytes* octets = nullptr) {
  pollfd p{sock, POLLIN, 0};
  if (poll(&p, 1, wait_ms) != 1) return false;
  message_list m{};
  sockaddr_in sender{};
  socklen_t len = sizeof sender;
  const ssize_t n = recvfrom(sock, m.msgContent, MSG_CONTENT_MAX, 0, reinterpret_cast<sockaddr*>(&sender), &len);
  if (n <= 0) return false;
  m.msgLength = static_cast<uint16_t>(n);
  m.msgSrcIP = sender.sin_addr.s_addr;
  m.msgSrcPort = ntohs(sender.sin_port);
  m.msgDstIP = kAgentIp;
  m.msgDstPort = SNMP_AGENT_PORT;
  iptrWriteMsg(&rizedad_shm_ptr->msgPortIn[SNMP_AGENT_PORT - IPTR_PORT_BASE], &m, IPTR_IN_SLOTS);
  snmp_timer();
  if (from) *from = sender;
  if (octets) octets->assign(m.msgContent, m.msgContent + n);
  return true;
}

// A net-snmp tool run against the agent, the test standing in for the
// transport: the tool's datagrams go from a socket on 127.0.16.1 into the
// agent port's ring, the engine ticks, and its replies go back. What the
// tool printed on both streams. Tests that run side by side use ports of
// their own.
std::string talk(const fs::path& dir, const std::vector<std::string>& tool, const std::vector<std::string>& objects,
                 uint16_t port = kLivePort) {
  UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = kAgentIp;
  if (bind(sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "bind failed";

  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {tool[0], "-M", (dir / "nomibs").string(), "-On", "-r", "0",
                                   "-t",    "3",  "--clientaddr=127.0.16.3"};
  args.insert(args.end(), tool.begin() + 1, tool.end());
  args.push_back("127.0.16.1:" + std::to_string(port));
  args.insert(args.end(), objects.begin(), objects.end());
  const pid_t pid = SpawnProgram(args, {"SNMP_PERSISTENT_DIR=" + (dir / "persist").string()}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return "spawn failed";
  }
  // The requests of the tool and its given arguments, until it ends (at
  // most 20 seconds).
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 50) {
    if (waited > 20000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    if (!into_agent_port(sock.get(), 50)) continue;
    message_list r;
    while (iptrReadMsg(&rizedad_shm_ptr->msgPlatPortOut, &r, IPTR_OUT_SLOTS) == 0) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(r.msgDstPort);
      to.sin_addr.s_addr = r.msgDstIP;
      sendto(sock.get(), r.msgContent, r.msgLength, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  return text;
}

}  // namespace

// net-snmp's tools get their answers from the agent, learning its engine
// id and time from its Reports where they are not given.
TEST_F(AgentPeer, NetSnmpToolsTalkToTheAgent) {
  start_station(ProcessKeyShift());
  start_engine();
  heartbeat_init(0x0301);
  snmp_set_community("omcpub");
  fs::create_directories(dir_ / "nomibs");
  fs::create_directories(dir_ / "persist" / "cert_indexes");
  const std::vector<std::string> priv = {"-v3", "-l",          "authPriv", "-u",  "privuser", "-a",         "MD5",
                                         "-A",  kAuthPassword, "-x",       "DES", "-X",       kPrivPassword};
  const std::vector<std::string> auth = {"-v3", "-l", "authNoPriv", "-u", "authuser", "-a", "MD5", "-A", kAuthPassword};
  const auto with = [](std::vector<std::string> tool, const std::vector<std::string>& more) {
    tool.insert(tool.begin() + 1, more.begin(), more.end());
    return tool;
  };

  snmpVersion = 1;
  EXPECT_EQ(talk(dir_, {"snmpget", "-v2c", "-c", "omcpub"},
                 {"1.3.6.1.2.1.1.1", "1.3.6.1.4.1.32473.99.1.0", "1.3.6.1.2.1.1.3.0"}),
            ".1.3.6.1.2.1.1.1 = STRING: \"V1.0.01\"\n"
            ".1.3.6.1.4.1.32473.99.1.0 = STRING: \"omc test value\"\n"
            ".1.3.6.1.2.1.1.3.0 = No Such Object available on this agent at this OID\n");
  EXPECT_EQ(
      talk(dir_, {"snmpbulkwalk", "-v2c", "-c", "omcpub", "-Cr3"}, {"1.3.6.1.4.1.32473.99"}),
      ".1.3.6.1.4.1.32473.99.1.0 = STRING: \"omc test value\"\n"
      ".1.3.6.1.4.1.32473.99.2.0 = STRING: \"initial\"\n"
      ".1.3.6.1.4.1.32473.99.3.0 = INTEGER: 5\n"
      ".1.3.6.1.4.1.32473.99.4.0 = Counter32: 258\n"
      ".1.3.6.1.4.1.32473.99.4.0 = No more variables left in this MIB View (It is past the end of the MIB tree)\n");

  v3_station();
  EXPECT_EQ(talk(dir_, with({"snmpget"}, priv), {"1.3.6.1.4.1.32473.99.1.0"}),
            ".1.3.6.1.4.1.32473.99.1.0 = STRING: \"omc test value\"\n")
      << "discovery, time and the request";
  EXPECT_EQ(talk(dir_, with({"snmpset"}, auth), {"1.3.6.1.4.1.32473.99.2.0", "s", "from net-snmp"}),
            ".1.3.6.1.4.1.32473.99.2.0 = STRING: \"from net-snmp\"\n");
  EXPECT_EQ(test_mib.text2, "from net-snmp");
  EXPECT_EQ(talk(dir_, with({"snmpgetnext"}, priv), {"1.3.6.1.2.1.1.3.0"}),
            ".1.3.6.1.2.1.1.3 = Timeticks: (50000) 0:08:20.00\n");
  // A wrong password gets no value: the Report of the wrong digest is
  // authenticated with the user's key, which the tool does not have.
  std::vector<std::string> wrong = auth;
  wrong[8] = "notthepassword";
  const std::string refused = talk(dir_, with({"snmpget"}, wrong), {"1.3.6.1.4.1.32473.99.1.0"});
  EXPECT_EQ(refused.rfind("Authentication failed for authuser\n", 0), 0u) << refused;
  EXPECT_EQ(refused.find("STRING"), std::string::npos);
}

namespace {

// What net-snmp's snmpwalk of the snmpEngine group prints for the local
// engine at engine time `time`: the four objects, then the end of the
// agent's MIB view (nothing follows the group).
std::string engine_group_walk(uint32_t time) {
  std::string id;
  char octet[4];
  for (int i = 0; i < SNMP_V3_ENGINE_ID_LEN; ++i) {
    snprintf(octet, sizeof octet, "%02X ", manager_engine.securityEngineID[i]);
    id += octet;
  }
  return ".1.3.6.1.6.3.10.2.1.1.0 = Hex-STRING: " + id + "\n" +
         ".1.3.6.1.6.3.10.2.1.2.0 = INTEGER: " + std::to_string(manager_engine.boots) + "\n" +
         ".1.3.6.1.6.3.10.2.1.3.0 = INTEGER: " + std::to_string(time) + "\n" +
         ".1.3.6.1.6.3.10.2.1.4.0 = INTEGER: " + std::to_string(SNMP_MSG_MAX_BUILT) + "\n" +
         ".1.3.6.1.6.3.10.2.1.4.0 = No more variables left in this MIB View (It is past the end of the MIB tree)\n";
}

// Whether `out` is what a tool printed at some engine time between
// `before` and the engine's time now (the engine ticks with every datagram).
bool at_engine_time(const std::string& out, uint32_t before, const std::function<std::string(uint32_t)>& expected) {
  for (uint32_t t = before; t <= manager_engine.authInTime; ++t)
    if (out == expected(t)) return true;
  return false;
}

}  // namespace

// net-snmp's tools read the snmpEngine group as the engine holds it, in
// SNMPv2c and under SNMPv3 authPriv (after their own discovery), by
// snmpwalk, snmpbulkwalk and the manual's snmpget of boots and time.
TEST_F(AgentPeer, NetSnmpToolsReadTheEngineGroup) {
  start_station(ProcessKeyShift());
  start_engine();
  snmp_set_community("omcpub");
  fs::create_directories(dir_ / "nomibs");
  fs::create_directories(dir_ / "persist" / "cert_indexes");
  const std::string group = "1.3.6.1.6.3.10.2.1";
  const std::vector<std::string> priv = {"-v3", "-l",          "authPriv", "-u",  "privuser", "-a",         "MD5",
                                         "-A",  kAuthPassword, "-x",       "DES", "-X",       kPrivPassword};
  const auto with = [](std::vector<std::string> tool, const std::vector<std::string>& more) {
    tool.insert(tool.begin() + 1, more.begin(), more.end());
    return tool;
  };
  const auto boots_and_time = [](uint32_t t) {
    return std::to_string(manager_engine.boots) + "\n" + std::to_string(t) + "\n";
  };

  // SNMPv2c, an engine whose boots need a second octet.
  snmpVersion = 1;
  set_hex(manager_engine.securityEngineID, "80001f88046d617374657231");
  manager_engine.boots = 200;
  manager_engine.authInTime = 4000;
  uint32_t before = manager_engine.authInTime;
  std::string out = talk(dir_, {"snmpwalk", "-v2c", "-c", "omcpub"}, {group}, kEngineGroupPort);
  EXPECT_TRUE(at_engine_time(out, before, engine_group_walk)) << out;
  before = manager_engine.authInTime;
  out = talk(dir_, {"snmpbulkwalk", "-v2c", "-c", "omcpub", "-Cr3"}, {group}, kEngineGroupPort);
  EXPECT_TRUE(at_engine_time(out, before, engine_group_walk)) << out;

  v3_station();
  before = manager_engine.authInTime;
  out = talk(dir_, with({"snmpwalk"}, priv), {group}, kEngineGroupPort);
  EXPECT_TRUE(at_engine_time(out, before, engine_group_walk)) << out;
  before = manager_engine.authInTime;
  out = talk(dir_, with({"snmpget", "-Oqv"}, priv), {group + ".2.0", group + ".3.0"},
             kEngineGroupPort);
  EXPECT_TRUE(at_engine_time(out, before, boots_and_time)) << out;
}

namespace {

const uint32_t kMasterIp = inet_addr("127.0.16.4");
constexpr uint16_t kMasterPort = 16612;

// The requests the engine queued for the master go to it through a socket
// of ours, and its answers come back into the agent port's ring as if from
// the master's agent; then the engine ticks. Whether an answer came.
bool relay_to_master(int sock) {
  message_list r;
  bool asked = false;
  while (iptrReadMsg(&rizedad_shm_ptr->msgPlatPortOut, &r, IPTR_OUT_SLOTS) == 0) {
    if (r.msgDstIP != kMasterIp || r.msgDstPort != kMasterPort) continue;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kMasterPort);
    to.sin_addr.s_addr = kMasterIp;
    asked = sendto(sock, r.msgContent, r.msgLength, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == r.msgLength;
  }
  return asked && into_agent_port(sock, 3000);
}

// The master's side as the manual sets it up: snmpd as the master's agent
// (engine id omctest, the user timeuser), and time traps sent by net-snmp's
// snmptrap under that agent's engine, with the boots and time snmpget reads
// from it, from an ephemeral port of the master's address. Each trap comes
// into the agent port's ring from where snmptrap sent it, and the engine
// ticks.
class MasterSide {
 public:
  MasterSide(fs::path dir, std::string password) : dir_(std::move(dir)), password_(std::move(password)) {}

  // snmpEngineBoots.0 and snmpEngineTime.0 of the master's agent.
  bool engine_clock(uint32_t* boots, uint32_t* time) const {
    std::string out;
    if (RunProgram(tool({"snmpget", "-Oqv"}, {kMasterAddress, "1.3.6.1.6.3.10.2.1.2.0", "1.3.6.1.6.3.10.2.1.3.0"}),
                   &out) != 0)
      return false;
    return std::sscanf(out.c_str(), "%u %u", boots, time) == 2;
  }

  // A time trap telling `master_time`, sent at the agent's boots and time
  // as snmpget reads them (with `boot_before`, at the boots before: a trap
  // of the past; with `ahead`, that many seconds later: a trap the master
  // sends once its time has come that far); the port it came from, 0 for
  // none, and the octets snmptrap sent into `octets`.
  uint16_t time_trap(time_t master_time, bool boot_before = false, uint32_t ahead = 0, Bytes* octets = nullptr) const {
    // snmptrap takes an engine time of 0 for none and puts its own (the
    // host's uptime): the master's agent has run a second first.
    uint32_t boots = 0, time = 0;
    if (!wait_for([&] { return engine_clock(&boots, &time) && time > 0; }, 10000, 200)) return 0;
    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kTrapPort);
    a.sin_addr.s_addr = kAgentIp;
    if (bind(sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    char value[64];
    snprintf(value, sizeof value, "0101%08X%030d05", static_cast<uint32_t>(master_time), 0);
    const std::string engine = std::string("0x") + kAgentEngineId;
    const std::string at = std::to_string(boot_before ? boots - 1 : boots) + "," + std::to_string(time + ahead);
    if (RunProgram(tool({"snmptrap", "-e", engine, "-E", engine, "-Z", at, "--clientaddr=127.0.16.4"},
                        {"127.0.16.1:" + std::to_string(kTrapPort), "", "1.3.6.1.4.1.32473.2.4.1",
                         "1.3.6.1.4.1.32473.2.4.1.0", "x", value})) != 0)
      return 0;
    sockaddr_in from{};
    if (!into_agent_port(sock.get(), 3000, &from, octets) || from.sin_addr.s_addr != kMasterIp) return 0;
    return ntohs(from.sin_port);
  }

 private:
  static constexpr const char* kMasterAddress = "127.0.16.4:16612";
  static constexpr uint16_t kTrapPort = 16613;  // where snmptrap sends

  std::vector<std::string> tool(std::vector<std::string> args, const std::vector<std::string>& rest) const {
    std::vector<std::string> line = {"env", "SNMP_PERSISTENT_DIR=" + (dir_ / "persist").string()};
    line.insert(line.end(), args.begin(), args.end());
    const std::vector<std::string> common = {"-M", (dir_ / "nomibs").string(), "-v3", "-l", "authNoPriv", "-u",
                                             "timeuser", "-a", "MD5", "-A", password_, "-r", "0", "-t", "3"};
    line.insert(line.end(), common.begin(), common.end());
    line.insert(line.end(), rest.begin(), rest.end());
    return line;
  }

  fs::path dir_;
  std::string password_;
};

}  // namespace

// SNMPv3 time sync with a master whose agent is net-snmp's snmpd and whose
// time traps net-snmp's snmptrap sends, from ports of its own choosing: the
// master's first time trap sets nothing and has the engine ask the master
// at the port its time entry names; snmpd's authenticated Report of its
// time window is the master's word; then the master's traps set the clock,
// and a trap of the master's boot before does not. A thousand seconds on,
// the master's trap is captured. The master then starts again at the same
// boots with its state wiped while we have run on five more minutes: its
// traps are far behind what we heard and set nothing, it is asked again,
// its answer is taken as a restart, its next trap sets the clock, and the
// octets snmptrap sent in its earlier life, replayed, set nothing.
TEST_F(AgentPeer, TimeSyncAsksAMasterWhoseAgentIsSnmpd) {
  start_station(ProcessKeyShift());
  start_engine();
  heartbeat_init(0x0301);
  v3_station();
  debug_mask = SNMP_LOG_ERROR | SNMP_LOG_SYS;
  const char* password = "master's own";
  Snmpd master(dir_ / "master", "127.0.16.4", kMasterPort,
               std::string("engineID omctest\ncreateUser timeuser MD5 \"") + password + "\"\nrouser timeuser auth\n");
  ASSERT_TRUE(master.ready());
  ASSERT_TRUE(master.restart()) << "boots 2";
  snmpTimeMaster[0] = kMasterIp;
  snmpTimeMasterNum = 1;
  snmpV3SecurityPara& entry = add_user(6, "timeuser", 1, ENGINE_REMOTE_PEER, kAgentEngineId);
  entry.remote_ip = kMasterIp;
  entry.remote_port = kMasterPort;
  snprintf(entry.authPassword, sizeof entry.authPassword, "%s", password);
  init_engine_para();
  const MasterSide side(master.dir(), password);
  const time_t t0 = clock_.now().tv_sec;

  UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = kAgentIp;
  ASSERT_EQ(bind(sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const uint16_t from_port = side.time_trap(t0 + 3600);
  ASSERT_NE(from_port, 0) << "snmptrap sent nothing";
  EXPECT_NE(from_port, kMasterPort);
  EXPECT_EQ(clock_.set_calls(), 0);
  ASSERT_TRUE(relay_to_master(sock.get())) << "the engine asked snmpd at its port, and snmpd answered";
  ASSERT_EQ(entry.boots, 2u) << "learned from snmpd's Report";
  ASSERT_NE(side.time_trap(t0 - 86400, true), 0);
  EXPECT_EQ(clock_.set_calls(), 0) << "a trap of the master's boot before";
  ASSERT_NE(side.time_trap(t0 + 3600), 0);
  EXPECT_EQ(clock_.set_calls(), 1);
  EXPECT_EQ(clock_.now().tv_sec, t0 + 3600);
  // A thousand seconds on (on our clock, and as the master's time says).
  clock_.advance(1000);
  Bytes captured;
  const uint16_t captured_port = side.time_trap(t0 + 4600, false, 1000, &captured);
  ASSERT_NE(captured_port, 0);
  EXPECT_EQ(clock_.set_calls(), 1) << "the clocks agree";

  // We run on for five minutes; the master starts again with its state
  // wiped at the boots it had (an agent that keeps none, or lost them in
  // its first life): its time from 0, far behind what we heard.
  ASSERT_TRUE(master.lose_state());
  ASSERT_TRUE(master.restart()) << "boots 2 again";
  clock_.advance(300);
  ASSERT_NE(side.time_trap(t0 + 7200), 0);
  EXPECT_EQ(clock_.set_calls(), 1) << "behind what was heard of the master";
  ASSERT_TRUE(relay_to_master(sock.get())) << "asked again";
  EXPECT_NE(std::string(debug_buf).find("lost its state: time "), std::string::npos) << debug_buf;
  ASSERT_NE(side.time_trap(t0 + 7200), 0);
  EXPECT_EQ(clock_.set_calls(), 2);
  EXPECT_EQ(clock_.now().tv_sec, t0 + 7200);
  send(captured, kMasterIp, captured_port);
  snmp_timer();
  EXPECT_EQ(clock_.set_calls(), 2) << "the earlier life's trap, replayed";
  EXPECT_EQ(clock_.now().tv_sec, t0 + 7200);
  snmpTimeMasterNum = 0;
}

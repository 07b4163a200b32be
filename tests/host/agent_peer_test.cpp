// net-snmp's tools against the test host's agent, through the transport's
// sockets: Get, GetNext, GetBulk, Set and walks of the test MIB, the
// snmpEngine group and the transport's statistics in SNMPv1 and SNMPv2c,
// SNMPv3 users of each security level found by the tools' own discovery,
// the port table changed over SNMP through the console's text channel and
// read back at the next start, and SNMPv3 time sync between two hosts set
// up as the manual says. Each host has its own address and key shift.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/shm.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host_peer_util.h"

using namespace host_test;

namespace {

constexpr const char* kMib = ".1.3.6.1.4.1.32473.99";
constexpr const char* kLocalEngine = "80001f8804686f7374746573";  // "hosttes"
constexpr const char* kAuthPass = "omcauthpass";
constexpr const char* kPrivPass = "omcprivpass";

std::string v12_conf(int version) {
  return "[version-" + std::to_string(version) + "]\n[manager]\nengineID=" + kLocalEngine + "\ncommunity=omcpub\n";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// What the tools print for the scalars of the test MIB.
const std::vector<std::string> kScalars = {
    ".1.3.6.1.4.1.32473.99.1.0 = INTEGER: 42",
    ".1.3.6.1.4.1.32473.99.2.0 = STRING: \"omc test host\"",
    ".1.3.6.1.4.1.32473.99.3.0 = OID: .1.3.6.1.4.1.32473.99.3",
    ".1.3.6.1.4.1.32473.99.4.0 = IpAddress: 10.20.30.40",
    ".1.3.6.1.4.1.32473.99.5.0 = Counter32: 4000000000",
    ".1.3.6.1.4.1.32473.99.6.0 = Gauge32: 65535",
    ".1.3.6.1.4.1.32473.99.7.0 = Timeticks: (123456) 0:20:34.56",
    ".1.3.6.1.4.1.32473.99.8.0 = Counter64: 78187493530",
};

std::vector<std::string> whole_mib() {
  std::vector<std::string> all = kScalars;
  for (int row = 1; row <= 5; ++row)
    all.push_back(".1.3.6.1.4.1.32473.99.10.1.1." + std::to_string(row) + " = INTEGER: " + std::to_string(row));
  for (int row = 1; row <= 5; ++row)
    all.push_back(".1.3.6.1.4.1.32473.99.10.1.2." + std::to_string(row) + " = STRING: \"row" + std::to_string(row) +
                  "\"");
  return all;
}

// A walk: every object, then the engine's endOfMibView after the last one,
// which net-snmp prints as it stops.
std::vector<std::string> walk_of_mib() {
  std::vector<std::string> all = whole_mib();
  all.push_back(all.back().substr(0, all.back().find(" = ")) +
                " = No more variables left in this MIB View (It is past the end of the MIB tree)");
  return all;
}

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The boots a station's engine kept in its manager_engine.conf.
uint32_t kept_boots(const Station& st) {
  const std::string image = st.conf("manager_engine.conf");
  uint32_t boots = 0;
  if (image.size() == sizeof(snmpV3SecurityPara)) std::memcpy(&boots, image.data() + 228, sizeof boots);
  return boots;
}

// What net-snmp's snmpwalk of the snmpEngine group prints for the
// station's engine (`engine_id`, 24 hex digits) at the boots it kept, at
// any engine time: the four objects, then the end of the agent's MIB view.
std::regex engine_group_walk(const Station& st, std::string engine_id) {
  std::string spaced;
  for (size_t i = 0; i < engine_id.size(); i += 2)
    spaced += std::string(1, static_cast<char>(toupper(engine_id[i]))) +
              static_cast<char>(toupper(engine_id[i + 1])) + " ";
  return std::regex(".1.3.6.1.6.3.10.2.1.1.0 = Hex-STRING: " + spaced + "\n"
                    ".1.3.6.1.6.3.10.2.1.2.0 = INTEGER: " + std::to_string(kept_boots(st)) + "\n"
                    ".1.3.6.1.6.3.10.2.1.3.0 = INTEGER: [0-9]+\n"
                    ".1.3.6.1.6.3.10.2.1.4.0 = INTEGER: 1513\n"
                    ".1.3.6.1.6.3.10.2.1.4.0 = No more variables left in this MIB View \\(It is past the end of the "
                    "MIB tree\\)\n");
}

// Gets, GetNext, GetBulk (v2c), Sets and a walk in one community version.
void requests_of_version(const Station& st, const std::string& v) {
  const std::string agent = std::string(st.ip) + ":4957";
  const std::vector<std::string> tool = {"-v", v, "-c", "omcpub", agent};
  std::vector<std::string> oids;
  for (int i = 1; i <= 8; ++i) oids.push_back(std::string(kMib) + "." + std::to_string(i) + ".0");

  ToolResult r = netsnmp(with(with({"snmpget"}, tool), oids));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines_of(r.out), kScalars);

  r = netsnmp(with(with({"snmpgetnext"}, tool), {std::string(kMib) + ".1.0", std::string(kMib) + ".10.1.1.5"}));
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{kScalars[1], ".1.3.6.1.4.1.32473.99.10.1.2.1 = STRING: \"row1\""}));

  r = netsnmp(with({"snmpwalk"}, with(tool, {kMib})));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines_of(r.out), walk_of_mib());
  r = netsnmp(with({"snmpwalk"}, with(tool, {"1.3.6.1.6.3.10.2.1"})));
  EXPECT_TRUE(std::regex_match(r.out, engine_group_walk(st, kLocalEngine))) << r.out;

  // No object: the engine answers the exception value, in either version.
  r = netsnmp(with(with({"snmpget"}, tool), {std::string(kMib) + ".9.0"}));
  EXPECT_EQ(r.out, ".1.3.6.1.4.1.32473.99.9.0 = No Such Object available on this agent at this OID\n");

  r = netsnmp(with(with({"snmpset"}, tool),
                   {std::string(kMib) + ".1.0", "i", "-5", std::string(kMib) + ".10.1.2.3", "s", "third"}));
  EXPECT_EQ(r.status, 0) << r.out;
  r = netsnmp(with(with({"snmpget"}, tool), {std::string(kMib) + ".1.0", std::string(kMib) + ".10.1.2.3"}));
  EXPECT_EQ(r.out, ".1.3.6.1.4.1.32473.99.1.0 = INTEGER: -5\n.1.3.6.1.4.1.32473.99.10.1.2.3 = STRING: \"third\"\n");
  r = netsnmp(with(with({"snmpset"}, tool), {std::string(kMib) + ".3.0", "o", ".1.3"}));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Failed object: .1.3.6.1.4.1.32473.99.3.0"), std::string::npos) << r.out;
  netsnmp(with(with({"snmpset"}, tool),
               {std::string(kMib) + ".1.0", "i", "42", std::string(kMib) + ".10.1.2.3", "s", "row3"}));

  // A wrong community is not answered.
  r = netsnmp({"snmpget", "-v", v, "-c", "notours", agent, std::string(kMib) + ".1.0"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "Timeout: No Response from " + agent + ".\n");
}

// The transport's statistics of the current quarter hour: 484 octets, the
// period's start time first, then five counters per port.
void statistics(const Station& st, time_t started) {
  const tm local = *localtime(&started);
  const int period = local.tm_hour * 4 + local.tm_min / 15;
  const std::string oid = ".1.3.6.1.4.1.32473.1.3.2.2.1.2." + std::to_string(period);
  const ToolResult r = netsnmp({"snmpget", "-v", "2c", "-c", "omcpub", std::string(st.ip) + ":4957", oid});
  const std::string head = oid + " = Hex-STRING: ";
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  std::istringstream hex(r.out.substr(head.size()));
  std::vector<uint32_t> bytes;
  for (std::string b; hex >> b;) bytes.push_back(static_cast<uint32_t>(std::stoul(b, nullptr, 16)));
  ASSERT_EQ(bytes.size(), 484u);
  auto be32 = [&](size_t at) { return bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]; };
  EXPECT_NEAR(static_cast<double>(be32(0)), static_cast<double>(started), 15.0);
  EXPECT_GT(be32(4 + 20 * 7), 10u);      // port 4957: requests in
  EXPECT_GT(be32(4 + 20 * 7 + 8), 10u);  // and answers out
  EXPECT_EQ(be32(4 + 20 * 8), 0u);       // nothing on 4958
}

TEST(AgentPeer, SNMPv2cRequestsFromNetSnmp) {
  Station st("host", "127.0.17.44", 882344);
  st.write("snmp.conf", v12_conf(1), 0600);
  const time_t started = time(nullptr);
  Host host(st);
  ASSERT_TRUE(host.ready()) << host.output() << host.errors();
  requests_of_version(st, "2c");
  // GetBulk: two non-repeaters' next objects, then rows of the table.
  ToolResult r = netsnmp({"snmpbulkget", "-v", "2c", "-c", "omcpub", "-Cn1", "-Cr3", std::string(st.ip) + ":4957",
                          std::string(kMib) + ".1.0", std::string(kMib) + ".10.1.1", std::string(kMib) + ".10.1.2"});
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 kScalars[1],
                                 ".1.3.6.1.4.1.32473.99.10.1.1.1 = INTEGER: 1",
                                 ".1.3.6.1.4.1.32473.99.10.1.2.1 = STRING: \"row1\"",
                                 ".1.3.6.1.4.1.32473.99.10.1.1.2 = INTEGER: 2",
                                 ".1.3.6.1.4.1.32473.99.10.1.2.2 = STRING: \"row2\"",
                                 ".1.3.6.1.4.1.32473.99.10.1.1.3 = INTEGER: 3",
                                 ".1.3.6.1.4.1.32473.99.10.1.2.3 = STRING: \"row3\"",
                             }));
  r = netsnmp({"snmpbulkwalk", "-v", "2c", "-c", "omcpub", "-Cr7", std::string(st.ip) + ":4957", kMib});
  EXPECT_EQ(lines_of(r.out), walk_of_mib());
  statistics(st, started);
  EXPECT_EQ(host.stop(), 0);
}

TEST(AgentPeer, SNMPv1RequestsFromNetSnmp) {
  Station st("host", "127.0.17.42", 882342);
  st.write("snmp.conf", v12_conf(0), 0600);
  Host host(st);
  ASSERT_TRUE(host.ready()) << host.output() << host.errors();
  requests_of_version(st, "1");
  EXPECT_EQ(host.stop(), 0);
}

// SNMPv3: net-snmp discovers the engine (no -e given), then asks with each
// user's security level. A wrong password gets no answer a handler made
// and changes nothing.
TEST(AgentPeer, SNMPv3UsersWithDiscovery) {
  Station st("host", "127.0.17.46", 882346);
  std::string conf = "[version-3]\n[manager]\nengineID=" + std::string(kLocalEngine) + "\n";
  const struct {
    const char* user;
    int level;
  } users[] = {{"noauthuser", 0}, {"authuser", 1}, {"privuser", 3}};
  for (int i = 0; i < 3; ++i) {
    conf += "[engine-" + std::to_string(i) + "]\nuserName=" + users[i].user + "\nengineType=0\nsecurityLevel=" +
            std::to_string(users[i].level) + "\nengineID=" + kLocalEngine + "\ncontextEngineID=" + kLocalEngine +
            "\n";
    if (users[i].level & 1) conf += std::string("authPassword=") + kAuthPass + "\n";
    if (users[i].level & 2) conf += std::string("privacyPassword=") + kPrivPass + "\n";
  }
  st.write("snmp.conf", conf, 0600);
  Host host(st);
  ASSERT_TRUE(host.ready()) << host.output() << host.errors();
  const std::string agent = std::string(st.ip) + ":4957";
  const std::vector<std::vector<std::string>> levels = {
      {"-l", "noAuthNoPriv", "-u", "noauthuser"},
      {"-l", "authNoPriv", "-u", "authuser", "-a", "MD5", "-A", kAuthPass},
      {"-l", "authPriv", "-u", "privuser", "-a", "MD5", "-A", kAuthPass, "-x", "DES", "-X", kPrivPass},
  };
  for (const auto& level : levels) {
    SCOPED_TRACE(level[1]);
    const std::vector<std::string> tool = with(with({"-v", "3"}, level), {agent});
    ToolResult r = netsnmp(with(with({"snmpget"}, tool), {std::string(kMib) + ".2.0"}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kScalars[1] + "\n");
    r = netsnmp(with({"snmpwalk"}, with(tool, {kMib})));
    EXPECT_EQ(lines_of(r.out), walk_of_mib());
    r = netsnmp(with({"snmpwalk"}, with(tool, {"1.3.6.1.6.3.10.2.1"})));
    EXPECT_TRUE(std::regex_match(r.out, engine_group_walk(st, kLocalEngine))) << r.out;
    r = netsnmp(with({"snmpbulkget", "-Cn0", "-Cr2"}, with(tool, {std::string(kMib) + ".10.1.2"})));
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{".1.3.6.1.4.1.32473.99.10.1.2.1 = STRING: \"row1\"",
                                                         ".1.3.6.1.4.1.32473.99.10.1.2.2 = STRING: \"row2\""}));
  }
  ToolResult r = netsnmp(with({"snmpset"}, with(with({"-v", "3"}, levels[2]), {agent, std::string(kMib) + ".2.0", "s",
                                                                                "set by privuser"})));
  EXPECT_EQ(r.status, 0) << r.out;

  // Wrong passwords and a level above the user's: refused, nothing set.
  const std::vector<std::vector<std::string>> wrong = {
      {"-l", "authNoPriv", "-u", "authuser", "-a", "MD5", "-A", "wrongpassword"},
      {"-l", "authPriv", "-u", "privuser", "-a", "MD5", "-A", kAuthPass, "-x", "DES", "-X", "wrongpassword"},
      {"-l", "authNoPriv", "-u", "noauthuser", "-a", "MD5", "-A", kAuthPass},
      {"-l", "noAuthNoPriv", "-u", "nobody"},
  };
  for (const auto& level : wrong) {
    SCOPED_TRACE(level[3] + " " + level.back());
    r = netsnmp(with({"snmpset"}, with(with({"-v", "3"}, level), {agent, std::string(kMib) + ".2.0", "s", "forged"})));
    EXPECT_NE(r.status, 0) << r.out;
    // net-snmp's words for the Report it got, or its time-out.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Authentication fail|Decryption error|Unknown user name|"
                                                    "Unsupported security level|Timeout")))
        << r.out;
  }
  r = netsnmp(with(with({"snmpget"}, with({"-v", "3"}, levels[1])), {agent, std::string(kMib) + ".2.0"}));
  EXPECT_EQ(r.out, ".1.3.6.1.4.1.32473.99.2.0 = STRING: \"set by privuser\"\n");
  EXPECT_EQ(host.stop(), 0);
}

// The heartbeat area of a running station, attached here read-only.
class StationHeartbeat {
 public:
  explicit StationHeartbeat(const Station& st) {
    const int id = shmget(static_cast<key_t>(HEARTBEAT_SHM_KEY + st.shift), 0, 0);
    void* p = id >= 0 ? shmat(id, nullptr, SHM_RDONLY) : reinterpret_cast<void*>(-1);
    area_ = p == reinterpret_cast<void*>(-1) ? nullptr : static_cast<const heartbeat_shm*>(p);
  }
  ~StationHeartbeat() {
    if (area_) shmdt(area_);
  }
  // The transport's status record (component 0) once it is published.
  std::string transport_status(int timeout_ms = 10000) const {
    std::string hex;
    wait_for(
        [&] {
          if (area_ == nullptr || area_->component[0].status_len != 8) return false;
          char b[3];
          hex.clear();
          for (int i = 0; i < 8; ++i) snprintf(b, sizeof b, "%02x", area_->component[0].status[i]), hex += b;
          return true;
        },
        timeout_ms);
    return hex;
  }

 private:
  const heartbeat_shm* area_ = nullptr;
};

// The monitor's "set on" sent over SNMP into the transport's text channel
// (the console's subtree), the table saved, and read back at the next start.
TEST(AgentPeer, PortTableChangedOverSnmpAndReadBack) {
  Station st("host", "127.0.17.48", 882348);
  st.write("snmp.conf", v12_conf(1), 0600);
  const std::string agent = std::string(st.ip) + ":4957";
  const std::string ascii_in = ".1.3.6.1.4.1.32473.1.3.1.1.1.2.2.3";
  {
    Host host(st, {"--tick-ms", "1"});
    ASSERT_TRUE(host.ready()) << host.output();
    EXPECT_NE(host.startup().find("./conf/rizedad.conf not found!\n"), std::string::npos);
    // Without a table every port's on/off value is 1.
    EXPECT_EQ(StationHeartbeat(st).transport_status(), "01000101ffffff00");
    ToolResult r = netsnmp({"snmpset", "-v", "2c", "-c", "omcpub", agent, ascii_in, "s", "set on 4960 5"});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(wait_for([&] { return st.conf("rizedad.conf").find("\n4960=UDP,5,BUFFER\n") != std::string::npos; }))
        << st.conf("rizedad.conf");
    // A line the monitor refuses changes nothing.
    netsnmp({"snmpset", "-v", "2c", "-c", "omcpub", agent, ascii_in, "s", "set on 4961"});
    EXPECT_EQ(host.stop(), 0);
  }
  EXPECT_FALSE(fs::exists(st.dir / "conf" / "rizedad.conf.bak"));
  std::string table = "#ipconfig\n#port=type,num,interface\n#type=UDP/TCP\n#num=0-6\n#interface=BUFFER/DIRECT\n\n";
  for (int port = 4950; port <= 4973; ++port)
    table += std::to_string(port) + "=UDP," + (port == 4950 ? "6" : port == 4960 ? "5" : "2") + ",BUFFER\n";
  table += "[port transfer]\n";
  EXPECT_EQ(st.conf("rizedad.conf"), table);

  Host again(st, {"--tick-ms", "1"});
  ASSERT_TRUE(again.ready()) << again.output();
  EXPECT_EQ(again.startup().find("rizedad.conf"), std::string::npos) << again.startup();
  EXPECT_EQ(again.startup().find("Error line"), std::string::npos) << again.startup();
  // On/off values: 4950 at 6, 4960 at 5, the others at 2, shifted into
  // the bytes of their ports (values above 1 spill into the next bits).
  EXPECT_EQ(StationHeartbeat(st).transport_status(), "01000101fef6fe00");
  EXPECT_EQ(again.stop(), 0);
}

// ---- SNMPv3 time sync between two hosts, set up as doc/snmp.md says ----

constexpr const char* kMasterEngine = "80001F88046D617374657231";  // "master1"
constexpr const char* kNodeEngine = "80001F88046E6F6465303031";    // "node001"
constexpr const char* kTimePassword = "masters-own-pw";

// Whether the process may set the clock (CAP_SYS_TIME in its effective
// set); true when that cannot be read.
bool may_set_clock(pid_t pid) {
  std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> CAP_SYS_TIME & 1) != 0;
  return true;
}

// The master's agent's snmpEngineBoots.0 and snmpEngineTime.0, as the
// manual's recipe reads them.
struct EngineClock {
  unsigned long boots = 0, time = 0;
};
bool master_clock(const char* master, EngineClock* clock) {
  const ToolResult r = netsnmp({"snmpget", "-Oqv", "-v", "3", "-l", "authNoPriv", "-u", "timeuser", "-a", "MD5", "-A",
                                kTimePassword, std::string(master) + ":4957", "1.3.6.1.6.3.10.2.1.2.0",
                                "1.3.6.1.6.3.10.2.1.3.0"});
  return r.status == 0 && std::sscanf(r.out.c_str(), "%lu %lu", &clock->boots, &clock->time) == 2;
}

// The recipe's snmptrap on the master's host: a time trap telling
// `master_time` under the master's engine at the boots and time its agent
// tells now (or at `at`: a trap that moves nothing on once that second is
// past), to the node's port 4957, from the master's address, or
// (`from_master` false) from wherever snmptrap sends by default. Whether
// both tools succeeded.
bool time_trap(const char* master, const char* node, time_t master_time, bool from_master = true,
               const EngineClock* at = nullptr) {
  EngineClock now;
  if (at == nullptr && !master_clock(master, &now)) return false;
  const EngineClock& clock = at ? *at : now;
  char value[64];
  snprintf(value, sizeof value, "0101%08X%030d05", static_cast<uint32_t>(master_time), 0);
  const std::string engine = std::string("0x") + kMasterEngine;
  std::vector<std::string> trap = {"snmptrap", "-e", engine, "-E", engine, "-Z",
                                   std::to_string(clock.boots) + "," + std::to_string(clock.time),
                                   "-v", "3", "-l", "authNoPriv", "-u", "timeuser", "-a", "MD5", "-A", kTimePassword};
  if (from_master) trap.push_back(std::string("--clientaddr=") + master);
  return netsnmp(with(trap, {std::string(node) + ":4957", "", "1.3.6.1.4.1.32473.2.4.1", "1.3.6.1.4.1.32473.2.4.1.0",
                             "x", value}))
             .status == 0;
}

// The doc's set-up run as an operator would: a master host whose platform
// agent answers the snmpEngine group, a node host an hour behind that may
// not set the clock, the recipe's snmpget and snmptrap, snmptrapd taking
// the node's heartbeats, and the node's lines on its console. Traps that
// agree with the node's clock elect the master and set nothing; the
// master's own time is believed and said as a clock the node may not set;
// a trap from another address names the entry it did not fit; after the
// master's agent moved, a reload with a malformed value says its refusal
// and fails, and asks the old port cannot answer are said.
TEST(AgentPeer, TimeSyncFromAPlatformMasterAsTheManualSetsItUp) {
  ASSERT_TRUE(fs::exists(kLibFaketime)) << "libfaketime is missing (scripts/setup.sh installs faketime)";
  const char* master_ip = "127.0.17.96";
  const char* node_ip = "127.0.17.97";
  const char* operator_ip = "127.0.17.98";
  const char* trapd_ip = "127.0.17.99";
  Station master("master", master_ip, 882392);
  master.write("snmp.conf",
               std::string("[version-3]\n\n[manager]\nengineID=") + kMasterEngine +
                   "\n\n[engine-0]\nuserName=timeuser\nsecurityLevel=1\nengineType=0\nauthPassword=" + kTimePassword +
                   "\nengineID=" + kMasterEngine + "\n",
               0600);
  Station node("node", node_ip, 882394, std::string("console allow ip=") + operator_ip + "\n");
  node.write("rizedad.conf", "4965=tcp,2,buffer\n");
  const auto node_conf = [&](int master_port) {
    return std::string("[version-3]\n\n[manager]\nengineID=") + kNodeEngine + "\ntimeMaster=" + master_ip +
           "\n\n[engine-6]\nuserName=timeuser\nsecurityLevel=1\nengineType=1\nauthPassword=" + kTimePassword +
           "\nremoteIp=" + master_ip + "\nremotePort=" + std::to_string(master_port) + "\nengineID=" + kMasterEngine +
           "\n\n[engine-7]\nuserName=trapuser\nsecurityLevel=3\nengineType=1\nauthPassword=trap-auth-pw\n"
           "privacyPassword=trap-priv-pw\nremoteIp=" + trapd_ip + "\nremotePort=4957\n";
  };
  node.write("snmp.conf", node_conf(0), 0600);

  // snmptrapd with the node's engine and user, its persistent folder apart
  // from its configuration (it writes a file of that name there).
  const fs::path trapd = node.dir / "snmptrapd";
  fs::create_directories(trapd / "persist");
  std::ofstream(trapd / "snmptrapd.conf") << "createUser -e 0x" << kNodeEngine
                                          << " trapuser MD5 trap-auth-pw DES trap-priv-pw\nauthUser log trapuser\n";
  Background receiver({"snmptrapd", "-f", "-Lo", "-m", "", "-C", "-c", (trapd / "snmptrapd.conf").string(),
                       std::string("udp:") + trapd_ip + ":4957"},
                      trapd / "out", trapd / "out", {"SNMP_PERSISTENT_DIR=" + (trapd / "persist").string()});
  const auto received = [&] { return ReadText(trapd / "out"); };
  ASSERT_TRUE(wait_for([&] { return received().find("NET-SNMP version") != std::string::npos; })) << received();

  Host master_host(master);
  ASSERT_TRUE(master_host.ready()) << master_host.output() << master_host.errors();
  // The node runs an hour behind and without the right to set the clock:
  // a time it believes is said as a clock it may not set, and this
  // machine's clock stays as it is.
  const FakedClock node_clock(node.dir / "faketime.rc", time(nullptr) - 3600);
  std::vector<std::string> run_by;
  if (geteuid() == 0) run_by = {"setpriv", "--bounding-set", "-sys_time", "--inh-caps", "-sys_time"};
  Host node_host(node, {"--trap-to", trapd_ip}, node_clock.env(), run_by);
  ASSERT_TRUE(node_host.ready()) << node_host.output() << node_host.errors();
  ASSERT_FALSE(may_set_clock(node_host.pid()));

  // The recipe's snmpget: the master's engine as it holds it.
  ToolResult r = netsnmp({"snmpwalk", "-v", "3", "-l", "authNoPriv", "-u", "timeuser", "-a", "MD5", "-A",
                          kTimePassword, std::string(master_ip) + ":4957", "1.3.6.1.6.3.10.2.1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::regex_match(r.out, engine_group_walk(master, kMasterEngine))) << r.out;

  // The operator's console on the node: the SNMP engine's page, its
  // errors and the time sync's lines.
  Telnet console(node, "operator", operator_ip);
  ASSERT_TRUE(console.shows("Welcome")) << console.screen();
  console.line("x");
  console.line("l");
  ASSERT_TRUE(console.shows("Commands provided now:")) << console.screen();
  const auto shown_after = [&](size_t mark, const std::string& text, int timeout_ms = 3000) {
    return wait_for([&] { return console.screen().find(text, mark) != std::string::npos; }, timeout_ms);
  };
  const auto command = [&](const std::string& line, const std::string& answer) {
    const size_t mark = console.screen().size();
    console.line("\x1b");  // Esc, Enter: the prompt
    console.line(line);
    return shown_after(mark, answer);
  };
  ASSERT_TRUE(command("log error on", "Command OK")) << console.screen();
  ASSERT_TRUE(command("log sys on", "Command OK")) << console.screen();
  // snmptrap sends a time of its own for an engine time of 0: the recipe
  // waits out the agent's first second.
  EngineClock clock;
  ASSERT_TRUE(wait_for([&] { return master_clock(master_ip, &clock) && clock.time > 0; })) << clock.time;

  // Traps telling the node's own time: the first has the master asked at
  // its agent's port; once its answer is in, a trap elects it, and the
  // clocks agree: nothing set, nothing said of the clock.
  size_t mark = console.screen().size();
  bool elected = false;
  for (int i = 0; i < 15 && !elected; ++i) {
    ASSERT_TRUE(time_trap(master_ip, node_ip, node_clock.now()));
    elected = shown_after(mark, "change master host to 7F001160", 1000);
  }
  ASSERT_TRUE(elected) << console.screen().substr(mark);
  std::string said = console.screen().substr(mark);
  EXPECT_NE(said.find("ask time master 127.0.17.96:4957 for its boots and time"), std::string::npos) << said;
  EXPECT_EQ(said.find("system's time"), std::string::npos) << said;

  // The master's own time, as the recipe sends it: an hour ahead of the
  // node, whose clock may not be set.
  mark = console.screen().size();
  bool believed = false;
  for (int i = 0; i < 5 && !believed; ++i) {
    ASSERT_TRUE(time_trap(master_ip, node_ip, time(nullptr)));
    believed = shown_after(mark, "Fail to change system's time by 127.0.17.96: Operation not permitted", 1000);
  }
  EXPECT_TRUE(believed) << console.screen().substr(mark);

  // snmptrap without --clientaddr sends from 127.0.0.1: the node names the
  // entry the trap did not fit.
  mark = console.screen().size();
  ASSERT_TRUE(time_trap(master_ip, node_ip, time(nullptr), false));
  EXPECT_TRUE(shown_after(mark, std::string("under engine ") + kMasterEngine +
                                    " fits none of its entries: engine-6 remoteIp=127.0.17.96 remotePort=0 engineID=" +
                                    kMasterEngine))
      << console.screen().substr(mark);
  EXPECT_NE(console.screen().find("scan_snmpmsg: userName = timeuser from 127.0.0.1:", mark), std::string::npos);
  EXPECT_EQ(console.screen().find("unknow userName", mark), std::string::npos);

  // snmptrapd received, verified and decrypted the node's heartbeats.
  EXPECT_TRUE(wait_for([&] { return received().find("Cannot find TrapOID in TRAP2 PDU") != std::string::npos; }))
      << received();

  // The node's time entry is told the master's agent is at 161 now, in a
  // file with a malformed engine id: the reload says the refusal on the
  // console and at once on the host's output, and fails.
  node.write("snmp.conf", node_conf(161) + "\n[engine-9]\nuserName=broken\nengineID=80001F88\n", 0600);
  const std::string refusal =
      "snmpconfig file ./conf/snmp.conf: engine-9 engineID=80001F88 is not 24 hex digits, refused!!";
  mark = console.screen().size();
  ASSERT_TRUE(command("reload", "Fail    : reload of ./conf/snmp.conf not taken whole, see above"))
      << console.screen().substr(mark);
  EXPECT_NE(console.screen().find(refusal, mark), std::string::npos) << console.screen().substr(mark);
  EXPECT_TRUE(wait_for([&] { return node_host.output().find(refusal + "\n") != std::string::npos; }))
      << node_host.output();

  // Traps at boots and time already heard move nothing on and have the
  // master asked at 161, where nothing answers: the next ask says so.
  mark = console.screen().size();
  const std::string silence = "Time master 127.0.17.96: its agent gave no answer at 127.0.17.96:161; remotePort= of "
                              "its time entry (engine-6) must name its agent's port";
  ASSERT_TRUE(master_clock(master_ip, &clock));
  bool silent = false;
  for (int i = 0; i < 30 && !silent; ++i) {
    ASSERT_TRUE(time_trap(master_ip, node_ip, node_clock.now(), true, &clock));
    silent = shown_after(mark, silence, 1000);
  }
  EXPECT_TRUE(silent) << console.screen().substr(mark);
  EXPECT_NE(console.screen().find("ask time master 127.0.17.96:161 for its boots and time", mark), std::string::npos);

  EXPECT_EQ(node_host.stop(), 0);
  EXPECT_EQ(master_host.stop(), 0);
  EXPECT_EQ(receiver.stop(), 0);
}

}  // namespace

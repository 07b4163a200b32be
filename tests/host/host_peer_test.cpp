// The test host beside real peers: telnet on the console port, datagrams
// through the transport's rings, heartbeat and alarm traps to snmptrapd,
// and net-snmp's tools against the agent. Every host runs in a station
// folder of its own with its own loopback address (127.0.17.30 and up) and
// key shift (even, 882330 and up), so that the tests run side by side.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "debug_console.h"
#include "host_peer_util.h"
#include "snmp_test_util.h"
#include "pub_inet.h"

using namespace host_test;

namespace {

TEST(TestHost, StartsTicksAndRemovesItsSegmentsOnStop) {
  for (int sig : {SIGTERM, SIGINT}) {
    Station st("host", "127.0.17.30", 882330);
    Host host(st);
    ASSERT_TRUE(host.ready()) << host.output() << host.errors();
    EXPECT_NE(host.startup().find("./conf/rizedad.conf not found!\n"), std::string::npos);
    EXPECT_TRUE(st.has_segment(RIZEDAD_SHM_KEY));
    EXPECT_TRUE(st.has_segment(HEARTBEAT_SHM_KEY));
    EXPECT_TRUE(st.has_segment(DEBUG_SHM_KEY));
    // Every transport port is bound to the station's address.
    for (uint16_t port = 4950; port <= 4973; ++port) {
      UniqueFd fd(socket(AF_INET, SOCK_DGRAM, 0));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = inet_addr(st.ip);
      EXPECT_NE(bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
    }
    EXPECT_EQ(host.stop(sig), 0) << sig;
    EXPECT_FALSE(st.has_segment(RIZEDAD_SHM_KEY));
    EXPECT_FALSE(st.has_segment(HEARTBEAT_SHM_KEY));
    EXPECT_FALSE(st.has_segment(DEBUG_SHM_KEY));
  }
}

TEST(TestHost, RefusesABadCommandLine) {
  const fs::path out = fs::path(OMC_BINARY_DIR) / "host_runs" / "badline.out";
  fs::create_directories(out.parent_path());
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "omc_host: no station directory\n"},
      {{"--tick-ms", "x", "/tmp"}, "omc_host: bad --tick-ms\n"},
      {{"--trap-to", "127.0.17.300", "/tmp"}, "omc_host: bad --trap-to address\n"},
      {{"--collect", "/tmp"}, "omc_host: unexpected argument --collect\n"},
      {{"/nonexistent/station"}, "omc_host: cannot enter /nonexistent/station: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {host_program()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string text;
    EXPECT_EQ(RunProgram(args, &text, true), 1) << c.message;
    EXPECT_TRUE(text.starts_with(c.message)) << text;
  }
}

// telnet to the console port: greeting, the replacement texts, "exit" and
// q closing, and a client from an address off the allow-list shut out.
TEST(TestHost, TelnetToTheConsolePort) {
  Station st("host", "127.0.17.32", 882332, "console allow ip=127.0.17.33\nconsole allow ip=127.0.17.34\n");
  st.write("rizedad.conf", "4965=tcp,2,buffer\n");
  Host host(st);
  ASSERT_TRUE(host.ready()) << host.output();
  const std::string welcome = "Welcome to enter debug world!     (^_^) ";
  const std::string closed = "Connection closed by foreign host.";

  Telnet first(st, "first", "127.0.17.33");
  ASSERT_TRUE(first.shows(welcome)) << first.screen();
  Telnet second(st, "second", "127.0.17.34");
  ASSERT_TRUE(second.shows(welcome)) << second.screen();
  ASSERT_TRUE(first.shows(closed)) << first.screen();
  EXPECT_TRUE(std::regex_search(first.screen(),
                                std::regex("\n\rSorry! 127\\.0\\.17\\.34:[0-9]+ has connected to the server\n\r"
                                           "your connection is cut, bye bye!\n\r")))
      << first.screen();
  EXPECT_TRUE(first.ended());

  Telnet stranger(st, "stranger", "127.0.17.35");
  ASSERT_TRUE(stranger.shows(closed)) << stranger.screen();
  EXPECT_EQ(stranger.screen().find("Welcome"), std::string::npos);
  EXPECT_EQ(second.screen().find("Sorry"), std::string::npos);  // still connected

  // One line at a time: "exit" must begin what the transport reads, so it
  // is typed only once the ring has taken "show me".
  HostRings rings(st);
  ASSERT_NE(rings.get(), nullptr);
  const in_buffer& console = rings.get()->msgPortIn[4965 - IPTR_PORT_BASE];
  const int written = console.msgWriteSub;
  second.line("show me");
  ASSERT_TRUE(wait_for([&] { return console.msgWriteSub != written; }));
  second.line("exit");
  ASSERT_TRUE(second.shows(closed)) << second.screen();
  for (const char* quit : {"q", "QUIT", "Exit please"}) {
    Telnet t(st, "quitter", "127.0.17.33");
    ASSERT_TRUE(t.shows(welcome)) << quit;
    t.line(quit);
    EXPECT_TRUE(t.shows(closed)) << quit;
  }
  // The console of the host took what the clients typed.
  EXPECT_TRUE(wait_for([&] { return rings.waiting(4965) == 0; }));
  EXPECT_EQ(host.stop(), 0);
}

// Datagrams through a running host's rings, attached here by key as any
// module of the node would: capability 1 takes one datagram a tick, a full
// input ring keeps the 199 newest, the send pass takes 24 of each output
// ring a tick.
TEST(TestHost, RingsOfARunningHost) {
  Station st("host", "127.0.17.36", 882336);
  st.write("rizedad.conf", "4961=udp,1,buffer\n4962=udp,6,buffer\n");
  Host host(st, {"--tick-ms", "100"});
  ASSERT_TRUE(host.ready()) << host.output();
  HostRings rings(st);
  ASSERT_NE(rings.get(), nullptr);
  UniqueFd peer(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_addr.s_addr = inet_addr("127.0.17.37");
  ASSERT_EQ(bind(peer.get(), reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
  socklen_t len = sizeof me;
  getsockname(peer.get(), reinterpret_cast<sockaddr*>(&me), &len);
  auto send_to = [&](uint16_t port, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = inet_addr(st.ip);
    sendto(peer.get(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    send_to(4961, "slow" + std::to_string(i));
    send_to(4962, "fast" + std::to_string(i));
  }
  ASSERT_TRUE(wait_for([&] { return rings.waiting(4962) == 20; }));
  // One a tick at most: never more than the ticks that can have passed.
  int slow = 0;
  ASSERT_TRUE(wait_for([&] {
    slow = rings.waiting(4961);
    const auto ticks =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() /
            100 + 1;
    EXPECT_LE(slow, ticks);
    return slow >= 3;
  })) << slow;

  // Nobody reads 4962: after 199 the oldest go.
  for (int i = 20; i < 260; i += 20) {
    for (int k = i; k < i + 20; ++k) send_to(4962, "fast" + std::to_string(k));
    const in_buffer& ring = rings.get()->msgPortIn[4962 - IPTR_PORT_BASE];
    ASSERT_TRUE(wait_for([&] { return ring.msgWriteSub == (i + 20) % IPTR_IN_SLOTS; }, 2000)) << i;
    EXPECT_EQ(rings.waiting(4962), std::min(i + 20, 199));
  }
  message_list m;
  ASSERT_EQ(iptrGetMessage(&m, 4962), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.msgContent), m.msgLength), "fast61");

  // 30 messages on each output ring all leave (how many a tick is pinned
  // by the transport's own tests).
  for (int i = 0; i < 30; ++i) {
    message_list out{};
    out.msgSrcPort = i < 15 ? 4963 : 4964;
    out.msgDstIP = me.sin_addr.s_addr;
    out.msgDstPort = ntohs(me.sin_port);
    out.msgLength = 2;
    out.msgContent[0] = 'n';
    out.msgContent[1] = static_cast<BYTE>(i);
    ASSERT_EQ(iptrPutMessage(out), 1);
    out.msgContent[0] = 'p';
    ASSERT_EQ(iptrPlatPutMessage(out), 1);
  }
  // The two ports' sockets may reach the peer in either order: each
  // message once is what is certain.
  std::set<std::pair<char, int>> got;
  char buf[16];
  pollfd p{peer.get(), POLLIN, 0};
  while (got.size() < 60 && poll(&p, 1, 5000) == 1) {
    ASSERT_EQ(recv(peer.get(), buf, sizeof buf, 0), 2);
    EXPECT_TRUE(got.emplace(buf[0], buf[1]).second) << buf[0] << int{buf[1]};
  }
  EXPECT_EQ(got.size(), 60u);
  EXPECT_EQ(host.stop(), 0);
}

// The heartbeat trap on the first tick, and an alarm trap for an alarm
// that another process of the node raised in the shared heartbeat area.
// The traps carry only the heartbeat binding, without snmpTrapOID, so
// snmptrapd reports "Cannot find TrapOID in TRAP2 PDU" for each; its packet
// dump (-d) shows what arrived, and tshark dissects those bytes.
TEST(TestHost, HeartbeatAndAlarmTrapsReachSnmptrapd) {
  Station st("host", "127.0.17.38", 882338);
  st.write("snmp.conf", "[manager]\ncommunity=omctrap\n", 0600);
  const fs::path trapd = st.dir / "snmptrapd";
  fs::create_directories(trapd);
  std::ofstream(trapd / "snmptrapd.conf") << "disableAuthorization yes\n";
  Background receiver({"snmptrapd", "-f", "-d", "-C", "-c", (trapd / "snmptrapd.conf").string(), "-n", "-On", "-m",
                       "", "-Lf", (trapd / "traps.log").string(), "udp:127.0.17.39:4957"},
                      trapd / "out", trapd / "err", {"SNMP_PERSISTENT_DIR=" + trapd.string()});
  ASSERT_TRUE(wait_for([&] { return ReadText(trapd / "traps.log").find("NET-SNMP version") != std::string::npos; }))
      << ReadText(trapd / "err");
  Host host(st, {"--tick-ms", "5", "--trap-to", "127.0.17.39"});
  ASSERT_TRUE(host.ready()) << host.output();
  auto traps = [&] { return dumped_packets(ReadText(trapd / "traps.log")); };
  ASSERT_TRUE(wait_for([&] { return !traps().empty(); })) << ReadText(trapd / "traps.log");

  // This process attaches the station's heartbeat area and raises an alarm.
  ScratchDir here;
  std::ofstream("conf/qdvk_conf.txt") << "shm key shift=" << st.shift << "\n";
  qmt2_bind_ip = QDVK_UNREAD;
  heartbeat_reset();
  heartbeat_init(65535);
  set_alarm(7, 3);
  ASSERT_TRUE(wait_for([&] { return traps().size() >= 2; })) << ReadText(trapd / "traps.log");
  heartbeat_reset();
  qmt2_bind_ip = QDVK_UNREAD;
  EXPECT_EQ(host.stop(), 0);
  EXPECT_EQ(receiver.stop(), 0);
  const std::string log = ReadText(trapd / "traps.log");
  EXPECT_NE(log.find("Cannot find TrapOID in TRAP2 PDU"), std::string::npos);

  std::vector<snmp_test::UdpPacket> packets;
  for (const Dumped& d : traps()) {
    EXPECT_EQ(d.from, "127.0.17.38:4957");
    EXPECT_EQ(d.to, "127.0.17.39:4957");
    packets.push_back({inet_addr("127.0.17.38"), inet_addr("127.0.17.39"), 4957, 4957, d.bytes});
  }
  snmp_test::write_udp_pcap((here.path() / "traps.pcap").string(), packets);
  std::string dissected;
  ASSERT_EQ(RunProgram({"tshark", "-r", (here.path() / "traps.pcap").string(), "-d", "udp.port==4957,snmp", "-T",
                        "fields", "-E", "separator=|", "-e", "snmp.version", "-e", "snmp.data", "-e",
                        "snmp.request_id", "-e", "snmp.name", "-e", "snmp.value.octets", "-e", "_ws.malformed"},
                       &dissected),
            0);
  bool alarm = false;
  for (const std::string& row : snmp_test::split(dissected, '\n')) {
    const std::vector<std::string> f = snmp_test::split(row + "|", '|');
    ASSERT_GE(f.size(), 5u) << row;
    EXPECT_EQ(f[0], "1");  // v2c
    EXPECT_EQ(f[1], "7");  // snmpV2-trap
    EXPECT_EQ(f[2], "1");
    EXPECT_EQ(f[3], "1.3.6.1.4.1.32473.2.3.2.0.0.0.0");
    // Component id 0x0007 and alarm code 3 at value offsets 14 to 16.
    if (f[4].substr(28, 6) == "000703") alarm = true;
    EXPECT_EQ(f.size() > 5 ? f[5] : "", "");
  }
  EXPECT_TRUE(alarm) << dissected;
}

// SNMPv3 heartbeat traps to snmptrapd, which is set up with the user under
// the station's own engine id (createUser -e): they go under the station's
// engine, its boots and time, so snmptrapd decodes the traps of the
// station's next start too (its boots are higher, though its time starts
// again), and refuses a trap of the first run sent again.
TEST(TestHost, SNMPv3TrapsReachSnmptrapdAcrossARestart) {
  Station st("host", "127.0.17.66", 882366);
  const char* trapd_ip = "127.0.17.67";
  const char* node_id = "80001f88046f6d6361676e74";
  const char* entry_id = "80001f880474726170643031";
  const std::string conf = std::string("[version-3]\n[manager]\nengineID=") + node_id + "\n[engine-0]\n" +
                           "userName=trapuser\nengineType=1\nsecurityLevel=3\nauthPassword=omcauthpass\n"
                           "privacyPassword=omcprivpass\nengineID=" + entry_id + "\ncontextEngineID=" + entry_id +
                           "\nremoteIp=" + trapd_ip + "\nremotePort=4957\n";
  const fs::path trapd = st.dir / "snmptrapd";
  fs::create_directories(trapd);
  std::ofstream(trapd / "snmptrapd.conf") << "createUser -e 0x" << node_id
                                          << " trapuser MD5 omcauthpass DES omcprivpass\ndisableAuthorization yes\n";
  Background receiver({"snmptrapd", "-f", "-d", "-C", "-c", (trapd / "snmptrapd.conf").string(), "-n", "-On", "-m",
                       "", "-Lf", (trapd / "traps.log").string(), std::string("udp:") + trapd_ip + ":4957"},
                      trapd / "out", trapd / "err", {"SNMP_PERSISTENT_DIR=" + trapd.string()});
  const auto log = [&] { return ReadText(trapd / "traps.log"); };
  ASSERT_TRUE(wait_for([&] { return log().find("NET-SNMP version") != std::string::npos; })) << ReadText(trapd / "err");
  // A trap snmptrapd decoded has its PDU read: it misses the trap OID.
  const auto decoded = [&] {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = text.find("Cannot find TrapOID"); at != std::string::npos; at = text.find("Cannot find TrapOID", at + 1))
      ++n;
    return n;
  };

  st.write("snmp.conf", conf, 0600);
  {
    Host host(st, {"--tick-ms", "5", "--trap-to", trapd_ip});
    ASSERT_TRUE(host.ready()) << host.output();
    ASSERT_TRUE(wait_for([&] { return decoded() >= 1; })) << log();
    EXPECT_EQ(host.stop(), 0);
  }
  const std::vector<Dumped> first_run = dumped_packets(log());
  ASSERT_FALSE(first_run.empty());
  const size_t before_restart = decoded();

  st.write("snmp.conf", conf, 0600);
  {
    Host host(st, {"--tick-ms", "5", "--trap-to", trapd_ip});
    ASSERT_TRUE(host.ready()) << host.output();
    EXPECT_TRUE(wait_for([&] { return decoded() > before_restart; })) << "the restarted station's traps" << log();
    EXPECT_EQ(host.stop(), 0);
  }

  // A trap of the first run sent again, then one of the second run as a
  // marker: snmptrapd reads them in order, so once the marker is decoded
  // the replay has been dealt with.
  const std::vector<uint8_t> marker = dumped_packets(log()).back().bytes;
  const size_t after_restart = decoded();
  UniqueFd sock(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(4957);
  to.sin_addr.s_addr = inet_addr(trapd_ip);
  for (const std::vector<uint8_t>* bytes : {&first_run.front().bytes, &marker})
    ASSERT_EQ(sendto(sock.get(), bytes->data(), bytes->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes->size()));
  ASSERT_TRUE(wait_for([&] { return decoded() > after_restart; })) << "the marker" << log();
  EXPECT_EQ(decoded(), after_restart + 1) << "a trap from before the restart" << log();
  EXPECT_EQ(receiver.stop(), 0);
}

// Three nodes send SNMPv3 heartbeat traps to one snmptrapd, each under its
// own engine with boots of its own (11, 4 and 4), with one user and
// password they share (their entry for snmptrapd names its engine id, which
// a trap does not carry): snmptrapd, set up with one createUser -e per
// node, keeps a notion of each node's engine and decodes the traps of all
// three.
TEST(TestHost, SNMPv3TrapsOfSeveralNodesAllReachSnmptrapd) {
  const char* trapd_ip = "127.0.17.73";
  const struct {
    const char* ip;
    uint32_t shift;
    const char* engine_id;
    uint32_t boots;  // before this start
  } nodes[] = {
      {"127.0.17.70", 882380, "80001f88046e6f6465303031", 10},
      {"127.0.17.71", 882382, "80001f88046e6f6465303032", 3},
      {"127.0.17.72", 882384, "80001f88046e6f6465303033", 3},
  };
  std::vector<std::unique_ptr<Station>> stations;
  std::string users;
  for (const auto& n : nodes) {
    stations.push_back(std::make_unique<Station>("node", n.ip, n.shift));
    const Station& st = *stations.back();
    st.write("snmp.conf",
             std::string("[version-3]\n[manager]\nengineID=") + n.engine_id +
                 "\n[engine-0]\nuserName=trapuser\nengineType=1\nsecurityLevel=3\nauthPassword=omcauthpass\n"
                 "privacyPassword=omcprivpass\nengineID=80001f880474726170643031\nremoteIp=" + trapd_ip +
                 "\nremotePort=4957\n",
             0600);
    // The boots its engine kept from its earlier starts.
    snmpV3SecurityPara record{};
    record.boots = n.boots;
    std::ofstream(st.dir / "conf" / "manager_engine.conf", std::ios::binary)
        .write(reinterpret_cast<const char*>(&record), sizeof record);
    users += std::string("createUser -e 0x") + n.engine_id + " trapuser MD5 omcauthpass DES omcprivpass\n";
  }
  const fs::path trapd = stations[0]->dir / "snmptrapd";
  fs::create_directories(trapd);
  std::ofstream(trapd / "snmptrapd.conf") << users << "disableAuthorization yes\n";
  Background receiver({"snmptrapd", "-f", "-d", "-C", "-c", (trapd / "snmptrapd.conf").string(), "-n", "-On", "-m",
                       "", "-Lf", (trapd / "traps.log").string(), std::string("udp:") + trapd_ip + ":4957"},
                      trapd / "out", trapd / "err", {"SNMP_PERSISTENT_DIR=" + trapd.string()});
  const auto log = [&] { return ReadText(trapd / "traps.log"); };
  ASSERT_TRUE(wait_for([&] { return log().find("NET-SNMP version") != std::string::npos; })) << ReadText(trapd / "err");
  // Received and decoded traps of each sender: snmptrapd reads them one
  // after the other, and a decoded one has its PDU read (it misses the trap
  // OID) before the next is received.
  const auto tally = [&] {
    std::map<std::string, std::pair<int, int>> seen;
    std::istringstream in(log());
    const std::regex head(R"(^Received \d+ byte packet from UDP: \[([0-9.]+)\])");
    std::string from;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, head)) {
        from = m[1].str();
        ++seen[from].first;
      } else if (line.find("Cannot find TrapOID") != std::string::npos && !from.empty()) {
        ++seen[from].second;
      }
    }
    return seen;
  };

  std::vector<std::unique_ptr<Host>> hosts;
  for (const auto& st : stations) {
    hosts.push_back(std::make_unique<Host>(*st, std::vector<std::string>{"--tick-ms", "5", "--trap-to", trapd_ip}));
    ASSERT_TRUE(hosts.back()->ready()) << hosts.back()->output();
  }
  // Each node's heartbeats: the first at once, the next about ten seconds
  // later (a quiet node sends one every 501 ticks or ten seconds).
  ASSERT_TRUE(wait_for(
      [&] {
        const auto seen = tally();
        for (const auto& n : nodes) {
          const auto at = seen.find(n.ip);
          if (at == seen.end() || at->second.first < 2) return false;
        }
        return true;
      },
      30000))
      << log();
  for (auto& h : hosts) EXPECT_EQ(h->stop(), 0);
  EXPECT_EQ(receiver.stop(), 0);
  for (const auto& [ip, counts] : tally()) EXPECT_EQ(counts.second, counts.first) << ip << ": " << log();
}

}  // namespace

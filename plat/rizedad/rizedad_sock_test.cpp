// The transport's sockets and tick through real sockets on loopback: each
// test starts the transport on an address and key shift of its own
// (127.0.17.10 and up, 882302 and up), talks to it with plain UDP and TCP
// peers and looks at the rings, counters and monitor output.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "rizedad_test_util.h"
#include "snmp_tree.h"

using namespace rizedad_test;

namespace {

const std::vector<std::string> kNothing;

// The port table with every port as iptrSaveParameter writes it, the given
// lines in place of the defaults.
std::string port_table(const std::vector<std::string>& lines, const std::string& transfer = "") {
  std::string t = "#ipconfig\n";
  for (const std::string& l : lines) t += l + "\n";
  return t + "[port transfer]\n" + transfer;
}

TEST_F(Transport, DatagramsInAndOutThroughThePortSockets) {
  start("127.0.17.10", 882302);
  EXPECT_EQ(startup_output_, "./conf/rizedad.conf not found!\n");
  UdpPeer peer("127.0.17.9");
  peer.send("127.0.17.10", 4957, "\x01\x02request");
  tick_after(sock(4957));
  std::vector<message_list> in = drain(4957);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].msgSrcIP, ip_of("127.0.17.9"));
  EXPECT_EQ(in[0].msgSrcPort, peer.port());
  EXPECT_EQ(in[0].msgDstPort, 4957);
  EXPECT_EQ(in[0].msgBroadcast, 0);
  EXPECT_EQ(content(in[0]), "\x01\x02request");
  EXPECT_EQ(totals(4957).portStatus, 1);
  EXPECT_EQ(totals(4957).inPackets, 1u);
  EXPECT_EQ(totals(4957).inBytes, 9u);
  EXPECT_EQ(in_period(4957).inPackets, 1u);
  EXPECT_EQ(in_period(4957).inBytes, 9u);

  // An empty datagram is a message of length 0.
  peer.send("127.0.17.10", 4958, "");
  tick_after(sock(4958));
  in = drain(4958);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].msgLength, 0);

  // Out of either ring, from the socket its source port names.
  ASSERT_EQ(iptrPlatPutMessage(outgoing(4957, "127.0.17.9", peer.port(), "answer")), 1);
  ASSERT_EQ(iptrPutMessage(outgoing(4963, "127.0.17.9", peer.port(), "request2")), 1);
  tick();
  uint16_t from = 0;
  EXPECT_EQ(peer.receive(5000, &from), "request2");  // the normal ring goes first
  EXPECT_EQ(from, 4963);
  EXPECT_EQ(peer.receive(5000, &from), "answer");
  EXPECT_EQ(from, 4957);
  EXPECT_EQ(totals(4957).outPackets, 1u);
  EXPECT_EQ(totals(4957).outBytes, 6u);
  EXPECT_EQ(in_period(4963).outPackets, 1u);
  EXPECT_EQ(in_period(4963).outBytes, 8u);

  // A source port that names no transport port goes nowhere.
  ASSERT_EQ(iptrPutMessage(outgoing(4990, "127.0.17.9", peer.port(), "lost")), 1);
  tick();
  EXPECT_EQ(peer.sync(), kNothing);
}

// A port whose number another socket holds already: its failure is printed
// with the number it binds to, it stays without a socket, and the other
// ports run on.
TEST_F(Transport, APortAlreadyBoundFailsAloneAtStartUp) {
  const struct {
    std::string table, transfer;
    int type;  // of the socket holding the number
    uint16_t held;
    int port;  // the transport port that fails
  } cases[] = {
      {"", "", SOCK_DGRAM, 4955, 4955},
      {"4965=tcp,2,buffer", "", SOCK_STREAM, 4965, 4965},
      {"4960=udp,6,buffer", "4960=24960\n", SOCK_DGRAM, 24960, 4960},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    UniqueFd holder(socket(AF_INET, c.type | SOCK_CLOEXEC, 0));
    sockaddr_in a = endpoint("127.0.17.10", c.held);
    ASSERT_EQ(bind(holder.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (c.type == SOCK_STREAM) {
      ASSERT_EQ(listen(holder.get(), 1), 0);
    }
    testing::internal::CaptureStderr();
    start("127.0.17.10", 882302, port_table({c.table}, c.transfer));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(startup_output_, "Socket(" + std::to_string(c.held) + ") failed\n");
    EXPECT_NE(errors.find("bind failed,port:" + std::to_string(c.held) + "\n"), std::string::npos) << errors;
    EXPECT_LT(sock(c.port), 0);
    for (int port = IPTR_PORT_BASE; port < IPTR_PORT_BASE + IPTR_PORT_NUM; ++port) {
      if (port != c.port) {
        EXPECT_GE(sock(port), 0) << port;
      }
    }

    // The others take and send datagrams; what the failed port is given to
    // send is counted as a send error.
    UdpPeer peer("127.0.17.9");
    peer.send("127.0.17.10", 4956, "still served");
    tick_after(sock(4956));
    std::vector<message_list> in = drain(4956);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(content(in[0]), "still served");
    ASSERT_EQ(iptrPutMessage(outgoing(4957, "127.0.17.9", peer.port(), "answer")), 1);
    ASSERT_EQ(iptrPutMessage(outgoing(static_cast<uint16_t>(c.port), "127.0.17.9", peer.port(), "lost")), 1);
    tick();
    EXPECT_EQ(peer.sync(), std::vector<std::string>{"answer"});
    EXPECT_EQ(totals(c.port).outPackets, 0u);
    EXPECT_EQ(totals(c.port).errorPackets, c.type == SOCK_STREAM ? 0u : 1u);  // TCP: no client, dropped
    TearDown();
  }
}

// Capability 1 to 6: 1, 2, 3, 6, 12 and 24 datagrams a tick; capability 0
// and direct ports get nothing into their rings.
TEST_F(Transport, CapabilityGatesTheReadsOfATick) {
  start("127.0.17.11", 882304,
        port_table({"4951=udp,1,buffer", "4952=udp,2,buffer", "4953=udp,3,buffer", "4954=udp,4,buffer",
                    "4955=udp,5,buffer", "4956=udp,6,buffer", "4957=udp,0,buffer", "4958=udp,6,direct"}));
  UdpPeer peer("127.0.17.9");
  const int per_tick[] = {0, 1, 2, 3, 6, 12, 24};
  for (int port = 4951; port <= 4958; ++port)
    for (int i = 0; i < 30; ++i) peer.send("127.0.17.11", static_cast<uint16_t>(port), "d" + std::to_string(i));
  ASSERT_TRUE(peer.sync());
  rizedad_timer();
  for (int cap = 1; cap <= 6; ++cap) {
    const int port = 4950 + cap;
    std::vector<message_list> got = drain(port);
    ASSERT_EQ(got.size(), static_cast<size_t>(per_tick[cap])) << "capability " << cap;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(content(got[i]), "d" + std::to_string(i));
  }
  EXPECT_TRUE(drain(4957).empty());
  EXPECT_TRUE(drain(4958).empty());
  rizedad_timer();
  EXPECT_EQ(drain(4951).size(), 1u);  // the next datagram on the next tick
  EXPECT_EQ(drain(4956).size(), 6u);  // the rest of the 30
}

// 30 messages on each output ring: 24 of each in one tick, the rings in
// turn, the other 6 of each in the next.
TEST_F(Transport, SendPassTakesTwentyFourOfEachRingATick) {
  start("127.0.17.12", 882306);
  UdpPeer peer("127.0.17.9");
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(iptrPutMessage(outgoing(4960, "127.0.17.9", peer.port(), "n" + std::to_string(i))), 1);
    ASSERT_EQ(iptrPlatPutMessage(outgoing(4957, "127.0.17.9", peer.port(), "p" + std::to_string(i))), 1);
  }
  rizedad_timer();
  std::optional<std::vector<std::string>> got = peer.sync();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 48u);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ((*got)[2 * i], "n" + std::to_string(i));
    EXPECT_EQ((*got)[2 * i + 1], "p" + std::to_string(i));
  }
  rizedad_timer();
  got = peer.sync();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 12u);
  EXPECT_EQ(totals(4960).outPackets, 30u);
  EXPECT_EQ(totals(4957).outPackets, 30u);
}

// Nobody reads the ring of 4952: after 199 messages each new one pushes out
// the oldest, which the port's overflow counter counts.
TEST_F(Transport, FullInputRingCountsItsOverflow) {
  start("127.0.17.13", 882308);
  UdpPeer peer("127.0.17.9");
  int sent = 0;
  for (int t = 0; t < 10; ++t) {
    // 4952 takes two a tick at capability 2; 4950 takes 24.
    for (int i = 0; i < 24; ++i) peer.send("127.0.17.13", 4950, std::to_string(sent++));
    ASSERT_TRUE(peer.sync());
    tick();
  }
  EXPECT_EQ(rizedadInfo.debug_msg.port_status[0], 240 - 199);
  EXPECT_EQ(totals(4950).inPackets, 199u);  // a write that lost the oldest is not counted
  EXPECT_EQ(monitor_output(), "Warning!  Port: 4950 overflowed!\r\n");
  std::vector<message_list> got = drain(4950);
  ASSERT_EQ(got.size(), 199u);
  EXPECT_EQ(content(got.front()), "41");
  EXPECT_EQ(content(got.back()), "239");
}

// A port with a real port number is bound to it and sends from it; a
// message whose source port is that number leaves from that port.
TEST_F(Transport, RealPortNumbersBindAndSendInPlaceOfTheirOwn) {
  start("127.0.17.14", 882310, port_table({"4960=udp,6,buffer"}, "4960=24960\n"));
  UdpPeer peer("127.0.17.9");
  peer.send("127.0.17.14", 24960, "to the real port");
  tick_after(sock(4960));
  std::vector<message_list> in = drain(4960);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].msgDstPort, 4960);
  for (uint16_t src : {uint16_t{24960}, uint16_t{4960}}) {
    ASSERT_EQ(iptrPutMessage(outgoing(src, "127.0.17.9", peer.port(), "via " + std::to_string(src))), 1);
    tick();
    uint16_t from = 0;
    EXPECT_EQ(peer.receive(5000, &from), "via " + std::to_string(src));
    EXPECT_EQ(from, 24960);
  }
  ASSERT_EQ(iptrPutMessage(outgoing(24961, "127.0.17.9", peer.port(), "nobody's")), 1);
  tick();
  EXPECT_EQ(peer.sync(), kNothing);
}

TEST_F(Transport, TelnetClientsOfTheConsolePort) {
  start("127.0.17.15", 882312, port_table({"4965=tcp,2,buffer"}), "console allow ip=127.0.17.16\n");
  const std::string welcome = "Welcome to enter debug world!     (^_^) \n\r";
  TcpClient first("127.0.17.16", "127.0.17.15", 4965);
  ASSERT_TRUE(first.connected());
  tick_after(sock(4965));
  EXPECT_EQ(first.read(welcome), welcome);
  std::vector<message_list> in = drain(4965);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(content(in[0]), "x");
  EXPECT_EQ(in[0].msgSrcIP, ip_of("127.0.17.16"));
  EXPECT_EQ(in[0].msgSrcPort, first.port());

  // The console's answers go to the connected client.
  ASSERT_EQ(iptrPlatPutMessage(outgoing(4965, "0.0.0.0", 0, "console text\r\n")), 1);
  tick();
  EXPECT_EQ(first.read("console text\r\n"), "console text\r\n");

  // A second client takes the place of the first, which is told who.
  TcpClient second("127.0.17.16", "127.0.17.15", 4965);
  tick_after(sock(4965));
  bool closed = false;
  EXPECT_EQ(first.read(0, &closed), "\n\rSorry! 127.0.17.16:" + std::to_string(second.port()) +
                                          " has connected to the server\n\ryour connection is cut, bye bye!\n\r");
  EXPECT_TRUE(closed);
  EXPECT_EQ(second.read(welcome), welcome);
  in = drain(4965);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].msgSrcPort, second.port());

  // Text reaches the ring; QUIT is queued and then ends the session. Each
  // is read by a tick of its own.
  second.send("show port");
  tick_after(conn(4965));
  second.send("QUIT");
  tick_after(conn(4965));
  in = drain(4965);
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(content(in[0]), "show port");
  EXPECT_EQ(in[0].msgSrcIP, ip_of("127.0.17.16"));
  EXPECT_EQ(content(in[1]), "QUIT");
  second.read(0, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(totals(4965).inPackets, 2u);
  EXPECT_EQ(in_period(4965).inPackets, 0u);  // TCP input counts in the totals only

  // "exit" in any case, and the end of the stream, close the client too.
  for (const char* text : std::initializer_list<const char*>{"Exit now", "exit", "q", nullptr}) {
    TcpClient c("127.0.17.16", "127.0.17.15", 4965);
    tick_after(sock(4965));
    EXPECT_EQ(c.read(welcome), welcome);
    if (text) {
      c.send(text);
      tick_after(conn(4965));
      c.read(0, &closed);
      EXPECT_TRUE(closed) << text;
    } else {
      c.close_now();
      tick_after(conn(4965));
      EXPECT_EQ(port_status[IPTR_CONSOLE_INDEX].connfd, -1);
    }
  }
  drain(4965);
  // Nobody connected: a message for the port is dropped.
  ASSERT_EQ(iptrPutMessage(outgoing(4965, "0.0.0.0", 0, "to nobody")), 1);
  tick();
  EXPECT_EQ(totals(4965).outPackets, 1u);
  EXPECT_EQ(totals(4965).errorPackets, 0u);
}

// Clients from addresses off the allow-list are closed without a word and
// leave the connected client alone.
TEST_F(Transport, ConsoleClientsOffTheAllowListAreShutOut) {
  start("127.0.17.24", 882324, port_table({"4965=tcp,2,buffer", "4966=tcp,2,buffer"}),
        "console allow ip=127.0.17.16\nconsole allow ip=127.0.17.18\n");
  TcpClient allowed("127.0.17.18", "127.0.17.24", 4965);
  tick_after(sock(4965));
  EXPECT_FALSE(allowed.read(1).empty());
  drain(4965);
  for (int port : {4965, 4966}) {
    TcpClient stranger("127.0.17.17", "127.0.17.24", static_cast<uint16_t>(port));
    tick_after(sock(port));
    bool closed = false;
    EXPECT_EQ(stranger.read(0, &closed), "") << port;
    EXPECT_TRUE(closed) << port;
  }
  EXPECT_TRUE(drain(4965).empty());
  EXPECT_EQ(allowed.read_now(), "");
  ASSERT_EQ(iptrPutMessage(outgoing(4965, "0.0.0.0", 0, "still here")), 1);
  tick();
  EXPECT_EQ(allowed.read(10), "still here");
}

// Datagrams to the console port: only from the allow-list (127.0.0.1 when
// the station file names nobody); others are dropped and counted as errors.
TEST_F(Transport, ConsoleDatagramsOnlyFromTheAllowList) {
  start("127.0.17.19", 882314);
  UdpPeer local("127.0.0.1");
  UdpPeer stranger("127.0.17.9");
  local.send("127.0.17.19", 4965, "from localhost");
  stranger.send("127.0.17.19", 4965, "from elsewhere");
  stranger.send("127.0.17.19", 4964, "elsewhere, another port");
  ASSERT_TRUE(local.sync());
  ASSERT_TRUE(stranger.sync());
  tick();
  std::vector<message_list> in = drain(4965);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(content(in[0]), "from localhost");
  EXPECT_EQ(totals(4965).inPackets, 1u);
  EXPECT_EQ(totals(4965).errorPackets, 1u);
  EXPECT_EQ(drain(4964).size(), 1u);
}

TEST_F(Transport, DirectPortsAreReadAndWrittenByTheApplication) {
  start("127.0.17.20", 882316, port_table({"4954=udp,6,direct", "4966=tcp,2,direct"}),
        "console allow ip=127.0.17.9\n");
  UdpPeer peer("127.0.17.9");
  // In two batches, so that the socket's receive buffer holds each.
  message_list m;
  int served = 0;
  for (const auto& [from, to, calls] : {std::tuple{0, 60, 60}, std::tuple{60, 120, 60}, std::tuple{120, 140, 15}}) {
    for (int i = from; i < to; ++i) peer.send("127.0.17.20", 4954, "m" + std::to_string(i));
    ASSERT_TRUE(peer.sync());
    for (int i = 0; i < calls; ++i)
      if (iptrDirectRecvMsg(&m, 4954) > 0) ++served;
  }
  EXPECT_EQ(served, 129);  // then nothing until the next tick
  rizedad_timer();
  EXPECT_EQ(iptrDirectRecvMsg(&m, 4954), 4);
  EXPECT_EQ(content(m), "m129");
  EXPECT_EQ(m.msgSrcPort, peer.port());
  EXPECT_EQ(m.msgDstPort, 4954);
  EXPECT_EQ(totals(4954).inPackets, 130u);
  EXPECT_EQ(in_period(4954).inPackets, 130u);
  EXPECT_TRUE(drain(4954).empty());  // the tick left the direct port alone

  // Sends: 129 a tick in all, direct ports at once, buffer ports queued.
  int handed = 0;
  for (int i = 0; i < 130; ++i) handed += iptrDirectSendMsg(outgoing(4954, "127.0.17.9", peer.port(), "d"));
  EXPECT_EQ(handed, 129);
  rizedad_timer();
  EXPECT_EQ(iptrDirectSendMsg(outgoing(4957, "127.0.17.9", peer.port(), "queued")), 1);
  EXPECT_EQ(iptrDirectSendMsg(outgoing(4999, "127.0.17.9", peer.port(), "nowhere")), 0);
  EXPECT_EQ(peer.sync(), std::vector<std::string>(129, "d"));
  rizedad_timer();
  EXPECT_EQ(peer.receive(), "queued");

  // A direct TCP port: its client is read by the application.
  TcpClient client("127.0.17.9", "127.0.17.20", 4966);
  tick_after(sock(4966));
  client.read(1);
  EXPECT_EQ(iptrDirectRecvMsg(&m, 4966), -1);
  client.send("hello");
  ASSERT_TRUE(arrived(conn(4966)));
  EXPECT_EQ(iptrDirectRecvMsg(&m, 4966), 5);
  EXPECT_EQ(content(m), "hello");
  EXPECT_EQ(iptrDirectSendMsg(outgoing(4966, "0.0.0.0", 0, "reply")), 1);
  EXPECT_EQ(client.read(5), "reply");
  client.send("q");
  ASSERT_TRUE(arrived(conn(4966)));
  EXPECT_EQ(iptrDirectRecvMsg(&m, 4966), 1);
  EXPECT_EQ(port_status[16].connfd, -1);
  EXPECT_EQ(iptrDirectSendMsg(outgoing(4966, "0.0.0.0", 0, "gone")), 0);
  EXPECT_EQ(iptrDirectRecvMsg(&m, 4949), -1);
}

// With the log switch on, the first message of a tick is written to the
// monitor output; the filters choose by port.
TEST_F(Transport, MonitorLogsTheFirstMessageOfATick) {
  start("127.0.17.21", 882318);
  UdpPeer peer("127.0.17.9");
  const std::string now = "Tue Nov 14 22:13:20 2023";
  rizedadInfo.debug_msg.logflag = 0xFFFFFFFF;
  peer.send("127.0.17.21", 4957, std::string("\x01\x02\xab", 3));
  peer.send("127.0.17.21", 4957, "second");
  ASSERT_TRUE(peer.sync());
  tick();
  const std::string port = std::to_string(peer.port());
  EXPECT_EQ(monitor_output(), "Read Subscript: 000 Write Subscript: 001 Port: " + port +
                                  "\r\nCurrent time: " + now + "\r\ngot packet from 127.0.17.9 " + port +
                                  " #0\r\npacket is 3 bytes (chars) long, contains:\r\n01 02 AB \r\n");
  drain(4957);

  // Sent messages; text for port 4959.
  ASSERT_EQ(iptrPutMessage(outgoing(4958, "127.0.17.9", 4959, "plain text")), 1);
  tick();
  EXPECT_EQ(monitor_output(), "Read Subscript: 1 Write Subscript: 1 Port: 4958\r\nCurrent time: " + now +
                                  "\r\nSent packet to 127.0.17.9 4959 #0\r\npacket is 10 bytes long, contains:\r\n"
                                  "plain text\r\n");

  // "log src 4957": only messages from transport port 4957 or peer port 4957.
  rizedadInfo.debug_msg.logflag = 0xFFFFFFFE;
  rizedadInfo.debug_msg.srclog = 1u << 7;
  rizedadInfo.debug_msg.dstlog = 0;
  SetAsciioutMsg(1, "%s", "");
  ASSERT_EQ(iptrPutMessage(outgoing(4958, "127.0.17.9", 5000, "x")), 1);
  tick();
  EXPECT_EQ(monitor_output(), "");
  ASSERT_EQ(iptrPutMessage(outgoing(4957, "127.0.17.9", 5000, "y")), 1);
  tick();
  EXPECT_NE(monitor_output().find("Sent packet to 127.0.17.9 5000 #0"), std::string::npos);
}

TEST_F(Transport, SendErrorsAreCountedAndTheMessageIsGone) {
  start("127.0.17.22", 882320);
  // Port 0 is no destination: the send fails.
  ASSERT_EQ(iptrPutMessage(outgoing(4962, "127.0.17.9", 0, "bad")), 1);
  tick();
  EXPECT_EQ(totals(4962).portStatus, -1);
  EXPECT_EQ(totals(4962).errorPackets, 1u);
  EXPECT_EQ(totals(4962).outPackets, 0u);
  EXPECT_EQ(in_period(4962).errorPackets, 0u);  // errors count in the totals only
  message_list m;
  EXPECT_EQ(iptrReadMsg(&rizedad_shm_ptr->msgPortOut, &m, IPTR_OUT_SLOTS), -1);
}

// After start-up the statistics answer through the registration tree; the
// 1001st tick publishes the status and starts the new quarter hour.
TEST_F(Transport, StatisticsByQuarterHourAndTheHeartbeatStatus) {
  start("127.0.17.23", 882322, port_table({"4965=tcp,2,buffer"}), "console allow ip=127.0.17.9\n");
  std::vector<DWORD> oid(rizedad_subtree, rizedad_subtree + IPTR_SUBTREE_LEN);
  oid.insert(oid.end(), {2, 88});
  auto period_value = [&](DWORD period) {
    oid[13] = period;
    BYTE value[1600];
    BYTE type = 0;
    EXPECT_EQ(get_response(static_cast<BYTE>(oid.size()), oid.data(), value, &type), 484);
    return std::vector<BYTE>(value, value + 484);
  };
  auto be32 = [](const std::vector<BYTE>& v, size_t at) {
    return uint32_t{v[at]} << 24 | uint32_t{v[at + 1]} << 16 | uint32_t{v[at + 2]} << 8 | v[at + 3];
  };
  UdpPeer peer("127.0.17.9");
  peer.send("127.0.17.23", 4951, "12345");
  ASSERT_TRUE(peer.sync());
  TcpClient client("127.0.17.9", "127.0.17.23", 4965);
  tick_after(sock(4965));
  client.send("abc");
  tick_after(conn(4965));
  ASSERT_EQ(drain(4965).size(), 2u);  // 'x' and "abc"
  std::vector<BYTE> v = period_value(88);
  EXPECT_EQ(be32(v, 0), static_cast<uint32_t>(kStart));
  EXPECT_EQ(be32(v, 4 + 20 * 1), 1u);      // 4951 in packets
  EXPECT_EQ(be32(v, 4 + 20 * 1 + 4), 5u);  // in bytes
  EXPECT_EQ(be32(v, 4 + 20 * 15), 0u);     // 4965: TCP input only in the totals
  EXPECT_EQ(totals(4965).inPackets, 1u);

  // Quarter past: the tick that publishes the status also starts period 89.
  clock_.advance(15 * 60);
  message_list m;
  for (int t = 2; t < IPTR_HEARTBEAT_TICKS - 1; ++t) rizedad_timer();
  EXPECT_EQ(HbShm->component[0].status_len, 0);
  EXPECT_EQ(nowPeriod, 88);
  rizedad_timer();
  EXPECT_EQ(nowPeriod, 89);
  ASSERT_EQ(HbShm->component[0].status_len, 8);
  // Every port at 1 but 4965 at 2, which shifts out of its byte.
  const BYTE record[8] = {1, 0, 1, 1, 0xFF, 0x7F, 0xFF, 0};
  EXPECT_EQ(memcmp(HbShm->component[0].status, record, 8), 0);
  EXPECT_EQ(HbShm->led[2], 9);
  peer.send("127.0.17.23", 4951, "1");
  tick_after(sock(4951));
  EXPECT_EQ(iptrGetMessage(&m, 4951), 1);
  v = period_value(89);
  EXPECT_EQ(be32(v, 0), static_cast<uint32_t>(kStart + 15 * 60));
  EXPECT_EQ(be32(v, 4 + 20 * 1), 1u);
  EXPECT_EQ(be32(period_value(88), 4 + 20 * 1), 1u);  // the last quarter hour keeps its counts
}

TEST(FormatOutput, GroupsTheTextForEightyColumns) {
  struct Case {
    std::string in;
    int size, len;
    char c;
    std::string want;
  };
  const std::string hex80(80, 'A');
  std::string hex_want;
  for (int g = 0; g < 40; ++g) hex_want += (g == 26 ? "AA" : "AA ");
  const Case cases[] = {
      {"010203", 6, 2, ' ', "01 02 03 "},
      {"0102030", 7, 2, '-', "01-02-03-0-"},
      {"abcdef", 4, 3, '.', "abc.d."},
      {"", 0, 2, ' ', ""},
      {hex80, 80, 2, ' ', hex_want},  // the 27th group ends column 80: no blank
  };
  for (const Case& c : cases) {
    char buf[8192 * 2] = {};
    memcpy(buf, c.in.data(), c.in.size());
    char* end = iptrFormatOutput(buf, c.size, c.len, c.c);
    EXPECT_EQ(std::string(buf), c.want) << c.in;
    EXPECT_EQ(end, buf + c.want.size());
  }
}

}  // namespace

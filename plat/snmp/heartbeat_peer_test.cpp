// Heartbeat and alarm traps as tshark reads them: taken from the platform
// ring, written to a pcap file with the addresses of each message, and
// dissected; the expected values come from a Python model of the message
// layout (testdata/heartbeat_model.py), not from our code.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/shm.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clock.h"
#include "heartbeat.h"
#include "snmp.h"
#include "snmp_ring_fixture.h"
#include "snmp_test_util.h"
#include "test_support.h"

using namespace snmp_test;

namespace {

const uint32_t kShift = ProcessKeyShift();  // its tests run side by side
constexpr time_t kStart = 1700000000;
const char* const kDestinations[] = {"127.0.0.2", "127.0.0.3"};

// What the node published, as the test set it, for the model.
struct Published {
  int leds[HB_LED_NUM] = {};
  std::string status[HB_COMPONENT_NUM];
  std::string json;  // the builds so far

  void led(uint8_t n, uint8_t colour) {
    set_led(n, colour);
    leds[n] = colour;
  }
  void block(uint8_t c, const Bytes& bytes) {
    set_status(c, static_cast<int>(bytes.size()), bytes.data());
    status[c] = hex(bytes);
  }
  // One build the timer is expected to make, with the alarm it carries.
  void expect_build(time_t when, int component, int code, const char* ids = nullptr) {
    std::ostringstream b;
    b << (json.empty() ? "" : ",\n") << "{\"time\": " << when << ", ";
    if (ids) b << "\"ids\": " << ids << ", ";
    b << "\"component\": " << component << ", \"code\": " << code << ", \"leds\": [";
    for (int i = 0; i < HB_LED_NUM; ++i) b << (i ? ", " : "") << leds[i];
    b << "], \"status\": [";
    for (int c = 0; c < HB_COMPONENT_NUM; ++c) b << (c ? ", " : "") << '"' << status[c] << '"';
    b << "]}";
    json += b.str();
  }
};

class HeartbeatTraps : public RingSegment {
 protected:
  void TearDown() override {
    heartbeat_reset();
    RemoveSegment(static_cast<key_t>(HEARTBEAT_SHM_KEY + kShift));
    RingSegment::TearDown();
  }

  // Every trap queued so far, as the transport would put it on the wire.
  std::vector<UdpPacket> taken() {
    std::vector<UdpPacket> out;
    message_list m;
    while (take_sent(&m, true)) {
      Bytes payload(m.msgContent, m.msgContent + m.msgLength);
      out.push_back({m.msgSrcIP, m.msgDstIP, m.msgSrcPort, m.msgDstPort, payload});
    }
    return out;
  }

  FakeClock clock_{kStart};
  ScopedClock scoped_{&clock_};
};

TEST_F(HeartbeatTraps, TsharkReadsTheTrapsTheModelExpects) {
  RemoveSegment(static_cast<key_t>(HEARTBEAT_SHM_KEY + kShift));
  start_rings(kShift);
  reset_engine();
  heartbeat_reset();

  heartbeat_init(0x0102);
  ExistIPNum = 0;
  for (const char* d : kDestinations) ExistIP[ExistIPNum++] = inet_addr(d);

  Published node;
  node.led(2, 1);
  node.led(3, 9);
  node.led(15, 200);  // no longer a nibble: sent as 15
  node.block(0, unhex("0001020304050607"));
  node.block(3, Bytes(600, 0x33));  // kept to 512 bytes
  node.block(4, unhex("0303020105000000"));
  // More than the message holds: component 9 is left out.
  for (uint8_t c = 5; c <= 9; ++c) node.block(c, Bytes(100, static_cast<uint8_t>(0xC0 + c)));
  std::vector<UdpPacket> sent;
  auto tick = [&] {
    heartbeat_timer();
    for (UdpPacket& p : taken()) sent.push_back(p);
  };

  tick();  // the first call: a heartbeat at once
  node.expect_build(kStart, 0, 0, "[1, 2]");

  set_alarm(7, 3);
  set_alarm(7, 3);
  clock_.advance(1);
  tick();
  node.expect_build(kStart + 1, 7, 3);

  // Shorter blocks now: the trailing byte is what the longer message left.
  node.block(3, unhex("aabbcc"));
  for (uint8_t c = 5; c <= 9; ++c) node.block(c, {});
  set_alarm(7, 4);
  set_alarm(7, 5);
  tick();
  node.expect_build(kStart + 1, 7, 5);
  tick();
  node.expect_build(kStart + 1, 7, 5);

  for (int i = 0; i < 500; ++i) tick();
  ASSERT_EQ(sent.size(), 8u) << "nothing more until the 501st call";
  tick();  // the heartbeat repeats the latest alarm sent
  node.expect_build(kStart + 1, 7, 5);

  heartbeat_init(0x0304);
  node.led(0, 4);
  clock_.advance(10);
  tick();
  node.expect_build(kStart + 11, 7, 5, "[3, 4]");
  ASSERT_EQ(sent.size(), 12u);

  // The model's values, one per build.
  std::ofstream("builds.json") << "[" << node.json << "]\n";
  std::string model_out;
  ASSERT_EQ(RunProgram({"/usr/bin/python3", std::string(OMC_SOURCE_DIR) + "/plat/snmp/testdata/heartbeat_model.py",
                        "builds.json"},
                       &model_out),
            0);
  std::vector<std::string> expected = split(model_out, '\n');
  ASSERT_EQ(expected.size(), 6u);

  write_udp_pcap("traps.pcap", sent);
  std::string dissected;
  ASSERT_EQ(RunProgram({"tshark", "-r", "traps.pcap", "-d", "udp.port==4957,snmp", "-T", "fields", "-E",
                        "separator=|", "-E", "occurrence=a", "-E", "aggregator=;", "-e", "ip.src", "-e", "ip.dst",
                        "-e", "udp.srcport", "-e", "udp.dstport", "-e", "snmp.version", "-e", "snmp.community", "-e",
                        "snmp.data", "-e", "snmp.request_id", "-e", "snmp.name", "-e", "snmp.value.octets", "-e",
                        "_ws.malformed", "-e", "_ws.expert.severity"},
                       &dissected),
            0);
  std::vector<std::string> rows = split(dissected, '\n');
  ASSERT_EQ(rows.size(), 12u) << dissected;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i + 1));
    std::vector<std::string> f = split(rows[i], '|');
    ASSERT_GE(f.size(), 10u) << rows[i];
    ASSERT_LE(f.size(), 12u) << rows[i];
    f.resize(12);  // empty last fields
    EXPECT_EQ(f[0], "0.0.0.0");                  // the local address stays 0
    EXPECT_EQ(f[1], kDestinations[i % 2]);
    EXPECT_EQ(f[2], "4957");
    EXPECT_EQ(f[3], "4957");
    EXPECT_EQ(f[4], "1");                        // v2c
    EXPECT_EQ(f[5], "public");
    EXPECT_EQ(f[6], "7");                        // snmpV2-trap
    EXPECT_EQ(f[7], "1");
    EXPECT_EQ(f[8], "1.3.6.1.4.1.32473.2.3.2.0.0.0.0");  // one binding
    EXPECT_EQ(f[9], expected[i / 2]);
    EXPECT_EQ(f[10], "");                        // not malformed
    EXPECT_EQ(f[11], "");                        // no expert notes
  }
}

}  // namespace

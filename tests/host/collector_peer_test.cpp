// The collector end to end on the test host: omc_host --collector polls a
// network element that is a real SNMP agent, net-snmp's snmpd serving the
// CDR ring buffer of tests/element_ring.py (pass_persist) filled with
// records of the decoder tests' Python model, through the transport's
// sockets. The rows the private server holds are compared with the model's
// row by row, and so is the version-1 report the export scheduler writes.
//
// The host runs under libfaketime on 2009-04-20 from 10:05 (when the
// model's records are released); the test moves its clock on through
// faketime's timestamp file, so that an element's five-second rest ends at
// once and the quarter-hour export comes within seconds. The host is on
// 127.0.19.21 (key shift 882442), the element on 127.0.19.20:16190; the
// host that fails to start on 127.0.19.22 (882444); the host of the
// oversized answers on 127.0.19.24 (882446), its element on 127.0.19.23.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "collector_host.h"
#include "collector_support.h"
#include "element_ring.h"
#include "host_peer_util.h"
#include "snmpd_peer.h"
#include "testutil.h"

using namespace host_test;
using omctest::At;
using omctest::ElementRing;
using omctest::Lines;
using omctest::LoadRing;
using omctest::ReadFile;
using omctest::Ring;
using omctest::RootSql;
using omctest::Rows;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char* kHostIp = "127.0.19.21";
constexpr const char* kElementIp = "127.0.19.20";
constexpr uint16_t kElementPort = 16190;
constexpr uint32_t kKeyShift = 882442;
const std::string kMscHour = "CDR_DB.cdrFromMSC_10";
const std::string kLogDir = "/usr/local/omc/log";
const std::string kLogFile = kLogDir + "/cdrlog_20090420.log";

std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
  std::vector<uint32_t> out;
  for (uint32_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

std::string Log() { return ReadFile(kLogFile); }

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

class CollectorEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kLibFaketime)) << "libfaketime is missing (scripts/setup.sh installs faketime)";
    omctest::UseServerAccount();
    fs::create_directories(kLogDir);
    fs::remove(kLogFile);
  }

  // The station lives until the element has stopped, which writes into it.
  Station& MakeStation(const char* ip, uint32_t shift) {
    station_ = std::make_unique<Station>("host", ip, shift);
    return *station_;
  }
  // The station's files and the element on `element_ip`, a ring of 32.
  snmp_test::Snmpd& StartElement(const Station& st, const char* element_ip) {
    state_ = (st.dir / "element").string();
    element_ = host_test::StartElement(st, element_ip, kElementPort, state_, 32);
    return *element_;
  }

  std::string Pointers() const { return RingPointers(state_); }
  // Waits until the element's tail is `tail` and its head too.
  bool CaughtUp(uint32_t tail) const {
    const std::string want = std::to_string(tail) + " " + std::to_string(tail);
    return wait_for([&] { return Pointers() == want; }, 15000);
  }
  // The ring indexes the element was asked for since the last call, each
  // once, in order.
  std::vector<uint32_t> Reads() const {
    const std::string path = state_ + "/reads.txt";
    std::set<uint32_t> read;
    for (const std::string& line : Lines(ReadFile(path))) read.insert(static_cast<uint32_t>(std::stoul(line)));
    std::ofstream(path, std::ios::trunc);
    return {read.begin(), read.end()};
  }

  std::unique_ptr<Station> station_;
  std::string state_;
  std::unique_ptr<snmp_test::Snmpd> element_;
};

TEST_F(CollectorEndToEnd, PollsARealAgentIntoTheHourlyTablesAndExportsThem) {
  Station& st = MakeStation(kHostIp, kKeyShift);
  const std::string dir = st.dir.string();
  snmp_test::Snmpd& element = StartElement(st, kElementIp);
  ASSERT_TRUE(element.ready());

  // The first cycle: everything the element holds, the tail written back.
  ElementRing({"fill", state_, "msc", "1", "20", "1"});
  FakedClock clock(st.dir / "faketime.rc", At(20, 10, 5, 0));
  Host host(st, {"--tick-ms", "30", "--collector"}, clock.env());
  ASSERT_TRUE(host.ready()) << host.output() << host.errors();
  EXPECT_THAT(host.startup(), HasSubstr("cdrGatherer is starting ......\n"));
  ASSERT_TRUE(CaughtUp(20)) << Pointers() << Log();
  EXPECT_EQ(Reads(), Range(0, 20));
  Ring ring = LoadRing("msc", 1, 20, 1);
  std::string rows = ring.rows;
  EXPECT_EQ(Rows(kMscHour, ring.columns), rows);

  // A second cycle takes only the new records.
  ElementRing({"fill", state_, "msc", "21", "10", "1"});
  clock.advance(6);  // the rest after "nothing new" is over
  ASSERT_TRUE(CaughtUp(30)) << Pointers() << Log();
  EXPECT_EQ(Reads(), Range(20, 30));
  rows += LoadRing("msc", 21, 10, 1).rows;
  EXPECT_EQ(Rows(kMscHour, ring.columns), rows);

  // Forty records into the ring of 32: the eight oldest are overwritten
  // before they are read, the collector starts at the oldest one left.
  ElementRing({"fill", state_, "msc", "31", "40", "1"});
  clock.advance(6);
  ASSERT_TRUE(CaughtUp(70)) << Pointers() << Log();
  EXPECT_EQ(Reads(), Range(38, 70));
  rows += LoadRing("msc", 39, 32, 1).rows;
  EXPECT_EQ(Rows(kMscHour, ring.columns), rows);

  // The element restarts: its ring empty, its index from 0 again, its old
  // tail kept; five new records are read from index 0.
  element.pause();
  ElementRing({"restart", state_, "--keep-tail"});
  ElementRing({"fill", state_, "msc", "71", "5", "1"});
  element.resume();
  clock.advance(6);
  ASSERT_TRUE(CaughtUp(5)) << Pointers() << Log();
  EXPECT_EQ(Reads(), Range(0, 5));
  EXPECT_THAT(Log(), HasSubstr("[INFO][check_pointer]:Get the info first, the head pointer get the max value already "
                               "and some cdr may miss, head=5[00000005], tail=70[00000046], 320-1-0\n"));
  rows += LoadRing("msc", 71, 5, 1).rows;
  EXPECT_EQ(Rows(kMscHour, ring.columns), rows);

  // The element stops answering: the request times out; once it answers
  // again it is polled again and read where it stands.
  const std::string timed_out = "[ERR][cdr_receive]:GET_INFO_RESPONSE timeout, request id=";
  const int timeouts = Count(Log(), timed_out);
  element.pause();
  ElementRing({"fill", state_, "msc", "76", "5", "1"});
  clock.advance(6);
  ASSERT_TRUE(wait_for([&] { return Count(Log(), timed_out) > timeouts; }, 10000)) << Log();
  EXPECT_EQ(Pointers(), "10 5");
  element.resume();
  clock.advance(6);
  ASSERT_TRUE(CaughtUp(10)) << Pointers() << Log();
  EXPECT_EQ(Reads(), Range(5, 10));
  rows += LoadRing("msc", 76, 5, 1).rows;
  EXPECT_EQ(Rows(kMscHour, ring.columns), rows);
  EXPECT_THAT(Log(), Not(HasSubstr("Excute fail")));

  // The quarter 10:00-10:15 ends, and a little over a minute later its
  // version-1 report is written from the hourly table, then copied. The
  // clock gets near the boundary first: a jump over it would count as the
  // minute's wait.
  const std::string slow_tick = "[ERR][cdr_timer]: The previous timer consume too much time";
  const int slow_ticks = Count(Log(), slow_tick);
  clock.advance_to(At(20, 10, 14, 50));
  ASSERT_TRUE(wait_for([&] { return Count(Log(), slow_tick) > slow_ticks; })) << Log();
  clock.advance_to(At(20, 10, 15, 1));
  ASSERT_TRUE(wait_for([&] { return Count(Log(), "[INFO][cdr_clock_timer]:prepare to create csv file") == 1; }))
      << Log();
  EXPECT_THAT(Log(), Not(HasSubstr("start to create csv file")));
  clock.advance(61);
  const std::string report = dir + "/cdrFromMSC/cdrFromMSC_2009_04_20_10_00.csv";
  ASSERT_TRUE(wait_for([&] { return Log().find("###check csv file " + report) != std::string::npos; })) << Log();
  const std::string text = ReadFile(report);
  // Its second line carries the time of the export.
  int h = 0, m = 0, s = 0;
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 2u);
  ASSERT_EQ(sscanf(lines[1].c_str(), "START DATE: 04/20/2009 \t START TIME: %d:%d:%d", &h, &m, &s), 3) << lines[1];
  const time_t exported = At(20, h, m, s);
  EXPECT_GT(exported, At(20, 10, 16, 0));
  EXPECT_LT(exported, At(20, 10, 16, 40));
  char clock_text[32];
  snprintf(clock_text, sizeof clock_text, "2009-04-20 %02d:%02d:%02d", h, m, s);
  EXPECT_EQ(text, omctest::ExportedReport(rows, report, clock_text));
  EXPECT_EQ(ReadFile(dir + "/sending/cdrFromMSC_2009_04_20_10_00.csv"), text);

  EXPECT_EQ(host.stop(), 0);
  EXPECT_FALSE(st.has_segment(RIZEDAD_SHM_KEY));
}

// Records of some 200 octets: sixteen of them make an answer of some 3,600
// bytes, which snmpd sends whole (no tooBig) and the transport's 1514-byte
// datagram cannot hold. Each request that brings no usable answer asks
// for one record less the next time, until the answers fit.
TEST_F(CollectorEndToEnd, AnswersTooBigForOneDatagramAreAskedForInSmallerBatches) {
  Station& st = MakeStation("127.0.19.24", kKeyShift + 4);
  snmp_test::Snmpd& element = StartElement(st, "127.0.19.23");
  ASSERT_TRUE(element.ready());
  ElementRing({"fill", state_, "calls", "1", "24", "1"});
  FakedClock clock(st.dir / "faketime.rc", At(20, 10, 5, 0));
  Host host(st, {"--tick-ms", "30", "--collector"}, clock.env());
  ASSERT_TRUE(host.ready()) << host.output() << host.errors();

  // An element whose request brought no answer rests five seconds: the
  // test's clock ends each rest once the log says it began. How many rests
  // there are depends on how fast the element answers, so each is waited
  // for, not guessed at.
  const std::string rest_begins = "_RESPONSE timeout, request id=";
  bool caught_up = false;
  for (int rests = 0; rests < 40 && !caught_up; ++rests) {
    const int before = Count(Log(), rest_begins);
    caught_up = false;
    ASSERT_TRUE(wait_for([&] { return (caught_up = Pointers() == "24 24") || Count(Log(), rest_begins) > before; },
                         30000))
        << Pointers() << Log();
    if (!caught_up) clock.advance(6);
  }
  ASSERT_TRUE(caught_up) << Pointers() << Log();
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("curr num=16, change var num=15")) << log;
  EXPECT_THAT(log, Not(HasSubstr("skip it")));
  EXPECT_EQ(Reads(), Range(0, 24));
  const Ring ring = LoadRing("calls", 1, 24, 1);
  EXPECT_EQ(Rows(kMscHour, ring.columns), ring.rows);
  EXPECT_EQ(host.stop(), 0);
}

// A collector that cannot start ends the host with its own status, and the
// host's segments go with it.
TEST_F(CollectorEndToEnd, AFailedStartUpEndsTheHostWithTheCollectorsStatus) {
  Station& st = MakeStation("127.0.19.22", kKeyShift + 2);
  st.write("omcd.conf", "omcSysNo=1\n");  // and no NR.conf
  omctest::ResetCollectorDatabase(st.dir.string());
  RootSql("DELETE FROM OMC_PUB.sysInfo;");
  FakedClock clock(st.dir / "faketime.rc", At(20, 10, 5, 0));
  Host host(st, {"--collector"}, clock.env());
  EXPECT_FALSE(host.ready());
  EXPECT_EQ(host.stop(), 1);
  EXPECT_TRUE(host.output().ends_with("\ncdrGatherer is starting ......\n")) << host.output() << host.errors();
  EXPECT_THAT(Log(), HasSubstr("Fatal Error: The NR.conf does not exist!"));
  EXPECT_FALSE(st.has_segment(RIZEDAD_SHM_KEY));
  EXPECT_FALSE(st.has_segment(HEARTBEAT_SHM_KEY));
}

}  // namespace

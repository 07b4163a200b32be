// The export scheduler's clock and windows, which need no server. The
// clock is the fake one (local time = UTC); the CDR log is the fixed file
// of its day under /usr/local/omc/log. The exports themselves are tested
// against the server in tests/collector_test.cpp.
#include "cdrdb.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock.h"
#include "omcDbLib.h"
#include "testutil.h"

namespace fs = std::filesystem;
using omctest::ReadFile;

namespace {

time_t At(int day, int hour, int min, int sec) { return omctest::UtcTime(2009, 4, day, hour, min, sec); }

class SchedulerClock : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OMC_LOG_DIR);
    fs::remove(kLog);
    memset(&cdr_file_mng, 0, sizeof cdr_file_mng);
    memset(&table_mng, 0, sizeof table_mng);
  }
  // Starts the clock at `start` with `quarters` per export.
  void Start(time_t start, int quarters) {
    clock_.set_now(start);
    cdr_file_mng.generate_timeout = quarters;
    cdr_clock_init();
  }
  // Ticks of one second up to `until`; the times at which an export and a
  // clearing were prepared, as seconds from `until`'s day start.
  void TickUntil(time_t until, std::vector<time_t>* exports, std::vector<time_t>* clears) {
    while (clock_.now().tv_sec < until) {
      clock_.advance(1);
      ASSERT_EQ(cdr_clock_timer(), 1u);
      if (cdr_file_mng.state == 1 && cdr_file_mng.prepare_time == static_cast<unsigned>(clock_.now().tv_sec))
        exports->push_back(clock_.now().tv_sec);
      if (table_mng.state == 1 && table_mng.prepare_time == static_cast<unsigned>(clock_.now().tv_sec))
        clears->push_back(clock_.now().tv_sec);
      cdr_file_mng.state = table_mng.state = 0;
    }
  }

  static constexpr const char* kLog = "/usr/local/omc/log/cdrlog_20090422.log";
  FakeClock clock_;
  ScopedClock use_clock_{&clock_};
};

TEST_F(SchedulerClock, ExportsFallOnTheQuartersOfTheInterval) {
  struct Case {
    int quarters;
    std::vector<time_t> exports;
  };
  const std::vector<Case> cases = {
      {1, {At(22, 10, 30, 0), At(22, 10, 45, 0), At(22, 11, 0, 0), At(22, 11, 15, 0), At(22, 11, 30, 0)}},
      {2, {At(22, 10, 30, 0), At(22, 11, 0, 0), At(22, 11, 30, 0)}},
      {4, {At(22, 11, 0, 0)}},
  };
  for (const Case& c : cases) {
    SetUp();
    Start(At(22, 10, 20, 0), c.quarters);
    EXPECT_EQ(cdr_file_mng.time_instance, 41);
    std::vector<time_t> exports, clears;
    TickUntil(At(22, 11, 30, 0), &exports, &clears);
    EXPECT_EQ(exports, c.exports) << c.quarters;
    EXPECT_EQ(clears, std::vector<time_t>{At(22, 11, 0, 0)}) << c.quarters;
    EXPECT_EQ(cdr_file_mng.time_instance, 46);
  }
  EXPECT_EQ(ReadFile(kLog), "11:00:00: [INFO][cdr_clock_timer]:prepare to clear table\n\n"
                           "11:00:00: [INFO][cdr_clock_timer]:prepare to create csv file\n\n");
}

TEST_F(SchedulerClock, DayEndsAtQuarterNinetyFive) {
  Start(At(22, 23, 44, 59), 1);
  EXPECT_EQ(cdr_file_mng.time_instance, 94);
  std::vector<time_t> exports, clears;
  TickUntil(At(23, 0, 0, 0), &exports, &clears);
  EXPECT_EQ(exports, (std::vector<time_t>{At(22, 23, 45, 0), At(23, 0, 0, 0)}));
  EXPECT_EQ(cdr_file_mng.time_instance, 0);
}

// The quarter and the hour are read from the wall clock on every tick: a
// loop paused for 40 minutes is at 11:00 afterwards, with the full hour
// passed as well.
TEST_F(SchedulerClock, APausedLoopReadsTheWallClock) {
  Start(At(22, 10, 20, 0), 1);
  clock_.advance(40 * 60);
  EXPECT_EQ(cdr_clock_timer(), 2400u);
  EXPECT_EQ(cdr_file_mng.time_instance, 44);
  EXPECT_EQ(cdr_file_mng.state, 1);
  EXPECT_EQ(table_mng.state, 1);
  cdr_file_mng.state = 0;
  clock_.set_now(At(22, 11, 14, 59));
  cdr_clock_timer();
  EXPECT_EQ(cdr_file_mng.state, 0);
  clock_.advance(1);
  cdr_clock_timer();
  EXPECT_EQ(cdr_file_mng.state, 1);
  EXPECT_EQ(cdr_file_mng.time_instance, 45);
}

// A clock set back gives no seconds and reads the new quarter; a boundary
// already reached is not prepared again.
TEST_F(SchedulerClock, AClockSetBackReadsTheNewQuarter) {
  Start(At(22, 10, 50, 0), 1);
  clock_.set_now(At(22, 10, 40, 0));
  EXPECT_EQ(cdr_clock_timer(), 0u);
  EXPECT_EQ(cdr_file_mng.time_instance, 42);
  EXPECT_EQ(ReadFile(kLog), "10:40:00: [WARN][cdr_clock_timer]:system time has been changed\n");
  std::vector<time_t> exports, clears;
  TickUntil(At(22, 11, 0, 0), &exports, &clears);
  EXPECT_EQ(exports, (std::vector<time_t>{At(22, 11, 0, 0)}));
  EXPECT_EQ(cdr_file_mng.time_instance, 44);
}

TEST_F(SchedulerClock, WindowOfTheIntervalJustEnded) {
  struct Case {
    time_t at;
    int quarters;
    std::string condition, date;
    int hour;
  };
  const std::vector<Case> cases = {
      {At(22, 11, 1, 1), 4, "releaseTime >= '2009-04-22 10:00:00' and releaseTime < '2009-04-22 11:00:00'",
       "2009_04_22_10", 10},
      {At(22, 10, 46, 4), 1, "releaseTime >= '2009-04-22 10:30:00' and releaseTime < '2009-04-22 10:45:00'",
       "2009_04_22_10_30", 10},
      {At(22, 11, 1, 1), 2, "releaseTime >= '2009-04-22 10:30:00' and releaseTime < '2009-04-22 11:00:00'",
       "2009_04_22_10_30", 10},
      {At(23, 0, 1, 1), 1, "releaseTime >= '2009-04-22 23:45:00' and releaseTime < '2009-04-23 00:00:00'",
       "2009_04_22_23_45", 23},
      {At(23, 0, 1, 1), 2, "releaseTime >= '2009-04-22 23:30:00' and releaseTime < '2009-04-23 00:00:00'",
       "2009_04_22_23_30", 23},
      {At(23, 0, 1, 1), 4, "releaseTime >= '2009-04-22 23:00:00' and releaseTime < '2009-04-23 00:00:00'",
       "2009_04_22_23", 23},
      {At(1, 0, 1, 1), 4, "releaseTime >= '2009-03-31 23:00:00' and releaseTime < '2009-04-01 00:00:00'",
       "2009_03_31_23", 23},
  };
  for (const Case& c : cases) {
    Start(c.at, c.quarters);
    char condition[CDR_TIME_CONDITION];
    char date[CDR_TIME_TABLE];
    EXPECT_EQ(get_time_condition(condition, "releaseTime", date), c.hour);
    EXPECT_EQ(std::string(condition), c.condition);
    EXPECT_EQ(std::string(date), c.date);
  }
}

TEST(EmptyExportAlarm, CodeByElementType) {
  const std::vector<std::pair<int, int>> codes = {{320, 1}, {325, 3}, {330, 2}, {350, 5}, {360, 4},
                                                  {375, 6}, {380, 9}, {386, 10}, {0, 99}, {321, 99}};
  for (const auto& [type, code] : codes) EXPECT_EQ(cdr_export_alarm_code(type), code) << type;
}

}  // namespace

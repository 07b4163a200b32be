#include "clock.h"

#include <gtest/gtest.h>

TEST(Clock, FakeClockIsInstalledForAScopeAndReadThroughTheSeam) {
  OmcClock* system = &omc_clock();
  {
    FakeClock fake(1700000000, 250000);
    ScopedClock use(&fake);
    EXPECT_EQ(&omc_clock(), &fake);
    EXPECT_EQ(omc_time(), 1700000000);
    fake.advance(5);
    EXPECT_EQ(omc_time(), 1700000005);

    // set() moves the fake, never the machine.
    timeval tv{1800000000, 7};
    EXPECT_EQ(omc_clock().set(tv), 0);
    EXPECT_EQ(omc_clock().now().tv_sec, 1800000000);
    EXPECT_EQ(omc_clock().now().tv_usec, 7);
    fake.refuse_set(true);
    EXPECT_EQ(omc_clock().set(timeval{1, 0}), -1);
    EXPECT_EQ(omc_time(), 1800000000);
    EXPECT_EQ(fake.set_calls(), 2);
  }
  EXPECT_EQ(&omc_clock(), system);
}

TEST(Clock, FakeLocalTimeIsUtcShiftedByItsOffset) {
  // python3 -c "import datetime as d; print(d.datetime.fromtimestamp(1700000000 + 8*3600, d.timezone.utc))"
  // -> 2023-11-15 06:13:20+00:00
  FakeClock fake;
  fake.set_utc_offset(8 * 3600);
  ScopedClock use(&fake);
  tm t = omc_localtime(1700000000);
  EXPECT_EQ(t.tm_year + 1900, 2023);
  EXPECT_EQ(t.tm_mon + 1, 11);
  EXPECT_EQ(t.tm_mday, 15);
  EXPECT_EQ(t.tm_hour, 6);
  EXPECT_EQ(t.tm_min, 13);
  EXPECT_EQ(t.tm_sec, 20);
}

TEST(Clock, MonotonicClockRunsOnlyWithTimePassing) {
  FakeClock fake(1700000000);
  ScopedClock use(&fake);
  const time_t start = omc_monotonic();
  fake.advance(30);
  EXPECT_EQ(omc_monotonic(), start + 30);
  // Steps of the time of day, either way, leave it where it is.
  fake.set_now(1700000000 + 3600);
  EXPECT_EQ(omc_clock().set(timeval{1600000000, 0}), 0);
  fake.advance(-60);
  EXPECT_EQ(omc_monotonic(), start + 30);
  EXPECT_EQ(omc_time(), 1600000000 - 60);

  // The system's monotonic clock never goes back.
  omc_set_clock(nullptr);
  const time_t a = omc_monotonic();
  EXPECT_GE(omc_monotonic(), a);
  EXPECT_GT(a, 0);
  omc_set_clock(&fake);
}

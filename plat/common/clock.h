// The one seam through which the platform reads and sets the host clock.
//
// Engine time, time stamps, quarter-hour slots and the time master all go
// through omc_clock(). Tests install a FakeClock, so they never depend on the
// real time of day and never set this machine's clock.
#pragma once

#include <sys/time.h>

#include <ctime>

class OmcClock {
 public:
  virtual ~OmcClock() = default;
  // Current time, seconds and microseconds since 1970.
  virtual timeval now() = 0;
  // Broken-down local time of t.
  virtual tm local(time_t t) = 0;
  // Sets the clock; 0 on success, -1 with errno when refused (as
  // settimeofday).
  virtual int set(const timeval& tv) = 0;
  // Seconds of a clock that only runs forward, whatever is done to the
  // time of day (CLOCK_MONOTONIC): for measuring how long ago something was.
  virtual time_t monotonic();
};

// The clock in use: the system clock unless a test installed another.
OmcClock& omc_clock();
// Installs `clock` (not owned; it must outlive its use); nullptr restores
// the system clock.
void omc_set_clock(OmcClock* clock);

// Shorthands over omc_clock().
time_t omc_time();           // whole seconds
tm omc_localtime(time_t t);  // local time of t
time_t omc_monotonic();      // whole seconds of the monotonic clock

// A clock that stands still until told otherwise. local() answers UTC shifted
// by a fixed offset, so results do not depend on the machine's time zone;
// set() moves the fake time and counts the calls. advance() is time passing
// (the monotonic clock runs with it, forward only); set_now() and set() step
// the time of day alone, as an operator or NTP would.
class FakeClock : public OmcClock {
 public:
  explicit FakeClock(time_t sec = 0, suseconds_t usec = 0) { now_.tv_sec = sec; now_.tv_usec = usec; }
  timeval now() override { return now_; }
  tm local(time_t t) override;
  int set(const timeval& tv) override;
  time_t monotonic() override { return monotonic_; }

  void set_now(time_t sec, suseconds_t usec = 0) { now_.tv_sec = sec; now_.tv_usec = usec; }
  void advance(time_t sec) {
    now_.tv_sec += sec;
    if (sec > 0) monotonic_ += sec;
  }
  void set_utc_offset(long seconds) { utc_offset_ = seconds; }
  void refuse_set(bool refuse) { refuse_set_ = refuse; }
  int set_calls() const { return set_calls_; }

 private:
  timeval now_{};
  time_t monotonic_ = 0;
  long utc_offset_ = 0;
  bool refuse_set_ = false;
  int set_calls_ = 0;
};

// Installs a clock for the life of a scope, then restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(OmcClock* clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  OmcClock* previous_;
};

#include "clock.h"

#include <cerrno>

namespace {

class SystemClock : public OmcClock {
 public:
  timeval now() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv;
  }
  tm local(time_t t) override {
    tm out{};
    localtime_r(&t, &out);
    return out;
  }
  int set(const timeval& tv) override { return settimeofday(&tv, nullptr) == 0 ? 0 : -1; }
};

SystemClock system_clock;
OmcClock* current = &system_clock;

}  // namespace

OmcClock& omc_clock() { return *current; }

void omc_set_clock(OmcClock* clock) { current = clock ? clock : &system_clock; }

time_t OmcClock::monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

time_t omc_time() { return current->now().tv_sec; }

time_t omc_monotonic() { return current->monotonic(); }

tm omc_localtime(time_t t) { return current->local(t); }

tm FakeClock::local(time_t t) {
  time_t shifted = t + utc_offset_;
  tm out{};
  gmtime_r(&shifted, &out);
  return out;
}

int FakeClock::set(const timeval& tv) {
  ++set_calls_;
  if (refuse_set_) {
    errno = EPERM;  // as settimeofday without the right
    return -1;
  }
  now_ = tv;
  return 0;
}

ScopedClock::ScopedClock(OmcClock* clock) : previous_(&omc_clock()) { omc_set_clock(clock); }

ScopedClock::~ScopedClock() { omc_set_clock(previous_); }

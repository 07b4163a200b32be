// The console's tests run under a key shift of their own: registering a
// handler publishes heartbeat component 4, which attaches the heartbeat area.
#include <gtest/gtest.h>

#include "heartbeat.h"
#include "pub_inet.h"
#include "debug_test_util.h"
#include "test_support.h"

namespace {

class ConsoleKeyShift : public ::testing::Environment {
 public:
  static key_t area() { return static_cast<key_t>(HEARTBEAT_SHM_KEY + debug_test::kConsoleShift); }

  void SetUp() override {
    qmt2_bind_ip = 0;  // station parameters count as read: no bind address
    qmt2_shm_shift = debug_test::kConsoleShift;
    RemoveSegment(area());
  }
  void TearDown() override {
    heartbeat_reset();
    RemoveSegment(area());
  }
};

const auto* const env = ::testing::AddGlobalTestEnvironment(new ConsoleKeyShift);

}  // namespace

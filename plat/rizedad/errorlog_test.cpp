#include "errorlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

using ::testing::Eq;
using ::testing::ExitedWithCode;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

std::string errtext(int e) { return strerror(e); }

// The switches are process-wide; every test leaves them as it found them.
class ErrorLog : public ::testing::Test {
 protected:
  void TearDown() override {
    SetDebugFlag();
    closelog();
  }
};

TEST_F(ErrorLog, LinesOnStandardErrorWithAndWithoutTheSystemError) {
  struct Case {
    const char* name;
    void (*call)();
    std::string want;
  };
  const Case cases[] = {
      {"log_ret keeps errno across formatting",
       [] {
         errno = EINVAL;
         log_ret("%s: %s: shmdt", "rizedad", "Terminate");
       },
       "rizedad: Terminate: shmdt: " + errtext(EINVAL) + "\n"},
      {"log_msg has no error text",
       [] {
         errno = EINVAL;
         log_msg("Socket(%d) failed", 4957);
       },
       "Socket(4957) failed\n"},
      {"log_debug while developing", [] { log_debug("step %d", 3); }, "step 3\n"},
      {"log_debug otherwise",
       [] {
         under_develop = 0;
         log_debug("step %d", 3);
         under_develop = 1;
       },
       ""},
  };
  for (const Case& c : cases) {
    CaptureStderr();
    c.call();
    EXPECT_EQ(GetCapturedStderr(), c.want) << c.name;
  }
}

TEST_F(ErrorLog, LongLineIsCutAndStillEndsWithItsLineFeed) {
  const std::string word(10000, 'w');
  CaptureStderr();
  errno = EPERM;
  log_ret("%s", word.c_str());
  const std::string got = GetCapturedStderr();
  ASSERT_EQ(got.size(), 8191u);  // 8192-byte buffer with its NUL
  EXPECT_EQ(got.back(), '\n');
  EXPECT_EQ(got.find_first_not_of('w'), 8190u);
}

TEST_F(ErrorLog, SyslogTakesTheLineAsData) {
  // LOG_PERROR makes the C library echo what it sends to syslog on standard
  // error, so the line that syslog got can be read back.
  debug = 0;
  log_open("rizedad", LOG_PERROR, LOG_USER);
  CaptureStderr();
  log_msg("%s", "100% %s %n %x");
  EXPECT_EQ(GetCapturedStderr(), "rizedad: 100% %s %n %x\n");

  // While debugging, log_open leaves syslog alone and lines go to stderr.
  closelog();
  SetDebugFlag();
  log_open("other", LOG_PERROR, LOG_USER);
  CaptureStderr();
  log_msg("plain");
  EXPECT_EQ(GetCapturedStderr(), "plain\n");
}

TEST(ErrorLogDeathTest, SysAndQuitEndTheProcessWithStatusTwo) {
  EXPECT_EXIT(
      {
        errno = EACCES;
        log_sys("%s: %s: shmat", "rizedad", "ShmInit");
      },
      ExitedWithCode(2), Eq("rizedad: ShmInit: shmat: " + errtext(EACCES) + "\n"));
  EXPECT_EXIT(
      {
        errno = EACCES;
        log_quit("%s: %s", "rizedad", "stop");
      },
      ExitedWithCode(2), Eq("rizedad: stop\n"));
}

}  // namespace

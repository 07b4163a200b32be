#include "pub_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct DumpCase {
  std::vector<uint8_t> data;
  const char* text;
};
struct BinCase {
  std::vector<uint8_t> data;
  const char* text;
};

// Expected dumps computed by Python (see the generator beside the file).
#include "testdata/pub_log_cases.inc"

TEST(TxtColor, WrapsTextInPlace) {
  struct Case {
    int attr, fg, bg;
    const char* text;
    const char* out;
  };
  const Case cases[] = {
      {1, 1, 0, "Error", "\x1b[1;31;40mError\x1b[0;37;40m"},
      {1, 3, 0, " OK ", "\x1b[1;33;40m OK \x1b[0;37;40m"},
      {1, 0, 7, "", "\x1b[1;30;47m\x1b[0;37;40m"},
      {0, 6, 4, "a\r\n", "\x1b[0;36;44ma\r\n\x1b[0;37;40m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    size_t room = strlen(c.text) + 1 + TXT_COLOR_EXTRA;
    std::vector<char> buf(room + 4, '#');
    memcpy(buf.data(), c.text, strlen(c.text) + 1);
    EXPECT_EQ(TxtColor(c.attr, c.fg, c.bg, buf.data()), buf.data());
    EXPECT_STREQ(buf.data(), c.out);
    EXPECT_EQ(strlen(buf.data()), strlen(c.text) + 20);
    EXPECT_EQ(std::string(buf.begin() + room, buf.end()), "####");
  }
}

TEST(MsgToFmtLog, DumpsLikePython) {
  for (const auto& c : kDumpCases) {
    SCOPED_TRACE(c.data.size());
    int need = static_cast<int>(strlen(c.text)) + 1;
    std::vector<char> buf(need + 4, '#');
    EXPECT_EQ(MsgToFmtLog(c.data.data(), static_cast<int>(c.data.size()), buf.data(), need), need);
    EXPECT_STREQ(buf.data(), c.text);
    EXPECT_EQ(std::string(buf.begin() + need, buf.end()), "####");
  }
}

TEST(ByteBinToStr, BitsLikePython) {
  for (const auto& c : kBinCases) {
    std::vector<char> buf(8 * c.data.size() + 1 + 4, '#');
    EXPECT_EQ(ByteBinToStr(buf.data(), c.data.data(), static_cast<int>(c.data.size())),
              buf.data());
    EXPECT_STREQ(buf.data(), c.text);
    EXPECT_EQ(buf[8 * c.data.size() + 1], '#');
  }
}

TEST(FLogMsg, PrintsCallerTextVerbatim) {
  testing::internal::CaptureStdout();
  FLogMsg(0xFFFFFFFF, "%s|%d\n", "100%s done %n%x", 7);
  FLogMsg(0, "plain\n");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "100%s done %n%x|7\nplain\n");
}

}  // namespace

// The port table ./conf/rizedad.conf: reading its fixed columns, refusing
// bad lines with their messages, and rewriting it whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "rizedad.h"
#include "test_support.h"

namespace {

void write_table(const std::string& text) { std::ofstream("conf/rizedad.conf", std::ios::binary) << text; }

// What ConfigurePort printed.
std::string configure() {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ConfigurePort(), 1);
  return testing::internal::GetCapturedStdout();
}

struct Port {
  uint8_t type, capability, buffered, onoff, convert;
  uint16_t real;
  bool operator==(const Port&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Port& p) {
  return o << "type " << int(p.type) << " cap " << int(p.capability) << " access " << int(p.buffered) << " onoff "
           << int(p.onoff) << " real " << int(p.convert) << "/" << p.real;
}
Port port(int number) {
  const PORT_STATUS& ps = port_status[number - IPTR_PORT_BASE];
  return {ps.type, ps.capability, ps.buffered, rizedadInfo.debug_msg.port_onoff[number - IPTR_PORT_BASE],
          ps.convert_flag, ps.real_portno};
}
// The table as it is without a file.
Port default_port(int number) { return {IPTR_UDP, static_cast<uint8_t>(number == 4950 ? 6 : 2), 0, 1, 0, 0}; }

class PortTable : public ::testing::Test {
 protected:
  void SetUp() override { memset(&rizedadInfo, 0, sizeof rizedadInfo); }
  void TearDown() override { rizedad_reset(); }
  ScratchDir dir_;
};

TEST_F(PortTable, WithoutAFileEveryPortIsBufferedUdp) {
  EXPECT_EQ(configure(), "./conf/rizedad.conf not found!\n");
  for (int p = 4950; p <= 4973; ++p) EXPECT_EQ(port(p), default_port(p)) << p;
  EXPECT_EQ(port_convert_flag, 0);
}

TEST_F(PortTable, LinesAreReadByTheirColumnsAndBadOnesRefused) {
  // Its tail, beyond what a line holds, would read as a good line.
  const std::string long_line = "4958=" + std::string(1018, 'x') + "4959=tcp,1,buffer\n";
  struct Case {
    const char* name;
    std::string file;
    std::string printed;
    std::function<void(Port*)> change;  // from the defaults, by port number
    int port;
  };
  const Case cases[] = {
      {"console port over tcp", "4965=tcp,2,buffer\n", "", [](Port* p) { p->type = 1, p->onoff = 2; }, 4965},
      {"no line end at the end of the file", "4965=tcp,2,buffer", "Error line: 4965=tcp,2,buffer len=17\n",
       nullptr, 4965},
      {"console port never off", "4965=tcp,0,buffer\n", "", [](Port* p) { p->type = 1, p->onoff = 2; }, 4965},
      {"capability modulo 7, any case", "4950=UDP,9,DIRECT\n", "",
       [](Port* p) { p->capability = 2, p->buffered = 1, p->onoff = 2; }, 4950},
      {"CR LF", "4953=tcp,3,direct\r\n", "", [](Port* p) { p->type = 1, p->capability = 3, p->buffered = 1, p->onoff = 3; },
       4953},
      {"other separators", "4953 udp;0:buffer\n", "", [](Port* p) { p->capability = 0, p->onoff = 0; }, 4953},
      {"18 characters", "4953=tcp,3,directX\n", "Error line: 4953=tcp,3,directX\n len=19\n", nullptr, 4953},
      {"CR inside", "4953=tcp,3,direc\r\r\n", "Error line: 4953=tcp,3,direc\r\r\n (error access type)!\n", nullptr,
       4953},
      {"port out of range", "4980=udp,1,buffer\n", "Error line: 4980=udp,1,buffer\n (error port)!\n", nullptr, 4950},
      {"port not a number", "49x0=udp,1,buffer\n", "Error line: 49x0=udp,1,buffer\n (error port)!\n", nullptr, 4950},
      {"socket type", "4952=sct,1,buffer\n", "Error line: 4952=sct,1,buffer\n (error socket type)!\n", nullptr,
       4952},
      {"capability not a digit", "4952=udp,x,buffer\n", "Error line: 4952=udp,x,buffer\n (error capability)!\n",
       nullptr, 4952},
      {"access type", "4952=udp,1,bufxer\n", "Error line: 4952=udp,1,bufxer\n (error access type)!\n", nullptr,
       4952},
      {"comments and empty lines", "# 4954=tcp,1,buffer\n\n\r\n4954=tcp,1,buffer #x\n", "", nullptr, 4954},
      {"a long line is one line", long_line, "Error line: " + long_line.substr(0, 1023) + " len=1023\n", nullptr,
       4959},
      {"real port", "[port transfer]\n4951=5100\n", "", [](Port* p) { p->convert = 1, p->real = 5100; }, 4951},
      {"real port outside its section", "4951=5100\n", "Error line: 4951=5100\n len=10\n", nullptr, 4951},
      {"section names in any case", "[PORT TRANSFER]\n4955=6000\n[Port Flag]\n4955=6001\n",
       "Error line: 4955=6001\n len=10\n", [](Port* p) { p->convert = 1, p->real = 6000; }, 4955},
      {"port line inside the section", "[port transfer]\n4957=udp,4,buffer\n", "",
       [](Port* p) { p->capability = 4, p->onoff = 4; }, 4957},
      {"real port 0 reads as a port line", "[port transfer]\n4957=0\n", "Error line: 4957=0\n len=7\n", nullptr,
       4957},
      {"real port beyond 65535", "[port transfer]\n4955=70000\n", "Error line: 4955=70000\n (error port)!\n",
       nullptr, 4955},
      {"negative real port", "[port transfer]\n4955=-1\n", "Error line: 4955=-1\n (error port)!\n", nullptr, 4955},
      {"real port of no transport port", "[port transfer]\n4980=6000\n", "Error line: 4980=6000\n (error port)!\n",
       nullptr, 4950},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_table(c.file);
    EXPECT_EQ(configure(), c.printed);
    Port want = default_port(c.port);
    if (c.change) c.change(&want);
    for (int p = 4950; p <= 4973; ++p) EXPECT_EQ(port(p), p == c.port ? want : default_port(p)) << p;
    EXPECT_EQ(port_convert_flag, want.convert);
  }
}

TEST_F(PortTable, SavedTableReadsBackTheSame) {
  write_table("4965=tcp,2,buffer\n4950=udp,6,buffer\n4951=udp,0,direct\n4960=tcp,5,direct\n"
              "[port transfer]\n4951=5100\n4973=65535\n");
  EXPECT_EQ(configure(), "");
  Port before[IPTR_PORT_NUM];
  for (int i = 0; i < IPTR_PORT_NUM; ++i) before[i] = port(4950 + i);
  ASSERT_EQ(iptrSaveParameter(), 0);
  std::string want = "#ipconfig\n#port=type,num,interface\n#type=UDP/TCP\n#num=0-6\n#interface=BUFFER/DIRECT\n\n";
  const char* lines[IPTR_PORT_NUM] = {"6,BUFFER", "0,DIRECT", "2,BUFFER", "2,BUFFER", "2,BUFFER", "2,BUFFER",
                                      "2,BUFFER", "2,BUFFER", "2,BUFFER", "2,BUFFER", "5,DIRECT", "2,BUFFER",
                                      "2,BUFFER", "2,BUFFER", "2,BUFFER", "2,BUFFER", "2,BUFFER", "2,BUFFER",
                                      "2,BUFFER", "2,BUFFER", "2,BUFFER", "2,BUFFER", "2,BUFFER", "2,BUFFER"};
  for (int i = 0; i < IPTR_PORT_NUM; ++i)
    want += std::to_string(4950 + i) + (i == 10 || i == 15 ? "=TCP," : "=UDP,") + lines[i] + "\n";
  want += "[port transfer]\n4951=5100\n4973=65535\n";
  EXPECT_EQ(ReadText("conf/rizedad.conf"), want);
  EXPECT_FALSE(std::filesystem::exists("conf/rizedad.conf.bak"));
  EXPECT_EQ(configure(), "");
  // Every port now has its line: its on/off value is its capability.
  for (int i = 0; i < IPTR_PORT_NUM; ++i) {
    Port want = before[i];
    want.onoff = want.capability;
    EXPECT_EQ(port(4950 + i), want) << 4950 + i;
  }
}

// A table that cannot be written whole leaves the one in use as it was.
TEST_F(PortTable, FailedRewriteLeavesTheTableInUse) {
  const std::string table = "4965=tcp,2,buffer\n";
  write_table(table);
  configure();
  port_status[3].capability = 5;
  // The disk fills up while the new table is written.
  ChildResult r = RunIsolated(0, [] {
    rlimit small{1, 1};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 99;
    return iptrSaveParameter() == -1 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadText("conf/rizedad.conf"), table);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("conf"), std::filesystem::directory_iterator()), 1)
      << "no temporary file left";
}

// No temporary file, no rewrite: the table in use stays, and the save is
// reported as failed (-1), not as done.
TEST_F(PortTable, NoTemporaryFileNoRewrite) {
  write_table("4965=tcp,2,buffer\n");
  ChildResult r = RunIsolated(0, [] {
    rlimit none{3, 3};  // the three standard streams: no descriptor left
    if (setrlimit(RLIMIT_NOFILE, &none) != 0) return 99;
    return iptrSaveParameter() == -1 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadText("conf/rizedad.conf"), "4965=tcp,2,buffer\n");
}

// The table is written to a new file of mode 0600 renamed into place: a
// link planted where the old backup name was, or in the table's own place,
// is never written through.
TEST_F(PortTable, RewriteNeverFollowsALink) {
  write_table("4965=tcp,2,buffer\n");
  configure();
  std::ofstream("victim") << "keep me\n";
  std::filesystem::create_symlink("../victim", "conf/rizedad.conf.bak");
  struct stat st {};
  ASSERT_EQ(stat("conf/rizedad.conf", &st), 0);
  const ino_t before = st.st_ino;
  EXPECT_EQ(iptrSaveParameter(), 0);
  EXPECT_EQ(ReadText("victim"), "keep me\n");
  ASSERT_EQ(lstat("conf/rizedad.conf", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(st.st_ino, before) << "a new file renamed into place";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadText("conf/rizedad.conf").find("4965=TCP,2,BUFFER\n"), std::string::npos);

  std::filesystem::remove("conf/rizedad.conf");
  std::filesystem::create_symlink("../victim", "conf/rizedad.conf");
  EXPECT_EQ(iptrSaveParameter(), -1);
  EXPECT_EQ(ReadText("victim"), "keep me\n");
  EXPECT_TRUE(std::filesystem::is_symlink("conf/rizedad.conf"));
}

}  // namespace

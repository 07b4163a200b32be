#include "pub_inet.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "isolated_child.h"

namespace fs = std::filesystem;

namespace {

uint32_t Ip(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
  return a.s_addr;
}

// Each test runs in a directory of its own holding its ./conf folder.
class StationDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qdvk_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::create_directory(dir_ / "conf");
    fs::current_path(dir_);
    qmt2_bind_ip = QDVK_UNREAD;
    qmt2_shm_shift = 0;
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
    qmt2_bind_ip = QDVK_UNREAD;
  }
  void WriteConf(const std::string& text) {
    std::ofstream(dir_ / "conf" / "qdvk_conf.txt", std::ios::binary) << text;
  }
  fs::path dir_, old_;
};

struct ConfCase {
  const char* name;
  std::string text;
  const char* bind;  // expected bind address, nullptr for none
  uint32_t shift;
};

TEST_F(StationDir, ParsesParameterFile) {
  const std::string longTail(300, 'x');
  const ConfCase cases[] = {
      {"bind", "bind ip=10.1.2.3\n", "10.1.2.3", 0},
      {"key in upper case", "BIND IP=10.1.2.3\nSHM KEY SHIFT=4\n", "10.1.2.3", 4},
      {"blanks around equals", "bind ip = 10.1.2.3\nshm key shift =4\n", nullptr, 0},
      {"leading blank", " bind ip=10.1.2.3\n", nullptr, 0},
      {"comment", "#bind ip=10.1.2.3\n# shm key shift=9\n", nullptr, 0},
      {"shift only", "shm key shift=3\n", nullptr, 3},
      {"last value wins",
       "bind ip=10.0.0.1\nshm key shift=1\n\nbind ip=10.0.0.2\nshm key shift=7\n", "10.0.0.2", 7},
      {"trailing blanks and CRLF", "bind ip=10.1.2.3  \t\r\nshm key shift=5\r\n", "10.1.2.3", 5},
      {"leading number of shift", "shm key shift=12abc\n", nullptr, 12},
      {"shift no number", "shm key shift=abc\n", nullptr, 0},
      {"no final line end", "\n\nshm key shift=6", nullptr, 6},
      {"other lines", "bind=10.1.1.1\nip=10.1.1.1\nkey shift=2\n", nullptr, 0},
      {"bad bind value keeps earlier one", "bind ip=10.0.0.1\nbind ip=not-an-address\n",
       "10.0.0.1", 0},
      {"all-ones bind value", "bind ip=255.255.255.255\nshm key shift=2\n", nullptr, 2},
      // The tail of an overlong comment must not be read as a line.
      {"long comment", "#" + longTail + "\nshm key shift=8\n", nullptr, 8},
      {"long bind line", "bind ip=10.4.4.4" + std::string(240, ' ') + "junk\n", "10.4.4.4", 0},
  };
  std::vector<ConfCase> all(std::begin(cases), std::end(cases));
  // Whatever the reader's buffer, a key in the tail of a long comment is
  // not a line of its own.
  for (int at = QDVK_LINE_MAX - 2; at <= QDVK_LINE_MAX + 4; ++at)
    all.push_back({"long comment hiding a key", "#" + std::string(at - 1, 'x') + "bind ip=10.9.9.9\n",
                   nullptr, 0});
  for (const ConfCase& c : all) {
    SCOPED_TRACE(c.name);
    WriteConf(c.text);
    ReadQDVKParam();
    EXPECT_EQ(qmt2_bind_ip, c.bind ? Ip(c.bind) : 0u);
    EXPECT_EQ(qmt2_shm_shift, c.shift);
  }
}

TEST_F(StationDir, MissingFileGivesZeros) {
  qmt2_shm_shift = 9;
  EXPECT_EQ(GetLocalIP1(), 0u);
  EXPECT_EQ(qmt2_get_shm_offset(), 0u);
}

TEST_F(StationDir, FileIsReadOnceOnFirstUse) {
  WriteConf("bind ip=127.0.0.5\nshm key shift=3\n");
  EXPECT_EQ(qmt2_get_shm_offset(), 3u);
  WriteConf("bind ip=127.0.0.6\nshm key shift=4\n");
  EXPECT_EQ(qmt2_get_shm_offset(), 3u);
  EXPECT_EQ(GetLocalIP1(), Ip("127.0.0.5"));
  // A configured address is answered as it is, without any name look-up.
  EXPECT_EQ(GetLocalIP(), Ip("127.0.0.5"));
}

TEST_F(StationDir, BadBindValueIsReadOnce) {
  WriteConf("bind ip=300.1.1.1\nshm key shift=2\n");
  EXPECT_EQ(GetLocalIP1(), 0u);
  EXPECT_EQ(qmt2_bind_ip, 0u);
  WriteConf("bind ip=127.0.0.5\nshm key shift=4\n");
  EXPECT_EQ(GetLocalIP1(), 0u);
  EXPECT_EQ(qmt2_get_shm_offset(), 2u);
}

// Without a bind address GetLocalIP resolves the host's own name. The child
// gets a host name and an /etc/hosts of its own, and no network, so the
// look-up never leaves it.
struct HostCase {
  const char* name;
  const char* hostname;  // what the child's host is called
  const char* hosts;     // its /etc/hosts
  const char* expected;
};

TEST_F(StationDir, LocalIpFromHostName) {
  const HostCase cases[] = {
      {"resolved", "station7", "127.0.0.1 localhost\n127.0.0.7 station7\n", "127.0.0.7"},
      // Only the first 23 characters of a long name are looked up.
      {"long name", "abcdefghijklmnopqrstuvwxyz0123",
       "127.0.0.1 localhost\n127.0.0.8 abcdefghijklmnopqrstuvw\n", "127.0.0.8"},
      {"unresolved", "nowhere-station", "127.0.0.1 localhost\n", "127.0.0.1"},
  };
  WriteConf("shm key shift=3\n");
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path hosts = dir_ / "hosts";
    std::ofstream(hosts) << c.hosts;
    ChildResult r = RunIsolated(CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS, [&] {
      if (sethostname(c.hostname, strlen(c.hostname)) != 0) return kChildNoNamespaces;
      if (!BindOver(hosts.c_str(), "/etc/hosts")) return kChildNoNamespaces;
      printf("%08x %08x %u\n", GetLocalIP(), GetLocalIP1(), qmt2_get_shm_offset());
      return 0;
    });
    if (r.status == kChildNoNamespaces) GTEST_SKIP() << "needs root for namespaces";
    ASSERT_EQ(r.status, 0);
    char expect[64];
    snprintf(expect, sizeof expect, "%08x %08x %u\n", Ip(c.expected), 0u, 3u);
    EXPECT_EQ(r.out, expect);
  }
}

}  // namespace

// ./conf/snmp.conf and ./conf/manager_engine.conf.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "snmp.h"
#include "snmp_test_util.h"
#include "test_support.h"

namespace fs = std::filesystem;

using namespace snmp_test;

namespace {

// A text field as the reader leaves it: the text, then zeros.
void text(char* field, const std::string& value) {
  std::memset(field, 0, SNMP_V3_TEXT_LEN);
  std::memcpy(field, value.data(), value.size());
}

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const char* path, const std::string& content, mode_t mode = 0600) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  chmod(path, mode);
}

mode_t mode_of(const char* path) {
  struct stat st {};
  stat(path, &st);
  return st.st_mode & 0777;
}

uint32_t stored_boots() {
  std::string image = slurp("conf/manager_engine.conf");
  uint32_t boots = 0;
  if (image.size() == 244) std::memcpy(&boots, image.data() + 228, sizeof boots);
  return boots;
}

// Each test runs in a fresh working directory with an empty ./conf.
class SnmpConf : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_engine();
    snmp_set_community(nullptr);  // a fresh process has none until the file or its host gives one
    old_cwd_ = fs::current_path();
    char tmpl[] = "/tmp/snmp_conf_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    fs::create_directory("conf");
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    reset_engine();
  }

  // Reads the configuration and returns what it printed on both streams.
  std::string read_conf() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    snmp_readpara();
    std::string out = testing::internal::GetCapturedStdout();
    return out + testing::internal::GetCapturedStderr();
  }

  fs::path old_cwd_, dir_;
};

}  // namespace

TEST(SnmpConfLine, EachKeyOfAnEntryLine) {
  using Entry = snmpV3SecurityPara;
  const struct {
    std::string line;
    std::function<void(Entry&)> expect;
  } cases[] = {
      {"userName=opsuser\n", [](Entry& e) { text(e.securityUserName, "opsuser"); }},
      {"userName=opsuser\r\n", [](Entry& e) { text(e.securityUserName, "opsuser\r"); }},
      {"userName=opsuser", [](Entry& e) { text(e.securityUserName, "opsuse"); }},  // no line feed
      // 32 characters or more are cut to 31 and the NUL.
      {"authPassword=" + std::string(40, 'p') + "\n", [](Entry& e) { text(e.authPassword, std::string(31, 'p')); }},
      {"privacyPassword=" + std::string(31, 'q') + "\n", [](Entry& e) { text(e.privacyPassword, std::string(31, 'q')); }},
      {"privacyPassword=" + std::string(32, 'q') + "\n", [](Entry& e) { text(e.privacyPassword, std::string(31, 'q')); }},
      {"authPassword=\n", [](Entry& e) { text(e.authPassword, ""); }},
      {"engineID=8000000001020304050607AB\n", [](Entry& e) { set_hex(e.securityEngineID, "8000000001020304050607ab"); }},
      {"engineID=8000000001020304050607AB \r\n",
       [](Entry& e) { set_hex(e.securityEngineID, "8000000001020304050607ab"); }},
      {"engineID=\n", [](Entry& e) { std::memset(e.securityEngineID, 0, 12); }},
      // Engine ids are 12 octets: any other value is refused, never cut or
      // padded into another engine's id.
      {"engineID=800000000102030405060708090a0b0c\n", [](Entry&) {}},
      {"engineID=8001\n", [](Entry&) {}},
      {"engineID=8000000001020304050607ZZ\n", [](Entry&) {}},
      {"contextEngineID=8000000001020304050607cc00\n", [](Entry&) {}},
      {"contextEngineID=8000000001020304050607cc\n",
       [](Entry& e) { set_hex(e.contextEngineID, "8000000001020304050607cc"); }},
      {"engineType=2\n", [](Entry& e) { e.engineType = 2; }},
      {"securityLevel=3\n", [](Entry& e) { e.securityLevel = 3; }},
      {"boots=4000000000\n", [](Entry& e) { e.boots = 4000000000u; }},
      {"authInTime=77\n", [](Entry& e) { e.authInTime = 77; }},
      {"authInTime=x\n", [](Entry& e) { e.authInTime = 0; }},
      {"contextName=ctx\n", [](Entry& e) { text(e.contextName, "ctx"); }},
      {"contextName=\n", [](Entry& e) { text(e.contextName, ""); }},
      {"contextName==abc\n", [](Entry& e) { text(e.contextName, ""); }},
      {"remoteIp=10.1.2.3\n", [](Entry& e) { e.remote_ip = inet_addr("10.1.2.3"); }},
      {"remotePort=4957\n", [](Entry& e) { e.remote_port = 4957; }},
      {"admin_state=-1\n", [](Entry& e) { e.admin_state = -1; }},
      {"nothing we know\n", [](Entry&) {}},
      {"\n", [](Entry&) {}},
      // Keys are found anywhere in the line, the first of the list wins, and
      // the value always starts right after where the key would end in column 1.
      {"remotePort=1 engineType=3\n", [](Entry& e) { e.engineType = 1; }},
      {"boots=7 authInTime=5\n", [](Entry& e) { e.boots = 7; }},
  };
  const std::set<std::string> refused = {
      "engineID=800000000102030405060708090a0b0c\n", "engineID=8001\n", "engineID=8000000001020304050607ZZ\n",
      "contextEngineID=8000000001020304050607cc00\n"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Entry baseline;
    std::memset(&baseline, 0x11, sizeof baseline);
    std::memcpy(baseline.contextName, "old-context", 12);
    Entry expected = baseline;
    c.expect(expected);
    v3_engine[5] = baseline;
    std::string line = c.line;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadEngineUserPara(line.data(), 5), 0);
    const std::string said = testing::internal::GetCapturedStdout();
    if (refused.count(c.line) > 0)
      EXPECT_EQ(said, "snmpconfig file ./conf/snmp.conf: engine-5 " + c.line.substr(0, c.line.size() - 1) +
                          " is not 24 hex digits, refused!!\n");
    else
      EXPECT_EQ(said, "");
    EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(&v3_engine[5]), sizeof(Entry)),
              hex(reinterpret_cast<uint8_t*>(&expected), sizeof(Entry)));
  }

  // Outside the table nothing is touched, not even the line.
  reset_engine();
  for (int index : {-1, 16, 99}) {
    char line[] = "userName=ghost\n";
    EXPECT_EQ(ReadEngineUserPara(line, index), 0);
    EXPECT_STREQ(line, "userName=ghost\n");
  }
  snmpV3SecurityPara zero[SNMP_V3_ENGINES] = {};
  EXPECT_EQ(std::memcmp(v3_engine, zero, sizeof zero), 0);
}

TEST_F(SnmpConf, SectionsAndLineRules) {
  put("conf/snmp.conf",
      "userName=before-any-section\n"
      "[version-3]\n"
      "userName=in-version-section\n"
      "\n"
      "[manager]\n"
      "engineID=8000000001020304050607aa\n"
      "[engine-0]\n"
      "userName=alpha\n"
      "authPassword=secret-a # not a comment but a skipped line\n"
      "# authPassword=commented\n"
      "authPassword=auth-a\n"
      "engineType=1\n"
      "remoteIp=127.0.0.1\n"
      "remotePort=4957\n"
      "[engine-16]\n"
      "userName=sixteen\n"
      "[engine-3]\n"
      "userName=gamma\n"
      "securityLevel=1\n");
  std::string printed = read_conf();
  EXPECT_EQ(printed, "");
  EXPECT_EQ(snmpVersion, 3);
  EXPECT_EQ(hex(manager_engine.securityEngineID, 12), "8000000001020304050607aa");

  EXPECT_STREQ(v3_engine[0].securityUserName, "alpha");
  EXPECT_STREQ(v3_engine[0].authPassword, "auth-a");
  EXPECT_EQ(v3_engine[0].engineType, 1);
  EXPECT_EQ(v3_engine[0].remote_ip, inet_addr("127.0.0.1"));
  EXPECT_EQ(v3_engine[0].remote_port, 4957);
  EXPECT_STREQ(v3_engine[3].securityUserName, "gamma");
  EXPECT_EQ(v3_engine[3].securityLevel, 1);
  for (int i : {1, 2, 4, 15}) EXPECT_STREQ(v3_engine[i].securityUserName, "") << i;
  EXPECT_EQ(find_engine("sixteen"), -1);
  EXPECT_EQ(find_engine("before-any-section"), -1);
  EXPECT_EQ(find_engine("in-version-section"), -1);
}

TEST_F(SnmpConf, VersionHeaderAloneSwitchesToV3WithAnEmptyTable) {
  put("conf/snmp.conf", "[version-3]\n");
  read_conf();
  EXPECT_EQ(snmpVersion, 3);
  snmpV3SecurityPara zero[SNMP_V3_ENGINES] = {};
  EXPECT_EQ(std::memcmp(v3_engine, zero, sizeof zero), 0);
  EXPECT_FALSE(fs::exists("conf/manager_engine.conf"));
}

TEST_F(SnmpConf, MissingFileIsReportedAndChangesNothing) {
  EXPECT_EQ(read_conf(), "snmpconfig file ./conf/snmp.conf missed!!\n");
  EXPECT_EQ(snmpVersion, 1);
  snmpV3SecurityPara zero{};
  EXPECT_EQ(std::memcmp(&manager_engine, &zero, sizeof zero), 0);
}

TEST_F(SnmpConf, ReloadKeepsWhatTheFileDoesNotName) {
  put("conf/snmp.conf", "[engine-2]\nuserName=alpha\nboots=5\nauthPassword=first\n");
  read_conf();
  v3_engine[2].authInTime = 999;
  put("conf/snmp.conf", "[engine-2]\nauthPassword=second\n");
  read_conf();
  EXPECT_STREQ(v3_engine[2].securityUserName, "alpha");
  EXPECT_STREQ(v3_engine[2].authPassword, "second");
  EXPECT_EQ(v3_engine[2].boots, 5u);
  EXPECT_EQ(v3_engine[2].authInTime, 999u);
}

TEST_F(SnmpConf, EveryReadCountsABootOfTheLocalEngine) {
  put("conf/snmp.conf", "[manager]\nengineID=8000000001020304050607aa\n");
  read_conf();
  EXPECT_EQ(manager_engine.boots, 1u);
  EXPECT_EQ(stored_boots(), 1u);
  manager_engine.authInTime = 500;
  read_conf();
  EXPECT_EQ(manager_engine.boots, 2u);
  EXPECT_EQ(manager_engine.authInTime, 0u);

  // A new process starts from the stored count.
  reset_engine();
  read_conf();
  EXPECT_EQ(manager_engine.boots, 3u);

  std::string image = slurp("conf/manager_engine.conf");
  ASSERT_EQ(image.size(), 244u);
  EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(image.data()) + 1, 12), "8000000001020304050607aa");
  uint32_t time_in_file;
  std::memcpy(&time_in_file, image.data() + 232, 4);
  EXPECT_EQ(time_in_file, 0u);
}

// The local engine's id is 12 octets too: a value of another length is
// refused and named, and the engine keeps the id it had (the stored one);
// the read still counts a boot.
TEST_F(SnmpConf, ALocalEngineIdOfAnotherLengthIsRefused) {
  put("conf/snmp.conf", "[manager]\nengineID=8000000001020304050607aa\n");
  read_conf();
  put("conf/snmp.conf", "[manager]\nengineID=8000000001020304050607aabb\n");
  reset_engine();
  EXPECT_EQ(read_conf(),
            "snmpconfig file ./conf/snmp.conf: [manager] engineID=8000000001020304050607aabb is not 24 hex digits, "
            "refused!!\n");
  EXPECT_EQ(hex(manager_engine.securityEngineID, 12), "8000000001020304050607aa");
  EXPECT_EQ(manager_engine.boots, 2u);
}

// Boots stop at 2147483647 (RFC 3414 2.2.2): one more would go out as a
// five-octet INTEGER that peers cannot read.
TEST_F(SnmpConf, BootsStopAtTheirGreatestValue) {
  put("conf/snmp.conf", "[manager]\nengineID=8000000001020304050607aa\n");
  for (uint32_t stored : {0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(stored);
    std::string image(244, '\0');
    std::memcpy(image.data() + 228, &stored, 4);
    put("conf/manager_engine.conf", image);
    read_conf();
    EXPECT_EQ(manager_engine.boots, 0x7FFFFFFFu);
    EXPECT_EQ(stored_boots(), 0x7FFFFFFFu);
    read_conf();
    EXPECT_EQ(stored_boots(), 0x7FFFFFFFu);
    BYTE content[5];
    EXPECT_EQ(hex(content, encode_integer(content, manager_engine.boots)), "7fffffff");
  }
}

// Boots that cannot be kept are counted again at the next start, and
// receivers then refuse that start's traps as old: the failed store is
// said, on standard output (at start-up nobody may watch the log yet) and
// at the error mask.
TEST_F(SnmpConf, BootsThatCannotBeKeptAreSaid) {
  put("conf/snmp.conf", "[manager]\nengineID=8000000001020304050607aa\n");
  fs::create_directory("conf/manager_engine.conf");  // nothing can be renamed into its place
  manager_engine.boots = 6;
  debug_mask = SNMP_LOG_ERROR;
  EXPECT_EQ(read_conf(), "snmpconfig file ./conf/snmp.conf: engine boots 7 not kept in ./conf/manager_engine.conf!!\n");
  EXPECT_EQ(std::string(debug_buf),
            "\x1b[31mFail to keep engine boots 7 in ./conf/manager_engine.conf: the next start counts them "
            "again\x1b[37m\r\n");
  EXPECT_EQ(manager_engine.boots, 7u);
}

TEST_F(SnmpConf, ManagerRecordOfAnyOtherSizeIsIgnored) {
  put("conf/snmp.conf", "[manager]\nengineID=8000000001020304050607aa\n");
  for (size_t size : {size_t(0), size_t(243), size_t(245), size_t(488)}) {
    SCOPED_TRACE(size);
    // A record with boots 40 inside, but not exactly one record long.
    std::string image(size, '\0');
    uint32_t boots = 40;
    if (size >= 232) std::memcpy(image.data() + 228, &boots, 4);
    put("conf/manager_engine.conf", image);
    manager_engine.boots = 7;
    read_conf();
    EXPECT_EQ(manager_engine.boots, 8u);
    EXPECT_EQ(slurp("conf/manager_engine.conf").size(), 244u);
    EXPECT_EQ(stored_boots(), 8u);
  }
}

TEST_F(SnmpConf, WrittenFileHasThePartsLayoutModeAndReadsBack) {
  snmpVersion = 3;
  set_hex(manager_engine.securityEngineID, "8000000001020304050607aa");
  snmpV3SecurityPara& a = v3_engine[2];
  snprintf(a.securityUserName, 32, "opsuser");
  a.admin_state = 1;
  a.securityLevel = 3;
  a.engineType = 1;
  snprintf(a.authPassword, 32, "auth-pass-1");
  snprintf(a.privacyPassword, 32, "priv-pass-1");
  a.remote_ip = inet_addr("127.0.0.1");
  a.remote_port = 4957;
  set_hex(a.securityEngineID, "8000000001020304050607bb");
  snprintf(a.contextName, 32, "ctx");
  set_hex(a.contextEngineID, "8000000001020304050607cc");
  a.boots = 12;
  a.authInTime = 34;
  snmpV3SecurityPara& b = v3_engine[9];
  snprintf(b.securityUserName, 32, "trapuser");
  b.engineType = 2;
  b.admin_state = -1;

  put("conf/snmp.conf", "old content\n", 0644);  // an existing, readable file
  ASSERT_EQ(snmp_write_parameter(), 1);
  EXPECT_EQ(mode_of("conf/snmp.conf"), 0600u);
  EXPECT_EQ(slurp("conf/snmp.conf"),
            "[version-3]\n"
            "\n"
            "[manager]\n"
            "engineID=8000000001020304050607AA\n"
            "\n"
            "[engine-2]\n"
            "userName=opsuser\n"
            "admin_state=1\n"
            "securityLevel=3\n"
            "engineType=1\n"
            "authPassword=auth-pass-1\n"
            "privacyPassword=priv-pass-1\n"
            "remoteIp=127.0.0.1\n"
            "remotePort=4957\n"
            "engineID=8000000001020304050607BB\n"
            "contextName=ctx\n"
            "contextEngineID=8000000001020304050607CC\n"
            "\n"
            "[engine-9]\n"
            "userName=trapuser\n"
            "admin_state=-1\n"
            "securityLevel=0\n"
            "engineType=2\n"
            "authPassword=\n"
            "privacyPassword=\n"
            "remoteIp=0.0.0.0\n"
            "remotePort=0\n"
            "engineID=000000000000000000000000\n"
            "contextName=\n"
            "contextEngineID=000000000000000000000000\n"
            "\n"
            "\n");

  // Read back into a fresh process state: the same entries but for boots and
  // time, which the file does not hold.
  snmpV3SecurityPara written[SNMP_V3_ENGINES];
  std::memcpy(written, v3_engine, sizeof written);
  written[2].boots = written[2].authInTime = 0;
  reset_engine();
  EXPECT_EQ(read_conf(), "");
  EXPECT_EQ(snmpVersion, 3);
  EXPECT_EQ(hex(manager_engine.securityEngineID, 12), "8000000001020304050607aa");
  for (int i = 0; i < SNMP_V3_ENGINES; ++i)
    EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(&v3_engine[i]), 244), hex(reinterpret_cast<uint8_t*>(&written[i]), 244))
        << "entry " << i;
}

// The heartbeat address of [manager]: read as a dotted address, kept by a
// reading that does not name it, written back only when it is not the
// default, so that a default configuration is written as before.
TEST_F(SnmpConf, HeartbeatAddressIsReadKeptAndWrittenBack) {
  EXPECT_EQ(snmpHeartbeatAddr, inet_addr("255.255.255.255"));
  struct Case {
    const char* line;
    const char* address;
  };
  const Case cases[] = {
      {"heartbeatAddr=127.0.0.9\n", "127.0.0.9"},
      {"heartbeatAddr=127.0.0.10  \n", "127.0.0.10"},
      {"heartbeatAddr=not-an-address\n", "255.255.255.255"},
      {"heartbeatAddr=127.0.0.11", "127.0.0.11"},  // last line, no line feed
  };
  for (const Case& c : cases) {
    put("conf/snmp.conf", std::string("[manager]\n") + c.line);
    read_conf();
    EXPECT_EQ(snmpHeartbeatAddr, inet_addr(c.address)) << c.line;
  }
  put("conf/snmp.conf", "[engine-1]\nheartbeatAddr=127.0.0.12\n[manager]\nengineID=8000000001020304050607aa\n");
  read_conf();
  EXPECT_EQ(snmpHeartbeatAddr, inet_addr("127.0.0.11")) << "only [manager] sets it; others keep it";

  ASSERT_EQ(snmp_write_parameter(), 1);
  EXPECT_EQ(slurp("conf/snmp.conf"),
            "[version-1]\n\n[manager]\nengineID=8000000001020304050607AA\nheartbeatAddr=127.0.0.11\n\n\n");
  reset_engine();
  snmp_set_community(nullptr);
  read_conf();
  EXPECT_EQ(snmpHeartbeatAddr, inet_addr("127.0.0.11"));

  snmpHeartbeatAddr = inet_addr("255.255.255.255");
  ASSERT_EQ(snmp_write_parameter(), 1);
  EXPECT_EQ(slurp("conf/snmp.conf"), "[version-1]\n\n[manager]\nengineID=8000000001020304050607AA\n\n\n");
}

TEST_F(SnmpConf, UnwritableFileIsReported) {
  fs::remove("conf");
  EXPECT_EQ(snmp_write_parameter(), -1);
  EXPECT_FALSE(fs::exists("conf/snmp.conf"));
}

TEST_F(SnmpConf, ReadableFileDrawsAWarningAndPasswordsAreNeverPrinted) {
  const std::string conf =
      "[manager]\nengineID=8000000001020304050607aa\n"
      "[engine-0]\nuserName=alpha\nauthPassword=Zebra-Auth-77\nprivacyPassword=Zebra-Priv-88\n";
  for (mode_t mode : {0600u, 0640u, 0644u, 0604u}) {
    SCOPED_TRACE(mode);
    put("conf/snmp.conf", conf, mode);
    std::string printed = read_conf();
    bool readable = mode & 044;
    EXPECT_EQ(printed.find("./conf/snmp.conf") != std::string::npos, readable) << printed;
    EXPECT_EQ(printed.find("Zebra"), std::string::npos);
  }
  std::string after_write;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  snmp_write_parameter();
  after_write = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(after_write, "");
}

// The community and the time-master senders of [manager]: read, refused
// when unusable, and written back.
TEST_F(SnmpConf, CommunityAndTimeMastersAreSettings) {
  EXPECT_STREQ(snmpCommunity, "");
  put("conf/snmp.conf",
      "[manager]\nengineID=8000000001020304050607aa\ncommunity=omcpub\r\ntimeMaster=127.0.16.5\n"
      "timeMaster=127.0.16.6  \ntimeMaster=127.0.16.5\ntimeMaster=10.1.2\n[engine-0]\ncommunity=notthis\n"
      "timeMaster=127.0.16.9\n");
  EXPECT_EQ(read_conf(),
            "snmpconfig file ./conf/snmp.conf: timeMaster=10.1.2 is not a dotted IPv4 address, ignored!!\n");
  EXPECT_STREQ(snmpCommunity, "omcpub");
  ASSERT_EQ(snmpTimeMasterNum, 2);
  EXPECT_EQ(snmpTimeMaster[0], inet_addr("127.0.16.5"));
  EXPECT_EQ(snmpTimeMaster[1], inet_addr("127.0.16.6"));
  EXPECT_EQ(snmp_time_master_allowed(inet_addr("127.0.16.9")), 0) << "only [manager] names them";

  ASSERT_EQ(snmp_write_parameter(), 1);
  EXPECT_EQ(slurp("conf/snmp.conf"),
            "[version-1]\n\n[manager]\nengineID=8000000001020304050607AA\ncommunity=omcpub\n"
            "timeMaster=127.0.16.5\ntimeMaster=127.0.16.6\n\n\n");

  // Each reading takes the list afresh; a community is kept until a file
  // names another, and one over 32 octets (or an empty one) sets nothing.
  put("conf/snmp.conf", "[manager]\ncommunity=" + std::string(33, 'c') + "\ncommunity=\ntimeMaster=127.0.16.7\n");
  EXPECT_EQ(read_conf(), "snmpconfig file ./conf/snmp.conf: community is longer than 32 octets, ignored!!\n");
  EXPECT_STREQ(snmpCommunity, "omcpub");
  ASSERT_EQ(snmpTimeMasterNum, 1);
  EXPECT_EQ(snmpTimeMaster[0], inet_addr("127.0.16.7"));
  put("conf/snmp.conf", "[manager]\ncommunity=" + std::string(32, 'c') + "\n");
  read_conf();
  EXPECT_EQ(std::string(snmpCommunity), std::string(32, 'c'));
  EXPECT_EQ(snmpTimeMasterNum, 0);

  std::string many = "[manager]\n";
  for (int i = 1; i <= 17; ++i) many += "timeMaster=127.0.16." + std::to_string(i) + "\n";
  put("conf/snmp.conf", many);
  EXPECT_EQ(read_conf(), "snmpconfig file ./conf/snmp.conf: more than 16 timeMaster= lines, 127.0.16.17 ignored!!\n");
  EXPECT_EQ(snmpTimeMasterNum, 16);
}

// Privacy without authentication would send the scoped PDU in clear with
// the privacy flag set: such an entry is refused.
TEST_F(SnmpConf, PrivacyWithoutAuthenticationIsRefused) {
  put("conf/snmp.conf",
      "[engine-1]\nuserName=halfuser\nprivacyPassword=privpass\nsecurityLevel=2\n"
      "[engine-2]\nuserName=fulluser\nauthPassword=authpass\nprivacyPassword=privpass\nsecurityLevel=3\n");
  EXPECT_EQ(read_conf(),
            "snmpconfig file ./conf/snmp.conf: engine-1 asks for privacy without authentication, refused!!\n");
  EXPECT_EQ(find_engine("halfuser"), -1);
  EXPECT_EQ(v3_engine[1].privacyPassword[0], '\0');
  EXPECT_EQ(find_engine("fulluser"), 2);
}

// The file is replaced only by a complete new one of mode 0600, never
// written through a link, and a failed write leaves the old file whole.
TEST_F(SnmpConf, WriteReplacesTheFileWhole) {
  snprintf(v3_engine[0].securityUserName, 32, "opsuser");
  put("conf/snmp.conf", "old content\n", 0644);
  struct stat st {};
  ASSERT_EQ(stat("conf/snmp.conf", &st), 0);
  const ino_t before = st.st_ino;
  ASSERT_EQ(snmp_write_parameter(), 1);
  ASSERT_EQ(stat("conf/snmp.conf", &st), 0);
  EXPECT_NE(st.st_ino, before) << "a new file renamed into place";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator("conf"), fs::directory_iterator()), 1) << "no temporary file left";

  // A link in its place is refused and its target left alone.
  fs::rename("conf/snmp.conf", "elsewhere.conf");
  fs::create_symlink("../elsewhere.conf", "conf/snmp.conf");
  const std::string target = slurp("elsewhere.conf");
  testing::internal::CaptureStderr();
  EXPECT_EQ(snmp_write_parameter(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "snmpconfig file ./conf/snmp.conf is a symbolic link, not written\n");
  EXPECT_EQ(slurp("elsewhere.conf"), target);
  EXPECT_TRUE(fs::is_symlink("conf/snmp.conf"));

  // A full disk: the write fails and the old file stays as it was.
  fs::remove("conf/snmp.conf");
  put("conf/snmp.conf", "old content\n");
  ChildResult r = RunIsolated(0, [] {
    rlimit small{1, 1};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 99;
    return snmp_write_parameter() == -1 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp("conf/snmp.conf"), "old content\n");
  EXPECT_EQ(std::distance(fs::directory_iterator("conf"), fs::directory_iterator()), 1);
}

// The boot count is stored like snmp.conf: a new file of mode 0600 renamed
// into place, never written through a link, and a failed write leaves the
// stored count whole.
TEST_F(SnmpConf, ManagerRecordIsReplacedWholeNeverThroughALink) {
  put("conf/snmp.conf", "[manager]\nengineID=8000000001020304050607aa\n");
  std::string image(244, '\0');
  uint32_t boots = 40;
  std::memcpy(image.data() + 228, &boots, 4);

  put("conf/manager_engine.conf", image, 0644);
  struct stat st {};
  ASSERT_EQ(stat("conf/manager_engine.conf", &st), 0);
  const ino_t before = st.st_ino;
  read_conf();
  EXPECT_EQ(stored_boots(), 41u);
  ASSERT_EQ(stat("conf/manager_engine.conf", &st), 0);
  EXPECT_NE(st.st_ino, before) << "a new file renamed into place";
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link in its place: read, but never written through.
  fs::remove("conf/manager_engine.conf");
  put("victim", image);
  fs::create_symlink("../victim", "conf/manager_engine.conf");
  read_conf();
  EXPECT_EQ(manager_engine.boots, 41u);
  EXPECT_EQ(slurp("victim"), image);
  EXPECT_TRUE(fs::is_symlink("conf/manager_engine.conf"));

  // A full disk: the stored count stays as it was.
  fs::remove("conf/manager_engine.conf");
  put("conf/manager_engine.conf", image);
  ChildResult r = RunIsolated(0, [] {
    rlimit small{1, 1};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 99;
    testing::internal::CaptureStdout();
    snmp_readpara();
    testing::internal::GetCapturedStdout();
    return manager_engine.boots == 41 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp("conf/manager_engine.conf"), image);
  EXPECT_EQ(std::distance(fs::directory_iterator("conf"), fs::directory_iterator()), 2) << "no temporary file left";
}

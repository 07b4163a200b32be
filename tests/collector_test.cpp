// The collector's start-up and export scheduler against the private server
// of scripts/omcdb.sh, on the sample configuration of db/schema.sql. Time
// goes through the fake clock (local time = UTC), so a whole day of
// scheduler steps runs in seconds; the database server writes the CSV
// exports into folders of a scratch directory, which is also the
// collector's working directory with its ./conf. What the server holds is
// read back through the mariadb client as root; the version-1 reports and
// the hourly tables' columns are checked against the Python model of the
// decoder tests (tests/cdr_fixtures.py).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cdr.h"
#include "cdr_poll.h"
#include "cdrdb.h"
#include "clock.h"
#include "omcDbLib.h"
#include "collector_support.h"
#include "export_lock.h"
#include "held_lock.h"
#include "raii.h"
#include "test_support.h"
#include "testutil.h"

namespace fs = std::filesystem;
using omctest::HoldExportLock;
using omctest::kAboutOneLockWait;
using omctest::UntilExportLockFree;
using omctest::At;
using omctest::Join;
using omctest::Lines;
using omctest::Lit;
using omctest::Quoted;
using omctest::ProcResult;
using omctest::ReadFile;
using omctest::ReplaceAll;
using omctest::RootSql;
using omctest::ServerChange;
using omctest::WriteFile;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr int kMscType = 320;
constexpr int kPpsType = 330;

testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new omctest::CdrProgramEnv);

std::string Stamp(time_t t, const char* format) {
  tm x{};
  gmtime_r(&t, &x);
  char text[64];
  strftime(text, sizeof text, format, &x);
  return text;
}

std::string Fixtures(const std::string& option, const std::string& input) {
  return omctest::Fixtures({option}, input);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Takes the powers that let root write into any folder away from this
// thread for the life of the object, so that folder modes count.
class WithoutFileOverride {
 public:
  WithoutFileOverride() {
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2];
    memcpy(lowered, saved_, sizeof lowered);
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, lowered);
  }
  ~WithoutFileOverride() { syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// What a source exports at a boundary: the window's start, its file.
struct Export {
  time_t at;
  int source;
  std::string file;
  bool operator==(const Export& o) const { return std::tie(at, source, file) == std::tie(o.at, o.source, o.file); }
};
void PrintTo(const Export& e, std::ostream* os) { *os << Stamp(e.at, "%d %H:%M:%S") << " [" << e.source << "] " << e.file; }

class Collector : public testing::Test {
 protected:
  void SetUp() override {
    omctest::UseServerAccount();
    fs::create_directories(OMC_LOG_DIR);
    fs::create_directories(fs::path(OMC_CONF_FILE).parent_path());
    WriteFile(OMC_CONF_FILE, "omcSysNo=1\n");  // the alarms' system number
    for (const char* day : {"20", "21"}) fs::remove(std::string(OMC_LOG_DIR) + "/cdrlog_200904" + day + ".log");
    exit_log_at_ = ReadFile(OMC_EXIT_LOG).size();
    memset(&table_mng, 0, sizeof table_mng);
    omcSysNo = -1;  // as a fresh process has it
    clock_.set_now(At(20, 10, 20, 0));
    Conf("omcd.conf", "omcSysNo=1\n");
    Conf("NR.conf", "MCC=460\nMNC=00\nFlag=1\n");
    Conf("welcomeSMS.conf", "flag=1\n");
    for (const char* d : {"cdrFromMSC", "cdrFromPPS"}) fs::create_directories(dir_ + "/" + d);
    ResetTables();
  }

  void Conf(const std::string& name, const std::string& text) { WriteFile(dir_ + "/conf/" + name, text); }

  // The sample configuration, with its folders in the scratch directory,
  // and no hourly table, alarm or notice of an earlier test.
  void ResetTables() { omctest::ResetCollectorDatabase(dir_); }

  void Init() {
    testing::internal::CaptureStdout();
    cdr_init();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cdrGatherer is starting ......\n");
  }

  static int SourceOf(int type) {
    for (int i = 0; i < cdr_src_num; ++i)
      if (cdr_src_set[i].sysTypeNo == type) return i;
    return -1;
  }
  static bool IsReport(const cdr_src& s) { return s.version == 1 && s.sysTypeNo == kMscType; }

  // One export of a source as the scheduler makes it at `at`.
  int ExportAt(time_t at, int type) {
    clock_.set_now(at);
    cdr_clock_init();
    cdr_src& src = cdr_src_set[SourceOf(type)];
    return IsReport(src) ? create_dat_for_qmt1(&src) : create_csv(&src);
  }

  std::string Log(int day = 20) const {
    return ReadFile(std::string(OMC_LOG_DIR) + "/cdrlog_200904" + std::to_string(day) + ".log");
  }
  std::string ExitLogGrowth() const { return ReadFile(OMC_EXIT_LOG).substr(exit_log_at_); }
  static int Count(const std::string& sql) { return std::stoi(RootSql(sql)); }
  static int Alarms(int code) {
    return Count("SELECT COUNT(*) FROM OMC_PUB.sysAlarmLog WHERE sysTypeNo=0 AND sysNo=1 AND subSysNo=0 "
                 "AND compCode=3 AND alarmCode=" + std::to_string(code));
  }

  // Ticks of one second from now to `until` (scheduler ticks alone); the
  // exports the scheduler made. `step` may move the clock after a tick.
  std::vector<Export> RunUntil(time_t until, const std::function<void()>& step = nullptr) {
    std::vector<Export> made;
    while (clock_.now().tv_sec < until) {
      clock_.advance(1);
      bool exporting = cdr_file_mng.state == 2;
      int source = cdr_file_mng.cdr_src_index;
      cdrdb_timer();
      if (exporting) made.push_back({clock_.now().tv_sec, source, cdr_file_mng.last_create_file});
      if (step) step();
    }
    return made;
  }

  FakeClock clock_{At(20, 10, 20, 0)};
  ScopedClock use_clock_{&clock_};
  ScratchDir scratch_;
  std::string dir_ = scratch_.path().string();
  size_t exit_log_at_ = 0;
};

// ---------------------------------------------------------------- start-up

TEST_F(Collector, StartsOnTheSampleConfiguration) {
  Init();
  ASSERT_EQ(cdr_src_num, 2);
  const cdr_src& msc = cdr_src_set[SourceOf(kMscType)];
  const cdr_src& pps = cdr_src_set[SourceOf(kPpsType)];
  EXPECT_STREQ(msc.recordTable, "cdrFromMSC");
  EXPECT_STREQ(msc.defineTable, "mscCdrDefine_qmt1");
  EXPECT_EQ(std::string(msc.csvPath), dir_ + "/cdrFromMSC");
  EXPECT_EQ(msc.version, 1);
  EXPECT_EQ(msc.port, 4957);
  EXPECT_EQ(msc.bufferSize, 5000);
  EXPECT_EQ(std::vector<DWORD>(msc.dataOid, msc.dataOid + msc.dataOidLen),
            (std::vector<DWORD>{1, 3, 6, 1, 4, 1, 32473, 2, 3, 1, 1, 3}));
  EXPECT_EQ(std::vector<DWORD>(msc.headOid, msc.headOid + msc.headOidLen),
            (std::vector<DWORD>{1, 3, 6, 1, 4, 1, 32473, 2, 3, 1, 1, 1}));
  EXPECT_EQ(std::vector<DWORD>(pps.tailOid, pps.tailOid + pps.tailOidLen),
            (std::vector<DWORD>{1, 3, 6, 1, 4, 1, 32473, 2, 3, 2, 1, 2}));
  EXPECT_STREQ(pps.dataPotOid, "1.3.6.1.4.1.32473.2.3.2.1.3");
  EXPECT_EQ(pps.version, 0);

  // Each definition as the server holds it: every field in the server's
  // order with its type, optional flag, width and tag paths; the exported
  // fields in fileOrder.
  for (const cdr_src* s : {&msc, &pps}) {
    const cdr_def& def = s->define;
    std::string table = std::string("CDR_DB.") + s->defineTable;
    std::vector<std::string> tags;
    for (const std::string& t : Lines(RootSql("SELECT column_name FROM information_schema.columns WHERE "
                                              "table_schema='CDR_DB' AND table_name='" + std::string(s->defineTable) +
                                              "' AND column_name LIKE 'tag%' ORDER BY column_name")))
      tags.push_back(t);
    std::vector<std::string> loaded;
    std::string all = "key_sys_id,instance,srcCode";
    for (int i = 0; i < def.fieldCount; ++i) {
      const field_def& f = def.fields[i];
      std::string line = std::string(f.fieldName) + "\t" + std::to_string(f.type) + "\t" +
                         std::to_string(f.optional) + "\t" + std::to_string(f.width);
      for (const std::string& t : tags) line += std::string("\t") + f.tags[std::stoi(t.substr(3))];
      loaded.push_back(line);
      all += std::string(",") + f.fieldName;
    }
    EXPECT_EQ(Join(loaded, "\n") + "\n",
              RootSql("SELECT fieldName,type,optional,width," + Join(tags, ",") + " FROM " + table))
        << table;
    EXPECT_EQ(std::string(def.allFieldList), all);
    std::string order = RootSql("SELECT GROUP_CONCAT(fieldName ORDER BY fileOrder) FROM " + table +
                                " WHERE fileOrder>0");
    order.pop_back();
    EXPECT_EQ(std::string(def.outFieldList), "," + order);
    for (const std::string& t : tags) EXPECT_EQ(def.tags[std::stoi(t.substr(3))], 1) << table << " " << t;
  }
  EXPECT_EQ(msc.define.fieldCount, 27);
  EXPECT_EQ(pps.define.fieldCount, 14);

  ASSERT_EQ(cdr_sys_num, 2);
  for (int i = 0; i < cdr_sys_num; ++i) {
    const cdr_sys& e = cdr_sys_set[i];
    const cdr_src& s = cdr_src_set[e.cdrSrcNo];
    EXPECT_EQ(e.sysTypeNo, s.sysTypeNo);
    EXPECT_EQ(std::string(e.ip), e.sysTypeNo == kMscType ? "127.0.0.2" : "127.0.0.3");
    EXPECT_EQ(e.addr.remote_ip, inet_addr(e.ip));
    EXPECT_EQ(e.addr.remote_port, 4957);
    EXPECT_EQ(e.addr.local_port, 4968);
    EXPECT_EQ(e.addr.local_ip, 0u);
    EXPECT_EQ(e.maxVarNum, 16);
    EXPECT_EQ(e.state, 0);
  }

  EXPECT_EQ(omcSysNo, 1);
  EXPECT_STREQ(local_mcc, "460");
  EXPECT_STREQ(local_mnc, "00");
  EXPECT_EQ(nrtrde_flag, 1);
  EXPECT_EQ(wsms_enable_flag, 1);
  EXPECT_EQ(smlog_decode_flag, 0);
  EXPECT_EQ(mt_sms_charge_flag, 0);
  EXPECT_EQ(prev_time, static_cast<unsigned>(At(20, 10, 20, 0)));
  EXPECT_EQ(curr_time, prev_time);

  EXPECT_EQ(cdr_file_mng.generate_timeout, 1);
  EXPECT_EQ(cdr_file_mng.time_instance, 41);
  EXPECT_EQ(cdr_file_mng.backup_flag, 1);
  EXPECT_EQ(std::string(cdr_file_mng.sending_dir), dir_ + "/sending");
  ASSERT_EQ(sms_note_sys_count, 2);
  EXPECT_EQ(sms_note_sys[0].sysTypeNo, 320);
  EXPECT_STREQ(sms_note_sys[0].sysTypeName, "MSC");
  EXPECT_EQ(sms_note_sys[0].msisdn_count, 1);
  EXPECT_STREQ(sms_note_sys[0].msisdn[0], "8613800138000");
  EXPECT_EQ(sms_note_sys[1].msisdn_count, 0);

  auto source_line = [&](int index, const cdr_src& s) {
    char text[1024];
    snprintf(text, sizeof text,
             "10:20:00: [INFO][load_cdr_info]:CDR SOURCE[%d], sysTypeNo=%d, dataOid[12]=%s, headOid[12]=%s, "
             "tailOid[12]=%s, recordTable=%s, defineTable=%s, csvPath=%s, version=%d\n",
             index, s.sysTypeNo, s.dataPotOid, s.headPotOid, s.tailPotOid, s.recordTable, s.defineTable, s.csvPath,
             s.version);
    return std::string(text);
  };
  EXPECT_EQ(Log(), "10:20:00: cdrGatherer is starting ......\n" + source_line(0, cdr_src_set[0]) +
                       source_line(1, cdr_src_set[1]) +
                       "10:20:00: [INFO][load_sys_info]:Connect to system, sysTypeNo=320, sysNo=1, subSysNo=0, "
                       "ip=127.0.0.2\n"
                       "10:20:00: [INFO][load_sys_info]:Connect to system, sysTypeNo=330, sysNo=2, subSysNo=0, "
                       "ip=127.0.0.3\n"
                       "10:20:00: [INFO][read_sms_conf]: Read the SMS conf\n"
                       "10:20:00: [INFO][cdrdb_init]:time_instance=41\n"
                       "10:20:00: [INFO][cdrdb_init]:cur_generate_timeout=0\n"
                       "10:20:00: [INFO][cdrdb_init]:generate_timeout=1\n"
                       "10:20:00: [INFO][cdrdb_init]:cdrsending_dir=" + dir_ + "/sending\n"
                       "10:20:00: [INFO][cdrdb_init]:backup_flag=1\n");
}

// The 24 hourly tables of each source carry the column types the decoder's
// model gives the definition's fields, in the order the server lists them;
// tables that exist are kept with their rows.
TEST_F(Collector, HourlyTablesHaveTheDecodersColumnTypes) {
  Init();
  RootSql("INSERT INTO CDR_DB.cdrFromPPS_03 (key_sys_id, instance, releaseTime) VALUES (1, 7, '2009-04-20 03:00:00')");
  Init();
  EXPECT_EQ(RootSql("SELECT instance FROM CDR_DB.cdrFromPPS_03"), "7\n");

  auto body = [](const std::string& table) {
    std::string show = RootSql("SHOW CREATE TABLE " + table);
    return show.substr(show.find('('));
  };
  for (int i = 0; i < cdr_src_num; ++i) {
    const cdr_src& s = cdr_src_set[i];
    std::string columns = Fixtures("--definition-columns",
                                   RootSql(std::string("SELECT fieldName,type,optional,width FROM CDR_DB.") + s.defineTable));
    // Beside the decoder's columns, the export mark, its claim and their index.
    columns.insert(columns.rfind("PRIMARY KEY"),
                   std::string(CDR_EXPORT_MARK_COLUMN) + "," + CDR_EXPORT_CLAIM_COLUMN + ",");
    columns.insert(columns.rfind(");"), std::string(",KEY ") + CDR_EXPORT_INDEX);
    RootSql("DROP TABLE IF EXISTS CDR_DB.collector_expect; CREATE TABLE CDR_DB.collector_expect (" + columns);
    std::string expected = body("CDR_DB.collector_expect");
    EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='CDR_DB' AND "
                                "table_name REGEXP '^") + s.recordTable + "_[0-9][0-9]$'"),
              24);
    for (int hour = 0; hour < 24; ++hour) {
      char table[96];
      snprintf(table, sizeof table, "CDR_DB.%s_%02d", s.recordTable, hour);
      EXPECT_EQ(body(table), expected) << table;
    }
  }
}

// The roaming and MT short-message copies take the rows of the sample MSC
// source: their columns are those of its hourly tables.
TEST_F(Collector, CopyTablesHaveTheMscSourcesColumns) {
  Init();
  auto columns = [](const std::string& schema, const std::string& table) {
    return RootSql("SELECT column_name, column_type, is_nullable, IFNULL(column_default,'-') FROM "
                   "information_schema.columns WHERE table_schema='" + schema + "' AND table_name='" + table +
                   "' AND column_name NOT IN ('mcc','mnc','exportState','exportClaim') ORDER BY column_name");
  };
  std::string hourly = columns("CDR_DB", "cdrFromMSC_00");
  EXPECT_EQ(columns("CDR_DB", "cdrFromMSCSend"), hourly);
  EXPECT_EQ(columns("OMC_PUB", "mt_sms_cdr"), hourly);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema='CDR_DB' AND "
                  "table_name='cdrFromMSCSend' AND column_name IN ('mcc','mnc')"),
            2);
}

TEST_F(Collector, StartUpEndsOnMissingFilesAndABadSystemNumber) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int status;
    std::string log_tail, exit_log;
  };
  const std::string no_sysno = "10:20:00: [ERR][cdr_init]:Fail to get the omcSysNo\n\n";
  const std::vector<Case> cases = {
      {"omcd.conf missing", [&] { fs::remove(dir_ + "/conf/omcd.conf"); }, 1, "",
       "\n2009-04-20 10:20:00 \tcdrGatherer:getOmcSysNo, Can not open the omcd.conf"},
      {"NR.conf missing", [&] { fs::remove(dir_ + "/conf/NR.conf"); }, 1,
       "10:20:00: Fatal Error: The NR.conf does not exist!\n",
       "\n2009-04-20 10:20:00 \tcdrGatherer:initNRConf,The NR.conf does not exist"},
      {"system number 2", [&] { Conf("omcd.conf", "omcSysNo=2\n"); }, 255, no_sysno, ""},
      {"no line end", [&] { Conf("omcd.conf", "omcSysNo=1"); }, 255, no_sysno, ""},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    EXPECT_EXIT(cdr_init(), testing::ExitedWithCode(c.status), "") << c.name;
    EXPECT_THAT(Log(), testing::EndsWith(c.log_tail)) << c.name;
    EXPECT_THAT(Log(), HasSubstr("[INFO][load_sys_info]")) << c.name << ": sources and elements come first";
    EXPECT_EQ(ExitLogGrowth(), c.exit_log) << c.name;
  }
}

// A definition the collector cannot use ends it with status 255 and a line
// in the CDR log that names the definition table (and the field); a query
// that fails is logged with its statement.
TEST_F(Collector, DefinitionRefusalsNameTheTableAndTheField) {
  struct Case {
    const char* name;
    std::string change;
    std::string log_tail;
  };
  const std::string head = "10:20:00: [ERR][load_cdr_def]:";
  const std::string long_path = std::string("0.1") + ".1.1.1.1.1.1.1.1.1.1" + "0";
  ASSERT_EQ(long_path.size(), 24u);
  const std::vector<Case> cases = {
      {"field name", "UPDATE CDR_DB.ppsCdrDefine_x SET fieldName='bad name' WHERE fieldName='serviceType'",
       head + "The field name 'bad name' in ppsCdrDefine_x is not a valid column name\n"},
      {"tag path", "UPDATE CDR_DB.ppsCdrDefine_x SET tag0='" + long_path + "' WHERE fieldName='serviceType'",
       head + "The tag0 path of field serviceType in ppsCdrDefine_x is longer than 23 characters\n"},
      {"tag number", "ALTER TABLE CDR_DB.ppsCdrDefine_x ADD tag32 VARCHAR(24) NOT NULL DEFAULT ''",
       head + "The tag value define in ppsCdrDefine_x is out of range[32 >= 32]\n"},
      {"query", "DROP TABLE CDR_DB.ppsCdrDefine_x",
       "10:20:00: [ERR 1146][load_cdr_def]:SHOW FIELDS FROM CDR_DB.ppsCdrDefine_x LIKE 'tag%'\n\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    RootSql("CREATE TABLE CDR_DB.ppsCdrDefine_x LIKE CDR_DB.ppsCdrDefine;"
            "INSERT INTO CDR_DB.ppsCdrDefine_x SELECT * FROM CDR_DB.ppsCdrDefine;"
            "UPDATE CDR_DB.cdrSource SET defineTable='ppsCdrDefine_x' WHERE defineTable='ppsCdrDefine';" +
            c.change);
    EXPECT_EXIT(cdr_init(), testing::ExitedWithCode(255), "") << c.name;
    EXPECT_THAT(Log(), testing::EndsWith(c.log_tail)) << c.name;
  }
}

TEST_F(Collector, OmcHostStatusGatesThePolling) {
  Init();
  const std::string sql = "SELECT detailStat FROM OMC_PUB.sysStat WHERE sysTypeNo=0 and sysNo=1 ";
  struct Case {
    std::string stat;
    int status;
    std::string log;
  };
  const std::string zeros(52, '0');
  const std::string short_line = "10:20:00: [ERR][getOmcStatus]:detailStat is shorter than 54 characters, " + sql + "\n\n";
  const std::vector<Case> cases = {
      {zeros + "05", 5, ""},
      {zeros + "07xyz", 7, ""},
      {zeros + "0A", 17, ""},
      {zeros + "12", 18, ""},
      {zeros + "0", -1, short_line},
      {"", -1, short_line},
  };
  for (const Case& c : cases) {
    RootSql("UPDATE OMC_PUB.sysStat SET detailStat=" + Lit(c.stat) + " WHERE sysTypeNo=0 AND sysNo=1");
    size_t at = Log().size();
    EXPECT_EQ(getOmcStatus(1), c.status) << c.stat;
    EXPECT_EQ(Log().substr(at), c.log) << c.stat;
  }

  size_t at = Log().size();
  EXPECT_EQ(getOmcStatus(9), -1);
  EXPECT_EQ(Log().substr(at),
            "10:20:00: [ERR 0][getOmcStatus]:Find no row, SELECT detailStat FROM OMC_PUB.sysStat WHERE sysTypeNo=0 "
            "and sysNo=9 \n\n");
  RootSql("RENAME TABLE OMC_PUB.sysStat TO OMC_PUB.sysStat_away");
  at = Log().size();
  EXPECT_EQ(getOmcStatus(1), -1);
  RootSql("RENAME TABLE OMC_PUB.sysStat_away TO OMC_PUB.sysStat");
  EXPECT_EQ(Log().substr(at), "10:20:00: [ERR 1146][getOmcStatus]:" + sql + "\n\n");
}

TEST_F(Collector, OmcWideSettingsSetTheFlags) {
  struct Case {
    const char* smlog;  // nullptr: no row
    const char* charge;
    int smlog_flag, charge_flag;
  };
  const std::vector<Case> cases = {
      {"Yes", "1", 1, 1}, {"yes", "0", 0, 0}, {"", "", 0, 0}, {"No", "abc", 0, 0},
      {"Yes", " 5", 1, 1}, {nullptr, nullptr, 7, 7},
  };
  for (const Case& c : cases) {
    RootSql("DELETE FROM OMC_PUB.omcPubVarConf WHERE pubVarName IN ('SMLOG_CONTENT_DECODE_FLAG','MTSMSCharge');");
    if (c.smlog)
      RootSql("INSERT INTO OMC_PUB.omcPubVarConf VALUES ('SMLOG_CONTENT_DECODE_FLAG'," + Lit(c.smlog) +
              "), ('MTSMSCharge'," + Lit(c.charge) + ")");
    smlog_decode_flag = mt_sms_charge_flag = 7;
    getConfFromDB();
    EXPECT_EQ(smlog_decode_flag, c.smlog_flag) << (c.smlog ? c.smlog : "no row");
    EXPECT_EQ(mt_sms_charge_flag, c.charge_flag) << (c.charge ? c.charge : "no row");
  }

  RootSql("RENAME TABLE OMC_PUB.omcPubVarConf TO OMC_PUB.omcPubVarConf_away");
  getConfFromDB();
  RootSql("RENAME TABLE OMC_PUB.omcPubVarConf_away TO OMC_PUB.omcPubVarConf");
  EXPECT_EQ(smlog_decode_flag, 7);
  EXPECT_THAT(Log(), HasSubstr("10:20:00: [ERR 1146][getConfFromDB]:SELECT pubVarValue FROM OMC_PUB.omcPubVarConf "
                               "WHERE pubVarName='SMLOG_CONTENT_DECODE_FLAG'\n\n"));
}

TEST_F(Collector, SourcesPerDefinitionAndElementsPerSource) {
  // A second enabled row of the prepaid definition, a disabled row, and a
  // second source of type 330 under a definition of its own.
  RootSql("CREATE TABLE CDR_DB.ppsCdrDefine_x LIKE CDR_DB.ppsCdrDefine;"
          "INSERT INTO CDR_DB.ppsCdrDefine_x SELECT * FROM CDR_DB.ppsCdrDefine;"
          "INSERT INTO CDR_DB.cdrSource (sysTypeNo, recordTable, defineTable, csvPath, isEnable) VALUES"
          " (330, 'cdrFromPPT', 'ppsCdrDefine', " + Lit(dir_) + ", 1),"
          " (332, 'cdrFromPPU', 'mscCdrDefine', " + Lit(dir_) + ", 0),"
          " (330, 'cdrFromPPX', 'ppsCdrDefine_x', " + Lit(dir_) + ", 1);"
          "INSERT INTO OMC_PUB.sysInfo VALUES (999, 1, 0, '127.0.0.9');");
  Init();
  std::vector<std::string> tables;
  for (int i = 0; i < cdr_src_num; ++i) tables.push_back(cdr_src_set[i].defineTable);
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (std::vector<std::string>{"mscCdrDefine_qmt1", "ppsCdrDefine", "ppsCdrDefine_x"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='CDR_DB' AND "
                  "table_name LIKE 'cdrFromPPU%'"),
            0);

  auto elements = [] {
    std::vector<std::string> out;
    for (int i = 0; i < cdr_sys_num; ++i) {
      const cdr_sys& e = cdr_sys_set[i];
      out.push_back(std::to_string(e.sysTypeNo) + "-" + std::to_string(e.sysNo) + " " + e.ip + " " +
                    cdr_src_set[e.cdrSrcNo].defineTable);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> first = {"320-1 127.0.0.2 mscCdrDefine_qmt1", "330-2 127.0.0.3 ppsCdrDefine",
                                          "330-2 127.0.0.3 ppsCdrDefine_x"};
  EXPECT_EQ(elements(), first);

  // A reload adds new elements only; a known one keeps its address.
  RootSql("UPDATE OMC_PUB.sysInfo SET ip='127.0.0.20' WHERE sysTypeNo=320;"
          "INSERT INTO OMC_PUB.sysInfo VALUES (320, 5, 1, '127.0.0.5');");
  load_sys_info();
  std::vector<std::string> second = first;
  second.insert(second.begin() + 1, "320-5 127.0.0.5 mscCdrDefine_qmt1");
  EXPECT_EQ(elements(), second);
}

// At most 128 elements are polled: the rows beyond are ignored with a
// line, an element of a type with two sources counts twice, and a reload
// adds none.
TEST_F(Collector, ElementsBeyondTheLimitAreIgnored) {
  struct Case {
    const char* name;
    std::string setup;
    int type;
  };
  const std::vector<Case> cases = {
      {"one source a type", "", 320},
      {"two sources of a type",
       "CREATE TABLE CDR_DB.ppsCdrDefine_x LIKE CDR_DB.ppsCdrDefine;"
       "INSERT INTO CDR_DB.ppsCdrDefine_x SELECT * FROM CDR_DB.ppsCdrDefine;"
       "INSERT INTO CDR_DB.cdrSource (sysTypeNo, recordTable, defineTable, csvPath, isEnable) VALUES"
       " (330, 'cdrFromPPX', 'ppsCdrDefine_x', " + Lit(dir_) + ", 1);",
       330},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTables();
    fs::remove(std::string(OMC_LOG_DIR) + "/cdrlog_20090420.log");
    std::string rows;
    for (int i = 0; i < CDR_MAX_SYS + 2; ++i)
      // Element numbers stay inside what the record key holds.
      rows += (i ? "," : "") + std::string("(") + std::to_string(c.type) + ", " + std::to_string(10 + i % 100) +
              ", " + std::to_string(i / 100) + ", '127.0.1." + std::to_string(i) + "')";
    RootSql(c.setup + "INSERT INTO OMC_PUB.sysInfo VALUES " + rows + ";");
    Init();
    EXPECT_EQ(cdr_sys_num, CDR_MAX_SYS);
    EXPECT_THAT(Log(), HasSubstr("[ERR][load_sys_info]: There are too many system\n"));
    for (int i = 0; i < cdr_sys_num; ++i) EXPECT_EQ(cdr_sys_set[i].maxVarNum, CDR_MAX_VAR_NUM) << i;
    RootSql("INSERT INTO OMC_PUB.sysInfo VALUES (320, 120, 0, '127.0.0.99');");
    load_sys_info();
    EXPECT_EQ(cdr_sys_num, CDR_MAX_SYS);
    for (int i = 0; i < cdr_sys_num; ++i) EXPECT_NE(cdr_sys_set[i].sysNo, 120);
  }
}

TEST_F(Collector, ThirtyTwoSourcesAreTheMost) {
  RootSql("DELETE FROM CDR_DB.cdrSource;");
  std::string sql;
  for (int i = 0; i < 32; ++i) {
    char n[8];
    snprintf(n, sizeof n, "%02d", i);
    sql += std::string("DROP TABLE IF EXISTS CDR_DB.def_") + n + "; CREATE TABLE CDR_DB.def_" + n +
           " LIKE CDR_DB.ppsCdrDefine; INSERT INTO CDR_DB.def_" + n + " SELECT * FROM CDR_DB.ppsCdrDefine;"
           "INSERT INTO CDR_DB.cdrSource (sysTypeNo, recordTable, defineTable, csvPath) VALUES (" +
           std::to_string(400 + i) + ", 'cdrFromT" + n + "', 'def_" + n + "', " + Lit(dir_) + ");";
  }
  RootSql(sql);
  Init();
  EXPECT_EQ(cdr_src_num, 32);
  EXPECT_THAT(Log(), HasSubstr("[INFO][load_cdr_info]:CDR SOURCE[31], sysTypeNo="));
  EXPECT_THAT(Log(), HasSubstr("10:20:00: [ERR][load_cdr_info]:There are too mang CDR SOURCE\n10:20:00: [INFO]"
                               "[read_sms_conf]"))
      << "logged even when no 33rd row exists";
  std::string drops;
  for (int i = 0; i < 32; ++i) drops += (i ? "," : "") + std::string("CDR_DB.def_") + (i < 10 ? "0" : "") + std::to_string(i);
  RootSql("DROP TABLE " + drops);
}

// ---------------------------------------------------------------- names from the database

// A source whose names cannot go into SQL or a path is skipped with a
// message, and the other source is loaded and exported; no table is made
// under such a name.
TEST_F(Collector, SourcesWithUnusableNamesAreSkipped) {
  struct Case {
    std::string set;
    std::string line;
  };
  const std::string head = "10:20:00: [ERR][load_cdr_info]:Skip the CDR SOURCE of sysTypeNo=330, ";
  const std::string not_path = " is not an absolute path without quotes or '..'\n";
  const std::string long_path = "/" + std::string(127, 'p');
  const std::vector<Case> cases = {
      {"recordTable='cdrFrom PPS'", head + "recordTable=cdrFrom PPS is not a table name\n"},
      {"recordTable='cdrFromPPS''x'", head + "recordTable=cdrFromPPS'x is not a table name\n"},
      {"recordTable=REPEAT('c', 64)", head + "recordTable=" + std::string(64, 'c') + " is not a table name\n"},
      {"defineTable='ppsCdrDefine;'", head + "defineTable=ppsCdrDefine; is not a table name\n"},
      {"csvPath=" + Lit(dir_ + "/../x"), head + "csvPath=" + dir_ + "/../x" + not_path},
      {"csvPath='relative/x'", head + "csvPath=relative/x" + not_path},
      {"csvPath=" + Lit(dir_ + "/x'y"), head + "csvPath=" + dir_ + "/x'y" + not_path},
      {"csvPath=CONCAT(" + Lit(dir_ + "/a") + ", CHAR(0), 'b')", head + "csvPath=" + dir_ + "/a" + not_path},
      {"csvPath=" + Lit(long_path), head + "csvPath=" + long_path + " is longer than 127 characters\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    RootSql("UPDATE CDR_DB.cdrSource SET " + c.set + " WHERE sysTypeNo=330");
    Init();
    ASSERT_EQ(cdr_src_num, 1) << c.set;
    EXPECT_EQ(cdr_src_set[0].sysTypeNo, kMscType);
    EXPECT_EQ(cdr_sys_num, 1) << "no element of a skipped source is polled";
    EXPECT_THAT(Log(), HasSubstr(c.line)) << c.set;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='CDR_DB' AND "
                    "table_name LIKE 'cdrFrom%' AND table_name NOT REGEXP '^cdrFromMSC'"),
              0)
        << c.set;

    // The next export pass exports the MSC source alone.
    clock_.set_now(At(20, 10, 30, 0));
    for (int i = 0; i < 70; ++i) {
      clock_.advance(1);
      cdrdb_timer();
    }
    EXPECT_EQ(cdr_file_mng.state, 0);
    EXPECT_TRUE(fs::exists(dir_ + "/cdrFromMSC/cdrFromMSC_2009_04_20_10_15.csv")) << c.set;
    EXPECT_TRUE(fs::is_empty(dir_ + "/cdrFromPPS")) << c.set;
  }
}

// ---------------------------------------------------------------- the wall clock

// The fake clock's time read in the zone of this process's TZ, which the
// object sets for its life.
class ZoneClock : public OmcClock {
 public:
  ZoneClock(FakeClock& time, const char* zone) : time_(time) {
    if (const char* was = getenv("TZ")) saved_ = was;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneClock() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  timeval now() override { return time_.now(); }
  tm local(time_t t) override {
    tm out{};
    localtime_r(&t, &out);
    return out;
  }
  int set(const timeval& tv) override { return time_.set(tv); }

 private:
  FakeClock& time_;
  std::optional<std::string> saved_;
};

// Due windows come from the wall clock: after a step back, a stall of the
// loop or a change of summer time, every window is exported once, in
// order, a minute after its end, dated by the window itself, with the rows
// of its hourly table.
TEST_F(Collector, WindowsAreDueByTheWallClock) {
  struct Case {
    const char* name;
    const char* zone;  // nullptr: the fake clock's UTC
    int minutes;
    time_t start, end;
    std::vector<std::pair<time_t, time_t>> jumps;  // the clock read first, set to second
    std::vector<std::pair<time_t, std::string>> rows;  // stored after the tick at first: table hour, release
    std::vector<std::string> exports;  // of the prepaid source: local time, file, its rows
  };
  auto utc = [](int mon, int day, int hour, int min) { return omctest::UtcTime(2009, mon, day, hour, min, 0); };
  const std::vector<Case> cases = {
      {"a clock set back 2 s at 23:00", nullptr, 60, At(20, 22, 50, 0), At(21, 0, 10, 0),
       {{At(20, 23, 0, 0), At(20, 22, 59, 58)}},
       {{At(20, 22, 55, 0), "22 2009-04-20 22:54:00"}, {At(20, 23, 30, 0), "23 2009-04-20 23:10:00"}},
       {"20 23:01:04 cdrFromPPS_2009_04_20_22.csv 1", "21 00:01:04 cdrFromPPS_2009_04_20_23.csv 1"}},
      {"the loop stalled 40 minutes before midnight", nullptr, 15, At(20, 23, 20, 0), At(21, 0, 40, 0),
       {{At(20, 23, 51, 0), At(21, 0, 31, 0)}},
       {{At(20, 23, 50, 0), "23 2009-04-20 23:49:00"}},
       {"20 23:31:04 cdrFromPPS_2009_04_20_23_15.csv 0", "20 23:46:04 cdrFromPPS_2009_04_20_23_30.csv 0",
        "21 00:32:05 cdrFromPPS_2009_04_20_23_45.csv 1", "21 00:32:12 cdrFromPPS_2009_04_21_00_00.csv 0",
        "21 00:32:19 cdrFromPPS_2009_04_21_00_15.csv 0"}},
      {"clocks forward in Berlin", "Europe/Berlin", 60, utc(3, 28, 23, 30), utc(3, 29, 2, 10), {},
       {{utc(3, 29, 0, 50), "01 2009-03-29 01:49:00"}},
       {"29 01:01:04 cdrFromPPS_2009_03_29_00.csv 0", "29 03:01:04 cdrFromPPS_2009_03_29_01.csv 1",
        "29 04:01:04 cdrFromPPS_2009_03_29_03.csv 0"}},
      {"clocks back in Berlin", "Europe/Berlin", 15, utc(10, 24, 23, 50), utc(10, 25, 2, 20), {},
       {{utc(10, 25, 0, 40), "02 2009-10-25 02:40:00"}, {utc(10, 25, 1, 40), "02 2009-10-25 02:40:00"}},
       {"25 02:01:04 cdrFromPPS_2009_10_25_01_45.csv 0", "25 02:16:04 cdrFromPPS_2009_10_25_02_00.csv 0",
        "25 02:31:04 cdrFromPPS_2009_10_25_02_15.csv 0", "25 02:46:04 cdrFromPPS_2009_10_25_02_30.csv 1",
        "25 03:01:04 cdrFromPPS_2009_10_25_02_45.csv 1", "25 03:16:04 cdrFromPPS_2009_10_25_03_00.csv 0"}},
      // A start just after a boundary still exports the window that ended.
      {"restarted at 11:00:30 with hourly files", nullptr, 60, At(20, 11, 0, 30), At(20, 11, 5, 0), {},
       {{At(20, 11, 0, 31), "10 2009-04-20 10:50:00"}},
       {"20 11:01:34 cdrFromPPS_2009_04_20_10.csv 1"}},
      // Rows committed into a table after its hour's last export (a flush
      // held back by an outage across the hour) go out with the next.
      {"a flush held back past the hour's last export", nullptr, 15, At(20, 10, 50, 0), At(20, 11, 20, 0), {},
       {{At(20, 11, 5, 0), "10 2009-04-20 10:58:00"}},
       {"20 11:01:04 cdrFromPPS_2009_04_20_10_45.csv 0", "20 11:16:04 cdrFromPPS_2009_04_20_11_00.csv 1"}},
      {"a flush held back past the hour's last hourly export", nullptr, 60, At(20, 10, 50, 0), At(20, 12, 5, 0), {},
       {{At(20, 11, 5, 0), "10 2009-04-20 10:58:00"}},
       {"20 11:01:04 cdrFromPPS_2009_04_20_10.csv 0", "20 12:01:04 cdrFromPPS_2009_04_20_11.csv 1"}},
      // The rows of the hour repeated after the clock was set back go out
      // with the first export after it.
      {"the clock set back an hour", nullptr, 15, At(20, 11, 20, 0), At(20, 11, 50, 0),
       {{At(20, 11, 30, 0), At(20, 10, 30, 0)}},
       {{At(20, 10, 40, 0), "10 2009-04-20 10:39:00"}},
       {"20 11:31:04 cdrFromPPS_2009_04_20_11_15.csv 1", "20 11:46:04 cdrFromPPS_2009_04_20_11_30.csv 0"}},
  };
  for (const Case& c : cases) {
    for (const char* d : {"/cdrFromPPS", "/cdrFromMSC", "/sending"}) fs::remove_all(dir_ + d);
    SetUp();
    RootSql("UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='" + std::to_string(c.minutes) +
            "' WHERE pubVarName='GenerateCDRFileInterval'");
    std::optional<ZoneClock> zone;
    std::optional<ScopedClock> use_zone;
    if (c.zone) {
      zone.emplace(clock_, c.zone);
      use_zone.emplace(&*zone);
    }
    clock_.set_now(c.start);
    Init();
    const int pps = SourceOf(kPpsType);
    int instance = 0;
    auto jumps = c.jumps;  // each once: a clock set back reads the time again
    std::vector<Export> made = RunUntil(c.end, [&] {
      time_t now = clock_.now().tv_sec;
      for (auto j = jumps.begin(); j != jumps.end(); ++j)
        if (now == j->first) {
          clock_.set_now(j->second);
          jumps.erase(j);
          break;
        }
      for (const auto& [when, row] : c.rows)
        if (now == when)
          RootSql("INSERT INTO CDR_DB.cdrFromPPS_" + row.substr(0, 2) + " (key_sys_id, instance, releaseTime) "
                  "VALUES (1, " + std::to_string(++instance) + ", '" + row.substr(3) + "')");
    });
    std::vector<std::string> got;
    for (const Export& e : made) {
      if (e.source != pps) continue;
      tm local = omc_localtime(e.at);
      char when[32];
      strftime(when, sizeof when, "%d %H:%M:%S", &local);
      got.push_back(std::string(when) + " " + fs::path(e.file).filename().string() + " " +
                    std::to_string(Lines(ReadFile(e.file)).size()));
    }
    EXPECT_EQ(got, c.exports) << c.name;
  }
}

// ---------------------------------------------------------------- a simulated day

class CollectorDay : public Collector, public testing::WithParamInterface<int> {
 protected:
  // An hourly table's rows go whole into the first export of the table
  // after they were stored, whatever their release times, and the rows of
  // a table whose hour is past go into the next export of any window: the
  // rows of hour 10 and those of hour 5 into the first window from 10
  // o'clock on the 20th. True for the first export of `source` from the
  // hour of `from` that is `hour`.
  static bool FirstOfHour(std::set<std::string>& seen, int source, const std::string& from, const std::string& hour) {
    return from.rfind(hour, 0) == 0 && seen.insert(std::to_string(source) + hour).second;
  }


  // Rows of the day: prepaid records around the quarters of 10 o'clock
  // (one released at 11:00:00 but stored in the table of hour 10), and MSC
  // records of every kind of report line.
  static void PutRows() {
    RootSql(
        "INSERT INTO CDR_DB.cdrFromPPS_10 (key_sys_id, instance, recordType, subscriberIMSI, subscriberNumber,"
        " otherPartyNumber, callStartTime, releaseTime, chargeDuration, chargeAmount, balanceBefore, balanceAfter,"
        " serviceType, cellLocation, tariffName, voucherSerial, srcCode) VALUES"
        " (1, 101, 0, '460001234567890', '8613800011111', '13912345678', '2009-04-20 10:44:00',"
        "  '2009-04-20 10:44:59', 59, 100, 5000, 4900, 1, '04660 22136', 'day rate', NULL, 'A003800100'),"
        " (1, 102, 0, '460001234567891', '8613800011112', NULL, '0000-00-00 00:00:00', '2009-04-20 10:45:00',"
        "  0, 0, 4900, 4900, 2, NULL, 'tab\\there\\\\back\\nline', NULL, 'A003800100\\r\\n'),"
        " (2, 103, 2, '460001234567892', '8613800011113', NULL, NULL, '2009-04-20 10:52:10', NULL, 1000, 0, 1000,"
        "  NULL, NULL, NULL, '00FF', 'A203800102'),"
        " (1, 104, 0, '460001234567893', '8613800011114', '13912345679', '2009-04-20 10:59:00',"
        "  '2009-04-20 10:59:59', 59, 120, 1000, 880, 1, '00001 00002', 'night', NULL, 'A003800100'),"
        " (1, 105, 0, '460001234567894', '8613800011115', '13912345670', '2009-04-20 10:59:30',"
        "  '2009-04-20 11:00:00', 30, 50, 880, 830, 1, NULL, NULL, NULL, 'A003800100');"
        "INSERT INTO CDR_DB.cdrFromMSC_10 (key_sys_id, instance, recordType, servedIMSI, servedMSISDN,"
        " callingNumber, calledNumber, recordingEntity, mscIncomingROUTE, mscOutgoingROUTE, location,"
        " basicService, supplService, msClassmark, seizureTime, answerTime, releaseTime, callDuration, tCos,"
        " ssAction, ssParameters, ssResult, causeForTerm, radioChanUsed, smDeliveryTime, serviceCentre,"
        " smsResult, messageReference, srcCode) VALUES"
        " (1, 1, 0, '460001234567890', '8613800138000', NULL, '8613912345678', '8613900010', 'TRK-IN-03', '12',"
        "  '04660 22136', 17, 33, '335984', '2009-04-19 09:48:00', '2009-04-19 09:49:00', '2009-04-20 10:50:00',"
        "  90061, 1234567890, 2, '01AB', 0, 16, 12345678, NULL, NULL, NULL, NULL, 'A0'),"
        " (1, 2, 1, '460001234567890', '8613800138000', '8613912345678', NULL, '8613900010', NULL, NULL,"
        "  NULL, NULL, NULL, NULL, NULL, NULL, '2009-04-20 10:51:00', 0, NULL, NULL, NULL, NULL, NULL, NULL,"
        "  NULL, NULL, NULL, NULL, 'A1'),"
        " (1, 3, 6, '460001234567890', '8613800138000', NULL, '8613912345678', '8613900010', NULL, NULL, 'LAC-9',"
        "  NULL, NULL, '3359', NULL, NULL, '2009-04-20 10:52:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
        "  '0000-00-00 00:00:00', '8613800100500', 0, 7, 'A6'),"
        " (2, 4, 7, '460001234567899', '8613800138001', NULL, NULL, '8613900010', NULL, NULL,"
        "  'LAC-1234-CELL-5678-X', NULL, NULL, '01', NULL, NULL, '2009-04-20 10:44:59', 0, NULL, NULL, NULL, NULL,"
        "  NULL, NULL, '2009-04-20 10:44:59', '8613800100500', 2, NULL, 'A7'),"
        " (1, 5, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
        "  '2009-04-20 10:59:59', 5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'A0'),"
        " (1, 6, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
        "  '2009-04-20 10:30:00', -90061, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'A1');"
        "CREATE TABLE CDR_DB.day_pps AS SELECT * FROM CDR_DB.cdrFromPPS_10;"
        "CREATE TABLE CDR_DB.day_msc AS SELECT * FROM CDR_DB.cdrFromMSC_10;"
        // For the clearing, which goes by the server's own date once the
        // rows are exported.
        "INSERT INTO CDR_DB.cdrFromPPS_05 (key_sys_id, instance, releaseTime) VALUES"
        " (1, 1, CURDATE()), (1, 2, CURDATE() - INTERVAL 1 SECOND), (1, 3, NOW() - INTERVAL 2 DAY);"
        "CREATE TABLE CDR_DB.day_pps05 AS SELECT * FROM CDR_DB.cdrFromPPS_05;");
  }
};

TEST_P(CollectorDay, ExportsCopiesAndClearsOnTheirClock) {
  const int minutes = GetParam();
  RootSql("UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='" + std::to_string(minutes) +
          "' WHERE pubVarName='GenerateCDRFileInterval';"
          "UPDATE OMC_PUB.cdrNotifyConf SET need_sms=1, sms_receiver='8613800000001,8613800000002' "
          "WHERE sysTypeNo=330;");
  Init();
  ASSERT_EQ(cdr_src_num, 2);
  ASSERT_EQ(SourceOf(kMscType), 0) << "the server lists the definitions in order";
  PutRows();
  const time_t end = At(21, 10, 22, 0);
  std::vector<Export> made = RunUntil(end);

  // Every boundary of the interval, a little over a minute after it, one
  // source per step.
  std::vector<Export> expected;
  std::map<std::string, std::pair<std::string, std::string>> windows;  // file -> [from, to)
  for (time_t b = At(20, 10, 20, 0) + 60 * minutes - (At(20, 10, 20, 0) % (60 * minutes)); b + 64 <= end;
       b += 60 * minutes) {
    time_t from = b - 60 * minutes;
    std::string date = Stamp(from, minutes == 60 ? "%Y_%m_%d_%H" : "%Y_%m_%d_%H_%M");
    for (int i = 0; i < cdr_src_num; ++i) {
      std::string file = std::string(cdr_src_set[i].csvPath) + "/" + cdr_src_set[i].recordTable + "_" + date + ".csv";
      expected.push_back({b + 61 + 3 * i, i, file});
      windows[file] = {Stamp(from, "%Y-%m-%d %H:%M:%S"), Stamp(b, "%Y-%m-%d %H:%M:%S")};
    }
  }
  ASSERT_EQ(made, expected);
  ASSERT_EQ(made.size(), static_cast<size_t>(2 * 24 * 60 / minutes));

  // The prepaid CSV files, loaded back by the server, hold the rows of
  // their windows.
  const cdr_src& pps = cdr_src_set[SourceOf(kPpsType)];
  const std::string columns = std::string("key_sys_id,instance") + pps.define.outFieldList + ",srcCode";
  std::string load = "CREATE TABLE CDR_DB.csv_back AS SELECT " + columns + " FROM CDR_DB.cdrFromPPS_00 WHERE 0;"
                     "ALTER TABLE CDR_DB.csv_back ADD COLUMN file VARCHAR(255);";
  std::map<std::string, std::string> want_rows;
  int empty_pps = 0;
  auto rows_of = [&](const std::string& table) {
    return RootSql("SELECT " + columns + " FROM CDR_DB." + table + " ORDER BY key_sys_id, instance, releaseTime");
  };
  RootSql("CREATE TABLE CDR_DB.day_first AS SELECT * FROM CDR_DB.day_pps UNION ALL SELECT * FROM CDR_DB.day_pps05");
  const std::string pps_rows = rows_of("day_first");
  RootSql("DROP TABLE CDR_DB.day_first");
  std::set<std::string> seen;
  for (const Export& e : made) {
    if (e.source != SourceOf(kPpsType)) continue;
    load += "LOAD DATA INFILE " + Lit(e.file) + " INTO TABLE CDR_DB.csv_back CHARACTER SET latin1 (" + columns +
            ") SET file=" + Lit(e.file) + ";";
    const std::string& from = windows[e.file].first;
    if (FirstOfHour(seen, e.source, from, "2009-04-20 10:")) want_rows[e.file] = pps_rows;
    if (!want_rows.count(e.file)) {
      ++empty_pps;
      EXPECT_EQ(fs::file_size(e.file), 0u) << e.file;
    }
  }
  RootSql(load);
  std::map<std::string, std::string> got_rows;
  for (const std::string& line : Lines(RootSql("SELECT file, " + columns +
                                               " FROM CDR_DB.csv_back ORDER BY file, key_sys_id, instance, releaseTime")))
    got_rows[line.substr(0, line.find('\t'))] += line.substr(line.find('\t') + 1) + "\n";
  EXPECT_EQ(got_rows, want_rows);
  EXPECT_EQ(want_rows.size(), 1u);

  // The MSC reports, byte for byte as the decoder's report model lays out
  // the same rows, stamped with their export time.
  const cdr_src& msc = cdr_src_set[SourceOf(kMscType)];
  std::vector<std::string> msc_rows = Lines(RootSql(std::string("SELECT releaseTime, JSON_ARRAY(") +
                                                    (msc.define.outFieldList + 1) +
                                                    ") FROM CDR_DB.day_msc ORDER BY key_sys_id, instance, releaseTime",
                                                    true));
  std::string requests, reports;
  for (const Export& e : made) {
    if (e.source != SourceOf(kMscType)) continue;
    std::vector<std::string> rows;
    if (FirstOfHour(seen, e.source, windows[e.file].first, "2009-04-20 10:"))
      for (const std::string& row : msc_rows) rows.push_back(row.substr(row.find('\t') + 1));
    requests += "{\"path\": \"" + e.file + "\", \"clock\": \"" + Stamp(e.at, "%Y-%m-%d %H:%M:%S") +
                "\", \"rows\": [" + Join(rows, ", ") + "]}\n";
    reports += ReadFile(e.file);
  }
  EXPECT_EQ(reports, Fixtures("--export-reports", requests));
  EXPECT_THAT(reports, HasSubstr("NO. OF RECORDS:5 "));

  // Every file has mode 644 and its copy in the sending directory, and
  // nothing else is there.
  std::map<std::string, std::string> sent = omctest::FilesIn(dir_ + "/sending");
  EXPECT_EQ(sent.size(), made.size());
  for (const Export& e : made) {
    std::string base = fs::path(e.file).filename();
    EXPECT_EQ(sent[base], ReadFile(e.file)) << base;
    EXPECT_EQ(ModeOf(e.file), 0644u) << e.file;
    EXPECT_EQ(ModeOf(dir_ + "/sending/" + base), 0644u) << base;
  }
  EXPECT_EQ(ModeOf(dir_ + "/sending"), 0755u);

  // Empty prepaid files raise the alarm of type 330 and two notices each;
  // the MSC reports are never empty (they carry their header).
  EXPECT_EQ(Alarms(2), empty_pps);
  EXPECT_EQ(Alarms(1), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM OMC_PUB.sendSMSList"), 2 * empty_pps);
  const Export& last = made.back();
  EXPECT_EQ(RootSql("SELECT sender, receiver, content, UNIX_TIMESTAMP(issue_time), send_time FROM OMC_PUB.sendSMSList "
                    "ORDER BY id DESC LIMIT 2"),
            "EMS\t8613800000002\tEMS generates empty CDR file " + last.file + "\t" + std::to_string(last.at + 1) +
                "\t0000-00-00 00:00:00\n"
                "EMS\t8613800000001\tEMS generates empty CDR file " + last.file + "\t" + std::to_string(last.at + 1) +
                "\t0000-00-00 00:00:00\n");

  // Every full hour, five minutes on, the records before the server's day
  // go from every hourly table.
  EXPECT_EQ(RootSql("SELECT instance FROM CDR_DB.cdrFromPPS_05 ORDER BY instance"), "1\n");
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.cdrFromPPS_10"), "0\n");
  std::string log = Log(20) + Log(21);
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count("[INFO][cdrdb_timer]:start to clear table\n"), 24);
  EXPECT_EQ(count("[INFO][get_tables]:Get clear table count=48\n"), 24);
  EXPECT_EQ(count("[INFO][clear_table]:Clear table "), 24 * 48);
  EXPECT_THAT(log, HasSubstr("11:00:00: [INFO][cdr_clock_timer]:prepare to clear table\n\n"));
  EXPECT_THAT(log, HasSubstr("11:05:00: [INFO][cdrdb_timer]:start to clear table\n\n"
                             "11:05:01: [INFO][get_tables]:Get clear table count=48\n\n"
                             "11:05:02: [INFO][clear_table]:Clear table cdrFrom"));
  EXPECT_THAT(log, HasSubstr("11:05:02: [INFO][clear_table]:delete from CDR_DB.cdrFrom"));
  EXPECT_THAT(log, HasSubstr(" WHERE exportState=2 AND TO_DAYS(releaseTime)<TO_DAYS(NOW());\n11:05:03: [INFO][clear_table]:Clear table "));

  // The log of the first export pass.
  const Export& m = made[0];
  const Export& p = made[1];
  const time_t b = m.at - 61;
  // The server is given every definition name in backquotes.
  std::string quoted = "key_sys_id,instance";
  for (const std::string& name : Lines(ReplaceAll(pps.define.outFieldList + 1, ",", "\n")))
    quoted += ",`" + name + "`";
  // The rows of the window's table and of the past hour 5 under the
  // export's claim, written beside the file's name.
  const std::string log20 = Log(20);
  const size_t at = log20.find("exportClaim=", log20.find("[SQL]:select key_sys_id"));
  ASSERT_NE(at, std::string::npos);
  const std::string claim = log20.substr(at + 12, log20.find(' ', at) - at - 12);
  const std::string claimed = " WHERE exportState=1 AND exportClaim=" + claim;
  const std::string pps_sql = "select " + quoted + ",srcCode from CDR_DB.cdrFromPPS_" + Stamp(b - 60 * minutes, "%H") +
                              claimed + " union all select " + quoted + ",srcCode from CDR_DB.cdrFromPPS_05" +
                              claimed + " into outfile '" + dir_ + "/cdrFromPPS/." +
                              fs::path(p.file).filename().string() + "." + claim + "'";
  std::string pass = Stamp(b, "%H:%M:%S: ") + "[INFO][cdr_clock_timer]:prepare to create csv file\n\n" +
                     Stamp(b + 60, "%H:%M:%S: ") + "[INFO][cdrdb_timer]:start to create csv file\n\n" +
                     Stamp(m.at, "%H:%M:%S: ") + "[INFO][create_dat_for_qmt1]:prepare to create " + m.file +
                     " version-1 from CDR_DB.cdrFromMSC_" + Stamp(b - 60 * minutes, "%H") + " at " +
                     Stamp(m.at, "%H:%M:%S") + "\n\n" +
                     Stamp(m.at, "%H:%M:%S: ") + "[INFO][create_dat_for_qmt1]:mkdir -p -m755 " + dir_ + "/sending\n\n" +
                     Stamp(m.at + 1, "%H:%M:%S: ") + "###check csv file " + m.file + "\n\n" +
                     Stamp(p.at, "%H:%M:%S: ") + "[INFO][create_csv]:prepare to create " + p.file + " from CDR_DB.cdrFromPPS_" +
                     Stamp(b - 60 * minutes, "%H") + " at " + Stamp(p.at, "%H:%M:%S") + "\n\n" +
                     Stamp(p.at, "%H:%M:%S: ") + "[SQL]:" + pps_sql + "\n\n" +
                     Stamp(p.at, "%H:%M:%S: ") + "[INFO][create_csv]:create csv file " + p.file +
                     " successfully,chmod 644 " + p.file + "\n\n" +
                     Stamp(p.at + 1, "%H:%M:%S: ") + "###check csv file " + p.file + "\n\n";
  if (!want_rows.count(p.file))
    pass += Stamp(p.at + 1, "%H:%M:%S: ") + "###csv file " + p.file + " is empty,insert alarm\n\n" +
            Stamp(p.at + 1, "%H:%M:%S: ") + "###csv file " + p.file + " is empty,insert sm\n\n";
  EXPECT_THAT(Log(20), HasSubstr(pass));
}

INSTANTIATE_TEST_SUITE_P(Minutes, CollectorDay, testing::Values(15, 30, 60),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// ---------------------------------------------------------------- failures

TEST_F(Collector, FailedExportsAreReportedAndCountAsEmpty) {
  Init();
  const std::string csv = dir_ + "/cdrFromPPS/cdrFromPPS_2009_04_20_10_45.csv";
  const std::string report = dir_ + "/cdrFromMSC/cdrFromMSC_2009_04_20_10_45.csv";

  // A file of that name is there already: the server refuses, the old file
  // is neither copied nor taken for this export's.
  WriteFile(csv, "old\n");
  EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
  EXPECT_EQ(ReadFile(csv), "old\n");
  EXPECT_FALSE(fs::exists(dir_ + "/sending"));
  EXPECT_EQ(std::string(cdr_file_mng.last_create_file), csv);
  EXPECT_THAT(Log(), HasSubstr("11:01:04: [ERR 1086][create_csv]:Create " + csv + " fail,SQL=select key_sys_id,"));
  EXPECT_THAT(Log(), Not(HasSubstr("successfully")));
  EXPECT_EQ(check_csv_file(cdr_file_mng.last_create_file), 1);
  EXPECT_EQ(Alarms(2), 1);

  // The hourly table is gone.
  fs::remove(csv);
  RootSql("DROP TABLE CDR_DB.cdrFromPPS_10");
  EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
  EXPECT_THAT(Log(), HasSubstr("11:01:04: [ERR 1146][create_csv]:Create " + csv + " fail,SQL="));

  // The version-1 report: its rows cannot be read, then its file cannot be
  // made; either way the check looks at this export's name, not the last
  // file written.
  EXPECT_EQ(ExportAt(At(20, 10, 46, 1), kMscType), 0);
  RootSql("DROP TABLE CDR_DB.cdrFromMSC_10");
  EXPECT_EQ(ExportAt(At(20, 11, 1, 1), kMscType), -1);
  EXPECT_EQ(std::string(cdr_file_mng.last_create_file), report);
  EXPECT_THAT(Log(), HasSubstr("11:01:01: [ERR 1146][create_dat_for_qmt1]:UPDATE CDR_DB.cdrFromMSC_10 SET "));
  EXPECT_EQ(check_csv_file(cdr_file_mng.last_create_file), 1);
  EXPECT_EQ(Alarms(1), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM OMC_PUB.sendSMSList WHERE receiver='8613800138000' AND content="
                  "'EMS generates empty CDR file " + report + "'"),
            1);

  Init();
  fs::remove_all(dir_ + "/cdrFromMSC");
  EXPECT_EQ(ExportAt(At(20, 11, 1, 1), kMscType), -1);
  EXPECT_THAT(Log(), HasSubstr("11:01:01: [ERR][create_dat_for_qmt1]:create " + report + " version-1 fail\n\n"));
}

// The version-1 report is written through the decoder's checked writer: a
// report that cannot take its rows (a full disk) and a link planted where
// it goes each fail the export, which is logged and not counted a
// success; the collector goes on, and the file the link names keeps its
// bytes and its mode.
TEST_F(Collector, ReportsThatCannotBeWrittenFailTheExport) {
  Init();
  const std::string report = dir_ + "/cdrFromMSC/cdrFromMSC_2009_04_20_10_45.csv";
  const std::string failed = "11:01:01: [ERR][create_dat_for_qmt1]:create " + report + " version-1 fail\n\n";
  fs::create_directories(dir_ + "/cdrFromMSC");
  if (omctest::MakeFullDevice(report)) {
    EXPECT_EQ(ExportAt(At(20, 11, 1, 1), kMscType), -1);
    EXPECT_THAT(Log(), HasSubstr(failed));
    EXPECT_FALSE(fs::exists(dir_ + "/sending"));
    fs::remove(report);
  }

  const std::string target = dir_ + "/elsewhere";
  WriteFile(target, "someone's file\n");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(target, report);
  EXPECT_EQ(ExportAt(At(20, 11, 1, 1), kMscType), -1);
  EXPECT_THAT(Log(), HasSubstr(failed));
  EXPECT_EQ(ReadFile(target), "someone's file\n");
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_FALSE(fs::exists(dir_ + "/sending"));

  fs::remove(report);
  EXPECT_EQ(ExportAt(At(20, 11, 1, 1), kMscType), 0);
  EXPECT_EQ(ModeOf(report), 0644u);
}

// The report is written beside its name and renamed: a write that fails
// half-way (a file size limit in a child) leaves nothing under the name and
// no temporary file, and its rows go into the next export; a file that has
// the name already is refused, as the server's CSV export refuses it.
TEST_F(Collector, ReportsTakeTheirNameOnlyWhenWhole) {
  Init();
  const std::string folder = dir_ + "/cdrFromMSC";
  const std::string report = folder + "/cdrFromMSC_2009_04_20_10_45.csv";
  std::string rows;
  for (int i = 1; i <= 20; ++i)
    rows += std::string(i > 1 ? "," : "") + "(1, " + std::to_string(i) + ", 0, 60, '2009-04-20 10:50:00')";
  RootSql("INSERT INTO CDR_DB.cdrFromMSC_10 (key_sys_id, instance, recordType, callDuration, releaseTime) VALUES " +
          rows);

  ChildResult r = RunIsolated(0, [&] {
    rlimit small{4096, 4096};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 99;
    return ExportAt(At(20, 11, 1, 1), kMscType) == -1 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(omctest::FilesIn(folder).empty()) << "neither the report nor its temporary file";
  EXPECT_THAT(Log(), HasSubstr("[ERR][create_dat_for_qmt1]:create " + report + " version-1 fail\n"));

  EXPECT_EQ(ExportAt(At(20, 11, 1, 1), kMscType), 0);
  EXPECT_THAT(ReadFile(report), HasSubstr("NO. OF RECORDS:20 "));
  EXPECT_EQ(omctest::FilesIn(folder).size(), 1u);

  WriteFile(report, "old\n");
  EXPECT_EQ(ExportAt(At(20, 11, 1, 1), kMscType), -1);
  EXPECT_EQ(ReadFile(report), "old\n");
  EXPECT_EQ(omctest::FilesIn(folder).size(), 1u);
}

// Element numbers that key_sys_id cannot hold are refused at start-up,
// each named once, so that no two elements share record keys; the others
// are polled.
TEST_F(Collector, ElementsWhoseNumberDoesNotFitTheKeyAreRefused) {
  RootSql("INSERT INTO OMC_PUB.sysInfo VALUES (320, 200, 0, '127.0.0.20'), (320, 300, 0, '127.0.0.30'),"
          " (320, 127, 0, '127.0.0.27'), (320, -129, 0, '127.0.0.29');");
  Init();
  std::vector<int> numbers;
  for (int i = 0; i < cdr_sys_num; ++i) numbers.push_back(cdr_sys_set[i].sysNo);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 127}));
  for (const char* line : {"sysNo=200, subSysNo=0, ip=127.0.0.20", "sysNo=300, subSysNo=0, ip=127.0.0.30",
                           "sysNo=-129, subSysNo=0, ip=127.0.0.29"})
    EXPECT_THAT(Log(), HasSubstr("10:20:00: [ERR][load_sys_info]:Refuse the system, sysTypeNo=320, " +
                                 std::string(line) + ": sysNo is out of the range of key_sys_id (-128 to 127)\n"));
  size_t at = Log().size();
  load_sys_info();
  EXPECT_EQ(Log().substr(at), "") << "named once";
  EXPECT_EQ(cdr_sys_num, 3);
}

// The hourly clearing reaches every table: more than one batch of names
// (33 sources of 24 tables besides the sample's) and names of 64
// characters.
TEST_F(Collector, ClearingReachesEveryTable) {
  Init();
  std::vector<std::string> tables;
  std::string sql;
  for (int i = 0; i < 33; ++i) {
    char base[64];
    snprintf(base, sizeof base, "cdrFromL%02d%s", i, std::string(51, 'x').c_str());
    for (int hour = 0; hour < 24; ++hour) {
      char name[80];
      snprintf(name, sizeof name, "%s_%02d", base, hour);
      tables.push_back(name);
      sql += std::string("CREATE TABLE CDR_DB.") + name + " (releaseTime DATETIME, exportState TINYINT) ENGINE=MyISAM;"
             "INSERT INTO CDR_DB." + name + " VALUES ('2009-04-19 10:00:00', 2), ('2009-04-19 10:00:00', 0);";
    }
  }
  ASSERT_EQ(tables.front().size(), 64u);
  RootSql(sql);
  // A row not yet exported, in the table of the hour under way (rows of a
  // past hour go out with the next export).
  RootSql("INSERT INTO CDR_DB.cdrFromPPS_11 (key_sys_id, instance, releaseTime, exportState) VALUES"
          " (1, 1, '2009-04-19 10:00:00', 2), (1, 2, '2009-04-19 10:00:00', 0)");
  clock_.set_now(At(20, 11, 0, 0));
  RunUntil(At(20, 11, 5, 0) + 24 * 33 + 48 + 10);
  EXPECT_EQ(table_mng.state, 0);
  // MyISAM counts its rows exactly.
  EXPECT_EQ(RootSql("SELECT COUNT(*), SUM(table_rows), MAX(table_rows) FROM information_schema.tables WHERE "
                    "table_schema='CDR_DB' AND table_name LIKE 'cdrFromL%'"),
            "792\t792\t1\n")
      << "the exported row of each is gone";
  EXPECT_EQ(RootSql("SELECT instance FROM CDR_DB.cdrFromPPS_11"), "2\n");
  EXPECT_THAT(Log(), HasSubstr("[INFO][get_tables]:Get clear table count=768\n"));
  EXPECT_THAT(Log(), HasSubstr("[INFO][get_tables]:Get clear table count=72\n"));
  std::string drops;
  for (const std::string& t : tables) drops += (drops.empty() ? "" : ",") + std::string("CDR_DB.") + t;
  RootSql("DROP TABLE " + drops);
}

TEST_F(Collector, CopiesGoThroughSystemCallsAndTheirFailuresAreReported) {
  Init();
  const std::string csv = dir_ + "/cdrFromPPS/cdrFromPPS_2009_04_20_10_45.csv";
  const std::string base = "cdrFromPPS_2009_04_20_10_45.csv";

  // A missing folder is made with its parents, mode 755 under any umask.
  std::string deep = dir_ + "/send/a/b";
  snprintf(cdr_file_mng.sending_dir, sizeof cdr_file_mng.sending_dir, "%s", deep.c_str());
  mode_t before = umask(077);
  int result = ExportAt(At(20, 11, 1, 4), kPpsType);
  umask(before);
  EXPECT_EQ(result, 0);
  EXPECT_THAT(Log(), HasSubstr("11:01:04: [INFO][create_csv]:mkdir -p -m755 " + deep + "\n\n"));
  EXPECT_EQ(ModeOf(deep), 0755u);
  EXPECT_EQ(ReadFile(deep + "/" + base), ReadFile(csv));
  EXPECT_EQ(ModeOf(deep + "/" + base), 0644u);
  EXPECT_EQ(omctest::FilesIn(deep).size(), 1u);

  // A folder that cannot be made skips the copy.
  fs::remove(csv);
  WriteFile(dir_ + "/plain", "");
  snprintf(cdr_file_mng.sending_dir, sizeof cdr_file_mng.sending_dir, "%s/plain/x", dir_.c_str());
  EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
  EXPECT_THAT(Log(), HasSubstr("[ERR][create_csv]:mkdir -p -m755 " + dir_ + "/plain/x fail, Not a directory\n\n"));
  fs::remove(csv);
  snprintf(cdr_file_mng.sending_dir, sizeof cdr_file_mng.sending_dir, "%s/plain", dir_.c_str());
  EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
  EXPECT_THAT(Log(), HasSubstr("[ERR][create_csv]:mkdir -p -m755 " + dir_ + "/plain fail, Not a directory\n\n"));

  // A folder without write permission: the copy fails and fails the
  // export, which leaves nothing, there or under the file's own name.
  fs::remove(csv);
  std::string locked = dir_ + "/locked";
  fs::create_directories(locked);
  chmod(locked.c_str(), 0555);
  snprintf(cdr_file_mng.sending_dir, sizeof cdr_file_mng.sending_dir, "%s", locked.c_str());
  {
    WithoutFileOverride as_owner_only;
    result = ExportAt(At(20, 11, 1, 4), kPpsType);
  }
  EXPECT_EQ(result, -1);
  EXPECT_THAT(Log(), HasSubstr("11:01:04: [ERR][create_csv]:cp -f " + csv + " " + locked +
                               "/ fail, Permission denied\n\n"));
  EXPECT_TRUE(fs::is_empty(locked));
  EXPECT_TRUE(fs::is_empty(dir_ + "/cdrFromPPS"));

  // No copying without a store server.
  fs::remove(csv);
  cdr_file_mng.backup_flag = 0;
  snprintf(cdr_file_mng.sending_dir, sizeof cdr_file_mng.sending_dir, "%s/never", dir_.c_str());
  EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), 0);
  EXPECT_FALSE(fs::exists(dir_ + "/never"));

  // Copying on with no sending folder (none configured, or one refused at
  // start-up, which said so): every export still reaches csvPath, each
  // saying that it was not copied.
  fs::remove(csv);
  cdr_file_mng.backup_flag = 1;
  cdr_file_mng.sending_dir[0] = '\0';
  EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), 0);
  EXPECT_TRUE(fs::exists(csv));
  EXPECT_THAT(Log(), HasSubstr("11:01:04: [ERR][create_csv]:no sending directory, " + csv + " is not copied\n\n"));
}

// A path with a backslash reaches the server's OUTFILE whole, and a
// receiver with a quote reaches the notice table whole.
TEST_F(Collector, ExportPathAndNoticeValuesAreEscaped) {
  const std::string odd = dir_ + "/back\\slash";
  fs::create_directories(odd);
  RootSql("UPDATE CDR_DB.cdrSource SET csvPath=" + Lit(odd) + " WHERE sysTypeNo=330;"
          "UPDATE OMC_PUB.cdrNotifyConf SET need_sms=1, sms_receiver='86''138,x\\\\y' WHERE sysTypeNo=330;"
          "UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='' WHERE pubVarName='cdr_store_server';");
  Init();
  const std::string csv = odd + "/cdrFromPPS_2009_04_20_10_45.csv";
  EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), 0);
  EXPECT_TRUE(fs::exists(csv));
  EXPECT_EQ(check_csv_file(csv.c_str()), 1);
  EXPECT_EQ(RootSql("SELECT receiver, content FROM OMC_PUB.sendSMSList ORDER BY id", true),
            "86'138\tEMS generates empty CDR file " + csv + "\nx\\y\tEMS generates empty CDR file " + csv + "\n");
}

TEST_F(Collector, EmptyFileAlarmsAndNoticesByType) {
  const std::vector<std::pair<int, int>> codes = {{320, 1}, {325, 3}, {330, 2}, {350, 5}, {360, 4},
                                                  {375, 6}, {380, 9}, {386, 10}, {399, 99}};
  std::string sql = "DELETE FROM OMC_PUB.cdrNotifyConf;";
  for (const auto& [type, code] : codes)
    sql += "INSERT INTO OMC_PUB.cdrNotifyConf VALUES (" + std::to_string(type) + ", 'T" + std::to_string(type) +
           "', 1, " + (type == 330 ? "1, '8613800000001,,8613800000002'" : "0, ''") + ");";
  sql += "INSERT INTO OMC_PUB.cdrNotifyConf VALUES (500, 'QUIET', 0, 0, '');";
  RootSql(sql);
  Init();
  ASSERT_EQ(sms_note_sys_count, 10);
  EXPECT_EQ(sms_note_sys[2].msisdn_count, 2) << "an empty piece of the list is no receiver";

  for (const auto& [type, code] : codes) {
    std::string file = dir_ + "/cdrFromT" + std::to_string(type) + "_2009_04_20_10.csv";
    WriteFile(file, "");
    EXPECT_EQ(check_csv_file(file.c_str()), 1) << type;
    EXPECT_EQ(Alarms(code), 1) << type;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM OMC_PUB.sendSMSList"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM OMC_PUB.sysAlarmLog WHERE compCode=3"), static_cast<int>(codes.size()));

  // The first entry whose name the file's contains; a file with records;
  // an entry that asks for nothing; a file of no entry.
  std::string longer = dir_ + "/cdrFromT3200_x.csv";
  WriteFile(longer, "");
  EXPECT_EQ(check_csv_file(longer.c_str()), 1);
  EXPECT_EQ(Alarms(1), 2) << "the entry of T320 takes cdrFromT3200 as well";
  WriteFile(longer, "1\t2\n");
  std::string quiet = dir_ + "/cdrFromQUIET_x.csv";
  WriteFile(quiet, "");
  std::string other = dir_ + "/cdrFromOTHER_x.csv";
  int alarms = Count("SELECT COUNT(*) FROM OMC_PUB.sysAlarmLog WHERE compCode=3");
  EXPECT_EQ(check_csv_file(longer.c_str()), 1);
  EXPECT_EQ(check_csv_file(quiet.c_str()), 1);
  EXPECT_EQ(check_csv_file(other.c_str()), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM OMC_PUB.sysAlarmLog WHERE compCode=3"), alarms);
  EXPECT_THAT(Log(), HasSubstr("10:20:00: ###check csv file " + other + "\n\n10:20:00: ###check csv file " + other +
                               ", not configure\n\n"));
}

TEST_F(Collector, SchedulerSettings) {
  struct Case {
    std::string sql;
    int quarters, backup;
    std::string dir, log;
  };
  const std::string sending = dir_ + "/sending";
  const std::vector<Case> cases = {
      {"", 1, 1, sending, ""},
      {"UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='30' WHERE pubVarName='GenerateCDRFileInterval'", 2, 1, sending, ""},
      {"UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='60' WHERE pubVarName='GenerateCDRFileInterval'", 4, 1, sending, ""},
      {"UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='20' WHERE pubVarName='GenerateCDRFileInterval'", 4, 1, sending,
       "10:20:00: wrong value for Interval of genrating CDR CSV\n"},
      {"DELETE FROM OMC_PUB.omcPubVarConf WHERE pubVarName='GenerateCDRFileInterval'", 4, 1, sending,
       "10:20:00: [ERR 0][get_parameter]:no row1\n\n"},
      {"UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='' WHERE pubVarName='cdr_store_server'", 1, 0, sending, ""},
      {"DELETE FROM OMC_PUB.omcPubVarConf WHERE pubVarName='cdr_store_server'", 1, 0, "",
       "10:20:00: [ERR 0][get_parameter]:no row2\n\n"},
      {"DELETE FROM CDR_DB.cdrPubVarConf", 1, 1, "", "10:20:00: [ERR 0][get_parameter]:no row3\n\n"},
      {"UPDATE CDR_DB.cdrPubVarConf SET pubVarValue='sending'", 1, 1, "",
       "10:20:00: [ERR][get_parameter]:sending_directory=sending is not an absolute path without quotes or '..'\n\n"},
      {"UPDATE CDR_DB.cdrPubVarConf SET pubVarValue='/tmp/../etc'", 1, 1, "",
       "10:20:00: [ERR][get_parameter]:sending_directory=/tmp/../etc is not an absolute path without quotes or "
       "'..'\n\n"},
      {"UPDATE CDR_DB.cdrPubVarConf SET pubVarValue=CONCAT('/', REPEAT('s', 127))", 1, 1, "",
       "10:20:00: [ERR][get_parameter]:sending_directory=/" + std::string(127, 's') +
           " is longer than 127 characters\n\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    if (!c.sql.empty()) RootSql(c.sql);
    get_parameter();
    EXPECT_EQ(cdr_file_mng.generate_timeout, c.quarters) << c.sql;
    EXPECT_EQ(cdr_file_mng.backup_flag, c.backup) << c.sql;
    EXPECT_EQ(std::string(cdr_file_mng.sending_dir), c.dir) << c.sql;
    EXPECT_EQ(Log(), c.log) << c.sql;
  }
}

// ---------------------------------------------------------------- every row in exactly one file

// A tmpfs of `bytes` mounted on `path` for the life of the object, so that
// a disk fills under the server or the copy (the server runs in this
// process's mount namespace). mounted() is false without the power to
// mount.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, const std::string& size) : path_(path) {
    fs::create_directories(path);
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool grow(const std::string& size) {
    return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size + ",mode=0755").c_str()) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Rows of the prepaid source, `count` from instance `first` in the table
// of `hour`, released at `release`, each some 300 bytes in the CSV.
void PutPps(int hour, int first, int count, const std::string& release) {
  std::string rows;
  for (int i = first; i < first + count; ++i)
    rows += std::string(rows.empty() ? "" : ",") + "(1, " + std::to_string(i) + ", " + Lit(release) +
            ", '8613800011111', REPEAT('A0', 120))";
  char table[32];
  snprintf(table, sizeof table, "CDR_DB.cdrFromPPS_%02d", hour);
  RootSql(std::string("INSERT INTO ") + table + " (key_sys_id, instance, releaseTime, subscriberNumber, srcCode) VALUES " +
          rows);
}

// instance -> exportState of an hourly table.
std::map<int, int> States(const std::string& table) {
  std::map<int, int> out;
  for (const std::string& line : Lines(RootSql("SELECT instance, exportState FROM " + table)))
    out[std::stoi(line)] = std::stoi(line.substr(line.find('\t') + 1));
  return out;
}

// How many times each instance is in the CSV files of `folder`.
std::map<int, int> InstancesIn(const std::string& folder) {
  std::map<int, int> out;
  for (const auto& [name, text] : omctest::FilesIn(folder))
    for (const std::string& line : Lines(text)) ++out[std::stoi(line.substr(line.find('\t') + 1))];
  return out;
}

std::map<int, int> Each(int first, int count, int value) {
  std::map<int, int> out;
  for (int i = first; i < first + count; ++i) out[i] = value;
  return out;
}

// The CSV bytes the server writes for `table` by itself.
std::string ServerCsv(const cdr_src& src, const std::string& table, const std::string& dir) {
  const std::string file = dir + "/server.csv";
  RootSql("SELECT key_sys_id,instance," + Quoted(src.define.outFieldList + 1) + ",srcCode FROM " + table +
          " ORDER BY key_sys_id, instance, releaseTime INTO OUTFILE " + Lit(file));
  std::string text = ReadFile(file);
  fs::remove(file);
  return text;
}

// Waits until the collector's mark sleeps in the trigger that holds it.
void WaitForTheMark() {
  for (int i = 0; i < 400; ++i) {
    if (RootSql("SELECT COUNT(*) FROM information_schema.processlist WHERE state='User sleep'") != "0\n")
      return;
    usleep(10 * 1000);
  }
  ADD_FAILURE() << "the mark never came";
}

// Two collectors on one database (an active and a standby station both
// export): while one export is between its claim and its mark, rows come
// in and the other collector's export claims them and fails. The first
// export's mark reaches only the rows it claimed and wrote; the rows of the
// failed export stay new and go out whole in the next export. Under READ
// COMMITTED, which an operator may set, a mark of every claimed row would
// take the other's rows, which no file holds.
TEST_F(Collector, AnExportMarksOnlyTheRowsItClaimed) {
  for (const char* isolation : {"READ-COMMITTED", "REPEATABLE-READ"}) {
    SCOPED_TRACE(isolation);
    for (const char* d : {"/cdrFromPPS", "/sending"}) fs::remove_all(dir_ + d);
    SetUp();
    RootSql(std::string("SET GLOBAL tx_isolation='") + isolation + "'");
    struct Restore {
      ~Restore() { RootSql("SET GLOBAL tx_isolation='REPEATABLE-READ'"); }
    } restore;
    Init();
    const int pps = SourceOf(kPpsType);
    const std::string folder = cdr_src_set[pps].csvPath;
    PutPps(10, 1, 3, "2009-04-20 10:50:00");
    // The first export's mark waits three seconds at its first row.
    RootSql("CREATE TRIGGER CDR_DB.slow_mark BEFORE UPDATE ON CDR_DB.cdrFromPPS_10 FOR EACH ROW "
            "SET @slept = IF(NEW.exportState=2 AND OLD.instance=1, SLEEP(3), 0)");

    ChildResult other;
    std::thread meanwhile([&] {
      WaitForTheMark();
      PutPps(10, 11, 2, "2009-04-20 10:55:00");
      // The other collector, whose export folder is gone.
      other = RunIsolated(0, [&] {
        snprintf(cdr_src_set[pps].csvPath, sizeof cdr_src_set[pps].csvPath, "%s/gone", dir_.c_str());
        return create_csv(&cdr_src_set[pps]) == -1 ? 0 : 1;
      });
    });
    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), 0);
    meanwhile.join();
    EXPECT_EQ(other.status, 0);
    RootSql("DROP TRIGGER CDR_DB.slow_mark");
    EXPECT_EQ(InstancesIn(folder), Each(1, 3, 1));
    std::map<int, int> states = Each(1, 3, CDR_ROW_EXPORTED);
    states[11] = states[12] = CDR_ROW_NEW;
    EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), states);

    // The next export, of the next window, takes them.
    EXPECT_EQ(ExportAt(At(20, 11, 16, 4), kPpsType), 0);
    std::map<int, int> once = Each(1, 3, 1);
    once[11] = once[12] = 1;
    EXPECT_EQ(InstancesIn(folder), once);
  }
}

// Fields added to the definition since the hourly tables were made: at
// the next start every table gets their columns, of the types a table made
// then gives them (each added column named in the log), so that no record
// statement fails on them; the rows already there stay.
TEST_F(Collector, HourlyTablesGetTheColumnsAddedToTheDefinition) {
  Init();
  PutPps(7, 1, 2, "2009-04-20 07:10:00");
  RootSql("INSERT INTO CDR_DB.ppsCdrDefine (fileOrder, fieldName, type, optional, width, tag0) VALUES "
          "(15, 'bonusCount', 1, 0, 4, '0.13'), (16, 'expiryTime', 3, 1, 0, '0.14');"
          "DROP TABLE CDR_DB.cdrFromPPS_12");
  Init();
  const auto column = [](const std::string& table, const std::string& name) {
    return RootSql("SELECT COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE "
                   "TABLE_SCHEMA='CDR_DB' AND TABLE_NAME='" + table + "' AND COLUMN_NAME='" + name + "'");
  };
  for (const char* name : {"bonusCount", "expiryTime"}) {
    SCOPED_TRACE(name);
    const std::string made = column("cdrFromPPS_12", name);
    ASSERT_NE(made, "");
    for (int hour = 0; hour < 24; ++hour) {
      char table[32];
      snprintf(table, sizeof table, "cdrFromPPS_%02d", hour);
      EXPECT_EQ(column(table, name), made) << table;
    }
    EXPECT_THAT(Log(), HasSubstr("[INFO][prepare_record_tables]:CDR_DB.cdrFromPPS_07 lacks the column " +
                                 std::string(name) + " of CDR_DB.ppsCdrDefine, added as `" + name + "` "));
  }
  EXPECT_EQ(RootSql("SELECT instance, bonusCount FROM CDR_DB.cdrFromPPS_07"), "1\t0\n2\t0\n");
  EXPECT_THAT(Log(), Not(HasSubstr("cdrFromPPS_12 lacks")));
}

// The roaming and MT short-message copies of an MSC source's records name
// every field of its definition: with those copies on, copy tables made for
// an earlier definition get the columns of the fields added since, of the
// types the hourly tables give them, each named in the log. A copy table
// that cannot be given one ends the start, naming the table and the column.
TEST_F(Collector, CopyTablesGetTheColumnsAddedToTheDefinition) {
  const std::string added = "INSERT INTO CDR_DB.mscCdrDefine_qmt1 (fileOrder, fieldName, type, optional, width, tag0) "
                            "VALUES (0, 'bonusCount', 1, 1, 4, '0.106'), (0, 'expiryTime', 3, 1, 0, '0.107');"
                            "UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='1' WHERE pubVarName='MTSMSCharge';";
  RootSql(added);
  Init();
  const auto column = [](const std::string& schema, const std::string& table, const std::string& name) {
    return RootSql("SELECT COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE "
                   "TABLE_SCHEMA='" + schema + "' AND TABLE_NAME='" + table + "' AND COLUMN_NAME='" + name + "'");
  };
  for (const char* name : {"bonusCount", "expiryTime"}) {
    SCOPED_TRACE(name);
    const std::string hourly = column("CDR_DB", "cdrFromMSC_00", name);
    ASSERT_NE(hourly, "");
    EXPECT_EQ(column("CDR_DB", "cdrFromMSCSend", name), hourly);
    EXPECT_EQ(column("OMC_PUB", "mt_sms_cdr", name), hourly);
    for (const char* table : {"CDR_DB.cdrFromMSCSend", "OMC_PUB.mt_sms_cdr"})
      EXPECT_THAT(Log(), HasSubstr("[INFO][prepare_record_tables]:" + std::string(table) + " lacks the column " +
                                   name + " of CDR_DB.mscCdrDefine_qmt1, added as `" + name + "` "));
  }

  // A view in place of the MT short-message table takes no column.
  SetUp();
  RootSql(added + "RENAME TABLE OMC_PUB.mt_sms_cdr TO OMC_PUB.mt_sms_cdr_base;"
                  "CREATE VIEW OMC_PUB.mt_sms_cdr AS SELECT * FROM OMC_PUB.mt_sms_cdr_base");
  ServerChange view("DO 0", "DROP VIEW IF EXISTS OMC_PUB.mt_sms_cdr; DROP TABLE IF EXISTS OMC_PUB.mt_sms_cdr_base");
  EXPECT_EXIT(cdr_init(), testing::ExitedWithCode(255), "");
  EXPECT_THAT(Log(), testing::EndsWith("[ERR][prepare_record_tables]:OMC_PUB.mt_sms_cdr lacks the column bonusCount "
                                       "of CDR_DB.mscCdrDefine_qmt1 and can not be given it\n\n"));
}

// Tables that no export of this build reads and that never got the mark
// (those of a source disabled since the previous build) are cleared by the
// day alone, as that build cleared them, without an error each hour.
TEST_F(Collector, TablesWithoutTheMarkAreClearedByTheDay) {
  const std::string columns =
      Fixtures("--definition-columns", RootSql("SELECT fieldName,type,optional,width FROM CDR_DB.ppsCdrDefine"));
  std::string sql = "INSERT INTO CDR_DB.cdrSource (sysTypeNo, recordTable, defineTable, csvPath, isEnable) VALUES"
                    " (331, 'cdrFromPPU', 'ppsCdrDefine', " + Lit(dir_) + ", 0);";
  for (int hour = 0; hour < 24; ++hour) {
    char table[32];
    snprintf(table, sizeof table, "CDR_DB.cdrFromPPU_%02d", hour);
    sql += std::string("CREATE TABLE ") + table + " (" + columns + "INSERT INTO " + table +
           " (key_sys_id, instance, releaseTime) VALUES (1, 1, '2009-04-19 10:00:00'), (1, 2, NOW());";
  }
  RootSql(sql);
  Init();
  clock_.set_now(At(20, 11, 0, 0));
  RunUntil(At(20, 11, 5, 0) + 80);
  EXPECT_EQ(table_mng.state, 0);
  EXPECT_EQ(RootSql("SELECT COUNT(*), SUM(table_rows) FROM information_schema.tables WHERE table_schema='CDR_DB' "
                    "AND table_name LIKE 'cdrFromPPU%'"),
            "24\t24\n");
  EXPECT_EQ(RootSql("SELECT instance FROM CDR_DB.cdrFromPPU_07"), "2\n");
  EXPECT_THAT(Log(), HasSubstr("[INFO][clear_table]:delete from CDR_DB.cdrFromPPU_07 WHERE "
                               "TO_DAYS(releaseTime)<TO_DAYS(NOW());"));
  EXPECT_THAT(Log(), Not(HasSubstr("[ERR")));
}

// A disk that fills under an export fails it whole: the server's CSV
// export cut half-way, or the copy into the sending folder. Nothing is
// left in either folder, under the file's name or another; the failure
// raises the alarm of a failed export; the rows stay new and go whole into
// the next export, whose bytes are those the server writes for them.
TEST_F(Collector, AFullDiskFailsTheExportWhole) {
  struct Case {
    const char* folder;  // on the small disk
    std::string line;    // of the failure, after "11:01:04: [ERR"
  };
  const std::string csv = dir_ + "/cdrFromPPS/cdrFromPPS_2009_04_20_10_45.csv";
  const std::vector<Case> cases = {
      {"/cdrFromPPS", "][create_csv]:Create " + csv + " fail,SQL=select key_sys_id,instance,"},
      {"/sending", "][create_csv]:cp -f " + csv + " " + dir_ + "/sending/ fail, No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    for (const char* d : {"/cdrFromPPS", "/sending"}) fs::remove_all(dir_ + d);
    SetUp();
    Init();
    SmallDisk disk(dir_ + c.folder, "4k");
    OMC_NEEDS_ROOT(disk.mounted(), "mounting a tmpfs");
    fs::create_directories(dir_ + "/sending");
    PutPps(10, 1, 45, "2009-04-20 10:50:00");
    const std::string expected = ServerCsv(cdr_src_set[SourceOf(kPpsType)], "CDR_DB.cdrFromPPS_10", dir_);
    ASSERT_GT(expected.size(), 8192u);

    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
    EXPECT_THAT(Log(), HasSubstr("11:01:04: [ERR"));
    EXPECT_THAT(Log(), HasSubstr(c.line));
    EXPECT_THAT(Log(), Not(HasSubstr("successfully")));
    EXPECT_TRUE(fs::is_empty(dir_ + "/cdrFromPPS"));
    EXPECT_TRUE(fs::is_empty(dir_ + "/sending"));
    EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 45, CDR_ROW_NEW));
    EXPECT_EQ(check_csv_file(cdr_file_mng.last_create_file), 1);
    EXPECT_EQ(Alarms(2), 1);

    ASSERT_TRUE(disk.grow("1m"));
    EXPECT_EQ(ExportAt(At(20, 11, 16, 4), kPpsType), 0);
    const std::string name = "cdrFromPPS_2009_04_20_11_00.csv";
    EXPECT_EQ(omctest::FilesIn(dir_ + "/cdrFromPPS"), (std::map<std::string, std::string>{{name, expected}}));
    EXPECT_EQ(omctest::FilesIn(dir_ + "/sending"), (std::map<std::string, std::string>{{name, expected}}));
    EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 45, CDR_ROW_EXPORTED));
  }
}

// A mark that fails (refused by the server, or cut by a restart of the
// server) is no success: the export is reported failed, its file never
// takes its name, and the rows go whole into the next export, once.
TEST_F(Collector, AFailedMarkIsNoSuccess) {
  struct Case {
    const char* name;
    const char* trigger_body;
    bool restart;
  };
  const std::vector<Case> cases = {
      {"the server refuses the mark",
       "SIGNAL SQLSTATE 'HY000' SET MYSQL_ERRNO=1290, MESSAGE_TEXT='The server is read only'", false},
      {"the server restarts during the mark", "SET @slept = SLEEP(10)", true},
  };
  setenv("OMC_DB_DIR", omctest::DbDir().c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* d : {"/cdrFromPPS", "/sending"}) fs::remove_all(dir_ + d);
    SetUp();
    Init();
    const std::string folder = dir_ + "/cdrFromPPS";
    const std::string csv = folder + "/cdrFromPPS_2009_04_20_10_45.csv";
    PutPps(10, 1, 22, "2009-04-20 10:50:00");
    RootSql(std::string("DELIMITER //\nCREATE TRIGGER CDR_DB.failing_mark BEFORE UPDATE ON CDR_DB.cdrFromPPS_10 FOR "
                        "EACH ROW BEGIN IF NEW.exportState=2 THEN ") + c.trigger_body + "; END IF; END//\nDELIMITER ;\n");
    std::thread restart([&] {
      if (!c.restart) return;
      WaitForTheMark();
      const std::string script = std::string(OMC_SOURCE_DIR) + "/scripts/omcdb.sh";
      EXPECT_EQ(omctest::Run({script, "stop"}).status, 0);
      EXPECT_EQ(omctest::Run({script, "start"}).status, 0);
    });
    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
    restart.join();
    EXPECT_THAT(Log(), HasSubstr("][create_csv]:UPDATE CDR_DB.cdrFromPPS_10 SET exportState=2"));
    EXPECT_THAT(Log(), Not(HasSubstr("successfully")));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 22, CDR_ROW_NEW));
    EXPECT_EQ(check_csv_file(cdr_file_mng.last_create_file), 1);
    EXPECT_EQ(Alarms(2), 1);

    RootSql("DROP TRIGGER CDR_DB.failing_mark");
    // As the scheduler does before an export: a lock lost with the
    // server's restart is taken again.
    ASSERT_TRUE(cdr_export_owner(&cdr_src_set[SourceOf(kPpsType)]));
    EXPECT_EQ(ExportAt(At(20, 11, 16, 4), kPpsType), 0);
    EXPECT_EQ(InstancesIn(folder), Each(1, 22, 1));
    EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 22, CDR_ROW_EXPORTED));
  }
}

// The upgrade from the build without the export mark: its hourly tables
// get the column by an instant ALTER, with the rows that build had
// exported marked exported (release time in the table's hour, in a window
// whose file is in csvPath: its export ran, whenever the collector was
// stopped and started), and every other row new; the next export takes the
// new ones, of every table whose hour is past, and no other, so that every
// row is in exactly one file. A table whose upgrade stopped half-way (the
// column there with its first default) is sorted again.
TEST_F(Collector, TheUpgradeMarksWhatThePreviousBuildExported) {
  const std::string columns =
      Fixtures("--definition-columns", RootSql("SELECT fieldName,type,optional,width FROM CDR_DB.ppsCdrDefine"));
  std::string sql;
  for (int hour = 0; hour < 24; ++hour) {
    char table[32];
    snprintf(table, sizeof table, "CDR_DB.cdrFromPPS_%02d", hour);
    sql += std::string("CREATE TABLE ") + table + " (" + columns;
  }
  RootSql(sql + "ALTER TABLE CDR_DB.cdrFromPPS_11 ADD COLUMN exportState TINYINT DEFAULT '2' NOT NULL;");
  PutPps(10, 1, 1, "2009-04-20 10:05:00");   // exported at 10:16
  PutPps(10, 2, 1, "2009-04-20 10:44:59");   // exported at 10:46
  PutPps(10, 3, 1, "2009-04-20 10:45:10");   // in the window under way
  PutPps(10, 4, 1, "2009-04-20 09:59:00");   // came late into hour 10: never read
  PutPps(10, 5, 1, "2009-04-19 10:20:00");   // stored after that window's export
  PutPps(9, 6, 1, "2009-04-20 09:30:00");    // exported at 09:46
  PutPps(23, 7, 1, "2009-04-20 23:10:00");   // ahead of the clock
  PutPps(0, 8, 1, "0000-00-00 00:00:00");    // in no window
  PutPps(11, 9, 1, "2009-04-20 11:10:00");   // ahead of the clock, upgrade half done
  PutPps(23, 10, 1, "2009-04-19 23:20:00");  // exported at 23:46, not cleared yet
  PutPps(9, 11, 1, "2009-04-20 09:50:00");   // its export missed: that build was stopped
  // The files that build wrote: each holds the rows of its window.
  const std::string folder = dir_ + "/cdrFromPPS";
  fs::create_directories(folder);
  for (const auto& [name, instance] : std::map<std::string, int>{
           {"2009_04_20_10_00", 1}, {"2009_04_20_10_30", 2}, {"2009_04_20_09_30", 6}, {"2009_04_19_23_15", 10}})
    WriteFile(folder + "/cdrFromPPS_" + name + ".csv", "1\t" + std::to_string(instance) + "\n");
  const auto instant = [] {
    std::string row = RootSql("SHOW GLOBAL STATUS LIKE 'Innodb_instant_alter_column'");
    return std::stoi(row.substr(row.find('\t') + 1));
  };
  const int instant_before = instant();
  clock_.set_now(At(20, 10, 46, 30));
  Init();
  EXPECT_EQ(instant() - instant_before, 24 + 23) << "exportClaim in 24 tables, exportState in 23";

  std::map<int, int> states;
  for (int hour = 0; hour < 24; ++hour) {
    char table[32];
    snprintf(table, sizeof table, "CDR_DB.cdrFromPPS_%02d", hour);
    for (const auto& [instance, state] : States(table)) states[instance] = state;
    EXPECT_EQ(RootSql(std::string("SELECT COLUMN_DEFAULT FROM information_schema.columns WHERE "
                                  "table_schema='CDR_DB' AND table_name='") + (table + 7) +
                      "' AND column_name='exportState'"),
              "0\n")
        << table;
    EXPECT_EQ(RootSql(std::string("SELECT GROUP_CONCAT(column_name ORDER BY seq_in_index) FROM "
                                  "information_schema.statistics WHERE table_schema='CDR_DB' AND table_name='") +
                      (table + 7) + "' AND index_name='exportMark'"),
              "exportState,exportClaim\n")
        << table;
  }
  EXPECT_EQ(states, (std::map<int, int>{{1, 2}, {2, 2}, {3, 0}, {4, 0}, {5, 0}, {6, 2}, {7, 0}, {8, 0}, {9, 0},
                                        {10, 2}, {11, 0}}));
  EXPECT_THAT(Log(), HasSubstr("10:46:30: [INFO][prepare_record_tables]:CDR_DB.cdrFromPPS_10 gets the export mark: "
                               "the rows of the windows whose file is in " + folder +
                               " count as exported ('2009_04_20_10_00','2009_04_20_10_30'), 3 rows as new\n"));

  // The next pass, at 11:01, holds the new rows of hour 10 and of the past
  // hours 23, 0 and 9; the row of hour 11 waits for the windows of 11.
  RunUntil(At(20, 11, 2, 0));
  EXPECT_EQ(InstancesIn(folder),
            (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {10, 1}, {11, 1}}));
}

}  // namespace

namespace {
// The collector's steps in the file system as a test sees them: before
// each rename, removal, new temporary file and sync, g_file_step (when
// set) hears of it, with the path it is about. It may end the process
// there (a collector killed, or its machine stopped, at that instant), act
// as another process would meanwhile, or fail the call with the errno it
// returns (0: the call goes on).
std::function<int(std::string_view call, const std::string& path)> g_file_step;
// After each rename that took, g_renamed (when set) hears of it: what
// another process does the instant a name appears.
std::function<void(const std::string& from, const std::string& to)> g_renamed;

int FileStep(std::string_view call, const std::string& path) { return g_file_step ? g_file_step(call, path) : 0; }

std::string PathOf(int fd) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

int Failed(int err) {
  errno = err;
  return -1;
}
}  // namespace

// The executable's own calls stand before the C library's for the
// collector's code, which is linked in statically.
extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) noexcept {
  if (int err = FileStep("renameat2", oldpath)) return Failed(err);
  return static_cast<int>(syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}
extern "C" int rename(const char* oldpath, const char* newpath) noexcept {
  if (int err = FileStep("rename", oldpath)) return Failed(err);
  const int result = static_cast<int>(syscall(SYS_rename, oldpath, newpath));
  if (result == 0 && g_renamed) g_renamed(oldpath, newpath);
  return result;
}
extern "C" int unlink(const char* path) noexcept {
  if (int err = FileStep("unlink", path)) return Failed(err);
  return static_cast<int>(syscall(SYS_unlink, path));
}
extern "C" int mkstemp(char* name_template) {
  if (int err = FileStep("mkstemp", name_template)) return Failed(err);
  return mkostemp(name_template, 0);
}
extern "C" int fsync(int fd) {
  if (int err = FileStep("fsync", PathOf(fd))) return Failed(err);
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {
// The collector's statements as a test sees them: g_sql_step (when set)
// hears of each, with `run` that sends it; it may send it or not, fail it
// (LoseAnswer), or act as another session would meanwhile.
std::function<int(MYSQL* conn, std::string_view sql, const std::function<int()>& run)> g_sql_step;

int RealQuery(MYSQL* conn, const char* sql) {
  static const auto real = reinterpret_cast<int (*)(MYSQL*, const char*)>(dlsym(RTLD_NEXT, "mysql_query"));
  return real(conn, sql);
}

// What was sent last on `conn` (or nothing) gets no answer: its session
// ends, as when the server goes away, and the server rolls back what it
// had not committed. The call fails with the client's error.
int LoseAnswer(MYSQL* conn) {
  shutdown(mysql_get_socket(conn), SHUT_RDWR);
  return RealQuery(conn, "DO 0");
}

struct SqlSteps {
  explicit SqlSteps(decltype(g_sql_step) step) { g_sql_step = std::move(step); }
  ~SqlSteps() { g_sql_step = nullptr; }
};
}  // namespace

extern "C" int STDCALL mysql_query(MYSQL* conn, const char* sql) {
  if (!g_sql_step) return RealQuery(conn, sql);
  return g_sql_step(conn, sql, [&] { return RealQuery(conn, sql); });
}

namespace {

// Ends the process at its first `call` (in a child).
void EndAt(std::string_view call) {
  g_file_step = [call](std::string_view c, const std::string&) {
    if (c == call) _exit(42);
    return 0;
  };
}

// Ends the process at its k-th step (in a child): its k-th file step in
// `dir`, or right after its k-th statement.
void EndAtStep(int k, const std::string& dir, bool statements = false) {
  auto seen = std::make_shared<int>(0);
  if (statements)
    g_sql_step = [k, seen](MYSQL*, std::string_view, const std::function<int()>& run) {
      const int result = run();
      if (++*seen == k) _exit(42);
      return result;
    };
  else
    g_file_step = [k, seen, dir](std::string_view, const std::string& path) {
      if (path.starts_with(dir + "/") && ++*seen == k) _exit(42);
      return 0;
    };
}

// g_file_step for the life of the object.
struct FileSteps {
  explicit FileSteps(std::function<int(std::string_view, const std::string&)> step) { g_file_step = std::move(step); }
  ~FileSteps() { g_file_step = nullptr; }
};

// g_renamed for the life of the object.
struct AfterRenames {
  explicit AfterRenames(decltype(g_renamed) then) { g_renamed = std::move(then); }
  ~AfterRenames() { g_renamed = nullptr; }
};

// A collector's start in a process of its own, which holds the locks of
// the export folders while it runs; its status.
int StartElsewhere(const std::function<int()>& then = [] { return 0; }) {
  return RunIsolated(0, [&] {
    cdr_init();
    return then();
  }).status;
}

const std::string kWindowCsv = "cdrFromPPS_2009_04_20_10_45.csv";
const std::string kWindowReport = "cdrFromMSC_2009_04_20_10_45.csv";

// The fixture of the tests below: exports of the window 10:45-11:00 that
// ended between their mark and their name (their collector killed there),
// each in a process of its own, so that this one holds no folder's lock.
// Their files, and their copies, are left beside their names, their rows
// marked exported.
class CollectorStops : public Collector {
 protected:
  void SetUp() override {
    Collector::SetUp();
    ASSERT_EQ(StartElsewhere(), 0);  // the tables
    PutPps(10, 1, 10, "2009-04-20 10:50:00");
    RootSql("INSERT INTO CDR_DB.cdrFromMSC_10 (key_sys_id, instance, recordType, callDuration, releaseTime) VALUES "
            "(1, 1, 0, 60, '2009-04-20 10:50:00'), (1, 2, 0, 60, '2009-04-20 10:51:00')");
  }

  // One collector, whose exports each end in a process of its own, at
  // their first `call` (the file's name: renameat2; its copy's: rename).
  void EndExportsAtTheirName(const std::vector<int>& types, const char* call = "renameat2") {
    const int status = StartElsewhere([&] {
      for (int type : types) {
        const int ended = RunIsolated(0, [&] {
          EndAt(type == types.back() ? call : "renameat2");
          ExportAt(At(20, 11, 1, 4), type);
          return 0;
        }).status;
        if (ended != 42) return type;
      }
      return 0;
    });
    ASSERT_EQ(status, 0) << "an export of that type did not end where it should";
    ASSERT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_EXPORTED));
  }

  // The export of 10:45 undone: its rows new, no claim's row.
  static void Unexported() {
    RootSql("DELETE FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0;"
            "UPDATE CDR_DB.cdrFromPPS_10 SET exportState=0, exportClaim=0");
  }
  // The export of 10:45 in a collector of its own, its process ended at
  // step k (EndAtStep); its status: 42 when it ended there.
  int ExportEndedAt(int k, bool statements = false) {
    return StartElsewhere([&] {
      return RunIsolated(0, [&] {
        EndAtStep(k, dir_, statements);
        return ExportAt(At(20, 11, 1, 4), kPpsType) == 0 ? 0 : 1;
      }).status;
    });
  }
  // A collector's start that exports the next window, 11:00-11:15; 0 when
  // it did.
  int NextExportElsewhere() {
    return StartElsewhere([&] { return ExportAt(At(20, 11, 16, 4), kPpsType) == 0 ? 0 : 1; });
  }

  // csvPath and the sending folder, empty.
  void EmptyFolders() {
    for (const std::string& d : {pps_, sending_}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
  }

  static std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& [name, text] : omctest::FilesIn(folder)) names.insert(name);
    return names;
  }
  // The one file beside its name in `folder` (its path).
  static std::string Hidden(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& [name, text] : omctest::FilesIn(folder))
      if (name.starts_with(".")) names.push_back(folder + "/" + name);
    EXPECT_EQ(names.size(), 1u) << folder;
    return names.empty() ? "" : names[0];
  }

  // The statements that lay the claims' rows again as they are now.
  static std::string ClaimRows() {
    return "DELETE FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0;" +
           RootSql("SELECT CONCAT('INSERT INTO CDR_DB.cdrExportClaim VALUES (',CONCAT_WS(',',exportClaim,"
                   "QUOTE(fileName),QUOTE(claimTime),QUOTE(fileSize),QUOTE(sendingDir),QUOTE(sendingDev),"
                   "QUOTE(sendingIno),QUOTE(copyTag)),');') FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0");
  }

  // How many claims' rows say that a file or a copy is still owed.
  static std::string OpenClaims() {
    return RootSql("SELECT COUNT(*) FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0");
  }
  // The sending folder with the copy of the window's CSV alone.
  std::map<std::string, std::string> OnlyTheWindowsCopy() const {
    return {{kWindowCsv, ReadFile(pps_ + "/" + kWindowCsv)}};
  }

  const std::string pps_ = dir_ + "/cdrFromPPS";
  const std::string msc_ = dir_ + "/cdrFromMSC";
  const std::string sending_ = dir_ + "/sending";
};

// A collector that ended between an export's mark and its file's name
// leaves the file, and its copy, beside their names, the rows marked
// exported: its next start gives the file its name and makes its copy, so
// that every row is in one file; what an export that never committed left
// (a file beside its name, a copy) is removed. For the CSV and the
// version-1 report alike.
TEST_F(CollectorStops, AnExportEndedBeforeItsNameIsNamedAtTheNextStart) {
  EndExportsAtTheirName({kPpsType, kMscType});
  ASSERT_TRUE(Hidden(pps_).starts_with(pps_ + "/." + kWindowCsv + "."));
  // What exports that never committed left.
  WriteFile(pps_ + "/.cdrFromPPS_2009_04_20_10_30.csv.1234", "1\t99\n");
  WriteFile(sending_ + "/.cdrFromPPS_2009_04_20_10_30.csv.Xy12Zw", "1\t99\n");

  Init();  // the collector starts again
  EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
  EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
  EXPECT_THAT(ReadFile(msc_ + "/" + kWindowReport), HasSubstr("NO. OF RECORDS:2 "));
  EXPECT_EQ(omctest::FilesIn(msc_).size(), 1u);
  EXPECT_EQ(omctest::FilesIn(sending_),
            (std::map<std::string, std::string>{{kWindowCsv, ReadFile(pps_ + "/" + kWindowCsv)},
                                                {kWindowReport, ReadFile(msc_ + "/" + kWindowReport)}}));
  EXPECT_THAT(Log(), HasSubstr("[WARN][recover_exports]:" + pps_ + "/" + kWindowCsv + " takes its name: the rows of claim "));
  EXPECT_EQ(ExportAt(At(20, 11, 16, 4), kPpsType), 0);
  EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1)) << "and in no other file";
}

// A start killed at any of its steps in csvPath and the sending folder
// (each rename, removal, new temporary file and sync), followed by a start
// that ends, leaves every row in exactly one file, every file with its
// copy, and nothing beside a name: the row that says a copy is owed is
// committed before any name is given, and a copy owed is made before
// anything that says it is owed goes. The exports left ended before the
// file's name (the CSV) and between the file's name and its copy's (the
// report); their claims are told by their rows, by rows an earlier build
// wrote into a table without the columns that say which copy is owed, or
// by their rows marked exported alone (a build before the table; the
// report then ended before its name too). Each try starts from the files
// and the claims' rows they left, in the same folders.
TEST_F(CollectorStops, AStartKilledAtAnyStepLosesNoFileAndNoCopy) {
  struct Case {
    const char* name;
    const char* call;  // where the report's export ended
    std::function<std::string()> claims;  // the statements that lay the claims' rows again
  };
  const std::vector<Case> cases = {
      {"claims told by their rows", "rename", [] { return ClaimRows(); }},
      // The first start gives the table its columns, and the rows stay
      // without what they say.
      {"claims told by the rows of an earlier build's table", "rename",
       [] {
         const std::string rows =
             "DELETE FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0;" +
             RootSql("SELECT CONCAT('INSERT INTO CDR_DB.cdrExportClaim (exportClaim,fileName,claimTime) VALUES (',"
                     "CONCAT_WS(',',exportClaim,QUOTE(fileName),QUOTE(claimTime)),');') FROM CDR_DB.cdrExportClaim "
                     "WHERE exportClaim<>0");
         RootSql("ALTER TABLE CDR_DB.cdrExportClaim DROP COLUMN fileSize, DROP COLUMN sendingDir, DROP COLUMN "
                 "sendingDev, DROP COLUMN sendingIno, DROP COLUMN copyTag");
         return rows;
       }},
      {"claims told by their marked rows alone", "renameat2",
       [] { return std::string("DELETE FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0;"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases.front()) {
      EmptyFolders();
      fs::remove_all(msc_);
      SetUp();
    }
    EndExportsAtTheirName({kPpsType, kMscType}, c.call);
    ASSERT_EQ(fs::exists(msc_ + "/" + kWindowReport), c.call == std::string_view("rename"));
    WriteFile(pps_ + "/.cdrFromPPS_2009_04_20_10_30.csv.1234", "1\t99\n");
    WriteFile(sending_ + "/.cdrFromPPS_2009_04_20_10_30.csv.Xy12Zw", "1\t99\n");
    std::map<std::string, std::map<std::string, std::string>> left;
    for (const std::string& d : {pps_, msc_, sending_}) left[d] = omctest::FilesIn(d);
    ASSERT_EQ(OpenClaims(), "2\n");
    const std::string claims = c.claims();

    int steps = 0;
    for (int k = 1; k < 100 && steps == 0; ++k) {
      SCOPED_TRACE("killed at step " + std::to_string(k));
      // The folders stay the ones the copies are owed in.
      for (const auto& [folder, files] : left) {
        for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
        for (const auto& [name, text] : files) WriteFile(folder + "/" + name, text);
      }
      RootSql(claims);
      const int status = RunIsolated(0, [&] {
        EndAtStep(k, dir_);
        cdr_init();
        return 0;
      }).status;
      if (status == 0) steps = k - 1;
      ASSERT_TRUE(status == 0 || status == 42) << status;
      ASSERT_EQ(StartElsewhere(), 0);

      EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
      const std::string csv = ReadFile(pps_ + "/" + kWindowCsv), report = ReadFile(msc_ + "/" + kWindowReport);
      EXPECT_EQ(omctest::FilesIn(pps_), (std::map<std::string, std::string>{{kWindowCsv, csv}}));
      EXPECT_EQ(omctest::FilesIn(msc_), (std::map<std::string, std::string>{{kWindowReport, report}}));
      EXPECT_THAT(report, HasSubstr("NO. OF RECORDS:2 "));
      EXPECT_EQ(omctest::FilesIn(sending_),
                (std::map<std::string, std::string>{{kWindowCsv, csv}, {kWindowReport, report}}));
      EXPECT_EQ(OpenClaims(), "0\n");
    }
    EXPECT_GE(steps, 10);
  }
}

// A file whose claim is committed is never removed: one whose name
// another file has (another collector exported the window meanwhile) is
// kept for the operator under a name that says so, with the alarm of a
// failed export, and the other file stays as it is.
TEST_F(CollectorStops, AFileWhoseNameIsTakenIsKeptAndAlarmed) {
  EndExportsAtTheirName({kPpsType});
  const std::string hidden = Hidden(pps_);
  const std::string claim = hidden.substr(hidden.rfind('.') + 1);
  const std::string rows = ReadFile(hidden);
  WriteFile(pps_ + "/" + kWindowCsv, "1\t11\n");

  Init();
  EXPECT_EQ(omctest::FilesIn(pps_), (std::map<std::string, std::string>{
                                        {kWindowCsv, "1\t11\n"}, {kWindowCsv + "." + claim + ".name-taken", rows}}));
  EXPECT_THAT(Log(), HasSubstr("[ERR][recover_exports]:keep " + hidden + " as " + pps_ + "/" + kWindowCsv + "." + claim +
                               ".name-taken, the rows of claim " + claim + " were marked exported and " + pps_ + "/" +
                               kWindowCsv + " has that name already\n"));
  EXPECT_EQ(Alarms(2), 1);
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_EXPORTED));
}

// While another collector holds a folder (another process's lock on it),
// a start neither names nor removes what is beside a name there, and the
// scheduler exports nothing into it; once the other stops, this one takes
// over within a second: it recovers first (here the table of the claims
// cannot be read: the file is kept beside its name, saying why, and looked
// at again by the next recovery), then exports the rows the other left new.
TEST_F(CollectorStops, AStandbyTakesOverOnceTheOtherCollectorStops) {
  EndExportsAtTheirName({kPpsType});
  WriteFile(pps_ + "/.cdrFromPPS_2009_04_20_10_30.csv.1234", "1\t99\n");
  PutPps(10, 11, 2, "2009-04-20 10:58:00");
  const std::map<std::string, std::string> pps_left = omctest::FilesIn(pps_), sending_left = omctest::FilesIn(sending_);
  MysqlPtr other = HoldExportLock(pps_);

  clock_.set_now(At(20, 11, 5, 0));
  Init();
  EXPECT_THAT(Log(), HasSubstr("11:05:00: [INFO][recover_exports]:another collector exports into " + pps_ +
                               ", this one stands by\n"));
  RunUntil(At(20, 11, 17, 0));
  EXPECT_EQ(omctest::FilesIn(pps_), pps_left);
  EXPECT_EQ(omctest::FilesIn(sending_).count(kWindowCsv), 0u);
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_10")[11], CDR_ROW_NEW);
  EXPECT_TRUE(fs::exists(msc_ + "/cdrFromMSC_2009_04_20_11_00.csv")) << "its own folder is exported";
  EXPECT_EQ(Log().find("this one stands by"), Log().rfind("this one stands by")) << "said once";

  RootSql("RENAME TABLE CDR_DB.cdrExportClaim TO CDR_DB.cdrExportClaim_away");
  other.reset();  // the other collector stops
  ASSERT_TRUE(UntilExportLockFree(pps_));
  RunUntil(At(20, 11, 17, 2));
  RootSql("RENAME TABLE CDR_DB.cdrExportClaim_away TO CDR_DB.cdrExportClaim");
  EXPECT_THAT(Log(), HasSubstr("[INFO][recover_exports]:the other collector of " + pps_ +
                               " has stopped, this one takes over\n"));
  // Nor is what looks like an uncommitted export's removed while that
  // cannot be told.
  std::set<std::string> kept;
  for (const auto& [name, text] : omctest::FilesIn(pps_)) kept.insert(name.substr(name.rfind('.')));
  EXPECT_EQ(kept, std::set<std::string>{".state-unknown"});
  EXPECT_EQ(omctest::FilesIn(pps_).size(), 2u);
  EXPECT_THAT(Log(), HasSubstr(".state-unknown, the state of claim 1234 can not be read\n"));
  EXPECT_EQ(Alarms(2), 2);

  recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
  EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
  EXPECT_EQ(ReadFile(sending_ + "/" + kWindowCsv), ReadFile(pps_ + "/" + kWindowCsv));
  RunUntil(At(20, 11, 32, 0));
  std::map<int, int> once = Each(1, 12, 1);
  EXPECT_EQ(InstancesIn(pps_), once);
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 12, CDR_ROW_EXPORTED));
}

// A second collector that starts while the first is in the middle of an
// export (before its mark, or between its mark and its name) stands by:
// it neither removes nor names the first one's file, which goes out whole
// and once, with its copy.
TEST_F(CollectorStops, ASecondCollectorLeavesTheExportOfTheFirstAlone) {
  struct Case {
    const char* when;
    const char* call;  // the first one's step at which the second starts
  };
  for (const Case c : {Case{"before the mark", "fsync"}, Case{"between the mark and the name", "renameat2"}}) {
    SCOPED_TRACE(c.when);
    fs::remove_all(pps_);
    fs::remove_all(sending_);
    fs::create_directories(pps_);
    RootSql("UPDATE CDR_DB.cdrFromPPS_10 SET exportState=0, exportClaim=0");
    const int status = StartElsewhere([&] {
      bool left_alone = false, started = false;
      g_file_step = [&](std::string_view call, const std::string& path) {
        if (started || call != c.call || !path.starts_with(pps_ + "/.")) return 0;
        started = true;
        const int second = RunIsolated(0, [] {
          g_file_step = nullptr;
          cdr_init();
          return 0;
        }).status;
        left_alone = second == 0 && fs::exists(path) && !fs::exists(pps_ + "/" + kWindowCsv);
        return 0;
      };
      const int exported = ExportAt(At(20, 11, 1, 4), kPpsType);
      return (exported == 0 ? 0 : 1) + (left_alone ? 0 : 2);
    });
    EXPECT_EQ(status, 0) << "1: the export failed, 2: the second collector touched it";
    EXPECT_THAT(Log(), HasSubstr("[INFO][recover_exports]:another collector exports into " + pps_ +
                                 ", this one stands by\n"));
    EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
    EXPECT_EQ(omctest::FilesIn(pps_).size(), 1u);
    EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
    EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_EXPORTED));
  }
}

// An export whose file could not take its name looks before it makes its
// rows new again: a file in place under its name (and a copy under its
// own) that another start gave it is its delivery, not a failure. A name
// another file holds makes the rows new again, or, when they cannot all be
// (the server refuses those of one table), leaves every one of them marked
// and keeps the file beside its name for the next start, which keeps it
// for the operator: no row goes out again with another file.
TEST_F(CollectorStops, AFailedRenameLooksBeforeItMakesTheRowsNewAgain) {
  Init();
  const std::string csv = pps_ + "/" + kWindowCsv, copy = sending_ + "/" + kWindowCsv;
  {
    // Another collector's start names the file and makes its copy just
    // before this one's rename.
    FileSteps other([&](std::string_view call, const std::string& path) {
      if (call != "renameat2" || !path.starts_with(pps_ + "/.")) return 0;
      EXPECT_EQ(syscall(SYS_renameat2, AT_FDCWD, path.c_str(), AT_FDCWD, csv.c_str(), RENAME_NOREPLACE), 0);
      fs::copy_file(csv, copy);
      syscall(SYS_unlink, Hidden(sending_).c_str());
      return EEXIST;
    });
    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), 0);
  }
  EXPECT_THAT(Log(), HasSubstr("[WARN][create_csv]:" + csv + " has its name already, its export is delivered\n"));
  EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
  EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_EXPORTED));

  // The name is another's, and the rows of the table read last (those of
  // an hour past, committed late) cannot be made new again.
  PutPps(11, 21, 3, "2009-04-20 11:05:00");
  PutPps(5, 31, 2, "2009-04-20 05:10:00");
  const std::string next = pps_ + "/cdrFromPPS_2009_04_20_11_00.csv";
  RootSql("DELIMITER //\nCREATE TRIGGER CDR_DB.no_renew BEFORE UPDATE ON CDR_DB.cdrFromPPS_05 FOR EACH ROW "
          "BEGIN IF NEW.exportState=0 THEN SIGNAL SQLSTATE 'HY000' SET MESSAGE_TEXT='no'; END IF; END//\n"
          "DELIMITER ;\n");
  {
    FileSteps other([&](std::string_view call, const std::string& path) {
      if (call == "renameat2" && path.starts_with(pps_ + "/.")) WriteFile(next, "1\t99\n");
      return 0;
    });
    EXPECT_EQ(ExportAt(At(20, 11, 16, 4), kPpsType), -1);
  }
  RootSql("DROP TRIGGER CDR_DB.no_renew");
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_11"), Each(21, 3, CDR_ROW_EXPORTED));
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_05"), Each(31, 2, CDR_ROW_EXPORTED));
  const std::string hidden = Hidden(pps_);
  EXPECT_EQ(InstancesIn(pps_).count(23), 1u) << "beside its name";
  EXPECT_EQ(InstancesIn(pps_).count(32), 1u);
  EXPECT_EQ(omctest::FilesIn(sending_).size(), 2u) << "its copy beside its name too";
  Init();
  const std::string claim = hidden.substr(hidden.rfind('.') + 1);
  EXPECT_TRUE(fs::exists(next + "." + claim + ".name-taken"));
  EXPECT_EQ(ReadFile(next), "1\t99\n");
}

// The file and its copy, and their folders' names of them, are on disk
// before the commit that marks the rows; the folders again once the names
// are taken. For the CSV and the version-1 report alike.
TEST_F(CollectorStops, AnExportIsOnDiskBeforeItsRowsAreMarked) {
  Init();
  MysqlPtr conn(mysql_conn("localhost", "CDR_DB"));
  for (int type : {kPpsType, kMscType}) {
    SCOPED_TRACE(type);
    const cdr_src& src = cdr_src_set[SourceOf(type)];
    const std::string folder = src.csvPath, name = type == kPpsType ? kWindowCsv : kWindowReport;
    const std::string table = std::string("CDR_DB.") + src.recordTable + "_10";
    struct Sync {
      std::string path;
      int marked;
      bool named;
    };
    std::vector<Sync> syncs;
    {
      FileSteps watch([&](std::string_view call, const std::string& path) {
        if (call != "fsync" || !path.starts_with(dir_ + "/")) return 0;
        const std::string sql = "SELECT COUNT(*) FROM " + table + " WHERE exportState=2";
        MysqlResPtr res(mysql_getres(conn.get(), sql.c_str()));
        MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
        syncs.push_back({path, row ? atoi(row[0]) : -1, fs::exists(folder + "/" + name)});
        return 0;
      });
      ASSERT_EQ(ExportAt(At(20, 11, 1, 4), type), 0);
    }
    const int rows = type == kPpsType ? 10 : 2;
    auto synced = [&](const std::function<bool(const std::string&)>& which, int marked, bool named) {
      return std::any_of(syncs.begin(), syncs.end(), [&](const Sync& s) {
        return which(s.path) && s.marked == marked && s.named == named;
      });
    };
    EXPECT_TRUE(synced([&](const std::string& p) { return p.starts_with(folder + "/." + name + "."); }, 0, false));
    EXPECT_TRUE(synced([&](const std::string& p) { return p.starts_with(sending_ + "/." + name + "."); }, 0, false));
    for (const std::string& d : {folder, sending_}) {
      SCOPED_TRACE(d);
      EXPECT_TRUE(synced([&](const std::string& p) { return p == d; }, 0, false)) << "before the mark";
      EXPECT_TRUE(synced([&](const std::string& p) { return p == d; }, rows, true)) << "after the names";
    }
  }
}

// A file beside its name left by a build before the table of the claims,
// whose claim has no row and whose rows are gone (the clearing deleted
// them), may hold rows no other file holds: it is kept, visible, with the
// alarm of a failed export, not removed as an export that never
// committed. A file written once the table tells the claims is judged by
// it, as ever.
TEST_F(Collector, FilesOlderThanTheClaimsAreKept) {
  const std::string folder = dir_ + "/cdrFromPPS";
  const std::string old_name = ".cdrFromPPS_2009_04_20_09_45.csv.555";
  WriteFile(folder + "/" + old_name, "1\t1\n");
  const timespec before[2] = {{At(20, 9, 50, 0), 0}, {At(20, 9, 50, 0), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/" + old_name).c_str(), before, 0), 0);
  Init();  // makes the table at 10:20
  const std::string kept = folder + "/cdrFromPPS_2009_04_20_09_45.csv.555.state-unknown";
  EXPECT_EQ(ReadFile(kept), "1\t1\n");
  EXPECT_THAT(Log(), HasSubstr("[ERR][recover_exports]:keep " + folder + "/" + old_name + " as " + kept +
                               ", it is older than CDR_DB.cdrExportClaim and no row tells the state of claim 555\n"));
  EXPECT_EQ(Alarms(2), 1);

  const std::string new_name = ".cdrFromPPS_2009_04_20_10_00.csv.556";
  WriteFile(folder + "/" + new_name, "1\t2\n");  // written now, long after 10:20 on the fake clock
  recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
  EXPECT_FALSE(fs::exists(folder + "/" + new_name));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(Alarms(2), 1);

  // When claim 0 cannot be read the file is kept beside its name, to be
  // looked at again; without claim 0 nothing says since when, and it is
  // kept for the operator.
  WriteFile(folder + "/" + new_name, "1\t2\n");
  {
    SqlSteps unreadable([](MYSQL* conn, std::string_view sql, const std::function<int()>& run) {
      return sql.find("WHERE exportClaim=0") != std::string_view::npos ? LoseAnswer(conn) : run();
    });
    recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
  }
  EXPECT_EQ(ReadFile(folder + "/" + new_name + ".state-unknown"), "1\t2\n");
  EXPECT_EQ(Alarms(2), 2);
  RootSql("DELETE FROM CDR_DB.cdrExportClaim WHERE exportClaim=0");
  recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
  EXPECT_EQ(ReadFile(folder + "/cdrFromPPS_2009_04_20_10_00.csv.556.state-unknown"), "1\t2\n");
}

// Claim 0's time and a file's are read on one clock, that of the file
// system of csvPath, which stamps the files, not on the collector's: a file
// left there before the first start that told claims is kept however far
// behind the collector's clock is, and one written after it is judged by the
// claims however far ahead the collector's clock is.
TEST_F(Collector, ClaimZeroIsTimedOnTheClockOfTheFolder) {
  struct Case {
    const char* name;
    time_t collector;  // the collector's clock at its first start
    bool before;       // the file is older than that start, on the folder's clock
  };
  const time_t now = time(nullptr);
  const std::vector<Case> cases = {
      {"the collector's clock behind", At(20, 10, 20, 0), true},
      {"the collector's clock ahead", now + 86400, false},
  };
  const std::string hidden = ".cdrFromPPS_2009_04_20_09_45.csv.555";
  const std::string kept = "cdrFromPPS_2009_04_20_09_45.csv.555.state-unknown";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ + "/cdrFromPPS");
    SetUp();
    const std::string folder = dir_ + "/cdrFromPPS";
    if (c.before) {
      WriteFile(folder + "/" + hidden, "1\t1\n");
      const timespec hour_ago[2] = {{now - 3600, 0}, {now - 3600, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/" + hidden).c_str(), hour_ago, 0), 0);
    }
    clock_.set_now(c.collector);
    Init();
    if (!c.before) {
      WriteFile(folder + "/" + hidden, "1\t1\n");
      recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
    }
    std::set<std::string> names;
    for (const auto& [name, text] : omctest::FilesIn(folder)) names.insert(name);
    EXPECT_EQ(names, c.before ? std::set<std::string>{kept} : std::set<std::string>{});
  }
}

// A COMMIT whose answer is lost is read back from the claim's row, with a
// lock, on a new session: a commit that took is a delivery; one that never
// reached the server leaves nothing and its rows new; one whose state
// cannot be read keeps the file and its copy beside their names for the
// recovery before the next export, never removes them (its rows may be
// marked), and fails the export.
TEST_F(CollectorStops, ACommitWhoseAnswerIsLostIsReadBack) {
  enum class Commit { took, never, unknown };
  const std::vector<std::pair<const char*, Commit>> cases = {
      {"the commit took", Commit::took},
      {"the commit never reached the server", Commit::never},
      {"the commit took and the server answers nothing after it", Commit::unknown},
  };
  Init();
  for (const auto& [name, commit] : cases) {
    SCOPED_TRACE(name);
    EmptyFolders();
    RootSql("DELETE FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0; DELETE FROM OMC_PUB.sysAlarmLog;"
            "UPDATE CDR_DB.cdrFromPPS_10 SET exportState=0, exportClaim=0");
    int result;
    {
      bool committed = false;
      SqlSteps lost([&](MYSQL* conn, std::string_view sql, const std::function<int()>& run) {
        if (sql == "COMMIT" && !committed) {
          committed = true;
          if (commit != Commit::never && run() != 0) return 1;
          return LoseAnswer(conn);
        }
        return committed && commit == Commit::unknown && sql.starts_with("SELECT") ? LoseAnswer(conn) : run();
      });
      result = ExportAt(At(20, 11, 1, 4), kPpsType);
      ASSERT_TRUE(committed);
    }
    switch (commit) {
      case Commit::took:
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
        EXPECT_EQ(ReadFile(sending_ + "/" + kWindowCsv), ReadFile(pps_ + "/" + kWindowCsv));
        EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_EXPORTED));
        break;
      case Commit::never:
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(fs::is_empty(pps_));
        EXPECT_TRUE(fs::is_empty(sending_));
        EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_NEW));
        break;
      case Commit::unknown: {
        EXPECT_EQ(result, -1);
        const std::string kept = Hidden(pps_);
        EXPECT_TRUE(kept.starts_with(pps_ + "/." + kWindowCsv + ".")) << kept;
        EXPECT_THAT(Log(), HasSubstr(" can not be read, " + kept + " is kept for the next recovery\n"));
        EXPECT_TRUE(Hidden(sending_).starts_with(sending_ + "/." + kWindowCsv + "."));
        EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_EXPORTED));
        EXPECT_EQ(check_csv_file(cdr_file_mng.last_create_file), 1);
        EXPECT_EQ(Alarms(2), 1);
        recover_exports(&cdr_src_set[SourceOf(kPpsType)]);  // as before the next export
        EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
        EXPECT_EQ(Names(sending_), std::set<std::string>{kWindowCsv});
        EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
        EXPECT_EQ(ReadFile(sending_ + "/" + kWindowCsv), ReadFile(pps_ + "/" + kWindowCsv));
        break;
      }
    }
  }
}

// The claim's row goes only once the file's name is on disk (its folder
// synced after the rename): after a power cut it is what tells the
// recovery that the file beside its name holds marked rows, whatever the
// clearing deleted. In the export and in the recovery of one that stopped
// between its mark and its name.
TEST_F(CollectorStops, AClaimGoesOnlyOnceItsFileIsNamedOnDisk) {
  std::vector<std::string> steps;
  FileSteps files([&](std::string_view call, const std::string& path) {
    if (call == "renameat2" && path.starts_with(pps_ + "/.")) steps.push_back("name");
    if (call == "fsync" && path == pps_) steps.push_back("sync");
    return 0;
  });
  SqlSteps statements([&](MYSQL*, std::string_view sql, const std::function<int()>& run) {
    if (sql.starts_with("DELETE FROM CDR_DB.cdrExportClaim")) steps.push_back("forget");
    return run();
  });
  auto named_then_synced_then_forgotten = [&] {
    const auto name = std::find(steps.begin(), steps.end(), "name");
    const auto sync = std::find(name, steps.end(), "sync");
    return name != steps.end() && sync != steps.end() && std::find(sync, steps.end(), "forget") != steps.end() &&
           std::find(name, sync, "forget") == sync;
  };

  EndExportsAtTheirName({kPpsType});
  Init();  // its recovery names the file
  EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
  EXPECT_TRUE(named_then_synced_then_forgotten()) << testing::PrintToString(steps);

  steps.clear();
  PutPps(11, 21, 3, "2009-04-20 11:20:00");
  ASSERT_EQ(ExportAt(At(20, 11, 31, 4), kPpsType), 0);
  EXPECT_TRUE(named_then_synced_then_forgotten()) << testing::PrintToString(steps);
  EXPECT_EQ(OpenClaims(), "0\n");
}

// A file kept beside its name while the collector runs (its claim could
// not be read, or its rename failed and its rows could not be made new
// again) is looked at again before the next export, not only at the next
// start. The clearing may have deleted its rows meanwhile (exported, of an
// earlier day): its claim still counts as committed, so the file takes its
// name and gets its copy instead of being removed as an export that never
// committed.
TEST_F(CollectorStops, AKeptFileTakesItsNameAtTheNextExportWhateverTheClearingDeleted) {
  struct Case {
    const char* name;
    std::function<void()> keep;  // leaves the export of 10:45 beside its name, this collector running
  };
  const std::vector<Case> cases = {
      {"its claim could not be read",
       [&] {
         EndExportsAtTheirName({kPpsType});
         ServerChange unreadable("RENAME TABLE CDR_DB.cdrExportClaim TO CDR_DB.cdrExportClaim_away;"
                                 "CREATE TABLE CDR_DB.cdrExportClaim (other INT)",
                                 "DROP TABLE CDR_DB.cdrExportClaim;"
                                 "RENAME TABLE CDR_DB.cdrExportClaim_away TO CDR_DB.cdrExportClaim");
         Init();
       }},
      {"its rename failed and its rows could not be made new again",
       [&] {
         Init();
         ServerChange no_renew("DELIMITER //\nCREATE TRIGGER CDR_DB.no_renew BEFORE UPDATE ON CDR_DB.cdrFromPPS_10 "
                               "FOR EACH ROW BEGIN IF NEW.exportState=0 THEN SIGNAL SQLSTATE 'HY000' SET "
                               "MESSAGE_TEXT='no'; END IF; END//\nDELIMITER ;\n",
                               "DROP TRIGGER CDR_DB.no_renew");
         FileSteps failing([&](std::string_view call, const std::string& path) {
           return call == "renameat2" && path.starts_with(pps_ + "/.") ? EIO : 0;
         });
         EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyFolders();
    RootSql("DELETE FROM CDR_DB.cdrFromPPS_10; DELETE FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0");
    PutPps(10, 1, 10, "2009-04-20 10:50:00");
    clock_.set_now(At(20, 10, 20, 0));
    c.keep();
    const std::string hidden = Hidden(pps_);
    ASSERT_TRUE(hidden.starts_with(pps_ + "/." + kWindowCsv + ".")) << hidden;
    const std::string rows = ReadFile(hidden);
    clear_table("cdrFromPPS_10");
    ASSERT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.cdrFromPPS_10"), "0\n") << "cleared";

    RunUntil(clock_.now().tv_sec + 15 * 60 + 5);  // the next export
    EXPECT_EQ(ReadFile(pps_ + "/" + kWindowCsv), rows);
    EXPECT_EQ(ReadFile(sending_ + "/" + kWindowCsv), rows);
    EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
    for (const std::string& d : {pps_, sending_})
      for (const std::string& name : Names(d)) EXPECT_FALSE(name.starts_with(".")) << d << "/" << name;
    EXPECT_EQ(OpenClaims(), "0\n")
        << "once it has its name";
  }
}

// A collector killed while its COMMIT was on its way leaves its lock at
// once, but the server may still commit the mark. The recovery of the one
// that takes over reads the claim with a lock and so waits for that
// transaction: a commit names the file, a rollback removes it, and a wait
// the server gives up keeps it, since its state could not be read.
TEST_F(CollectorStops, ARecoveryWaitsForAMarkStillOnItsWay) {
  struct Case {
    const char* name;
    const char* end;  // of the other's transaction, while the recovery waits for it
    int lock_wait;    // innodb_lock_wait_timeout, seconds
    std::string left;
  };
  const std::string claimed = "." + kWindowCsv + ".777";
  const std::vector<Case> cases = {
      {"committed", "COMMIT", 50, kWindowCsv},
      {"rolled back", "ROLLBACK", 50, ""},
      {"still open when the server gives up the wait", nullptr, 1, claimed + ".state-unknown"},
      // The collector's own wait, whatever the server's.
      {"still open, the server's wait as it is by default", nullptr, 50, claimed + ".state-unknown"},
  };
  fs::create_directories(sending_);  // as the export of the claim made it
  Init();
  const cdr_src& src = cdr_src_set[SourceOf(kPpsType)];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(pps_ + "/" + claimed, "1\t1\n");
    ServerChange lock_wait("SET GLOBAL innodb_lock_wait_timeout=" + std::to_string(c.lock_wait),
                           "SET GLOBAL innodb_lock_wait_timeout=50");
    MysqlPtr other(mysql_conn("localhost", "CDR_DB"));
    for (const std::string& sql : {std::string("START TRANSACTION"),
                                   "INSERT INTO CDR_DB.cdrExportClaim (exportClaim,fileName) VALUES (777," +
                                       Lit(pps_ + "/" + kWindowCsv) + ")",
                                   std::string("UPDATE CDR_DB.cdrFromPPS_10 SET exportState=2, exportClaim=777")})
      ASSERT_EQ(mysql_query(other.get(), sql.c_str()), 0) << sql;
    std::atomic<bool> recovered{false};
    std::atomic<bool> waited{false};
    std::thread ends([&] {
      MysqlPtr watch(mysql_conn("localhost", "CDR_DB"));
      // Until the recovery waits for the lock, or ends without; the server
      // reads its transactions anew only for a look more than 0.1 s after
      // the last one.
      wait_for(
          [&] {
            if (recovered) return true;
            MysqlResPtr res(mysql_getres(watch.get(), "SELECT COUNT(*) FROM information_schema.INNODB_TRX "
                                                      "WHERE trx_state='LOCK WAIT'"));
            MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
            waited = row && row[0] && atoi(row[0]) > 0;
            return waited.load();
          },
          120000, 150);
      if (waited && c.end) mysql_query(other.get(), c.end);
    });
    const auto started = std::chrono::steady_clock::now();
    recover_exports(&src);
    const auto took = std::chrono::steady_clock::now() - started;
    recovered = true;
    ends.join();
    if (c.end) {
      EXPECT_TRUE(waited) << "the recovery waited for the other's transaction";
    } else {
      EXPECT_LE(took, std::chrono::seconds(CDR_LOCK_WAIT + 2));
    }
    mysql_query(other.get(), "ROLLBACK");
    std::set<std::string> left;
    if (!c.left.empty()) left.insert(c.left);
    EXPECT_EQ(Names(pps_), left);
    if (c.left == kWindowCsv) {
      EXPECT_EQ(ReadFile(pps_ + "/" + kWindowCsv), "1\t1\n");
    }
    for (const std::string& name : Names(pps_)) fs::remove(pps_ + "/" + name);
    RootSql("DELETE FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0;"
            "UPDATE CDR_DB.cdrFromPPS_10 SET exportState=0, exportClaim=0");
  }
}

// The id of the session that holds the lock of export folder `folder`, or
// "NULL".
std::string LockHolder(const std::string& folder) {
  std::string id = RootSql("SELECT IS_USED_LOCK(CONCAT('cdrExport.',MD5(" + Lit(folder) + ")))");
  return id.substr(0, id.find('\n'));
}

// A lock of csvPath that cannot be taken for another reason than another
// collector's (the statement fails, or gets no answer) counts as
// another's: it is said once, with the alarm of a failed export, and
// nothing is exported, recovered or left there until the lock can be
// taken; then this one takes over as from a standby.
TEST_F(CollectorStops, AFolderWhoseLockFailsIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<int(MYSQL*)> fail;
  };
  const std::vector<Case> cases = {
      {"the session ends", [](MYSQL* conn) { return LoseAnswer(conn); }},
      {"no answer", [](MYSQL* conn) { return RealQuery(conn, "SELECT NULL"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyFolders();
    // The lock this process took in the case before is let go.
    if (const std::string id = LockHolder(pps_); id != "NULL") RootSql("KILL " + id);
    RootSql("DELETE FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0;"
            "UPDATE CDR_DB.cdrFromPPS_10 SET exportState=0, exportClaim=0;"
            "DELETE FROM OMC_PUB.sysAlarmLog");
    EndExportsAtTheirName({kPpsType});
    const std::map<std::string, std::string> left = omctest::FilesIn(pps_);
    clock_.set_now(At(20, 10, 20, 0));
    const size_t log_before = Log().size();
    {
      SqlSteps failing([&](MYSQL* conn, std::string_view sql, const std::function<int()>& run) {
        return sql.starts_with("SELECT GET_LOCK(") && sql.find(pps_) != std::string_view::npos ? c.fail(conn)
                                                                                                : run();
      });
      Init();
      RunUntil(At(20, 10, 31, 5));
      const std::string said = "[ERR][recover_exports]:lock " + pps_ + " fail, ";
      const std::string stands_by = ", this one stands by as if another collector exported into it\n";
      const std::string log = Log().substr(log_before);
      EXPECT_THAT(log, HasSubstr(said));
      EXPECT_EQ(log.find(said), log.rfind(said)) << "said once";
      EXPECT_THAT(log.substr(log.find(said)), HasSubstr(stands_by));
      EXPECT_EQ(Alarms(2), 1);
      EXPECT_EQ(omctest::FilesIn(pps_), left);
      EXPECT_TRUE(fs::exists(msc_ + "/cdrFromMSC_2009_04_20_10_15.csv")) << "its own folder is exported";
    }
    RunUntil(At(20, 10, 31, 7));
    EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv}) << "recovered once the lock is taken";
    EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
  }
}

// The locks go with csvPath, not with the folder: a folder replaced under
// the running collector is still its own. When the server ends the session
// that holds the locks, they are taken again within a second, or, when
// another collector took one meanwhile, left to it (the sources of that
// folder are neither exported nor polled) until it stops.
TEST_F(Collector, LocksLostWithTheirSessionAreTakenAgainOrLeftToTheOther) {
  Init();
  const cdr_src& pps = cdr_src_set[SourceOf(kPpsType)];
  const cdr_src& msc = cdr_src_set[SourceOf(kMscType)];
  const std::string folder = pps.csvPath;
  for (int i = 0; i <= CDR_MAX_SRC; ++i) {
    fs::rename(folder, folder + "." + std::to_string(i));
    fs::create_directory(folder);
    ASSERT_TRUE(cdr_export_owner(&pps)) << i;
  }
  const std::string ours = LockHolder(folder);
  ASSERT_NE(ours, "NULL");
  EXPECT_EQ(LockHolder(msc.csvPath), ours);

  RootSql("KILL " + ours);
  ASSERT_TRUE(UntilExportLockFree(folder));
  MysqlPtr other = HoldExportLock(folder);
  RunUntil(clock_.now().tv_sec + 2);
  EXPECT_THAT(Log(), HasSubstr("[WARN][recover_exports]:the session that held the locks of the export folders has "
                               "ended, "));
  EXPECT_THAT(Log(), HasSubstr("[INFO][recover_exports]:another collector exports into " + folder +
                               ", this one stands by\n"));
  EXPECT_TRUE(cdr_export_standing_by(&pps));
  EXPECT_FALSE(cdr_export_standing_by(&msc));
  const std::string again = LockHolder(msc.csvPath);
  EXPECT_NE(again, "NULL");
  EXPECT_NE(again, ours);

  other.reset();
  ASSERT_TRUE(UntilExportLockFree(folder));
  RunUntil(clock_.now().tv_sec + 2);
  EXPECT_THAT(Log(), HasSubstr("[INFO][recover_exports]:the other collector of " + folder +
                               " has stopped, this one takes over\n"));
  EXPECT_FALSE(cdr_export_standing_by(&pps));
  EXPECT_EQ(LockHolder(folder), again);
}

// Recovery takes only the names its own source's exports give, in csvPath
// and in the sending folder: those of another source whose recordTable
// begins with this one's, and names of another form, are left as they
// are.
TEST_F(CollectorStops, RecoveryTakesOnlyTheNamesOfItsSource) {
  struct Case {
    std::string folder, name;
    bool own;  // left by an export of its own that did not end: removed
  };
  fs::create_directories(sending_);
  const std::vector<Case> cases = {
      {pps_, ".cdrFromPPS_2009_04_20_10_30.csv.1234", true},
      {pps_, ".cdrFromPPS_2009_04_20_10.csv.1234", true},
      {pps_, ".cdrFromPPS_B_2009_04_20_10_30.csv.1234", false},
      {pps_, ".cdrFromPPS_B_2009_04_20_10_30.csv.1234.state-unknown", false},
      {pps_, ".cdrFromPPS_2009_04_20_10_30.csv.1234.old", false},
      {pps_, ".cdrFromPPS_2009_04_20.csv.1234", false},
      {sending_, ".cdrFromPPS_2009_04_20_10_30.csv.Xy12Zw", true},
      {sending_, ".cdrFromPPS_B_2009_04_20_10_30.csv.Xy12Zw", false},
      {sending_, ".cdrFromPPS_2009_04_20_10_30.csv.Xy12Zw.part", false},
  };
  for (const Case& c : cases) WriteFile(c.folder + "/" + c.name, "1\t99\n");
  Init();
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.folder + "/" + c.name), !c.own) << c.name;
}

// A file that only root may read, for the tests of links planted where an
// export's file should be: the collector runs with more rights than the
// database server that writes csvPath.
std::string PrivateFile(const std::string& dir) {
  const std::string path = dir + "/private";
  WriteFile(path, "private\n");
  EXPECT_EQ(chmod(path.c_str(), 0600), 0);
  return path;
}

// Whether a regular file of `folder` holds what the private file holds.
bool HoldsPrivate(const std::string& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (!fs::is_symlink(e.symlink_status()) && ReadFile(e.path().string()) == "private\n") return true;
  return false;
}

// Names an export's file or copy has, or would take, in csvPath and the
// sending folder held by something that is no regular file (here a link to
// a private file) are left alone, logged and alarmed: what the link points
// at is never copied, named, given another mode or removed, and the link
// stays as it is. The row of a claim names its file: a file beside another
// name is not that claim's, and goes as what an export that never
// committed left.
TEST_F(CollectorStops, RecoveryTakesOnlyRegularFilesOfTheirClaim) {
  const std::string secret = PrivateFile(dir_);
  const auto claim = [&](const std::string& number) {
    RootSql("INSERT INTO CDR_DB.cdrExportClaim (exportClaim,fileName) VALUES (" + number + "," +
            Lit(pps_ + "/" + kWindowCsv) + ")");
  };
  const std::string csv = pps_ + "/" + kWindowCsv, copy = sending_ + "/" + kWindowCsv;
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string left_alone;           // the link, "" for none
    std::set<std::string> csv_names;  // of csvPath afterwards
  };
  const std::vector<Case> cases = {
      {"a file of a committed claim beside its name",
       [&] {
         claim("555");
         fs::create_symlink(secret, pps_ + "/." + kWindowCsv + ".555");
       },
       pps_ + "/." + kWindowCsv + ".555", {"." + kWindowCsv + ".555"}},
      {"a copy beside its name", [&] { fs::create_symlink(secret, sending_ + "/." + kWindowCsv + ".Xy12Zw"); },
       sending_ + "/." + kWindowCsv + ".Xy12Zw", {}},
      {"the named file of a copy beside its name",
       [&] {
         fs::create_symlink(secret, csv);
         WriteFile(sending_ + "/." + kWindowCsv + ".Xy12Zw", "1\t1\n");
       },
       csv, {kWindowCsv}},
      {"the copy's name of a file of a committed claim",
       [&] {
         claim("556");
         WriteFile(pps_ + "/." + kWindowCsv + ".556", "1\t1\n");
         fs::create_symlink(secret, copy);
       },
       copy, {kWindowCsv}},
      {"a file beside a name its claim does not give",
       [&] {
         claim("557");
         WriteFile(pps_ + "/.cdrFromPPS_2009_04_20_10_30.csv.557", "1\t1\n");
       },
       "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyFolders();
    RootSql("DELETE FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0; DELETE FROM OMC_PUB.sysAlarmLog");
    const size_t log_before = Log().size();
    c.plant();
    Init();
    EXPECT_EQ(Names(pps_), c.csv_names);
    EXPECT_FALSE(HoldsPrivate(pps_));
    EXPECT_FALSE(HoldsPrivate(sending_));
    EXPECT_EQ(ModeOf(secret), 0600u);
    EXPECT_EQ(ReadFile(secret), "private\n");
    if (c.left_alone.empty()) {
      EXPECT_EQ(Alarms(2), 0);
      continue;
    }
    EXPECT_TRUE(fs::is_symlink(c.left_alone) && fs::read_symlink(c.left_alone) == secret);
    EXPECT_THAT(Log().substr(log_before),
                HasSubstr("[ERR][recover_exports]:leave " + c.left_alone + " alone, it is no regular file\n"));
    EXPECT_EQ(Alarms(2), 1);
  }
}

// The export takes only regular files: a link (to a private file) put in
// place of the file the server wrote, before it is named, or where the file
// or its copy is to take its name, is neither followed (the private file
// keeps its mode, and nothing the export makes holds what it holds) nor
// replaced. A link at a name is left alone, logged and alarmed. The export
// fails: rows whose file could not be had stay new; a copy that cannot take
// its name stays beside it, owed, and the recovery makes it once the name
// is free.
TEST_F(CollectorStops, AnExportTakesOnlyRegularFiles) {
  struct Case {
    const char* name;
    std::string link;  // where the link is put; empty: in place of the file the server wrote
    bool marked;       // the rows are marked exported (the file has its name)
  };
  const std::vector<Case> cases = {
      {"in place of the file the server wrote", "", false},
      {"at the file's name", pps_ + "/" + kWindowCsv, false},
      {"at the copy's name", sending_ + "/" + kWindowCsv, true},
  };
  Init();
  const std::string secret = PrivateFile(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyFolders();
    RootSql("UPDATE CDR_DB.cdrFromPPS_10 SET exportState=0, exportClaim=0; DELETE FROM OMC_PUB.sysAlarmLog");
    const size_t log_before = Log().size();
    std::string link = c.link;
    if (!link.empty()) fs::create_symlink(secret, link);
    {
      SqlSteps swapped([&](MYSQL*, std::string_view sql, const std::function<int()>& run) {
        const int result = run();
        if (c.link.empty() && sql.find(" into outfile ") != std::string_view::npos) {
          link = Hidden(pps_);
          fs::remove(link);
          fs::create_symlink(secret, link);
        }
        return result;
      });
      EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
    }
    EXPECT_EQ(ModeOf(secret), 0600u);
    EXPECT_FALSE(HoldsPrivate(pps_));
    EXPECT_FALSE(HoldsPrivate(sending_));
    EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, c.marked ? CDR_ROW_EXPORTED : CDR_ROW_NEW));
    const std::string log = Log().substr(log_before);
    if (c.link.empty()) {
      EXPECT_THAT(log, HasSubstr("[ERR][create_csv]:open " + link + " fail, Too many levels of symbolic links\n"));
      continue;
    }
    EXPECT_TRUE(fs::is_symlink(link) && fs::read_symlink(link) == secret);
    EXPECT_THAT(log, HasSubstr("[ERR][create_csv]:leave " + link + " alone, it is no regular file\n"));
    EXPECT_EQ(Alarms(2), 1);
    if (c.marked) {
      ASSERT_TRUE(Hidden(sending_).starts_with(sending_ + "/." + kWindowCsv + "."));
      fs::remove(link);
      recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
      EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
    }
  }
}

// Waits (thirty seconds at most) for a byte on `fd`.
bool ByteOn(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return poll(&p, 1, 30000) == 1 && read(fd, &c, 1) == 1;
}

// A collector whose lock session the server ends in the middle of an
// export (an administrator's KILL; its other sessions live on) may be
// followed at once by another collector, whose recovery meets the copy
// beside its name but not the file (the server was still writing it when
// it looked) and removes the copy as that of an export that never
// committed. The first one's commit is fenced on the lock: it marks
// nothing, and its rows go whole into the next export, once the lock is
// this collector's again, so that every record is in one file and one copy.
TEST_F(CollectorStops, AnExportWhoseLockSessionIsEndedCommitsNothing) {
  fs::create_directories(sending_);
  Init();
  int listed[2], copied[2];  // the other's recovery has listed csvPath; this one's copy is made
  ASSERT_EQ(pipe(listed), 0);
  ASSERT_EQ(pipe(copied), 0);
  pid_t other = -1;
  bool is_other = false;  // in the other collector's process
  int other_status = -1;
  {
    SqlSteps killed([&](MYSQL*, std::string_view sql, const std::function<int()>& run) {
      if (is_other || other > 0 || sql.find(" into outfile ") == std::string_view::npos) return run();
      RootSql("KILL " + LockHolder(pps_));
      EXPECT_TRUE(UntilExportLockFree(pps_));
      fflush(stdout);
      other = fork();
      if (other == 0) {
        is_other = true;
        dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
        cdr_init();
        _exit(0);
      }
      EXPECT_TRUE(ByteOn(listed[0])) << "the other's recovery lists csvPath";
      return run();
    });
    FileSteps steps([&](std::string_view call, const std::string& path) {
      if (call != "fsync") return 0;
      if (is_other && path == pps_) {
        EXPECT_EQ(write(listed[1], "l", 1), 1);
        ByteOn(copied[0]);
      } else if (!is_other && other > 0 && path == sending_ && other_status < 0) {
        EXPECT_EQ(write(copied[1], "c", 1), 1);
        EXPECT_EQ(waitpid(other, &other_status, 0), other);
      }
      return 0;
    });
    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
  }
  for (int fd : {listed[0], listed[1], copied[0], copied[1]}) close(fd);
  ASSERT_GT(other, 0);
  EXPECT_TRUE(WIFEXITED(other_status) && WEXITSTATUS(other_status) == 0) << other_status;
  EXPECT_THAT(Log(), HasSubstr("[INFO][recover_exports]:remove " + sending_ + "/." + kWindowCsv + "."));
  EXPECT_THAT(Log(), HasSubstr("[ERR][create_csv]:the lock of " + pps_ + " is not this collector's (no session holds "
                               "it), the rows of claim "));
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_NEW));

  RunUntil(At(20, 11, 17, 0));
  EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
  std::map<std::string, std::string> copies = omctest::FilesIn(sending_);
  std::erase_if(copies, [](const auto& copy) { return copy.first.find("cdrFromMSC_") != std::string::npos; });
  const std::string next = "cdrFromPPS_2009_04_20_11_00.csv";
  EXPECT_EQ(copies, (std::map<std::string, std::string>{{next, ReadFile(pps_ + "/" + next)}}));
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_EXPORTED));
}

// An administrator ends a collector's lock session while its recovery
// runs, and another collector takes the folder and exports into it. The
// recovery, which no longer holds the lock, touches no file of the folder
// (here the other's copy, whole beside its name before the other's mark,
// which no claim's row owes yet), and the other's export delivers its file
// and its copy.
TEST_F(CollectorStops, ARecoveryThatLostTheLockTouchesNoFile) {
  fs::create_directories(sending_);
  Init();
  int copied[2], go[2];  // the other's copy is whole beside its name; it goes on
  ASSERT_EQ(pipe(copied), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t other = -1;
  {
    SqlSteps taken([&](MYSQL*, std::string_view sql, const std::function<int()>& run) {
      if (other != -1 || !sql.starts_with("SELECT exportClaim,fileName FROM")) return run();
      RootSql("KILL " + LockHolder(pps_));
      EXPECT_TRUE(UntilExportLockFree(pps_));
      fflush(stdout);
      other = ForkInTurn();
      if (other == 0) {
        dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
        cdr_init();
        bool paused = false;
        g_file_step = [&](std::string_view call, const std::string& path) {
          if (call == "fsync" && path == sending_ && !std::exchange(paused, true) &&
              (write(copied[1], "c", 1) != 1 || !ByteOn(go[0])))
            _exit(9);
          return 0;
        };
        _exit(ExportAt(At(20, 11, 1, 4), kPpsType) == 0 ? 0 : 1);
      }
      EXPECT_TRUE(ByteOn(copied[0])) << "the other's copy is whole beside its name";
      return run();
    });
    recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
  }
  ASSERT_GT(other, 0);
  EXPECT_EQ(write(go[1], "g", 1), 1);
  int status = -1;
  EXPECT_EQ(waitpid(other, &status, 0), other);
  for (int fd : {copied[0], copied[1], go[0], go[1]}) close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other's export: " << status;
  EXPECT_THAT(Log(), HasSubstr("[ERR][recover_exports]:the lock of " + pps_ + " is not this collector's (session "));
  EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_EXPORTED));
  EXPECT_EQ(OpenClaims(), "0\n");
  EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
}

// The server goes away right after an export's COMMIT took, before its
// answer, and the lock session with it: the collector that takes the
// folder names the file and its copy, and the sending side takes the copy
// away. The first one, back, reads its claim as committed but no longer
// holds the lock: it touches nothing of the folder, and the copy is not
// made a second time (its name missing proves nothing).
TEST_F(CollectorStops, ACopyNamedByTheCollectorThatTookOverIsNotMadeAgain) {
  Init();
  const std::string csv = pps_ + "/" + kWindowCsv;
  MysqlPtr standby;  // its lock, once its start has recovered the folder
  int result;
  {
    bool committed = false;
    SqlSteps lost([&](MYSQL* conn, std::string_view sql, const std::function<int()>& run) {
      if (sql != "COMMIT" || std::exchange(committed, true)) return run();
      if (run() != 0) return 1;
      RootSql("KILL " + LockHolder(pps_));
      EXPECT_TRUE(UntilExportLockFree(pps_));
      EXPECT_EQ(StartElsewhere(), 0);
      EXPECT_EQ(ReadFile(sending_ + "/" + kWindowCsv), ReadFile(csv)) << "the standby made the copy";
      fs::remove(sending_ + "/" + kWindowCsv);  // the sending side takes it
      standby = HoldExportLock(pps_);
      return LoseAnswer(conn);
    });
    result = ExportAt(At(20, 11, 1, 4), kPpsType);
    ASSERT_TRUE(committed);
  }
  EXPECT_EQ(result, -1);
  EXPECT_THAT(Log(), HasSubstr("[ERR][create_csv]:the lock of " + pps_ + " is not this collector's (session "));
  EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
  EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
  EXPECT_TRUE(fs::is_empty(sending_));
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_EXPORTED));
}

// A copy whose name cannot be given after the commit (a full disk under
// the sending folder: its rename fails, and so would a copy made again)
// stays owed, beside its name, with the claim's row, and alarmed at every
// recovery that cannot name it; once there is room, the recovery before
// the next export, or the next start, names it, and the row goes.
TEST_F(CollectorStops, ACopyThatCannotTakeItsNameStaysOwed) {
  for (const char* then : {"the next export's recovery", "the next start"}) {
    SCOPED_TRACE(then);
    SetUp();
    EmptyFolders();
    Init();
    const std::string csv = pps_ + "/" + kWindowCsv;
    {
      // Full from the copy's rename on.
      bool full = false;
      FileSteps filled([&](std::string_view call, const std::string& path) {
        full = full || (call == "rename" && path.starts_with(sending_ + "/"));
        return full && (call == "rename" || call == "mkstemp") && path.starts_with(sending_ + "/") ? ENOSPC : 0;
      });
      EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
      EXPECT_THAT(Log(), HasSubstr("[ERR][create_csv]:rename " + sending_ + "/." + kWindowCsv + "."));
      EXPECT_THAT(Log(), HasSubstr(" fail, No space left on device; the copy stays owed beside its name\n"));
      EXPECT_EQ(check_csv_file(cdr_file_mng.last_create_file), 1);
      EXPECT_EQ(Alarms(2), 1);
      recover_exports(&cdr_src_set[SourceOf(kPpsType)]);  // still full
      EXPECT_EQ(Alarms(2), 2);
    }
    EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
    EXPECT_EQ(ReadFile(Hidden(sending_)), ReadFile(csv));
    EXPECT_EQ(RootSql("SELECT fileName FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0"), csv + "\n");

    if (then == std::string_view("the next start"))
      Init();
    else
      recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
    EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
    EXPECT_EQ(OpenClaims(), "0\n");
  }
}

// A copy beside its name that is gone when it is to take its name after
// the commit was never named: only the folder's lock holder names or
// removes copies there, and it holds the claim's row meanwhile. Another
// hand removed it; it is made again beside its name, owed and alarmed,
// and the next recovery names it.
TEST_F(CollectorStops, ACopyGoneBeforeItsNameIsMadeAgain) {
  Init();
  {
    FileSteps gone([&](std::string_view call, const std::string& path) {
      if (call == "rename" && path.starts_with(sending_ + "/.")) {
        EXPECT_EQ(syscall(SYS_unlink, path.c_str()), 0);
      }
      return 0;
    });
    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
  }
  const std::string csv = pps_ + "/" + kWindowCsv;
  EXPECT_THAT(Log(), HasSubstr(" fail, No such file or directory; the copy is made again beside its name\n"));
  EXPECT_EQ(Alarms(2), 1);
  EXPECT_EQ(ReadFile(Hidden(sending_)), ReadFile(csv));
  EXPECT_EQ(RootSql("SELECT fileName FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0"), csv + "\n");

  recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
  EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
  EXPECT_EQ(OpenClaims(), "0\n");
}

// A copy made again, its own swapped away before its name, that fails (a
// full disk: its sync refused) leaves no copy beside its name: the claim's
// row says that the copy is owed and that none is there yet. A copy left
// beside its name by a stop meanwhile, whole but not on disk or cut short,
// is no claim's: the next recovery makes the copy again, puts it on disk,
// names it and removes the leftover. No copy takes its name on its size
// alone, unsynced.
TEST_F(CollectorStops, ACopyMadeAgainThatFailsStaysOwed) {
  const std::string secret = PrivateFile(dir_);
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut short" : "whole, not on disk");
    SetUp();
    EmptyFolders();
    Init();
    std::string swapped;
    {
      FileSteps full([&](std::string_view call, const std::string& path) {
        if (swapped.empty() && call == "rename" && path.starts_with(sending_ + "/.")) {
          swapped = path;
          EXPECT_EQ(syscall(SYS_unlink, path.c_str()), 0);
          EXPECT_EQ(symlink(secret.c_str(), path.c_str()), 0);
        }
        return !swapped.empty() && call == "fsync" && path.starts_with(sending_ + "/.") ? ENOSPC : 0;
      });
      EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
    }
    ASSERT_FALSE(swapped.empty());
    fs::remove(swapped);  // the operator takes the link away
    EXPECT_TRUE(fs::is_empty(sending_));
    EXPECT_EQ(RootSql("SELECT CONCAT('[',copyTag,']') FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0"), "[]\n");
    const std::string rows = ReadFile(pps_ + "/" + kWindowCsv);
    const std::string left = sending_ + "/." + kWindowCsv + ".Left01";
    WriteFile(left, cut ? rows.substr(0, rows.size() / 2) : rows);

    std::set<std::string> synced, unsynced;
    {
      FileSteps watch([&](std::string_view call, const std::string& path) {
        if (call == "fsync" && path.starts_with(sending_ + "/.")) synced.insert(path);
        if (call == "rename" && path.starts_with(sending_ + "/.") && synced.count(path) == 0) unsynced.insert(path);
        return 0;
      });
      recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
    }
    EXPECT_EQ(unsynced, std::set<std::string>{}) << "named unsynced";
    EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
    EXPECT_EQ(OpenClaims(), "0\n");
  }
}

// A copy gone from beside its name at its rename, which cannot even be
// begun again (no room for a new file in the sending folder), leaves
// nothing there to say that it is owed: the claim's row says so (no copy
// beside its name yet), committed, and the next recovery makes the copy
// and names it, once.
TEST_F(CollectorStops, ACopyGoneWithNoRoomToMakeItAgainStaysOwed) {
  Init();
  {
    bool gone = false;
    FileSteps full([&](std::string_view call, const std::string& path) {
      if (!gone && call == "rename" && path.starts_with(sending_ + "/.")) {
        gone = true;  // another hand takes it
        EXPECT_EQ(syscall(SYS_unlink, path.c_str()), 0);
        return 0;
      }
      return gone && call == "mkstemp" && path.starts_with(sending_ + "/.") ? ENOSPC : 0;
    });
    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
  }
  EXPECT_THAT(Log(), HasSubstr("[ERR][create_csv]:cp -f " + pps_ + "/" + kWindowCsv + " " + sending_ +
                               "/ fail, No space left on device\n"));
  EXPECT_TRUE(fs::is_empty(sending_));
  EXPECT_EQ(RootSql("SELECT CONCAT('[',copyTag,']') FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0"), "[]\n");

  recover_exports(&cdr_src_set[SourceOf(kPpsType)]);  // room again
  recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
  EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
  EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
  EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
  EXPECT_EQ(OpenClaims(), "0\n");
}

// A COMMIT that took but whose answer is lost, its claim not readable
// after it, is most likely delivered by the next recovery: the export is
// alarmed as failed but its file is no empty one, and no notice of an
// empty file goes out.
TEST_F(CollectorStops, ACommitReadBackAsUnknownIsNoEmptyFile) {
  RootSql("UPDATE OMC_PUB.cdrNotifyConf SET need_sms=1, sms_receiver='8613800138000' WHERE sysTypeNo=330");
  Init();
  const size_t log_before = Log().size();
  {
    bool committed = false;
    SqlSteps lost([&](MYSQL* conn, std::string_view sql, const std::function<int()>& run) {
      if (sql == "COMMIT" && !committed) {
        committed = true;
        if (run() != 0) return 1;
        return LoseAnswer(conn);
      }
      return committed && sql.starts_with("SELECT") ? LoseAnswer(conn) : run();
    });
    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
  }
  check_csv_file(cdr_file_mng.last_create_file);
  EXPECT_EQ(Alarms(2), 1);
  EXPECT_THAT(Log().substr(log_before), Not(HasSubstr(" is empty,")));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM OMC_PUB.sendSMSList"), 0);
  recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
  EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
}

// The sending side may take a copy away the instant it has its name (a
// mover woken by the name): a name found free after the rename is the
// copy taken, not one swapped away, and it is sent once, by the export
// and by no recovery after it.
TEST_F(CollectorStops, ACopyTakenAwayAtOnceIsSentOnce) {
  Init();
  const std::string taken = dir_ + "/taken";
  fs::create_directories(taken);
  int took = 0, result = -1;
  {
    AfterRenames sender([&](const std::string&, const std::string& to) {
      if (fs::path(to).parent_path() != sending_ || fs::path(to).filename().string().starts_with(".")) return;
      EXPECT_EQ(syscall(SYS_rename, to.c_str(), (taken + "/" + std::to_string(++took)).c_str()), 0);
    });
    result = ExportAt(At(20, 11, 1, 4), kPpsType);
    recover_exports(&cdr_src_set[SourceOf(kPpsType)]);  // before the next export
    recover_exports(&cdr_src_set[SourceOf(kPpsType)]);  // and the one after
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(took, 1);
  EXPECT_EQ(ReadFile(taken + "/1"), ReadFile(pps_ + "/" + kWindowCsv));
  EXPECT_TRUE(fs::is_empty(sending_));
  EXPECT_EQ(Alarms(2), 0);
  EXPECT_THAT(Log(), Not(HasSubstr(" alone, it is no regular file")));
  EXPECT_EQ(OpenClaims(), "0\n");
}

// An export whose file is committed but not delivered by it (its copy
// stays owed, or the fence after its commit waits out a lock held on its
// claim's row) raises the alarm of a failed export itself, also for a
// source without a notice entry. Its file holds its rows and is delivered
// by a later recovery: the empty-file check says nothing of an empty file.
TEST_F(CollectorStops, AnExportLeftToTheRecoveryIsAlarmedButNotEmpty) {
  struct Case {
    const char* name;
    std::string notice;  // the source's notice entry
    bool fenced;         // the fence waits, else the copy's name is refused
  };
  const std::vector<Case> cases = {
      {"a copy owed, with a notice entry",
       "UPDATE OMC_PUB.cdrNotifyConf SET need_sms=1, sms_receiver='8613800138000' WHERE sysTypeNo=330", false},
      {"a copy owed, without a notice entry", "DELETE FROM OMC_PUB.cdrNotifyConf WHERE sysTypeNo=330", false},
      {"a fence held, with a notice entry",
       "UPDATE OMC_PUB.cdrNotifyConf SET need_sms=1, sms_receiver='8613800138000' WHERE sysTypeNo=330", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EmptyFolders();
    RootSql(c.notice);
    Init();
    const size_t log_before = Log().size();
    {
      std::unique_ptr<omctest::HeldLock> row;
      bool committed = false;
      SqlSteps steps([&](MYSQL*, std::string_view sql, const std::function<int()>& run) {
        const int result = run();
        if (c.fenced && sql == "COMMIT" && !std::exchange(committed, true))
          row = std::make_unique<omctest::HeldLock>(std::vector<std::string>{
              "START TRANSACTION", "SELECT * FROM CDR_DB.cdrExportClaim WHERE exportClaim>0 FOR UPDATE"});
        return result;
      });
      FileSteps full([&](std::string_view call, const std::string& path) {
        return !c.fenced && call == "rename" && path.starts_with(sending_ + "/") ? ENOSPC : 0;
      });
      EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
    }
    check_csv_file(cdr_file_mng.last_create_file);
    omcdb_write_kept_alarms();  // those a lock kept, as the next tick writes them
    EXPECT_EQ(Alarms(2), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM OMC_PUB.sendSMSList"), 0);
    EXPECT_THAT(Log().substr(log_before), Not(HasSubstr(" is empty,")));

    recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
    EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
    EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
    EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
  }
}

// A sending folder that is away at a recovery (unmounted, moved) tells
// nothing of the copies owed there: the claims whose copy may be owed are
// left as they are, with the alarm, and an export meanwhile makes no new
// folder (the next recovery would take the new, empty one for it) but
// waits; once the folder is back their copies take their names. So for a
// copy whose name could not be given (a full folder) and for an export
// ended between its commit and its names.
TEST_F(CollectorStops, ASendingFolderAwayLeavesItsCopiesOwed) {
  struct Case {
    const char* name;
    std::function<void()> leave;
  };
  const std::vector<Case> cases = {
      {"a copy that could not take its name",
       [&] {
         Init();
         FileSteps full([&](std::string_view call, const std::string& path) {
           return call == "rename" && path.starts_with(sending_ + "/") ? ENOSPC : 0;
         });
         EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
       }},
      {"an export ended before its names", [&] { EndExportsAtTheirName({kPpsType}); }},
  };
  const std::string away = dir_ + "/away";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EmptyFolders();
    // This process's lock (of the case before) is let go.
    if (const std::string id = LockHolder(pps_); id != "NULL") RootSql("KILL " + id);
    ASSERT_TRUE(UntilExportLockFree(pps_));
    c.leave();
    fs::rename(sending_, away);
    RootSql("DELETE FROM OMC_PUB.sysAlarmLog");
    Init();  // a start
    EXPECT_THAT(Log(), HasSubstr("[ERR][recover_exports]:the sending folder " + sending_ + " is missing, the copy of " +
                                 pps_ + "/" + kWindowCsv + " may be owed there: claim "));
    EXPECT_GE(Alarms(2), 1);
    EXPECT_EQ(OpenClaims(), "1\n");
    PutPps(11, 1, 10, "2009-04-20 11:05:00");
    EXPECT_EQ(ExportAt(At(20, 11, 16, 4), kPpsType), -1);
    EXPECT_THAT(Log(), HasSubstr("[ERR][create_csv]:the sending folder " + sending_ +
                                 " is missing and copies may be owed there, "));
    EXPECT_FALSE(fs::exists(sending_));
    recover_exports(&cdr_src_set[SourceOf(kPpsType)]);  // before the export after it
    EXPECT_EQ(OpenClaims(), "1\n");

    fs::rename(away, sending_);
    recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
    EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
    EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
    EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
    EXPECT_EQ(OpenClaims(), "0\n");
  }
}

// A committed claim whose row one recovery cannot read (another session
// holds it) keeps its file beside its name, and its copy beside its own:
// the copy may be owed. The next recovery names the file; a copy that
// then cannot take its name (the sending folder full) stays owed with the
// claim's row, and is named once there is room.
TEST_F(CollectorStops, ACopyWhoseClaimCouldNotBeReadStaysOwed) {
  EndExportsAtTheirName({kPpsType});
  const std::string copy = Hidden(sending_), rows = ReadFile(Hidden(pps_));
  {
    omctest::HeldLock row({"START TRANSACTION", "SELECT * FROM CDR_DB.cdrExportClaim WHERE exportClaim>0 FOR UPDATE"});
    Init();
  }
  EXPECT_THAT(Hidden(pps_), testing::EndsWith(".state-unknown"));
  EXPECT_EQ(Hidden(sending_), copy) << "kept";

  const cdr_src& src = cdr_src_set[SourceOf(kPpsType)];
  {
    FileSteps full([&](std::string_view call, const std::string& path) {
      return (call == "rename" || call == "mkstemp") && path.starts_with(sending_ + "/") ? ENOSPC : 0;
    });
    recover_exports(&src);
  }
  EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
  EXPECT_EQ(Hidden(sending_), copy) << "owed";
  EXPECT_EQ(OpenClaims(), "1\n");

  recover_exports(&src);
  EXPECT_EQ(omctest::FilesIn(sending_), (std::map<std::string, std::string>{{kWindowCsv, rows}}));
  EXPECT_EQ(OpenClaims(), "0\n");
}

// An export whose file cannot take its name makes its rows new again only
// while the folder's lock is still its collector's, as seen in the
// transaction that makes them so: here an administrator ends the lock
// session just before the rename, and another collector takes the folder.
// The rows stay marked, the file beside its name is left to the holder's
// recovery, and every row goes out once.
TEST_F(CollectorStops, RowsAreMadeNewAgainOnlyWhileTheLockIsHeld) {
  Init();
  MysqlPtr other;
  {
    FileSteps taken([&](std::string_view call, const std::string& path) {
      if (other || call != "renameat2" || !path.starts_with(pps_ + "/.")) return 0;
      RootSql("KILL " + LockHolder(pps_));
      EXPECT_TRUE(UntilExportLockFree(pps_));
      other = HoldExportLock(pps_);
      return EIO;
    });
    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
  }
  ASSERT_TRUE(other);
  EXPECT_THAT(Log(), HasSubstr("[ERR][create_csv]:the lock of " + pps_ + " is not this collector's (session " +
                               LockHolder(pps_) + " holds it), the rows of claim "));
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_EXPORTED));
  EXPECT_TRUE(Hidden(pps_).starts_with(pps_ + "/." + kWindowCsv + "."));

  other.reset();  // the holder stops; this one takes the folder over
  ASSERT_TRUE(UntilExportLockFree(pps_));
  recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
  EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
  EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
  EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
}

// A backup's FLUSH TABLES WITH READ LOCK that comes while an export writes
// its file holds that export one lock wait: its mark is refused, and the
// rollback lifts the claim of every table (the window's and three of hours
// past) without a statement more that would wait. The rows are new again
// and go whole into the next export.
TEST_F(CollectorStops, ABackupsReadLockHoldsAnExportOneLockWait) {
  Init();
  for (int hour : {5, 7, 9}) PutPps(hour, 100 + hour, 1, "2009-04-20 0" + std::to_string(hour) + ":10:00");
  std::unique_ptr<omctest::HeldLock> backup;
  std::chrono::steady_clock::duration took{};
  {
    SqlSteps steps([&](MYSQL*, std::string_view sql, const std::function<int()>& run) {
      const int result = run();
      if (!backup && sql.find(" into outfile ") != std::string_view::npos)
        backup = std::make_unique<omctest::HeldLock>(std::vector<std::string>{"FLUSH TABLES WITH READ LOCK"});
      return result;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
    took = std::chrono::steady_clock::now() - started;
  }
  ASSERT_TRUE(backup);
  backup.reset();
  EXPECT_LE(took, kAboutOneLockWait);
  EXPECT_THAT(Log(), HasSubstr("[ERR 1205][create_csv]:INSERT INTO CDR_DB.cdrExportClaim"));
  EXPECT_TRUE(fs::is_empty(pps_));
  for (int hour : {5, 7, 9})
    EXPECT_EQ(States("CDR_DB.cdrFromPPS_0" + std::to_string(hour)), Each(100 + hour, 1, CDR_ROW_NEW));
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_NEW));

  EXPECT_EQ(ExportAt(At(20, 11, 16, 4), kPpsType), 0);
  std::map<int, int> once = Each(1, 10, 1);
  for (int hour : {5, 7, 9}) once[100 + hour] = 1;
  EXPECT_EQ(InstancesIn(pps_), once);
}

// Hourly tables without transactions (MyISAM, as an earlier installation
// may have them) keep an export's claim past its rollback. When a lock
// held elsewhere refused the export (an operator's LOCK TABLES of the
// claims, a backup's read lock), the claim is not lifted then, as each
// table's statement would wait as long again, but by the next export,
// which takes the rows of a claim whose export did not end: every row
// goes into exactly one file.
TEST_F(CollectorStops, ClaimsLeftInTablesWithoutTransactionsGoIntoTheNextExport) {
  struct Case {
    const char* name;
    std::vector<std::string> hold;
  };
  const std::vector<Case> cases = {
      {"an operator's LOCK TABLES of the claims", {"LOCK TABLES CDR_DB.cdrExportClaim WRITE"}},
      {"a backup's read lock", {"SET SESSION lock_wait_timeout=5", "FLUSH TABLES WITH READ LOCK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EmptyFolders();
    Init();
    for (const char* hour : {"09", "10"}) RootSql(std::string("ALTER TABLE CDR_DB.cdrFromPPS_") + hour + " ENGINE=MyISAM");
    PutPps(9, 109, 1, "2009-04-20 09:10:00");
    std::unique_ptr<omctest::HeldLock> held;
    {
      SqlSteps steps([&](MYSQL*, std::string_view sql, const std::function<int()>& run) {
        const int result = run();
        if (!held && sql.find(" into outfile ") != std::string_view::npos)
          held = std::make_unique<omctest::HeldLock>(c.hold);
        return result;
      });
      EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
    }
    ASSERT_TRUE(held);
    held.reset();
    EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_CLAIMED)) << "the claim outlives the rollback";

    EXPECT_EQ(ExportAt(At(20, 11, 16, 4), kPpsType), 0);
    std::map<int, int> once = Each(1, 10, 1);
    once[109] = 1;
    EXPECT_EQ(InstancesIn(pps_), once);
    EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_EXPORTED));
    EXPECT_EQ(States("CDR_DB.cdrFromPPS_09"), Each(109, 1, CDR_ROW_EXPORTED));
  }
}

// A collector killed after its file and copy took their names, before the
// claim's row went, leaves the row; the next recovery finds the file named
// and removes it.
TEST_F(CollectorStops, TheRowOfAClaimWhoseFileIsNamedGoes) {
  const int status = StartElsewhere([&] {
    return RunIsolated(0, [&] {
      g_sql_step = [](MYSQL*, std::string_view sql, const std::function<int()>& run) {
        if (sql.starts_with("DELETE FROM CDR_DB.cdrExportClaim")) _exit(42);
        return run();
      };
      ExportAt(At(20, 11, 1, 4), kPpsType);
      return 0;
    }).status;
  });
  ASSERT_EQ(status, 42);
  const std::string claim = RootSql("SELECT exportClaim FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0");
  ASSERT_NE(claim, "");
  ASSERT_EQ(ReadFile(sending_ + "/" + kWindowCsv), ReadFile(pps_ + "/" + kWindowCsv));

  Init();
  EXPECT_EQ(OpenClaims(), "0\n");
  EXPECT_THAT(Log(), HasSubstr("[INFO][recover_exports]:" + pps_ + "/" + kWindowCsv + " has its name, the row of claim " +
                               claim.substr(0, claim.find('\n')) + " goes\n"));
  EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
  EXPECT_EQ(Names(sending_), std::set<std::string>{kWindowCsv});
}

// The first start of this build on the database takes the positions of
// the earlier build's file in the transaction that marks that start: one
// killed before its commit leaves the file to the next start, which takes
// it, instead of marking the start done with the positions left out (the
// element would be read again from its tail, records exported before stored
// and exported a second time).
TEST_F(Collector, AFirstStartKilledBeforeItsCommitLeavesThePositionFileToTheNext) {
  struct Case {
    const char* name;
    std::string at;  // the statement before which the start is killed
  };
  const std::vector<Case> cases = {
      {"before the file's position goes in",
       "INSERT IGNORE INTO CDR_DB.cdrReadPosition (sysTypeNo,sysNo,subSysNo,recordTable,ownTail,elemTail) VALUES "
       "(320,"},
      {"before the commit", "COMMIT"},
  };
  const std::string file = CDR_READ_POSITION_FILE;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    WriteFile(file, "320 1 0 cdrFromMSC 20 0\n");
    const int status = RunIsolated(0, [&] {
      bool marked = false;
      g_sql_step = [&](MYSQL*, std::string_view sql, const std::function<int()>& run) {
        marked = marked || sql.find("VALUES (0,0,0,'',0,0)") != std::string_view::npos;
        if (marked && sql.starts_with(c.at)) _exit(42);
        return run();
      };
      cdr_init();
      return 0;
    }).status;
    ASSERT_EQ(status, 42);
    ASSERT_TRUE(fs::exists(file));

    Init();
    EXPECT_THAT(Log(), HasSubstr("[INFO][load_sys_info]:Take the read position \"320 1 0 cdrFromMSC 20 0\" of " +
                                 file + " into CDR_DB.cdrReadPosition\n"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(RootSql("SELECT ownTail, elemTail FROM CDR_DB.cdrReadPosition WHERE sysNo=1"), "20\t0\n");
  }
}

// On a file system without RENAME_NOREPLACE a file takes its name by a
// link and leaves the old one; a stop between the two leaves one file
// under both names, which the next start leaves under its name alone, with
// its copy.
TEST_F(CollectorStops, AStopBetweenLinkAndUnlinkLeavesOneFile) {
  const int status = StartElsewhere([&] {
    return RunIsolated(0, [&] {
      g_file_step = [&](std::string_view call, const std::string& path) {
        if (call == "renameat2") return EINVAL;
        if (call == "unlink" && path.starts_with(pps_ + "/.")) _exit(42);
        return 0;
      };
      ExportAt(At(20, 11, 1, 4), kPpsType);
      return 0;
    }).status;
  });
  ASSERT_EQ(status, 42);
  ASSERT_TRUE(fs::exists(pps_ + "/" + kWindowCsv));

  Init();
  EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
  EXPECT_EQ(InstancesIn(pps_), Each(1, 10, 1));
  EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
}

// A lock held elsewhere on what the start reads or writes (an operator's
// LOCK TABLES, a backup's FLUSH TABLES WITH READ LOCK, a transaction's row
// lock, an ALTER queued behind a reader) holds the start until it is let
// go: the refused statement is tried again, each try waiting CDR_LOCK_WAIT
// seconds, its first refusal logged naming it, with the alarm of a stop of
// storage, written while the start waits (kept while the lock holds the
// alarms' table too, and written later). The start neither ends for such a lock nor goes on with defaults
// in place of the settings it could not read.
TEST_F(Collector, AStartWaitsOutLocksHeldElsewhere) {
  struct Case {
    const char* name;
    std::vector<std::string> hold;
    std::string alter;  // a table whose ALTER waits behind hold's read of it
    std::string who;    // the step whose statement is refused
    bool alarms_held = false;  // the lock holds OMC_PUB.sysAlarmLog too
  };
  const std::vector<Case> cases = {
      {"the sources", {"LOCK TABLES CDR_DB.cdrSource WRITE"}, "", "load_cdr_info"},
      {"a definition", {"LOCK TABLES CDR_DB.mscCdrDefine_qmt1 WRITE"}, "", "load_cdr_def"},
      {"an hourly table behind a queued ALTER", {"START TRANSACTION", "SELECT COUNT(*) FROM CDR_DB.cdrFromPPS_10"},
       "CDR_DB.cdrFromPPS_10", "create_record_table"},
      {"the elements", {"LOCK TABLES OMC_PUB.sysInfo WRITE"}, "", "load_sys_info"},
      {"the OMC-wide settings", {"LOCK TABLES OMC_PUB.omcPubVarConf WRITE"}, "", "getConfFromDB"},
      {"the sending folder", {"LOCK TABLES CDR_DB.cdrPubVarConf WRITE"}, "", "get_parameter"},
      {"the notices", {"LOCK TABLES OMC_PUB.cdrNotifyConf WRITE"}, "", "read_sms_conf"},
      {"a backup's global read lock", {"FLUSH TABLES WITH READ LOCK"}, "", "prepare_export_claims", true},
      {"the mark of the start",
       {"START TRANSACTION", "SELECT * FROM CDR_DB.cdrReadPosition WHERE sysTypeNo=0 FOR UPDATE"},
       "",
       "prepare_read_positions"},
  };
  RootSql("UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='1' WHERE pubVarName='MTSMSCharge'");
  // What a start learns; with `kept`, with the alarms it kept written, as
  // its first tick would.
  const auto start = [](bool kept) {
    return RunIsolated(0, [kept] {
      cdr_init();
      if (kept) omcdb_write_kept_alarms();
      printf("sources=%d systems=%d interval=%d backup=%d sending=%s mt_sms=%d notices=%d\n", cdr_src_num,
             cdr_sys_num, cdr_file_mng.generate_timeout, cdr_file_mng.backup_flag, cdr_file_mng.sending_dir,
             mt_sms_charge_flag, sms_note_sys_count);
      return 0;
    });
  };
  const ChildResult unlocked = start(false);  // the tables are there, as at a restart
  ASSERT_EQ(unlocked.status, 0);
  ASSERT_THAT(unlocked.out, HasSubstr("sources=2 systems=2 interval=1 backup=1 sending=" + dir_ +
                                      "/sending mt_sms=1 notices=2\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootSql("DELETE FROM OMC_PUB.sysAlarmLog");
    const size_t log_before = Log().size();
    const std::string refused = "[ERR 1205][" + c.who + "]:Lock wait timeout exceeded; try restarting transaction, "
                                "tried again until the lock is let go: ";
    omctest::HeldLock lock(c.hold, c.alter);
    lock.ReleaseWhen([&] { return Log().find(refused, log_before) != std::string::npos; });
    const ChildResult locked = start(c.alarms_held);
    lock.Release();
    EXPECT_EQ(locked.status, 0);
    EXPECT_EQ(locked.out, unlocked.out);
    const std::string log = Log().substr(log_before);
    EXPECT_THAT(log, HasSubstr(refused));
    EXPECT_THAT(log, HasSubstr("[INFO][" + c.who + "]:the lock is let go after "));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM OMC_PUB.sysAlarmLog WHERE compCode=2 AND alarmCode=99"), 1);
  }
}

// The first start of this build takes the earlier build's read positions
// with its mark, all or none: a line whose insert a lock held elsewhere
// refuses (a row lock) makes the whole of it again until the lock is let
// go; a line the server refuses otherwise ends the start, naming its
// statement, and leaves the mark and the file to the next start.
TEST_F(Collector, TheFirstStartTakesThePositionFileWholeOrNotAtAll) {
  const std::string file = CDR_READ_POSITION_FILE;
  const std::string line_insert =
      "INSERT IGNORE INTO CDR_DB.cdrReadPosition (sysTypeNo,sysNo,subSysNo,recordTable,ownTail,elemTail) VALUES "
      "(320,1,0,'cdrFromMSC',20,0)";
  const auto taken = [&] {
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(RootSql("SELECT ownTail, elemTail FROM CDR_DB.cdrReadPosition WHERE sysNo=1"), "20\t0\n");
  };
  WriteFile(file, "320 1 0 cdrFromMSC 20 0\n");
  RootSql("INSERT INTO CDR_DB.cdrReadPosition VALUES (100,0,0,'z',0,0),(500,0,0,'z',0,0)");
  {
    // The gap where the line's row goes.
    omctest::HeldLock row({"START TRANSACTION", "SELECT * FROM CDR_DB.cdrReadPosition WHERE sysTypeNo=320 AND "
                                                "sysNo=1 AND subSysNo=0 AND recordTable='cdrFromMSC' FOR UPDATE"});
    const std::string refused = "[ERR 1205][prepare_read_positions]:Lock wait timeout exceeded; try restarting "
                                "transaction, tried again until the lock is let go: " + line_insert + "\n";
    row.ReleaseWhen([&] { return Log().find(refused) != std::string::npos; });
    EXPECT_EQ(StartElsewhere(), 0);
  }
  taken();

  SetUp();
  WriteFile(file, "320 1 0 cdrFromMSC 20 0\n");
  {
    ServerChange refusal("DELIMITER //\nCREATE TRIGGER CDR_DB.refuse_position BEFORE INSERT ON CDR_DB.cdrReadPosition "
                         "FOR EACH ROW BEGIN IF NEW.sysNo=1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT='refused'; "
                         "END IF; END//\nDELIMITER ;\n",
                         "DROP TRIGGER IF EXISTS CDR_DB.refuse_position");
    EXPECT_EQ(StartElsewhere(), 255);
  }
  EXPECT_THAT(Log(), HasSubstr("[ERR 1644][prepare_read_positions]:" + line_insert + "\n"));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.cdrReadPosition"), "0\n") << "no mark without the line";
  Init();
  taken();
}

// A position file of the earlier build that the first start cannot read
// whole (left at a mode the collector's user cannot read, a folder in its
// place, a last line cut short, a line that is no read position) is
// refused as a refused line is: nothing is committed, the start ends
// naming the file, and a later start, the file mended, takes it.
TEST_F(Collector, AFirstStartThatCannotReadThePositionFileEnds) {
  const std::string file = CDR_READ_POSITION_FILE;
  struct Case {
    const char* name;
    std::function<void()> spoil, mend;
    std::string why;
  };
  const auto written = [&](const std::string& text) { return [&file, text] { WriteFile(file, text); }; };
  const std::vector<Case> cases = {
      {"a mode the collector cannot read", [&] { chmod(file.c_str(), 0); }, [&] { chmod(file.c_str(), 0644); },
       "Permission denied"},
      {"a last line cut short", written("320 1 0 cdrFromMSC 20 0\n330 2 0 cdrFromPPS 7"),
       written("320 1 0 cdrFromMSC 20 0\n"), "the line \"330 2 0 cdrFromPPS 7\" is cut short"},
      {"a line that is no read position", written("320 1 0 cdrFromMSC 20 0\nnot a position\n"),
       written("320 1 0 cdrFromMSC 20 0\n"), "the line \"not a position\" is no read position"},
      {"a folder in its place",
       [&] {
         fs::rename(file, file + ".away");
         fs::create_directory(file);
       },
       [&] {
         fs::remove(file);
         fs::rename(file + ".away", file);
       },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    WriteFile(file, "320 1 0 cdrFromMSC 20 0\n");
    c.spoil();
    {
      WithoutFileOverride as_the_collectors_user;
      EXPECT_EQ(StartElsewhere(), 255);
    }
    EXPECT_THAT(Log(), HasSubstr("[ERR][load_sys_info]:Fail to read " + file + ", " + c.why + "\n"));
    EXPECT_THAT(Log(), HasSubstr("[ERR][prepare_read_positions]:" + file +
                                 " can not be read whole, nothing is taken from it and the start ends\n"));
    EXPECT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.cdrReadPosition"), "0\n") << "no mark without the file";

    c.mend();
    EXPECT_EQ(StartElsewhere(), 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(RootSql("SELECT ownTail, elemTail FROM CDR_DB.cdrReadPosition WHERE sysNo=1"), "20\t0\n");
  }
}

// A table the collector writes that lacks one of its own columns (the
// record's srcCode, the roaming copy's country code) gets it at start-up,
// with the type the tables' CREATE TABLE gives it, as a column of the
// definition does: otherwise every statement of a record would fail.
TEST_F(Collector, TablesGetTheCollectorsOwnColumns) {
  Init();  // the hourly tables
  RootSql("UPDATE OMC_PUB.omcPubVarConf SET pubVarValue='1' WHERE pubVarName='MTSMSCharge';"
          "ALTER TABLE CDR_DB.cdrFromMSCSend DROP COLUMN mcc, DROP COLUMN srcCode;"
          "ALTER TABLE OMC_PUB.mt_sms_cdr DROP COLUMN srcCode; ALTER TABLE CDR_DB.cdrFromPPS_03 DROP COLUMN srcCode");
  const size_t log_before = Log().size();
  Init();
  const auto column = [](const std::string& table, const std::string& name) {
    return RootSql("SELECT column_type, is_nullable, IFNULL(column_default,'-') FROM information_schema.columns WHERE "
                   "CONCAT(table_schema,'.',table_name)=" + Lit(table) + " AND column_name=" + Lit(name));
  };
  const std::string src_code = column("CDR_DB.cdrFromPPS_04", "srcCode");
  ASSERT_NE(src_code, "");
  EXPECT_EQ(column("CDR_DB.cdrFromMSCSend", "mcc"), column("CDR_DB.cdrFromMSCSend", "mnc"));
  for (const char* table : {"CDR_DB.cdrFromMSCSend", "OMC_PUB.mt_sms_cdr", "CDR_DB.cdrFromPPS_03"})
    EXPECT_EQ(column(table, "srcCode"), src_code) << table;
  EXPECT_THAT(Log().substr(log_before), HasSubstr("[INFO][prepare_record_tables]:CDR_DB.cdrFromMSCSend lacks the "
                                                  "column mcc of the collector, added as mcc VARCHAR(8)\n"));
  EXPECT_THAT(Log().substr(log_before), HasSubstr("[INFO][prepare_record_tables]:OMC_PUB.mt_sms_cdr lacks the "
                                                  "column srcCode of the collector, added as srcCode TEXT\n"));
}

// A link swapped in for the checked file in the moment before its rename
// (by whoever can write csvPath or the sending folder) never keeps the
// final name: the name is looked at after the rename, and what is not the
// checked file goes back where it was, left alone, logged and alarmed. An
// export whose file was swapped so fails, its rows new again; a copy so
// swapped is owed again, beside its name, and the next recovery makes it.
TEST_F(CollectorStops, ALinkSwappedInBeforeARenameNeverKeepsTheName) {
  const std::string secret = PrivateFile(dir_);
  struct Case {
    const char* name;
    std::string call;    // renameat2: the file's name; rename: the copy's
    std::string folder;  // where the swapped name lies
    bool recovery;       // in the recovery of a committed claim, else in the export
  };
  const std::vector<Case> cases = {
      {"the export's file", "renameat2", pps_, false},
      {"the export's copy", "rename", sending_, false},
      {"the file of a committed claim, at recovery", "renameat2", pps_, true},
      {"the copy of a committed claim, at recovery", "rename", sending_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EmptyFolders();
    if (c.recovery) {
      // This process's lock (of the cases before) is let go.
      if (const std::string id = LockHolder(pps_); id != "NULL") RootSql("KILL " + id);
      ASSERT_TRUE(UntilExportLockFree(pps_));
      EndExportsAtTheirName({kPpsType});
    } else {
      Init();
    }
    RootSql("DELETE FROM OMC_PUB.sysAlarmLog");
    const size_t log_before = Log().size();
    std::string swapped;
    {
      FileSteps swap([&](std::string_view call, const std::string& path) {
        if (swapped.empty() && call == c.call && path.starts_with(c.folder + "/.")) {
          swapped = path;
          EXPECT_EQ(syscall(SYS_unlink, path.c_str()), 0);
          EXPECT_EQ(symlink(secret.c_str(), path.c_str()), 0);
        }
        return 0;
      });
      if (c.recovery)
        Init();
      else
        EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
    }
    ASSERT_FALSE(swapped.empty());
    EXPECT_FALSE(fs::is_symlink(c.folder + "/" + kWindowCsv));
    EXPECT_TRUE(fs::is_symlink(swapped) && fs::read_symlink(swapped) == secret) << "back where it was";
    EXPECT_THAT(Log().substr(log_before), HasSubstr("leave " + swapped + " alone, it is no regular file\n"));
    EXPECT_GE(Alarms(2), 1);
    EXPECT_FALSE(HoldsPrivate(pps_));
    EXPECT_FALSE(HoldsPrivate(sending_));
    if (c.folder == pps_) {
      if (!c.recovery) {
        EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 10, CDR_ROW_NEW));
      }
      continue;
    }
    fs::remove(swapped);
    recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
    EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
  }
}

// A lock held elsewhere where an export and its recovery read or write (a
// transaction's row locks on the claims of files kept beside their names,
// an operator's LOCK TABLES of the claims) holds no step of the scheduler
// much longer than one lock wait: once a statement was refused, the files
// left and the export wait for a later step, after a rest. Once the lock
// is let go, every record is in exactly one file and one copy.
TEST_F(CollectorStops, LocksHeldElsewhereHoldNoExportStepLong) {
  struct Case {
    const char* name;
    int kept;  // files of committed claims beside their names
    std::vector<std::string> hold;
  };
  const std::vector<Case> cases = {
      {"row locks on the claims of 8 files",
       8,
       {"START TRANSACTION", "SELECT * FROM CDR_DB.cdrExportClaim WHERE exportClaim>900 FOR UPDATE"}},
      {"LOCK TABLES of the claims, 4 files", 4, {"LOCK TABLES CDR_DB.cdrExportClaim WRITE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EmptyFolders();
    for (int i = 0; i < c.kept; ++i) {
      char base[64];
      snprintf(base, sizeof base, "cdrFromPPS_2009_04_20_%02d_%02d.csv", 9 - i / 4, i % 4 * 15);
      const std::string claim = std::to_string(901 + i);
      WriteFile(pps_ + "/." + base + "." + claim, "1\t" + std::to_string(100 + i) + "\n");
      RootSql("INSERT INTO CDR_DB.cdrExportClaim (exportClaim,fileName) VALUES (" + claim + "," +
              Lit(pps_ + "/" + base) + ")");
    }
    clock_.set_now(At(20, 10, 59, 0));
    {
      // They stay beside their names until the lock is held.
      FileSteps none([&](std::string_view call, const std::string& path) {
        return call == "renameat2" && path.starts_with(pps_ + "/.cdrFromPPS_2009_04_20_0") ? EPERM : 0;
      });
      Init();
    }
    RootSql("DELETE FROM OMC_PUB.sysAlarmLog");
    auto longest = std::chrono::steady_clock::duration::zero();
    {
      omctest::HeldLock lock(c.hold);
      // The export of 10:45 is due at 11:01.
      while (clock_.now().tv_sec < At(20, 11, 1, 8)) {
        clock_.advance(1);
        const auto started = std::chrono::steady_clock::now();
        cdrdb_timer();
        longest = std::max(longest, std::chrono::steady_clock::now() - started);
      }
    }
    EXPECT_LE(longest, kAboutOneLockWait);
    EXPECT_GE(Count("SELECT COUNT(*) FROM OMC_PUB.sysAlarmLog WHERE compCode=3"), 1) << "the exports held";
    RunUntil(At(20, 11, 17, 0));
    std::map<int, int> seen = InstancesIn(pps_);
    std::erase_if(seen, [](const auto& instance) { return instance.first >= 100; });
    EXPECT_EQ(seen, Each(1, 10, 1));
    std::map<std::string, std::string> files = omctest::FilesIn(pps_), copies = omctest::FilesIn(sending_);
    std::erase_if(copies, [](const auto& copy) { return copy.first.find("cdrFromMSC_") != std::string::npos; });
    EXPECT_EQ(files, copies);
    EXPECT_EQ(files.size(), static_cast<size_t>(c.kept) + 2) << "the kept files, 10:45 and 11:00";
  }
}

// Every row of the window in exactly one file of csvPath, each file with
// exactly one copy (in the sending folder, or taken from there into
// `taken`, "<name>.<anything>"), nothing beside a name in either folder,
// and no claim's row left.
void ExpectOneFileAndOneCopyEach(const std::string& pps, const std::string& sending, const std::string& taken,
                                 const std::map<int, int>& rows) {
  EXPECT_EQ(InstancesIn(pps), rows);
  std::multimap<std::string, std::string> copies;
  for (const auto& [name, text] : omctest::FilesIn(sending)) copies.emplace(name, text);
  if (!taken.empty())
    for (const auto& [name, text] : omctest::FilesIn(taken)) copies.emplace(name.substr(0, name.find(".csv") + 4), text);
  std::multimap<std::string, std::string> files;
  for (const auto& [name, text] : omctest::FilesIn(pps)) files.emplace(name, text);
  EXPECT_EQ(copies, files);
  EXPECT_EQ(RootSql("SELECT COUNT(*) FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0"), "0\n");
}

// An export killed at any of its steps (each rename, removal, new
// temporary file and sync in csvPath and the sending folder, or right after
// any of its statements), then a standby's takeover and its export of the
// next window: every row is in exactly one file, and every file has
// exactly one copy, also when the sending side takes each copy away the
// instant it has its name.
TEST_F(CollectorStops, AnExportKilledAtAnyStepLosesNoRowAndNoCopy) {
  struct Case {
    const char* name;
    bool statements;  // killed after a statement, else at a file step
    bool taken;       // the sending side takes each copy at once
  };
  const std::vector<Case> cases = {
      {"file steps", false, false},
      {"file steps, copies taken at once", false, true},
      {"statements", true, false},
      {"statements, copies taken at once", true, true},
  };
  const std::string taken = dir_ + "/taken";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int took = 0;
    AfterRenames sender([&](const std::string&, const std::string& to) {
      if (!c.taken || fs::path(to).parent_path() != sending_ || fs::path(to).filename().string().starts_with("."))
        return;
      const std::string away = taken + "/" + fs::path(to).filename().string() + "." + std::to_string(getpid()) +
                               "." + std::to_string(++took);
      EXPECT_EQ(syscall(SYS_rename, to.c_str(), away.c_str()), 0);
    });
    int steps = 0;
    for (int k = 1; k < 200 && steps == 0; ++k) {
      SCOPED_TRACE("killed at step " + std::to_string(k));
      EmptyFolders();
      fs::remove_all(taken);
      fs::create_directories(taken);
      Unexported();
      const int status = ExportEndedAt(k, c.statements);
      ASSERT_TRUE(status == 0 || status == 42) << status;
      if (status == 0) steps = k - 1;
      ASSERT_EQ(NextExportElsewhere(), 0);
      ExpectOneFileAndOneCopyEach(pps_, sending_, taken, Each(1, 10, 1));
    }
    EXPECT_GE(steps, c.statements ? 20 : 8);
  }
}

// An administrator ends the lock session of a collector right after any
// statement of its export (its other sessions live on), and a standby
// takes the folder over and exports the next window: every row is in
// exactly one file, every file has exactly one copy.
TEST_F(CollectorStops, AnExportWhoseLockSessionIsEndedAfterAnyStatementLosesNothing) {
  Init();
  const cdr_src& src = cdr_src_set[SourceOf(kPpsType)];
  int statements = 0;
  for (int k = 1; k < 200 && statements == 0; ++k) {
    SCOPED_TRACE("ended after statement " + std::to_string(k));
    EmptyFolders();
    Unexported();
    ASSERT_TRUE(cdr_export_owner(&src));  // the lock taken again
    bool ended = false;
    {
      int seen = 0;
      SqlSteps killed([&](MYSQL*, std::string_view, const std::function<int()>& run) {
        const int result = run();
        if (++seen == k) {
          ended = true;
          RootSql("KILL " + LockHolder(pps_));
          EXPECT_TRUE(UntilExportLockFree(pps_));
        }
        return result;
      });
      ExportAt(At(20, 11, 1, 4), kPpsType);
    }
    if (!ended) {
      statements = k - 1;
      RootSql("KILL " + LockHolder(pps_));  // the standby takes over all the same
      ASSERT_TRUE(UntilExportLockFree(pps_));
    }
    ASSERT_EQ(NextExportElsewhere(), 0);
    ExpectOneFileAndOneCopyEach(pps_, sending_, "", Each(1, 10, 1));
  }
  EXPECT_GE(statements, 20);
}

// A file step of an export that fails (no room, an I/O error), one at a
// time at each step, then the recovery before the next export and that
// export: every row is in exactly one file, every file has exactly one
// copy.
TEST_F(CollectorStops, AnExportWhoseFileStepFailsLosesNothing) {
  Init();
  const cdr_src& src = cdr_src_set[SourceOf(kPpsType)];
  for (const int err : {ENOSPC, EIO}) {
    SCOPED_TRACE(strerror(err));
    int steps = 0;
    for (int k = 1; k < 100 && steps == 0; ++k) {
      SCOPED_TRACE("failed at step " + std::to_string(k));
      EmptyFolders();
      Unexported();
      bool failed = false;
      {
        int seen = 0;
        FileSteps failing([&](std::string_view, const std::string& path) {
          if (!path.starts_with(dir_ + "/") || ++seen != k) return 0;
          failed = true;
          return err;
        });
        ExportAt(At(20, 11, 1, 4), kPpsType);
      }
      if (!failed) steps = k - 1;
      ASSERT_TRUE(cdr_export_owner(&src));  // the recovery before the next export
      EXPECT_EQ(ExportAt(At(20, 11, 16, 4), kPpsType), 0);
      ExpectOneFileAndOneCopyEach(pps_, sending_, "", Each(1, 10, 1));
    }
    EXPECT_GE(steps, 8);
  }
}

// Every failed export raises the alarm of a failed export, once, whatever
// its source's notice entry (none, one that asks for nothing, one that
// asks for the alarm of an empty file): a full sending folder, a full
// csvPath (a tmpfs of 4 KiB), a name taken already. The scheduler's pass
// runs as it runs every window, the empty-file check included; the rows
// stay new for the next export.
TEST_F(Collector, EveryFailedExportIsAlarmedOnceWhateverItsNotice) {
  const std::vector<std::pair<const char*, std::string>> notices = {
      {"no notice entry", "DELETE FROM OMC_PUB.cdrNotifyConf WHERE sysTypeNo=330"},
      {"an entry that asks for nothing",
       "UPDATE OMC_PUB.cdrNotifyConf SET need_alarm=0, need_sms=0 WHERE sysTypeNo=330"},
      {"an entry that asks for the alarm", "UPDATE OMC_PUB.cdrNotifyConf SET need_alarm=1 WHERE sysTypeNo=330"},
  };
  struct Failure {
    const char* name;
    const char* full;  // the folder on a small disk
    bool taken;        // the file's name is another file's already
  };
  const std::vector<Failure> failures = {
      {"a full sending folder", "/sending", false},
      {"a full csvPath", "/cdrFromPPS", false},
      {"a name taken already", nullptr, true},
  };
  for (const auto& [notice, sql] : notices)
    for (const Failure& f : failures) {
      SCOPED_TRACE(std::string(notice) + ", " + f.name);
      for (const char* d : {"/cdrFromPPS", "/sending"}) fs::remove_all(dir_ + d);
      SetUp();
      RootSql(sql);
      clock_.set_now(At(20, 10, 59, 30));
      Init();
      std::optional<SmallDisk> disk;
      if (f.full) {
        disk.emplace(dir_ + f.full, "4k");
        OMC_NEEDS_ROOT(disk->mounted(), "mounting a tmpfs");
      }
      fs::create_directories(dir_ + "/sending");
      PutPps(10, 1, 45, "2009-04-20 10:50:00");
      if (f.taken) WriteFile(dir_ + "/cdrFromPPS/cdrFromPPS_2009_04_20_10_45.csv", "old\n");
      RunUntil(At(20, 11, 1, 10));
      EXPECT_THAT(Log(), HasSubstr("###check csv file " + dir_ + "/cdrFromPPS/cdrFromPPS_2009_04_20_10_45.csv\n"));
      EXPECT_EQ(Alarms(2), 1);
      EXPECT_EQ(States("CDR_DB.cdrFromPPS_10"), Each(1, 45, CDR_ROW_NEW));
    }
}

// The server restarts while an export is between its fence and its copy's
// rename (a slow sync, a stalled share): the export's hold on the claim's
// row and its lock session go with it. A standby's start names the copy
// and the claim's row goes, and the sending side takes the copy. The first
// collector's rename then fails (No such file or directory): it looks at
// its fence again, finds it gone, and touches nothing, whether it could
// begin a copy again or not. The copy is sent once, and no recovery after
// it makes it again.
TEST_F(CollectorStops, ACopyDeliveredByAStandbyAfterARestartIsSentOnce) {
  setenv("OMC_DB_DIR", omctest::DbDir().c_str(), 1);
  const std::string script = std::string(OMC_SOURCE_DIR) + "/scripts/omcdb.sh";
  const std::string taken = dir_ + "/taken";
  for (const bool room : {false, true}) {
    SCOPED_TRACE(room ? "room to make the copy again" : "no room to begin a copy");
    if (room) SetUp();
    EmptyFolders();
    fs::remove_all(taken);
    fs::create_directories(taken);
    Init();
    const size_t log_before = Log().size();
    bool restarted = false;
    {
      FileSteps steps([&](std::string_view call, const std::string& path) {
        if (!restarted && call == "rename" && path.starts_with(sending_ + "/.")) {
          restarted = true;
          EXPECT_EQ(omctest::Run({script, "stop"}).status, 0);
          EXPECT_EQ(omctest::Run({script, "start"}).status, 0);
          EXPECT_EQ(RunIsolated(0, [] {
                      g_file_step = nullptr;
                      cdr_init();
                      return 0;
                    }).status,
                    0);
          EXPECT_EQ(OpenClaims(), "0\n") << "the standby named the copy";
          fs::rename(sending_ + "/" + kWindowCsv, taken + "/" + kWindowCsv);  // the sending side takes it
          return 0;
        }
        return restarted && !room && call == "mkstemp" && path.starts_with(sending_ + "/.") ? ENOSPC : 0;
      });
      EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
    }
    ASSERT_TRUE(restarted);
    const std::string log = Log().substr(log_before);
    EXPECT_THAT(log, HasSubstr("[ERR][create_csv]:rename " + sending_ + "/." + kWindowCsv + "."));
    EXPECT_THAT(log, HasSubstr("is no longer held"));
    EXPECT_THAT(log, Not(HasSubstr("made again")));
    EXPECT_THAT(log, Not(HasSubstr("its copy is owed")));
    EXPECT_TRUE(fs::is_empty(sending_));
    EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});

    // This collector takes its lock again; its recovery, and a later one,
    // find nothing owed.
    ASSERT_TRUE(cdr_export_owner(&cdr_src_set[SourceOf(kPpsType)]));
    recover_exports(&cdr_src_set[SourceOf(kPpsType)]);
    EXPECT_TRUE(fs::is_empty(sending_));
    EXPECT_EQ(omctest::FilesIn(taken), OnlyTheWindowsCopy());
    EXPECT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
    EXPECT_EQ(OpenClaims(), "0\n");
  }
}

// An owed copy is tied to the folder it waits in. The sending folder is a
// share (a bind mount here); a copy is owed there (its rename refused),
// and the share is unmounted, leaving its empty mount point at the path:
// that is another folder. The claim stays, alarmed at every recovery,
// nothing there is taken for the copy named nor removed, and no export
// copies into the mount point meanwhile. Once the share is back the copy
// takes its name there, and the next export goes out.
TEST_F(CollectorStops, AnOwedCopyWaitsForItsOwnFolder) {
  const std::string share = dir_ + "/share";
  fs::create_directories(share);
  fs::create_directories(sending_);
  OMC_NEEDS_ROOT(mount(share.c_str(), sending_.c_str(), nullptr, MS_BIND, nullptr) == 0, "a bind mount");
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{sending_};
  Init();
  {
    FileSteps full([&](std::string_view call, const std::string& path) {
      return call == "rename" && path.starts_with(sending_ + "/") ? ENOSPC : 0;
    });
    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
  }
  ASSERT_EQ(OpenClaims(), "1\n");
  ASSERT_EQ(umount2(sending_.c_str(), 0), 0);  // the share goes, its mount point stays
  RootSql("DELETE FROM OMC_PUB.sysAlarmLog");
  const cdr_src& src = cdr_src_set[SourceOf(kPpsType)];
  recover_exports(&src);
  EXPECT_THAT(Log(), HasSubstr("[ERR][recover_exports]:the sending folder " + sending_ +
                               " is another folder than the one the copy of " + pps_ + "/" + kWindowCsv +
                               " is owed in: claim "));
  EXPECT_EQ(Alarms(2), 1);
  EXPECT_EQ(OpenClaims(), "1\n");
  EXPECT_TRUE(fs::is_empty(sending_));

  PutPps(11, 21, 3, "2009-04-20 11:05:00");
  EXPECT_EQ(ExportAt(At(20, 11, 16, 4), kPpsType), -1);
  EXPECT_THAT(Log(), HasSubstr("[ERR][create_csv]:the sending folder " + sending_ +
                               " is another folder than the one copies are owed in, "));
  EXPECT_TRUE(fs::is_empty(sending_)) << "nothing made in the mount point";
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_11"), Each(21, 3, CDR_ROW_NEW));

  ASSERT_EQ(mount(share.c_str(), sending_.c_str(), nullptr, MS_BIND, nullptr), 0);  // back
  recover_exports(&src);
  EXPECT_EQ(omctest::FilesIn(sending_), OnlyTheWindowsCopy());
  EXPECT_EQ(OpenClaims(), "0\n");
  EXPECT_EQ(ExportAt(At(20, 11, 31, 4), kPpsType), 0);
  EXPECT_EQ(States("CDR_DB.cdrFromPPS_11"), Each(21, 3, CDR_ROW_EXPORTED));
}

// A named file moved away (archived) while its copy is owed: the copy
// beside its name is whole by the size its claim's row gives, and takes
// its name from itself; copies of that name and size beside it that are
// no claim's (left by stops) are not taken for it, and go. A copy still to
// be made when its file is gone cannot be: it is said and alarmed at every
// recovery, never passed by, and made once the file is back.
TEST_F(CollectorStops, AnOwedCopyOfAFileMovedAwayIsNeverPassedBy) {
  const std::string archive = dir_ + "/archive";
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "the copy whole beside its name" : "the copy still to be made");
    SetUp();
    EmptyFolders();
    fs::remove_all(archive);
    fs::create_directories(archive);
    Init();
    {
      bool gone = false;
      FileSteps failing([&](std::string_view call, const std::string& path) {
        if (!path.starts_with(sending_ + "/")) return 0;
        if (whole) return call == "rename" ? ENOSPC : 0;
        if (!gone && call == "rename") {
          gone = true;  // another hand takes it, and there is no room for another
          EXPECT_EQ(syscall(SYS_unlink, path.c_str()), 0);
          return 0;
        }
        return gone && call == "mkstemp" ? ENOSPC : 0;
      });
      EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
    }
    const std::string rows = ReadFile(pps_ + "/" + kWindowCsv);
    fs::rename(pps_ + "/" + kWindowCsv, archive + "/" + kWindowCsv);
    for (const char* tag : {"Other1", "Other2", "Other3"}) {
      std::string other = rows;
      other[other.size() - 2] = tag[5];
      WriteFile(sending_ + "/." + kWindowCsv + "." + tag, other);
    }
    RootSql("DELETE FROM OMC_PUB.sysAlarmLog");
    const size_t log_before = Log().size();
    const cdr_src& src = cdr_src_set[SourceOf(kPpsType)];
    recover_exports(&src);
    if (whole) {
      EXPECT_THAT(Log().substr(log_before), HasSubstr("[WARN][recover_exports]:" + pps_ + "/" + kWindowCsv +
                                                      " is gone from its name, its whole copy takes its own\n"));
      EXPECT_EQ(omctest::FilesIn(sending_), (std::map<std::string, std::string>{{kWindowCsv, rows}}));
      EXPECT_EQ(OpenClaims(), "0\n");
      continue;
    }
    EXPECT_THAT(Log().substr(log_before), HasSubstr("[ERR][recover_exports]:the copy of " + pps_ + "/" + kWindowCsv +
                                                    " is owed in " + sending_ + " and the file is gone from " + pps_ +
                                                    ": claim "));
    EXPECT_EQ(Alarms(2), 1);
    EXPECT_EQ(OpenClaims(), "1\n");
    EXPECT_FALSE(fs::exists(sending_ + "/" + kWindowCsv));
    EXPECT_EQ(Names(pps_), std::set<std::string>{});
    fs::rename(archive + "/" + kWindowCsv, pps_ + "/" + kWindowCsv);  // back
    recover_exports(&src);
    EXPECT_EQ(omctest::FilesIn(sending_), (std::map<std::string, std::string>{{kWindowCsv, rows}}));
    EXPECT_EQ(OpenClaims(), "0\n");
  }
}

// A copy owed waits in its own folder whatever the settings say after it:
// with sending_directory set to another folder it takes its name where it
// waits, and nothing is made in the new one; with csvPath set to another
// folder the claim, its file and its copy are left as they are, alarmed at
// every recovery and never removed, until the folder is the source's again.
TEST_F(CollectorStops, OwedCopiesOutliveTheirSettings) {
  const std::string other = dir_ + "/other";
  struct Case {
    const char* name;
    std::string change, undo;
  };
  const std::vector<Case> cases = {
      {"sending_directory set anew",
       "UPDATE CDR_DB.cdrPubVarConf SET pubVarValue=" + Lit(other) + " WHERE pubVarName='sending_directory'", ""},
      {"csvPath set anew", "UPDATE CDR_DB.cdrSource SET csvPath=" + Lit(other) + " WHERE sysTypeNo=330",
       "UPDATE CDR_DB.cdrSource SET csvPath=" + Lit(pps_) + " WHERE sysTypeNo=330"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EmptyFolders();
    fs::remove_all(other);
    fs::create_directories(other);
    Init();
    {
      FileSteps full([&](std::string_view call, const std::string& path) {
        return call == "rename" && path.starts_with(sending_ + "/") ? ENOSPC : 0;
      });
      EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
    }
    const std::string copy = Hidden(sending_), rows = ReadFile(pps_ + "/" + kWindowCsv);
    RootSql(c.change + "; DELETE FROM OMC_PUB.sysAlarmLog");
    Init();  // a start with the new setting
    if (c.undo.empty()) {
      EXPECT_EQ(omctest::FilesIn(sending_), (std::map<std::string, std::string>{{kWindowCsv, rows}}));
      EXPECT_TRUE(fs::is_empty(other));
      EXPECT_EQ(OpenClaims(), "0\n");
      continue;
    }
    EXPECT_THAT(Log(), HasSubstr(" of " + pps_ + "/" + kWindowCsv + " lies outside " + other +
                                 ", which the source exports into now: its file and its copy are left as they are\n"));
    EXPECT_EQ(Alarms(2), 1);
    EXPECT_EQ(Hidden(sending_), copy);
    EXPECT_EQ(OpenClaims(), "1\n");
    RootSql(c.undo);
    Init();
    EXPECT_EQ(omctest::FilesIn(sending_), (std::map<std::string, std::string>{{kWindowCsv, rows}}));
    EXPECT_EQ(OpenClaims(), "0\n");
  }
}

// Two faults: an export killed at any of its file steps, then the start
// of the collector that takes over killed at any of its own, then a start
// that ends and exports the next window: every row is in exactly one file,
// every file has exactly one copy.
TEST_F(CollectorStops, AKillDuringTheRecoveryOfAKillLosesNothing) {
  int exports = 0;
  for (int k1 = 1; k1 < 60 && exports == 0; ++k1) {
    int starts = 0;
    for (int k2 = 1; k2 < 60 && starts == 0; ++k2) {
      SCOPED_TRACE("export killed at " + std::to_string(k1) + ", start at " + std::to_string(k2));
      EmptyFolders();
      Unexported();
      const int status = ExportEndedAt(k1);
      ASSERT_TRUE(status == 0 || status == 42) << status;
      if (status == 0) exports = k1 - 1;
      const int second = RunIsolated(0, [&] {
        EndAtStep(k2, dir_);
        cdr_init();
        return 0;
      }).status;
      ASSERT_TRUE(second == 0 || second == 42) << second;
      if (second == 0) starts = k2 - 1;
      ASSERT_EQ(NextExportElsewhere(), 0);
      ExpectOneFileAndOneCopyEach(pps_, sending_, "", Each(1, 10, 1));
      if (HasFailure()) return;
    }
    EXPECT_GE(starts, 2);
  }
  EXPECT_GE(exports, 8);
}

// Two faults: the server restarts at any file step of an export while the
// sending folder is full from then on (its renames and new files refused),
// then a start with room again exports the next window: every row is in
// exactly one file, every file has exactly one copy.
TEST_F(CollectorStops, ARestartOfTheServerWithAFullDiskLosesNothing) {
  setenv("OMC_DB_DIR", omctest::DbDir().c_str(), 1);
  const std::string script = std::string(OMC_SOURCE_DIR) + "/scripts/omcdb.sh";
  int steps = 0;
  for (int k = 1; k < 60 && steps == 0; ++k) {
    SCOPED_TRACE("restarted at file step " + std::to_string(k));
    EmptyFolders();
    Unexported();
    bool restarted = false;
    const int status = StartElsewhere([&] {
      int seen = 0;
      g_file_step = [&](std::string_view call, const std::string& path) {
        if (!path.starts_with(dir_ + "/")) return 0;
        if (++seen == k) {
          restarted = true;
          omctest::Run({script, "stop"});
          omctest::Run({script, "start"});
        }
        return restarted && path.starts_with(sending_ + "/") && call != "unlink" && call != "fsync" ? ENOSPC : 0;
      };
      ExportAt(At(20, 11, 1, 4), kPpsType);
      g_file_step = nullptr;
      return restarted ? 0 : 7;
    });
    if (status == 7) steps = k - 1;
    ASSERT_TRUE(status == 0 || status == 7) << status;
    ASSERT_EQ(NextExportElsewhere(), 0);
    ExpectOneFileAndOneCopyEach(pps_, sending_, "", Each(1, 10, 1));
    if (HasFailure()) return;
  }
  EXPECT_GE(steps, 8);
}

// A power cut keeps what a folder named at its last sync, and loses the
// names made in it since (the model the export's own order follows: the
// sending folder is synced before the mark). A copy made again is owed by
// its tag once that is committed, so its name is on disk by then: the
// power cut after that commit leaves the copy the row names, by the
// export or by a start's recovery, and the next recovery names it.
TEST_F(CollectorStops, ACopyMadeAgainSurvivesAPowerCut) {
  for (const bool by_recovery : {false, true}) {
    SCOPED_TRACE(by_recovery ? "made again by the recovery" : "made again by the export");
    SetUp();
    EmptyFolders();
    std::set<std::string> at_sync;  // the sending folder's names at its last sync
    bool gone = false;
    const auto watch = [&](std::string_view call, const std::string& path) {
      if (call == "fsync" && path == sending_) at_sync = Names(sending_);
      if (!gone && call == "rename" && path.starts_with(sending_ + "/.")) {
        gone = true;  // another hand takes the copy before its name
        EXPECT_EQ(syscall(SYS_unlink, path.c_str()), 0);
        return 0;
      }
      // The recovery case: no room to begin the copy again in the export.
      return by_recovery && gone && call == "mkstemp" && path.starts_with(sending_ + "/.") ? ENOSPC : 0;
    };
    const auto cut = [&] {
      for (const std::string& name : Names(sending_))
        if (at_sync.count(name) == 0) fs::remove(sending_ + "/" + name);
    };
    if (!by_recovery) {
      Init();
      {
        FileSteps steps(watch);
        EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
      }
      ASSERT_NE(RootSql("SELECT copyTag FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0"), "\n");
      cut();  // the power cut, right after the export
      recover_exports(&cdr_src_set[SourceOf(kPpsType)]);  // the recovery after it
    } else {
      Init();
      {
        FileSteps steps(watch);
        EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
      }
      ASSERT_EQ(RootSql("SELECT CONCAT('[',copyTag,']') FROM CDR_DB.cdrExportClaim WHERE exportClaim<>0"), "[]\n");
      RootSql("KILL " + LockHolder(pps_));  // this process lets the folder go
      ASSERT_TRUE(UntilExportLockFree(pps_));
      // A start whose recovery makes the copy; the power goes right after
      // the commit of its tag.
      const int status = RunIsolated(0, [&] {
        bool tagged = false;
        g_file_step = [&](std::string_view call, const std::string& path) {
          if (call == "fsync" && path == sending_) at_sync = Names(sending_);
          return 0;
        };
        g_sql_step = [&](MYSQL*, std::string_view sql, const std::function<int()>& run) {
          if (sql.starts_with("UPDATE CDR_DB.cdrExportClaim") && sql.find("copyTag=''") == std::string_view::npos)
            tagged = true;
          const int result = run();
          if (tagged && sql == "COMMIT") {
            cut();
            _exit(42);
          }
          return result;
        };
        cdr_init();
        return 0;
      }).status;
      ASSERT_EQ(status, 42) << "the recovery made no copy";
      ASSERT_EQ(StartElsewhere(), 0);  // the start after the cut
    }
    EXPECT_EQ(Names(sending_), std::set<std::string>{kWindowCsv}) << "the copy is lost";
    EXPECT_TRUE(ReadFile(sending_ + "/" + kWindowCsv) == ReadFile(pps_ + "/" + kWindowCsv)) << "the copy's bytes";
    EXPECT_EQ(OpenClaims(), "0\n");
  }
}

// The sweep of the sending folder keeps every copy a row owes, however the
// setting spells the folder now (a trailing slash, a link): an owed copy
// whose rename failed in this recovery (EIO) stays beside its name, and
// the next recovery names it.
TEST_F(CollectorStops, AnOwedCopyIsKeptUnderAnotherSpellingOfItsFolder) {
  EmptyFolders();
  Init();
  {
    FileSteps full([&](std::string_view call, const std::string& path) {
      return call == "rename" && path.starts_with(sending_ + "/") ? ENOSPC : 0;
    });
    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
  }
  ASSERT_EQ(OpenClaims(), "1\n");
  const std::string copy = Hidden(sending_), rows = ReadFile(pps_ + "/" + kWindowCsv);
  RootSql("UPDATE CDR_DB.cdrPubVarConf SET pubVarValue=" + Lit(sending_ + "/") +
          " WHERE pubVarName='sending_directory'");
  {
    FileSteps failing([&](std::string_view call, const std::string& path) {
      return call == "rename" && path.starts_with(sending_ + "/") ? EIO : 0;
    });
    Init();  // the same folder, spelled with a trailing slash; its rename fails once more
  }
  EXPECT_EQ(OpenClaims(), "1\n");
  EXPECT_TRUE(fs::exists(copy)) << "the owed copy was removed";
  Init();  // the rename works again
  EXPECT_EQ(Names(sending_), std::set<std::string>{kWindowCsv}) << "the copy is lost";
  EXPECT_TRUE(ReadFile(sending_ + "/" + kWindowCsv) == rows) << "the copy's bytes";
  EXPECT_EQ(OpenClaims(), "0\n");
}

// A start's recovery that cannot give a committed file its name (an I/O
// error at its rename) after the export was killed (so that it never
// raised its own alarm) leaves the rows in a file beside its name, and
// raises the alarm of a failed export, as a copy that stays owed does.
TEST_F(CollectorStops, ARecoveryThatCannotNameAFileIsAlarmed) {
  EndExportsAtTheirName({kPpsType});
  RootSql("DELETE FROM OMC_PUB.sysAlarmLog");
  {
    FileSteps failing([&](std::string_view call, const std::string& path) {
      return call == "renameat2" && path.starts_with(pps_ + "/.") ? EIO : 0;
    });
    Init();
  }
  EXPECT_THAT(Log(), HasSubstr("[ERR][recover_exports]:rename " + pps_ + "/." + kWindowCsv + "."));
  EXPECT_EQ(Names(pps_).count(kWindowCsv), 0u);
  EXPECT_GE(Alarms(2), 1) << "the rows are in no named file and nothing was alarmed";
}

// A row of an earlier build (NULL in the new columns) ties its copy to no
// folder: while the sending share is unmounted (its empty mount point at
// the path) the recovery finds the copy neither beside its name nor under
// it, and leaves the claim for the operator, alarmed; once the share is
// back the copy takes its name and the row goes.
TEST_F(CollectorStops, AnEarlierBuildsOwedCopyIsNotDroppedWhileItsShareIsAway) {
  const std::string share = dir_ + "/share";
  EmptyFolders();
  fs::create_directories(share);
  OMC_NEEDS_ROOT(mount(share.c_str(), sending_.c_str(), nullptr, MS_BIND, nullptr) == 0, "a bind mount");
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{sending_};
  Init();
  {
    FileSteps full([&](std::string_view call, const std::string& path) {
      return call == "rename" && path.starts_with(sending_ + "/") ? ENOSPC : 0;
    });
    EXPECT_EQ(ExportAt(At(20, 11, 1, 4), kPpsType), -1);
  }
  ASSERT_EQ(OpenClaims(), "1\n");
  const std::string rows = ReadFile(pps_ + "/" + kWindowCsv);
  // As an earlier build left it: the row without what the new columns say.
  RootSql("UPDATE CDR_DB.cdrExportClaim SET fileSize=NULL,sendingDir=NULL,sendingDev=NULL,sendingIno=NULL,"
          "copyTag=NULL WHERE exportClaim<>0");
  ASSERT_EQ(umount2(sending_.c_str(), 0), 0);  // the share goes, its mount point stays
  const cdr_src& src = cdr_src_set[SourceOf(kPpsType)];
  recover_exports(&src);
  EXPECT_EQ(OpenClaims(), "1\n") << "the row went while the share was away";
  ASSERT_EQ(mount(share.c_str(), sending_.c_str(), nullptr, MS_BIND, nullptr), 0);  // back
  recover_exports(&src);
  EXPECT_EQ(Names(sending_), std::set<std::string>{kWindowCsv}) << "the copy is lost";
  EXPECT_TRUE(ReadFile(sending_ + "/" + kWindowCsv) == rows) << "the copy's bytes";
  EXPECT_EQ(OpenClaims(), "0\n");
}


// A start's recovery whose lock session an administrator ends right after
// any of its statements, then a standby's start that exports the next
// window: every row in exactly one file, every file with exactly one copy.
// The claims are told by their rows, by rows of an earlier build, or by
// their marked rows alone.
TEST_F(CollectorStops, ARecoveryWhoseLockSessionIsEndedLosesNothing) {
  struct Case {
    const char* name;
    const char* claims;  // applied to the rows the export left
  };
  const std::vector<Case> cases = {
      {"rows", ""},
      {"rows of an earlier build",
       "UPDATE CDR_DB.cdrExportClaim SET fileSize=NULL,sendingDir=NULL,sendingDev=NULL,sendingIno=NULL,copyTag=NULL "
       "WHERE exportClaim<>0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EmptyFolders();
    EndExportsAtTheirName({kPpsType}, "rename");  // the file named, its copy beside its name
    if (*c.claims) RootSql(c.claims);
    std::map<std::string, std::map<std::string, std::string>> left;
    for (const std::string& d : {pps_, sending_}) left[d] = omctest::FilesIn(d);
    const std::string claims = ClaimRows();
    int statements = 0;
    for (int k = 1; k < 200 && statements == 0; ++k) {
      SCOPED_TRACE("ended after statement " + std::to_string(k));
      for (const auto& [folder, files] : left) {
        for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
        for (const auto& [name, text] : files) WriteFile(folder + "/" + name, text);
      }
      RootSql(claims + "UPDATE CDR_DB.cdrFromPPS_10 SET exportState=2");
      bool ended = false;
      const int status = RunIsolated(0, [&] {
        int seen = 0;
        bool counting = false;  // from the statement that takes the folder's lock on
        g_sql_step = [&](MYSQL*, std::string_view sql, const std::function<int()>& run) {
          const int result = run();
          if (!counting && sql.find("GET_LOCK") != std::string_view::npos &&
              sql.find(pps_) != std::string_view::npos)
            counting = true;
          if (counting && ++seen == k) {
            ended = true;
            RootSql("KILL " + LockHolder(pps_));
            EXPECT_TRUE(UntilExportLockFree(pps_));
          }
          return result;
        };
        cdr_init();
        g_sql_step = nullptr;
        return ended ? 42 : seen < k ? 7 : 0;
      }).status;
      ASSERT_TRUE(status == 0 || status == 42 || status == 7) << status;
      if (status == 7) statements = k - 1;
      ASSERT_EQ(NextExportElsewhere(), 0);
      ExpectOneFileAndOneCopyEach(pps_, sending_, "", Each(1, 10, 1));
      if (HasFailure()) return;
    }
    EXPECT_GE(statements, 10);
  }
}

// A build before the table of the claims stopped between the file's name
// and its copy's: its rows marked exported under their claim, the file
// named, its copy whole beside its name (that build's next start made the
// copy from the file). The first start of this build finds no row of that
// claim and nothing beside a name in csvPath; its sweep of the sending
// folder tells the copy by its bytes, those of the file under its name
// (named only once its rows are marked), and gives it its name instead of
// removing it as left by an export that did not end.
TEST_F(CollectorStops, ACopyOwedByABuildBeforeTheClaimsTableIsSent) {
  EmptyFolders();
  EndExportsAtTheirName({kPpsType}, "rename");
  ASSERT_EQ(Names(pps_), std::set<std::string>{kWindowCsv});
  ASSERT_EQ(Hidden(sending_).empty(), false);
  RootSql("DROP TABLE CDR_DB.cdrExportClaim");  // as a build before the table left the database
  Init();  // the first start of this build
  EXPECT_EQ(Names(sending_), std::set<std::string>{kWindowCsv}) << "the copy is lost";
  EXPECT_TRUE(ReadFile(sending_ + "/" + kWindowCsv) == ReadFile(pps_ + "/" + kWindowCsv)) << "the copy's bytes";
}


// Two faults: the server restarts at any file step of a start's recovery
// (the export before it ended before its file's name, or between the
// file's name and its copy's), the sending side taking each copy the
// instant it has its name; then a start, and a start that exports the next
// window: every row in exactly one file, every file with exactly one copy.
TEST_F(CollectorStops, ARestartOfTheServerDuringARecoveryLosesNothing) {
  setenv("OMC_DB_DIR", omctest::DbDir().c_str(), 1);
  const std::string script = std::string(OMC_SOURCE_DIR) + "/scripts/omcdb.sh";
  const std::string taken = dir_ + "/taken";
  for (const char* call : {"renameat2", "rename"}) {
    SCOPED_TRACE(call);
    SetUp();
    EmptyFolders();
    EndExportsAtTheirName({kPpsType}, call);
    std::map<std::string, std::map<std::string, std::string>> left;
    for (const std::string& d : {pps_, sending_}) left[d] = omctest::FilesIn(d);
    const std::string claims = ClaimRows();
    int steps = 0;
    for (int k = 1; k < 40 && steps == 0; ++k) {
      SCOPED_TRACE("restarted at file step " + std::to_string(k));
      for (const auto& [folder, files] : left) {
        for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
        for (const auto& [name, text] : files) WriteFile(folder + "/" + name, text);
      }
      fs::remove_all(taken);
      fs::create_directories(taken);
      RootSql(claims + "UPDATE CDR_DB.cdrFromPPS_10 SET exportState=2");
      int took = 0;
      AfterRenames sender([&](const std::string&, const std::string& to) {
        if (fs::path(to).parent_path() != sending_ || fs::path(to).filename().string().starts_with(".")) return;
        const std::string away = taken + "/" + fs::path(to).filename().string() + "." + std::to_string(getpid()) +
                                 "." + std::to_string(++took);
        EXPECT_EQ(syscall(SYS_rename, to.c_str(), away.c_str()), 0);
      });
      const int status = RunIsolated(0, [&] {
        int seen = 0;
        bool restarted = false;
        g_file_step = [&](std::string_view, const std::string& path) {
          if (!restarted && path.starts_with(dir_ + "/") && ++seen == k) {
            restarted = true;
            omctest::Run({script, "stop"});
            omctest::Run({script, "start"});
          }
          return 0;
        };
        cdr_init();
        g_file_step = nullptr;
        return restarted ? 0 : 7;
      }).status;
      ASSERT_TRUE(status == 0 || status == 7) << status;
      if (status == 7) steps = k - 1;
      ASSERT_EQ(StartElsewhere(), 0);
      ASSERT_EQ(NextExportElsewhere(), 0);
      ExpectOneFileAndOneCopyEach(pps_, sending_, taken, Each(1, 10, 1));
      if (HasFailure()) return;
    }
    EXPECT_GE(steps, 2);
  }
}

}  // namespace

#include "omcDbLib.h"

#include <mysqld_error.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "clock.h"
#include "raii.h"

namespace {

constexpr int kRetrySeconds = 2;
constexpr size_t kLogText = 8192;       // MySQL error log and CDR log lines
constexpr size_t kExitLogText = 8096;   // exit log entries
constexpr size_t kConfRead = 4096;      // octets of omcd.conf looked at
constexpr size_t kConfLineMax = 512;    // a counted line is shorter
constexpr int kConfLines = 32;          // counted lines kept
constexpr size_t kCreateTextMax = 26624;

unsigned g_lock_wait;  // seconds; 0: the server's settings
bool g_lock_met;       // a statement was refused by a lock since omcdb_forget_lock

// Alarms a lock kept from their row, with the system number and time they
// were raised.
struct kept_alarm {
  int sysNo, compCode, alarmCode;
  time_t raised;
};
kept_alarm g_kept[OMC_KEPT_ALARMS];
int g_kept_num;

void real_sleep(unsigned seconds) { sleep(seconds); }
void (*g_sleep)(unsigned) = real_sleep;

struct tm local_now() { return omc_localtime(omc_time()); }

const char* option_file() {
  const char* cnf = getenv("OMC_DB_CNF");
  return (cnf && *cnf) ? cnf : OMC_DB_CNF_DEFAULT;
}

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return t;
}

// Whether the option file names the account: the client library passes
// over a missing or unreadable file, or one without our group, without a
// word, and would try the connection as nobody in particular for ever. Said
// once per option file, on the first failed attempt; empty when the file is
// fit.
std::string option_file_problem() {
  const char* path = option_file();
  FilePtr f(fopen(path, "r"));
  if (!f) return std::string("Cannot read the MySQL option file ") + path + ": " + strerror(errno);
  char line[512];
  while (fgets(line, sizeof line, f.get())) {
    std::string_view t = trimmed(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') continue;
    t = trimmed(t.substr(1, t.size() - 2));
    if (strncasecmp(t.data(), OMC_DB_CNF_GROUP, t.size()) == 0 && strlen(OMC_DB_CNF_GROUP) == t.size())
      return "";
  }
  if (ferror(f.get())) return std::string("Cannot read the MySQL option file ") + path + ": " + strerror(errno);
  return std::string("The MySQL option file ") + path + " has no [" + OMC_DB_CNF_GROUP + "] group";
}

void note_option_file() {
  static std::string noted;  // the option file already looked at
  if (noted == option_file()) return;
  noted = option_file();
  std::string problem = option_file_problem();
  if (!problem.empty()) fprintf(stderr, "%s\n", problem.c_str());
}

// Creates a client handle; waits until the library can make one.
MysqlPtr new_handle(bool log_failure) {
  MYSQL* h;
  while (!(h = mysql_init(nullptr))) {
    fputs("Cannot initiate MySQL!!\n", stderr);
    if (log_failure) Print("[ERR][insertSeriousAlarmLog]:Fail to connect OMC_PUB");
    g_sleep(kRetrySeconds);
  }
  return MysqlPtr(h);
}

// One connection attempt with the account's option file and the session
// settings the system was written for. The client library forgets the
// options of a handle whose connection failed, so every attempt sets them.
bool connect_handle(MYSQL* h, const char* host, const char* db) {
  mysql_options(h, MYSQL_READ_DEFAULT_FILE, option_file());
  mysql_options(h, MYSQL_READ_DEFAULT_GROUP, OMC_DB_CNF_GROUP);
  mysql_options(h, MYSQL_SET_CHARSET_NAME, "latin1");
  std::string init = "SET SESSION sql_mode=''";
  if (g_lock_wait > 0)
    init += ",lock_wait_timeout=" + std::to_string(g_lock_wait) +
            ",innodb_lock_wait_timeout=" + std::to_string(g_lock_wait);
  mysql_options(h, MYSQL_INIT_COMMAND, init.c_str());
  return mysql_real_connect(h, host, nullptr, nullptr, db, 0, nullptr, 0) != nullptr;
}

void error_block(MYSQL* conn, const char* strsql) {
  PrintTime();
  PrintSQL(strsql);
  PrintError(conn);
  PrintEndDash();
}

// Appends one formatted line to a daily file under the log directory.
void append_daily(const char* prefix, const struct tm& when, const char* line_head,
                  const char* text) {
  char path[256];
  snprintf(path, sizeof path, "%s/%s%04d%02d%02d.log", OMC_LOG_DIR, prefix, when.tm_year + 1900,
           when.tm_mon + 1, when.tm_mday);
  FilePtr f(fopen(path, "a"));
  if (!f) return;
  fprintf(f.get(), "%s%s\n", line_head, text);
  fflush(f.get());
}

}  // namespace

void omcdb_set_sleep(void (*sleep_seconds)(unsigned)) { g_sleep = sleep_seconds ? sleep_seconds : real_sleep; }

void omcdb_set_lock_wait(unsigned seconds) { g_lock_wait = seconds; }

bool omcdb_lock_error(unsigned err) { return err == ER_LOCK_WAIT_TIMEOUT || err == ER_LOCK_DEADLOCK; }

bool omcdb_lock_met() { return g_lock_met; }

void omcdb_note_lock(unsigned err) {
  if (omcdb_lock_error(err)) g_lock_met = true;
}

void omcdb_forget_lock() { g_lock_met = false; }

// ---------------------------------------------------------------- logs

void Print(const char* fmt, ...) {
  char text[kLogText];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  append_daily("MySQL", local_now(), "", text);
}

void cdr_log(const char* fmt, ...) {
  char text[kLogText];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  struct tm now = local_now();
  char head[16];
  snprintf(head, sizeof head, "%02d:%02d:%02d: ", now.tm_hour, now.tm_min, now.tm_sec);
  append_daily("cdrlog_", now, head, text);
}

void exitLog(const char* fmt, ...) {
  char text[kExitLogText];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  struct tm now = local_now();
  FilePtr f(fopen(OMC_EXIT_LOG, "a"));
  if (!f) return;
  fprintf(f.get(), "\n%04d-%02d-%02d %02d:%02d:%02d \t%s", now.tm_year + 1900, now.tm_mon + 1,
          now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, text);
}

void PrintTime() {
  struct tm now = local_now();
  Print("--------------- %02d:%02d:%02d ---------------", now.tm_hour, now.tm_min, now.tm_sec);
}

void PrintEndDash() { Print("----------------------------------------"); }

void PrintSQL(const char* strsql) { Print("SQL :%s", strsql); }

void PrintError(MYSQL* myconn) {
  Print("Err : %d", static_cast<int>(mysql_errno(myconn)));
  Print("Desc: %s", mysql_error(myconn));
}

void print_mysql_err(MYSQL* myconn) {
  int err = static_cast<int>(mysql_errno(myconn));
  if (err > 0) {
    fprintf(stderr, "\n Error number:%d", err);
    fprintf(stderr, "\n Description: %s", mysql_error(myconn));
  }
}

// ---------------------------------------------------------------- connections

MYSQL* mysql_conn(const char* hostname, const char* db_name) {
  MysqlPtr h = new_handle(false);
  while (!connect_handle(h.get(), hostname, db_name)) {
    note_option_file();
    fputs("Cannot connect to MySQL!!\n", stderr);
    print_mysql_err(h.get());
    if (CheckError(h.get())) {
      Print("Host:%s", hostname);
      Print("DB  :%s", db_name);
      Print("Err : %d", static_cast<int>(mysql_errno(h.get())));
      Print("Desc: %s", mysql_error(h.get()));
    }
    g_sleep(kRetrySeconds);
  }
  return h.release();
}

MYSQL* mysql_try_conn(const char* hostname, const char* db_name) {
  MysqlPtr h = new_handle(false);
  return connect_handle(h.get(), hostname, db_name) ? h.release() : nullptr;
}

void CheckMysqlConnect(MYSQL** conn) {
  if (mysql_ping(*conn) != 0) {
    mysql_close(*conn);
    *conn = mysql_conn("localhost", "mysql");
  }
}

// ---------------------------------------------------------------- statements

MYSQL_RES* mysql_getres(MYSQL* conn, const char* strsql) {
  if (mysql_query(conn, strsql) == 0) {
    if (MYSQL_RES* res = mysql_store_result(conn)) return res;
    fputs("\n mysql store result error", stderr);
  }
  mysql_report_failure(conn, strsql);
  return nullptr;
}

int mysql_getrows(MYSQL* conn, const char* strsql,
                  const std::function<void(MYSQL_ROW, const unsigned long*, unsigned)>& each) {
  if (mysql_query(conn, strsql) == 0) {
    if (MysqlResPtr res{mysql_use_result(conn)}) {
      unsigned columns = mysql_num_fields(res.get());
      while (MYSQL_ROW row = mysql_fetch_row(res.get())) each(row, mysql_fetch_lengths(res.get()), columns);
      if (mysql_errno(conn) == 0) return 0;
    } else {
      fputs("\n mysql store result error", stderr);
    }
  }
  mysql_report_failure(conn, strsql);
  return -1;
}

int mysql_getnores(MYSQL* conn, const char* strsql) {
  if (mysql_query(conn, strsql) == 0 && static_cast<int32_t>(mysql_affected_rows(conn)) >= 0)
    return 0;
  mysql_report_failure(conn, strsql);
  return -1;
}

void mysql_report_failure(MYSQL* conn, const char* strsql) {
  omcdb_note_lock(mysql_errno(conn));
  if (CheckError(conn)) error_block(conn, strsql);
}

int mysql_tblCpy(MYSQL* conn, const char* dstName, const char* srcName) {
  std::string show = std::string("SHOW CREATE TABLE ") + srcName;
  MysqlResPtr res(mysql_getres(conn, show.c_str()));
  if (!res) return -1;
  MYSQL_ROW row = mysql_fetch_row(res.get());
  if (!row || !row[1]) return -1;
  std::string_view text(row[1]);
  if (text.size() >= kCreateTextMax) return -1;
  size_t paren = text.find('(');
  if (paren == std::string_view::npos) return -1;
  std::string create = std::string("CREATE TABLE IF NOT EXISTS ") + dstName + " ";
  create.append(text.substr(paren));
  if (mysql_query(conn, create.c_str()) != 0) {
    print_mysql_err(conn);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------- alarms

int CheckError(MYSQL* myconn) {
  int err = static_cast<int>(mysql_errno(myconn));
  if (err < 1) return err;
  if (int code = mysql_error_alarm_code(err)) insertSeriousAlarmLog(OMC_ALARM_COMP_MYSQL, code);
  return err;
}

int mysql_error_alarm_code(int mysql_errno_value) {
  switch (mysql_errno_value) {
    case ER_DISK_FULL: return 1;
    case ER_ERROR_ON_WRITE: return 2;
    case ER_RECORD_FILE_FULL: return 3;
    case ER_CRASHED_ON_USAGE: return 4;
    case ER_CRASHED_ON_REPAIR: return 5;
    case ER_CORRUPT_HELP_DB: return 6;
    default: return 0;
  }
}

namespace {

// The alarm's own session: tried every two seconds until the server
// answers.
MysqlPtr alarm_conn() {
  MysqlPtr h = new_handle(true);
  while (!connect_handle(h.get(), "localhost", "OMC_PUB")) {
    note_option_file();
    fputs("Cannot connect to MySQL!!\n", stderr);
    Print("[ERR][insertSeriousAlarmLog]:Fail to connect OMC_PUB");
    g_sleep(kRetrySeconds);
  }
  return h;
}

enum class alarm_row { written, locked, refused };

// One alarm row, at `when` (SQL); a refusal is logged.
alarm_row insert_alarm_row(MYSQL* h, int sysNo, int compCode, int alarmCode, const char* when) {
  char sql[256];
  snprintf(sql, sizeof sql,
           "INSERT INTO OMC_PUB.sysAlarmLog (sysTypeNo,sysNo,subSysNo,compCode,alarmCode,alarmTime)"
           " VALUES (0,%d,0,%d,%d,%s)",
           sysNo, compCode, alarmCode, when);
  if (mysql_query(h, sql) == 0) return alarm_row::written;
  Print("[ERR][insertSeriousAlarmLog]:%s", sql);
  const unsigned err = mysql_errno(h);
  omcdb_note_lock(err);
  return omcdb_lock_error(err) ? alarm_row::locked : alarm_row::refused;
}

void keep_alarm(int sysNo, int compCode, int alarmCode, time_t raised) {
  // The first alarms of an outage say what began it; later ones go.
  if (g_kept_num == OMC_KEPT_ALARMS) {
    Print("[ERR][insertSeriousAlarmLog]:%d alarms are kept already, the alarm %d %d is lost", OMC_KEPT_ALARMS,
          compCode, alarmCode);
    return;
  }
  g_kept[g_kept_num++] = {sysNo, compCode, alarmCode, raised};
  Print("[WARN][insertSeriousAlarmLog]:a lock held elsewhere holds the alarm %d %d, it is kept and written later",
        compCode, alarmCode);
}

}  // namespace

void insertSeriousAlarmLog(int compCode, int alarmCode) { omc_insert_alarm(compCode, alarmCode); }

bool omc_insert_alarm(int compCode, int alarmCode) {
  int sysNo = -1;
  getOmcSysNo_pri(&sysNo);
  const time_t raised = omc_time();
  const bool keeping = g_lock_wait > 0;
  // After a lock refused a statement, the alarm's insert would wait as long
  // again; a caller that bounds its waits gets it kept instead.
  if (keeping && g_lock_met) {
    keep_alarm(sysNo, compCode, alarmCode, raised);
    return true;
  }
  MysqlPtr h = alarm_conn();
  switch (insert_alarm_row(h.get(), sysNo, compCode, alarmCode, "CURRENT_TIMESTAMP")) {
    case alarm_row::written:
      return true;
    case alarm_row::locked:
      if (!keeping) return false;
      keep_alarm(sysNo, compCode, alarmCode, raised);
      return true;
    case alarm_row::refused:
      break;
  }
  return false;
}

int omcdb_kept_alarms() { return g_kept_num; }

int omcdb_write_kept_alarms() {
  if (g_kept_num == 0) return 0;
  MysqlPtr h = alarm_conn();
  int done = 0;
  for (; done < g_kept_num; ++done) {
    const kept_alarm& a = g_kept[done];
    char when[48];
    snprintf(when, sizeof when, "FROM_UNIXTIME(%lld)", static_cast<long long>(a.raised));
    // A row refused otherwise than by a lock is logged and goes, as one
    // never kept.
    if (insert_alarm_row(h.get(), a.sysNo, a.compCode, a.alarmCode, when) == alarm_row::locked) break;
  }
  g_kept_num -= done;
  memmove(g_kept, g_kept + done, static_cast<size_t>(g_kept_num) * sizeof g_kept[0]);
  return g_kept_num;
}

bool omc_read_conf(const char* path,
                   const std::function<void(const std::string& key, std::string_view value)>& each) {
  FilePtr f(fopen(path, "r"));
  if (!f) return false;
  char buf[kConfRead];
  size_t n = fread(buf, 1, sizeof buf, f.get());
  std::string_view rest(buf, n);
  int counted = 0;
  while (counted < kConfLines) {
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;  // a line counts only when a line end closes it
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.empty() || line.size() >= kConfLineMax || line[0] == '#') continue;
    ++counted;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = line.substr(eq + 1);
    each(std::string(line.substr(0, eq)), value.substr(0, value.find('=')));
  }
  return true;
}

int getOmcSysNo_pri(int* sysNo) {
  bool opened = omc_read_conf(OMC_CONF_FILE, [&](const std::string& key, std::string_view value) {
    if (strcasecmp(key.c_str(), "omcSysNo") == 0) *sysNo = atoi(std::string(value).c_str());
  });
  if (!opened) {
    int err = errno;
    // Where we were started from tells the operator why the relative
    // configuration was not found.
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) printf("%s\n", cwd);
    exitLog("omcDbLib:getOmcSysNo_pri, Can not open the omcd.conf");
    printf("%s,%s\n", strerror(err), OMC_CONF_FILE);
    fflush(stdout);
    exit(1);
  }
  return 1;
}

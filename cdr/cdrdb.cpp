#include "cdrdb.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cdr_fields.h"
#include "cdr_poll.h"
#include "cdr_store.h"
#include "clock.h"
#include "omcDbLib.h"

_cdr_file_mng cdr_file_mng;
_table_mng table_mng;
_sms_note_sys sms_note_sys[CDR_MAX_NOTE_SYS];
int sms_note_sys_count;

void cdr_note_created_file(const char* path) {
  if (strlen(path) >= sizeof cdr_file_mng.last_create_file) return;
  snprintf(cdr_file_mng.last_create_file, sizeof cdr_file_mng.last_create_file, "%s", path);
}

namespace {

constexpr unsigned kHour = 3600;
constexpr unsigned kQuarter = 900;
constexpr int kMsc = 320;  // the managed switch's MSC: version-1 reports
// The roaming copy's own columns, as db/schema.sql makes them.
constexpr const char* kMccColumn = "mcc VARCHAR(8)";
constexpr const char* kMncColumn = "mnc VARCHAR(8)";

// The scheduler's clock. Windows are counted on the wall clock: a local
// quarter number is the local date's day number times 96 plus the quarter
// of its day, so that a window and its dates follow from the number alone
// whatever the clock did between two ticks.
struct scheduler_clock {
  unsigned current_time;       // the last clock tick; the export's time
  unsigned prev_time;
  unsigned hour_countdown;     // since the last full hour
  unsigned quarter_countdown;  // since the last quarter hour
  long long local_now;         // wall-clock seconds of current_time (local day number x 86400 + time of day)
  long long prepared_end;      // latest window end reached (local quarter number)
  long long done_end;          // end of the latest window whose pass has started
  long long window_end;        // end of the window get_time_condition describes
  long long cleared_hour;      // latest full hour whose clearing was prepared
  unsigned prepared_at;        // when prepared_end was first seen
};
scheduler_clock sched;

constexpr long long kDayQuarters = CDR_QUARTERS_A_DAY;

// The clearing pass: the last name of the batch before (empty in the first
// batch), and whether names were left over for a further batch.
char clear_after[CDR_CLEAR_TABLE_NAME];
bool clear_more;

// A machine whose step a lock held elsewhere refused takes it again after
// CDR_SQL_RETRY_AFTER seconds (of the monotonic clock), so that the ticks
// between give the storage and the polling their turn.
struct lock_rest {
  time_t until = 0;
  bool resting() const { return omc_monotonic() < until; }
  void begin() { until = omc_monotonic() + CDR_SQL_RETRY_AFTER; }
};
lock_rest export_rest, clear_rest;
bool export_held;  // the export under way waits for a lock, said


long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = floor_div(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

tm civil_from_days(long long z) {
  z += 719468;
  const long long era = floor_div(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  tm out{};
  out.tm_year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2) - 1900);
  out.tm_mon = static_cast<int>(m) - 1;
  out.tm_mday = static_cast<int>(d);
  return out;
}

// The wall-clock reading of t as one number of seconds.
long long wall_seconds(time_t t) {
  tm x = omc_localtime(t);
  return days_from_civil(x.tm_year + 1900LL, static_cast<unsigned>(x.tm_mon + 1), static_cast<unsigned>(x.tm_mday)) *
             86400 +
         x.tm_hour * 3600LL + x.tm_min * 60LL + x.tm_sec;
}

// A wall time of the clock's numbering as the server writes a DATETIME.
std::string wall_text(long long seconds) {
  long long day = floor_div(seconds, 86400);
  long long of_day = seconds - day * 86400;
  tm d = civil_from_days(day);
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday,
           static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
  return text;
}

// Whether the wall clock ever reads `wall` (a time skipped when the clocks
// go forward never does): the instants the offsets around now give for it.
bool wall_time_exists(long long wall) {
  long long t = wall - (sched.local_now - sched.current_time);
  for (int i = 0; i < 2; ++i) {
    long long seen = wall_seconds(static_cast<time_t>(t));
    if (seen == wall) return true;
    t = wall - (seen - t);
  }
  return false;
}

int quarters_per_export() { return cdr_file_mng.generate_timeout > 0 ? cdr_file_mng.generate_timeout : 1; }

// The latest window end at or before the wall clock.
long long last_boundary() {
  long long q = floor_div(sched.local_now, kQuarter);
  return q - (q - floor_div(q, quarters_per_export()) * quarters_per_export());
}

// Reads the wall clock at `now` into the clock's fields.
void read_wall_clock(unsigned now) {
  sched.current_time = now;
  sched.local_now = wall_seconds(static_cast<time_t>(now));
  long long of_day = sched.local_now - floor_div(sched.local_now, 86400) * 86400;
  sched.hour_countdown = static_cast<unsigned>(of_day % kHour);
  sched.quarter_countdown = sched.hour_countdown % kQuarter;
  cdr_file_mng.time_instance = static_cast<int>(of_day / kQuarter);
  cdr_file_mng.cur_generate_timeout = cdr_file_mng.time_instance % quarters_per_export();
}

// Counts a tick's seconds towards a machine's start; true once more than
// `delay` seconds have passed since it was prepared.
bool waited(unsigned& start_time, unsigned prepare_time, unsigned elapsed, unsigned delay) {
  start_time += elapsed;
  return start_time - prepare_time > delay;
}

// Starts the pass of the next window that is due, if any: every window
// whose end the wall clock has passed by CDR_EXPORT_DELAY seconds, once
// and in order. Windows the wall clock never showed (the hour skipped when
// the clocks go forward) hold no records and are passed over.
void start_due_pass() {
  _cdr_file_mng& m = cdr_file_mng;
  const int per = quarters_per_export();
  if (sched.prepared_end - sched.done_end > kDayQuarters) {
    // Every hourly table is read by one day of windows: older ones would
    // only give empty files.
    cdr_log("[WARN][cdrdb_timer]:skip %lld windows older than a day\n",
            (sched.prepared_end - sched.done_end - kDayQuarters) / per);
    sched.done_end = sched.prepared_end - kDayQuarters;
  }
  while (sched.done_end < sched.prepared_end) {
    long long end = sched.done_end + per;
    // Due a minute after its end on the wall clock, and a minute after the
    // tick that first saw it (after a stall or when the clocks go forward,
    // so that the records collected before it are stored first).
    if (sched.local_now - end * kQuarter < CDR_EXPORT_DELAY ||
        static_cast<long long>(sched.current_time) - sched.prepared_at < CDR_EXPORT_DELAY)
      return;
    sched.done_end = end;
    if (!wall_time_exists((end - per) * kQuarter) && !wall_time_exists(end * kQuarter - 1)) continue;
    sched.window_end = end;
    m.cdr_src_index = 0;
    if (cdr_src_num == 0) {
      m.state = 0;
      continue;
    }
    cdr_log("[INFO][cdrdb_timer]:start to create csv file\n");
    m.state = 2;
    return;
  }
  m.state = 0;
}

void export_step(unsigned elapsed) {
  _cdr_file_mng& m = cdr_file_mng;
  switch (m.state) {
    case 0:
    case 1:
      m.start_time += elapsed;
      start_due_pass();
      break;
    case 2: {
      // After a lock held elsewhere refused a statement of this tick, the
      // export waits for a later one.
      if (omcdb_lock_met() || export_rest.resting()) break;
      cdr_src* src = &cdr_src_set[m.cdr_src_index];
      // Another collector exports into its folder (and checks the file).
      if (!cdr_export_owner(src)) {
        m.state = 4;
        break;
      }
      // What was kept there is recovered before every export: one that a
      // lock held elsewhere held waits for a later step, said once.
      if (omcdb_lock_met()) {
        if (!std::exchange(export_held, true)) {
          cdr_log("[ERR][cdrdb_timer]:a lock held elsewhere holds the recovery of %s, the export of %s waits for it\n",
                  src->csvPath, src->recordTable);
          insertSeriousAlarmLog(CDR_ALARM_COMP_EXPORT, cdr_export_alarm_code(src->sysTypeNo));
        }
        export_rest.begin();
        break;
      }
      export_held = false;
      if (src->version == 1 && src->sysTypeNo == kMsc)
        create_dat_for_qmt1(src);
      else
        create_csv(src);
      m.state = 3;
      break;
    }
    case 3:
      if (omcdb_lock_met()) break;
      check_csv_file(m.last_create_file);
      m.state = 4;
      break;
    case 4:
      m.state = ++m.cdr_src_index < cdr_src_num ? 2 : 0;
      break;
    default:
      break;
  }
}

void clear_step(unsigned elapsed) {
  _table_mng& t = table_mng;
  switch (t.state) {
    case 1:
      if (waited(t.start_time, t.prepare_time, elapsed, CDR_CLEAR_DELAY)) {
        cdr_log("[INFO][cdrdb_timer]:start to clear table\n");
        clear_after[0] = '\0';
        t.state = 2;
      }
      break;
    case 2:
      if (omcdb_lock_met()) break;
      get_tables();
      t.state = 3;
      break;
    case 3:
      if (omcdb_lock_met() || clear_rest.resting()) break;
      if (t.cur_table_index < t.table_count) {
        clear_table(t.table_name[t.cur_table_index]);
        // A table a lock kept from its clearing is cleared again later.
        if (omcdb_lock_met()) {
          clear_rest.begin();
          break;
        }
        ++t.cur_table_index;
      }
      if (t.cur_table_index >= t.table_count) {
        t.state = clear_more && t.table_count > 0 ? 2 : 0;
        if (t.state == 2) memcpy(clear_after, t.table_name[t.table_count - 1], sizeof clear_after);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------- start-up

void cdrdb_init() {
  get_parameter();
  cdr_clock_init();
  prepare_export_claims();
  for (int i = 0; i < cdr_src_num; ++i) {
    prepare_record_tables(&cdr_src_set[i]);
    recover_exports(&cdr_src_set[i]);
  }
  // Now that the locks tell which sources this collector polls.
  prepare_read_positions();
  read_sms_conf();
  cdr_log("[INFO][cdrdb_init]:time_instance=%d", cdr_file_mng.time_instance);
  cdr_log("[INFO][cdrdb_init]:cur_generate_timeout=%d", cdr_file_mng.cur_generate_timeout);
  cdr_log("[INFO][cdrdb_init]:generate_timeout=%d", cdr_file_mng.generate_timeout);
  cdr_log("[INFO][cdrdb_init]:cdrsending_dir=%s", cdr_file_mng.sending_dir);
  cdr_log("[INFO][cdrdb_init]:backup_flag=%d", cdr_file_mng.backup_flag);
}

void get_parameter() {
  constexpr const char* kWho = "get_parameter";
  memset(&cdr_file_mng, 0, sizeof cdr_file_mng);
  _cdr_file_mng& m = cdr_file_mng;
  m.generate_timeout = 4;
  {
    MysqlPtr conn(mysql_conn("localhost", "OMC_PUB"));
    MysqlResPtr res = cdr_start_query(
        conn.get(), "select pubVarValue from OMC_PUB.omcPubVarConf where pubVarName='GenerateCDRFileInterval';", kWho);
    if (!res) return;
    if (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      switch (atoi(cdr_text(row[0]))) {
        case 15: m.generate_timeout = 1; break;
        case 30: m.generate_timeout = 2; break;
        case 60: m.generate_timeout = 4; break;
        default: cdr_log("wrong value for Interval of genrating CDR CSV"); break;
      }
    } else {
      cdr_log_failure(conn.get(), kWho, "no row1");
    }

    res = cdr_start_query(conn.get(),
                          "SELECT pubVarValue FROM OMC_PUB.omcPubVarConf WHERE pubVarName='cdr_store_server'", kWho);
    if (!res) return;
    MYSQL_ROW row = mysql_fetch_row(res.get());
    if (!row) return cdr_log_failure(conn.get(), kWho, "no row2");
    m.backup_flag = *cdr_text(row[0]) ? 1 : 0;
  }

  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  MysqlResPtr res =
      cdr_start_query(conn.get(), "SELECT pubVarValue FROM CDR_DB.cdrPubVarConf WHERE pubVarName='sending_directory';",
                      kWho);
  if (!res) return;
  MYSQL_ROW row = mysql_fetch_row(res.get());
  if (!row) return cdr_log_failure(conn.get(), kWho, "no row3");
  // The folder is used in paths only when it is a plain absolute one.
  const char* dir = cdr_text(row[0]);
  const char* why = strlen(dir) != mysql_fetch_lengths(res.get())[0] ? "not an absolute path without quotes or '..'"
                                                                       : cdr_path_refusal(dir, sizeof m.sending_dir);
  if (why != nullptr) {
    cdr_log("[ERR][get_parameter]:sending_directory=%s is %s\n", dir, why);
    return;
  }
  snprintf(m.sending_dir, sizeof m.sending_dir, "%s", dir);
}

void read_sms_conf() {
  cdr_log("[INFO][read_sms_conf]: Read the SMS conf");
  memset(sms_note_sys, 0, sizeof sms_note_sys);
  sms_note_sys_count = 0;
  MysqlPtr conn(mysql_conn("localhost", "OMC_PUB"));
  MysqlResPtr res = cdr_start_query(
      conn.get(), "select sysTypeNo,sysTypeName,need_alarm,need_sms,sms_receiver FROM OMC_PUB.cdrNotifyConf;",
      "read_sms_conf");
  if (!res) return;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    if (sms_note_sys_count >= CDR_MAX_NOTE_SYS) break;
    _sms_note_sys& n = sms_note_sys[sms_note_sys_count++];
    n.sysTypeNo = atoi(cdr_text(row[0]));
    snprintf(n.sysTypeName, sizeof n.sysTypeName, "%s", cdr_text(row[1]));
    n.need_alarm = atoi(cdr_text(row[2]));
    n.need_sms = atoi(cdr_text(row[3]));
    if (!n.need_sms) continue;
    std::string_view list = cdr_text(row[4]);
    while (!list.empty() && n.msisdn_count < CDR_MAX_MSISDN) {
      size_t comma = list.find(',');
      std::string_view one = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (one.empty()) continue;
      snprintf(n.msisdn[n.msisdn_count++], CDR_MSISDN_TEXT, "%.*s", static_cast<int>(one.size()), one.data());
    }
  }
}

namespace {

constexpr const char* kPrepare = "prepare_record_tables";

void run_or_exit(MYSQL* conn, const std::string& sql) {
  if (cdr_start_exec(conn, sql, kPrepare)) return;
  cdr_log_failure(conn, kPrepare, sql.c_str());
  exit(-1);
}

MysqlResPtr query_or_exit(MYSQL* conn, const std::string& sql) {
  MysqlResPtr res = cdr_start_query(conn, sql, kPrepare);
  if (!res) exit(-1);
  return res;
}

// The name (date part) of the file of the window of `minute` in `day_hour`
// ("YYYY_MM_DD_HH"), as get_time_condition names it.
std::string window_name(const std::string& day_hour, int minute) {
  if (quarters_per_export() == 4) return day_hour;
  const int step = 15 * quarters_per_export();
  char text[8];
  snprintf(text, sizeof text, "_%02d", minute / step * step);
  return day_hour + text;
}

// The windows of the table's hour that the previous build exported (those
// whose file is in csvPath): their names, quoted and joined for the log, and
// the rule that picks their rows ("FALSE" when there are none).
struct exported_windows {
  std::string names;
  std::string rule = "FALSE";
};

exported_windows windows_exported(MYSQL* conn, const cdr_src* psrc, const char* table, int hour) {
  const int step = 15 * quarters_per_export();
  char day_hour[64], minute[64];
  snprintf(day_hour, sizeof day_hour, "DATE_FORMAT(releaseTime,'%%Y_%%m_%%d_%%H')");
  snprintf(minute, sizeof minute, "FLOOR(MINUTE(releaseTime)/%d)*%d", step, step);
  const std::string sql = std::string("SELECT DISTINCT ") + day_hour + "," + minute + " FROM " + table +
                          " WHERE HOUR(releaseTime)=" + std::to_string(hour) + " ORDER BY 1, 2";
  MysqlResPtr res = query_or_exit(conn, sql);
  exported_windows out;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    if (!row[0] || !row[1]) continue;
    const std::string name = window_name(row[0], atoi(row[1]));
    if (!cdr_file_exists(std::string(psrc->csvPath) + "/" + psrc->recordTable + "_" + name + ".csv")) continue;
    out.names += (out.names.empty() ? "'" : ",'") + name + "'";
    out.rule = (out.rule == "FALSE" ? "" : out.rule + " OR ") + "(" + day_hour + "='" + row[0] + "' AND " + minute +
               "=" + row[1] + ")";
  }
  return out;
}

// The columns of `table`, whether the export mark is one of them, and its
// default.
struct table_columns {
  std::set<std::string, decltype([](const std::string& a, const std::string& b) {
             return strcasecmp(a.c_str(), b.c_str()) < 0;
           })>
      names;
  bool marked = false;
  std::string mark_default;
};

table_columns columns_of(MYSQL* conn, const char* table) {
  MysqlResPtr res = query_or_exit(conn, std::string("SHOW COLUMNS FROM ") + table);
  table_columns out;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const std::string name = cdr_text(row[0]);
    if (strcasecmp(name.c_str(), CDR_EXPORT_MARK) == 0) {
      out.marked = true;
      out.mark_default = cdr_text(row[4]);
    }
    out.names.insert(name);
  }
  return out;
}

// A column the collector writes into a table, as the table's CREATE TABLE
// gives it, and whose it is: a field of the definition (`of` its table) or
// the collector's own.
struct written_column {
  std::string name, text, of;
};

// Every column the statements of psrc's records name in `table` besides
// the export mark: the record's key and srcCode, the definition's fields
// and, in the roaming copy, the record's country and network codes.
std::vector<written_column> written_columns(const cdr_src* psrc, bool roaming_copy) {
  const std::string definition = std::string(CDR_DB_NAME) + "." + psrc->defineTable;
  std::vector<written_column> out;
  for (const char* text : {CDR_KEY_SYS_ID_COLUMN, CDR_INSTANCE_COLUMN, CDR_SRC_CODE_COLUMN})
    out.push_back({std::string(text, strcspn(text, " ")), text, ""});
  for (int i = 0; i < psrc->define.fieldCount; ++i) {
    const field_def& f = psrc->define.fields[i];
    out.push_back({f.fieldName, cdr_column_text(f, false), definition});
  }
  if (roaming_copy)
    for (const char* text : {kMccColumn, kMncColumn}) out.push_back({std::string(text, strcspn(text, " ")), text, ""});
  return out;
}

// A table made for an earlier definition (or by hand) gets the columns the
// collector writes that it lacks, with the type its CREATE TABLE gives
// them now; otherwise every statement of a record would fail. One it
// cannot be given stops the start, naming both.
void add_written_columns(MYSQL* conn, const char* table, const table_columns& has,
                         const std::vector<written_column>& columns) {
  for (const written_column& c : columns) {
    if (has.names.count(c.name)) continue;
    const std::string of = c.of.empty() ? std::string("the collector") : c.of;
    const std::string sql = std::string("ALTER TABLE ") + table + " ADD COLUMN " + c.text;
    if (!cdr_start_exec(conn, sql, kPrepare)) {
      cdr_log_failure(conn, kPrepare, sql.c_str());
      cdr_log("[ERR][prepare_record_tables]:%s lacks the column %s of %s and can not be given it\n", table,
              c.name.c_str(), of.c_str());
      exit(-1);
    }
    cdr_log("[INFO][prepare_record_tables]:%s lacks the column %s of %s, added as %s\n", table, c.name.c_str(),
            of.c_str(), c.text.c_str());
  }
}

}  // namespace

void prepare_record_tables(const cdr_src* psrc) {
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  for (int hour = 0; hour < 24; ++hour) {
    char table[CDR_TABLE_NAME + 16];
    snprintf(table, sizeof table, "%s.%s_%02d", CDR_DB_NAME, psrc->recordTable, hour);
    const std::string alter = std::string("ALTER TABLE ") + table + " ";
    const table_columns columns = columns_of(conn.get(), table);
    add_written_columns(conn.get(), table, columns, written_columns(psrc, false));
    // The column comes in marking every row exported, which costs no more
    // than the column; the rows still to be exported are then made new,
    // and only then do new rows start new. A default of 2 left by a start
    // that stopped half-way tells that the rows are still to be sorted.
    bool sorting = columns.marked && columns.mark_default == "2";
    if (!columns.marked) {
      run_or_exit(conn.get(), alter + "ADD COLUMN " + CDR_EXPORT_MARK + " TINYINT DEFAULT '2' NOT NULL");
      sorting = true;
    }
    if (sorting) {
      // The previous build exported a window's rows of the table of its
      // hour by their release time, into the window's file: a row counts
      // as exported when that file is there.
      const exported_windows windows = windows_exported(conn.get(), psrc, table, hour);
      run_or_exit(conn.get(), std::string("UPDATE ") + table + " SET " + CDR_EXPORT_MARK + "=" +
                                  std::to_string(CDR_ROW_NEW) + " WHERE " + CDR_EXPORT_MARK + "<>" +
                                  std::to_string(CDR_ROW_NEW) + " AND NOT (" + windows.rule + ")");
      const unsigned long long fresh = mysql_affected_rows(conn.get());
      run_or_exit(conn.get(), alter + "ALTER COLUMN " + CDR_EXPORT_MARK + " SET DEFAULT '0'");
      cdr_log("[INFO][prepare_record_tables]:%s gets the export mark: the rows of the windows whose file is in %s "
              "count as exported (%s), %llu rows as new\n",
              table, psrc->csvPath, windows.names.empty() ? "none" : windows.names.c_str(), fresh);
    }
    run_or_exit(conn.get(), alter + "ADD COLUMN IF NOT EXISTS " + CDR_EXPORT_CLAIM_COLUMN);
    run_or_exit(conn.get(), alter + "ADD INDEX IF NOT EXISTS " + CDR_EXPORT_INDEX);
  }
  // The copies of an MSC source's records name the same columns: a copy
  // table without one would hold every record.
  if (psrc->sysTypeNo != kMsc) return;
  struct copy {
    bool made;
    const char* table;
    bool roaming;
  };
  const copy copies[] = {{nrtrde_flag != 0, "CDR_DB.cdrFromMSCSend", true},
                         {mt_sms_charge_flag != 0, "OMC_PUB.mt_sms_cdr", false}};
  for (const copy& c : copies)
    if (c.made)
      add_written_columns(conn.get(), c.table, columns_of(conn.get(), c.table), written_columns(psrc, c.roaming));
}

// ---------------------------------------------------------------- clock

void cdr_clock_init() {
  unsigned now = static_cast<unsigned>(omc_time());
  read_wall_clock(now);
  sched.prev_time = now;
  // The windows whose export was due more than a minute ago are the
  // previous run's; one that ended less than that ago is still this run's
  // (a restart just after a boundary would otherwise leave it for good).
  sched.prepared_end = sched.done_end = sched.window_end = last_boundary();
  if (sched.local_now - sched.done_end * kQuarter <= CDR_EXPORT_DELAY)
    sched.done_end = sched.window_end = sched.done_end - quarters_per_export();
  sched.prepared_at = now;
  sched.cleared_hour = floor_div(sched.local_now, kHour);
}

unsigned cdr_clock_timer() {
  unsigned now = static_cast<unsigned>(omc_time());
  unsigned elapsed = 0;
  if (now < sched.prev_time)
    cdr_log("[WARN][cdr_clock_timer]:system time has been changed");
  else
    elapsed = now - sched.prev_time;
  read_wall_clock(now);
  sched.prev_time = now;

  long long boundary = last_boundary();
  // A wall clock more than a day behind the schedule (a clock that was far
  // ahead and was corrected) starts the schedule again from its time.
  if (boundary + kDayQuarters < sched.prepared_end) {
    sched.prepared_end = sched.done_end = boundary;
    sched.prepared_at = now;
  }
  long long hour = floor_div(sched.local_now, kHour);
  if (hour + 24 < sched.cleared_hour) sched.cleared_hour = hour;

  if (hour > sched.cleared_hour) {
    sched.cleared_hour = hour;
    table_mng.state = 1;
    table_mng.prepare_time = table_mng.start_time = now;
    cdr_log("[INFO][cdr_clock_timer]:prepare to clear table\n");
  }
  if (boundary > sched.prepared_end) {
    _cdr_file_mng& m = cdr_file_mng;
    sched.prepared_end = boundary;
    sched.prepared_at = now;
    // A pass under way finishes first; the windows it leaves are taken
    // after it, in order.
    if (m.state <= 1) {
      m.state = 1;
      m.prepare_time = m.start_time = now;
    }
    cdr_log("[INFO][cdr_clock_timer]:prepare to create csv file\n");
  }
  return elapsed;
}

void cdrdb_timer() {
  // A step of the scheduler, the tick's first work, waits for one lock
  // held elsewhere at most; the alarms a lock kept go first.
  omcdb_forget_lock();
  cdr_write_kept_alarms();
  unsigned elapsed = cdr_clock_timer();
  cdr_export_watch();
  export_step(elapsed);
  clear_step(elapsed);
}

int get_time_condition(char* time_condition, const char* time_field, char* time_table) {
  const long long end = sched.window_end;
  const long long start = end - quarters_per_export();
  auto when = [](char* out, size_t room, long long quarter) {
    snprintf(out, room, "%s", wall_text(quarter * kQuarter).c_str());
    return static_cast<int>(quarter - floor_div(quarter, kDayQuarters) * kDayQuarters);
  };
  char from[64];
  char to[64];
  int start_quarter = when(from, sizeof from, start);
  when(to, sizeof to, end);
  tm start_day = civil_from_days(floor_div(start, kDayQuarters));
  int hour = start_quarter / 4;
  if (quarters_per_export() == 4)
    snprintf(time_table, CDR_TIME_TABLE, "%04d_%02d_%02d_%02d", start_day.tm_year + 1900, start_day.tm_mon + 1,
             start_day.tm_mday, hour);
  else
    snprintf(time_table, CDR_TIME_TABLE, "%04d_%02d_%02d_%02d_%02d", start_day.tm_year + 1900,
             start_day.tm_mon + 1, start_day.tm_mday, hour, start_quarter % 4 * 15);
  snprintf(time_condition, CDR_TIME_CONDITION, "%s >= '%s' and %s < '%s'", time_field, from, time_field, to);
  return hour;
}

std::vector<int> cdr_late_hours(int hour) {
  const long long start_hour = floor_div((sched.window_end - quarters_per_export()) * kQuarter, kHour);
  const long long span = floor_div(sched.local_now, kHour) - start_hour;
  std::vector<int> hours;
  for (int h = 0; span >= 0 && span < 23 && h < 24; ++h)
    if ((h - hour + 24) % 24 > span) hours.push_back(h);
  return hours;
}

unsigned cdr_export_time() { return sched.current_time; }

// ---------------------------------------------------------------- empty files

int cdr_export_alarm_code(int sysTypeNo) {
  switch (sysTypeNo) {
    case 320: return 1;
    case 325: return 3;
    case 330: return 2;
    case 350: return 5;
    case 360: return 4;
    case 375: return 6;
    case 380: return 9;
    case 386: return 10;
    default: return 99;
  }
}

int check_csv_file(const char* fileName) {
  cdr_log("###check csv file %s\n", fileName);
  int index = -1;
  for (int i = 0; i < sms_note_sys_count && index < 0; ++i) {
    std::string type = std::string("cdrFrom") + sms_note_sys[i].sysTypeName;
    if (strstr(fileName, type.c_str())) index = i;
  }
  if (index < 0) {
    cdr_log("###check csv file %s, not configure\n", fileName);
    return 0;
  }
  const _sms_note_sys& n = sms_note_sys[index];
  if (!n.need_alarm && !n.need_sms) return 1;
  // A file that cannot be read counts as empty. The last export's file is
  // told by what the export wrote: one that did not commit delivered
  // nothing, whatever an earlier pass left under that name; one that did
  // holds its rows, also while its name or its copy's waits for a later
  // recovery.
  struct stat st {};
  off_t size = lstat(fileName, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  const bool last = strcmp(fileName, cdr_file_mng.last_create_file) == 0;
  if (last) size = cdr_export_written() ? cdr_export_size() : 0;
  if (size > 0) return 1;
  // A failed export raised its alarm itself, whatever its notice entry.
  if (n.need_alarm && !(last && cdr_export_alarmed())) {
    cdr_log("###csv file %s is empty,insert alarm\n", fileName);
    insertSeriousAlarmLog(CDR_ALARM_COMP_EXPORT, cdr_export_alarm_code(n.sysTypeNo));
  }
  if (n.need_sms) {
    cdr_log("###csv file %s is empty,insert sm\n", fileName);
    insert_sm(index, fileName);
  }
  return 1;
}

int insert_sm(int index, const char* fileName) {
  const _sms_note_sys& n = sms_note_sys[index];
  MysqlPtr conn(mysql_conn("localhost", "OMC_PUB"));
  std::string content = std::string("EMS generates empty CDR file ") + fileName;
  for (int i = 0; i < n.msisdn_count; ++i) {
    std::string sql = "insert into OMC_PUB.sendSMSList(sender,receiver,content,issue_time,send_time)values('EMS'," +
                      cdr_sql_literal(conn.get(), n.msisdn[i]) + "," + cdr_sql_literal(conn.get(), content) +
                      ",FROM_UNIXTIME(" + std::to_string(static_cast<long>(omc_time())) + "),0)";
    // After a lock held elsewhere refused one, the others would wait as
    // long each: they fail with it.
    if (omcdb_lock_met() || mysql_getnores(conn.get(), sql.c_str()) != 0) cdr_log("mysql fail,%s", sql.c_str());
  }
  return 1;
}

// ---------------------------------------------------------------- clearing

void get_tables() {
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  // Every hourly record table: cdrFrom..., an underscore and two characters.
  MysqlResPtr res = cdr_query(conn.get(), "show tables like 'cdrFrom%\\___';", "get_tables");
  if (!res) return;
  // The batch holds the first names after the previous batch's last, in
  // name order, whatever order the server lists them in.
  auto& names = table_mng.table_name;
  int count = 0;
  clear_more = false;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const char* name = row[0];
    // A name that does not fit would name another table.
    if (!name || strlen(name) >= CDR_CLEAR_TABLE_NAME || strcmp(name, clear_after) <= 0) continue;
    int at = count;
    while (at > 0 && strcmp(name, names[at - 1]) < 0) --at;
    if (count == CDR_MAX_CLEAR_TABLES) {
      clear_more = true;
      if (at == count) continue;
      --count;
    }
    memmove(names[at + 1], names[at], static_cast<size_t>(count - at) * sizeof names[0]);
    snprintf(names[at], CDR_CLEAR_TABLE_NAME, "%s", name);
    ++count;
  }
  table_mng.table_count = count;
  table_mng.cur_table_index = 0;
  cdr_log("[INFO][get_tables]:Get clear table count=%d\n", count);
}

void clear_table(const char* table_name) {
  cdr_log("[INFO][clear_table]:Clear table %s\n", table_name);
  if (!cdr_is_sql_name(table_name)) {
    cdr_log("[ERR][clear_table]:%s is not a table name\n", table_name);
    return;
  }
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  std::string sql = std::string("SHOW COLUMNS FROM CDR_DB.") + table_name + " LIKE '" + CDR_EXPORT_MARK + "'";
  MysqlResPtr res(mysql_getres(conn.get(), sql.c_str()));
  if (!res) {
    cdr_log("[ERR %d][clear_table]:%s", static_cast<int>(mysql_errno(conn.get())), sql.c_str());
    return;
  }
  // Only rows whose export has run go; the rest waits for its export. A
  // table without the mark is one no export of this build reads (of a
  // source disabled since an earlier build): it is cleared by the day alone,
  // as that build cleared it.
  sql = std::string("delete from CDR_DB.") + table_name + " WHERE ";
  if (mysql_fetch_row(res.get())) sql += std::string(CDR_EXPORT_MARK) + "=" + std::to_string(CDR_ROW_EXPORTED) + " AND ";
  sql += "TO_DAYS(releaseTime)<TO_DAYS(NOW());";
  if (mysql_getnores(conn.get(), sql.c_str()) != 0)
    cdr_log("[ERR %d][clear_table]:%s", static_cast<int>(mysql_errno(conn.get())), sql.c_str());
  else
    cdr_log("[INFO][clear_table]:%s", sql.c_str());
}

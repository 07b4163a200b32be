#include "cdrdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cdr_fields.h"
#include "clock.h"
#include "omcDbLib.h"
#include "raii.h"
#include "report_qmt1.h"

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

// The scheduler's clock, seconds.
struct scheduler_clock {
  unsigned current_time;       // the last clock tick; the export's time
  unsigned prev_time;
  unsigned hour_countdown;     // since the last full hour
  unsigned quarter_countdown;  // since the last quarter hour
};
scheduler_clock sched;

// Whether the export now in last_create_file wrote its file. One that did
// not is checked as an empty file, never by a file an earlier pass left.
bool last_export_written;

tm local_tm(unsigned t) { return omc_localtime(static_cast<time_t>(t)); }

void set_countdowns(unsigned now) {
  tm t = local_tm(now);
  sched.hour_countdown = static_cast<unsigned>(t.tm_min * 60 + t.tm_sec);
  sched.quarter_countdown = sched.hour_countdown % kQuarter;
}

// ---------------------------------------------------------------- files

// mkdir -p -m755: the parents as needed, the last folder with mode 755
// whatever the umask.
bool make_dirs(const std::string& dir) {
  for (size_t at = 1;;) {
    size_t slash = dir.find('/', at);
    std::string part = dir.substr(0, slash);
    bool last = slash == std::string::npos || dir.find_first_not_of('/', slash) == std::string::npos;
    if (mkdir(part.c_str(), 0755) == 0) {
      if (last && chmod(part.c_str(), 0755) != 0) return false;
    } else if (errno != EEXIST) {
      return false;
    }
    if (last) return true;
    at = slash + 1;
  }
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// cp -f file dir/: the copy is written beside its final name and renamed
// over it, so that the sending side never picks up half a file.
bool copy_into(const std::string& file, const std::string& dir) {
  UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  std::string base = file.substr(file.rfind('/') + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";
  UniqueFd out(mkstemp(temp.data()));
  if (!out) return false;
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0 || !(ok = write_all(out.get(), buf, static_cast<size_t>(n)))) break;
  }
  ok = ok && fchmod(out.get(), 0644) == 0;
  ok = close(out.release()) == 0 && ok;
  ok = ok && rename(temp.c_str(), (dir + "/" + base).c_str()) == 0;
  if (!ok) {
    int err = errno;
    unlink(temp.c_str());
    errno = err;
  }
  return ok;
}

// After a file is written: its mode 644, then the copy to the sending
// folder when copying is on. `who` names the writer in the log. False when
// the copy was to be made and was not.
bool finish_file(const std::string& file, const char* who) {
  if (chmod(file.c_str(), 0644) != 0)
    cdr_log("[ERR][%s]:chmod 644 %s fail, %s\n", who, file.c_str(), strerror(errno));
  if (!cdr_file_mng.backup_flag) return true;
  const std::string dir = cdr_file_mng.sending_dir;
  if (!is_dir(dir)) {
    cdr_log("[INFO][%s]:mkdir -p -m755 %s\n", who, dir.c_str());
    bool made = make_dirs(dir);
    if (made && !is_dir(dir)) errno = ENOTDIR;  // something else has the name
    if (!made || !is_dir(dir)) {
      cdr_log("[ERR][%s]:mkdir -p -m755 %s fail, %s\n", who, dir.c_str(), strerror(errno));
      return false;
    }
  }
  if (!copy_into(file, dir)) {
    cdr_log("[ERR][%s]:cp -f %s %s/ fail, %s\n", who, file.c_str(), dir.c_str(), strerror(errno));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- exports

// What both writers work from: the window, the file and the table.
struct export_job {
  char condition[CDR_TIME_CONDITION];
  char date[CDR_TIME_TABLE];
  std::string file;
  std::string table;

  explicit export_job(const cdr_src* psrc) {
    int hour = get_time_condition(condition, "releaseTime", date);
    file = std::string(psrc->csvPath) + "/" + psrc->recordTable + "_" + date + ".csv";
    char name[CDR_TABLE_NAME + 16];
    snprintf(name, sizeof name, "%s.%s_%02d", CDR_DB_NAME, psrc->recordTable, hour);
    table = name;
  }
};

// Counts a tick's seconds towards a machine's start; true once more than
// `delay` seconds have passed since it was prepared.
bool waited(unsigned& start_time, unsigned prepare_time, unsigned elapsed, unsigned delay) {
  start_time += elapsed;
  return start_time - prepare_time > delay;
}

void export_step(unsigned elapsed) {
  _cdr_file_mng& m = cdr_file_mng;
  switch (m.state) {
    case 1:
      if (waited(m.start_time, m.prepare_time, elapsed, CDR_EXPORT_DELAY)) {
        m.cdr_src_index = 0;
        if (cdr_src_num == 0) {
          m.state = 0;
          break;
        }
        cdr_log("[INFO][cdrdb_timer]:start to create csv file\n");
        m.state = 2;
      }
      break;
    case 2: {
      cdr_src* src = &cdr_src_set[m.cdr_src_index];
      if (src->version == 1 && src->sysTypeNo == kMsc)
        create_dat_for_qmt1(src);
      else
        create_csv(src);
      m.state = 3;
      break;
    }
    case 3:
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
        t.state = 2;
      }
      break;
    case 2:
      get_tables();
      t.state = 3;
      break;
    case 3:
      if (t.cur_table_index < t.table_count) clear_table(t.table_name[t.cur_table_index++]);
      if (t.cur_table_index >= t.table_count) t.state = 0;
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
    MysqlResPtr res = cdr_query(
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

    res = cdr_query(conn.get(), "SELECT pubVarValue FROM OMC_PUB.omcPubVarConf WHERE pubVarName='cdr_store_server'",
                    kWho);
    if (!res) return;
    MYSQL_ROW row = mysql_fetch_row(res.get());
    if (!row) return cdr_log_failure(conn.get(), kWho, "no row2");
    m.backup_flag = *cdr_text(row[0]) ? 1 : 0;
  }

  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  MysqlResPtr res =
      cdr_query(conn.get(), "SELECT pubVarValue FROM CDR_DB.cdrPubVarConf WHERE pubVarName='sending_directory';", kWho);
  if (!res) return;
  MYSQL_ROW row = mysql_fetch_row(res.get());
  if (!row) return cdr_log_failure(conn.get(), kWho, "no row3");
  // The folder is used in paths only when it is a plain absolute one.
  const char* dir = cdr_text(row[0]);
  if (strlen(dir) != mysql_fetch_lengths(res.get())[0] || !cdr_is_plain_path(dir, sizeof m.sending_dir)) {
    cdr_log("[ERR][get_parameter]:sending_directory=%s is not an absolute path without quotes or '..'\n", dir);
    return;
  }
  snprintf(m.sending_dir, sizeof m.sending_dir, "%s", dir);
}

void read_sms_conf() {
  cdr_log("[INFO][read_sms_conf]: Read the SMS conf");
  memset(sms_note_sys, 0, sizeof sms_note_sys);
  sms_note_sys_count = 0;
  MysqlPtr conn(mysql_conn("localhost", "OMC_PUB"));
  MysqlResPtr res = cdr_query(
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

// ---------------------------------------------------------------- clock

void cdr_clock_init() {
  unsigned now = static_cast<unsigned>(omc_time());
  tm t = local_tm(now);
  int per = cdr_file_mng.generate_timeout > 0 ? cdr_file_mng.generate_timeout : 1;
  set_countdowns(now);
  cdr_file_mng.time_instance = t.tm_hour * 4 + t.tm_min / 15;
  cdr_file_mng.cur_generate_timeout = (t.tm_min / 15) % per;
  sched.current_time = sched.prev_time = now;
}

unsigned cdr_clock_timer() {
  unsigned now = static_cast<unsigned>(omc_time());
  sched.current_time = now;
  unsigned elapsed = 0;
  if (now < sched.prev_time) {
    // A clock set back gives no seconds: the countdowns start again from
    // the new time of day.
    cdr_log("[WARN][cdr_clock_timer]:system time has been changed");
    set_countdowns(now);
  } else {
    elapsed = now - sched.prev_time;
  }
  sched.hour_countdown += elapsed;
  sched.quarter_countdown += elapsed;
  if (sched.hour_countdown > kHour - 1) {
    sched.hour_countdown %= kHour;
    table_mng.state = 1;
    table_mng.prepare_time = table_mng.start_time = now;
    cdr_log("[INFO][cdr_clock_timer]:prepare to clear table\n");
  }
  if (sched.quarter_countdown > kQuarter - 1) {
    _cdr_file_mng& m = cdr_file_mng;
    sched.quarter_countdown %= kQuarter;
    m.time_instance = (m.time_instance + 1) % CDR_QUARTERS_A_DAY;
    if (++m.cur_generate_timeout == m.generate_timeout) {
      m.cur_generate_timeout = 0;
      m.state = 1;
      m.prepare_time = m.start_time = now;
      cdr_log("[INFO][cdr_clock_timer]:prepare to create csv file\n");
    }
  }
  sched.prev_time = now;
  return elapsed;
}

void cdrdb_timer() {
  unsigned elapsed = cdr_clock_timer();
  export_step(elapsed);
  clear_step(elapsed);
}

int get_time_condition(char* time_condition, const char* time_field, char* time_table) {
  const _cdr_file_mng& m = cdr_file_mng;
  int end = m.time_instance;
  int start = end - m.generate_timeout;
  tm end_day = local_tm(sched.current_time);
  tm start_day = end_day;
  if (start < 0) {
    start += CDR_QUARTERS_A_DAY;
    start_day = local_tm(sched.current_time - kHour * 12);
  }
  auto when = [](char* out, size_t room, const tm& day, int quarter) {
    snprintf(out, room, "%04d-%02d-%02d %02d:%02d:00", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday,
             quarter / 4, quarter % 4 * 15);
  };
  char from[64];
  char to[64];
  when(from, sizeof from, start_day, start);
  when(to, sizeof to, end_day, end);
  int hour = start / 4;
  if (m.generate_timeout == 4)
    snprintf(time_table, CDR_TIME_TABLE, "%04d_%02d_%02d_%02d", start_day.tm_year + 1900, start_day.tm_mon + 1,
             start_day.tm_mday, hour);
  else
    snprintf(time_table, CDR_TIME_TABLE, "%04d_%02d_%02d_%02d_%02d", start_day.tm_year + 1900,
             start_day.tm_mon + 1, start_day.tm_mday, hour, start % 4 * 15);
  snprintf(time_condition, CDR_TIME_CONDITION, "%s >= '%s' and %s < '%s'", time_field, from, time_field, to);
  return hour;
}

// ---------------------------------------------------------------- exports

int create_csv(cdr_src* psrc) {
  export_job job(psrc);
  tm now = local_tm(sched.current_time);
  cdr_log("[INFO][create_csv]:prepare to create %s from %s at %02d:%02d:%02d\n", job.file.c_str(),
          job.table.c_str(), now.tm_hour, now.tm_min, now.tm_sec);
  cdr_note_created_file(job.file.c_str());
  last_export_written = false;

  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  std::string sql = "select key_sys_id,instance" + cdr_sql_columns(psrc->define.outFieldList) + ",srcCode into outfile " +
                    cdr_sql_literal(conn.get(), job.file) + " from " + job.table + " where " + job.condition;
  if (mysql_getnores(conn.get(), sql.c_str()) != 0) {
    cdr_log("[ERR %d][create_csv]:Create %s fail,SQL=%s\n", static_cast<int>(mysql_errno(conn.get())),
            job.file.c_str(), sql.c_str());
    return -1;
  }
  conn.reset();
  last_export_written = true;
  cdr_log("[SQL]:%s\n", sql.c_str());
  cdr_log("[INFO][create_csv]:create csv file %s successfully,chmod 644 %s\n", job.file.c_str(), job.file.c_str());
  return finish_file(job.file, "create_csv") ? 0 : -1;
}

int create_dat_for_qmt1(cdr_src* psrc) {
  constexpr const char* kWho = "create_dat_for_qmt1";
  export_job job(psrc);
  tm now = local_tm(sched.current_time);
  cdr_log("[INFO][create_dat_for_qmt1]:prepare to create %s version-1 from %s at %02d:%02d:%02d\n",
          job.file.c_str(), job.table.c_str(), now.tm_hour, now.tm_min, now.tm_sec);
  cdr_note_created_file(job.file.c_str());
  last_export_written = false;

  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  std::string_view fields = psrc->define.outFieldList;
  if (fields.starts_with(',')) fields.remove_prefix(1);
  std::string sql = "select " + cdr_sql_columns(fields) + " from " + job.table + " where " + job.condition;
  MysqlResPtr res(mysql_getres(conn.get(), sql.c_str()));
  // Rows without the report's 27 columns cannot be laid out.
  if (!res || mysql_num_fields(res.get()) != QMT1_COLUMNS) {
    cdr_log_failure(conn.get(), kWho, sql.c_str());
    return -1;
  }
  conn.reset();
  if (qmt1_write_report(job.file, res.get(), now) != 0) {
    cdr_log("[ERR][create_dat_for_qmt1]:create %s version-1 fail\n", job.file.c_str());
    return -1;
  }
  last_export_written = true;
  return finish_file(job.file, kWho) ? 0 : -1;
}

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
  // An export that wrote no file, or a file that cannot be read, has
  // delivered nothing: it counts as empty, whatever an earlier pass left
  // under that name.
  struct stat st {};
  bool failed = !last_export_written && strcmp(fileName, cdr_file_mng.last_create_file) == 0;
  if (!failed && stat(fileName, &st) == 0 && st.st_size > 0) return 1;
  if (n.need_alarm) {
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
    if (mysql_getnores(conn.get(), sql.c_str()) != 0) cdr_log("mysql fail,%s", sql.c_str());
  }
  return 1;
}

// ---------------------------------------------------------------- clearing

void get_tables() {
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  // Every hourly record table: cdrFrom..., an underscore and two characters.
  MysqlResPtr res = cdr_query(conn.get(), "show tables like 'cdrFrom%\\___';", "get_tables");
  if (!res) return;
  int count = 0;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    if (count >= CDR_MAX_CLEAR_TABLES) break;
    // A name that does not fit would name another table.
    if (!row[0] || strlen(row[0]) >= CDR_CLEAR_TABLE_NAME) continue;
    snprintf(table_mng.table_name[count++], CDR_CLEAR_TABLE_NAME, "%s", row[0]);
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
  std::string sql = std::string("delete from CDR_DB.") + table_name + " WHERE TO_DAYS(releaseTime)<TO_DAYS(NOW());";
  if (mysql_getnores(conn.get(), sql.c_str()) != 0)
    cdr_log("[ERR %d][clear_table]:%s", static_cast<int>(mysql_errno(conn.get())), sql.c_str());
  else
    cdr_log("[INFO][clear_table]:%s", sql.c_str());
}

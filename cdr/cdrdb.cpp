#include "cdrdb.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mysqld_error.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// Whether the export now in last_create_file wrote its file. One that did
// not is checked as an empty file, never by a file an earlier pass left.
bool last_export_written;

tm local_tm(unsigned t) { return omc_localtime(static_cast<time_t>(t)); }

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

// The name ".<name>.<tag>" beside `file` in its folder.
std::string beside(const std::string& file, const std::string& tag) {
  size_t slash = file.rfind('/');
  return file.substr(0, slash + 1) + "." + file.substr(slash + 1) + "." + tag;
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Gives `temp` the name `file` unless something has it already (file or
// link); false with errno set.
bool take_name(const std::string& temp, const std::string& file) {
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // A file system without the flag: a link, which refuses a name as well.
  if (link(temp.c_str(), file.c_str()) != 0) return false;
  unlink(temp.c_str());
  return true;
}

// A new file of the name template `temp` (mkstemp); the name is cleared
// when there is none.
int make_temp(std::string& temp) {
  int fd = mkstemp(temp.data());
  if (fd < 0) temp.clear();
  return fd;
}

// A write into `temp` that failed leaves nothing behind; errno is kept.
bool remove_unless(bool ok, std::string& temp) {
  if (!ok) {
    int err = errno;
    unlink(temp.c_str());
    temp.clear();
    errno = err;
  }
  return ok;
}

// The first half of cp -f file dir/: the copy is written beside its name
// `base` in dir, into `temp`; it takes the name by rename, so that the
// sending side never picks up half a file. False with errno set, and
// nothing left behind.
bool copy_beside(const std::string& file, const std::string& dir, const std::string& base, std::string& temp) {
  UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  temp = dir + "/." + base + ".XXXXXX";
  UniqueFd out(make_temp(temp));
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
  return remove_unless(ok, temp);
}

// The version-1 report into a new file beside `file` tagged `tag` (named
// in `temp`); false with errno set, and nothing left behind.
bool write_report_beside(const std::string& file, const std::string& tag, MYSQL_RES* res, const tm& when,
                         std::string& temp) {
  temp = beside(file, tag);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    temp.clear();
    return false;
  }
  FilePtr out(fdopen(fd, "w"));
  if (!out) close(fd);
  bool ok = out && fchmod(fd, 0644) == 0 && qmt1_write_report_to(out, file, res, when) == 0;
  return remove_unless(ok, temp);
}

// ---------------------------------------------------------------- exports

// One export of a source's window.
//
// An hourly table holds the records collected in its hour, whatever their
// release time, so an export takes every row of its table that no export
// has taken, and with them the rows that came late into the tables of
// hours no window to come reads (a flush held back past the hour's last
// export, the hour repeated after the clock was set back): the tables of
// the hours after the window's up to now are left to the windows to come.
//
// The rows are claimed in one transaction under a claim number drawn from
// the server, so that a mark reaches only the rows this export claimed and
// wrote, whatever another collector on the same database does meanwhile;
// and any failure before the commit (the server refusing, going away or
// restarting, a full disk, a copy that fails) rolls the claim back, so
// that the rows stay new for the next export. The file is written under a
// temporary name beside its own, copied beside its name in the sending
// folder, and both take their names only once the rows are marked
// exported: a name never shows half a file, nor a file whose rows are
// still to be exported.
struct export_job {
  const char* who;
  char condition[CDR_TIME_CONDITION];
  char date[CDR_TIME_TABLE];
  std::string file;
  std::string table;               // the window's table
  std::vector<std::string> late;   // the tables whose hour no window to come reads
  std::vector<std::string> tables; // the tables of the claimed rows, the window's first
  std::vector<uint64_t> counts;    // rows claimed in each
  std::string claim;               // the claim number
  std::string failed_sql;          // the statement that failed the claim
  std::string temp;                // the file being written, beside `file`
  std::string sent;                // its copy beside its name in the sending folder
  MysqlPtr conn;
  bool in_transaction = false;

  export_job(const cdr_src* psrc, const char* writer) : who(writer) {
    int hour = get_time_condition(condition, "releaseTime", date);
    file = std::string(psrc->csvPath) + "/" + psrc->recordTable + "_" + date + ".csv";
    table = table_of(psrc, hour);
    long long start_hour = floor_div((sched.window_end - quarters_per_export()) * kQuarter, kHour);
    long long span = floor_div(sched.local_now, kHour) - start_hour;
    for (int h = 0; span >= 0 && span < 23 && h < 24; ++h)
      if ((h - hour + 24) % 24 > span) late.push_back(table_of(psrc, h));
  }
  ~export_job() { abandon(); }

  static std::string table_of(const cdr_src* psrc, int hour) {
    char name[CDR_TABLE_NAME + 16];
    snprintf(name, sizeof name, "%s.%s_%02d", CDR_DB_NAME, psrc->recordTable, hour);
    return name;
  }
  std::string of_claim(int state) const {
    return " WHERE " + std::string(CDR_EXPORT_MARK) + "=" + std::to_string(state) + " AND " + CDR_EXPORT_CLAIM + "=" +
           claim;
  }

  // Makes the rows of the claim in table t that are in state `from` new.
  std::string renew(const std::string& t, int from) const {
    return "UPDATE " + t + " SET " + CDR_EXPORT_MARK + "=" + std::to_string(CDR_ROW_NEW) + "," + CDR_EXPORT_CLAIM +
           "=0" + of_claim(from);
  }

  // Opens the transaction and claims the rows; false with failed_sql set.
  bool take() {
    conn.reset(mysql_conn("localhost", CDR_DB_NAME));
    // A session that reconnected by itself would have lost the claim.
    my_bool reconnect = 0;
    mysql_options(conn.get(), MYSQL_OPT_RECONNECT, &reconnect);
    failed_sql = "SELECT UUID_SHORT()";
    MysqlResPtr res(mysql_getres(conn.get(), failed_sql.c_str()));
    MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
    if (!row || !row[0]) return false;
    claim = row[0];
    failed_sql = "START TRANSACTION";
    if (mysql_getnores(conn.get(), failed_sql.c_str()) != 0) return false;
    in_transaction = true;
    if (!take_from(table, true)) return false;
    for (const std::string& t : late)
      if (!take_from(t, false)) return false;
    failed_sql.clear();
    return true;
  }

  // Rows a build before the claim number left claimed (claim 0) are taken
  // as new ones.
  bool take_from(const std::string& t, bool window) {
    std::string sql = "UPDATE " + t + " SET " + CDR_EXPORT_MARK + "=" + std::to_string(CDR_ROW_CLAIMED) + "," +
                      CDR_EXPORT_CLAIM + "=" + claim + " WHERE " + CDR_EXPORT_MARK + "=" +
                      std::to_string(CDR_ROW_NEW) + " OR (" + CDR_EXPORT_MARK + "=" +
                      std::to_string(CDR_ROW_CLAIMED) + " AND " + CDR_EXPORT_CLAIM + "=0)";
    if (mysql_getnores(conn.get(), sql.c_str()) != 0) {
      // A table of a past hour that is gone holds nothing to export.
      if (!window && mysql_errno(conn.get()) == ER_NO_SUCH_TABLE) {
        cdr_log_failure(conn.get(), who, sql.c_str());
        return true;
      }
      failed_sql = sql;
      return false;
    }
    uint64_t n = mysql_affected_rows(conn.get());
    if (window || n > 0) {
      tables.push_back(t);
      counts.push_back(n);
    }
    return true;
  }

  // The claimed rows' `columns`, in the order of their tables.
  std::string claimed_rows(const std::string& columns) const {
    std::string sql;
    for (const std::string& t : tables)
      sql += (sql.empty() ? "select " : " union all select ") + columns + " from " + t + of_claim(CDR_ROW_CLAIMED);
    return sql;
  }

  // After the file is whole in `temp`: its mode, the copy, the mark, the
  // names. False when the export failed; everything it wrote is gone then.
  bool deliver() {
    if (chmod(temp.c_str(), 0644) != 0)
      cdr_log("[ERR][%s]:chmod 644 %s fail, %s\n", who, file.c_str(), strerror(errno));
    if (!send() || !mark()) return false;
    in_transaction = false;
    if (!take_name(temp, file)) {
      cdr_log("[ERR][%s]:rename %s %s fail, %s\n", who, temp.c_str(), file.c_str(), strerror(errno));
      unmark();
      return false;
    }
    temp.clear();
    if (sent.empty()) return true;
    const std::string to = std::string(cdr_file_mng.sending_dir) + "/" + file.substr(file.rfind('/') + 1);
    if (rename(sent.c_str(), to.c_str()) != 0) {
      cdr_log("[ERR][%s]:cp -f %s %s/ fail, %s\n", who, file.c_str(), cdr_file_mng.sending_dir, strerror(errno));
      return false;
    }
    sent.clear();
    return true;
  }

  // The copy to the sending folder, when copying is on, beside its name.
  bool send() {
    if (!cdr_file_mng.backup_flag) return true;
    const std::string dir = cdr_file_mng.sending_dir;
    // None configured, or one refused at start-up (which said why): the
    // files are still made, as before copying was asked for.
    if (dir.empty()) {
      cdr_log("[ERR][%s]:no sending directory, %s is not copied\n", who, file.c_str());
      return true;
    }
    if (!is_dir(dir)) {
      cdr_log("[INFO][%s]:mkdir -p -m755 %s\n", who, dir.c_str());
      bool made = make_dirs(dir);
      if (made && !is_dir(dir)) errno = ENOTDIR;  // something else has the name
      if (!made || !is_dir(dir)) {
        cdr_log("[ERR][%s]:mkdir -p -m755 %s fail, %s\n", who, dir.c_str(), strerror(errno));
        return false;
      }
    }
    if (!copy_beside(temp, dir, file.substr(file.rfind('/') + 1), sent)) {
      cdr_log("[ERR][%s]:cp -f %s %s/ fail, %s\n", who, file.c_str(), dir.c_str(), strerror(errno));
      return false;
    }
    return true;
  }

  // Marks exported exactly the rows of the claim, and commits.
  bool mark() {
    for (size_t i = 0; i < tables.size(); ++i) {
      std::string sql = "UPDATE " + tables[i] + " SET " + CDR_EXPORT_MARK + "=" + std::to_string(CDR_ROW_EXPORTED) +
                        of_claim(CDR_ROW_CLAIMED);
      if (mysql_getnores(conn.get(), sql.c_str()) != 0) {
        cdr_log_failure(conn.get(), who, sql.c_str());
        return false;
      }
      if (mysql_affected_rows(conn.get()) != counts[i]) {
        cdr_log("[ERR][%s]:%s marked %llu of the %llu rows claimed\n", who, sql.c_str(),
                static_cast<unsigned long long>(mysql_affected_rows(conn.get())),
                static_cast<unsigned long long>(counts[i]));
        return false;
      }
    }
    if (mysql_getnores(conn.get(), "COMMIT") == 0) return true;
    cdr_log_failure(conn.get(), who, "COMMIT");
    return committed_after_all();
  }

  // Whether a commit whose answer was lost took place: its rows are marked
  // then, else they are back as they were.
  bool committed_after_all() {
    conn.reset(mysql_conn("localhost", CDR_DB_NAME));
    in_transaction = false;
    for (size_t i = 0; i < tables.size(); ++i) {
      if (counts[i] == 0) continue;
      std::string sql = "SELECT COUNT(*) FROM " + tables[i] + of_claim(CDR_ROW_EXPORTED);
      MysqlResPtr res(mysql_getres(conn.get(), sql.c_str()));
      MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
      bool marked = row && row[0] && strtoull(row[0], nullptr, 10) == counts[i];
      if (marked) cdr_log("[WARN][%s]:the rows of claim %s are marked exported all the same\n", who, claim.c_str());
      return marked;
    }
    return false;
  }

  // The rows of a commit whose file could not take its name are new again.
  void unmark() {
    MysqlPtr again(mysql_conn("localhost", CDR_DB_NAME));
    for (const std::string& t : tables) {
      std::string sql = renew(t, CDR_ROW_EXPORTED);
      if (mysql_getnores(again.get(), sql.c_str()) != 0) cdr_log_failure(again.get(), who, sql.c_str());
    }
  }

  // Rolls the claim back and removes what the export wrote. The claim is
  // also lifted by hand, for a table whose engine has no transactions.
  void abandon() {
    if (in_transaction && conn) {
      in_transaction = false;
      if (mysql_query(conn.get(), "ROLLBACK") == 0)
        for (const std::string& t : tables) mysql_query(conn.get(), renew(t, CDR_ROW_CLAIMED).c_str());
    }
    for (std::string* path : {&temp, &sent})
      if (!path->empty()) {
        unlink(path->c_str());
        path->clear();
      }
  }
};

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
        clear_after[0] = '\0';
        t.state = 2;
      }
      break;
    case 2:
      get_tables();
      t.state = 3;
      break;
    case 3:
      if (t.cur_table_index < t.table_count) clear_table(t.table_name[t.cur_table_index++]);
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
  for (int i = 0; i < cdr_src_num; ++i) {
    prepare_record_tables(&cdr_src_set[i]);
    recover_exports(&cdr_src_set[i]);
  }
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

namespace {

void run_or_exit(MYSQL* conn, const std::string& sql) {
  if (mysql_getnores(conn, sql.c_str()) == 0) return;
  cdr_log_failure(conn, "prepare_record_tables", sql.c_str());
  exit(-1);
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

bool file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
  MysqlResPtr res(mysql_getres(conn, sql.c_str()));
  if (!res) run_or_exit(conn, sql);
  exported_windows out;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    if (!row[0] || !row[1]) continue;
    const std::string name = window_name(row[0], atoi(row[1]));
    if (!file_exists(std::string(psrc->csvPath) + "/" + psrc->recordTable + "_" + name + ".csv")) continue;
    out.names += (out.names.empty() ? "'" : ",'") + name + "'";
    out.rule = (out.rule == "FALSE" ? "" : out.rule + " OR ") + "(" + day_hour + "='" + row[0] + "' AND " + minute +
               "=" + row[1] + ")";
  }
  return out;
}

}  // namespace

void prepare_record_tables(const cdr_src* psrc) {
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  for (int hour = 0; hour < 24; ++hour) {
    char table[CDR_TABLE_NAME + 16];
    snprintf(table, sizeof table, "%s.%s_%02d", CDR_DB_NAME, psrc->recordTable, hour);
    const std::string alter = std::string("ALTER TABLE ") + table + " ";
    std::string sql = std::string("SHOW COLUMNS FROM ") + table + " LIKE '" + CDR_EXPORT_MARK + "'";
    MysqlResPtr res(mysql_getres(conn.get(), sql.c_str()));
    if (!res) run_or_exit(conn.get(), sql);
    MYSQL_ROW row = mysql_fetch_row(res.get());
    // The column comes in marking every row exported, which costs no more
    // than the column; the rows still to be exported are then made new,
    // and only then do new rows start new. A default of 2 left by a start
    // that stopped half-way tells that the rows are still to be sorted.
    bool sorting = row && row[4] && strcmp(row[4], "2") == 0;
    if (!row) {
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
}

namespace {

// Whether rows of `claim` are marked exported in a table of psrc.
bool claim_committed(MYSQL* conn, const cdr_src* psrc, const std::string& claim) {
  for (int hour = 0; hour < 24; ++hour) {
    const std::string sql = "SELECT 1 FROM " + export_job::table_of(psrc, hour) + " WHERE " + CDR_EXPORT_MARK + "=" +
                            std::to_string(CDR_ROW_EXPORTED) + " AND " + CDR_EXPORT_CLAIM + "=" + claim + " LIMIT 1";
    MysqlResPtr res(mysql_getres(conn, sql.c_str()));
    if (res && mysql_fetch_row(res.get())) return true;
  }
  return false;
}

// The copy of `file` beside its name `base` in the sending folder, renamed
// into place; false when it could not be made (logged).
bool copy_to_sending(const std::string& file, const std::string& base, const char* who) {
  const std::string dir = cdr_file_mng.sending_dir;
  std::string temp;
  if (!is_dir(dir) || !copy_beside(file, dir, base, temp) || rename(temp.c_str(), (dir + "/" + base).c_str()) != 0) {
    cdr_log("[ERR][%s]:cp -f %s %s/ fail, %s\n", who, file.c_str(), dir.c_str(), strerror(errno));
    if (!temp.empty()) unlink(temp.c_str());
    return false;
  }
  return true;
}

// The names ".<base>.<tag>" in `dir` whose base is one of psrc's files;
// each with its base and tag.
struct hidden_file {
  std::string path, base, tag;
};
std::vector<hidden_file> hidden_files(const std::string& dir, const cdr_src* psrc) {
  std::vector<hidden_file> out;
  DirPtr d(opendir(dir.c_str()));
  if (!d) return out;
  const std::string head = std::string(".") + psrc->recordTable + "_";
  while (const dirent* e = readdir(d.get())) {
    const std::string_view name = e->d_name;
    const size_t csv = name.rfind(".csv.");
    if (!name.starts_with(head) || csv == std::string_view::npos) continue;
    out.push_back({dir + "/" + std::string(name), std::string(name.substr(1, csv + 3)),
                   std::string(name.substr(csv + 5))});
  }
  return out;
}

}  // namespace

void recover_exports(const cdr_src* psrc) {
  constexpr const char* kWho = "recover_exports";
  const std::string folder = psrc->csvPath;
  const bool copying = cdr_file_mng.backup_flag && cdr_file_mng.sending_dir[0] != '\0';
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  std::vector<std::string> resend;
  // An export whose rows were marked but whose file had no name yet when the
  // collector stopped: the file takes it now. Any other is what an export
  // that never committed left.
  for (const hidden_file& h : hidden_files(folder, psrc)) {
    const std::string file = folder + "/" + h.base;
    const bool claim = !h.tag.empty() && h.tag.find_first_not_of("0123456789") == std::string::npos;
    if (claim && claim_committed(conn.get(), psrc, h.tag) && take_name(h.path, file)) {
      cdr_log("[WARN][%s]:%s takes its name: the rows of claim %s were marked exported before the collector "
              "stopped\n",
              kWho, file.c_str(), h.tag.c_str());
      resend.push_back(h.base);
      continue;
    }
    cdr_log("[INFO][%s]:remove %s, left by an export that did not end\n", kWho, h.path.c_str());
    unlink(h.path.c_str());
  }
  if (!copying) return;
  // A copy left beside its name in the sending folder: the file it was
  // made from, when there, is copied again whole; the copy is removed.
  for (const hidden_file& h : hidden_files(cdr_file_mng.sending_dir, psrc)) {
    cdr_log("[INFO][%s]:remove %s, left by an export that did not end\n", kWho, h.path.c_str());
    unlink(h.path.c_str());
    if (file_exists(folder + "/" + h.base) && !exists(std::string(cdr_file_mng.sending_dir) + "/" + h.base))
      resend.push_back(h.base);
  }
  for (const std::string& base : resend) {
    if (exists(std::string(cdr_file_mng.sending_dir) + "/" + base)) continue;
    copy_to_sending(folder + "/" + base, base, kWho);
  }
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
  unsigned elapsed = cdr_clock_timer();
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

// ---------------------------------------------------------------- exports

int create_csv(cdr_src* psrc) {
  constexpr const char* kWho = "create_csv";
  export_job job(psrc, kWho);
  tm now = local_tm(sched.current_time);
  cdr_log("[INFO][create_csv]:prepare to create %s from %s at %02d:%02d:%02d\n", job.file.c_str(),
          job.table.c_str(), now.tm_hour, now.tm_min, now.tm_sec);
  cdr_note_created_file(job.file.c_str());
  last_export_written = false;

  std::string sql;
  int err = 0;
  if (job.take()) {
    // The server writes the file beside its name, under one no other
    // export has.
    job.temp = beside(job.file, job.claim);
    sql = job.claimed_rows("key_sys_id,instance" + cdr_sql_columns(psrc->define.outFieldList) + ",srcCode") +
          " into outfile " + cdr_sql_literal(job.conn.get(), job.temp);
    // A name already there is refused, as the server refuses it.
    if (exists(job.file))
      err = ER_FILE_EXISTS_ERROR;
    else if (mysql_getnores(job.conn.get(), sql.c_str()) != 0)
      err = static_cast<int>(mysql_errno(job.conn.get()));
  } else {
    sql = job.failed_sql;
    err = static_cast<int>(mysql_errno(job.conn.get()));
  }
  if (err != 0) {
    cdr_log("[ERR %d][create_csv]:Create %s fail,SQL=%s\n", err, job.file.c_str(), sql.c_str());
    return -1;
  }
  if (!job.deliver()) return -1;
  last_export_written = true;
  cdr_log("[SQL]:%s\n", sql.c_str());
  cdr_log("[INFO][create_csv]:create csv file %s successfully,chmod 644 %s\n", job.file.c_str(), job.file.c_str());
  return 0;
}

int create_dat_for_qmt1(cdr_src* psrc) {
  constexpr const char* kWho = "create_dat_for_qmt1";
  export_job job(psrc, kWho);
  tm now = local_tm(sched.current_time);
  cdr_log("[INFO][create_dat_for_qmt1]:prepare to create %s version-1 from %s at %02d:%02d:%02d\n",
          job.file.c_str(), job.table.c_str(), now.tm_hour, now.tm_min, now.tm_sec);
  cdr_note_created_file(job.file.c_str());
  last_export_written = false;

  if (!job.take()) {
    cdr_log_failure(job.conn.get(), kWho, job.failed_sql.c_str());
    return -1;
  }
  std::string_view fields = psrc->define.outFieldList;
  if (fields.starts_with(',')) fields.remove_prefix(1);
  std::string sql = job.claimed_rows(cdr_sql_columns(fields));
  MysqlResPtr res(mysql_getres(job.conn.get(), sql.c_str()));
  // Rows without the report's 27 columns cannot be laid out.
  if (!res || mysql_num_fields(res.get()) != QMT1_COLUMNS) {
    cdr_log_failure(job.conn.get(), kWho, sql.c_str());
    return -1;
  }
  // Like the server's CSV export, the report never replaces a name (file
  // or link) that is there; its temporary file carries the claim number,
  // as the CSV's does, for a start after a stop between mark and name.
  if (exists(job.file) || !write_report_beside(job.file, job.claim, res.get(), now, job.temp)) {
    cdr_log("[ERR][create_dat_for_qmt1]:create %s version-1 fail\n", job.file.c_str());
    return -1;
  }
  if (!job.deliver()) return -1;
  last_export_written = true;
  return 0;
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

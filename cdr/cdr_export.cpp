#include "cdr_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mysqld_error.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cdr_fields.h"
#include "cdrdb.h"
#include "clock.h"
#include "omcDbLib.h"
#include "raii.h"
#include "report_qmt1.h"

namespace {

constexpr const char* kRecover = "recover_exports";
// Why a file beside its name is kept (the end of the name it is kept as).
constexpr const char* kNameTaken = "name-taken";
constexpr const char* kStateUnknown = "state-unknown";

// Whether the export now in last_create_file committed its file, and its
// size as written. One that did not is checked as an empty file, never by
// a file an earlier pass left; one that did by what it wrote, also while
// its name waits for a later recovery.
bool last_export_written;
off_t last_export_size;

// Whether a recovery left a claim whose copy may be owed in the sending
// folder, which was missing: an export makes no new one meanwhile, as the
// next recovery would take the new, empty one for the folder it left.
bool sending_folder_away;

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

// Anything under the name, a link included.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// What has a name in csvPath or the sending folder, which others may write:
// only a regular file is taken, never what a link points at.
enum class kind { none, regular, other };
kind kind_of(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return kind::none;
  return S_ISREG(st.st_mode) ? kind::regular : kind::other;
}

// The regular file `path` opened for reading, never through a link (nor
// waiting on a FIFO put in its place), with its stat; none with errno set.
UniqueFd open_regular(const std::string& path, struct stat* st) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fd;
  if (fstat(fd.get(), st) != 0) return UniqueFd();
  if (!S_ISREG(st->st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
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

std::string folder_of(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::string name_of(const std::string& file) { return file.substr(file.rfind('/') + 1); }

// The name ".<name>.<tag>" beside `file` in its folder.
std::string beside(const std::string& file, const std::string& tag) {
  size_t slash = file.rfind('/');
  return file.substr(0, slash + 1) + "." + file.substr(slash + 1) + "." + tag;
}

// Puts what a folder (its names) holds on disk. False with errno set.
bool on_disk(const std::string& folder) {
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  return fd && fsync(fd.get()) == 0;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` is the file `was` describes (the same one, whoever gave
// it that name).
bool same_file(const std::string& path, const struct stat& was) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && same_inode(st, was);
}

// How a rename of a file the collector checked by its fd went.
enum class naming {
  named,
  failed,   // errno says why
  swapped,  // something else had taken the checked file's place
};

// A rename gives the name to whatever has the old one by then: a link (or
// any other file) swapped in after the check. So the name is looked at
// after the rename, and anything but the checked file is taken off it
// again, back to where it was (or removed, when that name is taken
// meanwhile: it is none of ours). The checked file is held open until
// then, so that its inode cannot be given to what takes its place. A link
// made from the fd itself (linkat of /proc/self/fd/N) would need no look,
// but fs.protected_hardlinks refuses it for a file the collector does not
// own, such as the server's CSV, unless the collector runs as root.
// With `gone_named`, a name found free counts as given: what took it was
// taken away since.
naming looked_at(const std::string& from, const std::string& to, const struct stat& was, bool gone_named = false) {
  struct stat st {};
  if (lstat(to.c_str(), &st) != 0 ? gone_named : same_inode(st, was)) return naming::named;
  if (renameat2(AT_FDCWD, to.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE) != 0) unlink(to.c_str());
  return naming::swapped;
}

// Gives `temp`, the file `was`, the name `file` unless something has it
// already (file or link).
naming take_name(const std::string& temp, const std::string& file, const struct stat& was) {
  // A stop between the link and the unlink below left both names to it.
  struct stat st {};
  if (lstat(temp.c_str(), &st) == 0 && same_inode(st, was) && same_file(file, st))
    return unlink(temp.c_str()) == 0 ? naming::named : naming::failed;
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL) return naming::failed;
    // A file system without the flag: a link, which refuses a name as well.
    if (link(temp.c_str(), file.c_str()) != 0) return naming::failed;
    unlink(temp.c_str());
  }
  return looked_at(temp, file, was);
}

// A copy, the file `was`, renamed over its name `to`, as cp -f replaces it.
// The sending side may take it away the instant it has its name: only
// another file found under the name is a swap.
naming give_copy_name(const std::string& temp, const std::string& to, const struct stat& was) {
  if (rename(temp.c_str(), to.c_str()) != 0) return naming::failed;
  return looked_at(temp, to, was, true);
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

// A copy the collector made, held open until it has its name.
struct held_copy {
  UniqueFd fd;
  struct stat st {};
};

// The first half of cp -f file dir/: the copy of the open file `in` is
// written beside its name `base` in dir, into `temp` (held in `made`, when
// given), and put on disk; it takes the name by rename, so that the sending
// side never picks up half a file. False with errno set, and nothing left
// behind, unless `keep_cut`: then what was written stays, cut short.
bool copy_beside(int in, const std::string& dir, const std::string& base, std::string& temp, held_copy* made,
                 bool keep_cut = false) {
  temp = dir + "/." + base + ".XXXXXX";
  UniqueFd out(make_temp(temp));
  if (!out) return false;
  bool ok = true;
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(in, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0 || !(ok = write_all(out.get(), buf, static_cast<size_t>(n)))) break;
    at += n;
  }
  ok = ok && fchmod(out.get(), 0644) == 0 && fsync(out.get()) == 0;
  if (ok && made) {
    made->fd.reset(fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
    ok = made->fd && fstat(made->fd.get(), &made->st) == 0;
  }
  ok = close(out.release()) == 0 && ok;
  return keep_cut ? ok : remove_unless(ok, temp);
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

// The serious alarm of a failed export of psrc's element type.
void alarm_export(const cdr_src* psrc) {
  insertSeriousAlarmLog(CDR_ALARM_COMP_EXPORT, cdr_export_alarm_code(psrc->sysTypeNo));
}

// A name an export's file or copy has, or would take, held by something
// that is no regular file (a link, say): it is neither followed, nor named,
// nor replaced, nor removed, and is said with the alarm of a failed export
// whenever an export or a recovery meets it.
void leave_alone(const cdr_src* psrc, const std::string& path, const char* who) {
  cdr_log("[ERR][%s]:leave %s alone, it is no regular file\n", who, path.c_str());
  alarm_export(psrc);
}

// Gives the copy `copy` (the file `made`) of the named file `in` its name
// `to` in the sending folder, as cp -f does, once its claim is committed,
// while this collector holds the folder's lock and the claim's row. False
// while the copy stays owed, logged and alarmed: its name held by
// something else, a rename that failed, or a copy swapped away before its
// name or gone from beside it with nothing under its name (only the lock
// holder names or removes copies there, so another hand took it), made
// again from `in` beside its name. `file` is the named file and `mark`
// its name beside it under its claim.
bool name_owed_copy(const cdr_src* psrc, int in, const std::string& copy, const held_copy& made,
                    const std::string& to, const std::string& file, const std::string& mark, const char* who) {
  if (kind_of(to) == kind::other) {
    leave_alone(psrc, to, who);
    return false;
  }
  const naming n = give_copy_name(copy, to, made.st);
  if (n == naming::named) return true;
  if (n == naming::swapped) {
    leave_alone(psrc, copy, who);
  } else if (errno == ENOENT && kind_of(to) == kind::regular) {
    // The start of another collector that held the folder meanwhile named
    // it from the same file.
    cdr_log("[WARN][%s]:%s has its name already, its copy is delivered\n", who, to.c_str());
    return true;
  } else {
    const bool gone = errno == ENOENT;
    cdr_log("[ERR][%s]:rename %s %s fail, %s; the copy %s beside its name\n", who, copy.c_str(), to.c_str(),
            strerror(errno), gone ? "is made again" : "stays owed");
    alarm_export(psrc);
    if (!gone) return false;
  }
  // One that fails is left cut short beside the name, where it says that
  // the copy is still owed (settle): nothing else would, the file having
  // its name.
  std::string again;
  if (copy_beside(in, folder_of(to), name_of(to), again, nullptr, true)) return false;
  cdr_log("[ERR][%s]:cp -f %s %s/ fail, %s\n", who, name_of(to).c_str(), folder_of(to).c_str(), strerror(errno));
  if (!again.empty()) return false;
  // Not even begun (no room for a new file there): the file itself goes
  // beside its name again, as a second name, which says to the recovery
  // that its copy never had a name. A link needs no room for data; where
  // it is refused, the name itself goes back.
  const bool linked = link(file.c_str(), mark.c_str()) == 0;
  if (!linked && rename(file.c_str(), mark.c_str()) != 0) {
    cdr_log("[ERR][%s]:keep %s as %s fail, %s; its copy is owed\n", who, file.c_str(), mark.c_str(), strerror(errno));
    return false;
  }
  on_disk(folder_of(mark));
  cdr_log("[ERR][%s]:keep %s as %s%s, its copy is owed\n", who, file.c_str(), mark.c_str(), linked ? " as well" : "");
  return false;
}

std::string table_of(const cdr_src* psrc, int hour) {
  char name[CDR_TABLE_NAME + 16];
  snprintf(name, sizeof name, "%s.%s_%02d", CDR_DB_NAME, psrc->recordTable, hour);
  return name;
}

// ---------------------------------------------------------------- claims

std::string forget_claim_sql(const std::string& claim) {
  return std::string("DELETE FROM ") + CDR_EXPORT_CLAIMS + " WHERE exportClaim=" + claim;
}

// The claim's file and its copy have their names: nothing needs to tell
// their state any more. A row left (the server refused) says only what is
// true.
void forget_claim(MYSQL* conn, const std::string& claim, const char* who) {
  const std::string sql = forget_claim_sql(claim);
  if (mysql_getnores(conn, sql.c_str()) != 0) cdr_log_failure(conn, who, sql.c_str());
}

// The row that says the claim's rows are marked exported, for its file at
// `file`, exported at `at`.
std::string claim_row_sql(MYSQL* conn, const std::string& claim, const std::string& file, time_t at) {
  return std::string("INSERT INTO ") + CDR_EXPORT_CLAIMS + " (exportClaim,fileName,claimTime) VALUES (" + claim + "," +
         cdr_sql_literal(conn, file) + ",FROM_UNIXTIME(" + std::to_string(at) + "))";
}

enum class claim_state { committed, open, unknown };

// Whether the export of `claim` committed its mark, for its file named
// `name`: the claim's row names its file, and a file under another name is
// not that claim's. The row is read with a lock: a commit still on its way
// (from a collector that stopped right after it sent it) is waited for. A
// claim without a row may be one of a build before the table, whose rows
// tell; a table that cannot be read leaves it unknown, unless another one
// shows them.
claim_state state_of(MYSQL* conn, const cdr_src* psrc, const std::string& claim, const std::string& name,
                     const char* who = kRecover) {
  const std::string noted = std::string("SELECT fileName FROM ") + CDR_EXPORT_CLAIMS + " WHERE exportClaim=" + claim +
                            " LOCK IN SHARE MODE";
  MysqlResPtr res(mysql_getres(conn, noted.c_str()));
  if (!res) {
    cdr_log_failure(conn, who, noted.c_str());
    return claim_state::unknown;
  }
  if (MYSQL_ROW row = mysql_fetch_row(res.get()))
    return name_of(cdr_text(row[0])) == name ? claim_state::committed : claim_state::open;
  bool unknown = false;
  for (int hour = 0; hour < 24; ++hour) {
    const std::string sql = "SELECT 1 FROM " + table_of(psrc, hour) + " WHERE " + CDR_EXPORT_MARK + "=" +
                            std::to_string(CDR_ROW_EXPORTED) + " AND " + CDR_EXPORT_CLAIM + "=" + claim + " LIMIT 1";
    res.reset(mysql_getres(conn, sql.c_str()));
    if (!res) {
      cdr_log_failure(conn, who, sql.c_str());
      unknown = true;
      // The other tables would wait as long each.
      if (omcdb_lock_met()) break;
    } else if (mysql_fetch_row(res.get())) {
      return claim_state::committed;
    }
  }
  return unknown ? claim_state::unknown : claim_state::open;
}

// Whether this collector's lock session holds the lock of csvPath `path`
// now, as `conn` sees it; `holder` says who does otherwise.
bool holds_lock(MYSQL* conn, const std::string& path, std::string* holder);

// Opens the transaction on `conn` in which the files of the committed
// `claim` take their names and its row goes: it holds the claim's row, so
// that the recovery of a collector that takes the folder meanwhile waits
// for it, and it sees the folder's lock held by this collector. Otherwise
// (said, and rolled back) nothing of the folder is touched: the collector
// that holds the lock recovers it. Whether the claim has its row.
std::optional<bool> fence_claim(MYSQL* conn, const cdr_src* psrc, const std::string& claim, const char* who) {
  const std::string sql =
      std::string("SELECT 1 FROM ") + CDR_EXPORT_CLAIMS + " WHERE exportClaim=" + claim + " FOR UPDATE";
  if (mysql_getnores(conn, "START TRANSACTION") != 0) {
    cdr_log_failure(conn, who, "START TRANSACTION");
    return std::nullopt;
  }
  MysqlResPtr res(mysql_getres(conn, sql.c_str()));
  if (!res) {
    cdr_log_failure(conn, who, sql.c_str());
    mysql_query(conn, "ROLLBACK");
    return std::nullopt;
  }
  const bool row = mysql_fetch_row(res.get()) != nullptr;
  std::string holder;
  if (!holds_lock(conn, psrc->csvPath, &holder)) {
    cdr_log("[ERR][%s]:the lock of %s is not this collector's (%s), the files of claim %s are left to the one "
            "that holds it\n", who, psrc->csvPath, holder.c_str(), claim.c_str());
    mysql_query(conn, "ROLLBACK");
    return std::nullopt;
  }
  return row;
}

// ---------------------------------------------------------------- exports

// One export of a source's window.
//
// An hourly table holds the records collected in its hour, whatever their
// release time, so an export takes every row of its table that no export
// has taken, and with them the rows that came late into the tables of
// hours no window to come reads (cdr_late_hours).
struct export_job {
  const cdr_src* src;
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

  export_job(const cdr_src* psrc, const char* writer) : src(psrc), who(writer) {
    int hour = get_time_condition(condition, "releaseTime", date);
    file = std::string(psrc->csvPath) + "/" + psrc->recordTable + "_" + date + ".csv";
    table = table_of(psrc, hour);
    for (int h : cdr_late_hours(hour)) late.push_back(table_of(psrc, h));
  }
  ~export_job() { abandon(); }

  std::string of_claim(int state) const {
    return " WHERE " + std::string(CDR_EXPORT_MARK) + "=" + std::to_string(state) + " AND " + CDR_EXPORT_CLAIM + "=" +
           claim;
  }

  // Makes the rows of the claim in table t that are in state `from` new.
  std::string renew(const std::string& t, int from) const {
    return "UPDATE " + t + " SET " + CDR_EXPORT_MARK + "=" + std::to_string(CDR_ROW_NEW) + "," + CDR_EXPORT_CLAIM +
           "=0" + of_claim(from);
  }

  // Whether nothing has the file's name: a name that is there (file or
  // link) is never replaced, as the server refuses it.
  bool name_free() const {
    const kind there = kind_of(file);
    if (there == kind::other) leave_alone(src, file, who);
    return there == kind::none;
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

  // Rows left claimed are taken as new ones: a build before the claim
  // number left them under claim 0, and a table without transactions keeps
  // the claim of an export that did not end past its rollback. Only the
  // holder of the folder's lock exports there, one export at a time, so no
  // export of another is on its way with them (an uncommitted claim of a
  // table with transactions is seen new, and waited for).
  bool take_from(const std::string& t, bool window) {
    std::string sql = "UPDATE " + t + " SET " + CDR_EXPORT_MARK + "=" + std::to_string(CDR_ROW_CLAIMED) + "," +
                      CDR_EXPORT_CLAIM + "=" + claim + " WHERE " + CDR_EXPORT_MARK + " IN (" +
                      std::to_string(CDR_ROW_NEW) + "," + std::to_string(CDR_ROW_CLAIMED) + ")";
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

  // Puts what `folder` names on disk; false (logged) when it could not.
  bool synced(const std::string& folder) {
    if (on_disk(folder)) return true;
    cdr_log("[ERR][%s]:fsync %s fail, %s\n", who, folder.c_str(), strerror(errno));
    return false;
  }

  // After the file is whole in `temp`: its mode, the copy, both on disk,
  // the mark, the names. False when the export failed; everything it wrote
  // is gone then, unless its rows stay marked exported.
  bool deliver() {
    // Only the regular file the export wrote: something put in its place
    // (a link) is neither changed nor read.
    struct stat written {};
    UniqueFd fd = open_regular(temp, &written);
    if (!fd) {
      cdr_log("[ERR][%s]:open %s fail, %s\n", who, temp.c_str(), strerror(errno));
      return false;
    }
    if (fchmod(fd.get(), 0644) != 0)
      cdr_log("[ERR][%s]:chmod 644 %s fail, %s\n", who, file.c_str(), strerror(errno));
    if (fsync(fd.get()) != 0) {
      cdr_log("[ERR][%s]:fsync %s fail, %s\n", who, temp.c_str(), strerror(errno));
      return false;
    }
    held_copy copied_as;
    if (!send(fd.get(), &copied_as)) return false;
    const std::string sending = cdr_file_mng.sending_dir;
    if (!synced(folder_of(file)) || (!sent.empty() && !synced(sending))) return false;
    last_export_size = written.st_size;
    if (!mark()) return false;
    in_transaction = false;
    last_export_written = true;
    return name_files(fd.get(), written, copied_as);
  }

  // After the commit: the file's name, then its copy's, and the claim's
  // row goes once both have them on disk, in the transaction that holds the
  // row while the folder's lock is this collector's (fence_claim). A copy
  // that cannot take its name stays owed beside it, and so does the row,
  // for the recovery before the next export. False when the export failed.
  bool name_files(int fd, const struct stat& written, const held_copy& copied_as) {
    const std::optional<bool> row = fence_claim(conn.get(), src, claim, who);
    if (!row || !*row) keep_for_recovery();
    if (!row) return left_to_recovery();
    if (!*row) {
      // The recovery of the collector that held the folder meanwhile named
      // the files, and its row went with it.
      mysql_query(conn.get(), "ROLLBACK");
      if (!same_file(file, written)) {
        cdr_log("[ERR][%s]:claim %s has no row, %s is left to the recovery\n", who, claim.c_str(), file.c_str());
        return left_to_recovery();
      }
      cdr_log("[WARN][%s]:%s has its name already, its export is delivered\n", who, file.c_str());
      return true;
    }
    const naming named_as = take_name(temp, file, written);
    if (named_as != naming::named) {
      const int err = errno;
      // Another collector's start may have given it its name meanwhile.
      if (named_as == naming::swapped || !same_file(file, written)) {
        mysql_query(conn.get(), "ROLLBACK");
        if (named_as == naming::swapped) {
          // What had taken its place went back beside the name: none of
          // ours, left there, and the export has failed.
          leave_alone(src, temp, who);
          temp.clear();
        } else {
          cdr_log("[ERR][%s]:rename %s %s fail, %s\n", who, temp.c_str(), file.c_str(), strerror(err));
        }
        switch (unmark()) {
          case renewed::yes:
            last_export_written = false;  // nothing delivered
            return false;
          case renewed::not_ours:
            keep_for_recovery();
            return left_to_recovery();
          case renewed::no:
            break;
        }
        // Rows that cannot be made new again keep their file, and its
        // copy, beside their names for the next start. A file swapped away
        // is held by fd alone: it is written again under a name of its
        // claim that nothing has.
        if (named_as == naming::swapped) {
          std::string again;
          held_copy made;
          const std::string kept = beside(file, claim) + "." + kStateUnknown;
          if (copy_beside(fd, folder_of(file), name_of(file), again, &made) &&
              take_name(again, kept, made.st) == naming::named)
            temp = kept;
          else if (!again.empty())
            unlink(again.c_str());
        }
        cdr_log("[ERR][%s]:the rows of claim %s stay marked exported, %s is kept for the next start\n", who,
                claim.c_str(), temp.empty() ? "nothing" : temp.c_str());
        keep_for_recovery();
        return left_to_recovery();
      }
      cdr_log("[WARN][%s]:%s has its name already, its export is delivered\n", who, file.c_str());
    }
    temp.clear();
    // The claim's row goes only once the name is on disk: after a power
    // cut it is what tells a recovery that the file beside its name holds
    // marked rows, whatever the clearing deleted.
    const bool named = synced(folder_of(file));
    bool copied = true;
    if (!sent.empty()) {
      const std::string sending = cdr_file_mng.sending_dir;
      copied = name_owed_copy(src, fd, sent, copied_as, sending + "/" + name_of(file), file, beside(file, claim), who);
      sent.clear();  // named, or owed beside its name
      synced(sending);
    }
    if (named && copied) forget_claim(conn.get(), claim, who);
    if (mysql_getnores(conn.get(), "COMMIT") != 0) cdr_log_failure(conn.get(), who, "COMMIT");
    return copied;
  }

  void keep_for_recovery() {
    temp.clear();
    sent.clear();
  }

  // A committed export whose file a later recovery names has failed: its
  // alarm, whether or not the source has a notice entry.
  bool left_to_recovery() const {
    alarm_export(src);
    return false;
  }

  // The copy of `in`, the file, to the sending folder, when copying is on,
  // beside its name (the file `made`).
  bool send(int in, held_copy* made) {
    if (!cdr_file_mng.backup_flag) return true;
    const std::string dir = cdr_file_mng.sending_dir;
    // None configured, or one refused at start-up (which said why): the
    // files are still made, as before copying was asked for.
    if (dir.empty()) {
      cdr_log("[ERR][%s]:no sending directory, %s is not copied\n", who, file.c_str());
      return true;
    }
    if (!is_dir(dir) && sending_folder_away) {
      cdr_log("[ERR][%s]:the sending folder %s is missing and copies may be owed there, %s waits for it\n", who,
              dir.c_str(), file.c_str());
      return false;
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
    if (!copy_beside(in, dir, name_of(file), sent, made)) {
      cdr_log("[ERR][%s]:cp -f %s %s/ fail, %s\n", who, file.c_str(), dir.c_str(), strerror(errno));
      return false;
    }
    return true;
  }

  // Marks exported exactly the rows of the claim, with the claim's row
  // that says so until the file has its name, and commits.
  bool mark() {
    const std::string note = claim_row_sql(conn.get(), claim, file, cdr_export_time());
    if (mysql_getnores(conn.get(), note.c_str()) != 0) {
      cdr_log_failure(conn.get(), who, note.c_str());
      return false;
    }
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
    // Fenced on the folder's lock: after the server ended this one's lock
    // session, another collector may hold the folder, and its recovery
    // takes what this export left beside the names for one that never
    // committed.
    std::string holder;
    if (!holds_lock(conn.get(), src->csvPath, &holder)) {
      cdr_log("[ERR][%s]:the lock of %s is not this collector's (%s), the rows of claim %s are not marked\n", who,
              src->csvPath, holder.c_str(), claim.c_str());
      return false;
    }
    if (mysql_getnores(conn.get(), "COMMIT") == 0) return true;
    cdr_log_failure(conn.get(), who, "COMMIT");
    return committed_after_all();
  }

  // Whether a commit whose answer was lost took place: the claim's row,
  // read with a lock, says (the commit may still be on its way). When it
  // cannot be read, the file and its copy stay beside their names for the
  // recovery before the next export, which reads it again.
  bool committed_after_all() {
    conn.reset(mysql_conn("localhost", CDR_DB_NAME));
    in_transaction = false;
    switch (state_of(conn.get(), src, claim, name_of(file), who)) {
      case claim_state::committed:
        cdr_log("[WARN][%s]:the rows of claim %s are marked exported all the same\n", who, claim.c_str());
        return true;
      case claim_state::open:
        return false;
      case claim_state::unknown:
        break;
    }
    cdr_log("[ERR][%s]:the state of claim %s can not be read, %s is kept for the next recovery\n", who,
            claim.c_str(), temp.c_str());
    keep_for_recovery();
    // Most likely committed: told as one whose names wait for the recovery,
    // never as an empty file.
    last_export_written = true;
    return left_to_recovery();
  }

  // The rows of a commit whose file could not take its name are new again,
  // all or none: rows made new beside rows still marked would go out again
  // once the file kept for them takes its name. And only while the folder's
  // lock is this collector's, as seen in the same transaction: the
  // collector that holds it otherwise may have named the file meanwhile, and
  // its recovery names it anyway.
  enum class renewed { yes, no, not_ours };
  renewed unmark() {
    MysqlPtr again(mysql_conn("localhost", CDR_DB_NAME));
    std::vector<std::string> steps = {"START TRANSACTION"};
    for (const std::string& t : tables) steps.push_back(renew(t, CDR_ROW_EXPORTED));
    steps.push_back(forget_claim_sql(claim));
    for (const std::string& sql : steps) {
      if (mysql_getnores(again.get(), sql.c_str()) == 0) continue;
      cdr_log_failure(again.get(), who, sql.c_str());
      return renewed::no;  // the connection's end rolls the rest back
    }
    std::string holder;
    if (!holds_lock(again.get(), src->csvPath, &holder)) {
      cdr_log("[ERR][%s]:the lock of %s is not this collector's (%s), the rows of claim %s stay marked exported, "
              "its files are left to the one that holds it\n", who, src->csvPath, holder.c_str(), claim.c_str());
      return renewed::not_ours;
    }
    if (mysql_getnores(again.get(), "COMMIT") == 0) return renewed::yes;
    cdr_log_failure(again.get(), who, "COMMIT");
    return renewed::no;
  }

  // Rolls the claim back and removes what the export wrote. A table whose
  // engine has no transactions keeps the claim past the ROLLBACK, which
  // warns so: it is lifted by hand, but not after a lock held elsewhere
  // refused a statement (each table's statement would wait as long again);
  // the next export takes those rows then (take_from).
  void abandon() {
    if (in_transaction && conn) {
      in_transaction = false;
      if (mysql_query(conn.get(), "ROLLBACK") == 0 && mysql_warning_count(conn.get()) > 0)
        for (const std::string& t : tables) {
          if (omcdb_lock_met()) break;
          if (mysql_query(conn.get(), renew(t, CDR_ROW_CLAIMED).c_str()) != 0) omcdb_note_lock(mysql_errno(conn.get()));
        }
    }
    for (std::string* path : {&temp, &sent})
      if (!path->empty()) {
        unlink(path->c_str());
        path->clear();
      }
  }
};

// ---------------------------------------------------------------- the lock of a folder

// The csvPath folders whose lock this collector holds. The lock is a named
// lock of the database ("cdrExport.<MD5 of csvPath>"): every collector on
// the database sees it, whatever file system csvPath lies on and whether
// that folder can be opened, and the server lets it go as soon as the
// session that holds it ends (its collector stopped or was killed). One
// session of ours holds them all, without reconnecting by itself: when the
// server has ended it, its locks are gone and are taken again, or found
// another's. A process forked from a collector holds none of its locks,
// and must never close the session that holds them.
MYSQL* lock_conn;
pid_t lock_pid;
std::vector<std::string> held;  // csvPath of each lock taken in lock_conn

// Why this collector leaves a source to another, as last said in the log.
enum class standby : unsigned char {
  no,
  other,   // another collector holds its folder
  failed,  // the lock of its folder cannot be taken
};
standby standing_by[CDR_MAX_SRC];
time_t watched_at;

enum class folder_state {
  held,    // this collector holds the lock
  taken,   // and took it now
  other,   // another collector holds it
  failed,  // the lock cannot be taken (lock_failure says why): nobody can
           // tell whether another collector exports there
};
std::string lock_failure;

bool listed(const std::vector<std::string>& v, const std::string& path) {
  return std::find(v.begin(), v.end(), path) != v.end();
}

// Whether lock_conn is a live session of this process; its locks are
// forgotten when it is not.
bool lock_conn_alive() {
  if (lock_pid != getpid()) {
    lock_conn = nullptr;  // the parent's, left alone
    held.clear();
    lock_pid = getpid();
  } else if (lock_conn && mysql_ping(lock_conn) != 0) {
    if (!held.empty())
      cdr_log("[WARN][%s]:the session that held the locks of the export folders has ended, %s; they are taken "
              "again\n", kRecover, mysql_error(lock_conn));
    mysql_close(lock_conn);
    lock_conn = nullptr;
    held.clear();
  }
  return lock_conn != nullptr;
}

// The name of the lock of csvPath `path`, as SQL.
std::string lock_name(MYSQL* conn, const std::string& path) {
  return "CONCAT('cdrExport.',MD5(" + cdr_sql_literal(conn, path) + "))";
}

bool holds_lock(MYSQL* conn, const std::string& path, std::string* holder) {
  const std::string sql = "SELECT IS_USED_LOCK(" + lock_name(conn, path) + ")";
  MysqlResPtr res(mysql_getres(conn, sql.c_str()));
  MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
  if (!row) {
    *holder = std::string("SQL=") + sql + " fail, " + mysql_error(conn);
    return false;
  }
  // A session id of the server's life before a restart may be another's
  // now: the lock session must answer as well.
  const bool ours = lock_conn && listed(held, path) && row[0] &&
                    strtoull(row[0], nullptr, 10) == mysql_thread_id(lock_conn) && mysql_ping(lock_conn) == 0;
  *holder = !row[0] ? std::string("no session holds it") : std::string("session ") + row[0] + " holds it";
  return ours;
}

// Takes the lock of csvPath `path`, waiting up to `wait` seconds for
// another collector to let it go.
folder_state take_folder(const std::string& path, int wait) {
  if (lock_conn_alive() && listed(held, path)) return folder_state::held;
  if (!lock_conn) {
    lock_conn = mysql_conn("localhost", CDR_DB_NAME);
    my_bool reconnect = 0;
    mysql_options(lock_conn, MYSQL_OPT_RECONNECT, &reconnect);
  }
  const std::string sql = "SELECT GET_LOCK(" + lock_name(lock_conn, path) + "," + std::to_string(wait) + ")";
  MysqlResPtr res(mysql_getres(lock_conn, sql.c_str()));
  MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
  if (!row || !row[0]) {
    lock_failure = (res ? std::string("no answer") : std::string(mysql_error(lock_conn))) + ", SQL=" + sql;
    return folder_state::failed;
  }
  if (strcmp(row[0], "1") != 0) return folder_state::other;
  held.push_back(path);
  return folder_state::taken;
}

standby* standby_of(const cdr_src* psrc) {
  const long index = psrc - cdr_src_set;
  return index >= 0 && index < CDR_MAX_SRC ? &standing_by[index] : nullptr;
}

// Whether this collector may export psrc and recover its files; `taken`
// when it took the folder's lock now.
bool may_export(const cdr_src* psrc, bool* taken, int wait = 0) {
  standby* said = standby_of(psrc);
  const standby was = said ? *said : standby::no;
  const folder_state state = take_folder(psrc->csvPath, wait);
  *taken = state == folder_state::taken;
  const standby now = state == folder_state::other    ? standby::other
                      : state == folder_state::failed ? standby::failed
                                                      : standby::no;
  if (said) *said = now;
  if (!said || now != was) {
    if (now == standby::other)
      cdr_log("[INFO][%s]:another collector exports into %s, this one stands by\n", kRecover, psrc->csvPath);
    if (now == standby::failed) {
      cdr_log("[ERR][%s]:lock %s fail, %s, this one stands by as if another collector exported into it\n",
              kRecover, psrc->csvPath, lock_failure.c_str());
      alarm_export(psrc);
    }
    if (was == standby::other && *taken)
      cdr_log("[INFO][%s]:the other collector of %s has stopped, this one takes over\n", kRecover, psrc->csvPath);
  }
  return now == standby::no;
}

// Sources of one csvPath share its lock.
bool same_folder(const char* a, const char* b) { return strcmp(a, b) == 0; }

// ---------------------------------------------------------------- recovery

// Whether `date` is the window part of an export's name: YYYY_MM_DD_HH, or
// YYYY_MM_DD_HH_MM for windows shorter than an hour.
bool is_window_date(std::string_view date) {
  constexpr std::string_view kForm = "9999_99_99_99_99";
  if (date.size() != kForm.size() && date.size() != kForm.size() - 3) return false;
  for (size_t i = 0; i < date.size(); ++i)
    if (kForm[i] == '9' ? !isdigit(static_cast<unsigned char>(date[i])) : date[i] != kForm[i]) return false;
  return true;
}

// The tag of an export's file beside its name: its claim number, or that
// of a file kept by an earlier recovery whose claim could not be read.
bool is_claim_tag(std::string_view tag) {
  const size_t dot = tag.find('.');
  const std::string_view claim = tag.substr(0, dot);
  return !claim.empty() && claim != "0" && claim.find_first_not_of("0123456789") == std::string_view::npos &&
         (dot == std::string_view::npos || tag.substr(dot + 1) == kStateUnknown);
}

// The tag of a copy beside its name: mkstemp's six characters.
bool is_copy_tag(std::string_view tag) {
  return tag.size() == 6 &&
         std::all_of(tag.begin(), tag.end(), [](char c) { return isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Whether `name` is the name of one of psrc's files,
// "<recordTable>_<window>.csv".
bool is_export_name(const cdr_src* psrc, std::string_view name) {
  const std::string head = std::string(psrc->recordTable) + "_";
  constexpr std::string_view kCsv = ".csv";
  return name.size() > head.size() + kCsv.size() && name.starts_with(head) && name.ends_with(kCsv) &&
         is_window_date(name.substr(head.size(), name.size() - head.size() - kCsv.size()));
}

// The names ".<base>.<tag>" in `dir` whose base is one of psrc's files
// and whose tag `tag_ok` takes; each with its base and tag, and whether it
// is a regular file. A source whose recordTable begins with psrc's has
// names of its own.
struct hidden_file {
  std::string path, base, tag;
  bool regular;
  struct stat st;  // as found
};
std::vector<hidden_file> hidden_files(const std::string& dir, const cdr_src* psrc,
                                      bool (*tag_ok)(std::string_view)) {
  std::vector<hidden_file> out;
  DirPtr d(opendir(dir.c_str()));
  if (!d) return out;
  constexpr std::string_view kCsv = ".csv.";
  while (const dirent* e = readdir(d.get())) {
    const std::string_view name = e->d_name;
    const size_t csv = name.find(kCsv);
    if (!name.starts_with(".") || csv == std::string_view::npos || !is_export_name(psrc, name.substr(1, csv + 3)) ||
        !tag_ok(name.substr(csv + kCsv.size())))
      continue;
    struct stat st {};
    const bool regular = fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    out.push_back({dir + "/" + std::string(name), std::string(name.substr(1, csv + 3)),
                   std::string(name.substr(csv + kCsv.size())), regular, st});
  }
  return out;
}

// Whether the file at `path` was written before CDR_EXPORT_CLAIMS told the
// claims: a build before it left the file, and the clearing may have
// deleted the rows that would say it was committed. Claim 0's time is on
// the clock of the file system of csvPath, as the file's is. Without claim
// 0 (its insert failed, or someone deleted it) nothing says since when, so
// it counts as older; a query that fails tells nothing.
std::optional<bool> before_claims(MYSQL* conn, const std::string& path) {
  const std::string sql =
      std::string("SELECT UNIX_TIMESTAMP(claimTime) FROM ") + CDR_EXPORT_CLAIMS + " WHERE exportClaim=0";
  MysqlResPtr res(mysql_getres(conn, sql.c_str()));
  if (!res) {
    cdr_log_failure(conn, kRecover, sql.c_str());
    return std::nullopt;
  }
  MYSQL_ROW row = mysql_fetch_row(res.get());
  struct stat st {};
  return !row || !row[0] || (lstat(path.c_str(), &st) == 0 && st.st_mtime < strtoll(row[0], nullptr, 10));
}

// The file `h` as found, open (and so held until it has its name); none,
// with errno set, when something else has taken its place since.
UniqueFd open_found(const hidden_file& h) {
  struct stat st {};
  UniqueFd fd = open_regular(h.path, &st);
  if (fd && !same_inode(st, h.st)) {
    errno = EINVAL;
    fd.reset();
  }
  return fd;
}

// A file that may hold rows no other file holds is kept as `to`, with the
// alarm of a failed export; false when it could not be given that name.
bool keep(const cdr_src* psrc, const hidden_file& h, const std::string& to, const std::string& why) {
  UniqueFd held;
  if (h.path != to && !(held = open_found(h))) {
    if (errno != ENOENT) leave_alone(psrc, h.path, kRecover);
    return false;
  }
  const naming n = h.path == to ? naming::named : take_name(h.path, to, h.st);
  if (n == naming::swapped) {
    leave_alone(psrc, h.path, kRecover);
    return false;
  }
  const bool named = n == naming::named;
  if (!named) {
    cdr_log("[ERR][%s]:keep %s, %s; rename %s fail, %s\n", kRecover, h.path.c_str(), why.c_str(), to.c_str(),
            strerror(errno));
  } else {
    cdr_log("[ERR][%s]:keep %s as %s, %s\n", kRecover, h.path.c_str(), to.c_str(), why.c_str());
  }
  alarm_export(psrc);
  return named;
}

// The copies beside the name `base` in the sending folder that are whole
// copies of a file of `size` octets: the one its export made before its
// commit, or one a recovery made and did not name. One cut short (by a
// stop, or a copy made again that failed) is none: those go to `cut`.
std::vector<hidden_file> copies_beside(const cdr_src* psrc, const std::string& sending, const std::string& base,
                                       off_t size, std::vector<hidden_file>* cut) {
  std::vector<hidden_file> out;
  for (hidden_file& h : hidden_files(sending, psrc, is_copy_tag))
    if (h.base == base && h.regular) (h.st.st_size == size ? out : *cut).push_back(std::move(h));
  return out;
}

// A committed claim: its file, beside its name as `h` (none: it has its
// name already), takes the name, then its copy beside its name in the
// sending folder takes its own, and the claim's row goes once both are on
// disk, in the transaction that holds the row while the folder's lock is
// this collector's (fence_claim). While the file is beside its name its
// copy never had a name (a copy is named after its file): one is made
// beside it now when none is there. So is one for a named file when only
// a copy cut short is there: a copy made again that failed left it, and
// the copy is owed. A copy that cannot take its name stays owed, with the
// row, and alarmed. A claim told by its rows alone (a
// build before the table) gets its row, so that a copy it owes stays so.
// With `copying` (copies asked for), a sending folder that is not there
// (unmounted, moved away) tells nothing of the copies owed there: the
// claim is left as it is, alarmed.
void settle(MYSQL* conn, const cdr_src* psrc, const std::string& claim, const std::string& file,
            const hidden_file* h, bool copying) {
  const std::optional<bool> row = fence_claim(conn, psrc, claim, kRecover);
  if (!row) return;
  const auto end = [conn](const char* sql) {
    if (mysql_getnores(conn, sql) != 0) cdr_log_failure(conn, kRecover, sql);
  };
  // A named file's row went meanwhile: nothing is owed.
  if (!h && !*row) {
    end("ROLLBACK");
    return;
  }
  if (copying && !is_dir(cdr_file_mng.sending_dir)) {
    cdr_log("[ERR][%s]:the sending folder %s is missing, the copy of %s may be owed there: claim %s is left for a "
            "later recovery\n", kRecover, cdr_file_mng.sending_dir, file.c_str(), claim.c_str());
    alarm_export(psrc);
    sending_folder_away = true;
    end("ROLLBACK");
    return;
  }
  // The file found, by its fd: the copy is of it, and the name goes to it
  // alone.
  struct stat st {};
  UniqueFd in = h ? open_found(*h) : open_regular(file, &st);
  if (!in) {
    if (errno != ENOENT) leave_alone(psrc, h ? h->path : file, kRecover);
    end("ROLLBACK");
    return;
  }
  if (h) st = h->st;
  const std::string sending = cdr_file_mng.sending_dir, base = name_of(file);
  std::vector<hidden_file> copies, cut;
  if (!sending.empty() && is_dir(sending)) copies = copies_beside(psrc, sending, base, st.st_size, &cut);
  std::string copy;
  held_copy copy_st;
  bool made = false;  // now, from the file
  if (!copies.empty()) {
    copy_st.fd = open_found(copies[0]);
    copy_st.st = copies[0].st;
    if (!copy_st.fd && errno != ENOENT) {
      leave_alone(psrc, copies[0].path, kRecover);
      end("ROLLBACK");
      return;
    }
    if (copy_st.fd) copy = copies[0].path;
  }
  // A whole copy gone since it was listed was taken by another hand, as
  // one gone at its rename: it is owed still.
  if (copy.empty() && ((h && copying) || !cut.empty() || !copies.empty())) {
    made = copy_beside(in.get(), sending, base, copy, &copy_st);
    if (!made) {
      cdr_log("[ERR][%s]:cp -f %s %s/ fail, %s\n", kRecover, file.c_str(), sending.c_str(), strerror(errno));
      alarm_export(psrc);
      end("ROLLBACK");
      return;
    }
  }
  if (!*row && !copy.empty()) {
    const std::string note = claim_row_sql(conn, claim, file, omc_time());
    if (mysql_getnores(conn, note.c_str()) != 0) {
      cdr_log_failure(conn, kRecover, note.c_str());
      if (made) unlink(copy.c_str());
      end("ROLLBACK");
      return;
    }
  }
  const std::string folder = psrc->csvPath;
  if (h) {
    const naming n = take_name(h->path, file, h->st);
    if (n != naming::named) {
      const int err = errno;
      if (made) unlink(copy.c_str());
      if (n == naming::swapped) {
        leave_alone(psrc, h->path, kRecover);
      } else if (err != EEXIST) {
        cdr_log("[ERR][%s]:rename %s %s fail, %s\n", kRecover, h->path.c_str(), file.c_str(), strerror(err));
      } else if (keep(psrc, *h, folder + "/" + h->base + "." + claim + "." + kNameTaken,
                      "the rows of claim " + claim + " were marked exported and " + file +
                          " has that name already") &&
                 on_disk(folder)) {
        forget_claim(conn, claim, kRecover);
        end("COMMIT");
        return;
      }
      end("ROLLBACK");
      return;
    }
    cdr_log("[WARN][%s]:%s takes its name: the rows of claim %s were marked exported before the collector stopped\n",
            kRecover, file.c_str(), claim.c_str());
  }
  // The claim's row tells what the file is until its name is on disk.
  const bool named = !h || on_disk(folder);
  bool copied = true;
  if (!copy.empty()) {
    // Those cut short go before the whole one has its name: left, they
    // would say that the copy is owed still.
    for (const hidden_file& c : cut) unlink(c.path.c_str());
    if (!cut.empty()) on_disk(sending);
    copied = name_owed_copy(psrc, in.get(), copy, copy_st, sending + "/" + base, file, beside(file, claim), kRecover);
    on_disk(sending);
  }
  if (named && copied) {
    if (!h) cdr_log("[INFO][%s]:%s has its name, the row of claim %s goes\n", kRecover, file.c_str(), claim.c_str());
    forget_claim(conn, claim, kRecover);
  }
  end("COMMIT");
}

// The claims of psrc whose file has its name in csvPath, and none beside
// it (a stop, or a copy that could not take its name, between the file's
// name and the row's removal): the copy still owed takes its name, and
// the row goes. Those `tried` by this recovery already wait for the next.
void settle_named_claims(MYSQL* conn, const cdr_src* psrc, const std::set<std::string>& tried, bool copying) {
  const std::string sql = std::string("SELECT exportClaim,fileName FROM ") + CDR_EXPORT_CLAIMS + " WHERE exportClaim<>0";
  MysqlResPtr res(mysql_getres(conn, sql.c_str()));
  if (!res) {
    cdr_log_failure(conn, kRecover, sql.c_str());
    return;
  }
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const std::string claim = cdr_text(row[0]), file = cdr_text(row[1]);
    if (folder_of(file) != psrc->csvPath || !is_export_name(psrc, name_of(file)) || tried.count(claim) != 0 ||
        kind_of(file) != kind::regular || exists(beside(file, claim)) ||
        exists(beside(file, claim) + "." + kStateUnknown))
      continue;
    if (omcdb_lock_met()) return;
    settle(conn, psrc, claim, file, nullptr, copying);
  }
}

// Whether a claim's row names `file`: a copy beside its name is owed then.
// A table that cannot be read may tell so.
bool copy_owed(MYSQL* conn, const std::string& file) {
  const std::string sql = std::string("SELECT 1 FROM ") + CDR_EXPORT_CLAIMS +
                          " WHERE exportClaim<>0 AND fileName=" + cdr_sql_literal(conn, file) + " LIMIT 1";
  MysqlResPtr res(mysql_getres(conn, sql.c_str()));
  if (!res) cdr_log_failure(conn, kRecover, sql.c_str());
  return !res || mysql_fetch_row(res.get()) != nullptr;
}

void recover(const cdr_src* psrc) {
  const std::string folder = psrc->csvPath;
  const std::string sending = cdr_file_mng.sending_dir;
  const bool copying = cdr_file_mng.backup_flag && !sending.empty();
  if (copying && is_dir(sending)) sending_folder_away = false;  // back, or made anew by hand
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  // A collector whose lock session the server has ended since the lock was
  // looked at (an administrator's KILL, or a restart while this one waited
  // for the server) may already have been followed by another, whose
  // export writes beside its names now: each removal and each file kept
  // below is looked at against the lock just before (settle fences its own
  // steps). The lock session itself is asked, as this recovery's own
  // session may be the one the server lost.
  bool lost = false;
  const auto ours = [&] {
    std::string holder;
    if (!lost && !(lock_conn && holds_lock(lock_conn, folder, &holder))) {
      holds_lock(conn.get(), folder, &holder);  // who holds it, as the server tells
      lost = true;
      cdr_log("[ERR][%s]:the lock of %s is not this collector's (%s), its files are left to the one that holds "
              "it\n", kRecover, folder.c_str(), holder.c_str());
    }
    return !lost;
  };
  // The names whose claim could not be read: a copy beside them may be
  // owed. The committed claims settled here.
  std::set<std::string> unknown, settled;
  for (const hidden_file& h : hidden_files(folder, psrc, is_claim_tag)) {
    // Once a lock held elsewhere refused a statement, the files left are
    // looked at by a later recovery (each would wait as long again).
    if (omcdb_lock_met() || lost) break;
    if (!h.regular) {
      leave_alone(psrc, h.path, kRecover);
      continue;
    }
    // ".<claim>" of an export, or ".<claim>.state-unknown" of a file kept
    // by an earlier recovery.
    const std::string claim = h.tag.substr(0, h.tag.find('.'));
    switch (state_of(conn.get(), psrc, claim, h.base)) {
      case claim_state::committed:
        settled.insert(claim);
        settle(conn.get(), psrc, claim, folder + "/" + h.base, &h, copying);
        break;
      case claim_state::unknown:
        unknown.insert(h.base);
        if (ours())
          keep(psrc, h, folder + "/." + h.base + "." + claim + "." + kStateUnknown,
               "the state of claim " + claim + " can not be read");
        break;
      case claim_state::open: {
        const std::optional<bool> older = before_claims(conn.get(), h.path);
        if (!ours()) break;
        if (!older) {
          unknown.insert(h.base);
          keep(psrc, h, folder + "/." + h.base + "." + claim + "." + kStateUnknown,
               "the time of claim 0 can not be read");
          break;
        }
        if (*older) {
          keep(psrc, h, folder + "/" + h.base + "." + claim + "." + kStateUnknown,
               "it is older than " + std::string(CDR_EXPORT_CLAIMS) + " and no row tells the state of claim " +
                   claim);
          break;
        }
        cdr_log("[INFO][%s]:remove %s, left by an export that did not end\n", kRecover, h.path.c_str());
        unlink(h.path.c_str());
        break;
      }
    }
  }
  // What follows asks the database too: after a lock held elsewhere
  // refused a statement it waits for a later recovery, copies beside their
  // names included.
  if (omcdb_lock_met() || lost) return;
  if (on_disk(folder)) settle_named_claims(conn.get(), psrc, settled, copying);
  if (!copying) return;
  // A copy left beside its name in the sending folder goes only when no
  // claim owes it: one whose claim may be committed stays.
  for (const hidden_file& h : hidden_files(sending, psrc, is_copy_tag)) {
    if (omcdb_lock_met()) break;
    const std::string file = folder + "/" + h.base, to = sending + "/" + h.base;
    if (h.regular && (unknown.count(h.base) != 0 || copy_owed(conn.get(), file))) continue;
    const kind file_kind = kind_of(file), copy_kind = kind_of(to);
    if (!h.regular || file_kind == kind::other || copy_kind == kind::other) {
      leave_alone(psrc, !h.regular ? h.path : file_kind == kind::other ? file : to, kRecover);
      continue;
    }
    if (!ours()) break;
    cdr_log("[INFO][%s]:remove %s, left by an export that did not end\n", kRecover, h.path.c_str());
    unlink(h.path.c_str());
  }
  on_disk(sending);
}

}  // namespace

// ---------------------------------------------------------------- ownership

namespace {
// The time of the file system that holds `folder`, as it stamps a file
// written there now; none when nothing can be written there.
std::optional<time_t> folder_clock(const std::string& folder) {
  // An unnamed file leaves nothing behind, whenever the collector stops.
  UniqueFd fd(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  std::string probe;
  if (!fd && (errno == EOPNOTSUPP || errno == EISDIR)) {
    probe = folder + "/.cdrExportClaim.XXXXXX";  // a file system without unnamed files
    fd.reset(make_temp(probe));
  }
  struct stat st {};
  const bool stamped = fd && fstat(fd.get(), &st) == 0;
  if (!probe.empty()) unlink(probe.c_str());
  if (!stamped) return std::nullopt;
  return st.st_mtime;
}
}  // namespace

void prepare_export_claims() {
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  const std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + CDR_EXPORT_CLAIMS +
                          " (exportClaim BIGINT UNSIGNED NOT NULL,fileName VARCHAR(255) NOT NULL DEFAULT '',"
                          "claimTime DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',PRIMARY KEY (exportClaim))"
                          " ENGINE=InnoDB DEFAULT CHARSET=latin1";
  // Claim 0, which no export draws, says since when the table has told
  // the claims (the start that made it, or this build's first): a file of
  // an earlier export without a row and without rows is told by it only
  // when it is newer. Its time is read on the clock that stamps those
  // files, that of the file system of csvPath (the latest, of several),
  // not the collector's.
  time_t now = 0;
  for (int i = 0; i < cdr_src_num; ++i)
    if (const std::optional<time_t> t = folder_clock(cdr_src_set[i].csvPath)) now = std::max(now, *t);
  if (now == 0) now = omc_time();
  const std::string since = std::string("INSERT IGNORE INTO ") + CDR_EXPORT_CLAIMS +
                            " (exportClaim,fileName,claimTime) VALUES (0,'',FROM_UNIXTIME(" + std::to_string(now) +
                            "))";
  constexpr const char* kWho = "prepare_export_claims";
  if (!cdr_start_exec(conn.get(), sql, kWho)) {
    cdr_log_failure(conn.get(), kWho, sql.c_str());
    exit(-1);
  }
  // Without it, such a file goes as before the table.
  if (!cdr_start_exec(conn.get(), since, kWho)) cdr_log_failure(conn.get(), kWho, since.c_str());
}

void recover_exports(const cdr_src* psrc) {
  // Each source's recovery at start-up may wait for one lock; what it
  // leaves is recovered before the source's next export.
  omcdb_forget_lock();
  bool taken = false;
  // A collector that has just stopped may still hold the lock for a
  // moment: its session ends a little after it.
  if (may_export(psrc, &taken, 1)) recover(psrc);
}

namespace {
// The lock of psrc's folder was taken now: what exports left there is this
// collector's, and so are the sources of the folder.
// A source this collector polled all along (its lock lost with the session
// and taken again) keeps its read positions; the others take those the
// collector before left.
void take_over(const cdr_src* psrc, bool psrc_stood_by) {
  for (int i = 0; i < cdr_src_num; ++i) {
    if (!same_folder(cdr_src_set[i].csvPath, psrc->csvPath)) continue;
    const bool stood_by = &cdr_src_set[i] == psrc ? psrc_stood_by : standing_by[i] != standby::no;
    standing_by[i] = standby::no;
    if (stood_by) cdr_restore_read_positions_of(i);
    recover(&cdr_src_set[i]);
  }
}
}  // namespace

bool cdr_export_owner(const cdr_src* psrc) {
  const bool stood_by = cdr_export_standing_by(psrc);
  bool taken = false;
  if (!may_export(psrc, &taken)) return false;
  if (taken) {
    take_over(psrc, stood_by);
  } else {
    // What an earlier pass kept (a claim that could not be read, a copy
    // owed) is looked at again now, not only at the next start.
    recover(psrc);
  }
  return true;
}

void cdr_export_watch() {
  const time_t now = omc_time();
  if (now == watched_at) return;
  watched_at = now;
  // A lock lost with its session is taken again, or left to the collector
  // that has it now.
  lock_conn_alive();
  for (int i = 0; i < cdr_src_num; ++i) {
    const cdr_src* src = &cdr_src_set[i];
    const bool stood_by = standing_by[i] != standby::no;
    if (!stood_by && listed(held, src->csvPath)) continue;
    bool taken = false;
    if (may_export(src, &taken) && taken) take_over(src, stood_by);
  }
}

bool cdr_export_standing_by(const cdr_src* psrc) {
  const standby* s = standby_of(psrc);
  return s && *s != standby::no;
}

bool cdr_file_exists(const std::string& path) { return kind_of(path) == kind::regular; }

bool cdr_export_written() { return last_export_written; }

off_t cdr_export_size() { return last_export_size; }

// ---------------------------------------------------------------- exports

int create_csv(cdr_src* psrc) {
  constexpr const char* kWho = "create_csv";
  export_job job(psrc, kWho);
  tm now = omc_localtime(static_cast<time_t>(cdr_export_time()));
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
    if (!job.name_free())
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
  cdr_log("[SQL]:%s\n", sql.c_str());
  cdr_log("[INFO][create_csv]:create csv file %s successfully,chmod 644 %s\n", job.file.c_str(), job.file.c_str());
  return 0;
}

int create_dat_for_qmt1(cdr_src* psrc) {
  constexpr const char* kWho = "create_dat_for_qmt1";
  export_job job(psrc, kWho);
  tm now = omc_localtime(static_cast<time_t>(cdr_export_time()));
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
  // Like the server's CSV export, the report never replaces a name that is
  // there; its temporary file carries the claim number, as the CSV's does,
  // for a start after a stop between mark and name.
  if (!job.name_free() || !write_report_beside(job.file, job.claim, res.get(), now, job.temp)) {
    cdr_log("[ERR][create_dat_for_qmt1]:create %s version-1 fail\n", job.file.c_str());
    return -1;
  }
  if (!job.deliver()) return -1;
  return 0;
}

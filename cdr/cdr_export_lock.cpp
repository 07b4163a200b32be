#include "cdr_export_lock.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdr_export.h"
#include "cdr_export_claims.h"
#include "cdr_export_files.h"
#include "cdr_export_recovery.h"
#include "cdr_fields.h"
#include "clock.h"
#include "omcDbLib.h"

namespace cdr_export {

namespace {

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

// Sources of one csvPath share its lock.
bool same_folder(const char* a, const char* b) { return strcmp(a, b) == 0; }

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

bool lock_session_holds(const std::string& path, std::string* holder) {
  return lock_conn && holds_lock(lock_conn, path, holder);
}

bool may_export(const cdr_src* psrc, bool* taken, int wait) {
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

}  // namespace cdr_export

using namespace cdr_export;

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

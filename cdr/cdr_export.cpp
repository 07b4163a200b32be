#include "cdr_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mysqld_error.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cdr_export_claims.h"
#include "cdr_export_files.h"
#include "cdr_export_lock.h"
#include "cdr_export_recovery.h"
#include "cdr_fields.h"
#include "cdrdb.h"
#include "clock.h"
#include "omcDbLib.h"
#include "raii.h"
#include "report_qmt1.h"

using namespace cdr_export;

namespace {

// Whether the export now in last_create_file committed its file, and its
// size as written. One that did not is checked as an empty file, never by
// a file an earlier pass left; one that did by what it wrote, also while
// its name waits for a later recovery.
bool last_export_written;
off_t last_export_size;
// Whether it failed, alarmed; and the count of alarms when it began.
bool last_export_alarmed;
unsigned alarms_before;

// The alarm of a failed export, whatever the notice settings of its
// source: once for the export (a step of it that failed may have raised
// it, saying why).
void export_failed(const cdr_src* psrc) {
  if (export_alarms() == alarms_before) alarm_export(psrc);
  last_export_alarmed = true;
}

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
  std::optional<folder_id> sent_to; // which folder that is
  MysqlPtr conn;
  bool in_transaction = false;

  export_job(const cdr_src* psrc, const char* writer) : src(psrc), who(writer) {
    int hour = get_time_condition(condition, "releaseTime", date);
    file = std::string(psrc->csvPath) + "/" + psrc->recordTable + "_" + date + ".csv";
    table = hourly_table(psrc, hour);
    for (int h : cdr_late_hours(hour)) late.push_back(hourly_table(psrc, h));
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
    if (!send(fd.get())) return false;
    const std::string sending = cdr_file_mng.sending_dir;
    if (!synced(folder_of(file)) || (!sent.empty() && !synced(sending))) return false;
    last_export_size = written.st_size;
    if (!mark()) return false;
    in_transaction = false;
    last_export_written = true;
    return name_files(fd.get(), written);
  }

  // After the commit: the file's name, in the transaction that holds the
  // claim's row while the folder's lock is this collector's (fence_claim),
  // then its copy's, and the claim's row goes once both have them on disk,
  // as the claim's life has it (settle). A copy that cannot take its name
  // stays owed beside it, and so does the row, for the recovery before the
  // next export. False when the export failed.
  bool name_files(int fd, const struct stat& written) {
    const std::optional<fenced> fence = fence_claim(conn.get(), src, claim, who);
    if (!fence || !fence->row) keep_for_recovery();
    if (!fence) return left_to_recovery();
    if (!fence->row) {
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
        // claim that nothing has, fence or not, as nothing else holds its
        // rows (the holder of the lock would name it).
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
    sent.clear();  // the claim's own now: named below, or owed beside its name
    // The claim's row goes only once the name is on disk: after a power
    // cut it is what tells a recovery that the file beside its name holds
    // marked rows, whatever the clearing deleted.
    const bool named = synced(folder_of(file));
    if (mysql_getnores(conn.get(), "COMMIT") != 0) cdr_log_failure(conn.get(), who, "COMMIT");
    if (named && settle(conn.get(), src, claim, file, claim_read::by_row, who) == settled::delivered) return true;
    return left_to_recovery();
  }

  void keep_for_recovery() {
    temp.clear();
    sent.clear();
  }

  // A committed export whose file a later recovery names has failed: its
  // alarm, whether or not the source has a notice entry.
  bool left_to_recovery() const {
    export_failed(src);
    return false;
  }

  // The copy of `in`, the file, to the sending folder, when copying is on,
  // beside its name.
  bool send(int in) {
    if (!cdr_file_mng.backup_flag) return true;
    const std::string dir = cdr_file_mng.sending_dir;
    // None configured, or one refused at start-up (which said why): the
    // files are still made, as before copying was asked for.
    if (dir.empty()) {
      cdr_log("[ERR][%s]:no sending directory, %s is not copied\n", who, file.c_str());
      return true;
    }
    if (const char* why = sending_folder_waits(dir)) {
      cdr_log("[ERR][%s]:the sending folder %s %s, %s waits for it\n", who, dir.c_str(), why, file.c_str());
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
    // The copy is owed in that folder, and in no other that takes its path
    // (a share mounted over it meanwhile).
    sent_to = folder_at(dir);
    if (!copy_beside(in, dir, name_of(file), sent, nullptr)) {
      cdr_log("[ERR][%s]:cp -f %s %s/ fail, %s\n", who, file.c_str(), dir.c_str(), strerror(errno));
      return false;
    }
    if (!sent_to || folder_at(dir) != sent_to) {
      cdr_log("[ERR][%s]:cp -f %s %s/ fail, the folder changed under the copy\n", who, file.c_str(), dir.c_str());
      return false;
    }
    return true;
  }

  // Marks exported exactly the rows of the claim, with the claim's row
  // that says so until the file has its name, and which copy is owed where
  // until it has its own, and commits.
  bool mark() {
    claim_row row;
    row.claim = claim;
    row.file = file;
    row.size = last_export_size;
    if (!sent.empty()) {
      row.sending = cdr_file_mng.sending_dir;
      row.sending_id = sent_to;
      row.copy_tag = tag_of(sent);
    }
    const std::string note = insert_claim_sql(conn.get(), row, cdr_export_time());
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
      case claim_read::by_row:
      case claim_read::by_rows:
        cdr_log("[WARN][%s]:the rows of claim %s are marked exported all the same\n", who, claim.c_str());
        return true;
      case claim_read::open:
        return false;
      case claim_read::unknown:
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

}  // namespace

bool cdr_file_exists(const std::string& path) { return kind_of(path) == kind::regular; }

bool cdr_export_written() { return last_export_written; }

off_t cdr_export_size() { return last_export_size; }

bool cdr_export_alarmed() { return last_export_alarmed; }

// ---------------------------------------------------------------- exports

namespace {

int export_csv(cdr_src* psrc) {
  constexpr const char* kWho = "create_csv";
  export_job job(psrc, kWho);
  tm now = omc_localtime(static_cast<time_t>(cdr_export_time()));
  cdr_log("[INFO][create_csv]:prepare to create %s from %s at %02d:%02d:%02d\n", job.file.c_str(),
          job.table.c_str(), now.tm_hour, now.tm_min, now.tm_sec);
  cdr_note_created_file(job.file.c_str());
  last_export_written = last_export_alarmed = false;
  alarms_before = export_alarms();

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

int export_report(cdr_src* psrc) {
  constexpr const char* kWho = "create_dat_for_qmt1";
  export_job job(psrc, kWho);
  tm now = omc_localtime(static_cast<time_t>(cdr_export_time()));
  cdr_log("[INFO][create_dat_for_qmt1]:prepare to create %s version-1 from %s at %02d:%02d:%02d\n",
          job.file.c_str(), job.table.c_str(), now.tm_hour, now.tm_min, now.tm_sec);
  cdr_note_created_file(job.file.c_str());
  last_export_written = last_export_alarmed = false;
  alarms_before = export_alarms();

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

}  // namespace

int create_csv(cdr_src* psrc) {
  if (export_csv(psrc) == 0) return 0;
  export_failed(psrc);
  return -1;
}

int create_dat_for_qmt1(cdr_src* psrc) {
  if (export_report(psrc) == 0) return 0;
  export_failed(psrc);
  return -1;
}

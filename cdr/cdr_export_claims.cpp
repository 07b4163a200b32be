#include "cdr_export_claims.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "cdr_export.h"
#include "cdr_export_lock.h"
#include "cdrdb.h"
#include "clock.h"
#include "omcDbLib.h"

namespace cdr_export {

std::string hourly_table(const cdr_src* psrc, int hour) {
  char name[CDR_TABLE_NAME + 16];
  snprintf(name, sizeof name, "%s.%s_%02d", CDR_DB_NAME, psrc->recordTable, hour);
  return name;
}

namespace {
constexpr const char* kRowColumns = "fileName,fileSize,sendingDir,sendingDev,sendingIno,copyTag";

// A row as SELECT kRowColumns gives it.
claim_row row_of(const std::string& claim, MYSQL_ROW r) {
  claim_row row;
  row.claim = claim;
  row.file = cdr_text(r[0]);
  // An earlier build wrote no size: nothing else is told then either.
  row.legacy = !r[1];
  if (row.legacy) return row;
  row.size = static_cast<off_t>(strtoll(r[1], nullptr, 10));
  row.sending = cdr_text(r[2]);
  if (r[3] && r[4])
    row.sending_id = folder_id{static_cast<dev_t>(strtoull(r[3], nullptr, 10)),
                               static_cast<ino_t>(strtoull(r[4], nullptr, 10))};
  row.copy_tag = cdr_text(r[5]);
  return row;
}

std::string number(unsigned long long n) { return std::to_string(n); }

std::string told(MYSQL* conn, const claim_row& row) {
  const std::optional<folder_id>& id = row.sending_id;
  return std::to_string(static_cast<long long>(row.size)) + "," + cdr_sql_literal(conn, row.sending) + "," +
         (id ? number(id->dev) : "NULL") + "," + (id ? number(id->ino) : "NULL") + "," +
         cdr_sql_literal(conn, row.copy_tag);
}
}  // namespace

std::string insert_claim_sql(MYSQL* conn, const claim_row& row, time_t at) {
  return std::string("INSERT INTO ") + CDR_EXPORT_CLAIMS +
         " (exportClaim,fileName,claimTime,fileSize,sendingDir,sendingDev,sendingIno,copyTag) VALUES (" + row.claim +
         "," + cdr_sql_literal(conn, row.file) + ",FROM_UNIXTIME(" + std::to_string(at) + ")," + told(conn, row) + ")";
}

std::string update_claim_sql(MYSQL* conn, const claim_row& row) {
  const std::optional<folder_id>& id = row.sending_id;
  return std::string("UPDATE ") + CDR_EXPORT_CLAIMS + " SET fileSize=" +
         std::to_string(static_cast<long long>(row.size)) + ",sendingDir=" + cdr_sql_literal(conn, row.sending) +
         ",sendingDev=" + (id ? number(id->dev) : "NULL") + ",sendingIno=" + (id ? number(id->ino) : "NULL") +
         ",copyTag=" + cdr_sql_literal(conn, row.copy_tag) + " WHERE exportClaim=" + row.claim;
}

std::string forget_claim_sql(const std::string& claim) {
  return std::string("DELETE FROM ") + CDR_EXPORT_CLAIMS + " WHERE exportClaim=" + claim;
}

bool forget_claim(MYSQL* conn, const std::string& claim, const char* who) {
  const std::string sql = forget_claim_sql(claim);
  if (mysql_getnores(conn, sql.c_str()) == 0) return true;
  cdr_log_failure(conn, who, sql.c_str());
  return false;
}

claim_read state_of(MYSQL* conn, const cdr_src* psrc, const std::string& claim, const std::string& name,
                    const char* who) {
  const std::string noted = std::string("SELECT fileName FROM ") + CDR_EXPORT_CLAIMS + " WHERE exportClaim=" + claim +
                            " LOCK IN SHARE MODE";
  MysqlResPtr res(mysql_getres(conn, noted.c_str()));
  if (!res) {
    cdr_log_failure(conn, who, noted.c_str());
    return claim_read::unknown;
  }
  if (MYSQL_ROW row = mysql_fetch_row(res.get()))
    return name_of(cdr_text(row[0])) == name ? claim_read::by_row : claim_read::open;
  bool unknown = false;
  for (int hour = 0; hour < 24; ++hour) {
    const std::string sql = "SELECT 1 FROM " + hourly_table(psrc, hour) + " WHERE " + CDR_EXPORT_MARK + "=" +
                            std::to_string(CDR_ROW_EXPORTED) + " AND " + CDR_EXPORT_CLAIM + "=" + claim + " LIMIT 1";
    res.reset(mysql_getres(conn, sql.c_str()));
    if (!res) {
      cdr_log_failure(conn, who, sql.c_str());
      unknown = true;
      // The other tables would wait as long each.
      if (omcdb_lock_met()) break;
    } else if (mysql_fetch_row(res.get())) {
      return claim_read::by_rows;
    }
  }
  return unknown ? claim_read::unknown : claim_read::open;
}

// A build before the table left the file, and the clearing may have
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

std::optional<fenced> fence_claim(MYSQL* conn, const cdr_src* psrc, const std::string& claim, const char* who) {
  const std::string sql = std::string("SELECT ") + kRowColumns + " FROM " + CDR_EXPORT_CLAIMS +
                          " WHERE exportClaim=" + claim + " FOR UPDATE";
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
  fenced f;
  if (MYSQL_ROW row = mysql_fetch_row(res.get())) f.row = row_of(claim, row);
  std::string holder;
  if (!holds_lock(conn, psrc->csvPath, &holder)) {
    cdr_log("[ERR][%s]:the lock of %s is not this collector's (%s), the files of claim %s are left to the one "
            "that holds it\n", who, psrc->csvPath, holder.c_str(), claim.c_str());
    mysql_query(conn, "ROLLBACK");
    return std::nullopt;
  }
  return f;
}

bool still_fenced(MYSQL* conn, const cdr_src* psrc, const std::string& claim, const char* who) {
  const std::string sql =
      std::string("SELECT 1 FROM ") + CDR_EXPORT_CLAIMS + " WHERE exportClaim=" + claim + " FOR UPDATE";
  MysqlResPtr res(mysql_getres(conn, sql.c_str()));
  if (!res || !mysql_fetch_row(res.get())) {
    if (!res) cdr_log_failure(conn, who, sql.c_str());
    cdr_log("[ERR][%s]:the row of claim %s is no longer held, its files are left to the recovery of the collector "
            "that holds the lock of %s\n", who, claim.c_str(), psrc->csvPath);
    return false;
  }
  std::string holder;
  if (holds_lock(conn, psrc->csvPath, &holder)) return true;
  cdr_log("[ERR][%s]:the lock of %s is not this collector's (%s), the files of claim %s are left to the one "
          "that holds it\n", who, psrc->csvPath, holder.c_str(), claim.c_str());
  return false;
}

MysqlPtr fence_conn() {
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  my_bool reconnect = 0;
  mysql_options(conn.get(), MYSQL_OPT_RECONNECT, &reconnect);
  return conn;
}

}  // namespace cdr_export

namespace {
// The time of the file system that holds `folder`, as it stamps a file
// written there now; none when nothing can be written there.
std::optional<time_t> folder_clock(const std::string& folder) {
  // An unnamed file leaves nothing behind, whenever the collector stops.
  UniqueFd fd(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  std::string probe;
  if (!fd && (errno == EOPNOTSUPP || errno == EISDIR)) {
    probe = folder + "/.cdrExportClaim.XXXXXX";  // a file system without unnamed files
    fd.reset(cdr_export::make_temp(probe));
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
                          "claimTime DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',"
                          "fileSize BIGINT DEFAULT NULL,sendingDir VARCHAR(255) DEFAULT NULL,"
                          "sendingDev BIGINT UNSIGNED DEFAULT NULL,sendingIno BIGINT UNSIGNED DEFAULT NULL,"
                          "copyTag VARCHAR(16) DEFAULT NULL,PRIMARY KEY (exportClaim))"
                          " ENGINE=InnoDB DEFAULT CHARSET=latin1";
  // A table an earlier build made tells neither the file's size nor where
  // its copy is owed: its rows keep NULL there, and are read from the disk.
  const std::string columns = std::string("ALTER TABLE ") + CDR_EXPORT_CLAIMS +
                              " ADD COLUMN IF NOT EXISTS fileSize BIGINT DEFAULT NULL,"
                              "ADD COLUMN IF NOT EXISTS sendingDir VARCHAR(255) DEFAULT NULL,"
                              "ADD COLUMN IF NOT EXISTS sendingDev BIGINT UNSIGNED DEFAULT NULL,"
                              "ADD COLUMN IF NOT EXISTS sendingIno BIGINT UNSIGNED DEFAULT NULL,"
                              "ADD COLUMN IF NOT EXISTS copyTag VARCHAR(16) DEFAULT NULL";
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
  // Looked at first: an ALTER waits for every reader of the table.
  const std::string look =
      "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='CDR_DB' AND TABLE_NAME='cdrExportClaim' "
      "AND COLUMN_NAME IN ('fileSize','sendingDir','sendingDev','sendingIno','copyTag')";
  MysqlResPtr res = cdr_start_query(conn.get(), look, kWho);
  MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
  if (!row || !row[0]) exit(-1);
  if (atoi(row[0]) != 5 && !cdr_start_exec(conn.get(), columns, kWho)) {
    cdr_log_failure(conn.get(), kWho, columns.c_str());
    exit(-1);
  }
  // Without it, such a file goes as before the table.
  if (!cdr_start_exec(conn.get(), since, kWho)) cdr_log_failure(conn.get(), kWho, since.c_str());
}

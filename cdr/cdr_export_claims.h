// The claims of the collector's exports in CDR_EXPORT_CLAIMS (the claim's
// life: cdr_export.h): a claim's row written, read and removed, a claim's
// state read back, and the fence that every step after the commit runs in.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include <mysql.h>

#include "cdr.h"
#include "cdr_export_files.h"

namespace cdr_export {

inline constexpr const char* kRecover = "recover_exports";

// The hourly table of psrc for `hour`, as SQL names it.
std::string hourly_table(const cdr_src* psrc, int hour);

// A claim's row: what it says of the claim's file and its copy.
struct claim_row {
  std::string claim;
  std::string file;      // fileName: csvPath/<name>
  // Written by an earlier build, which told nothing below: its state is
  // read from the disk (and written down) before any step.
  bool legacy = false;
  off_t size = 0;        // fileSize: the file's size as written
  std::string sending;   // sendingDir: the folder its copy is owed in, "" for none
  // sendingDev, sendingIno: which folder that is; none (NULL) ties the
  // copy to whatever folder has that path.
  std::optional<folder_id> sending_id;
  std::string copy_tag;  // copyTag: the copy ".<name>.<tag>" owed there, "" while none is
};

// The statement that writes `row`, a new one (its claimTime `at`), or one
// that replaces what an earlier build's row, or an earlier step, said.
std::string insert_claim_sql(MYSQL* conn, const claim_row& row, time_t at);
std::string update_claim_sql(MYSQL* conn, const claim_row& row);
std::string forget_claim_sql(const std::string& claim);
// The claim's file and its copy have their names: nothing needs to tell
// their state any more. A row left (the server refused) says only what is
// true. False when it was refused.
bool forget_claim(MYSQL* conn, const std::string& claim, const char* who);

// Whether the export of `claim` committed its mark, for its file named
// `name`: the claim's row names its file, and a file under another name is
// not that claim's. The row is read with a lock: a commit still on its way
// (from a collector that stopped right after it sent it) is waited for. A
// claim without a row may be one of a build before the table, whose rows
// tell (by_rows); a table that cannot be read leaves it unknown, unless
// another one shows them.
enum class claim_read { by_row, by_rows, open, unknown };
claim_read state_of(MYSQL* conn, const cdr_src* psrc, const std::string& claim, const std::string& name,
                    const char* who = kRecover);

// Whether the file at `path` was written before CDR_EXPORT_CLAIMS told the
// claims (claim 0's time, on the clock of csvPath's file system); none when
// that cannot be read.
std::optional<bool> before_claims(MYSQL* conn, const std::string& path);

// The fence of a step of a claim after its commit: opens a transaction on
// `conn` that holds the claim's row (SELECT ... FOR UPDATE, so that the
// recovery of a collector that takes the folder meanwhile waits for it) and
// sees the lock of psrc's csvPath held by this collector's live lock
// session. Otherwise (said, and rolled back) nothing of the folder is
// touched: the collector that holds the lock recovers it. The row as the
// fence read it, none when the claim has none.
struct fenced {
  std::optional<claim_row> row;
};
std::optional<fenced> fence_claim(MYSQL* conn, const cdr_src* psrc, const std::string& claim, const char* who);
// After a file step failed, before a copy is made again or a file is given
// another name: whether the fence still stands, in the same transaction
// (its session alive, the row still there and held, the lock still this
// collector's). Said when it does not: the step is left to the one that
// holds the lock.
bool still_fenced(MYSQL* conn, const cdr_src* psrc, const std::string& claim, const char* who);

// A session for the fenced steps: one that reconnected by itself would
// hold no row any more, and its steps would look fenced.
MysqlPtr fence_conn();

}  // namespace cdr_export

// The recovery of what exports left in csvPath and the sending folder, and
// the steps of a claim after its commit, in an export as in a recovery:
// each reads the claim's state from what it sees (classify) and takes the
// one step that state calls for (the claim's life: cdr_export.h).
#pragma once

#include <string>

#include <mysql.h>

#include "cdr.h"
#include "cdr_export_claims.h"

namespace cdr_export {

// What exports of psrc left in csvPath and the sending folder; only while
// this collector holds the folder's lock.
void recover(const cdr_src* psrc);

// How the steps of a committed claim ended.
enum class settled {
  delivered,  // its row is gone: the file and its copy have their names
  owed,       // its row stays for a later recovery (said, and alarmed where owed)
  left,       // the fence fell: left to the collector that holds the lock
};
// Takes the committed `claim` of `file` (read so: by its row, or by its
// rows alone) along its life, one fenced step at a time on `conn`, until
// its row is gone or a step cannot be taken.
settled settle(MYSQL* conn, const cdr_src* psrc, const std::string& claim, const std::string& file, claim_read read,
               const char* who);

// What keeps an export from copying into the sending folder `dir` now,
// as the log says it after the folder: copies are owed in a folder away
// from that path (missing, or another folder there), and a copy made into
// what is there would be taken for one of them. nullptr when nothing does.
const char* sending_folder_waits(const std::string& dir);

}  // namespace cdr_export

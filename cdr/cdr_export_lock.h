// The lock of an export folder: one collector at a time exports into a
// csvPath, recovers what was left there and polls the elements of the
// sources exported there (cdr_export.h).
#pragma once

#include <string>

#include <mysql.h>

#include "cdr.h"

namespace cdr_export {

// Whether this collector's lock session holds the lock of csvPath `path`
// now, as `conn` sees it; `holder` says who does otherwise.
bool holds_lock(MYSQL* conn, const std::string& path, std::string* holder);
// The same, as the lock session itself sees it: this recovery's own
// session may be the one the server lost.
bool lock_session_holds(const std::string& path, std::string* holder);

// Whether this collector may export psrc and recover its files; `taken`
// when it took the folder's lock now, waiting up to `wait` seconds for
// another collector to let it go.
bool may_export(const cdr_src* psrc, bool* taken, int wait = 0);

}  // namespace cdr_export

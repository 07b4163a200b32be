// Rewriting a file of the station (snmp.conf, manager_engine.conf, the
// port table): the new content goes to a temporary file of mode 0600 beside
// it and is renamed over it, so that a failed write leaves the old file
// whole, nothing half-written appears under the final name, and a symbolic
// link planted in its place is never written through.
#pragma once

#include <cstdio>
#include <functional>

enum class ReplaceResult {
  Done,      // the new file is in place
  Link,      // path is a symbolic link: nothing written
  NoTemp,    // the temporary file could not be created: nothing written
  Failed,    // writing or renaming failed: the old file is as it was
};

// Writes path anew through write(f), which returns false when it could not
// write everything.
ReplaceResult ReplaceFile(const char* path, const std::function<bool(FILE*)>& write);

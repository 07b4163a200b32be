// Rewriting a file through a temporary file beside it.
#include "file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "raii.h"

ReplaceResult ReplaceFile(const char* path, const std::function<bool(FILE*)>& write) {
  struct stat st {};
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) return ReplaceResult::Link;
  std::string tmp = std::string(path) + ".XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return ReplaceResult::NoTemp;
  FILE* raw = fdopen(fd, "w");
  if (raw == nullptr) {
    close(fd);
    unlink(tmp.c_str());
    return ReplaceResult::NoTemp;
  }
  FilePtr f(raw);
  const bool written = fchmod(fd, 0600) == 0 && write(raw) && fflush(raw) == 0 && ferror(raw) == 0 && fsync(fd) == 0;
  if (fclose(f.release()) != 0 || !written || rename(tmp.c_str(), path) != 0) {
    unlink(tmp.c_str());
    return ReplaceResult::Failed;
  }
  return ReplaceResult::Done;
}

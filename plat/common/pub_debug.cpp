#include "pub_debug.h"

#include <execinfo.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

void QmtBackTrace() {
  void* frames[QMT_BACKTRACE_DEPTH];
  int n = backtrace(frames, QMT_BACKTRACE_DEPTH);
  char** names = backtrace_symbols(frames, n);
  if (names == nullptr) return;
  for (int i = 0; i < n; ++i) printf("%s \n", names[i]);
  free(names);
  // The caller is usually about to abort, which would drop buffered lines.
  fflush(stdout);
}

namespace {

// First field of /proc/<pid>/cmdline: the path the program was started by.
bool ReadProgramPath(pid_t pid, std::string& path) {
  char name[64];
  snprintf(name, sizeof name, "/proc/%d/cmdline", static_cast<int>(pid));
  FILE* f = fopen(name, "r");
  if (f == nullptr) return false;
  char buf[4096];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  if (n == 0) return false;
  buf[n] = '\0';
  path.assign(buf);  // up to the first NUL
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return !path.empty();
}

}  // namespace

void QmtDump(int /*nSigno*/) {
  pid_t self = getpid();
  std::string path;
  // A dump is never a success: every way out of here ends with status 1.
  if (!ReadProgramPath(self, path)) exit(1);

  char pid_text[16];
  snprintf(pid_text, sizeof pid_text, "%d", static_cast<int>(self));
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    char gdb[] = "gdb";
    char* argv[] = {gdb, path.data(), pid_text, nullptr};
    execvp(gdb, argv);
    _exit(127);
  }
  if (child > 0) {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  exit(1);
}

void QmtAssertFail(const char* cond, const char* file, unsigned line, const char* func) {
  QmtBackTrace();
  fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name,
          file, line, func, cond);
  fflush(stderr);
  abort();
}

// What every fuzz target that writes files shares: quiet standard output and
// a scratch folder of the run's own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// The loaders print for every input; the fuzzer's own output is on stderr.
inline void fuzz_quiet_stdout() {
  int fd = open("/dev/null", O_WRONLY);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
}

// A folder of the run's own, with its closing slash, removed when the
// process ends. In memory where the machine has /dev/shm: the targets write
// their files for every input, and some writers sync them.
inline const std::string& fuzz_scratch_dir(const char* name) {
  static std::string dir;
  const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/" : "/tmp/";
  std::string tmpl = std::string(base) + name + ".XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) abort();
  dir = tmpl + "/";
  atexit([] { std::filesystem::remove_all(dir); });
  return dir;
}

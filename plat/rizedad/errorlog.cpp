#include "errorlog.h"

#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int debug = 1;
int under_develop = 1;

namespace {

constexpr size_t kLogLine = 8192;
constexpr int kExitStatus = 2;

void log_doit(bool with_errno, const char* fmt, va_list ap) {
  const int errno_save = errno;  // formatting may change it
  char buf[kLogLine];
  // The last two bytes stay free for the line feed and the NUL, so a cut
  // line still ends with its line feed.
  constexpr size_t text_max = sizeof(buf) - 2;
  size_t len = 0;
  auto grown = [&](int n) {
    if (n > 0) len = std::min(len + static_cast<size_t>(n), text_max);
  };
  grown(vsnprintf(buf, text_max + 1, fmt, ap));
  if (with_errno) grown(snprintf(buf + len, text_max + 1 - len, ": %s", strerror(errno_save)));
  buf[len++] = '\n';
  buf[len] = '\0';
  if (debug) {
    fflush(stdout);
    fputs(buf, stderr);
    fflush(stderr);
  } else {
    syslog(LOG_ERR, "%s", buf);  // the line is data, never a format
  }
}

}  // namespace

void log_open(const char* ident, int option, int facility) {
  if (debug == 0) openlog(ident, option, facility);
}

void log_ret(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_doit(true, fmt, ap);
  va_end(ap);
}

void log_sys(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_doit(true, fmt, ap);
  va_end(ap);
  exit(kExitStatus);
}

void log_msg(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_doit(false, fmt, ap);
  va_end(ap);
}

void log_debug(const char* fmt, ...) {
  if (!under_develop) return;
  va_list ap;
  va_start(ap, fmt);
  log_doit(false, fmt, ap);
  va_end(ap);
}

void log_quit(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_doit(false, fmt, ap);
  va_end(ap);
  exit(kExitStatus);
}

void SetDebugFlag() {
  debug = 1;
  under_develop = 1;
}

// The transport's own failure log: one line per call, to standard error
// while debugging, to syslog at error priority otherwise.
#pragma once

// 1: lines go to standard error; 0: to syslog (after log_open).
extern int debug;
// 1: log_debug lines are written.
extern int under_develop;

void log_open(const char* ident, int option, int facility);
// With the text of the last system error.
void log_ret(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void log_sys(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Without it.
void log_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void log_quit(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void SetDebugFlag();

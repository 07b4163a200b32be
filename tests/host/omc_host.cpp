// A host process for the platform modules, for tests and benchmarks only:
// starts them in the order they require and calls their timers every tick.
//
//   omc_host [--tick-ms N] [--trap-to A.B.C.D]... [--collector] DIR
//
// DIR holds the station's ./conf. "ready" on standard output after the
// first tick; SIGTERM or SIGINT: the System V segments are removed, exit 0.
// --collector also runs the CDR collector (cdr_init once the transport and
// the SNMP engine stand, cdr_timer every tick), with the database account
// of $OMC_DB_CNF; a collector start-up that fails ends the host with its
// status, the segments removed all the same. --tick-log FILE (for the
// benchmark) writes a line per tick: its microseconds and the statements
// queued before and after it.
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cdr.h"
#include "cdr_poll.h"
#include "cdr_store.h"
#include "debug_console.h"
#include "heartbeat.h"
#include "pub_inet.h"
#include "rizedad.h"
#include "snmp.h"
#include "snmp_tree.h"
#include "test_support.h"
#include "test_mib.h"

namespace {

volatile sig_atomic_t stop_signal = 0;

void on_stop(int sig) { stop_signal = sig; }

struct Options {
  long tick_ms = 10;
  std::vector<uint32_t> trap_to;
  bool collector = false;
  const char* tick_log = nullptr;
  const char* dir = nullptr;
};

[[noreturn]] void usage(const char* why) {
  fprintf(stderr, "omc_host: %s\nusage: omc_host [--tick-ms N] [--trap-to A.B.C.D]... [--collector] DIR\n", why);
  exit(1);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tick-ms" && i + 1 < argc) {
      char* end;
      errno = 0;
      o.tick_ms = strtol(argv[++i], &end, 10);
      if (*end != '\0' || errno != 0 || o.tick_ms < 0 || o.tick_ms > 60000) usage("bad --tick-ms");
    } else if (a == "--trap-to" && i + 1 < argc) {
      in_addr ip{};
      if (inet_aton(argv[++i], &ip) == 0) usage("bad --trap-to address");
      if (o.trap_to.size() == HB_DEST_MAX) usage("too many --trap-to addresses");
      o.trap_to.push_back(ip.s_addr);
    } else if (a == "--tick-log" && i + 1 < argc) {
      o.tick_log = argv[++i];
    } else if (a == "--collector") {
      o.collector = true;
    } else if (a.starts_with("-") || o.dir != nullptr) {
      usage(("unexpected argument " + a).c_str());
    } else {
      o.dir = argv[i];
    }
  }
  if (o.dir == nullptr) usage("no station directory");
  return o;
}

// The console first: the other modules register with it as they start.
void start_modules(const Options& o) {
  debug_init();
  snmp_init(SNMP_AGENT_PORT);
  iptrMainInit();
  // heartbeat_init (in iptrMainInit) empties the list the first time.
  ExistIPNum = 0;
  for (uint32_t ip : o.trap_to) ExistIP[ExistIPNum++] = ip;
  test_mib_init();
}

void tick(const Options& o) {
  rizedad_timer();
  snmp_timer();
  heartbeat_timer();
  debug_rt();
  if (o.collector) cdr_timer();
}

void remove_key(uint32_t base) { RemoveSegment(static_cast<key_t>(base + qmt2_get_shm_offset())); }

void remove_segments() {
  rizedad_reset();
  heartbeat_reset();
  remove_key(HEARTBEAT_SHM_KEY);
  remove_key(SNMP_LOG_SHM_KEY);
  remove_key(DEBUG_SHM_KEY);
}

// Ticks keep a fixed rate: the next one is due a period after the last one
// began, and a tick that overran its period is followed at once.
void sleep_until_next(timespec& due, long ms) {
  if (ms <= 0) return;
  due.tv_nsec += (ms % 1000) * 1000000;
  due.tv_sec += ms / 1000 + due.tv_nsec / 1000000000;
  due.tv_nsec %= 1000000000;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (now.tv_sec > due.tv_sec || (now.tv_sec == due.tv_sec && now.tv_nsec >= due.tv_nsec)) {
    due = now;
    return;
  }
  // A relative sleep: the peer tests run the host under faketime, whose
  // clock an absolute deadline would not match.
  timespec left{due.tv_sec - now.tv_sec, due.tv_nsec - now.tv_nsec};
  if (left.tv_nsec < 0) {
    left.tv_nsec += 1000000000;
    --left.tv_sec;
  }
  nanosleep(&left, nullptr);  // a signal ends it early
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (chdir(o.dir) != 0) {
    fprintf(stderr, "omc_host: cannot enter %s: %s\n", o.dir, strerror(errno));
    return 1;
  }
  struct sigaction act{};
  act.sa_handler = on_stop;
  sigemptyset(&act.sa_mask);
  sigaction(SIGTERM, &act, nullptr);
  sigaction(SIGINT, &act, nullptr);
  signal(SIGPIPE, SIG_IGN);

  start_modules(o);
  // The collector's start-up ends the process on a bad configuration; the
  // segments go with it.
  atexit(remove_segments);
  if (o.collector) cdr_init();
  FILE* tick_log = o.tick_log ? fopen(o.tick_log, "w") : nullptr;
  bool first = true;
  timespec due;
  clock_gettime(CLOCK_MONOTONIC, &due);
  while (!stop_signal) {
    timespec t0, t1;
    const int queued = sql_comm_buffer.commNum;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    tick(o);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (tick_log)
      fprintf(tick_log, "%ld %d %d\n", (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000, queued,
              sql_comm_buffer.commNum);
    if (first) {
      printf("ready\n");
      fflush(stdout);
      first = false;
    }
    sleep_until_next(due, o.tick_ms);
  }
  if (tick_log) fclose(tick_log);
  return 0;  // remove_segments runs at exit
}

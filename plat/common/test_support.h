// Helpers of the common library's tests.
//
// RunIsolated runs a piece of code in a forked child, optionally inside
// fresh namespaces (network, host name, mounts), and hands back what the
// child wrote to its standard output and its exit status. Lets tests change
// the host name, /etc/hosts or network settings without touching the
// machine, and keeps name look-ups from leaving the child's own loopback.
// ScopedNetNamespace gives the test process itself a network of its own.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

struct ChildResult {
  int status = -1;  // exit status, -1 when the child did not exit normally
  std::string out;  // everything the child wrote to stdout
};

// Polls cond every every_ms for up to timeout_ms; whether it came true.
inline bool wait_for(const std::function<bool()>& cond, int timeout_ms = 5000, int every_ms = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
  }
  return true;
}

// Forks and the helper threads of a test take turns. A child is forked
// with one thread, the caller's: a lock another thread held at that
// instant stays held in the child for ever, and ASan's allocator has no
// fork handler that would take its own locks first. So a thread that runs
// beside forks does its work only in its turn.
inline std::mutex& ForkTurn() {
  static std::mutex turn;
  return turn;
}

// fork() in its turn.
inline pid_t ForkInTurn() {
  std::lock_guard<std::mutex> turn(ForkTurn());
  return fork();
}

// Exit status of a child that could not enter its namespaces (not root).
constexpr int kChildNoNamespaces = 77;

// For tests that need root (namespaces, raw sockets): without root the test
// is skipped; run as root, as CI runs, not getting them is a failure, so
// that these tests cannot go quietly unrun there. For gtest bodies and
// SetUp.
#define OMC_NEEDS_ROOT(granted, what)                                        \
  do {                                                                       \
    if (!(granted)) {                                                        \
      if (geteuid() == 0) FAIL() << "running as root yet " << (what) << " failed"; \
      GTEST_SKIP() << "needs root: " << (what);                              \
    }                                                                        \
  } while (0)

// Brings the loopback interface of the current network namespace up.
inline bool LoopbackUp() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return ok;
}

// Writes a value to a file, e.g. a sysctl of the child's network namespace.
inline bool WriteFile(const char* path, const std::string& text) {
  FILE* f = fopen(path, "w");
  if (!f) return false;
  bool ok = fputs(text.c_str(), f) >= 0;
  return fclose(f) == 0 && ok;
}

// Bind-mounts `file` over `target` inside the child's mount namespace.
inline bool BindOver(const char* file, const char* target) {
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(file, target, nullptr, MS_BIND, nullptr) == 0;
}

// Forks; the child enters `nsflags` namespaces (0 for none), brings up its
// loopback when it has a network namespace of its own, runs fn and exits
// with fn's result.
inline ChildResult RunIsolated(int nsflags, const std::function<int()>& fn) {
  ChildResult r;
  int p[2];
  if (pipe(p) != 0) return r;
  fflush(stdout);
  pid_t pid = ForkInTurn();
  if (pid < 0) {
    close(p[0]);
    close(p[1]);
    return r;
  }
  if (pid == 0) {
    close(p[0]);
    dup2(p[1], STDOUT_FILENO);
    close(p[1]);
    int rc;
    if (nsflags != 0 && unshare(nsflags) != 0)
      rc = kChildNoNamespaces;
    else if ((nsflags & CLONE_NEWNET) && !LoopbackUp())
      rc = kChildNoNamespaces;
    else
      rc = fn();
    fflush(stdout);
    _exit(rc);
  }
  close(p[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int ws = 0;
  if (waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  return r;
}

// The whole of a file, "" when it cannot be read.
inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts args[0] (looked up on PATH, no shell) in the background with the
// given file actions (none: this process's descriptors) and `env` before
// this process's environment, so that its entries win. The child's id, -1
// when it could not start.
inline pid_t SpawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                          const posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Moves the calling process into a network namespace of its own with its
// loopback up, and back into the one it came from when the object ends.
// Sockets opened meanwhile stay in the new namespace, so tests that use raw
// sockets or fixed ports see no traffic of other tests running at the same
// time.
class ScopedNetNamespace {
 public:
  ScopedNetNamespace() : home_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
    entered_ = home_ >= 0 && unshare(CLONE_NEWNET) == 0;
    up_ = entered_ && LoopbackUp();
  }
  ~ScopedNetNamespace() {
    if (entered_) setns(home_, CLONE_NEWNET);
    if (home_ >= 0) close(home_);
  }
  ScopedNetNamespace(const ScopedNetNamespace&) = delete;
  ScopedNetNamespace& operator=(const ScopedNetNamespace&) = delete;
  bool ok() const { return up_; }

 private:
  int home_;
  bool entered_ = false, up_ = false;
};

// Runs a program (no shell) and returns its exit status, -1 when it could
// not run; its standard output (and with with_stderr its standard error
// too) goes to *out when out is given.
inline int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr, bool with_stderr = false) {
  int p[2];
  if (pipe(p) != 0) return -1;
  // Made before the fork: the child allocates nothing before its exec.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  fflush(stdout);
  pid_t pid = ForkInTurn();
  if (pid < 0) {
    close(p[0]);
    close(p[1]);
    return -1;
  }
  if (pid == 0) {
    close(p[0]);
    dup2(p[1], STDOUT_FILENO);
    if (with_stderr) dup2(p[1], STDERR_FILENO);
    close(p[1]);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(p[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(p[0]);
  if (out) *out = text;
  int ws = 0;
  if (waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws)) return -1;
  return WEXITSTATUS(ws);
}

// A System V segment that another user (uid 65534) made: a forked child
// drops to that user and creates it. With handed_over the child then gives
// it to the test's own user, staying its creator. The identifier, or -1.
inline int MakeForeignSegment(key_t key, size_t size, int mode, bool handed_over = false) {
  const uid_t me = geteuid();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    int id = shmget(key, size, IPC_CREAT | IPC_EXCL | mode);
    if (id < 0) _exit(2);
    if (handed_over) {
      shmid_ds ds{};
      if (shmctl(id, IPC_STAT, &ds) != 0) _exit(3);
      ds.shm_perm.uid = me;
      if (shmctl(id, IPC_SET, &ds) != 0) _exit(4);
    }
    _exit(0);
  }
  int ws = 0;
  if (waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws) || WEXITSTATUS(ws) != 0) return -1;
  return shmget(key, 0, 0);
}

// Removes the segment of a key, if there is one (also one left by an
// interrupted run).
// A key shift of this test process's own. CTest runs the tests of a file
// side by side, each in a process of its own: under a shift of its own, one
// test's start-up never removes or resizes the segments another is using.
// Even, and far above the fixed shifts of the peer tests' stations.
inline uint32_t ProcessKeyShift() { return 5000000 + 2 * (static_cast<uint32_t>(getpid()) % 65536); }

inline void RemoveSegment(key_t key) {
  int id = shmget(key, 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

// Removes the segment of a key when the test ends, passed or not.
struct SegmentRemover {
  key_t key;
  explicit SegmentRemover(key_t k) : key(k) { RemoveSegment(key); }
  ~SegmentRemover() { RemoveSegment(key); }
};

// A scratch directory with a conf/ folder that is the working directory
// while the object lives.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/omc_test.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::create_directory(dir_ / "conf");
    std::filesystem::current_path(dir_);
  }
  ~ScratchDir() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_, old_;
};

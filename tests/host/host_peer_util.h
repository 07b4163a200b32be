// Helpers of the tests that run the test host beside real peers: station
// folders of their own, background programs stopped by their process id
// (also when the test fails), the host itself, and net-snmp's tools.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_console.h"
#include "heartbeat.h"
#include "raii.h"
#include "rizedad.h"
#include "snmp.h"
#include "test_support.h"

namespace host_test {

namespace fs = std::filesystem;

// A program started in the background with its standard output and error
// in files (and its standard input from the test, when asked for);
// stopped by its process id, at the latest when the object goes.
class Background {
 public:
  Background(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
             const std::vector<std::string>& env = {}, bool input = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in[2] = {-1, -1};
    if (input && pipe2(in, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      input_ = in[1];
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err == out)
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_ = SpawnProgram(args, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (in[0] >= 0) close(in[0]);
  }
  ~Background() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }
  // Writes to the program's standard input.
  void type(const std::string& text) const {
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  bool running() {
    if (pid_ <= 0) return false;
    int ws = 0;
    const pid_t r = waitpid(pid_, &ws, WNOHANG);
    if (r == 0) return true;
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    pid_ = -1;
    return false;
  }
  // Sends sig and waits up to timeout_ms: the exit status (128 + signal
  // when killed), -1 when it had to be killed.
  int stop(int sig = SIGTERM, int timeout_ms = 5000) {
    if (pid_ <= 0) return status_;
    kill(pid_, sig);
    if (!wait_for([this] { return !running(); }, timeout_ms)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int input_ = -1;
};

// The working folder of one station, <name>/conf in a short folder of its
// own under /tmp (the collector's folders and other paths of fixed size lie
// in it, wherever the checkout is), removed with the station.
class Station {
 public:
  // qdvk: lines after "bind ip=" and "shm key shift=".
  Station(const std::string& name, const char* bind_ip, uint32_t shift, const std::string& qdvk = "")
      : ip(bind_ip), shift(shift) {
    char tmpl[] = "/tmp/omc_station.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    root_ = tmpl;
    dir = root_ / name;
    fs::create_directories(dir / "conf");
    write("qdvk_conf.txt", "bind ip=" + std::string(bind_ip) + "\nshm key shift=" + std::to_string(shift) + "\n" + qdvk);
    remove_segments();
  }
  ~Station() {
    remove_segments();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  void write(const std::string& conf_file, const std::string& text, int mode = 0644) const {
    const fs::path p = dir / "conf" / conf_file;
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, static_cast<fs::perms>(mode));
  }
  std::string conf(const std::string& conf_file) const { return ReadText(dir / "conf" / conf_file); }
  // The segments a host of this station makes, left when it did not end
  // as it should (an interrupted run, a failed test).
  void remove_segments() const {
    for (uint32_t base : {RIZEDAD_SHM_KEY, HEARTBEAT_SHM_KEY, SNMP_LOG_SHM_KEY, DEBUG_SHM_KEY})
      RemoveSegment(static_cast<key_t>(base + shift));
  }
  bool has_segment(uint32_t base) const { return shmget(static_cast<key_t>(base + shift), 0, 0) >= 0; }

  fs::path dir;
  const char* ip;
  uint32_t shift;

 private:
  fs::path root_;
};

inline const std::string kLibFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// A host's clock: the real clock moved on by an offset that the test
// keeps in faketime's timestamp file, read again at every call.
class FakedClock {
 public:
  FakedClock(fs::path file, time_t start) : file_(std::move(file)), offset_(start - time(nullptr)) { write(); }

  std::vector<std::string> env() const {
    // A host built with AddressSanitizer refuses to start when a library
    // is preloaded before its runtime; faketime only takes the clock calls.
    const char* asan = getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + kLibFaketime,
            "FAKETIME_TIMESTAMP_FILE=" + file_.string(),
            "FAKETIME_NO_CACHE=1",
            "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "TZ=UTC",
            "ASAN_OPTIONS=" + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0"};
  }
  time_t now() const { return time(nullptr) + offset_; }
  void advance(time_t seconds) {
    offset_ += seconds;
    write();
  }
  void advance_to(time_t t) {
    if (now() < t) advance(t - now());
  }

 private:
  void write() const {
    const fs::path next = file_.string() + ".new";
    std::ofstream(next) << (offset_ >= 0 ? "+" : "") << offset_ << "\n";
    fs::rename(next, file_);  // never a half-written file
  }
  fs::path file_;
  time_t offset_;
};

inline std::string host_program() { return std::string(OMC_BINARY_DIR) + "/tests/host/omc_host"; }

// omc_host running in a station folder (`env`: NAME=value entries that
// come before the test's own environment; `run_by`: a program and its
// arguments that execs the host, as setpriv does).
class Host {
 public:
  explicit Host(const Station& s, std::vector<std::string> options = {}, const std::vector<std::string>& env = {},
                const std::vector<std::string>& run_by = {})
      : station_(s), proc_(args(s, options, run_by), s.dir / "host.out", s.dir / "host.err", env) {}

  // Waits for the "ready" line.
  bool ready(int timeout_ms = 10000) {
    return wait_for([this] { return has_ready_line(output()) || !proc_.running(); }, timeout_ms) &&
           proc_.running();
  }
  static bool has_ready_line(const std::string& out) {
    return out.starts_with("ready\n") || out.find("\nready\n") != std::string::npos;
  }
  std::string output() const { return ReadText(station_.dir / "host.out"); }
  std::string errors() const { return ReadText(station_.dir / "host.err"); }
  // What the host printed before "ready".
  std::string startup() const {
    const std::string out = output();
    const size_t at = out.find("ready\n");
    return at == std::string::npos ? out : out.substr(0, at);
  }
  int stop(int sig = SIGTERM) { return proc_.stop(sig); }
  pid_t pid() const { return proc_.pid(); }

 private:
  static std::vector<std::string> args(const Station& s, std::vector<std::string> options,
                                       const std::vector<std::string>& run_by) {
    std::vector<std::string> a = run_by;
    a.push_back(host_program());
    a.insert(a.end(), options.begin(), options.end());
    a.push_back(s.dir.string());
    return a;
  }
  const Station& station_;
  Background proc_;
};

// A real telnet client from a local address of its own, typed into by the
// test; what it shows is in a file.
class Telnet {
 public:
  Telnet(const Station& s, const std::string& name, const char* from_ip, uint16_t port = 4965)
      : out_(s.dir / (name + ".telnet")),
        proc_({"telnet", "-b", from_ip, s.ip, std::to_string(port)}, out_, out_, {}, true) {}
  std::string screen() const { return ReadText(out_); }
  bool shows(const std::string& text, int timeout_ms = 3000) const {
    return wait_for([&] { return screen().find(text) != std::string::npos; }, timeout_ms);
  }
  // Typed as a line (telnet sends it with its line end).
  void line(const std::string& text) const { proc_.type(text + "\n"); }
  bool ended(int timeout_ms = 3000) {
    return wait_for([this] { return !proc_.running(); }, timeout_ms);
  }

 private:
  fs::path out_;
  Background proc_;
};

// A datagram as a net-snmp program dumps it (-d): "Received N byte packet
// from UDP: [a]:p->[b]:q" and lines of 16 bytes in hex.
struct Dumped {
  std::string from, to;  // "127.0.17.38:4957"
  std::vector<uint8_t> bytes;
};
inline std::vector<Dumped> dumped_packets(const std::string& log) {
  std::vector<Dumped> packets;
  std::istringstream in(log);
  const std::regex head(R"(^Received (\d+) byte packet from UDP: \[([0-9.]+)\]:(\d+)->\[([0-9.]+)\]:(\d+))");
  const std::regex row(R"(^\d{4}: ((?:[0-9A-F]{2}\s+)+))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, head)) {
      packets.push_back({m[2].str() + ":" + m[3].str(), m[4].str() + ":" + m[5].str(), {}});
    } else if (!packets.empty() && std::regex_search(line, m, row)) {
      // The hex columns end where the text column starts (two blanks and more).
      std::istringstream hex(line.substr(6, 52));
      for (std::string b; hex >> b && packets.back().bytes.size() < 65536;)
        packets.back().bytes.push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
    }
  }
  return packets;
}

// A net-snmp tool: its standard output and error together, and its status.
struct ToolResult {
  int status;
  std::string out;
};
inline ToolResult netsnmp(std::vector<std::string> args) {
  // Numeric OIDs, no MIB files: the answers are compared as the wire has them.
  args.insert(args.begin() + 1, {"-m", "", "-On", "--hexOutputLength=0", "-t", "1", "-r", "1"});
  ToolResult r;
  r.status = RunProgram(args, &r.out, true);
  return r;
}

// The transport's rings of a running host, attached by key from this
// process, as another module of the node would.
class HostRings {
 public:
  explicit HostRings(const Station& s) {
    const int id = shmget(static_cast<key_t>(RIZEDAD_SHM_KEY + s.shift), 0, 0);
    void* p = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
    shm_ = p == reinterpret_cast<void*>(-1) ? nullptr : static_cast<rizedad_shm*>(p);
    saved_ = rizedad_shm_ptr;
    rizedad_shm_ptr = shm_;  // iptrPutMessage and iptrGetMessage use these rings
  }
  ~HostRings() {
    rizedad_shm_ptr = saved_;
    if (shm_) shmdt(shm_);
  }
  rizedad_shm* get() const { return shm_; }
  // Messages waiting in the input ring of a port.
  int waiting(int port) const {
    const in_buffer& r = shm_->msgPortIn[port - IPTR_PORT_BASE];
    return (r.msgWriteSub + IPTR_IN_SLOTS - r.msgReadSub) % IPTR_IN_SLOTS;
  }

 private:
  rizedad_shm* shm_ = nullptr;
  rizedad_shm* saved_ = nullptr;
};

}  // namespace host_test

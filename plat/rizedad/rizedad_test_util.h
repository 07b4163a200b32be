// Helpers of the transport's tests: the transport started in a working
// directory of the test's own (its bind address, key shift, port table),
// and plain UDP and TCP peers on loopback addresses.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "debug_module.h"
#include "heartbeat.h"
#include "pub_inet.h"
#include "raii.h"
#include "rizedad.h"
#include "test_support.h"

namespace rizedad_test {

inline uint32_t ip_of(const char* dotted) { return inet_addr(dotted); }

inline sockaddr_in endpoint(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip_of(ip);
  a.sin_port = htons(port);
  return a;
}

// A UDP peer bound to an address of its own (any port).
class UdpPeer {
 public:
  explicit UdpPeer(const char* ip, uint16_t port = 0) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), ip_(ip) {
    sockaddr_in a = endpoint(ip, port);
    EXPECT_EQ(bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << ip << ":" << port;
    socklen_t len = sizeof a;
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  uint16_t port() const { return port_; }
  void send(const char* ip, uint16_t port, const std::string& data) const {
    sockaddr_in to = endpoint(ip, port);
    ASSERT_EQ(sendto(fd_.get(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(data.size()));
  }
  // Returns once everything sent from this CPU so far (by this peer, or to
  // it by the transport) is in the receivers' sockets, with the datagrams
  // that came to this peer meanwhile: loopback delivers in order what one
  // CPU sent (the Transport fixture keeps the test on one), so a datagram
  // to itself comes after them all. nullopt when that one did not come.
  std::optional<std::vector<std::string>> sync() const {
    static const std::string kMark = "sync mark";
    send(ip_, port_, kMark);
    std::vector<std::string> before;
    for (std::optional<std::string> d; (d = receive());) {
      if (*d == kMark) return before;
      before.push_back(*d);
    }
    return std::nullopt;
  }
  // The next datagram, waiting up to timeout_ms; nullopt when none came.
  std::optional<std::string> receive(int timeout_ms = 5000, uint16_t* from_port = nullptr) const {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    if (from_port) *from_port = ntohs(from.sin_port);
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  UniqueFd fd_;
  const char* ip_;
  uint16_t port_ = 0;
};

// A TCP client from an address of its own.
class TcpClient {
 public:
  TcpClient(const char* local_ip, const char* ip, uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in me = endpoint(local_ip, 0);
    EXPECT_EQ(bind(fd_.get(), reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    sockaddr_in to = endpoint(ip, port);
    connected_ = connect(fd_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    socklen_t len = sizeof me;
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&me), &len);
    port_ = ntohs(me.sin_port);
  }
  bool connected() const { return connected_; }
  uint16_t port() const { return port_; }
  void send(const std::string& data) const {
    ASSERT_EQ(::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  }
  // At least `want` bytes, waiting up to timeout_ms for them; with closed
  // given, also reads on until the transport ends the connection (closed
  // is then set).
  std::string read(size_t want, bool* closed = nullptr, int timeout_ms = 5000) {
    std::string got;
    if (closed) *closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < want || (closed && !*closed)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd_.get(), POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) break;
      char buf[4096];
      ssize_t n = recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  std::string read(const std::string& want, bool* closed = nullptr) { return read(want.size(), closed); }
  // What is there now or within a short while (for checking that nothing
  // came).
  std::string read_now() { return read(1, nullptr, 100); }
  void close_now() { fd_.reset(); }

 private:
  UniqueFd fd_;
  bool connected_ = false;
  uint16_t port_ = 0;
};

// Removes the segment of a key now and when the test ends.
inline void remove_segments(uint32_t shift) {
  RemoveSegment(static_cast<key_t>(RIZEDAD_SHM_KEY + shift));
  RemoveSegment(static_cast<key_t>(HEARTBEAT_SHM_KEY + shift));
}

// The transport started by iptrMainInit in build/rizedad_runs/<test>, with
// the station parameters and port table the test gives. The console's
// module table is in use, so the monitor's registrations land there.
class Transport : public ::testing::Test {
 protected:
  // qdvk: lines added to the station file after "bind ip=" and the shift.
  void start(const char* bind_ip, uint32_t shift, std::optional<std::string> port_table = std::nullopt,
             const std::string& qdvk = "") {
    namespace fs = std::filesystem;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(OMC_BINARY_DIR) / "rizedad_runs" / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "conf");
    std::ofstream(dir_ / "conf" / "qdvk_conf.txt") << "bind ip=" << bind_ip << "\nshm key shift=" << shift << "\n"
                                                   << qdvk;
    if (port_table) std::ofstream(dir_ / "conf" / "rizedad.conf", std::ios::binary) << *port_table;
    cwd_ = fs::current_path();
    fs::current_path(dir_);
    ip_ = bind_ip;
    shift_ = shift;
    remove_segments(shift);
    qmt2_bind_ip = QDVK_UNREAD;
    std::memset(&debug_shared_memory, 0, sizeof debug_shared_memory);
    debug_shm_ptr = &debug_shared_memory;
    rizedad_reset();
    heartbeat_reset();
    // One CPU for the test, so that loopback keeps the order of what it
    // sends (UdpPeer::sync).
    sched_getaffinity(0, sizeof cpus_, &cpus_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(iptrMainInit(), 1);
    startup_output_ = testing::internal::GetCapturedStdout();
    ASSERT_NE(rizedad_shm_ptr, nullptr);
  }

  void TearDown() override {
    if (pinned_) sched_setaffinity(0, sizeof cpus_, &cpus_);
    rizedad_reset();
    heartbeat_reset();
    remove_segments(shift_);
    debug_shm_ptr = nullptr;
    qmt2_bind_ip = QDVK_UNREAD;
    if (!cwd_.empty()) std::filesystem::current_path(cwd_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  static void tick(int n = 1) {
    for (int i = 0; i < n; ++i) rizedad_timer();
  }
  // Whether fd has something to read (a datagram, a client's bytes or the
  // end of its stream, a client to accept), waiting seconds for it.
  static bool arrived(int fd) {
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && poll(&p, 1, 5000) == 1;
  }
  // A tick once fd has something to read.
  static void tick_after(int fd) {
    EXPECT_TRUE(arrived(fd)) << "nothing arrived on " << fd;
    rizedad_timer();
  }
  // A port's socket (the listening one for TCP) and its TCP client's.
  static int sock(int port) { return port_status[port - IPTR_PORT_BASE].sockfd; }
  static int conn(int port) { return port_status[port - IPTR_PORT_BASE].connfd; }

  // Everything waiting in a port's input ring.
  static std::vector<message_list> drain(int port) {
    std::vector<message_list> got;
    message_list m;
    while (iptrGetMessage(&m, port) == 1) got.push_back(m);
    return got;
  }
  static std::string content(const message_list& m) {
    return std::string(reinterpret_cast<const char*>(m.msgContent), m.msgLength);
  }
  // A message for the output rings, from transport port `from`.
  static message_list outgoing(uint16_t from, const char* to_ip, uint16_t to_port, const std::string& data) {
    message_list m{};
    m.msgSrcPort = from;
    m.msgDstIP = ip_of(to_ip);
    m.msgDstPort = to_port;
    m.msgLength = static_cast<uint16_t>(data.size());
    memcpy(m.msgContent, data.data(), data.size());
    return m;
  }
  static const port_stat& totals(int port) { return rizedadInfo.msgPortStat[port - IPTR_PORT_BASE]; }
  static const rizedad_cdr_rec& in_period(int port) {
    return rizedadInfo.snmp_data.rizedad_cdr[nowPeriod].rec[port - IPTR_PORT_BASE];
  }
  static std::string monitor_output() { return rizedadInfo.debug_msg.iptr_asciout_buf; }

  // A fixed time of day, so that periods and time texts do not depend on
  // when the test runs: 2023-11-14 22:13:20 UTC, period 88.
  static constexpr time_t kStart = 1700000000;
  FakeClock clock_{kStart};
  ScopedClock scoped_clock_{&clock_};
  std::filesystem::path dir_, cwd_;
  const char* ip_ = nullptr;
  uint32_t shift_ = 0;
  std::string startup_output_;
  cpu_set_t cpus_{};
  bool pinned_ = false;
};

}  // namespace rizedad_test

// net-snmp's snmpd as a peer of the tests: started in a folder of its own
// on one UDP address and port with the configuration lines it is given,
// and stopped by its process id, also when the test fails.
#pragma once

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace snmp_test {

// Whether a socket holds the UDP port of the address (or of every address),
// read from the kernel's table: a probe by bind() would hold the port for a
// moment and could make the peer that is just starting fail to take it.
inline bool udp_port_held(const std::string& address, uint16_t port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // the heading
  const in_addr_t want = inet_addr(address.c_str());
  while (std::getline(in, line)) {
    unsigned slot = 0, local = 0, local_port = 0;
    // The address is printed as the 32 bits in network order read as a
    // number of this host, the same as in_addr_t.
    if (std::sscanf(line.c_str(), " %u: %x:%x", &slot, &local, &local_port) == 3 && local_port == port &&
        (local == want || local == 0))
      return true;
  }
  return false;
}

class Snmpd {
 public:
  // `conf`: the lines after "agentaddress udp:<address>:<port>".
  Snmpd(const std::filesystem::path& dir, const std::string& address, uint16_t port, const std::string& conf)
      : dir_(dir), address_(address), port_(port) {
    namespace fs = std::filesystem;
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "persist");
    fs::create_directories(dir_ / "nomibs");
    std::ofstream(dir_ / "snmpd.conf") << "agentaddress udp:" << address << ":" << port << "\n" << conf;
    start();
  }
  ~Snmpd() {
    stop();
    std::filesystem::remove_all(dir_);
  }
  Snmpd(const Snmpd&) = delete;
  Snmpd& operator=(const Snmpd&) = delete;

  // Waits until the agent holds its port.
  bool ready() const {
    for (int i = 0; i < 400 && pid_ > 0; ++i) {
      if (udp_port_held(address_, port_)) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;  // it ended: nothing to stop
        return false;
      }
      usleep(50000);
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // An agent that stops answering, and one that answers again.
  void pause() const { kill(pid_, SIGSTOP); }
  void resume() const { kill(pid_, SIGCONT); }
  // The agent rebooted: stopped and started again with what it keeps (its
  // engine id and boots, one more), its engine time from 0.
  bool restart() {
    stop();
    start();
    return ready();
  }

  // The agent lost what it keeps (its persistent file wiped): the same
  // engine id from its configuration, boots 1 again.
  bool lose_state() {
    stop();
    std::filesystem::remove(dir_ / "persist" / "snmpd.conf");
    start();
    return ready();
  }

  pid_t pid() const { return pid_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  // -C keeps the machine's configuration out, and with it what the agent
  // kept in its persistent folder at its last stop (its boots): that file
  // is named here once it exists.
  void start() {
    std::string conf = (dir_ / "snmpd.conf").string();
    const std::filesystem::path kept = dir_ / "persist" / "snmpd.conf";
    if (std::filesystem::exists(kept)) conf += "," + kept.string();
    pid_ = SpawnProgram({"snmpd", "-f", "-C", "-c", conf, "-M", (dir_ / "nomibs").string(), "-Lf",
                         (dir_ / "snmpd.log").string()},
                        {"SNMP_PERSISTENT_DIR=" + (dir_ / "persist").string()});
  }

  std::filesystem::path dir_;
  std::string address_;
  uint16_t port_;
  mutable pid_t pid_ = -1;
};

}  // namespace snmp_test

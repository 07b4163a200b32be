// The transport's rings in a System V segment of the test's own (key shift
// per test, removed at the end), for tests of the SNMP engine's calls that
// queue and take messages. The test stands in for the transport's tick.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pub_inet.h"
#include "rizedad.h"
#include "test_support.h"

namespace snmp_test {

class RingSegment : public ::testing::Test {
 protected:
  // Attaches a fresh segment at 0x60000000 + shift from a working directory
  // whose station parameters give that shift. The folder is a short one of
  // the test's own: the collector's folders and other paths of fixed size
  // lie in it, wherever the checkout is.
  void start_rings(uint32_t shift) {
    namespace fs = std::filesystem;
    if (cwd_.empty()) cwd_ = fs::current_path();
    if (!dir_.empty()) fs::remove_all(dir_);
    char tmpl[] = "/tmp/omc_ring.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "conf");
    std::ofstream(dir_ / "conf" / "qdvk_conf.txt") << "shm key shift=" << shift << "\n";
    fs::current_path(dir_);
    int stale = shmget(static_cast<key_t>(RIZEDAD_SHM_KEY + shift), 0, 0);
    if (stale >= 0) shmctl(stale, IPC_RMID, nullptr);  // left by an interrupted run
    qmt2_bind_ip = QDVK_UNREAD;
    ASSERT_EQ(rizedad_init(), 1);
    ASSERT_NE(rizedad_shm_ptr, nullptr);
  }

  void TearDown() override {
    if (rizedad_shm_ptr != nullptr) shmdt(rizedad_shm_ptr);
    if (rizedad_shm_id >= 0) shmctl(rizedad_shm_id, IPC_RMID, nullptr);
    rizedad_shm_ptr = nullptr;
    rizedad_shm_id = -1;
    if (!cwd_.empty()) std::filesystem::current_path(cwd_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    dir_.clear();
  }

  // What the transport would send next from the normal or platform ring.
  static bool take_sent(message_list* m, bool platform = false) {
    out_buffer* ring = platform ? &rizedad_shm_ptr->msgPlatPortOut : &rizedad_shm_ptr->msgPortOut;
    return iptrReadMsg(ring, m, IPTR_OUT_SLOTS) == 0;
  }
  // A datagram the transport received on `port`.
  static void deliver(int port, const message_list& m) {
    ASSERT_EQ(iptrWriteMsg(&rizedad_shm_ptr->msgPortIn[port - IPTR_PORT_BASE], &m, IPTR_IN_SLOTS), 1);
  }

  std::filesystem::path dir_, cwd_;
};

}  // namespace snmp_test

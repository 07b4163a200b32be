// What the SNMP engine's fuzz targets that run the agent loop or the
// manager share: the transport's rings and the heartbeat area in process
// memory (no System V segment, so nothing is left when libFuzzer stops the
// run), a clock that stands still,
// quiet standard output, and the engine table as it was after start-up,
// put back before every input so that one input's learning does not leak
// into the next.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "clock.h"
#include "heartbeat.h"
#include "rizedad.h"
#include "snmp.h"
#include "snmp_test_util.h"

namespace snmp_fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The rings live as long as the process.
inline rizedad_shm* rings() {
  static rizedad_shm* r = new rizedad_shm();
  return r;
}

// Once per process: rings attached, standard output to /dev/null and the
// fake clock installed. Nothing the agent loop or the receive does touches
// a file (the configuration is read and written only at start-up and on the
// console's "reload"), so the targets keep libFuzzer's working directory.
inline FakeClock& station() {
  static FakeClock clock(1709547600);  // 2024-03-04 10:20:00 UTC
  int fd = open("/dev/null", O_WRONLY);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  rizedad_shm_ptr = rings();
  // Attached already, as the first attacher leaves it: the engine's MIB
  // then never makes the segment.
  static heartbeat_shm* area = [] {
    auto* a = new heartbeat_shm();
    a->msg.sys_id = a->msg.subsys_id = 255;
    return a;
  }();
  if (HbShm != area) {
    HbShm = area;
    heartbeat_init(0xFFFF);  // as the engine's MIB starts it
  }
  omc_set_clock(&clock);
  return clock;
}

// Empties every ring.
inline void clear_rings() {
  rizedad_shm* r = rings();
  for (in_buffer& in : r->msgPortIn) in.msgReadSub = in.msgWriteSub = 0;
  r->msgPortOut.msgReadSub = r->msgPortOut.msgWriteSub = 0;
  r->msgPlatPortOut.msgReadSub = r->msgPlatPortOut.msgWriteSub = 0;
}

// A datagram the transport received on `port`.
inline void deliver(uint16_t port, uint32_t from_ip, uint16_t from_port, uint32_t to_ip, const uint8_t* data,
                    size_t size) {
  message_list m{};
  m.msgSrcIP = from_ip;
  m.msgSrcPort = from_port;
  m.msgDstIP = to_ip;
  m.msgDstPort = port;
  m.msgLength = static_cast<uint16_t>(size);
  std::memcpy(m.msgContent, data, size);
  check(iptrWriteMsg(&rings()->msgPortIn[port - IPTR_PORT_BASE], &m, IPTR_IN_SLOTS) == 1);
}

// The engine table and local engine saved once keys are derived (deriving
// them takes a megabyte of MD5 per password), and put back per input.
struct EngineSnapshot {
  snmpV3SecurityPara users[SNMP_V3_ENGINES];
  snmpV3SecurityPara local;
  void save() {
    std::memcpy(users, v3_engine, sizeof users);
    local = manager_engine;
  }
  void restore() const {
    std::memcpy(v3_engine, users, sizeof users);
    manager_engine = local;
  }
};

// Every SNMP address the targets use is on 127.0.0.0/8.
inline uint32_t loopback(const char* dotted) { return inet_addr(dotted); }

}  // namespace snmp_fuzz

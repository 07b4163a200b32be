// SNMP engine: the heartbeat area shared by the processes of a node, and the
// heartbeat and alarm traps built from it.
#include "heartbeat.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "clock.h"
#include "ipcfunc.h"
#include "pub_inet.h"
#include "snmp.h"
#include "snmp_console.h"
#include "snmpdebug.h"
#include "sysctrl.h"

heartbeat_shm* HbShm = nullptr;
uint32_t ExistIP[HB_DEST_MAX];
uint32_t ExistIPNum = 0;

namespace {

constexpr int HB_PERIOD_CALLS = 500;  // the heartbeat goes on the call after
constexpr time_t HB_PERIOD_SECONDS = 9;  // more than this forces a heartbeat
constexpr uint8_t NO_ID = 255;

const uint32_t ObjID[] = {1, 3, 6, 1, 4, 1, 32473, 2, 3, 2, 0, 0, 0, 0};

struct Heartbeat {
  bool InitOnce = false;
  uint32_t latestAlmCmp = 0;  // the latest alarm this process sent
  uint8_t latestAlmCod = 0;
  snmp_addr HBAddr{};
  int counter = 0;
  time_t last_heartbeat = 0;
} hb;

snmp_pdu trap;  // one trap message, too large for the stack

[[noreturn]] void area_failure(const char* message, const char* call, key_t key) {
  const int err = errno;
  printf("%s", message);
  fflush(stdout);
  fprintf(stderr, "heartbeat: %s(key: %x): %s\n", call, static_cast<unsigned>(key), strerror(err));
  exit(1);
}

void attach_area() {
  const auto key = static_cast<key_t>(HEARTBEAT_SHM_KEY + qmt2_get_shm_offset());
  int id = iptrShmGet(key, sizeof(heartbeat_shm), IPTR_SHM_MODE);
  if (id < 0 && errno == ENOENT) id = iptrShmGet(key, sizeof(heartbeat_shm), IPC_CREAT | IPTR_SHM_MODE);
  if (id < 0) area_failure("fail to open share memory", "shmget", key);
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) area_failure("fail to attach share memory", "shmat", key);
  HbShm = static_cast<heartbeat_shm*>(addr);
  // The first attacher starts the area; later ones share what it holds.
  shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_nattch == 1) {
    std::memset(HbShm, 0, sizeof(heartbeat_shm));
    HbShm->msg.sys_id = NO_ID;
    HbShm->msg.subsys_id = NO_ID;
  }
}

void attach_if_needed() {
  if (HbShm == nullptr) heartbeat_init(NO_ID);
}

uint8_t colour(uint8_t c) { return std::min<uint8_t>(c, HB_COLOUR_MAX); }

// Another process may have written any length there.
int status_length(const component_buf& b) { return std::clamp<int32_t>(b.status_len, 0, HB_STATUS_MAX); }

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void build_header(heartbeat_msg& m) {
  const auto now = static_cast<uint32_t>(omc_time());
  put16(m.timestamp, now >> 16);
  put16(m.timestamp + 2, now);
  for (int i = 0; i < HB_LED_NUM / 2; ++i)
    m.led_color[i] = static_cast<uint8_t>(colour(HbShm->led[2 * i]) << 4 | colour(HbShm->led[2 * i + 1]));
}

// The components in order, each only if it still fits the info room, so the
// message never runs past its buffer whatever the blocks hold. Returns the
// trap value's length: header, info and the trailing byte.
int build_info(heartbeat_msg& m) {
  int p = 0;
  for (int c = 0; c < HB_COMPONENT_NUM; ++c) {
    const component_buf& b = HbShm->component[c];
    const int len = status_length(b);
    if (p + HB_COMPONENT_HEADER + len > HB_INFO_MAX) continue;
    m.info[p] = 0;
    m.info[p + 1] = static_cast<uint8_t>(c);
    put16(m.info + p + 2, static_cast<uint32_t>(len));
    std::memcpy(m.info + p + HB_COMPONENT_HEADER, b.status, static_cast<size_t>(len));
    p += HB_COMPONENT_HEADER + len;
  }
  put16(m.length, static_cast<uint32_t>(p));
  return HB_MSG_HEADER + p + 1;
}

void send_msg(int value_len) {
  std::memset(&trap, 0, sizeof trap);
  trap.pdu_type = PDU_TRAP_V2;
  trap.var_num = 1;
  var_list& v = trap.var[0];
  std::copy(std::begin(ObjID), std::end(ObjID), v.oid);
  v.oidlen = static_cast<uint8_t>(std::size(ObjID));
  v.vartype = SNMP_OCTET_STRING;
  v.msglen = static_cast<int16_t>(value_len);
  std::memcpy(v.msg, &HbShm->msg, static_cast<size_t>(value_len));

  hb.HBAddr.remote_port = HB_PORT;
  hb.HBAddr.local_port = HB_PORT;
  hb.HBAddr.remote_ip = snmpHeartbeatAddr;
  const uint32_t count = std::min<uint32_t>(ExistIPNum, HB_DEST_MAX);
  for (uint32_t i = 0; i < count; ++i) {
    hb.HBAddr.remote_ip = ExistIP[i];
    hb.HBAddr.broadcast = 0;
    snmp_plat_send(&trap, &hb.HBAddr);  // a failed send waits for the next one
  }
}

}  // namespace

void heartbeat_init(uint16_t sys_id) {
  if (!hb.InitOnce) {
    ExistIPNum = 0;
    hb.HBAddr = snmp_addr{};
    hb.HBAddr.remote_port = HB_PORT;
    hb.HBAddr.local_port = HB_PORT;
    hb.HBAddr.remote_ip = snmpHeartbeatAddr;
    hb.HBAddr.broadcast = 1;
    sysctrl_init();
  }
  if (HbShm == nullptr) attach_area();
  const auto system = static_cast<uint8_t>(sys_id >> 8);
  const auto subsystem = static_cast<uint8_t>(sys_id);
  if (subsystem != NO_ID) {
    HbShm->sys_id = HbShm->msg.sys_id = system;
    HbShm->subsys_id = HbShm->msg.subsys_id = subsystem;
    snmp_debug_hb(SNMP_HEARTBEAT_PAGE);
  }
  hb.InitOnce = true;
}

void heartbeat_timer() {
  attach_if_needed();
  const time_t now = omc_time();
  if (now - hb.last_heartbeat > HB_PERIOD_SECONDS) hb.counter = HB_PERIOD_CALLS;
  system_report();
  if (hb.counter == HB_PERIOD_CALLS) {
    send_heartbeat();
    hb.counter = 0;
    hb.last_heartbeat = now;
  } else if (HbShm->alarm_num != 0) {
    send_alarm();
    hb.counter = 0;
  } else {
    ++hb.counter;
  }
}

void send_heartbeat() {
  attach_if_needed();
  heartbeat_msg& m = HbShm->msg;
  build_header(m);
  put16(m.component_id, hb.latestAlmCmp);
  m.alarm_code = hb.latestAlmCod;
  send_msg(build_info(m));
}

void send_alarm() {
  attach_if_needed();
  heartbeat_msg& m = HbShm->msg;
  build_header(m);
  if (HbShm->alarm_num == 0) return;
  for (int i = 0; i < HB_ALARM_NUM; ++i) {
    alarm_buf& a = HbShm->alarm[i];
    if (a.flag == 0) continue;
    put16(m.component_id, static_cast<uint32_t>(i));
    m.alarm_code = a.alarm_code;
    a.flag = 0;
    hb.latestAlmCmp = static_cast<uint32_t>(i);
    hb.latestAlmCod = a.alarm_code;
    break;
  }
  const int value_len = build_info(m);
  if (HbShm->alarm_num != 0) --HbShm->alarm_num;
  send_msg(value_len);
}

void set_led(uint8_t nled, uint8_t ncolor) {
  attach_if_needed();
  if (nled >= HB_LED_NUM) {
    snmp_debug(SNMP_LOG_ERROR, "Fail to set LED %d:No Such LED", nled);
    return;
  }
  HbShm->led[nled] = colour(ncolor);
}

void set_status(uint8_t component_id, int info_len, const uint8_t* info) {
  attach_if_needed();
  if (component_id >= HB_COMPONENT_NUM) {
    snmp_debug(SNMP_LOG_ERROR, "Fail to set status of component %d:No Such component id", component_id);
    return;
  }
  component_buf& b = HbShm->component[component_id];
  const int len = info == nullptr ? 0 : std::clamp(info_len, 0, HB_STATUS_MAX);
  if (len > 0) std::memcpy(b.status, info, static_cast<size_t>(len));
  b.status_len = len;
}

void set_alarm(uint16_t component_id, uint8_t alarm_code) {
  attach_if_needed();
  if (component_id >= HB_ALARM_NUM) {
    snmp_debug(SNMP_LOG_ERROR | SNMP_LOG_ALARM, "Fail to send Alarm:No Such component id(%d)", component_id);
    return;
  }
  snmp_debug(SNMP_LOG_ALARM, "set alarm.component id=%d,alarm_code=%d", component_id, alarm_code);
  alarm_buf& a = HbShm->alarm[component_id];
  if (a.alarm_code != alarm_code) {
    a.flag = 1;
    if (HbShm->alarm_num < HB_ALARM_NUM_MAX) ++HbShm->alarm_num;
  }
  a.alarm_code = alarm_code;
}

void heartbeat_reset() {
  if (HbShm != nullptr) shmdt(HbShm);
  HbShm = nullptr;
  hb = Heartbeat{};
  ExistIPNum = 0;
  sysctrl_reset();
}

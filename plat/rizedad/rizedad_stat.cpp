// IP transport: traffic counters per port and quarter hour, the heartbeat
// status of component 0, and the SNMP handlers of the statistics subtree.
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "heartbeat.h"
#include "pub_fmt.h"
#include "rizedad.h"
#include "rizedad_internal.h"
#include "snmp.h"

const DWORD rizedad_subtree[IPTR_SUBTREE_LEN] = {1, 3, 6, 1, 4, 1, 32473, 1, 3, 2, 2, 1};
uint32_t startTime[IPTR_PERIODS];
int nowPeriod;
int lstPeriod;

namespace {

constexpr int kHeartbeatComponent = 0;
constexpr uint8_t kHeartbeatLed = 2;
constexpr uint8_t kHeartbeatColour = 9;

// Positions below the subtree: .2.<period> and .2.2.<port>.
constexpr int kTableAt = IPTR_SUBTREE_LEN;      // 2
constexpr int kColumnAt = IPTR_SUBTREE_LEN + 1;  // period, or 1 / 2 of the SET table
constexpr int kPortAt = IPTR_SUBTREE_LEN + 2;
constexpr DWORD kTable = 2;
constexpr DWORD kSetCheck = 1;
constexpr DWORD kSetCapability = 2;

bool period_ok(int period) { return period >= 0 && period < IPTR_PERIODS; }

rizedad_cdr_rec& period_rec(int port) { return rizedadInfo.snmp_data.rizedad_cdr[nowPeriod].rec[port]; }

}  // namespace

void iptr_count_in(int port, uint32_t len, bool in_period) {
  port_stat& s = rizedadInfo.msgPortStat[port];
  s.portStatus = 1;
  ++s.inPackets;
  s.inBytes += len;
  if (!in_period || !period_ok(nowPeriod)) return;
  ++period_rec(port).inPackets;
  period_rec(port).inBytes += len;
}

void iptr_count_out(int port, uint32_t len) {
  port_stat& s = rizedadInfo.msgPortStat[port];
  s.portStatus = 1;
  ++s.outPackets;
  s.outBytes += len;
  if (!period_ok(nowPeriod)) return;
  ++period_rec(port).outPackets;
  period_rec(port).outBytes += len;
}

void iptr_count_error(int port, bool send_failed) {
  port_stat& s = rizedadInfo.msgPortStat[port];
  if (send_failed) s.portStatus = -1;
  ++s.errorPackets;
}

void iptr_roll_period() {
  nowPeriod = GetNowPeriod();
  if (nowPeriod == lstPeriod) return;
  startTime[nowPeriod] = static_cast<uint32_t>(omc_time());
  memset(&rizedadInfo.snmp_data.rizedad_cdr[nowPeriod], 0, sizeof(rizedad_cdr_period));
  lstPeriod = nowPeriod;
}

int GetNowPeriod() {
  const tm t = omc_localtime(omc_time());
  return t.tm_hour * 4 + t.tm_min / 15;
}

int SendHeartbeat() {
  BYTE record[8] = {};
  memcpy(record, rizedadInfo.snmp_data.version, 3);
  record[3] = 1;
  // On/off values above 1 spill into the bits of the next ports, as they
  // always have on the node's status display.
  for (int i = 0; i < IPTR_PORT_NUM; ++i)
    record[4 + i / 8] |= static_cast<BYTE>(rizedadInfo.debug_msg.port_onoff[i] << (i % 8));
  set_status(kHeartbeatComponent, sizeof record, record);
  set_led(kHeartbeatLed, kHeartbeatColour);
  return 1;
}

int StuffPortCSTA(BYTE* pdata, int period, int port) {
  const rizedad_cdr_rec& r = rizedadInfo.snmp_data.rizedad_cdr[period].rec[port];
  u32tobyte(pdata, r.inPackets);
  u32tobyte(pdata + 4, r.inBytes);
  u32tobyte(pdata + 8, r.outPackets);
  u32tobyte(pdata + 12, r.outBytes);
  u32tobyte(pdata + 16, r.errorPackets);
  return 1;
}

int StuffAllCSTA(BYTE* pdata, int period) {
  for (int port = 0; port < IPTR_PORT_NUM; ++port)
    StuffPortCSTA(pdata + port * sizeof(rizedad_cdr_rec), period, port);
  return 1;
}

int PrintCSTA(int period) {
  if (!period_ok(period)) return 0;
  fprintf(stderr, "CSTA of %02d:\n", period);
  fprintf(stderr, "TimeStamp: %08X\n", startTime[period]);
  const auto* bytes = reinterpret_cast<const BYTE*>(&rizedadInfo.snmp_data.rizedad_cdr[period]);
  for (size_t i = 0; i < sizeof(rizedad_cdr_period); ++i) {
    if ((i + 1) % 20 == 0) fputc('\n', stderr);
    fprintf(stderr, "%02X ", bytes[i]);
  }
  return 1;
}

int get_rizedad(BYTE oidlen, DWORD* oid, BYTE* pdata, BYTE* vartype) {
  *vartype = SNMP_OCTET_STRING;
  if (oidlen != IPTR_SUBTREE_LEN + 2 || oid[kTableAt] != kTable) return -1;
  if (oid[kColumnAt] >= static_cast<DWORD>(IPTR_PERIODS)) return -1;
  const int period = static_cast<int>(oid[kColumnAt]);
  u32tobyte(pdata, startTime[period]);
  StuffAllCSTA(pdata + 4, period);
  return IPTR_PERIOD_VALUE;
}

int set_rizedad(BYTE oidlen, DWORD* oid, BYTE* pdata, WORD datalen) {
  if (oidlen <= kTableAt) return 0;
  if (oid[kTableAt] != kTable || oidlen <= kColumnAt) return -1;
  if (oid[kColumnAt] == kSetCheck) {
    // A value too short for the byte looked at does not pass.
    const bool pass = (datalen >= 1 && pdata[0] == 1) || (datalen >= 2 && pdata[1] == 2);
    return pass ? 1 : -1;
  }
  if (oid[kColumnAt] != kSetCapability || oidlen <= kPortAt) return -1;
  const DWORD n = oid[kPortAt];
  if (n < 1 || n > static_cast<DWORD>(IPTR_PORT_NUM) || datalen < 1) return -1;
  // Not saved in the port table: a SET lasts until the next start.
  port_status[n - 1].capability = static_cast<uint8_t>(pdata[0] % (IPTR_CAPABILITY_MAX + 1));
  return 1;
}

void trap_rizedad(BYTE, DWORD*, BYTE*, WORD, snmp_addr*) {}

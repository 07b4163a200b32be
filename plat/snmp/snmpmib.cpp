// SNMP engine: its own MIB (traffic counter slots, system group) and the
// time synchronisation by time-master traps.
#include "snmpmib.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <iterator>

#include "clock.h"
#include "heartbeat.h"
#include "pub_fmt.h"
#include "snmp.h"
#include "snmp_internal.h"
#include "snmp_tree.h"
#include "snmpdebug.h"

time_t l_starttime;
uint32_t master_host;
long master_timeout;

namespace {

constexpr DWORD kCounterTree[] = {1, 3, 6, 1, 4, 1, 32473, 1, 3, 2, 3, 3};
constexpr DWORD kSystemTree[] = {1, 3, 6, 1, 2, 1, 1};
// snmpEngine of SNMP-FRAMEWORK-MIB (RFC 3411): what managers, and net-snmp's
// snmptrap -3Z, read of an SNMPv3 engine before they speak under it.
constexpr DWORD kEngineGroup[] = {1, 3, 6, 1, 6, 3, 10, 2, 1};
constexpr int kEngineObjectLen = static_cast<int>(std::size(kEngineGroup)) + 2;  // the group, n, 0
constexpr int kCounterOidLen = 14;  // the tree, 1, the slot

enum : DWORD { SYS_DESCR = 1, SYS_UPTIME = 3, SYS_CONTACT = 4, SYS_NAME = 5 };
enum : DWORD { ENGINE_ID = 1, ENGINE_BOOTS = 2, ENGINE_TIME = 3, ENGINE_MAX_MESSAGE_SIZE = 4 };

const char sys_contact[50] = "Zentravix";

// Fixed places in the value of a time-master trap.
constexpr int kSenderSystem = 0, kSenderSubsystem = 1, kMasterTime = 2;
constexpr int kTypeWithoutSerial = 21, kTypeWithSerial = 26, kSerial = 39, kSerialBytes = 4;

void attach_heartbeat() {
  if (HbShm == nullptr) heartbeat_init(0xFFFF);
}

int text_value(BYTE* pdata, BYTE* vartype, const char* text) {
  const size_t n = strlen(text);
  std::memcpy(pdata, text, n);
  *vartype = SNMP_OCTET_STRING;
  return static_cast<int>(n);
}

unsigned long host_order(uint32_t ip) { return ntohl(ip); }

// An object of the snmpEngine group, from the local engine itself.
int engine_value(DWORD object, BYTE* pdata, BYTE* vartype) {
  switch (object) {
    case ENGINE_ID:
      *vartype = SNMP_OCTET_STRING;
      std::memcpy(pdata, manager_engine.securityEngineID, SNMP_V3_ENGINE_ID_LEN);
      return SNMP_V3_ENGINE_ID_LEN;
    case ENGINE_BOOTS:
      *vartype = SNMP_INTEGER;
      return encode_integer(pdata, manager_engine.boots);
    case ENGINE_TIME:
      *vartype = SNMP_INTEGER;
      return encode_integer(pdata, manager_engine.authInTime);
    case ENGINE_MAX_MESSAGE_SIZE:
      // The largest message the engine both sends and takes: the builder
      // writes no more than this, the transport carries one octet more.
      *vartype = SNMP_INTEGER;
      return encode_integer(pdata, SNMP_MSG_MAX_BUILT);
    default:
      return -1;
  }
}

// Time sync of this life: the masters whose time traps were refused for
// the entry that checked them (said once for each master and entry), and
// when each entry's master was last asked for its engine's boots and time
// (monotonic), where, and whether that went out; and whether the master's
// silence was said since its agent last answered.
struct TimeSyncState {
  struct Refused {
    uint32_t ip;
    int entry;
  } refused[SNMP_TIME_MASTERS * SNMP_V3_ENGINES];
  int refused_count;
  time_t asked_at[SNMP_V3_ENGINES];
  bool asked[SNMP_V3_ENGINES];
  // The master whose step back, while its earlier life may be heard, was
  // said (once, until one of its traps sets the clock).
  uint32_t said_back_of;
  struct Ask {
    bool sent;
    time_t at;  // monotonic
    uint32_t ip;
    uint16_t port;
    bool silence_said;
  } last_ask[SNMP_V3_ENGINES];
};
TimeSyncState sync_state;

// A master whose agent answered none of our asks is heard, but never
// believed: said once at the next ask, until its agent answers, with the
// setting that is wrong when the agent listens elsewhere.
void say_unanswered_ask(int entry) {
  TimeSyncState::Ask& a = sync_state.last_ask[entry];
  if (!a.sent) return;
  if (snmp_internal::answered_since(entry, a.ip, a.port, a.at)) {
    a.silence_said = false;
    return;
  }
  if (a.silence_said) return;
  a.silence_said = true;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.ip, text, sizeof text);
  snmp_debug(SNMP_LOG_ERROR | SNMP_LOG_SYS,
             "Time master %s: its agent gave no answer at %s:%d; remotePort= of its time entry (engine-%d) must name "
             "its agent's port",
             text, text, a.port, entry);
}

void refused_master(uint32_t ip, int entry, const char* user, const char* why) {
  for (int i = 0; i < sync_state.refused_count; ++i)
    if (sync_state.refused[i].ip == ip && sync_state.refused[i].entry == entry) return;
  if (sync_state.refused_count < static_cast<int>(std::size(sync_state.refused)))
    sync_state.refused[sync_state.refused_count++] = {ip, entry};
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &ip, text, sizeof text);
  snmp_debug(SNMP_LOG_ERROR, "Time trap of master %s (userName = %s) refused: %s", text, snmp_internal::LogText(user).text,
             why);
}

// Under SNMPv3 a time trap speaks for its master only when it was
// authenticated (the agent refuses what fails its digest) with the master's
// one time entry, under its engine: a key only the master holds, not one
// localized from another entry's password to an engine id of the sender's
// choosing, nor the password of another entry for the master's host. And
// only once this life knows the master's boots and time from an answer to
// a request of its own (asked here), and only for a trap that came after
// everything heard of that engine before it: a trap captured earlier, in
// this life or another, moves no clock.
bool from_the_master(const snmp_addr& addr, bool* forward_only) {
  using namespace snmp_internal;
  *forward_only = false;
  const snmp_pdu* m = snmp_agent_message();
  const bool v3_message = m != nullptr && m->msgVersion == 3;
  if (snmpVersion != 3 && !v3_message) return true;
  if (!v3_message || (m->msgGlobalData.msgFlags & 0x01) == 0) return false;
  const AgentCheck* check = agent_check();
  if (check == nullptr) return false;
  const UsmSecurityParameters& usm = m->msgSecurityParameters;
  if (check->rule != EntryRule::Engine || !time_master_entry(check->entry, addr.remote_ip) ||
      !same_engine(v3_engine[check->entry].securityEngineID, usm.msgAuthoritativeEngineID)) {
    // Checked with the master's own entry under another engine id than it
    // names: no engine id, or another (one mistyped, the master's agent
    // changed): say which.
    const bool masters_entry = in_table(check->entry) && check->rule == EntryRule::Trap &&
                               v3_engine[check->entry].engineType == ENGINE_REMOTE_PEER &&
                               v3_engine[check->entry].remote_ip == addr.remote_ip;
    char why[160] = "not checked with the entry of the master's own engine";
    if (masters_entry && engine_id_unknown(v3_engine[check->entry])) {
      snprintf(why, sizeof why, "the master's entry names no engine id");
    } else if (masters_entry) {
      char came[2 * SNMP_V3_ENGINE_ID_LEN + 1], named[2 * SNMP_V3_ENGINE_ID_LEN + 1];
      BcdToAscii(came, reinterpret_cast<const uint8_t*>(usm.msgAuthoritativeEngineID), 2 * SNMP_V3_ENGINE_ID_LEN);
      BcdToAscii(named, v3_engine[check->entry].securityEngineID, 2 * SNMP_V3_ENGINE_ID_LEN);
      snprintf(why, sizeof why, "it came under engine %s, the master's entry engine-%d names engine %s", came,
               check->entry, named);
    }
    refused_master(addr.remote_ip, check->entry, UserName(usm.msgUserName).text, why);
    return false;
  }
  // A trap moves the clock only within the time window of the boots and
  // time the master's last fresh answer told, run on since: its earlier
  // lives' traps stay authentic after it lost its saved state, and lie
  // ahead of that, or at other boots. Asked also for a trap that came after
  // nothing new: a copy, or the master started again at the same boots
  // within the time window.
  if (!within_vouched_window(check->entry, usm.msgAuthoritativeEngineID, usm.msgAuthoritativeEngineBoots,
                             usm.msgAuthoritativeEngineTime) ||
      !check->moved_on) {
    ask_engine_time(check->entry, addr);
    return false;
  }
  // While the master's earlier life may still be heard (it lost its saved
  // state), its traps within the window cannot be told from the new life's;
  // an earlier life's trap carries an earlier time, so none steps the clock
  // back then.
  *forward_only = engine_shadowed(check->entry, usm.msgAuthoritativeEngineID);
  return true;
}


}  // namespace

void snmp_internal::time_sync_reset() { std::memset(&sync_state, 0, sizeof sync_state); }

void snmp_internal::ask_engine_time(int entry, const snmp_addr& from) {
  if (!in_table(entry)) return;
  const time_t now = omc_monotonic();
  if (sync_state.asked[entry] && now - sync_state.asked_at[entry] < TIME_MASTER_ASK_EVERY) return;
  sync_state.asked[entry] = true;
  sync_state.asked_at[entry] = now;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &from.remote_ip, text, sizeof text);
  // The agent is at the port the entry names (for a master, its time
  // entry), which makes that entry the one its request goes with; never
  // where a message came from, which anyone can choose.
  const uint16_t port = time_master_port(entry);
  const bool master = snmp_time_master_allowed(from.remote_ip) != 0;
  if (master) {
    say_unanswered_ask(entry);
    snmp_debug(SNMP_LOG_SYS, "ask time master %s:%d for its boots and time", text, port);
  }
  snmp_pdu request;
  std::memset(&request, 0, sizeof request);
  request.pdu_type = PDU_GET;
  request.var_num = 1;
  var_list& v = request.var[0];
  const DWORD sys_up_time[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
  std::copy(std::begin(sys_up_time), std::end(sys_up_time), v.oid);
  v.oidlen = static_cast<BYTE>(std::size(sys_up_time));
  v.vartype = SNMP_NULL;
  snmp_addr to{};
  to.local_ip = from.local_ip;
  to.local_port = static_cast<uint16_t>(SnmpPort);
  to.remote_ip = from.remote_ip;
  to.remote_port = port;
  const bool sent = snmp_plat_send(&request, &to) != 0;
  if (master) sync_state.last_ask[entry] = {sent, now, to.remote_ip, port, sync_state.last_ask[entry].silence_said};
}

void submit_snmpcsta(const uint32_t* pdword, uint8_t* pbyte, int len) {
  DWORD2BYTE(pdword, pbyte, len);
}

void snmpmib_init() {
  l_starttime = omc_time();
  inquire_getmsg(static_cast<BYTE>(std::size(kCounterTree)), kCounterTree, snmp_getmib);
  inquire_setmsg(static_cast<BYTE>(std::size(kCounterTree)), kCounterTree, snmp_setmib);
  inquire_getmsg(static_cast<BYTE>(std::size(kSystemTree)), kSystemTree, snmp_getsys);
  inquire_getmsg(static_cast<BYTE>(std::size(kEngineGroup)), kEngineGroup, snmp_getengine);
  inquire_getnextmsg(static_cast<BYTE>(std::size(kEngineGroup)), kEngineGroup, snmp_getnextengine);
  inquire_trapmsg(time_sync);
}

int snmp_getmib(BYTE oidlen, DWORD* oid, BYTE* pdata, BYTE* vartype) {
  if (oidlen != kCounterOidLen || oid[12] != 1) return -1;
  const DWORD slot = oid[13];
  if (slot == static_cast<DWORD>(snmp_ins) || slot >= SNMP_CSTA_SLOTS) {
    *vartype = SNMP_NO_SUCH_INSTANCE;
    snmp_debug(SNMP_LOG_MIB, "csta message not ready.instance=%d", static_cast<int>(slot));
    return -1;
  }
  const snmp_csta& c = SnmpCsta[slot];
  if (c.timestamp == 0) {
    *vartype = SNMP_NULL;
    snmp_debug(SNMP_LOG_MIB, "csta message is expired");
    return 0;
  }
  *vartype = SNMP_OCTET_STRING;
  snmp_debug(SNMP_LOG_MIB, "Respond csta message");
  static_assert(sizeof(snmp_csta) == SNMP_CSTA_RECORD);
  uint32_t words[SNMP_CSTA_RECORD / 4];
  std::memcpy(words, &c, sizeof words);
  submit_snmpcsta(words, pdata, SNMP_CSTA_RECORD);
  return SNMP_CSTA_RECORD;
}

int snmp_setmib(BYTE, DWORD*, BYTE*, WORD) { return -1; }

int snmp_getsys(BYTE oidlen, DWORD* oid, BYTE* pdata, BYTE* vartype) {
  if (oidlen == 0) return -1;
  switch (oid[oidlen - 1]) {
    case SYS_DESCR:
      return text_value(pdata, vartype, SnmpVer);
    case SYS_UPTIME: {
      const auto ticks = static_cast<DWORD>((omc_time() - l_starttime) * 100);
      *vartype = SNMP_TIME_TICKS;
      return encode_integer(pdata, ticks);
    }
    case SYS_CONTACT:
      return text_value(pdata, vartype, sys_contact);
    case SYS_NAME: {
      attach_heartbeat();
      char name[32];
      snprintf(name, sizeof name, "SNMP Agent %d.%d", HbShm->sys_id, HbShm->subsys_id);
      return text_value(pdata, vartype, name);
    }
    default:
      return -1;
  }
}

int snmp_getengine(BYTE oidlen, DWORD* oid, BYTE* pdata, BYTE* vartype) {
  if (oidlen != kEngineObjectLen || oid[oidlen - 1] != 0) return -1;
  return engine_value(oid[std::size(kEngineGroup)], pdata, vartype);
}

int snmp_getnextengine(BYTE oidlen, DWORD* oid, BYTE* next_oidlen, DWORD* next_oid, BYTE* pdata, BYTE* vartype) {
  for (DWORD object = ENGINE_ID; object <= ENGINE_MAX_MESSAGE_SIZE; ++object) {
    DWORD candidate[kEngineObjectLen];
    std::copy(std::begin(kEngineGroup), std::end(kEngineGroup), candidate);
    candidate[std::size(kEngineGroup)] = object;
    candidate[std::size(kEngineGroup) + 1] = 0;
    if (!std::lexicographical_compare(oid, oid + oidlen, std::begin(candidate), std::end(candidate))) continue;
    std::copy(std::begin(candidate), std::end(candidate), next_oid);
    *next_oidlen = static_cast<BYTE>(kEngineObjectLen);
    return engine_value(object, pdata, vartype);
  }
  return -1;
}

void time_sync(BYTE oidlen, DWORD* oid, BYTE* pdata, WORD len, snmp_addr* addr) {
  if (snmp_synctime_flag == 0) return;
  if (oidlen < 10 || oid[7] != 2 || oid[8] != 4 || oid[9] != 1) return;
  // Only configured senders, and under SNMPv3 only authenticated traps, may
  // set the clock; and the value must hold every place read below.
  bool forward_only = false;
  if (!snmp_time_master_allowed(addr->remote_ip) || !from_the_master(*addr, &forward_only)) return;
  if (len < (SNMPSerialNumber != 0 ? SNMP_TIME_TRAP_MIN_SERIAL : SNMP_TIME_TRAP_MIN)) return;

  if (SNMPSerialNumber != 0 && Bcd2Ull(pdata + kSerial, kSerialBytes) != SNMPSerialNumber) return;
  attach_heartbeat();
  if (pdata[kSenderSystem] == HbShm->sys_id && pdata[kSenderSubsystem] == HbShm->subsys_id) return;
  const uint8_t type = pdata[SNMPSerialNumber != 0 ? kTypeWithSerial : kTypeWithoutSerial];
  if (type != 5 && type != 7) return;

  const timeval now = omc_clock().now();
  const uint32_t sender = addr->remote_ip;
  if (master_host == 0 || master_timeout <= 0) {
    snmp_debug(SNMP_LOG_SYS, "change master host to %lX", host_order(sender));
    master_host = sender;
    master_timeout = SNMP_MASTER_CREDIT;
  }
  if (sender != master_host) {
    --master_timeout;
    snmp_debug(SNMP_LOG_SYS, "Found another master,ip=%lX.current master=%lX,timeout=%ld\n", host_order(sender),
               host_order(master_host), master_timeout);
    return;
  }
  master_timeout = SNMP_MASTER_CREDIT;
  const time_t master_time = static_cast<time_t>(decode_integer(pdata + kMasterTime, 4));
  const time_t diff = master_time - now.tv_sec;
  if (diff > -2 && diff < 2) return;
  if (forward_only && diff < 0) {
    if (sync_state.said_back_of != sender) {
      sync_state.said_back_of = sender;
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &sender, text, sizeof text);
      snmp_debug(SNMP_LOG_ERROR | SNMP_LOG_SYS,
                 "Time trap of master %s would set the clock back %ld s while the master's earlier life may still be "
                 "heard: not taken",
                 text, static_cast<long>(-diff));
    }
    return;
  }
  sync_state.said_back_of = 0;
  timeval set{};
  set.tv_sec = master_time;
  set.tv_usec = now.tv_usec;
  if (omc_clock().set(set) != 0) {
    // A process without the right (CAP_SYS_TIME) keeps its clock: said as
    // a failure, never as a change.
    const int reason = errno;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sender, text, sizeof text);
    snmp_debug(SNMP_LOG_ERROR | SNMP_LOG_SYS, "Fail to change system's time by %s: %s", text, strerror(reason));
    return;
  }
  snmp_debug(SNMP_LOG_SYS, "system's time is changed by %lX\n", host_order(sender));
}

// SNMP engine: log routines and traffic counters.
#include "snmpdebug.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "clock.h"

// Console text, NUL-ended: snmp_log appends at its current end, so writing 0 to its first byte
// empties it.
char debug_buf[SNMP_DEBUG_BUF];
uint8_t snmpDebugFull;
uint32_t debug_mask;
snmp_filter SnmpFilter[SNMP_FILTER_NUM];
uint8_t SnmpFilterIndex;
// Indexed by PDU type 0 to 8 through type_name.
const char Type_Name[9][16] = {"Get", "GetNext", "Response", "Set", "Trap-V1",
                               "GetBulk", "Inform", "Trap-V2", "Report"};
snmp_csta SnmpCsta[SNMP_CSTA_SLOTS];
int snmp_ins;
// Counting works before the engine's start-up opens the current slot.
snmp_csta* pCsta = SnmpCsta;

namespace {

constexpr char kRed[] = "\x1b[31m";
constexpr char kWhite[] = "\x1b[37m";

// Any type past the table, 9 for example, prints as "Unknown".
const char* type_name(uint8_t type) { return type < 9 ? Type_Name[type] : "Unknown"; }

// Dumps at most SNMP_DUMP_MAX bytes as "XX " groups, SNMP_DUMP_PER_LINE to a log line. For
// example, 300 bytes are cut to 256, which give ten lines of 24 and one of 16.
void dump_lines(const uint8_t* buf, int len) {
  if (buf == nullptr || len <= 0) return;
  if (len > SNMP_DUMP_MAX) len = SNMP_DUMP_MAX;
  // Three characters for each byte of a full line plus the NUL, so the snprintf calls always have
  // room.
  char line[SNMP_DUMP_PER_LINE * 3 + 1];
  for (int start = 0; start < len; start += SNMP_DUMP_PER_LINE) {
    int n = 0;
    for (int i = start; i < len && i < start + SNMP_DUMP_PER_LINE; ++i)
      n += snprintf(line + n, sizeof line - n, "%02X ", buf[i]);
    snmp_log(line);
  }
}

// Only the first binding is compared. The filter's OID must be a prefix of it, and a whole equal
// OID counts as a prefix.
bool oid_condition_met(const snmp_filter& f, const snmp_pdu& msg) {
  // A filter of no or of 32 sub-identifiers is not a prefix anybody set:
  // it would match every message.
  if (f.oidlen == 0 || f.oidlen >= SNMP_MAX_OID) return false;
  if (msg.var_num == 0) return false;
  const var_list& v = msg.var[0];
  if (v.oidlen < f.oidlen) return false;
  return memcmp(v.oid, f.oid, f.oidlen * sizeof(uint32_t)) == 0;
}

bool filter_matches(const snmp_filter& f, const snmp_pdu& msg, const snmp_addr& addr) {
  if (f.type != SNMP_FILTER_ANY_TYPE && f.type != msg.pdu_type) return false;
  if ((f.flag & SNMP_FILTER_IP) && addr.remote_ip != f.ip) return false;
  if ((f.flag & SNMP_FILTER_OID) && !oid_condition_met(f, msg)) return false;
  if ((f.flag & SNMP_FILTER_LOCAL_PORT) && addr.local_port != f.local_port) return false;
  if ((f.flag & SNMP_FILTER_REMOTE_PORT) && addr.remote_port != f.remote_port) return false;
  return true;
}

}  // namespace

void snmp_log(const char* info) {
  if (info == nullptr) return;
  // strnlen keeps the measured length within the buffer.
  size_t used = strnlen(debug_buf, SNMP_DEBUG_BUF - 1);
  size_t add = strlen(info);
  // The text, CR LF and the NUL must all fit. With 4008 used, 86 characters need 4097 bytes and
  // are dropped whole, while 85 fill the 4096 exactly. The flag stays set until someone clears it.
  if (used + add + 2 + 1 > SNMP_DEBUG_BUF) {
    snmpDebugFull = 1;
    return;
  }
  memcpy(debug_buf + used, info, add);
  // Copies three bytes, so the NUL that ends the buffer moves with the text.
  memcpy(debug_buf + used + add, "\r\n", 3);
}

void snmp_debug(uint32_t mask, const char* fmt, ...) {
  // A line is written when any class of mask is on in debug_mask.
  if ((debug_mask & mask) == 0 || snmpDebugFull) return;
  // The red mark goes in with its line, so that a line that does not fit
  // leaves no colour behind.
  char line[sizeof kRed + SNMP_LOG_LINE + sizeof kWhite];
  int n = 0;
  if (mask & SNMP_LOG_ERROR) n = snprintf(line, sizeof line, "%s", kRed);
  char text[SNMP_LOG_LINE + 1];
  va_list ap;
  va_start(ap, fmt);
  // The formatted text is cut at SNMP_LOG_LINE characters, so 1500 become 1024.
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // White closes every line, red or not. The whole line then goes to snmp_log in one call and is
  // kept or dropped whole.
  snprintf(line + n, sizeof line - n, "%s%s", text, kWhite);
  snmp_log(line);
}

int oid2str(char* pStr, const uint32_t* oid, int oidlen) {
  // A zero or negative length prints nothing and leaves an empty string.
  if (oidlen > SNMP_MAX_OID) oidlen = SNMP_MAX_OID;
  int n = 0;
  pStr[0] = 0;
  // The platform printed sub-identifiers as 32-bit signed numbers.
  for (int i = 0; i < oidlen; ++i)
    n += snprintf(pStr + n, SNMP_OID_TEXT - n, i + 1 < oidlen ? "%d." : "%d", static_cast<int32_t>(oid[i]));
  return 1;
}

int snmp_filter_msg(const snmp_pdu* pMsg, const snmp_addr* pAddr) {
  // The count is clamped so that no read goes past the table. A match on any one filter in use is
  // enough.
  int used = SnmpFilterIndex < SNMP_FILTER_NUM ? SnmpFilterIndex : SNMP_FILTER_NUM;
  for (int i = 0; i < used; ++i)
    if (filter_matches(SnmpFilter[i], *pMsg, *pAddr)) return 1;
  return 0;
}

void snmp_logmsg(uint32_t mask, const snmp_pdu* pdu, const snmp_addr* addr) {
  if (snmpDebugFull) return;
  // Trace marks share bits with log classes: sent with SNMP_LOG_SENT, failed with SNMP_LOG_ERROR
  // and no handler with SNMP_LOG_NOREG. Received is 0, so a received message is traced only when a
  // filter matches.
  if ((debug_mask & mask) == 0 && !snmp_filter_msg(pdu, addr)) return;
  char ip[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = addr->remote_ip;
  inet_ntop(AF_INET, &a, ip, sizeof ip);
  char line[SNMP_LOG_LINE];
  // Sent messages show "==>" and all others "<=>"; failed ones start in red. request_id is printed
  // signed, so 0x80000001 shows as -2147483647.
  snprintf(line, sizeof line,
           (mask & SNMP_TRACE_SENT) ? "%s\r\nlocal:%d ==> %s:%d Type=%s, RID=%d, Error=%d, Bind=%d\x1b[37m"
                                    : "%s\r\nlocal:%d <=> %s:%d Type=%s, RID=%d, Error=%d, Bind=%d\x1b[37m",
           (mask & SNMP_LOG_ERROR) ? kRed : "", addr->local_port, ip, addr->remote_port,
           type_name(pdu->pdu_type), static_cast<int32_t>(pdu->request_id), pdu->error_status, pdu->var_num);
  snmp_log(line);
  // Every binding is listed; the full flag stops what does not fit.
  int bindings = pdu->var_num < SNMP_MAX_VARS ? pdu->var_num : SNMP_MAX_VARS;
  for (int i = 0; i < bindings; ++i) {
    const var_list& v = pdu->var[i];
    char oid[SNMP_OID_TEXT];
    oid2str(oid, v.oid, v.oidlen);
    snprintf(line, sizeof line, "oid[%d]=%s, vartype=%02x, msglen=%d", i, oid, v.vartype, v.msglen);
    snmp_log(line);
    // Without SNMP_LOG_VALUE the loop stops after the first binding's line, so only oid[0] is
    // listed. With it, each binding is followed by its value dump.
    if ((debug_mask & SNMP_LOG_VALUE) == 0) break;
    snmp_logvalue(v.msg, v.msglen);
  }
}

void snmp_logvalue(const uint8_t* msgbuf, int msglen) { dump_lines(msgbuf, msglen); }

void snmp_showbuf(uint32_t mask, const uint8_t* buf, int len) {
  // Needs both SNMP_LOG_VALUE and a class of mask, unlike snmp_logvalue, which dumps without
  // looking at the mask.
  if ((debug_mask & SNMP_LOG_VALUE) == 0 || (debug_mask & mask) == 0 || snmpDebugFull) return;
  dump_lines(buf, len);
}

// 13:30 gives 13 x 4 + 30 / 15 = 54, and 23:59 gives 95, the last of the SNMP_CSTA_SLOTS.
int snmp_csta_slot(const tm& local) { return local.tm_hour * 4 + local.tm_min / 15; }

// Only the opened slot is cleared, so the other slots keep their counts. pCsta follows snmp_ins.
void snmp_csta_open(time_t now) {
  snmp_ins = snmp_csta_slot(omc_localtime(now));
  pCsta = &SnmpCsta[snmp_ins];
  std::memset(pCsta, 0, sizeof *pCsta);
  pCsta->timestamp = static_cast<uint32_t>(now);
}

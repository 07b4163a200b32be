// SNMP engine: its module on the debug console, with the counter and
// heartbeat pages and the commands of its text channel.
#include "snmp_console.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "debug_module.h"
#include "heartbeat.h"
#include "pub_fmt.h"
#include "snmp.h"
#include "snmp_internal.h"
#include "snmpdebug.h"

uint8_t asc_in[SNMP_ASC_IN];
uint8_t debug_status = 1;

namespace {

// Registration OIDs: the console reads sub-identifiers 12 to 16; 13 + 2
// names slot 11.
constexpr DWORD kItemPrefix[] = {1, 3, 6, 1, 4, 1, 32473, 1, 1, 2, 3, 1, 2, SNMP_CONSOLE_SLOT + 2};
constexpr DWORD kTitlePrefix[] = {1, 3, 6, 1, 4, 1, 32473, 1, 3, 2, 3, 1, 2, SNMP_CONSOLE_SLOT + 2};
constexpr DWORD ITEM_STATUS = 1, ITEM_VERSION = 2, ITEM_ASCII_IN = 3, ITEM_ASCII_OUT = 4;
constexpr DWORD PAGE_ITEM_BASE = 5;  // page p is item p + 5
constexpr DWORD PART_TITLE = 1, LINE_BASE = 2, LINE_DATA = 2;

constexpr int kLineBytes = 20;  // bytes a page line shows
constexpr int kTitleRoom = 512;

int register_item(const DWORD* prefix, std::initializer_list<DWORD> item, const void* data, size_t len) {
  DWORD oid[std::size(kItemPrefix) + 3] = {};
  std::copy(prefix, prefix + std::size(kItemPrefix), oid);
  std::copy(item.begin(), item.end(), oid + std::size(kItemPrefix));
  return debug_set_response(static_cast<BYTE>(std::size(kItemPrefix) + item.size()), oid,
                            static_cast<BYTE*>(const_cast<void*>(data)), static_cast<WORD>(len));
}

void register_title(int npage, const char* title) {
  register_item(kTitlePrefix, {static_cast<DWORD>(npage) + PAGE_ITEM_BASE, PART_TITLE}, title, strlen(title));
}

uint8_t* bytes_of(void* p) { return static_cast<uint8_t*>(p); }

// ---- commands ----

constexpr char kCommandOk[] = "Command OK";
constexpr char kFilterOk[] = "command OK";
constexpr char kInvalid[] = "Invalid command/parameter(s).";
constexpr char kHelpExample[] = "10.1.2.3";
constexpr size_t kHelpRoom = 2048;  // the help text is about 1300 characters

// Each line's command column is padded to 32 characters.
const char* help_text() {
  static const char* const rows[][2] = {
      {"Commands provided now:", ""},
      {"help    T001", ""},
      {"log all", "Output all debug information"},
      {"log none", "Turn off all information"},
      {"log error on/off", "Show error information"},
      {"log noreg on/off", "Alarm if oid is not registered"},
      {"log value on/off", "Show value party of snmp message"},
      {"log alarm on/off", "Show alarm information of platform"},
      {"log sys on/off", "Show system information"},
      {"log type cond1 (and cond2...)", "Show message due to specified condition"},
      {"", "type should be snmp/trap/set/get/rsp"},
      {"", "One or more conditions could be taken:"},
      {"", "oid=x.x../ip=xx/local port=xx/remote port=xx"},
      {"", "For example:log trap oid=1.3.6.1.4.32473 and ip="},
      {"list register", "List all registered oid"},
      {"list status", "List system status"},
  };
  static char text[kHelpRoom];
  if (text[0] == '\0') {
    size_t n = 0;
    for (size_t i = 0; i < std::size(rows); ++i)
      n += static_cast<size_t>(snprintf(text + n, sizeof text - n, "%-32s%s%s%s", rows[i][0], rows[i][1],
                                        i == 13 ? kHelpExample : "", i + 1 < std::size(rows) ? "\r\n" : ""));
  }
  return text;
}

struct MaskCommand {
  const char* text;
  uint32_t bit;
  bool on;
};
// Tested in this order, each as a substring of the command.
const MaskCommand kMaskCommands[] = {
    {"log error on", SNMP_LOG_ERROR, true}, {"log error off", SNMP_LOG_ERROR, false},
    {"log onreg on", SNMP_LOG_NOREG, true}, {"log onreg off", SNMP_LOG_NOREG, false},
    {"log value on", SNMP_LOG_VALUE, true}, {"log value off", SNMP_LOG_VALUE, false},
    {"log alarm on", SNMP_LOG_ALARM, true}, {"log alarm off", SNMP_LOG_ALARM, false},
    {"log mib on", SNMP_LOG_MIB, true},     {"log mib off", SNMP_LOG_MIB, false},
    {"log sys on", SNMP_LOG_SYS, true},     {"log sys off", SNMP_LOG_SYS, false},
};

struct FilterCommand {
  const char* text;
  uint8_t type;
  size_t conditions_at;  // the conditions start at this character of the command
};
const FilterCommand kFilterCommands[] = {
    {"log snmp", SNMP_FILTER_ANY_TYPE, 8}, {"log get", PDU_GET, 7},      {"log set", PDU_SET, 7},
    {"log rsp", PDU_RESPONSE, 7},          {"log trap", PDU_TRAP_V2, 8},
};

void remove_filters() {
  std::memset(SnmpFilter, 0, sizeof SnmpFilter);
  SnmpFilterIndex = 0;
}

// A reload that refused a value of the file (or could not read it, or
// keep the boots) is no success: what it met is the answer, and the
// refusals said at the error mask as they were met are not said twice.
void answer_reload() {
  const snmp_internal::ConfProblems& met = snmp_internal::conf_problems();
  if (met.count == 0) return snmp_log(kCommandOk);
  if ((debug_mask & SNMP_LOG_ERROR) == 0)
    for (int i = 0; i < met.count && i < snmp_internal::CONF_PROBLEMS; ++i) snmp_log(met.text[i]);
  char failed[128];
  snprintf(failed, sizeof failed, "Fail    : reload of %s not taken whole, see above", snmpconfile);
  snmp_log(failed);
}

void run_command(const char* text) {
  if (std::strstr(text, "help") || std::strchr(text, '?')) return snmp_log(help_text());
  if (std::strstr(text, "log all")) {
    remove_filters();
    debug_mask = 0xFFFFFFFF;
    return snmp_log(kCommandOk);
  }
  if (std::strstr(text, "log none")) {
    remove_filters();
    debug_mask = 0;
    return snmp_log(kCommandOk);
  }
  for (const MaskCommand& c : kMaskCommands) {
    if (!std::strstr(text, c.text)) continue;
    debug_mask = c.on ? debug_mask | c.bit : debug_mask & ~c.bit;
    return snmp_log(kCommandOk);
  }
  for (const FilterCommand& c : kFilterCommands) {
    if (!std::strstr(text, c.text)) continue;
    if (parsecond(text + std::min(c.conditions_at, strlen(text)), c.type) < 0) snmp_log(kInvalid);
    return;
  }
  if (std::strstr(text, "reload")) {
    snmp_readpara();
    init_engine_para();
    return answer_reload();
  }
  snmp_log(kInvalid);
}

// The value of a condition: the word after the first '=' behind its
// keyword. Absent: false with *present false. A value too long for `max`
// characters: false with *present true.
bool condition(const char* cmdstr, const char* keyword, char* word, int max, bool* present) {
  *present = false;
  const char* at = std::strstr(cmdstr, keyword);
  const char* eq = at ? std::strchr(at + strlen(keyword), '=') : nullptr;
  if (eq == nullptr) return false;
  *present = true;
  return get_word(word, eq + 1, max) >= 0;
}

void append(std::string& echo, const char* fmt, const char* text) {
  char piece[SNMP_OID_TEXT + 32];
  snprintf(piece, sizeof piece, fmt, text);
  echo += piece;
}

void append(std::string& echo, const char* fmt, int value) {
  char piece[64];
  snprintf(piece, sizeof piece, fmt, value);
  echo += piece;
}

}  // namespace

// ---- registration and pages ----

void snmp_debug_setup() {
  register_item(kItemPrefix, {ITEM_ASCII_OUT}, debug_buf, sizeof debug_buf);
  register_item(kItemPrefix, {ITEM_ASCII_IN}, asc_in, sizeof asc_in);
  register_item(kItemPrefix, {ITEM_STATUS}, &debug_status, 1);
  register_item(kItemPrefix, {ITEM_VERSION}, SnmpVer, strnlen(SnmpVer, sizeof SnmpVer));
}

void snmp_debug_info(int npage, int nline, uint8_t* pt, int len) {
  register_item(kItemPrefix,
                {static_cast<DWORD>(npage) + PAGE_ITEM_BASE, static_cast<DWORD>(nline) + LINE_BASE, LINE_DATA}, pt,
                static_cast<size_t>(len));
}

void snmp_debug_csta(int npage, int instance) {
  const int slot = ((instance % SNMP_CSTA_SLOTS) + SNMP_CSTA_SLOTS) % SNMP_CSTA_SLOTS;
  char title[kTitleRoom];
  snprintf(title, sizeof title,
           "\tSNMP-%s\tPage %02d\t\tMIB-CSTA(ID:1 Instance:%d)\r\n\r\ntrap in\r\ntrap out\r\nset in\r\nset out\r\n"
           "get in\r\nget out\r\nrsp in\r\nrsp out\r\nfail to parse\r\nOID Not registered\r\nfail to build\r\n",
           SnmpVer, npage, slot);
  register_title(npage, title);
  snmp_csta& c = SnmpCsta[slot];
  uint32_t* shown[] = {&c.trap_in, &c.trap_out, &c.set_in,     &c.set_out,      &c.get_in,    &c.get_out,
                       &c.rsp_in,  &c.rsp_out,  &c.fail_parse, &c.not_register, &c.fail_build};
  for (size_t line = 0; line < std::size(shown); ++line)
    snmp_debug_info(npage, static_cast<int>(line), bytes_of(shown[line]), sizeof(uint32_t));
}

void snmp_debug_hb(int npage) {
  if (HbShm == nullptr) heartbeat_init(0xFFFF);
  char title[kTitleRoom];
  snprintf(title, sizeof title,
           "\tSNMP-%s\tPage %02d\t\tHeartBeat\r\n\r\nsubsys id\r\nLED\r\nComponent 0\r\n\r\nComponent 1\r\n\r\n"
           "Component 2\r\n\r\nComponent 3\r\n\r\nComponent 4\r\n\r\nComponent 5\r\n\r\nComponent 6\r\n\r\n"
           "alarm num\r\nHB message\r\n\r\n",
           SnmpVer, npage);
  register_title(npage, title);
  heartbeat_shm& hb = *HbShm;
  int line = 0;
  snmp_debug_info(npage, line++, &hb.sys_id, 2);
  snmp_debug_info(npage, line++, hb.led, HB_LED_NUM);
  // Flag, code, length and the first 28 status bytes of components 0-6.
  for (int c = 0; c <= 6; ++c)
    for (int half = 0; half < 2; ++half)
      snmp_debug_info(npage, line++, bytes_of(&hb.component[c]) + half * kLineBytes, kLineBytes);
  snmp_debug_info(npage, line++, &hb.alarm_num, 1);
  for (int part = 0; part < 5; ++part)
    snmp_debug_info(npage, line++, bytes_of(&hb.msg) + part * kLineBytes, kLineBytes);
}

// ---- the text channel ----

int get_word(char* pWord, const char* pInStr, int max) {
  const char* p = pInStr;
  while (*p == ' ' || *p == '\t') ++p;
  int n = 0;
  while (p[n] != '\0' && p[n] != ' ' && p[n] != '\t' && p[n] != '\r' && p[n] != '\n') ++n;
  if (n > max) return -1;
  std::memcpy(pWord, p, static_cast<size_t>(n));
  pWord[n] = '\0';
  return n;
}

int parsecond(const char* cmdstr, uint8_t type) {
  if (SnmpFilterIndex >= SNMP_FILTER_NUM) {
    snmp_log("only 8 pieces of condition can be set");
    return 0;
  }
  snmp_filter f{};
  f.type = type;
  std::string echo;
  append(echo, "type = 0x%02X", type);
  char word[SNMP_OID_TEXT];
  bool present = false;

  if (condition(cmdstr, "ip", word, SNMP_CONSOLE_WORD, &present)) {
    f.ip = inet_addr(word);
    f.flag |= SNMP_FILTER_IP;
    append(echo, " and ip = %s", word);
  } else if (present) {
    return -1;
  }
  if (condition(cmdstr, "oid", word, SNMP_OID_TEXT - 1, &present)) {
    // A filter holds 31 sub-identifiers: a longer OID, or a value that is
    // no OID, would filter something else than what was asked for.
    uint32_t oid[SNMP_MAX_OID + 1];
    if (strspn(word, "0123456789.") != strlen(word)) return -1;
    int count = Str2Oid(oid, word, SNMP_MAX_OID + 1);
    if (count == 0 || count >= SNMP_MAX_OID) return -1;
    std::copy(oid, oid + count, f.oid);
    f.oidlen = static_cast<uint8_t>(count);
    f.flag |= SNMP_FILTER_OID;
    append(echo, " and oid = %s", word);
  } else if (present) {
    return -1;
  }
  if (condition(cmdstr, "local port", word, SNMP_CONSOLE_WORD, &present)) {
    f.local_port = static_cast<uint16_t>(atoi(word));
    f.flag |= SNMP_FILTER_LOCAL_PORT;
    append(echo, " and local port = %d", f.local_port);
  } else if (present) {
    return -1;
  }
  if (condition(cmdstr, "remote port", word, SNMP_CONSOLE_WORD, &present)) {
    f.remote_port = static_cast<uint16_t>(atoi(word));
    f.flag |= SNMP_FILTER_REMOTE_PORT;
    append(echo, " and remote port = %d", f.remote_port);
  } else if (present) {
    return -1;
  }

  SnmpFilter[SnmpFilterIndex++] = f;
  snmp_log(echo.c_str());
  snmp_log(kFilterOk);
  return 1;
}

void snmp_debug_timer() {
  // The command as a terminated text that never reaches past the buffer,
  // whatever the console left in it.
  const size_t n = strnlen(reinterpret_cast<const char*>(asc_in), sizeof asc_in);
  if (n <= 1) return;
  char line[SNMP_ASC_IN + 1];
  std::memcpy(line, asc_in, n);
  line[n] = '\0';
  const uint8_t from = asc_in[0];
  asc_in[0] = 0;

  debug_buf[0] = '\0';  // output the console has not taken yet is dropped
  snmpDebugFull = 0;
  const char* text = line + 1;
  if (from != 1) {
    // A number typed on the counter page chooses the slot it shows.
    if (from == SNMP_COUNTER_PAGE + 1) snmp_debug_csta(SNMP_COUNTER_PAGE, static_cast<uint8_t>(atoi(text)));
    return;
  }
  run_command(text);
}

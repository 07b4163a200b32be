// SNMP engine: the configuration files ./conf/snmp.conf and
// ./conf/manager_engine.conf.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "file_replace.h"
#include "pub_fmt.h"
#include "raii.h"
#include "snmp.h"
#include "snmp_internal.h"
#include "snmpdebug.h"

using namespace snmp_internal;

uint8_t snmpVersion = 1;
const char* snmpconfile = "./conf/snmp.conf";
const char* snmp_manager_engine_file = "./conf/manager_engine.conf";
uint32_t snmpHeartbeatAddr = INADDR_BROADCAST;
uint32_t snmpTimeMaster[SNMP_TIME_MASTERS];
int snmpTimeMasterNum;

int snmp_time_master_allowed(uint32_t ip) {
  for (int i = 0; i < snmpTimeMasterNum && i < SNMP_TIME_MASTERS; ++i)
    if (snmpTimeMaster[i] == ip) return 1;
  return 0;
}

// ======================================================================

namespace {

constexpr int CONF_LINE_LEN = 1024;  // a line is read in pieces of at most 1023 characters
constexpr int ENGINE_ID_DIGITS = 2 * SNMP_V3_ENGINE_ID_LEN;

ConfProblems problems;

// A problem of this reading, on standard output at once (a host's output
// may go to a file, where it would wait for the process's end), and kept
// for the console's reload.
void keep_problem(const char* text) {
  printf("%s\n", text);
  fflush(stdout);
  if (problems.count < CONF_PROBLEMS) snprintf(problems.text[problems.count], CONF_PROBLEM_LEN, "%s", text);
  ++problems.count;
}

// A value refused, or a file that could not be read: said as well at the
// error mask, for whoever watches the log.
void conf_refused(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void conf_refused(const char* fmt, ...) {
  char text[CONF_PROBLEM_LEN];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  keep_problem(text);
  snmp_debug(SNMP_LOG_ERROR, "%s", text);
}

// An engine identifier of 24 hex digits (blanks and a CR at the line's end
// aside); an empty value is no engine yet (all zeros). Engine ids are 12
// octets here: any other value would be cut or padded into another engine's
// id, so it is refused, named on stdout, and the field keeps what it held.
bool read_engine_id(uint8_t* id, const char* value, const char* key, int entry) {
  std::string_view v(value);
  while (!v.empty() && isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  if (v.empty()) {
    std::memset(id, 0, SNMP_V3_ENGINE_ID_LEN);
    return true;
  }
  const bool hex = v.size() == ENGINE_ID_DIGITS &&
                   std::all_of(v.begin(), v.end(), [](char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; });
  if (!hex) {
    char where[16] = "[manager]";
    if (entry >= 0) snprintf(where, sizeof where, "engine-%d", entry);
    conf_refused("snmpconfig file %s: %s %s%.*s is not %d hex digits, refused!!", snmpconfile, where, key,
           static_cast<int>(std::min<size_t>(v.size(), 64)), v.data(), ENGINE_ID_DIGITS);
    return false;
  }
  AsciiToBcd(id, v.data(), ENGINE_ID_DIGITS);
  return true;
}

// printf arguments of a fixed text field that may lack its NUL.
#define TEXT_ARG(field) static_cast<int>(strnlen(field, sizeof(field))), field

// The 24 upper-case hex digits of an engine identifier.
void write_engine_id(char (&text)[ENGINE_ID_DIGITS + 1], const uint8_t* id) { BcdToAscii(text, id, ENGINE_ID_DIGITS); }

// Values of 32 characters or more are cut to 31 so that the field stays
// terminated; the rest of the field is cleared.
void read_text(char* field, const char* value) {
  std::memset(field, 0, SNMP_V3_TEXT_LEN);
  std::memcpy(field, value, strnlen(value, SNMP_V3_TEXT_LEN - 1));
}

// Decimal as atoi reads it, without its undefined overflow.
int read_int(const char* value) { return static_cast<int>(strtol(value, nullptr, 10)); }

enum class Kind { Text, ContextName, EngineId, Int8, UInt8, UInt16, UInt32, Address };

struct EntryKey {
  const char* key;
  Kind kind;
  size_t offset;
};

// Tested in this order, each as a substring of the line; the first wins.
const EntryKey entry_keys[] = {
    {"userName=", Kind::Text, offsetof(snmpV3SecurityPara, securityUserName)},
    {"authPassword=", Kind::Text, offsetof(snmpV3SecurityPara, authPassword)},
    {"privacyPassword=", Kind::Text, offsetof(snmpV3SecurityPara, privacyPassword)},
    {"engineID=", Kind::EngineId, offsetof(snmpV3SecurityPara, securityEngineID)},
    {"engineType=", Kind::Int8, offsetof(snmpV3SecurityPara, engineType)},
    {"securityLevel=", Kind::UInt8, offsetof(snmpV3SecurityPara, securityLevel)},
    {"boots=", Kind::UInt32, offsetof(snmpV3SecurityPara, boots)},
    {"authInTime=", Kind::UInt32, offsetof(snmpV3SecurityPara, authInTime)},
    {"contextName=", Kind::ContextName, offsetof(snmpV3SecurityPara, contextName)},
    {"contextEngineID=", Kind::EngineId, offsetof(snmpV3SecurityPara, contextEngineID)},
    {"remoteIp=", Kind::Address, offsetof(snmpV3SecurityPara, remote_ip)},
    {"remotePort=", Kind::UInt16, offsetof(snmpV3SecurityPara, remote_port)},
    {"admin_state=", Kind::Int8, offsetof(snmpV3SecurityPara, admin_state)},
};

void apply_entry_key(snmpV3SecurityPara& e, const EntryKey& k, const char* value, int index) {
  auto* field = reinterpret_cast<unsigned char*>(&e) + k.offset;
  switch (k.kind) {
    case Kind::Text:
      read_text(reinterpret_cast<char*>(field), value);
      break;
    case Kind::ContextName:
      if (value[0] == '=')
        std::memset(field, 0, SNMP_V3_TEXT_LEN);
      else
        read_text(reinterpret_cast<char*>(field), value);
      break;
    case Kind::EngineId:
      // What snmp.conf gives is configured, even the id an entry had
      // learned: no Report replaces it.
      if (read_engine_id(field, value, k.key, index) && k.offset == offsetof(snmpV3SecurityPara, securityEngineID))
        engine_id_configured(index);
      break;
    case Kind::Int8: {
      auto v = static_cast<int8_t>(read_int(value));
      std::memcpy(field, &v, sizeof v);
      break;
    }
    case Kind::UInt8:
      *field = static_cast<uint8_t>(read_int(value));
      break;
    case Kind::UInt16: {
      auto v = static_cast<uint16_t>(read_int(value));
      std::memcpy(field, &v, sizeof v);
      break;
    }
    case Kind::UInt32: {
      auto v = static_cast<uint32_t>(read_int(value));
      std::memcpy(field, &v, sizeof v);
      break;
    }
    case Kind::Address: {
      in_addr_t v = inet_addr(value);
      std::memcpy(field, &v, sizeof v);
      break;
    }
  }
}

// The stored record counts only when it is exactly one record long.
void load_manager_record() {
  FilePtr f = open_file(snmp_manager_engine_file, "rb");
  if (!f) return;
  struct stat st {};
  snmpV3SecurityPara record;
  if (fstat(fileno(f.get()), &st) == 0 && st.st_size == static_cast<off_t>(sizeof record) &&
      fread(&record, sizeof record, 1, f.get()) == 1)
    manager_engine = record;
}

// Written like snmp.conf: a failed write keeps the stored count. Then the
// next start counts the boots of this one again, and receivers refuse its
// traps as old: that is said.
void store_manager_record() {
  if (ReplaceFile(snmp_manager_engine_file,
                  [](FILE* f) { return fwrite(&manager_engine, sizeof manager_engine, 1, f) == 1; }) !=
      ReplaceResult::Done) {
    // At start-up nobody may be watching the log yet.
    char text[CONF_PROBLEM_LEN];
    snprintf(text, sizeof text, "snmpconfig file %s: engine boots %u not kept in %s!!", snmpconfile,
             manager_engine.boots, snmp_manager_engine_file);
    keep_problem(text);
    snmp_debug(SNMP_LOG_ERROR, "Fail to keep engine boots %u in %s: the next start counts them again",
               manager_engine.boots, snmp_manager_engine_file);
  }
}

// The file holds the SNMPv3 passwords in clear.
void warn_if_readable(FILE* f) {
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
    fprintf(stderr, "snmpconfig file %s can be read by other users (mode %03o), it should be 0600!!\n",
            snmpconfile, static_cast<unsigned>(st.st_mode & 0777));
}

// A dotted address as inet_addr reads it, line end and trailing blanks
// left out; a malformed one reads as the broadcast address.
void read_heartbeat_addr(const char* value) {
  char text[64] = {};
  const size_t len = strnlen(value, sizeof text);
  if (len == sizeof text) {
    snmpHeartbeatAddr = INADDR_NONE;
    return;
  }
  std::memcpy(text, value, len);
  for (size_t n = strlen(text); n > 0 && isspace(static_cast<unsigned char>(text[n - 1])); --n) text[n - 1] = '\0';
  snmpHeartbeatAddr = inet_addr(text);
}

// A value without its line end.
std::string_view value_of(const char* value) {
  std::string_view v(value);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

// The community is a setting of the engine; without it (or with an empty
// value) every SNMPv1/v2c request stays refused.
void read_community(const char* value) {
  std::string_view v = value_of(value);
  if (v.empty()) return;
  if (v.size() > SNMP_COMMUNITY_MAX) {
    conf_refused("snmpconfig file %s: community is longer than %d octets, ignored!!", snmpconfile,
                 SNMP_COMMUNITY_MAX);
    return;
  }
  char text[SNMP_COMMUNITY_MAX + 1] = {};
  std::memcpy(text, v.data(), v.size());
  snmp_set_community(text);
}

// One sender whose time-master traps may set the clock.
void read_time_master(const char* value) {
  std::string_view v = value_of(value);
  while (!v.empty() && isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  char text[INET_ADDRSTRLEN] = {};
  if (v.size() < sizeof text) std::memcpy(text, v.data(), v.size());
  in_addr a{};
  if (v.size() >= sizeof text || inet_pton(AF_INET, text, &a) != 1) {
    conf_refused("snmpconfig file %s: timeMaster=%.*s is not a dotted IPv4 address, ignored!!", snmpconfile,
           static_cast<int>(std::min<size_t>(v.size(), 64)), v.data());
    return;
  }
  if (snmp_time_master_allowed(a.s_addr)) return;
  if (snmpTimeMasterNum >= SNMP_TIME_MASTERS) {
    conf_refused("snmpconfig file %s: more than %d timeMaster= lines, %s ignored!!", snmpconfile, SNMP_TIME_MASTERS,
           text);
    return;
  }
  snmpTimeMaster[snmpTimeMasterNum++] = a.s_addr;
}

// Privacy without authentication would send the scoped PDU in clear with
// the privacy flag set: such an entry is not used at all.
void refuse_priv_without_auth() {
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    snmpV3SecurityPara& e = v3_engine[i];
    if (e.securityUserName[0] == '\0' || (e.securityLevel & 0x03) != 0x02) continue;
    conf_refused("snmpconfig file %s: engine-%d asks for privacy without authentication, refused!!", snmpconfile,
                 i);
    std::memset(&e, 0, sizeof e);
  }
}

bool starts_with(const char* s, const char* key) { return std::strncmp(s, key, strlen(key)) == 0; }

}  // namespace

namespace snmp_internal {

const ConfProblems& conf_problems() { return problems; }

}  // namespace snmp_internal

int ReadEngineUserPara(char* s, int index) {
  if (!in_table(index)) return 0;
  size_t len = strlen(s);
  if (len > 0) s[len - 1] = '\0';
  for (const EntryKey& k : entry_keys) {
    if (std::strstr(s, k.key)) {
      apply_entry_key(v3_engine[index], k, s + strlen(k.key), index);
      break;
    }
  }
  return 0;
}

int ReadManagerPara(char* s) {
  static const char key[] = "engineID=";
  static const char hb_key[] = "heartbeatAddr=";
  static const char community_key[] = "community=";
  static const char master_key[] = "timeMaster=";
  // Keys of our own settings start in column 1, so that no value of theirs
  // is taken for another key.
  if (starts_with(s, community_key)) {
    read_community(s + strlen(community_key));
    return 0;
  }
  if (starts_with(s, master_key)) {
    read_time_master(s + strlen(master_key));
    return 0;
  }
  if (!std::strstr(s, key)) {
    if (std::strstr(s, hb_key)) read_heartbeat_addr(s + strlen(hb_key));
    return 0;
  }
  load_manager_record();
  read_engine_id(manager_engine.securityEngineID, s + strlen(key), key, -1);
  manager_engine.authInTime = 0;
  // Boots stop at their greatest value: one more would not fit the
  // signed INTEGER peers read them as.
  manager_engine.boots = manager_engine.boots < MAX_BOOTS ? manager_engine.boots + 1 : MAX_BOOTS;
  store_manager_record();
  return 1;
}

void snmp_readpara() {
  problems.count = 0;
  FilePtr f = open_file(snmpconfile, "r");
  if (!f) {
    conf_refused("snmpconfig file %s missed!!", snmpconfile);
    return;
  }
  warn_if_readable(f.get());
  snmpTimeMasterNum = 0;  // the file's lines are the whole list

  enum class Section { None, Version, Manager, Entry } section = Section::None;
  int entry = -1;
  char line[CONF_LINE_LEN];
  while (fgets(line, sizeof line, f.get())) {
    if (std::strchr(line, '#') || line[0] == '\0') continue;
    if (std::strstr(line, "[engine-")) {
      entry = read_int(line + 8);
      section = Section::Entry;
    } else if (std::strstr(line, "[manager]")) {
      section = Section::Manager;
    } else if (std::strstr(line, "[version-")) {
      snmpVersion = static_cast<uint8_t>(read_int(line + 9));
      section = Section::Version;
    } else if (section == Section::Entry) {
      ReadEngineUserPara(line, entry);
    } else if (section == Section::Manager) {
      ReadManagerPara(line);
    }
  }
  refuse_priv_without_auth();
}

namespace {

// The whole file into f; false when anything could not be written.
bool write_config(FILE* f) {
  char id[ENGINE_ID_DIGITS + 1];
  fprintf(f, "[version-%d]\n\n", snmpVersion);
  write_engine_id(id, manager_engine.securityEngineID);
  fprintf(f, "[manager]\nengineID=%s\n", id);
  if (snmpCommunity[0] != '\0') fprintf(f, "community=%.*s\n", TEXT_ARG(snmpCommunity));
  // Only a setting that differs from the default is written.
  if (snmpHeartbeatAddr != INADDR_BROADCAST) {
    char hb[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &snmpHeartbeatAddr, hb, sizeof hb);
    fprintf(f, "heartbeatAddr=%s\n", hb);
  }
  for (int i = 0; i < snmpTimeMasterNum && i < SNMP_TIME_MASTERS; ++i) {
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &snmpTimeMaster[i], ip, sizeof ip);
    fprintf(f, "timeMaster=%s\n", ip);
  }
  fprintf(f, "\n");
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    const snmpV3SecurityPara& e = v3_engine[i];
    if (e.securityUserName[0] == '\0') continue;
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &e.remote_ip, ip, sizeof ip);
    fprintf(f, "[engine-%d]\n", i);
    fprintf(f, "userName=%.*s\n", TEXT_ARG(e.securityUserName));
    fprintf(f, "admin_state=%d\n", e.admin_state);
    fprintf(f, "securityLevel=%d\n", e.securityLevel);
    fprintf(f, "engineType=%d\n", e.engineType);
    fprintf(f, "authPassword=%.*s\n", TEXT_ARG(e.authPassword));
    fprintf(f, "privacyPassword=%.*s\n", TEXT_ARG(e.privacyPassword));
    fprintf(f, "remoteIp=%s\n", ip);
    fprintf(f, "remotePort=%d\n", e.remote_port);
    // An id learned without authentication and not confirmed since is not
    // stored: read back, it would be configured, and never replaced by the
    // element's real Reports; nor one that entries for other addresses
    // contend for (whoever held it last would keep it for good).
    static const uint8_t none[SNMP_V3_ENGINE_ID_LEN] = {};
    const bool provisional = engine_id_provisional(i) || engine_id_contested(i);
    write_engine_id(id, provisional ? none : e.securityEngineID);
    fprintf(f, "engineID=%s\n", id);
    fprintf(f, "contextName=%.*s\n", TEXT_ARG(e.contextName));
    write_engine_id(id, provisional && same_engine(e.contextEngineID, e.securityEngineID) ? none : e.contextEngineID);
    fprintf(f, "contextEngineID=%s\n", id);
    fprintf(f, "\n");
  }
  return fprintf(f, "\n") > 0;
}

}  // namespace

int snmp_write_parameter() {
  // The live file is replaced only by a complete one, so a failed write
  // never loses the user table; and a link in its place is not followed.
  switch (ReplaceFile(snmpconfile, write_config)) {
    case ReplaceResult::Done:
      return 1;
    case ReplaceResult::Link:
      fprintf(stderr, "snmpconfig file %s is a symbolic link, not written\n", snmpconfile);
      return -1;
    default:
      return -1;
  }
}

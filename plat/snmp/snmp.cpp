// SNMP engine: SNMPv3 engine table and keys, configuration files.
#include "snmp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "pub_fmt.h"
#include "snmpv3AuthCry.h"

// ======================================================================
// Engine state that other parts of the engine read
// ======================================================================

snmpV3SecurityPara v3_engine[SNMP_V3_ENGINES];
snmpV3SecurityPara manager_engine;
uint8_t snmpVersion = 1;
const char* snmpconfile = "./conf/snmp.conf";
const char* snmp_manager_engine_file = "./conf/manager_engine.conf";

namespace {

struct EngineTableState {
  uint32_t msgID = 0;  // numbers outgoing SNMPv3 messages
  // Whether an entry's key was derived; an empty password derives none.
  bool auth_ready[SNMP_V3_ENGINES] = {};
  bool priv_ready[SNMP_V3_ENGINES] = {};
};
EngineTableState table;

const uint8_t no_key[USM_KEY_LEN] = {};

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;
FilePtr open_file(const char* path, const char* mode) { return FilePtr(fopen(path, mode), fclose); }

// Text of a fixed field that may lack its NUL.
std::string_view field_text(const char* field, size_t size) { return {field, strnlen(field, size)}; }

bool same_user(const snmpV3SecurityPara& e, const char* userName) {
  std::string_view name = field_text(e.securityUserName, sizeof e.securityUserName);
  return userName && !name.empty() && name == std::string_view(userName);
}

bool in_table(int index) { return index >= 0 && index < SNMP_V3_ENGINES; }

// One key from one password; no key at all for an empty password.
bool localize(const char* password, size_t size, const uint8_t* engineID, uint8_t* key) {
  std::string_view pw = field_text(password, size);
  if (password_to_key_md5(reinterpret_cast<const uint8_t*>(pw.data()), static_cast<int>(pw.size()), engineID,
                          SNMP_V3_ENGINE_ID_LEN, key) == 1)
    return true;
  std::memset(key, 0, USM_KEY_LEN);
  return false;
}

void localize_entry(int i) {
  snmpV3SecurityPara& e = v3_engine[i];
  table.auth_ready[i] = localize(e.authPassword, sizeof e.authPassword, e.securityEngineID, e.authKey);
  table.priv_ready[i] = localize(e.privacyPassword, sizeof e.privacyPassword, e.securityEngineID, e.privacyKey);
}

}  // namespace

// ======================================================================
// SNMPv3 engine table and keys
// ======================================================================

int load_engine_para(snmp_pdu* engine, uint32_t ip, uint16_t port) {
  int exact = -1, address = -1, fallback = -1;
  for (int i = 0; i < SNMP_V3_ENGINES && exact < 0; ++i) {
    const snmpV3SecurityPara& e = v3_engine[i];
    if (e.engineType == ENGINE_REMOTE_PEER && e.remote_ip == ip) {
      if (e.remote_port == 0)
        address = i;
      else if (e.remote_port == port)
        exact = i;
    } else if (e.engineType == ENGINE_REMOTE_DEFAULT) {
      fallback = i;
    }
  }
  int chosen = exact >= 0 ? exact : address >= 0 ? address : fallback;
  if (chosen < 0) return -1;
  const snmpV3SecurityPara& e = v3_engine[chosen];

  engine->msgVersion = 3;
  HeaderData& h = engine->msgGlobalData;
  h.seqFlag = 15;
  h.msgID = table.msgID++;
  h.msgMaxSize = 1600;
  h.msgFlags = e.securityLevel;
  h.msgSecurityModel = 3;  // USM

  UsmSecurityParameters& usm = engine->msgSecurityParameters;
  usm.seqFlag = 255;
  static_assert(sizeof usm.msgAuthoritativeEngineID == sizeof e.securityEngineID);
  std::memcpy(usm.msgAuthoritativeEngineID, e.securityEngineID, sizeof e.securityEngineID);
  std::memset(usm.msgUserName, 0, sizeof usm.msgUserName);
  std::memcpy(usm.msgUserName, e.securityUserName, strnlen(e.securityUserName, sizeof usm.msgUserName - 1));
  usm.msgAuthoritativeEngineBoots = e.boots;
  usm.msgAuthoritativeEngineTime = e.authInTime;

  ScopedPDU& scoped = engine->msgData.plaintext;
  scoped.seqFlag = 15;
  static_assert(sizeof scoped.contextEngineID == sizeof e.contextEngineID);
  std::memcpy(scoped.contextEngineID, e.contextEngineID, sizeof e.contextEngineID);
  std::memset(scoped.contextName, 0, sizeof scoped.contextName);
  std::memcpy(scoped.contextName, e.contextName, strnlen(e.contextName, sizeof scoped.contextName - 1));
  return 0;
}

int find_engine(const char* userName) {
  for (int i = 0; i < SNMP_V3_ENGINES; ++i)
    if (same_user(v3_engine[i], userName)) return i;
  return -1;
}

int find_engine_server(const char* userName, uint32_t /*ip*/) {
  for (int i = 0; i < SNMP_V3_ENGINES; ++i)
    if (v3_engine[i].engineType == ENGINE_REMOTE_PEER && same_user(v3_engine[i], userName)) return i;
  return -1;
}

void init_engine_para() {
  for (int i = 0; i < SNMP_V3_ENGINES; ++i)
    if (v3_engine[i].securityUserName[0] != '\0') localize_entry(i);
}

int init_engine(const char* engine_name) {
  for (int i = 0; i < SNMP_V3_ENGINES; ++i)
    if (same_user(v3_engine[i], engine_name)) localize_entry(i);
  return 1;
}

void update_engine_authtime() {
  for (snmpV3SecurityPara& e : v3_engine)
    if (e.securityUserName[0] != '\0') e.authInTime++;
  manager_engine.authInTime++;
}

usm_key engine_auth_key(int index) {
  if (!in_table(index) || !table.auth_ready[index]) return {no_key, 0};
  return {v3_engine[index].authKey, USM_KEY_LEN};
}

usm_key engine_priv_key(int index) {
  if (!in_table(index) || !table.priv_ready[index]) return {no_key, 0};
  return {v3_engine[index].privacyKey, USM_KEY_LEN};
}

// The table is managed through the configuration file alone.
int add_security_engine(snmpV3SecurityPara*) { return 1; }
int delete_security_engine(snmpV3SecurityPara*) { return 1; }
int check_security_engine(snmpV3SecurityPara*) { return 1; }
int load_snmp_para() { return 1; }

// ======================================================================
// Configuration files: ./conf/snmp.conf and ./conf/manager_engine.conf
// ======================================================================

namespace {

constexpr int CONF_LINE_LEN = 1024;  // a line is read in pieces of at most 1023 characters
constexpr int ENGINE_ID_DIGITS = 2 * SNMP_V3_ENGINE_ID_LEN;

// An engine identifier of 24 hex digits; a shorter value counts as completed
// with zero digits rather than reading whatever lies behind it.
void read_engine_id(uint8_t* id, const char* value) {
  char digits[ENGINE_ID_DIGITS];
  size_t n = strnlen(value, ENGINE_ID_DIGITS);
  std::memcpy(digits, value, n);
  std::memset(digits + n, '0', ENGINE_ID_DIGITS - n);
  AsciiToBcd(id, digits, ENGINE_ID_DIGITS);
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

void apply_entry_key(snmpV3SecurityPara& e, const EntryKey& k, const char* value) {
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
      read_engine_id(field, value);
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

void store_manager_record() {
  FilePtr f = open_file(snmp_manager_engine_file, "wb");
  if (f) fwrite(&manager_engine, sizeof manager_engine, 1, f.get());
}

// The file holds the SNMPv3 passwords in clear.
void warn_if_readable(FILE* f) {
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
    fprintf(stderr, "snmpconfig file %s can be read by other users (mode %03o), it should be 0600!!\n",
            snmpconfile, static_cast<unsigned>(st.st_mode & 0777));
}

}  // namespace

int ReadEngineUserPara(char* s, int index) {
  if (!in_table(index)) return 0;
  size_t len = strlen(s);
  if (len > 0) s[len - 1] = '\0';
  for (const EntryKey& k : entry_keys) {
    if (std::strstr(s, k.key)) {
      apply_entry_key(v3_engine[index], k, s + strlen(k.key));
      break;
    }
  }
  return 0;
}

int ReadManagerPara(char* s) {
  static const char key[] = "engineID=";
  if (!std::strstr(s, key)) return 0;
  load_manager_record();
  read_engine_id(manager_engine.securityEngineID, s + strlen(key));
  manager_engine.authInTime = 0;
  manager_engine.boots++;
  store_manager_record();
  return 1;
}

void snmp_readpara() {
  FilePtr f = open_file(snmpconfile, "r");
  if (!f) {
    printf("snmpconfig file %s missed!!\n", snmpconfile);
    return;
  }
  warn_if_readable(f.get());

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
}

int snmp_write_parameter() {
  // Private before anything is written, also when the file existed before.
  int fd = open(snmpconfile, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  FILE* raw = fdopen(fd, "w");
  if (!raw) {
    close(fd);
    return -1;
  }
  FilePtr f(raw, fclose);

  char id[ENGINE_ID_DIGITS + 1];
  fprintf(raw, "[version-%d]\n\n", snmpVersion);
  write_engine_id(id, manager_engine.securityEngineID);
  fprintf(raw, "[manager]\nengineID=%s\n\n", id);
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    const snmpV3SecurityPara& e = v3_engine[i];
    if (e.securityUserName[0] == '\0') continue;
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &e.remote_ip, ip, sizeof ip);
    fprintf(raw, "[engine-%d]\n", i);
    fprintf(raw, "userName=%.*s\n", TEXT_ARG(e.securityUserName));
    fprintf(raw, "admin_state=%d\n", e.admin_state);
    fprintf(raw, "securityLevel=%d\n", e.securityLevel);
    fprintf(raw, "engineType=%d\n", e.engineType);
    fprintf(raw, "authPassword=%.*s\n", TEXT_ARG(e.authPassword));
    fprintf(raw, "privacyPassword=%.*s\n", TEXT_ARG(e.privacyPassword));
    fprintf(raw, "remoteIp=%s\n", ip);
    fprintf(raw, "remotePort=%d\n", e.remote_port);
    write_engine_id(id, e.securityEngineID);
    fprintf(raw, "engineID=%s\n", id);
    fprintf(raw, "contextName=%.*s\n", TEXT_ARG(e.contextName));
    write_engine_id(id, e.contextEngineID);
    fprintf(raw, "contextEngineID=%s\n", id);
    fprintf(raw, "\n");
  }
  fprintf(raw, "\n");
  // A full disk must not pass for a written file.
  if (ferror(raw)) return -1;
  return fclose(f.release()) == 0 ? 1 : -1;
}

// SNMP engine: the SNMPv3 engine table and the localized keys of its
// entries.
#include <cstring>
#include <string_view>

#include "clock.h"
#include "snmp.h"
#include "snmp_internal.h"
#include "snmpv3AuthCry.h"

using namespace snmp_internal;

snmpV3SecurityPara v3_engine[SNMP_V3_ENGINES];
snmpV3SecurityPara manager_engine;

namespace {

struct EngineTableState {
  uint32_t msgID = 0;  // numbers outgoing SNMPv3 messages
  // Whether an entry's key was derived; an empty password derives none.
  bool auth_ready[SNMP_V3_ENGINES] = {};
  bool priv_ready[SNMP_V3_ENGINES] = {};
  // What we know of the boots and time of the engine that sends the
  // authenticated traps and answers of each entry, and when we learned it.
  struct Notion {
    bool known;
    uint32_t boots;
    uint32_t time;
    time_t at;
  } notion[SNMP_V3_ENGINES] = {};
};
EngineTableState table;

const uint8_t no_key[USM_KEY_LEN] = {};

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
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    if (v3_engine[i].securityUserName[0] != '\0') {
      localize_entry(i);
    } else {
      table.auth_ready[i] = table.priv_ready[i] = false;  // a free (or refused) entry has no keys
    }
  }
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

namespace snmp_internal {

bool authority_timely(int index, uint32_t boots, uint32_t time) {
  if (!in_table(index) || boots == 0x7FFFFFFF) return false;
  EngineTableState::Notion& n = table.notion[index];
  const time_t now = omc_time();
  if (n.known) {
    const time_t ran = now > n.at ? now - n.at : 0;  // a clock set back does not run it back
    const uint64_t notion_time = static_cast<uint64_t>(n.time) + static_cast<uint64_t>(ran);
    if (boots < n.boots) return false;
    if (boots == n.boots && static_cast<uint64_t>(time) + TIME_WINDOW < notion_time) return false;
    if (boots == n.boots && time <= notion_time) return true;
  }
  n = {true, boots, time, now};
  return true;
}

void authority_clock_stepped(time_t delta) {
  for (EngineTableState::Notion& n : table.notion)
    if (n.known) n.at += delta;
}

void engine_notions_reset() {
  for (EngineTableState::Notion& n : table.notion) n = {};
}

namespace {
// The first ten sub-identifiers of the Reports that teach a remote engine.
const uint32_t usm_unknown_engine_ids[10] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 4};
const uint32_t usm_not_in_time_windows[10] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 2};
}  // namespace

int report_learner(const snmp_pdu& pdu, uint32_t ip, uint16_t port) {
  if (pdu.msgVersion != 3 || snmpVersion != 3 || pdu.pdu_type != PDU_REPORT || pdu.var_num == 0) return -1;
  const var_list& v = pdu.var[0];
  if (v.oidlen < 10) return -1;
  const bool unknown_engine = std::memcmp(v.oid, usm_unknown_engine_ids, sizeof usm_unknown_engine_ids) == 0;
  const bool time_window = std::memcmp(v.oid, usm_not_in_time_windows, sizeof usm_not_in_time_windows) == 0;
  if (!unknown_engine && !time_window) return -1;
  UserName user(pdu.msgSecurityParameters.msgUserName);
  if (find_engine_server(user.text, ip) < 0) return -1;
  int address = -1;
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    const snmpV3SecurityPara& e = v3_engine[i];
    if (e.engineType != ENGINE_REMOTE_PEER || !same_user(e, user.text) || e.remote_ip != ip) continue;
    if (e.remote_port == port) return i;
    if (e.remote_port == 0) address = i;
  }
  return address;
}

bool engine_id_unknown(const snmpV3SecurityPara& e) {
  for (uint8_t b : e.securityEngineID)
    if (b != 0) return false;
  return true;
}

}  // namespace snmp_internal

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

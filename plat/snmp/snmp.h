// SNMP engine: SNMPv3 engine table and keys, configuration files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat_types.h"

// ---- SNMPv3 engine table ----

constexpr int SNMP_V3_ENGINES = 16;
constexpr int SNMP_V3_ENGINE_ID_LEN = 12;  // identifier octets used on the wire
constexpr int SNMP_V3_TEXT_LEN = 32;       // text fields: 31 characters and the NUL

enum : int8_t {
  ENGINE_LOCAL_USER = 0,      // a user of the local engine
  ENGINE_REMOTE_PEER = 1,     // a remote engine bound to remote_ip/remote_port
  ENGINE_REMOTE_DEFAULT = 2,  // the remote engine of every other destination
};

// One engine and user entry. The local engine record in this very layout is
// the content of ./conf/manager_engine.conf, so every offset is fixed.
struct snmpV3SecurityPara {
  int8_t engineType;
  uint8_t securityEngineID[32];
  char securityUserName[SNMP_V3_TEXT_LEN];  // empty: the entry is free
  char contextName[SNMP_V3_TEXT_LEN];
  uint8_t contextEngineID[32];
  uint8_t securityLevel;    // msgFlags bits: 1 auth, 2 priv
  uint8_t authProtocol;     // unused: always HMAC-MD5-96
  char authPassword[SNMP_V3_TEXT_LEN];
  uint8_t authKey[16];
  uint8_t privacyProtocol;  // unused: always CBC-DES
  char privacyPassword[SNMP_V3_TEXT_LEN];
  uint8_t privacyKey[16];   // DES key in 0-7, pre-IV in 8-15
  uint32_t boots;
  uint32_t authInTime;      // engine time, seconds
  uint32_t remote_ip;       // network byte order
  uint16_t remote_port;     // 0: any port of remote_ip
  int8_t admin_state;       // kept for the configuration file only
};
static_assert(sizeof(snmpV3SecurityPara) == 244);
static_assert(offsetof(snmpV3SecurityPara, engineType) == 0);
static_assert(offsetof(snmpV3SecurityPara, securityEngineID) == 1);
static_assert(offsetof(snmpV3SecurityPara, securityUserName) == 33);
static_assert(offsetof(snmpV3SecurityPara, contextName) == 65);
static_assert(offsetof(snmpV3SecurityPara, contextEngineID) == 97);
static_assert(offsetof(snmpV3SecurityPara, securityLevel) == 129);
static_assert(offsetof(snmpV3SecurityPara, authProtocol) == 130);
static_assert(offsetof(snmpV3SecurityPara, authPassword) == 131);
static_assert(offsetof(snmpV3SecurityPara, authKey) == 163);
static_assert(offsetof(snmpV3SecurityPara, privacyProtocol) == 179);
static_assert(offsetof(snmpV3SecurityPara, privacyPassword) == 180);
static_assert(offsetof(snmpV3SecurityPara, privacyKey) == 212);
static_assert(offsetof(snmpV3SecurityPara, boots) == 228);
static_assert(offsetof(snmpV3SecurityPara, authInTime) == 232);
static_assert(offsetof(snmpV3SecurityPara, remote_ip) == 236);
static_assert(offsetof(snmpV3SecurityPara, remote_port) == 240);
static_assert(offsetof(snmpV3SecurityPara, admin_state) == 242);

extern snmpV3SecurityPara v3_engine[SNMP_V3_ENGINES];
extern snmpV3SecurityPara manager_engine;  // the local engine: id, boots, time

// Chooses the entry for a destination (ip in network order) and fills the
// PDU's SNMPv3 header, security parameters and scoped-PDU header from it.
// 0, or -1 with the PDU untouched when no entry fits.
int load_engine_para(snmp_pdu* engine, uint32_t ip, uint16_t port);
// Index of the entry of that user name, or -1.
int find_engine(const char* userName);
// The same among remote engines of one peer; ip is not looked at.
int find_engine_server(const char* userName, uint32_t ip);
// Localizes the keys of every used entry with its own engine identifier.
void init_engine_para();
// Localizes again the keys of every entry of that user name; returns 1.
int init_engine(const char* engine_name);
// One second of engine time for every used entry and the local engine.
void update_engine_authtime();

int add_security_engine(snmpV3SecurityPara* engine);
int delete_security_engine(snmpV3SecurityPara* engine);
int check_security_engine(snmpV3SecurityPara* engine);
int load_snmp_para();

// The localized keys of entry `index` for the USM routines: len is 16, or 0
// when the entry has no key (unknown index, empty password), which the USM
// routines refuse.
struct usm_key {
  const uint8_t* key;
  int len;
};
usm_key engine_auth_key(int index);
usm_key engine_priv_key(int index);

// ---- configuration files ----

extern uint8_t snmpVersion;  // 0 SNMPv1, 1 SNMPv2c, 3 SNMPv3
extern const char* snmpconfile;
extern const char* snmp_manager_engine_file;

// Reads ./conf/snmp.conf into snmpVersion, manager_engine and v3_engine.
void snmp_readpara();
// Applies one line of the section of entry `index`; drops the line's last
// character. Returns 0.
int ReadEngineUserPara(char* s, int index);
// Applies one line of [manager]; 1 when it carried the engine identifier.
int ReadManagerPara(char* s);
// Rewrites ./conf/snmp.conf from memory, mode 0600. 1, or -1 on failure.
int snmp_write_parameter();

// SNMP engine: message builder and parser, manager send and receive, SNMPv3
// engine table and configuration files (one header for the whole engine).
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
// Address the heartbeat traps start from before each send names its
// destination (network order): heartbeatAddr= of [manager], else
// 255.255.255.255.
extern uint32_t snmpHeartbeatAddr;

// Senders whose time-master traps may set the host clock (network order):
// the timeMaster= lines of [manager]. None by default: then no trap sets it.
constexpr int SNMP_TIME_MASTERS = 16;
extern uint32_t snmpTimeMaster[SNMP_TIME_MASTERS];
extern int snmpTimeMasterNum;
// 1 when ip (network order) is one of the time-master senders.
int snmp_time_master_allowed(uint32_t ip);

// Reads ./conf/snmp.conf into snmpVersion, manager_engine and v3_engine.
// [manager] also gives the community (community=), the heartbeat address
// and the time-master senders (the list is read afresh each time). An entry
// that asks for privacy without authentication is refused: it is cleared.
void snmp_readpara();
// Applies one line of the section of entry `index`; drops the line's last
// character. Returns 0.
int ReadEngineUserPara(char* s, int index);
// Applies one line of [manager]; 1 when it carried the engine identifier.
// community=, heartbeatAddr= and timeMaster= lines set those settings.
int ReadManagerPara(char* s);
// Rewrites ./conf/snmp.conf from memory through a temporary file of mode
// 0600 renamed into place. 1, or -1 on failure (the old file then stays);
// a symbolic link in its place is refused.
int snmp_write_parameter();

// ---- messages ----

// PDU kinds: the low five bits of the PDU tag.
enum : uint8_t {
  PDU_GET = 0,
  PDU_GETNEXT = 1,
  PDU_RESPONSE = 2,
  PDU_SET = 3,
  PDU_TRAP_V1 = 4,
  PDU_GETBULK = 5,
  PDU_INFORM = 6,
  PDU_TRAP_V2 = 7,
  PDU_REPORT = 8,
};

// Value types: the BER tag of a binding's value (var_list::vartype).
constexpr uint8_t SNMP_INTEGER = 0x02;
constexpr uint8_t SNMP_OCTET_STRING = 0x04;
constexpr uint8_t SNMP_OBJECT_ID = 0x06;
constexpr uint8_t SNMP_IP_ADDRESS = 0x40;
constexpr uint8_t SNMP_COUNTER32 = 0x41;
constexpr uint8_t SNMP_TIME_TICKS = 0x43;
// Value types that travel without content.
constexpr uint8_t SNMP_NULL = 0x05;
constexpr uint8_t SNMP_NO_SUCH_OBJECT = 0x80;
constexpr uint8_t SNMP_NO_SUCH_INSTANCE = 0x81;
constexpr uint8_t SNMP_END_OF_MIB_VIEW = 0x82;

// error_status values the parser adds to those of the wire.
constexpr uint8_t SNMP_ERR_TOO_BIG = 1;
constexpr uint8_t SNMP_ERR_ENCODING = 9;
constexpr uint8_t SNMP_ERR_COMMUNITY = 16;
// SNMPv3 status byte of scan_snmpmsg.
constexpr uint8_t SNMP_V3_UNKNOWN_USER = 3;
constexpr uint8_t SNMP_V3_WRONG_DIGEST = 5;
constexpr uint8_t SNMP_V3_DECRYPT_FAILED = 6;

constexpr int SNMP_MSG_MAX_BUILT = 1513;     // octets build_snmpmsg writes at most
constexpr int SNMP_MSG_MAX_RECEIVED = 1536;  // octets scan_snmpmsg reads at most
constexpr int SNMP_COMMUNITY_MAX = 32;

// The process's one community, sent in every SNMPv1/v2c message and
// required of every request received. None is built in: until the host
// sets one, every SNMPv1/v2c request but a trap is refused as a wrong
// community (error-status 16).
extern char snmpCommunity[SNMP_COMMUNITY_MAX + 1];
// 1, or 0 (nothing changed) for a text longer than 32 octets; a null
// community clears the setting.
int snmp_set_community(const char* community);

// Encodes psnmp into pbuf (room for SNMP_MSG_MAX_BUILT octets); ip and port
// choose the SNMPv3 engine entry. The length, 0 when the message cannot be
// built, -1 for the request id 0xFFFFFFFF.
int build_snmpmsg(BYTE* pbuf, snmp_pdu* psnmp, DWORD ip, WORD port);
// Decodes msglen received octets (decrypted in place) into psnmp: 1, or -1
// when refused. error_status receives the SNMPv3 status on a user, digest or
// decryption failure and is left alone otherwise.
int scan_snmpmsg(BYTE* msgin, int msglen, snmp_pdu* psnmp, BYTE* error_status);
// BER length octets at asnbuf: the octets read, -1 for more than four
// length octets; the indefinite form reads as 0xFFFFFFFF.
int get_len(const BYTE* asnbuf, DWORD* len);
// Shortest INTEGER content of val (1 to 5 octets); returns the count.
int encode_integer(BYTE* buf, DWORD val);
// len octets (0 to 255) big-endian, unsigned; the low 32 bits survive.
DWORD decode_integer(const BYTE* buf, int len);

// ---- manager send and receive ----

// The next request id of the process: 2 to 0x10000001, then 2 again.
DWORD assign_rid();
// Queue msgbuf on the normal (platform) output ring from addr->local_port to
// addr->remote_ip/remote_port: the request id, or 0 when nothing was queued.
int snmp_send(snmp_pdu* msgbuf, snmp_addr* addr);
int snmp_plat_send(snmp_pdu* msgbuf, snmp_addr* addr);
// The next message of the input ring of addr->local_port: 1 with msgbuf and
// addr filled, or 0.
int snmp_receive(snmp_pdu* msgbuf, snmp_addr* addr);

// ---- engine start-up and post-mortem log ring ----

constexpr uint32_t SNMP_LOG_SHM_KEY = 0x60000001;  // plus the station's key shift
constexpr size_t SNMP_LOG_SHM_SIZE = 32768;
constexpr int SNMP_LOG_ENTRIES = 32;
constexpr int SNMP_LOG_ENTRY = 512;  // characters of an entry with its NUL
constexpr uint16_t SNMP_AGENT_PORT = 4957;

// The ring at the start of the log segment; it outlives the processes that
// write it. Entries are NUL-ended texts.
struct snmp_log_info {
  uint8_t currentNo;  // entry written next, 0 to 31
  char log_info[SNMP_LOG_ENTRIES][SNMP_LOG_ENTRY];
};
static_assert(offsetof(snmp_log_info, currentNo) == 0);
static_assert(offsetof(snmp_log_info, log_info) == 1);
static_assert(sizeof(snmp_log_info) <= SNMP_LOG_SHM_SIZE);

extern int16_t SnmpPort;           // the agent's transport port, 4957 by default
extern char SnmpVer[16];           // "V1.0.01"
extern uint64_t SNMPSerialNumber;  // 0: no serial number given
extern uint8_t snmp_synctime_flag; // 1 while time synchronisation is on
extern snmp_log_info* pLogInfo;    // null until the ring is attached

// Starts the engine once per process (later calls only move the agent to
// nport): counter slots, own MIB, console module, log ring, configuration.
void snmp_init(uint16_t nport);
// Writes the log ring to ../log/snmp_log.txt and clears it; the ring is
// left as it is when the file cannot be opened. Ends the process when the
// segment cannot be had (status 1) or attached (status 2).
void snmp_log_init();
// Appends one entry " NN->text" to the ring, cut to its 512 characters.
// 1, or 0 when the ring is not attached.
int snmpLogInfo(const char* logInfo);
// Serial number for the time synchronisation, decimal text (Str2Ull).
void snmp_init_serial_number(const char* Serial);
void snmp_set_timenosync();

// One tick of the engine: counter slot and engine clock, then up to 32
// messages of the agent port answered through the registered handlers.
void snmp_timer();
// The message the agent is handing to its handlers, null outside that: lets
// a trap handler see how its trap travelled.
const snmp_pdu* snmp_agent_message();

// Forgets the start-up, the log ring and the agent's clocks, as a fresh
// process would start. A process never does this: for the tests.
void snmp_engine_reset();

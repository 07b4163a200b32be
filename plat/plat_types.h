// Plain types exchanged by the transport, the SNMP engine and the debug
// console. Kept apart so that no module includes another's internals.
// message_list travels through shared memory: its layout is fixed. The
// others are asserted too, so that they keep the sizes of the 32-bit build.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;

// ---- transport message: one ring slot ----
constexpr int MSG_CONTENT_MAX = 1514;

struct message_list {
  uint32_t msgSrcIP;    // network byte order
  uint16_t msgSrcPort;  // host order
  uint16_t pad1;
  uint32_t msgDstIP;    // network byte order
  uint16_t msgDstPort;  // host order
  uint16_t pad2;
  int32_t msgBroadcast;
  uint16_t msgLength;   // 0 to MSG_CONTENT_MAX
  uint8_t msgContent[MSG_CONTENT_MAX];
};
static_assert(sizeof(message_list) == 1536);
static_assert(offsetof(message_list, msgSrcIP) == 0);
static_assert(offsetof(message_list, msgSrcPort) == 4);
static_assert(offsetof(message_list, msgDstIP) == 8);
static_assert(offsetof(message_list, msgDstPort) == 12);
static_assert(offsetof(message_list, msgBroadcast) == 16);
static_assert(offsetof(message_list, msgLength) == 20);
static_assert(offsetof(message_list, msgContent) == 22);

// ---- SNMP message in decoded form ----
constexpr int SNMP_MAX_OID = 32;      // sub-identifiers of one OID
constexpr int SNMP_MAX_VALUE = 1600;  // value octets of one binding
constexpr int SNMP_MAX_VARS = 50;     // bindings of one message

struct var_list {
  uint32_t oid[SNMP_MAX_OID];
  uint8_t oidlen;
  uint8_t vartype;  // BER tag of the value
  int16_t msglen;   // value octets in msg
  uint8_t msg[SNMP_MAX_VALUE];
};
static_assert(sizeof(var_list::oid) == SNMP_MAX_OID * 4);
static_assert(offsetof(var_list, oidlen) == 128);
static_assert(offsetof(var_list, vartype) == 129);
static_assert(offsetof(var_list, msglen) == 130);
static_assert(offsetof(var_list, msg) == 132);
static_assert(sizeof(var_list) == 1732);

struct HeaderData {  // SNMPv3 msgGlobalData
  uint32_t seqFlag;  // 0x01 msgID present, 0x02 msgMaxSize present
  uint32_t msgID;
  uint32_t msgMaxSize;
  uint8_t msgFlags;  // 0x01 auth, 0x02 priv, 0x04 reportable
  uint32_t msgSecurityModel;
};
static_assert(offsetof(HeaderData, msgFlags) == 12);
static_assert(sizeof(HeaderData) == 20);

struct UsmSecurityParameters {
  uint32_t seqFlag;  // presence: 0x01 engine id, 0x02 boots, 0x04 time,
                     // 0x08 user, 0x10 auth params, 0x20 priv params
  char msgAuthoritativeEngineID[32];
  uint32_t msgAuthoritativeEngineBoots;
  uint32_t msgAuthoritativeEngineTime;
  char msgUserName[32];
  char msgAuthenticationParameters[32];
  char msgPrivacyParameters[16];
};
static_assert(offsetof(UsmSecurityParameters, msgAuthoritativeEngineBoots) == 36);
static_assert(offsetof(UsmSecurityParameters, msgUserName) == 44);
static_assert(offsetof(UsmSecurityParameters, msgAuthenticationParameters) == 76);
static_assert(offsetof(UsmSecurityParameters, msgPrivacyParameters) == 108);
static_assert(sizeof(UsmSecurityParameters) == 124);

struct ScopedPDU {
  uint32_t seqFlag;  // 0x01 context engine id present, 0x02 context name present
  char contextEngineID[32];
  char contextName[32];
};
static_assert(sizeof(ScopedPDU) == 68);

struct ScopedPduData {
  uint32_t optFlag;
  ScopedPDU plaintext;
  char encryptedPDU[SNMP_MAX_VALUE];
};
static_assert(offsetof(ScopedPduData, encryptedPDU) == 72);
static_assert(sizeof(ScopedPduData) == 1672);

struct snmp_pdu {
  uint8_t pdu_type;  // low five bits of the PDU tag
  uint32_t request_id;
  char community[16];
  uint8_t var_num;
  var_list var[SNMP_MAX_VARS];
  uint8_t error_status;
  uint8_t error_index;
  uint32_t non_repeaters;
  uint32_t max_repetitions;
  uint32_t msgVersion;
  HeaderData msgGlobalData;
  UsmSecurityParameters msgSecurityParameters;
  ScopedPduData msgData;
};
static_assert(sizeof(snmp_pdu::community) == 16);
static_assert(offsetof(snmp_pdu, var_num) == 24);
static_assert(offsetof(snmp_pdu, var) == 28);
static_assert(offsetof(snmp_pdu, error_status) == 28 + SNMP_MAX_VARS * sizeof(var_list));
static_assert(offsetof(snmp_pdu, non_repeaters) == 86632);
static_assert(offsetof(snmp_pdu, msgVersion) == 86640);
static_assert(offsetof(snmp_pdu, msgGlobalData) == 86644);
static_assert(offsetof(snmp_pdu, msgSecurityParameters) == 86664);
static_assert(offsetof(snmp_pdu, msgData) == 86788);
static_assert(sizeof(snmp_pdu) == 88460);

struct snmp_addr {
  uint32_t remote_ip;  // network byte order
  uint32_t local_ip;   // network byte order
  uint16_t remote_port;
  uint16_t local_port;
  uint8_t broadcast;
};
static_assert(offsetof(snmp_addr, remote_port) == 8);
static_assert(offsetof(snmp_addr, broadcast) == 12);

// ---- handlers that modules register per OID subtree ----
typedef int (*getcall)(BYTE oidlen, DWORD* oid, BYTE* pdata, BYTE* vartype);
typedef int (*setcall)(BYTE oidlen, DWORD* oid, BYTE* pdata, WORD datalen);
typedef int (*getnextcall)(BYTE oidlen, DWORD* oid, BYTE* next_oidlen, DWORD* next_oid,
                           BYTE* pdata, BYTE* vartype);
typedef void (*trapcall)(BYTE oidlen, DWORD* oid, BYTE* pdata, WORD len, snmp_addr* addr);
typedef void (*rspcall)(snmp_pdu* pdu, snmp_addr* addr);
typedef int (*snmpcall)(snmp_pdu* pdu, snmp_addr* addr);

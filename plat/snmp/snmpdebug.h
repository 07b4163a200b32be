// SNMP engine: log routines (mask, message filters, output buffer for the
// debug console) and the traffic counters of each quarter hour.
#pragma once

#include <cstdint>
#include <ctime>

#include "plat_types.h"

// ---- log classes of debug_mask ----
constexpr uint32_t SNMP_LOG_SENT = 0x01;   // every message sent
constexpr uint32_t SNMP_LOG_ERROR = 0x02;  // errors, shown in red
constexpr uint32_t SNMP_LOG_NOREG = 0x04;  // requests no handler serves
constexpr uint32_t SNMP_LOG_VALUE = 0x10;  // hex dumps
constexpr uint32_t SNMP_LOG_ALARM = 0x20;
constexpr uint32_t SNMP_LOG_MIB = 0x40;
constexpr uint32_t SNMP_LOG_SYS = 0x80;

// snmp_logmsg marks: how the traced message travelled.
constexpr uint32_t SNMP_TRACE_RECEIVED = 0;
constexpr uint32_t SNMP_TRACE_SENT = 1;
constexpr uint32_t SNMP_TRACE_FAILED = 2;
constexpr uint32_t SNMP_TRACE_NOREG = 4;

constexpr int SNMP_DEBUG_BUF = 4096;  // the console output buffer
constexpr int SNMP_LOG_LINE = 1024;   // characters of one formatted line
constexpr int SNMP_DUMP_MAX = 256;    // bytes of one hex dump
constexpr int SNMP_DUMP_PER_LINE = 24;
// Room for the dotted text of the longest OID: 32 sub-identifiers of at
// most 11 characters each ("-2147483648"), the dots and the NUL.
constexpr int SNMP_OID_TEXT = SNMP_MAX_OID * 12 + 1;

// ---- message filters ----
constexpr int SNMP_FILTER_NUM = 8;
constexpr uint8_t SNMP_FILTER_IP = 0x01;
constexpr uint8_t SNMP_FILTER_OID = 0x02;
constexpr uint8_t SNMP_FILTER_LOCAL_PORT = 0x04;
constexpr uint8_t SNMP_FILTER_REMOTE_PORT = 0x08;
constexpr uint8_t SNMP_FILTER_ANY_TYPE = 255;

struct snmp_filter {
  uint8_t flag;     // conditions present, SNMP_FILTER_*
  uint8_t type;     // PDU type, 255 any
  uint8_t oidlen;   // 1 to 31 when the OID condition is present
  uint32_t ip;      // remote address, network order
  uint32_t oid[SNMP_MAX_OID];
  uint16_t local_port;
  uint16_t remote_port;
};

// ---- traffic counters of one quarter hour ----
struct snmp_csta {
  uint32_t timestamp;  // when the slot was opened, seconds since 1970
  uint32_t trap_in;
  uint32_t trap_out;
  uint32_t set_in;
  uint32_t set_out;
  uint32_t get_in;
  uint32_t get_out;
  uint32_t getnext_in;
  uint32_t getnext_out;
  uint32_t getbulk_in;
  uint32_t getbulk_out;
  uint32_t rsp_in;
  uint32_t rsp_out;
  uint32_t fail_parse;
  uint32_t not_register;
  uint32_t fail_build;
};
// Served word by word through the engine's MIB and the console page.
static_assert(sizeof(snmp_csta) == 64);
static_assert(offsetof(snmp_csta, trap_in) == 4);
static_assert(offsetof(snmp_csta, rsp_out) == 48);
static_assert(offsetof(snmp_csta, fail_build) == 60);

constexpr int SNMP_CSTA_SLOTS = 96;  // quarter hours of a day

// ---- module state ----
extern char debug_buf[SNMP_DEBUG_BUF];  // NUL-ended; the console takes and clears it
extern uint8_t snmpDebugFull;           // a line did not fit: log nothing more
extern uint32_t debug_mask;
extern snmp_filter SnmpFilter[SNMP_FILTER_NUM];
extern uint8_t SnmpFilterIndex;         // filters in use, 0 to 8
extern const char Type_Name[9][16];
extern snmp_csta SnmpCsta[SNMP_CSTA_SLOTS];
extern int snmp_ins;                    // slot being counted
extern snmp_csta* pCsta;                // SnmpCsta + snmp_ins

// ---- log routines ----
// One formatted line when a class of mask is on.
void snmp_debug(uint32_t mask, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends info and CR LF to debug_buf, or sets snmpDebugFull when it does not fit.
void snmp_log(const char* info);
// Trace of one message; mask is one of SNMP_TRACE_*.
void snmp_logmsg(uint32_t mask, const snmp_pdu* pdu, const snmp_addr* addr);
// Hex dump of the first msglen bytes (at most 256), 24 a line.
void snmp_logvalue(const uint8_t* msgbuf, int msglen);
// The same, when dumps and a class of mask are on.
void snmp_showbuf(uint32_t mask, const uint8_t* buf, int len);
// Dotted text of an OID into pStr (SNMP_OID_TEXT bytes); returns 1.
int oid2str(char* pStr, const uint32_t* oid, int oidlen);
// 1 when a filter in use matches the message, else 0.
int snmp_filter_msg(const snmp_pdu* pMsg, const snmp_addr* pAddr);

// ---- counter slots ----
// Slot of a local time: hour x 4 + minute / 15.
int snmp_csta_slot(const tm& local);
// Makes the slot of `now` (local time by the platform clock) the one being
// counted: cleared and stamped with now.
void snmp_csta_open(time_t now);

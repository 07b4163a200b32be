// SNMP engine: its own objects (the traffic counter slots and the system
// group) and the time synchronisation by the traps of a time master.
#pragma once

#include <cstdint>
#include <ctime>

#include "plat_types.h"

// 1.3.6.1.4.1.32473.1.3.2.3.3.1.<slot>: the counters of one quarter hour.
constexpr int SNMP_CSTA_RECORD = 64;   // sixteen big-endian words
constexpr int SNMP_MASTER_CREDIT = 8;  // foreign traps a master outlasts
// The value of a time-master trap is read at fixed places: it must reach
// the last of them.
constexpr int SNMP_TIME_TRAP_MIN = 22;         // without a serial number
constexpr int SNMP_TIME_TRAP_MIN_SERIAL = 43;  // with one

extern time_t l_starttime;    // when snmpmib_init ran: the origin of sysUpTime
extern uint32_t master_host;  // the current time master, network order; 0 none
extern long master_timeout;   // the master's remaining credit

// Registers the counter, system-group and snmpEngine handlers and time_sync.
void snmpmib_init();
// GET of a counter slot: 64 bytes, NULL for a slot never opened, -1 for the
// slot being counted and anything else.
int snmp_getmib(BYTE oidlen, DWORD* oid, BYTE* pdata, BYTE* vartype);
// Nothing under the counters is writable: -1.
int snmp_setmib(BYTE oidlen, DWORD* oid, BYTE* pdata, WORD datalen);
// sysDescr, sysUpTime, sysContact, sysName by the OID's last sub-identifier.
int snmp_getsys(BYTE oidlen, DWORD* oid, BYTE* pdata, BYTE* vartype);
// GET and GETNEXT of the snmpEngine group (1.3.6.1.6.3.10.2.1.<n>.0):
// snmpEngineID, snmpEngineBoots, snmpEngineTime and
// snmpEngineMaxMessageSize of the local engine; -1 for any other OID, and
// past the last object.
int snmp_getengine(BYTE oidlen, DWORD* oid, BYTE* pdata, BYTE* vartype);
int snmp_getnextengine(BYTE oidlen, DWORD* oid, BYTE* next_oidlen, DWORD* next_oid, BYTE* pdata, BYTE* vartype);
// Catch-all trap handler: a time master's trap keeps the host clock in step
// (through the clock seam), from the senders of timeMaster= only and, under
// SNMPv3, only when the trap was authenticated with the entry of the
// master's own engine and is later than everything known of that engine.
void time_sync(BYTE oidlen, DWORD* oid, BYTE* pdata, WORD len, snmp_addr* addr);
// len / 4 words of pdword to pbyte, each big-endian.
void submit_snmpcsta(const uint32_t* pdword, uint8_t* pbyte, int len);

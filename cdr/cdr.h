// The CDR collector: its start-up and configuration. The rules it shares
// with the decoder are in cdr_fields.h.
//
// The collector polls the CDR ring buffers of the network elements over
// SNMP into hourly record tables of CDR_DB and exports them as files
// (cdrdb.h). cdr_init runs once; everything it learns stays in the tables
// below for the life of the process (the system table grows when sysInfo
// gains rows).
#pragma once

#include <cstdint>
#include <string>

#include "cdr_fields.h"
#include "omcDbLib.h"
#include "plat_types.h"

inline constexpr int CDR_LOG_TEXT = 8192;    // room of a line of the CDR log
// Seconds a statement of the collector waits for a lock held elsewhere (an
// operator's LOCK TABLES, a backup's global read lock, an ALTER's metadata
// lock, a row of another transaction) before it fails with the lock error,
// which the collector takes as an outage: alarmed and tried again, so that
// no such lock holds the tick longer.
inline constexpr unsigned CDR_LOCK_WAIT = 3;

// ---------------------------------------------------------------- tables

inline constexpr int CDR_MAX_SRC = 32;       // sources of cdr_src_set
inline constexpr int CDR_MAX_SYS = 128;      // elements of cdr_sys_set
inline constexpr int CDR_OID_TEXT = 128;
inline constexpr int CDR_MAX_OID = 32;
inline constexpr int CDR_OID_PARSE_MAX = 20;  // sub-identifiers str2oid is asked for
inline constexpr int CDR_TABLE_NAME = 64;
inline constexpr int CDR_PATH = 128;
inline constexpr int CDR_IP_TEXT = 24;
inline constexpr int CDR_LOCAL_PORT = 4968;   // the collector's SNMP port
inline constexpr int CDR_MAX_VAR_NUM = 16;    // records asked for per request
// The element numbers key_sys_id (TINYINT) holds; others are refused.
inline constexpr int CDR_KEY_SYS_ID_MIN = -128;
inline constexpr int CDR_KEY_SYS_ID_MAX = 127;

// One CDR source: which ring buffer to read on which kind of element, under
// which record definition, into which tables and export folder.
struct cdr_src {
  char dataPotOid[CDR_OID_TEXT];  // the OIDs as dotted text
  char headPotOid[CDR_OID_TEXT];
  char tailPotOid[CDR_OID_TEXT];
  DWORD dataOid[CDR_MAX_OID];     // a record's OID is this and its ring index
  DWORD headOid[CDR_MAX_OID];
  DWORD tailOid[CDR_MAX_OID];
  BYTE dataOidLen;
  BYTE headOidLen;
  BYTE tailOidLen;
  int bufferSize;                 // records the element's ring holds
  int sysTypeNo;
  int port;                       // the element's SNMP agent port
  char recordTable[CDR_TABLE_NAME];  // hourly tables <recordTable>_00 to _23
  char defineTable[CDR_TABLE_NAME];  // record definition in CDR_DB
  char csvPath[CDR_PATH];         // folder of the exported files
  int version;                    // 1 with type 320: the version-1 report
  cdr_def define;
  // 1 once this collector has read the own read positions of the source's
  // elements (cdr_poll.h): it polls them and keeps their rows. 0 while it
  // stands by, and at start-up until cdrdb_init knows whether it does.
  int positionsRead;
};

// One polled network element.
struct cdr_sys {
  int cdrSrcNo;  // its source in cdr_src_set
  int sysTypeNo;
  int sysNo;
  int subSysNo;
  char ip[CDR_IP_TEXT];
  snmp_addr addr;  // remote: ip and the source's port; local port 4968
  DWORD requestId;
  int timeout;
  int retry;
  DWORD head;
  DWORD tail;
  DWORD tmptail;
  int prepareSetTail;
  int isVarTooBig;
  int maxVarNum;
  int state;
  int processNum;
  int error;
  // Requests of one batch that failed the same way in a row: the batch's
  // first index, how they failed (an error status, or CDR_FAIL_*), how often.
  DWORD failTail;
  int failKind;
  int failNum;
  int goodNum;  // good batch answers in a row, towards raising maxVarNum
  // The element refused, or did not answer, the write of the tail ownTail:
  // its tail stays at elemTail (the tail it reported last) and the
  // collector goes on from ownTail. tailAlarmed once that raised its alarm.
  int tailBehind;
  DWORD ownTail;
  DWORD elemTail;
  int tailAlarmed;
  // Its row in the database of own positions: 1 while a write of it
  // failed (made again at the next change or cycle); positionUnread 1
  // while it could not be read (the element is not polled until it is).
  int positionUnsaved;
  int positionUnread;
  // 1 while the records read cannot be stored already. 0 until the first
  // cycle since the element was added has been read (an earlier run may
  // have stored them), -1 while a cycle that broke off is read again from
  // the element's tail (this run may have stored them). 0 again while
  // another collector reads the element.
  int newOnly;
};

extern cdr_src cdr_src_set[CDR_MAX_SRC];
extern int cdr_src_num;
extern cdr_sys cdr_sys_set[CDR_MAX_SYS];
extern int cdr_sys_num;

// ---------------------------------------------------------------- settings

extern int omcSysNo;            // from ./conf/omcd.conf; -1 until read
extern int smlog_decode_flag;   // omcPubVarConf SMLOG_CONTENT_DECODE_FLAG
extern int mt_sms_charge_flag;  // omcPubVarConf MTSMSCharge
extern int nrtrde_flag;         // ./conf/NR.conf Flag
extern int wsms_enable_flag;    // ./conf/welcomeSMS.conf flag
extern char local_mcc[8];       // ./conf/NR.conf MCC
extern char local_mnc[8];       // ./conf/NR.conf MNC
// The tick's clock, seconds: set to the start time by cdr_init.
extern unsigned prev_time;
extern unsigned curr_time;

inline constexpr const char* CDR_OMCD_CONF = "./conf/omcd.conf";
inline constexpr const char* CDR_NR_CONF = "./conf/NR.conf";
inline constexpr const char* CDR_WSMS_CONF = "./conf/welcomeSMS.conf";

// ---------------------------------------------------------------- start-up

// Loads everything below, then the export scheduler (cdrdb_init). Ends the
// process on database and definition errors (-1), a missing omcd.conf or
// NR.conf (1) and an OMC system number other than 0 or 1 (-1).
void cdr_init();

// Fills the source table from CDR_DB.cdrSource, one source per definition
// table, with its definition and hourly tables. A source whose table names
// are not SQL names or whose csvPath is not a plain absolute path is
// skipped with a message.
void load_cdr_info();
// Loads psrc's definition from its defineTable and creates its hourly
// tables.
void load_cdr_def(cdr_src* psrc);
// Creates the 24 hourly tables of psrc, keeping those that exist.
void create_record_table(cdr_src* psrc, MYSQL* pCdrConn);
// Appends the elements of OMC_PUB.sysInfo not yet known, one per source of
// their type. A list that cannot be read ends the start; a running
// collector keeps the elements it knows (logged, alarmed once until a
// reload succeeds) until the next reload.
void load_sys_info();
// The own read positions of the elements of source cdrSrcNo, read from
// the database (cdr_poll.h) before they are polled: when this collector
// takes the source over from another, and at start-up.
void cdr_restore_read_positions_of(int cdrSrcNo);

// Dotted text to sub-identifiers; returns their count, up to max + 1.
// Writes NUL characters into `str`.
BYTE str2oid(char* str, DWORD* array, BYTE max);

// The OMC host's status from OMC_PUB.sysStat (5 and 7 allow polling); -1
// when it cannot be read or its text is too short to hold it.
int getOmcStatus(int sysNo);

int getOmcSysNo(int* sysNo);
int initNRConf();
int initWSMSConf();
void getConfFromDB();

// A line of the CDR log about an element: the text, then ", " and the
// element's type, number and subsystem number as "%d-%d-%d".
void cdr_log_sys(const cdr_sys* psys, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A value of a result row: "" for NULL.
inline const char* cdr_text(const char* v) { return v ? v : ""; }

// The collector's "[ERR <MySQL error number>][<who>]:<text>\n" line of a
// statement that failed on `conn`.
void cdr_log_failure(MYSQL* conn, const char* who, const char* text);
// Runs a query; when it fails, logs the statement with cdr_log_failure and
// returns none.
MysqlResPtr cdr_query(MYSQL* conn, const char* sql, const char* who);

// At start-up a statement that a lock held elsewhere refuses
// (omcdb_lock_error) is tried again until it is not, each try waiting
// CDR_LOCK_WAIT for the lock: a start never ends for such a lock, nor goes
// on without what it could not read or write. The first refusal is logged
// naming the statement and raises the alarm of a stop of storage; a try
// that gets through after refusals is logged too. Used as
//   for (cdr_start_try t(who); !<the statement ran> && t.again(conn, sql);) {}
class cdr_start_try {
 public:
  explicit cdr_start_try(const char* who) : who_(who) {}
  ~cdr_start_try();
  cdr_start_try(const cdr_start_try&) = delete;
  cdr_start_try& operator=(const cdr_start_try&) = delete;
  // After a try of `sql` failed on conn (read before anything else runs
  // on it): true when a lock refused it, to be tried again; false for a
  // failure of another kind, which is the caller's to report.
  bool again(MYSQL* conn, const std::string& sql);

 private:
  const char* who_;
  std::string sql_;  // the statement refused last
  int refused_ = 0;
  bool failed_ = false;
};
// Writes the alarms a lock kept from their table (omcdb_write_kept_alarms),
// as the first statements of a tick or while a start waits for a lock, at
// most every CDR_SQL_RETRY_AFTER seconds while the table refuses them.
void cdr_write_kept_alarms();

// cdr_start_try of a query: its result, or none after cdr_query's line.
MysqlResPtr cdr_start_query(MYSQL* conn, const std::string& sql, const char* who);
// cdr_start_try of a statement without rows: true when it ran; a failure
// is left to the caller.
bool cdr_start_exec(MYSQL* conn, const std::string& sql, const char* who);

// Names from the database are used in SQL and paths only when they pass
// these checks.
// A table name: letters, digits and '_', shorter than CDR_TABLE_NAME.
bool cdr_is_table_name(const char* name);
// A folder: absolute, shorter than `room`, without quotes or ".." parts.
bool cdr_is_plain_path(const char* path, size_t room);
// Why such a folder is refused, as the log says it after "is ", or nullptr
// when it may be used.
const char* cdr_path_refusal(const char* path, size_t room);

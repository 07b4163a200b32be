// The collector's record storage: a batch answer of a network element
// turned into statements for the hourly record tables (and the roaming, MT
// short-message and welcome-SMS copies), and the queue that runs those
// statements in batches over one connection.
//
// Records are filed by the hour in which they were collected, not by their
// own time: every record of an answer goes into <recordTable>_HH of the
// local hour at which the answer was handled. A record stored again (read
// again after a restart) sets its row's columns anew and keeps the row's
// export mark; one whose row an earlier run put into another hourly table
// is not stored again (see cdr_sys::newOnly).
#pragma once

#include <cstdint>

#include "asn1.h"
#include "cdr.h"
#include "plat_types.h"

inline constexpr int CDR_SQL_SLOTS = 256;    // statements queued before a flush
inline constexpr int CDR_SQL_TEXT = 8192;    // room of one statement
inline constexpr unsigned CDR_SQL_FLUSH_AFTER = 5;  // seconds, exceeded
inline constexpr int CDR_SQL_RETRY_AFTER = 5;  // seconds between flushes while the database refuses them
// Seconds (of the monotonic clock) a statement may fail alone, the server
// storing the others of its table, before it is skipped.
inline constexpr int CDR_SQL_ALONE_FOR = 60;
// The serious alarm code (component OMC_ALARM_COMP_MYSQL) of a stop of
// storage by an error outside the server's storage errors (which have
// codes 1 to 6), as an export alarm's code of any other type.
inline constexpr int CDR_ALARM_SQL_OTHER = 99;
// The code of that alarm for a server error: the storage error's, or
// CDR_ALARM_SQL_OTHER.
int cdr_storage_alarm_code(unsigned err);
inline constexpr int CDR_TAIL_SAVE_EVERY = 256;     // records stored between tail write-backs
inline constexpr int CDR_QUOTED_MAX = 255;   // characters of an escaped text value
inline constexpr int CDR_SMS_TEXT = 256;     // room of a decoded short message
inline constexpr int CDR_WSMS_DIGITS = 63;   // digits of an IMSI or MSISDN kept
// Room of cdr_parse's text: a comma, two quotes and a value text of the
// decoder's rules (a type-2 value of 256 octets is 512 characters).
inline constexpr int CDR_SQL_FIELD = CDR_FIELD_TEXT + 4;

struct sql_comm_buf {
  char sqlstr[CDR_SQL_SLOTS][CDR_SQL_TEXT];
  int commNum;
  // The first `stored` of them are committed already, by the ticks before
  // their flush; they stay queued and counted until it.
  int stored;
};
extern sql_comm_buf sql_comm_buffer;
extern unsigned do_time;  // the flush clock, seconds

// Stores the records of one batch answer of psys, the batch being the
// ring indexes from tmptail up to tail. Each binding must be the record of
// the index asked for at its place; the tail moves only past the records
// the answer holds (stored, or logged with their index and skipped), and a
// short answer leaves the rest to the next request. An answer of tooBig, or
// one the SNMP engine could parse only in part, asks the batch again with
// one record fewer (a single record that is still too big is skipped). An
// answer with another error status, or holding none of the records asked
// for, asks the same batch again after a rest; the third such answer of a
// batch in a row lowers maxVarNum, or at 1 skips that record. A run of
// CDR_GOOD_RUN whole answers raises maxVarNum by one, up to
// CDR_MAX_VAR_NUM.
void cdr_process(cdr_sys* psys, snmp_pdu* pdu);

// Lowers psys's maxVarNum by one and logs "<line_head>, curr num=%d, change
// var num=%d" with the element; false, with nothing logged, when it is 1
// already: a request always asks for one record at least.
bool cdr_lower_var_num(cdr_sys* psys, const char* line_head);
// psys's batch request had no answer: the third time in a row for the
// same batch lowers maxVarNum.
void cdr_batch_timed_out(cdr_sys* psys);

// The SQL text of field `fieldIndex` of psys's source in the decoded record
// (tag `tagcode`): a comma and the value, into fieldstr (CDR_SQL_FIELD,
// cleared first).
void cdr_parse(cdr_sys* psys, int tagcode, ASN_BUF* asnbuf, int fieldIndex, char* fieldstr);

// Queues sqlcomm (shorter than CDR_SQL_TEXT); with nullptr flushes the queue
// when its clock has passed CDR_SQL_FLUSH_AFTER seconds. A full queue
// flushes at once. After a lock held elsewhere refused a statement of the
// tick (omcdb_lock_met), neither this nor cdr_flush_sql flushes, and the
// records that would need the database (a full queue, a look-up) stay on
// their element: each would wait as long again.
void send_sql_comm(const char* sqlcomm);
// Runs every queued statement now, in order, over one connection, in one
// transaction. Only a statement whose own data or SQL the server refuses
// (insert_batch::permanent) is logged and dropped; after any other error
// (the connection, a full disk or table, a read-only server, a missing
// table, a trigger, ...) the statements not committed stay queued and the
// result is false. Such an outage raises a serious alarm once, at its
// first failed flush, whatever the error (the server error's code, or
// CDR_ALARM_SQL_OTHER); while it lasts a flush is tried again only every
// CDR_SQL_RETRY_AFTER seconds (false at once in between), and records that
// find the queue full are left on their element (cdr_process). A statement
// that fails by an error that may be its own (a trigger's, say; never the
// connection, a full disk or table, a read-only server, a missing table or
// partition, the engine, memory, locks or privileges) while the server stores the
// others of its flush, statements into its table among them, stays queued
// alone, and after CDR_SQL_ALONE_FOR seconds of that (no outage between) is
// skipped, logged whole, with the alarm of its error.
bool cdr_flush_sql();
// Whether the last flush found the database refusing the statements (and
// none has stored them since).
bool cdr_sql_outage();

// Start-up: no outage, no connection kept; notes which copy tables carry
// the export mark (their rows keep it as the hourly rows do).
void cdr_store_init();

// Appends `len` octets as one line of "%02X " items to the daily CDR log.
void cdr_logmsg(const BYTE* msgbuf, int len);

// Short-message user data to text: code 0 or 1 unpacks GSM 7-bit septets
// (at most 140 octets, 160 characters), code 2 or 3 copies `length`
// octets. Returns the number of characters, 0 for any other code.
int smsDecodeAll(int code_type, const char* strIn, char* strOut, int length);

// Copies inlen characters of inbuf into outbuf doubling every quote and
// backslash, and stops where the next character (or escape pair) would make
// the text longer than CDR_QUOTED_MAX; outbuf (CDR_QUOTED_MAX + 1) is always
// terminated. Returns the output length.
int formatSingleQuotation(const char* inbuf, int inlen, char* outbuf);

// The welcome-SMS registration of a record of a type-325 element.
void getVlrCdr(cdr_sys* psys, int serial, BYTE* pmsg, WORD msglen, int tagcode);
// 1 when the subscriber is known (or the look-up failed), 0 when it was
// registered now.
int wsms_check_sub(const char* imsi, const char* msisdn);

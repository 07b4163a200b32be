// The collector's tick and the per-element polling state machine: read an
// element's head and tail pointers, read the records between them in
// batches, hand each answer to the record storage (cdr_store.h), write the
// tail back. The element's tail is the collector's persistent read
// position: after a time-out the cycle starts again from it. While the
// element refuses (or does not answer) the tail write, the collector goes
// on from its own position instead (cdr_sys::tailBehind), so that it never
// reads again what it has stored; that position is kept in
// CDR_READ_POSITIONS, so that a restart, or the collector that takes over
// from this one, reads on from it too (records read before may have been
// exported and cleared since).
//
// Requests go out and answers come in through the SNMP engine and the
// transport's rings on local port 4968; answers are matched to elements by
// request id and by sender. The elements of a source whose export folder
// another collector holds are left to that one (cdr_export_standing_by).
#pragma once

#include <cstdint>

#include "cdr.h"
#include "plat_types.h"

inline constexpr int CDR_MSG_SLOTS = 64;            // answers held between ticks
inline constexpr int CDR_MSG_TIMEOUT = 20;          // seconds an unclaimed answer is kept
inline constexpr int CDR_WAIT_RETRY = 6;            // a miss with more retries ends the wait (the eighth)
inline constexpr int CDR_GET_MSG_LOG_AFTER = 5;     // misses before get_msg logs the slots
inline constexpr int CDR_REST = 5;                  // seconds an element rests after a wait ended
inline constexpr unsigned CDR_HEARTBEAT_EVERY = 5;  // seconds, exceeded
inline constexpr unsigned CDR_RELOAD_SYS_EVERY = 60;  // seconds, exceeded
inline constexpr unsigned CDR_SLOW_TICK = 30;       // seconds a tick may cover before it is logged
inline constexpr int CDR_MAX_ERROR = 255;           // empty variables before the pointers are reset
inline constexpr DWORD CDR_INDEX_MAX = 0x7fffffff;  // ring indexes wrap from here to 0
inline constexpr int CDR_FAILS_IN_A_ROW = 3;  // failed requests of a batch before maxVarNum is lowered
inline constexpr int CDR_GOOD_RUN = 16;       // good answers in a row before maxVarNum is raised
// How a batch request failed when no error status says it.
inline constexpr int CDR_FAIL_TIMEOUT = -1;   // no answer
inline constexpr int CDR_FAIL_NONE_ASKED = -2;  // an answer without any record asked for
// The elements whose tail stays behind the collector's own position, one
// row each, shared by the collectors on the database: only the collector
// that polls an element writes its row (while the tail stays behind) and
// removes it (once it does not), and when the elements are loaded it
// removes the rows of its sources' elements no longer polled. A standby
// reads the rows of the sources it takes over. The row 0 0 0 '', which no
// element has, says that a start of this build has run.
inline constexpr const char* CDR_READ_POSITIONS = "CDR_DB.cdrReadPosition";
// Where a build before CDR_READ_POSITIONS kept them, on its own host, one
// line each: "<sysTypeNo> <sysNo> <subSysNo> <recordTable> <own position>
// <the element's tail>". The first start of this build on the database
// takes its lines into the table and removes the file; it is not read
// after that.
inline constexpr const char* CDR_READ_POSITION_FILE = "./conf/cdr_read_position.conf";
inline constexpr uint16_t CDR_HEARTBEAT_PORT = 4957;
inline constexpr int CDR_HEARTBEAT_NAME = 16;       // octets of the heartbeat's process name

inline constexpr DWORD PROC_HEARTBEAT_OID[] = {1, 3, 6, 1, 4, 1, 32473, 2, 4, 10, 6};
inline constexpr int PROC_HEARTBEAT_OIDLEN = 11;

// Element states.
enum : int {
  CDR_STATE_IDLE = 0,
  CDR_STATE_GET_INFO = 1,
  CDR_STATE_INFO_WAIT = 2,
  CDR_STATE_GET_CDR = 3,
  CDR_STATE_CDR_WAIT = 4,
  CDR_STATE_SET_TAIL = 5,
  CDR_STATE_TAIL_WAIT = 6,
  CDR_STATE_RESET = 7,
  CDR_STATE_RESET_WAIT = 8,
};

// One received answer waiting for its element.
struct msg {
  snmp_pdu pdu;
  uint8_t use;     // 1 while the slot holds an answer
  int timeout;     // seconds left before it is discarded
  snmp_addr addr;  // who sent it
};
extern msg snmp_msg_set[CDR_MSG_SLOTS];
extern int snmp_msg_num;
// Messages on the collector's port dropped before they take a slot:
// answers with an element's request id from another address or port;
// answers to no request of any element; messages the SNMP engine gave up
// on (no bindings, not readable); PDUs that are not a Response.
extern unsigned snmp_msg_foreign;
extern unsigned snmp_msg_stranger;
extern unsigned snmp_msg_unread;
extern unsigned snmp_msg_not_response;

// The ring index after `index`: past CDR_INDEX_MAX it starts again at 0.
inline DWORD cdr_next_index(DWORD index) { return index >= CDR_INDEX_MAX ? 0 : index + 1; }

// The tick's clock, seconds (prev_time and curr_time are in cdr.h).
extern unsigned time_slot;           // seconds this tick covers
extern unsigned heartbeat_timeout;   // time of the last heartbeat
extern unsigned update_sys_timeout;  // seconds towards the next reload of the system list
extern int sys_index;
extern cdr_sys* psys;

// One tick of the collector.
void cdr_timer();

// Request builders: the id snmp_send returned (0: not sent) goes into the
// element's requestId.
void get_info(cdr_sys* psys);
void get_cdr(cdr_sys* psys);
void set_cdr_tail(cdr_sys* psys);
void reset_cdr_pointer(cdr_sys* psys);

// Moves answers from the SNMP engine into free slots: only a Response
// whose request id is an element's request and whose sender is that
// element takes one; everything else is dropped, counted and logged, and
// reading goes on.
void cdr_receive();
// The slot holding the answer to psys's request, or -1. An answer with the
// request's id from another sender is dropped and counted.
int get_msg(cdr_sys* psys);
// Evaluates a head and tail answer and sets the element's next state.
void check_pointer(cdr_sys* psys, snmp_pdu* pdu);
// 1 with head and tail when the answer holds exactly two variables.
int parse_info(snmp_pdu* pdu, DWORD* head, DWORD* tail);
// Queues the collector's heartbeat trap to the own host; 1, or 0.
int sendHeartbeat();

// Empties the answer slots (start-up).
void cdr_clear_msg_set();

// Start-up, once cdrdb_init knows which sources this collector polls:
// creates CDR_READ_POSITIONS when the database has none yet and, on the
// first start of this build there, takes the lines of
// CDR_READ_POSITION_FILE into it in the transaction that marks that start,
// all or none (the file goes once that is committed), then reads the
// positions of the elements polled and prunes. A statement a lock refuses
// is made again (the transaction whole); ends the process, naming the
// statement or the file, when the table cannot be created or marked, a
// line not taken, or the file, there, not read whole (any error but its
// absence, a line cut short or one that is no read position), leaving mark
// and file to the next start.
void prepare_read_positions();
// A new element (load_sys_info) of a source this collector polls, whose
// tail an earlier run (or the collector it took over from) left behind its
// own position, reads on from that position while the element reports
// that tail. A row that cannot be read keeps the element from being
// polled until it can (cdr_timer tries again; alarmed once until every
// position is read), and so does one not read since a lock refused a
// statement of the tick.
void cdr_restore_read_position(cdr_sys* psys);
// Once the elements are loaded (load_sys_info): the rows of the sources
// this collector polls keep only the positions of their loaded elements.
// A standby prunes nothing: those rows are the other collector's.
void cdr_prune_read_positions();

// Debug console: the remote get and set engine. The get, set, list and save
// commands and the agent mailbox prepare one request in the shared request
// context below and start an engine; the console tick steps the engines,
// which send through the SNMP manager calls on port 4956 to port 4957 of the
// selected hosts, show or store the answer, and write a field back as a SET.
#pragma once

#include <span>

#include "debug_field.h"
#include "debug_menu.h"
#include "debug_mib.h"
#include "debug_state.h"
#include "plat_types.h"

constexpr WORD DEBUG_SNMP_LOCAL_PORT = 4956;  // the console's manager port
constexpr WORD DEBUG_SNMP_AGENT_PORT = 4957;  // the agents' port
constexpr int DEBUG_BIND_MAX = 16;            // instances one GET reads
constexpr int DEBUG_VALUE_BYTES = 256;        // value bytes a request reads
constexpr int DEBUG_TIME_OUT = 251;           // every-second ticks a request waits
constexpr int DEBUG_LIST_FIELDS = 64;         // fields list -f chooses
constexpr int DEBUG_ONE_FIELD = 301;          // debug_get_all_value: one chosen field
constexpr BYTE DEBUG_LIST_END = 255;          // ends list_field_arr

// ---- the request context: one request at a time for both engines ----
extern snmp_pdu send_msgbuf;  // the GET as prepared
extern snmp_addr send_addr;
extern snmp_pdu recv_msgbuf;  // the answer; a set patches its first value into its own SET
extern snmp_addr recv_addr;
extern int bind_num;    // bindings of the GET
extern int bind_index;  // the binding being shown
extern int get_state;   // 0 idle, 1 send, 2 wait, 3 show
extern int set_state;   // 0 idle, 1 host step, 2 wait for the GET, 3 wait for the SET
extern int ip_index;    // the host being served
extern DWORD Local_IP;  // the console's own address, network order
extern int t5s_flag;    // wait counter, one step every second console tick

// The fields still to show (DEBUG_ONE_FIELD: param_node, the field of a
// one-field get or of a field set, alone).
extern int debug_get_all_value;

// ---- display switches ----
extern BYTE show_all_value;  // every instance, open or not; open flags not computed
extern BYTE show_expend;     // fields, not only instance headers
extern BYTE show_type;       // input type labels
extern BYTE show_range;      // field ranges
extern BYTE show_field;      // only the fields of list_field_arr
extern BYTE show_list;       // an instance header has been built
extern BYTE get_show_state;  // a get command asked for the display

// ---- the list command's state that the engines read ----
extern int list_start;  // next instance to fetch
extern int list_end;    // last instance of the range
extern int list_field;  // the leaf's number of fields
extern BYTE list_field_arr[DEBUG_LIST_FIELDS];

// ---- what a set writes ----
extern int set_str_len;                          // hex digits of a whole value, 0 for a field set
extern BYTE set_ins_value[DEBUG_VALUE_BYTES];    // whole value
extern BYTE set_all;                             // a whole value is being set
extern uint64_t set_val;                         // field value: decimal or option number
extern char set_val_str[DEBUG_VALUE_BYTES + 1];  // field value: padded text; an agent set's whole value
extern BYTE set_ok_once; // the first success of a console set has been shown
// Current nodes to return to after a save replay.
extern mib_node* temp_mib_node;
extern menu_node* tmp_menu_node;

// The engines, one step each; the console tick calls them on every second
// tick.
void debug_snmp_get_rt();
void debug_snmp_set_rt();

// Fills the request context for a GET of `count` instances of leaf from
// `first` on, to the first selected host (the engines move on from there).
void debug_prepare_request(mib_node* leaf, int first, int count);

// "Child   : [n]" and one line per field of the leaf, in yellow.
void debug_show_children(const mib_node* leaf);

// The state debug_init_var gives the engines.
void debug_remote_init();

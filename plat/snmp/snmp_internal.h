// Helpers the SNMP engine's files share: user names in fixed fields and the
// engine table's bounds.
#pragma once

#include <sys/types.h>

#include <cstring>
#include <ctime>
#include <string_view>

#include "snmp.h"
#include "snmpv3AuthCry.h"

namespace snmp_internal {

// Text of a fixed field that may lack its NUL.
inline std::string_view field_text(const char* field, size_t size) { return {field, strnlen(field, size)}; }

inline bool same_user(const snmpV3SecurityPara& e, const char* userName) {
  std::string_view name = field_text(e.securityUserName, sizeof e.securityUserName);
  return userName && !name.empty() && name == std::string_view(userName);
}

inline bool in_table(int index) { return index >= 0 && index < SNMP_V3_ENGINES; }

// A user name field as a terminated text.
struct UserName {
  char text[SNMP_V3_TEXT_LEN + 1] = {};
  explicit UserName(const char* field) { std::memcpy(text, field, strnlen(field, SNMP_V3_TEXT_LEN)); }
};

// Text from the network (a user name, a community, a context name) as a
// log line may show it: control characters (C0, DEL, C1) and the
// backslash as \xHH, so that no peer writes escape sequences or lines of
// its own into the log or onto the console.
struct LogText {
  char text[4 * (SNMP_V3_TEXT_LEN + 1) + 1] = {};
  LogText(const char* field, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i < size && field[i] != '\0' && n + 5 <= sizeof text; ++i) {
      const auto c = static_cast<unsigned char>(field[i]);
      if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == '\\') {
        static const char digits[] = "0123456789ABCDEF";
        text[n++] = '\\';
        text[n++] = 'x';
        text[n++] = digits[c >> 4];
        text[n++] = digits[c & 0x0F];
      } else {
        text[n++] = static_cast<char>(c);
      }
    }
  }
  explicit LogText(const char* field) : LogText(field, SNMP_V3_TEXT_LEN) {}
};

// Engine identifiers are compared on the 12 octets sent.
inline bool same_engine(const void* id, const void* other) {
  return std::memcmp(id, other, SNMP_V3_ENGINE_ID_LEN) == 0;
}
inline bool our_engine(const void* id) { return same_engine(id, manager_engine.securityEngineID); }

constexpr uint32_t TIME_WINDOW = 150;  // seconds of engine time either way
constexpr uint32_t MAX_BOOTS = 0x7FFFFFFF;  // engine boots stop here

// Engine time within the window of a reference time.
inline bool in_time_window(uint32_t time, uint32_t reference) {
  const uint32_t diff = time > reference ? time - reference : reference - time;
  return diff <= TIME_WINDOW;
}

// A request's boots and time against our own engine's (we are the
// authoritative engine): the same boots, the time within the window, and
// never the boots and time of an engine that has not synchronized.
inline bool in_local_time_window(uint32_t boots, uint32_t time) {
  if (boots == 0 && time == 0) return false;
  return boots == manager_engine.boots && boots != MAX_BOOTS && in_time_window(time, manager_engine.authInTime);
}

// Where a received message came from, and the port it came to (0: not
// known).
struct Sender {
  uint32_t ip;  // network order
  uint16_t port;
  uint16_t local_port = 0;
};

// The entry of `user` for the engine `engine_id` (its first 12 octets): a
// user is found per engine. Among several, the remote engine bound to the
// sender's address and port comes first, then the one bound to its whole
// address, then the first in table order. Never a remote engine bound to
// another address, nor, for another engine than ours, an entry bound to no
// peer when the sender has an entry of that user of its own (ip 0: no
// sender known). -1 when none.
int find_user_entry(const char* user, const char* engine_id, uint32_t ip, uint16_t port);

// How the entry of a received SNMPv3 message was chosen.
enum class EntryRule {
  None,
  Answer,  // the entry of the outstanding request it answers
  Engine,  // its user's entry for its engine id
  Trap,    // its user's entry, with keys localized to the sender's engine
};

// The entry whose keys check and decrypt a received SNMPv3 message whose
// header and security parameters are read: with `answers`, for a message
// that asks for no Report and comes from another engine, the entry of a
// request still outstanding with its msgID at that sender, when the user is
// the same and the engine one it may answer under (answer_engine_ok)
// (Answer); else the user's entry for the message's engine at that
// sender (Engine, find_user_entry); else, for a message of another engine
// that asks for no Report (a trap: its sender is the authoritative engine),
// trap_entry (Trap). `from` null: no sender known.
int receiving_entry(const snmp_pdu& pdu, const Sender* from, bool answers, EntryRule* rule);

// The entry that checks a trap of an engine (`engine_id`) that no entry of
// the table names: of the entries of its user, the remote engine bound to
// the sender's address and port, else to its address, else, when the
// sender has no entry of that user, the first not bound to a peer (a local
// user, the default remote engine); never one bound to another address.
// -1 when there is none, and for an engine the table names: only that
// engine's own entries check its traps (RFC 3414 3.2 step 3), so no holder
// of another entry's password speaks for an element or a time master.
int trap_entry(const char* user, const char* engine_id, uint32_t ip, uint16_t port);

// Whether an entry of the table (but `except`) names the engine
// `engine_id` (12 octets): configured so, or learned and since confirmed by
// an authenticated message of that engine under the entry.
bool engine_named(const char* engine_id, int except = -1);
// A trap of no user found for its engine, from `from` (null: not known):
// when entries name its engine, all with other users, that is said once
// per engine id and user, at the error mask, with what the set-up needs
// (or that the sender's own entry of that user has yet to confirm that
// id).
constexpr int SAID_PAIRS = 32;
void say_trap_of_other_users(const snmp_pdu& pdu, const Sender* from);
// A message whose user no entry checks, though the table has entries of
// that user (bound to other addresses, or of other engines): said at the
// error mask with the sender (`from`, null: not known), the message's
// engine and those entries' addresses, ports and engine ids, so that what
// did not match shows. False, nothing said, for a user the table does not
// know.
bool say_entries_of_user(const snmp_pdu& pdu, const Sender* from);

// What the parser found beside the message: the entry that checked it (-1
// for none, and for other versions) and how it was chosen, the length of
// the engine id it carried, and for SNMPv1 and SNMPv2c whether the
// community is the process's own.
struct ScanInfo {
  int entry = -1;
  EntryRule rule = EntryRule::None;
  int engine_id_len = 0;
  bool community_ok = false;
};

// scan_snmpmsg with the keys of receiving_entry for that sender: a message
// taken for an answer that turns out to be no Response or Report (or fails
// with that entry) is read again as what it is, and then has no entry if it
// is a Response or Report after all (only the entry of its request checks
// an answer); one checked as a trap that is no trap has no entry.
int scan_message(BYTE* msgin, int msglen, snmp_pdu* psnmp, BYTE* error_status, const Sender* from, ScanInfo* info);

// The entry load_engine_para chooses for a destination, -1 for none; and
// what it fills in from entry `index` (-1: no user, no security).
int engine_entry_for(uint32_t ip, uint16_t port);
void fill_engine_para(snmp_pdu* engine, int index);

// msgIDs (RFC 3412): within 0..MAX_MSG_ID. The n-th of a life whose engine
// boots are `boots` and whose counter starts at `start` (drawn at random):
// the low bits of the boots above a counter that wraps within its own bits
// (RFC 3412 6.2), so that a life meets none of the msgIDs of the 15 lives
// before it, nor its own before 2^27 more messages.
constexpr uint32_t MAX_MSG_ID = 0x7FFFFFFF;
constexpr int MSG_ID_COUNTER_BITS = 27;
uint32_t msg_id(uint32_t boots, uint32_t start, uint32_t n);

// The keys of entry `index`'s passwords localized to the engine `engine_id`
// (12 octets): the entry's own keys when that is its engine, else made
// from its hashed passwords at the cost of one short digest (our traps,
// whose engine we are; the traps of other engines). No key where the
// entry has none.
struct LocalizedKeys {
  usm_key auth;
  usm_key priv;
  uint8_t auth_bytes[USM_KEY_LEN];
  uint8_t priv_bytes[USM_KEY_LEN];
  LocalizedKeys() = default;
  LocalizedKeys(const LocalizedKeys&) = delete;  // auth and priv may point into it
  LocalizedKeys& operator=(const LocalizedKeys&) = delete;
  ~LocalizedKeys() {
    explicit_bzero(auth_bytes, sizeof auth_bytes);
    explicit_bzero(priv_bytes, sizeof priv_bytes);
  }
};
void localized_keys(int index, const char* engine_id, LocalizedKeys* keys);

// SNMPv3 requests sent and not yet answered, by msgID and destination, with
// the entry they went with. A request is given up when answered, after
// REQUEST_LIFETIME seconds, or when OUTSTANDING_REQUESTS newer ones wait:
// room for a request to each of the collector's 128 elements and the
// console's, with those given up on an element that does not answer.
constexpr int OUTSTANDING_REQUESTS = 256;
constexpr time_t REQUEST_LIFETIME = 150;
void request_outstanding(uint32_t msgID, int entry, uint32_t ip, uint16_t port);
// The request went out from our port `local_port`: only an answer that
// comes back to that port answers it.
void request_sent_from(uint32_t msgID, uint32_t ip, uint16_t port, uint16_t local_port);
// Whether an authenticated answer from ip:port to a request of entry
// `entry` was taken at `since` (monotonic) or later.
bool answered_since(int entry, uint32_t ip, uint16_t port, time_t since);
// The entry of the request an answer from `from` with this msgID answers, -1
// for none; `sent_at` (when given) is when the request was sent
// (monotonic).
int outstanding_entry(uint32_t msgID, const Sender& from, time_t* sent_at = nullptr);
// Whether a message (its header and security parameters read) may answer
// a request of entry `index` under the engine it names: the entry's own
// engine, or any while the entry knows none; else only an unauthenticated
// message while the entry's engine id is provisional (discovery again).
bool answer_engine_ok(int index, const snmp_pdu& pdu);
// An answer was taken: the request is no longer outstanding, and an
// authenticated answer confirms the engine id of its entry.
void answer_taken(const snmp_pdu& pdu, const Sender& from, int entry);
// An authenticated message under `engine_id` from `from_ip` was checked
// with entry `entry`: when that is the entry's engine id, it is confirmed;
// and when it came from the entry's own address, another entry for
// another address that had learned that id gives it up (said once).
void engine_id_confirmed_by(int entry, const char* engine_id, uint32_t from_ip);
// snmp.conf gives entry `index` its engine id: configured, neither
// provisional nor learned.
void engine_id_configured(int index);
// Whether an entry for another address than entry `index`'s has the
// engine id `engine_id` from snmp.conf: then no Report teaches it `index`.
bool engine_configured_elsewhere(const char* engine_id, int index);

// The entry that may learn the remote engine from a received Report of an
// unknown engine id or of a time window: the SNMPv3 remote engine (type 1)
// whose request the Report answers (same msgID, from the request's
// destination, same user). -1 when none may learn. What it may learn is the
// caller's rule: an engine id only while it has none (or only a provisional
// one), boots and time only from an authenticated Report
// (learn_report_time).
int report_learner(const snmp_pdu& pdu, const Sender& from);
// Whether the Report is one of an unknown engine id.
bool unknown_engine_report(const snmp_pdu& pdu);
// Whether entry `index` may learn the engine id of a Report that carried
// `len` octets of it: engine ids are 12 octets here, and another length
// would be cut and discovery never end. An element that sends one is said
// once at the error mask, naming it and the length.
bool engine_id_length_ok(int index, int len, const Sender& from);
// Boots and time of an authenticated Report that answers a request of entry
// `index` sent at `asked_at` (monotonic) from `from`: the element's own
// word, taken as it is (msgIDs do not repeat those of the lives before, so
// a Report captured earlier cannot answer a request of ours but by chance).
// An element that went back to lower boots lost its state: logged, and the
// entry's notion of its engine starts again (answer_notion).
void learn_report_time(int index, uint32_t boots, uint32_t time, const Sender& from, time_t asked_at);
// Whether entry `index`'s engine id is provisional: learned from an
// unauthenticated Report, and no authenticated message of that engine under
// the entry has confirmed it since. An id snmp.conf gives never is.
bool engine_id_provisional(int index);
// Whether entry `index` learned an engine id that an entry for another
// address holds too (in whatever state): such an id is written for neither,
// so that each element's own discovery settles it at the next start.
bool engine_id_contested(int index);
// Entry `index` takes another engine's id, from an authenticated message
// or not: what it knew of the old engine's boots and time is forgotten, and
// an id taken without authentication is not named (engine_named) until
// confirmed.
void engine_id_changed(int index, bool authenticated);

// An authenticated trap or answer of another (authoritative) engine,
// `engine_id` (12 octets), checked with entry `entry`, against our notion of
// that engine's boots and time as the entry's password told it (RFC 3414
// 3.2 step 7b), learned from its first authenticated message and run on
// with the monotonic clock: false for an older boot or a time more than the
// window behind, from any address; false too, once an answer vouched for
// the notion, for a time of its boots more than the window ahead. After
// the engine was followed back to an earlier life (answer_notion), what
// lies ahead of the notion up to where its earlier lives came moves
// nothing: false beyond the window, taken within it. A later boot or time
// is learned otherwise;
// `moved_on` (when given) tells whether the message came after everything
// heard of that engine before it: a later boots or time, or another msgID
// of the latest second (a notion it makes knew nothing before). Notions are
// kept per engine id, never per address, and per password: what one
// password's holder sends makes, moves or gives up nothing another
// password's keys told, and entries that share a password (and so the keys
// for any engine) share what it told. Each password has room for
// NOTIONS_PER_ENTRY engines (a local user may check the traps of every node
// a heartbeat reaches); those of the engines its entries name are never
// given up for others.
constexpr int NOTIONS_PER_ENTRY = 64;
constexpr int NOTION_MSG_IDS = 8;
bool authority_timely(const char* engine_id, int entry, uint32_t boots, uint32_t time, uint32_t msgID,
                      bool* moved_on = nullptr);
// The boots and time of an authenticated answer from `from` to a request of
// entry `entry` sent at `asked_at` (monotonic; a fresh msgID: no replay)
// are the engine's word: the entry's notion of it starts again from them,
// also from an earlier time of the same boots than was heard before we
// asked (the engine started again at the same boots: logged at the error
// mask); only an answer overtaken by later messages of the engine takes
// nothing back.
void answer_notion(int entry, const char* engine_id, uint32_t boots, uint32_t time, const Sender& from,
                   time_t asked_at);
// Whether this life learned the engine's boots and time from such an
// answer to entry `entry` (and heard it since only moving forward).
bool engine_vouched(int entry, const char* engine_id);
// Whether `boots` and `time` lie within the time window of what the last
// such answer told, run on since: the boots it told, and a time at most
// TIME_WINDOW from where the engine's time has come since.
bool within_vouched_window(int entry, const char* engine_id, uint32_t boots, uint32_t time);
// Whether the engine was followed back to an earlier boots or time and its
// new life has not yet passed where the life it left had come: messages of
// that earlier life, authentic, may still be replayed within the window.
bool engine_shadowed(int entry, const char* engine_id);

// A time master's one time entry: a remote engine bound to the master's
// address that names an engine id, and is the entry for that address and
// its agent's port (its `remotePort=`, 0 meaning the platform agent's
// port): the entry for the platform agent's port first, else the first
// that names a port. -1 when the master has none (or is no master).
int time_entry(uint32_t ip);
bool time_master_entry(int index, uint32_t ip);
// The port of the master's agent that entry `index` names.
uint16_t time_master_port(int index);

// Nothing known of other engines and no request outstanding (tests and
// engine start-up).
void engine_notions_reset();

// The message's auth and priv bits against the level its user must use.
inline bool level_differs(const snmp_pdu& pdu, const snmpV3SecurityPara& e) {
  return (pdu.msgGlobalData.msgFlags & 0x03) != (e.securityLevel & 0x03);
}

// What the last reading of snmp.conf refused or could not do (a malformed
// value, a missing file, boots not kept), each said on standard output as
// it was met, the refusals also at the error mask; the console's reload
// answers with them. At most CONF_PROBLEMS are kept; `count` counts all.
constexpr int CONF_PROBLEMS = 16;
constexpr int CONF_PROBLEM_LEN = 256;
struct ConfProblems {
  int count;
  char text[CONF_PROBLEMS][CONF_PROBLEM_LEN];
};
const ConfProblems& conf_problems();

// An entry that has not learned (nor been given) its engine's id; an
// engine id of 12 zero octets.
bool engine_id_unknown(const snmpV3SecurityPara& e);
bool engine_id_unknown_bytes(const char* engine_id);

// Draws `value` at random unless it was drawn in this life (`drawn_in`, 0
// for never; a forked process is a life of its own); true when it drew.
// Starting places of counters that must not meet an earlier life's.
uint32_t this_life();
bool draw_for_this_life(uint32_t* value, uint32_t* drawn_in);
// The process's next request id is `next` (tests: the wrap).
void request_ids_from(DWORD next);

// The agent loop's clocks and message as at process start (tests).
void agent_reset();

// How the agent checked the SNMPv3 message whose bindings its handlers are
// being given: the entry and its rule, whether the message came after
// everything known of its engine before it (authority_timely), and the
// length of the engine id it carried. Null when no message is being
// dispatched.
struct AgentCheck {
  int entry;
  EntryRule rule;
  bool moved_on;
  int engine_id_len;
};
const AgentCheck* agent_check();

// The time synchronisation as at process start: no refusal said yet, no
// master asked.
void time_sync_reset();
// Asks the engine of entry `entry` (a remote engine bound to `from`'s
// address: a time master's time entry, or an element's) for its boots and
// time: an authenticated request of that entry from the agent port to that
// address at the port the entry names (time_master_port), never where a
// message came from, whose answer vouches for them (answer_notion). At
// most once every TIME_MASTER_ASK_EVERY seconds an entry; the asks of a
// time master are said at the time-sync mask.
constexpr time_t TIME_MASTER_ASK_EVERY = 10;
void ask_engine_time(int entry, const snmp_addr& from);

}  // namespace snmp_internal

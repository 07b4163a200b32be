// Helpers the SNMP engine's files share: user names in fixed fields and the
// engine table's bounds.
#pragma once

#include <cstring>
#include <ctime>
#include <string_view>

#include "snmp.h"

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

constexpr uint32_t TIME_WINDOW = 150;  // seconds of engine time either way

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
  return boots == manager_engine.boots && boots != 0x7FFFFFFF && in_time_window(time, manager_engine.authInTime);
}

// An authenticated message of another (authoritative) engine, matched with
// entry `index`, against our notion of that engine's boots and time, which
// the first such message teaches and which then runs on with our clock.
// False for an older boot or a time more than the window behind; a newer
// boot or time is learned.
bool authority_timely(int index, uint32_t boots, uint32_t time);

// Our clock was stepped by `delta` seconds (the time master): the notions
// of other engines' time are kept where they were.
void authority_clock_stepped(time_t delta);

// No engine's boots and time known (tests).
void engine_notions_reset();

// The message's auth and priv bits against the level its user must use.
inline bool level_differs(const snmp_pdu& pdu, const snmpV3SecurityPara& e) {
  return (pdu.msgGlobalData.msgFlags & 0x03) != (e.securityLevel & 0x03);
}

// The entry that may learn the remote engine from a received Report of an
// unknown engine id or of a time window: the SNMPv3 remote engine of the
// Report's user at the Report's sender (its port first, else its whole
// address). -1 when none may learn. What it may learn is the caller's
// rule: an engine id only while it has none, boots and time only from an
// authenticated Report.
int report_learner(const snmp_pdu& pdu, uint32_t ip, uint16_t port);

// Whether the line `key` + `value` of an entry in snmp.conf reads back as
// that value under that key: no line end or other control character, no
// '=', '#' or section header, no other key's name.
bool conf_value_reads_back(const char* key, const char* value);

// An entry that has not learned (nor been given) its engine's id.
bool engine_id_unknown(const snmpV3SecurityPara& e);

// The agent loop's clocks and message as at process start (tests).
void agent_reset();

}  // namespace snmp_internal

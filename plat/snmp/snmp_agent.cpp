// SNMP engine: the agent loop: the engine's clocks, the SNMPv3 checks and
// their Reports, and requests answered through the registered handlers.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "clock.h"
#include "rizedad.h"
#include "snmp.h"
#include "snmp_console.h"
#include "snmp_internal.h"
#include "snmp_tree.h"
#include "snmpdebug.h"

using namespace snmp_internal;

namespace {

constexpr int kMessagesPerTick = 32;
constexpr uint8_t kSlotTicks = 26;         // the counter slot is looked at every 26th tick
constexpr uint32_t kTicksPerSecond = 100;  // of engine time
constexpr int kErrorTextMax = 128;
constexpr uint8_t kBadValue = 3;
constexpr uint8_t kAuthorizationError = 16;
constexpr uint8_t kNoType = 0xFF;  // no PDU decoded yet

// usmStats objects 1.3.6.1.6.3.15.1.1.<n>.0; the parser's SNMPv3 status is
// the n of its Report.
enum UsmStat : uint32_t {
  UNSUPPORTED_SEC_LEVELS = 1,
  NOT_IN_TIME_WINDOWS = 2,
  UNKNOWN_USER_NAMES = 3,
  UNKNOWN_ENGINE_IDS = 4,
};
constexpr uint8_t kUnknownEngineValue = 6;  // the values Reports carry: constants, not counts
constexpr uint8_t kReportValue = 1;

const uint32_t kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3};

// The loop's working data, reused for every message.
struct Agent {
  uint8_t m_state;  // ticks towards the next look at the counter slot
  uint8_t ch;       // the slot of this quarter hour is open
  uint32_t time_counter;
  BYTE v3_status;
  AgentCheck check;  // how the SNMPv3 message was checked
  bool dispatching;  // handlers are being called for `pdu`
  message_list msg;  // the request, then the reply
  snmp_pdu pdu;
  snmp_addr addr;
};
Agent agent;

// Where the message being handled came from, and the port it came to.
Sender sender() { return {agent.addr.remote_ip, agent.addr.remote_port, agent.addr.local_port}; }

bool is_request(uint8_t type) {
  return type == PDU_GET || type == PDU_GETNEXT || type == PDU_SET || type == PDU_GETBULK;
}

void copy_engine_id(char* field, const uint8_t* id) {
  static_assert(sizeof(UsmSecurityParameters::msgAuthoritativeEngineID) ==
                sizeof(snmpV3SecurityPara::securityEngineID));
  std::memcpy(field, id, sizeof(snmpV3SecurityPara::securityEngineID));
}

// ---- replies ----

// The reply goes back to the sender from the port the request came to, in
// the version of the request: the builder writes the process's, so a
// message of another version gets no reply.
void send_reply() {
  if (agent.pdu.msgVersion != snmpVersion) return;
  message_list& m = agent.msg;
  const int length = build_snmpmsg(m.msgContent, &agent.pdu, agent.addr.remote_ip, agent.addr.remote_port);
  if (length <= 0) return;  // the builder said why
  m.msgLength = static_cast<uint16_t>(length);
  m.msgDstIP = agent.addr.remote_ip;
  m.msgDstPort = agent.addr.remote_port;
  m.msgSrcPort = agent.addr.local_port;
  snmp_logmsg(SNMP_TRACE_SENT, &agent.pdu, &agent.addr);
  iptrPlatPutMessage(m);
}

// What every reply of the SNMPv3 checks carries: the engine id and the
// context engine id present (the builder puts our boots and time in every
// reply).
void stamp_local_engine() {
  agent.pdu.msgSecurityParameters.seqFlag |= 0x07;
  agent.pdu.msgData.plaintext.seqFlag |= 0x01;
}

// Only a message that asks for a Report gets one, and never a Report, a
// Response or a trap (RFC 3412 6.4, 7.2): else anyone could have us send
// Reports to a third party's address, or two engines answer each other's
// Reports for ever. A message whose PDU could not be read (no key to
// decrypt it) goes by its flag.
bool report_wanted(const snmp_pdu& p) {
  if ((p.msgGlobalData.msgFlags & 0x04) == 0) return false;
  return p.pdu_type != PDU_RESPONSE && p.pdu_type != PDU_REPORT && p.pdu_type != PDU_TRAP_V2 &&
         p.pdu_type != PDU_TRAP_V1;
}

void send_usm_report(uint32_t stat, uint8_t value) {
  snmp_pdu& p = agent.pdu;
  p.pdu_type = PDU_REPORT;
  p.error_status = 0;
  p.error_index = 0;
  p.var_num = 1;
  var_list& v = p.var[0];
  std::memset(v.oid, 0, sizeof v.oid);
  const uint32_t oid[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, stat, 0};
  std::copy(std::begin(oid), std::end(oid), v.oid);
  v.oidlen = static_cast<uint8_t>(std::size(oid));
  v.vartype = SNMP_COUNTER32;
  v.msglen = 1;
  v.msg[0] = value;
  stamp_local_engine();
  send_reply();
}

// ---- SNMPv3 checks ----

// True when the message goes on to its handlers; false when it was
// answered here or dropped. Every message but a Report is held to the user
// and level of the entry it matches, whatever that entry's engine type;
// requests (for which we are the authoritative engine) to our boots and time
// as well, and authenticated traps and answers to our notion of the sending
// engine's. A Report goes only to those that ask for one; the time is
// trusted only once the parser has verified the digest.
bool v3_checks() {
  snmp_pdu& p = agent.pdu;
  HeaderData& h = p.msgGlobalData;
  UsmSecurityParameters& usm = p.msgSecurityParameters;
  const bool reportable = h.msgFlags & 0x04;
  const bool wants_report = report_wanted(p);
  const bool request = is_request(p.pdu_type);
  const bool other_engine = !our_engine(usm.msgAuthoritativeEngineID);
  // We are the authoritative engine of requests, of whatever asks for a
  // Report, and of whatever names our engine.
  const bool ours = reportable || request || !other_engine;
  const uint8_t auth_only = h.msgFlags & 0x01;
  // The user's entry for the message's engine: a request carries ours, so
  // only a key localized to our engine id authenticates it; an entry of
  // another engine's key is no user of ours.
  int index = agent.check.entry;
  if (ours && index >= 0 && !our_engine(v3_engine[index].securityEngineID)) index = -1;

  if ((usm.seqFlag & 0x01) == 0 || (reportable && other_engine)) {
    if (!wants_report) return false;
    copy_engine_id(usm.msgAuthoritativeEngineID, manager_engine.securityEngineID);
    copy_engine_id(p.msgData.plaintext.contextEngineID, manager_engine.securityEngineID);
    send_usm_report(UNKNOWN_ENGINE_IDS, kUnknownEngineValue);
    return false;
  }
  if (request && other_engine) return false;

  // The time of a message counts only once its digest is verified.
  if (agent.v3_status == 0 && auth_only && ours && index >= 0 &&
      !in_local_time_window(usm.msgAuthoritativeEngineBoots, usm.msgAuthoritativeEngineTime)) {
    if (!wants_report) return false;
    const snmpV3SecurityPara& e = v3_engine[index];
    h.msgFlags = auth_only;
    copy_engine_id(usm.msgAuthoritativeEngineID, e.securityEngineID);
    ScopedPDU& scoped = p.msgData.plaintext;
    static_assert(sizeof scoped.contextName == sizeof e.contextName);
    std::memcpy(scoped.contextName, e.contextName, sizeof scoped.contextName);
    copy_engine_id(scoped.contextEngineID, e.securityEngineID);
    send_usm_report(NOT_IN_TIME_WINDOWS, kReportValue);
    return false;
  }

  if (p.pdu_type != PDU_REPORT) {
    if (index < 0) {
      if (wants_report) {
        h.msgFlags = auth_only;
        send_usm_report(UNKNOWN_USER_NAMES, kReportValue);
      }
      return false;
    }
    const snmpV3SecurityPara& e = v3_engine[index];
    if (level_differs(p, e)) {
      if (!wants_report) return false;
      h.msgFlags = auth_only;
      if (p.var_num > 0) {
        copy_engine_id(usm.msgAuthoritativeEngineID, e.securityEngineID);
        send_usm_report(UNSUPPORTED_SEC_LEVELS, kReportValue);
      } else {
        p.pdu_type = PDU_RESPONSE;
        p.error_status = kAuthorizationError;
        p.error_index = 0;
        copy_engine_id(usm.msgAuthoritativeEngineID, manager_engine.securityEngineID);
        stamp_local_engine();
        send_reply();
      }
      return false;
    }
  }

  if (agent.v3_status != 0) {
    if (wants_report) {
      h.msgFlags = auth_only;
      send_usm_report(agent.v3_status, kReportValue);
    }
    return false;
  }

  // A Response is taken only as the answer to a request of ours still
  // outstanding, checked with the entry that request went with (RFC 3412
  // 7.2 step 12): an answer captured earlier answers nothing.
  if (p.pdu_type == PDU_RESPONSE &&
      (agent.check.rule != EntryRule::Answer ||
       outstanding_entry(h.msgID, sender()) != agent.check.entry)) {
    snmp_debug(SNMP_LOG_ERROR, "Response of %s answers no request outstanding, dropped", LogText(usm.msgUserName).text);
    return false;
  }

  // A trap or an answer of another engine: replays of an older boot, or of
  // a time long past, are dropped, from whatever address they come. The
  // answer to a request of ours (a fresh msgID, no replay) is the engine's
  // word on its boots and time.
  if (!ours && p.pdu_type != PDU_REPORT && auth_only) {
    const uint32_t boots = usm.msgAuthoritativeEngineBoots, time = usm.msgAuthoritativeEngineTime;
    if (agent.check.rule == EntryRule::Answer) {
      time_t asked_at = 0;
      outstanding_entry(h.msgID, sender(), &asked_at);
      answer_notion(agent.check.entry, usm.msgAuthoritativeEngineID, boots, time, sender(), asked_at);
    } else if (!authority_timely(usm.msgAuthoritativeEngineID, agent.check.entry, boots, time, h.msgID,
                                 &agent.check.moved_on)) {
      snmp_debug(SNMP_LOG_ERROR, "Message of %s out of its engine's time window, dropped",
                 LogText(usm.msgUserName).text);
      // An element or time master that lost its state, or restarted where
      // an earlier life of it may be replayed, is heard again once it says
      // so itself: its entry for that address asks it (its answer, to a
      // fresh msgID, is its word; a replay can give none).
      const int e = agent.check.entry;
      if (agent.check.rule == EntryRule::Engine && in_table(e) && v3_engine[e].engineType == ENGINE_REMOTE_PEER &&
          v3_engine[e].remote_ip == agent.addr.remote_ip)
        ask_engine_time(e, agent.addr);
      return false;
    } else if (agent.check.rule == EntryRule::Engine) {
      engine_id_confirmed_by(agent.check.entry, usm.msgAuthoritativeEngineID, agent.addr.remote_ip);
    }
  }

  // sysUpTime is the engine's own time, whatever handles that subtree.
  if (p.pdu_type == PDU_GETNEXT && p.var_num > 0 && p.var[0].oidlen >= std::size(kSysUpTime) &&
      std::equal(std::begin(kSysUpTime), std::end(kSysUpTime), p.var[0].oid)) {
    p.pdu_type = PDU_RESPONSE;
    p.var_num = 1;
    var_list& v = p.var[0];
    v.oidlen = static_cast<uint8_t>(std::size(kSysUpTime));
    v.vartype = SNMP_TIME_TICKS;
    v.msglen = static_cast<int16_t>(encode_integer(v.msg, manager_engine.authInTime * 100));
    stamp_local_engine();
    send_reply();
    return false;
  }
  return true;
}

// ---- requests ----

enum class Answer { Value, NoObject, Error };

// A handler's result into its binding.
Answer settle(var_list& v, int result, bool next) {
  if (result >= 0) {
    v.msglen = static_cast<int16_t>(result);
    return Answer::Value;
  }
  v.msglen = 0;
  if (result == -1) {
    if (next) {
      snmp_debug(SNMP_LOG_NOREG, "EndOfMibView");
      v.vartype = SNMP_END_OF_MIB_VIEW;
    } else {
      snmp_debug(SNMP_LOG_NOREG, "NoSuchObject or NoSuchInstance:");
      snmp_logmsg(SNMP_TRACE_NOREG, &agent.pdu, &agent.addr);
      v.vartype = v.oidlen > 0 && v.oid[v.oidlen - 1] == 0 ? SNMP_NO_SUCH_OBJECT : SNMP_NO_SUCH_INSTANCE;
    }
    return Answer::NoObject;
  }
  // The handler left a text saying why.
  v.vartype = SNMP_OCTET_STRING;
  v.msglen = static_cast<int16_t>(strnlen(reinterpret_cast<const char*>(v.msg), kErrorTextMax));
  return Answer::Error;
}

// The object after `asked` into v (which may be `asked` itself).
Answer answer_next(var_list& v, const var_list& asked) {
  DWORD oid[SNMP_MAX_OID] = {};
  const BYTE len = std::min<BYTE>(asked.oidlen, SNMP_MAX_OID);
  std::copy(asked.oid, asked.oid + len, oid);
  if (&v != &asked) {
    std::copy(oid, oid + SNMP_MAX_OID, v.oid);
    v.oidlen = len;
  }
  return settle(v, getnext_response(len, oid, &v.oidlen, v.oid, v.msg, &v.vartype), true);
}

Answer answer_binding(var_list& v) {
  switch (agent.pdu.pdu_type) {
    case PDU_GET:
      return settle(v, get_response(v.oidlen, v.oid, v.msg, &v.vartype), false);
    case PDU_SET:
      return settle(v, set_response(v.oidlen, v.oid, v.msg, static_cast<WORD>(v.msglen)), false);
    default:
      return answer_next(v, v);
  }
}

// A later failing binding overwrites the error fields of an earlier one.
void note(Answer a, int index) {
  if (a != Answer::Error) return;
  agent.pdu.error_status = kBadValue;
  agent.pdu.error_index = static_cast<uint8_t>(index + 1);
}

void answer_bulk() {
  snmp_pdu& p = agent.pdu;
  const int vars = p.var_num;
  const int N = p.non_repeaters < static_cast<uint32_t>(vars) ? static_cast<int>(p.non_repeaters) : vars;
  const int R = vars - N;
  int count = 0;
  for (int i = 0; i < N && i < SNMP_MAX_VARS; ++i, ++count) note(answer_next(p.var[i], p.var[i]), i);
  for (uint32_t r = 0; r < p.max_repetitions; ++r) {
    int ends = 0;
    bool full = false;
    for (int j = 0; j < R; ++j) {
      const int k = static_cast<int>(r) * R + N + j;
      if (k >= SNMP_MAX_VARS) {
        full = true;
        break;
      }
      // Repetition 0 asks for the request's own binding, later ones for
      // the answer above in the same column.
      const Answer a = answer_next(p.var[k], r == 0 ? p.var[k] : p.var[k - R]);
      if (a == Answer::NoObject) ++ends;
      note(a, k);
      ++count;
    }
    if (full || ends == R) break;
  }
  p.var_num = static_cast<uint8_t>(count);
}

void answer_request() {
  snmp_pdu& p = agent.pdu;
  if (p.error_status != 0) return;  // wrong community, encoding fault, or an error-status asked for
  const BYTE first = p.var_num > 0 ? p.var[0].oidlen : 0;
  if (snmp_handle(first, p.var[0].oid, &p, &agent.addr) > 0) return;  // the handler answers itself
  if (p.pdu_type == PDU_GETBULK) {
    answer_bulk();
  } else {
    for (int i = 0; i < p.var_num; ++i) note(answer_binding(p.var[i]), i);
  }
  p.pdu_type = PDU_RESPONSE;
  send_reply();
}

// A remote engine we sent a request to tells its time and boots in the
// Report that answers it (believed only when authenticated, and only
// forward), or its context engine id to an entry that knows no engine id yet.
void learn_from_report() {
  const snmp_pdu& p = agent.pdu;
  const Sender from = sender();
  // An answer only when checked with the entry of the request it answers:
  // never with another element's of that user.
  time_t asked_at = 0;
  if (agent.check.entry < 0 || outstanding_entry(p.msgGlobalData.msgID, from, &asked_at) != agent.check.entry) return;
  const int index = report_learner(p, from);
  const bool authenticated = p.msgGlobalData.msgFlags & 0x01;
  // An unauthenticated Report that may teach nothing (anyone can send one
  // with a msgID seen on the wire) leaves the request to its real answer.
  if (!authenticated && (index < 0 || !engine_id_unknown(v3_engine[index]))) return;
  answer_taken(p, from, agent.check.entry);
  if (index < 0 || !engine_id_length_ok(index, agent.check.engine_id_len, from)) return;
  snmpV3SecurityPara& e = v3_engine[index];
  const UsmSecurityParameters& usm = p.msgSecurityParameters;
  if (authenticated)
    learn_report_time(index, usm.msgAuthoritativeEngineBoots, usm.msgAuthoritativeEngineTime, from, asked_at);
  // An unauthenticated Report teaches no context but the engine's own.
  std::memcpy(e.contextEngineID, authenticated ? p.msgData.plaintext.contextEngineID : usm.msgAuthoritativeEngineID,
              SNMP_V3_ENGINE_ID_LEN);
}

void dispatch() {
  snmp_pdu& p = agent.pdu;
  const BYTE first = p.var_num > 0 ? p.var[0].oidlen : 0;
  switch (p.pdu_type) {
    case PDU_GET:
      ++pCsta->get_in;
      return answer_request();
    case PDU_GETNEXT:
      ++pCsta->getnext_in;
      return answer_request();
    case PDU_SET:
      ++pCsta->set_in;
      return answer_request();
    case PDU_GETBULK:
      ++pCsta->getbulk_in;
      return answer_request();
    case PDU_RESPONSE:
      ++pCsta->rsp_in;
      answer_taken(p, sender(), agent.check.entry);
      rsp_handle(first, p.var[0].oid, &p, &agent.addr);
      return;
    case PDU_TRAP_V2:
      ++pCsta->trap_in;
      for (int i = 0; i < p.var_num; ++i) {
        var_list& v = p.var[i];
        trap_deliver(v.oidlen, v.oid, v.msg, static_cast<WORD>(v.msglen), &agent.addr);
      }
      return;
    case PDU_REPORT:
      learn_from_report();
      return;
    default:
      snmp_debug(SNMP_LOG_ERROR, "Unknow PDU type(%d)!", p.pdu_type);
      snmp_logmsg(SNMP_TRACE_FAILED, &p, &agent.addr);
      return;
  }
}

void handle_message() {
  snmp_pdu& p = agent.pdu;
  message_list& m = agent.msg;
  p.error_status = 0;
  p.error_index = 0;
  agent.v3_status = 0;
  // A message the parser stops in (failed decryption) leaves nothing of the
  // previous one behind.
  p.pdu_type = kNoType;
  p.request_id = 0;
  p.var_num = 0;
  // Nor of its header and security parameters: a reply is built from the
  // request's alone.
  p.msgVersion = 0;
  p.msgGlobalData = HeaderData{};
  p.msgSecurityParameters = UsmSecurityParameters{};
  p.msgData.plaintext = ScopedPDU{};
  const Sender from{m.msgSrcIP, m.msgSrcPort, m.msgDstPort};
  // A message of another version than the process speaks is refused as
  // well (a reply would go out in ours), and so is an SNMPv1/v2c trap of
  // another community than the process's.
  ScanInfo info;
  const int read = scan_message(m.msgContent, m.msgLength, &p, &agent.v3_status, &from, &info);
  agent.check = AgentCheck{info.entry, info.rule, false, info.engine_id_len};
  if (read != 1 || p.msgVersion != snmpVersion ||
      (p.msgVersion != 3 && p.pdu_type == PDU_TRAP_V2 && !info.community_ok)) {
    ++pCsta->fail_parse;
    snmp_debug(SNMP_LOG_ERROR, "Fail to parse message1.Give up dealing with it!, src ip=%x, src port=%d, dst port=%d",
               m.msgSrcIP, m.msgSrcPort, m.msgDstPort);
    snmp_showbuf(SNMP_LOG_ERROR, m.msgContent, m.msgLength);
    return;
  }
  agent.addr = snmp_addr{};
  agent.addr.remote_ip = m.msgSrcIP;
  agent.addr.remote_port = m.msgSrcPort;
  agent.addr.local_ip = m.msgDstIP;
  agent.addr.local_port = m.msgDstPort;
  snmp_logmsg(SNMP_TRACE_RECEIVED, &p, &agent.addr);
  if (p.msgVersion == 3 && !v3_checks()) return;
  agent.dispatching = true;
  dispatch();
  agent.dispatching = false;
}

// Opens the slot of a new quarter hour once, within 26 ticks of its start.
void count_slot() {
  if (++agent.m_state < kSlotTicks) return;
  agent.m_state = 0;
  const time_t now = omc_time();
  const tm local = omc_localtime(now);
  if (agent.ch == 0 && local.tm_min % 15 == 0) {
    snmp_csta_open(now);
    snmp_debug_csta(SNMP_COUNTER_PAGE, snmp_ins);
    agent.ch = 1;
  }
  if (local.tm_min % 15 == 1) agent.ch = 0;
}

}  // namespace

namespace snmp_internal {
void agent_reset() { std::memset(&agent, 0, sizeof agent); }
const AgentCheck* agent_check() { return agent.dispatching ? &agent.check : nullptr; }
}  // namespace snmp_internal

const snmp_pdu* snmp_agent_message() { return agent.dispatching ? &agent.pdu : nullptr; }

void snmp_timer() {
  snmpDebugFull = 0;
  snmp_debug_timer();
  count_slot();
  if (++agent.time_counter >= kTicksPerSecond) {
    agent.time_counter = 0;
    update_engine_authtime();
  }
  for (int i = 0; i < kMessagesPerTick; ++i) {
    if (iptrGetMessage(&agent.msg, SnmpPort) == 0) break;
    handle_message();
  }
}

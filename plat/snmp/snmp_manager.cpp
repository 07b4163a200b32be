// SNMP engine: the manager's send and receive over the transport's rings,
// and the request ids of the process.
#include <cstring>

#include "rizedad.h"
#include "snmp.h"
#include "snmp_internal.h"
#include "snmpdebug.h"

using namespace snmp_internal;

namespace {

// One sequence for every module of the process. It starts at a random
// place in each life, so that an answer captured in an earlier life seldom
// carries the id of a request of this one.
DWORD rid = 1;
uint32_t rid_start = 0;
uint32_t rid_drawn_in = 0;

int send_on_ring(snmp_pdu* msgbuf, snmp_addr* addr, int (*put)(message_list), const char* build_failure) {
  snmp_logmsg(SNMP_TRACE_SENT, msgbuf, addr);
  if (msgbuf->var_num < 1 || msgbuf->var_num > SNMP_MAX_VARS) {
    snmp_debug(SNMP_LOG_ERROR, "var_num = %d, exceed limit(%d)", msgbuf->var_num, SNMP_MAX_VARS);
    snmp_logmsg(SNMP_TRACE_FAILED, msgbuf, addr);
    return 0;
  }
  uint32_t* counter;
  switch (msgbuf->pdu_type) {
    case PDU_GET: counter = &pCsta->get_out; break;
    case PDU_GETNEXT: counter = &pCsta->getnext_out; break;
    case PDU_SET: counter = &pCsta->set_out; break;
    case PDU_GETBULK: counter = &pCsta->getbulk_out; break;
    case PDU_RESPONSE: counter = &pCsta->rsp_out; break;
    case PDU_TRAP_V2: counter = &pCsta->trap_out; break;
    default: return 0;
  }
  ++*counter;  // counts attempts: before the build
  if (msgbuf->pdu_type == PDU_TRAP_V2) {
    msgbuf->request_id = 1;
  } else if (msgbuf->pdu_type != PDU_RESPONSE) {
    msgbuf->error_status = 0;
    msgbuf->error_index = 0;
    if (msgbuf->request_id == 0) msgbuf->request_id = assign_rid();
  }

  message_list msg{};
  const uint16_t length =
      static_cast<uint16_t>(build_snmpmsg(msg.msgContent, msgbuf, addr->remote_ip, addr->remote_port));
  if (length == 0 || length > 1500) {
    snmp_debug(SNMP_LOG_ERROR, "%s", build_failure);
    snmp_logmsg(SNMP_TRACE_FAILED, msgbuf, addr);
    return 0;
  }
  msg.msgSrcIP = addr->local_ip;
  msg.msgSrcPort = addr->local_port;
  msg.msgDstIP = addr->remote_ip;
  msg.msgDstPort = addr->remote_port;
  msg.msgBroadcast = addr->broadcast;
  msg.msgLength = length;
  if (snmpVersion == 3)
    request_sent_from(msgbuf->msgGlobalData.msgID, addr->remote_ip, addr->remote_port, addr->local_port);
  if (put(msg) == 0) return 0;
  return static_cast<int>(msgbuf->request_id);
}

// What a Report that answers a request of entry `index` (sent at
// `asked_at`) teaches it. An engine id (with new keys, and as the context
// engine id) only to an entry that has none, or whose id is provisional
// (learned without authentication, not confirmed since) when the Report is
// one of an unknown engine id (discovery starts again); such a Report
// teaches nothing else, no context name either. Boots and time only from an authenticated Report, as the element
// says them (learn_report_time). True when the Report taught the entry
// something.
bool learn_engine(const snmp_pdu& pdu, const ScanInfo& scan, int index, const Sender& from, time_t asked_at) {
  const UsmSecurityParameters& usm = pdu.msgSecurityParameters;
  if (!engine_id_length_ok(index, scan.engine_id_len, from)) return false;
  snmpV3SecurityPara& e = v3_engine[index];
  const bool authenticated = (pdu.msgGlobalData.msgFlags & 0x01) != 0;
  const bool new_id = (usm.seqFlag & 0x01) != 0 && !same_engine(e.securityEngineID, usm.msgAuthoritativeEngineID);
  const bool may_take_id =
      engine_id_unknown(e) || (unknown_engine_report(pdu) && new_id && engine_id_provisional(index));
  if (may_take_id && new_id) {
    // An engine snmp.conf gives another element is that element's: taken
    // here, this entry's password would check what that engine sends. One
    // another entry only learned is taken as any learned id, provisional;
    // which entry keeps it is the element's own authenticated word from its
    // own address (engine_id_confirmed_by).
    if (engine_configured_elsewhere(usm.msgAuthoritativeEngineID, index)) {
      snmp_debug(SNMP_LOG_ERROR, "Report of %s names the engine of another entry, not learned",
                 LogText(usm.msgUserName).text);
      return false;
    }
    static_assert(sizeof e.securityEngineID == sizeof usm.msgAuthoritativeEngineID);
    std::memcpy(e.securityEngineID, usm.msgAuthoritativeEngineID, sizeof e.securityEngineID);
    // The context stays the entry's: anyone can send an unauthenticated
    // Report, and a context of its choosing would send every later request
    // where the element refuses them (an authenticated one cannot name an
    // engine whose key the entry does not hold yet).
    static_assert(sizeof e.contextEngineID == sizeof usm.msgAuthoritativeEngineID);
    std::memcpy(e.contextEngineID, usm.msgAuthoritativeEngineID, sizeof e.contextEngineID);
    engine_id_changed(index, authenticated);
    init_engine(UserName(usm.msgUserName).text);
    return true;
  }
  if (!authenticated) return false;
  learn_report_time(index, usm.msgAuthoritativeEngineBoots, usm.msgAuthoritativeEngineTime, from, asked_at);
  return true;
}

// The manager hands over only messages of the version the process speaks
// (an SNMPv1/v2c trap only with the process's community); an SNMPv3 one
// only of a user it knows (`scan.entry`, the entry that checked it); a
// Response or Report only as the answer to a request still outstanding (a
// Report may come below the user's level, see learn_engine); anything else
// at the user's level and, when authenticated, within the time window: of
// the engine we know for that user for answers, of our notion of the
// sending engine for traps (of our own engine for what names ours).
bool message_acceptable(const snmp_pdu& pdu, const ScanInfo& scan, const Sender& from) {
  if (pdu.msgVersion != snmpVersion) return false;
  if (pdu.msgVersion != 3) return pdu.pdu_type != PDU_TRAP_V2 || scan.community_ok;
  const int index = scan.entry;
  if (index < 0) return false;
  // Answers only to a request still outstanding, checked with its entry
  // (RFC 3412 7.2 step 12): an answer captured earlier answers nothing.
  const bool answer = pdu.pdu_type == PDU_REPORT || pdu.pdu_type == PDU_RESPONSE;
  if (answer && (scan.rule != EntryRule::Answer || outstanding_entry(pdu.msgGlobalData.msgID, from) != index))
    return false;
  if (pdu.pdu_type == PDU_REPORT) return true;
  const UsmSecurityParameters& usm = pdu.msgSecurityParameters;
  const snmpV3SecurityPara& e = v3_engine[index];
  if (level_differs(pdu, e)) return false;
  if ((pdu.msgGlobalData.msgFlags & 0x01) == 0) return true;
  const uint32_t boots = usm.msgAuthoritativeEngineBoots, time = usm.msgAuthoritativeEngineTime;
  if (our_engine(usm.msgAuthoritativeEngineID)) return in_local_time_window(boots, time);
  if (pdu.pdu_type != PDU_TRAP_V2) return boots == e.boots && in_time_window(time, e.authInTime);
  if (!authority_timely(usm.msgAuthoritativeEngineID, index, boots, time, pdu.msgGlobalData.msgID)) return false;
  if (scan.rule == EntryRule::Engine) engine_id_confirmed_by(index, usm.msgAuthoritativeEngineID, from.ip);
  return true;
}

}  // namespace

DWORD assign_rid() {
  if (draw_for_this_life(&rid_start, &rid_drawn_in)) rid = (rid_start & 0x0FFFFFFF) + 1;
  rid = ((rid - 1) & 0x0FFFFFFF) + 2;
  return rid;
}

void snmp_internal::request_ids_from(DWORD next) {
  rid_drawn_in = this_life();
  rid = next - 1;
}

int snmp_send(snmp_pdu* msgbuf, snmp_addr* addr) {
  return send_on_ring(msgbuf, addr, iptrPutMessage, "Encoding Failure or Message length exceed limit");
}

int snmp_plat_send(snmp_pdu* msgbuf, snmp_addr* addr) {
  return send_on_ring(msgbuf, addr, iptrPlatPutMessage, "Encoding Failure or Messages length exceed limit");
}

int snmp_receive(snmp_pdu* msgbuf, snmp_addr* addr) {
  BYTE status = 0;
  message_list msg;
  if (iptrGetMessage(&msg, addr->local_port) == 0) return 0;
  const Sender from{msg.msgSrcIP, msg.msgSrcPort, msg.msgDstPort};
  ScanInfo scan;
  const int read = scan_message(msg.msgContent, msg.msgLength, msgbuf, &status, &from, &scan);
  // A user, digest or decryption failure was logged by the parser; such a
  // message may be only partly decoded.
  if (read == 1 && status != 0) return 0;
  if (read != 1 || msgbuf->var_num == 0) {
    pCsta->fail_parse++;
    snmp_debug(SNMP_LOG_ERROR, "Fail to parse message2.Give up dealing with it!, src ip=%x, src port=%d, dst port=%d",
               msg.msgSrcIP, msg.msgSrcPort, msg.msgDstPort);
    snmp_showbuf(SNMP_LOG_ERROR, msg.msgContent, msg.msgLength);
    return 0;
  }
  if (!message_acceptable(*msgbuf, scan, from)) {
    pCsta->fail_parse++;
    snmp_debug(SNMP_LOG_ERROR, "Fail to check message2.Give up dealing with it!, src ip=%x, src port=%d, dst port=%d",
               msg.msgSrcIP, msg.msgSrcPort, msg.msgDstPort);
    return 0;
  }
  const int learner = report_learner(*msgbuf, from);
  time_t asked_at = 0;
  outstanding_entry(msgbuf->msgGlobalData.msgID, from, &asked_at);
  const bool taught = learner >= 0 && learn_engine(*msgbuf, scan, learner, from, asked_at);
  // Whoever sees a request's msgID on the wire can send a Report with it:
  // one below authentication that taught nothing leaves the request of an
  // authenticated user to its real answer.
  if (msgbuf->msgVersion == 3 && msgbuf->pdu_type == PDU_REPORT && (msgbuf->msgGlobalData.msgFlags & 0x01) == 0 &&
      (v3_engine[scan.entry].securityLevel & 0x01) != 0 && !taught) {
    pCsta->fail_parse++;
    snmp_debug(SNMP_LOG_ERROR, "Report of %s below its user's level teaches nothing, request left to its answer",
               LogText(msgbuf->msgSecurityParameters.msgUserName).text);
    return 0;
  }
  answer_taken(*msgbuf, from, scan.entry);
  addr->remote_ip = msg.msgSrcIP;
  addr->remote_port = msg.msgSrcPort;
  addr->local_ip = msg.msgDstIP;
  addr->local_port = msg.msgDstPort;
  snmp_logmsg(SNMP_TRACE_RECEIVED, msgbuf, addr);
  return 1;
}

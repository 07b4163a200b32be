// Fuzzes the agent loop as a datagram reaches it: the message goes into the
// agent port's ring and one tick (snmp_timer) parses it, holds it to the
// SNMPv3 checks, answers it through the registered handlers (GET, GETNEXT,
// SET, GetBulk, a whole-request handler, the engine's own MIB, traps and
// Reports). Input: one control octet, then the datagram. Control bits 0-1:
// the version the process speaks (SNMPv2c, SNMPv1, SNMPv3, SNMPv3); bits
// 2-3: the sender (a peer, the remote engine of the table, a time master,
// a peer on another port); bits 4-7: the local engine's time moved on by
// that many times 40 s from the time the captured requests carry.
//
// Checked: no handler sees a message that failed a check (an SNMPv3 one of
// an unknown user of its engine, another level than its user's, another
// engine id, or outside the time window when authenticated, a request
// whose user is not one of our engine; an SNMPv1/v2c request of another
// community; a request of another version than the process speaks),
// replies go back to the sender from the agent's port and fit a datagram,
// one reply at most, in the version of the request and, under SNMPv3, with
// its msgID (within 0..2147483647) and user.
#include <cstring>
#include <memory>
#include <vector>

#include "snmp_fuzz_util.h"
#include "snmp_internal.h"
#include "snmp_tree.h"
#include "snmpdebug.h"
#include "snmpmib.h"
#include "debug_module.h"

namespace {

using snmp_fuzz::check;

const char kLocalEngineId[] = "80001f88046f6d6361676e74";  // of testdata/agent_requests.tsv
constexpr uint32_t kBoots = 2;
constexpr uint32_t kTime = 500;
constexpr uint32_t kTestMib[] = {1, 3, 6, 1, 4, 1, 32473, 99};
constexpr uint32_t kWholeMib[] = {1, 3, 6, 1, 4, 1, 32473, 97};
constexpr uint32_t kSystem[] = {1, 3, 6, 1, 2, 1, 1};  // the engine serves only GETs there

struct Sender {
  const char* ip;
  uint16_t port;
};
const Sender kSenders[4] = {{"127.0.16.2", 16602}, {"127.0.16.3", 4957}, {"127.0.16.4", 4957}, {"127.0.16.2", 1}};

snmp_fuzz::EngineSnapshot g_engine;
FakeClock* g_clock;
snmp_internal::Sender g_from;  // the sender of the message being handled
snmp_internal::ScanInfo g_scan;  // what the parser found beside it
char g_value[64] = "omc test value";
size_t g_value_len = 14;

// The rules a message must have passed to reach a handler.
void check_acceptable() {
  const snmp_pdu* p = snmp_agent_message();
  check(p != nullptr);
  const bool request = p->pdu_type == PDU_GET || p->pdu_type == PDU_GETNEXT || p->pdu_type == PDU_SET ||
                       p->pdu_type == PDU_GETBULK;
  check(p->msgVersion == snmpVersion);
  if (p->msgVersion != 3) {
    // The community is asked of requests and traps (answers carry their
    // agent's).
    check(!request || p->error_status != SNMP_ERR_COMMUNITY);
    check(p->pdu_type != PDU_TRAP_V2 || g_scan.community_ok);
    return;
  }
  const UsmSecurityParameters& usm = p->msgSecurityParameters;
  const int index = g_scan.entry;
  check(index >= 0);
  const snmpV3SecurityPara& e = v3_engine[index];
  check(snmp_internal::same_user(e, snmp_internal::UserName(usm.msgUserName).text));
  check((p->msgGlobalData.msgFlags & 0x03) == (e.securityLevel & 0x03));
  if (!request) return;  // answers and traps come from other engines
  check(memcmp(usm.msgAuthoritativeEngineID, manager_engine.securityEngineID, SNMP_V3_ENGINE_ID_LEN) == 0);
  // Its key, if any, is localized to our engine.
  check(memcmp(e.securityEngineID, manager_engine.securityEngineID, SNMP_V3_ENGINE_ID_LEN) == 0);
  if (p->msgGlobalData.msgFlags & 0x01)
    check(usm.msgAuthoritativeEngineBoots == manager_engine.boots &&
          snmp_internal::in_time_window(usm.msgAuthoritativeEngineTime, manager_engine.authInTime));
}

int mib_get(BYTE oidlen, DWORD*, BYTE* pdata, BYTE* vartype) {
  check_acceptable();
  if (oidlen > 12) return -1;
  *vartype = 0x04;
  memcpy(pdata, g_value, g_value_len);
  return static_cast<int>(g_value_len);
}

int mib_getnext(BYTE oidlen, DWORD* oid, BYTE* next_oidlen, DWORD* next_oid, BYTE* pdata, BYTE* vartype) {
  check_acceptable();
  // .99.1.0 to .99.4.0, then the end of the subtree.
  uint32_t next = 1;
  if (oidlen > 8) next = oid[8] + (oidlen > 9 ? 1 : 0);
  if (next < 1) next = 1;
  if (next > 4) return -1;
  memcpy(next_oid, kTestMib, sizeof kTestMib);
  next_oid[8] = next;
  next_oid[9] = 0;
  *next_oidlen = 10;
  *vartype = 0x02;
  pdata[0] = static_cast<BYTE>(next);
  return 1;
}

int mib_set(BYTE oidlen, DWORD* oid, BYTE* pdata, WORD datalen) {
  check_acceptable();
  check(datalen <= 1500);
  if (oidlen < 9 || oid[8] == 5) {
    snprintf(reinterpret_cast<char*>(pdata), 64, "read-only object");
    return -2;
  }
  g_value_len = std::min<size_t>(datalen, sizeof g_value);
  memcpy(g_value, pdata, g_value_len);
  return datalen;
}

int whole_request(snmp_pdu* pdu, snmp_addr*) {
  check_acceptable();
  return pdu->var_num > 1 ? 1 : 0;  // answers some itself (by sending nothing)
}

void trap_seen(BYTE, DWORD*, BYTE*, WORD len, snmp_addr*) {
  check_acceptable();
  check(len <= 1500);
}

void rsp_seen(snmp_pdu*, snmp_addr*) { check_acceptable(); }

void set_hex(uint8_t* field, const char* text) { snmp_test::set_hex(field, text); }

void start() {
  g_clock = &snmp_fuzz::station();
  debug_shm_ptr = &debug_shared_memory;
  snmp_test::reset_engine();
  snmp_set_community("omcpub");
  debug_mask = 0xFF;  // every log class, so that the log's formatting runs too
  snmpTimeMaster[0] = snmp_fuzz::loopback("127.0.16.4");
  snmpTimeMasterNum = 1;
  snmp_synctime_flag = 1;
  snmpmib_init();
  inquire_getmsg(8, kTestMib, mib_get);
  inquire_getnextmsg(8, kTestMib, mib_getnext);
  inquire_setmsg(8, kTestMib, mib_set);
  inquire_rspmsg(8, kTestMib, rsp_seen);
  rob_trapmsg(8, kTestMib, trap_seen);
  inquire_snmpmsg(8, kWholeMib, whole_request);
  // SETs and GETNEXTs of the system group, which the captured requests ask
  // for, reach a handler that checks them.
  inquire_setmsg(7, kSystem, mib_set);
  inquire_getnextmsg(7, kSystem, mib_getnext);
  inquire_trapmsg(trap_seen);

  // The users of the captured requests at each level, a remote engine
  // bound to the second sender and a default remote engine.
  set_hex(manager_engine.securityEngineID, kLocalEngineId);
  manager_engine.boots = kBoots;
  manager_engine.authInTime = kTime;
  snmp_test::add_user(0, "noauthuser", 0, ENGINE_LOCAL_USER, kLocalEngineId);
  snmp_test::add_user(1, "authuser", 1, ENGINE_LOCAL_USER, kLocalEngineId);
  snmp_test::add_user(2, "privuser", 3, ENGINE_LOCAL_USER, kLocalEngineId);
  snmpV3SecurityPara& peer = snmp_test::add_user(3, "peeruser", 1, ENGINE_REMOTE_PEER, snmp_test::kAgentEngineId);
  peer.remote_ip = snmp_fuzz::loopback(kSenders[1].ip);
  peer.remote_port = kSenders[1].port;
  peer.boots = 7;
  peer.authInTime = 1000;
  snmp_test::add_user(4, "remoteuser", 1, ENGINE_REMOTE_DEFAULT, snmp_test::kAgentEngineId);
  init_engine_para();
  g_engine.save();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (start(), true);
  (void)ready;
  if (size < 1 || size - 1 > MSG_CONTENT_MAX) return 0;
  const uint8_t control = data[0];
  static const uint8_t kVersions[4] = {1, 0, 3, 3};
  snmpVersion = kVersions[control & 3];
  const Sender& from = kSenders[(control >> 2) & 3];
  g_engine.restore();
  snmp_internal::engine_notions_reset();
  manager_engine.authInTime = kTime + 40u * (control >> 4);
  snmp_fuzz::clear_rings();
  g_clock->set_now(1709547600);  // a time master's trap may have moved it
  g_from = {snmp_fuzz::loopback(from.ip), from.port};

  // The request as the agent reads it, for what its reply must keep.
  auto request = std::make_unique<snmp_pdu>();
  memset(request.get(), 0, sizeof(snmp_pdu));
  std::vector<uint8_t> copy(data + 1, data + size);
  BYTE status = 0;
  const bool read = snmp_internal::scan_message(copy.data(), static_cast<int>(copy.size()), request.get(), &status,
                                                &g_from, &g_scan) == 1;

  snmp_fuzz::deliver(SNMP_AGENT_PORT, g_from.ip, from.port, snmp_fuzz::loopback("127.0.16.1"), data + 1, size - 1);
  snmp_timer();

  message_list m;
  int replies = 0;
  while (iptrReadMsg(&rizedad_shm_ptr->msgPlatPortOut, &m, IPTR_OUT_SLOTS) == 0) {
    ++replies;
    check(m.msgLength > 0 && m.msgLength <= SNMP_MSG_MAX_BUILT);
    check(m.msgDstIP == snmp_fuzz::loopback(from.ip) && m.msgDstPort == from.port && m.msgSrcPort == SNMP_AGENT_PORT);
    // Answered in its own version, from its own header.
    check(read && request->msgVersion == snmpVersion);
    check(m.msgLength >= 5 && m.msgContent[m.msgContent[1] < 0x80 ? 4 : 4 + (m.msgContent[1] & 0x7F)] == snmpVersion);
    if (snmpVersion == 3) {
      auto reply = std::make_unique<snmp_pdu>();
      memset(reply.get(), 0, sizeof(snmp_pdu));
      BYTE reply_status = 0;
      check(scan_snmpmsg(m.msgContent, m.msgLength, reply.get(), &reply_status) == 1);
      check(reply->msgGlobalData.msgID == request->msgGlobalData.msgID);
      check(reply->msgGlobalData.msgID <= snmp_internal::MAX_MSG_ID);
      check(strcmp(reply->msgSecurityParameters.msgUserName, request->msgSecurityParameters.msgUserName) == 0);
    }
  }
  check(replies <= 1);
  // Nothing but the reply leaves: the normal ring stays empty.
  check(iptrReadMsg(&rizedad_shm_ptr->msgPortOut, &m, IPTR_OUT_SLOTS) != 0);
  return 0;
}

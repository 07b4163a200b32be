// Fuzzes the manager's receive as a datagram reaches it: the message goes
// into the input ring of a manager port and snmp_receive takes it, with the
// remote engines' learning from Reports. Input: one control octet, then the
// datagram. Control bits 0-1: the version the process speaks (SNMPv2c,
// SNMPv1, SNMPv3, SNMPv3); bits 2-3: the sender (the remote engine of the
// users, another port of its address, a stranger, the default engine's
// address); bits 4-6: the engine time the table holds for the remote
// engine, moved on by that many times 40 s; bit 7 set: no request is
// outstanding, else one with the datagram's msgID to its sender, sent with
// the entry chosen for that sender.
//
// Checked: a message handed to the caller is of the version the process
// speaks, has bindings, and under SNMPv3 comes from a user of the entry
// that checked it; a Report only as the answer to the outstanding request,
// anything else at that user's level and, when authenticated, an answer
// with the boots the table held and a time within 150 s of it, a message
// naming our engine within our own window; the sender's address is what
// the ring said. Learning changes only the entry of the outstanding request
// a Report answers, and only when it is bound to the sender's address; an
// authenticated Report teaches the boots and time it carries; an
// unauthenticated one teaches nothing but an engine id to an entry that had
// none or whose id no authenticated answer confirmed (forgetting its boots
// and time then).
#include <cstring>
#include <memory>
#include <vector>

#include "snmp_fuzz_util.h"
#include "snmp_internal.h"
#include "snmpdebug.h"
#include "debug_module.h"

namespace {

using snmp_fuzz::check;

constexpr uint16_t kPort = 4968;  // a manager port of the process
constexpr uint32_t kBoots = 1;    // of the captured answers' engine
constexpr uint32_t kTime = 25;

struct Sender {
  const char* ip;
  uint16_t port;
};
const Sender kSenders[4] = {
    {"127.0.0.1", 16240}, {"127.0.0.1", 16241}, {"127.0.16.9", 16240}, {"127.0.16.8", 4957}};

snmp_fuzz::EngineSnapshot g_engine;

void start() {
  snmp_fuzz::station();
  debug_shm_ptr = &debug_shared_memory;
  snmp_test::reset_engine();
  snmp_set_community("omcpub");
  debug_mask = 0xFF;
  // The users of the captured traffic at the remote engine that answered
  // it (testdata/netsnmp_traffic.tsv), a user whose engine is not known
  // yet, and a default remote engine.
  const char* names[] = {"noauthuser", "authuser", "privuser"};
  const uint8_t levels[] = {0, 1, 3};
  for (int i = 0; i < 3; ++i) {
    snmpV3SecurityPara& e = snmp_test::add_user(i, names[i], levels[i], ENGINE_REMOTE_PEER);
    e.remote_ip = snmp_fuzz::loopback(kSenders[0].ip);
    e.remote_port = kSenders[0].port;
    e.boots = kBoots;
    e.authInTime = kTime;
  }
  snmpV3SecurityPara& fresh = snmp_test::add_user(3, "newuser", 1, ENGINE_REMOTE_PEER, "");
  fresh.remote_ip = snmp_fuzz::loopback(kSenders[0].ip);
  fresh.remote_port = 0;
  snmp_test::add_user(4, "defaultuser", 1, ENGINE_REMOTE_DEFAULT);
  init_engine_para();
  g_engine.save();
}

bool zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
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
  for (int i = 0; i < 3; ++i) v3_engine[i].authInTime = kTime + 40u * ((control >> 4) & 7);
  snmp_fuzz::clear_rings();
  const snmp_internal::Sender sender{snmp_fuzz::loopback(from.ip), from.port};

  // The message as the manager reads it: the msgID of the request it may
  // answer, and the entry it is checked with.
  auto seen = std::make_unique<snmp_pdu>();
  memset(seen.get(), 0, sizeof(snmp_pdu));
  std::vector<uint8_t> copy(data + 1, data + size);
  BYTE status = 0;
  snmp_internal::ScanInfo scan;
  snmp_internal::scan_message(copy.data(), static_cast<int>(copy.size()), seen.get(), &status, &sender, &scan);
  const bool asked = (control & 0x80) == 0 && seen->msgVersion == 3;
  const int asker = snmp_internal::engine_entry_for(sender.ip, sender.port);
  if (asked) snmp_internal::request_outstanding(seen->msgGlobalData.msgID, asker, sender.ip, sender.port);
  memset(seen.get(), 0, sizeof(snmp_pdu));
  copy.assign(data + 1, data + size);
  status = 0;
  snmp_internal::scan_message(copy.data(), static_cast<int>(copy.size()), seen.get(), &status, &sender, &scan);
  const int entry = scan.entry;
  snmpV3SecurityPara before[SNMP_V3_ENGINES];
  memcpy(before, v3_engine, sizeof before);

  snmp_fuzz::deliver(kPort, sender.ip, from.port, snmp_fuzz::loopback("127.0.16.1"), data + 1, size - 1);
  auto pdu = std::make_unique<snmp_pdu>();
  memset(pdu.get(), 0, sizeof(snmp_pdu));
  snmp_addr addr{};
  addr.local_port = kPort;
  const int got = snmp_receive(pdu.get(), &addr);
  check(snmp_receive(pdu.get(), &addr) == 0 || got == 1);  // one datagram, taken once

  const UsmSecurityParameters& usm = pdu->msgSecurityParameters;
  if (got == 1) {
    check(addr.remote_ip == sender.ip && addr.remote_port == from.port);
    check(pdu->msgVersion == snmpVersion);
    check(pdu->var_num >= 1 && pdu->var_num <= SNMP_MAX_VARS);
    for (int i = 0; i < pdu->var_num; ++i)
      check(pdu->var[i].oidlen <= SNMP_MAX_OID && pdu->var[i].msglen >= 0 && pdu->var[i].msglen <= 1500);
    if (pdu->msgVersion == 3) {
      check(entry >= 0 && snmp_internal::same_user(before[entry], snmp_internal::UserName(usm.msgUserName).text));
      const snmpV3SecurityPara& e = before[entry];
      if (pdu->pdu_type == PDU_REPORT) {
        check(asked && entry == asker);
      } else {
        check((pdu->msgGlobalData.msgFlags & 0x03) == (e.securityLevel & 0x03));
        // Answers within the window of the entry's engine; traps of our
        // engine within ours (those of others by our notion of them).
        if ((pdu->msgGlobalData.msgFlags & 0x01) && snmp_internal::our_engine(usm.msgAuthoritativeEngineID))
          check(snmp_internal::in_local_time_window(usm.msgAuthoritativeEngineBoots, usm.msgAuthoritativeEngineTime));
        else if ((pdu->msgGlobalData.msgFlags & 0x01) && pdu->pdu_type != PDU_TRAP_V2)
          check(usm.msgAuthoritativeEngineBoots == e.boots &&
                snmp_internal::in_time_window(usm.msgAuthoritativeEngineTime, e.authInTime));
      }
    }
  }

  // What a message may have taught the table.
  const bool authenticated = got == 1 && (pdu->msgGlobalData.msgFlags & 0x01);
  for (int i = 0; i < SNMP_V3_ENGINES; ++i) {
    const snmpV3SecurityPara& was = before[i];
    const snmpV3SecurityPara& now = v3_engine[i];
    if (memcmp(&was, &now, sizeof was) == 0) continue;
    check(got == 1 && pdu->msgVersion == 3 && pdu->pdu_type == PDU_REPORT && asked && i == asker);
    check(was.remote_ip == sender.ip && (was.remote_port == 0 || was.remote_port == from.port));
    const bool new_id = memcmp(was.securityEngineID, now.securityEngineID, sizeof was.securityEngineID) != 0;
    if (new_id) {
      check(now.boots == 0 && now.authInTime == 0);  // they were the old engine's
      check(zero(was.securityEngineID, sizeof was.securityEngineID) ||
            snmp_internal::unknown_engine_report(*pdu));
    } else {
      // Boots and time as the authenticated Report says them.
      check(authenticated);
      check(now.boots == usm.msgAuthoritativeEngineBoots && now.authInTime == usm.msgAuthoritativeEngineTime);
    }
  }
  return 0;
}

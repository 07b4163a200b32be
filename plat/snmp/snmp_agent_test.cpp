// The agent loop through the transport's rings: requests answered through
// the registered handlers (per binding, GetBulk, whole-request handlers),
// traps, Responses and Reports consumed, the SNMPv3 checks with their
// Reports, and the engine's clocks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "snmp_agent_fixture.h"
#include "snmp_console.h"

using namespace snmp_test;

namespace {

const Oid kUnregistered = {1, 3, 6, 1, 4, 1, 32473, 7, 0};
const Oid kSysUpTimeInstance = {1, 3, 6, 1, 2, 1, 1, 3, 0};

class Agent : public AgentStation {
 protected:
  static std::string log() { return debug_buf; }

  // An SNMPv3 request of `user` at level `flags` (auth and priv bits) with
  // the local engine id, boots and `time`; reportable unless told otherwise.
  // Our builder makes it; for a non-reportable one the flags octet is
  // changed afterwards and the digest computed again.
  static Bytes v3_request(uint8_t type, uint32_t rid, const std::vector<Oid>& oids, const char* user, uint8_t flags,
                          uint32_t time, bool reportable = true, uint8_t value_type = SNMP_NULL,
                          const Bytes& value = {}) {
    auto pdu = new_pdu(type, rid);
    for (const Oid& o : oids) add_binding(*pdu, o, value_type, value);
    request_header(*pdu, 77, flags, kLocalEngineId, kLocalBoots, time, user);
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int n = build_snmpmsg(buf, pdu.get(), kAgentIp, SNMP_AGENT_PORT);
    EXPECT_GT(n, 0);
    Bytes m(buf, buf + std::max(n, 0));
    if (reportable) return m;
    const Bytes flags_field = {0x04, 0x01, static_cast<uint8_t>(flags | 0x04), 0x02, 0x01, 0x03};
    auto at = std::search(m.begin(), m.end(), flags_field.begin(), flags_field.end());
    EXPECT_NE(at, m.end());
    at[2] = flags;
    if (flags & 0x01) {
      const Bytes name = cat({Bytes{0x04, static_cast<uint8_t>(strlen(user))}, octets(user)});
      auto digest = std::search(m.begin(), m.end(), name.begin(), name.end()) + name.size() + 2;
      usm_key key = engine_auth_key(find_engine(user));
      int len = 0;
      EXPECT_EQ(snmpV3AuthenticateOutgoingMsg(key.key, key.len, m.data(), static_cast<int>(m.size()), &*digest, &len),
                1);
    }
    return m;
  }

  // A Report the loop sent: its one binding's OID and value.
  static void expect_report(const snmp_pdu& p, uint32_t stat, uint8_t value) {
    EXPECT_EQ(p.pdu_type, PDU_REPORT);
    ASSERT_EQ(p.var_num, 1);
    EXPECT_EQ(oid_text(p.var[0]), "1.3.6.1.6.3.15.1.1." + std::to_string(stat) + ".0");
    EXPECT_EQ(p.var[0].vartype, 0x41);
    EXPECT_EQ(hex(p.var[0].msg, p.var[0].msglen), hex(Bytes{value}));
    const UsmSecurityParameters& usm = p.msgSecurityParameters;
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(usm.msgAuthoritativeEngineID), 12), kLocalEngineId);
    EXPECT_EQ(usm.msgAuthoritativeEngineBoots, kLocalBoots);
    EXPECT_EQ(usm.msgAuthoritativeEngineTime, manager_engine.authInTime);
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(p.msgData.plaintext.contextEngineID), 12), kLocalEngineId);
  }
};

}  // namespace

TEST_F(Agent, StartsOnceAndMovesItsPort) {
  start_station(ProcessKeyShift());
  EXPECT_EQ(start_engine(4957),
            "snmpconfig file ./conf/snmp.conf missed!!\nSNMP Agent Version V1.0.01 ...... Finish initialization!\n");
  EXPECT_STREQ(SnmpVer, "V1.0.01");
  EXPECT_EQ(snmp_synctime_flag, 1);
  EXPECT_EQ(snmp_ins, 41) << "10:20 is slot 41";
  EXPECT_EQ(SnmpCsta[41].timestamp, static_cast<uint32_t>(kTenTwenty));
  EXPECT_EQ(fun_num, 1) << "time_sync is the catch-all trap handler";

  // A second start moves the agent and changes nothing else.
  SnmpCsta[41].get_in = 9;
  testing::internal::CaptureStdout();
  snmp_init(4960);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(SnmpPort, 4960);
  EXPECT_EQ(SnmpCsta[41].get_in, 9u);
  EXPECT_EQ(fun_num, 1);

  send(request(PDU_GET, 5, {under(kTestMib, {1, 0})}), kPeerIp, kPeerPort, 4957);
  snmp_timer();
  EXPECT_TRUE(replies().empty()) << "4957 is no longer the agent's port";
  send(request(PDU_GET, 6, {under(kTestMib, {1, 0})}), kPeerIp, kPeerPort, 4960);
  snmp_timer();
  std::vector<message_list> r = replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].msgSrcPort, 4960) << "the reply leaves from the port the request came to";
  EXPECT_EQ(r[0].msgSrcIP, kPeerIp) << "the source address is left as received";
  EXPECT_EQ(r[0].msgDstIP, kPeerIp);
  EXPECT_EQ(r[0].msgDstPort, kPeerPort);
}

TEST_F(Agent, TakesThirtyTwoMessagesATick) {
  start_station(ProcessKeyShift());
  start_engine();
  for (uint32_t i = 0; i < 40; ++i) send(request(PDU_GET, 100 + i, {under(kTestMib, {1, 0})}));
  snmp_timer();
  std::vector<message_list> first = replies();
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(decode(first[31])->request_id, 131u);
  snmp_timer();
  std::vector<message_list> second = replies();
  ASSERT_EQ(second.size(), 8u);
  EXPECT_EQ(decode(second[0])->request_id, 132u);
  EXPECT_EQ(pCsta->get_in, 40u);
  snmp_timer();
  EXPECT_TRUE(replies().empty());
}

TEST_F(Agent, GetGetNextAndSetPerBinding) {
  start_station(ProcessKeyShift());
  start_engine();

  // An unregistered object ending in 0, a missing instance, an answer.
  auto r = ask(request(PDU_GET, 70, {kUnregistered, under(kTestMib, {9, 9}), under(kTestMib, {1, 0})}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pdu_type, PDU_RESPONSE);
  EXPECT_EQ(r->request_id, 70u);
  EXPECT_EQ(r->error_status, 0);
  ASSERT_EQ(r->var_num, 3);
  EXPECT_EQ(r->var[0].vartype, SNMP_NO_SUCH_OBJECT);
  EXPECT_EQ(r->var[1].vartype, SNMP_NO_SUCH_INSTANCE);
  EXPECT_EQ(r->var[2].vartype, 0x04);
  EXPECT_EQ(value_text(r->var[2]), "omc test value");
  EXPECT_EQ(pCsta->not_register, 1u);

  // GetNext: the next object, and endOfMibView past the end or where no
  // handler walks (sysUpTime of SNMPv2c goes to the handlers).
  r = ask(request(PDU_GETNEXT, 71, {kTestMib, under(kTestMib, {4, 0}), kSysUpTimeInstance}));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->var_num, 3);
  EXPECT_EQ(oid_text(r->var[0]), "1.3.6.1.4.1.32473.99.1.0");
  EXPECT_EQ(value_text(r->var[0]), "omc test value");
  EXPECT_EQ(oid_text(r->var[1]), "1.3.6.1.4.1.32473.99.4.0");
  EXPECT_EQ(r->var[1].vartype, SNMP_END_OF_MIB_VIEW);
  EXPECT_EQ(oid_text(r->var[2]), "1.3.6.1.2.1.1.3.0");
  EXPECT_EQ(r->var[2].vartype, SNMP_END_OF_MIB_VIEW);
  EXPECT_EQ(pCsta->getnext_in, 1u);

  // A Set whose second handler fails with a text: badValue at index 2, the
  // text as an OCTET STRING, and the other two set all the same.
  r = ask(request(PDU_SET, 72, {under(kTestMib, {2, 0}), under(kTestMib, {5, 0}), under(kTestMib, {3, 0})}, 0x04,
                  octets("new")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error_status, 3);
  EXPECT_EQ(r->error_index, 2);
  ASSERT_EQ(r->var_num, 3);
  EXPECT_EQ(value_text(r->var[0]), "new");
  EXPECT_EQ(r->var[1].vartype, 0x04);
  EXPECT_EQ(value_text(r->var[1]), "read-only object");
  EXPECT_EQ(value_text(r->var[2]), "new");
  EXPECT_EQ(test_mib.sets, (std::vector<std::string>{"2", "5", "3"}));
  EXPECT_EQ(test_mib.text2, "new");
  EXPECT_EQ(pCsta->set_in, 1u);
}

TEST_F(Agent, GetBulkRepeatsColumnsUntilEveryOneEnds) {
  start_station(ProcessKeyShift());
  start_engine();
  // One non-repeater (sysDescr has no GETNEXT handler), then two columns.
  snmp_pdu* p;
  auto bulk = [&](uint32_t non_repeaters, uint32_t reps, const std::vector<Oid>& oids) {
    auto pdu = new_pdu(PDU_GETBULK, 80);
    pdu->non_repeaters = non_repeaters;
    pdu->max_repetitions = reps;
    for (const Oid& o : oids) add_binding(*pdu, o);
    BYTE buf[SNMP_MSG_MAX_BUILT];
    int n = build_snmpmsg(buf, pdu.get(), kAgentIp, SNMP_AGENT_PORT);
    return ask(Bytes(buf, buf + n));
  };
  auto names = [&](const snmp_pdu& r) {
    std::vector<std::string> out;
    for (int i = 0; i < r.var_num; ++i)
      out.push_back(oid_text(r.var[i]) + (r.var[i].vartype == SNMP_END_OF_MIB_VIEW ? " end" : ""));
    return out;
  };
  auto r = bulk(1, 10, {{1, 3, 6, 1, 2, 1, 1, 1}, under(kTestMib, {1}), under(kTestMib, {3})});
  ASSERT_TRUE(r);
  p = r.get();
  EXPECT_EQ(names(*p), (std::vector<std::string>{
                           "1.3.6.1.2.1.1.1 end",
                           "1.3.6.1.4.1.32473.99.1.0",
                           "1.3.6.1.4.1.32473.99.3.0",
                           "1.3.6.1.4.1.32473.99.2.0",
                           "1.3.6.1.4.1.32473.99.4.0",
                           "1.3.6.1.4.1.32473.99.3.0",
                           "1.3.6.1.4.1.32473.99.4.0 end",
                           "1.3.6.1.4.1.32473.99.4.0",
                           "1.3.6.1.4.1.32473.99.4.0 end",
                           "1.3.6.1.4.1.32473.99.4.0 end",
                           "1.3.6.1.4.1.32473.99.4.0 end",
                       }));
  EXPECT_EQ(p->error_status, 0);
  EXPECT_EQ(pCsta->getbulk_in, 1u);

  // More non-repeaters than bindings: every binding answered once.
  r = bulk(5, 10, {under(kTestMib, {1}), under(kTestMib, {2})});
  ASSERT_TRUE(r);
  EXPECT_EQ(names(*r), (std::vector<std::string>{"1.3.6.1.4.1.32473.99.1.0", "1.3.6.1.4.1.32473.99.2.0"}));

  // A column that never ends stops at 50 bindings, in the middle of a row.
  const Oid endless = {1, 3, 6, 1, 4, 1, 32473, 98};
  r = bulk(0, 40, {endless, endless, endless});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->var_num, 50);
  EXPECT_EQ(oid_text(r->var[0]), "1.3.6.1.4.1.32473.98.1");
  EXPECT_EQ(oid_text(r->var[3]), "1.3.6.1.4.1.32473.98.2") << "row 2 goes on from row 1's answer";
  EXPECT_EQ(oid_text(r->var[49]), "1.3.6.1.4.1.32473.98.17");

  // No repetitions asked for: only the non-repeaters.
  r = bulk(1, 0, {under(kTestMib, {1}), under(kTestMib, {2})});
  ASSERT_TRUE(r);
  EXPECT_EQ(names(*r), (std::vector<std::string>{"1.3.6.1.4.1.32473.99.1.0"}));
}

TEST_F(Agent, RequestsThatAreNotAnswered) {
  start_station(ProcessKeyShift());
  start_engine();
  debug_mask = SNMP_LOG_ERROR;

  // A wrong community is counted and not answered.
  snmp_set_community("private");
  send(request(PDU_GET, 90, {under(kTestMib, {1, 0})}));
  snmp_set_community("public");
  // An error-status in a request, an encoding fault (an OID tag that is no OID).
  Bytes with_status = request(PDU_SET, 91, {under(kTestMib, {2, 0})}, 0x04, octets("x"));
  const Bytes zero_status = {0x02, 0x01, 0x00};
  auto status_at = std::search(with_status.begin(), with_status.end(), zero_status.begin(), zero_status.end());
  ASSERT_NE(status_at, with_status.end());
  status_at[2] = 5;
  send(with_status);
  Bytes bad_tag = request(PDU_GET, 92, {under(kTestMib, {1, 0})});
  const Bytes oid_start = {0x06, 0x0b, 0x2b};
  auto oid_at = std::search(bad_tag.begin(), bad_tag.end(), oid_start.begin(), oid_start.end());
  ASSERT_NE(oid_at, bad_tag.end());
  *oid_at = 0x07;
  send(bad_tag);
  // A whole-request handler answers for itself.
  send(request(PDU_GET, 93, {{1, 3, 6, 1, 4, 1, 32473, 97, 1}}));
  snmp_timer();
  EXPECT_TRUE(replies().empty());
  EXPECT_EQ(pCsta->get_in, 3u);
  EXPECT_EQ(pCsta->set_in, 1u);
  EXPECT_EQ(test_mib.whole_requests, 1);
  EXPECT_TRUE(test_mib.sets.empty());

  // A datagram that is no SNMP message: counted and logged with its sender.
  debug_buf[0] = 0;
  send(unhex("3103020101"), kPeerIp, 16603);
  snmp_timer();
  EXPECT_TRUE(replies().empty());
  EXPECT_EQ(pCsta->fail_parse, 1u);
  EXPECT_EQ(log(), error_line("scan_snmpmsg0: Wrong Encoding of SNMP Message. pos = 0") +
                       error_line("Fail to parse message1.Give up dealing with it!, src ip=210007f, src port=16603, "
                                  "dst port=4957"));
}

TEST_F(Agent, TrapsResponsesAndOtherTypesAreConsumed) {
  start_station(ProcessKeyShift());
  start_engine();
  static std::vector<std::string> seen;
  seen.clear();
  rob_trapmsg(static_cast<BYTE>(kTestMib.size()), kTestMib.data(),
              [](BYTE oidlen, DWORD* oid, BYTE*, WORD len, snmp_addr* addr) {
                seen.push_back("mib " + std::to_string(oid[oidlen - 1]) + " " + std::to_string(len) + " " +
                               std::to_string(addr->remote_port));
              });
  inquire_trapmsg([](BYTE oidlen, DWORD* oid, BYTE*, WORD, snmp_addr*) {
    seen.push_back("any " + std::to_string(oid[oidlen - 1]));
  });
  inquire_rspmsg(static_cast<BYTE>(kTestMib.size()), kTestMib.data(),
                 [](snmp_pdu* pdu, snmp_addr*) { seen.push_back("rsp " + std::to_string(pdu->request_id)); });

  auto trap = new_pdu(PDU_TRAP_V2, 1);
  add_binding(*trap, under(kTestMib, {1, 0}), 0x04, octets("abc"));
  add_binding(*trap, {1, 3, 6, 1, 4, 1, 32473, 5, 7}, 0x02, {1});
  BYTE buf[SNMP_MSG_MAX_BUILT];
  int n = build_snmpmsg(buf, trap.get(), kAgentIp, SNMP_AGENT_PORT);
  snmp_set_community("another");  // traps are taken whatever their community
  send(Bytes(buf, buf + n));
  snmp_set_community("public");
  send(request(PDU_RESPONSE, 444, {under(kTestMib, {1, 0})}, 0x04, octets("v")));
  send(request(PDU_RESPONSE, 445, {kUnregistered}, 0x04, octets("v")));
  // A PDU of type 4 in the shape of the others is no type the agent knows;
  // a real Trap-V1 of net-snmp has another shape and is refused already.
  Bytes v1_tag(buf, buf + n);
  auto pdu_tag = std::find(v1_tag.begin(), v1_tag.end(), 0xA7);
  ASSERT_NE(pdu_tag, v1_tag.end());
  *pdu_tag = 0xA4;
  send(v1_tag);
  for (const Datagram& d : captured_traffic())
    if (d.name == "v1_trap") send(d.payload);
  debug_mask = SNMP_LOG_ERROR;
  snmp_timer();

  EXPECT_EQ(seen, (std::vector<std::string>{"mib 0 3 16602", "any 7", "rsp 444"}));
  EXPECT_TRUE(replies().empty());
  EXPECT_EQ(pCsta->trap_in, 1u);
  EXPECT_EQ(pCsta->rsp_in, 2u);
  EXPECT_EQ(pCsta->not_register, 1u) << "the Response nobody took";
  EXPECT_EQ(pCsta->fail_parse, 1u) << "net-snmp's Trap-V1";
  EXPECT_NE(log().find(error_line("Unknow PDU type(4)!") + "\x1b[31m\r\nlocal:4957 <=> 127.0.16.2:16602 Type=Trap-V1"),
            std::string::npos)
      << log();
}

// The request id is a signed INTEGER: -2 comes back as -2, one octet 0xFE.
TEST_F(Agent, AnswersTheRequestIdAsThePeerSentIt) {
  start_station(ProcessKeyShift());
  start_engine();
  for (const auto& [id, wire] : std::vector<std::pair<std::string, std::string>>{{"fe", "0201fe"},
                                                                                 {"ff7f", "0202ff7f"},
                                                                                 {"80000000", "020480000000"},
                                                                                 {"7fffffff", "02047fffffff"},
                                                                                 {"0080", "02020080"}}) {
    SCOPED_TRACE(id);
    Bytes pdu_body = cat({tlv(0x02, unhex(id)), unhex("020100020100"),
                          tlv(0x30, tlv(0x30, cat({tlv(0x06, unhex("2b0601040181fd59630100")), unhex("0500")})))});
    Bytes get = tlv(0x30, cat({unhex("020101"), tlv(0x04, octets("public")), tlv(0xA0, pdu_body)}));
    send(get);
    snmp_timer();
    std::vector<message_list> r = replies();
    ASSERT_EQ(r.size(), 1u);
    // 30 L 02 01 01 04 06 "public" A2 L, then the request id.
    ASSERT_EQ(r[0].msgContent[13], 0xA2);
    EXPECT_EQ(hex(r[0].msgContent + 15, wire.size() / 2), wire);
  }
}

TEST_F(Agent, CounterSlotAndEngineClock) {
  start_station(ProcessKeyShift(), kTenTwenty - 20 * 60 + 14 * 60 + 50);  // 10:14:50
  start_engine();
  EXPECT_EQ(snmp_ins, 40);
  SnmpCsta[41].get_in = 7;  // yesterday's count of 10:15
  auto ticks = [](int n) {
    for (int i = 0; i < n; ++i) snmp_timer();
  };
  ticks(26);
  EXPECT_EQ(snmp_ins, 40) << "not yet a quarter hour";
  clock_.advance(10);  // 10:15:00
  ticks(25);
  EXPECT_EQ(snmp_ins, 40) << "the slot is looked at every 26th tick";
  ticks(1);
  EXPECT_EQ(snmp_ins, 41);
  EXPECT_EQ(pCsta, &SnmpCsta[41]);
  EXPECT_EQ(SnmpCsta[41].get_in, 0u) << "opened afresh";
  EXPECT_EQ(SnmpCsta[41].timestamp, static_cast<uint32_t>(clock_.now().tv_sec));
  pCsta->get_in = 3;
  ticks(26);
  EXPECT_EQ(pCsta->get_in, 3u) << "opened once a quarter hour";
  clock_.advance(60);  // 10:16: the latch opens again
  ticks(26);
  clock_.set_now(kTenTwenty + 10 * 60);  // 10:30
  ticks(26);
  EXPECT_EQ(snmp_ins, 42);
  EXPECT_NE(std::string(debug_shared_memory.module_d[11].page_d[1].title).find("Instance:42)"), std::string::npos)
      << "the counter page follows the slot";

  // Engine time: one second every 100 ticks, for the local engine and
  // every used entry.
  add_user(3, "remote", 1, ENGINE_REMOTE_PEER).authInTime = 1000;
  const uint32_t before = manager_engine.authInTime;
  const uint32_t done = 26 + 25 + 1 + 26 + 26 + 26;  // ticks so far
  ticks(static_cast<int>(100 - done % 100 - 1));
  EXPECT_EQ(manager_engine.authInTime, before);
  ticks(1);
  EXPECT_EQ(manager_engine.authInTime, before + 1);
  EXPECT_EQ(v3_engine[3].authInTime, 1001u);
  ticks(100);
  EXPECT_EQ(manager_engine.authInTime, before + 2);
}

TEST_F(Agent, DiscoveryAndUnsyncedRequestsGetReports) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  std::map<std::string, Bytes> req = agent_requests();

  // net-snmp's discovery: no engine id, reportable, no authentication.
  auto r = ask(req.at("v3_discovery"));
  ASSERT_TRUE(r);
  expect_report(*r, 4, 6);
  EXPECT_EQ(r->msgGlobalData.msgFlags, 0);
  EXPECT_EQ(r->request_id, static_cast<uint32_t>(0x5f21d0b9)) << "the request's id";

  // Authenticated with boots and time 0: an authenticated Report of the
  // time window, never encrypted.
  for (const char* name : {"v3_auth_get_unsynced", "v3_priv_get_unsynced"}) {
    SCOPED_TRACE(name);
    r = ask(req.at(name));
    ASSERT_TRUE(r);
    expect_report(*r, 2, 1);
    EXPECT_EQ(r->msgGlobalData.msgFlags, 0x01);
  }
  EXPECT_TRUE(test_mib.sets.empty());

  // A reportable request for another engine: the Report names ours.
  manager_engine.securityEngineID[11] ^= 1;
  r = ask(req.at("v3_noauth_get"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pdu_type, PDU_REPORT);
  EXPECT_EQ(oid_text(r->var[0]), "1.3.6.1.6.3.15.1.1.4.0");
  EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(r->msgSecurityParameters.msgAuthoritativeEngineID), 12),
            hex(manager_engine.securityEngineID, 12));
  EXPECT_EQ(pCsta->get_in, 0u) << "reached no handler";
}

// Requests are held to the user's level and to the time window whether or
// not they ask for a Report; the digest is checked before the time counts.
TEST_F(Agent, SecurityChecksHoldForEveryRequest) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  const Oid obj = under(kTestMib, {2, 0});
  const auto set = [&](const char* user, uint8_t flags, uint32_t time, bool reportable) {
    return v3_request(PDU_SET, 60, {obj}, user, flags, time, reportable, 0x04, octets("forged"));
  };

  // Below the user's level: a Report when asked for, else silence.
  auto r = ask(set("authuser", 0x00, kLocalTime, true));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pdu_type, PDU_REPORT);
  EXPECT_EQ(oid_text(r->var[0]), "1.3.6.1.6.3.15.1.1.1.0");
  send(set("authuser", 0x00, kLocalTime, false));
  send(set("privuser", 0x01, kLocalTime, false));
  // Outside the time window (and boots and time both 0): the same.
  send(set("authuser", 0x01, kLocalTime + 151, false));
  send(set("authuser", 0x01, kLocalTime - 151, false));
  // Unknown users and another engine's requests without a Report.
  send(set("nobody", 0x00, kLocalTime, false));
  snmp_timer();
  EXPECT_TRUE(replies().empty());
  EXPECT_TRUE(test_mib.sets.empty()) << "no forged Set reached its handler";

  r = ask(set("authuser", 0x01, kLocalTime - 200, true));
  ASSERT_TRUE(r);
  expect_report(*r, 2, 1);
  EXPECT_EQ(r->msgGlobalData.msgFlags, 0x01) << "authenticated with the user's key";

  // A wrong digest is reported as such even when the time is off too.
  Bytes wrong = set("authuser", 0x01, kLocalTime - 200, true);
  wrong[wrong.size() - 1] ^= 0x01;
  r = ask(wrong);
  ASSERT_TRUE(r);
  EXPECT_EQ(oid_text(r->var[0]), "1.3.6.1.6.3.15.1.1.5.0");
  // An unknown user that asks for a Report.
  r = ask(set("nobody", 0x00, kLocalTime, true));
  ASSERT_TRUE(r);
  EXPECT_EQ(oid_text(r->var[0]), "1.3.6.1.6.3.15.1.1.3.0");
  // A wrong level without bindings: authorizationError.
  r = ask(v3_request(PDU_GET, 61, {}, "privuser", 0x01, kLocalTime, true));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pdu_type, PDU_RESPONSE);
  EXPECT_EQ(r->error_status, 16);
  EXPECT_EQ(r->var_num, 0);
  EXPECT_TRUE(test_mib.sets.empty());

  // Within 150 seconds either way, at its level: set.
  r = ask(set("authuser", 0x01, kLocalTime + 150, false));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pdu_type, PDU_RESPONSE);
  EXPECT_EQ(test_mib.text2, "forged");
}

// Whatever the agent sends under its own engine carries its own boots and
// time (RFC 3414 3.1), never the request's: a manager that asks with a
// guess anywhere in the time window is told the engine's real values, at
// every level, in Responses and Reports alike (as snmpd answers).
TEST_F(Agent, RepliesCarryTheAgentsOwnBootsAndTime) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  manager_engine.authInTime = 100;
  const struct {
    const char* user;
    uint8_t flags;
    uint32_t time;  // the request's guess of our engine time
  } cases[] = {
      {"noauthuser", 0x00, 1}, {"noauthuser", 0x00, 200}, {"authuser", 0x01, 1},   {"authuser", 0x01, 50},
      {"authuser", 0x01, 100}, {"authuser", 0x01, 200},   {"privuser", 0x03, 1},   {"privuser", 0x03, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " at " + std::to_string(c.time));
    auto r = ask(v3_request(PDU_GET, 62, {under(kTestMib, {1, 0})}, c.user, c.flags, c.time));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pdu_type, PDU_RESPONSE);
    EXPECT_EQ(r->msgSecurityParameters.msgAuthoritativeEngineBoots, kLocalBoots);
    EXPECT_EQ(r->msgSecurityParameters.msgAuthoritativeEngineTime, 100u);
  }
  // A Report of a user at the wrong level, and one of an unknown user.
  for (const char* user : {"privuser", "nobody"}) {
    SCOPED_TRACE(user);
    auto r = ask(v3_request(PDU_GET, 63, {under(kTestMib, {1, 0})}, user, 0x00, 7));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pdu_type, PDU_REPORT);
    EXPECT_EQ(r->msgSecurityParameters.msgAuthoritativeEngineBoots, kLocalBoots);
    EXPECT_EQ(r->msgSecurityParameters.msgAuthoritativeEngineTime, 100u);
  }
}

// A Report answers only a message that asks for one (reportable flag 1),
// and never a Report, a Response or a trap (RFC 3412 6.4, 7.2): from a
// spoofed source, no message makes the agent send anything to a third
// party's address.
TEST_F(Agent, NoReportWhereNoneIsAsked) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  // net-snmp's discovery Get (no engine id) and a Get of an unknown user
  // under our engine, with their flags and PDU type changed.
  const Bytes discovery = agent_requests().at("v3_discovery");
  const Bytes unknown_user = v3_request(PDU_GET, 64, {under(kTestMib, {1, 0})}, "nobody", 0x00, kLocalTime);
  const auto changed = [](Bytes m, uint8_t flags, uint8_t tag) {
    const Bytes flags_field = {0x04, 0x01, 0x04, 0x02, 0x01, 0x03};
    auto at = std::search(m.begin(), m.end(), flags_field.begin(), flags_field.end());
    EXPECT_NE(at, m.end());
    if (at != m.end()) at[2] = flags;
    for (size_t i = m.size() - 1; i > 30; --i)
      if (m[i] == 0xA0 && i + 2 < m.size() && m[i + 2] == 0x02) {
        m[i] = tag;
        break;
      }
    return m;
  };
  const struct {
    const char* name;
    const Bytes& base;
    uint8_t flags;
    uint8_t tag;
    bool report;
  } cases[] = {
      {"a discovery Get", discovery, 0x04, 0xA0, true},
      {"a Get that asks for no Report", discovery, 0x00, 0xA0, false},
      {"a trap without engine id", discovery, 0x00, 0xA7, false},
      {"a Report without engine id", discovery, 0x00, 0xA8, false},
      {"a Response without engine id", discovery, 0x00, 0xA2, false},
      {"a trap flagged reportable", discovery, 0x04, 0xA7, false},
      {"a Report flagged reportable", discovery, 0x04, 0xA8, false},
      {"a Response flagged reportable", discovery, 0x04, 0xA2, false},
      {"an unknown user's Get", unknown_user, 0x04, 0xA0, true},
      {"an unknown user's Response flagged reportable", unknown_user, 0x04, 0xA2, false},
      {"an unknown user's Report flagged reportable", unknown_user, 0x04, 0xA8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    send(changed(c.base, c.flags, c.tag), inet_addr("127.0.16.99"), 16699);
    snmp_timer();
    const std::vector<message_list> r = replies();
    ASSERT_EQ(r.size(), c.report ? 1u : 0u);
    if (c.report) {
      EXPECT_EQ(decode(r[0])->pdu_type, PDU_REPORT);
    }
  }
  EXPECT_EQ(pCsta->trap_in + pCsta->rsp_in, 0u) << "none reached a handler";
}

// Text from the network goes into the log with its control characters
// escaped: a user name can write no escape sequence nor a line of its own
// onto the console.
TEST_F(Agent, PeerTextIsEscapedInTheLog) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  debug_mask = SNMP_LOG_ERROR;
  const char* forger = "\x1b[37m\r\nsystem's time is changed";
  ASSERT_EQ(strlen(forger), 31u);
  // Authenticated, as far as its flags say (no key of that user exists).
  Bytes get = v3_request(PDU_GET, 65, {under(kTestMib, {1, 0})}, forger, 0x00, kLocalTime);
  const Bytes flags_field = {0x04, 0x01, 0x04, 0x02, 0x01, 0x03};
  auto at = std::search(get.begin(), get.end(), flags_field.begin(), flags_field.end());
  ASSERT_NE(at, get.end());
  at[2] = 0x01;
  debug_buf[0] = '\0';
  send(get);
  snmp_timer();
  EXPECT_EQ(log(), error_line("scan_snmpmsg: unknow userName = \\x1B[37m\\x0D\\x0Asystem's time is changed"));
  EXPECT_EQ(log().find("\r\nsystem's"), std::string::npos);

  // A trap under an engine the table names, of a user none of its entries
  // has, names the user twice.
  snmpV3SecurityPara& e = add_user(6, "authuser", 1, ENGINE_REMOTE_PEER, "80001f880473656e64657231");
  e.remote_ip = kPeerIp;
  init_engine_para();
  auto pdu = new_pdu(PDU_TRAP_V2, 1);
  add_binding(*pdu, under(kTestMib, {1, 0}), 0x04, octets("x"));
  request_header(*pdu, 5, 0x01, "80001f880473656e64657231", 1, 1, forger);
  BYTE buf[SNMP_MSG_MAX_BUILT];
  // To build it with; bound elsewhere, so that the builder takes the
  // header as given.
  add_user(7, forger, 1, ENGINE_REMOTE_PEER, "80001f880473656e64657231").remote_ip = inet_addr("127.0.16.98");
  init_engine_para();
  const int n = build_snmpmsg(buf, pdu.get(), 0, 0);
  ASSERT_GT(n, 0);
  std::memset(&v3_engine[7], 0, sizeof v3_engine[7]);
  init_engine_para();
  debug_buf[0] = '\0';
  send(Bytes(buf, buf + n));
  snmp_timer();
  const std::string shown = "\\x1B[37m\\x0D\\x0Asystem's time is changed";
  EXPECT_EQ(log(), error_line("scan_snmpmsg: unknow userName = " + shown) +
                       error_line("Traps of userName = " + shown +
                                  " under engine 80001F880473656E64657231 refused: the entries naming that engine "
                                  "have other users; an entry naming it with userName = " +
                                  shown + " checks them"));
}

// A trap of ours to a destination the table has no entry for (a
// heartbeat to a node without one) still goes under our engine: our engine
// id, boots and time, with no user.
TEST_F(Agent, ATrapToADestinationWithoutEntryGoesUnderOurEngine) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  replies();
  auto trap = new_pdu(PDU_TRAP_V2, 1);
  add_binding(*trap, {1, 3, 6, 1, 4, 1, 32473, 2, 3, 2, 0}, 0x04, octets("heartbeat"));
  snmp_addr to{};
  to.remote_ip = inet_addr("127.0.16.9");
  to.remote_port = 4957;
  to.local_port = 4957;
  ASSERT_NE(snmp_plat_send(trap.get(), &to), 0);
  const std::vector<message_list> r = replies();
  ASSERT_EQ(r.size(), 1u);
  auto p = new_pdu(0, 0);
  BYTE status = 0;
  ASSERT_EQ(scan_snmpmsg(const_cast<BYTE*>(r[0].msgContent), r[0].msgLength, p.get(), &status), 1);
  ASSERT_EQ(p->msgVersion, 3);
  const UsmSecurityParameters& usm = p->msgSecurityParameters;
  EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(usm.msgAuthoritativeEngineID), 12), kLocalEngineId);
  EXPECT_EQ(usm.msgAuthoritativeEngineBoots, kLocalBoots);
  EXPECT_EQ(usm.msgAuthoritativeEngineTime, kLocalTime);
  EXPECT_EQ(p->msgGlobalData.msgFlags, 0);
  EXPECT_STREQ(usm.msgUserName, "");
}

TEST_F(Agent, SysUpTimeGetNextIsTheEngineTime) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  manager_engine.authInTime = kLocalTime + 12;
  auto r = ask(agent_requests().at("v3_priv_getnext"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pdu_type, PDU_RESPONSE);
  EXPECT_EQ(r->msgGlobalData.msgFlags, 0x03);
  ASSERT_EQ(r->var_num, 1);
  EXPECT_EQ(oid_text(r->var[0]), "1.3.6.1.2.1.1.3");
  EXPECT_EQ(r->var[0].vartype, 0x43);
  EXPECT_EQ(hex(r->var[0].msg, r->var[0].msglen), "00c800") << "512 s in hundredths";
  EXPECT_EQ(pCsta->getnext_in, 0u);
}

// An SNMPv3 Response reaches its handler only as the answer to a request of
// ours still outstanding with its msgID at its sender, checked with the
// entry the request went with (RFC 3412 7.2 step 12): one captured from an
// earlier exchange, one from another address, and the same one again are
// dropped.
TEST_F(Agent, SNMPv3ResponsesAnswerOnlyRequestsOutstanding) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  add_user(4, "mgruser", 1, ENGINE_REMOTE_PEER, "80001f8804aabbccddeeff00").remote_ip = kPeerIp;
  v3_engine[4].remote_port = kPeerPort;
  v3_engine[4].boots = 7;
  v3_engine[4].authInTime = 3000;
  init_engine_para();
  static std::vector<uint32_t> seen;
  seen.clear();
  inquire_rspmsg(static_cast<BYTE>(kTestMib.size()), kTestMib.data(),
                 [](snmp_pdu* pdu, snmp_addr*) { seen.push_back(pdu->request_id); });
  const auto response = [&](uint32_t request_id, uint32_t msgID) {
    auto pdu = new_pdu(PDU_RESPONSE, request_id);
    add_binding(*pdu, under(kTestMib, {1, 0}), 0x04, octets("v"));
    request_header(*pdu, msgID, 0x01, "80001f8804aabbccddeeff00", 7, 3000, "mgruser");
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int n = build_snmpmsg(buf, pdu.get(), 0, 0);
    return Bytes(buf, buf + std::max(n, 0));
  };
  const Bytes answer = response(1, 77);
  send(answer);  // no request outstanding
  snmp_timer();
  snmp_internal::request_outstanding(77, 4, kPeerIp, kPeerPort);
  send(answer, inet_addr("127.0.16.9"));
  snmp_timer();
  send(response(2, 78));
  snmp_timer();
  send(answer);
  snmp_timer();
  send(answer);
  snmp_timer();
  EXPECT_EQ(seen, std::vector<uint32_t>{1});
  EXPECT_TRUE(replies().empty());

  // A request the collector sent from its port 4968 is answered only there:
  // a copy of the answer sent to the agent port first takes nothing.
  auto get = new_pdu(PDU_GET, 0);
  add_binding(*get, under(kTestMib, {1, 0}));
  snmp_addr to{};
  to.local_ip = kAgentIp;
  to.local_port = 4968;
  to.remote_ip = kPeerIp;
  to.remote_port = kPeerPort;
  ASSERT_GT(snmp_send(get.get(), &to), 0);
  message_list sent;
  ASSERT_TRUE(take_sent(&sent));
  const Bytes collector_answer = response(get->request_id, get->msgGlobalData.msgID);
  send(collector_answer);
  snmp_timer();
  EXPECT_EQ(seen, std::vector<uint32_t>{1}) << "no handler of the agent port took it";
  send(collector_answer, kPeerIp, kPeerPort, 4968);
  snmp_addr at{};
  at.local_port = 4968;
  auto taken = new_pdu(0, 0);
  EXPECT_EQ(snmp_receive(taken.get(), &at), 1) << "the collector still has its answer";
  EXPECT_EQ(taken->request_id, get->request_id);
}

// A Report teaches a remote engine only as the answer to a request still
// outstanding (the same msgID, from the request's destination: the
// engine's address and port); its time and boots only when authenticated,
// as the element says them; its context engine id unauthenticated only to
// an entry that knows no engine id yet.
TEST_F(Agent, ReportsTeachOnlyTheEngineTheyAnswer) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  snmpV3SecurityPara& peer = add_user(4, "mgruser", 1, ENGINE_REMOTE_PEER, "80001f8804aabbccddeeff00");
  peer.remote_ip = kPeerIp;
  peer.remote_port = kPeerPort;
  std::memset(peer.contextEngineID, 0, sizeof peer.contextEngineID);
  init_engine_para();
  constexpr uint32_t kAsked = 5;  // the msgID of the request sent to the peer
  const auto report = [&](uint32_t stat, uint32_t boots, uint32_t time, uint8_t flags,
                          const char* id = "80001f8804aabbccddeeff00", uint32_t msgID = 5) {
    snmp_internal::request_outstanding(kAsked, 4, kPeerIp, kPeerPort);
    auto pdu = new_pdu(PDU_REPORT, 9);
    add_binding(*pdu, {1, 3, 6, 1, 6, 3, 15, 1, 1, stat, 0}, 0x41, {1});
    request_header(*pdu, msgID, flags, id, boots, time, "mgruser");
    // With the keys of mgruser's entry of that engine, wherever it is.
    BYTE buf[SNMP_MSG_MAX_BUILT];
    int n = build_snmpmsg(buf, pdu.get(), 0, 0);
    return Bytes(buf, buf + n);
  };
  const auto taught = [&](const Bytes& m, uint32_t from = kPeerIp, uint16_t port = kPeerPort) {
    send(m, from, port);
    snmp_timer();
  };
  taught(report(4, 7, 3000, 0x01), inet_addr("127.0.16.9"));
  taught(report(4, 7, 3001, 0x01), kPeerIp, kPeerPort + 1);
  taught(report(4, 7, 3002, 0x01, "80001f8804aabbccddeeff00", kAsked + 1));
  taught(report(2, 7, 3003, 0));
  // Unauthenticated, to an entry that knows its engine: a forged or
  // replayed Report changes nothing.
  taught(report(4, 7, 4000, 0, "80001f8804000000000000ee"));
  EXPECT_EQ(peer.authInTime, 0u);
  EXPECT_EQ(peer.boots, 0u);
  EXPECT_EQ(hex(peer.contextEngineID, 12), "000000000000000000000000");

  // Each Report by its own binding; authenticated, they teach time, boots
  // and context engine id.
  taught(report(4, 7, 5000, 0x01));
  taught(report(3, 7, 6000, 0x01));
  EXPECT_EQ(peer.authInTime, 5000u);
  EXPECT_EQ(peer.boots, 7u);
  EXPECT_EQ(hex(peer.contextEngineID, 12), "80001f8804aabbccddeeff00") << "the Report's context engine id";
  taught(report(2, 7, 6000, 0x01));
  EXPECT_EQ(peer.authInTime, 6000u);
  // An element that lost its state answers with lower boots: its
  // authenticated answer to a request of ours is its word, and said.
  debug_mask = SNMP_LOG_ERROR;
  debug_buf[0] = '\0';
  taught(report(2, 1, 40, 0x01));
  EXPECT_EQ(peer.boots, 1u);
  EXPECT_EQ(peer.authInTime, 40u);
  EXPECT_NE(log().find("Engine 80001F8804AABBCCDDEEFF00 of 127.0.16.2:16602 lost its state: boots 7 held, 1 in its "
                       "authenticated Report, taken"),
            std::string::npos)
      << log();
  taught(report(2, 8, 10, 0x01));
  EXPECT_EQ(peer.boots, 8u);
  EXPECT_EQ(peer.authInTime, 10u);

  // Another element with the same user name and a password of its own:
  // whoever holds that password can make a Report from the peer's address
  // with the msgID of our request to the peer, under the other element's
  // engine. It is no answer of the peer's and teaches it nothing.
  snmpV3SecurityPara& other = add_user(6, "mgruser", 1, ENGINE_REMOTE_PEER, "80001f8804aabbccddeeff06");
  other.remote_ip = inet_addr("127.0.16.6");
  snprintf(other.authPassword, sizeof other.authPassword, "%s", "another password");
  init_engine_para();
  taught(report(2, 1, 40, 0x01, "80001f8804aabbccddeeff06"));
  EXPECT_EQ(peer.boots, 8u);
  EXPECT_EQ(peer.authInTime, 10u);
  // Nor is one under the id and keys of the default remote engine, or of a
  // second agent on the peer's host; and our request to the peer still
  // waits for its answer.
  snmpV3SecurityPara& fallback = add_user(7, "mgruser", 1, ENGINE_REMOTE_DEFAULT, "80001f8804aabbccddeeff07");
  snprintf(fallback.authPassword, sizeof fallback.authPassword, "%s", "the default password");
  snmpV3SecurityPara& neighbour = add_user(8, "mgruser", 1, ENGINE_REMOTE_PEER, "80001f8804aabbccddeeff08");
  neighbour.remote_ip = kPeerIp;
  neighbour.remote_port = kPeerPort + 1;
  snprintf(neighbour.authPassword, sizeof neighbour.authPassword, "%s", "the neighbour's password");
  init_engine_para();
  for (const char* id : {"80001f8804aabbccddeeff07", "80001f8804aabbccddeeff08"}) {
    SCOPED_TRACE(id);
    taught(report(2, 1, 40, 0x01, id));
    EXPECT_EQ(peer.boots, 8u);
    EXPECT_EQ(snmp_internal::outstanding_entry(kAsked, {kPeerIp, kPeerPort}), 4);
  }

  // An entry without an engine id takes the context engine id of an
  // unauthenticated Report (discovery), but not its time and boots.
  std::memset(peer.securityEngineID, 0, sizeof peer.securityEngineID);
  std::memset(peer.contextEngineID, 0, sizeof peer.contextEngineID);
  taught(report(4, 9, 9000, 0, "80001f8804000000000000ee"));
  EXPECT_EQ(hex(peer.contextEngineID, 12), "80001f8804000000000000ee");
  EXPECT_EQ(peer.authInTime, 10u);
  EXPECT_TRUE(replies().empty());
}

// Every message is held to the level of the entry it matches and every
// authenticated request to the time window, also for the default remote
// engine's entry (type 2).
TEST_F(Agent, DefaultEngineEntriesAreHeldToTheirLevelAndTime) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  const Oid obj = under(kTestMib, {2, 0});
  const struct {
    const char* name;
    uint8_t flags;
    uint32_t time;
    bool reportable;
    const char* report;  // the Report's object, nullptr for none
    bool set;
  } cases[] = {
      {"no authentication, reportable", 0x00, kLocalTime, true, "1.3.6.1.6.3.15.1.1.1.0", false},
      {"no authentication", 0x00, kLocalTime, false, nullptr, false},
      {"out of time, reportable", 0x01, kLocalTime + 151, true, "1.3.6.1.6.3.15.1.1.2.0", false},
      {"out of time", 0x01, kLocalTime - 151, false, nullptr, false},
      {"at its level, in time", 0x01, kLocalTime + 150, false, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built while the entry is a local user's (a type-2 entry would lend
    // the builder its own header), then made the default remote engine.
    v3_engine[1].engineType = ENGINE_LOCAL_USER;
    Bytes m = v3_request(PDU_SET, 62, {obj}, "authuser", c.flags, c.time, c.reportable, 0x04, octets(c.name));
    v3_engine[1].engineType = ENGINE_REMOTE_DEFAULT;
    test_mib.sets.clear();
    send(m);
    snmp_timer();
    std::vector<message_list> r = replies();
    if (c.report) {
      ASSERT_EQ(r.size(), 1u);
      auto p = decode(r[0]);
      EXPECT_EQ(p->pdu_type, PDU_REPORT);
      EXPECT_EQ(oid_text(p->var[0]), c.report);
    } else {
      EXPECT_EQ(r.size(), c.set ? 1u : 0u);
    }
    EXPECT_EQ(test_mib.sets.size(), c.set ? 1u : 0u);
    EXPECT_EQ(test_mib.text2 == c.name, c.set);
  }
}

// Boots are compared as well as time: a request of an earlier boot is
// outside the window, also when a reload has set the engine time back to
// where the request's time lies.
TEST_F(Agent, RequestsOfAnotherBootAreOutsideTheWindow) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  const Oid obj = under(kTestMib, {2, 0});
  const auto set = [&](uint32_t boots, uint32_t time, bool reportable, const char* value) {
    auto pdu = new_pdu(PDU_SET, 63);
    add_binding(*pdu, obj, 0x04, octets(value));
    request_header(*pdu, 78, 0x01, kLocalEngineId, boots, time, "authuser");
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int n = build_snmpmsg(buf, pdu.get(), kAgentIp, SNMP_AGENT_PORT);
    Bytes m(buf, buf + std::max(n, 0));
    if (!reportable) {
      const Bytes flags_field = {0x04, 0x01, 0x05, 0x02, 0x01, 0x03};
      auto at = std::search(m.begin(), m.end(), flags_field.begin(), flags_field.end());
      EXPECT_NE(at, m.end());
      at[2] = 0x01;
      const Bytes name = cat({Bytes{0x04, 8}, octets("authuser")});
      auto digest = std::search(m.begin(), m.end(), name.begin(), name.end()) + name.size() + 2;
      usm_key key = engine_auth_key(find_engine("authuser"));
      int len = 0;
      EXPECT_EQ(snmpV3AuthenticateOutgoingMsg(key.key, key.len, m.data(), static_cast<int>(m.size()), &*digest, &len),
                1);
    }
    return m;
  };
  // Boots that differ either way, in time: a Report when asked for, else
  // silence.
  for (uint32_t boots : {kLocalBoots - 1, kLocalBoots + 1}) {
    SCOPED_TRACE(boots);
    auto r = ask(set(boots, kLocalTime, true, "old boot"));
    ASSERT_TRUE(r);
    expect_report(*r, 2, 1);
    send(set(boots, kLocalTime, false, "old boot"));
    snmp_timer();
    EXPECT_TRUE(replies().empty());
  }
  EXPECT_TRUE(test_mib.sets.empty());

  // A request taken 100 s into this boot, then a reload: boots rise, time
  // starts again at 0; 100 s later the same request is one of the old boot.
  manager_engine.authInTime = 100;
  const Bytes captured = set(kLocalBoots, 100, false, "captured");
  send(captured);
  snmp_timer();
  ASSERT_EQ(replies().size(), 1u);
  ASSERT_EQ(test_mib.sets.size(), 1u);
  {
    std::ofstream conf("conf/snmp.conf");
    conf << "[version-3]\n[manager]\nengineID=" << kLocalEngineId << "\n";
  }
  testing::internal::CaptureStdout();
  snmp_readpara();
  init_engine_para();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(manager_engine.boots, kLocalBoots + 1);
  ASSERT_EQ(manager_engine.authInTime, 0u);
  manager_engine.authInTime = 100;
  test_mib.text2 = "after reload";
  send(captured);
  snmp_timer();
  EXPECT_TRUE(replies().empty());
  EXPECT_EQ(test_mib.sets.size(), 1u);
  EXPECT_EQ(test_mib.text2, "after reload");
}

// A handler's error text goes back as an OCTET STRING of at most 128
// characters.
TEST_F(Agent, HandlerErrorTextIsCutAt128) {
  start_station(ProcessKeyShift());
  start_engine();
  const Oid failing = {1, 3, 6, 1, 4, 1, 32473, 96};
  // The text's length is the INTEGER value set.
  inquire_setmsg(static_cast<BYTE>(failing.size()), const_cast<DWORD*>(failing.data()),
                 [](BYTE, DWORD*, BYTE* pdata, WORD datalen) {
                   size_t n = 0;
                   for (WORD i = 0; i < datalen; ++i) n = n << 8 | pdata[i];
                   std::memset(pdata, 'e', n);
                   pdata[n] = '\0';
                   return -2;
                 });
  for (const size_t length : {size_t(0), size_t(1), size_t(127), size_t(128), size_t(129), size_t(1000)}) {
    SCOPED_TRACE(length);
    const Bytes value = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    auto r = ask(request(PDU_SET, 64, {under(failing, {1}), under(kTestMib, {2, 0})}, 0x02, value));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error_status, 3);
    EXPECT_EQ(r->error_index, 1);
    ASSERT_EQ(r->var_num, 2);
    EXPECT_EQ(r->var[0].vartype, 0x04);
    EXPECT_EQ(value_text(r->var[0]), std::string(std::min<size_t>(length, 128), 'e'));
  }
}

// A message whose scoped PDU cannot be decrypted reaches no handler; a
// reportable one gets a Report of usmStatsDecryptionErrors.
TEST_F(Agent, DecryptionFailuresAreReported) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  // net-snmp's encrypted Get with a salt of 7 octets, which cannot be
  // decrypted; the digest is made again so that only the decryption fails.
  const Bytes captured = agent_requests().at("v3_priv_get");
  const auto unreadable = [&](bool reportable) {
    std::string h = hex(captured);
    if (!reportable) {
      const size_t flags = h.find("040107020103");
      EXPECT_NE(flags, std::string::npos);
      h.replace(flags, 12, "040103020103");
    }
    const size_t salt = h.find("0408", h.find("707269767573657204" "0c") + 20 + 24);
    EXPECT_NE(salt, std::string::npos);
    h.replace(salt, 4, "0407");
    h.erase(salt + 4 + 14, 2);
    Bytes m = unhex(h);
    // One octet shorter: the message and the security parameters.
    m[2] -= 1;  // 30 81 <len>
    const size_t usm_at = hex(m).find("0439" "3037") / 2;
    m[usm_at + 1] -= 1;
    m[usm_at + 3] -= 1;
    const Bytes name = cat({Bytes{0x04, 8}, octets("privuser")});
    auto digest = std::search(m.begin(), m.end(), name.begin(), name.end()) + name.size() + 2;
    std::fill(digest, digest + 12, 0);
    usm_key key = engine_auth_key(find_engine("privuser"));
    int len = 0;
    EXPECT_EQ(snmpV3AuthenticateOutgoingMsg(key.key, key.len, m.data(), static_cast<int>(m.size()), &*digest, &len), 1);
    return m;
  };
  const struct {
    bool reportable;
    size_t replies;
  } cases[] = {{true, 1}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reportable);
    send(unreadable(c.reportable));
    snmp_timer();
    std::vector<message_list> r = replies();
    ASSERT_EQ(r.size(), c.replies);
    if (c.replies) {
      auto p = decode(r[0]);
      expect_report(*p, 6, 1);
      EXPECT_EQ(p->msgGlobalData.msgFlags, 0x01) << "authenticated, not encrypted";
    }
  }
  EXPECT_EQ(pCsta->get_in, 0u) << "reached no handler";
}

namespace {

// Traps of the test MIB the loop delivered: their text values.
std::vector<std::string> delivered;

// The node at kSenderIp that sends us traps: its own engine (boots and time
// of its own, which start again at every start of that node), and its
// entry for us: authuser, whose password our authuser has too.
const uint32_t kSenderIp = inet_addr("127.0.16.7");
constexpr const char* kSenderEngineId = "80001f880473656e64657231";
constexpr const char* kOtherSenderEngineId = "80001f880473656e64657232";

class AgentTraps : public Agent {
 protected:
  void start(uint32_t shift) {
    start_station(shift);
    start_engine();
    v3_station();
    delivered.clear();
    rob_trapmsg(static_cast<BYTE>(kTestMib.size()), kTestMib.data(), [](BYTE, DWORD*, BYTE* pdata, WORD len, snmp_addr*) {
      delivered.emplace_back(reinterpret_cast<char*>(pdata), len);
    });
    snmpV3SecurityPara& e = add_user(5, "authuser", 1, ENGINE_REMOTE_PEER, kLocalEngineId);
    e.remote_ip = kAgentIp;
    e.remote_port = SNMP_AGENT_PORT;
    init_engine_para();
    receiver_ = manager_engine;
  }
  // The trap the sender of engine `engine` builds while its engine is at
  // `boots` and `time`, with its entry for us `entry` (authuser) and the
  // next msgID of its own; then we are ourselves again.
  Bytes sender_trap(uint32_t boots, uint32_t time, const std::string& text, const char* engine = kSenderEngineId,
                    int entry = 5, uint32_t* msgID = nullptr) {
    set_hex(manager_engine.securityEngineID, engine);
    manager_engine.boots = boots;
    manager_engine.authInTime = time;
    auto pdu = new_pdu(PDU_TRAP_V2, 1);
    add_binding(*pdu, under(kTestMib, {1, 0}), 0x04, octets(text));
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const snmpV3SecurityPara& e = v3_engine[entry];
    const int n = build_snmpmsg(buf, pdu.get(), e.remote_ip, e.remote_port);
    EXPECT_GT(n, 0);
    if (msgID) *msgID = pdu->msgGlobalData.msgID;
    manager_engine = receiver_;
    return Bytes(buf, buf + std::max(n, 0));
  }
  // An element of user `user` with a password of its own: our entry
  // `ours` for it (bound to `ip`, of engine `engine`), and its entry for us
  // `theirs` (at our port `port`), with which sender_trap builds its traps.
  static void element(int ours, int theirs, const char* user, const char* engine, uint32_t ip, uint16_t port,
                      const char* password) {
    snmpV3SecurityPara& e = add_user(ours, user, 1, ENGINE_REMOTE_PEER, engine);
    e.remote_ip = ip;
    snprintf(e.authPassword, sizeof e.authPassword, "%s", password);
    snmpV3SecurityPara& t = add_user(theirs, user, 1, ENGINE_REMOTE_PEER, kLocalEngineId);
    t.remote_ip = kAgentIp;
    t.remote_port = port;
    snprintf(t.authPassword, sizeof t.authPassword, "%s", password);
  }
  void trap(const Bytes& m, uint32_t from = kSenderIp, uint16_t from_port = SNMP_AGENT_PORT) {
    send(m, from, from_port);
    snmp_timer();
  }
  // What an element sends under its own engine `engine` and keys, with the
  // user `user` (whose entry here, naming that engine, has the keys): the
  // header as given.
  static Bytes element_message(const char* engine, const char* user, uint8_t type, const Oid& oid, uint8_t vartype,
                               const Bytes& value, uint32_t msgID, uint32_t boots, uint32_t time) {
    auto pdu = new_pdu(type, type == PDU_TRAP_V2 ? 1 : 9);
    add_binding(*pdu, oid, vartype, value);
    request_header(*pdu, msgID, 0x01, engine, boots, time, user);
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int n = build_snmpmsg(buf, pdu.get(), 0, 0);  // for no destination the builder knows
    EXPECT_GT(n, 0);
    return Bytes(buf, buf + std::max(n, 0));
  }

  snmpV3SecurityPara receiver_;
};

}  // namespace

// A trap is sent under the engine that sends it (RFC 3414: we are the
// authoritative engine of our traps): its id, boots and time, with the
// user of its entry for the destination and that user's keys localized to
// the sender's engine id. A receiver with that user checks it with the key
// localized to the trap's engine id, and keeps its notion of each sending
// engine: the traps of a sender that restarted (higher boots) are taken
// again, those captured before the restart are not, and several senders
// sharing a user each have their own.
TEST_F(AgentTraps, TrapsGoUnderTheSendersEngineAndItsRestartIsHeard) {
  start(ProcessKeyShift());
  {
    Bytes m = sender_trap(4, 170, "stamp");
    auto p = new_pdu(0, 0);
    BYTE status = 0;
    ASSERT_EQ(scan_snmpmsg(m.data(), static_cast<int>(m.size()), p.get(), &status), 1);
    EXPECT_EQ(status, 0);
    const UsmSecurityParameters& usm = p->msgSecurityParameters;
    EXPECT_EQ(usm.msgAuthoritativeEngineBoots, 4u);
    EXPECT_EQ(usm.msgAuthoritativeEngineTime, 170u);
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(usm.msgAuthoritativeEngineID), 12), kSenderEngineId);
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(p->msgData.plaintext.contextEngineID), 12), kSenderEngineId);
    EXPECT_STREQ(usm.msgUserName, "authuser");
    EXPECT_EQ(p->msgGlobalData.msgFlags, 0x01);
    // The digest is that of authuser's key localized to the sender's engine.
    uint8_t key[16];
    const Bytes id = unhex(kSenderEngineId);
    ASSERT_EQ(password_to_key_md5(reinterpret_cast<const uint8_t*>(kAuthPassword), 11, id.data(), 12, key), 1);
    const Bytes digest(usm.msgAuthenticationParameters, usm.msgAuthenticationParameters + 12);
    Bytes zeroed = m;
    auto at = std::search(zeroed.begin(), zeroed.end(), digest.begin(), digest.end());
    ASSERT_NE(at, zeroed.end());
    std::fill(at, at + 12, 0);
    uint8_t mac[16];
    usm_hmac_md5(key, zeroed.data(), static_cast<int>(zeroed.size()), mac);
    EXPECT_EQ(hex(mac, 12), hex(digest));
  }

  const Bytes before = sender_trap(4, 170, "before the restart");
  trap(before);
  // Restarted: boots 5, its engine time near 0 again.
  clock_.advance(20);
  trap(sender_trap(5, 5, "after the restart"));
  trap(before);
  clock_.advance(10);
  trap(sender_trap(5, 15, "later"));
  // Another node with the same user, an older boot and a far time.
  trap(sender_trap(2, 90000, "another node", kOtherSenderEngineId), inet_addr("127.0.16.8"));
  trap(sender_trap(5, 16, "the first again"));
  trap(sender_trap(1, 90010, "another node's earlier boot", kOtherSenderEngineId), inet_addr("127.0.16.8"));
  EXPECT_EQ(delivered, (std::vector<std::string>{"before the restart", "after the restart", "later", "another node",
                                                  "the first again"}));
}

// Our notion of a sender is that of its engine, never of an address: a
// trap captured before the sender restarted is refused from any address,
// also an hour later; and a flood of one trap replayed from many forged
// addresses neither makes nor moves a notion, so an older boot of that
// engine stays refused from its own address.
TEST_F(AgentTraps, ReplaysAreRefusedFromAnyAddress) {
  start(ProcessKeyShift());
  const Bytes first_life = sender_trap(4, 170, "first life");
  trap(first_life);
  clock_.advance(20);
  trap(sender_trap(5, 5, "second life"));
  delivered.clear();
  trap(first_life, inet_addr("127.0.16.9"));
  trap(first_life, inet_addr("127.0.16.10"), 1161);
  clock_.advance(3600);
  trap(first_life, inet_addr("127.0.16.11"));
  EXPECT_TRUE(delivered.empty());

  const Bytes current = sender_trap(5, 3625, "current");
  for (uint32_t i = 0; i < 300; ++i) trap(current, htonl(ntohl(inet_addr("127.0.18.0")) + i));
  delivered.clear();
  trap(first_life);
  trap(sender_trap(4, 9000, "an older boot"));
  trap(sender_trap(5, 3630, "genuine"));
  EXPECT_EQ(delivered, std::vector<std::string>{"genuine"});
}

// Our notion of a sender runs on the monotonic clock: a step of our time of
// day that does not come from the time master (an operator, NTP) makes no
// genuine trap look old, and no replay look new. Only authenticated traps
// make or move it: an unauthenticated one claiming a later boot is
// delivered at its level, but the sender's authenticated traps of its
// current boot are still taken, and its replays still refused.
TEST_F(AgentTraps, ClockStepsAndUnauthenticatedTrapsDoNotMoveOurNotion) {
  start(ProcessKeyShift());
  trap(sender_trap(3, 1000, "first"));
  clock_.set_now(clock_.now().tv_sec + 3600);  // stepped an hour ahead
  clock_.advance(10);
  trap(sender_trap(3, 1010, "after a step ahead"));
  clock_.set_now(clock_.now().tv_sec - 7200);  // and two hours back
  clock_.advance(200);
  trap(sender_trap(3, 1210, "after a step back"));
  trap(sender_trap(3, 1010, "replayed"));
  // The sender's entry for us as noauthuser.
  snmpV3SecurityPara& plain = add_user(6, "noauthuser", 0, ENGINE_REMOTE_PEER, kLocalEngineId);
  plain.remote_ip = kAgentIp;
  plain.remote_port = 4958;
  init_engine_para();
  trap(sender_trap(9, 50000, "unauthenticated", kSenderEngineId, 6));
  trap(sender_trap(3, 1211, "authenticated"));
  trap(sender_trap(3, 1010, "replayed again"));
  EXPECT_EQ(delivered, (std::vector<std::string>{"first", "after a step ahead", "after a step back",
                                                  "unauthenticated", "authenticated"}));
}

// The boots and time of an authenticated answer to a request of ours are
// the engine's word. One overtaken by what the engine sent after it takes
// back nothing heard since (a message of the latest second would move on
// again); one whose time of the same boots is earlier than was heard before
// we asked is the engine started again at those boots (it keeps none, or
// lost them in its first life): said, and taken.
TEST_F(AgentTraps, AnAnswerIsTheEnginesWordUnlessOvertaken) {
  start(ProcessKeyShift());
  debug_mask = SNMP_LOG_ERROR;
  debug_buf[0] = '\0';
  Bytes engine = unhex("80001f880400000000000009");
  engine.resize(32);
  const char* id = reinterpret_cast<const char*>(engine.data());
  const snmp_internal::Sender from{kSenderIp, 161};
  using snmp_internal::answer_notion;
  using snmp_internal::authority_timely;
  bool moved_on = false;

  // Asked at 0; the answer (time 90) comes after a message of time 100.
  const time_t asked = clock_.monotonic();
  clock_.advance(10);
  EXPECT_TRUE(authority_timely(id, 5, 5, 100, 7, &moved_on));
  answer_notion(5, id, 5, 90, from, asked);
  EXPECT_TRUE(snmp_internal::engine_vouched(5, id));
  EXPECT_FALSE(snmp_internal::engine_vouched(6, id)) << "vouched for the entry that asked alone";
  EXPECT_TRUE(authority_timely(id, 5, 5, 100, 7, &moved_on));
  EXPECT_FALSE(moved_on) << "the same message again";
  // A later answer is taken: what is older than it moves nothing on.
  answer_notion(5, id, 5, 120, from, clock_.monotonic());
  EXPECT_TRUE(authority_timely(id, 5, 5, 110, 8, &moved_on));
  EXPECT_FALSE(moved_on);
  EXPECT_EQ(log(), "");

  // The engine starts again at boots 5; asked, it answers with time 3.
  clock_.advance(5);
  answer_notion(5, id, 5, 3, from, clock_.monotonic());
  EXPECT_EQ(log(), error_line("Engine 80001F880400000000000009 of 127.0.16.7:161 lost its state: time 120 held at "
                              "boots 5, 3 in its authenticated answer, taken"));
  EXPECT_TRUE(snmp_internal::engine_vouched(5, id));
  clock_.advance(1);
  EXPECT_TRUE(authority_timely(id, 5, 5, 4, 9, &moved_on));
  EXPECT_TRUE(moved_on) << "its next message";
}

// What one password's keys told of the engines whose traps they checked is
// kept apart: the traps one password checks, under however many engines,
// give up nothing another password told (another element's traps, checked
// by our local user, are not taken again as new), and never the notion of
// an engine its entries name; its others go, the longest unheard first.
// Entries that share a password (the same element at two ports) share what
// it told: an old trap is no newer through the other.
TEST_F(AgentTraps, NotionsOfOnePasswordNeverTakeThePlaceOfAnothers) {
  start(ProcessKeyShift());
  using snmp_internal::authority_timely;
  using snmp_internal::NOTIONS_PER_ENTRY;
  const auto id = [](uint32_t n) {
    Bytes b = unhex("80001f8804000000");
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * (3 - i))));
    b.resize(32);
    return b;
  };
  uint32_t msgID = 0;
  const auto timely = [&](uint32_t n, int entry, uint32_t boots, uint32_t time) {
    const Bytes engine = id(n);
    return authority_timely(reinterpret_cast<const char*>(engine.data()), entry, boots, time, ++msgID);
  };
  // Element A (entries 7 and 8, at any port and at 161, with a password of
  // its own) names engine 1; our local user authuser (entry 1) checks the
  // traps of element B (engine 3) and of a node of engine 4.
  const Bytes a_id = id(1);
  for (int i : {7, 8}) {
    snmpV3SecurityPara& a = add_user(i, "usera", 1, ENGINE_REMOTE_PEER);
    std::memcpy(a.securityEngineID, a_id.data(), 12);
    a.remote_ip = kSenderIp;
    a.remote_port = i == 7 ? 0 : 161;
    snprintf(a.authPassword, sizeof a.authPassword, "%s", "password of a");
  }
  init_engine_para();
  EXPECT_TRUE(timely(1, 7, 6, 1000));
  EXPECT_FALSE(timely(1, 8, 6, 800)) << "an old trap of A's through its other entry";
  EXPECT_TRUE(timely(1, 8, 6, 1000));
  EXPECT_TRUE(timely(4, 1, 6, 100));
  EXPECT_TRUE(timely(3, 1, 6, 100));
  clock_.advance(1);
  // A's password under 300 made-up engines.
  for (uint32_t n = 100; n < 400; ++n) EXPECT_TRUE(timely(n, 7, 1, 1)) << n;
  EXPECT_FALSE(timely(1, 7, 5, 1000)) << "A's own engine is kept";
  EXPECT_FALSE(timely(3, 1, 5, 100)) << "B's is our local user's";
  EXPECT_FALSE(timely(4, 1, 5, 100));
  EXPECT_TRUE(timely(350, 7, 1, 1)) << "heard lately";
  EXPECT_TRUE(timely(100, 7, 1, 0)) << "given up: its older time is new again";
  // Our local user's own room: engine 4, heard the longest ago, goes first.
  clock_.advance(1);
  EXPECT_TRUE(timely(3, 1, 6, 101));
  for (uint32_t n = 1000; n < 1000 + NOTIONS_PER_ENTRY - 1; ++n) EXPECT_TRUE(timely(n, 1, 1, 1)) << n;
  EXPECT_FALSE(timely(3, 1, 5, 100));
  EXPECT_TRUE(timely(4, 1, 1, 1)) << "forgotten: its older boot is new again";
}

// RFC 3414 3.2 step 3: a user is found by the pair (engine id, user name).
// Where an entry names a trap's engine, only such an entry checks it: a
// holder of element A's password (sending from A's address) or of our local
// user's (from anywhere) who localizes it to element B's engine id is no
// user of B. Such forgeries reach no handler and neither move nor pin our
// notion of B's engine, so B's genuine traps go on being heard.
TEST_F(AgentTraps, AnEngineTheTableNamesIsCheckedOnlyWithItsOwnEntries) {
  start(ProcessKeyShift());
  const uint32_t element_b = inet_addr("127.0.16.8");
  // Our entries for A and B, each with a password of its own, and theirs
  // for us (A's at our port 4958, B's at 4959).
  element(7, 9, "usera", kSenderEngineId, kSenderIp, 4958, "password of a");
  element(8, 10, "userb", kOtherSenderEngineId, element_b, 4959, "password of b");
  init_engine_para();

  trap(sender_trap(3, 100, "b at boots 3", kOtherSenderEngineId, 10), element_b);
  trap(sender_trap(2147483646, 200, "a as b", kOtherSenderEngineId, 9), kSenderIp);
  trap(sender_trap(2147483646, 200, "a as b, from b's address", kOtherSenderEngineId, 9), element_b);
  trap(sender_trap(2147483646, 200, "our local user as b", kOtherSenderEngineId, 5), inet_addr("127.0.16.30"));
  trap(sender_trap(2147483646, 200, "our local user as b, from b's address", kOtherSenderEngineId, 5), element_b);
  clock_.advance(5);
  trap(sender_trap(3, 105, "b goes on", kOtherSenderEngineId, 10), element_b);
  trap(sender_trap(4, 1, "b restarted", kOtherSenderEngineId, 10), element_b);
  // A's own traps, and local users for engines no entry names, still are.
  trap(sender_trap(5, 50, "a", kSenderEngineId, 9), kSenderIp);
  trap(sender_trap(5, 50, "a node of no entry", "80001f88046e6f6465303031", 5), inet_addr("127.0.16.31"));
  EXPECT_EQ(delivered, (std::vector<std::string>{"b at boots 3", "b goes on", "b restarted", "a", "a node of no entry"}));
}

// While our entry for element B names no engine id yet (to be learned by
// discovery), B's traps are checked with its entry's keys localized to the
// engine they name. A holder of A's password doing the same from A's
// address under B's engine id makes a notion of its own, which B's traps
// are not held to: a forged boots 2147483646 keeps none of B's traps out,
// neither then nor once B's entry has learned its engine id.
TEST_F(AgentTraps, AnElementWhoseEntryNamesNoEngineYetKeepsItsOwnNotion) {
  start(ProcessKeyShift());
  const uint32_t element_b = inet_addr("127.0.16.8");
  element(7, 9, "usera", kSenderEngineId, kSenderIp, 4958, "password of a");
  element(8, 10, "userb", "000000000000000000000000", element_b, 4959, "password of b");
  init_engine_para();

  trap(sender_trap(3, 100, "b at boots 3", kOtherSenderEngineId, 10), element_b);
  trap(sender_trap(2147483646, 200, "a under b's engine", kOtherSenderEngineId, 9), kSenderIp);
  clock_.advance(5);
  trap(sender_trap(3, 105, "b goes on", kOtherSenderEngineId, 10), element_b);
  // B's entry learns B's engine id (discovery), which B's next trap
  // confirms.
  set_hex(v3_engine[8].securityEngineID, kOtherSenderEngineId);
  snmp_internal::engine_id_changed(8, false);
  init_engine("userb");
  clock_.advance(5);
  trap(sender_trap(3, 110, "b under its named engine", kOtherSenderEngineId, 10), element_b);
  trap(sender_trap(2147483646, 201, "a under b's named engine", kOtherSenderEngineId, 9), kSenderIp);
  for (int i = 0; i < snmp_internal::NOTIONS_PER_ENTRY + 10; ++i) {
    char other[25];
    snprintf(other, sizeof other, "80001f88046e%012x", i);
    trap(sender_trap(1, 1, "others", other, 5), inet_addr("127.0.16.40"));
  }
  trap(sender_trap(3, 111, "b after a flood of others", kOtherSenderEngineId, 10), element_b);
  delivered.erase(std::remove(delivered.begin(), delivered.end(), "others"), delivered.end());
  EXPECT_EQ(delivered, (std::vector<std::string>{"b at boots 3", "a under b's engine", "b goes on",
                                                  "b under its named engine", "b after a flood of others"}));
}

// An engine id that discovery teaches element X's entry from an
// unauthenticated Report counts as named only once an authenticated
// message of that engine under X's entry confirms it: a spoofed Report
// answering X's discovery under the engine of element Y, whose traps our
// local user checks, silences none of Y's traps. Once X's own engine id is
// confirmed, a trap under it that no entry of its user checks is said once
// per engine and user at the error mask, with what the set-up needs.
TEST_F(AgentTraps, AnEngineIdLearnedByDiscoveryIsNamedOnceConfirmed) {
  start(ProcessKeyShift());
  debug_mask = SNMP_LOG_ERROR;
  snmpV3SecurityPara& x = add_user(8, "mgruser", 1, ENGINE_REMOTE_PEER, "000000000000000000000000");
  x.remote_ip = kPeerIp;
  x.remote_port = kPeerPort;
  snprintf(x.authPassword, sizeof x.authPassword, "%s", "x's own");
  init_engine_para();
  // A Report from X's address to the collector's port, answering X's
  // request `msgID`.
  const auto answer = [&](uint32_t msgID, uint32_t stat, uint8_t flags, const char* engine) {
    auto pdu = new_pdu(PDU_REPORT, 31);
    add_binding(*pdu, {1, 3, 6, 1, 6, 3, 15, 1, 1, stat, 0}, 0x41, {1});
    request_header(*pdu, msgID, flags, engine, flags ? 5 : 0, flags ? 50 : 0, "mgruser");
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int n = build_snmpmsg(buf, pdu.get(), 0, 0);
    EXPECT_GT(n, 0);
    snmp_internal::request_outstanding(msgID, 8, kPeerIp, kPeerPort);
    snmp_internal::request_sent_from(msgID, kPeerIp, kPeerPort, 4968);
    send(Bytes(buf, buf + std::max(n, 0)), kPeerIp, kPeerPort, 4968);
    snmp_addr at{};
    at.local_port = 4968;
    auto taken = new_pdu(0, 0);
    return snmp_receive(taken.get(), &at);
  };

  trap(sender_trap(3, 100, "y"));
  EXPECT_EQ(answer(77, 4, 0x00, kSenderEngineId), 1);
  EXPECT_EQ(hex(x.securityEngineID, 12), kSenderEngineId) << "learned, unconfirmed";
  clock_.advance(1);
  trap(sender_trap(3, 101, "y after a spoofed Report"));
  init_engine_para();  // the console's reload: X's section gives no engineID=
  clock_.advance(1);
  trap(sender_trap(3, 102, "y after a reload"));

  // X's own discovery, then its authenticated Report.
  EXPECT_EQ(answer(78, 4, 0x00, kOtherSenderEngineId), 1);
  EXPECT_EQ(hex(x.securityEngineID, 12), kOtherSenderEngineId) << "discovery again";
  EXPECT_EQ(answer(79, 2, 0x01, kOtherSenderEngineId), 1);
  EXPECT_EQ(x.boots, 5u);
  debug_buf[0] = '\0';
  trap(sender_trap(3, 10, "x under our local user's key", kOtherSenderEngineId), kPeerIp);
  trap(sender_trap(3, 11, "x under our local user's key again", kOtherSenderEngineId), kPeerIp);
  EXPECT_EQ(delivered, (std::vector<std::string>{"y", "y after a spoofed Report", "y after a reload"}));
  const std::string said = error_line(
      "Traps of userName = authuser under engine 80001F880473656E64657232 refused: the entries naming that engine "
      "have other users; an entry naming it with userName = authuser checks them");
  const size_t at = log().find(said);
  EXPECT_NE(at, std::string::npos) << log();
  EXPECT_EQ(log().find(said, at + 1), std::string::npos) << "said once";
}

// An element that lost its state (the same engine id, boots 1 again) says
// so in its authenticated Report to a request of ours: the entry takes it,
// and our notion of its engine starts again, so that its traps, which now
// carry the lower boots, are heard again. What its earlier life sent stays
// authentic under the same engine id and keys, and lies ahead of the new
// life: heard before or not, it is dropped and moves nothing.
TEST_F(AgentTraps, AnElementThatLostItsStateIsHeardAgain) {
  start(ProcessKeyShift());
  const char* element = "80001f8804aabbccddeeff00";
  snmpV3SecurityPara& peer = add_user(4, "mgruser", 1, ENGINE_REMOTE_PEER, element);
  peer.remote_ip = kPeerIp;
  peer.remote_port = kPeerPort;
  peer.boots = 7;
  peer.authInTime = 6000;
  init_engine_para();
  const auto from_element = [&](uint8_t type, const Oid& oid, const Bytes& value, uint32_t msgID, uint32_t boots,
                                uint32_t time) {
    return element_message(element, "mgruser", type, oid, 0x04, value, msgID, boots, time);
  };
  const Oid text = under(kTestMib, {1, 0});
  trap(from_element(PDU_TRAP_V2, text, octets("at boots 7"), 1, 7, 6000), kPeerIp, kPeerPort);
  snmp_internal::request_outstanding(77, 4, kPeerIp, kPeerPort);
  trap(from_element(PDU_REPORT, {1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0}, {1}, 77, 1, 40), kPeerIp, kPeerPort);
  EXPECT_EQ(peer.boots, 1u);
  trap(from_element(PDU_TRAP_V2, text, octets("at boots 1"), 2, 1, 45), kPeerIp, kPeerPort);
  EXPECT_EQ(delivered, (std::vector<std::string>{"at boots 7", "at boots 1"}));

  clock_.advance(5);
  trap(from_element(PDU_TRAP_V2, text, octets("at boots 7, heard"), 1, 7, 6000), kPeerIp, kPeerPort);
  trap(from_element(PDU_TRAP_V2, text, octets("at boots 7, sent later"), 5, 7, 9000), kPeerIp, kPeerPort);
  trap(from_element(PDU_TRAP_V2, text, octets("at boots 1, sent earlier"), 6, 1, 40000), kPeerIp, kPeerPort);
  trap(from_element(PDU_TRAP_V2, text, octets("at boots 1 again"), 3, 1, 50), kPeerIp, kPeerPort);
  EXPECT_EQ(delivered, (std::vector<std::string>{"at boots 7", "at boots 1", "at boots 1 again"}));
}

// An element followed back (wiped, boots 1 again, its time 5): the traps
// of its earlier lives, at the boots it left (1, or 9), at boots between,
// or at the boots it keeps, move no notion: those beyond the new life's window are
// dropped and have the element asked at its entry's port; those within it
// (nothing tells them from the new life's) are taken, moving nothing. So no
// replay walks the notion on and shuts the new life's traps out. A restart
// of the new life (boots 2) lies where an earlier life was: it is heard
// once the element's answer to the ask says so.
TEST_F(AgentTraps, EarlierLivesWalkNoNotionOnAndARestartIsHeardThroughItsAnswer) {
  start(ProcessKeyShift());
  const char* element = "80001f8804aabbccddeeff00";
  snmpV3SecurityPara& peer = add_user(4, "mgruser", 1, ENGINE_REMOTE_PEER, element);
  peer.remote_ip = kPeerIp;
  peer.remote_port = kPeerPort;
  init_engine_para();
  const auto from_element = [&](uint8_t type, const std::string& text, uint32_t msgID, uint32_t boots,
                                uint32_t time) {
    if (type == PDU_REPORT)
      return element_message(element, "mgruser", type, {1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0}, 0x41, {1}, msgID, boots,
                             time);
    return element_message(element, "mgruser", type, under(kTestMib, {1, 0}), 0x04, octets(text), msgID, boots, time);
  };
  // The element's authenticated Report of its time window, to our
  // request `msgID` (ours, or one we are told of).
  const auto answers = [&](uint32_t msgID, uint32_t boots, uint32_t time) {
    trap(from_element(PDU_REPORT, "", msgID, boots, time), kPeerIp, kPeerPort);
  };
  for (const uint32_t before : {1u, 9u}) {
    SCOPED_TRACE(before);
    snmp_internal::engine_notions_reset();
    snmp_internal::time_sync_reset();
    replies();
    delivered.clear();
    const uint32_t base = before * 100;
    const Bytes at_boots_5 = from_element(PDU_TRAP_V2, "earlier life at boots 5", base + 10, 5, 1000);
    trap(from_element(PDU_TRAP_V2, "earlier life, 90000", base + 1, before, 90000), kPeerIp, kPeerPort);
    clock_.advance(30);
    snmp_internal::request_outstanding(base + 2, 4, kPeerIp, kPeerPort);
    answers(base + 2, 1, 5);  // lost its state
    trap(from_element(PDU_TRAP_V2, "new life, 6", base + 3, 1, 6), kPeerIp, kPeerPort);
    trap(from_element(PDU_TRAP_V2, "earlier life, 150", base + 4, before, 150), kPeerIp, kPeerPort);
    trap(from_element(PDU_TRAP_V2, "earlier life, 300", base + 5, before, 300), kPeerIp, kPeerPort);
    if (before == 9) trap(at_boots_5, kPeerIp, kPeerPort);  // a life between: 5 of the 9 it left
    clock_.advance(1);
    trap(from_element(PDU_TRAP_V2, "new life, 7", base + 6, 1, 7), kPeerIp, kPeerPort);
    clock_.advance(1000);
    trap(from_element(PDU_TRAP_V2, "new life, 1007", base + 7, 1, 1007), kPeerIp, kPeerPort);
    // It restarts: boots 2, where an earlier life was.
    clock_.advance(100);
    replies();
    trap(from_element(PDU_TRAP_V2, "restarted, 3", base + 8, 2, 3), kPeerIp, kPeerPort);
    const std::vector<message_list> asked = replies();
    if (before == 9) {
      ASSERT_EQ(asked.size(), 1u) << "the element is asked";
      EXPECT_EQ(asked[0].msgDstIP, kPeerIp);
      EXPECT_EQ(asked[0].msgDstPort, kPeerPort) << "at its entry's port";
      answers(decode(asked[0])->msgGlobalData.msgID, 2, 4);
    } else {
      EXPECT_TRUE(asked.empty()) << "past every life it left: heard at once";
    }
    trap(from_element(PDU_TRAP_V2, "restarted, 5", base + 9, 2, 5), kPeerIp, kPeerPort);
    clock_.advance(86400);
    trap(from_element(PDU_TRAP_V2, "restarted, a day on", base + 11, 2, 86405), kPeerIp, kPeerPort);
    std::vector<std::string> expected = {"earlier life, 90000", "new life, 6"};
    // At the boots it keeps, an earlier life's trap within the new life's
    // window is taken (nothing tells it from the new life's), moving nothing.
    if (before == 1) expected.push_back("earlier life, 150");
    for (const char* t : {"new life, 7", "new life, 1007"}) expected.push_back(t);
    if (before == 1) expected.push_back("restarted, 3");
    for (const char* t : {"restarted, 5", "restarted, a day on"}) expected.push_back(t);
    EXPECT_EQ(delivered, expected);
  }
}

// A trap that happens to carry the msgID of a request of ours still
// outstanding to its sender is a trap, checked as traps are: here with the
// sender's keys, while the entry the request went with knows no engine id
// yet (its keys are of no engine).
TEST_F(AgentTraps, ATrapWithTheMsgIdOfARequestIsStillATrap) {
  start(ProcessKeyShift());
  for (uint8_t level : {uint8_t{1}, uint8_t{3}}) {
    SCOPED_TRACE(int{level});
    const char* user = level == 1 ? "authuser" : "privuser";
    // The sender's entry for us, and ours for the sender, which a request
    // of ours went with.
    add_user(5, user, level, ENGINE_REMOTE_PEER, kLocalEngineId);
    v3_engine[5].remote_ip = kAgentIp;
    v3_engine[5].remote_port = SNMP_AGENT_PORT;
    snmpV3SecurityPara& ours = add_user(8, user, level, ENGINE_REMOTE_PEER, "000000000000000000000000");
    ours.remote_ip = kSenderIp;
    ours.remote_port = SNMP_AGENT_PORT;
    init_engine_para();
    delivered.clear();
    uint32_t msgID = 0;
    const Bytes m = sender_trap(3, 100 + level, std::string("trap of ") + user, kSenderEngineId, 5, &msgID);
    snmp_internal::request_outstanding(msgID, 8, kSenderIp, SNMP_AGENT_PORT);
    trap(m);
    EXPECT_EQ(delivered, std::vector<std::string>{std::string("trap of ") + user});
    EXPECT_EQ(snmp_internal::outstanding_entry(msgID, {kSenderIp, SNMP_AGENT_PORT}), 8) << "still outstanding";
  }
}

// A trap's keys are its user's hashed passwords localized to its engine id,
// one short digest: a flood of traps under made-up engine ids (their
// digests wrong) keeps no sender, known or new, from being heard; and an
// engine id that is not 12 octets long is not checked at all.
TEST_F(AgentTraps, AFloodOfMadeUpEnginesKeepsNoSenderFromBeingHeard) {
  start(ProcessKeyShift());
  // The forger's entry for us: authuser with a password of its own.
  snmpV3SecurityPara& forger = add_user(9, "authuser", 1, ENGINE_REMOTE_PEER, kLocalEngineId);
  forger.remote_ip = kAgentIp;
  forger.remote_port = 4959;
  snprintf(forger.authPassword, sizeof forger.authPassword, "%s", "not the password");
  init_engine_para();
  const auto engine = [](int n) {
    char id[25];
    snprintf(id, sizeof id, "80001f88046e6f6465%06x", n);
    return std::string(id);
  };
  const auto from = [](int n) { return htonl(ntohl(inet_addr("127.0.19.0")) + static_cast<uint32_t>(n)); };
  // 40 senders, each under an engine of its own, heard twice.
  std::vector<std::string> expected;
  for (int n = 0; n < 40; ++n) {
    const std::string text = "first of " + std::to_string(n);
    trap(sender_trap(3, 100, text, engine(n).c_str()), from(n));
    expected.push_back(text);
  }
  clock_.advance(1);
  for (int n = 0; n < 40; ++n) {
    const std::string text = "again of " + std::to_string(n);
    trap(sender_trap(3, 101, text, engine(n).c_str()), from(n));
    expected.push_back(text);
  }
  EXPECT_EQ(delivered, expected);

  std::vector<Bytes> flood;
  for (int n = 1000; n < 1040; ++n) flood.push_back(sender_trap(3, 100, "forged", engine(n).c_str(), 9));
  const Bytes known = sender_trap(3, 102, "known, in the flood", engine(7).c_str());
  const Bytes fresh = sender_trap(3, 102, "new, in the flood", engine(500).c_str());
  const Bytes fresh_later = sender_trap(3, 103, "new, after the flood", engine(500).c_str());
  clock_.advance(1);
  delivered.clear();
  for (size_t n = 0; n < flood.size(); ++n) trap(flood[n], from(static_cast<int>(100 + n)));
  trap(known, from(7));
  trap(fresh, from(500));
  clock_.advance(1);
  trap(fresh_later, from(500));
  EXPECT_EQ(delivered,
            (std::vector<std::string>{"known, in the flood", "new, in the flood", "new, after the flood"}));

  // A 17-octet engine id (net-snmp's default form): no key is derived.
  debug_mask = SNMP_LOG_ERROR;
  debug_buf[0] = '\0';
  const Bytes id17 = unhex("80001f8880701b5b2a99e0206b00000000");
  const Bytes pdu = tlv(0xA7, cat({unhex("020101020100020100"),
                                   tlv(0x30, tlv(0x30, cat({tlv(0x06, unhex("2b0601040181fd59630100")),
                                                            tlv(0x04, octets("long id"))})))}));
  const Bytes usm = tlv(0x30, cat({tlv(0x04, id17), unhex("020103"), unhex("020164"), tlv(0x04, octets("authuser")),
                                   tlv(0x04, Bytes(12, 0)), unhex("0400")}));
  trap(tlv(0x30, cat({unhex("020103"), tlv(0x30, unhex("02017b" "02020640" "040101" "020103")), tlv(0x04, usm),
                      tlv(0x30, cat({tlv(0x04, id17), unhex("0400"), pdu}))})));
  EXPECT_NE(log().find("scan_snmpmsg: engine id of 17 octets, userName = authuser not checked"), std::string::npos)
      << log();
  EXPECT_EQ(delivered.size(), 3u);
}

// Under SNMPv1 and SNMPv2c a trap is taken only with the process's
// community; under SNMPv3, a trap of another version not at all. Each
// refused one is counted as a message that could not be used.
TEST_F(Agent, TrapsOfAnotherCommunityOrVersionAreDropped) {
  start_station(ProcessKeyShift());
  start_engine();
  static std::vector<std::string> taken;
  taken.clear();
  rob_trapmsg(static_cast<BYTE>(kTestMib.size()), kTestMib.data(), [](BYTE, DWORD*, BYTE* pdata, WORD len, snmp_addr*) {
    taken.emplace_back(reinterpret_cast<char*>(pdata), len);
  });
  // A v2c trap with the community `community`.
  const auto v2c_trap = [](const char* community, const std::string& text) {
    snmp_set_community(community);
    const uint8_t version = snmpVersion;
    snmpVersion = 1;
    auto pdu = new_pdu(PDU_TRAP_V2, 1);
    add_binding(*pdu, under(kTestMib, {1, 0}), 0x04, octets(text));
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int n = build_snmpmsg(buf, pdu.get(), kAgentIp, SNMP_AGENT_PORT);
    EXPECT_GT(n, 0);
    snmpVersion = version;
    snmp_set_community("public");
    return Bytes(buf, buf + std::max(n, 0));
  };
  const struct {
    const char* name;
    uint8_t station;  // the version the station speaks
    const char* community;
    bool taken;
  } cases[] = {
      {"the community", 1, "public", true},
      {"another community", 1, "privat", false},
      {"a longer one", 1, "publicity", false},
      {"an empty one", 1, "", false},
      {"to an SNMPv3 station", 3, "public", false},
      {"to an SNMPv1 station", 0, "public", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    taken.clear();
    pCsta->fail_parse = 0;
    const Bytes m = v2c_trap(c.community, c.name);
    snmpVersion = c.station;
    send(m);
    snmp_timer();
    snmpVersion = 1;
    EXPECT_EQ(taken.size(), c.taken ? 1u : 0u);
    EXPECT_EQ(pCsta->fail_parse, c.taken ? 0u : 1u);
  }
}

// msgIDs are INTEGERs of 0..2147483647 (RFC 3412): a request with one
// outside (negative, 2^31 or more, five octets that do not start with 0x00)
// is dropped as a message that cannot be used, never answered; one within
// the range is answered with its msgID, also as five octets that start with
// 0x00; other header INTEGERs of five such octets are read whole.
TEST_F(Agent, MsgIdsOutsideTheirRangeAreDropped) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  const Bytes engine = unhex(kLocalEngineId);
  // A noAuth Get of noauthuser with that msgID and msgMaxSize, as encoded.
  const auto get = [&](const char* msg_id, const char* max_size) {
    const Bytes pdu = tlv(0xA0, cat({unhex("020107020100020100"),
                                      tlv(0x30, tlv(0x30, cat({tlv(0x06, unhex("2b0601040181fd59630100")),
                                                               unhex("0500")})))}));
    const Bytes usm = tlv(0x30, cat({tlv(0x04, engine), unhex("020102"), unhex("020201f4"),
                                     tlv(0x04, octets("noauthuser")), unhex("0400"), unhex("0400")}));
    return tlv(0x30, cat({unhex("020103"), tlv(0x30, cat({unhex(msg_id), unhex(max_size), unhex("040104"),
                                                         unhex("020103")})),
                          tlv(0x04, usm), tlv(0x30, cat({tlv(0x04, engine), unhex("0400"), pdu}))}));
  };
  const struct {
    const char* msg_id;
    const char* max_size;
    bool answered;
    uint32_t echoed;
  } cases[] = {
      {"02047fffffff", "02020640", true, 0x7FFFFFFF},  {"0200", "02020640", true, 0},
      {"0205007fffffff", "02020640", true, 0x7FFFFFFF}, {"02017b", "02050000000640", true, 123},
      {"02050080000000", "02020640", false, 0},        {"020500ffffffff", "02020640", false, 0},
      {"02050100000000", "02020640", false, 0},        {"0201ff", "02020640", false, 0},
      {"0204ffffffff", "02020640", false, 0},          {"020480000000", "02020640", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg_id);
    pCsta->fail_parse = 0;
    const Bytes m = get(c.msg_id, c.max_size);
    auto seen = new_pdu(0, 0);
    BYTE status = 0;
    Bytes copy = m;
    EXPECT_EQ(scan_snmpmsg(copy.data(), static_cast<int>(copy.size()), seen.get(), &status), c.answered ? 1 : -1);
    if (c.answered) {
      EXPECT_EQ(seen->msgGlobalData.msgMaxSize, 1600u);
    }
    send(m);
    snmp_timer();
    std::vector<message_list> r = replies();
    ASSERT_EQ(r.size(), c.answered ? 1u : 0u);
    EXPECT_EQ(pCsta->fail_parse, c.answered ? 0u : 1u);
    if (!c.answered) continue;
    auto reply = decode(r[0]);
    EXPECT_EQ(reply->pdu_type, PDU_RESPONSE);
    EXPECT_EQ(reply->msgGlobalData.msgID, c.echoed);
  }
}

// A request of another version than the process speaks is dropped: a reply
// would go out in the process's version, built from nothing of the
// request's (an SNMPv2c Set to an SNMPv3 agent drew an SNMPv3 Response
// signed as the previous request's user). Nothing reaches a handler.
TEST_F(Agent, RequestsOfAnotherVersionAreDropped) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  const Oid obj = under(kTestMib, {2, 0});
  // authuser's request leaves its header and keys behind in the loop.
  auto r = ask(v3_request(PDU_GET, 80, {obj}, "authuser", 0x01, kLocalTime));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pdu_type, PDU_RESPONSE);

  for (uint8_t version : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int{version});
    snmpVersion = version;
    const Bytes set = request(PDU_SET, 81, {obj}, 0x04, octets("community set"));
    snmpVersion = 3;
    send(set);
    snmp_timer();
    EXPECT_TRUE(replies().empty());
  }
  EXPECT_EQ(test_mib.text2, "initial");
  EXPECT_TRUE(test_mib.sets.empty());
  EXPECT_EQ(pCsta->fail_parse, 2u);

  // An SNMPv2c process: an SNMPv3 discovery draws no Report, a v1 request
  // no Response; its own version is answered.
  snmpVersion = 1;
  send(agent_requests().at("v3_discovery"));
  snmpVersion = 0;
  const Bytes v1 = request(PDU_GET, 82, {obj});
  snmpVersion = 1;
  send(v1);
  snmp_timer();
  EXPECT_TRUE(replies().empty());
  r = ask(request(PDU_GET, 83, {obj}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->msgVersion, 1u);
  EXPECT_EQ(value_text(r->var[0]), "initial");
}

// A user is found per engine: a request (which carries our engine id) is
// authenticated only with a key localized to our engine. A remote engine's
// entry of the same user name, whose key an element holds, writes nothing.
TEST_F(Agent, OnlyKeysOfOurEngineAuthenticateRequests) {
  start_station(ProcessKeyShift());
  start_engine();
  v3_station();
  const char* remote_id = "80001f880470656572303031";
  const Oid obj = under(kTestMib, {2, 0});
  uint8_t remote_key[16];
  ASSERT_EQ(password_to_key_md5(reinterpret_cast<const uint8_t*>(kAuthPassword), 11, unhex(remote_id).data(), 12,
                                remote_key),
            1);
  // peeruser's Set to us as the holder of the remote engine's key signs it.
  add_user(3, "peeruser", 1, ENGINE_LOCAL_USER, kLocalEngineId);
  init_engine_para();
  std::memcpy(v3_engine[3].authKey, remote_key, sizeof remote_key);
  const Bytes reportable = v3_request(PDU_SET, 84, {obj}, "peeruser", 0x01, kLocalTime, true, 0x04, octets("peer"));
  const Bytes quiet = v3_request(PDU_SET, 85, {obj}, "peeruser", 0x01, kLocalTime, false, 0x04, octets("peer"));
  // The table as configured: peeruser of the remote engine only.
  snmpV3SecurityPara& peer = add_user(3, "peeruser", 1, ENGINE_REMOTE_PEER, remote_id);
  peer.remote_ip = kPeerIp;
  init_engine_para();
  ASSERT_EQ(hex(peer.authKey, 16), hex(remote_key, 16));

  auto r = ask(reportable);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pdu_type, PDU_REPORT);
  EXPECT_EQ(oid_text(r->var[0]), "1.3.6.1.6.3.15.1.1.3.0") << "no such user of our engine";
  send(quiet);
  snmp_timer();
  EXPECT_TRUE(replies().empty());
  EXPECT_TRUE(test_mib.sets.empty());
  // Nor when its msgID is that of a request of ours to the element still
  // waiting for its answer: that request's entry checks only what comes from
  // the element's engine.
  snmp_internal::request_outstanding(77, 3, kPeerIp, kPeerPort);
  send(quiet);
  snmp_timer();
  EXPECT_TRUE(replies().empty());
  EXPECT_TRUE(test_mib.sets.empty()) << "a key of the remote engine wrote to us";

  // A user of that name of our own engine as well: its own key is needed.
  add_user(6, "peeruser", 1, ENGINE_LOCAL_USER, kLocalEngineId);
  init_engine_para();
  r = ask(reportable);
  ASSERT_TRUE(r);
  EXPECT_EQ(oid_text(r->var[0]), "1.3.6.1.6.3.15.1.1.5.0") << "wrong digest";
  r = ask(v3_request(PDU_SET, 86, {obj}, "peeruser", 0x01, kLocalTime, true, 0x04, octets("ours")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pdu_type, PDU_RESPONSE);
  EXPECT_EQ(test_mib.text2, "ours");
}

// An OID of 32 sub-identifiers, as many as a binding holds, is answered
// like any other (it used to go unanswered: the reply could not be built).
TEST_F(Agent, OidsOfThirtyTwoSubIdentifiersAreAnswered) {
  start_station(ProcessKeyShift());
  start_engine();
  // sysDescr and 24 sub-identifiers of 0 (32 in all, 31 octets), made
  // without our builder.
  Bytes oid = unhex("2b06010201" "0101");
  oid.insert(oid.end(), 24, 0x00);
  const auto message = [&](uint8_t pdu) {
    const Bytes binding = tlv(0x30, cat({tlv(0x06, oid), unhex("0500")}));
    return tlv(0x30, cat({unhex("020101"), tlv(0x04, octets("public")),
                          tlv(pdu, cat({unhex("02015a020100020100"), tlv(0x30, binding)}))}));
  };
  for (uint8_t pdu : {uint8_t{0xA0}, uint8_t{0xA1}}) {
    SCOPED_TRACE(int{pdu});
    auto r = ask(message(pdu));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pdu_type, PDU_RESPONSE);
    EXPECT_EQ(r->request_id, 0x5au);
    ASSERT_EQ(r->var_num, 1);
    if (pdu == 0xA0) {
      EXPECT_EQ(r->var[0].oidlen, 32);
      EXPECT_EQ(r->var[0].vartype, SNMP_NO_SUCH_OBJECT);
    }
  }
}

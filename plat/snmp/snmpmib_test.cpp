// The engine's own MIB (counter slots, system group) read through the agent
// loop, and the time master's traps on a clock that stands still.
#include "snmpmib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snmp_agent_fixture.h"

using namespace snmp_test;

namespace {

const Oid kCounters = {1, 3, 6, 1, 4, 1, 32473, 1, 3, 2, 3, 3, 1};
const Oid kSystem = {1, 3, 6, 1, 2, 1, 1};
const Oid kTimeTrap = {1, 3, 6, 1, 4, 1, 32473, 2, 4, 1, 0};

class EngineMib : public AgentStation {
 protected:
  std::unique_ptr<snmp_pdu> get(const std::vector<Oid>& oids) { return ask(request(PDU_GET, 33, oids)); }
  static std::string log() { return debug_buf; }
};

// A time-master trap value: sender system and subsystem, the master's time,
// the system type at 21 (no serial number) or 26, the serial number at 39.
Bytes time_value(uint8_t system, uint8_t subsystem, uint32_t time, uint8_t type, size_t length = 22,
                 const Bytes& serial = {}) {
  Bytes v(length, 0);
  v[0] = system;
  v[1] = subsystem;
  for (int i = 0; i < 4; ++i) v[2 + i] = static_cast<uint8_t>(time >> (24 - 8 * i));
  if (length > 21) v[21] = type;
  if (length > 26) v[26] = type;
  for (size_t i = 0; i < serial.size() && 39 + i < length; ++i) v[39 + i] = serial[i];
  return v;
}

class TimeMaster : public EngineMib {
 protected:
  void start(uint32_t shift) {
    start_station(shift);
    start_engine();
    heartbeat_init(0x0301);
    snmpTimeMaster[0] = inet_addr("127.0.16.5");
    snmpTimeMaster[1] = inet_addr("127.0.16.6");
    snmpTimeMasterNum = 2;
    debug_mask = SNMP_LOG_SYS;
  }
  // One binding of a trap from `from`, as the agent hands it over; a
  // length below the value's size hands over only its start.
  static void trap(const char* from, const Bytes& value, const Oid& oid = kTimeTrap, size_t length = 0) {
    snmp_addr addr{};
    addr.remote_ip = inet_addr(from);
    addr.remote_port = 4957;
    Oid o = oid;
    Bytes v = value;
    time_sync(static_cast<BYTE>(o.size()), o.data(), v.data(), static_cast<WORD>(length ? length : v.size()), &addr);
  }
  time_t now() { return clock_.now().tv_sec; }

  // The master's engine, and a password of its own.
  static constexpr const char* kMasterEngineId = "80001f88046d617374657231";
  static constexpr const char* kMasterPassword = "master's own";

  // The master's entry for us (entry 5, timeuser, as the master holds it)
  // and ours for the master (entry 6: a remote engine bound to the master's
  // address, naming its engine, with the password only the two hold).
  void master_entry() {
    snmpV3SecurityPara& to_us = add_user(5, "timeuser", 1, ENGINE_REMOTE_PEER, kLocalEngineId);
    to_us.remote_ip = kAgentIp;
    to_us.remote_port = SNMP_AGENT_PORT;
    snprintf(to_us.authPassword, sizeof to_us.authPassword, "%s", kMasterPassword);
    snmpV3SecurityPara& master = add_user(6, "timeuser", 1, ENGINE_REMOTE_PEER, kMasterEngineId);
    master.remote_ip = inet_addr("127.0.16.5");
    snprintf(master.authPassword, sizeof master.authPassword, "%s", kMasterPassword);
    init_engine_para();
    ours_ = manager_engine;
  }
  // An SNMPv3 station with the master's entry.
  void start_with_master() {
    start(ProcessKeyShift());
    v3_station();
    master_entry();
  }
  // A time trap as the master builds it under its own engine at `boots`
  // and `uptime`, telling the time `master_time`, with its entry for the
  // destination `to` (with `flags` when given); then we are ourselves
  // again.
  Bytes master_trap(uint32_t boots, uint32_t uptime, time_t master_time, const char* engine = kMasterEngineId,
                    uint16_t to = SNMP_AGENT_PORT, int flags = -1) {
    set_hex(manager_engine.securityEngineID, engine);
    manager_engine.boots = boots;
    manager_engine.authInTime = uptime;
    auto pdu = new_pdu(PDU_TRAP_V2, 1);
    add_binding(*pdu, kTimeTrap, 0x04, time_value(1, 1, static_cast<uint32_t>(master_time), 5));
    if (flags >= 0) {
      request_header(*pdu, 1, static_cast<uint8_t>(flags), engine, boots, uptime, "timeuser");
      to = 0;  // for no destination the builder knows: the header goes as given
    }
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int n = build_snmpmsg(buf, pdu.get(), to ? kAgentIp : 0, to);
    EXPECT_GT(n, 0);
    manager_engine = ours_;
    return Bytes(buf, buf + std::max(n, 0));
  }
  static void trap_from_master(const Bytes& m, const char* from = "127.0.16.5", uint16_t port = SNMP_AGENT_PORT) {
    send(m, inet_addr(from), port);
    snmp_timer();
  }
  // Our request for the master's boots and time, which the engine sends
  // the master's agent (at `port`) from the agent port; nothing when none
  // was sent.
  std::unique_ptr<snmp_pdu> asked(uint16_t port = SNMP_AGENT_PORT) {
    std::vector<message_list> r = replies();
    if (r.empty()) return nullptr;
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].msgDstIP, inet_addr("127.0.16.5"));
    EXPECT_EQ(r[0].msgDstPort, port);
    EXPECT_EQ(r[0].msgSrcPort, SNMP_AGENT_PORT);
    return decode(r[0]);
  }
  // The master's agent (at `port`) answers it, at engine boots `boots` and
  // time `uptime`, as an agent answers a request out of its time window: an
  // authenticated Report of usmStatsNotInTimeWindows.
  void master_answers(const snmp_pdu& request, uint32_t boots, uint32_t uptime, uint16_t port = SNMP_AGENT_PORT) {
    auto report = new_pdu(PDU_REPORT, request.request_id);
    add_binding(*report, {1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0}, 0x41, {1});
    request_header(*report, request.msgGlobalData.msgID, 0x01, kMasterEngineId, boots, uptime, "timeuser");
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int n = build_snmpmsg(buf, report.get(), 0, 0);
    ASSERT_GT(n, 0);
    trap_from_master(Bytes(buf, buf + n), "127.0.16.5", port);
  }
  // The first trap of the master in a life is not believed: the master is
  // asked, and answers.
  void meet_master(uint32_t boots, uint32_t uptime, time_t master_time) {
    trap_from_master(master_trap(boots, uptime, master_time));
    auto request = asked();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->pdu_type, PDU_GET);
    EXPECT_STREQ(request->msgSecurityParameters.msgUserName, "timeuser");
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(request->msgSecurityParameters.msgAuthoritativeEngineID), 12),
              kMasterEngineId);
    master_answers(*request, boots, uptime);
  }

  snmpV3SecurityPara ours_{};
};

}  // namespace

// At 10:20 the slot of 10:15 is being counted; 10:00 was opened when the
// engine started at 10:00:05; 10:30 has not been opened since.
TEST_F(EngineMib, CounterSlots) {
  start_station(ProcessKeyShift(), kTenTwenty - 20 * 60 + 5);
  start_engine();
  debug_mask = SNMP_LOG_MIB;
  SnmpCsta[40].get_in = 0x01020304;
  clock_.set_now(kTenTwenty - 5 * 60);  // 10:15: slot 41 opens
  for (int i = 0; i < 26; ++i) snmp_timer();
  clock_.set_now(kTenTwenty);
  ASSERT_EQ(snmp_ins, 41);

  debug_buf[0] = 0;
  auto r = get({under(kCounters, {41}),
                under(kCounters, {40}),
                under(kCounters, {42}),
                under(kCounters, {96}),
                {1, 3, 6, 1, 4, 1, 32473, 1, 3, 2, 3, 3, 2, 5},
                under(kCounters, {40, 0})});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->var_num, 6);
  EXPECT_EQ(r->var[0].vartype, SNMP_NO_SUCH_INSTANCE) << "the slot being counted";
  EXPECT_EQ(r->var[1].vartype, 0x04);
  ASSERT_EQ(r->var[1].msglen, 64);
  Bytes record(r->var[1].msg, r->var[1].msg + 64);
  EXPECT_EQ(hex(Bytes(record.begin(), record.begin() + 4)), "65e59ba5") << "opened at 10:00:05, big-endian";
  EXPECT_EQ(hex(Bytes(record.begin() + 20, record.begin() + 24)), "01020304") << "get_in, the sixth word";
  EXPECT_EQ(r->var[2].vartype, SNMP_NULL) << "never opened";
  EXPECT_EQ(r->var[2].msglen, 0);
  EXPECT_EQ(r->var[3].vartype, SNMP_NO_SUCH_INSTANCE);
  EXPECT_EQ(r->var[4].vartype, SNMP_NO_SUCH_INSTANCE);
  EXPECT_EQ(r->var[5].vartype, SNMP_NO_SUCH_OBJECT);
  EXPECT_EQ(log(),
            "csta message not ready.instance=41\x1b[37m\r\nRespond csta message\x1b[37m\r\n"
            "csta message is expired\x1b[37m\r\ncsta message not ready.instance=96\x1b[37m\r\n");

  // Nothing is writable.
  r = ask(request(PDU_SET, 34, {under(kCounters, {40})}, 0x04, octets("x")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->var[0].vartype, SNMP_NO_SUCH_INSTANCE);
  EXPECT_EQ(SnmpCsta[40].get_in, 0x01020304u);
}

TEST_F(EngineMib, SystemGroupAnswersWithoutTheInstance) {
  start_station(ProcessKeyShift());
  start_engine();
  clock_.advance(12);
  auto r = get({under(kSystem, {1}), under(kSystem, {3}), under(kSystem, {4}), under(kSystem, {5}),
                under(kSystem, {3, 0}), under(kSystem, {2}), under(kSystem, {6})});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->var_num, 7);
  EXPECT_EQ(value_text(r->var[0]), "V1.0.01");
  EXPECT_EQ(r->var[1].vartype, 0x43);
  EXPECT_EQ(hex(r->var[1].msg, r->var[1].msglen), "04b0") << "12 s, in hundredths";
  EXPECT_EQ(value_text(r->var[2]), "Zentravix");
  EXPECT_EQ(value_text(r->var[3]), "SNMP Agent 0.0") << "identifiers never set";
  EXPECT_EQ(r->var[4].vartype, SNMP_NO_SUCH_OBJECT) << "the usual .0 instance gets nothing";
  EXPECT_EQ(r->var[5].vartype, SNMP_NO_SUCH_INSTANCE);
  EXPECT_EQ(r->var[6].vartype, SNMP_NO_SUCH_INSTANCE);

  heartbeat_init(0x0301);
  r = get({under(kSystem, {5})});
  ASSERT_TRUE(r);
  EXPECT_EQ(value_text(r->var[0]), "SNMP Agent 3.1");
}

// The snmpEngine group (RFC 3411) is the local engine as it stands: Get,
// GetNext and GetBulk through the agent, the INTEGERs as signed BER (boots
// of 200 need a leading zero octet), the walk ending past the last object.
TEST_F(EngineMib, SnmpEngineGroupIsTheLocalEngine) {
  start_station(ProcessKeyShift());
  start_engine();
  set_hex(manager_engine.securityEngineID, "80001f88046d617374657231");
  manager_engine.boots = 200;
  manager_engine.authInTime = 0x7FFFFFFF;
  const Oid group = {1, 3, 6, 1, 6, 3, 10, 2, 1};
  const struct {
    Oid oid;
    uint8_t type;
    const char* value;
  } gets[] = {
      {under(group, {1, 0}), SNMP_OCTET_STRING, "80001f88046d617374657231"},
      {under(group, {2, 0}), SNMP_INTEGER, "00c8"},
      {under(group, {3, 0}), SNMP_INTEGER, "7fffffff"},
      {under(group, {4, 0}), SNMP_INTEGER, "05e9"},  // 1513
      {under(group, {5, 0}), SNMP_NO_SUCH_OBJECT, ""},
      {under(group, {2}), SNMP_NO_SUCH_INSTANCE, ""},
      {under(group, {2, 0, 0}), SNMP_NO_SUCH_OBJECT, ""},
  };
  std::vector<Oid> oids;
  for (const auto& g : gets) oids.push_back(g.oid);
  auto r = get(oids);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->var_num, std::size(gets));
  for (size_t i = 0; i < std::size(gets); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r->var[i].vartype, gets[i].type);
    EXPECT_EQ(hex(r->var[i].msg, r->var[i].msglen), gets[i].value);
  }

  // GetNext: from anywhere in the group to the next object, and
  // endOfMibView (the OID asked) after the last.
  const struct {
    Oid asked;
    std::string next;
    uint8_t type;
  } nexts[] = {
      {group, "1.3.6.1.6.3.10.2.1.1.0", SNMP_OCTET_STRING},
      {under(group, {0}), "1.3.6.1.6.3.10.2.1.1.0", SNMP_OCTET_STRING},
      {under(group, {1, 0}), "1.3.6.1.6.3.10.2.1.2.0", SNMP_INTEGER},
      {under(group, {2}), "1.3.6.1.6.3.10.2.1.2.0", SNMP_INTEGER},
      {under(group, {3, 7}), "1.3.6.1.6.3.10.2.1.4.0", SNMP_INTEGER},
      {under(group, {4, 0}), "1.3.6.1.6.3.10.2.1.4.0", SNMP_END_OF_MIB_VIEW},
      {under(group, {9}), "1.3.6.1.6.3.10.2.1.9", SNMP_END_OF_MIB_VIEW},
  };
  oids.clear();
  for (const auto& n : nexts) oids.push_back(n.asked);
  r = ask(request(PDU_GETNEXT, 34, oids));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->var_num, std::size(nexts));
  for (size_t i = 0; i < std::size(nexts); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(oid_text(r->var[i]), nexts[i].next);
    EXPECT_EQ(r->var[i].vartype, nexts[i].type);
  }

  // GetBulk of the group: its four objects, then the end.
  auto bulk = new_pdu(PDU_GETBULK, 35);
  bulk->non_repeaters = 0;
  bulk->max_repetitions = 10;
  add_binding(*bulk, group);
  BYTE buf[SNMP_MSG_MAX_BUILT];
  const int n = build_snmpmsg(buf, bulk.get(), kAgentIp, SNMP_AGENT_PORT);
  ASSERT_GT(n, 0);
  r = ask(Bytes(buf, buf + n));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->var_num, 5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(oid_text(r->var[i]), "1.3.6.1.6.3.10.2.1." + std::to_string(i + 1) + ".0");
  EXPECT_EQ(hex(r->var[2].msg, r->var[2].msglen), "7fffffff");
  EXPECT_EQ(r->var[4].vartype, SNMP_END_OF_MIB_VIEW);
}

TEST_F(TimeMaster, FirstSenderLeadsAndTheNinthForeignTrapTakesOver) {
  start(ProcessKeyShift());
  const time_t t0 = now();
  trap("127.0.16.5", time_value(1, 1, static_cast<uint32_t>(t0 + 1), 5));
  EXPECT_EQ(master_host, inet_addr("127.0.16.5"));
  EXPECT_EQ(master_timeout, 8);
  EXPECT_EQ(clock_.set_calls(), 0) << "one second is within the dead band";
  trap("127.0.16.5", time_value(1, 1, static_cast<uint32_t>(t0 - 1), 7));
  EXPECT_EQ(clock_.set_calls(), 0);
  clock_.set_now(t0, 250000);
  trap("127.0.16.5", time_value(1, 1, static_cast<uint32_t>(t0 + 2), 5));
  EXPECT_EQ(clock_.set_calls(), 1);
  EXPECT_EQ(now(), t0 + 2);
  EXPECT_EQ(clock_.now().tv_usec, 250000) << "the microseconds are kept";
  EXPECT_EQ(log(), "change master host to 7F001005\x1b[37m\r\nsystem's time is changed by 7F001005\n\x1b[37m\r\n");

  debug_buf[0] = 0;
  for (int i = 1; i <= 8; ++i) trap("127.0.16.6", time_value(2, 1, static_cast<uint32_t>(t0 + 100), 5));
  EXPECT_EQ(master_host, inet_addr("127.0.16.5"));
  EXPECT_EQ(master_timeout, 0);
  EXPECT_EQ(clock_.set_calls(), 1);
  EXPECT_EQ(log().rfind("Found another master,ip=7F001006.current master=7F001005,timeout=7\n\x1b[37m\r\n"
                        "Found another master,ip=7F001006.current master=7F001005,timeout=6\n\x1b[37m\r\n",
                        0),
            0u);
  trap("127.0.16.6", time_value(2, 1, static_cast<uint32_t>(t0 + 100), 5));
  EXPECT_EQ(master_host, inet_addr("127.0.16.6"));
  EXPECT_EQ(master_timeout, 8);
  EXPECT_EQ(clock_.set_calls(), 2);
  EXPECT_EQ(now(), t0 + 100);
}

TEST_F(TimeMaster, TrapsThatAreIgnored) {
  start(ProcessKeyShift());
  const uint32_t ahead = static_cast<uint32_t>(now() + 60);
  const struct {
    const char* name;
    const char* from;
    Bytes value;
    Oid oid;
    size_t length;
  } ignored[] = {
      {"own trap", "127.0.16.5", time_value(3, 1, ahead, 5), kTimeTrap, 0},
      {"system type", "127.0.16.5", time_value(1, 1, ahead, 6), kTimeTrap, 0},
      {"another trap", "127.0.16.5", time_value(1, 1, ahead, 5), {1, 3, 6, 1, 4, 1, 32473, 2, 3, 1, 0}, 0},
      {"unlisted sender", "127.0.16.7", time_value(1, 1, ahead, 5), kTimeTrap, 0},
      // The type byte lies just past the value handed over.
      {"short value", "127.0.16.5", time_value(1, 1, ahead, 5), kTimeTrap, 21},
  };
  for (const auto& c : ignored) {
    SCOPED_TRACE(c.name);
    trap(c.from, c.value, c.oid, c.length);
    EXPECT_EQ(master_host, 0u);
    EXPECT_EQ(clock_.set_calls(), 0);
  }
  snmp_set_timenosync();
  trap("127.0.16.5", time_value(1, 1, ahead, 5));
  EXPECT_EQ(clock_.set_calls(), 0);
  snmp_synctime_flag = 1;
  snmpTimeMasterNum = 0;  // none configured: no trap sets the clock
  trap("127.0.16.5", time_value(1, 1, ahead, 5));
  EXPECT_EQ(clock_.set_calls(), 0);
  EXPECT_EQ(log(), "");
}

TEST_F(TimeMaster, SerialNumberChoosesTheMaster) {
  start(ProcessKeyShift());
  snmp_init_serial_number("12345678");
  const uint32_t ahead = static_cast<uint32_t>(now() + 60);
  trap("127.0.16.5", time_value(1, 1, ahead, 5, 43, {0x87, 0x65, 0x43, 0x21}));
  trap("127.0.16.5", time_value(1, 1, ahead, 5, 43, {0x12, 0x34, 0x56, 0x78}), kTimeTrap, 42);  // short
  Bytes type_at_21 = time_value(1, 1, ahead, 0, 43, {0x12, 0x34, 0x56, 0x78});
  type_at_21[21] = 5;
  trap("127.0.16.5", type_at_21);
  EXPECT_EQ(clock_.set_calls(), 0);
  trap("127.0.16.5", time_value(1, 1, ahead, 7, 43, {0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(clock_.set_calls(), 1);
  EXPECT_EQ(now(), ahead);
}

// A clock that cannot be set (a process without the right) is said so at
// the error and time-sync masks, never as changed.
TEST_F(TimeMaster, AClockThatCannotBeSetIsSaidSo) {
  start(ProcessKeyShift());
  debug_mask = SNMP_LOG_SYS;
  clock_.refuse_set(true);
  trap("127.0.16.5", time_value(1, 1, static_cast<uint32_t>(now() + 60), 5));
  EXPECT_EQ(clock_.set_calls(), 1);
  EXPECT_EQ(master_host, inet_addr("127.0.16.5"));
  EXPECT_EQ(log(), "change master host to 7F001005\x1b[37m\r\n" +
                       error_line("Fail to change system's time by 127.0.16.5: Operation not permitted"));
}

// Through the agent: SNMPv2c traps of a listed sender set the clock; under
// SNMPv3 only an authenticated one does, and only once this life knows the
// master's boots and time from its answer to a request of our own: the
// first trap heard of it sets nothing, and has the engine ask the master.
TEST_F(TimeMaster, SNMPv3TrapsMustBeAuthenticated) {
  start_with_master();
  const time_t t0 = now();
  trap_from_master(master_trap(7, 1000, t0 + 60, kMasterEngineId, 0, 0x00));
  EXPECT_EQ(pCsta->trap_in, 0u) << "below its user's level: dropped before any handler";
  EXPECT_FALSE(asked());
  trap_from_master(master_trap(7, 1000, t0 + 60));
  EXPECT_EQ(pCsta->trap_in, 1u);
  EXPECT_EQ(clock_.set_calls(), 0) << "nothing known of the master's engine in this life";
  auto request = asked();
  ASSERT_TRUE(request);
  trap_from_master(master_trap(7, 1000, t0 + 60));
  EXPECT_FALSE(asked()) << "asked at most once every few seconds";
  EXPECT_EQ(clock_.set_calls(), 0);
  master_answers(*request, 7, 1001);
  // Two traps of the same second as the answer: the second moves on too.
  trap_from_master(master_trap(7, 1001, t0 + 1));
  trap_from_master(master_trap(7, 1001, t0 + 60));
  EXPECT_EQ(clock_.set_calls(), 1);
  EXPECT_EQ(now(), t0 + 60);

  snmpVersion = 1;
  master_host = 0;
  clock_.advance(-60);
  auto pdu = new_pdu(PDU_TRAP_V2, 1);
  add_binding(*pdu, kTimeTrap, 0x04, time_value(1, 1, static_cast<uint32_t>(t0 + 60), 5));
  BYTE buf[SNMP_MSG_MAX_BUILT];
  const int n = build_snmpmsg(buf, pdu.get(), kAgentIp, SNMP_AGENT_PORT);
  ASSERT_GT(n, 0);
  send(Bytes(buf, buf + n), inet_addr("127.0.16.6"));
  snmp_timer();
  EXPECT_EQ(clock_.set_calls(), 2);
  EXPECT_EQ(now(), t0 + 60);
}

// Only a key the master holds moves the clock: a trap checked with the
// entry of the master's own engine, under that engine. From the master's
// address (which any process on its network can send from), a holder of
// our local user's password, of another element's entry, or of another
// entry bound to the master's address, under a made-up engine id or the
// master's, sets nothing; the first such refusal is said at the error mask,
// naming the master. The master's genuine traps go on setting the clock.
TEST_F(TimeMaster, OnlyTheKeyOfTheMastersOwnEngineMovesTheClock) {
  start_with_master();
  // Their entries for us, as the forgers hold them: our local user authuser
  // (entry 9) and another element's user (entry 10); and our entry of
  // another user bound to the master's address (at another port), of an
  // engine not yet known (entry 11), as a forger holds it too (entry 12).
  add_user(9, "authuser", 1, ENGINE_REMOTE_PEER, kLocalEngineId).remote_ip = kAgentIp;
  v3_engine[9].remote_port = 4958;
  add_user(10, "elemuser", 1, ENGINE_REMOTE_PEER, kLocalEngineId).remote_ip = kAgentIp;
  v3_engine[10].remote_port = 4959;
  add_user(13, "elemuser", 1, ENGINE_REMOTE_PEER, "80001f880465656c656d3031").remote_ip = inet_addr("127.0.16.9");
  add_user(11, "mgruser", 1, ENGINE_REMOTE_PEER, "000000000000000000000000").remote_ip = inet_addr("127.0.16.5");
  v3_engine[11].remote_port = 161;
  add_user(12, "mgruser", 1, ENGINE_REMOTE_PEER, kLocalEngineId).remote_ip = kAgentIp;
  v3_engine[12].remote_port = 4960;
  init_engine_para();
  debug_mask = SNMP_LOG_ERROR | SNMP_LOG_SYS;
  const time_t t0 = now();
  const char* made_up = "80001f880466616b65303031";
  const struct {
    const char* name;
    const char* engine;
    uint16_t entry_port;  // the forger's entry for us
  } forged[] = {
      {"our local user's password, a made-up engine", made_up, 4958},
      {"our local user's password, the master's engine", kMasterEngineId, 4958},
      {"another element's password, a made-up engine", made_up, 4959},
      {"another entry bound to the master's address, a made-up engine", made_up, 4960},
      {"another entry bound to the master's address, the master's engine", kMasterEngineId, 4960},
  };
  uint32_t uptime = 100;
  for (const auto& c : forged) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i) trap_from_master(master_trap(7, uptime++, t0 + 365 * 86400, c.engine, c.entry_port));
    EXPECT_EQ(clock_.set_calls(), 0);
    EXPECT_EQ(master_host, 0u);
    EXPECT_FALSE(asked()) << "a forger has the master asked nothing";
  }
  // Said once for each entry that checked a forgery (another element's
  // entry checks nothing from the master's address).
  const auto said = [](const std::string& line) {
    size_t n = 0;
    for (size_t at = log().find(line); at != std::string::npos; at = log().find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(said(error_line("Time trap of master 127.0.16.5 (userName = authuser) refused: not checked with the entry "
                            "of the master's own engine")),
            1u)
      << log();
  EXPECT_EQ(said(error_line("Time trap of master 127.0.16.5 (userName = mgruser) refused: the master's entry names no "
                            "engine id")),
            1u);

  meet_master(7, uptime++, t0 + 60);
  trap_from_master(master_trap(7, uptime++, t0 + 60));
  EXPECT_EQ(clock_.set_calls(), 1);
  EXPECT_EQ(now(), t0 + 60);
}

// An authenticated trap is held to our notion of its engine's boots and
// time, vouched for by the master's answer and running on with our clock:
// the same trap sent again, at once or a day later, does not set the clock
// back, nor a trap that is no later than one heard before.
TEST_F(TimeMaster, ReplayedSNMPv3TrapsAreRefused) {
  start_with_master();
  const time_t t0 = now();
  meet_master(7, 999, t0 + 60);
  const Bytes first = master_trap(7, 1000, t0 + 60);
  trap_from_master(first);
  ASSERT_EQ(clock_.set_calls(), 1);
  ASSERT_EQ(now(), t0 + 60);
  clock_.set_now(t0 - 3600);
  trap_from_master(first);
  EXPECT_EQ(clock_.set_calls(), 1) << "the same trap at once";

  clock_.advance(24 * 3600);
  trap_from_master(first);
  EXPECT_EQ(clock_.set_calls(), 1) << "a day-old trap";
  trap_from_master(master_trap(6, 1000 + 24 * 3600, t0));
  EXPECT_EQ(clock_.set_calls(), 1) << "an earlier boot";
  trap_from_master(master_trap(7, 1000 + 24 * 3600 - 151, t0));
  EXPECT_EQ(clock_.set_calls(), 1) << "more than 150 s behind";
  EXPECT_EQ(pCsta->trap_in, 3u) << "none of the old ones reached a handler";

  // The sender's genuine traps go on: the clock we set ourselves does not
  // move our notion of its time.
  trap_from_master(master_trap(7, 1000 + 24 * 3600 - 150, t0 + 24 * 3600 + 200));
  EXPECT_EQ(clock_.set_calls(), 2);
  EXPECT_EQ(now(), t0 + 24 * 3600 + 200);
  // A later boot of the sender is taken from its answer, not its trap.
  replies();  // the asks the old ones had sent
  clock_.advance(11);
  trap_from_master(master_trap(8, 5, t0 + 24 * 3600 + 400));
  EXPECT_EQ(clock_.set_calls(), 2) << "a later boot of the sender, before it answered";
  auto request = asked();
  ASSERT_TRUE(request);
  master_answers(*request, 8, 6);
  trap_from_master(master_trap(8, 7, t0 + 24 * 3600 + 400));
  EXPECT_EQ(clock_.set_calls(), 3) << "a later boot of the sender";
  trap_from_master(master_trap(7, 1000 + 24 * 3600 + 300, t0));
  EXPECT_EQ(clock_.set_calls(), 3) << "the boot before the one learned last";
}

// The master restarts after more than 150 s of uptime: its next traps carry
// its higher boots and its time near 0 again; once its answer has told
// them, they go on setting the clock; its traps from before the restart do
// not.
TEST_F(TimeMaster, SyncGoesOnAfterTheMasterRestarts) {
  start_with_master();
  const time_t t0 = now();
  meet_master(4, 9, t0 + 60);
  trap_from_master(master_trap(4, 10, t0 + 60));
  ASSERT_EQ(clock_.set_calls(), 1);
  clock_.advance(160);
  const Bytes before = master_trap(4, 170, now() + 60);
  trap_from_master(before);
  ASSERT_EQ(clock_.set_calls(), 2);

  clock_.advance(30);  // the master restarts
  trap_from_master(master_trap(5, 5, now() + 60));
  EXPECT_EQ(clock_.set_calls(), 2) << "the restarted master, before it answered";
  auto request = asked();
  ASSERT_TRUE(request);
  master_answers(*request, 5, 5);
  trap_from_master(master_trap(5, 5, now() + 60));
  EXPECT_EQ(clock_.set_calls(), 3) << "the restarted master";
  clock_.advance(3600);
  trap_from_master(before);
  EXPECT_EQ(clock_.set_calls(), 3) << "a trap from before the restart";
  trap_from_master(master_trap(5, 3605, now() - 60));
  EXPECT_EQ(clock_.set_calls(), 4);
}

// Neither a forged answer nor a late copy moves the clock. An
// unauthenticated Report with our request's msgID (seen on the wire) from
// the master's address teaches nothing and leaves the request to the
// master's real answer. A copy of the master's trap of the latest second
// that it sent another node, replayed to us later in the time window, is
// not taken as new.
TEST_F(TimeMaster, ForgedAnswersAndLateCopiesMoveNoClock) {
  start_with_master();
  const time_t t0 = now();
  trap_from_master(master_trap(7, 1000, t0));
  auto request = asked();
  ASSERT_TRUE(request);
  auto forged = new_pdu(PDU_REPORT, request->request_id);
  add_binding(*forged, {1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0}, 0x41, {1});
  request_header(*forged, request->msgGlobalData.msgID, 0x00, kMasterEngineId, 0, 0, "timeuser");
  BYTE buf[SNMP_MSG_MAX_BUILT];
  const int n = build_snmpmsg(buf, forged.get(), 0, 0);
  ASSERT_GT(n, 0);
  trap_from_master(Bytes(buf, buf + n));
  master_answers(*request, 7, 1000);

  clock_.advance(1);
  const Bytes to_us = master_trap(7, 1001, t0 + 1000);
  const Bytes to_another_node = master_trap(7, 1001, t0 + 1000);
  trap_from_master(to_us);
  ASSERT_EQ(clock_.set_calls(), 1) << "the master's real answer was heard";
  clock_.advance(140);
  trap_from_master(to_another_node);
  EXPECT_EQ(clock_.set_calls(), 1) << "a copy of a second long past";
  EXPECT_EQ(now(), t0 + 1000 + 140);
}

// After our restart nothing is known of the master's engine: time traps
// captured in an earlier life (one we heard, one sent while we were down)
// and replayed in the order they were sent set no clock, whether or not the
// master answers; once it has, they are older than what it said and
// refused, and its next trap sets the clock.
TEST_F(TimeMaster, TrapsOfAnEarlierLifeMoveNoClockAfterARestart) {
  start_with_master();
  const time_t t0 = now();
  meet_master(7, 990, t0);
  // A month ago: the master's traps every 10 s; the last one sent while we
  // were down.
  std::vector<Bytes> captured;
  for (uint32_t i = 0; i < 4; ++i) {
    clock_.advance(10);
    captured.push_back(master_trap(7, 1000 + 10 * i, now()));
    if (i < 3) trap_from_master(captured.back());
  }
  ASSERT_EQ(clock_.set_calls(), 0) << "all on time";

  // We restart a month later.
  clock_.advance(30 * 86400);
  snmp_internal::engine_notions_reset();
  snmp_internal::time_sync_reset();
  master_host = 0;
  for (const Bytes& m : captured) trap_from_master(m);
  EXPECT_EQ(clock_.set_calls(), 0) << "replays before the master answered";
  auto request = asked();
  ASSERT_TRUE(request) << "the first of them had the master asked";
  master_answers(*request, 7, 1030 + 30 * 86400);
  for (const Bytes& m : captured) trap_from_master(m);
  EXPECT_EQ(clock_.set_calls(), 0) << "replays after it answered";
  trap_from_master(master_trap(7, 1030 + 30 * 86400 + 5, t0 + 40 + 30 * 86400 + 120));
  EXPECT_EQ(clock_.set_calls(), 1) << "the master's next trap";
  EXPECT_EQ(now(), t0 + 40 + 30 * 86400 + 120);
}

// A master whose saved state was wiped sends under lower boots: its traps
// are refused as old, and the master is asked again; its authenticated
// answer is its word, and its traps set the clock again.
TEST_F(TimeMaster, AMasterThatLostItsStateIsAskedAgain) {
  start_with_master();
  const time_t t0 = now();
  meet_master(9, 5000, t0);
  clock_.advance(20);
  trap_from_master(master_trap(1, 3, t0 + 100));
  EXPECT_EQ(clock_.set_calls(), 0);
  auto request = asked();
  ASSERT_TRUE(request);
  master_answers(*request, 1, 4);
  trap_from_master(master_trap(1, 5, t0 + 100));
  EXPECT_EQ(clock_.set_calls(), 1);
}

// A master that lost its saved state keeps its engine id and keys: what
// its earlier life sent stays authentic, and lies ahead of its new life. A
// time trap captured a day earlier and replayed after the node followed
// the master back (through its fresh answer) sets no clock, whether the
// master restarted at the same boots while the node ran on, both restarted
// and the replay came first, or the master fell from boots 9 to 1; the
// master's own next trap does.
TEST_F(TimeMaster, AnEarlierLifeOfTheMasterMovesNoClock) {
  const struct {
    const char* name;
    uint32_t old_boots;  // the earlier life
    uint32_t new_boots;  // the life after the wipe
    bool node_restarts;
  } cases[] = {
      {"the same boots, the node running on", 1, 1, false},
      {"the same boots, both restarted, the replay first", 1, 1, true},
      {"from boots 9 to 1", 9, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_with_master();
    const int sets = clock_.set_calls();
    const time_t t0 = now();
    meet_master(c.old_boots, 100, t0);
    // A day on, the master's trap (its clock and ours agree) is captured.
    clock_.advance(86400);
    const Bytes captured = master_trap(c.old_boots, 86500, now());
    trap_from_master(captured);
    ASSERT_EQ(clock_.set_calls(), sets);
    // Another day on, the master's state is wiped and it starts again.
    clock_.advance(86400);
    replies();
    if (c.node_restarts) {
      snmp_internal::engine_notions_reset();
      snmp_internal::time_sync_reset();
      master_host = 0;
      trap_from_master(captured);
    } else {
      trap_from_master(master_trap(c.new_boots, 5, now()));
    }
    EXPECT_EQ(clock_.set_calls(), sets);
    auto request = asked();
    ASSERT_TRUE(request);
    master_answers(*request, c.new_boots, 6);
    clock_.advance(11);  // past the pace of the asks
    replies();
    trap_from_master(captured);
    EXPECT_EQ(clock_.set_calls(), sets) << "the day-old trap, replayed";
    EXPECT_EQ(now(), t0 + 2 * 86400 + 11);
    trap_from_master(master_trap(c.new_boots, 17, now() + 60));
    EXPECT_EQ(clock_.set_calls(), sets + 1) << "the master's own next trap";
    EXPECT_EQ(now(), t0 + 2 * 86400 + 11 + 60);
    TearDown();
  }
}

// Within the time window of the master's new life, after it lost its
// saved state, a trap of its earlier life cannot be told from the new
// life's by its boots and time: replayed, it moves no notion, and since it
// tells an earlier time, it steps the clock no further back than the
// master's new life does (said once); the master's own next trap sets the
// clock. So whether the node ran on or both restarted and the replay came
// first.
TEST_F(TimeMaster, AnEarlierLifesTrapWithinTheNewLifesWindowSetsNoClockBack) {
  for (const bool node_restarts : {false, true}) {
    SCOPED_TRACE(node_restarts ? "both restarted, the replay first" : "the node running on");
    start_with_master();
    debug_mask = SNMP_LOG_ERROR;
    const int sets = clock_.set_calls();
    const time_t t0 = now();
    meet_master(1, 100, t0);
    clock_.advance(20);
    const Bytes captured = master_trap(1, 120, now());  // tells t0 + 20
    trap_from_master(captured);
    clock_.advance(86400);  // a day on, the master is wiped: boots 1 again
    replies();
    if (node_restarts) {
      snmp_internal::engine_notions_reset();
      snmp_internal::time_sync_reset();
      master_host = 0;
      trap_from_master(captured);
    } else {
      trap_from_master(master_trap(1, 5, now()));
    }
    auto request = asked();
    ASSERT_TRUE(request);
    master_answers(*request, 1, 6);
    clock_.advance(11);
    replies();
    debug_buf[0] = '\0';
    const time_t before = now();
    trap_from_master(captured);
    trap_from_master(captured);
    EXPECT_EQ(clock_.set_calls(), sets) << "the earlier life's trap, within the new life's window";
    EXPECT_EQ(now(), before);
    EXPECT_EQ(log(), error_line("Time trap of master 127.0.16.5 would set the clock back 86411 s while the master's "
                                "earlier life may still be heard: not taken"));
    trap_from_master(master_trap(1, 17, now() + 60));
    EXPECT_EQ(clock_.set_calls(), sets + 1) << "the master's own next trap";
    EXPECT_EQ(now(), before + 60);
    TearDown();
  }
}

// The holder of element X's password answers the discovery of X's entry
// with the master's engine id (which the time entry learned by discovery
// and confirmed) and confirms it with a trap from X's address under X's
// key: the time entry holds it no more, but its own master's next trap,
// from the master's address, confirms it again, and sets the clock.
TEST_F(TimeMaster, AnElementsPasswordTakesNoTimeEntryForGood) {
  start_with_master();
  debug_mask = SNMP_LOG_ERROR;
  const uint32_t master = inet_addr("127.0.16.5"), x = inet_addr("127.0.16.9");
  std::memset(v3_engine[6].securityEngineID, 0, 12);
  std::memset(v3_engine[6].contextEngineID, 0, 12);
  snmpV3SecurityPara& element = add_user(9, "elemx", 1, ENGINE_REMOTE_PEER, "000000000000000000000000");
  element.remote_ip = x;
  element.remote_port = 161;
  snprintf(element.authPassword, sizeof element.authPassword, "%s", "x's own");
  init_engine_para();
  // An unauthenticated discovery Report to a request of `entry`, at the
  // collector's port.
  const auto discovery = [&](int entry, uint32_t ip, uint16_t port, const char* user, uint32_t msgID) {
    snmp_internal::request_outstanding(msgID, entry, ip, port);
    auto r = new_pdu(PDU_REPORT, 31);
    add_binding(*r, {1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0}, 0x41, {1});
    request_header(*r, msgID, 0x00, kMasterEngineId, 0, 0, user);
    BYTE buf[SNMP_MSG_MAX_BUILT];
    const int n = build_snmpmsg(buf, r.get(), 0, 0);
    EXPECT_GT(n, 0);
    send(Bytes(buf, buf + std::max(n, 0)), ip, port, 4968);
    snmp_addr at{};
    at.local_port = 4968;
    auto taken = new_pdu(0, 0);
    return snmp_receive(taken.get(), &at);
  };
  ASSERT_EQ(discovery(6, master, SNMP_AGENT_PORT, "timeuser", 600), 1);
  const time_t t0 = now();
  meet_master(7, 1000, t0);
  trap_from_master(master_trap(7, 1001, t0 + 60));
  ASSERT_EQ(clock_.set_calls(), 1) << "the time entry's id, learned and confirmed";

  ASSERT_EQ(discovery(9, x, 161, "elemx", 700), 1);
  auto forged = new_pdu(PDU_TRAP_V2, 1);
  add_binding(*forged, under(kTestMib, {1, 0}), 0x04, octets("x"));
  request_header(*forged, 5, 0x01, kMasterEngineId, 1, 1, "elemx");
  BYTE buf[SNMP_MSG_MAX_BUILT];
  const int n = build_snmpmsg(buf, forged.get(), 0, 0);  // X's password localized to the master's id
  ASSERT_GT(n, 0);
  debug_buf[0] = '\0';
  send(Bytes(buf, buf + n), x, 161);
  snmp_timer();
  EXPECT_EQ(log(), error_line("Engine 80001F88046D617374657231 confirmed by engine-9 (127.0.16.9:161) from its own "
                              "address, engine-6 (127.0.16.5:0) had learned it too and holds it no more until its own "
                              "element confirms it"));
  EXPECT_TRUE(snmp_internal::engine_id_provisional(6));

  clock_.advance(600);
  const time_t master_time = now() + 60;
  trap_from_master(master_trap(7, 1601, master_time));
  EXPECT_FALSE(snmp_internal::engine_id_provisional(6)) << "confirmed again by its master";
  EXPECT_TRUE(snmp_internal::engine_id_provisional(9));
  EXPECT_EQ(clock_.set_calls(), 2);
  EXPECT_EQ(now(), master_time);
}

// The master is asked only at its agent's port, the port its time entry
// names (none: the platform agent's port), never where a trap came from:
// its own traps may leave from any port (snmptrap, snmpd's trapsess), and a
// captured trap replayed from ports of an attacker's choosing has the
// master asked all the same, so the master's answer is what counts.
TEST_F(TimeMaster, TheMasterIsAskedOnlyAtItsAgentsPort) {
  start_with_master();
  const time_t t0 = now();
  const Bytes captured = master_trap(7, 1000, t0 + 60);
  trap_from_master(captured, "127.0.16.5", 40001);
  auto first = asked();
  ASSERT_TRUE(first) << "asked at the platform agent's port";
  clock_.advance(11);
  trap_from_master(captured, "127.0.16.5", 40002);
  auto second = asked();
  ASSERT_TRUE(second);
  master_answers(*second, 7, 1011);
  trap_from_master(master_trap(7, 1012, t0 + 100), "127.0.16.5", 50123);
  EXPECT_EQ(clock_.set_calls(), 1) << "the master's own trap, from an ephemeral port";
  EXPECT_EQ(now(), t0 + 100);

  // A master whose agent listens elsewhere: its time entry names the port.
  // An entry of another user for the master's host at any port (a poll
  // entry of its platform agent), whose engine id an unauthenticated
  // discovery Report taught it, changes nothing.
  snmp_internal::engine_notions_reset();
  snmp_internal::time_sync_reset();
  v3_engine[6].remote_port = 16612;
  snmpV3SecurityPara& poll = add_user(3, "mgruser", 1, ENGINE_REMOTE_PEER, "000000000000000000000000");
  poll.remote_ip = inet_addr("127.0.16.5");
  init_engine_para();
  snmp_internal::request_outstanding(600, 3, inet_addr("127.0.16.5"), SNMP_AGENT_PORT);
  auto discovery = new_pdu(PDU_REPORT, 31);
  add_binding(*discovery, {1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0}, 0x41, {1});
  request_header(*discovery, 600, 0x00, "80001f880466616b65303031", 0, 0, "mgruser");
  BYTE buf[SNMP_MSG_MAX_BUILT];
  const int n = build_snmpmsg(buf, discovery.get(), 0, 0);
  ASSERT_GT(n, 0);
  send(Bytes(buf, buf + n), inet_addr("127.0.16.5"), SNMP_AGENT_PORT, 4968);
  snmp_addr at{};
  at.local_port = 4968;
  auto taken = new_pdu(0, 0);
  ASSERT_EQ(snmp_receive(taken.get(), &at), 1);
  ASSERT_EQ(hex(poll.securityEngineID, 12), "80001f880466616b65303031");
  trap_from_master(master_trap(7, 1020, t0 + 200));
  auto request = asked(16612);
  ASSERT_TRUE(request);
  master_answers(*request, 7, 1020, 16612);
  trap_from_master(master_trap(7, 1021, t0 + 200), "127.0.16.5", 50124);
  EXPECT_EQ(clock_.set_calls(), 2);
  EXPECT_EQ(now(), t0 + 200);
}

// A master whose agent does not answer at the port its time entry names
// (the agent moved, or listens elsewhere): each ask names that port, and
// the next ask that finds the last one unanswered (also past its lifetime)
// says so once at the error mask, until the agent answers; a later silence
// is said again.
TEST_F(TimeMaster, AMasterWhoseAgentDoesNotAnswerIsSaidOnce) {
  for (const uint16_t remote_port : {uint16_t{0}, uint16_t{16612}}) {
    SCOPED_TRACE(remote_port);
    start_with_master();
    v3_engine[6].remote_port = remote_port;
    debug_mask = SNMP_LOG_ERROR | SNMP_LOG_SYS;
    const uint16_t port = remote_port != 0 ? remote_port : SNMP_AGENT_PORT;
    const std::string at = "127.0.16.5:" + std::to_string(port);
    const std::string ask_line = "ask time master " + at + " for its boots and time\x1b[37m\r\n";
    const std::string silence = error_line("Time master 127.0.16.5: its agent gave no answer at " + at +
                                           "; remotePort= of its time entry (engine-6) must name its agent's port");
    const time_t t0 = now();
    const int sets = clock_.set_calls();
    trap_from_master(master_trap(7, 1000, t0 + 60));
    ASSERT_TRUE(asked(port));
    EXPECT_EQ(log(), ask_line);
    debug_buf[0] = '\0';
    clock_.advance(200);
    trap_from_master(master_trap(7, 1200, t0 + 60));
    ASSERT_TRUE(asked(port));
    EXPECT_EQ(log(), silence + ask_line);
    debug_buf[0] = '\0';
    clock_.advance(11);
    trap_from_master(master_trap(7, 1211, t0 + 60));
    auto request = asked(port);
    ASSERT_TRUE(request);
    EXPECT_EQ(log(), ask_line) << "said once";
    master_answers(*request, 7, 1211, port);
    trap_from_master(master_trap(7, 1212, t0 + 60));
    EXPECT_EQ(clock_.set_calls(), sets + 1);

    // A copy of that trap has the master asked again; its agent has gone
    // silent since: said again at the ask after.
    clock_.advance(11);
    debug_buf[0] = '\0';
    trap_from_master(master_trap(7, 1212, t0 + 60));
    ASSERT_TRUE(asked(port));
    EXPECT_EQ(log(), ask_line);
    clock_.advance(11);
    trap_from_master(master_trap(7, 1212, t0 + 60));
    ASSERT_TRUE(asked(port));
    EXPECT_EQ(log(), ask_line + silence + ask_line);
    TearDown();
  }
}

// A time trap from another address than its entry names (snmptrap without
// --clientaddr on the master's host sends from 127.0.0.1) sets nothing, and
// the line says what did not match: the trap's address and engine, and the
// entries of its user with theirs. A user the table does not know keeps
// the parser's own line (and, as the master's engine is named, the line of
// the entries naming it).
TEST_F(TimeMaster, ATimeTrapFromAnotherAddressSaysWhatDidNotMatch) {
  start_with_master();
  debug_mask = SNMP_LOG_ERROR;
  const time_t t0 = now();
  const struct {
    const char* user;
    std::string line;
  } cases[] = {
      {"timeuser",
       "scan_snmpmsg: userName = timeuser from 127.0.0.1:40000 under engine 80001F88046D617374657231 fits none of "
       "its entries: engine-5 remoteIp=127.0.16.1 remotePort=4957 engineID=80001F88046F6D6361676E74; engine-6 "
       "remoteIp=127.0.16.5 remotePort=0 engineID=80001F88046D617374657231"},
      {"nobody",
       "scan_snmpmsg: unknow userName = nobody\x1b[37m\r\n\x1b[31mTraps of userName = nobody under engine "
       "80001F88046D617374657231 refused: the entries naming that engine have other users; an entry naming it "
       "with userName = nobody checks them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    snprintf(v3_engine[6].securityUserName, sizeof v3_engine[6].securityUserName, "%s", c.user);
    snprintf(v3_engine[5].securityUserName, sizeof v3_engine[5].securityUserName, "%s", c.user);
    const Bytes m = master_trap(7, 1000, t0 + 60);
    snprintf(v3_engine[6].securityUserName, sizeof v3_engine[6].securityUserName, "timeuser");
    snprintf(v3_engine[5].securityUserName, sizeof v3_engine[5].securityUserName, "timeuser");
    debug_buf[0] = '\0';
    trap_from_master(m, "127.0.0.1", 40000);
    EXPECT_EQ(log(), error_line(c.line));
    EXPECT_FALSE(asked());
    EXPECT_EQ(clock_.set_calls(), 0);
  }
}

// A master has one time entry. Our node also polls the master's host with
// another user under the master's engine id (entry 11, at port 161): the
// holder of that password, from the master's address, sets no clock, has
// the master asked nothing, and moves no notion the master's own traps are
// held to, however far ahead his traps claim to be.
TEST_F(TimeMaster, OnlyTheMastersTimeEntryMovesTheClock) {
  start_with_master();
  snmpV3SecurityPara& poll = add_user(11, "mgruser", 1, ENGINE_REMOTE_PEER, kMasterEngineId);
  poll.remote_ip = inet_addr("127.0.16.5");
  poll.remote_port = 161;
  // The forger's entry for us, with the poll password.
  add_user(12, "mgruser", 1, ENGINE_REMOTE_PEER, kLocalEngineId).remote_ip = kAgentIp;
  v3_engine[12].remote_port = 4960;
  init_engine_para();
  debug_mask = SNMP_LOG_ERROR | SNMP_LOG_SYS;
  const time_t t0 = now();
  for (uint32_t i = 0; i < 3; ++i) {
    trap_from_master(master_trap(7, 100000 + i, t0 + 10 * 365 * 86400, kMasterEngineId, 4960), "127.0.16.5",
                     static_cast<uint16_t>(161 + i));
    clock_.advance(11);
  }
  EXPECT_EQ(clock_.set_calls(), 0);
  EXPECT_EQ(master_host, 0u);
  EXPECT_FALSE(asked()) << "the poll entry's holder has the master asked nothing";
  EXPECT_EQ(log(), error_line("Time trap of master 127.0.16.5 (userName = mgruser) refused: not checked with the "
                              "entry of the master's own engine"));

  meet_master(7, 1000, t0 + 60);
  trap_from_master(master_trap(7, 1001, t0 + 60));
  EXPECT_EQ(clock_.set_calls(), 1);
  EXPECT_EQ(now(), t0 + 60);
}

// A master that starts again at the same boots (its saved state wiped in
// its first life, or an agent that keeps no boots) sends times far behind
// what we heard: its traps are dropped as old and it is asked; its
// authenticated answer to this life's fresh request is its word even with
// the earlier time: said as a restart, and its traps set the clock again.
TEST_F(TimeMaster, AMasterThatRestartsAtTheSameBootsIsFollowed) {
  start_with_master();
  debug_mask = SNMP_LOG_ERROR;
  const time_t t0 = now();
  meet_master(1, 5000, t0);
  trap_from_master(master_trap(1, 5001, t0 + 60));
  ASSERT_EQ(clock_.set_calls(), 1);
  clock_.advance(20);
  debug_buf[0] = '\0';
  trap_from_master(master_trap(1, 2, now() + 100));
  EXPECT_EQ(clock_.set_calls(), 1);
  auto request = asked();
  ASSERT_TRUE(request) << "dropped as old, and the master asked";
  master_answers(*request, 1, 3);
  EXPECT_NE(log().find(error_line("Engine 80001F88046D617374657231 of 127.0.16.5:4957 lost its state: time 5001 "
                                  "held at boots 1, 3 in its authenticated answer, taken")),
            std::string::npos)
      << log();
  trap_from_master(master_trap(1, 4, now() + 100));
  EXPECT_EQ(clock_.set_calls(), 2);
  EXPECT_EQ(now(), t0 + 80 + 100);
}

// Within the time window a restart at the same boots looks like a copy of
// an earlier trap: a vouched master's trap that comes after nothing new has
// the master asked, and its answer, earlier than what was heard before the
// ask, is taken as its restart at once.
TEST_F(TimeMaster, AMasterThatRestartsAtTheSameBootsWithinTheWindowIsAsked) {
  start_with_master();
  const time_t t0 = now();
  meet_master(1, 100, t0);
  trap_from_master(master_trap(1, 101, t0 + 60));
  ASSERT_EQ(clock_.set_calls(), 1);
  clock_.advance(11);
  trap_from_master(master_trap(1, 10, now() + 100));
  EXPECT_EQ(clock_.set_calls(), 1);
  auto request = asked();
  ASSERT_TRUE(request) << "a trap that moved nothing on";
  master_answers(*request, 1, 11);
  trap_from_master(master_trap(1, 12, now() + 100));
  EXPECT_EQ(clock_.set_calls(), 2);
  EXPECT_EQ(now(), t0 + 71 + 100);
}

// An answer is checked with its request's entry only under that entry's
// engine: the holder of element X's password answering a request of X's
// entry under the master's engine id (with X's key) answers nothing and
// vouches for nothing; a master's trap captured 600 s earlier then sets no
// clock, and X's request waits for X's own answer.
TEST_F(TimeMaster, AnAnswerUnderAnotherEngineVouchesForNothing) {
  start_with_master();
  const uint32_t x = inet_addr("127.0.16.9");
  snmpV3SecurityPara& element = add_user(9, "elemx", 1, ENGINE_REMOTE_PEER, "80001f880465656c656d3031");
  element.remote_ip = x;
  element.remote_port = 161;
  snprintf(element.authPassword, sizeof element.authPassword, "%s", "x's own");
  // The forger's entry: X's user and key under the master's engine id.
  add_user(13, "elemx", 1, ENGINE_REMOTE_PEER, kMasterEngineId);
  init_engine_para();
  std::memcpy(v3_engine[13].authKey, v3_engine[9].authKey, sizeof v3_engine[9].authKey);
  const time_t t0 = now();
  const Bytes captured = master_trap(6, 400, t0 - 600);
  clock_.advance(600);

  snmp_internal::request_outstanding(500, 9, x, 161);
  auto forged = new_pdu(PDU_RESPONSE, 31);
  add_binding(*forged, {1, 3, 6, 1, 2, 1, 1, 3, 0}, 0x43, {1});
  request_header(*forged, 500, 0x01, kMasterEngineId, 6, 399, "elemx");
  BYTE buf[SNMP_MSG_MAX_BUILT];
  const int n = build_snmpmsg(buf, forged.get(), 0, 0);
  ASSERT_GT(n, 0);
  std::memset(&v3_engine[13], 0, sizeof v3_engine[13]);
  init_engine_para();
  send(Bytes(buf, buf + n), x, 161);
  snmp_timer();
  EXPECT_EQ(snmp_internal::outstanding_entry(500, {x, 161}), 9) << "no answer of X's";

  trap_from_master(captured);
  EXPECT_EQ(clock_.set_calls(), 0);
  EXPECT_EQ(now(), t0 + 600);
}

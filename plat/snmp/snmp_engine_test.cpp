// SNMPv3 engine table: entry choice, user look-up, keys and engine time.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "snmp.h"
#include "snmpv3AuthCry.h"
#include "snmp_test_util.h"

using namespace snmp_test;

namespace {

uint32_t ip(const char* dotted) { return inet_addr(dotted); }

class EngineTable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(v3_engine, 0, sizeof v3_engine);
    std::memset(&manager_engine, 0, sizeof manager_engine);
    init_engine_para();  // forget keys of earlier tests
  }
  void TearDown() override { SetUp(); }

  static snmpV3SecurityPara& entry(int i, int8_t type, const char* user) {
    snmpV3SecurityPara& e = v3_engine[i];
    e.engineType = type;
    snprintf(e.securityUserName, sizeof e.securityUserName, "%s", user);
    return e;
  }
  static snmpV3SecurityPara& peer(int i, const char* user, const char* addr, uint16_t port) {
    snmpV3SecurityPara& e = entry(i, ENGINE_REMOTE_PEER, user);
    e.remote_ip = ip(addr);
    e.remote_port = port;
    return e;
  }
};

}  // namespace

TEST_F(EngineTable, EntryChoiceForOutgoingMessages) {
  peer(2, "any-port", "10.0.0.5", 0);
  peer(5, "exact", "10.0.0.5", 161);
  peer(7, "other-port", "10.0.0.5", 162);
  peer(9, "later-any-port", "10.0.0.7", 0);
  peer(10, "exact-before", "10.0.0.7", 4957);
  peer(11, "later-any-port-2", "10.0.0.7", 0);
  entry(12, ENGINE_LOCAL_USER, "local").remote_ip = ip("10.0.0.8");
  entry(13, ENGINE_REMOTE_DEFAULT, "default-1");
  entry(14, ENGINE_REMOTE_DEFAULT, "default-2");

  const struct {
    const char* addr;
    uint16_t port;
    const char* user;
  } cases[] = {
      {"10.0.0.5", 161, "exact"},
      {"10.0.0.5", 4957, "any-port"},           // port-0 entry of that address
      {"10.0.0.5", 162, "other-port"},
      {"10.0.0.7", 4957, "exact-before"},       // exact peer wins over any later entry
      {"10.0.0.7", 161, "later-any-port-2"},    // of two port-0 entries the later one
      {"10.0.0.6", 161, "default-2"},           // the last default entry
      {"10.0.0.8", 161, "default-2"},           // a local user is never a destination
      {"10.0.0.5", uint16_t(161 + 65536), "exact"},
  };
  for (const auto& c : cases) {
    snmp_pdu pdu{};
    ASSERT_EQ(load_engine_para(&pdu, ip(c.addr), c.port), 0) << c.addr << ":" << c.port;
    EXPECT_STREQ(pdu.msgSecurityParameters.msgUserName, c.user) << c.addr << ":" << c.port;
  }

  // Without default entries an unknown destination gets -1 and an untouched PDU.
  std::memset(&v3_engine[13], 0, 2 * sizeof v3_engine[0]);
  snmp_pdu pdu;
  std::memset(&pdu, 0xA5, sizeof pdu);
  snmp_pdu before;
  std::memcpy(&before, &pdu, sizeof pdu);
  EXPECT_EQ(load_engine_para(&pdu, ip("10.0.0.6"), 161), -1);
  EXPECT_EQ(std::memcmp(&pdu, &before, sizeof pdu), 0);
}

TEST_F(EngineTable, ChosenEntryFillsTheV3HeaderAndMessageIdsCount) {
  snmpV3SecurityPara& e = peer(3, "opsuser", "127.0.0.1", 4957);
  set_hex(e.securityEngineID, "8000000001020304050607aa");
  set_hex(e.contextEngineID, "8000000001020304050607cc");
  snprintf(e.contextName, sizeof e.contextName, "%s", "ctx");
  e.securityLevel = 3;
  e.boots = 7;
  e.authInTime = 1234;

  snmp_pdu first{};
  std::memcpy(first.msgSecurityParameters.msgUserName, "a-much-longer-earlier-user-name", 31);
  ASSERT_EQ(load_engine_para(&first, ip("127.0.0.1"), 4957), 0);
  EXPECT_EQ(first.msgVersion, 3u);
  const HeaderData& h = first.msgGlobalData;
  EXPECT_EQ(h.seqFlag, 15u);
  EXPECT_EQ(h.msgMaxSize, 1600u);
  EXPECT_EQ(h.msgFlags, 3);
  EXPECT_EQ(h.msgSecurityModel, 3u);
  const UsmSecurityParameters& usm = first.msgSecurityParameters;
  EXPECT_EQ(usm.seqFlag, 255u);
  EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(usm.msgAuthoritativeEngineID), 12), "8000000001020304050607aa");
  EXPECT_STREQ(usm.msgUserName, "opsuser");
  EXPECT_EQ(usm.msgAuthoritativeEngineBoots, 7u);
  EXPECT_EQ(usm.msgAuthoritativeEngineTime, 1234u);
  const ScopedPDU& s = first.msgData.plaintext;
  EXPECT_EQ(s.seqFlag, 15u);
  EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(s.contextEngineID), 12), "8000000001020304050607cc");
  EXPECT_STREQ(s.contextName, "ctx");

  for (uint32_t i = 1; i <= 3; ++i) {
    snmp_pdu next{};
    ASSERT_EQ(load_engine_para(&next, ip("127.0.0.1"), 4957), 0);
    EXPECT_EQ(next.msgGlobalData.msgID, first.msgGlobalData.msgID + i);
  }
}

// msgIDs stay within 0..2147483647 (RFC 3412): the low bits of the engine
// boots above a counter that wraps within its own bits, from a place drawn
// at random at each start, so that a life meets none of the msgIDs of the
// 15 lives before it, and seldom those of a life whose boots were the same.
TEST_F(EngineTable, MsgIdsStayInTheirRangeAndApartFromEarlierLives) {
  using snmp_internal::msg_id;
  const struct {
    uint32_t boots, start, n, id;
  } cases[] = {
      {0, 0, 0, 0},
      {0, 0, 1, 1},
      {1, 0, 0, 0x08000000},
      {2, 0x7FFFFFF, 0, 0x17FFFFFF},
      {2, 0x7FFFFFF, 1, 0x10000000},  // wraps within its life
      {0xF, 0x7FFFFFF, 0, 0x7FFFFFFF},
      {0xF, 0x7FFFFFF, 1, 0x78000000},
      {0x10, 5, 0, 5},  // 16 boots apart
      {0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFE},
  };
  for (const auto& c : cases) EXPECT_EQ(msg_id(c.boots, c.start, c.n), c.id) << c.boots << " " << c.start << " " << c.n;

  // What load_engine_para gives: consecutive msgIDs under the boots of the
  // local engine, from another place in each life.
  peer(3, "opsuser", "127.0.0.1", 4957);
  manager_engine.boots = 0x1234;
  const auto next = [] {
    snmp_pdu p{};
    EXPECT_EQ(load_engine_para(&p, ip("127.0.0.1"), 4957), 0);
    return p.msgGlobalData.msgID;
  };
  const uint32_t a = next(), b = next();
  EXPECT_EQ(a >> 27, 0x4u);
  EXPECT_EQ(b >> 27, 0x4u);
  EXPECT_EQ((b - a) & 0x7FFFFFF, 1u);
  snmp_internal::engine_notions_reset();  // the next life, with the same boots
  EXPECT_NE(next(), a);
}

TEST_F(EngineTable, UserLookUpIsExact) {
  entry(1, ENGINE_LOCAL_USER, "admin");
  peer(4, "admin", "10.0.0.5", 0);
  peer(6, "ops", "10.0.0.5", 0);
  entry(8, ENGINE_REMOTE_DEFAULT, "ops");
  std::memset(v3_engine[9].securityUserName, 'x', sizeof v3_engine[9].securityUserName);  // no NUL

  const struct {
    const char* name;
    int any, server;
  } cases[] = {
      {"admin", 1, 4}, {"adm", -1, -1},   {"Admin", -1, -1}, {"admin ", -1, -1},
      {"ops", 6, 6},   {"", -1, -1},      {"nobody", -1, -1}, {nullptr, -1, -1},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_engine(c.name), c.any) << (c.name ? c.name : "(null)");
    EXPECT_EQ(find_engine_server(c.name, ip("10.0.0.9")), c.server) << (c.name ? c.name : "(null)");
  }
}

TEST_F(EngineTable, EachEntryIsKeyedWithItsOwnEngineId) {
  // Expected keys: testdata/usm_key.py PASSWORD ENGINE_ID (Python's hashlib).
  snmpV3SecurityPara& a = peer(0, "alpha", "10.0.0.5", 0);
  set_hex(a.securityEngineID, "8000000001020304050607aa");
  snprintf(a.authPassword, sizeof a.authPassword, "%s", "maplesyrup");
  snprintf(a.privacyPassword, sizeof a.privacyPassword, "%s", "privpass99");
  snmpV3SecurityPara& b = peer(1, "beta", "10.0.0.6", 0);
  set_hex(b.securityEngineID, "000000000000000000000002");
  snprintf(b.authPassword, sizeof b.authPassword, "%s", "maplesyrup");
  snmpV3SecurityPara& c = entry(2, ENGINE_REMOTE_DEFAULT, "alpha");
  set_hex(c.securityEngineID, "8000000001020304050607bb");
  snprintf(c.authPassword, sizeof c.authPassword, "%s", "maplesyrup");
  snprintf(c.privacyPassword, sizeof c.privacyPassword, "%s", "privpass99");
  snmpV3SecurityPara& free_entry = v3_engine[3];  // no user name: left alone
  snprintf(free_entry.authPassword, sizeof free_entry.authPassword, "%s", "maplesyrup");

  init_engine_para();
  EXPECT_EQ(hex(a.authKey, 16), "3444d13b64117ac24367fb7c7b2e26ac");
  EXPECT_EQ(hex(a.privacyKey, 16), "51257f1fdd99889f7ef9a36480f52838");
  EXPECT_EQ(hex(b.authKey, 16), "526f5eed9fcce26f8964c2930787d82b");
  EXPECT_EQ(hex(c.authKey, 16), "e291ba95d72b15656b66befa703e0c86");
  EXPECT_EQ(hex(c.privacyKey, 16), "40326e4c30a7bac97850040d81003fe8");
  EXPECT_EQ(hex(free_entry.authKey, 16), std::string(32, '0'));
  EXPECT_EQ(engine_auth_key(3).len, 0);

  usm_key k = engine_auth_key(0);
  EXPECT_EQ(k.len, 16);
  EXPECT_EQ(k.key, a.authKey);
  EXPECT_EQ(engine_priv_key(2).key, c.privacyKey);

  // A learned engine id re-keys every entry of that user, and only those.
  set_hex(a.securityEngineID, "8000000001020304050607bb");
  set_hex(c.securityEngineID, "8000000001020304050607aa");
  set_hex(b.securityEngineID, "8000000001020304050607aa");
  EXPECT_EQ(init_engine("alpha"), 1);
  EXPECT_EQ(hex(a.authKey, 16), "e291ba95d72b15656b66befa703e0c86");
  EXPECT_EQ(hex(c.authKey, 16), "3444d13b64117ac24367fb7c7b2e26ac");
  EXPECT_EQ(hex(c.privacyKey, 16), "51257f1fdd99889f7ef9a36480f52838");
  EXPECT_EQ(hex(b.authKey, 16), "526f5eed9fcce26f8964c2930787d82b");
}

TEST_F(EngineTable, EmptyPasswordLeavesTheEntryWithoutKeys) {
  snmpV3SecurityPara& e = peer(4, "nopriv", "10.0.0.5", 0);
  set_hex(e.securityEngineID, "000000000000000000000002");
  snprintf(e.authPassword, sizeof e.authPassword, "%s", "maplesyrup");
  init_engine_para();
  ASSERT_EQ(engine_auth_key(4).len, 16);
  EXPECT_EQ(engine_priv_key(4).len, 0);

  // The password removed on a reload takes its key away.
  e.authPassword[0] = '\0';
  init_engine_para();
  EXPECT_EQ(hex(e.authKey, 16), std::string(32, '0'));
  usm_key none = engine_auth_key(4);
  EXPECT_EQ(none.len, 0);
  ASSERT_NE(none.key, nullptr);

  // The USM routines refuse such a key, as they do for an unknown user.
  uint8_t msg[64] = {};
  int outlen = 0;
  EXPECT_EQ(snmpV3AuthenticateOutgoingMsg(none.key, none.len, msg, 64, msg + 10, &outlen), -1);
  for (int index : {-1, 16, 1000}) {
    EXPECT_EQ(engine_auth_key(index).len, 0) << index;
    EXPECT_EQ(engine_priv_key(index).len, 0) << index;
  }
}

TEST_F(EngineTable, EngineTimeAdvancesForUsedEntriesAndTheLocalEngine) {
  peer(0, "a", "10.0.0.5", 0).authInTime = 100;
  entry(15, ENGINE_LOCAL_USER, "b").authInTime = 0xFFFFFFFF;
  v3_engine[7].authInTime = 50;  // free entry
  manager_engine.authInTime = 9;
  update_engine_authtime();
  update_engine_authtime();
  EXPECT_EQ(v3_engine[0].authInTime, 102u);
  EXPECT_EQ(v3_engine[15].authInTime, 1u);
  EXPECT_EQ(v3_engine[7].authInTime, 50u);
  EXPECT_EQ(manager_engine.authInTime, 11u);
}

TEST(EngineTablePlaceholders, DoNothingAndSucceed) {
  snmpV3SecurityPara e{};
  EXPECT_EQ(add_security_engine(&e), 1);
  EXPECT_EQ(delete_security_engine(&e), 1);
  EXPECT_EQ(check_security_engine(&e), 1);
  EXPECT_EQ(load_snmp_para(), 1);
}

// Registration tree: which handler serves an OID, re-registration, the
// catch-all trap table, trap routing, the counts of heartbeat component 4
// and a node pool that runs full.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "heartbeat.h"
#include "snmp_ring_fixture.h"
#include "snmp_test_util.h"
#include "test_support.h"
#include "snmp_tree.h"
#include "snmpdebug.h"

namespace {

using Oid = std::vector<DWORD>;

// What the heartbeat area holds for a component.
std::vector<uint8_t> component_status(int component) {
  const component_buf& c = HbShm->component[component];
  return std::vector<uint8_t>(c.status, c.status + c.status_len);
}
// An empty block, so that a later check sees whether anything was published.
void forget_status(int component) { set_status(static_cast<uint8_t>(component), 0, nullptr); }

// Handlers that say who they are through their result or a call log.
std::vector<std::string> calls;

template <int N>
int get_n(BYTE, DWORD*, BYTE* pdata, BYTE* vartype) {
  pdata[0] = N;
  *vartype = 0x02;
  return N;
}
template <int N>
int set_n(BYTE, DWORD*, BYTE*, WORD datalen) {
  return N * 100 + datalen;
}
int getnext_one(BYTE oidlen, DWORD* oid, BYTE* next_oidlen, DWORD* next_oid, BYTE* pdata, BYTE* vartype) {
  std::memcpy(next_oid, oid, oidlen * sizeof(DWORD));
  next_oid[oidlen] = 7;
  *next_oidlen = static_cast<BYTE>(oidlen + 1);
  pdata[0] = 0x2A;
  *vartype = 0x02;
  return 1;
}
template <int N>
void trap_n(BYTE oidlen, DWORD* oid, BYTE*, WORD len, snmp_addr*) {
  calls.push_back("trap" + std::to_string(N) + " " + std::to_string(oid[oidlen - 1]) + " " + std::to_string(len));
}
void rsp_one(snmp_pdu*, snmp_addr*) { calls.push_back("rsp"); }
int snmp_one(snmp_pdu*, snmp_addr*) {
  calls.push_back("snmp");
  return 0;
}

const Oid kEnterprises = {1, 3, 6, 1, 4, 1};
const Oid kOurs = {1, 3, 6, 1, 4, 1, 32473};

Oid under(const Oid& prefix, std::initializer_list<DWORD> more) {
  Oid oid = prefix;
  oid.insert(oid.end(), more);
  return oid;
}
BYTE len_of(const Oid& oid) { return static_cast<BYTE>(oid.size()); }

// The heartbeat area that component 4 is published in lives under the
// test's own key shift.
class RegistrationTree : public snmp_test::RingSegment {
 protected:
  const uint32_t kShift = ProcessKeyShift();  // its tests run side by side

  void SetUp() override {
    RemoveSegment(static_cast<key_t>(HEARTBEAT_SHM_KEY + kShift));
    start_rings(kShift);
    heartbeat_reset();
    snmp_test::reset_engine();
    snmp_tree_reset();
    calls.clear();
    forget_status(4);
  }
  void TearDown() override {
    snmp_tree_reset();
    snmp_test::reset_engine();
    heartbeat_reset();
    RemoveSegment(static_cast<key_t>(HEARTBEAT_SHM_KEY + kShift));
    RingSegment::TearDown();
  }

  static int get(Oid oid) {
    BYTE data[SNMP_MAX_VALUE];
    BYTE type = 0;
    return get_response(len_of(oid), oid.data(), data, &type);
  }
  static uint32_t not_register() { return pCsta->not_register; }
};

TEST_F(RegistrationTree, ShortestRegisteredPrefixWins) {
  for (bool shorter_first : {true, false}) {
    SCOPED_TRACE(shorter_first ? "shorter registered first" : "longer registered first");
    snmp_tree_reset();
    if (shorter_first) inquire_getmsg(len_of(kEnterprises), kEnterprises.data(), get_n<1>);
    inquire_getmsg(len_of(kOurs), kOurs.data(), get_n<2>);
    if (!shorter_first) inquire_getmsg(len_of(kEnterprises), kEnterprises.data(), get_n<1>);
    EXPECT_EQ(get(under(kOurs, {1, 0})), 1);
    EXPECT_EQ(get(kEnterprises), 1) << "the prefix itself is in its subtree";
    EXPECT_EQ(get(under(kEnterprises, {9, 1})), 1);
  }
  EXPECT_EQ(not_register(), 0u);
}

TEST_F(RegistrationTree, OidsOutsideEveryRegisteredSubtreeFindNothing) {
  inquire_getmsg(len_of(kOurs), kOurs.data(), get_n<1>);
  inquire_setmsg(len_of(kOurs), kOurs.data(), set_n<1>);
  inquire_getnextmsg(len_of(kOurs), kOurs.data(), getnext_one);
  inquire_rspmsg(len_of(kOurs), kOurs.data(), rsp_one);
  rob_trapmsg(len_of(kOurs), kOurs.data(), trap_n<1>);
  inquire_snmpmsg(len_of(kOurs), kOurs.data(), snmp_one);

  const Oid misses[] = {
      {1, 3, 6, 1, 4},               // shorter than the subtree
      {1, 3, 6, 2, 1, 1},            // leaves the tree
      {1, 3, 6, 1, 4, 1, 32474, 1},  // a sibling of the subtree
      {3, 6, 1},                     // a top level nobody registered
      {},
  };
  BYTE data[SNMP_MAX_VALUE], type = 0, next_len = 0;
  DWORD next[SNMP_MAX_OID];
  auto pdu = snmp_test::new_pdu(PDU_RESPONSE, 5);
  snmp_addr addr{};
  uint32_t counted = 0;
  for (Oid oid : misses) {
    SCOPED_TRACE(oid.size());
    EXPECT_EQ(get_response(len_of(oid), oid.data(), data, &type), -1);
    EXPECT_EQ(getnext_response(len_of(oid), oid.data(), &next_len, next, data, &type), -1);
    EXPECT_EQ(set_response(len_of(oid), oid.data(), data, 1), -1);
    EXPECT_EQ(rsp_handle(len_of(oid), oid.data(), pdu.get(), &addr), -1);
    counted += 4;
    EXPECT_EQ(not_register(), counted) << "GET, GETNEXT, SET and Response walkers count a miss";
    EXPECT_EQ(trap_handle(len_of(oid), oid.data(), data, 1, &addr), -1);
    EXPECT_EQ(snmp_handle(len_of(oid), oid.data(), pdu.get(), &addr), -1);
    EXPECT_EQ(not_register(), counted) << "the trap and whole-PDU walkers do not";
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(RegistrationTree, EachKindHasItsOwnSlotAndDepth) {
  inquire_setmsg(len_of(kEnterprises), kEnterprises.data(), set_n<1>);
  inquire_getmsg(len_of(under(kOurs, {1})), under(kOurs, {1}).data(), get_n<3>);
  // Siblings are found in any order of creation.
  inquire_getmsg(len_of(under(kOurs, {9})), under(kOurs, {9}).data(), get_n<4>);
  inquire_getmsg(len_of(under(kOurs, {2})), under(kOurs, {2}).data(), get_n<5>);

  Oid oid = under(kOurs, {1, 5, 0});
  BYTE data[SNMP_MAX_VALUE] = {}, type = 0;
  EXPECT_EQ(get_response(len_of(oid), oid.data(), data, &type), 3);
  EXPECT_EQ(data[0], 3);
  EXPECT_EQ(type, 0x02);
  EXPECT_EQ(set_response(len_of(oid), oid.data(), data, 12), 112);
  EXPECT_EQ(get(under(kOurs, {9, 0})), 4);
  EXPECT_EQ(get(under(kOurs, {2, 0})), 5);
  EXPECT_EQ(get(under(kOurs, {3, 0})), -1);

  // The GETNEXT walker hands the answer's OID fields to the handler.
  inquire_getnextmsg(len_of(kOurs), kOurs.data(), getnext_one);
  BYTE next_len = 0;
  DWORD next[SNMP_MAX_OID] = {};
  EXPECT_EQ(getnext_response(len_of(oid), oid.data(), &next_len, next, data, &type), 1);
  EXPECT_EQ(next_len, oid.size() + 1);
  EXPECT_EQ(Oid(next, next + next_len), under(oid, {7}));
  EXPECT_EQ(data[0], 0x2A);

  // Whole-PDU and Response handlers get the message.
  inquire_rspmsg(len_of(kOurs), kOurs.data(), rsp_one);
  inquire_snmpmsg(len_of(kOurs), kOurs.data(), snmp_one);
  auto pdu = snmp_test::new_pdu(PDU_GET, 9);
  snmp_addr addr{};
  EXPECT_EQ(rsp_handle(len_of(oid), oid.data(), pdu.get(), &addr), 1);
  EXPECT_EQ(snmp_handle(len_of(oid), oid.data(), pdu.get(), &addr), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"rsp", "snmp"}));
}

TEST_F(RegistrationTree, RegisteringAgainReplacesAndCounts) {
  inquire_getmsg(len_of(kOurs), kOurs.data(), get_n<1>);
  inquire_getmsg(len_of(kOurs), kOurs.data(), get_n<2>);
  EXPECT_EQ(get(under(kOurs, {1, 0})), 2);
  EXPECT_EQ(getcall_num, 2);
  inquire_getnextmsg(len_of(kOurs), kOurs.data(), getnext_one);
  EXPECT_EQ(getcall_num, 3) << "GETNEXT handlers count with the GET handlers";

  // The counts are bytes and wrap.
  for (int i = 0; i < 253; ++i) inquire_getmsg(len_of(kOurs), kOurs.data(), get_n<1>);
  EXPECT_EQ(getcall_num, 0);
}

TEST_F(RegistrationTree, ComponentFourPublishesTheCounts) {
  inquire_getmsg(len_of(kOurs), kOurs.data(), get_n<1>);
  inquire_setmsg(len_of(kOurs), kOurs.data(), set_n<1>);
  EXPECT_EQ(component_status(4), (std::vector<uint8_t>{3, 3, 2, 1, 0, 1, 1, 0}));

  rob_trapmsg(len_of(kOurs), kOurs.data(), trap_n<1>);
  inquire_trapmsg(trap_n<2>);
  inquire_rspmsg(len_of(kOurs), kOurs.data(), rsp_one);
  EXPECT_EQ(component_status(4), (std::vector<uint8_t>{3, 3, 2, 1, 2, 1, 1, 1}));

  // Whole-PDU handlers are neither counted nor published.
  forget_status(4);
  inquire_snmpmsg(len_of(kOurs), kOurs.data(), snmp_one);
  EXPECT_TRUE(component_status(4).empty());

  // oidlen 0 stores nothing but counts and publishes.
  inquire_setmsg(0, nullptr, set_n<2>);
  EXPECT_EQ(component_status(4), (std::vector<uint8_t>{3, 3, 2, 1, 2, 2, 1, 1}));
  EXPECT_EQ(phead->id, 1u);
  EXPECT_EQ(phead->pnext, nullptr);
}

template <size_t... N>
std::vector<trapcall> trap_functions(std::index_sequence<N...>) {
  return {trap_n<static_cast<int>(N)>...};
}

TEST_F(RegistrationTree, CatchAllTableTakesEachFunctionOnceAndAtMostAHundred) {
  std::vector<trapcall> funcs = trap_functions(std::make_index_sequence<SNMP_TRAP_FUNCS + 1>());
  inquire_trapmsg(funcs[0]);
  inquire_trapmsg(funcs[0]);
  EXPECT_EQ(fun_num, 1);
  EXPECT_EQ(trapcall_num, 1) << "a function already there changes nothing";

  for (int i = 1; i < SNMP_TRAP_FUNCS; ++i) inquire_trapmsg(funcs[i]);
  EXPECT_EQ(fun_num, 100);
  EXPECT_EQ(trapcall_num, 100);
  forget_status(4);
  inquire_trapmsg(funcs[SNMP_TRAP_FUNCS]);
  EXPECT_EQ(fun_num, 100) << "the 101st function is ignored";
  EXPECT_EQ(trapcall_num, 100);
  EXPECT_TRUE(component_status(4).empty());
  for (int i = 0; i < SNMP_TRAP_FUNCS; ++i) EXPECT_EQ(trap_proc[i], funcs[i]);

  clear_trap_table();
  EXPECT_EQ(fun_num, 0);
  EXPECT_EQ(trap_proc[0], nullptr);
}

TEST_F(RegistrationTree, TrapsGoToTheSubtreeHandlerOrToEveryCatchAllHandler) {
  Oid alarms = under(kOurs, {2});
  rob_trapmsg(len_of(alarms), alarms.data(), trap_n<50>);
  inquire_trapmsg(trap_n<1>);
  inquire_trapmsg(trap_n<2>);
  snmp_addr addr{};
  BYTE value[4] = {1, 2, 3, 4};

  Oid mine = under(alarms, {1, 11});
  trap_deliver(len_of(mine), mine.data(), value, 4, &addr);
  EXPECT_EQ(calls, (std::vector<std::string>{"trap50 11 4"}));

  calls.clear();
  Oid other = under(kOurs, {1, 1, 12});
  trap_deliver(len_of(other), other.data(), value, 3, &addr);
  EXPECT_EQ(calls, (std::vector<std::string>{"trap1 12 3", "trap2 12 3"}));
  EXPECT_EQ(pCsta->not_register, 0u);
}

TEST_F(RegistrationTree, AFullNodePoolRefusesRegistrationsAloud) {
  inquire_getmsg(len_of(kOurs), kOurs.data(), get_n<1>);
  EXPECT_EQ(getmem(SNMP_NODE_POOL), nullptr) << "more than what is left";
  int blocks = 0;
  while (getmem(sizeof(mib_nod)) != nullptr) ++blocks;
  EXPECT_GT(blocks, 1000);
  EXPECT_EQ(getmem(1), nullptr);

  Oid fresh = under(kOurs, {5, 5});
  testing::internal::CaptureStdout();
  inquire_setmsg(len_of(fresh), fresh.data(), set_n<1>);
  inquire_snmpmsg(len_of(fresh), fresh.data(), snmp_one);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Fail to register oid 1.3.6.1.4.1.32473.5.5: the node pool of 512000 octets is full!\r\n"
            "Fail to register oid 1.3.6.1.4.1.32473.5.5: the node pool of 512000 octets is full!\r\n");
  EXPECT_EQ(setcall_num, 0) << "a refused registration is not counted";
  BYTE data[4] = {};
  EXPECT_EQ(set_response(len_of(fresh), fresh.data(), data, 1), -1);

  // Paths that exist need no node: those registrations still work.
  inquire_setmsg(len_of(kOurs), kOurs.data(), set_n<2>);
  EXPECT_EQ(setcall_num, 1);
  EXPECT_EQ(set_response(len_of(fresh), fresh.data(), data, 1), 201);
  EXPECT_EQ(get(fresh), 1);
}

TEST_F(RegistrationTree, PoolBlocksAreZeroedAndAligned) {
  auto* a = static_cast<unsigned char*>(getmem(3));
  auto* b = static_cast<unsigned char*>(getmem(sizeof(mib_nod)));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(mib_nod), 0u);
  EXPECT_GE(b - a, 3);
  for (size_t i = 0; i < sizeof(mib_nod); ++i) EXPECT_EQ(b[i], 0);
}

}  // namespace

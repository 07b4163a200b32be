// The heartbeat area: its layout byte for byte, sharing between processes,
// the limits of the set calls, and the timer's traps on the platform ring.
#include "heartbeat.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "ipcfunc.h"
#include "snmp.h"
#include "snmp_ring_fixture.h"
#include "snmp_test_util.h"
#include "snmpdebug.h"
#include "test_support.h"

using namespace snmp_test;

namespace {

constexpr time_t kStart = 1700000000;
const std::vector<uint32_t> kTrapOid = {1, 3, 6, 1, 4, 1, 32473, 2, 3, 2, 0, 0, 0, 0};

// One process's heartbeat over a heartbeat area and transport rings of the
// test's own key shift, on a clock that stands still.
class HeartbeatArea : public RingSegment {
 protected:
  void start(uint32_t shift) {
    key_ = static_cast<key_t>(HEARTBEAT_SHM_KEY + shift);
    RemoveSegment(key_);
    start_rings(shift);
    reset_engine();
    heartbeat_reset();
  }
  void TearDown() override {
    heartbeat_reset();
    RemoveSegment(key_);
    RingSegment::TearDown();
  }

  static const uint8_t* raw() { return reinterpret_cast<const uint8_t*>(HbShm); }
  static int32_t int_at(size_t offset) {
    int32_t v;
    std::memcpy(&v, raw() + offset, sizeof v);
    return v;
  }
  shmid_ds segment() const {
    shmid_ds ds{};
    shmctl(shmget(key_, 0, 0), IPC_STAT, &ds);
    return ds;
  }

  static void destinations(std::initializer_list<const char*> addresses) {
    ExistIPNum = 0;
    for (const char* a : addresses) ExistIP[ExistIPNum++] = inet_addr(a);
  }

  // The traps queued on the platform ring since the last look.
  static std::vector<message_list> traps() {
    std::vector<message_list> out;
    message_list m;
    while (take_sent(&m, true)) out.push_back(m);
    return out;
  }

  // The value of a trap after checking what every trap shares.
  static Bytes trap_value(const message_list& m) {
    auto pdu = new_pdu(0, 0);
    BYTE status = 0;
    EXPECT_EQ(scan_snmpmsg(const_cast<uint8_t*>(m.msgContent), m.msgLength, pdu.get(), &status), 1);
    EXPECT_EQ(pdu->pdu_type, PDU_TRAP_V2);
    EXPECT_EQ(pdu->request_id, 1u);
    EXPECT_EQ(pdu->var_num, 1);
    const var_list& v = pdu->var[0];
    EXPECT_EQ(std::vector<uint32_t>(v.oid, v.oid + v.oidlen), kTrapOid);
    EXPECT_EQ(v.vartype, 4);
    EXPECT_EQ(m.msgSrcPort, HB_PORT);
    EXPECT_EQ(m.msgDstPort, HB_PORT);
    EXPECT_EQ(m.msgSrcIP, 0u);
    EXPECT_EQ(m.msgBroadcast, 0);
    return Bytes(v.msg, v.msg + v.msglen);
  }
  static int alarm_component(const Bytes& value) { return value[14] << 8 | value[15]; }

  // Runs the timer `calls` times; the number of calls that queued traps.
  static int ticks(int calls) {
    int sending = 0;
    for (int i = 0; i < calls; ++i) {
      heartbeat_timer();
      if (!traps().empty()) ++sending;
    }
    return sending;
  }

  FakeClock clock_{kStart};
  ScopedClock scoped_{&clock_};
  key_t key_ = 0;
};

TEST_F(HeartbeatArea, AreaLayoutByteForByte) {
  start(ProcessKeyShift());
  heartbeat_init(0x0102);
  shmid_ds ds = segment();
  EXPECT_EQ(ds.shm_segsz, 14496u);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);

  set_led(2, 1);
  set_led(15, 9);
  uint8_t data[600];
  for (int i = 0; i < 600; ++i) data[i] = static_cast<uint8_t>(i * 7);
  set_status(3, 600, data);
  set_status(9, 5, data);
  set_alarm(7, 3);
  set_alarm(1023, 200);

  EXPECT_EQ(raw()[0], 1);
  EXPECT_EQ(raw()[1], 2);
  EXPECT_EQ(raw()[2 + 2], 1);
  EXPECT_EQ(raw()[2 + 15], 9);
  const size_t comp3 = 20 + 3 * 524, comp9 = 20 + 9 * 524;
  EXPECT_EQ(int_at(comp3), 0);      // flag
  EXPECT_EQ(raw()[comp3 + 4], 0);  // alarm code
  EXPECT_EQ(int_at(comp3 + 8), 512);
  EXPECT_EQ(std::memcmp(raw() + comp3 + 12, data, 512), 0);
  EXPECT_EQ(int_at(comp3 + 524 + 8), 0);  // component 4 untouched
  EXPECT_EQ(int_at(comp9 + 8), 5);
  EXPECT_EQ(std::memcmp(raw() + comp9 + 12, data, 5), 0);
  EXPECT_EQ(int_at(5260 + 7 * 8), 1);
  EXPECT_EQ(raw()[5260 + 7 * 8 + 4], 3);
  EXPECT_EQ(int_at(5260 + 1023 * 8), 1);
  EXPECT_EQ(raw()[5260 + 1023 * 8 + 4], 200);
  EXPECT_EQ(raw()[13452], 2);
  EXPECT_EQ(raw()[13453], 1);  // the message's identifiers
  EXPECT_EQ(raw()[13454], 2);
}

TEST_F(HeartbeatArea, IdentifiersAreSetOnlyWhenGiven) {
  start(ProcessKeyShift());
  heartbeat_init(0xFFFF);
  EXPECT_EQ(HbShm->sys_id, 0);  // a fresh area: the message says 255, the area 0
  EXPECT_EQ(HbShm->subsys_id, 0);
  EXPECT_EQ(HbShm->msg.sys_id, 255);
  EXPECT_EQ(HbShm->msg.subsys_id, 255);
  heartbeat_init(0x0102);
  for (uint16_t none : {0xFFFF, 0x01FF, 0x07FF}) heartbeat_init(none);
  EXPECT_EQ(HbShm->sys_id, 1);
  EXPECT_EQ(HbShm->subsys_id, 2);
  EXPECT_EQ(HbShm->msg.sys_id, 1);
  EXPECT_EQ(HbShm->msg.subsys_id, 2);
  heartbeat_init(0x0300);
  EXPECT_EQ(HbShm->sys_id, 3);
  EXPECT_EQ(HbShm->subsys_id, 0);
}

// The first process to attach starts the area (also over a segment that no
// process holds any more); a second process attaching the same key shift
// shares it as it is, and each sees what the other wrote.
TEST_F(HeartbeatArea, FirstAttacherZeroesLaterAttachersShare) {
  start(ProcessKeyShift());
  {
    const int id = shmget(key_, sizeof(heartbeat_shm), IPC_CREAT | 0660);
    ASSERT_GE(id, 0);
    void* left = shmat(id, nullptr, 0);
    std::memset(left, 0xAA, sizeof(heartbeat_shm));  // what an earlier run left
    shmdt(left);
  }
  set_led(0, 5);  // attaches first
  ASSERT_NE(HbShm, nullptr);
  EXPECT_EQ(raw()[1], 0);
  EXPECT_EQ(raw()[13452], 0);
  EXPECT_EQ(raw()[14495], 0);
  EXPECT_EQ(HbShm->msg.sys_id, 255);
  set_status(4, 3, reinterpret_cast<const uint8_t*>("abc"));
  set_alarm(12, 6);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    heartbeat_reset();  // a process of its own: nothing attached yet
    set_led(1, 7);
    bool ok = HbShm->led[0] == 5 && HbShm->component[4].status_len == 3 &&
              std::memcmp(HbShm->component[4].status, "abc", 3) == 0 && HbShm->alarm[12].flag == 1 &&
              HbShm->alarm[12].alarm_code == 6 && HbShm->alarm_num == 1;
    set_alarm(13, 8);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process did not see the first one's area";
  EXPECT_EQ(HbShm->led[0], 5);
  EXPECT_EQ(HbShm->led[1], 7);
  EXPECT_EQ(HbShm->alarm[13].alarm_code, 8);
  EXPECT_EQ(HbShm->alarm_num, 2);
}

TEST_F(HeartbeatArea, SetCallsKeepToTheirLimits) {
  start(ProcessKeyShift());
  heartbeat_init(0x0102);
  debug_mask = SNMP_LOG_ERROR | SNMP_LOG_ALARM;
  std::vector<uint8_t> before(raw(), raw() + sizeof(heartbeat_shm));

  set_led(16, 3);
  set_led(255, 3);
  set_status(10, 4, reinterpret_cast<const uint8_t*>("abcd"));
  set_status(255, 4, reinterpret_cast<const uint8_t*>("abcd"));
  set_alarm(1024, 3);
  set_alarm(5, 0);  // a fresh slot's code is already 0
  EXPECT_EQ(std::vector<uint8_t>(raw(), raw() + sizeof(heartbeat_shm)), before) << "a refused call changed the area";
  EXPECT_EQ(std::string(debug_buf),
            error_line("Fail to set LED 16:No Such LED") + error_line("Fail to set LED 255:No Such LED") +
                error_line("Fail to set status of component 10:No Such component id") +
                error_line("Fail to set status of component 255:No Such component id") +
                error_line("Fail to send Alarm:No Such component id(1024)") +
                "set alarm.component id=5,alarm_code=0\x1b[37m\r\n");

  set_led(4, 200);
  EXPECT_EQ(HbShm->led[4], 15);
  set_status(2, 7, reinterpret_cast<const uint8_t*>("1234567"));
  set_status(2, -5, reinterpret_cast<const uint8_t*>("xyz"));
  EXPECT_EQ(HbShm->component[2].status_len, 0);
  set_status(2, 700, nullptr);
  EXPECT_EQ(HbShm->component[2].status_len, 0);

  // 300 changes of one slot: the count stops at 255 instead of wrapping.
  for (int i = 1; i <= 300; ++i) set_alarm(9, static_cast<uint8_t>(i % 2 + 1));
  EXPECT_EQ(HbShm->alarm_num, 255);
  EXPECT_EQ(HbShm->alarm[9].flag, 1);
}

// Each trap's LEDs, alarm and info, read at their offsets in the value.
TEST_F(HeartbeatArea, TrapValueCarriesLedsAlarmAndEveryComponent) {
  start(ProcessKeyShift());
  heartbeat_init(0x0102);
  destinations({"127.0.0.2", "127.0.0.3"});
  set_led(2, 1);
  set_led(3, 9);
  set_status(0, 2, reinterpret_cast<const uint8_t*>("\x11\x22"));
  clock_.set_now(0x65432101);
  send_heartbeat();
  std::vector<message_list> sent = traps();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].msgDstIP, inet_addr("127.0.0.2"));
  EXPECT_EQ(sent[1].msgDstIP, inet_addr("127.0.0.3"));
  Bytes value = trap_value(sent[0]);
  EXPECT_EQ(trap_value(sent[1]), value);
  ASSERT_EQ(value.size(), 20u + 42u);  // header, ten blocks (one of 2 bytes), trailing byte
  EXPECT_EQ(hex(Bytes(value.begin(), value.begin() + 19)), "0102" "65432101" "0019000000000000" "0000" "00" "002a");
  EXPECT_EQ(hex(Bytes(value.begin() + 19, value.begin() + 27)), "0000000211220001");
  for (int c = 1; c < 10; ++c) {
    const Bytes header(value.begin() + 21 + 4 * c, value.begin() + 25 + 4 * c);
    EXPECT_EQ(header, (Bytes{0, static_cast<uint8_t>(c), 0, 0})) << c;
  }
  EXPECT_EQ(value.back(), 0);  // trailing byte of a fresh area
}

// Ten blocks of up to 512 bytes (or any length another process left in the
// area) never take the message past its buffer: a block goes in only while
// it fits the 1023 info bytes.
TEST_F(HeartbeatArea, OversizedBlocksNeverRunPastTheMessage) {
  start(ProcessKeyShift());
  heartbeat_init(0x0102);
  destinations({"127.0.0.2"});
  std::vector<uint8_t> big(512, 0x5A);
  for (int c = 0; c < 10; ++c) set_status(static_cast<uint8_t>(c), 512, big.data());
  send_heartbeat();
  Bytes value = trap_value(traps().at(0));
  ASSERT_EQ(value.size(), 20u + 516u);  // component 0 alone fits
  EXPECT_EQ(hex(Bytes(value.begin() + 17, value.begin() + 23)), "020400000200");

  // Lengths written by another process: out of range reads as 512 or 0.
  set_status(0, 8, big.data());
  HbShm->component[1].status_len = 100000;
  HbShm->component[2].status_len = -7;
  for (int c = 3; c < 10; ++c) HbShm->component[c].status_len = c == 9 ? 3 : 0;
  send_heartbeat();
  value = trap_value(traps().at(0));
  // 0 (8 bytes), 1 (512), 2 (0), 3..8 (0), 9 (3): 12 + 516 + 4 + 24 + 7.
  const int info = 12 + 516 + 4 + 24 + 7;
  ASSERT_EQ(value.size(), 20u + info);
  EXPECT_EQ(value[17] << 8 | value[18], info);
  EXPECT_EQ(hex(Bytes(value.begin() + 19 + 12, value.begin() + 19 + 16)), "00010200");
  EXPECT_EQ(hex(Bytes(value.begin() + 19 + 528, value.begin() + 19 + 532)), "00020000");
  EXPECT_EQ(hex(Bytes(value.end() - 8, value.end() - 1)), "000900035a5a5a");
}

TEST_F(HeartbeatArea, HeartbeatOnTheFirstCallThenOnThe501stCall) {
  start(ProcessKeyShift());
  heartbeat_init(0x0102);
  destinations({"127.0.0.2"});
  heartbeat_timer();
  ASSERT_EQ(traps().size(), 1u) << "the first call sends at once";
  EXPECT_EQ(ticks(500), 0);
  heartbeat_timer();
  std::vector<message_list> sent = traps();
  ASSERT_EQ(sent.size(), 1u) << "the 501st call sends the next one";
  Bytes value = trap_value(sent[0]);
  EXPECT_EQ(value.size(), 60u);  // all ten components empty
  EXPECT_EQ(ticks(500), 0);
}

TEST_F(HeartbeatArea, HeartbeatWhenMoreThanNineSecondsPassed) {
  start(ProcessKeyShift());
  heartbeat_init(0x0102);
  destinations({"127.0.0.2"});
  heartbeat_timer();
  traps();
  clock_.advance(9);
  EXPECT_EQ(ticks(10), 0);
  clock_.advance(1);
  heartbeat_timer();
  EXPECT_EQ(traps().size(), 1u);
  EXPECT_EQ(ticks(400), 0) << "the count started again with that heartbeat";
}

TEST_F(HeartbeatArea, OneAlarmTrapPerCallAndEachRestartsTheCount) {
  start(ProcessKeyShift());
  heartbeat_init(0x0102);
  destinations({"127.0.0.2"});
  heartbeat_timer();
  traps();

  // The same code twice: one change, one trap.
  set_alarm(7, 3);
  set_alarm(7, 3);
  heartbeat_timer();
  std::vector<message_list> sent = traps();
  ASSERT_EQ(sent.size(), 1u);
  Bytes value = trap_value(sent[0]);
  EXPECT_EQ(alarm_component(value), 7);
  EXPECT_EQ(value[16], 3);
  EXPECT_EQ(HbShm->alarm_num, 0);
  EXPECT_EQ(HbShm->alarm[7].flag, 0);

  // Two codes before the timer runs: two traps, both with the latest code;
  // several slots go lowest first.
  set_alarm(7, 4);
  set_alarm(2, 1);
  set_alarm(7, 5);
  std::vector<std::pair<int, int>> alarms;
  for (int i = 0; i < 3; ++i) {
    heartbeat_timer();
    sent = traps();
    ASSERT_EQ(sent.size(), 1u) << "call " << i;
    value = trap_value(sent[0]);
    alarms.emplace_back(alarm_component(value), value[16]);
  }
  EXPECT_EQ(alarms, (std::vector<std::pair<int, int>>{{2, 1}, {7, 5}, {7, 5}}));
  EXPECT_EQ(HbShm->alarm_num, 0);

  // Every alarm trap restarted the count: the heartbeat comes 501 calls after
  // the last one and repeats the latest alarm this process sent.
  EXPECT_EQ(ticks(500), 0);
  heartbeat_timer();
  sent = traps();
  ASSERT_EQ(sent.size(), 1u);
  value = trap_value(sent[0]);
  EXPECT_EQ(alarm_component(value), 7);
  EXPECT_EQ(value[16], 5);
}

TEST_F(HeartbeatArea, WithNoDestinationNothingLeavesYetAlarmsAreCounted) {
  start(ProcessKeyShift());
  heartbeat_init(0x0102);
  for (int i = 0; i < 4; ++i) set_alarm(static_cast<uint16_t>(i), 1);
  heartbeat_timer();  // the heartbeat
  EXPECT_EQ(HbShm->alarm_num, 4);
  for (int left = 3; left >= 0; --left) {
    heartbeat_timer();
    EXPECT_EQ(HbShm->alarm_num, left);
  }
  EXPECT_TRUE(traps().empty());
  EXPECT_EQ(pCsta->trap_out, 0u);
}

TEST_F(HeartbeatArea, AtMostSixtyFourDestinations) {
  start(ProcessKeyShift());
  heartbeat_init(0x0102);
  for (uint32_t i = 0; i < HB_DEST_MAX; ++i) ExistIP[i] = htonl(0x7F000100u + i);
  ExistIPNum = 1000;  // a host that counted past its list
  send_heartbeat();
  std::vector<message_list> sent = traps();
  ASSERT_EQ(sent.size(), 64u);
  EXPECT_EQ(sent[63].msgDstIP, htonl(0x7F00013Fu));
}

// The area that cannot be had ends the process with status 1: the message
// on stdout, and a line on stderr naming the key.
TEST_F(HeartbeatArea, AreaThatCannotBeHadEndsTheProcess) {
  start(ProcessKeyShift());
  ASSERT_GE(shmget(key_, 100, IPC_CREAT | 0660), 0);  // too small for the area
  auto both_streams = [] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    heartbeat_init(0x0102);
    return 0;
  };
  char want[200];
  snprintf(want, sizeof want, "fail to open share memoryheartbeat: shmget(key: %x): %s\n",
           static_cast<unsigned>(key_), strerror(EINVAL));
  ChildResult r = RunIsolated(0, both_streams);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, want);

  RemoveSegment(key_);
  ASSERT_GE(MakeForeignSegment(key_, sizeof(heartbeat_shm), 0666), 0);
  snprintf(want, sizeof want,
           "shared memory key %x belongs to uid 65534 (created by uid 65534), not used\n"
           "fail to open share memoryheartbeat: shmget(key: %x): %s\n",
           static_cast<unsigned>(key_), static_cast<unsigned>(key_), strerror(EACCES));
  r = RunIsolated(0, both_streams);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, want);

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs the address space
  // No room left in the address space for the area: the attach fails.
  RemoveSegment(key_);
  snprintf(want, sizeof want, "fail to attach share memoryheartbeat: shmat(key: %x): %s\n",
           static_cast<unsigned>(key_), strerror(ENOMEM));
  r = RunIsolated(0, [] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    // Heap kept for the report's reads; no new mapping beyond what is in use.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    free(malloc(8 << 20));
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld", &pages) != 1) pages = 0;
      fclose(f);
    }
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 8192;
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 99;
    heartbeat_init(0x0102);
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, want);
#endif
}

}  // namespace

// Engine start-up: the post-mortem log ring (dump, clearing, the segment's
// checks), the settings read at start-up and the time-sync setters.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <filesystem>
#include <string>

#include "snmp_agent_fixture.h"

using namespace snmp_test;
namespace fs = std::filesystem;

namespace {

class EngineStart : public AgentStation {
 protected:
  // The file snmp_log_init writes the ring's dump to, relative to the station's working directory.
  static std::string saved_log() {
    std::ifstream in("../log/snmp_log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The dump of a ring: its latest entry, then the 32 entries.
  static std::string dump(int latest, const std::vector<std::string>& entries) {
    char head[64];
    snprintf(head, sizeof head, "---> Lastest log No. = %02d <-----\n", latest);
    std::string text =
        std::string("--------   SNMP log info   -------\n") + "----------------------------------\n" + head;
    for (int i = 0; i < SNMP_LOG_ENTRIES; ++i)
      text += "-- " + (i < static_cast<int>(entries.size()) ? entries[i] : "") + "\n";
    return text + "-------------  End  --------------\n";
  }
  shmid_ds segment() const {
    shmid_ds ds{};
    // A missing segment makes shmget return -1; ds then stays zeroed.
    shmctl(shmget(log_key(), 0, 0), IPC_STAT, &ds);
    return ds;
  }
};

}  // namespace

TEST_F(EngineStart, LogRingIsSavedAndClearedAtEachStart) {
  start_station(ProcessKeyShift());
  start_engine();
  // An empty ring has currentNo 0, so the latest is (0 + 31) % 32 = 31.
  EXPECT_EQ(saved_log(), dump(31, {})) << "an empty ring still gives its 32 lines";
  EXPECT_EQ(segment().shm_segsz, SNMP_LOG_SHM_SIZE);
  EXPECT_EQ(segment().shm_perm.mode & 0777, 0660u);

  for (int i = 1; i <= 33; ++i) EXPECT_EQ(snmpLogInfo(("line " + std::to_string(i)).c_str()), 1);
  EXPECT_EQ(pLogInfo->currentNo, 1);
  EXPECT_STREQ(pLogInfo->log_info[0], " 00->line 33");
  EXPECT_STREQ(pLogInfo->log_info[31], " 31->line 32");
  snmpLogInfo(std::string(600, 'x').c_str());
  // With the " 01->" prefix, this leaves SNMP_LOG_ENTRY - 6 x's plus the NUL.
  EXPECT_EQ(strnlen(pLogInfo->log_info[1], SNMP_LOG_ENTRY), SNMP_LOG_ENTRY - 1u) << "cut inside its entry";

  // The next process that starts the engine finds the ring as it was.
  snmp_engine_reset();
  snmp_log_init();
  // The 600-x entry moved the next entry to 2, so the dump's latest is (2 + 31) % 32 = 1.
  std::vector<std::string> entries = {" 00->line 33", " 01->" + std::string(SNMP_LOG_ENTRY - 6, 'x')};
  for (int i = 2; i < 32; ++i) {
    char e[32];
    snprintf(e, sizeof e, " %02d->line %d", i, i + 1);
    entries.push_back(e);
  }
  EXPECT_EQ(saved_log(), dump(1, entries));
  EXPECT_EQ(pLogInfo->currentNo, 0);
  EXPECT_EQ(pLogInfo->log_info[5][0], '\0') << "cleared";
  EXPECT_EQ(snmpLogInfo("again"), 1);
  EXPECT_STREQ(pLogInfo->log_info[0], " 00->again") << "each process writes from entry 0";

  // Without the log folder the ring stays for a later start.
  fs::remove_all("../log");
  // The dump file cannot be opened, so the ring is neither dumped nor cleared.
  snmp_log_init();
  EXPECT_EQ(pLogInfo->currentNo, 1);
  EXPECT_STREQ(pLogInfo->log_info[0], " 00->again");
}

TEST_F(EngineStart, LogRingSegmentThatCannotBeUsedEndsTheProcess) {
  start_station(ProcessKeyShift());
  // Smaller than the ring: not attached, so never overrun.
  ASSERT_GE(shmget(log_key(), 100, IPC_CREAT | 0660), 0);
  // Checked by exit status and standard output.
  ChildResult r = RunIsolated(0, [] {
    snmp_log_init();
    return 0;
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Failed to shmat snmp shmmem");
  EXPECT_EQ(segment().shm_nattch, 0u);

  // Another user's: not used at all.
  RemoveSegment(log_key());
  ASSERT_GE(MakeForeignSegment(log_key(), SNMP_LOG_SHM_SIZE, 0666), 0);
  r = RunIsolated(0, [] {
    snmp_log_init();
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed to create snmp shmmem");

  // One of ours open to everybody is closed to 0660 and used.
  RemoveSegment(log_key());
  ASSERT_GE(shmget(log_key(), SNMP_LOG_SHM_SIZE, IPC_CREAT | 0666), 0);
  // The captured standard error is thrown away.
  testing::internal::CaptureStderr();
  snmp_log_init();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(pLogInfo, nullptr);
  EXPECT_EQ(segment().shm_perm.mode & 0777, 0660u);
}

TEST_F(EngineStart, SettingsOfTheConfigurationAndTheSetters) {
  start_station(ProcessKeyShift());
  snmp_set_community(nullptr);
  // The community comes from the file, since it was cleared just before; both timeMaster lines are
  // counted.
  std::ofstream("conf/snmp.conf") << "[version-1]\n[manager]\nengineID=80001f88046f6d6361676e74\ncommunity=omcpub\n"
                                     "timeMaster=127.0.16.5\ntimeMaster=127.0.16.6\n";
  fs::permissions("conf/snmp.conf", fs::perms::owner_read | fs::perms::owner_write);
  start_engine();
  EXPECT_STREQ(snmpCommunity, "omcpub");
  EXPECT_EQ(snmpTimeMasterNum, 2);
  EXPECT_EQ(snmp_time_master_allowed(inet_addr("127.0.16.6")), 1);
  EXPECT_EQ(manager_engine.boots, 1u);

  // A request with the configured community is answered.
  auto get = new_pdu(PDU_GET, 12);
  add_binding(*get, {1, 3, 6, 1, 2, 1, 1, 1});
  BYTE buf[SNMP_MSG_MAX_BUILT];
  int n = build_snmpmsg(buf, get.get(), kAgentIp, SNMP_AGENT_PORT);
  auto r = ask(Bytes(buf, buf + n));
  ASSERT_TRUE(r);
  // SnmpVer is "V%d.%d.%02d" with 1, 0, 1.
  EXPECT_EQ(value_text(r->var[0]), "V1.0.01");

  EXPECT_EQ(SNMPSerialNumber, 0u);
  // The serial number stays 0 until it is set.
  snmp_init_serial_number("123456789012");
  EXPECT_EQ(SNMPSerialNumber, 123456789012u);
  snmp_init_serial_number("1234567890123456789");
  EXPECT_EQ(SNMPSerialNumber, UINT64_MAX);
  EXPECT_EQ(snmp_synctime_flag, 1);
  snmp_set_timenosync();
  EXPECT_EQ(snmp_synctime_flag, 0);
}

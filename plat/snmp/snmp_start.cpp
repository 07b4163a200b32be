// SNMP engine: start-up of the engine, the post-mortem log ring that
// outlives the process, and the settings of the time synchronisation.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "ipcfunc.h"
#include "pub_fmt.h"
#include "pub_inet.h"
#include "raii.h"
#include "snmp.h"
#include "snmp_console.h"
#include "snmp_internal.h"
#include "snmp_tree.h"
#include "snmpdebug.h"
#include "snmpmib.h"

int16_t SnmpPort = static_cast<int16_t>(SNMP_AGENT_PORT);
char SnmpVer[16];
uint64_t SNMPSerialNumber;
uint8_t snmp_synctime_flag;
snmp_log_info* pLogInfo;

namespace {

constexpr char kLogFile[] = "../log/snmp_log.txt";

struct StartState {
  uint8_t initonce = 0;
  int log_index = 0;  // entry snmpLogInfo writes next; every process starts at 0
};
StartState start;

// The message on stdout, what went wrong on stderr.
[[noreturn]] void ring_failure(const char* message, int status, const char* detail, key_t key) {
  printf("%s", message);
  fflush(stdout);
  fprintf(stderr, "snmp log ring: %s (key: %x)\n", detail, static_cast<unsigned>(key));
  exit(status);
}

// The ring's segment, created when absent. One that exists but is smaller
// than the ring is not attached: writing the ring would overrun it.
snmp_log_info* attach_ring() {
  const auto key = static_cast<key_t>(SNMP_LOG_SHM_KEY + qmt2_get_shm_offset());
  const int existing = shmget(key, 0, 0);
  shmid_ds ds{};
  if (existing >= 0 && shmctl(existing, IPC_STAT, &ds) == 0 && ds.shm_segsz < SNMP_LOG_SHM_SIZE) {
    char detail[96];
    snprintf(detail, sizeof detail, "the segment has %zu bytes, the ring needs %zu", static_cast<size_t>(ds.shm_segsz),
             SNMP_LOG_SHM_SIZE);
    ring_failure("Failed to shmat snmp shmmem", 2, detail, key);
  }
  const int id = iptrShmGet(key, SNMP_LOG_SHM_SIZE, IPC_CREAT | IPTR_SHM_MODE);
  if (id < 0) ring_failure("Failed to create snmp shmmem", 1, strerror(errno), key);
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) ring_failure("Failed to shmat snmp shmmem", 2, strerror(errno), key);
  return static_cast<snmp_log_info*>(addr);
}

void dump_ring(FILE* f, const snmp_log_info& ring) {
  fprintf(f, "--------   SNMP log info   -------\n");
  fprintf(f, "----------------------------------\n");
  fprintf(f, "---> Lastest log No. = %02d <-----\n", (ring.currentNo + SNMP_LOG_ENTRIES - 1) % SNMP_LOG_ENTRIES);
  // Another process may have left an entry without its NUL.
  for (const char* entry : ring.log_info)
    fprintf(f, "-- %.*s\n", static_cast<int>(strnlen(entry, SNMP_LOG_ENTRY)), entry);
  fprintf(f, "-------------  End  --------------\n");
}

}  // namespace

void snmp_log_init() {
  if (pLogInfo == nullptr) pLogInfo = attach_ring();
  FilePtr f = open_file(kLogFile, "w");
  if (!f) return;  // the ring waits for a start that can save it
  dump_ring(f.get(), *pLogInfo);
  std::memset(pLogInfo, 0, sizeof *pLogInfo);
}

int snmpLogInfo(const char* logInfo) {
  if (pLogInfo == nullptr || logInfo == nullptr) return 0;
  const int i = start.log_index;
  snprintf(pLogInfo->log_info[i], SNMP_LOG_ENTRY, " %02d->%s", i, logInfo);
  start.log_index = (i + 1) % SNMP_LOG_ENTRIES;
  pLogInfo->currentNo = static_cast<uint8_t>(start.log_index);
  return 1;
}

void snmp_init_serial_number(const char* Serial) { SNMPSerialNumber = Serial ? Str2Ull(Serial) : 0; }

void snmp_set_timenosync() { snmp_synctime_flag = 0; }

void snmp_init(uint16_t nport) {
  SnmpPort = static_cast<int16_t>(nport);
  if (start.initonce == 1) return;
  snprintf(SnmpVer, sizeof SnmpVer, "V%d.%d.%02d", 1, 0, 1);
  clear_trap_table();

  std::memset(SnmpCsta, 0, sizeof SnmpCsta);
  snmp_csta_open(omc_time());

  snmpmib_init();
  snmp_debug_setup();
  snmp_debug_csta(SNMP_COUNTER_PAGE, snmp_ins);

  snmp_log_init();
  snmp_readpara();
  init_engine_para();

  SNMPSerialNumber = 0;
  snmp_synctime_flag = 1;
  printf("SNMP Agent Version %s ...... Finish initialization!\n", SnmpVer);
  fflush(stdout);
  start.initonce = 1;
}

void snmp_engine_reset() {
  if (pLogInfo != nullptr) shmdt(pLogInfo);
  pLogInfo = nullptr;
  start = StartState{};
  SnmpPort = static_cast<int16_t>(SNMP_AGENT_PORT);
  std::memset(SnmpVer, 0, sizeof SnmpVer);
  SNMPSerialNumber = 0;
  snmp_synctime_flag = 0;
  master_host = 0;
  master_timeout = 0;
  snmp_internal::agent_reset();
  snmp_internal::engine_notions_reset();
  snmp_internal::time_sync_reset();
}

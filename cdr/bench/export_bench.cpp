// One export pass of the scheduler over large hourly tables: the sample
// configuration (a prepaid CSV source and an MSC version-1 source, 15-minute
// files), ROWS rows (300,000 by default) in each source's table of hour 10,
// all of them exported already, plus NEW rows stored since (0 by default).
// Each iteration runs the scheduler's ticks of one second through the clock
// seam from the boundary until the pass has exported both sources, and
// reports the longest tick of the pass (from its start, "start to create
// csv file", to its end) and its ticks together. The ticks that only wait
// for the pass run no statement.
//
// Run it through cdr/bench/run_export_bench.sh, which starts the private
// server; it writes the CDR log under /usr/local/omc/log.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cdr.h"
#include "cdrdb.h"
#include "clock.h"
#include "collector_support.h"
#include "omcDbLib.h"
#include "test_support.h"
#include "testutil.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long EnvLong(const char* name, long otherwise) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? atol(v) : otherwise;
}

// The rows of hour 10 of both sources: `exported` marked exported, then
// `fresh` new ones.
void FillTables(long exported, long fresh) {
  const std::string seq = "CDR_DB.seq_1_to_" + std::to_string(exported + fresh);
  const std::string state = "IF(seq <= " + std::to_string(exported) + ", 2, 0)";
  omctest::RootSql(
      "TRUNCATE TABLE CDR_DB.cdrFromPPS_10; TRUNCATE TABLE CDR_DB.cdrFromMSC_10;"
      "INSERT INTO CDR_DB.cdrFromPPS_10 (key_sys_id, instance, recordType, subscriberIMSI, subscriberNumber,"
      " otherPartyNumber, callStartTime, releaseTime, chargeDuration, chargeAmount, balanceBefore, balanceAfter,"
      " serviceType, cellLocation, tariffName, srcCode, exportState) SELECT 2, seq, 0, '460001234567890',"
      " '8613800011111', '13912345678', '2009-04-20 10:20:00', '2009-04-20 10:20:00' + INTERVAL seq MOD 600 SECOND,"
      " 59, 100, 5000, 4900, 1, '04660 22136', 'day rate', REPEAT('A0', 60), " + state + " FROM " + seq + ";"
      "INSERT INTO CDR_DB.cdrFromMSC_10 (key_sys_id, instance, recordType, servedIMSI, servedMSISDN, calledNumber,"
      " recordingEntity, location, releaseTime, callDuration, srcCode, exportState) SELECT 1, seq, 0,"
      " '460001234567890', '8613800138000', '8613912345678', '8613900010', '04660 22136',"
      " '2009-04-20 10:20:00' + INTERVAL seq MOD 600 SECOND, 60, REPEAT('A0', 60), " + state + " FROM " + seq + ";");
}

void BM_ExportPass(benchmark::State& state) {
  const long rows = EnvLong("ROWS", 300000);
  const long fresh = EnvLong("NEW", 0);
  omctest::UseServerAccount();
  fs::create_directories(OMC_LOG_DIR);
  fs::create_directories(fs::path(OMC_CONF_FILE).parent_path());
  omctest::WriteFile(OMC_CONF_FILE, "omcSysNo=1\n");
  ScratchDir scratch;
  const std::string dir = scratch.path().string();
  omctest::WriteFile(dir + "/conf/omcd.conf", "omcSysNo=1\n");
  omctest::WriteFile(dir + "/conf/NR.conf", "MCC=460\nMNC=00\nFlag=1\n");
  omctest::WriteFile(dir + "/conf/welcomeSMS.conf", "flag=1\n");
  omctest::ResetCollectorDatabase(dir);
  FakeClock clock(omctest::At(20, 10, 20, 0));
  ScopedClock use_clock(&clock);
  fflush(stdout);
  cdr_init();
  FillTables(rows, fresh);

  long passes = 0;
  double longest = 0, export_ticks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* d : {"cdrFromMSC", "cdrFromPPS", "sending"}) {
      fs::remove_all(dir + "/" + d);
      fs::create_directories(dir + "/" + d);
    }
    // The rows stored since the last pass: new again.
    if (fresh > 0 && passes > 0)
      omctest::RootSql("UPDATE CDR_DB.cdrFromPPS_10 SET exportState=0 WHERE key_sys_id=2 AND instance>" +
                       std::to_string(rows) + "; UPDATE CDR_DB.cdrFromMSC_10 SET exportState=0 WHERE key_sys_id=1 "
                       "AND instance>" + std::to_string(rows) + ";");
    // To the next quarter boundary, one tick before it, without a clearing:
    // the rows stay for every pass.
    const time_t now = clock.now().tv_sec;
    clock.set_now(now - now % 900 + 900 - 1);
    cdr_clock_timer();
    table_mng.state = 0;
    state.ResumeTiming();
    bool started = false;
    for (int i = 0; i < 900 && !(started && cdr_file_mng.state == 0); ++i) {
      clock.advance(1);
      started = started || cdr_file_mng.state >= 2;
      const Clock::time_point t = Clock::now();
      cdrdb_timer();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
      if (!started) continue;
      longest = std::max(longest, ms);
      export_ticks += ms;
    }
    ++passes;
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["new"] = static_cast<double>(fresh);
  state.counters["longest_tick_ms"] = longest;
  state.counters["export_ticks_ms"] = export_ticks / static_cast<double>(passes);
}

BENCHMARK(BM_ExportPass)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

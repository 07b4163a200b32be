// The collector end to end against LOAD DATA: the test host with
// --collector takes every record of one simulated element (snmpd serving
// tests/element_ring.py, RECORDS records of the model, 10,000 by default)
// into the hourly table, timed from the host's first tick until the
// element's tail is written back at its head; then the same rows leave the
// table by SELECT ... INTO OUTFILE and go back into the same table by
// LOAD DATA INFILE, timed over one connection. Run it through
// tests/host/bench/run_collect_bench.sh, which starts the private server.
//
// The host runs on 127.0.19.30 (key shift 882448) with TICK_MS (default 10)
// between ticks, the element on 127.0.19.31:16191; its clock is put on
// 2009-04-20 10:05 so that the rows go to cdrFromMSC_10.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "collector_host.h"
#include "omcDbLib.h"

using namespace host_test;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

int EnvInt(const char* name, int otherwise) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? atoi(v) : otherwise;
}

TEST(CollectBench, OneElementEndToEndAgainstLoadData) {
  const int records = EnvInt("RECORDS", 10000);
  const int tick_ms = EnvInt("TICK_MS", 10);
  omctest::UseServerAccount();
  fs::create_directories("/usr/local/omc/log");
  Station st("host", "127.0.19.30", 882448);
  const std::string state = (st.dir / "element").string();
  auto element = StartElement(st, "127.0.19.31", 16191, state, records);
  ASSERT_TRUE(element->ready());
  omctest::ElementRing({"fill", state, "msc", "1", std::to_string(records), "1"});
  const std::string all = std::to_string(records) + " " + std::to_string(records);

  FakedClock clock(st.dir / "faketime.rc", omctest::At(20, 10, 5, 0));
  const std::string tick_log = (st.dir / "ticks.txt").string();
  Host host(st, {"--tick-ms", std::to_string(tick_ms), "--tick-log", tick_log, "--collector"}, clock.env());
  ASSERT_TRUE(host.ready()) << host.output() << host.errors();
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(wait_for([&] { return RingPointers(state) == all; }, 3600 * 1000)) << RingPointers(state);
  const double collect = Seconds(start);
  EXPECT_EQ(host.stop(), 0);

  const std::string table = "CDR_DB.cdrFromMSC_10";
  ASSERT_EQ(omctest::RootSql("SELECT COUNT(*) FROM " + table + ";"), std::to_string(records) + "\n");
  const std::string rows = (st.dir / "rows.txt").string();
  omctest::RootSql("SELECT * FROM " + table + " INTO OUTFILE " + omctest::Lit(rows) + ";");

  MysqlPtr conn(mysql_conn("localhost", "CDR_DB"));
  ASSERT_TRUE(conn);
  const std::string load = "LOAD DATA INFILE " + omctest::Lit(rows) + " INTO TABLE " + table;
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(mysql_getnores(conn.get(), ("TRUNCATE TABLE " + table).c_str()), 0);
    const Clock::time_point t = Clock::now();
    ASSERT_EQ(mysql_getnores(conn.get(), load.c_str()), 0);
    const double s = Seconds(t);
    ASSERT_EQ(mysql_affected_rows(conn.get()), static_cast<uint64_t>(records));
    if (i == 0 || s < best) best = s;
  }
  const double collected_rate = records / collect, load_rate = records / best;
  // Ticks: their count, the longest, and the longest that ran a flush
  // (the queue shrank, or emptied).
  long ticks = 0, longest = 0, longest_flush = 0, flushes = 0;
  {
    std::ifstream in(tick_log);
    long us;
    int before, after;
    while (in >> us >> before >> after) {
      ++ticks;
      longest = std::max(longest, us);
      if (after < before || (before > 0 && after == 0 && us > 0)) {
        ++flushes;
        longest_flush = std::max(longest_flush, us);
      }
    }
  }
  const double rounds = (records + 15) / 16;
  const double ticks_per_round = ticks / rounds, ticks_per_second = 1000.0 / tick_ms;
  const double target = 16 * ticks_per_second / ticks_per_round;
  printf("ticks %ld (%.1f a second measured, %.0f nominal), %.2f ticks a round of 16 records; longest tick %.1f ms, "
         "longest tick with a flush %.1f ms (%ld flushes); 16 x ticks/s / ticks a round = %.0f records/s, "
         "reached %.1f %%\n",
         ticks, ticks / collect, ticks_per_second, ticks_per_round, longest / 1000.0, longest_flush / 1000.0, flushes,
         target, 100 * (records / collect) / target);
  printf("records %d, tick %d ms: collector %.2f s (%.0f records/s), LOAD DATA %.3f s (%.0f rows/s), "
         "collector/LOAD DATA rate %.4f\n",
         records, tick_ms, collect, collected_rate, best, load_rate, collected_rate / load_rate);
}

}  // namespace

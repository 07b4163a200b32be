// Locks held elsewhere on the tables the collector reads and writes, as an
// operator (LOCK TABLES), a backup (FLUSH TABLES WITH READ LOCK), another
// transaction (a locking read) or an ALTER queued behind a reader hold
// them, for the collector's tests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cdr.h"
#include "omcDbLib.h"
#include "test_support.h"
#include "testutil.h"

namespace omctest {

// How long a call of the collector may take that waits for one lock held
// elsewhere: less than two lock waits.
constexpr auto kAboutOneLockWait = std::chrono::milliseconds(2 * CDR_LOCK_WAIT * 1000 - 500);

class HeldLock {
 public:
  // Runs `hold` on a session of its own. With `alter` (a table) the first
  // of them is a read of it in an open transaction, and an ALTER of the
  // table waits behind that read, holding every later statement of the
  // table behind itself.
  explicit HeldLock(const std::vector<std::string>& hold, const std::string& alter = "")
      : session_(mysql_conn("localhost", "CDR_DB")) {
    for (const std::string& sql : hold) {
      EXPECT_EQ(mysql_query(session_.get(), sql.c_str()), 0) << sql << ": " << mysql_error(session_.get());
      MysqlResPtr rows(mysql_store_result(session_.get()));
    }
    if (alter.empty()) return;
    alter_ = std::thread([alter] {
      MysqlPtr a(mysql_conn("localhost", "CDR_DB"));
      mysql_query(a.get(), "SET SESSION lock_wait_timeout=600");
      mysql_query(a.get(), ("ALTER TABLE " + alter + " COMMENT='held'").c_str());
    });
    EXPECT_TRUE(wait_for([] {
      return RootSql("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE='Waiting for table metadata "
                     "lock' AND INFO LIKE 'ALTER TABLE%'") == "1\n";
    }));
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { Release(); }

  // Lets go of whatever the session holds; a queued ALTER then ends.
  void Release() {
    if (releaser_.joinable()) releaser_.join();
    LetGo();
  }
  // Lets go once `seen` holds (looked at every 50 ms, for `most_ms` at
  // most), whatever this thread does meanwhile, forks included: the
  // looks and the letting go take their turns with them (ForkTurn), and
  // this returns once the looking thread runs.
  void ReleaseWhen(std::function<bool()> seen, int most_ms = 20000) {
    std::atomic<bool> running{false};
    releaser_ = std::thread([this, &running, seen = std::move(seen), most_ms] {
      running = true;
      wait_for(
          [&] {
            std::lock_guard<std::mutex> turn(ForkTurn());
            return seen();
          },
          most_ms, 50);
      std::lock_guard<std::mutex> turn(ForkTurn());
      LetGo();
    });
    wait_for([&] { return running.load(); }, 60000, 1);
  }

 private:
  void LetGo() {
    if (!session_) return;
    mysql_query(session_.get(), "UNLOCK TABLES");
    mysql_query(session_.get(), "COMMIT");
    if (alter_.joinable()) alter_.join();
    session_.reset();
  }

  MysqlPtr session_;
  std::thread alter_;
  std::thread releaser_;
};

}  // namespace omctest

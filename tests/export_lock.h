// The lock of an export folder held as another collector on the database
// holds it, for the collector's tests.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "collector_support.h"
#include "omcDbLib.h"
#include "raii.h"
#include "test_support.h"

namespace omctest {

// A session that holds the lock of the export folder `csv_path` as another
// collector on the database would: the named lock "cdrExport.<MD5 of the
// path>". The collector takes the folder over once the session ends.
inline MysqlPtr HoldExportLock(const std::string& csv_path) {
  MysqlPtr conn(mysql_conn("localhost", "CDR_DB"));
  const std::string sql = "SELECT GET_LOCK(CONCAT('cdrExport.',MD5(" + Lit(csv_path) + ")),0)";
  MysqlResPtr res(conn ? mysql_getres(conn.get(), sql.c_str()) : nullptr);
  MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
  EXPECT_TRUE(row && row[0] && std::string(row[0]) == "1") << sql;
  return conn;
}

// Waits (five seconds at most) until nobody holds the lock of `csv_path`:
// the server lets a lock go a moment after the session that held it ended.
inline bool UntilExportLockFree(const std::string& csv_path) {
  return wait_for([&] {
    return RootSql("SELECT IS_FREE_LOCK(CONCAT('cdrExport.',MD5(" + Lit(csv_path) + ")))") == "1\n";
  });
}

}  // namespace omctest

// The decoder's INSERT batches against the private server: each way rows
// can take (arrays of parameters, multi-row INSERTs, single-row statements
// many to a round trip) leaves the table as the single-row statements run
// one by one leave it, and a failing line ends the program with its own
// statement, the rows before it committed and none after it.
#include "insert_batch.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cdrmain.h"
#include "omcDbLib.h"
#include "test_support.h"
#include "testutil.h"

using omctest::RootSql;

namespace {

using mode = insert_batch::mode;

constexpr const char* kTable = "CDR_DB.batch_test";
const std::string kHeadA = std::string("INSERT INTO ") + kTable + " (k,n,`order`,s,t)";
const std::string kHeadB = std::string("INSERT INTO ") + kTable + " (k,n,s,t,srcCode)";

testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new omctest::CdrProgramEnv);

void MakeTable(const char* engine) {
  RootSql(std::string("DROP TABLE IF EXISTS ") + kTable + "; CREATE TABLE " + kTable +
          " (k tinyint(2) DEFAULT '0' NOT NULL, n int(4) DEFAULT '0' NOT NULL, `order` int(4), "
          "s VARCHAR(6), t DATETIME DEFAULT '0000-00-00 00:00:00' NOT NULL, srcCode TEXT, "
          "PRIMARY KEY (k, n, t)) ENGINE=" + engine + " DEFAULT CHARSET=latin1;");
}

// Line i's row: two column lists in turn, and values the server has to
// convert or cut, or that need escaping in SQL text.
struct Line {
  const std::string* head;
  std::vector<std::string> values;
};

Line LineOf(int i) {
  static const char* const kOdd[] = {"7", "-3", "12abc", "", "2147483648"};
  static const char* const kText[] = {"ab", "O'Br\\n", "tab\there", "toolongvalue"};
  std::string text = i % 5 == 4 ? std::string("nu\0l", 4) : kText[i % 5];
  std::string when = i % 7 == 0 ? "0000-00-00 00:00:00" : i % 7 == 1 ? "bad" : "09-03-15 10:20:30";
  if (i % 2 == 0) return {&kHeadA, {"1", std::to_string(i), kOdd[i % 5], text, when}};
  return {&kHeadB, {"2", std::to_string(i), text, when, "A1" + std::to_string(i) + "\r\n"}};
}

// Runs lines [0, count) through a batch limited to `fastest`, in a child
// (a failing line ends the program); `duplicate` repeats line 3's key as
// that line. Returns the child's status and standard output.
ChildResult RunLines(mode fastest, int count, int duplicate = -1) {
  return RunIsolated(0, [=] {
    insert_batch::limit_mode(fastest);
    MysqlPtr conn(mysql_conn("localhost", "CDR_DB"));
    {
      insert_batch batch(conn.get(), kTable);
      for (int i = 0; i < count; ++i) {
        Line line = LineOf(i == duplicate ? 3 : i);
        batch.begin_row(*line.head);
        for (const std::string& v : line.values) batch.value(v);
        batch.end_row();
      }
      batch.finish();
    }
    printf("done");
    return 0;
  });
}

// The rows by key: a table other than InnoDB gives them in the order they
// went in.
std::string TableText() {
  return RootSql(std::string("SELECT HEX(k), n, `order`, HEX(s), t, HEX(srcCode) FROM ") + kTable + " ORDER BY k, n, t");
}

// Where two table texts part, for a short failure message.
std::string FirstDifference(const std::string& got, const std::string& want) {
  std::vector<std::string> a = omctest::Lines(got), b = omctest::Lines(want);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    std::string x = i < a.size() ? a[i] : "<none>", y = i < b.size() ? b[i] : "<none>";
    if (x != y) return "row " + std::to_string(i) + ": got " + x + ", want " + y;
  }
  return "";
}

// What a round trip of each way leaves in the session's counters.
std::string Statements() {
  return RootSql("SELECT VARIABLE_NAME, VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                 "WHERE VARIABLE_NAME IN ('COM_INSERT', 'COM_STMT_EXECUTE') ORDER BY 1");
}

// The statement of line i, as the decoder would run it alone.
std::string StatementOf(MYSQL* conn, int i) {
  Line line = LineOf(i);
  std::string sql = *line.head + " VALUES (";
  for (size_t k = 0; k < line.values.size(); ++k) {
    if (k) sql += ",";
    cdr_append_literal(sql, conn, line.values[k]);
  }
  return sql + ")";
}

// Lines [0, count) each as its own statement with autocommit, outside any
// batch: the table each way must give.
std::string ReferenceTable(int count) {
  MakeTable("InnoDB");
  MysqlPtr conn(mysql_conn("localhost", "CDR_DB"));
  for (int i = 0; i < count; ++i) EXPECT_EQ(mysql_getnores(conn.get(), StatementOf(conn.get(), i).c_str()), 0) << i;
  return TableText();
}

TEST(InsertBatch, EveryWayGivesTheTableOfTheSingleStatements) {
  constexpr int kLines = 2345;  // three round trips, the last one short
  const std::string reference = ReferenceTable(kLines);
  ASSERT_EQ(std::count(reference.begin(), reference.end(), '\n'), kLines);
  for (mode m : {mode::bulk, mode::multi_row}) {
    MakeTable("InnoDB");
    ChildResult r = RunLines(m, kLines);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "done");
    EXPECT_EQ(FirstDifference(TableText(), reference), "") << static_cast<int>(m);
  }
}

// The first failing line's statement, whichever way the rows went; the
// rows before it are in the table, none after it.
TEST(InsertBatch, FirstFailingLineEndsTheProgramWithItsStatement) {
  constexpr int kLines = 1800;
  constexpr int kDuplicate = 1500;  // in the second round trip
  const std::string reference = ReferenceTable(kDuplicate);
  MysqlPtr conn(mysql_conn("localhost", "CDR_DB"));
  const std::string statement = StatementOf(conn.get(), 3);
  struct Case {
    mode way;
    const char* engine;
  } cases[] = {{mode::bulk, "InnoDB"}, {mode::multi_row, "InnoDB"}, {mode::single_row, "InnoDB"},
               {mode::bulk, "MyISAM"}};
  for (const Case& c : cases) {
    MakeTable(c.engine);
    ChildResult r = RunLines(c.way, kLines, kDuplicate);
    std::string what = std::string(c.engine) + " " + std::to_string(static_cast<int>(c.way));
    EXPECT_EQ(r.status, 255) << what;
    EXPECT_EQ(r.out, "[ERROR:1062][insert_sql_comm]:Excute fail, " + statement) << what;
    EXPECT_EQ(FirstDifference(TableText(), reference), "") << what;
  }
}

// Under a server limit on a transaction's size that the rows of a whole
// file pass, the batch commits in pieces below it and gives the table of
// the single statements, which each fit.
TEST(InsertBatch, TransactionsStayBelowTheServersLimit) {
  constexpr int kLines = 2345;  // about 190 kB of statements
  const std::string limit = RootSql("SELECT @@GLOBAL.max_binlog_cache_size");
  RootSql("SET GLOBAL max_binlog_cache_size=65536");
  const std::string reference = ReferenceTable(kLines);
  for (mode m : {mode::bulk, mode::multi_row, mode::single_row}) {
    MakeTable("InnoDB");
    ChildResult r = RunLines(m, kLines);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(FirstDifference(TableText(), reference), "") << static_cast<int>(m);
  }
  RootSql("SET GLOBAL max_binlog_cache_size=" + limit);
}

// The ways are what they say, by the server's own counters: a few
// executions of prepared INSERTs, a few multi-row INSERTs, one INSERT a
// line; a table other than InnoDB always the last.
TEST(InsertBatch, WaysSendWhatTheySay) {
  struct Case {
    mode way;
    const char* engine;
    long inserts;
    long executes;
  } cases[] = {
      {mode::bulk, "InnoDB", 4, 4},  // two column lists, two round trips: 4 executions
      {mode::multi_row, "InnoDB", 4, 0},
      {mode::single_row, "InnoDB", 1500, 0},
      {mode::bulk, "MyISAM", 1500, 0},
  };
  for (const Case& c : cases) {
    MakeTable(c.engine);
    std::vector<std::string> before = omctest::Lines(Statements());
    ChildResult r = RunLines(c.way, 1500);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> after = omctest::Lines(Statements());
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u);
    auto grown = [&](size_t i) {
      return std::stol(after[i].substr(after[i].find('\t') + 1)) - std::stol(before[i].substr(before[i].find('\t') + 1));
    };
    std::string what = std::string(c.engine) + " " + std::to_string(static_cast<int>(c.way));
    EXPECT_EQ(std::make_pair(grown(0), grown(1)), std::make_pair(c.inserts, c.executes)) << what;
  }
  RootSql(std::string("DROP TABLE ") + kTable);
}

// The collector's rows stored again: a row whose key is taken gets the
// statement's columns and keeps its mark when it holds the same record
// (srcCode), and is new again (mark 0) when it holds another; a new row is
// what the INSERT gives it. In one batch of several rows and alone.
TEST(InsertBatch, RowsStoredAgainKeepTheirMarkOnlyForTheSameRecord) {
  RootSql(std::string("DROP TABLE IF EXISTS ") + kTable + "; CREATE TABLE " + kTable +
          " (k INT NOT NULL, v VARCHAR(8), srcCode TEXT, exportState TINYINT DEFAULT '0' NOT NULL, PRIMARY KEY (k)) "
          "ENGINE=InnoDB; INSERT INTO " + kTable + " VALUES (1, 'a', 'A1', 2), (2, 'b', 'B2', 2);");
  MysqlPtr conn(mysql_conn("localhost", "CDR_DB"));
  insert_batch::options opts;
  opts.update_duplicates = true;
  opts.record_column = "srcCode";
  opts.mark = "exportState";
  for (int rows : {3, 1}) {
    insert_batch batch(conn.get(), "", opts);
    const std::string head = std::string("INSERT INTO ") + kTable + "(k,v,srcCode) VALUES(";
    batch.statement(head + "1,'a2','A1')");  // the same record read again
    if (rows > 1) {
      batch.statement(head + "2,'c','C3')");  // another record under its key
      batch.statement(head + "3,'d','D4')");  // a new one
    }
    ASSERT_TRUE(batch.finish());
  }
  EXPECT_EQ(RootSql(std::string("SELECT k, v, srcCode, exportState FROM ") + kTable + " ORDER BY k"),
            "1\ta2\tA1\t2\n2\tc\tC3\t0\n3\td\tD4\t0\n");
  RootSql(std::string("DROP TABLE ") + kTable);
}

}  // namespace

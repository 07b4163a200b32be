// The version-1 report's layout without a server: data lines, the row
// filter and line 1's count.
#include "report_qmt1.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Splits at each tab; getline keeps an empty cell between two tabs but drops one after a trailing
// tab.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
  return cells;
}

// The rows and their lines are made by tests/cdr_fixtures.py
// (report_rule_cases).
TEST(Qmt1Rows, LinesAndFilterOfBothBuilds) {
  std::ifstream in(std::string(OMC_SOURCE_DIR) + "/tests/data/report_rules.tsv");
  ASSERT_TRUE(in);
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells = Split(line);
    // A fixture line holds the 27 row values, then the expected filter result ("1" when kept),
    // then the expected data line with zero dates as dashes, then as dates.
    ASSERT_EQ(cells.size(), QMT1_COLUMNS + 3u) << line;
    const char* row[QMT1_COLUMNS];
    // "\N" marks a NULL and becomes nullptr; the other pointers point into cells, which outlives
    // row.
    for (int i = 0; i < QMT1_COLUMNS; ++i) row[i] = cells[i] == "\\N" ? nullptr : cells[i].c_str();

    EXPECT_EQ(qmt1_row_kept(row), cells[QMT1_COLUMNS] == "1") << line;
    EXPECT_EQ(qmt1_row_line(row, qmt1_zero_date::dashes), cells[QMT1_COLUMNS + 1] + "\n") << line;
    EXPECT_EQ(qmt1_row_line(row, qmt1_zero_date::as_date), cells[QMT1_COLUMNS + 2] + "\n") << line;
    ++cases;
  }
  // A fixture that is emptied or cut short would otherwise pass with few or no checks.
  EXPECT_GT(cases, 15);
}

TEST(Qmt1Header, TitleAndCountLine) {
  std::string title = qmt1_title_lines();
  // The 425 title characters plus two line ends: the title's own and the empty line after it.
  EXPECT_EQ(title.size(), QMT1_TITLE_WIDTH + 2u);
  EXPECT_EQ(title.substr(0, 14), "Type    Imsi  ");
  EXPECT_EQ(title.substr(QMT1_TITLE_WIDTH - 9), "MsgRf    \n\n");

  EXPECT_EQ(qmt1_count_line("out/a_qmt1.csv", 4), "FILE NAME: out/a_qmt1.csv  NO. OF RECORDS:4         \n");
  // The count is padded with %-10d, so 2147483647 fills all 10 places and no blanks are left.
  EXPECT_EQ(qmt1_count_line("x", 2147483647), "FILE NAME: x  NO. OF RECORDS:2147483647\n");
}

TEST(Qmt1Header, CountReadBack) {
  struct Case {
    std::string line1;
    long count;
  };
  // The second case puts "NO. OF RECORDS:9" inside the file name itself, so the count has to be
  // found at the fixed distance from the line's end and not at the first match of that text.
  const Case cases[] = {
      {qmt1_count_line("out/a_qmt1.csv", 0), 0},
      {qmt1_count_line("out/NO. OF RECORDS:9/a.csv", 37), 37},
      {qmt1_count_line("x", 2147483647), 2147483647},
      {"FILE NAME: x  NO. OF RECORDS:12        ", -1},     // no line end
      {"FILE NAME: x  NO. OF RECORDS:12       \n", -1},     // field too short
      {"FILE NAME: x  NO. OF RECORDS:1 2       \n", -1},
      {"FILE NAME: x  NO. OF RECORDS:-1        \n", -1},
      {"FILE NAME: x  NO. OF RECORDS:          \n", -1},
      {"key_sys_id\tinstance\tsrcCode\n", -1},
      {"\n", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(qmt1_count_of(c.line1), c.count) << c.line1;
}

TEST(Qmt1Header, CountRewrittenInPlace) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(tmpfile(), fclose);
  ASSERT_TRUE(f);
  std::string line1 = qmt1_count_line("out/a_qmt1.csv", 10);
  std::string rest = "START DATE: 03/15/2009 \t START TIME: 11:01:00\n\nrows\n";
  fputs((line1 + rest).c_str(), f.get());

  // line1.size() counts the '\n', so the 10-wide field begins 11 bytes before that end; 4
  // overwrites "10        " and the rest stays as written.
  ASSERT_TRUE(qmt1_rewrite_count(f.get(), static_cast<long>(line1.size()), 4));
  // The rewrite leaves the file position after the count, so reading back has to start again from
  // the beginning.
  rewind(f.get());
  std::string text;
  for (int c; (c = fgetc(f.get())) != EOF;) text.push_back(static_cast<char>(c));
  EXPECT_EQ(text, qmt1_count_line("out/a_qmt1.csv", 4) + rest);
}

}  // namespace

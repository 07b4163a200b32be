// The decoder's routines that need no server: field texts by type code,
// the hex conversion and CSV rows.
#include "cdrmain.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdr.h"
#include "testutil.h"

namespace {

using omctest::FromHex;

// Field texts: the cases and their texts are made by tests/cdr_fixtures.py
// (field_rule_cases), each record [1] with the value at path 1.1.
TEST(CdrCodeParse, EveryTypeCodeGivesItsText) {
  std::ifstream in(std::string(OMC_SOURCE_DIR) + "/tests/data/field_rules.tsv");
  ASSERT_TRUE(in);
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string type, hex, expected;
    std::getline(fields, type, '\t');
    std::getline(fields, hex, '\t');
    std::getline(fields, expected);

    memset(&cdr_pdef, 0, sizeof cdr_pdef);
    cdr_pdef.fieldCount = 1;
    field_def& f = cdr_pdef.fields[0];
    snprintf(f.fieldName, sizeof f.fieldName, "f");
    f.type = static_cast<int8_t>(std::stoi(type));
    snprintf(f.tags[1], sizeof f.tags[1], "1.1");
    f.tagFlag[1] = 1;

    std::vector<uint8_t> record = FromHex(hex);
    ASN_BUF asnbuf;
    int errpos;
    ASSERT_GT(AsnDecode(record.data(), static_cast<int>(record.size()), 1, &errpos, &asnbuf), 0) << line;
    char text[CDR_FIELD_TEXT];
    memset(text, 'x', sizeof text);
    cdr_code_parse(1, &asnbuf, 0, text);
    EXPECT_EQ(std::string(text), expected) << "type " << type << " record " << hex;
    ++cases;
  }
  EXPECT_GT(cases, 60);
}

TEST(Str2byte, ReadsPairsAndCountsAnOddLastCharacter) {
  struct Case {
    std::string text;
    std::vector<uint8_t> octets;
  } cases[] = {
      // An odd last character pairs with the text's end: ('\n' - '0') * 16 +
      // ('\0' - '0') = -656, 0x70 in 8 bits.
      {"020105A103800107\n", {0x02, 0x01, 0x05, 0xA1, 0x03, 0x80, 0x01, 0x07, 0x70}},
      {"a1Bf", {0xA1, 0xBF}},
      {"", {}},
      // Other characters count as their code minus '0', kept to 8 bits:
      // ('\r' - '0') * 16 + ('\n' - '0') = -598, 0xAA.
      {"07\r\n", {0x07, 0xAA}},
      // Octets above 127 are negative characters: (-1 - '0') * 16 + (-128 - '0').
      {"\xff\x80", {0x40}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.text.size() / 2 + 1, 0x55);
    int n = str2byte(c.text.c_str(), static_cast<int>(c.text.size()), out.data());
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out, c.octets) << c.text;
  }
}

// One CSV row from result values; nullptr stands for NULL.
std::string Row(const std::vector<const char*>& values, std::vector<unsigned long> lengths = {}) {
  if (lengths.empty())
    for (const char* v : values) lengths.push_back(v ? strlen(v) : 0);
  std::string out = "before\n";
  cdr_csv_row(out, const_cast<char**>(values.data()), lengths.data(), static_cast<unsigned>(values.size()));
  EXPECT_TRUE(out.starts_with("before\n")) << "rows are appended";
  return out.substr(7);
}

TEST(CsvRow, ValuesLineEndsAndEscapes) {
  EXPECT_EQ(Row({"1", "5", "7", "A1\n"}), "1\t5\t7\tA1\n");
  EXPECT_EQ(Row({"1", "5", "7", "A1\r\n"}), "1\t5\t7\tA1\r\n");
  EXPECT_EQ(Row({"1", "5", "7", "A1"}), "1\t5\t7\tA1\n") << "a row always ends";
  EXPECT_EQ(Row({"1", "5", "7", "A1\n\n"}), "1\t5\t7\tA1\\\n\n") << "only one line end is the row's";
  EXPECT_EQ(Row({"1", nullptr, "0000-00-00 00:00:00", "", "x"}), "1\t\\N\t\\N\t\tx\n");
  EXPECT_EQ(Row({"0000-00-00 00:00:01", "x"}), "0000-00-00 00:00:01\tx\n");
  EXPECT_EQ(Row({"a\\b\tc\nd\re'f\"", "x"}), "a\\\\b\\\tc\\\nd\re'f\"\tx\n");
  EXPECT_EQ(Row({"\\N", "x"}), "\\\\N\tx\n");
  EXPECT_EQ(Row({"a\0b", "x"}, {3, 1}), std::string("a\\0b\tx\n"));
  EXPECT_EQ(Row({"v", "A1\t\r\n"}), "v\tA1\\\t\r\n");
  EXPECT_EQ(Row({"v", nullptr}), "v\t\\N\n");
}

}  // namespace

// The rules the decoder and the collector share that need no server: the
// hex and digit texts, column types and names fit for SQL.
#include "cdr_fields.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(TextRoutines, Bcd2strAndDigits2str) {
  const uint8_t octets[] = {0x91, 0x21, 0x43, 0xF5, 0x0A};
  EXPECT_STREQ(bcd2str(octets, 5), "912143F50A");
  EXPECT_STREQ(bcd2str(octets, 0), "");
  EXPECT_STREQ(digits2str(octets + 1, 6), "12345");
  EXPECT_STREQ(digits2str(octets, 4), "1912");           // len counts digits: two octets
  const uint8_t with_e[] = {0x21, 0xE3, 0xF4};
  EXPECT_STREQ(digits2str(with_e, 6), "123");            // "123E4F": cut at F, then at E
  std::vector<uint8_t> all(256, 0x99);
  EXPECT_EQ(strlen(bcd2str(all.data(), 256)), 512u);
  EXPECT_EQ(strlen(digits2str(all.data(), 510)), 510u);
  // At their room: 511 octets of hex and 255 of digits, with the text's end.
  auto repeat = [](const char* pair, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += pair;
    return s;
  };
  std::vector<uint8_t> many(600, 0x12);
  EXPECT_EQ(bcd2str(many.data(), 600), repeat("12", 511));
  EXPECT_EQ(digits2str(many.data(), 600), repeat("21", 255));
  const uint8_t high_e[] = {0x21, 0x3E, 0xF4};
  EXPECT_STREQ(digits2str(high_e, 6), "12");             // "12E34F": cut at E before any F
  EXPECT_STREQ(digits2str(high_e, -2), "");
}

TEST(TempTable, ColumnTypesByTypeCode) {
  struct Case {
    int type;
    int width;
    bool report;
    const char* column;
  } cases[] = {
      {0, 16, false, "VARCHAR(16)"}, {0, 255, false, "TEXT"}, {0, 254, false, "VARCHAR(254)"},
      {0, 300, true, "VARCHAR(11)"}, {2, 16, true, "VARCHAR(16)"}, {1, 4, false, "int(4)"},
      {6, 3, false, "int(3)"}, {8, 6, false, "int(6)"}, {25, 10, false, "int(10)"},
      {3, 0, false, "DATETIME DEFAULT '0000-00-00 00:00:00'"}, {4, 20, false, "VARCHAR(20)"},
      {5, 99, false, "VARCHAR(20)"}, {7, 300, false, "TEXT"}, {9, 0, false, "TEXT"},
      {10, 0, false, "TEXT"}, {15, 0, false, "TEXT"}, {20, 0, false, "TEXT"}, {21, 50, false, "VARCHAR(3)"},
      {22, 0, false, "TEXT"}, {23, 0, false, "TEXT"}, {24, 16, false, "VARCHAR(16)"},
      {26, 16, false, "VARCHAR(16)"}, {40, 16, false, "VARCHAR(16)"}, {41, 24, false, "VARCHAR(24)"},
      {27, 4, false, ""}, {39, 4, false, ""}, {42, 4, false, ""}, {-1, 4, false, ""}, {-128, 4, false, ""},
  };
  for (const Case& c : cases) {
    field_def f{};
    f.type = static_cast<int8_t>(c.type);
    f.width = c.width;
    EXPECT_EQ(cdr_column_type(f, c.report), c.column) << c.type << " width " << c.width;
  }
}

TEST(TempTable, ColumnText) {
  cdr_def def{};
  def.fieldCount = 2;
  snprintf(def.fields[0].fieldName, CDR_FIELD_NAME, "servedIMSI");
  def.fields[0].type = 24;
  def.fields[0].width = 16;
  def.fields[0].optional = 1;
  snprintf(def.fields[1].fieldName, CDR_FIELD_NAME, "releaseTime");
  def.fields[1].type = 3;
  EXPECT_EQ(cdr_temp_columns(def, false),
            "key_sys_id tinyint(2) DEFAULT '0' NOT NULL,instance int(4) DEFAULT '0' NOT NULL,"
            "`servedIMSI` VARCHAR(16),`releaseTime` DATETIME DEFAULT '0000-00-00 00:00:00' NOT NULL,"
            "srcCode TEXT,PRIMARY KEY (key_sys_id, instance, releaseTime));");
}

TEST(TempTable, NamesFitForSql) {
  for (const char* ok : {"releaseTime", "tag0", "_x", "A_1"}) EXPECT_TRUE(cdr_is_sql_name(ok)) << ok;
  for (const char* bad : {"", "a b", "a,b", "a'b", "a`b", "a;b", "a-b", "f\xe9", "a.b"})
    EXPECT_FALSE(cdr_is_sql_name(bad)) << bad;
  EXPECT_FALSE(cdr_is_sql_name(nullptr));
}

}  // namespace

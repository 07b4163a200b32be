// Helpers of the collector's tests against the private server: times on the
// fake clock, SQL literals for the root client, the decoder tests' Python
// model, and the sample configuration laid anew.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testutil.h"

namespace omctest {

inline const std::string kCollectorSchema = std::string(OMC_SOURCE_DIR) + "/db/schema.sql";
inline const std::string kCdrFixtures = std::string(OMC_SOURCE_DIR) + "/tests/cdr_fixtures.py";

// A time of April 2009 on the fake clock (local time = UTC).
inline time_t At(int day, int hour, int min, int sec) { return UtcTime(2009, 4, day, hour, min, sec); }

// An SQL string literal for the root client.
inline std::string Lit(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += (c == '\'' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  return out + "'";
}

inline std::string Join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// What tests/cdr_fixtures.py prints for `args` with `input` on its stdin.
inline std::string Fixtures(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv = {"/usr/bin/python3", kCdrFixtures};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcResult r = Run(argv, input);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Records of one ring set of the Python model (tests/cdr_fixtures.py
// --collector-ring) and what the collector must make of them.
struct Ring {
  std::string columns;  // the columns the rows give, in the model's order
  std::string setup;    // SQL of the set's definition table
  std::vector<std::vector<uint8_t>> records;
  std::string rows;     // of the hourly table: values by TAB, NULL as "NULL"
  std::map<std::string, std::string> copies;  // rows by copy table
  std::string wsms;     // imsi and msisdn of the registered roamers
};

inline Ring LoadRing(const std::string& set, int first, int count, int sys_no) {
  Ring ring;
  const std::string out =
      Fixtures({"--collector-ring", set, std::to_string(first), std::to_string(count), std::to_string(sys_no)});
  for (const std::string& line : Lines(out)) {
    const std::string kind = line.substr(0, line.find('\t'));
    const std::string rest = line.substr(kind.size() + 1);
    if (kind == "C") ring.columns = rest;
    if (kind == "S") ring.setup += rest + "\n";
    if (kind == "R") ring.records.push_back(FromHex(rest));
    if (kind == "E") ring.rows += rest + "\n";
    if (kind == "X") ring.copies[rest.substr(0, rest.find('\t'))] += rest.substr(rest.find('\t') + 1) + "\n";
    if (kind == "W") ring.wsms += rest + "\n";
  }
  return ring;
}

// A list of column names with every name in backquotes.
inline std::string Quoted(const std::string& columns) {
  std::string out;
  for (const std::string& name : Lines(ReplaceAll(columns, ",", "\n"))) out += (out.empty() ? "`" : ",`") + name + "`";
  return out;
}

// The rows of `table`, in key order, as the model gives them.
inline std::string Rows(const std::string& table, const std::string& columns) {
  return RootSql("SELECT " + Quoted(columns) + " FROM " + table + " ORDER BY key_sys_id, instance, releaseTime", true);
}

// The cells of the model's rows (NULL: nullopt).
inline std::vector<std::vector<std::optional<std::string>>> Cells(const std::string& rows) {
  std::vector<std::vector<std::optional<std::string>>> out;
  for (const std::string& line : Lines(rows)) {
    auto& row = out.emplace_back();
    for (const std::string& cell : Lines(ReplaceAll(line, "\t", "\n")))
      row.push_back(cell == "NULL" ? std::nullopt : std::optional<std::string>(cell));
  }
  return out;
}

// The CSV export of the model's rows (the columns key_sys_id, instance,
// the fields, srcCode): the server's default form, NULL as \N.
inline std::string ExportedCsv(const std::string& rows) {
  std::string out;
  for (const auto& row : Cells(rows)) {
    for (size_t i = 0; i < row.size(); ++i)
      out += (i ? "\t" : "") + (row[i] ? ReplaceAll(*row[i], "\\", "\\\\") : std::string("\\N"));
    out += "\n";
  }
  return out;
}

// The version-1 report `path` of the model's rows, exported at `clock`
// (YYYY-MM-DD hh:mm:ss), as tests/cdr_fixtures.py --export-reports lays it
// out.
inline std::string ExportedReport(const std::string& rows, const std::string& path, const std::string& clock) {
  auto json = [](const std::optional<std::string>& v) {
    return v ? "\"" + ReplaceAll(ReplaceAll(*v, "\\", "\\\\"), "\"", "\\\"") + "\"" : std::string("null");
  };
  std::string request = "{\"path\": " + json(path) + ", \"clock\": " + json(clock) + ", \"rows\": [";
  bool first_row = true;
  for (const auto& row : Cells(rows)) {
    request += first_row ? "[" : ", [";
    first_row = false;
    // The report's 27 values lie between key_sys_id, instance and srcCode.
    for (size_t i = 2; i + 1 < row.size(); ++i) request += (i > 2 ? ", " : "") + json(row[i]);
    request += "]";
  }
  return Fixtures({"--export-reports"}, request + "]}\n");
}

// Runs `sql` as the server's root when it goes out of scope, unless it was
// run already: what a test changed on the server is put back even when the
// test fails.
class ServerChange {
 public:
  ServerChange(const std::string& cause, std::string undo) : undo_(std::move(undo)) { RootSql(cause); }
  ServerChange(const ServerChange&) = delete;
  ServerChange& operator=(const ServerChange&) = delete;
  ~ServerChange() { Undo(); }
  void Undo() {
    if (!undo_.empty()) RootSql(std::exchange(undo_, ""));
  }

 private:
  std::string undo_;
};

// The sample configuration of db/schema.sql, its export folders under
// `dir`, the copy tables as it makes them, and no hourly table, alarm or
// notice of an earlier test.
inline void ResetCollectorDatabase(const std::string& dir) {
  std::vector<std::string> hourly;
  for (const std::string& t : Lines(RootSql("SELECT table_name FROM information_schema.tables WHERE "
                                            "table_schema='CDR_DB' AND table_name REGEXP '^cdrFrom.*_..$'")))
    hourly.push_back("CDR_DB." + t);
  if (!hourly.empty()) RootSql("DROP TABLE IF EXISTS " + Join(hourly, ",") + ";");
  RootSql("DELETE FROM CDR_DB.cdrSource; DELETE FROM CDR_DB.cdrPubVarConf; DELETE FROM OMC_PUB.sysInfo;"
          "DELETE FROM OMC_PUB.sysStat; DELETE FROM OMC_PUB.omcPubVarConf; DELETE FROM OMC_PUB.cdrNotifyConf;"
          "DELETE FROM OMC_PUB.sendSMSList; DELETE FROM OMC_PUB.sysAlarmLog WHERE compCode=3;"
          "DELETE FROM OMC_PUB.wsmsRoamer; DROP TABLE IF EXISTS OMC_PUB.mt_sms_cdr, CDR_DB.cdrFromMSCSend;"
          "DROP TABLE IF EXISTS CDR_DB.cdrReadPosition, CDR_DB.cdrReadPosition_away;"
          "DROP TABLE IF EXISTS CDR_DB.day_msc, CDR_DB.day_pps, CDR_DB.day_pps05, CDR_DB.csv_back, CDR_DB.collector_expect,"
          " CDR_DB.ppsCdrDefine_x, CDR_DB.cdrExportClaim, CDR_DB.cdrExportClaim_away;" +
          ReadFile(kCollectorSchema) + "UPDATE CDR_DB.cdrSource SET csvPath=CONCAT(" + Lit(dir + "/") +
          ", recordTable); UPDATE CDR_DB.cdrPubVarConf SET pubVarValue=" + Lit(dir + "/sending") +
          " WHERE pubVarName='sending_directory';");
}

}  // namespace omctest

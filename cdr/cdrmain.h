// The decoder program: turns the raw CDR dumps of /tmp/csv_orig into rows
// of a temp table in CDR_DB, by the record definition of the record type,
// and writes them out as tab-separated CSV files (or, for the managed
// switch's MSC records, as the version-1 report).
//
// The whole flow lives here; a program's main() only picks its build.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "asn1.h"
#include "cdr_fields.h"

inline constexpr int CDR_REPORT_LOCATION = 11;   // report mode keeps this much of "location"

inline constexpr const char* CDR_ORIG_DIR = "/tmp/csv_orig";

// What tells the builds of the decoder apart.
struct cdr_build {
  // Makes the temp table ready for the next directory entry.
  int (*create_temp_table)(cdr_def* pdef, MYSQL* pCdrConn, const char* cdr_name);
  // Writes the version-1 report after each decoded file in report mode.
  void (*create_data_for_qmt1)(cdr_def* pdef, const char* cdr_name);
  bool cut_location;          // report mode inserts "location" cut to 11 characters
  bool drop_after_each_file;  // drop the temp table after each file, not once at the end
};
// cdrGatherer_decode.
extern const cdr_build cdr_build_standard;
// cdrGatherer_decode_basic: the temp table is kept between entries and
// dropped after each decoded file, "location" goes in whole, and each report
// holds the last raw file of its date, stamped with the time it was written.
extern const cdr_build cdr_build_basic;

// Program state, set once from the arguments (`tmp`: date part of the raw
// file being decoded).
struct cdr_program {
  std::string cdr_type;
  std::string date_time_from;
  std::string date_time_to;
  std::string CDR_PATH_DECODE;
  std::string cdr_name;
  std::string definition_table;  // of cdr_type, in CDR_DB
  std::string tmp;
  bool report_mode = false;
  const cdr_build* build = &cdr_build_standard;
};
extern cdr_program cdr_prog;
extern cdr_def cdr_pdef;

// The program: arguments record type, first date, last date, output
// directory. Returns the exit status of a normal end; failures end the
// process with their own status.
int cdr_decode_main(int argc, char** argv, const cdr_build& build);

// Ends the program with `status` once standard output is out.
[[noreturn]] void cdr_exit(int status);

void load_def(const char* cdr_type, cdr_def* pdef);

int create_temp_table(cdr_def* pdef, MYSQL* pCdrConn, const char* cdr_name);
// Writes the temp table out as the version-1 report of the raw file's date
// (cdr_prog.tmp) in cdr_prog.CDR_PATH_DECODE, appending to an existing one.
void create_data_for_qmt1(cdr_def* pdef, const char* cdr_name);

// The routines that differ in cdrGatherer_decode_basic.
namespace cdr_basic {
// Creates the temp table when it is missing; no drop comes first.
int create_temp_table(cdr_def* pdef, MYSQL* pCdrConn, const char* cdr_name);
// Writes the version-1 report anew from the temp table.
void create_data_for_qmt1(cdr_def* pdef, const char* cdr_name);
}  // namespace cdr_basic

// The decoder's text of field `fieldIndex` of cdr_pdef: "NULL" when absent.
void cdr_code_parse(int tagcode, ASN_BUF* asnbuf, int fieldIndex, char* fieldstr);
int str2byte(const char* strin, int len, uint8_t* outbuf);

// Appends one result row as a CSV row: values separated by TAB, NULL and
// the zero date as "\N", backslash, TAB, LF (and NUL as "\0") escaped the
// way the server's SELECT ... INTO OUTFILE does. The last value's trailing
// line end (LF or CR LF) is the row's end; without one the row ends with LF.
void cdr_csv_row(std::string& out, MYSQL_ROW row, const unsigned long* lengths, unsigned int ncols);

// The version-1 report: the fixed-width text form of the managed switch's
// MSC records. Its header lines, title line, 27 columns and row filter are
// shared by every writer of the report (both builds of the decoder, and
// the collector's export).
#pragma once

#include <mysql.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "raii.h"

inline constexpr int QMT1_COLUMNS = 27;
inline constexpr int QMT1_TITLE_WIDTH = 425;   // the title line without its line ends
inline constexpr int QMT1_COUNT_WIDTH = 10;    // the record count of line 1
inline constexpr int QMT1_DURATION_COLUMN = 16;

// Line 1 ends with the count field and its line end; a writer rewrites the
// count in place at this distance from the end of the line.
inline constexpr int QMT1_COUNT_FROM_END = QMT1_COUNT_WIDTH + 1;

// How the date columns show the zero date.
enum class qmt1_zero_date { dashes, as_date };

// Line 1: "FILE NAME: %s  NO. OF RECORDS:%-10d\n".
std::string qmt1_count_line(const std::string& file, int count);

// The title line and the empty line after it.
std::string qmt1_title_lines();

// A value read as a leading decimal number; text without one (and NULL)
// reads as 0.
long long qmt1_number(const char* value);

// The row filter: record type 6 or 7, or a duration that is there and not 0.
// `row` holds the 27 values of one row, nullptr for NULL.
bool qmt1_row_kept(const char* const* row);

// One data line, line end included, from the 27 values of a row.
std::string qmt1_row_line(const char* const* row, qmt1_zero_date zero);

// The count of a line 1 read back from a report; -1 when the line is not a
// report's line 1.
long qmt1_count_of(const std::string& line1);

// Rewrites the count field of line 1 in place; line1_length is the length
// of line 1 with its line end. False when the file could not be written.
bool qmt1_rewrite_count(FILE* out, long line1_length, int count);

// Writes the kept rows of a result of the report's 27 columns; returns how
// many, or -1 with errno set when a row could not be written.
int qmt1_write_rows(FILE* out, MYSQL_RES* res, qmt1_zero_date zero);

// Writes the report `file` anew from a result of the report's 27 columns:
// line 1 first counts every row of the result, line 2 carries `when`, and
// once the kept rows are in, line 1 counts those. Zero dates show as dates.
// The file is opened without following a link (cdr_open_output), every
// write is checked, and its mode is set to 0644 on the open file.
// 0 when written, -1 when the file could not be opened, -2 when writing,
// flushing or closing it failed; errno tells why.
int qmt1_write_report(const std::string& file, MYSQL_RES* res, const tm& when);

// The same into a stream already open (a temporary file that is to take
// the name `file`, which line 1 carries); the stream is closed. 0 when
// written, -2 when writing, flushing or closing failed.
int qmt1_write_report_to(FilePtr& out, const std::string& file, MYSQL_RES* res, const tm& when);

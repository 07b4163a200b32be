/*
 * Writes a report text file from a MySQL result: a first line with the file name and a record
 * count, a start date and time line, a title row, then one fixed-width line per kept row. Each
 * column's text comes from the table of titles, widths and kinds below, padded with blanks to its
 * width. The count on the first line is written first from the result's row count, then
 * overwritten in place once the rows are out, since rows that are not record type 6 or 7 and have
 * no nonzero duration are dropped.
 */
#include "report_qmt1.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cdr_output.h"
#include "raii.h"

namespace {

// Under qmt1_zero_date::dashes a date equal to this text prints as "--"; under as_date it is
// reformatted like any other date.
constexpr const char* kZeroDate = "0000-00-00 00:00:00";
constexpr const char* kNull = "--";
constexpr const char* kCountLabel = "NO. OF RECORDS:";

// How a column turns its value into text; trunk and release look at the record type in the row's
// first column rather than only at their own value.
enum class kind {
  value,      // the value as it stands
  number,     // the value's number, zero-padded to `digits`
  trunk,      // "--" for record types 6 and 7, else "00 00 00"; the value is not used
  classmark,  // "1f " and the value
  date,       // the date text
  release,    // "--" for record types 6 and 7, else the date text
  duration,   // days:hours:minutes:seconds
};

struct column {
  const char* title;
  int width;
  kind how;
  int digits;
};

// In the row's column order; the widths must add up to QMT1_TITLE_WIDTH and the duration column
// must sit at QMT1_DURATION_COLUMN, both checked at compile time below.
constexpr column kColumns[QMT1_COLUMNS] = {
    {"Type", 8, kind::number, 3},
    {"Imsi", 18, kind::value, 0},
    {"Msisdn", 23, kind::value, 0},
    {"Msrn", 23, kind::value, 0},
    {"Calling #", 23, kind::value, 0},
    {"Called #", 23, kind::value, 0},
    {"RE", 23, kind::value, 0},
    {"In.TkGp", 11, kind::trunk, 0},
    {"Ou.TkGp", 11, kind::trunk, 0},
    {"Location", 16, kind::value, 0},
    {"BS", 7, kind::number, 3},
    {"SS", 7, kind::number, 3},
    {"Mob. ClassMark", 22, kind::classmark, 0},
    {"Seizure Time", 23, kind::date, 0},
    {"Answer Time", 23, kind::date, 0},
    {"Release Time", 23, kind::release, 0},
    {"Duration", 15, kind::duration, 0},
    {"TCos", 9, kind::number, 5},
    {"SSA", 7, kind::number, 3},
    {"SS Parm.", 23, kind::value, 0},
    {"SSR", 7, kind::number, 3},
    {"CR", 7, kind::number, 4},
    {"RCU", 7, kind::value, 0},
    {"SM Delivery Time", 23, kind::date, 0},
    {"SC Address", 23, kind::value, 0},
    {"SM Rslt", 11, kind::value, 0},
    {"MsgRf", 9, kind::number, 3},
};

constexpr int title_width() {
  int w = 0;
  for (const column& c : kColumns) w += c.width;
  return w;
}
static_assert(title_width() == QMT1_TITLE_WIDTH);
static_assert(kColumns[QMT1_DURATION_COLUMN].how == kind::duration);

// A NULL or non-numeric type reads as 0, so such a row is neither type 6 nor 7.
bool short_message(const char* const* row) {
  long long type = qmt1_number(row[0]);
  return type == 6 || type == 7;
}

// "2009-03-15 10:20:30" as "03/15/2009  10:20:30": month, day, year, then
// the value from its blank on.
std::string date_text(const char* v, qmt1_zero_date zero) {
  if (zero == qmt1_zero_date::dashes && strcmp(v, kZeroDate) == 0) return kNull;
  int year, month, day;
  int n = 0;
  // Text that is not three dash-separated numbers followed by a blank, such as a bare
  // "2009-03-15", comes back unchanged.
  if (sscanf(v, "%d-%d-%d%n", &year, &month, &day, &n) != 3 || v[n] != ' ') return v;
  char text[64];
  snprintf(text, sizeof text, "%02d/%02d/%02d ", month, day, year);
  return text + std::string(v + n);
}

// For example 93784 seconds: 1 day, 7384 s left gives 2 hours, 184 s gives 3 minutes and 4
// seconds, so "01:02:03:04".
std::string duration_text(long long s) {
  char text[96];
  snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld", s / 86400, s % 86400 / 3600,
           s % 3600 / 60, s % 60);
  return text;
}

// Trunk and release are settled before the NULL check, so a type 6 or 7 row prints "--" there even
// when the value is set; every other kind prints "--" for NULL.
std::string cell(const column& c, const char* v, const char* const* row, qmt1_zero_date zero) {
  char text[64];
  switch (c.how) {
    case kind::trunk:
      return short_message(row) ? kNull : "00 00 00";
    case kind::release:
      if (short_message(row)) return kNull;
      return v ? date_text(v, zero) : kNull;
    default:
      break;
  }
  if (!v) return kNull;
  switch (c.how) {
    case kind::number:
      // With 3 digits, "7" becomes "007"; a longer number is kept whole and a non-numeric value
      // prints as zeros.
      snprintf(text, sizeof text, "%0*lld", c.digits, qmt1_number(v));
      return text;
    case kind::classmark:
      return std::string("1f ") + v;
    case kind::date:
      return date_text(v, zero);
    case kind::duration:
      return duration_text(qmt1_number(v));
    default:
      return v;
  }
}

// Text longer than the width is not cut, so it shifts every later column of the line.
void pad(std::string& line, const std::string& text, int width) {
  line += text;
  if (text.size() < static_cast<size_t>(width)) line.append(static_cast<size_t>(width) - text.size(), ' ');
}

}  // namespace

std::string qmt1_count_line(const std::string& file, int count) {
  char tail[64];
  // The count is left-aligned and blank-padded to QMT1_COUNT_WIDTH so that qmt1_rewrite_count can
  // overwrite it in place without changing the line's length.
  snprintf(tail, sizeof tail, "  %s%-*d\n", kCountLabel, QMT1_COUNT_WIDTH, count);
  return "FILE NAME: " + file + tail;
}

std::string qmt1_title_lines() {
  std::string line;
  for (const column& c : kColumns) pad(line, c.title, c.width);
  return line + "\n\n";
}

long long qmt1_number(const char* value) { return value ? strtoll(value, nullptr, 10) : 0; }

bool qmt1_row_kept(const char* const* row) {
  if (short_message(row)) return true;
  const char* duration = row[QMT1_DURATION_COLUMN];
  return duration && qmt1_number(duration) != 0;
}

std::string qmt1_row_line(const char* const* row, qmt1_zero_date zero) {
  std::string line;
  for (int i = 0; i < QMT1_COLUMNS; ++i) pad(line, cell(kColumns[i], row[i], row, zero), kColumns[i].width);
  return line + "\n";
}

long qmt1_count_of(const std::string& line1) {
  size_t label = strlen(kCountLabel);
  // Returns -1 for a line too short or not ending in a newline, with no label right before the
  // count field, or with anything but a non-negative number and trailing blanks.
  if (line1.size() < label + QMT1_COUNT_FROM_END || line1.back() != '\n') return -1;
  size_t at = line1.size() - QMT1_COUNT_FROM_END;
  if (line1.compare(at - label, label, kCountLabel) != 0) return -1;
  std::string field = line1.substr(at, QMT1_COUNT_WIDTH);
  char* end = nullptr;
  long count = strtol(field.c_str(), &end, 10);
  if (end == field.c_str() || count < 0) return -1;
  for (; *end; ++end)
    if (*end != ' ') return -1;
  return count;
}

bool qmt1_rewrite_count(FILE* out, long line1_length, int count) {
  // The offset is from the file's start, which holds because the count line is written first; a
  // count wider than the field makes fprintf return more and counts as failure.
  if (fseek(out, line1_length - QMT1_COUNT_FROM_END, SEEK_SET) != 0) return false;
  if (fprintf(out, "%-*d", QMT1_COUNT_WIDTH, count) != QMT1_COUNT_WIDTH) return false;
  return fflush(out) == 0;
}

int qmt1_write_rows(FILE* out, MYSQL_RES* res, qmt1_zero_date zero) {
  int written = 0;
  // Rows rejected by qmt1_row_kept are not counted; the first failed write returns -1.
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    if (!qmt1_row_kept(row)) continue;
    if (!cdr_put(out, qmt1_row_line(row, zero))) return -1;
    ++written;
  }
  return written;
}

int qmt1_write_report(const std::string& file, MYSQL_RES* res, const tm& when) {
  FilePtr out(cdr_open_output(file, O_WRONLY | O_CREAT | O_TRUNC, "w"));
  if (!out) return -1;
  return qmt1_write_report_to(out, file, res, when);
}

int qmt1_write_report_to(FilePtr& out, const std::string& file, MYSQL_RES* res, const tm& when) {
  // This count is provisional: it is replaced by the number of rows actually kept.
  std::string line1 = qmt1_count_line(file, static_cast<int>(mysql_num_rows(res)));
  char line2[160];
  snprintf(line2, sizeof line2, "START DATE: %02d/%02d/%d \t START TIME: %02d:%02d:%02d\n\n", when.tm_mon + 1,
           when.tm_mday, when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec);
  // The chain stops at the first step that fails, and written stays -1 unless the rows were
  // written.
  int written = -1;
  bool ok = cdr_put(out.get(), line1) && cdr_put(out.get(), line2) && cdr_put(out.get(), qmt1_title_lines()) &&
            (written = qmt1_write_rows(out.get(), res, qmt1_zero_date::as_date)) >= 0 &&
            qmt1_rewrite_count(out.get(), static_cast<long>(line1.size()), written);
  if (!ok) {
    // errno is saved because closing the file may change it, and the caller reads it after a -2.
    int err = errno;
    out.reset();
    errno = err;
    return -2;
  }
  // The mode is set on the open file, so that it reaches no other file,
  // whatever the path names by then.
  fchmod(fileno(out.get()), 0644);
  // 0 on success, -1 when the file cannot be opened, -2 for any failed write, rewrite or finish.
  return cdr_finish_output(out) ? 0 : -2;
}

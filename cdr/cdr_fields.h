// The rules the decoder and the collector share: the record definition
// and its loader, a field's value by its type code, the temp table's
// columns, and how names and texts go into SQL. A change here changes
// the decoder's files and the collector's rows alike.
#pragma once

#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "asn1.h"

inline constexpr int CDR_MAX_TAGS = 32;          // record tags 0..31
inline constexpr int CDR_MAX_FIELDS = 128;       // of which at most 127 are filled
inline constexpr int CDR_FIELD_NAME = 64;
inline constexpr int CDR_TAG_PATH = 24;
inline constexpr int CDR_FIELD_LIST = 8192;
inline constexpr int CDR_FIELD_TEXT = 1024;      // room of cdr_code_parse's text
inline constexpr int CDR_BCD_TEXT = 1024;    // room of bcd2str's text
inline constexpr int CDR_DIGITS_TEXT = 512;  // room of digits2str's text

inline constexpr const char* CDR_DB_NAME = "CDR_DB";

// `len` octets as upper-case hex digit pairs, written to `out` (2 x len
// characters, no end): the text of bcd2str and of a record's srcCode.
void cdr_hex(char* out, const uint8_t* buf, int len);

// `len` octets as upper-case hex digit pairs. The text is static and is
// overwritten by the next call; it holds at most CDR_BCD_TEXT - 1 characters.
char* bcd2str(const uint8_t* buf, int len);

// `len` / 2 octets as TBCD digits (low nibble first), cut at the first 'F'
// and then at the first 'E'. Static like bcd2str's text, CDR_DIGITS_TEXT.
char* digits2str(const uint8_t* buf, int len);

struct field_def {
  char fieldName[CDR_FIELD_NAME];
  int8_t type;                              // field type code
  uint8_t optional;                         // 0: NOT NULL
  int32_t width;
  char tags[CDR_MAX_TAGS][CDR_TAG_PATH];    // tag path per record tag
  char tagFlag[CDR_MAX_TAGS];               // 1: the field occurs in records of that tag
};
static_assert(offsetof(field_def, type) == 64);
static_assert(offsetof(field_def, optional) == 65);
static_assert(offsetof(field_def, width) == 68);
static_assert(offsetof(field_def, tags) == 72);
static_assert(offsetof(field_def, tagFlag) == 840);
static_assert(sizeof(field_def) == 872);

struct cdr_def {
  char tags[CDR_MAX_TAGS];                  // 1: the definition table has column tagN
  char allFieldList[CDR_FIELD_LIST];
  char outFieldList[CDR_FIELD_LIST];
  int32_t fieldCount;
  field_def fields[CDR_MAX_FIELDS];
};
static_assert(offsetof(cdr_def, allFieldList) == 32);
static_assert(offsetof(cdr_def, outFieldList) == 8224);
static_assert(offsetof(cdr_def, fieldCount) == 16416);
static_assert(offsetof(cdr_def, fields) == 16420);
static_assert(sizeof(cdr_def) == 128036);

// What stops a definition load: a definition the programs cannot use (a
// tag number or field count out of range, a field name that cannot be a
// column or does not fit, a tag path too long), or a failed query.
enum class cdr_def_failure { refused, query };
// Reports a failure of the definition loader and ends the process, or
// returns, and the load stops there (to be made again whole). `text` is its
// message: a refusal names the definition table (and the field) and has no
// line end; that of a failed query ends with one.
using cdr_def_fail = void (*)(cdr_def_failure what, const std::string& text);
// Loads the definition table CDR_DB.<table> into pdef over `conn`: the tag
// columns (flags add to those already set), the fields, allFieldList and
// outFieldList. With used_only only the fields of fileOrder above 0 are
// loaded, in fileOrder (the decoder); otherwise every field, in the order
// the server returns them (the collector). Field names must be letters,
// digits and '_', and names and tag paths must fit.
void cdr_load_definition(MYSQL* conn, const char* table, bool used_only, cdr_def* pdef, cdr_def_fail fail);

// What a field's type code makes of its value in a decoded record.
enum class cdr_value {
  absent,  // no value: NULL
  number,  // a number, written bare in SQL
  text,    // a text (possibly empty), written as a quoted literal
};
// The value of field `f` in a record of tag `tagcode`, by the rule of its
// type code, as text into `out` (CDR_FIELD_TEXT; empty unless number or
// text). With empty_is_absent an integer look-up that finds an empty value
// finds nothing (the collector); otherwise it reads as 0 (the decoder).
cdr_value cdr_field_value(const field_def& f, int tagcode, ASN_BUF* asnbuf, char* out, bool empty_is_absent);

// Column type of a field in the temp table ("" when its type code has
// none); report_rule: type 0 columns are VARCHAR(11).
std::string cdr_column_type(const field_def& field, bool report_rule);
// A field's column in the temp and hourly tables: its name, its type and
// " NOT NULL" when the field is not optional.
std::string cdr_column_text(const field_def& field, bool report_rule);
// The temp table's column text after "CREATE TABLE ... (".
std::string cdr_temp_columns(const cdr_def& def, bool report_rule);

// `text` as a quoted SQL string literal, escaped for the connection.
std::string cdr_sql_literal(MYSQL* conn, std::string_view text);
// The same, appended to `out`.
void cdr_append_literal(std::string& out, MYSQL* conn, std::string_view text);

// Field and column names are used in SQL only when they are letters,
// digits and '_'.
bool cdr_is_sql_name(const char* name);
// A checked field name as a column of SQL, in backquotes, so that a name
// the server reserves (order, key, ...) is still a column.
std::string cdr_sql_column(std::string_view name);
// A definition's list of checked field names (as allFieldList and
// outFieldList hold them, commas kept, a leading one too) with every name
// in backquotes.
std::string cdr_sql_columns(std::string_view list);
// The columns that head a collector definition's allFieldList.
inline constexpr const char* CDR_ALL_FIELD_HEAD = "key_sys_id,instance,srcCode";
// Those columns of every record table (temp, hourly, copies) as their
// CREATE TABLE gives them.
inline constexpr const char* CDR_KEY_SYS_ID_COLUMN = "key_sys_id tinyint(2) DEFAULT '0' NOT NULL";
inline constexpr const char* CDR_INSTANCE_COLUMN = "instance int(4) DEFAULT '0' NOT NULL";
inline constexpr const char* CDR_SRC_CODE_COLUMN = "srcCode TEXT";

// ---------------------------------------------------------------- the rule over any look-up

// The decoder reads a record's octets in place through a look-up of its
// own; cdr_field_value reads them by tag-path string.
namespace cdr_field_rules {

// Text of octets up to the first zero octet.
inline void octet_text(const uint8_t* v, int n, char* out) {
  int k = 0;
  while (k < n && v[k] != 0) ++k;
  memcpy(out, v, static_cast<size_t>(k));
  out[k] = '\0';
}

// A text that fits the field's room (the digit and hex texts always do).
inline void set_text(char* out, const char* prefix, const char* text) {
  size_t p = strlen(prefix);
  size_t n = std::min(strlen(text), static_cast<size_t>(CDR_FIELD_TEXT - 1) - p);
  memcpy(out, prefix, p);
  memcpy(out + p, text, n);
  out[p + n] = '\0';
}

// "%d" and "%u" without the cost of a format.
inline void set_number(char* out, long long v) {
  auto r = std::to_chars(out, out + CDR_FIELD_TEXT - 1, v);
  *r.ptr = '\0';
}

// v as "%0*d" writes it with width w: a sign, then digits zero-padded so
// that the whole takes w characters at least.
inline char* put_padded(char* out, long v, int w) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, v < 0 ? -static_cast<long long>(v) : v);
  int n = static_cast<int>(r.ptr - digits);
  if (v < 0) {
    *out++ = '-';
    --w;
  }
  for (; n < w; --w) *out++ = '0';
  memcpy(out, digits, static_cast<size_t>(n));
  return out + n;
}

// "%0*d%c%0*d" of two integers.
inline void set_number_pair(char* out, int a, int wa, char between, int b, int wb) {
  out = put_padded(out, a, wa);
  *out++ = between;
  *put_padded(out, b, wb) = '\0';
}

// Formats a field by the rule of its type code into `out`, reading the
// octets the rule needs through `at` (octets(k, &pv): the count, at most
// ASN_MAX_VALUE, or -1 when the path names no node). `out` is left empty
// unless the value is a number or a text. An integer that is found empty
// reads as 0, unless empty_is_absent.
template <class Lookup>
cdr_value field_value(const field_def& f, Lookup& at, char* out, bool empty_is_absent) {
  out[0] = '\0';
  const uint8_t* pv;
  int pn = -1;
  switch (f.type) {
    case 0: case 1: case 2: case 3: case 4: case 7: case 15: case 24: case 25: case 26: case 40:
      pn = at.octets(-1, &pv);
      break;
    default:
      break;
  }
  const int least = empty_is_absent ? 1 : 0;
  // The integer at P.k, as get_int_v2 reads it; false when there is none.
  auto int_at = [&](int k, int* value) {
    const uint8_t* v;
    int n = at.octets(k, &v);
    if (n >= 0) *value = asn_value_int(v, n);
    return n >= least;
  };
  auto text = [&](const char* prefix, const char* value) {
    set_text(out, prefix, value);
    return cdr_value::text;
  };
  auto number = [&](long long value) {
    set_number(out, value);
    return cdr_value::number;
  };
  const uint8_t* v;
  int n;
  int value;

  switch (f.type) {
    case 0:
      if (pn <= 0) return cdr_value::absent;
      octet_text(pv, pn, out);
      return cdr_value::text;
    case 1:
      return pn >= least ? number(asn_value_int(pv, pn)) : cdr_value::absent;
    case 2:
    case 26:
      return pn > 0 ? text("", bcd2str(pv, pn)) : cdr_value::absent;
    case 3: {
      if (pn <= 0) return cdr_value::absent;
      // A short time stamp reads as zeros where its octets are missing.
      static constexpr char kLowerHex[] = "0123456789abcdef";
      static constexpr char kShape[] = "xx-xx-xx xx:xx:xx";
      uint8_t t[6] = {};
      memcpy(t, pv, static_cast<size_t>(pn < 6 ? pn : 6));
      memcpy(out, kShape, sizeof kShape);
      for (int i = 0; i < 6; ++i) {
        out[3 * i] = kLowerHex[t[i] >> 4];
        out[3 * i + 1] = kLowerHex[t[i] & 0x0F];
      }
      return cdr_value::text;
    }
    case 4:
      return pn > 0 ? text("", digits2str(pv + 1, (pn - 1) * 2)) : cdr_value::absent;
    case 5:
      if (int_at(0, &value) && value >= 0) return number(value);
      if ((n = at.octets(1, &v)) > 0) {
        octet_text(v, n, out);
        return cdr_value::text;
      }
      return cdr_value::absent;
    case 6:
      n = at.octets(2, &v);
      if (n < 0) n = at.octets(3, &v);
      return n > 0 ? number(v[0]) : cdr_value::absent;
    case 7:
      return pn > 0 ? text("", bcd2str(pv + 1, pn - 1)) : cdr_value::absent;
    case 8:
      for (int k = 0; k <= 4; ++k)
        if (int_at(k, &value) && value >= 0) return number(value);
      return cdr_value::absent;
    case 9: {
      int lac;
      int ci;
      if (!int_at(0, &lac) || !int_at(1, &ci)) return cdr_value::absent;
      set_number_pair(out, lac, 5, ' ', ci, 5);
      return cdr_value::text;
    }
    case 15: {
      if (pn <= 0) return cdr_value::absent;
      uint8_t c[3] = {};
      memcpy(c, pv, static_cast<size_t>(pn < 3 ? pn : 3));
      snprintf(out, CDR_FIELD_TEXT, "[%02x][%02x][%02x]", c[0], c[1], c[2]);
      return cdr_value::text;
    }
    case 23:
      for (int k = 0; k <= 4; ++k) {
        if (int_at(k, &value)) {
          set_number_pair(out, k + 7, 2, ' ', value, 2);
          return cdr_value::text;
        }
      }
      return cdr_value::absent;
    case 24:
    case 40:
      return pn > 0 ? text("", digits2str(pv, pn * 2)) : cdr_value::absent;
    case 25: {
      if (pn < 0) return cdr_value::absent;
      if (pn > 4) return cdr_value::text;  // the empty text
      uint32_t u = 0;
      for (int i = 0; i < pn; ++i) u = (u << 8) | pv[i];
      return number(u);
    }
    case 41:
      if ((n = at.octets(1, &v)) > 0) return text("RM:", digits2str(v + 1, (n - 1) * 2));
      if ((n = at.octets(2, &v)) > 0) return text("FW:", digits2str(v + 1, (n - 1) * 2));
      return cdr_value::absent;
    default:
      // 10-14, 16-22 and the codes without a column type: the empty text.
      return cdr_value::text;
  }
}

}  // namespace cdr_field_rules

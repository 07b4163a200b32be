/*
 * Implements the shared rules declared in cdr_fields.h: hex and TBCD text of octets, loading a
 * CDR_DB definition table into a cdr_def, formatting field values through tag-path look-ups, and
 * building the temp table's column text and SQL names and literals. The loader runs three queries
 * in order. SHOW FIELDS sets the tag flags, the field SELECT fills fields and allFieldList, and a
 * fileOrder query fills outFieldList. Each failure goes to the caller's fail callback and returns
 * at once, leaving pdef filled only up to that point. cdr_field_value wraps the record in a
 * string_lookup and hands it to the template rule in cdr_fields.h, the rule the decoder also uses.
 */
#include "cdr_fields.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "omcDbLib.h"
#include "raii.h"

// ---------------------------------------------------------------- text routines

namespace {

// Indexed by a nibble, 0..15, giving upper-case digits.
constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// Writes no terminator, so the caller needs room for 2 x len characters; len of 0 or less writes
// nothing.
void cdr_hex(char* out, const uint8_t* buf, int len) {
  for (int i = 0; i < len; ++i) {
    *out++ = kHexDigits[buf[i] >> 4];
    *out++ = kHexDigits[buf[i] & 0x0F];
  }
}

char* bcd2str(const uint8_t* buf, int len) {
  static char text[CDR_BCD_TEXT];
  // Two characters an octet, as many as the text holds with its end.
  const int n = std::min(std::max(len, 0), (CDR_BCD_TEXT - 2) / 2);
  // With CDR_BCD_TEXT 1024, n is at most 511 octets, 1022 characters plus the end at text[1022].
  // Octets {0x12,0xAB} give "12AB", and a negative len gives the empty text.
  cdr_hex(text, buf, n);
  text[2 * n] = '\0';
  return text;
}

char* digits2str(const uint8_t* buf, int len) {
  static char text[CDR_DIGITS_TEXT];
  // len counts digits, two to an octet, so an odd len drops its last digit: len 5 reads 2 octets.
  // At most 255 octets, 510 digits.
  const int n = std::min(std::max(len / 2, 0), (CDR_DIGITS_TEXT - 2) / 2);
  char* p = text;
  // The text ends at its first filler digit, F or E, whichever comes first.
  for (int i = 0; i < n; ++i) {
    // Low nibble first: octets {0x21,0xF3} give "1", "2", "3", then stop at the F.
    const uint8_t low = buf[i] & 0x0F;
    const uint8_t high = buf[i] >> 4;
    if (low >= 0x0E) break;
    *p++ = kHexDigits[low];
    if (high >= 0x0E) break;
    *p++ = kHexDigits[high];
  }
  *p = '\0';
  return text;
}

namespace {

using cdr_field_rules::field_value;

// ---------------------------------------------------------------- definition

// Appends ",name" to a field list of fixed room; false when it does not fit.
bool append_field(char* list, const char* name) {
  size_t used = strlen(list);
  int n = snprintf(list + used, CDR_FIELD_LIST - used, ",%s", name);
  // n counts the characters snprintf wanted, so n equal to or above the room left means the name
  // did not fit whole.
  return n >= 0 && static_cast<size_t>(n) < CDR_FIELD_LIST - used;
}

// Why a field name cannot go into `list` (it must stand as a column in SQL
// and fit the field and the list); "" when it can. The text names the
// definition table and the field.
std::string field_name_refusal(const char* table, const char* name, char* list) {
  // The first three checks leave list untouched; only the last one appends the name.
  if (!name) return std::string("A field name in ") + table + " is NULL";
  const std::string field = std::string("The field name '") + name + "' in " + table;
  if (!cdr_is_sql_name(name)) return field + " is not a valid column name";
  if (strlen(name) >= CDR_FIELD_NAME)
    return field + " is longer than " + std::to_string(CDR_FIELD_NAME - 1) + " characters";
  if (!append_field(list, name))
    return field + " makes the field list longer than " + std::to_string(CDR_FIELD_LIST - 1) + " characters";
  return "";
}

// N of a column named "tag" and digits alone, "tag" in any case as the
// server's LIKE lists it; -1 for any other name.
long tag_column_number(const char* name) {
  // "tag" alone is no tag column. "Tag12" gives 12, and "tag1a" gives -1.
  if (strncasecmp(name, "tag", 3) != 0 || name[3] == '\0') return -1;
  long n = 0;
  for (const char* c = name + 3; *c; ++c) {
    if (*c < '0' || *c > '9') return -1;
    // Saturates at INT_MAX so that a long digit run cannot overflow; the loader then refuses it as
    // out of range.
    n = n < INT_MAX ? n * 10 + (*c - '0') : INT_MAX;
  }
  return n < INT_MAX ? n : INT_MAX;
}

// ---------------------------------------------------------------- field rules

// The value octets a field's rule reads, found through tag-path strings:
// the path itself (k = -1) or the path followed by '.' and k.
class string_lookup {
 public:
  // base_ is the path's length; the ".k" suffix is written right after it.
  string_lookup(ASN_BUF* asnbuf, const char* path) : asnbuf_(asnbuf), base_(strlen(path)) {
    memcpy(path_, path, base_ + 1);
    path_[base_] = '.';
  }
  int octets(int k, const uint8_t** pv) {
    // k below 0 restores the bare path. Otherwise one digit is appended, so k must be 0..9: path
    // "3.1" with k 2 looks up "3.1.2".
    if (k < 0) path_[base_] = '\0';
    else {
      path_[base_] = '.';
      path_[base_ + 1] = static_cast<char>('0' + k);
      path_[base_ + 2] = '\0';
    }
    *pv = v_;
    // Every call fills the one v_ buffer, so octets from an earlier call are overwritten; the rule
    // reads each value before its next look-up.
    return get_tlv(path_, v_, asnbuf_);
  }

 private:
  ASN_BUF* asnbuf_;
  size_t base_;
  char path_[CDR_TAG_PATH + 8];
  uint8_t v_[ASN_MAX_VALUE];
};

}  // namespace

cdr_value cdr_field_value(const field_def& f, int tagcode, ASN_BUF* asnbuf, char* out, bool empty_is_absent) {
  string_lookup at(asnbuf, f.tags[tagcode]);
  return field_value(f, at, out, empty_is_absent);
}

// ---------------------------------------------------------------- temp table

std::string cdr_column_type(const field_def& field, bool report_rule) {
  char text[32];
  auto varchar = [&](bool report) -> std::string {
    // Only type 0 uses report_rule. A width above 254 becomes TEXT: width 300 gives TEXT, width 20
    // gives VARCHAR(20).
    if (report) return "VARCHAR(11)";
    if (field.width > 254) return "TEXT";
    snprintf(text, sizeof text, "VARCHAR(%d)", field.width);
    return text;
  };
  auto integer = [&]() -> std::string {
    snprintf(text, sizeof text, "int(%d)", field.width);
    return text;
  };
  // Type codes not listed, such as 30, give "".
  switch (field.type) {
    case 0: return varchar(report_rule);
    case 1: case 6: case 8: case 25: return integer();
    case 2: case 4: case 7: case 24: case 26: case 40: case 41: return varchar(false);
    case 3: return "DATETIME DEFAULT '0000-00-00 00:00:00'";
    case 5: return "VARCHAR(20)";
    case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18:
    case 19: case 20: case 22: case 23: return "TEXT";
    case 21: return "VARCHAR(3)";
    default: return "";
  }
}

std::string cdr_column_text(const field_def& field, bool report_rule) {
  std::string text = cdr_sql_column(field.fieldName) + " " + cdr_column_type(field, report_rule);
  if (field.optional == 0) text.append(" NOT NULL");
  return text;
}

std::string cdr_temp_columns(const cdr_def& def, bool report_rule) {
  // The fixed key columns come first and srcCode last. The primary key names releaseTime, which
  // only a definition field can supply.
  std::string cols = std::string(CDR_KEY_SYS_ID_COLUMN) + "," + CDR_INSTANCE_COLUMN + ",";
  for (int i = 0; i < def.fieldCount; ++i) cols.append(cdr_column_text(def.fields[i], report_rule)).append(",");
  // Closes both the column list and the statement with "));".
  cols.append(CDR_SRC_CODE_COLUMN).append(",PRIMARY KEY (key_sys_id, instance, releaseTime));");
  return cols;
}

std::string cdr_sql_column(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  return quoted.append("`").append(name).append("`");
}

// Empty pieces keep their commas: ",a,b" becomes ",`a`,`b`".
std::string cdr_sql_columns(std::string_view list) {
  std::string quoted;
  quoted.reserve(list.size() + 2 * CDR_MAX_FIELDS);
  for (;;) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (!name.empty()) quoted.append("`").append(name).append("`");
    if (comma == std::string_view::npos) return quoted;
    quoted.push_back(',');
    list.remove_prefix(comma + 1);
  }
}

bool cdr_is_sql_name(const char* name) {
  // Only ASCII letters, digits and '_' pass; NULL or empty fails.
  if (!name || !*name) return false;
  for (const char* c = name; *c; ++c) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
              *c == '_';
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------- definition

void cdr_load_definition(MYSQL* conn, const char* table, bool used_only, cdr_def* pdef,
                         cdr_def_fail fail) {
  const std::string name = std::string(CDR_DB_NAME) + "." + table;
  auto refused = [&](const std::string& why) { fail(cdr_def_failure::refused, "[ERR][load_cdr_def]:" + why); };
  auto query_failed = [&](const std::string& sql) {
    fail(cdr_def_failure::query,
         "[ERR " + std::to_string(mysql_errno(conn)) + "][load_cdr_def]:" + sql + "\n");
  };

  std::string sql = "SHOW FIELDS FROM " + name + " LIKE 'tag%'";
  {
    MysqlResPtr res(mysql_getres(conn, sql.c_str()));
    if (!res) return query_failed(sql);
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      // A column named like "tagName" is skipped, not refused.
      long n = row[0] ? tag_column_number(row[0]) : -1;
      if (n < 0) continue;
      if (n >= CDR_MAX_TAGS)
        return refused(std::string("The tag value define in ") + table + " is out of range[" + std::to_string(n) +
                       " >= " + std::to_string(CDR_MAX_TAGS) + "]");
      pdef->tags[n] = 1;
    }
  }

  std::string tag_list;
  // present maps each result column to its tag number. With tags 0 and 5 present, tag_list is
  // ",tag0,tag5", and row[4] holds tag0 and row[5] holds tag5.
  int present[CDR_MAX_TAGS];
  int npresent = 0;
  for (int n = 0; n < CDR_MAX_TAGS; ++n) {
    if (!pdef->tags[n]) continue;
    present[npresent++] = n;
    tag_list += ",tag" + std::to_string(n);
  }

  sql = "SELECT fieldName,type,optional,width" + tag_list + " FROM " + name;
  // Without used_only no ORDER BY is given, so rows come in whatever order the server returns
  // them.
  if (used_only) sql += " where fileOrder>0 ORDER BY fileOrder";
  {
    MysqlResPtr res(mysql_getres(conn, sql.c_str()));
    if (!res) return query_failed(sql);
    // Each load restarts the field count and allFieldList, so the fields are rewritten from index
    // 0.
    pdef->fieldCount = 0;
    snprintf(pdef->allFieldList, sizeof pdef->allFieldList, "%s", CDR_ALL_FIELD_HEAD);
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      field_def& f = pdef->fields[pdef->fieldCount];
      memset(&f, 0, sizeof f);
      // The name is checked and appended to allFieldList before it is copied, so the list follows
      // the row order of the accepted fields.
      std::string why = field_name_refusal(table, row[0], pdef->allFieldList);
      if (!why.empty()) return refused(why);
      snprintf(f.fieldName, sizeof f.fieldName, "%s", row[0]);
      // NULL type, optional or width read as 0, and optional 0 means NOT NULL.
      f.type = static_cast<int8_t>(row[1] ? atoi(row[1]) : 0);
      f.optional = static_cast<uint8_t>(row[2] ? atoi(row[2]) : 0);
      f.width = row[3] ? atoi(row[3]) : 0;
      for (int k = 0; k < npresent; ++k) {
        const char* path = row[4 + k];
        int n = present[k];
        if (path && *path) {
          // sizeof f.tags[n] is CDR_TAG_PATH, so a path of 23 characters fits and one of 24 is
          // refused.
          if (strlen(path) >= sizeof f.tags[n])
            return refused("The tag" + std::to_string(n) + " path of field " + f.fieldName + " in " + table +
                           " is longer than " + std::to_string(CDR_TAG_PATH - 1) + " characters");
          snprintf(f.tags[n], sizeof f.tags[n], "%s", path);
          f.tagFlag[n] = 1;
        } else {
          f.tagFlag[n] = 0;
        }
      }
      // When 127 fields are held, a 128th row is still written into fields[127] and then refused.
      // So at most 127 fields are kept.
      if (++pdef->fieldCount > CDR_MAX_FIELDS - 1)
        return refused(std::string("The field count define in ") + table + " is out of range [" +
                       std::to_string(pdef->fieldCount) + " >= " + std::to_string(CDR_MAX_FIELDS) + "]");
    }
  }

  // Runs whatever used_only is. outFieldList starts empty, so every name gets a leading comma:
  // ",a,b".
  sql = "SELECT fieldName FROM " + name + " WHERE fileOrder>0 ORDER BY fileOrder";
  {
    MysqlResPtr res(mysql_getres(conn, sql.c_str()));
    if (!res) return query_failed(sql);
    pdef->outFieldList[0] = '\0';
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      std::string why = field_name_refusal(table, row[0], pdef->outFieldList);
      if (!why.empty()) return refused(why);
    }
  }
}

void cdr_append_literal(std::string& out, MYSQL* conn, std::string_view text) {
  size_t at = out.size();
  // Escaping can at most double each character, and the two quotes add two more, so this room
  // always suffices.
  out.resize(at + text.size() * 2 + 2);
  out[at] = '\'';
  unsigned long n = mysql_real_escape_string(conn, out.data() + at + 1, text.data(), text.size());
  // n is the escaped length. Resizing to it drops the escape's terminator and the unused room
  // before the closing quote.
  out.resize(at + 1 + n);
  out.push_back('\'');
}

std::string cdr_sql_literal(MYSQL* conn, std::string_view text) {
  std::string out;
  cdr_append_literal(out, conn, text);
  return out;
}

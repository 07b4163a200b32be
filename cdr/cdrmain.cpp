#include "cdrmain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "cdr.h"
#include "cdr_output.h"
#include "insert_batch.h"
#include "omcDbLib.h"
#include "raii.h"

cdr_program cdr_prog;
cdr_def cdr_pdef;

void cdr_exit(int status) {
  fflush(stdout);
  exit(status);
}

const cdr_build cdr_build_standard = {
    create_temp_table,
    create_data_for_qmt1,
    true,
    false,
};

const cdr_build cdr_build_basic = {
    cdr_basic::create_temp_table,
    cdr_basic::create_data_for_qmt1,
    false,
    true,
};

namespace {

constexpr const char* kZeroDate = "0000-00-00 00:00:00";

struct LineBuffer {
  char* text = nullptr;
  size_t room = 0;
  ~LineBuffer() { free(text); }
};

struct record_type {
  const char* type;
  const char* table;
  const char* name;
};
constexpr record_type kRecordTypes[] = {
    {"cdrFromMSC", "mscCdrDefine", "cdrFromMSC"},
    {"cdrFromPPS", "ppsCdrDefine", "cdrFromPPS"},
    {"cdrFromMSCqmt", "mscCdrDefine_qmt1", "cdrFromMSC"},
};
constexpr const char* kReportType = "cdrFromMSCqmt";

// ---------------------------------------------------------------- field rules

using cdr_field_rules::field_value;

void set_null(char* out) { memcpy(out, "NULL", 5); }

// The decoder's text of a field: "NULL" when it has no value.
template <class Lookup>
void decoder_text(const field_def& f, Lookup& at, char* text) {
  if (field_value(f, at, text, false) == cdr_value::absent) set_null(text);
}

}  // namespace

// ---------------------------------------------------------------- text rules

int str2byte(const char* strin, int len, uint8_t* outbuf) {
  // 'A'-'F' and 'a'-'f' are 10 to 15; any other character counts as itself
  // less '0', kept to 8 bits with the rest.
  static constexpr std::array<uint8_t, 256> kNibble = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
      int v = static_cast<char>(c) - '0';
      if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      t[static_cast<size_t>(c)] = static_cast<uint8_t>(v);
    }
    return t;
  }();
  auto nibble = [](char c) { return kNibble[static_cast<uint8_t>(c)]; };
  int out = 0;
  for (int i = 0; i < len; i += 2) {
    // An odd last character pairs with the text's terminating zero.
    char low = i + 1 < len ? strin[i + 1] : '\0';
    outbuf[out++] = static_cast<uint8_t>(nibble(strin[i]) * 16 + nibble(low));
  }
  return out;
}

void cdr_code_parse(int tagcode, ASN_BUF* asnbuf, int fieldIndex, char* fieldstr) {
  const field_def& f = cdr_pdef.fields[fieldIndex];
  if (cdr_field_value(f, tagcode, asnbuf, fieldstr, false) == cdr_value::absent) set_null(fieldstr);
}

// ---------------------------------------------------------------- temp table

int create_temp_table(cdr_def* pdef, MYSQL* pCdrConn, const char* cdr_name) {
  std::string cols = cdr_temp_columns(*pdef, cdr_prog.report_mode);
  std::string drop = std::string("DROP TABLE IF EXISTS ") + CDR_DB_NAME + "." + cdr_name + "_temp";
  if (mysql_getnores(pCdrConn, drop.c_str()) != 0) {
    printf("[ERROR][create_temp_table]:Fail to drop table '%s.%s_temp'\n%s", CDR_DB_NAME, cdr_name,
           drop.c_str());
    cdr_exit(-1);
  }
  std::string create =
      std::string("CREATE TABLE IF NOT EXISTS ") + CDR_DB_NAME + "." + cdr_name + "_temp (" + cols;
  if (mysql_getnores(pCdrConn, create.c_str()) != 0) {
    printf("[ERROR][create_temp_table]:Fail to create table '%s.%s_temp'\n%s", CDR_DB_NAME,
           cdr_name, create.c_str());
    cdr_exit(-1);
  }
  return 0;
}

int cdr_basic::create_temp_table(cdr_def* pdef, MYSQL* pCdrConn, const char* cdr_name) {
  std::string create = std::string("CREATE TABLE IF NOT EXISTS ") + CDR_DB_NAME + "." + cdr_name +
                       "_temp (" + cdr_temp_columns(*pdef, false);
  if (mysql_getnores(pCdrConn, create.c_str()) != 0) {
    printf("[ERROR][create_temp_table]:Fail to create table '%s.%s_temp'\n%s", CDR_DB_NAME,
           cdr_name, create.c_str());
    cdr_exit(-1);
  }
  return 0;
}

namespace {

[[noreturn]] void decoder_definition_failed(cdr_def_failure what, const std::string& text) {
  printf("%s%s", text.c_str(), what == cdr_def_failure::query ? "" : "\n");
  cdr_exit(-1);
}

}  // namespace

void load_def(const char* cdr_type, cdr_def* pdef) {
  const record_type* rt = nullptr;
  for (const record_type& r : kRecordTypes)
    if (strcmp(cdr_type, r.type) == 0) rt = &r;
  if (!rt) {
    printf("[Error] We can not decode this type %s", cdr_type);
    cdr_exit(1);
  }
  cdr_prog.cdr_name = rt->name;
  cdr_prog.definition_table = rt->table;
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  cdr_load_definition(conn.get(), rt->table, true, pdef, decoder_definition_failed);
  cdr_prog.build->create_temp_table(pdef, conn.get(), cdr_prog.cdr_name.c_str());
}

// ---------------------------------------------------------------- CSV rows

namespace {

// Appends a value, its backslashes, TABs, LFs and NULs escaped; the runs
// between them go in whole.
void append_escaped(std::string& out, const char* v, size_t len) {
  // Where each character to escape is next, found many at a time by
  // memchr; most values have none.
  static constexpr char kEscaped[] = {'\\', '\t', '\n', '\0'};
  const char* end = v + len;
  const char* next[4];
  auto find = [&](int k, const char* from) {
    const void* at = memchr(from, kEscaped[k], static_cast<size_t>(end - from));
    next[k] = at ? static_cast<const char*>(at) : end;
  };
  for (int k = 0; k < 4; ++k) find(k, v);
  const char* run = v;
  for (;;) {
    int k = 0;
    for (int j = 1; j < 4; ++j)
      if (next[j] < next[k]) k = j;
    const char* at = next[k];
    out.append(run, static_cast<size_t>(at - run));
    if (at == end) return;
    out.push_back('\\');
    out.push_back(*at == '\0' ? '0' : *at);
    run = at + 1;
    find(k, run);
  }
}

}  // namespace

void cdr_csv_row(std::string& out, MYSQL_ROW row, const unsigned long* lengths, unsigned int ncols) {
  const char* line_end = "\n";
  for (unsigned int i = 0; i < ncols; ++i) {
    const char* v = row[i];
    size_t len = lengths[i];
    if (i > 0) out.push_back('\t');
    if (!v || std::string_view(v, len) == kZeroDate) {
      out.append("\\N");
      continue;
    }
    if (i + 1 == ncols) {
      std::string_view s(v, len);
      if (s.ends_with("\r\n")) {
        line_end = "\r\n";
        len -= 2;
      } else if (s.ends_with('\n')) {
        len -= 1;
      }
    }
    append_escaped(out, v, len);
  }
  out.append(line_end);
}

// ---------------------------------------------------------------- decoding

namespace {

// A field's tag path parsed once per raw file, with room for one level
// more, for the sub-paths P.0 to P.4.
struct parsed_path {
  ASN_TAGS tags[ASN_LOOKUP_TAGS + 1];
  int levels = -1;  // -1: the path is not one
};

// The nodes of one decoded record, with the record's children by tag, so
// that the second level of a path is found without walking the siblings
// before it. Finds what get_tlv finds.
class record_nodes {
 public:
  void index(ASN_BUF& asnbuf) {
    for (uint16_t t : set_) first_by_tag_[t] = nullptr;
    set_.clear();
    top_ = asnbuf.tlvcount > 0 ? &asnbuf.heap[0] : nullptr;
    if (!top_) return;
    for (const ASN_TLV* c = top_->psub; c; c = c->pnext) {
      if (c->tagcode >= first_by_tag_.size() || first_by_tag_[c->tagcode]) continue;
      first_by_tag_[c->tagcode] = c;
      set_.push_back(c->tagcode);
    }
  }

  const ASN_TLV* find(const ASN_TAGS* tags, int levels) const {
    if (!top_ || levels < 1) return nullptr;
    // A second level by tag alone under a single record node.
    if (levels >= 2 && !top_->pnext && tags[1][1] == 0 && tags[2][1] == 0 &&
        tags[2][0] < first_by_tag_.size()) {
      if (tags[1][0] != ASN_ANY_TAG && top_->tagcode != tags[1][0]) return nullptr;
      const ASN_TLV* node = first_by_tag_[tags[2][0]];
      if (!node || levels == 2) return node;
      return asn_find_path(node->psub, 3, tags, levels);
    }
    return asn_find_path(top_, 1, tags, levels);
  }

 private:
  const ASN_TLV* top_ = nullptr;
  std::array<const ASN_TLV*, 256> first_by_tag_{};
  std::vector<uint16_t> set_;
};

// field_value's look-ups over a parsed path, the octets read in place.
class parsed_lookup {
 public:
  parsed_lookup(const record_nodes& record, parsed_path& path) : record_(record), path_(path) {}
  int octets(int k, const uint8_t** pv) {
    int levels = path_.levels;
    if (levels < 0) return -1;
    if (k >= 0) {
      if (levels + 1 > ASN_LOOKUP_TAGS - 1) return -1;  // P.k would be too long a path
      ++levels;
      path_.tags[levels][0] = static_cast<uint16_t>(k);
      path_.tags[levels][1] = 0;
    }
    const ASN_TLV* node = record_.find(path_.tags, levels);
    if (!node || node->length < 0) return -1;
    *pv = node->pvalue;
    return std::min<int>(node->length, ASN_MAX_VALUE);
  }

 private:
  const record_nodes& record_;
  parsed_path& path_;
};

// What the lines of one raw file share: the statement's head and the
// definition's columns quoted once, and buffers kept from line to line.
struct line_decoder {
  insert_batch batch;
  const char* entry;
  std::string_view key_sys_id;
  std::string head;                  // "INSERT INTO CDR_DB.<name>_temp (key_sys_id,instance"
  std::vector<std::string> columns;  // ",`name`" of each field
  bool cut_location;
  int location_field = -1;           // the first field named "location"
  std::vector<uint8_t> octets;
  std::string cols;                  // the statement's head, up to its column list's end
  std::string texts;                 // their texts, back to back
  std::vector<size_t> ends;
  record_nodes record;
  std::array<std::vector<parsed_path>, CDR_MAX_TAGS> paths;  // by record tag, per field

  line_decoder(MYSQL* conn, const char* raw_entry)
      : batch(conn, std::string(CDR_DB_NAME) + "." + cdr_prog.cdr_name + "_temp"), entry(raw_entry) {
    const std::string& name = cdr_prog.cdr_name;
    const char* at = strstr(entry, name.c_str());
    key_sys_id = std::string_view(at + name.size(), at[name.size()] ? 1 : 0);
    head = std::string("INSERT INTO ") + CDR_DB_NAME + "." + name + "_temp (key_sys_id,instance";
    for (int i = 0; i < cdr_pdef.fieldCount; ++i)
      columns.push_back("," + cdr_sql_column(cdr_pdef.fields[i].fieldName));
    cut_location = cdr_prog.report_mode && cdr_prog.build->cut_location;
    for (int i = 0; i < cdr_pdef.fieldCount && location_field < 0; ++i)
      if (strcmp(cdr_pdef.fields[i].fieldName, "location") == 0) location_field = i;
  }

  // A line that does not decode ends the program, once the rows of the
  // lines before it are in.
  [[noreturn]] void decode_failed(const char* fmt, long lineno) {
    batch.finish();
    printf(fmt, entry, lineno);
    cdr_exit(1);
  }

  // Decodes one raw line and queues the INSERT of its row.
  void decode(long lineno, const char* line, size_t len) {
    octets.resize(len / 2 + 1);
    int n = str2byte(line, static_cast<int>(len), octets.data());

    ASN_BUF asnbuf;
    int errpos;
    if (AsnDecode(octets.data(), n, 1, &errpos, &asnbuf) < 0)
      decode_failed("[ERROR]:fail to Decode cdr data before get serial numberat file %s:%ld!\n", lineno);
    int serial = 0;
    int h = get_int_v2("2", &serial, &asnbuf) + 2;
    long instance = serial & 0x7FFFFFFF;

    // The record must lie inside the line's octets.
    unsigned int tag = 0;
    uint8_t type;
    if (h >= n || gettagcode(octets.data() + h, n - h, &tag, &type) < 0 ||
        AsnDecode(octets.data() + h, n - h, 1, &errpos, &asnbuf) <= 0)
      decode_failed("[ERROR]:fail to decode cdr data after get serial number at file %s:%ld!\n", lineno);
    if (tag >= CDR_MAX_TAGS) return;

    std::vector<parsed_path>& tag_paths = paths[tag];
    if (tag_paths.empty()) {
      tag_paths.resize(static_cast<size_t>(cdr_pdef.fieldCount));
      for (int i = 0; i < cdr_pdef.fieldCount; ++i)
        tag_paths[static_cast<size_t>(i)].levels =
            parse_tags(cdr_pdef.fields[i].tags[tag], tag_paths[static_cast<size_t>(i)].tags, ASN_LOOKUP_TAGS);
    }
    record.index(asnbuf);

    cols.assign(head);
    texts.clear();
    ends.clear();
    char text[CDR_FIELD_TEXT];
    for (int i = 0; i < cdr_pdef.fieldCount; ++i) {
      const field_def& f = cdr_pdef.fields[i];
      if (!f.tagFlag[tag]) continue;
      parsed_lookup at(record, tag_paths[static_cast<size_t>(i)]);
      const uint8_t* pv;
      if (at.octets(-1, &pv) < 0) continue;
      decoder_text(f, at, text);
      if (text[0] == 'N' && strcmp(text, "NULL") == 0) continue;
      if (cut_location && i == location_field && strlen(text) > CDR_REPORT_LOCATION)
        text[CDR_REPORT_LOCATION] = '\0';
      cols.append(columns[static_cast<size_t>(i)]);
      texts.append(text);
      ends.push_back(texts.size());
    }
    cols.append(",srcCode)");

    char number[24];
    auto r = std::to_chars(number, number + sizeof number, instance);
    batch.begin_row(cols);
    batch.value(key_sys_id);
    batch.value(std::string_view(number, static_cast<size_t>(r.ptr - number)));
    for (size_t k = 0, start = 0; k < ends.size(); start = ends[k++])
      batch.value(std::string_view(texts).substr(start, ends[k] - start));
    batch.value(std::string_view(line + 2 * h, len - 2 * h));
    batch.end_row();
  }
};

// Appends the temp table's rows to the CSV file and closes it. The rows
// are written as they come from the server; when reading them fails, the
// file is cut back to what it held, so that a failed select appends nothing.
void write_csv(MYSQL* conn, FilePtr out, const std::string& path) {
  std::string sql = std::string("SELECT * FROM ") + CDR_DB_NAME + "." + cdr_prog.cdr_name + "_temp";
  struct stat before{};
  if (fstat(fileno(out.get()), &before) != 0) cdr_write_failed(path, errno);
  constexpr size_t kChunk = 64 << 10;
  std::string rows;
  rows.reserve(2 * kChunk);
  int result = mysql_getrows(conn, sql.c_str(), [&](MYSQL_ROW row, const unsigned long* lengths, unsigned columns) {
    cdr_csv_row(rows, row, lengths, columns);
    if (rows.size() >= kChunk) {
      cdr_write(out.get(), rows, path);
      rows.clear();
    }
  });
  if (result != 0) {
    fflush(out.get());
    if (ftruncate(fileno(out.get()), before.st_size) != 0) cdr_write_failed(path, errno);
    printf("[ERROR %d][load_data_info]:%s\n", static_cast<int>(mysql_errno(conn)), sql.c_str());
    cdr_exit(-1);
  }
  cdr_write(out.get(), rows, path);
  cdr_close_output(out, path);
}

// The CSV file of a date, created when it is not there, open for appending.
FilePtr open_csv(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) {
    FilePtr created(cdr_open_output(path, O_WRONLY | O_CREAT | O_TRUNC, "w"));
    if (!created) {
      if (cdr_is_link_refusal(errno)) cdr_open_failed(path, errno);
      printf("[ERROR]:fail to create csv file in %s!\n", cdr_prog.CDR_PATH_DECODE.c_str());
      cdr_exit(1);
    }
  }
  FilePtr out(cdr_open_output(path, O_WRONLY | O_APPEND, "a"));
  if (!out) {
    if (cdr_is_link_refusal(errno)) cdr_open_failed(path, errno);
    printf("[ERROR]:fail to write data to csv file!");
    cdr_exit(1);
  }
  return out;
}

// One directory entry: reload the definition, then decode the entry when
// it is a raw file of the window.
void decode_entry(MYSQL* conn, const char* entry) {
  load_def(cdr_prog.cdr_type.c_str(), &cdr_pdef);
  const std::string& name = cdr_prog.cdr_name;
  if (!strstr(entry, name.c_str())) return;

  std::string_view stem(entry);
  stem = stem.substr(0, stem.size() >= 4 ? stem.size() - 4 : 0);
  size_t underscore = stem.find('_');
  if (underscore == std::string_view::npos) return;  // no date part
  cdr_prog.tmp = std::string(stem.substr(underscore + 1));
  const std::string& date = cdr_prog.tmp;
  if (date < cdr_prog.date_time_from || date > cdr_prog.date_time_to) return;

  FilePtr out;
  std::string out_path;
  if (!cdr_prog.report_mode) {
    out_path = cdr_prog.CDR_PATH_DECODE + "/" + name + "_" + date + ".csv";
    out = open_csv(out_path);
  }

  std::string raw_path = std::string(CDR_ORIG_DIR) + "/" + entry;
  FilePtr raw(fopen(raw_path.c_str(), "r"));
  if (!raw) {
    printf("[ERROR]:fail to read csv file from %s!\n", CDR_ORIG_DIR);
    cdr_exit(1);
  }

  // Lines are read whole, whatever their length.
  LineBuffer line;
  long lineno = 0;
  ssize_t len;
  {
    line_decoder decoder(conn, entry);
    while ((len = getline(&line.text, &line.room, raw.get())) >= 0)
      decoder.decode(++lineno, line.text, static_cast<size_t>(len));
    decoder.batch.finish();
  }

  if (!cdr_prog.report_mode) {
    write_csv(conn, std::move(out), out_path);
  } else {
    cdr_prog.build->create_data_for_qmt1(&cdr_pdef, name.c_str());
  }
  raw.reset();

  if (cdr_prog.build->drop_after_each_file) {
    // A drop that fails leaves this file's rows for the next one; the error
    // block that mysql_getnores writes to the MySQL error log says so.
    std::string drop = std::string("DROP TABLE ") + CDR_DB_NAME + "." + name + "_temp";
    mysql_getnores(conn, drop.c_str());
  }
}

const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

int cdr_decode_main(int argc, char** argv, const cdr_build& build) {
  if (argc < 5) {
    fprintf(stderr,
            "usage: %s <cdrFromMSC|cdrFromPPS|cdrFromMSCqmt> <first date> <last date> "
            "<output directory>\n",
            base_name(argc > 0 ? argv[0] : "cdrGatherer_decode"));
    return 1;
  }
  cdr_prog.build = &build;
  cdr_prog.cdr_type = argv[1];
  cdr_prog.date_time_from = argv[2];
  cdr_prog.date_time_to = argv[3];
  cdr_prog.CDR_PATH_DECODE = argv[4];
  cdr_prog.report_mode = cdr_prog.cdr_type == kReportType;
  printf("Decoding %s from %s to %s\n", argv[1], argv[2], argv[3]);

  if (cdr_prog.date_time_to < cdr_prog.date_time_from) {
    printf("[ERROR]:set date time in config file is wrong!");
    cdr_exit(1);
  }

  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  DirPtr dir(opendir(CDR_ORIG_DIR));
  if (!dir) {
    printf("[ERROR]:cdr directory(%s) not exist!\n", CDR_ORIG_DIR);
    cdr_exit(1);
  }
  while (struct dirent* ent = readdir(dir.get())) decode_entry(conn.get(), ent->d_name);

  if (!build.drop_after_each_file) {
    std::string drop = std::string("DROP TABLE ") + CDR_DB_NAME + "." + cdr_prog.cdr_name + "_temp";
    if (mysql_getnores(conn.get(), drop.c_str()) != 0) {
      printf("[ERROR]:Fail to drop table '%s.%s_temp'\n%s", CDR_DB_NAME, cdr_prog.cdr_name.c_str(),
             drop.c_str());
      cdr_exit(-1);
    }
  }
  conn.reset();
  dir.reset();
  fflush(stdout);
  return 0;
}

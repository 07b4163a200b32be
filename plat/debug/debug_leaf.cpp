// Leaf description scripts: the [Begin] ... [End] text of an OBJECT-TYPE's
// DESCRIPTION that cuts a leaf's value into fields, and the save leaves.
#include "debug_leaf.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_calc.h"
#include "debug_console.h"
#include "debug_field.h"
#include "debug_text.h"
#include "pub_fmt.h"

mib_node_param mib_node_param_array[MIB_PARAM_MAX];
int mib_node_param_index = 0;
mib_param_select mib_param_select_array[MIB_SELECT_MAX];
int mib_param_select_index = 0;
mib_param_input mib_param_input_array[MIB_INPUT_MAX];
int mib_param_input_index = 0;

const char* const field_input_keyword[MIB_INPUT_TYPES] = {
    "toDec-high-0", "keepHex-high-0", "keepHex-low-0", "keepHex-low-E",
    "keepHex-low-F", "toAscii-low-0", "keepAsc-low-F"};
const char* const field_input_type[MIB_INPUT_TYPES] = {
    "toDec high 0", "KeepHex high 0", "KeepHex low 0", "KeepHex Low E",
    "KeepHex Low F", "ToAscii Low 0", "KeepAscii Low F"};

module_command_save_flag node_save_module;
BYTE node_save_flag = 0;
module_command_save_flag module_save_flag[MIB_SUBSYS_MAX];
int leaf_compute_field_num = 0;

namespace {

constexpr int kMaxBit = 7;
constexpr int kFieldNumberDigits = 3;
constexpr int kMaxFieldNumber = 256;   // the field's id is a byte
constexpr int kMaxComputeNumber = 255;
constexpr size_t kDefaultDigitsMax = 256;

int refuse() {
  printf("[Debug] Error: Script error.The field segment error.Line: %d.\r\n", mib_line_count);
  return 0;
}

// The text after a keyword, past blanks and colons, with its blanks removed
// as del_space kind 2 does; false when the line lacks the keyword.
bool keyword_value(const char* line, const char* kw, char* out) {
  const char* p = strstr(line, kw);
  if (p == nullptr) return false;
  p += strlen(kw);
  while (*p == ' ' || *p == ':') ++p;
  snprintf(out, DEBUG_LINE_BUF, "%s", p);
  del_space(out, 2);
  return true;
}

// A decimal number of the script, saturated well above every limit.
long small_number(const char* digits) {
  long v = 0;
  for (const char* p = digits; *p != '\0' && isdigit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 10 + (*p - '0');
    if (v > 1000000) return 1000000;
  }
  return v;
}

// The bit range b1.t1-b2.t2: four numbers, each ended by '.', '-' or the
// end of the text.
bool parse_range(const char* s, int v[4]) {
  for (int k = 0; k < 4; ++k) {
    int digits = 0;
    long n = 0;
    while (isdigit(static_cast<unsigned char>(*s))) {
      if (++digits > kFieldNumberDigits) return false;
      n = n * 10 + (*s++ - '0');
    }
    if (digits == 0) return false;
    v[k] = static_cast<int>(n);
    if (*s == '.' || *s == '-') {
      ++s;
    } else if (k < 3) {
      return false;
    }
  }
  return true;
}

struct ScriptReader {
  ScriptReader(FILE* f, mib_node* l) : file(f), leaf(l) {}
  FILE* file;
  mib_node* leaf;
  mib_node_param* field = nullptr;  // the field the unit and value lines belong to
  bool field_open = false;          // its unit and value lines are awaited
  bool value_next = false;          // a [u]select or [u]input line came
  bool had_option = false;          // the leaf has had a select option
  long enable_value = 0;            // the E flag's number, 0 for none
  long save_field = 0, save_option = 0;
  char line[DEBUG_LINE_BUF] = {};

  enum Got { kLine, kEnd, kBad };
  Got next() {
    int n = mib_read_line(file, line);
    return n >= 0 ? kLine : n == MIB_LINE_EOF ? kEnd : kBad;
  }
  // The script ends with the file: the caller finds the quote missing.
  static int ended(Got g) { return g == kEnd ? 1 : 0; }
  // Reads the line that stands for a brace: 1, or 2 when the file ended,
  // or 0 after a bad line.
  int pass_over() {
    Got g = next();
    return g == kLine ? 1 : ended(g) ? 2 : 0;
  }

  int field_header(const char* item);
  int compute_header(const char* item);
  int unit_line(const char* item);
  int value_line(const char* item);
  int flag_line();
  int remark(const char* from);
  int check_flags();
  int field_fits();
  int run();
};

int ScriptReader::flag_line() {
  if (const char* e = strchr(line, 'E')) {
    if (e[1] == '\0') {
      printf("[Debug] Error: script error.The enable Flag format is not right.Line: %d.\r\n", mib_line_count);
      return 0;
    }
    const char* v = e + 1;
    while (*v == ' ') ++v;
    enable_value = small_number(v);  // not a number: no enable field
    return 1;
  }
  const char* s = strchr(line, 'S') + 1;
  const char* point = strchr(s, '.');
  auto digits_only = [](const char* a, const char* b) {
    if (a == b) return false;
    for (; a < b; ++a)
      if (!isdigit(static_cast<unsigned char>(*a))) return false;
    return true;
  };
  if (point == nullptr || !digits_only(s, point) || !digits_only(point + 1, point + 1 + strlen(point + 1))) {
    printf("[Debug] Error: script error.The save Flag format is not right.Line: %d.\r\n", mib_line_count);
    return 0;
  }
  save_field = small_number(s);
  save_option = small_number(point + 1);
  node_save_flag = 1;
  return 1;
}

int ScriptReader::field_header(const char* item) {
  const char* close = strchr(item, ']');
  if (close == nullptr) return refuse();
  std::string number(item + 1, close);
  char n_text[DEBUG_LINE_BUF];
  snprintf(n_text, sizeof n_text, "%s", number.c_str());
  del_space(n_text, 2);
  size_t digits = strlen(n_text);
  if (digits == 0 || digits > kFieldNumberDigits || !test_str(n_text, 0)) return refuse();
  const char* name = close + 1;
  if (name[0] == '\0') {
    printf("[debug] : Script Error. There is no field name.Line: %d.\r\n", mib_line_count);
    return 0;
  }
  if (strlen(name) > static_cast<size_t>(MIB_FIELD_NAME_MAX)) {
    printf("[debug] : Script Error. The field name is longer than %d characters.Line: %d.\r\n", MIB_FIELD_NAME_MAX,
           mib_line_count);
    return 0;
  }
  if (mib_node_param_index >= MIB_PARAM_MAX) {
    printf("[debug] : Script Error. There is no field have been alloced in the memery.Line: %d.\r\n", mib_line_count);
    return 0;
  }
  int n = atoi(n_text);
  if (n < 1) {
    printf("[Debug] : The field id start from 1!line:%d.\r\n", mib_line_count);
    return 0;
  }
  if (n > kMaxFieldNumber) return refuse();
  mib_node_param* f = &mib_node_param_array[mib_node_param_index++];
  memset(f, 0, sizeof *f);
  f->kind = mib_target::FIELD;
  f->parent_ptr = leaf;
  snprintf(f->name, sizeof f->name, "%s", name);
  f->id = static_cast<BYTE>(n - 1);
  mib_child_node* entry = create_mib_child_node(f->name, leaf->total_child_nodes);
  if (entry == nullptr) {
    printf("[debug] Error: Faile to Create child nod.id:%s,name:%s.line:%d\r\n", n_text, f->name, mib_line_count);
    return 0;
  }
  entry->child_ptr = f;
  if (register_child_node(leaf, entry) != 1) {
    printf("[debug] Error: Fail to register the child nod id:%s,name:%s..line:%d.\r\n", n_text, f->name,
           mib_line_count);
    return 0;
  }
  field = f;
  field_open = true;
  value_next = false;
  return pass_over();  // the field's "{"
}

int ScriptReader::compute_header(const char* item) {
  const char* close = strchr(item, ']');
  std::string number = close != nullptr ? std::string(item + 2, close) : std::string();
  if (close == nullptr || !test_str(number.c_str(), 0) || number.size() > kFieldNumberDigits ||
      atoi(number.c_str()) > kMaxComputeNumber) {
    printf("[debug] Error: The field id is not right.line:%d.\r\n", mib_line_count);
    return 0;
  }
  const char* name = close + 1;
  if (name[0] == '\0' || strlen(name) > static_cast<size_t>(COMPUTE_NAME_MAX)) {
    printf("[debug] Error: There field name is not right.line:%d.\r\n", mib_line_count);
    return 0;
  }
  if (create_compute_field(file, leaf, static_cast<BYTE>(atoi(number.c_str()) - 1), name) == 0) return refuse();
  ++leaf_compute_field_num;
  return 1;
}

int ScriptReader::unit_line(const char* item) {
  if (field == nullptr) return refuse();
  if (strstr(item, "[u]select") != nullptr || strstr(item, "[u]input") != nullptr) {
    value_next = true;
    return 1;
  }
  const char* close = strchr(item, ']');
  int v[4];
  if (close == nullptr || !isdigit(static_cast<unsigned char>(close[1])) || !parse_range(close + 1, v))
    return refuse();
  if (v[1] > kMaxBit || v[3] > kMaxBit) {
    printf("[Debug] Error: script error.The bit number is more than %d.Line: %d.\r\n", kMaxBit, mib_line_count);
    return 0;
  }
  if (v[0] * 8 + v[1] > v[2] * 8 + v[3]) {
    printf("[Debug] Error: script error.The field begins after its end.Line: %d.\r\n", mib_line_count);
    return 0;
  }
  if (v[2] >= leaf->data_length) {
    printf("[Debug] Error: script error.The field goes beyond the data length %d.Line: %d.\r\n", leaf->data_length,
           mib_line_count);
    return 0;
  }
  field->byte_begin = static_cast<BYTE>(v[0]);
  field->bit_begin = static_cast<BYTE>(v[1]);
  field->byte_end = static_cast<BYTE>(v[2]);
  field->bit_end = static_cast<BYTE>(v[3]);
  return field->input_ptr != nullptr ? field_fits() : 1;
}

int ScriptReader::value_line(const char* item) {
  if (field == nullptr) return refuse();
  if (strncasecmp(field->name, "Reserved", 8) == 0) return 1;
  const char* close = strchr(item, ']');
  if (close != nullptr && isdigit(static_cast<unsigned char>(close[1]))) {
    char pieces[DEBUG_LINE_BUF];
    snprintf(pieces, sizeof pieces, "%s", item);
    const char* piece[4] = {};
    int count = 0;
    for (char* t = strtok(pieces, "[]"); t != nullptr && count < 4; t = strtok(nullptr, "[]")) piece[count++] = t;
    if (count < 2 || !test_str(piece[1], 0)) return refuse();
    if (field->select_total >= MIB_FIELD_SELECT_MAX) {
      printf("[Debug] Error: script error.A field has at most %d options.Line: %d.\r\n", MIB_FIELD_SELECT_MAX,
             mib_line_count);
      return 0;
    }
    if (mib_param_select_index >= MIB_SELECT_MAX) {
      printf("[debug] Error: There are not enough mib_param_selects in the array.line:%d.\r\n", mib_line_count);
      return 0;
    }
    if (count == 4 && strlen(piece[3]) > static_cast<size_t>(MIB_FIELD_NAME_MAX)) {
      printf("[Debug] Error: script error.The option text is longer than %d characters.Line: %d.\r\n",
             MIB_FIELD_NAME_MAX, mib_line_count);
      return 0;
    }
    mib_param_select* opt = &mib_param_select_array[mib_param_select_index++];
    memset(opt, 0, sizeof *opt);
    // Only the low eight bits of the number count.
    unsigned low = 0;
    for (const char* d = piece[1]; *d != '\0'; ++d) low = (low * 10 + static_cast<unsigned>(*d - '0')) & 0xFF;
    opt->number = static_cast<WORD>(low);
    if (count == 4)
      snprintf(opt->description, sizeof opt->description, "%s", piece[3]);
    else
      printf("[Debug] : There is no select option .line:%d.\r\n", mib_line_count);
    field->select_ptr[field->select_total++] = opt;
    had_option = true;
    return 1;
  }
  int type = 0;
  while (type < MIB_INPUT_TYPES && strstr(line, field_input_keyword[type]) == nullptr) ++type;
  if (type == MIB_INPUT_TYPES) {
    printf("[debug] Error: There is not input param like %s.line:%d.\r\n", line, mib_line_count);
    return 0;
  }
  if (mib_param_input_index >= MIB_INPUT_MAX) {
    printf("[debug] Error: There are not enough mib_param_inputs in the array.line:%d.\r\n", mib_line_count);
    return 0;
  }
  mib_param_input* rule = &mib_param_input_array[mib_param_input_index++];
  rule->input_param_type = static_cast<BYTE>(type);
  field->input_ptr = rule;
  field_open = false;
  if (field_fits() != 1) return 0;
  return pass_over();  // the field's "}"
}

int ScriptReader::remark(const char* from) {
  const char* p = strstr(from, "Remark") + strlen("Remark");
  while (*p == ' ' || *p == ':' || *p == '\t' || *p == '\n') ++p;
  std::string text;
  if (*p != '\0') text = std::string(p) + "\n";
  for (;;) {
    Got g = next();
    if (g != kLine) return ended(g);
    if (strstr(line, "[End]") != nullptr) break;
    // After an empty Remark line the leaf keeps no remark at all.
    if (!text.empty()) text += std::string(line) + "\n";
  }
  if (check_flags() != 1) return 0;
  if (!text.empty() && (leaf->remark_ptr = mib_store_remark(text.c_str())) == nullptr) return 0;
  return 1;
}

// The E and S flags must name fields (and an option) the script has.
// A hex or character field's text must fit a display text and a decimal
// field its 64 bits.
int ScriptReader::field_fits() {
  if (debug_field_fits(field)) return 1;
  printf("[Debug] Error: script error.The field is too wide for its input type.Line: %d.\r\n", mib_line_count);
  return 0;
}

int ScriptReader::check_flags() {
  if (enable_value > 0) {
    if (enable_value > leaf->total_child_nodes || enable_value > MIB_NO_FIELD) {
      printf("[Debug] Error: script error.The enable Flag names no field.Line: %d.\r\n", mib_line_count);
      return 0;
    }
    leaf->enable_field_id = static_cast<BYTE>(enable_value - 1);
  }
  if (node_save_flag == 1) {
    const mib_node_param* f = save_field >= 1 && save_field <= leaf->total_child_nodes
                                  ? mib_child_as_param(leaf->child_nodes[save_field - 1])
                                  : nullptr;
    if (f == nullptr || save_option < 1 || save_option > f->select_total) {
      printf("[Debug] Error: script error.The save Flag names no field option.Line: %d.\r\n", mib_line_count);
      return 0;
    }
    node_save_module.save_field_id = static_cast<BYTE>(save_field);
    node_save_module.save_select_id = static_cast<BYTE>(save_option);
  }
  return 1;
}

int ScriptReader::run() {
  char value[DEBUG_LINE_BUF];
  Got g = next();
  if (g != kLine) return ended(g);
  if (strstr(line, "[Begin]") == nullptr) return refuse();

  struct Number {
    const char* keyword;
    long max;
    const char* too_big;
  };
  static const Number kNumbers[] = {
      {"Instance", MIB_INSTANCE_MAX, "[Debug] Error: script error.The max instance number is %d.line:%d.\r\n"},
      {"Length", MIB_DATA_MAX, "[Debug] Error: script error.The max data length is %d. line:%d.\r\n"},
  };
  long numbers[2];
  for (int i = 0; i < 2; ++i) {
    if ((g = next()) != kLine) return ended(g);
    if (!keyword_value(line, kNumbers[i].keyword, value) || value[0] == '\0' || !test_str(value, 0))
      return refuse();
    numbers[i] = small_number(value);
    if (numbers[i] < 1 || numbers[i] > kNumbers[i].max) {
      printf(kNumbers[i].too_big, static_cast<int>(kNumbers[i].max), mib_line_count);
      return 0;
    }
  }
  leaf->total_instance = static_cast<WORD>(numbers[0]);
  leaf->data_length = static_cast<WORD>(numbers[1]);

  if ((g = next()) != kLine) return ended(g);
  if (!keyword_value(line, "Default", value) || value[0] == '\0') return refuse();
  size_t digits = strlen(value);
  if (digits > kDefaultDigitsMax) {
    printf("[Debug] Error: script error.The max default value length is 256.Line: %d.\r\n", mib_line_count);
    return 0;
  }
  if (!test_str(value, 1)) return refuse();
  AsciiToRbcd(leaf->init_value, value, static_cast<int>(digits));

  if ((g = next()) != kLine) return ended(g);
  if (strstr(line, "Flag") != nullptr && (strchr(line, 'E') != nullptr || strchr(line, 'S') != nullptr)) {
    if (flag_line() != 1) return 0;
    if ((g = next()) != kLine) return ended(g);
  }
  if (strstr(line, "Field") == nullptr) return refuse();
  const char* first = strchr(line, '[');
  std::string pending = first != nullptr ? first : "";

  for (;;) {
    if (pending.empty()) {
      if ((g = next()) != kLine) return ended(g);
    } else {
      snprintf(line, sizeof line, "%s", pending.c_str());
      pending.clear();
    }
    if (strstr(line, "Remark") != nullptr) {
      if (field_open) {
        printf("[Debug] Error: The field is not over! line:%d.\r\n", mib_line_count);
        return 0;
      }
      if (strchr(line, ':') != nullptr) return remark(line);
    }
    const char* item = strchr(line, '[');
    int r;
    if (value_next) {
      value_next = false;
      r = value_line(item != nullptr ? item : line);
    } else if (item == nullptr) {
      if (!had_option || strchr(line, '}') == nullptr) return refuse();
      field_open = false;
      r = 1;
    } else {
      switch (item[1]) {
        case 'i': case 'I': r = compute_header(item); break;
        case 'u': case 'U': r = unit_line(item); break;
        case 'v': case 'V': r = value_line(item); break;
        default: r = isdigit(static_cast<unsigned char>(item[1])) ? field_header(item) : refuse(); break;
      }
    }
    if (r == 0) return 0;
    if (r == 2) return 1;  // the file ended inside the script
  }
}

}  // namespace

int Analyze_Leaf_Description(FILE* file, mib_node* leaf) {
  node_save_flag = 0;
  memset(&node_save_module, 0, sizeof node_save_module);
  ScriptReader reader(file, leaf);
  return reader.run();
}

int leaf_record_save_flag(const mib_node* leaf) {
  if (node_save_flag != 1) return 1;
  if (leaf->module_index == MIB_NO_MODULE) {
    printf("[Debug] Error: script error.The save Flag needs a subsystem module.line:%d.\r\n", mib_line_count);
    return 0;
  }
  module_command_save_flag& e = module_save_flag[leaf->module_index];
  e.module_index = leaf->module_index;
  e.save_select_id = node_save_module.save_select_id;
  e.save_field_id = node_save_module.save_field_id;
  memset(e.oid, 0, sizeof e.oid);
  memcpy(e.oid, leaf->oid, leaf->oid_len * sizeof(DWORD));
  e.oid_len = leaf->oid_len;
  node_save_flag = 0;
  if (leaf->max_access <= MIB_READ_ONLY) {
    printf("[Debug] : The save command node can not right!Please check the MIB files!\r\n");
    debug_exit(1);
  }
  return 1;
}

void leaf_pools_init() {
  memset(mib_node_param_array, 0, sizeof mib_node_param_array);
  mib_node_param_index = 0;
  memset(mib_param_select_array, 0, sizeof mib_param_select_array);
  mib_param_select_index = 0;
  memset(mib_param_input_array, 0, sizeof mib_param_input_array);
  mib_param_input_index = 0;
  memset(&node_save_module, 0, sizeof node_save_module);
  node_save_flag = 0;
  memset(module_save_flag, 0, sizeof module_save_flag);
  leaf_compute_field_num = 0;
}

// Debug console: the list command. It reads the instances of a range in
// batches of up to 16 through the get engine, which shows them, and ends
// with the open instances; silently once when a leaf is entered.
#include "debug_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "debug_agent.h"
#include "debug_calc.h"
#include "debug_commands.h"
#include "debug_dispatch.h"
#include "debug_hosts.h"
#include "debug_output.h"
#include "debug_remote.h"
#include "debug_state.h"
#include "debug_text.h"

char curr_instance_value[2 * MIB_DATA_MAX + 1];

namespace {

enum : int { kParse = 1, kSend = 2, kWait = 3, kSummary = 4 };

constexpr unsigned long kNumberCap = 99999;  // far above every instance number
constexpr int kFieldDigits = 2;

// The leaf the running list reads: fixed when it starts, so that nothing
// typed meanwhile moves it onto another leaf's range.
mib_node* list_leaf = nullptr;

// A computed field's fetch runs the list on another leaf: the current
// leaf's open marks and that leaf's current instance are given back after.
struct Fetch {
  bool active = false;
  instance_mark marks[DEBUG_MARKED_INSTANCES];
  WORD temp_instance = DEBUG_NO_INSTANCE;
  BYTE none_instance = 0;
  mib_node* leaf = nullptr;
  WORD curr_instance = 0;
} fetch;

void end_fetch() {
  if (!fetch.active) return;
  fetch.active = false;
  memcpy(curr_instance_arr, fetch.marks, sizeof curr_instance_arr);
  temp_instance = fetch.temp_instance;
  none_instance = fetch.none_instance;
  if (fetch.leaf != nullptr) fetch.leaf->curr_instance = fetch.curr_instance;
  compute_list_fetched();
}

void list_over() {
  list_flag = 0;
  debug_cfg_end = 1;
  // Entering the leaf silenced the display for its first list; a first list
  // that ends without its summary (no answer, an error) must not leave every
  // later get of the leaf showing nothing.
  if (list_once == 0) show_list = 1;
  end_fetch();
}

void refuse(const char* text) {
  debug_printf(DEBUG_RED, "%s", text);
  list_over();
}

bool is_digit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }

void only_first_host() {
  for (int i = 0; i < DEBUG_TARGETS; ++i) IP_Selected[i] = i == 0 ? 1 : 0;
}

bool host_available() {
  for (int i = 0; i < ip_num && i < DEBUG_TARGETS; ++i)
    if (IP_Selected[i] == 1) return true;
  return false;
}

// -f: blanks, then "[A B ...]" (or nothing more). *p moves past it.
bool parse_fields(const char** p, const mib_node* leaf) {
  const char* s = *p;
  while (*s == ' ') ++s;
  memset(list_field_arr, DEBUG_LIST_END, sizeof list_field_arr);
  if (*s != '\0' && *s != '[') {
    refuse("Error   : Please input format error!eg: list -f[2 3 10]!\r\n");
    return false;
  }
  if (*s == '[') ++s;
  int count = 0;
  while (*s != '\0' && *s != ']') {
    if (*s == ' ') {
      ++s;
      continue;
    }
    if (!is_digit(*s)) {
      refuse("Error   : Please input number when use the -f[]  flag!\r\n");
      return false;
    }
    size_t digits = 0;
    const unsigned long n = lead_number(s, kNumberCap, &digits);
    if (digits > kFieldDigits || n == 0 || n > leaf->total_child_nodes) {
      debug_printf(DEBUG_RED, "Error   : Please input number between 1-%d!\r\n", leaf->total_child_nodes);
      list_over();
      return false;
    }
    if (count < DEBUG_LIST_FIELDS) list_field_arr[count++] = static_cast<BYTE>(n);
    s += digits;
  }
  if (*s == ']') ++s;
  show_field = 1;
  *p = s;
  return true;
}

// The range "A-B" that ends the text; A and B are 0 where no digits stand.
bool parse_range(const char* s, int* a, int* b) {
  const char* dash = strchr(s, '-');
  const char* end = s + strlen(s);
  if (dash == nullptr || !std::all_of(s, dash, is_digit)) {
    refuse("Error   : Please input number!format list:2-10\r\n");
    return false;
  }
  if (!std::all_of(dash + 1, end, is_digit)) {
    refuse("Error   : Please input number!\r\n");
    return false;
  }
  size_t len = 0;
  *a = static_cast<int>(lead_number(s, kNumberCap, &len));
  *b = static_cast<int>(lead_number(dash + 1, kNumberCap, &len));
  return true;
}

void parse() {
  mib_node* leaf = mib_curr_node;
  const char* p = list_msg;
  while (*p == ' ') ++p;
  if (!mib_is_leaf(leaf)) {
    refuse("Fail    : This is not leaf node,so can't list the para and value.\r\n");
    return;
  }
  int a = 0;
  int b = leaf->total_instance - 1;
  while (*p != '\0') {
    if (*p == ' ') {
      ++p;
      continue;
    }
    if (is_digit(*p) || (p[0] == '-' && is_digit(p[1]))) {
      if (!parse_range(p, &a, &b)) return;
      break;
    }
    const char option = p[0] == '-' ? p[1] : '\0';
    p += 2;
    switch (option) {
      case 'a': show_all_value = 1; break;
      case 'e': show_expend = 0; break;
      case 'r': show_range = 1; break;
      case 't': show_type = 1; break;
      case 's': break;
      case 'f':
        if (!parse_fields(&p, leaf)) return;
        break;
      default:
        refuse("Fail    : Format is not right!list [-a] [-e] [xxx-xxx].\r\n");
        return;
    }
  }
  if (b < a) {
    refuse("Error    : Input error!Example:list -a -e 2-10!\r\n");
    return;
  }
  if (b > leaf->total_instance - 1) {
    debug_printf(DEBUG_RED, "Error   : The max instance num is %d!\r\n", leaf->total_instance - 1);
    list_over();
    return;
  }
  list_leaf = leaf;
  list_start = a;
  list_end = b;
  debug_cfg_end = 0;
  list_flag = kSend;
}

void send_batch() {
  mib_node* leaf = list_leaf;
  if (list_start > list_end) {
    list_flag = kWait;
    return;
  }
  leaf->curr_instance = static_cast<WORD>(list_start);
  bind_num = std::min(list_end - list_start + 1, DEBUG_BIND_MAX);
  if (!host_available()) {
    debug_ascii_out_proc("Fail    : There is not host ip available.\r\n");
    list_over();
    return;
  }
  debug_prepare_request(leaf, list_start, bind_num);
  ip_index = 0;
  bind_index = 0;
  get_state = 1;
  debug_cfg_end = 0;
  list_field = leaf->total_child_nodes;
  list_start += bind_num;
  list_flag = kWait;
}

void wait_batch() {
  if (get_state == 3 && bind_index < bind_num) return;
  if (get_state == 3 && list_start <= list_end) {
    get_state = 0;
    debug_cfg_end = 0;
    list_flag = kSend;
    return;
  }
  if (get_state == 0 && list_start > list_end) {
    show_field = 0;
    show_type = 0;
    show_range = 0;
    show_all_value = 0;
    show_expend = 1;
    bind_index = 0;
    bind_num = 1;
    debug_cfg_end = 0;
    list_flag = kSummary;
    return;
  }
  // The engine dropped the batch without showing it: nothing more comes.
  if (get_state == 0) {
    debug_list_stop();
    return;
  }
  if (t5s_flag < DEBUG_TIME_OUT) return;
  if (list_once == 0 && !fetch.active) {
    debug_ascii_out_proc("Instance: ");
    debug_printf(DEBUG_RED, "Unknow Because can not get it value in time\r\n");
    debug_show_children(list_leaf);
  }
  list_start = list_end = 0;
  list_over();
}

void summary() {
  mib_node* leaf = list_leaf;
  list_flag = 0;
  get_state = 0;
  debug_cfg_end = 1;
  only_first_host();
  list_start = list_end = 0;
  if (fetch.active) {
    end_fetch();
    return;
  }
  const bool first = list_once == 0;
  const int lowest = debug_lowest_open_instance();
  // With no instance open the first one is current: the current instance
  // always lies inside the leaf.
  if (first) {
    leaf->curr_instance = static_cast<WORD>(std::max(lowest, 0));
    temp_instance = leaf->curr_instance;
  } else if (temp_instance < leaf->total_instance) {
    leaf->curr_instance = temp_instance;
  }
  list_once = 1;
  debug_show_instances(leaf, first);
}

// The computed fields fetch their lists through the list command.
class ListEngine final : public ComputeListEngine {
 public:
  bool listed_once() const override { return list_once == 1; }
  bool busy() const override {
    return list_flag != 0 || get_state != 0 || set_state != 0 || snmp_agent_flag != AGENT_NONE;
  }
  int bind_index() const override { return ::bind_index; }
  void start_list(const char* options) override {
    fetch.active = true;
    memcpy(fetch.marks, curr_instance_arr, sizeof fetch.marks);
    fetch.temp_instance = temp_instance;
    fetch.none_instance = none_instance;
    fetch.leaf = mib_curr_node;
    fetch.curr_instance = mib_curr_node != nullptr ? mib_curr_node->curr_instance : 0;
    snprintf(list_msg, sizeof list_msg, "%s", options);
    // Only the option text decides what is read: a get that has just shown
    // every instance must not leave its display switches behind.
    show_all_value = show_type = show_range = 0;
    show_expend = 1;
    list_flag = kParse;
    debug_cfg_end = 0;
  }
} list_engine;

}  // namespace

int debug_lowest_open_instance() {
  for (int i = 0; i < DEBUG_MARKED_INSTANCES; ++i)
    if (curr_instance_arr[i].eable != 0) return i;
  return -1;
}

void debug_show_instances(mib_node* leaf, bool show_current) {
  debug_ascii_out_proc("Instance: ");
  const int first = debug_lowest_open_instance();
  if (first >= 0)
    debug_printf(DEBUG_YELLOW, "#%-3d(%-3d): ", leaf->curr_instance, leaf->total_instance);
  else
    debug_printf(DEBUG_YELLOW, "None(%-3d): ", leaf->total_instance);
  char opened[DEBUG_MARKED_INSTANCES * 5 + 1] = "";
  int at = 0;
  char one[16];
  for (int i = 0; i < DEBUG_MARKED_INSTANCES; ++i) {
    if (curr_instance_arr[i].eable == 0) continue;
    snprintf(one, sizeof one, "#%-3d ", i);
    strpcat(opened, &at, one);
  }
  if (at > 0) debug_color_out(1, DEBUG_BLUE, 0, opened);
  debug_ascii_out_proc("\r\n");
  none_instance = first < 0 ? 1 : 0;
  if (!show_current) return;
  if (first < 0) {
    debug_show_children(leaf);
    debug_cfg_end = 1;
    return;
  }
  if (leaf->max_access >= MIB_ACCESSIBLE_FOR_NOTIFY && leaf->max_access <= MIB_READ_CREATE) {
    only_first_host();
    debug_mmi_get_all();
  }
}

void register_instance() {
  mib_node* leaf = mib_curr_node;
  if (!mib_is_leaf(leaf)) return;
  debug_bytes_to_hex(std::span<const BYTE>(leaf->init_value, std::min<size_t>(leaf->data_length, MIB_DATA_MAX)),
                     curr_instance_value, sizeof curr_instance_value);
  snprintf(list_msg, sizeof list_msg, " -e 0-%d", leaf->total_instance - 1);
  show_list = 0;
  for (int i = 0; i < DEBUG_MARKED_INSTANCES; ++i) curr_instance_arr[i] = {static_cast<WORD>(i), 0};
  debug_mmi_list();
}

void debug_mmi_list() {
  if (list_flag == 0) return;
  if (strnlen(list_msg, sizeof list_msg) > DEBUG_LIST_MSG_MAX) {
    refuse("Error   : No need so long string!\r\n");
    return;
  }
  switch (list_flag) {
    case kParse: parse(); break;
    case kSend: send_batch(); break;
    case kWait: wait_batch(); break;
    case kSummary: summary(); break;
    default: list_over(); break;
  }
}

void debug_list_stop() {
  if (list_flag == 0 && !fetch.active) return;
  list_start = list_end = 0;
  list_over();
}

void debug_list_init() {
  curr_instance_value[0] = '\0';
  list_leaf = nullptr;
  fetch = Fetch{};
  compute_set_list_engine(&list_engine);
}

// Debug console: the remote get and set engine. One request at a time: the
// get engine reads the first selected host and shows (or hands to the
// mailbox) the fields of every instance; the set engine reads the instance
// on each selected host in table order, patches its value and sends that
// one binding as a SET. No retry: a host that does not answer in time is
// left behind.
#include "debug_remote.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "debug_agent.h"
#include "debug_calc.h"
#include "debug_output.h"
#include "debug_dispatch.h"
#include "debug_hosts.h"
#include "debug_list.h"
#include "debug_nav.h"
#include "debug_text.h"
#include "pub_log.h"
#include "snmp.h"

snmp_pdu send_msgbuf;
snmp_addr send_addr;
snmp_pdu recv_msgbuf;
snmp_addr recv_addr;
int bind_num = 0;
int bind_index = 0;
int get_state = 0;
int set_state = 0;
int ip_index = 0;
DWORD Local_IP = 0;
int t5s_flag = 0;

int debug_get_all_value = 0;

BYTE show_all_value = 0;
BYTE show_expend = 1;
BYTE show_type = 0;
BYTE show_range = 0;
BYTE show_field = 0;
BYTE show_list = 1;
BYTE get_show_state = 0;

int list_start = 0;
int list_end = 0;
int list_field = 0;
BYTE list_field_arr[DEBUG_LIST_FIELDS];

int set_str_len = 0;
BYTE set_ins_value[DEBUG_VALUE_BYTES];
BYTE set_all = 0;
uint64_t set_val = 0;
char set_val_str[DEBUG_VALUE_BYTES + 1];
BYTE set_ok_once = 0;
mib_node* temp_mib_node = nullptr;
menu_node* tmp_menu_node = nullptr;

namespace {

constexpr int kRed = DEBUG_RED;
constexpr int kYellow = DEBUG_YELLOW;
constexpr int kBlue = DEBUG_BLUE;

// States of the set engine's save replay (save_flag).
enum : BYTE { kSaveReplayOnLeave = 3, kSaveReplayCommand = 4, kSaveReplayGoingOn = 5 };

snmp_pdu scratch;  // where messages are read before they count as the answer
snmp_pdu set_request;  // the SET a set engine builds from a GET answer
int replay_hosts = 0;  // hosts a save replay has written

// The leaf and first instance of the request: the answer is read and
// patched by them even when the console's current node or instance moves
// meanwhile (a delete and a save replay move them while their set runs).
mib_node* request_leaf = nullptr;
int request_instance = 0;

// The contents a delete or a save replay shows once the set has ended:
// shown between hosts, it would rebuild the target list under the set.
const char* contents_after_set = nullptr;

// Error words of the answer's error status; the get's word for 6 differs.
const char* status_word(int status, bool get) {
  static const char* const words[] = {
      nullptr,
      "Error   : TooBig\r\n",
      nullptr,
      nullptr,
      nullptr,
      "Error   : GenErr\r\n",
      "Error   : NoAccess\r\n",
      "Error   : WrongType\r\n",
      "Error   : WrongLength\r\n",
      "Error   : WrongEncoding\r\n",
      "Error   : WrongValue\r\n",
      "Error   : NoCreation\r\n",
      "Error   : inconsistentValue\r\n",
      "Error   : resourceUnavailable\r\n",
      "Error   : commitFailed\r\n",
      "Error   : UndoFailed\r\n",
      "Error   : AuthorizationError\r\n",
      "Error   : NoWritable\r\n",
      "Error   : inconsistentName\r\n",
  };
  if (get && status == 6) return "Error   : NoAccessl\r\n";
  return status >= 0 && status < static_cast<int>(std::size(words)) ? words[status] : nullptr;
}

// The line for a binding that carries no value.
const char* type_word(int vartype) {
  switch (vartype) {
    case SNMP_NULL: return "Error   : NULL\r\n";
    case SNMP_OBJECT_ID: return "Error   : Object identifier wrong\r\n";
    case SNMP_NO_SUCH_OBJECT: return "Error   : noSuchObject\r\n";
    case SNMP_NO_SUCH_INSTANCE: return "Error   : NoSuchInstance\r\n";
    case SNMP_END_OF_MIB_VIEW: return "Error   : endOfMibView\r\n";
    default: return nullptr;
  }
}

bool has_value(int vartype) { return vartype == SNMP_INTEGER || vartype == SNMP_OCTET_STRING; }

bool console_request() { return snmp_agent_flag == AGENT_NONE; }

const char* host_name() { return ip_index >= 0 && ip_index < DEBUG_TARGETS ? Remote_Host_Name[ip_index] : ""; }
const char* host_ip() { return ip_index >= 0 && ip_index < DEBUG_TARGETS ? Remote_Host_IP[ip_index] : ""; }

mib_node_param* field_at(const mib_node* leaf, int position) {
  return position >= 0 && position < leaf->total_child_nodes ? mib_child_as_param(leaf->child_nodes[position])
                                                             : nullptr;
}

// A binding's value as the codec reads it: bytes the agent did not send
// read as 0.
struct BindingValue {
  BYTE bytes[DEBUG_VALUE_BYTES] = {};
  size_t length = 0;
  explicit BindingValue(const var_list& v) {
    length = static_cast<size_t>(std::clamp<int>(v.msglen, 0, DEBUG_VALUE_BYTES));
    memcpy(bytes, v.msg, length);
  }
  std::span<const BYTE> all() const { return {bytes, sizeof bytes}; }
};

// The answer to the request just sent: a Response carrying its request id,
// from the host asked and its agent port. Everything else waiting on the
// console's port (late answers of earlier requests, other senders) is
// dropped.
bool take_answer() {
  for (;;) {
    memset(&scratch, 0, sizeof scratch);
    snmp_addr from{};
    from.local_port = DEBUG_SNMP_LOCAL_PORT;
    if (snmp_receive(&scratch, &from) != 1) return false;
    if (scratch.pdu_type == PDU_RESPONSE && scratch.request_id == recv_msgbuf.request_id &&
        from.remote_ip == recv_addr.remote_ip && from.remote_port == DEBUG_SNMP_AGENT_PORT) {
      memcpy(&recv_msgbuf, &scratch, sizeof recv_msgbuf);
      return true;
    }
  }
}

// Sends the request with an id of its own: the SNMP engine assigns one when
// the id is 0. Primes the answer's id and sender on success.
int send_request(snmp_pdu* pdu, snmp_addr* addr) {
  pdu->request_id = 0;
  const int id = snmp_send(pdu, addr);
  if (id != 0) {
    recv_msgbuf.pdu_type = PDU_RESPONSE;
    recv_msgbuf.request_id = static_cast<uint32_t>(id);
    recv_addr.remote_ip = addr->remote_ip;
  }
  return id;
}

// ---------------------------------------------------------------- get ----

void reset_get() {
  // A list whose batch is given up ends with it.
  if (console_request()) debug_list_stop();
  ip_index = 0;
  snmp_agent_flag = AGENT_NONE;
  debug_cfg_end = 1;
  get_state = 0;
  debug_get_all_value = 0;
}

void get_send() {
  t5s_flag = 0;
  const mib_node* leaf = request_leaf;
  if (!mib_is_leaf(leaf) || leaf->max_access <= MIB_NOT_ACCESSIBLE ||
      (leaf->max_access == MIB_WRITE_ONLY && console_request())) {
    if (console_request()) debug_list_stop();
    get_state = 0;
    debug_cfg_end = 1;
    return;
  }
  ip_index = -1;
  for (int i = 0; i < ip_num && i < DEBUG_TARGETS; ++i) {
    if (IP_Selected[i] == 1) {
      ip_index = i;
      break;
    }
  }
  if (ip_index < 0) {
    ip_index = 0;
    if (console_request())
      debug_printf(kRed, "Fail   : Can not get the value because there is not host ip available.\r\n");
    else
      agent_fail(AGENT_NO_HOST);
    reset_get();
    return;
  }
  send_addr.remote_ip = Peer_IP[ip_index];
  if (send_request(&send_msgbuf, &send_addr) != 0) {
    get_state = 2;
    return;
  }
  if (console_request())
    debug_printf(kRed, "Error   : Fail to send snmp get request to the host: %s     %s\r\n", host_name(), host_ip());
  else
    agent_fail(AGENT_SEND_OR_STATUS);
  reset_get();
}

void get_wait() {
  if (take_answer()) {
    debug_cfg_end = 0;
    get_state = 3;
    return;
  }
  if (t5s_flag < DEBUG_TIME_OUT) return;
  if (console_request()) {
    if (list_once == 0) debug_show_children(request_leaf);
    debug_printf(kRed, "Fail    : Time out! Check the connection to Host:%s(%s)\r\n", host_name(), host_ip());
  } else {
    agent_fail(AGENT_TIME_OUT);
  }
  get_show_state = 0;
  reset_get();
}

// Whether the instance of this value is open: its one-bit open-flag field
// when the leaf has one, else any byte differing from the default; a leaf
// of one decimal field always counts as open.
bool instance_open(const mib_node* leaf, const BindingValue& value) {
  if (debug_open_field(leaf) != nullptr) return debug_open_flag(leaf, value.all());
  const mib_node_param* only = leaf->total_child_nodes == 1 ? field_at(leaf, 0) : nullptr;
  if (only != nullptr && only->select_total == 0 && only->input_ptr != nullptr &&
      only->input_ptr->input_param_type == FIELD_TO_DEC)
    return true;
  return memcmp(value.bytes, leaf->init_value, std::min<size_t>(leaf->data_length, DEBUG_VALUE_BYTES)) != 0;
}

void mark_instance(mib_node* leaf, int instance, bool open) {
  if (instance >= 0 && instance < MIB_INSTANCE_MAX) {
    const BYTE bit = static_cast<BYTE>(1u << (instance % 8));
    leaf->enable_flag[instance / 8] = static_cast<BYTE>(open ? leaf->enable_flag[instance / 8] | bit
                                                             : leaf->enable_flag[instance / 8] & ~bit);
  }
  if (instance >= 0 && instance < DEBUG_MARKED_INSTANCES) {
    curr_instance_arr[instance].ins = static_cast<WORD>(instance);
    curr_instance_arr[instance].eable = open ? 1 : 0;
  }
}

bool listed_field(int number) {
  for (BYTE f : list_field_arr) {
    if (f == DEBUG_LIST_END) return false;
    if (f == number) return true;
  }
  return false;
}

void show_field_line(const mib_node* leaf, const mib_node_param* f, int number, bool chosen,
                     const field_reading& read) {
  char label[128];
  if (leaf->total_child_nodes == 1)
    snprintf(label, sizeof label, " |---(%d) %s", f->id + 1, f->name);
  else
    snprintf(label, sizeof label, "          |---(%d) %s", chosen ? f->id + 1 : number, f->name);
  debug_printf(kYellow, "%s", label);
  debug_ascii_out_proc(" = ");
  if (read.text[0] == '\0')
    debug_printf(kBlue, "NULL ");
  else
    debug_printf(kBlue, "%s ", read.text);
  if (show_type == 1 && f->select_total == 0 && f->input_ptr != nullptr && f->input_ptr->input_param_type < MIB_INPUT_TYPES)
    debug_printf(kYellow, "%s", field_type_label[f->input_ptr->input_param_type]);
  if (show_range == 1)
    debug_printf(kYellow, " [%d.%d - %d.%d]\r\n", f->byte_begin, f->bit_begin, f->byte_end, f->bit_end);
  else
    debug_ascii_out_proc("\r\n");
}

// The fields of one binding, counting debug_get_all_value down.
void show_fields(const mib_node* leaf, const var_list& v, const BindingValue& value, int instance) {
  const bool console = console_request();
  const bool fetching = field_compute_state == COMPUTE_FETCHING;
  const int fields = leaf->total_child_nodes;
  while (debug_get_all_value > 0) {
    const bool chosen = debug_get_all_value == DEBUG_ONE_FIELD;
    // The field shown is not kept in param_node: a set going on with its
    // next host writes param_node after this display.
    int number = 0;
    const mib_node_param* f = param_node;
    if (!chosen) {
      number = fields - debug_get_all_value + 1;
      f = field_at(leaf, number - 1);
    }
    const bool skipped = f == nullptr || (!chosen && console && show_field == 1 && !listed_field(number));
    if (!skipped) {
      field_reading read{};
      if (has_value(v.vartype)) debug_field_read(f, value.all(), &read);
      const bool reserved = strncasecmp(f->name, "reserved", 8) == 0;
      if (!console) {
        agent_store_field(chosen ? f->id + 1 : number, f, read, reserved);
      } else if (fetching) {
        char text[FIELD_TEXT_MAX + 1];
        snprintf(text, sizeof text, "%s", read.text);
        if (f->select_total > 0) snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(read.number));
        compute_store_list_value(instance, text);
      } else if (!reserved) {
        show_field_line(leaf, f, number, chosen, read);
      }
    }
    if (chosen) break;
    --debug_get_all_value;
  }
}

void get_show() {
  mib_node* leaf = request_leaf;
  const bool console = console_request();
  const bool plain_get = get_show_state == 1;
  if (!mib_is_leaf(leaf)) {
    reset_get();
    return;
  }
  if (recv_msgbuf.error_status != 0) {
    if (console) {
      const char* word = status_word(recv_msgbuf.error_status, true);
      debug_printf(kRed, "%s", word != nullptr ? word : "");
    } else {
      // The slot gets the error, never a value of zeroed fields.
      agent_fail(AGENT_SEND_OR_STATUS);
    }
    reset_get();
    return;
  }
  if (get_show_state == 1) {
    show_all_value = 1;
    show_type = 0;
    show_expend = 1;
    show_range = 0;
  }
  const int fields = leaf->total_child_nodes;
  int last_type = 0;
  while (bind_index < bind_num && bind_index < SNMP_MAX_VARS) {
    const var_list& v = recv_msgbuf.var[bind_index];
    const BindingValue value(v);
    const int instance = request_instance + bind_index;
    last_type = v.vartype;
    std::string header;
    if (console && list_once == 1) {
      char text[96];
      snprintf(text, sizeof text, "%s  ", leaf->name);
      header = debug_colour_text(1, kYellow, 0, text);
      if (none_instance != 1) {
        snprintf(text, sizeof text, "#%-3d  ", instance);
        header += text;
      }
      if (fields > 1 || show_expend == 0) header += "\r\n";
      show_list = 1;
      if (debug_get_all_value != DEBUG_ONE_FIELD) debug_get_all_value = list_field;
    }
    bool open = false;
    if (console && show_all_value == 0) {
      open = instance_open(leaf, value);
      mark_instance(leaf, instance, open);
    }
    // Every binding of an agent request fills a slot of its own.
    if (!console) {
      show_list = 1;
      show_all_value = 1;
      show_expend = 1;
      debug_get_all_value = fields;
    }
    if (show_list == 1 && (open || show_all_value == 1)) {
      if (console && field_compute_state != COMPUTE_FETCHING) debug_ascii_out_proc(header.c_str());
      if (show_expend == 1) show_fields(leaf, v, value, instance);
    }
    if (!console) agent_deliver(bind_index, bind_num, instance);
    ++bind_index;
    if (bind_index < bind_num && show_list == 1 && console && fields > 4) return;
  }
  if (console && list_once == 1 && field_compute_state != COMPUTE_FETCHING)
    if (const char* word = type_word(last_type)) debug_ascii_out_proc(word);
  // Showing a set's first answer must not move the set off its next host.
  if (set_state == 0) ip_index = 0;
  if (list_flag == 0) debug_cfg_end = 1;
  if (console) {
    if (list_flag == 0 || list_start > list_end) {
      get_state = 0;
      bind_num = 0;
      bind_index = 0;
    }
  } else {
    get_state = 0;
    bind_index = 0;
  }
  get_show_state = 0;
  debug_get_all_value = 0;
  t5s_flag = 0;
  if (console && plain_get && get_state == 0 && list_flag == 0) compute_fields_after_get(leaf);
}

// ---------------------------------------------------------------- set ----

// The current nodes a save replay started from.
void nodes_back() {
  mib_curr_node = temp_mib_node;
  if (debug_cfg == DEBUG_MENU_MODE) menu_curr_node = tmp_menu_node;
}

void show_set_status() {
  const char* word = status_word(recv_msgbuf.error_status, false);
  if (console_request() && word != nullptr) debug_printf(kRed, "%s", word);
}

void next_host() {
  set_state = 1;
  ++ip_index;
}

// An agent set that failed gives its slot the result; the hosts left are
// served as for a console set.
void agent_set_failed(BYTE result) {
  if (snmp_agent_flag == AGENT_NONE) return;
  agent_fail(result);
  snmp_agent_flag = AGENT_NONE;
}

// The set has ended. An agent set still waiting for its result did not
// reach a host.
void end_set() {
  if (snmp_agent_flag == AGENT_SETTING) agent_set_failed(AGENT_NO_HOST);
  debug_cfg_end = 1;
  set_state = 0;
  ip_index = 0;
  del_flag = 0;
  replay_hosts = 0;
  if (const char* arg = contents_after_set) {
    contents_after_set = nullptr;
    debug_mmi_contents(arg);
  }
}

void set_host_step() {
  t5s_flag = 0;
  if (ip_index >= ip_num || ip_index >= DEBUG_TARGETS) {
    set_ok_once = 0;
    // A save's replay has written the module: nothing waits to be saved.
    if (save_flag >= kSaveReplayOnLeave) save_flag = 0;
    end_set();
    return;
  }
  if (Peer_IP[ip_index] == 0) {
    if (console_request() && ip_index == 0) debug_printf(kRed, "Error   : There is not host ip available.\r\n");
    end_set();
    return;
  }
  if (IP_Selected[ip_index] != 1) {
    do {
      ++ip_index;
    } while (ip_index < ip_num && ip_index < DEBUG_TARGETS && IP_Selected[ip_index] != 1);
    if (ip_index < ip_num && ip_index < DEBUG_TARGETS) send_addr.remote_ip = Peer_IP[ip_index];
    return;
  }
  send_addr.remote_ip = Peer_IP[ip_index];
  if (send_request(&send_msgbuf, &send_addr) != 0) {
    set_state = 2;
    debug_cfg_end = 0;
    return;
  }
  agent_set_failed(AGENT_SEND_OR_STATUS);
  set_ok_once = 0;
  next_host();
}

// Bytes the patch writes into the answer's value; the answer must hold
// them, or the SET would not carry what it reports as set.
int bytes_needed(const mib_node* leaf) {
  int need = 0;
  if (snmp_agent_flag == AGENT_SETTING && agent_serving()) return leaf->data_length;
  if (set_str_len > 0)
    need = (set_str_len + 1) / 2;
  else if (param_node != nullptr && (param_node->select_total > 0 || param_node->input_ptr != nullptr))
    need = param_node->byte_end + 1;
  if (const mib_node_param* flag = debug_open_field(leaf)) need = std::max(need, flag->byte_begin + 1);
  return need;
}

void patch_value(const mib_node* leaf, var_list& v) {
  std::span<BYTE> value(v.msg, static_cast<size_t>(v.msglen));
  if (snmp_agent_flag == AGENT_SETTING && agent_serving()) {
    memcpy(v.msg, set_val_str, std::min<size_t>(leaf->data_length, DEBUG_VALUE_BYTES));
    return;
  }
  if (set_str_len == 0) {
    debug_set_open_flag(leaf, value, del_flag != 1);
    if (param_node != nullptr) {
      field_value checked{};
      checked.number = set_val;
      debug_copy_text(checked.text, sizeof checked.text, set_val_str);
      debug_field_write(param_node, checked, value);
    }
    return;
  }
  const int whole = std::min(set_str_len / 2, DEBUG_VALUE_BYTES);
  memcpy(v.msg, set_ins_value, static_cast<size_t>(whole));
  if (set_str_len % 2 == 1 && whole < DEBUG_VALUE_BYTES)
    v.msg[whole] = static_cast<BYTE>((set_ins_value[whole] & 0xF0) | (v.msg[whole] & 0x0F));
  debug_set_open_flag(leaf, value, del_flag != 1);
  set_all = 0;
}

void set_get_answer() {
  if (!take_answer()) {
    if (t5s_flag < DEBUG_TIME_OUT) return;
    if (console_request()) debug_printf(kRed, "Host    : %s     %s  (State: Time out  !)\r\n", host_name(), host_ip());
    if (console_request() && save_flag >= kSaveReplayOnLeave) {
      nodes_back();
      if (save_flag == kSaveReplayOnLeave) contents_after_set = "";
      save_flag = 0;
    }
    agent_set_failed(AGENT_TIME_OUT);
    set_ok_once = 0;
    next_host();
    return;
  }
  const mib_node* leaf = request_leaf;
  if (recv_msgbuf.error_status != 0) {
    show_set_status();
    agent_set_failed(AGENT_SEND_OR_STATUS);
    next_host();
    return;
  }
  const var_list& v = recv_msgbuf.var[0];
  if (!has_value(v.vartype) || !mib_is_leaf(leaf)) {
    const char* word = type_word(v.vartype);
    if (console_request() && word != nullptr) debug_printf(kRed, "%s", word);
    if (console_request() && save_flag > kSaveReplayOnLeave) {
      nodes_back();
      save_flag = 0;
    }
    agent_set_failed(AGENT_SEND_OR_STATUS);
    next_host();
    return;
  }
  if (const int need = bytes_needed(leaf); v.msglen < need) {
    if (console_request())
      debug_printf(kRed, "Error   : The value of the host: %s     %s has %d bytes, the set needs %d. Nothing set.\r\n",
          host_name(), host_ip(), std::max<int>(v.msglen, 0), need);
    agent_set_failed(AGENT_SEND_OR_STATUS);
    next_host();
    return;
  }
  // The SET carries the one binding asked for, under the OID the GET sent:
  // whatever else the answer brought (other bindings, another OID, its
  // header) never goes out with our credentials.
  memset(&set_request, 0, sizeof set_request);
  set_request.pdu_type = PDU_SET;
  set_request.var_num = 1;
  var_list& b = set_request.var[0];
  b = v;
  memcpy(b.oid, send_msgbuf.var[0].oid, sizeof b.oid);
  b.oidlen = send_msgbuf.var[0].oidlen;
  patch_value(leaf, b);
  t5s_flag = 0;
  recv_addr.remote_ip = Peer_IP[ip_index];
  if (send_request(&set_request, &recv_addr) != 0) {
    set_state = 3;
    return;
  }
  if (console_request())
    debug_printf(kRed, "Error   : Fail to send snmp set request to the host: %s     %s\r\n", host_name(), host_ip());
  agent_set_failed(AGENT_SEND_OR_STATUS);
  next_host();
}

void set_set_answer() {
  if (!take_answer()) {
    if (t5s_flag < DEBUG_TIME_OUT) return;
    if (console_request())
      debug_printf(kRed, "Error    : Time out to set value to the host: %s     %s\r\n", host_name(), host_ip());
    agent_set_failed(AGENT_TIME_OUT);
    set_ok_once = 0;
    next_host();
    return;
  }
  const bool success = recv_msgbuf.error_status == 0;
  if (success) {
    if (save_flag == kSaveReplayCommand) {
      debug_ascii_out_proc("Host    : ");
      debug_printf(kYellow, "%s     %s  (State: Successful!)\r\n", host_name(), host_ip());
      nodes_back();
    }
  } else {
    show_set_status();
    agent_set_failed(AGENT_SEND_OR_STATUS);
  }
  debug_cfg_end = 0;
  set_state = 1;
  if (console_request() && save_flag >= kSaveReplayOnLeave) {
    nodes_back();
    if (save_flag == kSaveReplayOnLeave && replay_hosts == 0) contents_after_set = "";
    ++replay_hosts;
    ++ip_index;
    save_flag = kSaveReplayGoingOn;
    return;
  }
  const bool agent_set = snmp_agent_flag == AGENT_SETTING;
  if (success) {
    if (agent_set) {
      if (agent_serving()) {
        debug_snmp_agent_buf[debug_agent_index].cmm_state = AGENT_GET;
        debug_snmp_agent_buf[debug_agent_index].result_state = AGENT_OK;
      }
      snmp_agent_flag = AGENT_GETTING;
    } else if (set_ok_once == 0) {
      get_state = 3;
      set_ok_once = 1;
    }
    bind_num = 1;
    set_state = 0;
    if (request_leaf != nullptr) debug_get_all_value = request_leaf->total_child_nodes;
  }
  if (del_flag == 1) contents_after_set = "*";
  ++ip_index;
  if (agent_set && success) return;
  set_state = 1;
}

}  // namespace

void debug_snmp_get_rt() {
  switch (get_state) {
    case 0: break;
    case 1: get_send(); break;
    case 2: get_wait(); break;
    case 3: get_show(); break;
    default: reset_get(); break;
  }
}

void debug_snmp_set_rt() {
  switch (set_state) {
    case 0: break;
    case 1: set_host_step(); break;
    case 2: set_get_answer(); break;
    case 3: set_set_answer(); break;
    default: end_set(); break;
  }
}

void debug_prepare_request(mib_node* leaf, int first, int count) {
  count = std::clamp(count, 1, DEBUG_BIND_MAX);
  request_leaf = leaf;
  request_instance = first;
  memset(&send_msgbuf, 0, sizeof send_msgbuf);
  send_msgbuf.pdu_type = PDU_GET;
  send_msgbuf.var_num = static_cast<uint8_t>(count);
  const int oid_len = std::min<int>(leaf->oid_len, SNMP_MAX_OID - 1);
  for (int i = 0; i < count; ++i) {
    var_list& v = send_msgbuf.var[i];
    memcpy(v.oid, leaf->oid, sizeof(DWORD) * static_cast<size_t>(oid_len));
    v.oid[oid_len] = static_cast<uint32_t>(first + i);
    v.oidlen = static_cast<uint8_t>(oid_len + 1);
    v.vartype = SNMP_NULL;
  }
  send_addr = snmp_addr{};
  for (int i = 0; i < DEBUG_TARGETS; ++i) {
    if (IP_Selected[i] == 1) {
      send_addr.remote_ip = Peer_IP[i];
      break;
    }
  }
  send_addr.local_ip = Local_IP;
  send_addr.remote_port = DEBUG_SNMP_AGENT_PORT;
  send_addr.local_port = DEBUG_SNMP_LOCAL_PORT;
  memcpy(&recv_msgbuf, &send_msgbuf, sizeof recv_msgbuf);
  recv_msgbuf.pdu_type = PDU_RESPONSE;
  recv_addr = send_addr;
}

void debug_show_children(const mib_node* leaf) {
  if (!mib_is_leaf(leaf)) return;
  debug_ascii_out_proc("Child   : ");
  debug_printf(kYellow, "[%d]\r\n", leaf->total_child_nodes);
  for (int i = 0; i < leaf->total_child_nodes; ++i)
    debug_printf(kYellow, "           |---(%ld) %s\r\n", static_cast<long>(i + 1), leaf->child_nodes[i]->name);
}

void debug_remote_init() {
  bind_num = bind_index = 0;
  get_state = set_state = 0;
  ip_index = 0;
  t5s_flag = 0;
  debug_get_all_value = 0;
  show_all_value = show_type = show_range = show_field = 0;
  show_expend = show_list = 1;
  get_show_state = 0;
  list_start = list_end = list_field = 0;
  memset(list_field_arr, DEBUG_LIST_END, sizeof list_field_arr);
  set_str_len = 0;
  memset(set_ins_value, 0, sizeof set_ins_value);
  set_all = 0;
  set_val = 0;
  set_val_str[0] = '\0';
  set_ok_once = 0;
  temp_mib_node = nullptr;
  tmp_menu_node = nullptr;
  request_leaf = nullptr;
  request_instance = 0;
  contents_after_set = nullptr;
  replay_hosts = 0;
}

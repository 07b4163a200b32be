// Debug console: start-up. The configuration ./conf/debug.conf, the MIB and
// menu files with their trace, the console's segment, its SNMP subtree and
// heartbeat component, and the working state the console starts with.
#include "debug_console.h"

#include <dirent.h>
#include <netdb.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "debug_agent.h"
#include "debug_dispatch.h"
#include "debug_hosts.h"
#include "debug_leaf.h"
#include "debug_list.h"
#include "debug_menu.h"
#include "debug_mib.h"
#include "debug_module.h"
#include "debug_output.h"
#include "debug_pages.h"
#include "debug_remote.h"
#include "debug_state.h"
#include "debug_telnet.h"
#include "debug_text.h"
#include "heartbeat.h"
#include "ipcfunc.h"
#include "pub_inet.h"
#include "pub_netcap.h"
#include "snmp_tree.h"

namespace {

debug_exit_fn exit_hook = nullptr;

constexpr char kVersion[] = "V1.0.01";
constexpr int kModuleNumber = 1;
// The console's SNMP subtree, 1.3.6.1.4.1.32473.1.3.1.1.1.
constexpr DWORD kSubtree[] = {1, 3, 6, 1, 4, 1, 32473, 1, 3, 1, 1, 1};
constexpr BYTE kHeartbeatStart[8] = {3, 3, 2, 1, 0, 0, 0, 0};
constexpr int kConfLine = 256;  // a configuration line: 255 characters and the NUL
constexpr char kTraceFile[] = "mib_write_tree.txt";
constexpr char kConfKeyType[] = "System Type";
constexpr char kConfKeySwitch[] = "MMI Switch";
constexpr char kConfKeyInterface[] = "Interface";

// Stays attached for the life of the process; nothing reads or writes it.
void* console_segment = nullptr;

const char* type_text(BYTE type) {
  switch (type) {
    case 1:
      return "CDMA";
    case 2:
      return "GSM";
    case 3:
      return "SSW";
    default:
      return "";
  }
}

// ---- ./conf/debug.conf ----

// The text between the first "=" after the key and the next ";".
bool conf_value(std::string_view line, size_t key_end, std::string_view* value) {
  const size_t eq = line.find('=', key_end);
  if (eq == std::string_view::npos) return false;
  const size_t semi = line.find(';', eq + 1);
  if (semi == std::string_view::npos) return false;
  *value = line.substr(eq + 1, semi - eq - 1);
  return true;
}

bool holds(std::string_view text, const char* word) { return text.find(word) != std::string_view::npos; }

bool read_type(std::string_view value) {
  BYTE type;
  if (holds(value, "CDMA"))
    type = 1;
  else if (holds(value, "GSM"))
    type = 2;
  else if (holds(value, "SSW"))
    type = 3;
  else
    return false;
  qmt2_debuginfo.sys_type = type;
  return true;
}

bool read_switch(std::string_view value) {
  if (holds(value, "ON") || holds(value, "On") || holds(value, "on")) {
    qmt2_debuginfo.mmi_switch = 1;
    return true;
  }
  if (holds(value, "off") || holds(value, "Off") || holds(value, "OFF")) {
    qmt2_debuginfo.mmi_switch = 0;
    return true;
  }
  return false;
}

// The interface whose address "LocalHost" in the host list stands for.
void read_interface(std::string_view value) {
  const size_t first = value.find_first_not_of(" \t");
  const size_t last = value.find_last_not_of(" \t");
  const std::string name(first == std::string_view::npos ? std::string_view() : value.substr(first, last - first + 1));
  if (!debug_set_interface(name.c_str()))
    printf("[debug] Error: the Interface of conf_file [%s] must have 1 to %zu characters.\r\n", DEBUG_CONF_FILE,
           DEBUG_IFNAME_MAX);
}

bool mib_folder_exists() {
  DIR* d = opendir(MENU_TREE_DIR);
  if (d == nullptr) return false;
  closedir(d);
  return true;
}

// ---- the trace file ----

void trace_modules(FILE* fp) {
  fputs("\r\n\r\n\r\nSubSystem Module\r\n", fp);
  for (const mib_subsys_module& m : subsys_module) {
    if (m.index == 255) break;
    fprintf(fp, "Index:%d    ", m.index);
    fputs("OID: ", fp);
    for (DWORD sub : root_oid) fprintf(fp, "%ld.", mib_ld(sub));
    for (DWORD sub : m.oid) {
      if (sub == 0) break;
      fprintf(fp, "%ld.", mib_ld(sub));
    }
    fprintf(fp, "   name:%.*s", static_cast<int>(strnlen(m.name, sizeof m.name)), m.name);
    fprintf(fp, "   MaxGroup:%d", m.max_group);
    fputs("\r\n", fp);
  }
  fputs("\r\n\r\n\r\n", fp);
}

void trace_hosts(FILE* fp) {
  fputs("\r\n\r\n\r\nHost IP\r\n", fp);
  for (const mib_host& h : module_host) {
    if (h.index == DEBUG_HOST_FREE) break;
    fprintf(fp, "Index:%d    ", h.index);
    fprintf(fp, "Group index:%d    ", h.group_index);
    fprintf(fp, "Membre index:%d  ", h.member_index);
    fprintf(fp, "Host name:%.*s  ", static_cast<int>(strnlen(h.host_name, sizeof h.host_name)), h.host_name);
    fputs("Host ip:", fp);
    for (WORD part : h.host_ip) fprintf(fp, "%d.", part);
    fputs("\r\n", fp);
  }
  fputs("\r\n\r\n\r\n", fp);
}

void trace_save_flags(FILE* fp) {
  fputs("\r\n\r\n\r\nModule Save flag\r\n", fp);
  for (const module_command_save_flag& s : module_save_flag) {
    fprintf(fp, "Module Index:%d    ", s.module_index);
    fputs("OID: ", fp);
    for (DWORD sub : s.oid) {
      if (sub == 0) break;
      fprintf(fp, "%ld.", mib_ld(sub));
    }
    fprintf(fp, "   oid len:%d", s.oid_len);
    fprintf(fp, "   select id:%d", s.save_select_id);
    fprintf(fp, "   field id:%d", s.save_field_id);
    fputs("\r\n", fp);
  }
  fputs("\r\n\r\n\r\n", fp);
}

void write_trace() {
  const std::string path = std::string(MENU_TREE_DIR) + kTraceFile;
  FilePtr fp(fopen(path.c_str(), "a"));
  if (!fp) {
    printf("[debug] Error: cannot open conf_file: [%s].\r\n", path.c_str());
    debug_exit(1);
  }
  trace_modules(fp.get());
  trace_hosts(fp.get());
  trace_save_flags(fp.get());
}

// ---- the memory table ----

struct Table {
  const char* name;
  long used;
  long capacity;
  long size;  // bytes of one entry
};

void print_memory_table() {
  const Table tables[] = {
      {"mib_nodes", mib_node_index, MIB_NODE_MAX, sizeof(mib_node)},
      {"mib_child_nodes", mib_child_node_index, MIB_CHILD_NODE_MAX, sizeof(mib_child_node)},
      {"menu_node", menu_node_index, MENU_NODE_MAX, sizeof(menu_node)},
      {"mib_param_select", mib_param_select_index, MIB_SELECT_MAX, sizeof(mib_param_select)},
      {"mib_param_input", mib_param_input_index, MIB_INPUT_MAX, sizeof(mib_param_input)},
      {"mib_node_param", mib_node_param_index, MIB_PARAM_MAX, sizeof(mib_node_param)},
  };
  printf("\r\n%s  %s     %s\r\n", debug_colour_text(1, 0, 7, "Debug memery statices").c_str(),
         debug_colour_text(1, 0, 7, "[        In Used       ]").c_str(),
         debug_colour_text(1, 0, 7, "[        Allocated     ]").c_str());
  // The mailbox and the module table count whole in both columns.
  long used = sizeof debug_snmp_agent_buf + sizeof debug_shared_memory;
  long allocated = used;
  for (const Table& t : tables) {
    printf("%-23sNum: %-5d size: %-7d     Num: %-5d size: %-7d\r\n", t.name, static_cast<int>(t.used),
           static_cast<int>(t.used * t.size), static_cast<int>(t.capacity), static_cast<int>(t.capacity * t.size));
    used += t.used * t.size;
    allocated += t.capacity * t.size;
  }
  printf("remark size                      %-7ld                         %-7d\r\n", heap_remark_index,
         MIB_REMARK_HEAP);
  used += heap_remark_index;
  allocated += MIB_REMARK_HEAP;
  printf("debug total memery               %-7ld                         %-7ld\r\n", used, allocated);
  int leaves = 0;
  for (int i = 0; i < mib_node_index; ++i)
    if (mib_is_leaf(&mib_nodes[i])) ++leaves;
  printf("\r\nParent node  :  %d           Leaf node  :  %d\r\n", mib_node_index - leaves, leaves);
}

mib_node* system_node() {
  if (mib_root_node == nullptr) return nullptr;
  mib_target* t = search_mib_node(mib_root_node, cur_oid, cur_oid_len);
  return t != nullptr && t->kind == mib_target::NODE ? static_cast<mib_node*>(t) : nullptr;
}

void load_menu_tree() {
  if (create_menu_tree(MENU_TREE_DIR, MENU_TREE_FILE, system_node()) == 0) {
    puts("[debug] :debug menu tree create fial");
    debug_exit(1);
  }
  printf("Create the menu tree                                       [%s]\r\n",
         debug_colour_text(1, 3, 0, " OK ").c_str());
}

// The own address and host name for the main page and the remote requests;
// nothing when the host's name is unknown or does not resolve.
void own_station() {
  hostip_buf[0] = '\0';
  char name[HOST_NAME_MAX + 1];
  if (gethostname(name, sizeof name) != 0) return;
  name[sizeof name - 1] = '\0';
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return;
  freeaddrinfo(found);
  in_addr own{};
  own.s_addr = GetLocalIP();
  snprintf(hostip_buf, sizeof hostip_buf, "\x1b[22;10HLocal IP: %s\x1b[22;35H   hostname: %.*s", inet_ntoa(own),
           HOST_NAME_MAX, name);
  Local_IP = own.s_addr;
  Peer_IP[0] = Local_IP;
  for (int i = 1; i < DEBUG_TARGETS; ++i) {
    Peer_IP[i] = 0;
    IP_Selected[i] = 1;
  }
}

}  // namespace

void debug_init_qmt2_ver(const char* ver_info) {
  snprintf(qmt2_debuginfo.qmt2_ver, sizeof qmt2_debuginfo.qmt2_ver, "%s", ver_info != nullptr ? ver_info : "");
}

void debug_read_conf() {
  qmt2_debuginfo.mmi_switch = 0;
  if (!mib_folder_exists()) return;
  FilePtr fp(fopen(DEBUG_CONF_FILE, "r"));
  if (!fp) {
    printf("[debug] Error: cannot open debug conf_file: [%s].\r\n", DEBUG_CONF_FILE);
    return;
  }
  bool type_found = false, switch_found = false;
  char buf[kConfLine];
  while (fgets(buf, sizeof buf, fp.get()) != nullptr) {
    std::string_view line(buf);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    line = line.substr(0, line.find("//"));
    std::string_view value;
    size_t at;
    if ((at = line.find(kConfKeyType)) != std::string_view::npos) {
      if (conf_value(line, at + strlen(kConfKeyType), &value) && read_type(value)) type_found = true;
    } else if ((at = line.find(kConfKeySwitch)) != std::string_view::npos) {
      if (conf_value(line, at + strlen(kConfKeySwitch), &value) && read_switch(value)) switch_found = true;
    } else if ((at = line.find(kConfKeyInterface)) != std::string_view::npos) {
      if (conf_value(line, at + strlen(kConfKeyInterface), &value)) read_interface(value);
    }
  }
  if (!type_found || !switch_found) printf("[debug] Error: debug conf_file ([%s])is incorrect .\r\n", DEBUG_CONF_FILE);
}

void debug_init_shm() {
  const key_t key = static_cast<key_t>(DEBUG_SHM_KEY + qmt2_get_shm_offset());
  // A console that cannot have its segment does not run: a failure, not
  // a clean end.
  const int id = iptrShmGet(key, sizeof(debug_shm_struct), IPC_CREAT | IPTR_SHM_MODE);
  if (id < 0) {
    puts("debug share memory init fail.");
    debug_exit(1);
  }
  void* at = shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    puts("debug share memory fail.");
    debug_exit(1);
  }
  if (console_segment != nullptr) shmdt(console_segment);
  console_segment = at;
  debug_shm_ptr = &debug_shared_memory;
  inquire_setmsg(static_cast<BYTE>(std::size(kSubtree)), kSubtree, debug_snmp_set);
  inquire_getmsg(static_cast<BYTE>(std::size(kSubtree)), kSubtree, debug_snmp_get);
  set_alarm(DEBUG_HEARTBEAT_COMPONENT, 0);
  debug_heartbeat[4] = static_cast<BYTE>(debug_counter);
  set_status(DEBUG_HEARTBEAT_COMPONENT, DEBUG_HEARTBEAT_LEN, debug_heartbeat);
}

void debug_init_var() {
  snprintf(time_buf, sizeof time_buf, "%.24s", debug_time_text().c_str());
  own_station();
  debug_counter = 0;
  debug_state_init();
  debug_remote_init();
  debug_dispatch_init();
  t10s_flag = 0;
  t100ms_flag = 0;
  memcpy(debug_heartbeat, kHeartbeatStart, sizeof debug_heartbeat);
  debug_pages_init();
  debug_telnet_init();
  test_array[0] = 0;
  debug_agent_init();
  debug_list_init();
}

void debug_init() {
  NcInit();
  mib_store_init();
  debug_hosts_init();
  debug_read_conf();

  const char* type = type_text(qmt2_debuginfo.sys_type);
  snprintf(qmt2_debuginfo.qmt2_ver, sizeof qmt2_debuginfo.qmt2_ver, "%s Version Unset", type);
  printf("\r\nDebug Inital start ...\r\n System type : %s MMI Switch : %s \r\n", type,
         qmt2_debuginfo.mmi_switch ? "on" : "off");
  if (qmt2_debuginfo.mmi_switch && MIB_create_tree(MENU_TREE_DIR, "mib_list_file.txt") != 1) {
    puts("Fail    : create MIB tree fail!\r");
    debug_exit(1);
  }
  // No I/O privilege is raised: nothing here uses port I/O.
  debug_init_shm();
  debug_init_var();
  memset(debug_shared_memory.module_d, 0, sizeof debug_shared_memory.module_d);
  debug_read_main_title();
  debug_set_para();
  memset(debug_snmp_agent_buf, 0, sizeof debug_snmp_agent_buf);
  if (qmt2_debuginfo.mmi_switch) {
    load_menu_tree();
    register_host();
    write_trace();
    print_memory_table();
  }
  printf("\r\ndebug module %s T%03d init ......... Complete.\r\n\r\n", kVersion, kModuleNumber);
  fflush(stdout);
}

void debug_set_exit(debug_exit_fn fn) { exit_hook = fn; }

void debug_exit(int status) {
  fflush(stdout);
  if (exit_hook != nullptr) exit_hook(status);
  exit(status);
}

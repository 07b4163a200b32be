// What the fuzz targets of the running console share: the sample MIB and
// menu trees loaded once, the console's state, module table and the
// transport's rings (process memory) set afresh for every input, and the
// run's folder as working directory while an input runs.
#pragma once

#include <filesystem>
#include <string>

#include "debug_agent.h"
#include "debug_console.h"
#include "debug_dispatch.h"
#include "debug_fuzz_util.h"
#include "debug_hosts.h"
#include "debug_list.h"
#include "debug_menu.h"
#include "debug_module.h"
#include "debug_output.h"
#include "debug_pages.h"
#include "debug_remote.h"
#include "debug_state.h"
#include "debug_telnet.h"
#include "pub_netcap.h"
#include "rizedad.h"
#include "snmp_console.h"
#include "snmp_fuzz_util.h"

namespace debug_fuzz {

// Files the commands write (the monitor's "set on", the engine's "reload")
// go to the run's folder; libFuzzer's own paths still hold between inputs.
struct InRunFolder {
  std::filesystem::path home = std::filesystem::current_path();
  explicit InRunFolder(const std::string& dir) { std::filesystem::current_path(dir); }
  ~InRunFolder() { std::filesystem::current_path(home); }
};

// Once per process; returns the run's folder.
inline std::string console_start(const char* name) {
  std::string dir = scratch_dir(name);
  std::filesystem::create_directories(dir + "conf");
  setup();
  snmp_fuzz::station();
  reset();
  const std::string samples = std::string(OMC_SOURCE_DIR) + "/plat/debug/testdata/";
  if (MIB_create_tree((samples + "mib/").c_str(), "mib_list_file.txt") != 1) abort();
  if (create_menu_tree((samples + "menu/").c_str(), "menu_tree.txt", nullptr) != 1) abort();
  debug_shm_ptr = &debug_shared_memory;
  debug_init_var();  // once: it looks up the station's own address
  snmp_test::reset_engine();
  return dir;
}

// The console as its start-up leaves it, the transport's monitor and the
// SNMP engine's module registered, nothing in the rings.
inline void console_reset() {
  memset(&debug_shared_memory, 0, sizeof debug_shared_memory);
  debug_ascii_out_ph = debug_ascii_out_pt = 0;
  debug_counter = 0;
  debug_state_init();
  debug_remote_init();
  debug_dispatch_init();
  t10s_flag = 0;  // the heartbeat block is never due: no segment is made
  t100ms_flag = 0;
  debug_pages_init();
  debug_telnet_init();
  debug_agent_init();
  debug_list_init();
  memset(debug_snmp_agent_buf, 0, sizeof debug_snmp_agent_buf);
  debug_set_para();
  for (int i = 0; i < DEBUG_TARGETS; ++i) {
    Peer_IP[i] = 0;
    Remote_Host_Name[i][0] = Remote_Host_IP[i][0] = '\0';
    IP_Selected[i] = 0;
  }
  ip_num = 0;
  host_group = 0;
  qmt2_debuginfo.mmi_switch = 1;
  mib_curr_node = mib_root_node;
  menu_curr_node = menu_root_node;
  rizedadInfo = rizedad_status{};
  init_monitor();
  snmp_debug_setup();
  snmp_fuzz::clear_rings();
}

// After an input: "net cap start" opens a raw socket (nothing here sends on
// it), closed again so that no input leaves it to the next.
inline void console_end() { NcStop(); }

inline void check_console_rings() {
  check(ascii_in_pt >= 1 && ascii_in_pt <= DEBUG_TYPED_MAX + 1);
  check(recserbuf_h >= 0 && recserbuf_h < DEBUG_TELNET_RING && recserbuf_t >= 0 && recserbuf_t < DEBUG_TELNET_RING);
  check(sendserbuf_h >= 0 && sendserbuf_h < DEBUG_TELNET_RING && sendserbuf_t >= 0 &&
        sendserbuf_t < DEBUG_TELNET_RING);
  check(debug_ascii_out_ph >= 0 && debug_ascii_out_ph < DEBUG_OUT_RING && debug_ascii_out_pt >= 0 &&
        debug_ascii_out_pt < DEBUG_OUT_RING);
  check(ip_num >= 0 && ip_num <= DEBUG_TARGETS);
}

// A line typed at the console's prompt.
inline void type_line(const std::string& line) {
  debug_ascii_in_write(DEBUG_CONSOLE_SLOT, 1, reinterpret_cast<const BYTE*>(line.data()), line.size());
  debug_ascii_in_cmd_handle();
}

}  // namespace debug_fuzz

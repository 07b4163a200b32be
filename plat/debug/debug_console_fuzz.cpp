// Fuzzes what a telnet client reaches: the console's key handling and
// command dispatcher (and, through its routing, the transport's monitor and
// the SNMP engine's console module), with the host list System_IP_List.txt
// that the find host, select and get commands use. Input: the host list, a
// form feed, then the client's bytes, which reach the console port's ring
// a line (up to its carriage return) or 64 bytes at a time, six console
// ticks apart (the first byte of a session is the transport's "x" of a new
// client).
//
// The sample MIB tree and menu tree are loaded once; the console's state,
// its module table and the rings are set afresh for every input. Nothing
// leaves the process: the transport's rings are process memory and no
// transport runs, and the signalling capture copy ("net cap start") is never
// fed. Files the commands write (the monitor's "set on", the
// engine's "reload") go to the run's own folder.
//
// Checked: the host list holds terminated names and addresses of numbers
// 0-255, in file order; the typed line, the telnet rings, the screen and
// output rings keep their indices in range; what the console hands the
// transport fits a message.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

namespace {

using debug_fuzz::check;

constexpr size_t kChunk = 64;
constexpr int kMaxChunks = 64;
constexpr int kTicksPerChunk = 6;
constexpr int kTicksAfter = 16;

std::string g_dir;

struct InRunFolder {
  std::filesystem::path home = std::filesystem::current_path();
  InRunFolder() { std::filesystem::current_path(g_dir); }
  ~InRunFolder() { std::filesystem::current_path(home); }
};

void start() {
  g_dir = debug_fuzz::scratch_dir("omc_console_fuzz");
  std::filesystem::create_directories(g_dir + "conf");
  debug_fuzz::setup();
  snmp_fuzz::station();
  debug_fuzz::reset();
  const std::string samples = std::string(OMC_SOURCE_DIR) + "/plat/debug/testdata/";
  if (MIB_create_tree((samples + "mib/").c_str(), "mib_list_file.txt") != 1) abort();
  if (create_menu_tree((samples + "menu/").c_str(), "menu_tree.txt", nullptr) != 1) abort();
  debug_shm_ptr = &debug_shared_memory;
  debug_init_var();  // once: it looks up the station's own address
  snmp_test::reset_engine();
}

// The console as its start-up leaves it, the transport's monitor and the
// SNMP engine's module registered.
void fresh_console() {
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

void check_hosts() {
  for (int i = 0; i < DEBUG_HOST_MAX; ++i) {
    const mib_host& h = module_host[i];
    if (h.index == DEBUG_HOST_FREE) break;
    check(h.index == i && memchr(h.host_name, 0, sizeof h.host_name) != nullptr);
    for (WORD part : h.host_ip) check(part <= 255);
  }
}

void check_console() {
  check(ascii_in_pt >= 1 && ascii_in_pt <= DEBUG_TYPED_MAX + 1);
  check(recserbuf_h >= 0 && recserbuf_h < DEBUG_TELNET_RING && recserbuf_t >= 0 && recserbuf_t < DEBUG_TELNET_RING);
  check(sendserbuf_h >= 0 && sendserbuf_h < DEBUG_TELNET_RING && sendserbuf_t >= 0 &&
        sendserbuf_t < DEBUG_TELNET_RING);
  check(debug_ascii_out_ph >= 0 && debug_ascii_out_ph < DEBUG_OUT_RING && debug_ascii_out_pt >= 0 &&
        debug_ascii_out_pt < DEBUG_OUT_RING);
  check(ip_num >= 0 && ip_num <= DEBUG_TARGETS);
}

// One tick of the console and of the modules that read their typed lines;
// what the console handed the transport is taken away.
void tick() {
  debug_rt();
  ReadAsciin();
  snmp_debug_timer();
  check_console();
  message_list m;
  while (iptrReadMsg(&rizedad_shm_ptr->msgPortOut, &m, IPTR_OUT_SLOTS) == 0) check(m.msgLength <= MSG_CONTENT_MAX);
  while (iptrReadMsg(&rizedad_shm_ptr->msgPlatPortOut, &m, IPTR_OUT_SLOTS) == 0)
    check(m.msgLength <= MSG_CONTENT_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (start(), true);
  (void)ready;
  InRunFolder folder;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t ff = input.find('\f');
  std::ofstream(g_dir + DEBUG_HOST_FILE, std::ios::binary | std::ios::trunc) << input.substr(0, ff);

  fresh_console();
  try {
    register_host(g_dir.c_str());
    check_hosts();
    if (ff == std::string::npos) return 0;
    size_t at = ff + 1;
    for (int n = 0; n < kMaxChunks && at < input.size(); ++n) {
      const size_t cr = input.find('\r', at);
      const size_t len = std::min<size_t>({kChunk, input.size() - at, cr == std::string::npos ? kChunk : cr + 1 - at});
      snmp_fuzz::deliver(DEBUG_TELNET_PORT, snmp_fuzz::loopback("127.0.0.1"), 40000, snmp_fuzz::loopback("127.0.0.1"),
                         data + at, len);
      at += len;
      for (int i = 0; i < kTicksPerChunk; ++i) tick();
    }
    for (int i = 0; i < kTicksAfter; ++i) tick();
  } catch (const debug_fuzz::ProcessEnd&) {
  }
  // "net cap start" opens a raw socket (nothing here sends on it): closed
  // again, so that no input leaves it to the next.
  NcStop();
  return 0;
}

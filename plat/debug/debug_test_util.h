// Helpers of the console tests: a console started afresh, a clean MIB state,
// MIB text written into a scratch folder, loads in a forked child, what
// the console output ring holds, and command lines typed at the console.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "debug_calc.h"
#include "debug_dispatch.h"
#include "debug_hosts.h"
#include "debug_leaf.h"
#include "debug_menu.h"
#include "debug_mib.h"
#include "debug_module.h"
#include "debug_output.h"
#include "debug_pages.h"
#include "debug_state.h"
#include "debug_telnet.h"
#include "test_support.h"

namespace debug_test {

// The key shift the console's tests run under otherwise: the process's own.
inline const uint32_t kConsoleShift = ProcessKeyShift();

inline const std::filesystem::path kSamples = std::filesystem::path(OMC_SOURCE_DIR) / "plat/debug/testdata/mib";

// Everything a load fills, as the process starts with it.
inline void reset_mib_state() {
  mib_store_init();
  leaf_pools_init();
  compute_fields_init();
  mib_line_count = 0;
  mib_root_node = mib_curr_node = nullptr;  // no tree yet
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A MIB folder of its own: files and a list file naming them in order.
class MibDir {
 public:
  MibDir() {
    char tmpl[] = "/tmp/omc_mib.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir_ = tmpl;
  }
  ~MibDir() { std::filesystem::remove_all(dir_); }
  MibDir(const MibDir&) = delete;
  MibDir& operator=(const MibDir&) = delete;

  // The folder as the loader takes it, with its closing slash.
  std::string path() const { return dir_.string() + "/"; }
  void add(const std::string& name, const std::string& text) { write_text(dir_ / name, text); }
  void list(const std::string& text) { add("mib_list_file.txt", text); }
  // The sample files and their list.
  void add_samples() {
    for (const auto& e : std::filesystem::directory_iterator(kSamples))
      std::filesystem::copy_file(e.path(), dir_ / e.path().filename());
  }
  std::string trace() const { return ReadText(dir_ / "mib_write_tree.txt"); }

 private:
  std::filesystem::path dir_;
};

// A load in a forked child: its standard output and exit status; the child
// ends with 1 after a refused load, as the console's start-up does.
inline ChildResult load_in_child(const MibDir& dir) {
  return RunIsolated(0, [&dir] {
    reset_mib_state();
    if (MIB_create_tree(dir.path().c_str(), "mib_list_file.txt") != 1) {
      printf("Fail    : create MIB tree fail!\r\n");
      return 1;
    }
    return 0;
  });
}

// Empties the output ring and returns what waited in it.
inline std::string take_output() {
  std::string out;
  while (debug_ascii_out_pt != debug_ascii_out_ph) {
    out += static_cast<char>(debug_ascii_out_array[debug_ascii_out_pt]);
    debug_ascii_out_pt = (debug_ascii_out_pt + 1) % DEBUG_OUT_RING;
  }
  return out;
}

// Empties the telnet send ring and returns what waited.
inline std::string take_send_ring() {
  std::string out;
  while (sendserbuf_t != sendserbuf_h) {
    out += sendser_buf[sendserbuf_t];
    sendserbuf_t = (sendserbuf_t + 1) % DEBUG_TELNET_RING;
  }
  return out;
}

// ctime's 24 characters of a moment in UTC, as Python's asctime writes them.
inline std::string python_asctime(time_t t) {
  std::string out;
  RunProgram({"/usr/bin/python3", "-c",
              "import time,sys;sys.stdout.write(time.asctime(time.gmtime(" + std::to_string(t) + ")))"},
             &out);
  return out;
}

// The module table cleared and in use, nothing waiting, nothing shown.
inline void reset_console() {
  std::memset(&debug_shared_memory, 0, sizeof debug_shared_memory);
  debug_shm_ptr = &debug_shared_memory;
  debug_ascii_out_ph = debug_ascii_out_pt = 0;
  debug_counter = 0;
  std::memset(debug_heartbeat, 0, sizeof debug_heartbeat);
  disp_sub_module_flag = DEBUG_CONSOLE_SLOT;
  disp_page_flag = 0;
}

// Names the module in slot, cut to what the table holds.
inline void name_module(int slot, const char* name) {
  debug_module_struct& m = debug_shared_memory.module_d[slot];
  snprintf(m.name, sizeof m.name, "%s", name);
}

// A module's registration OID: its own prefix (the SNMP engine's here),
// then 2, slot + 2 and the item's sub-identifiers.
inline std::vector<DWORD> module_item_oid(int slot, std::initializer_list<DWORD> item) {
  std::vector<DWORD> oid = {1, 3, 6, 1, 4, 1, 32473, 1, 1, 2, 3, 1, 2, static_cast<DWORD>(slot + 2)};
  oid.insert(oid.end(), item);
  oid.resize(20, 0);  // the console reads fixed positions, as modules keep OIDs in arrays
  return oid;
}

// Registers one item of a module in slot: debug_set_response's result.
inline int register_item(int slot, std::initializer_list<DWORD> item, const void* data, size_t len) {
  std::vector<DWORD> oid = module_item_oid(slot, item);
  return debug_set_response(static_cast<BYTE>(14 + item.size()), oid.data(),
                            static_cast<BYTE*>(const_cast<void*>(data)), static_cast<WORD>(len));
}
inline int register_item(int slot, std::initializer_list<DWORD> item, const std::string& text) {
  return register_item(slot, item, text.data(), text.size());
}

// Text in a colour as the console writes it.
inline std::string coloured(int attr, int fg, int bg, const std::string& text) {
  return "\x1b[" + std::to_string(attr) + ";3" + std::to_string(fg) + ";4" + std::to_string(bg) + "m" + text +
         "\x1b[0;37;40m";
}

// Bright text in one of the console's colours.
inline std::string red(const std::string& t) { return coloured(1, 1, 0, t); }
inline std::string green(const std::string& t) { return coloured(1, 2, 0, t); }
inline std::string yellow(const std::string& t) { return coloured(1, 3, 0, t); }
inline std::string blue(const std::string& t) { return coloured(1, 4, 0, t); }
inline std::string cyan(const std::string& t) { return coloured(1, 6, 0, t); }
inline std::string white(const std::string& t) { return coloured(1, 7, 0, t); }

// The console as its start-up leaves it, its own slot registered, at the
// command level with the MMI switch on; no host, no target, no menu tree.
inline void reset_dispatcher() {
  reset_console();
  debug_state_init();
  debug_dispatch_init();
  debug_set_para();
  debug_hosts_init();
  for (int i = 0; i < DEBUG_TARGETS; ++i) {
    Peer_IP[i] = 0;
    Remote_Host_Name[i][0] = Remote_Host_IP[i][0] = '\0';
    IP_Selected[i] = 0;
  }
  ip_num = 0;
  host_group = 0;
  qmt2_debuginfo = {};
  qmt2_debuginfo.mmi_switch = 1;
  mib_curr_node = mib_root_node;
  menu_root_node = menu_curr_node = nullptr;
}

// A line typed at the console (flag 1, as from the command level), one run
// of the dispatcher, and what it wrote.
inline std::string type_line(const std::string& line) {
  debug_ascii_in_write(DEBUG_CONSOLE_SLOT, 1, reinterpret_cast<const BYTE*>(line.data()), line.size());
  debug_ascii_in_cmd_handle();
  return take_output();
}

// A node with a lower-case name below the system node: the console finds
// nodes by name only as the lower-cased line types them.
inline const char kSpareMib[] =
    "OMC-SPARE-MIB DEFINITIONS ::= BEGIN\n"
    "IMPORTS\n"
    "    OBJECT-IDENTITY\n"
    "        FROM SNMPv2-SMI\n"
    "    omcSystem\n"
    "        FROM OMC-ROOT-MIB;\n"
    "spare OBJECT-IDENTITY\n"
    "    STATUS      current\n"
    "    DESCRIPTION \"A spare node.\"\n"
    "    ::= { omcSystem 9 }\n"
    "END\n";

// Hosts of the sample tree: the port module in groups 0 and 1, the alarm
// module in group 0.
inline const char kSampleHosts[] =
    "// hosts of the sample tree\n"
    "omcPort_0_1 alpha;127.0.0.2\n"
    "omcPort_0_2 beta;127.0.0.3\n"
    "omcPort_1_1 gamma;127.0.0.4\n"
    "omcAlarm_0_1 delta;127.0.0.5\n";

// The console in cfg mode at the system node of the sample tree (with the
// spare node), the sample hosts loaded.
class SampleConsole : public testing::Test {
 protected:
  void SetUp() override {
    reset_mib_state();
    dir_.add_samples();
    dir_.add("OMC-SPARE-MIB.txt", kSpareMib);
    dir_.list(ReadText(kSamples / "mib_list_file.txt") + "OMC-SPARE-MIB.txt\n");
    dir_.add(DEBUG_HOST_FILE, kSampleHosts);
    testing::internal::CaptureStdout();
    const int loaded = MIB_create_tree(dir_.path().c_str(), "mib_list_file.txt");
    reset_dispatcher();
    register_host(dir_.path().c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(loaded, 1) << out;
    type_line("cfg");
  }
  void TearDown() override { reset_dispatcher(); }

  // The node at an OID below the system node.
  static mib_node* sys_node(std::initializer_list<DWORD> below) {
    std::vector<DWORD> oid(cur_oid, cur_oid + cur_oid_len);
    oid.insert(oid.end(), below);
    mib_target* t = search_mib_node(mib_root_node, oid.data(), static_cast<int>(oid.size()));
    return t != nullptr && t->kind == mib_target::NODE ? static_cast<mib_node*>(t) : nullptr;
  }

  MibDir dir_;
};

}  // namespace debug_test

// Fuzzes the transport's port table reader (./conf/rizedad.conf) and its
// monitor's command reader ReadAsciin, whose "set on" rewrites the table.
// Input: the table file, a form feed, then monitor commands one a line,
// each line's first octet the page byte the console puts before a command.
//
// Checked: the table read holds only values the transport can use (type,
// capability 0-6, access, the console port never off, transfer ports
// 1-65535); the monitor's answer stays a terminated text inside its buffer
// and its input is cleared once read; and a table "set on" wrote reads back
// as the table in use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "rizedad.h"
#include "fuzz_scratch.h"

namespace {

constexpr int kMaxCommands = 32;
constexpr char kConf[] = "./conf/rizedad.conf";

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string g_dir;

void start() {
  // In memory where the machine has /dev/shm: "set on" syncs the table.
  g_dir = fuzz_scratch_dir("omc_monitor_fuzz");
  std::filesystem::create_directories(g_dir + "conf");
  fuzz_quiet_stdout();
}

void check_table() {
  for (int i = 0; i < IPTR_PORT_NUM; ++i) {
    const PORT_STATUS& p = port_status[i];
    check(p.type == IPTR_UDP || p.type == IPTR_TCP);
    check(p.capability <= IPTR_CAPABILITY_MAX);
    check(p.buffered == IPTR_BUFFER || p.buffered == IPTR_DIRECT);
    check(p.convert_flag == 0 || (p.convert_flag == 1 && p.real_portno >= 1));
  }
  check(port_status[IPTR_CONSOLE_INDEX].capability != 0);
}

bool same_table(const PORT_STATUS* a, const PORT_STATUS* b) {
  for (int i = 0; i < IPTR_PORT_NUM; ++i)
    if (a[i].type != b[i].type || a[i].capability != b[i].capability || a[i].buffered != b[i].buffered ||
        a[i].convert_flag != b[i].convert_flag || (a[i].convert_flag && a[i].real_portno != b[i].real_portno))
      return false;
  return true;
}

// The reader and the writer use ./conf: the run's folder is the working
// directory only while an input runs, so that libFuzzer's paths hold.
struct InRunFolder {
  std::filesystem::path home = std::filesystem::current_path();
  InRunFolder() { std::filesystem::current_path(g_dir); }
  ~InRunFolder() { std::filesystem::current_path(home); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (start(), true);
  (void)ready;
  InRunFolder folder;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t ff = input.find('\f');
  std::ofstream(kConf, std::ios::binary | std::ios::trunc) << input.substr(0, ff);
  std::filesystem::remove("./conf/rizedad.conf.bak");

  rizedadInfo = rizedad_status{};
  warningFlag = 0;
  ConfigurePort();
  check_table();
  if (ff == std::string::npos) return 0;

  // A rewrite renames a new file into place: another inode.
  const auto written = [] {
    struct stat st {};
    return stat(kConf, &st) == 0 ? st.st_ino : 0;
  };
  size_t at = ff + 1;
  for (int n = 0; n < kMaxCommands && at < input.size(); ++n) {
    size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(at, end - at);
    at = end + 1;

    debug_info& mon = rizedadInfo.debug_msg;
    memset(mon.iptr_asciin_buf, 0, sizeof mon.iptr_asciin_buf);
    memcpy(mon.iptr_asciin_buf, line.data(), std::min(line.size(), sizeof mon.iptr_asciin_buf - 1));
    const auto before = written();
    ReadAsciin();
    check(memchr(mon.iptr_asciout_buf, 0, sizeof mon.iptr_asciout_buf) != nullptr);
    // A line without its page byte is no command: it stays for the console.
    if (!line.empty() && line[0] != '\0')
      for (int i = 0; i < 64; ++i) check(mon.iptr_asciin_buf[i] == 0);
    check_table();
    if (written() != before || std::filesystem::exists("./conf/rizedad.conf.bak")) {
      check(!std::filesystem::exists("./conf/rizedad.conf.bak"));
      PORT_STATUS in_use[IPTR_PORT_NUM];
      memcpy(in_use, port_status, sizeof in_use);
      ConfigurePort();
      check(same_table(in_use, port_status));
    }
  }
  return 0;
}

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
#include <fstream>
#include <string>

#include "debug_fuzz_console.h"

namespace {

using debug_fuzz::check;

constexpr size_t kChunk = 64;
constexpr int kMaxChunks = 64;
constexpr int kTicksPerChunk = 6;
constexpr int kTicksAfter = 16;
// The heartbeat block would go to the heartbeat segment: an input never
// runs long enough for it.
static_assert(kMaxChunks * kTicksPerChunk + kTicksAfter < DEBUG_HEARTBEAT_PERIOD);

std::string g_dir;

void check_hosts() {
  for (int i = 0; i < DEBUG_HOST_MAX; ++i) {
    const mib_host& h = module_host[i];
    if (h.index == DEBUG_HOST_FREE) break;
    check(h.index == i && memchr(h.host_name, 0, sizeof h.host_name) != nullptr);
    for (WORD part : h.host_ip) check(part <= 255);
  }
}

// One tick of the console and of the modules that read their typed lines;
// what the console handed the transport is taken away.
void tick() {
  debug_rt();
  ReadAsciin();
  snmp_debug_timer();
  debug_fuzz::check_console_rings();
  message_list m;
  while (iptrReadMsg(&rizedad_shm_ptr->msgPortOut, &m, IPTR_OUT_SLOTS) == 0) check(m.msgLength <= MSG_CONTENT_MAX);
  while (iptrReadMsg(&rizedad_shm_ptr->msgPlatPortOut, &m, IPTR_OUT_SLOTS) == 0)
    check(m.msgLength <= MSG_CONTENT_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (g_dir = debug_fuzz::console_start("omc_console_fuzz"), true);
  (void)ready;
  debug_fuzz::InRunFolder folder(g_dir);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t ff = input.find('\f');
  std::ofstream(g_dir + DEBUG_HOST_FILE, std::ios::binary | std::ios::trunc) << input.substr(0, ff);

  debug_fuzz::console_reset();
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
  debug_fuzz::console_end();
  return 0;
}

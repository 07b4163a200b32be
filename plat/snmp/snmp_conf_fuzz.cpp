// Fuzzes the reader of ./conf/snmp.conf (snmp_readpara, with the local
// engine's record manager_engine.conf that it rewrites) and its writer
// snmp_write_parameter. Input: the file.
//
// Checked: every entry read holds terminated texts and a level the engine
// uses (no privacy without authentication), at most 16 time masters; and
// what the writer makes of the settings reads back as the same settings
// (version, local engine id, community, heartbeat address, time masters,
// and each entry's written fields). Texts holding '=' are left out of that
// comparison: the format cannot tell such a value from a key, and the
// engine refuses them where it learns them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "snmp.h"
#include "fuzz_scratch.h"
#include "snmp_test_util.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string g_dir;

struct InRunFolder {
  std::filesystem::path home = std::filesystem::current_path();
  InRunFolder() { std::filesystem::current_path(g_dir); }
  ~InRunFolder() { std::filesystem::current_path(home); }
};

void start() {
  // In memory where the machine has /dev/shm: the writer syncs the file.
  g_dir = fuzz_scratch_dir("omc_snmpconf_fuzz");
  std::filesystem::create_directories(g_dir + "conf");
  fuzz_quiet_stdout();
}

// The settings the writer writes.
struct Settings {
  uint8_t version;
  uint8_t engine_id[SNMP_V3_ENGINE_ID_LEN];
  std::string community;
  uint32_t heartbeat;
  std::vector<uint32_t> masters;
  struct Entry {
    std::string user, auth, priv, context;
    int8_t admin_state, type;
    uint8_t level;
    uint32_t ip;
    uint16_t port;
    uint8_t engine_id[SNMP_V3_ENGINE_ID_LEN], context_engine_id[SNMP_V3_ENGINE_ID_LEN];
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  bool ambiguous = false;  // a text holds '='
  bool operator==(const Settings& o) const {
    return version == o.version && !memcmp(engine_id, o.engine_id, sizeof engine_id) && community == o.community &&
           heartbeat == o.heartbeat && masters == o.masters && entries == o.entries;
  }
};

std::string text(const char* field, size_t size, bool* ambiguous) {
  check(memchr(field, 0, size) != nullptr);
  std::string s(field, strnlen(field, size));
  if (s.find('=') != std::string::npos) *ambiguous = true;
  return s;
}

Settings settings() {
  Settings s{};
  s.version = snmpVersion;
  memcpy(s.engine_id, manager_engine.securityEngineID, sizeof s.engine_id);
  s.community = text(snmpCommunity, sizeof snmpCommunity, &s.ambiguous);
  s.heartbeat = snmpHeartbeatAddr;
  check(snmpTimeMasterNum >= 0 && snmpTimeMasterNum <= SNMP_TIME_MASTERS);
  s.masters.assign(snmpTimeMaster, snmpTimeMaster + snmpTimeMasterNum);
  for (const snmpV3SecurityPara& e : v3_engine) {
    if (e.securityUserName[0] == '\0') continue;
    check((e.securityLevel & 0x03) != 0x02);
    Settings::Entry x{};
    x.user = text(e.securityUserName, sizeof e.securityUserName, &s.ambiguous);
    x.auth = text(e.authPassword, sizeof e.authPassword, &s.ambiguous);
    x.priv = text(e.privacyPassword, sizeof e.privacyPassword, &s.ambiguous);
    x.context = text(e.contextName, sizeof e.contextName, &s.ambiguous);
    x.admin_state = e.admin_state;
    x.type = e.engineType;
    x.level = e.securityLevel;
    x.ip = e.remote_ip;
    x.port = e.remote_port;
    memcpy(x.engine_id, e.securityEngineID, sizeof x.engine_id);
    memcpy(x.context_engine_id, e.contextEngineID, sizeof x.context_engine_id);
    s.entries.push_back(x);
  }
  return s;
}

// A fresh engine, then the file read.
Settings read_file() {
  snmp_test::reset_engine();
  snmp_set_community(nullptr);
  snmpTimeMasterNum = 0;
  std::filesystem::remove("./conf/manager_engine.conf");
  snmp_readpara();
  return settings();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (start(), true);
  (void)ready;
  InRunFolder folder;
  std::ofstream(snmpconfile, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                       static_cast<std::streamsize>(size));
  std::filesystem::permissions(snmpconfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const Settings first = read_file();
  check(snmp_write_parameter() == 1);
  const Settings again = read_file();
  if (!first.ambiguous) check(first == again);
  return 0;
}

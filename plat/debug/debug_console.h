// Debug console: start-up and tick. A host process calls debug_init once,
// before any other module registers with the console, and debug_rt on
// every tick of its main loop.
#pragma once

#include <cstdint>

#include "plat_types.h"

// The console's segment: this base key plus the station's key shift.
constexpr uint32_t DEBUG_SHM_KEY = 0xA0600000;
inline constexpr char DEBUG_CONF_FILE[] = "./conf/debug.conf";
constexpr int DEBUG_HEARTBEAT_COMPONENT = 5;
constexpr int DEBUG_HEARTBEAT_LEN = 7;       // bytes of the status block published
constexpr int DEBUG_HEARTBEAT_PERIOD = 500;  // the block goes out on every 501st tick
constexpr int DEBUG_KEY_STEPS = 512;         // keys and drawing steps of one tick
constexpr int DEBUG_OUT_BLOCK_TEXT = 1022;   // longest module text kept in an output block

extern int t10s_flag;    // ticks since the heartbeat block was last published
extern BYTE t100ms_flag;  // alternates: the slow work runs on every second tick

// Start-up: configuration, MIB and menu files, segment, own registrations.
// Ends the process with status 1 when the MIB files, the menu tree, the
// trace file, a page file or the segment fail.
void debug_init();
// One tick.
void debug_rt();
// The work of every second tick: the display switches back at rest, the
// wait counter, the mailbox, the remote engines, the list and the remark.
void debug_slow_work();
// Replaces the version text of the main page (at most 31 characters).
void debug_init_qmt2_ver(const char* ver_info);

// Steps of the start-up.
void debug_read_conf();
void debug_init_shm();
void debug_init_var();

// ---- ending the process ----
// Every part of the console ends the process through here. A fuzz target
// installs a hook that does not return (it throws), so that it can go on.
using debug_exit_fn = void (*)(int status);
void debug_set_exit(debug_exit_fn fn);
[[noreturn]] void debug_exit(int status);

// The console's tick through the transport's rings: a client's first
// message, the console's own slot at start, module output to the screen,
// into the output blocks and forwarded at the "CMM>" prompt, the prompt at
// rest, the heartbeat block, and the slow work of every second tick.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug_console.h"
#include "debug_remote.h"
#include "debug_telnet_fixture.h"
#include "heartbeat.h"

using namespace debug_test;

namespace {

constexpr char kEsc = '\x1b';

class ConsoleTick : public ConsoleRings {
 protected:
  void SetUp() override {
    // The heartbeat area stays under the console tests' own shift.
    if (HbShm == nullptr) heartbeat_init(0xFFFF);
    start_rings(kConsoleShift);  // of this test process alone: CTest runs these side by side
    reset_console();
    debug_init_var();
    debug_set_para();
    qmt2_debuginfo = {};
    name_module(0, "IPTR");
    name_module(5, "ALARM");
    name_module(11, "SNMP");
    for (int slot : {0, 5, 11}) register_item(slot, {4}, module_out_[slot], sizeof module_out_[slot]);
  }
  void TearDown() override {
    ConsoleRings::TearDown();
    reset_console();
  }

  static void tick(int n = 1) {
    for (int i = 0; i < n; ++i) debug_rt();
  }
  // The console attached to a client, its own slot shown, output taken.
  static void attached() {
    tick();
    from_client("x");
    tick(8);  // the help page drawn
    to_client();
  }
  void module_says(int slot, const std::string& text) {
    ASSERT_LT(text.size(), sizeof module_out_[slot]);
    memcpy(module_out_[slot], text.c_str(), text.size() + 1);
  }
  std::string module_text(int slot) const { return reinterpret_cast<const char*>(module_out_[slot]); }

  BYTE module_out_[12][2048] = {};
};

TEST_F(ConsoleTick, TheFirstTickOpensTheConsolesSlotAndANewClientSeesItsHelp) {
  EXPECT_EQ(disp_main_flag, 0);
  tick();
  EXPECT_EQ(first_page, 0);
  EXPECT_EQ(disp_main_flag, 1);
  EXPECT_EQ(disp_sub_module_flag, DEBUG_CONSOLE_SLOT);
  EXPECT_GT(debug_ascii_out_waiting(), 0) << "the console's help waits for a client";
  tick(5);
  to_client();
  EXPECT_EQ(Init_Page, 0);

  from_client("x");
  tick(8);
  EXPECT_EQ(Init_Page, 1);
  const std::string shown = to_client();
  EXPECT_NE(shown.find("Command  Help  Menu"), std::string::npos) << shown;
  EXPECT_NE(shown.find("-->Press \"Esc\" then \"Enter\"<--"), std::string::npos);

  // ESC and Enter: the prompt; a line typed there is the console's command.
  from_client(std::string(1, kEsc) + "\r\n");
  tick(2);
  EXPECT_EQ(to_client(), white("CMM>"));
  EXPECT_EQ(Init_Page, 2);
  from_client("log status\r\n");
  tick(3);
  EXPECT_EQ(to_client(), "        log none \r\n        log error off\r\n");
}

TEST_F(ConsoleTick, TwoLinesInOneMessageAreHandledOneAfterTheOther) {
  attached();
  from_client(std::string(1, kEsc) + "log all\r" + kEsc + "log status\r");
  tick(4);
  EXPECT_EQ(to_client(), white("CMM>") + white("CMM>") + "        log all\r\n        log error off\r\n");
  EXPECT_EQ(debug_log_all, 1);
}

TEST_F(ConsoleTick, TheHeartbeatBlockGoesOutOnEvery501stTick) {
  debug_counter = 0x102;
  const BYTE marker[DEBUG_HEARTBEAT_LEN] = {9, 9, 9, 9, 9, 9, 9};
  set_status(DEBUG_HEARTBEAT_COMPONENT, DEBUG_HEARTBEAT_LEN, marker);
  auto published = [] {
    const component_buf& c = HbShm->component[DEBUG_HEARTBEAT_COMPONENT];
    return std::string(reinterpret_cast<const char*>(c.status), static_cast<size_t>(c.status_len));
  };
  tick(500);
  EXPECT_EQ(published(), std::string(7, '\x09'));
  tick();
  // 3, 3, 2, 1, the registrations' low byte, the alive bits of slots 0-7
  // and 8-15 (the console's slot 13 alone).
  EXPECT_EQ(published(), std::string("\x03\x03\x02\x01\x02\x00\x04", 7));
  EXPECT_EQ(t10s_flag, 0);
  set_status(DEBUG_HEARTBEAT_COMPONENT, DEBUG_HEARTBEAT_LEN, marker);
  tick(500);
  EXPECT_EQ(published(), std::string(7, '\x09'));
  tick();
  EXPECT_NE(published(), std::string(7, '\x09'));
}

TEST_F(ConsoleTick, TheSlowWorkRunsOnEverySecondTickWithTheSwitchOn) {
  tick(10);
  EXPECT_EQ(t5s_flag, 0) << "switch off: no remote work";
  qmt2_debuginfo.mmi_switch = 1;
  tick(10);
  EXPECT_EQ(t5s_flag, 5);
  t5s_flag = DEBUG_TIME_OUT;
  tick(2);
  EXPECT_EQ(t5s_flag, 0) << "from 251 back to 0";

  // The display options go back to their defaults unless a get display or
  // a list runs.
  show_all_value = show_type = show_range = 1;
  show_expend = 0;
  get_show_state = 1;
  tick(2);
  EXPECT_EQ(show_all_value, 1);
  get_show_state = 0;
  tick(2);
  EXPECT_EQ(show_all_value + show_type + show_range, 0);
  EXPECT_EQ(show_expend, 1);
}

TEST_F(ConsoleTick, AShownModulesTextsGoToTheScreenAndIntoItsBlocks) {
  attached();
  debug_open_module_page(5);
  tick(2);  // the page starts by clearing the screen
  to_client();
  const debug_module_struct& m = debug_shared_memory.module_d[5];
  for (int i = 1; i <= 10; ++i) {
    module_says(5, "text " + std::to_string(i) + "\r\n");
    tick();
    EXPECT_EQ(module_text(5), "") << i;
  }
  EXPECT_EQ(m.seqid_h, 10);
  EXPECT_EQ(m.seqid_t, 3) << "seven blocks are offered";
  std::string all;
  for (int i = 1; i <= 10; ++i) all += "text " + std::to_string(i) + "\r\n";
  tick(2);
  EXPECT_NE(to_client().find(all), std::string::npos);

  // Over SNMP: the tail and head, and blocks 3 to 9.
  DWORD oid[20] = {1, 3, 6, 1, 4, 1, 32473, 1, 3, 1, 1, 1, 2, 7, 4, 3, 3};
  BYTE value[1100];
  BYTE type = 0;
  ASSERT_EQ(debug_snmp_get(17, oid, value, &type), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value), 8), "text 4\r\n");
  oid[16] = 2;
  EXPECT_EQ(debug_snmp_get(17, oid, value, &type), -1) << "written over";

  // A text too long for a block still goes to the screen when it fits.
  module_says(5, std::string(1500, 'L'));
  tick(3);
  EXPECT_EQ(module_text(5), "");
  EXPECT_EQ(m.seqid_h, 10);
  EXPECT_NE(to_client().find(std::string(1500, 'L')), std::string::npos);
}

TEST_F(ConsoleTick, ModulesNotShownKeepLongTextsAndGiveUpOldBlocks) {
  attached();
  debug_open_module_page(0);
  module_says(5, std::string(1500, 'L'));
  tick();
  EXPECT_EQ(module_text(5), std::string(1500, 'L')) << "too long for a block and not shown: it waits";
  const debug_module_struct& m = debug_shared_memory.module_d[5];
  EXPECT_EQ(m.seqid_h, 0);
  for (int i = 1; i <= 10; ++i) {
    module_says(5, "t" + std::to_string(i));
    tick();
  }
  EXPECT_EQ(m.seqid_h, 10);
  EXPECT_EQ(m.seqid_t, 3) << "the tail moves for a module not shown too";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.omc_outbuf[9 % DEBUG_OUT_BLOCKS])), "t10");
}

TEST_F(ConsoleTick, OtherModulesTextsReachTheConsoleOnlyAtTheCmmPrompt) {
  attached();
  module_says(5, "alarm up\r\n");
  module_says(0, "transport text");
  module_says(11, "snmp text");
  tick(3);
  EXPECT_EQ(to_client(), "");
  EXPECT_EQ(module_text(5), "alarm up\r\n") << "waits while the client has not opened the prompt";

  from_client(std::string(1, kEsc) + "\r\n");
  tick(2);
  EXPECT_EQ(to_client(), white("CMM>"));
  from_client(std::string(1, kEsc));  // nothing is drawn while a line is typed
  tick(3);
  EXPECT_EQ(to_client(), "\r\n[ALARM]:\r\nalarm up\r\n");
  EXPECT_EQ(module_text(5), "");
  EXPECT_EQ(module_text(0), "transport text");
  EXPECT_EQ(module_text(11), "snmp text");
  EXPECT_EQ(debug_shared_memory.module_d[5].seqid_h, 0) << "forwarded text does not go into the blocks";
}

TEST_F(ConsoleTick, TheConsolesOwnOutputMovesWholeOrIn512BytePieces) {
  attached();
  debug_open_module_page(DEBUG_CONSOLE_SLOT);  // the screen ring emptied, drawing restarts
  m_state_sub_module = 5;  // not drawing the text stream: the ring stays full
  ASSERT_TRUE(debug_screen_put(std::string(DEBUG_SCREEN_RING - 1 - 600, 's').c_str(), DEBUG_SCREEN_RING - 1 - 600));
  debug_ascii_out_proc(std::string(700, 'o').c_str());
  tick();
  EXPECT_EQ(debug_ascii_out_waiting(), 700 - 512);
  EXPECT_EQ(debug_screen_waiting(), DEBUG_SCREEN_RING - 1 - 88);
  tick();
  EXPECT_EQ(debug_ascii_out_waiting(), 700 - 512) << "fewer than 512 free: nothing moves";
}

TEST_F(ConsoleTick, ThePromptComesBackInCfgModeOnceACommandHasEnded) {
  attached();
  qmt2_debuginfo.mmi_switch = 1;
  from_client(std::string(1, kEsc) + "\r\n");
  tick(2);
  to_client();
  debug_cfg = DEBUG_CFG_MODE;
  debug_cfg_end = 0;
  command_flag = 0;
  tick(3);
  EXPECT_EQ(to_client(), "") << "a command still runs";
  debug_cfg_end = 1;
  tick(2);
  EXPECT_EQ(to_client(), white("CFG>"));
  EXPECT_EQ(command_flag, 1);
  tick(3);
  EXPECT_EQ(to_client(), "") << "once: the operator types now";
}

}  // namespace

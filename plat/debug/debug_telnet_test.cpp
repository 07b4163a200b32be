// The telnet side of the console: what arrives on the transport's port 4965
// (a new client's "x", the receive ring and its losses), the flush of the
// send ring as transport messages, and the keys: main page, module pages,
// prompts, the typed line and its limit, and quitting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug_commands.h"
#include "debug_telnet_fixture.h"

using namespace debug_test;

namespace {

// Transport rings under a key shift of these tests, the console at rest.
class TelnetRings : public ConsoleRings {
 protected:
  void SetUp() override {
    start_rings(kConsoleShift);  // of this test process alone: CTest runs these side by side
    reset_console();
    debug_pages_init();
    debug_telnet_init();
  }

  static std::string received() {
    std::string out;
    for (int ch; (ch = debug_read_char()) != 0;) out += static_cast<char>(ch);
    return out;
  }
  // The messages the flush queued for the transport.
  static std::vector<message_list> flushed() {
    std::vector<message_list> out;
    for (message_list m; take_sent(&m);) out.push_back(m);
    return out;
  }
};

TEST_F(TelnetRings, ANewClientsXOpensTheConsoleOnceAttached) {
  disp_main_page_num = 1;
  ASSERT_TRUE(debug_screen_put("old", 3));
  from_client("x");
  debug_read_serial();
  EXPECT_EQ(received(), "n");
  EXPECT_EQ(Init_Page, 1);
  EXPECT_EQ(disp_main_page_num, 0);
  EXPECT_EQ(debug_screen_waiting(), 0);

  // Attached: an "x" is an ordinary key, one message is read per call.
  from_client("xyx");
  from_client("z");
  debug_read_serial();
  EXPECT_EQ(received(), "xyx");
  debug_read_serial();
  EXPECT_EQ(received(), "z");
  debug_read_serial();
  EXPECT_EQ(received(), "");

  // Only the first "x" of a message attaches the client.
  debug_telnet_init();
  from_client("axx");
  debug_read_serial();
  EXPECT_EQ(received(), "anx");
}

TEST_F(TelnetRings, ReceivedBytesAsSignedCharactersAndTheOldestLost) {
  from_client(std::string("a\xe9\0b", 4));
  debug_read_serial();
  EXPECT_EQ(debug_read_char(), 'a');
  EXPECT_EQ(debug_read_char(), -23) << "above 0x7F counts as a negative character";
  EXPECT_EQ(debug_read_char(), 0) << "a NUL reads as an empty ring";
  EXPECT_EQ(debug_read_char(), 'b');
  EXPECT_EQ(debug_read_char(), 0);

  // Two messages of 1500 bytes: the ring keeps the newest 2047.
  Init_Page = 1;
  std::string first(1500, 'A'), second;
  for (int i = 0; i < 1500; ++i) second += static_cast<char>('a' + i % 26);
  from_client(first);
  from_client(second);
  debug_read_serial();
  debug_read_serial();
  EXPECT_EQ(debug_recv_waiting(), DEBUG_TELNET_RING - 1);
  EXPECT_EQ(received(), std::string(547, 'A') + second);
}

TEST_F(TelnetRings, TheFlushSendsOneMessageWhenDue) {
  debug_send_string(std::string(100, 'a').c_str());
  debug_send_serial();
  EXPECT_TRUE(flushed().empty()) << "100 bytes wait in the staging for a flush request";
  EXPECT_EQ(debug_send_waiting(), 0);

  debug_send_string(std::string(200, 'b').c_str());
  debug_send_serial();
  std::vector<message_list> out = flushed();
  ASSERT_EQ(out.size(), 1u) << "more than 256 staged";
  const message_list& m = out[0];
  EXPECT_EQ(m.msgSrcPort, DEBUG_TELNET_PORT);
  EXPECT_EQ(std::vector<uint32_t>({m.msgSrcIP, m.msgDstIP, m.msgDstPort, static_cast<uint32_t>(m.msgBroadcast)}),
            std::vector<uint32_t>(4, 0))
      << "every other field is 0";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.msgContent), m.msgLength),
            std::string(100, 'a') + std::string(200, 'b'));

  // 1500 bytes leave in 512-byte pieces, one message per flush.
  std::string text;
  for (int i = 0; i < 1500; ++i) text += static_cast<char>('0' + i % 10);
  debug_send_string(text.c_str());
  std::string got;
  for (int tick = 0; tick < 3; ++tick) {
    debug_send_serial();
    out = flushed();
    ASSERT_EQ(out.size(), 1u) << tick;
    got.append(reinterpret_cast<char*>(out[0].msgContent), out[0].msgLength);
  }
  EXPECT_EQ(got, text);

  // A short text leaves at once when a flush is asked for.
  debug_send_string("CMM>");
  SendTelnetFlag = 1;
  debug_send_serial();
  out = flushed();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out[0].msgContent), out[0].msgLength), "CMM>");
  EXPECT_EQ(SendTelnetFlag, 0);
}

// ---- keys ----

constexpr char kEsc = '\x1b';

class Keys : public testing::Test {
 protected:
  void SetUp() override {
    reset_dispatcher();
    debug_pages_init();
    debug_telnet_init();
    name_module(0, "IPTR");
    register_item(0, {3}, module_in_, sizeof module_in_);
    name_module(20, "ALARM");
    register_item(20, {3}, module_in_, sizeof module_in_);
  }
  void TearDown() override { reset_dispatcher(); }

  // Each key typed and handled; what went to the client.
  static std::string keys(const std::string& typed) {
    for (char ch : typed) {
      debug_put_key(ch);
      debug_recv_cmd();
    }
    return take_send_ring();
  }
  std::string module_input() const { return std::string(reinterpret_cast<const char*>(module_in_ + 1)); }

  BYTE module_in_[81] = {};
};

TEST_F(Keys, MainPageKeysOpenSlotsAndPages) {
  const struct {
    BYTE page;
    char key;
    int slot;
  } cases[] = {{0, 'a', 0}, {0, 'A', 0}, {0, 'p', 15}, {0, 'r', 16}, {0, 'w', 21}, {0, 'y', 22}, {0, 'z', 23},
               {1, 'a', 24}, {1, 'z', 47}, {0, 'n', 13}};
  for (const auto& c : cases) {
    debug_show_main_page(c.page);
    m_state_sub_module = 4;
    ASSERT_TRUE(debug_screen_put("old", 3));
    strcpy(current_timer, "clock");
    module_in_[0] = 0;
    keys(std::string(1, c.key));
    EXPECT_EQ(disp_main_flag, 1) << c.key;
    EXPECT_EQ(disp_sub_module_flag, c.slot) << c.key;
    EXPECT_EQ(disp_page_flag, 0);
    EXPECT_EQ(m_state_sub_module, 0);
    EXPECT_EQ(debug_screen_waiting(), 0);
    EXPECT_STREQ(current_timer, "");
    if (c.slot == 0) {
      EXPECT_EQ(module_in_[0], 1) << "a slot with an input gets help";
      EXPECT_EQ(module_input(), "help");
    }
  }
  EXPECT_STREQ(reinterpret_cast<char*>(debug_ascii_in_array + 1), "help") << "the console's own slot too";

  debug_show_main_page(0);
  for (char other : {'x', '#', '0', kEsc, '\r'}) {
    m_state = 1;
    keys(std::string(1, other));
    EXPECT_EQ(disp_main_flag, 0) << other;
    EXPECT_EQ(m_state, other == 'x' ? 0 : 1) << "x redraws";
  }
  for (const auto& [key, page] : std::vector<std::pair<char, int>>{{'2', 1}, {'1', 0}, {'9', 0}, {'2', 1}, {'3', 0}}) {
    m_state = 1;
    keys(std::string(1, key));
    EXPECT_EQ(disp_main_page_num, page) << key;
    EXPECT_EQ(m_state, 0);
  }
}

TEST_F(Keys, ModulePageKeysChooseRegisteredPages) {
  keys("a");
  BYTE watched[4] = {};
  register_item(0, {6 + 2, 2, 2}, watched, sizeof watched);  // page 3, line 0
  register_item(0, {6 + 14, 2, 2}, watched, sizeof watched);  // page 15
  keys("7");
  EXPECT_EQ(disp_page_flag, 0) << "no line registered on page 7";
  keys("3");
  EXPECT_EQ(disp_page_flag, 3);
  keys("F");
  EXPECT_EQ(disp_page_flag, 15);
  keys("0");
  EXPECT_EQ(disp_page_flag, 0) << "page 0 is always there";
  keys("g#");
  EXPECT_EQ(disp_page_flag, 0);
  EXPECT_EQ(disp_main_flag, 1);
  disp_main_page_num = 1;
  keys("X");
  EXPECT_EQ(disp_main_flag, 0);
  EXPECT_EQ(disp_main_page_num, 0) << "back to the first main page";
}

TEST_F(Keys, EscapeShowsThePromptOfTheShownPage) {
  const struct {
    int slot;
    int page;
    BYTE mode;
    BYTE target;
    std::string prompt;
  } cases[] = {
      {13, 0, DEBUG_CMM_MODE, 13, white("CMM>")},
      {13, 0, DEBUG_CMM_MODE, 0, white("IPTR>")},
      {13, 0, DEBUG_CFG_MODE, 13, white("CFG>")},
      {13, 0, DEBUG_MENU_MODE, 13, white("MENU>")},
      {0, 0, DEBUG_CMM_MODE, 13, "IPTR>"},
      {13, 2, DEBUG_CFG_MODE, 13, "\x1b[25H\x1b[0J>"},
  };
  BYTE watched[4] = {};
  register_item(13, {6 + 1, 2, 2}, watched, sizeof watched);  // console page 2
  for (const auto& c : cases) {
    debug_telnet_init();
    debug_open_module_page(static_cast<BYTE>(c.slot));
    ASSERT_TRUE(debug_select_page(c.page));
    m_state_sub_module = 1;
    debug_cfg = c.mode;
    debug_module_num = c.target;
    EXPECT_EQ(keys(std::string(1, kEsc)), c.prompt) << c.prompt;
    EXPECT_EQ(command_flag, 1);
    EXPECT_EQ(ascii_in_array[0], c.page + 1);
    EXPECT_EQ(SendTelnetFlag, 1) << "the prompt leaves within the tick";
    const bool cmm = c.slot == 13 && c.page == 0 && c.mode == DEBUG_CMM_MODE && c.target == 13;
    EXPECT_EQ(Init_Page, cmm ? 2 : 0) << "the console's CMM> attaches the forwarding";
    EXPECT_EQ(m_state_sub_module, cmm ? 2 : 1) << "and switches to the text stream";
  }
}

TEST_F(Keys, TheTypedLineGoesToTheShownSlot) {
  BYTE watched[4] = {};
  register_item(20, {6 + 1, 2, 2}, watched, sizeof watched);  // page 2 of ALARM
  debug_show_main_page(0);
  keys("v2");  // slot 20, page 2
  ASSERT_EQ(disp_page_flag, 2);
  module_in_[0] = 0;
  EXPECT_EQ(keys(std::string(1, kEsc) + "\r\n"), "\x1b[25H\x1b[0J>");
  EXPECT_EQ(module_in_[0], 0) << "CR with nothing typed keeps the prompt waiting";
  EXPECT_EQ(command_flag, 1);
  EXPECT_EQ(keys("abc\bX"), "\b") << "backspace is echoed, typed keys are not";
  EXPECT_EQ(module_in_[0], 0);
  keys("\r");
  EXPECT_EQ(std::vector<BYTE>(module_in_, module_in_ + 5), (std::vector<BYTE>{3, 'a', 'b', 'X', 0}));
  EXPECT_EQ(command_flag, 0);
  EXPECT_EQ(send_char_flag, 1) << "the key loop ends so that the line is handled before the next one";

  // ESC cancels the line; keys then are page keys again.
  module_in_[0] = 0;
  keys(std::string(1, kEsc) + "12" + kEsc + "\r");
  EXPECT_EQ(module_in_[0], 0);
  EXPECT_EQ(command_flag, 0);
}

TEST_F(Keys, ALineKeepsTheCharactersTheDispatcherReads) {
  keys("n");
  // Any "q" would quit.
  const std::string keys_but_q = "0123456789abcdefghijklmnoprstuvwxyz";
  std::string typed;
  for (size_t i = 0; i < 120; ++i) typed += keys_but_q[i % keys_but_q.size()];
  keys(std::string(1, kEsc) + typed + "\r");
  const std::string line(reinterpret_cast<char*>(debug_ascii_in_array + 1));
  EXPECT_EQ(line, typed.substr(0, DEBUG_CMD_MAX));
  EXPECT_EQ(debug_ascii_in_array[0], 1);
  EXPECT_EQ(ascii_in_pt, 1);

  // A module's input of 81 bytes gets the same 78 characters; nothing
  // passes its end.
  memset(module_in_, 0xEE, sizeof module_in_);
  keys("xa" + std::string(1, kEsc) + typed + "\r");
  EXPECT_EQ(module_input(), typed.substr(0, DEBUG_CMD_MAX));
  EXPECT_EQ(module_in_[80], 0xEE);
}

TEST_F(Keys, QuitInTheMiddleOfALine) {
  mib_node root{};
  mib_root_node = &root;
  keys("n");
  debug_cfg = DEBUG_CFG_MODE;
  debug_cfg_end = 1;
  Init_Page = 2;
  first_page = 0;
  debug_ascii_out_proc("pending output");
  ASSERT_TRUE(debug_screen_put("shown", 5));
  debug_ascii_in_array[0] = 0;
  keys(std::string(1, kEsc) + "cd 1q3\r");
  EXPECT_EQ(debug_ascii_in_array[0], 0) << "the rest of the line is lost";
  EXPECT_EQ(Init_Page, 0);
  EXPECT_EQ(first_page, 1);
  EXPECT_EQ(disp_main_flag, 0);
  EXPECT_EQ(command_flag, 0);
  EXPECT_EQ(debug_cfg, DEBUG_CMM_MODE);
  EXPECT_EQ(debug_cfg_end, 0);
  EXPECT_EQ(mib_curr_node, &root);
  EXPECT_EQ(debug_ascii_out_waiting(), 0);
  EXPECT_EQ(debug_screen_waiting(), 0);
  mib_root_node = nullptr;
}

}  // namespace

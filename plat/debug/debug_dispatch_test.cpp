// The command dispatcher driven through the console's ASCII input: help
// pages, log switches, lines routed to registered modules by name, the
// modes, the busy rule and the signalling capture commands.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "debug_help.h"
#include "debug_test_util.h"
#include "pub_netcap.h"

using namespace debug_test;

namespace {

// Mon Jan  5 08:09:07 2026 UTC.
constexpr time_t kNow = 1767600547;

// What ctime shows of kNow in UTC, as Python's asctime writes it.
const std::string& ctime_of_now() {
  static const std::string out = python_asctime(kNow);
  return out;
}

const std::string kRule = std::string(80, '=') + "\r\n";
const std::string kStars = std::string(27, ' ') + "*************************\r\n";
const std::string kFail = red("Fail    : Command excute fail!\r\n");
std::string incorrect(const std::string& line) { return red("Error   : Incorrect command: " + line + "\r\n"); }

std::string page_head(const std::string& title, const std::string& after_time) {
  return "\x1b[2J\x1b[1;1H" + coloured(1, 6, 7, "       -----Start Time: " + ctime_of_now() + "-----       \r\n") +
         after_time + kStars + std::string(28, ' ') + "* " + white(title) + " *\r\n" + kStars;
}

std::string cmm_page() {
  return page_head("Command  Help  Menu", "\r\n\r\n") + "\r\n\r\n" + kRule +
         "|help                  : display this page                                     |\r\n"
         "|log all/none          : turn on/off logs of modules exclude rizedad and snmp  |\r\n"
         "|log error on/off      : turn on/off error logs of all modules                 |\r\n"
         "|log status            : display what log option are opened                    |\r\n"
         "|module                : send commands to sub module:IPTR,MTP3,SCCP,TCAP       |\r\n"
         "|                        RELM,MSC,VLR,SSF,HLR,SMSC,PPS,SNMP,M2UA,DEBUG,AUC,EIR |\r\n"
         "|module module_command : execute module command for the specific module        |\r\n"
         "|cfg                   : change to the state of configuration oid tree mode    |\r\n"
         "|menu                  : change to the state of configuration menu tree mode   |\r\n"
         "|x                     : back to main menu                                     |\r\n"
         "|q                     : exit                                                  |\r\n" +
         kRule + white("-->Press \"Esc\" then \"Enter\"<--\r\n");
}

std::string cfg_page() {
  return page_head("Configure Help Menu", "\r\n") + "\r\n" + kRule +
         "|help           :  show the configure command help or main cfg menu            |\r\n"
         "|contents       :  show the contents of the current object                     |\r\n"
         "|parent         :  enter the parent object of the current object               |\r\n"
         "|child          :  entr the child object of the current object                 |\r\n"
         "|cd             :  go to the object use name or oid or other control char      |\r\n"
         "|pwd            :  show the current object path from the root object           |\r\n"
         "|tree           :  show the object tree from the current object node           |\r\n"
         "|select         :  select the host which get and set command use.              |\r\n"
         "|get            :  get the value of a paticular parameter field                |\r\n"
         "|set            :  set the value of a paticular parameter field                |\r\n"
         "|create         :  create and set the intance value of a parameter field       |\r\n"
         "|delete         :  delete an opened instance of a parameter field              |\r\n"
         "|cmm            :  change to the state of command                              |\r\n"
         "|quit           :  exit the debug telnet interview                             |\r\n" +
         kRule;
}

// A module of the test: its slot, name and ASCII buffers, registered the way
// modules do it.
struct TestModule {
  int slot;
  std::vector<BYTE> in, out;

  TestModule(int s, const char* name, size_t in_size, size_t out_size = 256) : slot(s), in(in_size), out(out_size) {
    name_module(slot, name);
    reg(3, in);
    reg(4, out);
  }
  void reg(DWORD item, std::vector<BYTE>& buf) {
    DWORD oid[20] = {1, 3, 6, 1, 4, 1, 32473, 1, 9, 2, 3, 1, 2, static_cast<DWORD>(slot + 2), item};
    debug_set_response(15, oid, buf.data(), static_cast<WORD>(buf.size()));
  }
  // The line waiting in its input, "" when none; taking it clears the flag.
  std::string take_line() {
    if (in[0] == 0) return "";
    std::string line(reinterpret_cast<const char*>(&in[1]));
    in[0] = 0;
    return line;
  }
  BYTE flag() const { return in[0]; }
};

class Dispatcher : public testing::Test {
 protected:
  void SetUp() override {
    reset_mib_state();
    reset_dispatcher();
    iptr_ = std::make_unique<TestModule>(0, "IPTR", 128);
    snmp_ = std::make_unique<TestModule>(11, "SNMP", 128);
    tiny_ = std::make_unique<TestModule>(5, "TINY", 8);
  }
  void TearDown() override {
    NcStop();
    reset_dispatcher();
  }
  // What each test module took: "slot:line" for each one that has a line.
  std::string lines_taken() {
    std::string s;
    for (TestModule* m : {iptr_.get(), snmp_.get(), tiny_.get()}) {
      const bool flagged = m->flag() == 1;
      std::string line = m->take_line();
      if (!line.empty() || flagged) s += std::to_string(m->slot) + ":" + line + ";";
    }
    return s;
  }

  FakeClock clock_{kNow};
  ScopedClock use_clock_{&clock_};
  std::unique_ptr<TestModule> iptr_, snmp_, tiny_;
};

TEST_F(Dispatcher, HelpPageOfTheCommandLevel) {
  EXPECT_EQ(type_line("help"), cmm_page());
  EXPECT_EQ(type_line("HELP"), cmm_page()) << "the line is lower-cased first";
  EXPECT_EQ(debug_ascii_in_array[0], 0) << "the line is consumed";
  EXPECT_EQ(type_line("hello"), incorrect("hello"));
  // The dispatcher reads 78 characters of a line.
  const std::string long_line = std::string(100, 'z');
  EXPECT_EQ(type_line(long_line), incorrect(long_line.substr(0, 78)));
  EXPECT_EQ(lines_taken(), "");
}

TEST_F(Dispatcher, LogSwitchesReachEveryModuleWithAnInput) {
  EXPECT_EQ(type_line("log all"), "");
  EXPECT_EQ(debug_log_all, 1);
  // The tiny module registered 8 bytes: "log all" with its flag and NUL
  // needs 9, so it gets nothing rather than an overrun.
  EXPECT_EQ(lines_taken(), "0:log all;11:log all;");
  EXPECT_EQ(type_line("log status"), "        log all\r\n        log error off\r\n");
  EXPECT_EQ(lines_taken(), "0:log status;11:log status;");
  EXPECT_EQ(type_line("log error on"), "");
  EXPECT_EQ(type_line("Log None"), "");
  EXPECT_EQ(lines_taken(), "0:log none;11:log none;");
  EXPECT_EQ(type_line("log status"), "        log none \r\n        log error on\r\n");
  EXPECT_EQ(type_line("log error off"), "");
  EXPECT_EQ(debug_log_error_on, 0);
  EXPECT_EQ(type_line("log nothing"), incorrect("log nothing"));
  EXPECT_EQ(debug_ascii_in_array[0], 0) << "the console's own slot is not told";
}

TEST_F(Dispatcher, LinesGoToModulesByName) {
  // A log phrase reaches every module the line names.
  EXPECT_EQ(type_line("iptr snmp log error on"), "OK!\r\nOK!\r\n");
  EXPECT_EQ(lines_taken(), "0:log error on;11:log error on;");
  // A name and a command: the command alone, the console stays the target.
  EXPECT_EQ(type_line("IPTR stat 3"), "OK!\r\n");
  EXPECT_EQ(lines_taken(), "0:stat 3;");
  EXPECT_EQ(debug_module_num, DEBUG_CONSOLE_SLOT);
  // The command is taken from after the name's length and one character,
  // counted from the start of the line.
  EXPECT_EQ(type_line("show iptr"), "OK!\r\n");
  EXPECT_EQ(lines_taken(), "0:iptr;");
  // Of a line of 100 characters the module gets what the 78 read leave.
  EXPECT_EQ(type_line("iptr " + std::string(95, 'x')), "OK!\r\n");
  EXPECT_EQ(lines_taken(), "0:" + std::string(73, 'x') + ";");
  // A line that does not fit the module's buffer is not written.
  EXPECT_EQ(type_line("tiny statistics"), kFail);
  EXPECT_EQ(lines_taken(), "");
}

TEST_F(Dispatcher, AModuleEnteredByNameTakesEveryLineUntilDebug) {
  EXPECT_EQ(type_line("iptr"), "OK!\r\n");
  EXPECT_EQ(lines_taken(), "0:help;");
  EXPECT_EQ(debug_module_num, 0);
  EXPECT_EQ(type_line("Port 3 Status"), white("OK!\r\n"));
  EXPECT_EQ(lines_taken(), "0:port 3 status;");

  // The module answers in its output buffer, where the console reads it.
  snprintf(reinterpret_cast<char*>(iptr_->out.data()), iptr_->out.size(), "port 3: up\r\n");
  EXPECT_EQ(debug_ascii_out_text(0), "port 3: up\r\n");

  EXPECT_EQ(type_line("log all"), white("OK!\r\n")) << "even the console's commands go to the module";
  EXPECT_EQ(lines_taken(), "0:log all;");
  EXPECT_EQ(type_line("debug"), white("\r\nOK\r\n"));
  EXPECT_EQ(debug_module_num, DEBUG_CONSOLE_SLOT);
  EXPECT_EQ(lines_taken(), "");
  // Its help page comes on the console's next turn.
  debug_ascii_in_cmd_handle();
  EXPECT_EQ(take_output(), cmm_page());

  // A module whose buffer is too small for the line gets nothing.
  EXPECT_EQ(type_line("tiny"), "OK!\r\n");
  EXPECT_EQ(lines_taken(), "5:help;");
  EXPECT_EQ(type_line("statistics"), kFail);
  EXPECT_EQ(lines_taken(), "");
  // A target without an input buffer.
  name_module(7, "MSC");
  debug_module_num = 7;
  EXPECT_EQ(type_line("anything"), red("The module MSC did not register\r\nFail\r\n"));
}

TEST_F(Dispatcher, CfgHelpAndUsages) {
  EXPECT_EQ(type_line("cfg"), cfg_page() + "[debug] : The debug can not find the system node!\r\n");
  EXPECT_EQ(debug_cfg, DEBUG_CFG_MODE);
  EXPECT_EQ(lines_taken(), "0:log none;11:log none;");
  EXPECT_EQ(type_line("help"), cfg_page());

  const std::string help_usage = " Usage 1: " + yellow("help  \r\n") + "          Show the cfg main page\r\n" +
                                 " Usage 1: " + yellow("help command\r\n") +
                                 "          Show the usage of the command\r\n";
  EXPECT_EQ(type_line("help help"), help_usage);
  const std::string cd_usage =
      " Usage 1: " + yellow("cd  \r\n") + "          Enter the root node:enterprises oid=1.3.6.1.4.1\r\n" +
      " Usage 2: " + yellow("cd //\r\n") + "          Enter our system node:qmt2 oid=1.3.6.1.4.1.32473.1.3\r\n" +
      " Usage 3: " + yellow("cd ....\r\n") +
      "          Enter the above node untill up to the roor node,the layer to go back \r\n"
      "          can control by the point number(layers=point number-1,the max point \r\n"
      "          number is 8) behind the 'cd'. eg:'cd ..' enter the parent node \r\n" +
      " Usage 4: " + yellow("cd ./XXX or ./name\r\n") +
      "          Enter the child node which id or name is xxx or name\r\n" + " Usage 5: " + yellow("cd ./X.X.X\r\n") +
      "          Enter the descendant's node whose oid is x.x.x from the current oid\r\n" +
      " Usage 6: " + yellow("cd ../X.X.X\r\n") +
      "          Enter the descendant's node whose oid is x.x.x from the parent oid\r\n" +
      " Usage 7: " + yellow("cd module\r\n") + "          Enter the module's node \r\n" +
      " Usage 8: " + yellow("cd -name\r\n") + "          Find the node as the name from the current node\r\n" +
      " Usage 9: " + yellow("cd --name\r\n") + "          Find the node as the name from the root node \r\n";
  EXPECT_EQ(type_line("help   cd"), cd_usage);

  // The others through help_cmm, chosen by their first three characters.
  auto usage = [](std::initializer_list<std::pair<const char*, const char*>> entries) {
    int n = 0;
    for (const auto& e : entries) help_cmm(++n, e.first, e.second);
    return take_output();
  };
  const std::string delete_usage =
      usage({{"delete  ",
              "Delete the current instance ,if it is opened,clost it.set the value to default value of the node\r\n"},
             {"delete #XX",
              "Delete the special instance,if it is opened,clost it.set the value to default value of the node\r\n"}});
  EXPECT_EQ(type_line("help delete"), delete_usage);
  EXPECT_EQ(type_line("help delhost"), delete_usage) << "delhost is taken by delete";
  EXPECT_EQ(type_line("help addhost"), "");
  EXPECT_EQ(type_line("help setinst"), type_line("help set")) << "setinst is taken by set";
  EXPECT_EQ(type_line("help tree"), usage({{"tree", "Print the three layer of the tree from the current node\r\n"}}));
  EXPECT_EQ(type_line("help fin"),
            usage({{"find host", "Find all the host who have the object about the current node\r\n"}}));
  EXPECT_EQ(type_line("help tre"), red("Error   : Sorry, No support this command tre!\r\n"));
  EXPECT_EQ(type_line("help xyz"), red("Error   : Sorry, No support this command xyz!\r\n"));
}

TEST_F(Dispatcher, TheModesNeedTheMmiSwitch) {
  qmt2_debuginfo.mmi_switch = 0;
  for (const char* mode : {"cfg", "menu"}) {
    EXPECT_EQ(type_line(mode), "[debug] : The debug MMI is not configurated!\r\n" + kFail) << mode;
    EXPECT_EQ(debug_cfg, DEBUG_CMM_MODE);
  }
  EXPECT_EQ(lines_taken(), "");
}

TEST_F(Dispatcher, CfgModeCommandsAndTheWayBack) {
  type_line("log all");
  type_line("cfg");
  EXPECT_EQ(debug_log_all, 0);
  lines_taken();
  EXPECT_EQ(type_line("getx"), incorrect("getx"));
  EXPECT_EQ(debug_cfg_end, 1);
  // get of the current node: refused, the node has no instances.
  debug_cfg_end = 0;
  EXPECT_EQ(type_line("get"), "Fail    : There is no instance for the current object\r\n" + kFail);
  EXPECT_EQ(debug_cfg_end, 1);
  EXPECT_EQ(type_line("pwd now"), incorrect("pwd now"));
  EXPECT_EQ(type_line("remark"), "");
  EXPECT_EQ(debug_remark_flag, 1);
  EXPECT_EQ(debug_cfg_end, 0);
  EXPECT_EQ(type_line("list -a 2-3"), "");
  EXPECT_STREQ(list_msg, " -a 2-3");
  EXPECT_EQ(list_flag, 1);
  EXPECT_EQ(type_line("save"), red("Fail    : No change the data ,so not need to save!\r\n"));
  EXPECT_EQ(save_flag, 0) << "nothing changed";
  EXPECT_EQ(type_line("net cap stop"), incorrect("net cap stop")) << "a command of the command level";
  EXPECT_EQ(type_line("cmm"), cmm_page());
  EXPECT_EQ(debug_cfg, DEBUG_CMM_MODE);
  EXPECT_EQ(debug_cfg_end, 1);

  type_line("cfg");
  debug_cfg_end = 0;
  EXPECT_EQ(type_line("quit"), "");
  EXPECT_EQ(debug_cfg, DEBUG_CMM_MODE);
  EXPECT_EQ(debug_cfg_end, 1);
  EXPECT_EQ(lines_taken(), "0:log none;11:log none;");
}

TEST_F(Dispatcher, MenuModeHasNoParentPwdOrTree) {
  static menu_node root;
  static mib_node sys;
  root.menu_oid_node = &sys;
  menu_root_node = &root;
  EXPECT_NE(type_line("menu").find("QMT2 System Configer Menu"), std::string::npos);
  EXPECT_EQ(debug_cfg, DEBUG_MENU_MODE);
  EXPECT_EQ(menu_curr_node, &root);
  EXPECT_EQ(mib_curr_node, &sys);
  for (const char* line : {"parent", "pwd", "tree"}) EXPECT_EQ(type_line(line), incorrect(line)) << line;
  EXPECT_EQ(type_line("cd2"), red("Error   : No child for current node!\r\n")) << "the menu's cd";
  EXPECT_EQ(type_line("cmm"), cmm_page());
  EXPECT_EQ(debug_cfg, DEBUG_CMM_MODE);
  mib_curr_node = nullptr;
}

TEST_F(Dispatcher, WhileTheMailboxWorksLinesWait) {
  type_line("cfg");
  snmp_agent_flag = 1;
  EXPECT_EQ(type_line("pwd"), "Busy    : Busy now,Debug is working for ohv now!\r\n");
  EXPECT_EQ(debug_ascii_in_array[0], 0) << "the first line is dropped";
  EXPECT_EQ(type_line("pwd"), "");
  EXPECT_EQ(debug_ascii_in_array[0], 1) << "the next one waits";
  debug_ascii_in_cmd_handle();
  EXPECT_EQ(take_output(), "");
  snmp_agent_flag = 0;
  debug_ascii_in_cmd_handle();
  EXPECT_EQ(take_output(), red("Object path error for the current object\r\n"));
  EXPECT_EQ(debug_busy_alarm, 0);

  // At the command level lines are taken as ever.
  type_line("cmm");
  snmp_agent_flag = 1;
  EXPECT_EQ(type_line("log status"), "        log none \r\n        log error off\r\n");
}

// ---------------------------------------------------------------- capture

class NetCapture : public Dispatcher {
 protected:
  void SetUp() override {
    netns_ = std::make_unique<ScopedNetNamespace>();
    OMC_NEEDS_ROOT(netns_->ok(), "a network namespace");
    Dispatcher::SetUp();
  }
  void TearDown() override {
    Dispatcher::TearDown();
    netns_.reset();
  }
  std::unique_ptr<ScopedNetNamespace> netns_;
};

TEST_F(NetCapture, StartAndStopReachTheCaptureCopyAndTheModules) {
  ASSERT_EQ(tNC.uState, 0);
  EXPECT_EQ(type_line("net cap start 127.0.0.1"), red("net cap start!\r\n"));
  EXPECT_EQ(tNC.uState, 1);
  EXPECT_EQ(tNC.nDstIp, inet_addr("127.0.0.1"));
  EXPECT_NE(tNC.nSock, NC_NO_SOCKET);
  EXPECT_EQ(lines_taken(), "0:net cap start;11:net cap start;");
  EXPECT_EQ(debug_ascii_in_array[0], 0);

  EXPECT_EQ(type_line("net cap stop"), red("net cap stop!\r\n"));
  EXPECT_EQ(tNC.uState, 0);
  EXPECT_EQ(lines_taken(), "0:net cap stop;11:net cap stop;");

  // inet_addr's forms; blanks in the address do not count.
  EXPECT_EQ(type_line("net cap start 127.1"), red("net cap start!\r\n"));
  EXPECT_EQ(tNC.nDstIp, inet_addr("127.0.0.1"));
  type_line("net cap stop");
  EXPECT_EQ(type_line("net cap start 127. 0. 0 .2"), red("net cap start!\r\n"));
  EXPECT_EQ(tNC.nDstIp, inet_addr("127.0.0.2"));
  type_line("net cap stop");
  lines_taken();
}

TEST_F(NetCapture, AnAddressItCannotReadStartsNothing) {
  for (const char* arg : {" abc", "", " 255.255.255.255", " 127.0.0.1x"}) {
    const std::string line = std::string("net cap start") + arg;
    EXPECT_EQ(type_line(line), red("invalid Ip Addr : " + std::string(arg) + " ") + incorrect(line)) << line;
    EXPECT_EQ(tNC.uState, 0) << line;
  }
  EXPECT_EQ(lines_taken(), "");
}

TEST_F(NetCapture, WithoutItsSocketTheStartIsAFailure) {
  // No descriptor left for the raw socket: the capture copy stays off and
  // the console says the command failed.
  ChildResult r = RunIsolated(0, [] {
    int lowest = dup(0);
    close(lowest);
    rlimit lim{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 2;
    const std::string out = type_line("net cap start 127.0.0.1");
    printf("%s|%d", out.c_str(), tNC.uState);
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kFail + "|0");
}

}  // namespace

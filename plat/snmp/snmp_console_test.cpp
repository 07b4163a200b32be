// The SNMP engine's module on the debug console: what it registers (read
// back through the module table and the console's SNMP answers), its pages,
// and the commands of its text channel, texts checked byte for byte.
#include "snmp_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snmp_agent_fixture.h"

using namespace snmp_test;

namespace {

const std::string kTitleTop = "\f\x1b[H\x1b[2J";
const std::string kTitleEnd = "\x1b[0m%";
constexpr int kSlot = SNMP_CONSOLE_SLOT;

class EngineConsole : public AgentStation {
 protected:
  static const debug_module_struct& module() { return debug_shared_memory.module_d[kSlot]; }
  static std::string title(int page) { return module().page_d[page].title; }

  // A command line from the console, as its command level writes it
  // (flag 1) or as typed on page `page` (flag page + 1); what the module
  // answered.
  static std::string command(const std::string& text, uint8_t flag = 1) {
    EXPECT_TRUE(debug_ascii_in_write(kSlot, flag, reinterpret_cast<const BYTE*>(text.data()), text.size()));
    snmp_timer();
    std::string out(debug_ascii_out_text(kSlot));
    debug_buf[0] = '\0';  // the console took it
    return out;
  }

  // The console's SNMP answer for .2.13.<item> below its subtree.
  static std::string console_get(DWORD item) {
    DWORD oid[] = {1, 3, 6, 1, 4, 1, 32473, 1, 3, 1, 1, 1, 2, kSlot + 2, item};
    BYTE data[SNMP_MAX_VALUE];
    BYTE type = 0;
    int n = debug_snmp_get(15, oid, data, &type);
    EXPECT_EQ(type, 4);
    return n < 0 ? "(none)" : std::string(reinterpret_cast<char*>(data), n);
  }
};

const char kHelp[] =
    "Commands provided now:          \r\n"
    "help    T001                    \r\n"
    "log all                         Output all debug information\r\n"
    "log none                        Turn off all information\r\n"
    "log error on/off                Show error information\r\n"
    "log noreg on/off                Alarm if oid is not registered\r\n"
    "log value on/off                Show value party of snmp message\r\n"
    "log alarm on/off                Show alarm information of platform\r\n"
    "log sys on/off                  Show system information\r\n"
    "log type cond1 (and cond2...)   Show message due to specified condition\r\n"
    "                                type should be snmp/trap/set/get/rsp\r\n"
    "                                One or more conditions could be taken:\r\n"
    "                                oid=x.x../ip=xx/local port=xx/remote port=xx\r\n"
    "                                For example:log trap oid=1.3.6.1.4.32473 and ip=10.1.2.3\r\n"
    "list register                   List all registered oid\r\n"
    "list status                     List system status\r\n";

}  // namespace

TEST_F(EngineConsole, RegistersSlotElevenWithItsPages) {
  start_station(ProcessKeyShift());
  start_engine();
  const debug_module_struct& m = module();
  EXPECT_EQ(m.status[0], 1);
  EXPECT_STREQ(m.version, "V1.0.01");
  EXPECT_EQ(m.ascii_in, asc_in);
  EXPECT_EQ(m.ascii_in_len, SNMP_ASC_IN) << "registered with its real size";
  EXPECT_EQ(m.ascii_out, reinterpret_cast<BYTE*>(debug_buf));
  EXPECT_EQ(m.ascii_out_len, SNMP_DEBUG_BUF);
  EXPECT_EQ(console_get(1), std::string(1, '\x01'));
  EXPECT_EQ(console_get(2), "V1.0.01");

  EXPECT_EQ(title(1),
            kTitleTop +
                "\tSNMP-V1.0.01\tPage 01\t\tMIB-CSTA(ID:1 Instance:41)\r\n\r\ntrap in\r\ntrap out\r\nset in\r\n"
                "set out\r\nget in\r\nget out\r\nrsp in\r\nrsp out\r\nfail to parse\r\nOID Not registered\r\n"
                "fail to build\r\n" +
                kTitleEnd);
  const snmp_csta& slot = SnmpCsta[41];
  const uint32_t* shown[] = {&slot.trap_in,    &slot.trap_out,     &slot.set_in,    &slot.set_out,
                             &slot.get_in,     &slot.get_out,      &slot.rsp_in,    &slot.rsp_out,
                             &slot.fail_parse, &slot.not_register, &slot.fail_build};
  for (int line = 0; line < 11; ++line) {
    EXPECT_EQ(m.page_d[1].line_d[line].pointer, reinterpret_cast<const BYTE*>(shown[line])) << line;
    EXPECT_EQ(m.page_d[1].line_d[line].length, 4);
  }
  EXPECT_EQ(m.page_d[1].line_d[11].pointer, nullptr);
  EXPECT_EQ(m.page_d[2].pointer_set_flag, 0) << "the heartbeat page comes with the node's identifier";

  heartbeat_init(0x0102);
  EXPECT_EQ(title(2),
            kTitleTop +
                "\tSNMP-V1.0.01\tPage 02\t\tHeartBeat\r\n\r\nsubsys id\r\nLED\r\nComponent 0\r\n\r\n"
                "Component 1\r\n\r\nComponent 2\r\n\r\nComponent 3\r\n\r\nComponent 4\r\n\r\nComponent 5\r\n\r\n"
                "Component 6\r\n\r\nalarm num\r\nHB message\r\n\r\n" +
                kTitleEnd);
  const BYTE* area = reinterpret_cast<const BYTE*>(HbShm);
  const struct {
    int line;
    size_t offset;
    int length;
  } lines[] = {{0, 0, 2},      {1, 2, 16},        {2, 20, 20},
               {3, 40, 20},    {4, 20 + 524, 20}, {15, 20 + 6 * 524 + 20, 20},
               {16, 13452, 1}, {17, 13453, 20},   {21, 13453 + 80, 20}};
  for (const auto& l : lines) {
    EXPECT_EQ(m.page_d[2].line_d[l.line].pointer, area + l.offset) << l.line;
    EXPECT_EQ(m.page_d[2].line_d[l.line].length, l.length) << l.line;
  }
  EXPECT_EQ(m.page_d[2].line_d[22].pointer, nullptr);
  EXPECT_EQ(m.maxpage, 2);
}

TEST_F(EngineConsole, LogClassCommands) {
  start_station(ProcessKeyShift());
  start_engine();
  EXPECT_EQ(command("help"), kHelp);
  EXPECT_EQ(command("?"), kHelp);

  const struct {
    const char* text;
    uint32_t mask;  // after the command, from 0x01
  } cases[] = {
      {"log error on", 0x03}, {"log error off", 0x01}, {"log onreg on", 0x05}, {"log onreg off", 0x01},
      {"log value on", 0x11}, {"log value off", 0x01}, {"log alarm on", 0x21}, {"log alarm off", 0x01},
      {"log mib on", 0x41},   {"log mib off", 0x01},   {"log sys on", 0x81},   {"log sys off", 0x01},
  };
  for (const auto& c : cases) {
    debug_mask = 0x01;
    EXPECT_EQ(command(c.text), "Command OK\r\n") << c.text;
    EXPECT_EQ(debug_mask, c.mask) << c.text;
  }
  EXPECT_EQ(command("log all"), "Command OK\r\n");
  EXPECT_EQ(debug_mask, 0xFFFFFFFFu);
  EXPECT_EQ(command("log none"), "Command OK\r\n");
  EXPECT_EQ(debug_mask, 0u);

  // The help's "log noreg" is not a command, nor are its list commands.
  for (const char* text : {"log noreg on", "list register", "list status", "log status", "x"})
    EXPECT_EQ(command(text), "Invalid command/parameter(s).\r\n") << text;
  EXPECT_EQ(debug_mask, 0u);

  // With errors switched on, the engine's error lines come in red.
  command("log error on");
  send(unhex("3103020101"));
  snmp_timer();
  EXPECT_EQ(std::string(debug_ascii_out_text(kSlot)),
            "\x1b[31mscan_snmpmsg0: Wrong Encoding of SNMP Message. pos = 0\x1b[37m\r\n"
            "\x1b[31mFail to parse message1.Give up dealing with it!, src ip=210007f, src port=16602, dst port=4957"
            "\x1b[37m\r\n");
  // A new command drops output the console has not taken.
  EXPECT_EQ(command("log error off"), "Command OK\r\n");
}

TEST_F(EngineConsole, FilterCommands) {
  start_station(ProcessKeyShift());
  start_engine();
  EXPECT_EQ(command("log trap oid=1.3.6.1.4.1.32473 and ip=10.1.2.3"),
            "type = 0x07 and ip = 10.1.2.3 and oid = 1.3.6.1.4.1.32473\r\ncommand OK\r\n");
  ASSERT_EQ(SnmpFilterIndex, 1);
  const snmp_filter& f = SnmpFilter[0];
  EXPECT_EQ(f.type, 7);
  EXPECT_EQ(f.flag, SNMP_FILTER_IP | SNMP_FILTER_OID);
  EXPECT_EQ(f.ip, inet_addr("10.1.2.3"));
  EXPECT_EQ(f.oidlen, 7);
  EXPECT_EQ(f.oid[6], 32473u);

  EXPECT_EQ(command("log get remote port=161 local port = 4957"),
            "type = 0x00 and local port = 4957 and remote port = 161\r\ncommand OK\r\n");
  EXPECT_EQ(command("log set"), "type = 0x03\r\ncommand OK\r\n");
  EXPECT_EQ(command("log rsp ip=127.0.16.2"), "type = 0x02 and ip = 127.0.16.2\r\ncommand OK\r\n");

  // Any message of local port 4957 is traced, whatever its type.
  EXPECT_EQ(command("log snmp local port=4957"), "type = 0xFF and local port = 4957\r\ncommand OK\r\n");
  send(request(PDU_GETNEXT, 21, {kTestMib}));
  snmp_timer();
  const std::string traced(debug_ascii_out_text(kSlot));
  EXPECT_EQ(traced,
            "\r\nlocal:4957 <=> 127.0.16.2:16602 Type=GetNext, RID=21, Error=0, Bind=1\x1b[37m\r\n"
            "oid[0]=1.3.6.1.4.1.32473.99, vartype=05, msglen=0\r\n"
            "\r\nlocal:4957 ==> 127.0.16.2:16602 Type=Response, RID=21, Error=0, Bind=1\x1b[37m\r\n"
            "oid[0]=1.3.6.1.4.1.32473.99.1.0, vartype=04, msglen=14\r\n");
  debug_buf[0] = 0;

  // 31 sub-identifiers fit a filter, although their text is long; 32 do
  // not, and neither does a value that is no OID.
  std::string short31 = "1.3";
  for (int i = 2; i < 31; ++i) short31 += "." + std::to_string(i);
  EXPECT_EQ(command("log trap oid=" + short31), "type = 0x07 and oid = " + short31 + "\r\ncommand OK\r\n");
  EXPECT_EQ(SnmpFilter[5].oidlen, 31);
  EXPECT_EQ(command("log trap oid=" + short31 + ".31"), "Invalid command/parameter(s).\r\n");
  EXPECT_EQ(command("log trap oid=" + short31 + ".31.32.33"), "Invalid command/parameter(s).\r\n");
  EXPECT_EQ(command("log trap oid= and ip=1.2.3.4"), "Invalid command/parameter(s).\r\n");
  EXPECT_EQ(command("log trap oid=1.3.x"), "Invalid command/parameter(s).\r\n");
  EXPECT_EQ(SnmpFilterIndex, 6);

  EXPECT_EQ(command("log trap"), "type = 0x07\r\ncommand OK\r\n");
  EXPECT_EQ(command("log trap"), "type = 0x07\r\ncommand OK\r\n");
  EXPECT_EQ(command("log trap"), "only 8 pieces of condition can be set\r\n");
  EXPECT_EQ(SnmpFilterIndex, 8);

  EXPECT_EQ(command("log none"), "Command OK\r\n");
  EXPECT_EQ(SnmpFilterIndex, 0);
  send(request(PDU_GETNEXT, 22, {kTestMib}));
  snmp_timer();
  EXPECT_EQ(std::string(debug_ascii_out_text(kSlot)), "") << "no filter left";
}

TEST_F(EngineConsole, PagesReloadAndTheInputBuffer) {
  start_station(ProcessKeyShift());
  start_engine();
  // A number typed on page 1 chooses its counter slot (modulo 256, then 96).
  for (const auto& [typed, slot] : std::vector<std::pair<std::string, int>>{{"5", 5}, {"101", 5}, {"300", 44}}) {
    debug_buf[0] = 'x';
    debug_buf[1] = 0;
    EXPECT_EQ(command(typed, 2), "") << typed;
    EXPECT_EQ(asc_in[0], 0);
    EXPECT_NE(title(1).find("Instance:" + std::to_string(slot) + ")"), std::string::npos) << typed;
    EXPECT_EQ(module().page_d[1].line_d[0].pointer, reinterpret_cast<BYTE*>(&SnmpCsta[slot].trap_in));
  }
  // From page 2 a line is consumed without effect.
  EXPECT_EQ(command("log all", 3), "");
  EXPECT_EQ(debug_mask, 0u);

  // A full buffer without a NUL is read no further than its size.
  asc_in[0] = 1;
  std::memset(asc_in + 1, 'l', sizeof asc_in - 1);
  snmp_timer();
  EXPECT_EQ(std::string(debug_ascii_out_text(kSlot)), "Invalid command/parameter(s).\r\n");
  EXPECT_EQ(asc_in[0], 0);
  debug_buf[0] = 0;

  // Through the console's SNMP subtree while page 0 is shown.
  DWORD set_oid[] = {1, 3, 6, 1, 4, 1, 32473, 1, 3, 1, 1, 1, 2, kSlot + 2, 3};
  BYTE line[] = "log mib on";
  EXPECT_EQ(debug_snmp_set(15, set_oid, line, 10), 10);
  snmp_timer();
  EXPECT_EQ(debug_mask, SNMP_LOG_MIB);

  // reload takes the new users at once and counts one more boot.
  std::ofstream("conf/snmp.conf") << "[manager]\nengineID=80001f88046f6d6361676e74\n[engine-3]\nuserName=newuser\n"
                                     "authPassword=newpassword1\nsecurityLevel=1\n";
  std::filesystem::permissions("conf/snmp.conf",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const uint32_t boots = manager_engine.boots;
  EXPECT_EQ(find_engine("newuser"), -1);
  EXPECT_EQ(command("reload"), "Command OK\r\n");
  EXPECT_EQ(find_engine("newuser"), 3);
  EXPECT_EQ(engine_auth_key(3).len, 16) << "its key derived";
  EXPECT_EQ(manager_engine.boots, boots + 1);
}

// A reload that meets a value it refuses (or no file at all) says each
// refusal as its answer, on standard output too (a host's log), and fails;
// with the error class on, the refusals are the error lines it logged.
TEST_F(EngineConsole, ReloadSaysWhatItRefusedAndFails) {
  start_station(ProcessKeyShift());
  start_engine();
  const std::string engine_id = "snmpconfig file ./conf/snmp.conf: [manager] engineID=80001f88046f6d6361676e is not "
                                "24 hex digits, refused!!";
  const std::string half = "snmpconfig file ./conf/snmp.conf: engine-3 asks for privacy without authentication, "
                           "refused!!";
  const std::string missed = "snmpconfig file ./conf/snmp.conf missed!!";
  const std::string failed = "Fail    : reload of ./conf/snmp.conf not taken whole, see above\r\n";
  const std::string refusing =
      "[manager]\nengineID=80001f88046f6d6361676e\n[engine-3]\nuserName=halfuser\nprivacyPassword=privpass1\n"
      "securityLevel=2\n";
  const struct {
    const char* name;
    const char* file;  // null: none
    uint32_t mask;
    std::string answer;
    std::string printed;
  } cases[] = {
      {"refused values", refusing.c_str(), 0, engine_id + "\r\n" + half + "\r\n" + failed,
       engine_id + "\n" + half + "\n"},
      {"refused values, error class on", refusing.c_str(), SNMP_LOG_ERROR,
       error_line(engine_id) + error_line(half) + failed, engine_id + "\n" + half + "\n"},
      {"no file", nullptr, 0, missed + "\r\n" + failed, missed + "\n"},
      {"a file it takes whole", "[manager]\nengineID=80001f88046f6d6361676e74\n", SNMP_LOG_ERROR, "Command OK\r\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("conf/snmp.conf");
    if (c.file) {
      std::ofstream("conf/snmp.conf") << c.file;
      std::filesystem::permissions("conf/snmp.conf",
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    debug_mask = c.mask;
    testing::internal::CaptureStdout();
    const std::string answer = command("reload");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(answer, c.answer);
  }
  EXPECT_EQ(find_engine("halfuser"), -1);
}

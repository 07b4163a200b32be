// SNMP log routines, message filters and counter slots.
#include "snmpdebug.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clock.h"

namespace {

const std::string kRed = "\x1b[31m";
const std::string kWhite = "\x1b[37m";

class SnmpLog : public ::testing::Test {
 protected:
  // Clearing before and after each test keeps the shared log globals from leaking from one test
  // into another.
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    std::memset(debug_buf, 0, sizeof debug_buf);
    snmpDebugFull = 0;
    debug_mask = 0;
    std::memset(SnmpFilter, 0, sizeof SnmpFilter);
    SnmpFilterIndex = 0;
  }
  // Reads up to the first NUL, as the console does.
  static std::string out() { return debug_buf; }

  // A message from 10.1.2.3:161 arriving on local port 4957.
  static snmp_pdu& message(uint8_t type, std::vector<std::vector<uint32_t>> oids) {
    // One static PDU is reused, so each call overwrites the message that an earlier reference
    // points at.
    static snmp_pdu pdu;
    std::memset(&pdu, 0, sizeof pdu);
    pdu.pdu_type = type;
    pdu.request_id = 1234;
    pdu.var_num = static_cast<uint8_t>(oids.size());
    for (size_t i = 0; i < oids.size(); ++i) {
      std::copy(oids[i].begin(), oids[i].end(), pdu.var[i].oid);
      pdu.var[i].oidlen = static_cast<uint8_t>(oids[i].size());
      pdu.var[i].vartype = 0x04;
      // Each binding carries the three bytes "abc", which dump as 61 62 63.
      pdu.var[i].msglen = 3;
      std::memcpy(pdu.var[i].msg, "abc", 3);
    }
    return pdu;
  }
  static snmp_addr address() {
    snmp_addr a{};
    a.remote_ip = inet_addr("10.1.2.3");
    a.local_ip = inet_addr("127.0.0.1");
    a.remote_port = 161;
    a.local_port = 4957;
    return a;
  }
  // Appends at SnmpFilterIndex without a bound, so the tests reset the index before adding.
  static void add_filter(const snmp_filter& f) { SnmpFilter[SnmpFilterIndex++] = f; }
};

}  // namespace

TEST_F(SnmpLog, DebugLinesByClass) {
  snmp_debug(SNMP_LOG_ERROR, "lost %d", 7);
  EXPECT_EQ(out(), "") << "nothing is switched on at start";

  debug_mask = SNMP_LOG_ERROR;
  snmp_debug(SNMP_LOG_ERROR, "lost %d", 7);
  // An error line is red, then the text, then white, then CR LF.
  EXPECT_EQ(out(), kRed + "lost 7" + kWhite + "\r\n");

  // Writing 0 to the first byte empties the log, as the console's taking of the text does.
  debug_buf[0] = 0;
  debug_mask = SNMP_LOG_MIB;
  snmp_debug(SNMP_LOG_MIB, "read %s", "csta");
  snmp_debug(SNMP_LOG_ALARM, "not on");
  EXPECT_EQ(out(), "read csta" + kWhite + "\r\n") << "white ends every line, red marks only errors";

  debug_buf[0] = 0;
  std::string longer(1500, 'x');
  snmp_debug(SNMP_LOG_MIB, "%s", longer.c_str());
  // The text buffer keeps 1024 of the 1500 characters, and white and CR LF still follow them.
  EXPECT_EQ(out(), std::string(1024, 'x') + kWhite + "\r\n") << "a line is cut at 1024 characters";
}

TEST_F(SnmpLog, FullBufferDropsWholeLinesUntilCleared) {
  debug_mask = SNMP_LOG_ERROR;
  std::string line(1000, 'a');
  // Each line takes 1000 characters plus CR LF.
  for (int i = 0; i < 4; ++i) snmp_log(line.c_str());  // 4 x 1002 octets
  EXPECT_EQ(snmpDebugFull, 0);
  std::string before = out();
  ASSERT_EQ(before.size(), 4008u);

  snmp_log(std::string(86, 'b').c_str());  // 4008 + 86 + CR LF + NUL = 4097
  EXPECT_EQ(snmpDebugFull, 1);
  EXPECT_EQ(out(), before) << "a line that does not fit is dropped whole";
  snmp_debug(SNMP_LOG_ERROR, "x");
  EXPECT_EQ(out(), before) << "nothing is logged while the full flag is set";

  snmpDebugFull = 0;
  // 4008 + 85 + CR LF + NUL is exactly 4096 bytes, which leaves 4095 characters.
  snmp_log(std::string(85, 'c').c_str());  // exactly fills the 4096 octets
  EXPECT_EQ(snmpDebugFull, 0);
  EXPECT_EQ(out().size(), 4095u);

  debug_buf[0] = 0;  // the console takes the text
  // The flag is clear at this point, so this line is logged. The next two lines start over with an
  // empty buffer and a clear flag.
  snmp_debug(SNMP_LOG_ERROR, "after");
  snmpDebugFull = 0;
  debug_buf[0] = 0;
  // Red (5) + 1024 + white (5) + CR LF + NUL make 1037 bytes, which fit an empty buffer.
  snmp_debug(SNMP_LOG_ERROR, "%s", std::string(1024, 'r').c_str());
  EXPECT_EQ(out().substr(0, 5), kRed) << "a red line goes in with its colour";

  // A red line that does not fit leaves no colour behind.
  std::memset(debug_buf, 'z', 4090);
  debug_buf[4090] = 0;
  // Red, "x" and white need 11 characters plus 3 bytes, more than the 6 left after 4090. The whole
  // line is dropped and the flag is set.
  snmp_debug(SNMP_LOG_ERROR, "x");
  EXPECT_EQ(out(), std::string(4090, 'z'));
  EXPECT_EQ(snmpDebugFull, 1);
}

TEST_F(SnmpLog, HexDumps) {
  std::vector<uint8_t> value(300);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i);
  // Each of the 300 bytes holds its own index, so the dump text can be predicted.
  snmp_logvalue(value.data(), static_cast<int>(value.size()));
  std::string text = out();
  std::vector<std::string> lines;
  // Splits the text at each CR LF, since every logged line ends with one.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // 256 bytes make ten lines of 24 and one of 16, and the last line starts at byte 240 (F0).
  ASSERT_EQ(lines.size(), 11u) << "the first 256 octets, 24 a line";
  EXPECT_EQ(lines[0], "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 ");
  EXPECT_EQ(lines[10], "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ");

  debug_buf[0] = 0;
  snmp_logvalue(value.data(), 0);
  // Zero and negative lengths dump nothing.
  snmp_logvalue(value.data(), -5);
  EXPECT_EQ(out(), "");

  // snmp_showbuf needs the dump class and a class of its mask.
  const struct {
    uint32_t debug_mask;
    uint32_t mask;
    bool dumps;
  } cases[] = {
      {SNMP_LOG_ERROR, SNMP_LOG_ERROR, false},
      {SNMP_LOG_VALUE, SNMP_LOG_ERROR, false},
      {SNMP_LOG_VALUE | SNMP_LOG_ERROR, SNMP_LOG_ERROR, true},
      {SNMP_LOG_VALUE | SNMP_LOG_ERROR, SNMP_LOG_MIB, false},
  };
  for (const auto& c : cases) {
    debug_buf[0] = 0;
    debug_mask = c.debug_mask;
    snmp_showbuf(c.mask, value.data(), 2);
    // Two bytes dump as the single line "00 01 ".
    EXPECT_EQ(out(), c.dumps ? "00 01 \r\n" : "") << c.debug_mask << " " << c.mask;
  }
}

TEST_F(SnmpLog, MessageTraces) {
  // Type 2 prints as Response, and the three bindings show in the header as Bind=3.
  snmp_pdu& pdu = message(2, {{1, 3, 6, 1, 2, 1, 1, 5, 0}, {1, 3, 6, 1, 2, 1, 1, 6, 0}, {1, 3, 6, 1}});
  pdu.error_status = 2;
  snmp_addr addr = address();

  snmp_logmsg(SNMP_TRACE_SENT, &pdu, &addr);
  // debug_mask is 0 and no filter is set.
  EXPECT_EQ(out(), "") << "sent messages are traced only after \"log all\"";

  debug_mask = SNMP_LOG_SENT;
  snmp_logmsg(SNMP_TRACE_SENT, &pdu, &addr);
  // The mark holds no error class, so the red prefix is empty and the line begins with CR LF.
  EXPECT_EQ(out(),
            "\r\nlocal:4957 ==> 10.1.2.3:161 Type=Response, RID=1234, Error=2, Bind=3\x1b[37m\r\n"
            "oid[0]=1.3.6.1.2.1.1.5.0, vartype=04, msglen=3\r\n")
      << "without value dumps only the first binding is listed";

  debug_buf[0] = 0;
  debug_mask = SNMP_LOG_ERROR | SNMP_LOG_VALUE;
  pdu.pdu_type = 0;
  pdu.request_id = 0x80000001;
  // SNMP_TRACE_FAILED shares its bit with SNMP_LOG_ERROR, so the trace is red and uses "<=>". Type
  // 0 prints as Get.
  snmp_logmsg(SNMP_TRACE_FAILED, &pdu, &addr);
  EXPECT_EQ(out(),
            kRed + "\r\nlocal:4957 <=> 10.1.2.3:161 Type=Get, RID=-2147483647, Error=2, Bind=3\x1b[37m\r\n"
                   "oid[0]=1.3.6.1.2.1.1.5.0, vartype=04, msglen=3\r\n61 62 63 \r\n"
                   "oid[1]=1.3.6.1.2.1.1.6.0, vartype=04, msglen=3\r\n61 62 63 \r\n"
                   "oid[2]=1.3.6.1, vartype=04, msglen=3\r\n61 62 63 \r\n");

  // Received messages (mask 0) and messages of 16 bindings and more.
  debug_buf[0] = 0;
  debug_mask = SNMP_LOG_VALUE;
  // Mark 0 matches no class, so only a filter can let the message through.
  snmp_logmsg(SNMP_TRACE_RECEIVED, &pdu, &addr);
  EXPECT_EQ(out(), "") << "a received message is traced only through a filter";
  std::vector<std::vector<uint32_t>> many(16, std::vector<uint32_t>{1, 3});
  // Overwrites pdu, because message() reuses one static PDU. Type 9 lies beyond the name table.
  snmp_pdu& big = message(9, many);
  // A filter with no conditions and any type matches every message.
  add_filter(snmp_filter{0, SNMP_FILTER_ANY_TYPE, 0, 0, {}, 0, 0});
  snmp_logmsg(SNMP_TRACE_RECEIVED, &big, &addr);
  std::string text = out();
  // rfind from position 0 checks that the text starts with this header.
  EXPECT_EQ(text.rfind("\r\nlocal:4957 <=> 10.1.2.3:161 Type=Unknown, RID=1234, Error=0, Bind=16", 0), 0u) << text;
  EXPECT_NE(text.find("oid[15]=1.3, vartype=04, msglen=3\r\n"), std::string::npos) << "every binding is listed";
}

TEST_F(SnmpLog, OidText) {
  const struct {
    std::vector<uint32_t> oid;
    int oidlen;
    const char* text;
  } cases[] = {
      {{}, 0, ""},
      {{1}, 1, "1"},
      {{1, 3, 6, 1, 4, 1, 32473}, 7, "1.3.6.1.4.1.32473"},
      {{1, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}, 5, "1.3.2147483647.-2147483648.-1"},
  };
  char text[SNMP_OID_TEXT];
  for (const auto& c : cases) {
    // Sub-identifiers print as signed 32-bit numbers, so 0x80000000 shows as -2147483648 and
    // 0xFFFFFFFF as -1.
    EXPECT_EQ(oid2str(text, c.oid.data(), c.oidlen), 1);
    EXPECT_STREQ(text, c.text);
  }

  // The longest text fits, and more than 32 sub-identifiers are cut.
  uint32_t longest[40];
  std::fill(std::begin(longest), std::end(longest), 0x80000000);
  // Forty sub-identifiers are given, and only the first 32 are printed.
  oid2str(text, longest, 40);
  std::string expected = "-2147483648";
  for (int i = 1; i < 32; ++i) expected += ".-2147483648";
  EXPECT_EQ(text, expected);
  // 32 x 11 characters and 31 dots make 383, plus the NUL.
  EXPECT_LE(expected.size() + 1, sizeof text);
}

TEST_F(SnmpLog, Filters) {
  snmp_pdu& get = message(0, {{1, 3, 6, 1, 4, 1, 32473, 1, 1}});
  snmp_addr addr = address();
  EXPECT_EQ(snmp_filter_msg(&get, &addr), 0) << "no filter";

  auto filter = [](uint8_t flag, uint8_t type, std::vector<uint32_t> oid = {}, const char* ip = "0.0.0.0",
                   uint16_t lport = 0, uint16_t rport = 0) {
    snmp_filter f{};
    f.flag = flag;
    f.type = type;
    f.oidlen = static_cast<uint8_t>(oid.size());
    std::copy(oid.begin(), oid.end(), f.oid);
    f.ip = inet_addr(ip);
    f.local_port = lport;
    f.remote_port = rport;
    return f;
  };
  std::vector<uint32_t> prefix = {1, 3, 6, 1, 4, 1, 32473};
  std::vector<uint32_t> too_long(32, 1);
  const struct {
    const char* name;
    snmp_filter f;
    bool matches;
  } cases[] = {
      {"any type", filter(0, 255), true},
      {"same type", filter(0, 0), true},
      {"other type", filter(0, 3), false},
      {"address", filter(SNMP_FILTER_IP, 255, {}, "10.1.2.3"), true},
      {"other address", filter(SNMP_FILTER_IP, 255, {}, "10.1.2.4"), false},
      {"OID prefix", filter(SNMP_FILTER_OID, 255, prefix), true},
      {"whole OID", filter(SNMP_FILTER_OID, 255, {1, 3, 6, 1, 4, 1, 32473, 1, 1}), true},
      {"other OID", filter(SNMP_FILTER_OID, 255, {1, 3, 6, 1, 4, 1, 32474}), false},
      {"OID longer than the message's", filter(SNMP_FILTER_OID, 255, {1, 3, 6, 1, 4, 1, 32473, 1, 1, 0}), false},
      {"OID condition without sub-identifiers", filter(SNMP_FILTER_OID, 255), false},
      {"OID condition of 32 sub-identifiers", filter(SNMP_FILTER_OID, 255, too_long), false},
      {"local port", filter(SNMP_FILTER_LOCAL_PORT, 255, {}, "0.0.0.0", 4957), true},
      {"other local port", filter(SNMP_FILTER_LOCAL_PORT, 255, {}, "0.0.0.0", 4958), false},
      {"remote port", filter(SNMP_FILTER_REMOTE_PORT, 255, {}, "0.0.0.0", 0, 161), true},
      {"other remote port", filter(SNMP_FILTER_REMOTE_PORT, 255, {}, "0.0.0.0", 0, 162), false},
      {"all conditions", filter(15, 0, prefix, "10.1.2.3", 4957, 161), true},
      {"all but one", filter(15, 0, prefix, "10.1.2.3", 4957, 162), false},
  };
  // Each case runs alone: the index is reset so that only its filter is in use.
  for (const auto& c : cases) {
    SnmpFilterIndex = 0;
    add_filter(c.f);
    EXPECT_EQ(snmp_filter_msg(&get, &addr), c.matches ? 1 : 0) << c.name;
  }

  // A filter that tests the OID never matches a message without bindings.
  get.var_num = 0;
  SnmpFilterIndex = 0;
  add_filter(filter(SNMP_FILTER_OID, 255, {1, 3}));
  // A message without bindings fails the OID condition, even for a two-part prefix.
  EXPECT_EQ(snmp_filter_msg(&get, &addr), 0);
  // Restores the binding for the checks below, since get is the shared PDU.
  get.var_num = 1;

  // Any of the filters in use; those beyond the count are not looked at.
  SnmpFilterIndex = 0;
  add_filter(filter(0, 3));
  add_filter(filter(SNMP_FILTER_REMOTE_PORT, 255, {}, "0.0.0.0", 0, 161));
  EXPECT_EQ(snmp_filter_msg(&get, &addr), 1);
  // Only the first filter is looked at. Its type 3 (Set) does not match a Get.
  SnmpFilterIndex = 1;
  EXPECT_EQ(snmp_filter_msg(&get, &addr), 0);

  // A filter on the local port traces every message of that port.
  SnmpFilterIndex = 0;
  add_filter(filter(SNMP_FILTER_LOCAL_PORT, 255, {}, "0.0.0.0", 4957));
  // Every type is traced through the local-port filter, even though debug_mask is 0.
  for (uint8_t type : {0, 2, 3, 7, 8}) {
    debug_buf[0] = 0;
    get.pdu_type = type;
    snmp_logmsg(SNMP_TRACE_RECEIVED, &get, &addr);
    EXPECT_NE(out().find("local:4957 <=> 10.1.2.3:161 Type="), std::string::npos) << int(type);
  }
  // On another local port the filter no longer matches, so nothing is traced.
  addr.local_port = 4956;
  debug_buf[0] = 0;
  snmp_logmsg(SNMP_TRACE_RECEIVED, &get, &addr);
  EXPECT_EQ(out(), "");
}

TEST(SnmpCounters, SlotOfTheQuarterHour) {
  const struct {
    int hour, minute, slot;
  } cases[] = {{0, 0, 0}, {0, 14, 0}, {0, 15, 1}, {13, 30, 54}, {13, 44, 54}, {23, 45, 95}, {23, 59, 95}};
  for (const auto& c : cases) {
    tm t{};
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    EXPECT_EQ(snmp_csta_slot(t), c.slot) << c.hour << ":" << c.minute;
  }
  // Holds because OpeningASlotClearsAndStampsIt sets pCsta back to the start of the table at its
  // end.
  EXPECT_EQ(pCsta, SnmpCsta) << "counting works before the engine opens a slot";
}

TEST(SnmpCounters, OpeningASlotClearsAndStampsIt) {
  FakeClock clock;
  ScopedClock use(&clock);
  // Filling every slot with 0xAB shows which bytes snmp_csta_open clears.
  std::memset(SnmpCsta, 0xAB, sizeof SnmpCsta);
  // At 22:13:20 on the fake clock the slot is 22 x 4 + 13 / 15 = 88.
  const time_t now = 1700000000;  // 22:13:20 UTC
  snmp_csta_open(now);
  EXPECT_EQ(snmp_ins, 88);
  EXPECT_EQ(pCsta, &SnmpCsta[88]);
  EXPECT_EQ(pCsta->timestamp, 1700000000u);
  EXPECT_EQ(pCsta->fail_parse, 0u);
  EXPECT_EQ(pCsta->fail_build, 0u);
  EXPECT_EQ(SnmpCsta[87].get_in, 0xABABABABu) << "the other slots keep the day's counts";

  // With the clock 2 h 30 min ahead, 22:13:20 becomes 00:43:20, which is slot 0 x 4 + 43 / 15 = 2.
  clock.set_utc_offset(2 * 3600 + 1800);  // 00:43:20 local
  snmp_csta_open(now);
  EXPECT_EQ(snmp_ins, 2);
  // Opening slot 2 left slot 88 as it was.
  EXPECT_EQ(SnmpCsta[88].timestamp, 1700000000u);
  // Restores the shared counters, the pointer and the slot index for later tests.
  std::memset(SnmpCsta, 0, sizeof SnmpCsta);
  pCsta = SnmpCsta;
  snmp_ins = 0;
}

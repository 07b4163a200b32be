// SNMP message builder and parser: the small codecs, byte-level encoding
// rules, real net-snmp traffic, and every refusal of the parser.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "snmp.h"
#include "snmp_capture.h"
#include "snmp_test_util.h"
#include "snmpdebug.h"
#include "snmpv3AuthCry.h"

using namespace snmp_test;

namespace {

// Two fixed OIDs used as binding names throughout; the parse checks expect kSysDescr to read back
// as 1.3.6.1.2.1.1.1.0.
const std::vector<uint32_t> kSysDescr = {1, 3, 6, 1, 2, 1, 1, 1, 0};
const std::vector<uint32_t> kSysName = {1, 3, 6, 1, 2, 1, 1, 5, 0};

// The builder's return value and a copy of the octets it wrote. The copy is empty whenever the
// result is zero or negative.
struct Built {
  int result;
  Bytes bytes;
};
// Builds into a stack buffer 64 octets larger than SNMP_MSG_MAX_BUILT. Any write past the returned
// length, or any write at all on a refusal, changes a sentinel octet and is reported as a failure
// instead of passing unseen. The address is passed through to the builder, which uses it for
// SNMPv3 to pick the user (see VersionsAndSecurityFlags).
Built build(snmp_pdu& pdu, uint32_t ip = 0x0100007f, uint16_t port = 16290) {
  BYTE buf[SNMP_MSG_MAX_BUILT + 64];
  // 0xEE is the sentinel the loop below looks for after the build.
  std::memset(buf, 0xEE, sizeof buf);
  int n = build_snmpmsg(buf, &pdu, ip, port);
  // Nothing is written beyond the message, nor anything at all on refusal.
  int end = n > 0 ? n : 0;
  // The check starts at the message's end, or at zero when the builder refused.
  for (size_t i = end; i < sizeof buf; ++i)
    if (buf[i] != 0xEE) ADD_FAILURE() << "builder wrote octet " << i << " of a message of " << n;
  return {n, Bytes(buf, buf + end)};
}

// result is scan_snmpmsg's return: 1 when the message was read and -1 when it was refused, as the
// tests below expect. status carries the SNMPv3 security outcome.
struct Parsed {
  int result;
  BYTE status;
  std::unique_ptr<snmp_pdu> pdu;
};
// Takes the octets by value, so the buffer stays alive for the whole scan. A new pdu is made for
// every call, so fields from an earlier parse cannot show up in a later one.
Parsed parse(Bytes msg) {
  Parsed p{0, 0, new_pdu(0, 0)};
  p.result = scan_snmpmsg(msg.data(), static_cast<int>(msg.size()), p.pdu.get(), &p.status);
  return p;
}

class SnmpMsg : public ::testing::Test {
 protected:
  // reset_engine puts community, version, users and engine back into a known state before each
  // test. Limiting debug_mask to errors keeps log() down to the error lines that the tests compare
  // exactly.
  void SetUp() override {
    reset_engine();
    debug_mask = SNMP_LOG_ERROR;
  }
  // Resetting again on the way out keeps one test's users or version from reaching the next.
  void TearDown() override { reset_engine(); }
  // debug_buf collects every log line written since it was last cleared. clear_log truncates it at
  // the first character, so a later comparison sees only the lines of the next call.
  static std::string log() { return debug_buf; }
  static void clear_log() { debug_buf[0] = 0; }
};

}  // namespace

TEST_F(SnmpMsg, IntegerCodecs) {
  // The shortest two's-complement content of a non-negative value, as
  // Python's int.to_bytes(n, 'big', signed=True) makes it.
  const struct {
    uint32_t val;
    const char* content;
  } cases[] = {{0, "00"},
               {0x7F, "7f"},
               {0x80, "0080"},
               {255, "00ff"},
               {0x7FFF, "7fff"},
               {0x8000, "008000"},
               {0x7FFFFF, "7fffff"},
               {0x800000, "00800000"},
               {0x7FFFFFFF, "7fffffff"},
               {0x80000000, "0080000000"},
               {0xFFFFFFFF, "00ffffffff"}};
  // Each value is encoded, then decoded back. Worked: 0x80 has its top bit set, so a 00 octet is
  // put in front to keep it positive, giving 0080. 0xFFFFFFFF likewise needs five octets,
  // 00ffffffff.
  for (const auto& c : cases) {
    BYTE buf[8];
    int n = encode_integer(buf, c.val);
    EXPECT_EQ(hex(buf, n), c.content) << c.val;
    EXPECT_EQ(decode_integer(buf, n), c.val);
  }

  const struct {
    const char* octets;
    uint32_t val;
  } reads[] = {{"", 0}, {"ff", 255}, {"ffff", 0xFFFF}, {"0000000100", 256}, {"0102030405", 0x02030405}};
  for (const auto& r : reads) {
    Bytes b = unhex(r.octets);
    EXPECT_EQ(decode_integer(b.data(), static_cast<int>(b.size())), r.val) << r.octets;
  }
  // With 255 octets of 0x11, each new octet pushes an older one out of the top, so only the last
  // four remain.
  Bytes many(255, 0x11);
  EXPECT_EQ(decode_integer(many.data(), 255), 0x11111111u) << "only the low 32 bits survive";
}

TEST_F(SnmpMsg, LengthOctets) {
  const struct {
    const char* octets;
    int result;
    uint32_t len;
  } cases[] = {
      {"00", 1, 0},          {"7f", 1, 127},        {"8180", 2, 128},
      {"820100", 3, 256},    {"83010000", 4, 65536}, {"84fffffff0", 5, 0xFFFFFFF0},
      {"80", 1, 0xFFFFFFFF},  // indefinite form
      {"85ffffffffff", -1, 0},
  };
  // get_len returns how many length octets it used, or -1. 81 80 uses one following octet (0x80 =
  // 128). 82 01 00 gives 256. 84 takes four following octets. 85 asks for five and is refused. The
  // indefinite form 80 returns 1 with length 0xFFFFFFFF.
  for (const auto& c : cases) {
    Bytes b = unhex(c.octets);
    DWORD len = 0;
    EXPECT_EQ(get_len(b.data(), &len), c.result) << c.octets;
    // The length is compared only when get_len accepted the octets.
    if (c.result > 0) {
      EXPECT_EQ(len, c.len) << c.octets;
    }
  }
}

// Every SNMPv1 and SNMPv2c request and response net-snmp sent, rebuilt from
// tshark's reading of it, comes out octet for octet as net-snmp wrote it.
TEST_F(SnmpMsg, BuilderMatchesNetSnmp) {
  // The community the captured traffic used, so rebuilt messages can match octet for octet.
  ASSERT_EQ(snmp_set_community("omcpub"), 1);
  int compared = 0;
  for (const Datagram& d : captured_traffic()) {
    // SNMPv3 datagrams and SNMPv1 traps are skipped. Every other captured datagram is rebuilt.
    if (d.version == 3 || d.pdu == PDU_TRAP_V1) continue;
    // The global snmpVersion decides the version field the builder writes.
    snmpVersion = static_cast<uint8_t>(d.version);
    auto pdu = new_pdu(static_cast<uint8_t>(d.pdu), static_cast<uint32_t>(d.request_id));
    // A GetBulk keeps non_repeaters and max_repetitions where other PDUs keep error-status and
    // error-index, so only one pair is filled in.
    if (d.pdu == PDU_GETBULK) {
      pdu->non_repeaters = static_cast<uint32_t>(d.non_repeaters);
      pdu->max_repetitions = static_cast<uint32_t>(d.max_repetitions);
    } else {
      pdu->error_status = static_cast<uint8_t>(d.error_status);
      pdu->error_index = static_cast<uint8_t>(d.error_index);
    }
    // Each binding gets the OID, tag and value exactly as the capture gives them.
    for (const Binding& b : d.bindings) add_binding(*pdu, oid_of(b.oid), b.tag, b.value);
    Built m = build(*pdu);
    EXPECT_EQ(hex(m.bytes), hex(d.payload)) << d.name << " type " << d.pdu;
    ++compared;
  }
  // The count keeps the loop from passing with nothing compared if the capture or the filter above
  // changes.
  EXPECT_EQ(compared, 17);
}

TEST_F(SnmpMsg, RequestIdEncodings) {
  // 30 L 02 01 01 04 06 "public" A0 L: the request id starts at octet 15.
  const struct {
    uint32_t id;
    const char* encoded;
  } cases[] = {{0, "020100"},           {0x7F, "02017f"},         {0x80, "02020080"},
               {0x7FFF, "02027fff"},    {0x8000, "0203008000"},   {0x7FFFFF, "02037fffff"},
               {0x7FFFFFFF, "02047fffffff"}, {0x80000000, "02050080000000"}, {0xFFFFFFFE, "020500fffffffe"}};
  // The request id is written as the shortest two's-complement INTEGER. 0x80 needs a leading 00,
  // so its length is 2. 0x80000000 and 0xFFFFFFFE need five content octets.
  for (const auto& c : cases) {
    auto pdu = new_pdu(PDU_GET, c.id);
    add_binding(*pdu, kSysDescr);
    Built m = build(*pdu);
    ASSERT_GT(m.result, 0);
    std::string expected = c.encoded;
    // Two hex characters per octet, so offset 30 in the string is octet 15, where the request id
    // starts.
    EXPECT_EQ(hex(m.bytes).substr(30, expected.size()), expected) << c.id;
  }

  // 0xFFFFFFFF is the one value the cases leave out. The builder refuses it with -1, and the log
  // line shows the value as -1.
  auto pdu = new_pdu(PDU_GET, 0xFFFFFFFF);
  add_binding(*pdu, kSysDescr);
  EXPECT_EQ(build(*pdu).result, -1);
  EXPECT_EQ(log(), error_line("Integer's value exceed limit.val=-1"));
}

TEST_F(SnmpMsg, ValuesThatTravelEmpty) {
  // Requests for values send NULL whatever the bindings hold.
  for (uint8_t type : {PDU_GET, PDU_GETNEXT, PDU_GETBULK}) {
    // Each request's bindings are given a value (an octet string and an integer 5) so the test can
    // show the values are dropped.
    auto pdu = new_pdu(type, 1000);
    add_binding(*pdu, kSysDescr, 0x04, octets("stale"));
    add_binding(*pdu, kSysName, 0x02, {0x05});
    Built m = build(*pdu);
    ASSERT_GT(m.result, 0);
    Parsed p = parse(m.bytes);
    ASSERT_EQ(p.result, 1);
    ASSERT_EQ(p.pdu->var_num, 2);
    for (int i = 0; i < 2; ++i) {
      // The caller's bindings are also rewritten to NULL with length 0, not only the octets on the
      // wire.
      EXPECT_EQ(pdu->var[i].vartype, SNMP_NULL) << "the builder changes the caller's binding";
      EXPECT_EQ(pdu->var[i].msglen, 0);
      EXPECT_EQ(p.pdu->var[i].vartype, SNMP_NULL);
      EXPECT_EQ(p.pdu->var[i].msglen, 0);
    }
  }

  // Other messages carry values, except for the types that have none.
  auto rsp = new_pdu(PDU_RESPONSE, 1000);
  // In a Response an octet string travels as given.
  add_binding(*rsp, kSysDescr, 0x04, octets("agent"));
  // NULL and the three exception tags (0x80, 0x81, 0x82, as the types table below lists) are sent
  // with no content. The five octets given here are dropped, and the caller's msglen is set to 0
  // as well.
  for (uint8_t type : {SNMP_NULL, SNMP_NO_SUCH_OBJECT, SNMP_NO_SUCH_INSTANCE, SNMP_END_OF_MIB_VIEW})
    add_binding(*rsp, kSysName, type, octets("junk!"));
  add_binding(*rsp, kSysName, 0x44, {});  // an unusual tag is carried as given
  Built m = build(*rsp);
  Parsed p = parse(m.bytes);
  ASSERT_EQ(p.result, 1);
  ASSERT_EQ(p.pdu->var_num, 6);
  EXPECT_EQ(p.pdu->var[0].msglen, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.pdu->var[0].msg), 5), "agent");
  // The expected tags in binding order after the first: NULL, the three exception tags, then 0x44
  // exactly as given.
  const uint8_t types[] = {0x05, 0x80, 0x81, 0x82, 0x44};
  for (int i = 1; i < 6; ++i) {
    EXPECT_EQ(p.pdu->var[i].vartype, types[i - 1]);
    EXPECT_EQ(p.pdu->var[i].msglen, 0);
    EXPECT_EQ(rsp->var[i].msglen, 0);
  }
}

TEST_F(SnmpMsg, LengthRule) {
  const struct {
    int length;
    const char* header;
  } cases[] = {{0, "0400"}, {127, "047f"}, {128, "048180"}, {255, "0481ff"}, {256, "04820100"}, {1400, "04820578"}};
  // Each case builds a SET with one octet string of n octets and checks its tag and length octets.
  // Worked: 127 still fits the short form 7f, but 128 needs 81 80. 1400 = 0x0578 needs two length
  // octets, giving 04 82 05 78.
  for (const auto& c : cases) {
    auto pdu = new_pdu(PDU_SET, 1000);
    add_binding(*pdu, kSysDescr, 0x04, Bytes(c.length, 'v'));
    Built m = build(*pdu);
    ASSERT_GT(m.result, 0) << c.length;
    // The value sits at the end of the message.
    std::string h = hex(m.bytes);
    // The value is last in the message, so its header starts 2*length + header-size hex characters
    // before the end.
    EXPECT_EQ(h.substr(h.size() - 2 * c.length - strlen(c.header), strlen(c.header)), c.header);
  }

  auto pdu = new_pdu(PDU_SET, 1000);
  // A negative msglen is refused with 0, not -1, and one log line.
  add_binding(*pdu, kSysDescr, 0x04).msglen = -1;
  EXPECT_EQ(build(*pdu).result, 0);
  EXPECT_EQ(log(), error_line("length should be larger than zero."));
}

TEST_F(SnmpMsg, OidEncodings) {
  // SNMP_MAX_OID sub-identifiers, the most a binding holds. The first two arcs, 1.3, pack into 2b.
  // Every later 5 is below 128 and takes one octet, so the content length is 1f.
  std::vector<uint32_t> longest(SNMP_MAX_OID, 5);  // as many as a binding holds
  longest[0] = 1;
  longest[1] = 3;
  const std::string longest_encoded = "061f2b" + hex(Bytes(SNMP_MAX_OID - 2, 5));
  const struct {
    std::vector<uint32_t> oid;
    const char* encoded;  // nullptr: refused
  } cases[] = {
      {{1, 3, 6, 1, 4, 1, 32473}, "06082b0601040181fd59"},
      {{1, 3, 0xFFFFFFFF}, "06062b8fffffff7f"},
      {{1, 3, 127, 128, 16383, 16384}, "06092b7f8100ff7f818000"},
      {{0, 39}, "060127"},
      {{2, 39}, "060177"},
      {{3, 135}, "0601ff"},
      {{3, 136}, nullptr},  // would not fit its octet
      {{4, 0}, nullptr},
      {{1, 40}, nullptr},
      {{1}, nullptr},
      {longest, longest_encoded.c_str()},
  };
  // The first two arcs x.y become the single value 40x+y. So {0,39} gives 27, {2,39} gives 119 =
  // 77, and {3,135} gives 255 = ff. {3,136} would need 256, which does not fit one octet. Later
  // arcs use seven bits per octet: 32473 = 1*16384 + 125*128 + 89 gives 81 fd 59, and 16384 gives
  // 81 80 00.
  for (const auto& c : cases) {
    clear_log();
    auto pdu = new_pdu(PDU_GET, 1000);
    add_binding(*pdu, c.oid);
    Built m = build(*pdu);
    if (c.encoded == nullptr) {
      // A refused OID makes the whole build return 0 and writes nothing to the log.
      EXPECT_EQ(m.result, 0) << c.oid.size();
      EXPECT_EQ(log(), "") << "no log line";
      continue;
    }
    ASSERT_GT(m.result, 0);
    std::string h = hex(m.bytes);
    // A GET always sends NULL, so the encoded OID is followed by 05 00 at the message's end.
    std::string e = std::string(c.encoded) + "0500";
    EXPECT_EQ(h.substr(h.size() - e.size()), e);
  }
  // A binding that claims more sub-identifiers than it holds.
  auto pdu = new_pdu(PDU_GET, 1000);
  // oidlen is set one above what the binding holds. The build returns 0 without a log line.
  add_binding(*pdu, longest).oidlen = SNMP_MAX_OID + 1;
  clear_log();
  EXPECT_EQ(build(*pdu).result, 0);
  EXPECT_EQ(log(), "");
}

// The room check runs from the last binding to the first: bindings that fit
// are sent, with tooBig and the index of the first that did not.
TEST_F(SnmpMsg, TooBigKeepsTheLaterBindings) {
  const struct {
    uint8_t version;
    std::vector<int> values;
    int error_index;  // -1: everything fits
    int bindings_sent;
  } cases[] = {
      {1, {1400}, -1, 1},     {1, {1401}, 0, 0},       {1, {600, 600, 600}, 0, 2},
      {1, {10, 1390, 5}, 1, 1}, {0, {700, 700}, 0, 1}, {3, {1314}, -1, 1},
      {3, {1315}, 0, 0},      {3, {650, 650}, 0, 1},
  };
  // Worked: in {10, 1390, 5} the check starts from the last binding. 5 fits, then 1390 does not,
  // so the error index is 1 and only the last binding is sent; the first binding is never reached,
  // though 10 octets would fit. In {600, 600, 600} the last two fit and index 0 does not. The
  // SNMPv3 limit is lower: 1314 fits where 1315 does not, against 1400 and 1401 for version 1.
  for (const auto& c : cases) {
    // Every case resets the engine and the log mask, because the cases switch version and add
    // users.
    reset_engine();
    debug_mask = SNMP_LOG_ERROR;
    snmpVersion = c.version;
    // SNMPv3 needs a user for the default remote, which request_header below names.
    if (c.version == 3) add_user(0, "noauthuser", 0, ENGINE_REMOTE_DEFAULT);
    auto pdu = new_pdu(PDU_RESPONSE, 1000);
    for (size_t i = 0; i < c.values.size(); ++i)
      add_binding(*pdu, {1, 3, 6, 1, 4, 1, 32473, static_cast<uint32_t>(i)}, 0x04, Bytes(c.values[i], 'x'));
    // The arguments are msgID, flags, engine id, boots, time and user, as the reply check in
    // VersionsAndSecurityFlags reads them back. Here: msgID 1, no flags, empty engine id, zero
    // boots and time.
    request_header(*pdu, 1, 0, "", 0, 0, "noauthuser");
    Built m = build(*pdu);
    ASSERT_GT(m.result, 0);
    Parsed p = parse(m.bytes);
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.pdu->var_num, c.bindings_sent);
    if (c.error_index < 0) {
      EXPECT_EQ(p.pdu->error_status, 0);
      EXPECT_EQ(log(), "");
      continue;
    }
    // tooBig and its index are written into the caller's pdu, not only into the message.
    EXPECT_EQ(pdu->error_status, SNMP_ERR_TOO_BIG);
    EXPECT_EQ(pdu->error_index, c.error_index);
    EXPECT_EQ(p.pdu->error_status, SNMP_ERR_TOO_BIG);
    EXPECT_EQ(p.pdu->error_index, c.error_index);
    // The sent bindings are the last ones.
    for (int i = 0; i < p.pdu->var_num; ++i)
      EXPECT_EQ(p.pdu->var[i].oid[7], static_cast<uint32_t>(c.values.size() - c.bindings_sent + i));
    // The total length differs from case to case, so the line is checked in two pieces.
    EXPECT_NE(log().find("Totol length("), std::string::npos);
    EXPECT_NE(log().find(") exceed limit(1500):current varindex = " + std::to_string(c.error_index)),
              std::string::npos);
  }

  // The exact line, and an error status already set stays.
  clear_log();
  snmpVersion = 1;
  auto pdu = new_pdu(PDU_RESPONSE, 1000);
  // An error status already present is kept. The builder still logs the overflow but does not
  // overwrite 5 and 2 with tooBig.
  pdu->error_status = 5;
  pdu->error_index = 2;
  add_binding(*pdu, kSysDescr, 0x04, Bytes(1401, 'x'));
  ASSERT_GT(build(*pdu).result, 0);
  EXPECT_EQ(log(), error_line("Totol length(1401) exceed limit(1500):current varindex = 0"));
  EXPECT_EQ(pdu->error_status, 5);
  EXPECT_EQ(pdu->error_index, 2);

  // A value above 1600 octets ends the build.
  clear_log();
  auto huge = new_pdu(PDU_RESPONSE, 1000);
  add_binding(*huge, kSysDescr, 0x04, {});
  // Only msglen is set, with no data behind it. The length alone above 1600 makes the build return
  // 0, and the error index names that binding.
  add_binding(*huge, kSysName, 0x04, {}).msglen = 1601;
  EXPECT_EQ(build(*huge).result, 0);
  EXPECT_EQ(huge->error_status, SNMP_ERR_TOO_BIG);
  EXPECT_EQ(huge->error_index, 1);
  EXPECT_EQ(log(), error_line("Variable's length(1601) exceed limit:varindex = 1"));
}

TEST_F(SnmpMsg, WholeMessageLimit) {
  // Bindings of 151 octets with nothing in the value: ten pass the room
  // check but make a message of more than 1513 octets.
  std::vector<uint32_t> oid(31, 0xFFFFFFFF);
  oid[0] = 1;
  oid[1] = 3;
  const struct {
    int bindings;
    int varindex;
  } cases[] = {{10, 255}, {11, 0}};
  // Each binding has 151 octets of content plus a three-octet header, so 154 octets. Nine make a
  // message of 1419, and ten make 1419 + 154 = 1573. With ten, no binding was left out, and the
  // log reports varindex 255. With eleven, the room check leaves out the first binding (varindex
  // 0), so the same ten are measured.
  for (const auto& c : cases) {
    clear_log();
    auto pdu = new_pdu(PDU_RESPONSE, 1000);
    for (int i = 0; i < c.bindings; ++i) add_binding(*pdu, oid);
    EXPECT_EQ(build(*pdu).result, 0);
    std::string expected = "Build_msg 's length(1573) exceed limit:varindex = " + std::to_string(c.varindex);
    EXPECT_NE(log().find(expected), std::string::npos) << log();
  }
  auto pdu = new_pdu(PDU_RESPONSE, 1000);
  for (int i = 0; i < 9; ++i) add_binding(*pdu, oid);
  // Nine bindings fit the whole-message limit and build in full.
  EXPECT_EQ(build(*pdu).result, 1419);
}

TEST_F(SnmpMsg, CommunityAndBulkFields) {
  // 33 characters are refused with 0 and the community already set stays. 32 characters are the
  // longest accepted.
  EXPECT_EQ(snmp_set_community(std::string(33, 'c').c_str()), 0);
  EXPECT_STREQ(snmpCommunity, "public");  // left as the test set it
  ASSERT_EQ(snmp_set_community(std::string(32, 'c').c_str()), 1);
  // Version 0 goes out as INTEGER 00.
  snmpVersion = 0;
  auto pdu = new_pdu(PDU_GETBULK, 7);
  pdu->non_repeaters = 0x1C8;
  pdu->max_repetitions = 0x10A;
  // error_status is set to show that a GetBulk writes its bulk fields in that place instead.
  pdu->error_status = 3;
  add_binding(*pdu, kSysDescr);
  Built m = build(*pdu);
  // The expected octets are assembled with tlv and cat, so every length is computed independently
  // of the builder.
  Bytes expected = tlv(0x30, cat({unhex("020100"), tlv(0x04, Bytes(32, 'c')),
                                  tlv(0xA5, cat({unhex("020107" "0201c8" "02010a"),
                                                 tlv(0x30, tlv(0x30, unhex("06082b06010201010100" "0500")))}))}));
  EXPECT_EQ(hex(m.bytes), hex(expected));
}

TEST_F(SnmpMsg, VersionsAndSecurityFlags) {
  // privuser is tied to the peer at 0x0100007f. authuser is the default for any other address, and
  // a build's address decides which of the two signs the message.
  add_user(3, "privuser", 3, ENGINE_REMOTE_PEER).remote_ip = 0x0100007f;
  add_user(4, "authuser", 1, ENGINE_REMOTE_DEFAULT);
  init_engine_para();
  const char* kOurEngineId = "80001f88046f6d636e6f6465";
  set_hex(manager_engine.securityEngineID, kOurEngineId);

  // SNMPv1/v2c: no SNMPv3 flags.
  auto v2 = new_pdu(PDU_GET, 1000);
  // Under v1/v2c the builder clears any SNMPv3 flags the caller left and sets msgMaxSize to 1600.
  v2->msgGlobalData.msgFlags = 7;
  add_binding(*v2, kSysDescr);
  ASSERT_GT(build(*v2).result, 0);
  EXPECT_EQ(v2->msgGlobalData.msgFlags, 0);
  EXPECT_EQ(v2->msgGlobalData.msgMaxSize, 1600u);

  snmpVersion = 3;
  const struct {
    uint8_t type;
    uint32_t ip;
    uint8_t flags;
    const char* user;
  } cases[] = {
      {PDU_GET, 0x0100007f, 0x07, "privuser"},      {PDU_SET, 0x0200007f, 0x05, "authuser"},
      {PDU_GETNEXT, 0x0100007f, 0x07, "privuser"},  {PDU_TRAP_V2, 0x0100007f, 0x03, "privuser"},
      {PDU_TRAP_V2, 0x0300007f, 0x01, "authuser"},
  };
  // msgFlags bits follow RFC 3412: 0x01 auth, 0x02 priv, 0x04 reportable. privuser's GET gets 07
  // and authuser's SET gets 05. Traps lack the reportable bit and get 03 or 01.
  for (const auto& c : cases) {
    auto pdu = new_pdu(c.type, 1000);
    add_binding(*pdu, kSysDescr);
    Built m = build(*pdu, c.ip);
    ASSERT_GT(m.result, 0);
    EXPECT_EQ(pdu->msgGlobalData.msgFlags, c.flags) << int(c.type);
    EXPECT_EQ(pdu->msgGlobalData.msgMaxSize, 1600u);
    EXPECT_STREQ(pdu->msgSecurityParameters.msgUserName, c.user);
    // A trap names its sender's engine, ours: read by another engine, with
    // the user's keys localized to ours.
    const bool trap = c.type == PDU_TRAP_V2;
    const char* named = trap ? kOurEngineId : kAgentEngineId;
    // The parser is given another engine id for this one parse. It is set back before any check,
    // so the next case builds under ours again.
    if (trap) set_hex(manager_engine.securityEngineID, "80001f8804726563656976ff");
    Parsed p = parse(m.bytes);
    set_hex(manager_engine.securityEngineID, kOurEngineId);
    ASSERT_EQ(p.result, 1) << c.user;
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.pdu->msgVersion, 3u);
    EXPECT_EQ(p.pdu->msgGlobalData.msgFlags, c.flags);
    EXPECT_EQ(p.pdu->msgGlobalData.msgMaxSize, 1600u);
    EXPECT_EQ(p.pdu->msgGlobalData.msgSecurityModel, 3u);
    // The msgID the builder picked must come back unchanged.
    EXPECT_EQ(p.pdu->msgGlobalData.msgID, pdu->msgGlobalData.msgID);
    EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(p.pdu->msgSecurityParameters.msgAuthoritativeEngineID), 12), named);
    // The privacy parameters go out whenever the entry set their presence
    // bit, also without privacy.
    EXPECT_EQ(p.pdu->msgSecurityParameters.seqFlag, 0x3Fu);
    EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(p.pdu->msgData.plaintext.contextEngineID), 12), named);
    EXPECT_EQ(p.pdu->pdu_type, c.type);
    EXPECT_EQ(p.pdu->request_id, 1000u);
    ASSERT_EQ(p.pdu->var_num, 1);
    EXPECT_EQ(oid_text(p.pdu->var[0]), "1.3.6.1.2.1.1.1.0");
  }

  // A reply keeps the header it was given, without the reportable flag.
  auto rsp = new_pdu(PDU_RESPONSE, 1000);
  add_binding(*rsp, kSysDescr, 0x04, octets("omc"));
  // msgID 4242, flags 07, the agent's engine id, boots 9, time 0x12345, user privuser.
  request_header(*rsp, 4242, 0x07, kAgentEngineId, 9, 0x12345, "privuser");
  Built m = build(*rsp, 0x0100007f, 1);  // back to privuser's peer
  ASSERT_GT(m.result, 0);
  Parsed p = parse(m.bytes);
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.pdu->msgGlobalData.msgID, 4242u);
  // The 07 given comes back as 03: only the reportable bit is dropped.
  EXPECT_EQ(p.pdu->msgGlobalData.msgFlags, 0x03);
  EXPECT_EQ(p.pdu->msgSecurityParameters.msgAuthoritativeEngineBoots, 9u);
  EXPECT_EQ(p.pdu->msgSecurityParameters.msgAuthoritativeEngineTime, 0x12345u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.pdu->var[0].msg), p.pdu->var[0].msglen), "omc");

  // Without the auth flag nothing of the digest or salt is sent.
  auto plain = new_pdu(PDU_RESPONSE, 1000);
  add_binding(*plain, kSysDescr);
  // All of 0x3F is preset. The build clears the 0x30 bits, leaving 0x0F.
  plain->msgSecurityParameters.seqFlag = 0x3F;
  ASSERT_GT(build(*plain).result, 0);
  EXPECT_EQ(plain->msgSecurityParameters.seqFlag, 0x0Fu);
}

// The privacy salt is our engine's boots, then a count of this life's
// encryptions (RFC 3414 8.1.1.1.1; each half least significant byte
// first): within a life the count moves on with every message, and two
// lives that follow each other quickly, on the same clock and with the same
// count of messages built, never share one (which would repeat the IV under
// the same key). Each life is a process of its own.
TEST_F(SnmpMsg, PrivacySaltsNeverRepeatUnderAKey) {
  snmpVersion = 3;
  add_user(0, "privuser", 3, ENGINE_REMOTE_DEFAULT);
  init_engine_para();
  // A fixed clock, so the lives below cannot differ by the time they ran.
  FakeClock clock(1700000000);
  ScopedClock use(&clock);
  // Assembles four octets least significant first. The last shift is done on uint32_t so the top
  // bit does not go through a signed int.
  const auto le32 = [](const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; };
  // The salts of a life's first three messages, at engine boots `boots`.
  const auto life = [&](uint32_t boots) {
    // Each life is a forked child that starts from the parent's state at the fork, so the lives
    // differ only in the boots they are given. The pipe carries 8 salt octets per message back to
    // the parent.
    std::vector<Bytes> salts(3);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
      // The child writes only. _exit skips the test framework's and static cleanup in the child,
      // and the exit code reports a failed build or write.
      close(fds[0]);
      manager_engine.boots = boots;
      for (int i = 0; i < 3; ++i) {
        auto pdu = new_pdu(PDU_GET, 1000);
        add_binding(*pdu, kSysDescr);
        BYTE buf[SNMP_MSG_MAX_BUILT];
        if (build_snmpmsg(buf, pdu.get(), 0x0100007f, 16290) <= 0) _exit(1);
        // After a build, msgPrivacyParameters holds the 8-octet salt that was sent.
        if (write(fds[1], pdu->msgSecurityParameters.msgPrivacyParameters, 8) != 8) _exit(1);
      }
      _exit(0);
    }
    // Closing the parent's write end lets read see end of file if the child dies early. The checks
    // on the read count catch a short read.
    close(fds[1]);
    for (Bytes& salt : salts) {
      salt.resize(8);
      EXPECT_EQ(read(fds[0], salt.data(), 8), 8);
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child. A nonzero exit means one of its builds or writes failed.
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return salts;
  };
  // Two lives at boots 5 run back to back on the same clock, with the same number of messages.
  const std::vector<Bytes> fourth = life(4), fifth = life(5), again = life(5);
  // The first half of every salt is the life's boots.
  for (const Bytes& salt : fourth) EXPECT_EQ(le32(salt.data()), 4u) << hex(salt);
  for (const Bytes& salt : fifth) EXPECT_EQ(le32(salt.data()), 5u) << hex(salt);
  // The second half grows by exactly one per message within a life.
  EXPECT_EQ(le32(fourth[1].data() + 4), le32(fourth[0].data() + 4) + 1);
  EXPECT_EQ(le32(fourth[2].data() + 4), le32(fourth[0].data() + 4) + 2);
  // A life whose boots could not be kept counts from another place.
  EXPECT_NE(fifth[0], again[0]);
  std::vector<Bytes> all = fourth;
  all.insert(all.end(), fifth.begin(), fifth.end());
  all.insert(all.end(), again.begin(), again.end());
  // After sorting, equal salts sit next to each other, so adjacent_find finds any repeat among all
  // nine.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a salt met twice";
}

TEST_F(SnmpMsg, SecuredMessagesNeedTheUsersKeys) {
  snmpVersion = 3;
  // An authenticated user whose password is empty has no key.
  add_user(0, "nokey", 1, ENGINE_REMOTE_DEFAULT).authPassword[0] = 0;
  init_engine_para();
  auto get = new_pdu(PDU_GET, 1000);
  add_binding(*get, kSysDescr);
  EXPECT_EQ(build(*get).result, 0);
  EXPECT_EQ(log(), error_line("Build_msg: no key of userName = nokey"));

  // A Report for a user nobody knows goes out unauthenticated.
  auto report = new_pdu(PDU_REPORT, 1000);
  add_binding(*report, {1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0}, 0x41, {1});
  // The header is set by hand because a Report to an unknown user goes out without the header
  // request_header would make.
  report->msgGlobalData = HeaderData{0xFF, 77, 0, 0x05, 3};
  report->msgSecurityParameters.seqFlag = 0x08;
  snprintf(report->msgSecurityParameters.msgUserName, 32, "stranger");
  Built m = build(*report);
  ASSERT_GT(m.result, 0);
  Parsed p = parse(m.bytes);
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.status, 0);
  // The flags on the wire are 0 whatever the header asked for.
  EXPECT_EQ(p.pdu->msgGlobalData.msgFlags, 0);
  EXPECT_STREQ(p.pdu->msgSecurityParameters.msgUserName, "stranger");
  // With the 0x30 bits clear, the Report carries no authentication or privacy parameters.
  EXPECT_EQ(p.pdu->msgSecurityParameters.seqFlag & 0x30u, 0u);
}

// ---- parser ----

TEST_F(SnmpMsg, ParsesNetSnmpTraffic) {
  ASSERT_EQ(snmp_set_community("omcpub"), 1);
  // Registers the users the captured SNMPv3 traffic used, so those messages authenticate and
  // decrypt.
  add_capture_users();
  int parsed = 0;
  for (const Datagram& d : captured_traffic()) {
    SCOPED_TRACE(d.name + " type " + std::to_string(d.pdu));
    clear_log();
    Parsed p = parse(d.payload);
    // A v1 trap is refused, with two log lines: the wrong tag at octet 15, then the encoding error
    // at 17.
    if (d.pdu == PDU_TRAP_V1) {
      // The trap's enterprise OID stands where the request id belongs.
      EXPECT_EQ(p.result, -1);
      EXPECT_EQ(log(), error_line("scan_snmpmsg50: Wrong encoding of SNMP message. pos = 15") +
                           error_line("scan_snmpmsg52: ASN.1 encoding error.pos = 17"));
      continue;
    }
    ASSERT_EQ(p.result, 1);
    ++parsed;
    EXPECT_EQ(p.status, 0);
    // A clean parse writes nothing to the log.
    EXPECT_EQ(log(), "");
    const snmp_pdu& m = *p.pdu;
    EXPECT_EQ(m.msgVersion, static_cast<uint32_t>(d.version));
    EXPECT_EQ(m.pdu_type, d.pdu);
    EXPECT_EQ(m.request_id, static_cast<uint32_t>(d.request_id));
    // For a GetBulk the bulk fields fill their places, and error_status stays 0.
    if (d.pdu == PDU_GETBULK) {
      EXPECT_EQ(m.non_repeaters, static_cast<uint32_t>(d.non_repeaters));
      EXPECT_EQ(m.max_repetitions, static_cast<uint32_t>(d.max_repetitions));
      EXPECT_EQ(m.error_status, 0);
    } else {
      EXPECT_EQ(m.error_status, d.error_status);
      EXPECT_EQ(m.error_index, d.error_index);
    }
    ASSERT_EQ(m.var_num, d.bindings.size());
    for (size_t i = 0; i < d.bindings.size(); ++i) {
      EXPECT_EQ(oid_text(m.var[i]), d.bindings[i].oid);
      EXPECT_EQ(m.var[i].vartype, d.bindings[i].tag);
      EXPECT_EQ(hex(m.var[i].msg, m.var[i].msglen), hex(d.bindings[i].value));
    }
    // The rest applies only to SNMPv3.
    if (d.version != 3) continue;
    const UsmSecurityParameters& usm = m.msgSecurityParameters;
    EXPECT_EQ(m.msgGlobalData.msgFlags, d.flags.at(0));
    EXPECT_EQ(usm.msgUserName, d.user);
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(usm.msgAuthoritativeEngineID), d.engine_id.size()),
              hex(d.engine_id));
    EXPECT_EQ(usm.msgAuthoritativeEngineBoots, static_cast<uint32_t>(d.boots));
    EXPECT_EQ(usm.msgAuthoritativeEngineTime, static_cast<uint32_t>(d.time));
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(m.msgData.plaintext.contextEngineID), d.context_engine_id.size()),
              hex(d.context_engine_id));
    EXPECT_EQ(m.msgData.plaintext.contextName, d.context_name);
    // Bit 0x10 of seqFlag must be set exactly when the capture says authentication succeeded.
    EXPECT_EQ((usm.seqFlag & 0x10) != 0, d.auth_ok);
  }
  // The count keeps the test from passing with nothing parsed.
  EXPECT_EQ(parsed, 46);
}

TEST_F(SnmpMsg, CommunityCheck) {
  ASSERT_EQ(snmp_set_community("omcpub"), 1);
  // A v2c message with request id 1, error-status 5, error-index 0 and one NULL binding. Status 5
  // after the parse means the message's own field survived; 16 means the community was refused.
  auto message = [](uint8_t type, const std::string& community) {
    return tlv(0x30, cat({unhex("020101"), tlv(0x04, octets(community)),
                          tlv(static_cast<uint8_t>(0xA0 + type),
                              cat({unhex("020101020105020100"),
                                   tlv(0x30, tlv(0x30, cat({unhex("06082b06010201010100"), unhex("0500")})))}))}));
  };
  // Only an exact match is accepted: one character changed, missing or extra is refused, and so is
  // a prefix of ours. Traps pass with any community. An empty community matches only an empty one.
  // With no community set, only traps pass.
  const struct {
    const char* engine;
    uint8_t type;
    const char* received;
    uint8_t status;
  } cases[] = {
      {"omcpub", PDU_GET, "omcpub", 5},       // the message's own error-status
      {"omcpub", PDU_GET, "omcpuc", 16},      {"omcpub", PDU_GET, "omcpu", 16},
      {"omcpub", PDU_GET, "omcpubx", 16},     {"omcpub", PDU_GET, "", 16},
      {"omcpublic", PDU_RESPONSE, "omcpub", 16},  // a prefix of ours
      {"omcpub", PDU_TRAP_V2, "anything", 5}, {"omcpub", PDU_TRAP_V2, "", 5},
      {"", PDU_GET, "", 5},
      // No community set: nothing is accepted but traps.
      {nullptr, PDU_GET, "", 16},             {nullptr, PDU_GET, "public", 16},
      {nullptr, PDU_TRAP_V2, "", 5},
  };
  for (const auto& c : cases) {
    // snmp_set_community also returns 1 for nullptr and for an empty community.
    ASSERT_EQ(snmp_set_community(c.engine), 1);
    clear_log();
    Parsed p = parse(message(c.type, c.received));
    // A refused community still gives result 1. The refusal shows in the error status and one log
    // line.
    ASSERT_EQ(p.result, 1) << c.received;
    EXPECT_EQ(p.pdu->error_status, c.status) << (c.engine ? c.engine : "(unset)") << " / " << c.received;
    EXPECT_EQ(p.pdu->request_id, 1u);
    EXPECT_EQ(p.pdu->var_num, 1);
    EXPECT_EQ(log(), c.status == 16 ? error_line("scan_snmpmsg29: Authorization error.") : "");
  }

  // The received community is dumped, our own never shown.
  snmp_set_community("secret-ro");
  // SNMP_LOG_VALUE adds a hex dump after the error line.
  debug_mask = SNMP_LOG_ERROR | SNMP_LOG_VALUE;
  clear_log();
  parse(message(PDU_GET, "guess"));
  EXPECT_EQ(log(), error_line("scan_snmpmsg29: Authorization error.") + "67 75 65 73 73 \r\n");
}

TEST_F(SnmpMsg, MessageBoundaries) {
  ASSERT_EQ(snmp_set_community("omcpub"), 1);
  // The checks below assume the first captured datagram is the v1 GET.
  Datagram get = captured_traffic().at(0);
  ASSERT_EQ(get.name, "v1_get");

  // Octets after the outer sequence are not read.
  Bytes longer = cat({get.payload, unhex("deadbeef")});
  // Trailing octets past the outer sequence's length are ignored, and both bindings are still
  // read.
  Parsed p = parse(longer);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.pdu->var_num, 2);

  // More than 1536 octets: refused without a word.
  Bytes big = cat({get.payload, Bytes(1537 - get.payload.size(), 0)});
  EXPECT_EQ(parse(big).result, -1);
  big.pop_back();
  EXPECT_EQ(parse(big).result, 1);
  EXPECT_EQ(log(), "");
  BYTE status = 0;
  auto pdu = new_pdu(0, 0);
  // A negative length, or a null buffer with length 0, is refused with -1.
  EXPECT_EQ(scan_snmpmsg(get.payload.data(), -1, pdu.get(), &status), -1);
  EXPECT_EQ(scan_snmpmsg(nullptr, 0, pdu.get(), &status), -1) << "an empty datagram";

  // A value as long as a message can carry is read; one said to be longer
  // than 1500 octets is not.
  for (int n : {1480, 1501}) {
    clear_log();
    // tlv writes 04 82 05 c8 for 1480 octets. value[2] and value[3] are overwritten with the
    // claimed length: 1480 keeps 05 c8, and 1501 writes 05 dd.
    Bytes value = tlv(0x04, Bytes(1480, 'v'));
    value[2] = static_cast<uint8_t>(n >> 8);
    value[3] = static_cast<uint8_t>(n);
    Bytes msg = tlv(0x30, cat({unhex("020101"), tlv(0x04, octets("omcpub")),
                               tlv(0xA3, cat({unhex("020101020100020100"),
                                              tlv(0x30, tlv(0x30, cat({unhex("06082b06010201010100"), value})))}))}));
    Parsed q = parse(msg);
    if (n == 1480) {
      EXPECT_EQ(q.result, 1);
      EXPECT_EQ(q.pdu->var[0].msglen, 1480);
    } else {
      EXPECT_EQ(q.result, -1);
      EXPECT_EQ(log(), error_line("scan_snmpmsg68: Error length of variant.varindex = 0, length = 1501"));
    }
  }
}

// Refusals and faults of a SNMPv2c message: the GetRequest
// 30 37 | 02 01 01 | 04 06 omcpub | a0 2a | 02 04 <id> | 02 01 00 | 02 01 00 |
// 30 1c | 30 0c 06 08 <sysDescr.0> 05 00 | 30 0c 06 08 <sysUpTime.0> 05 00
TEST_F(SnmpMsg, MalformedMessages) {
  ASSERT_EQ(snmp_set_community("omcpub"), 1);
  // A 57-octet v2c GetRequest whose outer length 37 covers the 55 octets after it. Each case below
  // alters it at one place.
  const std::string good =
      "303702010104066f6d63707562a02a0204040dc24e020100020100301c300c06082b060102010101000500300c06082b060102010103000500";
  // The unaltered message must parse, so any refusal below comes from the change.
  ASSERT_EQ(parse(unhex(good)).result, 1);
  const struct {
    const char* name;
    int at;            // octet to replace
    int replace;       // octets replaced
    const char* with;  // hex put there
    int result;
    uint8_t status;
    const char* line;
  } cases[] = {
      {"outer tag", 0, 1, "31", -1, 0, "scan_snmpmsg0: Wrong Encoding of SNMP Message. pos = 0"},
      {"five length octets", 1, 1, "85", -1, 0, "scan_snmpmsg1: Wrong Encoding of Length. pos = 1"},
      {"outer length too long", 1, 1, "38", -1, 0, "scan_snmpmsg2: Message's length check error"},
      {"four-octet outer length", 1, 1, "84fffffff0", -1, 0, "scan_snmpmsg2: Message's length check error"},
      {"version tag", 2, 1, "03", -1, 0, "scan_snmpmsg3: Wrong Encoding of SNMP Message. pos = 2"},
      {"version 2", 4, 1, "02", -1, 0, "scan_snmpmsg4: Version check error, Version = 2"},
      {"community tag", 5, 1, "05", -1, 0, "scan_snmpmsg25: Wrong Encoding of SNMP Message. pos = 5"},
      {"community length", 6, 1, "87", -1, 0, "scan_snmpmsg26: Wrong Encoding of Length. pos = 6"},
      {"community past the end", 6, 1, "7f", -1, 0, "scan_snmpmsg27: Invalid Length of community. pos = 7, len = 127"},
      {"PDU length", 14, 1, "2b", -1, 0, "scan_snmpmsg77: Message's length check error"},
      {"PDU length octets", 14, 1, "86", -1, 0, "scan_snmpmsg30: Wrong Encoding of Length. pos = 14"},
      {"request id tag", 15, 1, "04", 1, 9, "scan_snmpmsg50: Wrong encoding of SNMP message. pos = 15"},
      {"request id of six octets", 16, 1, "06", -1, 0, "scan_snmpmsg52: ASN.1 encoding error.pos = 17"},
      {"error-status length", 21, 2, "0202", 1, 9, "scan_snmpmsg56: Wrong encoding of SNMP message. pos = 21"},
      {"error-index tag", 24, 1, "04", 1, 9, "scan_snmpmsg60: Wrong Encoding of SNMP message. pos = 24"},
      {"binding list tag", 27, 1, "31", 1, 9, "scan_snmpmsg61: Wrong encoding of SNMP message. pos = 27"},
      {"binding list length", 28, 1, "88", -1, 0, "scan_snmpmsg62: Wrong Encoding of Length. pos = 28"},
      {"binding tag", 29, 1, "31", -1, 0, "scan_snmpmsg63: Wrong encoding of SNMP message. pos = 29"},
      {"binding length", 30, 1, "8f", -1, 0, "scan_snmpmsg64: Wrong Encoding of Length. pos = 30"},
      {"OID tag", 31, 1, "04", 1, 9, nullptr},
      {"OID of 33 octets", 32, 1, "21", -1, 0, "scan_snmpmsg66: OID length exceed limit. oidlen = 33"},
      {"empty OID", 32, 1, "00", -1, 0, "scan_snmpmsg65: Wrong Encoding of Length. pos = 33"},
      {"value length octets", 42, 1, "89", -1, 0, "scan_snmpmsg67: Wrong Encoding of Length. pos = 42"},
      {"value past the end", 42, 1, "20", -1, 0,
       "scan_snmpmsg68: Error length of variant.varindex = 0, length = 32"},
      {"four-octet value length", 42, 1, "84fffffff0", -1, 0,
       "scan_snmpmsg68: Error length of variant.varindex = 0, length = -16"},
  };
  // Two kinds of result: -1 refuses the message, while result 1 with status 9 (SNMP_ERR_ENCODING)
  // reads it and flags the fault. Status 9 comes from the request id tag, the error-status length,
  // the error-index and binding-list tags, and the OID tag; the OID-tag case writes no log line.
  // Worked: outer length 38 claims 56 octets where 55 follow, and PDU length 2b claims one more
  // than 2a.
  for (const auto& c : cases) {
    std::string h = good;
    // Offsets and counts are in octets, so they are doubled for the hex string.
    h.replace(2 * c.at, 2 * c.replace, c.with);
    clear_log();
    Parsed p = parse(unhex(h));
    EXPECT_EQ(p.result, c.result) << c.name;
    if (c.result == 1) {
      EXPECT_EQ(p.pdu->error_status, c.status) << c.name;
    }
    EXPECT_EQ(log(), c.line ? error_line(c.line) : "") << c.name;
  }

  // A message that ends where the second binding's value should be.
  std::string cut = good.substr(0, 2 * 55);
  cut.replace(2, 2, "35");
  cut.replace(2 * 14, 2, "28");
  cut.replace(2 * 28, 2, "1a");
  clear_log();
  EXPECT_EQ(parse(unhex(cut)).result, -1);
  EXPECT_EQ(log(), error_line("scan_snmpmsg67: Wrong Encoding of Length. pos = 55"));

  // The first fault wins the error status; refusals dump the message, line
  // 68 does not.
  std::string h = good;
  // The request id tag fault sets status 9 first. The message's own genErr in error-status then
  // does not replace it.
  h.replace(2 * 15, 2, "04");  // request id tag
  h.replace(2 * 23, 2, "05");  // error-status genErr
  Parsed p = parse(unhex(h));
  EXPECT_EQ(p.pdu->error_status, 9);
  debug_mask = SNMP_LOG_ERROR | SNMP_LOG_VALUE;
  clear_log();
  // A single octet 31 is refused at once, and the dump that follows is the received octet.
  parse(unhex("31"));
  EXPECT_EQ(log(), error_line("scan_snmpmsg0: Wrong Encoding of SNMP Message. pos = 0") + "31 \r\n");
  clear_log();
  h = good;
  // A value running past the end logs only its error line, with no dump after it.
  h.replace(2 * 42, 2, "20");
  parse(unhex(h));
  EXPECT_EQ(log(), error_line("scan_snmpmsg68: Error length of variant.varindex = 0, length = 32"));
}

TEST_F(SnmpMsg, BindingCountAndBulkFields) {
  ASSERT_EQ(snmp_set_community("omcpub"), 1);
  // A GetBulk with request id 9, the given non-repeaters field, max-repetitions 02 02 01 00 (256)
  // and n bindings of 8 octets each.
  auto bulk = [](int bindings, const Bytes& non_repeaters) {
    Bytes list;
    for (int i = 0; i < bindings; ++i) list = cat({list, tlv(0x30, cat({unhex("06022b06"), unhex("0500")}))});
    return tlv(0x30, cat({unhex("020101"), tlv(0x04, octets("omcpub")),
                          tlv(0xA5, cat({unhex("020109"), non_repeaters, unhex("02020100"), tlv(0x30, list)}))}));
  };
  // The two pieces join into 02 02 00 c8, which is 200.
  Parsed p = parse(bulk(50, unhex("02020" "0c8")));
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.pdu->var_num, 50);
  EXPECT_EQ(p.pdu->non_repeaters, 200u);
  EXPECT_EQ(p.pdu->max_repetitions, 256u);
  EXPECT_EQ(p.pdu->error_status, 0);

  clear_log();
  // Worked: the header takes 33 octets and 50 bindings take 400, so the 51st binding starts at
  // octet 433, where the parser refuses it.
  p = parse(bulk(51, unhex("020100")));
  EXPECT_EQ(p.result, -1) << "a 51st binding has no room";
  EXPECT_EQ(log(), error_line("scan_snmpmsg63: Wrong encoding of SNMP message. pos = 433"));

  // With one binding every length is short form, so 18 octets come before the non-repeaters field.
  // Its wrong tag is reported at 18, six content octets at 20, and five length octets at 19.
  const struct {
    const char* field;
    const char* line;
  } faults[] = {{"040100", "scan_snmpmsg53: Wrong encoding of SNMP message. pos = 18"},
                {"0206000000000001", "scan_snmpmsg55: ASN.1 encoding error.pos = 20"},
                {"0285", "scan_snmpmsg54: Wrong Encoding of Length. pos = 19"}};
  for (const auto& f : faults) {
    clear_log();
    parse(bulk(1, unhex(f.field)));
    // Only the first line is compared, because the parse may log more after it.
    EXPECT_EQ(log().substr(0, error_line(f.line).size()), error_line(f.line)) << f.field;
  }
}

namespace {

// A SNMPv3 message made by hand, each USM field as given.
struct V3Fields {
  // Defaults: the agent's engine id, boots 1, time 0x17, an unauthenticated user, empty auth and
  // priv parameters, flags with only the reportable bit, and a GET with request id 7.
  Bytes engine_id = unhex(kAgentEngineId);
  Bytes boots = {1}, time = {0x17};
  std::string user = "noauthuser";
  Bytes auth, priv;
  uint8_t flags = 0x04;
  Bytes context_engine_id = unhex(kAgentEngineId);
  std::string context_name;
  Bytes pdu = tlv(0xA0, cat({unhex("020107020100020100"), tlv(0x30, tlv(0x30, unhex("06082b060102010101000500")))}));
  Bytes header_content;  // the msgGlobalData's content as given, when not empty
};
// Default header content: msgID 4, msgMaxSize 0x0640 (1600), the flags, then security model 3. The
// USM sequence is wrapped in an OCTET STRING, as SNMPv3 carries it.
Bytes v3_message(const V3Fields& f) {
  Bytes header = tlv(0x30, f.header_content.empty()
                               ? cat({unhex("020104"), unhex("02020640"), tlv(0x04, {f.flags}), unhex("020103")})
                               : f.header_content);
  Bytes usm = tlv(0x30, cat({tlv(0x04, f.engine_id), tlv(0x02, f.boots), tlv(0x02, f.time), tlv(0x04, octets(f.user)),
                             tlv(0x04, f.auth), tlv(0x04, f.priv)}));
  Bytes scoped = tlv(0x30, cat({tlv(0x04, f.context_engine_id), tlv(0x04, octets(f.context_name)), f.pdu}));
  return tlv(0x30, cat({unhex("020103"), header, tlv(0x04, usm), scoped}));
}

}  // namespace

TEST_F(SnmpMsg, V3FieldsMustFitTheirPlaces) {
  {
    // The message built from all defaults must be read.
    Parsed p = parse(v3_message({}));
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.pdu->msgSecurityParameters.seqFlag, 0x0Fu);
    EXPECT_EQ(p.pdu->msgData.plaintext.seqFlag, 0x01u);
    EXPECT_EQ(p.pdu->msgGlobalData.seqFlag, 0xFFu);
  }
  const std::string user31(31, 'u'), name31(31, 'n');
  // Size limits shown here: engine id and context engine id up to 32 octets, user and context name
  // up to 31. Auth parameters of 11 or 13 octets are refused while the empty default is read. Priv
  // parameters go up to 16. A 90-octet salt pushes the USM sequence past 127 octets, and the
  // parser refuses it at that sequence.
  const struct {
    const char* name;
    V3Fields f;
    const char* line;  // nullptr: read
  } cases[] = {
      {"engine id of 32", [] { V3Fields f; f.engine_id = Bytes(32, 1); return f; }(), nullptr},
      {"engine id of 33", [] { V3Fields f; f.engine_id = Bytes(33, 1); return f; }(),
       "scan_snmpmsg13: Wrong Encoding of Length. pos = 24"},
      {"user of 31", [&] { V3Fields f; f.user = user31; return f; }(), nullptr},
      {"user of 32", [] { V3Fields f; f.user = std::string(32, 'u'); return f; }(),
       "scan_snmpmsg16: Wrong Encoding of Length. pos = 44"},
      {"auth params of 11", [] { V3Fields f; f.auth = Bytes(11, 0); return f; }(),
       "scan_snmpmsg17: Wrong Encoding of Length. pos = 56"},
      {"auth params of 13", [] { V3Fields f; f.auth = Bytes(13, 0); return f; }(),
       "scan_snmpmsg17: Wrong Encoding of Length. pos = 56"},
      {"priv params of 16", [] { V3Fields f; f.priv = Bytes(16, 0); return f; }(), nullptr},
      {"priv params of 17", [] { V3Fields f; f.priv = Bytes(17, 0); return f; }(),
       "scan_snmpmsg18: Wrong Encoding of Length. pos = 58"},
      {"security parameters above 127 octets", [] { V3Fields f; f.priv = Bytes(90, 0); return f; }(),
       "scan_snmpmsg11: Wrong Encoding of SNMP Message. pos = 23"},
      {"context engine id of 32", [] { V3Fields f; f.context_engine_id = Bytes(32, 2); return f; }(), nullptr},
      {"context engine id of 33", [] { V3Fields f; f.context_engine_id = Bytes(33, 2); return f; }(),
       "scan_snmpmsg76: Message's length check error"},
      {"context name of 31", [&] { V3Fields f; f.context_name = name31; return f; }(), nullptr},
      {"context name of 32", [] { V3Fields f; f.context_name = std::string(32, 'n'); return f; }(),
       "scan_snmpmsg24: Wrong Encoding of Length. pos = 77"},
      {"boots of nine octets", [] { V3Fields f; f.boots = unhex("010203040506070809"); return f; }(), nullptr},
      // A header INTEGER has at most five octets: six or seven are never
      // read as one or two, which here would make the msgMaxSize's own
      // octets into the flags and security model.
      {"msgMaxSize of six octets",
       [] { V3Fields f; f.header_content = unhex("020104" "0206000401040201" "03"); return f; }(),
       "scan_snmpmsg7: Wrong Encoding of Length. pos = 10"},
      {"msgID of seven octets",
       [] { V3Fields f; f.header_content = unhex("02070000000000000004" "02020640040104020103"); return f; }(),
       "scan_snmpmsg6: Wrong Encoding of Length. pos = 7"},
      {"msgMaxSize of more than 32 bits",
       [] { V3Fields f; f.header_content = unhex("020104" "02050100000640" "040104020103"); return f; }(),
       "scan_snmpmsg7: Wrong Encoding of Length. pos = 10"},
      {"msgSecurityModel of more than 32 bits",
       [] { V3Fields f; f.header_content = unhex("020104" "02020640" "040104" "02050100000003"); return f; }(),
       "scan_snmpmsg9: Wrong Encoding of Length. pos = 17"},
      {"msgFlags of two octets",
       [] { V3Fields f; f.header_content = unhex("020104" "02020640" "04020004" "020103"); return f; }(),
       "scan_snmpmsg8: Wrong Encoding of Length. pos = 14"},
      {"msgMaxSize of five octets",
       [] { V3Fields f; f.header_content = unhex("020104" "02050000000640" "040104020103"); return f; }(), nullptr},
  };
  // Refusals must give -1 and exactly one log line. Accepted cases must give result 1, no log, and
  // every field read back as given.
  for (const auto& c : cases) {
    clear_log();
    Parsed p = parse(v3_message(c.f));
    EXPECT_EQ(p.result, c.line ? -1 : 1) << c.name;
    EXPECT_EQ(log(), c.line ? error_line(c.line) : "") << c.name;
    if (c.line) continue;
    const UsmSecurityParameters& usm = p.pdu->msgSecurityParameters;
    EXPECT_EQ(usm.msgUserName, c.f.user) << c.name;
    EXPECT_EQ(p.pdu->msgData.plaintext.contextName, c.f.context_name) << c.name;
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(usm.msgAuthoritativeEngineID), c.f.engine_id.size()),
              hex(c.f.engine_id));
    // Compared through decode_integer, which keeps the low 32 bits. So the nine boots octets read
    // as 0x06070809, like the five-octet case in IntegerCodecs.
    EXPECT_EQ(usm.msgAuthoritativeEngineBoots, decode_integer(c.f.boots.data(), static_cast<int>(c.f.boots.size())));
    EXPECT_EQ(p.pdu->var_num, 1) << c.name;
  }

}

TEST_F(SnmpMsg, V3SecurityFailuresGoToTheStatusByte) {
  add_capture_users();
  std::vector<Datagram> traffic = captured_traffic();
  // Finds a captured datagram by name and PDU type among those with a user. A missing one is
  // reported and yields empty octets.
  auto find = [&](const char* name, long pdu) {
    for (const Datagram& d : traffic)
      if (d.name == name && d.pdu == pdu && !d.user.empty()) return d.payload;
    ADD_FAILURE() << name;
    return Bytes{};
  };
  const Bytes auth_get = find("v3_auth_get", PDU_GET);
  const Bytes priv_get = find("v3_priv_get", PDU_GET);

  // A digest changed in one bit: read, status 5, the message as received.
  Bytes changed = auth_get;
  // The search pattern spans 12 octets and ends in 04 0c, the header of the 12-octet
  // authentication parameters. Adding 12 to its octet offset lands on the digest's first octet.
  size_t digest = hex(changed).find("0408" "617574687573657204" "0c") / 2 + 12;
  changed[digest] ^= 0x01;
  // A second, identical copy of the changed message must give the same status.
  Bytes before = changed;
  Parsed p = parse(changed);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.status, SNMP_V3_WRONG_DIGEST);
  EXPECT_EQ(p.pdu->var_num, 2);
  EXPECT_EQ(log(), error_line("scan_snmpmsg: Auth failed of userName = authuser"));
  EXPECT_EQ(parse(before).status, SNMP_V3_WRONG_DIGEST) << "the received octets were left as they came";

  // Unknown users, with and without privacy.
  add_user(1, "other", 1);
  add_user(2, "other2", 3);
  init_engine_para();
  for (const Bytes* m : {&auth_get, &priv_get}) {
    clear_log();
    p = parse(*m);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.status, SNMP_V3_UNKNOWN_USER);
    EXPECT_NE(std::string(p.pdu->msgSecurityParameters.msgUserName), "");
    EXPECT_EQ(log(), error_line(std::string("scan_snmpmsg: unknow userName = ") +
                                p.pdu->msgSecurityParameters.msgUserName));
  }

  // The privacy key of another password: the digest fails, and so does the
  // decryption's result; a salt of 7 octets cannot be decrypted at all.
  add_user(2, "privuser", 3);
  // A different privacy password gives a different key for the same user name.
  snprintf(v3_engine[2].privacyPassword, 32, "wrongprivpass");
  init_engine_para();
  clear_log();
  p = parse(priv_get);
  EXPECT_EQ(p.result, -1) << "garbage where the scoped PDU should be";
  EXPECT_EQ(p.status, 0);

  // The captured users are restored before the short-salt case.
  add_capture_users();
  Bytes short_salt = priv_get;
  std::string h = hex(short_salt);
  // The 20 hex characters of the pattern and the 24 of the 12-octet digest are skipped, then 04 08
  // of the 8-octet salt is found.
  size_t salt = h.find("0408", h.find("707269767573657204" "0c") + 20 + 24);
  ASSERT_NE(salt, std::string::npos);
  // The salt's header becomes 04 07, and its last octet is removed.
  h.replace(salt, 4, "0407");
  h.erase(salt + 4 + 14, 2);
  // One octet shorter: every enclosing length loses one.
  Bytes shorter = unhex(h);
  // Worked: the USM octet string's length goes from 38 to 37, and its inner sequence's from 36 to
  // 35.
  shorter[2] -= 1;                 // 30 81 <len>
  size_t usm_at = hex(shorter).find("0438" "3036") / 2;
  shorter[usm_at + 1] -= 1;
  shorter[usm_at + 3] -= 1;
  clear_log();
  p = parse(shorter);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.status, SNMP_V3_DECRYPT_FAILED) << log();
}

// An OID that does not fit a binding (more than 32 sub-identifiers, or a
// sub-identifier wider than 32 bits) is an encoding fault: status 9 and no
// OID, never a cut or wrapped one that names another object.
TEST_F(SnmpMsg, OidsThatDoNotFitAreEncodingFaults) {
  // A GetRequest with community public, which the fixture leaves set, and one binding with the
  // given OID content and a NULL value.
  const auto get = [](const std::string& oid_hex) {
    Bytes binding = tlv(0x30, cat({tlv(0x06, unhex(oid_hex)), unhex("0500")}));
    return tlv(0x30, cat({unhex("020101"), tlv(0x04, octets("public")),
                          tlv(0xA0, cat({unhex("020101020100020100"), tlv(0x30, binding)}))}));
  };
  std::string ones30, ones31;
  for (int i = 0; i < 30; ++i) ones30 += "01";
  ones31 = ones30 + "01";
  // 2b stands for 1.3, and thirty more 01 octets give 32 sub-identifiers, the most a binding
  // holds.
  std::vector<uint32_t> thirty_two(32, 1);
  thirty_two[1] = 3;
  const struct {
    const char* name;
    std::string oid_hex;
    std::vector<uint32_t> oid;  // empty: refused
  } cases[] = {
      {"32 sub-identifiers", "2b" + ones30, thirty_two},
      {"33 sub-identifiers", "2b" + ones31, {}},
      {"0xFFFFFFFF", "2b068fffffff7f", {1, 3, 6, 0xFFFFFFFF}},
      {"2^32", "2b069080808000", {}},
      {"2^35 + 1", "2b06818080808001", {}},
      {"a wide one in the middle", "2b069080808000 01", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string h = c.oid_hex;
    // Removes the space used in one case to show where the wide sub-identifier ends.
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    Parsed p = parse(get(h));
    ASSERT_EQ(p.result, 1);
    ASSERT_EQ(p.pdu->var_num, 1);
    const var_list& v = p.pdu->var[0];
    if (!c.oid.empty()) {
      EXPECT_EQ(p.pdu->error_status, 0);
      EXPECT_EQ(std::vector<uint32_t>(v.oid, v.oid + v.oidlen), c.oid);
    } else {
      EXPECT_EQ(p.pdu->error_status, SNMP_ERR_ENCODING);
      // A refused OID leaves length 0 rather than part of it.
      EXPECT_EQ(v.oidlen, 0);
    }
  }
}

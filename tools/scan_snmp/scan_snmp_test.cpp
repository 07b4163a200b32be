#include "scan_snmp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kTestdata = std::string(OMC_SOURCE_DIR) + "/tools/scan_snmp/testdata/";
const std::string kBanner = "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<< SNMP >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n";
const std::string kSep = "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n";

struct Ran {
  int status = -1;
  std::string out;
};

// Runs a program without a shell and collects its standard output.
Ran RunProgram(const std::vector<std::string>& args, bool quiet_stderr = false) {
  Ran r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  if (quiet_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

Ran ScanSnmp(const std::string& path) { return RunProgram({SCAN_SNMP_EXE, path}); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder of scratch files, removed with the test.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = fs::temp_directory_path() / "scan_snmp_test.XXXXXX";
    dir_ = mkdtemp(tmpl.data());
  }
  ~Scratch() { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  std::string dir_;
};

std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string HexArray(const char* label, const std::string& bytes) {
  std::string s = std::string(label) + ",length=" + std::to_string(bytes.size()) + "\n[ ";
  for (unsigned char c : bytes) s += Fmt("%02x ", c);
  return s + "]\n";
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// ---- captures written by the test ------------------------------------------

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A classic little-endian pcap of Ethernet frames, each record's lengths true.
std::string Pcap(const std::vector<std::string>& frames) {
  std::string s = Le32(0xa1b2c3d4) + std::string("\x02\x00\x04\x00", 4) + Le32(0) + Le32(0) +
                  Le32(262144) + Le32(1);
  for (const auto& f : frames) s += Le32(0) + Le32(0) + Le32(f.size()) + Le32(f.size()) + f;
  return s;
}

// The frames of a capture, cut by each record's captured length.
std::vector<std::string> Frames(const std::string& pcap) {
  std::vector<std::string> frames;
  size_t off = 24;
  while (off + 16 <= pcap.size()) {
    uint32_t caplen = 0;
    for (int i = 0; i < 4; ++i)
      caplen |= static_cast<uint32_t>(static_cast<unsigned char>(pcap[off + 8 + i])) << (8 * i);
    frames.push_back(pcap.substr(off + 16, caplen));
    off += 16 + caplen;
  }
  return frames;
}

// An Ethernet II frame with a 20-octet IPv4 header; total_length < 0 means the true one.
std::string IpFrame(const std::string& ip_payload, uint8_t protocol, int total_length = -1,
                    uint8_t version_ihl = 0x45) {
  int total = total_length >= 0 ? total_length : static_cast<int>(20 + ip_payload.size());
  std::string f(12, '\0');
  f += std::string("\x08\x00", 2);
  f += static_cast<char>(version_ihl);
  f += '\0';
  f += static_cast<char>(total >> 8);
  f += static_cast<char>(total & 0xff);
  f += std::string("\x12\x34\x40\x00\x40", 5);
  f += static_cast<char>(protocol);
  f += std::string("\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 10);
  return f + ip_payload;
}

std::string UdpFrame(const std::string& snmp) {
  size_t len = 8 + snmp.size();
  std::string udp = std::string("\xd7\x9e\x3e\xe5", 4);
  udp += static_cast<char>(len >> 8);
  udp += static_cast<char>(len & 0xff);
  udp += std::string("\x00\x00", 2);
  return IpFrame(udp + snmp, 17);
}

// One BER TLV with a minimal length.
std::string Tlv(uint8_t tag, const std::string& content) {
  std::string s(1, static_cast<char>(tag));
  size_t n = content.size();
  if (n < 128) {
    s += static_cast<char>(n);
  } else if (n < 256) {
    s += '\x81';
    s += static_cast<char>(n);
  } else {
    s += '\x82';
    s += static_cast<char>(n >> 8);
    s += static_cast<char>(n & 0xff);
  }
  return s + content;
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// ---- what tshark sees ------------------------------------------------------

struct Binding {
  std::string oid, oid_hex, value_field, value_hex;
};

struct Message {
  long outer_len = 0, pdu_len = 0, list_len = 0;
  int version = 0, pdu_tag = 0, error_status = 0, error_index = 0;
  std::string community, request_id;
  std::vector<Binding> bindings;
};

struct Packet {
  int ip_proto = -1;
  bool has_snmp = false;
  Message msg;
};

std::string Attr(const std::string& line, const std::string& name) {
  std::string key = " " + name + "=\"";
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  std::string v = line.substr(at, line.find('"', at) - at);
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [ent, ch] : kEntities)
    for (size_t p; (p = v.find(ent)) != std::string::npos;) v.replace(p, strlen(ent), ch);
  return v;
}

long AttrL(const std::string& line, const std::string& name) {
  std::string v = Attr(line, name);
  return v.empty() ? 0 : std::stol(v);
}

// Every packet of the capture as tshark dissects it (PDML), SNMP on our test ports.
std::vector<Packet> Tshark(const std::string& path) {
  Ran r = RunProgram({"tshark", "-r", path, "-d", "udp.port==16101,snmp", "-d",
                      "udp.port==16102,snmp", "-T", "pdml"},
                     true);
  EXPECT_EQ(r.status, 0) << "tshark failed on " << path;
  std::vector<Packet> packets;
  std::istringstream in(r.out);
  std::string line;
  bool in_snmp = false, want_pdu = false, want_value = false;
  size_t snmp_indent = 0, name_indent = 0;
  long proto_end = 0;
  while (std::getline(in, line)) {
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    std::string_view t(line.c_str() + indent);
    if (t.starts_with("<packet>")) {
      packets.emplace_back();
      continue;
    }
    if (packets.empty()) continue;
    Packet& pkt = packets.back();
    Message& m = pkt.msg;
    std::string name = Attr(line, "name");
    if (!in_snmp) {
      if (name == "ip.proto" && pkt.ip_proto < 0)
        pkt.ip_proto = static_cast<int>(AttrL(line, "show"));
      if (t.starts_with("<proto name=\"snmp\"") && pkt.ip_proto == 17 && !pkt.has_snmp) {
        in_snmp = pkt.has_snmp = true;
        snmp_indent = indent;
        proto_end = AttrL(line, "pos") + AttrL(line, "size");
      }
      continue;
    }
    if (indent == snmp_indent && t.starts_with("</proto>")) {
      in_snmp = false;
      continue;
    }
    if (!t.starts_with("<field")) continue;
    if (want_pdu) {
      m.pdu_len = AttrL(line, "size");
      want_pdu = false;
    }
    if (want_value && indent == name_indent) {
      m.bindings.back().value_field = name;
      m.bindings.back().value_hex = Attr(line, "value");
      want_value = false;
    }
    if (name == "snmp.version") {
      m.version = static_cast<int>(AttrL(line, "show"));
      m.outer_len = proto_end - (AttrL(line, "pos") - 2);
    } else if (name == "snmp.community") {
      m.community = Attr(line, "show");
    } else if (name == "snmp.data") {
      m.pdu_tag = static_cast<int>(AttrL(line, "show"));
      want_pdu = true;
    } else if (name == "snmp.request_id") {
      m.request_id = Attr(line, "show");
    } else if (name == "snmp.error_status" || name == "snmp.non_repeaters") {
      m.error_status = static_cast<int>(AttrL(line, "show"));
    } else if (name == "snmp.error_index" || name == "snmp.max_repetitions") {
      m.error_index = static_cast<int>(AttrL(line, "show"));
    } else if (name == "snmp.variable_bindings") {
      m.list_len = AttrL(line, "size");
    } else if (name == "snmp.name") {
      m.bindings.push_back({Attr(line, "show"), Attr(line, "value"), "", ""});
      name_indent = indent;
      want_value = true;
    }
  }
  return packets;
}

// tshark's value fields and the names the operators read.
std::string TypeName(const std::string& field) {
  static const std::map<std::string, std::string> kNames = {
      {"snmp.value.int", "Integer"},           {"snmp.value.octets", "Octet String"},
      {"snmp.value.null", "NULL Object"},      {"snmp.value.oid", "Object Identifier"},
      {"snmp.value.ipv4", "IP Address"},       {"snmp.value.opaque", "Opaque"},
      {"snmp.noSuchObject", "No such Object"}, {"snmp.noSuchInstance", "No such Instance"},
      {"snmp.endOfMibView", "End of MIB View"}};
  auto it = kNames.find(field);
  return it == kNames.end() ? "Unknown type" : it->second;
}

// The lines scan_snmp prints for one message that tshark dissected.
std::string ExpectedSnmp(const Message& m) {
  static const std::map<int, std::string> kPdu = {{0, "Get request\n"},
                                                  {1, "Get next request\n"},
                                                  {2, "Get response\n"},
                                                  {3, "Set request\n"},
                                                  {7, "trap\n"}};
  std::string s = kBanner;
  s += Fmt("length=%ld\n", m.outer_len);
  s += Fmt("version=%d\n", m.version);
  s += "comunity=" + m.community + "\n";
  s += Fmt("length=%ld ", m.pdu_len);
  if (kPdu.count(m.pdu_tag)) s += kPdu.at(m.pdu_tag);
  s += "request id=" + m.request_id + "\n";
  s += Fmt("error status=%d\n", m.error_status);
  s += Fmt("error index=%d\n", m.error_index);
  s += Fmt("varlist length=%ld\n", m.list_len);
  for (const auto& b : m.bindings) {
    s += kSep;
    if (!b.oid_hex.starts_with("2b")) break;
    s += b.oid + "\n" + TypeName(b.value_field) + "\n";
    if (!b.value_hex.empty()) s += HexArray("parameter", Unhex(b.value_hex));
    s += kSep;
    if (b.value_hex.empty()) break;
  }
  return s;
}

std::string ExpectedPacket(const Packet& p, size_t index) {
  if (p.ip_proto != 17) return Fmt("ethe_count=%d,it not udp package\n", static_cast<int>(index));
  return ExpectedSnmp(p.msg);
}

std::string ExpectedEnd(long count) {
  return Fmt("Finish to read the all ip package,total=%ld\n", count) +
         Fmt("ethernet_pkg_count=%ld\n", count);
}

// A capture written from frames and the whole text scan_snmp must print for it.
struct FramesCase {
  std::string name;
  std::vector<std::string> frames;
  std::string out;
};

void ExpectOutputs(const std::vector<FramesCase>& cases) {
  Scratch scratch;
  for (const auto& c : cases) {
    Ran r = ScanSnmp(scratch.Write("capture.pcap", Pcap(c.frames)));
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

// ---- whole captures against tshark -----------------------------------------

class CaptureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CaptureTest, PrintsWhatTsharkDissects) {
  std::string path = kTestdata + GetParam() + ".pcap";
  std::vector<Packet> packets = Tshark(path);
  ASSERT_FALSE(packets.empty());
  std::string want;
  for (size_t i = 0; i < packets.size(); ++i) want += ExpectedPacket(packets[i], i);
  want += ExpectedEnd(static_cast<long>(packets.size()));

  Ran r = ScanSnmp(path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want);
}

// Made by make_captures.sh: net-snmp tools against our own snmpd, tcpdump on lo.
INSTANTIATE_TEST_SUITE_P(NetSnmp, CaptureTest,
                         ::testing::Values("get_v1", "get_v2c", "getnext", "bulkget", "set", "walk",
                                           "trap"));

// The two packets of get_v1.pcap, written out from the octets (tshark -x).
const std::string kGetV1Request = kBanner + R"(length=55
version=0
comunity=public
length=42 Get request
request id=1249337783
error status=0
error index=0
varlist length=28
)" + kSep + R"(1.3.6.1.2.1.1.5.0
NULL Object
)" + kSep;

const std::string kGetV1Response = kBanner + R"(length=65
version=0
comunity=public
length=52 Get response
request id=1249337783
error status=0
error index=0
varlist length=38
)" + kSep + R"(1.3.6.1.2.1.1.5.0
Octet String
parameter,length=9
[ 6c 61 62 2d 61 67 65 6e 74 ]
)" + kSep + kSep + R"(1.3.6.1.2.1.1.7.0
Integer
parameter,length=1
[ 48 ]
)" + kSep;

TEST(ScanSnmpProgram, WholeRunOfAnSnmpV1Get) {
  Ran r = ScanSnmp(kTestdata + "get_v1.pcap");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kGetV1Request + kGetV1Response +
                       "Finish to read the all ip package,total=2\n"
                       "ethernet_pkg_count=2\n");
}

TEST(ScanSnmpProgram, UsageOnAnyOtherArgumentCount) {
  const std::vector<std::vector<std::string>> cases = {
      {SCAN_SNMP_EXE}, {SCAN_SNMP_EXE, kTestdata + "get_v1.pcap", kTestdata + "set.pcap"}};
  for (const auto& args : cases) {
    Ran r = RunProgram(args);
    EXPECT_EQ(r.status, 1) << args.size() << " arguments";
    EXPECT_EQ(r.out, "Usage: scan_snmp capFile\n") << args.size() << " arguments";
  }
}

// ---- the file header --------------------------------------------------------

TEST(ScanSnmpProgram, RefusesBadFileHeaders) {
  const std::string good = ReadFile(kTestdata + "get_v1.pcap");
  ASSERT_GT(good.size(), 40u);
  std::string big_endian = good;
  big_endian.replace(0, 4, "\xa1\xb2\xc3\xd4");

  struct Case {
    std::string name;
    std::string bytes;  // written to a scratch file; empty name means a real fixture
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", "", "parse %s file identify error\n"},
      {"magic3", good.substr(0, 3), "parse %s file identify error\n"},
      {"bigendian", big_endian, "parse %s file identify error, identify not match\n"},
      {"version2", good.substr(0, 6), ""},
      {"zone5", good.substr(0, 13), "parse %s file error\n"},
      {"snaplen", good.substr(0, 19), "parse %s file length error\n"},
      {"linktype", good.substr(0, 22), "parse pcap file network type error\n"},
      {"time", good.substr(0, 31), "parse pcap file time error\n"},
      {"caplen", good.substr(0, 32), "parse pcap file capture length error\n"},
      {"reallen", good.substr(0, 39), "parse pcap file real length error\n"},
  };
  Scratch scratch;
  for (const auto& c : cases) {
    std::string path = scratch.Write(c.name, c.bytes);
    std::string want = c.message;
    if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
    Ran r = ScanSnmp(path);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, want + "ethernet_pkg_count=0\n") << c.name;
  }
}

TEST(ScanSnmpProgram, RefusesOtherCaptureFormatsAndMissingFiles) {
  // editcap's nanosecond pcap and pcapng copies of get_v1.pcap
  for (const char* name : {"get_v1.nsec.pcap", "get_v1.pcapng"}) {
    std::string path = kTestdata + name;
    Ran r = ScanSnmp(path);
    EXPECT_EQ(r.out, "parse " + path +
                         " file identify error, identify not match\n"
                         "ethernet_pkg_count=0\n");
  }
  std::string missing = kTestdata + "no_such_capture.pcap";
  Ran r = ScanSnmp(missing);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Can not open file " + missing + "\nethernet_pkg_count=0\n");
}

// ---- the packet walk ---------------------------------------------------------

// get_v1.pcap cut short at every step of the walk.
TEST(ScanSnmpProgram, EndsTheWalkWhereTheFileEnds) {
  const std::string good = ReadFile(kTestdata + "get_v1.pcap");
  const std::vector<std::string> frames = Frames(good);
  ASSERT_EQ(frames.size(), 2u);
  const size_t first = 40, second = first + frames[0].size() + 16;
  const long payload = static_cast<long>(frames[0].size()) - 34;
  struct Case {
    size_t cut;
    std::string out;
  };
  const std::vector<Case> cases = {
      {first, "ethernet_pkg_count=0\n"},
      {first + 1, "ethe_count=0,read ethernet data error\nethernet_pkg_count=0\n"},
      {first + 13, "ethe_count=0,read ethernet data error\nethernet_pkg_count=0\n"},
      {first + 15, "ethe_count=0,read ip version and head length error\nethernet_pkg_count=0\n"},
      {first + 17, "ethe_count=0,read ip total length error\nethernet_pkg_count=0\n"},
      {first + 33, "ethe_count=0,read ip content error\nethernet_pkg_count=0\n"},
      {first + 34, Fmt("ethe_count=0,read ip data error,ip_data_len=%ld,read=0\n", payload) +
                       "ethernet_pkg_count=0\n"},
      {first + 34 + 10, Fmt("ethe_count=0,read ip data error,ip_data_len=%ld,read=10\n", payload) +
                            "ethernet_pkg_count=0\n"},
      {second - 16, kGetV1Request + ExpectedEnd(1)},
      {second - 1, kGetV1Request + ExpectedEnd(1)},
      // a whole record header but no frame: the walk ends without a word
      {second, kGetV1Request + "ethernet_pkg_count=1\n"},
      {second + 17,
       kGetV1Request + "ethe_count=1,read ip total length error\nethernet_pkg_count=1\n"},
  };
  Scratch scratch;
  for (const auto& c : cases) {
    Ran r = ScanSnmp(scratch.Write("cut", good.substr(0, c.cut)));
    EXPECT_EQ(r.status, 0) << "cut at " << c.cut;
    EXPECT_EQ(r.out, c.out) << "cut at " << c.cut;
  }
}

TEST(ScanSnmpProgram, WalksFramesAsTheyAreLaidOut) {
  const std::string real = Frames(ReadFile(kTestdata + "get_v1.pcap"))[0];
  std::string padded = IpFrame(std::string(8, '\x01'), 1);  // 42 octets of ICMP
  padded += std::string(18, '\0');                          // padded to 60 on the wire
  const std::vector<FramesCase> cases = {
      {"non-udp counts",
       {IpFrame("", 6), real},
       "ethe_count=0,it not udp package\n" + kGetV1Request + ExpectedEnd(2)},
      // the captured length is not used: padding is taken for the next record
      {"padded frame",
       {padded},
       "ethe_count=0,it not udp package\nethe_count=1,read ethernet data error\n"
       "ethernet_pkg_count=1\n"},
      {"total length 0", {IpFrame("", 17, 0), real}, "ethernet_pkg_count=0\n"},
      {"any udp port is snmp",
       {UdpFrame("\x30\x03\x02\x01\x01")},
       kBanner + "length=3\nversion=1\n" + ExpectedEnd(1)},
  };
  ExpectOutputs(cases);
}

// ---- bounds of the walk and the dissector ----------------------------------

TEST(ScanSnmpProgram, RefusesLengthsThatReachPastTheData) {
  const std::string real = Frames(ReadFile(kTestdata + "get_v1.pcap"))[0];
  const std::vector<FramesCase> cases = {
      {"ip total length below header length",
       {IpFrame("", 17, 16), real},
       "ethe_count=0,read ip data error,ip_data_len=-4,read=0\nethernet_pkg_count=0\n"},
      {"ip total length below long header length",
       {IpFrame("", 17, 40, 0x4f), real},
       "ethe_count=0,read ip data error,ip_data_len=-20,read=0\nethernet_pkg_count=0\n"},
      // the packet still counts; no message can hide in five octets
      {"udp datagram shorter than its header",
       {IpFrame(Bytes({0x9f, 0x7d, 0x3e, 0xe5, 0x00}), 17), real},
       kGetV1Request + ExpectedEnd(2)},
      {"udp header without payload", {IpFrame(std::string(8, '\0'), 17)}, kBanner + ExpectedEnd(1)},
  };
  ExpectOutputs(cases);
}

// A v2c response of community "om", request id 7, around one binding list.
std::string Response(const std::string& bindings) {
  std::string pdu = Tlv(0x02, "\x07") + Tlv(0x02, std::string(1, '\0')) +
                    Tlv(0x02, std::string(1, '\0')) + Tlv(0x30, bindings);
  return Tlv(0x30, Tlv(0x02, "\x01") + Tlv(0x04, "om") + Tlv(0xa2, pdu));
}

// What scan_snmp prints of such a response before its bindings.
std::string PrintedHead(const std::string& bindings) {
  long list = static_cast<long>(bindings.size());
  return kBanner + Fmt("length=%ld\n", static_cast<long>(Response(bindings).size()) - 2) +
         "version=1\ncomunity=om\n" + Fmt("length=%ld Get response\n", list + 11) +
         "request id=7\nerror status=0\nerror index=0\n" + Fmt("varlist length=%ld\n", list);
}

std::vector<std::string> OneDatagram(const std::string& snmp) { return {UdpFrame(snmp)}; }

TEST(ScanSnmpProgram, NamesValueTypesByClassAndTag) {
  const std::string oid = Tlv(0x06, Bytes({0x2b, 0x06, 0x01}));
  const std::string printed_oid = kSep + "1.3.6.1\n";
  struct Case {
    std::string name;
    uint8_t identifier;
    std::string printed;  // the type's line, if any
  };
  const std::vector<Case> types = {
      {"opaque", 0x44, "Opaque\n"},        {"counter32", 0x41, "Unknown type\n"},
      {"boolean", 0x01, "Unknown type\n"}, {"context 3", 0x83, "Unknown type\n"},
      {"private class", 0xc2, ""},
  };
  std::vector<FramesCase> cases;
  for (const auto& t : types) {
    std::string binding = Tlv(0x30, oid + Tlv(t.identifier, "\x2a"));
    cases.push_back({t.name, OneDatagram(Response(binding)),
                     PrintedHead(binding) + printed_oid + t.printed +
                         HexArray("parameter", "\x2a") + kSep + ExpectedEnd(1)});
  }
  ExpectOutputs(cases);
}

TEST(ScanSnmpProgram, StopsPrintingAMessageAtATlvPastItsEnd) {
  const std::string oid = Tlv(0x06, Bytes({0x2b, 0x06}));
  const std::string value_five = Tlv(0x30, oid + Bytes({0x04, 0x85, 0, 0, 0, 0, 1, 0x41}));
  const std::string value_past = Tlv(0x30, oid + Bytes({0x04, 0x7f, 0x41, 0x42}));
  const std::string value_cut = Tlv(0x30, oid + Bytes({0x04}));
  const std::string oid_past = Tlv(0x30, Bytes({0x06, 0x40, 0x2b}));
  const std::string printed_oid = kSep + "1.3.6\n";
  ExpectOutputs({
      {"five length octets", OneDatagram(Bytes({0x30, 0x85, 0, 0, 0, 0, 3, 0x02, 0x01, 0x01})),
       kBanner + ExpectedEnd(1)},
      {"four length octets past the end",
       OneDatagram(Bytes({0x30, 0x84, 0, 0, 1, 0, 0x02, 0x01, 0x01})), kBanner + ExpectedEnd(1)},
      {"four length octets that fit",
       OneDatagram(Bytes({0x30, 0x84, 0, 0, 0, 3, 0x02, 0x01, 0x01})),
       kBanner + "length=3\nversion=1\n" + ExpectedEnd(1)},
      {"length octets cut off", OneDatagram(Bytes({0x30, 0x82, 0x01})), kBanner + ExpectedEnd(1)},
      {"high tag number cut off", OneDatagram(Bytes({0x30, 0x03, 0x02, 0x01, 0x01, 0x1f})),
       kBanner + "length=3\nversion=1\n" + ExpectedEnd(1)},
      {"community past the end", OneDatagram(Bytes({0x30, 0x05, 0x02, 0x01, 0x01, 0x04, 0x7f})),
       kBanner + "length=5\nversion=1\n" + ExpectedEnd(1)},
      {"oid past the end", OneDatagram(Response(oid_past)), PrintedHead(oid_past) + ExpectedEnd(1)},
      {"value with five length octets", OneDatagram(Response(value_five)),
       PrintedHead(value_five) + printed_oid + ExpectedEnd(1)},
      {"value past the end", OneDatagram(Response(value_past)),
       PrintedHead(value_past) + printed_oid + ExpectedEnd(1)},
      {"value header cut off", OneDatagram(Response(value_cut)),
       PrintedHead(value_cut) + printed_oid + ExpectedEnd(1)},
  });
}

TEST(ScanSnmpProgram, ReadsAtMost65535Packets) {
  const std::string frame = IpFrame("", 1);
  struct Case {
    int frames;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {65535, "ethe_count=65534,it not udp package\n" + ExpectedEnd(65535)},
      // the last packet's following record header is there: no closing line
      {65536, "ethe_count=65534,it not udp package\nethernet_pkg_count=65535\n"},
  };
  Scratch scratch;
  for (const auto& c : cases) {
    Ran r = ScanSnmp(scratch.Write("many", Pcap(std::vector<std::string>(c.frames, frame))));
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.out.size(), c.tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << c.frames << " frames";
    EXPECT_EQ(r.out.find("ethe_count=65535,"), std::string::npos);
  }
}

// ---- the switched-off header printing, switched on --------------------------

struct HeaderFields {
  std::string eth_dst, eth_src, eth_type, ip_hdr_len, ip_dsfield, ip_len, ip_id, ip_flags,
      ip_frag_offset, ip_ttl, ip_proto, ip_checksum, ip_src, ip_dst, udp_srcport, udp_dstport,
      udp_length, udp_checksum;
};

// "00:00:00:00:00:00", "0x0800", "127.0.0.1" or a number, as octets of the given width.
std::string Octets(const std::string& text, size_t width) {
  std::string out;
  if (text.find(':') != std::string::npos || text.find('.') != std::string::npos) {
    std::stringstream in(text);
    std::string part;
    char sep = text.find(':') != std::string::npos ? ':' : '.';
    while (std::getline(in, part, sep))
      out += static_cast<char>(std::stoi(part, nullptr, sep == ':' ? 16 : 10));
    return out;
  }
  unsigned long v = std::stoul(text, nullptr, 0);
  for (size_t i = width; i-- > 0;) out += static_cast<char>(v >> (8 * i));
  return out;
}

TEST(ScanSnmpHeaders, PrintsEthernetIpAndUdpWhenSwitchedOn) {
  const std::string path = kTestdata + "get_v1.pcap";
  Ran t = RunProgram(
      {"tshark",         "-r", path,          "-T", "fields",      "-E", "separator=/t", "-e",
       "eth.dst",        "-e", "eth.src",     "-e", "eth.type",    "-e", "ip.hdr_len",   "-e",
       "ip.dsfield",     "-e", "ip.len",      "-e", "ip.id",       "-e", "ip.flags",     "-e",
       "ip.frag_offset", "-e", "ip.ttl",      "-e", "ip.proto",    "-e", "ip.checksum",  "-e",
       "ip.src",         "-e", "ip.dst",      "-e", "udp.srcport", "-e", "udp.dstport",  "-e",
       "udp.length",     "-e", "udp.checksum"},
      true);
  ASSERT_EQ(t.status, 0);
  const std::vector<Packet> packets = Tshark(path);
  const std::vector<std::string> frames = Frames(ReadFile(path));
  std::istringstream lines(t.out);
  std::string want, line;
  for (size_t n = 0; std::getline(lines, line); ++n) {
    std::vector<std::string> f;
    std::stringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    ASSERT_EQ(f.size(), 18u);
    ASSERT_LT(n, frames.size());
    unsigned long flags = std::stoul(f[7], nullptr, 0), frag = std::stoul(f[8]);
    std::string total = Octets(f[5], 2);
    want +=
        Fmt("---------------------------%ld-----------------------------\n", static_cast<long>(n));
    want += "<<<<<<<<<< Ethernet >>>>>>>>>>\n";
    want += HexArray("ethernet dest_addr", Octets(f[0], 6)) +
            HexArray("ethernet src_addr", Octets(f[1], 6)) +
            HexArray("ethernet type", Octets(f[2], 2));
    want += "<<<<<<<<<< IP >>>>>>>>>>\n";
    want += HexArray("version", "\x04") +
            HexArray("head_len", std::string(1, static_cast<char>(std::stoi(f[3]) / 4))) +
            HexArray("services_field", Octets(f[4], 1));
    want += Fmt("total length=%d,", std::stoi(f[5])) +
            Fmt("%02x ", static_cast<unsigned char>(total[0])) +
            Fmt("%02x\n", static_cast<unsigned char>(total[1]));
    want += HexArray("identification", Octets(f[6], 2)) +
            HexArray("flag", std::string(1, static_cast<char>(flags << 5 | frag >> 8))) +
            HexArray("flag offset", std::string(1, static_cast<char>(frag & 0xff))) +
            HexArray("time_to_live", Octets(f[9], 1)) + HexArray("protocol", Octets(f[10], 1)) +
            HexArray("check sum", Octets(f[11], 2)) + HexArray("src ip", Octets(f[12], 4)) +
            HexArray("dest ip", Octets(f[13], 4));
    want += HexArray("IP Data", frames[n].substr(34));
    want += "<<<<<<<<<< UDP >>>>>>>>>>\n";
    want +=
        "source port=" + f[14] + "\ndestination port=" + f[15] + "\ndata length=" + f[16] + "\n";
    std::string sum = Octets(f[17], 2);
    want += Fmt("check sum=%02x ", static_cast<unsigned char>(sum[0])) +
            Fmt("%02x\n", static_cast<unsigned char>(sum[1]));
    want += ExpectedSnmp(packets.at(n).msg);
  }
  want += "Finish to read the all ip package,total=2\n";

  show_ethernet_flag = show_udp_flag = 1;
  ::testing::internal::CaptureStdout();
  int count = parse_ethernet(kFirstPacketOffset, path.c_str());
  fflush(stdout);
  std::string got = ::testing::internal::GetCapturedStdout();
  show_ethernet_flag = show_udp_flag = 0;
  release(count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(got, want);
}

}  // namespace

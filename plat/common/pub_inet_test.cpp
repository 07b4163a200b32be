#include "pub_inet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

uint32_t Ip(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
  return a.s_addr;
}

// Each test runs in a directory of its own holding its ./conf folder.
class StationDir : public ::testing::Test {
 protected:
  void SetUp() override {
    qmt2_bind_ip = QDVK_UNREAD;
    qmt2_shm_shift = 0;
  }
  void TearDown() override { qmt2_bind_ip = QDVK_UNREAD; }
  void WriteConf(const std::string& text) {
    std::ofstream(scratch_.path() / "conf" / "qdvk_conf.txt", std::ios::binary) << text;
  }
  ScratchDir scratch_;
};

struct ConfCase {
  const char* name;
  std::string text;
  const char* bind;  // expected bind address, nullptr for none
  uint32_t shift;
  std::string err = "";  // expected standard error
};

std::string BadLine(const char* what, int line) {
  return std::string("[ReadQDVKParam] ") + what + " in ./conf/qdvk_conf.txt line " +
         std::to_string(line) + ", ignored\n";
}
std::string BadBind(int line) { return BadLine("bad bind ip value", line); }
std::string BadShift(int line) { return BadLine("shm key shift out of range (0 to 1604321279)", line); }

TEST_F(StationDir, ParsesParameterFile) {
  const std::string longTail(300, 'x');
  const ConfCase cases[] = {
      {"bind", "bind ip=10.1.2.3\n", "10.1.2.3", 0},
      {"key in upper case", "BIND IP=10.1.2.3\nSHM KEY SHIFT=4\n", "10.1.2.3", 4},
      {"blanks around equals", "bind ip = 10.1.2.3\nshm key shift =4\n", nullptr, 0},
      {"leading blank", " bind ip=10.1.2.3\n", nullptr, 0},
      {"comment", "#bind ip=10.1.2.3\n# shm key shift=9\n", nullptr, 0},
      {"shift only", "shm key shift=3\n", nullptr, 3},
      {"last value wins",
       "bind ip=10.0.0.1\nshm key shift=1\n\nbind ip=10.0.0.2\nshm key shift=7\n", "10.0.0.2", 7},
      {"trailing blanks and CRLF", "bind ip=10.1.2.3  \t\r\nshm key shift=5\r\n", "10.1.2.3", 5},
      {"leading number of shift", "shm key shift=12abc\n", nullptr, 12},
      {"shift no number", "shm key shift=abc\n", nullptr, 0},
      {"no final line end", "\n\nshm key shift=6", nullptr, 6},
      {"other lines", "bind=10.1.1.1\nip=10.1.1.1\nkey shift=2\n", nullptr, 0},
      {"bad bind value keeps earlier one", "bind ip=10.0.0.1\nbind ip=not-an-address\n",
       "10.0.0.1", 0, BadBind(2)},
      {"all-ones bind value", "bind ip=255.255.255.255\nshm key shift=2\n", nullptr, 2, BadBind(1)},
      // The highest base key, 0xA0600000, plus the shift stays a 32-bit key.
      {"largest shift", "shm key shift=1604321279\n", nullptr, 1604321279},
      {"shift one too large", "shm key shift=7\nshm key shift=1604321280\n", nullptr, 7, BadShift(2)},
      {"shift beyond 32 bits", "shm key shift=99999999999\n", nullptr, 0, BadShift(1)},
      {"shift beyond 64 bits", "shm key shift=99999999999999999999\n", nullptr, 0, BadShift(1)},
      {"negative shift", "shm key shift=5\n#\nshm key shift=-2\n", nullptr, 5, BadShift(3)},
      {"minus zero", "shm key shift=-0\n", nullptr, 0},
      // A line ends at its line feed, NUL bytes or not.
      {"NUL in a comment", "# old\0 value\nbind ip=10.5.5.5\n"s, "10.5.5.5", 0},
      {"NUL after a value", "shm key shift=4\0 9\nbind ip=10.5.5.6\0x\n"s, "10.5.5.6", 4},
      {"line numbers after a long line",
       "#" + longTail + "\nbind ip=10.1.1.1\nbind ip=x\n", "10.1.1.1", 0, BadBind(3)},
      // The tail of an overlong comment must not be read as a line.
      {"long comment", "#" + longTail + "\nshm key shift=8\n", nullptr, 8},
      {"long bind line", "bind ip=10.4.4.4" + std::string(240, ' ') + "junk\n", "10.4.4.4", 0},
  };
  std::vector<ConfCase> all(std::begin(cases), std::end(cases));
  // Whatever the reader's buffer, a key in the tail of a long comment is
  // not a line of its own.
  for (int at = QDVK_LINE_MAX - 2; at <= QDVK_LINE_MAX + 4; ++at)
    all.push_back({"long comment hiding a key", "#" + std::string(at - 1, 'x') + "bind ip=10.9.9.9\n",
                   nullptr, 0});
  for (const ConfCase& c : all) {
    SCOPED_TRACE(c.name);
    WriteConf(c.text);
    testing::internal::CaptureStderr();
    ReadQDVKParam();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(qmt2_bind_ip, c.bind ? Ip(c.bind) : 0u);
    EXPECT_EQ(qmt2_shm_shift, c.shift);
  }
}

TEST_F(StationDir, MissingFileGivesZeros) {
  qmt2_shm_shift = 9;
  EXPECT_EQ(GetLocalIP1(), 0u);
  EXPECT_EQ(qmt2_get_shm_offset(), 0u);
}

TEST_F(StationDir, FileIsReadOnceOnFirstUse) {
  WriteConf("bind ip=127.0.0.5\nshm key shift=3\n");
  EXPECT_EQ(qmt2_get_shm_offset(), 3u);
  WriteConf("bind ip=127.0.0.6\nshm key shift=4\n");
  EXPECT_EQ(qmt2_get_shm_offset(), 3u);
  EXPECT_EQ(GetLocalIP1(), Ip("127.0.0.5"));
  // A configured address is answered as it is, without any name look-up.
  EXPECT_EQ(GetLocalIP(), Ip("127.0.0.5"));
}

TEST_F(StationDir, BadBindValueIsReadOnce) {
  WriteConf("bind ip=300.1.1.1\nshm key shift=2\n");
  EXPECT_EQ(GetLocalIP1(), 0u);
  EXPECT_EQ(qmt2_bind_ip, 0u);
  WriteConf("bind ip=127.0.0.5\nshm key shift=4\n");
  EXPECT_EQ(GetLocalIP1(), 0u);
  EXPECT_EQ(qmt2_get_shm_offset(), 2u);
}

// The console's allow-list: the "console allow ip=" lines, else 127.0.0.1.
TEST_F(StationDir, ConsoleAllowList) {
  std::string seventeen;
  for (int i = 1; i <= 17; ++i) seventeen += "console allow ip=127.0.9." + std::to_string(i) + "\n";
  const struct {
    const char* name;
    std::string text;
    std::vector<const char*> allowed, refused;
    std::string err = "";
  } cases[] = {
      {"none listed", "bind ip=127.0.0.5\n", {"127.0.0.1"}, {"127.0.0.5", "127.0.0.2", "0.0.0.0"}},
      {"two lines, any case", "console allow ip=127.0.17.16\nCONSOLE ALLOW IP=10.1.1.1 \n",
       {"127.0.17.16", "10.1.1.1"}, {"127.0.0.1", "127.0.17.17"}},
      {"bad value", "console allow ip=127.0.17.300\nconsole allow ip=127.0.17.16\n", {"127.0.17.16"},
       {"127.0.0.1"}, BadLine("bad console allow ip value", 1)},
      {"only bad values", "console allow ip=\n", {"127.0.0.1"}, {"0.0.0.0"}, BadLine("bad console allow ip value", 1)},
      {"at most sixteen", seventeen, {"127.0.9.1", "127.0.9.16"}, {"127.0.9.17"},
       "[ReadQDVKParam] more than 16 console allow ip lines in ./conf/qdvk_conf.txt, line 17 ignored\n"},
      {"comment", "#console allow ip=127.0.17.16\n", {"127.0.0.1"}, {"127.0.17.16"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConf(c.text);
    qmt2_bind_ip = QDVK_UNREAD;
    testing::internal::CaptureStderr();
    for (const char* a : c.allowed) EXPECT_TRUE(qmt2_console_allowed(Ip(a))) << a;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    for (const char* a : c.refused) EXPECT_FALSE(qmt2_console_allowed(Ip(a))) << a;
  }
}

// Without a bind address GetLocalIP resolves the host's own name. The child
// gets a host name and an /etc/hosts of its own, and no network, so the
// look-up never leaves it.
struct HostCase {
  const char* name;
  const char* hostname;  // what the child's host is called
  const char* hosts;     // its /etc/hosts
  const char* expected;
};

TEST_F(StationDir, LocalIpFromHostName) {
  const HostCase cases[] = {
      {"resolved", "station7", "127.0.0.1 localhost\n127.0.0.7 station7\n", "127.0.0.7"},
      // Only the first 23 characters of a long name are looked up.
      {"long name", "abcdefghijklmnopqrstuvwxyz0123",
       "127.0.0.1 localhost\n127.0.0.8 abcdefghijklmnopqrstuvw\n", "127.0.0.8"},
      {"unresolved", "nowhere-station", "127.0.0.1 localhost\n", "127.0.0.1"},
  };
  WriteConf("shm key shift=3\n");
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path hosts = scratch_.path() / "hosts";
    std::ofstream(hosts) << c.hosts;
    ChildResult r = RunIsolated(CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS, [&] {
      if (sethostname(c.hostname, strlen(c.hostname)) != 0) return kChildNoNamespaces;
      if (!BindOver(hosts.c_str(), "/etc/hosts")) return kChildNoNamespaces;
      printf("%08x %08x %u\n", GetLocalIP(), GetLocalIP1(), qmt2_get_shm_offset());
      return 0;
    });
    OMC_NEEDS_ROOT(r.status != kChildNoNamespaces, "namespaces");
    ASSERT_EQ(r.status, 0);
    char expect[64];
    snprintf(expect, sizeof expect, "%08x %08x %u\n", Ip(c.expected), 0u, 3u);
    EXPECT_EQ(r.out, expect);
  }
}

// ---- interface list ----

namespace if_test {

// What `ip` lists in the child: IPv4 addresses in order, and which devices
// are up.
struct IpView {
  std::vector<std::pair<std::string, std::string>> addrs;  // (device, address)
  std::vector<std::string> up;
};

IpView ReadIp() {
  IpView v;
  std::string out;
  RunProgram({"ip", "-4", "-o", "addr", "show"}, &out);
  std::istringstream a(out);
  std::string line;
  while (std::getline(a, line)) {
    std::istringstream f(line);
    std::string idx, dev, inet, cidr;
    f >> idx >> dev >> inet >> cidr;
    v.addrs.emplace_back(dev, cidr.substr(0, cidr.find('/')));
  }
  RunProgram({"ip", "-o", "link", "show"}, &out);
  std::istringstream l(out);
  while (std::getline(l, line)) {
    std::istringstream f(line);
    std::string idx, dev, flags;
    f >> idx >> dev >> flags;
    dev = dev.substr(0, dev.find_first_of("@:"));
    if (("," + flags.substr(1, flags.size() - 2) + ",").find(",UP,") != std::string::npos)
      v.up.push_back(dev);
  }
  return v;
}

struct IfCase {
  const char* name;
  int aliases;      // extra addresses on lo, each with a label of its own
  bool downDevice;  // a veth pair, down, one end with an address
  int expected;
};

TEST(NetIf, ListsUpToSixteenInterfaces) {
  const IfCase cases[] = {
      {"loopback only", 0, false, 1},
      {"sixteen, one down", 14, true, 16},
      {"seventeen", 16, false, 16},
  };
  for (const IfCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunIsolated(CLONE_NEWNET, [&] {
      for (int i = 1; i <= c.aliases; ++i) {
        std::string addr = "127.0.1." + std::to_string(i) + "/8";
        std::string label = "lo:" + std::to_string(i);
        if (RunProgram({"ip", "addr", "add", addr, "dev", "lo", "label", label}) != 0) return 2;
      }
      if (c.downDevice &&
          (RunProgram({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}) != 0 ||
           RunProgram({"ip", "addr", "add", "127.0.3.1/32", "dev", "v0"}) != 0))
        return 2;
      IF_ADDR ifa;
      memset(&ifa, 0xEE, sizeof ifa);
      int n = GetNetIfInfo(&ifa);
      IpView v = ReadIp();
      if (n != ifa.uIfNum) return 3;
      printf("%d of %zu\n", n, v.addrs.size());
      for (int i = 0; i < n; ++i) {
        const auto& [dev, addr] = v.addrs[static_cast<size_t>(i)];
        bool up = std::find(v.up.begin(), v.up.end(), dev) != v.up.end();
        in_addr a{ifa.tIfEntity[i].dIfIP};
        printf("%s %d / %s %d\n", inet_ntoa(a), ifa.tIfEntity[i].uIfState, addr.c_str(), up ? 1 : 0);
      }
      return 0;
    });
    OMC_NEEDS_ROOT(r.status != kChildNoNamespaces, "namespaces");
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream out(r.out);
    int n = 0;
    size_t total = 0;
    std::string of;
    out >> n >> of >> total;
    EXPECT_EQ(n, c.expected);
    EXPECT_EQ(total, static_cast<size_t>(c.aliases + 1 + (c.downDevice ? 1 : 0)));
    std::string ours, slash, theirs;
    int ourState, theirState, downSeen = 0;
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(out >> ours >> ourState >> slash >> theirs >> theirState) << r.out;
      EXPECT_EQ(ours, theirs) << i;
      EXPECT_EQ(ourState, theirState) << i;
      downSeen += theirState == 0;
    }
    EXPECT_EQ(downSeen, c.downDevice ? 1 : 0);
  }
}

}  // namespace if_test

// ---- ping ----

namespace ping_test {

int g_tick = 0;
void PrintCallback(int result) { printf("CALLBACK %d tick %d\n", result, g_tick); }

TEST(Ping, InternetChecksum) {
  // Expected bytes from python3: the one's complement of the one's
  // complement sum of the big-endian 16-bit words, odd data padded with a
  // zero byte (RFC 1071; its example first).
  struct Case {
    std::vector<uint8_t> data;
    uint8_t sum[2];
  };
  std::vector<uint8_t> ff(4096, 0xFF), ramp;
  for (int i = 0; i < 3 * 256; ++i) ramp.push_back(static_cast<uint8_t>(i));
  ramp.push_back(0x7F);
  const Case cases[] = {
      {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, {0x22, 0x0D}},
      {{0x01, 0x02, 0x03}, {0xFB, 0xFD}},
      {{}, {0xFF, 0xFF}},
      {ff, {0x00, 0x00}},
      {ramp, {0x40, 0x40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    uint16_t s = IcmpCheckSum(c.data.data(), static_cast<int>(c.data.size()));
    uint8_t b[2];
    memcpy(b, &s, 2);  // stored into the packet as it is
    EXPECT_EQ(b[0], c.sum[0]);
    EXPECT_EQ(b[1], c.sum[1]);
  }
}

TEST(Ping, EchoRequestLayout) {
  ICMP_SERVICE is{};
  is.uDataLen = ICMP_DATA_LEN;
  is.tPid = 0x12345;
  is.nPackNumSend = 2;
  memset(is.aSendBuff, 0xEE, sizeof is.aSendBuff);
  ASSERT_EQ(IcmpPacking(&is), 64);
  const uint8_t* p = is.aSendBuff;
  EXPECT_EQ(p[0], 8);
  EXPECT_EQ(p[1], 0);
  uint16_t id, seq;
  memcpy(&id, p + 4, 2);
  memcpy(&seq, p + 6, 2);
  EXPECT_EQ(id, 0x2345);
  EXPECT_EQ(seq, 2);
  EXPECT_EQ(IcmpCheckSum(p, 64), 0);  // a correct checksum sums to zero
  for (int i = 16; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(p[64], 0xEE);
}

// An IPv4 packet of `iphl` header bytes (TTL 57) carrying an ICMP message.
std::vector<uint8_t> IpIcmp(int iphl, uint8_t type, uint16_t id, uint16_t seq, int icmplen,
                            uint32_t sentAgo) {
  std::vector<uint8_t> p(static_cast<size_t>(iphl + icmplen), 0);
  p[0] = static_cast<uint8_t>(0x40 | iphl / 4);
  p[8] = 57;
  uint8_t* m = p.data() + iphl;
  if (icmplen >= 8) {
    m[0] = type;
    memcpy(m + 4, &id, 2);
    memcpy(m + 6, &seq, 2);
  }
  if (icmplen >= 16) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    uint32_t t[2] = {static_cast<uint32_t>(tv.tv_sec) - sentAgo, static_cast<uint32_t>(tv.tv_usec)};
    memcpy(m + 8, t, 8);
  }
  return p;
}

TEST(Ping, UnpacksOnlyOwnEchoReplies) {
  ICMP_SERVICE is{};
  is.tPid = 4242;
  inet_pton(AF_INET, "127.0.0.9", &is.tFromAddr.sin_addr);
  const char* kShort = "ICMP packets's length is less than 8 ";
  struct Case {
    const char* name;
    std::vector<uint8_t> pkt;
    int result;
    const char* out;  // regular expression of the whole output
  } cases[] = {
      {"reply", IpIcmp(20, 0, 4242, 2, 64, 5), 1,
       "64 byte from 127\\.0\\.0\\.9: icmp_seq=2 ttl=57 rtt=50[0-9][0-9]\\.000 ms \n"},
      {"reply after IP options", IpIcmp(24, 0, 4242, 3, 64, 0), 1,
       "64 byte from 127\\.0\\.0\\.9: icmp_seq=3 ttl=57 rtt=[0-9]+\\.000 ms \n"},
      {"reply without time", IpIcmp(20, 0, 4242, 1, 8, 0), 1,
       "8 byte from 127\\.0\\.0\\.9: icmp_seq=1 ttl=57 rtt=0\\.000 ms \n"},
      {"request", IpIcmp(20, 8, 4242, 1, 64, 0), 0, ""},
      {"unreachable", IpIcmp(20, 3, 4242, 1, 64, 0), 0, ""},
      {"other identifier", IpIcmp(20, 0, 4243, 1, 64, 0), 0, ""},
      {"seven ICMP bytes", IpIcmp(20, 0, 4242, 1, 7, 0), 0, kShort},
      {"header longer than packet", IpIcmp(20, 0, 4242, 1, 20, 0), 0, kShort},
      {"empty", {}, 0, kShort},
  };
  cases[7].pkt[0] = 0x4F;  // 60 header bytes in a 40-byte packet
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(IcmpUnPack(c.pkt.data(), static_cast<int>(c.pkt.size()), &is), c.result);
    std::string out = testing::internal::GetCapturedStdout();
    if (*c.out == '\0' || c.out == kShort)
      EXPECT_EQ(out, c.out);
    else
      EXPECT_TRUE(std::regex_match(out, std::regex(c.out))) << out;
  }
}

// Raw ICMP sockets of the test inside the child: one sends made-up ICMP
// messages to 127.0.0.1, the other watches what arrives. A raw packet
// reaches every raw ICMP socket in the same pass, so once the watcher has
// seen a packet the ping service's socket holds it too.
class IcmpPeer {
 public:
  IcmpPeer() {
    watch_ = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    send_ = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    timeval tv{5, 0};  // only a safety net against a hang
    setsockopt(watch_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~IcmpPeer() {
    close(watch_);
    close(send_);
  }
  bool WaitFor(uint8_t type, uint16_t id, uint16_t seq) {
    uint8_t buf[4096];
    for (;;) {
      ssize_t n = recv(watch_, buf, sizeof buf, 0);
      if (n < 0) return false;
      int iphl = (buf[0] & 0x0F) * 4;
      if (n < iphl + 8) continue;
      uint16_t i, s;
      memcpy(&i, buf + iphl + 4, 2);
      memcpy(&s, buf + iphl + 6, 2);
      if (buf[iphl] == type && i == id && s == seq) return true;
    }
  }
  bool Send(uint8_t type, uint16_t id, uint16_t seq) {
    std::vector<uint8_t> p = IpIcmp(20, type, id, seq, 64, 0);
    uint8_t* m = p.data() + 20;
    uint16_t sum = IcmpCheckSum(m, 64);
    memcpy(m + 2, &sum, 2);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sendto(send_, m, 64, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != 64) return false;
    return WaitFor(type, id, seq);
  }

 private:
  int watch_, send_;
};

struct Inject {
  int beforeTick;
  uint8_t type;
  int idDelta;  // added to the service's identifier
  uint16_t seq;
};

// Pings 127.0.0.1 inside a network namespace of the child for up to
// `ticks` ticks. With answer false the kernel ignores echo requests and
// only the injected messages arrive.
ChildResult RunPing(bool answer, const std::vector<Inject>& injects, int ticks) {
  return RunIsolated(CLONE_NEWNET, [&] {
    if (!answer && !WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1\n")) return 2;
    IcmpPeer peer;
    static ICMP_SERVICE is;
    PingInit(&is);
    if (PingStart(&is, "127.0.0.1", PrintCallback) != &is) return 3;
    const uint16_t id = static_cast<uint16_t>(is.tPid);
    for (g_tick = 1; g_tick <= ticks; ++g_tick) {
      for (const Inject& in : injects)
        if (in.beforeTick == g_tick && !peer.Send(in.type, static_cast<uint16_t>(id + in.idDelta), in.seq))
          return 4;
      if (PingTimer(&is) == nullptr) {
        printf("IDLE tick %d\n", g_tick);
        break;
      }
      // Let the request, and the kernel's reply when it answers, arrive.
      if (g_tick <= 3 && !peer.WaitFor(answer ? 0 : 8, id, static_cast<uint16_t>(g_tick))) return 5;
    }
    printf("socket %s\n", fcntl(static_cast<int>(is.wSockfd), F_GETFD) < 0 ? "closed" : "open");
    return 0;
  });
}

std::string NormaliseRtt(const std::string& s) {
  return std::regex_replace(s, std::regex("rtt=[0-9]+\\.000 ms"), "rtt=T ms");
}

const std::string kStart = "PING 127.0.0.1(127.0.0.1): 56 bytes data in ICMP packets. \n";
const std::string kStats = " --------------------PING statistics------------------- \n";
std::string Sent(int n) { return "[IcmpSend] : Send icmp Pack " + std::to_string(n) + " \n"; }
std::string Reply(int seq, int ttl = 64) {
  return "64 byte from 127.0.0.1: icmp_seq=" + std::to_string(seq) + " ttl=" + std::to_string(ttl) +
         " rtt=T ms \n";
}

struct PingScenario {
  const char* name;
  bool answer;  // the kernel answers echo requests
  std::vector<Inject> injects;
  std::string output;  // after the start line and the three sends
};

TEST(Ping, Scenarios) {
  const std::string sent3 = Sent(1) + Sent(2) + Sent(3);
  const PingScenario scenarios[] = {
      {"loopback answers all three", true, {},
       // Each reply is taken on the tick after its request.
       Sent(1) + Reply(1) + Sent(2) + Reply(2) + Sent(3) + Reply(3) + kStats +
           "3 packets transmitted, 3 received , %0 lost \n\nCALLBACK 1 tick 4\nIDLE tick 5\n"},
      {"no reply times out on tick 201", false, {},
       sent3 + kStats +
           "3 packets transmitted, 0 received , %100 lost \n\nCALLBACK 0 tick 201\nIDLE tick 202\n"},
      // Foreign replies, an unreachable and a request carrying our
      // identifier do not count; two of our replies do.
      {"counts only own echo replies", false,
       {{4, 0, 1, 1}, {4, 3, 0, 1}, {4, 8, 0, 9}, {4, 0, 0, 1}, {50, 0, 0, 2}, {50, 0, -1, 3}},
       sent3 + Reply(1) + Reply(2) + kStats +
           "3 packets transmitted, 2 received , %33 lost \n\nCALLBACK 0 tick 201\nIDLE tick 202\n"},
      {"last reply on the time-out tick reports once", false,
       {{4, 0, 0, 1}, {4, 0, 0, 2}, {201, 0, 0, 3}},
       sent3 + Reply(1) + Reply(2) + Reply(3) + kStats +
           "3 packets transmitted, 3 received , %0 lost \n\nCALLBACK 1 tick 201\nIDLE tick 202\n"},
  };
  for (const PingScenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    ChildResult r = RunPing(sc.answer, sc.injects, 300);
    OMC_NEEDS_ROOT(r.status != kChildNoNamespaces, "namespaces");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(NormaliseRtt(r.out), kStart + sc.output + "socket closed\n");
  }
}

// A service initialised again while it runs closes its socket first; the
// socket is close-on-exec. A record that does not hold a ping socket (one
// never initialised, say) has nothing of ours to close.
TEST(Ping, SocketClosedOnReinitAndNotInherited) {
  ChildResult r = RunIsolated(CLONE_NEWNET, [] {
    static ICMP_SERVICE is;
    PingInit(&is);
    if (PingStart(&is, "127.0.0.1", PrintCallback) != &is) return 3;
    const int fd = static_cast<int>(is.wSockfd);
    printf("close-on-exec %d\n", (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    PingInit(&is);
    printf("reinit: socket %s\n", fcntl(fd, F_GETFD) < 0 ? "closed" : "open");
    int p[2];
    if (pipe(p) != 0) return 4;
    is.uSrvState = 1;
    is.wSockfd = static_cast<uint32_t>(p[0]);
    PingInit(&is);
    printf("foreign descriptor %s\n", fcntl(p[0], F_GETFD) < 0 ? "closed" : "open");
    return 0;
  });
  OMC_NEEDS_ROOT(r.status != kChildNoNamespaces, "namespaces");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kStart + "close-on-exec 1\nreinit: socket closed\nforeign descriptor open\n");
}

TEST(Ping, StartByNameBusyAndUnknownName) {
  ChildResult r = RunIsolated(CLONE_NEWNET, [] {
    static ICMP_SERVICE a, b;
    PingInit(&a);
    if (PingStart(&a, "localhost", PrintCallback) != &a) return 3;
    printf("busy %s\n", PingStart(&a, "127.0.0.1", PrintCallback) == nullptr ? "refused" : "accepted");
    PingInit(&b);
    PingStart(&b, "no-such-station.invalid", PrintCallback);  // ends the process
    return 0;
  });
  OMC_NEEDS_ROOT(r.status != kChildNoNamespaces, "namespaces");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "PING localhost(127.0.0.1): 56 bytes data in ICMP packets. \nbusy refused\n");
}

}  // namespace ping_test

}  // namespace

#include "pub_netcap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pub_inet.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Seq(int n, uint8_t first = 1) {
  Bytes b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
  return b;
}

// A raw SCTP socket of the test: receives every SCTP packet of the test's
// loopback with its IPv4 header; keeps those from port 4950 to `port`.
class SctpReceiver {
 public:
  explicit SctpReceiver(uint16_t port) : port_(port) {
    fd_ = socket(AF_INET, SOCK_RAW, IPPROTO_SCTP);
    timeval tv{5, 0};  // only a safety net against a hang
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~SctpReceiver() { close(fd_); }
  bool ok() const { return fd_ >= 0; }
  // The next packet for our port, IPv4 header included; empty on time-out.
  Bytes Next() {
    uint8_t buf[2048];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {};
      int iphl = (buf[0] & 0x0F) * 4;
      if (n < iphl + 4) continue;
      const uint8_t* s = buf + iphl;
      if ((s[0] << 8 | s[1]) == NC_SCTP_SRC_PORT && (s[2] << 8 | s[3]) == port_)
        return Bytes(buf, buf + n);
    }
  }

 private:
  int fd_;
  uint16_t port_;
};

// The SCTP packet inside a received IPv4 packet.
Bytes SctpOf(const Bytes& ip) { return Bytes(ip.begin() + (ip[0] & 0x0F) * 4, ip.end()); }

std::string HexOf(const Bytes& b) {
  std::string s;
  char h[3];
  for (uint8_t c : b) {
    snprintf(h, sizeof h, "%02x", c);
    s += h;
  }
  return s;
}

// The checksum that zlib computes for the covered bytes (python3).
std::string PythonChecksum(const Bytes& sctp) {
  std::string out;
  RunProgram({"python3", "-c",
              "import sys,zlib;p=bytes.fromhex(sys.argv[1]);"
              "print('%08x'%zlib.adler32(p[0:4]+bytes(4)+p[12:]))",
              HexOf(sctp)},
             &out);
  return out;
}

// Dissects packets with tshark, one line of `fields` (';'-separated) per
// packet. tshark hands a DATA chunk to M2UA only when its B and E bits are
// set; the monitor takes our chunks (flags 0) whole, so the dissected copies
// carry both bits. The sent bytes are checked for flags 0 separately.
std::vector<std::string> Dissect(const std::vector<Bytes>& packets,
                                 const std::vector<std::string>& fields,
                                 const std::vector<std::string>& prefs = {}) {
  ScratchDir dir;
  const std::string file = (dir.path() / "capture.pcap").string();
  {
    std::ofstream f(file, std::ios::binary);
    // pcap header, LINKTYPE_RAW (101): records start with the IPv4 header.
    const uint32_t hdr[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 101};
    f.write(reinterpret_cast<const char*>(hdr), sizeof hdr);
    for (Bytes p : packets) {
      p[static_cast<size_t>((p[0] & 0x0F) * 4 + 13)] = 0x03;
      const uint32_t rec[4] = {0, 0, static_cast<uint32_t>(p.size()), static_cast<uint32_t>(p.size())};
      f.write(reinterpret_cast<const char*>(rec), sizeof rec);
      f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
  }
  // Every packet repeats TSN 17: without this tshark takes all but the
  // first for retransmissions and leaves them undissected.
  std::vector<std::string> argv = {"tshark", "-n", "-r", file, "-o", "sctp.tsn_analysis:FALSE",
                                   "-T", "fields", "-E", "separator=;"};
  for (const std::string& p : prefs) {
    argv.push_back("-o");
    argv.push_back(p);
  }
  for (const std::string& f : fields) {
    argv.push_back("-e");
    argv.push_back(f);
  }
  std::string out;
  EXPECT_EQ(RunProgram(argv, &out), 0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Each test sends on the loopback of a network namespace of its own, so
// that runs side by side never read each other's packets.
#define BEGIN_CAPTURE(port)                      \
  do {                                           \
    Begin(port);                                 \
    if (IsSkipped() || HasFatalFailure()) return; \
  } while (0)

class Capture : public ::testing::Test {
 protected:
  void Begin(uint16_t port) {
    netns_ = std::make_unique<ScopedNetNamespace>();
    OMC_NEEDS_ROOT(netns_->ok(), "a network namespace");
    qmt2_bind_ip = htonl(INADDR_LOOPBACK);  // no host-name look-up in NcInit
    ASSERT_EQ(NcInit(), 1);
    EXPECT_EQ(tNC.nDstIp, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(tNC.nPort, 8000u);
    EXPECT_EQ(tNC.uState, 0);
    rx_ = std::make_unique<SctpReceiver>(port);
    OMC_NEEDS_ROOT(rx_->ok(), "a raw socket");
    ASSERT_EQ(NcStart(htonl(INADDR_LOOPBACK), port), 1);
  }
  void TearDown() override {
    NcStop();
    rx_.reset();
    netns_.reset();
    qmt2_bind_ip = QDVK_UNREAD;
  }
  std::unique_ptr<ScopedNetNamespace> netns_;
  std::unique_ptr<SctpReceiver> rx_;
};

const std::vector<std::string> kLengthFields = {
    "sctp.chunk_length", "m2ua.message_length", "m2ua.parameter_length"};

TEST_F(Capture, WorkedExampleOnTheWire) {
  BEGIN_CAPTURE(8101);
  // SIO, ITU label (DPC 0x1234, OPC 0x0567, SLS 5) and 8 octets: 13 bytes.
  Bytes msg = {0x83, 0x34, 0xD2, 0x59, 0x51, 9, 8, 7, 6, 5, 4, 3, 2};
  NcMtp3Send(msg.data(), static_cast<uint16_t>(msg.size()), 0);
  Bytes ip = rx_->Next();
  ASSERT_FALSE(ip.empty());
  Bytes sctp = SctpOf(ip);
  ASSERT_EQ(sctp.size(), 64u);
  EXPECT_EQ(sctp[13], 0) << "chunk flags";
  EXPECT_EQ(Bytes(sctp.begin() + 48, sctp.begin() + 61), msg);
  EXPECT_EQ(Bytes(sctp.begin() + 61, sctp.end()), Bytes(3, 0)) << "padding";
  // Stored least significant byte first.
  char stored[9];
  snprintf(stored, sizeof stored, "%02x%02x%02x%02x", sctp[11], sctp[10], sctp[9], sctp[8]);
  EXPECT_EQ(PythonChecksum(sctp), std::string(stored) + "\n");

  auto rows = Dissect({ip}, {"sctp.srcport", "sctp.dstport", "sctp.verification_tag",
                             "sctp.chunk_type", "sctp.chunk_length", "sctp.data_tsn_raw",
                             "sctp.data_sid", "sctp.data_ssn", "sctp.data_payload_proto_id",
                             "m2ua.version", "m2ua.message_class", "m2ua.message_type",
                             "m2ua.message_length", "m2ua.parameter_tag", "m2ua.parameter_length",
                             "m2ua.interface_identifier_int", "mtp3.network_indicator",
                             "mtp3.service_indicator", "mtp3.dpc", "mtp3.opc", "mtp3.sls"});
  ASSERT_EQ(rows.size(), 1u);
  char expect[160];
  snprintf(expect, sizeof expect,
           "4950;8101;0x%08x;0;52;17;0x0011;17;2;1;6;1;36;0x0001,0x0300;8,17;0;0x02;0x03;4660;1383;5",
           NC_VERIFY_TAG);
  EXPECT_EQ(rows[0], expect);
}

TEST(CaptureChecksum, CoversAllButTagAndChecksum) {
  const char* w = "Wikipedia";  // the textbook Adler-32 example
  EXPECT_EQ(NcAd32(1, reinterpret_cast<const uint8_t*>(w), 9), 0x11E60398u);
  EXPECT_EQ(NcAd32(1, nullptr, 0), 1u);

  Bytes p = Seq(64);
  const uint32_t base = NcCS(p.data(), 64);
  struct Change {
    size_t at;
    bool covered;
  } changes[] = {{0, true}, {3, true}, {4, false}, {7, false}, {8, false}, {11, false},
                 {12, true}, {13, true}, {63, true}};
  for (const Change& c : changes) {
    SCOPED_TRACE(c.at);
    Bytes q = p;
    q[c.at] ^= 0x5A;
    EXPECT_EQ(NcCS(q.data(), 64) != base, c.covered);
  }
  // Same as Adler-32 of bytes 0-3, four zeros, bytes 12-63.
  Bytes flat(p.begin(), p.begin() + 4);
  flat.insert(flat.end(), 4, 0);
  flat.insert(flat.end(), p.begin() + 12, p.end());
  EXPECT_EQ(base, NcAd32(1, flat.data(), static_cast<int>(flat.size())));
}

TEST_F(Capture, LongPayloadsWrittenWholeOrRefused) {
  BEGIN_CAPTURE(8102);
  struct Case {
    int payload;
    const char* lengths;  // chunk, M2UA message, parameter (tshark)
    size_t packet;
  } cases[] = {
      {216, "252;236;8,220", 264},
      {217, "256;240;8,221", 268},
      {240, "276;260;8,244", 288},
      {461, "500;484;8,465", 512},
      {464, "500;484;8,468", 512},
  };
  std::vector<Bytes> got;
  for (const Case& c : cases) {
    Bytes msg = Seq(c.payload, 0x10);
    msg[0] = 0x83;
    NcMtp3Send(msg.data(), static_cast<uint16_t>(msg.size()), 0);
    got.push_back(rx_->Next());
    ASSERT_FALSE(got.back().empty());
    Bytes sctp = SctpOf(got.back());
    EXPECT_EQ(sctp.size(), c.packet);
    EXPECT_EQ(Bytes(sctp.begin() + 48, sctp.begin() + 48 + c.payload), msg);
  }
  auto rows = Dissect(got, kLengthFields);
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], cases[i].lengths) << cases[i].payload;

  // Too long for the buffer: nothing leaves, the next packet is the marker.
  Bytes big = Seq(NC_MAX_PAYLOAD + 1);
  NcMtp3Send(big.data(), static_cast<uint16_t>(big.size()), 0);
  NcMtp3Send(big.data(), 65535, 0);
  QMT_NETCAP_SCCP_INTRA_MESSAGE im{};
  EXPECT_EQ(NcSccpSend(big.data(), NC_MAX_PAYLOAD - 4, &im, 0), 0);  // + 5 header bytes
  EXPECT_EQ(NcSccpSend(big.data(), NC_MAX_PAYLOAD - 7, &im, 1), 0);  // + 8
  EXPECT_EQ(NcSccpSend(big.data(), NC_MAX_PAYLOAD - 8, &im, 1), 1);
  Bytes marker = Seq(13);
  NcMtp3Send(marker.data(), 13, 0);
  Bytes sctp = SctpOf(rx_->Next());
  ASSERT_EQ(sctp.size(), 512u);
  EXPECT_EQ(sctp[48], 0x83);
  sctp = SctpOf(rx_->Next());
  ASSERT_EQ(sctp.size(), 64u);
  EXPECT_EQ(Bytes(sctp.begin() + 48, sctp.begin() + 61), marker);
}

TEST_F(Capture, SccpRoutingLabels) {
  BEGIN_CAPTURE(8103);
  struct Case {
    int dpc, opc, sls;
    uint8_t ansi;
    const char* dissected;  // tshark: DPC;OPC;SLS
  } itu[] = {
      {0x1234, 0x0567, 5, 0, "4660;1383;5"},
      // A point code of 0 keeps the last one; the SLS is always written.
      {0, 0x0100, 2, 0, "4660;256;2"},
      {0x0222, 0, 0, 0, "546;256;0"},
      {0x3FFF, 0x3FFF, 15, 0, "16383;16383;15"},
  };
  const Bytes sccp = {0x09, 0x00, 0x03, 0x05, 0x07, 0x02, 0x42, 0x08, 0x02, 0x42, 0x08, 0x01, 0xAA};
  std::vector<Bytes> got;
  for (const Case& c : itu) {
    QMT_NETCAP_SCCP_INTRA_MESSAGE im{1, 2, 3, 4, c.opc, c.dpc, static_cast<uint8_t>(c.sls)};
    ASSERT_EQ(NcSccpSend(sccp.data(), static_cast<uint16_t>(sccp.size()), &im, c.ansi), 1);
    got.push_back(rx_->Next());
    ASSERT_FALSE(got.back().empty());
    Bytes s = SctpOf(got.back());
    EXPECT_EQ(Bytes(s.begin() + 53, s.begin() + 53 + 13), sccp);
  }
  auto rows = Dissect(got, {"mtp3.dpc", "mtp3.opc", "mtp3.sls", "mtp3.service_indicator",
                            "m2ua.parameter_length"});
  ASSERT_EQ(rows.size(), std::size(itu));
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i], std::string(itu[i].dissected) + ";0x03;8,22") << i;

  // ANSI: three octets per point code (member, cluster, network) and one
  // for the SLS, after the same service information octet.
  QMT_NETCAP_SCCP_INTRA_MESSAGE im{0, 0, 0, 0, 0x040506, 0x010203, 7};
  ASSERT_EQ(NcSccpSend(sccp.data(), static_cast<uint16_t>(sccp.size()), &im, 1), 1);
  Bytes ansi = rx_->Next();
  ASSERT_FALSE(ansi.empty());
  Bytes s = SctpOf(ansi);
  EXPECT_EQ(Bytes(s.begin() + 48, s.begin() + 56), (Bytes{0x83, 3, 2, 1, 6, 5, 4, 7}));
  rows = Dissect({ansi},
                 {"mtp3.dpc.network", "mtp3.dpc.cluster", "mtp3.dpc.member", "mtp3.opc.network",
                  "mtp3.opc.cluster", "mtp3.opc.member", "mtp3.sls", "m2ua.parameter_length"},
                 {"mtp3.standard:ANSI"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "1;2;3;4;5;6;7;8,25");
}

TEST_F(Capture, StartStopAndTargets) {
  BEGIN_CAPTURE(8104);
  const uint32_t sock = tNC.nSock;
  EXPECT_EQ(NcStart(htonl(INADDR_LOOPBACK), 8199), 0);  // already on
  EXPECT_EQ(tNC.nSock, sock);
  EXPECT_EQ(tNC.nPort, 8104u);

  Bytes msg = Seq(13);
  ASSERT_EQ(NcStop(), 1);
  EXPECT_EQ(tNC.uState, 0);
  EXPECT_LT(fcntl(static_cast<int>(sock), F_GETFD), 0) << "socket closed";
  QMT_NETCAP_SCCP_INTRA_MESSAGE im{};
  EXPECT_EQ(NcSccpSend(msg.data(), 13, &im, 0), 0);  // off: nothing leaves
  NcMtp3Send(msg.data(), 13, 0);

  // Address and port set while off take effect with the next packet.
  NcSetIP(htonl(0x7F000002));  // 127.0.0.2
  NcSetPort(8104);
  ASSERT_EQ(NcStart(0, 0), 1);
  msg[0] = 0x55;
  NcMtp3Send(msg.data(), 13, 0);
  Bytes ip = rx_->Next();
  ASSERT_FALSE(ip.empty());
  EXPECT_EQ(Bytes(ip.begin() + 16, ip.begin() + 20), (Bytes{127, 0, 0, 2}));
  EXPECT_EQ(SctpOf(ip)[48], 0x55);
}

// Initialising the sender again while it runs closes its socket; the
// socket is close-on-exec, so a debugger the process starts gets none.
TEST_F(Capture, ReinitClosesSocket) {
  BEGIN_CAPTURE(8107);
  const int sock = static_cast<int>(tNC.nSock);
  EXPECT_EQ(fcntl(sock, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(sock, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  ASSERT_EQ(NcInit(), 1);
  EXPECT_LT(fcntl(sock, F_GETFD), 0) << "socket closed";
  EXPECT_EQ(tNC.nSock, NC_NO_SOCKET);
  EXPECT_EQ(tNC.uState, 0);
  ASSERT_EQ(NcStart(htonl(INADDR_LOOPBACK), 8107), 1);
  Bytes msg = Seq(13);
  NcMtp3Send(msg.data(), 13, 0);
  EXPECT_EQ(SctpOf(rx_->Next()).size(), 64u);
}

TEST_F(Capture, FailedSendIsReported) {
  BEGIN_CAPTURE(8105);
  // The socket's descriptor now names /dev/null: every send fails, whatever
  // else the test opens, and NcStop closes the descriptor once.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  ASSERT_EQ(dup2(null, static_cast<int>(tNC.nSock)), static_cast<int>(tNC.nSock));
  close(null);
  Bytes msg = Seq(13);
  QMT_NETCAP_SCCP_INTRA_MESSAGE im{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(NcSccpSend(msg.data(), 13, &im, 0), 0);
  NcMtp3Send(msg.data(), 13, 0);  // quietly
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SCCP send tNC error!\n: Socket operation on non-socket\n");
}

TEST(CaptureStart, NoSocketMeansOff) {
  // Without the right to open raw sockets NcStart fails and the sender stays
  // off; NcStop before any start leaves descriptor 0 alone.
  ChildResult r = RunIsolated(CLONE_NEWNET, [] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    if (null != 0) dup2(null, 0);
    qmt2_bind_ip = htonl(INADDR_LOOPBACK);
    NcInit();
    NcStop();
    printf("stdin %s\n", fcntl(0, F_GETFD) < 0 ? "closed" : "open");
    fflush(stdout);
    if (setresuid(65534, 65534, 65534) != 0) return kChildNoNamespaces;
    printf("start %d state %d\n", NcStart(htonl(INADDR_LOOPBACK), 8106), tNC.uState);
    fflush(stdout);
    Bytes msg = Seq(13);
    QMT_NETCAP_SCCP_INTRA_MESSAGE im{};
    printf("send %d\n", NcSccpSend(msg.data(), 13, &im, 0));
    return 0;
  });
  OMC_NEEDS_ROOT(r.status != kChildNoNamespaces, "setresuid");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "stdin open\nGet SCTP socket error : Operation not permitted\nstart 0 state 0\nsend 0\n");
}

}  // namespace

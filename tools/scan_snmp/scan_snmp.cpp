#include "scan_snmp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

int show_snmp_flag = 1;
int show_ethernet_flag = 0;
int show_udp_flag = 0;

pcap_head cap_head;
ethe_pkg ethe_msg[kMaxPackets];

namespace {

constexpr char kSnmpBanner[] = "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<< SNMP >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>";
constexpr char kSeparator[] = "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~";
// The pcap magic as a little-endian host writes it.
constexpr uint8_t kPcapMagic[4] = {0xd4, 0xc3, 0xb2, 0xa1};

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool read_exact(FILE* f, void* dst, size_t n) { return fread(dst, 1, n, f) == n; }

uint32_t le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

bool read_le32(FILE* f, uint32_t* out) {
  uint8_t b[4];
  if (!read_exact(f, b, sizeof b)) return false;
  *out = le32(b);
  return true;
}

const char* pdu_name(int tag) {
  static const char* const kNames[] = {
      "Get request", "Get next request", "Get response", "Set request", nullptr, nullptr, nullptr,
      "trap"};
  return tag >= 0 && tag < 8 ? kNames[tag] : nullptr;
}

// Private-class values print no name at all.
const char* value_type_name(int cls, int tag) {
  struct Name {
    int cls, tag;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {0, 2, "Integer"},           {0, 4, "Octet String"},     {0, 5, "NULL Object"},
      {0, 6, "Object Identifier"}, {1, 0, "IP Address"},       {1, 4, "Opaque"},
      {2, 0, "No such Object"},    {2, 1, "No such Instance"}, {2, 2, "End of MIB View"}};
  if (cls == 3) return nullptr;
  for (const auto& n : kNames)
    if (n.cls == cls && n.tag == tag) return n.name;
  return "Unknown type";
}

void print_oid(const uint8_t* oid, long length) {
  fputs("1.3", stdout);
  unsigned long sub = 0;
  for (long i = 1; i < length; ++i) {
    sub = sub << 7 | (oid[i] & 0x7f);
    if (!(oid[i] & 0x80)) {
      printf(".%ld", static_cast<long>(sub));
      sub = 0;
    }
  }
  putchar('\n');
}

// The variable bindings; stops at the first binding that cannot be read,
// an OID outside 1.3, or a binding with an empty value.
void scan_bindings(const uint8_t* list, long list_len, const uint8_t* end) {
  const uint8_t* p = list;
  int tag, cls;
  long len;
  while (p - list < list_len) {
    const uint8_t* oid_tlv = parse_tlv(p, end, &tag, &len, &cls);
    if (!oid_tlv || len == 0) return;
    long oid_len;
    const uint8_t* oid = parse_tlv(oid_tlv, end, &tag, &oid_len, &cls);
    if (!oid || oid_len == 0) return;
    puts(kSeparator);
    if (oid[0] != 0x2B) return;
    print_oid(oid, oid_len);
    long value_len;
    const uint8_t* value = parse_tlv(oid + oid_len, end, &tag, &value_len, &cls);
    if (!value) return;
    if (const char* name = value_type_name(cls, tag)) puts(name);
    if (value_len > 0) print_array("parameter", value, value_len);
    puts(kSeparator);
    if (value_len == 0) return;
    p = value + value_len;
  }
}

}  // namespace

const uint8_t* parse_tlv(const uint8_t* p, const uint8_t* end, int* tag, long* length, int* cls) {
  if (p >= end) return nullptr;
  *cls = p[0] >> 6;
  *tag = p[0] & 0x1f;
  ++p;
  if (*tag == 0x1f) {  // high tag number: one further octet only
    if (p >= end) return nullptr;
    *tag = *p++ & 0x7f;
  }
  if (p >= end) return nullptr;
  unsigned long len = *p++;
  if (len & 0x80) {
    int n = static_cast<int>(len & 0x7f);
    // More than four length octets cannot describe anything a UDP datagram holds.
    if (n > 4 || end - p < n) return nullptr;
    len = 0;
    for (int i = 0; i < n; ++i) len = len << 8 | *p++;
  }
  if (len > static_cast<unsigned long>(end - p)) return nullptr;
  *length = static_cast<long>(len);
  return p;
}

void print_array(const char* label, const uint8_t* data, long length) {
  printf("%s,length=%ld\n", label, length);
  static const char hex[] = "0123456789abcdef";
  char chunk[3 * 256];
  fputs("[ ", stdout);
  for (long i = 0; i < length;) {
    size_t used = 0;
    for (; i < length && used + 3 <= sizeof chunk; ++i) {
      chunk[used++] = hex[data[i] >> 4];
      chunk[used++] = hex[data[i] & 0xf];
      chunk[used++] = ' ';
    }
    fwrite(chunk, 1, used, stdout);
  }
  fputs("]\n", stdout);
}

long byte2str(const uint8_t* data, long length, char* dst, size_t room) {
  if (room == 0) return 0;
  size_t n = std::min(static_cast<size_t>(std::max(length, 0L)), room - 1);
  memcpy(dst, data, n);
  dst[n] = '\0';
  return static_cast<long>(n);
}

uint32_t byte2ui(const uint8_t* data, long length) {
  uint32_t v = 0;
  for (long i = 0; i < length; ++i) v = v << 8 | data[i];
  return v;
}

void release(int count) {
  for (int i = 0; i < count && i < kMaxPackets; ++i) ethe_msg[i].ip_data.reset();
}

int parse_pcap_head(const char* path) {
  File f(fopen(path, "rb"));
  if (!f) {
    printf("Can not open file %s\n", path);
    return 0;
  }
  uint8_t magic[4];
  if (!read_exact(f.get(), magic, sizeof magic)) {
    printf("parse %s file identify error\n", path);
    return 0;
  }
  if (memcmp(magic, kPcapMagic, sizeof magic) != 0) {
    printf("parse %s file identify error, identify not match\n", path);
    return 0;
  }
  cap_head.magic = le32(magic);
  if (!read_le32(f.get(), &cap_head.version)) return 0;
  uint8_t zone_and_accuracy[8];
  if (!read_exact(f.get(), zone_and_accuracy, sizeof zone_and_accuracy)) {
    printf("parse %s file error\n", path);
    return 0;
  }
  if (!read_le32(f.get(), &cap_head.snaplen)) {
    printf("parse %s file length error\n", path);
    return 0;
  }
  if (!read_le32(f.get(), &cap_head.linktype)) {
    printf("parse pcap file network type error\n");
    return 0;
  }
  if (!read_le32(f.get(), &cap_head.time_sec) || !read_le32(f.get(), &cap_head.time_usec)) {
    printf("parse pcap file time error\n");
    return 0;
  }
  if (!read_le32(f.get(), &cap_head.caplen)) {
    printf("parse pcap file capture length error\n");
    return 0;
  }
  if (!read_le32(f.get(), &cap_head.len)) {
    printf("parse pcap file real length error\n");
    return 0;
  }
  return static_cast<int>(kFirstPacketOffset);
}

int parse_udp(const uint8_t* data, long length) {
  if (length < kUdpHeaderOctets) return 0;
  if (show_udp_flag) {
    puts("<<<<<<<<<< UDP >>>>>>>>>>");
    printf("source port=%d\n", data[0] << 8 | data[1]);
    printf("destination port=%ld\n", static_cast<long>(data[2] << 8 | data[3]));
    printf("data length=%d\n", data[4] << 8 | data[5]);
    printf("check sum=%02x %02x\n", data[6], data[7]);
  }
  return kUdpHeaderOctets;
}

long scan_snmp(const uint8_t* data, long length) {
  const uint8_t* end = data + std::max(length, 0L);
  int tag, cls;
  long len;
  if (!show_snmp_flag) return parse_tlv(data, end, &tag, &len, &cls) ? len : 0;
  puts(kSnmpBanner);

  const uint8_t* p = parse_tlv(data, end, &tag, &len, &cls);
  if (!p) return 0;
  printf("length=%ld\n", len);
  const long outer = len;

  if (!(p = parse_tlv(p, end, &tag, &len, &cls))) return outer;
  printf("version=%d\n", len > 0 ? p[0] : 0);
  p += len;

  if (!(p = parse_tlv(p, end, &tag, &len, &cls))) return outer;
  char community[kCommunityMax + 1];
  byte2str(p, std::min(len, static_cast<long>(kCommunityMax)), community, sizeof community);
  printf("comunity=%s\n", community);
  p += len;

  // The PDU's header only: its fields follow inside it.
  if (!(p = parse_tlv(p, end, &tag, &len, &cls))) return outer;
  printf("length=%ld ", len);
  if (const char* name = pdu_name(tag)) puts(name);

  if (!(p = parse_tlv(p, end, &tag, &len, &cls))) return outer;
  printf("request id=%ld\n", static_cast<long>(byte2ui(p, len)));
  p += len;

  if (!(p = parse_tlv(p, end, &tag, &len, &cls))) return outer;
  printf("error status=%d\n", len > 0 ? p[0] : 0);
  p += len;
  if (!(p = parse_tlv(p, end, &tag, &len, &cls))) return outer;
  printf("error index=%d\n", len > 0 ? p[0] : 0);
  p += len;

  if (!(p = parse_tlv(p, end, &tag, &len, &cls))) return outer;
  printf("varlist length=%ld\n", len);
  scan_bindings(p, len, end);
  return outer;
}

int parse_ethernet(long offset, const char* path) {
  File f(fopen(path, "rb"));
  if (!f) {
    printf("Can not open file %s\n", path);
    return 0;
  }
  for (auto& rec : ethe_msg) rec = ethe_pkg{};
  if (fseek(f.get(), offset, SEEK_SET) != 0) return 0;

  int count = 0;
  while (count < kMaxPackets) {
    const int n = count;
    ethe_pkg& rec = ethe_msg[n];

    uint8_t eth[14];
    size_t got = fread(eth, 1, sizeof eth, f.get());
    if (got == 0) return count;
    if (got < sizeof eth) {
      f.reset();
      printf("ethe_count=%d,read ethernet data error\n", n);
      return count;
    }
    memcpy(rec.dest_addr, eth, 6);
    memcpy(rec.src_addr, eth + 6, 6);
    memcpy(rec.type, eth + 12, 2);
    if (show_ethernet_flag) {
      printf("---------------------------%ld-----------------------------\n", static_cast<long>(n));
      puts("<<<<<<<<<< Ethernet >>>>>>>>>>");
      print_array("ethernet dest_addr", rec.dest_addr, 6);
      print_array("ethernet src_addr", rec.src_addr, 6);
      print_array("ethernet type", rec.type, 2);
    }

    uint8_t b[16];
    if (!read_exact(f.get(), b, 2)) {
      f.reset();
      printf("ethe_count=%d,read ip version and head length error\n", n);
      return count;
    }
    rec.version = b[0] >> 4;
    rec.head_len = b[0] & 0x0f;
    rec.services_field = b[1];
    if (show_udp_flag) {
      puts("<<<<<<<<<< IP >>>>>>>>>>");
      print_array("version", &rec.version, 1);
      print_array("head_len", &rec.head_len, 1);
      print_array("services_field", &rec.services_field, 1);
    }

    if (!read_exact(f.get(), b, 2)) {
      f.reset();
      printf("ethe_count=%d,read ip total length error\n", n);
      return count;
    }
    rec.total_length = b[0] << 8 | b[1];
    if (show_udp_flag) printf("total length=%d,%02x %02x\n", rec.total_length, b[0], b[1]);
    if (rec.total_length == 0) {
      f.reset();
      if (show_udp_flag) puts("finish to read ip package");
      return count;
    }

    if (!read_exact(f.get(), b, 16)) {
      f.reset();
      printf("ethe_count=%d,read ip content error\n", n);
      return count;
    }
    memcpy(rec.identification, b, 2);
    rec.flag = b[2];
    rec.flag_offset = b[3];
    rec.time_to_live = b[4];
    rec.protocol = b[5];
    memcpy(rec.check_sum, b + 6, 2);
    memcpy(rec.src_ip, b + 8, 4);
    memcpy(rec.dest_ip, b + 12, 4);
    if (show_udp_flag) {
      print_array("identification", rec.identification, 2);
      print_array("flag", &rec.flag, 1);
      print_array("flag offset", &rec.flag_offset, 1);
      print_array("time_to_live", &rec.time_to_live, 1);
      print_array("protocol", &rec.protocol, 1);
      print_array("check sum", rec.check_sum, 2);
      print_array("src ip", rec.src_ip, 4);
      print_array("dest ip", rec.dest_ip, 4);
    }

    const long data_len = rec.total_length - rec.head_len * 4L;
    // A total length below the header length leaves nothing to read.
    if (data_len < 0) {
      f.reset();
      printf("ethe_count=%d,read ip data error,ip_data_len=%ld,read=%d\n", n, data_len, 0);
      return count;
    }
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[data_len > 0 ? data_len : 1]);
    if (!data) {
      f.reset();
      printf("ethe_count=%d,malloc ip data error\n", n);
      return count;
    }
    got = fread(data.get(), 1, static_cast<size_t>(data_len), f.get());
    if (got < static_cast<size_t>(data_len)) {
      f.reset();
      printf("ethe_count=%d,read ip data error,ip_data_len=%ld,read=%d\n", n, data_len,
             static_cast<int>(got));
      return count;
    }
    rec.ip_data_len = static_cast<int>(data_len);
    rec.ip_data = std::move(data);
    if (show_udp_flag) print_array("IP Data", rec.ip_data.get(), data_len);

    if (rec.protocol == 17) {
      const int udp_len = parse_udp(rec.ip_data.get(), data_len);
      // A datagram too short for its UDP header carries no message.
      if (udp_len > 0) scan_snmp(rec.ip_data.get() + udp_len, data_len - udp_len);
    } else {
      printf("ethe_count=%d,it not udp package\n", n);
    }
    ++count;

    // The next record header; its captured length is not used.
    if (!read_exact(f.get(), b, 16)) {
      f.reset();
      printf("Finish to read the all ip package,total=%ld\n", static_cast<long>(count));
      return count;
    }
  }
  return count;
}

int scan_snmp_main(int argc, char** argv) {
  if (argc != 2) {
    printf("Usage: scan_snmp capFile\n");
    return 1;
  }
  int count = 0;
  if (parse_pcap_head(argv[1]) != 0) count = parse_ethernet(kFirstPacketOffset, argv[1]);
  printf("ethernet_pkg_count=%ld\n", static_cast<long>(count));
  release(count);
  return 0;
}

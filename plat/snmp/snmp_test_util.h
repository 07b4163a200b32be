// Helpers shared by the SNMP engine's tests: hex text, BER pieces, the
// engine's state between tests and the SNMPv3 users of the captured traffic.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "snmp.h"
#include "snmp_internal.h"
#include "snmpdebug.h"

namespace snmp_test {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

inline Bytes unhex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// Writes the bytes of a hex text into a fixed field.
inline void set_hex(uint8_t* field, const char* text) {
  Bytes b = unhex(text);
  for (size_t i = 0; i < b.size(); ++i) field[i] = b[i];
}

// Pieces of a text between separators; an empty last piece is dropped.
inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream ss(s);
  std::string p;
  while (std::getline(ss, p, sep)) parts.push_back(p);
  return parts;
}

// ---- BER pieces for hand-made messages ----

// tag, length (short form below 128, else 0x81 or 0x82), content
inline Bytes tlv(uint8_t tag, const Bytes& content) {
  Bytes b{tag};
  size_t n = content.size();
  if (n < 0x80) {
    b.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    b.push_back(0x81);
    b.push_back(static_cast<uint8_t>(n));
  } else {
    b.push_back(0x82);
    b.push_back(static_cast<uint8_t>(n >> 8));
    b.push_back(static_cast<uint8_t>(n));
  }
  b.insert(b.end(), content.begin(), content.end());
  return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
inline Bytes octets(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- pcap files for tshark ----

// One UDP datagram; addresses in network order, ports in host order.
struct UdpPacket {
  uint32_t src_ip, dst_ip;
  uint16_t src_port, dst_port;
  Bytes payload;
};

// A classic pcap file of Ethernet frames, one second apart.
inline void write_udp_pcap(const std::string& path, const std::vector<UdpPacket>& packets) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  u32(0xa1b2c3d4);
  u16(2);
  u16(4);
  u32(0);
  u32(0);
  u32(65535);
  u32(1);  // Ethernet
  uint32_t second = 1700000000;
  for (const UdpPacket& p : packets) {
    Bytes frame(14, 0);
    frame[12] = 0x08;
    const auto* src = reinterpret_cast<const uint8_t*>(&p.src_ip);
    const auto* dst = reinterpret_cast<const uint8_t*>(&p.dst_ip);
    uint16_t ip_len = static_cast<uint16_t>(20 + 8 + p.payload.size());
    Bytes ip = {0x45, 0, static_cast<uint8_t>(ip_len >> 8), static_cast<uint8_t>(ip_len), 0, 1, 0x40, 0, 64, 17, 0, 0,
                src[0], src[1], src[2], src[3], dst[0], dst[1], dst[2], dst[3]};
    uint32_t sum = 0;
    for (size_t i = 0; i < ip.size(); i += 2) sum += ip[i] << 8 | ip[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<uint8_t>(~sum >> 8);
    ip[11] = static_cast<uint8_t>(~sum);
    uint16_t udp_len = static_cast<uint16_t>(8 + p.payload.size());
    Bytes udp = {static_cast<uint8_t>(p.src_port >> 8), static_cast<uint8_t>(p.src_port),
                 static_cast<uint8_t>(p.dst_port >> 8), static_cast<uint8_t>(p.dst_port),
                 static_cast<uint8_t>(udp_len >> 8),    static_cast<uint8_t>(udp_len), 0, 0};
    frame = cat({frame, ip, udp, p.payload});
    u32(second++);
    u32(0);
    u32(static_cast<uint32_t>(frame.size()));
    u32(static_cast<uint32_t>(frame.size()));
    f.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
}

// ---- messages in decoded form ----

inline std::unique_ptr<snmp_pdu> new_pdu(uint8_t type, uint32_t request_id) {
  auto pdu = std::make_unique<snmp_pdu>();
  std::memset(pdu.get(), 0, sizeof(snmp_pdu));
  pdu->pdu_type = type;
  pdu->request_id = request_id;
  return pdu;
}

inline var_list& add_binding(snmp_pdu& pdu, const std::vector<uint32_t>& oid, uint8_t type = SNMP_NULL,
                             const Bytes& value = {}) {
  var_list& v = pdu.var[pdu.var_num++];
  std::copy(oid.begin(), oid.end(), v.oid);
  v.oidlen = static_cast<uint8_t>(oid.size());
  v.vartype = type;
  v.msglen = static_cast<int16_t>(value.size());
  if (!value.empty()) std::memcpy(v.msg, value.data(), value.size());
  return v;
}

// The SNMPv3 header and security parameters a request leaves for its reply.
inline void request_header(snmp_pdu& pdu, uint32_t msgID, uint8_t flags, const char* engine_id, uint32_t boots,
                           uint32_t time, const char* user) {
  pdu.msgGlobalData = HeaderData{0xFF, msgID, 0, flags, 3};
  UsmSecurityParameters& usm = pdu.msgSecurityParameters;
  usm.seqFlag = 0x0F;
  set_hex(reinterpret_cast<uint8_t*>(usm.msgAuthoritativeEngineID), engine_id);
  usm.msgAuthoritativeEngineBoots = boots;
  usm.msgAuthoritativeEngineTime = time;
  snprintf(usm.msgUserName, sizeof usm.msgUserName, "%s", user);
  pdu.msgData.plaintext.seqFlag = 1;
}

inline std::string oid_text(const var_list& v) {
  char text[SNMP_OID_TEXT];
  oid2str(text, v.oid, v.oidlen);
  return text;
}

// A line of the engine's log at the error mask.
inline std::string error_line(const std::string& text) { return "\x1b[31m" + text + "\x1b[37m\r\n"; }

// ---- engine state ----

// The engine as the tests start it: SNMPv2c, community "public" (a fresh
// process has none until its host sets one), no SNMPv3 users, no other
// engine known and no request outstanding, nothing logged, the default
// heartbeat address.
inline void reset_engine() {
  snmpVersion = 1;
  snmpHeartbeatAddr = 0xFFFFFFFF;
  snmp_set_community("public");
  std::memset(v3_engine, 0, sizeof v3_engine);
  std::memset(&manager_engine, 0, sizeof manager_engine);
  init_engine_para();
  snmp_internal::engine_notions_reset();
  std::memset(debug_buf, 0, sizeof debug_buf);
  snmpDebugFull = 0;
  debug_mask = 0;
  SnmpFilterIndex = 0;
  std::memset(SnmpCsta, 0, sizeof SnmpCsta);
  pCsta = SnmpCsta;
}

// The agent and users of testdata/netsnmp_traffic.tsv (see its generator).
constexpr const char* kAgentEngineId = "80001f88046f6d6374657374";
constexpr const char* kAuthPassword = "omcauthpass";
constexpr const char* kPrivPassword = "omcprivpass";

// Entry `index` for a user of that engine; level 0, 1 or 3.
inline snmpV3SecurityPara& add_user(int index, const char* user, uint8_t level, int8_t type = ENGINE_LOCAL_USER,
                                    const char* engine_id = kAgentEngineId) {
  snmpV3SecurityPara& e = v3_engine[index];
  std::memset(&e, 0, sizeof e);
  e.engineType = type;
  snprintf(e.securityUserName, sizeof e.securityUserName, "%s", user);
  e.securityLevel = level;
  set_hex(e.securityEngineID, engine_id);
  set_hex(e.contextEngineID, engine_id);
  if (level & 1) snprintf(e.authPassword, sizeof e.authPassword, "%s", kAuthPassword);
  if (level & 2) snprintf(e.privacyPassword, sizeof e.privacyPassword, "%s", kPrivPassword);
  return e;
}

// noauthuser, authuser and privuser in entries 0 to 2, keys derived.
inline void add_capture_users() {
  add_user(0, "noauthuser", 0);
  add_user(1, "authuser", 1);
  add_user(2, "privuser", 3);
  init_engine_para();
}

}  // namespace snmp_test

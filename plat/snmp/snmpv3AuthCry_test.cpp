#include "snmpv3AuthCry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "clock.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes unhex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
[[maybe_unused]] std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

Bytes fixture(const char* name) {
  std::ifstream in(std::string(OMC_SOURCE_DIR) + "/plat/snmp/testdata/" + name);
  std::string line;
  std::getline(in, line);
  return unhex(line);
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// RFC 3414 A.3.1: "maplesyrup" localized for engine 00...02 with MD5.
const char* const kMapleKey = "526f5eed9fcce26f8964c2930787d82b";
const Bytes kEngine2 = unhex("000000000000000000000002");

// Where the USM fields and the scoped PDU sit in an SNMPv3 message.
struct V3Fields {
  size_t auth = 0, priv = 0, scoped = 0, scoped_len = 0;
};

// Reads one TLV header at pos: returns the content offset, sets len.
size_t tlv(const Bytes& m, size_t pos, size_t& len) {
  size_t p = pos + 1;
  if (m.at(p) < 0x80) {
    len = m[p];
    return p + 1;
  }
  int n = m[p] & 0x7F;
  len = 0;
  for (int i = 1; i <= n; ++i) len = (len << 8) | m.at(p + i);
  return p + 1 + n;
}

V3Fields locate(const Bytes& m) {
  V3Fields f;
  size_t len, pos = tlv(m, 0, len);    // message
  pos = tlv(m, pos, len) + len;        // version
  pos = tlv(m, pos, len) + len;        // msgGlobalData
  pos = tlv(m, pos, len);              // security parameters OCTET STRING
  pos = tlv(m, pos, len);              // USM SEQUENCE
  for (int field = 0; field < 6; ++field) {
    size_t at = tlv(m, pos, len);
    if (field == 4) f.auth = at;
    if (field == 5) f.priv = at;
    pos = at + len;
  }
  f.scoped = tlv(m, pos, f.scoped_len);
  return f;
}

}  // namespace

TEST(UsmHmac, Rfc2202HmacMd5Cases) {
  // RFC 2202 section 2, the cases whose key fits in 16 bytes ("Jefe" padded
  // with zeros is the same HMAC key).
  const struct {
    Bytes key, data;
    const char* digest;
  } cases[] = {
      {Bytes(16, 0x0b), text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {[] { Bytes k = text("Jefe"); k.resize(16); return k; }(), text("what do ya want for nothing?"),
       "750c783e6ab0b503eaa86e310a5db738"},
      {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
      {Bytes(16, 0x0c), text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
  };
  for (const auto& c : cases) {
    uint8_t d[16];
    usm_hmac_md5(c.key.data(), c.data.data(), static_cast<int>(c.data.size()), d);
    EXPECT_EQ(hex(d, 16), c.digest);
  }
}

TEST(UsmKey, Rfc3414LocalizationAndEmptyPasswordRefused) {
  uint8_t key[16];
  const char* pw = "maplesyrup";
  ASSERT_EQ(password_to_key_md5(reinterpret_cast<const uint8_t*>(pw), 10, kEngine2.data(), 12, key), 1);
  EXPECT_EQ(hex(key, 16), kMapleKey);

  // An empty password has nothing to repeat: refused, key untouched.
  std::memset(key, 0xEE, sizeof key);
  EXPECT_EQ(password_to_key_md5(reinterpret_cast<const uint8_t*>(""), 0, kEngine2.data(), 12, key), -1);
  EXPECT_EQ(hex(key, 16), std::string(32, 'e'));
}

TEST(UsmAuth, NetSnmpMessageChecksAndIsReproduced) {
  Bytes msg = fixture("netsnmp_authpriv_get.hex");
  ASSERT_FALSE(msg.empty());
  V3Fields f = locate(msg);
  Bytes key = unhex(kMapleKey);
  const Bytes received = msg;
  int n = static_cast<int>(msg.size());

  EXPECT_EQ(snmpV3AuthenticateIncomingMsg(key.data(), 16, msg.data(), n, msg.data() + f.auth, 12), 1);
  EXPECT_EQ(msg, received);

  // Our outgoing digest of the same message is net-snmp's, and stays so when
  // the message is authenticated again.
  for (int round = 0; round < 2; ++round) {
    int outlen = 0;
    EXPECT_EQ(snmpV3AuthenticateOutgoingMsg(key.data(), 16, msg.data(), n, msg.data() + f.auth, &outlen), 1);
    EXPECT_EQ(outlen, 12);
    EXPECT_EQ(msg, received) << "round " << round;
  }
}

TEST(UsmAuth, AnyChangedBitFailsAndTheMessageStaysAsReceived) {
  const Bytes original = fixture("netsnmp_authpriv_get.hex");
  V3Fields f = locate(original);
  Bytes key = unhex(kMapleKey);
  // A bit of the digest, of the header, of the ciphertext, and of the key.
  for (size_t at : {f.auth, f.auth + 11, size_t(5), original.size() - 1}) {
    Bytes msg = original;
    msg[at] ^= 0x01;
    const Bytes tampered = msg;
    EXPECT_EQ(snmpV3AuthenticateIncomingMsg(key.data(), 16, msg.data(), int(msg.size()), msg.data() + f.auth, 12), -1)
        << "bit flipped at " << at;
    EXPECT_EQ(msg, tampered);
  }
  Bytes msg = original;
  key[15] ^= 0x80;
  EXPECT_EQ(snmpV3AuthenticateIncomingMsg(key.data(), 16, msg.data(), int(msg.size()), msg.data() + f.auth, 12), -1);
  EXPECT_EQ(msg, original);
}

TEST(UsmAuth, RefusalsChangeNothing) {
  const Bytes original = fixture("netsnmp_authpriv_get.hex");
  V3Fields f = locate(original);
  Bytes key = unhex(kMapleKey);
  const int n = static_cast<int>(original.size());
  const struct {
    const char* what;
    int keylen, paramlen, msglen;
    long offset;  // of the authentication bytes from the message start
  } cases[] = {
      {"no key (entry without password)", 0, 12, n, long(f.auth)},
      {"15-byte key", 15, 12, n, long(f.auth)},
      {"17-byte key", 17, 12, n, long(f.auth)},
      {"11 authentication bytes", 16, 11, n, long(f.auth)},
      {"13 authentication bytes", 16, 13, n, long(f.auth)},
      {"digest beyond the message end", 16, 12, n, long(n - 11)},
      {"digest before the message", 16, 12, n, -1},
      {"negative message length", 16, 12, -1, long(f.auth)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<uint8_t, 512> room;  // the message inside a bigger buffer
    room.fill(0x5A);
    ASSERT_LT(original.size(), room.size() - 8);
    std::memcpy(room.data() + 8, original.data(), original.size());
    const auto before = room;
    uint8_t* m = room.data() + 8;
    EXPECT_EQ(snmpV3AuthenticateIncomingMsg(key.data(), c.keylen, m, c.msglen, m + c.offset, c.paramlen), -1);
    if (c.paramlen == 12) {  // the outgoing side always writes 12
      int outlen = -7;
      EXPECT_EQ(snmpV3AuthenticateOutgoingMsg(key.data(), c.keylen, m, c.msglen, m + c.offset, &outlen), -1);
      EXPECT_EQ(outlen, -7);
    }
    EXPECT_EQ(room, before);
  }
}

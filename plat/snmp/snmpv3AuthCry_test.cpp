#include "snmpv3AuthCry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "clock.h"
#include "snmp_test_util.h"

using namespace snmp_test;

namespace {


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

TEST(UsmAuth, MessagesOfAnySizeAreHashedWhole) {
  // No working buffer limits the message: 4000 bytes, digest at offset 100.
  // python3 -c "import hmac,hashlib; m=bytearray((i*7)&0xff for i in range(4000)); m[100:112]=bytes(12);
  //   print(hmac.new(bytes.fromhex('526f5eed9fcce26f8964c2930787d82b'),bytes(m),hashlib.md5).hexdigest()[:24])"
  Bytes msg(4000);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7);
  Bytes key = unhex(kMapleKey);
  int outlen = 0;
  ASSERT_EQ(snmpV3AuthenticateOutgoingMsg(key.data(), 16, msg.data(), 4000, msg.data() + 100, &outlen), 1);
  EXPECT_EQ(hex(msg.data() + 100, 12), "bf08a55e70d30362a6937bc8");
  EXPECT_EQ(snmpV3AuthenticateIncomingMsg(key.data(), 16, msg.data(), 4000, msg.data() + 100, 12), 1);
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

namespace {

struct CbcCase {
  std::string name;
  Bytes key, iv, plain, cipher;
};

std::vector<CbcCase> cbc_cases() {
  std::ifstream in(std::string(OMC_SOURCE_DIR) + "/plat/snmp/testdata/des_cbc.txt");
  std::vector<CbcCase> cases;
  std::string name, key, iv, plain, cipher;
  while (in >> name >> key >> iv >> plain >> cipher) cases.push_back({name, unhex(key), unhex(iv), unhex(plain), unhex(cipher)});
  return cases;
}

const CbcCase& cbc_case(const std::string& name) {
  static const std::vector<CbcCase> cases = cbc_cases();
  for (const CbcCase& c : cases)
    if (c.name == name) return c;
  ADD_FAILURE() << "no case " << name;
  return cases.front();
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Privacy key of RFC 3414 A.3.1 ("maplesyrup", engine 00...02).
const Bytes kPrivKey = unhex(kMapleKey);

// Encrypts with a salt of our choosing: runTime, then the count `stamp`.
int encrypt_with_stamp(const uint8_t* data, int len, uint32_t runTime, uint32_t stamp, uint8_t* out, int* outlen,
                       uint8_t* salt) {
  usm_salt_count_from(stamp);
  int saltlen = 0;
  int r = snmpV3EncryptData(kPrivKey.data(), 16, data, len, out, outlen, salt, &saltlen, runTime);
  EXPECT_EQ(saltlen, r == 1 ? 8 : 0);
  return r;
}

}  // namespace

TEST(UsmPrivacy, CbcMatchesOpensslOnTheFips81Example) {
  const CbcCase& c = cbc_case("fips81");
  EXPECT_EQ(hex(c.cipher), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");  // as printed in FIPS 81
  Bytes out(c.plain.size());
  usm_des_cbc(c.key.data(), c.iv.data(), c.plain.data(), int(c.plain.size()), out.data(), 0);
  EXPECT_EQ(hex(out), hex(c.cipher));
  usm_des_cbc(c.key.data(), c.iv.data(), out.data(), int(out.size()), out.data(), 1);  // in place
  EXPECT_EQ(out, c.plain);
}

TEST(UsmPrivacy, OurMessagesAreWhatOpensslMakesWithTheSaltedIv) {
  for (const char* name : {"ours-13", "ours-48"}) {
    SCOPED_TRACE(name);
    const CbcCase& c = cbc_case(name);
    Bytes plain = c.plain;
    if (std::string(name) == "ours-13") plain.resize(13);  // openssl got it padded with zeros

    // The caller's data sits in a buffer with guard bytes right behind it.
    Bytes room = plain;
    room.resize(plain.size() + 8, 0xEE);
    const Bytes room_before = room;
    uint8_t out[64], salt[8];
    int outlen = 0;
    ASSERT_EQ(encrypt_with_stamp(room.data(), int(plain.size()), 0x01020304, 0x5f5e1000, out, &outlen, salt), 1);
    EXPECT_EQ(room, room_before) << "padding written behind the caller's data";
    EXPECT_EQ(hex(salt, 8), "0403020100105e5f");
    EXPECT_EQ(outlen, int(c.cipher.size()));
    EXPECT_EQ(hex(out, size_t(outlen)), hex(c.cipher));
    // IV = pre-IV XOR salt, which is what openssl was given.
    Bytes iv(8);
    XORFunction(kPrivKey.data() + 8, salt, iv.data(), 8);
    EXPECT_EQ(iv, c.iv);

    // Decrypting gives the padded plaintext back, its padding included.
    uint8_t back[64];
    int backlen = 0;
    ASSERT_EQ(snmpV3DecryptData(kPrivKey.data(), 16, salt, 8, out, outlen, back, &backlen), 1);
    EXPECT_EQ(backlen, outlen);
    EXPECT_EQ(hex(back, size_t(backlen)), hex(c.plain));
  }
}

TEST(UsmPrivacy, LengthsRoundUpToWholeBlocks) {
  for (int len : {1, 7, 8, 9, 13, 16, 17}) {
    Bytes plain(size_t(len), 0x42);
    uint8_t out[32], salt[8];
    int outlen = 0, saltlen = 0;
    ASSERT_EQ(snmpV3EncryptData(kPrivKey.data(), 16, plain.data(), len, out, &outlen, salt, &saltlen, 9), 1);
    EXPECT_EQ(outlen, (len + 7) / 8 * 8) << len;
    uint8_t back[32];
    int backlen = 0;
    ASSERT_EQ(snmpV3DecryptData(kPrivKey.data(), 16, salt, 8, out, outlen, back, &backlen), 1);
    EXPECT_EQ(Bytes(back, back + len), plain);
    EXPECT_EQ(Bytes(back + len, back + backlen), Bytes(size_t(backlen - len), 0)) << len;
  }
}

TEST(UsmPrivacy, SaltDiffersWithinOneSecond) {
  FakeClock clock(1700000000);
  ScopedClock use(&clock);
  Bytes plain(16, 0x30);
  uint8_t out[16], first[8], second[8];
  int n, sn;
  ASSERT_EQ(snmpV3EncryptData(kPrivKey.data(), 16, plain.data(), 16, out, &n, first, &sn, 77), 1);
  Bytes first_cipher(out, out + 16);
  ASSERT_EQ(snmpV3EncryptData(kPrivKey.data(), 16, plain.data(), 16, out, &n, second, &sn, 77), 1);
  EXPECT_EQ(le32(first), 77u);
  EXPECT_EQ(le32(second), 77u);
  EXPECT_EQ(le32(second + 4), le32(first + 4) + 1);
  EXPECT_NE(first_cipher, Bytes(out, out + 16));
}

TEST(UsmPrivacy, NetSnmpScopedPduDecrypts) {
  Bytes msg = fixture("netsnmp_authpriv_get.hex");
  V3Fields f = locate(msg);
  uint8_t out[256];
  int outlen = 0;
  ASSERT_EQ(snmpV3DecryptData(kPrivKey.data(), 16, msg.data() + f.priv, 8, msg.data() + f.scoped, int(f.scoped_len),
                              out, &outlen),
            1);
  EXPECT_EQ(hex(out, size_t(outlen)), hex(fixture("netsnmp_authpriv_get.plain")));
}

TEST(UsmPrivacy, RefusalsChangeNothing) {
  Bytes cipher = cbc_case("ours-48").cipher;
  const uint8_t salt[16] = {4, 3, 2, 1, 0, 0x10, 0x5e, 0x5f};
  const struct {
    const char* what;
    int keylen, saltlen, len;
  } cases[] = {
      {"no key (entry without password)", 0, 8, 48},
      {"8-byte key", 8, 8, 48},
      {"17-byte key", 17, 8, 48},
      {"7-byte salt", 16, 7, 48},
      {"9-byte salt", 16, 9, 48},
      {"16-byte salt", 16, 16, 48},
      {"no salt", 16, 0, 48},
      {"ciphertext of 47 bytes", 16, 8, 47},
      {"ciphertext of 12 bytes", 16, 8, 12},
      {"negative length", 16, 8, -8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);
    int outlen = -7;
    EXPECT_EQ(snmpV3DecryptData(kPrivKey.data(), c.keylen, salt, c.saltlen, cipher.data(), c.len, out, &outlen), -1);
    EXPECT_EQ(outlen, -7);
    EXPECT_EQ(Bytes(out, out + 64), Bytes(64, 0xEE));
    if (c.saltlen == 8 && c.len == 48) {  // the key cases apply to encryption too
      uint8_t s[8] = {};
      int slen = -7;
      EXPECT_EQ(snmpV3EncryptData(kPrivKey.data(), c.keylen, cipher.data(), 48, out, &outlen, s, &slen, 1), -1);
      EXPECT_EQ(Bytes(out, out + 64), Bytes(64, 0xEE));
      EXPECT_EQ(slen, -7);
    }
  }
}

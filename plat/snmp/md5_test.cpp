/*
 * Checks md5_calc and the incremental calls against known digests. The RFC 1321 suite is hashed
 * whole and in pieces of 1, 3 and 63 bytes. Further inputs sit on either side of the padding and
 * block limits, and one is a million bytes long. It also checks that MD5Final leaves the context
 * all zero.
 */
#include "md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include "snmp_test_util.h"

using namespace snmp_test;

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The test suite of RFC 1321, appendix A.5.
struct Md5Case {
  const char* input;
  const char* digest;
};
const Md5Case rfc1321_suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

}  // namespace

TEST(Md5, Rfc1321SuiteInOneCallAndInPieces) {
  for (const Md5Case& c : rfc1321_suite) {
    SCOPED_TRACE(c.input);
    std::string in = c.input;
    uint8_t d[16];
    md5_calc(d, bytes(in), static_cast<unsigned int>(in.size()));
    EXPECT_EQ(hex(d, 16), c.digest);

    // Fed in uneven pieces the digest must not change.
    for (size_t piece : {1u, 3u, 63u}) {
      MD5_CTX ctx;
      MD5Init(&ctx);
      // Pieces of 63 leave bytes buffered at every block boundary and exercise MD5Update's
      // partial-block path. std::min shortens the last piece, and for the empty input this loop
      // never runs, so only MD5Final pads.
      for (size_t at = 0; at < in.size(); at += piece)
        MD5Update(&ctx, bytes(in) + at, static_cast<unsigned int>(std::min(piece, in.size() - at)));
      MD5Final(d, &ctx);
      EXPECT_EQ(hex(d, 16), c.digest) << "pieces of " << piece;
    }
  }
}

TEST(Md5, PaddingBoundariesAndFinalWipesTheContext) {
  // Lengths around the 56-byte padding limit and the 64-byte block; expected
  // values from: python3 -c "import hashlib; print(hashlib.md5(b'x'*N).hexdigest())"
  const struct {
    size_t n;
    const char* digest;
  } cases[] = {
      {55, "04364420e25c512fd958a70738aa8f72"},
      {56, "668a72d5ba17f08e62dabcafad6db14b"},
      {64, "c1bb4f81d892b2d57947682aeb252456"},
      {1000000, "7707d6ae4e027c70eea2a935c2296f21"},
  };
  // 55 bytes pad within one block, and 56 forces the length into a second padding block. 64 fills
  // a block before padding starts, and a million bytes runs many whole-block transforms.
  for (const auto& c : cases) {
    std::string in(c.n, c.n == 1000000 ? 'a' : 'x');
    uint8_t d[16];
    md5_calc(d, bytes(in), static_cast<unsigned int>(in.size()));
    EXPECT_EQ(hex(d, 16), c.digest) << c.n;
  }

  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, bytes("secret"), 6);
  uint8_t d[16];
  MD5Final(d, &ctx);
  // zero is value-initialised, so memcmp passes only if every byte of state, count and buffer was
  // cleared, including the bytes of "secret" left in buffer.
  MD5_CTX zero{};
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

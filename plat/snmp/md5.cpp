/*
 * Computes MD5 digests incrementally. MD5Init sets the four-word chaining state and a zero bit
 * count. MD5Update buffers input until a 64-byte block is whole and runs MD5Transform on each
 * block. MD5Final pads the message, appends its bit length and writes the state out as 16
 * little-endian bytes. The context is the only shared state, so calls go Init, any number of
 * Updates, then Final once; md5_calc runs that sequence over one buffer.
 */
#include "md5.h"

#include <string.h>

#include <cstring>

namespace {

// Per-round shift amounts.
constexpr int S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr int S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr int S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr int S41 = 6, S42 = 10, S43 = 15, S44 = 21;

// Only the first octet is 0x80 and the rest are zero, so MD5Final can take padLen bytes from the
// start of this table for any padLen from 1 to 64.
const uint8_t PADDING[64] = {0x80};

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
// Every shift amount passed in lies between 4 and 23, so neither shift here reaches 32.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Updates one state word in place; callers rotate the argument order (a,b,c,d then d,a,b,c then
// c,d,a,b then b,c,d,a), so each word is updated in turn and every fourth step returns to a.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
  a += Fn(b, c, d) + x + ac;
  a = rotl(a, s) + b;
}

// Words to little-endian bytes; len is a multiple of 4.
void Encode(uint8_t* output, const uint32_t* input, unsigned int len) {
  // i counts words and j bytes, so Encode(bits, count, 8) writes count[0] then count[1], each low
  // byte first.
  for (unsigned int i = 0, j = 0; j < len; i++, j += 4) {
    output[j] = static_cast<uint8_t>(input[i]);
    output[j + 1] = static_cast<uint8_t>(input[i] >> 8);
    output[j + 2] = static_cast<uint8_t>(input[i] >> 16);
    output[j + 3] = static_cast<uint8_t>(input[i] >> 24);
  }
}

// Little-endian bytes to words; len is a multiple of 4.
void Decode(uint32_t* output, const uint8_t* input, unsigned int len) {
  for (unsigned int i = 0, j = 0; j < len; i++, j += 4)
    output[i] = uint32_t(input[j]) | (uint32_t(input[j + 1]) << 8) | (uint32_t(input[j + 2]) << 16) |
                (uint32_t(input[j + 3]) << 24);
}

// One 64-byte block into the state.
void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
  Decode(x, block, 64);

  step<F>(a, b, c, d, x[0], S11, 0xd76aa478);
  step<F>(d, a, b, c, x[1], S12, 0xe8c7b756);
  step<F>(c, d, a, b, x[2], S13, 0x242070db);
  step<F>(b, c, d, a, x[3], S14, 0xc1bdceee);
  step<F>(a, b, c, d, x[4], S11, 0xf57c0faf);
  step<F>(d, a, b, c, x[5], S12, 0x4787c62a);
  step<F>(c, d, a, b, x[6], S13, 0xa8304613);
  step<F>(b, c, d, a, x[7], S14, 0xfd469501);
  step<F>(a, b, c, d, x[8], S11, 0x698098d8);
  step<F>(d, a, b, c, x[9], S12, 0x8b44f7af);
  step<F>(c, d, a, b, x[10], S13, 0xffff5bb1);
  step<F>(b, c, d, a, x[11], S14, 0x895cd7be);
  step<F>(a, b, c, d, x[12], S11, 0x6b901122);
  step<F>(d, a, b, c, x[13], S12, 0xfd987193);
  step<F>(c, d, a, b, x[14], S13, 0xa679438e);
  step<F>(b, c, d, a, x[15], S14, 0x49b40821);

  // Round two reads the word at (1 + 5k) mod 16 for step k: 1, 6, 11, 0, 5 and so on.
  step<G>(a, b, c, d, x[1], S21, 0xf61e2562);
  step<G>(d, a, b, c, x[6], S22, 0xc040b340);
  step<G>(c, d, a, b, x[11], S23, 0x265e5a51);
  step<G>(b, c, d, a, x[0], S24, 0xe9b6c7aa);
  step<G>(a, b, c, d, x[5], S21, 0xd62f105d);
  step<G>(d, a, b, c, x[10], S22, 0x02441453);
  step<G>(c, d, a, b, x[15], S23, 0xd8a1e681);
  step<G>(b, c, d, a, x[4], S24, 0xe7d3fbc8);
  step<G>(a, b, c, d, x[9], S21, 0x21e1cde6);
  step<G>(d, a, b, c, x[14], S22, 0xc33707d6);
  step<G>(c, d, a, b, x[3], S23, 0xf4d50d87);
  step<G>(b, c, d, a, x[8], S24, 0x455a14ed);
  step<G>(a, b, c, d, x[13], S21, 0xa9e3e905);
  step<G>(d, a, b, c, x[2], S22, 0xfcefa3f8);
  step<G>(c, d, a, b, x[7], S23, 0x676f02d9);
  step<G>(b, c, d, a, x[12], S24, 0x8d2a4c8a);

  // Round three reads (5 + 3k) mod 16: 5, 8, 11, 14, 1 and so on.
  step<H>(a, b, c, d, x[5], S31, 0xfffa3942);
  step<H>(d, a, b, c, x[8], S32, 0x8771f681);
  step<H>(c, d, a, b, x[11], S33, 0x6d9d6122);
  step<H>(b, c, d, a, x[14], S34, 0xfde5380c);
  step<H>(a, b, c, d, x[1], S31, 0xa4beea44);
  step<H>(d, a, b, c, x[4], S32, 0x4bdecfa9);
  step<H>(c, d, a, b, x[7], S33, 0xf6bb4b60);
  step<H>(b, c, d, a, x[10], S34, 0xbebfbc70);
  step<H>(a, b, c, d, x[13], S31, 0x289b7ec6);
  step<H>(d, a, b, c, x[0], S32, 0xeaa127fa);
  step<H>(c, d, a, b, x[3], S33, 0xd4ef3085);
  step<H>(b, c, d, a, x[6], S34, 0x04881d05);
  step<H>(a, b, c, d, x[9], S31, 0xd9d4d039);
  step<H>(d, a, b, c, x[12], S32, 0xe6db99e5);
  step<H>(c, d, a, b, x[15], S33, 0x1fa27cf8);
  step<H>(b, c, d, a, x[2], S34, 0xc4ac5665);

  // Round four reads 7k mod 16: 0, 7, 14, 5, 12 and so on.
  step<I>(a, b, c, d, x[0], S41, 0xf4292244);
  step<I>(d, a, b, c, x[7], S42, 0x432aff97);
  step<I>(c, d, a, b, x[14], S43, 0xab9423a7);
  step<I>(b, c, d, a, x[5], S44, 0xfc93a039);
  step<I>(a, b, c, d, x[12], S41, 0x655b59c3);
  step<I>(d, a, b, c, x[3], S42, 0x8f0ccc92);
  step<I>(c, d, a, b, x[10], S43, 0xffeff47d);
  step<I>(b, c, d, a, x[1], S44, 0x85845dd1);
  step<I>(a, b, c, d, x[8], S41, 0x6fa87e4f);
  step<I>(d, a, b, c, x[15], S42, 0xfe2ce6e0);
  step<I>(c, d, a, b, x[6], S43, 0xa3014314);
  step<I>(b, c, d, a, x[13], S44, 0x4e0811a1);
  step<I>(a, b, c, d, x[4], S41, 0xf7537e82);
  step<I>(d, a, b, c, x[11], S42, 0xbd3af235);
  step<I>(c, d, a, b, x[2], S43, 0x2ad7d2bb);
  step<I>(b, c, d, a, x[9], S44, 0xeb86d391);

  // The block's result is added onto the incoming state rather than replacing it, so each block's
  // output depends on every earlier block.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  explicit_bzero(x, sizeof x);  // key material passes through here
}

}  // namespace

void MD5Init(MD5_CTX* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const uint8_t* input, unsigned int inputLen) {
  // Bytes already waiting in buffer: the byte count (bits >> 3) modulo 64, read before count is
  // advanced below.
  unsigned int index = (context->count[0] >> 3) & 0x3F;
  // The bit count is 64 bits wide, kept in two words.
  uint32_t bits = inputLen << 3;
  // inputLen << 3 keeps only the low 32 bits, and an unsigned sum smaller than its addend has
  // wrapped, so a carry goes to the high word. The next line adds the bits shifted out: for
  // inputLen 0x20000000, bits is 0 and count[1] grows by 1.
  if ((context->count[0] += bits) < bits) context->count[1]++;
  context->count[1] += inputLen >> 29;

  unsigned int partLen = 64 - index;
  unsigned int i = 0;
  // Example: 60 bytes buffered and inputLen 10 gives partLen 4. Those 4 complete the buffer and it
  // is hashed; the loop finds no whole block and the 6 left go to buffer[0]. With fewer than
  // partLen bytes nothing is hashed.
  if (inputLen >= partLen) {
    std::memcpy(&context->buffer[index], input, partLen);
    MD5Transform(context->state, context->buffer);
    // Whole blocks are hashed straight from input without passing through buffer.
    for (i = partLen; i + 63 < inputLen; i += 64) MD5Transform(context->state, &input[i]);
    index = 0;
  }
  if (inputLen > i) std::memcpy(&context->buffer[index], &input[i], inputLen - i);
}

void MD5Final(uint8_t digest[MD5_DIGEST_LEN], MD5_CTX* context) {
  uint8_t bits[8];
  // The length is encoded before padding because the two MD5Update calls below advance count.
  Encode(bits, context->count, 8);
  unsigned int index = (context->count[0] >> 3) & 0x3f;
  // Pads the buffered length to 56 mod 64, leaving room for the 8-byte length. Index 55 takes 1
  // byte, and index 0 takes 56. Index 56 takes 64, so the length spills into an extra block.
  unsigned int padLen = (index < 56) ? (56 - index) : (120 - index);
  MD5Update(context, PADDING, padLen);
  MD5Update(context, bits, 8);
  Encode(digest, context->state, 16);
  // Buffered input and state are cleared with the rest, so the context needs MD5Init again before
  // any further use.
  explicit_bzero(context, sizeof *context);
}

void md5_calc(uint8_t* output, const uint8_t* input, unsigned int inlen) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, input, inlen);
  MD5Final(output, &ctx);
}

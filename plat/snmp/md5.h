// MD5 message digest (RFC 1321), the hash under SNMPv3 key localisation and
// HMAC-MD5-96.
#pragma once

#include <cstdint>

struct MD5_CTX {
  uint32_t state[4];     // A, B, C, D
  uint32_t count[2];     // bits hashed, low word first
  uint8_t buffer[64];    // pending input
};

constexpr int MD5_DIGEST_LEN = 16;

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const uint8_t* input, unsigned int inputLen);
// Writes the 16-byte digest and wipes the context.
void MD5Final(uint8_t digest[MD5_DIGEST_LEN], MD5_CTX* context);

// Digest of inlen bytes in one call.
void md5_calc(uint8_t* output, const uint8_t* input, unsigned int inlen);

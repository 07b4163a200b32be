#include "snmpv3AuthCry.h"

#include <string.h>
#include <unistd.h>

#include <cstring>

#include "clock.h"
#include "crypt.h"
#include "md5.h"
#include "snmp_internal.h"

namespace {

constexpr uint8_t IPAD = 0x36;
constexpr uint8_t OPAD = 0x5C;
constexpr unsigned int KU_STREAM_LEN = 1048576;  // bytes of repeated password hashed into Ku

struct AuthCryState {
  // The salt's second half: a count of encryptions that starts at a random
  // place in each life (RFC 3414 8.1.1.1.1), so that two lives under the
  // same first half (boots that could not be kept) seldom meet.
  uint32_t encryptions = 0;
  uint32_t drawn_in = 0;
};
AuthCryState state;

// True when the n bytes at part lie inside the len bytes at msg.
bool inside(const uint8_t* msg, int len, const uint8_t* part, int n) {
  auto m = reinterpret_cast<uintptr_t>(msg), p = reinterpret_cast<uintptr_t>(part);
  return msg && part && len >= n && p >= m && p - m <= static_cast<uintptr_t>(len - n);
}

// Digest comparison that takes the same time wherever the bytes differ.
bool same_bytes(const uint8_t* a, const uint8_t* b, int n) {
  volatile uint8_t diff = 0;
  for (int i = 0; i < n; ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

int password_to_ku_md5(const uint8_t* password, int passwordlen, uint8_t* ku) {
  // An empty password would leave the stream nothing to repeat.
  if (!password || passwordlen < 1 || !ku) return -1;
  MD5_CTX ctx;
  MD5Init(&ctx);
  uint8_t piece[64];
  unsigned int index = 0;
  for (unsigned int count = 0; count < KU_STREAM_LEN; count += sizeof piece) {
    for (uint8_t& b : piece) b = password[index++ % static_cast<unsigned int>(passwordlen)];
    MD5Update(&ctx, piece, sizeof piece);
  }
  MD5Final(ku, &ctx);
  explicit_bzero(piece, sizeof piece);
  return 1;
}

int localize_ku_md5(const uint8_t* ku, const uint8_t* engineID, int engineLength, uint8_t* key) {
  if (!ku || engineLength < 0 || (engineLength > 0 && !engineID) || !key) return -1;
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, ku, MD5_DIGEST_LEN);
  MD5Update(&ctx, engineID, static_cast<unsigned int>(engineLength));
  MD5Update(&ctx, ku, MD5_DIGEST_LEN);
  MD5Final(key, &ctx);
  return 1;
}

int password_to_key_md5(const uint8_t* password, int passwordlen, const uint8_t* engineID,
                        int engineLength, uint8_t* key) {
  if (engineLength < 0 || (engineLength > 0 && !engineID) || !key) return -1;
  uint8_t ku[MD5_DIGEST_LEN];
  if (password_to_ku_md5(password, passwordlen, ku) != 1) return -1;
  localize_ku_md5(ku, engineID, engineLength, key);
  explicit_bzero(ku, sizeof ku);
  return 1;
}

void usm_hmac_md5(const uint8_t* key16, const uint8_t* msg, int len, uint8_t digest[16]) {
  uint8_t k1[USM_HMAC_PAD_LEN], k2[USM_HMAC_PAD_LEN];
  for (int i = 0; i < USM_HMAC_PAD_LEN; ++i) {
    uint8_t k = i < USM_KEY_LEN ? key16[i] : 0;
    k1[i] = k ^ IPAD;
    k2[i] = k ^ OPAD;
  }
  // Hashed piece by piece: the message is never copied behind the pad.
  uint8_t d1[MD5_DIGEST_LEN];
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, k1, sizeof k1);
  MD5Update(&ctx, msg, static_cast<unsigned int>(len));
  MD5Final(d1, &ctx);
  MD5Init(&ctx);
  MD5Update(&ctx, k2, sizeof k2);
  MD5Update(&ctx, d1, sizeof d1);
  MD5Final(digest, &ctx);
  explicit_bzero(k1, sizeof k1);
  explicit_bzero(k2, sizeof k2);
}

int snmpV3AuthenticateOutgoingMsg(const uint8_t* inAuthKey, int inAuthKeyLen, uint8_t* inWholeMsg,
                                  int inWholeMsgLen, uint8_t* outAuthParameters,
                                  int* outAuthParametersLen) {
  if (!inAuthKey || inAuthKeyLen != USM_KEY_LEN || !outAuthParametersLen ||
      !inside(inWholeMsg, inWholeMsgLen, outAuthParameters, USM_AUTH_PARAM_LEN))
    return -1;
  std::memset(outAuthParameters, 0, USM_AUTH_PARAM_LEN);
  uint8_t digest[MD5_DIGEST_LEN];
  usm_hmac_md5(inAuthKey, inWholeMsg, inWholeMsgLen, digest);
  std::memcpy(outAuthParameters, digest, USM_AUTH_PARAM_LEN);
  *outAuthParametersLen = USM_AUTH_PARAM_LEN;
  return 1;
}

int snmpV3AuthenticateIncomingMsg(const uint8_t* inAuthKey, int inAuthKeyLen, uint8_t* inWholeMsg,
                                  int inWholeMsgLen, uint8_t* inAuthParameters,
                                  int inAuthParametersLen) {
  if (!inAuthKey || inAuthKeyLen != USM_KEY_LEN || inAuthParametersLen != USM_AUTH_PARAM_LEN ||
      !inside(inWholeMsg, inWholeMsgLen, inAuthParameters, USM_AUTH_PARAM_LEN))
    return -1;
  uint8_t received[USM_AUTH_PARAM_LEN];
  std::memcpy(received, inAuthParameters, sizeof received);
  std::memset(inAuthParameters, 0, sizeof received);
  uint8_t digest[MD5_DIGEST_LEN];
  usm_hmac_md5(inAuthKey, inWholeMsg, inWholeMsgLen, digest);
  std::memcpy(inAuthParameters, received, sizeof received);
  return same_bytes(received, digest, USM_AUTH_PARAM_LEN) ? 1 : -1;
}

void usm_des_cbc(const uint8_t* key8, const uint8_t* iv8, const uint8_t* in, int len, uint8_t* out,
                 int direction) {
  uint8_t chain[USM_DES_BLOCK], block[USM_DES_BLOCK];
  std::memcpy(chain, iv8, sizeof chain);
  for (int at = 0; at + USM_DES_BLOCK <= len; at += USM_DES_BLOCK) {
    if (direction == 0) {
      XORFunction(in + at, chain, block, USM_DES_BLOCK);
      des(out + at, block, key8, 0);
      std::memcpy(chain, out + at, sizeof chain);
    } else {
      std::memcpy(block, in + at, sizeof block);  // in may be out
      des(out + at, block, key8, 1);
      XORFunction(out + at, chain, out + at, USM_DES_BLOCK);
      std::memcpy(chain, block, sizeof chain);
    }
  }
  explicit_bzero(block, sizeof block);
}

int snmpV3EncryptData(const uint8_t* inEncryptKey, int inEncryptKeyLen, const uint8_t* inDataToEncrypt,
                      int inDataToEncryptLen, uint8_t* outEncryptedData, int* outEncryptedDataLen,
                      uint8_t* outPrivParameters, int* outPrivParametersLen, uint32_t runTime) {
  if (!inEncryptKey || inEncryptKeyLen != USM_KEY_LEN || inDataToEncryptLen < 0 ||
      (inDataToEncryptLen > 0 && !inDataToEncrypt) || !outEncryptedData || !outEncryptedDataLen ||
      !outPrivParameters || !outPrivParametersLen)
    return -1;

  // Salt: the caller's value (the engine's boots), then our own count, so
  // that no two messages share one under a key; both least significant
  // byte first.
  snmp_internal::draw_for_this_life(&state.encryptions, &state.drawn_in);
  const uint32_t stamp = state.encryptions++;
  uint8_t salt[USM_PRIV_PARAM_LEN];
  for (int i = 0; i < 4; ++i) {
    salt[i] = static_cast<uint8_t>(runTime >> (8 * i));
    salt[4 + i] = static_cast<uint8_t>(stamp >> (8 * i));
  }
  uint8_t iv[USM_DES_BLOCK];
  XORFunction(inEncryptKey + USM_DES_BLOCK, salt, iv, USM_DES_BLOCK);

  // Whole blocks straight from the input; the last partial block is padded
  // with zeros in a block of our own, never behind the caller's data.
  int whole = inDataToEncryptLen / USM_DES_BLOCK * USM_DES_BLOCK;
  int tail = inDataToEncryptLen - whole;
  usm_des_cbc(inEncryptKey, iv, inDataToEncrypt, whole, outEncryptedData, 0);
  int total = whole;
  if (tail > 0) {
    uint8_t last[USM_DES_BLOCK] = {};
    std::memcpy(last, inDataToEncrypt + whole, static_cast<size_t>(tail));
    const uint8_t* chain = whole > 0 ? outEncryptedData + whole - USM_DES_BLOCK : iv;
    usm_des_cbc(inEncryptKey, chain, last, USM_DES_BLOCK, outEncryptedData + whole, 0);
    total += USM_DES_BLOCK;
    explicit_bzero(last, sizeof last);
  }
  std::memcpy(outPrivParameters, salt, sizeof salt);
  *outPrivParametersLen = USM_PRIV_PARAM_LEN;
  *outEncryptedDataLen = total;
  explicit_bzero(iv, sizeof iv);
  return 1;
}

void usm_salt_count_from(uint32_t next) {
  state.encryptions = next;
  state.drawn_in = snmp_internal::this_life();
}

int snmpV3DecryptData(const uint8_t* inDecryptKey, int inDecryptKeyLen, const uint8_t* inPrivParameters,
                      int inPrivParametersLen, const uint8_t* inEncryptedData, int inEncryptedDataLen,
                      uint8_t* outDecryptedData, int* outDecryptedDataLen) {
  // A salt of any other length cannot be the one the sender used.
  if (!inDecryptKey || inDecryptKeyLen != USM_KEY_LEN || !inPrivParameters ||
      inPrivParametersLen != USM_PRIV_PARAM_LEN || inEncryptedDataLen < 0 ||
      inEncryptedDataLen % USM_DES_BLOCK != 0 || (inEncryptedDataLen > 0 && (!inEncryptedData || !outDecryptedData)) ||
      !outDecryptedDataLen)
    return -1;
  uint8_t iv[USM_DES_BLOCK];
  XORFunction(inDecryptKey + USM_DES_BLOCK, inPrivParameters, iv, USM_DES_BLOCK);
  usm_des_cbc(inDecryptKey, iv, inEncryptedData, inEncryptedDataLen, outDecryptedData, 1);
  *outDecryptedDataLen = inEncryptedDataLen;
  explicit_bzero(iv, sizeof iv);
  return 1;
}

void XORFunction(const uint8_t* input0, const uint8_t* input1, uint8_t* output, uint8_t len) {
  for (int i = 0; i < len; ++i) output[i] = input0[i] ^ input1[i];
}

uint32_t getCurrentTime() { return static_cast<uint32_t>(omc_time()); }

// SNMPv3 User-based Security Model cryptography: key localisation,
// HMAC-MD5-96 authentication and CBC-DES privacy over byte buffers.
// Results are 1 on success and -1 on refusal; a refused call changes nothing
// it was given.
#pragma once

#include <cstdint>

constexpr int USM_KEY_LEN = 16;         // localized auth and privacy keys
constexpr int USM_AUTH_PARAM_LEN = 12;  // HMAC-MD5-96 digest on the wire
constexpr int USM_PRIV_PARAM_LEN = 8;   // the salt
constexpr int USM_HMAC_PAD_LEN = 64;
constexpr int USM_DES_BLOCK = 8;

// Localized 16-byte key of a password for an engine identifier (the
// platform passes 12-byte identifiers). Refused for an empty password.
int password_to_key_md5(const uint8_t* password, int passwordlen, const uint8_t* engineID,
                        int engineLength, uint8_t* key);
// Its two steps (RFC 3414 A.2.1): Ku, the digest of a megabyte of the
// repeated password, which is what costs; and Ku localized to an engine
// identifier, which costs one short digest.
int password_to_ku_md5(const uint8_t* password, int passwordlen, uint8_t* ku);
int localize_ku_md5(const uint8_t* ku, const uint8_t* engineID, int engineLength, uint8_t* key);

// Writes the 12 authentication bytes of a finished message. outAuthParameters
// points at those 12 bytes inside inWholeMsg.
int snmpV3AuthenticateOutgoingMsg(const uint8_t* inAuthKey, int inAuthKeyLen, uint8_t* inWholeMsg,
                                  int inWholeMsgLen, uint8_t* outAuthParameters,
                                  int* outAuthParametersLen);

// Checks a received message whose 12 authentication bytes, inside inWholeMsg,
// are at inAuthParameters. 1 when they match. The message is left as received.
int snmpV3AuthenticateIncomingMsg(const uint8_t* inAuthKey, int inAuthKeyLen, uint8_t* inWholeMsg,
                                  int inWholeMsgLen, uint8_t* inAuthParameters,
                                  int inAuthParametersLen);

// Encrypts a serialized scoped PDU. outEncryptedData needs room for the data
// rounded up to a multiple of 8; the zero padding is added there, never
// behind the input. Writes the 8-byte salt to outPrivParameters: runTime
// (the engine's boots), then a count of this life's encryptions that starts
// at a random place, each least significant byte first.
int snmpV3EncryptData(const uint8_t* inEncryptKey, int inEncryptKeyLen, const uint8_t* inDataToEncrypt,
                      int inDataToEncryptLen, uint8_t* outEncryptedData, int* outEncryptedDataLen,
                      uint8_t* outPrivParameters, int* outPrivParametersLen, uint32_t runTime);
// The count the next encryption's salt carries (tests that need a salt of
// their choosing).
void usm_salt_count_from(uint32_t next);

// Decrypts into outDecryptedData (as long as the input; may be the same
// buffer). Refused unless the key has 16 bytes, the salt 8 and the input is a
// whole number of blocks.
int snmpV3DecryptData(const uint8_t* inDecryptKey, int inDecryptKeyLen, const uint8_t* inPrivParameters,
                      int inPrivParametersLen, const uint8_t* inEncryptedData, int inEncryptedDataLen,
                      uint8_t* outDecryptedData, int* outDecryptedDataLen);

void XORFunction(const uint8_t* input0, const uint8_t* input1, uint8_t* output, uint8_t len);

// Whole seconds of the platform clock.
uint32_t getCurrentTime();

// ---- building blocks, also used by the tests ----

// HMAC-MD5 of len bytes under a 16-byte key (the key extended with zeros).
void usm_hmac_md5(const uint8_t* key16, const uint8_t* msg, int len, uint8_t digest[16]);

// CBC-DES of len bytes (a multiple of 8) under an 8-byte key; direction 0
// encrypts, any other value decrypts. out may be the same buffer as in.
void usm_des_cbc(const uint8_t* key8, const uint8_t* iv8, const uint8_t* in, int len, uint8_t* out,
                 int direction);

// Fuzzes the BER decoder and the tag-path look-ups. Input: one octet n, a
// tag path of n % 32 characters, then the message.
#include <cstring>
#include <memory>

#include "asn1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t pathlen = std::min<size_t>(data[0] % 32, size - 1);
  char path[33];
  memcpy(path, data + 1, pathlen);
  path[pathlen] = '\0';
  size_t msglen = size - 1 - pathlen;

  // An exact-size copy, so that any read past the message is caught.
  std::unique_ptr<uint8_t[]> msg(new uint8_t[msglen ? msglen : 1]);
  if (msglen) memcpy(msg.get(), data + 1 + pathlen, msglen);
  auto asn = std::make_unique<ASN_BUF>();
  int errpos;
  int n = AsnDecode(msg.get(), static_cast<int>(msglen), 100, &errpos, asn.get());
  if (n < 0) return 0;
  if (n > static_cast<int>(msglen) || asn->tlvcount > ASN_MAX_TLV) __builtin_trap();

  for (int i = 0; i < asn->tlvcount; ++i) {
    const ASN_TLV& t = asn->heap[i];
    if (t.length < 0 || t.pvalue < msg.get() || t.pvalue + t.length > msg.get() + msglen)
      __builtin_trap();
  }

  uint8_t value[ASN_MAX_VALUE];
  uint8_t flag;
  uint16_t tag;
  int v;
  char oid[64];
  get_tlv(path, value, asn.get());
  GetTLV(path, 7, value, 0xA0, asn.get());
  GetAnyTLV(path, 3, value, &flag, &tag, asn.get());
  get_int_v2(path, &v, asn.get());
  GetInteger(path, &v, 0x80, asn.get());
  get_bool(path, asn.get());
  get_oid(path, oid, asn.get(), sizeof oid);
  return 0;
}

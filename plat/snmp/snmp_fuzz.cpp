// Fuzzes the SNMP message parser, and the builder with whatever the parser
// read. The engine knows the users of the captured traffic, so that digest
// checks and decryption run too.
#include <cstring>
#include <memory>

#include "snmp.h"
#include "snmp_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    snmp_set_community("omcpub");
    snmp_test::add_capture_users();
    return true;
  }();
  (void)ready;
  if (size > SNMP_MSG_MAX_RECEIVED) return 0;

  // An exact-size copy, so that any read past the message is caught; the
  // parser decrypts in place.
  std::unique_ptr<uint8_t[]> msg(new uint8_t[size ? size : 1]);
  if (size) memcpy(msg.get(), data, size);
  auto pdu = std::make_unique<snmp_pdu>();
  memset(pdu.get(), 0, sizeof(snmp_pdu));
  uint8_t status = 0;
  if (scan_snmpmsg(msg.get(), static_cast<int>(size), pdu.get(), &status) != 1) return 0;
  if (pdu->var_num > SNMP_MAX_VARS) __builtin_trap();
  for (int i = 0; i < pdu->var_num; ++i)
    if (pdu->var[i].oidlen > SNMP_MAX_OID || pdu->var[i].msglen < 0 || pdu->var[i].msglen > 1500) __builtin_trap();

  snmpVersion = static_cast<uint8_t>(pdu->msgVersion);
  uint8_t out[SNMP_MSG_MAX_BUILT];
  int n = build_snmpmsg(out, pdu.get(), 0x0100007f, 16290);
  if (n > SNMP_MSG_MAX_BUILT) __builtin_trap();
  return 0;
}

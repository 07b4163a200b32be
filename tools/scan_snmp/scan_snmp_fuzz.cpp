// Feeds arbitrary octets to the SNMP dissector as one UDP payload.
#include <cstdio>

#include "scan_snmp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!freopen("/dev/null", "w", stdout)) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scan_snmp(data, static_cast<long>(size));
  return 0;
}

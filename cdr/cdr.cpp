#include "cdr.h"

#include <cstdio>
#include <cstring>

char* bcd2str(const uint8_t* buf, int len) {
  static char text[CDR_BCD_TEXT];
  int used = 0;
  text[0] = '\0';
  for (int i = 0; i < len && used + 2 < CDR_BCD_TEXT; ++i) {
    snprintf(text + used, sizeof text - used, "%02X", buf[i]);
    used += 2;
  }
  return text;
}

char* digits2str(const uint8_t* buf, int len) {
  static char text[CDR_DIGITS_TEXT];
  int used = 0;
  text[0] = '\0';
  for (int i = 0; i < len / 2 && used + 2 < CDR_DIGITS_TEXT; ++i) {
    snprintf(text + used, sizeof text - used, "%X%X", buf[i] & 0x0F, buf[i] >> 4);
    used += 2;
  }
  if (char* f = strchr(text, 'F')) *f = '\0';
  if (char* e = strchr(text, 'E')) *e = '\0';
  return text;
}

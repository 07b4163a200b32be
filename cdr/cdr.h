// Text routines of the CDR code, shared by the decoder and the collector.
#pragma once

#include <cstdint>

inline constexpr int CDR_BCD_TEXT = 1024;    // room of bcd2str's text
inline constexpr int CDR_DIGITS_TEXT = 512;  // room of digits2str's text

// `len` octets as upper-case hex digit pairs. The text is static and is
// overwritten by the next call; it holds at most CDR_BCD_TEXT - 1 characters.
char* bcd2str(const uint8_t* buf, int len);

// `len` / 2 octets as TBCD digits (low nibble first), cut at the first 'F'
// and then at the first 'E'. Static like bcd2str's text, CDR_DIGITS_TEXT.
char* digits2str(const uint8_t* buf, int len);

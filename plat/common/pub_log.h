// Log text: ANSI colouring of console text, hex and binary dumps, and a
// formatted log line.
#pragma once

#include <cstdint>

// Extra room TxtColor needs beyond the text and its NUL.
constexpr int TXT_COLOR_EXTRA = 20;

// Rewrites pStr in place as "\x1b[<attr>;3<fg>;4<bg>m" + text + "\x1b[0;37;40m";
// each value is written as the one character '0' + value.
char* TxtColor(int nAttr, int nFg, int nBg, char* pStr);

// Hex dump of nBcdLen bytes: "XX " each, a line feed after every 16th byte,
// an extra blank after every other 8th, one more blank unless the length is
// a multiple of 49, then CR LF. Returns the bytes written with the NUL. A
// buffer too small for that stops the process.
int MsgToFmtLog(const uint8_t* pBcd, int nBcdLen, char* pStr, int nStrBuffSize);

// Each byte as eight '0'/'1' characters, most significant bit first
// (8 x nByte + 1 bytes).
char* ByteBinToStr(char* pDst, const uint8_t* pSrc, int nByte);

// printf to standard output; LogMask is not used.
void FLogMsg(uint32_t LogMask, const char* pFmt, ...) __attribute__((format(printf, 2, 3)));

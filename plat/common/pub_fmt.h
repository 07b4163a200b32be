// Digit and number conversions between the packed and unpacked forms of
// telephone numbers, identifiers and counters.
//
// BCD ("Bcd"):      two digits a byte, first digit in the high nibble; also
//                   plain hex bytes.
// Digits ("Digits"): TBCD, two digits a byte, first digit in the low nibble;
//                   an odd count ends with a filler nibble (F, or E where said).
// Array ("Array", "Dig"): one digit value (0-15) a byte.
// Text ("Str", "Ascii", "Ch"): one character a digit, '0'-'9', 'A'-'F'.
//
// Pure functions over caller-owned buffers. Lengths count bytes unless a
// routine says digits; each routine writes only within the lengths given.
#pragma once

#include <cstdint>

// ---- single characters and bytes ----
char HexToCh(uint8_t uHex);      // 0-9 -> '0'-'9', 10-15 -> 'A'-'F'
uint8_t ChToHex(char ch);        // hex digit (either case) -> value, else 0
uint8_t ReverseByte(uint8_t uByteIn);  // bit order reversed
void ReverseBCD(uint8_t* pDst, const uint8_t* pSrc, int nBcdLen);   // nibbles swapped
void ReverseArray(uint8_t* pDst, const uint8_t* pSrc, int nBcdLen); // bytes reversed

// ---- BCD (high nibble first) and text ----
// pStr gets 2 x nBcdLen + 1 bytes.
void BcdToStr(char* pStr, const uint8_t* pBcd, int nBcdLen);
int Bcd2Str(char* pStr, const uint8_t* pBcd, int len);
// len counts nibbles; ascii_buf gets len + 1 bytes; a null bcd_buf gives '0's.
void BcdToAscii(char* ascii_buf, const uint8_t* bcd_buf, int len);
// Right-aligned (odd length: leading 0 nibble); returns the bytes written,
// or 0 when they exceed nBcdBuffLen.
int StrToBcd(uint8_t* pBcd, const char* pStr, int nBcdBuffLen);
// len hex characters (ascii_buf must hold them) into (len + 1) / 2 bytes,
// right-aligned; a null ascii_buf clears those bytes.
void AsciiToBcd(uint8_t* bcd_buf, const char* ascii_buf, int len);
void AsciiToRbcd(uint8_t* bcd_buf, const char* ascii_buf, int len);
// Left-aligned with an 'F' after the text; pads maxLen bytes with 0xFF;
// returns the bytes written before the padding.
int Str2Bcd(uint8_t* pBcd, const char* pStr, int maxLen);
int BcdToDig(uint8_t* pDig, int nDigBuffLen, const uint8_t* pBcd, int nBcdLen);
int DigToBcd(uint8_t* pBcd, int nBcdBuffLen, const uint8_t* pDig, int nDigLen);
// Left-aligned, end code nEnd after an odd count. nEnd above 15 or an output
// shorter than (nDigLen + 1) / 2 bytes stops the process.
int DigToBcdE(uint8_t* pBcd, int nBcdBuffLen, const uint8_t* pDig, int nDigLen, int nEnd);
int BcdLen(const uint8_t* pBcd, int maxLen);
int Bcd2Array(uint8_t* pArray, const uint8_t* pBcd, int BcdLen);

// ---- Digits (low nibble first) and text ----
int Str2Digits(uint8_t* pDigits, const char* pStr, int DigitsLen);
// pStr gets 2 x DigitsLen + 1 bytes; returns 1.
int Digits2Str(char* pStr, const uint8_t* pDigits, int DigitsLen);
int DigitsLen(const uint8_t* pDigits, int maxLen);
int Digits2Array(uint8_t* pArray, const uint8_t* pDigits, int DigitsLen);
int Array2Digits(uint8_t* pDigits, const uint8_t* pArray, int ArrayLen);
int Str2Array(uint8_t* pArray, const char* str, int ArrayLen);
int Digits2Bcd(uint8_t* pBcd, const uint8_t* pDigits, int maxLen);
int Bcd2Digits(uint8_t* pDigits, const uint8_t* pBcd, int maxLen);
int Bcd2Digits_dLen(uint8_t* pDigits, const uint8_t* pBcd, int maxLen);

// ---- 64-bit numbers ----
uint64_t BcdToU64(const uint8_t* pBcd, int nBcdLen);
int U64ToBcd(uint8_t* pBcd, uint64_t llInput, int nBcdBuffLen);
uint64_t Bcd2Ull(const uint8_t* pBcd, int BcdLen);
uint64_t Digits2Ull(const uint8_t* pDigits, int DigitsLen);
int Ull2Bcd(uint8_t* pBcd, uint64_t value, int BcdLen);
int Ull2Digits(uint8_t* pDigits, uint64_t value, int DigitsLen);
int Ull2Digits_Ralign(uint8_t* pDigits, uint64_t value, int DigitsLen);  // DigitsLen in digits
// Decimal text of up to 18 characters; 19 or more give all bits set.
uint64_t Str2Ull(const char* pStr);

// ---- integers and bytes, most significant byte first ----
void u32tobyte(uint8_t* str, uint32_t data);
void DWORD2BYTE(const uint32_t* pdword, uint8_t* pbyte, int len);
uint8_t u16tobcd(uint8_t* bcd_string, uint16_t data);
uint8_t u32tobcd(uint8_t* bcd_string, uint32_t data);
uint16_t bcdtou16(const uint8_t* bcd_string, int bcd_len);
uint32_t bcdtou32(const uint8_t* bcd_string, int bcd_len);

// ---- text helpers ----
// Dotted decimal text into at most maxLen sub-identifiers; an empty part
// ends the conversion. pStr is not changed. Returns the count stored.
int Str2Oid(uint32_t* pOid, const char* pStr, int maxLen);
int TrimLeft(char* pStr);   // up to 16 leading blanks and tabs; returns 1
int TrimRight(char* pStr);  // trailing blanks and tabs; 0 for texts over 1024

// ---- digit editing (Digits form) ----
// Result: the len_ins digits of digits_ins, then digits_in from digit len_del
// on; an odd count ends with the filler's high nibble. Returns the digit
// count, or 0 (nothing written) when that count does not fit in a byte.
constexpr int EDIT_DIGITS_MAX = 255;
uint8_t EditDigits(uint8_t* digits_out, uint8_t len_max, const uint8_t* digits_in, uint8_t len_in,
                   uint8_t len_del, const uint8_t* digits_ins, uint8_t len_ins, uint8_t filler);
uint8_t DelDigits(const uint8_t* in_digit, uint8_t in_len, uint8_t* out_digit, uint8_t count,
                  uint8_t filler);

// String routines: searching, in-place editing, case, trimming, a scrambler
// and a key=value tokenizer. Strings are NUL-terminated and owned by the
// caller; where a routine needs room beyond the string, the caller gives it.
// Character classes follow the C library's current locale.
#pragma once

#include <cstddef>

// ---- searching (the Stri members ignore case) ----
// First place in pStr where pIncStr occurs; NULL when absent or pStr is empty.
char* StrInc(const char* pIncStr, const char* pStr);
char* StriInc(const char* pIncStr, const char* pStr);
// Start of the ending of pSrc that equals pSuffix, or NULL.
char* StrSuff(const char* pSrc, const char* pSuffix);
int IsExistCh(char ch, const char* pStr);  // 1 when ch occurs in pStr, else 0
// First character of pChSet that also occurs in pStr, or NULL.
char* StrChSet(const char* pChSet, const char* pStr);
int StrChNum(const char* pStr, char ch);

// ---- editing in place ----
// Inserts pStrIns before position nPos (0 to strlen(pSrc)); NULL, with
// nothing changed, when the result and its NUL would not fit nBufLen bytes.
char* StrIns(int nPos, const char* pStrIns, char* pSrc, int nBufLen);
// Remove the first occurrence; NULL when there is none.
char* StrDel(const char* pStrDel, char* pStr);
char* StriDel(const char* pStrDel, char* pStr);
// Replace the first occurrence of pSrc by pDst; NULL, with nothing changed,
// when pSrc does not occur or the result would not fit nBuffLen bytes.
char* StrRepStr(char* pStr, const char* pSrc, const char* pDst, int nBuffLen);
char* StriRepStr(char* pStr, const char* pSrc, const char* pDst, int nBuffLen);
// Every cSrc becomes cDst; returns the count replaced.
int StrRepCh(char* pStr, char cSrc, char cDst);
int StriRepCh(char* pStr, char cSrc, char cDst);
// Cut or pad with blanks to exactly nPos characters (room: nPos + 1).
char* StrFinis(char* pStr, int nPos);
// Appends copies of pEnd while the result stays shorter than nPos; returns
// the length one more copy would give, or 0 (nothing changed) when even one
// copy would pass nPos.
int StrEnding(char* pDst, const char* pEnd, int nPos);
// Pads str with copies of c to slen characters.
void StringCat(char* str, const char* c, int slen);
char* StrLeftShit(char* pStr, int n);   // drops the first n characters
char* StrRLeftShit(char* pStr, int n);  // rotates left n times
char* StrToLower(char* pStr);
char* StrToUpper(char* pStr);
// Heap copies converted in case; each routine keeps its last result alive
// until its next call.
char* StrDupLower(const char* pStr);
char* StrDupUpper(const char* pStr);
char* StrTrimCh(char* pSrc, char cTrim);              // removes every cTrim
char* StrTrimChSet(char* pSrc, const char* pTrimSet);  // removes every one of the set
char* StrTrimLeftSpace(const char* pStr);               // first non-space character
// Every run of white space becomes the run's last character; returns the
// result's terminating NUL.
char* StrTrimMoreSpace(char* pSrc);
// First word of pSrc (after leading white space) into pDst.
char* StrPickWord(const char* pSrc, char* pDst);
// XOR with the repeating key; a character equal to its key character is
// kept. Twice with the same key gives the text back. Empty key: no change.
char* StrCode(char* pStr, const char* pSecCode);

// ---- key=value tokenizer ----
// First call with the text (edited in place), then with NULL: returns a key,
// then its value, pair by pair; NULL at the end or on a malformed pair.
char* StrEqTok(char* pStr);

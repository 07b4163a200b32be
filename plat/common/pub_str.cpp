#include "pub_str.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Lower(char c) { return tolower(static_cast<unsigned char>(c)); }
int Upper(char c) { return toupper(static_cast<unsigned char>(c)); }
bool Space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

bool SameIgnoringCase(char a, char b) { return Lower(a) == Lower(b); }

// Removes n characters at `at` from the string that holds it.
void Cut(char* at, size_t n) { memmove(at, at + n, strlen(at + n) + 1); }

char* Replace(char* pStr, char* at, const char* pSrc, const char* pDst, int nBuffLen) {
  if (at == nullptr) return nullptr;
  size_t len = strlen(pStr);
  size_t src = strlen(pSrc);
  std::string dst(pDst);  // pDst may live inside pStr
  // Refuse before touching anything: a half-done replacement loses text.
  if (nBuffLen < 0 || len - src + dst.size() + 1 > static_cast<size_t>(nBuffLen)) return nullptr;
  memmove(at + dst.size(), at + src, strlen(at + src) + 1);
  memcpy(at, dst.data(), dst.size());
  return pStr;
}

// The last results of StrDupLower and StrDupUpper, and the tokenizer's place.
struct StrState {
  char* dup_lower = nullptr;
  char* dup_upper = nullptr;
  char* pStrEqTok = nullptr;  // where the next StrEqTok(NULL) goes on
  unsigned uStrEqState = 0;   // 0 key expected, 1 '=' expected, 2 value expected, 3 pair done
};
StrState g_str;

template <class Conv>
char* DupConverted(char*& last, const char* pStr, Conv conv) {
  free(last);
  size_t n = strlen(pStr);
  last = static_cast<char*>(malloc(n + 1));
  if (last == nullptr) return nullptr;
  for (size_t i = 0; i <= n; ++i) last[i] = static_cast<char>(conv(pStr[i]));
  return last;
}

template <class Drop>
char* RemoveIf(char* pSrc, Drop drop) {
  char* w = pSrc;
  for (const char* r = pSrc; *r != '\0'; ++r) {
    if (!drop(*r)) *w++ = *r;
  }
  *w = '\0';
  return pSrc;
}

}  // namespace

// ---- searching ----

char* StrInc(const char* pIncStr, const char* pStr) {
  if (*pStr == '\0') return nullptr;
  return const_cast<char*>(strstr(pStr, pIncStr));
}

char* StriInc(const char* pIncStr, const char* pStr) {
  if (*pStr == '\0') return nullptr;
  size_t n = strlen(pIncStr);
  size_t len = strlen(pStr);
  for (size_t at = 0; at + n <= len; ++at) {
    size_t i = 0;
    while (i < n && SameIgnoringCase(pStr[at + i], pIncStr[i])) ++i;
    if (i == n) return const_cast<char*>(pStr + at);
  }
  return nullptr;
}

char* StrSuff(const char* pSrc, const char* pSuffix) {
  size_t len = strlen(pSrc);
  size_t n = strlen(pSuffix);
  if (n > len || strcmp(pSrc + len - n, pSuffix) != 0) return nullptr;
  return const_cast<char*>(pSrc + len - n);
}

int IsExistCh(char ch, const char* pStr) {
  for (; *pStr != '\0'; ++pStr) {
    if (*pStr == ch) return 1;
  }
  return 0;
}

char* StrChSet(const char* pChSet, const char* pStr) {
  for (const char* p = pChSet; *p != '\0'; ++p) {
    if (IsExistCh(*p, pStr)) return const_cast<char*>(p);
  }
  return nullptr;
}

int StrChNum(const char* pStr, char ch) {
  int n = 0;
  for (; *pStr != '\0'; ++pStr) n += *pStr == ch;
  return n;
}

// ---- editing in place ----

char* StrIns(int nPos, const char* pStrIns, char* pSrc, int nBufLen) {
  size_t len = strlen(pSrc);
  size_t ins = strlen(pStrIns);
  if (nPos < 0 || static_cast<size_t>(nPos) > len) return nullptr;
  if (nBufLen < 0 || len + ins + 1 > static_cast<size_t>(nBufLen)) return nullptr;
  char* at = pSrc + nPos;
  memmove(at + ins, at, len - nPos + 1);
  memcpy(at, pStrIns, ins);
  return pSrc;
}

char* StrDel(const char* pStrDel, char* pStr) {
  char* at = StrInc(pStrDel, pStr);
  if (at == nullptr) return nullptr;
  Cut(at, strlen(pStrDel));
  return pStr;
}

char* StriDel(const char* pStrDel, char* pStr) {
  char* at = StriInc(pStrDel, pStr);
  if (at == nullptr) return nullptr;
  Cut(at, strlen(pStrDel));
  return pStr;
}

char* StrRepStr(char* pStr, const char* pSrc, const char* pDst, int nBuffLen) {
  return Replace(pStr, StrInc(pSrc, pStr), pSrc, pDst, nBuffLen);
}

char* StriRepStr(char* pStr, const char* pSrc, const char* pDst, int nBuffLen) {
  return Replace(pStr, StriInc(pSrc, pStr), pSrc, pDst, nBuffLen);
}

int StrRepCh(char* pStr, char cSrc, char cDst) {
  int n = 0;
  for (; *pStr != '\0'; ++pStr) {
    if (*pStr == cSrc) {
      *pStr = cDst;
      ++n;
    }
  }
  return n;
}

int StriRepCh(char* pStr, char cSrc, char cDst) {
  int n = 0;
  for (; *pStr != '\0'; ++pStr) {
    if (Upper(*pStr) == Upper(cSrc)) {
      *pStr = cDst;
      ++n;
    }
  }
  return n;
}

char* StrFinis(char* pStr, int nPos) {
  if (nPos < 0) nPos = 0;
  size_t len = strlen(pStr);
  for (size_t i = len; i < static_cast<size_t>(nPos); ++i) pStr[i] = ' ';
  pStr[nPos] = '\0';
  return pStr;
}

int StrEnding(char* pDst, const char* pEnd, int nPos) {
  int len = static_cast<int>(strlen(pDst));
  int n = static_cast<int>(strlen(pEnd));
  if (len + n > nPos) return 0;
  if (n == 0) return len;
  while (len + n < nPos) {
    memcpy(pDst + len, pEnd, n + 1);
    len += n;
  }
  return len + n;
}

void StringCat(char* str, const char* c, int slen) {
  size_t n = strlen(c);
  size_t len = strlen(str);
  if (n == 0 || slen < 0 || len >= static_cast<size_t>(slen)) return;
  for (size_t i = 0; len + i < static_cast<size_t>(slen); ++i) str[len + i] = c[i % n];
  str[slen] = '\0';
}

char* StrLeftShit(char* pStr, int n) {
  if (n <= 0) return pStr;
  size_t len = strlen(pStr);
  Cut(pStr, static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len);
  return pStr;
}

char* StrRLeftShit(char* pStr, int n) {
  size_t len = strlen(pStr);
  if (len == 0 || n <= 0) return pStr;
  std::string rotated(pStr, len);
  size_t k = static_cast<size_t>(n) % len;
  memcpy(pStr, rotated.data() + k, len - k);
  memcpy(pStr + len - k, rotated.data(), k);
  return pStr;
}

char* StrToLower(char* pStr) {
  for (char* p = pStr; *p != '\0'; ++p) *p = static_cast<char>(Lower(*p));
  return pStr;
}

char* StrToUpper(char* pStr) {
  for (char* p = pStr; *p != '\0'; ++p) *p = static_cast<char>(Upper(*p));
  return pStr;
}

char* StrDupLower(const char* pStr) { return DupConverted(g_str.dup_lower, pStr, Lower); }
char* StrDupUpper(const char* pStr) { return DupConverted(g_str.dup_upper, pStr, Upper); }

char* StrTrimCh(char* pSrc, char cTrim) {
  return RemoveIf(pSrc, [cTrim](char c) { return c == cTrim; });
}

char* StrTrimChSet(char* pSrc, const char* pTrimSet) {
  return RemoveIf(pSrc, [pTrimSet](char c) { return IsExistCh(c, pTrimSet) == 1; });
}

char* StrTrimLeftSpace(const char* pStr) {
  while (Space(*pStr)) ++pStr;
  return const_cast<char*>(pStr);
}

char* StrTrimMoreSpace(char* pSrc) {
  char* w = pSrc;
  for (const char* r = pSrc; *r != '\0'; ++r) {
    if (Space(*r)) {
      while (Space(r[1])) ++r;
    }
    *w++ = *r;
  }
  *w = '\0';
  return w;
}

char* StrPickWord(const char* pSrc, char* pDst) {
  const char* p = StrTrimLeftSpace(pSrc);
  size_t n = 0;
  while (p[n] != '\0' && !Space(p[n])) ++n;
  memcpy(pDst, p, n);
  pDst[n] = '\0';
  return pDst;
}

char* StrCode(char* pStr, const char* pSecCode) {
  size_t n = strlen(pSecCode);
  if (n == 0) return pStr;
  for (size_t i = 0; pStr[i] != '\0'; ++i) {
    char k = pSecCode[i % n];
    if (pStr[i] != k) pStr[i] = static_cast<char>(pStr[i] ^ k);
  }
  return pStr;
}

// ---- key=value tokenizer ----

namespace {

char* EqTokEnd() {
  g_str.pStrEqTok = nullptr;
  g_str.uStrEqState = 0;
  return nullptr;
}

// Cuts the token at p at its next white-space character; the continuation
// becomes the place after it, or none. Returns the cut place (or nullptr).
char* CutToken(char* p) {
  char* q = p;
  while (*q != '\0' && !Space(*q)) ++q;
  if (*q == '\0') {
    g_str.pStrEqTok = nullptr;
    return nullptr;
  }
  g_str.pStrEqTok = q + 1;
  return q;
}

}  // namespace

char* StrEqTok(char* pStr) {
  if (pStr != nullptr) {
    pStr = StrTrimLeftSpace(pStr);
    StrTrimMoreSpace(pStr);
    g_str.pStrEqTok = pStr;
    g_str.uStrEqState = 0;
  }
  unsigned& state = g_str.uStrEqState;
  if (state > 2) state = 0;
  char* tok = g_str.pStrEqTok;
  if (tok == nullptr) return EqTokEnd();

  char* cut = CutToken(tok);
  char cut_ch = cut != nullptr ? *cut : '\0';
  if (cut != nullptr) *cut = '\0';

  char* eq = strchr(tok, '=');
  if (eq != nullptr) {
    size_t len = strlen(tok);
    if (state == 0 && tok[len - 1] == '=') {
      tok[len - 1] = '\0';
      state = 2;
      return tok;
    }
    if (state == 1 && tok[0] == '=') {
      if (tok[1] != '\0') {
        state = 3;
        return tok + 1;
      }
      char* value = g_str.pStrEqTok;
      if (value == nullptr) return EqTokEnd();
      char* vcut = CutToken(value);
      if (vcut != nullptr) *vcut = '\0';
      state = 3;
      return value;
    }
    if (state == 0) {
      *eq = '\0';
      if (cut != nullptr) *cut = cut_ch;
      g_str.pStrEqTok = eq + 1;
      state = 2;
      return tok;
    }
    return EqTokEnd();
  }

  if (g_str.pStrEqTok != nullptr && (state == 0 || state == 2)) {
    ++state;
    return tok;
  }
  // A value that ends the text is still the pair's value.
  if (state == 2) {
    state = 3;
    return tok;
  }
  return EqTokEnd();
}

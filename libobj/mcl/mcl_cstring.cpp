//===- mcl_cstring.cpp - Counted, heap-backed character string ------------===//
#include <mcl/mcl_cstring.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

#include <mcl/failure.h>
#include <mcl/mcl_internal.h>

using mcl::detail::checkedMalloc;
using mcl::detail::NoteText;

std::atomic<std::uint64_t> mcl::detail::g_nTextsGivenNul{0};
using mcl::detail::checkedRealloc;

namespace {
// A fresh exact-size buffer holding n bytes of pch and a NUL.
char *newBuffer(char const *pch, int n) {
  char *p = static_cast<char *>(checkedMalloc(n > 0 ? std::size_t(n) + 1 : 1));
  if (n > 0)
    std::memcpy(p, pch, std::size_t(n));
  p[n > 0 ? n : 0] = '\0';
  return p;
}

int lengthOf(char const *psz) {
  return psz ? static_cast<int>(std::strlen(psz)) : 0;
}

// A positive length promises that many readable bytes at pch; a null pch
// breaks that promise. It is reported, and the length taken as 0, so the
// string becomes empty as it does for every other null text.
inline int readableLength(char const *pch, int nLength) {
  if (nLength > 0 && !MCL_CHECK(pch != NULL))
    return 0;
  return nLength;
}

// The bodies of Init, Set and Concat, inlined into every constructor,
// assignment and append (calls between the exported functions would go
// through the PLT).
inline void initText(CTOV_CString &s, char const *pch, int nLength) {
  nLength = readableLength(pch, nLength);
  s.m_pszText = newBuffer(pch, nLength);
  s.m_len = nLength > 0 ? nLength : 0;
}

inline void setText(CTOV_CString &s, char const *pch, int nLength) {
  nLength = readableLength(pch, nLength);
  int n = nLength > 0 ? nLength : 0;
  bool inside = n > 0 && pch >= s.m_pszText && pch <= s.m_pszText + s.m_len;
  if (inside) {
    // The source lives in the buffer that is about to change: copy it out
    // into a fresh buffer first, then release the old one.
    char *p = newBuffer(pch, n);
    std::free(s.m_pszText);
    s.m_pszText = p;
    s.m_len = n;
  } else {
    mcl::detail::replaceText(s, pch, n);
  }
}

inline void concatText(CTOV_CString &s, char const *pch, int nLength) {
  if (!pch || nLength <= 0)
    return;
  // A source inside our buffer must be found again after realloc moves it.
  bool inside = pch >= s.m_pszText && pch <= s.m_pszText + s.m_len;
  std::size_t offset = inside ? std::size_t(pch - s.m_pszText) : 0;
  std::size_t newLen = std::size_t(s.m_len) + std::size_t(nLength);
  if (newLen > 0x7FFFFFFFu)
    AfxThrowMemoryException();
  char *p = static_cast<char *>(checkedRealloc(s.m_pszText, newLen + 1));
  char const *src = inside ? p + offset : pch;
  std::memmove(p + s.m_len, src, std::size_t(nLength));
  p[newLen] = '\0';
  s.m_pszText = p;
  s.m_len = static_cast<std::int32_t>(newLen);
}

// A text given with its length may hold NUL bytes: counted for the string
// arrays (see mcl::detail::g_nTextsGivenNul).
inline void noteGiven(char const *pch, int nLength) {
  if (pch && nLength > 0)
    NoteText(pch, std::size_t(nLength));
}

// After an append to a text of nOld bytes, now nLength long: only the appended
// bytes are looked at, so appends cost what they add (a text that held a NUL
// before is not counted again for it).
inline void noteAppended(char const *pszText, int nLength, int nOld) {
  noteGiven(pszText + nOld, nLength - nOld);
}

// A view's size as a string length; no string holds 2 GiB or more.
int lengthOf(std::string_view v) {
  if (v.size() > 0x7FFFFFFFu)
    AfxThrowMemoryException();
  return static_cast<int>(v.size());
}
} // namespace

CTOV_CString::CTOV_CString() { initText(*this, nullptr, 0); }
CTOV_CString::CTOV_CString(char const *psz) {
  initText(*this, psz, lengthOf(psz));
}
CTOV_CString::CTOV_CString(char *psz) { initText(*this, psz, lengthOf(psz)); }
CTOV_CString::CTOV_CString(unsigned char const *psz) {
  char const *p = reinterpret_cast<char const *>(psz);
  initText(*this, p, lengthOf(p));
}
CTOV_CString::CTOV_CString(char const *pch, int nLength) {
  initText(*this, pch, nLength);
  noteGiven(pch, nLength);
}
CTOV_CString::CTOV_CString(char *pch, int nLength) {
  initText(*this, pch, nLength);
  noteGiven(pch, nLength);
}
CTOV_CString::CTOV_CString(CTOV_CString const &src) {
  initText(*this, src.m_pszText, lengthOf(src.m_pszText));
}

CTOV_CString::CTOV_CString(std::string_view v) {
  initText(*this, v.data(), lengthOf(v));
  noteGiven(m_pszText, m_len);
}

CTOV_CString::~CTOV_CString() { std::free(m_pszText); }

void CTOV_CString::Init(char const *pch, int nLength) {
  initText(*this, pch, nLength);
  noteGiven(m_pszText, m_len);
}

void CTOV_CString::Set(char const *pch, int nLength) {
  setText(*this, pch, nLength);
  noteGiven(m_pszText, m_len);
}

void CTOV_CString::Empty() { setText(*this, nullptr, 0); }

char CTOV_CString::GetAt(int nIndex) const {
  if (!MCL_CHECK(nIndex >= 0))
    return '\0';
  if (!MCL_CHECK(nIndex < m_len))
    return '\0';
  return m_pszText[nIndex];
}

int CTOV_CString::Find(char ch) const {
  if (m_len == 0)
    return -1;
  char const *p = std::strchr(m_pszText, ch);
  return p ? static_cast<int>(p - m_pszText) : -1;
}

int CTOV_CString::Find(char const *pszSub) const {
  if (!pszSub || !*pszSub)
    return -1;
  char const *p = std::strstr(m_pszText, pszSub);
  return p ? static_cast<int>(p - m_pszText) : -1;
}

int CTOV_CString::Compare(char const *psz) const {
  if (!psz)
    return m_len;
  return std::strcmp(m_pszText, psz);
}

CTOV_CString &CTOV_CString::Concat(char const *pch, int nLength) {
  int const nOld = m_len;
  concatText(*this, pch, nLength);
  noteAppended(m_pszText, m_len, nOld);
  return *this;
}

CTOV_CString &CTOV_CString::Concat(char const *psz) {
  if (psz)
    concatText(*this, psz, lengthOf(psz));
  return *this;
}

CTOV_CString &CTOV_CString::operator=(char const *psz) {
  setText(*this, psz, lengthOf(psz));
  return *this;
}
CTOV_CString &CTOV_CString::operator=(char *psz) {
  setText(*this, psz, lengthOf(psz));
  return *this;
}
CTOV_CString &CTOV_CString::operator=(unsigned char const *psz) {
  char const *p = reinterpret_cast<char const *>(psz);
  setText(*this, p, lengthOf(p));
  return *this;
}
CTOV_CString &CTOV_CString::operator=(CTOV_CString const &s) {
  setText(*this, s.m_pszText, lengthOf(s.m_pszText));
  return *this;
}

CTOV_CString &CTOV_CString::operator=(std::string_view v) {
  setText(*this, v.data(), lengthOf(v));
  noteGiven(m_pszText, m_len);
  return *this;
}

CTOV_CString &CTOV_CString::operator+=(std::string_view v) {
  int const nOld = m_len;
  concatText(*this, v.data(), lengthOf(v));
  noteAppended(m_pszText, m_len, nOld);
  return *this;
}

int operator==(CTOV_CString const &l, CTOV_CString const &r) {
  return l.Compare(r) == 0;
}
int operator!=(CTOV_CString const &l, CTOV_CString const &r) {
  return l.Compare(r) != 0;
}
int operator<(CTOV_CString const &l, CTOV_CString const &r) {
  return l.Compare(r) < 0;
}
int operator>(CTOV_CString const &l, CTOV_CString const &r) {
  return l.Compare(r) > 0;
}
int operator<=(CTOV_CString const &l, CTOV_CString const &r) {
  return l.Compare(r) <= 0;
}
int operator>=(CTOV_CString const &l, CTOV_CString const &r) {
  return l.Compare(r) >= 0;
}

std::ostream &operator<<(std::ostream &os, CTOV_CString const &s) {
  return os << static_cast<std::string_view>(s);
}

//===- mcl_cstring.h - Counted, heap-backed character string ---*- C++ -*-===//
//
// CTOV_CString owns exactly one malloc() buffer of m_len + 1 bytes whose byte
// at m_len is NUL. It never shares a buffer and keeps no spare capacity:
// every change of length reallocates to the new exact size.
//
// Invariants of a live string: m_pszText is never null (the empty string
// owns one NUL byte) and m_len >= 0. The content may hold NUL bytes only
// when it was given with an explicit length (the (text, length)
// constructors, Set, Concat(text, length)); every operation that takes a C
// string or another CTOV_CString by copy, assignment or += measures it with
// strlen. Find and Compare also stop at the first NUL.
//
// A source text may lie inside the string's own buffer (self-assignment,
// self-append, Set of a prefix): it is read before the buffer changes.
// GetAt reports an index outside 0..m_len-1 and then yields NUL without
// reading outside the buffer; a null text given with a positive length is
// reported ("pch != NULL") and read as the empty text, on purpose: reading
// that many bytes at null would crash. An exhausted allocator raises the memory
// exception and leaves the string as it was.
//
// A std::string_view carries its length, so construction, assignment and +=
// from a view keep its NUL bytes, and the view of a string covers all m_len
// bytes.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CSTRING_H
#define ZORVAMCL_MCL_CSTRING_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

#include <mcl/mcl_export.h>

class MCL_EXPORT CTOV_CString {
public:
  // A copy of the C string up to its NUL; null (or no text) gives the empty
  // string.
  //@{
  CTOV_CString();
  CTOV_CString(char const *psz);
  CTOV_CString(char *psz);
  CTOV_CString(unsigned char const *psz);
  //@}
  // Exactly nLength bytes, NUL bytes included; 0 or less gives the empty
  // string without reading the text. A null pch with a positive length is
  // reported ("pch != NULL") and gives the empty string.
  //@{
  CTOV_CString(char const *pch, int nLength);
  CTOV_CString(char *pch, int nLength);
  //@}
  // A copy of the other string's text up to its first NUL.
  CTOV_CString(CTOV_CString const &src);
  // All bytes of the view, NUL bytes included.
  explicit CTOV_CString(std::string_view v);
  ~CTOV_CString();

  // Sets up a string that holds no buffer yet; releases nothing. The text
  // is read as by the (text, length) constructors, with the same report.
  void Init(char const *pch, int nLength);
  // Replaces the content by exactly nLength bytes of pch (which may lie in
  // this string's own buffer); 0 or less empties it. A null pch with a
  // positive length is reported ("pch != NULL") and empties the string, as
  // assigning a null text does.
  void Set(char const *pch, int nLength);
  // Makes the string empty; its buffer shrinks to the one NUL byte.
  void Empty();

  // m_len, and 1 when it is 0.
  //@{
  int GetLength() const { return m_len; }
  int IsEmpty() const { return m_len == 0; }
  //@}
  // Reports "nIndex >= 0" or "nIndex < m_len" and yields NUL when out of range.
  // The byte comes back as a char: 0xE9 is negative where char is signed
  // (x86-64) and 233 where it is not (armhf, s390x); compare it with a char
  // literal, or take it as unsigned char, to be the same on every host.
  char GetAt(int nIndex) const;
  // GetAt(nIndex), with the same reports.
  char operator[](int nIndex) const { return GetAt(nIndex); }

  // Index of the first match (strchr / strstr semantics), or -1; the empty
  // string finds nothing, nor does a null or empty text.
  //@{
  int Find(char ch) const;
  int Find(char const *pszSub) const;
  //@}

  // strcmp of the content with the text; a null text compares as m_len.
  // Bytes compare as unsigned values (0xE9 after 'z') on every host,
  // whatever the signedness of char.
  //@{
  int Compare(char const *psz) const;
  int Compare(CTOV_CString const &s) const { return Compare(s.m_pszText); }
  //@}

  // Appends nLength bytes (NUL bytes included), or a C string or another
  // string up to its first NUL, and returns this string. A null text or a
  // length of 0 or less appends nothing. The text may lie in this string.
  //@{
  CTOV_CString &Concat(char const *pch, int nLength);
  CTOV_CString &Concat(char const *psz);
  CTOV_CString &operator+=(char const *psz) { return Concat(psz); }
  CTOV_CString &operator+=(char *psz) { return Concat(psz); }
  CTOV_CString &operator+=(CTOV_CString const &s) {
    return Concat(s.m_pszText);
  }
  //@}

  // Replaces the content by a copy of the text up to its first NUL (null
  // empties the string); returns this string.
  //@{
  CTOV_CString &operator=(char *psz);
  CTOV_CString &operator=(char const *psz);
  CTOV_CString &operator=(unsigned char const *psz);
  CTOV_CString &operator=(CTOV_CString const &s);
  //@}
  // Replace the content by, or append, all bytes of the view, NUL bytes
  // included; return this string.
  //@{
  CTOV_CString &operator=(std::string_view v);
  CTOV_CString &operator+=(std::string_view v);
  //@}

  // The whole content, m_len bytes, NUL bytes included.
  operator std::string_view() const noexcept {
    return std::string_view(m_pszText, static_cast<std::size_t>(m_len));
  }

  char *m_pszText;    // the buffer, m_len bytes and a NUL; never null
  std::int32_t m_len; // the content's length in bytes

private:
  // The string array moves its strings to a larger block without copying
  // their texts: the new string takes over the buffer of an old one, which
  // is then dropped without its destructor.
  friend class CTOV_CStringArray;
  struct AdoptBuffer {};
  CTOV_CString(AdoptBuffer, char *pszText, std::int32_t nLen) noexcept
      : m_pszText(pszText), m_len(nLen) {}
};

static_assert(sizeof(std::int32_t) == 4, "m_len is a 32-bit count");
static_assert(offsetof(CTOV_CString, m_pszText) == 0 &&
                  offsetof(CTOV_CString, m_len) == sizeof(void *) &&
                  sizeof(CTOV_CString) ==
                      mcl::detail::alignPtr(sizeof(void *) + 4),
              "a string is its text pointer and its 32-bit length");

// Compare the texts up to their first NUL, as Compare does; 1 or 0.
//@{
MCL_EXPORT int operator==(CTOV_CString const &l, CTOV_CString const &r);
MCL_EXPORT int operator!=(CTOV_CString const &l, CTOV_CString const &r);
MCL_EXPORT int operator<(CTOV_CString const &l, CTOV_CString const &r);
MCL_EXPORT int operator>(CTOV_CString const &l, CTOV_CString const &r);
MCL_EXPORT int operator<=(CTOV_CString const &l, CTOV_CString const &r);
MCL_EXPORT int operator>=(CTOV_CString const &l, CTOV_CString const &r);
//@}

namespace mcl::detail {
// The sign of the string's text against the view's, each side taken up to
// its first NUL (the view's end when it holds none), bytes compared as
// unsigned values: the order of Compare, for a text that carries a length.
inline int compareText(CTOV_CString const &s, std::string_view v) noexcept {
  std::string_view const text(s.m_pszText); // up to the first NUL
  int const n = text.compare(v.substr(0, v.find('\0')));
  return n < 0 ? -1 : (n > 0 ? 1 : 0);
}
} // namespace mcl::detail

// Compare the string with a std::string_view (or a std::string, through
// its view) in the order of Compare: each side up to its first NUL, bytes
// unsigned; the string may stand on either side. 1 or 0.
//@{
inline int operator==(CTOV_CString const &l, std::string_view r) noexcept {
  return mcl::detail::compareText(l, r) == 0;
}
inline int operator!=(CTOV_CString const &l, std::string_view r) noexcept {
  return mcl::detail::compareText(l, r) != 0;
}
inline int operator<(CTOV_CString const &l, std::string_view r) noexcept {
  return mcl::detail::compareText(l, r) < 0;
}
inline int operator>(CTOV_CString const &l, std::string_view r) noexcept {
  return mcl::detail::compareText(l, r) > 0;
}
inline int operator<=(CTOV_CString const &l, std::string_view r) noexcept {
  return mcl::detail::compareText(l, r) <= 0;
}
inline int operator>=(CTOV_CString const &l, std::string_view r) noexcept {
  return mcl::detail::compareText(l, r) >= 0;
}
inline int operator==(std::string_view l, CTOV_CString const &r) noexcept {
  return mcl::detail::compareText(r, l) == 0;
}
inline int operator!=(std::string_view l, CTOV_CString const &r) noexcept {
  return mcl::detail::compareText(r, l) != 0;
}
inline int operator<(std::string_view l, CTOV_CString const &r) noexcept {
  return mcl::detail::compareText(r, l) > 0;
}
inline int operator>(std::string_view l, CTOV_CString const &r) noexcept {
  return mcl::detail::compareText(r, l) < 0;
}
inline int operator<=(std::string_view l, CTOV_CString const &r) noexcept {
  return mcl::detail::compareText(r, l) >= 0;
}
inline int operator>=(std::string_view l, CTOV_CString const &r) noexcept {
  return mcl::detail::compareText(r, l) <= 0;
}
//@}

// Compare the string with a C string exactly as Compare(psz) does (a null
// text compares as m_len), the string on either side, without making a
// temporary string. Without them a text literal would match both the
// string and the view forms above. 1 or 0.
//@{
inline int operator==(CTOV_CString const &l, char const *r) {
  return l.Compare(r) == 0;
}
inline int operator!=(CTOV_CString const &l, char const *r) {
  return l.Compare(r) != 0;
}
inline int operator<(CTOV_CString const &l, char const *r) {
  return l.Compare(r) < 0;
}
inline int operator>(CTOV_CString const &l, char const *r) {
  return l.Compare(r) > 0;
}
inline int operator<=(CTOV_CString const &l, char const *r) {
  return l.Compare(r) <= 0;
}
inline int operator>=(CTOV_CString const &l, char const *r) {
  return l.Compare(r) >= 0;
}
inline int operator==(char const *l, CTOV_CString const &r) {
  return r.Compare(l) == 0;
}
inline int operator!=(char const *l, CTOV_CString const &r) {
  return r.Compare(l) != 0;
}
inline int operator<(char const *l, CTOV_CString const &r) {
  return r.Compare(l) > 0;
}
inline int operator>(char const *l, CTOV_CString const &r) {
  return r.Compare(l) < 0;
}
inline int operator<=(char const *l, CTOV_CString const &r) {
  return r.Compare(l) >= 0;
}
inline int operator>=(char const *l, CTOV_CString const &r) {
  return r.Compare(l) <= 0;
}
//@}

// Writes all m_len bytes of the string, NUL bytes included, as a
// std::string_view of them is written: the stream's width, fill and
// adjustment apply to the whole text.
MCL_EXPORT std::ostream &operator<<(std::ostream &os, CTOV_CString const &s);

namespace std {
// Hashes the text up to its first NUL, so that strings that compare equal
// hash alike; a string without NUL bytes hashes as the std::string_view of
// its text.
template <> struct hash<CTOV_CString> {
  // The hash of s's text up to its first NUL.
  std::size_t operator()(CTOV_CString const &s) const noexcept {
    return std::hash<std::string_view>()(std::string_view(s.m_pszText));
  }
};
} // namespace std

#endif

//===- fxstr.cpp - Owned, NUL-terminated text of one pointer --------------===//
#include <platform/fxstr.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// A fresh copy of a non-empty text, or null for an empty or null one.
char *copyText(char const *psz) {
  if (!psz || !*psz)
    return nullptr;
  std::size_t n = std::strlen(psz) + 1;
  char *p = static_cast<char *>(std::malloc(n));
  if (!p)
    throw std::bad_alloc();
  std::memcpy(p, psz, n);
  return p;
}
} // namespace

fxStr::fxStr(unsigned /*n*/) noexcept : m_text(nullptr) {}

fxStr::fxStr(fxStr const &other) : m_text(copyText(other.m_text)) {}

fxStr::~fxStr() { std::free(m_text); }

fxStr &fxStr::operator=(char const *psz) {
  // Copy before releasing: psz may point into the old text.
  char *fresh = copyText(psz);
  std::free(m_text);
  m_text = fresh;
  return *this;
}

fxStr &fxStr::operator=(fxStr const &other) { return *this = other.m_text; }

unsigned fxStr::length() const noexcept {
  return m_text ? unsigned(std::strlen(m_text)) : 0u;
}

int operator==(fxStr const &s, char const *psz) noexcept {
  return std::strcmp(s.c_str(), psz ? psz : "") == 0;
}

//===- fxstr.h - Owned, NUL-terminated text of one pointer -----*- C++ -*-===//
//
// fxStr holds its own heap copy of a text and nothing else: the object is
// exactly one pointer wide, so arrays of keys stay compact. The pointer is
// null for the empty text, so making or emptying a string never allocates.
//
// Invariants: m_text is null or a malloc() block holding a non-empty,
// NUL-terminated text that belongs to this object alone. A null source text
// counts as the empty text everywhere (assignment and comparison).
//
// An exhausted allocator throws std::bad_alloc and leaves the string as it
// was. Assigning a text that lies inside the string itself is safe. Length
// and comparison cost one pass over the text.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_PLATFORM_FXSTR_H
#define ZORVAMCL_PLATFORM_FXSTR_H

#include <platform/pfm_export.h>

class PFM_EXPORT fxStr {
public:
  // The empty text, whatever n is: callers pass 0. Allocates nothing.
  explicit fxStr(unsigned n = 0) noexcept;
  // Its own copy of the other's text.
  fxStr(fxStr const &other);
  ~fxStr();

  // Replaces the text by a copy of psz (up to its NUL), or of the other's
  // text; null empties.
  //@{
  fxStr &operator=(char const *psz);
  fxStr &operator=(fxStr const &other);
  //@}

  // The text, never null ("" when empty).
  char const *c_str() const noexcept { return m_text ? m_text : ""; }
  // The number of bytes before the NUL.
  unsigned length() const noexcept;

private:
  char *m_text;
};

static_assert(sizeof(fxStr) == sizeof(void *), "fxStr is one pointer wide");

// Nonzero exactly when the texts are equal; a null text equals "".
PFM_EXPORT int operator==(fxStr const &s, char const *psz) noexcept;

#endif

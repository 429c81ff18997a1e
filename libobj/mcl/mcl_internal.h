//===- mcl_internal.h - Private helpers of libzorvamcl ---------*- C++ -*-===//
//
// Not installed. Allocation helpers that turn an exhausted allocator into the
// library's memory exception, and the spellings that some assertion texts use.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_INTERNAL_H
#define ZORVAMCL_MCL_INTERNAL_H

#include <cstddef>
#include <cstdlib>

#include <mcl/exception.h>

typedef unsigned int UINT;
typedef char TCHAR;
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

class CTOV_CArchive;

namespace mcl::detail {

// Raises nCode for a failure of archive ar, with a detail that says what
// went wrong (printf-style fmt) and where: ", at byte offset N in \"file\""
// is appended, N being ar.GetStreamOffset() less nBack (the bytes of the
// failing item already consumed). nCode 5 (badIndex) passes the archive's
// file name, 3 (endOfFile) and 1 (memory) a null name, as every raise of
// those codes does. Out of line and cold: the text is made only here.
[[noreturn, gnu::cold, gnu::format(printf, 4, 5)]] void
RaiseArchiveFailure(CTOV_CArchive const &ar, int nCode,
                    unsigned long long nBack, char const *fmt, ...);

// malloc that raises the memory exception instead of returning null.
inline void *checkedMalloc(std::size_t n) {
  void *p = std::malloc(n ? n : 1);
  if (!p)
    AfxThrowMemoryException();
  return p;
}

// realloc that raises the memory exception and leaves p valid on failure.
inline void *checkedRealloc(void *p, std::size_t n) {
  void *q = std::realloc(p, n ? n : 1);
  if (!q)
    AfxThrowMemoryException();
  return q;
}

// The slots to allocate for a capacity of n: n rounded up to a multiple of
// an eighth of the smallest power of two at or above it (n itself up to 8).
// A block sized so keeps at most a quarter more than asked, and a capacity
// that grows by a small fixed step outgrows it only after about n/8 more
// slots, so the block moves O(log n) times and each slot is moved a bounded
// number of times on average. Arrays whose observable capacity follows fixed
// steps keep this hidden reserve behind their last slot.
inline std::size_t reservedSlots(std::size_t n) {
  if (n <= 8)
    return n;
  std::size_t p = 16;
  while (p < n)
    p *= 2;
  std::size_t const q = p / 8;
  return (n + q - 1) / q * q;
}

} // namespace mcl::detail

#endif

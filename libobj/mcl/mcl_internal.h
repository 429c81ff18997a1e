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

namespace mcl::detail {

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

} // namespace mcl::detail

#endif

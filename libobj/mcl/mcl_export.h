//===- mcl_export.h - Symbol export for libzorvamcl ------------*- C++ -*-===//
//
// libzorvamcl is built with hidden visibility; MCL_EXPORT marks the classes
// and functions that make up its interface.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_EXPORT_H
#define ZORVAMCL_MCL_EXPORT_H

// Default visibility: the symbol is exported from the shared library.
#define MCL_EXPORT __attribute__((visibility("default")))

#include <cstddef>

namespace mcl::detail {

// n rounded up to the alignment of a pointer: where a pointer member lies
// behind n bytes of other members. The layout assertions beside each class
// are written with it and with sizeof(void *) and sizeof(long), so that each
// host checks its own exact offsets and sizes (x86-64 and s390x: 8-byte
// pointers and long; armhf: 4-byte ones).
constexpr std::size_t alignPtr(std::size_t n) {
  return (n + alignof(void *) - 1) / alignof(void *) * alignof(void *);
}

} // namespace mcl::detail

#endif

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

#endif

//===- pfm_export.h - Symbol export for the platform layer -----*- C++ -*-===//
//
// The platform layer is built with hidden visibility; PFM_EXPORT marks the
// entries that programs and libzorvamcl call.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_PLATFORM_PFM_EXPORT_H
#define ZORVAMCL_PLATFORM_PFM_EXPORT_H

// Default visibility: the symbol is exported from the platform library.
#define PFM_EXPORT __attribute__((visibility("default")))

#endif

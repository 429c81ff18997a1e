//===- imsg.h - Message service: formatted output --------------*- C++ -*-===//
//
// The message service that the version report prints through. Both entries
// expand the format over the arguments that follow the third word, as printf
// does. The first argument is the destination: 0 for imsg_print (standard
// output), the caller's buffer for imsg_sprintf, which must be large enough
// for the whole text and its NUL. The third word is reserved; callers pass -1.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_PLATFORM_IMSG_H
#define ZORVAMCL_PLATFORM_IMSG_H

#include <platform/pfm_export.h>

extern "C" {
// Returns what printf returns.
PFM_EXPORT int imsg_print(int dest, char const *fmt, int reserved, ...)
    __attribute__((format(printf, 2, 4)));
// Returns what sprintf returns.
PFM_EXPORT int imsg_sprintf(char *buf, char const *fmt, int reserved, ...)
    __attribute__((format(printf, 2, 4)));
}

#endif

//===- version.h - Version report and notice table -------------*- C++ -*-===//
//
// The library reports its build through the message service (platform/imsg.h)
// as one line: the library name left-aligned in 33 columns, a space, the
// version (four numbers from the project version), a space and the build
// timestamp in parentheses ("Wed Dec 23 00:00:00 2026"), then a newline. The
// timestamp is fixed when the build is configured and follows
// SOURCE_DATE_EPOCH when that is set, so builds can be reproduced.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_VERSION_H
#define ZORVAMCL_MCL_VERSION_H

#include <mcl/mcl_export.h>

extern "C" {
// imsg_print(0, "%-*s %s (%s)\n", -1, 33, name, version, timestamp).
MCL_EXPORT int libzorvamcl_print_verid(void);
// The same line into buf through imsg_sprintf; buf must hold the line and
// its NUL (128 bytes are plenty).
MCL_EXPORT int libzorvamcl_sprintf_verid(char *buf);
// Nine notice lines of 73 characters that draw a box, then a null pointer.
MCL_EXPORT char const *const *libzorvamcl_copyright_array(void);
}

#endif

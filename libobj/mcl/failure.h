//===- failure.h - How libzorvamcl reaches the failure service -*- C++ -*-===//
//
// Every precondition of the library is an assertion that cannot be switched
// off: when the condition is false, the exact text of the expression, the
// source file (a path relative to the repository root, such as
// "libobj/mcl/mcl_cstring.cpp") and the line go to pfm_assert_fail, which
// returns. Code that must not go on after a failed check (it would touch
// memory outside its storage) tests the result of MCL_CHECK and takes a safe
// path instead.
//
// Sources use MCL_ASSERT / MCL_CHECK, whose file is __FILE__ (the build maps
// the source root away). Inline code in public headers names its header with
// MCL_ASSERT_IN / MCL_CHECK_IN, so that reports do not depend on where a
// program found the header.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_FAILURE_H
#define ZORVAMCL_MCL_FAILURE_H

#include <platform/pfm.h>

// True when cond holds; otherwise reports text at file:line and yields false.
#define MCL_CHECK_TEXT(cond, text, file)                                       \
  ((cond) ? true : (pfm_assert_fail(text, file, __LINE__), false))

// The expression is stringized here, before any macro in it (NULL, FALSE) is
// expanded, so the report carries the text exactly as written.
#define MCL_CHECK(cond) MCL_CHECK_TEXT(cond, #cond, __FILE__)
#define MCL_ASSERT(cond) ((void)MCL_CHECK_TEXT(cond, #cond, __FILE__))
#define MCL_CHECK_IN(file, cond) MCL_CHECK_TEXT(cond, #cond, file)
#define MCL_ASSERT_IN(file, cond) ((void)MCL_CHECK_TEXT(cond, #cond, file))

#endif

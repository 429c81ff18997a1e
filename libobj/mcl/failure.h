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

#include <utility>

#include <platform/pfm.h>

#include <mcl/mcl_cstring.h>
#include <mcl/mcl_export.h>

// True when cond holds; otherwise reports text at file:line and yields false.
#define MCL_CHECK_TEXT(cond, text, file)                                       \
  ((cond) ? true : (pfm_assert_fail(text, file, __LINE__), false))

// Report cond's text, with this source (__FILE__) or the named header as
// the file, when cond is false; the CHECK forms yield whether it held. The
// expression is stringized here, before any macro in it (NULL, FALSE) is
// expanded, so the report carries the text exactly as written.
//@{
#define MCL_CHECK(cond) MCL_CHECK_TEXT(cond, #cond, __FILE__)
#define MCL_ASSERT(cond) ((void)MCL_CHECK_TEXT(cond, #cond, __FILE__))
#define MCL_CHECK_IN(file, cond) MCL_CHECK_TEXT(cond, #cond, file)
#define MCL_ASSERT_IN(file, cond) ((void)MCL_CHECK_TEXT(cond, #cond, file))
//@}

// For callers who prefer results to exceptions: a catch frame of the
// failure service, open for the object's lifetime on the creating thread.
// Run() calls a callable inside it; a raise from anywhere below (an archive
// operation nested in a caller's Serialize, say) ends the callable by C++
// unwinding, so every object on the way is destroyed, and Run() returns 0
// with the raise's code and name kept in the frame. A line reader or other
// jump frame opened inside the callable still catches its own raises first.
// Not copyable; frames close in the reverse order of opening.
//
//   CTOV_CRaiseFrame frame;
//   if (!frame.Run([&] { obj = ar.ReadObject(nullptr); }))
//     report(frame.m_nCode, frame.m_strName);
class CTOV_CRaiseFrame {
public:
  CTOV_CRaiseFrame() {
    pfm_cleanup_start(&m_frame, PFM_FRAME_UNWIND);
    pfm_cleanup_reset(&m_frame);
  }
  ~CTOV_CRaiseFrame() { pfm_cleanup_rls(&m_frame); }
  CTOV_CRaiseFrame(CTOV_CRaiseFrame const &) = delete;
  CTOV_CRaiseFrame &operator=(CTOV_CRaiseFrame const &) = delete;

  // 1 when f returned normally, 0 when a raise ended it. The frame stays
  // usable for further calls until it is destroyed.
  template <class F> int Run(F &&f) {
    if (!m_frame.open) // a raise closed it: open it again
      pfm_cleanup_start(&m_frame, PFM_FRAME_UNWIND);
    try {
      std::forward<F>(f)();
      return 1;
    } catch (pfm_raise_error const &e) {
      m_bRaised = 1;
      m_nCode = e.code();
      m_bHasName = e.name() != nullptr;
      m_strName = e.name();
      return 0;
    }
  }

  int m_bRaised = 0;  // 1 once a raise ended a Run()
  int m_nCode = 0;    // the last raise's code
  int m_bHasName = 0; // 1 when the last raise passed a name
  CTOV_CString m_strName; // the last raise's name; empty for none

private:
  pfm_frame m_frame;
};

#endif

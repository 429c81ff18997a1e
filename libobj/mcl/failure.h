//===- failure.h - How libzorvamcl reaches the failure service -*- C++ -*-===//
//
// Every precondition of the library is an assertion that cannot be switched
// off: when the condition is false, the exact text of the expression, the
// source file (a path relative to the repository root, such as
// "libobj/mcl/mcl_cstring.cpp") and the line go to pfm_assert_fail, which
// returns. Code that must not go on after a failed check (it would touch
// memory outside its storage) tests the result of its check and takes a safe
// path instead.
//
// The macros below are internal to the library: the inline code of its
// public headers reports through MCL_DETAIL_CHECK_IN / MCL_DETAIL_ASSERT_IN,
// naming its header as the file so that reports do not depend on where a
// program found the header. Programs do not use them. The library's sources
// use MCL_CHECK / MCL_ASSERT from the private mcl_internal.h.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_FAILURE_H
#define ZORVAMCL_MCL_FAILURE_H

#include <utility>

#include <platform/pfm.h>

#include <mcl/mcl_cstring.h>
#include <mcl/mcl_export.h>

// Internal: true when cond holds; otherwise reports text at file:line and
// yields false.
#define MCL_DETAIL_CHECK_TEXT(cond, text, file)                                \
  ((cond) ? true : (pfm_assert_fail(text, file, __LINE__), false))

// Internal: report cond's text, with the named header as the file, when cond
// is false; the CHECK form yields whether it held. The expression is
// stringized here, before any macro in it (NULL, FALSE) is expanded, so the
// report carries the text exactly as written.
//@{
#define MCL_DETAIL_CHECK_IN(file, cond) MCL_DETAIL_CHECK_TEXT(cond, #cond, file)
#define MCL_DETAIL_ASSERT_IN(file, cond)                                       \
  ((void)MCL_DETAIL_CHECK_TEXT(cond, #cond, file))
//@}

// For callers who prefer results to exceptions: a catch frame of the
// failure service, open for the object's lifetime on the creating thread.
// Run() calls a callable inside it; a raise from anywhere below (an archive
// operation nested in a caller's Serialize, say) ends the callable by C++
// unwinding, so every object on the way is destroyed, and Run() returns 0
// with the raise's code and name kept in the frame, and its text: what()
// of the raise, which says in words what went wrong and where when the
// raiser gave a detail (every failure of a loading archive does). A line
// reader or other jump frame opened inside the callable still catches its
// own raises first. Not copyable; frames close in the reverse order of
// opening. After a jump frame of the failure service took a raise, the same
// text is pfm_last_raise_text() of that thread.
//
//   CTOV_CRaiseFrame frame;
//   if (!frame.Run([&] { obj = ar.ReadObject(nullptr); }))
//     report(frame.m_nCode, frame.m_strName, frame.m_strText);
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
      m_strText = e.what();
      m_strDetail = e.detail();
      return 0;
    }
  }

  int m_bRaised = 0;        // 1 once a raise ended a Run()
  int m_nCode = 0;          // the last raise's code
  int m_bHasName = 0;       // 1 when the last raise passed a name
  CTOV_CString m_strName;   // the last raise's name; empty for none
  CTOV_CString m_strText;   // the last raise's what() text
  CTOV_CString m_strDetail; // the last raise's detail alone; empty for none

private:
  pfm_frame m_frame;
};

namespace mcl::detail {

// A catch frame that turns every raise below it into a C++ exception
// (PFM_FRAME_UNWIND), open from construction to destruction. The library
// opens one around work that holds resources while it calls a caller's file
// or Serialize, so that a raise cannot jump over the destructors that
// release them.
class CUnwindFrame {
public:
  CUnwindFrame() {
    pfm_cleanup_start(&m_frame, PFM_FRAME_UNWIND);
    pfm_cleanup_reset(&m_frame);
  }
  // Closes the frame; harmless when a raise already closed it.
  ~CUnwindFrame() { pfm_cleanup_rls(&m_frame); }
  CUnwindFrame(CUnwindFrame const &) = delete;
  CUnwindFrame &operator=(CUnwindFrame const &) = delete;

private:
  pfm_frame m_frame;
};

// Keeps the code and a copy of the name and the detail of a raise caught
// inside the library, in storage of the calling thread, until RaiseKept
// passes it on.
// A name longer than 511 bytes takes one malloc() block, kept until the next
// such name or the end of the thread, which releases it; when that block
// cannot be had, the raise goes on without name.
MCL_EXPORT void KeepRaise(pfm_raise_error const &e) noexcept;
// Raises the kept code, name and detail again (pfm_raise): a jump frame of
// the caller receives it as though the library had not caught it, an
// unwinding frame or a caller without a frame gets a pfm_raise_error with
// the same code, name and detail.
[[noreturn]] MCL_EXPORT void RaiseKept();

// Names the entry of a collection that is being loaded in the failure texts
// of the archive's raises on the creating thread, which then begin "in
// entry i of n that <what> claims: " (i counted from 1). Built once per load
// with a pointer to the caller's loop index (counted from 0), so the loop pays
// nothing per entry; contexts nest, the innermost names itself. A raise must
// leave its scope by unwinding (the work runs under PassRaisesOn).
class MCL_EXPORT CLoadContext {
public:
  CLoadContext(char const *pszWhat, unsigned long const *pnIndex,
               unsigned long nCount) noexcept;
  ~CLoadContext();
  CLoadContext(CLoadContext const &) = delete;
  CLoadContext &operator=(CLoadContext const &) = delete;

  char const *m_pszWhat;          // what claims the entries, e.g. "a map"
  unsigned long const *m_pnIndex; // the entry being loaded, from 0
  unsigned long m_nCount;         // how many entries it claims
  CLoadContext *m_pOuter;         // the context that was innermost before

  // The calling thread's innermost context, or null.
  static CLoadContext const *Innermost() noexcept;
};

// 1 when the calling thread's innermost open catch frame is a jump frame
// (PFM_FRAME_JUMP), 0 when it unwinds or no frame is open. Costs one call
// of the failure service (a read of the thread's chain head) and no system
// call.
MCL_EXPORT int InnermostFrameJumps() noexcept;

// The part of PassRaisesOn (below) under a jump frame: f in a CUnwindFrame,
// and the raise passed on. Kept out of line, so that its pfm_frame is on the
// stack only while it runs and a recursion that needs no frame keeps none.
template <class F> [[gnu::noinline]] decltype(auto) PassRaisesOnInFrame(F &&f) {
  {
    CUnwindFrame frame;
    try {
      return f();
    } catch (pfm_raise_error const &e) {
      KeepRaise(e);
    }
  }
  RaiseKept();
}

// Runs f and returns what it returns, so that a raise below f unwinds f
// (every destructor on the way runs) whatever frame the caller has open.
// With no frame open, or an unwinding one innermost, a raise throws already
// and f is simply called. Under a jump frame f runs inside a CUnwindFrame:
// the raise unwinds f, the frame closes, and the same raise goes on from
// here to the caller's jump frame, only after the handler has ended (a jump
// out of a handler would leave the exception behind). Nested calls below
// find the library's frame innermost and open none, so a recursion (a graph
// being loaded) costs one frame, not one per level. Any other exception
// passes through unchanged.
template <class F> decltype(auto) PassRaisesOn(F &&f) {
  if (!InnermostFrameJumps())
    return f();
  return PassRaisesOnInFrame(f);
}

} // namespace mcl::detail

#endif

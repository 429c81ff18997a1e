//===- pfm.h - Failure service: assertion reports, raises, catch frames --===//
//
// The failure service through which libzorvamcl reports broken preconditions
// and raises failures that end an operation.
//
// * pfm_assert_fail reports one failed assertion and returns. By default it
//   writes one line to standard error; pfm_set_assert_handler installs a
//   function that receives the expression, file and line instead.
// * pfm_raise(code, name) never returns. When the calling thread has a catch
//   frame open, control resumes at the innermost one (its sigsetjmp returns
//   again with a non-zero result). With no frame open it throws
//   pfm_raise_error, a std::exception carrying the code and the name, so that
//   C++ callers can catch the failure and their objects are destroyed.
// * Catch frames are kept per thread. A protected region is written as:
//
//     pfm_frame frame;
//     frame.result = sigsetjmp(frame.jmp, 1);
//     if (!pfm_cleanup_start(&frame, 0)) return failure;   // a raise came back
//     pfm_cleanup_reset(&frame);
//     ... protected work ...
//     pfm_cleanup_rls(&frame);
//
//   A raise skips the destructors of objects between the raise and the frame,
//   so protected regions hold no objects with non-trivial destructors.
// * A frame opened with the flag PFM_FRAME_UNWIND takes raises by C++
//   unwinding instead: pfm_raise closes it and throws pfm_raise_error, so
//   destructors run on the way out; the opener catches the exception (see
//   CTOV_CRaiseFrame in <mcl/failure.h>). Such a frame needs no sigsetjmp.
// * A raise may carry a detail text beside its code and name, which says in
//   words what went wrong and where: pfm_set_raise_detail attaches it to the
//   thread's next pfm_raise. The code and the name stay exactly what the
//   raiser passed; the detail only lengthens the text. Every raise, with or
//   without detail, leaves its text (the what() text of pfm_raise_error) in
//   storage of the raising thread, so that it can still be read after a jump
//   frame took the raise: pfm_last_raise_text, pfm_last_raise_detail.
//
// What libzorvamcl needs of a failure service. Beyond the five entries that
// every assertion, raise and jump frame uses (pfm_assert_fail, pfm_raise,
// pfm_cleanup_start, pfm_cleanup_reset, pfm_cleanup_rls, with sigsetjmp on
// pfm_frame::jmp and pfm_frame::result), a replacement must provide:
// * pfm_set_raise_detail: every failure of a loading archive attaches the
//   text that says what went wrong and where to its raise.
// * pfm_raise_error, thrown by pfm_raise, with its typeinfo (the library
//   catches it) and the inline code(), name(), detail() and what() over
//   these members: the library takes a raise by C++ unwinding wherever it
//   holds memory or calls a caller's Serialize or file, so that a raise
//   cannot jump over the destructors that release them.
// * PFM_FRAME_UNWIND for pfm_cleanup_start: those frames (CTOV_CRaiseFrame,
//   the library's own around such work) take raises as pfm_raise_error and
//   are opened without sigsetjmp, result 0; pfm_cleanup_rls must be
//   harmless on a frame that a raise already closed.
// * pfm_frame::open, which CTOV_CRaiseFrame reads to reopen a frame that a
//   raise closed, and pfm_innermost_frame with pfm_frame::flags, which the
//   library reads to learn whether the innermost frame jumps or unwinds:
//   once per outermost object a graph load makes, so it must cost no more
//   than a read of the thread's chain head.
// * pfm_raise called from inside the library beyond the raising functions:
//   a raise taken by unwinding under a caller's jump frame is raised again,
//   with its code, name and detail, once the library's objects are released.
// The link test tests/platform/ checks that the library needs no other
// symbol of the platform layer than those listed there.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_PLATFORM_PFM_H
#define ZORVAMCL_PLATFORM_PFM_H

#include <csetjmp>
#include <exception>
#include <string>

#include <platform/pfm_export.h>

// One catch frame, on the stack of the function that catches. The caller
// owns it; its thread's chain links it from pfm_cleanup_start until
// pfm_cleanup_rls or a raise closes it, so it must live that long.
struct pfm_frame {
  sigjmp_buf jmp;             // target of a raise
  int result = 0;             // what sigsetjmp returned: 0 on first entry
  pfm_frame *outer = nullptr; // the frame that was innermost before this one
  int open = 0;               // 1 while the frame is on its thread's chain
  int flags = 0;              // what pfm_cleanup_start was given
};

// The room for a raise's detail and for the thread's last raise text, NUL
// included.
enum { PFM_MAX_DETAIL = 1024, PFM_MAX_TEXT = 2048 };

// pfm_cleanup_start flags.
enum { PFM_FRAME_JUMP = 0, PFM_FRAME_UNWIND = 1 };

// Receives a failed assertion instead of the default report to stderr.
using pfm_assert_handler = void (*)(char const *expr, char const *file,
                                    int line);

extern "C" {
// Reports the failed assertion expr at file:line to the installed handler,
// or as one line on standard error, and returns.
PFM_EXPORT void pfm_assert_fail(char const *expr, char const *file, int line);
// Closes the innermost catch frame and resumes there (a jump frame's
// sigsetjmp returns the code, or -1 for code 0), or throws pfm_raise_error
// for an unwinding frame or when no frame is open.
[[noreturn]] PFM_EXPORT void pfm_raise(int code, char const *name);
// Opens the frame as the thread's innermost one with the flags and returns
// 1; returns 0 and opens nothing when frame->result is non-zero, that is
// when a raise has come back to the frame's sigsetjmp.
PFM_EXPORT int pfm_cleanup_start(pfm_frame *frame, int flags);
// Sets frame->result back to 0 once the frame is open.
PFM_EXPORT void pfm_cleanup_reset(pfm_frame *frame);
// Closes the frame, and any frame inside it left open; harmless on a frame
// that a raise has already closed.
PFM_EXPORT void pfm_cleanup_rls(pfm_frame *frame);
// The calling thread's innermost open frame, or null when none is open: one
// read of the thread's chain head, for a caller that must know whether a
// raise would jump or unwind (its flags) before it opens a frame of its own.
PFM_EXPORT pfm_frame const *pfm_innermost_frame(void);

// Attaches a copy of detail (null or empty: none) to the calling thread's
// next pfm_raise, which takes it and leaves none behind. A detail longer
// than PFM_MAX_DETAIL - 1 bytes is cut there.
PFM_EXPORT void pfm_set_raise_detail(char const *detail);
// The text of the calling thread's last raise, as pfm_raise_error::what()
// gives it ("" before the thread's first raise); valid until the thread's
// next raise. Cut at PFM_MAX_TEXT - 1 bytes (only a name of kilobytes makes
// it that long).
PFM_EXPORT char const *pfm_last_raise_text(void);
// The detail alone of the calling thread's last raise ("" for none); valid
// until the thread's next raise.
PFM_EXPORT char const *pfm_last_raise_detail(void);

// Installs a handler for failed assertions and returns the previous one;
// null restores the default report on standard error.
PFM_EXPORT pfm_assert_handler pfm_set_assert_handler(pfm_assert_handler h);
}

// What pfm_raise throws when the raising thread has no catch frame open, or
// when its innermost frame takes raises by unwinding (PFM_FRAME_UNWIND). It
// owns copies of the raise's code and name.
class PFM_EXPORT pfm_raise_error : public std::exception {
public:
  // Keeps the code and a copy of the name (null: none), without detail.
  pfm_raise_error(int code, char const *name);
  // Keeps the code and copies of the name (null: none) and of the detail
  // (null or empty: none).
  pfm_raise_error(int code, char const *name, char const *detail);
  ~pfm_raise_error() override;
  // The code given to the raise.
  int code() const noexcept { return m_code; }
  // The name given to the raise, or null when none was given.
  char const *name() const noexcept {
    return m_hasName ? m_name.c_str() : nullptr;
  }
  // The detail text given with the raise (pfm_set_raise_detail), or "".
  char const *detail() const noexcept { return m_detail.c_str(); }
  // "raised failure code N", followed by the name in quotes or "no name",
  // then, when the raise carried a detail, ": " and the detail.
  char const *what() const noexcept override { return m_what.c_str(); }

private:
  int m_code;
  bool m_hasName;
  std::string m_name;
  std::string m_what;
  std::string m_detail; // last, so the members before keep their places
};

#endif

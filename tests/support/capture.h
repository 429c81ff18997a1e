//===- capture.h - Capture assertion reports and raises in tests -===//
//
// AssertCapture installs a failure-service handler for its lifetime and
// collects every assertion report (expression, file, line). expectReport
// checks one report by its exact text and file, and that the reported line
// of that file really holds the expression. captureRaise runs a callable and
// returns the code, name, detail and text of the raise that left it, if any;
// captureRaiseInFrame does the same through a CTOV_CRaiseFrame, and
// captureRaiseByJump through a jump frame of the failure service, where the
// text comes from the thread's last raise (a jump carries the code alone).
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_TESTS_CAPTURE_H
#define ZORVAMCL_TESTS_CAPTURE_H

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <mcl/failure.h>
#include <platform/pfm.h>

namespace mcltest {

struct AssertReport {
  std::string expr;
  std::string file;
  int line;
};

class AssertCapture {
public:
  AssertCapture();
  ~AssertCapture();
  AssertCapture(AssertCapture const &) = delete;
  AssertCapture &operator=(AssertCapture const &) = delete;

  std::vector<AssertReport> reports() const;
  // The expression texts, in the order reported.
  std::vector<std::string> texts() const;
  std::size_t count() const { return reports().size(); }
  void clear();

private:
  pfm_assert_handler m_previous;
};

// The text of line `line` (1-based) of a file named relative to the source
// root, or "" when there is no such line.
std::string sourceLine(std::string const &file, int line);

// Checks the report's text and file exactly, and that the line names it.
void expectReport(AssertReport const &r, std::string const &expr,
                  std::string const &file);

// Checks that exactly the given texts were reported, in order, each from
// `file` at a line that holds it.
void expectReports(AssertCapture const &cap,
                   std::vector<std::string> const &exprs,
                   std::string const &file);

struct RaiseResult {
  bool raised = false;
  int code = 0;
  bool hasName = false;
  std::string name;
  std::string detail; // pfm_raise_error::detail(), or the frame's
  std::string what;   // pfm_raise_error::what(), or the frame's text
};

template <class F> RaiseResult captureRaise(F &&f) {
  RaiseResult r;
  try {
    std::forward<F>(f)();
  } catch (pfm_raise_error const &e) {
    r.raised = true;
    r.code = e.code();
    r.hasName = e.name() != nullptr;
    r.name = e.name() ? e.name() : "";
    r.detail = e.detail();
    r.what = e.what();
  }
  return r;
}

template <class F> RaiseResult captureRaiseInFrame(F &&f) {
  RaiseResult r;
  CTOV_CRaiseFrame frame;
  r.raised = !frame.Run(std::forward<F>(f));
  if (r.raised) {
    r.code = frame.m_nCode;
    r.hasName = frame.m_bHasName != 0;
    r.name = frame.m_strName.m_pszText;
    r.detail = frame.m_strDetail.m_pszText;
    r.what = frame.m_strText.m_pszText;
  }
  return r;
}

// Runs body(ctx) inside a jump frame (sigsetjmp, PFM_FRAME_JUMP). The
// result's name stays empty: only the text names it.
RaiseResult jumpRaise(void (*body)(void *), void *ctx);

template <class F> RaiseResult captureRaiseByJump(F &&f) {
  using Fn = std::remove_reference_t<F>;
  return jumpRaise([](void *p) { (*static_cast<Fn *>(p))(); },
                   const_cast<void *>(static_cast<void const *>(&f)));
}

// The text pfm_raise_error::what() gives for a raise with this code, name
// (null: none) and detail.
std::string raiseText(int code, char const *name, std::string const &detail);

} // namespace mcltest

#endif

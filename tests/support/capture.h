//===- capture.h - Capture assertion reports and raises in tests -*- C++ -*-===//
//
// AssertCapture installs a failure-service handler for its lifetime and
// collects every assertion report (expression, file, line). expectReport
// checks one report by its exact text and file, and that the reported line
// of that file really holds the expression. captureRaise runs a callable and
// returns the code and name of the raise that left it, if any.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_TESTS_CAPTURE_H
#define ZORVAMCL_TESTS_CAPTURE_H

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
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
  }
  return r;
}

} // namespace mcltest

#endif

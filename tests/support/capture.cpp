//===- capture.cpp - Capture assertion reports and raises in tests --------===//
#include "capture.h"

#include <csetjmp>
#include <fstream>
#include <mutex>

namespace mcltest {
namespace {
// Guards g_reports, the one list shared by all AssertCapture objects: record is a plain function
// with no object to write into, so constructing a nested capture also clears what the outer one
// had gathered.
std::mutex g_mutex;
std::vector<AssertReport> g_reports;

void record(char const *expr, char const *file, int line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_reports.push_back({expr ? expr : "", file ? file : "", line});
}
} // namespace

AssertCapture::AssertCapture() {
  clear();
  // The destructor puts this earlier handler back, so nested captures must end in reverse order.
  m_previous = pfm_set_assert_handler(&record);
}

AssertCapture::~AssertCapture() { pfm_set_assert_handler(m_previous); }

std::vector<AssertReport> AssertCapture::reports() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_reports;
}

std::vector<std::string> AssertCapture::texts() const {
  std::vector<std::string> out;
  for (auto const &r : reports())
    out.push_back(r.expr);
  return out;
}

void AssertCapture::clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_reports.clear();
}

std::string sourceLine(std::string const &file, int line) {
  std::ifstream in(std::string(ZORVAMCL_SOURCE_DIR) + "/" + file);
  std::string text;
  // Lines count from 1; an unreadable file or a line past its end gives the empty string.
  for (int i = 1; std::getline(in, text); ++i)
    if (i == line)
      return text;
  return "";
}

void expectReport(AssertReport const &r, std::string const &expr,
                  std::string const &file) {
  EXPECT_EQ(r.expr, expr);
  EXPECT_EQ(r.file, file);
  EXPECT_NE(sourceLine(r.file, r.line).find(expr), std::string::npos)
      << r.file << ":" << r.line << " does not hold " << expr;
}

void expectReports(AssertCapture const &cap,
                   std::vector<std::string> const &exprs,
                   std::string const &file) {
  auto got = cap.reports();
  // A mismatch returns from here, so the loop never indexes exprs past its end.
  ASSERT_EQ(cap.texts(), exprs);
  for (std::size_t i = 0; i < got.size(); ++i)
    expectReport(got[i], exprs[i], file);
}

RaiseResult jumpRaise(void (*body)(void *), void *ctx) {
  pfm_frame frame;
  // Gives 0 on the direct call and a nonzero code when a raise jumps back here, which sends
  // control into the branch below instead of to body.
  frame.result = sigsetjmp(frame.jmp, 1);
  if (!pfm_cleanup_start(&frame, 0)) {
    RaiseResult r;
    r.raised = true;
    // Only the code and the texts are filled in; the name stays at its default on this road.
    r.code = frame.result;
    r.detail = pfm_last_raise_detail();
    r.what = pfm_last_raise_text();
    return r;
  }
  pfm_cleanup_reset(&frame);
  body(ctx);
  pfm_cleanup_rls(&frame);
  return RaiseResult();
}

std::string raiseText(int code, char const *name, std::string const &detail) {
  std::string s = "raised failure code " + std::to_string(code);
  // A null name differs from an empty one: code 1 with null and no detail gives "raised failure
  // code 1, no name".
  s += name ? ", name \"" + std::string(name) + "\"" : ", no name";
  if (!detail.empty())
    s += ": " + detail;
  return s;
}

} // namespace mcltest

//===- capture.cpp - Capture assertion reports and raises in tests --------===//
#include "capture.h"

#include <fstream>
#include <mutex>

namespace mcltest {
namespace {
std::mutex g_mutex;
std::vector<AssertReport> g_reports;

void record(char const *expr, char const *file, int line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_reports.push_back({expr ? expr : "", file ? file : "", line});
}
} // namespace

AssertCapture::AssertCapture() {
  clear();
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
  ASSERT_EQ(cap.texts(), exprs);
  for (std::size_t i = 0; i < got.size(); ++i)
    expectReport(got[i], exprs[i], file);
}

} // namespace mcltest

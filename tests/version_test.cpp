// The version report line and the notice table.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <mcl/version.h>

namespace {

// Checks the version line as written into a buffer and as printed, and the layout of the notice
// table. The line's form is matched first, then its numbers against the version defined by the
// build, then the printed output against the buffer.
TEST(Version, ReportLineForm) {
  char buf[128];
  int n = libzorvamcl_sprintf_verid(buf);
  std::string line(buf);
  // The return value is the length without the terminating null, as with sprintf.
  EXPECT_EQ(n, static_cast<int>(line.size()));
  // Name padded to 33 columns, a space, four numbers, a space, the timestamp.
  EXPECT_EQ(line.substr(0, 34), "libzorvamcl" + std::string(23, ' '));
  // The raw string runs on to the next line, so the match demands a closing newline.
  std::regex form(
      R"(libzorvamcl {23}\d+\.\d+\.\d+\.\d+ \((Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{1,2} \d\d:\d\d:\d\d \d{4}\)
)");
  EXPECT_TRUE(std::regex_match(line, form)) << line;
}

// The four numbers are the project's version, exactly as the build gave it.
TEST(Version, ReportsTheVersionOfThisBuild) {
  std::string const want = ZORVAMCL_EXPECTED_VERSION;
  ASSERT_EQ(std::count(want.begin(), want.end(), '.'), 3) << want;
  char buf[128];
  libzorvamcl_sprintf_verid(buf);
  std::string const line(buf);
  ASSERT_GT(line.size(), 34u);
  // Including the " (" that follows keeps a version ending in 4 from matching one ending in 45.
  EXPECT_EQ(line.substr(34, want.size() + 2), want + " (") << line;
}

TEST(Version, PrintWritesTheSameLine) {
  char buf[128];
  libzorvamcl_sprintf_verid(buf);
  testing::internal::CaptureStdout();
  int n = libzorvamcl_print_verid();
  // Flushing moves buffered text into the capture before it is read.
  std::fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, buf);
  EXPECT_EQ(n, static_cast<int>(printed.size()));
}

TEST(Version, NoticeTableDrawsABox) {
  char const *const *table = libzorvamcl_copyright_array();
  int lines = 0;
  // A null pointer ends the table.
  for (; table[lines]; ++lines)
    ASSERT_EQ(std::strlen(table[lines]), 73u) << lines;
  // This must stop the test on a wrong count, since table[8] is read next.
  ASSERT_EQ(lines, 9);
  EXPECT_EQ(std::string(table[0]), "|" + std::string(72, '-'));
  EXPECT_EQ(std::string(table[8]), std::string(72, '-') + "|");
  int blank = 0;
  for (int i = 1; i < 8; ++i) {
    std::string l = table[i];
    EXPECT_EQ(l.substr(0, 2), "| ");
    EXPECT_EQ(l.substr(71), " |");
    // In a blank row the first non-space after the left edge is the closing bar at column 72.
    blank += l.find_first_not_of(' ', 2) == 72;
  }
  EXPECT_EQ(blank, 1);
  for (int i : {0, 8})
    for (char const *p = table[i]; *p; ++p)
      EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(*p)));
}

} // namespace

// Exception classes and the raising functions.
#include <cstring>

#include <gtest/gtest.h>
#include <mcl/exception.h>

#include "capture.h"

namespace {

TEST(Exception, ConstructorFlag) {
  EXPECT_EQ(CTOV_CException().m_bCtorFlag, 1);
  EXPECT_EQ(CTOV_CException(0).m_bCtorFlag, 0);
}

// A null file name must become an empty string, not a null member, and the base class flag keeps
// its default of 1.
TEST(Exception, ArchiveExceptionHoldsCauseAndName) {
  CTOV_CArchiveException none(3, nullptr);
  EXPECT_EQ(none.m_nCause, 3);
  EXPECT_EQ(none.m_bCtorFlag, 1);
  EXPECT_EQ(none.m_strFileName.GetLength(), 0);
  CTOV_CArchiveException named(CTOV_CArchiveException::badIndex, "doc.arc");
  // Pins badIndex to the number 5, so renumbering the enumerators fails here.
  EXPECT_EQ(named.m_nCause, 5);
  EXPECT_STREQ(named.m_strFileName.m_pszText, "doc.arc");
}

// Both classes are called through the base pointer: GetErrorMessage answers 1 yet writes neither
// the buffer nor the help value, and accepts a null help pointer.
TEST(Exception, MessagesTouchNothing) {
  CTOV_CException e;
  CTOV_CArchiveException ae(5, "x");
  CTOV_CException *both[] = {&e, &ae};
  for (CTOV_CException *ex : both) {
    char buf[8];
    // With every byte set to 'q', even a lone terminating null would show.
    std::memset(buf, 'q', sizeof buf);
    unsigned help = 0xDEADBEEF;
    EXPECT_EQ(ex->GetErrorMessage(buf, sizeof buf, &help), 1);
    EXPECT_EQ(ex->GetErrorMessage(buf, sizeof buf, nullptr), 1);
    for (char c : buf)
      EXPECT_EQ(c, 'q');
    EXPECT_EQ(help, 0xDEADBEEFu);
    EXPECT_EQ(ex->ReportError(0, 0), 0);
    EXPECT_EQ(ex->ReportError(~0u, 7), 0);
  }
}

TEST(Exception, RaisingFunctionsPassCodeAndName) {
  struct Case {
    // Lambdas without captures convert to this plain pointer, so each row can hold its own call.
    void (*raise)();
    int code;
    char const *name;
  } const cases[] = {
      {[] { AfxThrowArchiveException(3, nullptr); }, 3, nullptr},
      {[] { AfxThrowArchiveException(5, "a/b.arc"); }, 5, "a/b.arc"},
      {[] { AfxThrowMemoryException(); }, 1, nullptr},
      {[] { AfxThrowNotSupportedException(); }, 1, nullptr},
  };
  for (auto const &c : cases) {
    auto r = mcltest::captureRaise(c.raise);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, c.code);
    // hasName tells a null name from an empty one; nameless rows stop here, since a null pointer
    // cannot be compared as text.
    EXPECT_EQ(r.hasName, c.name != nullptr);
    if (c.name) {
      EXPECT_EQ(r.name, c.name);
    }
  }
}

} // namespace

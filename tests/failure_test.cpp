// The failure service's catch frames, raises and assertion reports.
#include <csetjmp>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <mcl/failure.h>
#include <platform/pfm.h>

#include "capture.h"

namespace {

// Runs body inside one catch frame; returns the frame's result (0 when the
// body finished, the raise's code otherwise).
int protectedRun(void (*body)(int), int arg) {
  pfm_frame frame;
  frame.result = sigsetjmp(frame.jmp, 1);
  if (!pfm_cleanup_start(&frame, 0))
    return frame.result;
  pfm_cleanup_reset(&frame);
  body(arg);
  pfm_cleanup_rls(&frame);
  return 0;
}

void raiseWith(int code) {
  if (code)
    pfm_raise(code, "where");
}

void nestedRaise(int code) {
  // The inner frame catches; the outer one sees a normal end.
  int inner = protectedRun(&raiseWith, code);
  if (inner != code)
    pfm_raise(99, "inner frame missed the raise");
}

void raiseAfterInnerClosed(int code) {
  protectedRun(&raiseWith, 0); // opens and closes normally
  pfm_raise(code, nullptr);    // must reach the outer frame
}

TEST(FailureService, RaiseInsideFrameReturnsToIt) {
  EXPECT_EQ(protectedRun(&raiseWith, 5), 5);
  EXPECT_EQ(protectedRun(&raiseWith, 0), 0);
}

TEST(FailureService, NestedFramesCatchInnermostFirst) {
  EXPECT_EQ(protectedRun(&nestedRaise, 3), 0);
  EXPECT_EQ(protectedRun(&raiseAfterInnerClosed, 7), 7);
}

TEST(FailureService, CodeZeroStillComesBackAsARaise) {
  EXPECT_NE(protectedRun([](int) { pfm_raise(0, nullptr); }, 0), 0);
}

TEST(FailureService, NoFrameThrowsWithCodeAndName) {
  auto r = mcltest::captureRaise([] { pfm_raise(5, "file.arc"); });
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(r.code, 5);
  EXPECT_TRUE(r.hasName);
  EXPECT_EQ(r.name, "file.arc");

  try {
    pfm_raise(3, nullptr);
  } catch (std::exception const &e) {
    std::string what = e.what();
    EXPECT_NE(what.find('3'), std::string::npos) << what;
    EXPECT_EQ(dynamic_cast<pfm_raise_error const &>(e).name(), nullptr);
  }
}

TEST(FailureService, FramesClosedAfterARaiseDoNotCatchLaterOnes) {
  EXPECT_EQ(protectedRun(&raiseWith, 4), 4);
  // The frame above is gone: a raise now, outside any frame, throws.
  EXPECT_TRUE(mcltest::captureRaise([] { pfm_raise(1, nullptr); }).raised);
}

TEST(FailureService, AssertionsReportTextFileAndLineAndGoOn) {
  mcltest::AssertCapture cap;
  int x = 1;
  bool held = MCL_CHECK(x == 2);
  MCL_ASSERT(&x != NULL);
  EXPECT_FALSE(held);
  ASSERT_EQ(cap.count(), 1u);
  mcltest::expectReport(cap.reports()[0], "x == 2", "tests/failure_test.cpp");
}

struct CountsDestruction {
  int *count;
  ~CountsDestruction() { ++*count; }
};

TEST(RaiseFrame, ReportsARaiseAsAResultAndUnwinds) {
  CTOV_CRaiseFrame frame;
  EXPECT_EQ(frame.Run([] {}), 1);
  EXPECT_EQ(frame.m_bRaised, 0);

  int destroyed = 0;
  EXPECT_EQ(frame.Run([&] {
    CountsDestruction guard{&destroyed};
    pfm_raise(5, "doc.arc");
  }),
            0);
  EXPECT_EQ(destroyed, 1); // objects on the way out were destroyed
  EXPECT_EQ(frame.m_bRaised, 1);
  EXPECT_EQ(frame.m_nCode, 5);
  EXPECT_EQ(frame.m_bHasName, 1);
  EXPECT_STREQ(frame.m_strName.m_pszText, "doc.arc");

  // The frame stays usable, and a jump frame inside it still catches first.
  EXPECT_EQ(frame.Run([] {
    if (protectedRun(&raiseWith, 3) != 3)
      pfm_raise(99, nullptr);
    pfm_raise(1, nullptr);
  }),
            0);
  EXPECT_EQ(frame.m_nCode, 1);
  EXPECT_EQ(frame.m_bHasName, 0);
  EXPECT_STREQ(frame.m_strName.m_pszText, "");
}

TEST(RaiseFrame, ClosesWhenDestroyed) {
  { CTOV_CRaiseFrame frame; }
  // No frame is left open: a raise throws to the caller.
  EXPECT_TRUE(mcltest::captureRaise([] { pfm_raise(3, nullptr); }).raised);
  // A jump frame opened outside is not reached through an inner one.
  EXPECT_EQ(protectedRun(
                [](int) {
                  int code;
                  {
                    CTOV_CRaiseFrame inner;
                    if (inner.Run([] { pfm_raise(7, nullptr); }) != 0)
                      pfm_raise(98, nullptr);
                    code = inner.m_nCode;
                  } // destroyed before the jump below skips destructors
                  pfm_raise(code + 1, nullptr);
                },
                0),
            8);
}

} // namespace

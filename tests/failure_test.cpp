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

// sigsetjmp must come back non-zero, so code 0 comes back as exactly -1;
// every other code comes back as itself.
TEST(FailureService, CodeZeroComesBackAsMinusOne) {
  EXPECT_EQ(protectedRun([](int) { pfm_raise(0, nullptr); }, 0), -1);
  EXPECT_EQ(protectedRun([](int) { pfm_raise(-1, nullptr); }, 0), -1);
  EXPECT_EQ(protectedRun([](int) { pfm_raise(1, nullptr); }, 0), 1);
}

// pfm_cleanup_start answers exactly 1 when it opens the frame and 0 when
// the frame's result says a raise came back.
TEST(FailureService, CleanupStartAnswersOneOrZero) {
  pfm_frame frame;
  frame.result = 0;
  EXPECT_EQ(pfm_cleanup_start(&frame, PFM_FRAME_JUMP), 1);
  EXPECT_EQ(frame.open, 1);
  pfm_cleanup_rls(&frame);
  EXPECT_EQ(frame.open, 0);
  pfm_frame again;
  again.result = 5; // as after a raise came back to its sigsetjmp
  EXPECT_EQ(pfm_cleanup_start(&again, PFM_FRAME_JUMP), 0);
  EXPECT_EQ(again.open, 0);
}

// Closing a frame also closes the frames opened inside it and left open, so
// a later raise never jumps into a frame whose function has returned.
TEST(FailureService, ReleasingAFrameClosesInnerFramesLeftOpen) {
  for (int nInner : {1, 2}) {
    SCOPED_TRACE(nInner);
    pfm_frame outer, inner[2];
    outer.result = 0;
    ASSERT_EQ(pfm_cleanup_start(&outer, PFM_FRAME_JUMP), 1);
    for (int i = 0; i < nInner; ++i) {
      inner[i].result = 0;
      ASSERT_EQ(pfm_cleanup_start(&inner[i], PFM_FRAME_JUMP), 1);
    }
    pfm_cleanup_rls(&outer); // the inner frames were never released
    EXPECT_EQ(outer.open, 0);
    for (int i = 0; i < nInner; ++i)
      EXPECT_EQ(inner[i].open, 0) << i;
    // Raising into a stale frame would jump into this very function's
    // past; only raise once the chain is known to be empty.
    bool closed = outer.open == 0;
    for (int i = 0; i < nInner; ++i)
      closed = closed && inner[i].open == 0;
    if (!closed) // leave no stale frame behind for the tests that follow
      for (int i = nInner - 1; i >= 0; --i)
        pfm_cleanup_rls(&inner[i]);
    ASSERT_TRUE(closed);
    auto r = mcltest::captureRaise([] { pfm_raise(6, nullptr); });
    EXPECT_TRUE(r.raised); // thrown: no frame is open any more
    EXPECT_EQ(r.code, 6);
    // A frame opened afterwards catches as usual.
    EXPECT_EQ(protectedRun(&raiseWith, 2), 2);
  }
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

// The failure service's catch frames, raises and assertion reports.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <mcl/failure.h>
#include <mcl/mcl_internal.h>
#include <platform/pfm.h>

#include "capture.h"

namespace {

// Runs body inside one catch frame; returns the frame's result (0 when the
// body finished, the raise's code otherwise).
int protectedRun(void (*body)(int), int arg) {
  return mcltest::captureRaiseByJump([&] { body(arg); }).code;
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

// ---- details of raises ----

void raiseDetailed(int code) {
  pfm_set_raise_detail("what went wrong, at byte offset 9");
  pfm_raise(code, "f.arc");
}

// A detail lengthens the text and leaves the code and the name alone; it
// belongs to the next raise only, and the thread's last raise keeps its
// text for a jump frame's catcher.
TEST(RaiseDetail, GoesWithTheNextRaiseOnlyAndKeepsCodeAndName) {
  char const kWhat[] = "raised failure code 5, name \"f.arc\": what went "
                       "wrong, at byte offset 9";
  try {
    raiseDetailed(5);
    ADD_FAILURE() << "no raise";
  } catch (pfm_raise_error const &e) {
    EXPECT_EQ(e.code(), 5);
    EXPECT_STREQ(e.name(), "f.arc");
    EXPECT_STREQ(e.detail(), "what went wrong, at byte offset 9");
    EXPECT_STREQ(e.what(), kWhat);
  }
  EXPECT_STREQ(pfm_last_raise_text(), kWhat);
  EXPECT_STREQ(pfm_last_raise_detail(), "what went wrong, at byte offset 9");

  // The next raise carries none.
  EXPECT_EQ(protectedRun([](int) { pfm_raise(3, nullptr); }, 0), 3);
  EXPECT_STREQ(pfm_last_raise_text(), "raised failure code 3, no name");
  EXPECT_STREQ(pfm_last_raise_detail(), "");

  // Through a jump frame the text is the thread's last raise's.
  EXPECT_EQ(protectedRun(&raiseDetailed, 5), 5);
  EXPECT_STREQ(pfm_last_raise_text(), kWhat);

  // An empty or null detail is none.
  pfm_set_raise_detail("");
  EXPECT_EQ(protectedRun([](int) { pfm_raise(1, nullptr); }, 0), 1);
  EXPECT_STREQ(pfm_last_raise_text(), "raised failure code 1, no name");
  pfm_set_raise_detail("dropped");
  pfm_set_raise_detail(nullptr);
  try {
    pfm_raise(1, "n");
  } catch (pfm_raise_error const &e) {
    EXPECT_STREQ(e.what(), "raised failure code 1, name \"n\"");
    EXPECT_STREQ(e.detail(), "");
  }
}

// A detail is cut to its room, and the last text to its own, without
// touching the exception's full name.
TEST(RaiseDetail, LongTextsAreCutToTheirRoom) {
  std::string const detail(3 * PFM_MAX_DETAIL, 'd');
  std::string const name(3 * PFM_MAX_TEXT, 'n');
  pfm_set_raise_detail(detail.c_str());
  try {
    pfm_raise(5, name.c_str());
  } catch (pfm_raise_error const &e) {
    EXPECT_EQ(e.name(), name);
    EXPECT_EQ(std::string(e.detail()), detail.substr(0, PFM_MAX_DETAIL - 1));
    EXPECT_EQ(std::string(e.what()).size(),
              std::string("raised failure code 5, name \"\": ").size() +
                  name.size() + PFM_MAX_DETAIL - 1);
  }
  EXPECT_EQ(std::strlen(pfm_last_raise_detail()), PFM_MAX_DETAIL - 1u);
  std::string const text = pfm_last_raise_text();
  EXPECT_EQ(text.size(), PFM_MAX_TEXT - 1u);
  EXPECT_EQ(text.rfind("raised failure code 5, name \"nnn", 0), 0u);
}

// Each thread has its own pending detail and last text: a detail set on
// one thread never goes with another thread's raise, even while both wait
// between setting and raising.
TEST(RaiseDetail, PendingAndLastTextsArePerThread) {
  EXPECT_EQ(protectedRun([](int) { pfm_raise(7, "main"); }, 0), 7);
  std::atomic<int> step{0};
  std::string textA, textB;
  std::thread a([&] {
    pfm_set_raise_detail("from A");
    step = 1;
    while (step != 2)
      std::this_thread::yield();
    protectedRun([](int) { pfm_raise(3, nullptr); }, 0);
    textA = pfm_last_raise_text();
  });
  std::thread b([&] {
    while (step != 1)
      std::this_thread::yield();
    EXPECT_STREQ(pfm_last_raise_text(), ""); // no raise on this thread yet
    pfm_set_raise_detail("from B");
    protectedRun([](int) { pfm_raise(5, "b.arc"); }, 0);
    textB = pfm_last_raise_text();
    step = 2;
  });
  a.join();
  b.join();
  EXPECT_EQ(textA, "raised failure code 3, no name: from A");
  EXPECT_EQ(textB, "raised failure code 5, name \"b.arc\": from B");
  EXPECT_STREQ(pfm_last_raise_text(), "raised failure code 7, name \"main\"");
}

// CTOV_CRaiseFrame keeps the text and the detail beside code and name.
TEST(RaiseFrame, KeepsTheRaisesTextAndDetail) {
  CTOV_CRaiseFrame frame;
  EXPECT_EQ(frame.Run([] { raiseDetailed(5); }), 0);
  EXPECT_EQ(frame.m_nCode, 5);
  EXPECT_STREQ(frame.m_strName.m_pszText, "f.arc");
  EXPECT_STREQ(frame.m_strDetail.m_pszText,
               "what went wrong, at byte offset 9");
  EXPECT_STREQ(frame.m_strText.m_pszText,
               "raised failure code 5, name \"f.arc\": what went wrong, at "
               "byte offset 9");
  EXPECT_EQ(frame.Run([] { pfm_raise(3, nullptr); }), 0);
  EXPECT_STREQ(frame.m_strDetail.m_pszText, "");
  EXPECT_STREQ(frame.m_strText.m_pszText, "raised failure code 3, no name");
}

} // namespace

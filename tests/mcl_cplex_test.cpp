// The block chain: pushing at the front, room for the elements, release of
// the whole chain, and blocks that cannot be given the room asked for.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>
#include <mcl/mcl_cplex.h>

#include "capture.h"

namespace {

char const kFile[] = "libobj/mcl/mcl_cplex.cpp";

TEST(Plex, CreatePushesAtTheFrontWithRoomAfterTheHeader) {
  CTOV_CPlex *head = nullptr;
  CTOV_CPlex *first = CTOV_CPlex::Create(head, 3, 24);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(head, first);
  EXPECT_EQ(first->pNext, nullptr);
  CTOV_CPlex *second = CTOV_CPlex::Create(head, 1, 7);
  EXPECT_EQ(head, second);
  EXPECT_EQ(second->pNext, first);

  // The room begins right after the link and holds nMax * cbElement bytes
  // (the sanitizer build checks every byte written here).
  EXPECT_EQ(static_cast<char *>(first->data()),
            reinterpret_cast<char *>(first) + sizeof(void *));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first->data()) % alignof(void *),
            0u);
  std::memset(first->data(), 0xAB, 3 * 24);
  std::memset(second->data(), 0xCD, 7);
  EXPECT_EQ(static_cast<unsigned char *>(first->data())[71], 0xAB);

  head->FreeDataChain(); // releases both blocks, in chain order
}

TEST(Plex, BlockWithoutRoomIsReportedAndStillLinked) {
  mcltest::AssertCapture cap;
  CTOV_CPlex *head = nullptr;
  CTOV_CPlex::Create(head, 2, 8);
  CTOV_CPlex *none = CTOV_CPlex::Create(head, 0, 8);
  CTOV_CPlex *zero = CTOV_CPlex::Create(head, 5, 0);
  mcltest::expectReports(
      cap, {"nMax > 0 && cbElement > 0", "nMax > 0 && cbElement > 0"}, kFile);
  ASSERT_NE(none, nullptr);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(head, zero);
  EXPECT_EQ(zero->pNext, none);
  head->FreeDataChain();
}

TEST(Plex, RoomBeyond32BitsRaisesTheMemoryException) {
  CTOV_CPlex *head = nullptr;
  CTOV_CPlex::Create(head, 1, 16);
  CTOV_CPlex *const before = head;
  struct Case {
    unsigned nMax, cbElement;
  } const cases[] = {
    {0x10000u, 0x10000u},
    {0xFFFFFFFFu, 2u},
    {3u, 0x80000000u},
#if SIZE_MAX <= 0xFFFFFFFFu
    // Where size_t is 32 bits wide, a room that fits in 32 bits leaves no
    // space for the block's header beside it.
    {1u, 0xFFFFFFFFu},
    {0xFFFFFFFFu, 1u},
#endif
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.nMax);
    auto r = mcltest::captureRaise(
        [&] { CTOV_CPlex::Create(head, c.nMax, c.cbElement); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(head, before); // the chain is as it was
  }
  head->FreeDataChain();
}

} // namespace

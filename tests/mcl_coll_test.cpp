// The pointer array and the string array: growth figures, element moves,
// the reports of broken preconditions and what the arrays do after them.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mcl/mcl_coll.h>

#include "capture.h"

namespace {

char const kFile[] = "libobj/mcl/mcl_coll.cpp";
char const kHeader[] = "libobj/mcl/mcl_coll.h";
char const kRange[] = "nIndex >= 0 && nIndex < m_size";

// Distinct pointer values to store; the arrays never dereference them.
char cells[8];
void *const A = &cells[0];
void *const B = &cells[1];
void *const D = &cells[2];
void *const E = &cells[3];
void *const P = &cells[4];
void *const Q = &cells[5];
void *const X = &cells[6];
void *const Y = &cells[7];

using Ptrs = std::vector<void *>;

// The elements, read straight from the storage, after checking the
// invariants that every operation must keep.
Ptrs elems(CTOV_CPtrArray const &a) {
  EXPECT_GE(a.m_size, 0);
  EXPECT_LE(a.m_size, a.m_max_size);
  EXPECT_EQ(a.m_pData == nullptr, a.m_max_size == 0);
  return Ptrs(a.m_pData, a.m_pData + a.m_size);
}

void fill(CTOV_CPtrArray &a, Ptrs const &v) {
  for (void *p : v)
    a.SetAtGrow(a.GetSize(), p);
}

//===----------------------------------------------------------------------===//
// CTOV_CPtrArray
//===----------------------------------------------------------------------===//

TEST(PtrArray, NewArrayAndFirstAllocation) {
  CTOV_CPtrArray a;
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetUpperBound(), -1);
  EXPECT_EQ(a.m_pData, nullptr);
  EXPECT_EQ(a.m_max_size, 0);
  EXPECT_EQ(a.m_nGrowBy, 0);

  a.SetSize(3); // nGrowBy defaults to -1: the step stays 0
  EXPECT_EQ(elems(a), Ptrs(3, nullptr));
  EXPECT_EQ(a.m_max_size, 3);
  EXPECT_EQ(a.m_nGrowBy, 0);
  EXPECT_EQ(a.GetUpperBound(), 2);
}

TEST(PtrArray, CapacitySequenceWhenGrowingOneByOne) {
  CTOV_CPtrArray a;
  std::vector<int> caps;
  for (int i = 0; i < 81; ++i) {
    int const before = a.m_max_size;
    a.SetAtGrow(a.GetSize(), P);
    if (a.m_max_size != before)
      caps.push_back(a.m_max_size);
  }
  EXPECT_EQ(caps, (std::vector<int>{1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 46,
                                    51, 57, 64, 72, 81}));
  EXPECT_EQ(elems(a), Ptrs(81, P));
}

TEST(PtrArray, ComputedStepFollowsTheSize) {
  // With size == capacity == n, one more element adds exactly the step.
  struct Case {
    int size, step;
  } const cases[] = {{0, 4},    {1, 4},       {39, 4},      {40, 5},
                     {100, 12}, {8199, 1024}, {8200, 1024}, {20000, 1024}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.size);
    CTOV_CPtrArray a;
    a.SetSize(c.size > 0 ? c.size : 1); // a first allocation is exact
    if (c.size == 0)
      a.RemoveAt(0); // size 0, but with storage
    int const cap = a.m_max_size;
    a.SetSize(cap + 1);
    EXPECT_EQ(a.m_max_size, cap + c.step);
  }
}

// Growing far past the small blocks (the step reaches 1024 at 8200
// elements) moves the block many times: after every enlargement the
// capacity is the one the step rule gives, every element is where it was,
// and the slots that SetSize exposes are null. FreeExtra then shrinks the
// block without losing one.
TEST(PtrArray, LargeGrowthKeepsEveryElementAndTheStepRule) {
  auto value = [](int i) {
    return reinterpret_cast<void *>(std::uintptr_t(i) * 8 + 8);
  };
  CTOV_CPtrArray a;
  int modelCap = 0, moves = 0;
  for (int i = 0; i < 30000; ++i) {
    int const before = a.m_max_size;
    a.SetAtGrow(i, value(i));
    if (before == 0) {
      modelCap = 1;
    } else if (i >= before) {
      int const step = i / 8 < 4 ? 4 : (i / 8 > 1024 ? 1024 : i / 8);
      modelCap = before + step;
    }
    ASSERT_EQ(a.m_max_size, modelCap) << i;
    if (a.m_max_size != before) {
      ++moves;
      for (int k = 0; k <= i; ++k)
        ASSERT_EQ(a.m_pData[k], value(k)) << "after growing at " << i;
    }
  }
  EXPECT_GT(moves, 40);
  // A jump by SetSize exposes null slots behind the moved elements.
  a.SetSize(40000);
  ASSERT_EQ(a.m_max_size, 40000); // larger than the capacity plus the step
  for (int k = 0; k < 40000; ++k)
    ASSERT_EQ(a.m_pData[k], k < 30000 ? value(k) : nullptr) << k;
  a.SetSize(25001);
  a.FreeExtra();
  EXPECT_EQ(a.m_max_size, 25001);
  for (int k = 0; k < 25001; ++k)
    ASSERT_EQ(a.m_pData[k], value(k)) << k;
  // Growing again from the shrunk block, and copies made from it, keep the
  // step rule and every element.
  a.SetAtGrow(25001, value(25001));
  EXPECT_EQ(a.m_max_size, 25001 + 1024);
  CTOV_CPtrArray copy;
  copy.Copy(a);
  EXPECT_EQ(copy.m_max_size, 25002); // a first allocation is exact
  copy.Append(a);
  EXPECT_EQ(copy.m_max_size, 50004); // the step is smaller than the jump
  for (int k = 0; k < 50004; ++k)
    ASSERT_EQ(copy.m_pData[k], value(k % 25002)) << k;
}

TEST(PtrArray, StoredStepAndNegativeStep) {
  CTOV_CPtrArray a;
  a.SetSize(5, 10);
  EXPECT_EQ(a.m_nGrowBy, 10);
  EXPECT_EQ(a.m_max_size, 5);
  a.SetSize(6);
  EXPECT_EQ(a.m_max_size, 15);
  a.SetSize(30); // more than the step gives: exactly the new size
  EXPECT_EQ(a.m_max_size, 30);
  EXPECT_EQ(a.m_nGrowBy, 10);

  CTOV_CPtrArray n;
  n.SetSize(4, -3);
  EXPECT_EQ(n.m_nGrowBy, -3);
  for (int size : {5, 6, 20}) {
    n.SetSize(size);
    EXPECT_EQ(n.m_max_size, size);
  }
  n.SetAtGrow(20, P);
  EXPECT_EQ(n.m_max_size, 21);

  CTOV_CPtrArray z;
  fill(z, {A, B});
  z.SetSize(0, 7); // the step is stored even when the array is emptied
  EXPECT_EQ(z.m_nGrowBy, 7);
  EXPECT_EQ(z.m_pData, nullptr);
  EXPECT_EQ(z.m_max_size, 0);
}

TEST(PtrArray, ShrinkKeepsCapacityAndRegrowthClearsSlots) {
  CTOV_CPtrArray a;
  a.SetSize(3);
  a.SetAt(0, P);
  a.SetAt(1, Q);
  a.SetAt(2, X);
  a.SetSize(2);
  EXPECT_EQ(a.m_max_size, 3);
  a.SetSize(3);
  EXPECT_EQ(elems(a), (Ptrs{P, Q, nullptr}));

  CTOV_CPtrArray g;
  fill(g, {A, B});
  g.SetAtGrow(7, P);
  EXPECT_EQ(elems(g),
            (Ptrs{A, B, nullptr, nullptr, nullptr, nullptr, nullptr, P}));

  // Growing within the capacity clears the exposed slots too, and Copy
  // into spare room leaves no old value behind its elements.
  CTOV_CPtrArray h;
  fill(h, {A, B, D, X, Q, P});
  int const cap = h.m_max_size;
  h.SetSize(1);
  h.SetAtGrow(4, P);
  EXPECT_EQ(elems(h), (Ptrs{A, nullptr, nullptr, nullptr, P}));
  h.SetAtGrow(5, Q);
  EXPECT_EQ(elems(h), (Ptrs{A, nullptr, nullptr, nullptr, P, Q}));
  CTOV_CPtrArray src;
  fill(src, {X, Y});
  h.Copy(src);
  EXPECT_EQ(h.m_max_size, cap);
  h.SetSize(4);
  EXPECT_EQ(elems(h), (Ptrs{X, Y, nullptr, nullptr}));
}

TEST(PtrArray, FreeExtra) {
  CTOV_CPtrArray a;
  fill(a, {A, B, D}); // capacities 1, then 5
  ASSERT_EQ(a.m_max_size, 5);
  a.FreeExtra();
  EXPECT_EQ(elems(a), (Ptrs{A, B, D}));
  EXPECT_EQ(a.m_max_size, 3);
  void **same = a.m_pData;
  a.FreeExtra(); // size equals capacity: nothing happens
  EXPECT_EQ(a.m_pData, same);

  a.SetSize(0, 0);
  a.SetSize(2);
  a.RemoveAt(0, 2);
  a.FreeExtra();
  EXPECT_EQ(a.m_pData, nullptr);
  EXPECT_EQ(a.m_max_size, 0);
}

// The exact block FreeExtra leaves has no reserve: growing within what
// the reserve of the old capacity held must make room first (the sanitizer
// build sees a write past the block otherwise).
TEST(PtrArray, GrowsAgainFromTheBlockFreeExtraLeaves) {
  CTOV_CPtrArray a;
  a.SetSize(100); // a block of 112 slots
  a.RemoveAt(97, 3);
  a.FreeExtra(); // exactly 97
  ASSERT_EQ(a.m_max_size, 97);
  a.m_pData[96] = A;
  for (int i = 97; i < 112; ++i)
    a.SetAtGrow(i, B);
  EXPECT_EQ(a.GetSize(), 112);
  EXPECT_EQ(a.m_pData[96], A);
  for (int i = 97; i < 112; ++i)
    EXPECT_EQ(a.m_pData[i], B) << i;
}

TEST(PtrArray, InsertAt) {
  struct Case {
    char const *name;
    Ptrs start;
    int index, count;
    Ptrs want;
  } const cases[] = {
      {"middle run", {A, B, D}, 1, 2, {A, P, P, B, D}},
      {"front", {A, B}, 0, 1, {P, A, B}},
      {"at end", {A, B}, 2, 1, {A, B, P}},
      {"beyond end", {A, B}, 5, 1, {A, B, nullptr, nullptr, nullptr, P}},
      {"into empty", {}, 0, 3, {P, P, P}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    CTOV_CPtrArray a;
    fill(a, c.start);
    a.InsertAt(c.index, P, c.count);
    EXPECT_EQ(elems(a), c.want);
  }
  CTOV_CPtrArray d; // nCount defaults to 1
  fill(d, {A});
  d.InsertAt(0, B);
  EXPECT_EQ(elems(d), (Ptrs{B, A}));
}

TEST(PtrArray, InsertArray) {
  CTOV_CPtrArray src;
  fill(src, {X, Y});
  CTOV_CPtrArray a;
  fill(a, {A, B});
  a.InsertAt(1, &src);
  EXPECT_EQ(elems(a), (Ptrs{A, X, Y, B}));
  EXPECT_EQ(elems(src), (Ptrs{X, Y}));

  CTOV_CPtrArray empty, b;
  fill(b, {A, B});
  b.InsertAt(10, &empty);
  EXPECT_EQ(elems(b), (Ptrs{A, B}));

  // Into itself: a copy of the elements as they were before the call.
  b.InsertAt(1, &b);
  EXPECT_EQ(elems(b), (Ptrs{A, A, B, B}));
  b.InsertAt(6, &b);
  EXPECT_EQ(elems(b), (Ptrs{A, A, B, B, nullptr, nullptr, A, A, B, B}));
}

TEST(PtrArray, RemoveAt) {
  CTOV_CPtrArray a;
  fill(a, {A, B, D, E});
  a.RemoveAt(1, 2);
  EXPECT_EQ(elems(a), (Ptrs{A, E}));
  EXPECT_EQ(a.m_max_size, 5);
  a.RemoveAt(1); // nCount defaults to 1; the run ends at the end
  EXPECT_EQ(elems(a), (Ptrs{A}));

  mcltest::AssertCapture cap;
  CTOV_CPtrArray b;
  fill(b, {A, B});
  b.RemoveAt(2, 0);
  EXPECT_EQ(elems(b), (Ptrs{A, B}));
  EXPECT_EQ(cap.count(), 0u);
}

TEST(PtrArray, CopyAndAppend) {
  CTOV_CPtrArray xy;
  fill(xy, {X, Y});
  CTOV_CPtrArray a;
  fill(a, {A, B, D, E});
  a.Copy(xy);
  EXPECT_EQ(elems(a), (Ptrs{X, Y}));
  EXPECT_EQ(a.m_max_size, 5); // not trimmed to the source
  CTOV_CPtrArray empty;
  a.Copy(empty);
  EXPECT_EQ(a.m_pData, nullptr);
  EXPECT_EQ(a.m_max_size, 0);

  CTOV_CPtrArray b;
  fill(b, {A});
  EXPECT_EQ(b.Append(xy), 1);
  EXPECT_EQ(elems(b), (Ptrs{A, X, Y}));
  EXPECT_EQ(b.Append(empty), 3);
  EXPECT_EQ(elems(b), (Ptrs{A, X, Y}));

  CTOV_CPtrArray c;
  c.SetSize(2);
  c.RemoveAt(0, 2); // size 0 with storage
  EXPECT_EQ(c.Append(empty), 0);
  EXPECT_EQ(c.m_pData, nullptr);
}

TEST(PtrArray, AccessorsReportFromTheHeaderAndStayInside) {
  mcltest::AssertCapture cap;
  CTOV_CPtrArray a;
  fill(a, {A, B});
  EXPECT_EQ(a.GetAt(1), B);
  EXPECT_EQ(a.GetAt(2), nullptr);
  EXPECT_EQ(a.GetAt(-1), nullptr);
  mcltest::expectReports(cap, {kRange, kRange}, kHeader);
  cap.clear();

  CTOV_CPtrArray none;
  EXPECT_EQ(none.GetAt(0), nullptr); // no storage to read
  a.SetAt(2, P);
  a.SetAt(-1, P);
  none.SetAt(0, P);
  mcltest::expectReports(cap, {kRange, kRange, kRange, kRange}, kHeader);
  EXPECT_EQ(elems(a), (Ptrs{A, B}));
  EXPECT_EQ(none.m_pData, nullptr);
}

TEST(PtrArray, BrokenSizesAndIndicesChangeNothing) {
  mcltest::AssertCapture cap;
  CTOV_CPtrArray a;
  fill(a, {A, B});
  void **const storage = a.m_pData;

  a.SetSize(-1, 5);
  mcltest::expectReports(cap, {"nNewSize >= 0"}, kFile);
  EXPECT_EQ(a.m_nGrowBy, 0);
  cap.clear();

  a.SetAtGrow(-1, P);
  mcltest::expectReports(cap, {"nIndex >= 0"}, kFile);
  cap.clear();

  a.InsertAt(-1, P, 1);
  mcltest::expectReports(cap, {"nIndex >= 0"}, kFile);
  cap.clear();
  a.InsertAt(-1, P, 0);
  mcltest::expectReports(cap, {"nIndex >= 0", "nCount > 0"}, kFile);
  cap.clear();
  a.InsertAt(0, P, -4);
  mcltest::expectReports(cap, {"nCount > 0"}, kFile);
  cap.clear();

  a.InsertAt(0, static_cast<CTOV_CPtrArray *>(nullptr));
  mcltest::expectReports(cap, {"pNewArray != NULL"}, kFile);
  cap.clear();
  CTOV_CPtrArray src;
  fill(src, {X});
  a.InsertAt(-2, &src);
  mcltest::expectReports(cap, {"nStartIndex >= 0"}, kFile);
  cap.clear();

  EXPECT_EQ(elems(a), (Ptrs{A, B}));
  EXPECT_EQ(a.m_pData, storage);
}

TEST(PtrArray, InsertWithoutCountStoresNothing) {
  mcltest::AssertCapture cap;
  CTOV_CPtrArray a;
  fill(a, {A, B});
  a.InsertAt(1, P, 0);
  EXPECT_EQ(elems(a), (Ptrs{A, B}));
  a.InsertAt(4, P, 0); // beyond the end it still grows to the index
  EXPECT_EQ(elems(a), (Ptrs{A, B, nullptr, nullptr}));
  CTOV_CPtrArray e;
  e.SetSize(1);
  e.RemoveAt(0);
  e.InsertAt(0, P, 0); // an empty array given index 0 loses its storage
  EXPECT_EQ(e.m_pData, nullptr);
  mcltest::expectReports(cap, {"nCount > 0", "nCount > 0", "nCount > 0"},
                         kFile);
}

TEST(PtrArray, RemoveAtReportsEachTestAndStaysInside) {
  struct Case {
    char const *name;
    int index, count;
    std::vector<std::string> reports;
    Ptrs want;
  } const cases[] = {
      {"negative index", -1, 1, {"nIndex >= 0"}, {A, B, D}},
      {"negative count", 0, -1, {"nCount >= 0"}, {A, B, D}},
      {"both negative", -1, -1, {"nIndex >= 0", "nCount >= 0"}, {A, B, D}},
      {"run past the end is cut", 1, 5, {"nIndex + nCount <= m_size"}, {A}},
      {"start past the end", 3, 1, {"nIndex + nCount <= m_size"}, {A, B, D}},
      {"sum beyond int",
       INT_MAX,
       INT_MAX,
       {"nIndex + nCount <= m_size"},
       {A, B, D}},
      {"negative index, long run",
       -1,
       5,
       {"nIndex >= 0", "nIndex + nCount <= m_size"},
       {A, B, D}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    mcltest::AssertCapture cap;
    CTOV_CPtrArray a;
    fill(a, {A, B, D});
    a.RemoveAt(c.index, c.count);
    mcltest::expectReports(cap, c.reports, kFile);
    EXPECT_EQ(elems(a), c.want);
  }
}

TEST(PtrArray, SelfCopyAndSelfAppend) {
  mcltest::AssertCapture cap;
  CTOV_CPtrArray a;
  fill(a, {A, B});
  a.Copy(a);
  EXPECT_EQ(elems(a), (Ptrs{A, B}));
  mcltest::expectReports(cap, {"this != &src"}, kFile);
  cap.clear();
  // Reported, then the array's own elements are appended once.
  EXPECT_EQ(a.Append(a), 2);
  EXPECT_EQ(elems(a), (Ptrs{A, B, A, B}));
  mcltest::expectReports(cap, {"this != &src"}, kFile);
}

TEST(PtrArray, SizesBeyondIntRaiseTheMemoryException) {
  CTOV_CPtrArray a;
  fill(a, {A, B});
  void **const storage = a.m_pData;
  auto grow = mcltest::captureRaise([&] { a.SetAtGrow(INT_MAX, P); });
  EXPECT_TRUE(grow.raised);
  EXPECT_EQ(grow.code, 1);
  auto insert = mcltest::captureRaise([&] { a.InsertAt(1, P, INT_MAX); });
  EXPECT_TRUE(insert.raised);
  EXPECT_EQ(insert.code, 1);
#if SIZE_MAX <= 0xFFFFFFFFu
  // Where size_t is 32 bits wide, 2^30 slots of 4 bytes do not fit in it:
  // the storage cannot be made (the product must not wrap to 0 bytes).
  auto wide = mcltest::captureRaise([&] { a.SetSize(0x40000000, -1); });
  EXPECT_TRUE(wide.raised);
  EXPECT_EQ(wide.code, 1);
  CTOV_CPtrArray fresh;
  auto first = mcltest::captureRaise([&] { fresh.SetSize(0x40000000, -1); });
  EXPECT_TRUE(first.raised);
  EXPECT_EQ(first.code, 1);
  EXPECT_EQ(fresh.m_pData, nullptr);
  EXPECT_EQ(fresh.m_size, 0);
#endif
  EXPECT_EQ(elems(a), (Ptrs{A, B}));
  EXPECT_EQ(a.m_pData, storage);
}

//===----------------------------------------------------------------------===//
// CTOV_CStringArray
//===----------------------------------------------------------------------===//

using Texts = std::vector<std::string>;

// The elements' texts, after checking the invariants.
Texts texts(CTOV_CStringArray const &a) {
  EXPECT_GE(a.m_size, 0);
  EXPECT_LE(a.m_size, a.m_max_size);
  EXPECT_EQ(a.m_pData == nullptr, a.m_max_size == 0);
  Texts t;
  for (int i = 0; i < a.m_size; ++i)
    t.push_back(std::string(a.m_pData[i].m_pszText));
  return t;
}

void add(CTOV_CStringArray &a, Texts const &v) {
  for (auto const &s : v)
    a.Add(s.c_str());
}

TEST(StringArray, NewArrayAndAddGrowthBySixteen) {
  CTOV_CStringArray a;
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetUpperBound(), -1);
  EXPECT_EQ(a.m_max_size, 16);
  EXPECT_NE(a.m_pData, nullptr);

  CTOV_CString *first = a.m_pData;
  std::vector<int> caps;
  for (int i = 0; i < 33; ++i) {
    EXPECT_EQ(a.Add(std::to_string(i).c_str()), i);
    if (i == 15) {
      EXPECT_EQ(a.m_pData, first); // 16 strings fit the first storage
    }
    caps.push_back(a.m_max_size);
  }
  EXPECT_EQ(caps[15], 16);
  EXPECT_EQ(caps[16], 32);
  EXPECT_EQ(caps[31], 32);
  EXPECT_EQ(caps[32], 48);
  EXPECT_EQ(texts(a)[32], "32");
  EXPECT_EQ(texts(a)[0], "0");
}

TEST(StringArray, AddVariants) {
  CTOV_CStringArray a;
  a.Add(static_cast<char const *>(nullptr));
  char mutableText[] = "m";
  a.Add(mutableText);
  a.Add(CTOV_CString("a\0b", 3)); // copied up to its first NUL
  EXPECT_EQ(texts(a), (Texts{"", "m", "a"}));
  EXPECT_EQ(a.m_pData[2].GetLength(), 1);
}

TEST(StringArray, AddOfItsOwnTextWhileFull) {
  CTOV_CStringArray a;
  for (int i = 0; i < 16; ++i)
    a.Add(i == 3 ? "own text" : "x");
  a.Add(a.m_pData[3]); // enlarges while the text lies in the old storage
  EXPECT_EQ(a.m_max_size, 32);
  EXPECT_EQ(texts(a)[16], "own text");
}

// A spare slot keeps its old text, and an Add within the capacity writes
// into that slot: a text given from the slot itself, from another spare
// slot or from an element comes in whole, and the slots not written keep
// their texts.
TEST(StringArray, AddOfTextsHeldByTheArrayWithinTheCapacity) {
  struct Case {
    int source;       // the slot whose text is added
    std::size_t skip; // how far into that text it starts
  } const cases[] = {{3, 0}, {3, 2}, {4, 0}, {0, 0}, {1, 5}};
  for (Case const &c : cases) {
    SCOPED_TRACE(c.source * 100 + int(c.skip));
    CTOV_CStringArray a;
    Texts const model = {"zero", "one and a long tail", "two", "three 333",
                         "four"};
    add(a, model);
    a.SetSize(3); // slots 3 and 4 are spare and keep their texts
    Texts want = {"zero", "one and a long tail", "two",
                  model[std::size_t(c.source)].substr(c.skip)};
    EXPECT_EQ(a.Add(a.m_pData[c.source].m_pszText + c.skip), 3);
    EXPECT_EQ(texts(a), want);
    EXPECT_EQ(a.m_pData[4].m_len, 4);
    EXPECT_STREQ(a.m_pData[4].m_pszText, "four");
    EXPECT_EQ(a.m_pData[3].m_len, int(want[3].size()));
    EXPECT_EQ(a.m_max_size, 16);
  }
}

// Enlargements hand the elements over as string assignment would: a text
// with an inner NUL (possible through ElementAt) ends at it, every other
// text arrives whole, and the spare slots of the new storage are empty.
TEST(StringArray, EnlargementCopiesByAssignment) {
  struct Case {
    char const *name;
    void (*enlarge)(CTOV_CStringArray &);
  } const cases[] = {
      {"Add", [](CTOV_CStringArray &a) { a.Add("new"); }},
      {"SetSize", [](CTOV_CStringArray &a) { a.SetSize(17, 4); }},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    CTOV_CStringArray a;
    for (int i = 0; i < 16; ++i)
      a.Add(i % 2 ? "odd" : "");
    a.ElementAt(1).Set("a\0b", 3);
    a.ElementAt(3).Set("\0cd", 3);
    c.enlarge(a);
    ASSERT_GT(a.m_max_size, 16);
    EXPECT_EQ(a.m_pData[1].GetLength(), 1);
    EXPECT_STREQ(a.m_pData[1].m_pszText, "a");
    EXPECT_EQ(a.m_pData[3].GetLength(), 0);
    EXPECT_EQ(a.m_pData[5].GetLength(), 3);
    EXPECT_STREQ(a.m_pData[5].m_pszText, "odd");
    EXPECT_EQ(a.m_pData[0].GetLength(), 0);
    for (int i = a.m_size; i < a.m_max_size; ++i)
      EXPECT_EQ(a.m_pData[i].GetLength(), 0) << i;
  }
}

// The same rule at every size: the array keeps raw room behind its last
// slot, so most enlargements move nothing, and they must still cut a text
// that holds a NUL, whichever way the slot was handed out for writing.
// Texts without a NUL keep their very buffers: an enlargement makes only
// the new spare strings and copies no element.
TEST(StringArray, EnlargementCutsAtEverySizeAndCopiesNoText) {
  struct Case {
    int nElements; // a multiple of 16, so the next Add enlarges
    int nWritten;  // the slot given a NUL
    bool viaBegin; // written through begin() rather than ElementAt
    bool bySetSize;
  } const cases[] = {
      {16, 1, false, false},   {144, 140, false, false},
      {160, 3, false, false},  {1008, 1000, false, false},
      {1008, 17, true, false}, {160, 150, false, true},
      {1024, 2, true, true},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(std::to_string(c.nElements) + " elements, slot " +
                 std::to_string(c.nWritten) + (c.viaBegin ? " via begin" : "") +
                 (c.bySetSize ? ", SetSize" : ", Add"));
    CTOV_CStringArray a;
    for (int i = 0; i < c.nElements; ++i)
      a.Add(std::to_string(i).c_str());
    ASSERT_EQ(a.m_max_size, c.nElements);
    if (c.viaBegin)
      (a.begin() + c.nWritten)->Set("a\0b", 3);
    else
      a.ElementAt(c.nWritten).Set("a\0b", 3);
    std::vector<char *> buffers;
    for (int i = 0; i < a.m_size; ++i)
      buffers.push_back(a.m_pData[i].m_pszText);
    if (c.bySetSize)
      a.SetSize(c.nElements + 1, 0);
    else
      a.Add("new");
    EXPECT_EQ(a.m_max_size, c.nElements + (c.bySetSize ? 1 : 16));
    EXPECT_EQ(a.m_pData[c.nWritten].GetLength(), 1);
    EXPECT_STREQ(a.m_pData[c.nWritten].m_pszText, "a");
    for (int i = 0; i < c.nElements; ++i) {
      if (i == c.nWritten)
        continue;
      ASSERT_EQ(std::string(a.m_pData[i].m_pszText), std::to_string(i)) << i;
      EXPECT_EQ(a.m_pData[i].m_pszText, buffers[std::size_t(i)]) << i;
    }
    EXPECT_EQ(std::string(a.m_pData[c.nElements].m_pszText),
              c.bySetSize ? "" : "new");
    for (int i = c.nElements + 1; i < a.m_max_size; ++i)
      EXPECT_EQ(a.m_pData[i].GetLength(), 0) << i;
  }
}

// A slot reached through m_pData, not handed out for writing, is cut as
// well: each way a string can be given a NUL through its own operations,
// beside each road that enlarges the array.
TEST(StringArray, EnlargementCutsATextWrittenThroughTheStorage) {
  struct Write {
    char const *name;
    void (*write)(CTOV_CString &);
  } const writes[] = {
      {"Set", [](CTOV_CString &s) { s.Set("a\0b", 3); }},
      {"Concat",
       [](CTOV_CString &s) {
         s = "a";
         s.Concat("\0b", 2);
       }},
      {"view assignment",
       [](CTOV_CString &s) { s = std::string_view("a\0b", 3); }},
      {"view append",
       [](CTOV_CString &s) {
         s = "a";
         s += std::string_view("\0b", 2);
       }},
  };
  struct Road {
    char const *name;
    void (*enlarge)(CTOV_CStringArray &);
  } const roads[] = {
      {"17th Add", [](CTOV_CStringArray &a) { a.Add("new"); }},
      {"SetSize(40, -1)", [](CTOV_CStringArray &a) { a.SetSize(40, -1); }},
      {"Sort into it",
       [](CTOV_CStringArray &a) {
         CTOV_CStringArray src;
         src.Add("z");
         src.Sort(a);
       }},
  };
  for (Write const &w : writes) {
    for (Road const &r : roads) {
      SCOPED_TRACE(std::string(w.name) + ", " + r.name);
      CTOV_CStringArray a;
      for (int i = 0; i < 16; ++i)
        a.Add("x");
      w.write(a.m_pData[5]);
      ASSERT_EQ(a.m_pData[5].GetLength(), 3);
      r.enlarge(a);
      ASSERT_GT(a.m_max_size, 16);
      EXPECT_EQ(a.m_pData[5].GetLength(), 1);
      EXPECT_STREQ(a.m_pData[5].m_pszText, "a");
      EXPECT_STREQ(a.m_pData[4].m_pszText, "x");
      // Cut once, the text stays as it is at the next enlargement.
      a.SetSize(a.m_max_size + 1, 0);
      EXPECT_EQ(a.m_pData[5].GetLength(), 1);
    }
  }
}

// SetSize beyond the capacity empties the spare slots below the old
// capacity, also when the enlargement fits the hidden room.
TEST(StringArray, SetSizeEnlargementEmptiesOldSpareSlots) {
  for (int n : {16, 200}) {
    SCOPED_TRACE(n);
    CTOV_CStringArray a;
    for (int i = 0; i < n; ++i)
      a.Add("old");
    int const cap = a.m_max_size;
    a.SetSize(2);
    a.SetSize(cap + 1, 0);
    ASSERT_EQ(a.m_max_size, cap + 1);
    EXPECT_EQ(texts(a)[1], "old");
    for (int i = 2; i <= cap; ++i)
      ASSERT_EQ(texts(a)[std::size_t(i)], "") << i;
  }
}

// A long loop of single Adds keeps every text and grows 16 slots at a time.
// (Its cost per Add is measured by bench/bench_strcoll.cpp.)
TEST(StringArray, ALongAddLoopKeepsEveryText) {
  int const n = 200000;
  CTOV_CStringArray a;
  for (int i = 0; i < n; ++i)
    a.Add(i % 2 ? "x" : "y");
  ASSERT_EQ(a.GetSize(), n);
  EXPECT_EQ(a.m_max_size, (n + 15) / 16 * 16);
  for (int i = 0; i < n; ++i)
    ASSERT_STREQ(a.m_pData[i].m_pszText, i % 2 ? "x" : "y") << i;
}

// Sort leaves the destination as the same number of single Adds would: the
// capacity grows by 16 at a time from what it was, and spare slots within
// the old capacity keep their texts when no enlargement was needed.
TEST(StringArray, SortGrowsTheDestinationAsSingleAddsWould) {
  struct Case {
    int nDest, nSrc;
  } const cases[] = {{0, 1}, {0, 16}, {0, 17}, {5, 40}, {20, 100}, {3, 2}};
  for (auto const &c : cases) {
    SCOPED_TRACE(std::to_string(c.nDest) + " + " + std::to_string(c.nSrc));
    CTOV_CStringArray src, sorted, added;
    for (int i = 0; i < c.nSrc; ++i)
      src.Add(std::to_string(c.nSrc - i).c_str());
    for (CTOV_CStringArray *d : {&sorted, &added})
      for (int i = 0; i < c.nDest; ++i)
        d->Add("d");
    src.Sort(sorted);
    CTOV_CStringArray order;
    src.Sort(order);
    for (int i = 0; i < order.m_size; ++i)
      added.Add(order.m_pData[i]);
    EXPECT_EQ(texts(sorted), texts(added));
    EXPECT_EQ(sorted.m_max_size, added.m_max_size);
  }
  // Within the capacity a spare slot's old text stays, as with Add.
  CTOV_CStringArray src, dest;
  add(src, {"b", "a"});
  add(dest, {"x", "y", "z", "w"});
  dest.SetSize(1);
  src.Sort(dest);
  EXPECT_EQ(dest.m_max_size, 16);
  dest.SetSize(4);
  EXPECT_EQ(texts(dest), (Texts{"x", "a", "b", "w"}));
}

TEST(StringArray, SetSizeSteps) {
  struct Case {
    char const *name;
    int size, growBy, cap;
  } const cases[] = {
      {"within the first storage", 10, -1, 16},
      {"computed step", 20, -1, 24},
      {"no step", 20, 0, 20},
      {"step for this call", 20, 5, 25},
      {"negative step counts as none", 20, -7, 20},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    CTOV_CStringArray a;
    a.SetSize(c.size, c.growBy);
    EXPECT_EQ(texts(a), Texts(std::size_t(c.size), ""));
    EXPECT_EQ(a.m_max_size, c.cap);
  }

  CTOV_CStringArray big;
  for (int i = 0; i < 100; ++i)
    big.Add("e");
  CTOV_CStringArray copy;
  copy = big;
  EXPECT_EQ(copy.m_max_size, 100);
  copy.SetSize(101); // measured from the new size: 101 + 100 / 8
  EXPECT_EQ(copy.m_max_size, 113);
  EXPECT_EQ(texts(copy)[99], "e");
  EXPECT_EQ(texts(copy)[100], "");
}

TEST(StringArray, SpareSlotsKeepTheirText) {
  CTOV_CStringArray a;
  add(a, {"x", "y", "z"});
  a.SetSize(1);
  EXPECT_EQ(texts(a), (Texts{"x"}));
  a.SetSize(3);
  EXPECT_EQ(texts(a), (Texts{"x", "y", "z"}));
  a.SetSize(1);
  a.Add("w"); // Add overwrites the slot it appends into
  a.SetSize(3);
  EXPECT_EQ(texts(a), (Texts{"x", "w", "z"}));
}

TEST(StringArray, EmptyingAndFreshStorage) {
  CTOV_CStringArray a;
  add(a, {"x"});
  a.SetSize(0);
  EXPECT_EQ(a.m_pData, nullptr);
  EXPECT_EQ(a.m_max_size, 0);
  a.Add("y");
  EXPECT_EQ(a.m_max_size, 16);
  EXPECT_EQ(texts(a), (Texts{"y"}));

  a.RemoveAll();
  EXPECT_EQ(a.m_pData, nullptr);
  a.SetSize(5);
  EXPECT_EQ(a.m_max_size, 5);
  EXPECT_EQ(texts(a), Texts(5, ""));
}

TEST(StringArray, Assignment) {
  CTOV_CStringArray three, empty, a;
  add(three, {"p", "q", "r"});
  add(a, {"old"});
  a = three;
  EXPECT_EQ(texts(a), (Texts{"p", "q", "r"}));
  EXPECT_EQ(a.m_max_size, 3);
  EXPECT_NE(a.m_pData[0].m_pszText, three.m_pData[0].m_pszText);
  a = empty;
  EXPECT_EQ(a.m_pData, nullptr);
  EXPECT_EQ(a.GetSize(), 0);

  CTOV_CStringArray &alias = three;
  three = alias; // assigning the array to itself changes nothing
  EXPECT_EQ(texts(three), (Texts{"p", "q", "r"}));
  EXPECT_EQ(three.m_max_size, 16);
}

TEST(StringArray, ElementAtIsTheSlotGetAtACopy) {
  CTOV_CStringArray a;
  add(a, {"one", "two"});
  a.ElementAt(0) = "uno";
  a[1] += "!";
  CTOV_CString copy = a.GetAt(0);
  copy = "changed";
  CTOV_CStringArray const &ca = a;
  EXPECT_STREQ(ca[0].m_pszText, "uno");
  a.SetAt(1, nullptr);
  EXPECT_EQ(texts(a), (Texts{"uno", ""}));
  a.SetAt(1, "dos");
  EXPECT_EQ(texts(a), (Texts{"uno", "dos"}));
}

TEST(StringArray, IndexFaultsReportAndStayInside) {
  mcltest::AssertCapture cap;
  CTOV_CStringArray a;
  add(a, {"a", "b", "c"});
  EXPECT_STREQ(a.GetAt(3).m_pszText, "");
  EXPECT_STREQ(a.GetAt(-1).m_pszText, "");
  CTOV_CStringArray const &ca = a;
  EXPECT_STREQ(ca[7].m_pszText, "");
  a.SetAt(3, "lost");
  a.SetAt(-1, "lost");
  // An out-of-range slot reference is a scratch string, emptied each time;
  // writing to it reaches no element and no spare slot.
  CTOV_CString &scratch = a.ElementAt(3);
  EXPECT_STREQ(scratch.m_pszText, "");
  scratch = "lost";
  EXPECT_STREQ(a[-1].m_pszText, "");
  mcltest::expectReports(cap, Texts(7, kRange), kFile);
  cap.clear();

  a.SetSize(-1);
  mcltest::expectReports(cap, {"newSize >= 0"}, kFile);
  EXPECT_EQ(texts(a), (Texts{"a", "b", "c"}));
  EXPECT_EQ(a.m_max_size, 16);
  a.SetSize(16);
  for (int i = 3; i < 16; ++i)
    EXPECT_STREQ(a.m_pData[i].m_pszText, "");
}

TEST(StringArray, FindAndContains) {
  CTOV_CStringArray a;
  add(a, {"a", "B", "a"});
  struct Case {
    char const *text;
    int index;
  } const cases[] = {{"a", 0}, {"b", -1}, {"B", 1}, {"c", -1}, {"", -1}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(a.Find(c.text), c.index);
    EXPECT_EQ(a.Find(CTOV_CString(c.text)), c.index);
    EXPECT_EQ(a.Contains(c.text), c.index >= 0 ? 1 : 0);
    EXPECT_EQ(a.Contains(CTOV_CString(c.text)), c.index >= 0 ? 1 : 0);
  }
  CTOV_CStringArray empty;
  EXPECT_EQ(empty.Find("a"), -1);
  EXPECT_EQ(empty.Contains(static_cast<char const *>(nullptr)), 0);

  CTOV_CStringArray x;
  add(x, {"x", ""});
  EXPECT_EQ(x.Find(static_cast<char const *>(nullptr)), 1);
}

TEST(StringArray, SortAppendsSortedCopies) {
  Texts const fruit{"pear", "Apple", "apple", "fig"};
  struct Case {
    char const *name;
    Texts dest, want;
  } const cases[] = {
      {"empty destination", {}, {"Apple", "apple", "fig", "pear"}},
      {"destination keeps its elements",
       {"z"},
       {"z", "Apple", "apple", "fig", "pear"}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    CTOV_CStringArray src, dest;
    add(src, fruit);
    add(dest, c.dest);
    src.Sort(dest);
    EXPECT_EQ(texts(dest), c.want);
    EXPECT_EQ(texts(src), fruit);
  }

  CTOV_CStringArray mixed, out;
  add(mixed, {"ab", "", "a", "B", "ab"});
  mixed.Sort(out);
  EXPECT_EQ(texts(out), (Texts{"", "B", "a", "ab", "ab"}));

  // Bytes order as unsigned values on every host, whether char is signed
  // (x86-64) or not (armhf, s390x): 0xE9 and 0x80 come after 0x7F.
  CTOV_CStringArray high, ordered;
  add(high, {"\xE9t\xE9", "zoo", "\x80", "\x7F", "a\xFF", "a\x01"});
  high.Sort(ordered);
  EXPECT_EQ(texts(ordered),
            (Texts{"a\x01", "a\xFF", "zoo", "\x7F", "\x80", "\xE9t\xE9"}));

  CTOV_CStringArray empty, dest;
  add(dest, {"z"});
  empty.Sort(dest);
  EXPECT_EQ(texts(dest), (Texts{"z"}));

  // Into itself: the sorted copies follow the original elements.
  CTOV_CStringArray self;
  add(self, {"b", "c", "a"});
  self.Sort(self);
  EXPECT_EQ(texts(self), (Texts{"b", "c", "a", "a", "b", "c"}));
}

TEST(StringArray, CompareFunctionHasStrcmpSign) {
  CTOV_CString a("apple"), b("Apple"), c("apple");
  CTOV_CString const *pa = &a, *pb = &b, *pc = &c;
  EXPECT_GT(CStringCompare(&pa, &pb), 0);
  EXPECT_LT(CStringCompare(&pb, &pa), 0);
  EXPECT_EQ(CStringCompare(&pa, &pc), 0);
}

TEST(Arrays, ConstRangesFillContainersAndGoToAlgorithms) {
  CTOV_CPtrArray ptrs;
  fill(ptrs, {A, B, A, D});
  CTOV_CPtrArray const &pview = ptrs;
  EXPECT_EQ(Ptrs(pview.begin(), pview.end()), (Ptrs{A, B, A, D}));
  Ptrs looped;
  for (void *p : pview)
    looped.push_back(p);
  EXPECT_EQ(looped, (Ptrs{A, B, A, D}));
  EXPECT_EQ(
      std::count_if(pview.begin(), pview.end(), [](void *p) { return p == A; }),
      2);
  EXPECT_EQ(
      std::find_if(pview.begin(), pview.end(), [](void *p) { return p == D; }) -
          pview.begin(),
      3);
  EXPECT_EQ(std::find(pview.begin(), pview.end(), X), pview.end());

  CTOV_CStringArray names;
  add(names, {"pear", "fig", "plum"});
  CTOV_CStringArray const &sview = names;
  std::vector<CTOV_CString> const copies(sview.begin(), sview.end());
  Texts copied;
  for (CTOV_CString const &s : copies)
    copied.emplace_back(s.m_pszText);
  EXPECT_EQ(copied, (Texts{"pear", "fig", "plum"}));
  EXPECT_NE(copies[0].m_pszText, names.m_pData[0].m_pszText); // own buffers
  Texts looped2;
  for (CTOV_CString const &s : sview)
    looped2.emplace_back(s.m_pszText);
  EXPECT_EQ(looped2, texts(names));
  EXPECT_EQ(std::count_if(sview.begin(), sview.end(),
                          [](CTOV_CString const &s) {
                            return std::strlen(s.m_pszText) == 4;
                          }),
            2);
  EXPECT_EQ(std::find_if(sview.begin(), sview.end(),
                         [](CTOV_CString const &s) {
                           return std::strcmp(s.m_pszText, "fig") == 0;
                         }) -
                sview.begin(),
            1);

  CTOV_CPtrArray const none;
  EXPECT_TRUE(Ptrs(none.begin(), none.end()).empty());
}

TEST(Arrays, RangeForVisitsTheElementsInOrder) {
  int a = 0, b = 0;
  CTOV_CPtrArray ptrs;
  for (void *p : ptrs) // no storage: an empty range
    ADD_FAILURE() << p;
  ptrs.SetAtGrow(0, &a);
  ptrs.SetAtGrow(2, &b);
  std::vector<void *> seen;
  for (void *p : ptrs)
    seen.push_back(p);
  EXPECT_EQ(seen, (std::vector<void *>{&a, nullptr, &b}));

  CTOV_CStringArray names;
  names.Add("x");
  names.Add("y");
  names.SetSize(1); // the spare slot keeps "y" but is no element
  std::string joined;
  for (CTOV_CString &s : names) {
    s += "!"; // the slots themselves
    joined += s.m_pszText;
  }
  EXPECT_EQ(joined, "x!");
  CTOV_CStringArray const &view = names;
  for (CTOV_CString const &s : view)
    EXPECT_STREQ(s.m_pszText, "x!");
}

} // namespace

// The pointer map: hashing, the lazy bucket array, the association pool and
// its release, iteration order and removal while iterating, and the reports
// of broken preconditions with what the map does after them.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <mcl/mcl_cmap.h>

#include "capture.h"

namespace {

char const kFile[] = "libobj/mcl/mcl_cmap.cpp";

using Map = CTOV_CMapPtrToPtr;
using Assoc = CTOV_CMapPtrToPtr::CTOV_CAssoc;

// Key values are never dereferenced, so any number serves as a key.
void *key(std::uintptr_t v) { return reinterpret_cast<void *>(v); }
// A key whose hash is h (the pointer shifted right by 4).
void *keyWithHash(std::uint32_t h) { return key(std::uintptr_t(h) << 4); }

int blocks(Map const &m) {
  int n = 0;
  for (CTOV_CPlex *p = m.m_pBlockChain; p; p = p->pNext)
    ++n;
  return n;
}

// Keys in the order the iteration visits them.
std::vector<void *> visit(Map const &m) {
  std::vector<void *> keys;
  __POSITION *pos = m.GetStartPosition();
  while (pos) {
    void *k = nullptr, *v = nullptr;
    m.GetNextAssoc(pos, k, v);
    keys.push_back(k);
  }
  return keys;
}

void expectUnallocated(Map const &m) {
  EXPECT_EQ(m.m_pHashTable, nullptr);
  EXPECT_EQ(m.m_pBlockChain, nullptr);
  EXPECT_EQ(m.m_pFreeList, nullptr);
  EXPECT_EQ(m.m_nCount, 0);
}

TEST(PtrMap, NewMapAllocatesNothing) {
  Map m;
  EXPECT_EQ(m.m_nHashTableSize, 17u);
  EXPECT_EQ(m.m_nBlockSize, 10);
  EXPECT_EQ(m.GetRuntimeClass(), nullptr);
  void *v = key(0x77);
  unsigned u = 99;
  EXPECT_EQ(m.Lookup(key(0x40), v), 0);
  EXPECT_EQ(v, key(0x77));
  EXPECT_EQ(m.LookupUINT(key(0x40), u), 0);
  EXPECT_EQ(u, 99u);
  EXPECT_EQ(m.RemoveKey(key(0x40)), 0);
  unsigned bucket = 1000;
  EXPECT_EQ(m.GetAssocAt(key(0x40), bucket), nullptr);
  EXPECT_EQ(bucket, 4u); // stored even without a bucket array
  EXPECT_EQ(m.GetStartPosition(), nullptr);
  expectUnallocated(m);
}

TEST(PtrMap, HashIsTheLow32BitsShiftedByFour) {
  struct Case {
    std::uintptr_t key;
    std::uint32_t hash;
  } const cases[] = {{0x0, 0x0},
                     {0xF, 0x0},
                     {0x10, 0x1},
                     {0x12345678, 0x01234567},
                     {0xFFFFFFFF, 0x0FFFFFFF},
                     {std::uintptr_t(0xABCD00000120ull), 0x12}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Map::HashKey(key(c.key)), c.hash);
    Map m;
    unsigned bucket;
    m.GetAssocAt(key(c.key), bucket);
    EXPECT_EQ(bucket, c.hash % 17);
  }
}

TEST(PtrMap, InsertLookupAndAssignThroughTheSlot) {
  Map m;
  void *&slot = m[key(0x100)];
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(m.m_nCount, 1);
  ASSERT_NE(m.m_pHashTable, nullptr);
  void *v = key(1);
  EXPECT_EQ(m.Lookup(key(0x100), v), 1);
  EXPECT_EQ(v, nullptr);
  unsigned u = 7;
  EXPECT_EQ(m.LookupUINT(key(0x100), u), 1);
  EXPECT_EQ(u, 0u); // handed out as 0 and never written by the map

  slot = key(0xBEEF);
  EXPECT_EQ(m.Lookup(key(0x100), v), 1);
  EXPECT_EQ(v, key(0xBEEF));
  EXPECT_EQ(&m[key(0x100)], &slot);
  EXPECT_EQ(m.m_nCount, 1);

  // Null is an ordinary key.
  m[nullptr] = key(0x5);
  EXPECT_EQ(m.Lookup(nullptr, v), 1);
  EXPECT_EQ(v, key(0x5));
  EXPECT_EQ(m.RemoveKey(nullptr), 1);
  EXPECT_EQ(m.Lookup(nullptr, v), 0);
  EXPECT_EQ(m.RemoveKey(nullptr), 0);
  EXPECT_EQ(m.m_nCount, 1);
}

TEST(PtrMap, KeysInOneSixteenByteSpanShareABucket) {
  Map m;
  char span[32];
  auto base = reinterpret_cast<std::uintptr_t>(span + 15) & ~std::uintptr_t(15);
  void *k1 = key(base), *k2 = key(base + 9);
  m[k1] = key(1);
  m[k2] = key(2);
  unsigned b1, b2;
  Assoc *a1 = m.GetAssocAt(k1, b1);
  Assoc *a2 = m.GetAssocAt(k2, b2);
  EXPECT_EQ(b1, b2);
  ASSERT_NE(a1, nullptr);
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(a1->nBucket, b1);
  EXPECT_EQ(m.m_pHashTable[b1], a2); // the newer one heads the chain
  EXPECT_EQ(a2->pNext, a1);
  void *v;
  EXPECT_EQ(m.Lookup(k1, v), 1);
  EXPECT_EQ(v, key(1));
  EXPECT_EQ(m.Lookup(k2, v), 1);
  EXPECT_EQ(v, key(2));
  EXPECT_EQ(m.RemoveKey(k2), 1); // removing the head keeps the rest
  EXPECT_EQ(m.Lookup(k1, v), 1);
}

TEST(PtrMap, PoolIsCarvedPerBlockAndReleasedAtCountZero) {
  Map m(2);
  m[key(0x10)] = key(1);
  ASSERT_EQ(blocks(m), 1);
  // Threaded lowest address first: the first association is handed out,
  // the next higher one heads the free list and ends it.
  auto *carved = static_cast<Assoc *>(m.m_pBlockChain->data());
  unsigned b;
  EXPECT_EQ(m.GetAssocAt(key(0x10), b), carved);
  EXPECT_EQ(m.m_pFreeList, carved + 1);
  EXPECT_EQ(carved[1].pNext, nullptr);

  m[key(0x20)] = key(2);
  EXPECT_EQ(m.m_pFreeList, nullptr);
  EXPECT_EQ(blocks(m), 1);
  m[key(0x30)] = key(3);
  EXPECT_EQ(blocks(m), 2);
  EXPECT_EQ(m.m_nCount, 3);

  EXPECT_EQ(m.RemoveKey(key(0x20)), 1);
  EXPECT_EQ(m.RemoveKey(key(0x10)), 1);
  EXPECT_EQ(blocks(m), 2); // blocks stay while the map holds keys
  EXPECT_EQ(m.RemoveKey(key(0x30)), 1);
  expectUnallocated(m);

  m.InitHashTable(23, 0);
  m[key(0x40)] = key(4);
  ASSERT_NE(m.m_pHashTable, nullptr);
  EXPECT_EQ(m.m_nHashTableSize, 23u);
  EXPECT_EQ(m.GetAssocAt(key(0x40), b)->nBucket, 4u % 23u);
  EXPECT_EQ(blocks(m), 1);
}

TEST(PtrMap, MostRecentlyFreedIsHandedOutFirst) {
  Map m;
  m[key(0x10)];
  m[key(0x20)];
  m[key(0x30)];
  unsigned b;
  Assoc *second = m.GetAssocAt(key(0x20), b);
  Assoc *first = m.GetAssocAt(key(0x10), b);
  m.RemoveKey(key(0x20));
  m.RemoveKey(key(0x10));
  m[key(0x50)];
  EXPECT_EQ(m.GetAssocAt(key(0x50), b), first);
  m[key(0x60)] = key(6);
  EXPECT_EQ(m.GetAssocAt(key(0x60), b), second);
  EXPECT_EQ(m.GetAssocAt(key(0x60), b)->uintValue, 0u);
  EXPECT_EQ(m.GetAssocAt(key(0x50), b)->value, nullptr); // cleared on reuse
}

TEST(PtrMap, InitHashTableSizesTheNextBucketArray) {
  Map lazy;
  lazy.InitHashTable(5, 0);
  EXPECT_EQ(lazy.m_pHashTable, nullptr);
  EXPECT_EQ(lazy.m_nHashTableSize, 5u);
  for (std::uint32_t h = 0; h < 12; ++h)
    lazy[keyWithHash(h)] = keyWithHash(h);
  unsigned b;
  for (std::uint32_t h = 0; h < 12; ++h)
    EXPECT_EQ(lazy.GetAssocAt(keyWithHash(h), b)->nBucket, h % 5);

  Map now;
  now.InitHashTable(31); // allocated at once by default
  ASSERT_NE(now.m_pHashTable, nullptr);
  for (unsigned i = 0; i < 31; ++i)
    EXPECT_EQ(now.m_pHashTable[i], nullptr);
  EXPECT_EQ(now.GetStartPosition(), nullptr); // allocated but empty
  now.InitHashTable(7, 0);                    // releases the empty array
  EXPECT_EQ(now.m_pHashTable, nullptr);
}

TEST(PtrMap, IterationOrderBucketsUpNewestFirst) {
  Map one;
  std::vector<void *> inserted;
  for (std::uint32_t i = 0; i < 5; ++i) { // hashes 3, 20, 37 ...: bucket 3
    inserted.push_back(keyWithHash(3 + 17 * i));
    one[inserted.back()] = key(i);
  }
  std::reverse(inserted.begin(), inserted.end());
  EXPECT_EQ(visit(one), inserted);

  Map two;
  two[keyWithHash(9)];
  two[keyWithHash(2)];
  EXPECT_EQ(visit(two), (std::vector<void *>{keyWithHash(2), keyWithHash(9)}));

  // Mixed buckets, checked against an order built independently: bucket
  // ascending, then insertion order reversed.
  Map mixed;
  std::uint32_t const hashes[] = {16, 0, 33, 5, 17, 50, 22, 1, 67, 39};
  std::vector<std::pair<std::uint32_t, int>> expect;
  int n = 0;
  for (std::uint32_t h : hashes) {
    mixed[keyWithHash(h)] = keyWithHash(h);
    expect.push_back({h % 17, -n++});
  }
  std::vector<std::size_t> idx(expect.size());
  for (std::size_t i = 0; i < idx.size(); ++i)
    idx[i] = i;
  std::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    return expect[a] < expect[b];
  });
  std::vector<void *> want;
  for (std::size_t i : idx)
    want.push_back(keyWithHash(hashes[i]));
  EXPECT_EQ(visit(mixed), want);

  __POSITION *pos = mixed.GetStartPosition();
  EXPECT_EQ(pos, posBeforeStart);
  void *k, *v;
  mixed.GetNextAssoc(pos, k, v);
  EXPECT_EQ(v, k); // each value is its own key here
}

TEST(PtrMap, RemovingTheKeyJustReturnedKeepsTheIteration) {
  Map m(3);
  std::vector<void *> all;
  for (std::uint32_t h : {4u, 21u, 38u, 7u, 16u, 0u, 33u}) {
    all.push_back(keyWithHash(h));
    m[all.back()] = key(h);
  }
  std::vector<void *> const order = visit(m);
  ASSERT_EQ(order.size(), all.size());

  // Remove every second key as it is returned; then every key that is left.
  std::vector<void *> seen;
  __POSITION *pos = m.GetStartPosition();
  for (int i = 0; pos; ++i) {
    void *k, *v;
    m.GetNextAssoc(pos, k, v);
    seen.push_back(k);
    if (i % 2 == 0) {
      EXPECT_EQ(m.RemoveKey(k), 1);
    }
  }
  EXPECT_EQ(seen, order);
  EXPECT_EQ(m.m_nCount, 3);

  seen.clear();
  pos = m.GetStartPosition();
  while (pos) {
    void *k, *v;
    m.GetNextAssoc(pos, k, v);
    seen.push_back(k);
    EXPECT_EQ(m.RemoveKey(k), 1);
  }
  EXPECT_EQ(seen, (std::vector<void *>{order[1], order[3], order[5]}));
  expectUnallocated(m); // the last removal released everything
}

TEST(PtrMap, IterationFaultsReportAndEndTheIteration) {
  mcltest::AssertCapture cap;
  void *k = key(0xA), *v = key(0xB);

  Map none;
  __POSITION *pos = posBeforeStart;
  none.GetNextAssoc(pos, k, v);
  EXPECT_EQ(pos, nullptr);
  mcltest::expectReports(cap, {"m_pHashTable != NULL"}, kFile);
  cap.clear();

  Map empty;
  empty.InitHashTable(17);
  pos = posBeforeStart;
  empty.GetNextAssoc(pos, k, v); // every bucket empty
  EXPECT_EQ(pos, nullptr);
  Map full;
  full[key(0x10)] = key(0x20);
  pos = nullptr;
  full.GetNextAssoc(pos, k, v);
  EXPECT_EQ(pos, nullptr);
  mcltest::expectReports(cap, {"pAssocRet != NULL", "pAssocRet != NULL"},
                         kFile);
  EXPECT_EQ(k, key(0xA));
  EXPECT_EQ(v, key(0xB));
}

TEST(PtrMap, InitHashTableFaultsLeaveTheMapAlone) {
  mcltest::AssertCapture cap;
  Map m;
  m[key(0x10)] = key(1);
  Assoc **const table = m.m_pHashTable;
  m.InitHashTable(5);
  mcltest::expectReports(cap, {"m_nCount == 0"}, kFile);
  cap.clear();
  // Reported, but nothing was dropped: same buckets, the key is found.
  EXPECT_EQ(m.m_pHashTable, table);
  EXPECT_EQ(m.m_nHashTableSize, 17u);
  void *v;
  EXPECT_EQ(m.Lookup(key(0x10), v), 1);

  m.InitHashTable(0); // both tests report on their own
  mcltest::expectReports(cap, {"m_nCount == 0", "nHashSize > 0"}, kFile);
  cap.clear();
  m.RemoveKey(key(0x10));
  m.InitHashTable(0, 0);
  mcltest::expectReports(cap, {"nHashSize > 0"}, kFile);
  EXPECT_EQ(m.m_nHashTableSize, 17u);
  expectUnallocated(m);
}

TEST(PtrMap, BlockSizeWithoutRoomStillInserts) {
  mcltest::AssertCapture cap;
  Map m(0);
  m[key(0x10)] = key(1);
  m[key(0x20)] = key(2);
  auto reports = cap.reports();
  ASSERT_EQ(reports.size(), 5u);
  mcltest::expectReport(reports[0], "nBlockSize > 0", kFile);
  for (int i : {1, 3})
    mcltest::expectReport(reports[i], "nMax > 0 && cbElement > 0",
                          "libobj/mcl/mcl_cplex.cpp");
  for (int i : {2, 4})
    mcltest::expectReport(reports[i], "m_pFreeList != NULL", kFile);
  void *v;
  EXPECT_EQ(m.Lookup(key(0x10), v), 1);
  EXPECT_EQ(v, key(1));
  EXPECT_EQ(m.Lookup(key(0x20), v), 1);
  EXPECT_EQ(v, key(2));
  EXPECT_EQ(m.RemoveKey(key(0x10)), 1);
  EXPECT_EQ(m.RemoveKey(key(0x20)), 1);
  expectUnallocated(m);
}

TEST(PtrMap, CountIsKeptBetweenZeroAndIntMax) {
  mcltest::AssertCapture cap;
  Map m;
  m[key(0x10)];
  m.m_nCount = INT_MAX; // stands for a map that cannot count any higher
  m[key(0x20)];
  mcltest::expectReports(cap, {"m_nCount > 0"}, kFile);
  EXPECT_EQ(m.m_nCount, INT_MAX);
  cap.clear();

  // A count that would go negative ends at 0, which releases everything.
  m.m_nCount = 0;
  EXPECT_EQ(m.RemoveKey(key(0x20)), 1);
  mcltest::expectReports(cap, {"m_nCount >= 0"}, kFile);
  expectUnallocated(m);
}

TEST(PtrMap, RemoveAllKeepsSizes) {
  Map m(4);
  m.InitHashTable(9);
  for (std::uint32_t h = 0; h < 10; ++h)
    m[keyWithHash(h)];
  m.RemoveAll();
  expectUnallocated(m);
  EXPECT_EQ(m.m_nHashTableSize, 9u);
  EXPECT_EQ(m.m_nBlockSize, 4);
  m.RemoveAll(); // nothing left to release
  m[key(0x10)];
  EXPECT_EQ(m.m_nCount, 1);
}

} // namespace

// ---- string-keyed map template ----

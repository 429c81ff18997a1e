// The pointer map: hashing, the lazy bucket array, the association pool and
// its release, iteration order and removal while iterating, and the reports
// of broken preconditions with what the map does after them.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmap_template.h>

#include "archive_io.h"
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
  } const cases[] = {
    {0x0, 0x0},
    {0xF, 0x0},
    {0x10, 0x1},
    {0x12345678, 0x01234567},
    {0xFFFFFFFF, 0x0FFFFFFF},
#if UINTPTR_MAX > 0xFFFFFFFFu
    // A 64-bit pointer loses its high 32 bits.
    {std::uintptr_t(0xABCD00000120ull), 0x12},
#else
    // A 32-bit pointer (armhf) is hashed whole.
    {std::uintptr_t(0xABCD0120u), 0x0ABCD012},
#endif
  };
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

static_assert(
    std::is_same_v<std::iterator_traits<Map::const_iterator>::iterator_category,
                   std::input_iterator_tag> &&
        std::is_same_v<std::iterator_traits<Map::const_iterator>::value_type,
                       std::pair<void *, void *>> &&
        std::is_same_v<
            std::iterator_traits<Map::const_iterator>::difference_type,
            std::ptrdiff_t>,
    "the pointer map's iterator has the standard iterator types");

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
// The string-keyed map template: key texts, hash and buckets, iteration,
// release of keys, reports from the header, the stored form and its loading.
#include <cstring>
#include <string>
#include <utility>

#include <mcl/exception.h>
#include <mcl/mcl_carccore.h>
#include <platform/fxstr.h>

namespace {

using StrMap = CTOV_CMap<fxStr, const char *, int, int>;
using MutMap = CTOV_CMap<fxStr, char *, int, int>;

char const kMapFile[] = "libobj/mcl/mcl_cmap.h";

// The map's entries in iteration order, as (key, value) pairs.
template <class M>
std::vector<std::pair<std::string, int>> mapEntries(M const &m) {
  std::vector<std::pair<std::string, int>> out;
  __POSITION *pos = m.GetStartPosition();
  while (pos) {
    fxStr key;
    int value = -1;
    m.GetNextAssoc(pos, key, value);
    out.emplace_back(key.c_str(), value);
  }
  return out;
}

// The hash, as an independent reference: 32-bit shift-and-xor over bytes.
std::uint32_t referenceHash(std::string const &text) {
  std::uint32_t h = 0;
  for (unsigned char c : text)
    h = std::uint32_t(h << 1) ^ c;
  return h;
}

TEST(CMap, KeysAreCopiedTextsNotBuffers) {
  StrMap m;
  char one[] = "abc", two[] = "abc";
  m.SetAt(one, 7);
  int v = 0;
  EXPECT_EQ(m.Lookup(two, v), 1);
  EXPECT_EQ(v, 7);
  one[0] = 'X'; // the map kept its own copy
  EXPECT_EQ(m.Lookup("abc", v), 1);
  EXPECT_EQ(m.Lookup("Xbc", v), 0);
  EXPECT_STREQ(one, "Xbc");
  EXPECT_STREQ(two, "abc");
  v = 99;
  EXPECT_EQ(m.Lookup("ab", v), 0);
  EXPECT_EQ(v, 99); // a miss leaves the output alone
}

TEST(CMap, HashAndBucketsOfTexts) {
  std::string const longText(40, 'z'); // bits shift out of the 32-bit hash
  struct {
    std::string text;
    std::uint32_t hash;
    unsigned bucket;
  } const cases[] = {
      {"abc", 291, 2},
      {"ab", 160, 7},
      {"a", 97, 12},
      {"ba", 165, 12},
      {"\xE9", 233, 12},
      {"", 0, 0},
      {longText, referenceHash(longText), referenceHash(longText) % 17},
  };
  StrMap m;
  EXPECT_EQ(m.GetHashTableSize(), 17u);
  for (auto const &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrMap::HashKey(c.text.c_str()), c.hash);
    unsigned nBucket = 999;
    EXPECT_EQ(m.GetAssocAt(c.text.c_str(), nBucket), nullptr);
    EXPECT_EQ(nBucket, c.bucket); // reported also without a bucket array
    m[c.text.c_str()] = 1;
    StrMap::CTOV_CAssoc *a = m.GetAssocAt(c.text.c_str(), nBucket);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->nBucket, c.bucket);
    EXPECT_TRUE(a->key == c.text.c_str());
  }
  EXPECT_EQ(StrMap::HashKey(nullptr), 0u);
}

// Texts with the same full hash, texts with the same bucket only, and the
// empty text, through SetAt, Lookup, operator[] and RemoveKey, against a
// model: a key is found exactly when its text was entered and not removed,
// with its own value, whatever other keys share its hash.
TEST(CMap, KeysSharingTheirHashStayDistinct) {
  std::string const tail(32, 't'); // the hash keeps only the last 32 bytes
  std::vector<std::string> keys;
  for (int i = 0; i < 60; ++i)
    keys.push_back("c" + std::to_string(i) + tail); // one full hash
  for (int i = 0; i < 30; ++i)
    keys.push_back("k" + std::to_string(i)); // buckets shared mod 7
  keys.push_back("");
  ASSERT_EQ(referenceHash(keys[0]), referenceHash(keys[59]));
  StrMap m;
  m.InitHashTable(7);
  std::map<std::string, int> model;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    m.SetAt(keys[i].c_str(), int(i));
    model[keys[i]] = int(i);
  }
  for (std::size_t i = 0; i < keys.size(); i += 3) {
    EXPECT_EQ(m.RemoveKey(keys[i].c_str()), 1);
    model.erase(keys[i]);
  }
  for (std::size_t i = 1; i < keys.size(); i += 4) {
    m[keys[i].c_str()] += 1000;
    model[keys[i]] += 1000;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    int v = -1;
    auto const it = model.find(keys[i]);
    ASSERT_EQ(m.Lookup(keys[i].c_str(), v), it != model.end() ? 1 : 0);
    if (it != model.end()) {
      EXPECT_EQ(v, it->second);
    }
  }
  std::string const other = "c60" + tail; // same hash, never entered
  ASSERT_EQ(referenceHash(other), referenceHash(keys[0]));
  int v = -1;
  EXPECT_EQ(m.Lookup(other.c_str(), v), 0);
  EXPECT_EQ(m.RemoveKey(other.c_str()), 0);
  EXPECT_EQ(m.GetCount(), int(model.size()));
}

#if UINTPTR_MAX > 0xFFFFFFFFu
namespace {
// Where an association's note sends a lookup's prefetch, or null.
StrMap::CTOV_CAssoc const *noted(StrMap::CTOV_CAssoc const &a) {
  if (a.nAhead == 0)
    return nullptr;
  return reinterpret_cast<StrMap::CTOV_CAssoc const *>(
      reinterpret_cast<std::uintptr_t>(&a) +
      static_cast<std::uintptr_t>(std::intptr_t(a.nAhead) * 8));
}
} // namespace

// Each association notes the one kAhead places further down its chain (or
// none near the chain's end) after insertions at the head and removals at
// the head, inside and at the end of chains; the text check beside it
// tells apart keys whose HashKey is the same. Notes made wrong by hand
// change no result of a lookup, insertion or removal.
TEST(CMap, ChainNotesPointAFewPlacesAheadAndNeverDecide) {
  constexpr std::size_t kAhead =
      mcl::detail::CTextKeys<StrMap::CTOV_CAssoc, const char *>::kAhead;
  std::string const tail(32, 't');
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i)
    keys.push_back("c" + std::to_string(i) + tail); // one HashKey
  for (int i = 0; i < 40; ++i)
    keys.push_back("k" + std::to_string(i));
  StrMap m;
  m.InitHashTable(3);
  std::map<std::string, int> model;
  auto const expectNotes = [&] {
    for (std::uint32_t b = 0; b < m.m_nHashTableSize; ++b) {
      std::vector<StrMap::CTOV_CAssoc const *> chain;
      for (auto const *p = m.m_pHashTable[b]; p; p = p->pNext)
        chain.push_back(p);
      for (std::size_t i = 0; i < chain.size(); ++i) {
        SCOPED_TRACE(chain[i]->key.c_str());
        EXPECT_EQ(noted(*chain[i]),
                  i + kAhead < chain.size() ? chain[i + kAhead] : nullptr);
      }
    }
  };
  auto const expectModel = [&] {
    EXPECT_EQ(m.GetCount(), int(model.size()));
    for (auto const &k : keys) {
      int v = -1;
      auto const it = model.find(k);
      ASSERT_EQ(m.Lookup(k.c_str(), v), it != model.end() ? 1 : 0) << k;
      if (it != model.end()) {
        EXPECT_EQ(v, it->second) << k;
      }
    }
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    m.SetAt(keys[i].c_str(), int(i));
    model[keys[i]] = int(i);
  }
  expectNotes();
  // Newest first in each chain: the last keys entered are near the heads,
  // the first ones at the ends, the others in between.
  for (std::size_t i : {79u, 39u, 0u, 40u, 20u, 60u, 21u, 61u, 22u, 5u, 45u}) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(m.RemoveKey(keys[i].c_str()), 1);
    model.erase(keys[i]);
    expectNotes();
  }
  expectModel();
  // Notes pointing anywhere: the same answers.
  std::uint32_t n = 12345;
  for (std::uint32_t b = 0; b < m.m_nHashTableSize; ++b)
    for (auto *p = m.m_pHashTable[b]; p; p = p->pNext)
      p->nAhead = std::int32_t(n = n * 1103515245u + 12345u);
  expectModel();
  for (std::size_t i = 1; i < keys.size(); i += 7) {
    m.RemoveKey(keys[i].c_str());
    model.erase(keys[i]);
  }
  m.SetAt("c99", 99);
  model["c99"] = 99;
  keys.push_back("c99");
  expectModel();
}
#endif

TEST(CMap, SubscriptInsertsZeroOnceAndReturnsTheSameSlot) {
  MutMap m; // keys passed as char*
  char k1[] = "key", k2[] = "key";
  int &slot = m[k1];
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(m.GetCount(), 1);
  slot = 41;
  int &again = m[k2];
  EXPECT_EQ(&again, &slot);
  EXPECT_EQ(m.GetCount(), 1);
  ++again;
  int v = 0;
  EXPECT_EQ(m.Lookup(k1, v), 1);
  EXPECT_EQ(v, 42);
  m.SetAt(k2, 5); // SetAt replaces, it does not add
  EXPECT_EQ(m.GetCount(), 1);
  EXPECT_EQ(m[k1], 5);
  EXPECT_EQ(m.IsEmpty(), 0);
  EXPECT_EQ(m.RemoveKey(k2), 1);
  EXPECT_EQ(m.IsEmpty(), 1);
}

TEST(CMap, RemovingEveryKeyReleasesEverything) {
  StrMap m(2);
  std::string const big(300, 'k'); // key texts that own heap blocks
  std::string const keys[] = {big + "1", big + "2", big + "3"};
  EXPECT_EQ(m.RemoveKey("none"), 0); // no bucket array yet: nothing made
  EXPECT_EQ(m.m_pHashTable, nullptr);
  for (auto const &k : keys)
    m[k.c_str()] = 1;
  ASSERT_NE(m.m_pBlockChain, nullptr);
  ASSERT_NE(m.m_pBlockChain->pNext, nullptr); // block size 2: two blocks
  EXPECT_EQ(m.m_pBlockChain->pNext->pNext, nullptr);
  EXPECT_EQ(m.RemoveKey("none"), 0);
  EXPECT_EQ(m.RemoveKey(keys[1].c_str()), 1);
  EXPECT_EQ(m.RemoveKey(keys[1].c_str()), 0);
  EXPECT_EQ(m.RemoveKey(keys[0].c_str()), 1);
  EXPECT_NE(m.m_pHashTable, nullptr);
  EXPECT_EQ(m.RemoveKey(keys[2].c_str()), 1);
  // The sanitizer build checks that every key text was released.
  EXPECT_EQ(m.m_pHashTable, nullptr);
  EXPECT_EQ(m.m_pBlockChain, nullptr);
  EXPECT_EQ(m.m_pFreeList, nullptr);
  EXPECT_EQ(m.GetStartPosition(), nullptr);
  EXPECT_EQ(m.GetHashTableSize(), 17u);

  m.InitHashTable(5, 0); // the next insertion allocates 5 buckets
  EXPECT_EQ(m.m_pHashTable, nullptr);
  m["abc"] = 2;
  unsigned nBucket;
  ASSERT_NE(m.GetAssocAt("abc", nBucket), nullptr);
  EXPECT_EQ(nBucket, 291u % 5);
  m.RemoveAll();
  EXPECT_EQ(m.GetCount(), 0);
  EXPECT_EQ(m.m_pHashTable, nullptr);
  m["left for the destructor"] = 1;
}

static_assert(
    std::is_same_v<
        std::iterator_traits<StrMap::const_iterator>::iterator_category,
        std::input_iterator_tag> &&
        std::is_same_v<std::iterator_traits<StrMap::const_iterator>::value_type,
                       std::pair<fxStr, int>>,
    "the map template's iterator has the standard iterator types");

TEST(CMap, BrokenPreconditionsAreReportedFromTheHeader) {
  mcltest::AssertCapture cap;
  {
    StrMap m(0); // still usable: one association per carving
    mcltest::expectReports(cap, {"nBlockSize > 0"}, kMapFile);
    cap.clear();
    m["x"] = 1;
    m["y"] = 2;
    // Per carving: the empty block, then the pool.
    EXPECT_EQ(cap.texts(),
              (std::vector<std::string>{
                  "nMax > 0 && cbElement > 0", "m_pFreeList != NULL",
                  "nMax > 0 && cbElement > 0", "m_pFreeList != NULL"}));
    mcltest::expectReport(cap.reports()[1], "m_pFreeList != NULL", kMapFile);
    EXPECT_EQ(mapEntries(m).size(), 2u);
    cap.clear();
  }

  StrMap m;
  __POSITION *pos = nullptr;
  fxStr key;
  key = "untouched";
  int v = 77;
  m.GetNextAssoc(pos, key, v); // no bucket array
  mcltest::expectReports(cap, {"m_pHashTable != NULL"}, kMapFile);
  cap.clear();

  m.InitHashTable(17, 1); // allocated and empty
  pos = posBeforeStart;
  m.GetNextAssoc(pos, key, v);
  mcltest::expectReports(cap, {"pAssocRet != NULL"}, kMapFile);
  EXPECT_EQ(pos, nullptr);
  cap.clear();
  m.GetNextAssoc(pos, key, v); // a null position
  mcltest::expectReports(cap, {"pAssocRet != NULL"}, kMapFile);
  EXPECT_STREQ(key.c_str(), "untouched");
  EXPECT_EQ(v, 77);
  cap.clear();

  m["k"] = 3;
  StrMap::CTOV_CAssoc **table = m.m_pHashTable;
  m.InitHashTable(5, 1); // a populated map keeps its buckets
  m.InitHashTable(0, 0);
  mcltest::expectReports(
      cap, {"m_nCount == 0", "m_nCount == 0", "nHashSize > 0"}, kMapFile);
  EXPECT_EQ(m.m_pHashTable, table);
  EXPECT_EQ(m.GetHashTableSize(), 17u);
  EXPECT_EQ(m["k"], 3);
}

// ---- what both maps do alike, over their one core ----
// Each map kind names its keys: how a key goes in, and how a key that the
// iteration hands out is compared (a pointer as itself, a text by value).
template <class M> struct CoreKind;
template <> struct CoreKind<Map> {
  using In = void *;
  using Seen = void *;
  using KeyOut = void *;
  using Value = void *;
  static In in(Seen k) { return k; }
  static Seen seen(KeyOut k) { return k; }
  // Seven keys over few buckets of a 17-bucket table.
  static std::vector<Seen> sevenKeys() {
    std::vector<Seen> keys;
    for (std::uint32_t h : {4u, 21u, 38u, 7u, 16u, 0u, 33u})
      keys.push_back(keyWithHash(h));
    return keys;
  }
  // Four keys, two of them in one bucket, and their iteration order.
  static std::vector<Seen> fourKeys() {
    return {keyWithHash(9), keyWithHash(2), keyWithHash(19), keyWithHash(40)};
  }
  static std::vector<Seen> fourKeysInOrder() {
    return {keyWithHash(19), keyWithHash(2), keyWithHash(40), keyWithHash(9)};
  }
  // The value stored for the i-th of the four keys: its hash plus one.
  static Value value(std::size_t i) {
    return keyWithHash(std::uint32_t(
        reinterpret_cast<std::uintptr_t>(fourKeys()[i]) / 16 + 1));
  }
  // A value that names its key: the key itself.
  static Value valueFor(Seen k) { return k; }
  // The bucket of a 17-bucket table: the hash (the pointer's low 32 bits
  // shifted by four) modulo 17.
  static unsigned bucket(Seen k) {
    return (std::uint32_t(reinterpret_cast<std::uintptr_t>(k)) >> 4) % 17;
  }
  // Five keys of one bucket: hashes 3, 20, 37 ...
  static std::vector<Seen> oneBucketKeys() {
    std::vector<Seen> keys;
    for (std::uint32_t i = 0; i < 5; ++i)
      keys.push_back(keyWithHash(3 + 17 * i));
    return keys;
  }
  static std::vector<Seen> mixedKeys() {
    std::vector<Seen> keys;
    for (std::uint32_t h : {16u, 0u, 33u, 5u, 17u, 50u, 22u, 1u, 67u, 39u})
      keys.push_back(keyWithHash(h));
    return keys;
  }
  // Keys and their iteration order; then a key added to a bucket that holds
  // one of them, and where the iteration hands it out.
  static std::vector<Seen> orderKeys() {
    return {keyWithHash(9), keyWithHash(2)};
  }
  static std::vector<Seen> orderKeysInOrder() {
    return {keyWithHash(2), keyWithHash(9)};
  }
  static Seen newestKey() { return keyWithHash(19); }
  static std::size_t newestAt() { return 0; }
  // Keys in buckets 12, 9, 12 and 2, their order, and their values before
  // and after a refill: each key's hash times 3.
  static std::vector<Seen> rangeKeys() {
    return {keyWithHash(12), keyWithHash(9), keyWithHash(29), keyWithHash(2)};
  }
  static std::vector<Seen> rangeKeysInOrder() {
    return {keyWithHash(2), keyWithHash(9), keyWithHash(29), keyWithHash(12)};
  }
  static Value firstValue(Seen k) {
    return key(reinterpret_cast<std::uintptr_t>(k) / 16 * 3);
  }
  static Value refillValue(Seen k) { return firstValue(k); }
  // Values above 3 * 10: the keys with hashes 12 and 29.
  static bool counted(Value v) {
    return reinterpret_cast<std::uintptr_t>(v) > 30;
  }
  static Seen foundKey() { return keyWithHash(29); }
  static Seen missingKey() { return keyWithHash(5); }
};
template <> struct CoreKind<StrMap> {
  using In = char const *;
  using Seen = std::string;
  using KeyOut = fxStr;
  using Value = int;
  static In in(Seen const &k) { return k.c_str(); }
  static Seen seen(KeyOut const &k) { return k.c_str(); }
  static std::vector<Seen> sevenKeys() {
    return {"a", "b", "c", "ab", "ba", "abc", "cab"};
  }
  static std::vector<Seen> fourKeys() { return {"a", "ba", "abc", "ab"}; }
  static std::vector<Seen> fourKeysInOrder() {
    return {"abc", "ab", "ba", "a"};
  }
  static Value value(std::size_t i) { return int(i) + 1; }
  static Value valueFor(Seen const &k) { return int(k.size()); }
  static unsigned bucket(Seen const &k) { return referenceHash(k) % 17; }
  static std::vector<Seen> oneBucketKeys() { // bucket 12
    return {"a", "r", "ag", "at", "ba"};
  }
  static std::vector<Seen> mixedKeys() {
    return {"a", "abc", "ba", "",   "ab", "b",
            "c", "cab", "k1", "zz", "ka", "ac"};
  }
  static std::vector<Seen> orderKeys() { return {"a", "abc", "ba", "", "ab"}; }
  static std::vector<Seen> orderKeysInOrder() {
    return {"", "abc", "ab", "ba", "a"};
  }
  static Seen newestKey() { return "\xE9"; } // newest in bucket 12
  static std::size_t newestAt() { return 3; }
  static std::vector<Seen> rangeKeys() { return fourKeys(); }
  static std::vector<Seen> rangeKeysInOrder() { return fourKeysInOrder(); }
  // First the place in rangeKeys plus one, after the refill the length.
  static Value firstValue(Seen const &k) {
    std::vector<Seen> const keys = rangeKeys();
    return int(std::find(keys.begin(), keys.end(), k) - keys.begin()) + 1;
  }
  static Value refillValue(Seen const &k) { return int(k.size()); }
  static bool counted(Value v) { return v == 2; }
  static Seen foundKey() { return "ba"; }
  static Seen missingKey() { return "b"; }
};
// The map whose keys are passed as char*: each key text goes in from a
// writable copy that lives as long as the test program.
template <> struct CoreKind<MutMap> : CoreKind<StrMap> {
  using In = char *;
  static In in(Seen const &k) {
    static std::deque<std::string> texts;
    texts.push_back(k);
    return &texts.back()[0];
  }
};

// Iterates m from its start and calls f(key, value) with each entry the
// iteration hands out; f may remove the key it was given.
template <class M, class F> void forEachAssoc(M const &m, F f) {
  __POSITION *pos = m.GetStartPosition();
  while (pos) {
    typename CoreKind<M>::KeyOut k{};
    typename CoreKind<M>::Value v{};
    m.GetNextAssoc(pos, k, v);
    f(k, v);
  }
}

// The keys in the order the iteration hands them out.
template <class M>
std::vector<typename CoreKind<M>::Seen> visitKeys(M const &m) {
  std::vector<typename CoreKind<M>::Seen> keys;
  forEachAssoc(m, [&](auto const &k, auto const &) {
    keys.push_back(CoreKind<M>::seen(k));
  });
  return keys;
}

template <class M> class MapCore : public testing::Test {};
using CoreMaps = testing::Types<Map, StrMap, MutMap>;
TYPED_TEST_SUITE(MapCore, CoreMaps, );

TYPED_TEST(MapCore, RemovingTheKeyJustReturnedKeepsIterating) {
  using M = TypeParam;
  using K = CoreKind<M>;
  using Seen = typename K::Seen;
  {
    SCOPED_TRACE("every second key, then the rest, blocks of 3");
    M m(3);
    std::vector<Seen> const all = K::sevenKeys();
    for (std::size_t i = 0; i < all.size(); ++i)
      m[K::in(all[i])] = K::value(i % 4);
    std::vector<Seen> const order = visitKeys(m);
    ASSERT_EQ(order.size(), all.size());

    std::vector<Seen> seen;
    int i = 0;
    forEachAssoc(m, [&](auto const &k, auto const &) {
      seen.push_back(K::seen(k));
      if (i++ % 2 == 0) {
        EXPECT_EQ(m.RemoveKey(K::in(seen.back())), 1);
      }
    });
    EXPECT_EQ(seen, order);
    EXPECT_EQ(m.m_nCount, 3);

    seen.clear();
    forEachAssoc(m, [&](auto const &k, auto const &) {
      seen.push_back(K::seen(k));
      EXPECT_EQ(m.RemoveKey(K::in(seen.back())), 1);
    });
    EXPECT_EQ(seen, (std::vector<Seen>{order[1], order[3], order[5]}));
    // The last removal released everything.
    EXPECT_EQ(m.m_pHashTable, nullptr);
    EXPECT_EQ(m.m_pBlockChain, nullptr);
    EXPECT_EQ(m.m_pFreeList, nullptr);
    EXPECT_EQ(m.m_nCount, 0);
  }
  {
    SCOPED_TRACE("every key as it is returned");
    M m;
    std::vector<Seen> const four = K::fourKeys();
    for (std::size_t i = 0; i < four.size(); ++i)
      m[K::in(four[i])] = K::value(i);
    std::vector<Seen> seen;
    forEachAssoc(m, [&](auto const &k, auto const &) {
      seen.push_back(K::seen(k));
      EXPECT_EQ(m.RemoveKey(K::in(seen.back())), 1);
    });
    EXPECT_EQ(seen, K::fourKeysInOrder());
    EXPECT_EQ(m.GetCount(), 0);
    EXPECT_EQ(m.m_pHashTable, nullptr);
  }
}

// The iteration visits the buckets upward and each bucket's keys newest
// first, starting from posBeforeStart, and hands out each key's value.
TYPED_TEST(MapCore, IteratesBucketsUpwardNewestFirst) {
  using M = TypeParam;
  using K = CoreKind<M>;
  using Seen = typename K::Seen;
  using Entry = std::pair<Seen, typename K::Value>;
  auto fill = [](M &m, std::vector<Seen> const &keys) {
    for (Seen const &k : keys)
      m[K::in(k)] = K::valueFor(k);
  };
  auto entries = [](M const &m) {
    std::vector<Entry> e;
    forEachAssoc(m, [&](auto const &k, auto const &v) {
      e.emplace_back(K::seen(k), v);
    });
    return e;
  };
  {
    SCOPED_TRACE("keys of one bucket");
    std::vector<Seen> keys = K::oneBucketKeys();
    for (Seen const &k : keys)
      EXPECT_EQ(K::bucket(k), K::bucket(keys[0]));
    M one;
    fill(one, keys);
    std::reverse(keys.begin(), keys.end());
    EXPECT_EQ(visitKeys(one), keys);
  }
  {
    SCOPED_TRACE("keys in their order, then one more in a used bucket");
    M m;
    fill(m, K::orderKeys());
    std::vector<Entry> want;
    for (Seen const &k : K::orderKeysInOrder())
      want.emplace_back(k, K::valueFor(k));
    EXPECT_EQ(entries(m), want);
    Seen const newest = K::newestKey();
    m[K::in(newest)] = K::valueFor(newest);
    std::vector<Entry> const e = entries(m);
    ASSERT_EQ(e.size(), want.size() + 1);
    EXPECT_EQ(e[K::newestAt()], Entry(newest, K::valueFor(newest)));
  }
  {
    // Checked against an order built independently: bucket ascending, then
    // insertion order reversed.
    SCOPED_TRACE("mixed buckets");
    std::vector<Seen> const keys = K::mixedKeys();
    M mixed;
    fill(mixed, keys);
    std::vector<long> idx(keys.size());
    for (std::size_t i = 0; i < idx.size(); ++i)
      idx[i] = long(i);
    std::sort(idx.begin(), idx.end(), [&](long a, long b) {
      return std::make_pair(K::bucket(keys[std::size_t(a)]), -a) <
             std::make_pair(K::bucket(keys[std::size_t(b)]), -b);
    });
    std::vector<Seen> want;
    for (long i : idx)
      want.push_back(keys[std::size_t(i)]);
    EXPECT_EQ(visitKeys(mixed), want);

    __POSITION *pos = mixed.GetStartPosition();
    EXPECT_EQ(pos, posBeforeStart);
    typename K::KeyOut k{};
    typename K::Value v{};
    mixed.GetNextAssoc(pos, k, v);
    EXPECT_EQ(v, K::valueFor(K::seen(k)));
  }
}

// A const map's range fills containers and goes to the standard algorithms;
// each element is its own copy of the key, independent of the map, and the
// post-increment hands back the element it passed. Reading changes nothing.
TYPED_TEST(MapCore, ConstRangeFillsContainersAndGoesToAlgorithms) {
  using M = TypeParam;
  using K = CoreKind<M>;
  using Seen = typename K::Seen;
  using Entry = std::pair<Seen, typename K::Value>;
  using Element =
      typename std::iterator_traits<typename M::const_iterator>::value_type;
  auto entry = [](Element const &kv) {
    return Entry(K::seen(kv.first), kv.second);
  };
  std::vector<Seen> const keys = K::rangeKeys();
  M m;
  for (Seen const &k : keys)
    m[K::in(k)] = K::firstValue(k);
  M const &view = m;
  ASSERT_EQ(visitKeys(view), K::rangeKeysInOrder());
  std::vector<Entry> model;
  for (Seen const &k : K::rangeKeysInOrder())
    model.emplace_back(k, K::firstValue(k));

  std::vector<Element> const filled(view.begin(), view.end());
  m.RemoveAll();
  std::vector<Entry> copied;
  for (Element const &kv : filled)
    copied.push_back(entry(kv));
  EXPECT_EQ(copied, model);

  for (Seen const &k : keys)
    m[K::in(k)] = K::refillValue(k);
  model.clear();
  for (Seen const &k : K::rangeKeysInOrder())
    model.emplace_back(k, K::refillValue(k));
  std::vector<Entry> looped;
  for (auto const &kv : view)
    looped.push_back(entry(kv));
  EXPECT_EQ(looped, model);

  EXPECT_EQ(std::count_if(view.begin(), view.end(),
                          [](auto const &kv) { return K::counted(kv.second); }),
            2);
  auto const found = std::find_if(view.begin(), view.end(), [](auto const &kv) {
    return K::seen(kv.first) == K::foundKey();
  });
  ASSERT_TRUE(found != view.end());
  EXPECT_EQ(found->second, K::refillValue(K::foundKey()));
  EXPECT_TRUE(std::find_if(view.begin(), view.end(), [](auto const &kv) {
                return K::seen(kv.first) == K::missingKey();
              }) == view.end());

  auto it = view.begin();
  Element const first = *it++;
  EXPECT_EQ(entry(first), model[0]);
  EXPECT_EQ(entry(*it), model[1]);

  M const empty;
  std::vector<Element> const none(empty.begin(), empty.end());
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(view.GetCount(), 4); // reading the range changed nothing
}

// A range-for hands out each key (a copy, for texts) with its value in the
// iteration's order, and removing the key just visited keeps it going.
TYPED_TEST(MapCore, RangeForYieldsKeysAndValuesInIterationOrder) {
  using M = TypeParam;
  using K = CoreKind<M>;
  using Seen = typename K::Seen;
  std::vector<Seen> const four = K::fourKeys();
  std::vector<std::pair<Seen, typename K::Value>> model; // in the map's order
  for (Seen const &k : K::fourKeysInOrder())
    model.emplace_back(
        k, K::value(std::size_t(std::find(four.begin(), four.end(), k) -
                                four.begin())));
  {
    M m;
    for (std::size_t i = 0; i < four.size(); ++i)
      m[K::in(four[i])] = K::value(i);
    std::vector<std::pair<Seen, typename K::Value>> seen;
    for (auto const &[k, v] : m)
      seen.emplace_back(K::seen(k), v);
    EXPECT_EQ(seen, model);
    EXPECT_EQ(visitKeys(m), K::fourKeysInOrder());
  }
  M m;
  for (std::size_t i = 0; i < four.size(); ++i)
    m[K::in(four[i])] = K::value(i);
  std::vector<std::pair<Seen, typename K::Value>> seen;
  for (auto const &[k, v] : m) {
    seen.emplace_back(K::seen(k), v);
    // The key handed out outlives its removal.
    EXPECT_EQ(m.RemoveKey(K::in(K::seen(k))), 1);
  }
  EXPECT_EQ(seen, model);
  EXPECT_EQ(m.m_nCount, 0);
  EXPECT_TRUE(m.begin() == m.end());
  M empty;
  EXPECT_TRUE(empty.begin() == empty.end());
}

using mcltest::Bytes;
using mcltest::loadWith;
using mcltest::storeWith;

TEST(CMapArchive, EmptyMapStoresOnlyItsCount) {
  StrMap m;
  std::string out;
  EXPECT_EQ(storeWith([&](CTOV_CArchive &ar) { m.Serialize(ar); }, &out),
            (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(out, "CObject Serialize NYI\n");
}

TEST(CMapArchive, StoredFormIsCountThenKeyTextAndValuePerEntry) {
  StrMap m;
  m.SetAt("a", 1);
  m.SetAt("abc", 0x01020304);
  m.SetAt("ba", -2);
  // Iteration order: bucket 2 ("abc"), then bucket 12 newest first.
  Bytes const expect = {0, 0,   0,   3,                         // count
                        3, 'a', 'b', 'c',  1,    2,    3,    4, // "abc"
                        2, 'b', 'a', 0xFF, 0xFF, 0xFF, 0xFE,    // "ba"
                        1, 'a', 0,   0,    0,    1};            // "a"
  Bytes stored = storeWith([&](CTOV_CArchive &ar) { m.Serialize(ar); });
  EXPECT_EQ(stored, expect);

  StrMap back;
  std::string out;
  EXPECT_FALSE(loadWith(
                   stored, [&](CTOV_CArchive &ar) { back.Serialize(ar); }, &out)
                   .raised);
  EXPECT_EQ(out, "CObject Serialize NYI\n");
  // Loading inserts in stream order, so within bucket 12 the order turns.
  EXPECT_EQ(mapEntries(back), (std::vector<std::pair<std::string, int>>{
                                  {"abc", 0x01020304}, {"a", 1}, {"ba", -2}}));
}

// A program's own instance of the template (another value argument type),
// compiled from mcl_cmap_template.h: it behaves, stores, loads and reports
// as the library's instances do.
TEST(CMapArchive, AProgramsOwnInstanceWorksAsTheLibrarysDo) {
  using LongMap = CTOV_CMap<fxStr, const char *, int, long>;
  LongMap own;
  StrMap lib;
  struct Entry {
    char const *key;
    int value;
  } const entries[] = {{"a", 1}, {"abc", 0x01020304}, {"ba", -2}, {"", 7}};
  for (Entry const &e : entries) {
    own.SetAt(e.key, long(e.value));
    lib.SetAt(e.key, e.value);
  }
  EXPECT_EQ(mapEntries(own), mapEntries(lib));
  Bytes const stored = storeWith([&](CTOV_CArchive &ar) { own.Serialize(ar); });
  EXPECT_EQ(stored, storeWith([&](CTOV_CArchive &ar) { lib.Serialize(ar); }));

  LongMap back;
  back.InitHashTable(5);
  EXPECT_FALSE(
      loadWith(stored, [&](CTOV_CArchive &ar) { back.Serialize(ar); }).raised);
  for (Entry const &e : entries) {
    SCOPED_TRACE(e.key);
    int v = 0;
    EXPECT_EQ(back.Lookup(e.key, v), 1);
    EXPECT_EQ(v, e.value);
  }
  EXPECT_EQ(back.RemoveKey("abc"), 1);
  EXPECT_EQ(back.GetCount(), 3);

  mcltest::AssertCapture cap;
  LongMap none(0);
  EXPECT_EQ(none.GetCount(), 0);
  mcltest::expectReports(cap, {"nBlockSize > 0"}, kMapFile);
}

TEST(CMapArchive, StoringACountWithoutBucketsIsReported) {
  StrMap m;
  m.m_nCount = 1; // a count that no bucket array backs
  mcltest::AssertCapture cap;
  Bytes stored = storeWith([&](CTOV_CArchive &ar) { m.Serialize(ar); });
  m.m_nCount = 0;
  mcltest::expectReports(cap, {"m_pHashTable != NULL"}, kMapFile);
  EXPECT_EQ(stored, (Bytes{0, 0, 0, 1})); // the count, and no entry
}

TEST(CMapArchive, ManyKeysRoundTrip) {
  MutMap m(3); // char* keys, small blocks
  std::vector<std::string> keys = {"", std::string(300, 'L'),
                                   std::string(254, 'x'), std::string(255, 'y'),
                                   "\xE9\xFF\x01"};
  for (int i = 0; i < 500; ++i)
    keys.push_back("key" + std::to_string(i));
  int value = -250;
  for (auto &k : keys)
    m.SetAt(&k[0], value++);
  Bytes stored = storeWith([&](CTOV_CArchive &ar) { m.Serialize(ar); });
  // The 300-byte key is in the string form with the 4-byte length.
  Bytes const longForm = {0xFF, 0, 0, 1, 0x2C, 'L'};
  EXPECT_NE(std::search(stored.begin(), stored.end(), longForm.begin(),
                        longForm.end()),
            stored.end());

  MutMap back;
  mcltest::RaiseResult r =
      loadWith(stored, [&](CTOV_CArchive &ar) { back.Serialize(ar); });
  EXPECT_FALSE(r.raised);
  EXPECT_EQ(back.GetCount(), int(keys.size()));
  auto sorted = [](std::vector<std::pair<std::string, int>> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(mapEntries(back)), sorted(mapEntries(m)));
  int v = 0;
  EXPECT_EQ(back.Lookup(&keys[1][0], v), 1);
  EXPECT_EQ(v, -249);
}

TEST(CMapArchive, LoadingAddsToTheMapAndReplacesValues) {
  StrMap src;
  src.SetAt("ab", 5);
  src.SetAt("new", 6);
  Bytes stored = storeWith([&](CTOV_CArchive &ar) { src.Serialize(ar); });
  StrMap m;
  m.SetAt("ab", 1);
  m.SetAt("kept", 2);
  EXPECT_FALSE(
      loadWith(stored, [&](CTOV_CArchive &ar) { m.Serialize(ar); }).raised);
  EXPECT_EQ(m.GetCount(), 3);
  EXPECT_EQ(m["ab"], 5);
  EXPECT_EQ(m["new"], 6);
  EXPECT_EQ(m["kept"], 2);
}

// The stored form of the given entries, built by hand.
Bytes mapStream(std::vector<std::pair<std::string, int>> const &entries) {
  Bytes b;
  auto u32 = [&](std::uint32_t v) {
    for (int sh = 24; sh >= 0; sh -= 8)
      b.push_back(static_cast<unsigned char>(v >> sh));
  };
  u32(std::uint32_t(entries.size()));
  for (auto const &e : entries) {
    b.push_back(static_cast<unsigned char>(e.first.size())); // < 255 here
    b.insert(b.end(), e.first.begin(), e.first.end());
    u32(static_cast<std::uint32_t>(e.second));
  }
  return b;
}

// A load finds keys through its own index, not by walking the chain; what
// it leaves must be what SetAt of each entry in stream order leaves: the
// same entries, values, count and iteration order (chains newest first),
// with keys that share one bucket, keys already in the map, and keys that
// come twice in the stream.
TEST(CMapArchive, LoadingMatchesSetAtOfEachEntryInOrder) {
  std::string const tail(32, 't'); // the hash keeps only the last 32 bytes
  auto colliding = [&](int i) { return "c" + std::to_string(i) + tail; };
  std::vector<std::pair<std::string, int>> stream;
  for (int i = 0; i < 300; ++i)
    stream.emplace_back(colliding(i), i);
  for (int i = 0; i < 40; ++i)
    stream.emplace_back("k" + std::to_string(i), 1000 + i); // other buckets
  for (int i = 0; i < 300; i += 7)
    stream.emplace_back(colliding(i), -i); // again, with a new value
  stream.emplace_back("", 5);
  ASSERT_EQ(referenceHash(colliding(1)), referenceHash(colliding(299)));

  struct Case {
    char const *name;
    unsigned nBuckets;
    std::vector<std::pair<std::string, int>> before;
  } const cases[] = {
      {"empty map", 17, {}},
      {"keys already present",
       17,
       {{colliding(3), 77}, {"k5", 78}, {"other", 79}, {colliding(500), 80}}},
      {"five buckets", 5, {{colliding(10), 1}, {"", 2}}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    StrMap loaded, model;
    for (StrMap *m : {&loaded, &model}) {
      m->InitHashTable(c.nBuckets, 0);
      for (auto const &e : c.before)
        m->SetAt(e.first.c_str(), e.second);
    }
    for (auto const &e : stream)
      model.SetAt(e.first.c_str(), e.second);
    mcltest::RaiseResult r = loadWith(
        mapStream(stream), [&](CTOV_CArchive &ar) { loaded.Serialize(ar); });
    EXPECT_FALSE(r.raised);
    EXPECT_EQ(loaded.GetCount(), model.GetCount());
    EXPECT_EQ(mapEntries(loaded), mapEntries(model));
    int v = 0;
    EXPECT_EQ(loaded.Lookup(colliding(7).c_str(), v), 1);
    EXPECT_EQ(v, -7);
  }
}

// A truncated stream raises endOfFile with a null name and leaves the
// entries that were complete loaded. It says what ended where: inside the
// entries, the entry being loaded and the count the map claims come first.
TEST(CMapArchive, TruncatedStreamsSayWhichEntryEndedWhere) {
  Bytes const good = {0, 0, 0, 2, 1, 'a', 0, 0, 0, 7, 1, 'b', 0, 0, 0, 8};
  struct {
    char const *what;
    Bytes bytes;
    int entriesBefore; // entries loaded before the stream ended
    char const *detail;
  } const cases[] = {
      {"count cut", Bytes(good.begin(), good.begin() + 2), 0,
       "the stream ended inside a 4-byte value: 4 bytes needed, 2 remained, "
       "at byte offset 0 in \"mem\""},
      {"key length beyond the stream",
       {0, 0, 0, 1, 0xFF, 0x7F, 0, 0, 0, 'z'},
       0,
       "in entry 1 of 1 that a map claims: the stream ended inside a string: "
       "its length claims 2130706432 bytes, 1 remained, at byte offset 4 in "
       "\"mem\""},
      {"key bytes cut",
       {0, 0, 0, 1, 5, 'a', 'b'},
       0,
       "in entry 1 of 1 that a map claims: the stream ended inside a string: "
       "its length claims 5 bytes, 2 remained, at byte offset 4 in \"mem\""},
      {"value cut", Bytes(good.begin(), good.begin() + 8), 0,
       "in entry 1 of 2 that a map claims: the stream ended inside a map "
       "value: 4 bytes needed, 2 remained, at byte offset 6 in \"mem\""},
      {"second entry missing", Bytes(good.begin(), good.begin() + 10), 1,
       "in entry 2 of 2 that a map claims: the stream ended inside a byte: 1 "
       "byte needed, 0 remained, at byte offset 10 in \"mem\""},
      {"count far beyond the entries",
       {0x00, 0x00, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 1, 'a', 0, 0, 0, 7},
       1,
       "in entry 2 of 2147483647 that a map claims: the stream ended inside "
       "a byte: 1 byte needed, 0 remained, at byte offset 14 in \"mem\""},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    StrMap m;
    mcltest::RaiseResult r =
        loadWith(c.bytes, [&](CTOV_CArchive &ar) { m.Serialize(ar); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
    EXPECT_FALSE(r.hasName);
    // What was complete stays loaded; the sanitizer build checks that the
    // interrupted key leaked nothing.
    EXPECT_EQ(m.GetCount(), c.entriesBefore);
    m.RemoveAll();
    mcltest::expectLoadFailure(
        c.bytes, [&](CTOV_CArchive &ar) { m.Serialize(ar); },
        CTOV_CArchiveException::endOfFile, nullptr, c.detail);
  }
  // After the map's load the context is gone: a later failure is the
  // value's alone.
  Bytes longer = good;
  longer.insert(longer.end(), {0, 0});
  StrMap m; // outside: the jump frame's road skips the callable's locals
  mcltest::expectLoadFailure(
      longer,
      [&](CTOV_CArchive &ar) {
        m.RemoveAll();
        m.Serialize(ar);
        EXPECT_EQ(m.GetCount(), 2);
        unsigned long v;
        ar >> v;
      },
      CTOV_CArchiveException::endOfFile, nullptr,
      "the stream ended inside a 4-byte value: 4 bytes needed, 2 remained, at "
      "byte offset 16 in \"mem\"");
}

TEST(CMapArchive, ElementHelpers) {
  int values[3] = {0x12345678, -1, 0};
  fxStr keys[2];
  keys[0] = "k";
  CTOV_CObject objs[2];
  Bytes stored = storeWith([&](CTOV_CArchive &ar) {
    SerializeElements<int>(ar, values, 3);
    SerializeElements<int>(ar, values, 0);
    SerializeElements<int>(ar, values, -1);
    SerializeElements<fxStr>(ar, keys, 2);
    SerializeElements<CTOV_CObject>(ar, objs, 2);
  });
  Bytes expect = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF,
                  0,    0,    0,    0,    1,    'k',  0}; // the keys "k" and ""
  expect.resize(expect.size() + 16, 0);                   // two object records
  EXPECT_EQ(stored, expect);

  // Loading ignores the objects' records, whatever they hold.
  Bytes loadable(expect.begin(), expect.begin() + 15);
  for (int i = 0; i < 16; ++i)
    loadable.push_back(static_cast<unsigned char>(0xA0 + i));
  int back[3] = {};
  fxStr backKeys[2];
  CTOV_CObject backObjs[2];
  mcltest::RaiseResult r = loadWith(loadable, [&](CTOV_CArchive &ar) {
    SerializeElements<int>(ar, back, 3);
    SerializeElements<fxStr>(ar, backKeys, 2);
    SerializeElements<CTOV_CObject>(ar, backObjs, 2);
  });
  EXPECT_FALSE(r.raised);
  EXPECT_EQ(back[0], 0x12345678);
  EXPECT_EQ(back[1], -1);
  EXPECT_STREQ(backKeys[0].c_str(), "k");
  EXPECT_STREQ(backKeys[1].c_str(), "");
  EXPECT_EQ(backObjs[0].m_pOwnedBlock, nullptr);
  EXPECT_EQ(backObjs[1].m_pOwnedBlock, nullptr);

  Bytes shortRecord(7, 0);
  r = loadWith(shortRecord, [&](CTOV_CArchive &ar) {
    SerializeElements<CTOV_CObject>(ar, backObjs, 1);
  });
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_FALSE(r.hasName);
  r = loadWith(Bytes{1, 2, 3},
               [&](CTOV_CArchive &ar) { SerializeElements<int>(ar, back, 1); });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(back[0], 0x12345678); // unchanged by the short read
}

TEST(CMapArchive, ConstructElementsMakesEmptyKeysAndZeros) {
  alignas(fxStr) unsigned char raw[3 * sizeof(fxStr)];
  std::memset(raw, 0xAB, sizeof raw);
  fxStr *keys = reinterpret_cast<fxStr *>(raw);
  ConstructElements<fxStr>(keys, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(keys[i].c_str(), "");
    keys[i] = "owned"; // a real string: assignment and destruction work
    keys[i].~fxStr();
  }
  int ints[3] = {4, 5, 6};
  ConstructElements<int>(ints, 2);
  EXPECT_EQ(ints[0], 0);
  EXPECT_EQ(ints[1], 0);
  EXPECT_EQ(ints[2], 6);

  fxStr key;
  key = "abc";
  char text[] = "abc";
  char *pText = text;
  char const *pConst = "abd";
  EXPECT_NE((CompareElements<fxStr, char *>(&key, &pText)), 0);
  EXPECT_EQ((CompareElements<fxStr, const char *>(&key, &pConst)), 0);
}

} // namespace

// ---- where each map's checks report from ----
// The pointer map reports from its source file, the map template from its
// header, the block allocator from its own source; each report's line holds
// the tested expression.
namespace {

// Keys and outputs of each map kind, so that one trigger serves both.
template <class M> struct MapKind;
template <> struct MapKind<Map> {
  using KeyOut = void *;
  using ValueOut = void *;
  static void *k1() { return key(0x10); }
  static void *k2() { return key(0x20); }
  static constexpr char const *kFile = "libobj/mcl/mcl_cmap.cpp";
};
template <> struct MapKind<StrMap> {
  using KeyOut = fxStr;
  using ValueOut = int;
  static char const *k1() { return "k1"; }
  static char const *k2() { return "k2"; }
  static constexpr char const *kFile = "libobj/mcl/mcl_cmap.h";
};

template <class M> void constructWithoutRoom() { M m(0); }
template <class M> void initPopulated() {
  M m;
  m[MapKind<M>::k1()];
  m.InitHashTable(5, 1);
}
template <class M> void initWithoutBuckets() {
  M m;
  m.InitHashTable(0, 0);
}
template <class M> void insertWithoutRoom() {
  M m(0);
  m[MapKind<M>::k1()];
}
template <class M> void overflowCount() {
  M m;
  m[MapKind<M>::k1()];
  m.m_nCount = INT_MAX; // a map that cannot count any higher
  m[MapKind<M>::k2()];
}
template <class M> void negativeCount() {
  M m;
  m[MapKind<M>::k1()];
  m.m_nCount = 0; // a count that the removal takes below 0
  m.RemoveKey(MapKind<M>::k1());
}
template <class M> void iterateWithoutBuckets() {
  M m;
  __POSITION *pos = posBeforeStart;
  typename MapKind<M>::KeyOut k{};
  typename MapKind<M>::ValueOut v{};
  m.GetNextAssoc(pos, k, v);
}
template <class M> void iterateEmptyBuckets() {
  M m;
  m.InitHashTable(17, 1);
  __POSITION *pos = posBeforeStart;
  typename MapKind<M>::KeyOut k{};
  typename MapKind<M>::ValueOut v{};
  m.GetNextAssoc(pos, k, v);
}

TEST(MapReports, EachMapNamesItsOwnFile) {
  struct Case {
    char const *text;
    void (*ptrMap)();
    void (*strMap)();
  };
  Case const cases[] = {
      {"nBlockSize > 0", constructWithoutRoom<Map>,
       constructWithoutRoom<StrMap>},
      {"m_nCount == 0", initPopulated<Map>, initPopulated<StrMap>},
      {"nHashSize > 0", initWithoutBuckets<Map>, initWithoutBuckets<StrMap>},
      {"m_pFreeList != NULL", insertWithoutRoom<Map>,
       insertWithoutRoom<StrMap>},
      {"m_nCount > 0", overflowCount<Map>, overflowCount<StrMap>},
      {"m_nCount >= 0", negativeCount<Map>, negativeCount<StrMap>},
      {"m_pHashTable != NULL", iterateWithoutBuckets<Map>,
       iterateWithoutBuckets<StrMap>},
      {"pAssocRet != NULL", iterateEmptyBuckets<Map>,
       iterateEmptyBuckets<StrMap>},
  };
  struct Kind {
    char const *name;
    char const *file;
    void (*Case::*run)();
  };
  Kind const kinds[] = {
      {"pointer map", MapKind<Map>::kFile, &Case::ptrMap},
      {"map template", MapKind<StrMap>::kFile, &Case::strMap}};
  for (Case const &c : cases) {
    for (Kind const &k : kinds) {
      SCOPED_TRACE(std::string(c.text) + " from the " + k.name);
      mcltest::AssertCapture cap;
      (c.*(k.run))();
      bool seen = false;
      for (mcltest::AssertReport const &r : cap.reports()) {
        if (r.expr == "nMax > 0 && cbElement > 0") {
          mcltest::expectReport(r, r.expr, "libobj/mcl/mcl_cplex.cpp");
          continue;
        }
        mcltest::expectReport(r, r.expr, k.file);
        seen = seen || r.expr == c.text;
      }
      EXPECT_TRUE(seen) << "not reported";
    }
  }
}

} // namespace

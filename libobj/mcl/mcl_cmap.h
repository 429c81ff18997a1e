//===- mcl_cmap.h - Hash maps keyed by pointers and by strings -*- C++ -*-===//
//
// CTOV_CMapPtrToPtr maps void* keys to void* values by pointer identity; the
// key is never dereferenced, so null is an ordinary key. It owns its bucket
// array (new[] / delete[], allocated lazily on the first insertion or by
// InitHashTable) and its associations, carved m_nBlockSize at a time from a
// CTOV_CPlex chain and recycled through a free list, most recently freed
// first. It never owns what keys and values point to.
//
// Invariants: every association is in exactly one bucket chain or in the
// free list; m_nCount counts the chained ones; a key occurs at most once.
// There is no rehashing: a map has 17 buckets unless InitHashTable, on an
// empty map, sets another count. When the count returns to 0 the bucket
// array and every block are released. Lookup and insertion hash with one
// shift and one remainder and walk one chain.
//
// Broken preconditions are reported, with the pointer map's source file
// mcl_cmap.cpp as the file (the map template below reports this header),
// and then take the safe path documented beside each operation; an
// exhausted allocator raises the memory exception.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CMAP_H
#define ZORVAMCL_MCL_CMAP_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <platform/fxstr.h>

#include <mcl/exception.h>
#include <mcl/failure.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cplex.h>
#include <mcl/mcl_export.h>
#include <mcl/object.h>

// The opaque iteration position of the maps: declared, never defined. Inside
// a map a position designates the association that is returned next.
struct __POSITION;

// The position before the first association: all bits set. GetStartPosition
// returns it for a non-empty map and null for an empty one; null is also the
// position after the last association.
#define posBeforeStart (reinterpret_cast<__POSITION *>(~std::uintptr_t(0)))

// Range-for over a map: an input iterator on GetStartPosition/GetNextAssoc
// that yields (key, value) pairs in the map's iteration order. It holds the
// position of the next association, so removing the key just visited keeps
// the iteration valid, as with GetNextAssoc; any other change ends its
// validity. Iterators compare equal only when both are at the end. It has
// the standard iterator types, so a map's range fills a container or goes
// to the one-pass algorithms of <algorithm>:
//
//   for (auto const &[key, value] : map) ...
//   std::vector<std::pair<void *, void *>> v(map.begin(), map.end());
template <class TMap, class TKey, class TValue> class CTOV_CAssocIterator {
public:
  // The standard iterator types: read-only (key, value) pairs, one pass.
  //@{
  using value_type = std::pair<TKey, TValue>;
  using reference = value_type const &;
  using pointer = value_type const *;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::input_iterator_tag;
  //@}

  // The end.
  CTOV_CAssocIterator() : m_cur(TKey(0), TValue(0)) {}
  // The first association of the map, or the end for an empty map.
  explicit CTOV_CAssocIterator(TMap const *pMap)
      : m_pMap(pMap), m_next(pMap->GetStartPosition()),
        m_cur(TKey(0), TValue(0)) {
    ++*this;
  }

  // The current pair; the step to the next association (GetNextAssoc);
  // comparison, equal only when both are at the end.
  //@{
  reference operator*() const { return m_cur; }
  pointer operator->() const { return &m_cur; }
  CTOV_CAssocIterator &operator++() {
    m_bEnd = m_next == nullptr;
    if (!m_bEnd)
      m_pMap->GetNextAssoc(m_next, m_cur.first, m_cur.second);
    return *this;
  }
  // The step after a copy: the copy keeps the pair just passed.
  CTOV_CAssocIterator operator++(int) {
    CTOV_CAssocIterator old(*this);
    ++*this;
    return old;
  }
  bool operator==(CTOV_CAssocIterator const &o) const {
    return m_bEnd && o.m_bEnd;
  }
  bool operator!=(CTOV_CAssocIterator const &o) const { return !(*this == o); }
  //@}

private:
  TMap const *m_pMap = nullptr;
  __POSITION *m_next = nullptr;
  value_type m_cur;
  bool m_bEnd = true;
};

class MCL_EXPORT CTOV_CMapPtrToPtr : public CTOV_CObject {
public:
  // One association, its fields in this order.
  struct CTOV_CAssoc {
    CTOV_CAssoc *pNext;      // next in the bucket, or in the free list
    std::uint32_t nBucket;   // bucket index (hash modulo the bucket count)
    void *key;               // the key pointer, never dereferenced
    void *value;             // the value pointer
    std::uint32_t uintValue; // 0 when handed out; never written by the map
  };

  // No memory is allocated. Reports "nBlockSize > 0"; a map given a block
  // size of 0 or less still works, carving one association at a time after
  // reporting it on each carving.
  explicit CTOV_CMapPtrToPtr(int nBlockSize = 10);
  // Empties the map (RemoveAll).
  ~CTOV_CMapPtrToPtr() override;
  CTOV_CMapPtrToPtr(CTOV_CMapPtrToPtr const &) = delete;
  CTOV_CMapPtrToPtr &operator=(CTOV_CMapPtrToPtr const &) = delete;

  // Sets the number of buckets; with bAllocNow nonzero (the default) the
  // empty bucket array is made at once, otherwise on the next insertion.
  // Reports "m_nCount == 0" and "nHashSize > 0"; after either report the map
  // is left unchanged.
  void InitHashTable(unsigned nHashSize, int bAllocNow = 1);

  // Stores the key's bucket index in nBucket (always) and returns its
  // association, or null when it is absent or there is no bucket array.
  CTOV_CAssoc *GetAssocAt(void *key, unsigned &nBucket) const;
  // 1 and the value when the key is present; 0 and rValue untouched if not.
  int Lookup(void *key, void *&rValue) const;
  // As Lookup, but rValue receives the association's uintValue.
  int LookupUINT(void *key, unsigned &rValue) const;
  // The key's value slot, inserting the key with value null when absent.
  void *&operator[](void *key);
  // 1 when the key was present and is removed; 0 otherwise. Removing the
  // last key releases the bucket array and every block.
  int RemoveKey(void *key);
  // Empties the map and releases its memory; the bucket count and block size
  // stay.
  void RemoveAll();

  // The number of keys, and 1 when there is none.
  //@{
  int GetCount() const { return m_nCount; }
  int IsEmpty() const { return m_nCount == 0; }
  //@}

  // posBeforeStart when the map holds a key, else null.
  __POSITION *GetStartPosition() const {
    return m_nCount ? posBeforeStart : nullptr;
  }
  // Returns the key and value that rPosition designates and advances it:
  // buckets in ascending order, newest first within a bucket; null after the
  // last. Removing the key just returned keeps the position valid. Reports
  // "m_pHashTable != NULL" or "pAssocRet != NULL" (a null position, or
  // posBeforeStart when every bucket is empty) and then sets rPosition to
  // null and leaves rKey and rValue unchanged.
  void GetNextAssoc(__POSITION *&rPosition, void *&rKey, void *&rValue) const;

  // Range-for over (key, value) pairs, in GetNextAssoc's order.
  //@{
  using const_iterator = CTOV_CAssocIterator<CTOV_CMapPtrToPtr, void *, void *>;
  const_iterator begin() const { return const_iterator(this); }
  const_iterator end() const { return const_iterator(); }
  //@}

  // The association pool. NewAssoc hands out an association with key, value
  // and uintValue 0 and counts it; FreeAssoc takes an unlinked association
  // back and uncounts it, releasing everything when the count reaches 0.
  // They report "m_pFreeList != NULL", "m_nCount > 0" and "m_nCount >= 0";
  // the count is then kept between 0 and INT_MAX.
  //@{
  CTOV_CAssoc *NewAssoc();
  void FreeAssoc(CTOV_CAssoc *pAssoc);
  //@}

  // The hash of a key: the low 32 bits of the pointer, shifted right by 4.
  // Where pointers are 32 bits wide (armhf) that is the whole pointer; a
  // key's bucket follows its address, so iteration order is the same on
  // every host only for the same key values.
  static std::uint32_t HashKey(void *key) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key)) >>
           4;
  }

  CTOV_CAssoc **m_pHashTable;     // the bucket chains, or null
  std::uint32_t m_nHashTableSize; // the bucket count, 17 by default
  std::int32_t m_nCount;          // the number of keys
  CTOV_CAssoc *m_pFreeList;       // unused associations, or null
  CTOV_CPlex *m_pBlockChain;      // the blocks they are carved from
  std::int32_t m_nBlockSize;      // associations carved per block
};

static_assert(offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, pNext) == 0 &&
                  offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, nBucket) <
                      offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, key) &&
                  offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, key) <
                      offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, value) &&
                  offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, value) <
                      offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, uintValue),
              "an association's fields keep their documented order");
static_assert(
    offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, nBucket) == sizeof(void *) &&
        offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, key) ==
            mcl::detail::alignPtr(sizeof(void *) + 4) &&
        offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, value) ==
            mcl::detail::alignPtr(sizeof(void *) + 4) + sizeof(void *) &&
        offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, uintValue) ==
            mcl::detail::alignPtr(sizeof(void *) + 4) + 2 * sizeof(void *) &&
        sizeof(CTOV_CMapPtrToPtr::CTOV_CAssoc) ==
            mcl::detail::alignPtr(mcl::detail::alignPtr(sizeof(void *) + 4) +
                                  2 * sizeof(void *) + 4),
    "an association's exact layout, which the plex blocks are carved by");

#define MCL_CMAP_FILE "libobj/mcl/mcl_cmap.h"
// Checks a condition on a map's member, reporting it as written: the text of
// MCL_CMAP_CHECK(m, m_nCount > 0) is "m_nCount > 0" (member access binds
// tighter than every comparison).
#define MCL_CMAP_CHECK(map, cond)                                              \
  MCL_DETAIL_CHECK_TEXT((map).cond, #cond, MCL_CMAP_FILE)

namespace mcl::detail {
// The checks of the map machinery, each reported with the text that names
// the map's member. Each map says where its reports come from: these are
// written in this header, for the map template; the pointer map has the
// same set in its source file, so that its reports name that file and a
// line of it that holds the test.
struct __attribute__((visibility("hidden"))) CMapHeaderChecks {
  static bool BlockSizeOk(int nBlockSize) {
    return MCL_DETAIL_CHECK_IN(MCL_CMAP_FILE, nBlockSize > 0);
  }
  static bool HashSizeOk(unsigned nHashSize) {
    return MCL_DETAIL_CHECK_IN(MCL_CMAP_FILE, nHashSize > 0);
  }
  template <class Assoc> static bool AssocOk(Assoc const *pAssocRet) {
    return MCL_DETAIL_CHECK_IN(MCL_CMAP_FILE, pAssocRet != NULL);
  }
  template <class Map> static bool Empty(Map const &m) {
    return MCL_CMAP_CHECK(m, m_nCount == 0);
  }
  template <class Map> static bool HasTable(Map const &m) {
    return MCL_CMAP_CHECK(m, m_pHashTable != NULL);
  }
  template <class Map> static bool HasFree(Map const &m) {
    return MCL_CMAP_CHECK(m, m_pFreeList != NULL);
  }
  template <class Map> static bool CountPositive(Map const &m) {
    return MCL_CMAP_CHECK(m, m_nCount > 0);
  }
  template <class Map> static bool CountNotNegative(Map const &m) {
    return MCL_CMAP_CHECK(m, m_nCount >= 0);
  }
};

//===----------------------------------------------------------------------===//
// The machinery of both maps, written once: construction and destruction,
// the bucket array, finding, inserting and removing keys, the association
// pool and the iteration step. Map is the pointer map or an instance of the
// map template: it has the six members both share and a nested CTOV_CAssoc
// with pNext, nBucket, key and value, and a static HashKey. Keys says what
// differs between them:
//   static std::uint32_t Hash(KeyArg key, std::uint32_t &nCheck)
//                                            Map::HashKey(key), and in
//                                            nCheck what Equal and Keep
//                                            are given for that key
//   static bool Equal(Assoc &a, KeyArg key, std::uint32_t nCheck)
//                                            a's key matches key
//   static void HandOut(Assoc &a)            makes a's key and value fresh
//   static void Keep(Assoc &a, std::uint32_t nCheck)
//                                            notes nCheck of a's new key
//   static void Visit(Assoc const &a)        a chain walk reached a
//   static void Linked(Assoc &a)             a is the new head of a chain
//   static void Unlinked(Assoc *pHead, std::size_t nAt)
//                                            the chain at pHead lost the
//                                            association at place nAt
//   static void Freed(Assoc &a)              a went back to the free list
//   static void Released(Map &m)             m's blocks were all released
// and the checks of CMapHeaderChecks, which report from the map's own file.
// An association's key is destroyed when it goes back to the free list, and
// copied with plain assignment in and out of the map; a key that owns memory
// may fail to copy with std::bad_alloc, which becomes the memory exception
// after the map is put back as it was.
//
// Everything is static and inline, so each map's exported functions compile
// to the code they would have written by hand.
//===----------------------------------------------------------------------===//
template <class Map, class Keys>
struct __attribute__((visibility("hidden"))) CMapCore {
  using Assoc = typename Map::CTOV_CAssoc;
  using Key = decltype(Assoc::key);
  static constexpr bool kLiveKeys = !std::is_trivially_destructible<Key>::value;

  // An empty, unallocated map with 17 buckets; nothing is allocated.
  static void Construct(Map &m, int nBlockSize) {
    m.m_pHashTable = nullptr;
    m.m_nHashTableSize = 17;
    m.m_nCount = 0;
    m.m_pFreeList = nullptr;
    m.m_pBlockChain = nullptr;
    m.m_nBlockSize = nBlockSize;
    (void)Keys::BlockSizeOk(nBlockSize);
  }
  static void Destruct(Map &m) {
    RemoveAll(m);
    (void)Keys::Empty(m);
  }

  static void InitHashTable(Map &m, unsigned nHashSize, int bAllocNow) {
    bool const empty = Keys::Empty(m);
    bool const sized = Keys::HashSizeOk(nHashSize);
    // Dropping the buckets of a populated map would lose its chains and
    // keys, and no key can be hashed into zero buckets.
    if (!empty || !sized)
      return;
    delete[] m.m_pHashTable;
    m.m_pHashTable = nullptr;
    if (bAllocNow) {
      m.m_pHashTable = new (std::nothrow) Assoc *[nHashSize]();
      if (!m.m_pHashTable)
        AfxThrowMemoryException();
    }
    m.m_nHashTableSize = nHashSize;
  }

  // The key's bucket in nBucket (always) and its association, or null;
  // the second form also hands out the key's nCheck (Keys::Hash).
  //@{
  template <class KeyArg>
  static Assoc *Find(Map const &m, KeyArg key, unsigned &nBucket) {
    std::uint32_t nCheck;
    return Find(m, key, nBucket, nCheck);
  }
  template <class KeyArg>
  static Assoc *Find(Map const &m, KeyArg key, unsigned &nBucket,
                     std::uint32_t &nCheck) {
    nBucket = Keys::Hash(key, nCheck) % m.m_nHashTableSize;
    if (!m.m_pHashTable)
      return nullptr;
    Assoc *p = m.m_pHashTable[nBucket];
    for (; p; p = p->pNext) {
      Keys::Visit(*p);
      if (Keys::Equal(*p, key, nCheck))
        break;
    }
    return p;
  }
  //@}

  // Links a new association for a key absent from bucket nBucket at the
  // chain's head and returns it, its value fresh. A map without buckets
  // makes its bucket array first. When the association or the key's copy
  // cannot be had, the map is left as it was (a first insertion leaves it
  // unallocated) and the memory exception is raised. The first allocation
  // runs in PassRaisesOn: under a caller's jump frame too, the raise passes
  // through the release before it goes on.
  // The second form is given the key's nCheck (Find's), the first
  // computes it.
  template <class KeyArg>
  static Assoc *Insert(Map &m, KeyArg key, unsigned nBucket) {
    std::uint32_t nCheck;
    (void)Keys::Hash(key, nCheck);
    return Insert(m, key, nBucket, nCheck);
  }
  template <class KeyArg>
  static Assoc *Insert(Map &m, KeyArg key, unsigned nBucket,
                       std::uint32_t nCheck) {
    Assoc *const p = m.m_pHashTable ? NewAssoc(m) : PassRaisesOn([&m] {
      InitHashTable(m, m.m_nHashTableSize, 1);
      try {
        return NewAssoc(m);
      } catch (...) {
        delete[] m.m_pHashTable;
        m.m_pHashTable = nullptr;
        throw;
      }
    });
    // The key is copied before the association is linked: when the copy
    // cannot be made the association goes back to the pool unlinked (and
    // the last one back releases everything, the bucket array included).
    mcl::detail::RaiseOnExhaustion([&] { p->key = key; },
                                   [&] { FreeAssoc(m, p); });
    Keys::Keep(*p, nCheck);
    p->nBucket = nBucket;
    p->pNext = m.m_pHashTable[nBucket];
    m.m_pHashTable[nBucket] = p;
    Keys::Linked(*p);
    return p;
  }

  template <class KeyArg> static int RemoveKey(Map &m, KeyArg key) {
    if (!m.m_pHashTable)
      return 0;
    std::uint32_t nCheck;
    std::uint32_t const nHash = Keys::Hash(key, nCheck);
    Assoc **const ppHead = &m.m_pHashTable[nHash % m.m_nHashTableSize];
    Assoc **ppLink = ppHead;
    std::size_t nAt = 0;
    for (Assoc *p = *ppLink; p; ppLink = &p->pNext, p = *ppLink, ++nAt) {
      Keys::Visit(*p);
      if (Keys::Equal(*p, key, nCheck)) {
        *ppLink = p->pNext;
        Keys::Unlinked(*ppHead, nAt);
        FreeAssoc(m, p);
        return 1;
      }
    }
    return 0;
  }

  // Destroys the keys in use, bucket by bucket, then releases the bucket
  // array and every block; the bucket count and block size stay.
  static void RemoveAll(Map &m) {
    if (m.m_pHashTable) {
      if constexpr (kLiveKeys)
        for (std::uint32_t b = 0; b < m.m_nHashTableSize; ++b)
          for (Assoc *p = m.m_pHashTable[b]; p; p = p->pNext)
            p->key.~Key();
      delete[] m.m_pHashTable;
    }
    m.m_pHashTable = nullptr;
    m.m_nCount = 0;
    m.m_pFreeList = nullptr;
    if (m.m_pBlockChain) {
      m.m_pBlockChain->FreeDataChain();
      Keys::Released(m);
    }
    m.m_pBlockChain = nullptr;
  }

  // The head of the first non-empty bucket from nFirst on, or null.
  static Assoc *FirstFrom(Map const &m, std::uint32_t nFirst) {
    for (std::uint32_t b = nFirst; b < m.m_nHashTableSize; ++b)
      if (m.m_pHashTable[b])
        return m.m_pHashTable[b];
    return nullptr;
  }

  template <class KeyOut, class ValueOut>
  static void GetNextAssoc(Map const &m, __POSITION *&rPosition, KeyOut &rKey,
                           ValueOut &rValue) {
    if (!Keys::HasTable(m)) {
      rPosition = nullptr;
      return;
    }
    Assoc *pAssocRet = reinterpret_cast<Assoc *>(rPosition);
    if (!Keys::AssocOk(pAssocRet))
      return;
    if (rPosition == posBeforeStart) {
      pAssocRet = FirstFrom(m, 0);
      if (!Keys::AssocOk(pAssocRet)) {
        rPosition = nullptr;
        return;
      }
    }
    Assoc *pNext = pAssocRet->pNext;
    if (!pNext)
      pNext = FirstFrom(m, pAssocRet->nBucket + 1);
    // The key is copied first, so a copy that cannot be made leaves the
    // position and the outputs as they were.
    mcl::detail::RaiseOnExhaustion([&] { rKey = pAssocRet->key; });
    rPosition = reinterpret_cast<__POSITION *>(pNext);
    rValue = pAssocRet->value;
  }

  static Assoc *NewAssoc(Map &m) {
    if (!m.m_pFreeList) {
      unsigned const nCarve = m.m_nBlockSize > 0 ? unsigned(m.m_nBlockSize) : 0;
      CTOV_CPlex *pBlock =
          CTOV_CPlex::Create(m.m_pBlockChain, nCarve, sizeof(Assoc));
      // Threaded from the top down, so the lowest address ends up at the
      // head and each association links to the next higher one. The
      // associations are made in place; their keys stay unconstructed until
      // handed out.
      Assoc *pCarved = static_cast<Assoc *>(pBlock->data()) + nCarve;
      for (unsigned i = nCarve; i > 0; --i) {
        --pCarved;
        ::new (static_cast<void *>(pCarved)) Assoc;
        pCarved->pNext = m.m_pFreeList;
        m.m_pFreeList = pCarved;
      }
      if (!Keys::HasFree(m)) {
        // A block size of 0 or less: carve a single association so that the
        // insertion can still go on.
        pBlock = CTOV_CPlex::Create(m.m_pBlockChain, 1, sizeof(Assoc));
        m.m_pFreeList = ::new (pBlock->data()) Assoc;
        m.m_pFreeList->pNext = nullptr;
      }
    }
    Assoc *p = m.m_pFreeList;
    m.m_pFreeList = p->pNext;
    // Counted without signed overflow; a count past INT_MAX stays at
    // INT_MAX.
    m.m_nCount = m.m_nCount == INT_MAX ? INT_MIN : m.m_nCount + 1;
    if (!Keys::CountPositive(m))
      m.m_nCount = INT_MAX;
    Keys::HandOut(*p);
    return p;
  }

  static void FreeAssoc(Map &m, Assoc *pAssoc) {
    pAssoc->key.~Key();
    Keys::Freed(*pAssoc);
    pAssoc->pNext = m.m_pFreeList;
    m.m_pFreeList = pAssoc;
    --m.m_nCount;
    if (!Keys::CountNotNegative(m))
      m.m_nCount = 0;
    if (m.m_nCount == 0)
      RemoveAll(m);
  }
};
} // namespace mcl::detail

// ---- string-keyed map template ----

//===----------------------------------------------------------------------===//
// Element helpers of the map template. Only the instances below exist; the
// primary templates are deleted, so any other element type fails to compile.
//
// SerializeElements stores when the archive is storing and loads otherwise:
//   <int>          4 bytes per integer, most significant first, through the
//                  archive's raw Write / Read; a short read raises endOfFile
//                  (3) with a null name.
//   <fxStr>        each key's text in the archive's string form (the
//                  length-prefixed encoding of CTOV_CString with operator<<
//                  and operator>>). A loaded text ends at its first NUL byte,
//                  since a key is a NUL-terminated text.
//   <CTOV_CObject> one 8-byte record per object, always eight zero bytes;
//                  loading reads and ignores each record (short read: end-
//                  of-file, 3, null name) and leaves the objects untouched.
// Values already loaded when a raise comes stay loaded.
//===----------------------------------------------------------------------===//
//@{
template <class TYPE>
void SerializeElements(CTOV_CArchive &ar, TYPE *pElements, int nCount) = delete;
template <>
MCL_EXPORT void SerializeElements<int>(CTOV_CArchive &ar, int *pElements,
                                       int nCount);
template <>
MCL_EXPORT void SerializeElements<fxStr>(CTOV_CArchive &ar, fxStr *pElements,
                                         int nCount);
template <>
MCL_EXPORT void SerializeElements<CTOV_CObject>(CTOV_CArchive &ar,
                                                CTOV_CObject *pElements,
                                                int nCount);
//@}

// Constructs nCount elements in raw storage: keys are cleared to zero bytes
// and constructed empty with fxStr(0), in ascending order; integers become 0.
//@{
template <class TYPE>
void ConstructElements(TYPE *pElements, int nCount) = delete;
template <> inline void ConstructElements<fxStr>(fxStr *pElements, int nCount) {
  if (nCount <= 0)
    return;
  std::memset(static_cast<void *>(pElements), 0,
              sizeof(fxStr) * unsigned(nCount));
  for (int i = 0; i < nCount; ++i)
    ::new (static_cast<void *>(pElements + i)) fxStr(0);
}
template <> inline void ConstructElements<int>(int *pElements, int nCount) {
  for (int i = 0; i < nCount; ++i)
    pElements[i] = 0;
}
//@}

// Nonzero when the key object holds the text that *pKey points to.
//@{
template <class TYPE, class ARG_TYPE>
int CompareElements(TYPE *pElement, ARG_TYPE *pKey) = delete;
template <>
inline int CompareElements<fxStr, char *>(fxStr *pElement, char **pKey) {
  return *pElement == *pKey;
}
template <>
inline int CompareElements<fxStr, const char *>(fxStr *pElement,
                                                const char **pKey) {
  return *pElement == *pKey;
}
//@}

namespace mcl::detail {
// Whether an association keeps a hash of its key's text (nHash).
template <class Assoc, class = void> struct KeepsKeyHash : std::false_type {};
template <class Assoc>
struct KeepsKeyHash<Assoc, std::void_t<decltype(&Assoc::nHash)>>
    : std::true_type {};

// Whether an association keeps a note of the association further down its
// chain (nAhead).
template <class Assoc, class = void> struct KeepsAhead : std::false_type {};
template <class Assoc>
struct KeepsAhead<Assoc, std::void_t<decltype(&Assoc::nAhead)>>
    : std::true_type {};

// The map template's key hash: (hash << 1) ^ c over the text's bytes as
// unsigned values, in 32 bits; a null text is the empty text. nLength
// receives the number of bytes before the NUL.
inline std::uint32_t TextKeyHash(char const *psz, std::size_t &nLength) {
  unsigned char const *p = reinterpret_cast<unsigned char const *>(psz);
  std::uint32_t nHash = 0;
  std::size_t n = 0;
  if (p)
    for (; p[n]; ++n)
      nHash = (nHash << 1) ^ p[n];
  nLength = n;
  return nHash;
}

// A 32-bit hash of the n bytes at p in which every byte counts: eight bytes
// at a time, each word mixed by a multiplication, the length included. The
// words are assembled byte by byte, so it is the same on every host. It
// lives only in memory and is never stored.
inline std::uint32_t TextCheck(unsigned char const *p, std::size_t n) {
  std::uint64_t h = 0x9E3779B97F4A7C15u ^ n;
  for (;; p += 8, n -= 8) {
    std::size_t const nWord = n < 8 ? n : 8;
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < nWord; ++i)
      w |= std::uint64_t(p[i]) << (8 * i);
    h = (h ^ w) * 0xBF58476D1CE4E5B9u;
    h ^= h >> 31;
    if (n <= 8)
      break;
  }
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// What the map template's associations do with their keys, for CMapCore:
// texts compared as CompareElements compares them; a handed-out association
// gets an empty key and value 0, as ConstructElements makes them.
//
// The fixed key hash tells similar keys apart poorly: it keeps only the last
// 32 bytes in play, and short keys that differ in a few bytes (counted
// names, "k123-ab") often hash alike and share a chain. Where the
// association has room for it (nHash, on 64-bit hosts), it keeps TextCheck
// of its key, and the texts are compared only when that matches: a key
// whose check differs cannot have the same text, so the same association
// matches as with texts alone, and a hit costs one text comparison instead
// of one per association ahead of it in the chain.
template <class Assoc, class TKeyArg>
struct __attribute__((visibility("hidden"))) CTextKeys : CMapHeaderChecks {
  // HashKey of the text, and its TextCheck where associations keep it.
  static std::uint32_t Hash(TKeyArg key, std::uint32_t &nCheck) {
    std::size_t nLength;
    std::uint32_t const nHash = TextKeyHash(key, nLength);
    nCheck = 0;
    if constexpr (KeepsKeyHash<Assoc>::value)
      nCheck = TextCheck(
          reinterpret_cast<unsigned char const *>(key ? key : ""), nLength);
    return nHash;
  }
  static bool Equal(Assoc &a, TKeyArg key, std::uint32_t nCheck) {
    if constexpr (KeepsKeyHash<Assoc>::value)
      if (a.nHash != nCheck)
        return false;
    (void)nCheck;
    return CompareElements(&a.key, &key) != 0;
  }
  static void HandOut(Assoc &a) {
    ConstructElements(&a.key, 1);
    ConstructElements(&a.value, 1);
    if constexpr (KeepsAhead<Assoc>::value)
      a.nAhead = 0;
  }
  static void Keep(Assoc &a, std::uint32_t nCheck) {
    if constexpr (KeepsKeyHash<Assoc>::value)
      a.nHash = nCheck;
    (void)a, (void)nCheck;
  }

  // Where the association has room for it (nAhead, on 64-bit hosts), it
  // notes where the association kAhead places further down its chain lies,
  // and a chain walk asks the processor for that one while it follows
  // pNext: the walk keeps several memory fetches in flight instead of one
  // at a time. The note is only ever used as a prefetch address, which
  // never faults and changes nothing but timing, so a note gone stale (a
  // chain relinked by hand) costs time, never a result. Head insertion
  // leaves every other note right; a removal renews the notes of the
  // kAhead associations before it.
  static constexpr std::size_t kAhead = 4;
  static void Visit(Assoc const &a) {
    if constexpr (KeepsAhead<Assoc>::value)
      if (a.nAhead)
        __builtin_prefetch(reinterpret_cast<void const *>(
            reinterpret_cast<std::uintptr_t>(&a) +
            static_cast<std::uintptr_t>(std::intptr_t(a.nAhead) * 8)));
    (void)a;
  }
  static void Linked(Assoc &a) { Note(&a, 1); }
  static void Unlinked(Assoc *pHead, std::size_t nAt) {
    if constexpr (KeepsAhead<Assoc>::value) {
      if (nAt == 0)
        return; // no association before it
      std::size_t const nFirst = nAt > kAhead ? nAt - kAhead : 0;
      for (std::size_t i = 0; i < nFirst; ++i)
        pHead = pHead->pNext;
      Note(pHead, nAt - nFirst);
    }
    (void)pHead, (void)nAt;
  }
  // Renews the notes of the first nCount associations of the chain at p.
  static void Note(Assoc *p, std::size_t nCount) {
    if constexpr (KeepsAhead<Assoc>::value) {
      Assoc *pAhead = p;
      for (std::size_t i = 0; i < kAhead && pAhead; ++i)
        pAhead = pAhead->pNext;
      for (; nCount > 0 && p; --nCount, p = p->pNext) {
        std::intptr_t const nBytes =
            pAhead ? static_cast<std::intptr_t>(
                         reinterpret_cast<std::uintptr_t>(pAhead) -
                         reinterpret_cast<std::uintptr_t>(p))
                   : 0;
        // 0 (no note) past the chain's end or beyond 16 GiB away.
        p->nAhead = nBytes / 8 >= INT32_MIN && nBytes / 8 <= INT32_MAX
                        ? static_cast<std::int32_t>(nBytes / 8)
                        : 0;
        if (pAhead)
          pAhead = pAhead->pNext;
      }
    }
    (void)p, (void)nCount;
  }
  static void Freed(Assoc &) {}
  template <class Map> static void Released(Map &) {}
};

// The order and the bucket hash of a map load's side index. Hidden types,
// so that the standard containers instantiated over them stay inside the
// library instead of joining its exported interface.
struct __attribute__((visibility("hidden"))) KeyTextLess {
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return a < b;
  }
};
struct __attribute__((visibility("hidden"))) BucketHash {
  std::size_t operator()(std::uint32_t n) const noexcept { return n; }
};
} // namespace mcl::detail

//===----------------------------------------------------------------------===//
// CTOV_CMap is a hash map from key texts to values, built on the pointer
// map's machinery (CMapCore above): the same members in the same order,
// associations carved
// m_nBlockSize at a time from CTOV_CPlex blocks and recycled through the free
// list, a bucket array made on the first insertion and never resized, and
// the same iteration convention (start at posBeforeStart, stop at null;
// buckets upward, each chain newest first).
//
// The library provides exactly two instances, exported from the library:
// CTOV_CMap<fxStr, char*, int, int> and CTOV_CMap<fxStr, const char*, int,
// int>, which differ only in the key argument's type. Each association owns
// an fxStr copy of its key text, live exactly while the association is in
// use. Keys are equal when their texts are; a null key text is the empty
// text. The key hash is (hash << 1) ^ c over the text's bytes as unsigned
// values, in 32 bits, modulo the bucket count: the same buckets, and so the
// same iteration and stored order, on every host whatever the signedness of
// char.
//
// Stored form: the entry count (WriteCount), then per entry, in iteration
// order, the key text in the archive's string form and the value as 4 bytes
// big-endian. Loading adds each entry as SetAt does, so a stored key already
// present gets the stored value. Both directions first call the root's
// Serialize, which prints "CObject Serialize NYI".
//
// The fixed hash keeps only the last 32 bytes of a key in play, so a stream
// can give every key the same bucket; walking that one chain for each key
// would make loading n entries cost O(n^2). A load therefore finds keys
// through a side index of their full texts (an ordered tree, so no crafted
// keys can make it worse than O(log n) comparisons), kept only while the
// load runs. Chains, hash and iteration order are untouched. A chain that
// already held keys is entered in the index the first time a loaded key
// falls into its bucket, so a load costs what it reads plus the chains it
// touches, never a pass over the whole map.
//
// Broken preconditions are reported with file "libobj/mcl/mcl_cmap.h" and
// the line; afterwards no operation uses a null or released association,
// key or bucket array (see each operation). An exhausted allocator raises
// the memory exception (code 1) and leaves the map's entries as they were;
// the archive's raises pass through Serialize unchanged, and the entries
// loaded before one stay in the map.
//===----------------------------------------------------------------------===//
template <class TKey, class TKeyArg, class TValue, class TValueArg>
class MCL_EXPORT CTOV_CMap : public CTOV_CObject {
public:
  // Fields in this order; key is constructed and destroyed by the map itself
  // (the union keeps it unconstructed while the association is free).
  struct CTOV_CAssoc {
    CTOV_CAssoc() {}
    ~CTOV_CAssoc() {}
    CTOV_CAssoc *pNext;    // next in the bucket, or in the free list
    std::uint32_t nBucket; // bucket index (hash modulo the bucket count)
#if UINTPTR_MAX > 0xFFFFFFFFu
    // A hash of the key's text in which every byte counts (not HashKey,
    // which similar keys share), set with the key: a lookup compares it
    // before the text. It takes the room that aligning the key leaves
    // behind nBucket where pointers are 8 bytes wide; elsewhere there is
    // none, and keys are compared by text alone.
    std::uint32_t nHash;
#endif
    union {
      TKey key; // the association's copy of the key text
    };
    TValue value; // the value
#if UINTPTR_MAX > 0xFFFFFFFFu
    // Where an association a few places further down the chain lies,
    // relative to this one in 8-byte units, or 0: a lookup asks for it
    // early (a prefetch, never read through). It takes the room that
    // aligning the association leaves after value.
    std::int32_t nAhead;
#endif
  };
  static_assert(offsetof(CTOV_CAssoc, pNext) == 0 &&
                    offsetof(CTOV_CAssoc, nBucket) <
                        offsetof(CTOV_CAssoc, key) &&
                    offsetof(CTOV_CAssoc, key) < offsetof(CTOV_CAssoc, value),
                "the association's fields lie in their documented order");
  static_assert(
      offsetof(CTOV_CAssoc, nBucket) == sizeof(void *) &&
          offsetof(CTOV_CAssoc, key) ==
              mcl::detail::alignPtr(sizeof(void *) + 4) &&
          offsetof(CTOV_CAssoc, value) ==
              mcl::detail::alignPtr(sizeof(void *) + 4) + sizeof(TKey) &&
          sizeof(CTOV_CAssoc) ==
              mcl::detail::alignPtr(mcl::detail::alignPtr(sizeof(void *) + 4) +
                                    sizeof(TKey) + sizeof(TValue)),
      "the association's exact layout (for the library's instances: a key of "
      "one pointer and an int value)");

  // No memory is allocated. Reports "nBlockSize > 0"; a map given a block
  // size of 0 or less still works, carving one association at a time after
  // reporting "m_pFreeList != NULL" on each carving.
  explicit CTOV_CMap(int nBlockSize = 10);
  // Empties the map (RemoveAll), destroying every key.
  ~CTOV_CMap() override;
  CTOV_CMap(CTOV_CMap const &) = delete;
  CTOV_CMap &operator=(CTOV_CMap const &) = delete;

  // The number of entries, 1 when there is none, and the bucket count.
  //@{
  int GetCount() const { return m_nCount; }
  int IsEmpty() const { return m_nCount == 0; }
  unsigned GetHashTableSize() const { return m_nHashTableSize; }
  //@}
  // posBeforeStart when the map holds entries, else null.
  __POSITION *GetStartPosition() const;

  // Sets the number of buckets; with bAllocNow nonzero (the default) the
  // empty bucket array is made at once, otherwise on the next insertion.
  // Reports "m_nCount == 0" and "nHashSize > 0"; after either report the map
  // is left unchanged.
  void InitHashTable(unsigned nHashSize, int bAllocNow = 1);

  // Stores the key's bucket index in nBucket and returns its association,
  // or null when there is none (or no bucket array).
  CTOV_CAssoc *GetAssocAt(TKeyArg key, unsigned &nBucket) const;
  // 1 and the value when a key with the same text is present; 0 and rValue
  // untouched if not.
  int Lookup(TKeyArg key, TValue &rValue) const;
  // The key's value slot, inserting the key with value 0 when absent.
  TValue &operator[](TKeyArg key);
  // Gives the key the value, inserting the key when absent.
  void SetAt(TKeyArg key, TValueArg newValue);
  // 1 when a key with the same text was present and is removed; 0
  // otherwise. Removing the last key releases the bucket array and blocks.
  int RemoveKey(TKeyArg key);
  // Destroys every key and releases the bucket array and every block.
  void RemoveAll();
  // Copies out the key and value that rPosition designates and advances it.
  // Removing the key just returned keeps the position valid. Reports
  // "m_pHashTable != NULL" or "pAssocRet != NULL" (a null position, or
  // posBeforeStart when every bucket is empty) and then sets rPosition to
  // null and leaves rKey and rValue unchanged.
  void GetNextAssoc(__POSITION *&rPosition, TKey &rKey, TValue &rValue) const;

  // Range-for over (key copy, value) pairs, in GetNextAssoc's order.
  //@{
  using const_iterator = CTOV_CAssocIterator<CTOV_CMap, TKey, TValue>;
  const_iterator begin() const { return const_iterator(this); }
  const_iterator end() const { return const_iterator(); }
  //@}

  // Calls the root's Serialize, then stores or loads the entries in the
  // stored form above. Loading adds to what the map holds. Storing a
  // populated map without a bucket array reports "m_pHashTable != NULL"
  // after the count and writes no entry.
  void Serialize(CTOV_CArchive &ar) override;

  // The hash of a key text: (hash << 1) ^ c over its bytes as unsigned
  // values, in 32 bits; a null or empty text hashes to 0.
  static std::uint32_t HashKey(TKeyArg key);

  // The association pool. NewAssoc hands out a counted association with an
  // empty key and value 0; FreeAssoc destroys the key of an unlinked
  // association, takes it back and uncounts it, releasing everything when
  // the count reaches 0. They report "m_pFreeList != NULL", "m_nCount > 0"
  // and "m_nCount >= 0"; the count is then kept between 0 and INT_MAX.
  //@{
  CTOV_CAssoc *NewAssoc();
  void FreeAssoc(CTOV_CAssoc *pAssoc);
  //@}

  CTOV_CAssoc **m_pHashTable;     // the bucket chains, or null
  std::uint32_t m_nHashTableSize; // the bucket count, 17 by default
  std::int32_t m_nCount;          // the number of entries
  CTOV_CAssoc *m_pFreeList;       // unused associations, or null
  CTOV_CPlex *m_pBlockChain;      // the blocks they are carved from
  std::int32_t m_nBlockSize;      // associations carved per block

private:
  // What a load uses to find keys: the associations by full key text, and
  // the buckets whose chains have been entered (all of them when the load
  // began on an empty map).
  struct CLoadIndex {
    std::map<std::string_view, CTOV_CAssoc *, mcl::detail::KeyTextLess> byText;
    std::unordered_set<std::uint32_t, mcl::detail::BucketHash> entered;
    bool bAllEntered;
  };
  // The machinery shared with the pointer map.
  using Core =
      mcl::detail::CMapCore<CTOV_CMap,
                            mcl::detail::CTextKeys<CTOV_CAssoc, TKeyArg>>;
  // Links a new association for a key absent from bucket nBucket at the
  // chain's head, as operator[] does on a miss; returns it with value 0.
  CTOV_CAssoc *InsertNew(TKeyArg key, unsigned nBucket);
  // One loaded entry: SetAt(key, value), finding the key through the index.
  void LoadEntry(CLoadIndex &index, char const *pszKey, TValue value);
};

template <class TKey, class TKeyArg, class TValue, class TValueArg>
CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::CTOV_CMap(int nBlockSize) {
  Core::Construct(*this, nBlockSize);
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::~CTOV_CMap() {
  Core::Destruct(*this);
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
__POSITION *
CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::GetStartPosition() const {
  return m_nCount != 0 ? posBeforeStart : nullptr;
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
void CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::InitHashTable(
    unsigned nHashSize, int bAllocNow) {
  Core::InitHashTable(*this, nHashSize, bAllocNow);
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
std::uint32_t
CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::HashKey(TKeyArg key) {
  std::size_t nLength;
  return mcl::detail::TextKeyHash(key, nLength);
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
typename CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::CTOV_CAssoc *
CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::GetAssocAt(
    TKeyArg key, unsigned &nBucket) const {
  return Core::Find(*this, key, nBucket);
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
int CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::Lookup(TKeyArg key,
                                                        TValue &rValue) const {
  unsigned nBucket;
  CTOV_CAssoc *p = Core::Find(*this, key, nBucket);
  if (!p)
    return 0;
  rValue = p->value;
  return 1;
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
TValue &CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::operator[](TKeyArg key) {
  unsigned nBucket;
  std::uint32_t nCheck;
  if (CTOV_CAssoc *p = Core::Find(*this, key, nBucket, nCheck))
    return p->value;
  return Core::Insert(*this, key, nBucket, nCheck)->value;
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
typename CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::CTOV_CAssoc *
CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::InsertNew(TKeyArg key,
                                                       unsigned nBucket) {
  return Core::Insert(*this, key, nBucket);
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
void CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::SetAt(TKeyArg key,
                                                        TValueArg newValue) {
  (*this)[key] = newValue;
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
int CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::RemoveKey(TKeyArg key) {
  return Core::RemoveKey(*this, key);
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
void CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::RemoveAll() {
  Core::RemoveAll(*this);
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
void CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::GetNextAssoc(
    __POSITION *&rPosition, TKey &rKey, TValue &rValue) const {
  Core::GetNextAssoc(*this, rPosition, rKey, rValue);
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
typename CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::CTOV_CAssoc *
CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::NewAssoc() {
  return Core::NewAssoc(*this);
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
void CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::FreeAssoc(
    CTOV_CAssoc *pAssoc) {
  Core::FreeAssoc(*this, pAssoc);
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
void CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::Serialize(CTOV_CArchive &ar) {
  CTOV_CObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteCount(static_cast<unsigned long>(m_nCount));
    if (m_nCount == 0)
      return;
    if (!MCL_DETAIL_CHECK_IN(MCL_CMAP_FILE, m_pHashTable != NULL))
      return;
    for (std::uint32_t b = 0; b < m_nHashTableSize; ++b)
      for (CTOV_CAssoc *p = m_pHashTable[b]; p; p = p->pNext) {
        SerializeElements<TKey>(ar, &p->key, 1);
        SerializeElements<TValue>(ar, &p->value, 1);
      }
    return;
  }
  // Entries are added as they arrive, so a count that the stream does not
  // back costs nothing beyond the entries really read. The loop runs in an
  // unwinding frame, so a raise destroys the temporary key on its way on.
  unsigned long const nEntries = ar.ReadCount();
  if (nEntries == 0)
    return;
  mcl::detail::PassRaisesOn([&] {
    CLoadIndex index; // inside the frame: a raise unwinds it too
    index.bAllEntered = m_nCount == 0;
    unsigned long i = 0;
    mcl::detail::CLoadContext context("a map", &i, nEntries); // for raises
    for (; i < nEntries; ++i) {
      TKey key(0);
      TValue value;
      ConstructElements<TValue>(&value, 1);
      SerializeElements<TKey>(ar, &key, 1);
      SerializeElements<TValue>(ar, &value, 1);
      LoadEntry(index, key.c_str(), value);
    }
  });
}

template <class TKey, class TKeyArg, class TValue, class TValueArg>
void CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::LoadEntry(CLoadIndex &index,
                                                            char const *pszKey,
                                                            TValue value) {
  // The map only reads key texts, whatever the argument type says.
  TKeyArg const key = const_cast<TKeyArg>(pszKey);
  unsigned const nBucket = HashKey(key) % m_nHashTableSize;
  // The index's own allocations turn into the memory exception; raised
  // after the C++ exception is finished, since a raise may leave by a jump.
  // A failure leaves the entries added so far in the map, which is sound
  // without the index: the load ends with the raise.
  CTOV_CAssoc *p = nullptr;
  mcl::detail::RaiseOnExhaustion([&] {
    if (!index.bAllEntered && m_pHashTable &&
        index.entered.insert(nBucket).second)
      for (CTOV_CAssoc *q = m_pHashTable[nBucket]; q; q = q->pNext)
        index.byText.emplace(std::string_view(q->key.c_str()), q);
    auto const it = index.byText.find(std::string_view(pszKey));
    if (it != index.byText.end())
      p = it->second;
  });
  if (p) {
    p->value = value;
    return;
  }
  p = InsertNew(key, nBucket);
  p->value = value;
  // Keyed by the association's own copy, which lives as long as it does.
  mcl::detail::RaiseOnExhaustion(
      [&] { index.byText.emplace(std::string_view(p->key.c_str()), p); });
}

// The two instances live in the library.
extern template class CTOV_CMap<fxStr, char *, int, int>;
extern template class CTOV_CMap<fxStr, const char *, int, int>;

#undef MCL_CMAP_CHECK
#undef MCL_CMAP_FILE
#endif

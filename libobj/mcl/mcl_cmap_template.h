//===- mcl_cmap_template.h - The map template's member bodies -*- C++ -*-===//
//
// The definitions behind CTOV_CMap (mcl_cmap.h): its member functions and
// the machinery it shares with the pointer map. The library's two instances,
// CTOV_CMap<fxStr, char *, int, int> and CTOV_CMap<fxStr, const char *, int,
// int>, are compiled into the library and need only <mcl/mcl_cmap.h>; a
// program that instantiates the template with other arguments (another
// TValueArg, say CTOV_CMap<fxStr, const char *, int, long>) includes this
// header as well, in every source file that uses that instance.
//
// Everything here but the member bodies lives in mcl::detail and is internal
// to the library: its names and layout may change in any release.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CMAP_TEMPLATE_H
#define ZORVAMCL_MCL_CMAP_TEMPLATE_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <mcl/exception.h>
#include <mcl/failure.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cplex.h>

namespace mcl::detail {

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

// What a load uses to find keys: the associations by full key text, and
// the buckets whose chains have been entered (all of them when the load
// began on an empty map).
template <class TKey, class TKeyArg, class TValue, class TValueArg>
struct CTOV_CMap<TKey, TKeyArg, TValue, TValueArg>::CLoadIndex {
  // The associations entered so far, by their key texts.
  std::map<std::string_view, CTOV_CAssoc *, mcl::detail::KeyTextLess> byText;
  // The buckets whose chains are in byText.
  std::unordered_set<std::uint32_t, mcl::detail::BucketHash> entered;
  // Every bucket counts as entered (the load began on an empty map).
  bool bAllEntered;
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
    if (!mcl::detail::CMapHeaderChecks::HasTable(*this))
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

#endif

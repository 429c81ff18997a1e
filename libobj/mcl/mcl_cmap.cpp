//===- mcl_cmap.cpp - Hash maps keyed by pointers and by strings ----------===//
#include <mcl/mcl_cmap.h>

#include <climits>
#include <cstddef>
#include <new>

#include <mcl/failure.h>
#include <mcl/mcl_internal.h>

namespace {

using Assoc = CTOV_CMapPtrToPtr::CTOV_CAssoc;

// The hash and chain walk shared by every lookup. Internal, so it inlines
// into each caller instead of going through the exported GetAssocAt.
inline Assoc *locate(CTOV_CMapPtrToPtr const &map, void *key,
                     unsigned &nBucket) {
  nBucket = CTOV_CMapPtrToPtr::HashKey(key) % map.m_nHashTableSize;
  if (!map.m_pHashTable)
    return nullptr;
  Assoc *p = map.m_pHashTable[nBucket];
  while (p && p->key != key)
    p = p->pNext;
  return p;
}

// The first association of the first non-empty bucket from nFirst on.
inline Assoc *firstFrom(Assoc *const *table, std::uint32_t nFirst,
                        std::uint32_t nSize) {
  for (std::uint32_t n = nFirst; n < nSize; ++n)
    if (table[n])
      return table[n];
  return nullptr;
}

} // namespace

CTOV_CMapPtrToPtr::CTOV_CMapPtrToPtr(int nBlockSize)
    : m_pHashTable(nullptr), m_nHashTableSize(17), m_nCount(0),
      m_pFreeList(nullptr), m_pBlockChain(nullptr), m_nBlockSize(nBlockSize) {
  MCL_ASSERT(nBlockSize > 0);
}

CTOV_CMapPtrToPtr::~CTOV_CMapPtrToPtr() {
  RemoveAll();
  MCL_ASSERT(m_nCount == 0);
}

void CTOV_CMapPtrToPtr::InitHashTable(unsigned nHashSize, int bAllocNow) {
  bool const empty = MCL_CHECK(m_nCount == 0);
  bool const sized = MCL_CHECK(nHashSize > 0);
  // Dropping the buckets of a populated map would lose its chains, and no
  // key can be hashed into zero buckets.
  if (!empty || !sized)
    return;
  delete[] m_pHashTable;
  m_pHashTable = nullptr;
  if (bAllocNow) {
    m_pHashTable = new (std::nothrow) Assoc *[nHashSize]();
    if (!m_pHashTable)
      AfxThrowMemoryException();
  }
  m_nHashTableSize = nHashSize;
}

CTOV_CMapPtrToPtr::CTOV_CAssoc *
CTOV_CMapPtrToPtr::GetAssocAt(void *key, unsigned &nBucket) const {
  return locate(*this, key, nBucket);
}

int CTOV_CMapPtrToPtr::Lookup(void *key, void *&rValue) const {
  unsigned nBucket;
  Assoc *p = locate(*this, key, nBucket);
  if (!p)
    return 0;
  rValue = p->value;
  return 1;
}

int CTOV_CMapPtrToPtr::LookupUINT(void *key, unsigned &rValue) const {
  unsigned nBucket;
  Assoc *p = locate(*this, key, nBucket);
  if (!p)
    return 0;
  rValue = p->uintValue;
  return 1;
}

void *&CTOV_CMapPtrToPtr::operator[](void *key) {
  unsigned nBucket;
  if (Assoc *p = locate(*this, key, nBucket))
    return p->value;
  Assoc *const p = mcl::detail::NewAssocForInsert(*this);
  p->key = key;
  p->nBucket = nBucket;
  p->pNext = m_pHashTable[nBucket];
  m_pHashTable[nBucket] = p;
  return p->value;
}

int CTOV_CMapPtrToPtr::RemoveKey(void *key) {
  if (!m_pHashTable)
    return 0;
  Assoc **ppLink = &m_pHashTable[HashKey(key) % m_nHashTableSize];
  for (Assoc *p = *ppLink; p; ppLink = &p->pNext, p = *ppLink) {
    if (p->key == key) {
      *ppLink = p->pNext;
      FreeAssoc(p);
      return 1;
    }
  }
  return 0;
}

void CTOV_CMapPtrToPtr::RemoveAll() {
  delete[] m_pHashTable;
  m_pHashTable = nullptr;
  m_nCount = 0;
  m_pFreeList = nullptr;
  if (m_pBlockChain)
    m_pBlockChain->FreeDataChain();
  m_pBlockChain = nullptr;
}

void CTOV_CMapPtrToPtr::GetNextAssoc(__POSITION *&rPosition, void *&rKey,
                                     void *&rValue) const {
  if (!MCL_CHECK(m_pHashTable != NULL)) {
    rPosition = nullptr;
    return;
  }
  Assoc *pAssocRet = reinterpret_cast<Assoc *>(rPosition);
  if (!MCL_CHECK(pAssocRet != NULL))
    return;
  if (rPosition == posBeforeStart) {
    pAssocRet = firstFrom(m_pHashTable, 0, m_nHashTableSize);
    if (!MCL_CHECK(pAssocRet != NULL)) {
      rPosition = nullptr;
      return;
    }
  }
  Assoc *pNext = pAssocRet->pNext;
  if (!pNext)
    pNext = firstFrom(m_pHashTable, pAssocRet->nBucket + 1, m_nHashTableSize);
  rPosition = reinterpret_cast<__POSITION *>(pNext);
  rKey = pAssocRet->key;
  rValue = pAssocRet->value;
}

CTOV_CMapPtrToPtr::CTOV_CAssoc *CTOV_CMapPtrToPtr::NewAssoc() {
  if (!m_pFreeList) {
    unsigned const nCarve = m_nBlockSize > 0 ? unsigned(m_nBlockSize) : 0;
    CTOV_CPlex *pBlock =
        CTOV_CPlex::Create(m_pBlockChain, nCarve, sizeof(Assoc));
    // Threaded from the top down, so the lowest address ends up at the head
    // and each association links to the next higher one.
    Assoc *pCarved = static_cast<Assoc *>(pBlock->data()) + nCarve;
    for (unsigned i = nCarve; i > 0; --i) {
      --pCarved;
      pCarved->pNext = m_pFreeList;
      m_pFreeList = pCarved;
    }
    if (!MCL_CHECK(m_pFreeList != NULL)) {
      // A block size of 0 or less: carve a single association so that the
      // insertion can still go on.
      pBlock = CTOV_CPlex::Create(m_pBlockChain, 1, sizeof(Assoc));
      m_pFreeList = static_cast<Assoc *>(pBlock->data());
      m_pFreeList->pNext = nullptr;
    }
  }
  Assoc *p = m_pFreeList;
  m_pFreeList = p->pNext;
  // Counted without signed overflow; a count past INT_MAX stays at INT_MAX.
  m_nCount = m_nCount == INT_MAX ? INT_MIN : m_nCount + 1;
  if (!MCL_CHECK(m_nCount > 0))
    m_nCount = INT_MAX;
  p->key = nullptr;
  p->value = nullptr;
  p->uintValue = 0;
  return p;
}

void CTOV_CMapPtrToPtr::FreeAssoc(CTOV_CAssoc *pAssoc) {
  pAssoc->pNext = m_pFreeList;
  m_pFreeList = pAssoc;
  --m_nCount;
  if (!MCL_CHECK(m_nCount >= 0))
    m_nCount = 0;
  if (m_nCount == 0)
    RemoveAll();
}

// ---- string-keyed map instances ----

namespace {
// Loads a key text; an exhausted allocator becomes the library's memory
// raise once the C++ exception is finished (a raise may leave by a jump).
void assignKey(fxStr &key, char const *text) {
  mcl::detail::RaiseOnExhaustion([&] { key = text; });
}
} // namespace

template <>
void SerializeElements<int>(CTOV_CArchive &ar, int *pElements, int nCount) {
  if (nCount <= 0 || !pElements)
    return;
  for (int i = 0; i < nCount; ++i) {
    unsigned char b[4];
    if (ar.IsStoring()) {
      mcl::detail::storeBigEndian32(b,
                                    static_cast<std::uint32_t>(pElements[i]));
      ar.Write(b, 4);
    } else {
      if (ar.Read(b, 4) != 4)
        AfxThrowArchiveException(CTOV_CArchiveException::endOfFile, nullptr);
      pElements[i] = static_cast<int>(mcl::detail::loadBigEndian32(b));
    }
  }
}

template <>
void SerializeElements<fxStr>(CTOV_CArchive &ar, fxStr *pElements, int nCount) {
  if (nCount <= 0 || !pElements)
    return;
  // Each text is held in a CTOV_CString while the file is called; the
  // unwinding frame releases it when a raise passes.
  mcl::detail::PassRaisesOn([&] {
    for (int i = 0; i < nCount; ++i) {
      if (ar.IsStoring()) {
        CTOV_CString text(pElements[i].c_str());
        ar << text;
      } else {
        CTOV_CString text;
        ar >> text;
        assignKey(pElements[i], text.m_pszText);
      }
    }
  });
}

template <>
void SerializeElements<CTOV_CObject>(CTOV_CArchive &ar,
                                     CTOV_CObject * /*pElements*/, int nCount) {
  for (int i = 0; i < nCount; ++i) {
    if (ar.IsStoring())
      mcl::detail::WriteEmptyRecord(ar);
    else if (mcl::detail::ReadEmptyRecord(ar) !=
             sizeof mcl::detail::kEmptyRecord)
      AfxThrowArchiveException(CTOV_CArchiveException::endOfFile, nullptr);
  }
}

template class CTOV_CMap<fxStr, char *, int, int>;
template class CTOV_CMap<fxStr, const char *, int, int>;

// ---- layout ----
// Exact offsets and sizes on each host. offsetof on a class with virtual
// functions is conditionally supported; g++ and clang support it for single
// inheritance without virtual bases, which is all the library has, and warn
// all the same, so the warning is off for these lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
namespace {
// The members after the root, in the same order and at the same offsets in
// the pointer map and in both string-keyed map instances.
template <class TMap> constexpr bool mapLayoutHolds() {
  constexpr std::size_t nBase = sizeof(CTOV_CObject);
  constexpr std::size_t nFree =
      mcl::detail::alignPtr(nBase + sizeof(void *) + 8);
  return offsetof(TMap, m_pHashTable) == nBase &&
         offsetof(TMap, m_nHashTableSize) == nBase + sizeof(void *) &&
         offsetof(TMap, m_nCount) == nBase + sizeof(void *) + 4 &&
         offsetof(TMap, m_pFreeList) == nFree &&
         offsetof(TMap, m_pBlockChain) == nFree + sizeof(void *) &&
         offsetof(TMap, m_nBlockSize) == nFree + 2 * sizeof(void *) &&
         sizeof(TMap) == mcl::detail::alignPtr(nFree + 2 * sizeof(void *) + 4);
}
} // namespace
static_assert(mapLayoutHolds<CTOV_CMapPtrToPtr>(),
              "the pointer map's exact layout");
static_assert(mapLayoutHolds<CTOV_CMap<fxStr, char *, int, int>>() &&
                  mapLayoutHolds<CTOV_CMap<fxStr, const char *, int, int>>(),
              "the string-keyed maps' exact layout, the pointer map's");
#pragma GCC diagnostic pop

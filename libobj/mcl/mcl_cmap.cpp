//===- mcl_cmap.cpp - Hash maps keyed by pointers and by strings ----------===//
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmap_template.h>

#include <climits>
#include <cstddef>
#include <new>
#include <typeinfo>

#include <mcl/failure.h>
#include <mcl/mcl_internal.h>

namespace {

using Assoc = CTOV_CMapPtrToPtr::CTOV_CAssoc;

// Checks a condition on the pointer map's member and reports it from this
// file as written: the text of PTRMAP_CHECK(m, m_nCount > 0) is
// "m_nCount > 0".
#define PTRMAP_CHECK(map, cond) MCL_CHECK_TEXT((map).cond, #cond, __FILE__)

// What the pointer map does with its keys, for the shared machinery: keys
// are equal as pointers, and a handed-out association starts with a null key
// and value and a uintValue of 0. A freed association's key becomes null
// and a store map counts the releases of its blocks, so that the archive
// can tell whether an association it found earlier still holds its key
// (mcl::detail::CStoreMap). Its checks are the machinery's set
// (CMapHeaderChecks), written here so that their reports name this file.
struct PtrKeys {
  static std::uint32_t Hash(void *key, std::uint32_t &nCheck) {
    nCheck = 0;
    return CTOV_CMapPtrToPtr::HashKey(key);
  }
  static bool Equal(Assoc const &a, void *key, std::uint32_t) {
    return a.key == key;
  }
  static void HandOut(Assoc &a) {
    a.key = nullptr;
    a.value = nullptr;
    a.uintValue = 0;
  }
  static void Keep(Assoc &, std::uint32_t) {}
  static void Visit(Assoc const &) {}
  static void Linked(Assoc &) {}
  static void Unlinked(Assoc *, std::size_t) {}
  static void Freed(Assoc &a) { a.key = nullptr; }
  static void Released(CTOV_CMapPtrToPtr &m) {
    // Not while the map is destroyed: its dynamic type is the base's then.
    if (typeid(m) == typeid(mcl::detail::CStoreMap))
      ++static_cast<mcl::detail::CStoreMap &>(m).nReleases;
  }

  static bool BlockSizeOk(int nBlockSize) { return MCL_CHECK(nBlockSize > 0); }
  static bool HashSizeOk(unsigned nHashSize) {
    return MCL_CHECK(nHashSize > 0);
  }
  static bool AssocOk(Assoc const *pAssocRet) {
    return MCL_CHECK(pAssocRet != NULL);
  }
  template <class Map> static bool Empty(Map const &m) {
    return PTRMAP_CHECK(m, m_nCount == 0);
  }
  template <class Map> static bool HasTable(Map const &m) {
    return PTRMAP_CHECK(m, m_pHashTable != NULL);
  }
  template <class Map> static bool HasFree(Map const &m) {
    return PTRMAP_CHECK(m, m_pFreeList != NULL);
  }
  template <class Map> static bool CountPositive(Map const &m) {
    return PTRMAP_CHECK(m, m_nCount > 0);
  }
  template <class Map> static bool CountNotNegative(Map const &m) {
    return PTRMAP_CHECK(m, m_nCount >= 0);
  }
};

#undef PTRMAP_CHECK

using Core = mcl::detail::CMapCore<CTOV_CMapPtrToPtr, PtrKeys>;

} // namespace

CTOV_CMapPtrToPtr::CTOV_CMapPtrToPtr(int nBlockSize) {
  Core::Construct(*this, nBlockSize);
}

CTOV_CMapPtrToPtr::~CTOV_CMapPtrToPtr() { Core::Destruct(*this); }

void CTOV_CMapPtrToPtr::InitHashTable(unsigned nHashSize, int bAllocNow) {
  Core::InitHashTable(*this, nHashSize, bAllocNow);
}

CTOV_CMapPtrToPtr::CTOV_CAssoc *
CTOV_CMapPtrToPtr::GetAssocAt(void *key, unsigned &nBucket) const {
  return Core::Find(*this, key, nBucket);
}

int CTOV_CMapPtrToPtr::Lookup(void *key, void *&rValue) const {
  unsigned nBucket;
  Assoc *p = Core::Find(*this, key, nBucket);
  if (!p)
    return 0;
  rValue = p->value;
  return 1;
}

int CTOV_CMapPtrToPtr::LookupUINT(void *key, unsigned &rValue) const {
  unsigned nBucket;
  Assoc *p = Core::Find(*this, key, nBucket);
  if (!p)
    return 0;
  rValue = p->uintValue;
  return 1;
}

void *&CTOV_CMapPtrToPtr::operator[](void *key) {
  unsigned nBucket;
  if (Assoc *p = Core::Find(*this, key, nBucket))
    return p->value;
  return Core::Insert(*this, key, nBucket)->value;
}

int CTOV_CMapPtrToPtr::RemoveKey(void *key) {
  return Core::RemoveKey(*this, key);
}

void CTOV_CMapPtrToPtr::RemoveAll() { Core::RemoveAll(*this); }

void CTOV_CMapPtrToPtr::GetNextAssoc(__POSITION *&rPosition, void *&rKey,
                                     void *&rValue) const {
  Core::GetNextAssoc(*this, rPosition, rKey, rValue);
}

CTOV_CMapPtrToPtr::CTOV_CAssoc *CTOV_CMapPtrToPtr::NewAssoc() {
  return Core::NewAssoc(*this);
}

void CTOV_CMapPtrToPtr::FreeAssoc(CTOV_CAssoc *pAssoc) {
  Core::FreeAssoc(*this, pAssoc);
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
      unsigned const n = ar.Read(b, 4);
      if (n != 4)
        mcl::detail::RaiseArchiveFailure(
            ar, CTOV_CArchiveException::endOfFile, n,
            "the stream ended inside a map value: 4 bytes needed, %u "
            "remained",
            n);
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
    if (ar.IsStoring()) {
      mcl::detail::WriteEmptyRecord(ar);
    } else {
      unsigned const n = mcl::detail::ReadEmptyRecord(ar);
      if (n != sizeof mcl::detail::kEmptyRecord)
        mcl::detail::RaiseArchiveFailure(
            ar, CTOV_CArchiveException::endOfFile, n,
            "the stream ended inside an object record: %zu bytes needed, %u "
            "remained",
            sizeof mcl::detail::kEmptyRecord, n);
    }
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

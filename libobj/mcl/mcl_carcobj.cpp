//===- mcl_carcobj.cpp - Archive object graph and class registry ----------===//
#include <mcl/mcl_carcobj.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <typeinfo>
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include <mcl/exception.h>
#include <mcl/failure.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_coll.h>

#include <mcl/mcl_internal.h>

namespace {

constexpr unsigned long wNullTag = 0;
constexpr unsigned long wBigObjectTag = 0x7FFF;
constexpr unsigned long wNewClassTag = 0xFFFF;
constexpr unsigned long wClassFlag = 0x8000;
constexpr unsigned long dwBigClassFlag = 0x80000000;
constexpr unsigned long nMaxSmallIndex = 0x7FFE;
constexpr unsigned nMaxMapCount = CTOV_CArchive::nDefaultMaxMapCount;

// ---- registry ----
//
// A fixed array of bucket heads, chained through m_pNextClass and hashed by
// name. Both the array and the lock are constant-initialised, so the library
// runs nothing when it is loaded.

constexpr unsigned nRegistryBuckets = 64;
std::mutex g_registryLock;
CTOV_CRuntimeClass *g_registry[nRegistryBuckets];

unsigned nameBucket(char const *pch, std::size_t n) {
  std::uint32_t h = 2166136261u; // FNV-1a
  for (std::size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(pch[i]);
    h *= 16777619u;
  }
  return h % nRegistryBuckets;
}

// Caller holds g_registryLock. pch need not be NUL-terminated.
CTOV_CRuntimeClass *findLocked(char const *pch, std::size_t n) {
  for (CTOV_CRuntimeClass *p = g_registry[nameBucket(pch, n)]; p;
       p = p->m_pNextClass)
    if (std::strlen(p->m_pszClassName) == n &&
        std::memcmp(p->m_pszClassName, pch, n) == 0)
      return p;
  return nullptr;
}

CTOV_CRuntimeClass *findClass(char const *pch, std::size_t n) {
  std::lock_guard<std::mutex> lock(g_registryLock);
  return findLocked(pch, n);
}

// ---- the types of the records ----
//
// The links of CRecordType, hashed by the record's address into a fixed
// array of atomic chain heads: entering pushes at a head, looking up walks a
// chain; neither locks, and the array is constant-initialised.

constexpr unsigned nTypeBuckets = 64;
std::atomic<mcl::detail::CRecordType const *> g_recordTypes[nTypeBuckets];

unsigned recordBucket(CTOV_CRuntimeClass const *pRecord) {
  auto const a = reinterpret_cast<std::uintptr_t>(pRecord);
  return static_cast<unsigned>((a >> 4) ^ (a >> 10)) % nTypeBuckets;
}

// The readable name of a type: demangled where the ABI offers it.
std::string typeName(std::type_info const &type) {
#if __has_include(<cxxabi.h>)
  int status = 0;
  char *p = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (p) {
    std::string name(p);
    std::free(p);
    return name;
  }
#endif
  return type.name();
}

// True when the object's class defined the record it answers (or the record
// was written by hand, which leaves nothing to compare). Otherwise reports
// which class inherited whose record, and yields false.
bool ownsRecord(CTOV_CObject const &object, CTOV_CRuntimeClass const &record) {
  std::type_info const *pType = mcl::detail::RecordType(&record);
  if (!pType || *pType == typeid(object))
    return true;
  std::string const text =
      "storable class " + typeName(typeid(object)) +
      " has no record of its own (MCL_DECLARE_STORABLE) and would be stored "
      "as \"" +
      (record.m_pszClassName ? record.m_pszClassName : "") + "\"";
  pfm_assert_fail(text.c_str(), __FILE__, __LINE__);
  return false;
}

// ---- helpers of the archive ----

constexpr int kBadIndex = CTOV_CArchiveException::badIndex;
constexpr int kEndOfFile = CTOV_CArchiveException::endOfFile;
constexpr int kMemory = 1; // AfxThrowMemoryException's code

// A class name as a failure text shows it: in quotes, with every byte
// outside printable ASCII (and the quote and backslash) as \xNN, so that a
// name read from a damaged file stays legible. Cut to fit out[].
struct QuotedName {
  char text[4 * MCL_MAX_CLASS_NAME + 3];
  QuotedName(char const *pch, std::size_t n) {
    std::size_t k = 0;
    text[k++] = '"';
    for (std::size_t i = 0; i < n && k + 5 < sizeof text; ++i) {
      unsigned char const c = static_cast<unsigned char>(pch[i]);
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
        text[k++] = static_cast<char>(c);
      else
        k += static_cast<std::size_t>(
            std::snprintf(text + k, sizeof text - k, "\\x%02X", c));
    }
    text[k++] = '"';
    text[k] = '\0';
  }
};

// The name of a program's own class record, for the failure texts; such
// names are the program's, so they are shown as they are, without copy.
// Raise sites pass nothing bigger than pointers and numbers, so that the
// frames of the loading recursion stay small.
char const *nameOf(CTOV_CRuntimeClass const *p) {
  return p && p->m_pszClassName ? p->m_pszClassName : "";
}

// The bytes an object or class reference with value n took (the big form
// is the only one for values beyond the small range).
unsigned refBytes(unsigned long n) { return n > nMaxSmallIndex ? 8 : 4; }

unsigned long readValue(CTOV_CArchive &ar) {
  unsigned long v = 0;
  ar >> v;
  return v;
}

// The marks beside the load array: the indices that hold classes (with the
// schema read for them) or pointers a caller entered with MapObject. Indices
// only grow, so the marks stay sorted and are found by bisection.
using Marks = CTOV_CArchive::CLoadMarks;
using Mark = CTOV_CArchive::CLoadMark;

// Makes room for one more mark; may raise the memory exception.
void reserveMark(Marks &m) {
  if (m.nCount < m.nMax)
    return;
  unsigned nMax = m.nMax ? m.nMax * 2 : 8;
  m.pData = static_cast<Mark *>(
      mcl::detail::checkedRealloc(m.pData, nMax * sizeof(Mark)));
  m.nMax = nMax;
}

// Room must have been reserved.
void pushMark(Marks &m, unsigned nIndex, unsigned nSchema, unsigned bClass) {
  m.pData[m.nCount++] = Mark{nIndex, nSchema, bClass};
}

Mark const *findMark(Marks const &m, unsigned long nIndex) {
  unsigned lo = 0, hi = m.nCount;
  while (lo < hi) {
    unsigned mid = lo + (hi - lo) / 2;
    if (m.pData[mid].nIndex < nIndex)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < m.nCount && m.pData[lo].nIndex == nIndex ? &m.pData[lo]
                                                        : nullptr;
}

// Makes sure the next InsertAt at the end of the load array allocates
// nothing, so that an entry made next cannot be lost to a failed growth.
//
// The capacity grows exactly as the array's own SetSize would grow it (by
// m_nGrowBy, 64 unless ReserveObjects set more), but the block behind it is
// sized by mcl::detail::reservedSlots: the hidden reserve behind m_max_size
// takes the next steps without moving a slot, and a block that must grow is
// realloc'ed. Copying the whole block every 64 entries made loading n small
// objects cost O(n^2); now each slot moves O(1) times on average. The
// archive is the only one to grow its load array, so the block always holds
// reservedSlots(m_max_size) slots (the first SetSize(1) makes exactly 1).
// An exhausted allocator raises the memory exception and changes nothing.
void reserveLoadSlot(CTOV_CPtrArray &a) {
  if (a.m_size < a.m_max_size)
    return;
  if (a.m_size == INT_MAX)
    AfxThrowMemoryException(); // a size that an int cannot hold
  int step = a.m_nGrowBy;
  if (step == 0) { // the array's computed step: an eighth, 4 to 1024
    step = a.m_size / 8;
    step = step < 4 ? 4 : (step > 1024 ? 1024 : step);
  }
  long long grown = static_cast<long long>(a.m_max_size) + step;
  if (grown > INT_MAX)
    grown = INT_MAX;
  if (grown < static_cast<long long>(a.m_size) + 1)
    grown = static_cast<long long>(a.m_size) + 1;
  int const nNewMax = static_cast<int>(grown);
  std::size_t const nHave =
      a.m_pData ? mcl::detail::reservedSlots(std::size_t(a.m_max_size)) : 0;
  std::size_t const nNeed = mcl::detail::reservedSlots(std::size_t(nNewMax));
  if (nNeed > SIZE_MAX / sizeof(void *)) // a 32-bit size_t would overflow
    AfxThrowMemoryException();
  if (nNeed > nHave)
    a.m_pData = static_cast<void **>(
        mcl::detail::checkedRealloc(a.m_pData, nNeed * sizeof(void *)));
  a.m_max_size = nNewMax;
}

// The schema and class of a class reference by index, after the checks that
// the index is one the stream has entered and that it holds a class.
CTOV_CRuntimeClass *classAt(CTOV_CArchive &ar, unsigned long nIndex,
                            unsigned &nSchema, unsigned nBack) {
  CTOV_CPtrArray &a = *ar.m_pLoadArray;
  if (nIndex == 0 || nIndex > static_cast<unsigned>(a.GetUpperBound()))
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, nBack,
        "class index %lu lies beyond the %d entries read so far", nIndex,
        a.GetUpperBound());
  Mark const *mark = findMark(ar.m_loadMarks, nIndex);
  if (!mark || !mark->bClass)
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, nBack,
        "class index %lu designates an object, not a class", nIndex);
  nSchema = mark->nSchema;
  return static_cast<CTOV_CRuntimeClass *>(a.GetAt(static_cast<int>(nIndex)));
}

// Restores the nesting depth and the object schema when an object's
// Serialize returns or throws.
struct LoadLevel {
  CTOV_CArchive &ar;
  unsigned nDepth;
  int nSchema;
  ~LoadLevel() {
    ar.m_nLoadDepth = nDepth;
    ar.m_nObjectSchema = nSchema;
  }
};

// One object reference, at any depth.
CTOV_CObject *readObjectRef(CTOV_CArchive &ar,
                            CTOV_CRuntimeClass const *pClassRefRequested) {
  unsigned nSchema = 0;
  unsigned long nTag = 0;
  CTOV_CRuntimeClass *pClass =
      ar.ReadClass(pClassRefRequested, &nSchema, &nTag);
  CTOV_CPtrArray &a = *ar.m_pLoadArray;
  if (!pClass) {
    if (nTag == wNullTag)
      return nullptr;
    if (nTag > static_cast<unsigned>(a.GetUpperBound()))
      mcl::detail::RaiseArchiveFailure(
          ar, kBadIndex, refBytes(nTag),
          "object index %lu lies beyond the %d entries read so far", nTag,
          a.GetUpperBound());
    Mark const *mark = findMark(ar.m_loadMarks, nTag);
    if (mark && mark->bClass)
      mcl::detail::RaiseArchiveFailure(
          ar, kBadIndex, refBytes(nTag),
          "object index %lu designates class \"%s\", not an object", nTag,
          nameOf(static_cast<CTOV_CRuntimeClass *>(
              a.GetAt(static_cast<int>(nTag)))));
    auto *pObject = static_cast<CTOV_CObject *>(a.GetAt(static_cast<int>(nTag)));
    if (pObject && pClassRefRequested) {
      CTOV_CRuntimeClass const *pHas = pObject->GetRuntimeClass();
      if (!pHas || !pHas->IsDerivedFrom(pClassRefRequested))
        mcl::detail::RaiseArchiveFailure(
            ar, kBadIndex, refBytes(nTag),
            "object index %lu is of class \"%s\" where class \"%s\" was "
            "requested",
            nTag, nameOf(pHas), nameOf(pClassRefRequested));
    }
    return pObject;
  }

  if (ar.m_nLoadDepth >= ar.m_nMaxLoadDepth)
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, 0,
        "an object of class \"%s\" would be nested %u deep, beyond the "
        "load depth limit %u",
        nameOf(pClass), ar.m_nLoadDepth + 1, ar.m_nMaxLoadDepth);
  ar.CheckCount();
  reserveLoadSlot(a);
  CTOV_CObject *pObject = pClass->CreateObject();
  if (!pObject)
    mcl::detail::RaiseArchiveFailure(
        ar, kMemory, 0,
        "class \"%s\" has no factory: its objects cannot be made",
        nameOf(pClass));
  a.InsertAt(static_cast<int>(ar.m_nMapCount), pObject, 1);
  ++ar.m_nMapCount;

  LoadLevel level{ar, ar.m_nLoadDepth, ar.m_nObjectSchema};
  ar.m_nLoadDepth = level.nDepth + 1;
  ar.m_nObjectSchema = static_cast<int>(nSchema);
  pObject->Serialize(ar);
  return pObject;
}

// After an outermost load failed: deletes the objects it made (entries from
// nFirst on that carry no mark), newest first, and nulls their entries.
void discardLoad(CTOV_CArchive &ar, unsigned nFirst) {
  if (!ar.m_pLoadArray)
    return;
  CTOV_CPtrArray &a = *ar.m_pLoadArray;
  Marks const &m = ar.m_loadMarks;
  unsigned nMark = m.nCount;
  for (int i = a.GetUpperBound(); i >= 0 && static_cast<unsigned>(i) >= nFirst;
       --i) {
    while (nMark > 0 && m.pData[nMark - 1].nIndex > static_cast<unsigned>(i))
      --nMark;
    if (nMark > 0 && m.pData[nMark - 1].nIndex == static_cast<unsigned>(i))
      continue; // a class or a caller's pointer
    delete static_cast<CTOV_CObject *>(a.m_pData[i]);
    a.m_pData[i] = nullptr;
  }
}

// The outermost load: on any raise or exception, the objects it made are
// deleted and the archive's depth and schema restored.
CTOV_CObject *readOutermost(CTOV_CArchive &ar,
                            CTOV_CRuntimeClass const *pClassRefRequested) {
  unsigned nFirst = ar.m_pLoadArray ? ar.m_nMapCount : 1;
  int nSchema = ar.m_nObjectSchema;
  try {
    CTOV_CObject *pObject = readObjectRef(ar, pClassRefRequested);
    ar.m_nLoadDepth = 0;
    return pObject;
  } catch (...) {
    ar.m_nLoadDepth = 0;
    ar.m_nObjectSchema = nSchema;
    discardLoad(ar, nFirst);
    throw;
  }
}

// The outermost load under a caller's jump frame: in an unwinding frame of
// the library. Out of line, so that a load that needs no frame keeps none
// on the stack.
[[gnu::noinline]] CTOV_CObject *
readInFrame(CTOV_CArchive &ar, CTOV_CRuntimeClass const *pClassRefRequested) {
  return mcl::detail::PassRaisesOnInFrame(
      [&] { return readOutermost(ar, pClassRefRequested); });
}

// The smallest prime >= n (n >= 2).
unsigned nextPrime(unsigned n) {
  for (;; ++n) {
    bool prime = n >= 2;
    for (unsigned d = 2; prime && d <= n / d; ++d)
      prime = n % d != 0;
    if (prime)
      return n;
  }
}

constexpr unsigned nMaxReservedBuckets = 16777259; // a prime above 2^24
constexpr unsigned nMaxReservedBlock = 4096;

// A class record as Load reads it: the schema, the name (NUL-terminated in
// szName, its stored length in nLen) and the registered class of that name,
// or null.
struct LoadedRecord {
  unsigned nSchema = 0;
  unsigned long nLen = 0;
  char szName[MCL_MAX_CLASS_NAME + 1];
  CTOV_CRuntimeClass *pClass = nullptr;
};

// nLead: the bytes of the reference read before the record (its tag), so
// that the failure texts point at where the reference begins.
void loadRecord(CTOV_CArchive &ar, LoadedRecord &r, unsigned nLead) {
  r.nSchema = static_cast<unsigned>(readValue(ar));
  r.nLen = readValue(ar);
  // The length is checked before a byte of the name is read; the name goes
  // into a buffer on the stack, never into an allocation.
  if (r.nLen > MCL_MAX_CLASS_NAME)
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, nLead + 8,
        "a class record claims a name of %lu bytes; the longest accepted is "
        "%u (schema %u)",
        r.nLen, MCL_MAX_CLASS_NAME, r.nSchema);
  unsigned const n = ar.Read(r.szName, static_cast<unsigned>(r.nLen));
  if (n != r.nLen)
    mcl::detail::RaiseArchiveFailure(
        ar, kEndOfFile, nLead + 8 + n,
        "the stream ended inside a class name: its length claims %lu bytes, "
        "%u remained",
        r.nLen, n);
  r.szName[r.nLen] = '\0';
  r.pClass = findClass(r.szName, r.nLen);
}

// The class record that follows a new-class tag, checked: registered, a
// schema this program's class reads, and the requested class or one derived
// from it. Out of line, so that the name's buffer is not part of the frames
// of the loading recursion.
[[gnu::noinline]] CTOV_CRuntimeClass *
loadNewClass(CTOV_CArchive &ar, CTOV_CRuntimeClass const *pClassRefRequested,
             unsigned &nSchema, unsigned &nRefBytes) {
  LoadedRecord r;
  loadRecord(ar, r, 4);
  nSchema = r.nSchema;
  CTOV_CRuntimeClass *pClass = r.pClass;
  nRefBytes = static_cast<unsigned>(12 + r.nLen);
  if (!pClass)
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, nRefBytes,
        "class %s (stored with schema %u) is not registered",
        QuotedName(r.szName, r.nLen).text, nSchema);
  if (nSchema == 0xFFFF)
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, nRefBytes,
        "class \"%s\" was stored with schema 65535, which marks a class "
        "that cannot be loaded",
        nameOf(pClass));
  if (nSchema > pClass->m_nSchema)
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, nRefBytes,
        "class \"%s\" was stored with schema %u, newer than schema %u, the "
        "newest this program's class reads",
        nameOf(pClass), nSchema, pClass->m_nSchema);
  if (pClassRefRequested && !pClass->IsDerivedFrom(pClassRefRequested))
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, nRefBytes,
        "class \"%s\" was read where class \"%s\" (or a class derived "
        "from it) was requested",
        nameOf(pClass), nameOf(pClassRefRequested));
  return pClass;
}

} // namespace

// ---- registry ----

int AfxRegisterClass(CTOV_CRuntimeClass *pClass) {
  if (!pClass || !pClass->m_pszClassName || pClass->m_nSchema == 0xFFFF)
    return 0;
  std::size_t n = std::strlen(pClass->m_pszClassName);
  if (n == 0 || n > MCL_MAX_CLASS_NAME)
    return 0;
  std::lock_guard<std::mutex> lock(g_registryLock);
  if (CTOV_CRuntimeClass *pHas = findLocked(pClass->m_pszClassName, n))
    return pHas == pClass;
  unsigned b = nameBucket(pClass->m_pszClassName, n);
  pClass->m_pNextClass = g_registry[b];
  g_registry[b] = pClass;
  return 1;
}

CTOV_CRuntimeClass *AfxFindClass(char const *lpszClassName) {
  if (!lpszClassName)
    return nullptr;
  return findClass(lpszClassName, std::strlen(lpszClassName));
}

void mcl::detail::LinkRecordType(CRecordType *pLink) noexcept {
  std::atomic<CRecordType const *> &head =
      g_recordTypes[recordBucket(pLink->pRecord)];
  CRecordType const *pNext = head.load(std::memory_order_relaxed);
  do
    pLink->pNext = pNext;
  while (!head.compare_exchange_weak(pNext, pLink, std::memory_order_release,
                                     std::memory_order_relaxed));
}

std::type_info const *
mcl::detail::RecordType(CTOV_CRuntimeClass const *pRecord) noexcept {
  for (CRecordType const *p =
           g_recordTypes[recordBucket(pRecord)].load(std::memory_order_acquire);
       p; p = p->pNext)
    if (p->pRecord == pRecord)
      return p->pType;
  return nullptr;
}

CTOV_CClassRegistrar::CTOV_CClassRegistrar(CTOV_CRuntimeClass *pClass) {
  MCL_ASSERT(AfxRegisterClass(pClass));
}

// ---- class records ----

void CTOV_CRuntimeClass::Store(CTOV_CArchive &ar) const {
  std::size_t n = 0;
  if (MCL_CHECK(m_pszClassName != NULL))
    n = std::strlen(m_pszClassName);
  ar << static_cast<unsigned long>(m_nSchema);
  ar << static_cast<unsigned long>(n);
  ar.Write(m_pszClassName, static_cast<unsigned>(n));
}

CTOV_CRuntimeClass *CTOV_CRuntimeClass::Load(CTOV_CArchive &ar,
                                             unsigned *pSchemaOut) {
  LoadedRecord r;
  loadRecord(ar, r, 0);
  if (pSchemaOut)
    *pSchemaOut = r.nSchema;
  return r.pClass;
}

// ---- the archive's object graph ----

void CTOV_CArchive::MapObject(CTOV_CObject const *pObject) {
  if (IsStoring()) {
    if (!m_pStoreMap) {
      m_pStoreMap = new CTOV_CMapPtrToPtr(m_nGrowSize);
      m_nMapCount = 1;
      m_pStoreMap->InitHashTable(static_cast<unsigned>(m_nHashSize), 1);
      std::puts("SetAt NYI");
    }
    if (pObject) {
      CheckCount();
      (*m_pStoreMap)[const_cast<CTOV_CObject *>(pObject)] =
          reinterpret_cast<void *>(static_cast<std::uintptr_t>(m_nMapCount));
      ++m_nMapCount;
    }
    return;
  }
  if (!m_pLoadArray) {
    m_pLoadArray = new CTOV_CPtrArray;
    m_nMapCount = 1;
    m_loadMarks.nCount = 0;
    m_pLoadArray->SetSize(1, m_nGrowSize);
    m_pLoadArray->SetAt(0, nullptr);
  }
  if (pObject) {
    CheckCount();
    reserveMark(m_loadMarks);
    reserveLoadSlot(*m_pLoadArray);
    m_pLoadArray->InsertAt(static_cast<int>(m_nMapCount),
                           const_cast<CTOV_CObject *>(pObject), 1);
    pushMark(m_loadMarks, m_nMapCount, 0, 0);
    ++m_nMapCount;
  }
}

void CTOV_CArchive::CheckCount() {
  if (m_nMapCount > m_nMaxMapCount)
    mcl::detail::RaiseArchiveFailure(
        *this, kBadIndex, 0,
        "the object numbering is used up: index %u would pass the limit %u "
        "(limitMapCount)",
        m_nMapCount, m_nMaxMapCount);
}

void CTOV_CArchive::WriteClass(CTOV_CRuntimeClass const *pClassRef) {
  bool bOk = MCL_CHECK(pClassRef != NULL);
  bOk = MCL_CHECK(IsStoring()) && bOk;
  if (!bOk)
    return; // nothing to write, or the bookkeeping is the load array
  if (pClassRef->m_nSchema == 0xFFFF)
    mcl::detail::RaiseArchiveFailure(
        *this, kMemory, 0,
        "class \"%s\" has schema 65535, which marks a class that cannot "
        "be stored",
        nameOf(pClassRef));
  MapObject(nullptr);
  void *&slot = (*m_pStoreMap)[const_cast<CTOV_CRuntimeClass *>(pClassRef)];
  auto n = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(slot));
  if (n != 0) {
    if (n <= nMaxSmallIndex) {
      *this << (wClassFlag | n);
    } else {
      *this << wBigObjectTag;
      *this << (dwBigClassFlag | n);
    }
    return;
  }
  *this << wNewClassTag;
  pClassRef->Store(*this);
  CheckCount();
  // Associations never move, so the slot found above is still the class's.
  slot = reinterpret_cast<void *>(static_cast<std::uintptr_t>(m_nMapCount));
  ++m_nMapCount;
}

void CTOV_CArchive::WriteObject(CTOV_CObject const *pObject) {
  if (!MCL_CHECK(IsStoring()))
    return; // the bookkeeping would be the load array
  MapObject(nullptr);
  if (!pObject) {
    *this << wNullTag;
    return;
  }
  void *&slot = (*m_pStoreMap)[const_cast<CTOV_CObject *>(pObject)];
  auto n = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(slot));
  if (n != 0) {
    if (n > nMaxSmallIndex)
      *this << wBigObjectTag;
    *this << n;
    return;
  }
  CTOV_CRuntimeClass *pClass = pObject->GetRuntimeClass();
  if (pClass && !ownsRecord(*pObject, *pClass))
    return; // reported; unwritten, as an object without a record
  WriteClass(pClass);
  if (!pClass)
    return; // reported by WriteClass; the object stays unwritten
  CheckCount();
  slot = reinterpret_cast<void *>(static_cast<std::uintptr_t>(m_nMapCount));
  ++m_nMapCount;
  const_cast<CTOV_CObject *>(pObject)->Serialize(*this);
}

CTOV_CRuntimeClass *
CTOV_CArchive::ReadClass(CTOV_CRuntimeClass const *pClassRefRequested,
                         unsigned *pSchemaOut, unsigned long *pTagOut) {
  if (!MCL_CHECK(IsLoading()))
    return nullptr; // the bookkeeping would be the store map
  if (pClassRefRequested && pClassRefRequested->m_nSchema == 0xFFFF)
    mcl::detail::RaiseArchiveFailure(
        *this, kMemory, 0,
        "class \"%s\" was requested, but its schema 65535 marks a class "
        "that cannot be loaded",
        nameOf(pClassRefRequested));
  MapObject(nullptr);

  unsigned long nTag = readValue(*this);
  unsigned long nObject = 0;
  bool bObject = false;
  CTOV_CRuntimeClass *pClass = nullptr;
  unsigned nSchema = 0;
  unsigned nRefBytes = 4; // the bytes of the reference read, for the texts
  if (nTag > wNewClassTag || nTag == wClassFlag) {
    // never written as a first value
    mcl::detail::RaiseArchiveFailure(
        *this, kBadIndex, 4,
        "tag 0x%lX is neither an object nor a class reference", nTag);
  } else if (nTag == wNewClassTag) {
    pClass = loadNewClass(*this, pClassRefRequested, nSchema, nRefBytes);
    CheckCount();
    reserveMark(m_loadMarks);
    reserveLoadSlot(*m_pLoadArray);
    m_pLoadArray->InsertAt(static_cast<int>(m_nMapCount), pClass, 1);
    pushMark(m_loadMarks, m_nMapCount, nSchema, 1);
    ++m_nMapCount;
  } else if (nTag == wBigObjectTag) {
    unsigned long v = readValue(*this);
    nRefBytes = 8;
    if (v & dwBigClassFlag)
      pClass = classAt(*this, v & ~dwBigClassFlag, nSchema, 8);
    else
      bObject = true, nObject = v;
  } else if (nTag & wClassFlag) {
    pClass = classAt(*this, nTag & ~wClassFlag, nSchema, 4);
  } else {
    bObject = true, nObject = nTag;
  }

  if (bObject) {
    if (!pTagOut)
      mcl::detail::RaiseArchiveFailure(
          *this, kBadIndex, nRefBytes,
          "object index %lu was read where a class reference was expected",
          nObject);
    *pTagOut = nObject;
    return nullptr;
  }
  if (pClassRefRequested && !pClass->IsDerivedFrom(pClassRefRequested))
    mcl::detail::RaiseArchiveFailure(
        *this, kBadIndex, nRefBytes,
        "class \"%s\" was read where class \"%s\" (or a class derived "
        "from it) was requested",
        nameOf(pClass), nameOf(pClassRefRequested));
  if (pSchemaOut)
    *pSchemaOut = nSchema;
  return pClass;
}

CTOV_CObject *
CTOV_CArchive::ReadObject(CTOV_CRuntimeClass const *pClassRefRequested) {
  if (!MCL_CHECK(IsLoading()))
    return nullptr;
  if (m_nLoadDepth != 0)
    return readObjectRef(*this, pClassRefRequested);
  // The outermost load runs so that a raise from the file or from a
  // Serialize unwinds every level, restoring its depth and schema, and the
  // objects made are deleted before the raise goes on to the caller's frame,
  // even when that frame would jump (see PassRaisesOn). The check is made
  // once per outermost load, not per object.
  if (mcl::detail::InnermostFrameJumps())
    return readInFrame(*this, pClassRefRequested);
  return readOutermost(*this, pClassRefRequested);
}

void CTOV_CArchive::SerializeClass(CTOV_CRuntimeClass const *pClassRef) {
  if (IsStoring())
    WriteClass(pClassRef);
  else
    ReadClass(pClassRef, nullptr, nullptr);
}

unsigned int CTOV_CArchive::GetObjectSchema() {
  auto nSchema = static_cast<unsigned int>(m_nObjectSchema);
  m_nObjectSchema = -1;
  return nSchema;
}

void CTOV_CArchive::ReserveObjects(unsigned nObjects) {
  if (!MCL_CHECK(m_pStoreMap == NULL))
    return; // the bookkeeping exists: too late to size it
  if (nObjects > nMaxMapCount)
    nObjects = nMaxMapCount;
  if (IsStoring()) {
    unsigned nBuckets =
        nextPrime(nObjects < nMaxReservedBuckets ? nObjects : nMaxReservedBuckets);
    if (nBuckets > static_cast<unsigned>(m_nHashSize))
      m_nHashSize = static_cast<int>(nBuckets);
    unsigned nBlock = nObjects < nMaxReservedBlock ? nObjects : nMaxReservedBlock;
    if (nBlock > static_cast<unsigned>(m_nGrowSize))
      m_nGrowSize = static_cast<int>(nBlock);
  } else if (nObjects > static_cast<unsigned>(m_nGrowSize)) {
    m_nGrowSize = static_cast<int>(nObjects);
  }
}

void CTOV_CArchive::SetMaxLoadDepth(unsigned nDepth) {
  m_nMaxLoadDepth = nDepth;
}

unsigned CTOV_CArchive::GetMaxLoadDepth() const { return m_nMaxLoadDepth; }

//===- mcl_carcobj.cpp - Archive object graph and class registry ----------===//
#include <mcl/mcl_carcobj.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include <mcl/exception.h>
#include <mcl/failure.h>
#include <mcl/mcl_carctrace.h>
#include <mcl/mcl_carcxfer_memory.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_coll.h>

#include <mcl/mcl_internal.h>

// The helpers of the per-object paths of storing and loading: always inlined
// where the compiler optimizes, since -O2 leaves some of them out of line
// and the installed build is -O2. Without optimization (the sanitizer
// build) they stay calls, so that the frames of a deeply nested load or
// store keep the size they had: inlined at -O0, every helper's locals
// would get slots of their own in the recursive frame.
#if defined(__OPTIMIZE__)
#define MCL_GRAPH_INLINE [[gnu::always_inline]] inline
#else
#define MCL_GRAPH_INLINE inline
#endif
// The general paths of WriteObject and ReadObject, which their inline
// common cases tail-call where the compiler optimizes. Without
// optimization no call is a tail call, so they are inlined there instead:
// a frame of their own would add to every level of a nested store or load.
#if defined(__OPTIMIZE__)
#define MCL_GRAPH_LEVEL [[gnu::noinline]]
#else
#define MCL_GRAPH_LEVEL [[gnu::always_inline]] inline
#endif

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

// The readable name of a type, demangled where the ABI offers it, into
// out[n]; the mangled name when demangling cannot be done (it allocates).
void typeName(std::type_info const &type, char *out, std::size_t n) {
#if __has_include(<cxxabi.h>)
  int status = 0;
  char *p = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (p) {
    std::snprintf(out, n, "%s", p);
    std::free(p);
    return;
  }
#endif
  std::snprintf(out, n, "%s", type.name());
}

// True when the object's class defined the record it answers (or the record
// was written by hand, which leaves nothing to compare).
bool ownsRecord(CTOV_CObject const &object, CTOV_CRuntimeClass const &record) {
  std::type_info const *pType = mcl::detail::RecordType(&record);
  return !pType || *pType == typeid(object);
}

// Fails the archive for an object whose class inherits its base's record:
// storing it as the base would load as the base, and storing nothing would
// shift everything behind it, so nothing more is stored. The report names
// both classes (the first such object of the archive only; one failure).
void failInheritedRecord(CTOV_CArchive &ar, CTOV_CObject const &object,
                         CTOV_CRuntimeClass const &record) {
  if (ar.m_bFailed) {
    mcl::detail::MarkStoreFailed(ar);
    return;
  }
  char szType[512];
  typeName(typeid(object), szType, sizeof szType);
  mcl::detail::FailStore(
      ar, ar.GetStreamOffset(), __FILE__, __LINE__,
      "declare the class's own record with MCL_DECLARE_STORABLE and define "
      "it with MCL_IMPLEMENT_STORABLE",
      "storable class %s has no record of its own (MCL_DECLARE_STORABLE) and "
      "would be stored as \"%s\"",
      szType, record.m_pszClassName ? record.m_pszClassName : "");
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

MCL_GRAPH_INLINE unsigned long readValue(CTOV_CArchive &ar) {
  unsigned long v = 0;
  ar >> v;
  return v;
}

// ---- the load bookkeeping ----
//
// The load array holds, at each index, what the stream entered there: the
// null object at 0, classes, objects made by loading and pointers a caller
// entered with MapObject. Beside it, m_graphBook keeps one byte of record
// per slot, so that a reference read is checked and a failed load cleaned
// up without dereferencing the objects (a back reference to a random
// earlier object would otherwise cost a cache miss only to learn its class;
// a byte keeps the records of a million objects within a megabyte):
//   nNotLoaded      index 0, a caller's pointer, or an entry that a failed
//                   load deleted
//   1 + k           an object made by loading of the class pClasses[k]
//                   (the first nCompactClasses classes of the stream)
//   nLoadedObject   an object made by loading, of a class it must be asked
//                   for (a later class, or a factory's object of another)
//   nClassEntry     a class; pClasses holds it with its index and schema
// The archive alone grows its load array, and the records cover every slot.
// Entries are made at the array's end (m_nMapCount equals its size) unless a
// caller moved m_nMapCount (enterMoved).
using Book = CTOV_CArchive::CGraphBook;
using LoadClass = CTOV_CArchive::CLoadClass;
constexpr unsigned char nNotLoaded = 0;
constexpr unsigned nCompactClasses = 253;
constexpr unsigned char nLoadedObject = 254;
constexpr unsigned char nClassEntry = 255;

// Makes the records cover nSlots slots; may raise the memory exception and
// then changes nothing. The records are private, so they grow at least
// twofold, to be moved once per doubling (a byte an entry).
void reserveRecords(Book &book, std::size_t nSlots) {
  if (nSlots <= book.nMaxEntries)
    return;
  std::size_t nNeed = mcl::detail::reservedSlots(nSlots);
  if (nNeed < 2 * std::size_t(book.nMaxEntries))
    nNeed = 2 * std::size_t(book.nMaxEntries);
  if (nNeed > UINT_MAX)
    AfxThrowMemoryException();
  book.pEntries = static_cast<unsigned char *>(
      mcl::detail::checkedRealloc(book.pEntries, nNeed));
  book.nMaxEntries = static_cast<unsigned>(nNeed);
}

// Makes room for one more class; may raise the memory exception and then
// changes nothing.
void reserveClass(Book &book) {
  if (book.nClasses < book.nMaxClasses)
    return;
  if (book.nMaxClasses > UINT_MAX / 2 / sizeof(LoadClass))
    AfxThrowMemoryException();
  unsigned const nMax = book.nMaxClasses ? book.nMaxClasses * 2 : 8;
  book.pClasses = static_cast<LoadClass *>(
      mcl::detail::checkedRealloc(book.pClasses, nMax * sizeof(LoadClass)));
  book.nMaxClasses = nMax;
}

// The capacity the load array takes to hold nNewSize entries, by the
// array's own rule (SetSize): m_nGrowBy more (64 unless ReserveObjects set
// more), or for a step of 0 an eighth of the size, 4 to 1024; at least
// nNewSize.
int grownCapacity(CTOV_CPtrArray const &a, long long nNewSize) {
  if (nNewSize <= a.m_max_size)
    return a.m_max_size;
  int step = a.m_nGrowBy;
  if (step == 0) {
    step = a.m_size / 8;
    step = step < 4 ? 4 : (step > 1024 ? 1024 : step);
  }
  long long grown = static_cast<long long>(a.m_max_size) + step;
  if (grown > INT_MAX)
    grown = INT_MAX;
  if (grown < nNewSize)
    grown = nNewSize;
  return static_cast<int>(grown);
}

// Makes sure the next entry, under m_nMapCount, with its record, allocates
// nothing (reserveEntry below), so that an entry made next cannot be lost
// to a failed growth.
//
// The capacity grows exactly as the array's own SetSize would grow it, but
// the block behind it is sized by mcl::detail::reservedSlots: the hidden
// reserve behind m_max_size takes the next steps without moving a slot, and
// a block that must grow is realloc'ed, so each slot moves O(1) times on
// average and loading n objects costs O(n) whatever the step. The block
// holds reservedSlots(m_max_size) slots unless a caller's FreeExtra made it
// exact, which mcl::detail::blockHolds tells. An exhausted allocator raises
// the memory exception; the array and its records then hold what they
// held.
[[gnu::noinline]] void growEntries(CTOV_CArchive &ar) {
  CTOV_CPtrArray &a = *ar.m_pLoadArray;
  unsigned const nEnd =
      ar.m_nMapCount > unsigned(a.m_size) ? ar.m_nMapCount : unsigned(a.m_size);
  long long const nNewSize = static_cast<long long>(nEnd) + 1;
  if (nNewSize > INT_MAX)
    AfxThrowMemoryException(); // a size that an int cannot hold
  int const nNewMax = grownCapacity(a, nNewSize);
  reserveRecords(ar.m_graphBook, std::size_t(nNewMax));
  if (nNewMax == a.m_max_size)
    return;
  std::size_t const nHave =
      a.m_pData ? mcl::detail::reservedSlots(std::size_t(a.m_max_size)) : 0;
  std::size_t const nNeed = mcl::detail::reservedSlots(std::size_t(nNewMax));
  if (nNeed > SIZE_MAX / sizeof(void *)) // a 32-bit size_t would overflow
    AfxThrowMemoryException();
  if (nNeed > nHave ||
      !mcl::detail::blockHolds(a.m_pData, nNeed * sizeof(void *)))
    a.m_pData = static_cast<void **>(
        mcl::detail::checkedRealloc(a.m_pData, nNeed * sizeof(void *)));
  a.m_max_size = nNewMax;
}

// The check made before every entry; growEntries runs once the room is used
// up, or when a caller moved m_nMapCount away from the array's end.
MCL_GRAPH_INLINE void reserveEntry(CTOV_CArchive &ar) {
  CTOV_CPtrArray const &a = *ar.m_pLoadArray;
  if (a.m_size >= a.m_max_size ||
      static_cast<unsigned>(a.m_size) >= ar.m_graphBook.nMaxEntries ||
      ar.m_nMapCount != static_cast<unsigned>(a.m_size))
    growEntries(ar);
}

// enterLoaded when a caller moved m_nMapCount away from the array's end:
// the general insert, within the room reserveEntry made.
[[gnu::noinline]] void enterMoved(CTOV_CArchive &ar, void *p,
                                  unsigned char nRecord) {
  CTOV_CPtrArray &a = *ar.m_pLoadArray;
  Book &book = ar.m_graphBook;
  unsigned const nIndex = ar.m_nMapCount;
  unsigned const nOld = static_cast<unsigned>(a.m_size);
  // The array grows with null slots up to the index, or shifts its tail;
  // the records follow it.
  a.InsertAt(static_cast<int>(nIndex), p, 1);
  if (nIndex > nOld)
    std::memset(book.pEntries + nOld, nNotLoaded, nIndex - nOld);
  else
    std::memmove(book.pEntries + nIndex + 1, book.pEntries + nIndex,
                 nOld - nIndex);
  book.pEntries[nIndex] = nRecord;
  ++ar.m_nMapCount;
}

// Enters p with its record under the next index (m_nMapCount), after
// reserveEntry: within the reserved room, two stores and two increments.
MCL_GRAPH_INLINE void enterLoaded(CTOV_CArchive &ar, void *p,
                                  unsigned char nRecord) {
  CTOV_CPtrArray &a = *ar.m_pLoadArray;
  if (ar.m_nMapCount != static_cast<unsigned>(a.m_size))
    return enterMoved(ar, p, nRecord);
  a.m_pData[a.m_size] = p;
  ar.m_graphBook.pEntries[a.m_size] = nRecord;
  ++a.m_size;
  ++ar.m_nMapCount;
}

// Creates the load array on the first object-graph operation of a loading
// archive.
[[gnu::noinline]] void makeLoadArray(CTOV_CArchive &ar) {
  ar.m_pLoadArray = new CTOV_CPtrArray;
  ar.m_nMapCount = 1;
  ar.m_graphBook.nClasses = 0;
  ar.m_graphBook.nFoundClass = 0;
  ar.m_pLoadArray->SetSize(1, ar.m_nGrowSize);
  ar.m_pLoadArray->SetAt(0, nullptr);
  // Index 0's record; a failure here leaves it to the next reserveEntry.
  reserveRecords(ar.m_graphBook, 1);
  ar.m_graphBook.pEntries[0] = nNotLoaded;
}

// Creates the store map on the first object-graph operation of a storing
// archive.
[[gnu::noinline]] void makeStoreMap(CTOV_CArchive &ar) {
  ar.m_pStoreMap = new mcl::detail::CStoreMap(ar.m_nGrowSize);
  ar.m_nMapCount = 1;
  ar.m_graphBook.pLastAssoc = nullptr;
  ar.m_pStoreMap->InitHashTable(static_cast<unsigned>(ar.m_nHashSize), 1);
  static_cast<mcl::detail::CStoreMap *>(ar.m_pStoreMap)
      ->bucketOf.Set(ar.m_pStoreMap->m_nHashTableSize);
  mcl::detail::PrintDiagnostic("SetAt NYI");
}

// Whether m is the archive's own store map. The type's record is unique in
// the library (the class is hidden), so its address answers without
// comparing names; a caller's map type has a record of its own.
MCL_GRAPH_INLINE bool isStoreMap(CTOV_CMapPtrToPtr const &m) {
  return &typeid(m) == &typeid(mcl::detail::CStoreMap);
}

// The bucket of a key in a store map with its bucket array: HashKey modulo
// the bucket count, without a division for the archive's own map while its
// count is the one the archive made it with (a caller may set another).
MCL_GRAPH_INLINE unsigned storeBucket(CTOV_CMapPtrToPtr const &m, void *key) {
  using mcl::detail::CStoreMap;
  std::uint32_t const nHash = CTOV_CMapPtrToPtr::HashKey(key);
  if (isStoreMap(m)) {
    auto const &bucketOf = static_cast<CStoreMap const &>(m).bucketOf;
    if (bucketOf.nDivisor == m.m_nHashTableSize)
      return bucketOf.Of(nHash);
  }
  return nHash % m.m_nHashTableSize;
}

// The store map's operator[] for a key, inline at its call: the same bucket
// (HashKey modulo the bucket count), the same chain walk, and a new key
// linked at its chain's head with an association from the head of the free
// list, counted and handed out as NewAssoc does. Whatever the inline path
// does not cover (no bucket array yet, an empty free list, which carves a
// block, a count at INT_MAX) goes to the map's own operator[], which finds
// the key absent and inserts it exactly so.
MCL_GRAPH_INLINE void *&storeSlot(CTOV_CMapPtrToPtr &m, void *key) {
  using Assoc = CTOV_CMapPtrToPtr::CTOV_CAssoc;
  Assoc **const pTable = m.m_pHashTable;
  if (pTable) {
    unsigned const nBucket = storeBucket(m, key);
    for (Assoc *p = pTable[nBucket]; p; p = p->pNext)
      if (p->key == key)
        return p->value;
    Assoc *const p = m.m_pFreeList;
    if (p && m.m_nCount >= 0 && m.m_nCount < INT_MAX) {
      m.m_pFreeList = p->pNext;
      ++m.m_nCount;
      p->key = key;
      p->value = nullptr;
      p->uintValue = 0;
      p->nBucket = nBucket;
      p->pNext = pTable[nBucket];
      pTable[nBucket] = p;
      return p->value;
    }
  }
  return m[key];
}

[[noreturn, gnu::noinline]] void raiseNumberingUsedUp(CTOV_CArchive &ar) {
  mcl::detail::RaiseArchiveFailure(
      ar, kBadIndex, 0,
      "the object numbering is used up: index %u would pass the limit %u "
      "(limitMapCount)",
      ar.m_nMapCount, ar.m_nMaxMapCount);
}

MCL_GRAPH_INLINE void checkCount(CTOV_CArchive &ar) {
  if (ar.m_nMapCount > ar.m_nMaxMapCount)
    raiseNumberingUsedUp(ar);
}

// The class of a class reference by index, with its place k in pClasses,
// after the checks that the index is one the stream has entered and that it
// holds a class. A stream names one class again and again, so the class
// found last is tried first (inline); the others are bisected (indices only
// grow).
[[gnu::noinline]] LoadClass const &
bisectClass(CTOV_CArchive &ar, unsigned nIndex, unsigned &k, unsigned nBack) {
  Book &book = ar.m_graphBook;
  unsigned lo = 0, hi = book.nClasses;
  while (lo < hi) {
    unsigned const mid = lo + (hi - lo) / 2;
    if (book.pClasses[mid].nIndex < nIndex)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == book.nClasses || book.pClasses[lo].nIndex != nIndex)
    // only if a caller moved the numbering
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, nBack,
        "class index %u designates no class read (the numbering was moved)",
        nIndex);
  k = lo;
  book.nFoundClass = k;
  return book.pClasses[k];
}

MCL_GRAPH_INLINE LoadClass const &classAt(CTOV_CArchive &ar, unsigned nIndex,
                                          unsigned &k, unsigned nBack) {
  CTOV_CPtrArray const &a = *ar.m_pLoadArray;
  Book const &book = ar.m_graphBook;
  if (nIndex == 0 || nIndex >= static_cast<unsigned>(a.m_size))
    mcl::detail::RaiseReferenceFailure(
        ar, nBack, "class index %u lies beyond the %d entries read so far",
        nIndex, a.m_size - 1);
  if (book.pEntries[nIndex] != nClassEntry)
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, nBack,
        "class index %u designates an object, not a class", nIndex);
  k = book.nFoundClass;
  if (k < book.nClasses && book.pClasses[k].nIndex == nIndex)
    return book.pClasses[k];
  return bisectClass(ar, nIndex, k, nBack);
}

// The class found by a class reference, after the check that it is the
// requested one or derives from it.
MCL_GRAPH_INLINE CTOV_CRuntimeClass *
classFound(CTOV_CArchive &ar, LoadClass const &c,
           CTOV_CRuntimeClass const *pClassRefRequested, unsigned &nSchema,
           unsigned nBack) {
  if (pClassRefRequested && c.pClass != pClassRefRequested &&
      !c.pClass->IsDerivedFrom(pClassRefRequested))
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, nBack,
        "class \"%s\" was read where class \"%s\" (or a class derived "
        "from it) was requested",
        nameOf(c.pClass), nameOf(pClassRefRequested));
  nSchema = c.nSchema;
  return c.pClass;
}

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

// readReference for a first value nTag above 0x7FFF that is not a small
// class index: a new class record, or a value that is never written first.
[[gnu::noinline]] CTOV_CRuntimeClass *
readRareReference(CTOV_CArchive &ar, unsigned long nTag,
                  CTOV_CRuntimeClass const *pClassRefRequested,
                  unsigned &nSchema, unsigned &nClass) {
  if (nTag != wNewClassTag) // never written as a first value
    mcl::detail::RaiseReferenceFailure(
        ar, 4, "tag 0x%lX is neither an object nor a class reference", nTag);
  unsigned nRefBytes = 4;
  CTOV_CRuntimeClass *pClass =
      loadNewClass(ar, pClassRefRequested, nSchema, nRefBytes);
  checkCount(ar);
  Book &book = ar.m_graphBook;
  reserveClass(book);
  reserveEntry(ar);
  nClass = book.nClasses;
  book.pClasses[nClass] = LoadClass{pClass, ar.m_nMapCount, nSchema};
  enterLoaded(ar, pClass, nClassEntry);
  ++book.nClasses;
  return pClass;
}

// A class reference or an object index, read by ReadClass, ReadObject and
// readObjectRef: the class (with its schema in nSchema and its place in
// pClasses in nClass), or null with the object index in nObject (0 for the
// null object). The load array exists. Inline but for a new class record
// and the values never written first.
MCL_GRAPH_INLINE CTOV_CRuntimeClass *
readReference(CTOV_CArchive &ar, CTOV_CRuntimeClass const *pClassRefRequested,
              unsigned &nSchema, unsigned long &nObject, unsigned &nClass) {
  unsigned long const nTag = readValue(ar);
  if (nTag < wBigObjectTag) {
    nObject = nTag;
    return nullptr;
  }
  if (nTag > wClassFlag && nTag < wNewClassTag)
    return classFound(
        ar, classAt(ar, static_cast<unsigned>(nTag & ~wClassFlag), nClass, 4),
        pClassRefRequested, nSchema, 4);
  if (nTag == wBigObjectTag) {
    unsigned long const v = readValue(ar);
    if (!(v & dwBigClassFlag)) {
      nObject = v;
      return nullptr;
    }
    return classFound(
        ar, classAt(ar, static_cast<unsigned>(v & ~dwBigClassFlag), nClass, 8),
        pClassRefRequested, nSchema, 8);
  }
  return readRareReference(ar, nTag, pClassRefRequested, nSchema, nClass);
}

// The object at index nTag of a back reference, after the checks that the
// index lies among the entries read, holds no class and, when a class is
// requested, an object of that class or of one derived from it. The record
// answers the last two for the objects that loading made of the stream's
// first classes; other objects are asked for their class.
MCL_GRAPH_INLINE CTOV_CObject *
objectAt(CTOV_CArchive &ar, unsigned long nTag,
         CTOV_CRuntimeClass const *pClassRefRequested) {
  CTOV_CPtrArray const &a = *ar.m_pLoadArray;
  if (nTag >= static_cast<unsigned>(a.m_size))
    mcl::detail::RaiseReferenceFailure(
        ar, refBytes(nTag),
        "object index %lu lies beyond the %d entries read so far", nTag,
        a.m_size - 1);
  Book const &book = ar.m_graphBook;
  unsigned const nRecord = book.pEntries[nTag];
  auto *const pObject = static_cast<CTOV_CObject *>(a.m_pData[nTag]);
  if (nRecord == nClassEntry)
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, refBytes(nTag),
        "object index %lu designates class \"%s\", not an object", nTag,
        nameOf(static_cast<CTOV_CRuntimeClass const *>(a.m_pData[nTag])));
  if (!pObject || !pClassRefRequested)
    return pObject;
  CTOV_CRuntimeClass const *pHas =
      nRecord != nNotLoaded && nRecord != nLoadedObject
          ? book.pClasses[nRecord - 1].pClass
          : pObject->GetRuntimeClass();
  if (pHas != pClassRefRequested &&
      (!pHas || !pHas->IsDerivedFrom(pClassRefRequested)))
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, refBytes(nTag),
        "object index %lu is of class \"%s\" where class \"%s\" was "
        "requested",
        nTag, nameOf(pHas), nameOf(pClassRefRequested));
  return pObject;
}

// Deletes what a failed load made (below readObjectRef).
void discardFailed(CTOV_CArchive &ar, unsigned nFirst);

// ---- ownership of the objects a load makes ----
//
// Without an owning reference the objects a failed outermost load made are
// all deleted (discardLoad): raw pointers do not own. Owning references
// (a std::unique_ptr or std::shared_ptr through ReadOwnedObject, the raw
// pointers of a class that said MCL_OWNS_LOADED_OBJECTS or of an archive
// with SetRawPointersOwn) hand their objects to an owner whose destruction
// deletes them, so the failed load must not: the owner book marks, per
// index, who holds each object. It is made on the first owning reference of
// an archive; loads that make none pay one test of a null pointer per
// object and per back reference.
constexpr unsigned char kOwned = 1;   // a unique_ptr or an owning raw pointer
constexpr unsigned char kShared = 2;  // shared_ptrs (a weak_ptr in shared)
constexpr unsigned char kLoading = 4; // its Serialize runs now

} // namespace

// One byte of marks per index (kOwned, kShared, kLoading), covering every
// object made by loading; the weak_ptrs of the objects shared_ptrs hold, so
// that later shared_ptrs share their control block; and the first index of
// the outermost load running now (objects before it belong to the callers
// of earlier loads).
struct CTOV_CArchive::COwnerBook {
  unsigned char *pMarks = nullptr; // malloc'd, nMarks bytes
  unsigned nMarks = 0;
  unsigned nLoadFirst = 0;
  std::unordered_map<unsigned, std::weak_ptr<CTOV_CObject>> shared;
  // The claims of owning raw references during the outermost load running
  // now, in order: (the object's index, the claiming object's index), so
  // that an element of a container that failed to load can give back what
  // its owner claimed for it (DiscardElement).
  std::vector<std::pair<unsigned, unsigned>> rawClaims;
  COwnerBook() = default;
  COwnerBook(COwnerBook const &) = delete;
  COwnerBook &operator=(COwnerBook const &) = delete;
  ~COwnerBook() { std::free(pMarks); }
};

// Restores the nesting depth, the object schema and the schema of
// GetSerializeSchema when an object's Serialize returns or throws, and
// keeps the chain of the objects being loaded (the owner book marks them as
// loading, also when it is made below them).
struct CTOV_CArchive::CLoadLevel {
  CTOV_CArchive &ar;
  CLoadLevel *pOuter;
  unsigned nSchema;       // the object's stored schema (GetSerializeSchema)
  int nOuterObjectSchema; // m_nObjectSchema before the object's
  unsigned nIndex;        // the object's index
  bool bOwns;             // its raw references own what they load
  ~CLoadLevel() {
    --ar.m_nLoadDepth;
    ar.m_nObjectSchema = nOuterObjectSchema;
    ar.m_nSerializeSchema = pOuter ? pOuter->nSchema : 0xFFFFFFFFu;
    ar.m_pLoadLevel = pOuter;
    if (COwnerBook *pBook = ar.m_pOwnerBook)
      if (nIndex < pBook->nMarks)
        pBook->pMarks[nIndex] &= static_cast<unsigned char>(~kLoading);
  }
};

void mcl::detail::ReleaseOwnerBook(CTOV_CArchive &ar) noexcept {
  delete ar.m_pOwnerBook;
  ar.m_pOwnerBook = nullptr;
}

namespace {

using OwnerBook = CTOV_CArchive::COwnerBook;
using LoadLevel = CTOV_CArchive::CLoadLevel;
using mcl::detail::COwnedRef;

// The count of records whose class said MCL_OWNS_LOADED_OBJECTS, so that a
// program without such classes looks none up. A record's own link is made
// before loading asks for it, so the answer for an object never depends on
// other threads.
std::atomic<unsigned> g_nOwningRecords{0};

// Whether the raw references of an object of record pHas own what they load.
inline bool ownsLoaded(CTOV_CArchive const &ar,
                       CTOV_CRuntimeClass const *pHas) {
  return ar.m_bRawPointersOwn ||
         (g_nOwningRecords.load(std::memory_order_relaxed) != 0 && pHas &&
          mcl::detail::RecordOwnsLoaded(pHas));
}

// Makes the marks cover nNeed indices; raises the memory exception and
// changes nothing when that fails.
void growMarks(OwnerBook &book, std::size_t nNeed) {
  if (nNeed <= book.nMarks)
    return;
  std::size_t n = mcl::detail::reservedSlots(nNeed);
  if (n < 2 * std::size_t(book.nMarks))
    n = 2 * std::size_t(book.nMarks);
  if (n > UINT_MAX)
    AfxThrowMemoryException();
  book.pMarks =
      static_cast<unsigned char *>(mcl::detail::checkedRealloc(book.pMarks, n));
  std::memset(book.pMarks + book.nMarks, 0, n - book.nMarks);
  book.nMarks = static_cast<unsigned>(n);
}

// Makes the owner book, covering every index entered so far, with the
// objects whose Serialize runs now marked as loading. The load array exists.
// Raises the memory exception (or throws std::bad_alloc) and makes nothing
// when memory runs out.
[[gnu::noinline]] OwnerBook &makeOwnerBook(CTOV_CArchive &ar) {
  std::size_t const nNeed =
      mcl::detail::reservedSlots(std::size_t(ar.m_pLoadArray->m_size) + 1);
  auto *pMarks = static_cast<unsigned char *>(std::calloc(nNeed, 1));
  if (!pMarks)
    AfxThrowMemoryException();
  OwnerBook *pBook;
  try {
    pBook = new OwnerBook;
  } catch (...) {
    std::free(pMarks);
    throw;
  }
  pBook->pMarks = pMarks;
  pBook->nMarks = static_cast<unsigned>(nNeed);
  pBook->nLoadFirst = ar.m_nMapCount;
  for (LoadLevel const *p = ar.m_pLoadLevel; p; p = p->pOuter) {
    if (p->nIndex < pBook->nMarks)
      pMarks[p->nIndex] |= kLoading;
    pBook->nLoadFirst = p->nIndex; // the outermost object comes last
  }
  ar.m_pOwnerBook = pBook;
  return *pBook;
}

inline OwnerBook &ownerBook(CTOV_CArchive &ar) {
  return ar.m_pOwnerBook ? *ar.m_pOwnerBook : makeOwnerBook(ar);
}

// Before a new object is made, with an owner book or for an owning
// reference: the book exists and its marks cover the index the object takes.
[[gnu::noinline]] void prepareOwned(CTOV_CArchive &ar) {
  growMarks(ownerBook(ar), std::size_t(ar.m_nMapCount) + 1);
}

// After the new object at nIndex was entered: it is marked as loading, and
// as shared (with its weak_ptr) when a shared_ptr loads it. A failure here
// (no memory) leaves the object to the failed load: free, it is deleted with
// it; shared, the shared_ptr in ref deletes it.
[[gnu::noinline]] void beginOwned(CTOV_CArchive &ar, unsigned nIndex,
                                  COwnedRef *pRef) {
  OwnerBook &book = ownerBook(ar);
  growMarks(book, std::size_t(nIndex) + 1);
  book.pMarks[nIndex] |= kLoading;
  if (pRef && pRef->nKind == COwnedRef::shared) {
    book.pMarks[nIndex] |= kShared;
    book.shared[nIndex] = *pRef->pShared;
  }
}

[[noreturn, gnu::noinline]] void raiseReleased(CTOV_CArchive &ar,
                                               unsigned long nTag) {
  mcl::detail::RaiseArchiveFailure(
      ar, kBadIndex, refBytes(nTag),
      "object index %lu was deleted by its last std::shared_ptr before this "
      "reference to it",
      nTag);
}

// A back reference to index nTag, with an owner book: an object that
// shared_ptrs held and released is gone, and its entry with it.
[[gnu::noinline]] void checkAlive(CTOV_CArchive &ar, unsigned long nTag) {
  OwnerBook &book = *ar.m_pOwnerBook;
  if (nTag >= book.nMarks || !(book.pMarks[nTag] & kShared))
    return;
  auto it = book.shared.find(static_cast<unsigned>(nTag));
  if (it == book.shared.end() || it->second.expired())
    raiseReleased(ar, nTag);
}

// The object at nIndex was read by an owning raw reference: it is the
// reference's owner's now, unless another owner holds it, its load is in
// progress (a reference to an object being loaded, such as a parent), or it
// is not an object of this load. nOwner: the claiming object's index. The
// claim is written down first: when that finds no memory, the memory
// exception is raised and the object stays free (the failed load deletes
// it).
[[gnu::noinline]] void claimRaw(CTOV_CArchive &ar, unsigned long nIndex,
                                unsigned nOwner) {
  OwnerBook *pBook = ar.m_pOwnerBook;
  unsigned char const nRecord = ar.m_graphBook.pEntries[nIndex];
  if (!pBook || nIndex >= pBook->nMarks || nIndex < pBook->nLoadFirst ||
      nRecord == nNotLoaded || nRecord == nClassEntry)
    return;
  if (!(pBook->pMarks[nIndex] & (kOwned | kShared | kLoading))) {
    try {
      pBook->rawClaims.emplace_back(static_cast<unsigned>(nIndex), nOwner);
    } catch (std::bad_alloc const &) {
      AfxThrowMemoryException();
    }
    pBook->pMarks[nIndex] |= kOwned;
  }
}

// The object at nIndex, read new by an owning raw reference, has loaded:
// no longer loading, it is the reference's owner's (claimRaw).
[[gnu::noinline]] void claimLoaded(CTOV_CArchive &ar, unsigned nIndex,
                                   unsigned nOwner) {
  OwnerBook &book = *ar.m_pOwnerBook;
  if (nIndex < book.nMarks)
    book.pMarks[nIndex] &= static_cast<unsigned char>(~kLoading);
  claimRaw(ar, nIndex, nOwner);
}

// A raw back reference below the outermost level, with an owner book: the
// object must be alive, and an owning object claims it.
[[gnu::noinline]] void ownedBackRef(CTOV_CArchive &ar, unsigned long nTag,
                                    CTOV_CObject *pObject) {
  checkAlive(ar, nTag);
  if (pObject && ar.m_pLoadLevel && ar.m_pLoadLevel->bOwns)
    claimRaw(ar, nTag, ar.m_pLoadLevel->nIndex);
}

// After a load failed: deletes the objects made by loading among the
// entries [nFirst, nEnd) that no owner holds, newest first, and nulls the
// entries of all of them: an owned object is deleted by its owner (which is
// deleted here, or is a shared_ptr or unique_ptr that the unwinding
// destroyed or will destroy).
void discardLoad(CTOV_CArchive &ar, unsigned nFirst, unsigned nEnd) {
  if (!ar.m_pLoadArray)
    return;
  CTOV_CPtrArray &a = *ar.m_pLoadArray;
  unsigned char *const pEntries = ar.m_graphBook.pEntries;
  OwnerBook *const pBook = ar.m_pOwnerBook;
  if (nEnd > static_cast<unsigned>(a.m_size))
    nEnd = static_cast<unsigned>(a.m_size);
  for (unsigned i = nEnd; i-- > nFirst;) {
    if (pEntries[i] == nNotLoaded || pEntries[i] == nClassEntry)
      continue; // a class, a caller's pointer or an entry deleted before
    unsigned char nMarks = 0;
    if (pBook && i < pBook->nMarks) {
      nMarks = pBook->pMarks[i];
      pBook->pMarks[i] = 0;
    }
    if (!(nMarks & (kOwned | kShared)))
      delete static_cast<CTOV_CObject *>(a.m_pData[i]);
    a.m_pData[i] = nullptr;
    pEntries[i] = nNotLoaded;
  }
  if (pBook && !pBook->shared.empty())
    for (auto it = pBook->shared.begin(); it != pBook->shared.end();)
      it = it->first >= nFirst && it->first < nEnd ? pBook->shared.erase(it)
                                                   : std::next(it);
}

// A new object of class pClass (pClasses[nClass], stored with schema
// nSchema): made, entered under the next index and loaded by its Serialize.
// pRef: the owning reference that loads it, or null for a raw one. Inline in
// its callers, so that a level of a nested load costs one frame of the
// library (readObjectRef's) beside the object's Serialize, in every build.
[[gnu::always_inline]] inline CTOV_CObject *
loadNew(CTOV_CArchive &ar, CTOV_CRuntimeClass *pClass, unsigned nClass,
        unsigned nSchema, COwnedRef *pRef) {
  if (ar.m_nLoadDepth >= ar.m_nMaxLoadDepth)
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, 0,
        "an object of class \"%s\" would be nested %u deep, beyond the "
        "load depth limit %u",
        nameOf(pClass), ar.m_nLoadDepth + 1, ar.m_nMaxLoadDepth);
  checkCount(ar);
  reserveEntry(ar);
  if (pRef || ar.m_pOwnerBook)
    prepareOwned(ar);
  // CreateObject, without the call into the object family.
  CTOV_CObject *pObject =
      pClass->m_pfnCreateObject ? pClass->m_pfnCreateObject() : nullptr;
  if (!pObject)
    mcl::detail::RaiseArchiveFailure(
        ar, kMemory, 0,
        "class \"%s\" has no factory: its objects cannot be made",
        nameOf(pClass));
  CTOV_CRuntimeClass const *const pHas = pObject->GetRuntimeClass();
  // The first shared_ptr, before the object is entered: if it cannot be
  // made, it has deleted the object, which nothing else knows yet.
  if (pRef && pRef->nKind == COwnedRef::shared)
    *pRef->pShared = pRef->pfnMakeShared(pObject);
  unsigned const nIndex = ar.m_nMapCount;
  // The record names the class only when the object says it is of it (a
  // factory may make an object of another class); otherwise a back
  // reference asks the object.
  enterLoaded(ar, pObject,
              nClass < nCompactClasses && pHas == pClass
                  ? static_cast<unsigned char>(1 + nClass)
                  : nLoadedObject);
  ar.m_nDiscardedFrom = 0; // an object was made since any discard
  bool const bOwns = ownsLoaded(ar, pHas);
  if (bOwns || ar.m_pOwnerBook)
    beginOwned(ar, nIndex, pRef);

  LoadLevel level{ar,   ar.m_pLoadLevel, nSchema, ar.m_nObjectSchema, nIndex,
                  bOwns};
  ar.m_pLoadLevel = &level;
  ++ar.m_nLoadDepth;
  ar.m_nObjectSchema = static_cast<int>(nSchema);
  ar.m_nSerializeSchema = nSchema;
  try {
    if (ar.m_pTrace)
      mcl::detail::TraceSerialize(ar, pObject, pClass, nSchema, nIndex);
    else
      pObject->Serialize(ar);
  } catch (...) {
    discardFailed(ar, nIndex);
    throw;
  }
  // Loaded: a raw reference of an owning object takes it now.
  if (!pRef && ar.m_pOwnerBook && level.pOuter && level.pOuter->bOwns)
    claimLoaded(ar, level.nIndex, level.pOuter->nIndex);
  return pObject;
}

// One object reference below the outermost level, read by a raw pointer;
// the Serialize of an owning object claims what it reads.
CTOV_CObject *readObjectRef(CTOV_CArchive &ar,
                            CTOV_CRuntimeClass const *pClassRefRequested) {
  unsigned nSchema = 0;
  unsigned long nTag = 0;
  unsigned nClass = 0;
  CTOV_CRuntimeClass *pClass =
      readReference(ar, pClassRefRequested, nSchema, nTag, nClass);
  CTOV_CObject *pObject;
  if (!pClass) {
    if (nTag == wNullTag)
      return nullptr;
    pObject = objectAt(ar, nTag, pClassRefRequested);
    // An owning object has made the owner book: without one, a back
    // reference costs this one test.
    if (ar.m_pOwnerBook)
      ownedBackRef(ar, nTag, pObject);
    return pObject;
  }
  return loadNew(ar, pClass, nClass, nSchema, nullptr);
}

// After the load of the object at entry nFirst failed, at any level: the
// objects made from it on are deleted (it, and what its Serialize loaded),
// so that a Serialize above that catches the raise and goes on neither
// leaks them nor gets them from a later back reference. The levels below
// it have deleted theirs already: m_nDiscardedFrom says from where, as
// long as no object was made since, so an unwinding recursion visits each
// entry once.
void discardFailed(CTOV_CArchive &ar, unsigned nFirst) {
  if (!ar.m_pLoadArray)
    return;
  unsigned const nEnd = ar.m_nDiscardedFrom > nFirst
                            ? ar.m_nDiscardedFrom
                            : static_cast<unsigned>(ar.m_pLoadArray->m_size);
  discardLoad(ar, nFirst, nEnd);
  ar.m_nDiscardedFrom = nFirst;
}

// The new object of an outermost load: on any raise or exception, the
// objects it made are deleted and the archive's depth and schema restored.
MCL_GRAPH_INLINE CTOV_CObject *loadOutermost(CTOV_CArchive &ar,
                                             CTOV_CRuntimeClass *pClass,
                                             unsigned nClass, unsigned nSchema,
                                             COwnedRef *pRef) {
  unsigned const nFirst = ar.m_nMapCount;
  int const nObjectSchema = ar.m_nObjectSchema;
  if (ar.m_pOwnerBook)
    ar.m_pOwnerBook->nLoadFirst = nFirst;
  try {
    CTOV_CObject *pObject = loadNew(ar, pClass, nClass, nSchema, pRef);
    ar.m_nLoadDepth = 0;
    if (ar.m_pOwnerBook)
      ar.m_pOwnerBook->rawClaims.clear(); // no element is loading now
    return pObject;
  } catch (...) {
    if (ar.m_pOwnerBook)
      ar.m_pOwnerBook->rawClaims.clear();
    ar.m_nLoadDepth = 0;
    ar.m_nObjectSchema = nObjectSchema;
    ar.m_pLoadLevel = nullptr;
    ar.m_nSerializeSchema = 0xFFFFFFFFu;
    discardFailed(ar, nFirst);
    throw;
  }
}

// The outermost load under a caller's jump frame: in an unwinding frame of
// the library. Out of line, so that a load that needs no frame keeps none
// on the stack.
[[gnu::noinline]] CTOV_CObject *loadInFrame(CTOV_CArchive &ar,
                                            CTOV_CRuntimeClass *pClass,
                                            unsigned nClass, unsigned nSchema,
                                            COwnedRef *pRef) {
  return mcl::detail::PassRaisesOnInFrame(
      [&] { return loadOutermost(ar, pClass, nClass, nSchema, pRef); });
}

// One object reference at the outermost level. Reading the reference makes
// no object, so a raise there leaves nothing to clean up and needs no
// frame; a back reference is answered at once. A new object is loaded so
// that a raise from the file or from a Serialize unwinds every level,
// restoring its depth and schema, and the objects made are deleted before
// the raise goes on to the caller's frame, even when that frame would jump
// (see PassRaisesOn). The check is made once per outermost object, not per
// nested one. Inline in readTop only, so that readObject, a frame of every
// level of a nested load, stays small.
MCL_GRAPH_INLINE CTOV_CObject *
readOutermost(CTOV_CArchive &ar, CTOV_CRuntimeClass const *pClassRefRequested) {
  unsigned nSchema = 0;
  unsigned long nTag = 0;
  unsigned nClass = 0;
  CTOV_CRuntimeClass *pClass =
      readReference(ar, pClassRefRequested, nSchema, nTag, nClass);
  if (!pClass) {
    if (nTag == wNullTag)
      return nullptr;
    CTOV_CObject *pObject = objectAt(ar, nTag, pClassRefRequested);
    if (ar.m_pOwnerBook)
      checkAlive(ar, nTag);
    return pObject;
  }
  if (mcl::detail::innermostFrameJumps())
    return loadInFrame(ar, pClass, nClass, nSchema, nullptr);
  return loadOutermost(ar, pClass, nClass, nSchema, nullptr);
}

// An owning reference takes the object at nTag that a back reference
// named (see ReadOwnedObject).
void takeOwned(CTOV_CArchive &ar, unsigned long nTag, CTOV_CObject *pObject,
               COwnedRef &ref) {
  OwnerBook &book = *ar.m_pOwnerBook;
  unsigned char const nRecord = ar.m_graphBook.pEntries[nTag];
  char const *const pszKind =
      ref.nKind == COwnedRef::shared ? "std::shared_ptr" : "std::unique_ptr";
  if (nRecord == nNotLoaded || nTag >= book.nMarks)
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, refBytes(nTag),
        "object index %lu is a caller's object (MapObject), which a %s "
        "cannot own",
        nTag, pszKind);
  unsigned char &nMarks = book.pMarks[nTag];
  if (ref.nKind == COwnedRef::shared && (nMarks & kShared)) {
    auto it = book.shared.find(static_cast<unsigned>(nTag));
    if (it != book.shared.end())
      *ref.pShared = it->second.lock();
    if (!*ref.pShared)
      raiseReleased(ar, nTag);
    return;
  }
  if (nMarks & (kOwned | kShared))
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, refBytes(nTag),
        "object index %lu already has an owner (a %s or an owning pointer): "
        "a %s cannot own it too",
        nTag, nMarks & kShared ? "std::shared_ptr" : "std::unique_ptr",
        pszKind);
  if (nMarks & kLoading)
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, refBytes(nTag),
        "object index %lu is still being loaded by the reference that owns "
        "it: a %s cannot own it too (a cycle of owners)",
        nTag, pszKind);
  if (nTag < book.nLoadFirst)
    mcl::detail::RaiseArchiveFailure(
        ar, kBadIndex, refBytes(nTag),
        "object index %lu was returned by an earlier ReadObject and belongs "
        "to its caller: a %s cannot own it",
        nTag, pszKind);
  if (ref.nKind == COwnedRef::unique) {
    nMarks |= kOwned;
    return;
  }
  // Marked first: if the shared_ptr cannot be made it has deleted the
  // object, and the failed load must not delete it again.
  nMarks |= kShared;
  *ref.pShared = ref.pfnMakeShared(pObject);
  book.shared[static_cast<unsigned>(nTag)] = *ref.pShared;
}

// ReadOwnedObject after its checks; the load array and the owner book exist.
CTOV_CObject *readOwned(CTOV_CArchive &ar,
                        CTOV_CRuntimeClass const *pClassRefRequested,
                        COwnedRef &ref) {
  bool const bOutermost = ar.m_nLoadDepth == 0;
  if (bOutermost)
    ar.m_pOwnerBook->nLoadFirst = ar.m_nMapCount;
  unsigned nSchema = 0;
  unsigned long nTag = 0;
  unsigned nClass = 0;
  CTOV_CRuntimeClass *pClass =
      readReference(ar, pClassRefRequested, nSchema, nTag, nClass);
  if (ref.pShared)
    ref.pShared->reset();
  if (!pClass) {
    if (nTag == wNullTag)
      return nullptr;
    CTOV_CObject *pObject = objectAt(ar, nTag, pClassRefRequested);
    if (!pObject) // an entry that a failed load deleted
      return nullptr;
    takeOwned(ar, nTag, pObject, ref);
    return pObject;
  }
  unsigned const nIndex = ar.m_nMapCount;
  CTOV_CObject *pObject;
  if (!bOutermost)
    pObject = loadNew(ar, pClass, nClass, nSchema, &ref);
  else if (mcl::detail::innermostFrameJumps())
    pObject = loadInFrame(ar, pClass, nClass, nSchema, &ref);
  else
    pObject = loadOutermost(ar, pClass, nClass, nSchema, &ref);
  if (ref.nKind == COwnedRef::unique)
    ar.m_pOwnerBook->pMarks[nIndex] |= kOwned; // covered by prepareOwned
  return pObject;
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
  if (pLink->bOwnsLoaded)
    g_nOwningRecords.fetch_add(1, std::memory_order_relaxed);
}

int mcl::detail::RecordOwnsLoaded(CTOV_CRuntimeClass const *pRecord) noexcept {
  for (CRecordType const *p =
           g_recordTypes[recordBucket(pRecord)].load(std::memory_order_acquire);
       p; p = p->pNext)
    if (p->pRecord == pRecord && p->bOwnsLoaded)
      return 1; // a record may have several links, all of one class
  return 0;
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

CTOV_CClassRegistrar::CTOV_CClassRegistrar(CTOV_CRuntimeClass *pClass,
                                           std::type_info const &type) {
  if (AfxRegisterClass(pClass))
    return;
  CTOV_CRuntimeClass const *pHas = pClass && pClass->m_pszClassName
                                       ? AfxFindClass(pClass->m_pszClassName)
                                       : nullptr;
  if (!pHas || pHas == pClass) {
    MCL_ASSERT(AfxRegisterClass(pClass)); // refused for another reason
    return;
  }
  std::type_info const *pHasType = mcl::detail::RecordType(pHas);
  char szType[512], szHasType[512] = "";
  typeName(type, szType, sizeof szType);
  if (pHasType)
    typeName(*pHasType, szHasType, sizeof szHasType);
  char szText[1536];
  std::snprintf(szText, sizeof szText,
                "storable class %s cannot be registered under the stream name "
                "\"%s\", which %s%s has",
                szType, pClass->m_pszClassName,
                pHasType ? "storable class " : "",
                pHasType ? szHasType : "a record registered without its class");
  pfm_assert_fail(szText, __FILE__, __LINE__);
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
    if (!m_pStoreMap)
      makeStoreMap(*this);
    if (pObject) {
      CheckCount();
      // The entry replaces any earlier one, the last class's too (whose
      // association then holds the new index).
      (*m_pStoreMap)[const_cast<CTOV_CObject *>(pObject)] =
          reinterpret_cast<void *>(static_cast<std::uintptr_t>(m_nMapCount));
      ++m_nMapCount;
    }
    return;
  }
  if (!m_pLoadArray)
    makeLoadArray(*this);
  if (pObject) {
    CheckCount();
    reserveEntry(*this);
    enterLoaded(*this, const_cast<CTOV_CObject *>(pObject), nNotLoaded);
  }
}

void CTOV_CArchive::CheckCount() { checkCount(*this); }

namespace {

[[noreturn]] void
raiseRequestedUnloadable(CTOV_CArchive &ar,
                         CTOV_CRuntimeClass const *pClassRefRequested) {
  mcl::detail::RaiseArchiveFailure(
      ar, kMemory, 0,
      "class \"%s\" was requested, but its schema 65535 marks a class "
      "that cannot be loaded",
      nameOf(pClassRefRequested));
}

using StoreAssoc = CTOV_CMapPtrToPtr::CTOV_CAssoc;

// The class's association in the store map, looked up (and entered with
// value 0 when absent, as the map's operator[] enters a key), and kept as
// the one found last when the map is the archive's own.
[[gnu::noinline]] StoreAssoc *lookUpClass(CTOV_CArchive &ar, void *pKey) {
  using mcl::detail::CStoreMap;
  CTOV_CMapPtrToPtr *const pMap = ar.m_pStoreMap;
  unsigned nBucket;
  StoreAssoc *pAssoc = pMap->GetAssocAt(pKey, nBucket);
  if (!pAssoc) {
    (*pMap)[pKey];
    pAssoc = pMap->GetAssocAt(pKey, nBucket);
  }
  Book &book = ar.m_graphBook;
  book.pLastAssoc = nullptr;
  if (isStoreMap(*pMap)) {
    book.pLastAssoc = pAssoc;
    book.pLastMap = pMap;
    book.nLastReleases = static_cast<CStoreMap *>(pMap)->nReleases;
  }
  return pAssoc;
}

// WriteClass after its checks: the store map exists or is made here.
MCL_GRAPH_INLINE void writeClassRef(CTOV_CArchive &ar,
                                    CTOV_CRuntimeClass const *pClassRef) {
  if (pClassRef->m_nSchema == 0xFFFF)
    mcl::detail::RaiseArchiveFailure(
        ar, kMemory, 0,
        "class \"%s\" has schema 65535, which marks a class that cannot "
        "be stored",
        nameOf(pClassRef));
  if (!ar.m_pStoreMap)
    makeStoreMap(ar);
  using mcl::detail::CStoreMap;
  Book const &book = ar.m_graphBook;
  CTOV_CMapPtrToPtr *const pMap = ar.m_pStoreMap;
  void *const pKey = const_cast<CTOV_CRuntimeClass *>(pClassRef);
  // The class's association: the one found last while the map shows no
  // change that could have released it (a caller may edit the map; one
  // that replaced it has another address or type), else a lookup. The
  // association is read only once the map is known to be the same.
  auto *pAssoc = static_cast<StoreAssoc *>(book.pLastAssoc);
  if (!pAssoc || pMap != book.pLastMap || !isStoreMap(*pMap) ||
      static_cast<CStoreMap *>(pMap)->nReleases != book.nLastReleases ||
      pAssoc->key != pKey)
    pAssoc = lookUpClass(ar, pKey);
  // The entry as the map holds it now, a caller's change included.
  auto n = static_cast<unsigned long>(
      reinterpret_cast<std::uintptr_t>(pAssoc->value));
  if (n == 0) {
    ar << wNewClassTag;
    pClassRef->Store(ar);
    checkCount(ar);
    // Associations never move, and nothing above changes the map.
    pAssoc->value =
        reinterpret_cast<void *>(static_cast<std::uintptr_t>(ar.m_nMapCount));
    ++ar.m_nMapCount;
    return;
  }
  if (n <= nMaxSmallIndex) {
    ar << (wClassFlag | n);
  } else {
    ar << wBigObjectTag;
    ar << (dwBigClassFlag | n);
  }
}

} // namespace

void CTOV_CArchive::WriteClass(CTOV_CRuntimeClass const *pClassRef) {
  bool bOk = MCL_CHECK(pClassRef != NULL);
  bOk = MCL_CHECK(IsStoring()) && bOk;
  if (!bOk) {
    // Nothing to write, or the bookkeeping is the load array: the reference
    // is lost, and the stream would lack it.
    mcl::detail::MarkStoreFailed(*this);
    return;
  }
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::reference);
  writeClassRef(*this, pClassRef);
}

namespace {

// WriteObject for an object the store map did not hold (its entry, made
// with value 0, is slot) or held with value 0: its class reference, its
// index, then its data through its Serialize.
MCL_GRAPH_LEVEL void writeNew(CTOV_CArchive &ar, CTOV_CObject const *pObject,
                              void *&slot) {
  CTOV_CRuntimeClass const *pClassRef = pObject->GetRuntimeClass();
  if (!MCL_CHECK_TEXT(pClassRef != NULL, "pClassRef != NULL", __FILE__)) {
    // As WriteClass reports it; the object stays unwritten, so the stream
    // would go on without it.
    mcl::detail::MarkStoreFailed(ar);
    return;
  }
  // The check of the object's type against its record, made once for each
  // run of objects of one type (a graph stores many of each).
  Book &book = ar.m_graphBook;
  std::type_info const *pType = &typeid(*pObject);
  if (pClassRef != book.pCheckedClass || pType != book.pCheckedType) {
    if (!ownsRecord(*pObject, *pClassRef)) {
      failInheritedRecord(ar, *pObject, *pClassRef);
      return; // unwritten; the archive is failed
    }
    book.pCheckedClass = pClassRef;
    book.pCheckedType = pType;
  }
  writeClassRef(ar, pClassRef);
  checkCount(ar);
  slot = reinterpret_cast<void *>(static_cast<std::uintptr_t>(ar.m_nMapCount));
  ++ar.m_nMapCount;
  // GetSerializeSchema answers the object's class's schema while its
  // Serialize runs, and the enclosing object's again after it.
  struct StoreLevel {
    CTOV_CArchive &ar;
    CTOV_CRuntimeClass const *pClass;
    unsigned nSchema;
    ~StoreLevel() {
      ar.m_pSerializeClass = pClass;
      ar.m_nSerializeSchema = nSchema;
    }
  } level{ar, ar.m_pSerializeClass, ar.m_nSerializeSchema};
  ar.m_pSerializeClass = pClassRef;
  ar.m_nSerializeSchema = pClassRef->m_nSchema;
  if (ar.m_pTrace)
    return mcl::detail::TraceSerialize(ar, const_cast<CTOV_CObject *>(pObject),
                                       pClassRef, pClassRef->m_nSchema,
                                       ar.m_nMapCount - 1);
  const_cast<CTOV_CObject *>(pObject)->Serialize(ar);
}

// WriteObject in every case; writeRef below takes the common ones first.
MCL_GRAPH_LEVEL void writeObject(CTOV_CArchive &ar,
                                 CTOV_CObject const *pObject) {
  if (!MCL_CHECK_TEXT(ar.IsStoring(), "IsStoring()", __FILE__)) {
    mcl::detail::MarkStoreFailed(ar); // the reference is lost
    return;                           // the bookkeeping would be the load array
  }
  // A traced archive comes back here inside the trace's operation.
  if (ar.m_pTrace && !mcl::detail::TraceReentered(ar))
    return mcl::detail::TraceWriteObject(ar, pObject);
  if (!ar.m_pStoreMap)
    makeStoreMap(ar);
  if (!pObject) {
    ar << wNullTag;
    return;
  }
  void *&slot = storeSlot(*ar.m_pStoreMap, const_cast<CTOV_CObject *>(pObject));
  auto n = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(slot));
  if (n != 0) {
    if (n > nMaxSmallIndex)
      ar << wBigObjectTag;
    ar << n;
    return;
  }
  writeNew(ar, pObject, slot);
}

// The common cases of WriteObject, without a frame of their own: an
// untraced storing archive with its own store map, whose bucket count is
// still the one it was made with. An object found under an index of 32
// bits is written when the buffer has room for the whole reference; an
// object found with value 0, or not found and entered at its chain's head
// with an association from the free list (as storeSlot enters it), goes to
// writeNew. The same map and bytes as writeObject's; null when it is left
// to writeObject, with nothing done, and &pAssoc->value of an entry to
// write new. Returns the slot, or null with *pbDone telling whether the
// reference was written.
MCL_GRAPH_INLINE void **writeRef(CTOV_CArchive &ar, CTOV_CObject const *pObject,
                                 bool &bDone) {
  using mcl::detail::CStoreMap;
  bDone = false;
  if (!ar.IsStoring() || ar.m_pTrace || !pObject || !ar.m_pStoreMap)
    return nullptr;
  CTOV_CMapPtrToPtr &m = *ar.m_pStoreMap;
  StoreAssoc **const pTable = m.m_pHashTable;
  if (!pTable || !isStoreMap(m))
    return nullptr;
  auto const &bucketOf = static_cast<CStoreMap const &>(m).bucketOf;
  if (bucketOf.nDivisor != m.m_nHashTableSize)
    return nullptr;
  void *const key = const_cast<CTOV_CObject *>(pObject);
  unsigned const nBucket = bucketOf.Of(CTOV_CMapPtrToPtr::HashKey(key));
  StoreAssoc *p = pTable[nBucket];
  while (p && p->key != key)
    p = p->pNext;
  if (!p) {
    p = m.m_pFreeList;
    if (!p || m.m_nCount < 0 || m.m_nCount == INT_MAX)
      return nullptr;
    m.m_pFreeList = p->pNext;
    ++m.m_nCount;
    p->key = key;
    p->value = nullptr;
    p->uintValue = 0;
    p->nBucket = nBucket;
    p->pNext = pTable[nBucket];
    pTable[nBucket] = p;
    return &p->value;
  }
  auto const n = reinterpret_cast<std::uintptr_t>(p->value);
  if (n == 0)
    return &p->value;
  unsigned char *const pCur = ar.m_lpBufCur;
  if (n > 0xFFFFFFFFu)
    return nullptr;
  if (n <= nMaxSmallIndex) {
    if (!mcl::detail::fitsBelow(pCur, ar.m_lpStoreLimit, 4))
      return nullptr;
    mcl::detail::storeBigEndian32(pCur, static_cast<std::uint32_t>(n));
    ar.m_lpBufCur = pCur + 4;
    bDone = true;
    return nullptr;
  }
  if (!mcl::detail::fitsBelow(pCur, ar.m_lpStoreLimit, 8))
    return nullptr;
  mcl::detail::storeBigEndian32(pCur,
                                static_cast<std::uint32_t>(wBigObjectTag));
  mcl::detail::storeBigEndian32(pCur + 4, static_cast<std::uint32_t>(n));
  ar.m_lpBufCur = pCur + 8;
  bDone = true;
  return nullptr;
}

} // namespace

// A reference to an object written before is written here without a frame
// of its own, and a new object goes straight to writeNew; the rest (null,
// the first object, a traced archive, a caller's map) to writeObject.
void CTOV_CArchive::WriteObject(CTOV_CObject const *pObject) {
#if defined(__OPTIMIZE__)
  bool bDone;
  if (void **pSlot = writeRef(*this, pObject, bDone))
    return writeNew(*this, pObject, *pSlot);
  if (bDone)
    return;
#endif
  writeObject(*this, pObject);
}

CTOV_CRuntimeClass *
CTOV_CArchive::ReadClass(CTOV_CRuntimeClass const *pClassRefRequested,
                         unsigned *pSchemaOut, unsigned long *pTagOut) {
  if (!MCL_CHECK(IsLoading()))
    return nullptr; // the bookkeeping would be the store map
  if (pClassRefRequested && pClassRefRequested->m_nSchema == 0xFFFF)
    raiseRequestedUnloadable(*this, pClassRefRequested);
  if (!m_pLoadArray)
    makeLoadArray(*this);
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::reference);
  unsigned nSchema = 0;
  unsigned long nObject = 0;
  unsigned nClass = 0;
  // Where the reference begins, for the text of an object read where a
  // class was expected (the big form may hold a small index).
  unsigned long long const nStart = GetStreamOffset();
  CTOV_CRuntimeClass *pClass =
      readReference(*this, pClassRefRequested, nSchema, nObject, nClass);
  if (!pClass) {
    if (!pTagOut)
      mcl::detail::RaiseArchiveFailure(
          *this, kBadIndex, GetStreamOffset() - nStart,
          "object index %lu was read where a class reference was expected",
          nObject);
    *pTagOut = nObject;
    return nullptr;
  }
  if (pSchemaOut)
    *pSchemaOut = nSchema;
  return pClass;
}

namespace {

// ReadObject at the top level (no loaded object's Serialize runs), after
// readBackRef: one frame for the checks and the outermost load.
[[gnu::noinline]] CTOV_CObject *
readTop(CTOV_CArchive &ar, CTOV_CRuntimeClass const *pClassRefRequested) {
  if (!MCL_CHECK_TEXT(ar.IsLoading(), "IsLoading()", __FILE__))
    return nullptr;
  if (ar.m_pTrace && !mcl::detail::TraceReentered(ar))
    return mcl::detail::TraceReadObject(ar, pClassRefRequested);
  if (pClassRefRequested && pClassRefRequested->m_nSchema == 0xFFFF)
    raiseRequestedUnloadable(ar, pClassRefRequested);
  if (!ar.m_pLoadArray)
    makeLoadArray(ar);
  return readOutermost(ar, pClassRefRequested);
}

// ReadObject inside a loaded object's Serialize, after readBackRef: the
// same checks (in a frame without locals whose address is taken). A
// nested load recurses through this frame.
MCL_GRAPH_LEVEL CTOV_CObject *
readObject(CTOV_CArchive &ar, CTOV_CRuntimeClass const *pClassRefRequested) {
  if (!MCL_CHECK_TEXT(ar.IsLoading(), "IsLoading()", __FILE__))
    return nullptr;
  if (ar.m_pTrace && !mcl::detail::TraceReentered(ar))
    return mcl::detail::TraceReadObject(ar, pClassRefRequested);
  if (pClassRefRequested && pClassRefRequested->m_nSchema == 0xFFFF)
    raiseRequestedUnloadable(ar, pClassRefRequested);
  if (!ar.m_pLoadArray)
    makeLoadArray(ar);
  return readObjectRef(ar, pClassRefRequested);
}

// The common reference of ReadObject, answered without a frame of its own:
// the null object or a back reference, read by an untraced loading archive
// with its load array and no owner book, the whole reference in the buffer,
// naming an object that loading made of one of the stream's first classes
// (its record names the class), that class the requested one. Consumes the
// reference and sets pObject to what readObject would return; otherwise
// returns false having read nothing, and readObject takes the reference
// (with every check and raise).
MCL_GRAPH_INLINE bool readBackRef(CTOV_CArchive &ar,
                                  CTOV_CRuntimeClass const *pClassRefRequested,
                                  CTOV_CObject *&pObject) {
  // A class reference (a new object) is told first, from its tag.
  unsigned char *const pCur = ar.m_lpBufCur;
  if (!mcl::detail::fitsBelow(pCur, ar.m_lpLoadLimit, 4))
    return false;
  std::uint32_t nTag = mcl::detail::loadBigEndian32(pCur);
  if (nTag > wBigObjectTag || !ar.IsLoading() || !ar.m_pLoadArray ||
      ar.m_pTrace || ar.m_pOwnerBook ||
      (pClassRefRequested && pClassRefRequested->m_nSchema == 0xFFFF))
    return false;
  unsigned nBytes = 4;
  if (nTag == wBigObjectTag) {
    if (!mcl::detail::fitsBelow(pCur, ar.m_lpLoadLimit, 8))
      return false;
    nTag = mcl::detail::loadBigEndian32(pCur + 4);
    if (nTag & dwBigClassFlag)
      return false;
    nBytes = 8;
  }
  void *pEntry = nullptr;
  if (nTag != wNullTag) {
    CTOV_CPtrArray const &a = *ar.m_pLoadArray;
    if (nTag >= static_cast<unsigned>(a.m_size))
      return false;
    Book const &book = ar.m_graphBook;
    unsigned const nRecord = book.pEntries[nTag];
    if (nRecord == nNotLoaded || nRecord >= nLoadedObject)
      return false; // a caller's pointer, an entry deleted, a class, ...
    if (pClassRefRequested &&
        book.pClasses[nRecord - 1].pClass != pClassRefRequested)
      return false;
    pEntry = a.m_pData[nTag];
  }
  ar.m_lpBufCur = pCur + nBytes;
  pObject = static_cast<CTOV_CObject *>(pEntry);
  return true;
}

} // namespace

CTOV_CObject *
CTOV_CArchive::ReadObject(CTOV_CRuntimeClass const *pClassRefRequested) {
#if defined(__OPTIMIZE__)
  CTOV_CObject *pObject;
  if (readBackRef(*this, pClassRefRequested, pObject))
    return pObject;
#endif
  // The depth is 0 on a storing archive, which readTop reports.
  if (m_nLoadDepth == 0)
    return readTop(*this, pClassRefRequested);
  return readObject(*this, pClassRefRequested);
}

CTOV_CObject *
mcl::detail::ReadOwnedObject(CTOV_CArchive &ar,
                             CTOV_CRuntimeClass const *pClassRefRequested,
                             COwnedRef &ref) {
  if (!MCL_CHECK_TEXT(ar.IsLoading(), "IsLoading()", __FILE__))
    return nullptr;
  if (pClassRefRequested && pClassRefRequested->m_nSchema == 0xFFFF)
    raiseRequestedUnloadable(ar, pClassRefRequested);
  if (!ar.m_pLoadArray)
    makeLoadArray(ar);
  ownerBook(ar);
  // The reference is one operation of a trace (nothing without one).
  CTraceScope trace(ar, CTOV_CTraceOp::reference);
  return readOwned(ar, pClassRefRequested, ref);
}

std::size_t mcl::detail::RawClaimCount(CTOV_CArchive const &ar) noexcept {
  return ar.m_pOwnerBook ? ar.m_pOwnerBook->rawClaims.size() : 0;
}

// The claims that the object whose Serialize runs now (none at the top
// level) made since the element began are taken back, so that the objects
// it claimed for the element are free again; then every free object made
// since is deleted, as for a failed object (discardFailed). Claims made by
// objects inside the element stay: those objects are deleted with it or
// held by its smart pointers, and delete what they own.
void mcl::detail::DiscardElement(CTOV_CArchive &ar,
                                 CElementStart const &at) noexcept {
  if (OwnerBook *pBook = ar.m_pOwnerBook) {
    auto &claims = pBook->rawClaims;
    if (ar.m_pLoadLevel && at.nClaims < claims.size()) {
      unsigned const nOwner = ar.m_pLoadLevel->nIndex;
      for (std::size_t i = claims.size(); i-- > at.nClaims;)
        if (claims[i].second == nOwner && claims[i].first < pBook->nMarks)
          pBook->pMarks[claims[i].first] &= static_cast<unsigned char>(~kOwned);
    }
    if (at.nClaims < claims.size())
      claims.resize(at.nClaims);
  }
  // Index 0 is the null reference: a load array made during the element
  // holds its objects from 1 on.
  if (ar.m_pLoadArray)
    discardFailed(ar, at.nFirst ? at.nFirst : 1);
}

void mcl::detail::DiscardLoaded(CTOV_CArchive &ar, unsigned nFirst) {
  discardLoad(ar, nFirst, ~0u);
}

int CTOV_CArchive::SetRawPointersOwn(int bOwn) {
  int const bWas = m_bRawPointersOwn;
  if (bOwn >= 0)
    m_bRawPointersOwn = bOwn != 0;
  return bWas;
}

void mcl::detail::FailSinceStore(CTOV_CArchive &ar, unsigned nSince) {
  char const *pszClass = nameOf(ar.m_pSerializeClass);
  char szHint[MCL_MAX_CLASS_NAME + 160];
  std::snprintf(szHint, sizeof szHint,
                "raise the schema of \"%s\" (and of every class derived "
                "from the class that added the member) to at least %u",
                pszClass, nSince);
  FailStore(ar, ar.GetStreamOffset(), __FILE__, __LINE__, szHint,
            "class \"%s\" is stored with schema %u, but its Serialize stores "
            "a member since schema %u, which loading it would skip",
            pszClass, ar.m_nSerializeSchema, nSince);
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
    unsigned nBuckets = nextPrime(
        nObjects < nMaxReservedBuckets ? nObjects : nMaxReservedBuckets);
    if (nBuckets > static_cast<unsigned>(m_nHashSize))
      m_nHashSize = static_cast<int>(nBuckets);
    unsigned nBlock =
        nObjects < nMaxReservedBlock ? nObjects : nMaxReservedBlock;
    if (nBlock > static_cast<unsigned>(m_nGrowSize))
      m_nGrowSize = static_cast<int>(nBlock);
  } else if (nObjects > static_cast<unsigned>(m_nGrowSize)) {
    m_nGrowSize = static_cast<int>(nObjects);
  }
}

void CTOV_CArchive::SetMaxLoadDepth(unsigned nDepth) {
  m_nMaxLoadDepth = nDepth < nHardMaxLoadDepth ? nDepth : nHardMaxLoadDepth;
}

unsigned CTOV_CArchive::GetMaxLoadDepth() const { return m_nMaxLoadDepth; }

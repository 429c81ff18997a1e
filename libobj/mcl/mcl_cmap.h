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

#include <cstddef>
#include <cstdint>
// std::input_iterator_tag, which every standard library defines with the
// string's iterators: <iterator> itself would add the stream buffers.
#include <new>
#include <string>
#include <utility>

#include <platform/fxstr.h>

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

} // namespace mcl::detail

namespace mcl::detail {
// The machinery shared with the pointer map and the map template's key
// rules, defined in mcl_cmap_template.h.
template <class Map, class Keys> struct CMapCore;
template <class Assoc, class TKeyArg> struct CTextKeys;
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
  __builtin_memset(static_cast<void *>(pElements), 0,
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

//===----------------------------------------------------------------------===//
// CTOV_CMap is a hash map from key texts to values: SetAt, Lookup and
// operator[] insert and find, RemoveKey and RemoveAll remove, GetStartPosition
// and GetNextAssoc (or range-for) visit every entry, Serialize stores and
// loads them. Each association owns an fxStr copy of its key text, live
// exactly while the association is in use. Keys are equal when their texts
// are; a null key text is the empty text. The key hash is (hash << 1) ^ c
// over the text's bytes as unsigned values, in 32 bits, modulo the bucket
// count: the same buckets, and so the same iteration and stored order, on
// every host whatever the signedness of char.
//
// The library provides exactly two instances, exported from the library:
// CTOV_CMap<fxStr, char*, int, int> and CTOV_CMap<fxStr, const char*, int,
// int>, which differ only in the key argument's type; this header is all
// they need. A program may make its own instance with another value
// argument type (CTOV_CMap<fxStr, const char *, int, long>, say; keys are
// fxStr and values int, the types of the element helpers below): it then
// includes <mcl/mcl_cmap_template.h>, which holds the member bodies, in
// every source file that uses that instance.
//
// The map has the pointer map's members in the same order and shares its
// machinery: associations carved m_nBlockSize at a time from CTOV_CPlex
// blocks and recycled through the free list, a bucket array made on the
// first insertion and never resized, and the same iteration convention
// (start at posBeforeStart, stop at null; buckets upward, each chain newest
// first).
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
  // What a load uses to find keys (defined with the member bodies).
  struct CLoadIndex;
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

// The two instances live in the library.
extern template class CTOV_CMap<fxStr, char *, int, int>;
extern template class CTOV_CMap<fxStr, const char *, int, int>;

#undef MCL_CMAP_CHECK
#undef MCL_CMAP_FILE
#endif

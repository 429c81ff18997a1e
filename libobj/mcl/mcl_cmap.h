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
// Broken preconditions are reported and then take the safe path documented
// beside each operation; an exhausted allocator raises the memory exception.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CMAP_H
#define ZORVAMCL_MCL_CMAP_H

#include <cstddef>
#include <cstdint>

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

class MCL_EXPORT CTOV_CMapPtrToPtr : public CTOV_CObject {
public:
  struct CTOV_CAssoc {
    CTOV_CAssoc *pNext;    // next in the bucket, or in the free list
    std::uint32_t nBucket; // bucket index (hash modulo the bucket count)
    void *key;
    void *value;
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

  int GetCount() const { return m_nCount; }
  int IsEmpty() const { return m_nCount == 0; }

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

  // The association pool. NewAssoc hands out an association with key, value
  // and uintValue 0 and counts it; FreeAssoc takes an unlinked association
  // back and uncounts it, releasing everything when the count reaches 0.
  // They report "m_pFreeList != NULL", "m_nCount > 0" and "m_nCount >= 0";
  // the count is then kept between 0 and INT_MAX.
  CTOV_CAssoc *NewAssoc();
  void FreeAssoc(CTOV_CAssoc *pAssoc);

  // The hash of a key: the low 32 bits of the pointer, shifted right by 4.
  static std::uint32_t HashKey(void *key) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key)) >>
           4;
  }

  CTOV_CAssoc **m_pHashTable;
  std::uint32_t m_nHashTableSize;
  std::int32_t m_nCount;
  CTOV_CAssoc *m_pFreeList;
  CTOV_CPlex *m_pBlockChain;
  std::int32_t m_nBlockSize;
};

static_assert(offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, pNext) == 0 &&
                  offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, nBucket) <
                      offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, key) &&
                  offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, key) <
                      offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, value) &&
                  offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, value) <
                      offsetof(CTOV_CMapPtrToPtr::CTOV_CAssoc, uintValue),
              "an association's fields keep their documented order");

// ---- string-keyed map template ----
#endif

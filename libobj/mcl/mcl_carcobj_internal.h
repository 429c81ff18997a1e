//===- mcl_carcobj_internal.h - The archive's graph bookkeeping -*- C++ -*-===//
//
// Internal to the library: installed only because CTOV_CArchive holds these
// structures by value. Programs do not use them; they change with the
// library's internals.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CARCOBJ_INTERNAL_H
#define ZORVAMCL_MCL_CARCOBJ_INTERNAL_H

#include <cstdlib>
#include <typeinfo>

struct CTOV_CRuntimeClass;

namespace mcl::detail {

// The bookkeeping of the archive's object graph beside the store map and the
// load array. Loading: one byte per slot of the load array that says what
// the slot holds (a class, an object made by loading and the
// class it was made of, or a caller's pointer), so that a reference is
// checked without touching the object it names; and the classes read,
// with the index and the schema read for each. Storing: the store map's
// association of the class written last, so that a run of objects of one
// class finds its entry without a lookup while the map shows no sign of a
// caller's change (the same map, no release of its blocks since, the
// association still holding the class: its value is read each time), and
// the record and type last checked to belong together.
struct CLoadClass {
  CTOV_CRuntimeClass *pClass; // the class
  unsigned nIndex;            // its index in the load array
  unsigned nSchema;           // the schema read with it
};
// The records, the classes read and the storing caches described above.
struct CGraphBook {
  unsigned char *pEntries = nullptr; // malloc'd; nMaxEntries records
  CLoadClass *pClasses = nullptr;    // malloc'd; in index order
  void *pLastAssoc = nullptr;        // storing: the last class's association
  CTOV_CRuntimeClass const *pCheckedClass = nullptr; // storing: a record
  std::type_info const *pCheckedType = nullptr;      // found to be its type's
  unsigned nMaxEntries = 0;                          // records allocated
  unsigned nClasses = 0;                             // classes read
  unsigned nMaxClasses = 0;                          // classes allocated
  unsigned nFoundClass = 0;       // the class a class index found last
  void const *pLastMap = nullptr; // the store map pLastAssoc is in
  unsigned nLastReleases = 0;     // its releases when it was found
  CGraphBook() = default;
  CGraphBook(CGraphBook const &) = delete;
  CGraphBook &operator=(CGraphBook const &) = delete;
  ~CGraphBook() {
    std::free(pEntries);
    std::free(pClasses);
  }
};

} // namespace mcl::detail

#endif

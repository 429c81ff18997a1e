//===- object.h - Object root, runtime-class record, address checks -===//
//
// A storable class derives from CTOV_CObject, declares its record and names
// its members once in Serialize (Transfer, <mcl/mcl_carcxfer.h>):
//
//   class Point : public CTOV_CObject {
//     MCL_DECLARE_STORABLE(Point);       // record, factory, GetRuntimeClass
//     std::int32_t m_x = 0, m_y = 0;
//     Point *m_pNext = nullptr;          // stored with WriteObject
//     void Serialize(CTOV_CArchive &ar) override {
//       Transfer(ar, m_x, m_y, m_pNext); // stores or loads, as ar does
//     }
//   };
//   MCL_IMPLEMENT_STORABLE(Point, CTOV_CObject, 1); // in one source file
//
//   Point p;
//   p.GetRuntimeClass()->m_pszClassName;  // "Point"
//   CTOV_CObArray().GetRuntimeClass();    // null: the library's own classes
//
// CTOV_CObject is the polymorphic root of the library's object model. Its
// virtual slots, in order: destructor, GetRuntimeClass, Serialize,
// AssertValid. Every class of the library answers null from
// GetRuntimeClass; a caller's storable class answers its own record.
//
// The root owns one optional block, m_pOwnedBlock: null after construction,
// never set by the library, released with free() by the destructor when a
// caller has placed a malloc() block there. Copies never share it: a copy
// starts with a null block and assignment leaves each object's block alone.
//
// CTOV_CRuntimeClass describes a storable class to the archive. The archive
// writes m_pszClassName and m_nSchema; the schema 0xFFFF marks a class that
// cannot be stored or loaded.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_OBJECT_H
#define ZORVAMCL_MCL_OBJECT_H

#include <cstddef>
#include <cstdint>
// std::input_iterator_tag, which every standard library defines with the
// string's iterators: <iterator> itself would add the stream buffers.
#include <string>

#include <platform/genericlist.h>

#include <mcl/mcl_export.h>

class CTOV_CArchive;
class CTOV_CObject;
struct CTOV_CRuntimeClass;

class MCL_EXPORT CTOV_CObject {
public:
  CTOV_CObject();
  // Takes the source by non-const reference; the copy's block is null.
  CTOV_CObject(CTOV_CObject &src);
  // Leaves this object's own block in place: blocks are never shared.
  CTOV_CObject &operator=(CTOV_CObject const &src);
  virtual ~CTOV_CObject();

  // Null for every class of the library.
  virtual CTOV_CRuntimeClass *GetRuntimeClass() const;
  // Prints "CObject Serialize NYI" (see AfxSetDiagnosticHandler) and
  // touches neither object nor archive.
  virtual void Serialize(CTOV_CArchive &ar);
  // Checks nothing; a derived class may check its own invariants.
  virtual void AssertValid() const;

  unsigned char *m_pOwnedBlock; // a caller's malloc() block, or null
};

// The library's two diagnostic lines, "CObject Serialize NYI" (the root's
// Serialize, which a map's Serialize calls) and "SetAt NYI" (the first
// object-graph operation of a storing archive), go to the handler set here:
// by default, and after AfxSetDiagnosticHandler(nullptr), each is written
// to standard output with puts. The handler receives the line without its
// newline. AfxDiagnosticSilent drops every line. The setting is one for the
// process (it concerns output, not any object's state); setting it and
// printing are thread-safe, and the handler may run on any thread that uses
// the library, so it must be thread-safe itself. Returns the handler set
// before (null for the default).
using AfxDiagnosticHandler = void (*)(char const *pszLine);
// Sets the handler of the diagnostic lines (null: puts, the default) and
// returns the one set before.
MCL_EXPORT AfxDiagnosticHandler
AfxSetDiagnosticHandler(AfxDiagnosticHandler pfnHandler);
// A handler that drops the line.
MCL_EXPORT void AfxDiagnosticSilent(char const *pszLine);

// The record of a storable class. The library reads the name and the schema
// and, for loading, the three members after the schema (see mcl_carcobj.h):
//   m_nObjectSize   sizeof the class, for information;
//   m_pfnCreateObject  makes a new default object of the class, or null for a
//                   class that cannot be made (loading it raises the memory
//                   exception);
//   m_pBaseClass    the record of the storable base class, or null;
//   m_pNextClass    the registry's chain, owned by the registry.
struct MCL_EXPORT CTOV_CRuntimeClass {
  char const *m_pszClassName;             // the name in the stream
  std::size_t m_nObjectSize;              // sizeof the class
  std::uint32_t m_nSchema;                // the layout version; 0xFFFF: none
  CTOV_CObject *(*m_pfnCreateObject)();   // factory, or null
  CTOV_CRuntimeClass const *m_pBaseClass; // storable base, or null
  CTOV_CRuntimeClass *m_pNextClass;       // the registry's chain

  // Writes the class record: schema, name length, name bytes.
  void Store(CTOV_CArchive &ar) const;
  // Reads a class record; the schema goes to *pSchemaOut. Returns the
  // registered class of that name (see mcl_carcobj.h).
  static CTOV_CRuntimeClass *Load(CTOV_CArchive &ar, unsigned *pSchemaOut);

  // 1 when this class is pBaseClass or derives from it through m_pBaseClass.
  int IsDerivedFrom(CTOV_CRuntimeClass const *pBaseClass) const;
  // A new object from m_pfnCreateObject, or null when there is no factory.
  CTOV_CObject *CreateObject() const;
};

// The record is written as an aggregate by MCL_DEFINE_STORABLE_EX in
// callers' sources: its members keep these exact places. The layout of the
// polymorphic CTOV_CObject is checked in object.cpp.
static_assert(
    offsetof(CTOV_CRuntimeClass, m_pszClassName) == 0 &&
        offsetof(CTOV_CRuntimeClass, m_nObjectSize) == sizeof(void *) &&
        offsetof(CTOV_CRuntimeClass, m_nSchema) == 2 * sizeof(void *) &&
        offsetof(CTOV_CRuntimeClass, m_pfnCreateObject) ==
            mcl::detail::alignPtr(2 * sizeof(void *) + 4) &&
        offsetof(CTOV_CRuntimeClass, m_pBaseClass) ==
            mcl::detail::alignPtr(2 * sizeof(void *) + 4) + sizeof(void *) &&
        offsetof(CTOV_CRuntimeClass, m_pNextClass) ==
            mcl::detail::alignPtr(2 * sizeof(void *) + 4) +
                2 * sizeof(void *) &&
        sizeof(CTOV_CRuntimeClass) ==
            mcl::detail::alignPtr(2 * sizeof(void *) + 4) + 3 * sizeof(void *),
    "the class record's exact layout (size_t is pointer-wide)");

// Both always return 1 and look at nothing; the assertions built on them hold.
//@{
MCL_EXPORT int AfxIsValidAddress(void const *lp, unsigned int nBytes,
                                 int bReadWrite = 1);
MCL_EXPORT int AfxIsValidString(char const *lpsz, int nLength = -1);
//@}

//===----------------------------------------------------------------------===//
// CTOV_CObArray is an ordered, 0-indexed sequence of CTOV_CObject pointers
// that can store itself in an archive. It keeps the pointers in one
// GenericList, m_list, whose element count is the array's size, and holds
// the pointers only: it never creates, copies or destroys the objects, except
// that loading creates the elements it reads (they belong to the caller).
//
// Indices outside the elements are no failure and are not reported:
// operator[] yields null, insertion at an index beyond the size and removal
// beyond the last element change nothing (GenericList's rules).
//
// Stored form, 4 + 8 x count bytes: the count as a 4-byte big-endian value,
// then one 8-byte element record per element. The record carries no data:
// it is written as eight zero bytes, and loading reads it, ignores its
// content and makes a new root CTOV_CObject for it. Its 8 bytes are the
// same on every host, whatever the width of a pointer or of long.
//
// An exhausted allocator raises the memory exception (code 1) and leaves the
// array as it was: an operation makes room for all it inserts before it
// inserts the first. Loading a stream that ends before the count or a
// record is complete raises endOfFile (3) with a null name, after deleting
// the objects that load made: the array then holds what it held before. A
// raise or exception from the file's Read leaves it the same way, and goes
// on unchanged.
//===----------------------------------------------------------------------===//
class MCL_EXPORT CTOV_CObArray : public CTOV_CObject {
public:
  CTOV_CObArray();
  // The element objects are left alive.
  ~CTOV_CObArray() override;
  CTOV_CObArray(CTOV_CObArray const &) = delete;
  CTOV_CObArray &operator=(CTOV_CObArray const &) = delete;

  // The number of elements, m_list's count.
  int GetSize() const { return int(m_list.count); }
  // The element at nIndex, or null outside 0..GetSize()-1.
  CTOV_CObject *operator[](int nIndex) const;

  // Inserts newElement nCount times at nIndex; nCount <= 0 does nothing.
  void InsertAt(int nIndex, CTOV_CObject *newElement, int nCount = 1);
  // Removes nCount elements from nIndex on; nCount <= 0 does nothing. The
  // removed objects stay alive.
  void RemoveAt(int nIndex, int nCount = 1);
  // Appends src's pointers in order (src may be this array, which then
  // doubles) and returns the new size.
  int Append(CTOV_CObArray &src);
  // Inserts pNewArray's pointers in order from nStartIndex on (pNewArray may
  // be this array); a null array inserts nothing.
  void InsertAt(int nStartIndex, CTOV_CObArray *pNewArray);
  // Replaces the content by src's pointers; copying onto itself changes
  // nothing.
  void Copy(CTOV_CObArray const &src);

  // Stores or loads the array in the form above. Loading appends the loaded
  // elements behind those the array holds.
  void Serialize(CTOV_CArchive &ar) override;

  // Range-for over the element pointers, in index order:
  // `for (CTOV_CObject *p : array)`. Invalidated by every change of the
  // array. An input iterator with the standard iterator types, so the range
  // fills a container (`std::vector<CTOV_CObject *> v(a.begin(), a.end())`)
  // and goes to the one-pass algorithms; it yields the pointers by value.
  class const_iterator {
  public:
    // The standard iterator types: element pointers, read by value.
    //@{
    using value_type = CTOV_CObject *;
    using reference = CTOV_CObject *;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;
    //@}

    // At element nIndex of the array; GetSize() is the end.
    const_iterator(CTOV_CObArray const *pArray, int nIndex)
        : m_pArray(pArray), m_nIndex(nIndex) {}
    // The element pointer; moves to the next index; compares the indices.
    //@{
    CTOV_CObject *operator*() const { return (*m_pArray)[m_nIndex]; }
    const_iterator &operator++() {
      ++m_nIndex;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old(*this);
      ++m_nIndex;
      return old;
    }
    bool operator==(const_iterator const &o) const {
      return m_nIndex == o.m_nIndex;
    }
    bool operator!=(const_iterator const &o) const { return !(*this == o); }
    //@}

  private:
    CTOV_CObArray const *m_pArray;
    int m_nIndex;
  };
  // The first element and one past the last.
  //@{
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, GetSize()); }
  //@}

  GenericList m_list; // the element pointers, in index order
};

#endif

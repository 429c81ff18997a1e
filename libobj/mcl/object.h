//===- object.h - Object root, runtime-class record, address checks -*- C++ -*-===//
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
  // Prints "CObject Serialize NYI" and touches neither object nor archive.
  virtual void Serialize(CTOV_CArchive &ar);
  virtual void AssertValid() const;

  unsigned char *m_pOwnedBlock;
};

// The record of a storable class. The library reads the name and the schema
// and, for loading, the three members after the schema (see mcl_carcobj.h):
//   m_nObjectSize   sizeof the class, for information;
//   m_pfnCreateObject  makes a new default object of the class, or null for a
//                   class that cannot be made (loading it raises the memory
//                   exception);
//   m_pBaseClass    the record of the storable base class, or null;
//   m_pNextClass    the registry's chain, owned by the registry.
struct MCL_EXPORT CTOV_CRuntimeClass {
  char const *m_pszClassName;
  std::size_t m_nObjectSize;
  std::uint32_t m_nSchema;
  CTOV_CObject *(*m_pfnCreateObject)();
  CTOV_CRuntimeClass const *m_pBaseClass;
  CTOV_CRuntimeClass *m_pNextClass;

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

// Both always return 1 and look at nothing; the assertions built on them hold.
MCL_EXPORT int AfxIsValidAddress(void const *lp, unsigned int nBytes,
                                 int bReadWrite = 1);
MCL_EXPORT int AfxIsValidString(char const *lpsz, int nLength = -1);

#endif

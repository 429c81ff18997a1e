//===- object.cpp - Object root, runtime-class record, address checks -----===//
#include <mcl/object.h>

#include <cstdio>
#include <cstdlib>

CTOV_CObject::CTOV_CObject() : m_pOwnedBlock(nullptr) {}

CTOV_CObject::CTOV_CObject(CTOV_CObject & /*src*/) : m_pOwnedBlock(nullptr) {}

CTOV_CObject &CTOV_CObject::operator=(CTOV_CObject const & /*src*/) {
  return *this;
}

CTOV_CObject::~CTOV_CObject() {
  if (m_pOwnedBlock)
    std::free(m_pOwnedBlock);
}

CTOV_CRuntimeClass *CTOV_CObject::GetRuntimeClass() const { return nullptr; }

void CTOV_CObject::Serialize(CTOV_CArchive & /*ar*/) {
  std::puts("CObject Serialize NYI");
}

void CTOV_CObject::AssertValid() const {}

int CTOV_CRuntimeClass::IsDerivedFrom(
    CTOV_CRuntimeClass const *pBaseClass) const {
  for (CTOV_CRuntimeClass const *c = this; c; c = c->m_pBaseClass)
    if (c == pBaseClass)
      return 1;
  return 0;
}

CTOV_CObject *CTOV_CRuntimeClass::CreateObject() const {
  return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

int AfxIsValidAddress(void const * /*lp*/, unsigned int /*nBytes*/,
                      int /*bReadWrite*/) {
  return 1;
}

int AfxIsValidString(char const * /*lpsz*/, int /*nLength*/) { return 1; }

//===- object.cpp - Object root, runtime-class record, address checks -----===//
#include <mcl/object.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <mcl/exception.h>
#include <mcl/failure.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_internal.h>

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
  mcl::detail::PrintDiagnostic("CObject Serialize NYI");
}

namespace {
// Null: puts. Constant-initialised, so nothing runs when the library loads.
std::atomic<AfxDiagnosticHandler> g_diagnosticHandler{nullptr};
} // namespace

AfxDiagnosticHandler AfxSetDiagnosticHandler(AfxDiagnosticHandler pfnHandler) {
  return g_diagnosticHandler.exchange(pfnHandler);
}

void AfxDiagnosticSilent(char const * /*pszLine*/) {}

void mcl::detail::PrintDiagnostic(char const *pszLine) {
  if (AfxDiagnosticHandler h = g_diagnosticHandler.load())
    h(pszLine);
  else
    std::puts(pszLine);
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

//===----------------------------------------------------------------------===//
// CTOV_CObArray
//===----------------------------------------------------------------------===//

namespace {
// Makes room in the list for n more elements without changing it: n nulls
// are appended and taken off the end again (which keeps the room). When the
// room cannot be had, what was appended goes and std::bad_alloc goes on, so
// the list is as it was. Afterwards n insertions allocate nothing.
void reserveRoom(GenericList &list, long n) {
  long const before = list.count;
  try {
    for (long i = 0; i < n; ++i)
      list.append(nullptr);
  } catch (...) {
    while (list.count > before)
      list.remove(list.count - 1);
    throw;
  }
  while (list.count > before)
    list.remove(list.count - 1);
}

// Drops the elements after the first nKeep and deletes their objects.
void dropLoaded(GenericList &list, long nKeep) {
  while (list.count > nKeep) {
    delete static_cast<CTOV_CObject *>(list.findItem(list.count - 1));
    list.remove(list.count - 1);
  }
}
} // namespace

CTOV_CObArray::CTOV_CObArray() {}

CTOV_CObArray::~CTOV_CObArray() {}

CTOV_CObject *CTOV_CObArray::operator[](int nIndex) const {
  return static_cast<CTOV_CObject *>(m_list.findItem(nIndex));
}

void CTOV_CObArray::InsertAt(int nIndex, CTOV_CObject *newElement, int nCount) {
  // An index outside 0..size refuses every insertion, so the loop stops at
  // the first refusal instead of running nCount times for nothing.
  if (nCount <= 0 || nIndex < 0 || nIndex > m_list.count)
    return;
  // The room comes first, so an exhausted allocator changes nothing.
  mcl::detail::RaiseOnExhaustion([&] { reserveRoom(m_list, nCount); });
  for (int i = 0; i < nCount; ++i)
    m_list.insertAt(nIndex, newElement);
}

void CTOV_CObArray::RemoveAt(int nIndex, int nCount) {
  // Once nothing lies at nIndex nothing more can be removed there.
  for (int i = 0; i < nCount; ++i)
    if (!m_list.remove(nIndex))
      return;
}

int CTOV_CObArray::Append(CTOV_CObArray &src) {
  // The source size is taken once, so appending an array to itself copies
  // its original elements exactly once.
  long const n = src.m_list.count;
  mcl::detail::RaiseOnExhaustion([&] { reserveRoom(m_list, n); });
  for (long i = 0; i < n; ++i)
    m_list.append(src.m_list.findItem(i));
  return GetSize();
}

void CTOV_CObArray::InsertAt(int nStartIndex, CTOV_CObArray *pNewArray) {
  if (!pNewArray)
    return;
  long const n = pNewArray->m_list.count;
  bool const self = pNewArray == this;
  if (n == 0 || nStartIndex < 0 || nStartIndex > m_list.count)
    return; // start index beyond the end: nothing can be inserted
  mcl::detail::RaiseOnExhaustion([&] { reserveRoom(m_list, n); });
  for (long i = 0; i < n; ++i) {
    // Inserting into itself moves the source elements from nStartIndex on
    // up by the i elements inserted so far.
    long from = self && i >= nStartIndex ? i + i : i;
    m_list.insertAt(nStartIndex + i, pNewArray->m_list.findItem(from));
  }
}

void CTOV_CObArray::Copy(CTOV_CObArray const &src) {
  if (&src == this)
    return;
  long const n = src.m_list.count;
  if (n == 0) {
    m_list.clear();
    return;
  }
  // Room for src's elements beside the old ones first; then the old ones
  // go from the end (keeping the room) and src's are appended into it.
  mcl::detail::RaiseOnExhaustion([&] { reserveRoom(m_list, n); });
  while (m_list.count > 0)
    m_list.remove(m_list.count - 1);
  for (long i = 0; i < n; ++i)
    m_list.append(src.m_list.findItem(i));
}

void CTOV_CObArray::Serialize(CTOV_CArchive &ar) {
  if (ar.IsStoring()) {
    unsigned char count[4];
    mcl::detail::storeBigEndian32(count,
                                  static_cast<std::uint32_t>(m_list.count));
    ar.Write(count, 4);
    for (long i = 0; i < m_list.count; ++i)
      mcl::detail::WriteEmptyRecord(ar);
    return;
  }

  unsigned char count[4];
  unsigned const nCountBytes = ar.Read(count, 4);
  if (nCountBytes != 4)
    mcl::detail::RaiseArchiveFailure(
        ar, CTOV_CArchiveException::endOfFile, nCountBytes,
        "the stream ended inside an object array's element count: 4 bytes "
        "needed, %u remained",
        nCountBytes);
  unsigned long const n = mcl::detail::loadBigEndian32(count);

  // A raise from the file's Read (under any catch frame of the caller)
  // unwinds through the handlers below, which drop what this load made.
  mcl::detail::PassRaisesOn([&] {
    // Each record is read before its object is made and the object is
    // appended at once, so memory grows with the records that arrived, never
    // with the stated count, and a stream that ends early leaves no half-made
    // element.
    long const before = m_list.count;
    bool ended = false, exhausted = false;
    unsigned long i = 0;
    unsigned nGot = 0; // the bytes of element i that arrived
    try {
      for (; i < n; ++i) {
        nGot = mcl::detail::ReadEmptyRecord(ar);
        if (nGot != sizeof mcl::detail::kEmptyRecord) {
          ended = true;
          break;
        }
        CTOV_CObject *obj = new CTOV_CObject;
        try {
          m_list.append(obj);
        } catch (...) {
          delete obj;
          throw;
        }
      }
    } catch (std::bad_alloc const &) {
      exhausted = true;
    } catch (...) {
      // A file class of the caller's may throw; drop what this load made.
      dropLoaded(m_list, before);
      throw;
    }
    if (ended || exhausted) {
      dropLoaded(m_list, before);
      if (exhausted)
        mcl::detail::RaiseArchiveFailure(
            ar, 1, 0,
            "out of memory for element %lu of an object array that claims "
            "%lu elements",
            i + 1, n);
      mcl::detail::RaiseArchiveFailure(
          ar, CTOV_CArchiveException::endOfFile, nGot,
          "an object array claims %lu elements, but the stream ended inside "
          "element %lu: %zu bytes needed, %u remained",
          n, i + 1, sizeof mcl::detail::kEmptyRecord, nGot);
    }
  });
}

// ---- layout ----
// Exact offsets and sizes on each host. offsetof on a class with virtual
// functions is conditionally supported; g++ and clang support it for single
// inheritance without virtual bases, which is all the library has, and warn
// all the same, so the warning is off for these lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CTOV_CObject, m_pOwnedBlock) == sizeof(void *) &&
                  sizeof(CTOV_CObject) == 2 * sizeof(void *),
              "an object is its vtable pointer and its owned block");
static_assert(offsetof(CTOV_CObArray, m_list) == sizeof(CTOV_CObject) &&
                  sizeof(CTOV_CObArray) ==
                      sizeof(CTOV_CObject) + 2 * sizeof(long) + sizeof(void *),
              "the object array is the root and its list (count, items, "
              "capacity)");
#pragma GCC diagnostic pop

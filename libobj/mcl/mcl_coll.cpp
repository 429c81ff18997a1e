//===- mcl_coll.cpp - Growable arrays of pointers and of strings ----------===//
#include <mcl/mcl_coll.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <mcl/failure.h>
#include <mcl/mcl_internal.h>

namespace {

// An eighth of the size, kept between 4 and 1024 slots.
inline int computedStep(int nSize) {
  int const n = nSize / 8;
  return n < 4 ? 4 : (n > 1024 ? 1024 : n);
}

// Sizes are ints: a sum that an int cannot hold is a capacity that cannot be
// made, reported as an exhausted allocator before anything changes.
inline int checkedSum(int a, int b) {
  long long const s = static_cast<long long>(a) + b;
  if (s > INT_MAX)
    AfxThrowMemoryException();
  return static_cast<int>(s);
}

// Where size_t is 32 bits wide, n pointers of 4 bytes may not fit in it
// (SetSize(0x40000000)): such a block cannot be made, and the product must
// not wrap into a small one.
inline void **allocSlots(int n) {
  if (std::size_t(n) > SIZE_MAX / sizeof(void *))
    AfxThrowMemoryException();
  return static_cast<void **>(
      mcl::detail::checkedMalloc(std::size_t(n) * sizeof(void *)));
}

// Owns a new set of strings until it replaces the array's storage, so that
// a raise while the elements are copied into it releases it again.
using StringSet = std::unique_ptr<CTOV_CString[]>;

inline StringSet allocStrings(int n) {
  StringSet p(new (std::nothrow) CTOV_CString[std::size_t(n)]);
  if (!p)
    AfxThrowMemoryException();
  return p;
}

// Gives the first n strings of from to the fresh empty strings of to, as
// assignment would: a text without an inner NUL hands its buffer over (the
// slot it leaves takes the empty buffer and goes with the old set), so no
// copy is made; one with an inner NUL is copied by assignment, which ends at
// that NUL. The copies, which may raise, all come before the first hand-over,
// so a raise leaves every element where it was.
void moveStrings(CTOV_CString *to, CTOV_CString *from, int n) {
  for (int i = 0; i < n; ++i)
    if (from[i].m_len > 0 &&
        std::memchr(from[i].m_pszText, 0, std::size_t(from[i].m_len)))
      to[i] = from[i];
  // A slot still empty whose source starts with a byte other than NUL was
  // not copied above (such a copy is never empty). A source starting with
  // NUL copies to the empty string, which the slot already is.
  for (int i = 0; i < n; ++i) {
    if (to[i].m_len != 0 || from[i].m_pszText[0] == '\0')
      continue;
    std::swap(to[i].m_pszText, from[i].m_pszText);
    std::swap(to[i].m_len, from[i].m_len);
  }
}

// A new set of nNewMax empty strings holding the array's elements.
StringSet enlargedSet(CTOV_CStringArray &a, int nNewMax) {
  StringSet p = allocStrings(nNewMax);
  moveStrings(p.get(), a.m_pData, a.m_size);
  return p;
}

// Makes room for nMore Adds at once, by Add's own rule (16 more slots each
// time the array is full): the capacity, the elements and the empty spare
// slots are those that nMore single Adds leave, with one enlargement instead
// of one per 16. A capacity an int cannot hold is left to the single Adds.
void growForAdds(CTOV_CStringArray &a, int nMore) {
  long long const need = static_cast<long long>(a.m_size) + nMore;
  if (need <= a.m_max_size)
    return;
  long long const nNewMax =
      a.m_max_size + 16 * ((need - a.m_max_size + 15) / 16);
  if (nNewMax > INT_MAX)
    return;
  StringSet p = enlargedSet(a, static_cast<int>(nNewMax));
  delete[] a.m_pData;
  a.m_pData = p.release();
  a.m_max_size = static_cast<int>(nNewMax);
}

} // namespace

//===----------------------------------------------------------------------===//
// CTOV_CPtrArray
//===----------------------------------------------------------------------===//

CTOV_CPtrArray::CTOV_CPtrArray()
    : m_pData(nullptr), m_size(0), m_max_size(0), m_nGrowBy(0) {}

CTOV_CPtrArray::~CTOV_CPtrArray() { std::free(m_pData); }

void CTOV_CPtrArray::SetSize(int nNewSize, int nGrowBy) {
  if (!MCL_CHECK(nNewSize >= 0))
    return;
  if (nGrowBy != -1)
    m_nGrowBy = nGrowBy;

  if (nNewSize == 0) {
    std::free(m_pData);
    m_pData = nullptr;
    m_size = m_max_size = 0;
    return;
  }
  if (!m_pData) {
    m_pData = allocSlots(nNewSize);
    std::memset(m_pData, 0, std::size_t(nNewSize) * sizeof(void *));
    m_size = m_max_size = nNewSize;
    return;
  }
  if (nNewSize <= m_max_size) {
    if (nNewSize > m_size)
      std::memset(m_pData + m_size, 0,
                  std::size_t(nNewSize - m_size) * sizeof(void *));
    m_size = nNewSize;
    return;
  }

  int const step = m_nGrowBy != 0 ? m_nGrowBy : computedStep(m_size);
  // Summed in 64 bits and held to INT_MAX, so the capacity cannot wrap.
  long long const grown = static_cast<long long>(m_max_size) + step;
  int nNewMax = grown > INT_MAX ? INT_MAX : static_cast<int>(grown);
  if (nNewMax < nNewSize)
    nNewMax = nNewSize;
  MCL_ASSERT(nNewMax >= m_max_size);
  void **pNewData = allocSlots(nNewMax);
  std::memcpy(pNewData, m_pData, std::size_t(m_size) * sizeof(void *));
  MCL_ASSERT(nNewSize > m_size);
  std::memset(pNewData + m_size, 0,
              std::size_t(nNewSize - m_size) * sizeof(void *));
  std::free(m_pData);
  m_pData = pNewData;
  m_max_size = nNewMax;
  m_size = nNewSize;
}

void CTOV_CPtrArray::FreeExtra() {
  if (m_size == m_max_size)
    return;
  void **pNewData = nullptr;
  if (m_size > 0) {
    pNewData = allocSlots(m_size);
    std::memcpy(pNewData, m_pData, std::size_t(m_size) * sizeof(void *));
  }
  std::free(m_pData);
  m_pData = pNewData;
  m_max_size = m_size;
}

void CTOV_CPtrArray::SetAtGrow(int nIndex, void *newElement) {
  if (!MCL_CHECK(nIndex >= 0))
    return;
  if (nIndex >= m_size) {
    if (nIndex < m_max_size) {
      // Within the capacity: what SetSize(nIndex + 1) does there, the slots
      // exposed before nIndex becoming null, without the call.
      if (nIndex > m_size)
        std::memset(m_pData + m_size, 0,
                    std::size_t(nIndex - m_size) * sizeof(void *));
      m_size = nIndex + 1;
    } else {
      SetSize(checkedSum(nIndex, 1), -1);
    }
  }
  m_pData[nIndex] = newElement;
}

void CTOV_CPtrArray::InsertAt(int nIndex, void *newElement, int nCount) {
  bool const indexOk = MCL_CHECK(nIndex >= 0);
  bool const countOk = MCL_CHECK(nCount > 0);
  if (!indexOk || nCount < 0)
    return;
  int const nEnd = checkedSum(nIndex, nCount);
  if (nIndex >= m_size) {
    SetSize(nEnd, -1);
  } else {
    int const nOldSize = m_size;
    SetSize(checkedSum(nOldSize, nCount), -1);
    std::memmove(m_pData + nIndex + nCount, m_pData + nIndex,
                 std::size_t(nOldSize - nIndex) * sizeof(void *));
    std::memset(m_pData + nIndex, 0, std::size_t(nCount) * sizeof(void *));
  }
  if (!countOk)
    return;
  if (!MCL_CHECK(nIndex + nCount <= m_size))
    return;
  for (int i = nIndex; i < nEnd; ++i)
    m_pData[i] = newElement;
}

void CTOV_CPtrArray::InsertAt(int nStartIndex, CTOV_CPtrArray *pNewArray) {
  if (!MCL_CHECK(pNewArray != NULL))
    return;
  if (!MCL_CHECK(nStartIndex >= 0))
    return;
  if (pNewArray->GetSize() == 0)
    return;
  if (pNewArray == this) {
    // Opening the gap moves the elements being read: insert a snapshot.
    CTOV_CPtrArray snapshot;
    snapshot.Copy(*this);
    InsertAt(nStartIndex, &snapshot);
    return;
  }
  InsertAt(nStartIndex, pNewArray->GetAt(0), pNewArray->GetSize());
  for (int i = 0; i < pNewArray->GetSize(); ++i)
    SetAt(nStartIndex + i, pNewArray->GetAt(i));
}

void CTOV_CPtrArray::RemoveAt(int nIndex, int nCount) {
  bool const indexOk = MCL_CHECK(nIndex >= 0);
  bool const countOk = MCL_CHECK(nCount >= 0);
  // The end of the run is summed in 64 bits, as two large ints would wrap;
  // the report names it as the caller wrote it.
  long long const nEnd = static_cast<long long>(nIndex) + nCount;
  (void)MCL_CHECK_TEXT(nEnd <= m_size, "nIndex + nCount <= m_size", __FILE__);
  if (!indexOk || !countOk || nIndex >= m_size)
    return;
  if (nCount > m_size - nIndex)
    nCount = m_size - nIndex; // a run past the end stops at the end
  int const nMoveCount = m_size - (nIndex + nCount);
  if (nMoveCount > 0)
    std::memmove(m_pData + nIndex, m_pData + nIndex + nCount,
                 std::size_t(nMoveCount) * sizeof(void *));
  m_size -= nCount;
}

void CTOV_CPtrArray::Copy(CTOV_CPtrArray const &src) {
  if (!MCL_CHECK(this != &src))
    return;
  int const n = src.m_size;
  // Without storage, or within the capacity, SetSize would only clear slots
  // that the copy overwrites at once: size the array directly instead, with
  // the capacity SetSize would give (exactly n for a first allocation).
  if (n > 0 && !m_pData) {
    m_pData = allocSlots(n);
    m_max_size = n;
  } else if (n == 0 || n > m_max_size) {
    SetSize(n, -1);
  }
  if (n > 0 && m_pData) {
    std::memcpy(m_pData, src.m_pData, std::size_t(n) * sizeof(void *));
    m_size = n;
  }
}

int CTOV_CPtrArray::Append(CTOV_CPtrArray const &src) {
  MCL_ASSERT(this != &src);
  // Noted first: for a self-append src.m_size changes with SetSize, and the
  // elements are read from the enlarged storage, below the old size.
  int const nOldSize = m_size;
  int const nSrcSize = src.m_size;
  SetSize(checkedSum(nOldSize, nSrcSize), -1);
  if (nSrcSize > 0)
    std::memcpy(m_pData + nOldSize, src.m_pData,
                std::size_t(nSrcSize) * sizeof(void *));
  return nOldSize;
}

//===----------------------------------------------------------------------===//
// CTOV_CStringArray
//===----------------------------------------------------------------------===//

CTOV_CStringArray::CTOV_CStringArray()
    : m_pData(allocStrings(16).release()), m_size(0), m_max_size(16) {}

CTOV_CStringArray::~CTOV_CStringArray() { delete[] m_pData; }

int CTOV_CStringArray::Add(char const *psz) {
  if (m_size < m_max_size) {
    m_pData[m_size] = psz;
    return m_size++;
  }
  int const nNewMax = checkedSum(m_max_size, 16);
  StringSet pNewData = enlargedSet(*this, nNewMax);
  // Copied while the old strings still live: psz may point into one of them
  // (an element's buffer now lives on in the new set, a spare slot's text
  // until the old set goes).
  pNewData[m_size] = psz;
  delete[] m_pData;
  m_pData = pNewData.release();
  m_max_size = nNewMax;
  return m_size++;
}

int CTOV_CStringArray::Add(char *psz) {
  return Add(static_cast<char const *>(psz));
}

int CTOV_CStringArray::Add(CTOV_CString const &s) { return Add(s.m_pszText); }

CTOV_CString &CTOV_CStringArray::ElementAt(int nIndex) {
  if (!MCL_CHECK(nIndex >= 0 && nIndex < m_size)) {
    // No slot may be handed out; a per-thread scratch string takes the
    // caller's reads and writes instead, emptied on every such call.
    thread_local CTOV_CString scratch;
    scratch.Empty();
    return scratch;
  }
  return m_pData[nIndex];
}

void CTOV_CStringArray::SetAt(int nIndex, char const *psz) {
  if (!MCL_CHECK(nIndex >= 0 && nIndex < m_size))
    return;
  m_pData[nIndex] = psz;
}

CTOV_CString CTOV_CStringArray::GetAt(int nIndex) const {
  if (!MCL_CHECK(nIndex >= 0 && nIndex < m_size))
    return CTOV_CString();
  return m_pData[nIndex];
}

void CTOV_CStringArray::SetSize(int newSize, int nGrowBy) {
  if (!MCL_CHECK(newSize >= 0))
    return;
  if (newSize == 0) {
    RemoveAll();
    return;
  }
  if (!m_pData) {
    m_pData = allocStrings(newSize).release();
    m_size = m_max_size = newSize;
    return;
  }
  if (newSize <= m_max_size) {
    m_size = newSize;
    return;
  }
  int step = nGrowBy == -1 ? computedStep(m_size) : nGrowBy;
  if (step < 0)
    step = 0; // a shrinking step would leave the capacity below the size
  long long const grown = static_cast<long long>(newSize) + step;
  int const nNewMax = grown > INT_MAX ? INT_MAX : static_cast<int>(grown);
  StringSet pNewData = enlargedSet(*this, nNewMax);
  delete[] m_pData;
  m_pData = pNewData.release();
  m_max_size = nNewMax;
  m_size = newSize;
}

void CTOV_CStringArray::RemoveAll() {
  delete[] m_pData;
  m_pData = nullptr;
  m_size = m_max_size = 0;
}

CTOV_CStringArray &CTOV_CStringArray::operator=(CTOV_CStringArray const &src) {
  if (this == &src)
    return *this;
  RemoveAll();
  SetSize(src.m_size, -1);
  for (int i = 0; i < src.m_size; ++i)
    m_pData[i] = src.m_pData[i];
  return *this;
}

int CTOV_CStringArray::Find(char const *psz) const {
  for (int i = 0; i < m_size; ++i)
    if (m_pData[i].Compare(psz) == 0)
      return i;
  return -1;
}

void CTOV_CStringArray::Sort(CTOV_CStringArray &dest) const {
  if (m_size <= 0)
    return;
  if (&dest == this) {
    // The pointers below refer to this array's strings, which the appends
    // would move: sort into a separate array first.
    CTOV_CStringArray sorted;
    Sort(sorted);
    growForAdds(dest, sorted.m_size);
    for (int i = 0; i < sorted.m_size; ++i)
      dest.Add(sorted.m_pData[i]);
    return;
  }
  struct FreeSlots {
    void operator()(void *p) const { std::free(p); }
  };
  std::unique_ptr<CTOV_CString const *, FreeSlots> order(
      static_cast<CTOV_CString const **>(mcl::detail::checkedMalloc(
          std::size_t(m_size) * sizeof(CTOV_CString const *))));
  for (int i = 0; i < m_size; ++i)
    order.get()[i] = &m_pData[i];
  std::qsort(order.get(), std::size_t(m_size), sizeof(CTOV_CString const *),
             CStringCompare);
  growForAdds(dest, m_size);
  for (int i = 0; i < m_size; ++i)
    dest.Add(*order.get()[i]);
}

extern "C" int CStringCompare(void const *a, void const *b) {
  CTOV_CString const *l = *static_cast<CTOV_CString const *const *>(a);
  CTOV_CString const *r = *static_cast<CTOV_CString const *const *>(b);
  return l->Compare(*r);
}

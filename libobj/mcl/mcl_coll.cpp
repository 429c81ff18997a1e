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

// A pointer array's block holds mcl::detail::reservedSlots(m_max_size)
// slots: the capacity and a hidden reserve of at most a quarter more, which
// depends on the capacity alone; after FreeExtra it holds exactly m_size
// slots. A capacity that grows by a fixed step then moves the block only
// when the reserve runs out, O(log n) times, whatever the heap around it
// looks like.
// Where size_t is 32 bits wide, the bytes of such a block may not fit in it
// (SetSize(0x40000000)): it cannot be made, and the product must not wrap
// into a small one.
inline std::size_t blockBytes(int n) {
  std::size_t const k = mcl::detail::reservedSlots(std::size_t(n));
  if (k > SIZE_MAX / sizeof(void *))
    AfxThrowMemoryException();
  return k * sizeof(void *);
}

inline void **allocSlots(int n) {
  return static_cast<void **>(mcl::detail::checkedMalloc(blockBytes(n)));
}

// Makes the block of capacity nOld one of capacity nNew. Within the same
// reserve it stays as it is, unless FreeExtra made it exact; otherwise
// realloc moves it, keeping the first slots, often in place. When the new
// block cannot be had, the old one stays as it was and the memory
// exception is raised.
inline void **resizeSlots(void **p, int nOld, int nNew) {
  std::size_t const nBytes = blockBytes(nNew);
  if (mcl::detail::reservedSlots(std::size_t(nNew)) ==
          mcl::detail::reservedSlots(std::size_t(nOld)) &&
      mcl::detail::blockHolds(p, nBytes))
    return p;
  return static_cast<void **>(mcl::detail::checkedRealloc(p, nBytes));
}

// Owns a set of strings made with new[] until it is consumed, so that a
// raise while they are filled releases them again.
using StringSet = std::unique_ptr<CTOV_CString[]>;

inline StringSet allocStrings(int n) {
  StringSet p(new (std::nothrow) CTOV_CString[std::size_t(n)]);
  if (!p)
    AfxThrowMemoryException();
  return p;
}

// The string array's storage is a raw block from the array allocation
// function: one header slot, then room for
// mcl::detail::reservedSlots(m_max_size) strings, of which the first
// m_max_size are live; the rest is the hidden reserve that lets the
// capacity grow by fixed steps without moving the strings. m_pData points
// just past the header.
//
// The header holds the clean mark and the count of texts given a NUL
// (mcl::detail::g_nTextsGivenNul) as it stood when the mark was set: slots
// below the mark are known to hold no NUL byte inside their text. Add,
// SetAt and assignment only ever store C strings, so a slot gains one only
// through a string operation that takes a length or a view, which moves
// that count, or through a load or bytes written into a slot handed out for
// writing (ElementAt, the non-const begin), and handing it out lowers the
// mark. An enlargement, which must cut such texts as assignment would,
// looks only at the slots from the mark on while the count has not moved,
// and at every element otherwise (a slot reached through m_pData).
using NulCount = std::uint64_t;
// The mark and the count, rounded up to keep the strings aligned.
constexpr std::size_t kHeader =
    (sizeof(int) + sizeof(NulCount) + alignof(CTOV_CString) - 1) /
    alignof(CTOV_CString) * alignof(CTOV_CString);
static_assert(kHeader >= sizeof(int) + sizeof(NulCount),
              "the header holds the mark and the count");

inline unsigned char *headerOf(CTOV_CString *p) {
  return reinterpret_cast<unsigned char *>(p) - kHeader;
}

inline int cleanMark(CTOV_CString *p) {
  int n;
  std::memcpy(&n, headerOf(p), sizeof n);
  return n;
}

inline void setCleanMark(CTOV_CString *p, int n) {
  std::memcpy(headerOf(p), &n, sizeof n);
}

inline NulCount nulCountOf(CTOV_CString *p) {
  NulCount n;
  std::memcpy(&n, headerOf(p) + sizeof(int), sizeof n);
  return n;
}

inline NulCount nulCountNow() {
  return mcl::detail::g_nTextsGivenNul.load(std::memory_order_relaxed);
}

// The mark, with the count it holds against.
inline void setCleanMark(CTOV_CString *p, int n, NulCount nNulCount) {
  setCleanMark(p, n);
  std::memcpy(headerOf(p) + sizeof(int), &nNulCount, sizeof nNulCount);
}

CTOV_CString *allocBlock(int nMax) {
  std::size_t const n = mcl::detail::reservedSlots(std::size_t(nMax));
  // On a host with a 32-bit size_t the byte count can overflow.
  if (n > (SIZE_MAX - kHeader) / sizeof(CTOV_CString))
    AfxThrowMemoryException();
  void *p = ::operator new[](kHeader + n * sizeof(CTOV_CString), std::nothrow);
  if (!p)
    AfxThrowMemoryException();
  CTOV_CString *pSlots = reinterpret_cast<CTOV_CString *>(
      static_cast<unsigned char *>(p) + kHeader);
  setCleanMark(pSlots, 0, nulCountNow());
  return pSlots;
}

inline void freeBlock(CTOV_CString *p) noexcept {
  if (p)
    ::operator delete[](headerOf(p));
}

inline void destroyStrings(CTOV_CString *first, CTOV_CString *last) noexcept {
  for (; first != last; ++first)
    first->~CTOV_CString();
}

// Makes empty strings in the raw slots [first, last); when one cannot be
// made, those made before it are destroyed again and the raise goes on.
void makeEmptyStrings(CTOV_CString *first, CTOV_CString *last) {
  CTOV_CString *p = first;
  try {
    for (; p != last; ++p)
      ::new (static_cast<void *>(p)) CTOV_CString();
  } catch (...) {
    destroyStrings(first, p);
    throw;
  }
}

// A text that assignment would cut: it holds a NUL before its end.
inline bool holdsNul(CTOV_CString const &s) {
  return s.m_len > 0 && std::memchr(s.m_pszText, 0, std::size_t(s.m_len));
}

inline void swapStrings(CTOV_CString &a, CTOV_CString &b) noexcept {
  std::swap(a.m_pszText, b.m_pszText);
  std::swap(a.m_len, b.m_len);
}

// A malloc() copy of the text up to its first NUL, its length in *pLen;
// null when memory ran out (nothing is raised, so that the caller can
// release what it holds first).
inline char *copyText(char const *psz, std::size_t *pLen) noexcept {
  std::size_t const len = std::strlen(psz);
  char *p = static_cast<char *>(std::malloc(len + 1));
  if (p)
    std::memcpy(p, psz, len + 1);
  *pLen = len;
  return p;
}

// The copies Sort makes: a malloc() block of n string slots, of which the
// first m_nMade are live strings. The destructor releases what is left.
struct SortCopies {
  CTOV_CString *m_pStrings = nullptr;
  int m_nMade = 0;

  SortCopies() = default;
  ~SortCopies() { Release(); }
  SortCopies(SortCopies const &) = delete;
  SortCopies &operator=(SortCopies const &) = delete;

  // Destroys the strings made and releases the block.
  void Release() noexcept {
    if (m_pStrings)
      destroyStrings(m_pStrings, m_pStrings + m_nMade);
    std::free(m_pStrings);
    m_pStrings = nullptr;
    m_nMade = 0;
  }
};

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
  // The elements move with the block when it must move; spare slots carry
  // nothing worth keeping, but realloc moves them too, which costs less than
  // splitting the move.
  void **pNewData = resizeSlots(m_pData, m_max_size, nNewMax);
  MCL_ASSERT(nNewSize > m_size);
  std::memset(pNewData + m_size, 0,
              std::size_t(nNewSize - m_size) * sizeof(void *));
  m_pData = pNewData;
  m_max_size = nNewMax;
  m_size = nNewSize;
}

void CTOV_CPtrArray::FreeExtra() {
  if (m_size == m_max_size)
    return;
  if (m_size == 0) {
    std::free(m_pData);
    m_pData = nullptr;
  } else {
    // Exactly m_size slots, the reserve given back too; mostly in place.
    m_pData = static_cast<void **>(mcl::detail::checkedRealloc(
        m_pData, std::size_t(m_size) * sizeof(void *)));
  }
  m_max_size = m_size;
}

// SetAtGrow beyond the inline append within the capacity.
void CTOV_CPtrArray::SetAtGrowSlow(int nIndex, void *newElement) {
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
    // Its destructor releases it; under a caller's jump frame the insertion
    // runs in one of the library's own frames, so that a raise runs it too.
    mcl::detail::PassRaisesOn([&] {
      CTOV_CPtrArray snapshot;
      snapshot.Copy(*this);
      InsertAt(nStartIndex, &snapshot);
    });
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
    : m_pData(nullptr), m_size(0), m_max_size(0) {
  Enlarge(16, false);
}

CTOV_CStringArray::~CTOV_CStringArray() { RemoveAll(); }

void CTOV_CStringArray::Relocate(CTOV_CString *to, CTOV_CString *from,
                                 int n) noexcept {
  // Each new string takes over the old one's buffer; the old strings are
  // then dropped with their block, without their destructors.
  for (int i = 0; i < n; ++i)
    ::new (static_cast<void *>(to + i)) CTOV_CString(
        CTOV_CString::AdoptBuffer{}, from[i].m_pszText, from[i].m_len);
}

void CTOV_CStringArray::Enlarge(int nNewMax, bool bEmptySpares) {
  // The allocations below release what they made by unwinding, so under a
  // caller's jump frame they run in one of the library's own frames.
  mcl::detail::PassRaisesOn([&] { EnlargeUnwinding(nNewMax, bEmptySpares); });
}

void CTOV_CStringArray::EnlargeUnwinding(int nNewMax, bool bEmptySpares) {
  int const nOld = m_max_size;
  // 1. Replacements, made before anything changes: a cut copy of each
  //    element that holds a NUL (as assignment would copy it) and, with
  //    bEmptySpares, a fresh empty string for each spare slot with text.
  //    Elements below the clean mark hold no NUL and are not looked at,
  //    unless a text was given a NUL anywhere since the mark was set.
  NulCount const nNulCount = nulCountNow();
  int const nClean =
      m_pData && nulCountOf(m_pData) == nNulCount ? cleanMark(m_pData) : 0;
  int const nFirst = bEmptySpares ? (nClean < m_size ? nClean : m_size)
                                  : (nClean < m_size ? nClean : nOld);
  auto const replaced = [&](int i) {
    return i < m_size ? holdsNul(m_pData[i])
                      : bEmptySpares && m_pData[i].m_len != 0;
  };
  int nReplace = 0;
  for (int i = nFirst; i < nOld; ++i)
    nReplace += replaced(i);
  StringSet replacements;
  if (nReplace > 0) {
    replacements = allocStrings(nReplace);
    for (int i = nFirst, k = 0; i < nOld; ++i)
      if (replaced(i)) {
        if (i < m_size)
          replacements[k] = m_pData[i].m_pszText;
        ++k;
      }
  }
  // 2. Room for the new strings: the block's hidden reserve when it holds
  //    them, else a new block. Only the new spare strings are made.
  bool const bMove =
      !m_pData || mcl::detail::reservedSlots(std::size_t(nNewMax)) >
                      mcl::detail::reservedSlots(std::size_t(nOld));
  CTOV_CString *pBlock = bMove ? allocBlock(nNewMax) : m_pData;
  try {
    makeEmptyStrings(pBlock + nOld, pBlock + nNewMax);
  } catch (...) {
    if (bMove)
      freeBlock(pBlock);
    throw;
  }
  // 3. Nothing below can fail.
  for (int i = nFirst, k = 0; i < nOld; ++i)
    if (replaced(i))
      swapStrings(m_pData[i], replacements[k++]);
  if (bMove) {
    Relocate(pBlock, m_pData, nOld);
    freeBlock(m_pData);
    m_pData = pBlock;
  }
  m_max_size = nNewMax;
  // Every element is now cut; slots clean before stay clean, and new or
  // emptied spare slots are empty.
  int nMark = nClean > m_size ? nClean : m_size;
  if (bEmptySpares || nMark >= nOld)
    nMark = nNewMax;
  setCleanMark(m_pData, nMark, nNulCount);
}

void CTOV_CStringArray::MarkWritable(int nIndex) {
  if (m_pData && nIndex < cleanMark(m_pData))
    setCleanMark(m_pData, nIndex);
}

void CTOV_CStringArray::GrowForAdds(int nMore) {
  // Room for nMore Adds at once, by Add's own rule (16 more slots each time
  // the array is full): the capacity, the elements and the spare slots are
  // those that nMore single Adds leave, with one enlargement. A capacity an
  // int cannot hold is left to the single Adds.
  long long const need = static_cast<long long>(m_size) + nMore;
  if (need <= m_max_size)
    return;
  long long const nNewMax = m_max_size + 16 * ((need - m_max_size + 15) / 16);
  if (nNewMax > INT_MAX)
    AfxThrowMemoryException(); // a capacity that an int cannot hold
  Enlarge(static_cast<int>(nNewMax), false);
}

int CTOV_CStringArray::Add(char const *psz) {
  if (m_size < m_max_size) {
    CTOV_CString &slot = m_pData[m_size];
    // A spare slot keeps its old text, which may be the very text given:
    // assignment reads it out first. Any other text goes in directly.
    if (psz && psz >= slot.m_pszText && psz <= slot.m_pszText + slot.m_len)
      slot = psz;
    else
      mcl::detail::replaceText(
          slot, psz, psz ? static_cast<std::int32_t>(std::strlen(psz)) : 0);
    return m_size++;
  }
  int const nNewMax = checkedSum(m_max_size, 16);
  // The copy comes first: psz may lie in one of this array's strings, and
  // a copy that cannot be made must leave the array untouched. It is
  // released by unwinding, also under a caller's jump frame.
  mcl::detail::PassRaisesOn([&] {
    CTOV_CString text(psz);
    EnlargeUnwinding(nNewMax, false);
    swapStrings(m_pData[m_size], text);
  });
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
  MarkWritable(nIndex); // the caller may store any bytes through it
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
    CTOV_CString *pBlock = allocBlock(newSize);
    mcl::detail::PassRaisesOn([&] {
      try {
        makeEmptyStrings(pBlock, pBlock + newSize);
      } catch (...) {
        freeBlock(pBlock);
        throw;
      }
    });
    setCleanMark(pBlock, newSize);
    m_pData = pBlock;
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
  // The slots from the old size on become empty strings, as in fresh storage.
  Enlarge(nNewMax, true);
  m_size = newSize;
}

void CTOV_CStringArray::RemoveAll() {
  if (m_pData) {
    destroyStrings(m_pData, m_pData + m_max_size);
    freeBlock(m_pData);
  }
  m_pData = nullptr;
  m_size = m_max_size = 0;
}

CTOV_CStringArray &CTOV_CStringArray::operator=(CTOV_CStringArray const &src) {
  if (this == &src)
    return *this;
  // The copies are made in a block of their own, exactly src's size, so a
  // copy that cannot be made leaves this array as it was. Each text is
  // copied (up to its first NUL, as a string copy makes it) into a buffer
  // of its own that a new string adopts; when a buffer cannot be had, the
  // copies made so far and the block are released before the memory
  // exception is raised, so nothing is held when a raise leaves, whatever
  // frame the caller has open, and no frame of the library is needed.
  int const n = src.m_size;
  CTOV_CString *pBlock = nullptr;
  if (n > 0) {
    pBlock = allocBlock(n);
    for (int i = 0; i < n; ++i) {
      std::size_t len;
      char *p = copyText(src.m_pData[i].m_pszText, &len);
      if (!p) {
        destroyStrings(pBlock, pBlock + i);
        freeBlock(pBlock);
        AfxThrowMemoryException();
      }
      ::new (static_cast<void *>(pBlock + i)) CTOV_CString(
          CTOV_CString::AdoptBuffer{}, p, static_cast<std::int32_t>(len));
    }
  }
  if (pBlock)
    setCleanMark(pBlock, n); // copies of C strings hold no NUL
  RemoveAll();
  m_pData = pBlock;
  m_size = m_max_size = n;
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
  int const n = m_size; // dest may be this array, which grows below
  // The sorted copies (each text up to its first NUL, as Add copies it)
  // and dest's room are all made before dest changes, so a failure leaves
  // dest as it was; the copies then go into dest's slots without another
  // copy. Making them first also frees the order below from dest's growth
  // when dest is this array. A copy that cannot be made releases the order
  // and the copies before the memory exception is raised, so that nothing
  // is held when a raise leaves; only dest's enlargement raises while the
  // copies are held, which they release by unwinding: when dest must grow,
  // the work runs in PassRaisesOn.
  auto const work = [&] {
    auto **order = static_cast<CTOV_CString const **>(
        mcl::detail::checkedMalloc(std::size_t(n) * sizeof(CTOV_CString *)));
    for (int i = 0; i < n; ++i)
      order[i] = &m_pData[i];
    std::qsort(order, std::size_t(n), sizeof(CTOV_CString const *),
               CStringCompare);
    SortCopies copies;
    copies.m_pStrings = static_cast<CTOV_CString *>(
        std::malloc(std::size_t(n) * sizeof(CTOV_CString)));
    bool bMade = copies.m_pStrings != nullptr;
    for (; bMade && copies.m_nMade < n; ++copies.m_nMade) {
      std::size_t len;
      char *p = copyText(order[copies.m_nMade]->m_pszText, &len);
      if (!p) {
        bMade = false;
        break;
      }
      ::new (static_cast<void *>(copies.m_pStrings + copies.m_nMade))
          CTOV_CString(CTOV_CString::AdoptBuffer{}, p,
                       static_cast<std::int32_t>(len));
    }
    std::free(order);
    if (!bMade) {
      copies.Release();
      AfxThrowMemoryException();
    }
    dest.GrowForAdds(n);
    for (int i = 0; i < n; ++i)
      swapStrings(dest.m_pData[dest.m_size + i], copies.m_pStrings[i]);
    dest.m_size += n;
  };
  if (static_cast<long long>(dest.m_size) + n > dest.m_max_size)
    mcl::detail::PassRaisesOn(work);
  else
    work();
}

extern "C" int CStringCompare(void const *a, void const *b) {
  CTOV_CString const *l = *static_cast<CTOV_CString const *const *>(a);
  CTOV_CString const *r = *static_cast<CTOV_CString const *const *>(b);
  return l->Compare(*r);
}

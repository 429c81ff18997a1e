//===- mcl_cmemfile.cpp - A file whose bytes live in memory ---------------===//
#include <mcl/mcl_cmemfile.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <mcl/failure.h>
#include <mcl/mcl_internal.h>

namespace {
// Positions and lengths stay within what GetLength can report.
constexpr std::size_t kMaxSize = 0xFFFFFFFFu;
constexpr std::size_t kFirstBlock = 1024;
} // namespace

CTOV_CMemFile::CTOV_CMemFile(char const *lpszName)
    : CTOV_CFile(lpszName, 0), m_pData(nullptr), m_nSize(0), m_nCapacity(0),
      m_nPosition(0), m_bBorrowed(0), m_bOpen(1) {}

CTOV_CMemFile::CTOV_CMemFile(void const *pData, unsigned int nSize,
                             Ownership how, char const *lpszName)
    : CTOV_CMemFile(lpszName) {
  if (nSize == 0 || !MCL_CHECK(pData != NULL))
    return;
  if (how == borrowBytes) {
    m_pData = static_cast<unsigned char *>(const_cast<void *>(pData));
    m_nSize = nSize;
    m_bBorrowed = 1;
    return;
  }
  if (Reserve(nSize)) {
    std::memcpy(m_pData, pData, nSize);
    m_nSize = nSize;
  }
}

CTOV_CMemFile::~CTOV_CMemFile() {
  EndLoadView();
  if (!m_bBorrowed)
    std::free(m_pData);
}

void CTOV_CMemFile::EndLoadView() {
  if (m_pLoadView)
    mcl::detail::CMemFileView::End(*m_pLoadView);
}

int CTOV_CMemFile::Reserve(std::size_t nSize) {
  if (nSize <= m_nCapacity)
    return 1;
  if (m_bBorrowed || nSize > kMaxSize) {
    mcl::detail::SetErrorFlag(1);
    return 0;
  }
  // Doubling keeps many small writes linear overall.
  // Doubling stops at the largest size_t, which a 32-bit size_t reaches
  // before the block is too large.
  std::size_t cap = m_nCapacity ? m_nCapacity : kFirstBlock;
  while (cap < nSize)
    cap = cap > SIZE_MAX / 2 ? SIZE_MAX : cap * 2;
  void *p = std::realloc(m_pData, cap);
  if (!p) {
    mcl::detail::SetErrorFlag(1);
    return 0;
  }
  m_pData = static_cast<unsigned char *>(p);
  m_nCapacity = cap;
  return 1;
}

int CTOV_CMemFile::ReserveCapacity(unsigned long nBytes) {
  if (nBytes <= m_nCapacity)
    return 1;
  EndLoadView();
  if (m_bBorrowed || nBytes > kMaxSize) {
    mcl::detail::SetErrorFlag(1);
    return 0;
  }
  // realloc keeps the bytes and leaves the new room as it is: no byte of it
  // is touched until a Write or SetLength puts one there.
  void *p = std::realloc(m_pData, nBytes);
  if (!p) {
    mcl::detail::SetErrorFlag(1);
    return 0;
  }
  m_pData = static_cast<unsigned char *>(p);
  m_nCapacity = nBytes;
  return 1;
}

int CTOV_CMemFile::Open(char const * /*lpszFileName*/,
                        unsigned int /*nOpenFlags*/,
                        CTOV_CFileException *pError) {
  if (pError)
    pError->m_strMessage = "Can't open file";
  return 0;
}

int CTOV_CMemFile::Seek(long lOff, unsigned int nFrom) {
  if (!m_bOpen || nFrom > 2)
    return -1;
  long long base = nFrom == 0   ? 0
                   : nFrom == 1 ? static_cast<long long>(m_nPosition)
                                : static_cast<long long>(m_nSize);
  long long pos = base + lOff;
  if (pos < 0 || pos > static_cast<long long>(kMaxSize))
    return -1;
  m_nPosition = static_cast<std::size_t>(pos);
  return 0;
}

void CTOV_CMemFile::SetLength(unsigned long dwNewLen) {
  EndLoadView();
  if (m_bBorrowed || dwNewLen > kMaxSize) {
    mcl::detail::SetErrorFlag(1);
    return;
  }
  if (dwNewLen > m_nSize) {
    if (!Reserve(dwNewLen))
      return;
    std::memset(m_pData + m_nSize, 0, dwNewLen - m_nSize);
  }
  m_nSize = dwNewLen;
}

unsigned long CTOV_CMemFile::GetLength() const { return m_nSize; }

unsigned int CTOV_CMemFile::Read(void *lpBuf, unsigned int nCount) {
  if (!m_bOpen || nCount == 0 || !MCL_CHECK(lpBuf != NULL))
    return 0;
  // As a file's Read: a read that delivers nothing leaves a NUL first.
  static_cast<unsigned char *>(lpBuf)[0] = 0;
  if (m_nPosition >= m_nSize)
    return 0;
  std::size_t n = m_nSize - m_nPosition;
  if (n > nCount)
    n = nCount;
  std::memcpy(lpBuf, m_pData + m_nPosition, n);
  m_nPosition += n;
  return static_cast<unsigned int>(n);
}

void CTOV_CMemFile::Write(void const *lpBuf, unsigned int nCount) {
  // A null buffer is reported only where it would be read.
  if (nCount != 0 && m_bOpen && !lpBuf) {
    ++m_nWriteCalls;
    (void)MCL_CHECK(lpBuf != NULL);
    mcl::detail::RecordWriteFailure(*this, writeFailed);
    return;
  }
  if (unsigned char *const p = mcl::detail::ClaimWrite(*this, nCount))
    std::memcpy(p, lpBuf, nCount);
}

unsigned char *mcl::detail::ClaimWrite(CTOV_CMemFile &f, unsigned int nCount) {
  ++f.m_nWriteCalls;
  if (nCount == 0)
    return nullptr;
  f.EndLoadView();
  if (!f.m_bOpen) {
    RecordWriteFailure(f, CTOV_CFile::writeNotOpen);
    return nullptr;
  }
  // The end is checked before it is summed: with a 32-bit size_t, a
  // position near 4 GiB plus the count would wrap to a small end.
  if (nCount > kMaxSize - f.m_nPosition) {
    RecordWriteFailure(f, CTOV_CFile::writeFailed);
    return nullptr;
  }
  std::size_t const end = f.m_nPosition + nCount;
  if (!f.Reserve(end)) { // ERROR_CODE is set already
    RecordWriteFailure(f, CTOV_CFile::writeFailed);
    return nullptr;
  }
  if (f.m_nPosition > f.m_nSize) // a Seek beyond the end left a gap
    std::memset(f.m_pData + f.m_nSize, 0, f.m_nPosition - f.m_nSize);
  unsigned char *const p = f.m_pData + f.m_nPosition;
  f.m_nPosition = end;
  if (end > f.m_nSize)
    f.m_nSize = end;
  return p;
}

void CTOV_CMemFile::Close() {
  EndLoadView();
  m_bOpen = 0;
}

void CTOV_CMemFile::Reopen() {
  EndLoadView();
  m_bOpen = 1;
  m_nPosition = 0;
}

void CTOV_CMemFile::SeekToBegin() { CTOV_CFile::SeekToBegin(); }

int CTOV_CMemFile::SeekToEnd() { return CTOV_CFile::SeekToEnd(); }

unsigned char *CTOV_CMemFile::Detach(unsigned long *pnSize) {
  if (m_bBorrowed)
    return nullptr;
  EndLoadView();
  unsigned char *p = m_pData;
  if (pnSize)
    *pnSize = m_nSize;
  m_pData = nullptr;
  m_nSize = m_nCapacity = m_nPosition = 0;
  return p;
}

// ---- layout ----
// Exact offsets and sizes on each host. offsetof on a class with virtual
// functions is conditionally supported; g++ and clang support it for single
// inheritance without virtual bases, which is all the library has, and warn
// all the same, so the warning is off for these lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CTOV_CMemFile, m_pData) == sizeof(CTOV_CFile) &&
                  offsetof(CTOV_CMemFile, m_nSize) ==
                      sizeof(CTOV_CFile) + sizeof(void *) &&
                  offsetof(CTOV_CMemFile, m_nCapacity) ==
                      sizeof(CTOV_CFile) + 2 * sizeof(void *) &&
                  offsetof(CTOV_CMemFile, m_nPosition) ==
                      sizeof(CTOV_CFile) + 3 * sizeof(void *) &&
                  offsetof(CTOV_CMemFile, m_bBorrowed) ==
                      sizeof(CTOV_CFile) + 4 * sizeof(void *) &&
                  offsetof(CTOV_CMemFile, m_bOpen) ==
                      sizeof(CTOV_CFile) + 4 * sizeof(void *) + 4 &&
                  sizeof(CTOV_CMemFile) ==
                      mcl::detail::alignPtr(sizeof(CTOV_CFile) +
                                            4 * sizeof(void *) + 8) +
                          sizeof(void *),
              "the memory file's exact layout (size_t is pointer-wide)");
#pragma GCC diagnostic pop

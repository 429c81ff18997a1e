//===- mcl_carccore.cpp - Archive buffering and value encoding -----------===//
#include <mcl/mcl_carccore.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include <mcl/exception.h>
#include <mcl/failure.h>
#include <mcl/mcl_carctrace.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/mcl_coll.h>
#include <mcl/mcl_internal.h>
#include <mcl/object.h>
#include <platform/pfm.h>

namespace {

CTOV_CString pathOf(CTOV_CFile *pFile) {
  if (!MCL_CHECK(pFile != NULL))
    return CTOV_CString();
  return pFile->GetFilePath();
}

// Every call of the file's Read, Write and Seek runs so that a raise inside
// a caller's file class unwinds that class's own code (its destructors run)
// and then goes on, unchanged, to the caller's innermost frame, also a jump
// frame (PassRaisesOn). That costs no system call, and these calls are made
// once per buffer, not per value.

// A file Read that claims more than it was asked for is taken at its word
// only up to what was asked, so the buffer bounds hold whatever the file
// class answers. The bytes delivered are counted for GetStreamOffset.
unsigned int fileRead(CTOV_CArchive &ar, void *lpBuf, unsigned int nMax) {
  unsigned int const n = mcl::detail::PassRaisesOn([&] {
    unsigned int n = ar.m_pFile->Read(lpBuf, nMax);
    return n < nMax ? n : nMax;
  });
  ar.m_nFileBytes += n;
  return n;
}

void fileSeek(CTOV_CFile *pFile, long lOff, unsigned int nFrom) {
  mcl::detail::PassRaisesOn([&] { pFile->Seek(lOff, nFrom); });
}

void syncLimits(CTOV_CArchive &ar);

// Hands n bytes to the file's Write and keeps the archive's failed state.
// The library's own files (CTOV_CFile, CTOV_CMemFile, and a derived file
// whose Write calls theirs) record each Write in the file object, and that
// record alone decides: a failed or dropped Write there is this archive's
// failure, whatever the process-wide ERROR_CODE holds or another thread
// does with it. For a caller's own Write, which leaves that record alone,
// the documented signal is ERROR_CODE going from 0 to 1 during the call.
// The flag is only read, never written: the Write sees it as the caller
// left it. The archive counts as failed from just before the call until
// the call has returned and shown success, so a Write that throws, or
// raises past this function by a jump, leaves it failed.
template <class WriteFn>
void fileWriteWith(CTOV_CArchive &ar, unsigned int n, WriteFn &&write) {
  CTOV_CFile &file = *ar.m_pFile;
  std::uint32_t const nCalls = file.m_nWriteCalls;
  std::uint32_t const nFailures = file.m_nWriteFailures;
  std::int32_t const nFlag = mcl::detail::ErrorFlag();
  unsigned long long const nAt = ar.m_nFileBytes;
  ar.m_bFailed = 1;
  syncLimits(ar);
  ar.m_nFileBytes += n;
  write(file);
  bool const bOwnRecord = file.m_nWriteCalls != nCalls;
  bool const bFailed = bOwnRecord ? file.m_nWriteFailures != nFailures
                                  : nFlag == 0 && mcl::detail::ErrorFlag() != 0;
  ar.m_bFailed = 0;
  if (!bFailed) {
    syncLimits(ar);
    return;
  }
  // A device that fails is the file's to report (ERROR_CODE, getException);
  // a file that is not open is the caller's mistake, and said so once.
  if (bOwnRecord && file.m_nWriteFailure == CTOV_CFile::writeNotOpen)
    mcl::detail::FailStore(
        ar, nAt, __FILE__, __LINE__, "open the file before storing to it",
        "storing to a file that is not open (never opened, its Open failed, "
        "or it was closed)");
  else
    mcl::detail::MarkStoreFailed(ar);
}

void fileWrite(CTOV_CArchive &ar, void const *p, unsigned int n) {
  fileWriteWith(ar, n, [&](CTOV_CFile &file) {
    mcl::detail::PassRaisesOn([&] { file.Write(p, n); });
  });
}

// The line reader: loads bytes into lpsz until nStop are stored or a
// newline has been stored, then stores a NUL behind them. Returns 1 when a
// raise (the end of the stream, or one from the file's Read) ended the
// reading, 0 otherwise; *pnStored gets the number of bytes stored either
// way. The frame turns every raise below it into a C++ exception, so that a
// raise from a caller's Read unwinds that Read (its destructors run) and
// costs no signal-mask system call per line; other exceptions pass through.
int readLine(CTOV_CArchive &ar, char *lpsz, int nStop, int *pnStored) {
  int nStored = 0;
  int bEnded = 0;
  {
    mcl::detail::CUnwindFrame frame;
    try {
      while (nStored < nStop) {
        unsigned char ch;
        ar >> ch;
        lpsz[nStored++] = static_cast<char>(ch);
        if (ch == '\n')
          break;
      }
    } catch (pfm_raise_error const &) {
      bEnded = 1;
    }
  }
  lpsz[nStored] = '\0';
  *pnStored = nStored;
  return bEnded;
}

// Sets the fast-path limits from the buffer and the direction (see the
// header); called wherever m_lpBufMax or m_lpBufStart changes.
// A storing archive has a fast path only while it is not failed and has a
// file: otherwise every store takes the out-of-line path, which drops it
// (and reports a store after Close). A traced archive has none, so that
// every value reaches its trace.
void syncLimits(CTOV_CArchive &ar) {
  unsigned char *const pLimit =
      ar.m_lpBufStart && !ar.m_pTrace ? ar.m_lpBufMax : nullptr;
  ar.m_lpStoreLimit =
      ar.IsStoring() && !ar.m_bFailed && ar.m_pFile ? pLimit : nullptr;
  ar.m_lpLoadLimit = ar.IsLoading() ? pLimit : nullptr;
}

// The text of a store after Close, and what to do about it.
char const kStoredAfterClose[] = "storing after the archive's Close or Abort";
char const kStoreBeforeClose[] =
    "store everything before Close, or build a new archive over the file";

// The archive's file when it is exactly the library's memory file, whose
// Read and Write no subclass observes, and the archive neither traces nor
// uses a caller's buffer (whose bytes the caller could look at); else null.
CTOV_CMemFile *exactMemFile(CTOV_CArchive const &ar) {
  CTOV_CFile *const pFile = ar.m_pFile;
  if (!pFile || ar.m_pTrace || ar.m_bUserBuf ||
      typeid(*pFile) != typeid(CTOV_CMemFile))
    return nullptr;
  return static_cast<CTOV_CMemFile *>(pFile);
}

// The bytes a memory file's Read would deliver now, at most nMax.
std::size_t readableIn(CTOV_CMemFile const &mem, std::size_t nMax) {
  if (!mem.m_bOpen || !mem.m_pData || mem.m_nPosition >= mem.m_nSize)
    return 0;
  return std::min(mem.m_nSize - mem.m_nPosition, nMax);
}

// Makes ar the archive that reads mem's block in place; an archive that
// read it before takes its window into its own buffer first.
void linkView(CTOV_CArchive &ar, CTOV_CMemFile &mem) {
  CTOV_CArchive *&pViewer = mcl::detail::CMemFileView::Viewer(mem);
  if (pViewer && pViewer != &ar)
    mcl::detail::CMemFileView::End(*pViewer);
  pViewer = &ar;
}

// Ends the link of a view that ar holds (its file is the memory file).
void unlinkView(CTOV_CArchive &ar) {
  if (!ar.m_lpViewStart || !ar.m_pFile ||
      typeid(*ar.m_pFile) != typeid(CTOV_CMemFile))
    return;
  CTOV_CArchive *&pViewer = mcl::detail::CMemFileView::Viewer(
      *static_cast<CTOV_CMemFile *>(ar.m_pFile));
  if (pViewer == &ar)
    pViewer = nullptr;
}

// Loading: takes the next n bytes of the memory file's block as the window
// behind the unread bytes at pKeep (the window's start), as a buffered Read
// of them would: the file's position moves past them and they count as
// read. The window never exceeds the buffer's size.
void takeView(CTOV_CArchive &ar, CTOV_CMemFile &mem, unsigned char *pStart,
              std::size_t n) {
  unsigned char *const pEnd = mem.m_pData + mem.m_nPosition + n;
  mem.m_nPosition += n;
  ar.m_nFileBytes += n;
  linkView(ar, mem);
  ar.m_lpViewStart = pStart;
  ar.m_lpBufCur = pStart;
  ar.m_lpBufMax = pEnd;
  syncLimits(ar);
}

// Ends a loading view: its unread bytes move into the archive's own buffer
// at the same distance from its start as from the window's, which is the
// state the buffered road would have.
void leaveView(CTOV_CArchive &ar) {
  if (!ar.m_lpViewStart)
    return;
  std::size_t const nDone =
      static_cast<std::size_t>(ar.m_lpBufCur - ar.m_lpViewStart);
  std::size_t const nUnread =
      static_cast<std::size_t>(ar.m_lpBufMax - ar.m_lpBufCur);
  unlinkView(ar);
  ar.m_lpViewStart = nullptr;
  if (!ar.m_lpBufStart) { // aborted: nothing is read any more
    syncLimits(ar);
    return;
  }
  if (nUnread > 0)
    std::memcpy(ar.m_lpBufStart + nDone, ar.m_lpBufCur, nUnread);
  ar.m_lpBufCur = ar.m_lpBufStart + nDone;
  ar.m_lpBufMax = ar.m_lpBufCur + nUnread;
  syncLimits(ar);
}

// The bytes from the cursor up to a fast-path limit; 0 for a null limit.
std::size_t roomBelow(unsigned char const *pCur, unsigned char const *pLimit) {
  return pLimit ? static_cast<std::size_t>(pLimit - pCur) : 0;
}

// Runs of 4-byte values between an array and the buffer, for WriteValues
// and ReadValues. Where the compiler names the host's byte order, values
// move as whole words: on a big-endian host the bytes are the stream's
// already; on a little-endian one two values at a time are swapped in one
// 64-bit word (the swap reverses the pair, the rotation puts the two back
// in order), which halves the loads and stores of a word per value and
// keeps the vectorizer off the helpers' byte pattern, which it splits into
// single-byte stores on targets without a byte shuffle. Elsewhere the
// big-endian helpers do it byte by byte.
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) &&             \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
std::uint64_t swapPair(std::uint64_t x) {
  x = __builtin_bswap64(x);
  return x >> 32 | x << 32;
}
void encodeRun(unsigned char *p, std::uint32_t const *pValues, std::size_t n) {
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    std::uint64_t x;
    std::memcpy(&x, pValues + i, 8);
    x = swapPair(x);
    std::memcpy(p + 4 * i, &x, 8);
  }
  if (i < n) {
    std::uint32_t const w = __builtin_bswap32(pValues[i]);
    std::memcpy(p + 4 * i, &w, 4);
  }
}
void decodeRun(std::uint32_t *pValues, unsigned char const *p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    std::uint64_t x;
    std::memcpy(&x, p + 4 * i, 8);
    x = swapPair(x);
    std::memcpy(pValues + i, &x, 8);
  }
  if (i < n) {
    std::uint32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    pValues[i] = __builtin_bswap32(w);
  }
}
#elif defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) &&              \
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
void encodeRun(unsigned char *p, std::uint32_t const *pValues, std::size_t n) {
  std::memcpy(p, pValues, 4 * n);
}
void decodeRun(std::uint32_t *pValues, unsigned char const *p, std::size_t n) {
  std::memcpy(pValues, p, 4 * n);
}
#else
void encodeRun(unsigned char *p, std::uint32_t const *pValues, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    mcl::detail::storeBigEndian32(p + 4 * i, pValues[i]);
}
void decodeRun(std::uint32_t *pValues, unsigned char const *p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    pValues[i] = mcl::detail::loadBigEndian32(p + 4 * i);
}
#endif

// The malloc() block in which a string's bytes are collected.
struct FreeBlock {
  void operator()(char *p) const { std::free(p); }
};
using Block = std::unique_ptr<char, FreeBlock>;

// The first chunk of a string whose bytes are not all in the buffer; later
// chunks double what has arrived, so a stated length is never trusted for
// more memory than about twice the bytes really read.
constexpr std::size_t kFirstStringChunk = 64 * 1024;

} // namespace

void mcl::detail::CMemFileView::End(CTOV_CArchive &ar) { leaveView(ar); }

int CTOV_CArchive::SetLimit(int nLimitId, int nNewValue) {
  unsigned *pValue;
  unsigned nMax;
  switch (nLimitId) {
  case limitStringLength:
    pValue = &m_nMaxStringLength;
    nMax = nDefaultMaxStringLength;
    break;
  case limitMapCount:
    pValue = &m_nMaxMapCount;
    nMax = nDefaultMaxMapCount;
    break;
  case limitLoadDepth:
    pValue = &m_nMaxLoadDepth;
    nMax = nHardMaxLoadDepth;
    break;
  case limitEmptyElements:
    pValue = &m_nMaxEmptyElements;
    nMax = 0x7FFFFFFF;
    break;
  default:
    return -1;
  }
  unsigned const nOld = *pValue;
  if (nNewValue >= 0)
    *pValue = std::min(static_cast<unsigned>(nNewValue), nMax);
  return static_cast<int>(std::min(nOld, nMax));
}

CTOV_CArchive::CTOV_CArchive(CTOV_CFile *pFile, unsigned int nMode,
                             int nBufSize, void *lpBuf)
    : m_pReserved(nullptr), m_nReserved(1), m_bDirectBuffer(0),
      m_nObjectSchema(-1), m_strFileName(pathOf(pFile)), m_nMode(nMode),
      m_bUserBuf(0), m_nBufSize(0), m_pFile(pFile), m_lpBufCur(nullptr),
      m_lpBufMax(nullptr), m_lpBufStart(nullptr), m_nMapCount(0),
      m_pStoreMap(nullptr), m_pAttachedObject(nullptr),
      m_nGrowSize(IsLoading() ? 64 : 16), m_nHashSize(137) {
  if (nBufSize < 128) {
    nBufSize = 128;
    lpBuf = nullptr;
  }
  m_nBufSize = nBufSize;
  if (lpBuf) {
    m_lpBufStart = static_cast<unsigned char *>(lpBuf);
    m_bUserBuf = 1;
  } else {
    m_lpBufStart = new unsigned char[static_cast<std::size_t>(m_nBufSize)];
    m_bUserBuf = 0;
  }
  MCL_ASSERT(m_lpBufStart != NULL);
  m_lpBufMax = m_lpBufStart + m_nBufSize;
  m_lpBufCur = IsLoading() ? m_lpBufMax : m_lpBufStart;
  // Without a file nothing stored can arrive anywhere: reported above, and
  // failed from the start, so that no store is taken silently.
  if (!pFile && IsStoring())
    m_bFailed = 1;
  syncLimits(*this);
  MCL_ASSERT(m_pStoreMap == NULL);
}

CTOV_CArchive::~CTOV_CArchive() {
  if (m_pFile && !(m_nMode & noFlushOnDestroy)) {
    // Destructors must not throw, and a raise must not jump out of this one
    // past Abort: the frame makes a raise an exception, and both end here.
    try {
      mcl::detail::CUnwindFrame frame;
      Close();
    } catch (...) {
      // The archive's own state only: the process-wide ERROR_CODE is the
      // file's to set.
      m_bFailed = 1;
      m_pFile = nullptr;
    }
  }
  Abort();
}

void CTOV_CArchive::Write(void const *lpBuf, unsigned int nMax) {
  if (nMax == 0)
    return;
  if (m_pTrace)
    return mcl::detail::TraceWrite(*this, lpBuf, nMax);
  MCL_ASSERT(lpBuf != NULL);
  MCL_ASSERT(AfxIsValidAddress(lpBuf, nMax, FALSE));
  MCL_ASSERT(m_bDirectBuffer || m_lpBufStart != NULL);
  MCL_ASSERT(m_bDirectBuffer || m_lpBufCur != NULL);
  MCL_ASSERT(m_lpBufStart == NULL ||
             AfxIsValidAddress(m_lpBufStart, m_lpBufMax - m_lpBufStart));
  MCL_ASSERT(m_lpBufCur == NULL ||
             AfxIsValidAddress(m_lpBufCur, m_lpBufMax - m_lpBufCur));
  MCL_ASSERT(IsStoring());
  if (!lpBuf || !m_lpBufStart || !m_lpBufCur || !IsStoring()) {
    mcl::detail::MarkStoreFailed(*this); // the bytes are lost: reported above
    return;
  }
  if (m_bFailed) {
    m_lpBufCur = m_lpBufStart;
    return;
  }
  if (!m_pFile) {
    mcl::detail::FailStore(*this, GetStreamOffset(), __FILE__, __LINE__,
                           kStoreBeforeClose, kStoredAfterClose);
    return;
  }

  unsigned char const *p = static_cast<unsigned char const *>(lpBuf);
  unsigned int nTemp =
      std::min(nMax, static_cast<unsigned int>(m_lpBufMax - m_lpBufCur));
  std::memcpy(m_lpBufCur, p, nTemp);
  m_lpBufCur += nTemp;
  p += nTemp;
  nMax -= nTemp;
  if (nMax == 0)
    return;

  // The buffer is full and more is to come.
  Flush();
  if (m_bFailed)
    return; // the rest is dropped with everything after the failure
  // Whole multiples of the buffer size go straight to the file, in one call
  // even when there are none.
  nTemp = nMax - nMax % static_cast<unsigned int>(m_nBufSize);
  fileWrite(*this, p, nTemp);
  if (m_bFailed)
    return;
  p += nTemp;
  nMax -= nTemp;
  MCL_ASSERT(nMax < (UINT)m_nBufSize);
  MCL_ASSERT(m_lpBufCur == m_lpBufStart);
  if (m_lpBufCur != m_lpBufStart)
    return;
  std::memcpy(m_lpBufCur, p, nMax);
  m_lpBufCur += nMax;
}

unsigned int CTOV_CArchive::Read(void *lpBuf, unsigned int nMax) {
  if (nMax == 0)
    return 0;
  if (m_pTrace)
    return mcl::detail::TraceRead(*this, lpBuf, nMax);
  MCL_ASSERT(lpBuf != NULL);
  MCL_ASSERT(m_bDirectBuffer || m_lpBufStart != NULL);
  MCL_ASSERT(m_bDirectBuffer || m_lpBufCur != NULL);
  MCL_ASSERT(IsLoading());
  if (!lpBuf || !m_lpBufStart || !m_lpBufCur || !IsLoading())
    return 0;

  unsigned char *p = static_cast<unsigned char *>(lpBuf);
  unsigned int nTemp =
      std::min(nMax, static_cast<unsigned int>(m_lpBufMax - m_lpBufCur));
  std::memcpy(p, m_lpBufCur, nTemp);
  m_lpBufCur += nTemp;
  p += nTemp;
  unsigned int nDelivered = nTemp;
  if (nDelivered == nMax)
    return nMax;

  MCL_ASSERT(m_lpBufCur == m_lpBufMax);
  if (!MCL_CHECK(m_pFile != NULL))
    return nDelivered;
  unsigned int nLeft = nMax - nDelivered;
  unsigned int const nBufSize = static_cast<unsigned int>(m_nBufSize);

  // Whole multiples of the buffer size come straight from the file.
  unsigned int const nWhole = nLeft - nLeft % nBufSize;
  unsigned int nGot = 0;
  unsigned int n;
  do {
    n = fileRead(*this, p + nGot, nWhole - nGot);
    nGot += n;
  } while (n != 0 && nGot < nWhole);
  p += nGot;
  nDelivered += nGot;
  if (nGot < nWhole)
    return nDelivered;

  unsigned int const nMaxTemp = nLeft - nWhole;
  MCL_ASSERT(m_lpBufCur == m_lpBufMax);
  MCL_ASSERT(nMaxTemp < (UINT)m_nBufSize);

  // Refill, then hand out the rest from the buffer. A memory file's next
  // bytes become the window in place of the copy its Read would make.
  unsigned int nRead = 0;
  CTOV_CMemFile *const pMem = exactMemFile(*this);
  if (pMem && readableIn(*pMem, nBufSize) > 0) {
    nRead = static_cast<unsigned int>(readableIn(*pMem, nBufSize));
    takeView(*this, *pMem, pMem->m_pData + pMem->m_nPosition, nRead);
  } else {
    leaveView(*this);
    do {
      n = fileRead(*this, m_lpBufStart + nRead, nBufSize - nRead);
      nRead += n;
    } while (n != 0 && nRead < nBufSize && nRead < nMaxTemp);
    m_lpBufCur = m_lpBufStart;
    m_lpBufMax = m_lpBufStart + nRead;
    syncLimits(*this);
  }
  nTemp = std::min(nMaxTemp, nRead);
  std::memcpy(p, m_lpBufCur, nTemp);
  m_lpBufCur += nTemp;
  return nDelivered + nTemp;
}

void CTOV_CArchive::FillBuffer(unsigned int nBytesNeeded) {
  MCL_ASSERT(IsLoading());
  MCL_ASSERT(m_bDirectBuffer || m_lpBufStart != NULL);
  MCL_ASSERT(m_bDirectBuffer || m_lpBufCur != NULL);
  if (MCL_CHECK(nBytesNeeded > 0))
    MCL_ASSERT(nBytesNeeded <= (UINT)m_nBufSize);
  MCL_ASSERT(m_lpBufStart == NULL ||
             AfxIsValidAddress(m_lpBufStart, m_lpBufMax - m_lpBufStart, FALSE));
  MCL_ASSERT(m_lpBufCur == NULL ||
             AfxIsValidAddress(m_lpBufCur, m_lpBufMax - m_lpBufCur, FALSE));
  MCL_ASSERT(m_lpBufCur != NULL);
  MCL_ASSERT(m_lpBufStart != NULL);
  MCL_ASSERT(m_lpBufMax != NULL);
  // A caller of FillBuffer reads the buffer next; without a buffer in the
  // loading direction there are no bytes to offer.
  if (!IsLoading() || !m_lpBufStart || !m_lpBufCur || !m_lpBufMax)
    mcl::detail::RaiseArchiveFailure(
        *this, CTOV_CArchiveException::endOfFile, 0,
        "FillBuffer(%u) on an archive that does not load or has no buffer",
        nBytesNeeded);

  if (m_lpViewStart && m_lpBufCur > m_lpViewStart) {
    // The window moves up to the cursor and takes in what the file has
    // behind it, as the buffered road moves the unread bytes to the
    // buffer's start and reads behind them; when the file's position no
    // longer lies behind the window, the unread bytes go to the buffer.
    std::size_t const nUnread =
        static_cast<std::size_t>(m_lpBufMax - m_lpBufCur);
    CTOV_CMemFile *const pMem = exactMemFile(*this);
    std::size_t const nMore =
        pMem ? readableIn(*pMem, static_cast<std::size_t>(m_nBufSize) - nUnread)
             : 0;
    if (pMem && (nUnread > 0 ? m_lpBufMax == pMem->m_pData + pMem->m_nPosition
                             : nMore > 0))
      takeView(*this, *pMem,
               nUnread ? m_lpBufCur : pMem->m_pData + pMem->m_nPosition, nMore);
    else
      leaveView(*this);
  }
  if (!m_lpViewStart && m_lpBufCur > m_lpBufStart) {
    unsigned int const nBufSize = static_cast<unsigned int>(m_nBufSize);
    unsigned int const nUnread =
        static_cast<unsigned int>(m_lpBufMax - m_lpBufCur);
    if (nUnread > 0)
      std::memmove(m_lpBufStart, m_lpBufCur, nUnread);
    unsigned int nHave = nUnread;
    if (MCL_CHECK(m_pFile != NULL)) {
      unsigned int n;
      do {
        n = fileRead(*this, m_lpBufStart + nHave, nBufSize - nHave);
        nHave += n;
      } while (n != 0 && nHave < nBufSize && nHave < nBytesNeeded);
    }
    m_lpBufCur = m_lpBufStart;
    m_lpBufMax = m_lpBufStart + nHave;
    syncLimits(*this);
  }
  unsigned int const nLeft = static_cast<unsigned int>(m_lpBufMax - m_lpBufCur);
  if (nLeft < nBytesNeeded)
    mcl::detail::RaiseArchiveFailure(
        *this, CTOV_CArchiveException::endOfFile, 0,
        "the stream ended: FillBuffer needed %u bytes, %u remained",
        nBytesNeeded, nLeft);
}

void CTOV_CArchive::Flush() {
  MCL_ASSERT(m_bDirectBuffer || m_lpBufStart != NULL);
  MCL_ASSERT(m_bDirectBuffer || m_lpBufCur != NULL);
  MCL_ASSERT(
      m_lpBufStart == NULL ||
      AfxIsValidAddress(m_lpBufStart, m_lpBufMax - m_lpBufStart, IsStoring()));
  MCL_ASSERT(
      m_lpBufCur == NULL ||
      AfxIsValidAddress(m_lpBufCur, m_lpBufMax - m_lpBufCur, IsStoring()));
  if (!m_lpBufStart || !m_lpBufCur)
    return;

  if (IsLoading()) {
    if (m_lpBufMax != m_lpBufCur) {
      // Unread bytes stay in the buffer when there is no file to give them
      // back to.
      if (!MCL_CHECK(m_pFile != NULL))
        return;
      fileSeek(m_pFile, -static_cast<long>(m_lpBufMax - m_lpBufCur), 1);
      m_nFileBytes -= static_cast<std::uint64_t>(m_lpBufMax - m_lpBufCur);
    }
    m_lpBufCur = m_lpBufMax;
  } else {
    if (m_lpBufCur == m_lpBufStart)
      return;
    if (m_bFailed) {
      m_lpBufCur = m_lpBufStart; // nothing reaches the file after a failure
      return;
    }
    // Without a file the buffered bytes have nowhere to go (a store after
    // Close takes the failed road in Write already; this is the rest).
    if (!m_pFile) {
      mcl::detail::FailStore(*this, m_nFileBytes, __FILE__, __LINE__,
                             kStoreBeforeClose, kStoredAfterClose);
      return;
    }
    unsigned int const n = static_cast<unsigned int>(m_lpBufCur - m_lpBufStart);
    // Emptied first: whatever the Write does, these bytes are handed over
    // once, and a failed Write leaves nothing behind to try again.
    m_lpBufCur = m_lpBufStart;
    fileWrite(*this, m_lpBufStart, n);
  }
}

void CTOV_CArchive::Close() {
  Flush();
  leaveView(*this); // nothing unread is left: the buffer takes the cursor
  m_pFile = nullptr;
  syncLimits(*this);
}

void CTOV_CArchive::Abort() {
  unlinkView(*this);
  m_pFile = nullptr;
  m_lpViewStart = nullptr;
  if (!m_bUserBuf) {
    MCL_ASSERT(!m_bDirectBuffer);
    delete[] m_lpBufStart;
    m_lpBufStart = nullptr;
  }
  syncLimits(*this);
  if (m_pAttachedObject) {
    delete m_pAttachedObject;
    m_pAttachedObject = nullptr;
  }
  if (IsStoring()) {
    delete m_pStoreMap;
    m_pStoreMap = nullptr;
  } else {
    delete m_pLoadArray;
    m_pLoadArray = nullptr;
    mcl::detail::ReleaseOwnerBook(*this);
  }
}

unsigned long long CTOV_CArchive::GetStreamOffset() const {
  if (!m_lpBufStart || !m_lpBufCur)
    return m_nFileBytes;
  if (IsLoading())
    return m_nFileBytes - static_cast<std::uint64_t>(m_lpBufMax - m_lpBufCur);
  return m_nFileBytes + static_cast<std::uint64_t>(m_lpBufCur - m_lpBufStart);
}

namespace {
// Appends the text at pch (n bytes) to the detail at szDetail[k], cut to
// leave nKeep bytes free; a cut text ends with "...". Returns the new end.
std::size_t appendCut(char *szDetail, std::size_t k, char const *pch,
                      std::size_t n, std::size_t nKeep) {
  std::size_t const nRoom = PFM_MAX_DETAIL - 1 - nKeep;
  if (k >= nRoom)
    return k;
  std::size_t const nFree = nRoom - k;
  if (n > nFree) {
    std::size_t const nDots = nFree < 3 ? nFree : 3;
    n = nFree - nDots;
    std::memcpy(szDetail + k, pch, n);
    std::memcpy(szDetail + k + n, "...", nDots);
    return nRoom;
  }
  std::memcpy(szDetail + k, pch, n);
  return k + n;
}
} // namespace

namespace {
[[noreturn]] void raiseArchiveFailureV(CTOV_CArchive const &ar, int nCode,
                                       unsigned long long nBack,
                                       bool bAtStartHint, char const *fmt,
                                       std::va_list args) {
  // The detail is the entry's context, the cause and the place. The place
  // (offset and file name) is made first and always kept whole: a long
  // cause (a quoted class name of up to 1 KiB) is cut instead, and only a
  // file name too long for the detail on its own is cut itself.
  unsigned long long const nAt = ar.GetStreamOffset();
  unsigned long long const nOffset = nAt >= nBack ? nAt - nBack : 0ULL;
  char const *pszName = ar.m_strFileName.m_pszText;
  char szPlace[PFM_MAX_DETAIL];
  int nPlace = std::snprintf(
      szPlace, sizeof szPlace, ", at byte offset %llu in \"%s\"%s", nOffset,
      pszName ? pszName : "",
      nOffset == 0 && bAtStartHint
          ? " (the file may not be an archive of this format)"
          : "");
  if (nPlace < 0)
    nPlace = 0;
  // The cause keeps at least a quarter of the detail.
  std::size_t const nMaxPlace = (PFM_MAX_DETAIL - 1) * 3 / 4;
  std::size_t nKeep = std::min(static_cast<std::size_t>(nPlace), nMaxPlace);

  char szDetail[PFM_MAX_DETAIL];
  char szPart[PFM_MAX_DETAIL];
  std::size_t k = 0;
  if (mcl::detail::CLoadContext const *c =
          mcl::detail::CLoadContext::Innermost()) {
    int const n =
        std::snprintf(szPart, sizeof szPart,
                      "in entry %lu of %lu that %s claims: ", *c->m_pnIndex + 1,
                      c->m_nCount, c->m_pszWhat);
    if (n > 0)
      k = appendCut(szDetail, k, szPart,
                    std::min(static_cast<std::size_t>(n), sizeof szPart - 1),
                    nKeep);
  }
  int const n = std::vsnprintf(szPart, sizeof szPart, fmt, args);
  if (n > 0)
    k = appendCut(szDetail, k, szPart,
                  std::min(static_cast<std::size_t>(n), sizeof szPart - 1),
                  nKeep);
  k = appendCut(szDetail, k, szPlace,
                std::min(static_cast<std::size_t>(nPlace), sizeof szPlace - 1),
                0);
  szDetail[k] = '\0';
  pfm_set_raise_detail(szDetail);
  if (ar.m_pTrace)
    mcl::detail::TraceFailure(ar, nCode, szDetail);
  if (nCode == CTOV_CArchiveException::badIndex)
    AfxThrowArchiveException(nCode, pszName);
  if (nCode == 1)
    AfxThrowMemoryException();
  AfxThrowArchiveException(nCode, nullptr);
}
} // namespace

void mcl::detail::RaiseArchiveFailure(CTOV_CArchive const &ar, int nCode,
                                      unsigned long long nBack, char const *fmt,
                                      ...) {
  std::va_list args;
  va_start(args, fmt);
  raiseArchiveFailureV(ar, nCode, nBack, false, fmt, args);
}

void mcl::detail::RaiseReferenceFailure(CTOV_CArchive const &ar,
                                        unsigned long long nBack,
                                        char const *fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  raiseArchiveFailureV(ar, CTOV_CArchiveException::badIndex, nBack, true, fmt,
                       args);
}

void mcl::detail::MarkStoreFailed(CTOV_CArchive &ar) {
  ar.m_bFailed = 1;
  if (ar.IsStoring() && ar.m_lpBufStart)
    ar.m_lpBufCur = ar.m_lpBufStart; // buffered bytes never reach the file
  syncLimits(ar);
}

void mcl::detail::FailStore(CTOV_CArchive &ar, unsigned long long nAt,
                            char const *pszFile, int nLine, char const *pszHint,
                            char const *fmt, ...) {
  bool const bFirst = !ar.m_bFailed;
  MarkStoreFailed(ar);
  if (!bFirst)
    return; // one report per archive: the first failure's
  char szText[PFM_MAX_DETAIL];
  std::va_list args;
  va_start(args, fmt);
  int k = std::vsnprintf(szText, sizeof szText, fmt, args);
  va_end(args);
  char const *pszName = ar.m_strFileName.m_pszText;
  if (k >= 0 && static_cast<std::size_t>(k) < sizeof szText)
    std::snprintf(szText + k, sizeof szText - static_cast<std::size_t>(k),
                  ", at byte offset %llu in \"%s\": the archive is failed and "
                  "stores nothing more; %s",
                  nAt, pszName ? pszName : "", pszHint);
  pfm_assert_fail(szText, pszFile, nLine);
}

// ---- values ----

void CTOV_CArchive::WriteValueSlow(std::uint32_t v) {
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::value4);
  unsigned char b[4];
  mcl::detail::storeBigEndian32(b, v);
  Write(b, 4);
}

std::uint32_t CTOV_CArchive::ReadValueSlow() {
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::value4);
  unsigned char b[4];
  unsigned int const n = Read(b, 4);
  if (n != 4)
    mcl::detail::RaiseArchiveFailure(
        *this, CTOV_CArchiveException::endOfFile, n,
        "the stream ended inside a 4-byte value: 4 bytes needed, %u remained",
        n);
  return mcl::detail::loadBigEndian32(b);
}

void CTOV_CArchive::WriteLongSlow(unsigned long dw) {
  if (!mcl::detail::fitsIn32Bits(dw)) {
    mcl::detail::FailStore(
        *this, GetStreamOffset(), __FILE__, __LINE__,
        "store it in 8 bytes (Transfer of an unsigned long long, or "
        "AsUInt64 of a std::uint64_t)",
        "an unsigned long value of %lu does not fit the archive's 4-byte "
        "value form",
        dw);
    return;
  }
  WriteValueSlow(static_cast<std::uint32_t>(dw));
}

void CTOV_CArchive::WriteByteSlow(unsigned char by) {
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::byteValue);
  Write(&by, 1);
}

void CTOV_CArchive::WriteValue64Slow(std::uint64_t v) {
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::value8);
  WriteValueSlow(static_cast<std::uint32_t>(v >> 32));
  WriteValueSlow(static_cast<std::uint32_t>(v));
}

std::uint64_t CTOV_CArchive::ReadValue64Slow() {
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::value8);
  std::uint64_t const hi = ReadValueSlow();
  return hi << 32 | ReadValueSlow();
}

void CTOV_CArchive::SetTrace(CTOV_CArchiveTrace *pTrace) {
  m_pTrace = pTrace;
  if (pTrace)
    pTrace->m_bStoring = IsStoring();
  syncLimits(*this);
}

// Each run of values that fits the buffer is encoded with the cursor in a
// local, so the loop neither reloads nor stores an archive member per value;
// a value that does not fit goes through the operator's own slow path,
// which flushes, keeps the failed state and reports exactly as the operator
// does. The run's length is settled before the loop and the cursor written
// after it, so the byte stores inside need no reload of the archive.
void CTOV_CArchive::WriteValues(std::uint32_t const *pValues,
                                unsigned int nCount) {
  if (nCount == 0)
    return;
  if (!MCL_CHECK(pValues != NULL)) {
    mcl::detail::MarkStoreFailed(*this); // the values are lost
    return;
  }
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::bulkRun);
  trace.SetValue(nCount);
  unsigned int const nBufValues = static_cast<unsigned int>(m_nBufSize) / 4;
  while (nCount > 0) {
    unsigned char *const p = m_lpBufCur;
    std::size_t nRun = roomBelow(p, m_lpStoreLimit) / 4;
    CTOV_CMemFile *const pMem =
        nRun == 0 && p == m_lpBufMax && m_lpStoreLimit && m_nBufSize % 4 == 0
            ? exactMemFile(*this)
            : nullptr;
    if (pMem && nCount > nBufValues) {
      // A full buffer and more than a buffer's worth to come, over a memory
      // file: the calls the buffered road makes, with each whole buffer of
      // values encoded by the file's own Write steps straight into its
      // block. That road writes a full buffer (and then a Write of none)
      // when the next value arrives, so a buffer is written here only when
      // a value follows it, and the last buffer's worth stays buffered.
      Flush();
      if (m_bFailed)
        continue; // the values go the failed road below
      fileWrite(*this, pValues, 0);
      while (!m_bFailed && nCount > nBufValues) {
        fileWriteWith(*this, 4 * nBufValues, [&](CTOV_CFile &) {
          if (unsigned char *const pTo =
                  mcl::detail::ClaimWrite(*pMem, 4 * nBufValues))
            encodeRun(pTo, pValues, nBufValues);
        });
        pValues += nBufValues;
        nCount -= nBufValues;
        if (!m_bFailed)
          fileWrite(*this, pValues, 0);
      }
      continue;
    }
    if (nRun == 0) {
      WriteValueSlow(*pValues++);
      --nCount;
      continue;
    }
    if (nRun > nCount)
      nRun = nCount;
    encodeRun(p, pValues, nRun);
    m_lpBufCur = p + 4 * nRun;
    pValues += nRun;
    nCount -= static_cast<unsigned int>(nRun);
  }
}

void CTOV_CArchive::ReadValues(std::uint32_t *pValues, unsigned int nCount) {
  if (nCount == 0 || !MCL_CHECK(pValues != NULL))
    return;
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::bulkRun);
  trace.SetValue(nCount);
  while (nCount > 0) {
    unsigned char const *const p = m_lpBufCur;
    std::size_t nRun = roomBelow(p, m_lpLoadLimit) / 4;
    if (nRun == 0 && p == m_lpBufMax && m_lpLoadLimit) {
      // The buffer is used up: the whole values that follow in a memory
      // file are decoded from its block, without the copy into the buffer.
      // The buffered road would have read them in windows of the buffer's
      // size from here on; the archive ends holding the last of them, with
      // the file's position behind it, as that road would.
      CTOV_CMemFile *const pMem = exactMemFile(*this);
      std::size_t const nAvail = pMem ? readableIn(*pMem, SIZE_MAX) : 0;
      std::size_t const nDirect = std::min<std::size_t>(nAvail / 4, nCount);
      if (nDirect > 0) {
        unsigned char *const pFrom = pMem->m_pData + pMem->m_nPosition;
        decodeRun(pValues, pFrom, nDirect);
        std::size_t const nBuf = static_cast<std::size_t>(m_nBufSize);
        std::size_t const nUsed = 4 * nDirect;
        std::size_t const nLast = (nUsed - 1) / nBuf * nBuf;
        std::size_t const nEnd = std::min(nLast + nBuf, nAvail);
        pMem->m_nPosition += nEnd;
        m_nFileBytes += nEnd;
        linkView(*this, *pMem);
        m_lpViewStart = pFrom + nLast;
        m_lpBufCur = pFrom + nUsed;
        m_lpBufMax = pFrom + nEnd;
        syncLimits(*this);
        pValues += nDirect;
        nCount -= static_cast<unsigned int>(nDirect);
        continue;
      }
    }
    if (nRun == 0) {
      std::uint32_t const v = ReadValueSlow(); // may raise: nothing stored
      *pValues++ = v;
      --nCount;
      continue;
    }
    if (nRun > nCount)
      nRun = nCount;
    decodeRun(pValues, p, nRun);
    m_lpBufCur += 4 * nRun;
    pValues += nRun;
    nCount -= static_cast<unsigned int>(nRun);
  }
}

unsigned char CTOV_CArchive::ReadByteSlow() {
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::byteValue);
  unsigned char by;
  if (Read(&by, 1) != 1)
    mcl::detail::RaiseArchiveFailure(
        *this, CTOV_CArchiveException::endOfFile, 0,
        "the stream ended inside a byte: 1 byte needed, 0 remained");
  return by;
}

CTOV_CArchive &CTOV_CArchive::operator<<(int) {
  // The reported text is the whole expression, so the literal stays whole.
  // clang-format off
  MCL_ASSERT(!"Unimplemented operator overloading CArchive& operator<<(int) called!");
  // clang-format on
  // The value is lost, and the stream would lack its bytes.
  mcl::detail::MarkStoreFailed(*this);
  return *this;
}

void CTOV_CArchive::WriteCount(unsigned long dwCount) {
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::count);
  if (!mcl::detail::fitsIn32Bits(dwCount)) {
    mcl::detail::FailStore(
        *this, GetStreamOffset(), __FILE__, __LINE__,
        "store fewer elements, or split them across several counts",
        "a count of %lu does not fit the archive's count form (at most "
        "4294967295)",
        dwCount);
    return;
  }
  std::uint32_t const n = static_cast<std::uint32_t>(dwCount);
  if (n >= 0xFFFF)
    *this << 0xFFFFUL;
  *this << static_cast<unsigned long>(n);
}

unsigned long CTOV_CArchive::ReadCount() {
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::count);
  unsigned long v;
  *this >> v;
  if (v == 0xFFFF)
    *this >> v;
  return v;
}

void CTOV_CArchive::WriteString(char const *lpsz) {
  MCL_ASSERT(AfxIsValidString(lpsz));
  if (!MCL_CHECK(lpsz != NULL))
    return;
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::text);
  Write(lpsz, static_cast<unsigned int>(std::strlen(lpsz)));
}

char *CTOV_CArchive::ReadString(char *lpsz, unsigned int nMax) {
  // The magnitude of nMax as a signed int; one that an int cannot hold
  // (nMax 0x80000000) stores only the NUL.
  long long const nSigned = static_cast<int>(nMax);
  long long const nMagnitude = nSigned < 0 ? -nSigned : nSigned;
  int const nStop = nMagnitude > INT_MAX ? 0 : static_cast<int>(nMagnitude);
  // clang-format off
  MCL_ASSERT(AfxIsValidAddress(lpsz, (nStop+1) * sizeof(TCHAR)));
  // clang-format on
  if (!MCL_CHECK(lpsz != NULL))
    return nullptr;
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::line);
  int nStored;
  return readLine(*this, lpsz, nStop, &nStored) ? nullptr : lpsz;
}

int CTOV_CArchive::ReadString(CTOV_CString &rString) {
  mcl::detail::CTraceScope trace(*this, CTOV_CTraceOp::line);
  rString.Empty();
  // The chunk lives on the stack, so nothing is left behind whichever way
  // this returns.
  char chunk[128 + 1];
  int nBytes = 0;
  int nResult;
  for (;;) {
    int nStored;
    int const bEnded = readLine(*this, chunk, 128, &nStored);
    nBytes += nStored;
    rString += chunk;
    if (bEnded) {
      // A last line without newline is still a line.
      nResult = nBytes > 0 ? 1 : 0;
      break;
    }
    std::size_t const len = std::strlen(chunk);
    if (len < 128 || chunk[127] == '\n') {
      nResult = 1;
      break;
    }
  }
  if (rString.m_len > 0 && rString.m_pszText[rString.m_len - 1] == '\n')
    rString.Set(rString.m_pszText, rString.m_len - 1);
  return nResult;
}

CTOV_CArchive &operator<<(CTOV_CArchive &ar, CTOV_CString const &str) {
  mcl::detail::StoreStringForm(ar, str.m_pszText,
                               static_cast<std::uint32_t>(str.m_len));
  return ar;
}

void mcl::detail::StoreStringForm(CTOV_CArchive &ar, char const *pch,
                                  std::size_t nLength) {
  if (nLength > 0xFFFFFFFFu) {
    FailStore(ar, ar.GetStreamOffset(), __FILE__, __LINE__,
              "store it in parts shorter than 4 GiB",
              "a string of %llu bytes does not fit the archive's string form "
              "(at most 4294967295 bytes)",
              static_cast<unsigned long long>(nLength));
    return;
  }
  std::uint32_t const n = static_cast<std::uint32_t>(nLength);
  // Usually the length and the bytes fit in the buffer's room: they go in
  // with one copy, just as the value operators and Write below would put
  // them there (Write only copies while the room suffices). The store limit
  // is null in the wrong direction, without a buffer or a file, and once
  // the archive failed: that takes the path below, whose Write drops (or
  // refuses) what it is given.
  std::size_t const nHead = n < 0xFF ? 1 : (n < 0xFFFE ? 5 : 9);
  std::size_t const nRoom = roomBelow(ar.m_lpBufCur, ar.m_lpStoreLimit);
  if (n <= nRoom && nHead <= nRoom - n) {
    unsigned char *p = ar.m_lpBufCur;
    if (nHead == 1) {
      *p++ = static_cast<unsigned char>(n);
    } else {
      *p++ = 0xFF;
      if (nHead == 9) {
        mcl::detail::storeBigEndian32(p, 0xFFFF);
        p += 4;
      }
      mcl::detail::storeBigEndian32(p, n);
      p += 4;
    }
    if (n > 0)
      std::memcpy(p, pch, n);
    ar.m_lpBufCur = p + n;
    return;
  }
  CTraceScope trace(ar, CTOV_CTraceOp::string);
  if (n < 0xFF) {
    ar << static_cast<unsigned char>(n);
  } else {
    ar << static_cast<unsigned char>(0xFF);
    if (n >= 0xFFFE)
      ar << 0xFFFFUL;
    ar << static_cast<unsigned long>(n);
  }
  ar.Write(pch, n);
}

CTOV_CArchive &operator>>(CTOV_CArchive &ar, CTOV_CString &str) {
  mcl::detail::CTraceScope trace(ar, CTOV_CTraceOp::string);
  unsigned char by;
  ar >> by;
  unsigned long nLen = by;
  unsigned nPrefix = 1; // the bytes of the length, for the failure texts
  if (by == 0xFF) {
    ar >> nLen;
    nPrefix = 5;
    if (nLen == 0xFFFF) {
      ar >> nLen;
      nPrefix = 9;
    }
  }

  // Usually the whole text is in the buffer already (m_lpLoadLimit is
  // m_lpBufMax then, unless a trace must see the bytes).
  if (ar.m_lpLoadLimit && nLen <= ar.m_nMaxStringLength &&
      static_cast<unsigned long>(ar.m_lpBufMax - ar.m_lpBufCur) >= nLen) {
    // The archive's buffer never lies in the string's buffer. The new one
    // is allocated at its final size (see replaceText).
    mcl::detail::replaceText(str, reinterpret_cast<char const *>(ar.m_lpBufCur),
                             static_cast<std::int32_t>(nLen));
    ar.m_lpBufCur += nLen;
    return ar;
  }

  // Otherwise collect the bytes in a malloc() block that grows as they
  // arrive and becomes the string's own buffer (exactly nLen + 1 bytes)
  // once all are there. The block is held by a Block, and the work runs
  // under PassRaisesOn, so that neither a raise (the archive's own, or one
  // from the file's Read, under any catch frame of the caller) nor an
  // exception from the file leaks it.
  std::size_t const nWant = nLen;
  std::size_t const nLimit = ar.m_nMaxStringLength;
  mcl::detail::PassRaisesOn([&] {
    std::size_t nCap = std::min({nWant, kFirstStringChunk, nLimit});
    Block block(static_cast<char *>(std::malloc(nCap + 1)));
    if (!block)
      mcl::detail::RaiseArchiveFailure(
          ar, 1, nPrefix, "out of memory for a string of length %lu", nLen);
    std::size_t nGot = 0;
    while (nGot < nWant) {
      if (nGot == nCap) {
        if (nCap >= nLimit) // more bytes than the limit allows
          mcl::detail::RaiseArchiveFailure(
              ar, 1, nPrefix + nGot,
              "a string claims length %lu, more than the string length "
              "limit %zu (limitStringLength)",
              nLen, nLimit);
        std::size_t const nNewCap = std::min({nWant, nCap * 2, nLimit});
        char *pNew =
            static_cast<char *>(std::realloc(block.get(), nNewCap + 1));
        if (!pNew)
          mcl::detail::RaiseArchiveFailure(
              ar, 1, nPrefix + nGot, "out of memory for a string of length %lu",
              nLen);
        (void)block.release();
        block.reset(pNew);
        nCap = nNewCap;
      }
      unsigned int const nAsk = static_cast<unsigned int>(nCap - nGot);
      unsigned int const n = ar.Read(block.get() + nGot, nAsk);
      nGot += n;
      if (n < nAsk)
        mcl::detail::RaiseArchiveFailure(
            ar, CTOV_CArchiveException::endOfFile, nPrefix + nGot,
            "the stream ended inside a string: its length claims %lu bytes, "
            "%zu remained",
            nLen, nGot);
    }
    block.get()[nWant] = '\0';
    std::free(str.m_pszText);
    str.m_pszText = block.release();
    str.m_len = static_cast<std::int32_t>(nWant);
  });
  return ar;
}

void SerializeElements(CTOV_CArchive &ar, CTOV_CString *pElements, int nCount) {
  if (nCount <= 0)
    return;
  if (!MCL_CHECK(pElements != NULL))
    return;
  if (ar.IsLoading()) {
    for (int i = 0; i < nCount; ++i)
      ar >> pElements[i];
  } else {
    for (int i = 0; i < nCount; ++i)
      ar << pElements[i];
  }
}

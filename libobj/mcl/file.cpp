//===- file.cpp - File object over a standard-I/O stream -----------------===//
#include <mcl/file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include <mcl/failure.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/mcl_internal.h>

std::int32_t CTOV_CFile::ERROR_CODE = 0;

namespace {
// A copy of the message for a file exception whose m_strExtra is made
// already. When the copy cannot be made, m_strExtra's buffer is released
// before the raise goes on (its destructor, run by unwinding, then frees
// nothing), and under a caller's jump frame the copy is made in one of the
// library's own frames, so that the release runs there too: the raise
// leaves nothing behind, however the caller catches it.
CTOV_CString messageCopy(char const *psz, CTOV_CString &extra) {
  return mcl::detail::PassRaisesOn([&] {
    try {
      return CTOV_CString(psz ? psz : "");
    } catch (pfm_raise_error const &) {
      std::free(extra.m_pszText);
      extra.m_pszText = nullptr;
      throw;
    }
  });
}
} // namespace

CTOV_CFileException::CTOV_CFileException(int nCause, long lCode,
                                         char const *lpszMessage)
    : m_nCause(nCause), m_lCode(static_cast<std::int32_t>(lCode)), m_strExtra(),
      m_strMessage(messageCopy(lpszMessage, m_strExtra)) {}

CTOV_CFileException::~CTOV_CFileException() = default;

void CTOV_CFileException::Delete() {}

CTOV_CFile::CTOV_CFile()
    : m_strPath(), m_pStream(nullptr), m_nWriteCalls(0), m_nWriteFailures(0),
      m_nWriteFailure(writeNone) {}

CTOV_CFile::CTOV_CFile(char const *lpszFileName, unsigned int)
    : m_strPath(lpszFileName ? lpszFileName : ""), m_pStream(nullptr),
      m_nWriteCalls(0), m_nWriteFailures(0), m_nWriteFailure(writeNone) {}

CTOV_CFile::~CTOV_CFile() { CTOV_CFile::Close(); }

CTOV_CString CTOV_CFile::GetFileName() const { return m_strPath; }

CTOV_CString CTOV_CFile::GetFilePath() const { return m_strPath; }

int CTOV_CFile::Open(char const *lpszFileName, unsigned int nOpenFlags,
                     CTOV_CFileException *pError) {
  if (m_pStream) {
    std::fclose(m_pStream);
    m_pStream = nullptr;
  }
  m_strPath = lpszFileName ? lpszFileName : "";

  char const *mode = "r";
  if (nOpenFlags & openAppend)
    mode = "a+";
  else if (nOpenFlags & (openWrite | openWriteAlt | openCreate))
    mode = "w";

  if (lpszFileName)
    m_pStream = fopen64(lpszFileName, mode);
  if (m_pStream)
    return 1;
  if (pError)
    pError->m_strMessage = "Can't open file";
  return 0;
}

void CTOV_CFile::Close() {
  if (!m_pStream)
    return;
  std::fclose(m_pStream);
  m_pStream = nullptr;
}

unsigned int CTOV_CFile::Read(void *lpBuf, unsigned int nCount) {
  if (!m_pStream || nCount == 0)
    return 0;
  if (!MCL_CHECK(lpBuf != NULL))
    return 0;
  unsigned char *p = static_cast<unsigned char *>(lpBuf);
  p[0] = 0;
  unsigned int nTotal = 0;
  for (;;) {
    std::size_t n = std::fread(p + nTotal, 1, nCount - nTotal, m_pStream);
    nTotal += static_cast<unsigned int>(n);
    if (nTotal == nCount)
      return nTotal;
    if (n == 0 || std::ferror(m_pStream) || std::feof(m_pStream))
      break;
  }
  if (std::ferror(m_pStream))
    mcl::detail::SetErrorFlag(1);
  std::clearerr(m_pStream);
  return nTotal;
}

void CTOV_CFile::Write(void const *lpBuf, unsigned int nCount) {
  ++m_nWriteCalls;
  if (!m_pStream) {
    // Nothing to report through the flag, but bytes given to a file that is
    // not open are lost: the file's own record says so.
    if (nCount != 0)
      mcl::detail::RecordWriteFailure(*this, writeNotOpen);
    return;
  }
  if (nCount != 0 && !MCL_CHECK(lpBuf != NULL)) {
    mcl::detail::RecordWriteFailure(*this, writeFailed);
    return;
  }
  int fd = fileno(m_pStream);
  if (fd < 0) {
    mcl::detail::RecordWriteFailure(*this, writeFailed);
    return;
  }
  // One write() for the whole count; a short or interrupted one is followed
  // by another for the rest. A count of 0 still makes the one call, so a
  // descriptor that cannot be written is noticed. A call that transfers
  // nothing for a non-empty rest counts as failed, which keeps the loop
  // finite.
  unsigned char const *p = static_cast<unsigned char const *>(lpBuf);
  std::size_t nLeft = nCount;
  do {
    ssize_t n = ::write(fd, p, nLeft);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      mcl::detail::RecordWriteFailure(*this, writeFailed);
      return;
    }
    if (n == 0 && nLeft != 0) {
      mcl::detail::RecordWriteFailure(*this, writeFailed);
      return;
    }
    p += n;
    nLeft -= static_cast<std::size_t>(n);
  } while (nLeft != 0);
}

int CTOV_CFile::Seek(long lOff, unsigned int nFrom) {
  if (!m_pStream)
    return -1;
  int whence;
  switch (nFrom) {
  case begin:
    whence = SEEK_SET;
    break;
  case current:
    whence = SEEK_CUR;
    break;
  case end:
    whence = SEEK_END;
    break;
  default:
    return -1;
  }
  return std::fseek(m_pStream, lOff, whence) == 0 ? 0 : -1;
}

// Both go through the virtual Seek, so a derived file (a memory file)
// moves as its own Seek says; for a stream, Seek is the fseek above and
// answers -1 on a closed file.
void CTOV_CFile::SeekToBegin() { (void)Seek(0, begin); }

int CTOV_CFile::SeekToEnd() { return Seek(0, end); }

void CTOV_CFile::SetLength(unsigned long) {}

unsigned long CTOV_CFile::GetLength() const {
  CTOV_CFileStatus status;
  if (!GetStatus(m_strPath.m_pszText, status))
    return 0;
  return status.m_lSize;
}

int CTOV_CFile::GetStatus(CTOV_CFileStatus &rStatus) const {
  // A memory file has no entry in the file system, whatever its name says:
  // its status is its own length, with no times and no attribute.
  if (dynamic_cast<CTOV_CMemFile const *>(this)) {
    rStatus.m_ctime = 0L;
    rStatus.m_mtime = 0L;
    rStatus.m_atime = 0L;
    rStatus.m_lSize = static_cast<std::uint32_t>(GetLength());
    rStatus.m_attribute = 0;
    return 1;
  }
  return GetStatus(m_strPath.m_pszText, rStatus);
}

int CTOV_CFile::GetStatus(char const *lpszFileName, CTOV_CFileStatus &rStatus) {
  if (!lpszFileName)
    return 0;
  struct stat64 st;
  if (stat64(lpszFileName, &st) != 0)
    return 0;
  rStatus.m_ctime = static_cast<long>(st.st_ctime);
  rStatus.m_mtime = static_cast<long>(st.st_mtime);
  rStatus.m_atime = static_cast<long>(st.st_atime);
  rStatus.m_lSize = static_cast<std::uint32_t>(st.st_size);
  rStatus.m_attribute = (st.st_mode & 0xF000) == 0x4000 ? 0x10 : 0;
  return 1;
}

CTOV_CFileException *CTOV_CFile::getException() {
  std::int32_t const nCause = mcl::detail::ErrorFlag();
  if (nCause == 0)
    return nullptr;
  // A raise from a text of the new object ends the new-expression, which
  // releases the object's block and the text made before by unwinding:
  // under a caller's jump frame it runs in one of the library's own frames.
  CTOV_CFileException *e = mcl::detail::PassRaisesOn(
      [&] { return new CTOV_CFileException(nCause, -1, nullptr); });
  mcl::detail::SetErrorFlag(0);
  return e;
}

// ---- layout ----
// Exact offsets and sizes on each host. offsetof on a class with virtual
// functions is conditionally supported; g++ and clang support it for single
// inheritance without virtual bases, which is all the library has, and warn
// all the same, so the warning is off for these lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CTOV_CFile, m_strPath) == sizeof(void *) &&
                  offsetof(CTOV_CFile, m_pStream) ==
                      sizeof(void *) + sizeof(CTOV_CString) &&
                  offsetof(CTOV_CFile, m_nWriteCalls) ==
                      2 * sizeof(void *) + sizeof(CTOV_CString) &&
                  offsetof(CTOV_CFile, m_nWriteFailures) ==
                      2 * sizeof(void *) + sizeof(CTOV_CString) + 4 &&
                  offsetof(CTOV_CFile, m_nWriteFailure) ==
                      2 * sizeof(void *) + sizeof(CTOV_CString) + 8 &&
                  sizeof(CTOV_CFile) ==
                      mcl::detail::alignPtr(2 * sizeof(void *) +
                                            sizeof(CTOV_CString) + 12),
              "a file is its vtable pointer, its path, its stream and the "
              "record of its Writes");
static_assert(offsetof(CTOV_CFileException, m_nCause) == sizeof(void *) &&
                  offsetof(CTOV_CFileException, m_lCode) ==
                      sizeof(void *) + 4 &&
                  offsetof(CTOV_CFileException, m_strExtra) ==
                      mcl::detail::alignPtr(sizeof(void *) + 8) &&
                  offsetof(CTOV_CFileException, m_strMessage) ==
                      mcl::detail::alignPtr(sizeof(void *) + 8) +
                          sizeof(CTOV_CString) &&
                  sizeof(CTOV_CFileException) ==
                      mcl::detail::alignPtr(sizeof(void *) + 8) +
                          2 * sizeof(CTOV_CString),
              "the file exception's exact layout");
#pragma GCC diagnostic pop

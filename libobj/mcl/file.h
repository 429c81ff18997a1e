//===- file.h - File object over a standard-I/O stream ---------*- C++ -*-===//
//
// CTOV_CFile wraps one C library stream addressed by a path. It is the
// archive's byte source and sink: CTOV_CArchive calls only its virtual
// GetFilePath, Read, Write and Seek, so a caller may hand the archive any
// class derived from it. It owns its stream (Close or the destructor closes
// it) and its copy of the path. m_pStream is null exactly while the file is
// closed; every constructor starts it closed.
//
// Reading goes through the stream's buffer (fread); writing bypasses it and
// goes to the descriptor with write(), so written bytes are in the file, and
// counted by GetLength, as soon as Write returns. Length and status come from
// stat() of the path, not from the open stream.
//
// The file never raises. It answers with results (Open, Seek, SeekToEnd,
// GetStatus) and with the process-wide flag ERROR_CODE, which a failed Read
// or Write sets to 1 and which getException turns into a CTOV_CFileException
// and clears. ERROR_CODE is shared by every file of the process: the library
// sets, reads and clears it with relaxed atomic accesses, so its own
// accesses never race, but which file a pending 1 came from, it cannot say.
// Each file therefore also keeps a record of its own Writes in the object
// (m_nWriteCalls, m_nWriteFailures, m_nWriteFailure): every failed or
// dropped Write, a Write to a file that is not open included, counts there,
// whatever ERROR_CODE held. An archive judges its writes by that record.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_FILE_H
#define ZORVAMCL_MCL_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <mcl/mcl_cstring.h>
#include <mcl/mcl_export.h>
#include <mcl/time.h>

// What GetStatus reports about a path. No operation looks beyond these five
// members.
struct MCL_EXPORT CTOV_CFileStatus {
  CTOV_CTime m_ctime;       // last status change (st_ctime)
  CTOV_CTime m_mtime;       // last modification (st_mtime)
  CTOV_CTime m_atime;       // last access (st_atime)
  std::uint32_t m_lSize;    // the size in bytes, modulo 2^32
  std::uint8_t m_attribute; // 0x10 for a directory, else 0
};

// Describes a failed file operation. Not derived from any exception class:
// the library never raises it. A failed Open sets m_strMessage to
// "Can't open file"; getException makes one with cause 1 and code -1.
class MCL_EXPORT CTOV_CFileException {
public:
  // A null text gives an empty m_strMessage; m_strExtra starts empty. An
  // exhausted allocator raises the memory exception, and the texts made
  // before are released whatever frame the caller has open.
  CTOV_CFileException(int nCause = 0, long lCode = -1,
                      char const *lpszMessage = nullptr);
  virtual ~CTOV_CFileException();

  // Has no effect; it does not release the object (use delete).
  void Delete();

  std::int32_t m_nCause;     // 1: a failed read or write
  std::int32_t m_lCode;      // the creator's detail code, low 32 bits
  CTOV_CString m_strExtra;   // never set by the library
  CTOV_CString m_strMessage; // what failed, or empty
};

class MCL_EXPORT CTOV_CFile {
public:
  // The open flags that Open looks at; every other bit has no effect. The
  // first three each open for writing from length 0 ("w"); openAppend, with
  // or without them, opens for reading and appending ("a+").
  enum OpenFlags : unsigned int {
    openWrite = 0x0001,
    openWriteAlt = 0x0002,
    openCreate = 0x1000,
    openAppend = 0x2000
  };
  // Seek origins.
  enum SeekPosition : unsigned int { begin = 0, current = 1, end = 2 };

  // Closed, with an empty path.
  CTOV_CFile();
  // Closed; stores the path when it is not null. nOpenFlags is not used:
  // the file is not opened.
  CTOV_CFile(char const *lpszFileName, unsigned int nOpenFlags);
  CTOV_CFile(CTOV_CFile const &) = delete;
  CTOV_CFile &operator=(CTOV_CFile const &) = delete;

  // Both return a copy of the whole path as it was passed.
  //@{
  virtual CTOV_CString GetFileName() const;
  virtual CTOV_CString GetFilePath() const;
  //@}
  // Closes an open stream first, stores the path (empty for null), then
  // opens it with fopen64. The mode the flags select:
  //   none of 0x0001 0x0002 0x1000 0x2000   "r"   (must exist)
  //   0x2000                                "a+"  (created; writes append)
  //   0x0001, 0x0002 or 0x1000 without 0x2000  "w" (created or truncated)
  // Returns 1 when opened. On failure (a null path included) returns 0, the
  // file stays closed and pError's m_strMessage, when pError is given,
  // becomes "Can't open file". ERROR_CODE is not touched.
  virtual int Open(char const *lpszFileName, unsigned int nOpenFlags,
                   CTOV_CFileException *pError = nullptr);
  // fseek by lOff from origin nFrom (0 start, 1 current, 2 end); where long
  // is 32 bits wide an offset reaches 2 GiB - 1 from its origin, though the
  // file itself may be larger (it is opened with 64-bit offsets). Returns 0
  // on success, -1 when closed, for another origin (nothing moves) or when
  // fseek fails. The result is a status, not the new position.
  virtual int Seek(long lOff, unsigned int nFrom);
  // Has no effect.
  virtual void SetLength(unsigned long dwNewLen);
  // The size of the file at m_strPath modulo 2^32, 0 when it has no status.
  virtual unsigned long GetLength() const;
  // Reads up to nCount bytes and returns how many arrived. 0 on a closed
  // file or for a count of 0 (the buffer is then untouched). Otherwise the
  // first byte is set to NUL before reading, so a read that delivers
  // nothing leaves a NUL there. A stream error sets ERROR_CODE to 1; end of
  // file is no error; both indicators are cleared, so a later Read tries
  // again. A null buffer with a non-zero count is reported ("lpBuf !=
  // NULL") and reads nothing.
  virtual unsigned int Read(void *lpBuf, unsigned int nCount);
  // Writes all nCount bytes to the stream's descriptor: write() is repeated
  // for the bytes still unwritten after a short transfer or an interrupted
  // call, so a whole transfer is one call. When the descriptor is missing
  // or write() fails (or transfers nothing), ERROR_CODE becomes 1 and the
  // rest is dropped. A closed file (never opened, Open failed, or closed)
  // writes nothing and leaves ERROR_CODE alone. A null buffer with a
  // non-zero count is reported ("lpBuf != NULL") and sets ERROR_CODE. Every
  // call counts in m_nWriteCalls; each of these failures, and a closed
  // file given bytes, also counts in m_nWriteFailures with its cause.
  virtual void Write(void const *lpBuf, unsigned int nCount);
  // fclose an open stream; harmless on a closed file.
  virtual void Close();
  virtual ~CTOV_CFile();

  // Seek(0, begin): for a stream an fseek to the start, nothing on a
  // closed file. Through the virtual Seek, so a derived file moves as its
  // own Seek says.
  void SeekToBegin();
  // Seek(0, end): 0, or -1 when it fails or the file is closed. Both go
  // through the virtual Seek on purpose, so that a derived file such as
  // CTOV_CMemFile moves through a CTOV_CFile* as well.
  int SeekToEnd();
  // The static GetStatus of m_strPath. A CTOV_CMemFile, which lives in
  // memory only, instead answers 1 with m_lSize the low 32 bits of its
  // GetLength(), all three times 0 and m_attribute 0.
  int GetStatus(CTOV_CFileStatus &rStatus) const;
  // Fills rStatus from stat64() of the path (symbolic links followed) and
  // returns 1; returns 0 and leaves rStatus as it was for a null path or
  // when the status cannot be read.
  static int GetStatus(char const *lpszFileName, CTOV_CFileStatus &rStatus);
  // When ERROR_CODE is set: a new exception with cause ERROR_CODE, code -1
  // and empty texts (the caller deletes it); ERROR_CODE becomes 0. Otherwise
  // null. When the object cannot be made (std::bad_alloc, or the memory
  // exception for its texts) nothing is kept and ERROR_CODE stays set.
  static CTOV_CFileException *getException();

  // 0, or 1 after a failed Read or Write anywhere in the process.
  static std::int32_t ERROR_CODE;

  // Why the library's own Write last failed on this file (m_nWriteFailure).
  enum WriteFailure : int {
    writeNone = 0,    // no Write of the library failed on this file yet
    writeNotOpen = 1, // the file was not open: the bytes were dropped
    writeFailed = 2,  // the device, the descriptor or the memory failed (or
                      // a null buffer): ERROR_CODE was set as well
  };

  CTOV_CString m_strPath; // the path as passed, or empty
  std::FILE *m_pStream;   // the open stream, or null while closed
  // The record of the library's own Write (CTOV_CFile's, CTOV_CMemFile's)
  // on this object, kept whatever ERROR_CODE holds: the calls made and
  // those that failed or dropped bytes (both counting from 0 at
  // construction, modulo 2^32), and the cause of the latest failure. A
  // derived file whose Write does not call the library's leaves it at 0.
  std::uint32_t m_nWriteCalls;    // the library's Write calls made
  std::uint32_t m_nWriteFailures; // those of them that failed or dropped
  std::int32_t m_nWriteFailure;   // a WriteFailure: the latest cause
};

static_assert(sizeof(CTOV_CFileStatus::m_lSize) == 4 &&
                  sizeof(CTOV_CFileException::m_nCause) == 4 &&
                  sizeof(CTOV_CFileException::m_lCode) == 4 &&
                  sizeof(CTOV_CFile::ERROR_CODE) == 4,
              "file sizes, causes, codes and the flag are 32 bits wide");
static_assert(offsetof(CTOV_CFileStatus, m_ctime) == 0 &&
                  offsetof(CTOV_CFileStatus, m_mtime) == 4 &&
                  offsetof(CTOV_CFileStatus, m_atime) == 8 &&
                  offsetof(CTOV_CFileStatus, m_lSize) == 12 &&
                  offsetof(CTOV_CFileStatus, m_attribute) == 16 &&
                  sizeof(CTOV_CFileStatus) == 20,
              "the file status record's exact layout, the same on every host");
// The layouts of the polymorphic CTOV_CFile and CTOV_CFileException are
// checked in file.cpp.

#endif

//===- mcl_cmemfile.h - A file whose bytes live in memory ------*- C++ -*-===//
//
// CTOV_CMemFile is a CTOV_CFile that keeps its bytes in one memory block
// instead of a stream, so an archive can store to and load from memory (a
// network message, a cache entry, a test) byte for byte as it would over a
// disk file. It answers the virtual operations the archive uses (Read,
// Write, Seek, GetLength, SetLength, Close, GetFilePath) as a file does: a
// position that Read and Write advance, 0 bytes at the end, a Write that
// extends the block (zero-filling any gap left by a Seek beyond the end).
//
// Through a CTOV_CFile* it is a file for every operation the file offers:
// the file's SeekToBegin and SeekToEnd go through the virtual Seek, and the
// file's GetStatus answers a memory file's length (see file.h).
//
// It starts empty, or over bytes the caller hands it: copied (the file then
// owns and may grow them) or borrowed read-only (the caller keeps them alive
// and unchanged; a Write, or a SetLength, then fails as on a read-only file).
// An owned block grows geometrically (doubling), so many small writes cost
// amortised O(1) each; ReserveCapacity allocates a known size up front, so
// a file about to receive that much grows not at all. Detach hands the owned
// block to the caller without a copy. Like every file it never raises: a
// write that cannot be done (a borrowed block, an exhausted allocator, a
// block beyond 4 GiB - 1) sets CTOV_CFile::ERROR_CODE to 1 and writes
// nothing. Open does not apply to memory: it returns 0 and leaves the bytes
// alone. After Close, Read and Write do nothing until Reopen. Every Write
// counts in the file's own record (m_nWriteCalls), and each one that writes
// nothing of what it was given (those above, and one after Close, which
// leaves ERROR_CODE alone) in m_nWriteFailures with its cause, so an
// archive over it sees exactly its own failures (file.h).
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CMEMFILE_H
#define ZORVAMCL_MCL_CMEMFILE_H

#include <cstddef>

#include <mcl/file.h>
#include <mcl/mcl_export.h>

class CTOV_CMemFile;
class CTOV_CArchive;
namespace mcl::detail {
// The link to an archive that loads from the block in place.
struct CMemFileView;
// Write's steps for nCount bytes without the copy: records the call, makes
// the room (the same growth, zero-filling a gap left by a Seek), moves the
// position and the length, and returns where the nCount bytes go, for the
// caller to fill before the file is used again; null, with the failure
// recorded as Write records it, when Write would write nothing.
MCL_EXPORT unsigned char *ClaimWrite(CTOV_CMemFile &file, unsigned int nCount);
} // namespace mcl::detail

class MCL_EXPORT CTOV_CMemFile : public CTOV_CFile {
public:
  // How the constructor takes the caller's bytes.
  enum Ownership { copyBytes = 0, borrowBytes = 1 };

  // An empty, growable, open block. lpszName, when given, is the path that
  // GetFilePath reports (and so the name an archive passes with its raises).
  explicit CTOV_CMemFile(char const *lpszName = nullptr);
  // Open over nSize bytes at pData, copied or borrowed; the position is 0.
  CTOV_CMemFile(void const *pData, unsigned int nSize,
                Ownership how = copyBytes, char const *lpszName = nullptr);
  // Releases an owned block; a borrowed one stays the caller's.
  ~CTOV_CMemFile() override;

  // Returns 0: a memory file is not opened by path. pError, when given, gets
  // "Can't open file"; the bytes, position and state stay as they were.
  int Open(char const *lpszFileName, unsigned int nOpenFlags,
           CTOV_CFileException *pError = nullptr) override;
  // The position becomes origin + lOff (origins 0, 1, 2 as for a file); may
  // lie beyond the end. Returns 0, or -1 when closed, for another origin or
  // a position outside 0 .. 4 GiB - 1 (the position then stays).
  int Seek(long lOff, unsigned int nFrom) override;
  // Truncates or zero-extends the block; the position stays. A borrowed
  // block, or one that cannot grow, is left alone and ERROR_CODE set.
  void SetLength(unsigned long dwNewLen) override;
  // The bytes in the file, m_nSize, also while it is closed.
  unsigned long GetLength() const override;
  // Up to nCount bytes from the position; 0 at or beyond the end, when
  // closed, or for a null buffer (reported, "lpBuf != NULL"). As for a file,
  // an open file with a non-zero count first stores a NUL in the buffer's
  // first byte, so a read that delivers nothing leaves it there; a closed
  // file or a count of 0 leaves the buffer untouched.
  unsigned int Read(void *lpBuf, unsigned int nCount) override;
  // The bytes at the position, extending the block as needed. Records the
  // call, and a failure (writeFailed, with ERROR_CODE set; writeNotOpen
  // after Close) in the file's record; a count of 0 writes and fails
  // nothing.
  void Write(void const *lpBuf, unsigned int nCount) override;
  // Marks the file closed; the bytes stay, for GetData and Detach.
  void Close() override;
  // Opens a closed memory file again, with its bytes, at position 0.
  void Reopen();

  // The file's SeekToBegin and SeekToEnd (kept here for programs built
  // against this class's own): Seek to the start / end of the block;
  // SeekToEnd returns 0, or -1 when closed.
  //@{
  void SeekToBegin();
  int SeekToEnd();
  //@}

  // Makes the block hold at least nBytes without another allocation: when
  // the capacity (m_nCapacity) is smaller it becomes exactly nBytes. Nothing
  // else changes: the bytes, the length, the position and what Read and
  // GetData show stay as they were, the new room is not zero-filled (a Seek
  // beyond the end followed by a Write still fills the gap with zeros), and
  // growth beyond it doubles from the new capacity as before. Works while
  // closed too. Returns 1; 0, with ERROR_CODE set to 1 and nothing changed,
  // for more than a borrowed block holds (its capacity is 0), for more than
  // 4 GiB - 1 bytes, or when the allocator fails.
  int ReserveCapacity(unsigned long nBytes);

  // The bytes, valid until the next Write, SetLength, ReserveCapacity or
  // Detach; GetLength() of them. Null while no block is allocated.
  unsigned char const *GetData() const { return m_pData; }
  // Hands the owned block to the caller, who releases it with free(), and
  // leaves the file empty at position 0. *pnSize, when given, receives the
  // length. A borrowed block is not the file's to give: returns null and
  // changes nothing.
  unsigned char *Detach(unsigned long *pnSize = nullptr);

  unsigned char *m_pData;  // the block; null while none is allocated
  std::size_t m_nSize;     // bytes in the file
  std::size_t m_nCapacity; // bytes allocated (0 for a borrowed block)
  std::size_t m_nPosition; // where the next Read or Write starts
  int m_bBorrowed;         // 1 over the caller's read-only bytes
  int m_bOpen;             // 0 after Close

private:
  friend unsigned char *mcl::detail::ClaimWrite(CTOV_CMemFile &, unsigned int);
  friend struct mcl::detail::CMemFileView;
  // Moves the unread bytes of the archive that loads from the block in
  // place (m_pLoadView) into that archive's own buffer, as a buffered Read
  // would have copied them, so that no call of this file that changes,
  // moves or releases the block can change or free what the archive reads.
  void EndLoadView();
  // Makes room for nSize bytes, doubling the capacity (from 1 KiB when there
  // is none) until it does; 0 when it cannot (ERROR_CODE is set).
  int Reserve(std::size_t nSize);

  CTOV_CArchive *m_pLoadView = nullptr; // see EndLoadView
};

#endif

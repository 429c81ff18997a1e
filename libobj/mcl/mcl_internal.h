//===- mcl_internal.h - Private helpers of libzorvamcl ---------*- C++ -*-===//
//
// Not installed. The sources' assertion macros, allocation helpers that turn
// an exhausted allocator into the library's memory exception, and the
// spellings that some assertion texts use.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_INTERNAL_H
#define ZORVAMCL_MCL_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <platform/pfm.h>

#include <mcl/exception.h>
#include <mcl/failure.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/mcl_cstring.h>

// The sources' assertions: the report names this source (__FILE__, which the
// build maps to a path relative to the repository root); the CHECK forms
// yield whether cond held. MCL_CHECK_TEXT reports a text of its own.
//@{
#define MCL_CHECK_TEXT(cond, text, file) MCL_DETAIL_CHECK_TEXT(cond, text, file)
#define MCL_CHECK(cond) MCL_DETAIL_CHECK_TEXT(cond, #cond, __FILE__)
#define MCL_ASSERT(cond) ((void)MCL_DETAIL_CHECK_TEXT(cond, #cond, __FILE__))
//@}

typedef unsigned int UINT;
typedef char TCHAR;
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

class CTOV_CArchive;

namespace mcl::detail {

// The link between a memory file and the archive that loads from its block
// in place (mcl_carccore.cpp). The file ends the view before every call
// that changes, moves or releases the block.
struct CMemFileView {
  static CTOV_CArchive *&Viewer(CTOV_CMemFile &mem) { return mem.m_pLoadView; }
  // Moves the archive's unread window into its own buffer and unlinks it.
  static void End(CTOV_CArchive &ar);
};

// Raises nCode for a failure of archive ar, with a detail that says what
// went wrong (printf-style fmt) and where: ", at byte offset N in \"file\""
// is appended, N being ar.GetStreamOffset() less nBack (the bytes of the
// failing item already consumed). nCode 5 (badIndex) passes the archive's
// file name, 3 (endOfFile) and 1 (memory) a null name, as every raise of
// those codes does. Out of line and cold: the text is made only here.
[[noreturn, gnu::cold, gnu::format(printf, 4, 5)]] void
RaiseArchiveFailure(CTOV_CArchive const &ar, int nCode,
                    unsigned long long nBack, char const *fmt, ...);

// The library's accesses to the process-wide CTOV_CFile::ERROR_CODE:
// relaxed atomic loads and stores, so that files failing on several threads
// at once, and an archive on another thread looking at the flag around a
// caller's own file class, never race inside the library. The flag's value
// says that some file failed, never which one: per-object answers come
// from each file's own record (file.h).
//@{
inline std::int32_t ErrorFlag() {
  return __atomic_load_n(&CTOV_CFile::ERROR_CODE, __ATOMIC_RELAXED);
}
inline void SetErrorFlag(std::int32_t n) {
  __atomic_store_n(&CTOV_CFile::ERROR_CODE, n, __ATOMIC_RELAXED);
}
//@}

// Records a failed or dropped Write of the library's own in the file
// object (see CTOV_CFile::m_nWriteFailures); a failure of the device also
// sets ERROR_CODE, as every failed Write of a file does.
inline void RecordWriteFailure(CTOV_CFile &file, int nCause) {
  ++file.m_nWriteFailures;
  file.m_nWriteFailure = nCause;
  if (nCause == CTOV_CFile::writeFailed)
    SetErrorFlag(1);
}

// The failed state of an archive (CTOV_CArchive::IsFailed) for a store that
// drops or alters data. MarkStoreFailed makes the archive failed: a storing
// archive drops the bytes it still buffers, and its fast paths hand every
// later store to the out-of-line paths, which drop it, so nothing more
// reaches the file. FailStore does the same and, when the archive was not
// failed before, reports the failure once through the failure service
// (pfm_assert_fail at file:line), with the text
//   <what (printf-style fmt)>, at byte offset N in "<file name>": the
//   archive is failed and stores nothing more; <hint>
// N being nAt, the offset in the stream of the first byte that is lost. The
// state is set before the report, so a report handler that raises leaves
// the archive failed. The text is made on the stack: nothing is allocated.
//@{
void MarkStoreFailed(CTOV_CArchive &ar);
[[gnu::cold, gnu::format(printf, 6, 7)]] void
FailStore(CTOV_CArchive &ar, unsigned long long nAt, char const *pszFile,
          int nLine, char const *pszHint, char const *fmt, ...);
//@}

// RaiseArchiveFailure with badIndex for a reference whose first value is not
// one a store writes there (an unknown tag, an index beyond the entries
// read): at byte offset 0, the detail adds " (the file may not be an
// archive of this format)" behind the file name.
[[noreturn, gnu::cold, gnu::format(printf, 3, 4)]] void
RaiseReferenceFailure(CTOV_CArchive const &ar, unsigned long long nBack,
                      char const *fmt, ...);

// Writes one of the library's diagnostic lines (without its newline) to
// the handler set with AfxSetDiagnosticHandler, by default with puts.
void PrintDiagnostic(char const *pszLine);

// The remainder of a 32-bit value by a divisor fixed in advance, with two
// multiplications instead of a division where the compiler has a 128-bit
// product: for M = floor((2^64 - 1) / d) + 1, a % d is the high 64 bits of
// (M * a mod 2^64) * d, exact for every 32-bit a and every divisor d > 0
// (d = 1 gives M = 0 and the remainder 0). Elsewhere it divides.
struct CRemainder {
  std::uint32_t nDivisor = 0; // 0 until Set
  std::uint64_t nMagic = 0;   // M for nDivisor
  void Set(std::uint32_t d) {
    nDivisor = d;
    nMagic = d ? ~std::uint64_t(0) / d + 1 : 0;
  }
  // a % nDivisor; nDivisor is not 0.
  std::uint32_t Of(std::uint32_t a) const {
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 Wide;
    std::uint64_t const nLow = nMagic * a;
    return static_cast<std::uint32_t>((Wide(nLow) * nDivisor) >> 64);
#else
    return a % nDivisor;
#endif
  }
};

// The archive's store map: a pointer map that counts the releases of its
// blocks (RemoveAll, or the removal of its last key). While the count and
// the map stay the same, an association found in it earlier is still
// readable memory, and its key is null unless it is in use: the archive
// keeps the class association it found last on that ground. bucketOf holds
// the bucket count the archive made it with, so that WriteObject takes a
// key's bucket without a division while the count is still that one.
class __attribute__((visibility("hidden"))) CStoreMap final
    : public CTOV_CMapPtrToPtr {
public:
  using CTOV_CMapPtrToPtr::CTOV_CMapPtrToPtr;
  unsigned nReleases = 0;
  CRemainder bucketOf;
};

// How many times an operation of the library gave a string a NUL byte
// before its end (an explicit length, a view): process-wide,
// counted with relaxed atomics, and only a hint. A string array keeps the
// count it saw when it last knew that its elements hold no such byte; when
// the count has moved since, its next enlargement reads every element
// (mcl_coll.cpp). Bumps from other threads only cost that read; a bump on
// the array's own thread, or one that happened before the array was handed
// over, is always seen. 64 bits wide, so that the count cannot come back
// to a value an array holds (2^32 texts would take seconds). Lock-free on
// x86-64, armhf and s390x; where a 64-bit atomic is not, the compiler's
// atomic library takes a lock for it, which stays correct.
__attribute__((visibility("hidden"))) extern std::atomic<std::uint64_t>
    g_nTextsGivenNul;

// Counts the n bytes at pch when they hold a NUL (see g_nTextsGivenNul).
inline void NoteText(char const *pch, std::size_t n) {
  if (n != 0 && std::memchr(pch, 0, n))
    g_nTextsGivenNul.fetch_add(1, std::memory_order_relaxed);
}

// InnermostFrameJumps without the call through the exported interface: one
// call of the failure service.
inline bool innermostFrameJumps() noexcept {
  pfm_frame const *innermost = pfm_innermost_frame();
  return innermost && !(innermost->flags & PFM_FRAME_UNWIND);
}

// malloc that raises the memory exception instead of returning null.
inline void *checkedMalloc(std::size_t n) {
  void *p = std::malloc(n ? n : 1);
  if (!p)
    AfxThrowMemoryException();
  return p;
}

// realloc that raises the memory exception and leaves p valid on failure.
inline void *checkedRealloc(void *p, std::size_t n) {
  void *q = std::realloc(p, n ? n : 1);
  if (!q)
    AfxThrowMemoryException();
  return q;
}

// Replaces the string's content by the n bytes at pch (n >= 0), which lie
// outside its buffer. A buffer of the right length is reused as it is. A
// short text, or a shorter one, goes into the old buffer resized with
// realloc, which the allocator then mostly does in place (the smallest
// blocks have room for kSmallText bytes). Otherwise the new buffer is
// allocated at its final size and filled before the old one is released:
// that copies no old byte, and the allocation and the release are served
// from the allocator's per-thread caches, where a realloc that must move
// takes the general path and copies the old bytes as well. A failed
// allocation raises the memory exception and leaves the string as it was.
// Inline, so that the archive's string loader makes no call through the
// exported interface.
constexpr std::int32_t kSmallText = 16;
inline void replaceText(CTOV_CString &s, char const *pch, std::int32_t n) {
  char *p = s.m_pszText;
  if (n != s.m_len) {
    if (n < kSmallText || n < s.m_len) {
      p = static_cast<char *>(checkedRealloc(p, std::size_t(n) + 1));
    } else {
      p = static_cast<char *>(checkedMalloc(std::size_t(n) + 1));
      std::free(s.m_pszText);
    }
    s.m_pszText = p;
    s.m_len = n;
  }
  if (n > 0)
    std::memcpy(p, pch, std::size_t(n));
  p[n] = '\0';
}

// The slots to allocate for a capacity of n: n rounded up to a multiple of
// an eighth of the smallest power of two at or above it (n itself up to 8).
// A block sized so keeps at most a quarter more than asked, and a capacity
// that grows by a small fixed step outgrows it only after about n/8 more
// slots, so the block moves O(log n) times and each slot is moved a bounded
// number of times on average. Arrays whose observable capacity follows fixed
// steps keep this hidden reserve behind their last slot.
inline std::size_t reservedSlots(std::size_t n) {
  if (n <= 8)
    return n;
  std::size_t p = 16;
  while (p < n)
    p *= 2;
  std::size_t const q = p / 8;
  return (n + q - 1) / q * q;
}

// Whether the malloc() block at p has room for nBytes. A block sized with
// reservedSlots has it for every capacity up to its reserve. One made exact
// (a pointer array's FreeExtra) has less: its usable size is at most a
// word beyond what was asked, and a reserve, where there is one, is at
// least two slots longer; under the sanitizers and valgrind the usable size
// is exactly what was asked. Growth within the reserve then costs no
// allocator call, and a block made exact grows by realloc.
inline bool blockHolds(void *p, std::size_t nBytes) {
  return malloc_usable_size(p) >= nBytes;
}

// The stored record of an element that carries no data of its own (an
// element of the object array, a value of a map of objects): always eight
// zero bytes. Writing stores them with one Write; reading takes eight bytes,
// ignores them and returns how many arrived (fewer when the stream ended
// inside the record).
//@{
inline constexpr unsigned char kEmptyRecord[8] = {0, 0, 0, 0, 0, 0, 0, 0};

inline void WriteEmptyRecord(CTOV_CArchive &ar) {
  ar.Write(kEmptyRecord, sizeof kEmptyRecord);
}

inline unsigned ReadEmptyRecord(CTOV_CArchive &ar) {
  unsigned char record[sizeof kEmptyRecord];
  return ar.Read(record, sizeof record);
}
//@}

// Releases the ownership book of a loading archive (mcl_carcobj.cpp); Abort
// calls it with the load array.
void ReleaseOwnerBook(CTOV_CArchive &ar) noexcept;

} // namespace mcl::detail

#endif

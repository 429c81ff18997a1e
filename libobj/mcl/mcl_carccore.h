//===- mcl_carccore.h - Buffered binary archive over a file ----*- C++ -*-===//
//
// Values, counts and strings stored to a file and loaded back; Transfer
// (<mcl/mcl_carcxfer.h>) does both directions with one list of members:
//
//   std::int16_t level = -2;
//   std::string name = "dial";
//   std::vector<std::uint32_t> marks{1, 70000};
//   CTOV_CFile out;
//   if (!out.Open("dial.arc", CTOV_CFile::openCreate))
//     return 1;
//   {
//     CTOV_CArchive ar(&out, CTOV_CArchive::store);
//     Transfer(ar, level, name, marks); // FF FF FF FE, 04 "dial", 2, 1, 70000
//     ar.Close();
//     if (ar.IsFailed())                 // a write failed
//       return 1;
//   }
//   out.Close();
//   CTOV_CFile in;
//   if (!in.Open("dial.arc", 0))
//     return 1;
//   CTOV_CArchive ar(&in, CTOV_CArchive::load);
//   Transfer(ar, level, name, marks);   // raises endOfFile (3) if it is short
//
// CTOV_CArchive is a one-direction buffered byte stream over a CTOV_CFile,
// built either to store or to load (the load bit of the mode word decides;
// noFlushOnDestroy never changes the direction). It does not own its file.
// It owns its buffer unless the caller supplied one, and it owns the object
// bookkeeping of the object-graph layer (a pointer map while storing, a
// pointer array while loading); Abort releases both, and the destructor
// flushes (unless noFlushOnDestroy is set) and then aborts.
//
// Buffer invariant: m_lpBufStart <= m_lpBufCur <= m_lpBufMax <= m_lpBufStart +
// m_nBufSize (with m_lpViewStart for m_lpBufStart while loading reads a
// memory file in place, below). Storing, [m_lpBufStart, m_lpBufCur) waits to be
// written and m_lpBufMax is the buffer's end; loading, [m_lpBufCur, m_lpBufMax)
// has been read from the file and not yet handed out. A full buffer goes to the
// file in one Write; whole multiples of the buffer size go straight between the
// caller's memory and the file; unread bytes are given back with one relative
// Seek. The buffer is never smaller than 128 bytes. Loading over a file that
// is exactly the library's CTOV_CMemFile (not a subclass, whose Read could be
// observed), the buffer's bytes are read in place: [m_lpViewStart,
// m_lpBufMax) is then the window of the file's block that a buffered Read
// would have copied (at most m_nBufSize bytes, the file's position behind
// it), m_lpBufCur lies in it, and m_lpBufStart's own buffer waits unused.
// Every byte, raise, offset and file position is the buffered road's: a
// call of the file that changes, moves or releases its block (Write,
// SetLength, ReserveCapacity, Detach, Close, Reopen, its destructor), and a
// second archive that loads from it, first moves the window's unread bytes
// into the archive's own buffer, which is what a buffered Read had copied.
// Storing over such a file, each whole buffer of a WriteValues call is encoded
// straight into the block by the file's own Write steps (its growth, its
// record), without the copy.
//
// Stream encoding (no header, no gaps; big-endian on every host, so a file
// stored on one host loads on every other, whatever its byte order, the
// width of its long or pointers and the signedness of its char):
//   unsigned long   4 bytes; loads zero-extended (a value above 0xFFFFFFFF
//                   is not stored: it fails the archive)
//   unsigned char   1 byte
//   count n         n < 0xFFFF: n;  else 00 00 FF FF, then n
//   CTOV_CString    len <= 254: 1 byte;  len <= 65533: FF, len (4 bytes);
//                   else FF, 00 00 FF FF, len; then the len bytes (NUL
//                   bytes included, no terminator)
//   WriteString     the text's bytes, without NUL and without length
//
// Raises (through pfm_raise; none of them returns):
//   3 endOfFile, no name  loading a value, byte, count or string when the
//                         stream ends inside it (the bytes read before stay
//                         consumed; a string being loaded stays unchanged);
//                         FillBuffer when it cannot make the bytes available
//   1 memory, no name     loading a string whose bytes did arrive but exceed
//                         the archive's string length limit (limitStringLength,
//                         by default 2^31 - 1, what a string can hold), or
//                         whose block cannot be allocated
//   (object graph)        see mcl_carcobj.h
// Each carries a detail text beside its code and name (what() of the raise,
// or pfm_last_raise_text() after a jump frame took it) naming the item, what
// it needed or claimed, the bytes that remained, the byte offset
// (GetStreamOffset) and the file name; see <mcl/exception.h>.
// The line readers catch every raise themselves. A caller's file class may
// also raise, or throw a C++ exception, out of its Read, Write or Seek: the
// raise or exception leaves the operation unchanged (the same code and name
// reach the caller's innermost catch frame, whether it jumps or unwinds),
// after the archive released what the operation held.
//
// Storing raises nothing of its own; what fails makes the archive failed
// (IsFailed), a state of this archive alone. A write to the file fails when
// the file's Write throws or raises, or, for the library's own files
// (CTOV_CFile, CTOV_CMemFile, and a derived file whose Write calls theirs),
// when the file records a failed or dropped Write in the object (file.h):
// a device error, a full memory file, a file that is not open. For a
// caller's own Write, which leaves that record alone, the signal is
// CTOV_CFile::ERROR_CODE going from 0 to 1 during the call: a failure left
// pending before the call hides such a Write's own (take it with
// getException first, or fail by raising or throwing), and a failure of
// another thread's file during the call counts as this one's. The archive
// only reads ERROR_CODE, never sets, clears or restores it: each Write sees
// the flag as the caller left it. A store also fails the archive when it
// would drop or alter data: a value or count that does not fit its stored
// form (an unsigned long above 0xFFFFFFFF, a count or string length of 2^32
// or more), an int (no storing form), a null buffer, a store after Close or
// Abort or in the wrong direction, an object that cannot be written (see
// mcl_carcobj.h). From the first failure on, the bytes still buffered and
// everything stored later never reach the file, which ends exactly where
// the last successful Write left it; a failed archive goes on accepting
// values and drops them. The failure service hears one report per archive
// where the failure is a misuse the library can name (a file that is not
// open, a store after Close, a value, count or length too large, an object
// without its own record), with the text
//   <what happened>, at byte offset N in "<file>": the archive is failed
//   and stores nothing more; <what to do>
// and an operation's own assertion where it has one ("IsStoring()",
// "lpBuf != NULL", the int operator's): see docs/failures.md. A failing
// device is the file's to report (ERROR_CODE, getException). Kept on
// purpose: bytes written after a failed write would land at the wrong
// offset. So is the destructor's rule: a C++ exception or raise from the
// file during its final flush is kept from escaping, since a destructor
// that throws ends the program.
//
// Nothing leaks and no destructor of the caller is skipped when a load or a
// store fails, under either kind of catch frame: every call of the file, and
// every operation that holds memory while it calls the file or an object's
// Serialize, runs so that a raise unwinds it (mcl::detail::PassRaisesOn in
// <mcl/failure.h>: under a caller's jump frame the library opens an
// unwinding frame of its own) and passes the raise on once the memory is
// released. The line readers open an unwinding frame of their own for each
// 128-byte chunk; no operation calls sigsetjmp or changes the signal mask.
//
// Broken preconditions are reported (the texts beside each operation) and
// the operation then does nothing that would touch memory through a null
// pointer or outside the buffer: after Abort (no buffer of its own), in the
// wrong direction, or with a null caller buffer it transfers nothing (and a
// store fails the archive); after Close a store fails the archive (one
// report, above) and a load that needs the file reports "m_pFile != NULL".
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CARCCORE_H
#define ZORVAMCL_MCL_CARCCORE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <typeinfo>

#include <mcl/file.h>
#include <mcl/mcl_carcobj_internal.h>
#include <mcl/mcl_cstring.h>
#include <mcl/mcl_export.h>

namespace mcl::detail {

// The archive's byte order, most significant byte first, whatever the host's
// own order: the one encoder and decoder of every 4-byte value in a stream
// (values, counts, lengths, tags, the collections' counts and int values).
// Written with shifts only, so nothing depends on the host's byte order or on
// the width of long; g++ and clang turn each into one load or store and a
// byte swap (bswap or movbe) on little-endian hosts, a plain load or store
// on big-endian ones.
//@{
inline void storeBigEndian32(unsigned char *p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline std::uint32_t loadBigEndian32(unsigned char const *p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
         std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
//@}

// Whether n bytes fit between the cursor cur and the limit lim of the
// archive's fast paths; never when lim is null. Compared as integers, so a
// null limit needs no test of its own and no pointer arithmetic leaves the
// buffer.
inline bool fitsBelow(unsigned char const *cur, unsigned char const *lim,
                      std::size_t n) {
  return reinterpret_cast<std::uintptr_t>(cur) + n <=
         reinterpret_cast<std::uintptr_t>(lim);
}

// 1 when the value survives the archive's 32-bit value form: always where
// unsigned long is 32 bits wide.
constexpr bool fitsIn32Bits(unsigned long dw) { return (dw >> 16 >> 16) == 0; }

} // namespace mcl::detail

class CTOV_CArchiveTrace;
class CTOV_CObject;
class CTOV_CMapPtrToPtr;
class CTOV_CPtrArray;
struct CTOV_CRuntimeClass;

class MCL_EXPORT CTOV_CArchive {
public:
  // The mode word: store is the absence of the load bit.
  enum Mode { store = 0, load = 1, noFlushOnDestroy = 2 };

  // Takes the file's path (GetFilePath, once). A buffer size below 128
  // (0 and negative sizes included) becomes 128 and the caller's buffer is
  // then ignored; otherwise a non-null lpBuf of at least nBufSize bytes is
  // used and never released. A null file is reported ("pFile != NULL"); the
  // archive then has an empty name and no file, and a storing one is failed
  // from the start. If allocating the buffer
  // fails, the allocator's own failure leaves the constructor.
  CTOV_CArchive(CTOV_CFile *pFile, unsigned int nMode, int nBufSize = 4096,
                void *lpBuf = nullptr);
  // Close unless the file is detached or noFlushOnDestroy is set (then
  // buffered stored bytes are dropped), then Abort. Lets no exception out:
  // when the final Close throws or raises (a caller's file whose Write or
  // Seek fails so, also while an earlier exception unwinds), the archive
  // becomes failed (ERROR_CODE stays as the file left it), and the
  // destruction goes on with Abort.
  ~CTOV_CArchive();
  CTOV_CArchive(CTOV_CArchive const &) = delete;
  CTOV_CArchive &operator=(CTOV_CArchive const &) = delete;

  // 1 when the archive loads, or stores; fixed at construction.
  //@{
  int IsLoading() const { return (m_nMode & load) != 0; }
  int IsStoring() const { return (m_nMode & load) == 0; }
  //@}

  // ---- buffering ----

  // Stores nMax bytes. 0 bytes: nothing, not even a report. Reports
  // "lpBuf != NULL", "m_bDirectBuffer || m_lpBufStart != NULL",
  // "m_bDirectBuffer || m_lpBufCur != NULL", "IsStoring()" (and the
  // validity checks, which always hold) and then stores nothing, which
  // fails the archive. On a failed archive (IsFailed) it drops the bytes
  // and the buffered ones; after Close or Abort (no file) it fails the
  // archive with one report. When a file Write that it makes fails, the
  // archive becomes failed; an exception or raise of that Write then goes
  // on to the caller.
  void Write(void const *lpBuf, unsigned int nMax);
  // Loads up to nMax bytes and returns how many were delivered: fewer only
  // at the end of the file, 0 when nothing is left. Never raises. Reports
  // "lpBuf != NULL", "m_bDirectBuffer || m_lpBufStart != NULL",
  // "m_bDirectBuffer || m_lpBufCur != NULL", "IsLoading()" and then
  // returns 0.
  unsigned int Read(void *lpBuf, unsigned int nMax);
  // Makes at least nBytesNeeded unread bytes available between m_lpBufCur
  // and m_lpBufMax, or raises endOfFile (3, no name). Left alone (and then
  // only checked) when m_lpBufCur equals m_lpBufStart. Reports "IsLoading()",
  // the buffer checks, "nBytesNeeded > 0" or "nBytesNeeded <=
  // (UINT)m_nBufSize"; a wrong direction or a missing buffer then raises
  // endOfFile, since the bytes cannot be made available.
  void FillBuffer(unsigned int nBytesNeeded);
  // Storing: writes the buffered bytes in one file Write (none when empty);
  // a failed archive drops them instead and calls nothing (so does one
  // without a file, which fails). When the Write
  // fails the archive becomes failed and the buffer is empty; an exception
  // or raise of that Write then goes on to the caller.
  // Loading: gives the unread bytes back with one Seek(-n, 1).
  void Flush();
  // Flush, then detach: m_pFile becomes null; the file stays open. Whether
  // everything stored reached the file is IsFailed's answer, which stays
  // valid after Close (and after Abort and further Closes).
  void Close();
  // Detaches and releases the archive's own buffer (m_lpBufStart becomes
  // null; m_lpBufCur and m_lpBufMax keep their values), the attached object
  // and the object bookkeeping, writing nothing. A second Abort releases
  // nothing.
  void Abort();

  // ---- values ----

  // There is no storing form for int: reports
  // !"Unimplemented operator overloading CArchive& operator<<(int) called!"
  // (at every call), writes nothing and makes the archive failed, since the
  // stream would lack the value. Every type that promotes to int (short,
  // unsigned short, bool, char, signed char, an unscoped enumeration) lands
  // here too, so the call draws a deprecation warning where it is written:
  // cast the value to unsigned long (4 bytes) or unsigned char (1 byte) to
  // store it.
  [[deprecated(
      "no value operator for this type: nothing is stored; cast to "
      "unsigned long (4 bytes) or unsigned char (1 byte)")]] CTOV_CArchive &
  operator<<(int i);
  // The count in the count form: below 0xFFFF one 4-byte value, otherwise
  // the value 0xFFFF and then the count. A count above 0xFFFFFFFF (where
  // unsigned long is 64 bits wide) writes nothing and fails the archive
  // with one report.
  void WriteCount(unsigned long dwCount);
  // A 4-byte value; when it is 0xFFFF, the 4-byte value behind it.
  unsigned long ReadCount();
  // The text's bytes up to its NUL, with one Write; reports
  // "AfxIsValidString(lpsz)" (always holds). A null text is reported
  // ("lpsz != NULL") and writes nothing.
  void WriteString(char const *lpsz);
  // Reads one line, or its first |nMax| bytes (nMax taken as a signed int;
  // a magnitude beyond INT_MAX counts as 0), into lpsz, keeping the newline,
  // and stores a NUL behind the bytes stored. Returns lpsz, or null when the
  // stream ended first or the file's Read raised, which ends the line the
  // same way (the bytes stored so far are still NUL-terminated). A C++
  // exception from the file's Read passes through.
  // lpsz must hold |nMax| + 1 bytes; a null lpsz is reported
  // ("lpsz != NULL") and null returned, reading nothing.
  char *ReadString(char *lpsz, unsigned int nMax);
  // Reads one line into rString without its newline (a carriage return is
  // kept). Returns 1 when a line, or a last line the stream ends without
  // newline, was read; 0 with an empty string when the stream held no byte.
  // A NUL byte read ends the line's text (bytes behind it in the same
  // 128-byte chunk are dropped). A raise from the file's Read ends the line
  // as the end of the stream does; the next call reads on behind it.
  int ReadString(CTOV_CString &rString);

  // Stores the nCount 32-bit values from pValues on, in order: the same
  // bytes, file calls, reports and failed state as storing each with
  // operator<<(unsigned long) in turn, in one call whose runs of values that
  // fit the buffer are encoded in one pass. A count of 0 does nothing; a
  // null pValues with a count is reported ("pValues != NULL"), stores
  // nothing and fails the archive.
  void WriteValues(std::uint32_t const *pValues, unsigned int nCount);
  // Loads nCount 32-bit values into the array at pValues, as loading each
  // with operator>>(unsigned long &) in turn would: when the stream ends
  // inside value i, values 0 .. i-1 are stored, pValues[i] and the places
  // behind it keep what they held, the bytes read stay consumed, and
  // endOfFile (3, no name) is raised. A count of 0 does nothing; a null
  // pValues with a count is reported ("pValues != NULL") and loads nothing.
  // Over a file that is exactly CTOV_CMemFile, once the buffer is used up,
  // the whole values behind the file's position are decoded straight from
  // its block instead of being read into the buffer first; the archive then
  // holds the last buffer's worth a buffered load would have read, and the
  // file's position is where that load leaves it. WriteValues
  // over such a file encodes each whole buffer of values straight into the
  // file's block, with the Write calls, growth and record of the buffered
  // road.
  void ReadValues(std::uint32_t *pValues, unsigned int nCount);

  // Out-of-line paths of the inline value operators below (and of the
  // 8-byte integers of Transfer). WriteLongSlow takes the whole unsigned
  // long, so that a value above 0xFFFFFFFF fails the archive instead of
  // losing its high bits.
  void WriteLongSlow(unsigned long dw);
  void WriteValueSlow(std::uint32_t v);
  std::uint32_t ReadValueSlow();
  void WriteByteSlow(unsigned char b);
  unsigned char ReadByteSlow();
  // The 8 bytes of an integer of Transfer, the high half first, as two
  // 4-byte values; one operation of a trace.
  void WriteValue64Slow(std::uint64_t v);
  // Loads the 8 bytes that WriteValue64Slow stores; raises as loading two
  // 4-byte values does.
  std::uint64_t ReadValue64Slow();

  // Gives the archive a trace (<mcl/mcl_carctrace.h>) that sees every
  // operation from now on, or none (null). Not owned. While a trace is set
  // every value takes the out-of-line path (the fast-path limits are null).
  void SetTrace(CTOV_CArchiveTrace *pTrace);
  // The trace SetTrace gave, or null.
  CTOV_CArchiveTrace *GetTrace() const { return m_pTrace; }

  // ---- data ----

  void *m_pReserved;   // null; no operation uses it
  int m_nReserved;     // 1; no operation uses it
  int m_bDirectBuffer; // always 0: every transfer uses the buffer
  int m_nObjectSchema; // schema handed to an object being loaded, else -1
  CTOV_CString m_strFileName;  // the file's path, taken at construction
  unsigned int m_nMode;        // the mode word
  int m_bUserBuf;              // 1 when the buffer is the caller's
  int m_nBufSize;              // >= 128
  CTOV_CFile *m_pFile;         // not owned; null after Close or Abort
  unsigned char *m_lpBufCur;   // the next byte to fill or to hand out
  unsigned char *m_lpBufMax;   // the buffer's end, or of the bytes read
  unsigned char *m_lpBufStart; // the buffer; null after Abort
  unsigned int m_nMapCount;    // next index of the object bookkeeping; 0 until
                               // the bookkeeping is made
  union {
    CTOV_CMapPtrToPtr *m_pStoreMap; // storing
    CTOV_CPtrArray *m_pLoadArray;   // loading
  };
  CTOV_CObject *m_pAttachedObject; // owned; Abort deletes it
  int m_nGrowSize;                 // 64 loading, 16 storing
  int m_nHashSize;                 // 137

  // ---- object graph ----
  // Implemented in mcl_carcobj.cpp and documented in mcl_carcobj.h. Data
  // members this layer needs beyond those above go here, after them, and
  // stay public (the layout checks below rely on a standard-layout class).

  // Gives pObject the next number without storing or loading it, so that
  // references in the stream can name a caller's object the stream does not
  // hold; null only makes the bookkeeping.
  void MapObject(CTOV_CObject const *pObject);
  // Raises badIndex when the numbering of objects and classes is used up
  // (the next index would pass limitMapCount, by default 0x3FFFFFFD).
  void CheckCount();
  // Stores a class reference: the class record the first time, its number
  // later. A record of schema 0xFFFF raises the not-supported exception.
  void WriteClass(CTOV_CRuntimeClass const *pClassRef);
  // Stores an object reference: null, the number of an object already
  // stored, or the object's class reference followed by its Serialize.
  void WriteObject(CTOV_CObject const *pObject);
  // Loads a class reference and returns its class, which must be
  // pClassRefRequested or derive from it (null accepts any). The stored
  // schema goes to *pSchemaOut. An object number where a class was expected
  // goes to *pTagOut and null is returned; without pTagOut it raises
  // badIndex.
  CTOV_CRuntimeClass *ReadClass(CTOV_CRuntimeClass const *pClassRefRequested,
                                unsigned *pSchemaOut, unsigned long *pTagOut);
  // Loads an object reference: null, an object loaded before, or a new
  // object of the stored class, made by its factory and loaded by its
  // Serialize. Raises as listed in mcl_carcobj.h.
  CTOV_CObject *ReadObject(CTOV_CRuntimeClass const *pClassRefRequested);
  // WriteClass when storing; when loading, ReadClass with pClassRef as the
  // requested class.
  void SerializeClass(CTOV_CRuntimeClass const *pClassRef);
  // For the Serialize of an object being loaded: the schema stored with its
  // class. The value is handed out once; later calls return 0xFFFFFFFF.
  unsigned int GetObjectSchema();
  // Sizes the bookkeeping for about nObjects entries (objects and classes)
  // before the first one. Storing: m_nHashSize becomes the smallest prime
  // >= nObjects (at most 16777259) and m_nGrowSize nObjects (at most 4096
  // associations per block); loading: m_nGrowSize becomes nObjects (at most
  // 0x3FFFFFFD), the load array's step. Never below the defaults. Once the
  // bookkeeping exists, reports "m_pStoreMap == NULL" and changes nothing.
  void ReserveObjects(unsigned nObjects);
  // How many loaded objects may be nested inside each other (each level is
  // one ReadObject and one Serialize on the stack); a new object beyond it
  // raises badIndex. 0 refuses every new object. A depth above
  // nHardMaxLoadDepth sets nHardMaxLoadDepth, so that GetMaxLoadDepth and
  // SetLimit(limitLoadDepth, -1) always answer the same.
  //@{
  void SetMaxLoadDepth(unsigned nDepth);
  unsigned GetMaxLoadDepth() const;
  //@}

  // The load depth limit of a new archive: a chain this deep loads on a
  // 4 MiB thread stack in every build type (the measured cost per level is
  // in mcl_carcobj.h).
  enum : unsigned { nDefaultMaxLoadDepth = 2500 };

  // A class read while loading (internal, mcl_carcobj_internal.h).
  using CLoadClass = mcl::detail::CLoadClass;
  // The graph's bookkeeping (internal, mcl_carcobj_internal.h).
  using CGraphBook = mcl::detail::CGraphBook;
  CGraphBook m_graphBook;    // see CGraphBook
  unsigned m_nLoadDepth = 0; // objects whose Serialize is loading now
  unsigned m_nMaxLoadDepth = nDefaultMaxLoadDepth; // see SetMaxLoadDepth

  // ---- end of object graph ----

  // ---- failure state and limits ----

  // 1 once a write to the file failed or a store dropped or altered data
  // (see the header comment): the file then lacks what that store and every
  // later one were given. 0 while every byte stored got to the file, and
  // for a loading archive unless something was stored to it. Valid for the
  // whole life of the archive, after Close and Abort too. This archive's
  // state alone: no other archive or thread changes it.
  int IsFailed() const { return m_bFailed; }

  // Run-time limits of one archive, in the manner of sqlite3_limit.
  enum LimitId {
    // The longest string (bytes) that loading a CTOV_CString, a map key or a
    // run of strings accepts; longer ones raise the memory exception (1).
    limitStringLength = 0,
    // The largest index the object numbering hands out; CheckCount raises
    // badIndex (5) beyond it.
    limitMapCount = 1,
    // The load depth limit, the same setting as SetMaxLoadDepth.
    limitLoadDepth = 2,
    // The most elements of one count that may load without consuming a byte
    // of the stream (a std::vector of a class whose Serialize reads
    // nothing): beyond it the load raises badIndex (5), so that a count of
    // 2^32 - 1 in 8 bytes cannot make billions of elements. Elements that
    // consume bytes are bounded by the stream itself and not counted.
    limitEmptyElements = 3,
  };
  // The defaults of a new archive, which are also the largest values a
  // limit takes.
  enum : unsigned {
    nDefaultMaxStringLength = 0x7FFFFFFF, // 2 GiB - 1, what a string holds
    nDefaultMaxMapCount = 0x3FFFFFFD,
    nHardMaxLoadDepth = 0x7FFFFFFF,
    nDefaultMaxEmptyElements = 65536, // at most 0x7FFFFFFF
  };
  // Sets the limit nLimitId to nNewValue and returns its previous value.
  // A negative nNewValue only returns the value; one above the largest value
  // the limit takes sets that largest value. An unknown nLimitId changes
  // nothing and returns -1.
  int SetLimit(int nLimitId, int nNewValue);

  // The byte offset of the archive's logical position in its stream: the
  // bytes loaded (handed out) or stored so far, counted from where the file
  // stood when the archive was built. The failure texts of a loading
  // archive name it. Costs nothing on the value paths: the file transfers
  // keep the count, and the cursor's place in the buffer is added here.
  unsigned long long GetStreamOffset() const;

  int m_bFailed = 0;                                       // see IsFailed
  unsigned m_nMaxStringLength = nDefaultMaxStringLength;   // limitStringLength
  unsigned m_nMaxMapCount = nDefaultMaxMapCount;           // limitMapCount
  unsigned m_nMaxEmptyElements = nDefaultMaxEmptyElements; // limitEmptyElements
  // Loading: the first entry of the load array from which a failed nested
  // load has deleted every object, as long as no object was made since;
  // 0 otherwise (see mcl_carcobj.cpp).
  unsigned m_nDiscardedFrom = 0;
  // Bytes moved through the file: read into the archive (less those given
  // back by Flush) or handed to the file's Write; see GetStreamOffset.
  std::uint64_t m_nFileBytes = 0;

  // ---- fast-path limits ----
  // Not part of the interface, and public only because the layout checks
  // below need a standard-layout class: no caller sets them. While the
  // archive has a buffer, the limit of its direction is m_lpBufMax and the
  // other one is null; without a buffer (after Abort) both are null. So one
  // comparison of m_lpBufCur with a limit (fitsBelow) covers the direction,
  // the presence of the buffer and the room, and the inline operators read
  // two members per value instead of four. Every operation that moves
  // m_lpBufMax or m_lpBufStart sets them again.
  unsigned char *m_lpStoreLimit = nullptr; // storing: m_lpBufMax, else null
  unsigned char *m_lpLoadLimit = nullptr;  // loading: m_lpBufMax, else null

  // ---- ownership and schemas of the object graph ----
  // Implemented in mcl_carcobj.cpp and documented in mcl_carcobj.h.

  // The schema of the object whose Serialize runs now, for the whole of it
  // (its bases' Serialize and nested members included), not consumed:
  // loading, the schema stored with its class; storing, the schema its
  // class record writes. 0xFFFFFFFF while no object's Serialize runs.
  unsigned GetSerializeSchema() const { return m_nSerializeSchema; }
  // Says whether the raw pointers of every class loaded through this
  // archive own the objects they load, as a class can say for itself with
  // MCL_OWNS_LOADED_OBJECTS (mcl_carcobj.h); 0 by default. Returns the
  // previous setting; a negative value only asks.
  int SetRawPointersOwn(int bOwn);

  // The records behind the two members below (mcl_carcobj.cpp): a level of
  // the loading recursion, on its stack, and the owner book.
  struct CLoadLevel;
  struct COwnerBook;
  // Storing: the class of the object whose Serialize runs (null while none
  // does).
  CTOV_CRuntimeClass const *m_pSerializeClass = nullptr;
  unsigned m_nSerializeSchema = 0xFFFFFFFFu; // see GetSerializeSchema
  int m_bRawPointersOwn = 0;                 // see SetRawPointersOwn
  // Loading: the innermost object whose Serialize runs, or null.
  CLoadLevel *m_pLoadLevel = nullptr;
  // Loading: who holds each object made by loading; made on the first
  // owning reference, released by Abort.
  COwnerBook *m_pOwnerBook = nullptr;

  CTOV_CArchiveTrace *m_pTrace = nullptr; // see SetTrace; not owned

  // Loading over a file that is exactly CTOV_CMemFile: the start of the
  // window of the file's block that stands for the buffer (m_lpBufCur and
  // m_lpBufMax then point into the block, not into m_lpBufStart's buffer);
  // null while the buffer is the archive's own. See the buffer invariant.
  unsigned char *m_lpViewStart = nullptr;
};

static_assert(offsetof(CTOV_CArchive, m_pReserved) == 0 &&
                  offsetof(CTOV_CArchive, m_nReserved) <
                      offsetof(CTOV_CArchive, m_bDirectBuffer) &&
                  offsetof(CTOV_CArchive, m_bDirectBuffer) <
                      offsetof(CTOV_CArchive, m_nObjectSchema) &&
                  offsetof(CTOV_CArchive, m_nObjectSchema) <
                      offsetof(CTOV_CArchive, m_strFileName) &&
                  offsetof(CTOV_CArchive, m_strFileName) <
                      offsetof(CTOV_CArchive, m_nMode) &&
                  offsetof(CTOV_CArchive, m_nMode) <
                      offsetof(CTOV_CArchive, m_bUserBuf) &&
                  offsetof(CTOV_CArchive, m_bUserBuf) <
                      offsetof(CTOV_CArchive, m_nBufSize) &&
                  offsetof(CTOV_CArchive, m_nBufSize) <
                      offsetof(CTOV_CArchive, m_pFile) &&
                  offsetof(CTOV_CArchive, m_pFile) <
                      offsetof(CTOV_CArchive, m_lpBufCur) &&
                  offsetof(CTOV_CArchive, m_lpBufCur) <
                      offsetof(CTOV_CArchive, m_lpBufMax) &&
                  offsetof(CTOV_CArchive, m_lpBufMax) <
                      offsetof(CTOV_CArchive, m_lpBufStart) &&
                  offsetof(CTOV_CArchive, m_lpBufStart) <
                      offsetof(CTOV_CArchive, m_nMapCount) &&
                  offsetof(CTOV_CArchive, m_nMapCount) <
                      offsetof(CTOV_CArchive, m_pStoreMap) &&
                  offsetof(CTOV_CArchive, m_pStoreMap) ==
                      offsetof(CTOV_CArchive, m_pLoadArray) &&
                  offsetof(CTOV_CArchive, m_pStoreMap) <
                      offsetof(CTOV_CArchive, m_pAttachedObject) &&
                  offsetof(CTOV_CArchive, m_pAttachedObject) <
                      offsetof(CTOV_CArchive, m_nGrowSize) &&
                  offsetof(CTOV_CArchive, m_nGrowSize) <
                      offsetof(CTOV_CArchive, m_nHashSize),
              "the archive's members lie in their documented order");

namespace mcl::detail {
// Where the archive's members lie on this host. The inline value operators
// read m_lpBufCur and the fast-path limits (those of earlier releases
// m_nMode and the three buffer pointers), so these places are part of the
// interface; members added later go behind m_nMaxMapCount.
constexpr std::size_t alignTo(std::size_t n, std::size_t a) {
  return (n + a - 1) / a * a;
}
struct ArchiveLayout {
  static constexpr std::size_t P = sizeof(void *);
  static constexpr std::size_t nFileName = alignPtr(P + 12);
  static constexpr std::size_t nMode = nFileName + sizeof(CTOV_CString);
  static constexpr std::size_t nFile = alignPtr(nMode + 12);
  static constexpr std::size_t nMapCount = nFile + 4 * P;
  static constexpr std::size_t nStoreMap = alignPtr(nMapCount + 4);
  static constexpr std::size_t nGrowSize = nStoreMap + 2 * P;
  static constexpr std::size_t nGraphBook = alignPtr(nGrowSize + 8);
  static constexpr std::size_t nLoadDepth =
      nGraphBook + sizeof(CTOV_CArchive::CGraphBook);
  static constexpr std::size_t nFileBytes =
      alignTo(nLoadDepth + 28, alignof(std::uint64_t));
  static constexpr std::size_t nLimits = alignPtr(nFileBytes + 8);
  static constexpr std::size_t nSerialize = nLimits + 2 * P;
  static constexpr std::size_t nLoadLevel = alignPtr(nSerialize + P + 8);
  static constexpr std::size_t nTrace = nLoadLevel + 2 * P;
  static constexpr std::size_t nEnd = nTrace + 2 * P;
};
} // namespace mcl::detail

static_assert(
    sizeof(CTOV_CArchive::CGraphBook) ==
            mcl::detail::alignPtr(6 * sizeof(void *) + 20) &&
        offsetof(CTOV_CArchive, m_nReserved) == sizeof(void *) &&
        offsetof(CTOV_CArchive, m_bDirectBuffer) == sizeof(void *) + 4 &&
        offsetof(CTOV_CArchive, m_nObjectSchema) == sizeof(void *) + 8 &&
        offsetof(CTOV_CArchive, m_strFileName) ==
            mcl::detail::ArchiveLayout::nFileName &&
        offsetof(CTOV_CArchive, m_nMode) == mcl::detail::ArchiveLayout::nMode &&
        offsetof(CTOV_CArchive, m_bUserBuf) ==
            mcl::detail::ArchiveLayout::nMode + 4 &&
        offsetof(CTOV_CArchive, m_nBufSize) ==
            mcl::detail::ArchiveLayout::nMode + 8 &&
        offsetof(CTOV_CArchive, m_pFile) == mcl::detail::ArchiveLayout::nFile &&
        offsetof(CTOV_CArchive, m_lpBufCur) ==
            mcl::detail::ArchiveLayout::nFile + sizeof(void *) &&
        offsetof(CTOV_CArchive, m_lpBufMax) ==
            mcl::detail::ArchiveLayout::nFile + 2 * sizeof(void *) &&
        offsetof(CTOV_CArchive, m_lpBufStart) ==
            mcl::detail::ArchiveLayout::nFile + 3 * sizeof(void *) &&
        offsetof(CTOV_CArchive, m_nMapCount) ==
            mcl::detail::ArchiveLayout::nMapCount &&
        offsetof(CTOV_CArchive, m_pStoreMap) ==
            mcl::detail::ArchiveLayout::nStoreMap &&
        offsetof(CTOV_CArchive, m_pAttachedObject) ==
            mcl::detail::ArchiveLayout::nStoreMap + sizeof(void *) &&
        offsetof(CTOV_CArchive, m_nGrowSize) ==
            mcl::detail::ArchiveLayout::nGrowSize &&
        offsetof(CTOV_CArchive, m_nHashSize) ==
            mcl::detail::ArchiveLayout::nGrowSize + 4 &&
        offsetof(CTOV_CArchive, m_graphBook) ==
            mcl::detail::ArchiveLayout::nGraphBook &&
        offsetof(CTOV_CArchive, m_nLoadDepth) ==
            mcl::detail::ArchiveLayout::nLoadDepth &&
        offsetof(CTOV_CArchive, m_nMaxLoadDepth) ==
            mcl::detail::ArchiveLayout::nLoadDepth + 4 &&
        offsetof(CTOV_CArchive, m_bFailed) ==
            mcl::detail::ArchiveLayout::nLoadDepth + 8 &&
        offsetof(CTOV_CArchive, m_nMaxStringLength) ==
            mcl::detail::ArchiveLayout::nLoadDepth + 12 &&
        offsetof(CTOV_CArchive, m_nMaxMapCount) ==
            mcl::detail::ArchiveLayout::nLoadDepth + 16 &&
        offsetof(CTOV_CArchive, m_nMaxEmptyElements) ==
            mcl::detail::ArchiveLayout::nLoadDepth + 20 &&
        offsetof(CTOV_CArchive, m_nDiscardedFrom) ==
            mcl::detail::ArchiveLayout::nLoadDepth + 24 &&
        offsetof(CTOV_CArchive, m_nFileBytes) ==
            mcl::detail::ArchiveLayout::nFileBytes &&
        offsetof(CTOV_CArchive, m_lpStoreLimit) ==
            mcl::detail::ArchiveLayout::nLimits &&
        offsetof(CTOV_CArchive, m_lpLoadLimit) ==
            mcl::detail::ArchiveLayout::nLimits + sizeof(void *) &&
        offsetof(CTOV_CArchive, m_pSerializeClass) ==
            mcl::detail::ArchiveLayout::nSerialize &&
        offsetof(CTOV_CArchive, m_pLoadLevel) ==
            mcl::detail::ArchiveLayout::nLoadLevel &&
        offsetof(CTOV_CArchive, m_pOwnerBook) ==
            mcl::detail::ArchiveLayout::nLoadLevel + sizeof(void *) &&
        offsetof(CTOV_CArchive, m_pTrace) ==
            mcl::detail::ArchiveLayout::nTrace &&
        offsetof(CTOV_CArchive, m_lpViewStart) ==
            mcl::detail::ArchiveLayout::nTrace + sizeof(void *) &&
        sizeof(CTOV_CArchive) ==
            mcl::detail::alignTo(mcl::detail::ArchiveLayout::nEnd,
                                 alignof(void *) > alignof(std::uint64_t)
                                     ? alignof(void *)
                                     : alignof(std::uint64_t)),
    "the archive's exact layout on this host");

// The value operators: a 4-byte value (big-endian) or one byte. An unsigned
// long above 0xFFFFFFFF (where it is 64 bits wide) does not fit: nothing is
// stored, and the archive fails with one report. The inline part handles the
// common case, a buffer in the right direction with room for (or holding) the
// whole value, with one comparison of the cursor with the direction's limit and
// the big-endian helper above; everything else, including every report and
// raise, goes through Write / Read on the out-of-line path. The cursor is read
// once and written once, on both paths at the same place (the slow path's
// cursor is read back after it), so that in a caller's loop the compiler
// carries the cursor in a register from one value to the next instead of
// reloading the member it has just stored. Loading raises endOfFile (3, no
// name) when the stream ends inside the value. WriteValues and ReadValues do
// the same for a whole array.
//@{
inline CTOV_CArchive &operator<<(CTOV_CArchive &ar, unsigned long dw) {
  unsigned char *p = ar.m_lpBufCur;
  if (mcl::detail::fitsBelow(p, ar.m_lpStoreLimit, 4) &&
      mcl::detail::fitsIn32Bits(dw)) {
    mcl::detail::storeBigEndian32(p, static_cast<std::uint32_t>(dw));
    p += 4;
  } else {
    ar.WriteLongSlow(dw);
    p = ar.m_lpBufCur;
  }
  ar.m_lpBufCur = p;
  return ar;
}

inline CTOV_CArchive &operator<<(CTOV_CArchive &ar, unsigned char by) {
  unsigned char *p = ar.m_lpBufCur;
  if (mcl::detail::fitsBelow(p, ar.m_lpStoreLimit, 1)) {
    *p++ = by;
  } else {
    ar.WriteByteSlow(by);
    p = ar.m_lpBufCur;
  }
  ar.m_lpBufCur = p;
  return ar;
}

// Raises endOfFile (3, no name) when the stream ends inside the value; the
// bytes read before stay consumed.
inline CTOV_CArchive &operator>>(CTOV_CArchive &ar, unsigned long &dw) {
  unsigned char *p = ar.m_lpBufCur;
  if (mcl::detail::fitsBelow(p, ar.m_lpLoadLimit, 4)) {
    dw = mcl::detail::loadBigEndian32(p);
    p += 4;
  } else {
    dw = ar.ReadValueSlow();
    p = ar.m_lpBufCur;
  }
  ar.m_lpBufCur = p;
  return ar;
}

inline CTOV_CArchive &operator>>(CTOV_CArchive &ar, unsigned char &by) {
  unsigned char *p = ar.m_lpBufCur;
  if (mcl::detail::fitsBelow(p, ar.m_lpLoadLimit, 1)) {
    by = *p++;
  } else {
    by = ar.ReadByteSlow();
    p = ar.m_lpBufCur;
  }
  ar.m_lpBufCur = p;
  return ar;
}
//@}

namespace mcl::detail {
template <class T> struct NoLoadOperator : std::false_type {};
} // namespace mcl::detail

// Loading into any other arithmetic or enumeration type (int, short, bool,
// char, long, an enumeration, std::uint32_t) stops the compile with one
// message that names what to use instead; the two value operators above are
// exact matches and win over this template.
template <class T, std::enable_if_t<
                       std::is_arithmetic_v<T> || std::is_enum_v<T>, int> = 0>
CTOV_CArchive &operator>>(CTOV_CArchive &ar, T &) {
  static_assert(mcl::detail::NoLoadOperator<T>::value,
                "no value operator for this type: load it with Transfer(ar, x) "
                "(<mcl/mcl_carcxfer.h>), or load an unsigned long (4 bytes) or "
                "unsigned char (1 byte) and convert");
  return ar;
}

// The length in its form, then the string's m_len bytes with one Write.
MCL_EXPORT CTOV_CArchive &operator<<(CTOV_CArchive &ar,
                                     CTOV_CString const &str);
namespace mcl::detail {
// The string form of n bytes at pch, as operator<<(CTOV_CString) stores a
// string of those bytes (other texts, such as a std::string, store so too).
// A length above 0xFFFFFFFF, which the form cannot hold, stores nothing and
// fails the archive with one report.
MCL_EXPORT void StoreStringForm(CTOV_CArchive &ar, char const *pch,
                                std::size_t n);
} // namespace mcl::detail
// Loads a length and that many bytes, which become the string's exact
// content. When the stream ends inside the bytes: raises endOfFile (3, no
// name), the string is unchanged and nothing leaks. The bytes are collected
// in chunks that grow as they arrive, so a lying length costs no more memory
// than the bytes really read; bytes that arrive but exceed what a string can
// hold (2^31 - 1) raise the memory exception.
MCL_EXPORT CTOV_CArchive &operator>>(CTOV_CArchive &ar, CTOV_CString &str);

// Loads (when the archive is loading) or stores the nCount strings from
// pElements on, in order; a count of 0 or less does nothing.
MCL_EXPORT void SerializeElements(CTOV_CArchive &ar, CTOV_CString *pElements,
                                  int nCount);

#endif

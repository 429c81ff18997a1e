//===- mcl_carctrace.h - What an archive stored or loaded -*- C++ -*-===//
//
// A trace shows every operation of one archive as it happens, storing and
// loading alike: its byte offset, its kind and width, its value, and where it
// stands (the chain of objects being stored or loaded and the operation's
// place in the innermost object's Serialize). Given to an archive before its
// first operation:
//
//   CTOV_CTraceRecorder trace;          // keeps every operation
//   ar.SetTrace(&trace);
//   ... a load raises ...
//   trace.Print(stderr);                // the listing, ending at the failure
//
// CTOV_CArchiveTrace is the sink: one virtual call per operation, and one
// when the archive raises. An operation is what a Serialize asked for, once:
// a 4-byte value, a count (whatever its form), a string (prefix and bytes), an
// object reference (its tag, class record and index), a run of WriteValues;
// the values that make it up are not reported again. The data an operation
// points to (bytes, text, frames) lives only during the call: a sink that
// keeps it copies it (CTOV_CTraceRecorder does).
//
// AfxCheckRoundTrip stores an object (or what a pair of functions stores)
// into memory, loads it back with a trace on each side and reports the first
// operation where loading differs from storing, the bytes left over, and the
// objects whose load consumed other bytes than their store; one line per
// class in a test suite: EXPECT_EQ("", AfxCheckRoundTrip(&obj).m_strReport).
//
// Cost: an archive without a trace takes its inline fast paths unchanged.
// A traced archive sends every value down the out-of-line path (its fast-path
// limits are null), where the trace costs one test; a traced operation costs
// a virtual call and copies at most nMaxOpBytes of its bytes.
// The trace is not owned by the archive and must outlive its use.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CARCTRACE_H
#define ZORVAMCL_MCL_CARCTRACE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <mcl/mcl_carccore.h>
#include <mcl/mcl_export.h>

class CTOV_CObject;
struct CTOV_CRuntimeClass;

// One object being stored or loaded: an element of an operation's chain.
struct CTOV_CTraceFrame {
  char const *pszClassName;  // the class's stream name (empty for none)
  unsigned nSchema;          // storing: the class's; loading: the stored one
  unsigned long nIndex;      // the object's index in the archive's numbering
  unsigned nOps;             // operations of its Serialize so far
  unsigned long long nStart; // offset where its Serialize began
  CTOV_CObject *pObject;     // the object
  unsigned long nSerial;     // internal: which frame this is
};

// One operation, as the sink receives it.
struct CTOV_CTraceOp {
  // What an operation is, and so how wide it is.
  enum Kind {
    byteValue,     // operator<< / >> (unsigned char): 1 byte
    value4,        // operator<< / >> (unsigned long): 4 bytes
    value8,        // an 8-byte integer of Transfer: 8 bytes
    count,         // WriteCount / ReadCount: 4 or 8 bytes
    string,        // a CTOV_CString or std::string: prefix and bytes
    text,          // WriteString: the text's bytes
    line,          // ReadString: one line (or part of one)
    bytes,         // raw Write / Read
    bulkRun,       // WriteValues / ReadValues: nValue 4-byte values
    classRecord,   // a new-class tag and its record (name, schema)
    classRef,      // a reference to a class stored before
    newObject,     // a new object of class pszText, index nValue
    backReference, // an object stored before, index nValue
    nullObject,    // the null object
    reference,     // a reference that fits none of the above (failed)
    nKinds         // the number of kinds
  };
  int nKind;                   // Kind
  int bStoring;                // 1 storing, 0 loading
  int bComplete;               // 0 when a raise ended the operation
  unsigned long long nOffset;  // byte offset of its first byte
  unsigned long long nWidth;   // its bytes in the stream (loading: read)
  unsigned char const *pBytes; // its first nBytes bytes
  unsigned nBytes;             // min(nWidth, nMaxOpBytes)
  std::uint64_t nValue; // the value; the count; a string's length; the index
                        // of an object or class; a run's number of values
  char const *pszText;  // a string's or text's bytes, a class name, or empty
  unsigned nText;       // the bytes at pszText (those kept: a prefix)
  unsigned nSchema;     // class record, class reference, new object
  unsigned nDepth;      // objects being stored or loaded around it
  CTOV_CTraceFrame const *pFrames; // [0] outermost .. [nDepth-1] innermost
  unsigned nMember; // its position in the innermost object's Serialize
                    // (1 for the first), or among the top-level operations
};

// A raise of the archive that ended the trace's current operation.
struct CTOV_CTraceFailure {
  int nCode;                       // the raise's code
  char const *pszDetail;           // its detail text
  unsigned long long nOffset;      // the archive's offset when it raised
  unsigned nDepth;                 // the chain at the raise
  CTOV_CTraceFrame const *pFrames; // outermost first, nDepth of them
};

// The sink. Derive and override OnOperation (and OnFailure). One trace serves
// one archive at a time. The members below are its bookkeeping, public only
// for the archive's hooks; a sink leaves them alone.
class MCL_EXPORT CTOV_CArchiveTrace {
public:
  enum : unsigned { nMaxOpBytes = 512 }; // bytes of an operation kept
  // A trace with no operation open and an empty chain.
  CTOV_CArchiveTrace();
  // Releases the bookkeeping; the archive must not use the trace any more.
  virtual ~CTOV_CArchiveTrace();
  CTOV_CArchiveTrace(CTOV_CArchiveTrace const &) = delete;
  CTOV_CArchiveTrace &operator=(CTOV_CArchiveTrace const &) = delete;

  // Each operation once it is complete (or ended by a raise).
  virtual void OnOperation(CTOV_CTraceOp const &op) = 0;
  // A raise of the archive (after the operation it ended); nothing by default.
  virtual void OnFailure(CTOV_CTraceFailure const &failure);
  // A new object's Serialize ended (returned, or left by a raise that
  // unwinds) at offset nEnd; frame.nStart is where it began. Nothing by
  // default.
  virtual void OnObjectEnd(CTOV_CTraceFrame const &frame,
                           unsigned long long nEnd);

  // ---- bookkeeping of the hooks ----
  unsigned long m_nOpen = 0;   // serial of the open operation, 0 for none
  unsigned long m_nSerial = 0; // last serial handed out
  int m_nOpenKind = 0;         // its kind (reference for object references)
  int m_bStoring = 0;          // the direction of the traced archive
  unsigned long long m_nOpenOffset = 0;   // where it began
  unsigned long long m_nOpenWidth = 0;    // its bytes so far
  std::uint64_t m_nOpenValue = 0;         // a value the hook passed (bulk runs)
  std::vector<unsigned char> m_bytes;     // the open operation's first bytes
  std::vector<CTOV_CTraceFrame> m_frames; // the chain, outermost first
  std::vector<char const *> m_names;      // class name by object index
  unsigned m_nTopOps = 0;                 // top-level operations so far
  int m_bReentered = 0; // the archive's call inside TraceWriteObject/ReadObject
};

// A sink that keeps every operation and the first failure, and prints them.
class MCL_EXPORT CTOV_CTraceRecorder : public CTOV_CArchiveTrace {
public:
  // A kept operation: its copy, with the chain as text.
  struct COp {
    int nKind;                            // as in CTOV_CTraceOp
    int bStoring;                         // as in CTOV_CTraceOp
    int bComplete;                        // as in CTOV_CTraceOp
    unsigned long long nOffset;           // as in CTOV_CTraceOp
    unsigned long long nWidth;            // as in CTOV_CTraceOp
    std::uint64_t nValue;                 // as in CTOV_CTraceOp
    unsigned nSchema;                     // as in CTOV_CTraceOp
    unsigned nDepth;                      // as in CTOV_CTraceOp
    unsigned nMember;                     // as in CTOV_CTraceOp
    std::string strBytes;                 // the first bytes kept (at most 64)
    std::string strText;                  // the text kept (at most 64 bytes)
    std::vector<CTOV_CTraceFrame> frames; // the chain, outermost first
  };
  // A new object, from the end of its Serialize.
  struct CObject {
    CTOV_CTraceFrame frame;  // the object, its class and where it began
    unsigned long long nEnd; // offset where its Serialize ended
  };
  // Keeps a copy of op in m_ops.
  void OnOperation(CTOV_CTraceOp const &op) override;
  // Keeps the first failure.
  void OnFailure(CTOV_CTraceFailure const &failure) override;
  // Keeps the object in m_objects.
  void OnObjectEnd(CTOV_CTraceFrame const &frame,
                   unsigned long long nEnd) override;

  // The listing: one line per operation (offset, up to 8 bytes in hex, kind,
  // value, the object path), indented by depth, and, when the archive
  // raised, a last line with the failure's detail and path.
  std::string Listing() const;
  // Writes Listing() to f.
  void Print(std::FILE *f) const;
  // The listing's two head lines (for a storing or a loading trace).
  static std::string ListingHead(bool bStoring);
  // The listing's line of one operation, with its newline.
  static std::string ListingLine(COp const &op);
  // The listing's failure line with its newline; empty without failure.
  std::string FailureLine() const;

  std::vector<COp> m_ops;                  // every operation, in order
  std::vector<CObject> m_objects;          // in the order their Serialize ended
  int m_bFailed = 0;                       // 1 once OnFailure was called
  int m_nFailureCode = 0;                  // the first failure's code
  std::string m_strFailure;                // its detail
  unsigned long long m_nFailureOffset = 0; // the offset at the raise
  std::vector<CTOV_CTraceFrame> m_failureFrames; // the chain at the raise
};

// The words for an operation of a recorder ("a 4-byte value 70000"), with
// or without its value.
MCL_EXPORT std::string AfxDescribeTraceOp(CTOV_CTraceRecorder::COp const &op,
                                          bool bWithValue);
// The path of a chain ("Note (schema 2)", outer objects first, joined by
// " > "; "top level" for none).
MCL_EXPORT std::string
AfxDescribeTracePath(std::vector<CTOV_CTraceFrame> const &frames);

// What AfxCheckRoundTrip found. m_strReport holds one line per finding and
// is empty when loading mirrored storing exactly.
struct CTOV_CRoundTripReport {
  int m_bMirrors = 1;                 // 1 when nothing below was found
  std::string m_strFirst;             // the first differing operation
  unsigned long long m_nLeftOver = 0; // bytes stored but not loaded
  std::vector<std::string> m_objects; // objects loaded with other widths
  std::string m_strFailure;           // the load's raise, if any
  std::string m_strReport;            // all findings, one per line
  // The storing side's trace (never null).
  std::shared_ptr<CTOV_CTraceRecorder> m_pStored =
      std::make_shared<CTOV_CTraceRecorder>();
  // The loading side's trace (never null).
  std::shared_ptr<CTOV_CTraceRecorder> m_pLoaded =
      std::make_shared<CTOV_CTraceRecorder>();
};

// Stores pObject with WriteObject into a CTOV_CMemFile, loads it back with
// ReadObject, tracing both, and compares. The loaded copy (every object the
// load made) is deleted; a failed load deletes its own. Raises nothing: a
// raise while loading is a finding. pObject null: a report of the null
// object (which mirrors).
MCL_EXPORT CTOV_CRoundTripReport AfxCheckRoundTrip(CTOV_CObject const *pObject);
// The same for any stream: store(ar) on a storing archive, load(ar) on a
// loading one over the stored bytes. Objects that load makes belong to it.
MCL_EXPORT CTOV_CRoundTripReport
AfxCheckRoundTrip(std::function<void(CTOV_CArchive &)> const &store,
                  std::function<void(CTOV_CArchive &)> const &load);

namespace mcl::detail {

// The hooks of the archive (mcl_carccore.cpp, mcl_carcobj.cpp). Each begins
// with `if (ar.m_pTrace)`, so an untraced archive pays one test.
MCL_EXPORT unsigned long TraceBegin(CTOV_CArchive &ar, int nKind) noexcept;
MCL_EXPORT void TraceEnd(CTOV_CArchive &ar, unsigned long nSerial,
                         bool bComplete) noexcept;
MCL_EXPORT void TraceWrite(CTOV_CArchive &ar, void const *p, unsigned n);
MCL_EXPORT unsigned TraceRead(CTOV_CArchive &ar, void *p, unsigned n);
MCL_EXPORT void TraceFailure(CTOV_CArchive const &ar, int nCode,
                             char const *pszDetail) noexcept;
MCL_EXPORT unsigned long TraceObjectBegin(CTOV_CArchive &ar,
                                          CTOV_CObject *pObject,
                                          CTOV_CRuntimeClass const *pClass,
                                          unsigned nSchema,
                                          unsigned long nIndex) noexcept;
MCL_EXPORT void TraceObjectEnd(CTOV_CArchive &ar,
                               unsigned long nSerial) noexcept;
// WriteObject and ReadObject of a traced archive: the reference as one
// operation, the archive's own call made inside it. TraceReentered is 1
// (once) for that inner call, so that it does not come here again.
MCL_EXPORT void TraceWriteObject(CTOV_CArchive &ar, CTOV_CObject const *p);
MCL_EXPORT CTOV_CObject *TraceReadObject(CTOV_CArchive &ar,
                                         CTOV_CRuntimeClass const *pRequested);
MCL_EXPORT int TraceReentered(CTOV_CArchive &ar) noexcept;
// A new object's Serialize, called by the archive, with the object as the
// innermost of the chain while it runs.
MCL_EXPORT void TraceSerialize(CTOV_CArchive &ar, CTOV_CObject *pObject,
                               CTOV_CRuntimeClass const *pClass,
                               unsigned nSchema, unsigned long nIndex);

// Deletes the objects that loading made at the entries from nFirst on and
// that no owner holds (their owners delete the others), and nulls their
// entries, as a failed load does: for a loader that made a graph only to
// look at it (the round-trip check, zorvamcl-dump).
MCL_EXPORT void DiscardLoaded(CTOV_CArchive &ar, unsigned nFirst);

// One operation of a traced archive, from construction to destruction;
// nothing at all for an archive without a trace. Operations nested in an
// open one (the values of a count) are part of it. Ended by a raise that
// unwinds, the operation is reported incomplete.
class CTraceScope {
public:
  CTraceScope(CTOV_CArchive &ar, int nKind)
      : m_ar(ar), m_nSerial(ar.m_pTrace ? TraceBegin(ar, nKind) : 0) {}
  ~CTraceScope() {
    if (m_nSerial)
      TraceEnd(m_ar, m_nSerial, std::uncaught_exceptions() == m_nUncaught);
  }
  CTraceScope(CTraceScope const &) = delete;
  CTraceScope &operator=(CTraceScope const &) = delete;
  // A value the operation reports beside its bytes (a bulk run's length).
  void SetValue(std::uint64_t v) {
    if (m_nSerial && m_ar.m_pTrace && m_ar.m_pTrace->m_nOpen == m_nSerial)
      m_ar.m_pTrace->m_nOpenValue = v;
  }

private:
  CTOV_CArchive &m_ar;
  unsigned long m_nSerial;
  int m_nUncaught = m_nSerial ? std::uncaught_exceptions() : 0;
};

// A new object while its Serialize runs: reports the reference that
// announced it and makes it the innermost of the chain.
class CTraceObject {
public:
  CTraceObject(CTOV_CArchive &ar, CTOV_CObject *pObject,
               CTOV_CRuntimeClass const *pClass, unsigned nSchema,
               unsigned long nIndex)
      : m_ar(ar),
        m_nSerial(ar.m_pTrace
                      ? TraceObjectBegin(ar, pObject, pClass, nSchema, nIndex)
                      : 0) {}
  ~CTraceObject() {
    if (m_nSerial)
      TraceObjectEnd(m_ar, m_nSerial);
  }
  CTraceObject(CTraceObject const &) = delete;
  CTraceObject &operator=(CTraceObject const &) = delete;

private:
  CTOV_CArchive &m_ar;
  unsigned long m_nSerial;
};

} // namespace mcl::detail

#endif

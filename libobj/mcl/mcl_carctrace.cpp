//===- mcl_carctrace.cpp - Archive traces, listings, round-trip checks ---===//
#include <mcl/mcl_carctrace.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <exception>

#include <mcl/failure.h>
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/object.h>

namespace {

using Op = CTOV_CTraceOp;

std::uint32_t be32(unsigned char const *p) {
  return mcl::detail::loadBigEndian32(p);
}

// Gives the archive its trace back after a transfer made without it, and
// keeps its fast-path limits null (a refill made meanwhile set them).
struct Reattach {
  CTOV_CArchive &ar;
  CTOV_CArchiveTrace *pTrace;
  // Runs on a normal return and on unwinding alike, so the trace is attached again before the
  // catch blocks of TraceWrite and TraceRead report anything. The limits are cleared here because
  // the transfer itself ran without a trace.
  ~Reattach() {
    ar.m_pTrace = pTrace;
    ar.m_lpStoreLimit = nullptr;
    ar.m_lpLoadLimit = nullptr;
  }
};

// Adds all of n to the width but keeps bytes just up to nMaxOpBytes, so a long transfer reports
// its true size with a shortened copy. Each insert is bounded by the room left, so the subtraction
// cannot wrap, and the constructor's reserve means the insert does not reallocate. p must not be
// null; both callers check it first.
void capture(CTOV_CArchiveTrace &t, void const *p, unsigned n) {
  t.m_nOpenWidth += n;
  std::size_t const nKeep = std::min<std::size_t>(
      n, CTOV_CArchiveTrace::nMaxOpBytes - t.m_bytes.size());
  auto const *b = static_cast<unsigned char const *>(p);
  t.m_bytes.insert(t.m_bytes.end(), b, b + nKeep);
}

// The position an operation takes: the next one of the innermost object,
// or of the top level.
unsigned nextMember(CTOV_CArchiveTrace &t) {
  // The counter is raised before it is returned, so positions start at 1 in a new object, whose
  // frame is pushed with a count of 0. Calling this uses up a position, so call it once for each
  // step.
  return t.m_frames.empty() ? ++t.m_nTopOps : ++t.m_frames.back().nOps;
}

// Hands one operation to the sink.
void emit(CTOV_CArchiveTrace &t, Op op, unsigned nMember) {
  op.bStoring = t.m_bStoring;
  op.nDepth = static_cast<unsigned>(t.m_frames.size());
  // The sink gets a pointer into the live frame vector, good just for the duration of the call. A
  // sink that keeps the frames has to copy them, as CTOV_CTraceRecorder does.
  op.pFrames = t.m_frames.empty() ? nullptr : t.m_frames.data();
  op.nMember = nMember;
  if (!op.pszText)
    op.pszText = "";
  try {
    t.OnOperation(op);
  } catch (...) {
    // A sink that throws loses its operation; the archive goes on.
  }
}

// Decodes the open operation from its bytes and reports it. bNewObject:
// the reference announced a new object (pClass, nSchema, nIndex).
void finish(CTOV_CArchiveTrace &t, bool bComplete, bool bNewObject = false,
            CTOV_CRuntimeClass const *pClass = nullptr, unsigned nSchema = 0,
            unsigned long nIndex = 0) {
  Op op{};
  op.nKind = t.m_nOpenKind;
  op.bComplete = bComplete ? 1 : 0;
  op.nOffset = t.m_nOpenOffset;
  op.nWidth = t.m_nOpenWidth;
  op.pBytes = t.m_bytes.data();
  op.nBytes = static_cast<unsigned>(t.m_bytes.size());
  // Closed before anything reaches the sink. From here on a TraceEnd that carries this operation's
  // serial finds no match, so one operation is not reported twice. The bytes stay in t.m_bytes
  // until the next TraceBegin clears them, which keeps op.pBytes usable below.
  t.m_nOpen = 0;
  unsigned char const *b = op.pBytes;
  unsigned const n = op.nBytes;
  switch (op.nKind) {
  case Op::byteValue:
    op.nValue = n >= 1 ? b[0] : 0;
    break;
  case Op::value4:
    op.nValue = n >= 4 ? be32(b) : 0;
    break;
  case Op::value8:
    op.nValue = n >= 8 ? std::uint64_t(be32(b)) << 32 | be32(b + 4) : 0;
    break;
  case Op::count:
    // A count takes 4 bytes or 8. In the long form the first word just announces it and the second
    // holds the number, so 00 00 00 05 gives 5, and with 8 bytes captured the value comes from
    // bytes 4 to 7. Fewer than 4 bytes, as after a cut transfer, give 0.
    op.nValue = n >= 8 ? be32(b + 4) : n >= 4 ? be32(b) : 0;
    break;
  // The length sits in one byte; FF there moves it to the next four bytes, and FFFF in those moves
  // it to four more. So 05 means 5 characters after a 1-byte head, and FF 00 00 01 2C means 300
  // after a 5-byte head. A head that was cut short counts as length 0.
  case Op::string: {
    unsigned nHead = 1;
    std::uint64_t nLen = n >= 1 ? b[0] : 0;
    if (nLen == 0xFF) {
      nLen = n >= 5 ? be32(b + 1) : 0;
      nHead = 5;
      if (nLen == 0xFFFF) {
        nLen = n >= 9 ? be32(b + 5) : 0;
        nHead = 9;
      }
    }
    op.nValue = nLen;
    // nValue keeps the length the string claims, while nText is cut to the bytes captured after
    // the head, so readers of pszText must go by nText and expect no terminator.
    if (n > nHead) {
      op.pszText = reinterpret_cast<char const *>(b + nHead);
      op.nText =
          static_cast<unsigned>(std::min<std::uint64_t>(nLen, n - nHead));
    }
    break;
  }
  case Op::text:
  case Op::line:
  case Op::bytes:
    op.nValue = op.nWidth;
    op.pszText = reinterpret_cast<char const *>(b);
    op.nText = n;
    break;
  case Op::bulkRun:
    op.nValue = t.m_nOpenValue;
    break;
  default: { // an object or class reference
    // Leaving here emits nothing and takes no member position, so the numbering of the operations
    // that follow is not disturbed.
    if (n == 0 && bComplete && !bNewObject)
      return; // nothing was written (a reported precondition)
    op.nKind = Op::reference;
    // With fewer than 4 bytes the tag becomes a value that none of the branches below accepts, so
    // the kind stays Op::reference. The same happens to tag 0x8000 and to 0x7FFF without its
    // second word.
    std::uint32_t const tag = n >= 4 ? be32(b) : 0xFFFFFFFF;
    if (tag == 0) {
      op.nKind = Op::nullObject;
    } else if (tag < 0x7FFF) {
      op.nKind = Op::backReference;
      op.nValue = tag;
    } else if (tag == 0x7FFF && n >= 8) {
      std::uint32_t const v = be32(b + 4);
      // Indexes too big for the short tag follow 0x7FFF in a second word, whose top bit tells
      // class from object. Tag 5 is a back reference to 5 and 0x8003 a class reference to 3;
      // 0x7FFF followed by 0x80009000 is a class reference to 0x9000.
      op.nKind = v & 0x80000000u ? Op::classRef : Op::backReference;
      op.nValue = v & 0x7FFFFFFFu;
    } else if (tag > 0x8000 && tag < 0xFFFF) {
      op.nKind = Op::classRef;
      op.nValue = tag & 0x7FFF;
    } else if (tag == 0xFFFF) {
      // A record is laid out as tag, schema, name length and then the name, so the name starts at
      // byte 12. It is cut to the captured bytes and is not terminated.
      op.nKind = Op::classRecord;
      op.nSchema = n >= 8 ? be32(b + 4) : 0;
      std::uint32_t const nLen = n >= 12 ? be32(b + 8) : 0;
      if (n > 12) {
        op.pszText = reinterpret_cast<char const *>(b + 12);
        op.nText = std::min<unsigned>(nLen, n - 12);
      }
    }
    // m_names is filled by TraceObjectBegin, so an index it never recorded is either past the end
    // or a null slot, and the reference is then reported by number alone.
    if (op.nKind == Op::backReference && op.nValue < t.m_names.size() &&
        t.m_names[op.nValue]) {
      op.pszText = t.m_names[op.nValue];
      op.nText = static_cast<unsigned>(std::strlen(op.pszText));
    }
    if (!bNewObject)
      break;
    // Taken once and shared: a class record and the object that follows it are two events but one
    // operation of the enclosing object. Taking a position for each would number the later members
    // wrongly.
    unsigned const nMember = nextMember(t);
    char const *pszName =
        pClass && pClass->m_pszClassName ? pClass->m_pszClassName : "";
    Op obj{};
    obj.nKind = Op::newObject;
    obj.bComplete = 1;
    obj.nOffset = op.nOffset;
    obj.nWidth = op.nWidth;
    obj.pBytes = op.pBytes;
    obj.nBytes = op.nBytes;
    if (op.nKind == Op::classRecord) {
      emit(t, op, nMember);
      // The object is placed just behind its record with no bytes of its own, so the bytes are not
      // counted twice. A 20-byte record at offset 100 gives a new object at offset 120 with width
      // 0. After a plain class reference there is no separate event, and the object keeps the
      // reference's offset and bytes.
      obj.nOffset += op.nWidth; // the record was all of it
      obj.nWidth = 0;
      obj.nBytes = 0;
    }
    obj.nValue = nIndex;
    obj.pszText = pszName;
    obj.nText = static_cast<unsigned>(std::strlen(pszName));
    obj.nSchema = nSchema;
    emit(t, obj, nMember);
    return;
  }
  }
  emit(t, op, nextMember(t));
}

// Opens a raw transfer's own operation unless one is open.
bool openRaw(CTOV_CArchive &ar, CTOV_CArchiveTrace &t) {
  // The result says who must close the operation. When one is already open, the transfer just adds
  // its bytes to it, which is how a string's length and its characters can end up in a single
  // operation.
  if (t.m_nOpen)
    return false;
  mcl::detail::TraceBegin(ar, Op::bytes);
  return true;
}

} // namespace

// The bytes of an operation never need an allocation while it runs.
CTOV_CArchiveTrace::CTOV_CArchiveTrace() { m_bytes.reserve(nMaxOpBytes); }
CTOV_CArchiveTrace::~CTOV_CArchiveTrace() = default;
void CTOV_CArchiveTrace::OnFailure(CTOV_CTraceFailure const &) {}
void CTOV_CArchiveTrace::OnObjectEnd(CTOV_CTraceFrame const &,
                                     unsigned long long) {}

// ---- the archive's hooks ----

unsigned long mcl::detail::TraceBegin(CTOV_CArchive &ar, int nKind) noexcept {
  CTOV_CArchiveTrace &t = *ar.m_pTrace;
  if (t.m_nOpen)
    return 0; // part of the open operation
  // Operations and object frames draw serials from the same counter, so a number that
  // TraceObjectBegin hands out cannot be mistaken for an open operation's. The offset is read now,
  // before any byte moves, so it is that of the operation's first byte.
  t.m_nOpen = ++t.m_nSerial;
  t.m_nOpenKind = nKind;
  t.m_nOpenOffset = ar.GetStreamOffset();
  t.m_nOpenWidth = 0;
  t.m_nOpenValue = 0;
  t.m_bytes.clear();
  return t.m_nOpen;
}

void mcl::detail::TraceEnd(CTOV_CArchive &ar, unsigned long nSerial,
                           bool bComplete) noexcept {
  CTOV_CArchiveTrace *t = ar.m_pTrace;
  // The serial is compared because the operation may have been closed already, by a failure or by
  // the start of an object, and the trace is tested because it may have been detached since
  // TraceBegin.
  if (t && t->m_nOpen == nSerial)
    finish(*t, bComplete);
}

// The bytes are captured before the write, so a write that raises still reports what it was asked
// to store, marked incomplete. The raise is then passed on: tracing does not swallow the archive's
// own failures.
void mcl::detail::TraceWrite(CTOV_CArchive &ar, void const *p, unsigned n) {
  CTOV_CArchiveTrace &t = *ar.m_pTrace;
  bool const bOwn = openRaw(ar, t);
  if (p)
    capture(t, p, n);
  try {
    PassRaisesOn([&] {
      // The guard must be built before the pointer is cleared; in the other order it would save
      // null and the trace would be lost. With the pointer null, Write does not find a trace and
      // so does not come back into TraceWrite.
      Reattach back{ar, ar.m_pTrace};
      ar.m_pTrace = nullptr;
      ar.Write(p, n);
    });
  } catch (...) {
    if (t.m_nOpen)
      finish(t, false);
    throw;
  }
  if (bOwn && t.m_nOpen)
    finish(t, true);
}

unsigned mcl::detail::TraceRead(CTOV_CArchive &ar, void *p, unsigned n) {
  CTOV_CArchiveTrace &t = *ar.m_pTrace;
  bool const bOwn = openRaw(ar, t);
  unsigned nGot = 0;
  try {
    nGot = PassRaisesOn([&] {
      Reattach back{ar, ar.m_pTrace};
      ar.m_pTrace = nullptr;
      return ar.Read(p, n);
    });
  } catch (...) {
    if (t.m_nOpen)
      finish(t, false);
    throw;
  }
  // Unlike a write, the bytes exist only after the transfer, and nGot may be less than n. Just the
  // bytes received are captured, so asking for 100 and getting 60 adds 60 to the width.
  if (p && nGot)
    capture(t, p, nGot);
  if (bOwn && t.m_nOpen)
    finish(t, true);
  return nGot;
}

void mcl::detail::TraceFailure(CTOV_CArchive const &ar, int nCode,
                               char const *pszDetail) noexcept {
  CTOV_CArchiveTrace &t = *ar.m_pTrace;
  // The interrupted operation goes out first, marked incomplete, so a sink has seen where the
  // transfer stopped by the time OnFailure comes.
  if (t.m_nOpen)
    finish(t, false);
  CTOV_CTraceFailure f{nCode, pszDetail ? pszDetail : "", ar.GetStreamOffset(),
                       static_cast<unsigned>(t.m_frames.size()),
                       t.m_frames.empty() ? nullptr : t.m_frames.data()};
  try {
    t.OnFailure(f);
  } catch (...) {
  }
}

unsigned long mcl::detail::TraceObjectBegin(CTOV_CArchive &ar,
                                            CTOV_CObject *pObject,
                                            CTOV_CRuntimeClass const *pClass,
                                            unsigned nSchema,
                                            unsigned long nIndex) noexcept {
  CTOV_CArchiveTrace &t = *ar.m_pTrace;
  char const *pszName =
      pClass && pClass->m_pszClassName ? pClass->m_pszClassName : "";
  try {
    // The reference is finished before the frame is pushed. That reports the new object at its
    // owner's depth and under its owner's next position; pushed first, the object would appear as
    // a member of itself.
    if (t.m_nOpen)
      finish(t, true, true, pClass, nSchema, nIndex);
    // The limit caps the table at 16777216 pointers however large an index is. Objects beyond it
    // are still traced, but back references to them show no name. The pointers are not copies, so
    // the class names must outlive the trace's use of them.
    if (nIndex < 0x1000000) { // names for the back references' lines
      if (t.m_names.size() <= nIndex)
        t.m_names.resize(nIndex + 1, nullptr);
      t.m_names[nIndex] = pszName;
    }
    // The start offset is read after the reference has been transferred, so an object's extent
    // covers its contents and not the tag or class record before them.
    t.m_frames.push_back(CTOV_CTraceFrame{pszName, nSchema, nIndex, 0,
                                          ar.GetStreamOffset(), pObject,
                                          ++t.m_nSerial});
  } catch (...) {
    return 0; // out of memory: this object is not traced as one
  }
  return t.m_nSerial;
}

void mcl::detail::TraceObjectEnd(CTOV_CArchive &ar,
                                 unsigned long nSerial) noexcept {
  CTOV_CArchiveTrace *t = ar.m_pTrace;
  if (!t)
    return;
  // Frames above this one were left by a raise that jumped past them.
  for (std::size_t i = t->m_frames.size(); i-- > 0;) {
    if (t->m_frames[i].nSerial != nSerial)
      continue;
    // A copy is needed because the resize destroys the frame, and the sink is called with the
    // stack already cut back. The resize also drops any frames above this one, and those get no
    // OnObjectEnd. A serial that matches no frame changes nothing.
    CTOV_CTraceFrame const f = t->m_frames[i];
    t->m_frames.resize(i);
    try {
      t->OnObjectEnd(f, ar.GetStreamOffset());
    } catch (...) {
    }
    return;
  }
}

// Reading the flag also clears it, so one setting by TraceWriteObject or TraceReadObject answers
// one query. Objects met deeper in the graph start with the flag down and so get traced in their
// turn.
int mcl::detail::TraceReentered(CTOV_CArchive &ar) noexcept {
  int const b = ar.m_pTrace->m_bReentered;
  ar.m_pTrace->m_bReentered = 0;
  return b;
}

void mcl::detail::TraceWriteObject(CTOV_CArchive &ar, CTOV_CObject const *p) {
  // The scope opens the reference before the archive is called again, so the tag and class bytes
  // written inside gather in one operation until TraceObjectBegin or the end of the scope closes
  // it.
  CTraceScope scope(ar, Op::reference);
  ar.m_pTrace->m_bReentered = 1;
  ar.WriteObject(p);
}

CTOV_CObject *
mcl::detail::TraceReadObject(CTOV_CArchive &ar,
                             CTOV_CRuntimeClass const *pRequested) {
  CTraceScope scope(ar, Op::reference);
  ar.m_pTrace->m_bReentered = 1;
  return ar.ReadObject(pRequested);
}

void mcl::detail::TraceSerialize(CTOV_CArchive &ar, CTOV_CObject *pObject,
                                 CTOV_CRuntimeClass const *pClass,
                                 unsigned nSchema, unsigned long nIndex) {
  CTraceObject object(ar, pObject, pClass, nSchema, nIndex);
  pObject->Serialize(ar);
}

// ---- the recorder ----

void CTOV_CTraceRecorder::OnOperation(CTOV_CTraceOp const &op) {
  COp c;
  c.nKind = op.nKind;
  c.bStoring = op.bStoring;
  c.bComplete = op.bComplete;
  c.nOffset = op.nOffset;
  c.nWidth = op.nWidth;
  c.nValue = op.nValue;
  c.nSchema = op.nSchema;
  c.nDepth = op.nDepth;
  c.nMember = op.nMember;
  // Everything the operation points to lasts just for this call, so it is copied. Bytes and text
  // are cut to 64 each to bound memory, while nWidth and nValue keep the full sizes.
  c.strBytes.assign(reinterpret_cast<char const *>(op.pBytes),
                    std::min(op.nBytes, 64u));
  c.strText.assign(op.pszText, std::min(op.nText, 64u));
  c.frames.assign(op.pFrames, op.pFrames + op.nDepth);
  m_ops.push_back(std::move(c));
}

void CTOV_CTraceRecorder::OnFailure(CTOV_CTraceFailure const &f) {
  // The first failure is kept and later ones are dropped, since those may be no more than
  // consequences of it.
  if (m_bFailed)
    return;
  m_bFailed = 1;
  m_nFailureCode = f.nCode;
  m_strFailure = f.pszDetail;
  m_nFailureOffset = f.nOffset;
  m_failureFrames.assign(f.pFrames, f.pFrames + f.nDepth);
}

void CTOV_CTraceRecorder::OnObjectEnd(CTOV_CTraceFrame const &frame,
                                      unsigned long long nEnd) {
  // Objects are recorded as they finish, so an object nested in another comes before its owner in
  // m_objects.
  m_objects.push_back(CObject{frame, nEnd});
}

namespace {

// Indexed by kind, so the words must stand in the order of Op's enumerators, and a new kind needs
// its word here.
char const *const kKindWords[Op::nKinds] = {
    "byte",      "value",      "value8",   "count", "string",
    "text",      "line",       "bytes",    "run",   "class record",
    "class ref", "new object", "back ref", "null",  "reference"};

// Text shown between quotes: printable ASCII as it is, the rest escaped.
std::string quoted(std::string const &s, std::size_t nMax) {
  // nMax counts bytes of input, not characters shown: one escaped byte such as \x0A takes four.
  // The dots of a shortened text go outside the closing quote, so they cannot be taken for
  // content.
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size() && i < nMax; ++i) {
    unsigned char const c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  out += s.size() > nMax ? "\"..." : "\"";
  return out;
}

std::string number(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%" PRIu64, v);
  return buf;
}

std::string valueText(CTOV_CTraceRecorder::COp const &op) {
  switch (op.nKind) {
  case Op::byteValue:
  case Op::value4:
  case Op::value8:
  case Op::count:
    return number(op.nValue);
  case Op::string:
    // The total is added only when the kept text is shorter than the string. A string of 100 bytes
    // shows 40 characters, the dots and "(100 bytes)"; one of 50 bytes, kept whole, shows 40 and
    // the dots alone.
    return quoted(op.strText, 40) +
           (op.nValue > op.strText.size() && op.nValue > 40
                ? " (" + number(op.nValue) + " bytes)"
                : "");
  case Op::text:
  case Op::line:
  case Op::bytes:
    return number(op.nValue) + " bytes " + quoted(op.strText, 24);
  case Op::bulkRun:
    return number(op.nValue) + " values";
  case Op::classRecord:
    return quoted(op.strText, 64) + " schema " + number(op.nSchema);
  case Op::classRef:
    return "class #" + number(op.nValue);
  case Op::newObject:
    return op.strText + " #" + number(op.nValue) + " (schema " +
           number(op.nSchema) + ")";
  case Op::backReference:
    return "#" + number(op.nValue) +
           (op.strText.empty() ? "" : " " + op.strText);
  default:
    return "";
  }
}

std::string shortPath(std::vector<CTOV_CTraceFrame> const &frames) {
  std::string s;
  for (CTOV_CTraceFrame const &f : frames) {
    if (!s.empty())
      s += " > ";
    s += std::string(f.pszClassName) + "#" + number(f.nIndex);
  }
  return s;
}

} // namespace

std::string CTOV_CTraceRecorder::ListingHead(bool bStoring) {
  return std::string(bStoring ? "stored:\n" : "loaded:\n") +
         "    offset  bytes                        operation\n";
}

std::string CTOV_CTraceRecorder::ListingLine(COp const &op) {
  char head[64];
  std::snprintf(head, sizeof head, "%10llu  ",
                static_cast<unsigned long long>(op.nOffset));
  std::string hex;
  // Eight bytes take 24 columns and the dots two more, all padded to 29. Together with the 12
  // columns of the offset this has to agree with the heading in ListingHead. The max keeps the
  // resize from ever cutting text off.
  for (std::size_t i = 0; i < op.strBytes.size() && i < 8; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X ",
                  static_cast<unsigned char>(op.strBytes[i]));
    hex += b;
  }
  if (op.nWidth > 8)
    hex += "..";
  hex.resize(std::max<std::size_t>(hex.size(), 29), ' ');
  std::string line = head + hex;
  line.append(2 * op.nDepth, ' ');
  std::string kind =
      op.nKind >= 0 && op.nKind < Op::nKinds ? kKindWords[op.nKind] : "?";
  std::string const value = valueText(op);
  if (!value.empty())
    kind.resize(std::max<std::size_t>(kind.size(), 12), ' ');
  line += value.empty() ? kind : kind + " " + value;
  if (!op.bComplete)
    line += " (incomplete)";
  std::string const path = shortPath(op.frames);
  line += "  [" + (path.empty() ? std::string() : path + " ") + "op " +
          number(op.nMember) + "]";
  return line + "\n";
}

std::string CTOV_CTraceRecorder::FailureLine() const {
  if (!m_bFailed)
    return std::string();
  std::string const path = shortPath(m_failureFrames);
  return "failed at byte offset " + number(m_nFailureOffset) +
         (path.empty() ? "" : " in " + path) + " (code " +
         number(static_cast<std::uint64_t>(m_nFailureCode)) +
         "): " + m_strFailure + "\n";
}

std::string CTOV_CTraceRecorder::Listing() const {
  std::string out = ListingHead(m_bStoring != 0);
  for (COp const &op : m_ops)
    out += ListingLine(op);
  return out + FailureLine();
}

void CTOV_CTraceRecorder::Print(std::FILE *f) const {
  std::string const s = Listing();
  std::fwrite(s.data(), 1, s.size(), f);
}

std::string AfxDescribeTraceOp(CTOV_CTraceRecorder::COp const &op,
                               bool bWithValue) {
  std::string s;
  switch (op.nKind) {
  case Op::byteValue:
    s = "a 1-byte value";
    break;
  case Op::value4:
    s = "a 4-byte value";
    break;
  case Op::value8:
    s = "an 8-byte value";
    break;
  case Op::count:
    s = "a count";
    break;
  case Op::string:
    s = "a string";
    break;
  case Op::text:
    s = "a text of " + number(op.nWidth) + " bytes";
    break;
  case Op::line:
    s = "a line of " + number(op.nWidth) + " bytes";
    break;
  case Op::bytes:
    s = number(op.nWidth) + " raw bytes";
    break;
  case Op::bulkRun:
    s = "a run of " + number(op.nValue) + " values";
    break;
  case Op::classRecord:
    s = "a class record";
    break;
  case Op::classRef:
    s = "a class reference";
    break;
  case Op::newObject:
    s = "a new object";
    break;
  case Op::backReference:
    s = "a back reference";
    break;
  case Op::nullObject:
    s = "a null reference";
    break;
  default:
    s = "an object reference";
    break;
  }
  // compare leaves the value out for a load that read another kind or width, because the number
  // would be made from the wrong bytes. Texts, lines, raw bytes and runs carry their size in the
  // phrase already and gain nothing below.
  if (!bWithValue)
    return s;
  switch (op.nKind) {
  case Op::byteValue:
  case Op::value4:
  case Op::value8:
  case Op::count:
    return s + " " + number(op.nValue);
  case Op::string:
    return s + " " + quoted(op.strText, 40);
  case Op::classRecord:
    return s + " " + quoted(op.strText, 64) + " (schema " + number(op.nSchema) +
           ")";
  case Op::newObject:
    return s + " of class " + op.strText;
  case Op::backReference:
    return s + " to object " + number(op.nValue);
  case Op::classRef:
    return s + " to class " + number(op.nValue);
  default:
    return s;
  }
}

std::string AfxDescribeTracePath(std::vector<CTOV_CTraceFrame> const &frames) {
  if (frames.empty())
    return "top level";
  std::string s;
  for (CTOV_CTraceFrame const &f : frames) {
    if (!s.empty())
      s += " > ";
    s += std::string(f.pszClassName) + " (schema " + number(f.nSchema) + ")";
  }
  return s;
}

// ---- the round-trip check ----

namespace {

// The kinds whose bytes are the same form: raw bytes stored as a text (or
// with Write) load as a line (or with Read).
int formOf(int nKind) {
  return nKind == Op::text || nKind == Op::line ? Op::bytes : nKind;
}

bool sameOp(CTOV_CTraceRecorder::COp const &a,
            CTOV_CTraceRecorder::COp const &b) {
  // Offsets are compared too, so a load that reads equal values from shifted places still differs.
  // Depth, member number and the raw bytes are left out; texts are compared by the 64 bytes the
  // recorder kept.
  return formOf(a.nKind) == formOf(b.nKind) && a.nWidth == b.nWidth &&
         a.nValue == b.nValue && a.strText == b.strText &&
         a.nSchema == b.nSchema && a.nOffset == b.nOffset &&
         a.bComplete == b.bComplete;
}

void compare(CTOV_CRoundTripReport &r, unsigned long long nStored,
             unsigned long long nLoadedEnd) {
  using COp = CTOV_CTraceRecorder::COp;
  std::vector<COp> const &s = r.m_pStored->m_ops;
  std::vector<COp> const &l = r.m_pLoaded->m_ops;
  std::size_t i = 0;
  // Stops at the first pair that differs, and just that one is described, since after one wrong
  // width the later operations tend to differ as well. If one side ran out first, its half of the
  // sentence reads "nothing".
  while (i < s.size() && i < l.size() && sameOp(s[i], l[i]))
    ++i;
  if (i < s.size() || i < l.size()) {
    COp const *pS = i < s.size() ? &s[i] : nullptr;
    COp const *pL = i < l.size() ? &l[i] : nullptr;
    COp const &where = pS ? *pS : *pL;
    // If a 4-byte 7 is stored first and loaded as one byte, the text reads "top level operation 1:
    // stored a 4-byte value 7, loaded a 1-byte value, at byte offset 0".
    bool const bSameKind =
        pS && pL && pS->nKind == pL->nKind && pS->nWidth == pL->nWidth;
    std::string t = AfxDescribeTracePath(where.frames) + " operation " +
                    number(where.nMember) + ": stored " +
                    (pS ? AfxDescribeTraceOp(*pS, true) : "nothing") +
                    ", loaded " +
                    (pL ? AfxDescribeTraceOp(*pL, bSameKind) +
                              (pL->bComplete ? "" : " (cut short)")
                        : "nothing") +
                    ", at byte offset " + number(where.nOffset);
    r.m_strFirst = t;
  }
  if (r.m_pLoaded->m_bFailed)
    r.m_strFailure =
        "the load raised (code " +
        number(static_cast<std::uint64_t>(r.m_pLoaded->m_nFailureCode)) +
        ") in " + AfxDescribeTracePath(r.m_pLoaded->m_failureFrames) + ": " +
        r.m_pLoaded->m_strFailure;
  // The comparison comes before the subtraction because both are unsigned. With 24 bytes stored
  // and a load that ended at 20, 4 are left over.
  if (!r.m_pLoaded->m_bFailed && nLoadedEnd < nStored)
    r.m_nLeftOver = nStored - nLoadedEnd;
  // The objects both sides completed, by index (after a failed load the
  // failure says more).
  for (CTOV_CTraceRecorder::CObject const &lo : r.m_pLoaded->m_objects) {
    if (r.m_pLoaded->m_bFailed)
      break;
    for (CTOV_CTraceRecorder::CObject const &so : r.m_pStored->m_objects) {
      if (so.frame.nIndex != lo.frame.nIndex)
        continue;
      // Extents are compared as well as sizes. An object stored from 30 to 50 and loaded from 30
      // to 46 gives 20 against 16 and is listed; so is one of equal size that starts elsewhere. An
      // object completed on one side only has no partner and is passed over.
      unsigned long long const nS = so.nEnd - so.frame.nStart;
      unsigned long long const nL = lo.nEnd - lo.frame.nStart;
      if (nS != nL || so.frame.nStart != lo.frame.nStart)
        r.m_objects.push_back(
            std::string(so.frame.pszClassName) + " (schema " +
            number(so.frame.nSchema) + ") object #" + number(so.frame.nIndex) +
            ": its store wrote " + number(nS) + " bytes from byte offset " +
            number(so.frame.nStart) + ", its load read " + number(nL) +
            " bytes from byte offset " + number(lo.frame.nStart));
      break;
    }
  }
  std::string &rep = r.m_strReport;
  if (!r.m_strFirst.empty())
    rep += r.m_strFirst + "\n";
  if (!r.m_strFailure.empty())
    rep += r.m_strFailure + "\n";
  if (r.m_nLeftOver)
    rep += number(r.m_nLeftOver) + " of the " + number(nStored) +
           " bytes stored were left over after the load\n";
  for (std::string const &o : r.m_objects)
    rep += o + "\n";
  // An empty report is what counts as a match, so each check has to add its text before this
  // point. checkRoundTrip, which adds more afterwards, clears the flag itself.
  r.m_bMirrors = rep.empty() ? 1 : 0;
}

// Runs f under an unwinding frame; the raise's text, or "", comes back.
template <class F> std::string runCaught(F &&f) {
  CTOV_CRaiseFrame frame;
  if (frame.Run(f))
    return std::string();
  // Copied into a string of its own because the text belongs to the local frame, which is gone
  // once this returns.
  return std::string(frame.m_strText.m_pszText ? frame.m_strText.m_pszText
                                               : "");
}

CTOV_CRoundTripReport
checkRoundTrip(std::function<void(CTOV_CArchive &)> const &store,
               std::function<void(CTOV_CArchive &)> const &load,
               bool bDiscard) {
  CTOV_CRoundTripReport r;
  CTOV_CMemFile mem("round trip");
  std::string strStoreFailure;
  {
    CTOV_CArchive ar(&mem, CTOV_CArchive::store);
    ar.SetTrace(r.m_pStored.get());
    // Close runs inside the caught part, so a raise while the last buffered bytes go out counts as
    // a store failure too. The block then ends the archive before the memory file is measured and
    // rewound.
    strStoreFailure = runCaught([&] {
      store(ar);
      ar.Close();
    });
    if (strStoreFailure.empty() && ar.IsFailed())
      strStoreFailure = "a write to memory failed";
  }
  unsigned long long const nStored = mem.GetLength();
  mem.SeekToBegin();
  unsigned long long nLoadedEnd = 0;
  std::string strLoadRaise;
  {
    CTOV_CArchive ar(&mem, CTOV_CArchive::load);
    ar.SetTrace(r.m_pLoaded.get());
    strLoadRaise = runCaught([&] {
      load(ar);
      // Reached only if load returned normally; after a raise the end stays 0.
      nLoadedEnd = ar.GetStreamOffset();
    });
    // Detached first, so that neither the discarding nor the archive's destruction adds operations
    // to the record about to be compared.
    ar.SetTrace(nullptr);
    // A failed load deleted its own objects already.
    if (bDiscard && strLoadRaise.empty())
      mcl::detail::DiscardLoaded(ar, 1);
  }
  compare(r, nStored, nLoadedEnd);
  if (!strLoadRaise.empty() && r.m_strFailure.empty()) {
    // A raise the archive did not make itself (a caller's Serialize).
    r.m_strFailure = "the load raised: " + strLoadRaise;
    r.m_strReport += r.m_strFailure + "\n";
    r.m_bMirrors = 0;
  }
  if (!strStoreFailure.empty()) {
    // The load and the comparison run even after a failed store, so its message is put in front:
    // whatever follows may just be the result of the missing bytes.
    r.m_strReport =
        "the store failed: " + strStoreFailure + "\n" + r.m_strReport;
    r.m_bMirrors = 0;
  }
  return r;
}

} // namespace

CTOV_CRoundTripReport
AfxCheckRoundTrip(std::function<void(CTOV_CArchive &)> const &store,
                  std::function<void(CTOV_CArchive &)> const &load) {
  // No discard here: the load function chose where its objects go, and they stay with the caller.
  return checkRoundTrip(store, load, false);
}

// The pointer ReadObject returns is dropped, so the discard flag is what gets the copy deleted.
// The object passed in is only written.
CTOV_CRoundTripReport AfxCheckRoundTrip(CTOV_CObject const *pObject) {
  // The loaded copy is deleted as a failed load would delete it: the
  // objects no owner holds, whose owned members go with them.
  return checkRoundTrip([&](CTOV_CArchive &ar) { ar.WriteObject(pObject); },
                        [&](CTOV_CArchive &ar) { ar.ReadObject(nullptr); },
                        true);
}

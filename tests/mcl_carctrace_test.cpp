// The archive's trace: the operations it reports storing and loading, the
// listing of a known stream and of a failed load, the round-trip check on
// planted asymmetries and on the example's classes, and that an archive
// without a trace keeps its fast paths.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <mcl/mcl_carctrace.h>
#include <mcl/mcl_carcxfer_memory.h>
#include <mcl/zorvamcl.h>

#include "archive_io.h"

namespace {

using Op = CTOV_CTraceOp;
using mcltest::Bytes;

// How Note's loading half differs from its storing half.
enum Plant { plantNone, plantWidth, plantMissing, plantSchema, plantPointer };
int g_nPlant = plantNone;

// A small storable class with one member of each common form:
//   1 m_text (string)  2 m_nId (4 bytes)  3 m_nWeight (4 bytes)
//   4 m_pNext (object reference)  5 m_nTail (4 bytes)
class Note : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Note);

public:
  CTOV_CString m_text;
  unsigned long m_nId = 0;
  unsigned long m_nWeight = 0;
  Note *m_pNext = nullptr;
  unsigned long m_nTail = 0;

  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      ar << m_text << m_nId << m_nWeight;
      if (g_nPlant == plantPointer)
        ar << static_cast<unsigned long>(m_pNext ? 1 : 0); // not WriteObject
      else
        ar.WriteObject(m_pNext);
      ar << m_nTail;
      return;
    }
    ar >> m_text >> m_nId;
    if (g_nPlant == plantWidth) {
      unsigned char by;
      ar >> by;
      m_nWeight = by;
    } else if (g_nPlant != plantMissing) {
      ar >> m_nWeight;
    }
    m_pNext = static_cast<Note *>(ar.ReadObject(MCL_CLASS_RECORD(Note)));
    // The schema test belongs to both halves; planted, loading alone has it.
    if (g_nPlant != plantSchema || ar.GetObjectSchema() >= 3)
      ar >> m_nTail;
  }
};
MCL_IMPLEMENT_STORABLE(Note, CTOV_CObject, 2);

// Every form the trace names, in one Serialize (Transfer for the 8-byte
// value and the vector).
class Kit : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Kit);

public:
  unsigned char m_by = 0x41;
  std::int64_t m_nBig = -2;
  std::uint32_t m_run[3] = {1, 2, 0x70000};
  unsigned long m_nCount = 70000;

  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, m_by, m_nBig);
    if (ar.IsStoring()) {
      ar.WriteValues(m_run, 3);
      ar.WriteCount(m_nCount);
    } else {
      ar.ReadValues(m_run, 3);
      m_nCount = ar.ReadCount();
    }
  }
};
MCL_IMPLEMENT_STORABLE(Kit, CTOV_CObject, 1);

struct PlantGuard {
  explicit PlantGuard(int n) { g_nPlant = n; }
  ~PlantGuard() { g_nPlant = plantNone; }
};

// a: "a", 7, 70000, -> b, 9; b: "b", 8, 3, null, 10.
struct Pair {
  Note a, b;
  Pair() {
    a.m_text = "a";
    a.m_nId = 7;
    a.m_nWeight = 70000;
    a.m_pNext = &b;
    a.m_nTail = 9;
    b.m_text = "b";
    b.m_nId = 8;
    b.m_nWeight = 3;
    b.m_nTail = 10;
  }
};

// The bytes of WriteObject(&pair.a).
Bytes storedPair(CTOV_CTraceRecorder *pTrace = nullptr) {
  Pair pair;
  CTOV_CMemFile mem("pair.arc");
  {
    CTOV_CArchive ar(&mem, CTOV_CArchive::store);
    if (pTrace)
      ar.SetTrace(pTrace);
    ar.WriteObject(&pair.a);
  }
  return mcltest::bytesOf(mem);
}

// Loads one object from bytes with a recorder; returns the raise's text or
// "" and deletes what the load made.
std::string loadTraced(Bytes const &bytes, CTOV_CTraceRecorder &trace) {
  CTOV_CMemFile mem(bytes.data(), unsigned(bytes.size()),
                    CTOV_CMemFile::copyBytes, "pair.arc");
  CTOV_CArchive ar(&mem, CTOV_CArchive::load);
  ar.SetTrace(&trace);
  CTOV_CRaiseFrame frame;
  CTOV_CObject *p = nullptr;
  if (!frame.Run([&] { p = ar.ReadObject(nullptr); }))
    return frame.m_strText.m_pszText;
  for (auto const &o : trace.m_objects)
    delete o.frame.pObject;
  (void)p;
  return "";
}

// The listing of the stored pair, loaded: every line written out.
// clang-format off
char const kPairListing[] =
    "loaded:\n"
    "    offset  bytes                        operation\n"
    "         0  00 00 FF FF 00 00 00 02 ..   class record \"Note\" schema 2  [op 1]\n"
    "        16                               new object   Note #2 (schema 2)  [op 1]\n"
    "        16  01 61                          string       \"a\"  [Note#2 op 1]\n"
    "        18  00 00 00 07                    value        7  [Note#2 op 2]\n"
    "        22  00 01 11 70                    value        70000  [Note#2 op 3]\n"
    "        26  00 00 80 01                    new object   Note #3 (schema 2)  [Note#2 op 4]\n"
    "        30  01 62                            string       \"b\"  [Note#2 > Note#3 op 1]\n"
    "        32  00 00 00 08                      value        8  [Note#2 > Note#3 op 2]\n"
    "        36  00 00 00 03                      value        3  [Note#2 > Note#3 op 3]\n"
    "        40  00 00 00 00                      null  [Note#2 > Note#3 op 4]\n"
    "        44  00 00 00 0A                      value        10  [Note#2 > Note#3 op 5]\n"
    "        48  00 00 00 09                    value        9  [Note#2 op 5]\n";
// clang-format on

TEST(ArchiveTrace, ListingOfAKnownStream) {
  Bytes const golden = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x00,
                        0x00, 0x00, 0x04, 'N',  'o',  't',  'e',  0x01, 'a',
                        0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x11, 0x70, 0x00,
                        0x00, 0x80, 0x01, 0x01, 'b',  0x00, 0x00, 0x00, 0x08,
                        0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x09};
  CTOV_CTraceRecorder stored;
  ASSERT_EQ(golden, storedPair(&stored)); // a trace changes no byte
  CTOV_CTraceRecorder loaded;
  EXPECT_EQ("", loadTraced(golden, loaded));
  EXPECT_EQ(kPairListing, loaded.Listing());
  // Storing reports the same operations, at the same places.
  std::string s = stored.Listing();
  ASSERT_EQ(0u, s.rfind("stored:\n", 0));
  EXPECT_EQ(std::string(kPairListing).substr(8), s.substr(8));
  // The objects, with the bytes each Serialize took.
  ASSERT_EQ(2u, loaded.m_objects.size());
  EXPECT_EQ(3u, loaded.m_objects[0].frame.nIndex);
  EXPECT_EQ(30u, loaded.m_objects[0].frame.nStart);
  EXPECT_EQ(48u, loaded.m_objects[0].nEnd);
  EXPECT_EQ(2u, loaded.m_objects[1].frame.nIndex);
  EXPECT_EQ(52u, loaded.m_objects[1].nEnd);
}

TEST(ArchiveTrace, ListingEndsAtTheFailure) {
  Bytes bytes = storedPair();
  bytes.resize(34); // inside b's m_nId
  CTOV_CTraceRecorder trace;
  std::string const raised = loadTraced(bytes, trace);
  EXPECT_NE(std::string::npos, raised.find("inside a 4-byte value")) << raised;
  std::string const listing = trace.Listing();
  // clang-format off
  char const kTail[] =
      "        30  01 62                            string       \"b\"  [Note#2 > Note#3 op 1]\n"
      "        32  00 00                            value        0 (incomplete)  [Note#2 > Note#3 op 2]\n"
      "failed at byte offset 34 in Note#2 > Note#3 (code 3): the stream ended "
      "inside a 4-byte value: 4 bytes needed, 2 remained, at byte offset 32 "
      "in \"pair.arc\"\n";
  // clang-format on
  ASSERT_GE(listing.size(), std::strlen(kTail));
  EXPECT_EQ(kTail, listing.substr(listing.size() - std::strlen(kTail)))
      << listing;
}

// Each kind, storing and loading: one operation with its width and value.
TEST(ArchiveTrace, KindsWidthsAndValues) {
  struct Case {
    char const *name;
    std::function<void(CTOV_CArchive &)> store, load;
    int nKind;
    unsigned long long nWidth;
    std::uint64_t nValue;
    char const *text;
  };
  static std::uint32_t run[4] = {1, 2, 3, 4};
  Case const cases[] = {
      {"byte", [](CTOV_CArchive &ar) { ar << static_cast<unsigned char>(65); },
       [](CTOV_CArchive &ar) {
         unsigned char b;
         ar >> b;
       },
       Op::byteValue, 1, 65, ""},
      {"value", [](CTOV_CArchive &ar) { ar << 0x12345678UL; },
       [](CTOV_CArchive &ar) {
         unsigned long v;
         ar >> v;
       },
       Op::value4, 4, 0x12345678, ""},
      {"8-byte value",
       [](CTOV_CArchive &ar) {
         std::int64_t v = -2;
         Transfer(ar, v);
       },
       [](CTOV_CArchive &ar) {
         std::int64_t v = 0;
         Transfer(ar, v);
       },
       Op::value8, 8, 0xFFFFFFFFFFFFFFFEull, ""},
      {"small count", [](CTOV_CArchive &ar) { ar.WriteCount(3); },
       [](CTOV_CArchive &ar) { ar.ReadCount(); }, Op::count, 4, 3, ""},
      {"escaped count", [](CTOV_CArchive &ar) { ar.WriteCount(70000); },
       [](CTOV_CArchive &ar) { ar.ReadCount(); }, Op::count, 8, 70000, ""},
      {"string", [](CTOV_CArchive &ar) { ar << CTOV_CString("abc"); },
       [](CTOV_CArchive &ar) {
         CTOV_CString s;
         ar >> s;
       },
       Op::string, 4, 3, "abc"},
      {"long string",
       [](CTOV_CArchive &ar) {
         ar << CTOV_CString(std::string(300, 'x').c_str());
       },
       [](CTOV_CArchive &ar) {
         CTOV_CString s;
         ar >> s;
       },
       Op::string, 305, 300,
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"std::string",
       [](CTOV_CArchive &ar) {
         std::string s = "hi";
         Transfer(ar, s);
       },
       [](CTOV_CArchive &ar) {
         std::string s;
         Transfer(ar, s);
       },
       Op::string, 3, 2, "hi"},
      {"text and line", [](CTOV_CArchive &ar) { ar.WriteString("ab\n"); },
       [](CTOV_CArchive &ar) {
         CTOV_CString s;
         ar.ReadString(s);
       },
       -1, 3, 3, "ab\n"},
      {"raw bytes", [](CTOV_CArchive &ar) { ar.Write("xyz", 3); },
       [](CTOV_CArchive &ar) {
         char b[3];
         ar.Read(b, 3);
       },
       Op::bytes, 3, 3, "xyz"},
      {"bulk run", [](CTOV_CArchive &ar) { ar.WriteValues(run, 4); },
       [](CTOV_CArchive &ar) {
         std::uint32_t v[4];
         ar.ReadValues(v, 4);
       },
       Op::bulkRun, 16, 4, ""},
      {"null", [](CTOV_CArchive &ar) { ar.WriteObject(nullptr); },
       [](CTOV_CArchive &ar) { ar.ReadObject(nullptr); }, Op::nullObject, 4, 0,
       ""},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    CTOV_CRoundTripReport r = AfxCheckRoundTrip(c.store, c.load);
    EXPECT_EQ("", r.m_strReport);
    for (auto const *t : {r.m_pStored.get(), r.m_pLoaded.get()}) {
      ASSERT_EQ(1u, t->m_ops.size());
      auto const &op = t->m_ops[0];
      int const nKind = c.nKind >= 0
                            ? c.nKind
                            : (t == r.m_pStored.get() ? Op::text : Op::line);
      EXPECT_EQ(nKind, op.nKind);
      EXPECT_EQ(c.nWidth, op.nWidth);
      EXPECT_EQ(c.nValue, op.nValue);
      EXPECT_EQ(c.text, op.strText);
      EXPECT_EQ(0u, op.nOffset);
      EXPECT_EQ(1u, op.nMember);
      EXPECT_EQ(1, op.bComplete);
      EXPECT_EQ(t == r.m_pStored.get() ? 1 : 0, op.bStoring);
    }
  }
}

TEST(ArchiveTrace, KitReportsEachMemberOnce) {
  Kit kit;
  CTOV_CRoundTripReport r = AfxCheckRoundTrip(&kit);
  EXPECT_EQ("", r.m_strReport);
  std::vector<int> kinds;
  for (auto const &op : r.m_pLoaded->m_ops)
    kinds.push_back(op.nKind);
  EXPECT_EQ((std::vector<int>{Op::classRecord, Op::newObject, Op::byteValue,
                              Op::value8, Op::bulkRun, Op::count}),
            kinds);
  EXPECT_EQ(4u, r.m_pLoaded->m_ops.back().nMember);
}

// Planted asymmetries between Note's halves, each found where it is.
TEST(RoundTripCheck, FindsPlantedAsymmetries) {
  struct Case {
    int nPlant;
    char const *first; // the first line of the report
    char const *also;  // another line it holds, or ""
  };
  Case const cases[] = {
      {plantWidth,
       "Note (schema 2) operation 3: stored a 4-byte value 70000, loaded a "
       "1-byte value, at byte offset 22",
       ""},
      {plantMissing,
       "Note (schema 2) operation 3: stored a 4-byte value 70000, loaded an "
       "object reference (cut short), at byte offset 22",
       "the load raised (code 5) in Note (schema 2): tag 0x11170 is neither "
       "an object nor a class reference, at byte offset 22"},
      {plantSchema,
       "Note (schema 2) > Note (schema 2) operation 5: stored a 4-byte value "
       "10, loaded nothing, at byte offset 44",
       "8 of the 52 bytes stored were left over after the load"},
      {plantPointer,
       "Note (schema 2) operation 4: stored a 4-byte value 1, loaded a back "
       "reference (cut short), at byte offset 26",
       "object index 1 designates class \"Note\", not an object"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.first);
    PlantGuard plant(c.nPlant);
    Pair pair;
    CTOV_CRoundTripReport r = AfxCheckRoundTrip(&pair.a);
    EXPECT_EQ(0, r.m_bMirrors);
    EXPECT_EQ(c.first, r.m_strFirst);
    EXPECT_EQ(0u, r.m_strReport.rfind(std::string(c.first) + "\n", 0))
        << r.m_strReport;
    EXPECT_NE(std::string::npos, r.m_strReport.find(c.also)) << r.m_strReport;
  }
}

TEST(RoundTripCheck, ReportsObjectsWithOtherWidths) {
  PlantGuard plant(plantSchema);
  Pair pair;
  CTOV_CRoundTripReport r = AfxCheckRoundTrip(&pair.a);
  ASSERT_EQ(2u, r.m_objects.size()) << r.m_strReport;
  EXPECT_EQ("Note (schema 2) object #3: its store wrote 18 bytes from byte "
            "offset 30, its load read 14 bytes from byte offset 30",
            r.m_objects[0]);
  EXPECT_EQ(8u, r.m_nLeftOver);
}

// A tree whose children are owned by std::unique_ptr members: the check
// deletes the loaded copy as its owners say (each child once, by its
// parent), and the owning references are traced as object references.
class Branch : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Branch);

public:
  std::uint32_t m_nLeaf = 0;
  std::unique_ptr<Branch> m_pLeft, m_pRight;
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, m_nLeaf, m_pLeft, m_pRight);
  }
};
MCL_IMPLEMENT_STORABLE(Branch, CTOV_CObject, 1);

TEST(RoundTripCheck, OwnedMembersAreTracedAndReleasedByTheirOwners) {
  Branch root;
  root.m_pLeft = std::make_unique<Branch>();
  root.m_pLeft->m_nLeaf = 1;
  root.m_pRight = std::make_unique<Branch>();
  root.m_pRight->m_pLeft = std::make_unique<Branch>();
  CTOV_CRoundTripReport r = AfxCheckRoundTrip(&root);
  EXPECT_EQ("", r.m_strReport);
  std::vector<int> kinds;
  for (auto const &op : r.m_pLoaded->m_ops)
    if (op.nDepth == 1)
      kinds.push_back(op.nKind);
  EXPECT_EQ((std::vector<int>{Op::value4, Op::newObject, Op::newObject}),
            kinds);
  EXPECT_EQ(4u, r.m_pLoaded->m_objects.size());
}

TEST(RoundTripCheck, SilentOnASymmetricGraph) {
  Pair pair;
  pair.b.m_pNext = &pair.a; // a cycle
  CTOV_CRoundTripReport r = AfxCheckRoundTrip(&pair.a);
  EXPECT_EQ("", r.m_strReport);
  EXPECT_EQ(1, r.m_bMirrors);
  EXPECT_EQ(r.m_pStored->m_ops.size(), r.m_pLoaded->m_ops.size());
}

// The example's drawing (tests/data/example.arc), loaded with the example's
// classes from their plug-in, and round-tripped: Shape, Style and Circle
// mirror each other.
TEST(RoundTripCheck, SilentOnTheExamplesClasses) {
#ifndef ZORVAMCL_EXAMPLE_CLASSES
  GTEST_SKIP() << "the example is not built";
#else
  void *h = dlopen(ZORVAMCL_EXAMPLE_CLASSES, RTLD_NOW);
  ASSERT_NE(nullptr, h) << dlerror();
  Bytes arc;
  if (std::FILE *f = std::fopen(ZORVAMCL_DATA_DIR "/example.arc", "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF)
      arc.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
  }
  ASSERT_FALSE(arc.empty());
  CTOV_CMemFile mem(arc.data(), unsigned(arc.size()), CTOV_CMemFile::copyBytes,
                    "example.arc");
  CTOV_CTraceRecorder trace;
  CTOV_CObject *pRoot = nullptr;
  {
    CTOV_CArchive ar(&mem, CTOV_CArchive::load);
    ar.SetTrace(&trace);
    pRoot = ar.ReadObject(nullptr);
  }
  ASSERT_NE(nullptr, pRoot);
  std::vector<std::string> classes;
  for (auto const &o : trace.m_objects)
    if (std::find(classes.begin(), classes.end(), o.frame.pszClassName) ==
        classes.end())
      classes.push_back(o.frame.pszClassName);
  std::sort(classes.begin(), classes.end());
  EXPECT_EQ((std::vector<std::string>{"Circle", "Shape", "Style"}), classes);
  CTOV_CRoundTripReport r = AfxCheckRoundTrip(pRoot);
  EXPECT_EQ("", r.m_strReport);
  EXPECT_EQ(6u, r.m_pLoaded->m_objects.size()); // 3 shapes, 2 styles, a circle
  for (auto const &o : trace.m_objects)
    delete o.frame.pObject;
    // The plug-in stays loaded: its classes are registered for the process.
#endif
}

TEST(ArchiveTrace, OffKeepsTheFastPaths) {
  CTOV_CMemFile mem("fast.arc");
  CTOV_CArchive ar(&mem, CTOV_CArchive::store);
  ASSERT_NE(nullptr, ar.m_lpStoreLimit);
  CTOV_CTraceRecorder trace;
  ar.SetTrace(&trace);
  EXPECT_EQ(nullptr, ar.m_lpStoreLimit);
  EXPECT_EQ(&trace, ar.GetTrace());
  ar << 1UL;
  EXPECT_EQ(1u, trace.m_ops.size());
  ar.SetTrace(nullptr);
  EXPECT_EQ(ar.m_lpBufMax, ar.m_lpStoreLimit);
  ar << 2UL; // untraced: no operation reported
  EXPECT_EQ(1u, trace.m_ops.size());
  ar.Close();
  EXPECT_EQ((Bytes{0, 0, 0, 1, 0, 0, 0, 2}), mcltest::bytesOf(mem));
}

// A load larger than the buffer refills it while traced: the limits stay
// null, so every value is still seen.
TEST(ArchiveTrace, RefillsKeepEveryValueTraced) {
  CTOV_CMemFile mem("many.arc");
  {
    CTOV_CArchive ar(&mem, CTOV_CArchive::store, 128);
    for (unsigned long i = 0; i < 100; ++i)
      ar << i;
  }
  mem.SeekToBegin();
  CTOV_CArchive ar(&mem, CTOV_CArchive::load, 128);
  CTOV_CTraceRecorder trace;
  ar.SetTrace(&trace);
  for (unsigned long i = 0; i < 100; ++i) {
    unsigned long v;
    ar >> v;
    ASSERT_EQ(i, v);
  }
  ASSERT_EQ(100u, trace.m_ops.size());
  EXPECT_EQ(396u, trace.m_ops.back().nOffset);
  EXPECT_EQ(99u, trace.m_ops.back().nValue);
  EXPECT_EQ(nullptr, ar.m_lpLoadLimit);
}

// A raise under the failure service's jump frame ends the operation in the
// trace too, and later operations are reported again.
TEST(ArchiveTrace, FailureUnderAJumpFrame) {
  Bytes const bytes = {0, 0, 0, 5, 0, 0};
  CTOV_CMemFile mem(bytes.data(), unsigned(bytes.size()),
                    CTOV_CMemFile::copyBytes, "short.arc");
  CTOV_CArchive ar(&mem, CTOV_CArchive::load);
  CTOV_CTraceRecorder trace;
  ar.SetTrace(&trace);
  unsigned long v = 0;
  ar >> v;
  // 2 bytes left: raises endOfFile, which jumps back to the frame.
  mcltest::RaiseResult const r = mcltest::captureRaiseByJump([&] { ar >> v; });
  ASSERT_TRUE(r.raised) << "no raise";
  ASSERT_EQ(2u, trace.m_ops.size());
  EXPECT_EQ(0, trace.m_ops[1].bComplete);
  EXPECT_EQ(2u, trace.m_ops[1].nWidth);
  EXPECT_EQ(1, trace.m_bFailed);
  EXPECT_EQ(3, trace.m_nFailureCode);
  unsigned char b;
  EXPECT_EQ(0u, ar.Read(&b, 1)); // the trace goes on
  EXPECT_EQ(3u, trace.m_ops.size());
}

} // namespace

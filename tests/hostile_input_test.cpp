//===- hostile_input_test.cpp - Truncated, corrupted and nested streams ---===//
//
// Sweeps over stored documents: every prefix of a large document that holds
// every kind of record, every byte of a smaller one replaced by several
// values, chains of objects at the load depth limit; and files that fail
// beneath the archive (a full device, a read-only descriptor, a directory, a
// missing path, an unlinked file, a file shorter than its archive says).
// Each load must complete or raise endOfFile/badIndex (or the memory
// exception for a corrupted size), and whatever it made must either be
// handed over complete or be deleted: the objects alive afterwards are
// exactly those reachable from what was returned.
//
//===----------------------------------------------------------------------===//
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mcl/exception.h>
#include <mcl/file.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/mcl_coll.h>
#include <mcl/object.h>
#include <platform/pfm.h>

#include "capture.h"
#include "faulty_file.h"
#include "graph_classes.h"
#include "stream_bytes.h"

// Under AddressSanitizer a single allocation above 64 MB is a failure: no
// document here may make the loader ask for memory out of proportion to
// its bytes. (Without the sanitizer nothing calls this.)
extern "C" char const *__asan_default_options() {
  return "max_allocation_size_mb=64";
}

namespace {

using namespace graph;
using StrMap = CTOV_CMap<fxStr, const char *, int, int>;

using Seen = std::unordered_set<CTOV_CObject *>;

std::string bytesOf(CTOV_CString const &s) {
  return std::string(s.m_pszText, size_t(s.m_len));
}

// Assignment and copies of a CTOV_CString stop at a NUL byte: texts with
// NUL bytes are set in place.
void setText(CTOV_CString &t, std::string const &s) {
  t.Set(s.data(), int(s.size()));
}

// What a document loader returned; owns the objects it lists.
struct Loaded {
  std::vector<CTOV_CObject *> roots;
  std::vector<std::string> strings;
  std::vector<unsigned long> values;
  CTOV_CObArray array;
  StrMap map;
  ~Loaded() {
    for (int i = 0; i < array.GetSize(); ++i)
      delete array[i];
  }
};

// The large document: every kind of record, each one a step. The storer
// flushes after each step, so the file length then is where the step ends;
// the loader counts the steps it completed.
class Document {
public:
  static constexpr int kDummies = 0x7FFF + 40; // push indices past 0x7FFE

  Document() : dummies(kDummies) {
    // Two object graphs with small references, shared objects and a cycle.
    for (int g = 0; g < 2; ++g) {
      auto *h = new Holder;
      h->name = g ? "second graph" : "first graph";
      for (int i = 0; i < 160; ++i) {
        auto *l = new Leaf;
        l->value = unsigned(g * 1000 + i);
        l->tag = static_cast<unsigned char>(i);
        setText(l->text, std::string("leaf\0", 5) + std::to_string(i) +
                             std::string(size_t(i % 40), 't'));
        h->items.push_back(l);
        if (i % 7 == 0)
          h->items.push_back(l); // a shared reference
      }
      auto *d = new Derived;
      d->name = "derived";
      d->extra = 77;
      d->leaf = static_cast<Leaf *>(h->items[3]);
      d->items = {h, nullptr, d}; // a cycle through the holder and itself
      h->items.push_back(d);
      graphs.push_back(h);
    }
    for (int i = 0; i < 40; ++i)
      objects.push_back(&dummy);
    for (int i = 0; i < 90; ++i)
      map.SetAt(("key " + std::to_string(i * 37)).c_str(), i * 1001 - 5000);
    // After the numbering passed 0x7FFE: new objects and a new class get
    // big indices, and references to them the long forms.
    late = new Holder;
    late->name = "late";
    for (int i = 0; i < 12; ++i) {
      auto *v = new Versioned;
      v->a = unsigned(i);
      v->text = "versioned";
      v->holder = i % 2 ? late : nullptr;
      late->items.push_back(v);
      late->items.push_back(graphs[0]->items[size_t(i)]); // small refs back
    }
    for (int i = 0; i < 12; ++i)
      late->items.push_back(late->items[size_t(2 * i)]); // big refs back
  }
  ~Document() { freeAll(); }

  std::string store() const {
    CTOV_CMemFile f;
    {
      CTOV_CArchive ar(&f, CTOV_CArchive::store, 512);
      auto step = [&] {
        ar.Flush();
        ends.push_back(f.GetLength());
      };
      std::string const texts[3] = {
          std::string(65534, 'L').replace(10, 1, 1, '\0'),
          std::string(300, 'm'), std::string("sh\0rt", 5)};
      for (std::string const &t : texts) {
        CTOV_CString s;
        setText(s, t);
        ar << s;
        step();
      }
      ar << 0xDEADBEEFUL << static_cast<unsigned char>(0xA5) << 0UL;
      step();
      ar.WriteCount(5);
      ar.WriteCount(0x12345);
      step();
      for (Holder *h : graphs) {
        ar.WriteObject(h);
        step();
      }
      CTOV_CObArray arr;
      for (CTOV_CObject *o : objects)
        arr.InsertAt(arr.GetSize(), o);
      arr.Serialize(ar);
      step();
      const_cast<StrMap &>(map).Serialize(ar);
      step();
      for (CTOV_CObject const &o : dummies)
        ar.MapObject(&o);
      ar.WriteObject(late);
      step();
    }
    return std::string(reinterpret_cast<char const *>(f.GetData()),
                       f.GetLength());
  }

  // Loads the steps in order, counting those completed in *pSteps.
  void load(CTOV_CArchive &ar, Loaded &out, int *pSteps) const {
    for (int i = 0; i < 3; ++i) {
      CTOV_CString s;
      ar >> s;
      out.strings.push_back(bytesOf(s));
      ++*pSteps;
    }
    unsigned long v;
    unsigned char b;
    ar >> v;
    out.values.push_back(v);
    ar >> b;
    out.values.push_back(b);
    ar >> v;
    out.values.push_back(v);
    ++*pSteps;
    out.values.push_back(ar.ReadCount());
    out.values.push_back(ar.ReadCount());
    ++*pSteps;
    for (int g = 0; g < 2; ++g) {
      out.roots.push_back(ar.ReadObject(MCL_CLASS_RECORD(Holder)));
      ++*pSteps;
    }
    out.array.Serialize(ar);
    ++*pSteps;
    out.map.Serialize(ar);
    ++*pSteps;
    for (CTOV_CObject const &o : dummies)
      ar.MapObject(&o);
    out.roots.push_back(ar.ReadObject(MCL_CLASS_RECORD(Holder)));
    ++*pSteps;
  }

  std::vector<Holder *> graphs;
  std::vector<CTOV_CObject *> objects;
  CTOV_CObject dummy;
  std::vector<CTOV_CObject> dummies;
  StrMap map;
  Holder *late = nullptr;
  mutable std::vector<unsigned long> ends;
};

// Loads the first n bytes with the document's loader; the result of the
// raise, if any.
mcltest::RaiseResult loadBytes(Document const &doc, std::string const &bytes,
                               size_t n, Loaded &out, int *pSteps,
                               int nBuf = 4096) {
  CTOV_CMemFile file(bytes.data(), unsigned(n), CTOV_CMemFile::borrowBytes);
  CTOV_CArchive ar(&file, CTOV_CArchive::load, nBuf);
  return mcltest::captureRaise([&] { doc.load(ar, out, pSteps); });
}

class HostileInput : public ::testing::Test {
protected:
  void SetUp() override {
    pfm_set_assert_handler([](char const *, char const *, int) {});
  }
  void TearDown() override {
    pfm_set_assert_handler(nullptr);
    CTOV_CFile::ERROR_CODE = 0;
  }
};

TEST_F(HostileInput, EveryPrefixOfALargeDocumentLoadsWhatItHoldsOrEndsCleanly) {
  Document doc;
  size_t const docObjects = live().size();
  std::string const bytes = doc.store();
  ASSERT_GE(bytes.size() - 65540, 10000u)
      << "the records besides the long string";
  ASSERT_EQ(doc.ends.size(), 10u);
  ASSERT_EQ(doc.ends.back(), bytes.size());

  // The whole document loads back.
  {
    Loaded out;
    int steps = 0;
    auto r = loadBytes(doc, bytes, bytes.size(), out, &steps);
    ASSERT_FALSE(r.raised) << r.code;
    EXPECT_EQ(steps, 10);
    EXPECT_EQ(out.strings[0], std::string(65534, 'L').replace(10, 1, 1, '\0'));
    EXPECT_EQ(out.strings[2], std::string("sh\0rt", 5));
    EXPECT_EQ(out.values,
              (std::vector<unsigned long>{0xDEADBEEF, 0xA5, 0, 5, 0x12345}));
    EXPECT_EQ(out.array.GetSize(), 40);
    EXPECT_EQ(out.map.GetCount(), 90);
    auto *late = static_cast<Holder *>(out.roots[2]);
    ASSERT_EQ(late->items.size(), 36u);
    EXPECT_EQ(late->items[24], late->items[0]); // a big back reference
    EXPECT_EQ(late->items[1], static_cast<Holder *>(out.roots[0])->items[0]);
    Seen seen;
    for (CTOV_CObject *p : out.roots)
      reach(p, seen);
    EXPECT_EQ(live().size(), docObjects + seen.size());
    for (CTOV_CObject *p : seen)
      delete p;
  }

  // Every shorter prefix: the steps that lie wholly inside it complete, the
  // next one raises endOfFile, and nothing made by that step survives it.
  int failures = 0;
  for (size_t n = 0; n < bytes.size() && failures < 5; ++n) {
    Loaded out;
    int steps = 0;
    auto r = loadBytes(doc, bytes, n, out, &steps, n % 3 ? 4096 : 128);
    int const whole =
        int(std::upper_bound(doc.ends.begin(), doc.ends.end(), n) -
            doc.ends.begin());
    bool ok = r.raised && r.code == CTOV_CArchiveException::endOfFile &&
              steps == whole;
    Seen seen;
    for (CTOV_CObject *p : out.roots)
      reach(p, seen);
    ok = ok && live().size() == docObjects + seen.size();
    for (CTOV_CObject *p : seen)
      delete p;
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "prefix " << n << ": raised " << r.raised << " code "
                    << r.code << " steps " << steps << " of " << whole;
    }
  }
  EXPECT_EQ(live().size(), docObjects);
  std::printf("%zu prefixes of a %zu-byte document loaded\n", bytes.size(),
              bytes.size());
}

// A smaller stored graph, with every length form but the longest.
std::string smallDocument() {
  auto *h = new Holder;
  h->name = std::string(260, 'n').c_str();
  for (int i = 0; i < 6; ++i) {
    auto *l = new Leaf;
    l->value = unsigned(i);
    setText(l->text, std::string("t\0x", 3));
    h->items.push_back(l);
  }
  auto *d = new Derived;
  d->leaf = static_cast<Leaf *>(h->items[0]);
  d->items = {h, d, nullptr};
  auto *v = new Versioned;
  v->holder = d;
  v->text = "v";
  h->items.push_back(d);
  h->items.push_back(v);
  h->items.push_back(h->items[2]);
  CTOV_CMemFile f;
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    ar.WriteObject(h);
    ar.WriteObject(v);
    CTOV_CObArray arr;
    arr.InsertAt(0, h, 3);
    arr.Serialize(ar);
    StrMap map;
    map.SetAt("one", 1);
    map.SetAt("two", 2);
    map.Serialize(ar);
  }
  freeAll();
  return std::string(reinterpret_cast<char const *>(f.GetData()),
                     f.GetLength());
}

// Loads what smallDocument stores; whatever completes is freed.
mcltest::RaiseResult loadSmall(std::string const &bytes, size_t *pMade) {
  CTOV_CMemFile file(bytes.data(), unsigned(bytes.size()),
                     CTOV_CMemFile::borrowBytes);
  Loaded out;
  mcltest::RaiseResult r;
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::load);
    r = mcltest::captureRaise([&] {
      out.roots.push_back(ar.ReadObject(MCL_CLASS_RECORD(Holder)));
      out.roots.push_back(ar.ReadObject(nullptr));
      out.array.Serialize(ar);
      out.map.Serialize(ar);
    });
  }
  Seen seen;
  for (CTOV_CObject *p : out.roots)
    reach(p, seen);
  *pMade = live().size();
  EXPECT_EQ(live().size(), seen.size()) << "objects a failed load left behind";
  for (CTOV_CObject *p : seen)
    delete p;
  return r;
}

TEST_F(HostileInput, EveryByteOfAStoredGraphCorruptedLoadsOrRaisesCleanly) {
  std::string const doc = smallDocument();
  ASSERT_GT(doc.size(), 300u);
  ASSERT_TRUE(live().empty());
  size_t made = 0;
  ASSERT_FALSE(loadSmall(doc, &made).raised);

  struct Mutation {
    char const *name;
    std::function<unsigned char(unsigned char)> apply;
  };
  Mutation const mutations[] = {
      {"0x00", [](unsigned char) { return 0x00; }},
      {"0xFF", [](unsigned char) { return 0xFF; }},
      {"0x7F", [](unsigned char) { return 0x7F; }},
      {"0x80", [](unsigned char) { return 0x80; }},
      {"bit flip", nullptr},
  };
  int tried = 0, raised = 0;
  for (Mutation const &m : mutations) {
    SCOPED_TRACE(m.name);
    for (size_t i = 0; i < doc.size(); ++i) {
      for (int bit = 0; bit < (m.apply ? 1 : 8); ++bit) {
        std::string bad = doc;
        unsigned char const c = static_cast<unsigned char>(bad[i]);
        bad[i] = char(m.apply ? m.apply(c) : c ^ (1u << bit));
        if (bad == doc)
          continue;
        ++tried;
        auto r = loadSmall(bad, &made);
        if (r.raised) {
          ++raised;
          EXPECT_TRUE(r.code == CTOV_CArchiveException::endOfFile ||
                      r.code == CTOV_CArchiveException::badIndex || r.code == 1)
              << "byte " << i << " code " << r.code;
        }
        // Each object costs the stream at least four bytes.
        EXPECT_LE(made, bad.size() / 4) << "byte " << i;
        ASSERT_TRUE(live().empty()) << "byte " << i;
      }
    }
  }
  EXPECT_GT(raised, tried / 4);
  std::printf("%d mutations of a %zu-byte graph loaded, %d raised\n", tried,
              doc.size(), raised);
}

// A class whose Serialize loads its holder in a raise frame of its own and
// goes on when that fails, as a class with an optional part might; then a
// reference that may name an object of the failed holder, and a leaf.
class Careful : public Tracked {
  MCL_DECLARE_STORABLE(Careful);
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      ar.WriteObject(holder);
      ar.WriteObject(again);
      ar.WriteObject(leaf);
      return;
    }
    CTOV_CRaiseFrame frame;
    caught = !frame.Run([&] {
      holder = static_cast<Holder *>(ar.ReadObject(MCL_CLASS_RECORD(Holder)));
    });
    again = ar.ReadObject(nullptr);
    leaf = static_cast<Leaf *>(ar.ReadObject(MCL_CLASS_RECORD(Leaf)));
  }
  void refs(std::vector<CTOV_CObject *> &out) const override {
    out.push_back(holder);
    out.push_back(again);
    out.push_back(leaf);
  }
  Holder *holder = nullptr;
  CTOV_CObject *again = nullptr;
  Leaf *leaf = nullptr;
  bool caught = false;
};
MCL_IMPLEMENT_STORABLE(Careful, Tracked, 1);

std::string carefulDocument() {
  auto *c = new Careful;
  c->holder = new Holder;
  c->holder->name = "optional part";
  for (int i = 0; i < 4; ++i) {
    auto *l = new Leaf;
    l->value = unsigned(i);
    l->text = "leaf";
    c->holder->items.push_back(l);
  }
  c->again = c->holder->items[2];
  c->leaf = new Leaf;
  c->leaf->value = 99;
  CTOV_CMemFile f;
  AfxDiagnosticHandler const before =
      AfxSetDiagnosticHandler(AfxDiagnosticSilent); // "SetAt NYI"
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    ar.WriteObject(c);
  }
  AfxSetDiagnosticHandler(before);
  freeAll();
  return std::string(reinterpret_cast<char const *>(f.GetData()),
                     f.GetLength());
}

// Every prefix and every byte corrupted of a graph whose Serialize catches
// the raise of a nested load, under each kind of catch frame: the failed
// holder and what it loaded are deleted as the raise leaves them, so the
// objects alive afterwards are exactly those reachable from what was
// returned (none leaks, none reachable is deleted), and an undamaged
// stream loads whole.
TEST_F(HostileInput,
       ANestedFailureCaughtInASerializeLeavesOnlyWhatIsReachable) {
  std::string const doc = carefulDocument();
  ASSERT_TRUE(live().empty());
  auto load = [](std::string const &bytes, bool bJump, bool *pCaught) {
    CTOV_CMemFile file(bytes.data(), unsigned(bytes.size()),
                       CTOV_CMemFile::borrowBytes);
    CTOV_CObject *root = nullptr;
    mcltest::RaiseResult r;
    {
      CTOV_CArchive ar(&file, CTOV_CArchive::load);
      auto run = [&] { root = ar.ReadObject(MCL_CLASS_RECORD(Careful)); };
      r = bJump ? mcltest::captureRaiseByJump(run) : mcltest::captureRaise(run);
    }
    Seen seen;
    reach(root, seen);
    EXPECT_EQ(live().size(), seen.size()) << "objects a load left behind";
    *pCaught = root && static_cast<Careful *>(root)->caught;
    for (CTOV_CObject *p : seen)
      delete p;
    return r;
  };
  for (bool bJump : {false, true}) {
    SCOPED_TRACE(bJump ? "under a jump frame" : "unwinding");
    bool caught = true;
    ASSERT_FALSE(load(doc, bJump, &caught).raised);
    EXPECT_FALSE(caught);
    int nCaught = 0;
    for (size_t n = 0; n < doc.size(); ++n) {
      auto r = load(doc.substr(0, n), bJump, &caught);
      EXPECT_TRUE(r.raised) << "prefix " << n;
      ASSERT_TRUE(live().empty()) << "prefix " << n;
    }
    for (size_t i = 0; i < doc.size(); ++i) {
      for (unsigned char v : {0x00, 0xFF, 0x7F, 0x80}) {
        std::string bad = doc;
        bad[i] = char(v);
        if (bad == doc)
          continue;
        load(bad, bJump, &caught);
        nCaught += caught;
        ASSERT_TRUE(live().empty()) << "byte " << i;
      }
    }
    // Some damage lies inside the holder alone and is caught there.
    EXPECT_GT(nCaught, 0);
  }
}

// A chain of holders, each holding the next.
std::string chain(unsigned n) {
  std::vector<Holder *> hs;
  for (unsigned i = 0; i < n; ++i) {
    hs.push_back(new Holder);
    if (i)
      hs[i - 1]->items.push_back(hs[i]);
  }
  CTOV_CMemFile f;
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    ar.WriteObject(hs[0]);
  }
  freeAll();
  return std::string(reinterpret_cast<char const *>(f.GetData()),
                     f.GetLength());
}

mcltest::RaiseResult loadChain(std::string const &bytes, unsigned limit,
                               bool setLimit, unsigned *pDepth) {
  CTOV_CMemFile file(bytes.data(), unsigned(bytes.size()),
                     CTOV_CMemFile::borrowBytes);
  CTOV_CObject *root = nullptr;
  mcltest::RaiseResult r;
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::load);
    if (setLimit)
      ar.SetMaxLoadDepth(limit);
    EXPECT_EQ(ar.GetMaxLoadDepth(), limit);
    r = mcltest::captureRaise([&] { root = ar.ReadObject(nullptr); });
  }
  *pDepth = 0;
  for (auto *h = static_cast<Holder *>(root); h;
       h = h->items.empty() ? nullptr : static_cast<Holder *>(h->items[0]))
    ++*pDepth;
  EXPECT_EQ(live().size(), *pDepth);
  freeAll();
  return r;
}

TEST_F(HostileInput, ChainsJustUnderTheLoadDepthLimitLoadAndJustOverRaise) {
  struct Case {
    unsigned limit;
    bool setLimit;
  };
  Case const cases[] = {
      {1, true}, {100, true}, {CTOV_CArchive::nDefaultMaxLoadDepth, false}};
  for (Case const &c : cases) {
    SCOPED_TRACE(c.limit);
    unsigned depth = 0;
    auto under = loadChain(chain(c.limit), c.limit, c.setLimit, &depth);
    EXPECT_FALSE(under.raised);
    EXPECT_EQ(depth, c.limit);
    auto over = loadChain(chain(c.limit + 1), c.limit, c.setLimit, &depth);
    EXPECT_TRUE(over.raised);
    EXPECT_EQ(over.code, CTOV_CArchiveException::badIndex);
    EXPECT_EQ(depth, 0u);
  }
  EXPECT_TRUE(live().empty());
}

//===----------------------------------------------------------------------===//
// Small records in great number: the loader's cost must grow with the bytes.
//===----------------------------------------------------------------------===//

// An object with no data of its own: a reference to it is all it costs.
class Empty : public Tracked {
  MCL_DECLARE_STORABLE(Empty);
  void Serialize(CTOV_CArchive &) override {}
};
MCL_IMPLEMENT_STORABLE(Empty, Tracked, 1);

using mcltest::collidingKey;
using mcltest::collidingMap;
using mcltest::StreamBytes;

// A Holder of n Empty objects: after the first, 4 bytes per object.
std::vector<unsigned char> tinyObjects(unsigned n) {
  StreamBytes s;
  s.rec(1, "Holder"); // class 1, the holder 2
  s.byte(0);          // its empty name
  s.count(n);
  s.rec(1, "Empty"); // class 3, the first object 4
  for (unsigned i = 1; i < n; ++i)
    s.u32(0x8003);
  return s.b;
}

// n class records, 18 bytes each, each taking an index of its own.
std::vector<unsigned char> classRecords(unsigned n) {
  StreamBytes s;
  for (unsigned i = 0; i < n; ++i)
    s.rec(1, "Holder");
  return s.b;
}

// Loads one shape of n records and checks what it made.
void loadShape(int shape, std::vector<unsigned char> const &bytes, unsigned n) {
  CTOV_CMemFile file(bytes.data(), unsigned(bytes.size()),
                     CTOV_CMemFile::borrowBytes);
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::load);
    StrMap map;
    Holder *h = nullptr;
    if (shape == 0)
      h = dynamic_cast<Holder *>(ar.ReadObject(MCL_CLASS_RECORD(Holder)));
    else if (shape == 1)
      for (unsigned i = 0; i < n; ++i)
        ar.SerializeClass(MCL_CLASS_RECORD(Holder));
    else
      map.Serialize(ar);
    if (shape == 0) {
      EXPECT_NE(h, nullptr);
      if (h) {
        EXPECT_EQ(h->items.size(), n);
        std::unordered_set<CTOV_CObject *> distinct(h->items.begin(),
                                                    h->items.end());
        EXPECT_EQ(distinct.size(), n);
        EXPECT_EQ(dynamic_cast<Empty *>(h->items.back()) != nullptr, true);
      }
      EXPECT_EQ(live().size(), n + 1);
    } else if (shape == 1) {
      EXPECT_EQ(ar.m_pLoadArray->GetSize(), int(n) + 1);
      EXPECT_EQ(ar.m_pLoadArray->GetAt(int(n)), MCL_CLASS_RECORD(Holder));
    } else {
      EXPECT_EQ(map.GetCount(), int(n));
      int v = -1;
      EXPECT_EQ(map.Lookup(collidingKey(n - 1).c_str(), v), 1);
      EXPECT_EQ(v, int(n - 1));
      EXPECT_EQ(map.Lookup(collidingKey(n).c_str(), v), 0);
    }
    EXPECT_EQ(ar.m_lpBufCur, ar.m_lpBufMax); // every byte was read
  }
  freeAll();
}

// Many small records of each shape load whole: every object, class record
// and colliding key arrives. (How the cost grows with the count is measured
// by bench/bench_hostile.cpp, not here.)
TEST_F(HostileInput, ManySmallRecordsLoadWhole) {
  struct Shape {
    char const *name;
    std::vector<unsigned char> (*make)(unsigned);
    unsigned n;
  } const shapes[] = {
      {"tiny_objects", tinyObjects, 100000},
      {"class_records", classRecords, 100000},
      {"colliding_map_keys", collidingMap, 20000},
  };
  testing::internal::CaptureStdout(); // the map's diagnostic line
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(shapes[k].name);
    loadShape(k, shapes[k].make(shapes[k].n), shapes[k].n);
  }
  testing::internal::GetCapturedStdout();
}

//===----------------------------------------------------------------------===//
// Files that fail beneath the archive.
//===----------------------------------------------------------------------===//

class FailingIo : public HostileInput {
protected:
  void SetUp() override {
    HostileInput::SetUp();
    char tmpl[] = "/tmp/hostile_io_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    CTOV_CFile::ERROR_CODE = 0;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    HostileInput::TearDown();
  }
  std::string path(char const *name) const { return dir + "/" + name; }

  // Stores a few kilobytes through an archive over the open file.
  static void storeSome(CTOV_CFile &f) {
    CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
    CTOV_CString s;
    s = std::string(5000, 's').c_str();
    ar << s << 7UL;
    ar.Close();
  }

  // The failure is recorded and handed out exactly once.
  static void expectFailureReported() {
    EXPECT_EQ(CTOV_CFile::ERROR_CODE, 1);
    CTOV_CFileException *e = CTOV_CFile::getException();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_nCause, 1);
    EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
    delete e;
    EXPECT_EQ(CTOV_CFile::getException(), nullptr);
  }

  std::string dir;
};

TEST_F(FailingIo, StoringToAFullDeviceReachesTheCaller) {
  CTOV_CFile f;
  ASSERT_EQ(f.Open("/dev/full", CTOV_CFile::openCreate), 1);
  storeSome(f);
  expectFailureReported();
}

// The archive itself says that the store failed, after Close too, and
// hands the device nothing after the first failed Write.
TEST_F(FailingIo, StoringToAFullDeviceMakesTheArchiveFailed) {
  CTOV_CFile f;
  ASSERT_EQ(f.Open("/dev/full", CTOV_CFile::openCreate), 1);
  CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
  for (unsigned long i = 0; i < 31; ++i)
    ar << i;
  ar.Flush();
  EXPECT_EQ(ar.IsFailed(), 1);
  ar << CTOV_CString(std::string(5000, 's').c_str());
  ar.Close();
  EXPECT_EQ(ar.IsFailed(), 1);
  expectFailureReported();
}

TEST_F(FailingIo, StoringToAFileOpenedForReadingReachesTheCaller) {
  std::string p = path("ro");
  std::FILE *c = std::fopen(p.c_str(), "w");
  ASSERT_NE(c, nullptr);
  std::fclose(c);
  CTOV_CFile f;
  ASSERT_EQ(f.Open(p.c_str(), 0), 1); // "r"
  storeSome(f);
  expectFailureReported();
  f.Close();
  CTOV_CFileStatus st;
  ASSERT_EQ(CTOV_CFile::GetStatus(p.c_str(), st), 1);
  EXPECT_EQ(st.m_lSize, 0u) << "nothing reached the file";
}

// Loading a string from the file: the result or the raise.
mcltest::RaiseResult loadString(CTOV_CFile &f, CTOV_CString &s) {
  CTOV_CArchive ar(&f, CTOV_CArchive::load);
  return mcltest::captureRaise([&] { ar >> s; });
}

TEST_F(FailingIo, LoadingFromADirectoryEndsWithEndOfFileAndAReadError) {
  CTOV_CFile f;
  if (f.Open(dir.c_str(), 0) == 0)
    GTEST_SKIP() << "this C library refuses to open a directory";
  CTOV_CString s;
  s = "kept";
  auto r = loadString(f, s);
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(bytesOf(s), "kept");
  expectFailureReported(); // the failed read is recorded alike
}

TEST_F(FailingIo, LoadingFromAMissingPathFindsAClosedFile) {
  CTOV_CFile f;
  CTOV_CFileException err;
  EXPECT_EQ(f.Open(path("missing").c_str(), 0, &err), 0);
  EXPECT_EQ(bytesOf(err.m_strMessage), "Can't open file");
  CTOV_CString s;
  auto r = loadString(f, s);
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0) << "a closed file records nothing";
}

TEST_F(FailingIo, AFileRemovedAfterOpeningKeepsItsBytesForTheLoad) {
  std::string p = path("gone");
  {
    CTOV_CFile w;
    ASSERT_EQ(w.Open(p.c_str(), CTOV_CFile::openCreate), 1);
    storeSome(w);
    ASSERT_EQ(CTOV_CFile::ERROR_CODE, 0);
  }
  CTOV_CFile f;
  ASSERT_EQ(f.Open(p.c_str(), 0), 1);
  ASSERT_EQ(unlink(p.c_str()), 0);
  CTOV_CString s;
  auto r = loadString(f, s);
  EXPECT_FALSE(r.raised);
  EXPECT_EQ(bytesOf(s), std::string(5000, 's'));
  EXPECT_EQ(f.GetLength(), 0u) << "the path has no status any more";
}

TEST_F(FailingIo, AFileShorterThanItsArchiveClaimsRaisesEndOfFile) {
  std::string p = path("short");
  {
    CTOV_CFile w;
    ASSERT_EQ(w.Open(p.c_str(), CTOV_CFile::openCreate), 1);
    storeSome(w);
  }
  ASSERT_EQ(truncate(p.c_str(), 2500), 0);
  CTOV_CFile f;
  ASSERT_EQ(f.Open(p.c_str(), 0), 1);
  CTOV_CString s;
  s = "kept";
  auto r = loadString(f, s);
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_FALSE(r.hasName);
  EXPECT_EQ(bytesOf(s), "kept");
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0) << "a short file is no read error";
}

} // namespace

//===----------------------------------------------------------------------===//
// A caller's file that fails inside a load or a store, under each kind of
// catch of the caller: whatever ends the operation reaches the caller
// unchanged, no destructor is skipped (the file's probes), nothing leaks
// (the sanitizers and valgrind), and every target is complete or in its
// documented state.
//===----------------------------------------------------------------------===//

using mcltest::Catch;
using mcltest::Ended;
using mcltest::Fault;
using mcltest::FaultyFile;
using mcltest::kCatches;
using mcltest::liveProbes;

using Bytes = std::vector<unsigned char>;

Bytes storedBytes(std::function<void(CTOV_CArchive &)> const &store) {
  CTOV_CMemFile f;
  testing::internal::CaptureStdout();
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
    store(ar);
  }
  testing::internal::GetCapturedStdout();
  return Bytes(f.GetData(), f.GetData() + f.GetLength());
}

// f's result, with the library's diagnostic lines kept off the output.
template <class F> Ended quietly(F &&f) {
  testing::internal::CaptureStdout();
  Ended e = f();
  testing::internal::GetCapturedStdout();
  return e;
}

// One load of a workload into fresh targets.
struct LoadRun {
  virtual ~LoadRun() = default;
  virtual void load(CTOV_CArchive &ar) = 0;
  // Complete: everything stored was loaded; otherwise every target is in
  // the state a failed load documents.
  virtual void check(CTOV_CArchive &ar, bool complete) = 0;
};

// Loads the bytes healthy, then with each Read call of the file failing in
// turn (raise and throw), then truncated at every step-th prefix, each under
// every kind of catch. bLineReader: the load is the line reader's, which
// takes every raise itself.
void sweepLoadFaults(Bytes const &stored,
                     std::function<std::unique_ptr<LoadRun>()> const &make,
                     bool bLineReader = false, std::size_t step = 1) {
  long nReads = 0;
  {
    FaultyFile f(stored);
    auto run = make();
    CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
    Ended e = mcltest::runUnder(Catch::tryBlock, [&] { run->load(ar); });
    ASSERT_FALSE(e.raised || e.threw) << e.code;
    run->check(ar, true);
    nReads = f.reads;
  }
  ASSERT_GT(nReads, 3);
  for (Catch how : kCatches) {
    for (Fault fault : {Fault::raise, Fault::throwError}) {
      for (long k = 1; k <= nReads; ++k) {
        SCOPED_TRACE(testing::Message()
                     << how << ", Read " << k << " fails: " << fault);
        FaultyFile f(stored);
        f.failRead = k;
        f.readFault = fault;
        auto run = make();
        CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
        Ended e = quietly(
            [&] { return mcltest::runUnder(how, [&] { run->load(ar); }); });
        EXPECT_EQ(liveProbes(), 0) << "a destructor in the file was skipped";
        if (bLineReader && fault == Fault::raise) {
          EXPECT_FALSE(e.raised || e.threw);
        } else {
          mcltest::expectFileFault(e, fault, how);
        }
        run->check(ar, false);
      }
    }
    for (std::size_t n = 0; n < stored.size(); n += step) {
      SCOPED_TRACE(testing::Message() << how << ", " << n << " bytes");
      FaultyFile f(Bytes(stored.begin(), stored.begin() + long(n)));
      auto run = make();
      CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
      Ended e = quietly(
          [&] { return mcltest::runUnder(how, [&] { run->load(ar); }); });
      EXPECT_FALSE(e.threw);
      if (bLineReader) {
        EXPECT_FALSE(e.raised);
      } else {
        EXPECT_TRUE(e.raised);
        EXPECT_EQ(e.code, CTOV_CArchiveException::endOfFile);
      }
      run->check(ar, false);
    }
  }
}

std::vector<std::string> const &runTexts() {
  static std::vector<std::string> const t = {
      std::string(300, 'a'), std::string("b\0c", 3), std::string(70000, 'd'),
      std::string(129, 'e')};
  return t;
}

TEST_F(HostileInput,
       AFailingReadInsideARunOfStringsLeavesEachStringWholeOrAsItWas) {
  Bytes const stored = storedBytes([](CTOV_CArchive &ar) {
    CTOV_CString s[4];
    for (int i = 0; i < 4; ++i)
      setText(s[i], runTexts()[size_t(i)]);
    SerializeElements(ar, s, 4);
  });
  struct Run : LoadRun {
    CTOV_CString s[4] = {"kept", "kept", "kept", "kept"};
    void load(CTOV_CArchive &ar) override { SerializeElements(ar, s, 4); }
    void check(CTOV_CArchive &, bool complete) override {
      // The strings loaded before the failure, then those left as they were.
      size_t i = 0;
      while (i < 4 && bytesOf(s[i]) == runTexts()[i])
        ++i;
      if (complete) {
        EXPECT_EQ(i, 4u);
      }
      for (size_t j = i; j < 4; ++j)
        EXPECT_EQ(bytesOf(s[j]), "kept") << j;
    }
  };
  sweepLoadFaults(
      stored, [] { return std::make_unique<Run>(); }, false, 97);
}

TEST_F(HostileInput, AFailingReadInsideAStringKeyedMapKeepsTheEntriesBeforeIt) {
  StrMap source;
  for (int i = 0; i < 24; ++i)
    source.SetAt((std::to_string(i) + std::string(size_t(i * 13), 'k')).c_str(),
                 i * 7 - 50);
  // The stored order is the map's iteration order.
  std::vector<std::pair<std::string, int>> order;
  for (auto const &[key, value] : source)
    order.emplace_back(key.c_str(), value);
  Bytes const stored =
      storedBytes([&](CTOV_CArchive &ar) { source.Serialize(ar); });
  struct Run : LoadRun {
    std::vector<std::pair<std::string, int>> const *order;
    StrMap map;
    void load(CTOV_CArchive &ar) override { map.Serialize(ar); }
    void check(CTOV_CArchive &, bool complete) override {
      size_t const n = size_t(map.GetCount());
      if (complete) {
        EXPECT_EQ(n, order->size());
      }
      ASSERT_LE(n, order->size());
      for (size_t i = 0; i < n; ++i) {
        int v = 0;
        EXPECT_EQ(map.Lookup((*order)[i].first.c_str(), v), 1) << i;
        EXPECT_EQ(v, (*order)[i].second) << i;
      }
    }
  };
  sweepLoadFaults(stored, [&] {
    auto r = std::make_unique<Run>();
    r->order = &order;
    return r;
  });
}

TEST_F(HostileInput,
       AFailingReadInsideAGraphDeletesWhatItMadeAndRestoresTheDepth) {
  size_t const before = live().size();
  auto *root = new Holder;
  root->name = "root";
  for (int i = 0; i < 6; ++i) {
    auto *l = new Leaf;
    l->value = unsigned(i);
    setText(l->text, std::string(size_t(i * 60), 'x'));
    root->items.push_back(l);
    root->items.push_back(l);
  }
  auto *d = new Derived;
  d->leaf = static_cast<Leaf *>(root->items[4]);
  d->items = {root, d};
  root->items.push_back(d);
  size_t const made = live().size() - before;
  Bytes const stored =
      storedBytes([&](CTOV_CArchive &ar) { ar.WriteObject(root); });
  struct Run : LoadRun {
    size_t base = live().size();
    size_t made = 0;
    CTOV_CObject *got = nullptr;
    void load(CTOV_CArchive &ar) override {
      got = ar.ReadObject(MCL_CLASS_RECORD(Holder));
    }
    void check(CTOV_CArchive &ar, bool complete) override {
      EXPECT_EQ(ar.m_nLoadDepth, 0u);
      EXPECT_EQ(ar.m_nObjectSchema, -1);
      if (complete) {
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(live().size(), base + made);
      } else {
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(live().size(), base) << "the objects of a failed load";
      }
      Seen seen;
      reach(got, seen);
      for (CTOV_CObject *p : seen)
        delete p;
    }
  };
  sweepLoadFaults(stored, [&] {
    auto r = std::make_unique<Run>();
    r->made = made;
    return r;
  });
  Seen seen;
  reach(root, seen);
  for (CTOV_CObject *p : seen)
    delete p;
  EXPECT_EQ(live().size(), before);
}

TEST_F(HostileInput, AFailingReadInsideAnObjectArrayLeavesItAsItWas) {
  Bytes const stored = storedBytes([](CTOV_CArchive &ar) {
    CTOV_CObject o;
    CTOV_CObArray a;
    a.InsertAt(0, &o, 40);
    a.Serialize(ar);
  });
  struct Run : LoadRun {
    Loaded out;
    void load(CTOV_CArchive &ar) override { out.array.Serialize(ar); }
    void check(CTOV_CArchive &, bool complete) override {
      EXPECT_EQ(out.array.GetSize(), complete ? 40 : 0);
    }
  };
  sweepLoadFaults(stored, [] { return std::make_unique<Run>(); });
}

TEST_F(HostileInput, AFailingReadInsideTheLineReaderEndsTheLinesItRead) {
  std::vector<std::string> const lines = {"alpha", std::string(300, 'b'), "\r",
                                          "", "last"};
  Bytes const stored = storedBytes([&](CTOV_CArchive &ar) {
    for (std::string const &l : lines)
      ar.WriteString((l + "\n").c_str());
  });
  struct Run : LoadRun {
    std::vector<std::string> const *lines;
    std::vector<std::string> got;
    void load(CTOV_CArchive &ar) override {
      CTOV_CString line;
      while (ar.ReadString(line))
        got.push_back(bytesOf(line));
    }
    void check(CTOV_CArchive &, bool complete) override {
      if (complete) {
        EXPECT_EQ(got, *lines);
      }
      // A raise ends the line being read where it stands: that line comes
      // in two pieces, or is the last one delivered. No byte is lost or
      // repeated.
      std::string want, have;
      for (std::string const &l : *lines)
        want += l;
      for (std::string const &g : got)
        have += g;
      EXPECT_LE(got.size(), lines->size() + 1);
      EXPECT_EQ(want.compare(0, have.size(), have), 0) << have;
    }
  };
  sweepLoadFaults(
      stored,
      [&] {
        auto r = std::make_unique<Run>();
        r->lines = &lines;
        return r;
      },
      true);
}

// The strings of the document below. The storer holds no object of its
// own, so that a caller's jump frame skips no destructor of the test's.
CTOV_CString *documentStrings() {
  static CTOV_CString s[3];
  setText(s[0], std::string(300, 's'));
  setText(s[1], std::string(70000, 'l'));
  setText(s[2], "short");
  return s;
}

// A document of every kind of record.
void storeDocument(CTOV_CArchive &ar, CTOV_CString *s, Holder *root,
                   StrMap &map) {
  ar << s[0] << 0x12345678UL << static_cast<unsigned char>(9);
  SerializeElements(ar, s, 3);
  ar.WriteObject(root);
  map.Serialize(ar);
  ar.WriteString("the end\n");
}

TEST_F(HostileInput, AFailingWriteMakesTheArchiveFailedAndNothingFollowsIt) {
  auto *root = new Holder;
  for (int i = 0; i < 20; ++i) {
    auto *l = new Leaf;
    setText(l->text, std::string(size_t(i * 20), 't'));
    root->items.push_back(l);
  }
  StrMap map;
  for (int i = 0; i < 30; ++i)
    map.SetAt(std::string(size_t(i * 9 + 1), char('a' + i % 26)).c_str(), i);
  CTOV_CString *const strings = documentStrings();

  // The healthy store: the bytes and the size of each Write, and how many
  // Writes come before Close.
  FaultyFile healthy;
  long nInStore = 0;
  {
    CTOV_CArchive ar(&healthy, CTOV_CArchive::store, 128);
    Ended e = quietly([&] {
      return mcltest::runUnder(Catch::tryBlock,
                               [&] { storeDocument(ar, strings, root, map); });
    });
    EXPECT_FALSE(e.raised || e.threw);
    nInStore = healthy.writes;
    ar.Close();
    EXPECT_EQ(ar.IsFailed(), 0);
  }
  ASSERT_GT(healthy.writes, 10);
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);

  // Each fault also with a failure pending in ERROR_CODE before the store,
  // which the archive leaves alone: the library's record of a dropped Write
  // (the library's own Write of a file that is not open), a raise and an
  // exception are seen all the same. A caller's Write that fails only by
  // setting the flag is seen when the flag goes from 0 to 1.
  for (Catch how : kCatches) {
    for (int pending : {0, 1}) {
      for (Fault fault : {Fault::raise, Fault::throwError, Fault::errorCode,
                          Fault::shortWrite, Fault::baseWrite}) {
        bool const bByFlag =
            fault == Fault::errorCode || fault == Fault::shortWrite;
        if (pending && bByFlag)
          continue;
        size_t good = 0; // the bytes of the Writes before the failing one
        for (long k = 1; k <= healthy.writes; ++k) {
          SCOPED_TRACE(testing::Message()
                       << how << ", Write " << k << " fails: " << fault
                       << ", flag " << pending << " before");
          // A Write of no bytes (no whole buffer to pass on) loses nothing:
          // the library's Write of a file that is not open drops nothing then.
          if (fault == Fault::baseWrite && healthy.sizes[size_t(k - 1)] == 0)
            continue;
          CTOV_CFile::ERROR_CODE = pending;
          FaultyFile f;
          f.failWrite = k;
          f.writeFault = fault;
          mcltest::AssertCapture cap;
          {
            CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
            Ended e = quietly([&] {
              return mcltest::runUnder(
                  how, [&] { storeDocument(ar, strings, root, map); });
            });
            if (k > nInStore) {
              // The Write that fails is Close's.
              EXPECT_FALSE(e.raised || e.threw);
              EXPECT_EQ(ar.IsFailed(), 0);
              e = mcltest::runUnder(how, [&] { ar.Close(); });
            }
            EXPECT_EQ(liveProbes(), 0);
            bool const bRaises =
                fault == Fault::raise || fault == Fault::throwError;
            if (bRaises) {
              mcltest::expectFileFault(e, fault, how);
            } else {
              EXPECT_FALSE(e.raised || e.threw);
            }
            EXPECT_EQ(ar.IsFailed(), 1);
            // A caller that goes on storing reaches nothing more.
            if (k <= nInStore) {
              Ended again = quietly([&] {
                return mcltest::runUnder(
                    how, [&] { storeDocument(ar, strings, root, map); });
              });
              EXPECT_FALSE(again.raised || again.threw);
            }
            ar.Close();
            EXPECT_EQ(ar.IsFailed(), 1) << "after Close";
            EXPECT_EQ(CTOV_CFile::ERROR_CODE, pending || bByFlag ? 1 : 0);
          }
          // The file that is not open is named once; the other faults are
          // the file's to report.
          EXPECT_EQ(cap.count(), fault == Fault::baseWrite ? 1u : 0u);
          EXPECT_EQ(f.writes, k) << "no Write after the failed one";
          // What the successful Writes delivered, and the failed Write's half
          // for a short one, byte for byte.
          size_t const kept = good + (fault == Fault::shortWrite
                                          ? healthy.sizes[size_t(k - 1)] / 2
                                          : 0);
          ASSERT_EQ(f.data.size(), kept);
          EXPECT_TRUE(
              std::equal(f.data.begin(), f.data.end(), healthy.data.begin()));
          good += healthy.sizes[size_t(k - 1)];
        }
      }
    }
  }
  CTOV_CFile::ERROR_CODE = 0;
  Seen seen;
  reach(root, seen);
  for (CTOV_CObject *p : seen)
    delete p;
}

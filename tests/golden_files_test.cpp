// Archive files written on x86-64 (tests/data/*.arc) against the host the
// suite runs on: storing the same content here gives the files' bytes, byte
// for byte, and loading the files gives their content, so a file written on
// one host loads on every other.
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <mcl/exception.h>
#include <mcl/file.h>

#include "archive_io.h"
#include "capture.h"
#include "golden_content.h"

namespace {

using mcltest::Bytes;

// The directory comes from a compile-time macro, so the tests find the files from whatever
// directory they are started in.
std::string dataPath(char const *name) {
  return std::string(ZORVAMCL_TEST_DATA_DIR) + "/" + name;
}

// A file that can't be opened gives an empty vector and no error, so callers check the size before
// they compare. Binary mode keeps every byte as stored.
Bytes fileBytes(char const *name) {
  std::ifstream in(dataPath(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

// Loads the checked-in file through a disk CTOV_CFile; the library's
// diagnostic lines go to the captured standard output.
template <class F> mcltest::RaiseResult loadFile(char const *name, F &&load) {
  CTOV_CFile file;
  CTOV_CFileException error;
  // A failed open is reported but doesn't stop the function, since gtest's ASSERT macros can't be
  // used in a function that returns a value. The load then runs on the closed file.
  EXPECT_EQ(file.Open(dataPath(name).c_str(), 0, &error), 1) << name;
  testing::internal::CaptureStdout();
  mcltest::RaiseResult r;
  {
    // The inner scope destroys the archive before file.Close(), so the archive never outlives the
    // open file it reads from.
    CTOV_CArchive ar(&file, CTOV_CArchive::load);
    // A raise from the load ends up in r, so control still reaches the end of the capture below.
    // gtest allows one stdout capture at a time, and one left open would break the next.
    r = mcltest::captureRaise([&] { load(ar); });
  }
  testing::internal::GetCapturedStdout();
  file.Close();
  return r;
}

// The bytes in the text of a string.
std::string textOf(CTOV_CString const &s) {
  // The length is passed explicitly because a text may contain NUL bytes, where a plain char
  // pointer conversion would stop.
  return std::string(s.m_pszText, static_cast<std::size_t>(s.m_len));
}

TEST(GoldenFiles, StoringHereGivesTheBytesWrittenOnX86_64) {
  // One graph serves the whole loop: the graph.arc case captures it by reference, so it has to
  // stay alive until the last case has been stored.
  golden::Graph const g = golden::makeGraph();
  struct Case {
    char const *file;
    std::function<void(CTOV_CArchive &)> store;
  } const cases[] = {
      {"values.arc", golden::storeValues},
      {"map.arc",
       [](CTOV_CArchive &ar) {
         // The same constructor argument and the same fillMap call as in write_golden.cpp. The
         // order of insertion shows in the stored order, so a different fill could change the
         // bytes without changing the entries.
         golden::NameMap m(10);
         golden::fillMap(m);
         m.Serialize(ar);
       }},
      {"graph.arc", [&](CTOV_CArchive &ar) { golden::storeGraph(ar, g); }},
      {"types.arc", golden::storeTypes},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.file);
    Bytes const want = fileBytes(c.file);
    // A missing file reads as empty, and is caught here as such instead of showing up as a long
    // byte difference.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(mcltest::storeWith(c.store), want);
  }
  // The graph test below expects an exact number of live objects, so nothing made here may remain
  // when it runs in the same process.
  graph::freeAll();
}

// The first bytes of the value file as the layout defines them: each
// 4-byte value most significant byte first, then the bytes, then the counts
// (0xFFFF and up escaped behind 00 00 FF FF).
TEST(GoldenFiles, TheValueFileStartsWithItsBigEndianValues) {
  // The counts are 0, 0xFFFE, 0xFFFF and 70000. The first two take four bytes each; the others
  // take eight, the escape and then the value, so 70000 = 0x11170 ends in 00 01 11 70. Short
  // strings have a single length byte in front.
  Bytes const want = {
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
      0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x80, 0x00, 0x00, 0x00,
      0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x7F, 0x80, 0xE9, 0xFF, // bytes
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFE,       // counts
      0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF,       // 0xFFFF
      0x00, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x11, 0x70,       // 70000
      0x00,                                                 // ""
      0x07, 'c',  'a',  'f',  0xE9, ' ',  0xFF, 0x80,       // 7 bytes
  };
  Bytes const got = fileBytes("values.arc");
  // Guards the iterator arithmetic below, which would run past the end of a shorter file. Only
  // this prefix is compared here; the whole file is compared by the storing test.
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(Bytes(got.begin(), got.begin() + long(want.size())), want);
}

TEST(GoldenFiles, TheValueFileLoads) {
  // The reads must follow the stored order and types exactly: the plain values carry no marks, so
  // one read of the wrong width would shift everything after it.
  auto r = loadFile("values.arc", [](CTOV_CArchive &ar) {
    for (unsigned long want : golden::kValues) {
      unsigned long v = 0;
      ar >> v;
      EXPECT_EQ(v, want);
    }
    for (unsigned char want : golden::kBytes) {
      unsigned char b = 0;
      ar >> b;
      EXPECT_EQ(b, want);
    }
    for (unsigned long want : golden::kCounts)
      EXPECT_EQ(ar.ReadCount(), want);
    for (int i = 0; i < golden::kStrings; ++i) {
      SCOPED_TRACE(i);
      CTOV_CString s;
      ar >> s;
      EXPECT_EQ(textOf(s), textOf(golden::stringAt(i)));
    }
    CTOV_CString run[3];
    SerializeElements(ar, run, 3);
    EXPECT_EQ(textOf(run[0]), "one");
    EXPECT_EQ(textOf(run[1]), "\xE9");
    EXPECT_EQ(textOf(run[2]), "");
    CTOV_CString line;
    EXPECT_EQ(ar.ReadString(line), 1);
    EXPECT_EQ(textOf(line), "a text");
    CTOV_CObArray objects;
    objects.Serialize(ar);
    EXPECT_EQ(objects.GetSize(), 2);
    // The array doesn't delete its elements, so the objects that the load created are released
    // here.
    for (int i = 0; i < objects.GetSize(); ++i)
      delete objects[i];
    // Nothing follows.
    unsigned char extra;
    // One read past the end has to raise endOfFile. A leftover byte would be read without a raise
    // and fail the check on r.raised.
    ar >> extra;
  });
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
}

TEST(GoldenFiles, TheMapFileLoadsInTheHashOrderOfThisHost) {
  golden::NameMap loaded(10);
  auto r =
      loadFile("map.arc", [&](CTOV_CArchive &ar) { loaded.Serialize(ar); });
  // Loading added every entry.
  EXPECT_FALSE(r.raised);
  ASSERT_EQ(loaded.GetCount(), int(std::size(golden::kEntries)));
  // Together with the equal count, finding each key with its value shows that nothing was lost in
  // loading.
  for (golden::Entry const &e : golden::kEntries) {
    SCOPED_TRACE(e.key);
    int v = 0;
    EXPECT_EQ(loaded.Lookup(e.key, v), 1);
    EXPECT_EQ(v, e.value);
  }
  // The file's entries come in the hash order of the host that wrote it
  // (buckets upward, each newest first); a map filled here iterates in the
  // same order. The entries are read one by one in their stored form.
  std::vector<std::pair<std::string, int>> inFile, here;
  r = loadFile("map.arc", [&](CTOV_CArchive &ar) {
    unsigned long const n = ar.ReadCount();
    for (unsigned long i = 0; i < n; ++i) {
      CTOV_CString key;
      unsigned long value;
      ar >> key >> value;
      // The value is read as an unsigned 4-byte number, and the cast restores the sign: a stored
      // FF FF FF FF becomes -1.
      inFile.emplace_back(textOf(key), static_cast<int>(value));
    }
  });
  EXPECT_FALSE(r.raised);
  // The loaded map can't stand in for this one. Loading sets "ba" before "a", and with the newest
  // first in a bucket the two would come out swapped.
  golden::NameMap filled(10);
  golden::fillMap(filled);
  for (auto const &[key, value] : filled)
    here.emplace_back(key.c_str(), value);
  EXPECT_EQ(inFile, here);
  // "a" (97) and "ba" (165) share bucket 12; "ba", set later, comes first.
  auto pos = [&](char const *k) {
    for (std::size_t i = 0; i < inFile.size(); ++i)
      if (inFile[i].first == k)
        return i;
    // An absent key gives size(). With both keys absent the check below compares size() + 1 with
    // size() and fails.
    return inFile.size();
  };
  EXPECT_EQ(pos("ba") + 1, pos("a"));
}

// The bytes of a value, for comparing floating-point members bit for bit.
template <class T> std::string bytesOfValue(T const &v) {
  // Comparing with == would not do: a NaN differs from itself, and -0.0 equals 0.0. T is taken by
  // reference, so for an array sizeof covers all its elements. T must have no padding, whose bytes
  // are unspecified.
  return std::string(reinterpret_cast<char const *>(&v), sizeof v);
}

TEST(GoldenFiles, TheTypesFileLoadsEveryForm) {
  // A default-constructed Types already holds the expected content, as want below shows. Without
  // the resets, a member that transfer skipped would still compare equal.
  golden::Types loaded;
  // Every member starts other than the file holds.
  loaded.f = loaded.fNan = 0;
  loaded.d = loaded.dSubnormal = loaded.dNegZero = 1;
  loaded.c = {};
  loaded.bits.reset();
  loaded.ai = {};
  loaded.af[0] = loaded.af[1] = 9;
  std::memset(loaded.grid, 0, sizeof loaded.grid);
  loaded.p = {};
  loaded.t = {};
  loaded.empty = "x";
  loaded.full.reset();
  loaded.v = 0;
  loaded.dq.clear();
  loaded.l.clear();
  loaded.fl.clear();
  loaded.vf.clear();
  loaded.vd.clear();
  loaded.vu.clear();
  loaded.s.clear();
  loaded.ms.clear();
  loaded.m.clear();
  loaded.mm.clear();
  loaded.us.clear();
  loaded.ums.clear();
  loaded.um.clear();
  loaded.umm.clear();
  loaded.ms2 = {};
  loaded.secs = {};
  loaded.when = {};
  loaded.time = 0L;
  loaded.span = CTOV_CTimeSpan(0L);
  loaded.points.clear();
  loaded.nested.clear();
  loaded.strings.RemoveAll();
  auto r = loadFile("types.arc", [&](CTOV_CArchive &ar) {
    loaded.transfer(ar);
    unsigned char extra;
    // Read returns the number of bytes it got, so the end of the file shows as 0 here and not as a
    // raise, and r.raised must stay false.
    EXPECT_EQ(ar.Read(&extra, 1), 0u); // nothing follows
  });
  ASSERT_FALSE(r.raised) << r.what;
  golden::Types const want;
  EXPECT_EQ(bytesOfValue(loaded.f), bytesOfValue(want.f));
  EXPECT_EQ(bytesOfValue(loaded.fNan), bytesOfValue(want.fNan));
  EXPECT_EQ(bytesOfValue(loaded.d), bytesOfValue(want.d));
  EXPECT_EQ(bytesOfValue(loaded.dSubnormal), bytesOfValue(want.dSubnormal));
  EXPECT_EQ(bytesOfValue(loaded.dNegZero), bytesOfValue(want.dNegZero));
  EXPECT_EQ(loaded.c, want.c);
  EXPECT_EQ(loaded.bits, want.bits);
  EXPECT_EQ(loaded.ai, want.ai);
  EXPECT_EQ(bytesOfValue(loaded.af), bytesOfValue(want.af));
  EXPECT_EQ(bytesOfValue(loaded.grid), bytesOfValue(want.grid));
  EXPECT_EQ(loaded.p, want.p);
  EXPECT_EQ(loaded.t, want.t);
  EXPECT_EQ(loaded.empty, want.empty);
  EXPECT_EQ(loaded.full, want.full);
  EXPECT_EQ(loaded.v, want.v);
  EXPECT_EQ(loaded.dq, want.dq);
  EXPECT_EQ(loaded.l, want.l);
  EXPECT_EQ(loaded.fl, want.fl);
  EXPECT_EQ(loaded.vf, want.vf);
  EXPECT_EQ(loaded.vd, want.vd);
  EXPECT_EQ(loaded.vu, want.vu);
  EXPECT_EQ(loaded.s, want.s);
  EXPECT_EQ(loaded.ms, want.ms);
  EXPECT_EQ(loaded.m, want.m);
  EXPECT_EQ(loaded.mm, want.mm);
  EXPECT_EQ(loaded.us, want.us);
  EXPECT_EQ(loaded.ums, want.ums);
  EXPECT_EQ(loaded.um, want.um);
  EXPECT_EQ(loaded.umm, want.umm);
  EXPECT_EQ(loaded.ms2, want.ms2);
  EXPECT_EQ(loaded.secs, want.secs);
  EXPECT_EQ(loaded.when, want.when);
  EXPECT_EQ(loaded.time, want.time);
  EXPECT_EQ(loaded.span, want.span);
  ASSERT_EQ(loaded.points.size(), want.points.size());
  for (std::size_t i = 0; i < want.points.size(); ++i) {
    EXPECT_EQ(loaded.points[i].x, want.points[i].x);
    EXPECT_EQ(loaded.points[i].y, want.points[i].y);
  }
  ASSERT_EQ(loaded.nested.size(), 1u);
  auto const &row = loaded.nested.at("k");
  ASSERT_EQ(row.size(), 2u);
  // An empty optional must stop the test here, because the two lines below dereference it.
  ASSERT_TRUE(row[0].has_value());
  EXPECT_EQ(row[0]->x, 2.0);
  EXPECT_EQ(row[0]->y, 3);
  EXPECT_FALSE(row[1].has_value());
  ASSERT_EQ(loaded.strings.GetSize(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_STREQ(loaded.strings.GetAt(i).m_pszText,
                 want.strings.GetAt(i).m_pszText);
}

TEST(GoldenFiles, TheGraphFileLoadsWithItsSharingCycleAndClasses) {
  CTOV_CObject *loaded = nullptr;
  auto r = loadFile("graph.arc", [&](CTOV_CArchive &ar) {
    loaded = ar.ReadObject(MCL_CLASS_RECORD(graph::Holder));
  });
  ASSERT_FALSE(r.raised) << r.code;
  // dynamic_cast checks the class that was really created: an object of an unrelated class gives
  // null and stops the test before its members are read.
  auto *root = dynamic_cast<graph::Holder *>(loaded);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(textOf(root->name), "root");
  ASSERT_EQ(root->items.size(), 6u);

  auto *first = dynamic_cast<graph::Leaf *>(root->items[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(root->items[1], first); // the same object, stored once
  EXPECT_EQ(root->items[2], nullptr);
  EXPECT_EQ(first->value, 0x12345678UL);
  EXPECT_EQ(first->tag, 0xAB);
  EXPECT_EQ(textOf(first->text), "first leaf");

  auto *second = dynamic_cast<graph::Leaf *>(root->items[3]);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->value, 0xFFFFFFFFUL);
  EXPECT_EQ(second->tag, 0x80);
  // 300 bytes are more than a single length byte can express, so this text also covers a longer
  // length form.
  EXPECT_EQ(textOf(second->text), std::string(300, 'z'));

  auto *derived = dynamic_cast<graph::Derived *>(root->items[4]);
  ASSERT_NE(derived, nullptr);
  // A hex escape takes in every hex digit that follows it; "r" is not one, so \xE9 ends where
  // intended.
  EXPECT_EQ(textOf(derived->name), "d\xE9riv\xE9");
  // The derived holder is read while root is still loading, so this link resolves only if root is
  // already known to the archive before its contents are complete.
  EXPECT_EQ(derived->items, std::vector<CTOV_CObject *>{root}); // the cycle
  EXPECT_EQ(derived->extra, 0xCAFEBABEUL);
  EXPECT_EQ(derived->leaf, first);

  auto *versioned = dynamic_cast<graph::Versioned *>(root->items[5]);
  ASSERT_NE(versioned, nullptr);
  EXPECT_EQ(versioned->schema, 3u);
  EXPECT_EQ(versioned->a, 7UL);
  EXPECT_EQ(textOf(versioned->text), "three");
  EXPECT_EQ(versioned->holder, derived);

  // The five are root, first, second, derived and versioned. The six slots of root add no more,
  // since one repeats first and one is null.
  EXPECT_EQ(graph::live().size(), 5u); // nothing else was made
  graph::freeAll();
}

} // namespace

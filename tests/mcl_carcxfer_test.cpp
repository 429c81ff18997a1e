// Transfer and `ar &`: the bytes of every member kind are those of the value
// operators, counts and object references byte for byte, files written either
// way load either way, and loads refuse values that do not fit their member.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_carcxfer.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/object.h>

#include "archive_io.h"
#include "capture.h"
#include "stream_bytes.h"
#include "transfer_kinds.h"

namespace {

using mcltest::Bytes;
using mcltest::Kind;
using mcltest::kind;
using mcltest::loadWith;
using mcltest::storeWith;

enum class Tone : short { low = -3, high = 300 };
enum Small : unsigned char { smallA = 1, smallB = 0xF0 };

std::string withNuls(std::size_t n) {
  std::string s(n, 'x');
  for (std::size_t i = 0; i < n; i += 7)
    s[i] = '\0';
  return s;
}

bool sameString(CTOV_CString const &a, CTOV_CString const &b) {
  return a.m_len == b.m_len &&
         std::memcmp(a.m_pszText, b.m_pszText, std::size_t(a.m_len)) == 0;
}

using UL = unsigned long;
using UC = unsigned char;

// The existing forms of a 64-bit value, a signed 32-bit one and a run.
void store64(CTOV_CArchive &ar, std::uint64_t u) {
  ar << UL(std::uint32_t(u >> 32)) << UL(std::uint32_t(u));
}
std::uint64_t load64(CTOV_CArchive &ar) {
  UL hi = 0, lo = 0;
  ar >> hi >> lo;
  return std::uint64_t(hi) << 32 | std::uint32_t(lo);
}
// Two's complement patterns as signed values, without the host's
// conversion of out-of-range values.
long long signed32(UL d) {
  std::uint32_t const v = std::uint32_t(d);
  return v < 0x80000000u ? (long long)v : (long long)v - 0x100000000LL;
}
long long signed64(std::uint64_t u) {
  return u < 0x8000000000000000u ? (long long)u : -(long long)(~u) - 1;
}

std::vector<Kind> valueKinds() {
  std::vector<Kind> k;
  k.push_back(kind<UC>(
      "unsigned char", 0xAB, [](auto &ar, UC const &v) { ar << v; },
      [](auto &ar, UC &v) { ar >> v; }));
  k.push_back(kind<UL>(
      "unsigned long", 0x12345678UL, [](auto &ar, UL const &v) { ar << v; },
      [](auto &ar, UL &v) { ar >> v; }));
  k.push_back(kind<bool>(
      "bool true", true, [](auto &ar, bool const &v) { ar << UC(v ? 1 : 0); },
      [](auto &ar, bool &v) {
        UC b;
        ar >> b;
        v = b != 0;
      }));
  k.push_back(kind<bool>(
      "bool false", false, [](auto &ar, bool const &) { ar << UC(0); },
      [](auto &ar, bool &v) {
        UC b;
        ar >> b;
        v = b != 0;
      }));
  k.push_back(kind<std::int8_t>(
      "int8_t -2", -2, [](auto &ar, std::int8_t const &) { ar << UC(0xFE); },
      [](auto &ar, std::int8_t &v) {
        UC b;
        ar >> b;
        v = std::int8_t(b < 0x80 ? int(b) : int(b) - 0x100);
      }));
  k.push_back(kind<char>(
      "char 0x80", char(0x80), [](auto &ar, char const &) { ar << UC(0x80); },
      [](auto &ar, char &v) {
        UC b;
        ar >> b;
        v = char(b);
      }));
  k.push_back(kind<std::int16_t>(
      "int16_t -2", -2,
      [](auto &ar, std::int16_t const &) { ar << UL(0xFFFFFFFE); },
      [](auto &ar, std::int16_t &v) {
        UL d;
        ar >> d;
        v = std::int16_t(signed32(d));
      }));
  k.push_back(kind<std::uint16_t>(
      "uint16_t 0xBEEF", 0xBEEF,
      [](auto &ar, std::uint16_t const &v) { ar << UL(v); },
      [](auto &ar, std::uint16_t &v) {
        UL d;
        ar >> d;
        v = std::uint16_t(d);
      }));
  k.push_back(kind<std::int32_t>(
      "int32_t min", std::numeric_limits<std::int32_t>::min(),
      [](auto &ar, std::int32_t const &) { ar << UL(0x80000000); },
      [](auto &ar, std::int32_t &v) {
        UL d;
        ar >> d;
        v = std::int32_t(signed32(d));
      }));
  k.push_back(kind<std::uint32_t>(
      "uint32_t max", 0xFFFFFFFFu,
      [](auto &ar, std::uint32_t const &v) { ar << UL(v); },
      [](auto &ar, std::uint32_t &v) {
        UL d;
        ar >> d;
        v = std::uint32_t(d);
      }));
  k.push_back(kind<long long>(
      "long long -5", -5LL,
      [](auto &ar, long long const &) { store64(ar, ~std::uint64_t(4)); },
      [](auto &ar, long long &v) { v = signed64(load64(ar)); }));
  k.push_back(kind<long>(
      "long -1", -1L,
      [](auto &ar, long const &) { store64(ar, ~std::uint64_t(0)); },
      [](auto &ar, long &v) { v = long(signed64(load64(ar))); }));
  k.push_back(kind<unsigned long long>(
      "unsigned long long", 0x0123456789ABCDEFULL,
      [](auto &ar, unsigned long long const &v) { store64(ar, v); },
      [](auto &ar, unsigned long long &v) { v = load64(ar); }));
  k.push_back(kind<Tone>(
      "enum class : short", Tone::low,
      [](auto &ar, Tone const &) { ar << UL(0xFFFFFFFD); },
      [](auto &ar, Tone &v) {
        UL d;
        ar >> d;
        v = Tone(signed32(d));
      }));
  k.push_back(kind<Small>(
      "enum : unsigned char", smallB,
      [](auto &ar, Small const &v) { ar << UC(v); },
      [](auto &ar, Small &v) {
        UC b;
        ar >> b;
        v = Small(b);
      }));
  // Strings on both sides of each length form's boundary.
  for (std::size_t n : {0u, 3u, 254u, 255u, 65533u, 65534u}) {
    std::string const s = withNuls(n);
    CTOV_CString const cs(s.data(), int(n));
    k.push_back(kind<CTOV_CString>(
        "CTOV_CString of " + std::to_string(n), cs,
        [](auto &ar, CTOV_CString const &v) { ar << v; },
        [](auto &ar, CTOV_CString &v) { ar >> v; }, sameString));
    k.push_back(kind<std::string>(
        "std::string of " + std::to_string(n), s,
        [](auto &ar, std::string const &v) {
          ar << CTOV_CString(v.data(), int(v.size()));
        },
        [](auto &ar, std::string &v) {
          CTOV_CString c;
          ar >> c;
          v.assign(c.m_pszText, std::size_t(c.m_len));
        }));
  }
  // Vectors: a count in the count form, then each element in its form.
  k.push_back(kind<std::vector<std::int32_t>>(
      "vector<int32_t>", {1, -2, 0x7FFFFFFF},
      [](auto &ar, std::vector<std::int32_t> const &v) {
        ar.WriteCount(UL(v.size()));
        for (std::int32_t i : v)
          ar << UL(std::uint32_t(i));
      },
      [](auto &ar, std::vector<std::int32_t> &v) {
        UL n = ar.ReadCount();
        for (UL i = 0; i < n; ++i) {
          UL d;
          ar >> d;
          v.push_back(std::int32_t(signed32(d)));
        }
      }));
  k.push_back(kind<std::vector<UC>>(
      "vector<unsigned char> of 65535 (escaped count)",
      std::vector<UC>(65535, 0x5A),
      [](auto &ar, std::vector<UC> const &v) {
        ar.WriteCount(UL(v.size()));
        for (UC c : v)
          ar << c;
      },
      [](auto &ar, std::vector<UC> &v) {
        UL n = ar.ReadCount();
        for (UL i = 0; i < n; ++i) {
          UC c;
          ar >> c;
          v.push_back(c);
        }
      }));
  k.push_back(kind<std::vector<bool>>(
      "vector<bool>", {true, false, true},
      [](auto &ar, std::vector<bool> const &v) {
        ar.WriteCount(UL(v.size()));
        for (bool b : v)
          ar << UC(b);
      },
      [](auto &ar, std::vector<bool> &v) {
        UL n = ar.ReadCount();
        for (UL i = 0; i < n; ++i) {
          UC c;
          ar >> c;
          v.push_back(c != 0);
        }
      }));
  k.push_back(kind<std::vector<std::string>>(
      "vector<std::string>", {"", "ab", withNuls(300)},
      [](auto &ar, std::vector<std::string> const &v) {
        ar.WriteCount(UL(v.size()));
        for (auto const &s : v)
          ar << CTOV_CString(s.data(), int(s.size()));
      },
      [](auto &ar, std::vector<std::string> &v) {
        UL n = ar.ReadCount();
        for (UL i = 0; i < n; ++i) {
          CTOV_CString c;
          ar >> c;
          v.emplace_back(c.m_pszText, std::size_t(c.m_len));
        }
      }));
  k.push_back(kind<std::vector<std::vector<std::uint16_t>>>(
      "vector<vector<uint16_t>>", {{}, {7, 0xFFFF}},
      [](auto &ar, std::vector<std::vector<std::uint16_t>> const &v) {
        ar.WriteCount(UL(v.size()));
        for (auto const &inner : v) {
          ar.WriteCount(UL(inner.size()));
          for (std::uint16_t u : inner)
            ar << UL(u);
        }
      },
      [](auto &ar, std::vector<std::vector<std::uint16_t>> &v) {
        UL n = ar.ReadCount();
        for (UL i = 0; i < n; ++i) {
          v.emplace_back();
          UL m = ar.ReadCount();
          for (UL j = 0; j < m; ++j) {
            UL d;
            ar >> d;
            v.back().push_back(std::uint16_t(d));
          }
        }
      }));
  return k;
}

TEST(Transfer, EachValueKindWritesTheBytesOfTheExistingOperations) {
  for (Kind const &k : valueKinds()) {
    SCOPED_TRACE(k.name);
    Bytes const old = storeWith(k.oldStore);
    ASSERT_FALSE(old.empty());
    EXPECT_EQ(storeWith(k.newStore), old);
    EXPECT_EQ(storeWith(k.ampStore), old);
    // Files of either form load with the other, and with nothing left over.
    for (auto const *load : {&k.oldLoad, &k.newLoad, &k.ampLoad}) {
      bool equal = false;
      auto r = loadWith(old, [&](CTOV_CArchive &ar) {
        equal = (*load)(ar);
        UC extra;
        EXPECT_EQ(ar.Read(&extra, 1), 0u);
      });
      EXPECT_FALSE(r.raised);
      EXPECT_TRUE(equal);
    }
  }
}

TEST(Transfer, MembersGoInTheOrderNamedWhicheverFormNamesThem) {
  std::int16_t a = -1;
  std::string b = "hi";
  bool c = true;
  Bytes const expected = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 'h', 'i', 0x01};
  EXPECT_EQ(storeWith([&](CTOV_CArchive &ar) { Transfer(ar, a, b, c); }),
            expected);
  EXPECT_EQ(storeWith([&](CTOV_CArchive &ar) { ar &a &b &c; }), expected);
  std::int16_t a2 = 0;
  std::string b2;
  bool c2 = false;
  EXPECT_FALSE(loadWith(expected, [&](CTOV_CArchive &ar) {
                 Transfer(ar, a2, b2, c2);
               }).raised);
  EXPECT_EQ(a2, -1);
  EXPECT_EQ(b2, "hi");
  EXPECT_TRUE(c2);
}

// ---- a storable class whose Serialize exists in both forms ----

bool g_newForm = false; // which form Record::Serialize uses

class Record : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Record);

  std::int32_t m_nId = 0;
  CTOV_CString m_name;
  std::string m_note;
  Tone m_tone = Tone::high;
  Record *m_pNext = nullptr;     // shared, and a cycle
  std::vector<Record *> m_links; // references with repeats
  CTOV_CObArray m_objects;       // the elements' objects
  CTOV_CMap<fxStr, char const *, int, int> m_index{4};
  std::vector<std::vector<std::int64_t>> m_grid;

  void Serialize(CTOV_CArchive &ar) override {
    if (g_newForm) {
      Transfer(ar, m_nId, m_name, m_note, m_tone, m_pNext, m_links, m_objects,
               m_index, m_grid);
      return;
    }
    if (ar.IsStoring()) {
      ar << UL(std::uint32_t(m_nId)) << m_name
         << CTOV_CString(m_note.data(), int(m_note.size()))
         << UL(std::uint32_t(std::int32_t(m_tone)));
      ar.WriteObject(m_pNext);
      ar.WriteCount(UL(m_links.size()));
      for (Record *p : m_links)
        ar.WriteObject(p);
      ar.WriteCount(UL(m_objects.GetSize()));
      for (CTOV_CObject *p : m_objects)
        ar.WriteObject(p);
      m_index.Serialize(ar);
      ar.WriteCount(UL(m_grid.size()));
      for (auto const &row : m_grid) {
        ar.WriteCount(UL(row.size()));
        for (std::int64_t v : row)
          store64(ar, std::uint64_t(v));
      }
    } else {
      UL d;
      ar >> d;
      m_nId = std::int32_t(mcl::detail::SignedFrom32(std::uint32_t(d)));
      CTOV_CString note;
      ar >> m_name >> note;
      m_note.assign(note.m_pszText, std::size_t(note.m_len));
      ar >> d;
      m_tone = Tone(mcl::detail::SignedFrom32(std::uint32_t(d)));
      m_pNext = static_cast<Record *>(ar.ReadObject(MCL_CLASS_RECORD(Record)));
      for (UL n = ar.ReadCount(); n > 0; --n)
        m_links.push_back(
            static_cast<Record *>(ar.ReadObject(MCL_CLASS_RECORD(Record))));
      for (UL n = ar.ReadCount(); n > 0; --n)
        m_objects.InsertAt(m_objects.GetSize(), ar.ReadObject(nullptr));
      m_index.Serialize(ar);
      for (UL n = ar.ReadCount(); n > 0; --n) {
        m_grid.emplace_back();
        for (UL m = ar.ReadCount(); m > 0; --m)
          m_grid.back().push_back(std::int64_t(load64(ar)));
      }
    }
  }

public:
  // The graph of three records that the tests store: a and b refer to each
  // other; c is shared by both and lists all three.
  static Record *makeGraph() {
    auto *a = new Record, *b = new Record, *c = new Record;
    a->m_nId = -7;
    a->m_name = "alpha";
    a->m_note = withNuls(260);
    a->m_tone = Tone::low;
    a->m_pNext = b;
    b->m_nId = 0x12345;
    b->m_name = CTOV_CString("b\0b", 3);
    b->m_pNext = a;
    a->m_links = {c, c, nullptr};
    b->m_links = {c};
    c->m_links = {a, b, c};
    c->m_objects.InsertAt(0, a);
    c->m_objects.InsertAt(1, b);
    c->m_objects.InsertAt(2, a);
    c->m_index.SetAt("one", 1);
    c->m_index.SetAt("", -1);
    c->m_grid = {{}, {-1, std::numeric_limits<std::int64_t>::min(), 42}};
    return a;
  }
  // Every record reachable from this one, in first-met order.
  void collect(std::vector<Record const *> &out) const {
    for (Record const *r : out)
      if (r == this)
        return;
    out.push_back(this);
    if (m_pNext)
      m_pNext->collect(out);
    for (Record const *r : m_links)
      if (r)
        r->collect(out);
    for (CTOV_CObject *o : m_objects)
      static_cast<Record *>(o)->collect(out);
  }
  // A text picture of the graph from this record: references by the index
  // of first meeting, so equal pictures mean equal graphs.
  std::string picture() const {
    std::vector<Record const *> all;
    collect(all);
    auto at = [&](CTOV_CObject const *p) {
      for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == p)
          return std::to_string(i);
      return std::string(p ? "?" : "null");
    };
    std::string s;
    for (Record const *r : all) {
      s += std::to_string(r->m_nId) + "|" +
           std::string(r->m_name.m_pszText, std::size_t(r->m_name.m_len)) +
           "|" + r->m_note + "|" + std::to_string(int(r->m_tone)) + "|" +
           at(r->m_pNext) + "|";
      for (Record const *l : r->m_links)
        s += at(l) + ",";
      s += "|";
      for (CTOV_CObject *o : r->m_objects)
        s += at(o) + ",";
      s += "|";
      for (auto const &[key, value] : r->m_index)
        s += std::string(key.c_str()) + "=" + std::to_string(value) + ",";
      s += "|";
      for (auto const &row : r->m_grid) {
        for (std::int64_t v : row)
          s += std::to_string(v) + ",";
        s += ";";
      }
      s += "\n";
    }
    return s;
  }
  static void release(Record *root) {
    std::vector<Record const *> all;
    root->collect(all);
    for (Record const *r : all)
      delete r;
  }
};

MCL_IMPLEMENT_STORABLE(Record, CTOV_CObject, 1);

struct FormGuard {
  ~FormGuard() { g_newForm = false; }
};

TEST(Transfer, AClassMovedToTransferKeepsItsFilesByteForByte) {
  FormGuard guard;
  Record *root = Record::makeGraph();
  std::string const picture = root->picture();
  g_newForm = false;
  std::string oldOut, newOut;
  Bytes const old =
      storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(root); }, &oldOut);
  g_newForm = true;
  Bytes const now =
      storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(root); }, &newOut);
  EXPECT_EQ(now, old);
  EXPECT_EQ(newOut, oldOut); // the map's Serialize prints the same lines
  Record::release(root);

  // Each form loads the other's file (they are the same bytes) to the same
  // graph, with every shared reference and the cycle restored.
  for (bool newForm : {false, true}) {
    SCOPED_TRACE(newForm ? "loaded with Transfer"
                         : "loaded with the operators");
    g_newForm = newForm;
    CTOV_CObject *loaded = nullptr;
    auto r = loadWith(old, [&](CTOV_CArchive &ar) {
      loaded = ar.ReadObject(MCL_CLASS_RECORD(Record));
    });
    ASSERT_FALSE(r.raised) << r.code;
    ASSERT_NE(loaded, nullptr);
    auto *rec = static_cast<Record *>(loaded);
    EXPECT_EQ(rec->picture(), picture);
    Record::release(rec);
  }
}

// ---- pointers: the member's class is the requested class ----

class Animal : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Animal);
  void Serialize(CTOV_CArchive &ar) override { Transfer(ar, m_nLegs); }

public:
  std::uint16_t m_nLegs = 4;
};
class Bird : public Animal {
  MCL_DECLARE_STORABLE(Bird);
  void Serialize(CTOV_CArchive &ar) override {
    Animal::Serialize(ar);
    ar &m_bFlies;
  }

public:
  bool m_bFlies = true;
};
MCL_IMPLEMENT_STORABLE(Animal, CTOV_CObject, 1);
MCL_IMPLEMENT_STORABLE(Bird, Animal, 1);

TEST(Transfer, APointerLoadsOnlyObjectsOfItsOwnClassOrDerivedOnes) {
  Animal animal;
  Bird bird;
  bird.m_nLegs = 2;
  bird.m_bFlies = false;
  Bytes const animalFile = storeWith([&](CTOV_CArchive &ar) {
    Animal *p = &animal;
    Transfer(ar, p);
  });
  Bytes const birdFile = storeWith([&](CTOV_CArchive &ar) {
    Animal *p = &bird;
    Transfer(ar, p);
  });
  EXPECT_EQ(birdFile,
            storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(&bird); }));

  // A Bird through an Animal* comes back as a Bird.
  Animal *pAnimal = nullptr;
  ASSERT_FALSE(loadWith(birdFile, [&](CTOV_CArchive &ar) {
                 Transfer(ar, pAnimal);
               }).raised);
  auto *pBird = dynamic_cast<Bird *>(pAnimal);
  ASSERT_NE(pBird, nullptr);
  EXPECT_EQ(pBird->m_nLegs, 2);
  EXPECT_FALSE(pBird->m_bFlies);
  delete pAnimal;

  // A Bird* requests Bird: an Animal in the stream is refused, and the
  // member keeps its value.
  Bird keep;
  Bird *p = &keep;
  auto r = loadWith(animalFile, [&](CTOV_CArchive &ar) { ar &p; });
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(r.code, CTOV_CArchiveException::badIndex);
  EXPECT_EQ(r.name, "mem");
  EXPECT_EQ(p, &keep);

  // A CTOV_CObject* requests nothing and takes any class.
  CTOV_CObject *any = nullptr;
  ASSERT_FALSE(loadWith(animalFile, [&](CTOV_CArchive &ar) {
                 Transfer(ar, any);
               }).raised);
  ASSERT_NE(dynamic_cast<Animal *>(any), nullptr);
  delete any;
}

// ---- loading values that do not fit ----

struct Misfit {
  std::string name;
  Bytes bytes;
  std::function<void(CTOV_CArchive &)> load; // loads into the member
  std::function<bool()> inDocumentedState;   // the member after the raise
  std::string detail;                        // of the raise; "": none
};

// How a misfit's member is loaded.
enum class Through { transfer, ampersand };

// A member holding `before` that loads from `bytes` (with Transfer, or with
// operator&), and is `after` once the load raised with `detail`.
template <class T>
Misfit misfit(std::string name, Bytes bytes, T before, T after,
              std::string detail, Through how = Through::transfer) {
  auto member = std::make_shared<T>(before);
  std::function<void(CTOV_CArchive &)> load;
  if (how == Through::transfer)
    load = [member](CTOV_CArchive &ar) { Transfer(ar, *member); };
  else
    load = [member](CTOV_CArchive &ar) { ar &*member; };
  return {std::move(name), std::move(bytes), std::move(load),
          [member, after] { return *member == after; }, std::move(detail)};
}

TEST(Transfer, AStoredValueThatDoesNotFitItsMemberRaisesBadIndex) {
  // The detail names the value, the member's kind and range, and where the
  // value began; the raise leaves the member in its documented state. The
  // members are not locals of the load: a raise that a jump frame takes
  // skips the caller's own destructors.
  Misfit const cases[] = {
      misfit<std::int16_t>(
          "int16_t above its range", {0, 0, 0x80, 0}, 5, 5,
          "a stored value of 32768 does not fit a signed 16-bit member (-32768 "
          "to 32767), at byte offset 0 in \"mem\""),
      misfit<std::int16_t>(
          "int16_t below its range", {0xFF, 0xFF, 0x7F, 0xFF}, 5, 5,
          "a stored value of -32769 does not fit a signed 16-bit member "
          "(-32768 to 32767), at byte offset 0 in \"mem\""),
      misfit<std::uint16_t>(
          "uint16_t above its range", {0, 1, 0, 0}, 5, 5,
          "a stored value of 65536 does not fit an unsigned 16-bit member (0 "
          "to 65535), at byte offset 0 in \"mem\""),
      misfit<unsigned short>(
          "unsigned short reading -1", {0xFF, 0xFF, 0xFF, 0xFF}, 5, 5,
          "a stored value of 4294967295 does not fit an unsigned 16-bit member "
          "(0 to 65535), at byte offset 0 in \"mem\""),
      misfit<unsigned short>(
          "unsigned short reading -1 through operator&",
          {0xFF, 0xFF, 0xFF, 0xFF}, 5, 5,
          "a stored value of 4294967295 does not fit an unsigned 16-bit member "
          "(0 to 65535), at byte offset 0 in \"mem\"",
          Through::ampersand),
      misfit<std::int8_t>("int8_t reading 02 fits (the control)", {2}, 0, 2,
                          ""),
      misfit<bool>("bool reading 02", {2}, true, true,
                   "a stored value of 2 does not fit a bool member (0 to 1), "
                   "at byte offset 0 in \"mem\""),
      misfit<Tone>("enum class : short reading 70000", {0, 1, 0x11, 0x70},
                   Tone::high, Tone::high,
                   "a stored value of 70000 does not fit a signed 16-bit "
                   "member (-32768 to 32767), at byte offset 0 in \"mem\""),
      misfit<std::vector<std::int16_t>>(
          "vector<int16_t> with a misfit second element",
          {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0x80, 0}, {9, 9, 9}, {1},
          "a stored value of 32768 does not fit a signed 16-bit member (-32768 "
          "to 32767), at byte offset 8 in \"mem\""),
  };
  for (Misfit const &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = loadWith(c.bytes, c.load);
    EXPECT_TRUE(c.inDocumentedState());
    if (c.detail.empty()) { // the control case loads
      EXPECT_FALSE(r.raised);
      continue;
    }
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, CTOV_CArchiveException::badIndex);
    EXPECT_TRUE(r.hasName);
    EXPECT_EQ(r.name, "mem");
    mcltest::expectLoadFailure(
        c.bytes, c.load, CTOV_CArchiveException::badIndex, "mem", c.detail);
    EXPECT_TRUE(c.inDocumentedState());
  }
  // The largest and smallest values that fit load.
  std::int16_t lo = 0, hi = 0;
  std::uint16_t uhi = 0;
  ASSERT_FALSE(
      loadWith({0xFF, 0xFF, 0x80, 0x00, 0, 0, 0x7F, 0xFF, 0, 0, 0xFF, 0xFF},
               [&](CTOV_CArchive &ar) { Transfer(ar, lo, hi, uhi); })
          .raised);
  EXPECT_EQ(lo, -32768);
  EXPECT_EQ(hi, 32767);
  EXPECT_EQ(uhi, 0xFFFF);

  // long takes 8 bytes on every host; where it holds 32 bits, 2^32 does not
  // fit it.
  long wide = 5;
  auto r = loadWith({0, 0, 0, 1, 0, 0, 0, 0},
                    [&](CTOV_CArchive &ar) { Transfer(ar, wide); });
  if (sizeof(long) >= 8) {
    EXPECT_FALSE(r.raised);
    EXPECT_EQ(static_cast<long long>(wide), 0x100000000LL);
  } else {
    EXPECT_EQ(r.code, CTOV_CArchiveException::badIndex);
    EXPECT_EQ(wide, 5);
  }
}

TEST(Transfer, AFailedLoadLeavesEachMemberInItsDocumentedState) {
  // A scalar or string member keeps its value when the stream ends inside
  // it; a vector holds the elements loaded before the raise.
  std::int64_t n = 77;
  std::string s = "kept";
  auto r = loadWith({0, 0, 0, 1, 0, 0}, [&](CTOV_CArchive &ar) { ar &n; });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_FALSE(r.hasName);
  EXPECT_EQ(n, 77);
  r = loadWith({5, 'a', 'b'}, [&](CTOV_CArchive &ar) { ar &s; });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(s, "kept");

  std::vector<std::string> v{"old"};
  r = loadWith({0, 0, 0, 3, 1, 'x', 2, 'y'},
               [&](CTOV_CArchive &ar) { Transfer(ar, v); });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(v, std::vector<std::string>{"x"});

  // An object array keeps its elements; those loaded before the raise
  // follow them and belong to the caller at the top level.
  Animal first;
  Bytes const two = storeWith([&](CTOV_CArchive &ar) {
    Animal a;
    ar.WriteCount(2);
    ar.WriteObject(&a);
  }); // the second element is missing
  CTOV_CObArray arr;
  arr.InsertAt(0, &first);
  r = loadWith(two, [&](CTOV_CArchive &ar) { ar &arr; });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  ASSERT_EQ(arr.GetSize(), 2);
  EXPECT_EQ(arr[0], &first);
  ASSERT_NE(dynamic_cast<Animal *>(arr[1]), nullptr);
  delete arr[1];
}

// A vector of strings under a jump frame: the raise reaches the frame and
// the strings loaded so far are released (the sanitizer build checks that
// nothing leaks and no destructor was skipped).
int loadUnderJumpFrame(Bytes const &bytes, std::vector<std::string> &v) {
  CTOV_CMemFile file(bytes.data(), unsigned(bytes.size()),
                     CTOV_CMemFile::borrowBytes, "mem");
  CTOV_CArchive ar(&file, CTOV_CArchive::load);
  return mcltest::captureRaiseByJump([&] { Transfer(ar, v); }).code;
}

TEST(Transfer, AFailedLoadUnderAJumpFrameReachesTheFrame) {
  std::vector<std::string> v;
  Bytes const bytes = {0, 0, 0, 2, 3, 'a', 'b', 'c', 0xFF, 0, 0, 1, 0, 'x'};
  EXPECT_EQ(loadUnderJumpFrame(bytes, v), CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(v, std::vector<std::string>{"abc"});
}

// ---- the examples that open the reference pages, as written there ----

class Node : public CTOV_CObject { // in a header
  MCL_DECLARE_STORABLE(Node);
  std::string m_name;
  Node *m_pNext = nullptr; // a shared object is stored once
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, m_name, m_pNext); // <mcl/mcl_carcxfer.h>
  }
};
MCL_IMPLEMENT_STORABLE(Node, CTOV_CObject, 1); // in one source file

TEST(Transfer, TheReferencePagesExamplesDoWhatTheySay) {
  // The object graph's page: a cycle of two nodes comes back as a cycle.
  auto *a = new Node, *b = new Node;
  a->m_name = "a", b->m_name = "b";
  a->m_pNext = b, b->m_pNext = a;
  CTOV_CMemFile mem("graph");
  testing::internal::CaptureStdout(); // "SetAt NYI"
  {
    CTOV_CArchive ar(&mem, CTOV_CArchive::store);
    ar.WriteObject(a); // a, b, then a's index
  }
  testing::internal::GetCapturedStdout();
  mem.SeekToBegin();
  {
    CTOV_CArchive in(&mem, CTOV_CArchive::load);
    auto *copy = static_cast<Node *>(in.ReadObject(MCL_CLASS_RECORD(Node)));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->m_pNext, nullptr);
    EXPECT_EQ(copy->m_pNext->m_pNext, copy);
    EXPECT_EQ(copy->m_name, "a");
    EXPECT_EQ(copy->m_pNext->m_name, "b");
    delete copy->m_pNext;
    delete copy;
  }
  delete a;
  delete b;

  // The archive's page: the bytes its comment gives, and back.
  std::int16_t level = -2;
  std::string name = "dial";
  std::vector<std::uint32_t> marks{1, 70000};
  Bytes const bytes =
      storeWith([&](CTOV_CArchive &ar) { Transfer(ar, level, name, marks); });
  EXPECT_EQ(bytes,
            (Bytes{0xFF, 0xFF, 0xFF, 0xFE, 4, 'd', 'i', 'a', 'l',  0,   0,
                   0,    2,    0,    0,    0, 1,   0,   1,   0x11, 0x70}));
  std::int16_t level2 = 0;
  std::string name2;
  std::vector<std::uint32_t> marks2;
  EXPECT_FALSE(loadWith(bytes, [&](CTOV_CArchive &ar) {
                 Transfer(ar, level2, name2, marks2);
               }).raised);
  EXPECT_EQ(level2, level);
  EXPECT_EQ(name2, name);
  EXPECT_EQ(marks2, marks);
}

// A member whose value, count or length does not fit its stored form (where
// unsigned long and std::size_t are 64 bits wide): the archive is failed,
// nothing more reaches the file (the member before it was only buffered, so
// the file stays empty), and one report names the value and what to do.
TEST(Transfer, AValueOrCountThatDoesNotFitItsFormFailsTheArchive) {
  if constexpr (sizeof(unsigned long) <= 4 || sizeof(std::size_t) <= 4) {
    GTEST_SKIP() << "every value and count fits on a 32-bit host";
  } else {
    UL const big = UL(0x100) << 16 << 16 | 5; // 1099511627781
    std::uint64_t const big64 = big;
    std::size_t const huge = std::size_t(1) << 16 << 16 | 2; // 2^32 + 2
    std::string const after =
        ", at byte offset 4 in \"mem\": the archive is failed and stores "
        "nothing more; ";
    std::string const wide =
        "an unsigned long value of 1099511627781 does not fit the archive's "
        "4-byte value form" +
        after +
        "store it in 8 bytes (Transfer of an unsigned long long, or AsUInt64 "
        "of a std::uint64_t)";
    std::string const count =
        "a count of 4294967298 does not fit the archive's count form (at "
        "most 4294967295)" +
        after + "store fewer elements, or split them across several counts";
    struct Case {
      char const *what;
      std::function<void(CTOV_CArchive &)> store;
      std::string report;
    } const cases[] = {
        {"ar & unsigned long",
         [&](CTOV_CArchive &ar) {
           UL x = big;
           ar &x;
         },
         wide},
        {"Transfer of a plain std::uint64_t",
         [&](CTOV_CArchive &ar) {
           std::uint64_t x = big64;
           Transfer(ar, x);
         },
         wide},
        {"ar << unsigned long", [&](CTOV_CArchive &ar) { ar << big; }, wide},
        {"a std::vector of 2^32 + 2 elements",
         [&](CTOV_CArchive &ar) {
           std::vector<bool> v(huge); // 512 MiB of bits
           Transfer(ar, v);
         },
         count},
        {"WriteCount(2^32 + 2)",
         [&](CTOV_CArchive &ar) { ar.WriteCount(huge); }, count},
        // A std::string that long takes 4 GiB: its Transfer hands its size
        // unchanged to the string form, which refuses it before reading a
        // byte.
        {"the string form of 2^32 + 2 bytes",
         [&](CTOV_CArchive &ar) { mcl::detail::StoreStringForm(ar, "", huge); },
         "a string of 4294967298 bytes does not fit the archive's string form "
         "(at most 4294967295 bytes)" +
             after + "store it in parts shorter than 4 GiB"},
    };
    for (Case const &c : cases) {
      SCOPED_TRACE(c.what);
      mcltest::AssertCapture cap;
      int failed = -1;
      Bytes const b = storeWith([&](CTOV_CArchive &ar) {
        UL before = 7, after = 8;
        Transfer(ar, before);
        c.store(ar);
        Transfer(ar, after);
        ar.Close();
        failed = ar.IsFailed();
      });
      EXPECT_EQ(failed, 1);
      EXPECT_TRUE(b.empty());
      ASSERT_EQ(cap.count(), 1u);
      EXPECT_EQ(cap.reports()[0].expr, c.report);
      EXPECT_EQ(cap.reports()[0].file, "libobj/mcl/mcl_carccore.cpp");
    }
  }
}

TEST(Transfer, AsUInt64TakesTheEightByteFormOnEveryHost) {
  std::uint64_t const value = 0x0123456789ABCDEFULL;
  Bytes const expected{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::uint64_t member = value;
  unsigned long long wide = value;
  EXPECT_EQ(
      storeWith([&](CTOV_CArchive &ar) { Transfer(ar, AsUInt64(member)); }),
      expected);
  EXPECT_EQ(storeWith([&](CTOV_CArchive &ar) { ar &AsUInt64(member); }),
            expected);
  EXPECT_EQ(storeWith([&](CTOV_CArchive &ar) { ar &wide; }), expected);

  // Mixed with plain members, in the order named, and loaded back.
  UL before = 7;
  Bytes const mixed = storeWith(
      [&](CTOV_CArchive &ar) { Transfer(ar, before, AsUInt64(member), wide); });
  ASSERT_EQ(mixed.size(), 4u + 8u + 8u);
  std::uint64_t loaded = 0;
  unsigned long long loadedWide = 0;
  UL loadedBefore = 0;
  auto r = loadWith(mixed, [&](CTOV_CArchive &ar) {
    Transfer(ar, loadedBefore, AsUInt64(loaded), loadedWide);
  });
  EXPECT_FALSE(r.raised);
  EXPECT_EQ(loadedBefore, 7u);
  EXPECT_EQ(loaded, value);
  EXPECT_EQ(loadedWide, value);
}

// ---- counts whose elements consume no bytes ----

struct Nothing { // an element whose Serialize reads nothing
  void Serialize(CTOV_CArchive &) {}
};
struct OneByte {
  std::uint8_t b = 0;
  void Serialize(CTOV_CArchive &ar) { ar &b; }
};

Bytes countOf(std::uint32_t n) {
  Bytes b;
  auto put = [&](std::uint32_t v) {
    for (int k = 24; k >= 0; k -= 8)
      b.push_back(static_cast<unsigned char>(v >> k));
  };
  if (n >= 0xFFFF)
    put(0xFFFF);
  put(n);
  return b;
}

// A count is trusted for elements that consume no bytes only up to the
// archive's limitEmptyElements: an 8-byte stream can no longer make 2^26
// elements. Elements that consume bytes are not counted.
TEST(Transfer, ElementsThatConsumeNoBytesStopAtTheLimit) {
  struct Case {
    char const *what;
    std::uint32_t nCount;
    int nLimit; // -1: the default
    bool bRaises;
    std::size_t nLoaded; // the elements the vector holds afterwards
    unsigned nOffset;    // of the raise
  } const cases[] = {
      {"2^26 in 8 bytes, default limit", 0x04000000, -1, true, 65536, 8},
      {"the default limit itself", 65536, -1, false, 65536, 0},
      {"at a lowered limit", 3, 3, false, 3, 0},
      {"one beyond a lowered limit", 4, 3, true, 3, 4},
      {"limit 0", 1, 0, true, 0, 4},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes const bytes = countOf(c.nCount);
    std::vector<Nothing> v(2);
    auto load = [&](CTOV_CArchive &ar) {
      if (c.nLimit >= 0)
        ar.SetLimit(CTOV_CArchive::limitEmptyElements, c.nLimit);
      Transfer(ar, v);
    };
    auto r = loadWith(bytes, load);
    EXPECT_EQ(r.raised, c.bRaises);
    EXPECT_EQ(v.size(), c.nLoaded);
    if (c.bRaises)
      mcltest::expectLoadFailure(
          bytes, load, CTOV_CArchiveException::badIndex, "mem",
          "a std::vector claims " + std::to_string(c.nCount) +
              " elements, and more than " +
              std::to_string(c.nLimit >= 0 ? c.nLimit : 65536) +
              " of them consume no bytes of the stream (limitEmptyElements)"
              ", at byte offset " +
              std::to_string(c.nOffset) + " in \"mem\"");
  }

  // Elements that read a byte each are bounded by the stream, not counted.
  Bytes bytes = countOf(5);
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  std::vector<OneByte> w;
  auto r = loadWith(bytes, [&](CTOV_CArchive &ar) {
    ar.SetLimit(CTOV_CArchive::limitEmptyElements, 0);
    Transfer(ar, w);
  });
  EXPECT_FALSE(r.raised);
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[4].b, 5);
}

// ---- a nested failure caught inside a Serialize ----

int g_parts = 0; // Part objects alive

class Part : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Part);
  Part() { ++g_parts; }
  ~Part() override { --g_parts; }
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, m_nHead, m_pChild, m_nTail);
  }
  std::int16_t m_nHead = 0;
  Part *m_pChild = nullptr;
  std::int16_t m_nTail = 0;
};
MCL_IMPLEMENT_STORABLE(Part, CTOV_CObject, 1);

// Loads its first part in a raise frame of its own and goes on when that
// fails; its second part is then read as a back reference.
class Tolerant : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Tolerant);
  void Serialize(CTOV_CArchive &ar) override {
    CTOV_CRaiseFrame frame;
    m_bCaught = !frame.Run([&] { Transfer(ar, m_pFirst); });
    Transfer(ar, m_pAgain);
  }
  Part *m_pFirst = nullptr;
  Part *m_pAgain = nullptr;
  int m_bCaught = 0;
};
MCL_IMPLEMENT_STORABLE(Tolerant, CTOV_CObject, 1);

// The failed part, and whatever it loaded before it failed, are deleted and
// their entries nulled: nothing leaks, and a back reference to them after
// the caught raise gives null, not a deleted object.
TEST(Transfer, ANestedFailureCaughtInASerializeDeletesTheFailedObjects) {
  constexpr std::uint32_t kMisfit = 0x12345; // beyond an int16_t
  // The two class records (Tolerant's, then its first part's); then, after
  // them, the part's head 1 and a whole child Part (head 2, no child, tail
  // 3).
  auto const records = [] {
    return mcltest::StreamBytes().rec(1, "Tolerant").rec(1, "Part");
  };
  auto const childLoaded = [&] {
    return records().u32(1).u32(0x8003).u32(2).u32(0).u32(3);
  };
  struct Case {
    char const *what;
    Bytes bytes;
  } const cases[] = {
      // Tolerant: class 1, object 2; Part: class 3, object 4 (and 5).
      {"the part fails in its first member", records().u32(kMisfit).u32(4).b},
      {"its child fails", records().u32(1).u32(0x8003).u32(kMisfit).u32(5).b},
      {"it fails after its child loaded, referring to the child",
       childLoaded().u32(kMisfit).u32(5).b},
      {"it fails after its child loaded, referring to itself",
       childLoaded().u32(kMisfit).u32(4).b},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    for (bool bJump : {false, true}) {
      SCOPED_TRACE(bJump ? "under a jump frame" : "no frame");
      CTOV_CObject *pLoaded = nullptr;
      auto load = [&](CTOV_CArchive &ar) {
        pLoaded = ar.ReadObject(MCL_CLASS_RECORD(Tolerant));
      };
      auto r = bJump ? loadWith(c.bytes,
                                [&](CTOV_CArchive &ar) {
                                  auto j = mcltest::captureRaiseByJump(
                                      [&] { load(ar); });
                                  EXPECT_FALSE(j.raised);
                                })
                     : loadWith(c.bytes, load);
      EXPECT_FALSE(r.raised);
      auto *t = dynamic_cast<Tolerant *>(pLoaded);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->m_bCaught, 1);
      EXPECT_EQ(t->m_pFirst, nullptr);
      EXPECT_EQ(t->m_pAgain, nullptr);
      EXPECT_EQ(g_parts, 0);
      delete t;
    }
  }
}

// ---- containers that cannot grow ----

// A vector's slot for an element is made before the element is read, by
// doubling up to what the count still announces, so an honest count sizes
// it once. (The allocation sweep makes that growth fail: the object an
// element would hold is then never made, and none is lost.)
TEST(Transfer, AVectorSizesAnHonestCountExactly) {
  Part a, b;
  Bytes const bytes = storeWith([&](CTOV_CArchive &ar) {
    std::vector<Part *> v{&a, &b, &a};
    Transfer(ar, v);
  });
  std::vector<Part *> v;
  int const nBefore = g_parts;
  auto r = loadWith(bytes, [&](CTOV_CArchive &ar) { Transfer(ar, v); });
  EXPECT_FALSE(r.raised);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], v[2]);
  EXPECT_NE(v[0], v[1]);
  EXPECT_EQ(v.capacity(), 3u); // an honest count allocates what it needs
  EXPECT_EQ(g_parts, nBefore + 2);
  delete v[0];
  delete v[1];
}

// ---- schemas across a class hierarchy ----

// The newer program: the base added `note` in its schema 2, and the derived
// class, which stores the base's data in front of its own, moved to schema
// 2 with it, so that its files say which layout they hold.
class SBase : public CTOV_CObject {
  MCL_DECLARE_STORABLE(SBase);
  std::string text;
  std::string note = "default";
  unsigned seenInBase = 0;
  void Serialize(CTOV_CArchive &ar) override {
    seenInBase = ar.GetSerializeSchema();
    Transfer(ar, text, Since(2, note));
  }
};
class SDerived : public SBase {
  MCL_DECLARE_STORABLE(SDerived);
  std::int32_t n = 0;
  unsigned seenInDerived = 0;
  void Serialize(CTOV_CArchive &ar) override {
    SBase::Serialize(ar);
    seenInDerived = ar.GetSerializeSchema(); // not consumed by the base
    ar &n;
  }
};
// A derived class that kept schema 1 when its base added a member.
class SStale : public SBase {
  MCL_DECLARE_STORABLE(SStale);
};
MCL_IMPLEMENT_STORABLE(SBase, CTOV_CObject, 2);
MCL_IMPLEMENT_STORABLE(SDerived, SBase, 2);
MCL_IMPLEMENT_STORABLE(SStale, SBase, 1);

// The older program's classes under the same stream names (stored only,
// so not registered): schema 1 of both, without `note`.
class OldSBase : public CTOV_CObject {
  MCL_DECLARE_STORABLE(OldSBase);
  std::string text;
  void Serialize(CTOV_CArchive &ar) override { ar &text; }
};
class OldSDerived : public OldSBase {
  MCL_DECLARE_STORABLE(OldSDerived);
  std::int32_t n = 0;
  void Serialize(CTOV_CArchive &ar) override {
    OldSBase::Serialize(ar);
    ar &n;
  }
};
MCL_DEFINE_STORABLE_EX(OldSBase, CTOV_CObject, 1, "SBase", nullptr);
MCL_DEFINE_STORABLE_EX(OldSDerived, OldSBase, 1, "SDerived", nullptr);

TEST(TransferSchemas, EveryClassOfAHierarchyReadsTheSchemaStoredWithTheObject) {
  OldSBase oldBase;
  oldBase.text = "old base";
  OldSDerived oldDerived;
  oldDerived.text = "old derived";
  oldDerived.n = 7;
  SDerived newDerived;
  newDerived.text = "new derived";
  newDerived.note = "noted";
  newDerived.n = 8;
  struct Case {
    char const *what;
    CTOV_CObject *stored;
    char const *text, *note;
    std::int32_t n; // -1: a base object
    unsigned schema;
  } const cases[] = {
      {"a schema-1 base", &oldBase, "old base", "default", -1, 1},
      {"a schema-1 derived object", &oldDerived, "old derived", "default", 7,
       1},
      {"a schema-2 derived object", &newDerived, "new derived", "noted", 8, 2},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes const bytes =
        storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(c.stored); });
    SBase *got = nullptr;
    auto r = loadWith(bytes, [&](CTOV_CArchive &ar) {
      got = static_cast<SBase *>(ar.ReadObject(MCL_CLASS_RECORD(SBase)));
      EXPECT_EQ(ar.GetSerializeSchema(), 0xFFFFFFFFu); // after its Serialize
    });
    ASSERT_FALSE(r.raised) << r.what;
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->text, c.text);
    EXPECT_EQ(got->note, c.note);
    EXPECT_EQ(got->seenInBase, c.schema);
    if (c.n >= 0) {
      auto *d = dynamic_cast<SDerived *>(got);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->n, c.n);
      EXPECT_EQ(d->seenInDerived, c.schema);
    }
    delete got;
  }
}

// GetObjectSchema stays as it was: the stored schema once per object, then
// 0xFFFFFFFF, so a base and a derived class that both ask it get one each.
class AsksTwice : public CTOV_CObject {
  MCL_DECLARE_STORABLE(AsksTwice);
  unsigned first = 0, second = 0, whole = 0;
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring())
      return;
    first = ar.GetObjectSchema();
    second = ar.GetObjectSchema();
    whole = ar.GetSerializeSchema();
  }
};
MCL_IMPLEMENT_STORABLE(AsksTwice, CTOV_CObject, 3);

TEST(TransferSchemas,
     GetObjectSchemaStillAnswersOnceAndTheWholeSerializeQueryAlways) {
  AsksTwice a;
  Bytes const bytes = storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(&a); });
  CTOV_CObject *got = nullptr;
  ASSERT_FALSE(loadWith(bytes, [&](CTOV_CArchive &ar) {
                 got = ar.ReadObject(nullptr);
               }).raised);
  auto *p = static_cast<AsksTwice *>(got);
  EXPECT_EQ(p->first, 3u);
  EXPECT_EQ(p->second, 0xFFFFFFFFu);
  EXPECT_EQ(p->whole, 3u);
  delete got;
  // While storing, the query answers the class's own schema.
  SDerived d;
  storeWith([&](CTOV_CArchive &ar) {
    EXPECT_EQ(ar.GetSerializeSchema(), 0xFFFFFFFFu);
    ar.WriteObject(&d);
    EXPECT_EQ(ar.GetSerializeSchema(), 0xFFFFFFFFu);
  });
  EXPECT_EQ(d.seenInBase, 2u);
}

TEST(TransferSchemas, StoringAMemberNewerThanTheObjectsSchemaFailsTheStore) {
  // SStale stores SBase's schema-2 member under schema 1: its own program
  // would skip it on loading and misread the rest, so the store fails.
  SStale stale;
  stale.text = "t";
  mcltest::AssertCapture cap;
  CTOV_CMemFile file("stale.arc");
  int bFailed = 0;
  testing::internal::CaptureStdout();
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::store);
    ar.WriteObject(&stale);
    ar.Close();
    bFailed = ar.IsFailed();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(bFailed, 1);
  EXPECT_EQ(file.GetLength(), 0u); // nothing reached the file
  ASSERT_EQ(cap.count(), 1u);
  EXPECT_EQ(cap.texts()[0],
            "class \"SStale\" is stored with schema 1, but its Serialize "
            "stores a member since schema 2, which loading it would skip, at "
            "byte offset 20 in \"stale.arc\": the archive is failed and "
            "stores nothing more; raise the schema of \"SStale\" (and of "
            "every class derived from the class that added the member) to at "
            "least 2");

  // At the top level, outside any object, a Since member is stored and
  // loaded as a plain one.
  std::string note = "top";
  Bytes const bytes = storeWith([&](CTOV_CArchive &ar) { ar &Since(5, note); });
  EXPECT_EQ(bytes, (Bytes{3, 't', 'o', 'p'}));
  std::string back;
  EXPECT_FALSE(loadWith(bytes, [&](CTOV_CArchive &ar) {
                 Transfer(ar, Since(5, back));
               }).raised);
  EXPECT_EQ(back, "top");
}

// ---- nesting depth and the stack ----

// The member kinds whose loads nest the deepest frames per level: a
// std::vector of pointers, a pointer, and an object array, each through
// Transfer. The leaf records its frame's address, so that a load measures
// the stack it took per level.
char *g_pLeafFrame = nullptr;

class DeepVector : public CTOV_CObject {
  MCL_DECLARE_STORABLE(DeepVector);

public:
  std::vector<DeepVector *> m_next; // one element, or none at the leaf
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, m_next);
    if (m_next.empty())
      g_pLeafFrame = static_cast<char *>(__builtin_frame_address(0));
  }
  CTOV_CObject *Next() const { return m_next.empty() ? nullptr : m_next[0]; }
  void Link(DeepVector *p) { m_next.assign(1, p); }
};
MCL_IMPLEMENT_STORABLE(DeepVector, CTOV_CObject, 1);

class DeepPointer : public CTOV_CObject {
  MCL_DECLARE_STORABLE(DeepPointer);

public:
  DeepPointer *m_pNext = nullptr;
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, m_pNext);
    if (!m_pNext)
      g_pLeafFrame = static_cast<char *>(__builtin_frame_address(0));
  }
  CTOV_CObject *Next() const { return m_pNext; }
  void Link(DeepPointer *p) { m_pNext = p; }
};
MCL_IMPLEMENT_STORABLE(DeepPointer, CTOV_CObject, 1);

class DeepObArray : public CTOV_CObject {
  MCL_DECLARE_STORABLE(DeepObArray);

public:
  CTOV_CObArray m_next;
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, m_next);
    if (m_next.GetSize() == 0)
      g_pLeafFrame = static_cast<char *>(__builtin_frame_address(0));
  }
  CTOV_CObject *Next() const {
    return m_next.GetSize() == 0 ? nullptr : m_next[0];
  }
  void Link(DeepObArray *p) { m_next.InsertAt(0, p, 1); }
};
MCL_IMPLEMENT_STORABLE(DeepObArray, CTOV_CObject, 1);

// The example that opens mcl_carcxfer.h: four members, the chain through
// its vector.
class DeepNode : public CTOV_CObject {
  MCL_DECLARE_STORABLE(DeepNode);

public:
  std::string m_name = "node";
  std::int32_t m_nWeight = 0;
  DeepNode *m_pNext = nullptr;
  std::vector<DeepNode *> m_children; // one element, or none at the leaf
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, m_name, m_nWeight, m_pNext, m_children);
    if (m_children.empty())
      g_pLeafFrame = static_cast<char *>(__builtin_frame_address(0));
  }
  CTOV_CObject *Next() const {
    return m_children.empty() ? nullptr : m_children[0];
  }
  void Link(DeepNode *p) { m_children.assign(1, p); }
};
MCL_IMPLEMENT_STORABLE(DeepNode, CTOV_CObject, 1);

// The thread stack the README names for loads at the default depth limit.
constexpr std::size_t kDocumentedThreadStack = std::size_t(4) << 20;

// Stores a chain of nDepth objects of class T and loads it back, on the
// calling thread; the result: the chain came back whole, and the stack
// that the load took per level.
template <class T> struct ChainRun {
  unsigned nDepth = 0;
  bool bWhole = false;
  long nBytesPerLevel = 0;

  void Run() {
    std::vector<std::unique_ptr<T>> chain;
    for (unsigned i = 0; i < nDepth; ++i)
      chain.push_back(std::make_unique<T>());
    for (unsigned i = 0; i + 1 < nDepth; ++i)
      chain[i]->Link(chain[i + 1].get());
    CTOV_CMemFile mem("chain");
    {
      CTOV_CArchive ar(&mem, CTOV_CArchive::store);
      ar.WriteObject(chain[0].get());
    }
    mem.SeekToBegin();
    CTOV_CArchive in(&mem, CTOV_CArchive::load);
    ASSERT_EQ(in.GetMaxLoadDepth(), nDepth);
    g_pLeafFrame = nullptr;
    char *const pTop = static_cast<char *>(__builtin_frame_address(0));
    CTOV_CObject *pRoot = in.ReadObject(MCL_CLASS_RECORD(T));
    ASSERT_NE(g_pLeafFrame, nullptr);
    nBytesPerLevel = static_cast<long>(pTop - g_pLeafFrame) / long(nDepth);
    unsigned n = 0;
    for (CTOV_CObject *p = pRoot; p;) {
      auto *t = dynamic_cast<T *>(p);
      ASSERT_NE(t, nullptr);
      p = t->Next();
      delete t;
      ++n;
    }
    bWhole = n == nDepth;
  }
};

template <class T> void *runChain(void *pRun) {
  static_cast<ChainRun<T> *>(pRun)->Run();
  return nullptr;
}

// A chain at the default depth limit loads on a thread with the documented
// stack, for each of the deepest member kinds, in every build the suite
// runs in (the sanitizer build included). The stack a level took is
// recorded beside the test's result (stack_bytes_per_level_...).
TEST(Transfer, AChainAtTheDefaultDepthLimitLoadsOnTheDocumentedStack) {
  struct Kind {
    char const *name;
    void *(*run)(void *);
    void *pRun;
    bool *pWhole;
    long *pBytes;
  };
  ChainRun<DeepVector> vec;
  ChainRun<DeepPointer> ptr;
  ChainRun<DeepObArray> arr;
  ChainRun<DeepNode> node;
  Kind const kinds[] = {
      {"vector", runChain<DeepVector>, &vec, &vec.bWhole, &vec.nBytesPerLevel},
      {"pointer", runChain<DeepPointer>, &ptr, &ptr.bWhole,
       &ptr.nBytesPerLevel},
      {"obarray", runChain<DeepObArray>, &arr, &arr.bWhole,
       &arr.nBytesPerLevel},
      {"node", runChain<DeepNode>, &node, &node.bWhole, &node.nBytesPerLevel},
  };
  vec.nDepth = ptr.nDepth = arr.nDepth = node.nDepth =
      CTOV_CArchive::nDefaultMaxLoadDepth;
  testing::internal::CaptureStdout(); // "SetAt NYI"
  for (Kind const &k : kinds) {
    SCOPED_TRACE(k.name);
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kDocumentedThreadStack), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, k.run, k.pRun), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(*k.pWhole);
    EXPECT_GT(*k.pBytes, 0);
    testing::Test::RecordProperty(
        std::string("stack_bytes_per_level_") + k.name, int(*k.pBytes));
  }
  testing::internal::GetCapturedStdout();
  std::printf("stack per level: vector %ld, pointer %ld, object array %ld, "
              "the header's example %ld bytes\n",
              vec.nBytesPerLevel, ptr.nBytesPerLevel, arr.nBytesPerLevel,
              node.nBytesPerLevel);
}

} // namespace

// The archive's object graph: stored bytes, round trips of whole graphs,
// the class registry, and every refusal of a bad stream.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <mcl/exception.h>
#include <mcl/failure.h>
#include <mcl/file.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/mcl_coll.h>
#include <mcl/mcl_internal.h>

#include "archive_io.h"
#include "capture.h"
#include "faulty_file.h"
#include "stream_bytes.h"

namespace {

char const kFile[] = "libobj/mcl/mcl_carcobj.cpp";
char const kPath[] = "mem.arc";

using mcltest::Bytes;

// ---- an in-memory file ----

// A memory file named kPath, over a copy of the given bytes.
class MemFile : public CTOV_CMemFile {
public:
  explicit MemFile(Bytes const &d = {})
      : CTOV_CMemFile(d.data(), unsigned(d.size()), copyBytes, kPath) {}
  Bytes bytes() const { return mcltest::bytesOf(*this); }
};

// Stream bytes built by hand, with one form of this file's own.
struct Stream : mcltest::StreamBuilder<Stream> {
  // A Node's own data with value v, an empty name and two null references.
  Stream &leaf(std::uint32_t v) { return u32(v).byte(0).u32(0).u32(0); }
};

// ---- test classes ----

int g_live = 0; // test objects alive

// Counts itself and lists its references, so that tests can compare and
// free whole graphs. Its destructor deletes nothing it refers to.
class Counted : public CTOV_CObject {
public:
  Counted() { ++g_live; }
  ~Counted() override { --g_live; }
  virtual void refs(std::vector<CTOV_CObject *> &) const {}
  virtual bool sameData(Counted const &) const { return true; }
};

class X : public Counted {
  MCL_DECLARE_STORABLE(X);
  void Serialize(CTOV_CArchive &ar) override { mcltest::storeOrLoad(ar, c); }
  bool sameData(Counted const &o) const override {
    return c == static_cast<X const &>(o).c;
  }
  unsigned char c = 0;
};
MCL_IMPLEMENT_STORABLE(X, Counted, 1);

class Node : public Counted {
  MCL_DECLARE_STORABLE(Node);
  Node() = default;
  Node(unsigned long v, char const *n) : value(v), name(n) {}
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      ar << value << name;
      ar.WriteObject(a);
      ar.WriteObject(b);
    } else {
      ar >> value >> name;
      a = static_cast<Node *>(ar.ReadObject(MCL_CLASS_RECORD(Node)));
      b = static_cast<Node *>(ar.ReadObject(MCL_CLASS_RECORD(Node)));
    }
  }
  void refs(std::vector<CTOV_CObject *> &out) const override {
    out.push_back(a);
    out.push_back(b);
  }
  bool sameData(Counted const &o) const override {
    auto const &n = static_cast<Node const &>(o);
    return value == n.value && name == n.name;
  }
  unsigned long value = 0;
  CTOV_CString name;
  Node *a = nullptr;
  Node *b = nullptr;
};
MCL_IMPLEMENT_STORABLE(Node, Counted, 1);

// Derived from a storable class; registered explicitly (registerExplicit).
class Special : public Node {
  MCL_DECLARE_STORABLE(Special);
  void Serialize(CTOV_CArchive &ar) override {
    Node::Serialize(ar);
    mcltest::storeOrLoad(ar, extra);
  }
  bool sameData(Counted const &o) const override {
    return Node::sameData(o) && extra == static_cast<Special const &>(o).extra;
  }
  unsigned long extra = 0;
};
MCL_DEFINE_STORABLE(Special, Node, 2);

class Other : public Counted {
  MCL_DECLARE_STORABLE(Other);
  void Serialize(CTOV_CArchive &ar) override { mcltest::storeOrLoad(ar, v); }
  unsigned long v = 0;
};
MCL_IMPLEMENT_STORABLE(Other, Counted, 1);

// Any number of references to objects of any class.
class Bag : public Counted {
  MCL_DECLARE_STORABLE(Bag);
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      ar.WriteCount(items.size());
      for (CTOV_CObject *p : items)
        ar.WriteObject(p);
    } else {
      unsigned long n = ar.ReadCount();
      for (unsigned long i = 0; i < n; ++i)
        items.push_back(ar.ReadObject(nullptr));
    }
  }
  void refs(std::vector<CTOV_CObject *> &out) const override {
    out.insert(out.end(), items.begin(), items.end());
  }
  std::vector<CTOV_CObject *> items;
};
MCL_IMPLEMENT_STORABLE(Bag, Counted, 1);

// Schema 2 stores a and b; schema 1 stored a only (VersionedV1 below).
class Versioned : public Counted {
  MCL_DECLARE_STORABLE(Versioned);
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      ar << a << b;
      return;
    }
    schema = ar.GetObjectSchema();
    again = ar.GetObjectSchema();
    ar >> a;
    if (schema >= 2)
      ar >> b;
    else
      b = 99;
  }
  unsigned long a = 0, b = 0;
  unsigned schema = 0, again = 0;
};
MCL_IMPLEMENT_STORABLE(Versioned, Counted, 2);

// The same stream name at schema 1, as an older program stored it.
class VersionedV1 : public Counted {
  MCL_DECLARE_STORABLE(VersionedV1);
  void Serialize(CTOV_CArchive &ar) override { ar << a; }
  unsigned long a = 0;
};
MCL_DEFINE_STORABLE_EX(VersionedV1, Counted, 1, "Versioned", nullptr);

// Registered without a factory.
class NoFactory : public Counted {
  MCL_DECLARE_STORABLE(NoFactory);
  void Serialize(CTOV_CArchive &) override {}
};
MCL_DEFINE_STORABLE_EX(NoFactory, Counted, 1, "NoFactory", nullptr);

// Never registered.
class Ghost : public Counted {
  MCL_DECLARE_STORABLE(Ghost);
  void Serialize(CTOV_CArchive &) override {}
};
MCL_DEFINE_STORABLE(Ghost, Counted, 1);

// Enters a caller's object with MapObject in the middle of its data.
CTOV_CObject g_mapped;
class Mapper : public Counted {
  MCL_DECLARE_STORABLE(Mapper);
  void Serialize(CTOV_CArchive &ar) override {
    ar.MapObject(&g_mapped);
    if (ar.IsStoring())
      ar.WriteObject(child);
    else
      child = ar.ReadObject(nullptr);
  }
  void refs(std::vector<CTOV_CObject *> &out) const override {
    out.push_back(child);
  }
  CTOV_CObject *child = nullptr;
};
MCL_IMPLEMENT_STORABLE(Mapper, Counted, 1);

// A class that cannot be stored.
CTOV_CRuntimeClass g_unstorable = {"Unstorable", 0,       0xFFFF,
                                   nullptr,      nullptr, nullptr};
class Unstorable : public Counted {
public:
  CTOV_CRuntimeClass *GetRuntimeClass() const override { return &g_unstorable; }
};

// Derives from a storable class but forgot MCL_DECLARE_STORABLE: it answers
// its base's record.
class Forgot : public Node {
public:
  void Serialize(CTOV_CArchive &ar) override {
    Node::Serialize(ar);
    ar << extra;
  }
  unsigned long extra = 7;
};

// A record written by hand, which a derived class shares on purpose: the
// library has no macro-made link to compare with, so it stores both.
CTOV_CRuntimeClass g_handRecord = {"Hand", 0, 1, nullptr, nullptr, nullptr};
class Hand : public Counted {
public:
  CTOV_CRuntimeClass *GetRuntimeClass() const override { return &g_handRecord; }
  void Serialize(CTOV_CArchive &ar) override { ar << v; }
  unsigned long v = 3;
};
class HandDerived : public Hand {};

void registerExplicit() {
  ASSERT_EQ(AfxRegisterClass(MCL_CLASS_RECORD(Special)), 1);
  ASSERT_EQ(AfxRegisterClass(MCL_CLASS_RECORD(NoFactory)), 1);
}

// ---- helpers ----

struct Stored {
  Bytes bytes;
  std::string out; // what went to standard output
  int failed;      // IsFailed() after Close
};

template <class F> Stored store(F &&f, int nBufSize = 512) {
  MemFile file;
  testing::internal::CaptureStdout();
  int failed;
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::store, nBufSize, nullptr);
    f(ar);
    ar.Close();
    failed = ar.IsFailed();
  }
  std::fflush(stdout);
  return {file.bytes(), testing::internal::GetCapturedStdout(), failed};
}

template <class F> void load(Bytes const &bytes, F &&f, int nBufSize = 512) {
  MemFile file(bytes);
  CTOV_CArchive ar(&file, CTOV_CArchive::load, nBufSize, nullptr);
  f(ar);
}

// Every object reachable from the roots, each once.
std::vector<CTOV_CObject *> reachable(std::vector<CTOV_CObject *> roots) {
  std::set<CTOV_CObject *> seen;
  std::vector<CTOV_CObject *> order;
  while (!roots.empty()) {
    CTOV_CObject *p = roots.back();
    roots.pop_back();
    if (!p || !seen.insert(p).second)
      continue;
    order.push_back(p);
    if (auto *c = dynamic_cast<Counted *>(p))
      c->refs(roots);
  }
  return order;
}

void deleteGraph(std::vector<CTOV_CObject *> roots) {
  for (CTOV_CObject *p : reachable(std::move(roots)))
    if (p != &g_mapped)
      delete p;
}

// True when the two graphs have the same shape (sharing and cycles
// included), the same classes and the same data.
bool sameGraph(CTOV_CObject *x, CTOV_CObject *y) {
  std::map<CTOV_CObject *, CTOV_CObject *> match, back;
  std::vector<std::pair<CTOV_CObject *, CTOV_CObject *>> work{{x, y}};
  while (!work.empty()) {
    auto [p, q] = work.back();
    work.pop_back();
    if (!p || !q) {
      if (p != q)
        return false;
      continue;
    }
    auto it = match.find(p);
    if (it != match.end()) {
      if (it->second != q)
        return false;
      continue;
    }
    if (back.count(q) || typeid(*p) != typeid(*q))
      return false;
    match[p] = q;
    back[q] = p;
    auto *cp = dynamic_cast<Counted *>(p);
    auto *cq = dynamic_cast<Counted *>(q);
    if (!cp || !cq) {
      if (p != q) // a caller's object is itself on both sides
        return false;
      continue;
    }
    if (!cp->sameData(*cq))
      return false;
    std::vector<CTOV_CObject *> rp, rq;
    cp->refs(rp);
    cq->refs(rq);
    if (rp.size() != rq.size())
      return false;
    for (std::size_t i = 0; i < rp.size(); ++i)
      work.emplace_back(rp[i], rq[i]);
  }
  return true;
}

// Stores the root, loads it back and checks the loaded graph is the same.
CTOV_CObject *roundTrip(CTOV_CObject *root, Bytes *pBytes = nullptr) {
  Stored s = store([&](CTOV_CArchive &ar) { ar.WriteObject(root); });
  if (pBytes)
    *pBytes = s.bytes;
  CTOV_CObject *loaded = nullptr;
  load(s.bytes, [&](CTOV_CArchive &ar) { loaded = ar.ReadObject(nullptr); });
  EXPECT_TRUE(sameGraph(root, loaded));
  return loaded;
}

std::string hex(Bytes const &b) {
  std::string s;
  char buf[4];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  return s;
}

// ---- stored bytes ----

TEST(ArchiveGraph, WorkedExampleByteForByte) {
  X a, b;
  a.c = 0xAA;
  b.c = 0xBB;
  Stored s = store([&](CTOV_CArchive &ar) {
    ar.WriteObject(&a);
    ar.WriteObject(&a);
    ar.WriteObject(&b);
    ar.WriteObject(nullptr);
    ar.WriteObject(&a);
  });
  Bytes want = Stream()
                   .u32(0xFFFF)
                   .u32(1)
                   .u32(1)
                   .raw("X")
                   .byte(0xAA)
                   .u32(2)
                   .u32(0x8001)
                   .byte(0xBB)
                   .u32(0)
                   .u32(2)
                   .b;
  EXPECT_EQ(hex(s.bytes), hex(want));
  EXPECT_EQ(s.out, "SetAt NYI\n");

  int live = g_live;
  load(s.bytes, [&](CTOV_CArchive &ar) {
    auto *la = dynamic_cast<X *>(ar.ReadObject(MCL_CLASS_RECORD(X)));
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(ar.ReadObject(MCL_CLASS_RECORD(X)), la);
    auto *lb = dynamic_cast<X *>(ar.ReadObject(MCL_CLASS_RECORD(X)));
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(ar.ReadObject(MCL_CLASS_RECORD(X)), nullptr);
    EXPECT_EQ(ar.ReadObject(nullptr), la);
    EXPECT_EQ(la->c, 0xAA);
    EXPECT_EQ(lb->c, 0xBB);
    // X is 1, A 2, B 3.
    ASSERT_EQ(ar.m_pLoadArray->GetSize(), 4);
    EXPECT_EQ(ar.m_pLoadArray->GetAt(1), MCL_CLASS_RECORD(X));
    EXPECT_EQ(ar.m_pLoadArray->GetAt(2), la);
    EXPECT_EQ(ar.m_pLoadArray->GetAt(3), lb);
    EXPECT_EQ(ar.m_nMapCount, 4u);
    delete la;
    delete lb;
  });
  EXPECT_EQ(g_live, live);
}

TEST(ArchiveGraph, NullObjectsAndMappedPointers) {
  Stored nulls = store([](CTOV_CArchive &ar) {
    ar.WriteObject(nullptr);
    ar.WriteObject(nullptr);
  });
  EXPECT_EQ(nulls.bytes, Bytes(8, 0));
  EXPECT_EQ(nulls.out, "SetAt NYI\n");

  X x;
  Stored mapped = store([&](CTOV_CArchive &ar) {
    ar.MapObject(&x);
    ar.WriteObject(&x);
  });
  EXPECT_EQ(hex(mapped.bytes), hex(Stream().u32(1).b));
  EXPECT_EQ(mapped.out, "SetAt NYI\n");

  Stored none = store([](CTOV_CArchive &) {});
  EXPECT_TRUE(none.bytes.empty());
  EXPECT_EQ(none.out, ""); // no bookkeeping made

  load(Stream().u32(0).u32(1).b, [&](CTOV_CArchive &ar) {
    EXPECT_EQ(ar.ReadObject(nullptr), nullptr);
    ar.MapObject(&x);
    EXPECT_EQ(ar.ReadObject(MCL_CLASS_RECORD(X)), &x);
  });
}

// 0x7FFE pointers entered first push the next class to 0x7FFF and its object
// to 0x8000: both are then referred to in the big form.
TEST(ArchiveGraph, BigIndicesAroundTheSmallLimit) {
  std::vector<CTOV_CObject> fillers(0x7FFE);
  X x;
  x.c = 7;
  Stored s = store([&](CTOV_CArchive &ar) {
    ar.ReserveObjects(0x8000);
    for (CTOV_CObject &f : fillers)
      ar.MapObject(&f);
    ar.WriteObject(&x);
    ar.WriteClass(MCL_CLASS_RECORD(X));
    ar.WriteObject(&x);
    ar.WriteObject(&fillers.back());
    ar.WriteObject(&fillers.front());
  });
  Bytes want = Stream()
                   .rec(1, "X")
                   .byte(7)
                   .u32(0x7FFF)
                   .u32(0x80007FFF)
                   .u32(0x7FFF)
                   .u32(0x8000)
                   .u32(0x7FFE)
                   .u32(1)
                   .b;
  EXPECT_EQ(hex(s.bytes), hex(want));

  load(s.bytes, [&](CTOV_CArchive &ar) {
    ar.ReserveObjects(0x8000);
    for (CTOV_CObject &f : fillers)
      ar.MapObject(&f);
    auto *lx = dynamic_cast<X *>(ar.ReadObject(nullptr));
    ASSERT_NE(lx, nullptr);
    EXPECT_EQ(lx->c, 7);
    unsigned nSchema = 0;
    EXPECT_EQ(ar.ReadClass(MCL_CLASS_RECORD(X), &nSchema, nullptr),
              MCL_CLASS_RECORD(X));
    EXPECT_EQ(nSchema, 1u);
    EXPECT_EQ(ar.ReadObject(MCL_CLASS_RECORD(X)), lx);
    EXPECT_EQ(ar.ReadObject(nullptr), &fillers.back());
    EXPECT_EQ(ar.ReadObject(nullptr), &fillers.front());
    delete lx;
  });
}

TEST(ArchiveGraph, ClassReferencesThroughSerializeClass) {
  Stored s = store([](CTOV_CArchive &ar) {
    ar.SerializeClass(MCL_CLASS_RECORD(Node));
    ar.SerializeClass(MCL_CLASS_RECORD(X));
    ar.SerializeClass(MCL_CLASS_RECORD(Node));
  });
  EXPECT_EQ(hex(s.bytes),
            hex(Stream().rec(1, "Node").rec(1, "X").u32(0x8001).b));
  load(s.bytes, [](CTOV_CArchive &ar) {
    ar.SerializeClass(MCL_CLASS_RECORD(Node));
    ar.SerializeClass(MCL_CLASS_RECORD(X));
    ar.SerializeClass(MCL_CLASS_RECORD(Node));
    EXPECT_EQ(ar.m_nMapCount, 3u);
  });
}

// ---- round trips ----

TEST(ArchiveGraph, SharedReferencesCyclesAndNulls) {
  int live = g_live;
  {
    // A ring of three, a node referring to itself, a node shared by two
    // others, null references, and a derived class among them.
    Node r1(1, "ring one"), r2(2, "ring two"), r3(3, "ring three");
    Node self(4, "self"), shared(5, "shared");
    Special sp;
    sp.value = 6;
    sp.name = "special";
    sp.extra = 0xDEADBEEF;
    r1.a = &r2;
    r2.a = &r3;
    r3.a = &r1;
    r1.b = &self;
    self.a = &self;
    self.b = &shared;
    r2.b = &shared;
    r3.b = &sp;
    sp.a = &shared;
    sp.b = &r1;
    registerExplicit();
    CTOV_CObject *loaded = roundTrip(&r1);
    ASSERT_NE(loaded, nullptr);
    auto *l1 = static_cast<Node *>(loaded);
    EXPECT_EQ(l1->a->a->a, l1);
    EXPECT_EQ(l1->b->a, l1->b);
    EXPECT_EQ(l1->b->b, l1->a->b);
    auto *lsp = dynamic_cast<Special *>(l1->a->a->b);
    ASSERT_NE(lsp, nullptr);
    EXPECT_EQ(lsp->extra, 0xDEADBEEFul);
    EXPECT_EQ(lsp->GetRuntimeClass(), MCL_CLASS_RECORD(Special));
    deleteGraph({loaded});
  }
  EXPECT_EQ(g_live, live);
}

TEST(ArchiveGraph, SeveralClassesInOneStream) {
  int live = g_live;
  {
    Bag bag;
    X x1, x2;
    x1.c = 1;
    x2.c = 2;
    Node n(9, "nine");
    n.a = &n;
    Other o;
    o.v = 77;
    Bag inner;
    inner.items = {&x1, &o, nullptr, &n};
    bag.items = {&x1, &n, &inner, &x2, &o, &bag, nullptr, &x1};
    CTOV_CObject *loaded = roundTrip(&bag);
    auto *lb = dynamic_cast<Bag *>(loaded);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(lb->items[5], lb);
    EXPECT_EQ(lb->items[0], lb->items[7]);
    deleteGraph({loaded});
  }
  EXPECT_EQ(g_live, live);
}

// More entries than the small form can name: back-references to objects
// beyond 0x7FFE take the big form, in both directions. Sizing the
// bookkeeping first changes nothing in the bytes.
TEST(ArchiveGraph, MoreEntriesThanTheSmallForm) {
  int live = g_live;
  {
    constexpr int n = 40000;
    std::vector<std::unique_ptr<Node>> nodes;
    Bag bag;
    for (int i = 0; i < n; ++i) {
      nodes.push_back(std::make_unique<Node>(i, i % 1000 ? "" : "mark"));
      Node *p = nodes.back().get();
      if (i > 0)
        p->a = nodes[(i * 7919u) % i].get();
      if (i % 3 == 0)
        p->b = p;
      bag.items.push_back(p);
    }
    bag.items.push_back(nodes.back().get()); // index near 80000
    Bytes plain;
    CTOV_CObject *loaded = roundTrip(&bag, &plain);
    deleteGraph({loaded});

    Stored sized = store([&](CTOV_CArchive &ar) {
      ar.ReserveObjects(n + 3);
      ar.WriteObject(&bag);
    });
    EXPECT_TRUE(sized.bytes == plain);
    load(plain, [&](CTOV_CArchive &ar) {
      ar.ReserveObjects(n + 3);
      CTOV_CObject *p = ar.ReadObject(MCL_CLASS_RECORD(Bag));
      EXPECT_TRUE(sameGraph(&bag, p));
      EXPECT_EQ(ar.m_nMapCount,
                unsigned(n + 4)); // 2 classes, n + 1 objects, from 1
      deleteGraph({p});
    });
  }
  EXPECT_EQ(g_live, live);
}

// Objects stored by an older program (schema 1) load through the newer
// class (schema 2), whose Serialize learns the stored schema. The two class
// records of one name in this stream each keep their own schema.
TEST(ArchiveGraph, OlderSchemaIsReadByTheNewerClass) {
  VersionedV1 o1, o2;
  o1.a = 11;
  o2.a = 22;
  Versioned now;
  now.a = 33;
  now.b = 44;
  Stored s = store([&](CTOV_CArchive &ar) {
    ar.WriteObject(&o1);
    ar.WriteObject(&now);
    ar.WriteObject(&o2);
  });
  EXPECT_EQ(hex(s.bytes), hex(Stream()
                                  .rec(1, "Versioned")
                                  .u32(11)
                                  .rec(2, "Versioned")
                                  .u32(33)
                                  .u32(44)
                                  .u32(0x8001)
                                  .u32(22)
                                  .b));
  load(s.bytes, [](CTOV_CArchive &ar) {
    struct Want {
      unsigned long a, b;
      unsigned schema;
    } const wants[] = {{11, 99, 1}, {33, 44, 2}, {22, 99, 1}};
    for (Want const &w : wants) {
      SCOPED_TRACE(w.a);
      std::unique_ptr<CTOV_CObject> p(
          ar.ReadObject(MCL_CLASS_RECORD(Versioned)));
      auto *v = dynamic_cast<Versioned *>(p.get());
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->a, w.a);
      EXPECT_EQ(v->b, w.b);
      EXPECT_EQ(v->schema, w.schema);
      EXPECT_EQ(v->again, 0xFFFFFFFFu);
      EXPECT_EQ(ar.GetObjectSchema(), 0xFFFFFFFFu);
    }
  });
}

TEST(ArchiveGraph, GetObjectSchemaOutsideALoad) {
  load({}, [](CTOV_CArchive &ar) {
    EXPECT_EQ(ar.GetObjectSchema(), 0xFFFFFFFFu);
    EXPECT_EQ(ar.GetObjectSchema(), 0xFFFFFFFFu);
  });
}

// ---- refusals ----

TEST(ArchiveGraph, ClassesThatCannotBeStoredOrRequested) {
  Unstorable u;
  Stored s = store([&](CTOV_CArchive &ar) {
    auto r = mcltest::captureRaise([&] { ar.WriteObject(&u); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.hasName);
    r = mcltest::captureRaise([&] { ar.WriteClass(&g_unstorable); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, 1);
  });
  EXPECT_TRUE(s.bytes.empty());

  load(Stream().rec(1, "Node").leaf(1).b, [](CTOV_CArchive &ar) {
    auto r = mcltest::captureRaise([&] { ar.ReadObject(&g_unstorable); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.hasName);
    // Nothing was consumed: the node still loads.
    std::unique_ptr<CTOV_CObject> p(ar.ReadObject(MCL_CLASS_RECORD(Node)));
    EXPECT_NE(dynamic_cast<Node *>(p.get()), nullptr);
  });
}

TEST(ArchiveGraph, SerializeClassRefusesAnObjectReference) {
  Bytes const streams[] = {Stream().u32(0).b, Stream().u32(1).b,
                           Stream().u32(0x7FFF).u32(5).b};
  for (Bytes const &b : streams) {
    SCOPED_TRACE(hex(b));
    load(b, [](CTOV_CArchive &ar) {
      auto r = mcltest::captureRaise(
          [&] { ar.SerializeClass(MCL_CLASS_RECORD(Node)); });
      EXPECT_TRUE(r.raised);
      EXPECT_EQ(r.code, 5);
      EXPECT_EQ(r.name, kPath);
    });
  }
  load(Stream().rec(1, "Node").b, [](CTOV_CArchive &ar) {
    auto r = mcltest::captureRaise(
        [&] { ar.SerializeClass(MCL_CLASS_RECORD(Other)); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, 5);
  });
}

// ---- failures that say why ----

// The detail of a failure at byte offset n of kPath.
std::string at(std::string const &what, unsigned n) {
  return what + ", at byte offset " + std::to_string(n) + " in \"mem.arc\"";
}
// A reference that no store writes, at the start of the stream: the file
// may be of another format altogether.
std::string atStart(std::string const &what) {
  return at(what, 0) + " (the file may not be an archive of this format)";
}

struct Why {
  char const *what;
  Bytes bytes;
  int nBefore; // objects read (requesting no class) before the refused one
  CTOV_CRuntimeClass const *requested; // by the refused read
  unsigned nDepth;                     // the load depth limit; 0: default
  int code;
  bool named; // the archive's file name goes with the raise
  std::string detail;
};

// Every refusal of a load names its cause with the class names, schemas,
// indices and counts involved, and where in which file it happened, by
// each road a raise takes; the code and name stay those of the refusal.
TEST(ArchiveGraph, FailuresSayWhatWentWrongAndWhere) {
  registerExplicit();
  auto *node = MCL_CLASS_RECORD(Node);
  // Node's record is 16 bytes and a leaf 13, so what follows them is at 29;
  // Other's record and data take 21 bytes.
  Why const cases[] = {
      {"unregistered class", Stream().rec(1, "Ghost").b, 0, nullptr, 0, 5, true,
       at("class \"Ghost\" (stored with schema 1) is not registered", 0)},
      {"empty class name", Stream().rec(1, "").b, 0, nullptr, 0, 5, true,
       at("class \"\" (stored with schema 1) is not registered", 0)},
      {"a damaged name is shown escaped",
       Stream().rec(7, std::string("\x01Zq\"\\\xE9", 6)).b, 0, nullptr, 0, 5,
       true,
       at(R"(class "\x01Zq\x22\x5C\xE9" (stored with schema 7) is not registered)",
          0)},
      {"name over the limit", Stream().u32(0xFFFF).u32(1).u32(256).b, 0,
       nullptr, 0, 5, true,
       at("a class record claims a name of 256 bytes; the longest accepted is "
          "255 (schema 1)",
          0)},
      {"name length 4 GiB", Stream().u32(0xFFFF).u32(1).u32(0xFFFFFFFF).b, 0,
       nullptr, 0, 5, true,
       at("a class record claims a name of 4294967295 bytes; the longest "
          "accepted is 255 (schema 1)",
          0)},
      {"name cut short", Stream().u32(0xFFFF).u32(1).u32(4).raw("No").b, 0,
       nullptr, 0, 3, false,
       at("the stream ended inside a class name: its length claims 4 bytes, 2 "
          "remained",
          0)},
      {"name with a NUL byte", Stream().rec(1, std::string("No\0de", 5)).b, 0,
       nullptr, 0, 5, true,
       at(R"(class "No\x00de" (stored with schema 1) is not registered)", 0)},
      {"schema newer than the class", Stream().rec(2, "Node").leaf(1).b, 0,
       nullptr, 0, 5, true,
       at("class \"Node\" was stored with schema 2, newer than schema 1, the "
          "newest this program's class reads",
          0)},
      {"stored schema 0xFFFF", Stream().rec(0xFFFF, "Node").leaf(1).b, 0,
       nullptr, 0, 5, true,
       at("class \"Node\" was stored with schema 65535, which marks a class "
          "that cannot be loaded",
          0)},
      {"new class other than the requested one",
       Stream().rec(1, "Other").u32(3).b, 0, node, 0, 5, true,
       at("class \"Other\" was read where class \"Node\" (or a class derived "
          "from it) was requested",
          0)},
      {"base class where a derived one is requested",
       Stream().rec(1, "Node").leaf(1).b, 0, MCL_CLASS_RECORD(Special), 0, 5,
       true,
       at("class \"Node\" was read where class \"Special\" (or a class derived "
          "from it) was requested",
          0)},
      {"class reference to a class other than the requested one",
       Stream().rec(1, "Other").u32(3).u32(0x8001).u32(4).b, 1, node, 0, 5,
       true,
       at("class \"Other\" was read where class \"Node\" (or a class derived "
          "from it) was requested",
          21)},
      {"object index that designates a class",
       Stream().rec(1, "Node").leaf(1).u32(1).b, 1, node, 0, 5, true,
       at("object index 1 designates class \"Node\", not an object", 29)},
      {"class index that designates an object",
       Stream().rec(1, "Node").leaf(1).u32(0x8002).b, 1, node, 0, 5, true,
       at("class index 2 designates an object, not a class", 29)},
      {"class index on a fresh archive", Stream().u32(0x8001).b, 0, nullptr, 0,
       5, true, atStart("class index 1 lies beyond the 0 entries read so far")},
      {"big class index 0", Stream().u32(0x7FFF).u32(0x80000000).b, 0, nullptr,
       0, 5, true,
       atStart("class index 0 lies beyond the 0 entries read so far")},
      {"big class index beyond on a fresh archive",
       Stream().u32(0x7FFF).u32(0x80000009).b, 0, nullptr, 0, 5, true,
       atStart("class index 9 lies beyond the 0 entries read so far")},
      {"big class index beyond the entries",
       Stream().rec(1, "Node").leaf(1).u32(0x7FFF).u32(0x80000009).b, 1,
       nullptr, 0, 5, true,
       at("class index 9 lies beyond the 2 entries read so far", 29)},
      {"object index beyond the entries",
       Stream().rec(1, "Node").leaf(1).u32(7).b, 1, nullptr, 0, 5, true,
       at("object index 7 lies beyond the 2 entries read so far", 29)},
      {"object index on a fresh archive", Stream().u32(1).b, 0, nullptr, 0, 5,
       true, atStart("object index 1 lies beyond the 0 entries read so far")},
      {"big object index beyond", Stream().u32(0x7FFF).u32(0x9000).b, 0,
       nullptr, 0, 5, true,
       atStart("object index 36864 lies beyond the 0 entries read so far")},
      {"back-reference to an object of another class",
       Stream().rec(1, "Other").u32(3).u32(2).b, 1, node, 0, 5, true,
       at("object index 2 is of class \"Other\" where class \"Node\" was "
          "requested",
          21)},
      {"first value above 0xFFFF", Stream().u32(0x10000).b, 0, nullptr, 0, 5,
       true, atStart("tag 0x10000 is neither an object nor a class reference")},
      {"first value 0x8000", Stream().u32(0x8000).b, 0, nullptr, 0, 5, true,
       atStart("tag 0x8000 is neither an object nor a class reference")},
      {"first value all ones", Stream().u32(0xFFFFFFFF).b, 0, nullptr, 0, 5,
       true,
       atStart("tag 0xFFFFFFFF is neither an object nor a class reference")},
      {"a text file", Stream().raw("hello, world\n").b, 0, nullptr, 0, 5, true,
       atStart("tag 0x68656C6C is neither an object nor a class reference")},
      {"class without factory", Stream().rec(1, "NoFactory").b, 0, nullptr, 0,
       1, false,
       at("class \"NoFactory\" has no factory: its objects cannot be made",
          21)},
      {"nesting beyond the depth limit",
       Stream()
           .rec(1, "Node")
           .u32(1)
           .byte(0)
           .u32(0x8001)
           .u32(2)
           .byte(0)
           .u32(0x8001)
           .leaf(3)
           .b,
       0, nullptr, 2, 5, true,
       at("an object of class \"Node\" would be nested 3 deep, beyond the load "
          "depth limit 2",
          34)},
      {"a class that cannot be loaded is requested",
       Stream().rec(1, "Node").leaf(1).b, 0, &g_unstorable, 0, 1, false,
       at("class \"Unstorable\" was requested, but its schema 65535 marks a "
          "class that cannot be loaded",
          0)},
      {"stream ends inside a tag", Stream().byte(0).byte(0).b, 0, nullptr, 0, 3,
       false,
       at("the stream ended inside a 4-byte value: 4 bytes needed, 2 remained",
          0)},
      {"stream ends inside the object's string",
       Stream().rec(1, "Node").u32(5).b, 0, nullptr, 0, 3, false,
       at("the stream ended inside a byte: 1 byte needed, 0 remained", 20)},
      {"stream ends inside the object's string bytes",
       Stream().rec(1, "Node").u32(5).byte(9).raw("abc").b, 0, nullptr, 0, 3,
       false,
       at("the stream ended inside a string: its length claims 9 bytes, 3 "
          "remained",
          20)},
      {"stream ends inside a nested object",
       Stream().rec(1, "Node").u32(5).byte(0).u32(0x8001).u32(6).b, 0, nullptr,
       0, 3, false,
       at("the stream ended inside a byte: 1 byte needed, 0 remained", 29)},
  };
  int const live = g_live;
  for (Why const &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CTOV_CObject *> before;
    mcltest::expectLoadFailure(
        c.bytes,
        [&](CTOV_CArchive &ar) {
          if (c.nDepth)
            ar.SetMaxLoadDepth(c.nDepth);
          for (int i = 0; i < c.nBefore; ++i)
            before.push_back(ar.ReadObject(nullptr));
          ar.ReadObject(c.requested);
        },
        c.code, c.named ? kPath : nullptr, c.detail, kPath);
    deleteGraph(before);
    EXPECT_EQ(g_live, live); // the failed loads made nothing that stayed
  }
}

// The refusals outside ReadObject: an object where SerializeClass expects a
// class, the numbering's limit, and a class that cannot be stored.
TEST(ArchiveGraph, FailuresOutsideReadObjectSayWhy) {
  mcltest::expectLoadFailure(
      Stream().u32(0x7FFF).u32(5).b,
      [](CTOV_CArchive &ar) { ar.SerializeClass(MCL_CLASS_RECORD(Node)); }, 5,
      kPath,
      at("object index 5 was read where a class reference was expected", 0),
      kPath);
  // The class takes index 1; the object would take 2, beyond the limit 1.
  mcltest::expectLoadFailure(
      Stream().rec(1, "Node").leaf(1).b,
      [](CTOV_CArchive &ar) {
        ar.SetLimit(CTOV_CArchive::limitMapCount, 1);
        ar.ReadObject(nullptr);
      },
      5, kPath,
      at("the object numbering is used up: index 2 would pass the limit 1 "
         "(limitMapCount)",
         16),
      kPath);

  Unstorable u;
  X x;
  Stored s = store([&](CTOV_CArchive &ar) {
    ar.WriteObject(&x); // a 13-byte class reference and 1 byte of data
    auto r = mcltest::captureRaise([&] { ar.WriteObject(&u); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.hasName);
    std::string const detail =
        at("class \"Unstorable\" has schema 65535, which marks a class that "
           "cannot be stored",
           14);
    EXPECT_EQ(r.detail, detail);
    EXPECT_EQ(r.what, "raised failure code 1, no name: " + detail);
  });
  EXPECT_EQ(s.bytes.size(), 14u);
}

// A quoted class name takes up to 1022 bytes; the detail keeps its place
// (offset and file name) whole and cuts the cause instead.
TEST(ArchiveGraph, ADetailKeepsItsPlaceHoweverLongTheQuotedName) {
  struct Case {
    char const *what;
    std::string name;
    std::string quoted; // as the detail shows it, "..." where cut
  } const cases[] = {
      {"a long printable name", std::string(255, 'n'),
       "\"" + std::string(255, 'n') +
           "\" (stored with schema 1) is not "
           "registered"},
      {"a name of unprintable bytes", std::string(255, '\x01'), ""},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes const bytes = Stream().rec(1, c.name).b;
    auto r = mcltest::loadWith(
        bytes, [](CTOV_CArchive &ar) { ar.ReadObject(nullptr); }, nullptr,
        kPath);
    ASSERT_TRUE(r.raised);
    std::string const place =
        ", at byte offset 0 in \"" + std::string(kPath) + "\"";
    ASSERT_GE(r.detail.size(), place.size());
    EXPECT_EQ(r.detail.substr(r.detail.size() - place.size()), place);
    EXPECT_LE(r.detail.size(), std::size_t(PFM_MAX_DETAIL - 1));
    EXPECT_EQ(r.detail.rfind("class \"", 0), 0u);
    if (!c.quoted.empty())
      EXPECT_EQ(r.detail, "class " + c.quoted + place);
    else
      EXPECT_EQ(r.detail.substr(r.detail.size() - place.size() - 3, 3), "...");
  }
}

// ---- ownership of objects made by a failed load ----

// A graph whose stream is cut at every length: each load raises the end of
// the stream, and every object it made is gone again (the sanitizer build
// also sees no leak).
TEST(ArchiveGraph, EveryTruncatedStreamLeaksNothing) {
  registerExplicit();
  Node r1(1, "one"), r2(2, "two"), r3(3, "three");
  Special sp;
  sp.extra = 5;
  r1.a = &r2;
  r2.a = &r3;
  r3.a = &r1;
  r2.b = &sp;
  sp.a = &sp;
  Mapper m;
  m.child = &r1;
  Bag bag;
  bag.items = {&m, &r2, nullptr, &sp};
  int live = g_live;
  Stored s = store([&](CTOV_CArchive &ar) { ar.WriteObject(&bag); });
  ASSERT_GT(s.bytes.size(), 40u);
  for (std::size_t n = 0; n < s.bytes.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes cut(s.bytes.begin(), s.bytes.begin() + long(n));
    load(cut, [&](CTOV_CArchive &ar) {
      auto r = mcltest::captureRaise([&] { ar.ReadObject(nullptr); });
      EXPECT_TRUE(r.raised);
      EXPECT_EQ(r.code, 3);
      // The caller's object that Mapper entered is still there, and every
      // object of the failed load reads back as null.
      for (int i = 1; i < ar.m_pLoadArray->GetSize(); ++i) {
        void *p = ar.m_pLoadArray->GetAt(i);
        EXPECT_TRUE(p == nullptr || p == &g_mapped ||
                    p == MCL_CLASS_RECORD(Node) || p == MCL_CLASS_RECORD(Bag) ||
                    p == MCL_CLASS_RECORD(Special) ||
                    p == MCL_CLASS_RECORD(Mapper))
            << i;
      }
    });
    EXPECT_EQ(g_live, live);
  }
  // The whole stream loads.
  CTOV_CObject *p = nullptr;
  load(s.bytes, [&](CTOV_CArchive &ar) { p = ar.ReadObject(nullptr); });
  EXPECT_TRUE(sameGraph(&bag, p));
  deleteGraph({p});
  EXPECT_EQ(g_live, live);
}

// Objects returned by an earlier outermost load belong to the caller: a later
// failed load leaves them alone. A failed load inside an unwinding catch
// frame cleans up as well.
TEST(ArchiveGraph, AFailedLoadKeepsEarlierLoads) {
  int live = g_live;
  Bytes b = Stream().rec(1, "Node").leaf(1).u32(0x8001).u32(2).byte(0).b;
  load(b, [&](CTOV_CArchive &ar) {
    std::unique_ptr<CTOV_CObject> first(ar.ReadObject(nullptr));
    ASSERT_NE(first, nullptr);
    CTOV_CRaiseFrame frame;
    EXPECT_EQ(frame.Run([&] { ar.ReadObject(nullptr); }), 0);
    EXPECT_EQ(frame.m_nCode, 3);
    EXPECT_EQ(g_live, live + 1);
    EXPECT_EQ(ar.m_pLoadArray->GetAt(2), first.get());
    EXPECT_EQ(ar.m_pLoadArray->GetAt(3), nullptr);
    // The archive goes on answering references to what it still holds.
    EXPECT_EQ(ar.GetObjectSchema(), 0xFFFFFFFFu);
  });
  EXPECT_EQ(g_live, live);
}

// ---- the bookkeeping beside the store map and the load array ----

// Storing: a class is referred to by the index its map entry holds when it
// is written, whichever class came before it and even after MapObject gave
// the class record's own address a new entry. Each case is a sequence of
// steps, checked against a model of the numbering: 'x' and 'o' a new X or
// Other, 'X' and 'O' the first X or Other again, '0' a null, 'm' MapObject
// of X's record, 'p' MapObject of a caller's pointer.
TEST(ArchiveGraph, EachClassReferenceNamesTheClassCurrentEntry) {
  char const *const cases[] = {"xxxx", "xoxoxo", "xooxxo", "xXoOxO0x",
                               "xmx",  "xomxox", "mxxmx",  "pxpox"};
  CTOV_CRuntimeClass *const recX = MCL_CLASS_RECORD(X);
  CTOV_CRuntimeClass *const recO = MCL_CLASS_RECORD(Other);
  auto const *const asObject = reinterpret_cast<CTOV_CObject const *>(recX);
  for (char const *steps : cases) {
    SCOPED_TRACE(steps);
    std::vector<std::unique_ptr<X>> xs;
    std::vector<std::unique_ptr<Other>> os;
    CTOV_CObject caller;
    // The model: the entry of every key, and the next index.
    std::map<void const *, std::uint32_t> entry;
    std::uint32_t next = 1;
    Stream want;
    auto refClass = [&](CTOV_CRuntimeClass const *rec, char const *name) {
      std::uint32_t &n = entry[rec];
      if (n != 0) {
        want.u32(0x8000 | n);
        return;
      }
      want.rec(1, name);
      n = next++;
    };
    Stored s = store([&](CTOV_CArchive &ar) {
      for (char const *p = steps; *p; ++p) {
        switch (*p) {
        case 'x':
          xs.push_back(std::make_unique<X>());
          xs.back()->c = static_cast<unsigned char>(xs.size());
          ar.WriteObject(xs.back().get());
          refClass(recX, "X");
          entry[xs.back().get()] = next++;
          want.byte(xs.back()->c);
          break;
        case 'o':
          os.push_back(std::make_unique<Other>());
          os.back()->v = 100 + os.size();
          ar.WriteObject(os.back().get());
          refClass(recO, "Other");
          entry[os.back().get()] = next++;
          want.u32(std::uint32_t(os.back()->v));
          break;
        case 'X':
        case 'O': {
          CTOV_CObject *first = *p == 'X'
                                    ? static_cast<CTOV_CObject *>(xs[0].get())
                                    : os[0].get();
          ar.WriteObject(first);
          want.u32(entry[first]);
          break;
        }
        case '0':
          ar.WriteObject(nullptr);
          want.u32(0);
          break;
        case 'm':
        case 'p': {
          CTOV_CObject const *key = *p == 'm' ? asObject : &caller;
          ar.MapObject(key);
          entry[key] = next++;
          break;
        }
        }
      }
      EXPECT_EQ(ar.m_nMapCount, next);
      EXPECT_EQ(std::uintptr_t((*ar.m_pStoreMap)[recX]), entry[recX]);
    });
    EXPECT_EQ(hex(s.bytes), hex(want.b));
  }
}

// Storing: a class reference follows the store map as it stands after a
// caller's edit of it, made between two references of one class: the entry
// found earlier is not trusted beyond what the map still holds. Each case
// edits the map after X (index 1) and its first object (index 2) were
// written, then writes X's class reference twice.
TEST(ArchiveGraph, ClassReferencesFollowACallersEditOfTheStoreMap) {
  CTOV_CRuntimeClass *const recX = MCL_CLASS_RECORD(X);
  struct Case {
    char const *name;
    void (*edit)(CTOV_CArchive &ar, CTOV_CRuntimeClass *recX);
    Bytes want; // the two references after the edit
  };
  Bytes const record = Stream().rec(1, "X").b;
  auto join = [](Bytes a, Bytes const &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Case const cases[] = {
      {"class removed",
       [](CTOV_CArchive &ar, CTOV_CRuntimeClass *rec) {
         ar.m_pStoreMap->RemoveKey(rec);
       },
       join(record, Stream().u32(0x8003).b)},
      {"entry set to 7",
       [](CTOV_CArchive &ar, CTOV_CRuntimeClass *rec) {
         (*ar.m_pStoreMap)[rec] = reinterpret_cast<void *>(7);
       },
       Stream().u32(0x8007).u32(0x8007).b},
      {"entry set to 0x8000",
       [](CTOV_CArchive &ar, CTOV_CRuntimeClass *rec) {
         (*ar.m_pStoreMap)[rec] = reinterpret_cast<void *>(0x8000);
       },
       Stream().u32(0x7FFF).u32(0x80008000).u32(0x7FFF).u32(0x80008000).b},
      {"entry set to 0",
       [](CTOV_CArchive &ar, CTOV_CRuntimeClass *rec) {
         (*ar.m_pStoreMap)[rec] = nullptr;
       },
       join(record, Stream().u32(0x8003).b)},
      {"class removed and entered again with its index",
       [](CTOV_CArchive &ar, CTOV_CRuntimeClass *rec) {
         ar.m_pStoreMap->RemoveKey(rec);
         (*ar.m_pStoreMap)[rec] = reinterpret_cast<void *>(1);
       },
       Stream().u32(0x8001).u32(0x8001).b},
      {"class removed, its association reused for another key",
       [](CTOV_CArchive &ar, CTOV_CRuntimeClass *rec) {
         ar.m_pStoreMap->RemoveKey(rec);
         static int other;
         (*ar.m_pStoreMap)[&other] = reinterpret_cast<void *>(9);
       },
       join(record, Stream().u32(0x8003).b)},
      {"map emptied",
       [](CTOV_CArchive &ar, CTOV_CRuntimeClass *) {
         ar.m_pStoreMap->RemoveAll();
       },
       join(record, Stream().u32(0x8003).b)},
      {"every key removed, the class entered again as 9",
       [](CTOV_CArchive &ar, CTOV_CRuntimeClass *rec) {
         std::vector<void *> keys;
         __POSITION *pos = ar.m_pStoreMap->GetStartPosition();
         while (pos) {
           void *k, *v;
           ar.m_pStoreMap->GetNextAssoc(pos, k, v);
           keys.push_back(k);
         }
         for (void *k : keys)
           ar.m_pStoreMap->RemoveKey(k);
         (*ar.m_pStoreMap)[rec] = reinterpret_cast<void *>(9);
       },
       Stream().u32(0x8009).u32(0x8009).b},
      {"map replaced by the caller's",
       [](CTOV_CArchive &ar, CTOV_CRuntimeClass *rec) {
         delete ar.m_pStoreMap;
         ar.m_pStoreMap = new CTOV_CMapPtrToPtr(16);
         ar.m_pStoreMap->InitHashTable(137);
         (*ar.m_pStoreMap)[rec] = reinterpret_cast<void *>(5);
       },
       Stream().u32(0x8005).u32(0x8005).b},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    X a;
    a.c = 0xAA;
    Stored s = store([&](CTOV_CArchive &ar) {
      ar.WriteObject(&a);
      ar.WriteClass(recX); // the entry found last is X's
      c.edit(ar, recX);
      ar.WriteClass(recX);
      ar.WriteClass(recX);
    });
    Bytes want = Stream().rec(1, "X").byte(0xAA).u32(0x8001).b;
    EXPECT_EQ(hex(s.bytes), hex(join(want, c.want)));
  }
}

// Loading: a class index finds the entry it names, also when the stream
// holds two records of one class with different schemas and names them in
// turn, so that each object reads the layout of its own record.
TEST(ArchiveGraph, EachClassIndexFindsItsOwnEntryAndSchema) {
  // Versioned at schema 1 takes index 1, X index 3, Versioned at schema 2
  // index 5; then objects of entries 1, 5, 3, 1, 5.
  Bytes b = Stream()
                .rec(1, "Versioned")
                .u32(10)
                .rec(1, "X")
                .byte(7)
                .rec(2, "Versioned")
                .u32(20)
                .u32(21)
                .u32(0x8001)
                .u32(30)
                .u32(0x8005)
                .u32(40)
                .u32(41)
                .u32(0x8003)
                .byte(8)
                .u32(0x8001)
                .u32(50)
                .u32(0x8005)
                .u32(60)
                .u32(61)
                .u32(0x7FFF)
                .u32(0x80000001)
                .u32(70)
                .u32(0x8002)
                .b;
  struct Want {
    bool versioned;
    unsigned schema;
    unsigned long a, b;
  } const want[] = {{true, 1, 10, 99}, {false, 0, 7, 0},  {true, 2, 20, 21},
                    {true, 1, 30, 99}, {true, 2, 40, 41}, {false, 0, 8, 0},
                    {true, 1, 50, 99}, {true, 2, 60, 61}, {true, 1, 70, 99}};
  int live = g_live;
  load(b, [&](CTOV_CArchive &ar) {
    std::vector<std::unique_ptr<CTOV_CObject>> got;
    for (Want const &w : want) {
      SCOPED_TRACE(got.size());
      got.emplace_back(ar.ReadObject(nullptr));
      if (w.versioned) {
        auto *v = dynamic_cast<Versioned *>(got.back().get());
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->schema, w.schema);
        EXPECT_EQ(v->a, w.a);
        EXPECT_EQ(v->b, w.b);
      } else {
        auto *x = dynamic_cast<X *>(got.back().get());
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->c, w.a);
      }
    }
    // A class index between two classes names an object: refused.
    auto r = mcltest::captureRaise([&] { ar.ReadObject(nullptr); });
    EXPECT_EQ(r.code, 5);
  });
  EXPECT_EQ(g_live, live);
}

// Many classes in one stream: the objects of every class, the first ones
// and those beyond the first 253 alike, are checked against the requested
// class on a back reference and deleted when the load that made them fails.
CTOV_CRuntimeClass g_many[300];
char g_manyNames[300][8];
class Many : public Counted {
public:
  explicit Many(CTOV_CRuntimeClass *p) : rec(p) {}
  CTOV_CRuntimeClass *GetRuntimeClass() const override { return rec; }
  void Serialize(CTOV_CArchive &) override {}
  CTOV_CRuntimeClass *rec;
};
template <std::size_t I> CTOV_CObject *makeMany() {
  return new Many(&g_many[I]);
}
template <std::size_t... I> void registerMany(std::index_sequence<I...>) {
  CTOV_CObject *(*const factories[])() = {&makeMany<I>...};
  for (std::size_t i = 0; i < sizeof...(I); ++i) {
    std::snprintf(g_manyNames[i], sizeof g_manyNames[i], "M%zu", i);
    g_many[i] = {g_manyNames[i], sizeof(Many), 1,
                 factories[i],   nullptr,      nullptr};
    ASSERT_EQ(AfxRegisterClass(&g_many[i]), 1);
  }
}

TEST(ArchiveGraph, ObjectsOfManyClassesAreCheckedAndCleanedUpAlike) {
  static bool const registered = [] {
    registerMany(std::make_index_sequence<300>());
    return true;
  }();
  ASSERT_TRUE(registered);
  // A Bag of one object of each class: Bag is 1, the bag 2, M<i> 3 + 2i,
  // its object 4 + 2i. Then back references to some of the objects, each read
  // three times: requesting its class, a neighbour's class (refused) and any.
  // Last, a second Bag of a new object of every class that the stream cuts
  // short.
  int const sample[] = {0, 1, 251, 252, 253, 254, 299};
  Stream st;
  st.rec(1, "Bag").u32(300);
  for (int i = 0; i < 300; ++i)
    st.rec(1, g_manyNames[i]);
  for (int i : sample)
    st.u32(std::uint32_t(4 + 2 * i))
        .u32(std::uint32_t(4 + 2 * i))
        .u32(std::uint32_t(4 + 2 * i));
  st.u32(0x8001).u32(301);
  for (int i = 0; i < 300; ++i)
    st.u32(std::uint32_t(0x8000 | (3 + 2 * i)));
  int const live = g_live;
  load(st.b, [&](CTOV_CArchive &ar) {
    std::unique_ptr<Bag> bag(dynamic_cast<Bag *>(ar.ReadObject(nullptr)));
    ASSERT_NE(bag, nullptr);
    ASSERT_EQ(bag->items.size(), 300u);
    EXPECT_EQ(g_live, live + 301);
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(bag->items[std::size_t(i)]->GetRuntimeClass(), &g_many[i]);
      ASSERT_EQ(ar.m_pLoadArray->GetAt(4 + 2 * i), bag->items[std::size_t(i)]);
    }
    for (int i : sample) {
      SCOPED_TRACE(i);
      CTOV_CObject *const obj = bag->items[std::size_t(i)];
      EXPECT_EQ(ar.ReadObject(&g_many[i]), obj);
      auto r =
          mcltest::captureRaise([&] { ar.ReadObject(&g_many[(i + 1) % 300]); });
      EXPECT_TRUE(r.raised);
      EXPECT_EQ(r.code, 5);
      EXPECT_EQ(ar.ReadObject(nullptr), obj);
    }
    int const nBefore = ar.m_pLoadArray->GetSize();
    auto r = mcltest::captureRaise([&] { ar.ReadObject(nullptr); });
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(g_live, live + 301); // the second Bag and its 300 are gone
    ASSERT_EQ(ar.m_pLoadArray->GetSize(), nBefore + 301);
    for (int i = nBefore; i < nBefore + 301; ++i)
      EXPECT_EQ(ar.m_pLoadArray->GetAt(i), nullptr) << i;
    // The classes stay, and so do the objects loaded before.
    EXPECT_EQ(ar.m_pLoadArray->GetAt(3 + 2 * 299), &g_many[299]);
    EXPECT_EQ(ar.m_pLoadArray->GetAt(4 + 2 * 299), bag->items[299]);
    for (CTOV_CObject *p : bag->items)
      delete p;
  });
  EXPECT_EQ(g_live, live);
}

// A factory may make an object of another class than the record it belongs
// to: a back reference is then checked against the object's own class.
CTOV_CObject *makeAnX() { return new X; }
CTOV_CRuntimeClass g_disguise = {"Disguise", sizeof(X), 1,
                                 &makeAnX,   nullptr,   nullptr};

TEST(ArchiveGraph, AFactoryObjectOfAnotherClassIsAskedForItsClass) {
  ASSERT_EQ(AfxRegisterClass(&g_disguise), 1);
  Bytes b = Stream().rec(1, "Disguise").byte(5).u32(2).u32(2).u32(2).b;
  int const live = g_live;
  load(b, [&](CTOV_CArchive &ar) {
    std::unique_ptr<CTOV_CObject> x(ar.ReadObject(nullptr));
    ASSERT_NE(dynamic_cast<X *>(x.get()), nullptr);
    EXPECT_EQ(ar.ReadObject(MCL_CLASS_RECORD(X)), x.get());
    auto r = mcltest::captureRaise([&] { ar.ReadObject(&g_disguise); });
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(ar.ReadObject(nullptr), x.get());
  });
  EXPECT_EQ(g_live, live);
}

// A caller who moves m_nMapCount past the end of the load array gets the
// insert's result: the array grows with null entries up to that index, and
// the entries behind them are named by their new indices. The capacity
// follows the array's own 64-step rule throughout, within the first block
// and beyond it, and the entries appended afterwards land behind.
TEST(ArchiveGraph, AMovedNumberingGrowsTheLoadArrayWithNulls) {
  for (unsigned nMoved : {4u, 200u, 1100u}) {
    SCOPED_TRACE(nMoved);
    // The class at nMoved, its object behind it, a back reference to that
    // object and one to a null entry, then 150 more objects of the class,
    // and last the class's index as an object index.
    Stream st;
    st.rec(1, "X").byte(9).u32(nMoved + 1).u32(2);
    for (int i = 0; i < 150; ++i)
      st.u32(0x8000 | nMoved).byte(static_cast<unsigned char>(i));
    st.u32(nMoved);
    int const live = g_live;
    load(st.b, [&](CTOV_CArchive &ar) {
      ar.MapObject(nullptr);
      ar.m_nMapCount = nMoved;
      std::vector<std::unique_ptr<CTOV_CObject>> got;
      got.emplace_back(ar.ReadObject(nullptr));
      ASSERT_NE(got.back(), nullptr);
      CTOV_CPtrArray const &a = *ar.m_pLoadArray;
      ASSERT_EQ(a.GetSize(), int(nMoved) + 2);
      for (unsigned i = 1; i < nMoved; ++i)
        ASSERT_EQ(a.GetAt(int(i)), nullptr) << i;
      EXPECT_EQ(a.GetAt(int(nMoved)), MCL_CLASS_RECORD(X));
      EXPECT_EQ(a.GetAt(int(nMoved) + 1), got[0].get());
      EXPECT_EQ(ar.ReadObject(MCL_CLASS_RECORD(X)), got[0].get());
      EXPECT_EQ(ar.ReadObject(MCL_CLASS_RECORD(X)), nullptr); // a null entry
      // The array's own rule, from SetSize(1, 64): when a size passes the
      // capacity, the capacity becomes the larger of itself + 64 and the
      // size.
      int nModel = 1;
      auto grow = [&](int nSize) {
        if (nSize > nModel)
          nModel = std::max(nModel + 64, nSize);
      };
      grow(int(nMoved) + 1);
      grow(int(nMoved) + 2);
      EXPECT_EQ(a.m_max_size, nModel);
      for (int i = 0; i < 150; ++i) {
        got.emplace_back(ar.ReadObject(MCL_CLASS_RECORD(X)));
        auto *x = dynamic_cast<X *>(got.back().get());
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(x->c, i);
        grow(int(nMoved) + 3 + i);
        ASSERT_EQ(a.GetSize(), int(nMoved) + 3 + i);
        ASSERT_EQ(a.m_max_size, nModel);
        ASSERT_EQ(a.GetAt(a.GetUpperBound()), x);
      }
      auto r = mcltest::captureRaise([&] { ar.ReadObject(nullptr); });
      EXPECT_EQ(r.code, 5); // the class's index names no object
      EXPECT_EQ(ar.m_nMapCount, nMoved + 152);
    });
    EXPECT_EQ(g_live, live);
  }
}

// ---- nesting ----

std::vector<std::unique_ptr<Node>> chain(int n) {
  std::vector<std::unique_ptr<Node>> v;
  for (int i = 0; i < n; ++i) {
    v.push_back(std::make_unique<Node>(i, ""));
    if (i > 0)
      v[i - 1]->a = v[i].get();
  }
  return v;
}

TEST(ArchiveGraph, NestingLimit) {
  int live = g_live;
  struct Case {
    int nLength;
    unsigned nLimit; // 0: the default
    bool refused;
  } const cases[] = {
      {3, 3, false},
      {4, 3, true},
      {1, 1, false},
      {2, 1, true},
      {CTOV_CArchive::nDefaultMaxLoadDepth, 0, false},
      {CTOV_CArchive::nDefaultMaxLoadDepth + 1, 0, true},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.nLength);
    auto nodes = chain(c.nLength);
    Stored s =
        store([&](CTOV_CArchive &ar) { ar.WriteObject(nodes[0].get()); });
    load(s.bytes, [&](CTOV_CArchive &ar) {
      EXPECT_EQ(ar.GetMaxLoadDepth(), 2500u);
      if (c.nLimit)
        ar.SetMaxLoadDepth(c.nLimit);
      CTOV_CObject *p = nullptr;
      auto r = mcltest::captureRaise([&] { p = ar.ReadObject(nullptr); });
      EXPECT_EQ(r.raised, c.refused);
      if (c.refused) {
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(r.name, kPath);
      } else {
        EXPECT_TRUE(sameGraph(nodes[0].get(), p));
        deleteGraph({p});
      }
    });
    EXPECT_EQ(g_live, live + c.nLength);
  }
  EXPECT_EQ(g_live, live);
}

// ---- sizing ----

// The load array's capacity steps stay 64 entries (1, 65, 129, ...) however
// its block grows behind them, for objects, class records and mapped
// pointers alike, and every entry stays where it was put.
TEST(ArchiveGraph, TheLoadArrayGrowsBySixtyFourEntries) {
  Stream st;
  st.rec(1, "X").byte(0); // X is 1, the first object 2
  int const nObjects = 300;
  for (int i = 1; i < nObjects; ++i)
    st.u32(0x8001).byte(static_cast<unsigned char>(i));
  for (int i = 0; i < 70; ++i)
    st.rec(1, "X"); // a class record again takes a new index
  int const live = g_live;
  load(st.b, [&](CTOV_CArchive &ar) {
    std::vector<int> caps;
    std::vector<X *> objects;
    for (int i = 0; i < nObjects; ++i) {
      objects.push_back(static_cast<X *>(ar.ReadObject(MCL_CLASS_RECORD(X))));
      ASSERT_NE(objects.back(), nullptr);
      if (caps.empty() || caps.back() != ar.m_pLoadArray->m_max_size)
        caps.push_back(ar.m_pLoadArray->m_max_size);
    }
    EXPECT_EQ(caps, (std::vector<int>{65, 129, 193, 257, 321}));
    for (int i = 0; i < 70; ++i)
      ar.SerializeClass(MCL_CLASS_RECORD(X));
    X mapped;
    ar.MapObject(&mapped);
    CTOV_CPtrArray const &a = *ar.m_pLoadArray;
    EXPECT_EQ(a.m_nGrowBy, 64);
    ASSERT_EQ(a.GetSize(), 2 + nObjects + 70 + 1);
    EXPECT_EQ(a.m_max_size, 385);
    EXPECT_EQ(a.GetAt(0), nullptr);
    EXPECT_EQ(a.GetAt(1), MCL_CLASS_RECORD(X));
    for (int i = 0; i < nObjects; ++i) {
      ASSERT_EQ(a.GetAt(2 + i), objects[std::size_t(i)]) << i;
      EXPECT_EQ(objects[std::size_t(i)]->c, static_cast<unsigned char>(i));
    }
    for (int i = 0; i < 70; ++i)
      ASSERT_EQ(a.GetAt(2 + nObjects + i), MCL_CLASS_RECORD(X)) << i;
    EXPECT_EQ(a.GetAt(a.GetUpperBound()), &mapped);
    for (X *x : objects)
      delete x;
  });
  EXPECT_EQ(g_live, live);
}

TEST(ArchiveGraph, ReserveObjectsSizesTheBookkeepingOnce) {
  struct Case {
    unsigned n;
    int storeHash, storeGrow, loadGrow;
  } const cases[] = {
      {0, 137, 16, 64},
      {100, 137, 100, 100},
      {1000, 1009, 1000, 1000},
      {1000000, 1000003, 4096, 1000000},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.n);
    MemFile f;
    CTOV_CArchive st(&f, CTOV_CArchive::store, 512, nullptr);
    st.ReserveObjects(c.n);
    EXPECT_EQ(st.m_nHashSize, c.storeHash);
    EXPECT_EQ(st.m_nGrowSize, c.storeGrow);
    st.Abort();
    CTOV_CArchive ld(&f, CTOV_CArchive::load, 512, nullptr);
    ld.ReserveObjects(c.n);
    EXPECT_EQ(ld.m_nHashSize, 137);
    EXPECT_EQ(ld.m_nGrowSize, c.loadGrow);
  }

  mcltest::AssertCapture cap;
  X x;
  Stored s = store([&](CTOV_CArchive &ar) {
    ar.ReserveObjects(5000);
    ar.WriteObject(&x);
    EXPECT_EQ(ar.m_pStoreMap->m_nHashTableSize, 5003u);
    ar.ReserveObjects(100000);
    EXPECT_EQ(ar.m_nHashSize, 5003);
  });
  mcltest::expectReports(cap, {"m_pStoreMap == NULL"}, kFile);
}

// WriteObject finds and enters objects in the store map as its operator[]
// does: after a store, the map holds the same keys, values, buckets and
// chain order as a map of the same size filled with operator[] in the
// order of the stream (the first object before its class), also across the
// blocks its associations are carved from and with back references.
TEST(ArchiveGraph, TheStoreMapIsFilledAsItsOperatorFillsIt) {
  // Every association in iteration order: key, value, bucket, uintValue.
  using Entry = std::tuple<void *, void *, unsigned, unsigned>;
  auto entries = [](CTOV_CMapPtrToPtr const &m) {
    std::vector<Entry> out;
    for (__POSITION *pos = m.GetStartPosition(); pos;) {
      void *key = nullptr, *value = nullptr;
      m.GetNextAssoc(pos, key, value);
      unsigned nBucket = 0;
      CTOV_CMapPtrToPtr::CTOV_CAssoc const *p = m.GetAssocAt(key, nBucket);
      out.emplace_back(key, value, p ? p->nBucket : ~0u,
                       p ? p->uintValue : ~0u);
    }
    return out;
  };
  struct Case {
    unsigned nReserve; // 0: the fixed bookkeeping
    int nObjects;
    unsigned nRebucket; // buckets a caller sets on the empty map, or 0
  } const cases[] = {{0, 5, 0},      {0, 300, 0},       {50, 300, 0},
                     {1000, 300, 0}, {100000, 3000, 0}, {3000000, 500, 0},
                     {0, 300, 50},   {1000, 300, 1},    {0, 40000, 0}};
  for (Case const &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.nReserve << " " << c.nObjects << " " << c.nRebucket);
    std::vector<X> xs(static_cast<std::size_t>(c.nObjects));
    std::vector<Entry> got, want;
    store([&](CTOV_CArchive &ar) {
      if (c.nReserve)
        ar.ReserveObjects(c.nReserve);
      unsigned nBuckets = static_cast<unsigned>(ar.m_nHashSize);
      if (c.nRebucket) {
        ar.WriteObject(nullptr); // makes the store map, enters nothing
        ar.m_pStoreMap->InitHashTable(c.nRebucket, 1);
        nBuckets = c.nRebucket;
      }
      for (X &x : xs)
        ar.WriteObject(&x);
      for (std::size_t i = 0; i < xs.size(); i += 7)
        ar.WriteObject(&xs[i]); // back references enter nothing
      CTOV_CMapPtrToPtr model(ar.m_nGrowSize);
      model.InitHashTable(nBuckets);
      // The first object is entered, then its class takes index 1.
      std::uintptr_t n = 1;
      for (X &x : xs) {
        void *&slot = model[&x];
        if (&x == &xs[0])
          model[MCL_CLASS_RECORD(X)] = reinterpret_cast<void *>(n++);
        slot = reinterpret_cast<void *>(n++);
      }
      got = entries(*ar.m_pStoreMap);
      want = entries(model);
    });
    EXPECT_EQ(got.size(), std::size_t(c.nObjects) + 1);
    EXPECT_EQ(got, want);
  }
}

// The store map's buckets are taken by a multiplication that must give
// exactly the remainder of the division, for every value and bucket count.
TEST(ArchiveGraph, TheStoreMapsRemainderIsTheDivisionsRemainder) {
  std::uint32_t const divisors[] = {
      1,      2,        3,          7,          137,        5003,      65536,
      100003, 16777259, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  std::uint32_t x = 12345;
  for (std::uint32_t d : divisors) {
    SCOPED_TRACE(d);
    mcl::detail::CRemainder r;
    r.Set(d);
    std::vector<std::uint32_t> values = {
        0,     1,          d - 1,      d,          d + 1,
        2 * d, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int i = 0; i < 20000; ++i) {
      x = x * 1664525u + 1013904223u;
      values.push_back(x);
      values.push_back(x % 4096 * d + x % 7); // near multiples of d
    }
    std::size_t nWrong = 0;
    for (std::uint32_t v : values)
      nWrong += r.Of(v) != v % d;
    EXPECT_EQ(nWrong, 0u);
    EXPECT_EQ(r.Of(d - 1), d - 1);
  }
}

// The numbering stops at 0x3FFFFFFD: the entry that would take the next
// index is refused, in both directions.
TEST(ArchiveGraph, CheckCountStopsTheNumbering) {
  X x;
  Stored s = store([&](CTOV_CArchive &ar) {
    ar.MapObject(nullptr);
    ar.m_nMapCount = 0x3FFFFFFD;
    auto r = mcltest::captureRaise([&] { ar.WriteObject(&x); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.name, kPath);
    EXPECT_EQ(ar.m_nMapCount, 0x3FFFFFFEu); // the class took 0x3FFFFFFD
    r = mcltest::captureRaise([&] { ar.MapObject(&x); });
    EXPECT_EQ(r.code, 5);
  });
  EXPECT_EQ(hex(s.bytes), hex(Stream().rec(1, "X").b));

  load(Stream().rec(1, "X").byte(1).b, [&](CTOV_CArchive &ar) {
    ar.MapObject(nullptr);
    ar.m_nMapCount = 0x3FFFFFFE;
    auto r = mcltest::captureRaise([&] { ar.ReadObject(nullptr); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, 5);
    r = mcltest::captureRaise([&] { ar.MapObject(&x); });
    EXPECT_EQ(r.code, 5);
  });
}

// The numbering's limit is a setting of the archive: lowered, it stops the
// numbering where CheckCount would stop it at the default, in both
// directions, and a failed load deletes what it made.
TEST(ArchiveGraph, ALoweredMapCountLimitStopsTheNumbering) {
  // A chain of four nodes: the class takes index 1, the nodes 2 to 5.
  Node n4(4, "d"), n3(3, "c"), n2(2, "b"), n1(1, "a");
  n1.a = &n2;
  n2.a = &n3;
  n3.a = &n4;
  Stored whole = store([&](CTOV_CArchive &ar) { ar.WriteObject(&n1); });
  for (int nLimit : {4, 5}) {
    SCOPED_TRACE(nLimit);
    Stored s = store([&](CTOV_CArchive &ar) {
      EXPECT_EQ(ar.SetLimit(CTOV_CArchive::limitMapCount, nLimit), 0x3FFFFFFD);
      auto r = mcltest::captureRaise([&] { ar.WriteObject(&n1); });
      EXPECT_EQ(r.raised, nLimit == 4);
      if (r.raised) {
        EXPECT_EQ(r.code, CTOV_CArchiveException::badIndex);
        EXPECT_EQ(r.name, kPath);
        EXPECT_EQ(ar.m_nMapCount, 5u);
      }
    });
    if (nLimit == 5) {
      EXPECT_EQ(hex(s.bytes), hex(whole.bytes));
    }

    int const live = g_live;
    load(whole.bytes, [&](CTOV_CArchive &ar) {
      ar.SetLimit(CTOV_CArchive::limitMapCount, nLimit);
      CTOV_CObject *got = nullptr;
      auto r = mcltest::captureRaise([&] { got = ar.ReadObject(nullptr); });
      EXPECT_EQ(r.raised, nLimit == 4);
      if (r.raised) {
        EXPECT_EQ(r.code, CTOV_CArchiveException::badIndex);
        EXPECT_EQ(g_live, live);
      } else {
        EXPECT_TRUE(sameGraph(got, &n1));
        deleteGraph({got});
      }
    });
  }
}

// Under a caller's jump frame a failed load still deletes what it made and
// leaves the archive at depth 0, so that the next load starts afresh.
TEST(ArchiveGraph,
     AFailedLoadUnderAJumpFrameLeavesTheArchiveAsAfterAnyFailure) {
  Node n3(3, "c"), n2(2, "b"), n1(1, "a");
  n1.a = &n2;
  n2.b = &n3;
  Stored whole = store([&](CTOV_CArchive &ar) { ar.WriteObject(&n1); });
  Bytes cut(whole.bytes.begin(), whole.bytes.end() - 3);
  MemFile file(cut);
  CTOV_CArchive ar(&file, CTOV_CArchive::load);
  int const live = g_live;
  CTOV_CObject *got = nullptr;
  mcltest::Ended e = mcltest::runUnder(mcltest::Catch::jumpFrame,
                                       [&] { got = ar.ReadObject(nullptr); });
  EXPECT_TRUE(e.raised);
  EXPECT_EQ(e.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(g_live, live);
  EXPECT_EQ(ar.m_nLoadDepth, 0u);
  EXPECT_EQ(ar.m_nObjectSchema, -1);
}

// ---- the diagnostic lines ----

std::vector<std::string> g_lines;
void collectLine(char const *pszLine) { g_lines.push_back(pszLine); }

// Both diagnostic lines go to standard output by default, to a handler
// once one is set, nowhere with AfxDiagnosticSilent, and to standard output
// again once the default is set back; each call answers the handler before.
TEST(Diagnostics, TheTwoLinesGoWhereTheHandlerSendsThem) {
  auto emit = [] {
    CTOV_CObject o;
    CTOV_CMemFile f;
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    o.Serialize(ar);
    ar.WriteObject(nullptr); // makes the store map
  };
  struct Case {
    char const *what;
    AfxDiagnosticHandler handler;
    std::string out;
    std::vector<std::string> lines;
  } const cases[] = {
      {"default", nullptr, "CObject Serialize NYI\nSetAt NYI\n", {}},
      {"a handler", collectLine, "", {"CObject Serialize NYI", "SetAt NYI"}},
      {"silenced", AfxDiagnosticSilent, "", {}},
      {"the default again", nullptr, "CObject Serialize NYI\nSetAt NYI\n", {}},
  };
  AfxDiagnosticHandler before = AfxSetDiagnosticHandler(nullptr);
  EXPECT_EQ(before, nullptr);
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    g_lines.clear();
    EXPECT_EQ(AfxSetDiagnosticHandler(c.handler), before);
    before = c.handler;
    testing::internal::CaptureStdout();
    emit();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(g_lines, c.lines);
  }
  AfxSetDiagnosticHandler(nullptr);
}

// ---- reported preconditions ----

TEST(ArchiveGraph, WrongDirectionAndMissingClassAreReported) {
  mcltest::AssertCapture cap;
  CTOV_CObject plain; // answers no class
  // The object without a record is not written, so the stream would go on
  // without it: the archive is failed and nothing more reaches the file.
  Stored s = store([&](CTOV_CArchive &ar) {
    ar.WriteObject(nullptr);
    EXPECT_EQ(ar.IsFailed(), 0);
    ar.WriteObject(&plain);
    EXPECT_EQ(ar.IsFailed(), 1);
    EXPECT_EQ(ar.ReadObject(nullptr), nullptr);
    EXPECT_EQ(ar.ReadClass(nullptr, nullptr, nullptr), nullptr);
    ar.WriteObject(nullptr);
  });
  EXPECT_EQ(hex(s.bytes), "");
  EXPECT_EQ(s.failed, 1);
  mcltest::expectReports(
      cap, {"pClassRef != NULL", "IsLoading()", "IsLoading()"}, kFile);

  // Stores on a loading archive are lost too, and say so in its state.
  cap.clear();
  load(Stream().u32(0).b, [&](CTOV_CArchive &ar) {
    X x;
    ar.WriteObject(&x);
    EXPECT_EQ(ar.IsFailed(), 1);
    ar.WriteClass(nullptr);
    EXPECT_EQ(ar.m_pLoadArray, nullptr); // no bookkeeping made
    EXPECT_EQ(ar.ReadObject(nullptr), nullptr);
    EXPECT_EQ(ar.m_pLoadArray->GetSize(), 1);
  });
  mcltest::expectReports(
      cap, {"IsStoring()", "pClassRef != NULL", "IsStoring()"}, kFile);

  // A record without a name is stored with an empty one.
  cap.clear();
  CTOV_CRuntimeClass unnamed = {nullptr, 0, 4, nullptr, nullptr, nullptr};
  Stored u = store([&](CTOV_CArchive &ar) { ar.WriteClass(&unnamed); });
  EXPECT_EQ(hex(u.bytes), hex(Stream().u32(0xFFFF).u32(4).u32(0).b));
  mcltest::expectReports(cap, {"m_pszClassName != NULL"}, kFile);
}

// An object whose class did not declare its own record would be stored as
// its base, or, left out, shift every byte behind it: the first one fails
// the archive with one report that names its class and what to do, and
// nothing more reaches the file. Objects with their own record, or with a
// record written by hand, are stored as usual before it.
TEST(ArchiveGraph, ObjectWithoutItsOwnRecordFailsTheArchiveOnce) {
  Forgot forgot;
  Node node(5, nullptr);
  Special special;
  special.value = 6;
  special.extra = 9;
  HandDerived hand;
  auto healthy = [&](CTOV_CArchive &ar) {
    ar.WriteObject(&node);    // class 1, object 2
    ar.WriteObject(&special); // class 3, object 4: its own record
    ar.WriteObject(&hand);    // class 5, object 6: a hand-made record
    ar.WriteObject(&node);
    ar.WriteObject(nullptr);
  };
  Bytes const good = Stream()
                         .rec(1, "Node")
                         .leaf(5)
                         .rec(2, "Special")
                         .leaf(6)
                         .u32(9)
                         .rec(1, "Hand")
                         .u32(3)
                         .u32(2)
                         .u32(0)
                         .b;
  // A later round stores the objects' indices only.
  Bytes const again = Stream().u32(2).u32(4).u32(6).u32(2).u32(0).b;
  {
    mcltest::AssertCapture cap;
    Stored s = store(healthy);
    EXPECT_EQ(hex(s.bytes), hex(good));
    EXPECT_EQ(s.failed, 0);
    EXPECT_EQ(cap.count(), 0u);
  }
#if __has_include(<cxxabi.h>)
  std::string const name = "(anonymous namespace)::Forgot";
#else
  std::string const name = typeid(Forgot).name();
#endif
  struct Case {
    char const *what;
    int nRoundsBefore; // healthy rounds stored before the faulty object
    std::size_t nKept; // the bytes that reached the file (128-byte buffer)
  } const cases[] = {
      {"first", 0, 0},
      {"behind the others, all buffered", 1, 0},
      {"behind the others, a buffer written", 4, 128},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes before;
    for (int i = 0; i < c.nRoundsBefore; ++i)
      before.insert(before.end(), i ? again.begin() : good.begin(),
                    i ? again.end() : good.end());
    mcltest::AssertCapture cap;
    Stored s = store(
        [&](CTOV_CArchive &ar) {
          for (int i = 0; i < c.nRoundsBefore; ++i)
            healthy(ar);
          EXPECT_EQ(ar.IsFailed(), 0);
          for (int i = 0; i < 100; ++i) {
            ar.WriteObject(&forgot);
            EXPECT_EQ(ar.IsFailed(), 1);
          }
          healthy(ar);
        },
        128);
    EXPECT_EQ(s.failed, 1);
    ASSERT_GE(before.size(), c.nKept);
    EXPECT_EQ(hex(s.bytes),
              hex(Bytes(before.begin(), before.begin() + long(c.nKept))));
    std::size_t const nAt = before.size();
    std::string const text =
        "storable class " + name +
        " has no record of its own (MCL_DECLARE_STORABLE) and would be stored "
        "as \"Node\", at byte offset " +
        std::to_string(nAt) +
        " in \"mem.arc\": the archive is failed and stores nothing more; "
        "declare the class's own record with MCL_DECLARE_STORABLE and define "
        "it with MCL_IMPLEMENT_STORABLE";
    // The text is made at run time, so the reporting line cannot hold it.
    ASSERT_EQ(cap.reports().size(), 1u);
    EXPECT_EQ(cap.reports()[0].expr, text);
    EXPECT_EQ(cap.reports()[0].file, kFile);
  }
  // The link behind the check: the macro's GetRuntimeClass names its class.
  EXPECT_EQ(mcl::detail::RecordType(MCL_CLASS_RECORD(Node)), &typeid(Node));
  EXPECT_EQ(mcl::detail::RecordType(MCL_CLASS_RECORD(Special)),
            &typeid(Special));
  EXPECT_EQ(mcl::detail::RecordType(&g_handRecord), nullptr);
}

// ---- registry ----

TEST(ClassRegistry, DeclaredRecords) {
  registerExplicit();
  CTOV_CRuntimeClass const *node = MCL_CLASS_RECORD(Node);
  CTOV_CRuntimeClass const *sp = MCL_CLASS_RECORD(Special);
  EXPECT_STREQ(node->m_pszClassName, "Node");
  EXPECT_EQ(node->m_nSchema, 1u);
  EXPECT_EQ(node->m_nObjectSize, sizeof(Node));
  EXPECT_EQ(node->m_pBaseClass, nullptr); // Counted is not storable
  EXPECT_STREQ(sp->m_pszClassName, "Special");
  EXPECT_EQ(sp->m_nSchema, 2u);
  EXPECT_EQ(sp->m_pBaseClass, node);
  EXPECT_EQ(sp->IsDerivedFrom(node), 1);
  EXPECT_EQ(node->IsDerivedFrom(sp), 0);
  EXPECT_EQ(MCL_CLASS_RECORD(NoFactory)->m_pfnCreateObject, nullptr);
  EXPECT_EQ(MCL_CLASS_RECORD(NoFactory)->CreateObject(), nullptr);
  NoFactory nf;
  Ghost ghost;
  EXPECT_EQ(nf.GetRuntimeClass(), MCL_CLASS_RECORD(NoFactory));
  EXPECT_EQ(ghost.GetRuntimeClass(), MCL_CLASS_RECORD(Ghost));
  EXPECT_STREQ(MCL_CLASS_RECORD(VersionedV1)->m_pszClassName, "Versioned");

  int live = g_live;
  std::unique_ptr<CTOV_CObject> made(sp->CreateObject());
  EXPECT_NE(dynamic_cast<Special *>(made.get()), nullptr);
  EXPECT_EQ(made->GetRuntimeClass(), sp);
  made.reset();
  EXPECT_EQ(g_live, live);

  EXPECT_EQ(AfxFindClass("Node"), node);
  EXPECT_EQ(AfxFindClass("Special"), sp);
  EXPECT_EQ(AfxFindClass("X"), MCL_CLASS_RECORD(X));
  EXPECT_EQ(AfxFindClass("Versioned"), MCL_CLASS_RECORD(Versioned));
  EXPECT_EQ(AfxFindClass("Ghost"), nullptr);
  EXPECT_EQ(AfxFindClass("Nod"), nullptr);
  EXPECT_EQ(AfxFindClass("Node2"), nullptr);
  EXPECT_EQ(AfxFindClass(""), nullptr);
  EXPECT_EQ(AfxFindClass(nullptr), nullptr);
}

TEST(ClassRegistry, RefusedRegistrations) {
  static std::string const longest(MCL_MAX_CLASS_NAME, 'L');
  static std::string const tooLong(MCL_MAX_CLASS_NAME + 1, 'L');
  static CTOV_CRuntimeClass noName = {nullptr, 0, 1, nullptr, nullptr, nullptr};
  static CTOV_CRuntimeClass empty = {"", 0, 1, nullptr, nullptr, nullptr};
  static CTOV_CRuntimeClass big = {tooLong.c_str(), 0,       1,
                                   nullptr,         nullptr, nullptr};
  static CTOV_CRuntimeClass twin = {"Node", 0, 1, nullptr, nullptr, nullptr};
  static CTOV_CRuntimeClass edge = {longest.c_str(), 0,       1,
                                    nullptr,         nullptr, nullptr};
  struct Case {
    CTOV_CRuntimeClass *rec;
    int result;
  } const cases[] = {
      {nullptr, 0},
      {&noName, 0},
      {&empty, 0},
      {&big, 0},
      {&g_unstorable, 0},
      {&twin, 0},
      {&edge, 1},
      {&edge, 1}, // again: already registered
      {MCL_CLASS_RECORD(Node), 1},
  };
  for (Case const &c : cases)
    EXPECT_EQ(AfxRegisterClass(c.rec), c.result);
  EXPECT_EQ(AfxFindClass("Node"), MCL_CLASS_RECORD(Node));
  EXPECT_EQ(AfxFindClass(longest.c_str()), &edge);
  EXPECT_EQ(AfxFindClass(tooLong.c_str()), nullptr);

  mcltest::AssertCapture cap;
  CTOV_CClassRegistrar refused(&twin);
  CTOV_CClassRegistrar accepted(MCL_CLASS_RECORD(X));
  mcltest::expectReports(cap, {"AfxRegisterClass(pClass)"}, kFile);
}

// A second class under a name in use: the report names both classes, the
// one refused and the one that has the name; the name keeps its class.
class Twin : public Counted {
  MCL_DECLARE_STORABLE(Twin);
};
MCL_DEFINE_STORABLE_EX(Twin, Counted, 1, "Node", nullptr);
class Unlinked : public Counted {
  MCL_DECLARE_STORABLE(Unlinked);
};
MCL_DEFINE_STORABLE_EX(Unlinked, Counted, 1, "ByHand", nullptr);

TEST(ClassRegistry, ASecondClassUnderAUsedNameIsReportedWithBothClasses) {
  static CTOV_CRuntimeClass byHand = {"ByHand", 0,       1,
                                      nullptr,  nullptr, nullptr};
  ASSERT_EQ(AfxRegisterClass(&byHand), 1);
  struct Case {
    CTOV_CRuntimeClass *rec;
    std::type_info const &type;
    std::string report;
  } const cases[] = {
      {MCL_CLASS_RECORD(Twin), typeid(Twin),
       "storable class (anonymous namespace)::Twin cannot be registered under "
       "the stream name \"Node\", which storable class (anonymous "
       "namespace)::Node has"},
      {MCL_CLASS_RECORD(Unlinked), typeid(Unlinked),
       "storable class (anonymous namespace)::Unlinked cannot be registered "
       "under the stream name \"ByHand\", which a record registered without "
       "its class has"},
      {MCL_CLASS_RECORD(Node), typeid(Node), ""}, // its own: accepted again
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.report);
    mcltest::AssertCapture cap;
    CTOV_CClassRegistrar registrar(c.rec, c.type);
    // The text is made at run time, so the reporting line cannot hold it.
    ASSERT_EQ(cap.reports().size(), c.report.empty() ? 0u : 1u);
    if (c.report.empty())
      continue;
#if __has_include(<cxxabi.h>)
    EXPECT_EQ(cap.reports()[0].expr, c.report);
#endif
    EXPECT_EQ(cap.reports()[0].file, kFile);
  }
  // Both records answer their own class.
  EXPECT_EQ(Twin().GetRuntimeClass(), MCL_CLASS_RECORD(Twin));
  EXPECT_EQ(Unlinked().GetRuntimeClass(), MCL_CLASS_RECORD(Unlinked));
  EXPECT_EQ(AfxFindClass("Node"), MCL_CLASS_RECORD(Node));
  EXPECT_EQ(AfxFindClass("ByHand"), &byHand);
}

// The longest accepted name goes through a store and a load.
class LongName : public Counted {
  MCL_DECLARE_STORABLE(LongName);
  void Serialize(CTOV_CArchive &) override {}
};
std::string const g_longName(MCL_MAX_CLASS_NAME, 'n');
MCL_DEFINE_STORABLE_EX(LongName, Counted, 3, g_longName.c_str(),
                       &LongName::mcl_createObject);
CTOV_CObject *LongName::mcl_createObject() { return new LongName; }

TEST(ClassRegistry, LongestNameRoundTrips) {
  ASSERT_EQ(AfxRegisterClass(MCL_CLASS_RECORD(LongName)), 1);
  LongName ln;
  Bytes b;
  CTOV_CObject *p = roundTrip(&ln, &b);
  EXPECT_EQ(b.size(), 12 + MCL_MAX_CLASS_NAME);
  EXPECT_NE(dynamic_cast<LongName *>(p), nullptr);
  delete p;
}

// Registration and lookup from many threads at once (the thread sanitizer
// build checks the locking).
TEST(ClassRegistry, ConcurrentRegistrationAndLookup) {
  constexpr int nThreads = 8, nEach = 50;
  // Registered records live as long as the process.
  static auto *names = new std::vector<std::string>;
  static auto *recs = new std::vector<CTOV_CRuntimeClass>;
  if (recs->empty()) {
    for (int i = 0; i < nThreads * nEach; ++i)
      names->push_back("Concurrent" + std::to_string(i));
    for (auto const &n : *names)
      recs->push_back({n.c_str(), 0, 1, nullptr, nullptr, nullptr});
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < nThreads; ++t)
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < nEach; ++i) {
        CTOV_CRuntimeClass *r = &(*recs)[std::size_t(t * nEach + i)];
        if (AfxRegisterClass(r) != 1 || AfxFindClass(r->m_pszClassName) != r)
          ++bad;
        if (AfxFindClass("Node") != MCL_CLASS_RECORD(Node))
          ++bad;
      }
    });
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(bad.load(), 0);
  for (auto &r : *recs)
    EXPECT_EQ(AfxFindClass(r.m_pszClassName), &r);
}

} // namespace

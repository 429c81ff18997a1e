// std::unique_ptr and std::shared_ptr through Transfer: the bytes of
// WriteObject, sharing and cycles kept (one control block per object), the
// refusals of a second owner, and the ownership of a failed load for every
// style of owner, with the stream cut at every byte.
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mcl/exception.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_carcxfer.h>
#include <mcl/mcl_carcxfer_assoc.h>
#include <mcl/mcl_carcxfer_memory.h>
#include <mcl/mcl_carcxfer_seq.h>
#include <mcl/mcl_carcxfer_utility.h>
#include <mcl/mcl_cmemfile.h>

#include "archive_io.h"
#include "capture.h"
#include "owner_graphs.h"

namespace {

using mcltest::Bytes;
using mcltest::loadWith;
using mcltest::RaiseResult;
using mcltest::storeWith;
using namespace owners;

// ---- byte form ----

TEST(TransferMemory, SmartPointersWriteTheBytesOfWriteObject) {
  auto a = std::make_shared<Style>();
  a->name = "a";
  auto b = std::make_shared<Style>();
  b->name = "b";
  b->base = a;
  struct Case {
    char const *what;
    std::shared_ptr<Style> first, second;
  } cases[] = {
      {"null", nullptr, nullptr},
      {"one object twice", a, a},
      {"an object and its base", b, a},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes const raw = storeWith([&](CTOV_CArchive &ar) {
      ar.WriteObject(c.first.get());
      ar.WriteObject(c.second.get());
    });
    Bytes const shared =
        storeWith([&](CTOV_CArchive &ar) { Transfer(ar, c.first, c.second); });
    std::unique_ptr<Style> u1(c.first.get()), u2;
    if (c.second != c.first)
      u2.reset(c.second.get());
    Bytes const unique =
        storeWith([&](CTOV_CArchive &ar) { ar &u1 &(u2 ? u2 : u1); });
    u1.release();
    u2.release();
    EXPECT_EQ(shared, raw);
    EXPECT_EQ(unique, raw);
  }
}

// ---- sharing ----

TEST(TransferMemory, SharedPointersToOneObjectShareOneControlBlock) {
  auto base = std::make_shared<Style>();
  base->name = "base";
  auto warm = std::make_shared<Style>();
  warm->name = "warm";
  warm->base = base;
  Bytes const bytes = storeWith([&](CTOV_CArchive &ar) {
    Transfer(ar, warm, base, base); // base: in warm, then twice at the top
  });
  long const live0 = liveObjects();
  {
    std::shared_ptr<Style> w, b1, b2;
    RaiseResult r =
        loadWith(bytes, [&](CTOV_CArchive &ar) { Transfer(ar, w, b1, b2); });
    ASSERT_FALSE(r.raised) << r.what;
    ASSERT_TRUE(w && b1 && b2);
    EXPECT_EQ(w->name, "warm");
    EXPECT_EQ(b1->name, "base");
    // One object, one control block: three owners of base.
    EXPECT_EQ(w->base.get(), b1.get());
    EXPECT_EQ(b1.get(), b2.get());
    EXPECT_FALSE(w->base.owner_before(b1) || b1.owner_before(w->base));
    EXPECT_EQ(b1.use_count(), 3);
    EXPECT_EQ(w.use_count(), 1);
    EXPECT_EQ(liveObjects(), live0 + 2);
  }
  EXPECT_EQ(liveObjects(), live0); // released by the last owners
}

class SelfAware : public Counted,
                  public std::enable_shared_from_this<SelfAware> {
  MCL_DECLARE_STORABLE(SelfAware);
  std::shared_ptr<SelfAware> next; // a cycle of shared_ptrs
  SelfAware *raw = nullptr;        // a view of an object shared_ptrs own
  void Serialize(CTOV_CArchive &ar) override { Transfer(ar, next, raw); }
};
MCL_IMPLEMENT_STORABLE(SelfAware, CTOV_CObject, 1);

TEST(TransferMemory, ACycleOfSharedPointersLoadsAsACycle) {
  auto a = std::make_shared<SelfAware>(), b = std::make_shared<SelfAware>();
  a->next = b, b->next = a; // a -> b -> a
  a->raw = b.get(), b->raw = a.get();
  Bytes const bytes = storeWith([&](CTOV_CArchive &ar) { ar &a; });
  a->next.reset(); // break the cycle: both are released
  long const live0 = liveObjects();
  std::shared_ptr<SelfAware> got;
  ASSERT_FALSE(loadWith(bytes, [&](CTOV_CArchive &ar) { ar &got; }).raised);
  ASSERT_TRUE(got && got->next);
  EXPECT_EQ(got->next->next.get(), got.get());
  EXPECT_EQ(got->raw, got->next.get());
  EXPECT_EQ(got->next->raw, got.get());
  // The control block is the one std::shared_ptr<T>(p) makes, so
  // enable_shared_from_this knows it.
  EXPECT_EQ(got->shared_from_this().get(), got.get());
  EXPECT_EQ(got.use_count(), 2); // got and b->next
  EXPECT_EQ(liveObjects(), live0 + 2);
  got->next->next.reset();
  got.reset();
  EXPECT_EQ(liveObjects(), live0);
}

// A raw pointer and a shared_ptr to one object, in either order: the
// shared_ptr owns it and the raw pointer is a view of the same object.
class Mixed : public Counted {
  MCL_DECLARE_STORABLE(Mixed);
  bool rawFirst = true;
  Style *raw = nullptr;
  std::shared_ptr<Style> shared;
  void Serialize(CTOV_CArchive &ar) override {
    ar &rawFirst;
    if (rawFirst)
      Transfer(ar, raw, shared);
    else
      Transfer(ar, shared, raw);
  }
};
MCL_IMPLEMENT_STORABLE(Mixed, CTOV_CObject, 1);

TEST(TransferMemory, ARawPointerAndASharedPointerToOneObjectLoadConsistently) {
  for (bool rawFirst : {true, false}) {
    SCOPED_TRACE(rawFirst ? "raw pointer first" : "shared_ptr first");
    auto s = std::make_shared<Style>();
    s->name = "s";
    Mixed m;
    m.rawFirst = rawFirst;
    m.raw = s.get();
    m.shared = s;
    Bytes const bytes =
        storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(&m); });
    long const live0 = liveObjects();
    Mixed *got = nullptr;
    ASSERT_FALSE(loadWith(bytes, [&](CTOV_CArchive &ar) {
                   got = static_cast<Mixed *>(
                       ar.ReadObject(MCL_CLASS_RECORD(Mixed)));
                 }).raised);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->raw, got->shared.get());
    EXPECT_EQ(got->shared.use_count(), 1);
    EXPECT_EQ(liveObjects(), live0 + 2);
    delete got; // its shared_ptr releases the style
    EXPECT_EQ(liveObjects(), live0);
  }
}

// ---- refusals: no object gets two owners ----

class TwoOwners : public Counted {
  MCL_DECLARE_STORABLE(TwoOwners);
  std::unique_ptr<Style> first;
  std::unique_ptr<Style> second;
  void Serialize(CTOV_CArchive &ar) override { Transfer(ar, first, second); }
};
MCL_IMPLEMENT_STORABLE(TwoOwners, CTOV_CObject, 1);

class UniqueAfterShared : public Counted {
  MCL_DECLARE_STORABLE(UniqueAfterShared);
  std::shared_ptr<Style> first;
  std::unique_ptr<Style> second;
  void Serialize(CTOV_CArchive &ar) override { Transfer(ar, first, second); }
};
MCL_IMPLEMENT_STORABLE(UniqueAfterShared, CTOV_CObject, 1);

// Owns its style and, through a child, refers to itself by a unique_ptr.
class OwnsItsParent : public Counted {
  MCL_DECLARE_STORABLE(OwnsItsParent);
  std::unique_ptr<OwnsItsParent> other;
  void Serialize(CTOV_CArchive &ar) override { ar &other; }
};
MCL_IMPLEMENT_STORABLE(OwnsItsParent, CTOV_CObject, 1);

TEST(TransferMemory, ASecondOwnerOfOneObjectIsRefused) {
  // Files with two owners of one style, stored from objects whose smart
  // pointers were made to share it for the store. The records: the owner's
  // class is 1, the owner 2, Style 3, the style 4.
  auto *s = new Style;
  TwoOwners two;
  two.first.reset(s);
  two.second.reset(s);
  Bytes const twoUniques =
      storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(&two); });
  two.second.release();
  UniqueAfterShared mixed;
  mixed.first = std::make_shared<Style>();
  mixed.second.reset(mixed.first.get());
  Bytes const sharedThenUnique =
      storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(&mixed); });
  mixed.second.release();
  long const live0 = liveObjects();
  struct Case {
    char const *what;
    Bytes const &bytes;
    char const *detail;
  } const cases[] = {
      {"two unique_ptrs", twoUniques,
       "object index 4 already has an owner (a std::unique_ptr or an owning "
       "pointer): a std::unique_ptr cannot own it too, at byte offset 43 in "
       "\"mem\""},
      {"a shared_ptr, then a unique_ptr", sharedThenUnique,
       "object index 4 already has an owner (a std::shared_ptr or an owning "
       "pointer): a std::unique_ptr cannot own it too, at byte offset 51 in "
       "\"mem\""},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    mcltest::expectLoadFailure(
        c.bytes, [](CTOV_CArchive &ar) { delete ar.ReadObject(nullptr); },
        CTOV_CArchiveException::badIndex, "mem", c.detail);
    EXPECT_EQ(liveObjects(), live0); // the failed loads deleted theirs
  }

  // A unique_ptr that would own the object that is loading it.
  Bytes const loop = {0,   0,   0xFF, 0xFF, 0,   0,    0,    1,   0,   0,   0,
                      13,  'O', 'w',  'n',  's', 'I',  't',  's', 'P', 'a', 'r',
                      'e', 'n', 't',  0,    0,   0x80, 0x01, 0,   0,   0,   2};
  mcltest::expectLoadFailure(
      loop,
      [](CTOV_CArchive &ar) {
        std::unique_ptr<OwnsItsParent> p;
        ar &p;
      },
      CTOV_CArchiveException::badIndex, "mem",
      "object index 2 is still being loaded by the reference that owns it: "
      "a std::unique_ptr cannot own it too (a cycle of owners), at byte "
      "offset 29 in \"mem\"");
  EXPECT_EQ(liveObjects(), live0);

  // An object returned by an earlier ReadObject is its caller's, and a
  // caller's MapObject pointer is never owned by a smart pointer.
  Style earlier;
  Bytes const thenAgain = storeWith([&](CTOV_CArchive &ar) {
    ar.WriteObject(&earlier);
    ar.WriteObject(&earlier);
  });
  RaiseResult r = loadWith(thenAgain, [&](CTOV_CArchive &ar) {
    std::unique_ptr<Style> first(
        static_cast<Style *>(ar.ReadObject(MCL_CLASS_RECORD(Style))));
    std::shared_ptr<Style> second;
    ar &second;
  });
  EXPECT_EQ(r.detail, "object index 2 was returned by an earlier ReadObject "
                      "and belongs to its caller: a std::shared_ptr cannot "
                      "own it, at byte offset 22 in \"mem\"");
  Style mine;
  r = loadWith({0, 0, 0, 1}, [&](CTOV_CArchive &ar) {
    ar.MapObject(&mine);
    std::unique_ptr<Style> p;
    ar &p;
  });
  EXPECT_EQ(r.detail, "object index 1 is a caller's object (MapObject), "
                      "which a std::unique_ptr cannot own, at byte offset 0 "
                      "in \"mem\"");
  EXPECT_EQ(liveObjects(), live0 + 2); // earlier and mine
}

// Loads a shared style into a local, which releases it at once, then a
// raw back reference to it.
class DropsItsStyle : public Counted {
  MCL_DECLARE_STORABLE(DropsItsStyle);
  std::shared_ptr<Style> style;
  Style *view = nullptr;
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      Transfer(ar, style, view);
      return;
    }
    {
      std::shared_ptr<Style> passing;
      ar &passing;
    }
    ar &view;
  }
};
MCL_IMPLEMENT_STORABLE(DropsItsStyle, CTOV_CObject, 1);

TEST(TransferMemory, AReferenceToAnObjectItsLastSharedPointerDeletedRaises) {
  DropsItsStyle d;
  d.style = std::make_shared<Style>();
  d.view = d.style.get();
  Bytes const bytes = storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(&d); });
  long const live0 = liveObjects();
  mcltest::expectLoadFailure(
      bytes, [](CTOV_CArchive &ar) { delete ar.ReadObject(nullptr); },
      CTOV_CArchiveException::badIndex, "mem",
      "object index 4 was deleted by its last std::shared_ptr before this "
      "reference to it, at byte offset 47 in \"mem\"");
  EXPECT_EQ(liveObjects(), live0);
}

// ---- ownership of a failed load, with the stream cut at every byte ----

// How a load is caught: C++ exceptions, a CTOV_CRaiseFrame, a jump frame.
template <class F> RaiseResult onRoad(int road, F &&f) {
  return road == 0   ? mcltest::captureRaise(f)
         : road == 1 ? mcltest::captureRaiseInFrame(f)
                     : mcltest::captureRaiseByJump(f);
}
char const *const kRoads[] = {"exception", "CTOV_CRaiseFrame", "jump frame"};

// Loads every prefix of bytes with load(ar) (which keeps what it loaded in
// objects outside the archive), expects each shorter one to fail with
// endOfFile, and checks after each, once release() freed what the caller
// holds, that exactly the objects alive before are alive; the whole stream
// must load as check() says.
template <class Load, class Check, class Release>
void sweepPrefixes(Bytes const &bytes, int bOwnRaw, Load load, Check check,
                   Release release) {
  long const live0 = liveObjects();
  for (int road = 0; road < 3; ++road) {
    SCOPED_TRACE(kRoads[road]);
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      CTOV_CMemFile file(bytes.data(), unsigned(n), CTOV_CMemFile::borrowBytes,
                         "mem");
      RaiseResult r;
      {
        CTOV_CArchive ar(&file, CTOV_CArchive::load, 128);
        ar.SetRawPointersOwn(bOwnRaw);
        r = onRoad(road, [&] { load(ar); });
      }
      if (n < bytes.size()) {
        EXPECT_TRUE(r.raised) << "prefix " << n;
        EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile) << "prefix " << n;
        release(); // what the caller kept from before the failure, if any
        EXPECT_EQ(liveObjects(), live0) << "prefix " << n;
      } else {
        ASSERT_FALSE(r.raised) << r.what;
        check();
        release();
        EXPECT_EQ(liveObjects(), live0);
      }
      if (::testing::Test::HasFailure())
        return;
    }
  }
}

// Stores the tree at root, frees it with freeTree, and sweeps the prefixes
// of its bytes, each loaded as a T at the top level: the whole stream loads
// the stored tree again.
template <class T, class Free>
void sweepStoredRoot(T *root, int bOwnRaw, Free freeTree) {
  std::string const model = describe(root);
  Bytes const bytes =
      storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(root); });
  freeTree(root);
  T *got = nullptr;
  sweepPrefixes(
      bytes, bOwnRaw,
      [&](CTOV_CArchive &ar) {
        got = static_cast<T *>(ar.ReadObject(MCL_CLASS_RECORD(T)));
      },
      [&] { EXPECT_EQ(describe(got), model); },
      [&] {
        freeTree(got);
        got = nullptr;
      });
}

TEST(OwnershipOfAFailedLoad, RawPointersOwnNothingAndTheLoadDeletesItsGraph) {
  sweepStoredRoot(rawTree(), 0, freeRaw);
}

TEST(OwnershipOfAFailedLoad, UniqueAndSharedPointersAreLeftToTheirOwners) {
  std::unique_ptr<UNode> tree = uniqueTree();
  std::string const model = describe(tree.get());
  EXPECT_NE(model.find("warm#0<base#1<->>"), std::string::npos) << model;
  EXPECT_NE(model.find("cold#2<#1>"), std::string::npos) << model;
  Bytes const bytes = storeWith([&](CTOV_CArchive &ar) { ar &tree; });
  tree.reset();
  // At the top level through a unique_ptr, and as the graph of a raw
  // ReadObject whose root then belongs to the caller.
  std::unique_ptr<UNode> got;
  sweepPrefixes(
      bytes, 0, [&](CTOV_CArchive &ar) { ar &got; },
      [&] { EXPECT_EQ(describe(got.get()), model); }, [&] { got.reset(); });
  sweepPrefixes(
      bytes, 0,
      [&](CTOV_CArchive &ar) {
        got.reset(static_cast<UNode *>(ar.ReadObject(nullptr)));
      },
      [&] { EXPECT_EQ(describe(got.get()), model); }, [&] { got.reset(); });
}

TEST(OwnershipOfAFailedLoad, ASharedRootHoldsItsGraphUntilTheLoadFails) {
  auto root = std::make_shared<Style>();
  root->name = "top";
  root->base = std::make_shared<Style>();
  root->base->name = "under";
  root->base->base = std::make_shared<Style>();
  root->base->base->name = "bottom";
  Bytes const bytes = storeWith([&](CTOV_CArchive &ar) { ar &root; });
  root.reset();
  std::shared_ptr<Style> got;
  sweepPrefixes(
      bytes, 0, [&](CTOV_CArchive &ar) { ar &got; },
      [&] {
        ASSERT_TRUE(got && got->base && got->base->base);
        EXPECT_EQ(got->name + got->base->name + got->base->base->name,
                  "topunderbottom");
      },
      [&] { got.reset(); });
}

TEST(OwnershipOfAFailedLoad, AClassThatOwnsItsRawPointersSaysSoOnce) {
  // The class's declaration, and the archive's setting for a class without
  // it: the tree is deleted through its root's destructor alone.
  OwnerBase *declared = owningTree<OwningNode>();
  OwnerBase *plain = owningTree<PlainOwner>();
  std::string const model = describe(declared);
  EXPECT_EQ(describe(plain), model);
  struct Case {
    char const *what;
    OwnerBase *tree;
    int bOwnRaw;
  } const cases[] = {{"MCL_OWNS_LOADED_OBJECTS", declared, 0},
                     {"SetRawPointersOwn", plain, 1}};
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    sweepStoredRoot(c.tree, c.bOwnRaw, [](OwnerBase *p) { delete p; });
  }
}

TEST(OwnershipOfAFailedLoad, AnOwnedObjectInAFailedCompositeElementIsDeleted) {
  // An element (a Tag pointer and an int) whose Tag loaded and whose int
  // did not is thrown away: the Tag its owner had claimed for it is deleted
  // with the failed graph, in every container, the optional and the
  // variant, and inside a vector of vectors.
  struct Case {
    char const *what;
    Composite *c;
    int bOwnRaw;
  } const cases[] = {
      {"MCL_OWNS_LOADED_OBJECTS", compositeOf<OwningComposite>(), 0},
      {"SetRawPointersOwn", compositeOf<Composite>(), 1}};
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    sweepStoredRoot(c.c, c.bOwnRaw, [](Composite *p) { delete p; });
  }
}

TEST(OwnershipOfAFailedLoad, ATopLevelCompositeElementThatFailsLeavesNoObject) {
  // At the top level the Tags belong to the caller: those of the elements
  // kept are in the containers, the one of a thrown away element is
  // deleted.
  std::vector<std::pair<Tag *, int>> v{{newTag("a"), 1}, {newTag("b"), 2}};
  std::optional<std::pair<Tag *, int>> o{{newTag("c"), 3}};
  Bytes const bytes = storeWith([&](CTOV_CArchive &ar) { Transfer(ar, v, o); });
  auto release = [&] {
    for (auto &e : v)
      delete e.first;
    v.clear();
    if (o)
      delete o->first;
    o.reset();
  };
  release();
  sweepPrefixes(
      bytes, 0, [&](CTOV_CArchive &ar) { Transfer(ar, v, o); },
      [&] {
        ASSERT_EQ(v.size(), 2u);
        ASSERT_TRUE(o && o->first);
        EXPECT_EQ(v[0].first->name + v[1].first->name + o->first->name, "abc");
        EXPECT_EQ(v[1].second + o->second, 5);
      },
      release);
}

// A non-owning index of a tree's children, stored before the tree: the
// children are loaded through the index, and the owning tree's references
// to them are back references that take them over. (The nodes keep no
// parent pointers here: a child loaded first would reach its owner through
// one, and load it as its own; see "ownership" in mcl_carcobj.h.)
class IndexedTree : public Counted {
  MCL_DECLARE_STORABLE(IndexedTree);
  std::vector<OwnerBase *> index;
  std::unique_ptr<OwnerBase> tree;
  void Serialize(CTOV_CArchive &ar) override { Transfer(ar, index, tree); }
};
MCL_IMPLEMENT_STORABLE(IndexedTree, CTOV_CObject, 1);

TEST(OwnershipOfAFailedLoad, AnOwnerTakesOverAnObjectARawPointerLoadedFirst) {
  auto *whole = new IndexedTree;
  whole->tree.reset(owningTree<OwningNode>());
  whole->index = whole->tree->kids;
  for (OwnerBase *k : whole->tree->kids) {
    k->parent = nullptr;
    for (OwnerBase *g : k->kids)
      g->parent = nullptr;
  }
  std::string const model = describe(whole->tree.get());
  Bytes const bytes =
      storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(whole); });
  delete whole;
  std::unique_ptr<IndexedTree> got;
  sweepPrefixes(
      bytes, 0,
      [&](CTOV_CArchive &ar) {
        got.reset(static_cast<IndexedTree *>(
            ar.ReadObject(MCL_CLASS_RECORD(IndexedTree))));
      },
      [&] {
        ASSERT_TRUE(got && got->tree);
        EXPECT_EQ(describe(got->tree.get()), model);
        EXPECT_EQ(got->index, got->tree->kids);
      },
      [&] { got.reset(); });
}

// ---- the example that opens the header, as written there ----

class Tree : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Tree);
  std::vector<std::unique_ptr<Tree>> m_children; // owned, never shared
  std::shared_ptr<Style> m_pStyle;               // shared by many trees
  Tree *m_pParent = nullptr;                     // raw: not owning
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, m_children, m_pStyle, m_pParent);
  }
};
MCL_IMPLEMENT_STORABLE(Tree, CTOV_CObject, 1);

TEST(TransferMemory, TheHeadersExampleDoesWhatItSays) {
  auto style = std::make_shared<Style>();
  Tree root;
  root.m_pStyle = style;
  for (int i = 0; i < 2; ++i) {
    root.m_children.push_back(std::make_unique<Tree>());
    root.m_children.back()->m_pParent = &root;
    root.m_children.back()->m_pStyle = style;
  }
  Bytes const bytes =
      storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(&root); });
  std::unique_ptr<Tree> got;
  ASSERT_FALSE(loadWith(bytes, [&](CTOV_CArchive &ar) { ar &got; }).raised);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->m_children.size(), 2u);
  EXPECT_EQ(got->m_pStyle.use_count(), 3); // one control block
  for (auto const &k : got->m_children) {
    EXPECT_EQ(k->m_pParent, got.get());
    EXPECT_EQ(k->m_pStyle.get(), got->m_pStyle.get());
  }
}

// ---- a nested failure caught inside a Serialize ----

// Raises while loading when its stored flag says so.
class Fragile : public Counted {
  MCL_DECLARE_STORABLE(Fragile);
  bool fail = false;
  void Serialize(CTOV_CArchive &ar) override {
    ar &fail;
    if (ar.IsLoading() && fail)
      AfxThrowArchiveException(CTOV_CArchiveException::badIndex, "fragile");
  }
};
MCL_IMPLEMENT_STORABLE(Fragile, CTOV_CObject, 1);

// Catches the failure of its first member's load and goes on.
class Catcher : public Counted {
  MCL_DECLARE_STORABLE(Catcher);
  std::unique_ptr<Fragile> first;
  std::shared_ptr<Fragile> shared;
  std::unique_ptr<Fragile> last;
  int caught = 0;
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      Transfer(ar, first, shared, last);
      return;
    }
    CTOV_CRaiseFrame frame;
    caught += !frame.Run([&] { ar &first; });
    caught += !frame.Run([&] { ar &shared; });
    ar &last;
  }
};
MCL_IMPLEMENT_STORABLE(Catcher, CTOV_CObject, 1);

TEST(OwnershipOfAFailedLoad,
     ANestedFailureCaughtInASerializeDeletesOnlyItsOwn) {
  Catcher c;
  c.first = std::make_unique<Fragile>();
  c.first->fail = true;
  c.shared = std::make_shared<Fragile>();
  c.shared->fail = true;
  c.last = std::make_unique<Fragile>();
  Bytes const bytes = storeWith([&](CTOV_CArchive &ar) { ar.WriteObject(&c); });
  long const live0 = liveObjects();
  std::unique_ptr<Catcher> got;
  RaiseResult r = loadWith(bytes, [&](CTOV_CArchive &ar) { ar &got; });
  ASSERT_FALSE(r.raised) << r.what;
  ASSERT_TRUE(got);
  EXPECT_EQ(got->caught, 2);
  EXPECT_FALSE(got->first);
  EXPECT_FALSE(got->shared);
  ASSERT_TRUE(got->last);
  EXPECT_FALSE(got->last->fail);
  EXPECT_EQ(liveObjects(), live0 + 2); // the catcher and its last member
  got.reset();
  EXPECT_EQ(liveObjects(), live0);
}

// Smart pointers inside the standard containers, the stream cut at every
// byte: each failed load deletes what it made, once.
TEST(OwnershipOfAFailedLoad, SmartPointersInStandardContainersAreLeftToThem) {
  std::list<std::unique_ptr<Style>> list;
  std::map<int, std::shared_ptr<Style>> map;
  auto shared = std::make_shared<Style>();
  shared->name = "shared";
  for (int i = 0; i < 3; ++i) {
    list.push_back(std::make_unique<Style>());
    list.back()->name = "u" + std::to_string(i);
    list.back()->base = shared;
    map[i] = i == 1 ? std::make_shared<Style>() : shared;
  }
  Bytes const bytes =
      storeWith([&](CTOV_CArchive &ar) { Transfer(ar, list, map); });
  list.clear();
  map.clear();
  shared.reset();
  std::list<std::unique_ptr<Style>> gotList;
  std::map<int, std::shared_ptr<Style>> gotMap;
  sweepPrefixes(
      bytes, 0, [&](CTOV_CArchive &ar) { Transfer(ar, gotList, gotMap); },
      [&] {
        ASSERT_EQ(gotList.size(), 3u);
        ASSERT_EQ(gotMap.size(), 3u);
        EXPECT_EQ(gotList.front()->base.get(), gotMap[0].get());
        EXPECT_EQ(gotMap[0].get(), gotMap[2].get());
        EXPECT_NE(gotMap[1].get(), gotMap[0].get());
        EXPECT_EQ(gotMap[0].use_count(), 5); // three bases, two map values
      },
      [&] {
        // A top-level container keeps what it loaded before a failure.
        gotList.clear();
        gotMap.clear();
      });
}

} // namespace

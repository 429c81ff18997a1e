//===- bench_graph.cpp - Object graphs through the archive and its peers --===//
//
// Stores and loads a graph of n objects (1e3 to 1e6), each with two 4-byte
// fields and one reference, in the two shapes of graph_shape.h:
//   Near    in every group of three nodes a -> b -> c, and c refers back to
//           its own a (a cycle) in even groups and to the b of the group
//           before (a shared node) in odd ones: a third of the references
//           meet a node already written, at most 4 positions back (the
//           referenced objects are still in the cache)
//   Random  node i refers to a node chosen uniformly among nodes 0 .. i-1
//           (node 0 to none): every reference is a back reference to an
//           object anywhere in the graph, as in a document whose parts
//           point at shared ones
// The top level writes a count and then every node in order. Every variant
// of one shape and size runs in the same paired rounds (paired.h):
//   MclSized       WriteObject / ReadObject with a registered class, the
//                  bookkeeping sized by ReserveObjects(n + 1)
//   MclDefault     the same with the fixed bookkeeping (the store map's 137
//                  buckets, the load array's 64-entry step); storing costs
//                  O(n) per object, so it runs up to 1e5 objects
//   Hand           the limit: a hand-written writer and reader of exactly
//                  the archive's stream (layout in mcl_carcobj.h), over the
//                  hand-written 4 KiB stream of bench_handio.h; the writer
//                  finds written objects in an open-addressing table sized
//                  for n, the reader keeps its entries in a vector reserved
//                  for n. Its file is checked to be the archive's, byte for
//                  byte
//   HandChained    (storing) Hand's writer with the archive's store map in
//                  place of the open table: the same buckets (the smallest
//                  prime >= n + 1, the pointer over 16 modulo their count,
//                  by a reciprocal), associations of the same size carved
//                  from blocks of 4096 lowest address first, each new key
//                  at its bucket's head. It is the limit of a writer held
//                  to that map's layout, hash and order
//   HandChecked    (loading) Hand's reader keeping, beside each entry, the
//                  record the stream's rules need without touching the
//                  object (a class or an object, and the class it was made
//                  of), each back reference checked against it: the limit
//                  of a reader held to those checks
//   BoostPoly      boost::archive::binary archives, pointers to an exported
//                  polymorphic class, pointer tracking (its default)
//   BoostConcrete  the same with pointers to a plain, non-polymorphic class,
//                  as a user whose nodes have no virtual functions writes it
//   CerealPoly     cereal::BinaryArchive, std::shared_ptr to a registered
//                  polymorphic class
//   CerealConcrete cereal::BinaryArchive, std::shared_ptr to the plain class
// Only the archive's work is timed, not building, checking or freeing the
// graph. Every load is checked against the shape (every field and every
// link). file_B.<variant> is the stored size.
//
// The archive prints "SetAt NYI" each time it makes a store map; this
// program sends standard output to /dev/null and writes its own report to
// the original standard output instead.
//
//===----------------------------------------------------------------------===//

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <mcl/file.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>

#ifdef ZORVAMCL_HAVE_BOOST
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/export.hpp>
#endif
#ifdef ZORVAMCL_HAVE_CEREAL
#include <cereal/archives/binary.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/polymorphic.hpp>
#endif

#include "bench_common.h"
#include "bench_handio.h"
#include "graph_shape.h"
#include "paired.h"

// ---- the node classes of the peers ----

#ifdef ZORVAMCL_HAVE_BOOST
struct BBase {
  virtual ~BBase() = default;
  template <class A> void serialize(A &, unsigned) {}
};
struct BNode : BBase {
  std::uint32_t a = 0, b = 0;
  BBase *ref = nullptr;
  template <class A> void serialize(A &ar, unsigned) {
    ar &boost::serialization::base_object<BBase>(*this);
    ar &a &b &ref;
  }
};
BOOST_CLASS_EXPORT(BNode)

struct BCNode {
  std::uint32_t a = 0, b = 0;
  BCNode *ref = nullptr;
  template <class A> void serialize(A &ar, unsigned) { ar &a &b &ref; }
};
#endif

#ifdef ZORVAMCL_HAVE_CEREAL
struct CBase {
  virtual ~CBase() = default;
  template <class A> void serialize(A &) {}
};
struct CNode : CBase {
  std::uint32_t a = 0, b = 0;
  std::shared_ptr<CBase> ref;
  template <class A> void serialize(A &ar) { ar(a, b, ref); }
};
CEREAL_REGISTER_TYPE(CNode)
CEREAL_REGISTER_POLYMORPHIC_RELATION(CBase, CNode)

struct CCNode {
  std::uint32_t a = 0, b = 0;
  std::shared_ptr<CCNode> ref;
  template <class A> void serialize(A &ar) { ar(a, b, ref); }
};
#endif

namespace {

// ---- the shapes (graph_shape.h) ----

using bench::Shape;
using bench::targets;

std::uint32_t fieldA(std::int64_t i) { return std::uint32_t(i); }
std::uint32_t fieldB(std::int64_t i) { return std::uint32_t(i * 7 + 3); }

// Builds n nodes of type Node held by Ptr with the links of t.
template <class Node, class Ptr>
std::vector<Ptr> build(std::vector<std::int64_t> const &t, Ptr (*make)()) {
  std::vector<Ptr> nodes(t.size());
  for (auto &p : nodes)
    p = make();
  for (std::size_t i = 0; i < t.size(); ++i) {
    Node &node = static_cast<Node &>(*nodes[i]);
    node.a = fieldA(std::int64_t(i)), node.b = fieldB(std::int64_t(i));
    node.ref = t[i] < 0 ? nullptr : nodes[std::size_t(t[i])];
  }
  return nodes;
}

// Checks loaded nodes against t: every field, every link.
template <class Node, class Ptr, class Deref>
void checkGraph(std::vector<Ptr> const &nodes,
                std::vector<std::int64_t> const &t, Deref ref) {
  bench::expect(nodes.size() == t.size(), "wrong number of objects loaded");
  for (std::size_t i = 0; i < t.size(); ++i) {
    bench::expect(nodes[i] != nullptr, "a loaded object is missing");
    Node const &node = static_cast<Node const &>(*nodes[i]);
    bench::expect(node.a == fieldA(std::int64_t(i)) &&
                      node.b == fieldB(std::int64_t(i)),
                  "a loaded field differs");
    void const *want = t[i] < 0 ? nullptr : &*nodes[std::size_t(t[i])];
    bench::expect(ref(node) == want, "a loaded link differs");
  }
}

// Deletes every node and empties the vector.
template <class Ptr> void deleteAll(std::vector<Ptr> &nodes) {
  for (auto *p : nodes)
    delete p;
  nodes.clear();
}

// ---- this library ----

struct Mcl {
  using Ptr = MNode *;
  static Ptr makeOne() { return new MNode; }
  static std::vector<Ptr> make(std::vector<std::int64_t> const &t) {
    return build<MNode, Ptr>(t, &makeOne);
  }
  static void release(std::vector<Ptr> &nodes) { deleteAll(nodes); }
  static void check(std::vector<Ptr> const &nodes,
                    std::vector<std::int64_t> const &t) {
    checkGraph<MNode>(nodes, t,
                      [](MNode const &n) -> void const * { return n.ref; });
  }
  static void store(std::string const &path, std::vector<Ptr> const &nodes,
                    bool sized) {
    CTOV_CFile f;
    f.Open(path.c_str(), CTOV_CFile::openCreate, nullptr);
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    if (sized)
      ar.ReserveObjects(unsigned(nodes.size()) + 1);
    ar.WriteCount(nodes.size());
    for (auto *p : nodes)
      ar.WriteObject(p);
    ar.Close();
  }
  static std::vector<Ptr> load(std::string const &path, bool sized) {
    CTOV_CFile f;
    f.Open(path.c_str(), 0, nullptr);
    CTOV_CArchive ar(&f, CTOV_CArchive::load);
    unsigned long const n = ar.ReadCount();
    if (sized)
      ar.ReserveObjects(unsigned(n) + 1);
    std::vector<Ptr> nodes(n);
    for (auto &p : nodes)
      p = static_cast<MNode *>(ar.ReadObject(MCL_CLASS_RECORD(MNode)));
    ar.Close();
    return nodes;
  }
};

// ---- the hand-written writer and reader of the archive's stream ----

// Pointer -> index, open addressing with linear probing, at most half
// full. The slot is the address over 16 (the allocator's granule) modulo
// the table's size: objects allocated one after another take slots one
// after another, as they would in a writer that knows where its objects
// live, and the table is walked in the order of the graph.
class OpenIndex {
public:
  explicit OpenIndex(std::size_t n) {
    std::size_t cap = 16;
    while (cap < 2 * n)
      cap *= 2;
    slots_.assign(cap, Slot{nullptr, 0});
    mask_ = cap - 1;
  }
  // The slot of p: its index, or 0 when p is not there yet.
  std::uint32_t &at(void const *p) {
    std::size_t i = std::size_t(reinterpret_cast<std::uintptr_t>(p) >> 4);
    for (;; ++i) {
      Slot &s = slots_[i & mask_];
      if (s.key == p)
        return s.index;
      if (!s.key) {
        s.key = p;
        return s.index;
      }
    }
  }

private:
  struct Slot {
    void const *key;
    std::uint32_t index;
  };
  std::vector<Slot> slots_;
  std::size_t mask_;
};

// Pointer -> index in the archive's store map layout (see HandChained
// above): a bucket array of chain heads, associations laid out as
// CTOV_CMapPtrToPtr's, carved from blocks and linked at their bucket's
// head. Only what a writer needs: find or insert.
class ChainedIndex {
public:
  explicit ChainedIndex(std::size_t n)
      : buckets_(nextPrime(std::uint32_t(n)), nullptr) {
    std::uint32_t const d = std::uint32_t(buckets_.size());
#if defined(__SIZEOF_INT128__)
    recip_ = ~std::uint64_t(0) / d + 1;
#endif
    div_ = d;
  }
  ~ChainedIndex() {
    for (Assoc *b : blocks_)
      std::free(b);
  }
  ChainedIndex(ChainedIndex const &) = delete;
  ChainedIndex &operator=(ChainedIndex const &) = delete;

  std::uint32_t &at(void const *p) {
    std::uint32_t const nBucket =
        bucketOf(std::uint32_t(reinterpret_cast<std::uintptr_t>(p)) >> 4);
    Assoc *&head = buckets_[nBucket];
    for (Assoc *a = head; a; a = a->pNext)
      if (a->key == p)
        return a->uintValue;
    if (!free_)
      carve();
    Assoc *a = free_;
    free_ = a->pNext;
    a->pNext = head, a->nBucket = nBucket, a->key = p, a->value = nullptr,
    a->uintValue = 0;
    head = a;
    return a->uintValue;
  }

private:
  struct Assoc { // CTOV_CMapPtrToPtr::CTOV_CAssoc's layout
    Assoc *pNext;
    std::uint32_t nBucket;
    void const *key;
    void *value;
    std::uint32_t uintValue;
  };
  static constexpr std::size_t kBlock = 4096;

  static std::uint32_t nextPrime(std::uint32_t n) {
    auto const prime = [](std::uint32_t v) {
      if (v < 2)
        return false;
      for (std::uint32_t k = 2; std::uint64_t(k) * k <= v; ++k)
        if (v % k == 0)
          return false;
      return true;
    };
    while (!prime(n))
      ++n;
    return n;
  }
  std::uint32_t bucketOf(std::uint32_t h) const {
#if defined(__SIZEOF_INT128__)
    __extension__ using U128 = unsigned __int128;
    return std::uint32_t((U128(recip_ * h) * div_) >> 64);
#else
    return h % div_;
#endif
  }
  void carve() {
    auto *b = static_cast<Assoc *>(std::malloc(kBlock * sizeof(Assoc)));
    bench::expect(b != nullptr, "out of memory");
    blocks_.push_back(b);
    for (std::size_t i = kBlock; i > 0; --i)
      b[i - 1].pNext = free_, free_ = &b[i - 1];
  }

  std::vector<Assoc *> buckets_;
  std::vector<Assoc *> blocks_;
  Assoc *free_ = nullptr;
  std::uint64_t recip_ = 0;
  std::uint32_t div_ = 1;
};

// Hand's reader, held (Checked) or not to the record per entry.
template <class Index, bool Checked> struct HandWith {
  using Ptr = MNode *;
  static std::vector<Ptr> make(std::vector<std::int64_t> const &t) {
    return Mcl::make(t);
  }
  static void release(std::vector<Ptr> &nodes) { Mcl::release(nodes); }
  static void check(std::vector<Ptr> const &nodes,
                    std::vector<std::int64_t> const &t) {
    Mcl::check(nodes, t);
  }

  static constexpr std::uint32_t kNewClass = 0xFFFF, kBig = 0x7FFF,
                                 kClassFlag = 0x8000,
                                 kBigClassFlag = 0x80000000, kMaxSmall = 0x7FFE;

  struct Writer {
    bench::HandOut out;
    Index index;
    std::uint32_t next = 1, classIndex = 0;
    Writer(std::string const &path, std::size_t n) : out(path), index(n) {}
    void ref(MNode const *p) {
      if (!p) {
        out.put32(0);
        return;
      }
      std::uint32_t &slot = index.at(p);
      if (slot) {
        if (slot > kMaxSmall)
          out.put32(kBig);
        out.put32(slot);
        return;
      }
      if (classIndex == 0) {
        static char const name[] = "MNode";
        out.put32(kNewClass);
        out.put32(MNode::mcl_classRecord.m_nSchema);
        out.put32(sizeof name - 1);
        out.put(name, sizeof name - 1);
        classIndex = next++;
      } else if (classIndex <= kMaxSmall) {
        out.put32(kClassFlag | classIndex);
      } else {
        out.put32(kBig);
        out.put32(kBigClassFlag | classIndex);
      }
      slot = next++;
      out.put32(p->a);
      out.put32(p->b);
      ref(p->ref);
    }
  };

  static void store(std::string const &path, std::vector<Ptr> const &nodes,
                    bool) {
    Writer w(path, nodes.size() + 1);
    if (nodes.size() >= 0xFFFF)
      w.out.put32(0xFFFF);
    w.out.put32(std::uint32_t(nodes.size()));
    for (auto *p : nodes)
      w.ref(p);
  }

  // The records of HandChecked: kClass for the class's entry, else the
  // number of the class the object was made of (one class here: 1).
  static constexpr unsigned char kNull = 0, kClass = 0xFF, kMNode = 1;

  struct Reader {
    bench::HandIn in;
    std::vector<MNode *> entries{nullptr}; // index 0: null
    std::vector<unsigned char> records{kNull};
    CTOV_CRuntimeClass const *classes[2] = {nullptr, nullptr};
    std::uint32_t classIndex = 0;
    explicit Reader(std::string const &path) : in(path) {}
    void classAt(std::uint32_t i) {
      bench::expect(i != 0 && i == classIndex, "a bad class index");
    }
    MNode *entry(std::uint32_t i) {
      if constexpr (Checked) {
        bench::expect(i < entries.size(), "a bad object index");
        unsigned char const r = records[i];
        bench::expect(r != kClass &&
                          (r == kNull || classes[r] == &MNode::mcl_classRecord),
                      "a bad object index");
      } else {
        bench::expect(i < entries.size() && i != classIndex,
                      "a bad object index");
      }
      return entries[i];
    }
    MNode *ref() {
      std::uint32_t tag = in.get32();
      if (tag == 0)
        return nullptr;
      if (tag == kNewClass) {
        bench::expect(classIndex == 0, "a second class record");
        std::uint32_t const schema = in.get32(), len = in.get32();
        char name[256];
        bench::expect(len < sizeof name, "a class name too long");
        in.get(name, len);
        bench::expect(schema <= MNode::mcl_classRecord.m_nSchema &&
                          std::string_view(name, len) == "MNode",
                      "an unknown class");
        classIndex = std::uint32_t(entries.size());
        entries.push_back(nullptr);
        if constexpr (Checked) {
          records.push_back(kClass);
          classes[kMNode] = &MNode::mcl_classRecord;
        }
      } else if (tag == kBig) {
        std::uint32_t const v = in.get32();
        if (v & kBigClassFlag) {
          classAt(v & ~kBigClassFlag);
        } else {
          return entry(v);
        }
      } else if (tag & kClassFlag) {
        classAt(tag & ~kClassFlag);
      } else {
        return entry(tag);
      }
      MNode *p = new MNode;
      entries.push_back(p);
      if constexpr (Checked)
        records.push_back(kMNode);
      p->a = in.get32();
      p->b = in.get32();
      p->ref = ref();
      return p;
    }
  };

  static std::vector<Ptr> load(std::string const &path, bool) {
    Reader r(path);
    std::uint32_t n = r.in.get32();
    if (n == 0xFFFF)
      n = r.in.get32();
    r.entries.reserve(std::size_t(n) + 2);
    if constexpr (Checked)
      r.records.reserve(std::size_t(n) + 2);
    std::vector<Ptr> nodes(n);
    for (auto &p : nodes)
      p = r.ref();
    return nodes;
  }
};

using Hand = HandWith<OpenIndex, false>;
using HandChained = HandWith<ChainedIndex, false>;
using HandChecked = HandWith<OpenIndex, true>;

// ---- Boost ----

#ifdef ZORVAMCL_HAVE_BOOST
template <class Node, class Base> struct BoostWith {
  using Ptr = Node *;
  static Ptr makeOne() { return new Node; }
  static std::vector<Ptr> make(std::vector<std::int64_t> const &t) {
    return build<Node, Ptr>(t, &makeOne);
  }
  static void release(std::vector<Ptr> &nodes) { deleteAll(nodes); }
  static void check(std::vector<Ptr> const &nodes,
                    std::vector<std::int64_t> const &t) {
    checkGraph<Node>(nodes, t, [](Node const &n) -> void const * {
      return static_cast<Node const *>(n.ref);
    });
  }
  static void store(std::string const &path, std::vector<Ptr> const &nodes,
                    bool) {
    std::ofstream os(path, std::ios::binary | std::ios::trunc);
    boost::archive::binary_oarchive ar(os);
    std::uint64_t const n = nodes.size();
    ar << n;
    for (Base *p : nodes)
      ar << p;
  }
  static std::vector<Ptr> load(std::string const &path, bool) {
    std::ifstream is(path, std::ios::binary);
    boost::archive::binary_iarchive ar(is);
    std::uint64_t n;
    ar >> n;
    std::vector<Ptr> nodes(n);
    for (auto &p : nodes) {
      Base *q;
      ar >> q;
      p = static_cast<Node *>(q);
    }
    return nodes;
  }
};
using BoostPoly = BoostWith<BNode, BBase>;
using BoostConcrete = BoostWith<BCNode, BCNode>;
#endif

// ---- cereal ----

#ifdef ZORVAMCL_HAVE_CEREAL
template <class Node, class Base> struct CerealWith {
  using Ptr = std::shared_ptr<Base>;
  static std::vector<Ptr> make(std::vector<std::int64_t> const &t) {
    std::vector<Ptr> nodes(t.size());
    for (auto &p : nodes)
      p = std::make_shared<Node>();
    for (std::size_t i = 0; i < t.size(); ++i) {
      auto &node = static_cast<Node &>(*nodes[i]);
      node.a = fieldA(std::int64_t(i)), node.b = fieldB(std::int64_t(i));
      node.ref = t[i] < 0 ? nullptr : nodes[std::size_t(t[i])];
    }
    return nodes;
  }
  // The cycles would keep their nodes alive: cut every link first.
  static void release(std::vector<Ptr> &nodes) {
    for (auto &p : nodes)
      if (p)
        static_cast<Node &>(*p).ref.reset();
    nodes.clear();
  }
  static void check(std::vector<Ptr> const &nodes,
                    std::vector<std::int64_t> const &t) {
    checkGraph<Node>(nodes, t,
                     [](Node const &n) -> void const * { return n.ref.get(); });
  }
  static void store(std::string const &path, std::vector<Ptr> const &nodes,
                    bool) {
    std::ofstream os(path, std::ios::binary | std::ios::trunc);
    cereal::BinaryOutputArchive ar(os);
    ar(std::uint64_t(nodes.size()));
    for (auto const &p : nodes)
      ar(p);
  }
  static std::vector<Ptr> load(std::string const &path, bool) {
    std::ifstream is(path, std::ios::binary);
    cereal::BinaryInputArchive ar(is);
    std::uint64_t n;
    ar(n);
    std::vector<Ptr> nodes(n);
    for (auto &p : nodes)
      ar(p);
    return nodes;
  }
};
using CerealPoly = CerealWith<CNode, CBase>;
using CerealConcrete = CerealWith<CCNode, CCNode>;
#endif

// ---- the comparisons ----

char const *shapeName(Shape s) { return s == Shape::Near ? "Near" : "Random"; }

struct Config {
  Shape shape;
  std::int64_t n;
  std::vector<std::int64_t> const &t;
  std::vector<std::string> &paths;
};

template <class L>
void addStore(bench::Comparison &c, Config &cfg, char const *name,
              char const *mode, bool sized) {
  auto nodes = std::make_shared<std::vector<typename L::Ptr>>(L::make(cfg.t));
  cfg.paths.push_back(bench::shmPath((std::string("graph_") + name).c_str()));
  std::string const path = cfg.paths.back();
  L::store(path, *nodes, sized);
  c.info(std::string("file_B.") + name, double(bench::fileSize(path)));
  c.add(name, mode, [nodes, path, sized](std::int64_t reps) {
    return bench::timeLoop(reps, [&] { L::store(path, *nodes, sized); });
  });
  // The graph is freed when the comparison is: a shared_ptr with a deleter.
  c.keep(
      std::shared_ptr<void>(nullptr, [nodes](void *) { L::release(*nodes); }));
}

template <class L>
void addLoad(bench::Comparison &c, Config &cfg, char const *name,
             char const *mode, bool sized) {
  cfg.paths.push_back(bench::shmPath((std::string("graph_") + name).c_str()));
  std::string const path = cfg.paths.back();
  {
    auto nodes = L::make(cfg.t);
    L::store(path, nodes, true);
    L::release(nodes);
  }
  std::vector<std::int64_t> const *t = &cfg.t;
  c.add(name, mode, [path, sized, t](std::int64_t reps) {
    double s = 0;
    for (std::int64_t i = 0; i < reps; ++i) {
      auto const t0 = bench::Clock::now();
      auto nodes = L::load(path, sized);
      s += bench::since(t0);
      L::check(nodes, *t);
      L::release(nodes);
    }
    return s;
  });
}

char const kMclSized[] = "WriteObject/ReadObject, ReserveObjects(n + 1)";
char const kMclDefault[] =
    "WriteObject/ReadObject, fixed bookkeeping (137-bucket store map, "
    "64-entry load step)";
char const kHand[] = "hand-written writer/reader of the archive's stream";
char const kHandChained[] =
    "Hand's writer over the store map's layout, hash and order";
char const kHandChecked[] =
    "Hand's reader checking each back reference against a record per entry";
[[maybe_unused]] char const kBoostPoly[] =
    "boost binary archive, pointers to an exported polymorphic class";
[[maybe_unused]] char const kBoostConcrete[] =
    "boost binary archive, pointers to a plain class";
[[maybe_unused]] char const kCerealPoly[] =
    "cereal BinaryArchive, shared_ptr to a registered polymorphic class";
[[maybe_unused]] char const kCerealConcrete[] =
    "cereal BinaryArchive, shared_ptr to a plain class";

// The fixed bookkeeping's store costs O(n) per object: 1e5 objects at most.
constexpr std::int64_t kMaxDefaultStore = 100000;
constexpr std::int64_t kMaxDefaultLoad = 1000000;

template <bool Store>
void graph(benchmark::State &st, std::string const &name, Shape shape,
           std::int64_t n0) {
  std::int64_t const n = bench::size(n0);
  auto const t = targets(shape, n);
  std::vector<std::string> paths;
  {
    bench::Comparison c(st, name, n);
    Config cfg{shape, n, t, paths};
    try {
      auto const add = [&](auto tag, char const *variant, char const *mode,
                           bool sized) {
        using L = typename decltype(tag)::type;
        if constexpr (Store)
          addStore<L>(c, cfg, variant, mode, sized);
        else
          addLoad<L>(c, cfg, variant, mode, sized);
      };
      add(bench::Tag<Mcl>(), "MclSized", kMclSized, true);
      if (n0 <= (Store ? kMaxDefaultStore : kMaxDefaultLoad))
        add(bench::Tag<Mcl>(), "MclDefault", kMclDefault, false);
      add(bench::Tag<Hand>(), "Hand", kHand, true);
      if constexpr (Store)
        add(bench::Tag<HandChained>(), "HandChained", kHandChained, true);
      else
        add(bench::Tag<HandChecked>(), "HandChecked", kHandChecked, true);
      if constexpr (Store) {
        std::string const a = bench::shmPath("graph_check_mcl"),
                          b = bench::shmPath("graph_check_hand");
        paths.push_back(a), paths.push_back(b);
        auto nodes = Mcl::make(t);
        Mcl::store(a, nodes, true);
        Hand::store(b, nodes, true);
        bench::expect(bench::sameFile(a, b),
                      "the hand-written graph file differs from the archive's");
        HandChained::store(b, nodes, true);
        Mcl::release(nodes);
        bench::expect(
            bench::sameFile(a, b),
            "the chained hand-written file differs from the archive's");
      }
#ifdef ZORVAMCL_HAVE_BOOST
      add(bench::Tag<BoostPoly>(), "BoostPoly", kBoostPoly, true);
      add(bench::Tag<BoostConcrete>(), "BoostConcrete", kBoostConcrete, true);
#endif
#ifdef ZORVAMCL_HAVE_CEREAL
      add(bench::Tag<CerealPoly>(), "CerealPoly", kCerealPoly, true);
      add(bench::Tag<CerealConcrete>(), "CerealConcrete", kCerealConcrete,
          true);
#endif
    } catch (std::exception const &e) {
      st.SkipWithError(e.what());
      for (auto &p : paths)
        unlink(p.c_str());
      return;
    }
    c.run();
  }
  for (auto &p : paths)
    unlink(p.c_str());
}

[[maybe_unused]] int const registered = [] {
  for (Shape shape : {Shape::Near, Shape::Random})
    for (std::int64_t n : {1000, 3000, 10000, 30000, 100000, 300000, 1000000}) {
      std::string const tail =
          std::string("/") + shapeName(shape) + "/" + std::to_string(n);
      bench::compare("Graph_Store" + tail,
                     [shape, n](benchmark::State &st, std::string const &name) {
                       graph<true>(st, name, shape, n);
                     });
      bench::compare("Graph_Load" + tail,
                     [shape, n](benchmark::State &st, std::string const &name) {
                       graph<false>(st, name, shape, n);
                     });
    }
  return 0;
}();

} // namespace

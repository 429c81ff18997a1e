// Store and load of the usability program's graph, scaled up, with the
// library (Transfer, a memory file), Boost.Serialization (binary archive,
// a string stream) and cereal (portable binary archive, a string stream):
// the classes of examples/storable_roundtrip.cpp and of boost_roundtrip.cpp
// and cereal_roundtrip.cpp beside it, in one program. The graph has
// state.range(0) groups under one root, each with 8 leaves of 16 samples
// that are partners in pairs, each group's partner the root, and every
// group's index map. Each iteration stores the graph, loads it back and
// releases the copy; a copy that differs from the graph is reported as an
// error. bench/usability/run_usability.sh runs it in interleaved rounds and
// pairs the figures of each round.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <mcl/zorvamcl.h>

#ifdef ZORVAMCL_HAVE_BOOST
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>
#endif
#ifdef ZORVAMCL_HAVE_CEREAL
#include <cereal/archives/portable_binary.hpp>
#include <cereal/types/base_class.hpp>
#include <cereal/types/map.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/polymorphic.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#endif

// Must be even and at least 2: build links the leaves in pairs, and both checksums dereference
// every leaf's partner without a null test. With 7 leaves the last one would keep a null partner.
constexpr int kLeavesPerGroup = 8;
// At least 1, because the checksums read m_samples[0] of every leaf.
constexpr int kSamples = 16;

// ---- the library ----
namespace lib {

using NameIndex = CTOV_CMap<fxStr, const char *, int, int>;

class Node : public CTOV_CObject {
public:
  std::string m_name;
  std::int32_t m_nWeight = 0;
  // Not an owner: a group's partner is the root and a leaf's is the other leaf of its pair, so the
  // graph has cycles and release must not delete through this pointer.
  Node *m_pPartner = nullptr;
  MCL_DECLARE_STORABLE(Node);
  // One body serves both directions, so the order of the arguments is the stored format. The
  // partner is reached before the members of a derived class: leaf0 leads to leaf1, whose partner
  // is leaf0 again, while leaf0 is still being processed.
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, m_name, m_nWeight, m_pPartner);
  }
};
class Leaf : public Node {
public:
  std::vector<std::uint16_t> m_samples;
  bool m_bPinned = false;
  MCL_DECLARE_STORABLE(Leaf);
  // The base part comes first in both directions. A load takes the flag just from objects of
  // schema 2 or later, so an older leaf keeps the default false; the test for storing comes first,
  // so a store writes the flag without asking for a schema.
  void Serialize(CTOV_CArchive &ar) override {
    Node::Serialize(ar);
    ar &m_samples;
    if (ar.IsStoring() || ar.GetObjectSchema() >= 2)
      ar &m_bPinned;
  }
};
class Group : public Node {
public:
  CTOV_CObArray m_members;
  NameIndex m_index{8};
  MCL_DECLARE_STORABLE(Group);
  void Serialize(CTOV_CArchive &ar) override {
    Node::Serialize(ar);
    Transfer(ar, m_members, m_index);
  }
};
MCL_IMPLEMENT_STORABLE(Node, CTOV_CObject, 1);
// The schema number belongs to the test in Leaf::Serialize: with 1 here, m_bPinned would be stored
// but not read back.
MCL_IMPLEMENT_STORABLE(Leaf, Node, 2);
MCL_IMPLEMENT_STORABLE(Group, Node, 1);

// Appends m to g and records its position under its name. The index entry comes first because
// GetSize() is still the position that m is about to take: 0 for the first member, 7 for the
// eighth leaf.
void add(Group *g, Node *m) {
  g->m_index.SetAt(m->m_name.c_str(), g->m_members.GetSize());
  g->m_members.InsertAt(g->m_members.GetSize(), m);
}

// Returns a graph that the caller frees with release. The values follow from the positions: leaf 3
// of group 2 is "leaf3" with weight -3, sixteen samples of 5 and the pinned flag set.
Group *build(int nGroups) {
  auto *root = new Group;
  root->m_name = "root";
  for (int g = 0; g < nGroups; ++g) {
    auto *group = new Group;
    group->m_name = "group" + std::to_string(g);
    group->m_nWeight = g;
    group->m_pPartner = root;
    Leaf *prev = nullptr;
    for (int l = 0; l < kLeavesPerGroup; ++l) {
      auto *leaf = new Leaf;
      leaf->m_name = "leaf" + std::to_string(l);
      leaf->m_nWeight = -l;
      leaf->m_samples.assign(kSamples, std::uint16_t(g + l));
      leaf->m_bPinned = l % 2 != 0;
      // An even leaf waits in prev; the odd one after it links both ways and clears prev, which
      // gives the pairs 0-1, 2-3, 4-5 and 6-7.
      if (prev) {
        leaf->m_pPartner = prev, prev->m_pPartner = leaf, prev = nullptr;
      } else {
        prev = leaf;
      }
      add(group, leaf);
    }
    add(root, group);
  }
  return root;
}

// Objects, groups and samples, to check a loaded copy.
std::uint64_t checksum(Group const *root) {
  // Group 2 adds 2 * 31 + 8 + 1 = 71 for itself, and its leaf 3 adds 16 + 5 + 1 + 5 + 1 = 28. The
  // pointer comparisons add 1 where a partner is the very object expected, so a load that
  // duplicated shared objects would give a smaller sum.
  std::uint64_t sum = 0;
  for (CTOV_CObject *o : root->m_members) {
    // The cast is unchecked and relies on the shape that build makes: the root holds groups alone,
    // and groups hold leaves alone.
    auto const *g = static_cast<Group const *>(o);
    sum += std::uint64_t(g->m_nWeight) * 31 + g->m_index.GetCount() +
           (g->m_pPartner == root);
    for (CTOV_CObject *m : g->m_members) {
      auto const *leaf = static_cast<Leaf const *>(m);
      sum += leaf->m_samples.size() + leaf->m_samples[0] + leaf->m_bPinned +
             leaf->m_name.size() + (leaf->m_pPartner->m_pPartner == leaf);
    }
  }
  return sum;
}

// Walks the member arrays, which reach each object below the root once. Leaves go before their
// group and the root goes last, since each array is still being read while its elements are
// deleted.
void release(Group *root) {
  for (CTOV_CObject *o : root->m_members) {
    auto *g = static_cast<Group *>(o);
    for (CTOV_CObject *m : g->m_members)
      delete m;
    delete g;
  }
  delete root;
}

} // namespace lib

#ifdef ZORVAMCL_HAVE_BOOST
namespace bx {

class Node {
public:
  // Makes the class polymorphic: deleting through Node *, the dynamic_cast in checksumPeer and
  // Boost's lookup of the concrete type behind a Node * depend on it.
  virtual ~Node() = default;
  std::string m_name;
  std::int32_t m_nWeight = 0;
  Node *m_pPartner = nullptr;
  template <class A> void serialize(A &ar, unsigned) {
    ar &m_name &m_nWeight &m_pPartner;
  }
};
class Leaf : public Node {
public:
  std::vector<std::uint16_t> m_samples;
  bool m_bPinned = false;
  template <class A> void serialize(A &ar, unsigned version) {
    // base_object, unlike a direct call of the base's serialize, also tells Boost that Leaf
    // derives from Node, which loading a Leaf through a Node * needs.
    ar &boost::serialization::base_object<Node>(*this) & m_samples;
    if (version >= 2)
      ar &m_bPinned;
  }
};
class Group : public Node {
public:
  std::vector<Node *> m_members;
  std::map<std::string, int> m_index;
  template <class A> void serialize(A &ar, unsigned) {
    ar &boost::serialization::base_object<Node>(*this) & m_members &m_index;
  }
};

} // namespace bx
// Members are held as Node *, so the archive needs an exported name for each concrete class;
// without it, saving such a pointer throws.
BOOST_CLASS_EXPORT(bx::Leaf)
BOOST_CLASS_EXPORT(bx::Group)
BOOST_CLASS_VERSION(bx::Leaf, 2)
#endif

#ifdef ZORVAMCL_HAVE_CEREAL
namespace cx {

class Node {
public:
  virtual ~Node() = default;
  std::string m_name;
  std::int32_t m_nWeight = 0;
  // Weak, because partners refer to each other and groups refer to the root: shared pointers here
  // would form cycles that keep the graph from being freed. Ownership runs through m_members.
  std::weak_ptr<Node> m_pPartner;
  template <class A> void serialize(A &ar) {
    ar(m_name, m_nWeight, m_pPartner);
  }
};
class Leaf : public Node {
public:
  std::vector<std::uint16_t> m_samples;
  bool m_bPinned = false;
  template <class A> void serialize(A &ar, std::uint32_t const version) {
    ar(cereal::base_class<Node>(this), m_samples);
    if (version >= 2)
      ar(m_bPinned);
  }
};
class Group : public Node {
public:
  std::vector<std::shared_ptr<Node>> m_members;
  std::map<std::string, int> m_index;
  template <class A> void serialize(A &ar) {
    ar(cereal::base_class<Node>(this), m_members, m_index);
  }
};

} // namespace cx
// Registers the concrete types behind shared_ptr<Node>; cereal throws on a polymorphic type it has
// no registration for. The version below is what Leaf::serialize receives when saving.
CEREAL_REGISTER_TYPE(cx::Leaf)
CEREAL_REGISTER_TYPE(cx::Group)
CEREAL_CLASS_VERSION(cx::Leaf, 2)
#endif

namespace {

// The peers' graphs are built the same way as the library's, with the
// pointer kinds of each (P: the member pointer, Make: a new object).
template <class Group, class Leaf, class Ptr, class Make>
Ptr buildPeer(int nGroups, Make make) {
  // The null pointer is a mere type tag: make reads its static type to choose the class to create
  // and does not dereference it.
  Ptr root = make(static_cast<Group *>(nullptr));
  root->m_name = "root";
  for (int g = 0; g < nGroups; ++g) {
    auto group = make(static_cast<Group *>(nullptr));
    group->m_name = "group" + std::to_string(g);
    group->m_nWeight = g;
    group->m_pPartner = root;
    // Takes whichever pointer type make returns for a leaf, and starts null; assigning {} below
    // resets a raw pointer and a shared_ptr alike.
    decltype(make(static_cast<Leaf *>(nullptr))) prev{};
    for (int l = 0; l < kLeavesPerGroup; ++l) {
      auto leaf = make(static_cast<Leaf *>(nullptr));
      leaf->m_name = "leaf" + std::to_string(l);
      leaf->m_nWeight = -l;
      leaf->m_samples.assign(kSamples, std::uint16_t(g + l));
      leaf->m_bPinned = l % 2 != 0;
      if (prev) {
        leaf->m_pPartner = prev, prev->m_pPartner = leaf, prev = {};
      } else {
        prev = leaf;
      }
      // The size before push_back is the leaf's position, as in lib::add.
      group->m_index[leaf->m_name] = int(group->m_members.size());
      group->m_members.push_back(leaf);
    }
    root->m_index[group->m_name] = int(root->m_members.size());
    root->m_members.push_back(group);
  }
  return root;
}

// The same sum as lib::checksum, term by term, so equal graphs give equal values in all three
// libraries. The get argument turns each pointer kind, raw, shared or weak, into a raw pointer for
// the casts and identity comparisons.
template <class Group, class Leaf, class RootPtr, class Get>
std::uint64_t checksumPeer(RootPtr const &root, Get get) {
  std::uint64_t sum = 0;
  for (auto const &o : root->m_members) {
    auto const *g = dynamic_cast<Group const *>(get(o));
    sum += std::uint64_t(g->m_nWeight) * 31 + g->m_index.size() +
           (get(g->m_pPartner) == get(root));
    for (auto const &m : g->m_members) {
      auto const *leaf = dynamic_cast<Leaf const *>(get(m));
      sum += leaf->m_samples.size() + leaf->m_samples[0] + leaf->m_bPinned +
             leaf->m_name.size() +
             (get(get(leaf->m_pPartner)->m_pPartner) == leaf);
    }
  }
  return sum;
}

// The check and the release run inside the timed loop, as they do for the peers, so the figures
// include them.
void Library(benchmark::State &state) {
  lib::Group *root = lib::build(int(state.range(0)));
  std::uint64_t const expected = lib::checksum(root);
  std::size_t bytes = 0;
  for (auto _ : state) {
    CTOV_CMemFile mem;
    {
      CTOV_CArchive ar(&mem, CTOV_CArchive::store);
      ar &root;
    }
    bytes = mem.GetLength();
    // Storing leaves the file's position at the end, so the load has to start from a rewound file.
    mem.SeekToBegin();
    lib::Group *copy = nullptr;
    {
      CTOV_CArchive ar(&mem, CTOV_CArchive::load);
      ar &copy;
    }
    if (lib::checksum(copy) != expected)
      state.SkipWithError("the loaded graph differs");
    lib::release(copy);
  }
  state.counters["bytes"] = double(bytes);
  lib::release(root);
}
// 1000 groups make 9001 objects with the root and 8000 leaves.
BENCHMARK(Library)->Arg(1000)->Unit(benchmark::kMillisecond);

#ifdef ZORVAMCL_HAVE_BOOST
void Boost(benchmark::State &state) {
  auto make = [](auto *tag) {
    return new std::remove_pointer_t<decltype(tag)>;
  };
  // Held as Node * so that saving and loading use the same static pointer type; the export
  // supplies the concrete class, and the static_casts get the Group back.
  bx::Node *root =
      buildPeer<bx::Group, bx::Leaf, bx::Group *>(int(state.range(0)), make);
  auto get = [](auto const &p) { return &*p; };
  std::uint64_t const expected =
      checksumPeer<bx::Group, bx::Leaf>(static_cast<bx::Group *>(root), get);
  auto releaseAll = [](bx::Node *r) {
    for (bx::Node *g : static_cast<bx::Group *>(r)->m_members) {
      for (bx::Node *m : static_cast<bx::Group *>(g)->m_members)
        delete m;
      delete g;
    }
    delete r;
  };
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::stringstream stream;
    {
      boost::archive::binary_oarchive oa(stream);
      oa << root;
    }
    // str() copies the buffer, inside the timed loop, but leaves the read position at the start,
    // so no rewind is needed before the load.
    bytes = stream.str().size();
    bx::Node *copy = nullptr;
    {
      boost::archive::binary_iarchive ia(stream);
      ia >> copy;
    }
    if (checksumPeer<bx::Group, bx::Leaf>(static_cast<bx::Group *>(copy),
                                          get) != expected)
      state.SkipWithError("the loaded graph differs");
    releaseAll(copy);
  }
  state.counters["bytes"] = double(bytes);
  releaseAll(root);
}
BENCHMARK(Boost)->Arg(1000)->Unit(benchmark::kMillisecond);
#endif

#ifdef ZORVAMCL_HAVE_CEREAL
void Cereal(benchmark::State &state) {
  auto make = [](auto *tag) {
    return std::make_shared<std::remove_pointer_t<decltype(tag)>>();
  };
  std::shared_ptr<cx::Node> root =
      buildPeer<cx::Group, cx::Leaf, std::shared_ptr<cx::Group>>(
          int(state.range(0)), make);
  // The lock() temporary ends with the return, yet the raw pointer stays valid because the root or
  // a member vector still owns the object.
  auto get = [](auto const &p) -> cx::Node const * {
    if constexpr (std::is_pointer_v<std::decay_t<decltype(p)>>)
      return p;
    else if constexpr (std::is_same_v<std::decay_t<decltype(p)>,
                                      std::weak_ptr<cx::Node>>)
      return p.lock().get();
    else
      return p.get();
  };
  auto const *rootGroup = static_cast<cx::Group const *>(root.get());
  std::uint64_t const expected =
      checksumPeer<cx::Group, cx::Leaf>(rootGroup, get);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::stringstream stream;
    {
      cereal::PortableBinaryOutputArchive oa(stream);
      oa(root);
    }
    bytes = stream.str().size();
    // No explicit release: when copy leaves scope at the end of the iteration, its member vectors
    // free the whole graph.
    std::shared_ptr<cx::Node> copy;
    {
      cereal::PortableBinaryInputArchive ia(stream);
      ia(copy);
    }
    if (checksumPeer<cx::Group, cx::Leaf>(
            static_cast<cx::Group const *>(copy.get()), get) != expected)
      state.SkipWithError("the loaded graph differs");
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(Cereal)->Arg(1000)->Unit(benchmark::kMillisecond);
#endif

} // namespace

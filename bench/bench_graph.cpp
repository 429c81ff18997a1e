//===- bench_graph.cpp - Object graphs through the archive and its peers --===//
//
// Stores and loads a graph of n objects, each with two 4-byte fields and one
// reference: in every group of three nodes a -> b -> c, and c refers back to
// its own a (a cycle) in even groups and to the b of the group before (a
// shared node) in odd ones, so a third of the references meet a node that is
// already written. The top level writes a count and then every node in
// order, so nesting stays three deep.
//   Mcl     WriteObject / ReadObject with a registered class; the second
//           argument is 1 when the bookkeeping is sized (ReserveObjects),
//           0 for the fixed 137-bucket store map and 64-step load array
//   Boost   boost::archive::binary archives, pointers to an exported
//           polymorphic class, with pointer tracking
//   Cereal  cereal::BinaryArchive, std::shared_ptr to a registered
//           polymorphic class
// Only the archive's work is timed (not building or freeing the graph);
// per_elem is the cost of one object, file_B the stored size. Without
// sizing, storing costs O(n) per object (the store map's chains grow as
// n / 137) and so does loading (the load array copies itself every 64
// entries); those runs stop at 1e5 objects (store) and 3e5 (load).
//
// The archive prints "SetAt NYI" each time it makes a store map; this
// program sends standard output to /dev/null and writes its own report to
// the original standard output instead.
//
//===----------------------------------------------------------------------===//
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <fstream>
#include <iostream>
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

// ---- the node classes ----

class MNode : public CTOV_CObject {
  MCL_DECLARE_STORABLE(MNode);
  std::uint32_t a = 0, b = 0;
  MNode *ref = nullptr;
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      ar << static_cast<unsigned long>(a) << static_cast<unsigned long>(b);
      ar.WriteObject(ref);
    } else {
      unsigned long x, y;
      ar >> x >> y;
      a = std::uint32_t(x), b = std::uint32_t(y);
      ref = static_cast<MNode *>(ar.ReadObject(MCL_CLASS_RECORD(MNode)));
    }
  }
};
MCL_IMPLEMENT_STORABLE(MNode, CTOV_CObject, 1);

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
#endif

namespace {

std::string shmPath() {
  return "/dev/shm/zorvamcl_bench_" + std::to_string(getpid()) + "_graph";
}

std::size_t fileSize(std::string const &path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? std::size_t(f.tellg()) : 0;
}

// The node that node i refers to, or -1 for none.
std::int64_t target(std::int64_t i, std::int64_t n) {
  std::int64_t const g = i / 3;
  if (i % 3 != 2)
    return i + 1 < n ? i + 1 : -1;
  return g % 2 == 0 ? 3 * g : 3 * (g - 1) + 1;
}

// Links the nodes as described above and gives them their fields.
template <class P, class F> void link(std::vector<P> &nodes, F setRef) {
  std::int64_t const n = std::int64_t(nodes.size());
  for (std::int64_t i = 0; i < n; ++i) {
    nodes[std::size_t(i)]->a = std::uint32_t(i);
    nodes[std::size_t(i)]->b = std::uint32_t(i * 7);
    std::int64_t const t = target(i, n);
    setRef(*nodes[std::size_t(i)], t < 0 ? P() : nodes[std::size_t(t)]);
  }
}

// A checksum of fields and links that every library must load back alike.
template <class P, class G> std::uint64_t check(std::vector<P> const &nodes,
                                                G getRef) {
  std::uint64_t s = 0;
  std::int64_t const n = std::int64_t(nodes.size());
  for (std::int64_t i = 0; i < n; ++i) {
    auto const &node = *nodes[std::size_t(i)];
    std::int64_t const t = target(i, n);
    bool const ok = t < 0 ? !getRef(node)
                          : getRef(node) == &*nodes[std::size_t(t)];
    s += node.a + node.b + (ok ? 1 : 1000000);
  }
  return s;
}

std::uint64_t expected(std::int64_t n) {
  std::uint64_t s = 0;
  for (std::int64_t i = 0; i < n; ++i)
    s += std::uint32_t(i) + std::uint32_t(i * 7) + 1;
  return s;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- this library ----

struct Mcl {
  using Ptr = MNode *;
  static std::vector<Ptr> make(std::int64_t n) {
    std::vector<Ptr> nodes(static_cast<std::size_t>(n));
    for (auto &p : nodes)
      p = new MNode;
    link(nodes, [](MNode &node, MNode *t) { node.ref = t; });
    return nodes;
  }
  static void release(std::vector<Ptr> &nodes) {
    for (auto *p : nodes)
      delete p;
    nodes.clear();
  }
  static std::uint64_t sum(std::vector<Ptr> const &nodes) {
    return check(nodes, [](MNode const &node) { return node.ref; });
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

// ---- Boost ----

#ifdef ZORVAMCL_HAVE_BOOST
struct Boost {
  using Ptr = BNode *;
  static std::vector<Ptr> make(std::int64_t n) {
    std::vector<Ptr> nodes(static_cast<std::size_t>(n));
    for (auto &p : nodes)
      p = new BNode;
    link(nodes, [](BNode &node, BNode *t) { node.ref = t; });
    return nodes;
  }
  static void release(std::vector<Ptr> &nodes) {
    for (auto *p : nodes)
      delete p;
    nodes.clear();
  }
  static std::uint64_t sum(std::vector<Ptr> const &nodes) {
    return check(nodes, [](BNode const &node) {
      return static_cast<BNode const *>(node.ref);
    });
  }
  static void store(std::string const &path, std::vector<Ptr> const &nodes,
                    bool) {
    std::ofstream os(path, std::ios::binary | std::ios::trunc);
    boost::archive::binary_oarchive ar(os);
    std::uint64_t const n = nodes.size();
    ar << n;
    for (BBase *p : nodes)
      ar << p;
  }
  static std::vector<Ptr> load(std::string const &path, bool) {
    std::ifstream is(path, std::ios::binary);
    boost::archive::binary_iarchive ar(is);
    std::uint64_t n;
    ar >> n;
    std::vector<Ptr> nodes(n);
    for (auto &p : nodes) {
      BBase *q;
      ar >> q;
      p = static_cast<BNode *>(q);
    }
    return nodes;
  }
};
#endif

// ---- cereal ----

#ifdef ZORVAMCL_HAVE_CEREAL
struct Cereal {
  using Ptr = std::shared_ptr<CBase>;
  static std::vector<Ptr> make(std::int64_t n) {
    std::vector<Ptr> nodes(static_cast<std::size_t>(n));
    for (auto &p : nodes)
      p = std::make_shared<CNode>();
    for (std::int64_t i = 0; i < n; ++i) {
      auto &node = static_cast<CNode &>(*nodes[std::size_t(i)]);
      node.a = std::uint32_t(i), node.b = std::uint32_t(i * 7);
      std::int64_t const t = target(i, n);
      node.ref = t < 0 ? nullptr : nodes[std::size_t(t)];
    }
    return nodes;
  }
  // The cycles would keep their nodes alive: cut every link first.
  static void release(std::vector<Ptr> &nodes) {
    for (auto &p : nodes)
      static_cast<CNode &>(*p).ref.reset();
    nodes.clear();
  }
  static std::uint64_t sum(std::vector<Ptr> const &nodes) {
    std::uint64_t s = 0;
    std::int64_t const n = std::int64_t(nodes.size());
    for (std::int64_t i = 0; i < n; ++i) {
      auto const &node = static_cast<CNode const &>(*nodes[std::size_t(i)]);
      std::int64_t const t = target(i, n);
      bool const ok = t < 0 ? !node.ref : node.ref == nodes[std::size_t(t)];
      s += node.a + node.b + (ok ? 1 : 1000000);
    }
    return s;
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
#endif

// ---- the benchmarks ----

template <class L> void Graph_Store(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  bool const sized = st.range(1) != 0;
  std::string const path = shmPath();
  auto nodes = L::make(n);
  for (auto _ : st) {
    auto const t0 = Clock::now();
    L::store(path, nodes, sized);
    st.SetIterationTime(since(t0));
  }
  st.counters["file_B"] = double(fileSize(path));
  st.counters["per_elem"] = bench::perElementTime(n);
  L::release(nodes);
  unlink(path.c_str());
}

template <class L> void Graph_Load(benchmark::State &st) {
  std::int64_t const n = bench::size(st.range(0));
  bool const sized = st.range(1) != 0;
  std::string const path = shmPath();
  {
    auto nodes = L::make(n);
    L::store(path, nodes, true);
    L::release(nodes);
  }
  std::uint64_t const expect = expected(n);
  for (auto _ : st) {
    auto const t0 = Clock::now();
    auto nodes = L::load(path, sized);
    st.SetIterationTime(since(t0));
    if (L::sum(nodes) != expect)
      st.SkipWithError("the loaded graph differs");
    L::release(nodes);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
  unlink(path.c_str());
}

// Sizes of the scaling runs: 1e3 to 1e6 objects, sized; unsized, storing up
// to 1e5 (3e5 objects take some 13 s per pass) and loading up to 3e5.
void scaling(benchmark::internal::Benchmark *b, std::int64_t nUnsized) {
  for (std::int64_t n : {1000, 3000, 10000, 30000, 100000, 300000, 1000000}) {
    b->Args({n, 1});
    if (n <= nUnsized)
      b->Args({n, 0});
  }
}
void mclStoreSizes(benchmark::internal::Benchmark *b) { scaling(b, 100000); }
void mclLoadSizes(benchmark::internal::Benchmark *b) { scaling(b, 300000); }
[[maybe_unused]] void peerSizes(benchmark::internal::Benchmark *b) {
  scaling(b, 0);
}

#define GRAPH_BENCH(L, storeSizes, loadSizes)                                  \
  BENCHMARK_TEMPLATE(Graph_Store, L)                                           \
      ->Apply(storeSizes)                                                      \
      ->UseManualTime()                                                        \
      ->Unit(benchmark::kMillisecond);                                         \
  BENCHMARK_TEMPLATE(Graph_Load, L)                                            \
      ->Apply(loadSizes)                                                       \
      ->UseManualTime()                                                        \
      ->Unit(benchmark::kMillisecond)

GRAPH_BENCH(Mcl, mclStoreSizes, mclLoadSizes);
#ifdef ZORVAMCL_HAVE_BOOST
GRAPH_BENCH(Boost, peerSizes, peerSizes);
#endif
#ifdef ZORVAMCL_HAVE_CEREAL
GRAPH_BENCH(Cereal, peerSizes, peerSizes);
#endif

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  // The report goes to the original standard output; the archive's
  // diagnostic lines go to /dev/null.
  std::fflush(stdout);
  std::cout.flush();
  int const report = dup(1);
  int const devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);
  close(devnull);
  __gnu_cxx::stdio_filebuf<char> buf(report, std::ios::out);
  std::ostream out(&buf);
  benchmark::ConsoleReporter console(
      isatty(report) ? benchmark::ConsoleReporter::OO_Defaults
                     : benchmark::ConsoleReporter::OO_Tabular);
  console.SetOutputStream(&out);
  console.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&console);
  benchmark::Shutdown();
  std::fflush(stdout);
  return 0;
}

// Transfer of standard containers through CTOV_CArchive beside the
// hand-written limit and cereal's binary archives, in paired rounds
// (paired.h), on files in /dev/shm:
//   VecDouble  a std::vector<double> of 1e6 values (8 bytes each)
//   VecU32     a std::vector<std::uint32_t> of 2e6 values: Transfer's bulk
//              path (WriteValues / ReadValues) beside the same form stored
//              one value at a time with the value operators (MclEach)
//   MapStrInt  a std::map<std::string, int> of 2e5 entries, keys of 3 to 18
//              bytes
// Variants:
//   Mcl          Transfer(ar, container) on CTOV_CArchive (4 KiB buffer) over
//                CTOV_CFile
//   MclEach      (VecU32) WriteCount, then operator<< / >> for each value
//   Hand         a hand-written writer and reader of exactly the archive's
//                bytes over the hand-written 4 KiB stream (bench_handio.h):
//                shifts per value, the count form and the string form, and
//                the reader checks each length and grows the container as
//                elements arrive, as the archive does
//   CerealBin    cereal's BinaryArchive (native byte order; a vector of
//                arithmetic values is one block copy) on std::fstream
//   CerealPortBE cereal's PortableBinaryArchive set to big-endian (the bytes
//                of a host-independent form, swapped value by value)
// Every loaded container is compared with the source in every round, and
// the hand-written files are checked to be the archive's byte for byte.
//
//   SharedGraph a std::vector<std::shared_ptr<Node>> of 1e5 nodes, each of
//              two 4-byte fields and a std::shared_ptr to a node chosen
//              uniformly among the nodes before it (null for the first):
//              every reference but the first is a back reference, and
//              loading gives one control block per node. Beside cereal's
//              BinaryArchive with std::shared_ptr to a plain class; bench_graph
//              has the hand-written limit of the same graph of raw pointers.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <mcl/file.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_carcxfer.h>
#include <mcl/mcl_carcxfer_assoc.h>
#include <mcl/mcl_carcxfer_memory.h>

#include "bench_handio.h"
#include "paired.h"

#ifdef ZORVAMCL_HAVE_CEREAL
#include <cereal/archives/binary.hpp>
#include <cereal/archives/portable_binary.hpp>
#include <cereal/types/map.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#endif

namespace {

// ---- the workloads ----

struct VecDouble {
  using T = std::vector<double>;
  static T const &source() {
    static T const v = [] {
      std::mt19937_64 rng(1);
      std::uniform_real_distribution<double> d(-1e6, 1e6);
      T out(std::size_t(bench::size(1000000)));
      for (double &x : out)
        x = d(rng);
      return out;
    }();
    return v;
  }
};

struct VecU32 {
  using T = std::vector<std::uint32_t>;
  static T const &source() {
    static T const v = bench::randomWords(bench::size(2000000), 2);
    return v;
  }
};

struct MapStrInt {
  using T = std::map<std::string, int>;
  static T const &source() {
    static T const m = [] {
      std::mt19937 rng(3);
      T out;
      for (auto &k : bench::textKeys(bench::size(200000), 3))
        out.emplace(std::move(k), int(rng()));
      return out;
    }();
    return m;
  }
};

// The graph's shape: the node each node refers to, -1 for none.
std::vector<std::int64_t> const &graphRefs() {
  static std::vector<std::int64_t> const t = [] {
    std::int64_t const n = bench::size(100000);
    std::mt19937_64 rng(4);
    std::vector<std::int64_t> out(std::size_t(n), -1);
    for (std::int64_t i = 1; i < n; ++i)
      out[std::size_t(i)] = std::int64_t(rng() % std::uint64_t(i));
    return out;
  }();
  return t;
}

// A node of this library's graph: a storable class with a shared_ptr.
class XNode : public CTOV_CObject {
  MCL_DECLARE_STORABLE(XNode);

public:
  std::uint32_t a = 0, b = 0;
  std::shared_ptr<XNode> ref;
  void Serialize(CTOV_CArchive &ar) override { Transfer(ar, a, b, ref); }
};
MCL_IMPLEMENT_STORABLE(XNode, CTOV_CObject, 1);

#ifdef ZORVAMCL_HAVE_CEREAL
// cereal's node: a plain class, not registered.
struct CNode {
  std::uint32_t a = 0, b = 0;
  std::shared_ptr<CNode> ref;
  template <class A> void serialize(A &ar) { ar(a, b, ref); }
};
#endif

// Builds the graph of node type N, and checks a loaded one against the
// shape: every field, and every reference to the same node of the vector.
template <class N> std::vector<std::shared_ptr<N>> makeGraph() {
  auto const &t = graphRefs();
  std::vector<std::shared_ptr<N>> nodes(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    nodes[i] = std::make_shared<N>();
    nodes[i]->a = std::uint32_t(i * 2654435761u);
    nodes[i]->b = std::uint32_t(~i);
    if (t[i] >= 0)
      nodes[i]->ref = nodes[std::size_t(t[i])];
  }
  return nodes;
}
template <class N> bool sameGraph(std::vector<std::shared_ptr<N>> const &g) {
  auto const &t = graphRefs();
  if (g.size() != t.size())
    return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    N const *want = t[i] < 0 ? nullptr : g[std::size_t(t[i])].get();
    if (!g[i] || g[i]->a != std::uint32_t(i * 2654435761u) ||
        g[i]->b != std::uint32_t(~i) || g[i]->ref.get() != want)
      return false;
  }
  return true;
}

struct SharedGraph {
  using T = std::vector<std::shared_ptr<XNode>>;
  static T const &source() {
    static T const g = makeGraph<XNode>();
    return g;
  }
#ifdef ZORVAMCL_HAVE_CEREAL
  using CerealT = std::vector<std::shared_ptr<CNode>>;
  static CerealT const &cerealSource() {
    static CerealT const g = makeGraph<CNode>();
    return g;
  }
#endif
};

// ---- this library ----

// Opens the file at path (created when storing), runs body(ar) on an
// archive over it in mode nMode, and closes the archive.
template <class Body>
void onFileArchive(std::string const &path, unsigned nMode, Body body) {
  CTOV_CFile f;
  bool const bStore = nMode == CTOV_CArchive::store;
  f.Open(path.c_str(), bStore ? unsigned(CTOV_CFile::openCreate) : 0u, nullptr);
  CTOV_CArchive ar(&f, nMode);
  body(ar);
  ar.Close();
}

// Transfer(ar, container). With bSized the archive's object bookkeeping is
// sized for the graph's nodes first (ReserveObjects: the store map's
// buckets, the load array), as a caller that knows how many objects it
// stores or expects does.
template <bool bSized> struct MclTransfer {
  template <class W> static void store(std::string const &path) {
    onFileArchive(path, CTOV_CArchive::store, [](CTOV_CArchive &ar) {
      if constexpr (bSized)
        ar.ReserveObjects(unsigned(W::source().size()) + 1);
      auto &src = const_cast<typename W::T &>(W::source()); // only read
      Transfer(ar, src);
    });
  }
  template <class W>
  static void load(std::string const &path, typename W::T &dst) {
    onFileArchive(path, CTOV_CArchive::load, [&dst](CTOV_CArchive &ar) {
      if constexpr (bSized)
        ar.ReserveObjects(unsigned(W::source().size()) + 1);
      Transfer(ar, dst);
    });
  }
};
using Mcl = MclTransfer<false>;
using MclSized = MclTransfer<true>;

// The same form one value at a time (vectors of 4-byte values only).
struct MclEach {
  template <class W> static void store(std::string const &path) {
    onFileArchive(path, CTOV_CArchive::store, [](CTOV_CArchive &ar) {
      ar.WriteCount(static_cast<unsigned long>(W::source().size()));
      for (std::uint32_t v : W::source())
        ar << static_cast<unsigned long>(v);
    });
  }
  template <class W>
  static void load(std::string const &path, typename W::T &dst) {
    onFileArchive(path, CTOV_CArchive::load, [&dst](CTOV_CArchive &ar) {
      unsigned long const n = ar.ReadCount();
      for (unsigned long i = 0; i < n; ++i) {
        unsigned long v;
        ar >> v;
        dst.push_back(static_cast<std::uint32_t>(v));
      }
    });
  }
};

// ---- the hand-written limit ----

struct Hand {
  static void putCount(bench::HandOut &o, std::size_t n) {
    if (n >= 0xFFFF)
      o.put32(0xFFFF);
    o.put32(std::uint32_t(n));
  }
  static std::size_t getCount(bench::HandIn &in) {
    std::uint32_t n = in.get32();
    return n == 0xFFFF ? in.get32() : n;
  }
  template <class W> static void store(std::string const &path) {
    bench::HandOut o(path);
    auto const &src = W::source();
    putCount(o, src.size());
    if constexpr (std::is_same_v<W, VecDouble>) {
      for (double d : src) {
        std::uint64_t u;
        std::memcpy(&u, &d, 8);
        o.put32(std::uint32_t(u >> 32));
        o.put32(std::uint32_t(u));
      }
    } else if constexpr (std::is_same_v<W, VecU32>) {
      for (std::uint32_t v : src)
        o.put32(v);
    } else {
      for (auto const &[k, v] : src) {
        std::size_t const n = k.size();
        if (n < 255) {
          o.put8(static_cast<unsigned char>(n));
        } else {
          o.put8(0xFF);
          if (n >= 0xFFFE)
            o.put32(0xFFFF);
          o.put32(std::uint32_t(n));
        }
        o.put(k.data(), n);
        o.put32(std::uint32_t(v));
      }
    }
  }
  template <class W>
  static void load(std::string const &path, typename W::T &dst) {
    bench::HandIn in(path);
    std::size_t const n = getCount(in);
    if constexpr (std::is_same_v<W, VecDouble>) {
      for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t const hi = in.get32();
        std::uint64_t const u = hi << 32 | in.get32();
        double d;
        std::memcpy(&d, &u, 8);
        dst.push_back(d);
      }
    } else if constexpr (std::is_same_v<W, VecU32>) {
      for (std::size_t i = 0; i < n; ++i)
        dst.push_back(in.get32());
    } else {
      std::string key;
      for (std::size_t i = 0; i < n; ++i) {
        std::size_t len = in.get8();
        if (len == 0xFF) {
          len = in.get32();
          if (len == 0xFFFF)
            len = in.get32();
        }
        if (len > 0x7FFFFFFF)
          std::abort();
        key.resize(len);
        in.get(key.data(), len);
        int const v = int(in.get32());
        std::size_t const before = dst.size();
        dst.emplace_hint(dst.end(), key, v);
        if (dst.size() == before) // a key met twice
          std::abort();
      }
    }
  }
};

// ---- cereal, in its two modes ----

#ifdef ZORVAMCL_HAVE_CEREAL
template <class OArchive, class IArchive> struct CerealWith {
  // What cereal stores: the workload's data, or its own graph's nodes.
  template <class W> static auto const &data() {
    if constexpr (std::is_same_v<W, SharedGraph>)
      return W::cerealSource();
    else
      return W::source();
  }
  template <class W> static void store(std::string const &path) {
    std::ofstream os(path, std::ios::binary | std::ios::trunc);
    if constexpr (std::is_same_v<OArchive,
                                 cereal::PortableBinaryOutputArchive>) {
      OArchive ar(os, OArchive::Options::BigEndian());
      ar(data<W>());
    } else {
      OArchive ar(os);
      ar(data<W>());
    }
  }
  template <class W, class T>
  static void load(std::string const &path, T &dst) {
    std::ifstream is(path, std::ios::binary);
    IArchive ar(is);
    ar(dst);
  }
};
using CerealBin =
    CerealWith<cereal::BinaryOutputArchive, cereal::BinaryInputArchive>;
using CerealPortBE = CerealWith<cereal::PortableBinaryOutputArchive,
                                cereal::PortableBinaryInputArchive>;
#endif

// ---- the comparisons ----

// Each variant works on its own file, named after it.
using Files = bench::ShmFiles;

template <class L, class W>
void addStore(bench::Comparison &c, Files &files, char const *name,
              char const *mode) {
  std::string const path = files.make(std::string("xfer_store_") + name);
  c.add(name, mode, [path](std::int64_t reps) {
    return bench::timeLoop(reps, [&] { L::template store<W>(path); });
  });
}

// The container a variant loads: the workload's, or cereal's own graph.
template <class L, class W> struct LoadedBy { using type = typename W::T; };
#ifdef ZORVAMCL_HAVE_CEREAL
template <class O, class I> struct LoadedBy<CerealWith<O, I>, SharedGraph> {
  using type = SharedGraph::CerealT;
};
#endif

// Each execution loads into a new, empty container, made and freed outside
// the timed part, and compared with the source.
template <class L, class W>
void addLoad(bench::Comparison &c, Files &files, char const *name,
             char const *mode) {
  std::string const path = files.make(std::string("xfer_load_") + name);
  L::template store<W>(path);
  c.add(name, mode, [path](std::int64_t reps) {
    double t = 0;
    for (std::int64_t i = 0; i < reps; ++i) {
      typename LoadedBy<L, W>::type dst;
      auto const t0 = bench::Clock::now();
      L::template load<W>(path, dst);
      t += bench::since(t0);
      if constexpr (std::is_same_v<W, SharedGraph>)
        bench::expect(sameGraph(dst), "the loaded graph differs");
      else
        bench::expect(dst == W::source(), "the loaded container differs");
    }
    return t;
  });
}

char const kMcl[] = "Transfer on CTOV_CArchive, 4 KiB buffer, over CTOV_CFile";
char const kMclSized[] = "Transfer on CTOV_CArchive over CTOV_CFile, the "
                         "object bookkeeping sized by ReserveObjects(n + 1)";
char const kMclEach[] = "CTOV_CArchive: WriteCount, then operator<< / >> for "
                        "each value, over CTOV_CFile";
char const kHand[] = "hand-written: the archive's bytes, shifts into a 4 KiB "
                     "buffer, write(2)/read(2)";
[[maybe_unused]] char const kCerealBin[] =
    "cereal BinaryArchive (native byte order, the default) on std::fstream";
[[maybe_unused]] char const kCerealPortBE[] =
    "cereal PortableBinaryArchive set to big-endian, on std::fstream";

template <class W> void checkSameBytes(Files &files) {
  std::string const a = files.make("xfer_check_mcl"),
                    b = files.make("xfer_check_hand");
  Mcl::store<W>(a);
  Hand::store<W>(b);
  bench::expect(bench::sameFile(a, b),
                "the hand-written file differs from the archive's");
}

template <class W, bool bStore>
void registerOne(char const *name, bool withEach) {
  bench::compare(
      name, [withEach](benchmark::State &st, std::string const &cname) {
        W::source();
        Files files;
        bench::Comparison c(st, cname, std::int64_t(W::source().size()));
        if constexpr (!std::is_same_v<W, SharedGraph>) {
          try {
            checkSameBytes<W>(files);
          } catch (std::exception const &e) {
            st.SkipWithError(e.what());
            return;
          }
        }
        auto add = [&](auto tag, char const *n, char const *mode) {
          using L = typename decltype(tag)::type;
          if constexpr (bStore)
            addStore<L, W>(c, files, n, mode);
          else
            addLoad<L, W>(c, files, n, mode);
        };
        add(bench::Tag<Mcl>(), "Mcl", kMcl);
        if constexpr (std::is_same_v<W, SharedGraph>)
          add(bench::Tag<MclSized>(), "MclSized", kMclSized);
        if constexpr (!std::is_same_v<W, SharedGraph>)
          add(bench::Tag<Hand>(), "Hand", kHand);
        if constexpr (std::is_same_v<W, VecU32>) {
          if (withEach)
            add(bench::Tag<MclEach>(), "MclEach", kMclEach);
        }
#ifdef ZORVAMCL_HAVE_CEREAL
        add(bench::Tag<CerealBin>(), "CerealBin", kCerealBin);
        if constexpr (!std::is_same_v<W, SharedGraph>)
          add(bench::Tag<CerealPortBE>(), "CerealPortBE", kCerealPortBE);
#endif
        c.run();
      });
}

[[maybe_unused]] int const registered = [] {
  registerOne<VecDouble, true>("Transfer_VecDoubleStore", false);
  registerOne<VecDouble, false>("Transfer_VecDoubleLoad", false);
  registerOne<VecU32, true>("Transfer_VecU32Store", true);
  registerOne<VecU32, false>("Transfer_VecU32Load", true);
  registerOne<MapStrInt, true>("Transfer_MapStrIntStore", false);
  registerOne<MapStrInt, false>("Transfer_MapStrIntLoad", false);
  registerOne<SharedGraph, true>("Transfer_SharedGraphStore", false);
  registerOne<SharedGraph, false>("Transfer_SharedGraphLoad", false);
  return 0;
}();

} // namespace

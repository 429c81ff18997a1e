//===- graph_instructions.cpp - Instructions per graph object -------------===//
//
// Stores and then loads a graph of 1e5 objects (the Near or Random shape of
// bench_graph.cpp, sized bookkeeping) through the archive over a file in
// /dev/shm, each in one function of its own (storeGraph, loadGraph), so
// that bench/instructions.sh can count the instructions of each under
// callgrind and divide them by the objects. Instruction counts are
// deterministic where times are not: they compare two builds of the
// library (Release and RelWithDebInfo) without a paired timing, which two
// builds of one library cannot share in one process. Every load is checked
// against the graph stored.
//
//   graph_instructions near|random
//
//===----------------------------------------------------------------------===//
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <mcl/file.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>

class GNode : public CTOV_CObject {
  MCL_DECLARE_STORABLE(GNode);
  std::uint32_t a = 0, b = 0;
  GNode *ref = nullptr;
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      ar << static_cast<unsigned long>(a) << static_cast<unsigned long>(b);
      ar.WriteObject(ref);
    } else {
      unsigned long x, y;
      ar >> x >> y;
      a = std::uint32_t(x), b = std::uint32_t(y);
      ref = static_cast<GNode *>(ar.ReadObject(MCL_CLASS_RECORD(GNode)));
    }
  }
};
MCL_IMPLEMENT_STORABLE(GNode, CTOV_CObject, 1);

namespace {

constexpr long kObjects = 100000;

// The shapes of bench_graph.cpp: the node each node refers to, or -1.
std::vector<long> targets(bool random, long n) {
  std::vector<long> t(static_cast<std::size_t>(n));
  std::mt19937_64 rng(std::uint64_t(n) * 2 + 1);
  for (long i = 0; i < n; ++i) {
    if (random) {
      t[std::size_t(i)] =
          i == 0 ? -1 : std::uniform_int_distribution<long>(0, i - 1)(rng);
      continue;
    }
    long const g = i / 3;
    if (i % 3 != 2)
      t[std::size_t(i)] = i + 1 < n ? i + 1 : -1;
    else
      t[std::size_t(i)] = g % 2 == 0 ? 3 * g : 3 * (g - 1) + 1;
  }
  return t;
}

[[gnu::noinline]] void storeGraph(char const *path,
                                  std::vector<GNode *> const &nodes) {
  CTOV_CFile f;
  f.Open(path, CTOV_CFile::openCreate, nullptr);
  CTOV_CArchive ar(&f, CTOV_CArchive::store);
  ar.ReserveObjects(unsigned(nodes.size()) + 1);
  ar.WriteCount(nodes.size());
  for (GNode *p : nodes)
    ar.WriteObject(p);
  ar.Close();
}

[[gnu::noinline]] std::vector<GNode *> loadGraph(char const *path) {
  CTOV_CFile f;
  f.Open(path, 0, nullptr);
  CTOV_CArchive ar(&f, CTOV_CArchive::load);
  unsigned long const n = ar.ReadCount();
  ar.ReserveObjects(unsigned(n) + 1);
  std::vector<GNode *> nodes(n);
  for (GNode *&p : nodes)
    p = static_cast<GNode *>(ar.ReadObject(MCL_CLASS_RECORD(GNode)));
  ar.Close();
  return nodes;
}

} // namespace

int main(int argc, char **argv) {
  bool const random = argc > 1 && std::strcmp(argv[1], "random") == 0;
  std::vector<long> const t = targets(random, kObjects);
  std::vector<GNode *> nodes(t.size());
  for (GNode *&p : nodes)
    p = new GNode;
  for (std::size_t i = 0; i < t.size(); ++i) {
    nodes[i]->a = std::uint32_t(i), nodes[i]->b = std::uint32_t(i * 7 + 3);
    nodes[i]->ref = t[i] < 0 ? nullptr : nodes[std::size_t(t[i])];
  }
  std::string const path =
      "/dev/shm/zorvamcl_instructions_" + std::to_string(getpid());
  storeGraph(path.c_str(), nodes);
  std::vector<GNode *> const back = loadGraph(path.c_str());
  unlink(path.c_str());
  bool ok = back.size() == nodes.size();
  for (std::size_t i = 0; ok && i < back.size(); ++i)
    ok = back[i] && back[i]->a == nodes[i]->a && back[i]->b == nodes[i]->b &&
         back[i]->ref == (t[i] < 0 ? nullptr : back[std::size_t(t[i])]);
  for (GNode *p : nodes)
    delete p;
  for (GNode *p : back)
    delete p;
  if (!ok) {
    std::fprintf(stderr, "graph_instructions: the loaded graph differs\n");
    return 1;
  }
  std::printf("%ld\n", kObjects);
  return 0;
}

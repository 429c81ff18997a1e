//===- graph_instructions.cpp - Instructions per graph object -------------===//
//
// Stores and then loads a graph of 1e5 objects (the Near or Random shape of
// graph_shape.h, sized bookkeeping) through the archive over a file in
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
#include <string>
#include <vector>

#include <mcl/file.h>

#include "graph_shape.h"

namespace {

constexpr long kObjects = 100000;

[[gnu::noinline]] void storeGraph(char const *path,
                                  std::vector<MNode *> const &nodes) {
  CTOV_CFile f;
  f.Open(path, CTOV_CFile::openCreate, nullptr);
  CTOV_CArchive ar(&f, CTOV_CArchive::store);
  ar.ReserveObjects(unsigned(nodes.size()) + 1);
  ar.WriteCount(nodes.size());
  for (MNode *p : nodes)
    ar.WriteObject(p);
  ar.Close();
}

[[gnu::noinline]] std::vector<MNode *> loadGraph(char const *path) {
  CTOV_CFile f;
  f.Open(path, 0, nullptr);
  CTOV_CArchive ar(&f, CTOV_CArchive::load);
  unsigned long const n = ar.ReadCount();
  ar.ReserveObjects(unsigned(n) + 1);
  std::vector<MNode *> nodes(n);
  for (MNode *&p : nodes)
    p = static_cast<MNode *>(ar.ReadObject(MCL_CLASS_RECORD(MNode)));
  ar.Close();
  return nodes;
}

} // namespace

int main(int argc, char **argv) {
  bool const random = argc > 1 && std::strcmp(argv[1], "random") == 0;
  std::vector<std::int64_t> const t = bench::targets(
      random ? bench::Shape::Random : bench::Shape::Near, kObjects);
  std::vector<MNode *> nodes(t.size());
  for (MNode *&p : nodes)
    p = new MNode;
  for (std::size_t i = 0; i < t.size(); ++i) {
    nodes[i]->a = std::uint32_t(i), nodes[i]->b = std::uint32_t(i * 7 + 3);
    nodes[i]->ref = t[i] < 0 ? nullptr : nodes[std::size_t(t[i])];
  }
  std::string const path =
      "/dev/shm/zorvamcl_instructions_" + std::to_string(getpid());
  storeGraph(path.c_str(), nodes);
  std::vector<MNode *> const back = loadGraph(path.c_str());
  unlink(path.c_str());
  bool ok = back.size() == nodes.size();
  for (std::size_t i = 0; ok && i < back.size(); ++i)
    ok = back[i] && back[i]->a == nodes[i]->a && back[i]->b == nodes[i]->b &&
         back[i]->ref == (t[i] < 0 ? nullptr : back[std::size_t(t[i])]);
  for (MNode *p : nodes)
    delete p;
  for (MNode *p : back)
    delete p;
  if (!ok) {
    std::fprintf(stderr, "graph_instructions: the loaded graph differs\n");
    return 1;
  }
  std::printf("%ld\n", kObjects);
  return 0;
}

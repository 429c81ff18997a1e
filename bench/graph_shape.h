//===- graph_shape.h - The node class and shapes of the graph benchmarks -===//
//
// What bench_graph.cpp and graph_instructions.cpp store and load: a node
// with two 4-byte fields and one reference, and the two shapes of a graph
// of n nodes (the link of each node):
//   Near    in every group of three nodes a -> b -> c, and c refers back to
//           its own a (a cycle) in even groups and to the b of the group
//           before (a shared node) in odd ones
//   Random  node i refers to a node chosen uniformly among nodes 0 .. i-1
//           (node 0 to none), from a generator seeded by n
// Include it in one source file of a program: it defines the node's record.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_BENCH_GRAPH_SHAPE_H
#define ZORVAMCL_BENCH_GRAPH_SHAPE_H

#include <cstdint>
#include <random>
#include <vector>

#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>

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

namespace bench {

enum class Shape { Near, Random };

// The node that each node refers to, or -1 for none.
inline std::vector<std::int64_t> targets(Shape shape, std::int64_t n) {
  std::vector<std::int64_t> t(static_cast<std::size_t>(n));
  std::mt19937_64 rng(std::uint64_t(n) * 2 + 1);
  for (std::int64_t i = 0; i < n; ++i) {
    if (shape == Shape::Random) {
      t[std::size_t(i)] =
          i == 0 ? -1
                 : std::uniform_int_distribution<std::int64_t>(0, i - 1)(rng);
      continue;
    }
    std::int64_t const g = i / 3;
    if (i % 3 != 2)
      t[std::size_t(i)] = i + 1 < n ? i + 1 : -1;
    else
      t[std::size_t(i)] = g % 2 == 0 ? 3 * g : 3 * (g - 1) + 1;
  }
  return t;
}

} // namespace bench

#endif

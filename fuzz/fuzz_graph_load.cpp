//===- fuzz_graph_load.cpp - The object-graph loader on hostile streams ---===//
//
// Byte 0 picks the class requested at the top, the load depth limit and the
// buffer size; the rest is the stream. Objects are loaded one outermost
// ReadObject after another until a raise (or 4096 of them). Every raise must
// be endOfFile or badIndex. Afterwards the objects alive must be exactly
// those reachable from the roots that loaded completely: a failed load
// deletes what it made, once each, and a completed one hands everything it
// made to the caller. Typed references must hold their class.
//
// With FUZZ_WRITE_SEEDS=DIR in the environment the fuzzer instead stores a
// few real documents of these classes into DIR and exits (the seed corpus).
//
//===----------------------------------------------------------------------===//
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <mcl/exception.h>
#include <mcl/mcl_cmemfile.h>

#include "fuzz_support.h"
#include "graph_classes.h"

namespace {

using namespace graph;

void checkTypes(CTOV_CObject *p) {
  CTOV_CRuntimeClass *c = p->GetRuntimeClass();
  if (c == MCL_CLASS_RECORD(Derived)) {
    Leaf *l = static_cast<Derived *>(p)->leaf;
    FUZZ_CHECK(!l || l->GetRuntimeClass() == MCL_CLASS_RECORD(Leaf));
  } else if (c == MCL_CLASS_RECORD(Versioned)) {
    auto *v = static_cast<Versioned *>(p);
    FUZZ_CHECK(v->schema <= 3); // older schemas, 0 included, are accepted
    FUZZ_CHECK(!v->holder || v->holder->GetRuntimeClass()->IsDerivedFrom(
                                 MCL_CLASS_RECORD(Holder)));
  }
}

void writeSeeds(char const *dir) {
  auto *leaf = new Leaf;
  leaf->value = 7;
  leaf->text.Set("a\0b", 3);
  auto *h = new Holder;
  h->name = "holder";
  h->items = {leaf, nullptr, leaf, h};
  auto *d = new Derived;
  d->name = "derived";
  d->extra = 9;
  d->leaf = leaf;
  d->items = {h};
  auto *v = new Versioned;
  v->a = 3;
  v->text = "three";
  v->holder = d;
  fuzz::writeSeed(dir, "seed_leaf", 0,
                  [&](CTOV_CArchive &ar) { ar.WriteObject(leaf); });
  fuzz::writeSeed(dir, "seed_cycle", 0,
                  [&](CTOV_CArchive &ar) { ar.WriteObject(h); });
  fuzz::writeSeed(dir, "seed_all", 0, [&](CTOV_CArchive &ar) {
    ar.WriteObject(v);
    ar.WriteObject(d);
    ar.WriteObject(nullptr);
    ar.WriteObject(leaf);
  });
  fuzz::writeSeed(dir, "seed_derived_typed", 2,
                  [&](CTOV_CArchive &ar) { ar.WriteObject(d); });
  freeAll();
  std::exit(0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  return fuzz::writeSeedsOnRequest(writeSeeds);
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  fuzz::silenceAssertions();
  if (size < 1)
    return 0;
  static CTOV_CRuntimeClass *const kRequested[4] = {
      nullptr, MCL_CLASS_RECORD(Holder), MCL_CLASS_RECORD(Derived),
      MCL_CLASS_RECORD(Leaf)};
  static unsigned const kDepth[4] = {CTOV_CArchive::nDefaultMaxLoadDepth, 0, 2,
                                     40};
  CTOV_CRuntimeClass *requested = kRequested[data[0] & 3];
  CTOV_CMemFile file(data + 1, unsigned(size - 1), CTOV_CMemFile::borrowBytes);
  std::vector<CTOV_CObject *> roots;
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::load, (data[0] & 0x10) ? 128 : 4096);
    ar.SetMaxLoadDepth(kDepth[(data[0] >> 2) & 3]);
    try {
      for (int i = 0; i < 4096; ++i) {
        CTOV_CObject *p = ar.ReadObject(requested);
        if (p && requested)
          FUZZ_CHECK(p->GetRuntimeClass()->IsDerivedFrom(requested));
        roots.push_back(p);
      }
    } catch (pfm_raise_error const &e) {
      FUZZ_CHECK(e.code() == CTOV_CArchiveException::endOfFile ||
                 e.code() == CTOV_CArchiveException::badIndex);
    }
  }
  std::set<CTOV_CObject *> seen;
  for (CTOV_CObject *p : roots)
    reach(p, seen);
  // Every object alive is reachable (a deleted one would be a sanitizer
  // report on the walk above).
  FUZZ_CHECK(seen.size() == live().size());
  for (CTOV_CObject *p : seen)
    checkTypes(p);
  freeAll();
  return 0;
}

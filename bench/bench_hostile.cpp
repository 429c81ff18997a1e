// Loading cost against the count of small records: hostile streams that
// hold many records of a few bytes each (a holder of many tiny objects, a
// run of class records, a string-keyed map whose keys all share one hash).
// Each comparison loads ten streams of n records (`Small`, the reference)
// and one stream of 10 n records (`Large`) in the same rounds; a loader whose
// cost grows with the bytes gives a ratio near 1, a quadratic one near 10.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/mcl_coll.h>
#include <mcl/object.h>
#include <platform/fxstr.h>

#include "paired.h"
#include "stream_bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;
using StrMap = CTOV_CMap<fxStr, const char *, int, int>;

// An object with no data: a reference to it is all it costs.
class Tiny : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Tiny);
  void Serialize(CTOV_CArchive &) override {}
};
MCL_IMPLEMENT_STORABLE(Tiny, CTOV_CObject, 1);

// A counted list of references; deletes what it holds.
class Holder : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Holder);
  void Serialize(CTOV_CArchive &ar) override {
    unsigned long const n = ar.ReadCount();
    items.reserve(n);
    for (unsigned long i = 0; i < n; ++i)
      items.push_back(ar.ReadObject(nullptr));
  }

public:
  // The distinct objects held, each deleted once (the first is repeated).
  void release() {
    std::vector<CTOV_CObject *> seen;
    for (CTOV_CObject *p : items)
      if (seen.empty() || p != seen.back())
        seen.push_back(p);
    for (CTOV_CObject *p : seen)
      delete p;
    items.clear();
  }
  std::vector<CTOV_CObject *> items;
};
MCL_IMPLEMENT_STORABLE(Holder, CTOV_CObject, 1);

using mcltest::collidingKey;
using mcltest::StreamBytes;

// A Holder of n new Tiny objects: after the first, 4 bytes each.
Bytes tinyObjects(std::int64_t n) {
  StreamBytes s;
  s.rec(1, "Holder"); // class 1, the holder 2
  s.count(std::uint32_t(n));
  s.rec(1, "Tiny"); // class 3, the first object 4
  for (std::int64_t i = 1; i < n; ++i)
    s.u32(0x8003);
  return s.b;
}

// n class records of 18 bytes, each taking an index of its own.
Bytes classRecords(std::int64_t n) {
  StreamBytes s;
  for (std::int64_t i = 0; i < n; ++i)
    s.rec(1, "Holder");
  return s.b;
}

// A map of n keys that fall into one bucket: distinct heads, one tail.
Bytes collidingMap(std::int64_t n) {
  return mcltest::collidingMap(std::uint32_t(n));
}

// Loads one stream of shape k, checks what it made, frees it; the seconds
// the load took.
double loadOnce(int k, Bytes const &bytes, std::int64_t n) {
  CTOV_CMemFile file(bytes.data(), unsigned(bytes.size()),
                     CTOV_CMemFile::borrowBytes);
  CTOV_CArchive ar(&file, CTOV_CArchive::load);
  double t = 0;
  if (k == 0) {
    auto const t0 = bench::Clock::now();
    auto *h = static_cast<Holder *>(ar.ReadObject(MCL_CLASS_RECORD(Holder)));
    t = bench::since(t0);
    bench::expect(h && std::int64_t(h->items.size()) == n, "wrong holder");
    h->release();
    delete h;
  } else if (k == 1) {
    auto const t0 = bench::Clock::now();
    for (std::int64_t i = 0; i < n; ++i)
      ar.SerializeClass(MCL_CLASS_RECORD(Holder));
    t = bench::since(t0);
    bench::expect(ar.m_pLoadArray->GetSize() == int(n) + 1, "wrong classes");
  } else {
    StrMap map;
    auto const t0 = bench::Clock::now();
    map.Serialize(ar);
    t = bench::since(t0);
    int v = -1;
    bench::expect(map.GetCount() == int(n) &&
                      map.Lookup(collidingKey(n - 1).c_str(), v) &&
                      v == int(n - 1),
                  "wrong map");
  }
  bench::expect(ar.m_lpBufCur == ar.m_lpBufMax, "bytes left unread");
  return t;
}

bench::Comparison::Body loads(int k, std::shared_ptr<Bytes const> bytes,
                              std::int64_t n, int times) {
  return [=](std::int64_t reps) {
    double t = 0;
    for (std::int64_t r = 0; r < reps; ++r)
      for (int i = 0; i < times; ++i)
        t += loadOnce(k, *bytes, n);
    return t;
  };
}

void shape(char const *name, int k, Bytes (*make)(std::int64_t),
           std::int64_t n) {
  bench::compare(
      std::string(name) + "/" + std::to_string(n),
      [=](benchmark::State &st, std::string const &full) {
        std::int64_t const small = bench::size(n);
        auto const a = std::make_shared<Bytes const>(make(small));
        auto const b = std::make_shared<Bytes const>(make(10 * small));
        bench::Comparison c(st, full, 10 * small);
        c.add("Small", "ten loads of n records", loads(k, a, small, 10));
        c.add("Large", "one load of 10 n records", loads(k, b, 10 * small, 1));
        c.info("bytes.Small", double(a->size()));
        c.info("bytes.Large", double(b->size()));
        c.run();
      });
}

[[maybe_unused]] int const registered = [] {
  shape("Hostile_TinyObjects", 0, tinyObjects, 100000);
  shape("Hostile_ClassRecords", 1, classRecords, 100000);
  shape("Hostile_CollidingKeys", 2, collidingMap, 4000);
  return 0;
}();

} // namespace

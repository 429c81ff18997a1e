//===- fuzz_graph_roundtrip.cpp - Random graphs stored and loaded back ----===//
//
// The input describes a graph of the classes in graph_classes.h: up to 48
// objects with values, strings of every length form (NUL bytes included,
// lengths around 254/255 and 65533/65534 among them), and references that
// are null, shared, or cycles (any object may refer to any other, itself
// included). The graph is stored from a few roots through one archive, with
// a buffer size the input picks, then loaded back through a fresh archive,
// and the two are compared object by object: the same classes and data,
// and references that map one to one, so sharing and cycles survive. The
// load must not raise, and exactly the stored objects are made.
//
//===----------------------------------------------------------------------===//
#include <map>
#include <string>
#include <vector>

#include <mcl/mcl_cmemfile.h>

#include "fuzz_support.h"
#include "graph_classes.h"

namespace {

using namespace graph;

CTOV_CString makeText(fuzz::Input &in) {
  CTOV_CString s;
  uint8_t sel = in.byte();
  static int const kLong[6] = {254, 255, 256, 65533, 65534, 65535};
  if (sel >= 250) {
    std::string t(size_t(kLong[sel - 250]), char(in.byte()));
    t[t.size() / 2] = '\0';
    s.Set(t.data(), int(t.size()));
  } else {
    std::string t = in.bytes(12);
    s.Set(t.data(), int(t.size()));
  }
  return s;
}

bool same(CTOV_CString const &a, CTOV_CString const &b) {
  return a.m_len == b.m_len && std::string(a.m_pszText, size_t(a.m_len)) ==
                                   std::string(b.m_pszText, size_t(b.m_len));
}

// Walks both graphs together; map holds the correspondence found so far.
void compare(CTOV_CObject *a, CTOV_CObject *b,
             std::map<CTOV_CObject *, CTOV_CObject *> &map) {
  FUZZ_CHECK((a == nullptr) == (b == nullptr));
  if (!a)
    return;
  auto it = map.find(a);
  if (it != map.end()) {
    FUZZ_CHECK(it->second == b); // a shared object stays shared
    return;
  }
  map[a] = b;
  CTOV_CRuntimeClass *c = a->GetRuntimeClass();
  FUZZ_CHECK(b->GetRuntimeClass() == c);
  if (c == MCL_CLASS_RECORD(Leaf)) {
    auto *x = static_cast<Leaf *>(a), *y = static_cast<Leaf *>(b);
    FUZZ_CHECK(x->value == y->value && x->tag == y->tag &&
               same(x->text, y->text));
  } else if (c == MCL_CLASS_RECORD(Holder) || c == MCL_CLASS_RECORD(Derived)) {
    auto *x = static_cast<Holder *>(a), *y = static_cast<Holder *>(b);
    FUZZ_CHECK(same(x->name, y->name) && x->items.size() == y->items.size());
    if (c == MCL_CLASS_RECORD(Derived))
      FUZZ_CHECK(static_cast<Derived *>(a)->extra ==
                 static_cast<Derived *>(b)->extra);
  } else if (c == MCL_CLASS_RECORD(Versioned)) {
    auto *x = static_cast<Versioned *>(a), *y = static_cast<Versioned *>(b);
    FUZZ_CHECK(x->a == y->a && same(x->text, y->text) && y->schema == 3);
  }
  std::vector<CTOV_CObject *> ra, rb;
  static_cast<Tracked *>(a)->refs(ra);
  static_cast<Tracked *>(b)->refs(rb);
  FUZZ_CHECK(ra.size() == rb.size());
  for (size_t i = 0; i < ra.size(); ++i)
    compare(ra[i], rb[i], map);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  fuzz::silenceAssertions();
  fuzz::Input in(data, size);
  int const n = 1 + in.byte() % 48;
  static int const kBuf[4] = {128, 129, 1000, 4096};
  int const nBuf = kBuf[in.byte() & 3];

  // Make the objects, then wire their references.
  std::vector<Tracked *> obj;
  for (int i = 0; i < n; ++i) {
    switch (in.byte() % 4) {
    case 0: {
      auto *l = new Leaf;
      l->value = in.u32();
      l->tag = in.byte();
      l->text = makeText(in);
      obj.push_back(l);
      break;
    }
    case 1: {
      auto *h = new Holder;
      h->name = makeText(in);
      obj.push_back(h);
      break;
    }
    case 2: {
      auto *d = new Derived;
      d->name = makeText(in);
      d->extra = in.u32();
      obj.push_back(d);
      break;
    }
    default: {
      auto *v = new Versioned;
      v->a = in.u32();
      v->text = makeText(in);
      obj.push_back(v);
      break;
    }
    }
  }
  auto pick = [&]() -> Tracked * {
    uint8_t b = in.byte();
    return b % 5 == 0 ? nullptr : obj[b % obj.size()];
  };
  for (Tracked *t : obj) {
    CTOV_CRuntimeClass *c = t->GetRuntimeClass();
    if (c == MCL_CLASS_RECORD(Holder) || c == MCL_CLASS_RECORD(Derived)) {
      auto *h = static_cast<Holder *>(t);
      int k = in.byte() % 5;
      for (int i = 0; i < k; ++i)
        h->items.push_back(pick());
      if (c == MCL_CLASS_RECORD(Derived)) {
        Tracked *l = pick();
        if (l && l->GetRuntimeClass() == MCL_CLASS_RECORD(Leaf))
          static_cast<Derived *>(t)->leaf = static_cast<Leaf *>(l);
      }
    } else if (c == MCL_CLASS_RECORD(Versioned)) {
      Tracked *h = pick();
      if (h && h->GetRuntimeClass()->IsDerivedFrom(MCL_CLASS_RECORD(Holder)))
        static_cast<Versioned *>(t)->holder = static_cast<Holder *>(h);
    }
  }
  std::vector<Tracked *> roots{obj[0]};
  int extra = in.byte() % 4;
  for (int i = 0; i < extra; ++i)
    roots.push_back(pick());

  size_t const stored = live().size();
  CTOV_CMemFile file;
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::store, nBuf);
    for (Tracked *r : roots)
      ar.WriteObject(r);
  }
  FUZZ_CHECK(CTOV_CFile::ERROR_CODE == 0);

  // Everything reachable from the roots is stored once and made once.
  std::vector<CTOV_CObject *> back;
  CTOV_CMemFile src(file.GetData(), unsigned(file.GetLength()),
                    CTOV_CMemFile::borrowBytes);
  {
    CTOV_CArchive ar(&src, CTOV_CArchive::load, nBuf);
    try {
      for (size_t i = 0; i < roots.size(); ++i)
        back.push_back(ar.ReadObject(nullptr));
    } catch (pfm_raise_error const &) {
      fuzz::finding("loading a stored graph raised");
    }
    char c;
    FUZZ_CHECK(ar.Read(&c, 1) == 0); // the whole stream was used
  }
  std::map<CTOV_CObject *, CTOV_CObject *> map;
  for (size_t i = 0; i < roots.size(); ++i)
    compare(roots[i], back[i], map);
  FUZZ_CHECK(live().size() == stored + map.size());
  freeAll();
  return 0;
}

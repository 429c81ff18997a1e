//===- graph_classes.h - Storable classes of the graph tests and fuzzers -===//
//
// A handful of registered classes that together use every part of the
// object-graph layer: Leaf holds values and a string; Holder holds a
// counted list of references to any objects (shared ones, cycles, nulls);
// Derived is a Holder with one more value at a newer schema and a reference
// that must be a Leaf; Versioned has three layouts and reads the older ones
// through GetObjectSchema. Every object keeps itself in a live set, so a run
// can free whatever loading left to it (and check that a failed load freed
// the rest); reach collects what a root refers to, directly or not.
// Destructors delete nothing they refer to, as the archive's
// ownership rule asks. Include this header in exactly one source file of an
// executable: it defines the class records and registers them.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_TESTS_GRAPH_CLASSES_H
#define ZORVAMCL_TESTS_GRAPH_CLASSES_H

#include <cstddef>
#include <vector>

#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_cstring.h>
#include <mcl/object.h>

namespace graph {

class Tracked;

// The tracked objects alive, in an intrusive list: joining and leaving it
// allocates nothing, so it also serves the allocation-failure sweep.
struct LiveList {
  Tracked *head = nullptr;
  std::size_t count = 0;
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
};

inline LiveList &live() {
  static LiveList l;
  return l;
}

class Tracked : public CTOV_CObject {
public:
  Tracked() {
    LiveList &l = live();
    m_pNextLive = l.head;
    if (l.head)
      l.head->m_pPrevLive = this;
    l.head = this;
    ++l.count;
  }
  ~Tracked() override {
    LiveList &l = live();
    if (m_pPrevLive)
      m_pPrevLive->m_pNextLive = m_pNextLive;
    else
      l.head = m_pNextLive;
    if (m_pNextLive)
      m_pNextLive->m_pPrevLive = m_pPrevLive;
    --l.count;
  }
  // The objects this one refers to, in stored order.
  virtual void refs(std::vector<CTOV_CObject *> &) const {}

private:
  Tracked *m_pPrevLive = nullptr;
  Tracked *m_pNextLive = nullptr;
};

// Adds p, when not null, and every object reachable from it through refs
// to seen (a set of CTOV_CObject pointers); each object is visited once, so
// cycles end.
template <class Set> void reach(CTOV_CObject *p, Set &seen) {
  if (!p || !seen.insert(p).second)
    return;
  std::vector<CTOV_CObject *> out;
  static_cast<Tracked *>(p)->refs(out);
  for (CTOV_CObject *q : out)
    reach(q, seen);
}

// Deletes every tracked object still alive; allocates nothing, so it may
// run while memory is exhausted.
inline void freeAll() {
  while (!live().empty())
    delete live().head;
}

class Leaf : public Tracked {
  MCL_DECLARE_STORABLE(Leaf);
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring())
      ar << value << tag << text;
    else
      ar >> value >> tag >> text;
  }
  unsigned long value = 0;
  unsigned char tag = 0;
  CTOV_CString text;
};

class Holder : public Tracked {
  MCL_DECLARE_STORABLE(Holder);
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      ar << name;
      ar.WriteCount(items.size());
      for (CTOV_CObject *p : items)
        ar.WriteObject(p);
    } else {
      ar >> name;
      // Each reference costs at least 4 stream bytes, so a lying count
      // ends with the stream.
      unsigned long const n = ar.ReadCount();
      for (unsigned long i = 0; i < n; ++i)
        items.push_back(ar.ReadObject(nullptr));
    }
  }
  void refs(std::vector<CTOV_CObject *> &out) const override {
    out.insert(out.end(), items.begin(), items.end());
  }
  CTOV_CString name;
  std::vector<CTOV_CObject *> items;
};

class Derived : public Holder {
  MCL_DECLARE_STORABLE(Derived);
  void Serialize(CTOV_CArchive &ar) override {
    Holder::Serialize(ar);
    if (ar.IsStoring()) {
      ar << extra;
      ar.WriteObject(leaf);
    } else {
      if (ar.GetObjectSchema() >= 2)
        ar >> extra;
      leaf = static_cast<Leaf *>(ar.ReadObject(MCL_CLASS_RECORD(Leaf)));
    }
  }
  void refs(std::vector<CTOV_CObject *> &out) const override {
    Holder::refs(out);
    out.push_back(leaf);
  }
  unsigned long extra = 0;
  Leaf *leaf = nullptr;
};

// Schema 1 stored a; 2 added text; 3 added a reference to a Holder.
class Versioned : public Tracked {
  MCL_DECLARE_STORABLE(Versioned);
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      ar << a << text;
      ar.WriteObject(holder);
      return;
    }
    schema = ar.GetObjectSchema();
    ar >> a;
    if (schema >= 2)
      ar >> text;
    if (schema >= 3)
      holder = static_cast<Holder *>(ar.ReadObject(MCL_CLASS_RECORD(Holder)));
  }
  void refs(std::vector<CTOV_CObject *> &out) const override {
    out.push_back(holder);
  }
  unsigned long a = 0;
  CTOV_CString text;
  Holder *holder = nullptr;
  unsigned schema = 0;
};

MCL_IMPLEMENT_STORABLE(Leaf, Tracked, 1);
MCL_IMPLEMENT_STORABLE(Holder, Tracked, 1);
MCL_IMPLEMENT_STORABLE(Derived, Holder, 2);
MCL_IMPLEMENT_STORABLE(Versioned, Tracked, 3);

} // namespace graph

#endif

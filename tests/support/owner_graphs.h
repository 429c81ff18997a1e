//===- owner_graphs.h - Trees whose nodes own their children ----*- C++ -*-===//
//
// One small tree (a root, three children, two grandchildren each, parent
// back pointers) in each style of ownership a loaded graph can have:
//   RawNode     raw pointers that own nothing (the caller frees the tree);
//   UNode       std::unique_ptr children, and std::shared_ptr styles that
//               several nodes share (a style shares its base style too);
//   OwningNode  raw children that its destructor deletes, the class saying
//               MCL_OWNS_LOADED_OBJECTS;
//   PlainOwner  the same destructor without the declaration, loaded by an
//               archive with SetRawPointersOwn(1);
//   Composite   raw pointers inside composite elements (a pair of a Tag
//               pointer and an int) in every container, an optional and a
//               variant, which its destructor deletes; OwningComposite
//               says MCL_OWNS_LOADED_OBJECTS.
// Every object counts itself in liveObjects() (no allocation), so a run
// checks that a failed load deleted exactly what it made, each once (the
// sanitizer build and the allocation sweep's allocator catch a second
// delete). describe() writes a tree's structure, parent links and style
// sharing as text, the model a loaded tree is compared with. Include this
// header in exactly one source file of an executable: it defines the
// records and registers them.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_TESTS_OWNER_GRAPHS_H
#define ZORVAMCL_TESTS_OWNER_GRAPHS_H

#include <deque>
#include <forward_list>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_carcxfer.h>
#include <mcl/mcl_carcxfer_assoc.h>
#include <mcl/mcl_carcxfer_memory.h>
#include <mcl/mcl_carcxfer_seq.h>
#include <mcl/mcl_carcxfer_utility.h>
#include <mcl/object.h>

namespace owners {

inline long &liveObjects() {
  static long n = 0;
  return n;
}

class Counted : public CTOV_CObject {
public:
  Counted() { ++liveObjects(); }
  Counted(Counted const &) = delete;
  Counted &operator=(Counted const &) = delete;
  ~Counted() override { --liveObjects(); }
};

class Style : public Counted {
  MCL_DECLARE_STORABLE(Style);
  std::string name;
  std::shared_ptr<Style> base;
  void Serialize(CTOV_CArchive &ar) override { Transfer(ar, name, base); }
};

class RawNode : public Counted {
  MCL_DECLARE_STORABLE(RawNode);
  std::string name;
  std::vector<RawNode *> kids;
  RawNode *parent = nullptr;
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, name, kids, parent);
  }
};

class UNode : public Counted {
  MCL_DECLARE_STORABLE(UNode);
  std::string name;
  std::shared_ptr<Style> style;
  std::vector<std::unique_ptr<UNode>> kids;
  UNode *parent = nullptr;
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, name, style, kids, parent);
  }
};

// Deletes its children: a loaded tree is released by deleting its root.
class OwnerBase : public Counted {
  MCL_DECLARE_STORABLE(OwnerBase);
  std::string name;
  std::vector<OwnerBase *> kids;
  OwnerBase *parent = nullptr;
  ~OwnerBase() override {
    for (OwnerBase *k : kids)
      delete k;
  }
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, name, kids, parent);
  }
};

class OwningNode : public OwnerBase {
  MCL_DECLARE_STORABLE(OwningNode);
  MCL_OWNS_LOADED_OBJECTS;
};

class PlainOwner : public OwnerBase {
  MCL_DECLARE_STORABLE(PlainOwner);
};

// A named leaf that composite elements point to.
class Tag : public Counted {
  MCL_DECLARE_STORABLE(Tag);
  std::string name;
  void Serialize(CTOV_CArchive &ar) override { Transfer(ar, name); }
};

// Each element a Tag pointer beside a value, so that a load can fail after
// the element's Tag loaded; its destructor deletes every Tag it holds.
class Composite : public Counted {
  MCL_DECLARE_STORABLE(Composite);
  using Item = std::pair<Tag *, int>;
  std::vector<Item> vec;
  std::deque<Item> deq;
  std::list<Item> lst;
  std::forward_list<Item> fwd;
  std::map<int, Item> map;
  std::set<std::pair<int, Tag *>> set;
  std::optional<Item> opt;
  std::variant<int, Item> var;
  std::vector<std::vector<Item>> nested;
  template <class F> void forEach(F f) const {
    for (Item const &e : vec)
      f(e.first, e.second);
    for (Item const &e : deq)
      f(e.first, e.second);
    for (Item const &e : lst)
      f(e.first, e.second);
    for (Item const &e : fwd)
      f(e.first, e.second);
    for (auto const &e : map)
      f(e.second.first, e.first * 1000 + e.second.second);
    for (auto const &e : set)
      f(e.second, e.first);
    if (opt)
      f(opt->first, opt->second);
    if (Item const *p = std::get_if<Item>(&var))
      f(p->first, p->second);
    for (auto const &v : nested)
      for (Item const &e : v)
        f(e.first, e.second);
  }
  ~Composite() override {
    forEach([](Tag *p, int) { delete p; });
  }
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, vec, deq, lst, fwd, map, set, opt, var, nested);
  }
};

class OwningComposite : public Composite {
  MCL_DECLARE_STORABLE(OwningComposite);
  MCL_OWNS_LOADED_OBJECTS;
};

MCL_IMPLEMENT_STORABLE(Style, CTOV_CObject, 1);
MCL_IMPLEMENT_STORABLE(Tag, CTOV_CObject, 1);
MCL_IMPLEMENT_STORABLE(Composite, CTOV_CObject, 1);
MCL_IMPLEMENT_STORABLE(OwningComposite, Composite, 1);
MCL_IMPLEMENT_STORABLE(RawNode, CTOV_CObject, 1);
MCL_IMPLEMENT_STORABLE(UNode, CTOV_CObject, 1);
MCL_IMPLEMENT_STORABLE(OwnerBase, CTOV_CObject, 1);
MCL_IMPLEMENT_STORABLE(OwningNode, OwnerBase, 1);
MCL_IMPLEMENT_STORABLE(PlainOwner, OwnerBase, 1);

// The tree's names: the root "r", children "r0".."r2", grandchildren
// "r00".."r21".
template <class Node, class Make, class Add>
Node *buildTree(Make make, Add add) {
  Node *root = make("r");
  for (int i = 0; i < 3; ++i) {
    std::string const n = "r" + std::to_string(i);
    Node *kid = make(n);
    for (int j = 0; j < 2; ++j)
      add(kid, make(n + std::to_string(j)));
    add(root, kid);
  }
  return root;
}

inline RawNode *rawTree() {
  return buildTree<RawNode>(
      [](std::string const &n) {
        auto *p = new RawNode;
        p->name = n;
        return p;
      },
      [](RawNode *parent, RawNode *kid) {
        kid->parent = parent;
        parent->kids.push_back(kid);
      });
}

inline void freeRaw(RawNode *p) {
  if (!p)
    return;
  for (RawNode *k : p->kids)
    freeRaw(k);
  delete p;
}

template <class Owner> Owner *owningTree() {
  return buildTree<Owner>(
      [](std::string const &n) {
        auto *p = new Owner;
        p->name = n;
        return p;
      },
      [](Owner *parent, Owner *kid) {
        kid->parent = parent;
        parent->kids.push_back(kid);
      });
}

inline Tag *newTag(std::string const &name) {
  auto *p = new Tag;
  p->name = name;
  return p;
}

// Two elements in each container of a Composite (one in the optional and
// the variant), each with its own Tag.
template <class C> C *compositeOf() {
  auto *c = new C;
  int k = 0;
  auto item = [&](char const *what) {
    ++k;
    return std::make_pair(newTag(what + std::to_string(k)), k);
  };
  for (int i = 0; i < 2; ++i) {
    c->vec.push_back(item("v"));
    c->deq.push_back(item("d"));
    c->lst.push_back(item("l"));
    c->fwd.push_front(item("f"));
    c->map.emplace(k + 1, item("m"));
    Composite::Item const s = item("s");
    c->set.emplace(s.second, s.first);
    c->nested.push_back({item("n"), item("n")});
  }
  c->opt = item("o");
  c->var = item("a");
  return c;
}

// A Composite's content as text: each Tag's name and its value, in order.
inline std::string describe(Composite const *c) {
  if (!c)
    return "null";
  std::string out;
  c->forEach([&](Tag const *p, int n) {
    out += (p ? p->name : std::string("null")) + "=" + std::to_string(n) + " ";
  });
  return out;
}

// Styles: "base", and "warm" and "cold" both built on it; node k of the
// tree (in building order) takes warm, cold or none in turn.
inline std::unique_ptr<UNode> uniqueTree() {
  auto base = std::make_shared<Style>();
  base->name = "base";
  auto warm = std::make_shared<Style>(), cold = std::make_shared<Style>();
  warm->name = "warm", cold->name = "cold";
  warm->base = base, cold->base = base;
  int k = 0;
  UNode *root = buildTree<UNode>(
      [&](std::string const &n) {
        auto *p = new UNode;
        p->name = n;
        int const s = k++ % 3;
        p->style = s == 0 ? warm : s == 1 ? cold : nullptr;
        return p;
      },
      [](UNode *parent, UNode *kid) {
        kid->parent = parent;
        parent->kids.emplace_back(kid);
      });
  return std::unique_ptr<UNode>(root);
}

// The structure as text: each node's name, whether its parent link is
// right, and its style's name, base and place among the styles met so far
// (so that two nodes naming one style object, sharing one control block,
// read alike, and copies would not).
struct StyleSeen {
  std::vector<std::shared_ptr<Style>> styles;
  std::string of(std::shared_ptr<Style> const &s) {
    if (!s)
      return "-";
    for (std::size_t i = 0; i < styles.size(); ++i)
      if (styles[i].get() == s.get()) {
        bool const oneBlock =
            !styles[i].owner_before(s) && !s.owner_before(styles[i]);
        return "#" + std::to_string(i) + (oneBlock ? "" : "(copy)");
      }
    styles.push_back(s);
    std::string const here = s->name + "#" + std::to_string(styles.size() - 1);
    return here + "<" + of(s->base) + ">";
  }
};

template <class Node>
void describeNode(Node const *p, Node const *parent, StyleSeen &seen,
                  std::string &out) {
  if (!p) {
    out += "null ";
    return;
  }
  out += p->name + (p->parent == parent ? "" : "(bad parent)");
  if constexpr (std::is_same_v<Node, UNode>)
    out += ":" + seen.of(p->style);
  out += "[";
  for (auto const &k : p->kids) {
    if constexpr (std::is_same_v<Node, UNode>)
      describeNode<Node>(k.get(), p, seen, out);
    else
      describeNode<Node>(k, p, seen, out);
  }
  out += "] ";
}

template <class Node> std::string describe(Node const *root) {
  StyleSeen seen;
  std::string out;
  describeNode<Node>(root, nullptr, seen, out);
  return out;
}

} // namespace owners

#endif

// The classes of examples/storable_roundtrip.cpp written for
// Boost.Serialization (binary archive), to compare how many lines of
// serialization code each library needs for the same program: a base class
// and two derived classes, shared references, cycles, an object array, a
// string-keyed map and a schema bump (Leaf version 2 adds m_bPinned). It
// stores the same graph, loads it back and says whether the two match.
// tools/count-serialize-lines.sh counts the lines between the
// "serialization begin" and "serialization end" markers.
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

class Node {
public:
  virtual ~Node() = default;
  std::string m_name;
  std::int32_t m_nWeight = 0;
  Node *m_pPartner = nullptr; // shared, and part of a cycle

  // serialization begin
  template <class A> void serialize(A &ar, unsigned) {
    ar &m_name &m_nWeight &m_pPartner;
  }
  // serialization end
};

class Leaf : public Node {
public:
  std::vector<std::uint16_t> m_samples;
  bool m_bPinned = false; // new in version 2

  // serialization begin
  template <class A> void serialize(A &ar, unsigned version) {
    ar &boost::serialization::base_object<Node>(*this) & m_samples;
    if (version >= 2)
      ar &m_bPinned;
  }
  // serialization end
};

class Group : public Node {
public:
  std::vector<Node *> m_members;      // the object array
  std::map<std::string, int> m_index; // member name -> position

  // serialization begin
  template <class A> void serialize(A &ar, unsigned) {
    ar &boost::serialization::base_object<Node>(*this) & m_members &m_index;
  }
  // serialization end
};

// serialization begin
BOOST_CLASS_EXPORT(Leaf)
BOOST_CLASS_EXPORT(Group)
BOOST_CLASS_VERSION(Leaf, 2)
// serialization end

namespace {

Leaf *makeLeaf(char const *name, std::int32_t weight,
               std::vector<std::uint16_t> samples, bool pinned) {
  auto *leaf = new Leaf;
  leaf->m_name = name;
  leaf->m_nWeight = weight;
  leaf->m_samples = std::move(samples);
  leaf->m_bPinned = pinned;
  return leaf;
}

void add(Group *group, Node *member) {
  group->m_index[member->m_name] = int(group->m_members.size());
  group->m_members.push_back(member);
}

Group *buildGraph() {
  auto *root = new Group;
  root->m_name = "root";
  root->m_nWeight = -1;
  auto *inner = new Group;
  inner->m_name = "inner";
  inner->m_nWeight = 70000;
  inner->m_pPartner = root;
  Leaf *alpha = makeLeaf("alpha", 3, {1, 2, 65535}, false);
  Leaf *beta = makeLeaf("beta", -40, {}, true);
  alpha->m_pPartner = beta;
  beta->m_pPartner = alpha;
  add(root, alpha);
  add(root, beta);
  add(root, inner);
  add(inner, beta);
  add(inner, alpha);
  return root;
}

void collect(Node *n, std::vector<Node *> &all) {
  for (Node *m : all)
    if (m == n)
      return;
  all.push_back(n);
  if (n->m_pPartner)
    collect(n->m_pPartner, all);
  if (auto *group = dynamic_cast<Group *>(n))
    for (Node *member : group->m_members)
      collect(member, all);
}

std::string picture(Node *root) {
  std::vector<Node *> all;
  collect(root, all);
  auto ref = [&](Node const *p) {
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i] == p)
        return "#" + std::to_string(i);
    return std::string("none");
  };
  std::string out;
  for (Node const *n : all) {
    out += ref(n) + " '" + n->m_name + "' weight " +
           std::to_string(n->m_nWeight) + ", partner " + ref(n->m_pPartner);
    if (auto const *leaf = dynamic_cast<Leaf const *>(n)) {
      out += ", samples";
      for (std::uint16_t s : leaf->m_samples)
        out += " " + std::to_string(s);
      out += leaf->m_bPinned ? ", pinned" : ", not pinned";
    }
    if (auto const *group = dynamic_cast<Group const *>(n)) {
      out += ", members";
      for (Node const *member : group->m_members)
        out += " " + ref(member);
      out += ", index";
      for (auto const &[name, position] : group->m_index)
        out += " " + name + "=" + std::to_string(position);
    }
    out += "\n";
  }
  return out;
}

void release(Node *root) {
  std::vector<Node *> all;
  collect(root, all);
  for (Node *n : all)
    delete n;
}

} // namespace

int main() {
  Node *root = buildGraph();
  std::stringstream stream;
  {
    boost::archive::binary_oarchive oa(stream);
    oa << root;
  }
  Node *loaded = nullptr;
  {
    boost::archive::binary_iarchive ia(stream);
    ia >> loaded;
  }
  std::string const stored = picture(root), back = picture(loaded);
  std::printf("Boost.Serialization, binary archive, %zu bytes:\n%s",
              stream.str().size(), back.c_str());
  std::printf("the loaded graph %s the stored one\n",
              stored == back ? "matches" : "DIFFERS from");
  release(root);
  release(loaded);
  return stored == back ? 0 : 1;
}

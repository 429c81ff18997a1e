// A small object graph stored by one program and loaded by another: a base
// class and two derived storable classes, references shared between
// objects, two cycles, an object array and a string-keyed map in each group,
// and a schema bump. The same source builds the older program (schema 1 of
// Leaf, without m_bPinned) and the newer one (schema 2), so
//
//   zorvamcl_roundtrip_v1 store graph.arc
//   zorvamcl_roundtrip_v2 load graph.arc
//
// loads a file of older code with newer code. `load` rebuilds the graph that
// `store` stored, as the loading program's schema sees it, and says whether
// the loaded graph matches it.
//
// The storable classes use Transfer and `ar &` (mcl_carcxfer.h): one
// Serialize per class, for both directions. The code between the
// "serialization begin" and "serialization end" lines is what
// tools/count-serialize-lines.sh counts; bench/usability holds the same
// classes written for Boost.Serialization and cereal.
#include <mcl/mcl_carctrace.h>
#include <mcl/zorvamcl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef ROUNDTRIP_LEAF_SCHEMA
#define ROUNDTRIP_LEAF_SCHEMA 2
#endif

namespace {

using NameIndex = CTOV_CMap<fxStr, const char *, int, int>;

class Node : public CTOV_CObject {
public:
  std::string m_name;
  std::int32_t m_nWeight = 0;
  Node *m_pPartner = nullptr; // shared, and part of a cycle

  // serialization begin
  MCL_DECLARE_STORABLE(Node);
  void Serialize(CTOV_CArchive &ar) override {
    Transfer(ar, m_name, m_nWeight, m_pPartner);
  }
  // serialization end
};

class Leaf : public Node {
public:
  std::vector<std::uint16_t> m_samples;
  bool m_bPinned = false; // new in schema 2; files of schema 1 lack it

  // serialization begin
  MCL_DECLARE_STORABLE(Leaf);
  void Serialize(CTOV_CArchive &ar) override {
    Node::Serialize(ar);
    ar &m_samples;
#if ROUNDTRIP_LEAF_SCHEMA >= 2
    if (ar.IsStoring() || ar.GetObjectSchema() >= 2)
      ar &m_bPinned;
#endif
  }
  // serialization end
};

class Group : public Node {
public:
  CTOV_CObArray m_members; // the array's element objects are stored too
  NameIndex m_index{8};    // member name -> position in m_members

  // serialization begin
  MCL_DECLARE_STORABLE(Group);
  void Serialize(CTOV_CArchive &ar) override {
    Node::Serialize(ar);
    Transfer(ar, m_members, m_index);
  }
  // serialization end
};

// serialization begin
MCL_IMPLEMENT_STORABLE(Node, CTOV_CObject, 1);
MCL_IMPLEMENT_STORABLE(Leaf, Node, ROUNDTRIP_LEAF_SCHEMA);
MCL_IMPLEMENT_STORABLE(Group, Node, 1);
// serialization end

// ---- the graph ----

Leaf *makeLeaf(char const *name, std::int32_t weight,
               std::vector<std::uint16_t> samples, bool pinned) {
  auto *leaf = new Leaf;
  leaf->m_name = name;
  leaf->m_nWeight = weight;
  leaf->m_samples = std::move(samples);
  leaf->m_bPinned = ROUNDTRIP_LEAF_SCHEMA >= 2 && pinned;
  return leaf;
}

void add(Group *group, Node *member) {
  group->m_index.SetAt(member->m_name.c_str(), group->m_members.GetSize());
  group->m_members.InsertAt(group->m_members.GetSize(), member);
}

// root [alpha, beta, inner]; inner [beta, alpha]: alpha and beta are shared
// by both groups and partners of each other, and inner's partner is root.
// beta is pinned when bStoredWithPins is set and the program knows the flag.
Group *buildGraph(bool bStoredWithPins) {
  auto *root = new Group;
  root->m_name = "root";
  root->m_nWeight = -1;
  auto *inner = new Group;
  inner->m_name = "inner";
  inner->m_nWeight = 70000;
  inner->m_pPartner = root;
  Leaf *alpha = makeLeaf("alpha", 3, {1, 2, 65535}, false);
  Leaf *beta = makeLeaf("beta", -40, {}, bStoredWithPins);
  alpha->m_pPartner = beta;
  beta->m_pPartner = alpha;
  add(root, alpha);
  add(root, beta);
  add(root, inner);
  add(inner, beta);
  add(inner, alpha);
  return root;
}

// Every object of a graph once, in the order of first meeting (a node, its
// partner, then a group's members).
void collect(Node *n, std::vector<Node *> &all) {
  for (Node *m : all)
    if (m == n)
      return;
  all.push_back(n);
  if (n->m_pPartner)
    collect(n->m_pPartner, all);
  if (auto *group = dynamic_cast<Group *>(n))
    for (CTOV_CObject *member : group->m_members)
      collect(static_cast<Node *>(member), all);
}

// A text picture of the graph in which every reference is the index of the
// object referred to, so equal pictures mean equal graphs.
std::string picture(Node *root) {
  std::vector<Node *> all;
  collect(root, all);
  auto ref = [&](CTOV_CObject const *p) {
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
      for (CTOV_CObject *member : group->m_members)
        out += " " + ref(member);
      out += ", index";
      for (auto const &[name, position] : group->m_index)
        out += " " + std::string(name.c_str()) + "=" + std::to_string(position);
    }
    out += "\n";
  }
  return out;
}

// The owner of a graph releases its objects, each once.
void release(Node *root) {
  std::vector<Node *> all;
  collect(root, all);
  for (Node *n : all)
    delete n;
}

// The picture of the graph that `store` stores; bStoredWithPins false gives
// the graph a newer program sees in the file of an older one.
std::string expectedPicture(bool bStoredWithPins) {
  Node *expected = buildGraph(bStoredWithPins);
  std::string p = picture(expected);
  release(expected);
  return p;
}

int store(char const *path) {
  CTOV_CFile file;
  CTOV_CFileException error;
  if (!file.Open(path, CTOV_CFile::openCreate, &error)) {
    std::printf("%s: %s\n", path, error.m_strMessage.m_pszText);
    return 1;
  }
  Node *root = buildGraph(true);
  int failed;
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::store);
    ar &root;
    ar.Close();
    failed = ar.IsFailed();
  }
  file.Close();
  std::printf("stored with Leaf schema %d:\n%s", ROUNDTRIP_LEAF_SCHEMA,
              picture(root).c_str());
  release(root);
  if (failed)
    std::printf("%s: writing failed\n", path);
  return failed;
}

int load(char const *path) {
  CTOV_CFile file;
  CTOV_CFileException error;
  if (!file.Open(path, 0, &error)) {
    std::printf("%s: %s\n", path, error.m_strMessage.m_pszText);
    return 1;
  }
  Node *root = nullptr;
  CTOV_CRaiseFrame frame;
  int const ok = frame.Run([&] {
    CTOV_CArchive ar(&file, CTOV_CArchive::load);
    ar &root;
  });
  file.Close();
  if (!ok) {
    std::printf("%s: loading failed with code %d\n", path, frame.m_nCode);
    return 1;
  }
  std::string const loaded = picture(root);
  std::printf("loaded by Leaf schema %d:\n%s", ROUNDTRIP_LEAF_SCHEMA,
              loaded.c_str());
  // A schema-1 Leaf has no m_bPinned: read by schema 2, the one pinned
  // leaf of the stored graph comes back unpinned.
  bool const fromNewer = loaded == expectedPicture(true);
  bool const fromOlder = loaded == expectedPicture(false);
  release(root);
  if (fromNewer)
    std::printf("the loaded graph matches the stored one\n");
  else if (fromOlder)
    std::printf("the loaded graph matches the stored one, read from an "
                "older schema (beta not pinned)\n");
  else
    std::printf("the loaded graph DIFFERS from the stored one\n");
  return fromNewer || fromOlder ? 0 : 1;
}

// The round-trip check of every class (AfxCheckRoundTrip, one call per
// object of the graph, each with what it refers to), as a test suite runs
// it: silent when every Serialize loads what it stores.
int check() {
  Node *root = buildGraph(true);
  std::vector<Node *> all;
  collect(root, all);
  std::string report;
  for (Node *n : all)
    report += AfxCheckRoundTrip(n).m_strReport;
  release(root);
  std::printf("%s", report.empty() ? "each class loads what it stores\n"
                                   : report.c_str());
  return report.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "check") == 0)
    return check();
  if (argc != 3 || (std::strcmp(argv[1], "store") != 0 &&
                    std::strcmp(argv[1], "load") != 0)) {
    std::printf("usage: %s store|load FILE, or %s check\n", argv[0], argv[0]);
    return 2;
  }
  return std::strcmp(argv[1], "store") == 0 ? store(argv[2]) : load(argv[2]);
}

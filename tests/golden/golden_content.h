//===- golden_content.h - What the checked-in archive files hold -*- C++ -*-===//
//
// The stores behind tests/data/*.arc. The files were written on x86-64 by
// zorvamcl_write_golden (tests/golden/write_golden.cpp) with these same
// functions; golden_files_test stores them again on the host it runs on and
// compares the bytes with the files, and loads the files and checks what
// they hold. The contents reach every encoding whose bytes could depend on
// the host: 4-byte values at both ends of their range, bytes above 0x7F,
// counts and string lengths in each of their forms, texts with bytes above
// 0x7F and NUL, the object array's records, the string map's hash order,
// and an object graph with shared objects, a cycle, nulls, a derived class
// and class records. Include in one source file of an executable: it takes
// the graph classes (and their registration) from fuzz/graph_classes.h.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_TESTS_GOLDEN_CONTENT_H
#define ZORVAMCL_TESTS_GOLDEN_CONTENT_H

#include <climits>
#include <string>

#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cmap.h>
#include <mcl/object.h>

#include "graph_classes.h"

namespace golden {

using NameMap = CTOV_CMap<fxStr, const char *, int, int>;

// The value layer, in this order: 4-byte values, bytes, counts, strings
// (one per length form), a run of strings, a text, and an object array of
// two elements.
inline unsigned long const kValues[] = {0UL, 1UL, 0xFFFFUL, 0x12345678UL,
                                        0x80000000UL, 0xFFFFFFFFUL};
inline unsigned char const kBytes[] = {0x00, 0x7F, 0x80, 0xE9, 0xFF};
inline unsigned long const kCounts[] = {0UL, 0xFFFEUL, 0xFFFFUL, 70000UL};

// A text of n bytes c.
inline CTOV_CString repeated(int n, char c) {
  std::string const s(static_cast<std::size_t>(n), c);
  return CTOV_CString(s.c_str(), n);
}

// Texts whose lengths take the 1-byte form (up to 254) and the 5-byte form
// (255 on), with a NUL and bytes above 0x7F inside.
inline CTOV_CString stringAt(int i) {
  switch (i) {
  case 0:
    return CTOV_CString();
  case 1:
    return CTOV_CString("caf\xE9 \xFF\x80", 7);
  case 2:
    return CTOV_CString("a\0b", 3);
  case 3:
    return repeated(254, 'x');
  default:
    return repeated(300, 'y');
  }
}
constexpr int kStrings = 5;

inline void storeValues(CTOV_CArchive &ar) {
  for (unsigned long v : kValues)
    ar << v;
  for (unsigned char b : kBytes)
    ar << b;
  for (unsigned long n : kCounts)
    ar.WriteCount(n);
  for (int i = 0; i < kStrings; ++i)
    ar << stringAt(i);
  CTOV_CString run[3] = {CTOV_CString("one"), CTOV_CString("\xE9"),
                         CTOV_CString("")};
  SerializeElements(ar, run, 3);
  ar.WriteString("a text\n");
  CTOV_CObject a, b;
  CTOV_CObArray objects;
  objects.InsertAt(0, &a, 1);
  objects.InsertAt(1, &b, 1);
  objects.Serialize(ar);
}

// Keys whose hashes spread over the 17 buckets and share some, so the stored
// order is the hash order; values at the ends of int's range.
struct Entry {
  char const *key;
  int value;
};
inline Entry const kEntries[] = {
    {"page", 1},         {"frame", 2},   {"dot", 4},      {"", 0},
    {"a", -1},           {"ba", INT_MIN}, {"\xE9", INT_MAX}, {"caf\xE9", 233},
    {"a longer key", 0x12345678},
};

inline void fillMap(NameMap &m) {
  for (Entry const &e : kEntries)
    m.SetAt(e.key, e.value);
}

// The graph: a Holder "root" holding a Leaf, the same Leaf again, a null, a
// second Leaf with a 300-byte text, a Derived that holds root (a cycle) and
// refers to the first Leaf, and a Versioned that refers to the Derived.
struct Graph {
  graph::Holder *root = nullptr;
  graph::Leaf *first = nullptr;
  graph::Leaf *second = nullptr;
  graph::Derived *derived = nullptr;
  graph::Versioned *versioned = nullptr;
};

inline Graph makeGraph() {
  Graph g;
  g.root = new graph::Holder;
  g.root->name = "root";
  g.first = new graph::Leaf;
  g.first->value = 0x12345678UL;
  g.first->tag = 0xAB;
  g.first->text = "first leaf";
  g.second = new graph::Leaf;
  g.second->value = 0xFFFFFFFFUL;
  g.second->tag = 0x80;
  g.second->text = repeated(300, 'z');
  g.derived = new graph::Derived;
  g.derived->name = "d\xE9riv\xE9";
  g.derived->items = {g.root};
  g.derived->extra = 0xCAFEBABEUL;
  g.derived->leaf = g.first;
  g.versioned = new graph::Versioned;
  g.versioned->a = 7;
  g.versioned->text = "three";
  g.versioned->holder = g.derived;
  g.root->items = {g.first, g.first, nullptr, g.second, g.derived,
                   g.versioned};
  return g;
}

inline void storeGraph(CTOV_CArchive &ar, Graph const &g) {
  ar.WriteObject(g.root);
}

} // namespace golden

#endif

//===- golden_content.h - What the checked-in archive files hold -===//
//
// The stores behind tests/data/*.arc. The files were written on x86-64 by
// zorvamcl_write_golden (tests/golden/write_golden.cpp) with these same
// functions; golden_files_test stores them again on the host it runs on and
// compares the bytes with the files, and loads the files and checks what
// they hold (types.arc: every Transfer form of the standard types and of
// the library's value types). The contents reach every encoding whose bytes
// could depend on the host: 4-byte values at both ends of their range, bytes
// above 0x7F, counts and string lengths in each of their forms, texts with
// bytes above 0x7F and NUL, the object array's records, the string map's hash
// order, and an object graph with shared objects, a cycle, nulls, a derived
// class and class records. Include in one source file of an executable: it
// takes the graph classes (and their registration) from graph_classes.h of
// tests/support.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_TESTS_GOLDEN_CONTENT_H
#define ZORVAMCL_TESTS_GOLDEN_CONTENT_H

#include <array>
#include <bitset>
#include <chrono>
#include <climits>
#include <complex>
#include <cstdint>
#include <cstring>
#include <deque>
#include <forward_list>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcxfer.h>
#include <mcl/mcl_carcxfer_assoc.h>
#include <mcl/mcl_carcxfer_chrono.h>
#include <mcl/mcl_carcxfer_scalar.h>
#include <mcl/mcl_carcxfer_seq.h>
#include <mcl/mcl_carcxfer_utility.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_coll.h>
#include <mcl/object.h>

#include "graph_classes.h"

namespace golden {

using NameMap = CTOV_CMap<fxStr, const char *, int, int>;

// The value layer, in this order: 4-byte values, bytes, counts, strings
// (one per length form), a run of strings, a text, and an object array of
// two elements.
inline unsigned long const kValues[] = {
    0UL, 1UL, 0xFFFFUL, 0x12345678UL, 0x80000000UL, 0xFFFFFFFFUL};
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
    {"page", 1},       {"frame", 2},     {"dot", 4},
    {"", 0},           {"a", -1},        {"ba", INT_MIN},
    {"\xE9", INT_MAX}, {"caf\xE9", 233}, {"a longer key", 0x12345678},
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
  g.root->items = {g.first, g.first, nullptr, g.second, g.derived, g.versioned};
  return g;
}

inline void storeGraph(CTOV_CArchive &ar, Graph const &g) {
  ar.WriteObject(g.root);
}

// A struct of a type its user cannot change, stored by a free Serialize.
struct Point {
  double x = 0;
  std::int16_t y = 0;
};
inline void Serialize(CTOV_CArchive &ar, Point &p) { Transfer(ar, p.x, p.y); }

// One member of every Transfer form beside those of values.arc, in the
// order of the byte-form table of mcl_carcxfer.h. The unordered containers
// hold one entry each, since their order follows the host's hash.
struct Types {
  float f = -1.5f;
  float fNan = 0; // a NaN with a payload, set below
  double d = 0.1;
  double dSubnormal = 0; // the smallest subnormal, set below
  double dNegZero = -0.0;
  std::complex<double> c{1.0, -std::numeric_limits<double>::infinity()};
  std::bitset<12> bits{0xABC};
  std::array<std::int32_t, 3> ai{{-1, 0x7FFFFFFF, 2}};
  float af[2] = {0.5f, -0.0f};
  std::uint8_t grid[2][2] = {{1, 2}, {3, 0xFF}};
  std::pair<std::int16_t, std::string> p{-300, "pair"};
  std::tuple<bool, unsigned long long, std::string> t{true, 0, "tuple"};
  std::optional<std::string> empty;
  std::optional<std::int32_t> full = -7;
  std::variant<std::int32_t, std::string, double> v = std::string("var");
  std::deque<std::int16_t> dq{1, -1, 32767};
  std::list<std::string> l{"", "\xE9", std::string("a\0b", 3)};
  std::forward_list<char> fl{'x', 'y'};
  std::vector<float> vf{1.0f, -2.5f, 1e-40f};
  std::vector<double> vd{3.0, -0.25};
  std::vector<std::uint32_t> vu{0, 0xFFFFFFFFu, 70000};
  std::set<std::int32_t> s{5, -5, 0};
  std::multiset<std::string> ms{"b", "a", "b"};
  std::map<std::string, std::int32_t> m{{"one", 1}, {"", INT_MIN}};
  std::multimap<std::uint8_t, bool> mm{{2, true}, {2, false}, {1, true}};
  std::unordered_set<std::uint32_t> us{0xCAFEu};
  std::unordered_multiset<std::int8_t> ums{-8};
  std::unordered_map<std::string, double> um{{"u", 2.5}};
  std::unordered_multimap<std::int32_t, std::string> umm{{-1, "um"}};
  std::chrono::milliseconds ms2{-1500};
  std::chrono::duration<double> secs{0.75};
  std::chrono::system_clock::time_point when{std::chrono::seconds(1700000000)};
  CTOV_CTime time{-2};
  CTOV_CTimeSpan span{90061};
  std::vector<Point> points{{1.5, -2}, {0, 7}};
  std::map<std::string, std::vector<std::optional<Point>>> nested{
      {"k", {Point{2, 3}, std::nullopt}}};
  CTOV_CStringArray strings;

  Types() {
    std::uint32_t const nan = 0x7FC0BEEFu;
    std::memcpy(&fNan, &nan, 4);
    std::uint64_t const sub = 1;
    std::memcpy(&dSubnormal, &sub, 8);
    strings.Add("one");
    strings.Add("");
    strings.Add("\xE9t\xE9");
    std::get<1>(t) = 0x0123456789ABCDEFull;
  }
  void transfer(CTOV_CArchive &ar) {
    Transfer(ar, f, fNan, d, dSubnormal, dNegZero, c, bits, ai, af, grid, p, t,
             empty, full, v, dq, l, fl, vf, vd, vu, s, ms, m, mm, us, ums, um,
             umm, ms2, secs, when, time, span, points, nested, strings);
  }
};

inline void storeTypes(CTOV_CArchive &ar) {
  Types t;
  t.transfer(ar);
}

} // namespace golden

#endif

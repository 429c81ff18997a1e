//===- bench_cstring.cpp - CTOV_CString beside std::string ----------------===//
//
// Construct, copy, assign, append one character and 64 characters (16 and
// 1024 times to a fresh string), append two counted bytes (Concat with a
// length, append with a length) 4096 and 65536 times, so that a cost that
// grows with the text shows as a ratio that grows with n, Find and Compare,
// each operation on CTOV_CString and std::string paired per round (paired.h).
// The appends check the final length, Find and Compare their answers.
//
//===----------------------------------------------------------------------===//
#include <string>

#include <mcl/mcl_cstring.h>

#include "bench_common.h"
#include "paired.h"

namespace {

// 55 characters, beyond the inline buffer of the common std::string implementations, so both types
// have to deal with heap storage. findText relies on "lazy" starting at offset 35: change the text
// and that number must change too.
char const kText[] = "The quick brown fox jumps over the lazy dog, twice over";
// The append benchmarks keep only the pointer from c_str(), so this string must stay unmodified
// and outlive them. It must also stay above registered, whose initializer reads it; within one
// source file, initialization follows the order of definition.
std::string const k64(64, 'x');

using Std = std::string;
using Mcl = CTOV_CString;

std::size_t lengthOf(CTOV_CString const &s) {
  return std::size_t(s.GetLength());
}
std::size_t lengthOf(std::string const &s) { return s.size(); }
int find(CTOV_CString const &s, char const *p) { return s.Find(p); }
// npos becomes -1 explicitly, so a miss is a well-defined int rather than a narrowed size_t.
int find(std::string const &s, char const *p) {
  auto at = s.find(p);
  return at == std::string::npos ? -1 : int(at);
}
int compare(CTOV_CString const &a, CTOV_CString const &b) {
  return a.Compare(b);
}
// Only the sign of the result, or its being zero, is meaningful; compareText tests for zero alone.
int compare(std::string const &a, std::string const &b) { return a.compare(b); }

template <class S> bench::Comparison::Body construct() {
  return [](std::int64_t reps) {
    return bench::timeLoop(reps, [] {
      // The string dies at the end of each pass, so its destruction is timed along with its
      // construction.
      S s(kText);
      benchmark::DoNotOptimize(s);
    });
  };
}

template <class S> bench::Comparison::Body copy() {
  return [](std::int64_t reps) {
    S const src(kText);
    return bench::timeLoop(reps, [&] {
      S s(src);
      benchmark::DoNotOptimize(s);
    });
  };
}

template <class S> bench::Comparison::Body assign() {
  return [](std::int64_t reps) {
    S const src(kText);
    // dst outlives the loop: only the first pass replaces "short", and every later one assigns
    // over a text of the same length.
    S dst("short");
    double const t = bench::timeLoop(reps, [&] {
      dst = src;
      benchmark::DoNotOptimize(dst);
    });
    bench::expect(lengthOf(dst) == sizeof kText - 1, "wrong length");
    return t;
  };
}

// Appending one character, or 64, n times to a fresh string.
template <class S>
bench::Comparison::Body append(std::int64_t n, char const *piece) {
  // The closure holds the pointer, not the characters, so piece must stay valid until the
  // benchmark has run.
  return [n, piece](std::int64_t reps) {
    std::size_t len = 0;
    double const t = bench::timeLoop(reps, [&] {
      // A new string per pass makes every pass pay for the whole growth from empty.
      S s("");
      for (std::int64_t i = 0; i < n; ++i)
        s += piece;
      benchmark::DoNotOptimize(s);
      len = lengthOf(s);
    });
    // With n = 1024 and the 64-character piece this is 65536. Only the last pass's length is
    // checked, outside the timed part.
    bench::expect(len == std::size_t(n) * std::strlen(piece), "wrong length");
    return t;
  };
}

void appendCounted(CTOV_CString &s, char const *p, int n) { s.Concat(p, n); }
void appendCounted(std::string &s, char const *p, int n) {
  s.append(p, std::size_t(n));
}

// Appending two bytes given with their length n times to a fresh string.
template <class S> bench::Comparison::Body appendTwo(std::int64_t n) {
  return [n](std::int64_t reps) {
    std::size_t len = 0;
    double const t = bench::timeLoop(reps, [&] {
      // As in append, growth starts from empty in each pass, but here the piece's length is handed
      // over instead of being found by a scan for the terminator.
      S s("");
      for (std::int64_t i = 0; i < n; ++i)
        appendCounted(s, "xy", 2);
      benchmark::DoNotOptimize(s);
      len = lengthOf(s);
    });
    bench::expect(len == std::size_t(n) * 2, "wrong length");
    return t;
  };
}

template <class S> bench::Comparison::Body findText() {
  return [](std::int64_t reps) {
    S const s(kText);
    int at = 0;
    double const t = bench::timeLoop(reps, [&] {
      at = find(s, "lazy");
      benchmark::DoNotOptimize(at);
    });
    bench::expect(at == 35, "Find answered wrong");
    return t;
  };
}

template <class S> bench::Comparison::Body compareText() {
  return [](std::int64_t reps) {
    // Two separately built equal texts: no early difference can end the comparison.
    S const a(kText), b(kText);
    // Starts at a wrong answer, so the check below cannot pass unless compare has stored its
    // result.
    int r = 1;
    double const t = bench::timeLoop(reps, [&] {
      r = compare(a, b);
      benchmark::DoNotOptimize(r);
    });
    bench::expect(r == 0, "Compare answered wrong");
    return t;
  };
}

char const kMcl[] = "CTOV_CString";
char const kStd[] = "std::string";

// Takes the factories rather than finished bodies; they are called when the benchmark runs, not
// when it is registered.
void pair(std::string const &name, bench::Comparison::Body (*mcl)(),
          bench::Comparison::Body (*std)()) {
  bench::compare(name,
                 [mcl, std](benchmark::State &st, std::string const &full) {
                   // Each pass does a single operation, hence a count of 1, where pairAppend
                   // passes its n appends.
                   bench::Comparison c(st, full, 1);
                   c.add("Mcl", kMcl, mcl());
                   c.add("Std", kStd, std());
                   c.run();
                 });
}

void pairAppend(std::string const &name, std::int64_t n, char const *piece) {
  bench::compare(name + "/" + std::to_string(n),
                 [n, piece](benchmark::State &st, std::string const &full) {
                   bench::Comparison c(st, full, n);
                   c.add("Mcl", kMcl, append<Mcl>(n, piece));
                   c.add("Std", kStd, append<Std>(n, piece));
                   c.run();
                 });
}

// Initializing this variable registers the benchmarks as a side effect; the value itself is
// unused.
[[maybe_unused]] int const registered = [] {
  pair("CString_construct", construct<Mcl>, construct<Std>);
  pair("CString_copy", copy<Mcl>, copy<Std>);
  pair("CString_assign", assign<Mcl>, assign<Std>);
  for (std::int64_t n : {16, 1024}) {
    pairAppend("CString_appendChar", n, "c");
    pairAppend("CString_append64", n, k64.c_str());
  }
  // The sizes are 16 times apart: if each append walked the existing text, the cost per append
  // would grow about 16 times and the total about 256 times.
  for (std::int64_t n : {4096, 65536})
    bench::compare("CString_appendCounted/" + std::to_string(n),
                   [n](benchmark::State &st, std::string const &full) {
                     bench::Comparison c(st, full, n);
                     c.add("Mcl", kMcl, appendTwo<Mcl>(n));
                     c.add("Std", kStd, appendTwo<Std>(n));
                     c.run();
                   });
  pair("CString_findText", findText<Mcl>, findText<Std>);
  pair("CString_compareText", compareText<Mcl>, compareText<Std>);
  return 0;
}();

} // namespace

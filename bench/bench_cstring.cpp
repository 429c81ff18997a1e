//===- bench_cstring.cpp - CTOV_CString beside std::string ----------------===//
#include <string>

#include <benchmark/benchmark.h>
#include <mcl/mcl_cstring.h>

namespace {

char const kText[] = "The quick brown fox jumps over the lazy dog, twice over";
std::string const k64(64, 'x');

template <class S> void construct(benchmark::State &st) {
  for (auto _ : st) {
    S s(kText);
    benchmark::DoNotOptimize(s);
  }
}

template <class S> void copy(benchmark::State &st) {
  S src(kText);
  for (auto _ : st) {
    S s(src);
    benchmark::DoNotOptimize(s);
  }
}

template <class S> void assign(benchmark::State &st) {
  S src(kText), dst("short");
  for (auto _ : st) {
    dst = src;
    benchmark::DoNotOptimize(dst);
  }
}

// Appending one character st.range(0) times to a fresh string.
template <class S> void appendChar(benchmark::State &st) {
  for (auto _ : st) {
    S s("");
    for (int64_t i = 0; i < st.range(0); ++i)
      s += "c";
    benchmark::DoNotOptimize(s);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

template <class S> void append64(benchmark::State &st) {
  for (auto _ : st) {
    S s("");
    for (int64_t i = 0; i < st.range(0); ++i)
      s += k64.c_str();
    benchmark::DoNotOptimize(s);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

int find(CTOV_CString const &s, char const *p) { return s.Find(p); }
int find(std::string const &s, char const *p) {
  auto at = s.find(p);
  return at == std::string::npos ? -1 : int(at);
}
int compare(CTOV_CString const &a, CTOV_CString const &b) {
  return a.Compare(b);
}
int compare(std::string const &a, std::string const &b) { return a.compare(b); }

template <class S> void findText(benchmark::State &st) {
  S s(kText);
  for (auto _ : st)
    benchmark::DoNotOptimize(find(s, "lazy"));
}

template <class S> void compareText(benchmark::State &st) {
  S a(kText), b(kText);
  for (auto _ : st)
    benchmark::DoNotOptimize(compare(a, b));
}

BENCHMARK_TEMPLATE(construct, CTOV_CString);
BENCHMARK_TEMPLATE(construct, std::string);
BENCHMARK_TEMPLATE(copy, CTOV_CString);
BENCHMARK_TEMPLATE(copy, std::string);
BENCHMARK_TEMPLATE(assign, CTOV_CString);
BENCHMARK_TEMPLATE(assign, std::string);
BENCHMARK_TEMPLATE(appendChar, CTOV_CString)->Arg(16)->Arg(1024);
BENCHMARK_TEMPLATE(appendChar, std::string)->Arg(16)->Arg(1024);
BENCHMARK_TEMPLATE(append64, CTOV_CString)->Arg(16)->Arg(1024);
BENCHMARK_TEMPLATE(append64, std::string)->Arg(16)->Arg(1024);
BENCHMARK_TEMPLATE(findText, CTOV_CString);
BENCHMARK_TEMPLATE(findText, std::string);
BENCHMARK_TEMPLATE(compareText, CTOV_CString);
BENCHMARK_TEMPLATE(compareText, std::string);

} // namespace

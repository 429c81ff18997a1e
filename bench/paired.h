//===- paired.h - Variants timed side by side in paired rounds -*- C++ -*-===//
//
// A comparison runs the same workload through several variants (this
// library in one or more configurations, the hand-written limit, each peer
// in each of its modes) in rounds. Every round runs every variant once, in an
// order shuffled anew for each round, so that a burst of load from the other
// work on a shared machine falls on all variants of that round alike. Ratios
// are only ever taken between two variants of the same round; report.py
// publishes the median of those per-round ratios with their spread (minimum,
// maximum, quartiles). Nothing divides figures taken minutes apart.
//
// A variant's body gets a repeat count, runs the workload that many times,
// timing only what is measured (not building inputs, checking results or
// freeing them), and returns those seconds. A first round that is not kept
// warms every variant up and picks its repeat count, so that one call lasts
// at least 20 ms; the time of one execution is the call's time over the
// count. A body that finds a wrong result throws std::runtime_error: the
// comparison then stops with that error (SkipWithError), which smoke.sh
// and run_all.sh treat as a failure.
//
// Each comparison is one Google Benchmark of one iteration (its time is the
// whole comparison's). Its counters are the median per-round ratio of each
// variant to the first one (the reference), and the reference's median
// cost per element in nanoseconds (ns/elem). Environment:
//   ZORVAMCL_BENCH_ROUNDS=N       kept rounds (default 9; 1 in a smoke run)
//   ZORVAMCL_BENCH_ROUNDS_OUT=F   appends one JSON line per comparison to F:
//                                 every round's time of every variant, the
//                                 modes, the repeat counts and the load
//                                 average before and after (run_all.sh)
// A smoke run (ZORVAMCL_BENCH_SMOKE=1) keeps one round, repeat count 1, no
// warm-up: it only shows that every comparison still runs and checks.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_BENCH_PAIRED_H
#define ZORVAMCL_BENCH_PAIRED_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The seconds that reps calls of f take, the loop included.
template <class F> double timeLoop(std::int64_t reps, F &&f) {
  auto const t0 = Clock::now();
  for (std::int64_t i = 0; i < reps; ++i)
    f();
  return since(t0);
}

// Throws the error that stops a comparison when ok is false.
inline void expect(bool ok, char const *what) {
  if (!ok)
    throw std::runtime_error(what);
}

inline int rounds() {
  if (smoke())
    return 1;
  char const *v = std::getenv("ZORVAMCL_BENCH_ROUNDS");
  int const n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 9;
}

inline double loadAverage() {
  double l = -1;
  if (std::FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1)
      l = -1;
    std::fclose(f);
  }
  return l;
}

inline std::string jsonText(std::string const &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

// The median of v (not empty); v is reordered.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t const m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

class Comparison {
public:
  using Body = std::function<double(std::int64_t reps)>;

  // n elements per execution (values, strings, objects, keys, calls).
  Comparison(benchmark::State &st, std::string name, std::int64_t n)
      : st_(st), name_(std::move(name)), n_(n) {}

  // The first variant added is the reference of the counters.
  Comparison &add(std::string name, std::string mode, Body body) {
    variants_.push_back(
        {std::move(name), std::move(mode), std::move(body), 1, {}});
    return *this;
  }

  // Keeps r alive as long as the comparison (inputs shared by the bodies
  // that must be freed in a certain way).
  Comparison &keep(std::shared_ptr<void> r) {
    kept_.push_back(std::move(r));
    return *this;
  }

  // A figure about the comparison (a file's size, say), kept beside the
  // rounds and shown as a counter.
  Comparison &info(std::string const &key, double value) {
    info_.emplace_back(key, value);
    return *this;
  }

  void run() {
    for (auto _ : st_) {
      try {
        measure();
      } catch (std::exception const &e) {
        st_.SkipWithError(e.what());
        return;
      }
    }
    report();
  }

private:
  struct Variant {
    std::string name, mode;
    Body body;
    std::int64_t reps = 1;
    std::vector<double> times; // seconds of one execution, per round
  };

  void measure() {
    double const minCall = 0.02;
    loadBefore_ = loadAverage();
    start_ = std::time(nullptr);
    if (!smoke())
      for (auto &v : variants_) { // warm-up and calibration, not kept
        double t = v.body(1);
        while (t < minCall && v.reps < (std::int64_t(1) << 30)) {
          std::int64_t const grow =
              t > 0 ? std::int64_t(minCall / t * 1.2) + 1 : 10;
          v.reps *=
              std::max<std::int64_t>(2, std::min<std::int64_t>(grow, 100));
          t = v.body(v.reps);
        }
      }
    std::vector<std::size_t> order(variants_.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 rng(std::hash<std::string>()(name_) & 0xFFFFFFFF);
    for (int r = rounds(); r > 0; --r) {
      std::shuffle(order.begin(), order.end(), rng);
      for (std::size_t i : order) {
        Variant &v = variants_[i];
        v.times.push_back(v.body(v.reps) / double(v.reps));
      }
    }
    loadAfter_ = loadAverage();
  }

  void report() {
    if (variants_.empty() || variants_[0].times.empty())
      return;
    auto const &ref = variants_[0].times;
    st_.counters["ns/elem"] = median(ref) / double(n_) * 1e9;
    for (auto const &kv : info_)
      st_.counters[kv.first] = kv.second;
    for (std::size_t i = 1; i < variants_.size(); ++i) {
      std::vector<double> ratio;
      for (std::size_t r = 0; r < ref.size(); ++r)
        ratio.push_back(variants_[i].times[r] / ref[r]);
      st_.counters[variants_[i].name] = median(ratio);
    }
    char const *path = std::getenv("ZORVAMCL_BENCH_ROUNDS_OUT");
    if (!path || !*path)
      return;
    std::string line = "{\"bench\":" + jsonText(name_) +
                       ",\"start\":" + std::to_string(start_) +
                       ",\"n\":" + std::to_string(n_) +
                       ",\"load_before\":" + std::to_string(loadBefore_) +
                       ",\"load_after\":" + std::to_string(loadAfter_) +
                       ",\"variants\":[";
    for (std::size_t i = 0; i < variants_.size(); ++i) {
      Variant const &v = variants_[i];
      line += std::string(i ? "," : "") + "{\"name\":" + jsonText(v.name) +
              ",\"mode\":" + jsonText(v.mode) +
              ",\"reps\":" + std::to_string(v.reps) + ",\"times\":[";
      for (std::size_t r = 0; r < v.times.size(); ++r) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%.6e", r ? "," : "", v.times[r]);
        line += buf;
      }
      line += "]}";
    }
    line += "],\"info\":{";
    for (std::size_t i = 0; i < info_.size(); ++i)
      line += std::string(i ? "," : "") + jsonText(info_[i].first) + ":" +
              std::to_string(info_[i].second);
    line += "}}\n";
    std::ofstream(path, std::ios::app) << line;
  }

  benchmark::State &st_;
  std::string name_;
  std::int64_t n_;
  std::vector<Variant> variants_;
  std::vector<std::pair<std::string, double>> info_;
  std::vector<std::shared_ptr<void>> kept_;
  double loadBefore_ = -1, loadAfter_ = -1;
  long long start_ = 0; // seconds since the epoch
};

// A type as a value, for generic lambdas that add one variant per type.
template <class T> struct Tag { using type = T; };

// Registers a comparison: make(st, name) builds and runs it.
template <class F> void compare(std::string const &name, F make) {
  benchmark::RegisterBenchmark(
      name.c_str(), [name, make](benchmark::State &st) { make(st, name); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

} // namespace bench

#endif

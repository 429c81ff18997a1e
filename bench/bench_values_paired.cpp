//===- bench_values_paired.cpp - Archive values beside hand loops, paired
//--===//
//
// 10 million 4-byte values stored and loaded, each variant once per round,
// all variants in every round (the order rotates from round to round), and
// every ratio taken between two variants of the same round; the table shows
// the median ratio over the rounds with its smallest and largest.
//   file    CTOV_CArchive (4 KiB buffer) over CTOV_CFile on /dev/shm, one
//           operator per value or one WriteValues / ReadValues call, beside
//           a hand-written loop: byte swap into a 4 KiB buffer, write(2) /
//           read(2); the reader twice, with its refill inline and in a
//           member of its own (as in bench_archive.cpp)
//   memory  the archive over a CTOV_CMemFile whose block is allocated and
//           touched already (one file kept across rounds), beside an
//           in-memory byte-swap copy between two arrays, also touched
//           already; the copy runs as byte shifts and as a word swap
//           (__builtin_bswap32), and each ratio is taken to the faster of
//           the two in that round
//   growth  a fresh memory file per run: growing from empty, presized with
//           ReserveCapacity, or presized with SetLength (which zero-fills)
// Not part of the Google Benchmark set: it has its own main and takes the
// number of rounds as its argument (default 9). Built by hand against a
// Release build of the library, for example
//   c++ -std=c++17 -O3 -DNDEBUG -Ilibobj bench/bench_values_paired.cpp
//     -Lbuild/bench/libobj -lzorvamcl -lzorvamcl_platform
//     -Wl,-rpath,build/bench/libobj -o /tmp/bench_values_paired
// (one command).
//
//===----------------------------------------------------------------------===//
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <mcl/file.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cmemfile.h>

namespace {

constexpr std::size_t N = 10000000;
std::vector<std::uint32_t> g_values;
std::vector<unsigned char> g_stream; // g_values as the archive stores them
std::vector<std::uint32_t> g_loaded(N);
std::vector<unsigned char> g_copy(4 * N);
volatile std::uint64_t g_sink;
std::string const g_path =
    "/dev/shm/zorvamcl_bench_values_" + std::to_string(getpid());

// ---- the hand-written limit ----

struct HandOut {
  explicit HandOut(std::string const &path)
      : fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
  ~HandOut() {
    flush();
    close(fd);
  }
  void flush() {
    if (n && write(fd, buf, n) != ssize_t(n))
      std::abort();
    n = 0;
  }
  void put32(std::uint32_t v) {
    if (sizeof buf - n < 4)
      flush();
    buf[n] = static_cast<unsigned char>(v >> 24);
    buf[n + 1] = static_cast<unsigned char>(v >> 16);
    buf[n + 2] = static_cast<unsigned char>(v >> 8);
    buf[n + 3] = static_cast<unsigned char>(v);
    n += 4;
  }
  int fd;
  std::size_t n = 0;
  unsigned char buf[4096];
};

struct HandIn {
  explicit HandIn(std::string const &path) : fd(open(path.c_str(), O_RDONLY)) {}
  ~HandIn() { close(fd); }
  std::uint32_t get32() {
    if (end - cur < 4) {
      std::memmove(buf, buf + cur, end - cur);
      end -= cur, cur = 0;
      while (end < 4) {
        ssize_t const r = read(fd, buf + end, sizeof buf - end);
        if (r <= 0)
          std::abort();
        end += std::size_t(r);
      }
    }
    unsigned char const *b = buf + cur;
    cur += 4;
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
           std::uint32_t(b[2]) << 8 | b[3];
  }
  int fd;
  std::size_t cur = 0, end = 0;
  unsigned char buf[4096];
};

// The same reader as bench_archive.cpp's hand-written one: the refill in
// a member of its own that keeps k bytes available.
struct HandInNeed {
  explicit HandInNeed(std::string const &path)
      : fd(open(path.c_str(), O_RDONLY)) {}
  ~HandInNeed() { close(fd); }
  void need(std::size_t k) {
    if (end - cur >= k)
      return;
    std::memmove(buf, buf + cur, end - cur);
    end -= cur, cur = 0;
    while (end < k) {
      ssize_t const r = read(fd, buf + end, sizeof buf - end);
      if (r <= 0)
        std::abort();
      end += std::size_t(r);
    }
  }
  std::uint32_t get32() {
    need(4);
    unsigned char const *b = buf + cur;
    cur += 4;
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
           std::uint32_t(b[2]) << 8 | b[3];
  }
  int fd;
  std::size_t cur = 0, end = 0;
  unsigned char buf[4096];
};

// ---- the variants ----

void fileStoreOperators() {
  CTOV_CFile f;
  f.Open(g_path.c_str(), CTOV_CFile::openCreate, nullptr);
  CTOV_CArchive ar(&f, CTOV_CArchive::store);
  for (std::uint32_t v : g_values)
    ar << static_cast<unsigned long>(v);
  ar.Close();
}
void fileStoreBulk() {
  CTOV_CFile f;
  f.Open(g_path.c_str(), CTOV_CFile::openCreate, nullptr);
  CTOV_CArchive ar(&f, CTOV_CArchive::store);
  ar.WriteValues(g_values.data(), unsigned(N));
  ar.Close();
}
void fileStoreHand() {
  HandOut out(g_path);
  for (std::uint32_t v : g_values)
    out.put32(v);
}
void fileLoadOperators() {
  CTOV_CFile f;
  f.Open(g_path.c_str(), 0, nullptr);
  CTOV_CArchive ar(&f, CTOV_CArchive::load);
  std::uint64_t sum = 0;
  for (std::size_t i = N; i > 0; --i) {
    unsigned long v;
    ar >> v;
    sum += v;
  }
  ar.Close();
  g_sink = sum;
}
void fileLoadBulk() {
  CTOV_CFile f;
  f.Open(g_path.c_str(), 0, nullptr);
  CTOV_CArchive ar(&f, CTOV_CArchive::load);
  ar.ReadValues(g_loaded.data(), unsigned(N));
  ar.Close();
  g_sink = g_loaded[N - 1];
}
void fileLoadHand() {
  HandIn in(g_path);
  std::uint64_t sum = 0;
  for (std::size_t i = N; i > 0; --i)
    sum += in.get32();
  g_sink = sum;
}

void fileLoadHandNeed() {
  HandInNeed in(g_path);
  std::uint64_t sum = 0;
  for (std::size_t i = N; i > 0; --i)
    sum += in.get32();
  g_sink = sum;
}

// One memory file for all rounds: emptied, its block stays allocated.
CTOV_CMemFile &keptFile() {
  static CTOV_CMemFile f;
  f.SetLength(0);
  f.SeekToBegin();
  return f;
}
void memStoreOperators() {
  CTOV_CMemFile &f = keptFile();
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    for (std::uint32_t v : g_values)
      ar << static_cast<unsigned long>(v);
  }
  g_sink = f.GetData()[4 * N - 1];
}
void memStoreBulk() {
  CTOV_CMemFile &f = keptFile();
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    ar.WriteValues(g_values.data(), unsigned(N));
  }
  g_sink = f.GetData()[4 * N - 1];
}
void memLoadOperators() {
  CTOV_CMemFile f(g_stream.data(), unsigned(g_stream.size()),
                  CTOV_CMemFile::borrowBytes);
  CTOV_CArchive ar(&f, CTOV_CArchive::load);
  for (std::size_t i = 0; i < N; ++i) {
    unsigned long v;
    ar >> v;
    g_loaded[i] = std::uint32_t(v);
  }
  g_sink = g_loaded[N - 1];
}
void memLoadBulk() {
  CTOV_CMemFile f(g_stream.data(), unsigned(g_stream.size()),
                  CTOV_CMemFile::borrowBytes);
  CTOV_CArchive ar(&f, CTOV_CArchive::load);
  ar.ReadValues(g_loaded.data(), unsigned(N));
  g_sink = g_loaded[N - 1];
}
void copyStoreShifts() {
  unsigned char *p = g_copy.data();
  for (std::size_t i = 0; i < N; ++i) {
    std::uint32_t const v = g_values[i];
    p[4 * i] = static_cast<unsigned char>(v >> 24);
    p[4 * i + 1] = static_cast<unsigned char>(v >> 16);
    p[4 * i + 2] = static_cast<unsigned char>(v >> 8);
    p[4 * i + 3] = static_cast<unsigned char>(v);
  }
  g_sink = p[4 * N - 1];
}
void copyStoreSwap() {
  unsigned char *p = g_copy.data();
  for (std::size_t i = 0; i < N; ++i) {
    std::uint32_t const w = __builtin_bswap32(g_values[i]);
    std::memcpy(p + 4 * i, &w, 4);
  }
  g_sink = p[4 * N - 1];
}
void copyLoadShifts() {
  unsigned char const *p = g_stream.data();
  for (std::size_t i = 0; i < N; ++i)
    g_loaded[i] = std::uint32_t(p[4 * i]) << 24 |
                  std::uint32_t(p[4 * i + 1]) << 16 |
                  std::uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  g_sink = g_loaded[N - 1];
}
void copyLoadSwap() {
  unsigned char const *p = g_stream.data();
  for (std::size_t i = 0; i < N; ++i) {
    std::uint32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    g_loaded[i] = __builtin_bswap32(w);
  }
  g_sink = g_loaded[N - 1];
}

template <int How> void memStoreFresh() {
  CTOV_CMemFile f;
  if (How == 1)
    f.ReserveCapacity(4 * N);
  if (How == 2) {
    f.SetLength(4 * N);
    f.SeekToBegin();
  }
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    ar.WriteValues(g_values.data(), unsigned(N));
  }
  g_sink = f.GetData()[4 * N - 1];
}

struct Variant {
  char const *name;
  void (*run)();
};
Variant const kVariants[] = {
    {"file store, operators", fileStoreOperators},
    {"file store, WriteValues", fileStoreBulk},
    {"file store, hand loop", fileStoreHand},
    {"file load, operators", fileLoadOperators},
    {"file load, ReadValues", fileLoadBulk},
    {"file load, hand loop", fileLoadHand},
    {"file load, hand need()", fileLoadHandNeed},
    {"memory store, operators", memStoreOperators},
    {"memory store, WriteValues", memStoreBulk},
    {"copy store, shifts", copyStoreShifts},
    {"copy store, word swap", copyStoreSwap},
    {"memory load, operators", memLoadOperators},
    {"memory load, ReadValues", memLoadBulk},
    {"copy load, shifts", copyLoadShifts},
    {"copy load, word swap", copyLoadSwap},
    {"fresh file, growing", memStoreFresh<0>},
    {"fresh file, ReserveCapacity", memStoreFresh<1>},
    {"fresh file, SetLength", memStoreFresh<2>},
};
constexpr std::size_t kCount = sizeof kVariants / sizeof kVariants[0];

std::size_t indexOf(char const *name) {
  for (std::size_t i = 0; i < kCount; ++i)
    if (std::strcmp(kVariants[i].name, name) == 0)
      return i;
  std::abort();
}

double millisecondsOf(void (*run)()) {
  auto const t0 = std::chrono::steady_clock::now();
  run();
  auto const t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

} // namespace

int main(int argc, char **argv) {
  int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::mt19937 rng(42);
  g_values.resize(N);
  for (std::uint32_t &v : g_values)
    v = rng();
  g_stream.resize(4 * N);
  for (std::size_t i = 0; i < N; ++i)
    mcl::detail::storeBigEndian32(&g_stream[4 * i], g_values[i]);

  // One unrecorded round first: it writes the file the loads read and
  // touches every block the recorded rounds reuse.
  for (Variant const &v : kVariants)
    v.run();
  std::vector<std::vector<double>> ms(kCount);
  for (int r = 0; r < rounds; ++r)
    for (std::size_t k = 0; k < kCount; ++k) {
      std::size_t const i = (k + std::size_t(r)) % kCount;
      ms[i].push_back(millisecondsOf(kVariants[i].run));
    }

  auto median = [](std::vector<double> x) {
    std::sort(x.begin(), x.end());
    return x[x.size() / 2];
  };
  std::printf("%-30s %10s %10s %10s\n", "variant (10^7 values)", "median ms",
              "min", "max");
  for (std::size_t i = 0; i < kCount; ++i)
    std::printf("%-30s %10.2f %10.2f %10.2f\n", kVariants[i].name,
                median(ms[i]), *std::min_element(ms[i].begin(), ms[i].end()),
                *std::max_element(ms[i].begin(), ms[i].end()));

  // Time of a over the time of b (or the faster of b and b2) in each round.
  auto ratio = [&](char const *a, char const *b, char const *b2) {
    std::vector<double> q;
    for (int r = 0; r < rounds; ++r) {
      double d = ms[indexOf(b)][std::size_t(r)];
      if (b2)
        d = std::min(d, ms[indexOf(b2)][std::size_t(r)]);
      q.push_back(ms[indexOf(a)][std::size_t(r)] / d);
    }
    std::sort(q.begin(), q.end());
    std::printf("%-30s / %-22s %6.3f  [%5.3f, %5.3f]\n", a,
                b2 ? "the faster copy" : b, q[q.size() / 2], q.front(),
                q.back());
  };
  std::printf("\ntime ratios, median [min, max] of %d paired rounds\n", rounds);
  ratio("file store, operators", "file store, hand loop", nullptr);
  ratio("file store, WriteValues", "file store, hand loop", nullptr);
  ratio("file load, operators", "file load, hand loop", nullptr);
  ratio("file load, ReadValues", "file load, hand loop", nullptr);
  ratio("file load, operators", "file load, hand need()", nullptr);
  ratio("file load, ReadValues", "file load, hand need()", nullptr);
  ratio("memory store, operators", "copy store, shifts",
        "copy store, word swap");
  ratio("memory store, WriteValues", "copy store, shifts",
        "copy store, word swap");
  ratio("memory load, operators", "copy load, shifts", "copy load, word swap");
  ratio("memory load, ReadValues", "copy load, shifts", "copy load, word swap");
  ratio("fresh file, growing", "fresh file, ReserveCapacity", nullptr);
  ratio("fresh file, SetLength", "fresh file, ReserveCapacity", nullptr);
  ratio("fresh file, ReserveCapacity", "memory store, WriteValues", nullptr);
  unlink(g_path.c_str());
  return 0;
}

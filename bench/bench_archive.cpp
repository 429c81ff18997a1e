//===- bench_archive.cpp - The archive's values and strings beside peers --===//
//
// Stores and loads 10 million 4-byte values, and 1 million strings of 0 to
// 300 bytes, to a file in /dev/shm, one value or string per call:
//   Mcl     operator<< / >> on CTOV_CArchive (4 KiB buffer) over CTOV_CFile
//   Hand    a hand-written loop: byte swap into a 4 KiB buffer, write/read
//           (for strings the archive's own length prefix), the practical
//           limit of a buffered big-endian stream
//   QtDS    QDataStream (big-endian by default) on QFile
//   Cereal  cereal::PortableBinary archives set to big-endian, on fstreams
//   Boost   boost::archive::binary archives (native byte order), on fstreams
// Each store benchmark reports the file's size (file_B); per_elem is the
// cost of one value or string.
//
//===----------------------------------------------------------------------===//
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <mcl/file.h>
#include <mcl/mcl_carccore.h>

#ifdef ZORVAMCL_HAVE_QT
#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QFile>
#endif
#ifdef ZORVAMCL_HAVE_CEREAL
#include <cereal/archives/portable_binary.hpp>
#include <cereal/types/string.hpp>
#endif
#ifdef ZORVAMCL_HAVE_BOOST
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/string.hpp>
#endif

#include "bench_common.h"

namespace {

std::string shmPath(char const *what) {
  return "/dev/shm/zorvamcl_bench_" + std::to_string(getpid()) + "_" + what;
}

std::size_t fileSize(std::string const &path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? std::size_t(f.tellg()) : 0;
}

// ---- the workloads ----

std::int64_t valueCount() { return bench::size(10000000); }
std::int64_t stringCount() { return bench::size(1000000); }

std::vector<std::uint32_t> const &values() {
  static std::vector<std::uint32_t> const v = [] {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(valueCount()));
    std::mt19937 rng(42);
    for (auto &x : out)
      x = rng();
    return out;
  }();
  return v;
}

std::vector<std::string> const &strings() {
  static std::vector<std::string> const v = [] {
    std::vector<std::string> out(static_cast<std::size_t>(stringCount()));
    std::mt19937 rng(43);
    std::uniform_int_distribution<int> len(0, 300), ch(' ', '~');
    for (auto &s : out) {
      s.resize(std::size_t(len(rng)));
      for (auto &c : s)
        c = char(ch(rng));
    }
    return out;
  }();
  return v;
}

// ---- this library ----

struct Mcl {
  static void storeValues(std::string const &path) {
    CTOV_CFile f;
    f.Open(path.c_str(), CTOV_CFile::openCreate, nullptr);
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    for (std::uint32_t v : values())
      ar << static_cast<unsigned long>(v);
    ar.Close();
  }
  static std::uint64_t loadValues(std::string const &path) {
    CTOV_CFile f;
    f.Open(path.c_str(), 0, nullptr);
    CTOV_CArchive ar(&f, CTOV_CArchive::load);
    std::uint64_t sum = 0;
    for (std::int64_t i = valueCount(); i > 0; --i) {
      unsigned long v;
      ar >> v;
      sum += v;
    }
    ar.Close();
    return sum;
  }
  static std::vector<CTOV_CString> const &source() {
    static std::vector<CTOV_CString> const v = [] {
      std::vector<CTOV_CString> out;
      out.reserve(strings().size());
      for (auto const &s : strings())
        out.emplace_back(std::string_view(s));
      return out;
    }();
    return v;
  }
  static void storeStrings(std::string const &path) {
    CTOV_CFile f;
    f.Open(path.c_str(), CTOV_CFile::openCreate, nullptr);
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    for (auto const &s : source())
      ar << s;
    ar.Close();
  }
  static std::uint64_t loadStrings(std::string const &path) {
    static std::vector<CTOV_CString> dst(source().size());
    CTOV_CFile f;
    f.Open(path.c_str(), 0, nullptr);
    CTOV_CArchive ar(&f, CTOV_CArchive::load);
    std::uint64_t total = 0;
    for (auto &s : dst) {
      ar >> s;
      total += unsigned(s.GetLength());
    }
    ar.Close();
    return total;
  }
};

// ---- the hand-written limit ----

struct Hand {
  struct Out {
    explicit Out(std::string const &path)
        : fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
    ~Out() {
      flush();
      close(fd);
    }
    void flush() {
      if (n && write(fd, buf, n) != ssize_t(n))
        std::abort();
      n = 0;
    }
    void put(void const *p, std::size_t len) {
      auto const *src = static_cast<unsigned char const *>(p);
      while (len) {
        std::size_t const room = sizeof buf - n, k = len < room ? len : room;
        std::memcpy(buf + n, src, k);
        n += k, src += k, len -= k;
        if (n == sizeof buf)
          flush();
      }
    }
    void put32(std::uint32_t v) {
      if (sizeof buf - n < 4)
        flush();
      // Most significant byte first by shifts, on any host; compilers make
      // this one store and a byte swap where the host is little-endian.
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
  struct In {
    explicit In(std::string const &path) : fd(open(path.c_str(), O_RDONLY)) {}
    ~In() { close(fd); }
    // Keeps at least k unread bytes in the buffer.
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
    void get(void *p, std::size_t len) {
      auto *dst = static_cast<unsigned char *>(p);
      while (len) {
        need(1);
        std::size_t const have = end - cur, k = len < have ? len : have;
        std::memcpy(dst, buf + cur, k);
        cur += k, dst += k, len -= k;
      }
    }
    std::uint32_t get32() {
      need(4);
      unsigned char const *b = buf + cur;
      cur += 4;
      return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
             std::uint32_t(b[2]) << 8 | b[3];
    }
    unsigned char get8() {
      need(1);
      return buf[cur++];
    }
    int fd;
    std::size_t cur = 0, end = 0;
    unsigned char buf[4096];
  };

  static void storeValues(std::string const &path) {
    Out out(path);
    for (std::uint32_t v : values())
      out.put32(v);
  }
  static std::uint64_t loadValues(std::string const &path) {
    In in(path);
    std::uint64_t sum = 0;
    for (std::int64_t i = valueCount(); i > 0; --i)
      sum += in.get32();
    return sum;
  }
  // The archive's string form: a 1-byte length below 255, else FF and a
  // 4-byte length (no string here reaches 65534 bytes).
  static void storeStrings(std::string const &path) {
    Out out(path);
    for (auto const &s : strings()) {
      unsigned char const len =
          s.size() < 0xFF ? static_cast<unsigned char>(s.size()) : 0xFF;
      out.put(&len, 1);
      if (len == 0xFF)
        out.put32(std::uint32_t(s.size()));
      out.put(s.data(), s.size());
    }
  }
  static std::uint64_t loadStrings(std::string const &path) {
    static std::vector<std::string> dst(strings().size());
    In in(path);
    std::uint64_t total = 0;
    for (auto &s : dst) {
      std::size_t len = in.get8();
      if (len == 0xFF)
        len = in.get32();
      s.resize(len);
      in.get(s.data(), len);
      total += len;
    }
    return total;
  }
};

// ---- Qt ----

#ifdef ZORVAMCL_HAVE_QT
struct QtDS {
  static void storeValues(std::string const &path) {
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QDataStream s(&f);
    for (std::uint32_t v : values())
      s << quint32(v);
  }
  static std::uint64_t loadValues(std::string const &path) {
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::ReadOnly);
    QDataStream s(&f);
    std::uint64_t sum = 0;
    for (std::int64_t i = valueCount(); i > 0; --i) {
      quint32 v;
      s >> v;
      sum += v;
    }
    return sum;
  }
  static std::vector<QByteArray> const &source() {
    static std::vector<QByteArray> const v = [] {
      std::vector<QByteArray> out;
      out.reserve(strings().size());
      for (auto const &s : strings())
        out.emplace_back(s.data(), int(s.size()));
      return out;
    }();
    return v;
  }
  static void storeStrings(std::string const &path) {
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QDataStream s(&f);
    for (auto const &b : source())
      s << b;
  }
  static std::uint64_t loadStrings(std::string const &path) {
    static std::vector<QByteArray> dst(source().size());
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::ReadOnly);
    QDataStream s(&f);
    std::uint64_t total = 0;
    for (auto &b : dst) {
      s >> b;
      total += unsigned(b.size());
    }
    return total;
  }
};
#endif

// ---- cereal ----

#ifdef ZORVAMCL_HAVE_CEREAL
struct Cereal {
  using OutOptions = cereal::PortableBinaryOutputArchive::Options;
  static void storeValues(std::string const &path) {
    std::ofstream os(path, std::ios::binary | std::ios::trunc);
    cereal::PortableBinaryOutputArchive ar(os, OutOptions::BigEndian());
    for (std::uint32_t v : values())
      ar(v);
  }
  static std::uint64_t loadValues(std::string const &path) {
    std::ifstream is(path, std::ios::binary);
    cereal::PortableBinaryInputArchive ar(is);
    std::uint64_t sum = 0;
    for (std::int64_t i = valueCount(); i > 0; --i) {
      std::uint32_t v;
      ar(v);
      sum += v;
    }
    return sum;
  }
  static void storeStrings(std::string const &path) {
    std::ofstream os(path, std::ios::binary | std::ios::trunc);
    cereal::PortableBinaryOutputArchive ar(os, OutOptions::BigEndian());
    for (auto const &s : strings())
      ar(s);
  }
  static std::uint64_t loadStrings(std::string const &path) {
    static std::vector<std::string> dst(strings().size());
    std::ifstream is(path, std::ios::binary);
    cereal::PortableBinaryInputArchive ar(is);
    std::uint64_t total = 0;
    for (auto &s : dst) {
      ar(s);
      total += s.size();
    }
    return total;
  }
};
#endif

// ---- Boost ----

#ifdef ZORVAMCL_HAVE_BOOST
struct Boost {
  static void storeValues(std::string const &path) {
    std::ofstream os(path, std::ios::binary | std::ios::trunc);
    boost::archive::binary_oarchive ar(os);
    for (std::uint32_t v : values())
      ar << v;
  }
  static std::uint64_t loadValues(std::string const &path) {
    std::ifstream is(path, std::ios::binary);
    boost::archive::binary_iarchive ar(is);
    std::uint64_t sum = 0;
    for (std::int64_t i = valueCount(); i > 0; --i) {
      std::uint32_t v;
      ar >> v;
      sum += v;
    }
    return sum;
  }
  static void storeStrings(std::string const &path) {
    std::ofstream os(path, std::ios::binary | std::ios::trunc);
    boost::archive::binary_oarchive ar(os);
    for (auto const &s : strings())
      ar << s;
  }
  static std::uint64_t loadStrings(std::string const &path) {
    static std::vector<std::string> dst(strings().size());
    std::ifstream is(path, std::ios::binary);
    boost::archive::binary_iarchive ar(is);
    std::uint64_t total = 0;
    for (auto &s : dst) {
      ar >> s;
      total += s.size();
    }
    return total;
  }
};
#endif

// ---- the benchmarks ----

template <class L> void Archive_ValuesStore(benchmark::State &st) {
  std::string const path = shmPath("values");
  values();
  for (auto _ : st)
    L::storeValues(path);
  st.counters["file_B"] = double(fileSize(path));
  st.counters["per_elem"] = bench::perElementTime(valueCount());
  unlink(path.c_str());
}

template <class L> void Archive_ValuesLoad(benchmark::State &st) {
  std::string const path = shmPath("values");
  L::storeValues(path);
  std::uint64_t expect = 0;
  for (std::uint32_t v : values())
    expect += v;
  for (auto _ : st)
    if (L::loadValues(path) != expect)
      st.SkipWithError("loaded values differ");
  st.counters["per_elem"] = bench::perElementTime(valueCount());
  unlink(path.c_str());
}

template <class L> void Archive_StringsStore(benchmark::State &st) {
  std::string const path = shmPath("strings");
  strings();
  for (auto _ : st)
    L::storeStrings(path);
  st.counters["file_B"] = double(fileSize(path));
  st.counters["per_elem"] = bench::perElementTime(stringCount());
  unlink(path.c_str());
}

template <class L> void Archive_StringsLoad(benchmark::State &st) {
  std::string const path = shmPath("strings");
  L::storeStrings(path);
  std::uint64_t expect = 0;
  for (auto const &s : strings())
    expect += s.size();
  for (auto _ : st)
    if (L::loadStrings(path) != expect)
      st.SkipWithError("loaded strings differ");
  st.counters["per_elem"] = bench::perElementTime(stringCount());
  unlink(path.c_str());
}

#define ARCHIVE_BENCH(L)                                                       \
  BENCHMARK_TEMPLATE(Archive_ValuesStore, L)->Unit(benchmark::kMillisecond);   \
  BENCHMARK_TEMPLATE(Archive_ValuesLoad, L)->Unit(benchmark::kMillisecond);    \
  BENCHMARK_TEMPLATE(Archive_StringsStore, L)->Unit(benchmark::kMillisecond);  \
  BENCHMARK_TEMPLATE(Archive_StringsLoad, L)->Unit(benchmark::kMillisecond)

ARCHIVE_BENCH(Mcl);
ARCHIVE_BENCH(Hand);
#ifdef ZORVAMCL_HAVE_QT
ARCHIVE_BENCH(QtDS);
#endif
#ifdef ZORVAMCL_HAVE_CEREAL
ARCHIVE_BENCH(Cereal);
#endif
#ifdef ZORVAMCL_HAVE_BOOST
ARCHIVE_BENCH(Boost);
#endif

} // namespace

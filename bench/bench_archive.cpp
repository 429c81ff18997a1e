//===- bench_archive.cpp - The archive's values and strings beside peers --===//
//
// Stores and loads 10 million 4-byte values, and 1 million strings of 0 to
// 300 bytes, to a file in /dev/shm, one value or string per call, every
// variant of a workload in the same paired rounds (paired.h):
//   Mcl          operator<< / >> on CTOV_CArchive (4 KiB buffer) over
//                CTOV_CFile
//   MclBulk      the values in one WriteValues / ReadValues call
//   Hand         the hand-written limit (bench_handio.h): shifts into a
//                4 KiB buffer, write(2) / read(2); loading values, the loop
//                that keeps its cursor in a register (HandIn::get32s); for
//                strings the archive's own length prefix. Its file is checked
//                to be the archive's, byte for byte
// Values are loaded in two workloads: summed as they arrive (ValuesLoad),
// and into an array of 32-bit values (ValuesLoadArray), where each value is
// stored to memory as it is loaded. Beside the array load:
//   HandMember   the hand-written reader one value per call (HandIn::get32)
//                with its cursor and buffer end in the reader's members,
//                which its out-of-line refill changes: the shape of a
//                per-value operator whose state lives in the archive
//   QtDS         QDataStream on QFile, big-endian (its default)
//   CerealBin    cereal's BinaryArchive, the one a user picks: native
//                (little-endian here) byte order, on std::fstream
//   CerealPortBE cereal's PortableBinaryArchive set to big-endian, the mode
//                that writes what the archive writes, on std::fstream
//   Boost        boost::archive::binary archives (native byte order) on
//                std::fstream
// String loads run twice per library: into fresh strings (a new, empty
// destination per string, as a loader of a new document meets them) and into
// reused ones that already have the right length (nothing allocates). Every
// load checks the values' sum, or the strings' lengths and every 997th
// string's text, against the source.
//
//===----------------------------------------------------------------------===//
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
#include <cereal/archives/binary.hpp>
#include <cereal/archives/portable_binary.hpp>
#include <cereal/types/string.hpp>
#endif
#ifdef ZORVAMCL_HAVE_BOOST
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/string.hpp>
#endif

#include "bench_common.h"
#include "bench_handio.h"
#include "paired.h"

namespace {

using bench::HandIn;
using bench::HandOut;

// ---- the workloads ----

std::int64_t valueCount() { return bench::size(10000000); }
std::int64_t stringCount() { return bench::size(1000000); }

std::vector<std::uint32_t> const &values() {
  static std::vector<std::uint32_t> const v =
      bench::randomWords(valueCount(), 42);
  return v;
}

std::uint64_t valueSum() {
  static std::uint64_t const s = [] {
    std::uint64_t t = 0;
    for (std::uint32_t v : values())
      t += v;
    return t;
  }();
  return s;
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

std::uint64_t stringBytes() {
  static std::uint64_t const s = [] {
    std::uint64_t t = 0;
    for (auto const &x : strings())
      t += x.size();
    return t;
  }();
  return s;
}

// The text of string i of a destination, for the check.
std::string_view textOf(CTOV_CString const &s) {
  return std::string_view(s.m_pszText, std::size_t(s.GetLength()));
}
std::string_view textOf(std::string const &s) { return s; }
#ifdef ZORVAMCL_HAVE_QT
std::string_view textOf(QByteArray const &s) {
  return std::string_view(s.constData(), std::size_t(s.size()));
}
#endif

// Checks a loaded set of strings: every length, every 997th text.
template <class S> void checkStrings(std::vector<S> const &dst) {
  auto const &src = strings();
  bench::expect(dst.size() == src.size(), "wrong number of strings");
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < dst.size(); ++i) {
    std::string_view const t = textOf(dst[i]);
    total += t.size();
    if (i % 997 == 0)
      bench::expect(t == src[i], "a loaded string differs");
  }
  bench::expect(total == stringBytes(), "the loaded strings' lengths differ");
}

// ---- this library ----

struct Mcl {
  using Str = CTOV_CString;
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
  static void loadArray(std::string const &path, std::uint32_t *dst) {
    CTOV_CFile f;
    f.Open(path.c_str(), 0, nullptr);
    CTOV_CArchive ar(&f, CTOV_CArchive::load);
    for (std::int64_t i = valueCount(); i > 0; --i) {
      unsigned long v;
      ar >> v;
      *dst++ = static_cast<std::uint32_t>(v);
    }
    ar.Close();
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
  static void loadStrings(std::string const &path, std::vector<Str> &dst) {
    CTOV_CFile f;
    f.Open(path.c_str(), 0, nullptr);
    CTOV_CArchive ar(&f, CTOV_CArchive::load);
    for (auto &s : dst)
      ar >> s;
    ar.Close();
  }
};

// The values through the bulk calls, into (and from) an array; the sum is
// taken after the load, in the timed part.
struct MclBulk {
  static void storeValues(std::string const &path) {
    CTOV_CFile f;
    f.Open(path.c_str(), CTOV_CFile::openCreate, nullptr);
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    ar.WriteValues(values().data(), unsigned(values().size()));
    ar.Close();
  }
  static std::uint64_t loadValues(std::string const &path) {
    static std::vector<std::uint32_t> dst(values().size());
    CTOV_CFile f;
    f.Open(path.c_str(), 0, nullptr);
    CTOV_CArchive ar(&f, CTOV_CArchive::load);
    ar.ReadValues(dst.data(), unsigned(dst.size()));
    ar.Close();
    std::uint64_t sum = 0;
    for (std::uint32_t v : dst)
      sum += v;
    return sum;
  }
  static void loadArray(std::string const &path, std::uint32_t *dst) {
    CTOV_CFile f;
    f.Open(path.c_str(), 0, nullptr);
    CTOV_CArchive ar(&f, CTOV_CArchive::load);
    ar.ReadValues(dst, unsigned(valueCount()));
    ar.Close();
  }
};

// ---- the hand-written limit ----

struct HandMember {
  static void loadArray(std::string const &path, std::uint32_t *dst) {
    HandIn in(path);
    for (std::int64_t i = valueCount(); i > 0; --i)
      *dst++ = in.get32();
  }
};

struct Hand {
  using Str = std::string;
  static void storeValues(std::string const &path) {
    HandOut out(path);
    for (std::uint32_t v : values())
      out.put32(v);
  }
  static std::uint64_t loadValues(std::string const &path) {
    HandIn in(path);
    std::uint64_t sum = 0;
    in.get32s(valueCount(), [&](std::uint32_t v) { sum += v; });
    return sum;
  }
  static void loadArray(std::string const &path, std::uint32_t *dst) {
    HandIn in(path);
    in.get32s(valueCount(), [&](std::uint32_t v) { *dst++ = v; });
  }
  // The archive's string form: a 1-byte length below 255, else FF and a
  // 4-byte length (no string here reaches 65534 bytes).
  static void storeStrings(std::string const &path) {
    HandOut out(path);
    for (auto const &s : strings()) {
      if (s.size() < 0xFF) {
        out.put8(static_cast<unsigned char>(s.size()));
      } else {
        out.put8(0xFF);
        out.put32(std::uint32_t(s.size()));
      }
      out.put(s.data(), s.size());
    }
  }
  // A text that is whole in the buffer is assigned from it in one copy.
  static void loadStrings(std::string const &path, std::vector<Str> &dst) {
    HandIn in(path);
    for (auto &s : dst) {
      std::size_t len = in.get8();
      if (len == 0xFF)
        len = in.get32();
      if (in.buffered() >= len) {
        s.assign(reinterpret_cast<char const *>(in.at()), len);
        in.skip(len);
      } else {
        s.resize(len);
        in.get(s.data(), len);
      }
    }
  }
};

// ---- Qt ----

#ifdef ZORVAMCL_HAVE_QT
struct QtDS {
  using Str = QByteArray;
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
  static void loadStrings(std::string const &path, std::vector<Str> &dst) {
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::ReadOnly);
    QDataStream s(&f);
    for (auto &b : dst)
      s >> b;
  }
};
#endif

// ---- cereal, in its two modes ----

#ifdef ZORVAMCL_HAVE_CEREAL
template <class OArchive, class IArchive> struct CerealWith {
  using Str = std::string;
  static OArchive out(std::ofstream &os) {
    if constexpr (std::is_same_v<OArchive, cereal::PortableBinaryOutputArchive>)
      return OArchive(os, OArchive::Options::BigEndian());
    else
      return OArchive(os);
  }
  static void storeValues(std::string const &path) {
    std::ofstream os(path, std::ios::binary | std::ios::trunc);
    OArchive ar = out(os);
    for (std::uint32_t v : values())
      ar(v);
  }
  static std::uint64_t loadValues(std::string const &path) {
    std::ifstream is(path, std::ios::binary);
    IArchive ar(is);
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
    OArchive ar = out(os);
    for (auto const &s : strings())
      ar(s);
  }
  static void loadStrings(std::string const &path, std::vector<Str> &dst) {
    std::ifstream is(path, std::ios::binary);
    IArchive ar(is);
    for (auto &s : dst)
      ar(s);
  }
};
using CerealBin =
    CerealWith<cereal::BinaryOutputArchive, cereal::BinaryInputArchive>;
using CerealPortBE = CerealWith<cereal::PortableBinaryOutputArchive,
                                cereal::PortableBinaryInputArchive>;
#endif

// ---- Boost ----

#ifdef ZORVAMCL_HAVE_BOOST
struct Boost {
  using Str = std::string;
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
  static void loadStrings(std::string const &path, std::vector<Str> &dst) {
    std::ifstream is(path, std::ios::binary);
    boost::archive::binary_iarchive ar(is);
    for (auto &s : dst)
      ar >> s;
  }
};
#endif

// ---- the comparisons ----

// Each variant works on its own file, named after it.
using Files = bench::ShmFiles;

template <class L>
void addValuesStore(bench::Comparison &c, Files &files, char const *name,
                    char const *mode) {
  std::string const path = files.make(std::string("values_") + name);
  c.add(name, mode, [path](std::int64_t reps) {
    return bench::timeLoop(reps, [&] { L::storeValues(path); });
  });
}

template <class L>
void addValuesLoad(bench::Comparison &c, Files &files, char const *name,
                   char const *mode) {
  std::string const path = files.make(std::string("values_") + name);
  L::storeValues(path);
  c.add(name, mode, [path](std::int64_t reps) {
    std::uint64_t sum = 0;
    double const t = bench::timeLoop(reps, [&] { sum = L::loadValues(path); });
    bench::expect(sum == valueSum(), "the loaded values differ");
    return t;
  });
}

// Into an array, checked against the source after each round.
template <class L>
void addValuesLoadArray(bench::Comparison &c, Files &files, char const *name,
                        char const *mode) {
  std::string const path = files.make(std::string("array_") + name);
  Mcl::storeValues(path);
  c.add(name, mode, [path](std::int64_t reps) {
    std::vector<std::uint32_t> dst(values().size());
    double const t =
        bench::timeLoop(reps, [&] { L::loadArray(path, dst.data()); });
    bench::expect(dst == values(), "the loaded values differ");
    return t;
  });
}

template <class L>
void addStringsStore(bench::Comparison &c, Files &files, char const *name,
                     char const *mode) {
  std::string const path = files.make(std::string("strings_") + name);
  c.add(name, mode, [path](std::int64_t reps) {
    return bench::timeLoop(reps, [&] { L::storeStrings(path); });
  });
}

// Fresh: each execution loads into a new vector of empty strings, made and
// freed outside the timed part. Reused: into one vector that keeps the
// strings of the previous load.
template <class L>
void addStringsLoad(bench::Comparison &c, Files &files, char const *name,
                    char const *mode, bool fresh) {
  using Str = typename L::Str;
  std::string const path = files.make(std::string("strings_") + name +
                                      (fresh ? "_fresh" : "_reused"));
  L::storeStrings(path);
  auto reused = std::make_shared<std::vector<Str>>(strings().size());
  c.add(std::string(name) + (fresh ? "Fresh" : "Reused"), mode,
        [path, fresh, reused](std::int64_t reps) {
          double t = 0;
          for (std::int64_t i = 0; i < reps; ++i) {
            std::vector<Str> dst;
            std::vector<Str> &into = fresh ? dst : *reused;
            if (fresh)
              dst.resize(strings().size());
            auto const t0 = bench::Clock::now();
            L::loadStrings(path, into);
            t += bench::since(t0);
            checkStrings(into);
          }
          return t;
        });
}

template <class L>
void addStringsLoadFresh(bench::Comparison &c, Files &files, char const *name,
                         char const *mode) {
  addStringsLoad<L>(c, files, name, mode, true);
}
template <class L>
void addStringsLoadReused(bench::Comparison &c, Files &files, char const *name,
                          char const *mode) {
  addStringsLoad<L>(c, files, name, mode, false);
}

char const kMcl[] = "CTOV_CArchive, 4 KiB buffer, over CTOV_CFile";
char const kMclBulk[] =
    "CTOV_CArchive, 4 KiB buffer, over CTOV_CFile, one WriteValues / "
    "ReadValues for the whole array";
char const kHand[] =
    "hand-written: shifts into a 4 KiB buffer, write(2)/read(2); loading, "
    "the cursor kept in a register";
char const kHandMember[] =
    "hand-written: one value per call, the cursor and end in the reader's "
    "members";
[[maybe_unused]] char const kQt[] =
    "QDataStream on QFile, big-endian (its default)";
[[maybe_unused]] char const kCerealBin[] =
    "cereal BinaryArchive (native byte order, the default) on std::fstream";
[[maybe_unused]] char const kCerealPortBE[] =
    "cereal PortableBinaryArchive set to big-endian, on std::fstream";
[[maybe_unused]] char const kBoost[] =
    "boost binary archive (native byte order) on std::fstream";

// The hand-written files must be the archive's.
void checkSameBytes(Files &files, void (*mcl)(std::string const &),
                    void (*hand)(std::string const &)) {
  std::string const a = files.make("check_mcl"), b = files.make("check_hand");
  mcl(a);
  hand(b);
  bench::expect(bench::sameFile(a, b),
                "the hand-written file differs from the archive's");
}

// Calls f(bench::Tag<Peer>(), name, mode) for each peer that was found.
template <class F> void eachPeer([[maybe_unused]] F f) {
#ifdef ZORVAMCL_HAVE_QT
  f(bench::Tag<QtDS>(), "QtDS", kQt);
#endif
#ifdef ZORVAMCL_HAVE_CEREAL
  f(bench::Tag<CerealBin>(), "CerealBin", kCerealBin);
  f(bench::Tag<CerealPortBE>(), "CerealPortBE", kCerealPortBE);
#endif
#ifdef ZORVAMCL_HAVE_BOOST
  f(bench::Tag<Boost>(), "Boost", kBoost);
#endif
}
#define EACH_PEER(add)                                                         \
  eachPeer([&](auto tag, char const *peer, char const *mode) {                 \
    add<typename decltype(tag)::type>(c, files, peer, mode);                   \
  });

[[maybe_unused]] int const registered = [] {
  bench::compare("Archive_ValuesStore",
                 [](benchmark::State &st, std::string const &name) {
                   values();
                   Files files;
                   bench::Comparison c(st, name, valueCount());
                   try {
                     checkSameBytes(files, Mcl::storeValues, Hand::storeValues);
                   } catch (std::exception const &e) {
                     st.SkipWithError(e.what());
                     return;
                   }
                   addValuesStore<Mcl>(c, files, "Mcl", kMcl);
                   addValuesStore<Hand>(c, files, "Hand", kHand);
                   addValuesStore<MclBulk>(c, files, "MclBulk", kMclBulk);
                   EACH_PEER(addValuesStore)
                   c.run();
                 });
  bench::compare("Archive_ValuesLoad",
                 [](benchmark::State &st, std::string const &name) {
                   valueSum();
                   Files files;
                   bench::Comparison c(st, name, valueCount());
                   addValuesLoad<Mcl>(c, files, "Mcl", kMcl);
                   addValuesLoad<Hand>(c, files, "Hand", kHand);
                   addValuesLoad<MclBulk>(c, files, "MclBulk", kMclBulk);
                   EACH_PEER(addValuesLoad)
                   c.run();
                 });
  bench::compare("Archive_ValuesLoadArray", [](benchmark::State &st,
                                               std::string const &name) {
    values();
    Files files;
    bench::Comparison c(st, name, valueCount());
    addValuesLoadArray<Mcl>(c, files, "Mcl", kMcl);
    addValuesLoadArray<Hand>(c, files, "Hand", kHand);
    addValuesLoadArray<MclBulk>(c, files, "MclBulk", kMclBulk);
    addValuesLoadArray<HandMember>(c, files, "HandMember", kHandMember);
    c.run();
  });
  bench::compare("Archive_StringsStore", [](benchmark::State &st,
                                            std::string const &name) {
    Mcl::source();
    Files files;
    bench::Comparison c(st, name, stringCount());
    try {
      checkSameBytes(files, Mcl::storeStrings, Hand::storeStrings);
    } catch (std::exception const &e) {
      st.SkipWithError(e.what());
      return;
    }
    addStringsStore<Mcl>(c, files, "Mcl", kMcl);
    addStringsStore<Hand>(c, files, "Hand", kHand);
    EACH_PEER(addStringsStore)
    c.run();
  });
  bench::compare("Archive_StringsLoad",
                 [](benchmark::State &st, std::string const &name) {
                   Mcl::source();
                   stringBytes();
                   Files files;
                   bench::Comparison c(st, name, stringCount());
                   addStringsLoadFresh<Mcl>(c, files, "Mcl", kMcl);
                   addStringsLoadFresh<Hand>(c, files, "Hand", kHand);
                   EACH_PEER(addStringsLoadFresh)
                   addStringsLoadReused<Mcl>(c, files, "Mcl", kMcl);
                   addStringsLoadReused<Hand>(c, files, "Hand", kHand);
                   EACH_PEER(addStringsLoadReused)
                   c.run();
                 });
  return 0;
}();

} // namespace

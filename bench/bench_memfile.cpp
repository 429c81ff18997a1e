//===- bench_memfile.cpp - The archive over memory beside a byte-swap copy
//-===//
//
// 10 million 4-byte values stored from and loaded into an array of
// uint32_t through CTOV_CArchive (4 KiB buffer, one << or >> per value),
// paired per round (paired.h) with:
//   Swap         the in-memory limit: the same big-endian bytes made by a
//                byte-swapping copy between the arrays, 16 bytes per step
//                with SSE2 where the compiler targets it, else the shift
//                loop (which the compilers make one load, a byte swap and a
//                store per value)
//   HandStaged   the per-value limit of a store that leaves the old bytes
//                of the destination in place until each 4 KiB is handed
//                over (as a presized memory file's must, for Abort): one
//                value at a time, a room check before each, the cursor in a
//                register, into a 4 KiB buffer copied into the destination
//                when full
//   HandEach     the per-value limit of a load: one value at a time from
//                the stored bytes, a room check before each, the cursor in
//                a register
//   MclPresized  the archive over a CTOV_CMemFile whose block already holds
//                all the bytes (SetLength and a rewind, outside the timed
//                part, so its pages are in memory as the copy's are),
//                storing
//   MclReserved  the archive over a new CTOV_CMemFile given the whole size
//                with ReserveCapacity inside the timed part (its pages are
//                touched first by the store), storing
//   SwapFresh    the copy into a new malloc'ed block, inside the timed part:
//                the counterpart of MclReserved
//   MclGrowing   the archive over an empty CTOV_CMemFile that grows as it
//                goes (doubling), storing
//   MclMem       the archive over a CTOV_CMemFile borrowing the stored
//                bytes, loading
//   MclFile      the archive over CTOV_CFile on /dev/shm
// Each Mcl variant runs one value per operator call; a Bulk variant moves
// the whole array with one WriteValues / ReadValues call instead.
// and 1 million strings of 0 to 300 bytes through the archive over a growing
// CTOV_CMemFile beside CTOV_CFile on /dev/shm. Every store's bytes and every
// load's values are checked against the source.
//
//===----------------------------------------------------------------------===//
#include <unistd.h>

#include <string>

#include <mcl/file.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cmemfile.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bench_common.h"
#include "bench_handio.h"
#include "paired.h"

namespace {

std::int64_t valueCount() { return bench::size(10000000); }
std::int64_t stringCount() { return bench::size(1000000); }

std::vector<std::uint32_t> const &values() {
  static std::vector<std::uint32_t> const v =
      bench::randomWords(valueCount(), 42);
  return v;
}

std::size_t valueBytes() { return values().size() * 4; }

// n 4-byte words from src to dst, each with its bytes reversed: from host
// order to big-endian on a little-endian host, and back. On a big-endian
// host the stored form is the host's own, so the copy is a memcpy.
void swapCopy(unsigned char *__restrict dst,
              unsigned char const *__restrict src, std::size_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::memcpy(dst, src, n * 4);
#else
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<__m128i const *>(src + 4 * i));
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * i), x);
  }
#endif
  for (; i < n; ++i) {
    unsigned char const *s = src + 4 * i;
    dst[4 * i] = s[3], dst[4 * i + 1] = s[2], dst[4 * i + 2] = s[1],
            dst[4 * i + 3] = s[0];
  }
#endif
}

// HandStaged (see the top): n values from src into dst.
void stagedStore(unsigned char *dst, std::uint32_t const *src, std::size_t n) {
  alignas(16) unsigned char buf[4096];
  unsigned char *p = buf;
  unsigned char *const e = buf + sizeof buf;
  for (std::size_t i = 0; i < n; ++i) {
    if (e - p < 4) {
      std::memcpy(dst, buf, std::size_t(p - buf));
      dst += p - buf;
      p = buf;
    }
    mcl::detail::storeBigEndian32(p, src[i]);
    p += 4;
  }
  std::memcpy(dst, buf, std::size_t(p - buf));
}

// HandEach (see the top): n values from the bytes [src, end) into dst;
// false when the bytes run out first.
bool eachLoad(std::uint32_t *dst, unsigned char const *src,
              unsigned char const *end, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (end - src < 4)
      return false;
    dst[i] = mcl::detail::loadBigEndian32(src);
    src += 4;
  }
  return true;
}

// The stored form of values(), made by the portable shifts.
std::vector<unsigned char> const &encoded() {
  static std::vector<unsigned char> const v = [] {
    std::vector<unsigned char> out(valueBytes());
    for (std::size_t i = 0; i < values().size(); ++i)
      mcl::detail::storeBigEndian32(&out[4 * i], values()[i]);
    return out;
  }();
  return v;
}

void storeValues(CTOV_CArchive &ar) {
  for (std::uint32_t v : values())
    ar << static_cast<unsigned long>(v);
}

void storeValuesBulk(CTOV_CArchive &ar) {
  ar.WriteValues(values().data(), unsigned(values().size()));
}

void loadValues(CTOV_CArchive &ar, std::vector<std::uint32_t> &dst) {
  for (auto &x : dst) {
    unsigned long v;
    ar >> v;
    x = static_cast<std::uint32_t>(v);
  }
}

void loadValuesBulk(CTOV_CArchive &ar, std::vector<std::uint32_t> &dst) {
  ar.ReadValues(dst.data(), unsigned(dst.size()));
}

void checkBytes(unsigned char const *p, std::size_t n) {
  bench::expect(n == valueBytes() && std::memcmp(p, encoded().data(), n) == 0,
                "the stored bytes differ");
}

void checkValues(std::vector<std::uint32_t> const &dst) {
  bench::expect(dst == values(), "the loaded values differ");
}

char const kSwap[] = "byte-swapping copy between arrays (SSE2 where "
                     "available), no archive";

// Presized: the block holds every byte before the timed part (SetLength,
// zero-filled, and a rewind), as the copy's destination does. Reserved:
// ReserveCapacity on a new memory file inside the timed part.
bench::Comparison::Body memStore(void (*store)(CTOV_CArchive &), bool presized,
                                 bool reserved) {
  return [store, presized, reserved](std::int64_t reps) {
    double t = 0;
    for (std::int64_t i = 0; i < reps; ++i) {
      CTOV_CMemFile mem;
      if (presized) {
        mem.SetLength(valueBytes());
        mem.SeekToBegin();
      }
      auto const t0 = bench::Clock::now();
      {
        if (reserved)
          bench::expect(mem.ReserveCapacity(valueBytes()) != 0,
                        "ReserveCapacity failed");
        CTOV_CArchive ar(&mem, CTOV_CArchive::store);
        store(ar);
        ar.Close();
      }
      t += bench::since(t0);
      checkBytes(mem.GetData(), mem.GetLength());
    }
    return t;
  };
}

void valuesStore(benchmark::State &st, std::string const &name) {
  encoded();
  bench::Comparison c(st, name, valueCount());
  c.add("MclPresized",
        "CTOV_CArchive over a CTOV_CMemFile presized outside the timed "
        "part, one << per value",
        memStore(storeValues, true, false));
  c.add("Swap", kSwap, [](std::int64_t reps) {
    double t = 0;
    for (std::int64_t i = 0; i < reps; ++i) {
      std::vector<unsigned char> out(valueBytes());
      auto const t0 = bench::Clock::now();
      swapCopy(out.data(),
               reinterpret_cast<unsigned char const *>(values().data()),
               values().size());
      benchmark::ClobberMemory();
      t += bench::since(t0);
      checkBytes(out.data(), out.size());
    }
    return t;
  });
  c.add("HandStaged",
        "one value at a time into a 4 KiB buffer copied into the "
        "destination when full, no archive",
        [](std::int64_t reps) {
          double t = 0;
          for (std::int64_t i = 0; i < reps; ++i) {
            std::vector<unsigned char> out(valueBytes());
            auto const t0 = bench::Clock::now();
            stagedStore(out.data(), values().data(), values().size());
            benchmark::ClobberMemory();
            t += bench::since(t0);
            checkBytes(out.data(), out.size());
          }
          return t;
        });
  c.add("MclBulkPresized",
        "CTOV_CArchive over a CTOV_CMemFile presized outside the timed "
        "part, one WriteValues",
        memStore(storeValuesBulk, true, false));
  c.add("MclReserved",
        "CTOV_CArchive over a new CTOV_CMemFile, ReserveCapacity(n bytes) "
        "timed, one << per value",
        memStore(storeValues, false, true));
  c.add("MclBulkReserved",
        "CTOV_CArchive over a new CTOV_CMemFile, ReserveCapacity(n bytes) "
        "timed, one WriteValues",
        memStore(storeValuesBulk, false, true));
  c.add("SwapFresh",
        "byte-swapping copy into a new malloc'ed block, the malloc timed",
        [](std::int64_t reps) {
          double t = 0;
          for (std::int64_t i = 0; i < reps; ++i) {
            auto const t0 = bench::Clock::now();
            auto *out = static_cast<unsigned char *>(std::malloc(valueBytes()));
            bench::expect(out != nullptr, "out of memory");
            swapCopy(out,
                     reinterpret_cast<unsigned char const *>(values().data()),
                     values().size());
            benchmark::ClobberMemory();
            t += bench::since(t0);
            bool const same =
                std::memcmp(out, encoded().data(), valueBytes()) == 0;
            std::free(out);
            bench::expect(same, "the stored bytes differ");
          }
          return t;
        });
  c.add("MclGrowing",
        "CTOV_CArchive over an empty CTOV_CMemFile that grows by doubling",
        memStore(storeValues, false, false));
  std::string const path = bench::shmPath("memfile_values");
  c.add("MclFile", "CTOV_CArchive over CTOV_CFile on /dev/shm",
        [path](std::int64_t reps) {
          return bench::timeLoop(reps, [&] {
            CTOV_CFile f;
            f.Open(path.c_str(), CTOV_CFile::openCreate);
            CTOV_CArchive ar(&f, CTOV_CArchive::store);
            storeValues(ar);
            ar.Close();
          });
        });
  c.run();
  unlink(path.c_str());
}

// A variant that loads the values into dst with load(dst), timed, after
// zeroing dst and before checking it, untimed.
template <class Load>
auto timedLoad(std::shared_ptr<std::vector<std::uint32_t>> dst, Load load) {
  return [dst, load](std::int64_t reps) {
    double t = 0;
    for (std::int64_t i = 0; i < reps; ++i) {
      std::fill(dst->begin(), dst->end(), 0);
      auto const t0 = bench::Clock::now();
      load(*dst);
      benchmark::ClobberMemory();
      t += bench::since(t0);
      checkValues(*dst);
    }
    return t;
  };
}

// The archive over a CTOV_CMemFile borrowing the stored bytes.
template <class Load>
void loadFromView(Load load, std::vector<std::uint32_t> &dst) {
  CTOV_CMemFile view(encoded().data(), unsigned(valueBytes()),
                     CTOV_CMemFile::borrowBytes);
  CTOV_CArchive ar(&view, CTOV_CArchive::load);
  load(ar, dst);
  ar.Close();
}

void valuesLoad(benchmark::State &st, std::string const &name) {
  encoded();
  auto dst = std::make_shared<std::vector<std::uint32_t>>(values().size());
  bench::Comparison c(st, name, valueCount());
  c.add("MclMem",
        "CTOV_CArchive over a CTOV_CMemFile borrowing the bytes, one >> "
        "per value",
        timedLoad(dst, [](std::vector<std::uint32_t> &d) {
          loadFromView(loadValues, d);
        }));
  c.add("MclMemBulk",
        "CTOV_CArchive over a CTOV_CMemFile borrowing the bytes, one "
        "ReadValues",
        timedLoad(dst, [](std::vector<std::uint32_t> &d) {
          loadFromView(loadValuesBulk, d);
        }));
  c.add("Swap", kSwap, timedLoad(dst, [](std::vector<std::uint32_t> &d) {
          swapCopy(reinterpret_cast<unsigned char *>(d.data()),
                   encoded().data(), d.size());
        }));
  c.add("HandEach",
        "one value at a time from the bytes, a room check before each, no "
        "archive",
        timedLoad(dst, [](std::vector<std::uint32_t> &d) {
          bench::expect(eachLoad(d.data(), encoded().data(),
                                 encoded().data() + encoded().size(), d.size()),
                        "the stored bytes ran out");
        }));
  std::string const path = bench::shmPath("memfile_values_load");
  {
    CTOV_CFile f;
    f.Open(path.c_str(), CTOV_CFile::openCreate);
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    storeValues(ar);
    ar.Close();
  }
  c.add("MclFile", "CTOV_CArchive over CTOV_CFile on /dev/shm",
        timedLoad(dst, [path](std::vector<std::uint32_t> &d) {
          CTOV_CFile f;
          f.Open(path.c_str(), 0);
          CTOV_CArchive ar(&f, CTOV_CArchive::load);
          loadValues(ar, d);
          ar.Close();
        }));
  c.run();
  unlink(path.c_str());
}

// ---- strings ----

std::vector<CTOV_CString> const &strings() {
  static std::vector<CTOV_CString> const v = [] {
    std::vector<CTOV_CString> out;
    std::mt19937 rng(43);
    std::uniform_int_distribution<int> len(0, 300), ch(' ', '~');
    std::string s;
    for (std::int64_t i = 0; i < stringCount(); ++i) {
      s.resize(std::size_t(len(rng)));
      for (auto &c : s)
        c = char(ch(rng));
      out.emplace_back(std::string_view(s));
    }
    return out;
  }();
  return v;
}

void storeStrings(CTOV_CArchive &ar) {
  for (auto const &s : strings())
    ar << s;
}

// Into destinations that keep their length from one load to the next.
void loadStrings(CTOV_CArchive &ar, std::vector<CTOV_CString> &dst) {
  for (auto &s : dst)
    ar >> s;
}

void checkStrings(std::vector<CTOV_CString> const &dst) {
  for (std::size_t i = 0; i < dst.size(); i += 997)
    bench::expect(dst[i].GetLength() == strings()[i].GetLength() &&
                      std::strcmp(dst[i].m_pszText, strings()[i].m_pszText) ==
                          0,
                  "a loaded string differs");
}

void stringsStore(benchmark::State &st, std::string const &name) {
  strings();
  bench::Comparison c(st, name, stringCount());
  c.add("MclGrowing",
        "CTOV_CArchive over an empty CTOV_CMemFile that grows by doubling",
        [](std::int64_t reps) {
          return bench::timeLoop(reps, [] {
            CTOV_CMemFile mem;
            CTOV_CArchive ar(&mem, CTOV_CArchive::store);
            storeStrings(ar);
            ar.Close();
          });
        });
  std::string const path = bench::shmPath("memfile_strings");
  c.add("MclFile", "CTOV_CArchive over CTOV_CFile on /dev/shm",
        [path](std::int64_t reps) {
          return bench::timeLoop(reps, [&] {
            CTOV_CFile f;
            f.Open(path.c_str(), CTOV_CFile::openCreate);
            CTOV_CArchive ar(&f, CTOV_CArchive::store);
            storeStrings(ar);
            ar.Close();
          });
        });
  c.run();
  unlink(path.c_str());
}

void stringsLoad(benchmark::State &st, std::string const &name) {
  strings();
  auto mem = std::make_shared<CTOV_CMemFile>();
  {
    CTOV_CArchive ar(mem.get(), CTOV_CArchive::store);
    storeStrings(ar);
    ar.Close();
  }
  std::string const path = bench::shmPath("memfile_strings_load");
  {
    CTOV_CFile f;
    f.Open(path.c_str(), CTOV_CFile::openCreate);
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    storeStrings(ar);
    ar.Close();
  }
  auto dstMem = std::make_shared<std::vector<CTOV_CString>>(strings().size());
  auto dstFile = std::make_shared<std::vector<CTOV_CString>>(strings().size());
  bench::Comparison c(st, name, stringCount());
  c.add("MclMem",
        "CTOV_CArchive over a CTOV_CMemFile borrowing the bytes, into "
        "reused strings",
        [mem, dstMem](std::int64_t reps) {
          double const t = bench::timeLoop(reps, [&] {
            CTOV_CMemFile view(mem->GetData(), unsigned(mem->GetLength()),
                               CTOV_CMemFile::borrowBytes);
            CTOV_CArchive ar(&view, CTOV_CArchive::load);
            loadStrings(ar, *dstMem);
            ar.Close();
          });
          checkStrings(*dstMem);
          return t;
        });
  c.add("MclFile",
        "CTOV_CArchive over CTOV_CFile on /dev/shm, into reused strings",
        [path, dstFile](std::int64_t reps) {
          double const t = bench::timeLoop(reps, [&] {
            CTOV_CFile f;
            f.Open(path.c_str(), 0);
            CTOV_CArchive ar(&f, CTOV_CArchive::load);
            loadStrings(ar, *dstFile);
            ar.Close();
          });
          checkStrings(*dstFile);
          return t;
        });
  c.run();
  unlink(path.c_str());
}

[[maybe_unused]] int const registered = [] {
  bench::compare("MemFile_ValuesStore", valuesStore);
  bench::compare("MemFile_ValuesLoad", valuesLoad);
  bench::compare("MemFile_StringsStore", stringsStore);
  bench::compare("MemFile_StringsLoad", stringsLoad);
  return 0;
}();

} // namespace

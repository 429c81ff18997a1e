//===- bench_memfile.cpp - Archives over memory beside archives over files -===//
//
// The same workload, 10 million 4-byte values or 1 million strings of 0 to
// 300 bytes, stored and loaded through CTOV_CArchive over CTOV_CMemFile and
// over CTOV_CFile on /dev/shm. The memory file's store includes its growth
// (doubling from 1 KiB); its load reads a borrowed view of stored bytes.
//
//===----------------------------------------------------------------------===//
#include <unistd.h>

#include <string>

#include <mcl/file.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cmemfile.h>

#include "bench_common.h"

namespace {

std::int64_t valueCount() { return bench::size(10000000); }
std::int64_t stringCount() { return bench::size(1000000); }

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
      out.emplace_back(s.c_str());
    }
    return out;
  }();
  return v;
}

void storeValues(CTOV_CArchive &ar) {
  for (std::int64_t i = 0; i < valueCount(); ++i)
    ar << static_cast<unsigned long>(i);
}

void loadValues(CTOV_CArchive &ar) {
  unsigned long v = 0, sum = 0;
  for (std::int64_t i = 0; i < valueCount(); ++i) {
    ar >> v;
    sum += v;
  }
  benchmark::DoNotOptimize(sum);
}

void storeStrings(CTOV_CArchive &ar) {
  for (auto const &s : strings())
    ar << s;
}

void loadStrings(CTOV_CArchive &ar) {
  CTOV_CString s;
  for (std::int64_t i = 0; i < stringCount(); ++i)
    ar >> s;
  benchmark::DoNotOptimize(s.m_pszText);
}

std::string shmPath() {
  return "/dev/shm/zorvamcl_bench_memfile_" + std::to_string(getpid());
}

template <void (*Store)(CTOV_CArchive &)>
void MemStore(benchmark::State &st, std::int64_t n) {
  strings(); // made once, outside the timed loop
  for (auto _ : st) {
    CTOV_CMemFile mem;
    {
      CTOV_CArchive ar(&mem, CTOV_CArchive::store);
      Store(ar);
    }
    benchmark::DoNotOptimize(mem.GetData());
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

template <void (*Store)(CTOV_CArchive &), void (*Load)(CTOV_CArchive &)>
void MemLoad(benchmark::State &st, std::int64_t n) {
  CTOV_CMemFile mem;
  {
    CTOV_CArchive ar(&mem, CTOV_CArchive::store);
    Store(ar);
  }
  for (auto _ : st) {
    CTOV_CMemFile view(mem.GetData(), unsigned(mem.GetLength()),
                       CTOV_CMemFile::borrowBytes);
    CTOV_CArchive ar(&view, CTOV_CArchive::load);
    Load(ar);
  }
  st.counters["per_elem"] = bench::perElementTime(n);
}

template <void (*Store)(CTOV_CArchive &)>
void FileStore(benchmark::State &st, std::int64_t n) {
  strings();
  std::string const path = shmPath();
  for (auto _ : st) {
    CTOV_CFile f;
    f.Open(path.c_str(), CTOV_CFile::openCreate);
    {
      CTOV_CArchive ar(&f, CTOV_CArchive::store);
      Store(ar);
    }
    f.Close();
  }
  unlink(path.c_str());
  st.counters["per_elem"] = bench::perElementTime(n);
}

template <void (*Store)(CTOV_CArchive &), void (*Load)(CTOV_CArchive &)>
void FileLoad(benchmark::State &st, std::int64_t n) {
  std::string const path = shmPath();
  CTOV_CFile f;
  f.Open(path.c_str(), CTOV_CFile::openCreate);
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    Store(ar);
  }
  f.Close();
  for (auto _ : st) {
    f.Open(path.c_str(), 0);
    {
      CTOV_CArchive ar(&f, CTOV_CArchive::load);
      Load(ar);
    }
    f.Close();
  }
  unlink(path.c_str());
  st.counters["per_elem"] = bench::perElementTime(n);
}

void Values_Store_MemFile(benchmark::State &st) {
  MemStore<storeValues>(st, valueCount());
}
void Values_Store_File(benchmark::State &st) {
  FileStore<storeValues>(st, valueCount());
}
void Values_Load_MemFile(benchmark::State &st) {
  MemLoad<storeValues, loadValues>(st, valueCount());
}
void Values_Load_File(benchmark::State &st) {
  FileLoad<storeValues, loadValues>(st, valueCount());
}
void Strings_Store_MemFile(benchmark::State &st) {
  MemStore<storeStrings>(st, stringCount());
}
void Strings_Store_File(benchmark::State &st) {
  FileStore<storeStrings>(st, stringCount());
}
void Strings_Load_MemFile(benchmark::State &st) {
  MemLoad<storeStrings, loadStrings>(st, stringCount());
}
void Strings_Load_File(benchmark::State &st) {
  FileLoad<storeStrings, loadStrings>(st, stringCount());
}

BENCHMARK(Values_Store_MemFile)->Unit(benchmark::kMillisecond);
BENCHMARK(Values_Store_File)->Unit(benchmark::kMillisecond);
BENCHMARK(Values_Load_MemFile)->Unit(benchmark::kMillisecond);
BENCHMARK(Values_Load_File)->Unit(benchmark::kMillisecond);
BENCHMARK(Strings_Store_MemFile)->Unit(benchmark::kMillisecond);
BENCHMARK(Strings_Store_File)->Unit(benchmark::kMillisecond);
BENCHMARK(Strings_Load_MemFile)->Unit(benchmark::kMillisecond);
BENCHMARK(Strings_Load_File)->Unit(benchmark::kMillisecond);

} // namespace

//===- alloc_failure_test.cpp - Every allocation of a workload made to fail ===//
//
// This executable replaces malloc, calloc and realloc (forwarding to the C
// library's own entry points); the allocation operators reach them through
// the C++ runtime. Armed, the replacement counts allocations and makes the
// n-th one fail, once. The sweep runs a workload (strings, pointer and
// string arrays, both maps, a graph stored into memory and loaded back, the
// object array's and the map's loading) once unarmed to count its
// allocations, then once for every n. Each run must end normally or in a
// raise of the memory exception (code 1) or std::bad_alloc, and the
// allocations alive afterwards must be exactly those alive before: nothing
// leaks and, with the release of every object checked by the allocator,
// nothing is released twice. Built only without sanitizers, which own
// malloc. Under valgrind (which must then leave this executable's malloc
// alone: --soname-synonyms=somalloc=nouserintercepts) the allocation
// operators bypass the replacement, and valgrind checks the rest.
//
//===----------------------------------------------------------------------===//
#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <new>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/mcl_coll.h>
#include <mcl/mcl_cstring.h>
#include <mcl/object.h>
#include <platform/pfm.h>

#include "graph_classes.h"

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
}

namespace {

// Plain integers: the replacement must not allocate, and the tests run on
// one thread. Volatile, because a compiler that takes malloc for the C
// library's may assume it touches none of this file's variables and drop
// the stores around the workload.
volatile bool g_armed = false;
volatile long g_count = 0;  // allocations since arming
volatile long g_failAt = 0; // 1-based; 0: none fails
volatile long g_live = 0;   // blocks handed out and not yet released
volatile long g_failed = 0; // allocations made to fail so far

bool failNow() {
  if (!g_armed)
    return false;
  g_count = g_count + 1;
  if (g_count != g_failAt)
    return false;
  g_failed = g_failed + 1;
  errno = ENOMEM;
  return true;
}

} // namespace

// Exported despite -fvisibility=hidden, so that the dynamic linker binds
// every library's calls to them.
#define REPLACEMENT __attribute__((visibility("default")))

extern "C" REPLACEMENT void *malloc(std::size_t n) {
  if (failNow())
    return nullptr;
  void *p = __libc_malloc(n);
  if (p)
    g_live = g_live + 1;
  return p;
}

extern "C" REPLACEMENT void *calloc(std::size_t n, std::size_t m) {
  if (failNow())
    return nullptr;
  void *p = __libc_calloc(n, m);
  if (p)
    g_live = g_live + 1;
  return p;
}

extern "C" REPLACEMENT void *realloc(void *old, std::size_t n) {
  if (!old)
    return malloc(n);
  if (n == 0) {
    free(old);
    return nullptr;
  }
  if (failNow())
    return nullptr; // the old block stays the caller's
  return __libc_realloc(old, n);
}

extern "C" REPLACEMENT void free(void *p) {
  if (!p)
    return;
  g_live = g_live - 1;
  __libc_free(p);
}

namespace {

using namespace graph;
using StrMap = CTOV_CMap<fxStr, const char *, int, int>;

void strings() {
  for (int i = 0; i < 4; ++i) {
  CTOV_CString a, b;
  a = "a first text";
  b.Set("bytes\0with a nul", 16);
  a += b;
  a.Concat(a.m_pszText, a.m_len);
  b = a;
  CTOV_CString c(b);
  (void)c.Find("nul");
  }
}

void arrays() {
  CTOV_CPtrArray p;
  for (int i = 0; i < 40; ++i)
    p.SetAtGrow(i, &p);
  p.InsertAt(3, nullptr, 20);
  p.InsertAt(0, &p);
  CTOV_CPtrArray q;
  q.Copy(p);
  q.Append(p);
  q.FreeExtra();
  CTOV_CStringArray s;
  for (int i = 0; i < 40; ++i)
    s.Add(std::to_string(i * 7919).c_str());
  s.SetSize(70, 5);
  CTOV_CStringArray t;
  t = s;
  s.Sort(t);
}

void maps() {
  CTOV_CMapPtrToPtr m(4);
  for (int i = 0; i < 60; ++i)
    m[reinterpret_cast<void *>(std::uintptr_t(i) * 16)] = &m;
  for (int i = 0; i < 60; i += 3)
    m.RemoveKey(reinterpret_cast<void *>(std::uintptr_t(i) * 16));
  StrMap s(3);
  for (int i = 0; i < 60; ++i)
    s.SetAt(std::to_string(i).c_str(), i);
  __POSITION *pos = s.GetStartPosition();
  while (pos) {
    fxStr k;
    int v;
    s.GetNextAssoc(pos, k, v);
  }
  s.RemoveKey("7");
}

// Frees every graph object, also when an allocation failed half-way.
template <class F> void freeingAll(F &&f) {
  try {
    f();
  } catch (...) {
    freeAll();
    throw;
  }
  freeAll();
}

void graphs() {
  CTOV_CMemFile file;
  freeingAll([&] {
    auto *h = new Holder;
    h->name = "root";
    for (int i = 0; i < 12; ++i) {
      auto *l = new Leaf;
      l->text = "leaf";
      h->items.push_back(l);
    }
    auto *d = new Derived;
    d->leaf = static_cast<Leaf *>(h->items[0]);
    d->items = {h, d};
    auto *v = new Versioned;
    v->holder = d;
    h->items.push_back(d);
    h->items.push_back(v);
    CTOV_CObArray arr;
    arr.InsertAt(0, h, 4);
    StrMap map;
    map.SetAt("k", 1);
    map.SetAt("l", 2);
    CTOV_CArchive ar(&file, CTOV_CArchive::store, 128);
    ar.WriteObject(h);
    arr.Serialize(ar);
    map.Serialize(ar);
    ar.Close();
  });
  if (CTOV_CFile::ERROR_CODE) {
    // The memory file could not grow: the store is incomplete and says so;
    // a careful caller stops here.
    CTOV_CFile::ERROR_CODE = 0;
    throw std::bad_alloc();
  }
  file.SeekToBegin();
  CTOV_CObArray arr;
  StrMap map;
  auto dropElements = [&] {
    for (int i = 0; i < arr.GetSize(); ++i)
      delete arr[i];
  };
  try {
    freeingAll([&] {
      CTOV_CArchive ar(&file, CTOV_CArchive::load, 128);
      (void)ar.ReadObject(MCL_CLASS_RECORD(Holder));
      arr.Serialize(ar);
      map.Serialize(ar);
    });
  } catch (...) {
    dropElements();
    throw;
  }
  dropElements();
}

struct Outcome {
  bool raised = false;
  int code = 0;
  bool badAlloc = false;
};

template <class F> Outcome runArmed(F &&f, long failAt) {
  Outcome o;
  g_count = 0;
  g_failAt = failAt;
  g_armed = true;
  try {
    f();
  } catch (pfm_raise_error const &e) {
    o.raised = true;
    o.code = e.code();
  } catch (std::bad_alloc const &) {
    o.badAlloc = true;
  }
  g_armed = false;
  return o;
}

struct Workload {
  char const *name;
  void (*run)();
};
// Test listings and failures show the workload's name, not its bytes.
void PrintTo(Workload const &w, std::ostream *os) { *os << w.name; }

class AllocFailure : public ::testing::TestWithParam<Workload> {};

TEST_P(AllocFailure, EveryAllocationFailingEndsInACleanRaiseWithoutLeaks) {
  pfm_set_assert_handler([](char const *, char const *, int) {});
  Workload const w = GetParam();
  // Unarmed twice: the first makes whatever the process keeps for good
  // (stdout's buffer, the class registry), the second counts.
  runArmed(w.run, 0);
  long const live0 = g_live;
  Outcome clean = runArmed(w.run, 0);
  long const total = g_count;
  if (total == 0)
    GTEST_SKIP() << "malloc is replaced by the tool running this test; under "
                    "valgrind give --soname-synonyms=somalloc=nouserintercepts";
  ASSERT_FALSE(clean.raised || clean.badAlloc);
  ASSERT_EQ(g_live, live0);
  ASSERT_GT(total, 10);

  long const failedBefore = g_failed;
  int raises = 0, badAllocs = 0;
  for (long n = 1; n <= total; ++n) {
    Outcome o = runArmed(w.run, n);
    long const liveNow = g_live; // before a failing check allocates
    if (o.raised) {
      ++raises;
      EXPECT_EQ(o.code, 1) << "allocation " << n;
    }
    badAllocs += o.badAlloc;
    EXPECT_EQ(liveNow, live0) << "allocation " << n << " of " << total;
    EXPECT_TRUE(live().empty()) << "allocation " << n;
    if (liveNow != live0 || !live().empty())
      break;
  }
  EXPECT_EQ(g_failed - failedBefore, total);
  RecordProperty("allocations", int(total));
  std::printf("%s: %ld allocation points failed (%d raises, %d bad_alloc)\n",
              w.name, total, raises, badAllocs);
  pfm_set_assert_handler(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Workloads, AllocFailure,
                         ::testing::Values(Workload{"strings", strings},
                                           Workload{"arrays", arrays},
                                           Workload{"maps", maps},
                                           Workload{"graphs", graphs}),
                         [](auto const &info) {
                           return std::string(info.param.name);
                         });

} // namespace

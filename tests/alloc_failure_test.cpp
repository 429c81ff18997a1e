//===- alloc_failure_test.cpp - Every allocation made to fail in turn -===//
//
// This executable replaces malloc, calloc and realloc (forwarding to the C
// library's own entry points); the allocation operators reach them through
// the C++ runtime. Armed, the replacement counts allocations and makes the
// n-th one fail, once.
//
// A workload is a sequence of steps on long-lived objects (strings; the
// pointer, string and object arrays; both maps; a graph stored into memory
// and loaded back, with the object array's and the map's stored forms),
// each object with a model of what it must hold. Only the library
// operations of a step are armed; setting up, checking and the models are
// not. The sweep runs the workload once to count its allocations, then once
// for every n. The step in which the n-th allocation fails must end in the
// memory exception (code 1) or std::bad_alloc; the objects are then
// compared with what they held before the step, or with the state their
// documentation gives a failed step, and the step runs again (nothing fails
// twice), so the rest of the workload goes on and the final content is
// checked against the models too. Afterwards the allocations alive must be
// exactly those alive before: nothing leaks and, with the release of every
// object checked by the allocator, nothing is released twice.
//
// Each workload runs on two roads: caught with C++ exceptions, and with
// every library call of a step under a jump frame of the failure service
// (the protocol of a C caller), where a raise longjmps past whatever the
// library holds unless the library unwinds it first. The same checks hold
// on both, and under a jump frame every raise must reach the frame and
// every frame the library opened must be closed again.
//
// Built only without sanitizers, which own malloc. Under valgrind (which must
// then leave this executable's malloc alone:
// --soname-synonyms=somalloc=nouserintercepts) the allocation operators
// bypass the replacement, and valgrind checks the rest.
//
//===----------------------------------------------------------------------===//
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mcl/file.h>
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_carcxfer.h>
#include <mcl/mcl_carcxfer_memory.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/mcl_coll.h>
#include <mcl/mcl_cstring.h>
#include <mcl/object.h>
#include <platform/pfm.h>

#include "capture.h"
#include "graph_classes.h"
#include "owner_graphs.h"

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
// While g_watch is set: the malloc and realloc calls, and the size asked
// and the block answered by the last of them.
volatile bool g_watch = false;
volatile long g_watchCalls = 0;
volatile std::size_t g_watchSize = 0;
void *volatile g_watchBlock = nullptr;

void *watched(void *p, std::size_t n) {
  if (g_watch) {
    g_watchCalls = g_watchCalls + 1;
    g_watchSize = n;
    g_watchBlock = p;
  }
  return p;
}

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
  return watched(p, n);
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
  return watched(__libc_realloc(old, n), n);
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
using Entries = std::vector<std::pair<std::string, int>>;

// ---- steps ----

// Whether this run counts allocations inside steps (every run of the sweep
// does), and what the failed step of the run ended in.
volatile bool g_sweeping = false;
struct StepFailures {
  int steps = 0;     // steps that failed in this run
  int raises = 0;    // ... with a raise
  int badCode = 0;   // ... with a raise of another code than 1
  int badAllocs = 0; // ... with std::bad_alloc
  // Under a jump frame: raises that came out as a C++ exception instead of
  // reaching the frame, and std::bad_alloc that left a library call.
  int raisesPastFrame = 0;
  int badAllocsPastFrame = 0;
};
StepFailures g_failures;

// How a caller catches the library's raises. Unwinding: with C++
// exceptions (no frame open, a raise throws). Jump frame: each library call
// of a step runs under a jump frame of the failure service, the protocol of
// a C caller, so a raise longjmps to it past whatever the library holds
// unless the library unwinds it first; the road then turns the code the
// frame received into the exception the step expects.
enum class Road { unwinding, jumpFrame };
Road g_road = Road::unwinding;

// Runs one library call f on the current road. Under a jump frame, f must
// hold nothing with a destructor of its own: a raise jumps out of it.
template <class F> void onRoad(F &&f) {
  if (g_road == Road::unwinding) {
    f();
    return;
  }
  std::exception_ptr past; // rethrown once the frame is closed
  mcltest::RaiseResult const r = mcltest::captureRaiseByJump([&] {
    try {
      f();
    } catch (pfm_raise_error const &) {
      ++g_failures.raisesPastFrame;
      past = std::current_exception();
    } catch (std::bad_alloc const &) {
      ++g_failures.badAllocsPastFrame;
      past = std::current_exception();
    }
  });
  if (past)
    std::rethrow_exception(past);
  if (r.raised) // the frame is closed already
    throw pfm_raise_error(r.code == -1 ? 0 : r.code, nullptr);
}

// 1 when the calling thread has no catch frame of the failure service open.
bool noFrameOpen() {
  pfm_frame probe;
  pfm_cleanup_start(&probe, PFM_FRAME_UNWIND);
  bool const none = probe.outer == nullptr;
  pfm_cleanup_rls(&probe);
  return none;
}

// Runs one step armed; act calls the library through onRoad itself, so it
// may hold objects of its own (files, archives) around those calls. When
// an allocation fails inside it, the step must end in the memory exception
// or std::bad_alloc; check() then compares the objects with their state
// before the step (or the documented state of a failed step), and the step
// runs once more, unarmed.
template <class Act, class Check> void stepHolding(Act &&act, Check &&check) {
  bool failed = false;
  try {
    g_armed = g_sweeping;
    act();
    g_armed = false;
  } catch (pfm_raise_error const &e) {
    g_armed = false;
    failed = true;
    ++g_failures.raises;
    g_failures.badCode += e.code() != 1;
  } catch (std::bad_alloc const &) {
    g_armed = false;
    failed = true;
    ++g_failures.badAllocs;
  }
  if (!failed)
    return;
  ++g_failures.steps;
  check();
  act();
}

// A step whose act is one library call (or several), holding no object of
// its own: all of it runs on the road.
template <class Act, class Check> void step(Act &&act, Check &&check) {
  stepHolding([&] { onRoad(act); }, check);
}

// A step whose failure must leave the objects exactly as described before
// it: describe() gives everything observable about them.
template <class Act, class Describe>
void stepKeeping(Act &&act, Describe &&describe) {
  auto const before = describe();
  step(act, [&] { EXPECT_EQ(describe(), before); });
}

// Sends standard output, where the library prints its diagnostic lines,
// to /dev/null while it lives; allocates nothing, so steps may hold it.
// (Test failures are reported on standard output too, so checks run
// without it.)
class Quiet {
public:
  Quiet() {
    std::fflush(stdout);
    m_saved = dup(1);
    int const null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
  }
  Quiet(Quiet const &) = delete;
  Quiet &operator=(Quiet const &) = delete;

private:
  int m_saved;
};

// The act of a loading step: a memory file borrowing the n bytes at data,
// an archive loading from it with a buffer of nBufSize bytes, load(ar),
// which puts its own loads on the road, and the archive's end. Making the
// file, the archive and its end are each on the road too, so any of them
// may meet the failing allocation. Standard output is silenced.
template <class Load>
void loadStep(unsigned char const *data, std::size_t n, int nBufSize,
              Load &&load) {
  Quiet quiet;
  std::optional<CTOV_CMemFile> in;
  std::optional<CTOV_CArchive> ar;
  onRoad([&] { in.emplace(data, unsigned(n), CTOV_CMemFile::borrowBytes); });
  onRoad([&] { ar.emplace(&*in, CTOV_CArchive::load, nBufSize); });
  load(*ar);
  onRoad([&] { ar.reset(); });
}

// ---- what the objects hold ----

// The content of a string, after checking its invariants.
std::string text(CTOV_CString const &s) {
  EXPECT_NE(s.m_pszText, nullptr);
  EXPECT_GE(s.m_len, 0);
  if (!s.m_pszText || s.m_len < 0)
    return "<broken>";
  EXPECT_EQ(s.m_pszText[s.m_len], '\0');
  return std::string(s.m_pszText, std::size_t(s.m_len));
}

std::string describe(CTOV_CPtrArray const &a) {
  std::string d = std::to_string(a.m_size) + "/" +
                  std::to_string(a.m_max_size) + "/" +
                  std::to_string(a.m_nGrowBy) + ":";
  for (int i = 0; i < a.m_size; ++i)
    d += std::to_string(reinterpret_cast<std::uintptr_t>(a.m_pData[i])) + ",";
  return d;
}

std::vector<void *> elements(CTOV_CPtrArray const &a) {
  return std::vector<void *>(a.m_pData, a.m_pData + a.m_size);
}

// Every slot, spare ones included: a spare slot's text can come back.
std::string describe(CTOV_CStringArray const &a) {
  std::string d =
      std::to_string(a.m_size) + "/" + std::to_string(a.m_max_size) + ":";
  for (int i = 0; i < a.m_max_size; ++i)
    d += text(a.m_pData[i]) + "|";
  return d;
}

std::vector<std::string> elements(CTOV_CStringArray const &a) {
  std::vector<std::string> v;
  for (int i = 0; i < a.m_size; ++i)
    v.push_back(text(a.m_pData[i]));
  return v;
}

std::vector<CTOV_CObject *> elements(CTOV_CObArray const &a) {
  std::vector<CTOV_CObject *> v;
  for (int i = 0; i < a.GetSize(); ++i)
    v.push_back(a[i]);
  return v;
}

// Entries in iteration order, with the count and the bucket array's state.
std::string describe(CTOV_CMapPtrToPtr const &m) {
  std::string d = std::to_string(m.GetCount()) + "/" +
                  std::to_string(m.m_nHashTableSize) +
                  (m.m_pHashTable ? "+" : "-") + ":";
  for (auto const &[k, v] : m)
    d += std::to_string(reinterpret_cast<std::uintptr_t>(k)) + "=" +
         std::to_string(reinterpret_cast<std::uintptr_t>(v)) + ",";
  return d;
}

std::map<void *, void *> entries(CTOV_CMapPtrToPtr const &m) {
  std::map<void *, void *> e;
  for (auto const &[k, v] : m)
    e[k] = v;
  return e;
}

Entries entries(StrMap const &m) { // iteration order
  Entries e;
  for (auto const &[k, v] : m)
    e.emplace_back(k.c_str(), v);
  return e;
}

std::string describe(StrMap const &m) {
  std::string d = std::to_string(m.GetCount()) + "/" +
                  std::to_string(m.GetHashTableSize()) +
                  (m.m_pHashTable ? "+" : "-") + ":";
  for (auto const &[k, v] : entries(m))
    d += k + "=" + std::to_string(v) + ",";
  return d;
}

std::map<std::string, int> sorted(Entries const &e) {
  return std::map<std::string, int>(e.begin(), e.end());
}

// ---- workloads ----

void strings() {
  char const *const texts[] = {"a first text", "second", "", "the fourth"};
  for (char const *t : texts) {
    CTOV_CString a, b;
    std::string ma, mb;
    auto both = [&] { return text(a) + "|" + text(b); };
    stepKeeping([&] { a = t; }, both);
    ma = t;
    stepKeeping([&] { b.Set("bytes\0with a nul", 16); }, both);
    mb.assign("bytes\0with a nul", 16);
    stepKeeping([&] { a += b; }, both);
    ma += "bytes"; // += copies up to the first NUL
    stepKeeping([&] { a.Concat(a.m_pszText, a.m_len); }, both);
    ma += ma;
    stepKeeping([&] { b = a; }, both);
    mb = ma;
    std::optional<CTOV_CString> c;
    step([&] { c.emplace(b); }, [&] { EXPECT_FALSE(c.has_value()); });
    stepKeeping([&] { a.Set(a.m_pszText + 1, a.m_len - 1); }, both);
    if (!ma.empty())
      ma.erase(0, 1);
    EXPECT_EQ(text(a), ma);
    EXPECT_EQ(text(b), mb);
    EXPECT_EQ(text(*c), mb);
    EXPECT_EQ(c->Find("nul"), -1); // the copy ended at the NUL
  }
}

void arrays() {
  // Pointer arrays.
  static char cells[64];
  CTOV_CPtrArray p, q;
  std::vector<void *> mp, mq;
  auto pq = [&] { return describe(p) + "#" + describe(q); };
  for (int i = 0; i < 40; ++i) {
    stepKeeping([&] { p.SetAtGrow(i, &cells[i]); }, pq);
    mp.push_back(&cells[i]);
  }
  stepKeeping([&] { p.InsertAt(3, nullptr, 20); }, pq);
  mp.insert(mp.begin() + 3, 20, nullptr);
  stepKeeping([&] { p.InsertAt(0, &cells[63]); }, pq);
  mp.insert(mp.begin(), &cells[63]);
  stepKeeping([&] { q.Copy(p); }, pq);
  mq = mp;
  stepKeeping([&] { q.Append(p); }, pq);
  mq.insert(mq.end(), mp.begin(), mp.end());
  stepKeeping([&] { q.FreeExtra(); }, pq);
  stepKeeping([&] { p.InsertAt(10, &q); }, pq);
  mp.insert(mp.begin() + 10, mq.begin(), mq.end());
  // Into itself: the elements as they were, through a snapshot.
  stepKeeping([&] { q.InsertAt(7, &q); }, pq);
  std::vector<void *> const snapshot = mq;
  mq.insert(mq.begin() + 7, snapshot.begin(), snapshot.end());
  EXPECT_EQ(elements(p), mp);
  EXPECT_EQ(elements(q), mq);
  EXPECT_EQ(q.m_max_size, q.m_size);

  // String arrays: the Adds pass 16, 32 and 48, where Add enlarges a full
  // array; the 33rd Adds a text that lies in the array itself.
  std::vector<std::string> texts;
  for (int i = 0; i < 50; ++i)
    texts.push_back(std::to_string(i * 7919));
  CTOV_CStringArray s, t;
  std::vector<std::string> ms, mt;
  auto st = [&] { return describe(s) + "#" + describe(t); };
  for (int i = 0; i < 50; ++i) {
    if (i == 32) {
      stepKeeping([&] { s.Add(s.m_pData[5]); }, st);
      ms.push_back(ms[5]);
      continue;
    }
    stepKeeping([&] { s.Add(texts[std::size_t(i)].c_str()); }, st);
    ms.push_back(texts[std::size_t(i)]);
  }
  EXPECT_EQ(s.m_max_size, 64);
  // A slot given a NUL is cut by the next enlargement.
  s.ElementAt(7).Set("a\0b", 3);
  stepKeeping([&] { s.SetSize(70, 5); }, st);
  ms[7] = "a";
  ms.resize(70);
  EXPECT_EQ(s.m_max_size, 75);
  stepKeeping([&] { t = s; }, st);
  mt = ms;
  stepKeeping([&] { s.Sort(t); }, st);
  std::vector<std::string> order = ms;
  std::sort(order.begin(), order.end());
  mt.insert(mt.end(), order.begin(), order.end());
  stepKeeping([&] { t.Sort(t); }, st);
  order = mt;
  std::sort(order.begin(), order.end());
  mt.insert(mt.end(), order.begin(), order.end());
  stepKeeping([&] { s.SetAt(3, "replaced"); }, st);
  ms[3] = "replaced";
  EXPECT_EQ(elements(s), ms);
  EXPECT_EQ(elements(t), mt);
  // Sorting into room the destination has already: no enlargement.
  CTOV_CStringArray u, v;
  for (int i = 0; i < 6; ++i)
    u.Add(texts[std::size_t(i * 7)].c_str());
  v.Add("kept");
  auto uv = [&] { return describe(u) + "#" + describe(v); };
  stepKeeping([&] { u.Sort(v); }, uv);
  std::vector<std::string> mv = elements(u);
  std::sort(mv.begin(), mv.end());
  mv.insert(mv.begin(), "kept");
  EXPECT_EQ(elements(v), mv);
  EXPECT_EQ(v.m_max_size, 16);

  // The object array.
  CTOV_CObject x, y, z;
  CTOV_CObArray o, o2;
  std::vector<CTOV_CObject *> mo, mo2;
  auto objs = [&] {
    std::string d;
    for (auto const &v : {elements(o), elements(o2)}) {
      for (CTOV_CObject *e : v)
        d += std::to_string(reinterpret_cast<std::uintptr_t>(e)) + ",";
      d += "#";
    }
    return d;
  };
  for (int i = 0; i < 20; ++i) {
    stepKeeping([&] { o.InsertAt(o.GetSize(), i % 2 ? &x : &y); }, objs);
    mo.push_back(i % 2 ? &x : &y);
  }
  stepKeeping([&] { o.InsertAt(5, &z, 3); }, objs);
  mo.insert(mo.begin() + 5, 3, &z);
  stepKeeping([&] { o2.Copy(o); }, objs);
  mo2 = mo;
  stepKeeping([&] { o2.Append(o); }, objs);
  mo2.insert(mo2.end(), mo.begin(), mo.end());
  stepKeeping([&] { o.InsertAt(2, &o2); }, objs);
  mo.insert(mo.begin() + 2, mo2.begin(), mo2.end());
  EXPECT_EQ(elements(o), mo);
  EXPECT_EQ(elements(o2), mo2);
}

void maps() {
  CTOV_CMapPtrToPtr m(4);
  std::map<void *, void *> mm;
  auto key = [](int i) {
    return reinterpret_cast<void *>(std::uintptr_t(i) * 16);
  };
  auto dm = [&] { return describe(m); };
  for (int i = 0; i < 60; ++i) {
    stepKeeping([&] { m[key(i)] = &m; }, dm);
    mm[key(i)] = &m;
  }
  for (int i = 0; i < 60; i += 3) {
    stepKeeping([&] { m.RemoveKey(key(i)); }, dm);
    mm.erase(key(i));
  }
  EXPECT_EQ(entries(m), mm);

  std::vector<std::string> keys;
  for (int i = 0; i < 60; ++i)
    keys.push_back(std::to_string(i) + (i % 5 ? "" : std::string(40, 'k')));
  StrMap s(3);
  std::map<std::string, int> ms;
  auto ds = [&] { return describe(s); };
  for (int i = 0; i < 60; ++i) {
    stepKeeping([&] { s.SetAt(keys[std::size_t(i)].c_str(), i); }, ds);
    ms[keys[std::size_t(i)]] = i;
  }
  // Each GetNextAssoc copies a key: a failed copy leaves the position and
  // the outputs as they were.
  Entries seen;
  __POSITION *pos = s.GetStartPosition();
  while (pos) {
    fxStr k;
    k = "untouched";
    int v = -1;
    __POSITION *const before = pos;
    step([&] { s.GetNextAssoc(pos, k, v); },
         [&] {
           EXPECT_EQ(pos, before);
           EXPECT_STREQ(k.c_str(), "untouched");
           EXPECT_EQ(v, -1);
         });
    seen.emplace_back(k.c_str(), v);
  }
  EXPECT_EQ(seen, entries(s));
  stepKeeping([&] { s.RemoveKey("7"); }, ds);
  ms.erase("7");
  EXPECT_EQ(sorted(entries(s)), ms);

  // Loading adds to what the map holds. A failed load leaves the entries
  // read before the failure added, in stream order; the stream here holds
  // only new keys, so the count tells how many.
  StrMap src;
  for (int i = 0; i < 30; ++i)
    src.SetAt(
        ("load" + std::to_string(i) + std::string(i % 3 * 20, 'q')).c_str(),
        -i);
  CTOV_CMemFile file;
  {
    Quiet quiet; // the root's diagnostic line
    CTOV_CArchive ar(&file, CTOV_CArchive::store);
    src.Serialize(ar);
  }
  Entries const stream = entries(src);
  Entries const before = entries(s);
  stepHolding(
      [&] {
        loadStep(file.GetData(), file.GetLength(), 4096,
                 [&](CTOV_CArchive &ar) { onRoad([&] { s.Serialize(ar); }); });
      },
      [&] {
        int const k = s.GetCount() - int(before.size());
        ASSERT_GE(k, 0);
        ASSERT_LE(k, int(stream.size()));
        std::map<std::string, int> want = sorted(before);
        for (int i = 0; i < k; ++i)
          want[stream[std::size_t(i)].first] = stream[std::size_t(i)].second;
        EXPECT_EQ(sorted(entries(s)), want);
      });
  for (auto const &[k, v] : stream)
    ms[k] = v;
  EXPECT_EQ(sorted(entries(s)), ms);
}

void files() {
  // A pending file failure becomes an exception object; one that cannot be
  // made leaves the failure pending.
  for (int cause = 1; cause <= 6; ++cause) {
    CTOV_CFile::ERROR_CODE = cause;
    CTOV_CFileException *e = nullptr;
    step([&] { e = CTOV_CFile::getException(); },
         [&] {
           EXPECT_EQ(e, nullptr);
           EXPECT_EQ(CTOV_CFile::ERROR_CODE, cause);
         });
    EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_nCause, cause);
    EXPECT_EQ(e->m_lCode, -1);
    EXPECT_EQ(text(e->m_strExtra), "");
    EXPECT_EQ(text(e->m_strMessage), "");
    delete e;
  }
  // Made directly, with and without a message: one that cannot be made
  // leaves nothing behind.
  for (char const *message : {static_cast<char const *>(nullptr), "", "why"}) {
    std::optional<CTOV_CFileException> made;
    step([&] { made.emplace(3, 7L, message); },
         [&] { EXPECT_FALSE(made.has_value()); });
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->m_nCause, 3);
    EXPECT_EQ(made->m_lCode, 7);
    EXPECT_EQ(text(made->m_strExtra), "");
    EXPECT_EQ(text(made->m_strMessage), message ? message : "");
  }
  // With no failure pending there is nothing to make.
  step([] { EXPECT_EQ(CTOV_CFile::getException(), nullptr); }, [] {});
}

// A stored graph in canonical form: objects numbered in the order first
// met, each with its class, its own data and its references.
std::string describeGraph(CTOV_CObject *root) {
  std::map<CTOV_CObject *, int> ids;
  std::string out;
  std::vector<CTOV_CObject *> todo{root};
  auto name = [&](CTOV_CObject *p) {
    if (!p)
      return std::string("null");
    auto it = ids.find(p);
    if (it != ids.end())
      return "#" + std::to_string(it->second);
    int const id = int(ids.size());
    ids[p] = id;
    todo.push_back(p);
    return "#" + std::to_string(id) + "new";
  };
  name(root);
  for (std::size_t i = 1; i < todo.size(); ++i) {
    CTOV_CObject *p = todo[i];
    out += std::to_string(ids[p]) + ":" + p->GetRuntimeClass()->m_pszClassName;
    if (auto *l = dynamic_cast<Leaf *>(p))
      out += " " + std::to_string(l->value) + " " + std::to_string(l->tag) +
             " " + text(l->text);
    if (auto *h = dynamic_cast<Holder *>(p))
      out += " " + text(h->name);
    if (auto *d = dynamic_cast<Derived *>(p))
      out += " " + std::to_string(d->extra);
    if (auto *v = dynamic_cast<Versioned *>(p))
      out += " " + std::to_string(v->a) + " " + text(v->text);
    std::vector<CTOV_CObject *> refs;
    static_cast<Tracked *>(p)->refs(refs);
    for (CTOV_CObject *r : refs)
      out += " " + name(r);
    out += "\n";
  }
  return out;
}

// Deletes the objects reachable from root.
void freeGraph(CTOV_CObject *root) {
  std::map<CTOV_CObject *, int> seen;
  std::vector<CTOV_CObject *> todo{root};
  while (!todo.empty()) {
    CTOV_CObject *p = todo.back();
    todo.pop_back();
    if (!p || !seen.emplace(p, 0).second)
      continue;
    static_cast<Tracked *>(p)->refs(todo);
  }
  for (auto const &e : seen)
    delete e.first;
}

void graphs() {
  // The graph to store: shared leaves, a cycle, every class.
  auto *h = new Holder;
  h->name = "root";
  for (int i = 0; i < 12; ++i) {
    auto *l = new Leaf;
    l->value = 1000u + unsigned(i);
    l->tag = static_cast<unsigned char>(i);
    l->text = i % 2 ? "leaf" : "";
    h->items.push_back(l);
  }
  auto *d = new Derived;
  d->name = "derived";
  d->extra = 42;
  d->leaf = static_cast<Leaf *>(h->items[0]);
  d->items = {h, d, nullptr};
  auto *v = new Versioned;
  v->a = 7;
  // Longer than the archive's 128-byte buffer: it loads through a block
  // of its own, filled one buffer at a time.
  v->text = ("versioned " + std::string(300, 'v')).c_str();
  v->holder = d;
  h->items.push_back(d);
  h->items.push_back(v);
  std::size_t const nSource = live().size();
  std::string const source = describeGraph(h);
  CTOV_CObArray arr;
  arr.InsertAt(0, h, 4);
  StrMap map;
  map.SetAt("k", 1);
  map.SetAt("l", 2);
  Entries const mapModel = entries(map);

  // Storing changes none of what it stores.
  std::optional<CTOV_CMemFile> file;
  stepHolding(
      [&] {
        Quiet quiet; // the diagnostic lines
        std::optional<CTOV_CArchive> ar;
        onRoad([&] {
          file.reset();
          file.emplace();
        });
        onRoad([&] { ar.emplace(&*file, CTOV_CArchive::store, 128); });
        onRoad([&] { ar->WriteObject(h); });
        onRoad([&] { arr.Serialize(*ar); });
        onRoad([&] { map.Serialize(*ar); });
        onRoad([&] { ar->Close(); });
        bool const failed = ar->IsFailed();
        onRoad([&] { ar.reset(); });
        if (failed) {
          // The memory file could not grow: the store is incomplete, and
          // the archive says so (the file records it, and sets the
          // process-wide flag as every failed Write does); a careful caller
          // stops here.
          bool const recorded =
              file->m_nWriteFailures != 0 &&
              file->m_nWriteFailure == CTOV_CFile::writeFailed &&
              CTOV_CFile::ERROR_CODE == 1;
          CTOV_CFile::ERROR_CODE = 0;
          if (!recorded)
            throw std::logic_error("a failed store the file did not record");
          throw std::bad_alloc();
        }
        if (CTOV_CFile::ERROR_CODE)
          throw std::logic_error("the flag is set, the archive is healthy");
      },
      [&] {
        EXPECT_EQ(describeGraph(h), source);
        EXPECT_EQ(live().size(), nSource);
        EXPECT_EQ(elements(arr), std::vector<CTOV_CObject *>(4, h));
        EXPECT_EQ(entries(map), mapModel);
      });

  // An object whose class inherits its base's record fails the archive
  // with one report, and nothing reaches the file. The report's text is
  // made on the stack; the class name is demangled into it where the
  // allocation for that succeeds, and mangled otherwise.
  {
    struct InheritsLeaf : Leaf {}; // declares no record of its own
    auto *inherits = new InheritsLeaf;
    static int s_reports;
    static bool s_named;
    pfm_assert_handler const quietHandler =
        pfm_set_assert_handler([](char const *expr, char const *, int) {
          ++s_reports;
          s_named = std::strstr(expr, "InheritsLeaf has no record of its "
                                      "own (MCL_DECLARE_STORABLE) and would "
                                      "be stored as \"Leaf\", at byte "
                                      "offset ") != nullptr;
        });
    bool failed = false;
    unsigned long length = 1;
    std::optional<CTOV_CMemFile> out;
    stepHolding(
        [&] {
          Quiet quiet;
          s_reports = 0;
          s_named = false;
          std::optional<CTOV_CArchive> ar;
          onRoad([&] {
            out.reset();
            out.emplace();
          });
          onRoad([&] { ar.emplace(&*out, CTOV_CArchive::store, 128); });
          onRoad([&] { ar->WriteObject(h->items[0]); }); // a Leaf
          onRoad([&] { ar->WriteObject(inherits); });
          onRoad([&] { ar->WriteObject(h->items[1]); });
          onRoad([&] { ar->Close(); });
          failed = ar->IsFailed() != 0;
          onRoad([&] { ar.reset(); });
          length = out->GetLength();
        },
        [&] { EXPECT_EQ(describeGraph(h), source); });
    pfm_set_assert_handler(quietHandler);
    EXPECT_TRUE(failed);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(s_reports, 1);
    EXPECT_TRUE(s_named);
    out.reset();
    delete inherits;
  }

  // Loading: a failed ReadObject deletes every object it made; once it
  // has returned, its graph is complete and the caller's. A failed object
  // array load keeps none of its elements; a failed map load keeps the
  // entries read before the failure.
  CTOV_CObject *root = nullptr;
  CTOV_CObArray arr2;
  StrMap map2;
  auto dropElements = [&] {
    for (int i = 0; i < arr2.GetSize(); ++i)
      delete arr2[i];
    arr2.RemoveAt(0, arr2.GetSize());
  };
  stepHolding(
      [&] {
        loadStep(
            file->GetData(), file->GetLength(), 128, [&](CTOV_CArchive &ar) {
              onRoad([&] { root = ar.ReadObject(MCL_CLASS_RECORD(Holder)); });
              onRoad([&] { arr2.Serialize(ar); });
              onRoad([&] { map2.Serialize(ar); });
            });
      },
      [&] {
        bool const graphDone = root != nullptr;
        if (root) {
          EXPECT_EQ(describeGraph(root), source);
          freeGraph(root);
          root = nullptr;
        }
        EXPECT_EQ(live().size(), nSource);
        // The object array's load either completed or kept nothing; it
        // began only after the graph's, and the map's only after it.
        int const nElements = arr2.GetSize();
        EXPECT_EQ(nElements,
                  graphDone && (nElements || map2.GetCount()) ? 4 : 0);
        dropElements();
        Entries const got = entries(map2);
        for (auto const &e : got)
          EXPECT_EQ(sorted(mapModel).at(e.first), e.second);
      });
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(describeGraph(root), source);
  EXPECT_EQ(live().size(), 2 * nSource);
  EXPECT_EQ(arr2.GetSize(), 4);
  EXPECT_EQ(sorted(entries(map2)), sorted(mapModel));
  dropElements();
  freeGraph(root);
  root = nullptr;

  // A container of four references to the root through Transfer, at the
  // top level. Each element is an outermost load, so the elements loaded
  // before a failure stay in the container (the caller's) and none is lost
  // between its load and its slot; a std::vector grows before each element
  // is read, so an element loaded cannot be lost to a vector that cannot
  // grow. elementsOf lists the container's pointers; clear empties it
  // without deleting them.
  auto loadTopLevel = [&](auto &stored, auto &got, auto elementsOf,
                          auto clear) {
    CTOV_CMemFile file;
    {
      Quiet quiet;
      CTOV_CArchive ar(&file, CTOV_CArchive::store, 128);
      Transfer(ar, stored); // the root four times: one graph, three references
    }
    stepHolding(
        [&] {
          loadStep(
              file.GetData(), file.GetLength(), 128,
              [&](CTOV_CArchive &ar) { onRoad([&] { Transfer(ar, got); }); });
        },
        [&] {
          std::vector<CTOV_CObject *> const loaded = elementsOf(got);
          EXPECT_EQ(live().size(), loaded.empty() ? nSource : 2 * nSource);
          for (CTOV_CObject *p : loaded)
            EXPECT_EQ(p, loaded[0]);
          if (!loaded.empty()) {
            EXPECT_EQ(describeGraph(loaded[0]), source);
            freeGraph(loaded[0]);
          }
          clear(got);
        });
    std::vector<CTOV_CObject *> const loaded = elementsOf(got);
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded, std::vector<CTOV_CObject *>(4, loaded[0]));
    ASSERT_NE(loaded[0], nullptr);
    EXPECT_EQ(describeGraph(loaded[0]), source);
    freeGraph(loaded[0]);
    clear(got);
  };
  {
    SCOPED_TRACE("CTOV_CObArray");
    CTOV_CObArray arr3;
    loadTopLevel(
        arr, arr3, [](CTOV_CObArray const &a) { return elements(a); },
        [](CTOV_CObArray &a) { a.RemoveAt(0, a.GetSize()); });
  }
  {
    SCOPED_TRACE("std::vector<CTOV_CObject *>");
    std::vector<CTOV_CObject *> four(4, h), vec;
    loadTopLevel(
        four, vec, [](std::vector<CTOV_CObject *> const &v) { return v; },
        [](std::vector<CTOV_CObject *> &v) {
          v.clear();
          v.shrink_to_fit();
        });
  }
  freeAll();
}

// Loads one stored tree per style of owner (unique_ptr children with
// shared styles, a shared chain, raw pointers of a class that owns them,
// of an archive that says they own): a failed load deletes what it made,
// each object once, leaving to each owner what it holds; a load that
// completes gives the stored tree. The owners' objects count themselves
// in owners::liveObjects().
template <class Got, class Load, class Describe>
void loadOwned(std::vector<unsigned char> const &bytes, int bOwnRaw, Got &got,
               Load load, Describe describeGot, std::string const &model) {
  long const live0 = owners::liveObjects();
  stepHolding(
      [&] {
        loadStep(bytes.data(), bytes.size(), 128, [&](CTOV_CArchive &ar) {
          ar.SetRawPointersOwn(bOwnRaw);
          onRoad([&] { load(ar); });
        });
      },
      [&] {
        EXPECT_EQ(owners::liveObjects(), live0);
        got = Got();
      });
  EXPECT_EQ(describeGot(), model);
  got = Got();
  EXPECT_EQ(owners::liveObjects(), live0);
}

template <class F> std::vector<unsigned char> storeOwned(F f) {
  Quiet quiet;
  CTOV_CMemFile file;
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::store, 128);
    f(ar);
  }
  return std::vector<unsigned char>(file.GetData(),
                                    file.GetData() + file.GetLength());
}

void ownedGraphs() {
  using namespace owners;
  std::unique_ptr<UNode> tree = uniqueTree();
  std::string const uniqueModel = describe(tree.get());
  auto const uniqueBytes = storeOwned([&](CTOV_CArchive &ar) { ar &tree; });
  tree.reset();
  std::unique_ptr<UNode> gotUnique;
  loadOwned(
      uniqueBytes, 0, gotUnique, [&](CTOV_CArchive &ar) { ar &gotUnique; },
      [&] { return describe(gotUnique.get()); }, uniqueModel);

  auto chain = std::make_shared<Style>();
  chain->name = "top";
  chain->base = std::make_shared<Style>();
  chain->base->name = "bottom";
  auto const chainBytes = storeOwned([&](CTOV_CArchive &ar) { ar &chain; });
  chain.reset();
  std::shared_ptr<Style> gotChain;
  loadOwned(
      chainBytes, 0, gotChain, [&](CTOV_CArchive &ar) { ar &gotChain; },
      [&] {
        return gotChain && gotChain->base
                   ? gotChain->name + "/" + gotChain->base->name
                   : std::string("<missing>");
      },
      std::string("top/bottom"));

  struct OwnedTree {
    OwnerBase *p = nullptr;
    OwnedTree &operator=(OwnedTree &&o) noexcept {
      delete p;
      p = o.p;
      o.p = nullptr;
      return *this;
    }
    ~OwnedTree() { delete p; }
  };
  for (int bOwnRaw : {0, 1}) {
    OwnerBase *raw = bOwnRaw
                         ? static_cast<OwnerBase *>(owningTree<PlainOwner>())
                         : owningTree<OwningNode>();
    std::string const model = describe(raw);
    auto const bytes =
        storeOwned([&](CTOV_CArchive &ar) { ar.WriteObject(raw); });
    delete raw;
    OwnedTree got;
    loadOwned(
        bytes, bOwnRaw, got,
        [&](CTOV_CArchive &ar) {
          got.p = static_cast<OwnerBase *>(
              ar.ReadObject(MCL_CLASS_RECORD(OwnerBase)));
        },
        [&] { return describe(got.p); }, model);
  }
}

template <class F> StepFailures runArmed(F &&f, long failAt) {
  g_failures = StepFailures();
  g_count = 0;
  g_failAt = failAt;
  g_sweeping = true;
  f();
  g_sweeping = false;
  g_armed = false;
  return g_failures;
}

struct Workload {
  char const *name;
  void (*run)();
  Road road = Road::unwinding;
};
// Test listings and failures show the workload's name, not its bytes.
void PrintTo(Workload const &w, std::ostream *os) {
  *os << w.name << (w.road == Road::jumpFrame ? " under a jump frame" : "");
}

// Puts the road back for the tests after this one, however this one ends.
class OnRoad {
public:
  explicit OnRoad(Road r) { g_road = r; }
  ~OnRoad() { g_road = Road::unwinding; }
  OnRoad(OnRoad const &) = delete;
  OnRoad &operator=(OnRoad const &) = delete;
};

class AllocFailure : public ::testing::TestWithParam<Workload> {};

TEST_P(AllocFailure,
       EveryFailedStepLeavesItsObjectsAsDocumentedAndLeaksNothing) {
  pfm_set_assert_handler([](char const *, char const *, int) {});
  Workload const w = GetParam();
  OnRoad const road(w.road);
  // Unarmed twice: the first makes whatever the process keeps for good
  // (stdout's buffer, the class registry), the second counts.
  runArmed(w.run, 0);
  long const live0 = g_live;
  StepFailures clean = runArmed(w.run, 0);
  long const total = g_count;
  if (total == 0)
    GTEST_SKIP() << "malloc is replaced by the tool running this test; under "
                    "valgrind give --soname-synonyms=somalloc=nouserintercepts";
  ASSERT_EQ(clean.steps, 0);
  ASSERT_EQ(g_live, live0);
  ASSERT_GT(total, 10);
  ASSERT_TRUE(noFrameOpen());

  long const failedBefore = g_failed;
  int raises = 0, badAllocs = 0, absorbed = 0, badAllocsPastFrame = 0;
  for (long n = 1; n <= total; ++n) {
    // (A SCOPED_TRACE here would itself be a live block.)
    StepFailures const f = runArmed(w.run, n);
    long const liveNow = g_live; // before a failing check allocates
    // The failed allocation surfaced in at most one step, as the memory
    // exception or std::bad_alloc. A failure may also be absorbed below
    // the library (the C library's qsort falls back to sorting in place);
    // the step then completed, and the models checked what it left.
    EXPECT_LE(f.steps, 1) << "allocation " << n << " of " << total;
    EXPECT_EQ(f.badCode, 0) << "allocation " << n;
    // Under a jump frame every raise reaches the frame, and every frame
    // the library opened on the way is closed again.
    EXPECT_EQ(f.raisesPastFrame, 0) << "allocation " << n;
    EXPECT_TRUE(noFrameOpen()) << "allocation " << n;
    raises += f.raises;
    badAllocs += f.badAllocs;
    badAllocsPastFrame += f.badAllocsPastFrame;
    absorbed += f.steps == 0;
    EXPECT_EQ(liveNow, live0) << "allocation " << n << " of " << total;
    EXPECT_TRUE(live().empty()) << "allocation " << n;
    if (liveNow != live0 || !live().empty() || HasFailure())
      break;
  }
  EXPECT_EQ(g_failed - failedBefore, total);
  RecordProperty("allocations", int(total));
  if (w.road == Road::jumpFrame)
    std::printf("%s under a jump frame: %ld allocation points failed (%d "
                "raises, %d bad_alloc (%d of them out of a library call), %d "
                "absorbed below the library)\n",
                w.name, total, raises, badAllocs, badAllocsPastFrame, absorbed);
  else
    std::printf("%s: %ld allocation points failed (%d raises, %d bad_alloc, "
                "%d absorbed below the library)\n",
                w.name, total, raises, badAllocs, absorbed);
  pfm_set_assert_handler(nullptr);
}

// Runs insert(map) under a jump frame of the failure service, the catch
// protocol a C caller may use; returns the raised code, 0 when nothing was
// raised, -2 when a C++ exception came out instead.
int underJumpFrame(void (*insert)(void *), void *map) {
  bool threw = false;
  int const code = mcltest::captureRaiseByJump([&] {
                     try {
                       insert(map);
                     } catch (...) {
                       threw = true;
                     }
                   }).code;
  return threw ? -2 : code;
}

// Counts the allocations of op on an object that prepare made, then makes
// each of them fail in turn under a jump frame: the raise reaches the frame
// as the memory raise (1), op leaves nothing allocated behind, check sees
// the object afterwards, and the object releases all it holds. False when
// no allocation reached the replacement allocator (a tool owns it).
template <class T, class Prepare, class Check>
bool eachAllocationFailsUnderJumpFrame(Prepare prepare, void (*op)(void *),
                                       Check check) {
  long total;
  {
    T t;
    prepare(t);
    g_count = 0;
    g_failAt = 0;
    g_armed = true;
    op(&t);
    g_armed = false;
    total = g_count;
  }
  if (total == 0)
    return false;
  for (long n = 1; n <= total; ++n) {
    long const live0 = g_live;
    {
      T t;
      prepare(t);
      long const prepared = g_live;
      g_count = 0;
      g_failAt = n;
      g_armed = true;
      int const code = underJumpFrame(op, &t);
      g_armed = false;
      EXPECT_EQ(code, 1) << "allocation " << n;
      EXPECT_EQ(g_live, prepared) << "allocation " << n;
      check(t, n);
    }
    EXPECT_EQ(g_live, live0) << "allocation " << n;
  }
  return true;
}

// Every allocation of a map's first insertion failing in turn: the map is
// left unallocated (no bucket array kept).
template <class Map> bool firstInsertionFails(void (*insert)(void *)) {
  return eachAllocationFailsUnderJumpFrame<Map>(
      [](Map &) {}, insert,
      [](Map &m, long n) {
        EXPECT_EQ(m.m_pHashTable, nullptr) << "allocation " << n;
        EXPECT_EQ(m.GetCount(), 0) << "allocation " << n;
      });
}

TEST(AllocFailureUnderJumpFrame,
     AFailedFirstInsertionLeavesEachMapUnallocated) {
  bool const counted = firstInsertionFails<CTOV_CMapPtrToPtr>(
      [](void *m) { (*static_cast<CTOV_CMapPtrToPtr *>(m))[m] = nullptr; });
  if (!counted)
    GTEST_SKIP() << "no allocation reached the replacement allocator";
  firstInsertionFails<StrMap>(
      [](void *m) { static_cast<StrMap *>(m)->SetAt("key", 1); });
}

// A full string array that holds a text with a NUL (which enlarging
// replaces by its cut copy) cannot enlarge for one more Add: every
// allocation failing in turn under a jump frame, the array keeps its
// strings and capacity.
TEST(AllocFailureUnderJumpFrame, AStringArrayThatCannotEnlargeKeepsItsStrings) {
  auto fill = [](CTOV_CStringArray &a) {
    for (int i = 0; i < 16; ++i)
      a.Add(i % 2 ? "odd" : "even");
    a.m_pData[3] += std::string_view("\0tail", 5); // "odd\0tail"
  };
  auto kept = [](CTOV_CStringArray &a, long n) {
    ASSERT_EQ(a.GetSize(), 16) << "allocation " << n;
    EXPECT_EQ(a.m_max_size, 16) << "allocation " << n;
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(std::string_view(a.m_pData[i]),
                i == 3 ? std::string_view("odd\0tail", 8)
                       : std::string_view(i % 2 ? "odd" : "even"))
          << "allocation " << n << ", element " << i;
  };
  if (!eachAllocationFailsUnderJumpFrame<CTOV_CStringArray>(
          fill,
          [](void *a) { static_cast<CTOV_CStringArray *>(a)->Add("new"); },
          kept))
    GTEST_SKIP() << "no allocation reached the replacement allocator";
}

// A memory file whose capacity cannot be reserved answers 0, sets the
// file error flag and keeps its block, bytes, length and capacity; nothing
// leaks. Both the first block (nothing allocated yet) and a larger one.
// A load on a thread of its own, under a jump frame, that fails with
// badIndex inside an object: the raise, named with the archive's file
// name, passes through the library's unwinding frame, which keeps the name
// (a block of the thread's for one longer than 511 bytes) until it raises
// again. Returns the blocks the thread left alive.
long blocksLeftByAFailedLoadOnAThread(std::string const &name) {
  static unsigned char const bytes[] = {
      0, 0, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 6, 'H', 'o', 'l', 'd', 'e', 'r',
      0,              // the holder's name
      0, 0, 0,    1,  // one item
      0, 1, 0,    0}; // whose tag no store writes
  long const before = g_live;
  int code = 0;
  std::thread([&] {
    CTOV_CMemFile in(bytes, sizeof bytes, CTOV_CMemFile::borrowBytes,
                     name.c_str());
    CTOV_CArchive ar(&in, CTOV_CArchive::load);
    code = mcltest::captureRaiseByJump([&] { ar.ReadObject(nullptr); }).code;
  }).join();
  EXPECT_EQ(code, CTOV_CArchiveException::badIndex);
  return g_live - before;
}

TEST(AllocFailureUnderJumpFrame, ALongRaiseNameLeavesNoBlockWhenItsThreadEnds) {
  // The first thread leaves what the C library keeps for threads after
  // their end (for the library's thread-local storage).
  blocksLeftByAFailedLoadOnAThread("first.arc");
  long const nShort = blocksLeftByAFailedLoadOnAThread("short.arc");
  EXPECT_EQ(blocksLeftByAFailedLoadOnAThread(std::string(600, 'n')), nShort);
  EXPECT_EQ(blocksLeftByAFailedLoadOnAThread(std::string(5000, 'n')), nShort);
}

TEST(AllocFailureOfAMemoryFile, AFailedReserveKeepsTheFileAsItWas) {
  for (bool withBytes : {false, true}) {
    SCOPED_TRACE(withBytes ? "over 6 bytes" : "empty");
    CTOV_CMemFile f;
    if (withBytes)
      f.Write("abcdef", 6);
    unsigned char const *const data = f.GetData();
    std::size_t const capacity = f.m_nCapacity;
    long const live0 = g_live;
    CTOV_CFile::ERROR_CODE = 0;
    g_count = 0;
    g_failAt = 1;
    g_armed = true;
    int const result = f.ReserveCapacity(1 << 20);
    g_armed = false;
    if (g_count == 0)
      GTEST_SKIP() << "no allocation reached the replacement allocator (a "
                      "tool owns the allocation operators)";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(CTOV_CFile::ERROR_CODE, 1);
    CTOV_CFile::ERROR_CODE = 0;
    EXPECT_EQ(f.GetData(), data);
    EXPECT_EQ(f.m_nCapacity, capacity);
    EXPECT_EQ(f.GetLength(), withBytes ? 6u : 0u);
    if (withBytes) {
      EXPECT_EQ(std::string(reinterpret_cast<char const *>(f.GetData()), 6),
                "abcdef");
    }
    EXPECT_EQ(g_live, live0);
    EXPECT_EQ(f.ReserveCapacity(1 << 20), 1) << "unarmed it succeeds";
    EXPECT_EQ(f.m_nCapacity, std::size_t(1) << 20);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Workloads, AllocFailure,
    ::testing::Values(Workload{"strings", strings}, Workload{"arrays", arrays},
                      Workload{"maps", maps}, Workload{"graphs", graphs},
                      Workload{"files", files},
                      Workload{"ownedGraphs", ownedGraphs}),
    [](auto const &info) { return std::string(info.param.name); });
// The same workloads, each library call under a jump frame.
INSTANTIATE_TEST_SUITE_P(
    WorkloadsUnderJumpFrame, AllocFailure,
    ::testing::Values(Workload{"strings", strings, Road::jumpFrame},
                      Workload{"arrays", arrays, Road::jumpFrame},
                      Workload{"maps", maps, Road::jumpFrame},
                      Workload{"graphs", graphs, Road::jumpFrame},
                      Workload{"files", files, Road::jumpFrame},
                      Workload{"ownedGraphs", ownedGraphs, Road::jumpFrame}),
    [](auto const &info) { return std::string(info.param.name); });

// ---- what FreeExtra gives back ----

// FreeExtra leaves a block of exactly m_size slots, the hidden reserve
// behind the capacity given back too, with one allocator call: also when
// the reserve rounds the old and the new capacity alike. The array then
// grows again from that exact block.
TEST(FreeExtra, LeavesABlockOfExactlyTheElements) {
  struct Case {
    char const *name;
    int nCapacity, nSize;
    long nCalls; // malloc and realloc calls made by FreeExtra
  } const cases[] = {
      {"reserve rounds both alike", 100, 97, 1},
      {"a million elements, 100 spare", 1000100, 1000000, 1},
      {"spare room beyond the reserve's rounding", 1000, 10, 1},
      {"no reserve (8 slots), 3 spare", 8, 5, 1},
      {"full", 100, 100, 0},
      {"empty", 100, 0, 0},
  };
  static char cells[16];
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    CTOV_CPtrArray a;
    a.SetSize(c.nCapacity);
    for (int i = 0; i < c.nCapacity; ++i)
      a.m_pData[i] = &cells[i % 16];
    a.RemoveAt(c.nSize, c.nCapacity - c.nSize); // the capacity stays
    ASSERT_EQ(a.m_max_size, c.nCapacity);
    g_watchCalls = 0;
    g_watchBlock = nullptr;
    g_watch = true;
    a.FreeExtra();
    g_watch = false;
    EXPECT_EQ(g_watchCalls, c.nCalls);
    EXPECT_EQ(a.m_max_size, c.nSize);
    EXPECT_EQ(a.m_size, c.nSize);
    if (c.nSize == 0) {
      EXPECT_EQ(a.m_pData, nullptr);
      continue;
    }
    if (c.nCalls != 0) {
      EXPECT_EQ(g_watchSize, std::size_t(c.nSize) * sizeof(void *));
      EXPECT_EQ(static_cast<void *>(a.m_pData), g_watchBlock);
    }
    for (int i = 0; i < c.nSize; ++i)
      ASSERT_EQ(a.m_pData[i], &cells[i % 16]) << i;
    // Growing again past the exact block asks the allocator for room.
    g_watchCalls = 0;
    g_watch = true;
    a.SetAtGrow(c.nSize, &cells[0]);
    g_watch = false;
    if (c.nCalls != 0) {
      EXPECT_EQ(g_watchCalls, 1);
    }
    for (int i = 0; i < c.nSize; ++i)
      ASSERT_EQ(a.m_pData[i], &cells[i % 16]) << i;
    EXPECT_EQ(a.m_pData[c.nSize], &cells[0]);
  }
}

} // namespace

//===- threads_test.cpp - Objects of one thread each, used side by side ---===//
//
// Every object belongs to one thread at a time; the library itself shares
// only the class registry (locked) and CTOV_CFile::ERROR_CODE (shared by
// design). Several threads each work with their own strings, arrays, maps,
// files and archives, and all of them look up registered classes, register
// new ones and load class records at once; loads that fail on several
// threads at once each leave their own failure text; and stores that fail
// on some threads (a full device, a read-only memory file), with a failure
// left pending in ERROR_CODE before any thread starts, fail those threads'
// archives only.
// The results are checked; the preset `tsan` runs this under
// ThreadSanitizer, which must report nothing.
//
//===----------------------------------------------------------------------===//
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <mcl/failure.h>
#include <mcl/file.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/mcl_coll.h>
#include <mcl/mcl_cstring.h>
#include <mcl/object.h>

#include "archive_io.h"
#include "capture.h"

namespace {

class TNode : public CTOV_CObject {
  MCL_DECLARE_STORABLE(TNode);
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      ar << value << text;
      ar.WriteObject(next);
      ar.WriteObject(other);
    } else {
      ar >> value >> text;
      next = static_cast<TNode *>(ar.ReadObject(MCL_CLASS_RECORD(TNode)));
      other = ar.ReadObject(nullptr);
    }
  }
  unsigned long value = 0;
  CTOV_CString text;
  TNode *next = nullptr;
  CTOV_CObject *other = nullptr;
};
MCL_IMPLEMENT_STORABLE(TNode, CTOV_CObject, 1);

class TLeaf : public CTOV_CObject {
  MCL_DECLARE_STORABLE(TLeaf);
  void Serialize(CTOV_CArchive &ar) override { mcltest::storeOrLoad(ar, tag); }
  unsigned char tag = 0;
};
MCL_IMPLEMENT_STORABLE(TLeaf, CTOV_CObject, 1);

// Records that the threads register while the others look classes up; a
// registered record lives as long as the process.
constexpr int kThreads = 4, kRounds = 20;
char g_names[kThreads][kRounds][24];
CTOV_CRuntimeClass g_records[kThreads][kRounds];

// One thread's work; returns the number of checks that failed.
int work(int t, std::string const &dir) {
  int bad = 0;
  auto check = [&](bool ok) { bad += ok ? 0 : 1; };
  for (int round = 0; round < kRounds; ++round) {
    CTOV_CString s;
    s = "thread ";
    s += std::to_string(t).c_str();
    s.Concat(s.m_pszText, s.m_len);
    check(s.Find("thread") == 0);

    CTOV_CPtrArray p;
    CTOV_CStringArray sa;
    CTOV_CMapPtrToPtr pm;
    CTOV_CMap<fxStr, const char *, int, int> sm;
    for (int i = 0; i < 100; ++i) {
      p.SetAtGrow(i, &p);
      sa.Add(std::to_string(i * t).c_str());
      pm[reinterpret_cast<void *>(std::uintptr_t(i + 1) * 16)] = &pm;
      sm.SetAt(std::to_string(i).c_str(), i * t);
    }
    CTOV_CStringArray sorted;
    sa.Sort(sorted);
    check(p.GetSize() == 100 && sorted.GetSize() == 100);
    check(pm.GetCount() == 100 && sm.GetCount() == 100);
    int v = -1;
    check(sm.Lookup("42", v) == 1 && v == 42 * t);

    // Lookups of registered classes, side by side with the other threads'.
    check(AfxFindClass("TNode") == MCL_CLASS_RECORD(TNode));
    check(AfxFindClass("TLeaf") == MCL_CLASS_RECORD(TLeaf));
    check(AfxFindClass("absent") == nullptr);
    char *name = g_names[t - 1][round];
    std::snprintf(name, sizeof g_names[0][0], "TDyn%d_%d", t, round);
    CTOV_CRuntimeClass &rec = g_records[t - 1][round];
    rec = CTOV_CRuntimeClass{name, 0, 1, nullptr, nullptr, nullptr};
    check(AfxRegisterClass(&rec) == 1);
    check(AfxFindClass(name) == &rec);

    // A graph through a real file of this thread.
    std::string path = dir + "/t" + std::to_string(t);
    std::vector<TNode *> nodes;
    for (int i = 0; i < 30; ++i) {
      nodes.push_back(new TNode);
      nodes.back()->value = unsigned(i + t);
      nodes.back()->text = path.c_str();
    }
    auto *leaf = new TLeaf;
    leaf->tag = static_cast<unsigned char>(t);
    for (int i = 0; i + 1 < 30; ++i)
      nodes[size_t(i)]->next = nodes[size_t(i) + 1];
    nodes.back()->next = nodes.front(); // a cycle
    nodes[3]->other = leaf;
    {
      CTOV_CFile f;
      check(f.Open(path.c_str(), CTOV_CFile::openCreate) == 1);
      CTOV_CArchive ar(&f, CTOV_CArchive::store, 256);
      ar.WriteObject(nodes[0]);
      ar.Close();
    }
    TNode *back = nullptr;
    {
      CTOV_CFile f;
      check(f.Open(path.c_str(), 0) == 1);
      CTOV_CArchive ar(&f, CTOV_CArchive::load, 256);
      back = static_cast<TNode *>(ar.ReadObject(MCL_CLASS_RECORD(TNode)));
    }
    std::vector<CTOV_CObject *> loaded;
    TNode *n = back;
    for (int i = 0; i < 30 && n; ++i, n = n->next) {
      check(n->value == unsigned(i + t) && n->text.Compare(path.c_str()) == 0);
      loaded.push_back(n);
    }
    check(n == back);
    check(loaded.size() == 30 && loaded[3] &&
          static_cast<TNode *>(loaded[3])->other &&
          static_cast<TLeaf *>(static_cast<TNode *>(loaded[3])->other)->tag ==
              t);
    if (loaded.size() == 30)
      delete static_cast<TNode *>(loaded[3])->other;
    for (CTOV_CObject *o : loaded)
      delete o;
    for (TNode *o : nodes)
      delete o;
    delete leaf;
  }
  return bad;
}

TEST(Threads, OwnObjectsOnEachThreadAndSharedClassLookups) {
  char tmpl[] = "/tmp/threads_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string const dir = tmpl;
  int const nThreads = kThreads;
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < nThreads; ++t)
    threads.emplace_back([&, t] { bad += work(t + 1, dir); });
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Whether an archive stored count values from first on into its file, and
// only then: the file holds exactly their bytes.
bool holdsValues(CTOV_CMemFile const &f, unsigned long first, unsigned count) {
  if (f.GetLength() != 4ul * count)
    return false;
  unsigned char const *p = f.GetData();
  for (unsigned i = 0; i < count; ++i, p += 4) {
    unsigned long const v = first + i;
    if (p[0] != ((v >> 24) & 0xFF) || p[1] != ((v >> 16) & 0xFF) ||
        p[2] != ((v >> 8) & 0xFF) || p[3] != (v & 0xFF))
      return false;
  }
  return true;
}

// The archive's failed state belongs to the archive and its file. One
// thread stores to a full device (/dev/full), one to a read-only memory
// file, both failing at every Write and setting ERROR_CODE as they do;
// ERROR_CODE is 1 already before any thread starts. The other threads'
// stores, to memory files and to files on disk, all succeed and none is
// marked failed; each failing store is marked failed, also by its file's
// own record.
TEST(Threads, OneThreadsFailingDeviceFailsOnlyItsOwnStores) {
  FILE *probe = std::fopen("/dev/full", "w");
  if (!probe)
    GTEST_SKIP() << "no /dev/full on this host";
  std::fclose(probe);
  char tmpl[] = "/tmp/threads_fail_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string const dir = tmpl;
  constexpr int kHealthy = 6, kRounds = 300;
  constexpr unsigned kValues = 300; // 1200 bytes: several Writes per store
  CTOV_CFile::ERROR_CODE = 1;       // pending, and stale for everyone
  std::atomic<int> ready{0};
  std::atomic<int> healthyFailed{0}, healthyWrong{0}, failingPassed{0};
  std::vector<std::thread> pool;
  auto start = [&] {
    ++ready;
    while (ready < kHealthy + 2)
      std::this_thread::yield();
  };
  pool.emplace_back([&] { // a full device
    start();
    for (int round = 0; round < kRounds; ++round) {
      CTOV_CFile full;
      if (!full.Open("/dev/full", CTOV_CFile::openCreate)) {
        ++failingPassed;
        continue;
      }
      CTOV_CArchive ar(&full, CTOV_CArchive::store, 128);
      for (unsigned long i = 0; i < kValues; ++i)
        ar << i;
      ar.Close();
      if (!ar.IsFailed() || full.m_nWriteFailures == 0)
        ++failingPassed;
    }
  });
  pool.emplace_back([&] { // a read-only memory file
    start();
    unsigned char const bytes[8] = {};
    for (int round = 0; round < kRounds; ++round) {
      CTOV_CMemFile readOnly(bytes, sizeof bytes, CTOV_CMemFile::borrowBytes);
      CTOV_CArchive ar(&readOnly, CTOV_CArchive::store, 128);
      for (unsigned long i = 0; i < kValues; ++i)
        ar << i;
      ar.Close();
      if (!ar.IsFailed() || readOnly.m_nWriteFailures == 0)
        ++failingPassed;
    }
  });
  for (int t = 0; t < kHealthy; ++t)
    pool.emplace_back([&, t] {
      start();
      std::string const path = dir + "/h" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        unsigned long const first = unsigned(t) * 1000000ul + unsigned(round);
        CTOV_CMemFile mem;
        {
          CTOV_CArchive ar(&mem, CTOV_CArchive::store, 128);
          for (unsigned i = 0; i < kValues; ++i)
            ar << first + i;
          ar.Close();
          healthyFailed += ar.IsFailed();
        }
        healthyWrong += !holdsValues(mem, first, kValues);
        if (round % 10 != 0)
          continue;
        CTOV_CFile disk; // every tenth round, a file on disk as well
        if (!disk.Open(path.c_str(), CTOV_CFile::openCreate)) {
          ++healthyWrong;
          continue;
        }
        CTOV_CArchive ar(&disk, CTOV_CArchive::store, 128);
        ar.Write(mem.GetData(), unsigned(mem.GetLength()));
        ar.Close();
        healthyFailed += ar.IsFailed();
        healthyWrong += disk.GetLength() != 4ul * kValues;
      }
    });
  for (std::thread &th : pool)
    th.join();
  EXPECT_EQ(healthyFailed.load(), 0)
      << "of " << kHealthy * kRounds * 11 / 10 << " healthy stores";
  EXPECT_EQ(healthyWrong.load(), 0);
  EXPECT_EQ(failingPassed.load(), 0) << "of " << 2 * kRounds << " failing";
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 1);
  CTOV_CFile::ERROR_CODE = 0;
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// ReadObject under a jump frame; the raise's code, or 0.
int readUnderJump(CTOV_CArchive &ar) {
  return mcltest::captureRaiseByJump([&] { ar.ReadObject(nullptr); }).code;
}

// Threads whose loads fail at the same time each read their own failure's
// text afterwards, through a jump frame and through CTOV_CRaiseFrame.
std::atomic<long> g_diagnosticLines{0};
void countLine(char const *) { ++g_diagnosticLines; }

// The diagnostic handler is one for the process: threads print through it
// while another sets it again and again, and every line reaches it.
TEST(Threads, EveryThreadsDiagnosticLinesReachTheHandler) {
  constexpr int kThreads = 4, kRounds = 200;
  AfxDiagnosticHandler const before = AfxSetDiagnosticHandler(countLine);
  g_diagnosticLines = 0;
  std::atomic<bool> done{false};
  std::atomic<int> wrongPrevious{0};
  std::thread setter([&] {
    while (!done)
      if (AfxSetDiagnosticHandler(countLine) != countLine)
        ++wrongPrevious;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) {
        CTOV_CObject o;
        CTOV_CMemFile f;
        CTOV_CArchive ar(&f, CTOV_CArchive::store);
        o.Serialize(ar);         // "CObject Serialize NYI"
        ar.WriteObject(nullptr); // "SetAt NYI"
      }
    });
  for (std::thread &t : threads)
    t.join();
  done = true;
  setter.join();
  AfxSetDiagnosticHandler(before);
  EXPECT_EQ(g_diagnosticLines, 2L * kThreads * kRounds);
  EXPECT_EQ(wrongPrevious, 0);
}

TEST(Threads, EachThreadReadsItsOwnFailureText) {
  constexpr int kThreads = 4;
  std::atomic<int> ready{0};
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&, t] {
      std::string const cls = "Missing" + std::to_string(t);
      std::string const path = "t" + std::to_string(t) + ".arc";
      std::vector<unsigned char> bytes = {
          0, 0, 0xFF, 0xFF, 0, 0,
          0, 1, 0,    0,    0, static_cast<unsigned char>(cls.size())};
      bytes.insert(bytes.end(), cls.begin(), cls.end());
      std::string const want = "raised failure code 5, name \"" + path +
                               "\": class \"" + cls +
                               "\" (stored with schema 1) is not registered, "
                               "at byte offset 0 in \"" +
                               path + "\"";
      ++ready;
      while (ready < kThreads)
        std::this_thread::yield();
      for (int i = 0; i < 200 && errors[t].empty(); ++i) {
        CTOV_CMemFile file(bytes.data(), unsigned(bytes.size()),
                           CTOV_CMemFile::borrowBytes, path.c_str());
        CTOV_CArchive ar(&file, CTOV_CArchive::load);
        if (i % 2 == 0) {
          if (readUnderJump(ar) != 5 || pfm_last_raise_text() != want)
            errors[t] = std::string("jump: ") + pfm_last_raise_text();
        } else {
          CTOV_CRaiseFrame frame;
          if (frame.Run([&] { ar.ReadObject(nullptr); }) != 0 ||
              frame.m_strText.m_pszText != want ||
              pfm_last_raise_text() != want)
            errors[t] = std::string("frame: ") + frame.m_strText.m_pszText;
        }
      }
    });
  for (std::thread &th : pool)
    th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(errors[t], "") << "thread " << t;
}

} // namespace

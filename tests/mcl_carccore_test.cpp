// The archive's byte layer (buffer, file calls, lifecycle) and its value
// layer (byte-exact encodings, loading raises, the line readers), over a
// recording in-memory file and over real files.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <mcl/exception.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/mcl_coll.h>

#include "archive_io.h"
#include "capture.h"
#include "faulty_file.h"

namespace {

char const kFile[] = "libobj/mcl/mcl_carccore.cpp";

using Bytes = std::vector<unsigned char>;

Bytes bytes(std::string const &s) { return Bytes(s.begin(), s.end()); }

// One call the archive made on its file.
struct Call {
  char op;       // 'R' Read, 'W' Write, 'S' Seek
  long n;        // bytes asked for (R, W) or the offset (S)
  unsigned from; // origin (S)
  bool operator==(Call const &o) const {
    return op == o.op && n == o.n && from == o.from;
  }
};
std::ostream &operator<<(std::ostream &os, Call const &c) {
  return os << c.op << c.n << (c.op == 'S' ? "@" + std::to_string(c.from) : "");
}
Call R(long n) { return {'R', n, 0}; }
Call W(long n) { return {'W', n, 0}; }
Call S(long off, unsigned from) { return {'S', off, from}; }

// A file in memory that records every Read, Write and Seek. Reads serve
// from `data` at `pos`, at most `readLimit` bytes per call; writes land at
// `pos`.
class MemFile : public CTOV_CFile {
public:
  explicit MemFile(Bytes content = {})
      : CTOV_CFile("mem.arc", 0), data(std::move(content)) {}

  CTOV_CString GetFilePath() const override {
    ++pathCalls;
    return CTOV_CFile::GetFilePath();
  }
  unsigned int Read(void *lpBuf, unsigned int nCount) override {
    calls.push_back(R(nCount));
    std::size_t n = std::min<std::size_t>(
        {nCount, data.size() - std::min(pos, data.size()), readLimit});
    if (n)
      std::memcpy(lpBuf, data.data() + pos, n);
    pos += n;
    return unsigned(n);
  }
  void Write(void const *lpBuf, unsigned int nCount) override {
    calls.push_back(W(nCount));
    auto p = static_cast<unsigned char const *>(lpBuf);
    if (data.size() < pos + nCount)
      data.resize(pos + nCount);
    if (nCount)
      std::memcpy(data.data() + pos, p, nCount);
    pos += nCount;
  }
  int Seek(long lOff, unsigned int nFrom) override {
    calls.push_back(S(lOff, nFrom));
    long base = nFrom == 0 ? 0 : nFrom == 1 ? long(pos) : long(data.size());
    pos = std::size_t(base + lOff);
    return 0;
  }

  Bytes data;
  std::size_t pos = 0;
  std::size_t readLimit = ~std::size_t(0);
  std::vector<Call> calls;
  mutable int pathCalls = 0;
};

Bytes iota(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>(i * 7 + 1);
  return b;
}

// ---- construction, buffer, lifecycle ----

TEST(ArchiveBuffer, ConstructionSetsEveryMember) {
  for (unsigned mode : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(mode);
    MemFile f;
    CTOV_CArchive ar(&f, mode);
    bool loading = mode & 1;
    EXPECT_EQ(ar.IsLoading(), loading ? 1 : 0);
    EXPECT_EQ(ar.IsStoring(), loading ? 0 : 1);
    EXPECT_EQ(ar.m_pReserved, nullptr);
    EXPECT_EQ(ar.m_nReserved, 1);
    EXPECT_EQ(ar.m_bDirectBuffer, 0);
    EXPECT_EQ(ar.m_nObjectSchema, -1);
    EXPECT_STREQ(ar.m_strFileName.m_pszText, "mem.arc");
    EXPECT_EQ(f.pathCalls, 1);
    EXPECT_EQ(ar.m_nMode, mode);
    EXPECT_EQ(ar.m_bUserBuf, 0);
    EXPECT_EQ(ar.m_nBufSize, 4096);
    EXPECT_EQ(ar.m_pFile, &f);
    EXPECT_EQ(ar.m_lpBufMax, ar.m_lpBufStart + 4096);
    EXPECT_EQ(ar.m_lpBufCur, loading ? ar.m_lpBufMax : ar.m_lpBufStart);
    EXPECT_EQ(ar.m_pStoreMap, nullptr);
    EXPECT_EQ(ar.m_pAttachedObject, nullptr);
    EXPECT_EQ(ar.m_nGrowSize, loading ? 64 : 16);
    EXPECT_EQ(ar.m_nHashSize, 137);
  }
  EXPECT_EQ(int(CTOV_CArchive::store), 0);
  EXPECT_EQ(int(CTOV_CArchive::load), 1);
  EXPECT_EQ(int(CTOV_CArchive::noFlushOnDestroy), 2);
}

TEST(ArchiveBuffer, SmallSizesGiveAnOwnBufferOf128) {
  // The caller's buffer lives in a vector: were the archive to release it
  // with delete[], the sanitizer build would report the mismatch.
  std::vector<unsigned char> user(4096, 0xAA);
  struct Case {
    int size;
    void *buf;
    int expectSize;
    bool userBuf;
  } const cases[] = {
      {0, nullptr, 128, false},      {-1, nullptr, 128, false},
      {127, nullptr, 128, false},    {0, user.data(), 128, false},
      {-1, user.data(), 128, false}, {127, user.data(), 128, false},
      {128, user.data(), 128, true}, {4096, user.data(), 4096, true},
      {200, nullptr, 200, false},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.buf ? " user" : ""));
    for (unsigned mode : {0u, 1u}) {
      MemFile f;
      {
        CTOV_CArchive ar(&f, mode, c.size, c.buf);
        EXPECT_EQ(ar.m_nBufSize, c.expectSize);
        EXPECT_EQ(ar.m_bUserBuf, c.userBuf ? 1 : 0);
        if (c.userBuf)
          EXPECT_EQ(ar.m_lpBufStart, user.data());
        else
          EXPECT_NE(ar.m_lpBufStart, user.data());
        EXPECT_EQ(ar.m_lpBufMax, ar.m_lpBufStart + c.expectSize);
        unsigned char b = 5;
        ar.Write(&b, mode ? 0 : 1); // something buffered when storing
        ar.Abort();
        EXPECT_EQ(ar.m_lpBufStart, c.userBuf ? user.data() : nullptr);
        ar.Abort();
      }
      EXPECT_TRUE(f.calls.empty());
    }
  }
  user[0] = 1; // still ours
}

TEST(ArchiveBuffer, StoringFillsTheBufferWritesItWholeAndPassesMultiples) {
  struct Case {
    std::vector<std::size_t> writes; // sizes of successive Write calls
    std::vector<Call> calls;         // file calls before the Flush
    std::size_t buffered;            // bytes waiting afterwards
  } const cases[] = {
      // 128 fill the buffer, which is written; 128 go direct; 44 wait.
      {{300}, {W(128), W(128)}, 44},
      // A buffer filled exactly waits for the next Write, which also makes
      // the (empty) direct Write.
      {{128}, {}, 128},
      {{128, 1}, {W(128), W(0)}, 1},
      {{100, 100}, {W(128), W(0)}, 72},
      {{10, 400}, {W(128), W(256)}, 26},
      {{0, 5}, {}, 5},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.writes.size() << " writes, first " << c.writes[0]);
    MemFile f;
    Bytes all;
    {
      CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
      std::size_t start = 0;
      for (std::size_t n : c.writes) {
        Bytes chunk = iota(start + n);
        chunk.erase(chunk.begin(), chunk.begin() + long(start));
        all.insert(all.end(), chunk.begin(), chunk.end());
        ar.Write(n ? chunk.data() : nullptr, unsigned(n));
        start += n;
      }
      EXPECT_EQ(f.calls, c.calls);
      EXPECT_EQ(std::size_t(ar.m_lpBufCur - ar.m_lpBufStart), c.buffered);
      f.calls.clear();
      ar.Close();
      std::vector<Call> flushed;
      if (c.buffered)
        flushed.push_back(W(long(c.buffered)));
      EXPECT_EQ(f.calls, flushed);
      ar.Close(); // no second file call
      EXPECT_EQ(f.calls, flushed);
      EXPECT_EQ(ar.m_pFile, nullptr);
    } // destruction after Close writes nothing more
    EXPECT_EQ(f.calls.size(), c.buffered ? 1u : 0u);
    EXPECT_EQ(f.data, all);
  }
}

TEST(ArchiveBuffer, LoadingReadsMultiplesDirectRefillsAndGivesBackTheRest) {
  Bytes content = iota(1000);
  MemFile f(content);
  CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
  Bytes got(300);
  EXPECT_EQ(ar.Read(got.data(), 300), 300u);
  EXPECT_EQ(f.calls, (std::vector<Call>{R(256), R(128)}));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
  EXPECT_EQ(ar.m_lpBufMax - ar.m_lpBufCur, 84);

  // Small reads come from the buffer.
  f.calls.clear();
  unsigned char b[10];
  EXPECT_EQ(ar.Read(b, 10), 10u);
  EXPECT_TRUE(f.calls.empty());
  EXPECT_TRUE(std::equal(b, b + 10, content.begin() + 300));

  // Flush gives the 74 unread bytes back with one relative Seek.
  ar.Flush();
  EXPECT_EQ(f.calls, (std::vector<Call>{S(-74, 1)}));
  EXPECT_EQ(f.pos, 310u);
  EXPECT_EQ(ar.m_lpBufCur, ar.m_lpBufMax);
  ar.Flush(); // nothing unread: no call
  EXPECT_EQ(f.calls.size(), 1u);
}

TEST(ArchiveBuffer, LoadingThroughAFileThatDeliversLittleAtATime) {
  Bytes content = iota(1000);
  MemFile f(content);
  f.readLimit = 100;
  CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
  Bytes got(300);
  EXPECT_EQ(ar.Read(got.data(), 300), 300u);
  // The multiple is asked for until complete; the refill stops as soon as
  // the rest (44) has arrived.
  EXPECT_EQ(f.calls, (std::vector<Call>{R(256), R(156), R(56), R(128)}));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
  EXPECT_EQ(ar.m_lpBufMax - ar.m_lpBufCur, 56);
}

TEST(ArchiveBuffer, ReadAtTheEndReturnsWhatIsLeftAndNeverRaises) {
  MemFile f(iota(10));
  CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
  unsigned char b[20];
  auto r = mcltest::captureRaise([&] {
    EXPECT_EQ(ar.Read(b, 20), 10u);
    EXPECT_EQ(ar.Read(b, 5), 0u);
    EXPECT_EQ(ar.Read(b, 300), 0u); // a short multiple: the buffer stays empty
  });
  EXPECT_FALSE(r.raised);
  EXPECT_EQ(ar.m_lpBufCur, ar.m_lpBufMax);
}

TEST(ArchiveBuffer, ZeroBytesDoNothingAndReportNothing) {
  mcltest::AssertCapture cap;
  MemFile f(iota(4));
  CTOV_CArchive st(&f, CTOV_CArchive::store, 128);
  st.Write(nullptr, 0);
  CTOV_CArchive ld(&f, CTOV_CArchive::load, 128);
  EXPECT_EQ(ld.Read(nullptr, 0), 0u);
  EXPECT_EQ(st.m_lpBufCur, st.m_lpBufStart);
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(cap.count(), 0u);
}

TEST(ArchiveBuffer, FillBufferMakesBytesAvailableOrRaises) {
  MemFile f(iota(200));
  CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
  ar.FillBuffer(10); // empty buffer: one read fills it
  EXPECT_EQ(f.calls, (std::vector<Call>{R(128)}));
  EXPECT_EQ(ar.m_lpBufCur, ar.m_lpBufStart);
  EXPECT_EQ(ar.m_lpBufMax - ar.m_lpBufCur, 128);

  f.calls.clear();
  ar.FillBuffer(100); // m_lpBufCur == m_lpBufStart: the file is left alone
  EXPECT_TRUE(f.calls.empty());

  unsigned char b[100];
  ASSERT_EQ(ar.Read(b, 100), 100u);
  ar.FillBuffer(60); // 28 unread move to the front, 100 more fit
  EXPECT_EQ(f.calls, (std::vector<Call>{R(100)}));
  EXPECT_EQ(ar.m_lpBufCur, ar.m_lpBufStart);
  EXPECT_EQ(ar.m_lpBufMax - ar.m_lpBufCur, 100); // 28 + the last 72
  Bytes want = iota(200);
  EXPECT_TRUE(std::equal(ar.m_lpBufCur, ar.m_lpBufMax, want.begin() + 100));

  ASSERT_EQ(ar.Read(b, 90), 90u);
  auto r = mcltest::captureRaise([&] { ar.FillBuffer(20); });
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_FALSE(r.hasName);
  EXPECT_EQ(ar.m_lpBufMax - ar.m_lpBufCur, 10); // what was left stays
}

// A file class whose Read reports more bytes than it was asked for: the
// archive counts at most what it asked for, so its buffer pointers never
// leave the buffer and the bytes really delivered arrive intact. (Past the
// end of the file such a file's claim cannot be told from data; the
// archive then hands out what its buffer holds, never memory beyond it.)
TEST(ArchiveBuffer, AFileReportingMoreThanAskedNeverMovesPastTheBuffer) {
  struct Overclaiming : MemFile {
    using MemFile::MemFile;
    unsigned int Read(void *lpBuf, unsigned int nCount) override {
      unsigned int const n = MemFile::Read(lpBuf, nCount);
      return n ? n + 1000 : 0xFFFFFFFFu;
    }
  };
  struct Case {
    char const *what;
    int nBufSize;
    void (*load)(CTOV_CArchive &, Bytes &); // reads from the first 896 bytes
  } const cases[] = {
      {"multiples and a refill", 128,
       [](CTOV_CArchive &ar, Bytes &got) {
         got.resize(300);
         EXPECT_EQ(ar.Read(got.data(), 300), 300u);
       }},
      {"small reads", 128,
       [](CTOV_CArchive &ar, Bytes &got) {
         for (int i = 0; i < 60; ++i) {
           unsigned char b[13];
           ASSERT_EQ(ar.Read(b, 13), 13u);
           got.insert(got.end(), b, b + 13);
         }
       }},
      {"values", 128,
       [](CTOV_CArchive &ar, Bytes &got) {
         for (int i = 0; i < 200; ++i) {
           unsigned long v = 0;
           ar >> v;
           for (int sh = 24; sh >= 0; sh -= 8)
             got.push_back(static_cast<unsigned char>(v >> sh));
         }
       }},
      {"a larger buffer", 512,
       [](CTOV_CArchive &ar, Bytes &got) {
         got.resize(800);
         EXPECT_EQ(ar.Read(got.data(), 800), 800u);
       }},
  };
  Bytes const content = iota(896); // whole buffers of 128
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Overclaiming f(content);
    CTOV_CArchive ar(&f, CTOV_CArchive::load, c.nBufSize);
    Bytes got;
    c.load(ar, got);
    ASSERT_LE(got.size(), content.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
    EXPECT_GE(ar.m_lpBufCur, ar.m_lpBufStart);
    EXPECT_LE(ar.m_lpBufCur, ar.m_lpBufMax);
    EXPECT_LE(ar.m_lpBufMax, ar.m_lpBufStart + ar.m_nBufSize);
    // At the end the claim is a lie the archive cannot see; it still
    // stays inside its buffer.
    unsigned char rest[64];
    for (int i = 0; i < 40; ++i)
      ar.Read(rest, sizeof rest);
    EXPECT_LE(ar.m_lpBufMax, ar.m_lpBufStart + ar.m_nBufSize);
    EXPECT_LE(ar.m_lpBufCur, ar.m_lpBufMax);
  }
}

TEST(ArchiveBuffer, NoFlushOnDestroyDropsBufferedBytes) {
  MemFile f;
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store | CTOV_CArchive::noFlushOnDestroy,
                     128);
    EXPECT_EQ(ar.IsStoring(), 1);
    ar.Write("abc", 3);
  }
  EXPECT_TRUE(f.calls.empty());

  MemFile g(iota(300));
  {
    CTOV_CArchive ar(&g, CTOV_CArchive::load | CTOV_CArchive::noFlushOnDestroy,
                     128);
    EXPECT_EQ(ar.IsLoading(), 1);
    EXPECT_EQ(ar.m_lpBufCur, ar.m_lpBufMax);
    unsigned char b;
    ar.Read(&b, 1);
  }
  // The first Read finds no whole multiple to transfer (the empty direct
  // read) and refills; no Seek gives the unread bytes back.
  EXPECT_EQ(g.calls, (std::vector<Call>{R(0), R(128)}));

  // Without the bit, destruction gives the unread bytes back.
  MemFile h(iota(300));
  {
    CTOV_CArchive ar(&h, CTOV_CArchive::load, 128);
    unsigned char b;
    ar.Read(&b, 1);
  }
  EXPECT_EQ(h.calls, (std::vector<Call>{R(0), R(128), S(-127, 1)}));
  EXPECT_EQ(h.pos, 1u);
}

// Counts its destructions.
struct Counted : CTOV_CObject {
  explicit Counted(int *p) : deaths(p) {}
  ~Counted() override { ++*deaths; }
  int *deaths;
};

TEST(ArchiveBuffer, AbortReleasesBookkeepingAndTheAttachedObject) {
  int deaths = 0;
  MemFile f;
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::load);
    ar.m_pLoadArray = new CTOV_CPtrArray;
    ar.m_pLoadArray->SetSize(100, 64);
    ar.m_pAttachedObject = new Counted(&deaths);
    ar.Abort();
    EXPECT_EQ(ar.m_pLoadArray, nullptr);
    EXPECT_EQ(ar.m_pAttachedObject, nullptr);
    EXPECT_EQ(ar.m_pFile, nullptr);
    EXPECT_EQ(deaths, 1);
    ar.Abort(); // releases nothing more
  }
  EXPECT_EQ(deaths, 1);
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    ar.m_pStoreMap = new CTOV_CMapPtrToPtr(16);
    ar.m_pStoreMap->InitHashTable(137);
    (*ar.m_pStoreMap)[&deaths] = &f;
    ar.m_pAttachedObject = new Counted(&deaths);
  } // the destructor aborts: the sanitizer build sees no leak
  EXPECT_EQ(deaths, 2);
  EXPECT_TRUE(f.calls.empty());
}

// ---- broken preconditions ----

TEST(ArchiveBuffer, WrongDirectionAndNullBuffersAreReportedAndTransferNothing) {
  MemFile f(iota(300));
  CTOV_CArchive st(&f, CTOV_CArchive::store, 128);
  CTOV_CArchive ld(&f, CTOV_CArchive::load, 128);
  unsigned char b[8] = {};
  {
    mcltest::AssertCapture cap;
    st.Write(nullptr, 5);
    EXPECT_EQ(ld.Read(nullptr, 5), 0u);
    mcltest::expectReports(cap, {"lpBuf != NULL", "lpBuf != NULL"}, kFile);
  }
  {
    mcltest::AssertCapture cap;
    ld.Write(b, 5);
    EXPECT_EQ(st.Read(b, 5), 0u);
    mcltest::expectReports(cap, {"IsStoring()", "IsLoading()"}, kFile);
  }
  {
    mcltest::AssertCapture cap;
    auto r = mcltest::captureRaise([&] { st.FillBuffer(4); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, 3);
    EXPECT_FALSE(r.hasName);
    ld.FillBuffer(0);
    r = mcltest::captureRaise([&] { ld.FillBuffer(129); });
    EXPECT_EQ(r.code, 3);
    mcltest::expectReports(
        cap,
        {"IsLoading()", "nBytesNeeded > 0", "nBytesNeeded <= (UINT)m_nBufSize"},
        kFile);
  }
  EXPECT_EQ(st.m_lpBufCur, st.m_lpBufStart);
  EXPECT_EQ(ld.m_lpBufMax - ld.m_lpBufCur,
            128); // the last fill read a full buffer
  EXPECT_TRUE(std::all_of(f.calls.begin(), f.calls.end(),
                          [](Call const &c) { return c.op == 'R'; }));
}

TEST(ArchiveBuffer, UseAfterAbortTouchesNoBuffer) {
  for (unsigned mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    MemFile f(iota(300));
    CTOV_CArchive ar(&f, mode, 128);
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (mode)
      ar.Read(b, 1); // unread bytes wait in the buffer
    else
      ar.Write(b, 8);
    f.calls.clear();
    ar.Abort();
    mcltest::AssertCapture cap;
    ar.Write(b, 8);
    EXPECT_EQ(ar.Read(b, 8), 0u);
    ar.Flush();
    auto r = mcltest::captureRaise([&] { ar.FillBuffer(4); });
    EXPECT_EQ(r.code, 3);
    EXPECT_FALSE(r.hasName);
    ar.Close();
    // Write, Read (each with the direction when it is the wrong one),
    // Flush, FillBuffer, Close.
    std::string const start = "m_bDirectBuffer || m_lpBufStart != NULL";
    std::vector<std::string> expect = {start};
    if (mode)
      expect.push_back("IsStoring()");
    expect.push_back(start);
    if (!mode)
      expect.push_back("IsLoading()");
    expect.push_back(start);
    if (!mode)
      expect.push_back("IsLoading()");
    expect.push_back(start);
    expect.push_back("m_lpBufStart != NULL");
    expect.push_back(start);
    mcltest::expectReports(cap, expect, kFile);
    EXPECT_TRUE(f.calls.empty());
  }
}

TEST(ArchiveBuffer, UseAfterCloseNeedsTheFileAndSaysSo) {
  MemFile f(iota(300));
  {
    CTOV_CArchive st(&f, CTOV_CArchive::store, 128);
    st.Write(iota(8).data(), 8);
    st.Close();
    EXPECT_EQ(st.IsFailed(), 0);
    mcltest::AssertCapture cap;
    Bytes big = iota(200);
    // Whatever is stored after Close can reach no file: the first store
    // fails the archive with one report, the rest are dropped quietly.
    st.Write(big.data(), 100);
    EXPECT_EQ(st.IsFailed(), 1);
    st.Write(big.data(), 200);
    for (unsigned long i = 0; i < 1000; ++i)
      st << i;
    st << CTOV_CString("text");
    st.Flush();
    st.Close();
    ASSERT_EQ(cap.count(), 1u);
    EXPECT_EQ(cap.reports()[0].expr,
              "storing after the archive's Close or Abort, at byte offset 8 "
              "in \"mem.arc\": the archive is failed and stores nothing more; "
              "store everything before Close, or build a new archive over "
              "the file");
    EXPECT_EQ(cap.reports()[0].file, kFile);
    EXPECT_EQ(st.m_lpBufCur, st.m_lpBufStart); // nothing kept to write
    EXPECT_EQ(Bytes(f.data.begin(), f.data.begin() + 8), iota(8));
    f.calls.clear();
  }
  {
    CTOV_CArchive ld(&f, CTOV_CArchive::load, 128);
    ld.Close();
    mcltest::AssertCapture cap;
    unsigned char b[8];
    EXPECT_EQ(ld.Read(b, 8), 0u);
    auto r = mcltest::captureRaise([&] { ld.FillBuffer(4); });
    EXPECT_EQ(r.code, 3);
    unsigned long v = 7;
    r = mcltest::captureRaise([&] { ld >> v; });
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(v, 7u);
    mcltest::expectReports(
        cap, {"m_pFile != NULL", "m_pFile != NULL", "m_pFile != NULL"}, kFile);
  }
  EXPECT_TRUE(f.calls.empty());
}

TEST(ArchiveBuffer, MiscellaneousReports) {
  mcltest::AssertCapture cap;
  CTOV_CArchive none(nullptr, CTOV_CArchive::store, 128);
  EXPECT_EQ(none.m_strFileName.GetLength(), 0);
  // No storing form for int: the call is deprecated, and made on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  none << 5;
#pragma GCC diagnostic pop
  EXPECT_EQ(none.m_lpBufCur, none.m_lpBufStart);
  none.WriteString(nullptr);
  char *nul = nullptr;
  EXPECT_EQ(none.ReadString(nul, 5), nullptr);
  SerializeElements(none, nullptr, 2);
  none.m_bDirectBuffer = 1;
  none.Abort(); // reports and still releases the buffer
  EXPECT_EQ(none.m_lpBufStart, nullptr);
  none.m_bDirectBuffer = 0;
  mcltest::expectReports(
      cap,
      {"pFile != NULL",
       "!\"Unimplemented operator overloading CArchive& operator<<(int) "
       "called!\"",
       "lpsz != NULL", "lpsz != NULL", "pElements != NULL", "!m_bDirectBuffer"},
      kFile);
}

// Every type that promotes to int reaches the int form: each call reports it
// and stores nothing, as storing an int does (the compiler warns at each).
TEST(ArchiveBuffer, TypesWithoutValueOperatorStoreNothing) {
  enum Colour { red, green };
  MemFile f;
  mcltest::AssertCapture cap;
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ar << short(7) << true << 'c' << static_cast<signed char>(-1) << green;
#pragma GCC diagnostic pop
    EXPECT_EQ(ar.m_lpBufCur, ar.m_lpBufStart);
  }
  EXPECT_TRUE(f.data.empty());
  std::string const text =
      "!\"Unimplemented operator overloading CArchive& operator<<(int) "
      "called!\"";
  mcltest::expectReports(cap, {text, text, text, text, text}, kFile);
}

// ---- values ----

// Stores through a fresh archive with a 128-byte buffer and returns the
// file's bytes.
template <class F> Bytes stored(F &&store) {
  MemFile f;
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
    store(ar);
  }
  return f.data;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (Bytes const &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ArchiveValues, FourByteValuesAreBigEndianAndThirtyTwoBitsWide) {
  struct Case {
    unsigned long value;
    Bytes stream;
    unsigned long loaded;
  } const cases[] = {
      {0x12345678UL, {0x12, 0x34, 0x56, 0x78}, 0x12345678UL},
      {0, {0, 0, 0, 0}, 0},
      {0xFFFFFFFFUL, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFUL},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(stored([&](CTOV_CArchive &ar) {
                ar << c.value;
                EXPECT_EQ(ar.IsFailed(), 0);
              }),
              c.stream);
    MemFile f(c.stream);
    CTOV_CArchive ar(&f, CTOV_CArchive::load);
    unsigned long v = ~0UL;
    ar >> v;
    EXPECT_EQ(v, c.loaded);
  }
  EXPECT_EQ(stored([](CTOV_CArchive &ar) {
              ar << static_cast<unsigned char>(0xAB)
                 << static_cast<unsigned char>(0);
            }),
            (Bytes{0xAB, 0}));
}

// Values that straddle the end of the buffer take the out-of-line path and
// give the same bytes as those that fit.
TEST(ArchiveValues, ValuesAcrossBufferBoundariesKeepTheirBytes) {
  Bytes want;
  auto put = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
      want.push_back(static_cast<unsigned char>(v >> s));
  };
  Bytes got = stored([&](CTOV_CArchive &ar) {
    ar << static_cast<unsigned char>(0x01);
    want.push_back(0x01);
    for (std::uint32_t i = 0; i < 200; ++i) {
      ar << static_cast<unsigned long>(i * 0x01010101u);
      put(i * 0x01010101u);
      if (i % 7 == 0) {
        ar << static_cast<unsigned char>(i);
        want.push_back(static_cast<unsigned char>(i));
      }
    }
  });
  ASSERT_EQ(got, want);

  MemFile f(want);
  f.readLimit = 13; // refills that end inside values
  CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
  unsigned char b;
  ar >> b;
  EXPECT_EQ(b, 0x01);
  for (std::uint32_t i = 0; i < 200; ++i) {
    unsigned long v;
    ar >> v;
    ASSERT_EQ(v, i * 0x01010101u) << i;
    if (i % 7 == 0) {
      ar >> b;
      ASSERT_EQ(b, static_cast<unsigned char>(i));
    }
  }
}

TEST(ArchiveValues, CountsEscapeFrom65535On) {
  struct Case {
    unsigned long count;
    Bytes stream;
  } const cases[] = {
      {0, {0, 0, 0, 0}},
      {65534, {0, 0, 0xFF, 0xFE}},
      {65535, {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}},
      {70000, {0, 0, 0xFF, 0xFF, 0, 1, 0x11, 0x70}},
      {0xFFFFFFFFUL, {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(stored([&](CTOV_CArchive &ar) { ar.WriteCount(c.count); }),
              c.stream);
    MemFile f(c.stream);
    CTOV_CArchive ar(&f, CTOV_CArchive::load);
    EXPECT_EQ(ar.ReadCount(), c.count);
  }
}

// A text of n bytes with NUL bytes inside.
std::string text(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = i % 5 == 2 ? '\0' : char('A' + i % 26);
  return s;
}

TEST(ArchiveValues, StringLengthsTakeOneFiveOrNineBytes) {
  struct Case {
    std::size_t len;
    Bytes prefix;
  } const cases[] = {
      {0, {0x00}},
      {3, {0x03}},
      {254, {0xFE}},
      {255, {0xFF, 0, 0, 0, 0xFF}},
      {300, {0xFF, 0, 0, 0x01, 0x2C}},
      {65533, {0xFF, 0, 0, 0xFF, 0xFD}},
      {65534, {0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFE}},
      {70000, {0xFF, 0, 0, 0xFF, 0xFF, 0, 1, 0x11, 0x70}},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.len);
    std::string t = text(c.len);
    CTOV_CString s{std::string_view(t)};
    Bytes want = cat({c.prefix, bytes(t)});
    EXPECT_EQ(stored([&](CTOV_CArchive &ar) { ar << s; }), want);

    // Loaded back through a small buffer and a default one, followed by a
    // marker byte that must still be in place.
    for (int bufSize : {128, 4096}) {
      SCOPED_TRACE(bufSize);
      MemFile f(cat({want, {0x5A}}));
      CTOV_CArchive ar(&f, CTOV_CArchive::load, bufSize);
      CTOV_CString back("previous");
      ar >> back;
      EXPECT_EQ(std::string_view(back), std::string_view(t));
      EXPECT_EQ(back.m_pszText[back.m_len], '\0');
      unsigned char marker;
      ar >> marker;
      EXPECT_EQ(marker, 0x5A);
    }
  }
  EXPECT_EQ(stored([](CTOV_CArchive &ar) { ar << CTOV_CString("abc"); }),
            (Bytes{0x03, 'a', 'b', 'c'}));
}

// A string is put into the buffer in one step while it fits, and through
// the general path when it meets the buffer's end: after k filler bytes,
// for every k of a 128-byte buffer, the file gets exactly the bytes of the
// model encoding, and nothing reaches the file while everything fits.
// Loading the stream back, with refills that end anywhere, into strings
// that held shorter, longer, equal or no text, gives each text exactly.
TEST(ArchiveValues, StringsMeetTheBufferEndAtEveryOffset) {
  std::size_t const lengths[] = {0,   1,   15,  16,  100, 122,
                                 123, 127, 254, 255, 300};
  auto encoded = [](std::string const &t) {
    std::uint32_t const n = std::uint32_t(t.size());
    Bytes b;
    if (n < 0xFF) {
      b.push_back(static_cast<unsigned char>(n));
    } else {
      b.push_back(0xFF);
      for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<unsigned char>(n >> s));
    }
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  for (std::size_t len : lengths) {
    std::string const t = text(len);
    Bytes const one = encoded(t);
    for (std::size_t k = 0; k < 128; ++k) {
      SCOPED_TRACE("length " + std::to_string(len) + " after " +
                   std::to_string(k));
      Bytes const filler = iota(k);
      MemFile f;
      {
        CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
        if (k > 0)
          ar.Write(filler.data(), unsigned(k));
        ar << CTOV_CString(std::string_view(t));
        EXPECT_EQ(f.calls.empty(), k + one.size() <= 128);
        ar << CTOV_CString(std::string_view(t)); // a second one behind it
      }
      ASSERT_EQ(f.data, cat({filler, one, one}));
    }
  }

  // One stream of every length, loaded into targets of every kind.
  Bytes stream;
  for (std::size_t len : lengths) {
    Bytes const one = encoded(text(len));
    stream.insert(stream.end(), one.begin(), one.end());
  }
  char const *const previous[] = {"", "x", "sixteen bytes..!",
                                  "a previous text longer than most of them"};
  for (std::size_t readLimit : {std::size_t(7), std::size_t(128)})
    for (char const *prev : previous) {
      SCOPED_TRACE(std::string("into \"") + prev + "\" by " +
                   std::to_string(readLimit));
      MemFile f(stream);
      f.readLimit = readLimit;
      CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
      for (std::size_t len : lengths) {
        CTOV_CString s(prev);
        ar >> s;
        ASSERT_EQ(std::string(s.m_pszText, std::size_t(s.m_len)), text(len));
        ASSERT_EQ(s.m_pszText[s.m_len], '\0');
      }
    }
}

TEST(ArchiveValues, WriteStringWritesTheTextAlone) {
  EXPECT_EQ(stored([](CTOV_CArchive &ar) { ar.WriteString("ab"); }),
            bytes("ab"));
  EXPECT_EQ(stored([](CTOV_CArchive &ar) { ar.WriteString(""); }), Bytes{});
}

// ---- the bulk value calls ----

// Values whose four bytes all differ, so that a swapped or shifted byte
// shows.
std::vector<std::uint32_t> sampleValues(std::size_t n) {
  std::vector<std::uint32_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::uint32_t>(i) * 0x9E3779B1u + 0x01020304u;
  return v;
}

// What an archive shows of its buffer: the cursor and the end relative to
// the buffer, whether it has its file, and its failed state.
struct BufState {
  long cur = -1, max = -1;
  bool file = false;
  int failed = 0;
  bool operator==(BufState const &o) const {
    return cur == o.cur && max == o.max && file == o.file && failed == o.failed;
  }
};
std::ostream &operator<<(std::ostream &os, BufState const &s) {
  return os << "cur " << s.cur << " max " << s.max << " file " << s.file
            << " failed " << s.failed;
}
BufState bufState(CTOV_CArchive const &ar) {
  BufState s;
  if (ar.m_lpBufStart) {
    s.cur = long(ar.m_lpBufCur - ar.m_lpBufStart);
    s.max = long(ar.m_lpBufMax - ar.m_lpBufStart);
  }
  s.file = ar.m_pFile != nullptr;
  s.failed = ar.IsFailed();
  return s;
}

// A path for a scratch file that the caller removes.
std::string scratchPath() {
  char tmpl[] = "/tmp/zorvamcl_values_XXXXXX";
  int const fd = mkstemp(tmpl);
  EXPECT_GE(fd, 0);
  if (fd >= 0)
    close(fd);
  return tmpl;
}

// Stores `lead` single bytes, then the values (in one bulk call, or each
// with operator<<), then one byte, through an archive over pFile.
void storeRun(CTOV_CFile *pFile, int nBufSize, std::size_t lead,
              std::vector<std::uint32_t> const &v, bool bulk) {
  CTOV_CArchive ar(pFile, CTOV_CArchive::store, nBufSize);
  for (std::size_t i = 0; i < lead; ++i)
    ar << static_cast<unsigned char>(0xA0 + i);
  if (bulk) {
    ar.WriteValues(v.data(), unsigned(v.size()));
  } else {
    for (std::uint32_t x : v)
      ar << static_cast<unsigned long>(x);
  }
  ar << static_cast<unsigned char>(0x5E);
}

// One bulk store gives the bytes, the file calls and the buffer state of
// the same values stored one by one, whatever the values' place against
// the buffer's end: over a recording file, a memory file and a disk file.
TEST(ArchiveValues, BulkStoresMatchTheOperatorsAcrossBufferBoundaries) {
  struct Case {
    std::size_t lead;  // bytes before the values
    std::size_t count; // values
  } const cases[] = {
      {0, 0},  {0, 1},  {0, 31}, {0, 32}, {0, 33},  {0, 64},   {0, 65},
      {1, 31}, {1, 32}, {3, 33}, {2, 96}, {3, 257}, {0, 1000}, {1, 1000},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.lead << " bytes, " << c.count << " values");
    std::vector<std::uint32_t> const v = sampleValues(c.count);
    // The recording file: bytes and every call.
    MemFile one, bulk;
    {
      CTOV_CArchive a(&one, CTOV_CArchive::store, 128);
      CTOV_CArchive b(&bulk, CTOV_CArchive::store, 128);
      for (std::size_t i = 0; i < c.lead; ++i) {
        a << static_cast<unsigned char>(i);
        b << static_cast<unsigned char>(i);
      }
      for (std::uint32_t x : v)
        a << static_cast<unsigned long>(x);
      b.WriteValues(v.data(), unsigned(v.size()));
      EXPECT_EQ(bufState(b), bufState(a));
      EXPECT_EQ(bulk.calls, one.calls);
    }
    ASSERT_EQ(one.data.size(), c.lead + 4 * c.count);
    EXPECT_EQ(bulk.data, one.data);
    if (c.count > 0) {
      Bytes const first(one.data.begin() + long(c.lead),
                        one.data.begin() + long(c.lead) + 4);
      EXPECT_EQ(first, (Bytes{0x01, 0x02, 0x03, 0x04}));
    }
    EXPECT_EQ(bulk.calls, one.calls);

    // The memory file and a disk file, with a buffer of another size.
    CTOV_CMemFile memOne, memBulk;
    storeRun(&memOne, 200, c.lead, v, false);
    storeRun(&memBulk, 200, c.lead, v, true);
    EXPECT_EQ(Bytes(memBulk.GetData(), memBulk.GetData() + memBulk.GetLength()),
              Bytes(memOne.GetData(), memOne.GetData() + memOne.GetLength()));
    std::string const path = scratchPath();
    {
      CTOV_CFile disk;
      ASSERT_EQ(disk.Open(path.c_str(), CTOV_CFile::openCreate), 1);
      storeRun(&disk, 200, c.lead, v, true);
    }
    std::ifstream in(path, std::ios::binary);
    Bytes const onDisk{std::istreambuf_iterator<char>(in),
                       std::istreambuf_iterator<char>()};
    EXPECT_EQ(onDisk,
              Bytes(memOne.GetData(), memOne.GetData() + memOne.GetLength()));
    std::remove(path.c_str());
  }
}

// One bulk load gives the values, the file calls and the buffer state of
// loading them one by one, also when refills end inside values; what
// follows loads as it would after single loads.
TEST(ArchiveValues, BulkLoadsMatchTheOperatorsAcrossBufferBoundaries) {
  struct Case {
    std::size_t lead, count;
    std::size_t readLimit; // bytes per file Read
  } const cases[] = {
      {0, 0, ~std::size_t(0)},
      {0, 1, ~std::size_t(0)},
      {0, 32, ~std::size_t(0)},
      {0, 33, ~std::size_t(0)},
      {1, 32, ~std::size_t(0)},
      {3, 65, ~std::size_t(0)},
      {2, 300, ~std::size_t(0)},
      {0, 40, 13},
      {1, 100, 13},
      {3, 100, 7},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(testing::Message() << c.lead << " bytes, " << c.count
                                    << " values, reads of " << c.readLimit);
    std::vector<std::uint32_t> const v = sampleValues(c.count);
    CTOV_CMemFile src;
    storeRun(&src, 4096, c.lead, v, false);
    Bytes const stream(src.GetData(), src.GetData() + src.GetLength());

    MemFile one(stream), bulk(stream);
    one.readLimit = bulk.readLimit = c.readLimit;
    CTOV_CArchive a(&one, CTOV_CArchive::load, 128);
    CTOV_CArchive b(&bulk, CTOV_CArchive::load, 128);
    for (std::size_t i = 0; i < c.lead; ++i) {
      unsigned char x, y;
      a >> x;
      b >> y;
      ASSERT_EQ(x, static_cast<unsigned char>(0xA0 + i));
      ASSERT_EQ(y, x);
    }
    std::vector<std::uint32_t> got(c.count + 1, 0xDEADBEEFu);
    for (std::size_t i = 0; i < c.count; ++i) {
      unsigned long x;
      a >> x;
      ASSERT_EQ(x, v[i]) << i;
    }
    b.ReadValues(got.data(), unsigned(c.count));
    EXPECT_EQ(std::vector<std::uint32_t>(got.begin(), got.end() - 1), v);
    EXPECT_EQ(got.back(), 0xDEADBEEFu) << "nothing written behind the count";
    EXPECT_EQ(bufState(b), bufState(a));
    EXPECT_EQ(bulk.calls, one.calls);
    unsigned char tailA, tailB;
    a >> tailA;
    b >> tailB;
    EXPECT_EQ(tailA, 0x5E);
    EXPECT_EQ(tailB, 0x5E);
    a.Flush();
    b.Flush();
    EXPECT_EQ(bulk.calls, one.calls);
  }

  // Over a borrowed memory block and over a disk file.
  std::vector<std::uint32_t> const v = sampleValues(5000);
  CTOV_CMemFile src;
  storeRun(&src, 4096, 1, v, true);
  std::vector<std::uint32_t> got(v.size());
  unsigned char lead = 0;
  CTOV_CMemFile view(src.GetData(), unsigned(src.GetLength()),
                     CTOV_CMemFile::borrowBytes);
  {
    CTOV_CArchive ar(&view, CTOV_CArchive::load, 200);
    ar >> lead;
    ar.ReadValues(got.data(), unsigned(got.size()));
  }
  EXPECT_EQ(lead, 0xA0);
  EXPECT_EQ(got, v);
  std::string const path = scratchPath();
  {
    CTOV_CFile disk;
    ASSERT_EQ(disk.Open(path.c_str(), CTOV_CFile::openCreate), 1);
    disk.Write(src.GetData(), unsigned(src.GetLength()));
  }
  std::fill(got.begin(), got.end(), 0);
  {
    CTOV_CFile disk;
    ASSERT_EQ(disk.Open(path.c_str(), 0), 1);
    CTOV_CArchive ar(&disk, CTOV_CArchive::load, 200);
    ar >> lead;
    ar.ReadValues(got.data(), unsigned(got.size()));
  }
  EXPECT_EQ(got, v);
  std::remove(path.c_str());
}

// Over exactly the library's memory file, ReadValues decodes values from
// the file's block without the archive's buffer; a subclass of the memory
// file (which the archive calls as any file) is the model. Random mixes of
// bytes, bulk and single values and raw blocks are stored first (so the
// loads meet files that started empty, presized, reserved or positioned
// inside their bytes) and then loaded, from copied or borrowed bytes cut at
// a random place: the same bytes, length, capacity and position after
// Close, the same stream offset after every item, and a load that meets the
// end inside a value raises at the same offset.
TEST(ArchiveValues, TheMemoryFileGivesWhatItsSubclassGives) {
  class Subclass : public CTOV_CMemFile {
  public:
    using CTOV_CMemFile::CTOV_CMemFile;
  };
  struct Item {
    int kind;                     // 0 byte, 1 values, 2 values one by one,
                                  // 3 raw block
    std::vector<std::uint32_t> v; // kinds 1 and 2
    Bytes raw;                    // kinds 0 and 3
  };
  // The file's start: 0 empty, 1 presized and rewound, 2 reserved, 3 three
  // bytes in, 4 presized larger than the store.
  auto prepare = [](CTOV_CMemFile &f, int start, std::size_t nBytes) {
    if (start == 1 || start == 4) {
      f.SetLength(start == 1 ? nBytes : nBytes + 1000);
      f.SeekToBegin();
    } else if (start == 2) {
      ASSERT_EQ(f.ReserveCapacity(nBytes), 1);
    } else if (start == 3) {
      f.Write("abc", 3);
    }
  };
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    std::vector<Item> items(1 + pick(12));
    std::size_t nBytes = 0;
    for (Item &it : items) {
      it.kind = int(pick(4));
      if (it.kind == 0)
        it.raw = {static_cast<unsigned char>(rng())};
      else if (it.kind == 3)
        for (unsigned i = pick(300); i > 0; --i)
          it.raw.push_back(static_cast<unsigned char>(rng()));
      else
        for (unsigned i = pick(seed % 3 ? 300 : 3000); i > 0; --i)
          it.v.push_back(std::uint32_t(rng()));
      nBytes += it.raw.size() + 4 * it.v.size();
    }
    int const start = int(seed % 5);
    int const nBuf = 128 + int(pick(300));
    CTOV_CMemFile exact;
    Subclass model;
    prepare(exact, start, nBytes);
    prepare(model, start, nBytes);
    std::vector<unsigned long long> offExact, offModel;
    auto store = [&](CTOV_CMemFile &f, std::vector<unsigned long long> &off) {
      CTOV_CArchive ar(&f, CTOV_CArchive::store, nBuf);
      for (Item const &it : items) {
        if (it.kind == 0)
          ar << it.raw[0];
        else if (it.kind == 3)
          ar.Write(it.raw.empty() ? nullptr : it.raw.data(),
                   unsigned(it.raw.size()));
        else if (it.kind == 1)
          ar.WriteValues(it.v.data(), unsigned(it.v.size()));
        else
          for (std::uint32_t x : it.v)
            ar << static_cast<unsigned long>(x);
        off.push_back(ar.GetStreamOffset());
      }
      ar.Close();
      EXPECT_EQ(ar.IsFailed(), 0);
    };
    store(exact, offExact);
    store(model, offModel);
    EXPECT_EQ(offExact, offModel);
    ASSERT_EQ(exact.GetLength(), model.GetLength());
    EXPECT_EQ(Bytes(exact.GetData(), exact.GetData() + exact.GetLength()),
              Bytes(model.GetData(), model.GetData() + model.GetLength()));
    EXPECT_EQ(exact.m_nCapacity, model.m_nCapacity);
    EXPECT_EQ(exact.m_nPosition, model.m_nPosition);

    // Loading, over the stored bytes (borrowed every third seed) cut at a
    // random place, so that some loads meet the end inside a value.
    std::size_t const nFirst = start == 3 ? 3 : 0;
    Bytes stream(exact.GetData() + nFirst, exact.GetData() + nFirst + nBytes);
    stream.resize(seed % 4 == 0 ? pick(unsigned(stream.size()) + 1)
                                : stream.size());
    bool const borrow = seed % 3 == 0;
    auto how = borrow ? CTOV_CMemFile::borrowBytes : CTOV_CMemFile::copyBytes;
    CTOV_CMemFile inExact(stream.data(), unsigned(stream.size()), how);
    Subclass inModel(stream.data(), unsigned(stream.size()), how);
    struct Loaded {
      std::vector<std::uint32_t> values;
      Bytes bytes;
      std::vector<unsigned long long> off;
      int nCode = 0;
      unsigned long long nEndOffset = 0;
      std::size_t nPosition = 0;
    };
    auto load = [&](CTOV_CMemFile &f) {
      Loaded out;
      CTOV_CArchive ar(&f, CTOV_CArchive::load, nBuf);
      try {
        for (Item const &it : items) {
          if (it.kind == 0) {
            unsigned char b = 0;
            ar >> b;
            out.bytes.push_back(b);
          } else if (it.kind == 3) {
            Bytes got(it.raw.size());
            ar.Read(got.empty() ? nullptr : got.data(), unsigned(got.size()));
            out.bytes.insert(out.bytes.end(), got.begin(), got.end());
          } else if (it.kind == 1) {
            std::vector<std::uint32_t> got(it.v.size(), 0xDEADBEEFu);
            try {
              ar.ReadValues(got.data(), unsigned(got.size()));
            } catch (...) {
              out.values.insert(out.values.end(), got.begin(), got.end());
              throw;
            }
            out.values.insert(out.values.end(), got.begin(), got.end());
          } else {
            for (std::size_t i = 0; i < it.v.size(); ++i) {
              unsigned long x;
              ar >> x;
              out.values.push_back(std::uint32_t(x));
            }
          }
          out.off.push_back(ar.GetStreamOffset());
        }
      } catch (pfm_raise_error const &e) {
        out.nCode = e.code();
      }
      out.nEndOffset = ar.GetStreamOffset();
      ar.Close();
      out.nPosition = f.m_nPosition;
      return out;
    };
    Loaded const a = load(inExact), b = load(inModel);
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.off, b.off);
    EXPECT_EQ(a.nCode, b.nCode);
    EXPECT_EQ(a.nEndOffset, b.nEndOffset);
    EXPECT_EQ(a.nPosition, b.nPosition);
    if (stream.size() == nBytes) {
      EXPECT_EQ(a.nCode, 0);
      std::vector<std::uint32_t> all;
      for (Item const &it : items)
        all.insert(all.end(), it.v.begin(), it.v.end());
      EXPECT_EQ(a.values, all);
    }
  }
}

// The archive reads a memory file's block in place and encodes WriteValues'
// whole buffers into it only when the file is exactly CTOV_CMemFile; a
// trivial subclass takes the buffered road through Read and Write and is the
// model. Scripts of bytes, single and bulk values, raw blocks, strings,
// Flush and FillBuffer run over both, from files that start empty, presized,
// reserved, part-way, beyond their end (a gap), read-only (borrowed), near
// the 4 GiB limit or closed part-way, with an Abort or a dropped final flush
// in some; after every step the two files agree on bytes, length, position,
// capacity and write record and the archives on their failed state and
// stream offset. The stored stream is then loaded over both, copied and
// borrowed, cut at every byte: the same values, raise codes and texts, and
// the same offsets and file positions at every step and after Close.
namespace {
class PlainMemFile : public CTOV_CMemFile {
public:
  using CTOV_CMemFile::CTOV_CMemFile;
};

struct Step {
  int kind; // 0 byte, 1 bulk values, 2 values one by one, 3 raw block,
            // 4 string, 5 Flush, 6 FillBuffer
  std::vector<std::uint32_t> v;
  Bytes raw;
  unsigned nFill = 0;
};

// What a caller can see of a memory file and its archive between steps.
struct Seen {
  Bytes bytes;
  std::size_t nLength, nPosition, nCapacity;
  std::uint32_t nCalls, nFailures;
  std::int32_t nFailure;
  int bFailed;
  unsigned long long nOffset;
  bool operator==(Seen const &o) const {
    return bytes == o.bytes && nLength == o.nLength &&
           nPosition == o.nPosition && nCapacity == o.nCapacity &&
           nCalls == o.nCalls && nFailures == o.nFailures &&
           nFailure == o.nFailure && bFailed == o.bFailed &&
           nOffset == o.nOffset;
  }
};

void PrintTo(Seen const &s, std::ostream *os) {
  *os << "length " << s.nLength << ", position " << s.nPosition << ", capacity "
      << s.nCapacity << ", writes " << s.nCalls << "/" << s.nFailures << "/"
      << s.nFailure << ", failed " << s.bFailed << ", offset " << s.nOffset
      << ", " << s.bytes.size() << " bytes";
}

// bBytes: with the file's bytes (a loading archive leaves them alone).
Seen seen(CTOV_CMemFile const &f, CTOV_CArchive const &ar, bool bBytes = true) {
  Seen s{Bytes(),           f.m_nSize,       f.m_nPosition,
         f.m_nCapacity,     f.m_nWriteCalls, f.m_nWriteFailures,
         f.m_nWriteFailure, ar.IsFailed(),   ar.GetStreamOffset()};
  if (bBytes && f.m_pData && f.m_nSize <= (1u << 20))
    s.bytes.assign(f.m_pData, f.m_pData + f.m_nSize);
  return s;
}

std::vector<Step> script(std::mt19937 &rng, bool bLong) {
  auto pick = [&](unsigned n) { return unsigned(rng() % n); };
  std::vector<Step> steps(1 + pick(10));
  for (Step &st : steps) {
    st.kind = int(pick(7));
    unsigned const n = pick(bLong ? 2500 : 90);
    if (st.kind == 0)
      st.raw = {static_cast<unsigned char>(rng())};
    else if (st.kind == 3 || st.kind == 4)
      for (unsigned i = pick(st.kind == 3 ? 700 : 300); i > 0; --i)
        st.raw.push_back(static_cast<unsigned char>(rng()));
    else if (st.kind == 1 || st.kind == 2)
      for (unsigned i = n; i > 0; --i)
        st.v.push_back(std::uint32_t(rng()));
    st.nFill = 1 + pick(128);
  }
  return steps;
}
} // namespace

TEST(ArchiveValues, ViewedMemoryFileMatchesItsSubclassAtEveryStep) {
  // The file's start: 0 empty, 1 presized and rewound, 2 reserved, 3 three
  // bytes in, 4 beyond its end, 5 read-only, 6 near 4 GiB, 7 closed after
  // the second step.
  auto prepare = [](CTOV_CMemFile &f, int start, std::size_t nBytes) {
    if (start == 1) {
      f.SetLength(nBytes);
      f.SeekToBegin();
    } else if (start == 2) {
      ASSERT_EQ(f.ReserveCapacity(nBytes), 1);
    } else if (start == 3) {
      f.Write("abc", 3);
    } else if (start == 4) {
      f.Write("abc", 3);
      ASSERT_EQ(f.Seek(700, 0), 0);
    } else if (start == 6) {
      // 4 GiB - 1, where no byte fits, in steps a 32-bit long can take.
      ASSERT_EQ(f.Seek(0x7FFFFFFFL, 0), 0);
      ASSERT_EQ(f.Seek(0x7FFFFFFFL, 1), 0);
      ASSERT_EQ(f.Seek(1, 1), 0);
    }
  };
  static unsigned char const kBorrowed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (unsigned seed = 1; seed <= 160; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<Step> const steps = script(rng, seed % 4 != 0);
    std::size_t nBytes = 0;
    for (Step const &st : steps)
      nBytes += st.raw.size() + 4 * st.v.size() + 9;
    int const start = int(seed % 8);
    // Buffers of whole values, of a size that splits values, and the
    // default.
    int const nBuf = seed % 3 == 1   ? 128 + 4 * int(rng() % 80)
                     : seed % 3 == 2 ? 128 + int(rng() % 300)
                                     : 4096;
    int const nEnd = int(rng() % 3); // 0 Close, 1 Abort, 2 dropped flush
    std::unique_ptr<CTOV_CMemFile> exact, model;
    if (start == 5) {
      exact.reset(new CTOV_CMemFile(kBorrowed, 8, CTOV_CMemFile::borrowBytes));
      model.reset(new PlainMemFile(kBorrowed, 8, CTOV_CMemFile::borrowBytes));
    } else {
      exact.reset(new CTOV_CMemFile);
      model.reset(new PlainMemFile);
    }
    prepare(*exact, start, nBytes);
    prepare(*model, start, nBytes);
    {
      unsigned const nMode = CTOV_CArchive::store |
                             (nEnd == 2 ? CTOV_CArchive::noFlushOnDestroy : 0);
      CTOV_CArchive a(exact.get(), nMode, nBuf), b(model.get(), nMode, nBuf);
      auto both = [&](auto &&op) {
        op(a);
        op(b);
        CTOV_CFile::ERROR_CODE = 0; // a read-only file's Write sets it
      };
      std::size_t i = 0;
      for (Step const &st : steps) {
        SCOPED_TRACE(testing::Message() << "store step " << i);
        if (start == 7 && i == 2) {
          exact->Close();
          model->Close();
        }
        both([&](CTOV_CArchive &ar) {
          if (st.kind == 0)
            ar << st.raw[0];
          else if (st.kind == 1)
            ar.WriteValues(st.v.data(), unsigned(st.v.size()));
          else if (st.kind == 2)
            for (std::uint32_t x : st.v)
              ar << static_cast<unsigned long>(x);
          else if (st.kind == 3)
            ar.Write(st.raw.data(), unsigned(st.raw.size()));
          else if (st.kind == 4)
            ar << CTOV_CString(reinterpret_cast<char const *>(st.raw.data()),
                               int(st.raw.size()));
          else if (st.kind == 5)
            ar.Flush();
        });
        ASSERT_TRUE(seen(*exact, a) == seen(*model, b))
            << testing::PrintToString(seen(*exact, a)) << " | "
            << testing::PrintToString(seen(*model, b));
        ++i;
      }
      if (nEnd == 0) {
        both([](CTOV_CArchive &ar) { ar.Close(); });
        ASSERT_TRUE(seen(*exact, a) == seen(*model, b));
        if (start < 5) {
          EXPECT_EQ(a.IsFailed(), 0);
        }
      } else if (nEnd == 1) {
        both([](CTOV_CArchive &ar) { ar.Abort(); });
        ASSERT_TRUE(seen(*exact, a) == seen(*model, b));
      }
    }
    CTOV_CFile::ERROR_CODE = 0;
    EXPECT_EQ(exact->m_nSize, model->m_nSize);
    EXPECT_EQ(exact->m_nPosition, model->m_nPosition);
    EXPECT_EQ(exact->m_nCapacity, model->m_nCapacity);
    EXPECT_EQ(exact->m_nWriteCalls, model->m_nWriteCalls);
    ASSERT_EQ(Bytes(exact->GetData(),
                    exact->GetData() +
                        (exact->m_nSize <= (1u << 20) ? exact->m_nSize : 0)),
              Bytes(model->GetData(),
                    model->GetData() +
                        (model->m_nSize <= (1u << 20) ? model->m_nSize : 0)));
    if (start >= 4 || nEnd != 0)
      continue;

    // Loading what was stored, cut at every byte (of a long stream, at
    // every byte near a multiple of the buffer's size and at 100 more
    // places), over copied and borrowed bytes.
    std::size_t const nFirst = start == 3 ? 3 : 0;
    Bytes const stored(exact->GetData() + nFirst,
                       exact->GetData() + exact->m_nSize);
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 0; cut <= stored.size(); ++cut)
      if (stored.size() <= 700 || cut % (stored.size() / 100) == 0 ||
          (cut + 5) % std::size_t(nBuf) <= 10 || cut + 5 >= stored.size())
        cuts.push_back(cut);
    for (std::size_t cut : cuts) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut);
      bool const borrow = (seed + cut) % 2 == 0;
      auto how = borrow ? CTOV_CMemFile::borrowBytes : CTOV_CMemFile::copyBytes;
      CTOV_CMemFile inExact(stored.data(), unsigned(cut), how);
      PlainMemFile inModel(stored.data(), unsigned(cut), how);
      struct Loaded {
        Bytes got; // every byte loaded, values big-endian
        std::vector<Seen> after;
        int nCode = -1;
        std::string text;
        Seen atEnd;
      };
      auto load = [&](CTOV_CMemFile &f) {
        Loaded out;
        CTOV_CArchive ar(&f, CTOV_CArchive::load, nBuf);
        try {
          for (Step const &st : steps) {
            if (st.kind == 0) {
              unsigned char by;
              ar >> by;
              out.got.push_back(by);
            } else if (st.kind == 1) {
              std::vector<std::uint32_t> v(st.v.size(), 0xA5A5A5A5u);
              try {
                ar.ReadValues(v.data(), unsigned(v.size()));
              } catch (...) {
                for (std::uint32_t x : v)
                  out.got.push_back(static_cast<unsigned char>(x));
                throw;
              }
              for (std::uint32_t x : v)
                out.got.push_back(static_cast<unsigned char>(x));
            } else if (st.kind == 2) {
              for (std::size_t k = 0; k < st.v.size(); ++k) {
                unsigned long x;
                ar >> x;
                out.got.push_back(static_cast<unsigned char>(x >> 8));
              }
            } else if (st.kind == 3) {
              Bytes b(st.raw.size() + 1, 0x5A);
              unsigned const n = ar.Read(b.data(), unsigned(st.raw.size()));
              out.got.push_back(static_cast<unsigned char>(n));
              out.got.insert(out.got.end(), b.begin(), b.end());
            } else if (st.kind == 4) {
              CTOV_CString str("kept");
              try {
                ar >> str;
              } catch (...) {
                out.got.insert(out.got.end(), str.m_pszText,
                               str.m_pszText + str.m_len);
                throw;
              }
              out.got.insert(out.got.end(), str.m_pszText,
                             str.m_pszText + str.m_len);
            } else if (st.kind == 5) {
              ar.Flush();
            } else {
              ar.FillBuffer(std::min<unsigned>(st.nFill, unsigned(nBuf)));
            }
            out.after.push_back(seen(f, ar, false));
          }
        } catch (pfm_raise_error const &e) {
          out.nCode = e.code();
          out.text = e.what();
        }
        out.after.push_back(seen(f, ar, false));
        ar.Close();
        out.atEnd = seen(f, ar, false);
        return out;
      };
      Loaded const x = load(inExact), y = load(inModel);
      ASSERT_EQ(x.got, y.got);
      ASSERT_EQ(x.after.size(), y.after.size());
      for (std::size_t k = 0; k < x.after.size(); ++k)
        ASSERT_TRUE(x.after[k] == y.after[k])
            << "after load step " << k << " (kind "
            << (k < steps.size() ? steps[k].kind : -1)
            << "): " << testing::PrintToString(x.after[k]) << " | "
            << testing::PrintToString(y.after[k]);
      EXPECT_EQ(x.nCode, y.nCode);
      EXPECT_EQ(x.text, y.text);
      EXPECT_TRUE(x.atEnd == y.atEnd);
      bool const bFills =
          std::any_of(steps.begin(), steps.end(),
                      [](Step const &st) { return st.kind == 6; });
      if (cut == stored.size() && !bFills) {
        EXPECT_EQ(x.nCode, -1); // the whole stream loads
      }
    }
  }
}

// A stream that ends before the last value asked for: the whole values
// before it are stored, the rest of the array keeps its contents, the
// bytes of the broken value are consumed, and endOfFile is raised, as by
// single loads.
TEST(ArchiveValues, BulkLoadEndingInsideTheStreamRaisesBehindTheWholeValues) {
  struct Case {
    std::size_t whole;    // complete values in the stream
    std::size_t trailing; // bytes of a broken value behind them
    std::size_t asked;    // values asked for
  } const cases[] = {
      {0, 0, 1},   {0, 3, 1},   {5, 0, 6},     {5, 2, 9},
      {31, 3, 40}, {32, 1, 33}, {100, 3, 101},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(testing::Message() << c.whole << " values + " << c.trailing
                                    << " bytes, " << c.asked << " asked");
    std::vector<std::uint32_t> const v = sampleValues(c.whole);
    CTOV_CMemFile src;
    {
      CTOV_CArchive ar(&src, CTOV_CArchive::store);
      ar.WriteValues(v.data(), unsigned(v.size()));
      for (std::size_t i = 0; i < c.trailing; ++i)
        ar << static_cast<unsigned char>(0xEE);
    }
    Bytes const stream(src.GetData(), src.GetData() + src.GetLength());
    MemFile one(stream), bulk(stream);
    CTOV_CArchive a(&one, CTOV_CArchive::load, 128);
    CTOV_CArchive b(&bulk, CTOV_CArchive::load, 128);
    std::vector<std::uint32_t> got(c.asked, 0xDEADBEEFu);
    auto ra = mcltest::captureRaise([&] {
      for (std::size_t i = 0; i < c.asked; ++i) {
        unsigned long x;
        a >> x;
      }
    });
    auto rb = mcltest::captureRaise(
        [&] { b.ReadValues(got.data(), unsigned(got.size())); });
    EXPECT_TRUE(ra.raised);
    EXPECT_TRUE(rb.raised);
    EXPECT_EQ(rb.code, CTOV_CArchiveException::endOfFile);
    EXPECT_FALSE(rb.hasName);
    EXPECT_EQ(
        std::vector<std::uint32_t>(got.begin(), got.begin() + long(c.whole)),
        v);
    for (std::size_t i = c.whole; i < c.asked; ++i)
      EXPECT_EQ(got[i], 0xDEADBEEFu) << i;
    EXPECT_EQ(bufState(b), bufState(a));
    EXPECT_EQ(bulk.calls, one.calls);
    unsigned char x;
    EXPECT_EQ(b.Read(&x, 1), 0u) << "the broken value's bytes are consumed";
  }
}

// The bulk calls report, raise and transfer as the operators do when the
// archive cannot take values: the wrong direction, after Abort, after
// Close with a full buffer; a null array is reported once.
TEST(ArchiveValues, BulkCallsReportAndRaiseAsTheOperatorsDo) {
  struct Case {
    char const *name;
    unsigned mode;
    void (*prepare)(CTOV_CArchive &);
  } const cases[] = {
      {"storing into a loading archive", CTOV_CArchive::load,
       [](CTOV_CArchive &) {}},
      {"loading from a storing archive", CTOV_CArchive::store,
       [](CTOV_CArchive &) {}},
      {"after Abort, storing", CTOV_CArchive::store,
       [](CTOV_CArchive &ar) { ar.Abort(); }},
      {"after Abort, loading", CTOV_CArchive::load,
       [](CTOV_CArchive &ar) { ar.Abort(); }},
      {"after Close with 126 bytes buffered", CTOV_CArchive::store,
       [](CTOV_CArchive &ar) {
         ar.Close();
         Bytes fill(126, 1); // fits: needs no file
         ar.Write(fill.data(), unsigned(fill.size()));
       }},
  };
  std::vector<std::uint32_t> const v = sampleValues(3);
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    MemFile one(iota(64)), bulk(iota(64));
    CTOV_CArchive a(&one, c.mode, 128);
    CTOV_CArchive b(&bulk, c.mode, 128);
    c.prepare(a);
    c.prepare(b);
    std::vector<std::uint32_t> gotA(3, 7), gotB(3, 7);
    std::vector<std::string> textsA, textsB;
    mcltest::RaiseResult ra, rb;
    {
      mcltest::AssertCapture cap;
      ra = mcltest::captureRaise([&] {
        for (std::uint32_t x : v)
          a << static_cast<unsigned long>(x);
        for (std::uint32_t &x : gotA) {
          unsigned long y;
          a >> y;
          x = std::uint32_t(y);
        }
      });
      textsA = cap.texts();
    }
    {
      mcltest::AssertCapture cap;
      rb = mcltest::captureRaise([&] {
        b.WriteValues(v.data(), unsigned(v.size()));
        b.ReadValues(gotB.data(), unsigned(gotB.size()));
      });
      textsB = cap.texts();
    }
    EXPECT_FALSE(textsA.empty());
    EXPECT_EQ(textsB, textsA);
    EXPECT_EQ(rb.raised, ra.raised);
    EXPECT_EQ(rb.code, ra.code);
    EXPECT_EQ(gotB, gotA);
    EXPECT_EQ(bulk.calls, one.calls);
    EXPECT_EQ(bulk.data, one.data);
    EXPECT_EQ(bufState(b), bufState(a));
  }

  mcltest::AssertCapture cap;
  MemFile f;
  CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
  ar.WriteValues(nullptr, 0); // nothing at all
  ar.ReadValues(nullptr, 0);
  EXPECT_EQ(cap.count(), 0u);
  ar.WriteValues(nullptr, 2);
  CTOV_CArchive in(&f, CTOV_CArchive::load, 128);
  in.ReadValues(nullptr, 2);
  mcltest::expectReports(cap, {"pValues != NULL", "pValues != NULL"}, kFile);
  EXPECT_EQ(ar.m_lpBufCur, ar.m_lpBufStart);
  EXPECT_EQ(in.m_lpBufCur, in.m_lpBufMax);
  EXPECT_TRUE(f.calls.empty());
}

// Stores and loads a random mix of single bytes, single values, bulk runs
// and raw blocks, with random buffer sizes and short file reads. The store
// must give the bytes of the same items stored one value at a time; the
// load, partitioned into bulk runs and single values in another way, must
// give back every item.
TEST(ArchiveValues, RandomMixesOfBulkAndSingleTransfersMatchTheirItems) {
  struct Item {
    int kind;                     // 0 byte, 1 values, 2 raw block
    std::vector<std::uint32_t> v; // kind 1
    Bytes raw;                    // kinds 0 and 2
  };
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    std::vector<Item> items(1 + pick(40));
    for (Item &it : items) {
      it.kind = int(pick(3));
      if (it.kind == 0)
        it.raw = {static_cast<unsigned char>(rng())};
      else if (it.kind == 1)
        for (unsigned i = pick(300); i > 0; --i)
          it.v.push_back(std::uint32_t(rng()));
      else
        for (unsigned i = pick(300); i > 0; --i)
          it.raw.push_back(static_cast<unsigned char>(rng()));
    }
    int const nBuf = 128 + int(pick(200));
    auto store = [&](CTOV_CArchive &ar, bool bulk) {
      for (Item const &it : items) {
        if (it.kind == 0)
          ar << it.raw[0];
        else if (it.kind == 2)
          ar.Write(it.raw.empty() ? nullptr : it.raw.data(),
                   unsigned(it.raw.size()));
        else if (bulk)
          ar.WriteValues(it.v.data(), unsigned(it.v.size()));
        else
          for (std::uint32_t x : it.v)
            ar << static_cast<unsigned long>(x);
      }
    };
    MemFile single, mixed;
    {
      CTOV_CArchive a(&single, CTOV_CArchive::store, nBuf);
      CTOV_CArchive b(&mixed, CTOV_CArchive::store, nBuf);
      store(a, false);
      store(b, true);
    }
    ASSERT_EQ(mixed.data, single.data);
    EXPECT_EQ(mixed.calls, single.calls);

    MemFile in(mixed.data);
    in.readLimit = 1 + pick(500);
    CTOV_CArchive ar(&in, CTOV_CArchive::load, 128 + int(pick(200)));
    for (Item const &it : items) {
      if (it.kind == 0) {
        unsigned char b = 0;
        ar >> b;
        ASSERT_EQ(b, it.raw[0]);
      } else if (it.kind == 2) {
        Bytes got(it.raw.size());
        ASSERT_EQ(
            ar.Read(got.empty() ? nullptr : got.data(), unsigned(got.size())),
            unsigned(got.size()));
        ASSERT_EQ(got, it.raw);
      } else {
        // A random split: a bulk run, single values, a bulk run.
        std::vector<std::uint32_t> got(it.v.size(), 0);
        std::size_t const n = it.v.size();
        std::size_t const i1 = n ? pick(unsigned(n) + 1) : 0;
        std::size_t const i2 = i1 + (n - i1 ? pick(unsigned(n - i1) + 1) : 0);
        ar.ReadValues(got.data(), unsigned(i1));
        for (std::size_t i = i1; i < i2; ++i) {
          unsigned long x;
          ar >> x;
          got[i] = std::uint32_t(x);
        }
        ar.ReadValues(got.data() + i2, unsigned(n - i2));
        ASSERT_EQ(got, it.v);
      }
    }
    unsigned char extra;
    EXPECT_EQ(ar.Read(&extra, 1), 0u);
  }
}

TEST(ArchiveValues, StringLongerThanTheStreamRaisesAndKeepsTheTarget) {
  struct Case {
    char const *what;
    Bytes stream;
  } const cases[] = {
      {"10 stated, 4 there", cat({{10}, bytes("abcd")})},
      {"300 stated, 299 there", cat({{0xFF, 0, 0, 0x01, 0x2C}, iota(299)})},
      {"4 GiB stated in 100 bytes",
       cat({{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, iota(95)})},
      {"escaped 4 GiB stated",
       cat({{0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, iota(91)})},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    for (int bufSize : {128, 4096}) {
      MemFile f(c.stream);
      CTOV_CArchive ar(&f, CTOV_CArchive::load, bufSize);
      CTOV_CString s("kept");
      char *before = s.m_pszText;
      auto r = mcltest::captureRaise([&] { ar >> s; });
      EXPECT_TRUE(r.raised);
      EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
      EXPECT_FALSE(r.hasName);
      EXPECT_EQ(s.m_pszText, before);
      EXPECT_STREQ(s.m_pszText, "kept");
      // The stated length never decides how much is asked of the file at
      // once: the chunks start at 64 KiB and only grow as bytes arrive.
      for (Call const &call : f.calls)
        EXPECT_LE(call.n, 64 * 1024);
    }
  }
}

TEST(ArchiveValues, LongStringArrivesInGrowingChunks) {
  std::string t = text(300000);
  Bytes stream = stored(
      [&](CTOV_CArchive &ar) { ar << CTOV_CString{std::string_view(t)}; });
  MemFile f(stream);
  CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
  CTOV_CString back;
  ar >> back;
  EXPECT_EQ(std::string_view(back), std::string_view(t));
  // The 9-byte length and 119 bytes come with the first refill; then the
  // text is collected in blocks of 64 KiB, 64 KiB more, 128 KiB more and the
  // rest, each passing its whole multiples of 128 bytes straight from the
  // file and refilling once for the remainder.
  EXPECT_EQ(f.calls,
            (std::vector<Call>{R(0), R(128), R(65408), R(128), R(65408), R(128),
                               R(130944), R(128), R(37632), R(128)}));
}

// ---- line readers ----

MemFile lines(std::string const &s) { return MemFile(bytes(s)); }

TEST(ArchiveLines, ReadStringIntoABufferStopsAfterTheNewlineOrTheCount) {
  {
    MemFile f = lines("abc\ndef");
    CTOV_CArchive ar(&f, CTOV_CArchive::load);
    char buf[16];
    std::memset(buf, 'q', sizeof buf);
    EXPECT_EQ(ar.ReadString(buf, unsigned(-10)), buf);
    EXPECT_EQ(std::string(buf, 5), std::string("abc\n\0", 5));
    // The stream ends inside the line: null, but the bytes are terminated.
    std::memset(buf, 'q', sizeof buf);
    auto r = mcltest::captureRaise(
        [&] { EXPECT_EQ(ar.ReadString(buf, unsigned(-10)), nullptr); });
    EXPECT_FALSE(r.raised);
    EXPECT_EQ(std::string(buf, 4), std::string("def\0", 4));
    std::memset(buf, 'q', sizeof buf);
    EXPECT_EQ(ar.ReadString(buf, 10), nullptr);
    EXPECT_EQ(buf[0], '\0');
  }
  struct Case {
    unsigned nMax;
    char const *stored; // then a NUL
    char next;          // the next byte left in the stream
  } const cases[] =
      {
          {3, "abc", 'd'},
          {unsigned(-3), "abc", 'd'},
          {0, "", 'a'},
          {0x80000000u, "", 'a'},
          {unsigned(-128), "abcdef\r\n", 'g'}, // a carriage return is a byte
      };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.nMax);
    MemFile f = lines("abcdef\r\ngh");
    CTOV_CArchive ar(&f, CTOV_CArchive::load);
    char buf[200];
    std::memset(buf, 'q', sizeof buf);
    EXPECT_EQ(ar.ReadString(buf, c.nMax), buf);
    std::size_t n = std::strlen(c.stored);
    EXPECT_EQ(std::string(buf, n + 1), std::string(c.stored, n + 1));
    unsigned char next;
    ar >> next;
    EXPECT_EQ(next, c.next);
  }
}

TEST(ArchiveLines, ReadStringIntoAStringDeliversEveryLine) {
  std::string long300(300, 'x');
  std::string exact128(128, 'y');
  struct Case {
    char const *what;
    std::string stream;
    std::vector<std::string> lines; // each read with result 1, then 0
  } const cases[] = {
      {"300 characters", long300 + "\n", {long300}},
      {"carriage return", "\r\n", {"\r"}},
      {"empty lines", "\n\nz\n", {"", "", "z"}},
      {"last line without newline", "ab\nxyz", {"ab", "xyz"}},
      {"128 characters then the end", exact128, {exact128}},
      {"128 characters and a newline", exact128 + "\n" + "k", {exact128, "k"}},
      // The reader takes a line in chunks of 128 bytes: a newline that is
      // exactly the 128th byte of a chunk ends the line there.
      {"newline as the 128th byte",
       std::string(127, 'a') + "\nnext\n",
       {std::string(127, 'a'), "next"}},
      {"newline as the 128th byte, then an empty line",
       std::string(127, 'b') + "\n\nz",
       {std::string(127, 'b'), "", "z"}},
      {"newline as the 128th byte of the second chunk",
       std::string(255, 'c') + "\nd\n",
       {std::string(255, 'c'), "d"}},
      {"newline as the 127th byte",
       std::string(126, 'e') + "\nf\n",
       {std::string(126, 'e'), "f"}},
      {"a NUL ends the text", std::string("ab\0cd\nef\n", 9), {"ab", "ef"}},
      {"nothing", "", {}},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    MemFile f = lines(c.stream);
    CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
    for (std::string const &line : c.lines) {
      CTOV_CString s("junk");
      EXPECT_EQ(ar.ReadString(s), 1);
      EXPECT_EQ(std::string_view(s), line);
    }
    CTOV_CString s("junk");
    auto r = mcltest::captureRaise([&] { EXPECT_EQ(ar.ReadString(s), 0); });
    EXPECT_FALSE(r.raised);
    EXPECT_EQ(s.GetLength(), 0);
  }
}

// A file class whose Read throws: the exception leaves the line reader, and
// the reader's catch frame leaves with it, so a later raise is not sent to
// a frame that no longer exists.
TEST(ArchiveLines, AnExceptionFromTheFileClosesTheLineReadersFrame) {
  struct ThrowingFile : MemFile {
    unsigned int Read(void *, unsigned int) override {
      throw std::runtime_error("device gone");
    }
  } f;
  CTOV_CArchive ar(&f, CTOV_CArchive::load | CTOV_CArchive::noFlushOnDestroy);
  char buf[16];
  EXPECT_THROW(ar.ReadString(buf, 10), std::runtime_error);
  CTOV_CString s;
  EXPECT_THROW(ar.ReadString(s), std::runtime_error);
  auto r = mcltest::captureRaise(
      [] { AfxThrowArchiveException(CTOV_CArchiveException::badIndex, "x"); });
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(r.code, CTOV_CArchiveException::badIndex);
}

// ---- string runs ----

TEST(ArchiveValues, SerializeElementsStoresAndLoadsRuns) {
  CTOV_CString in[3] = {CTOV_CString("one"), CTOV_CString(""),
                        CTOV_CString(std::string_view(text(400)))};
  Bytes stream = stored([&](CTOV_CArchive &ar) {
    SerializeElements(ar, in, 0);
    SerializeElements(ar, in, -1);
    SerializeElements(ar, in, 3);
  });
  Bytes prefix400 = {0xFF, 0, 0, 0x01, 0x90};
  EXPECT_EQ(stream, cat({{3}, bytes("one"), {0}, prefix400, bytes(text(400))}));

  MemFile f(stream);
  CTOV_CArchive ar(&f, CTOV_CArchive::load);
  CTOV_CString out[3];
  SerializeElements(ar, out, 0);
  SerializeElements(ar, out, -1);
  EXPECT_TRUE(f.calls.empty());
  SerializeElements(ar, out, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(std::string_view(out[i]), std::string_view(in[i]));
}

// ---- over real files ----

TEST(ArchiveFiles, ValuesAndStringsRoundTripThroughAFile) {
  char tmpl[] = "/tmp/zorvamcl_arc_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/values.arc";
  std::string big = text(100000);
  {
    CTOV_CFile file;
    ASSERT_EQ(file.Open(path.c_str(), 0x1000), 1);
    CTOV_CArchive ar(&file, CTOV_CArchive::store);
    EXPECT_STREQ(ar.m_strFileName.m_pszText, path.c_str());
    ar << 0x12345678UL << static_cast<unsigned char>(7);
    ar.WriteCount(70000);
    ar << CTOV_CString("hello") << CTOV_CString{std::string_view(big)};
    ar.WriteString("line one\nline two\n");
  } // the archive flushes, then the file closes
  std::unique_ptr<CTOV_CFileException> failed(CTOV_CFile::getException());
  EXPECT_EQ(failed, nullptr);
  {
    CTOV_CFile file;
    ASSERT_EQ(file.Open(path.c_str(), 0), 1);
    EXPECT_EQ(file.GetLength(), 4u + 1 + 8 + 6 + 9 + 100000 + 18);
    CTOV_CArchive ar(&file, CTOV_CArchive::load);
    unsigned long v;
    unsigned char b;
    CTOV_CString hello, back, line;
    ar >> v >> b;
    EXPECT_EQ(v, 0x12345678UL);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(ar.ReadCount(), 70000u);
    ar >> hello >> back;
    EXPECT_STREQ(hello.m_pszText, "hello");
    EXPECT_EQ(std::string_view(back), std::string_view(big));
    EXPECT_EQ(ar.ReadString(line), 1);
    EXPECT_STREQ(line.m_pszText, "line one");
    ar.Close(); // gives the unread bytes back: the file stands behind line one
    char rest[10] = {};
    EXPECT_EQ(file.Read(rest, 9), 9u);
    EXPECT_STREQ(rest, "line two\n");
  }
  std::remove(path.c_str());
  rmdir(tmpl);
}

// ---- failed writes, the destructor, limits ----

using mcltest::Catch;
using mcltest::Ended;
using mcltest::Fault;
using mcltest::FaultyFile;

// Resets the process-wide file error flag around a test.
struct ErrorCodeReset {
  ErrorCodeReset() { CTOV_CFile::ERROR_CODE = 0; }
  ~ErrorCodeReset() { CTOV_CFile::ERROR_CODE = 0; }
};

TEST(ArchiveFailure, AHealthyStoreIsNotFailedBeforeOrAfterClose) {
  ErrorCodeReset reset;
  FaultyFile f;
  CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
  EXPECT_EQ(ar.IsFailed(), 0);
  for (unsigned long i = 0; i < 100; ++i)
    ar << i;
  EXPECT_EQ(ar.IsFailed(), 0);
  ar.Close();
  EXPECT_EQ(ar.IsFailed(), 0);
  EXPECT_EQ(f.data.size(), 400u);
  CTOV_CArchive in(&f, CTOV_CArchive::load);
  EXPECT_EQ(in.IsFailed(), 0);
}

// A failure pending in ERROR_CODE (left by another file, or by this one
// earlier) is not this archive's: the archive neither clears nor restores
// the flag, so each Write of a caller's file finds it as the caller left it,
// and the archive stays healthy. Its own failures are still seen: those the
// library's files record in the file object, and a caller's Write that
// raises or throws. A caller's Write that fails only by setting the flag is
// the one that a pending flag hides: the signal is the flag going from 0 to
// 1 during the call.
TEST(ArchiveFailure, APendingFileErrorIsLeftAloneAndDoesNotCount) {
  ErrorCodeReset reset;
  // Each full buffer goes in one Write, followed by the direct Write of no
  // whole buffers: 3 x 2 Writes and Close's. Write 3 is the second buffer.
  struct Case {
    Fault fault;
    int failed; // IsFailed() after Close
    long writes;
  } const cases[] = {
      {Fault::none, 0, 7},       {Fault::errorCode, 0, 7},
      {Fault::shortWrite, 0, 7}, {Fault::baseWrite, 1, 3},
      {Fault::throwError, 1, 3}, {Fault::raise, 1, 3},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.fault);
    CTOV_CFile::ERROR_CODE = 1;
    FaultyFile f;
    f.failWrite = 3;
    f.writeFault = c.fault;
    mcltest::AssertCapture cap; // the file that is not open is reported
    {
      CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
      Ended e = mcltest::runUnder(Catch::tryBlock, [&] {
        for (unsigned long i = 0; i < 100; ++i)
          ar << i;
      });
      EXPECT_EQ(e.raised || e.threw,
                c.fault == Fault::raise || c.fault == Fault::throwError);
      ar.Close();
      EXPECT_EQ(ar.IsFailed(), c.failed);
    }
    EXPECT_EQ(cap.count(), c.fault == Fault::baseWrite ? 1u : 0u);
    EXPECT_EQ(CTOV_CFile::ERROR_CODE, 1);
    EXPECT_EQ(f.writes, c.writes);
    EXPECT_EQ(f.flagsSeen, std::vector<int>(std::size_t(c.writes), 1));
    std::unique_ptr<CTOV_CFileException> e(CTOV_CFile::getException());
    EXPECT_NE(e, nullptr);
  }
  // The library's own files with a failure pending: a healthy memory file
  // stores everything, one that cannot be written (over borrowed bytes)
  // fails the archive.
  for (bool borrowed : {false, true}) {
    SCOPED_TRACE(borrowed ? "borrowed memory file" : "memory file");
    CTOV_CFile::ERROR_CODE = 1;
    unsigned char const some[4] = {};
    CTOV_CMemFile mem = borrowed
                            ? CTOV_CMemFile(some, 4, CTOV_CMemFile::borrowBytes)
                            : CTOV_CMemFile();
    CTOV_CArchive ar(&mem, CTOV_CArchive::store, 128);
    for (unsigned long i = 0; i < 100; ++i)
      ar << i;
    ar.Close();
    EXPECT_EQ(ar.IsFailed(), borrowed ? 1 : 0);
    EXPECT_EQ(mem.GetLength(), borrowed ? 4u : 400u);
    EXPECT_EQ(CTOV_CFile::ERROR_CODE, 1);
  }
}

// The destructor's final Close meets a Write that throws or raises: the
// destruction completes (nothing terminates the process, a jump frame is
// not left from inside the destructor), ERROR_CODE stays the file's (the
// archive does not set it for a caller's Write that failed by throwing),
// and the file holds only what earlier Writes delivered.
TEST(ArchiveFailure, TheDestructorKeepsAFailingFinalWriteInside) {
  for (Catch how : mcltest::kCatches) {
    for (Fault fault : {Fault::raise, Fault::throwError}) {
      SCOPED_TRACE(testing::Message() << how << ", " << fault);
      ErrorCodeReset reset;
      FaultyFile f;
      f.failWrite = 3;
      f.writeFault = fault;
      int destroyed = 0;
      Ended e = mcltest::runUnder(how, [&] {
        {
          CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
          // 128 bytes go with the first Write, the second passes no whole
          // buffer, 4 bytes stay buffered for the destructor's Write.
          for (unsigned long i = 0; i < 33; ++i)
            ar << i;
          EXPECT_EQ(f.writes, 2);
        }
        destroyed = 1;
      });
      EXPECT_FALSE(e.raised || e.threw);
      EXPECT_EQ(destroyed, 1);
      EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
      EXPECT_EQ(f.writes, 3);
      EXPECT_EQ(f.data.size(), 128u);
      EXPECT_EQ(mcltest::liveProbes(), 0);
    }
  }
}

// An exception leaves WriteObject while the file's Write fails too: the
// destructor runs during the unwinding and flushes into the failing file;
// the first exception reaches the caller.
TEST(ArchiveFailure, TheDestructorDuringUnwindingLetsTheFirstExceptionOn) {
  struct Refusing : CTOV_CObject {
    void Serialize(CTOV_CArchive &ar) override {
      ar << 7UL;
      throw std::logic_error("refused");
    }
  };
  ErrorCodeReset reset;
  for (Fault fault : {Fault::raise, Fault::throwError}) {
    SCOPED_TRACE(fault);
    FaultyFile f;
    f.failWrite = 1;
    f.writeFault = fault;
    CTOV_CRuntimeClass record = {"Refusing", sizeof(Refusing), 1,
                                 nullptr,    nullptr,          nullptr};
    struct Typed : Refusing {
      CTOV_CRuntimeClass *pRecord = nullptr;
      CTOV_CRuntimeClass *GetRuntimeClass() const override { return pRecord; }
    } obj;
    obj.pRecord = &record;
    testing::internal::CaptureStdout();
    EXPECT_THROW(
        {
          CTOV_CArchive ar(&f, CTOV_CArchive::store);
          ar.WriteObject(&obj);
        },
        std::logic_error);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.writes, 1);
    EXPECT_TRUE(f.data.empty());
    EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
  }
}

// A store to a file that is not open (never opened, whose Open failed, or
// closed) is dropped by the file, which records that in its own object: the
// archive is failed at its first Write, says so once however much follows,
// and hands nothing more to the file. ERROR_CODE stays as the file leaves
// it (a closed file sets nothing).
TEST(ArchiveFailure, StoringToAFileThatIsNotOpenFailsOnce) {
  ErrorCodeReset reset;
  char tmpl[] = "/tmp/not_open_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string const dir = tmpl;
  std::string const closedPath = dir + "/closed.arc";
  std::string const missing = dir + "/no/such/dir/x.arc";
  CTOV_CFile never((dir + "/never.arc").c_str(), CTOV_CFile::openCreate);
  CTOV_CFile failedOpen;
  EXPECT_EQ(failedOpen.Open(missing.c_str(), CTOV_CFile::openCreate), 0);
  CTOV_CFile closed;
  ASSERT_EQ(closed.Open(closedPath.c_str(), CTOV_CFile::openCreate), 1);
  closed.Close();
  CTOV_CMemFile closedMem("memory");
  closedMem.Close();
  struct Case {
    char const *what;
    CTOV_CFile *file;
    std::string name;
  } const cases[] = {
      {"never opened", &never, dir + "/never.arc"},
      {"Open failed", &failedOpen, missing},
      {"closed", &closed, closedPath},
      {"a closed memory file", &closedMem, "memory"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    mcltest::AssertCapture cap;
    {
      CTOV_CArchive ar(c.file, CTOV_CArchive::store, 128);
      for (unsigned long i = 0; i < 1000; ++i)
        ar << i;
      EXPECT_EQ(ar.IsFailed(), 1);
      ar << CTOV_CString("more");
      ar.Close();
      EXPECT_EQ(ar.IsFailed(), 1);
    }
    ASSERT_EQ(cap.count(), 1u);
    EXPECT_EQ(cap.reports()[0].expr,
              "storing to a file that is not open (never opened, its Open "
              "failed, or it was closed), at byte offset 0 in \"" +
                  c.name +
                  "\": the archive is failed and stores nothing more; open "
                  "the file before storing to it");
    EXPECT_EQ(cap.reports()[0].file, kFile);
    EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
  }
  EXPECT_EQ(closedMem.GetLength(), 0u);
  CTOV_CFileStatus st;
  ASSERT_EQ(CTOV_CFile::GetStatus(closedPath.c_str(), st), 1);
  EXPECT_EQ(st.m_lSize, 0u);
  EXPECT_EQ(CTOV_CFile::GetStatus((dir + "/never.arc").c_str(), st), 0);
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Stores that lose what they are given, each behind 200 stored bytes (128
// of them written, 72 buffered): the archive is failed, the buffered bytes
// and everything stored after the fault are dropped, and the failure
// service hears the fault's report once (the assertion texts of int, of a
// null buffer and of a released buffer are the operations' own).
TEST(ArchiveFailure, StoresThatLoseWhatTheyAreGivenFailTheArchive) {
  enum Colour { red, green };
  std::string const intText =
      "!\"Unimplemented operator overloading CArchive& operator<<(int) "
      "called!\"";
  std::string const afterClose =
      "storing after the archive's Close or Abort, at byte offset 200 in "
      "\"mem.arc\": the archive is failed and stores nothing more; store "
      "everything before Close, or build a new archive over the file";
  Bytes user(128);
  // No storing form for int and what promotes to it: the calls are
  // deprecated, and made on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  struct Case {
    char const *what;
    std::function<void(CTOV_CArchive &)> fault;
    std::vector<std::string> reports;
    std::size_t nKept; // the bytes in the file afterwards
    void *lpBuf;       // the caller's buffer, or null
  } const cases[] = {
      {"ar << int",
       [](CTOV_CArchive &ar) { ar << 5; },
       {intText},
       128,
       nullptr},
      {"ar << short",
       [](CTOV_CArchive &ar) { ar << short(7); },
       {intText},
       128,
       nullptr},
      {"ar << unsigned short",
       [](CTOV_CArchive &ar) { ar << static_cast<unsigned short>(7); },
       {intText},
       128,
       nullptr},
      {"ar << bool",
       [](CTOV_CArchive &ar) { ar << true; },
       {intText},
       128,
       nullptr},
      {"ar << char",
       [](CTOV_CArchive &ar) { ar << 'c'; },
       {intText},
       128,
       nullptr},
      {"ar << signed char",
       [](CTOV_CArchive &ar) { ar << static_cast<signed char>(-1); },
       {intText},
       128,
       nullptr},
      {"ar << an unscoped enumeration",
       [](CTOV_CArchive &ar) { ar << green; },
       {intText},
       128,
       nullptr},
      {"a value after Close",
       [](CTOV_CArchive &ar) {
         ar.Close();
         ar << 1UL;
       },
       {afterClose},
       200,
       nullptr},
      {"a string after Close",
       [](CTOV_CArchive &ar) {
         ar.Close();
         ar << CTOV_CString("late");
       },
       {afterClose},
       200,
       nullptr},
      {"a value after Abort, the caller's buffer",
       [](CTOV_CArchive &ar) {
         ar.Abort();
         ar << 1UL;
       },
       {afterClose},
       128,
       user.data()},
      {"a value after Abort",
       [](CTOV_CArchive &ar) {
         ar.Abort();
         ar << 1UL;
       },
       {"m_bDirectBuffer || m_lpBufStart != NULL"},
       128,
       nullptr},
      {"Write of a null buffer",
       [](CTOV_CArchive &ar) { ar.Write(nullptr, 4); },
       {"lpBuf != NULL"},
       128,
       nullptr},
      {"WriteValues of a null array",
       [](CTOV_CArchive &ar) { ar.WriteValues(nullptr, 3); },
       {"pValues != NULL"},
       128,
       nullptr},
  };
#pragma GCC diagnostic pop
  Bytes const prefix = iota(200);
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    MemFile f;
    mcltest::AssertCapture cap;
    {
      CTOV_CArchive ar(&f, CTOV_CArchive::store, 128, c.lpBuf);
      ar.Write(prefix.data(), 200);
      EXPECT_EQ(ar.IsFailed(), 0);
      c.fault(ar);
      EXPECT_EQ(ar.IsFailed(), 1);
      for (unsigned long i = 0; i < 1000; ++i)
        ar << i; // dropped, and reported no more
      ar << CTOV_CString("dropped");
      ar.Close();
      EXPECT_EQ(ar.IsFailed(), 1);
    }
    std::vector<std::string> got;
    for (mcltest::AssertReport const &r : cap.reports()) {
      got.push_back(r.expr);
      EXPECT_EQ(r.file, kFile);
    }
    // After Abort without the caller's buffer every store reports the
    // missing buffer, as Write does each time.
    if (std::string(c.what) == "a value after Abort")
      got.resize(1);
    EXPECT_EQ(got, c.reports);
    EXPECT_EQ(f.data, Bytes(prefix.begin(), prefix.begin() + long(c.nKept)));
  }
}

// After a failed Write the buffer accepts values and drops them; a direct
// transfer of whole buffers is not made either.
TEST(ArchiveFailure, AFailedArchiveCallsTheFileNoMore) {
  ErrorCodeReset reset;
  FaultyFile f;
  f.failWrite = 1;
  f.writeFault = Fault::errorCode;
  CTOV_CArchive ar(&f, CTOV_CArchive::store, 128);
  Bytes big(1000, 0x5A);
  ar.Write(big.data(), 200); // fills the buffer, whose Write fails
  EXPECT_EQ(ar.IsFailed(), 1);
  EXPECT_EQ(f.writes, 1);
  ar.Write(big.data(), unsigned(big.size()));
  ar << CTOV_CString(std::string_view(text(5000)));
  ar.Flush();
  ar.Close();
  ar.Close();
  EXPECT_EQ(f.writes, 1);
  EXPECT_TRUE(f.data.empty());
  EXPECT_EQ(ar.IsFailed(), 1);
  ar.Abort();
  EXPECT_EQ(ar.IsFailed(), 1) << "after Abort";
}

// A Write that fails inside a bulk store: the archive is failed exactly as
// after the same values stored one by one (the same Writes made, the same
// bytes delivered, the raise or exception passed on the same way), later
// bulk stores are dropped without a file call, and nothing leaks.
TEST(ArchiveFailure, AWriteFailingInsideABulkStoreLeavesTheFailedState) {
  struct Case {
    Fault fault;
    long failWrite;
  } const cases[] = {
      {Fault::errorCode, 1}, {Fault::errorCode, 3}, {Fault::shortWrite, 2},
      {Fault::raise, 1},     {Fault::raise, 4},     {Fault::throwError, 2},
  };
  std::vector<std::uint32_t> const v = sampleValues(100); // 400 bytes
  for (Case const &c : cases) {
    for (Catch how : mcltest::kCatches) {
      SCOPED_TRACE(testing::Message()
                   << c.fault << " at Write " << c.failWrite << ", " << how);
      ErrorCodeReset reset;
      FaultyFile one, bulk;
      one.failWrite = bulk.failWrite = c.failWrite;
      one.writeFault = bulk.writeFault = c.fault;
      CTOV_CArchive a(&one, CTOV_CArchive::store, 128);
      CTOV_CArchive b(&bulk, CTOV_CArchive::store, 128);
      a << static_cast<unsigned char>(9);
      b << static_cast<unsigned char>(9);
      Ended ea = mcltest::runUnder(how, [&] {
        for (std::uint32_t x : v)
          a << static_cast<unsigned long>(x);
      });
      int const errA = CTOV_CFile::ERROR_CODE;
      CTOV_CFile::ERROR_CODE = 0;
      Ended eb = mcltest::runUnder(
          how, [&] { b.WriteValues(v.data(), unsigned(v.size())); });
      int const errB = CTOV_CFile::ERROR_CODE;
      CTOV_CFile::ERROR_CODE = 0;
      EXPECT_EQ(eb.raised, ea.raised);
      EXPECT_EQ(eb.code, ea.code);
      EXPECT_EQ(eb.threw, ea.threw);
      EXPECT_EQ(eb.raised || eb.threw,
                c.fault == Fault::raise || c.fault == Fault::throwError);
      EXPECT_EQ(errB, errA);
      EXPECT_EQ(b.IsFailed(), 1);
      EXPECT_EQ(bufState(b), bufState(a));
      EXPECT_EQ(bulk.writes, one.writes);
      EXPECT_EQ(bulk.sizes, one.sizes);
      EXPECT_EQ(bulk.data, one.data);
      EXPECT_EQ(mcltest::liveProbes(), 0);
      // Failed: more values are taken into the buffer and dropped as by
      // single stores, and the file hears nothing.
      long const writes = bulk.writes;
      Bytes const delivered = bulk.data;
      for (std::size_t n : {std::size_t(5), v.size()}) {
        for (std::size_t i = 0; i < n; ++i)
          a << static_cast<unsigned long>(v[i]);
        b.WriteValues(v.data(), unsigned(n));
        EXPECT_EQ(bufState(b), bufState(a)) << n << " more";
      }
      b.Close();
      a.Close();
      EXPECT_EQ(bulk.writes, writes);
      EXPECT_EQ(bulk.data, delivered);
      EXPECT_EQ(b.IsFailed(), 1);
    }
  }
}

// A raise from the caller's Read inside a line is the end of that line:
// the reader answers with what it read, and the Read's own destructors ran.
TEST(ArchiveLines, ARaiseFromTheFileUnwindsItsReadAndEndsTheLine) {
  for (Catch how : mcltest::kCatches) {
    SCOPED_TRACE(how);
    FaultyFile f(bytes(std::string(200, 'x') + "\nnext\n"));
    f.failRead = 3; // the first refill (calls: 0 bytes, the fill, 0 bytes)
    f.readFault = Fault::raise;
    CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
    CTOV_CString line;
    int got = -1;
    Ended e = mcltest::runUnder(how, [&] { got = ar.ReadString(line); });
    EXPECT_FALSE(e.raised || e.threw);
    EXPECT_EQ(mcltest::liveProbes(), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(std::string_view(line), std::string(128, 'x'));
    // The stream goes on behind the raise.
    EXPECT_EQ(ar.ReadString(line), 1);
    EXPECT_EQ(std::string_view(line), std::string(72, 'x'));
    char buf[16];
    EXPECT_EQ(ar.ReadString(buf, 10), buf);
    EXPECT_STREQ(buf, "next\n");
  }
}

TEST(ArchiveLimits, SetLimitAnswersAndBoundsEachLimit) {
  MemFile f;
  CTOV_CArchive ar(&f, CTOV_CArchive::load);
  struct Case {
    int id;
    int nDefault;
    int nMax;
  } const cases[] = {
      {CTOV_CArchive::limitStringLength, 0x7FFFFFFF, 0x7FFFFFFF},
      {CTOV_CArchive::limitMapCount, 0x3FFFFFFD, 0x3FFFFFFD},
      {CTOV_CArchive::limitLoadDepth, 2500, 0x7FFFFFFF},
      {CTOV_CArchive::limitEmptyElements, 65536, 0x7FFFFFFF},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ar.SetLimit(c.id, -1), c.nDefault);
    EXPECT_EQ(ar.SetLimit(c.id, 1024), c.nDefault);
    EXPECT_EQ(ar.SetLimit(c.id, -5), 1024);
    EXPECT_EQ(ar.SetLimit(c.id, 0), 1024);
    EXPECT_EQ(ar.SetLimit(c.id, INT_MAX), 0);
    EXPECT_EQ(ar.SetLimit(c.id, -1), c.nMax);
  }
  EXPECT_EQ(ar.SetLimit(CTOV_CArchive::limitLoadDepth, 77), 0x7FFFFFFF);
  EXPECT_EQ(ar.GetMaxLoadDepth(), 77u);
  ar.SetMaxLoadDepth(5);
  EXPECT_EQ(ar.SetLimit(CTOV_CArchive::limitLoadDepth, -1), 5);
  EXPECT_EQ(ar.SetLimit(4, 10), -1);
  EXPECT_EQ(ar.SetLimit(-1, 10), -1);
}

// The load depth set either way reads back the same either way, also for
// depths beyond the largest one (which set the largest).
TEST(ArchiveLimits, SetLimitAndGetMaxLoadDepthAgree) {
  struct Case {
    unsigned nSet;
    unsigned nAnswer;
  } const cases[] = {
      {0, 0},
      {77, 77},
      {0x7FFFFFFF, 0x7FFFFFFF},
      {0x80000000u, 0x7FFFFFFF},
      {0xFFFFFFFFu, 0x7FFFFFFF},
  };
  MemFile f;
  CTOV_CArchive ar(&f, CTOV_CArchive::load);
  for (Case const &c : cases) {
    SCOPED_TRACE(c.nSet);
    ar.SetMaxLoadDepth(c.nSet);
    EXPECT_EQ(ar.GetMaxLoadDepth(), c.nAnswer);
    EXPECT_EQ(
        static_cast<unsigned>(ar.SetLimit(CTOV_CArchive::limitLoadDepth, -1)),
        c.nAnswer);
  }
}

// With the string length limit lowered to 1 KiB: a string of 1024 bytes
// loads, one more byte raises the memory exception and leaves the target as
// it was, whether the text is in the buffer or still in the file, alone or
// in a run.
TEST(ArchiveLimits, ALoweredStringLengthLimitRefusesLongerStrings) {
  for (int bufSize : {128, 4096}) {
    for (std::size_t n : {std::size_t(0), std::size_t(1024), std::size_t(1025),
                          std::size_t(70000)}) {
      SCOPED_TRACE(testing::Message() << "buffer " << bufSize << ", " << n);
      std::string const t = text(n);
      MemFile f(stored([&](CTOV_CArchive &ar) {
        CTOV_CString s[2] = {CTOV_CString("first"),
                             CTOV_CString{std::string_view(t)}};
        SerializeElements(ar, s, 2);
      }));
      CTOV_CArchive ar(&f, CTOV_CArchive::load, bufSize);
      ar.SetLimit(CTOV_CArchive::limitStringLength, 1024);
      CTOV_CString s[2] = {CTOV_CString("kept"), CTOV_CString("kept")};
      auto r = mcltest::captureRaise([&] { SerializeElements(ar, s, 2); });
      EXPECT_STREQ(s[0].m_pszText, "first");
      if (n <= 1024) {
        EXPECT_FALSE(r.raised);
        EXPECT_EQ(std::string_view(s[1]), t);
      } else {
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, 1);
        EXPECT_FALSE(r.hasName);
        EXPECT_STREQ(s[1].m_pszText, "kept");
      }
    }
  }
}

TEST(ArchiveLimits, TheDefaultStringLengthLimitTakesLongStrings) {
  std::string const t = text(200000);
  MemFile f(stored(
      [&](CTOV_CArchive &ar) { ar << CTOV_CString{std::string_view(t)}; }));
  CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
  CTOV_CString s;
  ar >> s;
  EXPECT_EQ(std::string_view(s), t);
}

// The fast paths' limits follow the buffer through every operation that
// moves it: the limit of the archive's direction is m_lpBufMax while there
// is a buffer, and null otherwise, as is the other direction's. A storing
// archive that failed or has no file (after Close) has none: every store
// takes the out-of-line path, which drops it.
void expectLimitsInStep(CTOV_CArchive const &ar, char const *after) {
  SCOPED_TRACE(after);
  unsigned char *const pLimit = ar.m_lpBufStart ? ar.m_lpBufMax : nullptr;
  EXPECT_EQ(ar.m_lpStoreLimit,
            ar.IsStoring() && !ar.IsFailed() && ar.m_pFile ? pLimit : nullptr);
  EXPECT_EQ(ar.m_lpLoadLimit, ar.IsLoading() ? pLimit : nullptr);
}

TEST(ArchiveBuffer, TheFastPathLimitsFollowTheBuffer) {
  mcltest::AssertCapture cap; // the uses after Abort report
  for (bool userBuf : {false, true}) {
    SCOPED_TRACE(userBuf ? "caller's buffer" : "own buffer");
    Bytes user(256);
    void *const lpBuf = userBuf ? user.data() : nullptr;
    {
      FaultyFile f;
      f.failWrite = 2;
      f.writeFault = Fault::errorCode;
      CTOV_CArchive ar(&f, CTOV_CArchive::store, 256, lpBuf);
      expectLimitsInStep(ar, "storing, constructed");
      for (unsigned long i = 0; i < 60; ++i)
        ar << i;  // 240 of 256 bytes
      ar.Flush(); // written
      EXPECT_EQ(ar.IsFailed(), 0);
      expectLimitsInStep(ar, "a buffer written");
      EXPECT_NE(ar.m_lpStoreLimit, nullptr);
      ar << 0UL;
      ar.Flush(); // fails
      EXPECT_EQ(ar.IsFailed(), 1);
      expectLimitsInStep(ar, "a failed Flush");
      ar << 1UL;
      ar.Close();
      expectLimitsInStep(ar, "Close");
      ar.Abort();
      expectLimitsInStep(ar, "Abort");
      EXPECT_EQ(ar.m_lpStoreLimit, nullptr);
      ar << 2UL << static_cast<unsigned char>(3);
      expectLimitsInStep(ar, "values after Abort");
      CTOV_CFile::ERROR_CODE = 0;
    }
    {
      MemFile f(iota(1000));
      f.readLimit = 100;
      CTOV_CArchive ar(&f, CTOV_CArchive::load, 256, lpBuf);
      expectLimitsInStep(ar, "loading, constructed");
      EXPECT_EQ(ar.m_lpLoadLimit, ar.m_lpBufMax) << "the empty buffer's end";
      unsigned long v;
      ar >> v; // the first refill, of 100 bytes
      EXPECT_EQ(ar.m_lpBufMax - ar.m_lpBufStart, 100);
      expectLimitsInStep(ar, "a refill by a value");
      ar.FillBuffer(150);
      expectLimitsInStep(ar, "FillBuffer");
      Bytes big(600);
      ar.Read(big.data(), 600); // direct reads and a refill
      expectLimitsInStep(ar, "a long Read");
      std::uint32_t some[40];
      ar.ReadValues(some, 40);
      expectLimitsInStep(ar, "a bulk load");
      ar.Flush(); // gives the unread bytes back
      expectLimitsInStep(ar, "Flush");
      ar.Close();
      expectLimitsInStep(ar, "Close");
      ar.Abort();
      expectLimitsInStep(ar, "Abort");
      EXPECT_EQ(ar.m_lpLoadLimit == nullptr, !userBuf);
    }
  }
}

// ---- failures that say why ----

// Where the archive stands in its stream: bytes handed out or stored,
// across refills, direct transfers of whole buffers and a Flush that gives
// unread bytes back, whatever the buffer holds at the moment.
TEST(ArchiveOffsets, GetStreamOffsetFollowsTheLogicalPosition) {
  MemFile f(iota(1000));
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
    EXPECT_EQ(ar.GetStreamOffset(), 0u);
    unsigned char buf[300];
    ASSERT_EQ(ar.Read(buf, 300), 300u); // 256 direct, then a refill of 128
    EXPECT_EQ(ar.GetStreamOffset(), 300u);
    unsigned long v;
    ar >> v;
    EXPECT_EQ(ar.GetStreamOffset(), 304u);
    ar.Flush(); // gives 80 bytes back to the file
    EXPECT_EQ(f.pos, 304u);
    EXPECT_EQ(ar.GetStreamOffset(), 304u);
    unsigned char b;
    ar >> b;
    EXPECT_EQ(b, iota(1000)[304]);
    EXPECT_EQ(ar.GetStreamOffset(), 305u);
    ASSERT_EQ(ar.Read(buf, 300), 300u);
    EXPECT_EQ(ar.GetStreamOffset(), 605u);
  }

  MemFile out;
  CTOV_CArchive ar(&out, CTOV_CArchive::store, 128);
  Bytes const data = iota(300);
  ar << 7UL;
  EXPECT_EQ(ar.GetStreamOffset(), 4u); // still in the buffer
  ar.Write(data.data(), 300);          // a full buffer and 128 direct
  EXPECT_EQ(ar.GetStreamOffset(), 304u);
  ar.Close();
  EXPECT_EQ(out.data.size(), 304u);
  EXPECT_EQ(ar.GetStreamOffset(), 304u);
}

// The string the cases below load into. Not a local: a raise that a jump
// frame takes skips the destructors of the callable's locals.
CTOV_CString &loadTarget() {
  static CTOV_CString s;
  return s;
}

struct ValueWhy {
  char const *what;
  Bytes stream; // what follows the lead below
  void (*load)(CTOV_CArchive &);
  int code;
  std::string detail; // without the place, which is added below
  unsigned nAt;       // the byte offset of the failing item
  bool atStart;       // also loaded at the start of a stream, see below
};

Bytes operator+(Bytes a, Bytes const &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each value that the stream cuts short, or that claims more than the
// archive takes, raises its code with no name and names the item, what it
// needed or claimed, the bytes left, its byte offset and the file, also for
// end-of-file raises. The stream lies behind 1200 bytes of values, so the
// offsets count refills of the 128-byte buffer too. The values marked
// atStart are also loaded at the start of a stream: the raise takes what was
// read before it, so nothing is left to read.
TEST(ArchiveValues, FailuresSayWhatWentWrongAndWhere) {
  Bytes const lead(1200, 0x11); // 300 values, read before the failing one
  ValueWhy const cases[] = {
      {"value cut short", Bytes{1, 2, 3},
       [](CTOV_CArchive &ar) {
         unsigned long v;
         ar >> v;
       },
       3, "the stream ended inside a 4-byte value: 4 bytes needed, 3 remained",
       1200, true},
      {"byte at the end", Bytes{},
       [](CTOV_CArchive &ar) {
         unsigned char b;
         ar >> b;
       },
       3, "the stream ended inside a byte: 1 byte needed, 0 remained", 1200,
       true},
      {"escaped count cut short", Bytes{0, 0, 0xFF, 0xFF, 0, 1},
       [](CTOV_CArchive &ar) { ar.ReadCount(); }, 3,
       "the stream ended inside a 4-byte value: 4 bytes needed, 2 remained",
       1204, true},
      {"string length cut short", Bytes{0xFF, 0, 0},
       [](CTOV_CArchive &ar) { ar >> loadTarget(); }, 3,
       "the stream ended inside a 4-byte value: 4 bytes needed, 2 remained",
       1201, true},
      {"short string", Bytes{5, 'a', 'b'},
       [](CTOV_CArchive &ar) { ar >> loadTarget(); }, 3,
       "the stream ended inside a string: its length claims 5 bytes, 2 "
       "remained",
       1200, false},
      {"string with a 5-byte length", Bytes{0xFF, 0, 0, 1, 0x2C} + iota(10),
       [](CTOV_CArchive &ar) { ar >> loadTarget(); }, 3,
       "the stream ended inside a string: its length claims 300 bytes, 10 "
       "remained",
       1200, false},
      {"lying length of 2 GiB",
       Bytes{0xFF, 0, 0, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xF0} + iota(100),
       [](CTOV_CArchive &ar) { ar >> loadTarget(); }, 3,
       "the stream ended inside a string: its length claims 2147483632 "
       "bytes, 100 remained",
       1200, false},
      {"string beyond the length limit", Bytes{20} + iota(20),
       [](CTOV_CArchive &ar) {
         ar.SetLimit(CTOV_CArchive::limitStringLength, 10);
         ar >> loadTarget();
       },
       1,
       "a string claims length 20, more than the string length limit 10 "
       "(limitStringLength)",
       1200, false},
      {"FillBuffer beyond the stream", Bytes{1, 2, 3, 4, 5},
       [](CTOV_CArchive &ar) { ar.FillBuffer(8); }, 3,
       "the stream ended: FillBuffer needed 8 bytes, 5 remained", 1200, false},
  };
  char const kName[] = "dir/values.arc";
  for (ValueWhy const &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.atStart) {
      MemFile f(c.stream);
      CTOV_CArchive ar(&f, CTOV_CArchive::load, 128);
      auto r = mcltest::captureRaise([&] { c.load(ar); });
      EXPECT_TRUE(r.raised);
      EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
      EXPECT_FALSE(r.hasName);
      // What was read before the raise stays consumed.
      unsigned char b;
      EXPECT_EQ(ar.Read(&b, 1), 0u);
    }
    mcltest::expectLoadFailure(
        lead + c.stream,
        [&](CTOV_CArchive &ar) {
          unsigned char skip[1200];
          ASSERT_EQ(ar.Read(skip, 1200), 1200u);
          c.load(ar);
        },
        c.code, nullptr,
        c.detail + ", at byte offset " + std::to_string(c.nAt) +
            " in \"dir/values.arc\"",
        kName, 128);
  }
}

} // namespace

// A caller that changes, grows, shortens, detaches or closes a memory file
// while an archive loads from it, or loads it with a second archive, meets
// what the buffered road gives (the subclass takes that road): the archive
// keeps the bytes it had read, as its own buffer would hold them, and never
// reads a block that moved or was freed (the sanitizer build sees that).
TEST(ArchiveValues, ChangingAMemoryFileWhileItLoadsKeepsWhatTheArchiveRead) {
  Bytes stream;
  for (std::uint32_t i = 0; i < 3000; ++i)
    for (int s = 24; s >= 0; s -= 8)
      stream.push_back(static_cast<unsigned char>(i * 2654435761u >> s));
  struct Case {
    char const *name;
    void (*change)(CTOV_CMemFile &);
  };
  Case const cases[] = {
      {"Write in place",
       [](CTOV_CMemFile &f) {
         f.SeekToBegin();
         f.Write(Bytes(9000, 0xAB).data(), 9000);
       }},
      {"Write that grows the block",
       [](CTOV_CMemFile &f) { f.Write(Bytes(1 << 20, 0xCD).data(), 1 << 20); }},
      {"SetLength longer", [](CTOV_CMemFile &f) { f.SetLength(1 << 20); }},
      {"SetLength shorter", [](CTOV_CMemFile &f) { f.SetLength(100); }},
      {"ReserveCapacity", [](CTOV_CMemFile &f) { f.ReserveCapacity(1 << 22); }},
      {"Detach", [](CTOV_CMemFile &f) { std::free(f.Detach()); }},
      {"Close", [](CTOV_CMemFile &f) { f.Close(); }},
      {"Reopen", [](CTOV_CMemFile &f) { f.Reopen(); }},
      {"a second archive loads",
       [](CTOV_CMemFile &f) {
         CTOV_CArchive other(&f, CTOV_CArchive::load, 512);
         unsigned long v;
         for (int i = 0; i < 300; ++i)
           other >> v;
         other.Close();
       }},
  };
  struct Outcome {
    std::vector<unsigned long> values;
    mcltest::RaiseResult raise;
    std::size_t nPosition;
  };
  auto load = [&](CTOV_CMemFile &f, Case const &c) {
    Outcome o;
    CTOV_CArchive ar(&f, CTOV_CArchive::load, 512);
    o.raise = mcltest::captureRaise([&] {
      unsigned long v;
      for (int i = 0; i < 3000; ++i) {
        if (i == 100)
          c.change(f);
        ar >> v;
        o.values.push_back(v);
      }
    });
    ar.Abort();
    o.nPosition = f.m_nPosition;
    return o;
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    CTOV_CMemFile exact(stream.data(), unsigned(stream.size()));
    PlainMemFile plain(stream.data(), unsigned(stream.size()));
    Outcome const a = load(exact, c), b = load(plain, c);
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(a.raise.raised, b.raise.raised);
    EXPECT_EQ(a.raise.code, b.raise.code);
    EXPECT_EQ(a.raise.detail, b.raise.detail);
    EXPECT_EQ(a.nPosition, b.nPosition);
    EXPECT_GE(a.values.size(), 128u); // the window read before the change
  }
}

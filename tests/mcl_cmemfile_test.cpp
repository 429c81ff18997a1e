// The memory file: file semantics over a block, ownership, and archives
// over memory that match archives over a disk file byte for byte.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mcl/exception.h>
#include <mcl/failure.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_cmemfile.h>

#include "capture.h"

namespace {

std::string bytesOf(CTOV_CMemFile const &f) {
  return std::string(reinterpret_cast<char const *>(f.GetData()),
                     f.GetLength());
}

// Takes and clears the process-wide error flag; 1 when it was set.
int takeError() {
  CTOV_CFileException *e = CTOV_CFile::getException();
  delete e;
  return e != nullptr;
}

TEST(MemFile, ReadWriteSeekAsAFile) {
  takeError();
  CTOV_CMemFile f("mem.arc");
  EXPECT_STREQ(f.GetFilePath().m_pszText, "mem.arc");
  EXPECT_EQ(f.GetLength(), 0u);
  f.Write("hello", 5);
  EXPECT_EQ(f.GetLength(), 5u);
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, 8), 0u); // at the end
  EXPECT_EQ(f.Seek(-3, CTOV_CFile::current), 0);
  EXPECT_EQ(f.Read(buf, 8), 3u);
  EXPECT_EQ(std::string(buf, 3), "llo");

  // Writing inside overwrites; a Seek past the end leaves a zero gap.
  EXPECT_EQ(f.Seek(1, CTOV_CFile::begin), 0);
  f.Write("E", 1);
  EXPECT_EQ(f.Seek(2, CTOV_CFile::end), 0);
  f.Write("!", 1);
  EXPECT_EQ(bytesOf(f), std::string("hEllo\0\0!", 8));

  // Bad seeks leave the position alone.
  EXPECT_EQ(f.Seek(0, 3), -1);
  EXPECT_EQ(f.Seek(-100, CTOV_CFile::current), -1);
  f.SeekToBegin();
  EXPECT_EQ(f.Read(buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "hE");

  f.SetLength(2);
  EXPECT_EQ(bytesOf(f), "hE");
  f.SetLength(4);
  EXPECT_EQ(bytesOf(f), std::string("hE\0\0", 4));
  EXPECT_EQ(takeError(), 0);
}

// The block ends at 4 GiB - 1 on every host: a write whose end would pass it
// fails as a write (where size_t is 32 bits wide the end must not wrap into
// a small one, which would zero-fill the whole gap below the position).
TEST(MemFile, AWritePastFourGiBFailsAndWritesNothing) {
  takeError();
  CTOV_CMemFile f("mem.arc");
  f.Write("ab", 2);
  struct Case {
    long first, second; // two Seeks from the start, as long is 32 bits wide
    unsigned count;
  } const cases[] = {
      {0x7FFFFFFFL, 0x7FFFFFFFL, 4},     // 0xFFFFFFFE + 4
      {0x7FFFFFFFL, 0x7FFFFFFFL, 2},     // 0xFFFFFFFE + 2
      {0x7FFFFFFFL, 0x10L, 0xFFFFFFF0u}, // a count that alone is near 4 GiB
  };
  char const src[4] = {'w', 'x', 'y', 'z'};
  for (Case const &c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(f.Seek(c.first, CTOV_CFile::begin), 0);
    ASSERT_EQ(f.Seek(c.second, CTOV_CFile::current), 0);
    // Only the first bytes of src are ever touched: the write is refused
    // before any byte is copied.
    f.Write(src, c.count);
    EXPECT_EQ(takeError(), 1);
    EXPECT_EQ(f.GetLength(), 2u);
    EXPECT_EQ(bytesOf(f), "ab");
  }
}

// Shortening the file leaves its old bytes in the block; the bytes a later
// Write or SetLength exposes again must read as zeros, not as those.
TEST(MemFile, GapsOverDirtyMemoryReadAsZeros) {
  struct Case {
    char const *name;
    void (*expose)(CTOV_CMemFile &); // after SetLength(10) over 100 0xAA
    std::size_t length;              // what the file then holds
    std::size_t zeroFrom, zeroTo;    // the gap that must be zeros
  } const cases[] = {
      {"seek past the end, then write",
       [](CTOV_CMemFile &f) {
         ASSERT_EQ(f.Seek(50, CTOV_CFile::begin), 0);
         f.Write("Z", 1);
       },
       51, 10, 50},
      {"seek from the end, then write",
       [](CTOV_CMemFile &f) {
         ASSERT_EQ(f.Seek(30, CTOV_CFile::end), 0);
         f.Write("Z", 1);
       },
       41, 10, 40},
      {"SetLength longer", [](CTOV_CMemFile &f) { f.SetLength(60); }, 60, 10,
       60},
      {"reserve, then seek past the end and write",
       [](CTOV_CMemFile &f) {
         ASSERT_EQ(f.ReserveCapacity(1 << 16), 1);
         ASSERT_EQ(f.Seek(5000, CTOV_CFile::begin), 0);
         f.Write("Z", 1);
       },
       5001, 10, 5000},
      {"reserve, then SetLength longer",
       [](CTOV_CMemFile &f) {
         ASSERT_EQ(f.ReserveCapacity(1 << 16), 1);
         f.SetLength(3000);
       },
       3000, 10, 3000},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    CTOV_CMemFile f;
    std::string const dirty(100, '\xAA');
    f.Write(dirty.data(), unsigned(dirty.size()));
    f.SetLength(10);
    ASSERT_EQ(f.GetLength(), 10u);
    c.expose(f);
    std::string const b = bytesOf(f);
    ASSERT_EQ(b.size(), c.length);
    EXPECT_EQ(b.substr(0, 10), dirty.substr(0, 10));
    EXPECT_EQ(b.substr(c.zeroFrom, c.zeroTo - c.zeroFrom),
              std::string(c.zeroTo - c.zeroFrom, '\0'));
    if (c.zeroTo < c.length) {
      EXPECT_EQ(b.substr(c.zeroTo), "Z");
    }
  }
}

// Every operation a file offers, called through a CTOV_CFile*, behaves as
// the memory file's own: the base's non-virtual seeks and status go
// through the virtual operations.
TEST(MemFile, BehavesAsAFileThroughTheBaseClass) {
  takeError();
  // A name that exists on disk, with other content, must not leak into
  // the memory file's answers.
  char path[] = "/tmp/zorvamcl_memfile_base_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "0123456789abcdef", 16), 16);
  close(fd);

  CTOV_CMemFile mem(path);
  CTOV_CFile *f = &mem;
  f->Write("hello", 5);
  f->SeekToBegin();
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(f->Read(buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");

  EXPECT_EQ(f->SeekToEnd(), 0);
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(f->Read(buf, 4), 0u); // at the end: nothing, and a NUL first
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'x');
  f->SeekToBegin();
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(f->Read(buf, 0), 0u); // a count of 0 touches nothing
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(f->Read(buf, 2), 2u); // SeekToBegin moved to the start
  EXPECT_EQ(std::string(buf, 2), "he");

  CTOV_CFileStatus st;
  st.m_lSize = 777;
  st.m_attribute = 0x55;
  EXPECT_EQ(f->GetStatus(st), 1);
  EXPECT_EQ(st.m_lSize, 5u);
  EXPECT_EQ(st.m_attribute, 0);
  EXPECT_EQ(st.m_mtime.GetTime(), 0);
  EXPECT_EQ(st.m_ctime.GetTime(), 0);
  EXPECT_EQ(st.m_atime.GetTime(), 0);
  EXPECT_EQ(f->GetLength(), 5u);
  f->SetLength(3);
  EXPECT_EQ(f->GetStatus(st), 1);
  EXPECT_EQ(st.m_lSize, 3u);
  EXPECT_STREQ(f->GetFilePath().m_pszText, path);

  f->Close();
  EXPECT_EQ(f->SeekToEnd(), -1);
  f->SeekToBegin(); // nothing on a closed file
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(f->Read(buf, 4), 0u);
  EXPECT_EQ(buf[0], 'x');         // a closed file touches nothing
  EXPECT_EQ(f->GetStatus(st), 1); // the bytes stay after Close
  EXPECT_EQ(st.m_lSize, 3u);
  mem.Reopen();
  EXPECT_EQ(f->SeekToEnd(), 0);
  f->Write("!", 1);
  EXPECT_EQ(bytesOf(mem), "hel!");
  EXPECT_EQ(takeError(), 0);

  // The disk file itself is still what it was, and a stream file through
  // the same calls still answers from it.
  CTOV_CFile disk;
  ASSERT_EQ(disk.Open(path, 0), 1);
  CTOV_CFile *d = &disk;
  EXPECT_EQ(d->SeekToEnd(), 0);
  EXPECT_EQ(d->Read(buf, 4), 0u);
  d->SeekToBegin();
  EXPECT_EQ(d->Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(d->GetStatus(st), 1);
  EXPECT_EQ(st.m_lSize, 16u);
  d->Close();
  EXPECT_EQ(d->SeekToEnd(), -1);
  std::remove(path);
}

TEST(MemFile, CopiedAndBorrowedBytes) {
  takeError();
  char src[] = "abcdef";
  CTOV_CMemFile copy(src, 6);
  CTOV_CMemFile view(src, 6, CTOV_CMemFile::borrowBytes);
  src[0] = 'X';
  EXPECT_EQ(bytesOf(copy), "abcdef"); // its own bytes
  EXPECT_EQ(bytesOf(view), "Xbcdef"); // the caller's
  EXPECT_EQ(view.GetData(), reinterpret_cast<unsigned char *>(src));

  view.Write("zz", 2); // read-only: fails as on a read-only file
  EXPECT_EQ(takeError(), 1);
  view.SetLength(1);
  EXPECT_EQ(takeError(), 1);
  EXPECT_EQ(std::string(src), "Xbcdef");
  EXPECT_EQ(view.Detach(), nullptr);

  copy.SeekToEnd();
  copy.Write("g", 1);
  EXPECT_EQ(bytesOf(copy), "abcdefg");
  EXPECT_EQ(takeError(), 0);
}

TEST(MemFile, DetachHandsTheBlockOverWithoutACopy) {
  CTOV_CMemFile f;
  f.Write("payload", 7);
  unsigned char const *inside = f.GetData();
  unsigned long n = 0;
  unsigned char *p = f.Detach(&n);
  EXPECT_EQ(p, inside);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(p), n), "payload");
  std::free(p);
  EXPECT_EQ(f.GetLength(), 0u);
  EXPECT_EQ(f.GetData(), nullptr);
  f.Write("x", 1); // usable again
  EXPECT_EQ(bytesOf(f), "x");
}

TEST(MemFile, GrowsGeometrically) {
  CTOV_CMemFile f;
  std::size_t grown = 0, last = 0;
  for (int i = 0; i < 100000; ++i) {
    f.Write("x", 1);
    if (f.m_nCapacity != last) {
      ++grown;
      last = f.m_nCapacity;
    }
  }
  EXPECT_EQ(f.GetLength(), 100000u);
  EXPECT_LE(grown, 8u); // 1 KiB doubled up to 128 KiB
  EXPECT_LT(f.m_nCapacity, 2 * f.GetLength());
}

// Reserving capacity allocates and changes nothing else: the bytes, the
// length, the position, the open state and what Read answers stay; a
// request a file cannot meet fails as a write does.
TEST(MemFile, ReserveCapacityAllocatesAndLeavesTheFileAsItWas) {
  static char borrowed[] = "view";
  struct Case {
    char const *name;
    void (*setup)(CTOV_CMemFile &);
    bool borrow;
    unsigned long request;
    int result;
    std::size_t capacity; // afterwards
  } const cases[] = {
    {"empty, 5000", [](CTOV_CMemFile &) {}, false, 5000, 1, 5000},
    {"empty, 0", [](CTOV_CMemFile &) {}, false, 0, 1, 0},
    {"6 bytes at 3, 3000",
     [](CTOV_CMemFile &f) {
       f.Write("abcdef", 6);
       f.Seek(3, CTOV_CFile::begin);
     },
     false, 3000, 1, 3000},
    {"6 bytes, less than the capacity",
     [](CTOV_CMemFile &f) { f.Write("abcdef", 6); }, false, 100, 1, 1024},
    {"closed, 2048",
     [](CTOV_CMemFile &f) {
       f.Write("ab", 2);
       f.Close();
     },
     false, 2048, 1, 2048},
    {"borrowed, 0", [](CTOV_CMemFile &) {}, true, 0, 1, 0},
    {"borrowed, 10", [](CTOV_CMemFile &) {}, true, 10, 0, 0},
#if ULONG_MAX > 0xFFFFFFFFUL
    {"beyond 4 GiB - 1", [](CTOV_CMemFile &) {}, false, 0x100000000UL, 0, 0},
#endif
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    takeError();
    CTOV_CMemFile owned;
    CTOV_CMemFile view(borrowed, 4, CTOV_CMemFile::borrowBytes);
    CTOV_CMemFile &f = c.borrow ? view : owned;
    c.setup(f);
    std::string const bytes = f.GetData() ? bytesOf(f) : "";
    std::size_t const position = f.m_nPosition;
    int const open = f.m_bOpen;
    unsigned char const *const data = f.GetData();
    std::size_t const capacity = f.m_nCapacity;
    EXPECT_EQ(f.ReserveCapacity(c.request), c.result);
    EXPECT_EQ(takeError(), c.result ? 0 : 1);
    EXPECT_EQ(f.m_nCapacity, c.capacity);
    EXPECT_EQ(f.GetLength(), bytes.size());
    EXPECT_EQ(f.GetData() ? bytesOf(f) : "", bytes);
    EXPECT_EQ(f.m_nPosition, position);
    EXPECT_EQ(f.m_bOpen, open);
    EXPECT_EQ(f.m_bBorrowed, c.borrow ? 1 : 0);
    if (f.m_nCapacity == capacity) {
      EXPECT_EQ(f.GetData(), data) << "no new block when none is needed";
    }
    // Reading goes on where it stood and ends at the end, not at the
    // capacity.
    if (open) {
      char buf[8] = {'?'};
      std::size_t const left = bytes.size() - std::min(position, bytes.size());
      EXPECT_EQ(f.Read(buf, sizeof buf), left);
      EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
      EXPECT_EQ(buf[0], '\0');
    }
  }
}

// After a reserve, writes within it allocate nothing; growth beyond it
// doubles from the reserved capacity, as from any capacity; an archive
// over a reserved file stores the bytes it stores over a growing one.
TEST(MemFile, GrowthAfterAReserveDoublesFromIt) {
  struct Case {
    unsigned long reserve;
    std::size_t written;
    std::size_t capacity;
  } const cases[] = {
      {0, 5001, 8192},      // not reserved: 1 KiB doubled
      {5000, 5000, 5000},   // filled exactly
      {5000, 5001, 10000},  // one byte more
      {5000, 20001, 40000}, // doubled twice more
      {100, 101, 200},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.reserve << " reserved, " << c.written << " written");
    CTOV_CMemFile f;
    ASSERT_EQ(f.ReserveCapacity(c.reserve), 1);
    unsigned char const *const block = f.GetData();
    std::string want;
    for (std::size_t i = 0; i < c.written; i += 7) {
      std::string const chunk(std::min<std::size_t>(7, c.written - i),
                              char('a' + i % 26));
      f.Write(chunk.data(), unsigned(chunk.size()));
      want += chunk;
      if (want.size() <= c.reserve) {
        ASSERT_EQ(f.GetData(), block) << "moved within the reserve at " << i;
      }
    }
    EXPECT_EQ(f.m_nCapacity, c.capacity);
    EXPECT_EQ(f.GetLength(), c.written);
    EXPECT_EQ(bytesOf(f), want);
  }

  CTOV_CMemFile growing, reserved;
  ASSERT_EQ(reserved.ReserveCapacity(4 * 3000 + 1), 1);
  unsigned char const *const block = reserved.GetData();
  for (CTOV_CMemFile *f : {&growing, &reserved}) {
    CTOV_CArchive ar(f, CTOV_CArchive::store);
    for (unsigned long i = 0; i < 3000; ++i)
      ar << i * 0x01000193UL;
    ar << static_cast<unsigned char>(1);
  }
  EXPECT_EQ(bytesOf(reserved), bytesOf(growing));
  EXPECT_EQ(reserved.GetData(), block);
  EXPECT_EQ(reserved.m_nCapacity, 4u * 3000 + 1);
}

TEST(MemFile, ClosedAndOpenAndNullBuffers) {
  mcltest::AssertCapture cap;
  takeError();
  CTOV_CMemFile f;
  f.Write("ab", 2);
  CTOV_CFileException err(0, 0, nullptr);
  EXPECT_EQ(f.Open("/tmp/whatever", 0, &err), 0);
  EXPECT_STREQ(err.m_strMessage.m_pszText, "Can't open file");
  f.Close();
  char buf[4];
  f.SeekToBegin(); // nothing moves while closed
  EXPECT_EQ(f.Read(buf, 2), 0u);
  f.Write("cd", 2);
  EXPECT_EQ(f.Seek(0, 0), -1);
  f.Reopen();
  EXPECT_EQ(f.Read(buf, 4), 2u);
  EXPECT_EQ(bytesOf(f), "ab");
  EXPECT_EQ(cap.count(), 0u);
  EXPECT_EQ(f.Read(nullptr, 3), 0u);
  f.Write(nullptr, 3);
  mcltest::expectReports(cap, {"lpBuf != NULL", "lpBuf != NULL"},
                         "libobj/mcl/mcl_cmemfile.cpp");
  EXPECT_EQ(takeError(), 1);
}

// The same values and strings, stored through a disk file and through
// memory, give the same bytes, and load back from either.
void storeSample(CTOV_CArchive &ar) {
  ar << static_cast<unsigned long>(0x12345678) << static_cast<unsigned char>(7);
  ar.WriteCount(70000);
  ar << CTOV_CString("abc") << CTOV_CString(std::string(300, 'x').c_str());
  std::string big(70000, 'y');
  ar << CTOV_CString(big.data(), int(big.size()));
  for (unsigned long i = 0; i < 1000; ++i)
    ar << i;
  ar.WriteString("tail\n");
}

void loadSample(CTOV_CArchive &ar) {
  unsigned long v = 0;
  unsigned char b = 0;
  ar >> v >> b;
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(ar.ReadCount(), 70000u);
  CTOV_CString s1, s2, s3;
  ar >> s1 >> s2 >> s3;
  EXPECT_STREQ(s1.m_pszText, "abc");
  EXPECT_EQ(s2.GetLength(), 300);
  EXPECT_EQ(s3.GetLength(), 70000);
  for (unsigned long i = 0; i < 1000; ++i) {
    ar >> v;
    ASSERT_EQ(v, i);
  }
  CTOV_CString line;
  EXPECT_EQ(ar.ReadString(line), 1);
  EXPECT_STREQ(line.m_pszText, "tail");
}

TEST(MemFile, ArchiveBytesMatchADiskFile) {
  char dir[] = "/tmp/zorvamcl-memfile-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/sample.arc";

  CTOV_CFile disk;
  ASSERT_EQ(disk.Open(path.c_str(), CTOV_CFile::openCreate), 1);
  {
    CTOV_CArchive ar(&disk, CTOV_CArchive::store);
    storeSample(ar);
  }
  disk.Close();
  CTOV_CMemFile mem(path.c_str());
  {
    CTOV_CArchive ar(&mem, CTOV_CArchive::store);
    storeSample(ar);
  }
  std::ifstream in(path, std::ios::binary);
  std::string onDisk((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
  EXPECT_EQ(onDisk.size(), mem.GetLength());
  EXPECT_TRUE(onDisk == bytesOf(mem));

  mem.SeekToBegin();
  {
    CTOV_CArchive ar(&mem, CTOV_CArchive::load);
    loadSample(ar);
  }
  CTOV_CMemFile view(onDisk.data(), unsigned(onDisk.size()),
                     CTOV_CMemFile::borrowBytes);
  {
    CTOV_CArchive ar(&view, CTOV_CArchive::load);
    loadSample(ar);
  }
  ASSERT_EQ(disk.Open(path.c_str(), 0), 1);
  {
    CTOV_CArchive ar(&disk, CTOV_CArchive::load);
    loadSample(ar);
  }
  disk.Close();
  unlink(path.c_str());
  rmdir(dir);
}

// A chain link that counts the live links, for the raise-frame test below.
class Link : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Link);
  static int live;
  Link() { ++live; }
  ~Link() override { --live; }
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      ar << CTOV_CString("link");
      ar.WriteObject(next);
    } else {
      ar >> name;
      next = static_cast<Link *>(ar.ReadObject(MCL_CLASS_RECORD(Link)));
    }
  }
  CTOV_CString name;
  Link *next = nullptr;
};
int Link::live = 0;
MCL_IMPLEMENT_STORABLE(Link, CTOV_CObject, 1);

TEST(RaiseFrame, ReportsARaiseFromANestedArchiveLoad) {
  Link a, b, c; // a -> b -> c
  a.next = &b;
  b.next = &c;
  CTOV_CMemFile mem("chain.arc");
  testing::internal::CaptureStdout();
  {
    CTOV_CArchive ar(&mem, CTOV_CArchive::store);
    ar.WriteObject(&a);
  }
  testing::internal::GetCapturedStdout();
  int const before = Link::live;

  // Cut the stream inside the third link: the raise comes from the value
  // layer, two Serialize levels down.
  CTOV_CMemFile cut(mem.GetData(), unsigned(mem.GetLength() - 3),
                    CTOV_CMemFile::borrowBytes, "chain.arc");
  CTOV_CRaiseFrame frame;
  Link *root = &a;
  EXPECT_EQ(frame.Run([&] {
    CTOV_CArchive ar(&cut, CTOV_CArchive::load);
    root = static_cast<Link *>(ar.ReadObject(MCL_CLASS_RECORD(Link)));
  }),
            0);
  EXPECT_EQ(frame.m_nCode, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(frame.m_bHasName, 0);
  EXPECT_EQ(root, &a);           // the assignment never happened
  EXPECT_EQ(Link::live, before); // the half-loaded links were deleted

  // The whole stream loads through the same frame.
  mem.SeekToBegin();
  EXPECT_EQ(frame.Run([&] {
    CTOV_CArchive ar(&mem, CTOV_CArchive::load);
    root = static_cast<Link *>(ar.ReadObject(MCL_CLASS_RECORD(Link)));
  }),
            1);
  ASSERT_NE(root, &a);
  EXPECT_STREQ(root->next->next->name.m_pszText, "link");
  delete root->next->next;
  delete root->next;
  delete root;
}

} // namespace

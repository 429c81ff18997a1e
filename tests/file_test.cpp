// The file object on real files in a temporary directory: open modes,
// reading and writing, positioning, status, the process-wide error flag,
// and complete writes through short and interrupted write() calls.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mcl/file.h>
#include <mcl/mcl_cmemfile.h>

#include "capture.h"

namespace {

char const kFile[] = "libobj/mcl/file.cpp";

// Takes any pending error flag, so each test starts and ends with none.
void clearErrorCode() { delete CTOV_CFile::getException(); }

class FileTest : public ::testing::Test {
protected:
  void SetUp() override {
    clearErrorCode();
    char tmpl[] = "/tmp/zorvamcl_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override {
    clearErrorCode();
    for (std::string const &p : m_made)
      std::remove(p.c_str());
    rmdir(m_dir.c_str());
  }

  // A path in the temporary directory, removed after the test.
  std::string path(char const *name) {
    std::string p = m_dir + "/" + name;
    m_made.push_back(p);
    return p;
  }
  std::string make(char const *name, std::string const &content) {
    std::string p = path(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::string slurp(std::string const &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string m_dir;
  std::vector<std::string> m_made;
};

TEST_F(FileTest, OpenFlagsChooseTheMode) {
  // Each case opens the file (existing with "abc", or missing), writes "XY"
  // and reads back what the file then holds.
  struct Case {
    unsigned flags;
    bool exists;
    bool opens;
    bool writable;
    char const *after;
  } const cases[] = {
      {0x0000, true, true, false, "abc"}, // "r"
      {0x0000, false, false, false, nullptr},
      {0x0010, true, true, false, "abc"}, // other bits: still "r"
      {0x1000, true, true, true, "XY"},   // "w" truncates
      {0x1000, false, true, true, "XY"},  // "w" creates
      {0x0001, true, true, true, "XY"},
      {0x0002, true, true, true, "XY"},
      {0x2000, true, true, true, "abcXY"}, // "a+" keeps and appends
      {0x2000, false, true, true, "XY"},   // "a+" creates
      {0x2001, true, true, true, "abcXY"},
      {0x3000, true, true, true, "abcXY"},
  };
  int i = 0;
  for (Case const &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags
                                    << (c.exists ? " existing" : " missing"));
    std::string name = "f" + std::to_string(i++);
    std::string p = c.exists ? make(name.c_str(), "abc") : path(name.c_str());
    CTOV_CFile f;
    CTOV_CFileException e(7, 9, "before");
    EXPECT_EQ(f.Open(p.c_str(), c.flags, &e), c.opens ? 1 : 0);
    EXPECT_EQ(f.m_strPath.Compare(p.c_str()), 0);
    if (!c.opens) {
      EXPECT_EQ(f.m_pStream, nullptr);
      EXPECT_STREQ(e.m_strMessage.m_pszText, "Can't open file");
      EXPECT_EQ(e.m_nCause, 7);
      EXPECT_EQ(e.m_lCode, 9);
      EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
      continue;
    }
    EXPECT_STREQ(e.m_strMessage.m_pszText, "before");
    f.Write("XY", 2);
    EXPECT_EQ(CTOV_CFile::ERROR_CODE, c.writable ? 0 : 1);
    clearErrorCode();
    f.Close();
    EXPECT_EQ(slurp(p), c.after);
  }
}

TEST_F(FileTest, AppendModeReadsTooAndWritesAtTheEnd) {
  std::string p = make("a", "abcdef");
  CTOV_CFile f;
  ASSERT_EQ(f.Open(p.c_str(), 0x2000), 1);
  char buf[4] = {};
  EXPECT_EQ(f.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");
  f.SeekToBegin();
  f.Write("!", 1);
  f.Close();
  EXPECT_EQ(slurp(p), "abcdef!");
}

TEST_F(FileTest, FailedOpenClosesAndKeepsTheNewPath) {
  std::string good = make("good", "x");
  std::string missing = path("missing");
  CTOV_CFile f;
  ASSERT_EQ(f.Open(good.c_str(), 0), 1);
  EXPECT_EQ(f.Open(missing.c_str(), 0, nullptr), 0);
  EXPECT_EQ(f.m_pStream, nullptr);
  EXPECT_STREQ(f.GetFilePath().m_pszText, missing.c_str());

  CTOV_CFileException e;
  EXPECT_EQ(f.Open(nullptr, 0x1000, &e), 0);
  EXPECT_EQ(f.m_strPath.GetLength(), 0);
  EXPECT_STREQ(e.m_strMessage.m_pszText, "Can't open file");
}

TEST_F(FileTest, NamesAreTheWholePathAsPassed) {
  std::string abs = make("named", "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  struct {
    char const *given;
  } const cases[] = {{abs.c_str()}, {"named"}, {"./named"}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.given);
    CTOV_CFile f;
    ASSERT_EQ(f.Open(c.given, 0), 1);
    EXPECT_STREQ(f.GetFileName().m_pszText, c.given);
    EXPECT_STREQ(f.GetFilePath().m_pszText, c.given);
  }
  ASSERT_EQ(chdir(cwd), 0);

  // The constructor stores the path and opens nothing.
  CTOV_CFile named(abs.c_str(), 0x1000);
  EXPECT_EQ(named.m_pStream, nullptr);
  EXPECT_STREQ(named.GetFilePath().m_pszText, abs.c_str());
  CTOV_CFile unnamed(nullptr, 0);
  EXPECT_EQ(unnamed.m_strPath.GetLength(), 0);
}

TEST_F(FileTest, SeekReturnsAStatusAndRefusesUnknownOrigins) {
  std::string p = make("s", "0123456789");
  CTOV_CFile f;
  EXPECT_EQ(f.Seek(0, 0), -1); // closed
  EXPECT_EQ(f.SeekToEnd(), -1);
  f.SeekToBegin(); // harmless on a closed file
  ASSERT_EQ(f.Open(p.c_str(), 0), 1);

  char c = 0;
  EXPECT_EQ(f.Seek(5, 0), 0); // a status, not the position 5
  EXPECT_EQ(f.Seek(3, 3), -1);
  EXPECT_EQ(f.Read(&c, 1), 1u);
  EXPECT_EQ(c, '5'); // origin 3 did not move
  EXPECT_EQ(f.Seek(-3, 1), 0);
  EXPECT_EQ(f.Read(&c, 1), 1u);
  EXPECT_EQ(c, '3');
  EXPECT_EQ(f.Seek(-1, 2), 0);
  EXPECT_EQ(f.Read(&c, 1), 1u);
  EXPECT_EQ(c, '9');
  EXPECT_EQ(f.Seek(-100, 0), -1); // fseek fails
  EXPECT_EQ(f.SeekToEnd(), 0);
  EXPECT_EQ(f.Read(&c, 1), 0u);
  f.SeekToBegin();
  EXPECT_EQ(f.Read(&c, 1), 1u);
  EXPECT_EQ(c, '0');
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
}

TEST_F(FileTest, ReadDeliversWhatIsThereAndEndOfFileIsNoError) {
  std::string p = make("r", "wxyz");
  CTOV_CFile f;
  char buf[10];
  std::memset(buf, 'q', sizeof buf);
  EXPECT_EQ(f.Read(buf, 10), 0u); // closed: untouched
  EXPECT_EQ(buf[0], 'q');
  ASSERT_EQ(f.Open(p.c_str(), 0), 1);
  EXPECT_EQ(f.Read(buf, 0), 0u);
  EXPECT_EQ(buf[0], 'q');

  EXPECT_EQ(f.Read(buf, 10), 4u);
  EXPECT_EQ(std::string(buf, 4), "wxyz");
  EXPECT_EQ(buf[4], 'q');
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
  EXPECT_EQ(f.Read(buf, 10), 0u);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);

  // End of file was cleared: bytes appended by someone else are read next.
  std::ofstream(p, std::ios::app) << "!";
  EXPECT_EQ(f.Read(buf, 10), 1u);
  EXPECT_EQ(buf[0], '!');
}

TEST_F(FileTest, StreamErrorDuringReadSetsTheFlagAndKeepsTheFileOpen) {
  std::string p = make("w", "");
  CTOV_CFile f;
  ASSERT_EQ(f.Open(p.c_str(), 0x1000), 1); // "w": reading fails
  char buf[4] = {'q', 'q', 'q', 'q'};
  EXPECT_EQ(f.Read(buf, 4), 0u);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 1);
  EXPECT_NE(f.m_pStream, nullptr);
  EXPECT_EQ(std::ferror(f.m_pStream), 0);
}

TEST_F(FileTest, FailedWriteSetsTheFlagUntilGetExceptionTakesIt) {
  std::string p = make("ro", "abc");
  CTOV_CFile f;
  EXPECT_EQ(CTOV_CFile::getException(), nullptr);
  f.Write("x", 1); // closed: nothing, not even the flag
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
  ASSERT_EQ(f.Open(p.c_str(), 0), 1);
  f.Write("x", 1);
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 1);
  EXPECT_NE(f.m_pStream, nullptr);

  std::unique_ptr<CTOV_CFileException> e(CTOV_CFile::getException());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_nCause, 1);
  EXPECT_EQ(e->m_lCode, -1);
  EXPECT_EQ(e->m_strMessage.GetLength(), 0);
  EXPECT_EQ(e->m_strExtra.GetLength(), 0);
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
  EXPECT_EQ(CTOV_CFile::getException(), nullptr);
  e->Delete(); // no effect: the object stays usable
  EXPECT_EQ(e->m_nCause, 1);
}

// Each file keeps the record of its own Writes, whatever the process-wide
// flag holds: every call counts, and a Write that fails or drops its bytes
// counts as a failure with its cause. A file that is not open drops the
// bytes without touching ERROR_CODE; a device or memory failure sets it as
// well. A failure pending before the Write changes nothing in the record.
TEST_F(FileTest, EachWriteIsRecordedInTheFileObject) {
  std::string const ro = make("ro", "abc");
  std::string const rw = path("rw");
  bool const haveFull = access("/dev/full", W_OK) == 0;
  struct Case {
    char const *what;
    std::function<void(std::unique_ptr<CTOV_CFile> &)> make;
    unsigned nBytes;  // given to the one Write
    int nPending;     // ERROR_CODE before the Write
    unsigned nFailed; // m_nWriteFailures after it
    int nCause;       // m_nWriteFailure after it
    int nFlag;        // ERROR_CODE after it
  } const cases[] = {
      {"never opened", [](auto &f) { f.reset(new CTOV_CFile); }, 1, 0, 1,
       CTOV_CFile::writeNotOpen, 0},
      {"never opened, nothing given", [](auto &f) { f.reset(new CTOV_CFile); },
       0, 0, 0, CTOV_CFile::writeNone, 0},
      {"closed",
       [&](auto &f) {
         f.reset(new CTOV_CFile);
         ASSERT_EQ(f->Open(rw.c_str(), CTOV_CFile::openCreate), 1);
         f->Close();
       },
       3, 1, 1, CTOV_CFile::writeNotOpen, 1},
      {"opened for reading",
       [&](auto &f) {
         f.reset(new CTOV_CFile);
         ASSERT_EQ(f->Open(ro.c_str(), 0), 1);
       },
       1, 0, 1, CTOV_CFile::writeFailed, 1},
      {"opened for writing",
       [&](auto &f) {
         f.reset(new CTOV_CFile);
         ASSERT_EQ(f->Open(rw.c_str(), CTOV_CFile::openCreate), 1);
       },
       3, 0, 0, CTOV_CFile::writeNone, 0},
      {"opened for writing, a failure pending",
       [&](auto &f) {
         f.reset(new CTOV_CFile);
         ASSERT_EQ(f->Open(rw.c_str(), CTOV_CFile::openCreate), 1);
       },
       3, 1, 0, CTOV_CFile::writeNone, 1},
      {"a full device",
       [&](auto &f) {
         f.reset(new CTOV_CFile);
         ASSERT_EQ(f->Open(haveFull ? "/dev/full" : ro.c_str(),
                           haveFull ? unsigned(CTOV_CFile::openCreate) : 0u),
                   1);
       },
       1, 0, 1, CTOV_CFile::writeFailed, 1},
      {"a memory file", [](auto &f) { f.reset(new CTOV_CMemFile); }, 3, 0, 0,
       CTOV_CFile::writeNone, 0},
      {"a memory file over borrowed bytes",
       [](auto &f) {
         static unsigned char const bytes[2] = {};
         f.reset(new CTOV_CMemFile(bytes, 2, CTOV_CMemFile::borrowBytes));
       },
       3, 0, 1, CTOV_CFile::writeFailed, 1},
      {"a closed memory file",
       [](auto &f) {
         f.reset(new CTOV_CMemFile);
         f->Close();
       },
       3, 0, 1, CTOV_CFile::writeNotOpen, 0},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CTOV_CFile> f;
    c.make(f);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->m_nWriteCalls, 0u);
    EXPECT_EQ(f->m_nWriteFailures, 0u);
    CTOV_CFile::ERROR_CODE = c.nPending;
    f->Write("xyz", c.nBytes);
    EXPECT_EQ(f->m_nWriteCalls, 1u);
    EXPECT_EQ(f->m_nWriteFailures, c.nFailed);
    EXPECT_EQ(f->m_nWriteFailure, c.nCause);
    EXPECT_EQ(CTOV_CFile::ERROR_CODE, c.nFlag);
    clearErrorCode();
  }
}

TEST_F(FileTest, NullBuffersAreReportedAndNothingIsTransferred) {
  std::string p = make("n", "abc");
  CTOV_CFile f;
  ASSERT_EQ(f.Open(p.c_str(), 0x2000), 1);
  mcltest::AssertCapture cap;
  EXPECT_EQ(f.Read(nullptr, 3), 0u);
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
  f.Write(nullptr, 3);
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 1);
  mcltest::expectReports(cap, {"lpBuf != NULL", "lpBuf != NULL"}, kFile);
  f.Close();
  EXPECT_EQ(slurp(p), "abc");
}

TEST_F(FileTest, WrittenBytesCountAtOnceAndSetLengthChangesNothing) {
  std::string p = path("len");
  CTOV_CFile f;
  EXPECT_EQ(f.GetLength(), 0u); // no path yet
  ASSERT_EQ(f.Open(p.c_str(), 0x1000), 1);
  EXPECT_EQ(f.GetLength(), 0u);
  f.Write("hello", 5);
  EXPECT_EQ(f.GetLength(), 5u);
  f.SetLength(1);
  EXPECT_EQ(f.GetLength(), 5u);
  f.Close();
  f.Close(); // harmless twice
  EXPECT_EQ(f.GetLength(), 5u);
}

TEST_F(FileTest, LengthOfAHugeFileWrapsAt4GiB) {
  std::string p = make("huge", "");
  // truncate64: off_t is 32 bits wide on 32-bit hosts.
  if (truncate64(p.c_str(), (off64_t(1) << 32) + 5) != 0)
    GTEST_SKIP() << "no sparse file of 4 GiB here";
  CTOV_CFile f(p.c_str(), 0);
  EXPECT_EQ(f.GetLength(), 5u);
  CTOV_CFileStatus st;
  ASSERT_EQ(f.GetStatus(st), 1);
  EXPECT_EQ(st.m_lSize, 5u);
}

TEST_F(FileTest, StatusOfFilesDirectoriesAndMissingPaths) {
  std::string p = make("st", "12345");
  struct stat64 sys;
  ASSERT_EQ(stat64(p.c_str(), &sys), 0);

  CTOV_CFileStatus st;
  st.m_attribute = 0xEE;
  ASSERT_EQ(CTOV_CFile::GetStatus(p.c_str(), st), 1);
  EXPECT_EQ(st.m_attribute, 0);
  EXPECT_EQ(st.m_lSize, 5u);
  EXPECT_EQ(st.m_mtime.GetTime(), long(sys.st_mtime));
  EXPECT_EQ(st.m_atime.GetTime(), long(sys.st_atime));
  EXPECT_EQ(st.m_ctime.GetTime(), long(sys.st_ctime));

  ASSERT_EQ(CTOV_CFile::GetStatus(m_dir.c_str(), st), 1);
  EXPECT_EQ(st.m_attribute, 0x10);

  // Failures leave the record as it was.
  CTOV_CFileStatus keep;
  keep.m_lSize = 77;
  keep.m_attribute = 0x5A;
  keep.m_mtime = 1234;
  std::string missing = path("none");
  EXPECT_EQ(CTOV_CFile::GetStatus(nullptr, keep), 0);
  EXPECT_EQ(CTOV_CFile::GetStatus(missing.c_str(), keep), 0);
  CTOV_CFile unnamed;
  EXPECT_EQ(unnamed.GetStatus(keep), 0);
  EXPECT_EQ(keep.m_lSize, 77u);
  EXPECT_EQ(keep.m_attribute, 0x5A);
  EXPECT_EQ(keep.m_mtime.GetTime(), 1234);

  // The member form asks the path, not the stream.
  CTOV_CFile f(p.c_str(), 0);
  ASSERT_EQ(f.GetStatus(st), 1);
  EXPECT_EQ(st.m_lSize, 5u);
}

TEST(FileException, ConstructorTakesCauseCodeAndText) {
  CTOV_CFileException e(2, -7, "msg");
  EXPECT_EQ(e.m_nCause, 2);
  EXPECT_EQ(e.m_lCode, -7);
  EXPECT_STREQ(e.m_strMessage.m_pszText, "msg");
  EXPECT_EQ(e.m_strExtra.GetLength(), 0);
  CTOV_CFileException none(1, 0, nullptr);
  EXPECT_EQ(none.m_strMessage.GetLength(), 0);
}

// A write() that the file-size limit cuts short is followed by another for
// the rest; that one fails, and the failure is recorded instead of the
// short write passing for a complete one.
TEST_F(FileTest, ShortWriteIsContinuedAndItsFailureRecorded) {
  std::string p = path("limited");
  CTOV_CFile f;
  ASSERT_EQ(f.Open(p.c_str(), 0x1000), 1);

  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit lim = old;
  lim.rlim_cur = 50;
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  std::string data(100, 'd');
  f.Write(data.data(), 100);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 1);
  EXPECT_EQ(f.GetLength(), 50u);

  // Below the limit a whole write goes through.
  clearErrorCode();
  f.Write(data.data(), 10);
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
  EXPECT_EQ(f.GetLength(), 60u);
}

std::atomic<int> g_signals{0};
void countSignal(int) { ++g_signals; }

// A write() into a full pipe is interrupted by signals (no SA_RESTART), once
// after it has moved part of the data (a short count) and once, usually,
// before it has moved anything (EINTR). Every byte still arrives, in order,
// and no failure is recorded.
TEST_F(FileTest, InterruptedWritesAreRepeatedUntilAllIsWritten) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  int cap = fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(cap, 0);

  struct sigaction sa = {}, oldSa;
  sa.sa_handler = countSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; // no SA_RESTART: write() returns early
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &oldSa), 0);
  g_signals = 0;

  std::string data(std::size_t(cap) * 4, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = char('a' + i % 23);

  pthread_t writer = pthread_self();
  std::string received;
  std::thread reader([&] {
    auto queued = [&] {
      int n = 0;
      ioctl(fds[0], FIONREAD, &n);
      return n;
    };
    for (int signal = 0; signal < 2; ++signal) {
      // The pipe is full only while the writer is inside write().
      while (queued() < cap)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      int before = g_signals;
      pthread_kill(writer, SIGUSR1);
      while (g_signals == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
      received.append(buf, std::size_t(n));
  });

  CTOV_CFile f;
  f.m_pStream = fdopen(fds[1], "w");
  ASSERT_NE(f.m_pStream, nullptr);
  f.Write(data.data(), unsigned(data.size()));
  EXPECT_EQ(CTOV_CFile::ERROR_CODE, 0);
  f.Close(); // the reader sees the end of the pipe
  reader.join();
  close(fds[0]);
  sigaction(SIGUSR1, &oldSa, nullptr);

  EXPECT_EQ(g_signals, 2);
  EXPECT_TRUE(received == data)
      << "received " << received.size() << " of " << data.size() << " bytes";
}

} // namespace

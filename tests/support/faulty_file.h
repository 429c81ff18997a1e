//===- faulty_file.h - A memory file that fails on request -----*- C++ -*-===//
//
// FaultyFile keeps its bytes in memory and counts its Read and Write calls;
// one chosen call can be made to fail in the ways a caller's file class
// fails: by a raise of the failure service, by throwing a C++ exception, by
// setting CTOV_CFile::ERROR_CODE, by writing half and setting it, or by
// handing the bytes to the library's own Write, which drops them (the file
// is never opened) and records that in the object. Each Write also records
// the ERROR_CODE it found, so a test sees the flag as the caller left it. While
// Read or Write runs, a Probe lives on its stack: a raise that jumps over
// the call leaves liveProbes() above zero, so a test sees any destructor
// that was skipped.
//
// runUnder runs a callable the way a caller of the library catches: under a
// jump frame of the failure service (captureRaiseByJump of capture.h),
// under an unwinding one (CTOV_CRaiseFrame), or with a C++ try block only;
// it reports the raise or the FileError that ended the callable.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_TESTS_FAULTY_FILE_H
#define ZORVAMCL_TESTS_FAULTY_FILE_H

#include <algorithm>
#include <cstring>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mcl/failure.h>
#include <mcl/file.h>
#include <platform/pfm.h>

#include "capture.h"

namespace mcltest {

// The probes alive: one for each Read or Write of a FaultyFile in progress.
inline int &liveProbes() {
  static int n = 0;
  return n;
}
struct Probe {
  Probe() { ++liveProbes(); }
  ~Probe() { --liveProbes(); }
  Probe(Probe const &) = delete;
  Probe &operator=(Probe const &) = delete;
};

// What a FaultyFile throws.
struct FileError : std::runtime_error {
  FileError() : std::runtime_error("the file failed") {}
};

// The code and name of a FaultyFile's raise.
constexpr int kFaultCode = 42;
constexpr char kFaultName[] = "faulty device";

enum class Fault { none, raise, throwError, errorCode, shortWrite, baseWrite };
inline std::ostream &operator<<(std::ostream &os, Fault f) {
  char const *names[] = {"none",        "raise",
                         "throw",       "ERROR_CODE",
                         "short write", "the library's Write, not open"};
  return os << names[int(f)];
}

class FaultyFile : public CTOV_CFile {
public:
  explicit FaultyFile(std::vector<unsigned char> content = {})
      : CTOV_CFile("faulty.arc", 0), data(std::move(content)) {}

  unsigned int Read(void *lpBuf, unsigned int nCount) override {
    Probe probe;
    ++reads;
    if (reads == failRead)
      fail(readFault);
    std::size_t const n =
        std::min<std::size_t>(nCount, data.size() - std::min(pos, data.size()));
    if (n)
      std::memcpy(lpBuf, data.data() + pos, n);
    pos += n;
    return unsigned(n);
  }
  void Write(void const *lpBuf, unsigned int nCount) override {
    Probe probe;
    ++writes;
    flagsSeen.push_back(CTOV_CFile::ERROR_CODE);
    if (writes == failWrite) {
      if (writeFault == Fault::errorCode) {
        CTOV_CFile::ERROR_CODE = 1;
        return;
      }
      if (writeFault == Fault::shortWrite) {
        append(lpBuf, nCount / 2);
        CTOV_CFile::ERROR_CODE = 1;
        return;
      }
      if (writeFault == Fault::baseWrite) {
        // The library's Write of this never-opened file: it drops the bytes
        // and records that in the file object, leaving ERROR_CODE alone.
        CTOV_CFile::Write(lpBuf, nCount);
        return;
      }
      fail(writeFault);
    }
    append(lpBuf, nCount);
    sizes.push_back(nCount);
  }
  int Seek(long lOff, unsigned int nFrom) override {
    long const base = nFrom == 0   ? 0
                      : nFrom == 1 ? long(pos)
                                   : long(data.size());
    pos = std::size_t(base + lOff);
    return 0;
  }

  std::vector<unsigned char> data;
  std::size_t pos = 0;
  long reads = 0, writes = 0;    // calls so far
  long failRead = 0;             // the Read call that fails (1-based); 0: none
  long failWrite = 0;            // the Write call that fails; 0: none
  Fault readFault = Fault::none; // raise or throwError
  Fault writeFault = Fault::none;
  std::vector<unsigned> sizes; // the byte counts of the Writes that succeeded
  std::vector<int> flagsSeen;  // CTOV_CFile::ERROR_CODE as each Write began

private:
  static void fail(Fault f) {
    if (f == Fault::raise)
      pfm_raise(kFaultCode, kFaultName);
    if (f == Fault::throwError)
      throw FileError();
  }
  void append(void const *p, std::size_t n) {
    if (data.size() < pos + n)
      data.resize(pos + n);
    if (n)
      std::memcpy(data.data() + pos, p, n);
    pos += n;
  }
};

// How a caller of the library catches.
enum class Catch { jumpFrame, unwindFrame, tryBlock };
inline std::ostream &operator<<(std::ostream &os, Catch c) {
  char const *names[] = {"jump frame", "unwinding frame", "try block"};
  return os << names[int(c)];
}
constexpr Catch kCatches[] = {Catch::jumpFrame, Catch::unwindFrame,
                              Catch::tryBlock};

// What ended a callable run by runUnder.
struct Ended {
  bool raised = false; // a raise of the failure service
  int code = 0;
  bool hasName = false; // a jump frame receives no name
  std::string name;
  bool threw = false; // a FileError
};

namespace detail {
// A jump frame around f. Returns the code a raise brought back, or 0.
// Nothing inside the frame has a destructor for the jump to skip; a C++
// exception is held until the frame is closed, then thrown on.
template <class F> int underJumpFrame(F &f) {
  std::exception_ptr thrown; // rethrown once the frame is closed
  RaiseResult const r = captureRaiseByJump([&] {
    try {
      f();
    } catch (...) {
      thrown = std::current_exception();
    }
  });
  if (thrown)
    std::rethrow_exception(thrown);
  return r.code;
}
} // namespace detail

template <class F> Ended runUnder(Catch how, F &&f) {
  Ended e;
  try {
    switch (how) {
    case Catch::jumpFrame:
      if (int code = detail::underJumpFrame(f)) {
        e.raised = true;
        e.code = code;
      }
      break;
    case Catch::unwindFrame: {
      CTOV_CRaiseFrame frame;
      if (!frame.Run(f)) {
        e.raised = true;
        e.code = frame.m_nCode;
        e.hasName = frame.m_bHasName != 0;
        e.name = frame.m_strName.m_pszText;
      }
      break;
    }
    case Catch::tryBlock:
      try {
        f();
      } catch (pfm_raise_error const &r) {
        e.raised = true;
        e.code = r.code();
        e.hasName = r.name() != nullptr;
        e.name = r.name() ? r.name() : "";
      }
      break;
    }
  } catch (FileError const &) {
    e.threw = true;
  }
  return e;
}

// Checks that a run ended by the FaultyFile's own raise or exception, as
// the caller's catch passes it on: the same code, and the same name where
// the frame carries one.
inline void expectFileFault(Ended const &e, Fault f, Catch how) {
  if (f == Fault::throwError) {
    EXPECT_TRUE(e.threw);
    EXPECT_FALSE(e.raised);
    return;
  }
  EXPECT_FALSE(e.threw);
  EXPECT_TRUE(e.raised);
  EXPECT_EQ(e.code, kFaultCode);
  if (how != Catch::jumpFrame) {
    EXPECT_TRUE(e.hasName);
    EXPECT_EQ(e.name, kFaultName);
  }
}

} // namespace mcltest

#endif

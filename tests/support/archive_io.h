//===- archive_io.h - Store to and load from memory in tests ----*- C++ -*-===//
//
// storeWith runs a storing callable on an archive over a fresh memory file
// and returns the bytes written (standard output, where the library prints
// its diagnostic lines, is captured); loadWith runs a loading callable over
// given bytes and returns the raise that ended it, if any. expectLoadFailure
// checks that a load ends with a given raise, code, name and detail text,
// by each of the three roads a raise takes: a C++ exception with no frame
// open, a CTOV_CRaiseFrame, and a jump frame (the thread's last raise text).
// storeOrLoad is the body of a Serialize that has one value member.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_TESTS_ARCHIVE_IO_H
#define ZORVAMCL_TESTS_ARCHIVE_IO_H

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cmemfile.h>

#include "capture.h"

namespace mcltest {

using Bytes = std::vector<unsigned char>;

// Stores v with the archive's value operator << or loads it with >>, as
// the archive's direction says: the body of a one-member Serialize.
template <class T> void storeOrLoad(CTOV_CArchive &ar, T &v) {
  if (ar.IsStoring())
    ar << v;
  else
    ar >> v;
}

inline Bytes bytesOf(CTOV_CMemFile const &f) {
  return Bytes(f.GetData(), f.GetData() + f.GetLength());
}

template <class F>
Bytes storeWith(F &&f, std::string *out = nullptr, char const *name = "mem") {
  CTOV_CMemFile file(name);
  testing::internal::CaptureStdout();
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::store);
    f(ar);
  }
  std::string text = testing::internal::GetCapturedStdout();
  if (out)
    *out = text;
  return bytesOf(file);
}

template <class F>
RaiseResult loadWith(Bytes const &bytes, F &&f, std::string *out = nullptr,
                     char const *name = "mem") {
  CTOV_CMemFile file(bytes.data(), unsigned(bytes.size()),
                     CTOV_CMemFile::borrowBytes, name);
  testing::internal::CaptureStdout();
  RaiseResult r;
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::load);
    r = captureRaise([&] { f(ar); });
  }
  std::string text = testing::internal::GetCapturedStdout();
  if (out)
    *out = text;
  return r;
}

template <class F>
void expectLoadFailure(Bytes const &bytes, F &&f, int code, char const *name,
                       std::string const &detail, char const *file = "mem",
                       int nBufSize = 4096) {
  std::string const what = raiseText(code, name, detail);
  char const *const roads[] = {"exception", "CTOV_CRaiseFrame", "jump frame"};
  for (int road = 0; road < 3; ++road) {
    SCOPED_TRACE(roads[road]);
    CTOV_CMemFile mf(bytes.data(), unsigned(bytes.size()),
                     CTOV_CMemFile::borrowBytes, file);
    testing::internal::CaptureStdout();
    RaiseResult r;
    {
      CTOV_CArchive ar(&mf, CTOV_CArchive::load, nBufSize);
      auto run = [&] { f(ar); };
      r = road == 0   ? captureRaise(run)
          : road == 1 ? captureRaiseInFrame(run)
                      : captureRaiseByJump(run);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, code);
    if (road < 2) {
      EXPECT_EQ(r.hasName, name != nullptr);
      EXPECT_EQ(r.name, name ? name : "");
    }
    EXPECT_EQ(r.detail, detail);
    EXPECT_EQ(r.what, what);
    EXPECT_EQ(std::string(pfm_last_raise_text()), what);
  }
}

} // namespace mcltest

#endif

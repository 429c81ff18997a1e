//===- archive_io.h - Store to and load from memory in tests ----*- C++ -*-===//
//
// storeWith runs a storing callable on an archive over a fresh memory file
// and returns the bytes written (standard output, where the library prints
// its diagnostic lines, is captured); loadWith runs a loading callable over
// given bytes and returns the raise that ended it, if any.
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

} // namespace mcltest

#endif

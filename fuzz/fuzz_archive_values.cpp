//===- fuzz_archive_values.cpp - The value layer against a decoder --------===//
//
// The input is split into a script and a stream: byte 0 picks the archive's
// buffer size (below, at and above the 128-byte minimum, or a buffer of the
// caller's), byte 1 the script's length, the script's bytes the loads
// (4-byte values, bytes, counts in both forms, strings in all three length
// forms, raw reads of any size, string arrays, flushes that give unread
// bytes back, bulk loads of value runs), and the rest is the stream the
// archive loads from, through a borrowed memory file. A small decoder of the
// documented encoding predicts every result; a stream that ends inside a
// load must raise endOfFile with no name and leave a string being loaded
// unchanged (a bulk load: the values before it stored, the rest of the
// array untouched), after which nothing is left to read.
//
//===----------------------------------------------------------------------===//
#include <cstdint>
#include <string>
#include <vector>

#include <mcl/exception.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cmemfile.h>

#include "fuzz_support.h"

namespace {

std::string text(CTOV_CString const &s) {
  FUZZ_CHECK(s.m_pszText != nullptr && s.m_pszText[s.m_len] == '\0');
  return std::string(s.m_pszText, size_t(s.m_len));
}

// Runs one load; returns false when it raised (which must be endOfFile, no
// name, and only where the decoder also ran out).
template <class F> bool load(F &&f) {
  try {
    f();
    return true;
  } catch (pfm_raise_error const &e) {
    FUZZ_CHECK(e.code() == CTOV_CArchiveException::endOfFile);
    FUZZ_CHECK(e.name() == nullptr);
    return false;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  fuzz::silenceAssertions();
  if (size < 2)
    return 0;
  static int const kSizes[8] = {0, 1, 127, 128, 129, 200, 512, 4096};
  int const nBufSize = kSizes[data[0] & 7];
  bool const userBuf = (data[0] & 8) != 0;
  auto [script, stream, nStream] = fuzz::splitScript(data, size, 255);

  CTOV_CMemFile file(stream, unsigned(nStream), CTOV_CMemFile::borrowBytes);
  std::vector<unsigned char> own(userBuf ? size_t(nBufSize) : 0);
  CTOV_CArchive ar(&file, CTOV_CArchive::load, nBufSize,
                   userBuf ? own.data() : nullptr);
  FUZZ_CHECK(ar.m_nBufSize >= 128);
  fuzz::Decoder d{stream, nStream};

  bool ok = true;
  while (ok && !script.empty()) {
    switch (script.byte() % 8) {
    case 0: {
      unsigned long v = 0;
      uint32_t w;
      bool want = d.u32(w);
      ok = load([&] { ar >> v; });
      FUZZ_CHECK(ok == want && (!ok || v == w));
      break;
    }
    case 1: {
      unsigned char b = 0;
      std::string w;
      bool want = d.take(1, &w);
      ok = load([&] { ar >> b; });
      FUZZ_CHECK(ok == want && (!ok || b == uint8_t(w[0])));
      break;
    }
    case 2: {
      unsigned long v = 0;
      uint32_t w;
      bool want = d.count(w);
      ok = load([&] { v = ar.ReadCount(); });
      FUZZ_CHECK(ok == want && (!ok || v == w));
      break;
    }
    case 3: {
      CTOV_CString s;
      s = "before";
      std::string w;
      bool want = d.string(w);
      ok = load([&] { ar >> s; });
      FUZZ_CHECK(ok == want);
      FUZZ_CHECK(text(s) == (ok ? w : std::string("before")));
      break;
    }
    case 4: { // raw reads of any size, never raising
      unsigned n = unsigned(script.byte()) * 5;
      std::vector<char> buf(n + 1);
      size_t want = n < d.left ? n : d.left;
      std::string w;
      d.take(want, &w);
      unsigned got = ar.Read(buf.data(), n);
      FUZZ_CHECK(got == want && std::string(buf.data(), got) == w);
      break;
    }
    case 5: { // a run of strings; those loaded before a raise stay
      int n = script.byte() % 5;
      CTOV_CString s[4];
      std::vector<std::string> w;
      bool want = true;
      for (int i = 0; i < n && want; ++i) {
        std::string t;
        want = d.string(t);
        if (want)
          w.push_back(t);
      }
      ok = load([&] { SerializeElements(ar, s, n > 4 ? 4 : n); });
      FUZZ_CHECK(ok == want);
      for (size_t i = 0; i < w.size(); ++i)
        FUZZ_CHECK(text(s[i]) == w[i]);
      break;
    }
    case 6: // unread bytes go back to the file; the stream goes on
      ar.Flush();
      break;
    case 7: { // the out-of-line path, or a bulk load of up to 63 values
      unsigned const k = script.byte();
      if (k % 2 == 0) {
        unsigned long v = 0;
        uint32_t w;
        bool want = d.u32(w);
        ok = load([&] { v = ar.ReadValueSlow(); });
        FUZZ_CHECK(ok == want && (!ok || v == w));
        break;
      }
      // The whole values before the stream ends are stored, the rest of
      // the array is left alone, and the load raises as a single one does.
      unsigned const n = (k / 2) % 64;
      std::vector<uint32_t> got(n + 1, 0xA5A5A5A5u), w;
      bool want = true;
      for (unsigned i = 0; i < n && want; ++i) {
        uint32_t x;
        want = d.u32(x);
        if (want)
          w.push_back(x);
      }
      ok = load([&] { ar.ReadValues(got.data(), n); });
      FUZZ_CHECK(ok == want);
      for (size_t i = 0; i <= n; ++i)
        FUZZ_CHECK(got[i] == (i < w.size() ? w[i] : 0xA5A5A5A5u));
      break;
    }
    }
    // Loading over a memory file, the buffer may be a window of its block,
    // which then starts at m_lpViewStart.
    unsigned char const *const pStart =
        ar.m_lpViewStart ? ar.m_lpViewStart : ar.m_lpBufStart;
    FUZZ_CHECK(pStart <= ar.m_lpBufCur && ar.m_lpBufCur <= ar.m_lpBufMax &&
               ar.m_lpBufMax <= pStart + ar.m_nBufSize);
    // The fast paths' limits follow the buffer.
    FUZZ_CHECK(ar.m_lpLoadLimit == ar.m_lpBufMax &&
               ar.m_lpStoreLimit == nullptr);
  }
  if (!ok) {
    // Everything was consumed: a raw read delivers nothing.
    char c;
    FUZZ_CHECK(ar.Read(&c, 1) == 0);
  }
  return 0;
}

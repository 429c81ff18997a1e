//===- fuzz_archive_lines.cpp - Both line readers against a model ---------===//
//
// Byte 0 picks the buffer size, byte 1 the script's length; the script
// alternates the two line readers (a caller's buffer of exactly |nMax| + 1
// bytes, nMax small, negative, 0 or 0x80000000; and the CTOV_CString form,
// which reads in 128-byte chunks) with value loads, and the rest is the
// stream. A model of the documented rules predicts each result: the
// buffer form stores up to |nMax| bytes of one line, newline kept, and
// returns null when the stream ends first; the string form drops the
// newline, keeps a carriage return, stops a chunk's text at a NUL and
// answers 0 only for a stream without bytes. Neither ever raises.
//
//===----------------------------------------------------------------------===//
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cmemfile.h>

#include "fuzz_support.h"

namespace {

// The string form as its header describes it, chunk by chunk.
int stringLine(fuzz::Decoder &c, std::string &out) {
  out.clear();
  size_t total = 0;
  int result;
  for (;;) {
    std::string chunk;
    bool ended = !c.line(128, chunk);
    total += chunk.size();
    std::string t = fuzz::cPrefix(chunk);
    out += t;
    if (ended) {
      result = total > 0 ? 1 : 0;
      break;
    }
    if (t.size() < 128 || t[127] == '\n') {
      result = 1;
      break;
    }
  }
  if (!out.empty() && out.back() == '\n')
    out.pop_back();
  return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  fuzz::silenceAssertions();
  if (size < 2)
    return 0;
  static int const kSizes[4] = {0, 128, 131, 1000};
  int const nBufSize = kSizes[data[0] & 3];
  auto [script, stream, nStream] = fuzz::splitScript(data, size, 63);

  CTOV_CMemFile file(stream, unsigned(nStream), CTOV_CMemFile::borrowBytes);
  CTOV_CArchive ar(&file, CTOV_CArchive::load, nBufSize);
  fuzz::Decoder c{stream, nStream};

  while (!script.empty()) {
    uint8_t op = script.byte();
    if (op & 1) {
      // nMax is read as a signed int; its magnitude is the limit.
      unsigned nMax;
      uint8_t sel = script.byte();
      switch (sel & 3) {
      case 0:
        nMax = sel >> 2;
        break; // 0..63
      case 1:
        nMax = unsigned(-int(sel >> 2)); // -63..0
        break;
      case 2:
        nMax = 0x80000000u;
        break; // counts as 0
      default:
        nMax = 120u + (sel >> 2) * 3;
        break; // 120..309
      }
      int nStop = int(nMax) == INT_MIN ? 0
                  : int(nMax) < 0      ? -int(nMax)
                                       : int(nMax);
      std::unique_ptr<char[]> buf(new char[size_t(nStop) + 1]);
      std::memset(buf.get(), 'x', size_t(nStop) + 1);
      std::string want;
      bool whole = c.line(nStop, want);
      char *r = ar.ReadString(buf.get(), nMax);
      FUZZ_CHECK(r == (whole ? buf.get() : nullptr));
      FUZZ_CHECK(std::memcmp(buf.get(), want.data(), want.size()) == 0);
      FUZZ_CHECK(buf[want.size()] == '\0');
    } else if (op & 2) {
      CTOV_CString s;
      s = "stale";
      std::string want;
      int wantResult = stringLine(c, want);
      int r = ar.ReadString(s);
      FUZZ_CHECK(r == wantResult);
      FUZZ_CHECK(s.m_pszText[s.m_len] == '\0');
      FUZZ_CHECK(std::string(s.m_pszText, size_t(s.m_len)) == want);
    } else {
      // A 4-byte value between lines; a stream ending inside it raises.
      unsigned long v = 0;
      uint32_t w = 0;
      bool enough = c.u32(w);
      bool raised = false;
      try {
        ar >> v;
      } catch (pfm_raise_error const &e) {
        FUZZ_CHECK(e.code() == 3);
        raised = true;
      }
      FUZZ_CHECK(raised == !enough);
      if (raised)
        break;
      FUZZ_CHECK(v == w);
    }
  }
  return 0;
}

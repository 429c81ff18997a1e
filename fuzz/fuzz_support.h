//===- fuzz_support.h - Reading fuzzer input as a stream of choices -===//
//
// Input is consumed front to back; once it is exhausted every read yields 0,
// so every input describes a finite run. Assertion reports are silenced:
// broken preconditions are part of what the fuzzers provoke, and the library
// must go on soundly after each. Decoder is the expected side of a load: a
// cursor over the stream's bytes that decodes the archive's documented
// forms. splitScript cuts an input into a script of choices and the stream
// an archive loads; writeSeed stores a real document as a seed input.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_FUZZ_SUPPORT_H
#define ZORVAMCL_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <mcl/mcl_carccore.h>
#include <mcl/mcl_cmemfile.h>

#include <platform/pfm.h>

namespace fuzz {

class Input {
public:
  Input(uint8_t const *data, size_t size) : m_data(data), m_left(size) {}
  bool empty() const { return m_left == 0; }
  uint8_t byte() {
    if (!m_left)
      return 0;
    --m_left;
    return *m_data++;
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v = (v << 8) | byte();
    return v;
  }
  // A small signed number, mostly in [-4, 60].
  int small() { return int(byte() % 65) - 4; }
  // Up to maxLen bytes, NUL bytes included.
  std::string bytes(size_t maxLen) {
    size_t n = byte() % (maxLen + 1);
    n = n < m_left ? n : m_left;
    std::string s(reinterpret_cast<char const *>(m_data), n);
    m_data += n;
    m_left -= n;
    return s;
  }

private:
  uint8_t const *m_data;
  size_t m_left;
};

inline void silenceAssertions() {
  pfm_set_assert_handler([](char const *, char const *, int) {});
}

// A fault the fuzzer reports: abort with a message.
[[noreturn]] inline void finding(char const *what) {
  std::fprintf(stderr, "finding: %s\n", what);
  __builtin_trap();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : fuzz::finding(#cond))

// The text of s up to its first NUL, as a C string ends.
inline std::string cPrefix(std::string const &s) {
  return s.substr(0, s.find('\0'));
}

// A cursor over stream bytes, decoding the archive's forms. A read that
// runs past the end returns false and consumes everything left, as the
// archive does.
struct Decoder {
  uint8_t const *p;
  size_t left;
  // n bytes, into *out when given.
  bool take(size_t n, std::string *out = nullptr) {
    if (left < n) {
      p += left;
      left = 0;
      return false;
    }
    if (out)
      out->assign(reinterpret_cast<char const *>(p), n);
    p += n;
    left -= n;
    return true;
  }
  // A 4-byte big-endian value.
  bool u32(uint32_t &v) {
    std::string b;
    if (!take(4, &b))
      return false;
    v = 0;
    for (unsigned char c : b)
      v = (v << 8) | c;
    return true;
  }
  // A count: 0xFFFF escapes a 4-byte count behind it.
  bool count(uint32_t &v) { return u32(v) && (v != 0xFFFF || u32(v)); }
  // A string: a length byte, 0xFF escaping a count, then the bytes.
  bool string(std::string &s) {
    std::string b;
    if (!take(1, &b))
      return false;
    uint32_t n = uint8_t(b[0]);
    if (n == 0xFF && !count(n))
      return false;
    return take(n, &s);
  }
  // Up to nStop bytes, stopping after a newline; false when the stream
  // ended before that.
  bool line(int nStop, std::string &out) {
    out.clear();
    while (int(out.size()) < nStop) {
      if (!left)
        return false;
      char c = char(*p++);
      --left;
      out += c;
      if (c == '\n')
        break;
    }
    return true;
  }
};

// An input cut in two: byte 0 is left to the fuzzer, byte 1 gives the
// script's length (at most maxScript, and what the input holds), then the
// script, then the stream.
struct ScriptAndStream {
  Input script;
  uint8_t const *stream;
  size_t nStream;
};
inline ScriptAndStream splitScript(uint8_t const *data, size_t size,
                                   size_t maxScript) {
  size_t nScript = data[1] % (maxScript + 1);
  if (nScript > size - 2)
    nScript = size - 2;
  return {Input(data + 2, nScript), data + 2 + nScript, size - 2 - nScript};
}

// The body of LLVMFuzzerInitialize for a fuzzer with a seed writer: with
// FUZZ_WRITE_SEEDS=DIR in the environment, writeSeeds(DIR) stores the seed
// corpus into DIR and exits.
inline int writeSeedsOnRequest(void (*writeSeeds)(char const *dir)) {
  if (char const *dir = std::getenv("FUZZ_WRITE_SEEDS"))
    writeSeeds(dir);
  return 0;
}

// Stores a document with store(ar) and writes it to DIR/name behind the
// selector byte sel, as one seed input; exits on a file that cannot open.
template <class F>
void writeSeed(char const *dir, char const *name, uint8_t sel, F &&store) {
  CTOV_CMemFile f;
  {
    CTOV_CArchive ar(&f, CTOV_CArchive::store);
    store(ar);
  }
  std::string path = std::string(dir) + "/" + name;
  std::FILE *out = std::fopen(path.c_str(), "wb");
  if (!out)
    std::exit(1);
  std::fputc(sel, out);
  std::fwrite(f.GetData(), 1, f.GetLength(), out);
  std::fclose(out);
}

} // namespace fuzz

#endif

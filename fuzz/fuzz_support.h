//===- fuzz_support.h - Reading fuzzer input as a stream of choices -===//
//
// Input is consumed front to back; once it is exhausted every read yields 0,
// so every input describes a finite run. Assertion reports are silenced:
// broken preconditions are part of what the fuzzers provoke, and the library
// must go on soundly after each.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_FUZZ_SUPPORT_H
#define ZORVAMCL_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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

} // namespace fuzz

#endif

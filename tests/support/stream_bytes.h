//===- stream_bytes.h - Archive bytes built by hand -*- C++ -*-===//
//
// StreamBuilder appends the archive's forms to a byte vector: 4-byte
// big-endian values, single bytes, raw text, counts as WriteCount writes
// them and new class records. Each call returns the builder, so a stream
// reads as one chain; a test that needs forms of its own derives from
// StreamBuilder<Its> and keeps chaining. collidingMap is the hostile map
// stream that the tests check and the benchmarks time. Free of GoogleTest,
// so that the benchmarks can use it.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_TESTS_STREAM_BYTES_H
#define ZORVAMCL_TESTS_STREAM_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

namespace mcltest {

template <class Self> struct StreamBuilder {
  std::vector<unsigned char> b;
  Self &u32(std::uint32_t v) {
    for (int sh = 24; sh >= 0; sh -= 8)
      b.push_back(static_cast<unsigned char>(v >> sh));
    return self();
  }
  Self &byte(unsigned char c) {
    b.push_back(c);
    return self();
  }
  Self &raw(std::string const &s) {
    b.insert(b.end(), s.begin(), s.end());
    return self();
  }
  // A count as WriteCount writes it: 0xFFFF and up behind the escape.
  Self &count(std::uint32_t n) {
    if (n >= 0xFFFF)
      u32(0xFFFF);
    return u32(n);
  }
  // A new class record: the new-class tag, the schema, the name's length
  // and the name.
  Self &rec(std::uint32_t nSchema, std::string const &name) {
    return u32(0xFFFF).u32(nSchema).u32(std::uint32_t(name.size())).raw(name);
  }

private:
  Self &self() { return static_cast<Self &>(*this); }
};

struct StreamBytes : StreamBuilder<StreamBytes> {};

// Key i of a map whose keys all fall into one bucket: distinct heads, one
// 32-byte tail.
inline std::string collidingKey(std::uint32_t i) {
  return std::to_string(i) + "#" + std::string(32, 'z');
}

// A string-keyed map of n such keys, the value of key i being i.
inline std::vector<unsigned char> collidingMap(std::uint32_t n) {
  StreamBytes s;
  s.count(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string const k = collidingKey(i);
    s.byte(static_cast<unsigned char>(k.size())).raw(k).u32(i);
  }
  return s.b;
}

} // namespace mcltest

#endif

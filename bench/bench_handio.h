//===- bench_handio.h - The hand-written buffered stream of the limits -===//
//
// What a careful programmer writes by hand for a buffered big-endian
// stream: a 4 KiB buffer, values put in most significant byte first with
// shifts (one store and a byte swap where the host is little-endian),
// write(2) / read(2) when the buffer is full or empty, out of line, so that
// the loop of values keeps only the room check and the shifts. The hand-written
// limits of the value, string and graph benchmarks are built on it; it
// writes exactly what the archive writes, so each benchmark checks the two
// files byte for byte. The limit of loading a run of values is get32s, the
// loop that keeps its cursor and the end of the buffered bytes in locals
// (registers) and checks the room before each value, as the archive's
// operator does, but writes the cursor back only when it refills. A failed
// system call aborts the program (these are benchmarks on /dev/shm, not a
// library).
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_BENCH_HANDIO_H
#define ZORVAMCL_BENCH_HANDIO_H

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

class HandOut {
public:
  explicit HandOut(std::string const &path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
    if (fd_ < 0)
      std::abort();
  }
  HandOut(HandOut const &) = delete;
  HandOut &operator=(HandOut const &) = delete;
  ~HandOut() {
    flush();
    close(fd_);
  }
  [[gnu::noinline]] void flush() {
    if (n_ && write(fd_, buf_, n_) != ssize_t(n_))
      std::abort();
    n_ = 0;
  }
  void put(void const *p, std::size_t len) {
    auto const *src = static_cast<unsigned char const *>(p);
    if (len <= sizeof buf_ - n_) { // the common case: one copy
      std::memcpy(buf_ + n_, src, len);
      n_ += len;
      return;
    }
    while (len) {
      std::size_t const room = sizeof buf_ - n_, k = len < room ? len : room;
      std::memcpy(buf_ + n_, src, k);
      n_ += k, src += k, len -= k;
      if (n_ == sizeof buf_)
        flush();
    }
  }
  void put8(unsigned char v) {
    if (n_ == sizeof buf_)
      flush();
    buf_[n_++] = v;
  }
  void put32(std::uint32_t v) {
    if (sizeof buf_ - n_ < 4)
      flush();
    buf_[n_] = static_cast<unsigned char>(v >> 24);
    buf_[n_ + 1] = static_cast<unsigned char>(v >> 16);
    buf_[n_ + 2] = static_cast<unsigned char>(v >> 8);
    buf_[n_ + 3] = static_cast<unsigned char>(v);
    n_ += 4;
  }

private:
  int fd_;
  std::size_t n_ = 0;
  unsigned char buf_[4096];
};

class HandIn {
public:
  explicit HandIn(std::string const &path) : fd_(open(path.c_str(), O_RDONLY)) {
    if (fd_ < 0)
      std::abort();
  }
  HandIn(HandIn const &) = delete;
  HandIn &operator=(HandIn const &) = delete;
  ~HandIn() { close(fd_); }
  // Keeps at least k unread bytes in the buffer (k <= 4096).
  void need(std::size_t k) {
    if (end_ - cur_ < k)
      refill(k);
  }
  [[gnu::noinline]] void refill(std::size_t k) {
    std::memmove(buf_, buf_ + cur_, end_ - cur_);
    end_ -= cur_, cur_ = 0;
    while (end_ < k) {
      ssize_t const r = read(fd_, buf_ + end_, sizeof buf_ - end_);
      if (r <= 0)
        std::abort();
      end_ += std::size_t(r);
    }
  }
  // The unread bytes in the buffer.
  std::size_t buffered() const { return end_ - cur_; }
  unsigned char const *at() const { return buf_ + cur_; }
  void skip(std::size_t k) { cur_ += k; }
  void get(void *p, std::size_t len) {
    auto *dst = static_cast<unsigned char *>(p);
    while (len) {
      need(1);
      std::size_t const have = end_ - cur_, k = len < have ? len : have;
      std::memcpy(dst, buf_ + cur_, k);
      cur_ += k, dst += k, len -= k;
    }
  }
  std::uint32_t get32() {
    need(4);
    unsigned char const *b = buf_ + cur_;
    cur_ += 4;
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
           std::uint32_t(b[2]) << 8 | b[3];
  }
  unsigned char get8() {
    need(1);
    return buf_[cur_++];
  }
  // n 4-byte values, each handed to sink(std::uint32_t) in turn: the room
  // for each is checked, but the cursor lives in a register, not in the
  // object, so no value waits for the store of the cursor before it.
  template <class Sink> void get32s(std::int64_t n, Sink &&sink) {
    unsigned char const *p = buf_ + cur_, *e = buf_ + end_;
    for (; n > 0; --n) {
      if (std::size_t(e - p) < 4) {
        cur_ = std::size_t(p - buf_);
        refill(4);
        p = buf_ + cur_, e = buf_ + end_;
      }
      sink(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
           std::uint32_t(p[2]) << 8 | p[3]);
      p += 4;
    }
    cur_ = std::size_t(p - buf_);
  }

private:
  int fd_;
  std::size_t cur_ = 0, end_ = 0;
  unsigned char buf_[4096];
};

// Whether two files hold the same bytes.
inline bool sameFile(std::string const &a, std::string const &b) {
  int const fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
  bool same = fa >= 0 && fb >= 0;
  static char ba[65536], bb[65536];
  while (same) {
    ssize_t const ra = read(fa, ba, sizeof ba), rb = read(fb, bb, sizeof bb);
    same = ra == rb && ra >= 0 && std::memcmp(ba, bb, std::size_t(ra)) == 0;
    if (ra <= 0)
      break;
  }
  if (fa >= 0)
    close(fa);
  if (fb >= 0)
    close(fb);
  return same;
}

inline std::string shmPath(char const *what) {
  return "/dev/shm/zorvamcl_bench_" + std::to_string(getpid()) + "_" + what;
}

// The files of one comparison, one per variant, named after it; removed
// when the comparison ends.
struct ShmFiles {
  std::vector<std::string> paths;
  std::string make(std::string const &what) {
    paths.push_back(shmPath(what.c_str()));
    return paths.back();
  }
  ~ShmFiles() {
    for (auto const &p : paths)
      unlink(p.c_str());
  }
};

inline std::size_t fileSize(std::string const &path) {
  off_t size = -1;
  int const fd = open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    size = lseek(fd, 0, SEEK_END);
    close(fd);
  }
  return size < 0 ? 0 : std::size_t(size);
}

} // namespace bench

#endif

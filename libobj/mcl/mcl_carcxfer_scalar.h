//===- mcl_carcxfer_scalar.h - Transfer of floating-point values -===//
//
// Transfer forms of the floating-point types and of the fixed-size bit and
// number types built on them, included by <mcl/mcl_carcxfer.h>:
//
//   float             4  its IEEE-754 binary32 bits as one 4-byte value
//   double            8  its IEEE-754 binary64 bits as two 4-byte values,
//                        the high half (sign, exponent) first
//   std::complex<T>   2x the real part, then the imaginary part, each in
//                        T's form
//   std::bitset<N>    (N+7)/8 bytes: the bits as one unsigned number, most
//                        significant byte first; bit i of the set is bit i
//                        of that number, so a std::bitset<32> stores the
//                        bytes of the std::uint32_t of its to_ulong(), and
//                        the unused high bits of the first byte are 0
//   long double       refused at compile time: its width and layout differ
//                        between hosts (80 bits on x86-64, 128 on s390x, 64
//                        on armhf); store it as a double
//
// Every bit pattern loads bit for bit: NaNs with their payloads and sign,
// -0.0, subnormals and infinities; the bits are copied, never computed with.
// Loading a std::bitset whose first byte sets a bit above N raises badIndex
// with the archive's file name ("does not fit the first byte of a
// std::bitset member"); a failed load leaves the member as it was (a
// std::complex keeps its real part loaded when the stream ends inside the
// imaginary part).
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CARCXFER_SCALAR_H
#define ZORVAMCL_MCL_CARCXFER_SCALAR_H

#include <bitset>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include <mcl/mcl_carcxfer.h>

namespace mcl::detail {

template <class T> struct Form<std::complex<T>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::complex<T> &x) {
    T re = x.real(), im = x.imag();
    TransferOne(ar, re);
    if (ar.IsLoading())
      x.real(re);
    TransferOne(ar, im);
    if (ar.IsLoading())
      x.imag(im);
  }
};

template <std::size_t N> struct Form<std::bitset<N>> : std::true_type {
  static constexpr std::size_t nBytes = (N + 7) / 8;
  static void Run(CTOV_CArchive &ar, std::bitset<N> &x) {
    if (ar.IsStoring()) {
      for (std::size_t k = nBytes; k-- > 0;) {
        unsigned by = 0;
        for (std::size_t b = 0; b < 8 && 8 * k + b < N; ++b)
          by |= unsigned(x[8 * k + b]) << b;
        ar << static_cast<unsigned char>(by);
      }
      return;
    }
    std::bitset<N> loaded;
    for (std::size_t k = nBytes; k-- > 0;) {
      unsigned char by = 0;
      ar >> by;
      if (k == nBytes - 1 && N % 8 != 0 && (by >> (N % 8)) != 0)
        RaiseValueDoesNotFit(ar, 1, "the first byte of a std::bitset", by, 0,
                             (1u << (N % 8)) - 1);
      for (std::size_t b = 0; b < 8 && 8 * k + b < N; ++b)
        loaded[8 * k + b] = (by >> b) & 1u;
    }
    x = loaded;
  }
};

} // namespace mcl::detail

#endif

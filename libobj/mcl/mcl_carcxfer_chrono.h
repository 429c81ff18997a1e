//===- mcl_carcxfer_chrono.h - Transfer of durations and times --*- C++ -*-===//
//
// Transfer forms of durations and points in time, included by
// <mcl/mcl_carcxfer.h>:
//
//   std::chrono::duration<R, P>  its count(): an integer R in the 8-byte
//                                form (two 4-byte values, the high half
//                                first; two's complement for a signed R,
//                                whatever R's width), a floating-point R in
//                                its own form (double: 8 bytes of bits)
//   std::chrono::time_point<std::chrono::system_clock, D>
//                                time_since_epoch() as the duration D (the
//                                system clock's epoch is 1970-01-01 UTC)
//   CTOV_CTime, CTOV_CTimeSpan   the signed 32-bit count of seconds as one
//                                4-byte value, two's complement (as
//                                std::int32_t)
//
// The period is the type's and is not stored: a file stored with
// std::chrono::milliseconds loads into milliseconds. Time points of other
// clocks are refused at compile time: a steady clock counts from a moment
// of the host that stored them (its boot, say), which no other process
// shares. Loading an integer count that does not fit R (a duration<int>
// reading 2^40) raises badIndex with the archive's file name and leaves the
// member as it was.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CARCXFER_CHRONO_H
#define ZORVAMCL_MCL_CARCXFER_CHRONO_H

#include <chrono>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <mcl/mcl_carcxfer.h>
#include <mcl/time.h>

namespace mcl::detail {

template <class R, class P>
struct Form<std::chrono::duration<R, P>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::chrono::duration<R, P> &x) {
    if constexpr (std::is_floating_point_v<R>) {
      R n = x.count();
      TransferOne(ar, n);
      if (ar.IsLoading())
        x = std::chrono::duration<R, P>(n);
    } else {
      static_assert(std::is_integral_v<R> && sizeof(R) <= 8,
                    "Transfer: a duration's count is an integer of at most "
                    "64 bits or a floating-point value");
      using W = std::conditional_t<std::is_signed_v<R>, long long,
                                   unsigned long long>;
      if (ar.IsStoring()) {
        StoreInteger<W>(ar, static_cast<W>(x.count()));
        return;
      }
      W const n = LoadInteger<W>(ar);
      if constexpr (sizeof(R) < 8) {
        if (n < static_cast<W>(std::numeric_limits<R>::min()) ||
            n > static_cast<W>(std::numeric_limits<R>::max()))
          RaiseIntegerDoesNotFit<R>(ar, 8, static_cast<long long>(n));
      }
      x = std::chrono::duration<R, P>(static_cast<R>(n));
    }
  }
};

template <class D>
struct Form<std::chrono::time_point<std::chrono::system_clock, D>>
    : std::true_type {
  using TP = std::chrono::time_point<std::chrono::system_clock, D>;
  static void Run(CTOV_CArchive &ar, TP &x) {
    D d = x.time_since_epoch();
    TransferOne(ar, d);
    if (ar.IsLoading())
      x = TP(d);
  }
};

template <class C, class D>
struct Form<std::chrono::time_point<C, D>,
            std::enable_if_t<!std::is_same_v<C, std::chrono::system_clock>>>
    : std::true_type {
  static void Run(CTOV_CArchive &, std::chrono::time_point<C, D> &) {
    static_assert(AlwaysFalse<C>::value,
                  "Transfer: only std::chrono::system_clock time points have "
                  "an archive form (another clock's epoch belongs to the "
                  "process or host that stored it); store a system_clock "
                  "time point or a duration");
  }
};

} // namespace mcl::detail

#endif

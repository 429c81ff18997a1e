//===- mcl_carcxfer_seq.h - Transfer of arrays and sequences ----*- C++ -*-===//
//
// Transfer forms of the fixed arrays and of the sequence containers beside
// std::vector, included by <mcl/mcl_carcxfer.h>:
//
//   std::array<E, N>, E[N]    the N elements in order, no count: the size
//                             is the type's, so a file holds only what the
//                             type cannot know (E[N][M] is N runs of M)
//   std::deque<E>, std::list<E>, std::forward_list<E>
//                             WriteCount(size), then each element in order
//   CTOV_CStringArray         WriteCount(size), then each string in the
//                             string form (operator<< of CTOV_CString)
//
// Runs of unsigned int, int or float (std::array, C arrays, and std::vector
// in mcl_carcxfer.h) go through WriteValues / ReadValues: the same bytes as
// one value at a time, in one call per block.
//
// Loading a fixed array loads its elements in place; when a load fails, the
// elements before the failing one hold their loaded values and the rest
// keep theirs. Loading a sequence replaces its elements, as the vector's
// form does: it is emptied, then each element is added as it arrives, so a
// lying count costs no more than the elements really read; a failed load
// leaves the elements loaded before the raise (an element's slot is made
// before the element is read, so an object it holds is never lost; one
// whose load failed is removed again, and the objects loaded for it are
// deleted, also those an owning object had claimed: see LoadElements in
// mcl_carcxfer.h). More than the archive's
// limitEmptyElements elements that consume no bytes of the stream (a
// std::list<std::tuple<>> claiming 2^32 - 1, say) raise badIndex, as for a
// std::vector. A CTOV_CStringArray keeps
// each loaded text up to its first NUL byte (it holds texts by copy).
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CARCXFER_SEQ_H
#define ZORVAMCL_MCL_CARCXFER_SEQ_H

#include <array>
#include <cstddef>
#include <deque>
#include <forward_list>
#include <list>
#include <type_traits>

#include <mcl/mcl_carcxfer.h>
#include <mcl/mcl_coll.h>

namespace mcl::detail {

template <class E, std::size_t N>
struct Form<std::array<E, N>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::array<E, N> &x) {
    TransferRun(ar, x.data(), N);
  }
};

// A sequence with push_back: the count, then each element; loading empties
// it and appends each element as it arrives.
template <class C>
void TransferPushBack(CTOV_CArchive &ar, C &c, char const *pszWhat) {
  using E = typename C::value_type;
  if (ar.IsStoring()) {
    unsigned long const n = static_cast<unsigned long>(c.size());
    ar.WriteCount(n);
    if (!fitsIn32Bits(n))
      return; // the count failed the archive: every element would be dropped
    for (E &e : c)
      TransferOne(ar, e);
    return;
  }
  unsigned long const n = ar.ReadCount();
  c.clear();
  LoadSequence<E>(
      ar, n, pszWhat, [&]() -> E & { return c.emplace_back(); },
      [&] { c.pop_back(); });
}

template <class E, class A> struct Form<std::deque<E, A>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::deque<E, A> &x) {
    TransferPushBack(ar, x, "a std::deque");
  }
};

template <class E, class A> struct Form<std::list<E, A>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::list<E, A> &x) {
    TransferPushBack(ar, x, "a std::list");
  }
};

template <class E, class A>
struct Form<std::forward_list<E, A>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::forward_list<E, A> &x) {
    if (ar.IsStoring()) {
      unsigned long n = 0;
      for (auto it = x.begin(); it != x.end(); ++it)
        ++n;
      ar.WriteCount(n);
      if (!fitsIn32Bits(n))
        return; // the count failed the archive
      for (E &e : x)
        TransferOne(ar, e);
      return;
    }
    unsigned long const n = ar.ReadCount();
    x.clear();
    auto last = x.before_begin();
    auto beforeLast = last;
    LoadSequence<E>(
        ar, n, "a std::forward_list",
        [&]() -> E & {
          beforeLast = last;
          last = x.emplace_after(last);
          return *last;
        },
        [&] {
          x.erase_after(beforeLast);
          last = beforeLast;
        });
  }
};

} // namespace mcl::detail

#endif

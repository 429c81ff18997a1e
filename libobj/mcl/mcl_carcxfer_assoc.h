//===- mcl_carcxfer_assoc.h - Transfer of sets and maps ---------*- C++ -*-===//
//
// Transfer forms of the standard associative containers, included by
// <mcl/mcl_carcxfer.h>:
//
//   std::set<K>, std::multiset<K>, std::unordered_set<K>,
//   std::unordered_multiset<K>
//                      WriteCount(size), then each key in iteration order
//   std::map<K, V>, std::multimap<K, V>, std::unordered_map<K, V>,
//   std::unordered_multimap<K, V>
//                      WriteCount(size), then each entry in iteration
//                      order: its key, then its value
//
// The ordered containers store in key order, so equal contents give equal
// bytes on every host. The unordered ones store in the order they iterate,
// which follows the host's hash and bucket count: equal contents may give
// other bytes on another host (a std::size_t of 32 bits hashes otherwise),
// and load to equal contents everywhere. Entries with equal keys load in
// the order they were stored in, in every container: an unordered one is
// given the entry loaded before as the hint, which the GNU standard
// library follows, so storing a loaded container again gives the same
// bytes (another standard library may take the hint as a place to start
// searching only, and order a group of equal keys otherwise).
//
// Loading empties the container, then inserts each entry as it arrives, so
// a lying count costs no more than the entries really read. A key met a
// second time in a container that holds each key once (set, map and their
// unordered forms) is stream content that cannot be honoured: it raises
// badIndex with the archive's file name ("a key met twice in a std::map"),
// and the container keeps the entries inserted before. A failed load leaves
// the entries inserted before the raise; a map's entry is made before its
// value is read into it (so an object the value holds is never lost) and
// removed again when the value fails to load. The objects loaded for an
// entry that is not kept (its load failed, or its key was met twice) are
// deleted, also those an owning object had claimed (LoadElements in
// mcl_carcxfer.h). More than the archive's
// limitEmptyElements entries that consume no bytes of the stream raise
// badIndex, as for a std::vector.
//
// CTOV_CMapPtrToPtr is refused at compile time: its keys and values are
// addresses, which have no archive form. The string-keyed CTOV_CMap stores
// itself (its Serialize).
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CARCXFER_ASSOC_H
#define ZORVAMCL_MCL_CARCXFER_ASSOC_H

#include <map>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <mcl/mcl_carcxfer.h>

namespace mcl::detail {

// The raise for a key met twice in a container that holds each key once:
// badIndex with the archive's file name and the detail "a key met twice in
// <pszContainer>, which holds each key once" (pszContainer: "a std::map"), at
// the entry's offset (nBack: the entry's bytes already read).
[[noreturn]] MCL_EXPORT void RaiseDuplicateKey(CTOV_CArchive const &ar,
                                               unsigned long long nBack,
                                               char const *pszContainer);

// Whether C orders its keys (it has a key_compare) rather than hashing them.
template <class C, class = void> struct IsOrdered : std::false_type {};
template <class C>
struct IsOrdered<C, std::void_t<typename C::key_compare>> : std::true_type {};

// Where the next loaded entry goes in: an ordered container takes it at the
// end of its equal keys (the end is the hint), an unordered one right after
// the entry loaded before when their keys are equal (that entry is the
// hint), so a group of equal keys keeps the order it was stored in.
template <class C>
typename C::iterator InsertHint(C &c, typename C::iterator last) {
  if constexpr (IsOrdered<C>::value) {
    (void)last;
    return c.end();
  } else {
    return last;
  }
}

// A set: the count, then each key; loading inserts each key as it arrives.
template <class C, bool bUnique>
void TransferSet(CTOV_CArchive &ar, C &c, char const *pszName) {
  using K = typename C::key_type;
  if (ar.IsStoring()) {
    unsigned long const n = static_cast<unsigned long>(c.size());
    ar.WriteCount(n);
    if (!fitsIn32Bits(n))
      return; // the count failed the archive: every element would be dropped
    for (K const &k : c) {
      // A set's keys are const; storing reads them only.
      K &key = const_cast<K &>(k);
      TransferOne(ar, key);
    }
    return;
  }
  unsigned long const n = ar.ReadCount();
  c.clear();
  auto last = c.end();
  LoadElements<K>(ar, n, pszName, [&](unsigned long, auto &loaded) {
    unsigned long long const nStart = ar.GetStreamOffset();
    K k{};
    TransferOne(ar, k);
    std::size_t const nBefore = c.size();
    last = c.emplace_hint(InsertHint(c, last), std::move(k));
    if (bUnique && c.size() == nBefore)
      RaiseDuplicateKey(ar, ar.GetStreamOffset() - nStart, pszName);
    loaded();
  });
}

// A map: the count, then each key and its value; loading inserts each entry
// as it arrives.
template <class C, bool bUnique>
void TransferMap(CTOV_CArchive &ar, C &c, char const *pszName) {
  using K = typename C::key_type;
  using V = typename C::mapped_type;
  if (ar.IsStoring()) {
    unsigned long const n = static_cast<unsigned long>(c.size());
    ar.WriteCount(n);
    if (!fitsIn32Bits(n))
      return; // the count failed the archive: every element would be dropped
    for (auto &entry : c) {
      K &key = const_cast<K &>(entry.first);
      TransferOne(ar, key);
      TransferOne(ar, entry.second);
    }
    return;
  }
  unsigned long const n = ar.ReadCount();
  c.clear();
  auto last = c.end();
  LoadElements<std::pair<K, V>>(
      ar, n, pszName, [&](unsigned long, auto &loaded) {
        unsigned long long const nStart = ar.GetStreamOffset();
        K k{};
        TransferOne(ar, k);
        // The value loads into the entry's own slot, made before it is read,
        // so an object it holds is never lost; an entry whose value fails to
        // load is removed again.
        std::size_t const nBefore = c.size();
        auto it = c.emplace_hint(InsertHint(c, last), std::move(k), V{});
        last = it;
        if (bUnique && c.size() == nBefore)
          RaiseDuplicateKey(ar, ar.GetStreamOffset() - nStart, pszName);
        try {
          TransferOne(ar, it->second);
        } catch (...) {
          c.erase(it);
          throw;
        }
        loaded();
      });
}

template <class K, class Cmp, class A>
struct Form<std::set<K, Cmp, A>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::set<K, Cmp, A> &x) {
    TransferSet<std::set<K, Cmp, A>, true>(ar, x, "a std::set");
  }
};
template <class K, class Cmp, class A>
struct Form<std::multiset<K, Cmp, A>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::multiset<K, Cmp, A> &x) {
    TransferSet<std::multiset<K, Cmp, A>, false>(ar, x, "a std::multiset");
  }
};
template <class K, class H, class Eq, class A>
struct Form<std::unordered_set<K, H, Eq, A>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::unordered_set<K, H, Eq, A> &x) {
    TransferSet<std::unordered_set<K, H, Eq, A>, true>(ar, x,
                                                       "a std::unordered_set");
  }
};
template <class K, class H, class Eq, class A>
struct Form<std::unordered_multiset<K, H, Eq, A>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::unordered_multiset<K, H, Eq, A> &x) {
    TransferSet<std::unordered_multiset<K, H, Eq, A>, false>(
        ar, x, "a std::unordered_multiset");
  }
};

template <class K, class V, class Cmp, class A>
struct Form<std::map<K, V, Cmp, A>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::map<K, V, Cmp, A> &x) {
    TransferMap<std::map<K, V, Cmp, A>, true>(ar, x, "a std::map");
  }
};
template <class K, class V, class Cmp, class A>
struct Form<std::multimap<K, V, Cmp, A>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::multimap<K, V, Cmp, A> &x) {
    TransferMap<std::multimap<K, V, Cmp, A>, false>(ar, x, "a std::multimap");
  }
};
template <class K, class V, class H, class Eq, class A>
struct Form<std::unordered_map<K, V, H, Eq, A>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::unordered_map<K, V, H, Eq, A> &x) {
    TransferMap<std::unordered_map<K, V, H, Eq, A>, true>(
        ar, x, "a std::unordered_map");
  }
};
template <class K, class V, class H, class Eq, class A>
struct Form<std::unordered_multimap<K, V, H, Eq, A>> : std::true_type {
  static void Run(CTOV_CArchive &ar,
                  std::unordered_multimap<K, V, H, Eq, A> &x) {
    TransferMap<std::unordered_multimap<K, V, H, Eq, A>, false>(
        ar, x, "a std::unordered_multimap");
  }
};

} // namespace mcl::detail

#endif

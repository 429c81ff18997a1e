//===- mcl_carcxfer_utility.h - Transfer of pair, tuple, optional, variant
//-===//
//
// Transfer forms of the standard utility types, included by
// <mcl/mcl_carcxfer.h>:
//
//   std::pair<A, B>         first, then second, each in its form
//   std::tuple<T...>        each element in order (std::tuple<> is nothing)
//   std::optional<T>        one byte, 00 when empty; 01, then the value
//   std::variant<T...>      the index of the alternative held as a 4-byte
//                           value, then that alternative's value
//   std::function, std::any refused at compile time: code and values of
//                           unknown type have no archive form
//
// Loading a std::pair or std::tuple loads its elements in place (a failed
// load leaves those before the failing one loaded). A std::optional or
// std::variant loads into a new value that replaces the member only once it
// loaded whole, so a failed load leaves the member as it was (the objects
// loaded for the new value are deleted, also those an owning object had
// claimed: see LoadElements in mcl_carcxfer.h); each
// alternative of a variant, and the value of an optional, must be default
// constructible. A presence byte other than 00 or 01, or an index that is
// not one of the variant's alternatives, raises badIndex with the archive's
// file name ("a stored value of 3 does not fit the index of a std::variant
// member (0 to 1)"). Storing a variant that is valueless by exception
// stores nothing and fails the archive with one report ("a std::variant
// that is valueless by exception holds no value to store"), as every store
// that would drop data does (mcl_carccore.h).
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CARCXFER_UTILITY_H
#define ZORVAMCL_MCL_CARCXFER_UTILITY_H

#include <any>
#include <cstddef>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <mcl/failure.h>
#include <mcl/mcl_carcxfer.h>

namespace mcl::detail {

// Fails a storing archive for a variant that holds no value, with one
// report (see the header comment).
MCL_EXPORT void FailValuelessVariant(CTOV_CArchive &ar);

template <class A, class B> struct Form<std::pair<A, B>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::pair<A, B> &x) {
    TransferOne(ar, x.first);
    TransferOne(ar, x.second);
  }
};

template <class... T> struct Form<std::tuple<T...>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::tuple<T...> &x) {
    std::apply([&](auto &...e) { (TransferOne(ar, e), ...); }, x);
  }
};

template <class T> struct Form<std::optional<T>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::optional<T> &x) {
    if (ar.IsStoring()) {
      ar << static_cast<unsigned char>(x.has_value() ? 1 : 0);
      if (x)
        TransferOne(ar, *x);
      return;
    }
    unsigned char by = 0;
    ar >> by;
    if (by > 1)
      RaiseValueDoesNotFit(ar, 1, "the presence byte of a std::optional", by, 0,
                           1);
    if (by == 0) {
      x.reset();
      return;
    }
    PassRaisesOn([&] {
      CElementStart const at = StartElement(ar);
      T value{};
      try {
        TransferOne(ar, value);
      } catch (...) {
        DiscardElement(ar, at);
        throw;
      }
      x = std::move(value);
    });
  }
};

template <class... T> struct Form<std::variant<T...>> : std::true_type {
  using V = std::variant<T...>;

  // Loads alternative I into a new variant and moves it into x.
  template <std::size_t I>
  static void LoadAlternative(CTOV_CArchive &ar, V &x) {
    PassRaisesOn([&] {
      CElementStart const at = StartElement(ar);
      V loaded(std::in_place_index<I>);
      try {
        TransferOne(ar, std::get<I>(loaded));
      } catch (...) {
        DiscardElement(ar, at);
        throw;
      }
      x = std::move(loaded);
    });
  }

  template <std::size_t... I>
  static void Load(CTOV_CArchive &ar, V &x, std::size_t nIndex,
                   std::index_sequence<I...>) {
    using Loader = void (*)(CTOV_CArchive &, V &);
    static constexpr Loader loaders[] = {&LoadAlternative<I>...};
    loaders[nIndex](ar, x);
  }

  static void Run(CTOV_CArchive &ar, V &x) {
    if (ar.IsStoring()) {
      if (x.valueless_by_exception()) {
        FailValuelessVariant(ar);
        return;
      }
      ar << static_cast<unsigned long>(x.index());
      std::visit([&](auto &e) { TransferOne(ar, e); }, x);
      return;
    }
    unsigned long dw = 0;
    ar >> dw;
    std::uint32_t const nIndex = static_cast<std::uint32_t>(dw);
    if (nIndex >= sizeof...(T))
      RaiseValueDoesNotFit(ar, 4, "the index of a std::variant", nIndex, 0,
                           sizeof...(T) - 1);
    Load(ar, x, nIndex, std::index_sequence_for<T...>{});
  }
};

template <class R, class... A>
struct Form<std::function<R(A...)>> : std::true_type {
  static void Run(CTOV_CArchive &, std::function<R(A...)> &) {
    static_assert(AlwaysFalse<R>::value,
                  "Transfer: std::function holds code, which has no archive "
                  "form; store the data it was made from and make the "
                  "function again after loading");
  }
};

template <class T>
struct Form<T, std::enable_if_t<std::is_same_v<T, std::any>>> : std::true_type {
  static void Run(CTOV_CArchive &, T &) {
    static_assert(AlwaysFalse<T>::value,
                  "Transfer: std::any holds a value of a type unknown until "
                  "run time, which has no archive form; use a std::variant "
                  "of the types it may hold");
  }
};

} // namespace mcl::detail

#endif

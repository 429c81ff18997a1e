//===- transfer_kinds.h - Member kinds for the Transfer tests -*- C++ -*-===//
//
// A Kind is one kind of member: a value and the ways to store it and load
// it, with the archive's value operators (old), with Transfer (new) and with
// `ar &` (amp). Each load tells whether the value it read equals the stored
// one. A kind made by storedKind has no old or amp load: its old bytes are
// checked by loading them with Transfer.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_TESTS_TRANSFER_KINDS_H
#define ZORVAMCL_TESTS_TRANSFER_KINDS_H

#include <functional>
#include <string>
#include <utility>

#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcxfer.h>

namespace mcltest {

struct Kind {
  std::string name;
  std::function<void(CTOV_CArchive &)> oldStore, newStore, ampStore;
  // Load with the value operators / with Transfer / with `ar &`, and tell
  // whether the loaded value equals the stored one.
  std::function<bool(CTOV_CArchive &)> oldLoad, newLoad, ampLoad;
};

// A kind whose value operators store with oldStore: Transfer and `ar &`
// store a copy of value and load into a value-initialised T, compared with
// eq.
template <class T, class Eq = std::equal_to<T>>
Kind storedKind(std::string name, T value,
                std::function<void(CTOV_CArchive &, T const &)> oldStore,
                Eq eq = Eq()) {
  Kind k;
  k.name = std::move(name);
  k.oldStore = [=](CTOV_CArchive &ar) { oldStore(ar, value); };
  k.newStore = [=](CTOV_CArchive &ar) {
    T v = value;
    Transfer(ar, v);
  };
  k.ampStore = [=](CTOV_CArchive &ar) {
    T v = value;
    ar &v;
  };
  k.newLoad = [=](CTOV_CArchive &ar) {
    T v{};
    Transfer(ar, v);
    return eq(v, value);
  };
  return k;
}

// A kind whose value operators store with oldStore and load with oldLoad.
template <class T, class Eq = std::equal_to<T>>
Kind kind(std::string name, T value,
          std::function<void(CTOV_CArchive &, T const &)> oldStore,
          std::function<void(CTOV_CArchive &, T &)> oldLoad, Eq eq = Eq()) {
  Kind k = storedKind<T>(std::move(name), value, std::move(oldStore), eq);
  k.oldLoad = [=](CTOV_CArchive &ar) {
    T v{};
    oldLoad(ar, v);
    return eq(v, value);
  };
  k.ampLoad = [=](CTOV_CArchive &ar) {
    T v{};
    ar &v;
    return eq(v, value);
  };
  return k;
}

} // namespace mcltest

#endif

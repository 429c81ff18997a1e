//===- fuzz_ptrarray_model.cpp - CTOV_CPtrArray against a vector model ----===//
//
// The input drives a sequence of operations on two pointer arrays, broken
// preconditions included (negative and past-the-end indices, negative
// counts, self-copies, null sources, sizes an int cannot hold). After every
// step each array is compared with a std::vector model of the outcome its
// header documents, and its storage invariants are checked. The pointers are
// never dereferenced, so they are small made-up values.
//
//===----------------------------------------------------------------------===//
#include <climits>
#include <cstdint>
#include <vector>

#include <mcl/mcl_coll.h>

#include "fuzz_support.h"

namespace {

using Model = std::vector<void *>;

void *ptr(uint8_t b) {
  return b == 0 ? nullptr : reinterpret_cast<void *>(std::uintptr_t(b) * 8);
}

void check(CTOV_CPtrArray const &a, Model const &m) {
  FUZZ_CHECK(a.m_size >= 0 && a.m_size <= a.m_max_size);
  FUZZ_CHECK((a.m_pData == nullptr) == (a.m_max_size == 0));
  FUZZ_CHECK(size_t(a.GetSize()) == m.size());
  FUZZ_CHECK(a.GetUpperBound() == int(m.size()) - 1);
  for (size_t i = 0; i < m.size(); ++i)
    FUZZ_CHECK(a.m_pData[i] == m[i]);
  size_t n = 0;
  for (void *p : a) // range-for visits the elements in order
    FUZZ_CHECK(n < m.size() && p == m[n++]);
  FUZZ_CHECK(n == m.size());
}

// A call that must raise the memory exception and change nothing.
template <class F> void expectMemoryRaise(F &&f) {
  bool raised = false;
  try {
    f();
  } catch (pfm_raise_error const &e) {
    FUZZ_CHECK(e.code() == 1);
    raised = true;
  }
  FUZZ_CHECK(raised);
}

// An index or count: mostly small, sometimes just past the ends.
int number(fuzz::Input &in) {
  uint8_t sel = in.byte();
  if (sel < 240)
    return in.small();
  return int(in.byte()) * 4; // up to 1020
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  fuzz::silenceAssertions();
  fuzz::Input in(data, size);
  CTOV_CPtrArray a[2];
  Model m[2];
  while (!in.empty()) {
    int op = in.byte() % 16, i = in.byte() & 1, j = in.byte() & 1;
    CTOV_CPtrArray &x = a[i];
    Model &mx = m[i];
    int sz = int(mx.size());
    switch (op) {
    case 0: { // SetSize
      int n = number(in), g = in.small();
      x.SetSize(n, g);
      if (n >= 0)
        mx.resize(size_t(n), nullptr);
      break;
    }
    case 1: { // GetAt
      int k = number(in);
      void *want = k >= 0 && k < sz ? mx[size_t(k)] : nullptr;
      FUZZ_CHECK(x.GetAt(k) == want);
      break;
    }
    case 2: { // SetAt never grows
      int k = number(in);
      void *v = ptr(in.byte());
      x.SetAt(k, v);
      if (k >= 0 && k < sz)
        mx[size_t(k)] = v;
      break;
    }
    case 3: { // SetAtGrow
      int k = number(in);
      void *v = ptr(in.byte());
      x.SetAtGrow(k, v);
      if (k >= 0) {
        if (k >= sz)
          mx.resize(size_t(k) + 1, nullptr);
        mx[size_t(k)] = v;
      }
      break;
    }
    case 4: { // InsertAt, repeated element
      int k = number(in), n = in.small() / 4;
      void *v = ptr(in.byte());
      x.InsertAt(k, v, n);
      if (k < 0 || n < 0)
        break;
      if (k > sz)
        mx.resize(size_t(k), nullptr);
      mx.insert(mx.begin() + k, size_t(n), v);
      break;
    }
    case 5: { // InsertAt, another array (or itself, or null)
      int k = number(in);
      bool null = (in.byte() & 7) == 0;
      Model src = m[j];
      if (null) {
        x.InsertAt(k, static_cast<CTOV_CPtrArray *>(nullptr));
        break;
      }
      x.InsertAt(k, &a[j]);
      if (k < 0 || src.empty())
        break;
      if (k > sz)
        mx.resize(size_t(k), nullptr);
      mx.insert(mx.begin() + k, src.begin(), src.end());
      break;
    }
    case 6: { // RemoveAt, runs past the end cut there
      int k = number(in), n = in.small() / 2;
      x.RemoveAt(k, n);
      if (k < 0 || n < 0 || k >= sz)
        break;
      int end = k + n > sz ? sz : k + n;
      mx.erase(mx.begin() + k, mx.begin() + end);
      break;
    }
    case 7: // Copy; a self-copy changes nothing
      x.Copy(a[j]);
      mx = m[j];
      break;
    case 8: { // Append returns the old size; self-append doubles
      Model src = m[j];
      FUZZ_CHECK(x.Append(a[j]) == sz);
      mx.insert(mx.end(), src.begin(), src.end());
      break;
    }
    case 9:
      x.FreeExtra();
      FUZZ_CHECK(x.m_max_size == x.m_size);
      break;
    case 10: // sizes that an int cannot hold raise before any change
      expectMemoryRaise([&] { x.SetAtGrow(INT_MAX, ptr(1)); });
      break;
    case 11:
      expectMemoryRaise(
          [&] { x.InsertAt(INT_MAX - (in.byte() & 1), ptr(2), 2); });
      break;
    case 12:
      if (sz > 0)
        expectMemoryRaise([&] { x.InsertAt(0, ptr(3), INT_MAX - (sz - 1)); });
      break;
    case 13: { // RemoveAt whose end an int cannot hold
      int k = number(in);
      x.RemoveAt(k, INT_MAX);
      if (k >= 0 && k < sz)
        mx.erase(mx.begin() + k, mx.end());
      break;
    }
    case 14: // a grow step for later enlargements, negative included
      x.SetSize(sz, int(in.byte() % 12) - 2);
      break;
    case 15: // release everything
      x.SetSize(0);
      mx.clear();
      FUZZ_CHECK(x.m_pData == nullptr && x.m_max_size == 0);
      break;
    }
    check(a[0], m[0]);
    check(a[1], m[1]);
    if (m[0].size() > 8192 || m[1].size() > 8192) // keep runs short
      break;
  }
  return 0;
}

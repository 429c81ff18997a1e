//===- fuzz_strarray_model.cpp - CTOV_CStringArray against a slot model ---===//
//
// The input drives a sequence of operations on two string arrays, broken
// preconditions included (out-of-range indices, negative sizes and steps,
// texts taken from the array's own strings, self-assignment, sorting into
// itself). The model keeps every slot of the capacity, because spare slots
// keep the text they last held and growing within the capacity brings it
// back; it follows the growth rules the header documents (a first storage
// of 16, Add by 16, SetSize to the size plus a per-call step, exact after
// RemoveAll). After every step the array's size, capacity and every slot's
// text are compared with the model.
//
//===----------------------------------------------------------------------===//
#include <algorithm>
#include <string>
#include <vector>

#include <mcl/mcl_coll.h>

#include "fuzz_support.h"

namespace {

struct Model {
  std::vector<std::string> slots = std::vector<std::string>(16);
  size_t size = 0;

  void grow(size_t newMax) {
    std::vector<std::string> n(newMax);
    for (size_t i = 0; i < size; ++i)
      n[i] = slots[i];
    slots.swap(n);
  }
  void add(std::string const &s) {
    if (size == slots.size())
      grow(slots.size() + 16);
    slots[size++] = s;
  }
  std::vector<std::string> elements() const {
    return std::vector<std::string>(slots.begin(), slots.begin() + long(size));
  }
};

int computedStep(int n) {
  int s = n / 8;
  return s < 4 ? 4 : (s > 1024 ? 1024 : s);
}

void check(CTOV_CStringArray const &a, Model const &m) {
  FUZZ_CHECK(a.m_size >= 0 && a.m_size <= a.m_max_size);
  FUZZ_CHECK((a.m_pData == nullptr) == (a.m_max_size == 0));
  FUZZ_CHECK(size_t(a.m_size) == m.size);
  FUZZ_CHECK(size_t(a.m_max_size) == m.slots.size());
  for (size_t i = 0; i < m.slots.size(); ++i) {
    CTOV_CString const &s = a.m_pData[i];
    FUZZ_CHECK(s.m_pszText != nullptr && s.m_pszText[s.m_len] == '\0');
    FUZZ_CHECK(std::string(s.m_pszText, size_t(s.m_len)) == m.slots[i]);
  }
  size_t n = 0;
  for (CTOV_CString const &s : a) // the elements only, not the spare slots
    FUZZ_CHECK(n < m.size && &s == &a.m_pData[n++]);
  FUZZ_CHECK(n == m.size);
}

int find(Model const &m, std::string const &t) {
  for (size_t i = 0; i < m.size; ++i)
    if (m.slots[i] == t)
      return int(i);
  return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  fuzz::silenceAssertions();
  fuzz::Input in(data, size);
  CTOV_CStringArray a[2];
  Model m[2];
  while (!in.empty()) {
    int op = in.byte() % 14, i = in.byte() & 1, j = in.byte() & 1;
    CTOV_CStringArray &x = a[i];
    Model &mx = m[i];
    int sz = int(mx.size);
    switch (op) {
    case 0: { // Add a text (it ends at its first NUL)
      std::string t = in.bytes(24);
      FUZZ_CHECK(x.Add(t.c_str()) == sz);
      mx.add(fuzz::cPrefix(t));
      break;
    }
    case 1: // Add null: the empty string
      FUZZ_CHECK(x.Add(static_cast<char const *>(nullptr)) == sz);
      mx.add("");
      break;
    case 2: { // Add the text of one of its own strings, or of the other's
      if (m[j].size == 0)
        break;
      size_t k = in.byte() % m[j].size;
      std::string t = m[j].slots[k];
      int off = t.empty() ? 0 : int(in.byte() % t.size());
      FUZZ_CHECK(x.Add(a[j].m_pData[k].m_pszText + off) == sz);
      mx.add(t.substr(size_t(off)));
      break;
    }
    case 3: { // ElementAt: the slot, or a scratch string outside
      int k = in.small();
      std::string t = fuzz::cPrefix(in.bytes(16));
      CTOV_CString &s = x.ElementAt(k);
      if (k >= 0 && k < sz) {
        FUZZ_CHECK(&s == &x.m_pData[k]);
        s = t.c_str();
        mx.slots[size_t(k)] = t;
      } else {
        FUZZ_CHECK(s.m_len == 0);
        s = t.c_str(); // lands in the scratch string only
      }
      break;
    }
    case 4: { // SetAt never grows
      int k = in.small();
      std::string t = in.bytes(16);
      x.SetAt(k, t.c_str());
      if (k >= 0 && k < sz)
        mx.slots[size_t(k)] = fuzz::cPrefix(t);
      break;
    }
    case 5: { // GetAt copies; outside it is empty
      int k = in.small();
      CTOV_CString s = x.GetAt(k);
      std::string want = k >= 0 && k < sz ? mx.slots[size_t(k)] : "";
      FUZZ_CHECK(std::string(s.m_pszText, size_t(s.m_len)) == want);
      break;
    }
    case 6: { // SetSize with a per-call step
      int n = in.small(), g = int(in.byte() % 12) - 3;
      x.SetSize(n, g);
      if (n < 0)
        break;
      if (n == 0) {
        mx.slots.clear();
        mx.size = 0;
      } else if (mx.slots.empty()) {
        mx.slots.assign(size_t(n), "");
        mx.size = size_t(n);
      } else if (size_t(n) <= mx.slots.size()) {
        mx.size = size_t(n);
      } else {
        int step = g == -1 ? computedStep(sz) : (g < 0 ? 0 : g);
        mx.grow(size_t(n + step));
        mx.size = size_t(n);
      }
      break;
    }
    case 7:
      x.RemoveAll();
      mx.slots.clear();
      mx.size = 0;
      break;
    case 8: { // assignment; to itself changes nothing
      x = a[j];
      if (i != j) {
        std::vector<std::string> e = m[j].elements();
        mx.slots = e;
        mx.size = e.size();
      }
      break;
    }
    case 9: { // Find and Contains
      std::string t = fuzz::cPrefix(in.bytes(8));
      if (in.byte() & 1) {
        int want = find(mx, t);
        FUZZ_CHECK(x.Find(t.c_str()) == want);
        FUZZ_CHECK(x.Contains(t.c_str()) == (want >= 0 ? 1 : 0));
      } else {
        FUZZ_CHECK(x.Find(static_cast<char const *>(nullptr)) == find(mx, ""));
      }
      break;
    }
    case 10: { // Sort appends sorted copies to dest (itself included)
      std::vector<std::string> sorted = mx.elements();
      std::sort(sorted.begin(), sorted.end());
      x.Sort(a[j]);
      for (auto const &s : sorted)
        m[j].add(s);
      break;
    }
    case 11: { // Add a CTOV_CString holding a NUL: its text stops there
      std::string t = in.bytes(16);
      CTOV_CString s;
      s.Set(t.data(), int(t.size()));
      FUZZ_CHECK(x.Add(s) == sz);
      mx.add(fuzz::cPrefix(t));
      break;
    }
    case 12: { // operator[] on a const array copies, like GetAt
      int k = in.small();
      CTOV_CStringArray const &cx = x;
      CTOV_CString s = cx[k];
      std::string want = k >= 0 && k < sz ? mx.slots[size_t(k)] : "";
      FUZZ_CHECK(std::string(s.m_pszText, size_t(s.m_len)) == want);
      break;
    }
    case 13: { // a scratch string handed out never becomes a slot
      CTOV_CString &s = x.ElementAt(-1);
      s = "scratch";
      FUZZ_CHECK(x.ElementAt(sz).m_len == 0);
      break;
    }
    }
    check(a[0], m[0]);
    check(a[1], m[1]);
    if (m[0].slots.size() > 512 || m[1].slots.size() > 512) // keep runs short
      break;
  }
  return 0;
}

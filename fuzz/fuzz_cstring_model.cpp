//===- fuzz_cstring_model.cpp - CTOV_CString against a std::string model --===//
//
// The input drives a sequence of operations on two strings; after every
// step each string is compared with a std::string model of what its content
// must be (explicit lengths keep NUL bytes, C-string sources stop at them).
//
//===----------------------------------------------------------------------===//
#include <string>

#include <mcl/mcl_cstring.h>

#include "fuzz_support.h"

namespace {

void check(CTOV_CString const &s, std::string const &model) {
  FUZZ_CHECK(s.m_len >= 0 && s.m_pszText != nullptr);
  FUZZ_CHECK(size_t(s.m_len) == model.size());
  FUZZ_CHECK(model.compare(0, model.size(), s.m_pszText, model.size()) == 0);
  FUZZ_CHECK(s.m_pszText[s.m_len] == '\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  fuzz::silenceAssertions();
  fuzz::Input in(data, size);
  CTOV_CString s[2];
  std::string m[2];
  while (!in.empty()) {
    int op = in.byte() % 12, i = in.byte() & 1, j = in.byte() & 1;
    std::string arg = in.bytes(40);
    std::string c = fuzz::cPrefix(arg);
    switch (op) {
    case 0:
      s[i].Set(arg.data(), int(arg.size()));
      m[i] = arg;
      break;
    case 1:
      s[i] = arg.c_str();
      m[i] = c;
      break;
    case 2:
      s[i].Concat(arg.data(), int(arg.size()));
      m[i] += arg;
      break;
    case 3:
      s[i] += arg.c_str();
      m[i] += c;
      break;
    case 4:
      s[i] += s[j];
      m[i] += fuzz::cPrefix(m[j]);
      break;
    case 5:
      s[i] = s[j];
      m[i] = fuzz::cPrefix(m[j]);
      break;
    case 6: {
      // Set from a range inside the string's own buffer.
      int from = m[i].empty() ? 0 : int(in.byte() % m[i].size());
      int len = int(m[i].size()) - from;
      s[i].Set(s[i].m_pszText + from, len);
      m[i] = m[i].substr(size_t(from));
      break;
    }
    case 7:
      s[i].Empty();
      m[i].clear();
      break;
    case 8: {
      int idx = in.small();
      char got = s[i].GetAt(idx);
      char want = idx >= 0 && size_t(idx) < m[i].size() ? m[i][size_t(idx)] : 0;
      FUZZ_CHECK(got == want);
      break;
    }
    case 9: {
      std::string hay = fuzz::cPrefix(m[i]);
      size_t at = c.empty() ? std::string::npos : hay.find(c);
      FUZZ_CHECK(s[i].Find(c.c_str()) ==
                 (at == std::string::npos ? -1 : int(at)));
      break;
    }
    case 10: {
      int r = s[i].Compare(s[j]);
      int w = fuzz::cPrefix(m[i]).compare(fuzz::cPrefix(m[j]));
      FUZZ_CHECK((r < 0) == (w < 0) && (r == 0) == (w == 0));
      break;
    }
    case 11: {
      // Append part of itself.
      int from = m[i].empty() ? 0 : int(in.byte() % m[i].size());
      int len = int(m[i].size()) - from;
      s[i].Concat(s[i].m_pszText + from, len);
      m[i] += m[i].substr(size_t(from));
      break;
    }
    }
    check(s[0], m[0]);
    check(s[1], m[1]);
    if (m[0].size() > 4096 || m[1].size() > 4096) // keep runs short
      break;
  }
  return 0;
}

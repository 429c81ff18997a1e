// The counted string: storage rule, NUL-holding contents, search, compare.
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <new>
#include <sstream>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>
#include <mcl/mcl_cstring.h>

#include "capture.h"

namespace {

char const kFile[] = "libobj/mcl/mcl_cstring.cpp";

// The content, NUL bytes included, and the invariant of the buffer.
std::string content(CTOV_CString const &s) {
  EXPECT_NE(s.m_pszText, nullptr);
  EXPECT_GE(s.m_len, 0);
  EXPECT_EQ(s.m_pszText[s.m_len], '\0');
  return std::string(s.m_pszText, std::size_t(s.m_len));
}

TEST(CString, EmptyAndNullSources) {
  char const *null = nullptr;
  CTOV_CString a, b(null), c("junk", 0), d("junk", -5);
  for (CTOV_CString *s : {&a, &b, &c, &d}) {
    EXPECT_EQ(content(*s), "");
    EXPECT_EQ(s->IsEmpty(), 1);
  }
  EXPECT_EQ(CTOV_CString("x").IsEmpty(), 0);
  CTOV_CString e("text");
  e = null;
  EXPECT_EQ(content(e), "");
  e.Set("ignored", -5);
  EXPECT_EQ(content(e), "");
}

// A null text with a positive length promises bytes that are not there:
// each entry reports it once and leaves the empty string, as every other
// null text does, without reading through the null pointer.
TEST(CString, NullTextWithPositiveLengthIsReportedAndGivesTheEmptyString) {
  struct Case {
    char const *name;
    void (*run)(CTOV_CString &);
  } const cases[] = {
      {"(char const*, 5)",
       [](CTOV_CString &s) {
         s.~CTOV_CString();
         ::new (&s) CTOV_CString(static_cast<char const *>(nullptr), 5);
       }},
      {"(char*, 5)",
       [](CTOV_CString &s) {
         s.~CTOV_CString();
         ::new (&s) CTOV_CString(static_cast<char *>(nullptr), 5);
       }},
      {"Set(null, 5)", [](CTOV_CString &s) { s.Set(nullptr, 5); }},
      {"Set(null, 1)", [](CTOV_CString &s) { s.Set(nullptr, 1); }},
      {"Init(null, 5)",
       [](CTOV_CString &s) {
         std::free(s.m_pszText); // Init releases nothing
         s.Init(nullptr, 5);
       }},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    CTOV_CString s("before");
    mcltest::AssertCapture cap;
    c.run(s);
    EXPECT_EQ(content(s), "");
    mcltest::expectReports(cap, {"pch != NULL"}, kFile);
    s = "usable"; // still a sound string
    EXPECT_EQ(content(s), "usable");
  }
  // Without a positive length the text is not read, so null is no fault.
  mcltest::AssertCapture cap;
  CTOV_CString z(static_cast<char const *>(nullptr), 0);
  z.Set(nullptr, -3);
  EXPECT_EQ(content(z), "");
  EXPECT_EQ(cap.count(), 0u);
}

TEST(CString, ExplicitLengthKeepsNulBytesOtherSourcesStopAtThem) {
  CTOV_CString withNul("a\0b", 3);
  EXPECT_EQ(content(withNul), std::string("a\0b", 3));
  CTOV_CString copy(withNul);
  CTOV_CString assigned;
  assigned = withNul;
  CTOV_CString appended;
  appended += withNul;
  for (CTOV_CString *s : {&copy, &assigned, &appended})
    EXPECT_EQ(content(*s), "a");
  CTOV_CString u(reinterpret_cast<unsigned char const *>("uc"));
  EXPECT_EQ(content(u), "uc");
}

TEST(CString, ConcatRules) {
  CTOV_CString s("ab");
  char *before = s.m_pszText;
  s.Concat(nullptr, 4);
  s.Concat("xy", 0);
  s.Concat(static_cast<char const *>(nullptr));
  EXPECT_EQ(s.m_pszText, before);
  EXPECT_EQ(s.m_len, 2);
  s.Concat("xy", 1);
  EXPECT_EQ(content(s), "abx");
  s.Concat("\0z", 2);
  EXPECT_EQ(content(s), std::string("abx\0z", 5));
}

TEST(CString, SelfAppendAssignAndSet) {
  CTOV_CString s("ab");
  s += s;
  EXPECT_EQ(content(s), "abab");
  CTOV_CString &alias = s;
  s = alias;
  EXPECT_EQ(content(s), "abab");
  s = s.m_pszText;
  EXPECT_EQ(content(s), "abab");
  s = s.m_pszText + 1; // a text inside the buffer
  EXPECT_EQ(content(s), "bab");
  s.Concat(s.m_pszText + 1, 2); // appending part of itself
  EXPECT_EQ(content(s), "babab");

  CTOV_CString line("line\n");
  line.Set(line.m_pszText, line.m_len - 1);
  EXPECT_EQ(content(line), "line");
  line.Empty();
  EXPECT_EQ(content(line), "");
}

// Replacing a content moves between every kind of length: from and to the
// empty string, short and long texts, growing, shrinking and the same
// length. Each replacement gives exactly the new bytes and a terminated
// buffer, through every replacing operation.
TEST(CString, ReplacingKeepsTheExactContentAcrossLengths) {
  std::string const lengths[] = {
      "",
      "a",
      std::string(15, 'b'),
      std::string(16, 'c'),
      std::string(17, 'd'),
      std::string(300, 'e'),
      std::string(5000, 'f'),
      std::string(16, 'g'), // the same length as an earlier text
  };
  for (std::string const &from : lengths)
    for (std::string const &to : lengths) {
      SCOPED_TRACE(std::to_string(from.size()) + " -> " +
                   std::to_string(to.size()));
      CTOV_CString a(from.c_str()), b(from.c_str()), c(from.c_str());
      a = to.c_str();
      b.Set(to.data(), int(to.size()));
      CTOV_CString const src(to.c_str());
      c = src;
      EXPECT_EQ(content(a), to);
      EXPECT_EQ(content(b), to);
      EXPECT_EQ(content(c), to);
      EXPECT_EQ(content(src), to); // the source is untouched
    }
}

TEST(CString, Find) {
  struct Case {
    char const *text;
    char const *pattern; // null: search for the character ch
    char ch;
    int expected;
  } const cases[] = {
      {"abcb", nullptr, 'b', 1}, {"abcb", nullptr, 'z', -1},
      {"abcb", "cb", 0, 2},      {"abcb", "", 0, -1},
      {"abc", nullptr, '\0', 3}, {"", nullptr, '\0', -1},
      {"", nullptr, 'a', -1},    {"abcabc", "ca", 0, 2},
      {"abc", "abcd", 0, -1},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + (c.pattern ? c.pattern : "ch"));
    CTOV_CString s(c.text);
    EXPECT_EQ(c.pattern ? s.Find(c.pattern) : s.Find(c.ch), c.expected);
  }
  CTOV_CString s("abc");
  EXPECT_EQ(s.Find(static_cast<char const *>(nullptr)), -1);
  CTOV_CString nul("a\0b", 3);
  EXPECT_EQ(nul.Find('b'), -1); // search stops at the first NUL
}

TEST(CString, CompareAndRelations) {
  EXPECT_EQ(CTOV_CString().Compare(static_cast<char const *>(nullptr)), 0);
  EXPECT_EQ(CTOV_CString("abc").Compare(static_cast<char const *>(nullptr)), 3);
  EXPECT_LT(CTOV_CString("abc").Compare("abd"), 0);
  EXPECT_GT(CTOV_CString("abc").Compare("ab"), 0);
  EXPECT_GT(CTOV_CString("\xE9").Compare("a"), 0); // bytes are unsigned

  CTOV_CString ab("ab"), abc("abc"), b("b"), x("x"), y("y"), e1, e2;
  // Each relation answers exactly 1 or 0.
  EXPECT_EQ(ab < abc, 1);
  EXPECT_EQ(abc <= abc, 1);
  EXPECT_EQ(b > abc, 1);
  EXPECT_EQ(b >= b, 1);
  EXPECT_EQ(x != y, 1);
  EXPECT_EQ(e1 == e2, 1);
  EXPECT_EQ(abc < ab, 0);
  EXPECT_EQ(x == y, 0);
  EXPECT_EQ(abc > abc, 0);
  EXPECT_EQ(abc >= b, 0);
  EXPECT_EQ(b <= abc, 0);
  EXPECT_EQ(e1 != e2, 0);
}

TEST(CString, StringViewKeepsEveryByte) {
  using namespace std::string_view_literals;
  CTOV_CString s("a\0b"sv);
  EXPECT_EQ(content(s), std::string("a\0b", 3));
  std::string_view v = s;
  EXPECT_EQ(v, "a\0b"sv);
  EXPECT_EQ(v.data(), s.m_pszText); // a view, not a copy
  s += "\0c"sv;
  EXPECT_EQ(content(s), std::string("a\0b\0c", 5));
  s = std::string_view(s).substr(2); // a view into its own buffer
  EXPECT_EQ(content(s), std::string("b\0c", 3));
  s = std::string_view();
  EXPECT_EQ(content(s), "");
  std::string fromStd = std::string(CTOV_CString("std"));
  EXPECT_EQ(fromStd, "std");
}

// The relations with a std::string_view and with a C string follow
// Compare: each side up to its first NUL, bytes unsigned, either operand
// order. The expected sign is checked through all six relations.
TEST(CString, RelationsWithViewsAndTexts) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view str; // the string's bytes (made with their length)
    std::string_view view;
    int sign; // of the string against the view
  } const cases[] = {
      {"abc"sv, "abc"sv, 0},         {""sv, ""sv, 0},
      {""sv, std::string_view(), 0}, {"ab"sv, "abc"sv, -1},
      {"abd"sv, "abc"sv, 1},         {""sv, "a"sv, -1},
      {"\xE9"sv, "z"sv, 1},   // unsigned bytes on every host
      {"a\0zzz"sv, "a"sv, 0}, // the string's text ends at its NUL
      {"a"sv, "a\0zzz"sv, 0}, // and so does the view's
      {"a\0b"sv, "a\0c"sv, 0},       {"a\0b"sv, "ab"sv, -1},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "string '" << std::string(c.str) << "' view '"
                 << std::string(c.view) << "'");
    CTOV_CString const s(c.str);
    EXPECT_EQ(s == c.view, c.sign == 0);
    EXPECT_EQ(s != c.view, c.sign != 0);
    EXPECT_EQ(s < c.view, c.sign < 0);
    EXPECT_EQ(s > c.view, c.sign > 0);
    EXPECT_EQ(s <= c.view, c.sign <= 0);
    EXPECT_EQ(s >= c.view, c.sign >= 0);
    EXPECT_EQ(c.view == s, c.sign == 0);
    EXPECT_EQ(c.view != s, c.sign != 0);
    EXPECT_EQ(c.view<s, c.sign> 0);
    EXPECT_EQ(c.view > s, c.sign < 0);
    EXPECT_EQ(c.view <= s, c.sign >= 0);
    EXPECT_EQ(c.view >= s, c.sign <= 0);
    // A std::string compares through its view.
    std::string const str(c.view);
    EXPECT_EQ(s == str, c.sign == 0);
    EXPECT_EQ(str<s, c.sign> 0);
    // A C string of the view's text: the same order as Compare.
    char const *psz = str.c_str();
    int const nCompare = s.Compare(psz);
    EXPECT_EQ(nCompare < 0 ? -1 : (nCompare > 0 ? 1 : 0), c.sign);
    EXPECT_EQ(s == psz, c.sign == 0);
    EXPECT_EQ(s < psz, c.sign < 0);
    EXPECT_EQ(s >= psz, c.sign >= 0);
    EXPECT_EQ(psz == s, c.sign == 0);
    EXPECT_EQ(psz > s, c.sign < 0);
    EXPECT_EQ(psz <= s, c.sign >= 0);
  }
  // A null text compares as Compare(null) does: equal to the empty string
  // only.
  char const *null = nullptr;
  EXPECT_EQ(CTOV_CString() == null, 1);
  EXPECT_EQ(CTOV_CString("a") > null, 1);
  EXPECT_EQ(null < CTOV_CString("a"), 1);
  EXPECT_EQ(null != CTOV_CString(), 0);
}

TEST(CString, HashFollowsEquality) {
  using namespace std::string_view_literals;
  std::hash<CTOV_CString> const h;
  EXPECT_EQ(h(CTOV_CString("alpha")), std::hash<std::string_view>()("alpha"));
  // Equal under == (the text ends at the first NUL), so equal hashes.
  CTOV_CString const withNul("a\0b"sv), plain("a");
  ASSERT_EQ(withNul == plain, 1);
  EXPECT_EQ(h(withNul), h(plain));

  std::unordered_map<CTOV_CString, int> map;
  map[CTOV_CString("one")] = 1;
  map[CTOV_CString("two")] = 2;
  map[CTOV_CString("one\0ignored"sv)] = 11; // the same key as "one"
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(CTOV_CString("one")), 11);
  EXPECT_EQ(map.at(CTOV_CString("two")), 2);
  EXPECT_EQ(map.count(CTOV_CString("three")), 0u);
}

TEST(CString, WritesEveryByteToAStream) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view str;
  } const cases[] = {{""sv}, {"plain"sv}, {"a\0b"sv}, {"\xE9\n\t"sv}};
  for (Case const &c : cases) {
    SCOPED_TRACE(std::string(c.str));
    std::ostringstream os;
    os << CTOV_CString(c.str) << '|';
    EXPECT_EQ(os.str(), std::string(c.str) + "|");
  }
  std::ostringstream os;
  os << std::setw(6) << std::setfill('.') << CTOV_CString("ab") << '|'
     << std::left << std::setw(4) << CTOV_CString("cd") << '|';
  EXPECT_EQ(os.str(), "....ab|cd..|");
}

TEST(CString, GetAtReportsOutOfRangeAndReadsNothingOutside) {
  mcltest::AssertCapture cap;
  CTOV_CString s("abc");
  EXPECT_EQ(s.GetAt(2), 'c');
  EXPECT_EQ(s[0], 'a');
  EXPECT_EQ(cap.count(), 0u);

  EXPECT_EQ(s.GetAt(-1), '\0');
  mcltest::expectReports(cap, {"nIndex >= 0"}, kFile);
  cap.clear();
  EXPECT_EQ(s.GetAt(3), '\0');
  mcltest::expectReports(cap, {"nIndex < m_len"}, kFile);
  cap.clear();
  EXPECT_EQ(s[1000000], '\0');
  mcltest::expectReports(cap, {"nIndex < m_len"}, kFile);
}

} // namespace

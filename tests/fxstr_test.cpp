// The platform string: owned copies, the empty text, comparison.
#include <string>

#include <gtest/gtest.h>
#include <platform/fxstr.h>

namespace {

TEST(FxStr, EmptyInEveryForm) {
  fxStr a(0), b;
  EXPECT_STREQ(a.c_str(), "");
  EXPECT_EQ(a.length(), 0u);
  EXPECT_TRUE(a == "");
  // Null compares equal to an empty string here, but unequal to the non-empty "ab" in
  // ComparesWholeTexts.
  EXPECT_TRUE(b == nullptr);
  EXPECT_FALSE(a == "x");

  fxStr s;
  s = "text";
  // The cast gives the null a character pointer type. Assigning it over "text" must leave the
  // empty string, just as assigning "" does below.
  s = static_cast<char const *>(nullptr);
  EXPECT_TRUE(s == "");
  s = "text";
  s = "";
  EXPECT_EQ(s.length(), 0u);
}

TEST(FxStr, KeepsItsOwnCopy) {
  char buf[] = "abc";
  fxStr s;
  s = buf;
  buf[0] = 'X';
  EXPECT_STREQ(s.c_str(), "abc");
  EXPECT_NE(s.c_str(), buf);
  EXPECT_EQ(s.length(), 3u);

  fxStr copy(s), assigned;
  assigned = s;
  s = "changed";
  EXPECT_STREQ(copy.c_str(), "abc");
  EXPECT_STREQ(assigned.c_str(), "abc");
  // Equal texts at different addresses show that the copy constructor and the assignment each made
  // a block of their own.
  EXPECT_NE(copy.c_str(), assigned.c_str());
}

TEST(FxStr, AssignsFromItself) {
  fxStr s;
  s = "abcdef";
  fxStr &alias = s;
  s = alias;
  EXPECT_STREQ(s.c_str(), "abcdef");
  // The source lies in the block being replaced, so it has to be read before that block is freed
  // or overwritten. Skipping two characters of "abcdef" leaves "cdef".
  s = s.c_str() + 2; // a text inside the string's own block
  EXPECT_STREQ(s.c_str(), "cdef");
}

TEST(FxStr, ComparesWholeTexts) {
  fxStr s;
  s = "ab";
  struct {
    char const *text;
    // "a" and "abc" differ from "ab" only in length, so a comparison that stops at the shorter
    // text would fail here.
    bool equal;
  } const cases[] = {{"ab", true}, {"a", false},  {"abc", false},
                     {"", false},  {"AB", false}, {nullptr, false}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(s == c.text, c.equal ? 1 : 0);
  }
  // 0xE9 is negative where char is signed, yet it must count as one ordinary character.
  std::string high(1, char(0xE9));
  s = high.c_str();
  EXPECT_TRUE(s == high.c_str());
  EXPECT_EQ(s.length(), 1u);
}

TEST(FxStr, LongTextsSurviveCopies) {
  std::string big(100000, 'q');
  big[5000] = 'r';
  fxStr s;
  s = big.c_str();
  fxStr copy(s);
  EXPECT_EQ(copy.length(), big.size());
  EXPECT_TRUE(copy == big.c_str());
}

} // namespace

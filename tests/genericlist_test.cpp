// The platform list: order, positions outside the elements, growth.
#include <vector>

#include <gtest/gtest.h>
#include <platform/genericlist.h>

namespace {

int cells[16];
// Elements are compared by address only, and i must stay within 0 to 15.
void *p(int i) { return &cells[i]; }

std::vector<void *> items(GenericList const &l) {
  std::vector<void *> out;
  for (long i = 0; i < l.count; ++i)
    out.push_back(l.findItem(i));
  return out;
}

TEST(GenericList, KeepsOrderThroughEveryChange) {
  GenericList l;
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(l.findItem(0), nullptr);
  l.append(p(1));
  l.append(p(3));
  EXPECT_EQ(l.insertAt(1, p(2)), 1);
  EXPECT_EQ(l.insertAt(0, p(0)), 1);
  // The list holds four elements by now, so position 4 equals count.
  EXPECT_EQ(l.insertAt(4, p(4)), 1); // the end itself appends
  EXPECT_EQ(items(l), (std::vector<void *>{p(0), p(1), p(2), p(3), p(4)}));
  EXPECT_EQ(l.remove(0), 1);
  // Positions shift after each removal: with p(0) gone, position 3 is p(4), and position 1 is then
  // p(2).
  EXPECT_EQ(l.remove(3), 1);
  EXPECT_EQ(l.remove(1), 1);
  EXPECT_EQ(items(l), (std::vector<void *>{p(1), p(3)}));
  l.append(nullptr); // null is an ordinary element
  EXPECT_EQ(l.count, 3);
  // findItem also returns null for a position outside the list, so only the count above proves
  // that the null was stored.
  EXPECT_EQ(l.findItem(2), nullptr);
  l.clear();
  EXPECT_EQ(l.count, 0);
  l.append(p(5)); // usable again after clear
  EXPECT_EQ(items(l), (std::vector<void *>{p(5)}));
}

TEST(GenericList, PositionsOutsideTheElementsChangeNothing) {
  GenericList l;
  l.append(p(0));
  l.append(p(1));
  // Position 2 is left out because it equals count, where insertAt would append. It is tested
  // after the loop for findItem and remove, which must refuse it.
  long const outside[] = {-1, 3, 100, -1000000};
  for (long pos : outside) {
    SCOPED_TRACE(pos);
    EXPECT_EQ(l.insertAt(pos, p(9)), 0);
    EXPECT_EQ(l.findItem(pos), nullptr);
    EXPECT_EQ(l.remove(pos), 0);
    EXPECT_EQ(items(l), (std::vector<void *>{p(0), p(1)}));
  }
  EXPECT_EQ(l.findItem(2), nullptr);
  EXPECT_EQ(l.remove(2), 0);
  EXPECT_EQ(l.count, 2);

  GenericList empty;
  EXPECT_EQ(empty.remove(0), 0);
  EXPECT_EQ(empty.count, 0);
}

TEST(GenericList, GrowsAcrossManyAppendsAndInserts) {
  GenericList l;
  std::vector<void *> expect;
  for (int i = 0; i < 5000; ++i) {
    l.append(p(i % 16));
    expect.push_back(p(i % 16));
  }
  for (int i = 0; i < 300; ++i) {
    // The highest position is 299 * 7 = 2093, well inside the 5000 elements, so each insert has to
    // move a tail. The vector gets the same changes and serves as the reference.
    l.insertAt(i * 7, p(15 - i % 16));
    expect.insert(expect.begin() + i * 7, p(15 - i % 16));
  }
  EXPECT_EQ(l.count, long(expect.size()));
  EXPECT_EQ(items(l), expect);
  // Half of count is a valid position down to the last element, where 1 / 2 gives 0. The loop ends
  // only if each remove lowers count.
  while (l.count)
    l.remove(l.count / 2);
  EXPECT_EQ(l.findItem(0), nullptr);
}

} // namespace

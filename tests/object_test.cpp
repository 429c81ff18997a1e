// The object root, the runtime-class record and the address checks.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <mcl/exception.h>
#include <mcl/object.h>

namespace {

// Counts destructions so that the root's destructor can be seen to run.
struct Counted : CTOV_CObject {
  static int destroyed;
  ~Counted() override { ++destroyed; }
};
int Counted::destroyed = 0;

TEST(Object, LibraryObjectsHaveNoRuntimeClass) {
  CTOV_CObject o;
  CTOV_CException e;
  CTOV_CArchiveException ae(3, nullptr);
  EXPECT_EQ(o.GetRuntimeClass(), nullptr);
  EXPECT_EQ(e.GetRuntimeClass(), nullptr);
  EXPECT_EQ(ae.GetRuntimeClass(), nullptr);
  EXPECT_EQ(o.m_pOwnedBlock, nullptr);
}

TEST(Object, SerializePrintsItsLineOncePerCall) {
  CTOV_CObject o;
  testing::internal::CaptureStdout();
  // The root never touches the archive, so any reference will do here.
  o.Serialize(*reinterpret_cast<CTOV_CArchive *>(&o));
  o.Serialize(*reinterpret_cast<CTOV_CArchive *>(&o));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CObject Serialize NYI\nCObject Serialize NYI\n");
}

TEST(Object, OwnedBlockIsReleasedAndNeverShared) {
  Counted::destroyed = 0;
  {
    Counted a;
    a.m_pOwnedBlock = static_cast<unsigned char *>(std::malloc(16));
    CTOV_CObject copy(a);
    EXPECT_EQ(copy.m_pOwnedBlock, nullptr);
    CTOV_CObject assigned;
    assigned = a;
    EXPECT_EQ(assigned.m_pOwnedBlock, nullptr);
    EXPECT_NE(a.m_pOwnedBlock, nullptr);
  } // a frees its block once; the sanitizer build catches a double free
  EXPECT_EQ(Counted::destroyed, 1);
}

TEST(Object, AddressChecksAlwaysHold) {
  EXPECT_EQ(AfxIsValidAddress(nullptr, 0, 0), 1);
  EXPECT_EQ(AfxIsValidAddress(nullptr, 100), 1);
  EXPECT_EQ(AfxIsValidString(nullptr), 1);
  EXPECT_EQ(AfxIsValidString("x", -1), 1);
}

TEST(RuntimeClass, DerivationFollowsTheBaseChain) {
  CTOV_CRuntimeClass base{"Base", 0, 1, nullptr, nullptr, nullptr};
  CTOV_CRuntimeClass mid{"Mid", 0, 1, nullptr, &base, nullptr};
  CTOV_CRuntimeClass leaf{"Leaf", 0, 1, nullptr, &mid, nullptr};
  CTOV_CRuntimeClass other{"Other", 0, 1, nullptr, nullptr, nullptr};
  EXPECT_EQ(leaf.IsDerivedFrom(&base), 1);
  EXPECT_EQ(leaf.IsDerivedFrom(&leaf), 1);
  EXPECT_EQ(base.IsDerivedFrom(&leaf), 0);
  EXPECT_EQ(leaf.IsDerivedFrom(&other), 0);
  EXPECT_EQ(leaf.CreateObject(), nullptr);
}

} // namespace

// The object array: order of pointers, multi-element changes, copies, and
// its stored form of 4 + 8 x count bytes.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

#include <mcl/mcl_carccore.h>

#include "archive_io.h"
#include "capture.h"

namespace {

using mcltest::Bytes;
using mcltest::loadWith;
using mcltest::storeWith;

// Counts the destructions of the objects that the arrays point to.
struct Element : CTOV_CObject {
  static int destroyed;
  ~Element() override { ++destroyed; }
};
int Element::destroyed = 0;

std::vector<CTOV_CObject *> elements(CTOV_CObArray const &a) {
  std::vector<CTOV_CObject *> out;
  for (int i = 0; i < a.GetSize(); ++i)
    out.push_back(a[i]);
  return out;
}

class ObArray : public testing::Test {
protected:
  void SetUp() override { Element::destroyed = 0; }
  // Fills the array with the given objects, in order.
  static void fill(CTOV_CObArray &arr, std::vector<CTOV_CObject *> const &v) {
    for (CTOV_CObject *p : v)
      arr.InsertAt(arr.GetSize(), p);
  }
  Element a, b, c, d, x, y, z;
  using V = std::vector<CTOV_CObject *>;
};

TEST_F(ObArray, InsertAtRepeatsOnePointer) {
  struct {
    int count;
    std::size_t size;
  } const cases[] = {{3, 3}, {1, 1}, {0, 0}, {-1, 0}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.count);
    CTOV_CObArray arr;
    arr.InsertAt(0, &a, c.count);
    EXPECT_EQ(elements(arr), V(c.size, &a));
  }
  CTOV_CObArray arr;
  fill(arr, {&a, &b});
  arr.InsertAt(1, &x, 2);
  EXPECT_EQ(elements(arr), (V{&a, &x, &x, &b}));
  arr.InsertAt(5, &y, 1); // beyond the end: nothing changes
  arr.InsertAt(-1, &y, 1);
  EXPECT_EQ(elements(arr), (V{&a, &x, &x, &b}));
  EXPECT_EQ(arr[4], nullptr);
  EXPECT_EQ(arr[-1], nullptr);
}

TEST_F(ObArray, RemoveAtLeavesTheObjectsAlive) {
  CTOV_CObArray arr;
  fill(arr, {&a, &b, &c, &d});
  arr.RemoveAt(1, 0);
  arr.RemoveAt(1, -1);
  EXPECT_EQ(arr.GetSize(), 4);
  arr.RemoveAt(1, 2);
  EXPECT_EQ(elements(arr), (V{&a, &d}));
  EXPECT_EQ(Element::destroyed, 0);
  arr.RemoveAt(1, 5); // runs past the end: removes what is there
  EXPECT_EQ(elements(arr), (V{&a}));
  arr.RemoveAt(3, 1);
  EXPECT_EQ(elements(arr), (V{&a}));
  arr.RemoveAt(1, INT_MAX);     // stops where nothing is left to remove
  arr.InsertAt(2, &b, INT_MAX); // refused at once: index beyond the end
  EXPECT_EQ(elements(arr), (V{&a}));
}

TEST_F(ObArray, AppendInsertAndCopyArrays) {
  CTOV_CObArray ab, one, none, xy;
  fill(ab, {&a, &b});
  fill(one, {&z});
  fill(xy, {&x, &y});
  EXPECT_EQ(ab.Append(one), 3);
  EXPECT_EQ(elements(ab), (V{&a, &b, &z}));
  EXPECT_EQ(ab.Append(none), 3);

  CTOV_CObArray self;
  fill(self, {&a, &b});
  EXPECT_EQ(self.Append(self), 4);
  EXPECT_EQ(elements(self), (V{&a, &b, &a, &b}));

  CTOV_CObArray target;
  fill(target, {&a, &b});
  target.InsertAt(1, &xy);
  EXPECT_EQ(elements(target), (V{&a, &x, &y, &b}));
  target.InsertAt(0, static_cast<CTOV_CObArray *>(nullptr));
  target.InsertAt(9, &xy); // beyond the end: nothing changes
  EXPECT_EQ(target.GetSize(), 4);

  CTOV_CObArray mirror;
  fill(mirror, {&a, &b, &c});
  mirror.InsertAt(1, &mirror); // its own elements, in their old order
  EXPECT_EQ(elements(mirror), (V{&a, &a, &b, &c, &b, &c}));

  CTOV_CObArray three;
  fill(three, {&a, &b, &c});
  three.Copy(xy);
  EXPECT_EQ(elements(three), (V{&x, &y}));
  three.Copy(three);
  EXPECT_EQ(elements(three), (V{&x, &y}));
  three.Copy(none);
  EXPECT_EQ(three.GetSize(), 0);
  EXPECT_EQ(Element::destroyed, 0);
}

TEST_F(ObArray, DestroyingTheArrayLeavesItsElements) {
  {
    CTOV_CObArray arr;
    fill(arr, {&a, &b, &a});
  }
  EXPECT_EQ(Element::destroyed, 0);
}

TEST_F(ObArray, StoresFourPlusEightBytesPerElement) {
  CTOV_CObArray empty, two;
  fill(two, {&a, &b});
  std::string out = "unset";
  EXPECT_EQ(storeWith([&](CTOV_CArchive &ar) { empty.Serialize(ar); }, &out),
            (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(out, ""); // the array does not call the root's Serialize
  Bytes stored = storeWith([&](CTOV_CArchive &ar) { two.Serialize(ar); });
  Bytes expect = {0, 0, 0, 2};
  expect.resize(20, 0); // two element records of eight zero bytes
  EXPECT_EQ(stored, expect);

  CTOV_CObArray one;
  fill(one, {&c});
  EXPECT_FALSE(
      loadWith(stored, [&](CTOV_CArchive &ar) { one.Serialize(ar); }).raised);
  ASSERT_EQ(one.GetSize(), 3);
  EXPECT_EQ(one[0], &c);
  for (int i = 1; i < 3; ++i) {
    ASSERT_NE(one[i], nullptr);
    EXPECT_EQ(one[i]->GetRuntimeClass(), nullptr);
    EXPECT_EQ(one[i]->m_pOwnedBlock, nullptr);
    delete one[i]; // loaded elements belong to the caller
  }
}

TEST_F(ObArray, LoadingIgnoresRecordContent) {
  Bytes stream = {0, 0, 0, 1};
  for (int i = 0; i < 8; ++i)
    stream.push_back(static_cast<unsigned char>(0xF0 + i));
  CTOV_CObArray arr;
  EXPECT_FALSE(
      loadWith(stream, [&](CTOV_CArchive &ar) { arr.Serialize(ar); }).raised);
  ASSERT_EQ(arr.GetSize(), 1);
  EXPECT_EQ(arr[0]->m_pOwnedBlock, nullptr);
  delete arr[0];
}

// Streams that end inside an object array's count or records, each with
// the detail text of the end of the stream it meets: inside the count, or
// the count claimed, the element reached, the bytes of it that remained,
// where it began and the file.
struct ShortObArrayStream {
  char const *what;
  Bytes bytes;
  char const *detail;
};
std::vector<ShortObArrayStream> shortObArrayStreams() {
  Bytes three = {0, 0, 0, 3};
  three.resize(4 + 3 * 8, 0);
  return {
      {"no count",
       {},
       "the stream ended inside an object array's element count: 4 bytes "
       "needed, 0 remained, at byte offset 0 in \"mem\""},
      {"count cut",
       {0, 0},
       "the stream ended inside an object array's element count: 4 bytes "
       "needed, 2 remained, at byte offset 0 in \"mem\""},
      {"record cut", Bytes(three.begin(), three.begin() + 4 + 8 + 5),
       "an object array claims 3 elements, but the stream ended inside "
       "element 2: 8 bytes needed, 5 remained, at byte offset 12 in \"mem\""},
      {"records missing", Bytes(three.begin(), three.begin() + 4 + 16),
       "an object array claims 3 elements, but the stream ended inside "
       "element 3: 8 bytes needed, 0 remained, at byte offset 20 in \"mem\""},
      {"count of 4 billion",
       {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
       "an object array claims 4294967295 elements, but the stream ended "
       "inside element 2: 8 bytes needed, 0 remained, at byte offset 12 in "
       "\"mem\""},
  };
}

TEST_F(ObArray, ShortStreamsRaiseAndKeepThePreviousElements) {
  for (auto const &c : shortObArrayStreams()) {
    SCOPED_TRACE(c.what);
    CTOV_CObArray arr;
    fill(arr, {&a});
    mcltest::RaiseResult r =
        loadWith(c.bytes, [&](CTOV_CArchive &ar) { arr.Serialize(ar); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
    EXPECT_FALSE(r.hasName);
    // The objects made before the end were deleted (the sanitizer build
    // would report them), and the array holds what it held.
    EXPECT_EQ(elements(arr), (V{&a}));
  }
}

static_assert(
    std::is_same_v<
        std::iterator_traits<CTOV_CObArray::const_iterator>::iterator_category,
        std::input_iterator_tag> &&
        std::is_same_v<
            std::iterator_traits<CTOV_CObArray::const_iterator>::value_type,
            CTOV_CObject *>,
    "the object array's iterator has the standard iterator types");

TEST_F(ObArray, ConstRangeFillsContainersAndGoesToAlgorithms) {
  CTOV_CObArray arr;
  fill(arr, {&a, &b, &a, &c});
  CTOV_CObArray const &view = arr;
  V const filled(view.begin(), view.end());
  EXPECT_EQ(filled, elements(arr));
  V looped;
  for (CTOV_CObject *p : view)
    looped.push_back(p);
  EXPECT_EQ(looped, (V{&a, &b, &a, &c}));

  EXPECT_EQ(std::count(view.begin(), view.end(), &a), 2);
  EXPECT_EQ(std::count_if(view.begin(), view.end(),
                          [&](CTOV_CObject *p) { return p != &a; }),
            2);
  auto found = std::find_if(view.begin(), view.end(),
                            [&](CTOV_CObject *p) { return p == &c; });
  ASSERT_TRUE(found != view.end());
  EXPECT_EQ(*found, &c);
  EXPECT_TRUE(++found == view.end()); // &c is the last element
  EXPECT_TRUE(std::find(view.begin(), view.end(), &d) == view.end());

  auto it = view.begin();
  EXPECT_EQ(*it++, &a); // the post-increment yields the element it passed
  EXPECT_EQ(*it, &b);

  CTOV_CObArray const empty;
  EXPECT_TRUE(V(empty.begin(), empty.end()).empty());
}

// A stream that ends inside the count, or holds fewer records than its
// count claims, says so, by each road a raise takes; the code and the null
// name stay those of the end of the stream, and the array what it was.
TEST_F(ObArray, ShortStreamsSayWhatEndedWhere) {
  for (auto const &c : shortObArrayStreams()) {
    SCOPED_TRACE(c.what);
    CTOV_CObArray arr;
    fill(arr, {&a});
    mcltest::expectLoadFailure(
        c.bytes, [&](CTOV_CArchive &ar) { arr.Serialize(ar); },
        CTOV_CArchiveException::endOfFile, nullptr, c.detail);
    EXPECT_EQ(elements(arr), (V{&a}));
  }
}

TEST(ObArrayIteration, RangeForVisitsTheElementsInOrder) {
  CTOV_CObject a, b;
  CTOV_CObArray arr;
  for (CTOV_CObject *p : arr) // empty
    ADD_FAILURE() << p;
  arr.InsertAt(0, &a);
  arr.InsertAt(1, &b, 2);
  std::vector<CTOV_CObject *> seen;
  for (CTOV_CObject *p : arr)
    seen.push_back(p);
  EXPECT_EQ(seen, (std::vector<CTOV_CObject *>{&a, &b, &b}));
}

} // namespace

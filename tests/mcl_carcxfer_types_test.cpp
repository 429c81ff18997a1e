// Transfer of the standard types and of the library's own value types: each
// form writes the bytes of the value operators it is built from, loads back
// to an equal value (floating-point bits exactly), keeps its documented
// state when a load fails, and bounds what a lying count costs; a type its
// user cannot change becomes transferable through a free Serialize.
#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <deque>
#include <forward_list>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <mcl/mcl_carcxfer.h>
#include <mcl/mcl_carcxfer_assoc.h>
#include <mcl/mcl_carcxfer_chrono.h>
#include <mcl/mcl_carcxfer_scalar.h>
#include <mcl/mcl_carcxfer_seq.h>
#include <mcl/mcl_carcxfer_utility.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/time.h>

#include "archive_io.h"
#include "capture.h"
#include "transfer_kinds.h"

// A type from a library its user cannot change: no Serialize member, no
// base class. The free Serialize below, found by argument-dependent lookup,
// makes it transferable wherever it is nested.
namespace thirdparty {
// Its fields cover an 8-byte, a 4-byte and a variable-length value, so a misplaced or mis-sized
// member shifts the bytes after it. Equality lets the tests compare loaded values, and the
// ordering makes the struct usable as a std::set key.
struct Point {
  double x = 0;
  std::int32_t y = 0;
  std::string label;
  bool operator==(Point const &o) const {
    return x == o.x && y == o.y && label == o.label;
  }
  // Lexicographic order over the same three members that equality compares, so two points are
  // equivalent in a std::set exactly when they are equal. A NaN in x would break that, because it
  // compares as neither less nor greater.
  bool operator<(Point const &o) const {
    return std::tie(x, y, label) < std::tie(o.x, o.y, o.label);
  }
};
// One function serves both directions, so the argument order is the stream format. storePoint
// repeats this order by hand, and changing one without the other makes the byte comparison fail.
inline void Serialize(CTOV_CArchive &ar, Point &p) {
  Transfer(ar, p.x, p.y, p.label);
}
} // namespace thirdparty

// The same for a type of the global namespace, whose Serialize lies beside
// it.
struct GlobalPair {
  // Each 16-bit member takes four bytes in the stream, as the expected bytes in kinds() show: the
  // pair 1 and 0xFFFF is written as two unsigned longs.
  std::uint16_t a = 0;
  std::uint16_t b = 0;
  bool operator==(GlobalPair const &o) const { return a == o.a && b == o.b; }
};
// Uses the chained operator form, which Point's Serialize does not, so both ways of writing a
// Serialize body are exercised. The chain runs from left to right, which puts a before b in the
// stream.
void Serialize(CTOV_CArchive &ar, GlobalPair &p) { ar &p.a &p.b; }

// A third-party type whose Serialize lies in the global namespace, as the
// header's example writes it: found through the archive's namespace.
namespace geo {
struct LatLon {
  double lat, lon;
  bool operator==(LatLon const &o) const {
    return lat == o.lat && lon == o.lon;
  }
};
} // namespace geo
inline void Serialize(CTOV_CArchive &ar, geo::LatLon &p) {
  Transfer(ar, p.lat, p.lon);
}

namespace {

using mcltest::Bytes;
using mcltest::Kind;
using mcltest::loadWith;
using mcltest::storedKind;
using mcltest::storeWith;
using UL = unsigned long;
using UC = unsigned char;

// Copies the representation instead of converting the value: 1.5f gives 0x3FC00000, where a cast
// would give 1. NaN payloads and the sign of zero survive, and memcpy avoids the undefined
// behaviour of reading a float through an integer pointer.
std::uint32_t bitsOf(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
std::uint64_t bitsOf(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}
// The inverse of bitsOf. It builds values that have no literal, such as a NaN with a chosen
// payload.
float floatOf(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
double doubleOf(std::uint64_t u) {
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// The existing forms the new ones are built from.
void store64(CTOV_CArchive &ar, std::uint64_t u) {
  // The high half goes first. Narrowing to 32 bits before widening to unsigned long keeps the
  // upper half out of the second value where unsigned long has 64 bits. For example,
  // 0x7FF0000000000ABC is written as 0x7FF00000 and then 0x00000ABC.
  ar << UL(std::uint32_t(u >> 32)) << UL(std::uint32_t(u));
}
void storeText(CTOV_CArchive &ar, std::string const &s) {
  // The length is passed explicitly instead of being found from a terminator, because a
  // std::string may hold null characters. The cast to int limits this helper to texts shorter than
  // 2^31.
  ar << CTOV_CString(s.data(), int(s.size()));
}
void storeFloat(CTOV_CArchive &ar, float f) { ar << UL(bitsOf(f)); }
void storeDouble(CTOV_CArchive &ar, double d) { store64(ar, bitsOf(d)); }
void storePoint(CTOV_CArchive &ar, thirdparty::Point const &p) {
  storeDouble(ar, p.x);
  // Going through uint32_t stops a negative y from being sign-extended into a 64-bit unsigned
  // long: -4 becomes 0xFFFFFFFC on every platform.
  ar << UL(std::uint32_t(p.y));
  storeText(ar, p.label);
}

// A C array has no copy: its kind stores and loads one of its own.
Kind intCArrayKind() {
  Kind k;
  k.name = "int[2][3]";
  // Static storage lets the captureless lambdas below use the values after this function has
  // returned. The smallest int is spelled as a subtraction because 0x80000000 as a literal would
  // be unsigned.
  static int const src[2][3] = {{1, -2, 3}, {0x7FFFFFFF, -0x7FFFFFFF - 1, 0}};
  // The reference bytes: six 4-byte values in row order with no count in front, since the extents
  // are part of the type.
  k.oldStore = [](CTOV_CArchive &ar) {
    for (auto const &row : src)
      for (int i : row)
        ar << UL(std::uint32_t(i));
  };
  k.newStore = [](CTOV_CArchive &ar) {
    // src is const, while Transfer also serves loading and is given something it may write to, so
    // a local copy is handed over.
    int v[2][3];
    std::memcpy(v, src, sizeof v);
    Transfer(ar, v);
  };
  k.ampStore = [](CTOV_CArchive &ar) {
    int v[2][3];
    std::memcpy(v, src, sizeof v);
    ar &v;
  };
  k.newLoad = [](CTOV_CArchive &ar) {
    // The array starts zeroed, so a load that leaves the elements alone cannot match src.
    // Comparing with memcmp is valid because int elements have no padding between them.
    int v[2][3] = {};
    Transfer(ar, v);
    return std::memcmp(v, src, sizeof v) == 0;
  };
  return k;
}

// Comparing with == would be wrong in both directions here: it calls -0.0 and 0.0 equal, and it
// calls a NaN different from itself.
bool sameBits(double a, double b) { return bitsOf(a) == bitsOf(b); }
bool sameBitsF(float a, float b) { return bitsOf(a) == bitsOf(b); }

// Builds the table that the first test walks. Each entry joins a value with a hand-written store
// made only of older operators, which defines the expected bytes. The optional last argument
// replaces the equality used after loading, for values where == cannot judge the result.
std::vector<Kind> kinds() {
  using namespace std::chrono;
  using thirdparty::Point;
  std::vector<Kind> k;
  // Floating point: the IEEE-754 bits.
  k.push_back(storedKind<float>("float 1.5", 1.5f, storeFloat));
  // 0xFFC12345 has the sign set, an exponent of all ones and the mantissa 0x412345. Loading must
  // keep that payload and the sign, not merely produce some NaN.
  k.push_back(storedKind<float>("float NaN with payload", floatOf(0xFFC12345u),
                                storeFloat, sameBitsF));
  k.push_back(storedKind<double>("double -0.0", -0.0, storeDouble, sameBits));
  // The bit pattern 1 is the smallest positive subnormal, so the stream holds a zero high half and
  // a low half of 1. Flushing subnormals to zero would lose it.
  k.push_back(storedKind<double>("double subnormal", doubleOf(1), storeDouble,
                                 sameBits));
  // The top mantissa bit is clear, which makes this a signaling NaN. Floating-point arithmetic on
  // it would set that bit, so the value has to travel as an integer pattern.
  k.push_back(storedKind<double>("double NaN with payload",
                                 doubleOf(0x7FF0000000000ABCull), storeDouble,
                                 sameBits));
  k.push_back(storedKind<double>("double -infinity",
                                 -std::numeric_limits<double>::infinity(),
                                 storeDouble));
  k.push_back(storedKind<std::complex<double>>(
      "complex<double>", {1.25, -2.5},
      [](auto &ar, std::complex<double> const &c) {
        storeDouble(ar, c.real());
        storeDouble(ar, c.imag());
      }));
  // Twelve bits take two bytes, the high one first: 0xABC becomes 0x0A and 0xBC. The upper four
  // bits of the first byte are unused, and a later test shows that a load rejects them when they
  // are set.
  k.push_back(storedKind<std::bitset<12>>(
      "bitset<12> 0xABC", std::bitset<12>(0xABC),
      [](auto &ar, std::bitset<12> const &) { ar << UC(0x0A) << UC(0xBC); }));
  // Bits 31 and 0 are both set, so a reversed bit or byte order would be visible in the result.
  k.push_back(storedKind<std::bitset<32>>(
      "bitset<32> as its uint32_t", std::bitset<32>(0x80000001u),
      [](auto &ar, std::bitset<32> const &) { ar << UL(0x80000001u); }));
  // Fixed arrays: no count.
  k.push_back(storedKind<std::array<std::int32_t, 3>>(
      "array<int32_t, 3>", {{-1, 0, 7}},
      [](auto &ar, std::array<std::int32_t, 3> const &a) {
        for (std::int32_t i : a)
          ar << UL(std::uint32_t(i));
      }));
  k.push_back(storedKind<std::array<float, 2>>(
      "array<float, 2>", {{-0.0f, 3.0f}},
      [](auto &ar, std::array<float, 2> const &a) {
        for (float f : a)
          storeFloat(ar, f);
      }));
  k.push_back(storedKind<std::array<std::string, 2>>(
      "array<std::string, 2>", {{"", "two"}},
      [](auto &ar, std::array<std::string, 2> const &a) {
        for (auto const &s : a)
          storeText(ar, s);
      }));
  k.push_back(intCArrayKind());
  // Utility types.
  k.push_back(storedKind<std::pair<std::int16_t, std::string>>(
      "pair<int16_t, std::string>", {-2, "ab"},
      [](auto &ar, std::pair<std::int16_t, std::string> const &p) {
        // The int16_t is widened with its sign to four bytes, so -2 is written as 0xFFFFFFFE and
        // not as 0x0000FFFE.
        ar << UL(0xFFFFFFFE);
        storeText(ar, p.second);
      }));
  k.push_back(storedKind<std::tuple<bool, UL, std::string>>(
      "tuple<bool, unsigned long, std::string>", {true, 0x12345678UL, "t"},
      [](auto &ar, std::tuple<bool, UL, std::string> const &t) {
        ar << UC(1) << std::get<1>(t);
        storeText(ar, std::get<2>(t));
      }));
  // An empty optional is a single zero byte with no placeholder for the missing value.
  k.push_back(storedKind<std::optional<std::int32_t>>(
      "optional<int32_t> empty", std::nullopt,
      [](auto &ar, std::optional<std::int32_t> const &) { ar << UC(0); }));
  k.push_back(storedKind<std::optional<std::string>>(
      "optional<std::string> holding", std::string("here"),
      [](auto &ar, std::optional<std::string> const &o) {
        ar << UC(1);
        storeText(ar, *o);
      }));
  // The stream holds the zero-based index in four bytes and then only the active alternative.
  // Initialising from a std::string selects index 1.
  k.push_back(storedKind<std::variant<std::int32_t, std::string, double>>(
      "variant holding its alternative 1", std::string("v"),
      [](auto &ar, std::variant<std::int32_t, std::string, double> const &) {
        ar << UL(1);
        storeText(ar, "v");
      }));
  k.push_back(storedKind<std::variant<std::int32_t, std::string, double>>(
      "variant holding its alternative 2", 0.5,
      [](auto &ar, std::variant<std::int32_t, std::string, double> const &) {
        ar << UL(2);
        storeDouble(ar, 0.5);
      }));
  // Sequences: the count, then the elements.
  k.push_back(storedKind<std::deque<std::int16_t>>(
      "deque<int16_t>", {5, -5},
      [](auto &ar, std::deque<std::int16_t> const &) {
        // The count precedes the elements, and each 16-bit element takes four bytes: -5 becomes
        // 0xFFFFFFFB.
        ar.WriteCount(2);
        ar << UL(5) << UL(0xFFFFFFFB);
      }));
  k.push_back(storedKind<std::list<std::string>>(
      "list<std::string>", {"a", "", "ccc"},
      [](auto &ar, std::list<std::string> const &l) {
        ar.WriteCount(3);
        for (auto const &s : l)
          storeText(ar, s);
      }));
  k.push_back(storedKind<std::forward_list<UC>>(
      "forward_list<unsigned char>", {1, 2, 0xFF},
      [](auto &ar, std::forward_list<UC> const &) {
        // A forward_list has no size member, yet the count stands before the elements, so storing
        // one has to count them first.
        ar.WriteCount(3);
        ar << UC(1) << UC(2) << UC(0xFF);
      }));
  // The third value, 0x7F800001, is a NaN, so the vector's own == would report a difference even
  // after a perfect load. The comparison therefore checks the sizes and then the raw bytes, four
  // per float.
  k.push_back(storedKind<std::vector<float>>(
      "vector<float>", {1.0f, -2.0f, floatOf(0x7F800001u)},
      [](auto &ar, std::vector<float> const &v) {
        ar.WriteCount(3);
        for (float f : v)
          storeFloat(ar, f);
      },
      [](auto const &a, auto const &b) {
        return a.size() == b.size() &&
               std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
      }));
  k.push_back(storedKind<std::vector<double>>(
      "vector<double>", {0.1, -1e300},
      [](auto &ar, std::vector<double> const &v) {
        ar.WriteCount(2);
        for (double d : v)
          storeDouble(ar, d);
      }));
  // Associative containers: the count, then keys (and values) in order.
  k.push_back(storedKind<std::set<std::int32_t>>(
      "set<int32_t>", {3, -1, 2}, [](auto &ar, std::set<std::int32_t> const &) {
        // The initialiser is unsorted on purpose: the stream follows the set's iteration order,
        // -1, 2, 3. The order is that of the signed keys, so 0xFFFFFFFF comes first.
        ar.WriteCount(3);
        ar << UL(0xFFFFFFFF) << UL(2) << UL(3);
      }));
  k.push_back(storedKind<std::multiset<std::string>>(
      "multiset<std::string>", {"b", "a", "b"},
      [](auto &ar, std::multiset<std::string> const &) {
        // The count includes repeats, and each equal key is written out in full.
        ar.WriteCount(3);
        storeText(ar, "a");
        storeText(ar, "b");
        storeText(ar, "b");
      }));
  k.push_back(storedKind<std::map<std::string, std::int32_t>>(
      "map<std::string, int32_t>", {{"z", 26}, {"a", 1}},
      [](auto &ar, std::map<std::string, std::int32_t> const &) {
        ar.WriteCount(2);
        storeText(ar, "a");
        ar << UL(1);
        storeText(ar, "z");
        ar << UL(26);
      }));
  k.push_back(storedKind<std::multimap<std::uint8_t, bool>>(
      "multimap<uint8_t, bool>", {{7, true}, {7, false}, {1, true}},
      [](auto &ar, std::multimap<std::uint8_t, bool> const &) {
        // Equal keys keep their insertion order in a std::multimap, so the two entries for 7 are
        // written as true and then false, after the entry for 1.
        ar.WriteCount(3);
        ar << UC(1) << UC(1) << UC(7) << UC(1) << UC(7) << UC(0);
      }));
  // The unordered containers in this table hold one element, because their iteration order is
  // unspecified and no fixed byte sequence could be written down for more.
  k.push_back(storedKind<std::unordered_set<std::uint32_t>>(
      "unordered_set<uint32_t> of one", {0xDEADBEEF},
      [](auto &ar, std::unordered_set<std::uint32_t> const &) {
        ar.WriteCount(1);
        ar << UL(0xDEADBEEF);
      }));
  k.push_back(storedKind<std::unordered_map<std::string, double>>(
      "unordered_map<std::string, double> of one", {{"pi", 3.25}},
      [](auto &ar, std::unordered_map<std::string, double> const &) {
        ar.WriteCount(1);
        storeText(ar, "pi");
        storeDouble(ar, 3.25);
      }));
  k.push_back(storedKind<std::unordered_multimap<std::int64_t, std::string>>(
      "unordered_multimap<int64_t, std::string> of one", {{-1, "m"}},
      [](auto &ar, std::unordered_multimap<std::int64_t, std::string> const &) {
        ar.WriteCount(1);
        // All 64 bits set is the two's complement form of the key -1, so both halves are
        // 0xFFFFFFFF.
        store64(ar, ~std::uint64_t(0));
        storeText(ar, "m");
      }));
  k.push_back(storedKind<std::unordered_multiset<std::int8_t>>(
      "unordered_multiset<int8_t> of one", {-3},
      [](auto &ar, std::unordered_multiset<std::int8_t> const &) {
        ar.WriteCount(1);
        // Eight-bit integers take one byte, unlike the 16-bit ones: -3 is 0xFD.
        ar << UC(0xFD);
      }));
  // Durations and times.
  k.push_back(
      storedKind<seconds>("seconds -5", seconds(-5), [](auto &ar, seconds) {
        // Inverting 4 gives the two's complement form of -5, so the halves are 0xFFFFFFFF and
        // 0xFFFFFFFB.
        store64(ar, ~std::uint64_t(4));
      }));
  // An integer duration takes eight bytes whatever the width of its representation: -300 is
  // sign-extended to 0xFFFFFFFF and 0xFFFFFED4. Changing the representation type therefore leaves
  // the format alone.
  k.push_back(storedKind<duration<std::int16_t, std::milli>>(
      "duration<int16_t, milli> in 8 bytes",
      duration<std::int16_t, std::milli>(-300),
      [](auto &ar, duration<std::int16_t, std::milli>) {
        store64(ar, std::uint64_t(-300LL));
      }));
  k.push_back(storedKind<duration<double>>(
      "duration<double>", duration<double>(0.25),
      [](auto &ar, duration<double>) { storeDouble(ar, 0.25); }));
  // The stream holds the raw tick count in the clock's own period. That period differs between
  // standard libraries, so the expected bytes are computed from the value instead of being written
  // as a constant.
  k.push_back(storedKind<system_clock::time_point>(
      "system_clock::time_point",
      system_clock::time_point(
          duration_cast<system_clock::duration>(seconds(1700000000))),
      [](auto &ar, system_clock::time_point const &t) {
        store64(ar, std::uint64_t(t.time_since_epoch().count()));
      }));
  k.push_back(storedKind<CTOV_CTime>(
      "CTOV_CTime -1", CTOV_CTime(-1),
      [](auto &ar, CTOV_CTime const &) { ar << UL(0xFFFFFFFF); }));
  k.push_back(storedKind<CTOV_CTimeSpan>(
      "CTOV_CTimeSpan 90061", CTOV_CTimeSpan(90061),
      [](auto &ar, CTOV_CTimeSpan const &) { ar << UL(90061); }));
  // Types with a free Serialize, alone and nested in the containers.
  k.push_back(storedKind<Point>("a third-party struct", Point{2.5, -4, "p"},
                                storePoint));
  k.push_back(storedKind<GlobalPair>(
      "a global struct", GlobalPair{1, 0xFFFF},
      [](auto &ar, GlobalPair const &) { ar << UL(1) << UL(0xFFFF); }));
  // Nesting adds nothing of its own to the format. The bytes are a count of 1, the key, a count of
  // 2, a presence byte of 1 with the point, and a presence byte of 0 for the empty optional.
  k.push_back(
      storedKind<std::map<std::string, std::vector<std::optional<Point>>>>(
          "map<string, vector<optional<a third-party struct>>>",
          {{"k", {Point{1, 2, "q"}, std::nullopt}}},
          [](auto &ar,
             std::map<std::string, std::vector<std::optional<Point>>> const &) {
            ar.WriteCount(1);
            storeText(ar, "k");
            ar.WriteCount(2);
            ar << UC(1);
            storePoint(ar, Point{1, 2, "q"});
            ar << UC(0);
          }));
  k.push_back(storedKind<std::map<std::string, std::vector<geo::LatLon>>>(
      "map<string, vector<a third-party struct, global Serialize>>",
      {{"r", {{1.5, -0.5}}}},
      [](auto &ar, std::map<std::string, std::vector<geo::LatLon>> const &) {
        ar.WriteCount(1);
        storeText(ar, "r");
        ar.WriteCount(1);
        storeDouble(ar, 1.5);
        storeDouble(ar, -0.5);
      }));
  k.push_back(storedKind<std::set<Point>>(
      "set<a third-party struct>", {Point{0, 0, "o"}},
      [](auto &ar, std::set<Point> const &) {
        ar.WriteCount(1);
        storePoint(ar, Point{0, 0, "o"});
      }));
  return k;
}

TEST(TransferTypes, EachFormWritesTheBytesOfTheOperatorsItIsBuiltFrom) {
  std::vector<Kind> const all = kinds();
  // A floor on the table's size, so that the loop below cannot pass by running over an empty or
  // badly shortened list.
  EXPECT_GE(all.size(), 40u);
  for (Kind const &k : all) {
    SCOPED_TRACE(k.name);
    // The hand-written bytes are the single reference. Both new spellings must produce them, and
    // the load reads them too, so a store and a load that share the same mistake cannot hide it.
    Bytes const old = storeWith(k.oldStore);
    EXPECT_EQ(storeWith(k.newStore), old);
    EXPECT_EQ(storeWith(k.ampStore), old);
    // Starts as false, so a raise that leaves the lambda before the assignment also fails the
    // check below.
    bool equal = false;
    auto r = loadWith(old, [&](CTOV_CArchive &ar) {
      equal = k.newLoad(ar);
      // Reading one more byte must return nothing. This proves that the load consumed exactly what
      // was stored; bytes left over would otherwise shift the next member of a larger object.
      UC extra;
      EXPECT_EQ(ar.Read(&extra, 1), 0u);
    });
    EXPECT_FALSE(r.raised) << r.what;
    EXPECT_TRUE(equal);
  }
}

TEST(TransferTypes, TheLibrarysOwnContainersKeepTheirOwnForms) {
  // A string array: the count, then each string in the string form.
  CTOV_CStringArray a;
  a.Add("one");
  a.Add("");
  a.Add("three");
  Bytes const want = storeWith([](CTOV_CArchive &ar) {
    ar.WriteCount(3);
    ar << CTOV_CString("one") << CTOV_CString("") << CTOV_CString("three");
  });
  EXPECT_EQ(storeWith([&](CTOV_CArchive &ar) { Transfer(ar, a); }), want);
  CTOV_CStringArray b;
  // The array holds an entry before the load, so the size check of 3 below also proves that
  // loading replaces the contents and does not append.
  b.Add("replaced");
  ASSERT_FALSE(loadWith(want, [&](CTOV_CArchive &ar) { ar &b; }).raised);
  ASSERT_EQ(b.GetSize(), 3);
  EXPECT_STREQ(b[0].m_pszText, "one");
  EXPECT_STREQ(b[1].m_pszText, "");
  EXPECT_STREQ(b[2].m_pszText, "three");

  // A lying count, 2^31 - 1 in the escaped form, in front of the three
  // strings: those that arrived are kept, and nothing more is made.
  Bytes lying = want;
  // The plain count 00 00 00 03 is overwritten with 7F FF FF FF, and the escape 00 00 FF FF is
  // then put in front of it. The stream now claims 2147483647 strings while the three real ones
  // still follow.
  lying[0] = 0x7F;
  lying[1] = lying[2] = lying[3] = 0xFF;
  lying.insert(lying.begin(), {0, 0, 0xFF, 0xFF});
  CTOV_CStringArray c;
  auto r = loadWith(lying, [&](CTOV_CArchive &ar) { Transfer(ar, c); });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  ASSERT_EQ(c.GetSize(), 3);
  EXPECT_STREQ(c[2].m_pszText, "three");
  // Bounds the capacity as well as the size: room may grow with the strings that arrive, but not
  // with the claimed count.
  EXPECT_LE(c.m_max_size, 64);

  // The string-keyed map: its own Serialize.
  using Map = CTOV_CMap<fxStr, char const *, int, int>;
  Map m(4);
  m.SetAt("k", -9);
  // storeWith fills these strings in addition to returning the bytes. Both are compared, so going
  // through Transfer must match the map's own Serialize in each result.
  std::string outOld, outNew;
  Bytes const mapOld =
      storeWith([&](CTOV_CArchive &ar) { m.Serialize(ar); }, &outOld);
  EXPECT_EQ(storeWith([&](CTOV_CArchive &ar) { Transfer(ar, m); }, &outNew),
            mapOld);
  EXPECT_EQ(outNew, outOld);
}

// ---- every floating-point bit pattern loads bit for bit ----

TEST(TransferTypes, EveryFloatingPointBitPatternLoadsBitForBit) {
  // Each sign and exponent (zeros, subnormals, normals, infinities, NaNs)
  // with payloads at both ends and in between, and random patterns.
  std::vector<std::uint32_t> floats;
  std::vector<std::uint64_t> doubles;
  // The fixed seed makes each run test the same patterns, so a failure can be reproduced.
  std::mt19937_64 rng(20);
  // Two signs, 256 exponents and six mantissas give 3072 floats. Exponent 0 covers zeros and
  // subnormals, and exponent 255 covers infinities (mantissa 0) and NaNs. 0x400000 is the top
  // mantissa bit alone, and 0x3FFFFF is everything below it.
  for (std::uint32_t sign : {0u, 1u})
    for (std::uint32_t e = 0; e < 256; ++e)
      for (std::uint32_t m : {0u, 1u, 0x400000u, 0x3FFFFFu, 0x7FFFFFu,
                              std::uint32_t(rng()) & 0x7FFFFFu})
        floats.push_back(sign << 31 | e << 23 | m);
  // The same grid for doubles: 2 signs, 2048 exponents and 6 mantissas make 24576 patterns, with
  // bit 51 as the top mantissa bit.
  for (std::uint64_t sign : {0ull, 1ull})
    for (std::uint64_t e = 0; e < 2048; ++e)
      for (std::uint64_t m : {0ull, 1ull, 1ull << 51, (1ull << 51) - 1,
                              (1ull << 52) - 1, rng() & ((1ull << 52) - 1)})
        doubles.push_back(sign << 63 | e << 52 | m);
  // With these additions both lists exceed 65535 entries, so their counts use the escaped form and
  // the loads run over long stretches of data.
  for (int i = 0; i < 100000; ++i) {
    floats.push_back(std::uint32_t(rng()));
    doubles.push_back(rng());
  }
  std::vector<float> fv;
  std::vector<double> dv;
  for (std::uint32_t u : floats)
    fv.push_back(floatOf(u));
  for (std::uint64_t u : doubles)
    dv.push_back(doubleOf(u));
  // One by one and as vectors (the bulk path), against the integer forms.
  Bytes const want = storeWith([&](CTOV_CArchive &ar) {
    // The expected bytes come from the integer patterns alone. No floating-point value takes part,
    // so a bit changed on the way through a float shows up as a difference.
    ar.WriteCount(UL(floats.size()));
    for (std::uint32_t u : floats)
      ar << UL(u);
    ar.WriteCount(UL(doubles.size()));
    for (std::uint64_t u : doubles)
      store64(ar, u);
  });
  EXPECT_EQ(storeWith([&](CTOV_CArchive &ar) { Transfer(ar, fv, dv); }), want);
  std::vector<float> fl;
  std::vector<double> dl;
  ASSERT_FALSE(
      loadWith(want, [&](CTOV_CArchive &ar) { Transfer(ar, fl, dl); }).raised);
  ASSERT_EQ(fl.size(), floats.size());
  ASSERT_EQ(dl.size(), doubles.size());
  // Mismatches are counted instead of being expected one by one, so a broken load reports one
  // number and not a failure for each of more than 100000 values.
  std::size_t badF = 0, badD = 0;
  for (std::size_t i = 0; i < floats.size(); ++i)
    badF += bitsOf(fl[i]) != floats[i];
  for (std::size_t i = 0; i < doubles.size(); ++i)
    badD += bitsOf(dl[i]) != doubles[i];
  EXPECT_EQ(badF, 0u);
  EXPECT_EQ(badD, 0u);
  // Single members too.
  for (std::uint32_t u : {0x7FC00001u, 0xFF800000u, 0x80000000u, 0x00000001u}) {
    // The four patterns are a NaN with a payload, negative infinity, negative zero and the
    // smallest subnormal. They go through the operator form for a lone member, which the vector
    // loads above do not use.
    float f = 0;
    ASSERT_FALSE(loadWith(storeWith([&](CTOV_CArchive &ar) { ar << UL(u); }),
                          [&](CTOV_CArchive &ar) { ar &f; })
                     .raised);
    EXPECT_EQ(bitsOf(f), u);
  }
}

// ---- property tests: random contents of each size, for every container
// ----

template <class T> T randomValue(std::mt19937_64 &rng);
// The primary template has no definition, so a container whose element type lacks a specialization
// fails to build instead of being filled with something arbitrary. Each specialization finds its T
// from the return type.
template <> std::int32_t randomValue(std::mt19937_64 &rng) {
  return std::int32_t(std::uint32_t(rng()));
}
template <> std::uint32_t randomValue(std::mt19937_64 &rng) {
  return std::uint32_t(rng());
}
template <> std::int16_t randomValue(std::mt19937_64 &rng) {
  return std::int16_t(std::uint16_t(rng()));
}
template <> UC randomValue(std::mt19937_64 &rng) { return UC(rng()); }
// Any bit pattern may come out, NaNs included. Containers filled from here must be compared
// through sameValue and not with ==.
template <> float randomValue(std::mt19937_64 &rng) {
  return floatOf(std::uint32_t(rng()));
}
template <> double randomValue(std::mt19937_64 &rng) { return doubleOf(rng()); }
template <> std::string randomValue(std::mt19937_64 &rng) {
  // The length is 0 to 11 and the bytes are arbitrary, so empty strings and embedded null
  // characters both occur.
  std::string s(rng() % 12, '\0');
  for (char &c : s)
    c = char(rng());
  return s;
}

// Equality of contents, with floating-point values compared by their bits.
template <class T> bool sameValue(T const &a, T const &b) { return a == b; }
// A plain function wins over the template on an exact match, so floats and doubles are compared by
// bits while other types use ==.
bool sameValue(float const &a, float const &b) {
  return bitsOf(a) == bitsOf(b);
}
bool sameValue(double const &a, double const &b) {
  return bitsOf(a) == bitsOf(b);
}
// The order of declaration matters. The calls inside are found by ordinary lookup at this point,
// because float and std types do not lead argument-dependent lookup to this namespace. The
// overloads for float and double must stand above this one, and sameContents below it.
template <class A, class B>
bool sameValue(std::pair<A, B> const &a, std::pair<A, B> const &b) {
  return sameValue(a.first, b.first) && sameValue(a.second, b.second);
}
// Advances both iterators together and requires both to end at once, so a container that is only a
// prefix of the other is unequal. No size is needed, which lets it serve std::forward_list.
template <class C> bool sameContents(C const &a, C const &b) {
  auto i = a.begin(), j = b.begin();
  for (; i != a.end() && j != b.end(); ++i, ++j)
    if (!sameValue(*i, *j))
      return false;
  return i == a.end() && j == b.end();
}

// Handles the containers of single elements: how to fill one, how to write its expected bytes and
// how to compare two. PairMaker offers the same three functions for maps, so the typed tests can
// use either without knowing which.
template <class C> struct Maker {
  // n random elements (distinct keys where the container needs them).
  static C make(std::size_t n, std::mt19937_64 &rng) {
    using E = typename C::value_type;
    C c;
    if constexpr (std::is_same_v<C, std::forward_list<E>>) {
      for (std::size_t i = 0; i < n; ++i)
        c.push_front(randomValue<E>(rng));
    } else {
      // Runs on the size and not on a counter, because a set ignores a repeated key. It ends only
      // if the element type has at least n distinct values: 70000 int32_t keys are no problem, but
      // a set of bytes would loop forever beyond 256.
      while (c.size() < n)
        c.insert(c.end(), randomValue<E>(rng));
    }
    return c;
  }
  // The form built by hand: the count, then each element through Transfer.
  static void storeByHand(CTOV_CArchive &ar, C const &c) {
    // std::distance walks the container where it has to, which covers std::forward_list and its
    // missing size.
    ar.WriteCount(UL(std::distance(c.begin(), c.end())));
    for (auto const &e : c) {
      // The elements of sets are const, and Transfer is given something it may write to.
      auto copy = e;
      Transfer(ar, copy);
    }
  }
  static bool same(C const &a, C const &b) {
    // A loaded unordered container may iterate in another order than the stored one, so these two
    // use their order-independent ==. Another unordered type added to the list below must be named
    // here, or it would be compared in iteration order.
    if constexpr (std::is_same_v<C, std::unordered_set<std::int32_t>> ||
                  std::is_same_v<C, std::unordered_multiset<std::int16_t>>)
      return a == b;
    else
      return sameContents(a, b);
  }
};

template <class M> struct PairMaker {
  static M make(std::size_t n, std::mt19937_64 &rng) {
    M m;
    // A repeated key leaves the size of a map unchanged and is drawn again, while a multimap grows
    // with each insertion.
    while (m.size() < n)
      m.insert({randomValue<typename M::key_type>(rng),
                randomValue<typename M::mapped_type>(rng)});
    return m;
  }
  static void storeByHand(CTOV_CArchive &ar, M const &m) {
    ar.WriteCount(UL(m.size()));
    for (auto const &[k, v] : m) {
      auto key = k;
      auto value = v;
      Transfer(ar, key, value);
    }
  }
  // Ordered maps in order; unordered ones as sorted entries, the values
  // compared by their bits.
  static bool same(M const &a, M const &b) {
    using K = typename M::key_type;
    using V = typename M::mapped_type;
    if constexpr (std::is_same_v<M, std::map<K, V>> ||
                  std::is_same_v<M, std::multimap<K, V>>) {
      return sameContents(a, b);
    } else {
      // Turns each value into a string of its bytes and sorts the entries. Iteration order then no
      // longer matters, and a NaN value can be ordered and compared, which it could not be as a
      // float. The order among equal keys is lost here; a separate test covers it.
      auto sorted = [](M const &m) {
        std::multiset<std::pair<K, std::string>> s;
        for (auto const &[k, v] : m) {
          std::string bytes(sizeof v, '\0');
          if constexpr (std::is_same_v<V, std::string>)
            bytes = v;
          else
            std::memcpy(&bytes[0], &v, sizeof v);
          s.emplace(k, bytes);
        }
        return s;
      };
      return sorted(a) == sorted(b);
    }
  }
};

// Picks the helper for a container type. The primary template takes the single-element containers,
// and the four specializations below send the map types to PairMaker, since their value type is a
// pair with a const key that randomValue cannot make.
template <class C> struct MakerOf { using type = Maker<C>; };
template <class K, class V> struct MakerOf<std::map<K, V>> {
  using type = PairMaker<std::map<K, V>>;
};
template <class K, class V> struct MakerOf<std::multimap<K, V>> {
  using type = PairMaker<std::multimap<K, V>>;
};
template <class K, class V> struct MakerOf<std::unordered_map<K, V>> {
  using type = PairMaker<std::unordered_map<K, V>>;
};
template <class K, class V> struct MakerOf<std::unordered_multimap<K, V>> {
  using type = PairMaker<std::unordered_multimap<K, V>>;
};

template <class C> class ContainerProperty : public testing::Test {};
using Containers = testing::Types<
    std::vector<std::int32_t>, std::vector<float>, std::vector<double>,
    std::vector<std::uint32_t>, std::deque<std::int16_t>,
    std::list<std::string>, std::forward_list<UC>, std::set<std::int32_t>,
    std::multiset<UC>, std::unordered_set<std::int32_t>,
    std::unordered_multiset<std::int16_t>, std::map<std::string, double>,
    std::multimap<UC, std::int32_t>, std::unordered_map<std::uint32_t, float>,
    std::unordered_multimap<std::int16_t, std::string>>;
// The empty last argument fills the macro's variadic part, which some compilers warn about when it
// is left out.
TYPED_TEST_SUITE(ContainerProperty, Containers, );

TYPED_TEST(ContainerProperty, RandomContentsOfEverySizeRoundTrip) {
  using C = TypeParam;
  using M = typename MakerOf<C>::type;
  std::mt19937_64 rng(65535);
  // The sizes surround the point where the count changes form: 65534 is the largest plain count,
  // 65535 the first escaped one, and 70000 lies clearly beyond it. 0 and 1 cover the empty
  // container and the smallest filled one.
  for (std::size_t n : {0u, 1u, 65534u, 65535u, 70000u}) {
    SCOPED_TRACE(n);
    // A multiset of bytes holds at most 256 distinct values, and repeats.
    C const c = M::make(n, rng);
    Bytes const want =
        storeWith([&](CTOV_CArchive &ar) { M::storeByHand(ar, c); });
    C copy = c;
    Bytes const got = storeWith([&](CTOV_CArchive &ar) { Transfer(ar, copy); });
    ASSERT_EQ(got, want);
    // The count's form: escaped from 65535 on.
    ASSERT_GE(got.size(), 4u);
    // A count of 65534 is 00 00 FF FE. For 65535 the bytes are 00 00 FF FF followed by the real
    // count in four more, and 70000 gives 00 00 FF FF 00 01 11 70. The plain form can therefore
    // never hold 65535 itself.
    bool const escaped =
        got[2] == 0xFF && got[3] == 0xFF && got[0] == 0 && got[1] == 0;
    EXPECT_EQ(escaped, n >= 65535);
    // Loading replaces what the member held.
    C loaded = M::make(3, rng);
    auto r = loadWith(got, [&](CTOV_CArchive &ar) {
      Transfer(ar, loaded);
      // A successful load must also stop exactly at the end of the data.
      UC extra;
      EXPECT_EQ(ar.Read(&extra, 1), 0u);
    });
    ASSERT_FALSE(r.raised) << r.what;
    EXPECT_TRUE(M::same(loaded, c));
  }
}

TYPED_TEST(ContainerProperty, ALyingCountLoadsWhatArrivedAndRaises) {
  using C = TypeParam;
  using M = typename MakerOf<C>::type;
  std::mt19937_64 rng(7);
  C const c = M::make(3, rng);
  Bytes bytes = storeWith([&](CTOV_CArchive &ar) { M::storeByHand(ar, c); });
  // The count says 2^31 - 1 (escaped form); three elements follow.
  bytes.erase(bytes.begin(), bytes.begin() + 4);
  // The four erased bytes were the plain count 3. The new head is the escape followed by 7F FF FF
  // FF, and the bytes of the three elements stay untouched behind it.
  Bytes const head = {0, 0, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF};
  bytes.insert(bytes.begin(), head.begin(), head.end());
  C loaded;
  auto r = loadWith(bytes, [&](CTOV_CArchive &ar) { Transfer(ar, loaded); });
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  // The raise does not undo the load: the three complete elements stay in the container.
  EXPECT_TRUE(M::same(loaded, c));
  if constexpr (std::is_same_v<C, std::vector<typename C::value_type>>) {
    // Reserving for the claimed count would ask for almost 8 GiB with 4-byte elements. Room for a
    // few hundred elements is allowed, so a fixed first reservation would pass.
    EXPECT_LE(loaded.capacity(), 256u); // nothing allocated by the count
  }
}

// ---- loads that cannot be honoured ----

TEST(TransferTypes, StreamContentTheMemberCannotHoldRaisesBadIndex) {
  // detail is the complete expected message, including the offset at which the rejected value
  // begins. A change in a message's wording or in where it takes its offset shows up here.
  struct Case {
    char const *what;
    Bytes bytes;
    std::function<void(CTOV_CArchive &)> load;
    std::string detail;
  };
  // The members are statics: a raise that a jump frame takes skips the
  // caller's own destructors.
  static std::variant<std::int32_t, std::string> var = 5;
  static std::optional<std::int32_t> opt = 9;
  static std::bitset<12> bits(0x123);
  static std::set<std::int32_t> set;
  static std::map<std::string, std::int32_t> map;
  static std::chrono::duration<std::int32_t> dur(4);
  // The offsets follow from the sizes. In the set, a 4-byte count and two 4-byte keys put the
  // repeated key at 12. In the map, the count and one entry of 2 + 4 bytes put the second key at
  // 10. The bitset's first byte holds only bits 8 to 11, so 0x10, which is 16, exceeds 15.
  Case const cases[] = {
      {"a variant index beyond its alternatives",
       {0, 0, 0, 2, 0, 0, 0, 1},
       [](CTOV_CArchive &ar) { Transfer(ar, var); },
       "a stored value of 2 does not fit the index of a std::variant member "
       "(0 to 1), at byte offset 0 in \"mem\""},
      {"an optional's presence byte of 2",
       {2, 0, 0, 0, 1},
       [](CTOV_CArchive &ar) { Transfer(ar, opt); },
       "a stored value of 2 does not fit the presence byte of a "
       "std::optional member (0 to 1), at byte offset 0 in \"mem\""},
      {"a bitset<12> with bit 12 set",
       {0x10, 0x00},
       [](CTOV_CArchive &ar) { Transfer(ar, bits); },
       "a stored value of 16 does not fit the first byte of a std::bitset "
       "member (0 to 15), at byte offset 0 in \"mem\""},
      {"a set holding one key twice",
       {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1},
       [](CTOV_CArchive &ar) { Transfer(ar, set); },
       "a key met twice in a std::set, which holds each key once, at byte "
       "offset 12 in \"mem\""},
      {"a map holding one key twice",
       {0, 0, 0, 2, 1, 'k', 0, 0, 0, 1, 1, 'k', 0, 0, 0, 2},
       [](CTOV_CArchive &ar) { Transfer(ar, map); },
       "a key met twice in a std::map, which holds each key once, at byte "
       "offset 10 in \"mem\""},
      {"a duration<int32_t> reading 2^32",
       {0, 0, 0, 1, 0, 0, 0, 0},
       [](CTOV_CArchive &ar) { Transfer(ar, dur); },
       "a stored value of 4294967296 does not fit a signed 32-bit member "
       "(-2147483648 to 2147483647), at byte offset 0 in \"mem\""},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    mcltest::expectLoadFailure(
        c.bytes, c.load, CTOV_CArchiveException::badIndex, "mem", c.detail);
  }
  // Each member as documented: the variant, optional, bitset and duration
  // as they were; the set and map hold the entries inserted before.
  EXPECT_EQ(std::get<std::int32_t>(var), 5);
  // The old values differ from anything the streams contain, so a member that was written before
  // its check would be noticed.
  EXPECT_EQ(opt, std::optional<std::int32_t>(9));
  EXPECT_EQ(bits, std::bitset<12>(0x123));
  EXPECT_EQ(set, (std::set<std::int32_t>{1, 2}));
  EXPECT_EQ(map, (std::map<std::string, std::int32_t>{{"k", 1}}));
  EXPECT_EQ(dur.count(), 4);
  // These statics outlive the test, so their entries are released here.
  set = {};
  map = {};
}

TEST(TransferTypes, AFailedLoadLeavesEachMemberInItsDocumentedState) {
  // A variant or optional whose value ends early keeps its old value.
  std::variant<std::int32_t, std::string> v = 5;
  // Index 1 is valid and the string claims four characters, but only one follows. The variant
  // still holds its int, so the new alternative must not replace the old one before its value is
  // complete.
  auto r = loadWith({0, 0, 0, 1, 4, 'a'},
                    [&](CTOV_CArchive &ar) { Transfer(ar, v); });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(std::get<std::int32_t>(v), 5);
  std::optional<std::string> o = "kept";
  // The presence byte is 1 and the string claims three characters with one present. The optional
  // keeps its old text and does not take the fragment.
  r = loadWith({1, 3, 'a'}, [&](CTOV_CArchive &ar) { Transfer(ar, o); });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(o, std::optional<std::string>("kept"));
  // Fixed arrays: the elements before the failing one are loaded, the rest
  // keep their values, through the bulk calls and one by one alike.
  std::array<std::int32_t, 4> ai{{9, 9, 9, 9}};
  // Ten bytes hold two whole values and half of a third. The third element stays at 9, so a
  // partial value is never stored.
  r = loadWith({0, 0, 0, 1, 0, 0, 0, 2, 0, 0},
               [&](CTOV_CArchive &ar) { Transfer(ar, ai); });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(ai, (std::array<std::int32_t, 4>{{1, 2, 9, 9}}));
  float af[3] = {9, 9, 9};
  r = loadWith({0x3F, 0x80, 0, 0, 0x40},
               [&](CTOV_CArchive &ar) { Transfer(ar, af); });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(af[0], 1.0f);
  EXPECT_EQ(af[1], 9.0f);
  std::array<std::string, 3> as{{"x", "y", "z"}};
  // The second string claims five characters and has one. Element 1 keeps "y" instead of becoming
  // empty or "b".
  r = loadWith({1, 'a', 5, 'b'}, [&](CTOV_CArchive &ar) { Transfer(ar, as); });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(as, (std::array<std::string, 3>{{"a", "y", "z"}}));
  // A vector of floats that ends inside its third value holds two.
  std::vector<float> vf{5, 5, 5, 5};
  // Unlike the fixed arrays, a vector drops its old contents: of the four fives nothing remains,
  // and only the two complete values are held.
  r = loadWith({0, 0, 0, 3, 0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40},
               [&](CTOV_CArchive &ar) { Transfer(ar, vf); });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(vf, (std::vector<float>{1.0f, 2.0f}));
  // 8-byte values through the bulk calls: the stream ends inside the third
  // value's high half, then inside its low half.
  for (std::size_t cut : {2u, 6u}) {
    SCOPED_TRACE(cut);
    Bytes b = storeWith([](CTOV_CArchive &ar) {
      std::vector<double> v{1.0, -2.0, 3.0};
      Transfer(ar, v);
    });
    // Keeps the 4-byte count, two whole doubles and 2 or 6 bytes of the third. An 8-byte value is
    // made of two 4-byte halves, so both places where the stream can break off are covered.
    b.resize(4 + 16 + cut);
    std::vector<double> vd{5};
    r = loadWith(b, [&](CTOV_CArchive &ar) { Transfer(ar, vd); });
    EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
    EXPECT_EQ(vd, (std::vector<double>{1.0, -2.0}));
    std::array<long long, 3> al{{7, 7, 7}};
    // The same bit patterns are read as integers into a fixed array. The second value, -2.0, has
    // the pattern 0xC000000000000000, so the integer load is checked with a set top bit, and the
    // third element must stay 7.
    Bytes c(b.begin() + 4, b.end()); // no count: the values alone
    c[0] = 0xFF;                     // the first value: -2^56 ...
    r = loadWith(c, [&](CTOV_CArchive &ar) { Transfer(ar, al); });
    EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
    EXPECT_EQ(al[0], static_cast<long long>(0xFFF0000000000000ull));
    EXPECT_EQ(al[1], static_cast<long long>(0xC000000000000000ull));
    EXPECT_EQ(al[2], 7);
  }
  // A complex keeps its real part when the imaginary part is missing.
  std::complex<float> cf(7, 7);
  // Four bytes hold the real part 1.0 and nothing of the imaginary part. The two parts are loaded
  // one after the other, so the result mixes the new 1 with the old 7.
  r = loadWith({0x3F, 0x80, 0, 0},
               [&](CTOV_CArchive &ar) { Transfer(ar, cf); });
  EXPECT_EQ(r.code, CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(cf, std::complex<float>(1, 7));
}

// Containers of strings under a jump frame: the raise reaches the frame and
// every string loaded so far is released (the sanitizer build checks that
// nothing leaks and no destructor was skipped).
template <class C> int loadUnderJumpFrame(Bytes const &bytes, C &c) {
  // The file borrows the bytes, so they must outlive it, and the archive refers to the file, so it
  // is declared second and destroyed first.
  CTOV_CMemFile file(bytes.data(), unsigned(bytes.size()),
                     CTOV_CMemFile::borrowBytes, "mem");
  CTOV_CArchive ar(&file, CTOV_CArchive::load);
  // The file, the archive and the container all live outside the captured call. A jump out of it
  // therefore passes over none of their destructors, and the container can still be examined
  // afterwards.
  return mcltest::captureRaiseByJump([&] { Transfer(ar, c); }).code;
}

TEST(TransferTypes, AFailedLoadUnderAJumpFrameReachesTheFrame) {
  // Two entries claimed, the second value's string ends early.
  Bytes const bytes = {0,   0, 0,   2,    1, 'a', 3, 'x', 'y',
                       'z', 1, 'b', 0xFF, 0, 0,   1, 0,   'q'};
  // The first entry maps "a" to "xyz". The second has the key "b" and a value that claims more
  // text than the single q that is left.
  std::map<std::string, std::string> m;
  EXPECT_EQ(loadUnderJumpFrame(bytes, m), CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "xyz"}}));
  // A pair is written as its first and then its second part, just as a map entry is, so the same
  // bytes serve for the list. The incomplete second pair is not kept.
  std::list<std::pair<std::string, std::string>> l;
  EXPECT_EQ(loadUnderJumpFrame(bytes, l), CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(l.size(), 1u);
  // A fixed array of floats loaded in blocks: the values before the raise
  // are in place when the frame is reached.
  std::array<float, 3> af{{9, 9, 9}};
  // Nine bytes: 1.0f, 2.0f and the first byte of a third value, which leaves the last element at
  // 9.
  EXPECT_EQ(loadUnderJumpFrame({0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40}, af),
            CTOV_CArchiveException::endOfFile);
  EXPECT_EQ(af, (std::array<float, 3>{{1.0f, 2.0f, 9.0f}}));
  std::optional<std::map<std::string, std::string>> o;
  Bytes withFlag = bytes;
  // A presence byte of 1 turns the same bytes into an optional that holds a map. The optional was
  // empty and stays empty: the entry that did arrive is discarded with the unfinished map.
  withFlag.insert(withFlag.begin(), 1);
  EXPECT_EQ(loadUnderJumpFrame(withFlag, o), CTOV_CArchiveException::endOfFile);
  EXPECT_FALSE(o.has_value());
}

// An alternative whose construction from an int throws, so that emplace
// leaves the variant valueless.
struct Boom {
  std::string text;
  Boom() = default;
  explicit Boom(int) : text("x") { throw 1; }
};
void Serialize(CTOV_CArchive &ar, Boom &b) { ar &b.text; }

TEST(TransferTypes, AValuelessVariantFailsTheArchiveAndStoresNothing) {
  // The constructor of Boom that takes an int is explicit, so the assignment can only select the
  // int32_t.
  std::variant<std::int32_t, Boom> v = 1;
  try {
    // emplace destroys the held int before it constructs the Boom. When that constructor throws
    // there is nothing to go back to, and the variant is left without a value.
    v.emplace<1>(0);
  } catch (int) {
  }
  ASSERT_TRUE(v.valueless_by_exception());
  mcltest::AssertCapture cap;
  // Neither 0 nor 1, so a lambda that never gets as far as the assignment is distinguishable from
  // either answer.
  int failed = -1;
  Bytes const b = storeWith([&](CTOV_CArchive &ar) {
    // The value before the variant takes four bytes, which is why the report names offset 4. The
    // value after it checks that the failed archive accepts nothing more.
    UL before = 7, after = 8;
    Transfer(ar, before, v, after);
    ar.Close();
    failed = ar.IsFailed();
  });
  EXPECT_EQ(failed, 1);
  EXPECT_TRUE(b.empty()); // the value before it was only buffered
  ASSERT_EQ(cap.count(), 1u);
  EXPECT_EQ(cap.reports()[0].expr,
            "a std::variant that is valueless by exception holds no value to "
            "store, at byte offset 4 in \"mem\": the archive is failed and "
            "stores nothing more; give it a value before storing it");
  EXPECT_EQ(cap.reports()[0].file, "libobj/mcl/mcl_carcxfer.cpp");
}

// Elements that consume no bytes of the stream: a count beyond the
// archive's limit of them raises instead of making elements without end.
// Each group of equal keys of c (keyOf names the group) as its entries in
// iteration order.
template <class C, class KeyOf>
std::map<std::string, std::vector<std::string>> groupsOf(C const &c,
                                                         KeyOf keyOf) {
  // Groups are looked up by name, so their order relative to each other does not count; only the
  // order inside each group does. That suits the unordered containers, whose groups may come back
  // in another order.
  std::map<std::string, std::vector<std::string>> g;
  for (auto const &e : c) {
    auto const [key, text] = keyOf(e);
    g[key].push_back(text);
  }
  return g;
}

// Stores c and loads it into a new container: each group of equal keys
// holds its entries in the stored order. With a single group (bOneGroup)
// the order is the whole iteration order, so storing the loaded container
// again must give the same bytes.
template <class C, class KeyOf>
void expectGroupsKeepTheirOrder(C const &c, KeyOf keyOf, bool bOneGroup) {
  C in = c;
  Bytes const first = storeWith([&](CTOV_CArchive &ar) { Transfer(ar, in); });
  C got;
  auto r = loadWith(first, [&](CTOV_CArchive &ar) { Transfer(ar, got); });
  ASSERT_FALSE(r.raised) << r.what;
  EXPECT_EQ(got.size(), c.size());
  // The expectation is taken from the container's own iteration and not from the order of
  // insertion, because the standard does not fix where an unordered container puts a new element
  // among its equals.
  EXPECT_EQ(groupsOf(got, keyOf), groupsOf(c, keyOf));
  if (bOneGroup) {
    EXPECT_EQ(storeWith([&](CTOV_CArchive &ar) { Transfer(ar, got); }), first);
  }
}

TEST(TransferTypes, EqualKeysLoadInTheOrderTheyWereStored) {
  // These functions return the name of the group an entry belongs to and the text that tells it
  // apart from its equals.
  auto byKey = [](auto const &e) {
    return std::pair{std::to_string(e.first), std::to_string(e.second)};
  };
  auto byKeyText = [](auto const &e) {
    return std::pair{std::to_string(e.first), e.second};
  };
  auto lower = [](std::string const &a) {
    std::string l;
    for (char ch : a)
      l += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return l;
  };
  {
    SCOPED_TRACE("std::unordered_multimap of one key");
    std::unordered_multimap<std::int32_t, std::int32_t> m;
    for (int v : {10, 20, 30, 40})
      m.emplace(1, v);
    expectGroupsKeepTheirOrder(m, byKey, true);
  }
  {
    SCOPED_TRACE("std::unordered_multimap of three keys");
    // Key 2 is added both before and after key 3, and its values 5, 6, 4 are not sorted, so a load
    // that sorts or reverses a group would be caught.
    std::unordered_multimap<std::int32_t, std::int32_t> m;
    for (auto e :
         {std::pair{1, 10}, {1, 20}, {1, 30}, {2, 5}, {3, 7}, {2, 6}, {2, 4}})
      m.insert(e);
    expectGroupsKeepTheirOrder(m, byKey, false);
  }
  {
    SCOPED_TRACE("std::unordered_multimap, 200 entries over rehashes");
    // Seven keys share 200 entries, 28 or 29 each. The table has to grow several times while
    // loading, and the standard keeps the order of equal elements across a rehash.
    std::unordered_multimap<std::int32_t, std::string> m;
    for (int i = 0; i < 200; ++i)
      m.emplace(i % 7, std::to_string(i));
    expectGroupsKeepTheirOrder(m, byKeyText, false);
  }
  {
    SCOPED_TRACE("std::multimap");
    // The values 30, 10, 20 are in neither rising nor falling order, so neither a sorted nor a
    // reversed group could pass.
    std::multimap<std::int32_t, std::int32_t> m{{1, 30}, {1, 10}, {1, 20}};
    expectGroupsKeepTheirOrder(m, byKey, true);
  }
  {
    // Keys that are equal without being alike: texts compared without case.
    struct NoCaseLess {
      bool operator()(std::string const &a, std::string const &b) const {
        // The casts to unsigned char are needed because tolower is undefined for negative values
        // other than EOF, and a plain char may be negative.
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
              return std::tolower(static_cast<unsigned char>(x)) <
                     std::tolower(static_cast<unsigned char>(y));
            });
      }
    };
    struct NoCaseHash {
      std::size_t operator()(std::string const &a) const {
        // Hashes the lower-case form, because keys that compare equal must have equal hashes.
        // Otherwise "ab" and "AB" could land in different buckets and never form one group.
        std::size_t h = 0;
        for (char ch : a)
          h = h * 31 + static_cast<std::size_t>(
                           std::tolower(static_cast<unsigned char>(ch)));
        return h;
      }
    };
    struct NoCaseEq {
      bool operator()(std::string const &a, std::string const &b) const {
        // Derived from the ordering, so the ordered and the unordered containers agree on which
        // texts are equal.
        return !NoCaseLess()(a, b) && !NoCaseLess()(b, a);
      }
    };
    // The group is the lower-case text and the entry is the original spelling, so the spellings
    // within a group remain distinguishable.
    auto byLower = [&](std::string const &k) { return std::pair{lower(k), k}; };
    std::unordered_multiset<std::string, NoCaseHash, NoCaseEq> us, us1;
    std::multiset<std::string, NoCaseLess> ms;
    // Four spellings of one text and two of another, interleaved. us1 below gets only the first
    // four, which form a single group and so allow the stricter comparison of the bytes.
    for (char const *k : {"ab", "AB", "Ab", "x", "aB", "X"}) {
      us.insert(k);
      ms.insert(k);
    }
    for (char const *k : {"ab", "AB", "Ab", "aB"})
      us1.insert(k);
    SCOPED_TRACE("std::unordered_multiset and std::multiset of texts equal "
                 "without case");
    expectGroupsKeepTheirOrder(us, byLower, false);
    expectGroupsKeepTheirOrder(us1, byLower, true);
    expectGroupsKeepTheirOrder(ms, byLower, false);
  }
}

TEST(TransferTypes, ElementsThatConsumeNoBytesAreBoundedByTheLimit) {
  // The escaped form of the count 4294967295 with nothing behind it. An empty tuple reads no
  // bytes, so the end of the stream, which stops other lying counts, would never be met.
  Bytes const claims = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  static std::list<std::tuple<>> l;
  static std::multiset<std::tuple<>> ms;
  static std::map<std::tuple<>, std::tuple<>> m;
  struct Case {
    char const *what;
    std::function<void(CTOV_CArchive &)> load;
    std::string detail;
  } const cases[] = {
      {"a std::list", [](CTOV_CArchive &ar) { Transfer(ar, l); },
       "a std::list claims 4294967295 elements, and more than 16 of them "
       "consume no bytes of the stream (limitEmptyElements), at byte offset "
       "8 in \"mem\""},
      {"a std::multiset", [](CTOV_CArchive &ar) { Transfer(ar, ms); },
       "a std::multiset claims 4294967295 elements, and more than 16 of them "
       "consume no bytes of the stream (limitEmptyElements), at byte offset "
       "8 in \"mem\""},
      {"a std::map: the second empty key is a key met twice",
       [](CTOV_CArchive &ar) { Transfer(ar, m); },
       "a key met twice in a std::map, which holds each key once, at byte "
       "offset 8 in \"mem\""},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    mcltest::expectLoadFailure(
        claims,
        [&](CTOV_CArchive &ar) {
          // Set on the archive before the load, since the check is made while elements are read. A
          // limit of 16 keeps the test short and shows up as the number in the expected messages.
          ar.SetLimit(CTOV_CArchive::limitEmptyElements, 16);
          c.load(ar);
        },
        CTOV_CArchiveException::badIndex, "mem", c.detail);
  }
  // The raise comes once more than 16 elements have consumed nothing, and the 17th is already in
  // the container by then. The map stops earlier: its second empty key equals the first, so one
  // entry remains.
  EXPECT_EQ(l.size(), 17u);
  EXPECT_EQ(ms.size(), 17u);
  EXPECT_EQ(m.size(), 1u);
  l = {};
  ms = {};
  m = {};
}

} // namespace

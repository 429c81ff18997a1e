//===- mcl_carcxfer.h - One Serialize for storing and loading --*- C++ -*-===//
//
// Transfer names each member of a storable class once: the archive stores it
// when it is storing and loads it when it is loading, so a Serialize needs no
// IsStoring branch and no second list of its members. `ar & m_x` is the same
// operation for one member, and chains.
//
//   class Node : public CTOV_CObject {
//     MCL_DECLARE_STORABLE(Node);
//     std::string m_name;
//     std::int32_t m_nWeight = 0;
//     Node *m_pNext = nullptr;          // shared, or a cycle: stored once
//     std::vector<Node *> m_children;   // a count, then each reference
//     void Serialize(CTOV_CArchive &ar) override {
//       Transfer(ar, m_name, m_nWeight, m_pNext, m_children);
//     }
//   };
//   MCL_IMPLEMENT_STORABLE(Node, CTOV_CObject, 1);
//
// What a member becomes in the stream. Every form is built from the value
// operators, WriteCount / ReadCount and WriteObject / ReadObject, and writes
// exactly the bytes those write for the same value, so a class that stored
// its members with them keeps its files when it moves to Transfer:
//
//   member type                     bytes  form
//   unsigned char (std::uint8_t)    1      operator<< / >> (unsigned char)
//   char, signed char (int8_t)      1      the byte's bits, two's complement
//   bool                            1      00 or 01
//   unsigned short, unsigned int    4      zero-extended 32-bit value
//     (std::uint16_t, uint32_t)
//   short, int (std::int16_t,       4      two's complement, sign-extended
//     int32_t)                             to 32 bits
//   unsigned long                   4      operator<< / >> (unsigned long):
//                                          the value's low 32 bits
//   long, long long, unsigned       8      two 32-bit values, the high half
//     long long (std::int64_t)             first (two's complement)
//   AsUInt64(m) (std::uint64_t m)   8      as unsigned long long
//   an enumeration with a fixed     as its underlying type
//     underlying type (enum class,
//     enum E : int)
//   CTOV_CString, std::string       1+n..  operator<< / >> (CTOV_CString)
//   T* (T a storable class)         ..     WriteObject / ReadObject with T's
//                                          class as the requested class
//   std::vector<E>                  ..     WriteCount(size), then each E
//   CTOV_CObArray                   ..     WriteCount(size), then each
//                                          element with WriteObject
//   a class with a member           ..     its Serialize(ar)
//     Serialize(CTOV_CArchive&)            (a CTOV_CMap, a caller's struct)
//   std::unique_ptr<T>,             ..     WriteObject(p.get()) / ReadObject
//     std::shared_ptr<T>                   with T's class, as T*; owning
//                                          (mcl_carcxfer_memory.h)
//   Since(n, m)                     as m   m; loaded only from objects stored
//                                          with schema n or later
//   float                           4      its IEEE-754 bits as a 4-byte value
//   double                          8      its IEEE-754 bits, the high half
//                                          first (every pattern bit-exact)
//   std::complex<T>                 2x     real, then imaginary part
//   std::bitset<N>                  (N+7)/8  the bits as one number, most
//                                          significant byte first
//   std::array<E, N>, E[N]          N x    each element, no count
//   std::pair, std::tuple           ..     each element in order
//   std::optional<T>                1+..   00, or 01 then the value
//   std::variant<T...>              4+..   the index, then the alternative
//   std::deque, std::list,          ..     WriteCount(size), then each
//     std::forward_list                    element in order
//   std::set, multiset, map,        ..     WriteCount(size), then each
//     multimap, and the unordered          element in iteration order (a
//     forms                                map's: key, then value)
//   std::chrono::duration<R, P>     8      count() as a 64-bit integer
//                                          (a floating R: R's own form)
//   system_clock::time_point        8      time_since_epoch() as above
//   CTOV_CTime, CTOV_CTimeSpan      4      the count, as std::int32_t
//   CTOV_CStringArray               ..     WriteCount(size), then each string
//   a type with a free function     ..     that Serialize(ar, x)
//     Serialize(CTOV_CArchive&, T&)
//
// The family headers beside this one, which it includes, give each of
// these forms in full and say how each loads and fails: _memory.h (the
// smart pointers), _scalar.h (floating point, complex, bitset), _seq.h (fixed
// arrays, sequences, the string array), _assoc.h (sets and maps), _utility.h
// (pair, tuple, optional, variant), _chrono.h (durations, time points, the time
// classes). Runs of unsigned int, int, float, long long, unsigned long long, a
// 64-bit long and double (std::vector, std::array, C arrays) go through
// WriteValues / ReadValues, in the same bytes.
//
// A type its user cannot change (a third-party struct) is made transferable
// by a free Serialize beside it, or in the global namespace, which
// argument-dependent lookup finds wherever the type is nested (in a
// std::vector, a std::map, a std::optional ...), declared before the
// Serialize that first transfers it:
//
//   namespace geo { struct LatLon { double lat, lon; }; }  // not ours
//   inline void Serialize(CTOV_CArchive &ar, geo::LatLon &p) {
//     Transfer(ar, p.lat, p.lon);                          // 16 bytes
//   }
//   ... std::map<std::string, std::vector<geo::LatLon>> m_routes;
//   ... Transfer(ar, m_routes);
//
// The library's own forms come first: a free Serialize for a standard type
// or for a class with a Serialize member is not used.
//
// Each C++ type has one width on every host, so a file loads on every host
// (a long of 32 bits loads only values that fit it, and raises as below).
// unsigned long keeps the archive's 32-bit value form; std::uint64_t is
// unsigned long on 64-bit Linux and unsigned long long on 32-bit hosts, so a
// std::uint64_t member is named AsUInt64(m_n): 8 bytes, as unsigned long
// long, on every host (`Transfer(ar, AsUInt64(m_nBytes))`). A value that
// does not fit its stored form is not stored: an unsigned long (or a plain
// std::uint64_t on 64-bit Linux) above 0xFFFFFFFF, a container of 2^32
// elements or more (its elements are then not visited), a std::string of
// 4 GiB or more each fail the archive with one report, as the value
// operator, WriteCount and the string form do (mcl_carccore.h); nothing
// more reaches the file. Refused at compile time, each with a message that
// names the type and what to store instead: long double, wchar_t, char16_t,
// char32_t, pointers to anything but classes that declare their own record
// (MCL_DECLARE_STORABLE), std::function, std::any, CTOV_CMapPtrToPtr, time
// points of clocks other than the system clock, enumerations without a
// fixed underlying type, and every other type without a form. Such an
// enumeration holds only the values of the smallest bit-field that holds
// its enumerators, which no load can check, so it is given a type (`enum
// Colour : int { ... }`, which keeps the stored form of 4-byte
// enumerations), and every value of that type then is one of the
// enumeration's and loads, or raises as below.
//
// Loading failures. A stored value that does not fit the member (an int16_t
// member reading 00 01 23 45, an unsigned short one reading FF FF FF FF, a
// bool reading 02, an enumeration of underlying type short reading 70000)
// raises AfxThrowArchiveException(badIndex, m_strFileName), the archive's
// code for stream content that cannot be honoured; the member keeps its
// value. The stream ending inside a value raises endOfFile (3, no name),
// and a string, reference or count failure raises as its operator does
// (mcl_carccore.h, mcl_carcobj.h). A string or scalar member is unchanged
// by a failed load; a std::vector is emptied and then holds the elements
// loaded before the raise; a CTOV_CObArray keeps its elements and those
// loaded before the raise follow them. A count of more elements than the
// archive's limitEmptyElements (by default 65536) of a type that may read
// no bytes (a class's own Serialize) raises badIndex at the element that
// passes the limit without consuming a byte: "a std::vector claims N
// elements, and more than L of them consume no bytes of the stream
// (limitEmptyElements)". Objects among those loaded elements follow the
// archive's ownership rule: inside the Serialize of an object being loaded
// they are deleted with the failed graph, at the top level they belong to
// the caller. A raise never skips a destructor: the loads that hold memory
// run under mcl::detail::PassRaisesOn.
//
// Loading a std::vector (or any sequence, set or map) replaces its elements
// (as assigning one does);
// loading a CTOV_CObArray appends behind the elements it holds (as its own
// Serialize does) and requests no class for the elements. A pointer member
// receives the loaded object; the object it pointed to before is not
// deleted. The counts read are not trusted for allocation: a container
// grows as elements arrive (a std::vector doubles, up to what the count
// still announces), and every container makes an element's slot before it
// reads the element, so an object it loaded cannot be lost to a container
// that cannot grow (that failure, std::bad_alloc or the memory exception,
// comes before the element is read). A CTOV_CString copy ends at the first
// NUL byte, and a std::vector copies its elements when it grows: texts that
// hold NUL bytes keep them in a std::vector<std::string>, not in a
// std::vector<CTOV_CString>.
//
// Costs: the same calls as the operators named above, inline; a loaded
// std::string is copied once from a CTOV_CString. A run of 4- or 8-byte
// numbers (a std::vector, std::array or C array of int, unsigned int,
// float, long long, unsigned long long or double) is one WriteValues /
// ReadValues call per block of 512 values (int and unsigned int: one call);
// loading a std::vector of them grows it in steps of at most the values
// already loaded. bench/bench_transfer.cpp measures them.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CARCXFER_H
#define ZORVAMCL_MCL_CARCXFER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <mcl/exception.h>
#include <mcl/failure.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_coll.h>
#include <mcl/mcl_cstring.h>
#include <mcl/mcl_export.h>
#include <mcl/object.h>
#include <mcl/time.h>

class CTOV_CMapPtrToPtr;

// The bit copies below use the compilers' __builtin_memcpy, which g++ and
// clang turn into plain loads and stores, so that every unit is spared
// <cstring>.
namespace mcl::detail {

template <class T> struct IsStdVector : std::false_type {};
template <class E, class A>
struct IsStdVector<std::vector<E, A>> : std::true_type {};

template <class T, class = void> struct HasSerializeMember : std::false_type {};
template <class T>
struct HasSerializeMember<T, std::void_t<decltype(std::declval<T &>().Serialize(
                                 std::declval<CTOV_CArchive &>()))>>
    : std::true_type {};

template <class T> struct AlwaysFalse : std::false_type {};

// Whether the enumeration E has a fixed underlying type (every enum class,
// and `enum E : int`): only then is E{u} valid for a value u of that type.
// An enumeration without one holds only the values of the smallest
// bit-field that holds its enumerators, which this header cannot see.
template <class E, class = void>
struct HasFixedUnderlyingType : std::false_type {};
template <class E>
struct HasFixedUnderlyingType<
    E, std::void_t<decltype(E{std::declval<std::underlying_type_t<E>>()})>>
    : std::true_type {};

// The form of a type that a family header beside this one gives
// (mcl_carcxfer_memory.h, _scalar.h, _seq.h, _assoc.h, _utility.h,
// _chrono.h): a specialization derives from std::true_type and has
// `static void Run(CTOV_CArchive &, T &)`. A specialization whose Run holds a
// static_assert is a refusal with its own message.
template <class T, class = void> struct Form : std::false_type {};

// A free Serialize(CTOV_CArchive &, T &) that argument-dependent lookup
// finds, in T's namespace or the global one (the archive's): the form of a
// type its user cannot change.
template <class T, class = void> struct HasFreeSerialize : std::false_type {};
template <class T>
struct HasFreeSerialize<
    T, std::void_t<decltype(Serialize(std::declval<CTOV_CArchive &>(),
                                      std::declval<T &>()))>> : std::true_type {
};

// The element types whose runs go through WriteValues / ReadValues: 4-byte
// values whose form is their 32-bit pattern (unsigned int, int, and float's
// IEEE-754 bits), and 8-byte ones whose form is their 64-bit pattern, the
// high half first (long long, unsigned long long, a 64-bit long, double).
// The width of the element's form, or 0 when it has no bulk form.
template <class E> constexpr int BulkWidth() {
  using U = std::remove_cv_t<E>;
  if constexpr (std::is_same_v<U, unsigned int> || std::is_same_v<U, int> ||
                std::is_same_v<U, float>)
    return 4;
  else if constexpr (std::is_same_v<U, long long> ||
                     std::is_same_v<U, unsigned long long> ||
                     std::is_same_v<U, double> ||
                     (std::is_same_v<U, long> && sizeof(long) == 8))
    return 8;
  else
    return 0;
}
template <class E> constexpr bool IsBulk() { return BulkWidth<E>() != 0; }
static_assert(std::is_same_v<std::uint32_t, unsigned int> &&
                  sizeof(float) == 4 && sizeof(double) == 8 &&
                  sizeof(long long) == 8,
              "unsigned int is the archive's 32-bit value type; float, "
              "double and long long hold 4, 8 and 8 bytes");

// The values of one block of a bulk transfer: 512 4-byte values.
constexpr std::size_t nBulkBlock = 512;

// Stores the n elements at p with WriteValues: the same bytes as storing
// each in its own form. int and unsigned int go straight from the elements
// (each may be read through the other's type); the bits of other elements
// are copied into a block of 32-bit values first, the high half of an
// 8-byte value first.
template <class E>
void StoreBulk(CTOV_CArchive &ar, E const *p, std::size_t n) {
  using U = std::remove_cv_t<E>;
  if constexpr (std::is_same_v<U, int> || std::is_same_v<U, unsigned int>) {
    while (n > 0) {
      std::size_t const k = n < 0x40000000u ? n : 0x40000000u;
      ar.WriteValues(reinterpret_cast<std::uint32_t const *>(p),
                     static_cast<unsigned>(k));
      p += k;
      n -= k;
    }
  } else {
    constexpr std::size_t W = BulkWidth<E>() / 4; // 32-bit values each
    std::uint32_t block[nBulkBlock];
    while (n > 0) {
      std::size_t const k = n < nBulkBlock / W ? n : nBulkBlock / W;
      if constexpr (W == 1) {
        __builtin_memcpy(block, p, k * 4);
      } else {
        for (std::size_t i = 0; i < k; ++i) {
          std::uint64_t u;
          __builtin_memcpy(&u, p + i, 8);
          block[2 * i] = static_cast<std::uint32_t>(u >> 32);
          block[2 * i + 1] = static_cast<std::uint32_t>(u);
        }
      }
      ar.WriteValues(block, static_cast<unsigned>(k * W));
      p += k;
      n -= k;
    }
  }
}

// Loads n elements into p[0 .. n) with ReadValues. When the stream ends
// inside element i, elements 0 .. i-1 are stored, the places behind keep
// what they held, nLoaded is i, and the raise (endOfFile) goes on; nLoaded
// is n on success. The elements stored before the raise are counted from
// the bytes the archive consumed (GetStreamOffset).
template <class E>
void LoadBulk(CTOV_CArchive &ar, E *p, std::size_t n, std::size_t &nLoaded) {
  using U = std::remove_cv_t<E>;
  constexpr std::size_t B = BulkWidth<E>(); // bytes per element
  nLoaded = 0;
  if constexpr (std::is_same_v<U, int> || std::is_same_v<U, unsigned int>) {
    while (nLoaded < n) {
      std::size_t const left = n - nLoaded;
      std::size_t const k = left < 0x40000000u ? left : 0x40000000u;
      unsigned long long const nStart = ar.GetStreamOffset();
      try {
        ar.ReadValues(reinterpret_cast<std::uint32_t *>(p + nLoaded),
                      static_cast<unsigned>(k));
      } catch (...) {
        nLoaded +=
            static_cast<std::size_t>((ar.GetStreamOffset() - nStart) / B);
        throw;
      }
      nLoaded += k;
    }
    return;
  }
  constexpr std::size_t W = B / 4;
  std::uint32_t block[nBulkBlock];
  // The first m elements of the block into place.
  auto put = [&](std::size_t m) {
    if constexpr (W == 1) {
      __builtin_memcpy(p + nLoaded, block, m * 4);
    } else {
      for (std::size_t i = 0; i < m; ++i) {
        std::uint64_t const u =
            std::uint64_t(block[2 * i]) << 32 | block[2 * i + 1];
        __builtin_memcpy(p + nLoaded + i, &u, 8);
      }
    }
    nLoaded += m;
  };
  while (nLoaded < n) {
    std::size_t const left = n - nLoaded;
    std::size_t const k = left < nBulkBlock / W ? left : nBulkBlock / W;
    unsigned long long const nStart = ar.GetStreamOffset();
    try {
      ar.ReadValues(block, static_cast<unsigned>(k * W));
    } catch (...) {
      put(static_cast<std::size_t>((ar.GetStreamOffset() - nStart) / B));
      throw;
    }
    put(k);
  }
}

// A run of n elements in place, without a count (std::array, C arrays):
// 4- and 8-byte values through the bulk calls, others one by one. A failed
// load leaves the elements before the failing one loaded and the rest as they
// were; the raise runs under PassRaisesOn, so it unwinds.
template <class E> void TransferRun(CTOV_CArchive &ar, E *p, std::size_t n);

// The raise for a stored value that does not fit its member: badIndex with
// the archive's file name, and the detail "a stored value of N does not fit
// a signed 16-bit member (-32768 to 32767)" with the value's byte offset
// (nBack: the bytes of the value already read).
[[noreturn]] MCL_EXPORT void
RaiseValueDoesNotFit(CTOV_CArchive const &ar, unsigned nBack,
                     char const *pszKind, long long nStored, long long nMin,
                     unsigned long long nMax);

// The words for an integer member in that detail, with their article.
template <class I> constexpr char const *IntegerKind() {
  constexpr bool s = std::is_signed_v<I>;
  if constexpr (std::is_same_v<I, bool>)
    return "a bool";
  else if constexpr (sizeof(I) == 1)
    return s ? "a signed 8-bit" : "an unsigned 8-bit";
  else if constexpr (sizeof(I) == 2)
    return s ? "a signed 16-bit" : "an unsigned 16-bit";
  else if constexpr (sizeof(I) == 4)
    return s ? "a signed 32-bit" : "an unsigned 32-bit";
  else
    return s ? "a signed 64-bit" : "an unsigned 64-bit";
}

// The least and greatest values of the integer type I (bool: 0 and 1),
// for the range checks of a load.
template <class I> constexpr unsigned long long IntMax() {
  if constexpr (std::is_same_v<I, bool>)
    return 1;
  else if constexpr (std::is_signed_v<I>)
    return ~0ull >> (64 - 8 * sizeof(I) + 1);
  else
    return ~0ull >> (64 - 8 * sizeof(I));
}
template <class I> constexpr long long IntMin() {
  if constexpr (std::is_signed_v<I>)
    return -static_cast<long long>(IntMax<I>()) - 1;
  else
    return 0;
}
static_assert(IntMax<signed char>() == 127 && IntMin<short>() == -32768 &&
                  IntMax<unsigned short>() == 65535 &&
                  IntMin<long long>() == -0x7FFFFFFFFFFFFFFFLL - 1 &&
                  IntMax<unsigned long long>() == ~0ull,
              "the integer ranges of two's complement types without padding");

template <class I>
[[noreturn]] void RaiseIntegerDoesNotFit(CTOV_CArchive &ar, unsigned nBack,
                                         long long nStored) {
  RaiseValueDoesNotFit(ar, nBack, IntegerKind<I>(), nStored, IntMin<I>(),
                       IntMax<I>());
}

// A 32-bit pattern read as two's complement, whatever the host's conversion
// of out-of-range values.
constexpr std::int64_t SignedFrom32(std::uint32_t v) {
  return v < 0x80000000u ? std::int64_t(v) : std::int64_t(v) - 0x100000000LL;
}

// Storing and loading of the integer forms of the table above. I is the
// member's integer type (an enumeration's underlying type).
template <class I> void StoreInteger(CTOV_CArchive &ar, I x) {
  if constexpr (sizeof(I) == 1) {
    ar << static_cast<unsigned char>(x);
  } else if constexpr (sizeof(I) <= 4) {
    // Converting to the unsigned 32-bit type is modulo 2^32: the two's
    // complement pattern, sign-extended for negative values.
    ar << static_cast<unsigned long>(static_cast<std::uint32_t>(x));
  } else {
    static_assert(sizeof(I) == 8, "integers of 1, 2, 4 or 8 bytes");
    // The two 32-bit values of the operators, the high half first; one
    // test of the room for both, as the operators make for one.
    std::uint64_t const u = static_cast<std::uint64_t>(x);
    unsigned char *const p = ar.m_lpBufCur;
    if (fitsBelow(p, ar.m_lpStoreLimit, 8)) {
      storeBigEndian32(p, static_cast<std::uint32_t>(u >> 32));
      storeBigEndian32(p + 4, static_cast<std::uint32_t>(u));
      ar.m_lpBufCur = p + 8;
    } else {
      ar.WriteValue64Slow(u);
    }
  }
}

template <class I> I LoadInteger(CTOV_CArchive &ar) {
  if constexpr (sizeof(I) == 1) {
    unsigned char by = 0;
    ar >> by;
    if constexpr (std::is_signed_v<I>)
      return static_cast<I>(by < 0x80 ? int(by) : int(by) - 0x100);
    else
      return static_cast<I>(by);
  } else if constexpr (sizeof(I) <= 4) {
    unsigned long dw = 0;
    ar >> dw;
    std::uint32_t const v = static_cast<std::uint32_t>(dw);
    if constexpr (std::is_signed_v<I>) {
      std::int64_t const s = SignedFrom32(v);
      if (s < IntMin<I>() || s > static_cast<long long>(IntMax<I>()))
        RaiseIntegerDoesNotFit<I>(ar, 4, s);
      return static_cast<I>(s);
    } else {
      if (std::uint64_t(v) > IntMax<I>())
        RaiseIntegerDoesNotFit<I>(ar, 4, static_cast<long long>(v));
      return static_cast<I>(v);
    }
  } else {
    std::uint64_t u;
    unsigned char *const p = ar.m_lpBufCur;
    if (fitsBelow(p, ar.m_lpLoadLimit, 8)) {
      ar.m_lpBufCur = p + 8;
      u = std::uint64_t(loadBigEndian32(p)) << 32 | loadBigEndian32(p + 4);
    } else {
      u = ar.ReadValue64Slow();
    }
    if constexpr (std::is_signed_v<I>) {
      // Two's complement without relying on the out-of-range conversion.
      if (u < 0x8000000000000000u)
        return static_cast<I>(u);
      return static_cast<I>(-static_cast<I>(~u) - 1);
    } else {
      return static_cast<I>(u);
    }
  }
}

template <class I> constexpr bool IsRefusedCharType() {
  return std::is_same_v<I, wchar_t> || std::is_same_v<I, char16_t> ||
         std::is_same_v<I, char32_t>;
}

template <class T> void TransferOne(CTOV_CArchive &ar, T &x);

// A std::uint64_t member in the 8-byte form on every host (see AsUInt64).
struct UInt64Member {
  std::uint64_t &value;
};

// A member added in schema nSince of its class (see Since).
template <class T> struct SinceMember {
  unsigned nSince;
  T &member;
};
template <class T> struct IsSinceMember : std::false_type {};
template <class T> struct IsSinceMember<SinceMember<T>> : std::true_type {};

template <class T> constexpr bool IsMemberWrapper() {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  return std::is_same_v<U, UInt64Member> || IsSinceMember<U>::value;
}

// Since(n, m): storing, m always, after checking that the object's class
// is at schema n at least; loading, m only when the schema stored with the
// object is n or later (or no object is being loaded).
template <class T> void TransferSince(CTOV_CArchive &ar, SinceMember<T> &x) {
  if (ar.IsStoring()) {
    if (x.nSince > ar.m_nSerializeSchema)
      FailSinceStore(ar, x.nSince);
    TransferOne(ar, x.member);
  } else if (ar.m_nSerializeSchema >= x.nSince) {
    TransferOne(ar, x.member);
  }
}

// The class requested when loading a T*: T's own record, or none for
// CTOV_CObject (any class).
template <class T> CTOV_CRuntimeClass *RequestedClass() {
  static_assert(std::is_base_of_v<CTOV_CObject, T>,
                "Transfer: a raw pointer member must point to a class "
                "derived from CTOV_CObject; store any other pointee by "
                "value (the member itself, not a pointer to it)");
  static_assert(std::is_same_v<decltype(&T::GetRuntimeClass),
                               CTOV_CRuntimeClass *(T::*)() const> &&
                    (std::is_same_v<T, CTOV_CObject> ||
                     StorableRecord<T>::get() != nullptr),
                "Transfer: a raw pointer member's class declares its own "
                "record with MCL_DECLARE_STORABLE (and MCL_IMPLEMENT_STORABLE "
                "in one source file)");
  return StorableRecord<T>::get();
}

template <class T> void TransferPointer(CTOV_CArchive &ar, T *&p) {
  using U = std::remove_const_t<T>;
  CTOV_CRuntimeClass *pRequested = RequestedClass<U>();
  if (ar.IsStoring()) {
    ar.WriteObject(p);
  } else {
    // ReadObject hands back only objects of the requested class or of a
    // class derived from it, whose records derive as their C++ classes do.
    p = static_cast<U *>(ar.ReadObject(pRequested));
  }
}

// Whether loading an element of type E may consume no byte of the stream:
// a class's own Serialize may read nothing, the other forms read at least
// one byte (a value, a length, a reference or a count).
template <class E> constexpr bool MayConsumeNoBytes() {
  using U = std::remove_cv_t<E>;
  return !(std::is_arithmetic_v<U> || std::is_enum_v<U> ||
           std::is_pointer_v<U> || std::is_same_v<U, CTOV_CString> ||
           std::is_same_v<U, std::string> || IsStdVector<U>::value ||
           std::is_same_v<U, CTOV_CObArray> || std::is_same_v<U, UInt64Member>);
}

// The raise for a count whose elements consume no bytes beyond the
// archive's limitEmptyElements: badIndex with the archive's file name.
[[noreturn]] MCL_EXPORT void RaiseEmptyElements(CTOV_CArchive const &ar,
                                                char const *pszWhat,
                                                unsigned long nCount);

// The capacity to give a container of nSize elements before the next one,
// of nLeft still announced: twice the present one, at least 1, but no more
// than the announced elements need (so an honest count allocates once
// more than needed at most, and a lying one only as elements arrive).
inline std::size_t NextCapacity(std::size_t nCapacity, std::size_t nSize,
                                unsigned long nLeft, std::size_t nMax) {
  std::size_t n = nCapacity > nMax / 2 ? nMax : 2 * nCapacity;
  if (n == 0)
    n = 1;
  if (nLeft < n - nSize)
    n = nSize + static_cast<std::size_t>(nLeft);
  return n;
}

// Whether an element of type E may hold an object that loading it made
// (a pair, struct or container around a pointer): the others are values,
// or a single pointer, whose failed load leaves no object behind.
template <class E> constexpr bool MayHoldLoadedObject() {
  using U = std::remove_cv_t<E>;
  return !(std::is_arithmetic_v<U> || std::is_enum_v<U> ||
           std::is_pointer_v<U> || std::is_same_v<U, CTOV_CString> ||
           std::is_same_v<U, std::string> || std::is_same_v<U, UInt64Member>);
}

// The load loop of every container: n elements, each loaded by
// loadOne(i, loaded), which makes the element's slot (or a local for what
// cannot be loaded in place), loads it, calls loaded() (a std::vector
// before it keeps the element, the other containers after), and removes an
// element whose load fails before it passes the failure on. An element thrown
// away like this is given up as a failed object is (DiscardElement): the
// objects loaded for it are deleted and an owning object's claims on them taken
// back, so none is lost with it. Elements of type E that may consume no bytes
// are watched only when the count passes the archive's limitEmptyElements (so
// smaller counts pay nothing for it): the element beyond that many raises
// badIndex (in loaded()).
template <class E, class LoadOne>
void LoadElements(CTOV_CArchive &ar, unsigned long n, char const *pszWhat,
                  LoadOne loadOne) {
  PassRaisesOn([&] {
    bool const bWatch = MayConsumeNoBytes<E>() && n > ar.m_nMaxEmptyElements;
    unsigned long nEmpty = 0;
    for (unsigned long i = 0; i < n; ++i) {
      unsigned long long const nAt = bWatch ? ar.GetStreamOffset() : 0;
      auto loaded = [&] {
        if (bWatch && ar.GetStreamOffset() == nAt &&
            ++nEmpty > ar.m_nMaxEmptyElements)
          RaiseEmptyElements(ar, pszWhat, n);
      };
      if constexpr (MayHoldLoadedObject<E>()) {
        CElementStart const at = StartElement(ar);
        try {
          loadOne(i, loaded);
        } catch (...) {
          DiscardElement(ar, at);
          throw;
        }
      } else {
        loadOne(i, loaded);
      }
    }
  });
}

// A sequence's elements: each element's slot is made with add(), which
// returns it, before the element is read into it, so an object the
// element holds is never lost to a container that cannot grow; an element
// whose load fails is removed again with drop().
template <class E, class Add, class Drop>
void LoadSequence(CTOV_CArchive &ar, unsigned long n, char const *pszWhat,
                  Add add, Drop drop) {
  LoadElements<E>(ar, n, pszWhat, [&](unsigned long, auto &loaded) {
    E &e = add();
    try {
      TransferOne(ar, e);
    } catch (...) {
      drop();
      throw;
    }
    loaded();
  });
}

template <class E, class A>
void TransferVectorBulk(CTOV_CArchive &ar, std::vector<E, A> &v);

template <class E, class A>
void TransferVector(CTOV_CArchive &ar, std::vector<E, A> &v) {
  if constexpr (IsBulk<E>()) {
    TransferVectorBulk(ar, v);
    return;
  }
  if (ar.IsStoring()) {
    unsigned long const n = static_cast<unsigned long>(v.size());
    ar.WriteCount(n);
    if (!fitsIn32Bits(n))
      return; // the count failed the archive: every element would be dropped
    if constexpr (std::is_same_v<E, bool>) {
      for (bool b : v)
        TransferOne(ar, b);
    } else {
      for (E &e : v)
        TransferOne(ar, e);
    }
    return;
  }
  unsigned long const n = ar.ReadCount();
  v.clear();
  // The element's slot is reserved before the element is read: once
  // loaded, it goes in without an allocation, so an object it holds cannot
  // be lost to a vector that cannot grow.
  auto reserve = [&](unsigned long i) {
    if (v.size() == v.capacity())
      v.reserve(NextCapacity(v.capacity(), v.size(), n - i, v.max_size()));
  };
  if constexpr (std::is_same_v<E, bool>) {
    LoadElements<E>(ar, n, "a std::vector", [&](unsigned long i, auto &loaded) {
      reserve(i);
      bool b = false;
      TransferOne(ar, b);
      loaded();
      v.push_back(b);
    });
  } else {
    // The element beyond the limit of empty ones is not kept.
    LoadElements<E>(ar, n, "a std::vector", [&](unsigned long i, auto &loaded) {
      reserve(i);
      E &e = v.emplace_back();
      try {
        TransferOne(ar, e);
        loaded();
      } catch (...) {
        v.pop_back();
        throw;
      }
    });
  }
}

// A vector of 4- or 8-byte values: the count, then the values with
// WriteValues / ReadValues. Loading grows the vector in steps of at most the
// elements already loaded (and 256 at first), so a lying count costs no more
// memory than twice the values that really arrived.
template <class E, class A>
void TransferVectorBulk(CTOV_CArchive &ar, std::vector<E, A> &v) {
  if (ar.IsStoring()) {
    unsigned long const n = static_cast<unsigned long>(v.size());
    ar.WriteCount(n);
    if (!fitsIn32Bits(n))
      return; // the count failed the archive: every element would be dropped
    StoreBulk(ar, v.data(), v.size());
    return;
  }
  unsigned long const n = ar.ReadCount();
  v.clear();
  PassRaisesOn([&] {
    std::size_t nDone = 0;
    while (nDone < n) {
      std::size_t const left = n - nDone;
      std::size_t const step = nDone < 256 ? 256 : nDone;
      std::size_t const k = left < step ? left : step;
      v.resize(nDone + k);
      std::size_t nLoaded = 0;
      try {
        LoadBulk(ar, v.data() + nDone, k, nLoaded);
      } catch (...) {
        v.resize(nDone + nLoaded);
        throw;
      }
      nDone += k;
    }
  });
}

template <class E> void TransferRun(CTOV_CArchive &ar, E *p, std::size_t n) {
  if constexpr (IsBulk<E>()) {
    if (ar.IsStoring()) {
      StoreBulk(ar, p, n);
    } else {
      // Unwinding, so that a block read before the raise is put in place.
      PassRaisesOn([&] {
        std::size_t nLoaded = 0;
        LoadBulk(ar, p, n, nLoaded);
      });
    }
  } else if (ar.IsStoring()) {
    for (std::size_t i = 0; i < n; ++i)
      TransferOne(ar, p[i]);
  } else {
    PassRaisesOn([&] {
      for (std::size_t i = 0; i < n; ++i)
        TransferOne(ar, p[i]);
    });
  }
}

inline void TransferObArray(CTOV_CArchive &ar, CTOV_CObArray &a) {
  if (ar.IsStoring()) {
    int const n = a.GetSize();
    ar.WriteCount(static_cast<unsigned long>(n));
    for (int i = 0; i < n; ++i)
      ar.WriteObject(a[i]);
    return;
  }
  unsigned long const n = ar.ReadCount();
  PassRaisesOn([&] {
    for (unsigned long i = 0; i < n; ++i) {
      // The element's slot is made before the element is read: once loaded,
      // the element takes it without needing memory, so it cannot be lost.
      int const k = a.GetSize();
      a.InsertAt(k, static_cast<CTOV_CObject *>(nullptr));
      CTOV_CObject *p = nullptr;
      try {
        p = ar.ReadObject(nullptr);
      } catch (...) {
        a.RemoveAt(k);
        throw;
      }
      a.RemoveAt(k);
      a.InsertAt(k, p);
    }
  });
}

inline void TransferString(CTOV_CArchive &ar, std::string &s) {
  if (ar.IsStoring()) {
    // The string form of operator<<(CTOV_CString), for a std::string.
    StoreStringForm(ar, s.data(), s.size());
    return;
  }
  PassRaisesOn([&] {
    CTOV_CString loaded;
    ar >> loaded;
    s.assign(loaded.m_pszText, static_cast<std::size_t>(loaded.m_len));
  });
}

// The families of standard types whose forms live in their own headers
// (mcl_carcxfer_assoc.h, _seq.h, _utility.h, _memory.h, _chrono.h,
// _scalar.h), told apart by the members every type of a family has, so
// that a Transfer of one whose header is not included fails with one error
// that names the header. They are asked only for a type without a form, a
// Serialize member or a free Serialize.
template <class T, class = void> struct IsAssocLike : std::false_type {};
template <class T>
struct IsAssocLike<T, std::void_t<typename T::key_type, typename T::value_type,
                                  decltype(std::declval<T &>().begin())>>
    : std::true_type {};
template <class T, class = void> struct IsListLike : std::false_type {};
template <class T>
struct IsListLike<T, std::void_t<decltype(std::declval<T &>().push_front(
                         std::declval<typename T::value_type>()))>>
    : std::true_type {};
template <class T, class = void> struct IsTupleLike : std::false_type {};
template <class T>
struct IsTupleLike<T, std::void_t<decltype(std::tuple_size<T>::value)>>
    : std::true_type {};
template <class T, class = void> struct HasData : std::false_type {};
template <class T>
struct HasData<T, std::void_t<decltype(std::declval<T &>().data())>>
    : std::true_type {};
template <class T, class = void> struct IsOptionalLike : std::false_type {};
template <class T>
struct IsOptionalLike<T, std::void_t<typename T::value_type,
                                     decltype(std::declval<T &>().has_value()),
                                     decltype(std::declval<T &>().value())>>
    : std::true_type {};
template <class T, class = void> struct IsVariantLike : std::false_type {};
template <class T>
struct IsVariantLike<
    T, std::void_t<decltype(std::declval<T &>().index()),
                   decltype(std::declval<T &>().valueless_by_exception())>>
    : std::true_type {};
template <class T, class = void> struct IsFunctionLike : std::false_type {};
template <class T>
struct IsFunctionLike<T,
                      std::void_t<typename T::result_type,
                                  decltype(std::declval<T &>().target_type())>>
    : std::true_type {};
template <class T, class = void> struct IsAnyLike : std::false_type {};
template <class T>
struct IsAnyLike<T, std::void_t<decltype(std::declval<T &>().has_value()),
                                decltype(std::declval<T &>().type().name())>>
    : std::true_type {};
template <class T, class = void> struct IsPointerLike : std::false_type {};
template <class T>
struct IsPointerLike<T, std::void_t<typename T::element_type>>
    : std::true_type {};
template <class T, class = void> struct IsChronoLike : std::false_type {};
template <class T>
struct IsChronoLike<T, std::void_t<typename T::rep, typename T::period>>
    : std::true_type {};
template <class T, class = void> struct IsTimePointLike : std::false_type {};
template <class T>
struct IsTimePointLike<T, std::void_t<typename T::clock, typename T::duration>>
    : std::true_type {};
template <class T, class = void> struct IsComplexLike : std::false_type {};
template <class T>
struct IsComplexLike<
    T, std::void_t<typename T::value_type, decltype(std::declval<T &>().real()),
                   decltype(std::declval<T &>().imag())>> : std::true_type {};
template <class T, class = void> struct IsBitsetLike : std::false_type {};
template <class T>
struct IsBitsetLike<T, std::void_t<decltype(std::declval<T &>().to_ullong()),
                                   decltype(std::declval<T &>().flip())>>
    : std::true_type {};

template <class T> void TransferOne(CTOV_CArchive &ar, T &x) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    if (ar.IsStoring()) {
      ar << static_cast<unsigned char>(x ? 1 : 0);
    } else {
      unsigned char by = 0;
      ar >> by;
      if (by > 1)
        RaiseIntegerDoesNotFit<bool>(ar, 1, by);
      x = by != 0;
    }
  } else if constexpr (std::is_same_v<U, unsigned char>) {
    if (ar.IsStoring())
      ar << x;
    else
      ar >> x;
  } else if constexpr (std::is_same_v<U, UInt64Member>) {
    if (ar.IsStoring())
      StoreInteger<std::uint64_t>(ar, x.value);
    else
      x.value = LoadInteger<std::uint64_t>(ar);
  } else if constexpr (std::is_same_v<U, unsigned long>) {
    if (ar.IsStoring()) {
      ar << x; // a value above 0xFFFFFFFF fails the archive there
    } else {
      ar >> x;
    }
  } else if constexpr (std::is_enum_v<U>) {
    static_assert(HasFixedUnderlyingType<U>::value,
                  "Transfer: an enumeration without a fixed underlying type "
                  "holds only the values of its enumerators' bit-field, which "
                  "a load cannot check; give it one (enum E : int { ... }) "
                  "and each stored value of that type loads or raises");
    using I = std::underlying_type_t<U>;
    if (ar.IsStoring()) {
      I i = static_cast<I>(x);
      TransferOne(ar, i);
    } else {
      I i{};
      TransferOne(ar, i);
      x = static_cast<U>(i);
    }
  } else if constexpr (std::is_same_v<U, long> && sizeof(long) < 8) {
    // long takes 8 bytes on every host, also where it holds 32 bits.
    if (ar.IsStoring()) {
      StoreInteger<long long>(ar, x);
    } else {
      long long const v = LoadInteger<long long>(ar);
      if (v < IntMin<long>() || v > static_cast<long long>(IntMax<long>()))
        RaiseIntegerDoesNotFit<long>(ar, 8, v);
      x = static_cast<long>(v);
    }
  } else if constexpr (std::is_integral_v<U>) {
    static_assert(!IsRefusedCharType<U>(),
                  "Transfer: wchar_t, char16_t and char32_t have no archive "
                  "form (their width differs between hosts); store the text "
                  "as UTF-8 in a std::string");
    if (ar.IsStoring())
      StoreInteger<U>(ar, x);
    else
      x = LoadInteger<U>(ar);
  } else if constexpr (std::is_same_v<U, CTOV_CString>) {
    if (ar.IsStoring())
      ar << x;
    else
      ar >> x;
  } else if constexpr (std::is_same_v<U, std::string>) {
    TransferString(ar, x);
  } else if constexpr (std::is_pointer_v<U>) {
    TransferPointer(ar, x);
  } else if constexpr (IsStdVector<U>::value) {
    TransferVector(ar, x);
  } else if constexpr (std::is_same_v<U, CTOV_CObArray>) {
    TransferObArray(ar, x);
  } else if constexpr (IsSinceMember<U>::value) {
    TransferSince(ar, x);
  } else if constexpr (Form<U>::value) {
    Form<U>::Run(ar, x);
  } else if constexpr (HasSerializeMember<U>::value) {
    x.Serialize(ar);
  } else if constexpr (HasFreeSerialize<U>::value) {
    Serialize(ar, x);
  } else if constexpr (IsFunctionLike<U>::value) {
    static_assert(AlwaysFalse<U>::value,
                  "Transfer: std::function holds code, which has no archive "
                  "form; store the data it was made from and make the "
                  "function again after loading");
  } else if constexpr (IsAnyLike<U>::value && !IsOptionalLike<U>::value) {
    static_assert(AlwaysFalse<U>::value,
                  "Transfer: std::any holds a value of a type unknown until "
                  "run time, which has no archive form; use a std::variant "
                  "of the types it may hold");
  } else if constexpr (IsAssocLike<U>::value) {
    static_assert(AlwaysFalse<U>::value,
                  "Transfer: the forms of the standard sets and maps are in "
                  "<mcl/mcl_carcxfer_assoc.h>; include it before the "
                  "Serialize that transfers this member");
  } else if constexpr (IsListLike<U>::value ||
                       (IsTupleLike<U>::value && HasData<U>::value)) {
    static_assert(AlwaysFalse<U>::value,
                  "Transfer: the forms of std::array, std::deque, std::list "
                  "and std::forward_list are in <mcl/mcl_carcxfer_seq.h>; "
                  "include it before the Serialize that transfers this "
                  "member");
  } else if constexpr (IsTupleLike<U>::value || IsOptionalLike<U>::value ||
                       IsVariantLike<U>::value) {
    static_assert(AlwaysFalse<U>::value,
                  "Transfer: the forms of std::pair, std::tuple, "
                  "std::optional and std::variant are in "
                  "<mcl/mcl_carcxfer_utility.h>; include it before the "
                  "Serialize that transfers this member");
  } else if constexpr (IsPointerLike<U>::value) {
    static_assert(AlwaysFalse<U>::value,
                  "Transfer: the forms of std::unique_ptr and std::shared_ptr "
                  "are in <mcl/mcl_carcxfer_memory.h>; include it before the "
                  "Serialize that transfers this member");
  } else if constexpr (IsChronoLike<U>::value || IsTimePointLike<U>::value) {
    static_assert(AlwaysFalse<U>::value,
                  "Transfer: the forms of std::chrono durations and time "
                  "points are in <mcl/mcl_carcxfer_chrono.h>; include it "
                  "before the Serialize that transfers this member");
  } else if constexpr (IsComplexLike<U>::value || IsBitsetLike<U>::value) {
    static_assert(AlwaysFalse<U>::value,
                  "Transfer: the forms of std::complex and std::bitset are in "
                  "<mcl/mcl_carcxfer_scalar.h>; include it before the "
                  "Serialize that transfers this member");
  } else {
    static_assert(AlwaysFalse<U>::value,
                  "Transfer: this type has no archive form (see "
                  "mcl_carcxfer.h for the types it takes); give it a free "
                  "function Serialize(CTOV_CArchive &, T &) beside the type "
                  "or in the global namespace");
  }
}

// ---- the forms of the library's own types and of the scalars ----

// float and double are IEEE-754 binary32 and binary64, whose bits are
// their form (checked where the library is built, mcl_carcxfer.cpp).
static_assert(sizeof(float) == 4 && sizeof(double) == 8,
              "float and double hold 4 and 8 bytes");

template <> struct Form<float> : std::true_type {
  static void Run(CTOV_CArchive &ar, float &x) {
    std::uint32_t u;
    if (ar.IsStoring()) {
      __builtin_memcpy(&u, &x, 4);
      ar << static_cast<unsigned long>(u);
    } else {
      unsigned long dw = 0;
      ar >> dw;
      u = static_cast<std::uint32_t>(dw);
      __builtin_memcpy(&x, &u, 4);
    }
  }
};

template <> struct Form<double> : std::true_type {
  static void Run(CTOV_CArchive &ar, double &x) {
    std::uint64_t u;
    if (ar.IsStoring()) {
      __builtin_memcpy(&u, &x, 8);
      StoreInteger<std::uint64_t>(ar, u);
    } else {
      u = LoadInteger<unsigned long long>(ar);
      __builtin_memcpy(&x, &u, 8);
    }
  }
};

template <class T>
struct Form<T, std::enable_if_t<std::is_same_v<T, long double>>>
    : std::true_type {
  static void Run(CTOV_CArchive &, T &) {
    static_assert(AlwaysFalse<T>::value,
                  "Transfer: long double has no archive form (its width and "
                  "layout differ between hosts); store it as a double");
  }
};

template <class E, std::size_t N> struct Form<E[N]> : std::true_type {
  static void Run(CTOV_CArchive &ar, E (&x)[N]) { TransferRun(ar, x, N); }
};

template <> struct Form<CTOV_CStringArray> : std::true_type {
  static void Run(CTOV_CArchive &ar, CTOV_CStringArray &x) {
    if (ar.IsStoring()) {
      ar.WriteCount(static_cast<unsigned long>(x.GetSize()));
      for (CTOV_CString const &s : static_cast<CTOV_CStringArray const &>(x))
        ar << s;
      return;
    }
    unsigned long const n = ar.ReadCount();
    x.RemoveAll();
    PassRaisesOn([&] {
      for (unsigned long i = 0; i < n; ++i) {
        CTOV_CString s;
        ar >> s;
        x.Add(s);
      }
    });
  }
};

template <> struct Form<CTOV_CTime> : std::true_type {
  static void Run(CTOV_CArchive &ar, CTOV_CTime &x) {
    std::int32_t n = x.m_time;
    TransferOne(ar, n);
    if (ar.IsLoading())
      x = CTOV_CTime(n);
  }
};

template <> struct Form<CTOV_CTimeSpan> : std::true_type {
  static void Run(CTOV_CArchive &ar, CTOV_CTimeSpan &x) {
    std::int32_t n = x.m_span;
    TransferOne(ar, n);
    if (ar.IsLoading())
      x = CTOV_CTimeSpan(n);
  }
};

template <class T>
struct Form<T, std::enable_if_t<std::is_same_v<T, CTOV_CMapPtrToPtr>>>
    : std::true_type {
  static void Run(CTOV_CArchive &, T &) {
    static_assert(AlwaysFalse<T>::value,
                  "Transfer: CTOV_CMapPtrToPtr holds addresses, which have no "
                  "archive form; store what they point to (a std::map of "
                  "values, or of storable objects' pointers)");
  }
};

} // namespace mcl::detail

// Names a std::uint64_t member for Transfer and `ar &` so that it takes the
// 8-byte form on every host, where naming it plainly would take unsigned
// long's 4-byte form on 64-bit Linux.
inline mcl::detail::UInt64Member AsUInt64(std::uint64_t &member) {
  return {member};
}

// Names a member that schema nSince of its class added: stored always
// (the current layout), loaded only from objects stored with schema nSince
// or later, else left as it is (its default). The schema is the one stored
// with the object's class (GetSerializeSchema), the same for the Serialize
// of the class and of its bases: `Transfer(ar, m_name, Since(2, m_pinned))`.
// Storing a Since member in an object whose class's schema is below nSince
// (a base added a member and the derived class kept its schema) would write
// a file its own program misreads: the archive becomes failed (IsFailed)
// and the report names the class and the schema it needs.
template <class T>
mcl::detail::SinceMember<T> Since(unsigned nSince, T &member) {
  return {nSince, member};
}

// Stores (when the archive stores) or loads each member in the order given;
// see the table at the top of this header for each type's form. Members are
// lvalues; the one temporary it takes is AsUInt64(member).
template <class... T> void Transfer(CTOV_CArchive &ar, T &&...members) {
  static_assert(
      ((std::is_lvalue_reference_v<T> || mcl::detail::IsMemberWrapper<T>()) &&
       ...),
      "Transfer names members (lvalues), AsUInt64(member) or "
      "Since(n, member)");
  (mcl::detail::TransferOne(ar, members), ...);
}

// Transfer of one member; returns the archive, so members chain:
// `ar & m_x & m_name & m_pNext;`.
template <class T> CTOV_CArchive &operator&(CTOV_CArchive &ar, T &member) {
  mcl::detail::TransferOne(ar, member);
  return ar;
}

// `ar & AsUInt64(m_n)`: the 8-byte form of a std::uint64_t member.
inline CTOV_CArchive &operator&(CTOV_CArchive &ar,
                                mcl::detail::UInt64Member member) {
  mcl::detail::TransferOne(ar, member);
  return ar;
}

// `ar & Since(2, m_x)`.
template <class T>
CTOV_CArchive &operator&(CTOV_CArchive &ar,
                         mcl::detail::SinceMember<T> member) {
  mcl::detail::TransferOne(ar, member);
  return ar;
}

#endif

// Mistakes that the headers turn into compiler diagnostics. Each CASE is
// compiled on its own by run_compile_check.cmake (tests/CMakeLists.txt
// lists the case numbers and the message each must draw); CASE 0 is the
// correct use beside them and must compile without a warning.
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_carcxfer.h>
#include <mcl/mcl_carcxfer_assoc.h>
#include <mcl/mcl_carcxfer_chrono.h>
#include <mcl/mcl_carcxfer_utility.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cstring.h>
#include <mcl/time.h>

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#define NAME16 "xxxxxxxxxxxxxxxx"
#define NAME64 NAME16 NAME16 NAME16 NAME16
#define NAME255 NAME64 NAME64 NAME64 NAME16 NAME16 NAME16 "xxxxxxxxxxxxxxx"

class Storable : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Storable);
  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring())
      ar << static_cast<unsigned long>(m_n) << static_cast<unsigned char>(m_b);
  }
  int m_n = 0;
  bool m_b = false;
};
MCL_DEFINE_STORABLE(Storable, CTOV_CObject, 1);

enum Colour { red, green };
enum class Shade : short { dark, light };

#if CASE == 0
// The public headers leave the library sources' assertion macros to them.
#include <mcl/zorvamcl.h>
#if defined(MCL_CHECK) || defined(MCL_ASSERT) || defined(MCL_CHECK_TEXT) ||    \
    defined(MCL_CHECK_IN) || defined(MCL_ASSERT_IN)
#error "a public header defines an assertion macro of the library's sources"
#endif

// A derived storable class, a name of exactly the longest length, and the
// standard forms of the string and the times.
class Longest : public Storable {
  MCL_DECLARE_STORABLE(Longest);
};
MCL_DEFINE_STORABLE_EX(Longest, Storable, 2, NAME255, nullptr);
static_assert(sizeof(NAME255) == MCL_MAX_CLASS_NAME + 1, "255 bytes");

int use(std::ostream &os, CTOV_CArchive &ar, std::string const &str) {
  CTOV_CString s("text");
  os << s << CTOV_CTime(0) << CTOV_CTimeSpan(1);
  ar << static_cast<unsigned long>(red) << static_cast<unsigned char>('c');
  return (s == "text") + (s < std::string_view("u")) + ("a" < s) + (str == s) +
         static_cast<int>(std::hash<CTOV_CString>()(s) & 1);
}

// The value operators and Transfer of an enumeration of fixed type load.
void load(CTOV_CArchive &ar) {
  unsigned long dw = 0;
  unsigned char by = 0;
  CTOV_CString str;
  Shade shade = Shade::dark;
  ar >> dw >> by >> str;
  Transfer(ar, shade);
}

// Transfer of the standard types, and of a type given a free Serialize.
namespace outside {
struct Point {
  double x = 0;
};
inline void Serialize(CTOV_CArchive &ar, Point &p) { Transfer(ar, p.x); }
} // namespace outside
void transfer(CTOV_CArchive &ar) {
  double d = 0;
  std::map<std::string, std::optional<outside::Point>> m;
  std::chrono::system_clock::time_point t;
  Transfer(ar, d, m, t);
}
#elif CASE == 1
void use(CTOV_CArchive &ar) { ar << 5; }
#elif CASE == 2
void use(CTOV_CArchive &ar, short n) { ar << n; }
#elif CASE == 3
void use(CTOV_CArchive &ar) { ar << true; }
#elif CASE == 4
void use(CTOV_CArchive &ar) { ar << 'c'; }
#elif CASE == 5
void use(CTOV_CArchive &ar) { ar << green; }
#elif CASE == 13
void use(CTOV_CArchive &ar) {
  int i = 0;
  ar >> i;
}
#elif CASE == 14
void use(CTOV_CArchive &ar) {
  bool b = false;
  ar >> b;
}
#elif CASE == 15
void use(CTOV_CArchive &ar) {
  Colour c = red;
  ar >> c;
}
#elif CASE == 16
void use(CTOV_CArchive &ar) {
  std::uint32_t u = 0;
  ar >> u;
}
#elif CASE == 17
// An enumeration without a fixed underlying type: a load could not tell
// its values from the others of its underlying type.
void use(CTOV_CArchive &ar) {
  Colour c = red;
  Transfer(ar, c);
}
#elif CASE == 6
// Not derived from CTOV_CObject.
class Loose {
  MCL_DECLARE_STORABLE(Loose);
};
MCL_DEFINE_STORABLE(Loose, CTOV_CObject, 1);
#elif CASE == 7
// A base outside the object root.
struct Plain {};
class Mixed : public CTOV_CObject, public Plain {
  MCL_DECLARE_STORABLE(Mixed);
};
MCL_DEFINE_STORABLE(Mixed, Plain, 1);
#elif CASE == 8
// A base that the class does not derive from.
class Stray : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Stray);
};
MCL_DEFINE_STORABLE(Stray, Storable, 1);
#elif CASE == 9
// MCL_DECLARE_STORABLE copied from the base without renaming.
class Copied : public Storable {
  MCL_DECLARE_STORABLE(Storable);
};
MCL_DEFINE_STORABLE(Copied, Storable, 2);
#elif CASE == 10
class TooLong : public CTOV_CObject {
  MCL_DECLARE_STORABLE(TooLong);
};
MCL_DEFINE_STORABLE_EX(TooLong, CTOV_CObject, 1, NAME255 "x", nullptr);
#elif CASE == 11
class Nameless : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Nameless);
};
MCL_DEFINE_STORABLE_EX(Nameless, CTOV_CObject, 1, "", nullptr);
#elif CASE == 12
class Unstorable : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Unstorable);
};
MCL_DEFINE_STORABLE(Unstorable, CTOV_CObject, 0xFFFF);
#elif CASE == 18
void use(CTOV_CArchive &ar, long double &x) { Transfer(ar, x); }
#elif CASE == 19
void use(CTOV_CArchive &ar, wchar_t &x) { Transfer(ar, x); }
#elif CASE == 20
void use(CTOV_CArchive &ar, int *&p) { Transfer(ar, p); }
#elif CASE == 21
void use(CTOV_CArchive &ar, std::function<void()> &f) { Transfer(ar, f); }
#elif CASE == 22
void use(CTOV_CArchive &ar, std::any &a) { Transfer(ar, a); }
#elif CASE == 23
void use(CTOV_CArchive &ar, CTOV_CMapPtrToPtr &m) { Transfer(ar, m); }
#elif CASE == 24
void use(CTOV_CArchive &ar, std::chrono::steady_clock::time_point &t) {
  Transfer(ar, t);
}
#elif CASE == 25
// A type with no form and no Serialize, nested in a container.
struct Opaque {
  int n;
};
void use(CTOV_CArchive &ar, std::vector<Opaque> &v) { Transfer(ar, v); }
#endif

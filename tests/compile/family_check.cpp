// Transfer with <mcl/zorvamcl.h> alone: the library's own types, the
// scalars, std::string and std::vector have their forms; a standard type
// whose family header is not included draws exactly one error that names
// that header, and the refusals that need no standard header stay refusals.
// Each CASE is compiled on its own by run_compile_check.cmake
// (tests/CMakeLists.txt lists the cases and the message each must draw);
// CASE 0 must compile without a warning.
#include <mcl/zorvamcl.h>

#include <any>
#include <array>
#include <bitset>
#include <chrono>
#include <complex>
#include <deque>
#include <forward_list>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

class Node : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Node);
};
MCL_DEFINE_STORABLE(Node, CTOV_CObject, 1);

#if CASE == 0
#include <mcl/mcl_cmap_template.h>

// A container of another library, shaped like a standard map, made
// transferable by a free Serialize: that Serialize is used.
namespace other {
struct Table {
  using key_type = int;
  using value_type = int;
  int *begin() { return &n; }
  int n = 0;
};
inline void Serialize(CTOV_CArchive &ar, Table &t) { Transfer(ar, t.n); }
} // namespace other

// A program's own instance of the map template, with the template's bodies.
using LongMap = CTOV_CMap<fxStr, const char *, int, long>;

void use(CTOV_CArchive &ar) {
  float f = 0;
  double d = 0;
  int run[3] = {};
  std::vector<std::string> texts;
  CTOV_CStringArray strings;
  CTOV_CTime t;
  CTOV_CTimeSpan span;
  other::Table table;
  Node *pNode = nullptr;
  Transfer(ar, f, d, run, texts, strings, t, span, table, pNode);
  LongMap m;
  m.SetAt("k", 5L);
  m.Serialize(ar);
}
#elif CASE == 1
void use(CTOV_CArchive &ar, std::map<int, int> &x) { Transfer(ar, x); }
#elif CASE == 2
void use(CTOV_CArchive &ar, std::set<int> &x) { Transfer(ar, x); }
#elif CASE == 3
void use(CTOV_CArchive &ar, std::unordered_map<std::string, int> &x) {
  Transfer(ar, x);
}
#elif CASE == 4
// Nested in a std::vector, whose form zorvamcl.h gives.
void use(CTOV_CArchive &ar, std::vector<std::multimap<int, int>> &x) {
  Transfer(ar, x);
}
#elif CASE == 5
void use(CTOV_CArchive &ar, std::deque<int> &x) { Transfer(ar, x); }
#elif CASE == 6
void use(CTOV_CArchive &ar, std::list<std::string> &x) { Transfer(ar, x); }
#elif CASE == 7
void use(CTOV_CArchive &ar, std::forward_list<int> &x) { Transfer(ar, x); }
#elif CASE == 8
void use(CTOV_CArchive &ar, std::array<int, 3> &x) { Transfer(ar, x); }
#elif CASE == 9
void use(CTOV_CArchive &ar, std::pair<int, int> &x) { Transfer(ar, x); }
#elif CASE == 10
void use(CTOV_CArchive &ar, std::tuple<int, double> &x) { Transfer(ar, x); }
#elif CASE == 11
void use(CTOV_CArchive &ar, std::optional<int> &x) { Transfer(ar, x); }
#elif CASE == 12
void use(CTOV_CArchive &ar, std::variant<int, std::string> &x) {
  Transfer(ar, x);
}
#elif CASE == 13
void use(CTOV_CArchive &ar, std::unique_ptr<Node> &x) { Transfer(ar, x); }
#elif CASE == 14
void use(CTOV_CArchive &ar, std::shared_ptr<Node> &x) { ar &x; }
#elif CASE == 15
void use(CTOV_CArchive &ar, std::chrono::milliseconds &x) { Transfer(ar, x); }
#elif CASE == 16
void use(CTOV_CArchive &ar, std::chrono::system_clock::time_point &x) {
  Transfer(ar, x);
}
#elif CASE == 17
void use(CTOV_CArchive &ar, std::complex<double> &x) { Transfer(ar, x); }
#elif CASE == 18
void use(CTOV_CArchive &ar, std::bitset<12> &x) { Transfer(ar, x); }
#elif CASE == 19
void use(CTOV_CArchive &ar, std::function<void()> &x) { Transfer(ar, x); }
#elif CASE == 20
void use(CTOV_CArchive &ar, std::any &x) { Transfer(ar, x); }
#elif CASE == 21
void use(CTOV_CArchive &ar, CTOV_CMapPtrToPtr &x) { Transfer(ar, x); }
#elif CASE == 22
void use(CTOV_CArchive &ar, long double &x) { Transfer(ar, x); }
#endif

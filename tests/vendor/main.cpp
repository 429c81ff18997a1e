// The vendoring parent's program: uses the library through its CMake target.
#include <mcl/zorvamcl.h>

#include <cstdio>

int main() {
  CTOV_CString s("vendored");
  s += " ok";
  if (s.Compare("vendored ok") != 0)
    return 1;
  std::printf("%s\n", s.m_pszText);
  return 0;
}

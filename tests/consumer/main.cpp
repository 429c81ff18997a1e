// Links the installed library and exercises it through the umbrella header,
// a Transfer family header and the map template's member bodies.
#include <mcl/mcl_carcxfer_assoc.h>
#include <mcl/mcl_cmap_template.h>
#include <mcl/zorvamcl.h>

#include <cstdio>
#include <cstring>
#include <map>

// Compiled, not called: the installed family header gives std::map's form.
void transfer(CTOV_CArchive &ar, std::map<int, int> &m) { Transfer(ar, m); }

int main() {
  CTOV_CString s("consumer");
  s += " ok";
  // A program's own instance of the map template.
  CTOV_CMap<fxStr, const char *, int, long> own;
  own.SetAt("k", 2L);
  int v = 0;
  char line[128];
  libzorvamcl_sprintf_verid(line);
  if (std::strncmp(line, "libzorvamcl ", 12) != 0 || s.Compare("consumer ok") ||
      !own.Lookup("k", v) || v != 2)
    return 1;
  std::printf("%s", line);
  return 0;
}

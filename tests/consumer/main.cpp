// Links the installed library and exercises it through the umbrella header.
#include <mcl/zorvamcl.h>

#include <cstdio>
#include <cstring>

int main() {
  CTOV_CString s("consumer");
  s += " ok";
  char line[128];
  libzorvamcl_sprintf_verid(line);
  if (std::strncmp(line, "libzorvamcl ", 12) != 0 || s.Compare("consumer ok"))
    return 1;
  std::printf("%s", line);
  return 0;
}

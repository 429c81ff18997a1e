// Calls the main library only (strings and times): nothing from the
// platform headers, so --as-needed drops the shared libzorvamcl_platform
// from this program's needed libraries.
#include <mcl/mcl_cstring.h>
#include <mcl/time.h>

#include <cstdio>
#include <ctime>

int main() {
  CTOV_CString s("mcl");
  s += " only";
  // One non-leap year and one day after the epoch: 2 January 1971, UTC.
  CTOV_CTime t(366L * 24 * 60 * 60);
  struct tm tm {};
  if (t.GetGmtTm(&tm) != &tm || tm.tm_year != 71 || tm.tm_mon != 0 ||
      tm.tm_mday != 2 || s.Compare("mcl only") != 0 || s.GetLength() != 8)
    return 1;
  std::printf("%s %d\n", s.m_pszText, tm.tm_year + 1900);
  return 0;
}

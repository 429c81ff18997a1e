// A first look at libzorvamcl: strings, times and the version report.
#include <mcl/zorvamcl.h>

#include <cstdio>

int main() {
  libzorvamcl_print_verid();

  CTOV_CString greeting("hello");
  greeting += ", world";
  std::printf("string: \"%s\" (length %d), \"world\" at %d\n",
              greeting.m_pszText, greeting.GetLength(), greeting.Find("world"));

  CTOV_CTime start(951782400); // 2000-02-29 00:00:00 UTC
  CTOV_CTime later = start;
  later += CTOV_CTimeSpan(90061);
  CTOV_CTimeSpan span = later - start;
  struct tm utc;
  later.GetGmtTm(&utc);
  std::printf("time: %04d-%02d-%02d %02d:%02d:%02d UTC, %ld day %ld h %ld min "
              "%ld s after the start\n",
              utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
              utc.tm_min, utc.tm_sec, span.GetDays(), span.GetHours(),
              span.GetMinutes(), span.GetSeconds());

  for (char const *const *line = libzorvamcl_copyright_array(); *line; ++line)
    std::printf("%s\n", *line);
  return 0;
}

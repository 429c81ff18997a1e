// The main of the benchmark programs whose library prints diagnostic lines
// to standard output (the archive's "SetAt NYI", the map's "CObject
// Serialize NYI"): the report goes to the original standard output, the
// library's lines to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <iostream>

#include <benchmark/benchmark.h>

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  // The report goes to the original standard output; the archive's
  // diagnostic lines go to /dev/null.
  std::fflush(stdout);
  std::cout.flush();
  int const report = dup(1);
  int const devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);
  close(devnull);
  __gnu_cxx::stdio_filebuf<char> buf(report, std::ios::out);
  std::ostream out(&buf);
  benchmark::ConsoleReporter console(
      isatty(report) ? benchmark::ConsoleReporter::OO_Defaults
                     : benchmark::ConsoleReporter::OO_Tabular);
  console.SetOutputStream(&out);
  console.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&console);
  benchmark::Shutdown();
  std::fflush(stdout);
  return 0;
}

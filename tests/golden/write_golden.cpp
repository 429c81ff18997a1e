// Writes the archive files that golden_files_test checks every host against:
// values.arc, map.arc, graph.arc and types.arc into the directory given
// (tests/data). They are checked in as written by the x86-64 build:
//   build/default/tests/zorvamcl_write_golden tests/data
// (example.arc, the example program's drawing, comes from
//   build/default/examples/zorvamcl_example tests/data/example.arc).
#include <cstdio>
#include <string>

#include <mcl/file.h>

#include "golden_content.h"

namespace {

template <class F> bool write(std::string const &path, F &&store) {
  CTOV_CFile file;
  CTOV_CFileException error;
  if (!file.Open(path.c_str(), CTOV_CFile::openCreate, &error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(),
                 error.m_strMessage.m_pszText);
    return false;
  }
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::store);
    store(ar);
  }
  file.Close();
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  std::string const dir = argv[1];
  bool ok = write(dir + "/values.arc", golden::storeValues);
  ok = write(dir + "/map.arc",
             [](CTOV_CArchive &ar) {
               golden::NameMap m(10);
               golden::fillMap(m);
               m.Serialize(ar);
             }) &&
       ok;
  golden::Graph const g = golden::makeGraph();
  ok = write(dir + "/graph.arc",
             [&](CTOV_CArchive &ar) { golden::storeGraph(ar, g); }) &&
       ok;
  ok = write(dir + "/types.arc", golden::storeTypes) && ok;
  graph::freeAll();
  return ok ? 0 : 1;
}

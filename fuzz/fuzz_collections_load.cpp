//===- fuzz_collections_load.cpp - Loading the object array and the maps --===//
//
// Byte 0 picks the collection (the object array, or either string-keyed map
// instance) and the buffer size; the rest is the stream it loads from. A
// decoder of the stored forms predicts the outcome: the object array appends
// one new root object per complete 8-byte record and, when the stream ends
// first, raises endOfFile and holds what it held before (the objects the
// load made deleted); a map adds each complete entry with SetAt, keeping
// those loaded before a raise. A lying count costs no more than the stream.
//
//===----------------------------------------------------------------------===//
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <mcl/exception.h>
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_cmemfile.h>
#include <mcl/object.h>

#include "fuzz_support.h"

namespace {

// Loads c from the n bytes at s with c.Serialize, through an archive with
// a buffer of nBuf bytes; whether the load raised, which must then be
// endOfFile.
template <class C> bool loadRaises(C &c, uint8_t const *s, size_t n, int nBuf) {
  CTOV_CMemFile file(s, unsigned(n), CTOV_CMemFile::borrowBytes);
  CTOV_CArchive ar(&file, CTOV_CArchive::load, nBuf);
  try {
    c.Serialize(ar);
  } catch (pfm_raise_error const &e) {
    FUZZ_CHECK(e.code() == CTOV_CArchiveException::endOfFile);
    return true;
  }
  return false;
}

void loadObArray(uint8_t const *s, size_t n, int nBuf) {
  CTOV_CObArray arr;
  CTOV_CObject held;
  arr.InsertAt(0, &held, 2);
  fuzz::Decoder d{s, n};
  uint32_t count;
  bool want = d.u32(count);
  for (uint32_t i = 0; want && i < count; ++i)
    want = d.take(8);
  FUZZ_CHECK(loadRaises(arr, s, n, nBuf) == !want);
  FUZZ_CHECK(arr.GetSize() == (want ? 2 + int(count) : 2));
  FUZZ_CHECK(arr[0] == &held && arr[1] == &held);
  for (int i = 2; i < arr.GetSize(); ++i) {
    FUZZ_CHECK(arr[i] != nullptr && arr[i] != &held);
    delete arr[i];
  }
}

template <class KeyArg> void loadMap(uint8_t const *s, size_t n, int nBuf) {
  CTOV_CMap<fxStr, KeyArg, int, int> map;
  map.SetAt(const_cast<KeyArg>("held"), 1);
  std::map<std::string, int> model{{"held", 1}};
  fuzz::Decoder d{s, n};
  uint32_t count;
  bool want = d.count(count);
  for (uint32_t i = 0; want && i < count; ++i) {
    std::string k;
    uint32_t v;
    want = d.string(k) && d.u32(v);
    if (want)
      model[fuzz::cPrefix(k)] = int(v);
  }
  FUZZ_CHECK(loadRaises(map, s, n, nBuf) == !want);
  FUZZ_CHECK(map.GetCount() == int(model.size()));
  for (auto const &e : model) {
    int v = 0;
    FUZZ_CHECK(map.Lookup(const_cast<KeyArg>(e.first.c_str()), v) == 1 &&
               v == e.second);
  }
}

// Real stored documents for the seed corpus: FUZZ_WRITE_SEEDS=DIR.
void writeSeeds(char const *dir) {
  CTOV_CObject o;
  CTOV_CObArray arr;
  arr.InsertAt(0, &o, 5);
  fuzz::writeSeed(dir, "seed_obarray", 0,
                  [&](CTOV_CArchive &ar) { arr.Serialize(ar); });
  CTOV_CMap<fxStr, const char *, int, int> map;
  map.SetAt("alpha", 1);
  map.SetAt("", -1);
  map.SetAt("a longer key with spaces", 0x12345678);
  fuzz::writeSeed(dir, "seed_map", 1,
                  [&](CTOV_CArchive &ar) { map.Serialize(ar); });
  fuzz::writeSeed(dir, "seed_map_long_count", 2, [&](CTOV_CArchive &ar) {
    ar.WriteCount(0xFFFF);
    CTOV_CString k;
    k = "k";
    ar << k << 7UL;
  });
  std::exit(0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  return fuzz::writeSeedsOnRequest(writeSeeds);
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  fuzz::silenceAssertions();
  if (size < 1)
    return 0;
  int const nBuf = (data[0] & 4) ? 128 : 4096;
  switch (data[0] % 3) {
  case 0:
    loadObArray(data + 1, size - 1, nBuf);
    break;
  case 1:
    loadMap<const char *>(data + 1, size - 1, nBuf);
    break;
  default:
    loadMap<char *>(data + 1, size - 1, nBuf);
    break;
  }
  return 0;
}

//===- zorvamcl_dump.cpp - Show what an archive file holds ----------------===//
//
// zorvamcl-dump FILE: the file's length, a hex view and every class record
// found in it (name, schema, offset), without the program's classes.
// zorvamcl-dump --classes LIB [--count | --shape SHAPE] FILE: loads LIB (its
// storable classes register as it loads), loads FILE in the given top-level
// shape with a trace, and prints the listing, ending at the failure when the
// load fails. The file is untrusted input: it is only ever read through the
// archive (whose loads check every length, count and index) or scanned with
// bounds checked; the hex view and the scan stop at a size limit.
//
//===----------------------------------------------------------------------===//
#include <mcl/mcl_carctrace.h>
#include <mcl/zorvamcl.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

char const kHelp[] =
    "usage: zorvamcl-dump [OPTIONS] FILE\n"
    "\n"
    "Shows the structure of a libzorvamcl archive file.\n"
    "\n"
    "Without --classes: prints the file's length, every class record found\n"
    "in it (offset, name, schema) and a hex view of its bytes.\n"
    "\n"
    "With --classes: loads each LIB (a shared library of the program's\n"
    "storable classes, registered with MCL_IMPLEMENT_STORABLE as the library\n"
    "loads), loads FILE in the top-level shape with a trace and prints one\n"
    "line per operation: byte offset, bytes in hex, kind, value and the\n"
    "object path (class#index and the operation's place in its Serialize),\n"
    "indented by depth. A failed load ends the listing with the failure's\n"
    "detail.\n"
    "\n"
    "Options:\n"
    "  -c, --classes LIB  load the shared library LIB first (repeatable)\n"
    "      --objects      the file holds objects up to its end (default)\n"
    "      --count        the file holds a count, then that many objects\n"
    "      --shape SHAPE  the top-level layout, a sequence of:\n"
    "                       o  an object          v  a 4-byte value\n"
    "                       b  a byte             s  a string\n"
    "                       c  a count            w  an 8-byte value\n"
    "                       n(...)  a count, then the group that many times\n"
    "                       *(...)  the group until the end of the file\n"
    "                     --objects is *(o), --count is n(o); the example's\n"
    "                     drawing is 'o n(s v)' (a root, then a map)\n"
    "      --scan         the hex view and class records even with --classes\n"
    "      --max-bytes N  show at most N bytes in the hex view (default\n"
    "                     65536; 0 for all)\n"
    "  -h, --help         this text\n"
    "\n"
    "Exit status: 0 loaded (or scanned), 1 the load failed, 2 a usage error,\n"
    "an unreadable file or a library that does not load.\n";

// ---- the scan without classes ----

constexpr std::size_t kMaxScan = std::size_t(1) << 30; // bytes read at most

bool readAll(char const *path, std::vector<unsigned char> &data,
             bool &bTruncated) {
  std::FILE *f = std::fopen(path, "rb");
  if (!f)
    return false;
  unsigned char buf[65536];
  std::size_t n;
  bTruncated = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    std::size_t const nRoom = kMaxScan - data.size();
    data.insert(data.end(), buf, buf + std::min(n, nRoom));
    if (n > nRoom) {
      bTruncated = true;
      break;
    }
  }
  bool const ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::uint32_t be32(unsigned char const *p) {
  return mcl::detail::loadBigEndian32(p);
}

bool nameByte(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == ':' || c == '<' || c == '>' ||
         c == ',' || c == '.' || c == ' ' || c == '$' || c == '-';
}

// A class record at i: the new-class tag, a schema below 0xFFFF, a length
// of 1 to MCL_MAX_CLASS_NAME and that many name bytes, all inside the data.
bool recordAt(std::vector<unsigned char> const &d, std::size_t i,
              std::uint32_t &nSchema, std::string &name) {
  if (d.size() - i < 12 || be32(&d[i]) != 0xFFFF)
    return false;
  nSchema = be32(&d[i + 4]);
  std::uint32_t const nLen = be32(&d[i + 8]);
  if (nSchema >= 0xFFFF || nLen == 0 || nLen > MCL_MAX_CLASS_NAME ||
      nLen > d.size() - i - 12)
    return false;
  for (std::uint32_t k = 0; k < nLen; ++k)
    if (!nameByte(d[i + 12 + k]))
      return false;
  if (!std::isalpha(d[i + 12]) && d[i + 12] != '_')
    return false;
  name.assign(reinterpret_cast<char const *>(&d[i + 12]), nLen);
  return true;
}

int scan(char const *path, unsigned long long nMaxBytes) {
  std::vector<unsigned char> d;
  bool bTruncated = false;
  if (!readAll(path, d, bTruncated)) {
    std::fprintf(stderr, "zorvamcl-dump: cannot read %s: %s\n", path,
                 std::strerror(errno));
    return 2;
  }
  std::printf("%s: %zu bytes%s\n", path, d.size(),
              bTruncated ? " scanned (the file is longer)" : "");
  std::printf("class records:\n");
  std::size_t nFound = 0;
  for (std::size_t i = 0; i + 12 <= d.size(); ++i) {
    std::uint32_t nSchema;
    std::string name;
    if (!recordAt(d, i, nSchema, name))
      continue;
    std::printf("  at byte offset %zu: class \"%s\" schema %u (%zu bytes)\n", i,
                name.c_str(), nSchema, 12 + name.size());
    ++nFound;
    i += 11 + name.size();
  }
  if (nFound == 0)
    std::printf("  none found\n");
  std::size_t const nShow =
      nMaxBytes == 0 ? d.size()
                     : static_cast<std::size_t>(
                           std::min<unsigned long long>(nMaxBytes, d.size()));
  std::printf("bytes:\n");
  for (std::size_t i = 0; i < nShow; i += 16) {
    std::printf("%08zx ", i);
    for (std::size_t k = 0; k < 16; ++k) {
      if (i + k < nShow)
        std::printf(" %02x", d[i + k]);
      else
        std::printf("   ");
    }
    std::printf("  |");
    for (std::size_t k = 0; k < 16 && i + k < nShow; ++k)
      std::putchar(d[i + k] >= 0x20 && d[i + k] < 0x7F ? d[i + k] : '.');
    std::printf("|\n");
  }
  if (nShow < d.size())
    std::printf("... %zu more bytes (--max-bytes 0 shows all)\n",
                d.size() - nShow);
  return 0;
}

// ---- the traced load ----

// The top-level shape, parsed and run against a loading archive.
struct Shape {
  std::string s;
  std::size_t pos = 0;
  std::string error;

  void skipSpace() {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos])))
      ++pos;
  }
  // Checks the whole shape once before the load: returns "" or a message.
  bool check() {
    pos = 0;
    if (!checkSeq(false) || pos != s.size()) {
      if (error.empty())
        error = "unexpected '" + s.substr(pos, 1) + "' at position " +
                std::to_string(pos + 1);
      return false;
    }
    return true;
  }
  // A group holds at least one item, so that each of its rounds reads a
  // byte at least: a count or the end of the file bounds its repeats.
  bool checkSeq(bool bInGroup) {
    int nItems = 0;
    for (;;) {
      skipSpace();
      if (pos == s.size())
        return !bInGroup || (error = "a group lacks its ')'", false);
      char const c = s[pos];
      if (c == ')') {
        if (bInGroup && nItems == 0)
          error = "an empty group";
        return bInGroup && nItems > 0;
      }
      ++pos;
      ++nItems;
      if (std::strchr("ovbscw", c))
        continue;
      if (c != 'n' && c != '*')
        return --pos, false;
      skipSpace();
      if (pos == s.size() || s[pos] != '(')
        return error = std::string("'") + c + "' needs a group: " + c + "(...)",
               false;
      ++pos;
      if (!checkSeq(true))
        return false;
      ++pos; // ')'
    }
  }
};

struct Loader {
  CTOV_CArchive &ar;
  unsigned long long nLength;
  unsigned long nObjects = 0;

  bool atEnd() const { return ar.GetStreamOffset() >= nLength; }

  // Runs the sequence s[pos..) up to its ')' or end, once.
  void runSeq(std::string const &s, std::size_t &pos) {
    while (pos < s.size() && s[pos] != ')') {
      char const c = s[pos++];
      switch (c) {
      case 'o':
        ar.ReadObject(nullptr);
        ++nObjects;
        break;
      case 'v': {
        unsigned long v;
        ar >> v;
        break;
      }
      case 'b': {
        unsigned char by;
        ar >> by;
        break;
      }
      case 'w': {
        std::uint64_t v = 0;
        Transfer(ar, AsUInt64(v));
        break;
      }
      case 's': {
        CTOV_CString str;
        ar >> str;
        break;
      }
      case 'c':
        ar.ReadCount();
        break;
      case 'n':
      case '*': {
        while (s[pos] != '(')
          ++pos;
        std::size_t const start = ++pos;
        unsigned long n = c == 'n' ? ar.ReadCount() : 0;
        std::size_t end = start;
        skipGroup(s, end);
        if (c == 'n') {
          for (unsigned long i = 0; i < n; ++i) {
            std::size_t p = start;
            runSeq(s, p);
          }
        } else {
          while (!atEnd()) {
            std::size_t p = start;
            runSeq(s, p);
          }
        }
        pos = end + 1;
        break;
      }
      default:
        break; // spaces
      }
    }
  }
  static void skipGroup(std::string const &s, std::size_t &pos) {
    int depth = 0;
    for (; pos < s.size(); ++pos) {
      if (s[pos] == '(')
        ++depth;
      else if (s[pos] == ')' && depth-- == 0)
        return;
    }
  }
};

// Prints each operation as it comes and keeps only the failure, so that a
// long file costs no memory per operation.
class Printer : public CTOV_CTraceRecorder {
public:
  void OnOperation(CTOV_CTraceOp const &op) override {
    CTOV_CTraceRecorder::OnOperation(op);
    std::fputs(ListingLine(m_ops.back()).c_str(), stdout);
    m_ops.clear();
  }
  void OnObjectEnd(CTOV_CTraceFrame const &, unsigned long long) override {}
};

int load(char const *path, std::string const &shape) {
  CTOV_CFile file;
  CTOV_CFileException error;
  if (!file.Open(path, 0, &error)) {
    std::fprintf(stderr, "zorvamcl-dump: cannot open %s: %s\n", path,
                 error.m_strMessage.m_pszText);
    return 2;
  }
  unsigned long long const nLength = file.GetLength();
  std::printf("%s: %llu bytes, shape '%s'\n", path, nLength, shape.c_str());
  std::fputs(CTOV_CTraceRecorder::ListingHead(false).c_str(), stdout);
  Printer trace;
  int ok = 0;
  unsigned long long nEnd = 0;
  unsigned long nObjects = 0;
  {
    CTOV_CArchive ar(&file, CTOV_CArchive::load);
    ar.SetTrace(&trace);
    Loader loader{ar, nLength};
    CTOV_CRaiseFrame frame;
    ok = frame.Run([&] {
      std::size_t pos = 0;
      loader.runSeq(shape, pos);
    });
    nEnd = ar.GetStreamOffset();
    nObjects = loader.nObjects;
    // The objects of the loads that returned are the tool's: deleted as a
    // failed load deletes its own (those no owner holds).
    mcl::detail::DiscardLoaded(ar, 1);
    ar.SetTrace(nullptr);
    if (!ok && !trace.m_bFailed) {
      trace.m_bFailed = 1;
      trace.m_nFailureCode = frame.m_nCode;
      trace.m_strFailure = frame.m_strText.m_pszText;
      trace.m_nFailureOffset = nEnd;
    }
  }
  file.Close();
  std::fputs(trace.FailureLine().c_str(), stdout);
  if (ok)
    std::printf("loaded %lu top-level object%s; %llu bytes left over\n",
                nObjects, nObjects == 1 ? "" : "s",
                nEnd < nLength ? nLength - nEnd : 0ULL);
  return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<char const *> libs;
  std::string shape;
  char const *path = nullptr;
  bool bScan = false;
  unsigned long long nMaxBytes = 65536;
  for (int i = 1; i < argc; ++i) {
    std::string const a = argv[i];
    auto value = [&](char const *what) -> char const * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zorvamcl-dump: %s needs %s\n", a.c_str(), what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "-c" || a == "--classes") {
      libs.push_back(value("a library"));
    } else if (a == "--objects") {
      shape = "*(o)";
    } else if (a == "--count") {
      shape = "n(o)";
    } else if (a == "--shape") {
      shape = value("a shape");
    } else if (a == "--scan") {
      bScan = true;
    } else if (a == "--max-bytes") {
      char const *v = value("a number");
      char *end;
      nMaxBytes = std::strtoull(v, &end, 10);
      if (*end || !*v) {
        std::fprintf(stderr, "zorvamcl-dump: --max-bytes needs a number\n");
        return 2;
      }
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "zorvamcl-dump: unknown option %s (see --help)\n",
                   a.c_str());
      return 2;
    } else if (!path) {
      path = argv[i];
    } else {
      std::fprintf(stderr, "zorvamcl-dump: one file at a time (see --help)\n");
      return 2;
    }
  }
  if (!path) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  if (libs.empty() || bScan) {
    int const r = scan(path, nMaxBytes);
    if (r != 0 || libs.empty())
      return r;
  }
  for (char const *lib : libs) {
    // A name without a slash would be searched for in the system's folders
    // only; a library named in the current folder is meant as a path.
    std::string name = lib;
    if (name.find('/') == std::string::npos)
      name = "./" + name;
    if (!dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
      std::fprintf(stderr, "zorvamcl-dump: cannot load %s: %s\n", lib,
                   dlerror());
      return 2;
    }
  }
  if (shape.empty())
    shape = "*(o)";
  Shape check;
  check.s = shape;
  if (!check.check()) {
    std::fprintf(stderr, "zorvamcl-dump: bad shape '%s': %s\n", shape.c_str(),
                 check.error.c_str());
    return 2;
  }
  return load(path, shape);
}

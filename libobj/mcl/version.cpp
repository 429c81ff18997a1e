//===- version.cpp - Version report and notice table ----------------------===//
#include <mcl/version.h>

#include <platform/imsg.h>

// ZORVAMCL_VERSION_TEXT and ZORVAMCL_BUILD_TIMESTAMP come from the build.
#ifndef ZORVAMCL_VERSION_TEXT
#error "the build defines ZORVAMCL_VERSION_TEXT"
#endif
#ifndef ZORVAMCL_BUILD_TIMESTAMP
#error "the build defines ZORVAMCL_BUILD_TIMESTAMP"
#endif

namespace {
// Builds the version line and the notice box from constants fixed at compile time, so nothing here
// allocates or changes at run time. The two verid functions pass the same format and arguments to
// the message service and differ only in where the text goes, standard output or the caller's
// buffer. The notice accessor formats nothing and hands out a pointer to the static table.
char const kName[] = "libzorvamcl";
char const kVersion[] = ZORVAMCL_VERSION_TEXT;
char const kTimestamp[] = ZORVAMCL_BUILD_TIMESTAMP;
// The star takes its width from an int argument, so kNameWidth must come just before kName in both
// calls. The 11 characters of the name get 22 spaces of padding, which puts the version at column
// 35.
char const kFormat[] = "%-*s %s (%s)\n";
constexpr int kNameWidth = 33;

// The frame adds four characters, so each text must be padded to exactly 69: 69 + 4 = 73, and
// sizeof gives 74 with the NUL.
#define NOTICE_LINE(text) "| " text " |"
char const kTop[] =
    "|------------------------------------------------------------------------";
char const kBottom[] =
    "------------------------------------------------------------------------|";
char const kL1[] = NOTICE_LINE(
    "libzorvamcl - a C++ class library of strings, collections, archives  ");
char const kL2[] = NOTICE_LINE(
    "                                                                     ");
char const kL3[] = NOTICE_LINE(
    "Copyright (c) 2026 The libzorvamcl developers.                       ");
char const kL4[] = NOTICE_LINE(
    "Counted strings, growable arrays, hash maps, files, binary archives, ");
char const kL5[] = NOTICE_LINE(
    "times and time spans, exceptions and this version report.            ");
char const kL6[] = NOTICE_LINE(
    "Released under the MIT License (the file LICENSE); it is provided as ");
char const kL7[] = NOTICE_LINE(
    "is, without warranty of any kind.                                    ");
#undef NOTICE_LINE

// Every line of the box is exactly 73 characters.
static_assert(sizeof kTop == 74 && sizeof kBottom == 74, "box edges");
static_assert(sizeof kL1 == 74 && sizeof kL2 == 74 && sizeof kL3 == 74 &&
                  sizeof kL4 == 74 && sizeof kL5 == 74 && sizeof kL6 == 74 &&
                  sizeof kL7 == 74,
              "box lines");

// Callers get no count; the null in the tenth slot ends their walk, so it must stay last.
char const *const kNotice[10] = {kTop, kL1, kL2, kL3,     kL4,
                                 kL5,  kL6, kL7, kBottom, nullptr};
} // namespace

int libzorvamcl_print_verid(void) {
  return imsg_print(0, kFormat, -1, kNameWidth, kName, kVersion, kTimestamp);
}

int libzorvamcl_sprintf_verid(char *buf) {
  return imsg_sprintf(buf, kFormat, -1, kNameWidth, kName, kVersion,
                      kTimestamp);
}

char const *const *libzorvamcl_copyright_array(void) { return kNotice; }

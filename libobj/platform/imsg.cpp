//===- imsg.cpp - Message service: formatted output -----------------------===//
#include <platform/imsg.h>

#include <cstdarg>
#include <cstdio>

// Both functions forward their variable arguments to the C library's va_list formatters and return
// its result, negative on an error; reserved only anchors va_start.
int imsg_print(int /*dest*/, char const *fmt, int reserved, ...) {
  va_list ap;
  va_start(ap, reserved);
  int n = std::vprintf(fmt, ap);
  va_end(ap);
  return n;
}

int imsg_sprintf(char *buf, char const *fmt, int reserved, ...) {
  va_list ap;
  va_start(ap, reserved);
  int n = std::vsprintf(buf, fmt, ap);
  va_end(ap);
  return n;
}

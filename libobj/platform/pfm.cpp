//===- pfm.cpp - Failure service: assertion reports, raises, catch frames -===//
#include <platform/pfm.h>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<pfm_assert_handler> g_assertHandler{nullptr};
thread_local pfm_frame *t_innermost = nullptr;
} // namespace

void pfm_assert_fail(char const *expr, char const *file, int line) {
  if (pfm_assert_handler h = g_assertHandler.load()) {
    h(expr, file, line);
    return;
  }
  std::fprintf(stderr, "assertion failed: %s, file %s, line %d\n",
               expr ? expr : "(null)", file ? file : "(null)", line);
}

pfm_assert_handler pfm_set_assert_handler(pfm_assert_handler h) {
  return g_assertHandler.exchange(h);
}

void pfm_raise(int code, char const *name) {
  if (pfm_frame *frame = t_innermost) {
    t_innermost = frame->outer;
    frame->open = 0;
    if (!(frame->flags & PFM_FRAME_UNWIND))
      // sigsetjmp must come back non-zero, whatever the code.
      siglongjmp(frame->jmp, code != 0 ? code : -1);
  }
  throw pfm_raise_error(code, name);
}

int pfm_cleanup_start(pfm_frame *frame, int flags) {
  if (frame->result != 0)
    return 0; // re-entered by a raise; the raise already closed the frame
  frame->flags = flags;
  frame->outer = t_innermost;
  frame->open = 1;
  t_innermost = frame;
  return 1;
}

void pfm_cleanup_reset(pfm_frame *frame) { frame->result = 0; }

void pfm_cleanup_rls(pfm_frame *frame) {
  if (!frame->open)
    return;
  // Frames close innermost first; drop any inner ones left open by mistake.
  pfm_frame *f = t_innermost;
  while (f && f != frame) {
    f->open = 0;
    f = f->outer;
  }
  t_innermost = frame->outer;
  frame->open = 0;
}

pfm_raise_error::pfm_raise_error(int code, char const *name)
    : m_code(code), m_hasName(name != nullptr), m_name(name ? name : "") {
  char head[48];
  std::snprintf(head, sizeof head, "raised failure code %d", code);
  m_what = head;
  m_what += m_hasName ? ", name \"" + m_name + "\"" : ", no name";
}

pfm_raise_error::~pfm_raise_error() = default;

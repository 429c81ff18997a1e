//===- pfm.cpp - Failure service: assertion reports, raises, catch frames -===//
#include <platform/pfm.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<pfm_assert_handler> g_assertHandler{nullptr};
// Initial-exec: the chain head is read once per outermost archive load, so
// it is one thread-pointer-relative load rather than a __tls_get_addr call.
// Eight bytes fit the static TLS reserve that a library loaded later by
// dlopen is given.
thread_local pfm_frame *t_innermost __attribute__((tls_model("initial-exec"))) =
    nullptr;

// The detail waiting for the thread's next raise, and the last raise's text
// and detail. Plain arrays: nothing to allocate on the raise path and
// nothing to register for the thread's exit.
thread_local char t_pendingDetail[PFM_MAX_DETAIL];
thread_local char t_lastDetail[PFM_MAX_DETAIL];
thread_local char t_lastText[PFM_MAX_TEXT];

// Copies src into dst[n], cut to fit; null gives "".
void copyCut(char *dst, std::size_t n, char const *src) {
  std::snprintf(dst, n, "%s", src ? src : "");
}

// The text of a raise, as what() gives it, into buf[n] (cut to fit).
void formatRaise(char *buf, std::size_t n, int code, char const *name,
                 char const *detail) {
  int k = name ? std::snprintf(buf, n, "raised failure code %d, name \"%s\"",
                               code, name)
               : std::snprintf(buf, n, "raised failure code %d, no name", code);
  if (detail && *detail && k >= 0 && static_cast<std::size_t>(k) < n)
    std::snprintf(buf + k, n - static_cast<std::size_t>(k), ": %s", detail);
}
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

void pfm_set_raise_detail(char const *detail) {
  copyCut(t_pendingDetail, sizeof t_pendingDetail, detail);
}

char const *pfm_last_raise_text(void) { return t_lastText; }

char const *pfm_last_raise_detail(void) { return t_lastDetail; }

void pfm_raise(int code, char const *name) {
  // The pending detail belongs to this raise alone.
  std::memcpy(t_lastDetail, t_pendingDetail, sizeof t_lastDetail);
  t_pendingDetail[0] = '\0';
  formatRaise(t_lastText, sizeof t_lastText, code, name, t_lastDetail);
  if (pfm_frame *frame = t_innermost) {
    t_innermost = frame->outer;
    frame->open = 0;
    if (!(frame->flags & PFM_FRAME_UNWIND))
      // sigsetjmp must come back non-zero, whatever the code.
      siglongjmp(frame->jmp, code != 0 ? code : -1);
  }
  throw pfm_raise_error(code, name, t_lastDetail);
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

pfm_frame const *pfm_innermost_frame(void) { return t_innermost; }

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
    : pfm_raise_error(code, name, nullptr) {}

pfm_raise_error::pfm_raise_error(int code, char const *name, char const *detail)
    : m_code(code), m_hasName(name != nullptr), m_name(name ? name : ""),
      m_detail(detail ? detail : "") {
  char head[48];
  std::snprintf(head, sizeof head, "raised failure code %d", code);
  m_what = head;
  m_what += m_hasName ? ", name \"" + m_name + "\"" : ", no name";
  if (!m_detail.empty()) {
    m_what += ": ";
    m_what += m_detail;
  }
}

pfm_raise_error::~pfm_raise_error() = default;

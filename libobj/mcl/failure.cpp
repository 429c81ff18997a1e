//===- failure.cpp - The library's side of the failure service -----------===//
//
// Keeping a caught raise and raising it again, the thread's load contexts,
// and the test for a jump frame innermost.
//
//===----------------------------------------------------------------------===//
#include <mcl/failure.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

#include <mcl/mcl_internal.h>
#include <platform/pfm.h>

namespace {
// The raise that PassRaisesOn caught last on this thread. Everything here is
// trivially destructible, so keeping a raise allocates nothing and registers
// nothing for the thread's exit: a name that fits the array is copied into
// it; a longer one goes into a malloc() block that replaces the previous
// one (one block per thread at most, released by the next long name, or
// when the thread ends, through a thread-specific key whose destructor
// frees it).
constexpr std::size_t nShortName = 512;
struct KeptRaise {
  int nCode;
  char const *pszName; // null, szShort or pLong
  char szShort[nShortName];
  char *pLong;
  char szDetail[PFM_MAX_DETAIL];
};
thread_local KeptRaise t_kept;

// The key whose value is the thread's long-name block (the value is set
// only while a block exists, so a thread that never keeps a long name costs
// nothing at its exit). Made once, the first time a long name is kept.
pthread_key_t g_longNameKey;
pthread_once_t g_longNameKeyOnce = PTHREAD_ONCE_INIT;
bool g_bLongNameKey = false;

void freeLongName(void *p) {
  std::free(p);
  t_kept.pLong = nullptr; // the thread is ending; no later raise reads it
  t_kept.pszName = nullptr;
}

void makeLongNameKey() {
  g_bLongNameKey = pthread_key_create(&g_longNameKey, freeLongName) == 0;
}

// Takes a block of n bytes for a long name, registered with the key so that
// the thread's exit frees it; null when either cannot be had.
char *newLongName(std::size_t n) {
  pthread_once(&g_longNameKeyOnce, makeLongNameKey);
  if (!g_bLongNameKey)
    return nullptr;
  char *p = static_cast<char *>(std::malloc(n));
  if (p && pthread_setspecific(g_longNameKey, p) != 0) {
    std::free(p);
    p = nullptr;
  }
  return p;
}
} // namespace

void mcl::detail::KeepRaise(pfm_raise_error const &e) noexcept {
  t_kept.nCode = e.code();
  t_kept.pszName = nullptr;
  std::snprintf(t_kept.szDetail, sizeof t_kept.szDetail, "%s", e.detail());
  char const *name = e.name();
  if (!name)
    return;
  std::size_t const n = std::strlen(name) + 1;
  if (n <= nShortName) {
    std::memcpy(t_kept.szShort, name, n);
    t_kept.pszName = t_kept.szShort;
    return;
  }
  if (t_kept.pLong) {
    if (g_bLongNameKey)
      pthread_setspecific(g_longNameKey, nullptr); // clearing never fails
    std::free(t_kept.pLong);
  }
  t_kept.pLong = newLongName(n);
  if (t_kept.pLong) { // else passed on without its name
    std::memcpy(t_kept.pLong, name, n);
    t_kept.pszName = t_kept.pLong;
  }
}

int mcl::detail::InnermostFrameJumps() noexcept {
  return innermostFrameJumps();
}

namespace {
thread_local mcl::detail::CLoadContext *t_loadContext = nullptr;
} // namespace

mcl::detail::CLoadContext::CLoadContext(char const *pszWhat,
                                        unsigned long const *pnIndex,
                                        unsigned long nCount) noexcept
    : m_pszWhat(pszWhat), m_pnIndex(pnIndex), m_nCount(nCount),
      m_pOuter(t_loadContext) {
  t_loadContext = this;
}

mcl::detail::CLoadContext::~CLoadContext() { t_loadContext = m_pOuter; }

mcl::detail::CLoadContext const *
mcl::detail::CLoadContext::Innermost() noexcept {
  return t_loadContext;
}

void mcl::detail::RaiseKept() {
  pfm_set_raise_detail(t_kept.szDetail);
  pfm_raise(t_kept.nCode, t_kept.pszName);
}

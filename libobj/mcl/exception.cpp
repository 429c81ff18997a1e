//===- exception.cpp - Exception classes and raising functions ------------===//
#include <mcl/exception.h>

#include <cstddef>

#include <mcl/mcl_internal.h>
#include <platform/pfm.h>

CTOV_CException::CTOV_CException() : m_bCtorFlag(1) {}
CTOV_CException::CTOV_CException(int bCtorFlag) : m_bCtorFlag(bCtorFlag) {}
CTOV_CException::~CTOV_CException() = default;

int CTOV_CException::GetErrorMessage(char * /*lpszError*/,
                                     unsigned int /*nMaxError*/,
                                     unsigned int * /*pnHelpContext*/) {
  return 1;
}

int CTOV_CException::ReportError(unsigned int /*nType*/,
                                 unsigned int /*nMessageID*/) {
  return 0;
}

CTOV_CArchiveException::CTOV_CArchiveException(int cause,
                                               char const *lpszArchiveName)
    : m_nCause(cause), m_strFileName(lpszArchiveName) {}

CTOV_CArchiveException::~CTOV_CArchiveException() = default;

int CTOV_CArchiveException::GetErrorMessage(char * /*lpszError*/,
                                            unsigned int /*nMaxError*/,
                                            unsigned int * /*pnHelpContext*/) {
  return 1;
}

void AfxThrowArchiveException(int cause, char const *lpszName) {
  pfm_raise(cause, lpszName);
}

void AfxThrowMemoryException() { pfm_raise(1, nullptr); }

void AfxThrowNotSupportedException() { pfm_raise(1, nullptr); }

// ---- layout ----
// Exact offsets and sizes on each host. offsetof on a class with virtual
// functions is conditionally supported; g++ and clang support it for single
// inheritance without virtual bases, which is all the library has, and warn
// all the same, so the warning is off for these lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CTOV_CException, m_bCtorFlag) == sizeof(CTOV_CObject) &&
                  sizeof(CTOV_CException) ==
                      mcl::detail::alignPtr(sizeof(CTOV_CObject) + 4),
              "the exception root's exact layout");
static_assert(offsetof(CTOV_CArchiveException, m_nCause) ==
                      sizeof(CTOV_CObject) + 4 &&
                  offsetof(CTOV_CArchiveException, m_strFileName) ==
                      mcl::detail::alignPtr(sizeof(CTOV_CObject) + 8) &&
                  sizeof(CTOV_CArchiveException) ==
                      mcl::detail::alignPtr(sizeof(CTOV_CObject) + 8) +
                          sizeof(CTOV_CString),
              "the archive exception's exact layout");
#pragma GCC diagnostic pop

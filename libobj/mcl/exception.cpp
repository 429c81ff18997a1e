//===- exception.cpp - Exception classes and raising functions ------------===//
#include <mcl/exception.h>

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

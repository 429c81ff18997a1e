//===- exception.h - Exception classes and raising functions ---*- C++ -*-===//
//
// The library's exception vocabulary. No operation of the library creates an
// object of these classes: failures are raised through the Afx functions,
// which hand a code and a name to pfm_raise and never return. With no catch
// frame open, pfm_raise throws pfm_raise_error (platform/pfm.h) carrying
// the same code and name.
//
// Codes:
//   1  AfxThrowMemoryException (an object or buffer cannot be made) and
//      AfxThrowNotSupportedException (a class with schema 0xFFFF); no name.
//   3  CTOV_CArchiveException::endOfFile: the stream ended inside a value;
//      no name.
//   5  CTOV_CArchiveException::badIndex: a reference, class record or count
//      in the stream that cannot be honoured; the archive's file name.
//
// Beside the code and the name, which are exactly the above, every raise of
// an archive carries a detail text that says what went wrong and where: the
// cause with the class names, schemas, indices, lengths and counts involved,
// then ", at byte offset N in "file"" (the file name also for endOfFile,
// whose name stays null), which is kept whole when the detail must be cut
// (the cause is cut instead, ending "..."). A reference that no store
// writes, found at offset 0, adds " (the file may not be an archive of this
// format)". pfm_raise_error::what() ends with it, and after a
// jump frame took the raise it is pfm_last_raise_text() of the thread
// (platform/pfm.h); CTOV_CRaiseFrame keeps it as m_strText. The texts are
// listed in docs/failures.md.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_EXCEPTION_H
#define ZORVAMCL_MCL_EXCEPTION_H

#include <new>
#include <utility>

#include <mcl/mcl_cstring.h>
#include <mcl/mcl_export.h>
#include <mcl/object.h>

class MCL_EXPORT CTOV_CException : public CTOV_CObject {
public:
  // m_bCtorFlag becomes 1, or the given flag.
  //@{
  CTOV_CException();
  explicit CTOV_CException(int bCtorFlag);
  //@}
  ~CTOV_CException() override;

  // Returns 1 and touches neither the buffer nor *pnHelpContext.
  virtual int GetErrorMessage(char *lpszError, unsigned int nMaxError,
                              unsigned int *pnHelpContext);
  // Returns 0 and does nothing.
  virtual int ReportError(unsigned int nType, unsigned int nMessageID);

  int m_bCtorFlag; // stored, never read by the library
};

// Describes an archive failure by its cause and the archive's file name. The
// library never creates one: archives raise the cause code and the name
// through AfxThrowArchiveException instead (see the codes above); a caller
// may build one from a caught raise to pass the failure on as an object.
class MCL_EXPORT CTOV_CArchiveException : public CTOV_CException {
public:
  // The archive's cause codes, which are also the raised codes.
  enum { endOfFile = 3, badIndex = 5 };

  // A null name gives an empty m_strFileName.
  CTOV_CArchiveException(int cause, char const *lpszArchiveName);
  ~CTOV_CArchiveException() override;

  // Returns 1 and touches neither the buffer nor *pnHelpContext.
  int GetErrorMessage(char *lpszError, unsigned int nMaxError,
                      unsigned int *pnHelpContext) override;

  int m_nCause;               // endOfFile, badIndex or a caller's code
  CTOV_CString m_strFileName; // the archive's file name; may be empty
};

// Each calls pfm_raise and never returns: the archive exception with its
// cause and name, the other two with code 1 and no name.
//@{
[[noreturn]] MCL_EXPORT void AfxThrowArchiveException(int cause,
                                                      char const *lpszName);
[[noreturn]] MCL_EXPORT void AfxThrowMemoryException();
[[noreturn]] MCL_EXPORT void AfxThrowNotSupportedException();
//@}

namespace mcl::detail {

// Runs f; when an allocation inside it throws std::bad_alloc, runs
// onExhausted (which must not throw) and raises the memory exception. The
// raise is made only after the C++ exception is finished, because it may
// leave by a jump to a caller's catch frame, and a jump out of a handler
// would leave the exception behind. Any other exception passes through.
template <class F, class G> void RaiseOnExhaustion(F &&f, G &&onExhausted) {
  bool exhausted = false;
  try {
    std::forward<F>(f)();
  } catch (std::bad_alloc const &) {
    exhausted = true;
  }
  if (exhausted) {
    std::forward<G>(onExhausted)();
    AfxThrowMemoryException();
  }
}

template <class F> void RaiseOnExhaustion(F &&f) {
  RaiseOnExhaustion(std::forward<F>(f), [] {});
}

} // namespace mcl::detail

#endif

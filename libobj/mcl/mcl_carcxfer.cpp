//===- mcl_carcxfer.cpp - Out-of-line parts of Transfer -------------------===//
//
// The raises of the Transfer forms whose texts are made here, once, rather
// than in every instance of the inline templates.
//
//===----------------------------------------------------------------------===//
#include <mcl/mcl_carcxfer.h>

#include <mcl/exception.h>
#include <mcl/mcl_carcxfer_assoc.h>
#include <mcl/mcl_carcxfer_utility.h>

#include <mcl/mcl_internal.h>

#include <limits>

// Load-side and store-side failures reach the archive's raise helpers from here; the callers
// detect the condition and pass in the facts, and these functions only word the message. The
// assertion stops the build on a host where copying a float's or double's bits would not give the
// archive form.
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4 &&
                  std::numeric_limits<double>::is_iec559 && sizeof(double) == 8,
              "float and double are IEEE-754 binary32 and binary64 on this "
              "host, whose bits are their archive form");

// Storing side only: a valueless variant has no active alternative, so there is no index or value
// to write.
void mcl::detail::FailValuelessVariant(CTOV_CArchive &ar) {
  FailStore(ar, ar.GetStreamOffset(), __FILE__, __LINE__,
            "give it a value before storing it",
            "a std::variant that is valueless by exception holds no value "
            "to store");
}

// pszContainer lands mid-sentence, so it must read as a noun phrase. nBack is handed on unchanged.
void mcl::detail::RaiseDuplicateKey(CTOV_CArchive const &ar,
                                    unsigned long long nBack,
                                    char const *pszContainer) {
  RaiseArchiveFailure(ar, CTOV_CArchiveException::badIndex, nBack,
                      "a key met twice in %s, which holds each key once",
                      pszContainer);
}

// pszKind must bring its own article, as the text continues with "member". For a signed 8-bit
// target, 300 is reported with the range -128 to 127. nMax is unsigned so that
// 18446744073709551615, the top of a 64-bit unsigned type, prints correctly.
void mcl::detail::RaiseValueDoesNotFit(CTOV_CArchive const &ar, unsigned nBack,
                                       char const *pszKind, long long nStored,
                                       long long nMin,
                                       unsigned long long nMax) {
  RaiseArchiveFailure(ar, CTOV_CArchiveException::badIndex, nBack,
                      "a stored value of %lld does not fit %s member (%lld "
                      "to %llu)",
                      nStored, pszKind, nMin, nMax);
}

// Elements that consume no bytes never run into the end of the stream, so only a limit can stop a
// huge claimed count. The text quotes this archive's own limit.
void mcl::detail::RaiseEmptyElements(CTOV_CArchive const &ar,
                                     char const *pszWhat,
                                     unsigned long nCount) {
  RaiseArchiveFailure(ar, CTOV_CArchiveException::badIndex, 0,
                      "%s claims %lu elements, and more than %u of them "
                      "consume no bytes of the stream (limitEmptyElements)",
                      pszWhat, nCount, ar.m_nMaxEmptyElements);
}

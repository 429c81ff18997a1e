//===- mcl_carcxfer.cpp - Out-of-line parts of Transfer -------------------===//
//
// The raises of the Transfer forms whose texts are made here, once, rather
// than in every instance of the inline templates.
//
//===----------------------------------------------------------------------===//
#include <mcl/mcl_carcxfer.h>

#include <mcl/exception.h>

#include <mcl/mcl_internal.h>

void mcl::detail::FailValuelessVariant(CTOV_CArchive &ar) {
  FailStore(ar, ar.GetStreamOffset(), __FILE__, __LINE__,
            "give it a value before storing it",
            "a std::variant that is valueless by exception holds no value "
            "to store");
}

void mcl::detail::RaiseDuplicateKey(CTOV_CArchive const &ar,
                                    unsigned long long nBack,
                                    char const *pszContainer) {
  RaiseArchiveFailure(ar, CTOV_CArchiveException::badIndex, nBack,
                      "a key met twice in %s, which holds each key once",
                      pszContainer);
}

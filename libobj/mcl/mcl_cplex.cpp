//===- mcl_cplex.cpp - Chain of raw blocks for map associations -----------===//
#include <mcl/mcl_cplex.h>

#include <cstdint>
#include <cstdlib>

#include <mcl/failure.h>
#include <mcl/mcl_internal.h>

CTOV_CPlex *CTOV_CPlex::Create(CTOV_CPlex *&pHead, unsigned nMax,
                               unsigned cbElement) {
  // A block without room is still made (header only), so callers always get
  // a block to link; they find nothing to carve in it.
  if (!MCL_CHECK(nMax > 0 && cbElement > 0))
    nMax = 0;
  std::uint64_t const room = std::uint64_t(nMax) * cbElement;
  // Where size_t is 32 bits wide the header must fit beside the room too.
  if (room > UINT32_MAX || room > SIZE_MAX - sizeof(CTOV_CPlex))
    AfxThrowMemoryException();
  auto *p = static_cast<CTOV_CPlex *>(
      mcl::detail::checkedMalloc(sizeof(CTOV_CPlex) + std::size_t(room)));
  p->pNext = pHead;
  pHead = p;
  return p;
}

void CTOV_CPlex::FreeDataChain() {
  CTOV_CPlex *p = this;
  while (p) {
    CTOV_CPlex *next = p->pNext;
    std::free(p);
    p = next;
  }
}

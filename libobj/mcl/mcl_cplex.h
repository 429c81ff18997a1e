//===- mcl_cplex.h - Chain of raw blocks for map associations --*- C++ -*-===//
//
// CTOV_CPlex is the header of one raw block: a link to the next block of a
// chain, followed immediately by room for nMax elements of cbElement bytes
// (not initialised). Each block is one malloc() and goes back with free().
// A chain owns its blocks, never what is stored in them; the maps carve
// their associations from such chains and release them only all together.
//
// Create reports "nMax > 0 && cbElement > 0" for a block without room and
// then still pushes a block with no element storage, so its result is never
// null. A room of nMax * cbElement bytes that does not fit in an unsigned
// 32-bit size (on a host whose size_t is 32 bits wide: together with the
// block's header), or an exhausted allocator, raises the memory exception
// and leaves the chain as it was.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CPLEX_H
#define ZORVAMCL_MCL_CPLEX_H

#include <cstddef>

#include <mcl/mcl_export.h>

struct MCL_EXPORT CTOV_CPlex {
  CTOV_CPlex *pNext; // the next block of the chain, or null

  // The element storage, right after the header.
  void *data() { return this + 1; }

  // Allocates a block with room for nMax elements of cbElement bytes, pushes
  // it at the front of the chain headed by pHead and returns it.
  static CTOV_CPlex *Create(CTOV_CPlex *&pHead, unsigned nMax,
                            unsigned cbElement);
  // Releases this block and every block after it, in chain order. Called on
  // a chain head; an empty chain (a null head) is simply not called.
  void FreeDataChain();
};

// The element storage begins one pointer after the block, so elements that
// need pointer alignment (the associations) are aligned.
static_assert(sizeof(CTOV_CPlex) == sizeof(void *) &&
                  offsetof(CTOV_CPlex, pNext) == 0,
              "a block's header is its one link");

#endif

//===- genericlist.h - Ordered list of untyped pointers --------*- C++ -*-===//
//
// GenericList keeps void* elements in order at 0-based positions, in one
// growable malloc() array. It owns that array only, never what the pointers
// point to. The element count is the public member `count`, read directly
// by callers; only the list's own operations change it.
//
// Positions outside the elements are no failure and touch nothing:
// findItem returns null, insertAt accepts 0..count (count appends) and
// ignores any other position, remove ignores positions outside 0..count-1.
// insertAt and remove answer 1 when they changed the list, 0 otherwise.
//
// Append is amortised O(1): the array doubles when it is full. insertAt and
// remove move the later elements, O(count). An exhausted allocator throws
// std::bad_alloc and leaves the list as it was.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_PLATFORM_GENERICLIST_H
#define ZORVAMCL_PLATFORM_GENERICLIST_H

#include <platform/pfm_export.h>

class PFM_EXPORT GenericList {
public:
  GenericList() noexcept;
  // Releases the list's array; the elements' targets are left alone.
  ~GenericList();
  GenericList(GenericList const &) = delete;
  GenericList &operator=(GenericList const &) = delete;

  // Adds item behind the last element.
  void append(void *item);
  // Inserts item at pos (0..count), moving the later elements up; 1, or 0
  // for another position.
  int insertAt(long pos, void *item);
  // Removes the element at pos (0..count-1), moving the later elements
  // down; 1, or 0 for another position.
  int remove(long pos);
  // The element at pos, or null when pos is outside 0..count-1.
  void *findItem(long pos) const noexcept;
  // Removes every element and releases the array.
  void clear() noexcept;

  long count; // number of elements

private:
  void grow(); // makes room for one more element
  void **m_items;
  long m_capacity;
};

#endif

//===- mcl_coll.h - Growable arrays of pointers and of strings -*- C++ -*-===//
//
// CTOV_CPtrArray is a growable, 0-indexed array of void*. It stores the
// pointer values only and never owns, copies or releases what they point
// to. Its m_max_size slots come from malloc() and go back with free();
// m_pData is null exactly when m_max_size is 0, and 0 <= m_size <=
// m_max_size. Slots that become elements through SetSize (and so through
// SetAtGrow, InsertAt, Copy and Append) start as null; spare slots are never
// read. Enlarging adds the step m_nGrowBy, or when that is 0 an eighth of
// the size kept between 4 and 1024 slots; a first allocation is exact. The
// block keeps a hidden reserve of raw room behind the last slot, whose size
// follows from the capacity alone (at most a quarter more, none up to 8
// slots): an enlargement that the reserve holds only changes m_max_size,
// and one that it does not moves the block with realloc, so the slots move
// O(log n) times as an array grows one element at a time. Capacities,
// m_nGrowBy and the growth steps are exactly those of a block made to each
// capacity; the reserve and realloc are kept on purpose. FreeExtra gives
// the reserve back too: it leaves a block of exactly m_size slots.
// Pointers into the storage (begin) are invalidated by every enlargement
// all the same.
//
// Broken preconditions are reported (see each operation) and the call then
// takes the safe path documented beside it; nothing is ever read or written
// outside the storage. An exhausted allocator, or a size that an int cannot
// hold, raises the memory exception and leaves the elements and storage as
// they were. So does, on a host whose size_t is 32 bits wide (armhf), a
// storage whose bytes, reserve included, a size_t cannot count (2^30 slots
// or more, and some sizes just below).
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_COLL_H
#define ZORVAMCL_MCL_COLL_H

#include <cstddef>
#include <cstdint>

#include <mcl/failure.h>
#include <mcl/mcl_cstring.h>
#include <mcl/mcl_export.h>

// The inline accessors' checks, reported from this header.
#define MCL_COLL_CHECK(cond) MCL_DETAIL_CHECK_IN("libobj/mcl/mcl_coll.h", cond)

class MCL_EXPORT CTOV_CPtrArray {
public:
  CTOV_CPtrArray();
  ~CTOV_CPtrArray();
  // Arrays are copied only with Copy and Append.
  CTOV_CPtrArray(CTOV_CPtrArray const &) = delete;
  CTOV_CPtrArray &operator=(CTOV_CPtrArray const &) = delete;

  // Makes the array nNewSize elements long. An nGrowBy other than -1 (the
  // default) first becomes m_nGrowBy, also when nNewSize is 0; a negative
  // stored step makes every enlargement exact. Size 0 releases the storage;
  // shrinking keeps the capacity. Reports "nNewSize >= 0" and then changes
  // nothing.
  void SetSize(int nNewSize, int nGrowBy = -1);
  // Shrinks the storage to exactly m_size slots (none at size 0): one
  // realloc to m_size slots, the hidden reserve included; nothing when
  // m_size equals m_max_size. A failed realloc raises the memory exception
  // and leaves the array as it was.
  void FreeExtra();

  // The number of elements, and the last index (-1 when empty).
  //@{
  int GetSize() const { return m_size; }
  int GetUpperBound() const { return m_size - 1; }
  //@}
  // Reports "nIndex >= 0 && nIndex < m_size" and then yields null without
  // reading the storage.
  void *GetAt(int nIndex) const {
    if (!MCL_COLL_CHECK(nIndex >= 0 && nIndex < m_size))
      return nullptr;
    return m_pData[nIndex];
  }
  // Never grows the array. Reports "nIndex >= 0 && nIndex < m_size" and then
  // stores nothing.
  void SetAt(int nIndex, void *newElement) {
    if (!MCL_COLL_CHECK(nIndex >= 0 && nIndex < m_size))
      return;
    m_pData[nIndex] = newElement;
  }

  // Stores newElement at nIndex, first growing to nIndex + 1 elements when
  // needed. Reports "nIndex >= 0" and then stores nothing.
  // Appending within the capacity is inline: one comparison and a store.
  void SetAtGrow(int nIndex, void *newElement) {
    if (nIndex >= 0 && nIndex == m_size && nIndex < m_max_size) {
      m_pData[nIndex] = newElement;
      m_size = nIndex + 1;
      return;
    }
    SetAtGrowSlow(nIndex, newElement);
  }
  // SetAtGrow beyond the inline case: the checks, the growth, the store.
  void SetAtGrowSlow(int nIndex, void *newElement);
  // Inserts nCount (default 1) copies of newElement so that the first lands
  // at nIndex; beyond the end the array first grows with null slots.
  // Reports "nIndex >= 0" and "nCount > 0" independently. A negative index
  // or count then changes nothing; a count of 0 stores nothing but still
  // makes an array shorter than nIndex exactly nIndex long.
  void InsertAt(int nIndex, void *newElement, int nCount = 1);
  // Inserts every element of pNewArray, in order, from nStartIndex on; an
  // empty source changes nothing. Reports "pNewArray != NULL" or
  // "nStartIndex >= 0" and then changes nothing. Inserting the array into
  // itself inserts a copy of its elements as they were before the call.
  // (A literal null as the second of two arguments matches both overloads:
  // give the count, or cast it.)
  void InsertAt(int nStartIndex, CTOV_CPtrArray *pNewArray);
  // Removes nCount (default 1) elements from nIndex on and closes the gap;
  // the capacity stays. Reports "nIndex >= 0", "nCount >= 0" and
  // "nIndex + nCount <= m_size" each on its own; a negative index or count
  // then changes nothing, and a run past the end is cut at the end.
  void RemoveAt(int nIndex, int nCount = 1);
  // Makes this array a copy of src (an empty src releases the storage); the
  // capacity is what SetSize leaves and the step is unchanged. Reports
  // "this != &src" for a self-copy, which changes nothing.
  void Copy(CTOV_CPtrArray const &src);
  // Appends the elements of src and returns the size before the call.
  // Reports "this != &src" for a self-append, which then appends a copy of
  // the array's own elements (doubling it).
  int Append(CTOV_CPtrArray const &src);

  // The elements, for range-for: `for (void *p : array)`. Invalidated by
  // every operation that changes the size or the storage.
  //@{
  void **begin() { return m_pData; }
  void **end() { return m_pData + m_size; }
  void *const *begin() const { return m_pData; }
  void *const *end() const { return m_pData + m_size; }
  //@}

  void **m_pData;          // m_max_size slots, or null
  std::int32_t m_size;     // the number of elements
  std::int32_t m_max_size; // the number of slots
  std::int32_t m_nGrowBy;  // the step; 0: from the size, negative: exact
};

static_assert(sizeof(int) == 4, "indices, sizes and counts are 32-bit ints");
static_assert(offsetof(CTOV_CPtrArray, m_pData) == 0 &&
                  offsetof(CTOV_CPtrArray, m_size) <
                      offsetof(CTOV_CPtrArray, m_max_size) &&
                  offsetof(CTOV_CPtrArray, m_max_size) <
                      offsetof(CTOV_CPtrArray, m_nGrowBy),
              "the pointer array's members keep their documented order");
static_assert(offsetof(CTOV_CPtrArray, m_size) == sizeof(void *) &&
                  offsetof(CTOV_CPtrArray, m_max_size) == sizeof(void *) + 4 &&
                  offsetof(CTOV_CPtrArray, m_nGrowBy) == sizeof(void *) + 8 &&
                  sizeof(CTOV_CPtrArray) ==
                      mcl::detail::alignPtr(sizeof(void *) + 12),
              "the pointer array's exact layout, which its inline code uses");

// CTOV_CStringArray is a growable, 0-indexed array of CTOV_CString slots
// owned by the array: m_max_size live strings at m_pData (null exactly when
// m_max_size is 0), in a block from the array allocation function. Every
// slot is a live string; a spare slot keeps the text it last held, so
// growing within the capacity brings old texts back. Values go in and out
// by copy (texts up to their first NUL); ElementAt hands out the slot.
//
// A new array has 16 empty slots. Add grows by exactly 16 slots; SetSize
// grows to the new size plus a step given per call (-1 asks for an eighth of
// the size kept between 4 and 1024) and remembers nothing. An enlargement
// keeps every element as assignment would copy it (a text holding a NUL is
// cut there) and makes only the new spare strings, empty; SetSize's also
// empties the spare slots below the old capacity. A text gains a NUL
// through a string operation given a length or a view, a load, or bytes
// written into it. An enlargement looks for texts to cut from the lowest
// slot handed out for writing (ElementAt, the non-const begin and end) on
// while no string operation anywhere gave a text a NUL since the last
// enlargement, and at every element otherwise, so a slot reached through
// m_pData and given a NUL by Set, Concat or a view is cut too. The cost
// that follows: once any string of the process (in any thread, of any
// array or none) was given a NUL inside its text, the next enlargement of
// every string array reads each of its elements once, O(size); a program
// that keeps giving strings such texts pays that at every enlargement, so
// n Adds cost O(n^2 / 16) instead of O(n). Not looked
// for, so that loads and the hot paths stay as fast: a NUL that a load
// (ar >> s) or a byte written straight into the text puts into a slot
// reached through m_pData. The block keeps a hidden reserve of raw room
// behind the last slot (at most a quarter more), so the strings move to a
// new block only O(log n) times as the array grows, and then hand their
// buffers over without copying a text: Adds cost amortised O(1) each.
// Capacities and growth steps are exactly those of storage made anew at each
// enlargement; the reserve is kept on purpose. Pointers into the storage
// (ElementAt, begin) are invalidated by every enlargement, whether or not the
// strings moved.
//
// Index and size faults are reported and then take the safe path documented
// beside the operation. An exhausted allocator raises the memory exception
// and leaves the array as it was: every copy and allocation an operation
// needs is made before its first change.
class MCL_EXPORT CTOV_CStringArray {
public:
  CTOV_CStringArray();
  ~CTOV_CStringArray();
  // Arrays are copied only by assignment.
  CTOV_CStringArray(CTOV_CStringArray const &) = delete;

  // The number of elements, and the last index (-1 when empty).
  //@{
  int GetSize() const { return m_size; }
  int GetUpperBound() const { return m_size - 1; }
  //@}

  // Appends a copy of the text (null appends the empty string) and returns
  // its index. The text may lie inside one of this array's strings.
  //@{
  int Add(char const *psz);
  int Add(char *psz);
  //@}
  // Copies the string's text up to its first NUL.
  int Add(CTOV_CString const &s);

  // The slot itself. Reports "nIndex >= 0 && nIndex < m_size" and then hands
  // out an empty scratch string of the calling thread instead of a slot.
  //@{
  CTOV_CString &ElementAt(int nIndex);
  CTOV_CString &operator[](int nIndex) { return ElementAt(nIndex); }
  //@}
  // Never grows the array. Reports "nIndex >= 0 && nIndex < m_size" and then
  // stores nothing.
  void SetAt(int nIndex, char const *psz);
  // A copy of the element. Reports "nIndex >= 0 && nIndex < m_size" and then
  // yields the empty string.
  //@{
  CTOV_CString GetAt(int nIndex) const;
  CTOV_CString operator[](int nIndex) const { return GetAt(nIndex); }
  //@}

  // Makes the array newSize elements long. Size 0 releases everything; a
  // first allocation is exact; within the capacity only m_size changes.
  // Beyond it the capacity becomes newSize + step, where nGrowBy -1 (the
  // default) computes the step from the size and any other value serves for
  // this call only; a negative step other than -1 counts as 0, so the
  // capacity is never below the size. Reports "newSize >= 0" and then
  // changes nothing.
  void SetSize(int newSize, int nGrowBy = -1);
  // Destroys every string and releases the storage.
  void RemoveAll();
  // Replaces the content with copies of src's elements; the capacity then
  // equals the size. Assigning the array to itself changes nothing.
  CTOV_CStringArray &operator=(CTOV_CStringArray const &src);

  // Index of the first element equal to the text (exact, case-sensitive;
  // a string's text up to its first NUL), or -1. A null text matches the
  // first empty element.
  //@{
  int Find(char const *psz) const;
  int Find(CTOV_CString const &s) const { return Find(s.m_pszText); }
  //@}
  // 1 when Find finds the text, else 0.
  //@{
  int Contains(char const *psz) const { return Find(psz) >= 0 ? 1 : 0; }
  int Contains(CTOV_CString const &s) const { return Contains(s.m_pszText); }
  //@}

  // Appends copies of the elements, in ascending byte order, after dest's
  // own elements; this array is unchanged. Sorting into this array itself
  // appends the sorted copies after the original elements.
  void Sort(CTOV_CStringArray &dest) const;

  // The element slots, for range-for: `for (CTOV_CString &s : array)`.
  // Invalidated by every operation that changes the size or the storage.
  //@{
  CTOV_CString *begin() {
    MarkWritable(0);
    return m_pData;
  }
  CTOV_CString *end() {
    MarkWritable(0);
    return m_pData + m_size;
  }
  CTOV_CString const *begin() const { return m_pData; }
  CTOV_CString const *end() const { return m_pData + m_size; }
  //@}

  CTOV_CString *m_pData;   // m_max_size live strings, or null
  std::int32_t m_size;     // the number of elements
  std::int32_t m_max_size; // the number of slots

private:
  // Makes the capacity nNewMax (more than m_max_size); see the class notes.
  // With bEmptySpares the spare slots below the old capacity become empty.
  // A raise leaves the array as it was.
  void Enlarge(int nNewMax, bool bEmptySpares);
  void EnlargeUnwinding(int nNewMax, bool bEmptySpares);
  // Enlarges once as nMore single Adds would, one step of 16 at a time.
  void GrowForAdds(int nMore);
  // Notes that slots from nIndex on may now hold any bytes, NUL included:
  // they are looked at again by the next enlargement.
  void MarkWritable(int nIndex);
  // Moves n strings into the raw slots at to without copying their texts;
  // the strings at from are left to be dropped without their destructors.
  static void Relocate(CTOV_CString *to, CTOV_CString *from, int n) noexcept;
};

static_assert(offsetof(CTOV_CStringArray, m_pData) == 0 &&
                  offsetof(CTOV_CStringArray, m_size) <
                      offsetof(CTOV_CStringArray, m_max_size),
              "the string array's members keep their documented order");
static_assert(offsetof(CTOV_CStringArray, m_size) == sizeof(void *) &&
                  offsetof(CTOV_CStringArray, m_max_size) ==
                      sizeof(void *) + 4 &&
                  sizeof(CTOV_CStringArray) ==
                      mcl::detail::alignPtr(sizeof(void *) + 8),
              "the string array's exact layout, which its inline code uses");

// qsort comparison for Sort: each argument points at a CTOV_CString const*;
// the result is the first string's Compare with the second.
extern "C" MCL_EXPORT int CStringCompare(void const *a, void const *b);

#undef MCL_COLL_CHECK

#endif

//===- genericlist.cpp - Ordered list of untyped pointers -----------------===//
#include <platform/genericlist.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// Keeps the elements packed in m_items[0..count-1], with m_capacity slots allocated. Both adding
// methods call grow before they touch an element or count, which is why a failed allocation
// changes nothing. An empty list needs no array until its first element, and clear returns to that
// state.
GenericList::GenericList() noexcept
    : count(0), m_items(nullptr), m_capacity(0) {}

GenericList::~GenericList() { std::free(m_items); }

void GenericList::grow() {
  if (count < m_capacity)
    return;
  long const maxItems =
      long(std::numeric_limits<std::size_t>::max() / 2 / sizeof(void *));
  if (m_capacity >= maxItems)
    throw std::bad_alloc();
  // Capacities run 8, 16, 32 and so on, so the ninth append reallocates.
  long fresh = m_capacity ? m_capacity * 2 : 8;
  if (fresh > maxItems)
    fresh = maxItems;
  void *p = std::realloc(m_items, std::size_t(fresh) * sizeof(void *));
  if (!p)
    throw std::bad_alloc(); // realloc left the old array in place
  m_items = static_cast<void **>(p);
  m_capacity = fresh;
}

void GenericList::append(void *item) {
  grow();
  m_items[count++] = item;
}

int GenericList::insertAt(long pos, void *item) {
  if (pos < 0 || pos > count)
    return 0;
  grow();
  // The ranges overlap, hence memmove: with count 5 and pos 2, three pointers move up one slot.
  std::memmove(m_items + pos + 1, m_items + pos,
               std::size_t(count - pos) * sizeof(void *));
  m_items[pos] = item;
  ++count;
  return 1;
}

int GenericList::remove(long pos) {
  if (pos < 0 || pos >= count)
    return 0;
  // Removing the last element moves zero bytes; the capacity stays as it was.
  std::memmove(m_items + pos, m_items + pos + 1,
               std::size_t(count - pos - 1) * sizeof(void *));
  --count;
  return 1;
}

void *GenericList::findItem(long pos) const noexcept {
  return pos >= 0 && pos < count ? m_items[pos] : nullptr;
}

void GenericList::clear() noexcept {
  std::free(m_items);
  m_items = nullptr;
  m_capacity = 0;
  count = 0;
}

// The program's growable arrays.
//
//  MY_TArrayAsVector<T>   array of values with a growth step
//  MY_TIArrayAsVector<T>  array of pointers, owning the pointed-to elements
//                         when `ownsItems` is set
//  MY_TSArrayAsVector<T>  array kept sorted on insertion by the element's
//                         `time` field, equal times in insertion order
//
// The fields are public: other code indexes `data` and reads `count`
// directly. Every block these arrays allocate is value-initialised (numbers
// zero, pointers null, class elements default-constructed), so slots beyond
// `count` never hold garbage. A full array always grows by at least one slot,
// even when its growth step is 0.
//
// A block that cannot be allocated is never absorbed: the operation passes
// std::bad_alloc on to its caller and leaves the array whole (as it was, or
// empty where the operation had emptied it first), so that a run without
// the memory it needs stops instead of going on with missing elements.
//
// A MY_TArrayAsVector marked `geometric` (the site lists, which can grow to
// millions of entries) grows in Add by its size instead, from a small start,
// at most by its growth step, and leaves the new slots beyond `count`
// default-initialised: numbers there are unset until Add writes them.
#ifndef BRM_CORE_ARRAYS_H
#define BRM_CORE_ARRAYS_H

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "core/cstring.h"

// Sort key of quickSortArray: numbers are their own key; records are keyed
// by their first field, `time`.
inline double arraySortKey(double const& v) { return v; }
inline long arraySortKey(long const& v) { return v; }
inline int arraySortKey(int const& v) { return v; }
template <class T>
inline double arraySortKey(T const& v) {
  return v.time;
}

namespace brm_arrays_detail {

// Growth actually applied when a full array grows.
inline int growthStep(int delta) { return delta > 0 ? delta : 1; }

// Growth of a full geometric array of `count` elements: its size (at least
// a small start), at most the step, within the range of an int.
inline int geometricStep(int count, int delta) {
  constexpr int kSmallStart = 16;
  int step = count > kSmallStart ? count : kSmallStart;
  if (delta > 0 && delta < step) step = delta;
  const int room = 2147483647 - count;
  return step < room ? step : (room > 0 ? room : 1);
}

// A value-initialised block of n elements (numbers zero, pointers null,
// class elements default-constructed); null when n <= 0. A failed
// allocation is passed on.
template <class T>
inline T* blockOrNull(int n) {
  if (n <= 0) return nullptr;
  return new T[static_cast<size_t>(n)]();
}

// A value-initialised block of lim elements whose first count slots are
// assigned from src; null when lim <= 0. A failure (of the block or of an
// element's assignment) releases the block and is passed on.
template <class T>
inline T* copiedBlock(T const* src, int lim, int count) {
  if (lim <= 0) return nullptr;
  T* fresh = new T[static_cast<size_t>(lim)]();
  try {
    for (int i = 0; i < count && i < lim; ++i) fresh[i] = src[i];
  } catch (...) {
    delete[] fresh;
    throw;
  }
  return fresh;
}

// Moves the content of `src` into `dst` without copying texts: texts are
// taken over by exchanging their storage, other elements are assigned.
template <class T>
inline void takeOver(T& dst, T& src) {
  dst = src;
}
inline void takeOver(my_string& dst, my_string& src) {
  std::swap(dst.str, src.str);
  std::swap(dst.len, src.len);
  std::swap(dst.bufSize, src.bufSize);
  std::swap(dst.growStep, src.growStep);
}

}  // namespace brm_arrays_detail

// ---------------------------------------------------------------------------
template <class T>
class MY_TArrayAsVector {
 public:
  T* data;                 // the elements; slots 0 to count - 1 are in use
  int lim;                 // capacity in elements
  int count;               // elements in use
  int delta;               // growth step
  bool geometric = false;  // Add doubles the block (at most by delta), unset new slots

  // Block of size + 1 elements.
  MY_TArrayAsVector(int const& size, int const& delta_)
      : data(brm_arrays_detail::blockOrNull<T>(size + 1)),
        lim(data ? size + 1 : 0),
        count(0),
        delta(delta_) {}
  MY_TArrayAsVector() : MY_TArrayAsVector(10, 10) {}

  // Deep copy.
  MY_TArrayAsVector(MY_TArrayAsVector const& other)
      : data(brm_arrays_detail::copiedBlock(other.data, other.lim, other.count)),
        lim(data ? other.lim : 0),
        count(data ? other.count : 0),
        delta(other.delta),
        geometric(other.geometric) {}

  ~MY_TArrayAsVector() { delete[] data; }

  // Appends one element; returns the new count. A failed allocation is
  // passed on to the caller.
  int Add(T const& item) {
    if (count >= lim) {
      if (geometric) return addGrowing(item);
      int newLim = count + brm_arrays_detail::growthStep(delta);
      T* fresh = new T[static_cast<size_t>(newLim)]();
      // `item` may live in the old block: copy it before releasing the block.
      fresh[count] = item;
      for (int i = 0; i < lim && i < newLim; ++i) fresh[i] = data[i];
      delete[] data;
      data = fresh;
      lim = newLim;
      ++count;
      return count;
    }
    data[count] = item;
    ++count;
    return count;
  }

  // Add of a full geometric array: only the elements in use are copied.
  // Kept out of line, so that the common path of Add stays small.
  __attribute__((noinline)) int addGrowing(T const& item) {
    const int newLim = count + brm_arrays_detail::geometricStep(count, delta);
    T* fresh = new T[static_cast<size_t>(newLim)];
    // `item` may live in the old block: copy it before releasing the block.
    fresh[count] = item;
    std::copy(data, data + std::min(count, lim), fresh);
    delete[] data;
    data = fresh;
    lim = newLim;
    ++count;
    return count;
  }

  // Room for at least n elements, the count in use kept: a smaller block
  // grows to n or by the growth of a geometric array, whichever is more,
  // and the new slots are left unset. A failed allocation is passed on to
  // the caller.
  void reserveUnset(int n) {
    if (n <= lim) return;
    const int newLim = std::max(n, lim + brm_arrays_detail::geometricStep(lim, delta));
    T* fresh = new T[static_cast<size_t>(newLim)];
    std::copy(data, data + std::min(count, lim), fresh);
    delete[] data;
    data = fresh;
    lim = newLim;
  }

  // Discards all elements; new block of exactly n elements, count 0. On
  // allocation failure the array is left empty (no block, capacity 0) and
  // the failure passed on.
  void Reallocate(int const& n) {
    delete[] data;
    data = nullptr;
    lim = 0;
    count = 0;
    data = brm_arrays_detail::blockOrNull<T>(n);
    if (data) lim = n;
  }

  // Grows the block to n elements, keeping the content of the old ones by
  // element assignment. Returns n (0 for a negative n); a failed allocation
  // leaves the array unchanged and is passed on.
  int ResizeCarefully(int const& n) {
    if (n < 0) return 0;
    T* fresh = nullptr;
    try {
      fresh = new T[static_cast<size_t>(n)]();
      int keep = std::min(lim, n);
      for (int i = 0; i < keep; ++i) fresh[i] = data[i];
    } catch (...) {
      delete[] fresh;
      throw;
    }
    delete[] data;
    data = fresh;
    lim = n;
    if (count > lim) count = lim;
    return n;
  }

  // Grows the block to n elements; the new slots take over the old
  // elements' storage instead of copying it (used for arrays of texts).
  void Resize(int const& n) {
    if (n < 0) return;
    T* fresh = new T[static_cast<size_t>(n)]();
    int keep = std::min(lim, n);
    for (int i = 0; i < keep; ++i) brm_arrays_detail::takeOver(fresh[i], data[i]);
    delete[] data;
    data = fresh;
    lim = n;
    if (count > lim) count = lim;
  }

  // Copy of an array of plain records: reuses the block when the capacity
  // matches, copies count, delta and all lim elements (the count in use of
  // a geometric source, whose other slots are unset).
  void directMemCopy(MY_TArrayAsVector const& src) {
    if (&src == this) return;
    if (data == nullptr || lim != src.lim) {
      T* fresh = src.lim > 0 ? new T[static_cast<size_t>(src.lim)]() : nullptr;
      delete[] data;
      data = fresh;
      lim = src.lim;
    }
    count = src.count;
    delta = src.delta;
    geometric = src.geometric;
    std::copy(src.data, src.data + (src.geometric ? src.count : src.lim), data);
  }

  // Deep copy: same capacity, count and step; the first count elements are
  // assigned into a fresh block.
  MY_TArrayAsVector& operator=(MY_TArrayAsVector const& src) {
    if (&src == this) return *this;
    T* fresh = brm_arrays_detail::copiedBlock(src.data, src.lim, src.count);
    delete[] data;
    data = fresh;
    lim = src.lim;
    count = src.count;
    delta = src.delta;
    geometric = src.geometric;
    return *this;
  }

  // Sorts the count elements in ascending order of arraySortKey: the first
  // smallest element goes to slot 0, slots 1 to count - 1 are heap-sorted.
  // Equal keys do not keep their order.
  void quickSortArray() {
    int n = count;
    if (n < 2) return;
    int minPos = 0;
    for (int i = 1; i < n; ++i) {
      if (arraySortKey(data[i]) < arraySortKey(data[minPos])) minPos = i;
    }
    if (minPos != 0) std::swap(data[0], data[minPos]);
    int m = n - 1;
    if (m <= 1) return;
    // Heap sort of ra[1..m], with ra[k] = data[k].
    T* ra = data;
    int l = (m >> 1) + 1;
    int ir = m;
    for (;;) {
      T rra;
      if (l > 1) {
        rra = ra[--l];
      } else {
        rra = ra[ir];
        ra[ir] = ra[1];
        if (--ir == 1) {
          ra[1] = rra;
          break;
        }
      }
      int i = l;
      int j = l + l;
      while (j <= ir) {
        if (j < ir && arraySortKey(ra[j]) < arraySortKey(ra[j + 1])) ++j;
        if (arraySortKey(rra) < arraySortKey(ra[j])) {
          ra[i] = ra[j];
          i = j;
          j <<= 1;
        } else {
          break;
        }
      }
      ra[i] = rra;
    }
  }
};

// ---------------------------------------------------------------------------
template <class T>
class MY_TIArrayAsVector {
 public:
  T** data;        // slots 0 to count - 1 are in use; others are null
  int lim;         // capacity in pointers
  int count;       // pointers in use
  int delta;       // growth step
  T* defaultItem;  // the slot indexing returns at or beyond the capacity
  int ownsItems;   // non-zero: emptying the array deletes the elements

  MY_TIArrayAsVector(int const& size = 10, int const& delta_ = 10, int owns = 0)
      : data(brm_arrays_detail::blockOrNull<T*>(size + 1)),
        lim(data ? size + 1 : 0),
        count(0),
        delta(delta_),
        defaultItem(nullptr),
        ownsItems(owns) {}

  // Copy: an owning source is copied deeply (the copy owns its elements);
  // a non-owning one is copied pointer by pointer (the copy owns nothing).
  MY_TIArrayAsVector(MY_TIArrayAsVector const& other)
      : data(nullptr),
        lim(0),
        count(0),
        delta(other.delta),
        defaultItem(other.defaultItem),
        ownsItems(other.ownsItems) {
    if (other.ownsItems) {
      *this = other;
      return;
    }
    data = brm_arrays_detail::copiedBlock(other.data, other.lim, other.count);
    if (data) {
      lim = other.lim;
      count = other.count;
    }
  }

  ~MY_TIArrayAsVector() { deleteArray(); }

  // Appends the pointer; returns the new count. When the growth cannot be
  // allocated the array is left as it was (the item is not taken) and the
  // failure passed on.
  int Add(T* item) {
    if (count >= lim) {
      int newLim = count + brm_arrays_detail::growthStep(delta);
      T** fresh = new T*[static_cast<size_t>(newLim)]();
      for (int i = 0; i < lim && i < newLim; ++i) fresh[i] = data[i];
      delete[] data;
      data = fresh;
      lim = newLim;
    }
    data[count++] = item;
    return count;
  }

  // Deletes the owned elements of slots 0 to count - 1 and releases the
  // pointer block.
  void deleteArray() {
    deleteItems();
    delete[] data;
    data = nullptr;
    lim = 0;
    count = 0;
  }

  // Deletes the owned elements but keeps the block and its capacity.
  void FlushFast() {
    deleteItems();
    count = 0;
  }

  // deleteArray, then a block of exactly n null pointers (a failed
  // allocation leaves the array empty and is passed on).
  void Reallocate(int const& n) {
    deleteArray();
    data = brm_arrays_detail::blockOrNull<T*>(n);
    if (data) lim = n;
  }

  // Deep copy of the source's first count elements; this array keeps its
  // own ownsItems. On allocation failure the array is left empty and the
  // failure passed on.
  MY_TIArrayAsVector& operator=(MY_TIArrayAsVector const& src) {
    if (&src == this) return *this;
    deleteArray();
    delta = src.delta;
    defaultItem = src.defaultItem;
    if (src.lim <= 0) return *this;
    try {
      data = new T*[static_cast<size_t>(src.lim)]();
      lim = src.lim;
      for (int i = 0; i < src.count; ++i) {
        data[i] = src.data[i] ? new T(*src.data[i]) : nullptr;
        count = i + 1;
      }
    } catch (std::bad_alloc const&) {
      // The copies made so far are ours whatever ownsItems says.
      int owns = ownsItems;
      ownsItems = 1;
      deleteArray();
      ownsItems = owns;
      throw;
    }
    return *this;
  }

  // i < count: slot i; count <= i < lim: count becomes i + 1 and slot i is
  // returned; beyond the capacity (or at a negative position): defaultItem.
  T*& operator[](int i) {
    if (i < 0 || i >= lim) return defaultItem;
    if (i >= count) count = i + 1;
    return data[i];
  }

 private:
  void deleteItems() {
    if (!ownsItems || !data) return;
    for (int i = 0; i < count && i < lim; ++i) {
      delete data[i];
      data[i] = nullptr;
    }
  }
};

// ---------------------------------------------------------------------------
template <class T>
class MY_TSArrayAsVector {
 public:
  T* data;      // elements sorted by time; slots 0 to count - 1 in use
  int lim;      // capacity
  int count;    // elements in use
  int delta;    // growth step
  T spareItem;  // spare element, zeroed

  MY_TSArrayAsVector(int const& size = 10, int const& delta_ = 10)
      : data(brm_arrays_detail::blockOrNull<T>(size + 1)),
        lim(data ? size + 1 : 0),
        count(0),
        delta(delta_),
        spareItem() {}

  // Deep copy.
  MY_TSArrayAsVector(MY_TSArrayAsVector const& other)
      : data(nullptr), lim(0), count(0), delta(other.delta), spareItem() {
    *this = other;
  }

  MY_TSArrayAsVector& operator=(MY_TSArrayAsVector const& src) {
    if (&src == this) return *this;
    T* fresh = brm_arrays_detail::copiedBlock(src.data, src.lim, src.count);
    delete[] data;
    data = fresh;
    lim = src.lim;
    count = src.count;
    delta = src.delta;
    return *this;
  }

  ~MY_TSArrayAsVector() { delete[] data; }

  // Inserts keeping ascending time (compared as signed 64-bit integers),
  // after every element of equal time; returns the element's position.
  // When a full array cannot grow, it is left as it was and the failure
  // passed on.
  int Add(T const& item) {
    if (count >= lim) {
      int newLim = count + brm_arrays_detail::growthStep(delta);
      T* fresh = nullptr;
      try {
        fresh = new T[static_cast<size_t>(newLim)]();
        fresh[count] = item;
        for (int i = 0; i < count; ++i) fresh[i] = data[i];
      } catch (...) {
        delete[] fresh;
        throw;
      }
      delete[] data;
      data = fresh;
      lim = newLim;
    } else {
      data[count] = item;
    }
    int p = count;
    ++count;
    int64_t t = static_cast<int64_t>(data[p].time);
    while (p > 0 && static_cast<int64_t>(data[p - 1].time) > t) {
      std::swap(data[p - 1], data[p]);
      --p;
    }
    return p;
  }
};

#endif

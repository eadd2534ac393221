// An allocator for the large arrays of a run, which the steps read at random: blocks of 2 MiB
// or more are aligned to 2 MiB and the kernel is asked to back them with huge pages, so that a
// random read misses the address-translation cache less often. Where the kernel refuses
// (huge pages off, or none free) the block keeps ordinary pages and works the same.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kHuge = std::size_t{2} << 20;

  HugePageAllocator() = default;
  template <class U>
  explicit HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T) - kHuge) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHuge) return static_cast<T*>(::operator new(bytes));
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (p == nullptr) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);  // advice only: a refusal changes nothing else
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kHuge)
      ::operator delete(p);
    else
      std::free(p);
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

// The whole pages of `page` bytes inside [p, p + bytes): where the first starts and where
// the last ends, equal when there is none.
struct PageSpan {
  std::uintptr_t from = 0, to = 0;
};
inline PageSpan wholePagesWithin(const void* p, std::size_t bytes, std::size_t page) {
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t from = (start + page - 1) / page * page, to = (start + bytes) / page * page;
  return to > from ? PageSpan{from, to} : PageSpan{from, from};
}

// Gives the whole pages of a range that holds only zero bytes back to the kernel, which maps
// a page of zeros there again when it is next touched: the contents stay the same, and a
// large table set to zero long before it is used takes no memory until then. The page size
// is the kernel's (4, 16 or 64 KiB): madvise clears whole pages, so a span rounded to a
// smaller size would clear memory past the range.
inline void releaseZeroPages(void* p, std::size_t bytes) {
  static const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  const PageSpan span = wholePagesWithin(p, bytes, static_cast<std::size_t>(page));
  if (span.to > span.from) madvise(reinterpret_cast<void*>(span.from), span.to - span.from, MADV_DONTNEED);
}

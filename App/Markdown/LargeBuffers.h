#pragma once

// Storage for the engine's long lists: the block list of a long text (a record per line or two) and the line list a
// parse reads it through. A list of a few megabytes or more is larger than what the allocator keeps for reuse, so
// every parse of a long text would map its lists afresh from the system and pay a page fault per 4 KB of them (a
// 4 MB text of rule lines makes 72 MB of block records: half its parse time went to the system). Such storage is
// kept here instead when its list is dropped, and the next list of the same size class takes it.
//
// What is kept is bounded and short-lived: storage dropped more than a second after the last parse of a long text
// started goes back to the system at once, and storage that no list took for a second goes back as the next such
// parse starts. Lists below
// kMinimumBytes never come here.

#include <chrono>
#include <cstddef>
#include <memory>

namespace orvek {

namespace LargeBuffers {

// Lists of at least this many bytes take their storage here.
inline constexpr std::size_t kMinimumBytes = std::size_t{4} << 20;
// A text shorter than this makes no such list (a block record of 72 bytes takes at least 3 bytes of text, a segment
// of 40 bytes 4, a line of 16 bytes 1), so only longer texts tell their parse start (a text of many short segments
// parses each of them, and that stays free of the pool's lock and clock).
inline constexpr std::size_t kLargeTextBytes = std::size_t{128} << 10;

// Storage of at least `bytes` (at least kMinimumBytes): kept storage of its size class, or new.
void* take(std::size_t bytes);
// Storage from take(bytes), with the same `bytes`.
void give(void* storage, std::size_t bytes) noexcept;
// Called as the parse or split of a text of at least kLargeTextBytes starts (at `now`): storage kept for more than a
// second goes back to the system.
void parseStarted(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Gives every piece of kept storage back to the system (a text parsed ahead that no other parse follows soon, memory
// pressure).
void releaseKept() noexcept;
// The storage kept now, in bytes.
std::size_t keptBytes();

}  // namespace LargeBuffers

// The allocator of a long list: large storage through LargeBuffers, the rest as usual.
template <class T>
struct LargeBufferAllocator {
  using value_type = T;

  LargeBufferAllocator() = default;
  template <class U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n * sizeof(T) < LargeBuffers::kMinimumBytes) return std::allocator<T>().allocate(n);
    return static_cast<T*>(LargeBuffers::take(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < LargeBuffers::kMinimumBytes) {
      std::allocator<T>().deallocate(p, n);
    } else {
      LargeBuffers::give(p, n * sizeof(T));
    }
  }

  template <class U>
  friend bool operator==(const LargeBufferAllocator&, const LargeBufferAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace orvek

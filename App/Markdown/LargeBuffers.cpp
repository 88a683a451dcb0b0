#include "App/Markdown/LargeBuffers.h"

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>

namespace orvek::LargeBuffers {

namespace {

using Clock = std::chrono::steady_clock;

// Storage is handed out in sizes that are powers of two, so a list of another text of about the same length fits
// what the last one left.
std::size_t sizeClass(std::size_t bytes) { return std::bit_ceil(bytes); }

struct Kept {
  void* storage = nullptr;
  std::size_t bytes = 0;
  std::uint64_t generation = 0;  // the count of parses started when it was given back
};

// Four pieces of storage at most (a parse holds two long lists, the caller may hold the previous text's), together
// at most 512 MB.
constexpr std::size_t kMaxKeptBytes = std::size_t{512} << 20;
constexpr auto kKeepAfterParse = std::chrono::seconds(1);

struct Pool {
  std::mutex mutex;
  std::array<Kept, 4> kept{};
  std::size_t keptBytes = 0;
  std::uint64_t generation = 0;
  Clock::time_point lastParse{};
};

Pool& pool() {
  // Never destroyed: lists held by other static objects may be dropped after this file's statics are gone.
  static Pool* p = new Pool;
  return *p;
}

void release(void* storage) noexcept { ::operator delete(storage); }

}  // namespace

void* take(std::size_t bytes) {
  const std::size_t size = sizeClass(bytes);
  {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    for (Kept& k : p.kept) {
      if (k.storage && k.bytes == size) {
        void* storage = k.storage;
        p.keptBytes -= k.bytes;
        k = {};
        return storage;
      }
    }
  }
  return ::operator new(size);
}

void give(void* storage, std::size_t bytes) noexcept {
  const std::size_t size = sizeClass(bytes);
  {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    if (Clock::now() - p.lastParse <= kKeepAfterParse && p.keptBytes + size <= kMaxKeptBytes) {
      for (Kept& k : p.kept) {
        if (!k.storage) {
          k = {storage, size, p.generation};
          p.keptBytes += size;
          return;
        }
      }
    }
  }
  release(storage);
}

void parseStarted() {
  std::array<void*, 4> idle{};
  {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    p.lastParse = Clock::now();
    for (std::size_t i = 0; i < p.kept.size(); ++i) {
      Kept& k = p.kept[i];
      if (k.storage && k.generation < p.generation) {
        idle[i] = k.storage;
        p.keptBytes -= k.bytes;
        k = {};
      }
    }
    ++p.generation;
  }
  for (void* storage : idle) {
    if (storage) release(storage);
  }
}

std::size_t keptBytes() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.keptBytes;
}

}  // namespace orvek::LargeBuffers

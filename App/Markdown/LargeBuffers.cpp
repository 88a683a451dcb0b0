#include "App/Markdown/LargeBuffers.h"

#include <array>
#include <bit>
#include <chrono>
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
  Clock::time_point since{};  // when it was given back
};

// Eight pieces of storage at most (a split and a parse each hold two long lists, and a list that grew leaves the
// storage it grew out of), together at most 512 MB.
constexpr std::size_t kMaxKeptBytes = std::size_t{512} << 20;
constexpr auto kKeepAfterParse = std::chrono::seconds(1);
constexpr auto kKeepIdle = std::chrono::seconds(1);

struct Pool {
  std::mutex mutex;
  std::array<Kept, 8> kept{};
  std::size_t keptBytes = 0;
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
    const Clock::time_point now = Clock::now();
    if (now - p.lastParse <= kKeepAfterParse && p.keptBytes + size <= kMaxKeptBytes) {
      for (Kept& k : p.kept) {
        if (!k.storage) {
          k = {storage, size, now};
          p.keptBytes += size;
          return;
        }
      }
    }
  }
  release(storage);
}

void parseStarted(std::chrono::steady_clock::time_point now) {
  std::array<void*, 8> idle{};
  {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    p.lastParse = now;
    for (std::size_t i = 0; i < p.kept.size(); ++i) {
      Kept& k = p.kept[i];
      if (k.storage && now - k.since > kKeepIdle) {
        idle[i] = k.storage;
        p.keptBytes -= k.bytes;
        k = {};
      }
    }
  }
  for (void* storage : idle) {
    if (storage) release(storage);
  }
}

void releaseKept() noexcept {
  std::array<void*, 8> kept{};
  {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    for (std::size_t i = 0; i < p.kept.size(); ++i) {
      kept[i] = p.kept[i].storage;
      p.kept[i] = {};
    }
    p.keptBytes = 0;
  }
  for (void* storage : kept) {
    if (storage) release(storage);
  }
}

std::size_t keptBytes() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.keptBytes;
}

}  // namespace orvek::LargeBuffers

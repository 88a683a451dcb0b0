/*
 * Supplies the per-process seed that each Hasher starts from and the text hashing built on it,
 * where a text enters as its length followed by its std::hash.
 */
#include "ChatModel/Hashing.h"

#include <chrono>
#include <functional>
#include <random>

namespace orvek {

std::uint64_t processHashSeed() noexcept {
  static const std::uint64_t seed = [] {
    std::uint64_t s = 0;
    // std::random_device may throw; the clock fallback keeps this noexcept function from
    // terminating.
    try {
      std::random_device device;
      s = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
      s = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return s;
  }();
  return seed;
}

void Hasher::combine(std::string_view text) noexcept {
  combine(static_cast<std::uint64_t>(text.size()));
  combine(static_cast<std::uint64_t>(std::hash<std::string_view>{}(text)));
}

std::int64_t utf8Hash(std::string_view text) noexcept {
  Hasher h;
  h.combine(text);
  return h.finalize();
}

}  // namespace orvek

#pragma once

// The process's seeded hasher: equal inputs hash equally within one run; values are never persisted.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvek {

// A random seed drawn once per process.
std::uint64_t processHashSeed() noexcept;

class Hasher {
 public:
  Hasher() noexcept : state_(processHashSeed()) {}

  void combine(std::uint64_t value) noexcept { state_ = mix(state_ ^ (value + 0x9E3779B97F4A7C15ull)); }
  void combine(std::int64_t value) noexcept { combine(static_cast<std::uint64_t>(value)); }
  void combine(bool value) noexcept { combine(static_cast<std::uint64_t>(value ? 1 : 0)); }
  void combine(std::string_view text) noexcept;

  std::int64_t finalize() const noexcept { return static_cast<std::int64_t>(mix(state_ ^ 0xD6E8FEB86659FD93ull)); }

 private:
  static std::uint64_t mix(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

// A 64-bit hash of the UTF-8 bytes of a text.
std::int64_t utf8Hash(std::string_view text) noexcept;

}  // namespace orvek

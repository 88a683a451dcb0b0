#include "Platform/Utf8Contains.h"

#include <string.h>

namespace platform {

namespace {

constexpr std::size_t kShortHaystack = 512;
constexpr std::size_t kShortNeedle = 16;

}  // namespace

bool utf8Contains(std::string_view haystack, std::string_view needle) noexcept {
  if (needle.empty()) return true;
  if (haystack.size() < needle.size()) return false;
  // A short text (a search name or key, tested tens of thousands of times at a keystroke) is searched by its first
  // byte and a compare, which costs less than the searcher memmem sets up on each call; long texts keep memmem,
  // whose time does not grow with the needle.
  if (haystack.size() <= kShortHaystack && needle.size() <= kShortNeedle) {
    return haystack.find(needle) != std::string_view::npos;
  }
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace platform

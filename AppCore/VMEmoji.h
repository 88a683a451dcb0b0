#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

// The emoji shown for a VM: its own when it has one, else one derived from its name (stable across launches).
namespace VMEmoji {

inline constexpr std::size_t kTableSize = 120;

const std::array<std::string_view, kTableSize>& table();

// Index into the table for a VM name (FNV-1a style hash over the UTF-8 bytes, modulo the table size).
std::size_t derivedIndex(std::string_view vmName) noexcept;
std::string derivedEmoji(std::string_view vmName);
std::string display(const std::optional<std::string>& emoji, std::string_view name);

}  // namespace VMEmoji

// What a view needs to draw a VM emoji: the text, its point size and whether it is dimmed. Drawn without colour,
// at `opacity()`, and hidden from accessibility.
struct VMEmojiView {
  std::string emoji;
  double size = 0;
  bool dimmed = false;

  double opacity() const { return dimmed ? 0.55 : 0.85; }
  static constexpr double saturation() { return 0; }
  friend bool operator==(const VMEmojiView&, const VMEmojiView&) = default;
};

}  // namespace orvek

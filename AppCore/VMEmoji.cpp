/*
 * Picks the emoji shown for a VM. display() returns the VM's own emoji when there is one;
 * otherwise the name goes through derivedIndex() to a slot in table(), and derivedEmoji() returns
 * a copy of that entry. Nothing is stored per VM, so a name keeps its emoji only while the hash
 * and the table stay as they are.
 */
#include "AppCore/VMEmoji.h"

#include <cstdint>

namespace orvek::VMEmoji {

const std::array<std::string_view, kTableSize>& table() {
  // Built once, on the first call. The position of an entry is what names map to, so reordering,
  // inserting or removing entries changes the emoji of existing VMs. Fewer than kTableSize entries
  // would still compile and leave empty views at the end.
  static const std::array<std::string_view, kTableSize> entries = {
    "\U0001F419", "\U0001F433", "\U0001F991", "\U0001F420", "\U0001F421", "\U0001F980", "\U0001F422", "\U0001F42C", "\U0001F9AD", "\U0001F41F",  // 0-9
    "\U0001F98A", "\U0001F99D", "\U0001F43C", "\U0001F428", "\U0001F43B", "\U0001F981", "\U0001F42F", "\U0001F993", "\U0001F992", "\U0001F418",  // 10-19
    "\U0001F994", "\U0001F987", "\U0001F43F\U0000FE0F", "\U0001F998", "\U0001F9A6", "\U0001F983", "\U0001F99A", "\U0001F99C", "\U0001F427", "\U0001F9A9",  // 20-29
    "\U0001F335", "\U0001F334", "\U0001F332", "\U0001F333", "\U0001F340", "\U0001F33B", "\U0001F337", "\U0001F339", "\U0001F338", "\U0001FAB7",  // 30-39
    "\U0001F344", "\U0001F308", "\U000026C5", "\U0001F30A", "\U0001F525", "\U00002744\U0000FE0F", "\U000026A1", "\U00002604\U0000FE0F", "\U0001F319", "\U00002B50",  // 40-49
    "\U0001F34E", "\U0001F34A", "\U0001F34B", "\U0001F349", "\U0001F347", "\U0001F353", "\U0001FAD0", "\U0001F34D", "\U0001F95D", "\U0001F965",  // 50-59
    "\U0001F355", "\U0001F354", "\U0001F32E", "\U0001F363", "\U0001F36A", "\U0001F370", "\U0001F369", "\U0001F366", "\U0001F9C1", "\U0001F950",  // 60-69
    "\U000026BD", "\U0001F3C0", "\U0001F3C8", "\U000026BE", "\U0001F3BE", "\U0001F3D0", "\U0001F3B1", "\U0001F3D3", "\U0001F3F8", "\U0001F94C",  // 70-79
    "\U0001F3A8", "\U0001F3AD", "\U0001F3AC", "\U0001F3B8", "\U0001F3B9", "\U0001F3BA", "\U0001F3BB", "\U0001F941", "\U0001F3A4", "\U0001F3A7",  // 80-89
    "\U0001F680", "\U0001F6F8", "\U0001F6F0\U0000FE0F", "\U0001F5FF", "\U0001F3F0", "\U0001F5FC", "\U0001F3A1", "\U0001F3A2", "\U0001F3A0", "\U0001F3EF",  // 90-99
    "\U0001F9ED", "\U0001F9F2", "\U0001F52E", "\U0001F48E", "\U0001F514", "\U0001F4EF", "\U0001F381", "\U0001F388", "\U0001F389", "\U0001F9E9",  // 100-109
    "\U0001F984", "\U0001F409", "\U0001F9DA", "\U0001F9D9", "\U0001F9DE", "\U0001F995", "\U0001F996", "\U0001F432", "\U0001F47E", "\U0001F916",  // 110-119
  };
  return entries;
}

std::size_t derivedIndex(std::string_view vmName) noexcept {
  std::uint64_t hash = 0x14650fb0739d0383ULL;
  for (char c : vmName) {
    // The cast matters for non-ASCII names: where char is signed, a byte such as 0xC3 would be
    // sign-extended and flip the upper bits of the hash too.
    hash ^= static_cast<std::uint8_t>(c);
    // Unsigned overflow simply wraps modulo 2^64.
    hash *= 0x100000001b3ULL;
  }
  return static_cast<std::size_t>(hash % kTableSize);
}

std::string derivedEmoji(std::string_view vmName) { return std::string(table()[derivedIndex(vmName)]); }

std::string display(const std::optional<std::string>& emoji, std::string_view name) {
  // An empty string counts as no emoji.
  if (emoji && !emoji->empty()) return *emoji;
  return derivedEmoji(name);
}

}  // namespace orvek::VMEmoji

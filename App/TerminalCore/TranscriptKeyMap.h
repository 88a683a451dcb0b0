#pragma once

// Which keys scroll a conversation's transcript instead of going to the focused control, and how far. A pure
// decision table: key code (the platform's virtual key codes), the exact set of modifiers held, and a class of the
// keyboard focus in; a scroll command or none out.

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace orvek {

enum class TranscriptScrollCommand { top, bottom, pageUp, pageDown };

namespace TranscriptKeyMap {

// What holds the window's keyboard focus.
enum class Focus {
  textWithText,  // an editable text view that holds text
  emptyText,     // an editable text view whose text is empty
  control,       // a button, segmented control or pop-up button
  foreign,       // a view that takes keys itself (the terminal grid, a web view) or a view inside one
  other,         // anything else, or no focus
};

// The modifier keys held, compared as a whole set.
struct Modifiers {
  std::int64_t rawValue = 0;

  static constexpr Modifiers command() { return Modifiers{1}; }
  static constexpr Modifiers shift() { return Modifiers{2}; }
  static constexpr Modifiers option() { return Modifiers{4}; }
  static constexpr Modifiers control() { return Modifiers{8}; }

  constexpr Modifiers() = default;
  constexpr explicit Modifiers(std::int64_t raw) : rawValue(raw) {}
  constexpr Modifiers(std::initializer_list<Modifiers> members) {
    for (const Modifiers m : members) rawValue |= m.rawValue;
  }

  // The set for a key event's modifier flags: Command 0x100000, Shift 0x20000, Option 0x80000, Control 0x40000;
  // every other flag (Caps Lock, Function, numeric pad, Help) is left out.
  static constexpr Modifiers fromEventFlags(std::uint64_t flags) {
    Modifiers set;
    if (flags & 0x100000) set.insert(command());
    if (flags & 0x20000) set.insert(shift());
    if (flags & 0x80000) set.insert(option());
    if (flags & 0x40000) set.insert(control());
    return set;
  }

  constexpr bool contains(Modifiers other) const { return (rawValue & other.rawValue) == other.rawValue; }
  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr void insert(Modifiers other) { rawValue |= other.rawValue; }
  constexpr void remove(Modifiers other) { rawValue &= ~other.rawValue; }
  constexpr Modifiers unioned(Modifiers other) const { return Modifiers{rawValue | other.rawValue}; }
  constexpr Modifiers intersected(Modifiers other) const { return Modifiers{rawValue & other.rawValue}; }
  friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

// Key codes the map knows.
inline constexpr std::uint16_t kSpace = 49;
inline constexpr std::uint16_t kHome = 115;
inline constexpr std::uint16_t kPageUp = 116;
inline constexpr std::uint16_t kEnd = 119;
inline constexpr std::uint16_t kPageDown = 121;
inline constexpr std::uint16_t kDownArrow = 125;
inline constexpr std::uint16_t kUpArrow = 126;

std::optional<TranscriptScrollCommand> command(std::uint16_t keyCode, Modifiers modifiers, Focus focus);
// The command when the window shows a conversation that takes commands, else none.
std::optional<TranscriptScrollCommand> gated(std::optional<TranscriptScrollCommand> command, bool allowed);
// True for exactly the seven key codes above; the first, allocation-free test of every key-down event.
bool isScrollKey(std::uint16_t keyCode);
// True while a focused multi-line text view still needs a vertical key for its own caret (offsets in UTF-16 units).
bool textViewKeepsKey(bool up, bool multiline, std::int64_t selectionLocation, std::int64_t selectionLength,
                      std::int64_t textLength);

}  // namespace TranscriptKeyMap
}  // namespace orvek

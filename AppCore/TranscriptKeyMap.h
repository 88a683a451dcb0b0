#pragma once

// Which keys scroll a conversation's transcript instead of going to the focused control, and where the keyboard
// focus is when a key arrives. A pure decision table: key code (the virtual key codes below), the exact set of
// modifiers held, and a class of the keyboard focus in; a scroll command or none out. The window's key monitors
// classify the focus; the diff view's single-key map reads the same focus and modifier types.
//
// The key codes are the ones the table is written in; the Qt edge maps Qt::Key_PageUp and friends onto them, and
// Ctrl onto `command`, Alt onto `option`, Meta onto `control`.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace orvek {

// The four scroll commands of the transcript, made by the key map and the menu.
enum class TranscriptScrollCommand { top, bottom, pageUp, pageDown };

// The command's name as log lines write it.
std::string_view transcriptScrollCommandName(TranscriptScrollCommand command);

namespace TranscriptKeyMap {

// What holds the window's keyboard focus.
enum class Focus {
  textWithText,  // an editable text view that holds text
  emptyText,     // an editable text view that is empty, or whose caret cannot move further that way
  control,       // a button, a segmented control or a pop-up button
  foreign,       // web content or a terminal view, or any view inside one
  other,         // anything else, including no focused view
};

std::string_view focusName(Focus focus);

// The held modifiers as an option set; sets are compared whole.
struct Modifiers {
  std::int64_t rawValue = 0;

  static constexpr std::int64_t command = 1;
  static constexpr std::int64_t shift = 2;
  static constexpr std::int64_t option = 4;
  static constexpr std::int64_t control = 8;

  constexpr Modifiers() = default;
  constexpr explicit Modifiers(std::int64_t raw) : rawValue(raw) {}
  constexpr Modifiers(std::initializer_list<Modifiers> members) {
    for (const Modifiers m : members) rawValue |= m.rawValue;
  }


  constexpr bool contains(std::int64_t members) const { return (rawValue & members) == members; }
  constexpr bool contains(Modifiers other) const { return contains(other.rawValue); }
  constexpr bool isEmpty() const { return rawValue == 0; }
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
bool isTranscriptKey(std::uint16_t keyCode);
// True while a focused multi-line text view still needs Command+Up or Command+Down for its own caret (offsets in
// UTF-16 units).
bool textViewKeepsArrow(bool isUp, bool isMultiLine, std::int64_t selectedLocation, std::int64_t selectedLength,
                        std::int64_t textLength);

}  // namespace TranscriptKeyMap
}  // namespace orvek

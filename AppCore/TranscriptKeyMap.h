#pragma once

// Where the keyboard focus is when a key arrives, and which modifier keys are held, as the window's key monitors
// classify a key press for the keyboard maps of the transcript and the diff view.

#include <cstdint>

namespace orvek {

namespace TranscriptKeyMap {

enum class Focus {
  textWithText,  // an editable text view that holds text
  emptyText,     // an editable text view that is empty
  control,       // a button, a segmented control or a pop-up button
  foreign,       // web content or a terminal view, or any view inside one
  other,         // anything else, including no focused view
};

// The held modifiers as an option set; sets are compared whole.
struct Modifiers {
  std::int64_t rawValue = 0;

  static constexpr std::int64_t command = 1;
  static constexpr std::int64_t shift = 2;
  static constexpr std::int64_t option = 4;
  static constexpr std::int64_t control = 8;

  constexpr bool contains(std::int64_t member) const { return (rawValue & member) == member; }
  friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

}  // namespace TranscriptKeyMap

}  // namespace orvek

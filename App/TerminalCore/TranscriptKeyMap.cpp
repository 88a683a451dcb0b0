/*
 * Maps a key press to a transcript scroll command by narrowing on focus first and on the exact
 * modifier set second, so an unlisted combination yields none and the key stays with the focused
 * control. The functions share no state: isScrollKey is a cheap pre-test, command decides, and
 * gated and textViewKeepsKey are separate conditions that a caller combines with it.
 */
#include "App/TerminalCore/TranscriptKeyMap.h"

namespace orvek::TranscriptKeyMap {

std::optional<TranscriptScrollCommand> command(std::uint16_t keyCode, Modifiers modifiers, Focus focus) {
  using Command = TranscriptScrollCommand;
  if (focus == Focus::foreign) return std::nullopt;
  const bool plain = modifiers.isEmpty();
  // Text being edited keeps its arrows, Home, End and Space for the caret and typing; only bare
  // page keys scroll.
  if (focus == Focus::textWithText) {
    if (plain && keyCode == kPageUp) return Command::pageUp;
    if (plain && keyCode == kPageDown) return Command::pageDown;
    return std::nullopt;
  }
  // Equality, not contains(): Command+Shift+Up has rawValue 3, matches neither set and gives none.
  const bool commandOnly = modifiers == Modifiers::command();
  const bool optionOnly = modifiers == Modifiers::option();
  switch (keyCode) {
    case kUpArrow:
      if (commandOnly) return Command::top;
      if (optionOnly) return Command::pageUp;
      return std::nullopt;
    case kDownArrow:
      if (commandOnly) return Command::bottom;
      if (optionOnly) return Command::pageDown;
      return std::nullopt;
    case kPageUp:
      return plain ? std::optional(Command::pageUp) : std::nullopt;
    case kPageDown:
      return plain ? std::optional(Command::pageDown) : std::nullopt;
    case kHome:
      // An empty text view still gets the page keys and modified arrows above, but not Home, End
      // or Space.
      return plain && focus != Focus::emptyText ? std::optional(Command::top) : std::nullopt;
    case kEnd:
      return plain && focus != Focus::emptyText ? std::optional(Command::bottom) : std::nullopt;
    case kSpace:
      // Space would type into an empty text view or press a focused control, so it scrolls only
      // for Focus::other.
      if (focus != Focus::other) return std::nullopt;
      if (plain) return Command::pageDown;
      if (modifiers == Modifiers::shift()) return Command::pageUp;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<TranscriptScrollCommand> gated(std::optional<TranscriptScrollCommand> command, bool allowed) {
  return allowed ? command : std::nullopt;
}

bool isScrollKey(std::uint16_t keyCode) {
  switch (keyCode) {
    case kSpace:
    case kHome:
    case kPageUp:
    case kEnd:
    case kPageDown:
    case kDownArrow:
    case kUpArrow:
      return true;
    default:
      return false;
  }
}

bool textViewKeepsKey(bool up, bool multiline, std::int64_t selectionLocation, std::int64_t selectionLength,
                      std::int64_t textLength) {
  if (!multiline) return false;
  // A vertical arrow still has a selection to collapse, even one that covers the whole text.
  if (selectionLength > 0) return true;
  if (up) return selectionLocation > 0;
  // The length is 0 here, so this compares the caret: at 5 of 5 Down is released, at 4 it is kept.
  return selectionLocation + selectionLength < textLength;
}

}  // namespace orvek::TranscriptKeyMap

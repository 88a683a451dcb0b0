/*
 * Decides without any state which scroll command a key press gives. The decision narrows by focus
 * first and by key second, and gated() can then drop the result. The arrow test for multi-line
 * text is separate: command() does not call it and sees the caret only through the focus value it
 * is given.
 */
#include "AppCore/TranscriptKeyMap.h"

namespace orvek {

std::string_view transcriptScrollCommandName(TranscriptScrollCommand command) {
  switch (command) {
    case TranscriptScrollCommand::top:
      return "top";
    case TranscriptScrollCommand::bottom:
      return "bottom";
    case TranscriptScrollCommand::pageUp:
      return "pageUp";
    case TranscriptScrollCommand::pageDown:
      return "pageDown";
  }
  // Every enumerator returns above; this line covers a value cast from outside the enum.
  return "top";
}

}  // namespace orvek

namespace orvek::TranscriptKeyMap {

std::string_view focusName(Focus focus) {
  switch (focus) {
    case Focus::textWithText:
      return "textWithText";
    case Focus::emptyText:
      return "emptyText";
    case Focus::control:
      return "control";
    case Focus::foreign:
      return "foreign";
    case Focus::other:
      return "other";
  }
  return "other";
}

std::optional<TranscriptScrollCommand> command(std::uint16_t keyCode, Modifiers modifiers, Focus focus) {
  using Command = TranscriptScrollCommand;
  if (focus == Focus::foreign) return std::nullopt;
  const bool plain = modifiers.isEmpty();
  // Text keeps every key except plain Page Up and Page Down, so Command+Up gives a command only if
  // the caller passes a different focus, such as emptyText.
  if (focus == Focus::textWithText) {
    if (plain && keyCode == kPageUp) return Command::pageUp;
    if (plain && keyCode == kPageDown) return Command::pageDown;
    return std::nullopt;
  }
  // Equality rather than contains(): Command+Shift has the raw value 3, not 1, and so gives no
  // command.
  const bool commandOnly = modifiers == Modifiers(Modifiers::command);
  const bool optionOnly = modifiers == Modifiers(Modifiers::option);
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
      // Home and End stay with an empty text view but scroll when a control has the focus.
      return plain && focus != Focus::emptyText ? std::optional(Command::top) : std::nullopt;
    case kEnd:
      return plain && focus != Focus::emptyText ? std::optional(Command::bottom) : std::nullopt;
    case kSpace:
      // Space types into text and presses a focused button, so it scrolls only for the remaining
      // focus class.
      if (focus != Focus::other) return std::nullopt;
      if (plain) return Command::pageDown;
      if (modifiers == Modifiers(Modifiers::shift)) return Command::pageUp;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<TranscriptScrollCommand> gated(std::optional<TranscriptScrollCommand> command, bool allowed) {
  return allowed ? command : std::nullopt;
}

bool isTranscriptKey(std::uint16_t keyCode) {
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

bool textViewKeepsArrow(bool isUp, bool isMultiLine, std::int64_t selectedLocation, std::int64_t selectedLength,
                        std::int64_t textLength) {
  if (!isMultiLine) return false;
  // A selection keeps the arrow in both directions, even when it touches the start or end of the
  // text.
  if (selectedLength > 0) return true;
  // With 10 units of text, a caret at 0 gives up Up but keeps Down (0 < 10); at 10 it is the
  // reverse.
  if (isUp) return selectedLocation > 0;
  return selectedLocation + selectedLength < textLength;
}

}  // namespace orvek::TranscriptKeyMap

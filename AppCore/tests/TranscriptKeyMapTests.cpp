/*
 * Checks the map from a key code, a modifier set and the keyboard focus to an optional scroll
 * command. Around that lookup sit a filter for the key codes concerned, a gate that drops a
 * command when scrolling is not allowed, and a caret test. The caret test comes before the lookup:
 * its answer decides whether the caller passes the focus for text that needs the arrow key or the
 * one for empty text.
 */
#include <gtest/gtest.h>

#include "AppCore/TranscriptKeyMap.h"

using namespace orvek;

namespace {

using Focus = TranscriptKeyMap::Focus;
using Modifiers = TranscriptKeyMap::Modifiers;

using C = TranscriptScrollCommand;
constexpr auto none = std::nullopt;
const Modifiers kPlain{};
const Modifiers kCmd{Modifiers::command};
const Modifiers kOpt{Modifiers::option};
const Modifiers kShift{Modifiers::shift};

}  // namespace

TEST(TranscriptKeyMapCommand, TablePerFocus) {
  // One expected column for each focus that can scroll. Text with content gives up only the plain
  // Page keys, empty text also the arrows with Command or Option, and Space scrolls only under the
  // last focus, as text fields need it for typing.
  struct Row {
    std::uint16_t key;
    Modifiers modifiers;
    std::optional<C> textWithText, emptyText, control, other;
  };
  const Row rows[] = {
      {TranscriptKeyMap::kUpArrow, kCmd, none, C::top, C::top, C::top},
      {TranscriptKeyMap::kUpArrow, kOpt, none, C::pageUp, C::pageUp, C::pageUp},
      {TranscriptKeyMap::kDownArrow, kCmd, none, C::bottom, C::bottom, C::bottom},
      {TranscriptKeyMap::kDownArrow, kOpt, none, C::pageDown, C::pageDown, C::pageDown},
      {TranscriptKeyMap::kPageUp, kPlain, C::pageUp, C::pageUp, C::pageUp, C::pageUp},
      {TranscriptKeyMap::kPageDown, kPlain, C::pageDown, C::pageDown, C::pageDown, C::pageDown},
      {TranscriptKeyMap::kHome, kPlain, none, none, C::top, C::top},
      {TranscriptKeyMap::kEnd, kPlain, none, none, C::bottom, C::bottom},
      {TranscriptKeyMap::kSpace, kPlain, none, none, none, C::pageDown},
      {TranscriptKeyMap::kSpace, kShift, none, none, none, C::pageUp},
      // Sets are compared whole, and keys or sets the table does not list give none.
      {TranscriptKeyMap::kPageUp, kShift, none, none, none, none},
      {TranscriptKeyMap::kUpArrow, Modifiers{kCmd, kShift}, none, none, none, none},
      {TranscriptKeyMap::kDownArrow, Modifiers(Modifiers::control), none, none, none, none},
      {TranscriptKeyMap::kUpArrow, kPlain, none, none, none, none},
      {TranscriptKeyMap::kSpace, kCmd, none, none, none, none},
      {TranscriptKeyMap::kSpace, Modifiers{kShift, kOpt}, none, none, none, none},
      {TranscriptKeyMap::kHome, kCmd, none, none, none, none},
      {36, kPlain, none, none, none, none},
  };
  for (const auto& r : rows) {
    // Labels a failure with key code and modifier bits, so the row with Command and Shift ends in
    // "/3".
    const auto name = std::to_string(r.key) + "/" + std::to_string(r.modifiers.rawValue);
    EXPECT_EQ(TranscriptKeyMap::command(r.key, r.modifiers, Focus::textWithText), r.textWithText) << name;
    EXPECT_EQ(TranscriptKeyMap::command(r.key, r.modifiers, Focus::emptyText), r.emptyText) << name;
    EXPECT_EQ(TranscriptKeyMap::command(r.key, r.modifiers, Focus::control), r.control) << name;
    EXPECT_EQ(TranscriptKeyMap::command(r.key, r.modifiers, Focus::other), r.other) << name;
    // Has no column because the answer is none in every row, even for the Page keys that scroll
    // under all other focuses.
    EXPECT_EQ(TranscriptKeyMap::command(r.key, r.modifiers, Focus::foreign), std::nullopt) << name;
  }
}

TEST(TranscriptKeyMapModifiers, TheFourMembersAreBits) {
  // Each member has its own bit, so a union is a plain number: Command and Shift give 3, with 4
  // and 8 left for the others. This is what lets the table compare whole sets.
  EXPECT_EQ(Modifiers({kCmd, kShift}).rawValue, 3);
  EXPECT_TRUE(Modifiers({kCmd, kShift}).contains(kShift));
  EXPECT_EQ(Modifiers::option, 4);
  EXPECT_EQ(Modifiers::control, 8);
}

TEST(TranscriptKeyMapScrollKeys, ExactlySevenCodes) {
  int count = 0;
  // The counter is an int, as a 16-bit one would wrap from 0xFFFF to 0 and the loop would never
  // end.
  for (int code = 0; code <= 0xFFFF; ++code) {
    if (TranscriptKeyMap::isTranscriptKey(static_cast<std::uint16_t>(code))) ++count;
  }
  EXPECT_EQ(count, 7);
  // Together with the count of 7, this list proves that no other code is accepted. The rejected
  // codes below then help to name the culprit when the count is off.
  for (const std::uint16_t code : {49, 115, 116, 119, 121, 125, 126}) EXPECT_TRUE(TranscriptKeyMap::isTranscriptKey(code)) << code;
  for (const std::uint16_t code : {36, 117, 118, 120, 122, 123, 124}) EXPECT_FALSE(TranscriptKeyMap::isTranscriptKey(code)) << code;
}

TEST(TranscriptKeyMapGate, PassesOnlyWhenAllowed) {
  EXPECT_EQ(TranscriptKeyMap::gated(C::top, false), std::nullopt);
  EXPECT_EQ(TranscriptKeyMap::gated(C::top, true), C::top);
  EXPECT_EQ(TranscriptKeyMap::gated(std::nullopt, true), std::nullopt);
}

TEST(TranscriptKeyMapCaret, TextViewKeepsVerticalKeysWhileItsCaretCanMove) {
  struct Case {
    bool up, multiline;
    std::int64_t location, length, textLength;
    bool expected;
  };
  // A one-line field never keeps the key, even with a selection. In multi-line text a selection
  // keeps both directions, as the key can still collapse it. Without one, up needs text before the
  // caret and down needs text after it: at 10 of 10 up is kept and down is not, and empty text
  // keeps neither.
  const Case cases[] = {
      {true, false, 5, 3, 10, false}, {false, false, 5, 0, 10, false},
      {true, true, 2, 3, 10, true},   {false, true, 2, 3, 10, true},
      {true, true, 0, 0, 10, false},  {false, true, 0, 0, 10, true},
      {true, true, 10, 0, 10, true},  {false, true, 10, 0, 10, false},
      {true, true, 0, 0, 0, false},   {false, true, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TranscriptKeyMap::textViewKeepsArrow(c.up, c.multiline, c.location, c.length, c.textLength), c.expected)
        << c.up << c.multiline << c.location << c.length << c.textLength;
  }
  // A one-line field with text: the caret test says false, so the caller passes emptyText and Command+Up scrolls.
  const Focus focus = TranscriptKeyMap::textViewKeepsArrow(true, false, 3, 0, 5) ? Focus::textWithText : Focus::emptyText;
  EXPECT_EQ(TranscriptKeyMap::command(TranscriptKeyMap::kUpArrow, kCmd, focus), C::top);
}

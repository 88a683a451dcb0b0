// The composer's text view against the toolkit's plain text editor, by the keys: the same keys and moves sent to
// both leave the same text, cursor position, anchor, cursor rectangle, scroll position and undo history after every
// step, in English, Hebrew and mixed text, at several widths.

#include <gtest/gtest.h>

#include "ComposerTextViewHarness.h"

namespace composer_text_view_tests {

// A case gives a name, a text, the cursor's starting position and the actions. Several begin where
// a key has nothing to do: in "delete at the end" the Delete finds nothing after the cursor, and
// the Backspace that follows takes the "c".
TEST_P(ComposerTextViewKeys, TypingAndDeletingLeaveWhatThePlainEditorLeaves) {
  // Starting positions count UTF-16 units, so the emoji case adds 2 to stand behind the whole
  // emoji. "backspace joins paragraphs" starts right after a break, which the first press removes;
  // "delete joins paragraphs" starts two characters before it, so the third press removes it.
  // "typing over a selection" replaces or removes a selection in four ways: by a letter,
  // Backspace, Delete and Return.
  const std::vector<Case> cases = {
      {"typing into an empty field", {}, 0, typed(QStringLiteral("Hello world, this is typed.\nAnd more."))},
      {"typing in the middle", kEnglish, 10, typed(QStringLiteral("inserted words "))},
      {"typing Hebrew", kHebrew, 5, typed(QStringLiteral("מילה נוספת "))},
      {"backspace", kEnglish, 40, repeated(key(Qt::Key_Backspace), 12)},
      {"backspace joins paragraphs", kEnglish, static_cast<int>(kEnglish.indexOf(u'\n')) + 1, repeated(key(Qt::Key_Backspace), 3)},
      {"delete", kEnglish, 30, repeated(key(Qt::Key_Delete), 12)},
      {"delete joins paragraphs", kEnglish, static_cast<int>(kEnglish.indexOf(u'\n')) - 2, repeated(key(Qt::Key_Delete), 4)},
      {"delete at the end", QStringLiteral("abc"), 3, {key(Qt::Key_Delete), key(Qt::Key_Backspace)}},
      {"backspace at the start", QStringLiteral("abc"), 0, {key(Qt::Key_Backspace), key(Qt::Key_Delete)}},
      {"words by Ctrl+Backspace", kEnglish, 60, repeated(key(Qt::Key_Backspace, Qt::ControlModifier), 6)},
      {"words by Ctrl+Delete", kEnglish, 4, repeated(key(Qt::Key_Delete, Qt::ControlModifier), 6)},
      {"Ctrl+Backspace in Hebrew", kHebrew, 30, repeated(key(Qt::Key_Backspace, Qt::ControlModifier), 4)},
      {"Tab is typed", kEnglish, 20, {Key{Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")}, key(Qt::Key_Backspace),
                                     Key{Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")}}},
      {"Return splits a paragraph", kEnglish, 20,
       {key(Qt::Key_Return), key(Qt::Key_Enter), key(Qt::Key_Return, Qt::ShiftModifier)}},
      {"emoji and marks", kMixed, static_cast<int>(kMixed.indexOf(QStringLiteral("😀"))) + 2,
       concat({{key(Qt::Key_Backspace)}, typed(QStringLiteral("😀e\u0301")), repeated(key(Qt::Key_Left), 2),
               {key(Qt::Key_Delete), key(Qt::Key_Backspace), key(Qt::Key_Backspace)}})},
      {"typing over a selection", kEnglish, 10,
       concat({repeated(key(Qt::Key_Right, Qt::ShiftModifier), 8), typed(QStringLiteral("X")),
               repeated(key(Qt::Key_Left, Qt::ShiftModifier), 4), {key(Qt::Key_Backspace)},
               repeated(key(Qt::Key_Right, Qt::ShiftModifier), 3), {key(Qt::Key_Delete)},
               repeated(key(Qt::Key_Down, Qt::ShiftModifier), 2), {key(Qt::Key_Return)}})},
  };
  // The parameter is the width, so the same cases run once for every width listed at the end.
  for (const Case& c : cases) runCase(c, GetParam());
}

TEST_P(ComposerTextViewKeys, CursorMovesAndSelectionsLeaveWhatThePlainEditorLeaves) {
  // The modifiers come last and default to none, so a plain run of arrows needs only the key and
  // the count.
  const auto all = [](Qt::Key k, int times, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    return repeated(key(k, modifiers), times);
  };
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  std::vector<Case> cases;
  for (const auto& [script, text] : {std::pair{"English", kEnglish}, std::pair{"Hebrew", kHebrew},
                                     std::pair{"mixed", kMixed}}) {
    (void)script;
    // In a right-to-left paragraph Right steps towards its start. From position 3 the start of a
    // Hebrew text is soon reached and the remaining presses have nowhere to go; the twelve presses
    // of Left then lead into the text.
    cases.push_back({"arrows", text, 3, concat({all(Qt::Key_Right, 30), all(Qt::Key_Left, 12)})});
    cases.push_back({"words", text, 0, concat({all(Qt::Key_Right, 14, ctrl), all(Qt::Key_Left, 6, ctrl)})});
    // End is pressed twice running because the end of a wrapped line can be the same position as
    // the start of the next one. The second press shows whether the cursor stays on its line or
    // slips to the one below.
    cases.push_back({"home and end", text, 50,
                     {key(Qt::Key_End), key(Qt::Key_Home), key(Qt::Key_Down), key(Qt::Key_End), key(Qt::Key_End),
                      key(Qt::Key_Home), key(Qt::Key_End, ctrl), key(Qt::Key_Home, ctrl)}});
    // A run of Up and Down aims at the x it began with, even after passing through shorter lines.
    // Ten presses up after eight down go past the starting line, and End in between sets a new x
    // for the next run.
    cases.push_back({"up and down keep the x", text, 40,
                     concat({all(Qt::Key_Down, 8), all(Qt::Key_Up, 10), {key(Qt::Key_End)}, all(Qt::Key_Down, 3),
                             all(Qt::Key_Up, 2)})});
    // Plain arrows are mixed in after selections because they drop the selection first; which end
    // the cursor is left at depends on the key and the direction of the text.
    cases.push_back({"shift selects", text, 20,
                     concat({all(Qt::Key_Right, 5, shift), all(Qt::Key_Left, 2, shift | ctrl),
                             all(Qt::Key_Down, 2, shift), {key(Qt::Key_End, shift), key(Qt::Key_Home, shift)},
                             all(Qt::Key_Up, 4, shift), {key(Qt::Key_End, shift | ctrl), key(Qt::Key_Left)},
                             all(Qt::Key_Left, 3, shift), {key(Qt::Key_Right)}, all(Qt::Key_Right, 2, shift),
                             {key(Qt::Key_Up), key(Qt::Key_Home, shift | ctrl), key(Qt::Key_Right), key(Qt::Key_Right)}})});
    // An emoji has no direction, so the Arabic letter after it makes the first paragraph
    // right-to-left, while the Latin letters after the second emoji make that one left-to-right.
    // The emoji takes two units, so position 8 is just before the first letter of the Hebrew word.
    cases.push_back({"words in a paragraph that starts with an emoji", QStringLiteral("😀حe0 4 שלום\n😀 and more"), 8,
                     concat({all(Qt::Key_Left, 4, shift | ctrl), all(Qt::Key_Right, 3, ctrl), all(Qt::Key_Left, 3),
                             {key(Qt::Key_Down)}, all(Qt::Key_Left, 3, ctrl)})});
    // The selection is dropped once by Left and once by Right, so both ends of the text are
    // reached from it.
    cases.push_back({"select all", text, 7, {key(Qt::Key_A, ctrl), key(Qt::Key_Left), key(Qt::Key_A, ctrl),
                                            key(Qt::Key_Right)}});
  }
  for (const Case& c : cases) runCase(c, GetParam());
}

TEST_P(ComposerTextViewKeys, CursorMovesByTheProgramLeaveWhatThePlainEditorLeaves) {
  using C = QTextCursor;
  // Makes a list of equal moves, so that the cases read as runs. A move that keeps the anchor
  // extends the selection, and one that does not drops it.
  const auto all = [](C::MoveOperation operation, int times, C::MoveMode mode = C::MoveAnchor) {
    return std::vector<Action>(times, CursorMove{operation, mode});
  };
  const C::MoveMode keep = C::KeepAnchor;
  QString lines;
  for (int i = 0; i < 40; ++i) lines += QStringLiteral("line %1 ").arg(i) + kMixed.left(i * 13 % 110) + u'\n';
  std::vector<Case> cases;
  for (const QString& text : {kEnglish, kHebrew, kMixed}) {
    // NextCharacter and PreviousCharacter follow the order of the text, Left and Right the
    // direction of the paragraph, so in Hebrew the two kinds run opposite ways.
    cases.push_back({"characters and words", text, 5,
                     concat({all(C::NextCharacter, 7), all(C::PreviousCharacter, 2), all(C::Right, 5),
                             all(C::Left, 3), all(C::NextWord, 4), all(C::PreviousWord, 2), all(C::WordRight, 3),
                             all(C::WordLeft, 5), all(C::Right, 4, keep), all(C::Left, 1), all(C::WordRight, 2, keep),
                             all(C::Right, 1), all(C::NextCharacter, 3, keep), all(C::PreviousCharacter, 1)})});
    // Some moves start where there is no more word to cross: EndOfWord comes twice running, and
    // once more at the very end of the text.
    cases.push_back({"word ends", text, 9,
                     concat({all(C::StartOfWord, 1), all(C::EndOfWord, 1), all(C::NextWord, 1), all(C::EndOfWord, 2),
                             all(C::StartOfWord, 1, keep), all(C::EndOfWord, 1, keep), all(C::End, 1),
                             all(C::EndOfWord, 1), all(C::StartOfWord, 1)})});
    // The last moves go Up from the start of the text and Down from its end, where there is no
    // line to go to.
    cases.push_back({"lines and paragraphs", text, 30,
                     concat({all(C::Down, 3), all(C::Up, 5), all(C::EndOfLine, 1), all(C::Down, 2),
                             all(C::StartOfLine, 1, keep), all(C::EndOfBlock, 1), all(C::NextBlock, 2),
                             all(C::PreviousBlock, 3), all(C::StartOfBlock, 1, keep), all(C::NextBlock, 9),
                             all(C::Up, 2, keep), all(C::End, 1), all(C::Start, 1, keep), all(C::PreviousBlock, 1),
                             all(C::Start, 1), all(C::Up, 1), all(C::End, 1, keep), all(C::Down, 1)})});
  }
  // Long jumps to either end alternate with short steps, so the scroll position has to follow the
  // cursor both ways. The six steps down keep the anchor, and the move after them drops that
  // selection.
  cases.push_back({"brought into view", lines, 0,
                   concat({all(C::End, 1), all(C::Up, 12), all(C::Start, 1), all(C::NextBlock, 25),
                           all(C::Down, 6, keep), all(C::PreviousBlock, 14)})});
  // Table moves leave the cursor where it is (but a paragraph step follows, so the case changes something).
  cases.push_back({"no tables", kEnglish, 3,
                   {CursorMove{C::NextCell}, CursorMove{C::PreviousRow, keep}, CursorMove{C::NoMove},
                    CursorMove{C::NextBlock}}});
  for (const Case& c : cases) runCase(c, GetParam());
}

TEST_P(ComposerTextViewKeys, PagesAndScrollingFollowThePlainEditor) {
  QString lines;
  for (int i = 0; i < 60; ++i) {
    // Nine of the sixty paragraphs (3, 10, 17 and so on to 59) get up to 120 more characters, so
    // they can wrap where their neighbours do not. A page is then no fixed number of paragraphs.
    lines += QStringLiteral("line %1 with some words").arg(i) + (i % 7 == 3 ? QStringLiteral(" ").repeated(3) + kEnglish.left(120) : QString()) +
             u'\n';
  }
  // The nine pages down and nine up are meant to run on until an end of the text may stop them.
  // The second case types a paragraph break at the very end, so the text grows by a line just
  // where the cursor must stay in view.
  const std::vector<Case> cases = {
      {"page down and up", lines, 3,
       concat({repeated(key(Qt::Key_PageDown), 4), repeated(key(Qt::Key_PageUp), 2),
               repeated(key(Qt::Key_PageDown, Qt::ShiftModifier), 2), repeated(key(Qt::Key_PageDown), 9),
               repeated(key(Qt::Key_PageUp), 9), {key(Qt::Key_PageDown)}})},
      {"down to the end and up", lines, 0,
       concat({repeated(key(Qt::Key_Down), 40), repeated(key(Qt::Key_Up), 30), {key(Qt::Key_End, Qt::ControlModifier)},
               typed(QStringLiteral("at the end\nand on")), {key(Qt::Key_Home, Qt::ControlModifier)}})},
  };
  for (const Case& c : cases) runCase(c, GetParam());
}

TEST_P(ComposerTextViewKeys, CopyCutAndPasteLeaveWhatThePlainEditorLeaves) {
  // Selects that many steps to the right of the cursor, taking up the selection where it stands.
  const auto shifted = [](int times) { return repeated(key(Qt::Key_Right, Qt::ShiftModifier), times); };
  // Both sets of shortcuts are used: Ctrl+C, X and V, and Ctrl+Insert, Shift+Insert and
  // Shift+Delete. The case across paragraphs starts five characters before the break, so twelve
  // steps take those five, the break and six characters after it. In the last case the closing
  // Ctrl+V shows whether copying or cutting without a selection changed the clipboard.
  const std::vector<Case> cases = {
      {"copy and paste", kEnglish, 4,
       concat({shifted(12), {key(Qt::Key_C, Qt::ControlModifier), key(Qt::Key_End, Qt::ControlModifier),
                             key(Qt::Key_V, Qt::ControlModifier), key(Qt::Key_V, Qt::ControlModifier)}})},
      {"cut and paste over a selection", kHebrew, 10,
       concat({shifted(20), {key(Qt::Key_X, Qt::ControlModifier), key(Qt::Key_Down)}, shifted(5),
               {key(Qt::Key_V, Qt::ControlModifier)}})},
      {"copy and cut across paragraphs", kEnglish, firstBreakOf(kEnglish) - 5,
       concat({shifted(12), {key(Qt::Key_Insert, Qt::ControlModifier), key(Qt::Key_Home, Qt::ControlModifier),
                             key(Qt::Key_Insert, Qt::ShiftModifier)},
               shifted(3), {key(Qt::Key_Delete, Qt::ShiftModifier), key(Qt::Key_End),
                            key(Qt::Key_V, Qt::ControlModifier)}})},
      {"line breaks of every kind pasted", QStringLiteral("abc"), 1,
       {Paste{QStringLiteral("one\r\ntwo\rthree\nfour\u2029five\u2028six\u00a0seven\t")}}},
      {"nothing selected copies nothing", kEnglish, 3,
       {Paste{QStringLiteral("kept")}, key(Qt::Key_C, Qt::ControlModifier), key(Qt::Key_X, Qt::ControlModifier),
        key(Qt::Key_V, Qt::ControlModifier)}},
  };
  for (const Case& c : cases) runCase(c, GetParam());
}

TEST_P(ComposerTextViewKeys, UndoAndRedoTakeBackWhatThePlainEditorTakesBack) {
  const Key undo = key(Qt::Key_Z, Qt::ControlModifier);
  // Redo is pressed by both of its shortcuts, here and as Ctrl+Y below, and both must lead to the
  // same history.
  const Key redo = key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  const Key redoY = key(Qt::Key_Y, Qt::ControlModifier);
  // Some presses have nothing to act on. In "typing, deleting and typing" two steps are undone and
  // an "x" is typed, which discards what could be redone: the redo after it finds nothing, and the
  // undo takes back the "x". In the last case "ab" and "cd" are typed around the three pieces, so
  // the undos show whether the pieces stay one step, apart from the typing on either side.
  const std::vector<Case> cases = {
      {"typing is one step", kEnglish, 8,
       concat({typed(QStringLiteral("several typed words ")), {undo, redo, undo, redoY, undo, undo, redo}})},
      {"typing, deleting and typing", kEnglish, 30,
       concat({typed(QStringLiteral("abc")), repeated(key(Qt::Key_Backspace), 5), typed(QStringLiteral("de")),
               repeated(key(Qt::Key_Delete), 3), repeated(undo, 5), repeated(redo, 5), repeated(undo, 2),
               typed(QStringLiteral("x")), {redo, undo}})},
      {"typing elsewhere is a step of its own", kEnglish, 8,
       concat({typed(QStringLiteral("one")), {key(Qt::Key_Left), key(Qt::Key_Left)}, typed(QStringLiteral("two")),
               {key(Qt::Key_Right, Qt::ControlModifier)}, typed(QStringLiteral("three")), repeated(undo, 4),
               repeated(redoY, 4)})},
      {"paragraph breaks while typing", {}, 0,
       concat({typed(QStringLiteral("first line\nsecond\n\nfourth")), repeated(undo, 7), repeated(redo, 3)})},
      {"replacing a selection", kHebrew, 5,
       concat({repeated(key(Qt::Key_Right, Qt::ShiftModifier), 9), typed(QStringLiteral("ab")),
               {undo, undo, redo, redo}, repeated(key(Qt::Key_Left, Qt::ShiftModifier), 4),
               {key(Qt::Key_Backspace), undo, redo, key(Qt::Key_Return), undo}})},
      {"paste and cut", kEnglish, 3,
       concat({{Paste{QStringLiteral("pasted\ntwo lines")}}, repeated(key(Qt::Key_Left, Qt::ShiftModifier), 6),
               {key(Qt::Key_X, Qt::ControlModifier), undo, undo, redo, redo}})},
      {"words deleted", kEnglish, 50,
       {key(Qt::Key_Backspace, Qt::ControlModifier), key(Qt::Key_Backspace, Qt::ControlModifier),
        key(Qt::Key_Delete, Qt::ControlModifier), undo, undo, redo}},
      {"a text put in over several turns is one step", kMixed, 12,
       concat({typed(QStringLiteral("ab")), repeated(key(Qt::Key_Right, Qt::ShiftModifier), 5),
               {Piece{QStringLiteral("first piece\nwith a break "), true}, Piece{QStringLiteral("second עברית ")},
                Piece{QStringLiteral("\n\nthird\n")}},
               typed(QStringLiteral("cd")), {undo, undo, redo, undo, undo, redoY, redo}})},
  };
  for (const Case& c : cases) runCase(c, GetParam());
}

// GoogleTest gathers parameterized tests by the name of their fixture, so in one test program
// these widths also apply to the input method tests, which use the same fixture and list no widths
// themselves. At 220 the texts wrap into the most lines, at 700 into the fewest.
INSTANTIATE_TEST_SUITE_P(Widths, ComposerTextViewKeys, testing::Values(220, 390, 700));

}  // namespace composer_text_view_tests

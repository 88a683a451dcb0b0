// The composer's text view against the toolkit's plain text editor, as drawn: the same text, selection, placeholder,
// margin and cursor give the same picture, and the cursor blinks while the view has the focus.

#include <gtest/gtest.h>

#include "ComposerTextViewHarness.h"

namespace composer_text_view_tests {

// Brings the composer's view and a plain text editor into the same state through a Pair, grabs
// both viewports and lets pictureDifference() compare the pictures. The parameterised tests take
// the width of the windows from GetParam(). The pair's state is often checked with difference()
// before a picture is taken, so that a differing picture points at the drawing and not at a cursor
// that stands elsewhere. The two tests that give an editor the focus set the application's cursor
// flash time first, one to stop the blinking and one to watch it, and put the old value back at
// their end.
TEST_P(ComposerTextViewKeys, DrawsTheTextAndSelectionAsThePlainEditorDraws) {
  struct Picture {
    const char* name;
    QString text;
    int anchor;
    int position;
    std::vector<Action> before;
  };
  QString lines;
  for (int i = 0; i < 30; ++i) lines += QStringLiteral("line %1 ").arg(i) + kEnglish.left(i * 7 % 90) + u'\n';
  const int firstBreak = firstBreakOf(kEnglish);
  const std::vector<Picture> pictures = {
      {"plain", kEnglish, 0, 0, {}},
      {"selected in a line", kEnglish, 4, 20, {}},
      {"selected across lines and paragraphs", kEnglish, 10, firstBreak + 5, {}},
      {"selected to a paragraph's end and its break", kEnglish, firstBreak - 6, firstBreak + 1, {}},
      {"Hebrew selected", kHebrew, 3, 40, {}},
      {"mixed selected", kMixed, 15, 70, {}},
      {"all selected", kMixed, 0, static_cast<int>(kMixed.size()), {}},
      {"scrolled to the end", lines, 0, 0, {key(Qt::Key_End, Qt::ControlModifier), key(Qt::Key_Up, Qt::ShiftModifier)}},
      {"scrolled part way", lines, 0, 0, {key(Qt::Key_PageDown), key(Qt::Key_PageDown), key(Qt::Key_Down)}},
  };
  for (const Picture& p : pictures) {
    Pair pair(GetParam());
    pair.setText(p.text, p.anchor);
    QTextCursor cursor = pair.reference.textCursor();
    cursor.setPosition(p.anchor);
    // Put at the anchor first and then moved with KeepAnchor, which makes a selection with a
    // direction. The view gets the same two moves below, where the second argument keeps its
    // anchor.
    cursor.setPosition(p.position, QTextCursor::KeepAnchor);
    pair.reference.setTextCursor(cursor);
    pair.view.setCursorPosition(p.anchor);
    pair.view.setCursorPosition(p.position, true);
    for (const Action& action : p.before) pair.act(action);
    ASSERT_EQ(pair.difference(), "") << p.name;
    // Read after the steps have run: "scrolled to the end" starts without a selection and gets one
    // from Shift+Up, and with a selection the rows where lines meet are compared less strictly.
    const bool selected = pair.view.hasSelection();
    EXPECT_EQ(pictureDifference(shot(pair.view), shot(pair.reference), p.name + std::to_string(GetParam()),
                                selected ? lineTops(pair.reference) : std::vector<int>{}),
              "");
  }
}

TEST_P(ComposerTextViewKeys, DrawsThePlaceholderAndReadOnlyTextAsThePlainEditorDraws) {
  Pair pair(GetParam());
  const QString placeholder = QStringLiteral("Ask anything, or type / for commands — a placeholder long enough to wrap");
  pair.reference.setPlaceholderText(placeholder);
  pair.view.setPlaceholderText(placeholder);
  EXPECT_EQ(pictureDifference(shot(pair.view), shot(pair.reference), "placeholder" + std::to_string(GetParam())), "");
  // One character makes the field no longer empty, so the placeholder has to be gone from both
  // pictures.
  pair.act(typed(QStringLiteral("x")).front());
  EXPECT_EQ(pictureDifference(shot(pair.view), shot(pair.reference), "typed over" + std::to_string(GetParam())), "");
  pair.setText(kHebrew, 2);
  pair.reference.setReadOnly(true);
  pair.view.setReadOnly(true);
  // The steps go to read-only editors, and whatever the plain editor makes of a key or a drag
  // there the view has to make too. The picture after them is compared without line tops, so no
  // rows are excused.
  for (const Action& action : {Action{key(Qt::Key_Right, Qt::ShiftModifier)}, Action{typed(QStringLiteral("x")).front()},
                               Action{key(Qt::Key_Backspace)}, Action{Drag{5, 30}}}) {
    pair.act(action);
    ASSERT_EQ(pair.difference(), "");
  }
  EXPECT_EQ(pictureDifference(shot(pair.view), shot(pair.reference), "read only" + std::to_string(GetParam())), "");
}

// The composer leaves 2 pixels around its text: keys, clicks, pages and pictures (the placeholder's too) follow the
// plain editor with that margin, and a margin changed on text already laid out places it again.
TEST_P(ComposerTextViewKeys, WithAnotherMarginKeysClicksAndPicturesFollowThePlainEditor) {
  constexpr qreal kComposerMargin = 2;
  QString lines;
  for (int i = 0; i < 40; ++i) lines += QStringLiteral("line %1 ").arg(i) + kEnglish.left(i * 11 % 120) + u'\n';
  const int firstBreak = firstBreakOf(kEnglish);
  const std::vector<Case> cases = {
      {"typing", {}, 0, typed(QStringLiteral("Hello world, typed.\nAnd more."))},
      {"arrows, lines and ends", kMixed, 30,
       {key(Qt::Key_Down), key(Qt::Key_Down), key(Qt::Key_Up), key(Qt::Key_End), key(Qt::Key_Home),
        key(Qt::Key_Right, Qt::ShiftModifier), key(Qt::Key_End, Qt::ControlModifier)}},
      {"clicks", kEnglish, 0,
       {Click{5}, Click{40, 1, {}, -2}, Click{firstBreak, 1, {}, 60}, Click{0, 1, {}, -3, -6},
        Click{static_cast<int>(kEnglish.size()), 1, {}, 30, 40}, Click{20, 2}, Drag{4, 50}}},
      {"pages", lines, 3,
       concat({repeated(key(Qt::Key_PageDown), 5), repeated(key(Qt::Key_PageUp), 2),
               {key(Qt::Key_End, Qt::ControlModifier), key(Qt::Key_Home, Qt::ControlModifier)}})},
  };
  for (const Case& c : cases) runCase(c, GetParam(), kComposerMargin);

  // The loop takes a braced list, so both tuples have to deduce the same type: a literal, a
  // QString and two ints.
  for (const auto& [name, text, anchor, position] :
       {std::tuple{"selected across paragraphs", kEnglish, 10, firstBreak + 5},
        std::tuple{"Hebrew selected", kHebrew, 3, 40}}) {
    Pair pair(GetParam(), 240, kComposerMargin);
    pair.setText(text, anchor);
    QTextCursor cursor = pair.reference.textCursor();
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    pair.reference.setTextCursor(cursor);
    pair.view.setCursorPosition(position, true);
    ASSERT_EQ(pair.difference(), "") << name;
    EXPECT_EQ(pictureDifference(shot(pair.view), shot(pair.reference), name + std::to_string(GetParam()),
                                lineTops(pair.reference)),
              "");
  }

  {
    Pair pair(GetParam(), 240, kComposerMargin);
    const QString placeholder = QStringLiteral("Ask anything, or type / for commands — a placeholder long enough to wrap");
    pair.reference.setPlaceholderText(placeholder);
    pair.view.setPlaceholderText(placeholder);
    EXPECT_EQ(pictureDifference(shot(pair.view), shot(pair.reference), "margin placeholder" + std::to_string(GetParam())),
              "");
  }

  // This pair starts with the default margin and stands a page down when the margin changes, so
  // the places of lines already laid out and the scroll position both have to follow.
  Pair pair(GetParam());
  pair.setText(lines, 0);
  pair.act(key(Qt::Key_PageDown));
  // (The document keeps its margin as a format its undo history would take back: kept out of it.)
  pair.reference.document()->setUndoRedoEnabled(false);
  // difference() also compares whether undo is available, so a margin step left in the plain
  // editor's history would show up there.
  pair.reference.document()->setDocumentMargin(kComposerMargin);
  pair.reference.document()->setUndoRedoEnabled(true);
  pair.view.setDocumentMargin(kComposerMargin);
  pair.layOutReferenceWhole();
  EXPECT_EQ(pair.difference(), "") << "after the margin changed";
  EXPECT_EQ(pictureDifference(shot(pair.view), shot(pair.reference), "margin changed" + std::to_string(GetParam())),
            "");
}

TEST_P(ComposerTextViewKeys, DrawsTheCursorAndAFocusedSelectionAsThePlainEditorDraws) {
  // A cursor that does not blink, so both show it.
  QStyleHints* hints = QGuiApplication::styleHints();
  // Style hints belong to the whole application, so the value is kept for the last line to put
  // back.
  const int flashTime = hints->cursorFlashTime();
  hints->setCursorFlashTime(0);
  struct Picture {
    const char* name;
    QString text;
    int anchor;
    int position;
    int cursorWidth = 1;
  };
  const std::vector<Picture> pictures = {
      {"cursor in English", kEnglish, 12, 12},
      {"cursor at a line's end", kEnglish, firstBreakOf(kEnglish), firstBreakOf(kEnglish)},
      {"cursor in Hebrew", kHebrew, 9, 9},
      {"cursor between directions", kMixed, 19, 19},
      {"cursor in an empty field", {}, 0, 0},
      // (Its line's layout holds no right-to-left letter; the paragraph's does, far before it.)
      {"cursor in English lines after a Hebrew word", QStringLiteral("Start שלום ") + kEnglish.left(firstBreakOf(kEnglish)) +
                                                           QStringLiteral(" ") + kEnglish.left(firstBreakOf(kEnglish)),
       240, 240},
      {"focused selection", kMixed, 30, 5},
      {"no cursor", kEnglish, 12, 12, 0},
      {"a cursor 3 pixels wide in Hebrew", kHebrew, 9, 9, 3},
  };
  for (const Picture& p : pictures) {
    Pair pair(GetParam());
    pair.setText(p.text, p.anchor);
    QTextCursor cursor = pair.reference.textCursor();
    cursor.setPosition(p.position, QTextCursor::KeepAnchor);
    pair.reference.setTextCursor(cursor);
    // setText() has left both cursors at the anchor, so one move that keeps it makes the
    // selection. "focused selection" runs backwards, from 30 to 5.
    pair.view.setCursorPosition(p.position, true);
    pair.reference.setCursorWidth(p.cursorWidth);
    pair.view.setCursorWidth(p.cursorWidth);
    // Taken before the focus comes, to show that the focus changes the plain editor's picture: if
    // no cursor were drawn in either editor, the comparison below would prove nothing.
    const QImage unfocused = shot(pair.reference);
    ASSERT_TRUE(focus(pair.reference));
    const QImage expected = shot(pair.reference);
    // (The cursor shows, when it has a width.)
    EXPECT_EQ(expected != unfocused, p.cursorWidth > 0 || p.anchor != p.position) << p.name;
    // The focus leaves the plain editor here, so its picture has to be taken already.
    ASSERT_TRUE(focus(pair.view));
    const QImage actual = shot(pair.view);
    EXPECT_EQ(pictureDifference(actual, expected, p.name + std::to_string(GetParam()),
                                p.anchor != p.position ? lineTops(pair.reference) : std::vector<int>{}),
              "");
  }
  hints->setCursorFlashTime(flashTime);
}

TEST(ComposerTextView, TheCursorBlinksWhileFocusedAndShowsOnAKey) {
  QStyleHints* hints = QGuiApplication::styleHints();
  const int flashTime = hints->cursorFlashTime();
  // A short flash time keeps the waits below short; each runs the event loop until the picture is
  // the wanted one or the wait times out.
  hints->setCursorFlashTime(200);
  Pair pair(300);
  pair.setText(kEnglish, 12);
  const QImage without = shot(pair.view);
  ASSERT_TRUE(focus(pair.view));
  // On, off and on again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return shot(pair.view) != without; }));
  const QImage with = shot(pair.view);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shot(pair.view) == without; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shot(pair.view) == with; }));
  // A key shows it at once, wherever the blinking was.
  ASSERT_TRUE(QTest::qWaitFor([&] { return shot(pair.view) == without; }));
  // The two keys end where they began, at position 12, so the picture can be held against the
  // earlier one. The wait before them caught the cursor hidden.
  pair.act(key(Qt::Key_Right));
  pair.act(key(Qt::Key_Left));
  EXPECT_EQ(shot(pair.view), with);
  // Without the focus it does not show.
  ASSERT_TRUE(focus(pair.reference));
  EXPECT_EQ(shot(pair.view), without);
  hints->setCursorFlashTime(flashTime);
}

}  // namespace composer_text_view_tests

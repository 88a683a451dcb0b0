// The composer's text view against the toolkit's plain text editor, for input methods, the focus and screen readers:
// what an input method composes and commits, Tab, and what a screen reader reads and edits come out the same.

#include <gtest/gtest.h>

#include "ComposerTextViewHarness.h"

namespace composer_text_view_tests {

// What an input method sends: text being composed (underlined, with its cursor), a commit replacing text around the
// cursor, a selection in the cursor's paragraph.
using InputMethodStep = std::function<void(QWidget* editor)>;

// Builds the step without sending anything. The lambda copies the text and cursor, so the step can
// sit in a list and be run later on both editors. Sending the same step twice makes a fresh event
// each time.
InputMethodStep composing(const QString& preedit, int cursor, bool cursorShown = true) {
  return [=](QWidget* editor) {
    QTextCharFormat underlined;
    underlined.setFontUnderline(true);
    // For a Cursor attribute the third value is not a length of text but whether the cursor is
    // visible: composing("nihao", 5, false) underlines characters 0 to 5 and puts a hidden cursor
    // at 5.
    QList<QInputMethodEvent::Attribute> attributes{
        {QInputMethodEvent::TextFormat, 0, static_cast<int>(preedit.size()), underlined},
        {QInputMethodEvent::Cursor, cursor, cursorShown ? 1 : 0, {}}};
    QInputMethodEvent event(preedit, attributes);
    QApplication::sendEvent(editor, &event);
  };
}

// replacementStart counts from the cursor, not from the start of the text. With the cursor at 20,
// (-2, 1) replaces the character at 18; an empty text with (1, 3) only deletes three characters,
// beginning one past the cursor. The event carries no preedit, so it also ends a composition in
// progress.
InputMethodStep committing(const QString& text, int replacementStart = 0, int replacementLength = 0) {
  return [=](QWidget* editor) {
    QInputMethodEvent event;
    event.setCommitString(text, replacementStart, replacementLength);
    QApplication::sendEvent(editor, &event);
  };
}

// The positions count from the start of the paragraph: selecting(3, 4) puts the anchor at 3 and
// the cursor at 7 in it. The preedit and commit strings are empty, so only the selection is asked
// for.
InputMethodStep selecting(int start, int length) {
  return [=](QWidget* editor) {
    QInputMethodEvent event({}, {{QInputMethodEvent::Selection, start, length, {}}});
    QApplication::sendEvent(editor, &event);
  };
}

TEST_P(ComposerTextViewKeys, InputMethodsComposeAndCommitAsInThePlainEditor) {
  QStyleHints* hints = QGuiApplication::styleHints();
  const int flashTime = hints->cursorFlashTime();
  // A blinking cursor would make the pictures below depend on the moment they are taken; a flash
  // time of zero keeps it steadily drawn.
  hints->setCursorFlashTime(0);
  struct Composition {
    const char* name;
    QString text;
    int start;
    std::vector<InputMethodStep> events;
  };
  // The cases cover a hidden cursor while composing, two committed characters in place of five
  // composed ones, replacements before and after the cursor, and a composition that is given up:
  // the last event of the Hebrew case has an empty preedit and commits nothing.
  const std::vector<Composition> compositions = {
      {"composing and committing", kEnglish, 10,
       {composing(QStringLiteral("ni"), 2), composing(QStringLiteral("nih"), 1),
        composing(QStringLiteral("nihao"), 5, false), committing(QStringLiteral("你好"))}},
      {"replacing around the cursor", kEnglish, 20,
       {committing(QStringLiteral("X"), -2, 1), committing({}, 1, 3), composing(QStringLiteral("ab"), 0),
        committing(QStringLiteral("c"), -1, 1)}},
      {"selecting and composing over it", kHebrew, 5,
       {selecting(3, 4), composing(QStringLiteral("שׁ"), 1), composing({}, 0)}},
      {"composing in mixed text at a line's end", kMixed, firstBreakOf(kMixed),
       {composing(QStringLiteral("مرحبا بالعالم"), 3), committing(QStringLiteral("مرحبا بالعالم"))}},
  };
  // The positions are asked for in two ways: ImCursorPosition counts within the surrounding text,
  // ImAbsolutePosition within the whole document. They differ once the cursor is past the first
  // paragraph.
  const std::vector<Qt::InputMethodQuery> queries = {
      Qt::ImCursorRectangle, Qt::ImAnchorRectangle, Qt::ImCursorPosition, Qt::ImAnchorPosition,
      Qt::ImSurroundingText, Qt::ImCurrentSelection, Qt::ImAbsolutePosition, Qt::ImTextBeforeCursor,
      Qt::ImTextAfterCursor, Qt::ImEnabled};
  for (const Composition& c : compositions) {
    // A new pair for every composition, so that no undo history or unfinished preedit carries over
    // from the one before.
    Pair pair(GetParam());
    pair.setText(c.text, c.start);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const std::string where = std::string(c.name) + " after event " + std::to_string(i);
      c.events[i](&pair.reference);
      c.events[i](&pair.view);
      // An empty string means that the two agree. The test stops at the first difference, since
      // events sent after it would only report its consequences.
      ASSERT_EQ(pair.difference(), "") << where;
      for (const Qt::InputMethodQuery query : queries) {
        EXPECT_EQ(pair.view.inputMethodQuery(query), pair.reference.inputMethodQuery(query))
            << where << ", query " << query;
      }
      // Only one widget can have the focus, and the cursor is drawn in the one that has it. So
      // each editor is focused just before its own picture; focusing both first would leave the
      // reference without it.
      ASSERT_TRUE(focus(pair.reference));
      const QImage expected = shot(pair.reference);
      ASSERT_TRUE(focus(pair.view));
      // The name tells case, event and width apart: event 2 of the first case at width 390 is
      // "composing and committing2-390". The line tops are handed over only while something is
      // selected; otherwise the list is empty.
      EXPECT_EQ(pictureDifference(shot(pair.view), expected, c.name + std::to_string(i) + "-" + std::to_string(GetParam()),
                                  pair.view.hasSelection() ? lineTops(pair.reference) : std::vector<int>{}),
                "")
          << where;
    }
    // What an input method committed is undone as the plain editor undoes it.
    for (int i = 0; i < 3; ++i) {
      // The number of undos is the same for every case, also for the one that commits nothing, so
      // presses that find little or nothing left to undo are compared too.
      pair.act(key(Qt::Key_Z, Qt::ControlModifier));
      ASSERT_EQ(pair.difference(), "") << c.name << " undone " << i;
    }
  }
  // The style hints belong to the whole application, so without this the tests that run later
  // would have a cursor that does not blink.
  hints->setCursorFlashTime(flashTime);
}

// Tab and Shift+Tab move the focus on and back when asked to, in a window of three fields, as in the plain editor;
// else Tab is typed and the focus stays.
TEST(ComposerTextView, TabMovesTheFocusOnlyWhenAskedAsInThePlainEditor) {
  // Where the focus is after each of Tab and Shift+Tab pressed in the editor, and the text then.
  const auto outcome = [](auto& editor, auto setTabChangesFocus, bool on, bool readOnly) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit;
    auto* after = new QLineEdit;
    layout->addWidget(before);
    layout->addWidget(&editor);
    layout->addWidget(after);
    setTabChangesFocus(on);
    editor.setPlainText(QStringLiteral("some text"));
    editor.setReadOnly(readOnly);
    window.show();
    std::string out;
    // Both keys are pressed in the same window, so a Tab typed by the first press is still in the
    // text reported after the second. The focus is put back into the editor before each press.
    for (const Qt::Key k : {Qt::Key_Tab, Qt::Key_Backtab}) {
      window.activateWindow();
      editor.setFocus();
      // The window system activates a window in its own time, so a key sent at once could arrive
      // before the editor has the focus.
      if (!QTest::qWaitForWindowActive(&window) || !QTest::qWaitFor([&] { return editor.hasFocus(); })) {
        return std::string("no focus");
      }
      // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still set.
      QTest::keyClick(&editor, k, k == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
      const QWidget* focused = QApplication::focusWidget();
      out += focused == before ? "before " : focused == after ? "after " : focused == &editor ? "stays " : "elsewhere ";
      out += shown(editor.toPlainText()) + "; ";
    }
    // addWidget made the editor a child of the window, and a widget deletes its children when
    // destroyed. The editor is a local variable of the caller, so it has to leave before the
    // window goes out of scope.
    layout->removeWidget(&editor);
    editor.setParent(nullptr);
    return out;
  };
  for (const bool readOnly : {false, true}) {
    for (const bool on : {true, false}) {
      QPlainTextEdit reference;
      ComposerTextView view;
      const std::string expected =
          outcome(reference, [&](bool yes) { reference.setTabChangesFocus(yes); }, on, readOnly);
      EXPECT_EQ(outcome(view, [&](bool yes) { view.setTabChangesFocus(yes); }, on, readOnly), expected)
          << "tab changes focus " << on << ", read only " << readOnly;
      // In three of the four combinations the outcome is also fixed in words, so two editors that
      // fail alike do not pass. A read-only editor passes Tab on even when not asked to, as it has
      // nothing to type it into.
      if (on || readOnly) {
        EXPECT_EQ(expected, "after some text; before some text; ");
      }
    }
  }
}

// What a screen reader reads of an editor, through its accessible text interface.
std::string readOut(QAccessibleInterface* accessible, const std::vector<int>& offsets) {
  // All that is read goes into one string, so a single comparison covers it and a failure prints
  // both readings in full.
  QAccessibleTextInterface* text = accessible->textInterface();
  if (!text) return "no text interface";
  const QAccessible::State state = accessible->state();
  std::string out = "role " + std::to_string(accessible->role()) + (state.editable ? " editable" : "") +
                    (state.readOnly ? " read-only" : "") + (state.multiLine ? " multi-line" : "") +
                    (state.selectableText ? " selectable" : "") + " value " + shown(accessible->text(QAccessible::Value)) +
                    " count " + std::to_string(text->characterCount()) + " cursor " +
                    std::to_string(text->cursorPosition()) + " selections " + std::to_string(text->selectionCount());
  // The two variables are reused by the calls below, which report the range of the text they
  // return through them.
  int start = 0;
  int end = 0;
  text->selection(0, &start, &end);
  out += " " + std::to_string(start) + ".." + std::to_string(end) + "\n";
  for (const int offset : offsets) {
    for (const auto type : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                            QAccessible::LineBoundary, QAccessible::ParagraphBoundary, QAccessible::NoBoundary}) {
      out += "at " + std::to_string(offset) + " type " + std::to_string(type) + ": ";
      QString found = text->textAtOffset(offset, type, &start, &end);
      out += shown(found) + " " + std::to_string(start) + ".." + std::to_string(end);
      found = text->textBeforeOffset(offset, type, &start, &end);
      out += " before " + shown(found) + " " + std::to_string(start) + ".." + std::to_string(end);
      found = text->textAfterOffset(offset, type, &start, &end);
      out += " after " + shown(found) + " " + std::to_string(start) + ".." + std::to_string(end) + "\n";
    }
    // The end is capped at the character count, so near the end fewer than seven characters are
    // read, and at the end itself none.
    out += "text " + shown(text->text(offset, std::min(offset + 7, text->characterCount()))) + "\n";
  }
  return out;
}

TEST_P(ComposerTextViewKeys, AScreenReaderReadsAndEditsItAsThePlainEditor) {
  Pair pair(GetParam());
  pair.setText(kEnglish, 12);
  // Qt keeps these interfaces in a cache of its own and deletes them itself; the test only borrows
  // the pointers.
  QAccessibleInterface* expected = QAccessible::queryAccessibleInterface(&pair.reference);
  QAccessibleInterface* actual = QAccessible::queryAccessibleInterface(&pair.view);
  ASSERT_NE(actual, nullptr);
  ASSERT_NE(actual->editableTextInterface(), nullptr);
  // The offsets take in both sides of the first paragraph break and the very end of the text,
  // which has no character after it.
  const std::vector<int> offsets = {0, 3, 12, 30, 51, firstBreakOf(kEnglish), firstBreakOf(kEnglish) + 1,
                                    static_cast<int>(kEnglish.size()) - 2, static_cast<int>(kEnglish.size())};
  EXPECT_EQ(readOut(actual, offsets), readOut(expected, offsets));
  // It selects, moves the cursor and edits.
  for (QAccessibleInterface* accessible : {expected, actual}) {
    accessible->textInterface()->setSelection(0, 4, 15);
  }
  // Without offsets only the first line is compared: role, states, value, count, cursor and
  // selection.
  EXPECT_EQ(readOut(actual, {}), readOut(expected, {}));
  ASSERT_EQ(pair.difference(), "");
  // The edits build on each other. The insertion fills 5 to 14; deleting 2 to 9 then takes three
  // old characters and "inse", leaving "rted " at 2 to 7. The last puts 14 characters, with a
  // paragraph break, in place of ten.
  const std::vector<std::function<void(QAccessibleEditableTextInterface*)>> edits = {
      [](QAccessibleEditableTextInterface* e) { e->insertText(5, QStringLiteral("inserted ")); },
      [](QAccessibleEditableTextInterface* e) { e->deleteText(2, 9); },
      [](QAccessibleEditableTextInterface* e) { e->replaceText(20, 30, QStringLiteral("replaced\nlines")); },
  };
  for (const auto& edit : edits) {
    edit(expected->editableTextInterface());
    edit(actual->editableTextInterface());
    EXPECT_EQ(readOut(actual, {7}), readOut(expected, {7}));
    ASSERT_EQ(pair.difference(), "");
  }
  for (QAccessibleInterface* accessible : {expected, actual}) accessible->textInterface()->setCursorPosition(9);
  ASSERT_EQ(pair.difference(), "");
  // This comes after the edits, so that they are made in an editable text; the states read out
  // must then change alike in both.
  pair.reference.setReadOnly(true);
  pair.view.setReadOnly(true);
  EXPECT_EQ(readOut(actual, {}), readOut(expected, {}));
  // Each character's rectangle on the screen holds what is under it.
  QAccessibleTextInterface* text = actual->textInterface();
  // The point is one pixel inside the left edge, where a character of left-to-right text begins.
  // Further right, the nearest cursor position could be the one after the character, and the
  // offset would be one too high.
  for (int offset = 0; offset < 40; ++offset) {
    const QRect rect = text->characterRect(offset);
    ASSERT_TRUE(rect.isValid()) << offset;
    EXPECT_EQ(text->offsetAtPoint(QPoint(rect.left() + 1, rect.center().y())), offset) << offset;
  }
}

}  // namespace composer_text_view_tests

/*
 * Drives a LineField with key, mouse, input method and clipboard events and checks the text,
 * cursor, selection, signals and laid-out range that result. Shown puts up a focused field,
 * typeText feeds it characters, and WholeLine lays the same text out as one line, so that x
 * positions and cursor steps can be compared with the field's own. Long texts come from
 * mixedRightToLeft, to exercise the field where it lays out only part of its text. The clipboard
 * and the application's palette are shared by the whole process, so a test sets what it needs
 * before reading it. A QApplication must exist before the tests run, as none is made here.
 */
#include "App/Look/LineField.h"

#include <QtCore/QMimeData>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QTextLayout>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using orvek::LineField;

// Hebrew and Arabic words in turn, with a Latin word and a number now and then, to `length` characters.
QString mixedRightToLeft(int length) {
  // One round of the six is 37 UTF-16 units, so 10,000 characters hold 270 rounds and ten
  // characters more. No character here needs a surrogate pair, so a cut at any length leaves whole
  // characters.
  const QString words[] = {QStringLiteral("שלום "), QStringLiteral("مرحبا "), QStringLiteral("עולם "),
                           QStringLiteral("bonjour "), QStringLiteral("بالعالم "), QStringLiteral("2024 ")};
  QString text;
  // Whole words are added until the text is long enough, so it can overshoot by up to seven
  // characters; the cut below makes the length exact. A length of 0 gives an empty string.
  for (int i = 0; text.size() < length; ++i) text += words[i % 6];
  text.truncate(length);
  return text;
}

// The field has no parent, so it is a window of its own and can be activated. Its width of 420
// bounds how much of a long text is in view, and the tests that probe points across it rely on
// that.
struct Shown {
  LineField field;
  explicit Shown(const QString& text = {}) {
    field.resize(420, 30);
    field.setText(text);
    field.show();
    field.activateWindow();
    field.setFocus();
    // Showing and activating post events; they are handled here so that a test starts from a field
    // that has been through them.
    QCoreApplication::processEvents();
  }
};

// Sends one key press for each UTF-16 unit, with key code 0, so only the event's text can have an
// effect. A character made of a surrogate pair would arrive in two halves; send such a character
// in one event of its own.
void typeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
  }
}

// The whole line laid out at once, as a plain line edit would: the oracle for what the field shows.
struct WholeLine {
  // A snapshot of the field's text, font and direction when it is built: moving the cursor keeps
  // it valid, but after a change of text a new one is needed.
  QTextLayout layout;
  WholeLine(const LineField& field) : layout(field.text(), field.font(), &field) {
    QTextOption option;
    // The direction is taken from the field and not left to the text, so both lay out from the
    // same side.
    option.setTextDirection(field.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    // Spaces at the end then count in the line's width, which matters for where a right-to-left
    // line's text stands.
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    // No width is set on the line, so it does not wrap and the single line holds the whole text.
    layout.createLine();
    layout.endLayout();
  }
  // The result is measured in the line, not in the field; callers shift it by where the field has
  // scrolled to.
  double x(int position) const { return layout.lineAt(0).cursorToX(position); }
};

TEST(LineFieldWidget, EditsLikeALineEdit) {
  Shown shown;
  LineField& field = shown.field;
  QSignalSpy edited(&field, &LineField::textEdited);
  QSignalSpy changed(&field, &LineField::textChanged);

  typeText(&field, QStringLiteral("hello world"));
  EXPECT_EQ(field.text(), QStringLiteral("hello world"));
  EXPECT_EQ(edited.count(), 11);
  EXPECT_EQ(changed.count(), 11);
  // A character outside the first plane and a joiner type too; a Ctrl chord does not.
  for (const QString& typed : {QStringLiteral("\U0001F680"), QStringLiteral("\u200D")}) {
    // The rocket is two UTF-16 units in one key press, and both must go in together.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, typed);
    QApplication::sendEvent(&field, &press);
  }
  QKeyEvent chord(QEvent::KeyPress, Qt::Key_J, Qt::ControlModifier, QStringLiteral("j"));
  QApplication::sendEvent(&field, &chord);
  EXPECT_EQ(field.text(), QStringLiteral("hello world\U0001F680\u200D"));
  // Drops the two extra characters, so the steps below start from plain letters.
  field.setText(QStringLiteral("hello world"));

  // Home, Shift+End selects all; typing replaces the selection; Backspace and Delete remove one character.
  QTest::keyClick(&field, Qt::Key_Home);
  EXPECT_EQ(field.cursorPosition(), 0);
  QTest::keyClick(&field, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(&field, Qt::Key_Right, Qt::ShiftModifier);
  // The selection runs from 0 to 2. Typing J replaces it and leaves the cursor at 1, so Delete
  // takes the "l" after the J and Backspace then takes the J itself.
  EXPECT_EQ(field.selectedText(), QStringLiteral("he"));
  typeText(&field, QStringLiteral("J"));
  EXPECT_EQ(field.text(), QStringLiteral("Jllo world"));
  QTest::keyClick(&field, Qt::Key_Delete);
  EXPECT_EQ(field.text(), QStringLiteral("Jlo world"));
  QTest::keyClick(&field, Qt::Key_Backspace);
  EXPECT_EQ(field.text(), QStringLiteral("lo world"));

  // Words: Ctrl+Right to the end of the word, Ctrl+Shift+Left back over it.
  QTest::keyClick(&field, Qt::Key_End);
  // In "lo world" the cursor goes from 8 back to 3, where the last word starts.
  QTest::keyClick(&field, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(field.selectedText(), QStringLiteral("world"));
  QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(field.selectedText(), field.text());

  // setText is no edit and resets the history.
  edited.clear();
  changed.clear();
  field.setText(QStringLiteral("set"));
  EXPECT_EQ(edited.count(), 0);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(field.isUndoAvailable());
  EXPECT_EQ(field.cursorPosition(), 3);
}

TEST(LineFieldWidget, UndoGroupsTypingAndRedoesIt) {
  Shown shown(QStringLiteral("abc"));
  LineField& field = shown.field;
  typeText(&field, QStringLiteral(" def"));
  // Moving the cursor closes the undo group: the four keys of " def" are one step, the X a second
  // and the Backspace a third.
  QTest::keyClick(&field, Qt::Key_Home);
  typeText(&field, QStringLiteral("X"));
  QTest::keyClick(&field, Qt::Key_End);
  QTest::keyClick(&field, Qt::Key_Backspace);
  EXPECT_EQ(field.text(), QStringLiteral("Xabc de"));

  QSignalSpy edited(&field, &LineField::textEdited);
  // Undo goes back through the steps newest first: the Backspace, then the X, then all of " def"
  // at once. Each undo signals textEdited once, hence three.
  const std::vector<QString> undone = {QStringLiteral("Xabc def"), QStringLiteral("abc def"), QStringLiteral("abc")};
  for (const QString& expected : undone) {
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field.text(), expected);
  }
  EXPECT_FALSE(field.isUndoAvailable());
  EXPECT_EQ(edited.count(), 3);
  // The first redo brings back " def", and the two calls below bring back the X and the Backspace,
  // which empties the redo side.
  QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(field.text(), QStringLiteral("abc def"));
  field.redo();
  field.redo();
  EXPECT_EQ(field.text(), QStringLiteral("Xabc de"));
  EXPECT_FALSE(field.isRedoAvailable());
}

TEST(LineFieldWidget, ClipboardCutCopyPasteAndReadOnly) {
  Shown shown(QStringLiteral("copy me"));
  LineField& field = shown.field;
  QClipboard* clipboard = QGuiApplication::clipboard();

  // The arguments are a start and a length. Copying leaves the selection in place, so the cut that
  // follows still has "copy" to remove.
  field.setSelection(0, 4);
  QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("copy"));
  QTest::keyClick(&field, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(field.text(), QStringLiteral(" me"));

  // A long paste lands whole at the cursor, in one undo step.
  const QString pasted = mixedRightToLeft(10'000);
  clipboard->setText(pasted);
  // Made after the cut, so the one edit counted is the paste. The cut left the cursor at 0, which
  // is why the pasted text comes before " me".
  QSignalSpy edited(&field, &LineField::textEdited);
  QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field.text().toStdString(), (pasted + QStringLiteral(" me")).toStdString());
  EXPECT_EQ(edited.count(), 1);
  field.undo();
  EXPECT_EQ(field.text(), QStringLiteral(" me"));

  // An empty clipboard pastes nothing.
  clipboard->clear();
  QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field.text(), QStringLiteral(" me"));

  // Read-only: copy works, nothing edits.
  field.setReadOnly(true);
  // Each refused key would show if it got through: the paste would bring "other", cut and
  // Backspace would empty the selected text, and undo still has the earlier cut to take back. The
  // different clipboard text also proves that the last copy really wrote " me".
  clipboard->setText(QStringLiteral("other"));
  field.selectAll();
  for (const auto& key : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
           {Qt::Key_V, Qt::ControlModifier}, {Qt::Key_X, Qt::ControlModifier}, {Qt::Key_Backspace, Qt::NoModifier},
           {Qt::Key_Z, Qt::ControlModifier}}) {
    QTest::keyClick(&field, key.first, key.second);
  }
  typeText(&field, QStringLiteral("q"));
  EXPECT_EQ(field.text(), QStringLiteral(" me"));
  QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral(" me"));
}

// An offer whose owner has gone: reading its data drops it (the clipboard then holds an empty offer).
class VanishingOffer : public QMimeData {
 public:
  QStringList formats() const override { return {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")}; }
  bool hasFormat(const QString& format) const override { return formats().contains(format); }

 protected:
  // The clipboard owns its offer and deletes it when another is set, so this object is destroyed
  // inside its own call. Nothing after that line may use a member; the empty QVariant returned
  // needs none.
  QVariant retrieveData(const QString&, QMetaType) const override {
    QGuiApplication::clipboard()->setMimeData(new QMimeData);  // deletes this offer
    return {};
  }
};

TEST(LineFieldWidget, PastingAnOfferThatVanishesPastesNothing) {
  Shown shown(QStringLiteral("kept"));
  LineField& field = shown.field;
  QSignalSpy edited(&field, &LineField::textEdited);
  QGuiApplication::clipboard()->setMimeData(new VanishingOffer);
  QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field.text(), QStringLiteral("kept"));
  EXPECT_EQ(edited.count(), 0);
  // The first paste used up its offer, so the menu's paste action needs a new one. It is set
  // before the menu is made, since the menu looks at the clipboard for what it offers.
  QGuiApplication::clipboard()->setMimeData(new VanishingOffer);
  std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
  auto* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
  ASSERT_NE(paste, nullptr);
  paste->trigger();
  EXPECT_EQ(field.text(), QStringLiteral("kept"));
  QGuiApplication::clipboard()->clear();
}

TEST(LineFieldWidget, MaxLengthCutsTypingAndPaste) {
  Shown shown;
  LineField& field = shown.field;
  field.setMaxLength(5);
  typeText(&field, QStringLiteral("abcdefg"));
  EXPECT_EQ(field.text(), QStringLiteral("abcde"));
  field.setText(QStringLiteral("123456789"));
  EXPECT_EQ(field.text(), QStringLiteral("12345"));
  // Selects "23". The insert removes it first, leaving three characters and room for two of the
  // limit of five, so "xyz" is cut to "xy".
  field.setSelection(1, 2);
  field.insert(QStringLiteral("xyz"));
  EXPECT_EQ(field.text(), QStringLiteral("1xy45"));
}

// Left and Right move as the text shows: in a right-to-left line Left goes forward in the text. The field answers
// exactly as the whole line laid out at once, also where it lays out only a stretch of a long text.
TEST(LineFieldWidget, ArrowsMoveInVisualOrderAsTheWholeLine) {
  {
    Shown shown(QStringLiteral("אבג"));
    // The cursor starts at 0, the right edge of this right-to-left line, so Left leads to position
    // 1 and Right leads back.
    shown.field.home(false);
    QTest::keyClick(&shown.field, Qt::Key_Left);
    EXPECT_EQ(shown.field.cursorPosition(), 1);
    QTest::keyClick(&shown.field, Qt::Key_Right);
    EXPECT_EQ(shown.field.cursorPosition(), 0);
  }
  // The texts begin with Latin, with Hebrew, and with Latin before a long right-to-left part, so
  // steps are tried across changes of direction as well as deep in a long text.
  for (const QString& text : {QStringLiteral("abc אבג דהו 123 def"), mixedRightToLeft(10'000),
                              QStringLiteral("start ") + mixedRightToLeft(3'000) + QStringLiteral(" end")}) {
    Shown shown(text);
    LineField& field = shown.field;
    const WholeLine whole(field);
    const int n = static_cast<int>(text.size());
    for (const int start : {0, 1, 4, n / 2, n / 2 + 3, n - 7, n}) {
      for (const bool right : {false, true}) {
        // The cursor is put back before each step, so one wrong step cannot spoil the next
        // comparison. At the text's ends the whole line also decides whether a step stays where it
        // is.
        field.setCursorPosition(start);
        right ? field.cursorRight(false) : field.cursorLeft(false);
        const int expected = right ? whole.layout.rightCursorPosition(start) : whole.layout.leftCursorPosition(start);
        EXPECT_EQ(field.cursorPosition(), expected) << "from " << start << (right ? " right" : " left") << " of " << n;
      }
    }
  }
}

// In a long text the field lays out only a stretch around the cursor, and what it shows is the whole line's: every
// point of the field finds the position the whole line has there.
TEST(LineFieldWidget, ShowsOnlyAStretchOfALongTextAsTheWholeLineShowsIt) {
  for (const int cursor : {10'000, 5'000, 0, 6'123}) {
    Shown shown(mixedRightToLeft(10'000));
    LineField& field = shown.field;
    field.setCursorPosition(cursor);
    // The bound of 2,500 is a quarter of the text. The stretch must also hold the cursor, at
    // either end of the text as in its middle.
    const auto [from, to] = field.laidOutRange();
    EXPECT_LT(to - from, 2'500) << "cursor " << cursor;
    EXPECT_LE(from, field.cursorPosition());
    EXPECT_GE(to, field.cursorPosition());

    const WholeLine whole(field);
    const QRect cursorRect = field.cursorRect();
    // The whole line's x at the field's left edge.
    const double offset = whole.x(field.cursorPosition()) - (cursorRect.x() + 1);
    int checked = 0;
    for (int x = 8; x < field.width() - 8; x += 11) {
      const int expected = whole.layout.lineAt(0).xToCursor(x + offset, QTextLine::CursorBetweenCharacters);
      // The rectangle is in whole pixels while the line's x is not, so a point about midway
      // between two characters may fall to either one; hence one position of slack.
      EXPECT_NEAR(field.cursorPositionAt(QPoint(x, 15)), expected, 1) << "x " << x << " cursor " << cursor;
      ++checked;
    }
    // At a width of 420 the loop tries 37 points, from 8 to 404. This keeps the test from passing
    // with hardly a point tried, should the field be narrower.
    EXPECT_GT(checked, 20);
  }
}

TEST(LineFieldWidget, TypingAtTheEndOfALongTextKeepsTheStretchSmall) {
  Shown shown(mixedRightToLeft(10'000));
  LineField& field = shown.field;
  // setText left the cursor at the end, so these keys append. The stretch must move along with
  // them: it ends at 10,300 and so has to start after 7,800.
  typeText(&field, QString(300, QChar(u'ש')));
  EXPECT_EQ(field.text().size(), 10'300);
  EXPECT_TRUE(field.text().endsWith(QString(300, QChar(u'ש'))));
  const auto [from, to] = field.laidOutRange();
  EXPECT_LT(to - from, 2'500);
  EXPECT_EQ(to, 10'300);
}

TEST(LineFieldWidget, MouseSelectsByDragWordAndAll) {
  Shown shown(QStringLiteral("alpha beta gamma"));
  LineField& field = shown.field;
  const WholeLine whole(field);
  const int y = field.height() / 2;
  // Where the line's x 0 falls in the field, worked back from the cursor, whose place is known in
  // both. xOf then turns any text position into a point to press.
  const int left = field.cursorRect().x() + 1 - qRound(whole.x(field.cursorPosition()));
  auto xOf = [&](int position) { return left + qRound(whole.x(position)); };

  QTest::mousePress(&field, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(0), y));
  QTest::mouseMove(&field, QPoint(xOf(5), y));
  // This move names the left button as held, which is what makes it a drag and not a hover.
  QMouseEvent move(QEvent::MouseMove, QPointF(xOf(5), y), field.mapToGlobal(QPointF(xOf(5), y)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&field, &move);
  QTest::mouseRelease(&field, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(5), y));
  EXPECT_EQ(field.selectedText(), QStringLiteral("alpha"));

  // The drag's start at 0 stays the anchor, so Shift and a click at 10 extend the selection
  // instead of starting a new one.
  QTest::mouseClick(&field, Qt::LeftButton, Qt::ShiftModifier, QPoint(xOf(10), y));
  EXPECT_EQ(field.selectedText(), QStringLiteral("alpha beta"));

  QTest::mouseDClick(&field, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(8), y));
  EXPECT_EQ(field.selectedText(), QStringLiteral("beta"));
  // Following the double click at the same point, this press counts as the third click and selects
  // everything.
  QTest::mousePress(&field, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(8), y));
  EXPECT_EQ(field.selectedText(), field.text());
  QTest::mouseRelease(&field, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(8), y));
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Only some platforms have a selection clipboard apart from the ordinary one; elsewhere there is
  // nothing to compare.
  if (clipboard->supportsSelection()) {
    EXPECT_EQ(clipboard->text(QClipboard::Selection), field.text());
  }
}

TEST(LineFieldWidget, InputMethodPreeditCommitAndQueries) {
  Shown shown(QStringLiteral("ab"));
  LineField& field = shown.field;
  QSignalSpy edited(&field, &LineField::textEdited);

  // Text still being composed is shown but is not yet part of text(), so it neither changes the
  // text nor signals an edit.
  QInputMethodEvent preedit(QStringLiteral("שָׁ"), {{QInputMethodEvent::Cursor, 1, 1}});
  QApplication::sendEvent(&field, &preedit);
  EXPECT_EQ(field.text(), QStringLiteral("ab"));
  EXPECT_EQ(edited.count(), 0);

  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("שלום"));
  QApplication::sendEvent(&field, &commit);
  EXPECT_EQ(field.text(), QStringLiteral("abשלום"));
  EXPECT_EQ(field.cursorPosition(), 6);
  EXPECT_EQ(edited.count(), 1);

  // A commit that replaces the two characters before the cursor.
  QInputMethodEvent replace;
  // The start is counted from the cursor: from 6, two back is 4, so the last two Hebrew letters go
  // and X takes their place, leaving five characters.
  replace.setCommitString(QStringLiteral("X"), -2, 2);
  QApplication::sendEvent(&field, &replace);
  EXPECT_EQ(field.text(), QStringLiteral("abשלX"));

  EXPECT_TRUE(field.inputMethodQuery(Qt::ImEnabled).toBool());
  EXPECT_EQ(field.inputMethodQuery(Qt::ImSurroundingText).toString(), field.text());
  EXPECT_EQ(field.inputMethodQuery(Qt::ImCursorPosition).toInt(), 5);
  EXPECT_TRUE(field.rect().contains(field.inputMethodQuery(Qt::ImCursorRectangle).toRect().center()));

  // In a long text the input method sees the text around the cursor, with the cursor placed in it.
  field.setText(mixedRightToLeft(10'000));
  field.setCursorPosition(5'000);
  const QString around = field.inputMethodQuery(Qt::ImSurroundingText).toString();
  // The position counts from the start of the surrounding text, not of the whole text, so the two
  // queries must describe the same stretch. Twenty characters from there must be those from 5,000
  // on.
  const int at = field.inputMethodQuery(Qt::ImCursorPosition).toInt();
  EXPECT_LT(around.size(), 2'000);
  EXPECT_EQ(around.mid(at, 20), field.text().mid(5'000, 20));
}

TEST(LineFieldWidget, ReturnSignalsAndReachesTheDialog) {
  Shown shown(QStringLiteral("go"));
  LineField& field = shown.field;
  QSignalSpy returned(&field, &LineField::returnPressed);
  QSignalSpy finished(&field, &LineField::editingFinished);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(&field, &press);
  EXPECT_EQ(returned.count(), 1);
  EXPECT_EQ(finished.count(), 1);
  // The field signals but leaves the key unaccepted, so it goes on to the parent, where a dialog
  // can act on it. The "\r" it carries is not inserted.
  EXPECT_FALSE(press.isAccepted());
  EXPECT_EQ(field.text(), QStringLiteral("go"));

  // Editing keys and plain letters are the field's own, before any shortcut of the window.
  for (const auto& key : std::vector<std::pair<int, Qt::KeyboardModifiers>>{
           {Qt::Key_A, Qt::ControlModifier}, {Qt::Key_V, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier},
           {Qt::Key_Home, Qt::NoModifier}, {Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_Q, Qt::NoModifier}}) {
    QKeyEvent override(QEvent::ShortcutOverride, key.first, key.second);
    // An accepted override makes Qt deliver the key as an ordinary press instead of running a
    // shortcut. Starting from ignored, the acceptance can only come from the field.
    override.ignore();
    QApplication::sendEvent(&field, &override);
    EXPECT_TRUE(override.isAccepted()) << key.first;
  }
  // Ctrl+N edits nothing here, so it is left for the window's shortcuts.
  QKeyEvent other(QEvent::ShortcutOverride, Qt::Key_N, Qt::ControlModifier);
  other.ignore();
  QApplication::sendEvent(&field, &other);
  EXPECT_FALSE(other.isAccepted());
}

TEST(LineFieldWidget, ContextMenuOffersTheEditingActions) {
  Shown shown(QStringLiteral("menu text"));
  LineField& field = shown.field;
  // The clipboard and the selection are set before the menu is made, so that paste and cut have
  // something to work on and are enabled.
  QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
  field.setSelection(0, 4);
  std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
  // Holds the pointer by reference, so after the reset below it searches the new menu. Actions are
  // found by object name, whatever their labels say.
  auto action = [&](const char* name) { return menu->findChild<QAction*>(QLatin1String(name)); };
  for (const char* name : {"edit-undo", "edit-redo", "edit-cut", "edit-copy", "edit-paste", "edit-delete", "select-all"}) {
    ASSERT_NE(action(name), nullptr) << name;
  }
  EXPECT_FALSE(action("edit-undo")->isEnabled());
  EXPECT_TRUE(action("edit-cut")->isEnabled());
  EXPECT_TRUE(action("edit-paste")->isEnabled());
  action("edit-paste")->trigger();
  EXPECT_EQ(field.text(), QStringLiteral("pasted text"));
  // The paste left an undo step and no selection, so in a new menu undo is enabled and copy is
  // not.
  menu.reset(field.createStandardContextMenu());
  EXPECT_TRUE(action("edit-undo")->isEnabled());
  EXPECT_FALSE(action("edit-copy")->isEnabled());
}

TEST(LineFieldWidget, ReadsAsEditableTextToAssistiveTechnology) {
  Shown shown(QStringLiteral("spoken"));
  shown.field.setAccessibleName(QStringLiteral("Search"));
  // Qt keeps this interface and frees it, so it is not deleted here. It reads the field as it is
  // now, so the later change to read-only shows through the same pointer.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&shown.field);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("spoken"));
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Search"));
  EXPECT_TRUE(accessible->state().editable);
  shown.field.setReadOnly(true);
  EXPECT_TRUE(accessible->state().readOnly);
}

TEST(LineFieldWidget, ClearButtonShowsWithTextAndClears) {
  Shown shown;
  LineField& field = shown.field;
  EXPECT_FALSE(field.isClearButtonEnabled());
  field.setClearButtonEnabled(true);
  EXPECT_TRUE(field.isClearButtonEnabled());
  auto* clear = field.findChild<QWidget*>(QStringLiteral("line-field-clear"));
  ASSERT_NE(clear, nullptr);
  EXPECT_FALSE(clear->isVisible());
  typeText(&field, QStringLiteral("query"));
  EXPECT_TRUE(clear->isVisible());
  QSignalSpy edited(&field, &LineField::textEdited);
  // Clearing by the button counts as one edit by the user, unlike setText, and hides the button
  // again as the field is then empty.
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_TRUE(field.text().isEmpty());
  EXPECT_EQ(edited.count(), 1);
  EXPECT_FALSE(clear->isVisible());
  field.setClearButtonEnabled(false);
  EXPECT_FALSE(field.isClearButtonEnabled());
  // Turning the button off removes it at once rather than hiding it, with no events run between,
  // so the pointer found above must not be used any more.
  EXPECT_EQ(field.findChild<QWidget*>(QStringLiteral("line-field-clear")), nullptr);
}

}  // namespace

namespace {

// A field drawn without its panel (no style sheet) takes the new colours when the palette changes, as the light and
// dark schemes switch.
TEST(LineFieldWidget, AFieldWithoutItsPanelFollowsThePalette) {
  const QPalette saved = QApplication::palette();
  QWidget host;
  auto* field = new LineField(QStringLiteral("text"), &host);
  field->setFrame(false);
  field->setBackgroundVisible(false);
  host.show();
  QCoreApplication::processEvents();
  QPalette dark = saved;
  dark.setColor(QPalette::Text, QColor(250, 250, 250));
  QApplication::setPalette(dark);
  // Lets the change of palette reach the field before its colour is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(field->palette().color(QPalette::Text), QColor(250, 250, 250));
  // The palette belongs to the application, so it is put back for the tests that follow. The check
  // above does not stop the test when it fails, so this line is reached either way.
  QApplication::setPalette(saved);
}

}  // namespace

// The composer's widgets on the offscreen platform: the editor's keys, paste and drop of attachments, growth, and the
// card's wiring to the row model; the stop glyph's sizes and spinner.

#include <gtest/gtest.h>

#include <QtCore/QTimer>

#include <QtCore/QMimeData>
#include <QtGui/QDropEvent>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtGui/QTextBlock>
#include <QtGui/QTextLayout>
#include <QtGui/QScreen>
#include <QtWidgets/QToolButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/Composer/ComposerStatusViews.h"
#include "App/Composer/ComposerTextEditor.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/FrameClock.h"
#include "TestSupport/FrameTimerTicks.h"
#include "TestSupport/Pump.h"

using namespace orvek;

using orvek::ComposerTextEditor;

namespace {

struct KeyCase {
  const char* name;
  bool menuOpen;
  Qt::Key key;
  Qt::KeyboardModifiers mods;
  const char* signal;  // the signal raised, or "" for text editing
  QString textAfter;
};

TEST(ComposerEditorWidgetTest, KeysFollowTheMenuState) {
  const std::vector<KeyCase> cases{
      {"Return sends", false, Qt::Key_Return, Qt::NoModifier, "submitted", "ab"},
      {"Ctrl-Return sends", false, Qt::Key_Return, Qt::ControlModifier, "submitted", "ab"},
      {"Shift-Return breaks the line", false, Qt::Key_Return, Qt::ShiftModifier, "", "ab\n"},
      {"Alt-Return breaks the line", false, Qt::Key_Return, Qt::AltModifier, "", "ab\n"},
      {"keypad Enter breaks the line", false, Qt::Key_Enter, Qt::KeypadModifier, "", "ab\n"},
      {"menu: Return chooses", true, Qt::Key_Return, Qt::NoModifier, "menuChosen", "ab"},
      {"menu: keypad Enter chooses", true, Qt::Key_Enter, Qt::KeypadModifier, "menuChosen", "ab"},
      {"menu: Shift-Return breaks the line", true, Qt::Key_Return, Qt::ShiftModifier, "", "ab\n"},
      {"menu: Tab completes", true, Qt::Key_Tab, Qt::NoModifier, "menuCompleted", "ab"},
      {"menu: Shift-Tab moves up", true, Qt::Key_Backtab, Qt::ShiftModifier, "menuMoved-", "ab"},
      {"menu: Up moves up", true, Qt::Key_Up, Qt::NoModifier, "menuMoved-", "ab"},
      {"menu: Down moves down", true, Qt::Key_Down, Qt::NoModifier, "menuMoved+", "ab"},
      {"menu: Escape dismisses", true, Qt::Key_Escape, Qt::NoModifier, "menuDismissed", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComposerTextEditor editor;
    editor.show();
    editor.setPlainText(QStringLiteral("ab"));
    editor.moveCursor(QTextCursor::End);
    editor.setMenuNavigationActive(c.menuOpen);
    std::string raised;
    QObject::connect(&editor, &ComposerTextEditor::submitted, [&] { raised = "submitted"; });
    QObject::connect(&editor, &ComposerTextEditor::menuChosen, [&] { raised = "menuChosen"; });
    QObject::connect(&editor, &ComposerTextEditor::menuCompleted, [&] { raised = "menuCompleted"; });
    QObject::connect(&editor, &ComposerTextEditor::menuDismissed, [&] { raised = "menuDismissed"; });
    QObject::connect(&editor, &ComposerTextEditor::menuMoved,
                     [&](int d) { raised = d < 0 ? "menuMoved-" : "menuMoved+"; });
    QTest::keyClick(&editor, c.key, c.mods);
    EXPECT_EQ(raised, c.signal);
    EXPECT_EQ(editor.toPlainText(), c.textAfter);
  }
}

TEST(ComposerEditorWidgetTest, TabTypesThePlaceholderOnlyIntoAnEmptyField) {
  ComposerTextEditor editor;
  editor.show();
  editor.setPlaceholder(QStringLiteral("Fix the flaky test"));
  editor.setTabTypesPlaceholder(true);
  QTest::keyClick(&editor, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(editor.toPlainText(), QString());
  QTest::keyClick(&editor, Qt::Key_Tab);
  EXPECT_EQ(editor.toPlainText(), QStringLiteral("Fix the flaky test"));
  QSignalSpy slash(&editor, &ComposerTextEditor::slashInserted);
  QTest::keyClicks(&editor, QStringLiteral(" /x"));
  EXPECT_EQ(slash.count(), 1);
}

// Puts a copy of `data` on the clipboard and pastes it through the editor's own paste path.
void pasteThroughClipboard(ComposerTextEditor& editor, const QMimeData& data) {
  auto* copy = new QMimeData;
  for (const auto& format : data.formats()) copy->setData(format, data.data(format));
  if (data.hasImage()) copy->setImageData(data.imageData());
  QApplication::clipboard()->setMimeData(copy);
  editor.paste();
}

TEST(ComposerEditorWidgetTest, FilesAndImagesAreHandedOnPlainTextIsPasted) {
  ComposerTextEditor editor;
  editor.show();
  int offered = 0;
  editor.setOnPasteItems([&](std::vector<ItemProvider> items) {
    EXPECT_FALSE(items.empty());
    ++offered;
    return true;
  });
  QMimeData text;
  text.setText(QStringLiteral("hello"));
  editor.insertPlainText(QString());
  QApplication::clipboard()->setMimeData(new QMimeData);
  pasteThroughClipboard(editor, text);
  EXPECT_EQ(editor.toPlainText(), QStringLiteral("hello"));
  EXPECT_EQ(offered, 0);
  QMimeData image;
  QImage pixel(2, 2, QImage::Format_ARGB32);
  pixel.fill(Qt::red);
  image.setImageData(pixel);
  pasteThroughClipboard(editor, image);
  EXPECT_EQ(offered, 1);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
  EXPECT_TRUE(ComposerTextEditor::holdsAttachments(&files));
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.com"))});
  EXPECT_FALSE(ComposerTextEditor::holdsAttachments(&web));
  EXPECT_EQ(editor.toPlainText(), QStringLiteral("hello"));
}

// Texts longer than a paste piece, with what could be cut badly at a piece's end: short lines, one long line of
// surrogate pairs, carriage-return line ends.
std::vector<std::pair<const char*, QString>> longPastes() {
  QString lines;
  for (int i = 0; lines.size() < 5 * ComposerTextEditor::kPastePieceCharacters; ++i) {
    lines += QStringLiteral("line %1 of the pasted build log: ok\n").arg(i);
  }
  QString pairs;
  while (pairs.size() < 3 * ComposerTextEditor::kPastePieceCharacters) pairs += QStringLiteral("a\U0001F600");
  QString crlf;
  while (crlf.size() < 3 * ComposerTextEditor::kPastePieceCharacters) crlf += QStringLiteral("x\r\ny\r");
  QString separators;
  while (separators.size() < 3 * ComposerTextEditor::kPastePieceCharacters) {
    separators += QStringLiteral("a\u00A0b\u2028c\u2029d\t");
  }
  return {{"lines", lines}, {"surrogate pairs", pairs}, {"carriage returns", crlf}, {"separators", separators}};
}

template <typename Editor>
void pasteText(Editor& editor, const QString& text) {
  auto* data = new QMimeData;
  data->setText(text);
  QApplication::clipboard()->setMimeData(data);
  editor.paste();
}

// A long paste goes in a piece per turn of the event loop: the field reads whole meanwhile, and once it is in the
// field holds what a bare editor makes of the same paste, as one undo step.
TEST(ComposerEditorWidgetTest, ALongPasteGoesInPieceByPieceAndEndsAsAPlainPaste) {
  for (const auto& [name, text] : longPastes()) {
    SCOPED_TRACE(name);
    QPlainTextEdit bare;
    bare.setPlainText(QStringLiteral("before\n"));
    bare.moveCursor(QTextCursor::End);
    pasteText(bare, text);
    ComposerTextEditor editor;
    editor.show();
    editor.setPlainText(QStringLiteral("before\n"));
    editor.moveCursor(QTextCursor::End);
    QSignalSpy changes(&editor, &ComposerTextEditor::textChanged);
    pasteText(editor, text);
    EXPECT_TRUE(editor.pasteInProgress());
    EXPECT_LT(editor.toPlainText().size(), bare.toPlainText().size());  // only the first piece is in
    EXPECT_EQ(editor.wholeText(), bare.toPlainText());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.pasteInProgress(); }, 10000));
    EXPECT_EQ(editor.toPlainText(), bare.toPlainText());
    EXPECT_EQ(editor.wholeText(), bare.toPlainText());
    EXPECT_EQ(editor.position(), bare.textCursor().position());
    EXPECT_GE(changes.count(), 3);
    editor.undo();
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("before\n"));
  }
}

// A long text the owner sets (a draft, a send's text given back) goes in a piece per turn too, as setting a text
// does: unreported, with no undo history, the cursor at its end; typing meanwhile lands after it.
TEST(ComposerEditorWidgetTest, ALongTextSetByTheOwnerGoesInPieceByPieceUnreported) {
  for (const auto& [name, text] : longPastes()) {
    SCOPED_TRACE(name);
    QPlainTextEdit bare;
    bare.setPlainText(text);
    ComposerTextEditor editor;
    editor.show();
    QTest::keyClicks(&editor, QStringLiteral("typed"));
    QSignalSpy changes(&editor, &ComposerTextEditor::textChanged);
    editor.setTextIfDifferent(text);
    EXPECT_TRUE(editor.pasteInProgress());
    EXPECT_EQ(editor.wholeText(), bare.toPlainText());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.pasteInProgress(); }, 10000));
    EXPECT_EQ(editor.toPlainText(), bare.toPlainText());
    EXPECT_EQ(editor.position(), editor.length());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(editor.isUndoAvailable());
    EXPECT_TRUE(editor.isUndoRedoEnabled());
    editor.setTextIfDifferent(editor.toPlainText());  // the text it shows again: nothing to do
    EXPECT_FALSE(editor.pasteInProgress());
    // Typed while a set text goes in: after it, and undone on its own.
    editor.setTextIfDifferent(QStringLiteral("short"));
    editor.setTextIfDifferent(text);
    ASSERT_TRUE(editor.pasteInProgress());
    QTest::keyClicks(&editor, QStringLiteral("Z"));
    EXPECT_EQ(editor.toPlainText(), bare.toPlainText() + QStringLiteral("Z"));
    editor.undo();
    EXPECT_EQ(editor.toPlainText(), bare.toPlainText());
  }
}

// Typing into a field that a long paste is still going into finishes the paste first, so the keys land after it; a
// text the program sets meanwhile replaces the field and the rest of the paste with it.
TEST(ComposerEditorWidgetTest, InputOrANewTextDuringALongPasteKeepsTheOrder) {
  const QString text = longPastes().front().second;
  ComposerTextEditor typed;
  typed.show();
  pasteText(typed, text);
  ASSERT_TRUE(typed.pasteInProgress());
  QTest::keyClicks(&typed, QStringLiteral("Z"));
  EXPECT_FALSE(typed.pasteInProgress());
  EXPECT_EQ(typed.toPlainText(), text + QStringLiteral("Z"));

  ComposerTextEditor replaced;
  replaced.show();
  pasteText(replaced, text);
  ASSERT_TRUE(replaced.pasteInProgress());
  replaced.setTextIfDifferent(QStringLiteral("another text"));
  EXPECT_FALSE(replaced.pasteInProgress());
  // A turn queued now runs after any piece of the paste that was still queued.
  bool turned = false;
  QTimer::singleShot(0, [&] { turned = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return turned; }, 10000));
  EXPECT_EQ(replaced.toPlainText(), QStringLiteral("another text"));
}

// The owner decides what becomes of pasted and dropped attachments: what it takes is gone from the paste, what it
// declines is pasted as the text it carries, and a drop it declines is refused. Plain text never reaches it.
TEST(ComposerEditorWidgetTest, TheOwnerTakesOrDeclinesPastedAttachments) {
  enum class Owner { takes, declines, none };
  const QString path = QStringLiteral("/tmp/orvek-paste-report.txt");
  auto copiedFile = [&] {
    auto* data = new QMimeData;  // a file manager's copy: the file and its path as text
    data->setUrls({QUrl::fromLocalFile(path)});
    data->setText(path);
    return data;
  };
  auto copiedImage = [] {
    auto* data = new QMimeData;
    QImage pixel(2, 2, QImage::Format_ARGB32);
    pixel.fill(Qt::blue);
    data->setImageData(pixel);
    data->setText(QStringLiteral("diagram"));
    return data;
  };
  auto copiedText = [] {
    auto* data = new QMimeData;
    data->setText(QStringLiteral("just words"));
    return data;
  };
  struct Case {
    const char* name;
    std::function<QMimeData*()> offer;
    Owner owner;
    int offeredItems;  // items handed to the owner; 0: not asked
    bool offeredAFile;
    QString textAfter;
  };
  const std::vector<Case> cases{
      {"a copied file the owner takes", copiedFile, Owner::takes, 1, true, QStringLiteral("ab")},
      {"a copied file the owner declines is its path", copiedFile, Owner::declines, 1, true, QStringLiteral("ab") + path},
      {"a copied file with no owner is its path", copiedFile, Owner::none, 0, false, QStringLiteral("ab") + path},
      {"an image the owner takes", copiedImage, Owner::takes, 1, false, QStringLiteral("ab")},
      {"an image the owner declines is its text", copiedImage, Owner::declines, 1, false, QStringLiteral("abdiagram")},
      {"plain text never reaches the owner", copiedText, Owner::takes, 0, false, QStringLiteral("abjust words")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComposerTextEditor editor;
    editor.show();
    editor.insertPlainText(QStringLiteral("ab"));
    int asked = 0;
    std::size_t items = 0;
    bool file = false;
    if (c.owner != Owner::none) {
      editor.setOnPasteItems([&, takes = c.owner == Owner::takes](std::vector<ItemProvider> offered) {
        ++asked;
        items = offered.size();
        file = !offered.empty() && offered[0].isFile() && *offered[0].filePath == path.toStdString();
        return takes;
      });
    }
    QApplication::clipboard()->setMimeData(c.offer());
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(asked, c.offeredItems > 0 ? 1 : 0);
    EXPECT_EQ(items, static_cast<std::size_t>(c.offeredItems));
    EXPECT_EQ(file, c.offeredAFile);
    EXPECT_EQ(editor.toPlainText(), c.textAfter);

    // The same offer dropped onto the field: taken, or refused and nothing inserted.
    if (c.offeredItems == 0) continue;
    std::unique_ptr<QMimeData> dragged(c.offer());
    const QString before = editor.toPlainText();
    const QPointF at = QPointF(editor.viewport()->rect().center());
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &drop);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(drop.isAccepted(), c.owner == Owner::takes);
    EXPECT_EQ(editor.toPlainText(), before);
  }
  QApplication::clipboard()->clear();
}

TEST(ComposerEditorWidgetTest, GrowsLineByLineUpToTheMaximum) {
  ComposerTextEditor editor;
  editor.resize(300, 40);
  editor.show();
  editor.setLineLimits(1, 4);
  const int one = editor.height();
  editor.setPlainText(QStringLiteral("a\nb"));
  const int two = editor.height();
  EXPECT_GT(two, one);
  editor.setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
  const int capped = editor.height();
  editor.setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"));
  EXPECT_EQ(editor.height(), capped);
  editor.clear();
  EXPECT_EQ(editor.height(), one);
}

// Keys typed into a paragraph are laid out by the field itself (a change inside one paragraph): what they leave on
// screen must be what the same text laid out from scratch shows, line for line and pixel for pixel, in a left-to-right
// and a right-to-left paragraph typed after a long paste, with words wrapping, a word rubbed out, a key typed inside
// the paragraph and a key in an earlier paragraph.
TEST(ComposerEditorWidgetTest, TypedTextShowsAsTheSameTextLaidOutAfresh) {
  const QString english = QStringLiteral("the build broke again after the merge so please look at the failing test ");
  const QString hebrew = QStringLiteral(
      u"\u05d4\u05d1\u05e0\u05d9\u05d4 \u05e0\u05e9\u05d1\u05e8\u05d4 \u05e9\u05d5\u05d1 \u05d0\u05d7\u05e8\u05d9 "
      u"\u05d4\u05de\u05d9\u05d6\u05d5\u05d2 \u05d0\u05d6 \u05d1\u05d1\u05e7\u05e9\u05d4 \u05ea\u05e1\u05ea\u05db\u05dc ");
  for (const QString& words : {english, hebrew}) {
    QString pasted;
    for (int i = 0; i < 2'000; ++i) pasted += QStringLiteral("line %1 of the pasted build log: ok\n").arg(i);
    ComposerTextEditor typed;
    typed.setLineLimits(1, 12);
    typed.resize(420, 40);
    typed.show();
    typed.setPlainText(pasted);
    typed.moveCursor(QTextCursor::End);
    const auto type = [&](const QString& text) {
      for (const QChar c : text) {
        const auto key = c.unicode() < 0x80 ? static_cast<Qt::Key>(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, &typed, key, QString(c), Qt::NoModifier);
      }
    };
    // Several wrapped lines, then a word rubbed out (a line fewer), a key inside the paragraph and one at the end of
    // the first line of the text.
    for (int i = 0; i < 6; ++i) type(words);
    for (int i = 0; i < words.indexOf(u' ') + 1; ++i) QTest::keyClick(&typed, Qt::Key_Backspace);
    typed.moveCursor(QTextCursor::StartOfBlock);
    for (int i = 0; i < 30; ++i) typed.moveCursor(QTextCursor::NextCharacter);
    type(words.left(5));
    typed.setCursorPosition(static_cast<int>(typed.paragraphText(0).size()));
    type(words.left(3));
    typed.moveCursor(QTextCursor::End);
    type(words.left(8));
    testsupport::pumpPending();

    ComposerTextEditor fresh;
    fresh.setLineLimits(1, 12);
    fresh.resize(typed.size());
    fresh.show();
    fresh.setPlainText(typed.toPlainText());
    fresh.moveCursor(QTextCursor::End);
    testsupport::pumpPending();
    ASSERT_EQ(fresh.size(), typed.size());
    EXPECT_EQ(fresh.verticalScrollBar()->value(), typed.verticalScrollBar()->value());
    EXPECT_EQ(fresh.lineCount(), typed.lineCount());
    // The last paragraph's lines: where each of its positions stands.
    const int last = typed.paragraphCount() - 1;
    ASSERT_EQ(fresh.paragraphCount(), typed.paragraphCount());
    ASSERT_EQ(fresh.paragraphStart(last), typed.paragraphStart(last));
    QList<qreal> lineTops;
    for (int at = typed.paragraphStart(last); at <= typed.length(); ++at) {
      const QRectF rect = typed.cursorRectF(at);
      if (!lineTops.contains(rect.top())) lineTops << rect.top();
      EXPECT_EQ(fresh.cursorRectF(at), rect) << at;
    }
    ASSERT_GT(lineTops.size(), 4);
    // The pictures, without the cursor (drawn only while a field has the focus).
    typed.clearFocus();
    fresh.clearFocus();
    EXPECT_EQ(typed.viewport()->grab().toImage(), fresh.viewport()->grab().toImage());
    // Scrolled to the top, the first paragraph with its typed end.
    typed.verticalScrollBar()->setValue(0);
    fresh.verticalScrollBar()->setValue(0);
    testsupport::pumpPending();
    EXPECT_EQ(typed.paragraphText(0), fresh.paragraphText(0));
    EXPECT_EQ(typed.viewport()->grab().toImage(), fresh.viewport()->grab().toImage());
  }
}

// A key repaints only the lines it can have changed: what the screen shows after every key (the window's picture as
// it was last painted) must be what the field draws afresh, whole. Typed at the end of long wrapping paragraphs and
// inside them, rubbed out, in English, Hebrew and Arabic (whose letters change shape with the next one), digits and
// spaces that take their direction from a letter typed after them, and a paragraph whose first letter sets its
// direction.
TEST(ComposerEditorWidgetTest, EachKeyLeavesOnScreenWhatTheFieldDrawsAfresh) {
  const int flashTime = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);  // the cursor stays on: a picture is the same whenever it is taken
  const QString english = QStringLiteral("the build broke again after the merge so please look at the failing test ");
  const QString hebrew = QStringLiteral(
      u"\u05d4\u05d1\u05e0\u05d9\u05d4 \u05e0\u05e9\u05d1\u05e8\u05d4 \u05e9\u05d5\u05d1 \u05d0\u05d7\u05e8\u05d9 "
      u"\u05d4\u05de\u05d9\u05d6\u05d5\u05d2 \u05d0\u05d6 \u05d1\u05d1\u05e7\u05e9\u05d4 \u05ea\u05e1\u05ea\u05db\u05dc ");
  const QString arabic = QStringLiteral(u"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "
                                        u"\u0643\u064a\u0641 \u062d\u0627\u0644\u0643 ");
  struct Case {
    const char* name;
    QString start;  // the paragraph before the keys
    QString keys;   // typed at the end, then a word rubbed out and a few keys typed inside
  };
  const std::vector<Case> cases = {
      {"English", QString(), english + english + english},
      {"Hebrew", QString(), hebrew + hebrew + hebrew + hebrew + hebrew},
      {"Arabic", english + english, arabic + arabic + arabic},
      {"digits then a Hebrew letter", hebrew + hebrew + english,
       QStringLiteral("12 34 56 - 78 ") + hebrew.left(6) + QStringLiteral(" 9 ") + english.left(10)},
      {"a paragraph's first letter", QStringLiteral("12 34 56 78 90 12 34 56 78 90 12 34 56 78 90 12 34 56 78 90 "),
       hebrew.left(12) + english.left(20)},
  };
  // A field tall enough for the whole text, and one that scrolls inside the paragraph typed in.
  for (const int maxLines : {12, 3}) for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(maxLines) + " lines high");
    ComposerTextEditor typed;
    typed.setLineLimits(1, maxLines);
    typed.resize(300, 40);
    typed.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&typed));
    typed.setPlainText(QStringLiteral("an earlier paragraph\n") + c.start);
    typed.moveCursor(QTextCursor::End);
    const auto shownAsDrawnAfresh = [&] {
      testsupport::pumpPending();
      const QImage shown = QGuiApplication::primaryScreen()->grabWindow(typed.winId()).toImage().convertToFormat(
          QImage::Format_RGB32);
      const QImage fresh = typed.grab().toImage().convertToFormat(QImage::Format_RGB32);
      return shown == fresh;
    };
    ASSERT_TRUE(shownAsDrawnAfresh());
    const auto type = [&](const QString& text) {
      for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        const auto key = ch.unicode() < 0x80 ? static_cast<Qt::Key>(ch.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, &typed, key, QString(ch), Qt::NoModifier);
        ASSERT_TRUE(shownAsDrawnAfresh()) << "after key " << i << " of " << text.toStdString();
      }
    };
    type(c.keys);
    for (int i = 0; i < 12; ++i) {
      QTest::keyClick(&typed, Qt::Key_Backspace);
      ASSERT_TRUE(shownAsDrawnAfresh()) << "after backspace " << i;
    }
    typed.setCursorPosition(typed.paragraphStart(typed.paragraphCount() - 1) + 7);
    type(c.keys.left(9));
    const int last = typed.paragraphCount() - 1;
    EXPECT_GT(typed.cursorRectF(typed.length()).top(), typed.cursorRectF(typed.paragraphStart(last)).top());
  }
  QApplication::setCursorFlashTime(flashTime);
}

// The placeholder leaves the screen with the first key and comes back with the last one rubbed out.
TEST(ComposerEditorWidgetTest, ThePlaceholderGoesAndComesBackOnScreenWithTheText) {
  ComposerTextEditor typed;
  // (Three lines high whatever it holds: the field does not change its height, so nothing but the change repaints.)
  typed.setLineLimits(3, 4);
  typed.setPlaceholder(QStringLiteral("Message fixture-alpha, a placeholder long enough to wrap onto a second line"));
  typed.resize(260, 40);
  typed.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&typed));
  const auto shownAsDrawnAfresh = [&] {
    testsupport::pumpPending();
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(typed.winId()).toImage().convertToFormat(
        QImage::Format_RGB32);
    return shown == typed.grab().toImage().convertToFormat(QImage::Format_RGB32);
  };
  const QImage empty = typed.grab().toImage();
  ASSERT_TRUE(shownAsDrawnAfresh());
  QTest::keyClick(&typed, Qt::Key_A);
  ASSERT_EQ(typed.toPlainText(), QStringLiteral("a"));
  EXPECT_TRUE(shownAsDrawnAfresh()) << "after the first key";
  QTest::keyClick(&typed, Qt::Key_Backspace);
  ASSERT_TRUE(typed.toPlainText().isEmpty());
  EXPECT_TRUE(shownAsDrawnAfresh()) << "after the last key rubbed out";
  EXPECT_EQ(typed.grab().toImage(), empty);
}

TEST(ComposerEditorWidgetTest, TheStartOfTheTextIsReadOnceAndAgainOnlyAfterAChangeBeforeItsFirstCharacter) {
  struct Case {
    QString text;
    bool hasContent;
    bool commandLike;
  };
  const std::vector<Case> cases = {
      {QString(), false, false},
      {QStringLiteral("  \n\t \n"), false, false},
      {QStringLiteral("hello"), true, false},
      {QStringLiteral("  \n /model x"), true, true},
      {QStringLiteral("\t!ls"), true, true},
      {QStringLiteral("\u200B/new"), true, true},  // a format mark before the slash
      {QStringLiteral("\u200B\n"), true, false},
  };
  ComposerTextEditor editor;
  for (const auto& c : cases) {
    editor.setPlainText(c.text);
    const auto leading = editor.leading();
    EXPECT_EQ(leading.hasContent, c.hasContent) << c.text.toStdString();
    EXPECT_EQ(leading.commandLike, c.commandLike) << c.text.toStdString();
  }
  // Typing after the first character keeps what was read; typing before it reads again.
  editor.setPlainText(QStringLiteral("  log line"));
  EXPECT_FALSE(editor.leading().commandLike);
  editor.moveCursor(QTextCursor::End);
  editor.insertPlainText(QStringLiteral(" /x"));
  EXPECT_FALSE(editor.leading().commandLike);
  editor.moveCursor(QTextCursor::Start);
  editor.insertPlainText(QStringLiteral("!"));
  EXPECT_TRUE(editor.leading().commandLike);
  editor.selectAll();
  editor.insertPlainText(QStringLiteral(" "));
  EXPECT_FALSE(editor.leading().hasContent);
}

TEST(ComposerStatusWidgetTest, StopGlyphSizesAndSpinnerSpeed) {
  QWidget window;
  auto* stop = new orvek::StopButton(false, 26, &window);
  window.show();
  EXPECT_DOUBLE_EQ(stop->squareSide(), 9.75);
  EXPECT_NEAR(stop->squareRadius(), 2.34, 1e-9);
  EXPECT_EQ(stop->spinner()->width(), 23);  // 22.75 to the nearest pixel
  EXPECT_DOUBLE_EQ(stop->spinner()->turnSeconds(), 1.2);
  stop->setCancelling(true);
  EXPECT_DOUBLE_EQ(stop->spinner()->turnSeconds(), 0.6);
  window.hide();
  EXPECT_DOUBLE_EQ(stop->spinner()->turnSeconds(), 0);
  stop->setCancelling(false);
  EXPECT_DOUBLE_EQ(stop->spinner()->turnSeconds(), 0);
  EXPECT_TRUE(stop->spinner()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(ComposerStatusWidgetTest, TheSpinnerTurnsAtThirtyFramesASecondAndRestsWhileItsWindowIsMinimised) {
  QWidget window;
  auto* stop = new orvek::StopButton(false, 26, &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  platform::FrameClock* clock = stop->spinner()->frameClock();
  ASSERT_TRUE(clock->isTicking());
  // However often it is woken, a second of turning is at most 30 frames.
  auto now = platform::ContinuousInstant::fromNanoseconds(5'000'000'000);
  clock->setNow([&] { return now; });
  clock->start();
  int frames = 0;
  for (int ms = 0; ms < 1000; ++ms) {
    now = now + std::chrono::milliseconds(1);
    frames += clock->tick() ? 1 : 0;
  }
  EXPECT_GE(frames, 29);
  EXPECT_LE(frames, 31);
  clock->setNow([] { return platform::Scheduler::shared().now(); });
  // Minimised, it neither turns nor repaints; restored, it turns again.
  window.setWindowState(Qt::WindowMinimized);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !clock->isTicking(); }, 30000));
  testsupport::pumpPending();  // a repaint asked for by the last frame
  int paints = 0;
  struct Paints : QObject {
    int* count;
    explicit Paints(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++*count;
      return false;
    }
  } filter(&paints);
  stop->spinner()->installEventFilter(&filter);
  ASSERT_TRUE((testsupport::frameTimerTicked<platform::FrameClock, QWidget>()));
  EXPECT_EQ(paints, 0);
  EXPECT_FALSE(clock->isTicking());
  window.setWindowState(Qt::WindowNoState);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return paints > 0; }, 30000));
  stop->spinner()->removeEventFilter(&filter);
}

}  // namespace

namespace {

// The placeholder keeps to the lines its field has room for: whole lines, and the last one shortened with "…" when
// the text goes on, so a one-line field never shows a second line cut through the middle.
TEST(ComposerPlaceholder, LinesFitTheRoomAndTheLastEndsInAnEllipsis) {
  const QFont font = QApplication::font();
  const QFontMetrics metrics(font);
  const QString text = QStringLiteral("Add context for the recording (optional)");
  const int line = metrics.lineSpacing();
  const int narrow = metrics.horizontalAdvance(QStringLiteral("Add context for the")) + 4;
  struct Case {
    QSize room;
    int lines;
    bool ellipsis;
  };
  for (const Case c : {Case{QSize(1000, line), 1, false}, Case{QSize(narrow, line), 1, true},
                       Case{QSize(narrow, line * 2 + line / 2), 2, false}, Case{QSize(narrow, line * 10), 2, false}}) {
    const QStringList lines = ComposerTextEditor::placeholderLines(text, font, c.room);
    ASSERT_EQ(lines.size(), c.lines) << c.room.width() << "x" << c.room.height() << ": " << lines.join("|").toStdString();
    EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), c.ellipsis) << lines.join("|").toStdString();
    for (const QString& shown : lines) EXPECT_LE(metrics.horizontalAdvance(shown), c.room.width()) << shown.toStdString();
    if (!c.ellipsis) {
      EXPECT_EQ(lines.join(" "), text);
    }
  }
}

}  // namespace

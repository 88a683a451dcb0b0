// The composer's widgets on the offscreen platform: the editor's keys, paste and drop of attachments, growth, and the
// card's wiring to the row model; the stop glyph's sizes and spinner.

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolButton>

#include <vector>

#include "App/Composer/ComposerStatusViews.h"
#include "App/Composer/ComposerTextEditor.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/FrameClock.h"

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

TEST(ComposerEditorWidgetTest, FilesAndImagesAreHandedOnPlainTextIsPasted) {
  ComposerTextEditor editor;
  editor.show();
  QSignalSpy pasted(&editor, &ComposerTextEditor::attachmentsPasted);
  QMimeData text;
  text.setText(QStringLiteral("hello"));
  editor.insertPlainText(QString());
  QApplication::clipboard()->setMimeData(new QMimeData);
  // Through the editor's own paste path.
  auto paste = [&](const QMimeData& data) {
    auto* copy = new QMimeData;
    for (const auto& format : data.formats()) copy->setData(format, data.data(format));
    if (data.hasImage()) copy->setImageData(data.imageData());
    QApplication::clipboard()->setMimeData(copy);
    editor.paste();
  };
  paste(text);
  EXPECT_EQ(editor.toPlainText(), QStringLiteral("hello"));
  EXPECT_EQ(pasted.count(), 0);
  QMimeData image;
  QImage pixel(2, 2, QImage::Format_ARGB32);
  pixel.fill(Qt::red);
  image.setImageData(pixel);
  paste(image);
  EXPECT_EQ(pasted.count(), 1);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
  EXPECT_TRUE(ComposerTextEditor::holdsAttachments(&files));
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.com"))});
  EXPECT_FALSE(ComposerTextEditor::holdsAttachments(&web));
  EXPECT_EQ(editor.toPlainText(), QStringLiteral("hello"));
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
  QTest::qWait(50);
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
  QTest::qWait(500);
  EXPECT_EQ(paints, 0);
  EXPECT_FALSE(clock->isTicking());
  window.setWindowState(Qt::WindowNoState);
  QTest::qWait(300);
  EXPECT_GT(paints, 0);
  stop->spinner()->removeEventFilter(&filter);
}

}  // namespace

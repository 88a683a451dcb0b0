// The virtual transcript list with the app's transcript keys: the key table's paging keys from the composer, and
// the keyboard's mark in the list.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QUuid>
#include <QtGui/QTextCursor>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include "App/Look/ComposerTextView.h"
#include "App/Look/LineField.h"
#include "App/Transcript/TranscriptKeys.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "VirtualTranscriptListHarness.h"

using namespace orvek;
using namespace orvek::listfixtures;

// A 600 × 500 harness whose list is a channel's transcript for the app's transcript keys, with 400 rows, its window
// the active one.
struct KeyedListHarness {
  KeyedListHarness() {
    keys.registerHandler(&channel, QUuid::createUuid(), h.list,
                         [this](TranscriptScrollCommand c) { h.list->state().scroll(c); }, [] { return "vm/c1"; });
    h.apply(manyRows(400));
    QApplication::setActiveWindow(&h.window);
  }
  ListHarness h{600, 500};
  platform::AppEventMonitors monitors;
  TranscriptKeys keys{monitors};
  int channel = 0;
};

TEST(VirtualTranscriptKeys, PageDownEndAndCtrlUpGoWhereTheKeyTableSays) {
  KeyedListHarness keyed;
  ListHarness& h = keyed.h;
  TranscriptKeys& keys = keyed.keys;
  int& channel = keyed.channel;
  h.composer->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), h.composer);

  // End in the composer stays there: the caret moves, the list does not.
  h.composer->setPlainText("draft");
  h.composer->setCursorPosition(0);
  h.list->perform(TranscriptScrollCommand::top);
  const double topBefore = h.top();
  QTest::keyClick(h.composer, Qt::Key_End);
  EXPECT_EQ(h.top(), topBefore);
  EXPECT_EQ(h.composer->position(), 5);

  // Page Down with text in the composer pages the transcript.
  const double page = h.list->viewportHeight() - 40;
  QTest::keyClick(h.composer, Qt::Key_PageDown);
  h.settle(0.4);
  const double paged = h.top();
  // About a page (rows first measured on the way shorten it).
  EXPECT_GT(paged, 0.25 * page);
  EXPECT_LT(paged, 1.25 * page);
  // Space types.
  QTest::keyClick(h.composer, Qt::Key_Space);
  EXPECT_EQ(h.composer->toPlainText(), "draft ");
  h.settle(0.4);
  EXPECT_EQ(h.top(), paged);

  // Ctrl+Up with the caret already at the start of the composer goes to the transcript (to the top).
  h.composer->setCursorPosition(0);
  QTest::keyClick(h.composer, Qt::Key_Up, Qt::ControlModifier);
  h.settle(0.4);
  EXPECT_EQ(h.top(), 0);

  // In a multi-line composer with the caret inside, Ctrl+Up stays with the caret. The rows far from the bottom are
  // measured first (a round at a time, fewer a round on a busy machine): their heights move the bottom until then.
  h.list->perform(TranscriptScrollCommand::bottom);
  h.settle(0.4);
  const auto measuring = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (h.list->premeasureRunning() && std::chrono::steady_clock::now() < measuring) h.settle(0.1);
  ASSERT_FALSE(h.list->premeasureRunning()) << "the far rows were never all measured";
  h.composer->setPlainText("one\ntwo\nthree");
  h.composer->setCursorPosition(6);
  const double bottomTop = h.top();
  QTest::keyClick(h.composer, Qt::Key_Up, Qt::ControlModifier);
  h.settle(0.4);
  EXPECT_EQ(h.top(), bottomTop);

  // A hidden transcript takes no keys.
  h.list->hide();
  QTest::keyClick(h.composer, Qt::Key_PageUp);
  h.settle(0.4);
  EXPECT_EQ(h.top(), bottomTop);
  keys.unregister(&channel, QUuid::createUuid());  // another token: stays
  EXPECT_TRUE(keys.hasHandler(&channel));
}

// With the keyboard in the list, the plain paging keys move its mark (kept by row id) instead of scrolling; the
// modified keys still scroll; a marked row that goes away hands the mark to the row now in its place.
TEST(VirtualTranscriptKeyboard, PlainKeysMoveTheMarkAndModifiedKeysStillScroll) {
  KeyedListHarness keyed;
  ListHarness& h = keyed.h;
  ASSERT_TRUE(h.atBottom());

  // Coming back from the composer below, the last message is marked.
  h.composer->setFocus();
  h.settle();
  h.list->setFocus(Qt::BacktabFocusReason);
  h.settle();
  ASSERT_EQ(QApplication::focusWidget(), h.list);
  ASSERT_EQ(h.list->keyboardRow(), std::optional<std::string>("r399"));
  EXPECT_TRUE(h.list->keyboardMark()->isVisible());
  EXPECT_TRUE(h.atBottom());

  // Page Up marks a message about a screen up and shows it; it is no scroll command.
  QTest::keyClick(h.list, Qt::Key_PageUp);
  h.settle(0.4);
  ASSERT_TRUE(h.list->keyboardRow().has_value());
  const long marked = h.list->indexOf(*h.list->keyboardRow());
  EXPECT_LT(marked, h.list->indexOf("r399"));
  QWidget* row = h.list->rowWidget(*h.list->keyboardRow());
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(h.list->viewport()->rect().contains(row->geometry()));
  EXPECT_FALSE(h.list->isTailing());
  // Space presses a marked control (there is none): it does not page.
  h.settle(1.0);
  const auto before = h.list->topAnchor();
  QTest::keyClick(h.list, Qt::Key_Space);
  h.settle(0.4);
  EXPECT_EQ(h.list->topAnchor(), before);

  // Ctrl+Up still scrolls to the top; the mark stays on its message, out of view.
  const std::string kept = *h.list->keyboardRow();
  QTest::keyClick(h.list, Qt::Key_Up, Qt::ControlModifier);
  h.settle(0.8);
  EXPECT_EQ(h.top(), 0);
  EXPECT_EQ(h.list->keyboardRow(), kept);
  EXPECT_FALSE(h.list->keyboardMark()->isVisible());
  // Down marks the message after it and brings it back into view.
  QTest::keyClick(h.list, Qt::Key_Down);
  h.settle();
  ASSERT_TRUE(h.list->keyboardRow().has_value());
  EXPECT_EQ(h.list->indexOf(*h.list->keyboardRow()), h.list->indexOf(kept) + 1);
  row = h.list->rowWidget(*h.list->keyboardRow());
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(h.list->viewport()->rect().intersects(row->geometry()));
  EXPECT_TRUE(h.list->keyboardMark()->isVisible());

  // The marked row goes: the row that now stands in its place carries the mark.
  const std::string gone = *h.list->keyboardRow();
  auto rows = manyRows(400);
  const auto at = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == gone; });
  ASSERT_NE(at, rows.end());
  const std::string after = std::next(at)->id;
  rows.erase(at);
  h.apply(std::move(rows));
  EXPECT_EQ(h.list->keyboardRow(), after);
  EXPECT_TRUE(h.list->keyboardMark()->isVisible());

  // Escape with nobody to hand the keyboard to goes on to the next stop; the mark goes with the keyboard.
  QTest::keyClick(h.list, Qt::Key_Escape);
  h.settle();
  EXPECT_EQ(QApplication::focusWidget(), h.composer);
  EXPECT_FALSE(h.list->keyboardMark()->isVisible());
}

// Every kind of text field the keys meet reads as the text it holds: empty or not, on several lines or not, and
// Ctrl+Down at the very end of a multi-line text goes to the transcript while one inside it stays with the caret.
TEST(VirtualTranscriptKeys, EachKindOfTextFieldReadsAsTheTextItHolds) {
  KeyedListHarness keyed;
  ListHarness& h = keyed.h;
  auto* plain = new QPlainTextEdit(&h.window);
  auto* rich = new QTextEdit(&h.window);
  auto* line = new QLineEdit(&h.window);
  auto* field = new LineField(&h.window);
  for (QWidget* w : std::initializer_list<QWidget*>{plain, rich}) w->setGeometry(0, 0, 300, 80);
  for (QWidget* w : std::initializer_list<QWidget*>{plain, rich, line, field}) w->show();
  struct Kind {
    const char* name;
    QWidget* widget;
    std::function<void(const QString&)> set;
    bool oneLine;
  };
  const std::vector<Kind> kinds{
      {"composer", h.composer, [&](const QString& t) { h.composer->setPlainText(t); }, false},
      {"plain", plain, [&](const QString& t) { plain->setPlainText(t); }, false},
      {"rich", rich, [&](const QString& t) { rich->setPlainText(t); }, false},
      {"line", line, [&](const QString& t) { line->setText(t); }, true},
      {"field", field, [&](const QString& t) { field->setText(t); }, true},
  };
  struct Case {
    QString text;
    bool multiLine;  // in a field of several paragraphs
  };
  const std::vector<Case> cases{
      {QString(), false},
      {QStringLiteral("one word"), false},
      {QStringLiteral("one\ntwo"), true},
      {QStringLiteral("one") + QChar(0x2028) + QStringLiteral("two"), true},
      {QStringLiteral("one\vtwo"), true},
  };
  using Focus = TranscriptKeyMap::Focus;
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      if (kind.oneLine && c.text.contains(QLatin1Char('\n'))) continue;  // a one-line field takes no paragraphs
      kind.set(c.text);
      const std::string what = std::string(kind.name) + " with \"" + c.text.toStdString() + "\"";
      EXPECT_EQ(TranscriptKeys::focus(kind.widget), c.text.isEmpty() ? Focus::emptyText : Focus::textWithText)
          << what;
      // A tall field counts as multi-line even when empty; a one-line field only by the breaks in its text.
      if (kind.oneLine) {
        EXPECT_EQ(TranscriptKeys::isMultiLine(kind.widget), c.multiLine) << what;
      } else if (c.multiLine) {
        EXPECT_TRUE(TranscriptKeys::isMultiLine(kind.widget)) << what;
      }
    }
  }

  // In the paragraph fields: the caret at the end of "one\ntwo" (7), then at 5, and Ctrl+Down.
  for (const Kind& kind : kinds) {
    if (kind.oneLine) continue;
    kind.set(QStringLiteral("one\ntwo"));
    kind.widget->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), kind.widget) << kind.name;
    for (const int caret : {5, 7}) {
      if (auto* view = qobject_cast<ComposerTextView*>(kind.widget)) view->setCursorPosition(caret);
      if (auto* edit = qobject_cast<QPlainTextEdit*>(kind.widget)) {
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(caret);
        edit->setTextCursor(cursor);
      }
      if (auto* edit = qobject_cast<QTextEdit*>(kind.widget)) {
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(caret);
        edit->setTextCursor(cursor);
      }
      h.list->perform(TranscriptScrollCommand::top);
      h.settle(0.4);
      QTest::keyClick(kind.widget, Qt::Key_Down, Qt::ControlModifier);
      h.settle(0.4);
      if (caret == 7) {
        EXPECT_GT(h.top(), 0) << kind.name << ": Ctrl+Down at the end of the text did not go to the transcript";
      } else {
        EXPECT_EQ(h.top(), 0) << kind.name << ": Ctrl+Down inside the text left the caret";
      }
    }
  }
}

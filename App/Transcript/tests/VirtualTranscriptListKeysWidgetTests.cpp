// The virtual transcript list with the app's transcript keys: the key table's paging keys from the composer, and
// the keyboard's mark in the list.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>

#include <QtCore/QUuid>
#include <QtGui/QTextCursor>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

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

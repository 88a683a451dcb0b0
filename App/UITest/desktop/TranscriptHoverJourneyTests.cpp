// The pointer over a transcript on a real desktop: moved by X input across message bubbles and code blocks, resting
// where a row appears under it, slow and fast, while the list builds and recycles rows under a wheel scroll. Each
// bubble and block shows one copy button while the pointer is over it and none after it left, and the app lives on.

#include <gtest/gtest.h>

#include <QtWidgets/QToolButton>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "App/Services/AppServices.h"
#include "App/Transcript/ChatBubbleRow.h"
#include "App/Transcript/CopyButton.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

class TranscriptHoverJourney : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// Clicks the conversation's sidebar row through the X server and answers its transcript once it shows its rows.
orvek::VirtualTranscriptList* openByPointer(UITestDriver& app, testsupport::RealDesktop& desktop,
                                            const std::string& conversation) {
  if (!desktopjourney::clickConversationRow(app, desktop, conversation)) return nullptr;
  auto* messages = homefeedui::shownMessages(app, conversation, 10, platform::seconds(60));
  return messages ? messages->list() : nullptr;
}

template <typename T>
std::vector<T*> shown(QWidget* in, const QString& name = {}) {
  std::vector<T*> out;
  for (auto* w : in->findChildren<T*>(name)) {
    if (w->isVisible() && !w->visibleRegion().isEmpty()) out.push_back(w);
  }
  return out;
}

// Whether the widget's top strip (where the pointer comes in) lies inside the list's viewport.
bool topInView(orvek::VirtualTranscriptList* list, QWidget* widget) {
  const QRect viewport(list->viewport()->mapToGlobal(QPoint(0, 0)), list->viewport()->size());
  return widget->isVisible() &&
         viewport.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), QSize(widget->width(), std::min(widget->height(), 30))));
}

// Bubble rows that show a copy button, with their top inside the list's viewport.
std::vector<orvek::ChatBubbleRow*> copyableRows(orvek::VirtualTranscriptList* list) {
  std::vector<orvek::ChatBubbleRow*> rows;
  for (auto* row : shown<orvek::ChatBubbleRow>(list)) {
    if (row->fields().showsCopyButton && topInView(list, row)) rows.push_back(row);
  }
  return rows;
}

// The point nearest `widget`'s top left corner (along its top, 2 px down) that the widget itself gets, not an overlay
// over the window's edge.
QPoint topLeftReached(QWidget* widget) {
  for (int x = 1; x < widget->width(); ++x) {
    QWidget* at = QApplication::widgetAt(widget->mapToGlobal(QPoint(x, 2)));
    if (at && (at == widget || widget->isAncestorOf(at))) return {x, 2};
  }
  return {1, 2};
}

// Takes the pointer off the transcript, onto the sidebar's list.
bool pointAway(UITestDriver& app, testsupport::RealDesktop& desktop) {
  auto* sidebar = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  return sidebar && sidebar->isVisible() && desktopjourney::pointAt(app, desktop, sidebar->viewport(), QPoint(20, 20));
}

// A window on the desktop with conv-alpha-1's Markdown replies opened by a click on its sidebar row.
orvek::VirtualTranscriptList* openMarkdownReplies(UITestDriver& app, testsupport::RealDesktop& desktop) {
  if (!desktopjourney::shownOnDesktop(app, desktop)) return nullptr;
  return openByPointer(app, desktop, "conv-alpha-1");
}

// Where the pointer stands and what it is over, beside the row and its copy button, for a failure message.
std::string pointerReport(testsupport::RealDesktop& desktop, orvek::ChatBubbleRow* row) {
  std::string chain;
  for (QWidget* w = QApplication::widgetAt(desktop.pointer()); w; w = w->parentWidget()) {
    chain += std::string(w->metaObject()->className()) + "(" + w->objectName().toStdString() + ") ";
  }
  const QRect global(row->mapToGlobal(QPoint(0, 0)), row->size());
  auto* button = row->copyButton();
  return "under mouse " + std::to_string(row->underMouse()) + ", button " +
         (button ? (button->isHidden() ? "hidden" : "not hidden") : "none") + ", pointer " +
         std::to_string(desktop.pointer().x()) + "," + std::to_string(desktop.pointer().y()) + ", cursor " +
         std::to_string(QCursor::pos().x()) + "," + std::to_string(QCursor::pos().y()) + ", row " +
         homefeedui::rectText(global) + " visible " + std::to_string(row->isVisible()) + ", over " + chain;
}

int copyButtonsIn(QWidget* row) { return int(row->findChildren<orvek::MessageCopyButton*>().size()); }

// Rows brought into view are made over the frames after (blank at their measured height meanwhile, and placed again
// once whole): a walk looks at them once they are, as the user sees them.
bool rowsInViewMade(UITestDriver& app, orvek::VirtualTranscriptList* list) {
  return app.waitUntil([&] { return !homefeedui::partlyMadeRowShown(list); }, platform::seconds(30));
}

TEST_F(TranscriptHoverJourney, EachBubbleShowsOneCopyButtonWhereverThePointerComesIn) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app({"-UITest.MarkdownBodies", "1"});
  auto* list = openMarkdownReplies(app, *desktop);
  ASSERT_NE(list, nullptr);
  // Rest the pointer on the list's top corner, then wheel up and back down: rows are made, shown and parked under a
  // pointer that does not move, at the top left where a new button first stands. The list opens at its end, where a
  // wheel down moves nothing once the last rows are made (on a busy machine, before the first turn), and the rows
  // passed on the way up are made meanwhile and may come out shorter than guessed: the way back down is shorter than
  // the way up, so that each turn has room to move the list.
  ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, list->viewport(), topLeftReached(list->viewport())));
  for (int turn = 0; turn < 6; ++turn) {
    const double before = list->scrollY();
    desktop->wheel(turn < 3 ? 3 : -2);
    ASSERT_TRUE(app.waitUntil([&] { return list->scrollY() != before; }))
        << "the wheel did not scroll, turn " << turn << ", at " << before << " of " << list->bottomOffset()
        << (list->isTailing() ? " (following the end)" : "");
    app.settle();
  }
  list->scrollToRow(list->items().front().id);
  ASSERT_TRUE(rowsInViewMade(app, list));

  std::set<std::string> visited;
  int userRows = 0, agentRows = 0;
  for (int page = 0; page < 8 && (userRows < 2 || agentRows < 2); ++page) {
    for (auto* row : copyableRows(list)) {
      // Into each row at its top left corner (slow: wait for the button), then out of it.
      SCOPED_TRACE(row->fields().isUser ? "user row" : "agent row");
      const QPoint corner = topLeftReached(row);
      EXPECT_LT(corner.x(), 22) << "the corner where a new button stands is out of the pointer's reach";
      ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, row, corner));
      ASSERT_TRUE(app.waitUntil([&] {
        auto* button = row->copyButton();
        return button && button->isVisible();
      })) << "no copy button while the pointer is over the row: " << pointerReport(*desktop, row);
      EXPECT_EQ(copyButtonsIn(row), 1);
      // The button sits in its place for the bubble, not where it was made.
      EXPECT_NE(row->copyButton()->pos(), QPoint(0, 0));
      ASSERT_TRUE(pointAway(app, *desktop));
      ASSERT_TRUE(app.waitUntil([&] { return !row->copyButton()->isVisible(); }))
          << "the copy button stayed after the pointer left";
      (row->fields().isUser ? userRows : agentRows) += 1;
    }
    const double before = list->scrollY();
    desktop->movePointer(list->viewport()->mapToGlobal(QPoint(list->viewport()->width() / 2, 10)));
    desktop->wheel(-4);
    if (!app.waitUntil([&] { return list->scrollY() != before; })) break;
    ASSERT_TRUE(rowsInViewMade(app, list));
  }
  EXPECT_GE(userRows, 1);
  EXPECT_GE(agentRows, 1);

  // Fast: sweep down the viewport without waiting between moves, then while the list scrolls under the pointer.
  const QPoint top = list->viewport()->mapToGlobal(QPoint(3, 0));
  for (int y = 0; y < list->viewport()->height(); y += 7) desktop->movePointer(top + QPoint((y * 13) % 300, y));
  desktop->wheel(5);
  for (int y = list->viewport()->height() - 1; y >= 0; y -= 11) desktop->movePointer(top + QPoint((y * 7) % 200, y));
  desktop->wheel(-5);
  ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, list->viewport(), topLeftReached(list->viewport())));
  app.settle();
  for (auto* row : shown<orvek::ChatBubbleRow>(list)) EXPECT_LE(copyButtonsIn(row), 1);
  app.savePicture("desktop-transcript-hover-" + std::to_string(desktop->screenSize().width()));
}

TEST_F(TranscriptHoverJourney, ACodeBlockShowsOneCopyButtonWhereverThePointerComesIn) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app({"-UITest.MarkdownBodies", "1"});
  auto* list = openMarkdownReplies(app, *desktop);
  ASSERT_NE(list, nullptr);
  // As on a busy machine: a frame makes as little of the rows it brings into view as it can, the rounds after it the
  // rest.
  list->setAheadBudget(std::chrono::nanoseconds(0));
  QWidget* block = nullptr;
  const auto items = list->items();  // a copy: rows may come in while the walk waits
  for (const auto& item : items) {
    list->scrollToRow(item.id);
    ASSERT_TRUE(rowsInViewMade(app, list));
    for (auto* candidate : list->findChildren<QWidget*>(QStringLiteral("markdown-code-block"))) {
      if (candidate->isVisible()) block = candidate;
    }
    if (block) break;
  }
  // Wheeled (over the list, through the server) until the block's top is in the upper half of the view, clear of the
  // controls over the list's foot.
  auto topInUpperHalf = [&] {
    const int top = block->mapTo(list->viewport(), QPoint(0, 0)).y();
    return topInView(list, block) && top < list->viewport()->height() / 2;
  };
  ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, list->viewport(), QPoint(list->viewport()->width() / 2, 5)));
  for (int i = 0; block && i < 60 && !topInUpperHalf(); ++i) {
    const double before = list->scrollY();
    const int top = block->mapTo(list->viewport(), QPoint(0, 0)).y();
    desktop->wheel(top < list->viewport()->height() / 4 ? 1 : -1);
    ASSERT_TRUE(app.waitUntil([&] { return list->scrollY() != before; }));
    ASSERT_TRUE(rowsInViewMade(app, list));
  }
  if (block && !topInUpperHalf()) block = nullptr;
  ASSERT_NE(block, nullptr) << "no reply with a code block among " << list->items().size() << " rows, "
                            << list->findChildren<QWidget*>(QStringLiteral("markdown-code-block")).size() << " made";
  auto copyButtons = [&] { return block->findChildren<QToolButton*>(QStringLiteral("code-copy")); };
  EXPECT_TRUE(copyButtons().empty());
  for (const QPoint at : {topLeftReached(block), QPoint(block->width() / 2, std::min(block->height() / 2, 20)), QPoint(block->width() - 3, 2)}) {
    ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, block, at));
    ASSERT_TRUE(app.waitUntil([&] { return copyButtons().size() == 1 && copyButtons().front()->isVisible(); }))
        << "no copy button over the block at " << at.x() << "," << at.y();
    EXPECT_EQ(copyButtons().front()->geometry().topRight(), QPoint(block->width() - 1, 0));
    ASSERT_TRUE(pointAway(app, *desktop));
    ASSERT_TRUE(app.waitUntil([&] { return !copyButtons().front()->isVisible(); }));
  }
  EXPECT_EQ(copyButtons().size(), 1u);
}

}  // namespace

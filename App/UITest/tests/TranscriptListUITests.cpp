// The transcript list of a conversation of 10,000 messages in fixture mode, opened from the feed: it opens at the
// bottom, pages up from the keyboard, shows the scroll-to-bottom button away from the end, and the button brings it
// back. Pictures of the conversation with the list are saved in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtGui/QAction>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/BoundedText.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

class TranscriptListUITest : public ::testing::Test {
 protected:
  void TearDown() override {
    orvek::uitest::appServices().defaults().removeObject("UITest.BigConversation");
    orvek::uitest::appServices().defaults().removeObject("UITest.HugeBodies");
    orvek::uitest::appServices().defaults().removeObject("UITest.LongMarkdownBodies");
  }
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(TranscriptListUITest, BigConversationPagesAndReturnsToTheBottom) {
  // The fixture's first conversation holds 10,000 messages.
  UITestDriver app({"-UITestBigConversation", "10000"});
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto* sidebar = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  ASSERT_NE(sidebar, nullptr);
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  const std::string conversation = "conv-alpha-1";
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::feedRow(sidebar, conversation) >= 0; }));
  const int row = homefeedui::feedRow(sidebar, conversation);
  sidebar->scrollTo(sidebar->model()->index(row, 0));
  QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {},
                    sidebar->visualRect(sidebar->model()->index(row, 0)).center());

  orvek::VirtualMessageList* messages = nullptr;
  ASSERT_TRUE(app.waitUntil(
      [&] {
        for (auto* candidate : app.window().findChildren<orvek::VirtualMessageList*>()) {
          if (candidate->isVisible()) messages = candidate;
        }
        return messages && messages->list()->items().size() > 5000 && !messages->list()->isOpenWaiting();
      },
      platform::seconds(600)));
  auto* list = messages->list();
  app.settle();
  EXPECT_TRUE(list->isTailing());
  EXPECT_GE(list->scrollY(), list->bottomOffset() - 0.5);
  EXPECT_FALSE(messages->scrollToBottomButton()->isVisible());
  EXPECT_LT(list->liveRowWidgets(), 2 * std::max(list->visibleRowWidgets(), 1) + 2);
  app.savePicture("transcript-list-bottom");

  // Page Up twice from the keyboard: the list leaves the end and the button shows.
  ASSERT_TRUE(app.key(QStringLiteral("transcript-list"), Qt::Key_PageUp));
  ASSERT_TRUE(app.key(QStringLiteral("transcript-list"), Qt::Key_PageUp));
  ASSERT_TRUE(app.waitUntil([&] { return messages->scrollToBottomButton()->isVisible(); }));
  EXPECT_FALSE(list->isTailing());
  EXPECT_LT(list->scrollY(), list->bottomOffset() - 500);
  auto& defaults = orvek::uitest::appServices().defaults();
  for (const char* scheme : {"light", "dark"}) {
    defaults.set("app.colorScheme", std::string(scheme));
    app.settle();
    app.savePicture(std::string("transcript-list-paged-") + scheme);
  }
  defaults.removeObject("app.colorScheme");
  app.settle();

  // The button goes back to the end and resumes following.
  ASSERT_TRUE(app.click(QStringLiteral("message-scroll-to-bottom")));
  ASSERT_TRUE(app.waitUntil([&] { return !messages->scrollToBottomButton()->isVisible(); }));
  EXPECT_TRUE(list->isTailing());
  EXPECT_GE(list->scrollY(), list->bottomOffset() - 0.5);

  // The Chat menu's Scroll to Top and Scroll to Bottom reach the transcript on screen.
  auto* toTop = app.window().findChild<QAction*>(QStringLiteral("menu-scroll-top"));
  auto* toBottom = app.window().findChild<QAction*>(QStringLiteral("menu-scroll-bottom"));
  ASSERT_NE(toTop, nullptr);
  ASSERT_NE(toBottom, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return toTop->isEnabled() && toBottom->isEnabled(); }));
  toTop->trigger();
  ASSERT_TRUE(app.waitUntil([&] { return list->scrollY() < 1.0; }, platform::seconds(30)));
  EXPECT_FALSE(list->isTailing());
  toBottom->trigger();
  ASSERT_TRUE(app.waitUntil([&] { return list->isTailing(); }, platform::seconds(30)));
  EXPECT_GE(list->scrollY(), list->bottomOffset() - 0.5);
}

}  // namespace

namespace {


// A reply with a whole file in a fenced block: the block shows its first lines on its own ground, with the rest
// behind the show-all line at its foot. Pictures at both window sizes, light and dark.
TEST_F(TranscriptListUITest, ALongCodeBlockShowsItsHeadOnItsGroundAndTheRestBehindShowAll) {
  UITestDriver app;
  app.window().resize(1200, 800);
  orvek::uitest::appServices().defaults().set("UITest.HugeBodies", true);
  QWidget* block = homefeedui::openAndFindInRows(app, "conv-alpha-1", [](QWidget* row) -> QWidget* {
    for (auto* found : row->findChildren<QWidget*>(QStringLiteral("markdown-code-block"))) {
      if (found->isVisible() && found->findChild<orvek::ShowAllButton*>(QStringLiteral("show-all-text"))) return found;
    }
    return nullptr;
  });
  ASSERT_NE(block, nullptr);
  auto* showAll = block->findChild<orvek::ShowAllButton*>(QStringLiteral("show-all-text"));
  ASSERT_TRUE(showAll->isVisible());
  // The show-all line stands inside the block, under its last line, as wide as the block's text.
  EXPECT_TRUE(block->rect().contains(showAll->geometry()));
  const auto pieces = qobject_cast<orvek::ChunkedText*>(block)->pieces();
  ASSERT_FALSE(pieces.empty());
  EXPECT_GE(showAll->y(), pieces.back()->geometry().bottom());
  EXPECT_EQ(showAll->x(), pieces.front()->x());
  // Wheeled down to the block's foot, where the show-all line is. The list may make the row's views again while it
  // scrolls, so the line is looked up in the row each time.
  orvek::VirtualTranscriptList* list = nullptr;
  for (QWidget* w = block; w && !list; w = w->parentWidget()) list = qobject_cast<orvek::VirtualTranscriptList*>(w);
  ASSERT_NE(list, nullptr);
  std::string rowID;
  for (const auto& item : list->items()) {
    if (QWidget* row = list->rowWidget(item.id); row && row->isAncestorOf(block)) rowID = item.id;
  }
  ASSERT_FALSE(rowID.empty());
  QWidget* viewport = list->viewport();
  const auto footInView = [&] {
    QWidget* row = list->rowWidget(rowID);
    if (!row) return false;
    for (auto* code : row->findChildren<QWidget*>(QStringLiteral("markdown-code-block"))) {
      auto* foot = code->findChild<orvek::ShowAllButton*>(QStringLiteral("show-all-text"));
      if (foot && foot->isVisible() &&
          viewport->rect().contains(QRect(foot->mapTo(viewport, QPoint(0, 0)), foot->size()))) {
        return true;
      }
    }
    return false;
  };
  for (int i = 0; i < 400 && !footInView(); ++i) {
    const QPointF at = viewport->rect().center();
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    app.settle();
    // What the wheel brings in is made over a few frames; the user sees it once it is.
    ASSERT_TRUE(app.waitUntil([&] { return !homefeedui::partlyMadeRowShown(list); }, platform::seconds(30)));
  }
  ASSERT_TRUE(footInView());
  homefeedui::saveWindowSizePictures(app, "transcript-long-code-block");
}

}  // namespace

namespace {

// The message at the top of the view stays where it is on screen while the user reads above the end of a long
// conversation of real Markdown replies (paragraphs, lists, code, tables, images) and the window's width changes,
// as a window is dragged narrower and wider: every row above re-wraps and gets new heights in batches.
TEST_F(TranscriptListUITest, TheMessageAtTheTopStaysThroughWidthChanges) {
  UITestDriver app({"-UITest.MarkdownBodies", "1", "-UITestBigConversation", "400"});
  app.window().resize(1280, 800);
  auto* messages = homefeedui::openMessages(app, "conv-alpha-1", 300, platform::seconds(120));
  ASSERT_NE(messages, nullptr);
  auto* list = messages->list();
  ASSERT_TRUE(app.waitUntil([&] { return !list->isOpenWaiting(); }));
  const std::string middle = list->items()[list->items().size() / 2].id;
  list->scrollToRow(middle);
  const auto settled = [&] {
    return app.waitUntil([&] { return !list->isSettlingWidth() && !list->premeasureRunning(); }, platform::seconds(30));
  };
  ASSERT_TRUE(settled());
  app.settle();
  ASSERT_FALSE(list->isTailing());
  for (const int width : {900, 1440, 760, 1100, 1920, 820, 1280}) {
    const auto anchor = list->topAnchor();
    ASSERT_TRUE(anchor.has_value());
    const auto onScreen = [&] { return list->rowTop(list->indexOf(anchor->id)) - list->scrollY(); };
    const double before = onScreen();
    app.window().resize(width, 800);
    ASSERT_TRUE(settled());
    app.settle();
    const auto now = list->topAnchor();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->id, anchor->id) << "at " << width << " px";
    EXPECT_NEAR(onScreen(), before, 1.0) << "at " << width << " px the row at the top (" << anchor->id << ") moved";
    EXPECT_FALSE(list->isTailing());
  }
}

}  // namespace

namespace {

// What each frame of the transcript's viewport shows: the text pieces in the row widgets on screen (each with the row
// it is in and its place in that row), and the pieces made since the frame before.
struct PagingFrames {
  orvek::VirtualTranscriptList* list;
  struct Seen {
    QPointer<orvek::SelectableTextView> piece;
    QString row;
    QRect place;
  };
  std::map<const orvek::SelectableTextView*, Seen> seen;
  std::set<const orvek::SelectableTextView*> made;
  int madeSinceLastFrame = 0;
  int mostMadeInAFrame = 0;
  int frames = 0;
  std::vector<std::string> faults;

  explicit PagingFrames(orvek::VirtualTranscriptList* l) : list(l) {}

  // The row widgets standing in the viewport, top to bottom.
  std::vector<QWidget*> rowsOnScreen() const {
    std::vector<QWidget*> rows;
    for (QWidget* child : list->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child == list->keyboardMark() || child->objectName() != QStringLiteral("transcript-row-host")) continue;
      if (child->isVisible() && child->geometry().intersects(list->viewport()->rect())) rows.push_back(child);
    }
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return rows;
  }
  static QString rowOf(QWidget* host) { return host->property("orvek.transcriptRowID").toString(); }

  // Counts the pieces made (in row widgets shown or built ahead) since the last call.
  void countMade() {
    for (QWidget* child : list->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->objectName() != QStringLiteral("transcript-row-host")) continue;
      for (auto* piece : child->findChildren<orvek::SelectableTextView*>()) {
        if (made.insert(piece).second) ++madeSinceLastFrame;
      }
    }
  }
  void startInterval() {
    countMade();
    madeSinceLastFrame = 0;
  }

  // Looks at the frame the list shows now.
  void look() {
    ++frames;
    countMade();
    mostMadeInAFrame = std::max(mostMadeInAFrame, madeSinceLastFrame);
    madeSinceLastFrame = 0;
    const auto rows = rowsOnScreen();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0 && rows[i]->y() < rows[i - 1]->geometry().bottom()) {
        faults.push_back("row " + rowOf(rows[i]).toStdString() + " overlaps the row above it");
      }
      for (auto* piece : rows[i]->findChildren<orvek::SelectableTextView*>()) {
        if (!piece->isVisibleTo(rows[i])) continue;
        const QRect place(piece->mapTo(rows[i], QPoint(0, 0)), piece->size());
        const auto [at, added] = seen.try_emplace(piece, Seen{piece, rowOf(rows[i]), place});
        if (!added && at->second.row == rowOf(rows[i]) && at->second.place != place) {
          faults.push_back("a piece of row " + rowOf(rows[i]).toStdString() + " moved in its row while shown");
          at->second.place = place;
        }
      }
    }
  }
};


// Paging down from the top through long Markdown replies (runs of paragraphs, lists of a hundred items), one frame
// a step: no frame makes a long reply's text whole (a frame's share of
// it at most, the rest in later frames, shown blank at the reply's measured height meanwhile); no frame shows a
// piece of text anywhere in its row but where it stays, nor rows overlapping; and once the pages settle, the
// picture is the one the same rows draw when they are made whole at once.
TEST_F(TranscriptListUITest, PagingDownThroughLongRepliesMakesTheirTextOverFramesAndSettlesOnTheSamePicture) {
  UITestDriver app({"-UITest.LongMarkdownBodies", "1", "-UITestBigConversation", "24"});
  app.window().resize(1200, 800);
  auto* messages = homefeedui::openMessages(app, "conv-alpha-1", 20, platform::seconds(120));
  ASSERT_NE(messages, nullptr);
  auto* list = messages->list();
  ASSERT_TRUE(app.waitUntil([&] { return !list->isOpenWaiting(); }));
  const auto frame = platform::seconds(orvek::TranscriptScrollAnimator::kStepSeconds);
  const auto settled = [&] {
    return app.waitUntil(
        [&] {
          return !list->animator().isRunning() && !list->isSettlingWidth() && !homefeedui::partlyMadeRowShown(list);
        },
        platform::seconds(60), frame);
  };
  // From the composer, as the user reads while writing: Ctrl+Up goes to the top, Page Down a page on.
  ASSERT_TRUE(app.click(QStringLiteral("composer")));
  ASSERT_TRUE(app.key({}, Qt::Key_Up, Qt::ControlModifier));
  ASSERT_TRUE(app.waitUntil([&] { return list->scrollY() < 1.0 && !list->animator().isRunning(); },
                            platform::seconds(30), frame));
  ASSERT_TRUE(settled());

  // The work ahead of need and in a frame given no time, so that each does the least it can however fast the
  // machine is: a reply of tens of pieces is then made over tens of frames.
  list->setAheadBudget(std::chrono::nanoseconds(0));
  PagingFrames frames(list);
  int pages = 0;
  for (; pages < 40 && list->scrollY() < list->bottomOffset() - 0.5; ++pages) {
    frames.startInterval();
    ASSERT_TRUE(app.key({}, Qt::Key_PageDown));
    // Each step of the wait is a frame: the animation's step and the work due by then, then the paint.
    ASSERT_TRUE(app.waitUntil(
        [&] {
          frames.look();
          return !list->animator().isRunning();
        },
        platform::seconds(30), frame));
  }
  // The frames' budget back, so that the rest is made at the app's pace.
  list->setAheadBudget(std::chrono::milliseconds(4));
  ASSERT_TRUE(settled());
  ASSERT_GT(pages, 10);
  ASSERT_GT(frames.frames, pages);
  // The longest reply's pieces, against the most any frame made.
  int longest = 0;
  for (QWidget* row : frames.rowsOnScreen()) {
    longest = std::max(longest, static_cast<int>(row->findChildren<orvek::SelectableTextView*>().size()));
  }
  for (const auto& item : list->items()) {
    if (QWidget* row = list->rowWidget(item.id)) {
      longest = std::max(longest, static_cast<int>(row->findChildren<orvek::SelectableTextView*>().size()));
    }
  }
  ASSERT_GT(longest, 20);
  EXPECT_LT(frames.mostMadeInAFrame, longest / 4)
      << "a frame made " << frames.mostMadeInAFrame << " pieces of text; the longest reply has " << longest;
  EXPECT_TRUE(frames.faults.empty()) << frames.faults.front();

  // Settled: every piece seen in the frames stands where it was seen, and the rows draw what they draw made whole.
  for (const auto& [key, seen] : frames.seen) {
    if (!seen.piece || !seen.piece->isVisible()) continue;
    QWidget* row = list->rowWidget(seen.row.toStdString());
    if (!row || !row->isAncestorOf(seen.piece)) continue;
    EXPECT_EQ(QRect(seen.piece->mapTo(row, QPoint(0, 0)), seen.piece->size()), seen.place)
        << "a piece of row " << seen.row.toStdString() << " was shown elsewhere than it settled";
  }
  auto& scheme = orvek::uitest::appServices().defaults();
  scheme.set("app.colorScheme", std::string("light"));
  ASSERT_TRUE(settled());
  app.settle();
  const QImage paged = list->viewport()->grab().toImage();
  const auto anchor = list->topAnchor();
  app.savePicture("transcript-list-paged-long-replies");
  // The rows drawn anew, each made whole at once: the colour scheme switched and back, as the user does.
  list->setAheadBudget(std::chrono::seconds(10));
  auto& defaults = orvek::uitest::appServices().defaults();
  defaults.set("app.colorScheme", std::string("dark"));
  ASSERT_TRUE(settled());
  defaults.set("app.colorScheme", std::string("light"));
  ASSERT_TRUE(settled());
  app.settle();
  defaults.removeObject("app.colorScheme");
  ASSERT_TRUE(anchor.has_value());
  EXPECT_EQ(list->topAnchor()->id, anchor->id);
  EXPECT_NEAR(list->topAnchor()->offset, anchor->offset, 0.5);
  EXPECT_TRUE(paged == list->viewport()->grab().toImage()) << "the settled picture differs from the rows made whole";
}

}  // namespace

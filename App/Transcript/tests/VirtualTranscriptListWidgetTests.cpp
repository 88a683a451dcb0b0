// The virtual transcript list as a real widget on the offscreen platform, driven on the virtual clock: opening at
// the bottom and following the tail, rows placed at their own heights before the next paint, the reading place kept
// through inserts above, edits, resizes and a new text scale, the place each conversation opens at, and the clicks
// it watches.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QtCore/QString>
#include <QtWidgets/QLabel>

#include "Platform/Widgets/AppEventMonitors.h"
#include "VirtualTranscriptListHarness.h"

using namespace orvek;
using namespace orvek::listfixtures;

TEST(VirtualTranscriptList, OpensAtTheBottomAndAnAppendFollowsTheTail) {
  ListHarness h;
  h.apply(manyRows(200));
  ASSERT_EQ(h.list->items().size(), 202u);
  EXPECT_FALSE(h.list->isOpenWaiting());
  EXPECT_TRUE(h.list->isTailing());
  EXPECT_TRUE(h.atBottom());
  EXPECT_TRUE(h.list->state().isAtBottom.peek());

  auto more = h.rows;
  for (auto& row : manyRows(3, 200)) more.push_back(row);
  const int mutations = h.list->tableMutations();
  h.apply(more);
  EXPECT_EQ(h.list->items().size(), 205u);
  EXPECT_EQ(h.list->items()[203].id, "r202");
  EXPECT_TRUE(h.atBottom());
  EXPECT_GE(h.list->tableMutations(), mutations + 1);
  EXPECT_TRUE(h.list->rowWidget("r202") && h.list->rowWidget("r202")->isVisible());

  // The same input again touches nothing.
  const int before = h.list->tableMutations();
  VirtualTranscriptList::Input same;
  same.conversationID = "c1";
  same.rows = &h.rows;
  same.rowsGeneration = h.generation;
  same.source = &h;
  h.list->applyRows(std::move(same));
  EXPECT_EQ(h.list->tableMutations(), before);

  // Live row widgets stay below twice the rows on screen.
  EXPECT_LT(h.list->liveRowWidgets(), 2 * std::max(h.list->visibleRowWidgets(), 1) + 2);
}

// Rows far taller than their estimate (many short lines) stand at their measured heights in the first frame that
// shows them: when the list opens, after a jump to rows never shown, and after each page of a Page Down.
TEST(VirtualTranscriptList, TheFirstFrameShowsNewRowsAtTheirOwnHeights) {
  std::vector<ChannelMessageRow> rows;
  for (int i = 0; i < 300; ++i) {
    std::string text = "Message " + std::to_string(i);
    for (int k = 0; k < (i % 3 == 0 ? 30 : i % 5); ++k) text += "\nline " + std::to_string(k);
    rows.push_back(groupRow("r" + std::to_string(i), text));
  }
  ListHarness h;
  h.rows = std::move(rows);
  VirtualTranscriptList::Input input;
  input.conversationID = "c1";
  input.rows = &h.rows;
  input.rowsGeneration = ++h.generation;
  input.source = &h;
  h.list->applyRows(std::move(input));
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list)) << "opened";
  h.settle();
  h.list->scrollToRow("r30");
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list)) << "jumped";
  for (int page = 0; page < 5; ++page) {
    h.list->perform(TranscriptScrollCommand::pageDown);
    for (int step = 0; step < 6; ++step) {
      h.vs.advance(0.016);
      EXPECT_TRUE(rowsWhereTheyBelong(*h.list)) << "page " << page << " step " << step;
    }
  }
}

// A row in view whose content grows after it was shown (a parse that landed, an image that loaded) stands at its new
// height, with the rows under it moved down, once the event queue has delivered its layout requests: before the next
// paint, not a turn of the main queue later.
TEST(VirtualTranscriptList, ARowThatGrowsInViewIsPlacedBeforeTheNextPaint) {
  ListHarness h;
  h.apply(manyRows(200));
  h.list->state().scrollToRow("r40");
  h.settle();
  ASSERT_TRUE(rowsWhereTheyBelong(*h.list)) << "before";
  for (const char* id : {"r41", "r40"}) {
    QWidget* row = h.list->rowWidget(id);
    ASSERT_TRUE(row && row->isVisible()) << id;
    QLabel* label = nullptr;
    for (auto* shown : row->findChildren<QLabel*>(QStringLiteral("transcript-plain-group"))) {
      if (shown->isVisible()) label = shown;
    }
    ASSERT_NE(label, nullptr) << id;
    const int before = row->height();
    QString grown = label->text();
    for (int k = 0; k < 12; ++k) grown += QStringLiteral("\nanother line %1").arg(k);
    label->setText(grown);
    // The layout requests climb from the label to the row's host, one delivery of posted events a level.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_GT(row->height(), before + 100) << id;
    EXPECT_TRUE(rowsWhereTheyBelong(*h.list)) << id;
  }
  // The reading place is the row it was: the top row grew downwards.
  ASSERT_TRUE(h.list->topAnchor());
  EXPECT_EQ(h.list->topAnchor()->id, "r40");
}

// A new text scale drops every measured height (rows laid out at the old scale are measured again when shown) and
// the list stays where the reader was: at the bottom while tailing.
TEST(VirtualTranscriptList, ANewTextScaleDropsTheMeasuredHeightsAndKeepsThePlace) {
  ListHarness h;
  h.apply(manyRows(200));
  h.list->state().scrollToRow("r0");
  h.settle();
  ASSERT_NE(h.list->heights().find("r0"), nullptr);
  h.list->state().scrollToBottom();
  h.settle();
  const auto bottomRow = h.list->items()[h.list->items().size() - 2].id;

  VirtualTranscriptList::Input input;
  input.conversationID = "c1";
  input.rows = &h.rows;
  input.rowsGeneration = ++h.generation;
  input.source = &h;
  input.textScale = 1.25;
  h.list->applyRows(std::move(input));
  h.settle();
  EXPECT_EQ(h.list->heights().find("r0"), nullptr) << "a row off screen keeps no height of the old scale";
  EXPECT_NE(h.list->heights().find(bottomRow), nullptr) << "rows on screen are measured again";
  EXPECT_TRUE(h.list->isTailing());
  EXPECT_TRUE(h.atBottom());
}

TEST(VirtualTranscriptList, RowsTheChangeRecordVouchesForAreTakenAsTheyWere) {
  ListHarness h;
  TranscriptRowChanges changes;
  h.changes = &changes;
  h.apply(manyRows(50));
  const auto itemsOf = [](const std::vector<ChannelMessageRow>& rows) { return TranscriptItem::items(rows, {}, {}); };

  auto rows = h.rows;
  rows.push_back(groupRow("r50", "streamed"));
  changes.record(50);
  h.apply(rows);
  EXPECT_EQ(h.list->items(), itemsOf(rows));
  EXPECT_TRUE(h.atBottom());

  // Two changes before the next input: the earlier one, in the middle, bounds what is kept.
  rows[10] = groupRow("r10", "edited in the middle");
  changes.record(10);
  rows.push_back(groupRow("r51", "next"));
  changes.record(51);
  h.apply(rows);
  EXPECT_EQ(h.list->items(), itemsOf(rows));

  // A record the items were not built from vouches for nothing, whatever it claims.
  TranscriptRowChanges other;
  for (int i = 0; i < 5; ++i) other.record(1000);
  h.changes = &other;
  rows[20] = groupRow("r20", "edited again");
  h.apply(rows);
  EXPECT_EQ(h.list->items(), itemsOf(rows));

  // No record: every row is compared.
  h.changes = nullptr;
  rows[30] = groupRow("r30", "edited without a record");
  h.apply(rows);
  EXPECT_EQ(h.list->items(), itemsOf(rows));
}

TEST(VirtualTranscriptList, TheReadingPlaceSurvivesRowsInsertedAboveAndAResize) {
  ListHarness h(700, 500);
  h.apply(manyRows(300));
  h.list->state().scrollToRow("r150");
  h.settle();
  ASSERT_TRUE(h.list->topAnchor());
  EXPECT_EQ(h.list->topAnchor()->id, "r150");
  EXPECT_FALSE(h.list->isTailing());

  // Rows arrive above (older history): the row stays at the top.
  std::vector<ChannelMessageRow> next = manyRows(5, 1000);
  for (const auto& row : h.rows) next.push_back(row);
  h.apply(next);
  ASSERT_TRUE(h.list->topAnchor());
  EXPECT_EQ(h.list->topAnchor()->id, "r150");
  EXPECT_NEAR(h.list->topAnchor()->offset, 0, 1);

  // A narrower window: every row above re-measures, the place holds once the width settles.
  h.window.resize(420, 560);
  h.settle(0.3);
  ASSERT_TRUE(h.list->topAnchor());
  EXPECT_EQ(h.list->topAnchor()->id, "r150");
  EXPECT_NEAR(h.list->topAnchor()->offset, 0, 1);
  EXPECT_FALSE(h.list->isTailing());
}

// The row at the top of the view stays where it is on screen through whatever the list meets while the user reads
// above the end: width changes (every row re-wraps), batches of new heights for rows above and below it, older rows
// arriving above and new ones at the end. A seeded walk of such steps; after each the row at the top is the same row
// at the same place, however far the list's own restores move the scroll offset (the jump log records those moves).
TEST(VirtualTranscriptList, TheRowAtTheTopStaysThroughWidthChangesHeightBatchesAndArrivingRows) {
  ListHarness h(700, 500);
  h.apply(manyRows(260, 100));
  h.list->state().scrollToRow("r230");
  h.settle(0.3);
  ASSERT_FALSE(h.list->isTailing());
  std::mt19937 random(20261230);
  int older = 100;
  int newer = 360;
  for (int step = 0; step < 80 && !HasFailure(); ++step) {
    const auto anchor = h.list->topAnchor();
    ASSERT_TRUE(anchor.has_value()) << "step " << step;
    const auto onScreen = [&] { return h.list->rowTop(h.list->indexOf(anchor->id)) - h.top(); };
    const double before = onScreen();
    const long at = h.list->indexOf(anchor->id);
    std::string what;
    switch (random() % 4) {
      case 0: {
        const int width = 360 + static_cast<int>(random() % 560);
        what = "width " + std::to_string(width);
        h.window.resize(width, h.window.height());
        break;
      }
      case 1: {
        // New texts (new heights) for a few rows on both sides of the one at the top.
        auto next = h.rows;
        for (int k = 0; k < 6; ++k) {
          const auto i = static_cast<std::size_t>(
              std::clamp<long>(at + static_cast<long>(random() % 41) - 20, 0, static_cast<long>(next.size()) - 1));
          if (next[i].id == anchor->id) continue;
          std::string text = "Edited " + std::to_string(step) + ".";
          for (unsigned w = random() % 9; w > 0; --w) text += " A longer line of words that wraps somewhere on its way.";
          next[i] = groupRow(next[i].id, text);
          what += next[i].id + " ";
        }
        what = "new heights for " + what;
        h.apply(next);
        break;
      }
      case 2: {
        std::vector<ChannelMessageRow> next = manyRows(5, older - 5);
        older -= 5;
        for (const auto& row : h.rows) next.push_back(row);
        what = "older rows above";
        h.apply(next);
        break;
      }
      default: {
        auto next = h.rows;
        for (const auto& row : manyRows(3, newer)) next.push_back(row);
        newer += 3;
        what = "rows at the end";
        h.apply(next);
        break;
      }
    }
    h.settle(0.3);
    ASSERT_FALSE(h.list->isTailing()) << "step " << step << ": " << what;
    const auto now = h.list->topAnchor();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->id, anchor->id) << "step " << step << ": " << what;
    EXPECT_NEAR(onScreen(), before, 1.0) << "step " << step << " (" << what << "): " << anchor->id << " moved on screen";
  }
}

TEST(VirtualTranscriptList, AResizeWhileTailingStaysAtTheBottom) {
  ListHarness h;
  h.apply(manyRows(120));
  h.window.resize(380, 460);
  h.settle(0.3);
  EXPECT_TRUE(h.list->isTailing());
  EXPECT_TRUE(h.atBottom());
}

TEST(VirtualTranscriptList, AnotherConversationOpensAtItsSavedRow) {
  ListHarness h;
  h.apply(manyRows(100));
  h.saved = TranscriptPlaceStore::Saved{"x40", false};
  std::vector<ChannelMessageRow> other;
  for (int i = 0; i < 100; ++i) other.push_back(groupRow("x" + std::to_string(i), "other " + std::to_string(i)));
  h.apply(other, "c2");
  ASSERT_TRUE(h.list->topAnchor());
  EXPECT_EQ(h.list->topAnchor()->id, "x40");
  EXPECT_FALSE(h.list->isTailing());

  // An empty conversation waits until its first row.
  h.saved.reset();
  h.apply({}, "c3");
  EXPECT_TRUE(h.list->isOpenWaiting());
  h.apply({groupRow("y0")}, "c3");
  EXPECT_FALSE(h.list->isOpenWaiting());
  EXPECT_TRUE(h.list->isTailing());
}

TEST(VirtualTranscriptList, EachConversationsOpeningPlaceIsNotedOnce) {
  std::vector<std::optional<std::string>> shown;
  ListHarness h(600, 400, [&shown](VirtualTranscriptServices& services) {
    services.openShown = [&shown](const std::optional<std::string>& id) { shown.push_back(id); };
  });
  h.apply({}, "c1");
  EXPECT_TRUE(shown.empty()) << "an empty conversation is not placed yet";
  h.apply(manyRows(20), "c1");
  h.apply(manyRows(21), "c1");
  h.list->state().scrollToRow("r3");
  h.apply(manyRows(6), "c2");
  const std::vector<std::optional<std::string>> expected{"c1", "c2"};
  EXPECT_EQ(shown, expected);
}

TEST(VirtualTranscriptList, ClicksAreWatchedOnlyWhileTheListIsInAShownWindow) {
  platform::AppEventMonitors monitors;
  ListHarness h(600, 400, [&monitors](VirtualTranscriptServices& services) { services.monitors = &monitors; });
  h.apply(manyRows(30));
  EXPECT_TRUE(h.list->watchesClicks());
  EXPECT_EQ(monitors.count(), 1u);

  // Into another window: watched there once shown.
  QWidget other;
  other.resize(600, 400);
  other.show();
  h.list->setParent(&other);
  EXPECT_FALSE(h.list->watchesClicks());
  h.list->show();
  EXPECT_TRUE(h.list->watchesClicks());
  EXPECT_EQ(monitors.count(), 1u);
  // Out of every window; then gone.
  h.list->setParent(nullptr);
  EXPECT_FALSE(h.list->watchesClicks());
  EXPECT_EQ(monitors.count(), 0u);
  h.list->show();
  EXPECT_EQ(monitors.count(), 1u);
  delete h.list;
  h.list = nullptr;
  EXPECT_EQ(monitors.count(), 0u);
}

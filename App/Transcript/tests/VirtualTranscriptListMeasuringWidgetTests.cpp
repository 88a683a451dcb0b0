// The virtual transcript list's rows measured away from the viewport, in its hidden sizer: at the rows' width,
// within the rounds' budget, and at the heights the rows show at.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QtWidgets/QWidget>

#include "App/Transcript/SelectableTextView.h"
#include "VirtualTranscriptListHarness.h"

using namespace orvek;
using namespace orvek::listfixtures;

// A row measured away from the viewport is laid out in the hidden sizer at the width of the list's rows, as it will
// be shown: its text is laid out once, at that width, not first at the sizer's own (narrow) width as well.
TEST(VirtualTranscriptList, RowsMeasuredAwayFromTheViewportAreLaidOutAtTheRowsWidth) {
  LongReplies replies;
  ListHarness h(600, 400, {}, replies.content());
  h.apply(replies.rows);
  QWidget* sizer = h.list->viewport()->findChild<QWidget*>("transcript-sizer");
  ASSERT_TRUE(sizer);
  // A round that leaves a whole reply in the sizer has measured it there.
  const auto measuredInTheSizer = [sizer] {
    return !sizer->findChildren<SelectableTextView*>().isEmpty() && unbuiltPieces(sizer) == 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!measuredInTheSizer() && std::chrono::steady_clock::now() < deadline) {
    h.vs.advance(0.016);
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(measuredInTheSizer()) << "no row was measured away from the viewport";
  QWidget* shown = nullptr;
  for (const auto& item : h.list->items()) {
    QWidget* row = item.kind == TranscriptItem::Kind::row ? h.list->rowWidget(item.id) : nullptr;
    if (row && row->isVisible()) shown = row;
  }
  ASSERT_TRUE(shown);
  EXPECT_EQ(sizer->width(), shown->width());
}

// Measuring rows away from the viewport takes no more of a round than the budget: with none, a round measures one
// row at most, and a long reply's text is made over several rounds before its row is measured; while a scroll
// command animates nothing is measured there. The heights measured are the rows' own, as shown.
TEST(VirtualTranscriptList, MeasuringAwayFromTheViewportKeepsToItsBudgetAndWaitsForAScrollCommand) {
  LongReplies replies;
  ListHarness h(600, 400, {}, replies.content());
  h.list->setAheadBudget(std::chrono::nanoseconds(0));
  h.apply(replies.rows);
  const auto round = [&h] {
    h.vs.advance(0.016);
    QCoreApplication::processEvents();
  };
  // The rows measured that have no row widget: measured in the sizer.
  const auto measuredAway = [&h] {
    std::set<std::string> ids;
    for (const auto& item : h.list->items()) {
      if (item.kind == TranscriptItem::Kind::row && h.list->heights().find(item.id) && !h.list->rowWidget(item.id)) {
        ids.insert(item.id);
      }
    }
    return ids;
  };
  // The list's hidden sizer, where those rows are drawn to be measured.
  QWidget* sizer = h.list->viewport()->findChild<QWidget*>("transcript-sizer");
  ASSERT_TRUE(sizer);
  int unfinishedRounds = 0;  // rounds that left a reply's text unfinished in the sizer
  for (int rounds = 0; rounds < 3000 && measuredAway().size() < 6; ++rounds) {
    const std::size_t before = measuredAway().size();
    const int unbuiltBefore = unbuiltPieces(sizer);
    round();
    const std::size_t after = measuredAway().size();
    ASSERT_LE(after, before + 1) << "more than one row measured in one round";
    if (unbuiltPieces(sizer) > 0) {
      ++unfinishedRounds;
      EXPECT_EQ(after, before) << "a row was measured with pieces of its text still to make";
      if (unbuiltBefore > 0) {
        EXPECT_GE(unbuiltPieces(sizer), unbuiltBefore - 1) << "more than a piece a round";
      }
    }
  }
  ASSERT_GE(measuredAway().size(), 6u);
  EXPECT_GT(unfinishedRounds, 20) << "the replies' texts were made whole in a round";

  // A page up animates: its frames measure nothing away from the viewport.
  h.list->perform(TranscriptScrollCommand::pageUp);
  ASSERT_TRUE(h.list->animator().isRunning());
  for (int step = 0; step < 200 && h.list->animator().isRunning(); ++step) {
    const auto before = measuredAway();
    round();
    for (const std::string& id : measuredAway()) EXPECT_TRUE(before.count(id)) << id << " measured while animating";
  }
  EXPECT_FALSE(h.list->animator().isRunning());

  // The heights measured in the sizer are those the rows show at.
  for (const std::string& id : measuredAway()) {
    const double height = h.list->heights().find(id)->height;
    h.list->setAheadBudget(std::chrono::seconds(10));
    h.list->scrollToRow(id);
    h.settle();
    QWidget* shown = h.list->rowWidget(id);
    ASSERT_TRUE(shown && shown->isVisible()) << id;
    EXPECT_NEAR(shown->height(), height, 1) << id;
  }
}

// Rows measured away from the viewport (in the hidden sizer, one after another in an idle round) get their own
// heights: the height a row has once shown is the one measured for it before.
TEST(VirtualTranscriptList, RowsMeasuredAwayFromTheViewportGetTheirOwnHeights) {
  std::vector<ChannelMessageRow> rows;
  for (int i = 0; i < 120; ++i) {
    std::string text = "Message " + std::to_string(i);
    for (int k = 0; k < (i % 4) * 3; ++k) text += "\nline " + std::to_string(k);
    rows.push_back(groupRow("r" + std::to_string(i), text));
  }
  ListHarness h;
  h.apply(rows);
  h.settle(2.0);  // the premeasuring rounds
  std::vector<std::pair<std::string, double>> measured;
  for (int i = 0; i < 30; ++i) {
    const std::string id = "r" + std::to_string(i);
    ASSERT_EQ(h.list->rowWidget(id), nullptr) << id << " was shown";
    const auto* entry = h.list->heights().find(id);
    ASSERT_NE(entry, nullptr) << id << " was not measured";
    measured.emplace_back(id, entry->height);
  }
  for (const auto& [id, height] : measured) {
    h.list->scrollToRow(id);
    h.settle();
    QWidget* shown = h.list->rowWidget(id);
    ASSERT_TRUE(shown && shown->isVisible()) << id;
    EXPECT_NEAR(shown->height(), height, 1) << id;
  }
}

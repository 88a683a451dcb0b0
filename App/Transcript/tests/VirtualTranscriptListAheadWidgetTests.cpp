// The virtual transcript list's work ahead of the viewport: rows about to come into view prepared and built in idle
// rounds, each round keeping to its budget, and the rows such rounds made shown whole and in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <QtCore/QDeadlineTimer>
#include <QtGui/QImage>
#include <QtGui/QPalette>
#include <QtGui/QTextLine>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/TextSelectionView.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "VirtualTranscriptListHarness.h"

using namespace orvek;
using namespace orvek::listfixtures;

namespace {

// The plain row content, noting the id of each group row it builds in `built`.
TranscriptRowContent contentNotingBuilt(std::vector<std::string>& built) {
  TranscriptRowContent content = plainTranscriptRowContent();
  content.group = [&built, make = content.group](const auto& g, const auto& r, const auto& f, const auto& facts) {
    built.push_back(g.id);
    return make(g, r, f, facts);
  };
  return content;
}

// Whether the row `id` shows with nothing left to make, at the height measured for it, which is its content's.
bool shownWholeAndPlaced(ListHarness& h, const std::string& id) {
  QWidget* row = h.list->rowWidget(id);
  const long index = h.list->indexOf(id);
  if (!row || !row->isVisible() || index < 0 || unbuiltPieces(row) > 0 || h.list->rowsRevealing().count(id)) {
    return false;
  }
  QLayout* layout = row->layout();
  const int content = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(row->width()) : row->height();
  return row->height() == std::lround(h.list->tableHeights()[static_cast<std::size_t>(index)]) &&
         std::abs(content - row->height()) <= 1;
}

}  // namespace

// Rows within two screens of the viewport are handed to the row content to prepare before they come into view, each
// once a version: the rows on screen and those around them, not the far ones; a changed row is prepared again.
TEST(VirtualTranscriptList, RowsAboutToComeIntoViewArePreparedOnceAVersion) {
  std::vector<std::string> prepared;
  TranscriptRowContent content = plainTranscriptRowContent();
  content.prepare = [&prepared](const ChannelMessageRow& row) { prepared.push_back(row.id); };
  ListHarness h(600, 400, {}, std::move(content));
  h.apply(manyRows(200));
  const auto preparedCount = [&prepared](const std::string& id) {
    return std::count(prepared.begin(), prepared.end(), id);
  };
  h.list->state().scrollToRow("r100");
  h.settle();
  const double top = h.list->scrollY();
  const double screen = h.list->viewportHeight();
  for (std::size_t i = 1; i + 1 < h.list->items().size(); ++i) {
    const std::string& id = h.list->items()[i].id;
    const double rowTop = h.list->rowTop(static_cast<long>(i));
    const double rowBottom = rowTop + h.list->tableHeights()[i];
    if (rowBottom > top - screen && rowTop < top + 2 * screen) {
      EXPECT_EQ(preparedCount(id), 1) << id << " near the viewport";
    } else if (rowBottom < top - 3 * screen) {
      EXPECT_EQ(preparedCount(id), 0) << id << " far above the viewport";
    }
  }
  EXPECT_EQ(preparedCount("r0"), 0);

  // The same rows again prepare nothing; a row whose text changed is prepared again.
  const std::size_t before = prepared.size();
  auto next = h.rows;
  h.apply(next);
  EXPECT_EQ(prepared.size(), before);
  next[101] = groupRow("r101", "Message 101, edited.");
  h.apply(next);
  EXPECT_EQ(preparedCount("r101"), 2);
  for (const auto& id : prepared) {
    if (id != "r101") {
      EXPECT_EQ(preparedCount(id), 1) << id;
    }
  }
}

// Rows within half a screen of the viewport get their row widgets in idle rounds, laid out off the visible area: a
// short scroll brings them into view already built, and the rows stand where they belong.
TEST(VirtualTranscriptList, RowsNearTheViewportAreBuiltAheadAndAScrollBringsThemInBuilt) {
  std::vector<std::string> built;
  ListHarness h(600, 400, {}, contentNotingBuilt(built));
  h.apply(manyRows(200));
  h.list->state().scrollToRow("r100");
  h.settle(0.5);  // the idle rounds
  for (const char* ahead : {"r99", "r101"}) {
    EXPECT_TRUE(h.list->rowWidget(ahead) && h.list->rowWidget(ahead)->isVisible()) << ahead;
  }
  for (int step = 0; step < 3; ++step) {
    const std::size_t builds = built.size();
    h.wheel(-120);  // 60 points down
    QCoreApplication::processEvents();
    ASSERT_TRUE(rowsWhereTheyBelong(*h.list)) << step;
    EXPECT_EQ(built.size(), builds) << "a row came into view unbuilt: " << built.back();
  }
  // Far rows have no widgets: the live ones stay below twice the rows on screen.
  EXPECT_LT(h.list->liveRowWidgets(), 2 * std::max(h.list->visibleRowWidgets(), 1) + 2);
}

// An idle round pays for one row's widgets or for laying one out, never both: a row built ahead stays hidden (and
// unmeasured) until a later round shows it off the visible area, and no other row is built meanwhile; a scroll that
// brings it in first shows it where it belongs before the paint, without building it again.
TEST(VirtualTranscriptList, ARowBuiltAheadIsLaidOutInALaterIdleRound) {
  std::vector<std::string> built;
  ListHarness h(600, 400, {}, contentNotingBuilt(built));
  h.apply(manyRows(200));
  h.list->state().scrollToRow("r100");
  QCoreApplication::processEvents();
  const auto round = [&h] {
    h.vs.advance(0.016);
    QCoreApplication::processEvents();
  };
  std::vector<std::string> checked;
  for (int step = 0; step < 16; ++step) {
    const std::size_t before = built.size();
    round();
    ASSERT_LE(built.size(), before + 1) << "more than one row built in one round";
    if (built.size() == before) continue;
    const std::string id = built.back();
    QWidget* row = h.list->rowWidget(id);
    ASSERT_TRUE(row) << id;
    EXPECT_FALSE(row->isVisible()) << id << " was laid out in the round that built it";
    for (int later = 0; later < 4 && !(h.list->rowWidget(id) && h.list->rowWidget(id)->isVisible()); ++later) round();
    EXPECT_EQ(built.size(), before + 1) << "a row built before " << id << " was laid out";
    EXPECT_TRUE(h.list->rowWidget(id) && h.list->rowWidget(id)->isVisible()) << id;
    checked.push_back(id);
  }
  EXPECT_GE(checked.size(), 2u);
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list));

  // A row built and still hidden when a scroll brings it in.
  h.list->state().scrollToRow("r40");
  QCoreApplication::processEvents();
  std::string pending;
  for (int step = 0; step < 8 && pending.empty(); ++step) {
    const std::size_t before = built.size();
    round();
    if (built.size() > before && h.list->rowWidget(built.back()) && !h.list->rowWidget(built.back())->isVisible()) {
      pending = built.back();
    }
  }
  ASSERT_FALSE(pending.empty());
  const std::size_t builds = built.size();
  const auto indexOf = [&h](const std::string& id) {
    const auto& items = h.list->items();
    return std::find_if(items.begin(), items.end(), [&id](const auto& item) { return item.id == id; }) - items.begin();
  };
  const bool above = indexOf(pending) < indexOf("r40");
  for (int k = 0; k < 20 && !(h.list->rowWidget(pending) && h.list->rowWidget(pending)->isVisible()); ++k) {
    h.wheel(above ? 120 : -120);
    QCoreApplication::processEvents();
  }
  QWidget* row = h.list->rowWidget(pending);
  ASSERT_TRUE(row && row->isVisible()) << pending;
  EXPECT_TRUE(row->geometry().intersects(h.list->viewport()->rect())) << pending;
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list));
  EXPECT_EQ(built.size(), builds) << "built again: " << built.back();
}

// An idle round gives the row it builds ahead no more than its budget: with none, the round that builds a long
// reply makes one piece of its text and leaves the rest to later rounds, each of which makes one more (then measures
// one piece); the row stays hidden until it is complete, and no other row is built meanwhile. With a budget the
// same row is made whole in one round. Once the rounds settle every row near the viewport is built, complete and
// where it belongs; a row brought into view before its rounds finished shows complete at once, not built again.
TEST(VirtualTranscriptList, WorkAheadStopsWhenItsBudgetIsSpentAndTheNextRoundsFinishIt) {
  LongReplies replies;
  std::vector<std::string>& built = replies.built;
  const std::vector<ChannelMessageRow>& rows = replies.rows;
  ListHarness h(600, 400, {}, replies.content());
  h.list->setAheadBudget(std::chrono::nanoseconds(0));
  h.apply(rows);
  h.list->state().scrollToRow("r20");
  QCoreApplication::processEvents();
  const auto round = [&h] {
    h.vs.advance(0.016);
    QCoreApplication::processEvents();
  };
  // The rows with a row widget (the rows measured away from the viewport are built in the list's sizer too, and
  // counted in `built`, without one).
  const auto hosted = [&h] {
    std::set<std::string> ids;
    for (const auto& item : h.list->items()) {
      if (h.list->rowWidget(item.id)) ids.insert(item.id);
    }
    return ids;
  };

  // Without a budget: a row a round at most, its text a piece (or a list's row) a round.
  std::string first;
  for (int step = 0; step < 60 && first.empty(); ++step) {
    const auto before = hosted();
    round();
    const auto after = hosted();
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    ASSERT_LE(added.size(), 1u) << "more than one row built in one round";
    if (!added.empty()) first = added.front();
  }
  ASSERT_FALSE(first.empty()) << "no row was built ahead";
  ASSERT_EQ(h.list->rowBuildingAhead(), first);
  QWidget* row = h.list->rowWidget(first);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->isVisible());
  const int left = unbuiltPieces(row);
  EXPECT_GT(left, 20) << "the round that built the row made more than its first piece";
  const long index = h.list->indexOf(first);
  const double estimated = h.list->tableHeights()[static_cast<std::size_t>(index)];
  int rounds = 0;
  int shownAt = -1;
  while (unbuiltPieces(row) > 0 && rounds < 200) {
    const int before = unbuiltPieces(row);
    const auto rowsBefore = hosted();
    const bool wasShown = row->isVisible();
    round();
    ASSERT_EQ(h.list->rowWidget(first), row);
    if (!wasShown && row->isVisible()) {
      // The round that shows it (off the visible area) makes nothing.
      shownAt = rounds;
      EXPECT_EQ(unbuiltPieces(row), before) << "the round that showed the row made pieces too";
    } else {
      EXPECT_GE(unbuiltPieces(row), before - 1) << "more than one piece a round";
      EXPECT_LE(unbuiltPieces(row), before);
    }
    if (row->isVisible() && unbuiltPieces(row) > 0) {
      EXPECT_FALSE(row->geometry().intersects(h.list->viewport()->rect())) << "shown in view with pieces to make";
      EXPECT_EQ(h.list->tableHeights()[static_cast<std::size_t>(index)], estimated) << "measured unfinished";
    }
    const auto rowsAfter = hosted();
    EXPECT_TRUE(std::includes(rowsBefore.begin(), rowsBefore.end(), rowsAfter.begin(), rowsAfter.end()))
        << "another row was built meanwhile";
    ++rounds;
  }
  // Shown off the visible area in the round after the one that built it, so that the pieces the next rounds make
  // are laid out at the width they are shown at.
  EXPECT_EQ(shownAt, 0);
  // Each of the reply's three lists of two items takes a round more, and showing it one.
  EXPECT_EQ(rounds, left + 3 + 1);
  // Complete: measured in the round that completed it, as tall as its content.
  EXPECT_TRUE(row->isVisible());
  EXPECT_TRUE(h.list->rowBuildingAhead().empty());
  EXPECT_EQ(std::lround(h.list->tableHeights()[static_cast<std::size_t>(index)]),
            row->layout()->totalHeightForWidth(row->width()));

  // With a budget a row is made whole in the round that builds it.
  h.list->setAheadBudget(std::chrono::seconds(10));
  h.list->state().scrollToRow("r30");
  QCoreApplication::processEvents();
  std::string next;
  for (int step = 0; step < 60 && next.empty(); ++step) {
    round();
    next = h.list->rowBuildingAhead();
  }
  ASSERT_FALSE(next.empty()) << "no second row was built ahead";
  ASSERT_TRUE(h.list->rowWidget(next));
  EXPECT_FALSE(h.list->rowWidget(next)->isVisible());
  EXPECT_EQ(unbuiltPieces(h.list->rowWidget(next)), 0);

  // The rounds settle with every row near the viewport built, complete and in place.
  h.list->setAheadBudget(std::chrono::nanoseconds(0));
  const auto settledAhead = [&h] {
    if (!h.list->rowBuildingAhead().empty()) return false;
    for (QWidget* child : h.list->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // Parked row widgets (hidden, waiting to be deleted) are not shown again.
      if (child->isVisible() && unbuiltPieces(child) > 0) return false;
    }
    return true;
  };
  // The rows within half a screen of the viewport, and those of them without a shown row widget.
  const auto nearRows = [&h](std::vector<std::string>* unshown) {
    const double reach = h.list->viewportHeight() / 2;
    int near = 0;
    for (long i = 0; i < static_cast<long>(h.list->items().size()); ++i) {
      const double top = h.list->rowTop(i);
      const double bottom = top + h.list->tableHeights()[static_cast<std::size_t>(i)];
      if (bottom <= h.list->scrollY() - reach || top >= h.list->scrollY() + h.list->viewportHeight() + reach) continue;
      const std::string& id = h.list->items()[static_cast<std::size_t>(i)].id;
      QWidget* widget = h.list->rowWidget(id);
      if (!(widget && widget->isVisible())) unshown->push_back(id);
      ++near;
    }
    return near;
  };
  // Each round lets the next row in, until every row near the viewport is built, shown and complete.
  std::vector<std::string> unshown;
  for (int step = 0; step < 4000; ++step) {
    unshown.clear();
    nearRows(&unshown);
    if (settledAhead() && unshown.empty()) break;
    round();
  }
  ASSERT_TRUE(settledAhead());
  // The rows within half a screen of the viewport have their row widgets, shown.
  unshown.clear();
  EXPECT_GE(nearRows(&unshown), 2);
  EXPECT_TRUE(unshown.empty()) << "not shown: " << unshown.front();
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list));

  // A row brought into view while its rounds still have pieces to make shows what its frame made (with no budget,
  // a piece), stays at its measured height while reveal rounds make the rest, and is not built again.
  h.list->state().scrollToRow("r5");
  QCoreApplication::processEvents();
  std::string pending;
  for (int step = 0; step < 60 && pending.empty(); ++step) {
    round();
    const std::string& ahead = h.list->rowBuildingAhead();
    if (!ahead.empty() && h.list->rowWidget(ahead) && unbuiltPieces(h.list->rowWidget(ahead)) > 0) pending = ahead;
  }
  ASSERT_FALSE(pending.empty());
  const std::size_t builds = built.size();
  h.list->state().scrollToRow(pending);
  QCoreApplication::processEvents();
  QWidget* shown = h.list->rowWidget(pending);
  ASSERT_TRUE(shown && shown->isVisible()) << pending;
  EXPECT_TRUE(shown->geometry().intersects(h.list->viewport()->rect()));
  const int height = shown->height();
  for (int step = 0; step < 400 && unbuiltPieces(shown) > 0; ++step) {
    EXPECT_EQ(shown->height(), height) << "a row with pieces still to make changed its height";
    h.vs.advance(0.008);
    QCoreApplication::processEvents();
    ASSERT_EQ(h.list->rowWidget(pending), shown);
  }
  EXPECT_EQ(unbuiltPieces(shown), 0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list));
  EXPECT_EQ(std::count(built.begin() + static_cast<long>(builds), built.end(), pending), 0) << "built again";
}

// Paging down through long replies and back up, frame by frame, with the rows ahead built over several rounds
// (shown off the visible area while they are made), rows brought into view unfinished made by reveal rounds, and
// the rows left behind parked and taken apart: once each page settles, every row in view is where it belongs and
// draws what a list that made each row whole in one go draws for it, at the same height.
TEST(VirtualTranscriptList, PagingThroughLongRepliesSettlesOnTheRowsAListMakingThemWholeShows) {
  LongReplies replies(30);
  LongReplies wholeReplies(30);
  ListHarness whole(600, 400, {}, wholeReplies.content());
  whole.list->setAheadBudget(std::chrono::seconds(10));
  whole.apply(wholeReplies.rows);
  // The row as that list shows it, settled (shown complete at the height measured for it): its picture.
  const auto wholeRow = [&whole](const std::string& id) {
    whole.list->scrollToRow(id);
    QWidget* row = nullptr;
    for (int step = 0; step < 4000 && !shownWholeAndPlaced(whole, id); ++step) {
      whole.vs.advance(0.016);
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (shownWholeAndPlaced(whole, id)) row = whole.list->rowWidget(id);
    return row ? row->grab().toImage() : QImage();
  };
  for (const auto budget : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::milliseconds(2))}) {
    SCOPED_TRACE(budget.count());
    ListHarness h(600, 400, {}, replies.content());
    h.list->setAheadBudget(budget);
    h.apply(replies.rows);
    h.list->scrollToRow("r0");
    const auto frame = [&h] {
      h.vs.advance(0.008);
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // Settled: no scroll running, every row in view shown complete at the height measured for it, no row being
    // built ahead.
    const auto settled = [&h] {
      if (h.list->animator().isRunning() || !h.list->rowsRevealing().empty() || !h.list->rowBuildingAhead().empty()) {
        return false;
      }
      for (const auto& item : h.list->items()) {
        QWidget* row = item.kind == TranscriptItem::Kind::row ? h.list->rowWidget(item.id) : nullptr;
        if (!row || !row->isVisible() || !row->geometry().intersects(h.list->viewport()->rect())) continue;
        if (!shownWholeAndPlaced(h, item.id)) return false;
      }
      return true;
    };
    const auto settle = [&] {
      for (int step = 0; step < 20000 && !settled(); ++step) frame();
      ASSERT_TRUE(settled());
    };
    settle();
    std::set<std::string> compared;
    const auto commands = {TranscriptScrollCommand::pageDown, TranscriptScrollCommand::pageDown,
                           TranscriptScrollCommand::pageDown, TranscriptScrollCommand::pageDown,
                           TranscriptScrollCommand::pageDown, TranscriptScrollCommand::pageDown,
                           TranscriptScrollCommand::pageDown, TranscriptScrollCommand::pageDown,
                           TranscriptScrollCommand::pageUp,   TranscriptScrollCommand::pageUp,
                           TranscriptScrollCommand::pageUp,   TranscriptScrollCommand::pageUp};
    int page = 0;
    for (const auto command : commands) {
      const double before = h.list->scrollY();
      h.list->perform(command);
      settle();
      ++page;
      ASSERT_NE(h.list->scrollY(), before) << "page " << page << " did not move";
      ASSERT_TRUE(rowsWhereTheyBelong(*h.list)) << "page " << page;
      for (const auto& item : h.list->items()) {
        QWidget* row = item.kind == TranscriptItem::Kind::row ? h.list->rowWidget(item.id) : nullptr;
        if (!row || !row->isVisible() || !row->geometry().intersects(h.list->viewport()->rect())) continue;
        const QImage want = wholeRow(item.id);
        ASSERT_FALSE(want.isNull()) << item.id;
        EXPECT_EQ(row->grab().toImage(), want) << item.id << " after page " << page;
        compared.insert(item.id);
      }
    }
    EXPECT_GE(compared.size(), 4u);
  }
}

// Rows in view come first: while a long reply brought into view unfinished is made by the reveal rounds, the idle
// rounds build no row ahead; once it is complete they go on, and the rows settle where they belong.
TEST(VirtualTranscriptList, NoRowIsBuiltAheadWhileARowInViewIsStillBeingMade) {
  LongReplies replies(0);
  replies.oneLongAmongShort(30, 30, false);
  ListHarness h(600, 400, {}, replies.content());
  h.list->setAheadBudget(std::chrono::seconds(10));
  h.apply(replies.rows);
  h.list->scrollToRow("r0");
  h.settle(0.5);
  h.list->scrollToRow("long");
  QCoreApplication::processEvents();
  ASSERT_EQ(h.list->rowsRevealing().count("long"), 1u) << "the long reply was made whole in one frame";
  const auto hosted = [&h] {
    std::set<std::string> ids;
    for (const auto& item : h.list->items()) {
      if (h.list->rowWidget(item.id)) ids.insert(item.id);
    }
    return ids;
  };
  const auto shownFirst = hosted();
  int frames = 0;
  for (; frames < 4000 && !h.list->rowsRevealing().empty(); ++frames) {
    h.vs.advance(0.008);
    QCoreApplication::processEvents();
    ASSERT_TRUE(h.list->rowBuildingAhead().empty()) << "a row was built ahead at frame " << frames;
    const auto now = hosted();
    ASSERT_TRUE(std::includes(shownFirst.begin(), shownFirst.end(), now.begin(), now.end()))
        << "a row was built while the long reply was still being made";
  }
  EXPECT_TRUE(h.list->rowsRevealing().empty());
  EXPECT_GT(frames, 1);
  h.settle(1.0);
  EXPECT_GT(hosted().size(), shownFirst.size()) << "no row was built ahead afterwards";
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list));
}

// Rows walked into view one after another while the scheduler's clock stands still (each placement a frame of its
// own on the steady clock, as a test driving the window makes them): each row brought in is made with the budget a
// frame gives it, not with what the placements before it left, so the rows in view are whole. Their colours then
// change (a palette change draws every hosted row anew) and the idle rounds run: the rows in view keep their heights
// and the row being read stays where it was in the viewport.
TEST(VirtualTranscriptList, RowsWalkedIntoViewAreWholeAndKeepTheirPlaceThroughAPaletteChange) {
  LongReplies replies(0);
  // Replies of a few pieces each, quickly made.
  for (int i = 0; i < 60; ++i) {
    std::string text;
    for (int p = 0; p < 3; ++p) {
      text += "Reply " + std::to_string(i) + ", paragraph " + std::to_string(p) + " has a few words to say.";
      text += p == 1 ? "\n\n```\ncode\n```\n\n" : "\n\n";
    }
    replies.rows.push_back(groupRow("r" + std::to_string(i), text));
    for (const MessageSnapshot& m : replies.rows.back().group()->messages) {
      replies.caches.prewarm(m.displayText(), MessageGroupRules::countedCacheKey(m));
    }
  }
  ListHarness h(600, 400, {}, replies.content());
  h.apply(replies.rows);
  for (int i = 0; i <= 50; ++i) {
    h.list->scrollToRow("r" + std::to_string(i));
    QCoreApplication::processEvents();
  }
  // A row whose making outlasts the frame's budget (a busy machine) may still be finishing: its reveal rounds run with
  // the clock, checked below; the place must hold whatever is unfinished.
  QWidget* read = h.list->rowWidget("r50");
  ASSERT_TRUE(read && read->isVisible());
  const int y = read->y();
  const double top = h.list->scrollY();
  const long readIndex = h.list->indexOf("r50");
  const double readTop = h.list->rowTop(readIndex);
  QPalette palette = h.list->palette();
  palette.setColor(QPalette::Text, Qt::darkBlue);
  h.list->setPalette(palette);
  h.settle(0);
  ASSERT_EQ(h.list->rowWidget("r50"), read);
  EXPECT_EQ(read->y(), y) << "the row being read moved at the palette change";
  h.settle(0.5);
  // The reveal rounds go on, a frame each, until the rows in view are complete.
  for (int frames = 0; frames < 4000 && !h.list->rowsRevealing().empty(); ++frames) {
    h.vs.advance(0.008);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(h.list->rowWidget("r50") ? h.list->rowWidget("r50")->y() : -1, y) << "moved once the rounds ran";
  EXPECT_TRUE(h.list->rowsRevealing().empty()) << "rows in view left unfinished: " << h.list->rowsRevealing().size();
  // The rows above that the walk passed while partly made (a busy machine) are measured by the idle rounds: the
  // position moves with the document above the row read, and by nothing else.
  EXPECT_DOUBLE_EQ(h.list->scrollY() - top, h.list->rowTop(readIndex) - readTop);
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list));
}

namespace {

// A reply of 300 paragraphs with a list of two items after every tenth: its plain text is drawn in a few pieces,
// its parse in hundreds.
std::string longReplyText() {
  std::string text;
  for (int p = 0; p < 300; ++p) {
    text += "Paragraph " + std::to_string(p) + " of the long reply, with words enough to wrap once or twice in a "
            "bubble of the list's width.\n\n";
    if (p % 10 == 5) text += "- one\n- two\n\n";
  }
  return text;
}

// Holds the background repair's worker (which makes the parses one at a time, in the order asked) until `release`,
// so that the parses asked meanwhile land after the rows that asked for them were made and shown. Meanwhile the
// list's frames do not wait for the worker; from the release on they do again, so that a parse made lands in the
// frame after it was asked for.
struct RepairHeld {
  ListHarness& h;
  std::promise<void> released;
  bool done = false;
  RepairHeld(ListHarness& harness, LongReplies& replies) : h(harness) {
    h.vs.setWaitsForExecutors(false);
    replies.caches.repair.enqueue("held", [held = released.get_future().share()] { held.wait(); });
  }
  ~RepairHeld() { release(); }
  void release() {
    if (done) return;
    done = true;
    released.set_value();
    h.vs.setWaitsForExecutors(true);
  }
};

// One frame of the list: the clock on by 8 ms, the main queue's work, what was discarded deleted.
void listFrame(ListHarness& h) {
  h.vs.advance(0.008);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Frames until the row `id` shows with nothing left to make, placed at the height measured for it, and no row in
// view is being finished.
void framesUntilShownWhole(ListHarness& h, const std::string& id) {
  for (int i = 0; i < 4000 && !(shownWholeAndPlaced(h, id) && h.list->rowsRevealing().empty()); ++i) listFrame(h);
}

// Frames until the long reply's parse has landed in its shown row and the render it causes ran: its text then draws
// blocks of the parse (more pieces than its plain text's, or stand-ins for them). False when it never lands.
bool framesUntilTheParseLands(ListHarness& h, LongReplies& replies, const std::string& text) {
  const QDeadlineTimer guard(std::chrono::seconds(60));
  const auto reply = std::find_if(replies.rows.begin(), replies.rows.end(), [](const auto& r) { return r.id == "long"; });
  const std::string key = MarkdownCaches::topKey(text, MessageGroupRules::countedCacheKey(reply->group()->messages.front()));
  while (!guard.hasExpired()) {
    listFrame(h);
    QWidget* row = h.list->rowWidget("long");
    auto* view = row ? row->findChild<FormattedTextView*>() : nullptr;
    const auto parsed = replies.caches.blocks.segmentStore.value(key);
    if (view && parsed && *parsed && (unbuiltPieces(row) > 0 || view->findChildren<QWidget*>().size() > 400)) return true;
  }
  return false;
}

}  // namespace

// A long reply whose parse lands after its row was shown (its plain text drawn meanwhile): the render the landing
// causes makes only what the budget lets, and the row stands at the height it was shown at, the rows around it in
// their places, while reveal rounds make the rest a piece a frame; once complete it is measured, the row above it
// stays where it was on screen, and the row draws what a row built from the parse at once draws, at the same height.
TEST(VirtualTranscriptList, AReplyWhoseParseLandsAfterItIsShownIsFinishedOverFramesInPlace) {
  const std::string text = longReplyText();
  LongReplies replies(0);
  replies.oneLongAmongShort(30, 30, text, /*longParsed=*/false);
  ListHarness h(600, 400, {}, replies.content());
  RepairHeld held(h, replies);
  h.list->setAheadBudget(std::chrono::nanoseconds(0));
  h.apply(replies.rows);
  // The width settled (the scroll bar came with the rows) before the reply is met.
  for (int i = 0; i < 400 && h.list->isSettlingWidth(); ++i) listFrame(h);
  ASSERT_FALSE(h.list->isSettlingWidth());
  // Two short rows above it at the top of the viewport; its plain text shown, measured and placed.
  h.list->scrollToRow("r27");
  // Its plain text made (a few lines a frame), measured and placed.
  framesUntilShownWhole(h, "long");
  QWidget* row = h.list->rowWidget("long");
  QWidget* above = h.list->rowWidget("r27");
  ASSERT_TRUE(row && row->isVisible() && above && above->isVisible());
  ASSERT_TRUE(row->geometry().intersects(h.list->viewport()->rect()));
  ASSERT_EQ(unbuiltPieces(row), 0);
  ASSERT_TRUE(rowsWhereTheyBelong(*h.list));
  const int aboveY = above->y();
  const int rowY = row->y();
  const int shownHeight = row->height();

  held.release();
  ASSERT_TRUE(framesUntilTheParseLands(h, replies, text)) << "the long reply's parse never landed";
  ASSERT_EQ(h.list->rowWidget("long"), row);
  EXPECT_EQ(h.list->rowsRevealing().count("long"), 1u) << "the landing made the whole reply in one frame";
  const int left = unbuiltPieces(row);
  EXPECT_GT(left, 100);
  int frames = 0;
  for (; frames < 4000 && unbuiltPieces(row) > 0; ++frames) {
    ASSERT_EQ(row->height(), shownHeight) << "frame " << frames << ": the unfinished row changed its height";
    ASSERT_EQ(row->y(), rowY) << "frame " << frames;
    ASSERT_EQ(above->y(), aboveY) << "frame " << frames;
    const int before = unbuiltPieces(row);
    listFrame(h);
    ASSERT_EQ(h.list->rowWidget("long"), row);
    EXPECT_GE(unbuiltPieces(row), before - 1) << "more than one piece in frame " << frames;
  }
  EXPECT_EQ(unbuiltPieces(row), 0);
  EXPECT_GT(frames, left / 2) << "the rest was made in a few frames";
  // Complete: measured and placed by the round that finds it so.
  for (int i = 0; i < 4000 && !shownWholeAndPlaced(h, "long"); ++i) listFrame(h);
  EXPECT_TRUE(shownWholeAndPlaced(h, "long"));
  EXPECT_TRUE(h.list->rowsRevealing().empty());
  EXPECT_EQ(above->y(), aboveY) << "the place read moved";
  EXPECT_EQ(row->y(), rowY);
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list));

  // The same reply parsed before its row was made, made whole at once.
  LongReplies parsed(0);
  parsed.oneLongAmongShort(30, 30, text);
  ListHarness whole(600, 400, {}, parsed.content());
  whole.list->setAheadBudget(std::chrono::seconds(10));
  whole.apply(parsed.rows);
  whole.list->scrollToRow("long");
  framesUntilShownWhole(whole, "long");
  QWidget* wholeRow = whole.list->rowWidget("long");
  ASSERT_TRUE(wholeRow && wholeRow->isVisible());
  ASSERT_TRUE(shownWholeAndPlaced(whole, "long"));
  EXPECT_EQ(row->height(), wholeRow->height());
  EXPECT_EQ(h.list->tableHeights()[static_cast<std::size_t>(h.list->indexOf("long"))],
            whole.list->tableHeights()[static_cast<std::size_t>(whole.list->indexOf("long"))]);
  EXPECT_EQ(row->grab().toImage(), wholeRow->grab().toImage());
}

// A selection dragged in a long reply while its rows are still being made after its parse landed selects the text
// under the pointer, and holds through the rounds that finish the row; Select All on the finished row then copies
// the whole reply.
TEST(VirtualTranscriptList, ASelectionInAReplyStillBeingFinishedHolds) {
  const std::string text = longReplyText();
  platform::AppEventMonitors monitors;
  LongReplies replies(0);
  replies.context->monitors = &monitors;
  replies.oneLongAmongShort(30, 30, text, /*longParsed=*/false);
  ListHarness h(600, 400, [&monitors](VirtualTranscriptServices& s) { s.monitors = &monitors; }, replies.content());
  replies.context->cards.scheduler = &h.vs;
  RepairHeld held(h, replies);
  h.list->setAheadBudget(std::chrono::nanoseconds(0));
  h.apply(replies.rows);
  h.list->scrollToRow("long");
  framesUntilShownWhole(h, "long");
  ASSERT_TRUE(h.list->rowWidget("long") && h.list->rowWidget("long")->isVisible());
  ASSERT_EQ(unbuiltPieces(h.list->rowWidget("long")), 0);
  held.release();
  ASSERT_TRUE(framesUntilTheParseLands(h, replies, text)) << "the long reply's parse never landed";
  QWidget* row = h.list->rowWidget("long");
  ASSERT_TRUE(row);
  ASSERT_GT(unbuiltPieces(row), 0);
  auto* selection = row->findChild<TextSelectionView*>();
  ASSERT_TRUE(selection);
  // The first paragraph's piece, drawn already.
  SelectableTextView* first = nullptr;
  for (SelectableTextView* piece : row->findChildren<SelectableTextView*>()) {
    if (piece->isVisible() && piece->text().startsWith(QStringLiteral("Paragraph 0 "))) first = piece;
  }
  ASSERT_TRUE(first);
  const QTextLine line = first->textLayout().lineAt(0);
  const int y = static_cast<int>(line.y() + line.height() / 2);
  QTest::mousePress(first, Qt::LeftButton, {}, QPoint(1, y));
  QTest::mouseMove(first, QPoint(first->width() / 2, y));
  QTest::mouseRelease(first, Qt::LeftButton, {}, QPoint(first->width() / 2, y));
  const std::optional<QString> selected = selection->selectedText();
  ASSERT_TRUE(selected);
  EXPECT_TRUE(selected->startsWith(QStringLiteral("Paragraph 0 of"))) << selected->toStdString();
  EXPECT_TRUE(QString::fromStdString(text).startsWith(*selected)) << selected->toStdString();
  for (int frames = 0; frames < 4000 && unbuiltPieces(row) > 0; ++frames) {
    listFrame(h);
    ASSERT_EQ(h.list->rowWidget("long"), row);
  }
  EXPECT_EQ(unbuiltPieces(row), 0);
  EXPECT_EQ(selection->selectedText(), selected) << "the selection changed while the row was finished";
}

// The virtual transcript list as a real widget on the offscreen platform, driven on the virtual clock: following the
// tail, keeping the reading place through inserts above and resizes, the knob drag, wheel scrolling and the keys.

#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>

#include <algorithm>
#include <cmath>

#include <QtCore/QPointer>
#include <QtGui/QPaintEvent>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QVBoxLayout>

#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/TranscriptKeys.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "TranscriptListFixtures.h"
#include "ViewportPaints.h"
#include "Platform/Logging.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Widgets/AppEventMonitors.h"

using namespace orvek;
using orvek::listfixtures::groupRow;
using orvek::listfixtures::manyRows;
using orvek::listfixtures::ViewportPaints;

namespace {

struct ListHarness {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  CommittedRowHeightCache cache;
  std::optional<TranscriptPlaceStore::Saved> saved;
  std::vector<std::pair<std::optional<std::string>, bool>> saves;
  QWidget window;
  QPlainTextEdit* composer = nullptr;
  VirtualTranscriptList* list = nullptr;
  std::int64_t generation = 0;
  std::vector<ChannelMessageRow> rows;
  const TranscriptRowChanges* changes = nullptr;  // handed with every input when set

  // `configure` may add services to the list's.
  explicit ListHarness(int width = 600, int height = 400,
                       const std::function<void(VirtualTranscriptServices&)>& configure = {},
                       std::optional<TranscriptRowContent> content = std::nullopt) {
    TranscriptPlaceStore place;
    place.saved = [this] { return saved; };
    place.save = [this](const std::optional<std::string>& row, bool pinned) { saves.emplace_back(row, pinned); };
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    VirtualTranscriptServices services{&vs, &cache, nullptr};
    if (configure) configure(services);
    list = new VirtualTranscriptList(std::move(services), std::move(place),
                                     content ? std::move(*content) : plainTranscriptRowContent(), nullptr, nullptr,
                                     &window);
    layout->addWidget(list, 1);
    composer = new QPlainTextEdit(&window);
    composer->setObjectName("composer");
    composer->setFixedHeight(60);
    layout->addWidget(composer);
    window.resize(width, height + 60);
    window.show();
    settle();
  }

  void apply(std::vector<ChannelMessageRow> next, const std::string& conversation = "c1") {
    rows = std::move(next);
    VirtualTranscriptList::Input input;
    input.conversationID = conversation;
    input.rows = &rows;
    input.rowsGeneration = ++generation;
    input.source = this;
    input.changes = changes;
    list->applyRows(std::move(input));
    settle();
  }

  // Runs the queued main-queue work and the flushes it causes.
  void settle(double seconds = 0.02) {
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::processEvents();
      vs.advance(seconds / 4);
    }
    QCoreApplication::processEvents();
  }

  double top() const { return list->scrollY(); }
  bool atBottom() const { return list->scrollY() >= list->bottomOffset() - 0.5; }
  void wheel(int angle, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    QWidget* viewport = list->viewport();
    const QPointF at = viewport->rect().center();
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier, phase,
                      false);
    QApplication::sendEvent(viewport, &event);
  }
};

}  // namespace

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

// Whether every row widget in view stands at its own measured height, each one right under the one before it: what
// the next painted frame shows.
::testing::AssertionResult rowsWhereTheyBelong(VirtualTranscriptList& list) {
  std::vector<QWidget*> shown;
  for (QWidget* child : list.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child == list.keyboardMark()) continue;  // drawn over the rows, not one of them
    if (child->isVisible() && child->geometry().intersects(list.viewport()->rect())) shown.push_back(child);
  }
  if (shown.empty()) return ::testing::AssertionFailure() << "no row in view";
  std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  for (std::size_t i = 0; i < shown.size(); ++i) {
    QWidget* row = shown[i];
    QLayout* layout = row->layout();
    const int content =
        layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(row->width()) : row->height();
    if (std::abs(content - row->height()) > 1) {
      return ::testing::AssertionFailure() << "a row at y " << row->y() << " is " << row->height()
                                           << " px tall, its content " << content;
    }
    if (i > 0 && row->y() != shown[i - 1]->geometry().bottom() + 1) {
      return ::testing::AssertionFailure() << "a row at y " << row->y() << " does not follow the row above (ends at "
                                           << shown[i - 1]->geometry().bottom() << ")";
    }
  }
  return ::testing::AssertionSuccess();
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
  TranscriptRowContent content = plainTranscriptRowContent();
  content.group = [&built, make = content.group](const auto& g, const auto& r, const auto& f, const auto& facts) {
    built.push_back(g.id);
    return make(g, r, f, facts);
  };
  ListHarness h(600, 400, {}, std::move(content));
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
  TranscriptRowContent content = plainTranscriptRowContent();
  content.group = [&built, make = content.group](const auto& g, const auto& r, const auto& f, const auto& facts) {
    built.push_back(g.id);
    return make(g, r, f, facts);
  };
  ListHarness h(600, 400, {}, std::move(content));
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

// The pieces that the texts of a row's widget have still to make.
int unbuiltPieces(QWidget* row) {
  int unbuilt = 0;
  for (FormattedTextView* text : row->findChildren<FormattedTextView*>()) unbuilt += text->unbuiltPieces();
  return unbuilt;
}

// Long replies of many pieces (paragraphs, lists, code) in the app's message group views, parsed as the model's
// background formatting leaves them; the group views built are counted in `built` (in row widgets and in the list's
// sizer alike).
struct LongReplies {
  platform::VirtualScheduler cacheClock;
  MarkdownCaches caches{cacheClock};
  ToolCallCaches tools;
  std::shared_ptr<MessageGroupContext> context = std::make_shared<MessageGroupContext>();
  std::vector<std::string> built;
  std::vector<ChannelMessageRow> rows;

  explicit LongReplies(int count = 40) {
    context->caches = &caches;
    context->tools.caches = &tools;
    for (int i = 0; i < count; ++i) {
      std::string text;
      for (int p = 0; p < 24; ++p) {
        text += "Reply " + std::to_string(i) + ", paragraph " + std::to_string(p) + " has a few words to say.";
        text += p % 7 == 3 ? "\n\n- one\n- two\n\n" : p % 11 == 5 ? "\n\n```\ncode\n```\n\n" : "\n\n";
      }
      rows.push_back(groupRow("r" + std::to_string(i), text));
      for (const MessageSnapshot& m : rows.back().group()->messages) {
        caches.prewarm(m.displayText(), MessageGroupRules::countedCacheKey(m));
      }
    }
  }
  // `before` short replies, one of 1,600 paragraphs ("long"; with a list of two items after every tenth when `lists`),
  // then `after` short ones, parsed as the model's background formatting leaves them.
  void oneLongAmongShort(int before, int after, bool lists) {
    std::string text;
    for (int p = 0; p < 1600; ++p) {
      text += "Paragraph " + std::to_string(p) + " of the long reply.\n\n";
      if (lists && p % 10 == 5) text += "- one\n- two\n\n";
    }
    for (int i = 0; i < before; ++i) rows.push_back(groupRow("r" + std::to_string(i), "A short reply."));
    rows.push_back(groupRow("long", text));
    for (int i = before; i < before + after; ++i) rows.push_back(groupRow("r" + std::to_string(i), "A short reply."));
    for (const auto& row : rows) {
      for (const MessageSnapshot& m : row.group()->messages) {
        caches.prewarm(m.displayText(), MessageGroupRules::countedCacheKey(m));
      }
    }
  }
  TranscriptRowContent content() {
    TranscriptRowContent c = messageGroupRowContent(context);
    c.group = [this, make = c.group](const auto& g, const auto& r, const auto& f, const auto& facts) {
      built.push_back(g.id);
      return make(g, r, f, facts);
    };
    return c;
  }
};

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
  // Each round lets the next row in; the rounds settle when a few in a row found nothing to build.
  for (int step = 0, quiet = 0; step < 4000 && quiet < 8; ++step) {
    const auto before = hosted();
    round();
    quiet = settledAhead() && hosted() == before ? quiet + 1 : 0;
  }
  ASSERT_TRUE(settledAhead());
  // The rows within half a screen of the viewport have their row widgets, shown.
  const double reach = h.list->viewportHeight() / 2;
  int near = 0;
  for (long i = 0; i < static_cast<long>(h.list->items().size()); ++i) {
    const double top = h.list->rowTop(i);
    const double bottom = top + h.list->tableHeights()[static_cast<std::size_t>(i)];
    if (bottom <= h.list->scrollY() - reach || top >= h.list->scrollY() + h.list->viewportHeight() + reach) continue;
    const std::string& id = h.list->items()[static_cast<std::size_t>(i)].id;
    QWidget* widget = h.list->rowWidget(id);
    EXPECT_TRUE(widget && widget->isVisible()) << id;
    ++near;
  }
  EXPECT_GE(near, 2);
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
  // The row as that list shows it, settled: its picture and height.
  const auto wholeRow = [&whole](const std::string& id) {
    whole.list->scrollToRow(id);
    for (int step = 0; step < 200; ++step) {
      whole.vs.advance(0.016);
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QWidget* row = whole.list->rowWidget(id);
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
    // Settled: no scroll running, no row in view unfinished, no row being built ahead, for a few frames in a row.
    const auto settle = [&] {
      for (int step = 0, quiet = 0; step < 20000 && quiet < 8; ++step) {
        frame();
        const bool still = !h.list->animator().isRunning() && h.list->rowsRevealing().empty() &&
                           h.list->rowBuildingAhead().empty();
        quiet = still ? quiet + 1 : 0;
      }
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

// A short scroll moves what the viewport showed and paints only the strip it brings into view, not every shown row
// again; the rows stand where they belong.
TEST(VirtualTranscriptList, AShortScrollPaintsOnlyTheStripItBringsIntoView) {
  ListHarness h;
  h.apply(manyRows(200));
  h.list->state().scrollToRow("r100");
  h.settle();
  const double before = h.top();
  ViewportPaints paints(h.list->viewport());
  h.wheel(-120);  // 60 points down
  h.settle();  // the frames of the scroll (the wheel's live scroll is still on)
  ASSERT_NEAR(h.top(), before + 60, 1);
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list));
  const QRect bounds = paints.painted.boundingRect() & h.list->viewport()->rect();
  EXPECT_GE(bounds.top(), h.list->viewport()->height() - 60 - 2) << "painted above the strip brought in";
  EXPECT_LE(bounds.height(), 62);
}

// Following the end, an appended row far taller than its estimate (many short lines) is measured before the follow
// scrolls: the list scrolls once, to its measured bottom, moving what the viewport painted of the rows above, and the
// frame paints the new row (and the footer under it), not the rows that were on screen.
// The shown rows with a row "tall" of `lines` short lines after them.
std::vector<ChannelMessageRow> withTallRowAppended(std::vector<ChannelMessageRow> rows, int lines) {
  std::string text = "Appended";
  for (int k = 0; k < lines; ++k) text += "\nline " + std::to_string(k);
  rows.push_back(groupRow("tall", text));
  return rows;
}

TEST(VirtualTranscriptList, AnAppendFollowedPaintsOnlyTheNewRow) {
  ListHarness h;
  h.apply(manyRows(200));
  ASSERT_TRUE(h.atBottom());
  const auto more = withTallRowAppended(h.rows, 8);
  ViewportPaints paints(h.list->viewport());
  h.apply(more);
  ASSERT_TRUE(h.atBottom());
  QWidget* added = h.list->rowWidget("tall");
  ASSERT_TRUE(added && added->isVisible());
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list));
  const int viewport = h.list->viewport()->height();
  ASSERT_LT(added->height(), viewport / 2);
  const QRect bounds = paints.painted.boundingRect() & h.list->viewport()->rect();
  EXPECT_GE(bounds.top(), added->y()) << "painted rows that were on screen (the new row is " << added->height()
                                      << " px tall)";
  // What the window shows (the moved pixels and the painted row) is what the viewport paints when drawn anew.
  QWidget* area = h.list->viewport();
  const QImage shown = area->screen()
                           ->grabWindow(h.window.winId(), area->mapTo(&h.window, QPoint(0, 0)).x(),
                                        area->mapTo(&h.window, QPoint(0, 0)).y(), area->width(), area->height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  const QImage fresh = area->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), fresh.size());
  int inked = 0;  // the new row's pixels off the ground: its text was drawn
  for (int y = added->y(); y <= added->geometry().bottom() && y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) inked += shown.pixel(x, y) != shown.pixel(0, 0) ? 1 : 0;
  }
  ASSERT_GT(inked, 50) << "no text in the new row";
  EXPECT_TRUE(shown == fresh) << "the window shows other pixels than the viewport draws";
}

// An appended row taller than the viewport takes the whole of it: the rows that were on screen are parked where they
// stood, and the idle rounds that delete them leave the viewport as it was painted (a widget deleted where it last
// stood has Qt paint that area again, hidden or not).
TEST(VirtualTranscriptList, RowHostsParkedByAnAppendGoWithoutPaintingTheViewportAgain) {
  ListHarness h;
  h.apply(manyRows(200));
  ASSERT_TRUE(h.atBottom());
  h.apply(withTallRowAppended(h.rows, 60));
  h.settle(0);
  ASSERT_TRUE(h.atBottom());
  QWidget* added = h.list->rowWidget("tall");
  ASSERT_TRUE(added && added->isVisible());
  ASSERT_GT(added->height(), h.list->viewport()->height());
  ASSERT_GT(h.list->liveRowWidgets(), h.list->visibleRowWidgets()) << "no row host was parked";
  ViewportPaints paints(h.list->viewport());
  for (int round = 0; round < 10; ++round) {
    h.settle(0.05);  // idle rounds
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_LT(h.list->liveRowWidgets(), 4) << "the idle rounds did not delete the parked hosts";
  EXPECT_TRUE(paints.painted.isEmpty()) << "the idle rounds painted " << paints.painted.boundingRect().height()
                                        << " px of the viewport again";
}

// Whether every row shown in the viewport shows its own text (and nothing of a row it showed before).
::testing::AssertionResult rowsShowTheirOwnText(VirtualTranscriptList& list) {
  int shown = 0;
  for (QWidget* host : list.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QString id = host->property("orvek.transcriptRowID").toString();
    if (!host->isVisible() || !id.startsWith(QLatin1Char('r'))) continue;
    ++shown;
    QStringList texts;
    for (QLabel* label : host->findChildren<QLabel*>()) {
      if (label->isVisibleTo(host)) texts << label->text();
    }
    const QString own = QStringLiteral("Message %1.").arg(id.mid(1));
    if (texts.size() != 1 || !texts.front().startsWith(own)) {
      return ::testing::AssertionFailure() << "row " << id.toStdString() << " shows " << texts.join(" | ").toStdString();
    }
  }
  if (shown == 0) return ::testing::AssertionFailure() << "no row shown";
  return ::testing::AssertionSuccess();
}

// A row's host that leaves the rows kept built is parked, hidden, and an idle round deletes it with the views of the
// row it showed (so a frame that needs a host does not pay for deleting them); when rows need hosts faster than the
// idle rounds run, parked hosts are taken again and show only their new row.
TEST(VirtualTranscriptList, AParkedRowHostIsDeletedWithItsContentInAnIdleRound) {
  ListHarness h;
  h.apply(manyRows(200));
  QPointer<QWidget> host = h.list->rowWidget("r199");
  ASSERT_TRUE(host);
  QPointer<QLabel> content = host->findChild<QLabel*>(QStringLiteral("transcript-plain-group"));
  ASSERT_TRUE(content && content->text().startsWith(QStringLiteral("Message 199.")));

  h.list->scrollToRow("r0");
  QCoreApplication::processEvents();
  EXPECT_FALSE(h.list->rowWidget("r199"));
  EXPECT_TRUE(rowsShowTheirOwnText(*h.list));
  h.settle(0.2);  // idle rounds
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // back in the event loop
  EXPECT_FALSE(content) << "the views of a row scrolled away outlived the idle rounds";
  EXPECT_FALSE(host);
  EXPECT_LT(h.list->liveRowWidgets(), 2 * std::max(h.list->visibleRowWidgets(), 1) + 2);

  // Jumps with no idle round between them: the rows take parked hosts again.
  for (const char* row : {"r40", "r80", "r120", "r160", "r20", "r100", "r60", "r140"}) {
    h.list->scrollToRow(row);
    QCoreApplication::processEvents();
    ASSERT_TRUE(rowsShowTheirOwnText(*h.list)) << row;
  }
  h.settle(0.2);
  EXPECT_TRUE(rowsShowTheirOwnText(*h.list));
  EXPECT_LT(h.list->liveRowWidgets(), 2 * std::max(h.list->visibleRowWidgets(), 1) + 2);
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
  EXPECT_EQ(h.list->rowWidget("r50") ? h.list->rowWidget("r50")->y() : -1, y) << "moved once the rounds ran";
  EXPECT_TRUE(h.list->rowsRevealing().empty()) << "rows in view left unfinished: " << h.list->rowsRevealing().size();
  // The rows above that the walk passed while partly made (a busy machine) are measured by the idle rounds: the
  // position moves with the document above the row read, and by nothing else.
  EXPECT_DOUBLE_EQ(h.list->scrollY() - top, h.list->rowTop(readIndex) - readTop);
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list));
}

// A parked host with a long reply's views is taken apart over several idle rounds, none of which deletes more than
// a few hundred of its widgets, until the host and all of its content are gone; the rows shown meanwhile stay whole.
TEST(VirtualTranscriptList, AParkedHostWithALongReplyIsDeletedOverSeveralRounds) {
  LongReplies replies(0);
  replies.oneLongAmongShort(0, 60, true);
  ListHarness h(600, 400, {}, replies.content());
  h.apply(replies.rows);
  h.list->scrollToRow("long");
  h.settle(0.5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // what the rounds discarded before
  QPointer<QWidget> host = h.list->rowWidget("long");
  ASSERT_TRUE(host && host->isVisible());
  std::vector<QPointer<QWidget>> content;
  for (QWidget* w : host->findChildren<QWidget*>()) content.emplace_back(w);
  ASSERT_GT(content.size(), 1800u);
  const auto alive = [&content] {
    return std::count_if(content.begin(), content.end(), [](const QPointer<QWidget>& w) { return !w.isNull(); });
  };

  h.list->scrollToRow("r59");
  QCoreApplication::processEvents();
  ASSERT_FALSE(h.list->rowWidget("long"));
  int rounds = 0;
  long before = alive();
  for (; rounds < 200 && host; ++rounds) {
    h.vs.advance(0.016);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // back in the event loop
    const long now = alive();
    EXPECT_LE(before - now, 600) << "round " << rounds << " deleted " << (before - now) << " widgets";
    before = now;
    ASSERT_TRUE(rowsWhereTheyBelong(*h.list)) << rounds;
  }
  EXPECT_FALSE(host) << "the host outlived the idle rounds";
  EXPECT_EQ(alive(), 0);
  EXPECT_GE(rounds, 4);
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

TEST(VirtualTranscriptList, WheelScrollingStopsAndResumesTailing) {
  ListHarness h;
  h.apply(manyRows(150));
  h.wheel(120);  // a notch up
  EXPECT_FALSE(h.list->isTailing());
  EXPECT_TRUE(h.list->isLiveScrolling());
  h.settle(0.6);  // the wheel went idle: the live scroll ends away from the bottom, and the place is saved
  EXPECT_FALSE(h.list->isLiveScrolling());
  EXPECT_FALSE(h.list->isTailing());
  EXPECT_FALSE(h.list->state().isAtBottom.peek());
  ASSERT_FALSE(h.saves.empty());
  EXPECT_TRUE(h.saves.back().first.has_value());
  EXPECT_FALSE(h.saves.back().second);

  // Rows appended while reading above do not move the view: the row at the top stays where it is on screen (rows
  // above it measured meanwhile may shift the document, never what is shown).
  const auto anchor = h.list->topAnchor();
  ASSERT_TRUE(anchor.has_value());
  const auto onScreen = [&] { return h.list->rowTop(h.list->indexOf(anchor->id)) - h.top(); };
  const double shown = onScreen();
  auto more = h.rows;
  more.push_back(groupRow("late", "late news"));
  h.apply(more);
  EXPECT_EQ(onScreen(), shown);
  EXPECT_FALSE(h.list->isTailing());

  for (int i = 0; i < 40; ++i) h.wheel(-120);
  h.settle(0.3);
  EXPECT_TRUE(h.list->isTailing());
  EXPECT_TRUE(h.list->state().isAtBottom.peek());
}

TEST(VirtualTranscriptList, TheKnobStaysUnderThePointerWhileRowsReMeasure) {
  ListHarness h;
  h.apply(manyRows(400));
  TranscriptScrollBar* bar = h.list->transcriptScrollBar();
  ASSERT_TRUE(bar->isVisible());
  const auto knobAt = [&] { return bar->knobRect().center(); };
  const QPoint start = knobAt();
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, start);
  ASSERT_TRUE(bar->isTrackingKnob());
  EXPECT_FALSE(h.list->isTailing());
  const QPoint middle(start.x(), bar->height() / 2);
  QTest::mouseMove(bar, middle);
  const int value = bar->value();
  const int maximum = bar->maximum();
  ASSERT_TRUE(h.list->topAnchor());
  const std::string row = h.list->topAnchor()->id;

  // Every row gets longer: the document height changes under the drag, the knob does not move.
  std::vector<ChannelMessageRow> longer;
  for (const auto& r : h.rows) {
    longer.push_back(groupRow(r.id, r.group()->messages[0].displayText() + " And one more long sentence of words."));
  }
  const double document = h.list->documentHeight();
  h.apply(longer);
  EXPECT_NE(h.list->documentHeight(), document);
  EXPECT_EQ(bar->value(), value);
  EXPECT_EQ(bar->maximum(), maximum);
  ASSERT_TRUE(h.list->topAnchor());
  EXPECT_EQ(h.list->topAnchor()->id, row);

  // Dragged to the very end: the bottom, and tailing resumes at release.
  QTest::mouseMove(bar, QPoint(start.x(), bar->height() + 50));
  EXPECT_TRUE(h.atBottom());
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(start.x(), bar->height() + 50));
  EXPECT_FALSE(bar->isTrackingKnob());
  EXPECT_TRUE(h.list->isTailing());
}

// A long transcript's knob moves by less than a pixel when a message arrives: the bar is painted again only when
// what it draws changes, and the window then shows what the bar draws.
TEST(VirtualTranscriptList, TheScrollBarIsPaintedAgainOnlyWhenItsKnobOrItsEndChanges) {
  QWidget window;
  window.resize(40, 400);
  auto* bar = new TranscriptScrollBar(&window);
  bar->setGeometry(0, 0, 16, 400);
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      count += event->type() == QEvent::Paint ? 1 : 0;
      return false;
    }
  } paints;
  bar->installEventFilter(&paints);
  bar->reflect(200000, 700, 200000);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
  ASSERT_GT(paints.count, 0);
  const auto paintsAfter = [&](int maximum, int value) {
    const int before = paints.count;
    bar->reflect(maximum, 700, value);
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    return paints.count - before;
  };
  // What the window shows of the bar is what the bar draws now.
  const auto showsWhatItDraws = [&] {
    const QImage shown = window.screen()->grabWindow(window.winId(), 0, 0, bar->width(), bar->height()).toImage();
    return shown.convertToFormat(QImage::Format_RGB32) == bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
  };
  const QRect knob = bar->knobRect();
  EXPECT_EQ(paintsAfter(200150, 200150), 0);  // a message further, still at the end
  EXPECT_EQ(bar->knobRect(), knob);
  EXPECT_TRUE(showsWhatItDraws());
  EXPECT_EQ(paintsAfter(200150, 200149), 1);  // the same knob, no longer at the end
  EXPECT_EQ(paintsAfter(200150, 100000), 1);  // the knob moved
  EXPECT_NE(bar->knobRect(), knob);
  EXPECT_TRUE(showsWhatItDraws());
  EXPECT_EQ(paintsAfter(2000, 2000), 1);  // a short transcript: a longer knob
  EXPECT_TRUE(showsWhatItDraws());
  // A picture taken of the bar between a change and the frame paints into the picture, not into the window.
  bar->reflect(2000, 700, 0);
  bar->grab();
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(showsWhatItDraws());
}

TEST(VirtualTranscriptList, CommandsAnimateOrJumpAndWaitForTheOpening) {
  ListHarness h(600, 700);
  h.apply({}, "c0");  // an empty conversation is still being opened
  platform::LogCapture capture;
  h.list->perform(TranscriptScrollCommand::pageDown);
  const auto dropped = capture.messages("transcript-keys");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_NE(dropped[0].find(" initial=true knob=false"), std::string::npos) << dropped[0];

  h.apply(manyRows(600));
  const double bottom = h.list->bottomOffset();
  h.list->perform(TranscriptScrollCommand::top);  // many screens: a jump
  EXPECT_EQ(h.top(), 0);
  EXPECT_EQ(h.list->requestedAnchor(), (TranscriptAnchor{"transcript-header", 0}));
  EXPECT_FALSE(h.list->isTailing());

  // Two quick Page Downs add up: one page, then two from the top.
  h.list->perform(TranscriptScrollCommand::pageDown);
  h.vs.advance(0.05);
  h.list->perform(TranscriptScrollCommand::pageDown);
  h.settle(0.4);
  // Rows measured on the way may move the anchored goal by a little, never by a page.
  const double page = h.list->viewportHeight() - 40;
  EXPECT_GT(h.top(), 1.75 * page);
  EXPECT_LT(h.top(), 2.25 * page);

  h.list->perform(TranscriptScrollCommand::bottom);  // far: a jump that tails
  EXPECT_NEAR(h.top(), h.list->bottomOffset(), 0.5);
  EXPECT_TRUE(h.list->isTailing());
  EXPECT_GT(bottom, 0);

  h.list->perform(TranscriptScrollCommand::pageUp);
  h.settle(0.4);
  EXPECT_FALSE(h.list->isTailing());
  h.list->perform(TranscriptScrollCommand::bottom);  // near: animated, tailing at the end
  h.settle(0.4);
  EXPECT_TRUE(h.atBottom());
  EXPECT_TRUE(h.list->isTailing());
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

TEST(VirtualTranscriptList, AClassicScrollBarStaysVisibleUntilTheWidthSettles) {
  ListHarness h;
  h.apply(manyRows(200));
  h.settle(0.3);  // the bar that came with the rows narrowed the list: that width change settles first
  ASSERT_TRUE(h.list->transcriptScrollBar()->isVisible());
  EXPECT_FALSE(h.list->holdsScrollBar());

  h.window.resize(450, 460);
  QCoreApplication::processEvents();
  EXPECT_TRUE(h.list->holdsScrollBar());
  EXPECT_EQ(h.list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  h.settle(0.3);
  EXPECT_FALSE(h.list->holdsScrollBar());
  EXPECT_EQ(h.list->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_TRUE(h.atBottom());

  // Overlay scroll bars take no room: nothing to hold.
  struct Transient : QProxyStyle {
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
      return hint == SH_ScrollBar_Transient ? 1 : QProxyStyle::styleHint(hint, option, widget, data);
    }
  };
  Transient transient;
  h.list->setStyle(&transient);
  h.window.resize(560, 460);
  QCoreApplication::processEvents();
  EXPECT_FALSE(h.list->holdsScrollBar());
  h.settle(0.3);
  h.list->setStyle(nullptr);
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
  QTextCursor cursor = h.composer->textCursor();
  cursor.setPosition(0);
  h.composer->setTextCursor(cursor);
  h.list->perform(TranscriptScrollCommand::top);
  const double topBefore = h.top();
  QTest::keyClick(h.composer, Qt::Key_End);
  EXPECT_EQ(h.top(), topBefore);
  EXPECT_EQ(h.composer->textCursor().position(), 5);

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
  cursor = h.composer->textCursor();
  cursor.setPosition(0);
  h.composer->setTextCursor(cursor);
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
  cursor = h.composer->textCursor();
  cursor.setPosition(6);
  h.composer->setTextCursor(cursor);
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

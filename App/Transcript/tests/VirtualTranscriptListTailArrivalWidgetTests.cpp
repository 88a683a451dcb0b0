// A long reply that arrives while the list follows its end: made over several frames, never in the one step of its
// arrival, drawn as a row made whole draws it once complete; and taken apart over several frames once it scrolls
// away.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <QtCore/QEvent>
#include <QtGui/QEnterEvent>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "App/Transcript/ChatBubbleRow.h"
#include "VirtualTranscriptListHarness.h"

using namespace orvek;
using namespace orvek::listfixtures;

namespace {

// One frame of the list: the clock on by 8 ms, the main queue's work, what was discarded deleted.
void tailFrame(ListHarness& h) {
  h.vs.advance(0.008);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Counts the widgets hidden (each told so, the accessibility layer with it) while it lives.
struct HideCount : QObject {
  int hidden = 0;
  HideCount() { QCoreApplication::instance()->installEventFilter(this); }
  ~HideCount() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && watched->isWidgetType()) ++hidden;
    return false;
  }
  int take() { return std::exchange(hidden, 0); }
};

int widgetsUnder(QWidget* list) { return static_cast<int>(list->findChildren<QWidget*>().size()); }

// What one step may do to a long reply's widgets at once: about what a release round takes apart.
constexpr int kWidgetsAStep = 600;
// What a step that makes pieces of a text may hide besides the stand-ins the pieces replace (its copy button, a
// hover look).
constexpr int kHiddenBesidesStandIns = 60;

// The pieces the texts of a row's widget have made: the widgets in each text's groups.
int piecesMade(QWidget* row) {
  int made = 0;
  for (FormattedTextView* text : row->findChildren<FormattedTextView*>()) {
    for (QWidget* group : text->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      made += static_cast<int>(group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
    }
  }
  return made;
}

// The pointer over the rows in view (their hover look, the copy button with it), and the frames its look takes.
void pointAt(ListHarness& h) {
  for (ChatBubbleRow* bubble : h.list->viewport()->findChildren<ChatBubbleRow*>()) {
    if (!bubble->isVisible() || bubble->visibleRegion().isEmpty()) continue;
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), bubble->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(bubble, &enter);
  }
  for (int i = 0; i < 60; ++i) tailFrame(h);
}

std::vector<ChannelMessageRow> shortRows(int from, int count) {
  std::vector<ChannelMessageRow> rows;
  for (int i = from; i < from + count; ++i) rows.push_back(groupRow("r" + std::to_string(i), "A short reply."));
  return rows;
}

}  // namespace

TEST(VirtualTranscriptList, ALongReplyArrivingAtTheFollowedEndIsMadeOverFramesAndDrawsAsMadeWhole) {
  LongReplies replies(0);
  replies.oneLongAmongShort(30, 0, /*lists=*/true);
  const ChannelMessageRow longRow = replies.rows.back();
  replies.rows.pop_back();
  ListHarness h(600, 400, {}, replies.content());
  h.apply(replies.rows);
  for (int i = 0; i < 400 && h.list->isSettlingWidth(); ++i) tailFrame(h);
  ASSERT_FALSE(h.list->isSettlingWidth());
  for (int i = 0; i < 40; ++i) tailFrame(h);
  ASSERT_TRUE(h.atBottom());

  // The reply arrives: the step of its arrival makes a part of it.
  HideCount hides;
  std::vector<ChannelMessageRow> rows = replies.rows;
  rows.push_back(longRow);
  h.apply(rows);  // the update and the turns right after it
  QWidget* row = h.list->rowWidget("long");
  ASSERT_TRUE(row && row->isVisible());
  EXPECT_GT(unbuiltPieces(row), 100) << "the arriving reply was made whole in the step it arrived in";
  // (How many pieces a step makes follows the machine's speed, as each step keeps to its time: a step may hide the
  // stand-ins of the pieces it made, and hardly anything else.)
  const int hiddenArriving = hides.take();
  const int unbuiltArriving = unbuiltPieces(row);

  // The rest over the frames after it, none of them deleting or hiding a long reply's widgets at once; once whole
  // it is measured and followed.
  int frames = 0;
  for (int last = widgetsUnder(h.list); frames < 4000 && (unbuiltPieces(row) > 0 || !h.list->rowsRevealing().empty());
       ++frames) {
    const int unbuilt = unbuiltPieces(row);
    tailFrame(h);
    const int now = widgetsUnder(h.list);
    ASSERT_LT(last - now, kWidgetsAStep) << "frame " << frames << " deleted a long reply's widgets at once";
    ASSERT_LE(hides.take(), unbuilt - unbuiltPieces(row) + kHiddenBesidesStandIns)
        << "frame " << frames << " hid a long reply's widgets at once";
    last = now;
    ASSERT_EQ(h.list->rowWidget("long"), row);
  }
  EXPECT_GT(frames, 3) << "the rest was made in a few frames";
  for (int i = 0; i < 40; ++i) tailFrame(h);
  EXPECT_EQ(unbuiltPieces(row), 0);
  EXPECT_LE(hiddenArriving, piecesMade(row) - unbuiltArriving + kHiddenBesidesStandIns)
      << "the step of its arrival hid a long reply's widgets at once";
  EXPECT_TRUE(h.atBottom()) << "the end was not followed to the finished reply's bottom";
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list));

  // What the reader sees is what a list that made the reply whole at once shows, the pointer over it in both.
  pointAt(h);
  const QImage rowPicture = row->grab().toImage();
  LongReplies parsed(0);
  parsed.oneLongAmongShort(30, 0, /*lists=*/true);
  ListHarness whole(600, 400, {}, parsed.content());
  whole.list->setAheadBudget(std::chrono::seconds(10));
  whole.apply(parsed.rows);
  for (int i = 0; i < 400 && whole.list->isSettlingWidth(); ++i) tailFrame(whole);
  for (int i = 0; i < 100; ++i) tailFrame(whole);
  QWidget* wholeRow = whole.list->rowWidget("long");
  ASSERT_TRUE(wholeRow && wholeRow->isVisible());
  ASSERT_TRUE(whole.atBottom());
  pointAt(whole);
  EXPECT_EQ(row->height(), wholeRow->height());
  EXPECT_DOUBLE_EQ(h.list->scrollY(), whole.list->scrollY());
  EXPECT_EQ(rowPicture, wholeRow->grab().toImage());

  // Short replies arrive after it until it scrolls away: its host is taken apart over frames, never hidden or
  // deleted whole in one.
  const std::vector<ChannelMessageRow> more = shortRows(100, 40);
  rows.insert(rows.end(), more.begin(), more.end());
  hides.take();
  int last = widgetsUnder(h.list);
  h.apply(rows);
  EXPECT_LT(hides.take(), kWidgetsAStep) << "the step that scrolled the long reply away hid its widgets";
  EXPECT_LT(last - widgetsUnder(h.list), kWidgetsAStep);
  EXPECT_EQ(h.list->rowWidget("long"), nullptr);
  last = widgetsUnder(h.list);
  for (int i = 0; i < 2000 && widgetsUnder(h.list) > 400; ++i) {
    tailFrame(h);
    const int now = widgetsUnder(h.list);
    ASSERT_LT(last - now, kWidgetsAStep) << "frame " << i << " deleted a long reply's widgets at once";
    ASSERT_LT(hides.take(), kWidgetsAStep) << "frame " << i << " hid a long reply's widgets at once";
    last = now;
  }
  EXPECT_LT(widgetsUnder(h.list), 400) << "the long reply's widgets were not let go";
  EXPECT_TRUE(h.atBottom());
  EXPECT_TRUE(rowsWhereTheyBelong(*h.list));
}

// What the virtual transcript list paints of its viewport: a short scroll and a followed append paint only what
// they bring into view, and the row hosts they park go without painting it again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include "ViewportPaints.h"
#include "VirtualTranscriptListHarness.h"

using namespace orvek;
using namespace orvek::listfixtures;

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

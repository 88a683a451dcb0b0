// What the virtual transcript list paints of its viewport: a short scroll and a followed append paint only what
// they bring into view, and the row hosts they park go without painting it again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include "App/Transcript/QueuedMessageRows.h"
#include "App/Transcript/SelectableTextView.h"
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

// What the window shows of the list's viewport (the pixels its paints and scrolls left there).
QImage shownViewport(ListHarness& h) {
  QWidget* area = h.list->viewport();
  const QPoint at = area->mapTo(&h.window, QPoint(0, 0));
  return area->screen()
      ->grabWindow(h.window.winId(), at.x(), at.y(), area->width(), area->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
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
  const QImage shown = shownViewport(h);
  const QImage fresh = h.list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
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

// A reply streamed into the footer while the list follows the end: each update that grows it scrolls the list by
// the growth, moving what the viewport showed, and paints only the reply's tail and the strip it grew by. The rows
// above and the reply's settled paragraphs are not painted again, and the window shows what a fresh paint draws.
TEST(VirtualTranscriptList, AStreamedReplyGrowingAtTheEndPaintsOnlyItsTail) {
  platform::VirtualScheduler cacheClock;
  MarkdownCaches caches{cacheClock};
  TranscriptCardHost card;
  card.markdown = &caches;
  card.scheduler = &cacheClock;
  auto* preview = new StreamingPreviewRow(card);
  ListHarness h(600, 400, {}, std::nullopt, preview);
  h.apply(manyRows(200));
  int streamed = 0;
  const auto stream = [&](const std::string& text) {
    const std::string key = MarkdownCaches::streamingKey("c1", ++streamed, static_cast<std::int64_t>(text.size()));
    caches.prewarm(text, key);
    preview->setInputs({.isWorking = true, .text = text, .cacheKey = key});
    h.settle();
  };
  // Two settled paragraphs and a growing tail: short enough for rows above it to stay in view.
  std::string text = "A settled paragraph.\n\nAnother settled one.\n\nThe tail";
  stream(text);
  ASSERT_TRUE(h.atBottom());
  const auto settled = preview->findChildren<SelectableTextView*>("markdown-paragraph");
  ASSERT_EQ(settled.size(), 3u);
  QWidget* above = h.list->rowWidget("r199");
  ASSERT_TRUE(above && above->isVisible() && above->y() >= 0) << "no row above the reply in view";

  struct Paints : QObject {
    QWidget* viewport;
    std::vector<QWidget*> kept;  // the widgets that must not paint
    std::vector<std::string> painted;
    Paints(QWidget* v, std::vector<QWidget*> k) : viewport(v), kept(std::move(k)) {
      QCoreApplication::instance()->installEventFilter(this);
    }
    ~Paints() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (event->type() != QEvent::Paint || !widget) return false;
      for (QWidget* k : kept) {
        if (widget == k || k->isAncestorOf(widget)) painted.push_back(k->objectName().toStdString());
      }
      return false;
    }
  };
  std::vector<QWidget*> kept{settled[0], settled[1]};
  for (QWidget* child : h.list->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisible() && child->objectName() == "transcript-row-host") kept.push_back(child);
  }
  Paints paints(h.list->viewport(), kept);
  for (int k = 0; k < 4; ++k) {
    // Each update wraps the tail onto another line.
    text += " and then some more words that make the open paragraph at the end wrap onto one more line " +
            std::to_string(k);
    const double documentBefore = h.list->documentHeight();
    stream(text);
    ASSERT_GT(h.list->documentHeight(), documentBefore) << "the update did not grow the reply";
    ASSERT_TRUE(h.atBottom()) << "the list left the end";
    ASSERT_TRUE(rowsWhereTheyBelong(*h.list));
  }
  EXPECT_TRUE(paints.painted.empty()) << paints.painted.size() << " paints of rows above the tail, the first of "
                                      << paints.painted.front();
  ASSERT_EQ(settled[2]->text().toStdString(), text.substr(text.find("The tail")));
  const QImage shown = shownViewport(h);
  const QImage fresh = h.list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), fresh.size());
  EXPECT_TRUE(shown == fresh) << "the window shows other pixels than the viewport draws";
}

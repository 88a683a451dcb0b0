// Scrolling the virtual transcript list: the wheel, the knob and its bar, the scroll commands, and the classic bar
// held through a width change.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QProxyStyle>

#include "Platform/Logging.h"
#include "VirtualTranscriptListHarness.h"

using namespace orvek;
using namespace orvek::listfixtures;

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

// Wheel gestures over a block that scrolls sideways: vertical gestures reach the enclosing scroll area for their
// whole length, horizontal ones the block; phase-less wheels decide event by event.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "App/Transcript/VerticalScrollRouter.h"

using namespace orvek;

namespace {

struct RouterHarness {
  QScrollArea outer;
  QScrollArea* inner = nullptr;
  VerticalScrollRouter* router = nullptr;

  RouterHarness() {
    auto* page = new QWidget;
    page->setFixedSize(400, 3000);
    inner = new QScrollArea(page);
    inner->setGeometry(0, 100, 300, 120);
    inner->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inner->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* wide = new QWidget;
    wide->setFixedSize(3000, 120);
    inner->setWidget(wide);
    outer.setWidget(page);
    outer.resize(420, 400);
    outer.show();
    router = VerticalScrollRouter::install(inner);
    QCoreApplication::processEvents();
  }

  void wheel(QPoint delta, Qt::ScrollPhase phase) {
    QWidget* viewport = inner->viewport();
    const QPointF at = viewport->rect().center();
    QWheelEvent event(at, viewport->mapToGlobal(at), delta, delta, Qt::NoButton, Qt::NoModifier, phase, false);
    QApplication::sendEvent(viewport, &event);
  }
  int outerY() const { return outer.verticalScrollBar()->value(); }
  int innerX() const { return inner->horizontalScrollBar()->value(); }
};

}  // namespace

TEST(VerticalScrollRouter, AGestureKeepsTheDirectionOfItsFirstMove) {
  RouterHarness h;
  // Diagonal but more vertical: the transcript scrolls for the whole gesture, even when later moves lean sideways.
  h.wheel({0, 0}, Qt::ScrollBegin);  // held until the first move
  EXPECT_EQ(h.router->goesOut(), std::nullopt);
  h.wheel({-10, -30}, Qt::ScrollUpdate);
  EXPECT_EQ(h.router->goesOut(), true);
  h.wheel({-40, -5}, Qt::ScrollUpdate);
  h.wheel({0, 0}, Qt::ScrollEnd);
  EXPECT_GT(h.outerY(), 0);
  EXPECT_EQ(h.innerX(), 0);

  // A sideways gesture scrolls the block.
  const int y = h.outerY();
  h.wheel({0, 0}, Qt::ScrollBegin);
  h.wheel({-60, -10}, Qt::ScrollUpdate);
  h.wheel({-10, -60}, Qt::ScrollUpdate);
  EXPECT_EQ(h.router->goesOut(), false);
  EXPECT_GT(h.innerX(), 0);
  EXPECT_EQ(h.outerY(), y);
}

TEST(VerticalScrollRouter, PhaselessWheelsDecideEachEvent) {
  RouterHarness h;
  h.wheel({0, -120}, Qt::NoScrollPhase);
  EXPECT_GT(h.outerY(), 0);
  const int y = h.outerY();
  h.wheel({-120, 0}, Qt::NoScrollPhase);
  EXPECT_GT(h.innerX(), 0);
  EXPECT_EQ(h.outerY(), y);
  // Without an enclosing scroll area, vertical wheels stay with the block.
  QScrollArea alone;
  alone.setWidget(new QWidget);
  auto* router = VerticalScrollRouter::install(&alone);
  QWheelEvent event(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(alone.viewport(), &event);
  EXPECT_EQ(router->goesOut(), true);
}

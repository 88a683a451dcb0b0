#include "Platform/Widgets/WidgetDisposal.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include "TestSupport/Pump.h"

namespace {

// Counts the paints of a widget.
class Painted : public QWidget {
 public:
  using QWidget::QWidget;
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

// Lets every pending paint run.
void flushPaints() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

}  // namespace

// A child replaced while its parent is shown goes without painting what took its place again; a child merely hidden
// and deleted later makes its parent's area under it paint again as it goes.
TEST(WidgetDisposal, ADiscardedChildIsDeletedWithoutPaintingItsParentAgain) {
  for (const bool discarded : {false, true}) {
    SCOPED_TRACE(discarded ? "discardLater" : "hide and deleteLater");
    QWidget window;
    window.resize(200, 200);
    auto* parent = new Painted(&window);
    parent->setGeometry(0, 0, 200, 200);
    auto* old = new QWidget(parent);
    old->setGeometry(10, 10, 100, 100);
    window.show();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return parent->paints > 0; }));
    flushPaints();

    QPointer<QWidget> gone(old);
    if (discarded) {
      platform::discardLater(old);
    } else {
      old->hide();
      old->deleteLater();
    }
    EXPECT_FALSE(old->isVisible());
    flushPaints();  // the hide paints the area it left
    const int before = parent->paints;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone);
    flushPaints();
    if (discarded) {
      EXPECT_EQ(parent->paints, before) << "the deletion painted the parent again";
    } else {
      EXPECT_GT(parent->paints, before) << "Qt no longer repaints a parent under a deleted hidden child";
    }
  }
}

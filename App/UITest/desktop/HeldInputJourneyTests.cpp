// What a journey leaves pressed on the desktop when it stops midway (a failed check between a press and its release):
// the journeys after it in the same program get the pointer's buttons and the keys up again, so their pointer enters
// the widgets it moves over and their clicks land without a modifier.

#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <optional>

#include "DesktopJourneySupport.h"

namespace {

constexpr std::uint32_t kControlL = 0xffe3;

// Moves the pointer to the middle of `widget` through the X server and waits until Qt has taken it into the widget.
bool pointInto(testsupport::RealDesktop& desktop, QWidget& widget) {
  const QPoint at = widget.mapToGlobal(widget.rect().center());
  // A pointer already there makes no motion: it comes in from the screen's corner.
  desktop.movePointer(QPoint(0, 0));
  desktop.movePointer(at);
  return QTest::qWaitFor([&] { return widget.underMouse() && QCursor::pos() == at; }, 20000);
}

TEST(HeldInputJourney, AButtonAndAKeyLeftDownByAJourneyAreUpForTheNext) {
  DESKTOP_OR_SKIP(desktop);
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* first = new QPushButton(QStringLiteral("First"));
  auto* second = new QPushButton(QStringLiteral("Second"));
  layout->addWidget(first);
  layout->addWidget(second);
  window.resize(320, 120);
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return window.windowHandle() && window.windowHandle()->isExposed() &&
           desktop->frameExtents(static_cast<std::uint32_t>(window.winId())).has_value();
  }, 30000));

  // A journey that stopped in a drag with Ctrl held: button 1 down over the first button, Control_L down.
  ASSERT_TRUE(pointInto(*desktop, *first));
  desktop->pressKey(kControlL);
  desktop->pressButton(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->isDown(); }, 20000)) << "the press never reached the button";

  // What the program does between journeys.
  desktop->releaseHeld();

  // The next journey: its pointer enters the second button and its click lands there, with no key held.
  std::optional<Qt::KeyboardModifiers> clickedWith;
  QObject::connect(second, &QPushButton::clicked, second,
                   [&] { clickedWith = QGuiApplication::keyboardModifiers(); });
  ASSERT_TRUE(pointInto(*desktop, *second)) << "the pointer does not enter a widget: a button is still held";
  desktop->pressButton(1);
  desktop->releaseButton(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return clickedWith.has_value(); }, 20000)) << "the click never landed";
  EXPECT_EQ(*clickedWith, Qt::NoModifier);
  EXPECT_FALSE(first->isDown());
}

}  // namespace

#include "App/Look/KeyboardFocus.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using orvek::KeyboardFocus;

// A window with a field, a region kept out of the Tab walk (holding a button, a field and a button added later) and
// a last button; Tab from the first field goes straight to the last button and back.
TEST(KeyboardFocusWidget, ControlsOutsideTheTabWalkAreSkippedButKeepClickFocus) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  KeyboardFocus::install(*app);

  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* first = new QLineEdit(&window);
  first->setObjectName("first");
  column->addWidget(first);
  auto* outside = new QWidget(&window);
  outside->setProperty(KeyboardFocus::kOutsideTabWalk, true);
  auto* inner = new QVBoxLayout(outside);
  auto* rowButton = new QPushButton("Expand", outside);
  auto* rowField = new QLineEdit(outside);
  auto* label = new QWidget(outside);
  label->setFocusPolicy(Qt::NoFocus);
  inner->addWidget(rowButton);
  inner->addWidget(rowField);
  inner->addWidget(label);
  column->addWidget(outside);
  auto* last = new QPushButton("Done", &window);
  last->setObjectName("last");
  column->addWidget(last);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  first->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();

  // A control made after the window was shown is kept out as well.
  auto* late = new QPushButton("Retry", outside);
  inner->addWidget(late);
  late->show();

  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), last);
  QTest::keyClick(last, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), first);
  QTest::keyClick(first, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), last);

  const struct {
    QWidget* widget;
    Qt::FocusPolicy policy;
  } cases[] = {
      {rowButton, Qt::ClickFocus}, {rowField, Qt::ClickFocus}, {late, Qt::ClickFocus},
      {label, Qt::NoFocus},        {first, Qt::StrongFocus},   {last, Qt::StrongFocus},
  };
  for (const auto& c : cases) EXPECT_EQ(c.widget->focusPolicy(), c.policy) << c.widget->metaObject()->className();

  // A click still focuses a control inside.
  QTest::mouseClick(rowField, Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), rowField);
}

}  // namespace

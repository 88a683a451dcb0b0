// The launch placeholder rendered offscreen. Pictures go to <build>/screens/ for a reviewer to look at.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <memory>

#include "App/Root/ContentViewPlaceholder.h"
#include "StartupScreensSupport.h"

namespace {

// A left click in the middle of a widget, as the window system delivers it.
void clickStartupWidget(QWidget* widget) {
  const QPointF local(widget->rect().center());
  const QPointF global = widget->mapToGlobal(local);
  // The last button argument is the state after the event: left is held after the press and
  // nothing after the release. A push button needs both, inside its bounds, to count a click.
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}


TEST_F(StartupScreens, PlaceholderShowsItsStagesAndTheProfilerButton) {
  int starts = 0;
  // The callback only counts, so the click is tested without starting a profiler.
  auto model = std::make_shared<orvek::LaunchPlaceholderModel>(true, [&](const std::string&) { ++starts; });
  orvek::AuthenticatedLaunchPlaceholder placeholder(model);
  placeholder.resize(700, 500);
  placeholder.show();
  settle();
  auto* status = placeholder.findChild<QLabel*>(QStringLiteral("authenticated-launch-status"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), QStringLiteral("Starting up\u2026"));
  EXPECT_FALSE(testsupport::saveScreen(placeholder, QStringLiteral("launch-placeholder-start")).isEmpty());
  // Eight seconds of virtual time carry the model from the first text to the updating one;
  // settling afterwards lets the label catch up before it is read.
  vs.advance(8.0);
  settle();
  EXPECT_EQ(status->text().toStdString(), orvek::LaunchPlaceholderModel::kUpdatingText);
  // The accessible name repeats the status after a fixed prefix, so it has to change together with
  // the label.
  EXPECT_EQ(placeholder.accessibleName(),
            QStringLiteral("Loading. ") + QString::fromUtf8(orvek::LaunchPlaceholderModel::kUpdatingText));
  auto* button = placeholder.findChild<QPushButton*>(QStringLiteral("startup-start-profiler"));
  ASSERT_NE(button, nullptr);
  clickStartupWidget(button);
  settle();
  EXPECT_EQ(starts, 1);
  // The button is disabled after the first click, and a disabled button ignores the mouse, so a
  // second click could not start another run.
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->text(), QStringLiteral("Profiling\u2026"));
  EXPECT_FALSE(testsupport::saveScreen(placeholder, QStringLiteral("launch-placeholder-updating")).isEmpty());
}

}  // namespace

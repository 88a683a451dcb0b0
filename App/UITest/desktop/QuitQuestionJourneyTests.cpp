// The quit question on a real desktop when Ctrl+Q is pressed in a window other than a main window: the question and
// the window it belongs to come up over the other windows with the keyboard, so the answer is typed where it is seen.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include <string>

#include "App/Recording/ComposerRecorder.h"
#include "App/Services/AppServices.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class QuitQuestionJourney : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// A recording runs; the network console (Window › Network Console, Ctrl+Alt+N) stands over the main window with the
// keyboard; Ctrl+Q there asks "Stop recording and quit?" over every window, with the keyboard: the server shows the
// question at its middle and gives it the input focus, and Escape cancels it.
TEST_F(QuitQuestionJourney, CtrlQInTheNetworkConsoleAsksOverEveryWindowWithTheKeyboard) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_NE(homefeedui::startComposerRecording(app, "conv-alpha-2"), nullptr);
  auto* recorder = orvek::uitest::appServices().recording.composerRecorder;
  ASSERT_TRUE(desktopjourney::hasKeyboard(app, *desktop, &app.window()));

  desktop->tapKey('n', {0xffe3 /* Control_L */, 0xffe9 /* Alt_L */});
  QWidget* console = nullptr;
  ASSERT_TRUE(app.waitUntil(
      [&] { return (console = desktopjourney::shownTopLevel(QStringLiteral("net-console"))) != nullptr; }))
      << "Ctrl+Alt+N opened no network console";
  ASSERT_TRUE(desktopjourney::hasKeyboard(app, *desktop, console)) << "the network console never had the keyboard";
  const auto consoleID = static_cast<std::uint32_t>(console->winId());
  ASSERT_TRUE(app.waitUntil([&] { return desktop->frameExtents(consoleID).has_value(); }));

  desktop->tapKey('q', {0xffe3 /* Control_L */});
  QPointer<QMessageBox> alert;
  ASSERT_TRUE(app.waitUntil([&] {
    alert = app.find<QMessageBox>(QStringLiteral("quit-recording-alert"));
    return alert && alert->isVisible() && alert->windowHandle() && alert->windowHandle()->isExposed();
  })) << "Ctrl+Q in the network console asked nothing";
  EXPECT_EQ(alert->text(), QStringLiteral("Stop recording and quit?"));
  const auto alertID = static_cast<std::uint32_t>(alert->winId());
  // The keyboard goes to the question.
  EXPECT_TRUE(app.waitUntil([&] { return desktop->inputFocus() == alertID; }))
      << "the keyboard stays with window " << desktop->inputFocus() << ", not the question " << alertID
      << " (the console " << consoleID << ", the main window " << app.window().winId() << ")";
  // No other window stands over the question: the server shows it under the pointer at its middle.
  const QPoint middle = desktop->clientGeometry(alertID).center();
  desktop->movePointer(middle);
  EXPECT_TRUE(app.waitUntil([&] {
    const QPoint now = desktop->clientGeometry(alertID).center();
    if (now != desktop->pointer()) desktop->movePointer(now);
    return desktop->windowAtPointer() == alertID;
  })) << "at the question's middle the server shows window " << desktop->windowAtPointer() << ", not the question "
      << alertID << " (the console " << consoleID << ")";
  desktop->grabScreen().save(QString::fromStdString(
      (orvek::uitest::picturesFolder() /
       ("desktop-quit-from-console-" + std::to_string(desktop->screenSize().width()) + ".png")).string()));
  // The keys typed now answer it: Escape cancels.
  desktop->tapKey(0xff1b /* Escape */);
  EXPECT_TRUE(app.waitUntil([&] { return !alert || !alert->isVisible(); })) << "Escape left the question up";
  if (alert && alert->isVisible()) {
    for (auto* button : alert->buttons()) {
      if (button->text() == QStringLiteral("Cancel")) button->click();
    }
  }
  app.settle();
  EXPECT_TRUE(app.window().isVisible());
  console->close();
  recorder->discard(recorder->recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
}

}  // namespace

// Keys as a keyboard sends them on a real desktop: X key events that Qt composes into text reach the field a sheet
// opened with, as a user types without clicking first.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <string>

#include "App/Recording/ComposerRecorder.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/LineField.h"
#include "App/Services/AppServices.h"
#include "App/VM/SharingViews.h"
#include "App/Composer/NewConversation.h"
#include "App/Composer/NewConversationSheet.h"
#include "DesktopJourneySupport.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "NewConversationUITestSupport.h"
#include "Platform/UserDefaults.h"
#include "App/HomeFeed/HomeFeedActionState.h"

namespace {

using orvek::uitest::UITestDriver;

class KeyboardJourney : public ::testing::Test {
 protected:
  void TearDown() override { orvek::uitest::appServices().defaults().removeObject("UITestSharing"); }
  orvek::uitest::FixtureLaunch launch_;
};

// The alpha VM's info pane, then its Custom Port sheet with the keyboard; null when either never showed.
orvek::PortPickerView* openPortSheet(UITestDriver& app, testsupport::RealDesktop& desktop) {
  auto* info = desktopjourney::openVMInfo(app, orvek::uitest::fixtureEnv().alphaVMName());
  if (!info || !app.waitUntil([&] { return info->model()->share()->info.peek().has_value(); })) return nullptr;
  info->openPortPicker();
  orvek::PortPickerView* picker = nullptr;
  const bool shown = app.waitUntil([&] {
    picker = info->findChild<orvek::PortPickerView*>();
    return picker && picker->isVisible();
  });
  return shown && desktopjourney::hasKeyboard(app, desktop, picker) ? picker : nullptr;
}

// The Custom Port sheet opens with its field taking the keys: typed digits replace the port shown, and Set takes them.
TEST_F(KeyboardJourney, TheCustomPortSheetTakesWhatIsTypedAtOnce) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  orvek::uitest::appServices().defaults().set("UITestSharing", true);
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  orvek::PortPickerView* picker = openPortSheet(app, *desktop);
  ASSERT_NE(picker, nullptr) << "the port sheet never had the keyboard";
  auto* field = picker->findChild<orvek::LineField*>(QStringLiteral("share-port-custom-field"));
  auto* set = picker->findChild<QPushButton*>(QStringLiteral("share-port-custom-set"));
  ASSERT_TRUE(field && set);
  desktop->typeText(U"4321");
  EXPECT_TRUE(app.waitUntil([&] { return field->text() == QStringLiteral("4321"); }))
      << "the field reads \"" << field->text().toStdString() << "\"";
  EXPECT_TRUE(set->isEnabled());
  picker->reject();
}

}  // namespace

namespace {

// Ctrl+Up and Ctrl+Down (Chat › Scroll to Top and Scroll to Bottom) scroll the conversation while the sidebar's list
// has the keyboard.
TEST_F(KeyboardJourney, ScrollToTopAndBottomReachTheTranscriptFromTheSidebar) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app({"-UITest.MarkdownBodies", "1"});
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  auto* messages = homefeedui::openMessages(app, "conv-alpha-1", 10, platform::seconds(60));
  ASSERT_NE(messages, nullptr);
  auto* transcript = messages->list();
  auto* sidebar = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  ASSERT_NE(sidebar, nullptr);
  sidebar->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(app.waitUntil([&] { return sidebar->hasFocus() && app.window().isActiveWindow(); }));

  desktop->tapKey(0xff52 /* Up */, {0xffe3 /* Control_L */});
  EXPECT_TRUE(app.waitUntil([&] { return transcript->scrollY() < 1.0; }, platform::seconds(30)))
      << "Ctrl+Up left the transcript at " << transcript->scrollY();
  desktop->tapKey(0xff54 /* Down */, {0xffe3 /* Control_L */});
  EXPECT_TRUE(app.waitUntil([&] { return transcript->isTailing(); }, platform::seconds(30)))
      << "Ctrl+Down left the transcript at " << transcript->scrollY();
  EXPECT_TRUE(sidebar->hasFocus());
}

}  // namespace

namespace {

// Ctrl+Q from a sheet that has the keyboard asks to quit as the app menu's Quit does (here the recording question,
// which keeps the test's app), and that question stands over its window inside the work area.
TEST_F(KeyboardJourney, CtrlQFromASheetAsksToQuit) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  orvek::uitest::appServices().defaults().set("UITestSharing", true);
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_NE(homefeedui::startComposerRecording(app, "conv-alpha-2"), nullptr);
  auto* recorder = orvek::uitest::appServices().recording.composerRecorder;

  orvek::PortPickerView* picker = openPortSheet(app, *desktop);
  ASSERT_NE(picker, nullptr) << "the port sheet never had the keyboard";
  desktop->tapKey('q', {0xffe3 /* Control_L */});
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    alert = app.find<QMessageBox>(QStringLiteral("quit-recording-alert"));
    return alert && alert->isVisible();
  })) << "Ctrl+Q in the sheet asked nothing";
  EXPECT_EQ(alert->text(), QStringLiteral("Stop recording and quit?"));
  const QRect area = desktop->workArea();
  QRect frame;
  EXPECT_TRUE(app.waitUntil([&] {
    frame = desktop->frameGeometry(static_cast<std::uint32_t>(alert->winId()));
    return desktop->frameExtents(static_cast<std::uint32_t>(alert->winId())).has_value() && area.contains(frame);
  })) << "the question's frame is outside the work area";
  const QRect over = desktop->frameGeometry(static_cast<std::uint32_t>(app.window().winId()));
  // A message box sizes itself as it shows and once styled; it is centred again each time.
  EXPECT_TRUE(app.waitUntil([&] {
    frame = desktop->frameGeometry(static_cast<std::uint32_t>(alert->winId()));
    return (frame.center() - over.center()).manhattanLength() <= 60;
  }))
      << "the question at (" << frame.x() << ", " << frame.y() << ") " << frame.width() << "x" << frame.height()
      << " (Qt: " << alert->geometry().x() << ", " << alert->geometry().y() << "; moved " << alert->testAttribute(Qt::WA_Moved)
      << ") is not over its window at (" << over.x() << ", " << over.y() << ") " << over.width() << "x" << over.height();
  app.waitUntil([&] { return alert->windowHandle() && alert->windowHandle()->isExposed(); });
  app.settle();
  desktop->grabScreen().save(QString::fromStdString(
      (orvek::uitest::picturesFolder() /
       ("desktop-quit-from-sheet-" + std::to_string(desktop->screenSize().width()) + ".png")).string()));
  for (auto* button : alert->buttons()) {
    if (button->text() == QStringLiteral("Cancel")) button->click();
  }
  app.settle();
  EXPECT_TRUE(app.window().isVisible());
  picker->reject();
  recorder->discard(recorder->recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
}

}  // namespace

namespace {

// Ctrl+Q asks to quit from the New VM sheet and from the folder picker too, each the active window with the keyboard
// in one of its fields; Cancel leaves the sheet and the window as they were.
TEST_F(KeyboardJourney, CtrlQFromTheNewVMSheetAndTheFolderPickerAsksToQuit) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  orvek::uitest::appServices().defaults().set("UITest.Directories", true);
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_NE(homefeedui::startComposerRecording(app, "conv-alpha-2"), nullptr);
  auto* recorder = orvek::uitest::appServices().recording.composerRecorder;
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);

  auto ctrlQAsks = [&](QPointer<QDialog> sheet, const char* what) {
    ASSERT_TRUE(desktopjourney::hasKeyboard(app, *desktop, sheet))
        << what << " never had the keyboard; the keyboard's window on the server " << desktop->inputFocus() << ", "
        << what << " " << (sheet ? sheet->window()->internalWinId() : 0);
    desktop->tapKey('q', {0xffe3 /* Control_L */});
    // The question and the sheets may be deleted once closed: watched through guarded pointers.
    QPointer<QMessageBox> alert;
    ASSERT_TRUE(app.waitUntil([&] {
      alert = app.find<QMessageBox>(QStringLiteral("quit-recording-alert"));
      return alert && alert->isVisible();
    })) << "Ctrl+Q in " << what << " asked nothing; the keyboard's window on the server " << desktop->inputFocus()
        << ", " << what << " " << (sheet ? sheet->window()->internalWinId() : 0) << ", the main window "
        << app.window().internalWinId() << ", Qt's focus window "
        << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->winId() : 0);
    for (auto* button : alert->buttons()) {
      if (button->text() == QStringLiteral("Cancel")) {
        button->click();
        break;
      }
    }
    EXPECT_TRUE(app.waitUntil([&] { return !alert || !alert->isVisible(); }));
    EXPECT_TRUE(sheet && sheet->isVisible()) << what << " closed with the question";
    EXPECT_TRUE(app.window().isVisible());
  };

  ASSERT_TRUE(newconvui::requestOnFirstVM(feed));
  QWidget* pill = nullptr;
  QPointer<QDialog> sheet = newconvui::sheetWithFolderPill(app, pill);
  ASSERT_NE(sheet, nullptr);
  // The recording panel floats where it was put, over every window; once it shows, the user drags it off the pill.
  // A move asked for while the window manager still takes the panel in is lost to the place it gives it. Where the
  // panel and the pill are is read from the server: Qt may hear of the panel's new place after the server shows it
  // there.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() != QStringLiteral("recording-panel") || !top->isVisible()) continue;
    const auto panel = static_cast<std::uint32_t>(top->winId());
    ASSERT_TRUE(app.waitUntil([&] { return top->windowHandle()->isExposed() && desktop->viewable(panel); }))
        << "the recording panel never showed";
    const QRect area = desktop->workArea();
    const QPoint corner(area.right() - top->width() - 8, area.top() + 8);
    top->move(corner);
    ASSERT_TRUE(app.waitUntil([&] { return desktop->clientGeometry(panel).topLeft() == corner; }));
    ASSERT_FALSE(QRect(desktopjourney::shownAt(*desktop, pill, QPoint(0, 0)), pill->size())
                     .intersects(desktop->clientGeometry(panel)));
  }
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, pill));
  QPointer<QDialog> picker;
  ASSERT_TRUE(app.waitUntil([&] { return (picker = homefeedui::shownDialog(QStringLiteral("dir-picker-sheet"))) != nullptr; }));
  ctrlQAsks(picker, "the folder picker");
  if (picker) picker->reject();
  if (sheet) sheet->reject();
  feed->model().actions().newVMSheet.set(orvek::NewVMSheetRequest::make());
  QPointer<QDialog> newVM;
  ASSERT_TRUE(app.waitUntil([&] { return (newVM = homefeedui::shownDialog(QStringLiteral("home-sheet-new-vm"))) != nullptr; }));
  ctrlQAsks(newVM, "the New VM sheet");
  if (newVM) newVM->reject();
  ASSERT_TRUE(app.waitUntil([&] { return !newVM || !newVM->isVisible(); }));

  recorder->discard(recorder->recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
  orvek::uitest::appServices().defaults().removeObject("UITest.Directories");
}

}  // namespace

namespace {

// The main window clicked while the New VM sheet is open, so that the window manager gives it the keyboard: Ctrl+Q
// there asks to quit as anywhere else (here the recording question, whose Cancel keeps the test's app), and the
// window manager's close of the main window (its title bar's close button) cancels the sheet and closes the window.
TEST_F(KeyboardJourney, CtrlQAndTheWindowManagersCloseWorkOnTheMainWindowUnderASheet) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_NE(homefeedui::startComposerRecording(app, "conv-alpha-2"), nullptr);
  auto* recorder = orvek::uitest::appServices().recording.composerRecorder;
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  feed->model().actions().newVMSheet.set(orvek::NewVMSheetRequest::make());
  QPointer<QDialog> sheet;
  ASSERT_TRUE(app.waitUntil([&] {
    sheet = homefeedui::shownDialog(QStringLiteral("home-sheet-new-vm"));
    return sheet && sheet->isActiveWindow();
  }));
  const auto mainID = static_cast<std::uint32_t>(app.window().winId());
  // A point of the main window that the sheet leaves free, a little inside its lower left corner.
  auto focusMainWindow = [&] {
    const QRect client = desktop->clientGeometry(mainID);
    const QRect over = desktop->frameGeometry(static_cast<std::uint32_t>(sheet->winId()));
    QPoint free(client.left() + 12, client.bottom() - 12);
    if (over.contains(free)) free = QPoint(client.right() - 12, client.bottom() - 12);
    EXPECT_FALSE(over.contains(free)) << "the sheet covers the main window";
    desktop->click(free);
    return app.waitUntil([&] { return desktop->inputFocus() == mainID; });
  };
  ASSERT_TRUE(focusMainWindow()) << "the window manager never gave the main window the keyboard";

  desktop->tapKey('q', {0xffe3 /* Control_L */});
  QPointer<QMessageBox> alert;
  ASSERT_TRUE(app.waitUntil([&] {
    alert = app.find<QMessageBox>(QStringLiteral("quit-recording-alert"));
    return alert && alert->isVisible();
  })) << "Ctrl+Q in the main window under the sheet asked nothing";
  for (auto* button : alert->buttons()) {
    if (button->text() == QStringLiteral("Cancel")) {
      button->click();
      break;
    }
  }
  ASSERT_TRUE(app.waitUntil([&] { return !alert || !alert->isVisible(); }));
  ASSERT_TRUE(sheet && sheet->isVisible()) << "the sheet closed with the question";

  // The close button of the main window's title bar: the window manager asks the window to close.
  desktop->askWindowManagerToClose(mainID);
  EXPECT_TRUE(app.waitUntil([&] { return (!sheet || !sheet->isVisible()) && !app.window().isVisible(); }))
      << "the window manager's close of the main window under the sheet did nothing (sheet "
      << (sheet && sheet->isVisible() ? "shown" : "gone") << ", window " << (app.window().isVisible() ? "shown" : "gone")
      << ", modal " << (QApplication::activeModalWidget() ? QApplication::activeModalWidget()->objectName().toStdString() : "none")
      << ")";
  // The closed window's recording is kept as unsent or still running: it goes, with the files it left.
  app.waitUntil([&] { return recorder->phase.peek() != orvek::ComposerRecorder::Phase::stopping; });
  if (const auto made = recorder->recording.peek()) recorder->discard(made->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
  for (const auto& left : recorder->unsent.peek()) recorder->discard(left.file);
}

}  // namespace

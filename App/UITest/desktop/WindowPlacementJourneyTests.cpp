// Where the window manager puts the app's windows on a real desktop: every top-level the app opens lies inside the
// work area of its screen with its title bar on it, and a dialog stands over the window it belongs to.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtGui/QWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include <algorithm>
#include <string>

#include "App/Composer/NewConversation.h"
#include "App/Composer/NewConversationSheet.h"
#include "DesktopJourneySupport.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Services/AppServices.h"
#include "Platform/UserDefaults.h"
#include "App/Fixtures/FixtureEnv.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "NewConversationUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class WindowPlacementJourney : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(WindowPlacementJourney, TheMainWindowsFrameLiesInsideTheWorkArea) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  const auto window = static_cast<std::uint32_t>(app.window().winId());
  const QRect area = desktop->workArea();
  QRect frame;
  // The frame as the server has it, once the window manager has framed the window and it has settled inside.
  EXPECT_TRUE(app.waitUntil([&] {
    frame = desktop->frameGeometry(window);
    return desktop->frameExtents(window).has_value() && area.contains(frame);
  })) << "frame " << homefeedui::rectText(frame) << " outside the work area "
      << homefeedui::rectText(area);
  app.savePicture("desktop-main-window-" + std::to_string(desktop->screenSize().width()));
}

// A window or sheet the app opened, once the window manager has framed it: its frame inside the work area, or what
// the frame is.
// Where Qt has a window and what screen fit knows of it, for a failure's message.
std::string fitState(const QWidget* window) {
  const QPoint at = window->property("orvek.screenFit.centredAt").toPoint();
  return "Qt: frame " + homefeedui::rectText(window->frameGeometry()) + " client " +
         homefeedui::rectText(window->geometry()) + ", screen fit: centred " +
         std::to_string(window->property("orvek.screenFit.centredOver").isValid()) + " settled " +
         std::to_string(window->property("orvek.screenFit.centredSettled").toBool()) + " at " + std::to_string(at.x()) +
         "," + std::to_string(at.y()) + " with " +
         std::to_string(window->property("orvek.screenFit.centredSize").toSize().width()) + "x" +
         std::to_string(window->property("orvek.screenFit.centredSize").toSize().height()) + " awaiting frame " +
         std::to_string(window->property("orvek.screenFit.awaitingFrame").toBool());
}

::testing::AssertionResult framedInside(UITestDriver& app, testsupport::RealDesktop& desktop, QWidget* window) {
  const auto id = static_cast<std::uint32_t>(window->winId());
  const QRect area = desktop.workArea();
  QRect frame;
  const bool inside = app.waitUntil([&] {
    frame = desktop.frameGeometry(id);
    return desktop.frameExtents(id).has_value() && area.contains(frame);
  });
  if (inside) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << window->objectName().toStdString() << " framed at "
                                       << homefeedui::rectText(frame) << ", outside the work area "
                                       << homefeedui::rectText(area) << "; " << fitState(window);
}

// Whether the frame of `dialog` stands over the frame of `owner` (their centres within `slack` pixels), or where each is.
::testing::AssertionResult standsOver(testsupport::RealDesktop& desktop, QWidget* dialog, QWidget* owner, int slack = 40) {
  const QRect over = desktop.frameGeometry(static_cast<std::uint32_t>(owner->winId()));
  const QRect frame = desktop.frameGeometry(static_cast<std::uint32_t>(dialog->winId()));
  if ((frame.center() - over.center()).manhattanLength() <= slack) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << dialog->objectName().toStdString() << " at " << homefeedui::rectText(frame)
                                       << " is not over its window at " << homefeedui::rectText(over) << "; "
                                       << fitState(dialog);
}

void saveScreen(testsupport::RealDesktop& desktop, const std::string& name) {
  desktop.grabScreen().save(QString::fromStdString(
      (orvek::uitest::picturesFolder() / (name + "-" + std::to_string(desktop.screenSize().width()) + ".png")).string()));
}

// The context sheet, taller than a small screen would hold, comes framed inside the work area with its body scrolling
// to its end.
TEST_F(WindowPlacementJourney, TheContextSheetIsFramedInsideTheWorkArea) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-2"));
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (channel = homefeedui::visibleChannel(app, "conv-alpha-2")) != nullptr; }));
  QAction* context = homefeedui::popUpContextRow(app, channel);
  ASSERT_NE(context, nullptr);
  QMenu* menu = app.find<QToolButton>(QStringLiteral("top-bar-more"))->menu();
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, menu, menu->actionGeometry(context).center()));
  QWidget* sheet = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    sheet = app.find(QStringLiteral("context-sheet"));
    return sheet && sheet->isVisible();
  }));
  EXPECT_TRUE(framedInside(app, *desktop, sheet)) << "min " << sheet->minimumSize().height() << " hint "
                                                 << sheet->minimumSizeHint().height() << " size " << sheet->height();
  auto* scroll = sheet->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  bar->setValue(bar->maximum());
  app.settle();
  const QWidget* body = scroll->widget();
  const QPoint end = body->mapTo(scroll->viewport(), QPoint(0, body->height() - 1));
  EXPECT_LE(end.y(), scroll->viewport()->height());
  const QRect frame = desktop->frameGeometry(static_cast<std::uint32_t>(sheet->winId()));
  desktop->grab(frame).save(QString::fromStdString(
      (orvek::uitest::picturesFolder() / ("desktop-context-sheet-" + std::to_string(desktop->screenSize().width()) +
                                          ".png")).string()));
  sheet->close();
}

// Shows the window on the desktop and asks its VM info pane to delete the VM by a click on its control, scrolled into
// sight as the user scrolls the pane to its foot; the confirmation it opens, once shown, else null.
QMessageBox* askToDeleteVM(UITestDriver& app, testsupport::RealDesktop& desktop) {
  if (!desktopjourney::shownOnDesktop(app, desktop) || !framedInside(app, desktop, &app.window())) return nullptr;
  if (!desktopjourney::openVMInfo(app, orvek::uitest::fixtureEnv().alphaVMName())) return nullptr;
  QWidget* remove = nullptr;
  if (!app.waitUntil([&] {
        remove = app.find(QStringLiteral("vm-info-delete-vm"));
        return remove && remove->isVisible() && remove->isEnabled();
      })) {
    return nullptr;
  }
  for (QWidget* w = remove->parentWidget(); w; w = w->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(remove);
  }
  if (!app.waitUntil([&] { return !remove->visibleRegion().isEmpty(); })) return nullptr;
  if (!desktopjourney::clickOn(app, desktop, remove)) return nullptr;
  QMessageBox* box = nullptr;
  app.waitUntil([&] {
    box = app.window().findChild<QMessageBox*>(QStringLiteral("vm-info-delete-confirm"));
    return box && box->isVisible();
  });
  return box && box->isVisible() ? box : nullptr;
}

// Whether the window manager has `window` at the size Qt gives it.
bool serverHasItsSize(testsupport::RealDesktop& desktop, QWidget* window) {
  return desktop.clientGeometry(static_cast<std::uint32_t>(window->winId())).size() == window->size();
}

// A confirmation asked from the VM's info pane (Delete VM) opens framed inside the work area and centred over the
// window it belongs to, not in the screen's corner.
TEST_F(WindowPlacementJourney, AConfirmationStandsOverItsWindow) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  QMessageBox* box = askToDeleteVM(app, *desktop);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(framedInside(app, *desktop, box));
  EXPECT_TRUE(app.waitUntil([&] { return standsOver(*desktop, box, &app.window()); }))
      << standsOver(*desktop, box, &app.window()).message() << "; Qt: box "
      << homefeedui::rectText(box->frameGeometry()) << " window " << homefeedui::rectText(app.window().frameGeometry())
      << " centred " << box->property("orvek.screenFit.centredOver").isValid();
  desktop->grabScreen().save(QString::fromStdString(
      (orvek::uitest::picturesFolder() /
       ("desktop-delete-vm-confirm-" + std::to_string(desktop->screenSize().width()) + ".png")).string()));
  box->reject();
}

// The Tell Drevan window, opened from the Window menu's item, comes framed inside the work area with its title bar on
// the screen (it asked for a place at the screen's top, under where a desktop's bar would be).
TEST_F(WindowPlacementJourney, TheTellDrevanWindowIsFramedInsideTheWorkArea) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  QAction* tell = nullptr;
  for (QAction* action : app.window().menuBar()->findChildren<QAction*>()) {
    if (action->text() == QStringLiteral("Tell Drevan\u2026")) tell = action;
  }
  ASSERT_TRUE(tell && tell->isEnabled()) << "no Tell Drevan item in fixture mode";
  tell->trigger();
  QWidget* window = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->objectName() == QStringLiteral("tell-drevan-window")) window = top;
    }
    return window != nullptr;
  }));
  EXPECT_TRUE(framedInside(app, *desktop, window));
  app.waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
  app.settle();
  desktop->grabScreen().save(QString::fromStdString(
      (orvek::uitest::picturesFolder() / ("desktop-tell-drevan-" + std::to_string(desktop->screenSize().width()) +
                                          ".png")).string()));
  window->close();
}

// A shown desktop with the New Chat sheet open on the first VM and its folder picker opened by a click on the folder
// pill: the picker (null, with the reason added, where a step failed) and its sheet. The app lists directories while
// the fixture is set up so.
struct FolderPickerOnDesktop {
  QDialog* sheet = nullptr;
  QDialog* picker = nullptr;
  FolderPickerOnDesktop(UITestDriver& app, testsupport::RealDesktop& desktop) {
    orvek::uitest::appServices().defaults().set("UITest.Directories", true);
    open(app, desktop);
  }
  ~FolderPickerOnDesktop() {
    if (picker) picker->reject();
    if (sheet) sheet->reject();
    orvek::uitest::appServices().defaults().removeObject("UITest.Directories");
  }

 private:
  void open(UITestDriver& app, testsupport::RealDesktop& desktop) {
    if (!desktopjourney::shownOnDesktop(app, desktop)) return void(ADD_FAILURE() << "the window never showed");
    auto* feed = homefeedui::loadedFeed(app);
    if (!feed || !newconvui::requestOnFirstVM(feed)) return void(ADD_FAILURE() << "no New Chat sheet was asked for");
    QWidget* pill = nullptr;
    sheet = newconvui::sheetWithFolderPill(app, pill);
    if (!sheet) return void(ADD_FAILURE() << "no sheet with a folder pill");
    if (!framedInside(app, desktop, sheet) || !desktopjourney::clickOn(app, desktop, pill)) return;
    if (!app.waitUntil([&] { return (picker = homefeedui::shownDialog(QStringLiteral("dir-picker-sheet"))) != nullptr; })) {
      ADD_FAILURE() << "a click on the folder pill opened no picker";
    }
  }
};

// The folder picker, opened from the New Chat sheet's folder pill by a click, comes framed inside the work area over
// the sheet that asked for it, not in the screen's corner.
TEST_F(WindowPlacementJourney, TheFolderPickerStandsOverTheSheetThatOpenedIt) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  FolderPickerOnDesktop opened(app, *desktop);
  QDialog* picker = opened.picker;
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(framedInside(app, *desktop, picker));
  EXPECT_TRUE(app.waitUntil([&] { return standsOver(*desktop, picker, opened.sheet, 60); }))
      << standsOver(*desktop, picker, opened.sheet, 60).message();
  app.waitUntil([&] { return picker->windowHandle() && picker->windowHandle()->isExposed(); });
  app.settle();
  saveScreen(*desktop, "desktop-folder-picker");
}

// The folder picker, once it stands over its sheet, grows (as a dialog does when its content asks for more room): it is
// centred over its sheet again with its new size.
TEST_F(WindowPlacementJourney, TheFolderPickerThatGrowsStandsOverItsSheetAgain) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  FolderPickerOnDesktop opened(app, *desktop);
  QDialog* picker = opened.picker;
  QDialog* sheet = opened.sheet;
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(app.waitUntil([&] {
    return picker->property("orvek.screenFit.centredSettled").toBool() && standsOver(*desktop, picker, sheet, 60);
  })) << standsOver(*desktop, picker, sheet, 60).message() << "; " << fitState(picker);
  const auto id = static_cast<std::uint32_t>(picker->winId());
  const QRect client = desktop->clientGeometry(id);
  const QSize larger = client.size() + QSize(160, 120);
  picker->resize(larger);
  ASSERT_TRUE(app.waitUntil([&] { return picker->size() == larger && serverHasItsSize(*desktop, picker); }))
      << "the picker is " << homefeedui::rectText(picker->geometry()) << ", the window manager has it at "
      << homefeedui::rectText(desktop->clientGeometry(id)) << "; " << fitState(picker);
  EXPECT_TRUE(app.waitUntil([&] { return standsOver(*desktop, picker, sheet, 60); }))
      << standsOver(*desktop, picker, sheet, 60).message() << "; centred "
      << picker->property("orvek.screenFit.centredOver").isValid();
}

// The folder picker's window is given the picker's own size from the first: until its window manager frames it, the X
// server tells of no other size for it. The server's word of a size the native window had before the picker was
// sized, read late on a busy desktop, was taken by Qt as the picker's size: the picker then stood off its sheet, or
// took that size back after it grew.
TEST_F(WindowPlacementJourney, TheFolderPickersWindowIsToldOfNoSizeButItsOwn) {
  DESKTOP_OR_SKIP(desktop);
  desktop->watchTopLevelSizes();
  UITestDriver app;
  FolderPickerOnDesktop opened(app, *desktop);
  QDialog* picker = opened.picker;
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(framedInside(app, *desktop, picker));
  const std::vector<QSize> told = desktop->sizesToldOf(static_cast<std::uint32_t>(picker->winId()));
  EXPECT_FALSE(told.empty()) << "the server told of no size of the picker's window before it was framed";
  for (const QSize& size : told) {
    EXPECT_EQ(size, picker->size()) << "the server told of " << size.width() << "x" << size.height()
                                    << " for the picker's window; " << fitState(picker);
  }
}

// A sheet the user dragged toward the foot of the screen is the user's to place from then on (it is no longer
// centred over its window); when it then grows past the work area's foot, it still lies inside the work area.
TEST_F(WindowPlacementJourney, ADraggedSheetThatGrowsIsKeptInsideTheWorkArea) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(newconvui::requestOnFirstVM(feed));
  QWidget* pill = nullptr;
  QDialog* sheet = newconvui::sheetWithFolderPill(app, pill);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(framedInside(app, *desktop, sheet));
  ASSERT_TRUE(app.waitUntil([&] { return sheet->property("orvek.screenFit.centredSettled").toBool(); }))
      << fitState(sheet);
  const auto id = static_cast<std::uint32_t>(sheet->winId());
  const QRect area = desktop->workArea();
  const QRect frame = desktop->frameGeometry(id);
  const QRect client = desktop->clientGeometry(id);
  // Dragged (moved through the window manager, as its title bar does) to 10 pixels above the work area's foot.
  const int down = area.bottom() - 10 - frame.bottom();
  ASSERT_GT(down, 0) << "no room below the sheet to drag it to";
  desktop->requestClientPosition(id, client.topLeft() + QPoint(0, down));
  ASSERT_TRUE(app.waitUntil([&] { return desktop->clientGeometry(id).top() == client.top() + down; }));
  ASSERT_TRUE(app.waitUntil([&] { return !sheet->property("orvek.screenFit.centredOver").isValid(); }))
      << "the move was not taken as the user's";
  // Grown by as much as the work area can hold (the window manager keeps a window it resizes on the screen).
  const int grow = std::min(120, area.height() - frame.height());
  ASSERT_GT(grow, 0);
  sheet->resize(sheet->width(), sheet->height() + grow);
  EXPECT_TRUE(framedInside(app, *desktop, sheet));
  sheet->reject();
}

// "Discard this recording?", asked by a click on the recording bar's discard control, comes framed inside the work
// area over the window. The question runs its own loop, so it is read and answered from a timer inside that loop.
TEST_F(WindowPlacementJourney, TheDiscardQuestionStandsOverItsWindow) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  orvek::ChannelView* channel = homefeedui::startComposerRecording(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  auto* recorder = orvek::uitest::appServices().recording.composerRecorder;
  QWidget* discard = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    discard = channel->findChild<QWidget*>(QStringLiteral("composer-recording-discard"));
    return discard && discard->isVisible() && !discard->visibleRegion().isEmpty();
  }));
  const QRect area = desktop->workArea();
  const auto owner = static_cast<std::uint32_t>(app.window().winId());
  std::string seen = "no question came";
  bool placed = false, answered = false;
  QElapsedTimer waited;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->text() != QStringLiteral("Discard this recording?") || answered) return;
    if (!waited.isValid()) waited.start();
    const auto id = static_cast<std::uint32_t>(box->winId());
    const QRect frame = desktop->frameGeometry(id);
    const QRect over = desktop->frameGeometry(owner);
    seen = "framed at " + homefeedui::rectText(frame) + " over " + homefeedui::rectText(over) + " in " +
           homefeedui::rectText(area);
    placed = desktop->frameExtents(id).has_value() && box->windowHandle() && box->windowHandle()->isExposed() &&
             area.contains(frame) && (frame.center() - over.center()).manhattanLength() <= 60;
    if (!placed && waited.elapsed() < 30000) return;
    if (placed) saveScreen(*desktop, "desktop-discard-question");
    answered = true;
    box->reject();  // keeps the recording
  });
  poll.start();
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, discard));
  EXPECT_TRUE(app.waitUntil([&] { return answered; }, platform::seconds(60))) << seen;
  poll.stop();
  EXPECT_TRUE(placed) << seen;
  EXPECT_EQ(recorder->phase.peek(), orvek::ComposerRecorder::Phase::recording);
  recorder->discard(recorder->recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
}

}  // namespace

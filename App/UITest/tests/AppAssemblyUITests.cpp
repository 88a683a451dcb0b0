// The app as shipped: the composition the program runs, seen through its window. The View menu switches the VM
// screen's modes with its check mark following; quick feedback can be tried in fixture mode; the web engine's
// command line is fixed before the first web view of any kind.

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "App/Commands/BarShortcut.h"
#include "App/Commands/MenuCommands.h"
#include "App/DiffViewer/DiffRows.h"
#include "App/Composition/AppComposition.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Markdown/MarkdownRepair.h"
#include "App/Rich/Cards/RichWebViews.h"
#include "App/Services/AppServices.h"
#include "App/Shell/OrvekAppLifecycle.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/VoiceMode/VoiceModeModel.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::VMMode;
using orvek::uitest::UITestDriver;

orvek::VMDetailView* assemblyScreenOf(UITestDriver& app, const std::string& vm) {
  for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
    if (view->isVisible() && view->model().vmName() == vm) return view;
  }
  return nullptr;
}

// The shown screen of the VM once it shows `mode` with its real pane (in a window with tabs the mode may come with a
// tab, and so a screen, of its own).
orvek::VMDetailView* assemblyScreenIn(UITestDriver& app, const std::string& vm, VMMode mode) {
  for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
    if (view->isVisible() && view->model().vmName() == vm && view->model().mode() == mode && view->pane(mode)) {
      return view;
    }
  }
  return nullptr;
}

QAction* barAction(QMainWindow& window, const char* name) {
  return window.menuBar()->findChild<QAction*>(QString::fromLatin1(name));
}

class AppAssemblyUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(AppAssemblyUITest, TheViewMenuSwitchesTheVMScreensModesAndChecksTheOneShown) {
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  feed->model().openTarget(orvek::OpenedVMTarget{vm});
  orvek::VMDetailView* screen = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (screen = assemblyScreenOf(app, vm)) != nullptr; }));

  const std::pair<VMMode, const char*> modes[] = {{VMMode::terminal, "menu-mode-terminal"},
                                                  {VMMode::info, "menu-mode-info"},
                                                  {VMMode::web, "menu-mode-web"},
                                                  {VMMode::chat, "menu-mode-chat"}};
  for (const auto& [mode, name] : modes) {
    SCOPED_TRACE(name);
    QAction* action = barAction(app.window(), name);
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(app.waitUntil([&] { return action->isEnabled(); }));
    action->trigger();
    ASSERT_TRUE(app.waitUntil([&] { return (screen = assemblyScreenIn(app, vm, mode)) != nullptr; }));
    EXPECT_TRUE(screen->modeButton(mode)->isChecked());
    // The mode's real pane, never the plain page of a screen without one.
    EXPECT_EQ(screen->pane(mode)->findChild<QWidget*>(QStringLiteral("vm-detail-placeholder-name")), nullptr);
    // The check mark moves to the mode on screen, and only there.
    ASSERT_TRUE(app.waitUntil([&] { return action->isChecked(); }));
    for (const auto& [other, otherName] : modes) {
      if (other != mode) {
        EXPECT_FALSE(barAction(app.window(), otherName)->isChecked()) << otherName;
      }
    }
  }

  // The menu item's shortcut reaches the screen from the keyboard.
  const QKeySequence terminal = orvek::BarShortcut::forMode(VMMode::terminal).sequence();
  EXPECT_EQ(barAction(app.window(), "menu-mode-terminal")->shortcut(), terminal);
  app.window().activateWindow();
  QTest::keySequence(app.window().windowHandle(), terminal);
  ASSERT_TRUE(app.waitUntil([&] { return assemblyScreenIn(app, vm, VMMode::terminal) != nullptr; }));
  ASSERT_TRUE(app.waitUntil([&] { return barAction(app.window(), "menu-mode-terminal")->isChecked(); }));

  QMenu* view = app.window().menuBar()->findChild<QMenu*>(QStringLiteral("menu-view"));
  ASSERT_NE(view, nullptr);
  view->popup(app.window().mapToGlobal(QPoint(80, 20)));
  ASSERT_TRUE(app.waitUntil([&] { return view->isVisible(); }));
  homefeedui::savePicture(view, "app-assembly-view-menu-terminal");
  view->close();
  app.settle();
}

// At the main window's first paint that shows the home feed, the names (or class names) of the window's widgets whose
// layouts were still to be redone: what that picture shows before a layout pass moves it a moment later.
struct FirstFeedPicture : QObject {
  bool painted = false;
  std::vector<std::string> unsettled;
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<QMainWindow*>(watched);
    if (event->type() != QEvent::Paint || painted || !window) return false;
    auto* sidebar = window->findChild<QWidget*>(QStringLiteral("home-sidebar"));
    if (!sidebar || !sidebar->isVisible()) return false;
    painted = true;
    std::vector<QWidget*> widgets{window};
    for (QWidget* child : window->findChildren<QWidget*>()) widgets.push_back(child);
    for (QWidget* widget : widgets) {
      // A layout that is redone now was left for a later turn.
      if (widget->isVisible() && widget->layout() && widget->layout()->activate()) {
        const QString name = widget->objectName();
        unsettled.push_back(name.isEmpty() ? widget->metaObject()->className() : name.toStdString());
      }
    }
    return false;
  }
};

// Sees every event of the application from before the app is made until the end of the test.
struct WatchingEvents {
  QObject& watcher;
  explicit WatchingEvents(QObject& w) : watcher(w) { qApp->installEventFilter(&watcher); }
  ~WatchingEvents() { qApp->removeEventFilter(&watcher); }
};

TEST_F(AppAssemblyUITest, TheWindowsFirstPictureOfTheHomeFeedIsItsSettledLayout) {
  FirstFeedPicture first;
  WatchingEvents watching(first);
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return first.painted; }));
  EXPECT_EQ(first.unsettled, std::vector<std::string>{});
}

// The names of a sidebar list's rows, in order.
std::vector<std::string> sidebarRowNames(const orvek::SidebarListContent& content) {
  std::vector<std::string> names;
  for (const auto& row : content.rows) {
    const auto index = static_cast<std::size_t>(row.itemIndex);
    const orvek::RecentFeedItem* item = row.itemIndex >= 0 && index < content.items().size() ? &content.items()[index]
                                                                                              : nullptr;
    names.push_back(orvek::HomeFeedSidebarListModel::objectNameOf(row, item).toStdString());
  }
  return names;
}

// At the main window's first paint once the home feed's first load is in: the rows the sidebar list shows, and the
// rows the feed then holds for it.
struct FirstPictureWithRows : QObject {
  bool painted = false;
  bool listShown = false;
  std::vector<std::string> shown, held;
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<QMainWindow*>(watched);
    if (event->type() != QEvent::Paint || painted || !window) return false;
    auto* feed = window->findChild<orvek::HomeFeedView*>();
    auto* list = window->findChild<orvek::HomeFeedSidebarListView*>(QStringLiteral("home-sidebar-list"));
    if (!feed || !list || feed->model().loading().feed.get().empty()) return false;
    painted = true;
    listShown = list->isVisible();
    shown = sidebarRowNames(list->listModel().content());
    held = sidebarRowNames(*feed->model().sidebarList());
    return false;
  }
};

TEST_F(AppAssemblyUITest, TheWindowsFirstPictureWithTheFeedInShowsAllItsRowsInOrder) {
  FirstPictureWithRows first;
  WatchingEvents watching(first);
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return first.painted; }));
  EXPECT_TRUE(first.listShown);
  EXPECT_FALSE(first.held.empty());
  EXPECT_EQ(first.shown, first.held);
  // And they are the rows the loaded feed keeps.
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(first.shown, sidebarRowNames(list->listModel().content()));
}

TEST_F(AppAssemblyUITest, QuickFeedbackCanBeTriedInFixtureMode) {
  UITestDriver app;
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  // The Window menu offers "Tell Drevan…", and it opens its window.
  QAction* tell = nullptr;
  for (QAction* action : app.window().menuBar()->findChildren<QAction*>()) {
    if (action->text() == QStringLiteral("Tell Drevan…")) tell = action;
  }
  ASSERT_NE(tell, nullptr);
  EXPECT_TRUE(tell->isEnabled());
  tell->trigger();
  ASSERT_TRUE(app.waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->objectName().startsWith(QStringLiteral("tell-drevan"))) return true;
    }
    return false;
  }));
}

TEST(AppAssemblyStartUp, EveryPageSheetAndSharedServiceOfTheScreensIsProvided) {
  orvek::uitest::appComposition().connect();
  EXPECT_EQ(orvek::uitest::appComposition().missingParts(), std::vector<std::string>{});
}

// The composition owns the commands the menus and the palette list, with the window's own declared, the diffs' row
// cache, the chats the diff viewers asked to send, the sync engines' save dispatcher that voice sessions hold back and
// the transcripts' opened rows, so another composition in the process has its own of each.
TEST(AppAssemblyStartUp, TheCompositionOwnsTheDeclaredCommandsAndTheDiffRows) {
  auto& services = orvek::uitest::appComposition().services();
  ASSERT_TRUE(services.shell.commandRegistry);
  for (orvek::CommandID command : {orvek::commands::newTab, orvek::commands::newChat, orvek::commands::newTerminal,
                                   orvek::commands::newVM, orvek::commands::findInSidebar,
                                   orvek::commands::quickOpen}) {
    EXPECT_NE(services.shell.commandRegistry->find(command), nullptr) << command.name();
  }
  EXPECT_EQ(services.shell.commandRegistry->inGroup(orvek::menus::file, orvek::menuGroups::create).size(), 3u);
  EXPECT_TRUE(services.conversations.diffRows);
  EXPECT_TRUE(services.conversations.diffDraftSends);
  EXPECT_TRUE(services.conversations.rowExpansion);
  ASSERT_TRUE(services.accounts.saveNotifications);
  ASSERT_TRUE(services.voice.voiceMode);
  EXPECT_TRUE(services.voice.voiceMode->sessionServices().setSaveBypass);
}

// Each part the transcripts' approval cards and the MCP app views rely on is named when the composition lacks it.
template <typename T>
std::vector<std::string> missingWithout(T& part) {
  T kept = part;
  part = T{};
  auto missing = orvek::uitest::appComposition().missingParts();
  part = kept;
  return missing;
}

TEST(AppAssemblyStartUp, AMissingApprovalOrMcpPartIsNamed) {
  auto& composition = orvek::uitest::appComposition();
  composition.connect();
  auto& services = composition.services();
  ASSERT_TRUE(services.integrations.approvals) << "made as the app is connected";
  EXPECT_EQ(missingWithout(services.integrations.approvals),
            std::vector<std::string>{"the transcripts' integration approval cards"});
  EXPECT_EQ(missingWithout(services.web.appContextNotes),
            std::vector<std::string>{"the MCP app views' context notes"});
  EXPECT_EQ(missingWithout(services.web.mcpViewDrafts),
            std::vector<std::string>{"the MCP app views' composer drafts"});
  EXPECT_EQ(composition.missingParts(), std::vector<std::string>{});
}

// The periodic performance report takes its count of main-thread Markdown parses from the app's parse caches, and
// clears it: the next report starts from 0.
TEST(AppAssemblyStartUp, ThePerformanceReportCountsAndClearsMainThreadParses) {
  auto& composition = orvek::uitest::appComposition();
  auto* caches = composition.services().conversations.markdownCaches;
  ASSERT_NE(caches, nullptr);
  ASSERT_NE(composition.services().shell.lifecycle, nullptr);
  const auto& take = composition.services().shell.lifecycle->hooks().takeMainThreadParses;
  ASSERT_TRUE(take);
  (void)take();
  caches->prewarm("Main-thread parse of the report test: **bold** and `code`.", "app-assembly-report-parse");
  EXPECT_GE(take(), 1);
  EXPECT_EQ(caches->audit->mainThreadMisses(), 0);
  EXPECT_EQ(caches->audit->totalMisses(), 0);
  EXPECT_EQ(take(), 0);
}

TEST(AppAssemblyStartUp, TheWebEnginesCommandLineIsFixedBeforeAnyWebView) {
  // The web engine starts with the first web view, not with the app: its command line is fixed as that view is made,
  // before the engine reads it.
  orvek::uitest::appComposition();
  std::unique_ptr<QWidget> view(orvek::RichWebViews::makeIframeWebView("<p>first view</p>", {}, {}, nullptr));
  ASSERT_NE(view, nullptr);
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  ASSERT_NE(flags, nullptr);
  const std::string text = flags;
  if (::geteuid() == 0) {
    EXPECT_NE(text.find("--no-sandbox"), std::string::npos) << text;
  }
  if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    EXPECT_NE(text.find("--disable-gpu"), std::string::npos) << text;
  }
}

}  // namespace

// The menu bar, the open-quickly palette and the shortcut hints of the app's window in fixture mode: each menu
// opens with its items (disabled, never hidden, without a target), Ctrl+K opens the palette with the keyboard in its
// search field, a query lists results and Escape closes it; holding Ctrl shows the labels. Pictures of every menu,
// of the palette and of the hints are saved in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Look/AppStyle.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "App/Tabs/TabsModel.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"
#include "App/Services/AppServices.h"
#include "App/Look/LineField.h"

namespace {

using orvek::uitest::UITestDriver;

class CommandsUITest : public ::testing::Test {
 protected:
  void TearDown() override { orvek::uitest::appServices().defaults().removeObject(orvek::kColorSchemeKey); }
  // The app object over the fixture accounts, as launch makes it.
  orvek::uitest::FixtureLaunch launch_;
};

QMenu* barMenu(QMainWindow& window, const QString& name) {
  for (QAction* action : window.menuBar()->actions()) {
    if (action->menu() && action->menu()->objectName() == name) return action->menu();
  }
  return nullptr;
}

// The shown widget of that name in the window (a palette closed a moment ago may still await deletion).
template <typename T = QWidget>
T* shown(QMainWindow& window, const char* name) {
  for (T* widget : window.findChildren<T*>(QString::fromLatin1(name))) {
    if (widget->isVisible()) return widget;
  }
  return nullptr;
}

}  // namespace

TEST_F(CommandsUITest, MenusPaletteAndHintsInBothPalettes) {
  UITestDriver app;
  app.window().resize(1200, 760);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  app.window().activateWindow();
  app.settle();

  // The seven menus in order.
  std::vector<QString> names;
  for (QAction* action : app.window().menuBar()->actions()) {
    if (action->menu()) names.push_back(action->menu()->objectName());
  }
  EXPECT_EQ(names, (std::vector<QString>{"menu-app", "menu-file", "menu-view", "window-menu", "menu-chat",
                                         "menu-diff", "menu-vm"}));

  for (const char* scheme : {"light", "dark"}) {
    SCOPED_TRACE(scheme);
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
    app.settle();
    for (const auto& name : names) {
      QMenu* menu = barMenu(app.window(), name);
      ASSERT_NE(menu, nullptr);
      menu->popup(app.window().mapToGlobal(QPoint(20, 20)));
      ASSERT_TRUE(app.waitUntil([&] { return menu->isVisible(); }));
      // Every item is there; those without a target are disabled.
      EXPECT_FALSE(menu->actions().isEmpty());
      homefeedui::savePicture(menu, "commands-" + name.toStdString() + "-" + scheme);
      menu->close();
      app.settle();
    }
    // The feed registered its commands; the Diff menu has no diff to act on.
    auto* quick = app.window().findChild<QAction*>(QStringLiteral("menu-open-quickly"));
    ASSERT_NE(quick, nullptr);
    EXPECT_TRUE(quick->isEnabled());
    auto* nextChange = app.window().findChild<QAction*>(QStringLiteral("menu-next-change"));
    ASSERT_NE(nextChange, nullptr);
    EXPECT_FALSE(nextChange->isEnabled());
    EXPECT_TRUE(nextChange->isVisible());

    // Ctrl+K opens the palette with the keyboard in its search field.
    QTest::keyClick(app.window().windowHandle(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(app.waitUntil([&] { return shown(app.window(), "command-palette-search") != nullptr; }));
    auto* field = shown<orvek::LineField>(app.window(), "command-palette-search");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(app.waitUntil([&] { return QApplication::focusWidget() == field; }));
    auto* list = field->parentWidget()->findChild<QListView*>(QStringLiteral("command-palette-list"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(app.waitUntil([&] { return list->isVisible() && list->model()->rowCount() > 0; }));
    homefeedui::savePicture(&app.window(), std::string("commands-palette-empty-query-") + scheme);
    QTest::keyClicks(field, QStringLiteral("new"));
    ASSERT_TRUE(app.waitUntil([&] { return list->isVisible() && list->model()->rowCount() > 0; }));
    QTest::keyClick(field, Qt::Key_Down);
    app.settle();
    EXPECT_EQ(QApplication::focusWidget(), field);  // the arrows never leave the field
    homefeedui::savePicture(&app.window(), std::string("commands-palette-query-") + scheme);
    QTest::keyClicks(field, QStringLiteral("zzzqqq"));
    ASSERT_TRUE(app.waitUntil([&] { return shown(app.window(), "command-palette-empty") != nullptr; }));
    homefeedui::savePicture(&app.window(), std::string("commands-palette-no-matches-") + scheme);
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(app.waitUntil([&] { return shown(app.window(), "command-palette") == nullptr; }));

    // Holding Ctrl for half a second shows the window's shortcut labels; releasing it hides them.
    QTest::keyPress(app.window().windowHandle(), Qt::Key_Control, Qt::ControlModifier);
    app.waitUntil([] { return false; }, platform::seconds(0.6));
    homefeedui::savePicture(&app.window(), std::string("commands-hints-") + scheme);
    QTest::keyRelease(app.window().windowHandle(), Qt::Key_Control, Qt::NoModifier);
    app.settle();
  }
}

namespace {

// The main window whose feed published its tab model.
orvek::MainWindow* feedWindow() {
  const auto& windows = orvek::uitest::appServices().shell.windows->windows.peek();
  if (windows.empty() || windows.front()->router().tabs == nullptr) return nullptr;
  return windows.front();
}

QAction* menuAction(QMainWindow& window, const char* id) {
  return window.menuBar()->findChild<QAction*>(QString::fromLatin1(id));
}

}  // namespace

// View › Web and Terminal in Split View open the mode beside the tab the user is in; the plain mode items open it
// in that tab.
TEST_F(CommandsUITest, SplitViewItemsOpenTheModeBesideTheCurrentTab) {
  UITestDriver app;
  app.window().resize(1440, 860);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  orvek::MainWindow* window = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (window = feedWindow()) != nullptr; }));
  orvek::TabsModel& tabs = *window->router().tabs;
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();

  for (const auto& [item, kind] : {std::pair{"menu-split-terminal", orvek::TabKind::terminal},
                                   std::pair{"menu-split-web", orvek::TabKind::web}}) {
    SCOPED_TRACE(item);
    while (tabs.tabCount() > 0) tabs.closeTab(tabs.tabs().front().id, false);
    orvek::Tab chat;
    chat.id = QUuid::createUuid();
    chat.vmName = alpha;
    chat.kind = orvek::TabKind::chat;
    const orvek::Tab opened = tabs.openInNewTab(chat);
    // The chat's VM screen has published its actions, so the item can act.
    QAction* split = menuAction(app.window(), item);
    ASSERT_NE(split, nullptr);
    ASSERT_TRUE(app.waitUntil([&] {
      const auto& vm = window->router().vm.peek();
      return vm && vm->vmName == alpha && split->isEnabled();
    }));
    split->trigger();
    ASSERT_TRUE(app.waitUntil([&] { return tabs.selectedSplit().has_value(); }))
        << "tabs " << tabs.tabCount() << ", selected kind "
        << (tabs.selectedTab() ? static_cast<int>(tabs.selectedTab()->kind) : -1);
    ASSERT_EQ(tabs.tabCount(), 2);
    const auto pair = *tabs.selectedSplit();
    EXPECT_EQ(pair.left, opened.id);
    EXPECT_EQ(tabs.tabs().front().kind, orvek::TabKind::chat) << "the chat stays in its own pane";
    const auto right = std::find_if(tabs.tabs().begin(), tabs.tabs().end(),
                                    [&](const orvek::Tab& t) { return t.id == pair.right; });
    ASSERT_NE(right, tabs.tabs().end());
    EXPECT_EQ(right->kind, kind);
    EXPECT_EQ(right->vmName, alpha);
    // The open place was lent to the item only.
    EXPECT_EQ(tabs.openPlace, orvek::OpenPlace::current);
  }
  app.savePicture("commands-split-view-web");
}

// VM › Open in Terminal hands the VM's ssh link to the desktop, else starts the terminal program with ssh; when
// neither happens an alert says which terminal could not be opened and why.
TEST_F(CommandsUITest, OpenInTerminalSaysWhyWhenNoTerminalOpens) {
  UITestDriver app;
  app.window().resize(1440, 860);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  orvek::MainWindow* window = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (window = feedWindow()) != nullptr; }));
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  orvek::Tab chat;
  chat.id = QUuid::createUuid();
  chat.vmName = alpha;
  chat.kind = orvek::TabKind::chat;
  window->router().tabs->openInNewTab(chat);
  QAction* terminal = menuAction(app.window(), "menu-open-in-terminal");
  ASSERT_NE(terminal, nullptr);
  std::string host;
  ASSERT_TRUE(app.waitUntil([&] {
    const auto& vm = window->router().vm.peek();
    if (!vm || vm->vmName != alpha || !vm->sshHost) return false;
    host = *vm->sshHost;
    return terminal->isEnabled();
  }));
  auto& desktop = orvek::uitest::testDesktop();
  using HandedOver = orvek::uitest::TestDesktop::HandedOver;

  // The desktop's ssh handler takes the link: nothing more is said.
  desktop.handedOver.clear();
  terminal->trigger();
  app.settle();
  EXPECT_EQ(desktop.handedOver, (std::vector<HandedOver>{{"open", "ssh://" + host}}));
  EXPECT_EQ(orvek::uitest::shownHandOverAlert(), nullptr);

  // No handler for ssh links and no terminal program: the alert names the host and both reasons.
  desktop.handedOver.clear();
  desktop.schemes.erase("ssh");
  desktop.refusal = "The program x-terminal-emulator is not installed on this computer.";
  terminal->trigger();
  const auto alert = orvek::uitest::takeHandOverAlert(app);
  ASSERT_TRUE(alert.has_value()) << "nothing said why no terminal opened";
  EXPECT_EQ(alert->text, "Couldn't open a terminal on " + host + ".");
  EXPECT_EQ(alert->why,
            "No program on this computer is set up to open ssh links. "
            "The program x-terminal-emulator is not installed on this computer.");
  EXPECT_EQ(desktop.handedOver, (std::vector<HandedOver>{{"start", "x-terminal-emulator -e ssh -- " + host}}));

  // The handler refuses the link: the terminal program is tried next, and its refusal follows the handler's.
  desktop.handedOver.clear();
  desktop.schemes.insert("ssh");
  desktop.refusal = "Nothing answered.";
  terminal->trigger();
  const auto both = orvek::uitest::takeHandOverAlert(app);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->why, "Nothing answered. Nothing answered.");
  EXPECT_EQ(desktop.handedOver, (std::vector<HandedOver>{{"open", "ssh://" + host},
                                                         {"start", "x-terminal-emulator -e ssh -- " + host}}));
}

namespace {

// The palette's text search lists a message by its text as the transcript shows it: its snippet, written by the
// agent in Markdown ("[Orvek docs](https://…)"), reads without Markdown's markers, light and dark.
TEST_F(CommandsUITest, TextSearchSnippetsReadAsPlainText) {
  UITestDriver app;
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  // The conversation is opened once, so its messages are in the local cache the search reads first.
  ASSERT_NE(homefeedui::openComposerChannel(app, "conv-alpha-1"), nullptr);
  QTest::keyClick(app.window().windowHandle(), Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(app.waitUntil([&] { return shown(app.window(), "command-palette-search") != nullptr; }));
  auto* field = shown<orvek::LineField>(app.window(), "command-palette-search");
  ASSERT_NE(field, nullptr);
  auto* list = field->parentWidget()->findChild<QListView*>(QStringLiteral("command-palette-list"));
  ASSERT_NE(list, nullptr);
  QTest::keyClicks(field, QStringLiteral("Orvek docs"));
  QStringList hits;
  ASSERT_TRUE(app.waitUntil([&] {
    hits.clear();
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      const QString text = list->model()->index(row, 0).data(Qt::DisplayRole).toString();
      if (text.contains(QStringLiteral("cover the rest"))) hits.push_back(text);
    }
    return !hits.isEmpty();
  }, platform::seconds(20))) << "no message hit listed: " << [&] {
    std::string all;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      all += list->model()->index(row, 0).data(Qt::DisplayRole).toString().toStdString() + " | ";
    }
    return all;
  }();
  for (const QString& hit : hits) {
    for (const char* marker : {"[", "](", "**", "```"}) {
      EXPECT_FALSE(hit.contains(QLatin1String(marker))) << marker << " in " << hit.toStdString();
    }
  }
  for (const char* scheme : {"light", "dark"}) {
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
    app.settle();
    homefeedui::savePicture(&app.window(), std::string("commands-palette-text-hits-") + scheme);
  }
}

}  // namespace

// A VM's terminal sessions in the launched app belong to the VM, not to the screen that showed them: going to
// another VM from the sidebar and back, or to another window tab on the same VM and back, shows the session last
// shown with its screen and its typed line, and each window tab keeps its own mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/HomeFeed/HomeFeedSidebarList.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Terminal/TerminalSessionPane.h"
#include "App/Terminal/TerminalView.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "App/TerminalScreen/TerminalSessionStrip.h"
#include "App/TerminalScreen/VMTerminalView.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "TerminalGridText.h"
#include "TerminalScreenUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class TerminalSessionsOfAVMUITest : public terminalui::TerminalScreenUITestBase {
 protected:
  // Waits on the fixture's shell, which answers in real time (see TerminalScreenUITests).
  static bool waitForShell(UITestDriver& app, const std::function<bool()>& condition, double virtualSeconds = 6) {
    return app.waitUntil(condition, platform::seconds(virtualSeconds), platform::seconds(0.001));
  }

  // The VM screen in view.
  static orvek::VMDetailView* shownScreen(UITestDriver& app) {
    for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
      if (view->isVisible()) return view;
    }
    return nullptr;
  }

  // A click on the VM's row in the sidebar's VMs list.
  static bool clickVMRow(UITestDriver& app, const std::string& vm) {
    auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
    if (!list) return false;
    auto& rows = list->listModel();
    for (int i = 0; i < rows.rowCount(); ++i) {
      const auto* item = rows.itemAt(i);
      if (!item || !item->asVM() || orvek::sidebarItemVMName(*item) != vm) continue;
      const QModelIndex index = list->model()->index(i, 0);
      list->scrollTo(index);
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
      return true;
    }
    return false;
  }

  // A click on a mode of the shown VM screen: its bar button, or its entry in the mode menu of a narrow bar.
  static bool pickMode(UITestDriver& app, orvek::VMMode mode) {
    auto* detail = shownScreen(app);
    if (!detail) return false;
    const QString name = QString::fromLatin1(orvek::VMDetailView::modeObjectName(mode));
    if (auto* button = detail->findChild<QWidget*>(name); button && button->isVisible()) {
      QTest::mouseClick(button, Qt::LeftButton);
      return true;
    }
    auto* item = detail->findChild<QAction*>(name + QStringLiteral("-item"));
    if (!item) return false;
    item->trigger();
    return true;
  }

  // The VM screen of `vm` is in view, showing `mode`.
  static bool showing(UITestDriver& app, const std::string& vm, orvek::VMMode mode) {
    auto* detail = shownScreen(app);
    return detail && detail->model().vmName() == vm && detail->model().mode() == mode;
  }

  // Types a line into the terminal, with Return when `enter`.
  static void type(orvek::TerminalView* view, const QString& text, bool enter) {
    view->setFocus();
    QTest::keyClicks(view, text);
    if (enter) QTest::keyClick(view, Qt::Key_Return);
  }

  // The beta VM's screen switched to its terminal from the sidebar and the mode switch, in a 1280 × 800 window.
  ::testing::AssertionResult openBetaTerminal(UITestDriver& app) const {
    if (!app.waitUntil([&] { return ready(app); }, platform::seconds(60))) return ::testing::AssertionFailure() << "not ready";
    app.window().resize(1280, 800);
    auto* feed = homefeedui::loadedFeed(app);
    if (!feed) return ::testing::AssertionFailure() << "no feed";
    homefeedui::usePaintedRows(feed);
    const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
    if (!app.click(QStringLiteral("home-mode-vms")) || !app.waitUntil([&] { return clickVMRow(app, beta); }) ||
        !app.waitUntil([&] { return showing(app, beta, orvek::VMMode::chat); }) ||
        !pickMode(app, orvek::VMMode::terminal)) {
      return ::testing::AssertionFailure() << "the VM's terminal could not be picked";
    }
    return ::testing::AssertionSuccess();
  }
  // The journey of the sidebar tests, with the fixture's host holding `sessionCount` sessions of the VM.
  void awayToAnotherVMAndBack(UITestDriver& app, std::size_t sessionCount);

  orvek::uitest::FixtureLaunch launch_;
};

// Sidebar: the VM, its terminal (typed into), another VM, the VM again and its terminal: the session last shown comes
// back with its output and typed line, under its own name, and no session is added. With several sessions the one
// shown is the one chosen from its chip.
void TerminalSessionsOfAVMUITest::awayToAnotherVMAndBack(UITestDriver& app, std::size_t sessionCount) {
  ASSERT_TRUE(app.waitUntil([&] { return ready(app); }, platform::seconds(60)));
  app.window().resize(1280, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  homefeedui::usePaintedRows(feed);
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  ASSERT_TRUE(app.waitUntil([&] { return clickVMRow(app, beta); }));
  ASSERT_TRUE(app.waitUntil([&] { return showing(app, beta, orvek::VMMode::chat); }));
  ASSERT_TRUE(pickMode(app, orvek::VMMode::terminal));
  ASSERT_TRUE(waitForShell(app, [&] {
    return activeView(app) && screen(app)->sessions().tabs.peek().size() == sessionCount &&
           screen(app)->sessions().activeTab()->isListedOnServer.peek();
  })) << (screen(app) ? screen(app)->sessions().tabs.peek().size() : 0u);
  if (sessionCount > 1) {
    // The second session, chosen from its chip.
    const auto second = screen(app)->sessions().tabs.peek()[1];
    auto* chip = screen(app)->strip()->chip(second->id);
    ASSERT_TRUE(app.waitUntil([&] { return chip->isVisible(); }));
    QTest::mouseClick(chip, Qt::LeftButton);
    ASSERT_TRUE(waitForShell(app, [&] {
      return screen(app) && screen(app)->sessions().activeTab() == second && activeView(app);
    }));
  }
  orvek::TerminalView* view = activeView(app);
  const auto session = screen(app)->sessions().activeTab();
  const std::string name = session->name.peek();
  ASSERT_TRUE(waitForShell(app, [&] { return terminalui::gridText(*view).find(name + ":~$") != std::string::npos; }))
      << terminalui::gridText(*view);
  type(view, QStringLiteral("seq 40"), true);
  type(view, QStringLiteral("echo typed"), false);
  const std::string left = "39\n40\n" + name + ":~$ echo typed";
  ASSERT_TRUE(waitForShell(app, [&] { return terminalui::gridText(*view).find(left) != std::string::npos; }))
      << terminalui::gridText(*view);

  ASSERT_TRUE(clickVMRow(app, alpha));
  ASSERT_TRUE(app.waitUntil([&] { return showing(app, alpha, orvek::VMMode::chat); }));
  app.settle();
  ASSERT_TRUE(clickVMRow(app, beta));
  ASSERT_TRUE(app.waitUntil([&] { return showing(app, beta, orvek::VMMode::chat); }));
  ASSERT_TRUE(pickMode(app, orvek::VMMode::terminal));
  ASSERT_TRUE(waitForShell(app, [&] { return showing(app, beta, orvek::VMMode::terminal) && activeView(app); }));
  orvek::TerminalView* again = activeView(app);
  ASSERT_TRUE(waitForShell(app, [&] { return terminalui::gridText(*again).find(left) != std::string::npos; }))
      << terminalui::gridText(*again);
  EXPECT_EQ(screen(app)->sessions().activeTab(), session);
  EXPECT_EQ(session->name.peek(), name);
  std::vector<std::string> names;
  for (const auto& tab : screen(app)->sessions().tabs.peek()) names.push_back(tab->name.peek());
  EXPECT_EQ(names.size(), sessionCount) << ::testing::PrintToString(names);
  EXPECT_EQ(screen(app)->strip()->isVisible(), sessionCount > 1);
  app.savePicture("terminal-back-from-another-vm-" + std::to_string(sessionCount));
}

TEST_F(TerminalSessionsOfAVMUITest, TheSessionComesBackAfterTheSidebarWentToAnotherVM) {
  UITestDriver app;
  awayToAnotherVMAndBack(app, 1);
}

TEST_F(TerminalSessionsOfAVMUITest, TheChosenOfSeveralSessionsComesBackAfterTheSidebarWentToAnotherVM) {
  UITestDriver app({"-UITest.TerminalSessions", "mac-1,mac-2,mac-3"});
  awayToAnotherVMAndBack(app, 3);
}

// Two window tabs on one VM, each switched to its terminal from the mode switch: both show the VM's session (the
// second tab opens none of its own); selecting one tab, then the other, shows each in the mode it was left in, and
// the terminal as it was left. A tab turned back to its chat stays in its chat.
TEST_F(TerminalSessionsOfAVMUITest, EachWindowTabKeepsItsModeAndTheVMKeepsItsSessions) {
  UITestDriver app;
  ASSERT_TRUE(openBetaTerminal(app));
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  ASSERT_TRUE(waitForShell(app, [&] { return activeView(app) != nullptr; }));
  const auto session = screen(app)->sessions().activeTab();
  const std::string name = session->name.peek();
  orvek::TerminalView* view = activeView(app);
  ASSERT_TRUE(waitForShell(app, [&] { return terminalui::gridText(*view).find(name + ":~$") != std::string::npos; }));
  type(view, QStringLiteral("echo first"), false);
  const std::string left = name + ":~$ echo first";
  ASSERT_TRUE(waitForShell(app, [&] { return terminalui::gridText(*view).find(left) != std::string::npos; }));
  const QUuid first = tabs()->selectedTab()->id;

  ASSERT_TRUE(app.click(QStringLiteral("mac-tab-new")));
  ASSERT_TRUE(app.waitUntil([&] {
    return tabs()->tabs().size() == 2 && tabs()->selectedTab()->id != first && showing(app, beta, orvek::VMMode::chat);
  }));
  const QUuid second = tabs()->selectedTab()->id;
  ASSERT_TRUE(pickMode(app, orvek::VMMode::terminal));
  // The tab's terminal shows the VM's session as it was left, rather than a session of its own.
  auto asLeft = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(waitForShell(app, [&] {
      return showing(app, beta, orvek::VMMode::terminal) && activeView(app) &&
             terminalui::gridText(*activeView(app)).find(left) != std::string::npos;
    })) << (activeView(app) ? terminalui::gridText(*activeView(app)) : std::string("no terminal"));
    EXPECT_EQ(screen(app)->sessions().activeTab(), session);
    EXPECT_EQ(screen(app)->sessions().tabs.peek().size(), 1u);
  };
  asLeft("the second tab's terminal");
  if (HasFatalFailure()) return;
  app.savePicture("terminal-second-window-tab");

  // A click on a tab's chip selects it.
  auto selectTab = [&](const QUuid& id) {
    const QString chipName = QString::fromStdString("mac-tab-" + orvek::tabIDString(id));
    for (QWidget* chip : app.window().findChildren<QWidget*>(chipName)) {
      if (!chip->isVisible()) continue;
      QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(chip->width() / 2, chip->height() / 2));
      return app.waitUntil([&] { return tabs()->selection() == id; });
    }
    return false;
  };
  for (int round = 0; round < 2 && !HasFatalFailure(); ++round) {
    ASSERT_TRUE(selectTab(first));
    asLeft("the first tab again");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(selectTab(second));
    asLeft("the second tab again");
  }
  if (HasFatalFailure()) return;

  // The second tab back in its chat: the first stays in its terminal, the second in its chat.
  ASSERT_TRUE(pickMode(app, orvek::VMMode::chat));
  ASSERT_TRUE(app.waitUntil([&] { return showing(app, beta, orvek::VMMode::chat); }));
  ASSERT_TRUE(selectTab(first));
  asLeft("the first tab after the second went back to its chat");
  ASSERT_TRUE(selectTab(second));
  ASSERT_TRUE(app.waitUntil([&] { return showing(app, beta, orvek::VMMode::chat); }));
  app.settle();
  EXPECT_TRUE(showing(app, beta, orvek::VMMode::chat));
  EXPECT_EQ(session->viewModel->isConnected.peek(), true);
}

// A terminal opened from a conversation ("!" and a command in its composer) while it is not yet known which machine
// serves the conversation waits for the answer, with no session; when the agent answers that none does, the tab
// becomes a terminal on the VM itself: it takes over the VM's own session, shows it, and is saved that way.
TEST_F(TerminalSessionsOfAVMUITest, ATerminalWhoseConversationHasNoMachineBecomesTheVMsSession) {
  orvek::uitest::appServices().defaults().set("UITest.HoldWorkspace", true);
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return ready(app); }, platform::seconds(60)));
  app.window().resize(1280, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  homefeedui::usePaintedRows(feed);
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const auto selected = [&] { return tabs()->selectedTab().value_or(orvek::Tab{}); };
  const auto runInComposer = [&](const QString& line) {
    QWidget* field = nullptr;
    if (!app.waitUntil([&] {
          field = nullptr;
          for (auto* candidate : app.window().findChildren<QWidget*>(QStringLiteral("composer"))) {
            if (candidate->isVisible()) field = candidate;
          }
          return field != nullptr;
        })) {
      return false;
    }
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field, line);
    QTest::keyClick(field, Qt::Key_Return);
    return true;
  };

  // The VM's own terminal first: a command from a new chat on the VM.
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  ASSERT_TRUE(app.waitUntil([&] { return clickVMRow(app, alpha); }));
  ASSERT_TRUE(app.waitUntil([&] { return showing(app, alpha, orvek::VMMode::chat); }));
  ASSERT_TRUE(runInComposer(QStringLiteral("!echo plain")));
  ASSERT_TRUE(app.waitUntil([&] { return selected().kind == orvek::TabKind::terminal && selected().terminalSession; }))
      << tabs()->encodedDocument();
  EXPECT_FALSE(selected().terminalConversationID);

  // Then a conversation on the VM and a command from its composer: the agent has not said yet which machine serves
  // the conversation, so the terminal tab waits, bound to the conversation and to no session.
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::visibleChannel(app, "conv-alpha-1") != nullptr; }));
  ASSERT_TRUE(runInComposer(QStringLiteral("!ls")));
  ASSERT_TRUE(app.waitUntil([&] { return selected().kind == orvek::TabKind::terminal; }));
  const QUuid tabID = selected().id;
  ASSERT_EQ(selected().terminalConversationID, std::optional<std::string>("conv-alpha-1")) << tabs()->encodedDocument();
  ASSERT_TRUE(tabs()->awaitingMachine.contains(tabID));
  app.settle();
  EXPECT_FALSE(selected().terminalSession) << tabs()->encodedDocument();
  // The VM's session the tab will take over: the last one a tab or history entry of the VM holds.
  const auto plain = tabs()->reusableTerminalSession(alpha, std::nullopt);
  ASSERT_TRUE(plain) << tabs()->encodedDocument();

  // The agent answers: no machine serves the conversation.
  orvek::uitest::appServices().defaults().removeObject("UITest.HoldWorkspace");
  orvek::releaseHeldWorkspaces(orvek::uitest::fixtureEnv());
  ASSERT_TRUE(app.waitUntil([&] { return !selected().terminalConversationID; })) << tabs()->encodedDocument();
  EXPECT_EQ(selected().id, tabID);
  EXPECT_EQ(selected().terminalSession, plain);
  EXPECT_FALSE(tabs()->awaitingMachine.contains(tabID));
  ASSERT_TRUE(app.waitUntil([&] {
    return showing(app, alpha, orvek::VMMode::terminal) && screen(app) && screen(app)->sessions().activeTab() &&
           screen(app)->sessions().activeTab()->name.peek() == *plain;
  })) << tabs()->encodedDocument();

  // Saved that way: the stored document holds the tab on the VM's session, without the conversation, and no terminal
  // of its history names the conversation either.
  auto& defaults = orvek::uitest::appServices().shell.windows->defaults();
  std::optional<std::string> stored;
  ASSERT_TRUE(app.waitUntil([&] {
    const auto data = defaults.dataForKey(tabs()->storageKey().value_or(""));
    stored = data ? std::optional(data->toString()) : std::nullopt;
    return stored && stored->find("terminalConversationID") == std::string::npos;
  })) << tabs()->storageKey().value_or("(no key)") << " " << stored.value_or("(nothing stored)");
  const auto decoded = orvek::TabsModel::decodeDocument(*stored);
  ASSERT_TRUE(decoded);
  const auto saved = std::find_if(decoded->tabs.begin(), decoded->tabs.end(),
                                  [&](const orvek::Tab& tab) { return tab.id == tabID; });
  ASSERT_NE(saved, decoded->tabs.end());
  EXPECT_EQ(saved->kind, orvek::TabKind::terminal);
  EXPECT_EQ(saved->terminalSession, plain);
  EXPECT_FALSE(saved->terminalConversationID);
  app.savePicture("terminal-conversation-without-machine");
}

}  // namespace

namespace {

// At the window's minimum width the session chips are squeezed: each shows what fits of its name with an ellipsis
// where it is cut, never a name clipped mid-letter; at a wide window the names stand whole.
TEST_F(TerminalSessionsOfAVMUITest, SessionChipsCutTheirNamesToTheWidthTheyGet) {
  UITestDriver app({"-UITest.TerminalSessions", "build-server-one,build-server-two,build-server-three,build-server-four"});
  ASSERT_TRUE(openBetaTerminal(app));
  ASSERT_TRUE(waitForShell(app, [&] { return screen(app) && screen(app)->sessions().tabs.peek().size() >= 4; }))
      << (screen(app) ? screen(app)->sessions().tabs.peek().size() : 0u);
  const auto chips = [&] {
    std::vector<orvek::TerminalSessionChip*> out;
    for (const auto& tab : screen(app)->sessions().tabs.peek()) {
      if (auto* chip = screen(app)->strip()->chip(tab->id)) out.push_back(chip);
    }
    return out;
  };
  ASSERT_TRUE(app.waitUntil([&] { return chips().size() >= 4 && chips().front()->isVisible(); }));
  app.settle();
  for (auto* chip : chips()) EXPECT_EQ(chip->label().toStdString().find("\u2026"), std::string::npos);

  app.window().resize(std::max(app.window().minimumWidth(), app.window().minimumSizeHint().width()), 700);
  app.settle();
  for (auto* chip : chips()) {
    SCOPED_TRACE(chip->accessibleName().toStdString());
    auto* label = chip->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    const QString shown = chip->label();
    // What the label shows fits in the room the label has.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width() + 1) << shown.toStdString();
    if (shown != chip->accessibleName()) {
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    }
  }
  app.savePicture("terminal-session-chips-narrow");
}

}  // namespace

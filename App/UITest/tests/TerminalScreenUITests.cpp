// A fixture VM's terminal in the launched app: typing with real key events, scrolling back, selecting, copying and
// pasting, a second session in the strip and closing one from its chip's menu through the confirmation; pictures in
// both palettes.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QWheelEvent>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/UITestFixtureTerminalBackend.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Root/ContentView.h"
#include "App/Shell/Windows.h"
#include "App/Terminal/TerminalSessionPane.h"
#include "App/Terminal/TerminalView.h"
#include "App/TerminalCore/TerminalLiveness.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "App/TerminalScreen/TerminalSessionStrip.h"
#include "App/TerminalScreen/VMTerminalScreenHost.h"
#include "App/TerminalScreen/VMTerminalView.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "FixtureLaunchSupport.h"
#include "TerminalGridText.h"
#include "HomeFeedUITestSupport.h"
#include "TerminalScreenUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

// The text of the view's rows, joined by line feeds.
std::string screenText(const orvek::TerminalView& view) {
  std::string out;
  for (const auto& row : view.screenState().cells) {
    for (const auto& cell : row) {
      if (cell.width != 0) out += cell.character;
    }
    out += '\n';
  }
  return out;
}

class TerminalScreenUITest : public terminalui::TerminalScreenUITestBase {
 protected:
  // Waits on work of the fixture's shell, which runs in real time: the virtual clock moves a millisecond per turn,
  // so the terminal's own timers (its 1.5 s ping) cannot run out before a loaded machine has answered.
  static bool waitForShell(UITestDriver& app, const std::function<bool()>& condition, double virtualSeconds = 6) {
    return app.waitUntil(condition, platform::seconds(virtualSeconds), platform::seconds(0.001));
  }

  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(TerminalScreenUITest, TypeScrollSelectCopyPasteAndCloseASession) {
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return ready(app); }, platform::seconds(60)));
  app.window().resize(1280, 800);
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  tabs()->openTerminal(vm, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(waitForShell(app, [&] { return activeView(app) != nullptr; }));
  orvek::TerminalView* view = activeView(app);
  ASSERT_TRUE(
      orvek::uitest::appServices()
          .terminals
          .terminalScreens); // the app's one notifier and web-session cache
  ASSERT_TRUE(waitForShell(app, [&] { return screenText(*view).find(":~$") != std::string::npos; }))
      << screenText(*view);
  // The terminal host's session list is answered in the process, by the fixture: the running session is listed.
  ASSERT_TRUE(waitForShell(app, [&] {
    auto* shown = screen(app);
    auto tab = shown ? shown->sessions().activeTab() : nullptr;
    return tab && tab->isListedOnServer.peek();
  }));
  view->setFocus();

  QTest::keyClicks(view, QStringLiteral("echo hi"));
  QTest::keyClick(view, Qt::Key_Return);
  QTest::keyClicks(view, QStringLiteral("seq 200"));
  QTest::keyClick(view, Qt::Key_Return);
  // The shell's next prompt after the last number: output that arrives later would move the view while it is
  // scrolled back below.
  ASSERT_TRUE(waitForShell(app,
      [&] {
        const std::string text = screenText(*view);
        const auto last = text.find("\n200 ");
        return last != std::string::npos && text.find(":~$", last) != std::string::npos;
      }))
      << screenText(*view);
  EXPECT_NE(screenText(*view).find("199"), std::string::npos);
  pictures(app, "terminal-seq");

  // Scrolled back, the Jump to bottom button shows; the oldest lines come into view.
  QWheelEvent wheel(QPointF(20, 20), view->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120 * 40),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &wheel);
  auto* s = screen(app);
  auto* pane = s->pane(s->sessions().activeTab()->id);
  ASSERT_TRUE(waitForShell(app, [&] { return pane->jumpToBottomButton()->isVisible(); })) << screenText(*view);
  pictures(app, "terminal-scrolled-back");

  // Select the first rows with the mouse, copy, and paste them back into the shell.
  const QSizeF cell = view->cellSize();
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(2, static_cast<int>(cell.height() / 2)));
  QMouseEvent move(QEvent::MouseMove, QPointF(cell.width() * 6, cell.height() * 2.5),
                   view->mapToGlobal(QPointF(cell.width() * 6, cell.height() * 2.5)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(static_cast<int>(cell.width() * 6), 0));
  const auto selected = view->selectedText();
  ASSERT_TRUE(selected.has_value());
  pictures(app, "terminal-selection");
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(waitForShell(app, [&] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *selected);
  QGuiApplication::clipboard()->setText(QStringLiteral("echo pasted"));
  QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(waitForShell(app, [&] { return !pane->jumpToBottomButton()->isVisible(); }));
  ASSERT_TRUE(waitForShell(app, [&] { return screenText(*view).find("echo pasted") != std::string::npos; }))
      << screenText(*view);

  // A second session: the strip appears; closing one goes through the confirmation.
  s->sessions().addSession();
  ASSERT_TRUE(waitForShell(app, [&] { return s->strip()->isVisible() && s->strip()->chips().size() == 2; }));
  ASSERT_TRUE(waitForShell(app, [&] { return activeView(app) != nullptr && activeView(app) != view; }));
  orvek::TerminalView* second = activeView(app);
  ASSERT_TRUE(waitForShell(app, [&] { return screenText(*second).find(":~$") != std::string::npos; }))
      << screenText(*second);
  pictures(app, "terminal-two-sessions");
  const std::string closing = s->sessions().tabs.peek().front()->name.peek();
  std::unique_ptr<QMenu> menu(s->strip()->chips().front()->makeMenu(nullptr));
  for (QAction* action : menu->actions()) {
    if (action->objectName() == QLatin1String("terminal-session-close")) action->trigger();
  }
  ASSERT_NE(s->closeAlert(), nullptr);
  ASSERT_TRUE(waitForShell(app, [&] { return s->closeAlert()->isVisible(); }));
  pictures(app, "terminal-close-confirmation", s->closeAlert());
  QTest::mouseClick(s->closeAlert()->findChild<QPushButton*>("terminal-close-session-confirm"), Qt::LeftButton);
  ASSERT_TRUE(waitForShell(app, [&] { return s->sessions().tabs.peek().size() == 1; }));
  EXPECT_NE(s->sessions().tabs.peek().front()->name.peek(), closing);
  ASSERT_TRUE(waitForShell(app, [&] { return !s->strip()->isVisible(); }));
}

// Stands in for the system's sleep, wake, activation and network reports: the test fires them.
struct TestLivenessSources final : orvek::TerminalLivenessSources {
  Handlers handlers;
  void start(Handlers given) override { handlers = std::move(given); }
};

TEST_F(TerminalScreenUITest, ANetworkChangeActivationAndWakeCheckTheOpenTerminal) {
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return ready(app); }, platform::seconds(60)));
  app.window().resize(1280, 800);
  // The app's one monitor, fed by the test's sources instead of the system's.
  ASSERT_TRUE(orvek::uitest::appServices().terminals.terminalScreens);
  auto sources = std::make_shared<TestLivenessSources>();
  orvek::uitest::appServices()
      .terminals.terminalScreens->liveness.installSources(sources);
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  tabs()->openTerminal(vm, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(waitForShell(app, [&] { return activeView(app) != nullptr; }));
  orvek::TerminalView* view = activeView(app);
  ASSERT_TRUE(waitForShell(app, [&] { return screenText(*view).find(":~$") != std::string::npos; }))
      << screenText(*view);
  auto model = screen(app)->sessions().activeTab()->viewModel;
  auto shell = [&] { return std::dynamic_pointer_cast<orvek::UITestFixtureTerminalBackend>(model->connection()); };
  ASSERT_TRUE(shell());
  // The connected session registered and the monitor started its sources.
  ASSERT_TRUE(sources->handlers.pathUpdate && sources->handlers.didWake && sources->handlers.didBecomeActive);

  // A new network path: one ping on the same connection, a moment after the path settled.
  const auto first = shell();
  sources->handlers.pathUpdate(true, {"eth0"});
  sources->handlers.pathUpdate(true, {"wlan0"});
  ASSERT_TRUE(waitForShell(app, [&] { return first->pingCount() == 1; })) << first->pingCount();
  EXPECT_EQ(shell(), first);

  // The app becoming active while output is fresh checks nothing; after a quiet spell it pings.
  sources->handlers.didBecomeActive();
  app.settle();
  EXPECT_EQ(first->pingCount(), 1);
  (void)app.waitUntil([] { return false; }, platform::seconds(2.5), platform::seconds(0.5));
  sources->handlers.didBecomeActive();
  ASSERT_TRUE(waitForShell(app, [&] { return first->pingCount() == 2; })) << first->pingCount();
  EXPECT_EQ(shell(), first);

  // A wake from a sleep that began after the connection was made: a new connection, which the shell greets again;
  // typing goes to it.
  sources->handlers.willSleep();
  sources->handlers.didWake();
  ASSERT_TRUE(waitForShell(app, [&] { return shell() && shell() != first; }));
  ASSERT_TRUE(waitForShell(app, [&] { return !model->isReconnecting.peek(); }));
  ASSERT_EQ(activeView(app), view);
  view->setFocus();
  QTest::keyClicks(view, QStringLiteral("echo awake"));
  ASSERT_TRUE(waitForShell(app, [&] { return shell()->line() == "echo awake"; })) << shell()->line();
  ASSERT_TRUE(waitForShell(app, [&] { return screenText(*view).find("echo awake") != std::string::npos; }))
      << screenText(*view);
}

// The view's rows without their trailing blanks, joined by line feeds.
std::string trimmedText(const orvek::TerminalView& view) { return terminalui::gridText(view); }

// How often the fixture shell greeted a session in this grid.
std::size_t banners(const orvek::TerminalView& view) {
  const std::string text = screenText(view);
  std::size_t count = 0;
  for (auto at = text.find("Fixture terminal:"); at != std::string::npos; at = text.find("Fixture terminal:", at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(TerminalScreenUITest, ATerminalKeepsItsScreenAndLineAcrossModesTabsAndSessions) {
  UITestDriver app({"-UITest.TerminalSessions", "mac-1,mac-2"});
  ASSERT_TRUE(app.waitUntil([&] { return ready(app); }, platform::seconds(60)));
  app.window().resize(1280, 800);
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  feed->model().openTarget(orvek::OpenedVMTarget{vm});
  orvek::VMDetailView* detail = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
      if (view->isVisible() && view->model().vmName() == vm) detail = view;
    }
    return detail != nullptr;
  }));
  // A mode from its button, or from the mode menu where a narrow bar folds the buttons into it.
  auto pick = [&](orvek::VMMode mode) {
    const QString name = QString::fromLatin1(orvek::VMDetailView::modeObjectName(mode));
    if (auto* button = detail->findChild<QWidget*>(name); button && button->isVisible()) {
      QTest::mouseClick(button, Qt::LeftButton);
      return true;
    }
    auto* item = detail->findChild<QAction*>(name + QStringLiteral("-item"));
    if (!item) return false;
    item->trigger();
    return true;
  };
  const auto terminalMode = orvek::VMMode::terminal;
  const auto chatMode = orvek::VMMode::chat;
  ASSERT_TRUE(pick(terminalMode));
  ASSERT_TRUE(waitForShell(app, [&] { return activeView(app) != nullptr; }));
  orvek::TerminalView* first = activeView(app);
  ASSERT_TRUE(waitForShell(app, [&] { return screenText(*first).find(":~$") != std::string::npos; }))
      << screenText(*first);
  ASSERT_TRUE(waitForShell(app, [&] { return screen(app)->strip()->chips().size() == 2; }));
  const auto firstTab = screen(app)->sessions().activeTab();
  const auto secondTab = screen(app)->sessions().tabs.peek()[1];
  ASSERT_NE(firstTab, secondTab);
  auto shell = [](const orvek::VMTerminalSessions::TabPtr& tab) {
    return std::dynamic_pointer_cast<orvek::UITestFixtureTerminalBackend>(tab->viewModel->connection());
  };
  first->setFocus();
  QTest::keyClicks(first, QStringLiteral("seq 3"));
  QTest::keyClick(first, Qt::Key_Return);
  QTest::keyClicks(first, QStringLiteral("echo kept"));
  ASSERT_TRUE(waitForShell(app, [&] { return screenText(*first).find("echo kept") != std::string::npos; }))
      << screenText(*first);
  const auto firstShell = shell(firstTab);
  ASSERT_TRUE(firstShell);
  // The shown terminal is the first session as it was left: the same connection, the typed line, the output, one
  // greeting.
  auto asLeft = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(waitForShell(app, [&] {
      return screen(app) && screen(app)->sessions().activeTab() == firstTab && activeView(app);
    })) << when;
    const std::string text = trimmedText(*activeView(app));
    EXPECT_EQ(shell(firstTab), firstShell);
    EXPECT_EQ(firstShell->line(), "echo kept");
    EXPECT_NE(text.find("seq 3\n1\n2\n3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("mac-1:~$ echo kept"), std::string::npos) << text;
    EXPECT_EQ(banners(*activeView(app)), 1u) << text;
    EXPECT_EQ(firstTab->viewModel->lastGrid()->cols, activeView(app)->gridSize().first);
  };
  pictures(app, "terminal-before-switch");

  // Chat, then the terminal again, at a small and a large window size.
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    const std::string named = std::to_string(size.width()) + "x" + std::to_string(size.height());
    app.window().resize(size);
    app.settle();
    asLeft("after a resize");
    pictures(app, "terminal-resized-" + named);
    ASSERT_TRUE(pick(chatMode));
    ASSERT_TRUE(app.waitUntil([&] { return detail->model().mode() == orvek::VMMode::chat; }));
    app.settle();
    EXPECT_TRUE(firstTab->viewModel->isConnected.peek());  // connected while another mode shows
    ASSERT_TRUE(pick(terminalMode));
    asLeft("after chat");
    pictures(app, "terminal-after-mode-switch-" + named);
  }
  app.window().resize(1280, 800);

  // Another window tab in front, then this one again.
  const QUuid here = tabs()->selectedTab()->id;
  tabs()->openPlace = orvek::OpenPlace::newTab;
  tabs()->tabForOpening(orvek::TabKind::info, vm, std::nullopt, std::nullopt);
  tabs()->openPlace = orvek::OpenPlace::current;
  ASSERT_TRUE(app.waitUntil([&] { return tabs()->selectedTab()->id != here && !first->isVisible(); }));
  app.settle();
  EXPECT_TRUE(firstTab->viewModel->isConnected.peek());
  tabs()->select(here);
  // The window tab shows the screen as it was left: in its terminal.
  ASSERT_TRUE(app.waitUntil([&] { return detail->isVisible(); }));
  EXPECT_EQ(detail->model().mode(), terminalMode);
  asLeft("after another tab");

  // A click on the second session's chip shows it; the first chip shows the first as it was.
  auto chipOf = [&](const orvek::VMTerminalSessions::TabPtr& tab) {
    auto* shown = screen(app);
    return shown ? shown->strip()->chip(tab->id) : nullptr;
  };
  ASSERT_TRUE(app.waitUntil([&] { return chipOf(secondTab) && chipOf(secondTab)->isVisible(); }));
  QTest::mouseClick(chipOf(secondTab), Qt::LeftButton);
  auto showing = [&](const orvek::VMTerminalSessions::TabPtr& tab) {
    return waitForShell(app, [&] {
      auto* shown = screen(app);
      return shown && shown->sessions().activeTab() == tab && activeView(app) &&
             trimmedText(*activeView(app)).find("session " + tab->name.peek() + " on " + vm + "\n" +
                                                tab->name.peek() + ":~$") != std::string::npos;
    });
  };
  ASSERT_TRUE(showing(secondTab)) << (screen(app) ? screen(app)->sessions().activeTab()->name.peek() : "");
  EXPECT_TRUE(firstTab->viewModel->isConnected.peek());
  pictures(app, "terminal-second-session");
  ASSERT_TRUE(app.waitUntil([&] { return chipOf(firstTab) && chipOf(firstTab)->isVisible(); }));
  QTest::mouseClick(chipOf(firstTab), Qt::LeftButton);
  asLeft("after the second session");
  // Space on a focused chip does what its click does.
  ASSERT_TRUE(app.waitUntil([&] { return chipOf(secondTab) && chipOf(secondTab)->isVisible(); }));
  chipOf(secondTab)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(chipOf(secondTab), Qt::Key_Space);
  ASSERT_TRUE(showing(secondTab)) << trimmedText(*activeView(app));
  ASSERT_TRUE(app.waitUntil([&] { return chipOf(firstTab) && chipOf(firstTab)->isVisible(); }));
  chipOf(firstTab)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(chipOf(firstTab), Qt::Key_Space);
  asLeft("after Space on the chips");

  // "+" opens a third session on the VM and shows it; the first keeps its screen.
  auto* plus = screen(app)->strip()->newSessionButton();
  ASSERT_TRUE(plus->isVisible());
  QTest::mouseClick(plus, Qt::LeftButton);
  ASSERT_TRUE(waitForShell(app, [&] {
    auto* shown = screen(app);
    return shown && shown->sessions().tabs.peek().size() == 3 && shown->sessions().activeTab() != firstTab &&
           shown->sessions().activeTab() != secondTab && activeView(app);
  })) << (screen(app) ? screen(app)->sessions().tabs.peek().size() : 0u);
  const auto thirdTab = screen(app)->sessions().activeTab();
  // Greeted in full: no hidden view of the session cut its grid to its own size.
  ASSERT_TRUE(showing(thirdTab)) << trimmedText(*activeView(app));
  EXPECT_EQ(thirdTab->viewModel->lastGrid()->cols, activeView(app)->gridSize().first);
  EXPECT_EQ(screen(app)->strip()->chips().size(), 3u);
  pictures(app, "terminal-third-session");
  ASSERT_TRUE(app.waitUntil([&] { return chipOf(firstTab) && chipOf(firstTab)->isVisible(); }));
  QTest::mouseClick(chipOf(firstTab), Qt::LeftButton);
  asLeft("after the new session");

  // Closing the shown session from its chip's menu, after the confirmation, shows its nearest neighbour (the one to
  // its right first); the others keep running.
  QTest::mouseClick(chipOf(secondTab), Qt::LeftButton);
  ASSERT_TRUE(showing(secondTab));
  std::unique_ptr<QMenu> menu(chipOf(secondTab)->makeMenu(nullptr));
  for (QAction* action : menu->actions()) {
    if (action->objectName() == QLatin1String("terminal-session-close")) action->trigger();
  }
  ASSERT_TRUE(waitForShell(app, [&] { return screen(app)->closeAlert() && screen(app)->closeAlert()->isVisible(); }));
  QTest::mouseClick(screen(app)->closeAlert()->findChild<QPushButton*>("terminal-close-session-confirm"),
                    Qt::LeftButton);
  ASSERT_TRUE(waitForShell(app, [&] {
    auto* shown = screen(app);
    return shown && shown->sessions().tabs.peek().size() == 2 && shown->sessions().activeTab() == thirdTab &&
           activeView(app);
  }));
  EXPECT_EQ(tabs()->selectedTab()->terminalSession, thirdTab->name.peek());
  EXPECT_FALSE(secondTab->viewModel->wantsConnection());
  EXPECT_EQ(shell(firstTab), firstShell);
  ASSERT_TRUE(app.waitUntil([&] { return chipOf(firstTab) && chipOf(firstTab)->isVisible(); }));
  QTest::mouseClick(chipOf(firstTab), Qt::LeftButton);
  asLeft("after closing another session");

  // A double click on a word of the output selects it, and Ctrl+Shift+C copies it.
  orvek::TerminalView* shown = activeView(app);
  const std::string rows = trimmedText(*shown);
  const auto at = rows.find("echo kept");
  ASSERT_NE(at, std::string::npos);
  const int row = static_cast<int>(std::count(rows.begin(), rows.begin() + static_cast<long>(at), '\n'));
  const int col = static_cast<int>(at - (rows.rfind('\n', at) + 1)) + 6;  // inside "kept"
  const QSizeF cell = shown->cellSize();
  QTest::mouseDClick(shown, Qt::LeftButton, Qt::NoModifier,
                     QPoint(static_cast<int>((col + 0.5) * cell.width()), static_cast<int>((row + 0.5) * cell.height())));
  ASSERT_EQ(shown->selectedText(), std::optional<std::string>("kept"));
  pictures(app, "terminal-word-selected");
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(shown, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(waitForShell(app, [&] { return QGuiApplication::clipboard()->text() == QStringLiteral("kept"); }))
      << QGuiApplication::clipboard()->text().toStdString();

  // A drag through the window, as the pointer delivers it, selects from the press to the release.
  QWindow* handle = app.window().windowHandle();
  auto inWindow = [&](int x, int y) {
    return shown->mapTo(&app.window(), QPoint(static_cast<int>((x + 0.5) * cell.width()),
                                              static_cast<int>((y + 0.5) * cell.height())));
  };
  app.settle();
  const auto seqAt = rows.find("seq 3");
  ASSERT_NE(seqAt, std::string::npos);
  const int seqRow = static_cast<int>(std::count(rows.begin(), rows.begin() + static_cast<long>(seqAt), '\n'));
  const int seqCol = static_cast<int>(seqAt - (rows.rfind('\n', seqAt) + 1));
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, inWindow(seqCol, seqRow));
  QTest::mouseMove(handle, inWindow(seqCol + 2, seqRow));
  QTest::mouseMove(handle, inWindow(seqCol + 4, seqRow + 2));
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, inWindow(seqCol + 4, seqRow + 2));
  app.settle();
  EXPECT_EQ(shown->selectedText(), std::optional<std::string>("seq 3\n1\n2"));
}

}  // namespace

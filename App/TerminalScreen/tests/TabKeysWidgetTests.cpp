// Tab keys and clicks: the key table, number hints after half a second of Ctrl on the virtual clock, key commands
// and the mouse's back button in the own window, the keys a focused terminal keeps, and the open place a click chooses
// for the tab actions.

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>

#include "App/Tabs/TabActions.h"
#include "App/Tabs/TabKeyMonitor.h"
#include "App/Terminal/TerminalView.h"
#include "Platform/VirtualScheduler.h"
#include "TabLists.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

using Cmd = TabKeyMonitor::Command;
using K = Cmd::Kind;

}  // namespace

TEST(TabKeysTable, CommandsOfKeyPresses) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    std::optional<Cmd> command;
  };
  const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
  const std::vector<Case> cases = {
      {Qt::Key_BraceRight, Qt::ControlModifier | Qt::ShiftModifier, "}", Cmd::of(K::next)},
      {Qt::Key_BraceLeft, Qt::ControlModifier | Qt::ShiftModifier, "{", Cmd::of(K::previous)},
      {Qt::Key_Tab, Qt::MetaModifier, "\t", Cmd::of(K::next)},
      {Qt::Key_Backtab, Qt::MetaModifier | Qt::ShiftModifier, "", Cmd::of(K::previous)},
      {Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier, "", Cmd::of(K::previous)},
      {Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier, "", Cmd::of(K::next)},
      {Qt::Key_BracketLeft, ctrl, "[", Cmd::of(K::back)},
      {Qt::Key_BracketRight, ctrl | Qt::KeypadModifier, "]", Cmd::of(K::forward)},  // other flags are ignored
      {Qt::Key_BracketLeft, Qt::ControlModifier | Qt::AltModifier, "[", Cmd{K::pane, 0, true}},
      {Qt::Key_BracketRight, Qt::ControlModifier | Qt::AltModifier, "]", Cmd{K::pane, 0, false}},
      {Qt::Key_BracketRight, Qt::ShiftModifier, "}", std::nullopt},
      {Qt::Key_3, ctrl, "\x03", Cmd{K::number, 3, false}},
      {Qt::Key_9, ctrl, "9", Cmd{K::number, 9, false}},
      {Qt::Key_0, ctrl, "0", std::nullopt},
      {Qt::Key_2, Qt::ControlModifier | Qt::ShiftModifier, "@", std::nullopt},
      {Qt::Key_2, Qt::NoModifier, "2", std::nullopt},
      {Qt::Key_Odiaeresis, ctrl, "[", Cmd::of(K::back)},  // a layout with "[" elsewhere
      {Qt::Key_T, ctrl, "t", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TabKeyMonitor::command(c.key, c.mods, c.text), c.command) << c.key << " " << c.mods.toInt();
  }
}

// A shown window with the tab keys of a model of three tabs, on the virtual clock.
class TabKeysMonitor : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  TabsModel model{[] {
    TabsModel::Environment env;
    env.beep = [] {};
    return env;
  }()};
  std::vector<Tab> tabs = tabsOnOneVM(3);
  QWidget window;
  platform::AppEventMonitors events;
  TabKeyMonitor monitor{events, vs};

  void SetUp() override {
    model.setTabs(tabs);
    model.setSelection(tabs[0].id);
    window.resize(300, 200);
  }
  // Shows the window and starts the monitor.
  void start() {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    monitor.window = &window;
    monitor.setModel(&model);
    monitor.install();
  }
};

TEST_F(TabKeysMonitor, HintsKeysAndMouseButtonsInTheOwnWindow) {
  std::vector<bool> labels;
  monitor.setShortcutLabelsVisible = [&](bool v) { labels.push_back(v); };
  start();

  QTest::keyPress(window.windowHandle(), Qt::Key_Control, Qt::ControlModifier);
  vs.advance(0.4);
  EXPECT_FALSE(model.showsNumberHints());
  vs.advance(0.2);
  EXPECT_TRUE(model.showsNumberHints());
  EXPECT_EQ(labels, std::vector<bool>{true});

  // Ctrl-3 while Ctrl stays down (QTest's key click would also release Ctrl).
  QKeyEvent three(QEvent::KeyPress, Qt::Key_3, Qt::ControlModifier, QString(QChar(3)));
  QCoreApplication::sendEvent(window.windowHandle(), &three);
  EXPECT_EQ(*model.selection(), tabs[2].id);
  EXPECT_TRUE(model.showsNumberHints());  // labels shown stay while Ctrl is held
  QTest::keyRelease(window.windowHandle(), Qt::Key_Control, Qt::NoModifier);
  EXPECT_FALSE(model.showsNumberHints());
  EXPECT_EQ(labels, (std::vector<bool>{true, false}));

  // Ctrl with Shift asks only for the window's shortcut labels.
  QTest::keyPress(window.windowHandle(), Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
  vs.advance(0.6);
  EXPECT_FALSE(model.showsNumberHints());
  EXPECT_EQ(labels.back(), true);
  QTest::keyRelease(window.windowHandle(), Qt::Key_Shift, Qt::ControlModifier);
  vs.advance(0.1);

  // Pane keys pass on without a split; mouse back steps the history.
  QTest::keyClick(window.windowHandle(), Qt::Key_BracketLeft, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(*model.selection(), tabs[2].id);
  Tab other = tabs[2];
  other.id = newTabID();
  other.kind = TabKind::info;
  model.replaceTab(tabs[2].id, other, true);
  ASSERT_TRUE(model.canGoBack());
  QTest::mousePress(window.windowHandle(), Qt::BackButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(model.selectedTab()->kind, TabKind::chat);
  EXPECT_TRUE(model.canGoForward());
}

// The hints shown while Ctrl is held go when a modal dialog opens over the window or the window loses the keyboard,
// and stay away while it lasts, Ctrl still held; back in the window with Ctrl held they come after the half second.
TEST_F(TabKeysMonitor, HintsGoWhileADialogStandsOverTheWindowOrItLosesTheKeyboard) {
  std::vector<bool> labels;
  monitor.setShortcutLabelsVisible = [&](bool v) { labels.push_back(v); };
  start();
  const auto holdCtrl = [&] {
    QTest::keyPress(window.windowHandle(), Qt::Key_Control, Qt::ControlModifier);
    vs.advance(0.6);
  };
  holdCtrl();
  ASSERT_TRUE(model.showsNumberHints());
  ASSERT_EQ(labels, std::vector<bool>{true});

  // A dialog over the window, Ctrl still down: hidden at once, and nothing comes back while it stands.
  {
    QDialog dialog(&window);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.resize(120, 80);
    dialog.show();
    EXPECT_FALSE(model.showsNumberHints());
    EXPECT_EQ(labels, (std::vector<bool>{true, false}));
    QTest::keyPress(dialog.windowHandle(), Qt::Key_Control, Qt::ControlModifier);
    vs.advance(0.6);
    EXPECT_FALSE(model.showsNumberHints());
    EXPECT_EQ(labels.back(), false);
  }
  // The dialog gone, the window active again with Ctrl held: the hints come back after the half second.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyPress(window.windowHandle(), Qt::Key_Control, Qt::ControlModifier);
  vs.advance(0.6);
  EXPECT_TRUE(model.showsNumberHints());
  EXPECT_EQ(labels.back(), true);

  // Another window takes the keyboard: hidden; pending ones never show.
  QWidget other;
  other.resize(100, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  EXPECT_FALSE(model.showsNumberHints());
  EXPECT_EQ(labels.back(), false);
  vs.advance(0.6);
  EXPECT_FALSE(model.showsNumberHints());
  QTest::keyRelease(other.windowHandle(), Qt::Key_Control, Qt::NoModifier);
  // Back with nothing held: nothing shows.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  vs.advance(0.6);
  EXPECT_FALSE(model.showsNumberHints());
  EXPECT_EQ(labels.back(), false);
}

TEST_F(TabKeysMonitor, AFocusedTerminalKeepsTheKeysItsShellNeeds) {
  model.setSelection(tabs[2].id);
  Tab other = tabs[2];
  other.id = newTabID();
  other.kind = TabKind::info;
  model.replaceTab(tabs[2].id, other, true);
  ASSERT_TRUE(model.canGoBack());
  auto* terminal = new TerminalView(platform::AppContext{}, &window);
  terminal->resize(200, 100);
  auto* button = new QPushButton(QStringLiteral("elsewhere"), &window);
  button->move(0, 150);
  std::string sent;
  terminal->onInput = [&](const std::string& text) { sent += text; };
  start();

  // In the terminal Ctrl+[ is ESC and Ctrl+] is GS, not back and forward; Ctrl with a digit still picks a tab.
  terminal->setFocus();
  QTest::keyClick(window.windowHandle(), Qt::Key_BracketLeft, Qt::ControlModifier);
  QTest::keyClick(window.windowHandle(), Qt::Key_BracketRight, Qt::ControlModifier);
  EXPECT_EQ(sent, "\x1b\x1d");
  EXPECT_TRUE(model.canGoBack());
  QTest::keyClick(window.windowHandle(), Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(*model.selection(), tabs[0].id);
  // Elsewhere the same key steps back.
  model.setSelection(other.id);
  button->setFocus();
  QTest::keyClick(window.windowHandle(), Qt::Key_BracketLeft, Qt::ControlModifier);
  EXPECT_EQ(model.selectedTab()->kind, TabKind::chat);
  EXPECT_EQ(sent, "\x1b\x1d");
}

TEST(TabActionsPlaces, ClickModifiersChooseThePlace) {
  TabActions actions;
  std::vector<OpenPlace> places;
  OpenPlace current = OpenPlace::current;
  TabActions::Handlers handlers;
  handlers.opening = [&](OpenPlace place, const std::function<void()>& action) {
    const OpenPlace saved = current;
    current = (place == OpenPlace::newTab && saved == OpenPlace::split) ? OpenPlace::split : place;
    action();
    current = saved;
  };
  handlers.openPlace = [&] { return current; };
  actions.box()->handlers = handlers;
  platform::AppEventMonitors events;
  TabActions::installCurrentEventTracking(events);

  QPushButton button("open");
  button.show();
  QObject::connect(&button, &QPushButton::clicked, [&] {
    actions.openingFromCurrentEvent([&] { places.push_back(current); });
  });
  struct Case {
    Qt::KeyboardModifiers mods;
    OpenPlace place;
  };
  for (const Case c : {Case{Qt::NoModifier, OpenPlace::current}, Case{Qt::ControlModifier, OpenPlace::newTab},
                       Case{Qt::AltModifier, OpenPlace::split},
                       Case{Qt::AltModifier | Qt::ControlModifier, OpenPlace::split}}) {
    places.clear();
    QTest::mouseClick(&button, Qt::LeftButton, c.mods);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0], c.place) << c.mods.toInt();
  }
  // A key press is no mouse event: the current place; the new-tab wrapper still opens a new tab.
  testsupport::pumpPending();
  places.clear();
  actions.openingFromCurrentEvent([&] { places.push_back(current); });
  actions.openingInNewTabFromCurrentEvent([&] { places.push_back(current); });
  EXPECT_EQ(places, (std::vector<OpenPlace>{OpenPlace::current, OpenPlace::newTab}));

  // Inside a split opening the argument wrappers call straight through; a nested newTab stays split.
  places.clear();
  actions.box()->handlers->opening(OpenPlace::split, [&] {
    actions.openVMFromCurrentEvent("vm", [&](const std::string&) { places.push_back(current); });
    actions.box()->handlers->opening(OpenPlace::newTab, [&] { places.push_back(current); });
  });
  EXPECT_EQ(places, (std::vector<OpenPlace>{OpenPlace::split, OpenPlace::split}));
  EXPECT_EQ(current, OpenPlace::current);
  // Same box with new handlers: still equal.
  TabActions copy(actions.box());
  actions.box()->handlers = TabActions::Handlers{};
  EXPECT_EQ(copy, actions);
}

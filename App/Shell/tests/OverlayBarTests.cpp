/*
 * Tests the bar shown with an overlay tab at two levels: the static functions that turn a tab into
 * a title, a list of items and help text, and the live widget driven by model changes and mouse
 * clicks. The widget fixture fills TabActions with handlers that only record what was asked for
 * and in which place, so nothing real opens and the selection stays put during clicks. Changes to
 * the models reach the widget through the virtual clock, so a test pumps it before looking at the
 * result. Buttons are looked up by object name each time, because a new selection rebuilds the
 * row.
 */
#include "App/Shell/OverlayBar.h"

#include "App/Shell/BarOpenMenu.h"
#include "BarsTestSupport.h"
#include "ShellServicesSupport.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"

#include <QtGui/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace orvek {
namespace {

// Each call makes a new id, so equal arguments still give distinct tabs. The account and working
// directory are fixed values that the click tests expect back in their records.
Tab overlayTab(TabKind kind, std::string vm, std::string title = {}) {
  Tab tab;
  tab.id = QUuid::createUuid();
  tab.kind = kind;
  tab.vmName = std::move(vm);
  tab.accountID = "acct";
  tab.title = std::move(title);
  tab.repoCwd = "/home/dev/app";
  return tab;
}

// Keeps the order of the items, so comparing the result with a list checks the button order as
// well as the set.
std::vector<std::string> overlayItemNames(const std::vector<OverlayBarItem>& items) {
  std::vector<std::string> out;
  for (auto item : items) out.push_back(OverlayBar::itemInfo(item).title.toStdString());
  return out;
}

TEST(OverlayBarModel, TitlesAndJumpButtonsByTabKind) {
  struct Case {
    TabKind kind;
    std::string vm;
    std::string storedTitle;
    QString title;
    std::vector<std::string> buttons;
  };
  // Only the viewer uses the stored title, and falls back to "Viewer" when it is empty; the diff
  // and git graph rows show that theirs is ignored. Buttons appear for the viewer, diff and git
  // graph kinds alone, and each of the two git kinds offers the other one first.
  const Case cases[] = {
      {TabKind::viewer, "alpha", "", "Viewer", {"Terminal", "Web", "VM Info"}},
      {TabKind::viewer, "alpha", "README.md", "README.md", {"Terminal", "Web", "VM Info"}},
      {TabKind::diff, "alpha", "Stored diff title", "Diff", {"Git Graph", "Terminal", "Web", "VM Info"}},
      {TabKind::gitGraph, "alpha", "x", "Git Graph", {"Diff", "Terminal", "Web", "VM Info"}},
      {TabKind::chat, "alpha", "", "Chat", {}},
      {TabKind::web, "alpha", "", "Web", {}},
      {TabKind::terminal, "alpha", "", "Terminal", {}},
      {TabKind::info, "alpha", "", "VM Info", {}},
      {TabKind::diff, "", "", "Diff", {}},  // no VM: no buttons
  };
  for (const auto& c : cases) {
    const Tab tab = overlayTab(c.kind, c.vm, c.storedTitle);
    EXPECT_EQ(OverlayBar::title(tab), c.title);
    EXPECT_EQ(overlayItemNames(OverlayBar::items(tab)), c.buttons) << c.title.toStdString();
  }
  // The last argument decides whether the click modifiers are explained: true adds the text after
  // the dot, false ends the help at the shortcut.
  EXPECT_EQ(OverlayBar::helpText("Diff", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), true),
            QString::fromUtf8("Diff (Ctrl+Shift+D) \u00b7 Ctrl-click for a new tab, Alt-click to split"));
  EXPECT_EQ(OverlayBar::helpText("VM Info", OverlayBar::itemInfo(OverlayBarItem::info).shortcut, false),
            "VM Info (Meta+Ctrl+I)");
}

// One record for each handler call. The defaulted equality lets a test compare the whole list at
// once, so an extra, missing or reordered opening fails too.
struct OverlayOpened {
  TabKind kind;
  std::string vm;
  std::optional<std::string> extra;  // account for tools, working directory for git
  OpenPlace place;
  friend bool operator==(const OverlayOpened&, const OverlayOpened&) = default;
};

// The fixture makes no bar itself. Each test creates one with the window as parent, and the window
// then deletes it.
class OverlayBarWidgetTest : public ::testing::Test {
 protected:
  OverlayBarWidgetTest() {
    TabActions::installCurrentEventTracking(shell.events);
    TabActions::Handlers h;
    // The place is read when the handler runs, not when it is installed, so a record shows what
    // the enclosing opening had set at that moment.
    h.openKind = [this](TabKind kind, const std::string& vm, const std::optional<std::string>& account,
                        const std::optional<std::string>&) { opened.push_back({kind, vm, account, place}); };
    // The third argument is a working directory here and not an account; both end up in the extra
    // field of the record.
    h.openGit = [this](TabKind kind, const std::string& vm, const std::optional<std::string>& cwd,
                       const std::optional<std::string>&, const std::optional<std::string>&,
                       const std::optional<std::string>&) { opened.push_back({kind, vm, cwd, place}); };
    // Sets the place for the length of the action and then puts the previous one back, so openings
    // can nest. From current, an opening for split records split inside the action and leaves
    // current behind for the next click.
    h.opening = [this](OpenPlace p, const std::function<void()>& action) {
      const OpenPlace before = place;
      place = p;
      action();
      place = before;
    };
    // Tells a nested opening which place is already in force. The probe button below depends on
    // this.
    h.openPlace = [this] { return place; };
    actions.box()->handlers = h;
    titleBar.vmEmojis.set({{"alpha", "\U0001F98A"}});
    titleBar.tabActions.set(actions);
    window.resize(640, 36);
  }

  // Makes the given tab the only one and selects it. The pump lets the bar react to the models;
  // the posted events then carry the layout of the new buttons. Without that second part centreOf
  // could return a point from before the layout.
  void select(const Tab& tab) {
    tabs.setTabs({tab});
    tabs.setSelection(tab.id);
    clock.pump();
    // Let the rebuilt row lay itself out.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  QToolButton* button(const char* name) { return window.findChild<QToolButton*>(name); }
  // Gives window coordinates, since clickAt takes the window and a point in it. The result holds
  // only until the row is laid out again.
  QPoint centreOf(QWidget* w) { return w->mapTo(&window, w->rect().center()); }

  // The clock comes first and is installed before the shell services and models are built, so it
  // also outlives them.
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
  shelltest::OwnShellServices shell{platform::UserDefaults::standard(), clock};
  TabsModel tabs;
  TitleBarModel titleBar;
  TabActions actions;
  OpenPlace place = OpenPlace::current;
  std::vector<OverlayOpened> opened;
  // Last, so the bar goes before the models it reads.
  QWidget window;
};

TEST_F(OverlayBarWidgetTest, ShowsTheTitleAndTheJumpButtonsInOrder) {
  auto* bar = new OverlayBar(tabs, titleBar, shell.services, &window);
  bar->resize(640, 36);
  window.show();
  EXPECT_EQ(bar->objectName(), "mac-overlay-bar");
  // No selected tab: an empty bar.
  EXPECT_EQ(window.findChild<QLabel*>("mac-detail-title"), nullptr);

  // The stored title is there to show that it does not reach the label of a diff tab.
  select(overlayTab(TabKind::diff, "alpha", "ignored"));
  auto* title = window.findChild<QLabel*>("mac-detail-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Diff");
  auto* row = window.findChild<QWidget*>("mac-overlay-bar-buttons");
  ASSERT_NE(row, nullptr);
  std::vector<QString> order;
  // Direct children only, so that widgets nested inside a button would not enter the order. Qt
  // lists children in the order they were added, which makes the list comparable with the expected
  // row.
  for (auto* child : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    order.push_back(child->objectName());
  }
  EXPECT_EQ(order, (std::vector<QString>{"mac-bar-git-graph", "mac-bar-terminal", "mac-bar-web",
                                         "mac-overlay-bar-divider", "mac-bar-vm-info"}));
  EXPECT_EQ(button("mac-bar-vm-info")->text(), QString::fromUtf8("\U0001F98A"));
  EXPECT_EQ(button("mac-bar-terminal")->toolTip(),
            QString::fromUtf8("Terminal \u00b7 Ctrl-click for a new tab, Alt-click to split"));
  EXPECT_EQ(button("mac-bar-terminal")->accessibleName(), "Terminal");
  EXPECT_GE(button("mac-bar-terminal")->minimumWidth(), 28);
  EXPECT_FALSE(barstest::saveWidget(window, "overlay-bar-diff").isEmpty());

  // A VM without an emoji (or an empty one) shows the desktop symbol on the VM info button.
  titleBar.vmEmojis.set({{"alpha", ""}});
  // The emoji change needs a turn of the clock like a change of selection, and the button is
  // looked up anew afterwards in case it was replaced.
  clock.pump();
  EXPECT_TRUE(button("mac-bar-vm-info")->text().isEmpty());
  EXPECT_FALSE(button("mac-bar-vm-info")->icon().isNull());

  // A git-graph tab offers Diff instead; a chat tab offers nothing.
  select(overlayTab(TabKind::gitGraph, "alpha"));
  EXPECT_NE(button("mac-bar-diff"), nullptr);
  EXPECT_EQ(button("mac-bar-git-graph"), nullptr);
  select(overlayTab(TabKind::chat, "alpha"));
  // The row widget itself is absent for a tab without buttons, not just empty, while the title
  // stays.
  EXPECT_EQ(window.findChild<QWidget*>("mac-overlay-bar-buttons"), nullptr);
  EXPECT_EQ(window.findChild<QLabel*>("mac-detail-title")->text(), "Chat");
}

TEST_F(OverlayBarWidgetTest, ClicksOpenInTheCurrentTabANewTabOrASplit) {
  (new OverlayBar(tabs, titleBar, shell.services, &window))->resize(640, 36);
  window.show();
  select(overlayTab(TabKind::viewer, "alpha", "notes.md"));
  // One point serves all four clicks because the handlers only record: no tab is added or
  // selected, so the row keeps its layout.
  const QPoint terminal = centreOf(button("mac-bar-terminal"));
  barstest::clickAt(&window, terminal);
  barstest::clickAt(&window, terminal, Qt::LeftButton, Qt::ControlModifier);
  barstest::clickAt(&window, terminal, Qt::LeftButton, Qt::AltModifier);
  // With both modifiers held Alt wins, so the fourth record is a split and not a new tab.
  barstest::clickAt(&window, terminal, Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier);
  const std::optional<std::string> account = "acct";
  EXPECT_EQ(opened, (std::vector<OverlayOpened>{{TabKind::terminal, "alpha", account, OpenPlace::current},
                                         {TabKind::terminal, "alpha", account, OpenPlace::newTab},
                                         {TabKind::terminal, "alpha", account, OpenPlace::split},
                                         {TabKind::terminal, "alpha", account, OpenPlace::split}}));
  opened.clear();

  // Git tools pass the tab's working directory.
  select(overlayTab(TabKind::gitGraph, "alpha"));
  barstest::clickAt(&window, centreOf(button("mac-bar-diff")));
  EXPECT_EQ(opened, (std::vector<OverlayOpened>{{TabKind::diff, "alpha", "/home/dev/app", OpenPlace::current}}));
  opened.clear();

  // An enclosing opening that chose a new tab wins over Alt held in the click being handled.
  auto* probe = new QPushButton("probe", &window);
  probe->setGeometry(0, 0, 10, 10);
  // A child added to a window that is already visible stays hidden until it is shown, and a hidden
  // button would not get the click.
  probe->show();
  OverlayBar* bar = window.findChild<OverlayBar*>();
  // The pressed signal fires while the mouse press is being handled, so run sees both a click with
  // Alt held and an outer opening for a new tab. Alt alone would give a split, as above; the
  // record must say newTab.
  QObject::connect(probe, &QPushButton::pressed, probe, [&] {
    actions.handlers().opening(OpenPlace::newTab, [&] { bar->run(OverlayBarItem::web); });
  });
  barstest::clickAt(&window, QPoint(5, 5), Qt::LeftButton, Qt::AltModifier);
  EXPECT_EQ(opened, (std::vector<OverlayOpened>{{TabKind::web, "alpha", account, OpenPlace::newTab}}));
  opened.clear();

  // The open menu's items run the action in the chosen place.
  barstest::clickAt(&window, centreOf(button("mac-bar-vm-info")), Qt::RightButton);
  QMenu* menu = shell.barMenus.lastMenu();
  ASSERT_NE(menu, nullptr);
  // No key opens a tool yet, so the menu names none.
  EXPECT_TRUE(menu->actions()[0]->shortcut().isEmpty());
  // Picked by position: the third entry is the one that opens in a split. Triggering an action
  // directly does not close the menu, hence the explicit close.
  menu->actions()[2]->trigger();
  menu->close();
  EXPECT_EQ(opened, (std::vector<OverlayOpened>{{TabKind::info, "alpha", account, OpenPlace::split}}));
}

TEST_F(OverlayBarWidgetTest, ShowChatsPostsTheVMNameAndNeedsTabActions) {
  (new OverlayBar(tabs, titleBar, shell.services, &window))->resize(640, 36);
  window.show();
  select(overlayTab(TabKind::diff, "alpha"));
  std::vector<std::string> posted;
  // Delivery on the posting thread means the observer has run by the time click returns, so the
  // list is checked without pumping the clock.
  auto token = shell.notifications.addObserver(
      std::string(kShowVMConversationsNotification), nullptr, platform::DeliveryQueue::postingThread,
      [&](const platform::Notification& n) {
        if (const auto* vm = n.value<std::string>("object")) posted.push_back(*vm);
      });
  // The name is a tool button while tab actions exist and a plain label without them. Both carry
  // the same object name, so the type given to the lookup is what tells the two forms apart.
  auto* vm = button("mac-detail-vm-name");
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->toolTip(), "Show Chats on alpha");
  vm->click();
  EXPECT_EQ(posted, std::vector<std::string>{"alpha"});

  // Without tab actions: the title alone, no way to show the chats, and the openings do nothing.
  titleBar.tabActions.set(std::nullopt);
  clock.pump();
  EXPECT_EQ(button("mac-detail-vm-name"), nullptr);
  EXPECT_NE(window.findChild<QLabel*>("mac-detail-vm-name"), nullptr);
  EXPECT_EQ(window.findChild<QWidget*>("mac-overlay-bar-buttons"), nullptr);
  // A static call that needs no bar. The recording handlers still exist, so an opening that got
  // past the cleared actions would show up in the list.
  OverlayBar::openTool(titleBar, TabKind::terminal, overlayTab(TabKind::diff, "alpha"));
  EXPECT_TRUE(opened.empty());
  // The observer refers to the local list, so it has to go before the list does.
  shell.notifications.removeObserver(token);
}

}  // namespace
}  // namespace orvek

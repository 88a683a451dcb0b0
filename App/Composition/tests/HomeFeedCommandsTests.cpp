// The window commands of the home feed: the slots each feed registers in its own window's router and withdraws
// without touching another feed's, the New Terminal slot that follows the current VM, the new-chat fallback, quick
// open, the failed-VM-creation handler on the virtual clock, and the feed in a real main window (commands on
// screen, tool-tab panes in the detail pane, rendered offscreen).

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>

#include <atomic>
#include <filesystem>

#include "App/Account/AccountViews.h"
#include "App/Commands/MenuCommands.h"
#include "App/HomeFeed/HomeFeedCommandsColumn.h"
#include "App/Workspace/ToolTabPane.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Shell/ShellController.h"
#include "App/Shell/ShellDetail.h"
#include "App/Shell/Windows.h"
#include "HomeFeedServerSupport.h"
#include "Platform/BundleInfo.h"
#include "Platform/NotificationCenter.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

// Each call gives a fresh suite name, feed-commands-1, then feed-commands-2, so two fixtures in
// one process do not read each other's window settings. The counter starts again in the next
// process, so a name is unique within a run, not across runs.
std::string commandsSuiteName() {
  static std::atomic<int> counter{0};
  return "feed-commands-" + std::to_string(++counter);
}

class HomeFeedCommandsTest : public feedtest::HomeFeedFixture {
 protected:
  // The registry runs on the inherited virtual scheduler, so work its windows queue waits until a
  // test drives vs. The inherited members are built before registry, which is why they can be
  // handed to it here.
  HomeFeedCommandsTest()
      : registry(platform::AppContext(
                     {.scheduler = &vs, .standardDefaults = &platform::UserDefaults::suite(commandsSuiteName())}),
                 eventMonitors) {}
  // The order matters: discarding the windows can queue work on the virtual clock, which is run
  // next, and objects given to deleteLater go last, because no event loop is running here to
  // deliver their deletion. All of it happens while registry and the inherited scheduler still
  // exist.
  ~HomeFeedCommandsTest() override {
    registry.discardAllForTesting();
    vs.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Builds a feed for account a that follows no VM streams and finds its window through a lookup.
  // The pointer is captured as it is, so the window has to outlive the lookup's use. Null is
  // allowed: the account-picker test then finds the feed's commands in the fixture's own router.
  std::unique_ptr<HomeFeedModel> modelIn(MainWindow* window) {
    auto model = makeModel("a");
    model->environment().followStreams = false;
    model->environment().window = [window] { return window; };
    return model;
  }
  // Turns a missing slot into nullopt, so comparing the result with a concrete id checks in one
  // step that the slot is filled and who filled it.
  static std::optional<QUuid> ownerOf(const std::optional<CommandRouter::Slot>& slot) {
    return slot ? slot->owner : std::nullopt;
  }

  // Tests use the windows it opens through raw pointers and do not delete them; the fixture's
  // destructor discards them.
  Windows registry;
};

}  // namespace

// Both feeds show the same account, so the account cannot tell their slots apart. What separates
// them is the window's router and the owner id each feed registers under.
TEST_F(HomeFeedCommandsTest, EachFeedFillsItsOwnWindowsRouterAndWithdrawsOnlyItsSlots) {
  signIn({"a"}, "a");
  auto* first = registry.openWindow();
  auto* second = registry.openWindow();
  auto one = modelIn(first);
  auto two = modelIn(second);
  one->registerWindowCommands();
  two->registerWindowCommands();

  // These slots are filled as soon as a feed registers. New Terminal is left out because it also
  // depends on a current VM and has its own test.
  for (auto field : {commands::findInSidebar, commands::newChatInWindow, commands::newVM,
                     commands::quickOpen, commands::newTab}) {
    EXPECT_EQ(ownerOf(first->router().peekSlot(field)), one->routing().commandOwner);
    EXPECT_EQ(ownerOf(second->router().peekSlot(field)), two->routing().commandOwner);
  }

  // Find in sidebar opens the search of the window whose router got the command.
  EXPECT_TRUE(second->router().run(commands::findInSidebar));
  EXPECT_TRUE(two->sidebar().searchOpen.peek());
  EXPECT_FALSE(one->sidebar().searchOpen.peek());
  // Quick open twice toggles the palette on and off.
  first->router().run(commands::quickOpen);
  EXPECT_TRUE(one->workspace().isPresenting(presentations::quickOpen));
  first->router().run(commands::quickOpen);
  EXPECT_FALSE(one->workspace().isPresenting(presentations::quickOpen));

  // Another view took one slot over: withdrawing leaves that one and the other window alone.
  const QUuid other = QUuid::createUuid();
  // Setting the slot under another id replaces the feed's registration, so the withdrawal that
  // follows meets one slot in this router that is no longer its own.
  first->router().setSlot(commands::newVM, other, [] {});
  // Withdrawal goes by owner id: the three slots still under the feed's id empty, while newVM
  // keeps the other owner. Clearing by command alone would take away a command that now belongs to
  // another view.
  one->unregisterWindowCommands();
  EXPECT_FALSE(first->router().peekSlot(commands::findInSidebar));
  EXPECT_FALSE(first->router().peekSlot(commands::newChatInWindow));
  EXPECT_FALSE(first->router().peekSlot(commands::quickOpen));
  EXPECT_EQ(ownerOf(first->router().peekSlot(commands::newVM)), other);
  EXPECT_EQ(ownerOf(second->router().peekSlot(commands::findInSidebar)), two->routing().commandOwner);
  EXPECT_FALSE(first->router().run(commands::findInSidebar));

  // A router outliving its feed runs nothing of it.
  two.reset();
  // The feed was destroyed without an explicit unregisterWindowCommands while its window stays
  // open. The result of run is not checked, just that asking for the command does not throw.
  EXPECT_NO_THROW(second->router().run(commands::quickOpen));
}

TEST_F(HomeFeedCommandsTest, NewTerminalSlotFollowsTheCurrentVM) {
  signIn({"a"}, "a");
  auto* window = registry.openWindow();
  auto model = modelIn(window);
  auto& router = window->router();
  const QUuid other = QUuid::createUuid();
  router.setSlot(commands::newTerminal, other, [] {});

  // No current VM: another feed's slot is never cleared.
  model->registerWindowCommands();
  EXPECT_EQ(ownerOf(router.peekSlot(commands::newTerminal)), other);
  // Giving up the slot under its owner's id leaves it empty, so the owner seen further down can
  // come from nothing but the feed following its current VM.
  router.unregister(commands::newTerminal, other);

  // The VM is put in the list by hand, so no service is needed. Opening it makes it current, and
  // the slot is looked at after the clock has run, since it is updated in reaction to the change.
  model->loading().allVMs.set({feedtest::listedVM("dev")});
  model->openTarget(OpenedVMTarget{"dev"});
  vs.runUntilIdle();
  EXPECT_EQ(ownerOf(router.peekSlot(commands::newTerminal)), model->routing().commandOwner);
  ASSERT_TRUE(router.run(commands::newTerminal));
  const auto selected = model->workspace().tabs().selectedTab();
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->kind, TabKind::terminal);
  EXPECT_EQ(selected->vmName, "dev");

  // Every tab closed: no current VM, the slot goes.
  const auto open = model->workspace().tabs().tabs();
  // The loop walks a copy of the tab list, because closing a tab changes the list being closed.
  for (const auto& tab : open) model->workspace().tabs().closeTab(tab.id, false);
  // The opened target is closed as well as the tabs, and the check below needs both gone before it
  // expects no current VM.
  model->closeOpenedTarget();
  vs.runUntilIdle();
  EXPECT_FALSE(model->currentVMName());
  EXPECT_FALSE(router.peekSlot(commands::newTerminal));

  // Off screen the slot no longer follows the feed.
  model->unregisterWindowCommands();
  // The same step filled the slot earlier in this test. After unregisterWindowCommands it has to
  // stay empty, or a feed that left the screen would take the command back.
  model->openTarget(OpenedVMTarget{"dev"});
  vs.runUntilIdle();
  EXPECT_FALSE(router.peekSlot(commands::newTerminal));
}

TEST_F(HomeFeedCommandsTest, NewChatFallbackOpensTheDefaultVMOrStartsCreatingOne) {
  signIn({"a"}, "a");
  auto model = modelIn(nullptr);
  // With no VM listed there is nothing to open, so the call raises the new-VM sheet and leaves the
  // opened target empty.
  model->newChatInWindow();
  EXPECT_TRUE(model->actions().newVMSheet.peek());
  EXPECT_FALSE(model->routing().openedVMBox.value.peek());

  // The directly shared VM comes first in the list, yet dev is the one opened, so the default is
  // not simply the first entry.
  model->loading().allVMs.set({feedtest::listedVM("shared", {}, VMShareKind::direct), feedtest::listedVM("dev")});
  model->newChatInWindow();
  const auto opened = model->routing().openedVMBox.value.peek();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->vmName, "dev");
  // The target asks for a new conversation and names none, so an earlier chat of dev is not
  // reopened.
  EXPECT_TRUE(opened->forceNewConversation);
  EXPECT_FALSE(opened->conversationID);
}

TEST_F(HomeFeedCommandsTest, CreateVMWhileViewingSeveralAccountsAsksForTheAccount) {
  signIn({"a", "b"}, "a", /*viewAll=*/true);
  auto model = modelIn(nullptr);
  std::vector<std::vector<MenuNode>> shown;
  // The hook takes the rows in place of a real menu, so the test can count how often the picker
  // was asked for and press a row itself.
  model->actions().presentAccountPicker = [&](std::vector<MenuNode> rows) { shown.push_back(std::move(rows)); };
  model->registerWindowCommands();
  // This feed has no window, so its commands are found in the fixture's router and not in a
  // window's.
  ASSERT_TRUE(commands.run(commands::newVM));
  vs.runUntilIdle();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(model->workspace().isPresenting(presentations::createVMAccountPicker));
  // The sheet has to wait for the choice; raised now, it would have no account to create the VM
  // in.
  EXPECT_FALSE(model->actions().newVMSheet.peek());
  const auto* section = std::get_if<MenuNode::Section>(&shown[0].at(0).value);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->title, "Create VM in\u2026");
  ASSERT_EQ(section->children.size(), 2u);
  // The rows follow the signed-in accounts a and b, so index 1 is b. Performing its action stands
  // for a click on the row.
  std::get<MenuNode::Action>(section->children[1].value).perform();
  // The sheet is raised some time after the action returns, so the test waits for it before
  // reading the account.
  settle([&] { return model->actions().newVMSheet.peek().has_value(); });
  EXPECT_EQ(model->actions().newVMAccountID.peek(), std::string("b"));
  model->unregisterWindowCommands();
  EXPECT_FALSE(commands.peekSlot(commands::newVM));
}

TEST_F(HomeFeedCommandsTest, FailedVMCreationTable) {
  signIn({"a"}, "a");
  const std::string name = platform::BundleInfo::identifier() + ".createVMDidFail";
  // openOnVM decides whether the failed VM is the one on screen, handled whether the notification
  // is accepted, and closes whether the open pane goes away.
  struct Case {
    const char* name;
    platform::UserInfo info;
    bool openOnVM;
    bool handled;
    bool closes;
  };
  // The two malformed rows have newvm open, so a notification accepted by mistake would show up as
  // a closed pane as well as an alert.
  const std::vector<Case> cases = {
      {"hostname missing", {{"message", std::string("quota")}}, true, false, false},
      {"message not text", {{"hostname", std::string("newvm")}, {"message", 42}}, true, false, false},
      {"VM not open: the alert at once", {{"hostname", std::string("newvm")}, {"message", std::string("quota")}},
       false, true, false},
      {"VM open: the pane closes, the alert 0.7 s later",
       {{"hostname", std::string("newvm")}, {"message", std::string("quota")}}, true, true, true},
  };
  for (const auto& c : cases) {
    auto model = modelIn(nullptr);
    model->loading().allVMs.set({feedtest::listedVM("dev")});
    // A second name is being created too, so the check can tell removing the failed VM from
    // clearing the whole set.
    model->actions().creatingVMNames.set({"newvm", "other"});
    OpenedVMTarget target{c.openOnVM ? "newvm" : "dev"};
    target.forceNewConversation = true;
    model->openTarget(target);
    vs.runUntilIdle();
    ASSERT_TRUE(model->routing().openedVMBox.value.peek()) << c.name;

    model->onCreateVMDidFail(platform::Notification{name, nullptr, c.info});
    const std::set<std::string> creating = c.handled ? std::set<std::string>{"other"}
                                                      : std::set<std::string>{"newvm", "other"};
    EXPECT_EQ(model->actions().creatingVMNames.peek(), creating) << c.name;
    EXPECT_EQ(model->routing().openedVMBox.value.peek().has_value(), !c.closes) << c.name;
    if (!c.handled) {
      // One second is past the 0.7 s delay, so an alert that was merely late would be seen here as
      // well.
      vs.advance(1.0);
      EXPECT_FALSE(model->actions().createVMError.peek()) << c.name;
      continue;
    }
    if (c.closes) {
      EXPECT_FALSE(model->actions().createVMError.peek()) << c.name;
      // The two steps bracket the delay: at 0.69 s there is no alert yet, and at 0.69 + 0.02 =
      // 0.71 s it has to be there.
      vs.advance(0.69);
      EXPECT_FALSE(model->actions().createVMError.peek()) << c.name;
      vs.advance(0.02);
    }
    EXPECT_EQ(model->actions().createVMError.peek(), std::string("quota")) << c.name;
    // The model goes at the end of each round, so its failure tasks are finished first and none
    // reaches into the next row.
    settle([&] {
      return std::all_of(model->actions().createFailureTasks.begin(), model->actions().createFailureTasks.end(),
                         [](const auto& task) { return task.isFinished(); });
    });
  }
}

TEST_F(HomeFeedCommandsTest, FeedInAMainWindowRegistersCommandsAndShowsToolTabPanes) {
  server.addVM("dev", tokenOf("a"));
  signIn({"a"}, "a");
  HomeFeedModel* model = nullptr;
  HomeFeedView* view = nullptr;
  // The content factory has to be in place before openWindow, which builds the feed through it. It
  // also hands out view and model, which stay null until then.
  registry.makeContent = [&] {
    return makeWorkspace("a", &view, [&](HomeFeedModel& made) {
      made.environment().followStreams = false;
      model = &made;
    });
  };
  auto* window = registry.openWindow();
  vs.runUntilIdle();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->shell());
  EXPECT_EQ(ownerOf(window->router().peekSlot(commands::findInSidebar)), model->routing().commandOwner);
  EXPECT_EQ(ownerOf(window->router().peekSlot(commands::newTab)), model->routing().commandOwner);
  // The column: header row, then the signed-out notices.
  auto* column = qobject_cast<QVBoxLayout*>(view->sidebar()->layout());
  ASSERT_NE(column, nullptr);
  ASSERT_GT(column->count(), 1);
  EXPECT_EQ(column->itemAt(1)->widget()->objectName().toStdString(), "home-column-notices");
  // The VM list arrives from the loopback service after the window is up, so the test waits for it
  // before opening a tab on dev.
  settle([&] { return !model->loading().allVMs.peek().empty(); });

  // A diff tab shows its pane in the detail pane; the palette's New Terminal hook runs the router's slot.
  auto diff = feedtest::tabOf(TabKind::diff, "dev", std::string("a"));
  diff.repoCwd = std::string("/home/user/project");
  diff.diffCommit = std::string("abc1234");
  diff = model->workspace().tabs().open(diff, OpenDisposition::newTab);
  // The tab change first runs on the virtual clock, Qt then delivers the events it posted, and
  // those can queue more work on the clock, hence the second run.
  vs.runUntilIdle();
  QCoreApplication::processEvents();
  vs.runUntilIdle();
  auto* pane = window->window()->findChild<ToolTabPane*>();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->page()->objectName().toStdString(), "home-diff-tab");
  window->window()->resize(1000, 700);
  vs.runUntilIdle();
  QCoreApplication::processEvents();
  // An unset and an empty variable both fall back to the current directory. The folder is created
  // first, because saving a picture does not create missing directories.
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  const auto folder = std::filesystem::path(binary && *binary ? binary : ".") / "screens";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(window->window()->grab().save(QString::fromStdString((folder / "home-window-diff-tab.png").string())));

  ASSERT_TRUE(window->router().peekSlot(commands::newTerminal));
  // The command goes through the workspace's hook and not the router directly, so this covers the
  // link between the two.
  model->workspace().windowHooks.runCommand(commands::newTerminal);
  EXPECT_EQ(model->workspace().tabs().selectedTab()->kind, TabKind::terminal);

  // The feed leaving the window (signed out, another account) withdraws its commands.
  delete view;
  // The window is still open and only the view was deleted, so empty slots show that destroying
  // the view is enough to withdraw the commands.
  EXPECT_FALSE(window->router().peekSlot(commands::findInSidebar));
  EXPECT_FALSE(window->router().peekSlot(commands::newTab));
}

TEST_F(HomeFeedCommandsTest, ColumnNoticesCoverTheWindowsAccountsTable) {
  struct Case {
    const char* name;
    std::vector<std::string> accounts;
    bool viewAll;
    // A set names the accounts covered; nullopt stands for all of them, so a missing value here is
    // the widest cover and not the lack of one.
    std::optional<std::set<std::string>> cover;
  };
  const std::vector<Case> cases = {
      {"one account", {"a"}, false, std::set<std::string>{"a"}},
      {"all-accounts flag with one account signed in", {"a"}, true, std::set<std::string>{"a"}},
      {"several accounts, one shown", {"a", "b"}, false, std::set<std::string>{"a"}},
      {"several accounts shown together: every account", {"a", "b"}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // The keychain outlives a round, so the accounts signed in for the previous row are removed
    // first. Otherwise b from the third row would still be there for any later row that lists a
    // alone.
    keychain->remove(AuthTokenStore::accountsQuery());
    signIn(c.accounts, "a", c.viewAll);
    auto model = modelIn(nullptr);
    EXPECT_EQ(columnNoticeCover(*model), c.cover) << c.name;
    HomeFeedColumnNotices notices(*model);
    // The widget has to report the same cover as the free function, so both are checked against
    // one expected value.
    EXPECT_EQ(notices.cover(), c.cover) << c.name;
    ASSERT_NE(notices.notices(), nullptr) << c.name;
    // Nobody was signed out: nothing shows.
    EXPECT_TRUE(notices.notices()->shownAccountIDs().empty()) << c.name;
  }
}

/*
 * Tests the detail pane and the shell around it, from pure geometry up to whole windows. The first
 * tests call static functions and compare rectangles, sizes and keys. The detail fixture then
 * drives a deck and a tab model and watches which hosts exist, which are visible and how often
 * their pages were built. The controller tests cover the sidebar, its saved state and its slide,
 * and when the bars are rebuilt. Deck and tab changes are applied on the scheduler, so most checks
 * come after runUntilIdle or an advance of the clock; resizing and trimming act at once.
 */
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QSplitter>
#include <gtest/gtest.h>

#include <atomic>

#include "App/Look/ComposerTextView.h"
#include "App/Shell/ShellController.h"
#include "App/Shell/ShellDetail.h"
#include "App/Shell/SidebarToolbar.h"
#include "ShellServicesSupport.h"
#include "Platform/MainQueue.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

namespace {

using orvek::DetailController;
using orvek::DetailDeck;

// The divider takes one point of the width, so 641 is the narrowest split: 320 + 1 + 320. At 640
// only 639 are usable and one pane gets everything.
TEST(ShellPaneGeometry, TwoPanesNeedSixHundredFortyUsablePointsAndKeepThreeHundredTwentyEach) {
  struct Case {
    const char* name;
    int width;
    double fraction;
    std::optional<double> drag;
    bool focusLeft;
    std::vector<QRect> expected;
  };
  // The fraction applies to the width without the divider. At 1001 that is 1000: 0.1 gives 100,
  // raised to 320, and 0.9 gives 900, lowered to 680 so that the right pane keeps 320. At 1025
  // half of 1024 is given as 512.5, which rounds to 513 and leaves 511. A drag replaces the
  // fraction and is held to the same limits, so 0.0 also ends at 320. NaN falls back to one half.
  const std::vector<Case> cases = {
      {"641 wide: two minimum panes", 641, 0.5, std::nullopt, true, {QRect(0, 0, 320, 100), QRect(321, 0, 320, 100)}},
      {"640 wide: only the focused pane", 640, 0.5, std::nullopt, false, {QRect(0, 0, 640, 100)}},
      {"1001 at one half", 1001, 0.5, std::nullopt, true, {QRect(0, 0, 500, 100), QRect(501, 0, 500, 100)}},
      {"1001 at 0.1: the minimum", 1001, 0.1, std::nullopt, true, {QRect(0, 0, 320, 100), QRect(321, 0, 680, 100)}},
      {"1001 at 0.9", 1001, 0.9, std::nullopt, true, {QRect(0, 0, 680, 100), QRect(681, 0, 320, 100)}},
      {"halves round up", 1025, 512.5 / 1024.0, std::nullopt, true,
       {QRect(0, 0, 513, 100), QRect(514, 0, 511, 100)}},
      {"a live drag past the edge", 1001, 0.5, 0.0, true, {QRect(0, 0, 320, 100), QRect(321, 0, 680, 100)}},
      {"a NaN fraction stays inside", 1001, std::nan(""), std::nullopt, true,
       {QRect(0, 0, 500, 100), QRect(501, 0, 500, 100)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DetailDeck::Split split{DetailDeck::Pane::detail("L"), DetailDeck::Pane::detail("R"), c.fraction,
                                  c.focusLeft};
    const auto panes = DetailController::paneLayout(split, QRect(0, 0, c.width, 100), c.drag);
    std::vector<QRect> rects;
    for (const auto& [pane, rect] : panes) rects.push_back(rect);
    EXPECT_EQ(rects, c.expected);
    // A single rectangle does not tell whose it is, so the pane stored with it is compared with
    // the focused side.
    if (panes.size() == 1) {
      EXPECT_EQ(panes[0].first, c.focusLeft ? split.left : split.right);
    }
  }
}

TEST(ShellSizeThatFits, AsksForAtLeastTheWindowMinimum) {
  EXPECT_EQ(orvek::ShellView::sizeThatFits(500, 300), QSize(730, 420));
  EXPECT_EQ(orvek::ShellView::sizeThatFits(1200, 800), QSize(1200, 800));
  EXPECT_EQ(orvek::ShellView::sizeThatFits(std::nullopt, std::nullopt), QSize(730, 420));
  // An infinite or NaN proposal counts as no proposal and gives the minimum; infinity does not ask
  // for the largest size.
  EXPECT_EQ(orvek::ShellView::sizeThatFits(std::numeric_limits<double>::infinity(), std::nan("")), QSize(730, 420));
}

TEST(ShellHostedEnvironment, TheKeyFollowsEverythingButTheOpenUrlAction) {
  orvek::HostedEnvironment a;
  orvek::HostedEnvironment b = a;
  // A callback is not part of the key, so an update that brings only a new one looks unchanged.
  // The test of rebuilds at the end of the file relies on that.
  b.openURL = [](const QUrl&) {};
  EXPECT_EQ(a.key(), b.key());
  EXPECT_EQ(a.key(), "1|active|0|0|0");
  b.appTextScale = 1.25;
  EXPECT_NE(a.key(), b.key());
  b = a;
  b.scenePhase = orvek::ScenePhase::background;
  EXPECT_NE(a.key(), b.key());
  QObject call;
  b = a;
  // The key changes with the mere presence of a call object; a plain QObject is enough.
  b.liveCall = &call;
  EXPECT_NE(a.key(), b.key());
}

// A detail pane on a deck and tab model, with pages that count how often they were built.
class ShellDetailTest : public ::testing::Test {
 protected:
  // The detail pane is given the deck, the tabs, the bar model and the services, so all of them,
  // and the installed clock, are declared before it and outlive it.
  ShellDetailTest() : installed_(clock_), detail_(deck_, tabs_, bar_, shell_.services) {
    // Builds a new page for each call and counts it under the entry's id. The counts are how the
    // tests tell a host that was kept from one whose page was built again.
    content_.detail = [this](const DetailDeck::Entry& entry) {
      ++built_[entry.id];
      auto* page = new QWidget();
      auto* composer = new orvek::ComposerTextView(page);
      composer->setObjectName(QStringLiteral("composer"));
      return page;
    };
    content_.overlayShown = [this] { return overlayShown_.get(); };
    // An odd width, so that a split at one half gives two equal panes: 1201 less the divider is
    // 600 each.
    detail_.resize(1201, 700);
    detail_.show();
    detail_.update(content_, orvek::HostedEnvironment{});
    clock_.runUntilIdle();
  }

  orvek::OpenedVMTarget target(const std::string& vm, const std::string& conversation) {
    orvek::OpenedVMTarget t;
    t.vmName = vm;
    t.conversationID = conversation;
    return t;
  }
  // An id without a host counts as not visible, so a false result alone does not prove that the
  // host exists. It asks isHidden, which reflects the host's own state and not that of the window
  // around it.
  bool visible(const std::string& id) const {
    const auto it = detail_.hosts().find(id);
    return it != detail_.hosts().end() && !it->second->isHidden();
  }

  platform::VirtualScheduler clock_;
  platform::ScopedScheduler installed_;
  shelltest::OwnShellServices shell_{platform::UserDefaults::standard(), clock_};
  DetailDeck deck_;
  orvek::TabsModel tabs_;
  orvek::TitleBarModel bar_;
  DetailController detail_;
  orvek::ShellContent content_;
  platform::Observed<bool> overlayShown_{false};
  std::map<std::string, int> built_;
};

TEST_F(ShellDetailTest, HostsFollowTheDeckAndStaleHostsAreRebuiltWhenShown) {
  deck_.show(target("vm", "A"), "A", std::string("A"));
  clock_.runUntilIdle();
  ASSERT_EQ(detail_.hosts().size(), 1u);
  EXPECT_TRUE(visible("A"));
  // Kept to compare by address later: coming back to A must bring the very same host, not an equal
  // one.
  auto* hostA = detail_.hosts().at("A");

  deck_.show(target("vm", "B"), "B", std::string("B"));
  clock_.runUntilIdle();
  EXPECT_EQ(detail_.hosts().size(), 2u);
  EXPECT_FALSE(visible("A"));
  EXPECT_TRUE(visible("B"));

  // Back to A: the same host, not rebuilt.
  deck_.show(target("vm", "A"), "A", std::string("A"));
  clock_.runUntilIdle();
  EXPECT_EQ(detail_.hosts().at("A"), hostA);
  EXPECT_EQ(built_["A"], 1);

  // A new target on a hidden page marks it stale; it is rebuilt only when shown again.
  deck_.mount(target("vm", "B2"), "B", std::string("B"));
  // Mounting gives B its new target without bringing it on screen, so A stays in front and B's
  // count must not move yet.
  clock_.runUntilIdle();
  EXPECT_EQ(built_["B"], 1);
  deck_.show(target("vm", "B2"), "B", std::string("B"));
  clock_.runUntilIdle();
  EXPECT_EQ(built_["B"], 2);

  // An update rebuilds only the visible host.
  detail_.update(content_, orvek::HostedEnvironment{});
  // Both pages are out of date after the update, but only B is on screen, so its count goes to 3
  // while A's stays at 1.
  clock_.runUntilIdle();
  EXPECT_EQ(built_["B"], 3);
  EXPECT_EQ(built_["A"], 1);

  // A dropped entry loses its host on the next turn.
  deck_.retain({}, std::nullopt);
  clock_.runUntilIdle();
  // Nothing was named to be kept, yet B survives because it is the page being shown; only A goes.
  EXPECT_EQ(detail_.hosts().size(), 1u);
  EXPECT_TRUE(detail_.hosts().contains("B"));

  // No active slot: every host hidden.
  deck_.show(std::nullopt, "shared", std::nullopt);
  clock_.runUntilIdle();
  EXPECT_FALSE(visible("B"));
}

// The tab strip is 36 high. Once a tab is open the host starts below it and has 700 - 36 = 664
// left. At a height of 20 the difference would be -16, which has to come out as 0.
TEST_F(ShellDetailTest, TheStripMovesHostsDownAndHeightsNeverGoNegative) {
  deck_.show(target("vm", "A"), "A", std::string("A"));
  clock_.runUntilIdle();
  EXPECT_EQ(detail_.hosts().at("A")->geometry(), QRect(0, 0, 1201, 700));
  orvek::Tab tab;
  tab.id = QUuid::createUuid();
  tab.vmName = "vm";
  tabs_.openInNewTab(tab);
  clock_.runUntilIdle();
  EXPECT_TRUE(detail_.stripShown());
  EXPECT_EQ(detail_.hosts().at("A")->geometry(), QRect(0, 36, 1201, 664));
  detail_.resize(1201, 20);
  EXPECT_EQ(detail_.contentRect().height(), 0);
}

TEST_F(ShellDetailTest, ASplitShowsTwoPanesWithDividerAndFocusLineAndCollapsesWhenNarrow) {
  deck_.show(target("vm", "L"), "L", std::string("L"));
  // The right page is only mounted, so it is the split that makes it visible and not the deck's
  // selection.
  deck_.mount(target("vm", "R"), "R", std::string("R"));
  deck_.setSplit(DetailDeck::Split{DetailDeck::Pane::detail("L"), DetailDeck::Pane::detail("R"), 0.5, true});
  clock_.runUntilIdle();
  EXPECT_TRUE(visible("L"));
  EXPECT_TRUE(visible("R"));
  ASSERT_TRUE(detail_.paneFrames().has_value());
  EXPECT_EQ(detail_.paneFrames()->first, QRect(0, 0, 600, 700));
  EXPECT_EQ(detail_.paneFrames()->second, QRect(601, 0, 600, 700));
  EXPECT_FALSE(detail_.divider()->isHidden());
  // The divider's widget is wider than the one-point gap between the panes: it covers 596 to 604,
  // centred on the gap at 600. It therefore overlaps both panes by four points.
  EXPECT_EQ(detail_.divider()->geometry(), QRect(596, 0, 9, 700));
  // The line lies along the top of the focused pane, here the left one, and has that pane's width.
  EXPECT_EQ(detail_.focusLine()->geometry(), QRect(0, 0, 600, 2));
  EXPECT_FALSE(tabs_.splitCollapsed());

  detail_.resize(641, 700);
  EXPECT_TRUE(detail_.paneFrames().has_value());
  // One point less than the narrowest split. The collapse happens inside resize, with no turn of
  // the clock, and is reported to the tab model. The focused left pane is the one that stays.
  detail_.resize(640, 700);
  EXPECT_FALSE(detail_.paneFrames().has_value());
  EXPECT_TRUE(tabs_.splitCollapsed());
  EXPECT_TRUE(visible("L"));
  EXPECT_FALSE(visible("R"));
  EXPECT_TRUE(detail_.divider()->isHidden());

  // Ending the split: one pane, no divider, not collapsed.
  detail_.resize(1201, 700);
  deck_.setSplit(std::nullopt);
  clock_.runUntilIdle();
  EXPECT_FALSE(tabs_.splitCollapsed());
  EXPECT_TRUE(detail_.divider()->isHidden());
  // Page R is still in the deck, but without a split only the active page shows.
  EXPECT_FALSE(visible("R"));
}

TEST_F(ShellDetailTest, OverlayTabsGetHostsAndMemoryPressureKeepsOnlyTheActiveOne) {
  content_.overlayTab = [](const QUuid&) { return new QLabel("tab"); };
  detail_.update(content_, orvek::HostedEnvironment{});
  std::vector<orvek::Tab> opened;
  for (int i = 0; i < 3; ++i) {
    orvek::Tab tab;
    tab.id = QUuid::createUuid();
    tab.vmName = "vm";
    tab.kind = orvek::TabKind::diff;
    opened.push_back(tabs_.openInNewTab(tab));
  }
  overlayShown_.set(true);
  for (const auto& tab : opened) {
    // Each tab has to be the selected one for a turn to get its host, so the loop visits all
    // three. The last one visited ends up active.
    tabs_.select(tab.id);
    clock_.runUntilIdle();
  }
  EXPECT_EQ(detail_.tabHosts().size(), 3u);
  EXPECT_TRUE(detail_.tabSlots().at(opened.back().id)->isActive.peek());
  EXPECT_FALSE(detail_.tabSlots().at(opened.front().id)->isActive.peek());
  EXPECT_TRUE(detail_.overlayHost()->isHidden());
  // Trimming drops the hosts within the call. It goes by the active tab, so the last one opened
  // stays although all three were shown.
  detail_.trimOverlayTabs();
  EXPECT_EQ(detail_.tabHosts().size(), 1u);
  EXPECT_TRUE(detail_.tabHosts().contains(opened.back().id));
}

TEST_F(ShellDetailTest, TheFocusGoesToTheComposerOfAChatPage) {
  QMainWindow window;
  // The window takes ownership of its central widget, but this one is a member of the fixture. It
  // is taken back at the end of the test, because the window would otherwise delete it.
  window.setCentralWidget(&detail_);
  window.show();
  // Qt reports a focus widget only within the active window, so the window is made active before
  // the focus is checked.
  QApplication::setActiveWindow(&window);
  orvek::Tab tab;
  tab.id = QUuid::createUuid();
  tab.vmName = "vm";
  tabs_.openInNewTab(tab);
  deck_.show(target("vm", "A"), "A", std::string("A"));
  clock_.runUntilIdle();
  auto* host = detail_.focusedHost();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host, detail_.hosts().at("A"));
  EXPECT_EQ(DetailController::composerTextView(host)->objectName(), "composer");
  detail_.focus(host);
  EXPECT_EQ(QApplication::focusWidget(), DetailController::composerTextView(host));
  // A hidden composer is skipped.
  DetailController::composerTextView(host)->hide();
  // The search returns null when the only composer is hidden, so callers have to allow for a page
  // without one.
  EXPECT_EQ(DetailController::composerTextView(host), nullptr);
  window.takeCentralWidget();
}

// ---- The shell controller ----

class ShellControllerTest : public ::testing::Test {
 protected:
  ShellControllerTest()
      : paths_(dir_.path()),
        installed_(clock_),
        defaults_(platform::UserDefaults::suite("shell-controller-" + std::to_string(nextSuite()))) {}
  // The number goes into the name of the defaults suite. Counting up gives each fixture in this
  // process a suite of its own, so a sidebar state written by one test is not restored in the
  // next.
  static int nextSuite() {
    static std::atomic<int> counter{0};
    return ++counter;
  }
  // The temporary directory comes first because the paths root points into it, and the root is in
  // place before the services and defaults are made.
  testsupport::TempDir dir_;
  platform::ScopedPathsRoot paths_;
  platform::VirtualScheduler clock_;
  platform::ScopedScheduler installed_;
  platform::UserDefaults& defaults_;
  shelltest::OwnShellServices shell_{defaults_, clock_};
  DetailDeck deck_;
  orvek::TabsModel tabs_;
  orvek::TitleBarModel bar_;
};

// A new width of the sidebar reaches the bar above it by the window's next picture, also when that picture comes
// before the main queue's turn (the test's clock holds it): a picture of the bar at its old width would be replaced
// a moment later.
TEST_F(ShellControllerTest, TheSidebarBarHasTheSidebarsNewWidthByTheNextPicture) {
  QMainWindow window;
  auto* shell = new orvek::ShellController(deck_, tabs_, bar_, shell_.services);
  window.setCentralWidget(shell);
  window.resize(1200, 700);
  window.show();
  clock_.runUntilIdle();
  ASSERT_EQ(shell->sidebarBar()->width(), shell->sidebarHost()->width());
  // The splitter shares out a fixed width, so the detail pane must give up the 90 points the
  // sidebar gains; sizes with another sum would be scaled and miss the asserted width.
  const int total = shell->split()->sizes().value(0) + shell->split()->sizes().value(1);
  shell->split()->setSizes({orvek::ShellController::kInitialDivider + 90,
                            total - orvek::ShellController::kInitialDivider - 90});
  ASSERT_EQ(shell->sidebarHost()->width(), orvek::ShellController::kInitialDivider + 90);
  // The clock is not run here, so a bar that waited for the main queue would still have its old
  // width in the next check.
  platform::runWorkAheadOfPicture();  // as the window does before it paints
  EXPECT_EQ(shell->sidebarBar()->width(), shell->sidebarHost()->width());
}

TEST_F(ShellControllerTest, TheSidebarStateIsRestoredWithoutWritingAndEveryToggleWritesIt) {
  {
    // The block ends the first window and its shell before the second one starts, so what the
    // second one knows can only come from the saved setting.
    orvek::ShellState state;  // the window's, outliving its shell
    QMainWindow window;
    auto* shell = new orvek::ShellController(deck_, tabs_, bar_, shell_.services);
    shell->shellState = &state;
    window.setCentralWidget(shell);
    window.resize(1200, 700);
    window.show();
    clock_.runUntilIdle();
    // The suite is new, so a value here would mean that building and showing the shell had written
    // one.
    EXPECT_FALSE(defaults_.object(orvek::ShellController::sidebarVisibilityKey).has_value());
    EXPECT_EQ(shell->split()->sizes().value(0), orvek::ShellController::kInitialDivider);
    EXPECT_EQ(shell->toolbar()->parentWidget(), &window);
    // The sidebar bar spans the sidebar.
    EXPECT_EQ(shell->sidebarBar()->width(), shell->sidebarHost()->width());
    shell->toggleSidebar();
    clock_.runUntilIdle();
    EXPECT_EQ(defaults_.stringForKey(orvek::ShellController::sidebarVisibilityKey), "detailOnly");
    EXPECT_TRUE(state.sidebarCollapsed.peek());
    EXPECT_FALSE(shell->sidebarBar()->showsControls());
    shell->toggleSidebar();
    clock_.runUntilIdle();
    EXPECT_EQ(defaults_.stringForKey(orvek::ShellController::sidebarVisibilityKey), "all");
    EXPECT_TRUE(shell->sidebarBar()->showsControls());
    // The third toggle leaves the sidebar collapsed and "detailOnly" saved, which is what the
    // second window has to restore. That second shell is given no shared state, so the setting is
    // its only source.
    shell->toggleSidebar();
  }
  // A new window starts collapsed and restoring writes nothing.
  QMainWindow window;
  auto* shell = new orvek::ShellController(deck_, tabs_, bar_, shell_.services);
  window.setCentralWidget(shell);
  window.show();
  clock_.runUntilIdle();
  EXPECT_TRUE(shell->sidebarCollapsed());
  EXPECT_TRUE(shell->sidebarHost()->isHidden());
}

TEST_F(ShellControllerTest, TogglingSlidesTheSidebarOnTheClockAndBackToItsWidth) {
  using orvek::ShellController;
  QMainWindow window;
  auto* shell = new ShellController(deck_, tabs_, bar_, shell_.services);
  window.setCentralWidget(shell);
  window.resize(1200, 700);
  window.show();
  clock_.runUntilIdle();
  // A hidden sidebar counts as width 0, whatever size the splitter reports for it.
  const auto width = [shell] { return shell->sidebarHost()->isHidden() ? 0 : shell->split()->sizes().value(0); };
  const int total = shell->split()->sizes().value(0) + shell->split()->sizes().value(1);
  ASSERT_EQ(width(), ShellController::kInitialDivider);

  // The state and its setting change at once; the width follows on the clock.
  shell->toggleSidebar();
  EXPECT_TRUE(shell->sidebarCollapsed());
  EXPECT_EQ(defaults_.stringForKey(ShellController::sidebarVisibilityKey), "detailOnly");
  EXPECT_TRUE(shell->sidebarAnimating());
  // Half the duration does not have to mean half the width, so the checks ask only for something
  // strictly between closed and open.
  clock_.advance(ShellController::kSidebarAnimationSeconds / 2);
  const int half = width();
  EXPECT_GT(half, 0);
  EXPECT_LT(half, ShellController::kInitialDivider);
  EXPECT_EQ(shell->split()->sizes().value(0) + shell->split()->sizes().value(1), total);  // the detail pane takes it
  // Together with the half already passed this goes well beyond the end, so the result does not
  // hang on the exact last frame.
  clock_.advance(ShellController::kSidebarAnimationSeconds);
  EXPECT_FALSE(shell->sidebarAnimating());
  EXPECT_TRUE(shell->sidebarHost()->isHidden());

  // Expanding turned back half-way slides back from where it is.
  shell->toggleSidebar();
  EXPECT_FALSE(shell->sidebarHost()->isHidden());
  // Long enough for the sidebar to have moved and short of the whole slide, so the next toggle
  // comes while it is still opening.
  clock_.advance(0.1);
  const int partway = width();
  EXPECT_GT(partway, 0);
  EXPECT_LT(partway, ShellController::kInitialDivider);
  shell->toggleSidebar();
  clock_.advance(ShellController::kSidebarAnimationSeconds / 2);
  // Turned round, the slide starts from the width it had reached. A slide that started over from
  // full width could still be wider than that at this moment.
  EXPECT_LT(width(), partway);
  clock_.advance(ShellController::kSidebarAnimationSeconds);
  EXPECT_TRUE(shell->sidebarHost()->isHidden());

  // A full expansion ends at the width the sidebar had, with its minimum back in force.
  shell->toggleSidebar();
  clock_.advance(1.0);
  EXPECT_FALSE(shell->sidebarAnimating());
  EXPECT_EQ(width(), ShellController::kInitialDivider);
  // A slide passes through widths down to zero, so the minimum cannot apply while it runs and must
  // be set again once it ends.
  EXPECT_EQ(shell->sidebarHost()->minimumWidth(), 370);
  EXPECT_EQ(defaults_.stringForKey(ShellController::sidebarVisibilityKey), "all");
  // The frames of the slide are not saved as the divider's position.
  EXPECT_FALSE(defaults_.object(ShellController::splitKey).has_value());
}

// This shell is never shown, so each toggle takes full effect within the call and the clock is not
// advanced at all.
TEST_F(ShellControllerTest, AShellOffScreenTogglesWithoutSliding) {
  orvek::ShellController shell(deck_, tabs_, bar_, shell_.services);
  shell.toggleSidebar();
  EXPECT_FALSE(shell.sidebarAnimating());
  EXPECT_TRUE(shell.sidebarHost()->isHidden());
  shell.toggleSidebar();
  EXPECT_FALSE(shell.sidebarAnimating());
  EXPECT_FALSE(shell.sidebarHost()->isHidden());
}

TEST_F(ShellControllerTest, UpdatesRebuildTheBarAndAccountMenuOnlyWhenTheirKeysChange) {
  orvek::ShellController shell(deck_, tabs_, bar_, shell_.services);
  orvek::ShellContent content;
  int modes = 0;
  content.sidebarControls.setMode = [&](orvek::HomeMode) { ++modes; };
  content.accountMenuKey = {"a", "false", "false"};
  orvek::HostedEnvironment environment;
  shell.update(content, environment);
  // The second call has the same content and environment, so the counts below must still be one.
  shell.update(content, environment);
  EXPECT_EQ(shell.overlayBarBuilds(), 1);
  EXPECT_EQ(shell.accountMenuBuilds(), 1);
  environment.openURL = [](const QUrl&) {};
  shell.update(content, environment);
  EXPECT_EQ(shell.overlayBarBuilds(), 1);
  // Changing only the account menu's key rebuilds the menu and leaves the bar alone.
  content.accountMenuKey = {"b", "false", "false"};
  shell.update(content, environment);
  EXPECT_EQ(shell.overlayBarBuilds(), 1);
  EXPECT_EQ(shell.accountMenuBuilds(), 2);
  // The text scale is part of the environment's key, and both the bar and the menu depend on that
  // key, so both counts go up.
  environment.appTextScale = 1.5;
  shell.update(content, environment);
  EXPECT_EQ(shell.overlayBarBuilds(), 2);
  EXPECT_EQ(shell.accountMenuBuilds(), 3);
  // No slot shown: the overlay bar sits in the tab-bar box; a slot without a title-bar view empties it.
  clock_.runUntilIdle();
  shell.showTitleBar(nullptr);
  EXPECT_EQ(shell.barBox()->current(), shell.overlayBar());
  auto slot = std::make_shared<orvek::DeckSlot>("page", std::nullopt);
  shell.showTitleBar(slot);
  // With a slot but no title view the box is empty; the overlay bar stands in only when there is
  // no slot.
  EXPECT_EQ(shell.barBox()->current(), nullptr);
  QLabel titleView("title");
  // The shell keeps watching the slot it was given, so setting the view later is enough and
  // showTitleBar is not called again.
  slot->titleBarHost.set(QPointer<QWidget>(&titleView));
  clock_.runUntilIdle();
  EXPECT_EQ(shell.barBox()->current(), &titleView);
  // The box was showing a label that lives on the stack, so the label is detached before the
  // objects here are torn down.
  titleView.setParent(nullptr);
  // The mode switch reports the current mode when its segment is pressed again.
  Q_EMIT shell.sidebarBar()->modeSwitch()->activated();
  // Only setMode counts here, so the one call came from the activated signal and none from the
  // updates above.
  EXPECT_EQ(modes, 1);
}

}  // namespace

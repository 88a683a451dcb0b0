// The VM screen's bar in the fixture app: its controls at the full, compact and minimal widths in chat, web and
// terminal modes, the More menu, the Terminal Options menu, the recent drawer, the conversation list sheet, the
// archive toast with its undo, and the upgrade notice. Pictures light and dark.

#include <gtest/gtest.h>

#include <algorithm>

#include <QtWidgets/QFrame>

#include <QtGui/QAction>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include <filesystem>

#include "App/Composer/ModelSwitcherSheet.h"
#include "App/Conversation/Views/ConversationListView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/LiveCall/LiveCallController.h"
#include "App/HomeFeed/HomeFeedSidebarList.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/Root/ContentViewRouting.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailOverlays.h"
#include "App/VM/DrevanUpgradeView.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/VM/Screen/RecentConversationsDrawerView.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "TestSupport/TempDir.h"

namespace {

using orvek::ToolbarFit;
using orvek::VMMode;

class VMDetailBarUITest : public ::testing::Test {
 protected:
  void TearDown() override {
    orvek::uitest::appServices().defaults().removeObject(orvek::kColorSchemeKey);
    orvek::setFixtureLaunchArgumentsForTesting(std::nullopt);
  }

  static void scheme(orvek::uitest::UITestDriver& app, bool dark) {
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(dark ? "dark" : "light"));
    app.settle();
  }
  // Light and dark pictures of the window, or of one widget.
  static void pictures(orvek::uitest::UITestDriver& app, const std::string& name, const QString& objectName = {}) {
    for (const bool dark : {false, true}) {
      scheme(app, dark);
      app.savePicture(name + (dark ? "-dark" : ""), objectName);
    }
    scheme(app, false);
  }
  static orvek::VMDetailView* screenOf(orvek::uitest::UITestDriver& app) {
    for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
      if (view->isVisible()) return view;
    }
    return nullptr;
  }
  // The window with a conversation of the first VM open.
  orvek::VMDetailView* openConversation(orvek::uitest::UITestDriver& app) {
    app.window().resize(1500, 800);
    auto* feed = homefeedui::loadedFeed(app);
    if (!feed || !homefeedui::openFirstConversationRow(app)) return nullptr;
    orvek::VMDetailView* screen = nullptr;
    if (!app.waitUntil([&] {
          screen = screenOf(app);
          return screen && app.find(QStringLiteral("composer")) && app.find(QStringLiteral("composer"))->isVisible();
        })) {
      return nullptr;
    }
    app.settle();
    return screen;
  }
  // Opens the recent drawer by the entry of the bar's More menu.
  static ::testing::AssertionResult openRecentDrawer(orvek::VMDetailView* screen) {
    auto* bar = screen->findChild<orvek::VMDetailBar*>();
    if (!bar) return ::testing::AssertionFailure() << "no bar";
    QMenu* menu = bar->buildMoreMenu();
    QAction* recent = homefeedui::menuAction(menu, "vm-detail-recent-drawer");
    if (recent) recent->trigger();
    menu->deleteLater();
    return recent ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no recent drawer entry";
  }
  static bool shown(orvek::uitest::UITestDriver& app, const char* name) {
    auto* widget = app.find(QString::fromLatin1(name));
    return widget && widget->isVisible();
  }

  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(VMDetailBarUITest, TheBarFoldsWithTheWindowInEachMode) {
  // An agent with a newer release, so that the bar carries its upgrade button too.
  orvek::uitest::appServices().defaults().set("UITest.DrevanUpdate", true);
  orvek::uitest::UITestDriver app;
  orvek::VMDetailView* screen = openConversation(app);
  ASSERT_NE(screen, nullptr);
  auto* bar = screen->bar();
  const std::pair<int, ToolbarFit> widths[] = {
      {1500, ToolbarFit::full}, {1040, ToolbarFit::compact}, {760, ToolbarFit::minimal}};
  const std::pair<VMMode, const char*> modes[] = {{VMMode::chat, "chat"}, {VMMode::web, "web"},
                                                  {VMMode::terminal, "terminal"}};
  for (const auto& [mode, modeName] : modes) {
    ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(mode))));
    ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == mode; }));
    for (const auto& [width, fit] : widths) {
      SCOPED_TRACE(std::string(modeName) + " " + std::to_string(width));
      app.window().resize(width, 800);
      app.settle();
      if (mode == VMMode::chat) {
        EXPECT_EQ(bar->latch().fit, fit);
        // The view buttons fold into the More menu at the minimal fit; the upgrade notice shows its title at full.
        EXPECT_EQ(shown(app, "mac-bar-diff"), fit != ToolbarFit::minimal);
        EXPECT_EQ(shown(app, "mac-bar-vm-info"), fit != ToolbarFit::minimal);
        EXPECT_TRUE(shown(app, "top-bar-more"));
        EXPECT_TRUE(shown(app, "new-conversation"));
      }
      if (mode == VMMode::web) {
        EXPECT_TRUE(shown(app, "web-home"));
        EXPECT_TRUE(shown(app, "web-reload"));
        EXPECT_TRUE(shown(app, "vm-detail-web-open-browser"));
        EXPECT_FALSE(shown(app, "mac-bar-web"));
      }
      if (mode == VMMode::terminal) {
        EXPECT_TRUE(shown(app, "vm-detail-terminal-options"));
        EXPECT_FALSE(shown(app, "mac-bar-terminal"));
      }
      const char* fitName = fit == ToolbarFit::full ? "full" : fit == ToolbarFit::compact ? "compact" : "minimal";
      pictures(app, std::string("vm-detail-bar-") + modeName + "-" + fitName);
    }
    app.window().resize(1500, 800);
    app.settle();
  }
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(VMMode::chat))));
  app.settle();

  // The upgrade notice: the agent reports a newer release; the title shows at full width.
  auto* upgrade = app.find<QAbstractButton>(QStringLiteral("toolbar-upgrade-drevan"));
  ASSERT_NE(upgrade, nullptr);
  EXPECT_EQ(upgrade->text(), QStringLiteral("Upgrade Drevan"));
  EXPECT_FALSE(upgrade->toolTip().isEmpty());
  pictures(app, "vm-detail-bar-upgrade", QStringLiteral("mac-detail-bar"));

  // The Terminal Options menu steps the shared font size and says so in its header.
  auto& defaults = orvek::uitest::appServices().defaults();
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(VMMode::terminal))));
  app.settle();
  QMenu* fontMenu = bar->terminalMenu();
  ASSERT_NE(fontMenu, nullptr);
  Q_EMIT fontMenu->aboutToShow();
  QAction* larger = homefeedui::menuAction(fontMenu, "vm-detail-terminal-font-larger");
  ASSERT_NE(larger, nullptr);
  larger->trigger();
  EXPECT_EQ(defaults.doubleForKey("terminal.fontSize"), 14);
  defaults.set("terminal.fontSize", 22.0);
  Q_EMIT fontMenu->aboutToShow();
  homefeedui::menuAction(fontMenu, "vm-detail-terminal-font-larger")->trigger();
  EXPECT_EQ(defaults.doubleForKey("terminal.fontSize"), 22);  // clamped
  defaults.set("terminal.fontSize", 9.0);
  Q_EMIT fontMenu->aboutToShow();
  EXPECT_EQ(fontMenu->actions().front()->text(), QString::fromUtf8("Font Size \u2014 9 pt"));
  homefeedui::menuAction(fontMenu, "vm-detail-terminal-font-smaller")->trigger();
  EXPECT_EQ(defaults.doubleForKey("terminal.fontSize"), 9);
  homefeedui::menuAction(fontMenu, "vm-detail-terminal-font-reset")->trigger();
  EXPECT_EQ(defaults.doubleForKey("terminal.fontSize"), 13);
  fontMenu->popup(bar->mapToGlobal(QPoint(bar->width() - 200, bar->height())));
  app.settle();
  pictures(app, "vm-detail-terminal-options", QStringLiteral("vm-detail-terminal-menu"));
  fontMenu->close();

  // Returning to a live call of this VM brings the screen back to the chat; a call of another VM does nothing.
  app.window().activateWindow();
  app.settle();
  auto& center = orvek::uitest::appServices().notifications();
  const std::string vm = screen->model().vmName();
  orvek::LiveCallTarget elsewhere;
  elsewhere.vmName = "another-vm";
  elsewhere.conversationID = "x";
  center.post("liveCallSelectInDetail", nullptr, {{"target", elsewhere}});
  app.settle();
  EXPECT_EQ(screen->model().mode(), VMMode::terminal);
  orvek::LiveCallTarget here;
  here.vmName = vm;
  center.post("liveCallSelectInDetail", nullptr, {{"target", here}});
  EXPECT_TRUE(app.waitUntil([&] { return screen->model().mode() == VMMode::chat; }));
}

// In every mode and at every width the bar's trailing controls neither start nor end with a divider, and no two
// dividers stand side by side: a divider only ever stands between two groups of buttons.
TEST_F(VMDetailBarUITest, NoModeEndsTheBarWithABareDivider) {
  orvek::uitest::UITestDriver app;
  orvek::VMDetailView* screen = openConversation(app);
  ASSERT_NE(screen, nullptr);
  const std::pair<VMMode, const char*> modes[] = {{VMMode::chat, "chat"}, {VMMode::web, "web"},
                                                  {VMMode::terminal, "terminal"}, {VMMode::info, "info"}};
  for (const auto& [mode, modeName] : modes) {
    app.window().resize(1500, 800);
    app.settle();
    ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(mode))));
    ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == mode; }));
    for (const int width : {740, 900, 1120, 1920}) {
      SCOPED_TRACE(std::string(modeName) + " " + std::to_string(width));
      app.window().resize(width, 800);
      app.settle();
      auto* trailing = screen->bar()->findChild<QWidget*>(QStringLiteral("mac-detail-bar-trailing"));
      ASSERT_NE(trailing, nullptr);
      std::string row;  // "d" for a divider, "b" for any other control, in their order on screen
      std::vector<std::pair<int, bool>> placed;
      for (QWidget* child : trailing->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible()) continue;
        const auto* frame = qobject_cast<QFrame*>(child);
        placed.emplace_back(child->x(), frame && frame->frameShape() == QFrame::VLine);
      }
      std::sort(placed.begin(), placed.end());
      for (const auto& [x, divider] : placed) row += divider ? 'd' : 'b';
      EXPECT_FALSE(row.starts_with('d') || row.ends_with('d') || row.find("dd") != std::string::npos)
          << "the trailing controls read " << row;
      if (mode == VMMode::info && (width == 1120 || width == 740)) {
        pictures(app, "vm-detail-bar-info-" + std::to_string(width), QStringLiteral("mac-detail-bar"));
      }
    }
  }
}

TEST_F(VMDetailBarUITest, MoreMenuSheetsDrawerAndTheArchiveToast) {
  orvek::uitest::UITestDriver app;
  orvek::VMDetailView* screen = openConversation(app);
  ASSERT_NE(screen, nullptr);
  auto& model = screen->model();
  auto* bar = screen->bar();

  // The More menu at full width, then at the minimal width with the view entries.
  for (const auto& [width, name] : {std::pair{1500, "vm-detail-more-menu"}, std::pair{760, "vm-detail-more-menu-minimal"}}) {
    app.window().resize(width, 800);
    app.settle();
    QMenu* menu = bar->buildMoreMenu();
    menu->setObjectName(QStringLiteral("vm-detail-more-menu-shown"));
    EXPECT_NE(homefeedui::menuAction(menu, "vm-detail-archive"), nullptr);
    EXPECT_NE(homefeedui::menuAction(menu, "vm-detail-context"), nullptr);
    EXPECT_EQ(homefeedui::menuAction(menu, "vm-detail-diff-viewer") != nullptr, width == 760);
    menu->popup(bar->mapToGlobal(QPoint(bar->width() - 260, bar->height())));
    app.settle();
    pictures(app, name, QStringLiteral("vm-detail-more-menu-shown"));
    menu->close();
    menu->deleteLater();
  }
  app.window().resize(1500, 800);
  app.settle();

  // The context entry opens the context usage sheet.
  {
    QMenu* menu = bar->buildMoreMenu();
    homefeedui::menuAction(menu, "vm-detail-context")->trigger();
    ASSERT_TRUE(app.waitUntil([&] { return screen->sheet() != nullptr; }));
    app.settle();
    pictures(app, "vm-detail-context-usage-sheet", screen->sheet()->objectName());
    screen->sheet()->reject();
    app.settle();
    menu->deleteLater();
  }

  // The conversation list sheet.
  model.sheet.present({orvek::presentations::vmConversations});
  ASSERT_TRUE(app.waitUntil([&] { return shown(app, "conversation-list-sheet"); }));
  app.settle();
  pictures(app, "vm-detail-conversation-list", QStringLiteral("conversation-list-sheet"));
  screen->sheet()->reject();
  ASSERT_TRUE(app.waitUntil([&] { return !model.sheet.presentation.peek(); }));

  // The recent drawer, opened from the More menu.
  {
    QMenu* menu = bar->buildMoreMenu();
    QAction* recent = homefeedui::menuAction(menu, "vm-detail-recent-drawer");
    ASSERT_NE(recent, nullptr);
    recent->trigger();
    menu->deleteLater();
  }
  ASSERT_TRUE(app.waitUntil([&] { return screen->drawerLayer() && screen->drawerLayer()->isVisible(); }));
  app.waitUntil([&] { return app.find(QStringLiteral("recent-drawer")) != nullptr; });
  // It moves in from the trailing edge: on its way first, then resting against that edge.
  auto* layer = screen->drawerLayer();
  const auto drawerLeft = [&] { return layer->drawer()->geometry().left(); };
  EXPECT_TRUE(layer->isMoving());
  EXPECT_GT(drawerLeft(), layer->width() - 420);
  ASSERT_TRUE(app.waitUntil([&] { return !layer->isMoving(); }));
  app.settle();
  EXPECT_EQ(layer->drawer()->width(), 420);
  EXPECT_EQ(drawerLeft(), layer->width() - 420);
  pictures(app, "vm-detail-recent-drawer");
  // Closing moves it out again before the layer goes; the layer lets clicks through meanwhile.
  model.closeRecentDrawer();
  app.settle();
  EXPECT_TRUE(layer->isVisible());
  EXPECT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
  ASSERT_TRUE(app.waitUntil([&] { return !layer->isVisible(); }));
  EXPECT_GE(drawerLeft(), layer->width());

  // Archive from the More menu: the toast names the conversation (archiving in a tab moves the tab on, so the
  // screen may be a new one) and Undo takes it back.
  const auto conversation = screen->model().environment().chat->conversationID();
  ASSERT_TRUE(conversation);
  {
    QMenu* menu = bar->buildMoreMenu();
    homefeedui::menuAction(menu, "vm-detail-archive")->trigger();
    menu->deleteLater();
  }
  const auto toastShown = [&] {
    screen = screenOf(app);
    return screen && screen->toast() != nullptr && screen->toast()->isVisible();
  };
  ASSERT_TRUE(app.waitUntil(toastShown));
  app.settle();
  EXPECT_EQ(screen->toast()->label()->toolTip(),
            QString::fromUtf8("Archived \u201c") + QString::fromStdString(screen->model().archiveUndo.peek()->slug.value_or("Conversation")) +
                QString::fromUtf8("\u201d"));
  pictures(app, "vm-detail-archive-toast");
  auto* undo = screen->toast()->findChild<QAbstractButton*>(QStringLiteral("undo-archive"));
  ASSERT_NE(undo, nullptr);
  undo->click();
  ASSERT_TRUE(app.waitUntil([&] { return (screen = screenOf(app)) && !screen->model().archiveUndo.peek(); }));
  ASSERT_TRUE(app.waitUntil([&] {
    screen = screenOf(app);
    return screen && screen->model().environment().chat->conversationID() == conversation;
  }));

  // A second archive goes by itself after five seconds.
  {
    QMenu* menu = screen->bar()->buildMoreMenu();
    homefeedui::menuAction(menu, "vm-detail-archive")->trigger();
    menu->deleteLater();
  }
  ASSERT_TRUE(app.waitUntil(toastShown));
  EXPECT_TRUE(app.waitUntil([&] { return (screen = screenOf(app)) && !screen->model().archiveUndo.peek(); },
                            platform::seconds(6)));
}

TEST_F(VMDetailBarUITest, ModelSwitcherSheetAndTheConversationListInAWindowWithTabs) {
  orvek::uitest::UITestDriver app;
  orvek::VMDetailView* screen = openConversation(app);
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(screen->model().inputs().tabActions, nullptr) << "the fixture window has tabs";

  // The model submenu ends with the sheet; the sheet lists the agent's models. The More menu offers the model once
  // the agent's model list names it, which may come after the conversation shows.
  {
    QMenu* menu = nullptr;
    QAction* models = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      delete menu;
      menu = screen->bar()->buildMoreMenu();
      models = homefeedui::menuAction(menu, "vm-detail-model-switcher");
      return models != nullptr;
    })) << "the More menu never offered the model";
    ASSERT_NE(models->menu(), nullptr);
    QAction* open = homefeedui::menuAction(models->menu(), "vm-detail-open-model-switcher");
    ASSERT_NE(open, nullptr);
    open->trigger();
    menu->deleteLater();
  }
  ASSERT_TRUE(app.waitUntil([&] { return shown(app, "model-switcher-sheet"); }));
  app.settle();
  pictures(app, "vm-detail-model-switcher", QStringLiteral("model-switcher-sheet"));
  auto* sheet = app.find<orvek::ModelSwitcherSheet>(QStringLiteral("model-switcher-sheet"));
  ASSERT_NE(sheet, nullptr);
  const auto& input = sheet->model().input();
  std::optional<std::string> other;
  for (const auto& model : input.availableModels) {
    if (model.ready && model.id != input.activeModel) other = model.id;
  }
  ASSERT_TRUE(other) << "the fixture agent offers a second model";
  // Choosing a model closes the sheet; the screen says how the switch went.
  sheet->model().chooseModel(*other);
  ASSERT_TRUE(app.waitUntil([&] { return !screen->model().sheet.presentation.peek() && !shown(app, "model-switcher-sheet"); }));
  EXPECT_TRUE(app.waitUntil([&] { return !screen->model().notice.peek().empty(); }));

  // The conversation list opens from the More menu in a window with tabs too; a row picked there opens in the tab.
  {
    QMenu* menu = screen->bar()->buildMoreMenu();
    QAction* list = homefeedui::menuAction(menu, "vm-detail-conversation-list");
    ASSERT_NE(list, nullptr);
    list->trigger();
    menu->deleteLater();
  }
  ASSERT_TRUE(app.waitUntil([&] { return shown(app, "conversation-list-sheet"); }));
  auto* listSheet = dynamic_cast<orvek::ConversationListView*>(app.find(QStringLiteral("conversation-list-sheet")));
  ASSERT_NE(listSheet, nullptr);
  const auto open = screen->model().environment().chat->conversationID();
  std::optional<orvek::ConversationSummary> pick;
  ASSERT_TRUE(app.waitUntil([&] {
    for (const auto& row : listSheet->model().conversations.peek()) {
      if (row.conversationID != open) pick = row;
    }
    return pick.has_value();
  }));
  app.settle();
  pictures(app, "vm-detail-conversation-list-tabs", QStringLiteral("conversation-list-sheet"));
  listSheet->model().select(*pick);
  EXPECT_TRUE(app.waitUntil([&] {
    auto* now = screenOf(app);
    return now && now->model().environment().chat->conversationID() == pick->conversationID &&
           !shown(app, "conversation-list-sheet");
  }));
}

TEST_F(VMDetailBarUITest, TheCallButtonGetsItsPlaceWhenTheAgentSupportsCalls) {
  testsupport::TempDir dir;
  // The fixture agent says it supports calls.
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestLiveCalls"});
  orvek::uitest::UITestDriver app;
  // The app's call, without an account session: a call it starts ends with a plain error.
  orvek::LiveCallController::Environment env;
  env.log = std::make_unique<orvek::LiveCallLog>(std::filesystem::path(dir.path()) / "live-calls", nullptr,
                                                 orvek::uitest::appServices().scheduler());
  env.scheduler = &orvek::uitest::appServices().scheduler();
  env.session = [](std::string) -> QCoro::Task<std::optional<orvek::LiveCallController::Account>> {
    co_return std::nullopt;
  };
  auto call = std::make_shared<orvek::LiveCallController>(std::move(env));
  call->setAuthorized(true);
  orvek::uitest::appServices().voice.liveCall = call;
  orvek::VMDetailView* screen = openConversation(app);
  ASSERT_NE(screen, nullptr);

  // The screen asks the fixture agent, which supports calls; the bar then keeps the call button's place.
  orvek::LiveCallSlotHost* slot = screen->bar()->callButtonSlot();
  ASSERT_TRUE(app.waitUntil([&] { return slot->isVisible(); }));
  EXPECT_TRUE(screen->model().startCallRequest());
  EXPECT_EQ(call->detailVM.peek(), screen->model().vmName());
  // A stand-in for the call's own button shows where it sits.
  auto* standIn = new QLabel(QStringLiteral("\u260E"));
  standIn->setAlignment(Qt::AlignCenter);
  slot->setContent(standIn);
  app.settle();
  pictures(app, "vm-detail-bar-call-slot", QStringLiteral("mac-detail-bar"));

  // Starting asks the call for this chat.
  screen->model().startLiveCall();
  EXPECT_TRUE(app.waitUntil([&] {
    return call->lastRequest() && call->lastRequest()->target.vmName == screen->model().vmName() &&
           call->error.peek().has_value();
  }));
  orvek::uitest::appServices().voice.liveCall.reset();
  orvek::setFixtureLaunchArgumentsForTesting(std::nullopt);
}

}  // namespace

TEST_F(VMDetailBarUITest, TheModeSwitchStaysPutWhileTheModesChange) {
  orvek::uitest::UITestDriver app;
  orvek::VMDetailView* screen = openConversation(app);
  ASSERT_NE(screen, nullptr);
  for (const int width : {1500, 1200}) {
    SCOPED_TRACE(width);
    app.window().resize(width, 800);
    app.settle();
    std::optional<QPoint> origin;
    for (const VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff, VMMode::chat}) {
      auto* button = screen->modeButton(mode);
      ASSERT_TRUE(button->isVisible()) << orvek::VMDetailView::modeObjectName(mode);
      // Where the click lands, the clicked mode's button stays: the switch does not move under the pointer.
      const QPoint clickedAt = button->mapTo(&app.window(), button->rect().center());
      ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(mode))));
      ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == mode; }));
      app.settle();
      const QPoint at = screen->modeButton(VMMode::chat)->mapTo(&app.window(), QPoint(0, 0));
      if (origin) {
        EXPECT_EQ(at, *origin) << "after " << orvek::VMDetailView::modeObjectName(mode);
      }
      origin = at;
      const QRect shown(button->mapTo(&app.window(), QPoint(0, 0)), button->size());
      EXPECT_TRUE(shown.contains(clickedAt)) << orvek::VMDetailView::modeObjectName(mode);
      for (const VMMode other : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff}) {
        EXPECT_EQ(screen->modeButton(other)->isChecked(), other == mode);
      }
    }
  }
  pictures(app, "vm-detail-bar-modes-centred", QStringLiteral("mac-detail-bar"));
}

// The bar's Upgrade Drevan opens the upgrade sheet, and the fixture's agent answers its version check: the sheet
// shows the agent's state (the newer release the bar offered) instead of a status code.
TEST_F(VMDetailBarUITest, TheUpgradeSheetGetsTheAgentsVersion) {
  orvek::uitest::appServices().defaults().set("UITest.DrevanUpdate", true);
  orvek::uitest::UITestDriver app;
  orvek::VMDetailView* screen = openConversation(app);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return shown(app, "toolbar-upgrade-drevan"); }));
  ASSERT_TRUE(app.click(QStringLiteral("toolbar-upgrade-drevan")));
  orvek::DrevanUpgradeView* sheet = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    sheet = app.find<orvek::DrevanUpgradeView>(QStringLiteral("drevan-upgrade-sheet"));
    return sheet && sheet->isVisible() && !sheet->model()->isLoading.peek() && sheet->model()->autoUpgradeLoaded.peek();
  }));
  app.settle();
  EXPECT_FALSE(sheet->model()->loadError.peek().has_value()) << *sheet->model()->loadError.peek();
  EXPECT_FALSE(shown(app, "drevan-upgrade-retry"));
  EXPECT_FALSE(shown(app, "drevan-upgrade-up-to-date"));
  EXPECT_TRUE(shown(app, "drevan-upgrade-button"));
  // The changelog lists the newer release's changes, as an agent that has them does.
  EXPECT_TRUE(app.waitUntil([&] { return !sheet->model()->loadingCommits.peek() && !sheet->model()->commits.peek().empty(); }))
      << "the fixture's agent gave no changelog";
  app.settle();
  EXPECT_FALSE(shown(app, "drevan-upgrade-no-commits"));
  pictures(app, "vm-detail-upgrade-sheet", QStringLiteral("drevan-upgrade-sheet"));
  // Upgrade Drevan: the agent restarts on the newer release and the sheet says it is up to date, with no wait
  // left drawn, long before the wait for it would give up.
  ASSERT_TRUE(app.click(QStringLiteral("drevan-upgrade-button")));
  EXPECT_TRUE(app.waitUntil([&] { return shown(app, "drevan-upgrade-up-to-date"); }, platform::seconds(30)))
      << sheet->model()->restartStatusMessage.peek();
  app.settle();
  EXPECT_FALSE(shown(app, "drevan-upgrade-waiting"));
  EXPECT_FALSE(shown(app, "drevan-upgrade-button"));
  pictures(app, "vm-detail-upgrade-sheet-upgraded", QStringLiteral("drevan-upgrade-sheet"));
  ASSERT_TRUE(app.click(QStringLiteral("drevan-upgrade-done")));
}

// Clicked with the pointer one after the other, only the mode shown looks selected: no other mode button keeps
// the keyboard focus, a pressed state or the pointer's hover after the pointer moved on.
TEST_F(VMDetailBarUITest, OnlyTheShownModeLooksSelected) {
  orvek::uitest::UITestDriver app;
  orvek::VMDetailView* screen = openConversation(app);
  ASSERT_NE(screen, nullptr);
  const VMMode all[] = {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff};
  for (const VMMode mode : {VMMode::web, VMMode::info, VMMode::diff, VMMode::chat}) {
    auto* button = screen->modeButton(mode);
    const QPoint centre = button->rect().center();
    QTest::mouseMove(button, centre);
    QTest::mouseClick(button, Qt::LeftButton, {}, centre);
    ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == mode; }));
    app.settle();
    for (const VMMode other : all) {
      if (other == mode) continue;
      auto* o = screen->modeButton(other);
      SCOPED_TRACE(std::string(orvek::VMDetailView::modeObjectName(mode)) + " shown, " +
                   orvek::VMDetailView::modeObjectName(other));
      EXPECT_FALSE(o->isChecked());
      EXPECT_FALSE(o->isDown());
      EXPECT_FALSE(o->hasFocus());
      EXPECT_FALSE(o->underMouse());
    }
    EXPECT_TRUE(button->isChecked());
  }
  pictures(app, "vm-detail-bar-only-shown-mode-selected", QStringLiteral("mac-detail-bar"));
}

// The VM screen in its chat, web, VM info and diff modes at 900 × 700 and 1920 × 1080, light and dark.
TEST_F(VMDetailBarUITest, PicturesOfEveryModeAtTwoSizes) {
  orvek::uitest::UITestDriver app;
  orvek::VMDetailView* screen = openConversation(app);
  ASSERT_NE(screen, nullptr);
  for (const auto& [w, h] : {std::pair{900, 700}, std::pair{1920, 1080}}) {
    app.window().resize(w, h);
    app.settle();
    for (const auto& [mode, name] : {std::pair{VMMode::chat, "chat"}, std::pair{VMMode::web, "web"},
                                     std::pair{VMMode::info, "info"}, std::pair{VMMode::diff, "diff"}}) {
      const QString modeName = QString::fromLatin1(orvek::VMDetailView::modeObjectName(mode));
      if (screen->modeButton(mode)->isVisible()) {
        ASSERT_TRUE(app.click(modeName));
      } else {
        // Folded into the mode menu at this width.
        auto* item = screen->findChild<QAction*>(modeName + QStringLiteral("-item"));
        ASSERT_NE(item, nullptr);
        item->trigger();
      }
      ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == mode; }));
      for (int turn = 0; turn < 10; ++turn) app.waitUntil([] { return false; }, platform::seconds(0.1));
      app.settle();
      if (mode == VMMode::diff) {
        // The agent's answer for a folder without changes is one the viewer reads: its empty state, no error.
        orvek::TolverDiffViewerView* viewer = nullptr;
        ASSERT_TRUE(app.waitUntil([&] {
          QWidget* pane = screen->pane(VMMode::diff);
          viewer = pane ? pane->findChild<orvek::TolverDiffViewerView*>() : nullptr;
          return viewer && viewer->model().didLoad() && !viewer->model().loadingList();
        }));
        EXPECT_FALSE(viewer->model().error().has_value()) << *viewer->model().error();
      }
      pictures(app, std::string("vm-screen-") + name + "-" + std::to_string(w) + "x" + std::to_string(h));
    }
  }
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(VMMode::chat))));
}

// The bar names the mode shown: Diff in the Diff mode, as Web, Terminal and VM Info do in theirs; the chat's own
// title again back in the chat.
TEST_F(VMDetailBarUITest, TheBarTitleNamesTheDiffMode) {
  orvek::uitest::UITestDriver app;
  orvek::VMDetailView* screen = openConversation(app);
  ASSERT_NE(screen, nullptr);
  const auto title = [&] {
    auto* label = screen->findChild<QLabel*>(QStringLiteral("mac-detail-title"));
    if (!label) label = app.find<QLabel>(QStringLiteral("mac-detail-title"));
    return label && label->isVisible() ? label->text() : QString();
  };
  const QString chatTitle = title();
  for (const auto& [mode, expected] : {std::pair{VMMode::diff, QStringLiteral("Diff")}, std::pair{VMMode::info, QStringLiteral("VM Info")},
                                       std::pair{VMMode::chat, chatTitle}}) {
    ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(mode))));
    EXPECT_TRUE(app.waitUntil([&] { return screen->model().mode() == mode && title() == expected; }))
        << orvek::VMDetailView::modeObjectName(mode) << " shows \"" << title().toStdString() << "\"";
  }
}

namespace {

// The recent drawer's cards show each conversation's last message as its text reads, without the Markdown the
// agent wrote it in ("[Orvek docs](https://…)" reads "Orvek docs"), as the sidebar's previews do.
TEST_F(VMDetailBarUITest, TheRecentDrawersCardsShowPlainText) {
  orvek::uitest::UITestDriver app;
  orvek::VMDetailView* screen = openConversation(app);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(openRecentDrawer(screen));
  QWidget* card = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    card = app.find(QStringLiteral("recent-card-conv-alpha-1"));
    return card && card->isVisible() && !card->accessibleDescription().isEmpty();
  }, platform::seconds(20)));
  app.settle();
  const QString shownText = card->accessibleDescription();
  EXPECT_TRUE(shownText.contains(QStringLiteral("Orvek docs"))) << shownText.toStdString();
  for (const char* marker : {"[", "](", "**", "```"}) {
    EXPECT_FALSE(shownText.contains(QLatin1String(marker))) << marker << " in " << shownText.toStdString();
  }
  pictures(app, "vm-detail-recent-drawer-plain-text");
}

// The recent drawer's cards end with the name the model list gives their model ("Claude Sonnet 4.5"), never its
// bare id; a card whose model the list does not name shows none.
TEST_F(VMDetailBarUITest, TheRecentDrawersCardsNameTheirModel) {
  orvek::uitest::UITestDriver app;
  const std::string unknown = "mystery-model-7";
  orvek::UITestFixtureData::setConversationModel(orvek::uitest::fixtureEnv(), "conv-alpha-2", unknown);
  orvek::VMDetailView* screen = openConversation(app);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(openRecentDrawer(screen));
  orvek::RecentConversationCard* named = nullptr;
  orvek::RecentConversationCard* other = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    named = app.window().findChild<orvek::RecentConversationCard*>(QStringLiteral("recent-card-conv-alpha-1"));
    other = app.window().findChild<orvek::RecentConversationCard*>(QStringLiteral("recent-card-conv-alpha-2"));
    return named && named->isVisible() && other && other->conversation().model == unknown;
  }, platform::seconds(20)));
  ASSERT_TRUE(named->conversation().model.has_value());
  // The name comes with the agent's model list, which a busy machine brings after the cards.
  EXPECT_TRUE(app.waitUntil([&] { return named->modelName() == std::optional<std::string>("Claude Sonnet 4.5"); }))
      << named->modelName().value_or("(none)") << " for " << *named->conversation().model;
  app.settle();
  EXPECT_FALSE(other->modelName().has_value()) << *other->modelName();
  pictures(app, "vm-detail-recent-drawer-model-names");
  orvek::UITestFixtureData::setConversationModel(orvek::uitest::fixtureEnv(), "conv-alpha-2",
                                                 std::string(orvek::kFixtureDefaultModel));
}

}  // namespace

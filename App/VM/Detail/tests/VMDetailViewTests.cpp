// The VM screen's widgets offscreen: the size probe shield, panes built on first show and kept, the unavailable
// chat and web pages, the terminal waiting for its machine and following its sessions (viewed session, renames,
// ended sessions), and the creation view's message line and log grid.

#include <gtest/gtest.h>

#include <QtWidgets/QMenu>

#include <QtTest/QTest>
#include <QtWidgets/QDialog>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include "App/LiveCall/LiveCallController.h"
#include "App/Terminal/TerminalView.h"
#include "App/TerminalCore/SharedTerminalSessionDirectory.h"
#include "App/TerminalCore/TerminalSessionTab.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "App/TerminalCore/VMTerminalSessions.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/VM/Detail/VMDetailWebPane.h"
#include "App/VMWeb/BrowserBar.h"
#include "App/VM/Detail/WindowSizeProbeShield.h"
#include "TestSupport/Layouts.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"
#include "VMDetailTestSupport.h"
#include "LoggedCallEnvironment.h"

using namespace orvek;
using namespace vmdetailtest;

namespace {

// A child that would like to be very large.
class TallChild : public QWidget {
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return {900, 5000}; }
  QSize minimumSizeHint() const override { return {600, 4000}; }
};

TEST(WindowSizeProbeShieldTest, AnswersEveryProbeItselfAndGivesTheChildItsWholeRectangle) {
  constexpr qreal inf = std::numeric_limits<qreal>::infinity();
  struct Case {
    std::optional<qreal> width, height;
    QSizeF expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {300, 200}}, {inf, inf, {300, 200}},        {0, 0, {0, 0}},
      {800, std::nullopt, {800, 200}},          {-5, 10, {0, 10}},             {std::nan(""), 50, {300, 50}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowSizeProbeShield::sizeThatFits(c.width, c.height), c.expected)
        << c.width.value_or(-1) << " x " << c.height.value_or(-1);
  }

  QWidget window;
  auto* shield = new WindowSizeProbeShield(&window);
  auto* child = new TallChild();
  shield->setChild(child);
  EXPECT_EQ(shield->sizeHint(), QSize(300, 200)) << "the child's wishes are never asked";
  EXPECT_EQ(shield->minimumSizeHint(), QSize(0, 0));
  window.resize(800, 600);
  window.show();
  shield->setGeometry(20, 30, 640, 480);
  EXPECT_EQ(window.minimumSizeHint(), QSize()) << "nor does it make the window grow";
  EXPECT_EQ(child->geometry(), QRect(0, 0, 640, 480));
  EXPECT_EQ(child->mapTo(&window, QPoint(0, 0)), QPoint(20, 30));
}

class VMDetailViewTest : public VMDetailFixture {
 protected:
  // Panes that count how often each mode's content is made.
  VMDetailPanes countingPanes() {
    VMDetailPanes panes;
    auto page = [this](VMMode mode) {
      return [this, mode](VMDetailModel& m, QWidget* parent) -> QWidget* {
        ++made[mode];
        auto* label = new QLabel(QString::fromStdString(m.vmName()), parent);
        label->setObjectName(QStringLiteral("content-%1").arg(static_cast<int>(mode)));
        return label;
      };
    };
    panes.chat = page(VMMode::chat);
    panes.web = page(VMMode::web);
    panes.terminal = page(VMMode::terminal);
    panes.info = page(VMMode::info);
    panes.diff = page(VMMode::diff);
    return panes;
  }
  static QWidget* content(VMDetailView& view, VMMode mode) {
    return view.findChild<QWidget*>(QStringLiteral("content-%1").arg(static_cast<int>(mode)));
  }
  std::map<VMMode, int> made;
};

TEST_F(VMDetailViewTest, PanesAreBuiltOnFirstShowAndKeptHiddenWithoutInput) {
  auto model = make(inputsFor(vmRow("a")));
  VMDetailView view(*model, countingPanes());
  view.resize(800, 600);
  view.show();
  settle();
  EXPECT_EQ(view.pane(VMMode::web), nullptr) << "no web pane before web was shown";
  model->selectMode(VMMode::web);
  settle();
  QWidget* web = view.pane(VMMode::web);
  ASSERT_NE(web, nullptr);
  EXPECT_TRUE(content(view, VMMode::web)->isVisible());
  model->selectMode(VMMode::chat);
  settle();
  EXPECT_FALSE(web->isVisible()) << "hidden, so it takes no input";
  EXPECT_TRUE(view.pane(VMMode::chat)->isVisible());
  EXPECT_NE(qobject_cast<WindowSizeProbeShield*>(view.pane(VMMode::chat)), nullptr);
  model->selectMode(VMMode::web);
  settle();
  EXPECT_EQ(view.pane(VMMode::web), web);
  EXPECT_EQ(made[VMMode::web], 1);

  // In diff mode none of the other panes shows.
  model->selectMode(VMMode::terminal);
  model->selectMode(VMMode::info);
  model->selectMode(VMMode::diff);
  settle();
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info}) {
    EXPECT_FALSE(view.pane(mode)->isVisible()) << VMDetailView::modeObjectName(mode);
  }
  EXPECT_TRUE(view.pane(VMMode::diff)->isVisible());
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff}) {
    EXPECT_EQ(view.paneBuilds(mode), 1) << VMDetailView::modeObjectName(mode);
  }
}

// This test program links none of the web engine module's code and exports nothing the module needs, so it cannot
// load it, as an app whose module is missing or broken cannot: the web pane then shows the reason where the web view
// would be, keeps its bar, and follows its VM's scope without a view.
TEST_F(VMDetailViewTest, AWebPaneWithoutTheWebEngineSaysWhy) {
  auto model = make(inputsFor(vmRow("a")));
  VMDetailWebPane pane(*model, VMDetailWebPane::Services{});
  pane.resize(800, 600);
  pane.show();
  settle();
  EXPECT_EQ(pane.webView(), nullptr);
  auto* reason = pane.findChild<QLabel*>(QStringLiteral("web-engine-unavailable"));
  ASSERT_NE(reason, nullptr);
  EXPECT_TRUE(reason->isVisible());
  EXPECT_TRUE(reason->text().contains(QStringLiteral("could not be loaded"))) << reason->text().toStdString();
  EXPECT_TRUE(reason->text().contains(QStringLiteral("liborvek-web.so"))) << reason->text().toStdString();
  ASSERT_NE(pane.browserBar(), nullptr);
  EXPECT_TRUE(pane.browserBar()->isVisible());
  VMScope scope = model->scope();
  ++scope.webReloadToken;
  model->setScope(scope);
  settle();
  EXPECT_TRUE(reason->isVisible());
}

TEST_F(VMDetailViewTest, ChatAndWebUnavailable) {
  struct Case {
    std::optional<std::string> owner;
    const char* text;
  };
  const Case cases[] = {
      {std::string("ann@example.com"),
       "ann@example.com shared this VM with web access only. Ask them for root access to use chat and the terminal."},
      {std::nullopt, "This VM is shared with web access only."},
  };
  for (const auto& c : cases) {
    auto vm = vmRow("shared", /*shell=*/false);
    vm.ownerEmail = c.owner;
    auto model = make(inputsFor(vm));
    VMDetailView view(*model, countingPanes());
    view.show();
    model->selectMode(VMMode::chat);
    settle();
    auto* page = view.findChild<QWidget*>(QStringLiteral("chat-unavailable-web-only"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    auto* description = page->findChild<QLabel*>(QStringLiteral("chat-unavailable-web-only-description"));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(description->textFormat(), Qt::PlainText);
    EXPECT_EQ(made[VMMode::chat], 0) << "no conversation screen for a web-only VM";
  }

  for (const char* site : {"", "not a url", "ftp://a.vm.orvek.example"}) {
    SCOPED_TRACE(site);
    made.clear();
    auto vm = vmRow("a");
    vm.httpsURL = site;
    auto model = make(inputsFor(vm));
    VMDetailView view(*model, countingPanes());
    view.show();
    model->selectMode(VMMode::web);
    settle();
    auto* unavailable = view.findChild<QWidget*>(QStringLiteral("web-unavailable"));
    ASSERT_NE(unavailable, nullptr);
    EXPECT_TRUE(unavailable->isVisible());
    EXPECT_EQ(made[VMMode::web], 0);
    // A link to a page gives the pane an address: the browser shows instead.
    VMScope s = model->scope();
    s.webOverrideURL = QUrl("https://docs.example.com/page");
    model->setScope(s);
    settle();
    EXPECT_FALSE(unavailable->isVisible());
    ASSERT_NE(content(view, VMMode::web), nullptr);
    EXPECT_TRUE(content(view, VMMode::web)->isVisible());
  }
}

TEST_F(VMDetailViewTest, TheTerminalWaitsForItsMachineAndFollowsItsSessions) {
  chat->agent = "https://agent.a";
  chat->conversation = "c1";
  std::vector<std::string> bound, closed;
  auto box = std::make_shared<TabActions::Box>();
  box->handlers.emplace();
  box->handlers->bindTerminal = [&](const std::string& vm, const std::string& s) { bound.push_back(vm + " " + s); };
  box->handlers->closeTerminal = [&](const std::string& vm, const std::string& s) {
    closed.push_back(vm + " " + s);
    return true;
  };
  auto in = inputsFor(vmRow("a", true, "running", "https://agent.a"));
  in.tabActions = box;
  in.initialTerminalConversationID = "c1";
  auto model = make(in);
  VMDetailView view(*model, countingPanes());
  view.show();
  model->selectMode(VMMode::terminal);
  settle();
  auto* waiting = view.findChild<QWidget*>(QStringLiteral("vm-detail-terminal-waiting"));
  ASSERT_NE(waiting, nullptr);
  EXPECT_TRUE(waiting->isVisible());
  EXPECT_EQ(made[VMMode::terminal], 0) << "the VM's own sessions are not opened meanwhile";

  // The agent answers with a ready machine: its sessions show.
  answered.insert("https://agent.a");
  machines["https://agent.a|c1"] = VMDetailMachineRecord{"c1", "m1", "/w", true, true};
  model->selectMode(VMMode::chat);
  model->selectMode(VMMode::terminal);
  settle();
  EXPECT_FALSE(waiting->isVisible());
  EXPECT_EQ(made[VMMode::terminal], 1);
  auto sessions = model->terminalSessions();
  ASSERT_TRUE(sessions->machine().has_value());

  // The session directory's viewed session follows the active one while the terminal shows.
  auto tab = sessions->addSession();
  sessions->activeID.set(tab->id);
  settle();
  auto& directory = sharedTerminalSessionDirectory();
  EXPECT_EQ(directory.viewed(), (TerminalSessionDirectory::Key{"a", tab->name.peek()}));

  // A provisional agent session renamed: the tab follows its final name. An ended session's tab closes.
  tab->name.set("drevan-new-7");
  settle();
  bound.clear();
  tab->name.set("t-42");
  settle();
  EXPECT_EQ(bound, std::vector<std::string>{"a t-42"});
  tab->viewModel->sessionEnded.set(true);
  settle();
  EXPECT_EQ(closed, std::vector<std::string>{"a t-42"});

  model->selectMode(VMMode::chat);
  settle();
  EXPECT_EQ(directory.viewed(), std::nullopt) << "not showing the terminal: nothing viewed";

  // The machine moved to another VM: another sessions object, and the terminal is built afresh over it.
  machines["https://agent.a|c1"] = VMDetailMachineRecord{"c1", "m2", "/w", true, true};
  model->selectMode(VMMode::terminal);
  settle();
  EXPECT_NE(model->terminalSessions(), sessions);
  EXPECT_EQ(made[VMMode::terminal], 2);
  EXPECT_EQ(view.paneBuilds(VMMode::terminal), 1);
}

TEST_F(VMDetailViewTest, TheCreationViewShowsTheLogAndThePollingErrorFirst) {
  auto vm = vmRow("caf\u00e9 box", true, "creating");
  rows[vm.vmName] = vm;
  auto model = make(inputsFor(vm));
  VMDetailPanes panes = countingPanes();
  VMDetailView view(*model, panes);
  view.show();
  settle();
  VMCreatingView* creating = view.creatingView();
  ASSERT_NE(creating, nullptr);
  EXPECT_TRUE(creating->isVisible());
  auto* header = creating->findChild<QLabel*>(QStringLiteral("vm-creating-header"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text(), QString::fromUtf8("Waiting for caf\u00e9 box\u2026"));
  EXPECT_EQ(creating->messageLine()->text(),
            QString::fromUtf8("You can navigate away \u2014 we'll keep going in the background."));
  EXPECT_FALSE(view.modeButton(VMMode::chat)->isEnabled());
  EXPECT_TRUE(view.modeButton(VMMode::info)->isEnabled());

  testsupport::runTask(vs, creating->log().feed("step 1\nstep 2\n"));
  settle();
  const auto& cells = creating->grid()->screenState().cells;
  ASSERT_GE(cells.size(), 2u);
  EXPECT_EQ(VMCreationLog::rowTexts(creating->grid()->screenState())[1], "step 2");

  creating->log().failed.set(std::string("disk full"));
  settle();
  EXPECT_EQ(creating->messageLine()->text(), "disk full");
  VMScope s = model->scope();
  s.creationPollingError = "Timed out waiting for caf\u00e9 box after 90 checks.";
  model->setScope(s);
  settle();
  EXPECT_EQ(creating->messageLine()->text(), QString::fromUtf8("Timed out waiting for caf\u00e9 box after 90 checks."));

  // The log's end shows the VM's panes at once.
  model->finishCreation();
  settle();
  EXPECT_EQ(view.creatingView(), nullptr);
  EXPECT_TRUE(view.pane(VMMode::chat)->isVisible());
  view.hide();
  settle();
}

}  // namespace

namespace {

TEST_F(VMDetailViewTest, AnInactiveSlotGivesTheTerminalsKeyboardBackAndTheActiveOneTakesIt) {
  auto model = make(inputsFor(vmRow("a")));
  auto sessions = model->terminalSessions();
  auto tab = sessions->addSession();
  sessions->activeID.set(tab->id);
  VMDetailPanes panes;
  // The terminal pane: the active session's grid, registered for its session as the terminal screen does.
  panes.terminal = [tab](VMDetailModel&, QWidget* parent) -> QWidget* {
    auto* grid = new TerminalView({}, parent);
    grid->setObjectName(QStringLiteral("session-grid"));
    grid->setFocusOwner(tab->viewModel);
    return grid;
  };
  VMDetailView view(*model, std::move(panes));
  view.resize(800, 600);
  view.show();
  QApplication::setActiveWindow(&view);
  model->selectMode(VMMode::terminal);
  settle();
  auto* grid = view.findChild<TerminalView*>(QStringLiteral("session-grid"));
  ASSERT_NE(grid, nullptr);
  grid->setFocus();
  ASSERT_TRUE(grid->hasFocus());

  model->deckActivationChanged(false);
  settle();
  EXPECT_FALSE(grid->hasFocus());
  model->deckActivationChanged(true);
  settle();
  EXPECT_TRUE(grid->hasFocus());
}

}  // namespace

TEST_F(VMDetailViewTest, TheTitleFitsBesideTheModeSwitchAtEveryFitButMinimal) {
  auto vm = vmRow("orvek-dev-box");
  vm.emoji = "\U0001F98A";
  auto model = make(inputsFor(vm));
  VMDetailView view(*model, countingPanes());
  view.resize(1400, 600);
  view.show();
  settle();
  std::set<ToolbarFit> seen;
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal}) {
    model->selectMode(mode);
    settle();
    for (int width = 1400; width >= 400; width -= 20) {
      view.resize(width, 600);
      ASSERT_TRUE(testsupport::layoutsSettled(view));
      VMDetailBar* bar = view.bar();
      const ToolbarFit fit = bar->latch().fit;
      seen.insert(fit);
      if (fit == ToolbarFit::minimal) continue;
      SCOPED_TRACE(std::string(VMDetailView::modeObjectName(mode)) + " at " + std::to_string(width));
      auto* title = bar->findChild<QLabel*>(QStringLiteral("mac-detail-title"));
      auto* modes = bar->findChild<QWidget*>(QStringLiteral("vm-detail-modes"));
      ASSERT_NE(title, nullptr);
      ASSERT_NE(modes, nullptr);
      // The whole title shows, and ends before the mode switch begins.
      EXPECT_GE(title->width(), title->sizeHint().width());
      EXPECT_LE(title->mapTo(bar, QPoint(title->width(), 0)).x(), modes->mapTo(bar, QPoint(0, 0)).x());
    }
    view.resize(1400, 600);
    ASSERT_TRUE(testsupport::layoutsSettled(view));
    // With room to spare the switch shows its five buttons; without, one menu button.
    EXPECT_TRUE(view.bar()->modeButton(mode)->isVisible());
    EXPECT_FALSE(view.bar()->modeMenuButton()->isVisible());
  }
  model->selectMode(VMMode::chat);
  settle();
  view.resize(640, 600);
  ASSERT_TRUE(testsupport::layoutsSettled(view));
  EXPECT_FALSE(view.bar()->modeButton(VMMode::chat)->isVisible());
  EXPECT_TRUE(view.bar()->modeMenuButton()->isVisible());
  // The folded menu marks the mode shown, and follows a change of it.
  for (const VMMode shown : {VMMode::chat, VMMode::terminal}) {
    model->selectMode(shown);
    settle();
    for (QAction* item : view.bar()->modeMenuButton()->menu()->actions()) {
      const bool isShown = item->objectName() == QString::fromLatin1(VMDetailView::modeObjectName(shown)) + "-item";
      EXPECT_TRUE(item->isCheckable()) << item->objectName().toStdString();
      EXPECT_EQ(item->isChecked(), isShown) << item->objectName().toStdString();
    }
  }
  EXPECT_EQ(seen, (std::set<ToolbarFit>{ToolbarFit::full, ToolbarFit::compact, ToolbarFit::minimal}));

  // A button pressed before the mode changes gives the keyboard to the selected one: one button looks selected.
  view.resize(1400, 600);
  ASSERT_TRUE(testsupport::layoutsSettled(view));
  view.window()->activateWindow();
  view.bar()->modeButton(VMMode::web)->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(view.bar()->modeButton(VMMode::web)->hasFocus());
  model->selectMode(VMMode::diff);
  settle();
  EXPECT_FALSE(view.bar()->modeButton(VMMode::web)->hasFocus());
  EXPECT_TRUE(view.bar()->modeButton(VMMode::diff)->hasFocus());
}

TEST_F(VMDetailViewTest, LiveCallSlotsKeepTheirViewsAndShowWhereTheCallBelongs) {
  testsupport::TempDir dir;
  LiveCallController::Environment callEnv = loggedCallEnvironment(dir.path());
  auto call = std::make_shared<LiveCallController>(std::move(callEnv));
  auto env = environment();
  env.liveCall = call;
  chat->conversation = "c1";
  VMDetailModel model(std::move(env), inputsFor(vmRow("a", true, "running", "https://agent.a")));
  VMDetailView view(model, countingPanes());
  view.resize(1400, 600);
  view.show();
  settle();
  ASSERT_TRUE(testsupport::layoutsSettled(view));
  LiveCallSlotHost* button = view.bar()->callButtonSlot();
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isVisible()) << "support unknown: no call offered";

  // Supported: the bar gives the call button its place, and what is put there stays through the bar's rebuilds.
  call->support.set({{"https://agent.a", true}});
  settle();
  ASSERT_TRUE(testsupport::layoutsSettled(view));
  EXPECT_TRUE(button->isVisible());
  EXPECT_GE(button->width(), 28);
  EXPECT_GE(button->height(), 24);
  auto* content = new QLabel(QStringLiteral("call"));
  button->setContent(content);
  view.resize(700, 600);
  ASSERT_TRUE(testsupport::layoutsSettled(view));
  view.resize(1400, 600);
  ASSERT_TRUE(testsupport::layoutsSettled(view));
  EXPECT_EQ(view.bar()->callButtonSlot(), button);
  EXPECT_EQ(button->content(), content);
  EXPECT_TRUE(content->isVisible());

  // A call of this chat keeps the place; out of chat mode the bar has no call button.
  call->target.set(LiveCallTarget{"acct", "a", "https://agent.a", "c1", "t", ""});
  call->phase.set(LiveCallController::Phase::live);
  settle();
  ASSERT_TRUE(testsupport::layoutsSettled(view));
  EXPECT_TRUE(button->isVisible());
  model.selectMode(VMMode::web);
  settle();
  ASSERT_TRUE(testsupport::layoutsSettled(view));
  EXPECT_FALSE(button->isVisible());

  // Under the bar: the pill's row always, the strip's row in chat mode only.
  EXPECT_TRUE(view.callPillSlot()->isVisible());
  EXPECT_FALSE(view.callStripSlot()->isVisible());
  model.selectMode(VMMode::chat);
  settle();
  EXPECT_TRUE(view.callStripSlot()->isVisible());
  EXPECT_TRUE(view.topColumn()->isAncestorOf(view.callStripSlot()));
  call->phase.set(LiveCallController::Phase::idle);
  call->target.set(std::nullopt);
  settle();
}

TEST_F(VMDetailViewTest, SheetsOpenUnderTheKindsTheyAreRegisteredFor) {
  static constexpr PresentationKind plain{"test-plain-sheet"};
  static constexpr PresentationKind later{"test-next-turn-sheet"};
  static constexpr PresentationKind unmade{"test-unmade-sheet"};
  static constexpr PresentationKind unknown{"test-unknown-sheet"};
  std::vector<std::vector<std::string>> made;
  int closed = 0;
  const auto dialog = [&made](const VMSheetRequest& request) -> QDialog* {
    made.push_back(request.presentation.arguments);
    auto* sheet = new QDialog(request.parent);
    sheet->setObjectName(QString::fromUtf8(request.presentation.kind.name().data()));
    return sheet;
  };
  VMDetailPanes panes = countingPanes();
  panes.sheets.add(plain, {.make = dialog, .closed = [&closed](VMDetailModel&) { ++closed; }});
  panes.sheets.add(later, {.make = dialog, .nextTurn = true});
  panes.sheets.add(unmade, {.make = [](const VMSheetRequest&) -> QDialog* { return nullptr; }});
  auto model = make(inputsFor(vmRow("a")));
  VMDetailView view(*model, std::move(panes));
  view.show();
  settle();

  // A registered kind shows its sheet with the presentation's arguments; closing it dismisses the kind, then runs
  // its closing step.
  model->sheet.present({plain, {"https://agent.a", "/root/app"}});
  settle();
  ASSERT_NE(view.sheet(), nullptr);
  EXPECT_EQ(view.sheet()->objectName(), QStringLiteral("test-plain-sheet"));
  EXPECT_EQ(made, (std::vector<std::vector<std::string>>{{"https://agent.a", "/root/app"}}));
  view.sheet()->reject();
  settle();
  EXPECT_EQ(view.sheet(), nullptr);
  EXPECT_FALSE(model->sheet.presentation.peek());
  EXPECT_EQ(closed, 1);

  // A sheet made on the next turn comes up once the event loop has run.
  model->sheet.present({later});
  settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.sheet() != nullptr; }, 10000));
  EXPECT_EQ(view.sheet()->objectName(), QStringLiteral("test-next-turn-sheet"));
  view.sheet()->reject();
  settle();
  EXPECT_FALSE(model->sheet.presentation.peek());

  // A kind nothing is registered for, one whose sheet cannot be made now, and a standard sheet without the agent it
  // needs (no conversation here) are dismissed at once.
  for (const PresentationKind kind : {unknown, unmade, presentations::agentsMdEditor, presentations::drevanUpgrade}) {
    SCOPED_TRACE(std::string(kind.name()));
    model->sheet.present({kind});
    settle();
    EXPECT_FALSE(model->sheet.presentation.peek());
    EXPECT_EQ(view.sheet(), nullptr);
  }
  EXPECT_EQ(made.size(), 2u);
}

// The window's workspace: one presentation at a time, the registry that features fill (a later registration
// replaces an earlier one; what nobody registered shows a plain page), and the window side that builds the shell,
// restores the tabs, routes the window's tabs and presents the registered sheets.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "App/Shell/MainWindow.h"
#include "App/Shell/ShellController.h"
#include "App/Shell/Windows.h"
#include "App/Workspace/WindowWorkspace.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "App/Workspace/WorkspaceView.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

// The presentations these tests present, declared as a feature declares its own.
namespace testsheets {
constexpr PresentationKind about{"about"};
constexpr PresentationKind profile{"profile"};
constexpr PresentationKind subscribe{"subscribe"};
constexpr PresentationKind quickOpen{"quick-open"};
}  // namespace testsheets

Tab tabOf(TabKind kind, const std::string& vm) {
  Tab tab;
  tab.id = QUuid::createUuid();
  tab.kind = kind;
  tab.vmName = vm;
  return tab;
}

QLabel* page(const QString& name) {
  auto* label = new QLabel(name);
  label->setObjectName(name);
  return label;
}

}  // namespace

TEST(WindowWorkspaceTest, OnePresentationAtATime) {
  WindowWorkspace workspace;
  EXPECT_FALSE(workspace.presentation.peek().has_value());

  workspace.present({testsheets::about});
  EXPECT_TRUE(workspace.isPresenting(testsheets::about));
  // Another request replaces it.
  workspace.present({testsheets::profile});
  EXPECT_FALSE(workspace.isPresenting(testsheets::about));
  EXPECT_TRUE(workspace.isPresenting(testsheets::profile));
  // A sheet of another kind closing leaves the request alone; its own kind dismisses it.
  workspace.dismiss(testsheets::about);
  EXPECT_TRUE(workspace.isPresenting(testsheets::profile));
  workspace.dismiss(testsheets::profile);
  EXPECT_FALSE(workspace.presentation.peek().has_value());

  workspace.toggle(testsheets::quickOpen);
  EXPECT_TRUE(workspace.isPresenting(testsheets::quickOpen));
  workspace.toggle(testsheets::quickOpen);
  EXPECT_FALSE(workspace.isPresenting(testsheets::quickOpen));
  workspace.present({testsheets::subscribe});
  workspace.dismiss();
  EXPECT_FALSE(workspace.presentation.peek().has_value());

  // A presentation is its name: two declarations of one name are one presentation.
  constexpr PresentationKind sameAbout{"about"};
  workspace.present({sameAbout});
  EXPECT_TRUE(workspace.isPresenting(testsheets::about));
  EXPECT_FALSE(workspace.isPresenting(testsheets::profile));
}

TEST(WindowWorkspaceTest, OfferedObjectsAreFoundByTypeUntilWithdrawn) {
  WindowWorkspace workspace;
  struct Feed {
    int value = 7;
  };
  Feed feed;
  Feed other;
  EXPECT_EQ(workspace.find<Feed>(), nullptr);
  workspace.offer(feed);
  ASSERT_EQ(workspace.find<Feed>(), &feed);
  EXPECT_EQ(workspace.find<Feed>()->value, 7);
  // Withdrawing another object of the type leaves the offer in place.
  workspace.withdraw(other);
  EXPECT_EQ(workspace.find<Feed>(), &feed);
  workspace.withdraw(feed);
  EXPECT_EQ(workspace.find<Feed>(), nullptr);
  // The title bar hands the screens the workspace's tab actions.
  ASSERT_TRUE(workspace.titleBar.tabActions.peek().has_value());
}

TEST(WorkspaceRegistryTest, PagesAndSheetsByKindTheLastRegistrationWins) {
  WorkspaceRegistry registry;
  WindowWorkspace workspace;
  auto slot = std::make_shared<DeckSlot>("page", std::nullopt);
  OpenedVMTarget chat{"dev", std::string("c1")};
  OpenedVMTarget terminal{"dev"};
  terminal.mode = VMMode::terminal;

  struct Case {
    const char* name;
    std::function<QWidget*()> make;
    const char* expected;
  };
  const std::vector<Case> before = {
      {"chat target, nothing registered", [&] { return registry.makeDetailPage(workspace, {"p", chat, slot}); },
       "workspace-missing-page"},
      {"diff tab, nothing registered", [&] { return registry.makeTabPage(workspace, tabOf(TabKind::diff, "dev")); },
       "workspace-missing-page"},
  };
  for (const auto& c : before) {
    std::unique_ptr<QWidget> widget(c.make());
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_EQ(widget->objectName().toStdString(), c.expected) << c.name;
  }
  EXPECT_EQ(registry.makeSheet(workspace, {testsheets::about}, nullptr), nullptr);

  registry.registerDetailPage(VMMode::chat, [](WindowWorkspace&, const DetailDeck::Entry& entry) {
    return page(QStringLiteral("stand-in-") + QString::fromStdString(entry.target.vmName));
  });
  registry.registerDetailPage(VMMode::terminal, [](WindowWorkspace&, const DetailDeck::Entry&) {
    return page(QStringLiteral("terminal-page"));
  });
  registry.registerTabPage(TabKind::diff, [](WindowWorkspace&, const Tab&) { return page(QStringLiteral("diff-1")); });
  // A screen installed after the stand-in takes its place.
  registry.registerTabPage(TabKind::diff, [](WindowWorkspace&, const Tab&) { return page(QStringLiteral("diff-2")); });

  const std::vector<Case> after = {
      {"chat target (no mode)", [&] { return registry.makeDetailPage(workspace, {"p", chat, slot}); },
       "stand-in-dev"},
      {"terminal target", [&] { return registry.makeDetailPage(workspace, {"p", terminal, slot}); },
       "terminal-page"},
      {"diff tab, replaced", [&] { return registry.makeTabPage(workspace, tabOf(TabKind::diff, "dev")); },
       "diff-2"},
      {"viewer tab, still missing",
       [&] { return registry.makeTabPage(workspace, tabOf(TabKind::viewer, "dev")); }, "workspace-missing-page"},
  };
  for (const auto& c : after) {
    std::unique_ptr<QWidget> widget(c.make());
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_EQ(widget->objectName().toStdString(), c.expected) << c.name;
  }
  EXPECT_TRUE(registry.hasTabPage(TabKind::diff));
  EXPECT_FALSE(registry.hasTabPage(TabKind::gitGraph));

  // What is still unregistered is named, so the app's start-up check can refuse a composition with a gap: the
  // presentations a feature opens are declared by it, the others are known once registered.
  registry.expectPresentation(testsheets::about);
  registry.expectPresentation(testsheets::quickOpen);
  const auto missing = registry.unregistered();
  const std::set<std::string> names(missing.begin(), missing.end());
  for (const char* expected : {"detail page web", "detail page info", "detail page diff", "tab page viewer",
                               "tab page gitGraph", "sheet about", "sheet quick-open", "content"}) {
    EXPECT_TRUE(names.contains(expected)) << expected;
  }
  for (const char* registered : {"detail page chat", "detail page terminal", "tab page diff", "tab page chat"}) {
    EXPECT_FALSE(names.contains(registered)) << registered;
  }
  registry.registerOverlay(testsheets::quickOpen, [](WindowWorkspace&, QWidget*) { return page(QStringLiteral("palette")); });
  const auto after2 = registry.unregistered();
  EXPECT_EQ(std::count(after2.begin(), after2.end(), std::string("sheet quick-open")), 0);
}

namespace {

// A window registry on settings of its own, a virtual clock, and window content that is a workspace over a
// registry of test sheets: its content sets up the window when it first shows.
class WorkspaceViewTest : public ::testing::Test {
 protected:
  class Content : public QWidget {
   public:
    explicit Content(WorkspaceView& workspace) : QWidget(&workspace), workspace_(workspace) {
      sidebar_ = new QLabel(QStringLiteral("sidebar"));
      sidebar_->setObjectName(QStringLiteral("test-sidebar"));
    }
    bool setUp = false;

   protected:
    void showEvent(QShowEvent* event) override {
      QWidget::showEvent(event);
      if (setUp || !workspace_.setUpWindow("scope")) return;
      setUp = true;
      ShellContent side;
      side.sidebar = sidebar_;
      workspace_.update(side);
    }

   private:
    WorkspaceView& workspace_;
    QPointer<QWidget> sidebar_;
  };

  WorkspaceViewTest()
      : paths_(dir_.path()),
        installed_(clock_),
        defaults_(platform::UserDefaults::suite("workspace-view-" + std::to_string(nextSuite()))),
        windows_(platform::AppContext({.scheduler = &clock_, .standardDefaults = &defaults_}), events_) {
    for (PresentationKind kind : {testsheets::about, testsheets::profile}) {
      WorkspaceRegistry::SheetFactory factory;
      factory.make = [this, kind](WindowWorkspace&, const Presentation&, QWidget* parent) -> QDialog* {
        if (kind == testsheets::profile && !profileReady) return nullptr;
        ++made[kind];
        auto* dialog = new QDialog(parent);
        dialog->setObjectName(QString::fromUtf8(presentationKindName(kind).data()));
        return dialog;
      };
      registry_.registerSheet(kind, std::move(factory));
    }
    windows_.makeContent = [this]() -> QWidget* {
      view = new WorkspaceView(registry_, std::make_shared<WindowWorkspace>());
      view->setContent(new Content(*view));
      return view;
    };
    windows_.applicationState = [] { return ApplicationState{}; };
  }
  ~WorkspaceViewTest() override {
    windows_.discardAllForTesting();
    clock_.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static int nextSuite() {
    static std::atomic<int> counter{0};
    return ++counter;
  }
  void settle() {
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      clock_.runUntilIdle();
    }
  }
  static int visibleSheets(const char* name) {
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(top) && top->isVisible() && top->objectName() == QLatin1String(name)) ++count;
    }
    return count;
  }

  testsupport::TempDir dir_;
  platform::ScopedUserDefaultsRoot paths_;
  platform::VirtualScheduler clock_;
  platform::ScopedScheduler installed_;
  platform::UserDefaults& defaults_;
  platform::AppEventMonitors events_;
  Windows windows_;
  WorkspaceRegistry registry_;
  WorkspaceView* view = nullptr;
  bool profileReady = false;
  std::map<PresentationKind, int> made;
};

}  // namespace

TEST_F(WorkspaceViewTest, BuildsTheShellAndRoutesTheWindowsTabs) {
  auto* window = windows_.openWindow();
  settle();
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->shell(), nullptr);
  EXPECT_EQ(view->window(), window);
  EXPECT_EQ(window->router().tabs, &view->model().tabs());
  EXPECT_NE(window->window()->findChild<QWidget*>(QStringLiteral("test-sidebar")), nullptr);
  // Set up once.
  EXPECT_FALSE(view->setUpWindow("scope"));
}

TEST_F(WorkspaceViewTest, PresentsOneRegisteredSheetAtATime) {
  windows_.openWindow();
  settle();
  ASSERT_NE(view, nullptr);
  auto& workspace = view->model();

  workspace.present({testsheets::about});
  settle();
  EXPECT_EQ(visibleSheets("about"), 1);

  // Another kind replaces the sheet; the new request stays.
  workspace.present({testsheets::profile});
  settle();
  EXPECT_EQ(visibleSheets("about"), 0);
  EXPECT_EQ(visibleSheets("profile"), 0) << "not ready yet";
  EXPECT_TRUE(workspace.isPresenting(testsheets::profile));
  // A sheet that cannot be made yet shows once a presentation change asks again.
  profileReady = true;
  workspace.dismiss();
  workspace.present({testsheets::profile});
  settle();
  EXPECT_EQ(visibleSheets("profile"), 1);

  // Closed by the user: the request goes down.
  view->presentedSheet()->reject();
  settle();
  EXPECT_FALSE(workspace.presentation.peek().has_value());
  EXPECT_EQ(visibleSheets("profile"), 0);

  // Dismissed elsewhere: the sheet closes.
  workspace.present({testsheets::about});
  settle();
  EXPECT_EQ(visibleSheets("about"), 1);
  workspace.dismiss(testsheets::about);
  settle();
  EXPECT_EQ(visibleSheets("about"), 0);
  EXPECT_EQ(made[testsheets::about], 2);
  EXPECT_EQ(made[testsheets::profile], 1);

  // A kind nobody registered shows nothing and stays requested.
  workspace.present({testsheets::quickOpen});
  settle();
  EXPECT_EQ(view->presentedSheet(), nullptr);
  EXPECT_TRUE(workspace.isPresenting(testsheets::quickOpen));
}

TEST_F(WorkspaceViewTest, PresentsAnOverlayOverTheWindowWhileRequested) {
  int overlays = 0;
  registry_.registerOverlay(testsheets::quickOpen, [&](WindowWorkspace&, QWidget* parent) -> QWidget* {
    ++overlays;
    auto* overlay = new QWidget(parent);
    overlay->setObjectName(QStringLiteral("test-overlay"));
    return overlay;
  });
  auto* window = windows_.openWindow();
  settle();
  ASSERT_NE(view, nullptr);
  auto& workspace = view->model();

  workspace.toggle(testsheets::quickOpen);
  settle();
  QWidget* overlay = view->presentedOverlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->parentWidget(), window->window()->centralWidget());
  EXPECT_EQ(overlay->geometry(), window->window()->centralWidget()->rect());
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(view->presentedSheet(), nullptr);

  // A sheet replaces it; toggling brings it back; dismissing takes it down.
  workspace.present({testsheets::about});
  settle();
  EXPECT_EQ(view->presentedOverlay(), nullptr);
  EXPECT_EQ(visibleSheets("about"), 1);
  workspace.toggle(testsheets::quickOpen);
  settle();
  EXPECT_EQ(visibleSheets("about"), 0);
  ASSERT_NE(view->presentedOverlay(), nullptr);
  workspace.toggle(testsheets::quickOpen);
  settle();
  EXPECT_EQ(view->presentedOverlay(), nullptr);
  EXPECT_EQ(overlays, 2);
}

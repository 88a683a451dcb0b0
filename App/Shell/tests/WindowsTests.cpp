#include <QtCore/QPointer>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <atomic>
#include <optional>
#include <thread>

#include "App/Rich/ImageViewer.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "Platform/MainQueue.h"
#include "Platform/Observation.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "TestSupport/TempDir.h"

namespace {

using orvek::MainWindow;
using orvek::ScenePhase;
using orvek::Windows;

// A registry on settings of its own, a virtual clock and a content factory that counts what it built.
class ShellWindowsTest : public ::testing::Test {
 protected:
  ShellWindowsTest()
      : paths_(dir_.path()),
        installed_(clock_),
        defaults_(platform::UserDefaults::suite("shell-windows-" + std::to_string(nextSuite()))),
        registry_(platform::AppContext({.scheduler = &clock_, .standardDefaults = &defaults_}), events_) {
    registry_.makeContent = [this] {
      ++built_;
      return new QLabel(QStringLiteral("content"));
    };
    registry_.applicationState = [this] { return app_; };
  }
  ~ShellWindowsTest() override {
    registry_.discardAllForTesting();
    clock_.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static int nextSuite() {
    static std::atomic<int> counter{0};
    return ++counter;
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto* w : registry_.windows.peek()) out.push_back(w->id());
    return out;
  }
  std::optional<std::vector<std::string>> savedList() const { return defaults_.stringArrayForKey(Windows::savedListKey); }

  // Closes the window as the user would and runs the deferred close handling.
  void closeByUser(MainWindow* window) {
    window->window()->close();
    clock_.runUntilIdle();
  }

  testsupport::TempDir dir_;
  platform::ScopedPathsRoot paths_;
  platform::VirtualScheduler clock_;
  platform::ScopedScheduler installed_;
  platform::UserDefaults& defaults_;
  platform::AppEventMonitors events_;
  Windows registry_;
  orvek::ApplicationState app_;
  int built_ = 0;
};

TEST_F(ShellWindowsTest, FirstLaunchMakesTheHomeWindowAndListsItOnlyOnceASecondOpens) {
  registry_.restoreWindows();
  ASSERT_EQ(ids(), std::vector<std::string>{""});
  auto* home = registry_.windows.peek().front();
  EXPECT_EQ(home->frameName(), "home");
  EXPECT_EQ(registry_.active.peek(), home);
  EXPECT_TRUE(home->window()->isVisible());
  EXPECT_EQ(built_, 1);
  EXPECT_FALSE(savedList().has_value());

  auto* second = registry_.openWindow();
  EXPECT_TRUE(Windows::isValidID(second->id()));
  EXPECT_EQ(second->id().size(), 8u);
  EXPECT_EQ(second->frameName(), "home-" + second->id());
  EXPECT_EQ(savedList(), (std::vector<std::string>{"", second->id()}));
  EXPECT_EQ(built_, 2);
}

TEST_F(ShellWindowsTest, SavedListsAreCheckedBeforeTheirIdsNameAnything) {
  struct Case {
    const char* name;
    std::optional<platform::DefaultsValue> stored;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, {""}},
      {"not an array", platform::DefaultsValue("ABCDEF01"), {""}},
      {"empty", platform::DefaultsValue(std::vector<std::string>{}), {""}},
      {"two windows", platform::DefaultsValue(std::vector<std::string>{"", "ABCDEF01"}), {"", "ABCDEF01"}},
      {"bad and repeated ids skipped",
       platform::DefaultsValue(std::vector<std::string>{"../../x", "ABCDEF01", "abcdef01", "ABCDEF01", "ABCDEF012",
                                                        "0123456G", "01234567"}),
       {"ABCDEF01", "01234567"}},
      {"nothing valid", platform::DefaultsValue(std::vector<std::string>{"home", "x"}), {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    registry_.discardAllForTesting();
    if (c.stored) {
      defaults_.set(Windows::savedListKey, *c.stored);
    } else {
      defaults_.removeObject(Windows::savedListKey);
    }
    registry_.restoreWindows();
    EXPECT_EQ(ids(), c.expected);
    EXPECT_EQ(registry_.active.peek(), registry_.windows.peek().back());
    // Restoring does not rewrite the list.
    EXPECT_EQ(defaults_.object(Windows::savedListKey), c.stored);
  }
}

TEST_F(ShellWindowsTest, NewIdsAreValidAndNeverTaken) {
  for (int i = 0; i < 50; ++i) {
    const auto id = Windows::makeID({"", "ABCDEF01"});
    EXPECT_TRUE(Windows::isValidID(id)) << id;
    EXPECT_EQ(id.size(), 8u);
    EXPECT_NE(id, "ABCDEF01");
  }
  defaults_.set(Windows::savedListKey, platform::DefaultsValue(std::vector<std::string>{"", "ABCDEF01"}));
  registry_.restoreWindows();
  auto* opened = registry_.openWindow();
  EXPECT_NE(opened->id(), "");
  EXPECT_NE(opened->id(), "ABCDEF01");
}

TEST_F(ShellWindowsTest, ClosingOneOfTwoVisibleWindowsForgetsItAndActivatesTheOther) {
  registry_.restoreWindows();
  auto* home = registry_.windows.peek().front();
  auto* second = registry_.openWindow();
  registry_.active.set(second);
  EXPECT_EQ(savedList(), (std::vector<std::string>{"", second->id()}));

  closeByUser(second);
  EXPECT_EQ(ids(), std::vector<std::string>{""});
  EXPECT_EQ(registry_.active.peek(), home);
  EXPECT_EQ(savedList(), std::vector<std::string>{""});
}

TEST_F(ShellWindowsTest, ClosingTheLastVisibleWindowKeepsItAndReopeningRebuildsItsContent) {
  registry_.restoreWindows();
  auto* home = registry_.windows.peek().front();
  EXPECT_NE(home->window()->centralWidget(), nullptr);
  closeByUser(home);
  EXPECT_EQ(ids(), std::vector<std::string>{""});
  EXPECT_EQ(registry_.active.peek(), home);
  // The content went with the close; the window object stays.
  EXPECT_EQ(home->window()->centralWidget(), nullptr);
  EXPECT_EQ(home->phase().value.peek(), ScenePhase::background);

  registry_.showOrCreateWindow();
  EXPECT_TRUE(home->window()->isVisible());
  EXPECT_NE(home->window()->centralWidget(), nullptr);
  EXPECT_EQ(built_, 2);
  EXPECT_EQ(ids(), std::vector<std::string>{""});
}

// A label whose text follows `text`, rendered ahead of its window's pictures; and, at the label's first paint, the
// text it then shows. The text changes just as the window comes into view, as at launch the first feed comes in
// while the window is being shown: made on the main thread (the change's render waits for its turn), or handed back
// from another thread for the next picture (the work waits for its turn in the main queue, which the test's clock
// holds).
struct ChangeAsTheWindowComesIntoView : QObject {
  bool handedBack = false;
  platform::Observed<std::string> text{"content"};
  bool changed = false;
  std::optional<std::string> firstPainted;
  QLabel* make() {
    auto* label = new QLabel;
    platform::observeRenderingAheadOfPaint(label,
                                           [this, label] { label->setText(QString::fromStdString(text.get())); });
    return label;
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && !changed && qobject_cast<QWindow*>(watched)) {
      changed = true;
      if (handedBack) {
        std::thread worker([this] { platform::postToMainAheadOfPicture([this] { text.set("fed"); }); });
        worker.join();
      } else {
        text.set("fed");
      }
    }
    if (event->type() == QEvent::Paint && !firstPainted) {
      if (auto* label = qobject_cast<QLabel*>(watched); label && qobject_cast<QMainWindow*>(label->window())) {
        firstPainted = label->text().toStdString();
      }
    }
    return false;
  }
};

TEST_F(ShellWindowsTest, AChangeMadeAsTheWindowComesIntoViewIsInItsFirstPicture) {
  for (const bool handedBack : {false, true}) {
    SCOPED_TRACE(handedBack ? "handed back from another thread" : "made on the main thread");
    ChangeAsTheWindowComesIntoView watcher;
    watcher.handedBack = handedBack;
    registry_.makeContent = [&] { return watcher.make(); };
    qApp->installEventFilter(&watcher);
    registry_.restoreWindows();
    const bool painted = QTest::qWaitFor([&] { return watcher.firstPainted.has_value(); }, 30'000);
    qApp->removeEventFilter(&watcher);
    ASSERT_TRUE(painted);
    EXPECT_TRUE(watcher.changed);
    EXPECT_EQ(*watcher.firstPainted, "fed");
    // The window goes before the text its label follows.
    registry_.discardAllForTesting();
    clock_.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The texts a label showed at its paints.
struct PaintedTexts : QObject {
  std::vector<std::string> texts;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      if (auto* label = qobject_cast<QLabel*>(watched)) texts.push_back(label->text().toStdString());
    }
    return false;
  }
};

// A change handed back from another thread for the next picture of a window already on the screen is in that
// picture, though its turn in the main queue (which the test's clock holds) has not come.
TEST_F(ShellWindowsTest, AChangeHandedBackForTheNextPictureOfAShownWindowIsInIt) {
  platform::Observed<std::string> text{"content"};
  QPointer<QLabel> label;
  registry_.makeContent = [&] {
    label = new QLabel;
    platform::observeRenderingAheadOfPaint(label, [&text, shown = label] {
      if (shown) shown->setText(QString::fromStdString(text.get()));
    });
    return label.data();
  };
  PaintedTexts painted;
  registry_.restoreWindows();
  ASSERT_NE(label, nullptr);
  label->installEventFilter(&painted);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.texts.empty(); }, 30'000));
  EXPECT_EQ(painted.texts.front(), "content");
  painted.texts.clear();

  std::thread worker([&text] { platform::postToMainAheadOfPicture([&text] { text.set("fed"); }); });
  worker.join();
  label->update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.texts.empty(); }, 30'000));
  EXPECT_EQ(painted.texts.front(), "fed");
  label->removeEventFilter(&painted);
  registry_.discardAllForTesting();
  clock_.runUntilIdle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ShellWindowsTest, AMinimisedWindowDoesNotCountAsVisibleWhenTheOtherCloses) {
  registry_.restoreWindows();
  auto* home = registry_.windows.peek().front();
  auto* second = registry_.openWindow();
  home->window()->showMinimized();
  ASSERT_TRUE(home->window()->isMinimized());
  closeByUser(second);
  EXPECT_EQ(ids(), (std::vector<std::string>{"", second->id()}));
  EXPECT_EQ(savedList(), (std::vector<std::string>{"", second->id()}));
}

TEST_F(ShellWindowsTest, AReopenedCloseKeepsContentAndRegistration) {
  registry_.restoreWindows();
  auto* home = registry_.windows.peek().front();
  auto* second = registry_.openWindow();
  second->window()->close();
  second->window()->show();  // shown again before the deferred close step runs
  clock_.runUntilIdle();
  EXPECT_EQ(ids().size(), 2u);
  EXPECT_NE(second->window()->centralWidget(), nullptr);
  EXPECT_NE(home, second);
}

TEST_F(ShellWindowsTest, ShowOrCreateWithoutWindowsRestoresAndWithoutFactoryOpensEmpty) {
  registry_.makeContent = nullptr;
  registry_.showOrCreateWindow();
  ASSERT_EQ(ids(), std::vector<std::string>{""});
  EXPECT_EQ(registry_.windows.peek().front()->window()->centralWidget(), nullptr);
}

TEST_F(ShellWindowsTest, FramesComeFromTheSavedFrameElseTheGivenFrameElseACascade) {
  registry_.restoreWindows();
  auto* home = registry_.windows.peek().front();
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  home->window()->setGeometry(QRect(available.topLeft() + QPoint(10, 40), QSize(740, 450)));
  registry_.active.set(home);

  auto* cascaded = registry_.openWindow();
  EXPECT_EQ(cascaded->window()->size(), home->window()->size());
  EXPECT_EQ(cascaded->window()->geometry().topLeft(), MainWindow::cascadePoint(home->window()->geometry().topLeft()));
  // From a window that fills the screen's free area the step is taken all the same: the new window gives up the
  // step at its right and bottom edges and stays inside.
  home->window()->setGeometry(available.adjusted(0, 32, 0, 0));
  auto* filling = registry_.openWindow();
  EXPECT_EQ(filling->window()->geometry().topLeft(), MainWindow::cascadePoint(home->window()->geometry().topLeft()));
  EXPECT_TRUE(available.contains(filling->window()->geometry()))
      << filling->window()->geometry().width() << "x" << filling->window()->geometry().height();

  const QRect given(300, 200, 800, 600);
  auto* framed = registry_.openWindow(std::nullopt, given);
  EXPECT_EQ(framed->window()->geometry(), given);

  // A saved frame under the window's autosave name wins over both.
  home->window()->setGeometry(40, 60, 1010, 640);
  const auto frame = home->window()->geometry();
  const auto framedID = framed->id();
  registry_.discardAllForTesting();
  registry_.restoreWindows();
  auto* again = registry_.windows.peek().front();
  ASSERT_EQ(again->id(), "");
  EXPECT_EQ(again->window()->geometry(), frame);
  EXPECT_TRUE(defaults_.dataForKey(MainWindow::frameKey("home")).has_value());
  EXPECT_TRUE(defaults_.dataForKey(MainWindow::frameKey("home-" + framedID)).has_value());
  // The framed window comes back at its saved frame, not cascaded.
  auto* framedAgain = registry_.windows.peek().back();
  ASSERT_EQ(framedAgain->id(), framedID);
  EXPECT_EQ(framedAgain->window()->geometry(), given);
}

TEST_F(ShellWindowsTest, ThePhaseFollowsTheApplicationAndTheWindow) {
  registry_.restoreWindows();
  auto* home = registry_.windows.peek().front();
  struct Case {
    const char* name;
    bool hidden;
    bool active;
    bool minimised;
    ScenePhase expected;
  };
  const std::vector<Case> cases = {
      {"active app, visible window", false, true, false, ScenePhase::active},
      {"app in the background", false, false, false, ScenePhase::inactive},
      {"app hidden", true, true, false, ScenePhase::background},
      {"window minimised", false, true, true, ScenePhase::background},
      {"de-minimised while active", false, true, false, ScenePhase::active},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.hidden = c.hidden;
    app_.active = c.active;
    if (c.minimised) {
      home->window()->showMinimized();
    } else {
      home->window()->showNormal();
    }
    home->phase().update();
    EXPECT_EQ(home->phase().value.peek(), c.expected);
  }
}

// ---- The content controller's root box ----

class ShellContentControllerTest : public ::testing::Test {
 protected:
  ShellContentControllerTest() : installed_(clock_), controller_(new QLabel("root"), overlays_) {}

  platform::VirtualScheduler clock_;
  platform::ScopedScheduler installed_;
  orvek::ImageViewer viewer_;
  orvek::RootOverlays overlays_;
  // The image viewer is an overlay of the window, as the app adds it.
  bool viewerAdded_ = (overlays_.addOverlay([this] { return viewer_.request.get().has_value(); }), true);
  orvek::WindowContentController controller_;
};

TEST_F(ShellContentControllerTest, TheRootBoxShowsUntilAShellIsInstalledAndAboveItForOverlays) {
  EXPECT_FALSE(controller_.rootBox()->isHidden());
  QWidget shell;
  controller_.install(&shell);
  controller_.install(&shell);  // a second install adds nothing
  EXPECT_EQ(controller_.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).count(), 2);
  clock_.runUntilIdle();
  EXPECT_TRUE(controller_.rootBox()->isHidden());

  // The palette shows the box at once; closing it hides the box 0.3 s later.
  overlays_.paletteShown.set(true);
  clock_.runUntilIdle();
  EXPECT_FALSE(controller_.rootBox()->isHidden());
  overlays_.paletteShown.set(false);
  clock_.runUntilIdle();
  EXPECT_FALSE(controller_.rootBox()->isHidden());
  EXPECT_TRUE(controller_.hidePending());
  clock_.advance(0.2);
  // Reopened within the delay: the pending hide is cancelled.
  overlays_.paletteShown.set(true);
  clock_.advance(0.2);
  EXPECT_FALSE(controller_.rootBox()->isHidden());
  EXPECT_FALSE(controller_.hidePending());
  overlays_.paletteShown.set(false);
  clock_.advance(0.29);
  EXPECT_FALSE(controller_.rootBox()->isHidden());
  clock_.advance(0.02);
  EXPECT_TRUE(controller_.rootBox()->isHidden());

  // The image viewer counts as an overlay too.
  viewer_.open(orvek::ImageViewer::Item{QUrl("file:///tmp/a.png"), {}, "a.png", {}}, {}, std::nullopt, std::nullopt);
  EXPECT_TRUE(overlays_.isShowingAny());
  clock_.runUntilIdle();
  EXPECT_FALSE(controller_.rootBox()->isHidden());
  viewer_.request.set(std::nullopt);
  clock_.advance(0.3);
  EXPECT_TRUE(controller_.rootBox()->isHidden());

  // Removing the shell shows the box again at once.
  controller_.uninstall(&shell);
  EXPECT_FALSE(controller_.rootBox()->isHidden());
  shell.setParent(nullptr);
}

TEST_F(ShellContentControllerTest, SettingThePaletteToItsValueNotifiesNobody) {
  bool told = false;
  platform::withObservationTracking([&] { return overlays_.isShowingAny(); }, [&] { told = true; });
  overlays_.paletteShown.set(false);
  EXPECT_FALSE(told);
  overlays_.paletteShown.set(true);
  EXPECT_TRUE(told);
}

}  // namespace

namespace {

orvek::Tab chatTab(const std::string& vm) {
  orvek::Tab tab;
  tab.id = QUuid::createUuid();
  tab.vmName = vm;
  tab.kind = orvek::TabKind::chat;
  return tab;
}

TEST_F(ShellWindowsTest, MovingATabOpensAWindowThatAdoptsItAndNothingToMoveBeeps) {
  int beeps = 0;
  registry_.beep = [&] { ++beeps; };
  registry_.restoreWindows();
  auto* home = registry_.windows.peek().front();

  // No tab model in the active window: a beep and no window.
  registry_.moveTabToNewWindow(QUuid::createUuid());
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(ids().size(), 1u);

  orvek::TabsModel tabs;
  const auto first = tabs.openInNewTab(chatTab("alpha"));
  const auto second = tabs.openInNewTab(chatTab("beta"));
  home->router().tabs = &tabs;
  EXPECT_EQ(registry_.window(second.id), home);
  EXPECT_EQ(registry_.window(QUuid::createUuid()), nullptr);

  registry_.moveTabToNewWindow(second.id);
  ASSERT_EQ(ids().size(), 2u);
  auto* opened = registry_.windows.peek().back();
  ASSERT_TRUE(opened->adopting.has_value());
  ASSERT_EQ(opened->adopting->tabs.size(), 1u);
  EXPECT_EQ(opened->adopting->tabs.front().id, second.id);
  EXPECT_EQ(tabs.tabs().size(), 1u);
  EXPECT_EQ(beeps, 1);
  // An unknown tab cannot be moved.
  registry_.moveTabToNewWindow(QUuid::createUuid(), &tabs);
  EXPECT_EQ(beeps, 2);
  EXPECT_EQ(ids().size(), 2u);
  (void)first;
}

TEST_F(ShellWindowsTest, ForgettingAClosedWindowRemovesItsSavedTabState) {
  registry_.restoreWindows();
  auto* second = registry_.openWindow();
  // The registry's standard settings (its context's), where the windows' tab state lives.
  auto& standard = registry_.defaults();
  std::string home(orvek::TabsModel::kStoragePrefix);
  home.append("acct");
  std::string mine = home;
  mine.append("@").append(second->id());
  standard.set(mine, "{}");
  standard.set(home, "{}");
  closeByUser(second);
  EXPECT_FALSE(standard.object(mine).has_value());
  EXPECT_TRUE(standard.object(home).has_value());
  standard.removeObject(home);
}

}  // namespace

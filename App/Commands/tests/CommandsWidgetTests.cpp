// The menu bar, the palette and the shortcut hints as widgets on the offscreen platform: menus in order with
// disabled (never hidden) items that follow the router while closed, shortcuts reaching the active window's router,
// plain diff keys left to a focused text field, the palette's keys and clicks, and the hint labels after holding Ctrl
// on the virtual clock.

#include <gtest/gtest.h>

#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Commands/CommandPaletteView.h"
#include "App/Commands/CommandsInstall.h"
#include "App/Commands/DiffFocus.h"
#include "App/Commands/DiffKeys.h"
#include "App/Commands/MenuCommands.h"
#include "App/Commands/MenuBar.h"
#include "App/Commands/ShortcutHintOverlay.h"
#include "App/Shell/DetailDeck.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "Platform/BundleInfo.h"
#include "Platform/Paths.h"
#include "Platform/StartupReport.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "TestSupport/TempDir.h"
#include "DiffTabSupport.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

QAction* actionNamed(QMainWindow& window, const char* name) {
  return window.findChild<QAction*>(QString::fromLatin1(name));
}

}  // namespace

TEST(MenuBarWidget, MenusFollowTheRouterAndShortcutsReachIt) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  QMainWindow window;
  auto* field = new QLineEdit(&window);
  window.setCentralWidget(field);
  CommandRouter router;
  TabsModel tabs;
  router.tabs = &tabs;
  DiffKeys diff(router);
  diff.modalOpen = [] { return false; };
  new MenuBarController(window.menuBar(), [&] {
    MenuInputs in;
    in.router = [&]() -> CommandRouter& { return router; };
    in.hasActiveWindow = true;
    in.sidebarCollapsed = false;
    in.diffKeys = &diff;
    return in;
  });
  std::vector<QString> titles;
  for (QAction* action : window.menuBar()->actions()) titles.push_back(action->text());
  EXPECT_EQ(titles, (std::vector<QString>{"Orvek", "&File", "&View", "&Window", "&Chat", "&Diff", "V&M"}));

  // Without a target the item is there, disabled.
  QAction* quick = actionNamed(window, "menu-open-quickly");
  ASSERT_NE(quick, nullptr);
  EXPECT_FALSE(quick->isEnabled());
  EXPECT_TRUE(quick->isVisible());
  EXPECT_EQ(quick->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));

  // Registration while the menus are closed enables it one main-queue turn later, so its shortcut works.
  int opened = 0;
  router.setSlot(commands::quickOpen, QUuid::createUuid(), [&] { ++opened; });
  vs.runUntilIdle();
  EXPECT_TRUE(quick->isEnabled());
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(opened, 1);

  // The Close group changes shape with the tabs; Ctrl+9 selects the last tab.
  EXPECT_EQ(actionNamed(window, "menu-close-tab"), nullptr);
  std::vector<Tab> list;
  for (int i = 0; i < 3; ++i) {
    Tab t;
    t.id = newTabID();
    t.vmName = "vm1";
    t.kind = TabKind::diff;
    list.push_back(t);
  }
  tabs.setTabs(list);
  tabs.setSelection(list[0].id);
  vs.runUntilIdle();
  ASSERT_NE(actionNamed(window, "menu-close-tab"), nullptr);
  EXPECT_EQ(actionNamed(window, "menu-close-window")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
  actionNamed(window, "menu-select-tab-9")->trigger();
  EXPECT_EQ(tabs.selection(), list[2].id);

  // A plain diff key: the focused text field keeps it; elsewhere it navigates.
  std::vector<DiffNavCommand> sent;
  diff.registerHandler(QUuid::createUuid(), [&](DiffNavCommand c) { sent.push_back(c); });
  vs.runUntilIdle();
  ASSERT_TRUE(actionNamed(window, "menu-next-change")->isEnabled());
  field->setFocus();
  QTest::keyClick(field, '.');
  EXPECT_EQ(field->text(), ".");
  EXPECT_TRUE(sent.empty());
  auto* plain = new QToolButton(&window);
  plain->setFocusPolicy(Qt::StrongFocus);
  plain->show();
  plain->setFocus();
  QTest::keyClick(plain, '.');
  EXPECT_EQ(sent, std::vector<DiffNavCommand>{DiffNavCommand::nextChange});
  // Ctrl+R refreshes the diff while it is selected.
  QTest::keyClick(plain, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(sent.back(), DiffNavCommand::refresh);

  // Another tab selected: the diff keys are off and the key goes nowhere.
  Tab chat = list[0];
  chat.id = newTabID();
  chat.kind = TabKind::chat;
  tabs.openInNewTab(chat);
  vs.runUntilIdle();
  EXPECT_FALSE(actionNamed(window, "menu-next-change")->isEnabled());
  const auto before = sent.size();
  QTest::keyClick(plain, '.');
  EXPECT_EQ(sent.size(), before);
}

// A window's bar that takes its items after the first paint: the titles are there at once, the items (with their
// shortcuts) once the first window has painted, or as soon as a menu is opened before that.
TEST(MenuBarWidget, ItemsComeAfterTheFirstPaintOrWithTheFirstOpening) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  CommandRouter router;
  const auto inputs = [&] {
    MenuInputs in;
    in.router = [&]() -> CommandRouter& { return router; };
    in.hasActiveWindow = true;
    in.sidebarCollapsed = false;
    return in;
  };
  const auto titlesOf = [](QMainWindow& window) {
    std::vector<QString> titles;
    for (QAction* action : window.menuBar()->actions()) titles.push_back(action->text());
    return titles;
  };
  const std::vector<QString> titles{"Orvek", "&File", "&View", "&Window", "&Chat", "&Diff", "V&M"};

  QMainWindow opened;
  new MenuBarController(opened.menuBar(), inputs, MenuBarController::Items::afterFirstPaint);
  EXPECT_EQ(titlesOf(opened), titles);
  EXPECT_EQ(actionNamed(opened, "menu-new-window"), nullptr);
  QMenu* file = opened.menuBar()->findChild<QMenu*>(QString::fromLatin1(menus::file.data()));
  ASSERT_NE(file, nullptr);
  Q_EMIT file->aboutToShow();
  ASSERT_NE(actionNamed(opened, "menu-new-window"), nullptr);
  EXPECT_EQ(actionNamed(opened, "menu-new-window")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));

  QMainWindow painted;
  new MenuBarController(painted.menuBar(), inputs, MenuBarController::Items::afterFirstPaint);
  EXPECT_EQ(titlesOf(painted), titles);
  EXPECT_EQ(actionNamed(painted, "menu-quit"), nullptr);
  platform::noteFirstWindowPainted();
  EXPECT_TRUE(QTest::qWaitFor([&] { return actionNamed(painted, "menu-quit") != nullptr; }, 30'000));
  ASSERT_NE(actionNamed(painted, "menu-new-window"), nullptr);
  EXPECT_EQ(actionNamed(painted, "menu-quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(titlesOf(painted), titles);
}

namespace {

PaletteItem row(std::string id, std::string title, std::vector<std::string>* ran) {
  PaletteItem item;
  item.id = id;
  item.title = std::move(title);
  item.systemImage = "bubble.left";
  item.group = PaletteItem::Group::action;
  item.run = [ran, id] { ran->push_back(id); };
  return item;
}

}  // namespace

TEST(PaletteWidget, KeysClicksAndTheEmptyLine) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  QWidget host;
  host.resize(900, 700);
  std::vector<std::string> ran;
  std::vector<OpenPlace> places;
  int dismissed = 0;
  CommandPaletteModel::Sources sources;
  sources.baseItems = {row("a", "Alpha", &ran), row("b", "Beta", &ran), row("c", "Gamma", &ran)};
  sources.opening = [&](OpenPlace place, const std::function<void()>& action) {
    places.push_back(place);
    action();
  };
  sources.onDismiss = [&] { ++dismissed; };
  auto model = std::make_shared<CommandPaletteModel>(
      std::move(sources), [](std::vector<PaletteRanker::Entry> entries, std::string query,
                             platform::CancellationToken token) -> QCoro::Task<std::vector<std::size_t>> {
        co_return PaletteRanker::rank(entries, query, PaletteRanker::kLimit, &token);
      });
  auto* view = new CommandPaletteView(model, &host);
  EXPECT_EQ(view->emptyLabel()->text(), "Loading\u2026");
  host.show();
  host.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  vs.runUntilIdle();
  EXPECT_EQ(view->geometry(), host.rect());
  EXPECT_EQ(view->panel()->width(), 520);
  EXPECT_EQ(view->panel()->y(), 64);
  EXPECT_EQ(QApplication::focusWidget(), view->searchField());
  ASSERT_TRUE(view->list()->isVisible());
  EXPECT_EQ(view->list()->model()->rowCount(), 3);
  EXPECT_LE(view->list()->height(), 400);

  orvek::LineField* field = view->searchField();
  QTest::keyClick(field, Qt::Key_Up);  // wraps to the last row
  EXPECT_EQ(model->highlight.peek(), 2);
  QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(ran, std::vector<std::string>{"c"});
  EXPECT_EQ(places, std::vector<OpenPlace>{OpenPlace::newTab});
  EXPECT_EQ(dismissed, 1);

  // A click on a row with Alt runs it in a split; hovering only moves the highlight.
  const QRect second = view->list()->visualRect(view->list()->model()->index(1, 0));
  QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, Qt::AltModifier, second.center());
  EXPECT_EQ(ran.back(), "b");
  EXPECT_EQ(places.back(), OpenPlace::split);

  QTest::keyClicks(field, QStringLiteral("zzz"));
  vs.runUntilIdle();
  EXPECT_FALSE(view->list()->isVisible());
  EXPECT_TRUE(view->emptyLabel()->isVisible());
  EXPECT_EQ(view->emptyLabel()->text(), "No matches");
  // The panel holds the whole line with its padding.
  const QRect line(view->emptyLabel()->mapTo(view->panel(), QPoint(0, 0)), view->emptyLabel()->size());
  EXPECT_TRUE(view->panel()->rect().contains(line));
  EXPECT_GE(view->panel()->height() - line.bottom(), 18);
  QTest::keyClick(field, Qt::Key_Return);  // nothing highlighted: stays open
  EXPECT_EQ(dismissed, 2);
  EXPECT_EQ(QApplication::focusWidget(), field);
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(dismissed, 3);
  // A click beside the panel closes it too.
  QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 600));
  EXPECT_EQ(dismissed, 4);
}

TEST(ShortcutHintsWidget, HoldingCtrlShowsTheLabelsOfTheMainWindow) {
  testsupport::TempDir dir;
  platform::ScopedPathsRoot paths(dir.path());
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  auto& defaults = platform::UserDefaults::suite("commands-hints");
  platform::AppEventMonitors events;
  Windows windows(platform::AppContext({.scheduler = &vs, .standardDefaults = &defaults}), events);
  QToolButton* withHint = nullptr;
  QToolButton* without = nullptr;
  windows.makeContent = [&] {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    withHint = new QToolButton(box);
    withHint->setText(QStringLiteral("Terminal"));
    withHint->setProperty(kShortcutHintProperty, QStringLiteral("\u2303\u2318T"));
    without = new QToolButton(box);
    without->setText(QStringLiteral("Other"));
    layout->addWidget(withHint);
    layout->addWidget(without);
    return box;
  };
  windows.decorateWindow = [](MainWindow& window) { new ShortcutHintOverlay(window); };
  MainWindow* main = windows.openWindow();
  QMainWindow* qt = main->window();
  ASSERT_TRUE(QTest::qWaitForWindowActive(qt));
  main->content()->updateRootVisibility(false);
  main->tabKeys().install();
  auto* overlay = qt->findChild<ShortcutHintOverlay*>();
  ASSERT_NE(overlay, nullptr);

  // Less than half a second shows nothing; longer shows the label under its control.
  QTest::keyPress(qt->windowHandle(), Qt::Key_Control, Qt::ControlModifier);
  vs.advance(0.4);
  EXPECT_FALSE(main->hints().visible.peek());
  vs.advance(0.2);
  EXPECT_TRUE(main->hints().visible.peek());
  vs.runUntilIdle();
  ASSERT_EQ(overlay->labels().size(), 1u);
  QLabel* label = overlay->labels().front();
  EXPECT_EQ(label->text(), "\u2303\u2318T");
  EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
  const QPoint under = withHint->mapTo(label->parentWidget(), QPoint(withHint->width() / 2, withHint->height()));
  EXPECT_NEAR(label->geometry().center().x(), under.x(), 1);
  EXPECT_GT(label->geometry().bottom(), under.y());
  QTest::keyRelease(qt->windowHandle(), Qt::Key_Control, Qt::NoModifier);
  vs.runUntilIdle();
  EXPECT_FALSE(main->hints().visible.peek());
  EXPECT_TRUE(overlay->labels().empty());

  // Ctrl with Alt wants no hints; a key press cancels the waiting reveal.
  QTest::keyPress(qt->windowHandle(), Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
  vs.advance(0.6);
  EXPECT_FALSE(main->hints().visible.peek());
  QTest::keyRelease(qt->windowHandle(), Qt::Key_Alt, Qt::ControlModifier);
  QKeyEvent t(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier, QStringLiteral("t"));
  QCoreApplication::sendEvent(qt->windowHandle(), &t);
  vs.advance(0.6);
  EXPECT_FALSE(main->hints().visible.peek());
  windows.discardAllForTesting();
  vs.runUntilIdle();
}

// Where the capsules go: centred under their controls and inside the window's content, never over one another; one
// that meets its neighbour drops a row, one with no free row is left out, one at the foot goes above its control,
// one wider than the content is left out.
TEST(ShortcutHintsPlacement, CapsulesLieApartInsideTheContent) {
  const QRect host(0, 0, 400, 300);
  const QSize chip(80, 16);
  const auto place = [&](std::vector<QRect> controls, std::vector<QSize> sizes = {}) {
    if (sizes.empty()) sizes.assign(controls.size(), chip);
    return ShortcutHintOverlay::place(controls, sizes, host);
  };
  // Alone: centred, 15 below the control's bottom edge (to its centre).
  auto one = place({QRect(100, 10, 28, 24)});
  ASSERT_TRUE(one[0]);
  EXPECT_NEAR(one[0]->center().x(), QRect(100, 10, 28, 24).center().x(), 1);
  EXPECT_EQ(one[0]->top(), 34 + 15 - 8);
  // A row of buttons 32 apart: the second drops a row, the third finds both rows taken and is left out, the fourth
  // takes the first row again.
  auto packed = place({QRect(100, 10, 28, 24), QRect(132, 10, 28, 24), QRect(164, 10, 28, 24),
                       QRect(196, 10, 28, 24)});
  ASSERT_TRUE(packed[0] && packed[1] && packed[3]);
  EXPECT_FALSE(packed[2]);
  EXPECT_GT(packed[1]->top(), packed[0]->bottom());
  EXPECT_EQ(packed[3]->top(), packed[0]->top());
  // Listed in any order, the leading one is placed first.
  auto reversed = place({QRect(132, 10, 28, 24), QRect(100, 10, 28, 24)});
  ASSERT_TRUE(reversed[0] && reversed[1]);
  EXPECT_EQ(reversed[1]->top(), one[0]->top());
  // At the trailing and leading edges the capsule moves inside; at the foot it goes above its control.
  auto edges = place({QRect(386, 10, 14, 20), QRect(0, 120, 10, 20), QRect(200, 280, 28, 20)});
  ASSERT_TRUE(edges[0] && edges[1] && edges[2]);
  EXPECT_EQ(edges[0]->right(), host.right());
  EXPECT_EQ(edges[1]->left(), 0);
  EXPECT_LT(edges[2]->bottom(), 280);
  // Wider than the content, or empty: left out.
  auto unfit = place({QRect(10, 10, 28, 24), QRect(100, 100, 28, 24)}, {QSize(401, 16), QSize()});
  EXPECT_FALSE(unfit[0]);
  EXPECT_FALSE(unfit[1]);
  // Whatever was placed lies inside and apart.
  for (const auto* set : {&packed, &edges}) {
    for (std::size_t i = 0; i < set->size(); ++i) {
      if (!(*set)[i]) continue;
      EXPECT_TRUE(host.contains(*(*set)[i]));
      for (std::size_t j = i + 1; j < set->size(); ++j) {
        if ((*set)[j]) {
          EXPECT_FALSE((*set)[i]->intersects(*(*set)[j])) << i << " " << j;
        }
      }
    }
  }
}

// The application menu's About: a window on the shared sheet with the app's name and "Version <short> (<build and
// commit>)"; asking again raises the same window; Done closes it for good, and the next request makes a new one.
TEST(AboutWindowWidget, ShowsTheVersionOnTheSheetAndStaysOne) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  const auto previous = platform::BundleInfo::value("CFBundleShortVersionString");
  platform::BundleInfo::setValue("CFBundleShortVersionString", std::string("1.2.3"));

  QPointer<AboutView> open;
  AboutView* first = showAboutWindow(open, nullptr, vs);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(open.data(), first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(first->isModal());
  EXPECT_EQ(first->objectName(), "about-view");
  auto* version = first->findChild<QLabel*>(QStringLiteral("about-version"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text().toStdString(), "Version 1.2.3 (" + aboutVersion() + ")");
  EXPECT_NE(aboutVersion(), "");
  auto* name = first->findChild<QLabel*>(QStringLiteral("about-name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "Orvek");
  auto* build = first->findChild<QLabel*>(QStringLiteral("about-build"));
  ASSERT_NE(build, nullptr);
  EXPECT_TRUE(build->isHidden());  // the version line carries the build facts

  EXPECT_EQ(showAboutWindow(open, nullptr, vs), first);

  auto* done = first->findChild<QPushButton*>(QStringLiteral("about-done"));
  ASSERT_NE(done, nullptr);
  QTest::mouseClick(done, Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(open.isNull());
  AboutView* again = showAboutWindow(open, nullptr, vs);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->isVisible());
  again->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(open.isNull());
  platform::BundleInfo::setValue("CFBundleShortVersionString", previous);
}

// The diff's focus anchor: showing a registered diff makes its anchor the window's and gives it the focus; a click on
// an inert part of the diff takes the focus back from a text field outside it, while a click into a field inside the
// diff keeps its own focus; the registration follows its slot, and the latest registration wins.
TEST(DiffFocusWidget, TheDiffKeepsTheKeyboardWhileShown) {
  testsupport::TempDir dir;
  platform::ScopedPathsRoot paths(dir.path());
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  auto& defaults = platform::UserDefaults::suite("commands-diff-focus");
  platform::AppEventMonitors events;
  Windows windows(platform::AppContext({.scheduler = &vs, .standardDefaults = &defaults}), events);
  QLineEdit* composer = nullptr;
  QWidget* diff = nullptr;
  QLabel* inert = nullptr;
  QLineEdit* comment = nullptr;
  QLineEdit* behind = nullptr;
  DiffKeysRegistration* registration = nullptr;
  auto slot = std::make_shared<DeckSlot>("tab-diff", std::string("tab-diff"));
  slot->isActive.set(true);
  std::vector<DiffNavCommand> performed;
  windows.makeContent = [&] {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    composer = new QLineEdit(box);
    composer->setObjectName(QStringLiteral("composer"));
    layout->addWidget(composer);
    diff = new QWidget(box);
    diff->setMinimumSize(400, 300);
    auto* inner = new QVBoxLayout(diff);
    inert = new QLabel(QStringLiteral("@@ -1,3 +1,4 @@"), diff);
    comment = new QLineEdit(diff);
    comment->setObjectName(QStringLiteral("diff-comment"));
    inner->addWidget(inert);
    inner->addWidget(comment);
    layout->addWidget(diff, 1);
    // A field of another screen lying hidden behind the diff.
    behind = new QLineEdit(box);
    behind->setObjectName(QStringLiteral("hidden-behind"));
    registration = new DiffKeysRegistration(diff, [&](DiffNavCommand c) { performed.push_back(c); }, slot);
    return box;
  };
  MainWindow* main = windows.openWindow();
  QMainWindow* qt = main->window();
  ASSERT_TRUE(QTest::qWaitForWindowActive(qt));
  TabsModel tabs;
  commandstest::showDiffTab(*main, tabs, vs);

  DiffKeys& keys = DiffKeys::of(*main);
  ASSERT_NE(registration, nullptr);
  EXPECT_TRUE(keys.isRegistered());
  EXPECT_TRUE(keys.isActive());
  EXPECT_EQ(keys.anchor(), registration->anchor());
  EXPECT_EQ(registration->anchor()->geometry(), diff->rect());
  EXPECT_TRUE(registration->anchor()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(qt->focusWidget(), registration->anchor());  // shown: the diff has the keyboard
  EXPECT_TRUE(keys.send(DiffNavCommand::nextChange));
  EXPECT_EQ(performed, std::vector<DiffNavCommand>{DiffNavCommand::nextChange});

  // What lies hidden behind the diff: not the diff's own fields, not what sits outside its area.
  behind->setGeometry(diff->geometry().center().x() - 20, diff->geometry().center().y() - 5, 40, 10);
  EXPECT_TRUE(registration->anchor()->covers(behind));
  EXPECT_FALSE(registration->anchor()->covers(comment));
  EXPECT_FALSE(registration->anchor()->covers(composer));
  behind->hide();

  struct Case {
    const char* name;
    std::function<QWidget*()> clicked;
    QWidget* focusedBefore;
    std::function<QWidget*()> focusedAfter;
  };
  const std::vector<Case> cases = {
      {"an inert part of the diff takes the focus from the field outside", [&] { return inert; }, composer,
       [&]() -> QWidget* { return registration->anchor(); }},
      {"a field inside the diff keeps the focus it took", [&] { return comment; }, composer,
       [&]() -> QWidget* { return comment; }},
      {"a click in the focused field outside the diff changes nothing", [&] { return composer; }, composer,
       [&]() -> QWidget* { return composer; }},
  };
  for (const auto& c : cases) {
    c.focusedBefore->setFocus();
    ASSERT_EQ(qt->focusWidget(), c.focusedBefore) << c.name;
    QTest::mouseClick(c.clicked(), Qt::LeftButton);
    vs.runUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(qt->focusWidget(), c.focusedAfter()) << c.name;
  }

  // The slot going inactive unregisters; active again registers again.
  slot->isActive.set(false);
  vs.runUntilIdle();
  EXPECT_FALSE(keys.isRegistered());
  EXPECT_FALSE(registration->anchor()->isShown());
  composer->setFocus();
  QTest::mouseClick(inert, Qt::LeftButton);  // no diff keys active: the focus stays
  vs.runUntilIdle();
  EXPECT_EQ(qt->focusWidget(), composer);
  slot->isActive.set(true);
  vs.runUntilIdle();
  EXPECT_TRUE(keys.isRegistered());
  EXPECT_EQ(qt->focusWidget(), registration->anchor());

  // A second diff registers later and wins; the first one going leaves it registered.
  auto* second = new QWidget(diff->parentWidget());
  second->resize(100, 100);
  std::vector<DiffNavCommand> secondPerformed;
  auto* later = new DiffKeysRegistration(second, [&](DiffNavCommand c) { secondPerformed.push_back(c); });
  second->show();
  vs.runUntilIdle();
  EXPECT_EQ(keys.anchor(), later->anchor());
  delete diff;
  vs.runUntilIdle();
  EXPECT_TRUE(keys.isRegistered());
  EXPECT_TRUE(keys.send(DiffNavCommand::previousFile));
  EXPECT_EQ(secondPerformed, std::vector<DiffNavCommand>{DiffNavCommand::previousFile});
  delete second;
  EXPECT_FALSE(keys.isRegistered());
  main->router().tabs = nullptr;
  windows.discardAllForTesting();
  vs.runUntilIdle();
}

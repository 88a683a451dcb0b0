// The window tabs in the app launched in fixture mode: tabs opened, split, reordered by a drag's drop, closed and
// reopened, checked in the window's tab model and in its strip. The tabs are reached through the main window (its
// command router's tab model, the strip by object name), whatever home feed fills the window.

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtGui/QCursor>
#include <QtGui/QDrag>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Look/Icons.h"
#include "App/Root/AppDelegate.h"
#include "App/Services/AppServices.h"
#include "App/Root/ContentView.h"
#include "App/Shell/ShellDetail.h"
#include "App/Shell/Windows.h"
#include "App/Tabs/TabDrag.h"
#include "App/Tabs/TabStripWidget.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "FixtureLaunchSupport.h"
#include "TabStripUITestSupport.h"

namespace {

using orvek::Tab;
using orvek::TabsModel;
using orvek::uitest::UITestDriver;

std::vector<QUuid> idsOf(const TabsModel& model) {
  std::vector<QUuid> ids;
  for (const auto& tab : model.tabs()) ids.push_back(tab.id);
  return ids;
}

// The accessible name of the shown chip of tab `id` (its title as the strip reads it out), empty while none shows.
std::string shownChipTitle(const UITestDriver& app, const QUuid& id) {
  const QString chipName = QString::fromStdString("mac-tab-" + orvek::tabIDString(id));
  for (QWidget* chip :
       tabstripui::strip(app) ? tabstripui::strip(app)->findChildren<QWidget*>(chipName) : QList<QWidget*>{}) {
    if (chip->isVisible()) return chip->accessibleName().toStdString();
  }
  return std::string();
}

// The shown screen of `vm`, null while none shows.
orvek::VMDetailView* shownScreen(UITestDriver& app, const std::string& vm) {
  orvek::VMDetailView* screen = nullptr;
  for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
    if (view->isVisible() && view->model().vmName() == vm) screen = view;
  }
  return screen;
}

class TabsUITest : public ::testing::Test {
 protected:
  // The chips' tab ids from left to right on screen, from the chips shown in the strip, found by name (a chip that
  // left the row may linger hidden until the event loop deletes it).
  std::vector<QUuid> chipOrder(const UITestDriver& app) const {
    std::vector<std::pair<int, QUuid>> placed;
    auto* content = tabstripui::strip(app);
    if (content == nullptr) return {};
    for (const auto& id : idsOf(*tabstripui::tabs())) {
      const QString name = QString::fromStdString("mac-tab-" + orvek::tabIDString(id));
      for (QWidget* chip : content->findChildren<QWidget*>(name)) {
        if (chip->isVisible()) placed.emplace_back(chip->mapToGlobal(QPoint(0, 0)).x(), id);
      }
    }
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QUuid> ids;
    for (const auto& [x, id] : placed) ids.push_back(id);
    return ids;
  }

  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(TabsUITest, OpenSplitReorderCloseAndReopenTabs) {
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
  app.window().resize(1440, 860);
  TabsModel& model = *tabstripui::tabs();

  // Several tabs of the fixture account's VMs, each opened after the selected one and selected.
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  const std::vector<Tab> opened = {tabstripui::chatTab(alpha, "c-atlas", "Plans for atlas"),
                                   tabstripui::chatTab(beta, "c-borealis", "Release checklist"),
                                   tabstripui::chatTab(alpha, "c-cinder", "Flaky test hunt"),
                                   tabstripui::chatTab(beta, "c-atlas-2", "Database migration")};
  for (const auto& tab : opened) model.openInNewTab(tab);
  ASSERT_TRUE(
      app.waitUntil([&] { return tabstripui::strip(app) && model.tabCount() == 4 && chipOrder(app).size() == 4; }));
  const auto ids = idsOf(model);
  EXPECT_EQ(model.selection(), ids.back());
  EXPECT_EQ(chipOrder(app), ids);
  // Four chips fit: none scrolls out of the strip's track.
  EXPECT_FALSE(tabstripui::strip(app)->layoutNumbers().overflow);
  const QRect stripOnScreen(tabstripui::strip(app)->mapToGlobal(QPoint(0, 0)), tabstripui::strip(app)->size());
  for (const auto& [id, frame] : tabstripui::strip(app)->chipFramesOnScreen()) {
    EXPECT_TRUE(QRectF(stripOnScreen).contains(frame)) << orvek::tabIDString(id);
  }
  app.settle();
  app.savePicture("tabs-opened");

  // The first two side by side: the split is selected and the detail pane shows both.
  model.select(ids[0]);
  model.showBeside(ids[0], ids[1]);
  auto* detail = app.find<orvek::DetailController>(QStringLiteral("detail-pane"));
  ASSERT_NE(detail, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return detail->paneFrames().has_value(); }));
  ASSERT_TRUE(model.selectedSplit().has_value());
  EXPECT_EQ(model.selectedSplit()->left, ids[0]);
  EXPECT_EQ(model.selectedSplit()->right, ids[1]);
  app.settle();
  app.savePicture("tabs-split");

  // Drag the last chip in front of the third, dropped where the drag's geometry puts it on the real strip.
  auto* content = tabstripui::strip(app);
  const auto chips = content->chipFramesOnScreen();
  ASSERT_EQ(chips.size(), 4u);
  orvek::TabDrag::WindowFrames frames;
  frames.model = &model;
  frames.window = QRectF(app.window().frameGeometry());
  frames.strip = QRectF(QRect(content->mapToGlobal(QPoint(0, 0)), content->size()));
  frames.chips = chips;
  const QRectF third = chips.at(ids[2]);
  const QPointF dropAt(third.left() + 4, third.center().y());
  const auto target = orvek::TabDrag::target(dropAt, {frames});
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->before, ids[2]);
  const auto outcome = orvek::TabDrag::drop(model, ids[3], target, QRectF(), [](TabsModel::Moving, QRectF) {});
  EXPECT_EQ(outcome, orvek::TabDrag::Outcome::reorder);
  const std::vector<QUuid> reordered = {ids[0], ids[1], ids[3], ids[2]};
  EXPECT_EQ(idsOf(model), reordered);
  ASSERT_TRUE(app.waitUntil([&] { return chipOrder(app) == reordered; }));
  EXPECT_TRUE(model.selectedSplit().has_value());  // the split survives the move
  app.settle();
  app.savePicture("tabs-reordered");

  // Close the last tab, then bring it back.
  ASSERT_TRUE(model.closeTab(ids[2], true));
  const std::vector<QUuid> afterClose = {ids[0], ids[1], ids[3]};
  EXPECT_EQ(idsOf(model), afterClose);
  ASSERT_TRUE(app.waitUntil([&] { return chipOrder(app) == afterClose; }));
  model.reopenClosedTab();
  // The reopened tab is the closed one, with its title as it was.
  ASSERT_TRUE(model.selectedTab().has_value());
  EXPECT_EQ(model.selectedTab()->conversationID, opened[2].conversationID);
  EXPECT_EQ(model.selectedTab()->title, opened[2].title);
  // The first frame of the reopened page: the shell and its panes stay inside the window.
  QCoreApplication::processEvents();
  for (const auto& name : {"mac-shell", "mac-shell-split", "sidebar-host", "detail-pane", "deck-page"}) {
    for (QWidget* part : app.window().findChildren<QWidget*>(QString::fromLatin1(name))) {
      if (!part->isVisible()) continue;
      const QRect inWindow(part->mapTo(&app.window(), QPoint(0, 0)), part->size());
      EXPECT_TRUE(app.window().rect().contains(inWindow)) << name << " " << inWindow.x() << "," << inWindow.y() << " "
                                                          << inWindow.width() << "x" << inWindow.height();
    }
  }
  app.savePicture("tabs-reopened-first-frame");
  ASSERT_TRUE(app.waitUntil([&] { return model.tabCount() == 4 && chipOrder(app) == idsOf(model); }));
  ASSERT_TRUE(model.selectedTab().has_value());
  EXPECT_EQ(model.selectedTab()->conversationID, opened[2].conversationID);
  // Once its screen shows the conversation, the tab takes the conversation's slug (its short title) as its title.
  ASSERT_TRUE(app.waitUntil([&] { return model.selectedTab() && !model.selectedTab()->title.empty(); }));
  // One chip on screen per tab: the closed tab's chip left the row when it closed.
  int shownChips = 0;
  const QRegularExpression chipName(QStringLiteral("^mac-tab-[0-9A-Fa-f]{8}-"));
  for (QWidget* chip : tabstripui::strip(app)->findChildren<QWidget*>(chipName))
    shownChips += chip->isVisible() ? 1 : 0;
  EXPECT_EQ(shownChips, 4);
  app.settle();
  app.savePicture("tabs-reopened");
}

}  // namespace

namespace {

// The window's tab keys reach its tabs once the home feed has armed the window's key monitor: Ctrl with a digit
// selects by number, Ctrl held alone shows the chips' number hints, and the mouse's back button steps back.
TEST_F(TabsUITest, TabKeysAndMouseButtonsReachTheWindowTabs) {
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
  auto* main = orvek::uitest::appServices().shell.windows->windows.peek().front();
  EXPECT_TRUE(main->tabKeys().isInstalled());
  TabsModel& model = *tabstripui::tabs();
  // Tabs left by an earlier test of this program may come back with the window; the new ones go after them.
  const int before = model.tabCount();
  model.openInNewTab(tabstripui::chatTab(orvek::uitest::fixtureEnv().alphaVMName(), "c-keys-1", "First"));
  model.openInNewTab(tabstripui::chatTab(orvek::uitest::fixtureEnv().betaVMName(), "c-keys-2", "Second"));
  model.openInNewTab(tabstripui::chatTab(orvek::uitest::fixtureEnv().alphaVMName(), "c-keys-3", "Third"));
  ASSERT_TRUE(app.waitUntil([&] { return model.tabCount() == before + 3; })) << model.tabCount();
  const auto ids = idsOf(model);
  app.window().activateWindow();
  QWindow* window = app.window().windowHandle();
  ASSERT_TRUE(app.waitUntil([&] { return QGuiApplication::focusWindow() == window; }));

  QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(model.selection(), ids[1]);
  QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(model.selection(), ids[0]);
  // Keys the monitor does not map pass on untouched.
  QTest::keyClick(window, Qt::Key_Q, Qt::AltModifier);
  EXPECT_EQ(model.selection(), ids[0]);

  // The mouse's back and forward buttons step through what the selected tab showed.
  const auto shownFirst = model.selectedTab()->conversationID;
  model.open(tabstripui::chatTab(orvek::uitest::fixtureEnv().betaVMName(), "c-keys-4", "Fourth"),
             orvek::OpenDisposition::push);
  ASSERT_EQ(model.selectedTab()->conversationID, "c-keys-4");
  QTest::mouseClick(window, Qt::BackButton, Qt::NoModifier, QPoint(400, 400));
  EXPECT_EQ(model.selection(), ids[0]);
  EXPECT_EQ(model.selectedTab()->conversationID, shownFirst);
  QTest::mouseClick(window, Qt::ForwardButton, Qt::NoModifier, QPoint(400, 400));
  EXPECT_EQ(model.selectedTab()->conversationID, "c-keys-4");

  QTest::keyPress(window, Qt::Key_Control, Qt::NoModifier);
  ASSERT_TRUE(app.waitUntil([&] { return model.showsNumberHints(); }, platform::seconds(2)));
  app.settle();
  app.savePicture("tabs-number-hints");
  QTest::keyRelease(window, Qt::Key_Control, Qt::ControlModifier);
  EXPECT_FALSE(model.showsNumberHints());
}

// A tap on a terminal's notification (the app delegate posts its VM and session) selects the tab of that session,
// or opens the session in a new tab after the selected one: the chat the user was reading stays in its tab.
TEST_F(TabsUITest, ATerminalNotificationsTapOpensItsSessionBesideTheSelectedTab) {
  UITestDriver app({"-UITest.TerminalSessions", "mac-1,build"});
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
  TabsModel& model = *tabstripui::tabs();
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  model.openInNewTab(tabstripui::chatTab(alpha, "c-tap-1", "Reading this"));
  ASSERT_TRUE(app.waitUntil([&] { return model.selectedTab() && model.selectedTab()->conversationID == "c-tap-1"; }));
  const int before = model.tabCount();
  const QUuid chat = *model.selection();

  const auto tap = [&] {
    orvek::uitest::appServices().notifications().post(orvek::AppDelegate::openTerminalSessionNotification(), nullptr,
                                                      {{"vmName", alpha}, {"session", std::string("build")}});
  };
  const auto showsSession = [&] {
    const auto tab = model.selectedTab();
    return tab && tab->kind == orvek::TabKind::terminal && tab->vmName == alpha && tab->terminalSession == "build";
  };
  tap();
  ASSERT_TRUE(app.waitUntil(showsSession)) << model.tabCount();
  EXPECT_EQ(model.tabCount(), before + 1);
  const QUuid terminal = *model.selection();
  const auto ids = idsOf(model);
  const auto chatAt = std::find(ids.begin(), ids.end(), chat);
  ASSERT_NE(chatAt, ids.end());
  ASSERT_NE(chatAt + 1, ids.end());
  EXPECT_EQ(*(chatAt + 1), terminal);
  for (const auto& tab : model.tabs()) {
    if (tab.id == chat) {
      EXPECT_EQ(tab.conversationID, "c-tap-1");
    }
  }

  // A second tap while the chat is selected goes back to the session's tab instead of opening another.
  model.select(chat);
  tap();
  ASSERT_TRUE(app.waitUntil([&] { return model.selection() == terminal; }));
  EXPECT_EQ(model.tabCount(), before + 1);
}

}  // namespace

// A web tab whose VM screen is switched to another mode by its own mode buttons names what it shows now, not the
// kind it was opened as.
TEST_F(TabsUITest, ATabsTitleFollowsTheModeItsVMScreenShows) {
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
  app.window().resize(1440, 860);
  TabsModel& model = *tabstripui::tabs();
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  // The strip shows its chips once the window holds two tabs.
  model.openInNewTab(tabstripui::chatTab(alpha, "c-atlas", "Plans for atlas"));
  Tab web;
  web.id = QUuid::createUuid();
  web.vmName = alpha;
  web.kind = orvek::TabKind::web;
  model.openInNewTab(web);
  ASSERT_NE(model.selectedTab(), std::nullopt);
  web.id = model.selectedTab()->id;
  auto chipTitle = [&] { return shownChipTitle(app, web.id); };
  orvek::VMDetailView* screen = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    screen = shownScreen(app, alpha);
    return screen && screen->model().mode() == orvek::VMMode::web && !chipTitle().empty();
  })) << "screen " << (screen != nullptr) << ", chip \"" << chipTitle() << "\"";
  EXPECT_EQ(chipTitle(), "Web \u2014 " + alpha);
  for (const auto& [mode, title] : {std::pair{orvek::VMMode::info, "VM Info \u2014 " + alpha},
                                    std::pair{orvek::VMMode::web, "Web \u2014 " + alpha}}) {
    ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(mode))));
    ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == mode; }));
    EXPECT_TRUE(app.waitUntil([&] { return chipTitle() == title; })) << chipTitle();
  }
  // The command palette's entry for the tab says the same.
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(orvek::VMMode::info))));
  ASSERT_TRUE(app.waitUntil([&] { return chipTitle() == "VM Info \u2014 " + alpha; }));
  {
    auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
    auto* feed = root && root->homeFeed() ? root->homeFeed()->findChild<orvek::HomeFeedView*>() : nullptr;
    ASSERT_NE(feed, nullptr);
    const auto chat = model.tabs().front().id;
    model.select(chat);
    app.settle();
    std::string entry;
    for (const auto& item : feed->model().paletteBaseItems()) {
      if (item.id == "tab-" + orvek::tabIDString(web.id)) entry = item.title;
    }
    EXPECT_EQ(entry, "Tab: VM Info \u2014 " + alpha);
    model.select(web.id);
    ASSERT_TRUE(app.waitUntil([&] {
      screen = shownScreen(app, alpha);
      return model.selection() == web.id && screen != nullptr;
    }));
    app.settle();
  }
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(orvek::VMMode::chat))));
  ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == orvek::VMMode::chat; }));
  app.settle();
  EXPECT_EQ(chipTitle().find("Web"), std::string::npos) << chipTitle();
  EXPECT_EQ(model.selectedTab()->id, web.id) << "the same tab, showing another mode";
  app.savePicture("tabs-title-follows-mode", QStringLiteral("tab-strip-row"));
}

// A terminal tab whose VM screen is switched to its chat by the mode menu of a narrow bar is named after the
// conversation the chat shows, as the window title is, and carries the chat's symbol in the All Tabs menu.
TEST_F(TabsUITest, ATerminalTabSwitchedToItsChatIsNamedAfterTheConversation) {
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
  app.window().resize(900, 700);
  TabsModel& model = *tabstripui::tabs();
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  model.openInNewTab(tabstripui::chatTab(alpha, "c-atlas", "Plans for atlas"));
  Tab terminal;
  terminal.id = QUuid::createUuid();
  terminal.vmName = alpha;
  terminal.kind = orvek::TabKind::terminal;
  model.openInNewTab(terminal);
  terminal.id = model.selectedTab()->id;
  auto chipTitle = [&] { return shownChipTitle(app, terminal.id); };
  orvek::VMDetailView* screen = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    screen = shownScreen(app, alpha);
    return screen && screen->model().mode() == orvek::VMMode::terminal && !chipTitle().empty();
  }));
  // The narrow bar folds its mode buttons into the mode menu: Chat is chosen there.
  const QString chatName = QString::fromLatin1(orvek::VMDetailView::modeObjectName(orvek::VMMode::chat));
  QAction* chatItem = screen->findChild<QAction*>(chatName + QStringLiteral("-item"));
  ASSERT_NE(chatItem, nullptr);
  chatItem->trigger();
  ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == orvek::VMMode::chat; }));
  // The window title names the conversation the chat shows; the chip says the same.
  std::string windowTitle;
  EXPECT_TRUE(app.waitUntil([&] {
    windowTitle = app.window().windowTitle().toStdString();
    const std::string chip = chipTitle();
    return !chip.empty() && windowTitle != "Orvek" && windowTitle.starts_with(chip) &&
           chip.find("\u2014") == std::string::npos;
  })) << "the chip reads \"" << chipTitle() << "\" under the window title \"" << windowTitle << "\"";
  // The All Tabs menu lists the tab with the chat's symbol.
  auto* overflow = tabstripui::strip(app)->findChild<QToolButton*>(QStringLiteral("mac-tab-overflow"));
  ASSERT_NE(overflow, nullptr);
  if (!overflow->isVisible()) overflow->show();
  overflow->click();
  auto* menu = tabstripui::strip(app)->findChild<QMenu*>(QStringLiteral("mac-tab-overflow-menu"));
  ASSERT_TRUE(menu && app.waitUntil([&] { return menu->isVisible(); }));
  QAction* entry = menu->findChild<QAction*>(QString::fromStdString("mac-tab-overflow-" + orvek::tabIDString(terminal.id)));
  ASSERT_NE(entry, nullptr);
  const QImage shown = entry->icon().pixmap(16, 16).toImage();
  EXPECT_TRUE(shown == orvek::Icons::icon("bubble.left").pixmap(16, 16).toImage()) << "the tab shows another symbol";
  EXPECT_FALSE(shown == orvek::Icons::icon("apple.terminal").pixmap(16, 16).toImage())
      << "the tab keeps the terminal's symbol";
  menu->close();
  app.savePicture("tabs-terminal-tab-shows-its-chat", QStringLiteral("tab-strip-row"));
}

namespace {

// Catches the picture of a drag started from the watched widget: the drag object is its child, and its pixmap is
// read when the object is about to be deleted (after the drag ended).
class DragPictureCatcher : public QObject {
 public:
  QPixmap picture;
  bool seen = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded) {
      static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
    } else if (event->type() == QEvent::DeferredDelete) {
      if (auto* drag = qobject_cast<QDrag*>(watched); drag != nullptr && !seen) {
        picture = drag->pixmap();
        seen = true;
      }
    }
    return false;
  }
};

// The picture under the pointer while a chip is dragged: the capsule in the window's own strip colour with a thin
// outline in the text colour, drawn afresh (not a copy of the chip as the row shows it), in both palettes.
TEST_F(TabsUITest, DraggedChipShowsItsOwnCapsule) {
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
  app.window().resize(1440, 860);
  app.window().activateWindow();
  TabsModel& model = *tabstripui::tabs();
  model.openInNewTab(tabstripui::chatTab(orvek::uitest::fixtureEnv().alphaVMName(), "c-drag-1", "Drag"));
  model.openInNewTab(tabstripui::chatTab(orvek::uitest::fixtureEnv().betaVMName(), "c-drag-2", "Other"));
  const QUuid dragged = idsOf(model)[idsOf(model).size() - 2];
  const QString chipName = QString::fromStdString("mac-tab-" + orvek::tabIDString(dragged));
  ASSERT_TRUE(
      app.waitUntil([&] { return tabstripui::strip(app) && tabstripui::strip(app)->findChild<QWidget*>(chipName); }));
  const QPalette before = QApplication::palette();

  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    SCOPED_TRACE(scheme == orvek::ColorScheme::dark ? "dark" : "light");
    const QPalette palette = orvek::paletteFor(scheme);
    QApplication::setPalette(palette);
    app.settle();
    QWidget* chip = nullptr;
    for (QWidget* w : tabstripui::strip(app)->findChildren<QWidget*>(chipName)) {
      if (w->isVisible()) chip = w;
    }
    ASSERT_NE(chip, nullptr);
    QWindow* window = app.window().windowHandle();
    const QPoint press = chip->mapTo(&app.window(), QPoint(chip->width() / 4, chip->height() / 2));
    // The drop lands where the drag began, which leaves the tabs as they are.
    QCursor::setPos(chip->mapToGlobal(QPoint(2, chip->height() / 2)));

    // The drag's picture, read from the drag object before it goes (whether or not the platform ran a session).
    DragPictureCatcher catcher;
    chip->installEventFilter(&catcher);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, press);
    QTest::mouseMove(window, press + QPoint(8, 0));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, press + QPoint(8, 0));
    const QPixmap& image = catcher.picture;
    const bool& seen = catcher.seen;
    ASSERT_TRUE(app.waitUntil([&] { return seen; }, platform::seconds(5)));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.deviceIndependentSize().toSize(), chip->size());
    EXPECT_FALSE(model.draggedTab().has_value());

    const QImage pixels = image.toImage().convertToFormat(QImage::Format_ARGB32);
    const double ratio = image.devicePixelRatio();
    const auto at = [&](double x, double y) {
      return pixels.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
    };
    const auto near = [](const QColor& a, const QColor& b, int tolerance) {
      return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
             std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
    };
    const QColor fill = scheme == orvek::ColorScheme::dark ? QColor::fromRgbF(0.2f, 0.192f, 0.188f) : QColor(Qt::white);
    const QColor primary = palette.color(QPalette::WindowText);
    const double h = image.deviceIndependentSize().height();
    const double w = image.deviceIndependentSize().width();
    // Inside the capsule, left of the title: the fill.
    const QColor inside = at(h * 0.6, h / 2);
    EXPECT_TRUE(near(inside, fill, 3)) << inside.name(QColor::HexArgb).toStdString();
    // The top edge halfway along: the outline, the text colour at 0.15 over the fill.
    const QColor edge = at(w / 2, 0);
    const QColor outline = QColor::fromRgbF(static_cast<float>(fill.redF() * 0.85 + primary.redF() * 0.15),
                                            static_cast<float>(fill.greenF() * 0.85 + primary.greenF() * 0.15),
                                            static_cast<float>(fill.blueF() * 0.85 + primary.blueF() * 0.15));
    EXPECT_TRUE(near(edge, outline, 12)) << edge.name(QColor::HexArgb).toStdString() << " vs "
                                         << outline.name(QColor::HexArgb).toStdString();
    // Outside the round ends: nothing.
    EXPECT_LT(at(0, 0).alpha(), 40);
    EXPECT_LT(at(w - 1, h - 1).alpha(), 40);
    // The title is drawn in the text colour: some pixel in the middle leans towards it.
    bool titleSeen = false;
    for (int x = static_cast<int>(w * 0.3); x < static_cast<int>(w * 0.7) && !titleSeen; ++x) {
      const QColor c = at(x, h / 2);
      titleSeen = std::abs(c.lightness() - fill.lightness()) > 60;
    }
    EXPECT_TRUE(titleSeen);
    image.save(QString::fromStdString(
        (orvek::uitest::picturesFolder() / (std::string("tab-drag-image-") + (scheme == orvek::ColorScheme::dark ? "dark" : "light") + ".png"))
            .string()));
  }
  QApplication::setPalette(before);
  app.settle();
}

}  // namespace

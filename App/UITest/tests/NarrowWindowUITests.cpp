// The app in a small window (740 × 480, the smallest it opens at, and a split view at a bigger text size): every tab
// of the strip can be reached, titles that do not fit are cut with "…" and read whole in their tooltip, and the
// shortcut labels shown while Ctrl is held neither cover one another nor leave the window, and go away while a
// dialog stands over the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <optional>
#include <string>
#include <vector>

#include "App/Commands/ShortcutHintOverlay.h"
#include "App/Commands/TextSize.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/HomeFeed/HomeFeedRename.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Look/EllipsisLabel.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Root/ContentView.h"
#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "App/Tabs/TabStripWidget.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "TabStripUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::TabsModel;
using orvek::uitest::UITestDriver;

class NarrowWindowUITest : public ::testing::Test {
 protected:
  void TearDown() override {
    orvek::uitest::appServices().defaults().removeObject(orvek::TextSize::settingKey);
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
  }
  // Opens three chat tabs with titles longer than a narrow chip holds; their ids in strip order.
  std::vector<QUuid> openThreeTabs(UITestDriver& app) {
    TabsModel& model = *tabstripui::tabs();
    const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
    const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
    model.openInNewTab(tabstripui::chatTab(alpha, "c-narrow-1", "Plans for the atlas release"));
    model.openInNewTab(tabstripui::chatTab(beta, "c-narrow-2", "Release checklist for spring"));
    model.openInNewTab(tabstripui::chatTab(alpha, "c-narrow-3", "Flaky test hunt in the parser"));
    std::vector<QUuid> ids;
    for (const auto& tab : model.tabs()) ids.push_back(tab.id);
    app.waitUntil([&] {
      for (const auto& id : ids) {
        if (!tabstripui::chip(app, id)) return false;
      }
      return true;
    });
    return ids;
  }

  orvek::uitest::FixtureLaunch launch_;
};

// Every shown one-line label in `root` whose text is wider than the label and does not end in "…": a title cut
// mid-word with nothing to say so.
std::vector<std::string> labelsCutWithoutEllipsis(QWidget* root) {
  std::vector<std::string> cut;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull()) continue;
    if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) continue;
    if (label->visibleRegion().isEmpty()) continue;
    const int needs = label->fontMetrics().horizontalAdvance(label->text());
    const int room = label->contentsRect().width() - 2 * label->margin();
    if (needs > room + 1 && !label->text().endsWith(QChar(0x2026))) {
      cut.push_back(label->objectName().toStdString() + " \"" + label->text().toStdString() + "\" needs " +
                    std::to_string(needs) + " in " + std::to_string(room));
    }
  }
  return cut;
}

// At 740 × 480 the three chips do not fit: the strip offers a menu of every tab, the menu's last entry brings the
// third tab forward with its chip scrolled whole into the track, and stepping through the tabs by key reveals each.
TEST_F(NarrowWindowUITest, EveryTabIsReachableInANarrowWindow) {
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
  app.window().resize(740, 480);
  const auto ids = openThreeTabs(app);
  ASSERT_EQ(ids.size(), 3u);
  TabsModel& model = *tabstripui::tabs();
  model.select(ids[0]);
  app.settle();
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::chipShowsWhole(app, ids[0]); }));
  ASSERT_FALSE(tabstripui::chipShowsWhole(app, ids[2]))
      << "the three chips fit: the window is not narrow enough to test";
  homefeedui::saveSettledPalettePictures(app, &app.window(), "narrow-tabs-740x480");

  auto* overflow = app.find<QToolButton>(QStringLiteral("mac-tab-overflow"));
  ASSERT_NE(overflow, nullptr) << "nothing in the strip reaches the tabs that do not fit";
  ASSERT_TRUE(overflow->isVisible());
  EXPECT_EQ(overflow->focusPolicy() & Qt::TabFocus, Qt::TabFocus) << "the menu of tabs is out of the keyboard's reach";
  const QRect onStrip(overflow->mapTo(tabstripui::strip(app), QPoint(0, 0)), overflow->size());
  EXPECT_TRUE(tabstripui::strip(app)->rect().contains(onStrip)) << homefeedui::rectText(onStrip);
  auto* menu = app.find<QMenu>(QStringLiteral("mac-tab-overflow-menu"));
  ASSERT_NE(menu, nullptr);
  // Reached by Tab, opened with Space.
  app.window().activateWindow();
  overflow->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(app.waitUntil([&] { return overflow->hasFocus(); }));
  QTest::keyClick(overflow, Qt::Key_Space);
  ASSERT_TRUE(app.waitUntil([&] { return menu->isVisible() && menu->actions().size() == 3; }))
      << menu->actions().size() << " entries";
  // One entry per tab, in strip order, titled as its chip: the VM's emoji, then the title.
  ASSERT_EQ(menu->actions().size(), static_cast<qsizetype>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const QString title = menu->actions()[static_cast<qsizetype>(i)]->text().section(QLatin1Char('\t'), 0, 0);
    const QString chipTitle = tabstripui::chip(app, ids[i])->accessibleName();
    EXPECT_TRUE(title.endsWith(QStringLiteral(" ") + chipTitle)) << title.toStdString() << " for " << chipTitle.toStdString();
    EXPECT_NE(title, chipTitle) << "no emoji before " << chipTitle.toStdString();
  }
  EXPECT_TRUE(menu->actions()[0]->isChecked()) << "the selected tab is marked";
  homefeedui::savePicture(menu, "narrow-tabs-menu");
  menu->actions()[2]->trigger();
  menu->hide();
  EXPECT_EQ(model.selection(), ids[2]);
  EXPECT_TRUE(app.waitUntil([&] { return tabstripui::chipShowsWhole(app, ids[2]); }))
      << "the third chip stays out of sight";
  app.savePicture("narrow-tabs-third");

  // The tab keys step through all three, each chip coming into sight as its tab is selected.
  QWindow* window = app.window().windowHandle();
  app.window().activateWindow();
  ASSERT_TRUE(app.waitUntil([&] { return QGuiApplication::focusWindow() == window; }));
  for (const std::size_t next : {std::size_t(0), std::size_t(1), std::size_t(2)}) {
    QTest::keyClick(window, Qt::Key_BracketRight, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model.selection(), ids[next]);
    EXPECT_TRUE(app.waitUntil([&] { return tabstripui::chipShowsWhole(app, ids[next]); })) << "chip " << next;
  }
  // Wide again, the chips fit and the menu goes.
  app.window().resize(1440, 860);
  EXPECT_TRUE(app.waitUntil([&] { return !overflow->isVisible(); }));
}

// A conversation's title longer than the bar holds reads cut with "…" at 740 × 480 and in a split view at the next
// bigger text size, never cut mid-word without it; its tooltip has it whole.
TEST_F(NarrowWindowUITest, TitlesThatDoNotFitAreCutWithAnEllipsis) {
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
  app.window().resize(740, 480);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  QString longTitle = QStringLiteral("Release checklist for the spring launch of the parser rewrite");
  ASSERT_TRUE(homefeedui::renameFromSidebar(app, feed, "conv-alpha-2", longTitle));
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::visibleChannel(app, "conv-alpha-2") != nullptr; }));
  TabsModel& model = *tabstripui::tabs();
  const auto check = [&](const std::string& where) {
    app.settle();
    const auto cut = labelsCutWithoutEllipsis(&app.window());
    for (const auto& line : cut) ADD_FAILURE() << where << ": " << line;
    // The bars' titles: whole, or cut with "…" and whole in the tooltip; the renamed one is among them.
    int renamedShown = 0;
    for (auto* title : app.window().findChildren<QLabel*>(QStringLiteral("mac-detail-title"))) {
      if (!title->isVisible() || title->visibleRegion().isEmpty()) continue;
      auto* elided = dynamic_cast<orvek::EllipsisLabel*>(title);
      ASSERT_NE(elided, nullptr) << where;
      renamedShown += elided->fullText() == longTitle ? 1 : 0;
      if (title->text() == elided->fullText()) continue;  // shown whole (the check above has it fit)
      EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << where << ": \"" << title->text().toStdString() << "\"";
      EXPECT_GT(title->text().size(), 1) << where << ": the title reads \"…\" alone";
      EXPECT_EQ(title->toolTip(), elided->fullText()) << where;
    }
    EXPECT_EQ(renamedShown, 1) << where << ": the renamed conversation's title is not shown";
  };
  ASSERT_TRUE(app.waitUntil([&] {
    for (auto* title : app.window().findChildren<QLabel*>(QStringLiteral("mac-detail-title"))) {
      // The conversation takes the name as its slug.
      const QString whole = title->accessibleName().isEmpty() ? title->text() : title->accessibleName();
      if (title->isVisible() && whole.startsWith(QStringLiteral("release-checklist"))) {
        longTitle = whole;
        return true;
      }
    }
    return false;
  })) << "the bar never showed the new name: " << [&] {
    std::string shown;
    for (auto* title : app.window().findChildren<QLabel*>(QStringLiteral("mac-detail-title"))) {
      shown += "\"" + title->accessibleName().toStdString() + "\"" + (title->isVisible() ? " (shown) " : " ");
    }
    return shown;
  }();
  check("740x480");
  homefeedui::saveSettledPalettePictures(app, &app.window(), "narrow-title-740x480");

  // Beside another conversation, one text size up, in a window wide enough for both panes.
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-beta-1"));
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::visibleChannel(app, "conv-beta-1") != nullptr; }));
  std::optional<QUuid> renamed;
  std::optional<QUuid> other;
  for (const auto& tab : model.tabs()) {
    if (tab.conversationID == "conv-alpha-2") renamed = tab.id;
    if (tab.conversationID == "conv-beta-1") other = tab.id;
  }
  if (!renamed) {
    model.openInNewTab(tabstripui::chatTab(orvek::uitest::fixtureEnv().alphaVMName(), "conv-alpha-2", ""));
    renamed = model.selectedTab()->id;
  }
  ASSERT_TRUE(renamed && other && *renamed != *other);
  // The renamed one selected: a window too narrow for both panes shows it alone.
  model.select(*renamed);
  model.showBeside(*renamed, *other);
  orvek::uitest::appServices().defaults().set(orvek::TextSize::settingKey, orvek::TextSize::bigger(1.0));
  ASSERT_TRUE(app.waitUntil([&] { return model.selectedSplit().has_value(); }));
  for (const QSize size : {QSize(1280, 800), QSize(1100, 700), QSize(900, 700), QSize(740, 480)}) {
    app.window().resize(size);
    check("split, bigger text, " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
  }
  app.window().resize(1280, 800);
  app.settle();
  homefeedui::saveSettledPalettePictures(app, &app.window(), "narrow-title-split-bigger-1280x800");
  homefeedui::saveWindowSizePictures(app, "narrow-title-split-bigger");
}

// The labels shown while Ctrl is held, at every window size looked at: none covers another, each shows its whole
// text inside the window's content.
::testing::AssertionResult hintLabelsLaidOut(orvek::ShortcutHintOverlay& overlay, QWidget* host) {
  const auto labels = overlay.labels();
  if (labels.empty()) return ::testing::AssertionFailure() << "no labels shown";
  // No label of an earlier showing lingers on screen.
  int shown = 0;
  for (QLabel* label : host->findChildren<QLabel*>(QStringLiteral("shortcut-hint"))) shown += label->isVisible() ? 1 : 0;
  if (shown != static_cast<int>(labels.size())) {
    return ::testing::AssertionFailure() << shown << " labels on screen for " << labels.size() << " controls";
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    QLabel* a = labels[i];
    if (!host->rect().contains(a->geometry())) {
      return ::testing::AssertionFailure()
             << "\"" << a->text().toStdString() << "\" at " << homefeedui::rectText(a->geometry())
             << " leaves the window's content " << homefeedui::rectText(host->rect());
    }
    const int needs = a->fontMetrics().horizontalAdvance(a->text());
    if (a->contentsRect().width() < needs) {
      return ::testing::AssertionFailure() << "\"" << a->text().toStdString() << "\" needs " << needs << " in "
                                           << a->contentsRect().width();
    }
    // It hangs under (or over) a control with its text that shows there, not one hidden behind another page.
    bool owned = false;
    for (QWidget* control : host->findChildren<QWidget*>()) {
      if (!control->isVisible() || control->property(orvek::kShortcutHintProperty).toString() != a->text()) continue;
      const QRect rect(control->mapTo(host, QPoint(0, 0)), control->size());
      QWidget* at = host->childAt(rect.center());
      const bool shown = at == control || control->isAncestorOf(at);
      if (shown && rect.left() < a->geometry().right() && a->geometry().left() < rect.right()) owned = true;
    }
    if (!owned) {
      return ::testing::AssertionFailure() << "\"" << a->text().toStdString() << "\" at "
                                           << homefeedui::rectText(a->geometry()) << " labels no control shown there";
    }
    for (std::size_t j = i + 1; j < labels.size(); ++j) {
      if (a->geometry().intersects(labels[j]->geometry())) {
        return ::testing::AssertionFailure()
               << "\"" << a->text().toStdString() << "\" at " << homefeedui::rectText(a->geometry()) << " covers \""
               << labels[j]->text().toStdString() << "\" at " << homefeedui::rectText(labels[j]->geometry());
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(NarrowWindowUITest, ShortcutLabelsNeitherOverlapNorOutstayADialog) {
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
  ASSERT_NE(homefeedui::startComposerRecording(app, "conv-alpha-2"), nullptr);
  auto* recorder = orvek::uitest::appServices().recording.composerRecorder;
  orvek::MainWindow* main = tabstripui::mainWindow();
  auto* overlay = app.window().findChild<orvek::ShortcutHintOverlay*>();
  ASSERT_NE(overlay, nullptr);
  QWidget* host = app.window().centralWidget();
  app.window().activateWindow();
  QWindow* window = app.window().windowHandle();
  ASSERT_TRUE(app.waitUntil([&] { return QGuiApplication::focusWindow() == window; }));

  for (const QSize size : {QSize(740, 480), QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    app.settle();
    QTest::keyPress(window, Qt::Key_Control, Qt::ControlModifier);
    ASSERT_TRUE(app.waitUntil([&] { return main->hints().visible.peek() && !overlay->labels().empty(); }));
    const std::string name = "narrow-hints-" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    EXPECT_TRUE(hintLabelsLaidOut(*overlay, host)) << name;
    homefeedui::saveSettledPalettePictures(app, &app.window(), name);
    QTest::keyRelease(window, Qt::Key_Control, Qt::NoModifier);
    ASSERT_TRUE(app.waitUntil([&] { return !main->hints().visible.peek() && overlay->labels().empty(); }));
  }

  // Ctrl held, then Ctrl+Q: the quit question comes up over the window and the labels go while it stands.
  app.window().resize(740, 480);
  app.settle();
  QTest::keyPress(window, Qt::Key_Control, Qt::ControlModifier);
  ASSERT_TRUE(app.waitUntil([&] { return main->hints().visible.peek() && !overlay->labels().empty(); }));
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::tabs()->showsNumberHints(); }));
  QTest::keyPress(window, Qt::Key_Q, Qt::ControlModifier);
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    alert = app.find<QMessageBox>(QStringLiteral("quit-recording-alert"));
    return alert && alert->isVisible();
  }));
  EXPECT_TRUE(app.waitUntil([&] { return !main->hints().visible.peek() && overlay->labels().empty(); }))
      << overlay->labels().size() << " labels stay up behind the quit question";
  EXPECT_FALSE(tabstripui::tabs()->showsNumberHints()) << "the chips' numbers stay up behind the quit question";
  // Still held while the question stands: nothing comes back.
  app.waitUntil([] { return false; }, platform::seconds(1));
  EXPECT_TRUE(overlay->labels().empty());
  app.savePicture("narrow-hints-quit-question");
  for (auto* button : alert->buttons()) {
    if (button->text() == QStringLiteral("Cancel")) button->click();
  }
  // Back in the window with Ctrl still held, the labels come back; released, they go.
  app.window().activateWindow();
  ASSERT_TRUE(app.waitUntil([&] { return QGuiApplication::focusWindow() == window; }));
  EXPECT_TRUE(app.waitUntil([&] { return main->hints().visible.peek() && !overlay->labels().empty(); }))
      << "Ctrl still held, back in the window: no labels";
  QTest::keyRelease(window, Qt::Key_Control, Qt::NoModifier);
  EXPECT_TRUE(app.waitUntil([&] { return overlay->labels().empty(); }));
  recorder->discard(recorder->recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
}

}  // namespace

// Several new chats, each on its VM, in a window too narrow for their chips: the menu of every tab tells them apart
// as the chips do, by their VM's emoji, and names the VM where titles repeat.
TEST_F(NarrowWindowUITest, TheMenuOfEveryTabTellsNewChatsApart) {
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
  app.window().resize(740, 480);
  TabsModel& model = *tabstripui::tabs();
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  for (const std::string& vm : {alpha, beta, alpha, beta}) {
    orvek::Tab tab = tabstripui::chatTab(vm, "", "New Chat");
    tab.conversationID = std::nullopt;
    model.openInNewTab(tab);
  }
  // The new chats' tabs as the strip holds them, one per VM first.
  std::vector<QUuid> ids;
  for (const std::string& vm : {alpha, beta}) {
    for (const auto& tab : model.tabs()) {
      if (tab.vmName == vm && !tab.conversationID && tab.kind == orvek::TabKind::chat) {
        ids.push_back(tab.id);
        break;
      }
    }
  }
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_TRUE(app.waitUntil([&] {
    return std::all_of(ids.begin(), ids.end(), [&](const QUuid& id) { return tabstripui::chip(app, id) != nullptr; });
  }));
  app.settle();
  auto* overflow = app.find<QToolButton>(QStringLiteral("mac-tab-overflow"));
  ASSERT_NE(overflow, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return overflow->isVisible(); }));
  QTest::mouseClick(overflow, Qt::LeftButton);
  auto* menu = app.find<QMenu>(QStringLiteral("mac-tab-overflow-menu"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return menu->isVisible(); }));
  std::map<QUuid, QString> entryOf;
  for (QAction* action : menu->actions()) {
    for (const QUuid& id : ids) {
      if (action->objectName() == QString::fromStdString("mac-tab-overflow-" + orvek::tabIDString(id))) {
        entryOf[id] = action->text();
      }
    }
  }
  ASSERT_EQ(entryOf.size(), ids.size());
  EXPECT_NE(entryOf[ids[0]], entryOf[ids[1]]) << "two entries read the same: " << entryOf[ids[0]].toStdString();
  const QList<QAction*> entries = menu->actions();
  for (QAction* action : entries) {
    const int same = static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                                     [&](QAction* other) { return other->text() == action->text(); }));
    EXPECT_EQ(same, 1) << action->text().toStdString() << " stands " << same << " times";
  }
  homefeedui::savePicture(menu, "narrow-tabs-menu-new-chats");
  menu->hide();
}

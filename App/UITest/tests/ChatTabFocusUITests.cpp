// Choosing a chat tab gives its composer the keyboard, in fixture mode: a click on the tab's chip in the strip, and
// the tab keys (Ctrl+digit), each leave the keyboard in the composer of the chat that comes on screen, ready to type,
// wherever it was before (the sidebar's list here).

#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <string>

#include "App/Composer/ComposerTextEditor.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "TabStripUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class ChatTabFocusUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// Whether the keyboard is in the composer of the shown screen of `conversation`.
bool composerHasKeyboard(UITestDriver& app, const std::string& conversation) {
  auto* channel = homefeedui::visibleChannel(app, conversation);
  QWidget* focused = QApplication::focusWidget();
  if (!channel || !focused || !focused->isVisible()) return false;
  for (auto* editor : channel->findChildren<orvek::ComposerTextEditor*>()) {
    if (editor->isVisible() && (focused == editor || editor->isAncestorOf(focused))) return true;
  }
  return false;
}

TEST_F(ChatTabFocusUITest, ChoosingAChatTabPutsTheKeyboardInItsComposer) {
  UITestDriver app;
  app.window().resize(1200, 760);
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
  orvek::TabsModel& tabs = *tabstripui::tabs();
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  tabs.openInNewTab(tabstripui::chatTab(alpha, "conv-alpha-1", "First"));
  tabs.openInNewTab(tabstripui::chatTab(beta, "conv-beta-1", "Second"));
  // The tabs as the model keeps them (it gives an opened tab an id of its own).
  auto tabOf = [&](const std::string& conversation) {
    for (const auto& tab : tabs.tabs()) {
      if (tab.conversationID == conversation) return tab;
    }
    return orvek::Tab{};
  };
  const orvek::Tab first = tabOf("conv-alpha-1");
  const orvek::Tab second = tabOf("conv-beta-1");
  ASSERT_FALSE(first.id.isNull());
  ASSERT_FALSE(second.id.isNull());
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::visibleChannel(app, "conv-beta-1") != nullptr; }));
  app.window().activateWindow();
  QWindow* window = app.window().windowHandle();
  ASSERT_TRUE(app.waitUntil([&] { return QGuiApplication::focusWindow() == window; }));

  // The keyboard is in the sidebar's list, away from every composer.
  auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  ASSERT_NE(list, nullptr);
  list->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(app.waitUntil([&] { return list->hasFocus(); }));

  // A click on the first tab's chip.
  QWidget* chip = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (chip = tabstripui::chip(app, first.id)) != nullptr; }));
  QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
  ASSERT_TRUE(app.waitUntil([&] { return tabs.selection() == first.id; }));
  EXPECT_TRUE(app.waitUntil([&] { return composerHasKeyboard(app, "conv-alpha-1"); }))
      << "after the click on its tab, the keyboard is in "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");

  // The tab key of the second tab (Ctrl and its place), from the list again.
  list->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(app.waitUntil([&] { return list->hasFocus(); }));
  int place = 0;
  for (const auto& tab : tabs.tabs()) {
    ++place;
    if (tab.id == second.id) break;
  }
  ASSERT_LE(place, 8);
  QTest::keyClick(window, static_cast<Qt::Key>(Qt::Key_0 + place), Qt::ControlModifier);
  ASSERT_TRUE(app.waitUntil([&] { return tabs.selection() == second.id; }));
  EXPECT_TRUE(app.waitUntil([&] { return composerHasKeyboard(app, "conv-beta-1"); }))
      << "after its tab key, the keyboard is in "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
}

}  // namespace

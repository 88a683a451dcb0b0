#include <gtest/gtest.h>

#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarRowWidgets.h"
#include "HomeFeedSidebarScreens.h"
#include "Platform/Scheduler.h"

namespace orvek {
namespace {


RecentFeedItem viewConv(const std::string& id, const std::string& vm, const std::string& title) {
  RecentConversation c;
  c.conversationID = id;
  c.vmName = vm;
  c.title = title;
  c.snippet = "Last words of " + title;
  return RecentFeedItem::conversation(c);
}

TEST(HomeFeedSidebarListWidget, PaintsRowsNamesThemAndReportsClicksWithModifiers) {
  sidebartest::useFusion();
  HomeFeedSidebarListView list(platform::Scheduler::real());
  list.resize(280, 420);
  SidebarListInputs in;
  RecentVM vm;
  vm.vmName = "build-box";
  in.items = {RecentFeedItem::vm(vm), viewConv("c1", "build-box", "Fix the release build"),
              viewConv("c2", "web", "Tidy the landing page")};
  in.refreshErrorLabels = {"other@example.com"};
  in.chatsFor = [](const std::string& name) -> std::optional<VMChatsShown> {
    if (name != "build-box") return std::nullopt;
    RecentConversation chat;
    chat.conversationID = "k1";
    chat.vmName = name;
    chat.title = "Older chat on the box";
    return VMChatsShown{{chat}, true};
  };
  int retries = 0;
  list.makeRowWidget = [&](const SidebarRow& row) -> QWidget* {
    if (row.kind == SidebarRow::Kind::refreshError) {
      return new HomeFeedSidebarRefreshErrorView(row.names, [&] { ++retries; });
    }
    return nullptr;
  };
  std::vector<std::string> clicks;
  list.onActivate = [&](const SidebarRow& row, const RecentFeedItem* item, Qt::KeyboardModifiers modifiers) {
    clicks.push_back(row.key + (item ? "+item" : "") + (modifiers.testFlag(Qt::ControlModifier) ? "+cmd" : ""));
  };
  list.setContent(buildSidebarList(std::move(in)));
  list.show();

  EXPECT_EQ(list.rowNamed("home-row-vm-build-box"), 1);
  EXPECT_EQ(list.rowNamed("home-vm-chat-k1"), 2);
  EXPECT_EQ(list.rowNamed("home-vm-more-chats-build-box"), 3);
  EXPECT_EQ(list.rowNamed("conversation-row-0"), 4);
  EXPECT_EQ(list.rowNamed("home-row-conv-c2"), 5);

  list.activateRow(list.rowNamed("conversation-row-0"), Qt::ControlModifier);
  list.activateRow(list.rowNamed("home-vm-more-chats-build-box"));
  EXPECT_EQ(clicks, (std::vector<std::string>{"conv:build-box|c1+item+cmd", "more:build-box"}));

  auto* retry = list.findChild<QPushButton*>("home-accounts-refresh-retry");
  ASSERT_NE(retry, nullptr);
  retry->click();
  EXPECT_EQ(retries, 1);
  EXPECT_FALSE(sidebartest::saveSidebarScreen(list, "home-sidebar-list").isEmpty());
}

TEST(HomeFeedSidebarListWidget, EmptyStatesRender) {
  sidebartest::useFusion();
  struct Case {
    SidebarStateInputs in;
    const char* screen;
    const char* button;
  };
  SidebarStateInputs failed;
  failed.error = "The service did not answer.";
  SidebarStateInputs searching;
  searching.serverSearchPending = {"alpha", "beta", "gamma", "delta"};
  SidebarStateInputs none;
  none.searchQuery = "zzz";
  const Case cases[] = {{failed, "home-sidebar-state-error", "home-error-retry"},
                        {searching, "home-sidebar-state-searching", ""},
                        {none, "home-sidebar-state-no-results", ""}};
  for (const auto& c : cases) {
    HomeFeedSidebarListView list(platform::Scheduler::real());
    list.resize(280, 360);
    int pressed = 0;
    list.makeRowWidget = [&](const SidebarRow& row) -> QWidget* {
      return row.kind == SidebarRow::Kind::state ? new HomeFeedSidebarStateView(row.state, [&] { ++pressed; })
                                                 : nullptr;
    };
    SidebarListInputs in;
    in.state = chooseSidebarState(c.in);
    list.setContent(buildSidebarList(std::move(in)));
    list.show();
    if (*c.button) {
      auto* button = list.findChild<QPushButton*>(c.button);
      ASSERT_NE(button, nullptr) << c.screen;
      button->click();
      EXPECT_EQ(pressed, 1);
    }
    EXPECT_FALSE(sidebartest::saveSidebarScreen(list, c.screen).isEmpty());
  }
}

}  // namespace
}  // namespace orvek

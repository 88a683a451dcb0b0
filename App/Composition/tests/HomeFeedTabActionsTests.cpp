// The tab actions the window's screens use, the open place of one action, and the deck's eviction and
// shown-conversation hooks.

#include <gtest/gtest.h>

#include "App/Conversation/ChannelViewModel.h"
#include "App/SignIn/SessionServices.h"
#include "App/Markdown/MarkdownCaches.h"
#include "HomeFeedServerSupport.h"

using namespace orvek;

namespace {

// Drives a window's tab handlers and deck hooks directly on a model, without loading a feed. Each
// test signs in, makes a model and installs the actions and hooks, which fill the workspace's
// action box and deck. The tests then call the handlers through that box and read the outcome from
// the workspace's tabs, or call the deck hooks and read it from the channel view model cache.
// Handlers take the VM or account they are not given from the selected tab, so the tests set tabs
// and selection first.
class HomeFeedTabActionsTest : public feedtest::HomeFeedFixture {
 protected:

  // The callback answers the byte length of the text and ignores its flag, so its result depends
  // on nothing but the input.
  MarkdownCaches markdownCaches{vs, [](std::string_view text, bool) { return static_cast<double>(text.size()); }};
};

}  // namespace

TEST_F(HomeFeedTabActionsTest, OpenPlaceHoldsForOneActionAndNewTabKeepsASplit) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  struct Case {
    OpenPlace before;
    OpenPlace requested;
    OpenPlace during;
  };
  // The requested place wins, with one exception: asking for a new tab while the place is already
  // split keeps the split. Asking for the current place does override a split.
  const Case cases[] = {
      {OpenPlace::current, OpenPlace::newTab, OpenPlace::newTab},
      {OpenPlace::current, OpenPlace::split, OpenPlace::split},
      {OpenPlace::split, OpenPlace::newTab, OpenPlace::split},
      {OpenPlace::split, OpenPlace::current, OpenPlace::current},
      {OpenPlace::newTab, OpenPlace::current, OpenPlace::current},
  };
  for (const Case& c : cases) {
    model->workspace().tabs().openPlace = c.before;
    std::optional<OpenPlace> seen;
    model->installTabActionsAndHooks();
    TabActions actions(model->workspace().tabActionsBox);
    // The place is read inside the action, since it is put back as soon as opening() returns; the
    // next check sees the earlier value again.
    actions.handlers().opening(c.requested, [&] { seen = actions.handlers().openPlace(); });
    EXPECT_EQ(seen, c.during);
    EXPECT_EQ(model->currentOpenPlace(), c.before);
  }
  // The place comes back even when the action throws.
  model->workspace().tabs().openPlace = OpenPlace::current;
  // The exception must also reach the caller: restoring the place does not swallow it.
  EXPECT_THROW(model->withOpenPlace(OpenPlace::split, [] { throw std::runtime_error("failed"); }), std::runtime_error);
  EXPECT_EQ(model->currentOpenPlace(), OpenPlace::current);
}

TEST_F(HomeFeedTabActionsTest, ViewerTabsTakeTheirVMAndAccountFromTheSourceTab) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->installTabActionsAndHooks();
  auto handlers = TabActions(model->workspace().tabActionsBox).handlers();
  auto& tabs = model->workspace().tabs();

  // No tabs and nothing open: an empty VM name and no account.
  handlers.openViewer(ViewedContent::html("k1"), "Report");
  ASSERT_EQ(tabs.tabCount(), 1);
  EXPECT_EQ(tabs.tabs()[0].kind, TabKind::viewer);
  EXPECT_EQ(tabs.tabs()[0].vmName, "");
  EXPECT_EQ(tabs.tabs()[0].accountID, std::nullopt);
  EXPECT_EQ(tabs.tabs()[0].title, "Report");
  EXPECT_EQ(tabs.tabs()[0].content, ViewedContent::html("k1"));

  // From a selected chat tab: its VM and account.
  Tab chat = feedtest::tabOf(TabKind::chat, "dev", "a");
  // Setting the tabs replaces the viewer opened above, and the selection makes the chat the source
  // tab. Without a selection there would be no tab to take "dev" and "a" from.
  tabs.setTabs({chat});
  tabs.setSelection(chat.id);
  handlers.openViewer(ViewedContent::remoteFile("https://example.test/f.pdf", "f.pdf"), "f.pdf");
  ASSERT_TRUE(tabs.selectedTab().has_value());
  EXPECT_EQ(tabs.selectedTab()->kind, TabKind::viewer);
  EXPECT_EQ(tabs.selectedTab()->vmName, "dev");
  EXPECT_EQ(tabs.selectedTab()->accountID, "a");
}

TEST_F(HomeFeedTabActionsTest, HandlersAddTheCurrentAccountAndReuseAShownSession) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->installTabActionsAndHooks();
  auto handlers = TabActions(model->workspace().tabActionsBox).handlers();
  auto& tabs = model->workspace().tabs();
  // The tab's account differs from the signed-in "a", so the checks below show that it comes from
  // the selected tab and not from the window.
  Tab chat = feedtest::tabOf(TabKind::chat, "dev", "acct");
  tabs.setTabs({chat});
  tabs.setSelection(chat.id);

  handlers.openWeb("dev", std::nullopt);
  ASSERT_TRUE(tabs.selectedTab().has_value());
  EXPECT_EQ(tabs.selectedTab()->kind, TabKind::web);
  EXPECT_EQ(tabs.selectedTab()->accountID, "acct");

  handlers.openTerminalSession("dev", std::string("s1"));
  // This is a copy, so its id can still be compared after other tabs are selected or opened.
  const auto terminal = tabs.selectedTab();
  ASSERT_TRUE(terminal.has_value());
  EXPECT_EQ(terminal->terminalSession, "s1");
  EXPECT_EQ(terminal->accountID, "acct");
  EXPECT_EQ(handlers.terminalSessionsInTabs("dev"), (std::vector<std::string>{"s1"}));

  // The same session again selects the tab showing it while the place is current...
  tabs.select(chat.id);
  const int count = tabs.tabCount();
  handlers.openTerminalSession("dev", std::string("s1"));
  EXPECT_EQ(tabs.tabCount(), count);
  EXPECT_EQ(tabs.selection(), terminal->id);
  // ...but opens another tab when a new tab was asked for.
  handlers.opening(OpenPlace::newTab, [&] { handlers.openTerminalSession("dev", std::string("s1")); });
  EXPECT_EQ(tabs.tabCount(), count + 1);

  // Without a session name the tab gets a salt of its own.
  handlers.openTerminalSession("dev", std::nullopt);
  ASSERT_TRUE(tabs.selectedTab()->newChatSalt.has_value());
  EXPECT_GE(*tabs.selectedTab()->newChatSalt, 1);
}

TEST_F(HomeFeedTabActionsTest, EvictingADeckPageReleasesItsModelAndItsFirstConversation) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->installTabActionsAndHooks();
  auto cache = model->channelViewModelCache();
  ASSERT_TRUE(cache);
  auto chat = ChannelViewModel::make("dev", std::nullopt, model->api(), model->syncEngine(), std::string("c1"), false,
                                     services);
  int released = 0;
  // The entry carries its own release callback, so counting its calls shows whether eviction lets
  // the model go exactly once.
  cache->byVMName()["dev"]["page-1"] = ChannelViewModelCache::Entry{chat, [&] { ++released; }};
  cache->recordInitialConversation({"dev", "page-1"}, "c1");
  // Page-2 gets a recorded conversation but no cached model, which sets up the second eviction
  // below.
  cache->recordInitialConversation({"dev", "page-2"}, "c2");
  const OpenedVMTarget target{.vmName = "dev", .accountID = std::string("a")};

  EXPECT_EQ(model->workspace().deck.shownConversation("page-1", target), "c1");
  EXPECT_EQ(model->workspace().deck.shownConversation("page-9", target), std::nullopt);

  // Evicting runs the release callback, removes the page's entry and forgets its recorded
  // conversation. If the record stayed, the page could still answer "c1" afterwards.
  model->workspace().deck.onEvict("page-1", target);
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(cache->byVMName()["dev"].empty());
  EXPECT_FALSE(cache->recordsInitialConversation({"dev", "page-1"}, "c1"));
  EXPECT_EQ(model->workspace().deck.shownConversation("page-1", target), std::nullopt);

  // A page without a cached model still forgets its first conversation.
  model->workspace().deck.onEvict("page-2", OpenedVMTarget{.vmName = "dev"});
  EXPECT_FALSE(cache->recordsInitialConversation({"dev", "page-2"}, "c2"));
  // The count stays at 1: page-2 had no model to release, and page-1 is not released a second
  // time.
  EXPECT_EQ(released, 1);
}

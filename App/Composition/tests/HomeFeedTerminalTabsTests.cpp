// The palette's terminal entries: "Terminal on <VM>" opens a new terminal tab named with a fresh session (else told
// apart by a salt), and a terminal tab's palette title is its live terminal's title, else the numbered title the tab
// model gives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/TerminalCore/SharedTerminalSessionDirectory.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

using namespace orvek;

namespace {

class HomeFeedTerminalTabs : public feedtest::HomeFeedFixture {
 protected:
  static const PaletteItem* item(const std::vector<PaletteItem>& items, const std::string& id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const PaletteItem& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
  }
};

orvek::Tab terminalTabWithSession(const std::string& vm, std::optional<std::string> session) {
  orvek::Tab tab = feedtest::tabOf(TabKind::terminal, vm, "a");
  tab.terminalSession = std::move(session);
  return tab;
}

}  // namespace

TEST_F(HomeFeedTerminalTabs, TerminalOnVMOpensANamedSessionOrASaltedTab) {
  auto model = signedInQuietModel();
  model->loading().allVMs.set({feedtest::listedVM("dev")});
  auto& tabs = model->workspace().tabs();
  const Tab chat = feedtest::tabOf(TabKind::chat, "dev", "a");
  const Tab held = terminalTabWithSession("dev", "mac-3");
  tabs.setTabs({chat, held});
  tabs.setSelection(chat.id);

  // Named: the session after the ones the window holds, no salt, no terminal conversation, in place of the chat.
  item(model->paletteBaseItems(), "vm-terminal-dev")->run();
  auto opened = tabs.selectedTab();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->id, chat.id);
  EXPECT_EQ(opened->kind, TabKind::terminal);
  EXPECT_EQ(opened->vmName, "dev");
  EXPECT_EQ(opened->accountID, "a");
  EXPECT_EQ(opened->terminalSession, "mac-4");
  EXPECT_EQ(opened->newChatSalt, std::nullopt);
  EXPECT_EQ(opened->terminalConversationID, std::nullopt);
  EXPECT_TRUE(opened->title.empty());
  EXPECT_TRUE(tabs.awaitingMachine.empty());

  // Choosing it again names the next session: two tabs never share a generated name.
  tabs.openPlace = OpenPlace::newTab;
  item(model->paletteBaseItems(), "vm-terminal-dev")->run();
  EXPECT_EQ(tabs.selectedTab()->terminalSession, "mac-5");
  EXPECT_EQ(tabs.tabs().size(), 3u);

  // No name left to give: the tab carries a salt in 1...2147483647 instead.
  const std::string last = "mac-" + std::to_string(std::numeric_limits<std::int64_t>::max());
  tabs.setTabs({terminalTabWithSession("dev", last)});
  item(model->paletteBaseItems(), "vm-terminal-dev")->run();
  opened = tabs.selectedTab();
  EXPECT_EQ(opened->terminalSession, std::nullopt);
  ASSERT_TRUE(opened->newChatSalt.has_value());
  EXPECT_GE(*opened->newChatSalt, 1);
  EXPECT_LE(*opened->newChatSalt, 2147483647);
  EXPECT_TRUE(tabs.awaitingMachine.empty());
}

TEST_F(HomeFeedTerminalTabs, PaletteTerminalTitleTable) {
  struct Case {
    const char* name;
    std::optional<std::string> session;
    bool liveModel;
    std::optional<std::string> liveTitle;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"no session", std::nullopt, false, std::nullopt, "Tab: Terminal 2 \u2014 dev"},
      {"session without a live terminal", "mac-1", false, std::nullopt, "Tab: Terminal 2 \u2014 dev"},
      {"live terminal without a title", "mac-1", true, std::nullopt, "Tab: Terminal 2 \u2014 dev"},
      {"live terminal with a title", "mac-1", true, "htop", "Tab: htop"},
      {"live terminal with an empty title", "mac-1", true, "", "Tab: "},
  };
  auto model = signedInQuietModel();
  auto& tabs = model->workspace().tabs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tab selected = feedtest::tabOf(TabKind::chat, "dev", "a");
    const Tab first = terminalTabWithSession("dev", "mac-9");
    const Tab tab = terminalTabWithSession("dev", c.session);
    tabs.setTabs({selected, first, tab});
    tabs.setSelection(selected.id);
    std::shared_ptr<TerminalViewModel> live;
    if (c.liveModel) {
      live = TerminalViewModel::create(*c.session);
      live->title.set(c.liveTitle);
      sharedTerminalSessionDirectory().registerModel(live, "dev");
    }

    const auto items = model->paletteBaseItems();
    const PaletteItem* entry = item(items, "tab-" + tabIDString(tab.id));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->title, c.title);
    EXPECT_EQ(item(items, "tab-" + tabIDString(first.id))->title, "Tab: Terminal \u2014 dev");
  }
}

// A terminal tab's palette entry names its VM and, while the program in its live terminal reports a status, that
// status's line; the line follows the program and leaves with the terminal.
TEST_F(HomeFeedTerminalTabs, PaletteSubtitleCarriesTheLiveProgramStatus) {
  auto model = signedInQuietModel();
  auto& tabs = model->workspace().tabs();
  const Tab selected = feedtest::tabOf(TabKind::chat, "dev", "a");
  const Tab tab = terminalTabWithSession("dev", "mac-3");
  tabs.setTabs({selected, tab});
  tabs.setSelection(selected.id);
  auto subtitle = [&] {
    const auto items = model->paletteBaseItems();
    const PaletteItem* entry = item(items, "tab-" + tabIDString(tab.id));
    return entry ? entry->subtitle : std::optional<std::string>("<no entry>");
  };
  EXPECT_EQ(subtitle(), "dev");

  auto live = TerminalViewModel::create("mac-3");
  sharedTerminalSessionDirectory().registerModel(live, "dev");
  EXPECT_EQ(subtitle(), "dev");  // a live terminal whose program reports nothing
  ProgramStatusRecord record;
  record.id = "build";
  record.state = ProgramStatusState::working;
  record.progress = 40;
  record.app = "make";
  live->programStatus.set(record);
  EXPECT_EQ(subtitle(), "dev \u00b7 make: Working 40%");
  record.state = ProgramStatusState::blocked;
  record.message = "password?";
  live->programStatus.set(record);
  EXPECT_EQ(subtitle(), "dev \u00b7 make: Needs you \u2014 password?");
  live.reset();
  EXPECT_EQ(subtitle(), "dev");
}

// The tab strip's values: layout numbers, number hints, symbols and titles, each chip's values and what is drawn
// behind the chips.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Tabs/TabStrip.h"

using namespace orvek;

namespace {

// Each call gives a fresh id, so tabs that are otherwise equal stay distinct in the model.
Tab stripTab(TabKind kind, std::string vm = "vm") {
  Tab tab;
  tab.id = newTabID();
  tab.kind = kind;
  tab.vmName = std::move(vm);
  return tab;
}

TabsModel::Environment quietStripEnvironment() {
  TabsModel::Environment env;
  env.beep = [] {};
  return env;
}

}  // namespace

TEST(TabStripLayoutNumbers, WidthsAndOverflow) {
  struct Case {
    double width;
    std::size_t count;
    double chip;
    bool overflow;
  };
  // The chips share the width less 120: 480 leaves 360, which three chips fill exactly at 120.
  // Four would get 90, so they stay at the minimum of 120 and overflow. At 479.7 each share is
  // 119.9, which still counts as fitting. Seven chips in 880 get 125.7, rounded down to 125, and
  // no tabs are laid out as if there were one.
  for (const Case c : {Case{480, 3, 120, false}, Case{480, 4, 120, true}, Case{479.7, 3, 120, false},
                       Case{1000, 1, 880, false}, Case{1000, 0, 880, false}, Case{300, 2, 120, true},
                       Case{1000, 7, 125, false}}) {
    const auto layout = tabStripLayout(c.width, c.count);
    EXPECT_EQ(layout.chipWidth, c.chip) << c.width << " " << c.count;
    EXPECT_EQ(layout.overflow, c.overflow) << c.width << " " << c.count;
  }
  const auto layout = tabStripLayout(480, 3);
  EXPECT_EQ(layout.available, 360);
  EXPECT_EQ(layout.trackStart, 76);
  EXPECT_EQ(layout.trackEndInset, 40);
}

TEST(TabStripLayoutNumbers, NumberHintTable) {
  std::vector<std::string> hints;
  // The first eight tabs are numbered by position and the last one gets 9, so of twelve tabs those
  // at indexes 8 to 10 have no hint.
  for (std::size_t i = 0; i < 12; ++i) hints.push_back(tabNumberHint(i, 12).value_or("-"));
  EXPECT_EQ(hints, (std::vector<std::string>{"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5", "Ctrl+6", "Ctrl+7", "Ctrl+8", "-", "-", "-", "Ctrl+9"}));
  // A last tab among the first eight keeps its own number, here 3 and not 9.
  EXPECT_EQ(tabNumberHint(2, 3), "Ctrl+3");
  EXPECT_EQ(tabNumberHint(8, 9), "Ctrl+9");
}

TEST(TabStripValues, SymbolsAndTitles) {
  struct Case {
    std::optional<ViewedContent> content;
    TabKind kind;
    const char* symbol;
  };
  // The extension decides whatever its case; names that are neither image nor Markdown fall back
  // to "doc". Without content the tab's kind decides.
  const std::vector<Case> cases = {
      {ViewedContent::remoteFile("u", "report.PDF"), TabKind::viewer, "doc"},
      {ViewedContent::remoteFile("u", "notes.MarkDown"), TabKind::viewer, "doc.richtext"},
      {ViewedContent::remoteFile("u", "shot.JPEG"), TabKind::viewer, "photo"},
      {ViewedContent::remoteFile("u", "data.csv"), TabKind::viewer, "doc"},
      {ViewedContent::html("k"), TabKind::viewer, "sparkles"},
      {std::nullopt, TabKind::chat, "bubble.left"},
      {std::nullopt, TabKind::gitGraph, "custom.git.graph"},
      {std::nullopt, TabKind::diff, "plus.forwardslash.minus"},
      {std::nullopt, TabKind::terminal, "apple.terminal"},
  };
  for (const auto& c : cases) {
    Tab tab = stripTab(c.kind);
    tab.content = c.content;
    EXPECT_EQ(tabSymbol(tab), c.symbol);
  }

  TabsModel model(quietStripEnvironment());
  TitleBarModel bar;
  Tab chat = stripTab(TabKind::chat);
  chat.conversationID = "c1";
  Tab fresh = stripTab(TabKind::chat);
  Tab assistant = stripTab(TabKind::chat);
  assistant.conversationID = "pin";
  // An empty title counts as none, so the tab of "c1" is called "Chat"; a chat tab without a
  // conversation is "New Chat".
  bar.conversationTitles.set({{"pin", "Assistant"}, {"c1", ""}});
  Tab t1 = stripTab(TabKind::terminal, "a"), t2 = stripTab(TabKind::terminal, "a"), t3 = stripTab(TabKind::terminal, "b");
  Tab diff = stripTab(TabKind::diff, "box");
  model.setTabs({chat, fresh, assistant, t1, t2, t3, diff, stripTab(TabKind::info, "box")});
  EXPECT_EQ(tabStripTitle(chat, model, bar), "Chat");
  EXPECT_EQ(tabStripTitle(fresh, model, bar), "New Chat");
  EXPECT_EQ(tabStripTitle(assistant, model, bar), "Assistant");
  EXPECT_EQ(tabStripTitle(t1, model, bar), "Terminal — a");
  // Terminals are numbered per VM in strip order, and the first has no number: t2 is the second on
  // "a", while t3 starts again on "b".
  EXPECT_EQ(tabStripTitle(t2, model, bar), "Terminal 2 — a");
  EXPECT_EQ(tabStripTitle(t3, model, bar), "Terminal — b");
  // A title passed in wins over the derived one, even when it is empty.
  EXPECT_EQ(tabStripTitle(t2, model, bar, std::string()), "");
  EXPECT_EQ(tabStripTitle(diff, model, bar), "Diff — box");
  // This tab was made inside the list, so it is read back from the model.
  EXPECT_EQ(tabStripTitle(model.tabs()[7], model, bar), "VM Info — box");
}

TEST(TabStripValues, ChipsOfASplitAndBackground) {
  TabsModel model(quietStripEnvironment());
  TitleBarModel bar;
  std::vector<Tab> tabs;
  for (int i = 0; i < 5; ++i) tabs.push_back(stripTab(TabKind::chat));
  tabs[1].conversationID = "w";
  bar.workingConversations.set({"w"});
  bar.vmEmojis.set({{"vm", "🦊"}});
  model.setTabs(tabs);
  // Tabs 0 and 1 form one pair and 3 and 4 another; tab 2 stands alone. Selecting tab 1 therefore
  // shows the first pair, and collapsing it hides tab 0.
  model.setSplits({TabSplit{tabs[0].id, tabs[1].id, 0.5}, TabSplit{tabs[3].id, tabs[4].id, 0.5}});
  model.setSelection(tabs[1].id);
  model.setSplitCollapsed(true);
  model.setShowsNumberHints(true);

  // The recording belongs to tab 2 and is not live, which its chip reports as unsent.
  const auto chips = tabChips(model, bar, TabRecordingState{tabIDString(tabs[2].id), false});
  ASSERT_EQ(chips.size(), 5u);
  EXPECT_TRUE(chips[1].isSelected);
  EXPECT_TRUE(chips[0].showsSeparator);   // left tab of its split
  EXPECT_FALSE(chips[1].showsSeparator);  // shown
  EXPECT_TRUE(chips[2].showsSeparator);
  EXPECT_FALSE(chips[4].showsSeparator);  // last
  EXPECT_EQ(chips[0].pane, (TabChipPane{true, true, true}));  // shown, not selected, collapsed: hidden
  EXPECT_EQ(chips[1].pane, (TabChipPane{false, true, false}));
  EXPECT_EQ(chips[3].pane, (TabChipPane{true, false, false}));
  EXPECT_FALSE(chips[2].pane);
  EXPECT_TRUE(chips[1].isWorking);
  EXPECT_EQ(chips[2].recording, TabRecording::unsent);
  EXPECT_EQ(chips[2].accessibilityLabel(), "New Chat, recording not sent");
  EXPECT_EQ(chips[0].helpText(), "New Chat\nHidden: the window is too narrow for both panes");
  EXPECT_EQ(chips[0].emoji, "🦊");
  EXPECT_TRUE(chips[0].showsNumberHint);
  // Tab 4 is the last of five, and still gets its own number.
  EXPECT_EQ(chips[4].numberHint, "Ctrl+5");
  // Tab 2 is in no split and can join the selected tab; tab 0 is already paired with it.
  EXPECT_TRUE(chips[2].canShowBeside);
  EXPECT_FALSE(chips[0].canShowBeside);

  auto background = tabRowBackground(model, 120);
  // The selection covers both chips of the selected split, 2 x 120 wide from 0. The other split is
  // only outlined, from its first chip at 3 x 120 = 360.
  EXPECT_EQ(background.selection, (TabRowBackground::Span{0, 240}));
  EXPECT_EQ(background.splitOutlines, (std::vector<TabRowBackground::Span>{{360, 240}}));
  EXPECT_FALSE(background.dropMarkerX);
  model.setDropPlace(TabsModel::DropPlace::beforeTab(tabs[0].id));
  // The marker sits 1.5 before the chip's edge but never left of the row: before tab 0 it would be
  // at -1.5 and is held at 0. At the end it is 5 x 120 - 1.5 = 598.5, and before tab 2 it is 240 -
  // 1.5 = 238.5.
  EXPECT_EQ(tabRowBackground(model, 120).dropMarkerX, 0);
  model.setDropPlace(TabsModel::DropPlace::end());
  EXPECT_EQ(tabRowBackground(model, 120).dropMarkerX, 598.5);
  model.setDropPlace(TabsModel::DropPlace::beforeTab(tabs[2].id));
  EXPECT_EQ(tabRowBackground(model, 120).dropMarkerX, 238.5);
}

// The conversation id is one path segment of the agent's address, whatever it holds.
TEST(TabStripValues, ConversationInBrowserLinkKeepsTheIdOneSegment) {
  // The base address has a path of its own, which the link must keep in front of "/c/".
  const QUrl drevan("https://box.vm.example/agent");
  // Slashes, "?" and "#" in an id are escaped, and so is "%": "%2F" becomes "%252F" and is not
  // read as a slash. Escaping leaves ".." unchanged, and as a segment it would mean the parent
  // folder, so it gives no link; nor does an empty id.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"c-42", "https://box.vm.example/agent/c/c-42"},
      {"../../api/app-tokens", "https://box.vm.example/agent/c/..%2F..%2Fapi%2Fapp-tokens"},
      {"a?token=x#y", "https://box.vm.example/agent/c/a%3Ftoken%3Dx%23y"},
      {"a b%2F", "https://box.vm.example/agent/c/a%20b%252F"},
      {"..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(id);
    const auto url = orvek::conversationInBrowserURL(drevan, id);
    // Stops the test on a mismatch, so the expected text is read only where there is one.
    ASSERT_EQ(url.has_value(), expected.has_value());
    if (!url) continue;
    EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), *expected);
    // The three slashes are those of "/agent/c/" alone; a fourth would mean that the id had added
    // a segment.
    EXPECT_EQ(url->path(QUrl::FullyEncoded).count('/'), 3);
  }
}

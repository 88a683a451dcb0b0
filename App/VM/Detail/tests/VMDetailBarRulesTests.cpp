// The bar's rules as values: the fit latch, the title, the controls per fit and mode, help texts, the glyph, the
// context and model entries, the More menu's entries and the terminal font steps.
#include <gtest/gtest.h>

#include <algorithm>

#include "App/Shell/BarIconButton.h"
#include "App/VM/Detail/VMDetailBarRules.h"
#include "App/VM/Detail/VMDetailSheets.h"
#include "VMDetailTestSupport.h"

using namespace orvek;
using namespace vmdetailtest;

using orvek::BarControl;
using orvek::MoreAction;
using orvek::MoreMenuEntry;
using orvek::ToolbarFit;
using orvek::ToolbarFitLatch;
using orvek::VMMode;

namespace {

// Flattens a menu to one string per row so that a single comparison can pin both the set of
// entries and their order. A row without an identifier shows up under its title, as the folder row
// does; a row with neither leaves an empty string in the list.
std::vector<std::string> identifiers(const std::vector<MoreMenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.identifier.empty() ? e.title : e.identifier);
  return out;
}

// The pointer goes into the caller's vector, so it holds only until that vector is reassigned or
// destroyed; the tests look an entry up afresh after each rebuild. The first match wins, and
// nullptr is how a test states that an entry is absent.
const MoreMenuEntry* entryWith(const std::vector<MoreMenuEntry>& entries, const std::string& identifier) {
  for (const auto& e : entries) {
    if (e.identifier == identifier) return &e;
  }
  return nullptr;
}

// Builds a catalog entry with three fixed reasoning levels, so a default level passed in should be
// one of low, medium or high to match a row. Without a name the id has to stand in when the model
// is shown.
orvek::DrevanModelInfo model(std::string id, std::optional<std::string> name, bool ready = true,
                             std::optional<std::string> defaultLevel = std::nullopt) {
  orvek::DrevanModelInfo m;
  m.id = std::move(id);
  m.displayName = std::move(name);
  m.ready = ready;
  m.reasoningLevels = {"low", "medium", "high"};
  m.defaultReasoningLevel = std::move(defaultLevel);
  m.source = "anthropic";
  return m;
}

}  // namespace

TEST(VMDetailBarRules, ProposalThresholds) {
  // Inputs come first, then the expected fit and the expected detail width, which differs from the
  // width given only in a deck.
  struct Case {
    double width;
    bool inDeck;
    double title;
    double trailing;
    ToolbarFit fit;
    double detail;
  };
  // Room is the detail width less the title (capped at 110), the trailing width and a fixed 36:
  // 1000 - 100 - 200 - 36 = 664. Full needs a room of 356 and a detail width of 900; compact needs
  // a room of 236; anything less is minimal. The pairs one point apart pin both limits as
  // inclusive.
  const Case cases[] = {
      {1000, false, 100, 200, ToolbarFit::full, 1000},   // room 664
      {899, false, 0, 0, ToolbarFit::compact, 899},      // narrower than 900
      {900, false, 0, 508, ToolbarFit::full, 900},       // room 356 exactly
      {900, false, 0, 509, ToolbarFit::compact, 900},    // room 355
      {900, false, 0, 628, ToolbarFit::compact, 900},    // room 236 exactly: not minimal
      {900, false, 0, 629, ToolbarFit::minimal, 900},    // room 235
      {1200, false, 500, 0, ToolbarFit::full, 1200},     // the title counts for 110 at most
      {876, true, 0, 0, ToolbarFit::full, 900},          // in a deck: +24
      {400, false, 80, 0, ToolbarFit::compact, 400},     // room 284
  };
  for (const auto& c : cases) {
    const auto p = ToolbarFitLatch::proposal(c.width, c.inDeck, c.title, c.trailing);
    EXPECT_EQ(p.fit, c.fit) << c.width << " " << c.trailing;
    // The widths are compared field by field because equality between proposals looks at the fit
    // alone and would miss a wrong width. In a deck the expected width already has its 24 added:
    // 876 becomes 900, which is just enough for full.
    EXPECT_EQ(p.detailWidth, c.detail);
    EXPECT_EQ(p.titleWidth, c.title);  // carried as measured
  }
  // Equal fits are equal proposals, whatever the widths.
  EXPECT_EQ((ToolbarFitLatch::Proposal{ToolbarFit::full, 1, 2}), (ToolbarFitLatch::Proposal{ToolbarFit::full, 3, 4}));
}

TEST(VMDetailBarRules, LatchTakesTighterAtOnceAndHoldsUntilFortyPointsWider) {
  // A new latch starts at full with nothing recorded. The return value of update tells whether the
  // fit changed, not whether the proposal was valid.
  ToolbarFitLatch latch;
  EXPECT_FALSE(latch.update({ToolbarFit::full, 500, 10}));  // same fit: nothing
  // Tightening is immediate and records the detail and title widths at which the bar gave way.
  // Later proposals for a looser fit are measured against this record, here 880 and 150.
  EXPECT_TRUE(latch.update({ToolbarFit::compact, 880, 150}));
  EXPECT_EQ(latch.fit, ToolbarFit::compact);
  EXPECT_EQ(latch.gaveWayAt, (ToolbarFitLatch::GaveWay{880, 150}));
  // The room for full is there again, but 910 is short of 880 + 40 = 920. Without this margin a
  // window dragged around the threshold would flip the bar back and forth.
  EXPECT_FALSE(latch.update({ToolbarFit::full, 910, 150}));  // held
  EXPECT_FALSE(latch.update({ToolbarFit::full, 919, 150}));
  // Copies keep the held state intact, so the two ways out of the hold, a wider detail and a
  // narrower title, are tried from the same starting point.
  ToolbarFitLatch wider = latch;
  EXPECT_TRUE(wider.update({ToolbarFit::full, 920, 150}));
  // Letting go also clears the record, so the latch is back in its initial state and an old width
  // cannot hold a later change.
  EXPECT_EQ(wider, (ToolbarFitLatch{ToolbarFit::full, std::nullopt}));
  ToolbarFitLatch narrowerTitle = latch;
  // A title one point narrower releases the hold by itself: 881 is far below 920 and even below
  // the 910 refused above, where the title was still 150.
  EXPECT_TRUE(narrowerTitle.update({ToolbarFit::full, 881, 149}));
  EXPECT_EQ(narrowerTitle.fit, ToolbarFit::full);

  // Full straight to minimal, then back out step by step: the second step is not held.
  ToolbarFitLatch latch2;
  EXPECT_TRUE(latch2.update({ToolbarFit::minimal, 500, 80}));
  EXPECT_EQ(latch2.gaveWayAt, (ToolbarFitLatch::GaveWay{500, 80}));
  EXPECT_FALSE(latch2.update({ToolbarFit::compact, 539, 80}));
  // The margin counts from the width where minimal was taken: 500 + 40 = 540. Loosening to compact
  // starts no new hold at 540, which is why full is accepted one point later.
  EXPECT_TRUE(latch2.update({ToolbarFit::compact, 540, 80}));
  EXPECT_TRUE(latch2.update({ToolbarFit::full, 541, 80}));

  // Folded at 899: a full proposal at 930 is refused, at 939 taken.
  ToolbarFitLatch latch3;
  // Only the record left by this call matters here; the limit it sets is 899 + 40 = 939.
  latch3.update({ToolbarFit::compact, 899, 120});
  EXPECT_FALSE(latch3.update({ToolbarFit::full, 930, 120}));
  EXPECT_TRUE(latch3.update({ToolbarFit::full, 939, 120}));
}

TEST(VMDetailBarRules, TrailingWidthLeavesOutFitDependentControls) {
  // In chat mode 32 is taken off at full and compact, and another 100 at full when the last
  // argument is true: 300 - 32 - 100 = 168. If controls that come and go with the fit were
  // counted, changing the fit would change the measured width and so the next proposal. At
  // minimal, and in the web and terminal modes, the measured width passes through unchanged.
  EXPECT_EQ(ToolbarFitLatch::trailingWidth(300, VMMode::chat, ToolbarFit::full, false), 268);
  EXPECT_EQ(ToolbarFitLatch::trailingWidth(300, VMMode::chat, ToolbarFit::full, true), 168);
  EXPECT_EQ(ToolbarFitLatch::trailingWidth(300, VMMode::chat, ToolbarFit::compact, true), 268);
  EXPECT_EQ(ToolbarFitLatch::trailingWidth(300, VMMode::chat, ToolbarFit::minimal, true), 300);
  EXPECT_EQ(ToolbarFitLatch::trailingWidth(300, VMMode::web, ToolbarFit::full, true), 300);
  EXPECT_EQ(ToolbarFitLatch::trailingWidth(300, VMMode::terminal, ToolbarFit::full, false), 300);
}

TEST(VMDetailBarRules, TitleAndSubtitle) {
  using orvek::BarTitleInputs;
  // In chat the conversation's title takes the main line and moves the VM's name to the subtitle.
  EXPECT_EQ(orvek::barTitle({VMMode::chat, "dev", "fix-login", {}}), "fix-login");
  EXPECT_EQ(orvek::barSubtitle({VMMode::chat, "dev", "fix-login", {}}), "dev");
  // An empty title counts as none, so the VM's name moves up to the main line. The subtitle is
  // then empty, since otherwise the same name would stand twice.
  EXPECT_EQ(orvek::barTitle({VMMode::chat, "dev", std::string(), {}}), "dev");
  EXPECT_EQ(orvek::barSubtitle({VMMode::chat, "dev", std::nullopt, {}}), "");
  // Outside chat the mode names the bar, and the conversation title "x" is ignored.
  EXPECT_EQ(orvek::barTitle({VMMode::diff, "dev", "x", {}}), "Diff");
  EXPECT_EQ(orvek::barTitle({VMMode::web, "dev", "x", {}}), "Web");
  EXPECT_EQ(orvek::barTitle({VMMode::terminal, "dev", "x", {}}), "Terminal");
  EXPECT_EQ(orvek::barTitle({VMMode::info, "dev", "x", {}}), "VM Info");
  // A title pair given by the tab wins over the mode's own name: without it this terminal would
  // read "Terminal".
  const BarTitleInputs tab{VMMode::terminal, "dev", "x", std::pair<std::string, std::string>{"Tab", "Sub"}};
  EXPECT_EQ(orvek::barTitle(tab), "Tab");
  EXPECT_EQ(orvek::barSubtitle(tab), "Sub");
}

TEST(VMDetailBarRules, ControlsPerFitAndMode) {
  using C = BarControl;
  // The expected list is ordered, dividers included, so moving a button within the bar fails the
  // test as surely as dropping one.
  struct Case {
    VMMode mode;
    ToolbarFit fit;
    bool upgrade;
    bool browser;
    std::vector<C> controls;
    // A call offered, a call of this chat running: the call button's place in chat mode only.
    bool offersCall = false;
    bool callActiveHere = false;
  };
  const Case cases[] = {
      {VMMode::chat, ToolbarFit::full, true, false,
       {C::diff, C::gitGraph, C::terminal, C::web, C::drevanWeb, C::divider, C::upgrade, C::newChat, C::info, C::more}},
      {VMMode::chat, ToolbarFit::compact, false, false,
       {C::diff, C::gitGraph, C::terminal, C::web, C::drevanWeb, C::divider, C::newChat, C::info, C::more}},
      {VMMode::chat, ToolbarFit::minimal, true, false, {C::upgrade, C::newChat, C::more}},
      {VMMode::chat, ToolbarFit::minimal, true, false, {C::upgrade, C::liveCall, C::newChat, C::more}, true},
      {VMMode::chat, ToolbarFit::compact, false, false,
       {C::diff, C::gitGraph, C::terminal, C::web, C::drevanWeb, C::divider, C::liveCall, C::newChat, C::info, C::more},
       false, true},
      {VMMode::web, ToolbarFit::full, false, true,
       {C::terminal, C::divider, C::info, C::divider, C::webHome, C::webOpenInBrowser, C::webReload}, true, true},
      {VMMode::web, ToolbarFit::full, false, true,
       {C::terminal, C::divider, C::info, C::divider, C::webHome, C::webOpenInBrowser, C::webReload}},
      // A divider stands only between two controls: none is left first or last.
      {VMMode::web, ToolbarFit::minimal, false, false, {C::webHome, C::webReload}},
      {VMMode::terminal, ToolbarFit::compact, false, false, {C::web, C::divider, C::info, C::terminalOptions}},
      {VMMode::info, ToolbarFit::full, false, false, {C::terminal, C::web}},
      {VMMode::diff, ToolbarFit::full, false, false, {C::terminal, C::web, C::divider, C::info}},
  };
  for (const auto& c : cases) {
    // The third and fourth inputs stay true for the whole table; the case without an agent below
    // sets both to false. Either call flag alone is enough to show the call button in chat, while
    // the web row with both set still has none.
    orvek::BarControlsInputs in{c.mode, c.fit, true, true, c.browser, c.upgrade, c.offersCall, c.callActiveHere};
    EXPECT_EQ(orvek::barControls(in), c.controls) << static_cast<int>(c.mode) << " " << static_cast<int>(c.fit);
  }
  // Without an agent the agent's buttons stay but are disabled, and there is no agent web page.
  orvek::BarControlsInputs noAgent{VMMode::chat, ToolbarFit::full, false, false, false, true};
  // An upgrade is on offer in these inputs, so the upgrade button being disabled below comes from
  // the missing agent and not from the lack of an update.
  const auto controls = orvek::barControls(noAgent);
  EXPECT_EQ(std::count(controls.begin(), controls.end(), C::drevanWeb), 0);
  EXPECT_FALSE(orvek::barControlEnabled(C::diff, noAgent));
  EXPECT_FALSE(orvek::barControlEnabled(C::gitGraph, noAgent));
  EXPECT_FALSE(orvek::barControlEnabled(C::upgrade, noAgent));
  // The terminal button does not depend on the agent, so it must stay usable when the agent's own
  // buttons are off.
  EXPECT_TRUE(orvek::barControlEnabled(C::terminal, noAgent));
}

TEST(VMDetailBarRules, HelpTexts) {
  // Without a shortcut the parentheses are left out altogether. The last argument adds the click
  // hints after a middle dot, behind the shortcut.
  EXPECT_EQ(orvek::barHelp("VM Info", std::nullopt, false), "VM Info");
  EXPECT_EQ(orvek::barHelp("Diff", QStringLiteral("Ctrl+Shift+D"), false), "Diff (Ctrl+Shift+D)");
  EXPECT_EQ(orvek::barHelp("Web", QStringLiteral("Ctrl+Meta+W"), true),
            QString::fromUtf8("Web (Ctrl+Meta+W) \u00b7 Ctrl-click for a new tab, Alt-click to split"));
  EXPECT_EQ(orvek::upgradeHelp(true), "This VM is running an older Drevan not supported by this app.");
  EXPECT_EQ(orvek::upgradeHelp(false), "A newer Drevan is available for this VM");
}

TEST(VMDetailBarRules, GlyphGaugeAndTokenCounts) {
  // Both limits belong to the higher step: 99'999 is still the first glyph and 100'000 already the
  // second. The gauge symbols below change at the same two counts, so glyph and gauge cannot
  // disagree.
  const std::pair<std::uint64_t, const char*> glyphs[] = {{0, "\U0001F354"},       {99'999, "\U0001F354"},
                                                          {100'000, "\U0001F35F"}, {199'999, "\U0001F35F"},
                                                          {200'000, "\U0001F366"}, {5'000'000, "\U0001F366"}};
  for (const auto& [tokens, emoji] : glyphs) EXPECT_EQ(orvek::chatMenuEmoji(tokens), emoji) << tokens;
  EXPECT_EQ(orvek::gaugeSymbol(99'999), "gauge.medium");
  EXPECT_EQ(orvek::gaugeSymbol(100'000), "flame.fill");
  EXPECT_EQ(orvek::gaugeSymbol(200'000), "exclamationmark.triangle.fill");
  // Below 10'000 one decimal is kept and rounded, so 9'999 reads "10.0k". From 10'000 on the
  // thousands are cut, not rounded: 999'999 gives "999k" and never "1000k".
  const std::pair<std::uint64_t, const char*> counts[] = {{999, "999"},         {1'000, "1.0k"},   {1'500, "1.5k"},
                                                          {9'999, "10.0k"},     {10'000, "10k"},   {12'345, "12k"},
                                                          {999'999, "999k"},    {1'000'000, "1.0M"},
                                                          {1'234'567, "1.2M"}};
  for (const auto& [n, text] : counts) EXPECT_EQ(orvek::formatTokenCount(n), text) << n;
}

TEST(VMDetailBarRules, ModelSummaryAndSubmenu) {
  using DrevanWire::ThinkingLevel;
  // One model is ready, named and has a default level; the other is neither ready nor named, which
  // covers the fallback to the id and the disabled row.
  const std::vector<orvek::DrevanModelInfo> models{model("m1", "Model One", true, "high"), model("m2", std::nullopt, false)};
  EXPECT_EQ(orvek::activeModelName(std::string("m1"), models), "Model One");
  EXPECT_EQ(orvek::activeModelName(std::string("m2"), models), "m2");
  EXPECT_EQ(orvek::activeModelName(std::string("zzz"), models), "zzz");  // unknown to the agent: the id
  // An empty id means that no model is active, which differs from an id the catalog does not know.
  EXPECT_EQ(orvek::activeModelName(std::string(), models), std::nullopt);
  EXPECT_EQ(orvek::activeModelName(std::string("m1"), {}), "m1");  // no catalog yet: the id
  // A level that is set explicitly joins the summary even when the name has to fall back to the
  // id.
  EXPECT_EQ(orvek::modelMenuSummary(std::string("m1"), {}, ThinkingLevel::xhigh), "m1 \u00b7 Maximum");
  EXPECT_EQ(orvek::modelMenuSummary(std::string("m1"), models, ThinkingLevel::xhigh), "Model One \u00b7 Maximum");

  orvek::MoreMenuInputs in;
  in.drevanURL = "http://agent";
  in.conversationID = "c1";
  in.activeModel = "m1";
  in.models = models;
  in.hostSupportsThinkingLevels = true;
  const auto menu = orvek::modelMenu(in);
  // The test stops here if there is no menu, since the lines below dereference it.
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->title, "Model One");  // a level that only comes from the model's default is not in the summary
  EXPECT_EQ(menu->identifier, "vm-detail-model-switcher");
  // Model section: the active row is marked and sends nothing; a model not ready is disabled.
  ASSERT_GE(menu->children.size(), 3u);
  EXPECT_EQ(menu->children[0].title, "Model");
  EXPECT_TRUE(menu->children[1].checked);
  EXPECT_EQ(menu->children[1].action, MoreAction::none);
  EXPECT_EQ(menu->children[1].tooltip, "anthropic");
  EXPECT_FALSE(menu->children[2].enabled);
  EXPECT_EQ(menu->children[2].action, MoreAction::chooseModel);
  // Reasoning: the model's default (high) is marked.
  std::vector<std::string> marked;
  // A marked row is one that is checked and sends nothing, so the filter catches the active model
  // and the active level together, in menu order.
  for (const auto& row : menu->children) {
    if (row.action == MoreAction::none && row.checkable && row.checked) marked.push_back(row.title);
  }
  EXPECT_EQ(marked, (std::vector<std::string>{"Model One", "High"}));
  // The submenu ends with the way to the model switcher sheet.
  EXPECT_EQ(menu->children.back().identifier, "vm-detail-open-model-switcher");
  EXPECT_EQ(menu->children.back().action, MoreAction::presentSheet);
  EXPECT_EQ(menu->children.back().sheet, orvek::presentations::modelSwitcher);
  EXPECT_EQ(menu->children[menu->children.size() - 2].kind, MoreMenuEntry::Kind::divider);
  in.hostSupportsThinkingLevels = false;
  // Without reasoning levels five rows remain: the section title, two models, the divider and the
  // switcher entry.
  EXPECT_EQ(orvek::modelMenu(in)->children.size(), 5u);
  // No active model means no submenu at all, whereas a missing agent address keeps the submenu and
  // only disables it. The model is put back first so that the second case is tested alone.
  in.activeModel = std::string();
  EXPECT_FALSE(orvek::modelMenu(in));
  in.activeModel = "m1";
  in.drevanURL.reset();
  EXPECT_FALSE(orvek::modelMenu(in)->enabled);
}

TEST(VMDetailBarRules, MoreMenuEntries) {
  orvek::MoreMenuInputs in;
  in.drevanURL = "http://agent";
  // No conversation: one disabled context row, no Compact, Archive disabled; the upgrade entry last.
  auto entries = orvek::moreMenuEntries(in);
  EXPECT_EQ(entries.front().title, "Context: 0 tokens");
  EXPECT_FALSE(entries.front().enabled);
  EXPECT_EQ(entryWith(entries, "vm-detail-distill"), nullptr);
  EXPECT_FALSE(entryWith(entries, "vm-detail-archive")->enabled);
  EXPECT_EQ(entries.back().identifier, "upgrade-drevan");
  EXPECT_EQ(entries.back().title, "Upgrade Drevan");

  in.conversationID = "c1";
  // 150'000 lies in the middle step of the gauge, which is the flame expected on the context row
  // below.
  in.contextTokensUsed = 150'000;
  // A known update moves the upgrade entry from the end of the menu to the front; the tag only
  // adds the version in parentheses to its title.
  in.hasDrevanUpdate = true;
  in.latestTag = "v2.0";
  in.activeCwd = "/root/src";
  entries = orvek::moreMenuEntries(in);
  // The fourth entry is the working folder, listed by its shortened title because it has no
  // identifier: "/root/src" becomes "~/src".
  EXPECT_EQ(identifiers(entries),
            (std::vector<std::string>{"upgrade-drevan", "vm-detail-context", "vm-detail-distill", "~/src", "",
                                      "vm-detail-conversations", "vm-detail-conversation-list", "vm-detail-archive",
                                      "edit-user-agents-md"}));
  EXPECT_EQ(entryWith(entries, "vm-detail-conversation-list")->sheet, orvek::presentations::vmConversations);
  EXPECT_EQ(entries.front().sheet, orvek::presentations::drevanUpgrade);
  EXPECT_EQ(entryWith(entries, "edit-user-agents-md")->sheet, orvek::presentations::agentsMdEditor);
  EXPECT_EQ(entries.front().title, "Upgrade Drevan (v2.0)");
  EXPECT_EQ(entries[1].symbol, "flame.fill");
  EXPECT_FALSE(entries[3].enabled);  // the folder is information only
  EXPECT_TRUE(entryWith(entries, "vm-detail-archive")->destructive);
  in.latestTag.reset();
  EXPECT_EQ(orvek::moreMenuEntries(in).front().title, "Upgrade Drevan");

  // Without an agent, the agent's entries are disabled, not hidden.
  in.drevanURL.reset();
  entries = orvek::moreMenuEntries(in);
  for (const char* id : {"upgrade-drevan", "vm-detail-distill", "edit-user-agents-md"}) {
    EXPECT_FALSE(entryWith(entries, id)->enabled) << id;
  }

  // The view group only at the minimal fit; Unarchive for an archived conversation; subagents and view mode.
  in.fit = ToolbarFit::minimal;
  in.hasDrevanWebURL = true;
  in.isArchived = true;
  in.messageUserEnabled = true;
  in.subagents = {{"s1", "alpha", false, {}}, {"s2", "beta", true, {}}, {"s3", std::nullopt, false, {}}};
  entries = orvek::moreMenuEntries(in);
  for (const char* id : {"vm-detail-diff-viewer", "vm-detail-git-graph", "vm-detail-drevan-web", "vm-detail-unarchive"}) {
    EXPECT_NE(entryWith(entries, id), nullptr) << id;
  }
  // Archive and Unarchive exclude each other, so an archived conversation must not offer both.
  EXPECT_EQ(entryWith(entries, "vm-detail-archive"), nullptr);
  // The submenu is found by its kind, so another submenu placed ahead of the subagents would be
  // picked instead.
  const auto sub = std::find_if(entries.begin(), entries.end(),
                                [](const MoreMenuEntry& e) { return e.kind == MoreMenuEntry::Kind::submenu; });
  ASSERT_NE(sub, entries.end());
  EXPECT_EQ(sub->title, "Subagents (1/3 running)");
  // The rows follow the order of the input with no heading in front, so index 1 is the second
  // subagent. Its name is for display; the argument carries the id "s2".
  EXPECT_EQ(sub->children[1].title, "beta \u2014 running");
  EXPECT_EQ(sub->children[1].symbol, "bolt.circle.fill");
  EXPECT_EQ(sub->children[1].argument, "s2");
  // With none working the label drops the running part and gives just the total.
  for (auto& s : in.subagents) s.working = false;
  EXPECT_EQ(orvek::subagentsLabel(in.subagents), "Subagents (3)");
  in.fit = ToolbarFit::compact;
  EXPECT_EQ(entryWith(orvek::moreMenuEntries(in), "vm-detail-diff-viewer"), nullptr);
}

TEST(VMDetailBarRules, HomePaths) {
  // A home folder is shortened only as a whole path component, so "/rooty" and "/home/orvekx" stay
  // as they are although they begin with the same letters as a home path.
  const std::pair<const char*, const char*> paths[] = {
      {"/root", "~"},         {"/root/x", "~/x"},   {"/rooty", "/rooty"}, {"/home/orvek/src/app", "~/src/app"},
      {"/home/orvekx", "/home/orvekx"}, {"/tmp", "/tmp"}};
  for (const auto& [path, shown] : paths) EXPECT_EQ(orvek::abbreviateHomePath(path), shown) << path;
}

TEST(VMDetailBarRules, TerminalFontSteps) {
  using orvek::TerminalFontSteps;
  struct Case {
    double stored;
    int current;
    double smaller;
    double larger;
  };
  // Zero or a negative size means the default of 13. Other sizes are brought into 9 to 22 before
  // stepping: 30 counts as 22 and steps down to 21, not 29. The result of a step is not limited
  // again, so 22 gives 23, which would read back as 22. A fraction is dropped for the current size
  // but kept in a step: 13.5 shows 13 and goes to 12.5 or 14.5.
  const Case cases[] = {{0, 13, 12, 14}, {-3, 13, 12, 14}, {22, 22, 21, 23}, {30, 22, 21, 23},
                        {9, 9, 8, 10},   {8, 9, 8, 10},    {13.5, 13, 12.5, 14.5}};
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalFontSteps::current(c.stored), c.current) << c.stored;
    EXPECT_EQ(TerminalFontSteps::smaller(c.stored), c.smaller) << c.stored;
    EXPECT_EQ(TerminalFontSteps::larger(c.stored), c.larger) << c.stored;
  }
  // The header shows the size in effect and not the stored value, so an unset size reads as 13.
  EXPECT_EQ(TerminalFontSteps::header(0), "Font Size \u2014 13 pt");
}

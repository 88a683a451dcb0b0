// New terminal tabs and their titles: the generated session name of a new terminal tab (past every session the
// window's tabs and the live terminals of the VM hold), opening a new terminal tab with a name or a salt, the wait of
// a terminal tab for its conversation's machine, and the live title and program status the strip reads from the
// shared terminal session directory.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtWidgets/QApplication>

#include "App/Look/AppStyle.h"
#include "App/Look/StatusGlyph.h"
#include "App/Tabs/TabStrip.h"
#include "App/Tabs/TabStripWidget.h"
#include "App/Tabs/TabsModel.h"
#include "App/Tabs/TitleBarModel.h"
#include "App/TerminalCore/SharedTerminalSessionDirectory.h"
#include "App/TerminalScreen/TabTerminal.h"
#include "TestSupport/Pump.h"
#include "TestSupport/ScreenPictures.h"

using namespace orvek;

namespace {

TabsModel::Environment terminalTabsEnvironment() {
  TabsModel::Environment env;
  env.beep = [] {};
  fillTerminalTabs(env);
  return env;
}

Tab terminalTabOn(const std::string& vm, std::optional<std::string> session,
                  std::optional<std::string> conversation = std::nullopt) {
  Tab tab;
  tab.id = newTabID();
  tab.kind = TabKind::terminal;
  tab.vmName = vm;
  tab.terminalSession = std::move(session);
  tab.terminalConversationID = std::move(conversation);
  return tab;
}

// A live terminal view model of the VM's session, registered in the shared directory while the holder lives.
std::shared_ptr<TerminalViewModel> liveTerminal(const std::string& vm, const std::string& session,
                                                std::optional<std::string> title = std::nullopt) {
  auto model = TerminalViewModel::create(session);
  model->title.set(std::move(title));
  sharedTerminalSessionDirectory().registerModel(model, vm);
  return model;
}

// What `make` reports 40 % into a build.
ProgramStatusRecord buildAt40() {
  ProgramStatusRecord record;
  record.id = "build";
  record.state = ProgramStatusState::working;
  record.progress = 40;
  record.app = "make";
  return record;
}

const std::string kMaxIndexName = "mac-" + std::to_string(std::numeric_limits<std::int64_t>::max());

}  // namespace

TEST(TabsTerminalNaming, NewSessionNameTable) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> stripSessions;  // terminal tabs on "dev", in strip order
    std::vector<std::string> historySessions;               // terminal values on "dev" in a back stack
    std::vector<std::string> liveSessions;                  // live terminals of "dev"
    std::string vm;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nothing held", {}, {}, {}, "dev", "mac-1"},
      {"past the highest held number", {"mac-1", "mac-4", std::nullopt, "mac-2"}, {}, {}, "dev", "mac-5"},
      {"adopted names count by their number", {"drevan-new-7", "shell"}, {}, {}, "dev", "mac-8"},
      {"back stacks count", {"mac-1"}, {"mac-6"}, {}, "dev", "mac-7"},
      {"live terminals count", {"mac-1"}, {}, {"mac-9"}, "dev", "mac-10"},
      {"no VM, no name", {}, {}, {}, "", std::nullopt},
      {"no unused number left", {kMaxIndexName}, {}, {}, "dev", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TabsModel model(terminalTabsEnvironment());
    std::vector<Tab> tabs;
    for (const auto& session : c.stripSessions) tabs.push_back(terminalTabOn("dev", session));
    // Sessions of another VM and other kinds never count.
    tabs.push_back(terminalTabOn("ops", "mac-40"));
    Tab chat = terminalTabOn("dev", "mac-50");
    chat.kind = TabKind::chat;
    tabs.push_back(chat);
    model.setTabs(tabs);
    std::map<QUuid, TabHistory> histories;
    for (const auto& session : c.historySessions) histories[tabs.back().id].back.push_back(terminalTabOn("dev", session));
    model.setHistories(histories);
    std::vector<std::shared_ptr<TerminalViewModel>> live;
    for (const auto& session : c.liveSessions) live.push_back(liveTerminal("dev", session));
    live.push_back(liveTerminal("ops", "mac-60"));

    EXPECT_EQ(model.newTerminalSessionName(c.vm), c.expected);
  }
  // A released terminal no longer holds its number.
  TabsModel model(terminalTabsEnvironment());
  { auto gone = liveTerminal("dev", "mac-30"); }
  EXPECT_EQ(model.newTerminalSessionName("dev"), "mac-1");
}

TEST(TabsTerminalNaming, OpenNewTerminalTabWithNameOrSalt) {
  // With a name: the tab holds that session, carries no salt, and replaces the selected tab in place.
  TabsModel model(terminalTabsEnvironment());
  const Tab chat = terminalTabOn("dev", std::nullopt);
  Tab selected = chat;
  selected.kind = TabKind::chat;
  model.setTabs({selected, terminalTabOn("dev", "mac-2")});
  model.setSelection(selected.id);
  const Tab named = model.openNewTerminalTab("dev", std::string("acct"));
  EXPECT_EQ(named.kind, TabKind::terminal);
  EXPECT_EQ(named.vmName, "dev");
  EXPECT_EQ(named.accountID, "acct");
  EXPECT_EQ(named.terminalSession, "mac-3");
  EXPECT_EQ(named.newChatSalt, std::nullopt);
  EXPECT_EQ(named.terminalConversationID, std::nullopt);
  EXPECT_TRUE(named.title.empty());
  EXPECT_EQ(model.selection(), selected.id);
  EXPECT_EQ(model.tabs().front().terminalSession, "mac-3");
  EXPECT_TRUE(model.awaitingMachine.empty());

  // Without a name: a salt in 1...2147483647, no session; with the place newTab it lands in a new tab.
  for (int round = 0; round < 20; ++round) {
    TabsModel saturated(terminalTabsEnvironment());
    saturated.setTabs({terminalTabOn("dev", kMaxIndexName)});
    saturated.openPlace = OpenPlace::newTab;
    const Tab salted = saturated.openNewTerminalTab("dev", std::nullopt);
    EXPECT_EQ(salted.terminalSession, std::nullopt);
    ASSERT_TRUE(salted.newChatSalt.has_value());
    EXPECT_GE(*salted.newChatSalt, 1);
    EXPECT_LE(*salted.newChatSalt, 2147483647);
    EXPECT_EQ(saturated.tabs().size(), 2u);
    EXPECT_EQ(saturated.selection(), salted.id);
    EXPECT_TRUE(saturated.awaitingMachine.empty());
  }
}

TEST(TabsTerminalNaming, AwaitMachineOnlyForUnknownReadiness) {
  struct Case {
    const char* name;
    Tab tab;
    bool recorded;
  };
  Tab chat = terminalTabOn("dev", std::nullopt, "unknown");
  chat.kind = TabKind::chat;
  const std::vector<Case> cases = {
      {"no session, readiness unknown", terminalTabOn("dev", std::nullopt, "unknown"), true},
      {"machine known ready", terminalTabOn("dev", std::nullopt, "ready"), false},
      {"machine known missing", terminalTabOn("dev", std::nullopt, "missing"), false},
      {"holds a session", terminalTabOn("dev", "mac-1", "unknown"), false},
      {"no terminal conversation", terminalTabOn("dev", std::nullopt), false},
      {"not a terminal", chat, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TabsModel::Environment env = terminalTabsEnvironment();
    env.conversationMachineReady = [](const std::optional<std::string>& id) -> std::optional<bool> {
      if (id == "ready") return true;
      if (id == "missing") return false;
      return std::nullopt;
    };
    TabsModel model(env);
    model.awaitMachineIfUnknown(c.tab);
    EXPECT_EQ(model.awaitingMachine.contains(c.tab.id), c.recorded);
    if (c.recorded) {
      EXPECT_EQ(model.awaitingMachine.at(c.tab.id), std::nullopt);
    }
  }
}

TEST(TabsTerminalTitles, LiveTitleAndStatusTableForTheStrip) {
  struct Case {
    const char* name;
    std::optional<std::string> session;
    bool liveModel;
    std::optional<std::string> liveTitle;
    std::string stripTitle;
  };
  const std::vector<Case> cases = {
      {"no session", std::nullopt, false, std::nullopt, "Terminal 2 \u2014 dev"},
      {"session without a live terminal", "mac-1", false, std::nullopt, "Terminal 2 \u2014 dev"},
      {"live terminal without a title", "mac-1", true, std::nullopt, "Terminal 2 \u2014 dev"},
      {"live terminal with a title", "mac-1", true, "vim notes.md", "vim notes.md"},
      {"live terminal with an empty title", "mac-1", true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TabsModel model(terminalTabsEnvironment());
    TitleBarModel bar;
    const Tab first = terminalTabOn("dev", "other");
    const Tab tab = terminalTabOn("dev", c.session);
    model.setTabs({first, tab});
    std::shared_ptr<TerminalViewModel> live;
    if (c.liveModel) live = liveTerminal("dev", *c.session, c.liveTitle);
    // The same session name on another VM is another terminal.
    auto elsewhere = liveTerminal("ops", "mac-1", std::string("elsewhere"));

    EXPECT_EQ(liveTerminalTitle(tab), c.liveTitle);
    const auto chips = tabChips(model, bar, TabRecordingState{});
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[1].title, c.stripTitle);
    EXPECT_EQ(chips[0].title, "Terminal \u2014 dev");
  }
}

// A terminal tab's chip tells what the program in its live session reports: a line of its tooltip under the title,
// and after the title in its accessible name; nothing once the program reports nothing or the terminal is gone.
TEST(TabsTerminalTitles, TheChipCarriesTheLiveProgramStatus) {
  TabsModel model(terminalTabsEnvironment());
  TitleBarModel bar;
  const Tab chat = terminalTabOn("dev", "other");
  const Tab tab = terminalTabOn("dev", "mac-4");
  model.setTabs({chat, tab});
  auto chip = [&] { return tabChips(model, bar, TabRecordingState{}).at(1); };
  auto live = liveTerminal("dev", "mac-4", std::string("make"));
  EXPECT_EQ(chip().terminalStatus, std::nullopt);
  EXPECT_EQ(chip().helpText(), "make");
  EXPECT_EQ(chip().accessibilityLabel(), "make");

  ProgramStatusRecord record = buildAt40();
  live->programStatus.set(record);
  EXPECT_EQ(chip().terminalStatus, (StatusMark{StatusMark::Glyph::ring, 40, "make: Working 40%"}));
  EXPECT_EQ(chip().helpText(), "make\nmake: Working 40%");
  EXPECT_EQ(chip().accessibilityLabel(), "make, make: Working 40%");
  // The other chip, on another session, reports nothing.
  EXPECT_EQ(tabChips(model, bar, TabRecordingState{}).at(0).terminalStatus, std::nullopt);

  live->programStatus.set(std::nullopt);
  EXPECT_EQ(chip().helpText(), "make");
  live->programStatus.set(record);
  live.reset();
  EXPECT_EQ(chip().terminalStatus, std::nullopt);
}

// In the strip, the chip draws what the program reports as the status glyph at its trailing end, follows it as it
// changes, gives the place to the number hint while hints show, and draws nothing once the program reports nothing.
TEST(TabsTerminalTitles, TheChipDrawsTheLiveProgramStatusGlyph) {
  TabsModel model(terminalTabsEnvironment());
  TitleBarModel bar;
  TabStripRow row{model, bar};
  row.resize(900, 38);
  row.show();
  const Tab other = terminalTabOn("dev", "other");
  const Tab tab = terminalTabOn("dev", "mac-5");
  model.setTabs({other, tab});
  model.setSelection(other.id);
  auto live = liveTerminal("dev", "mac-5", std::string("make"));
  testsupport::pumpPending();
  auto glyphOf = [&](const Tab& t) -> StatusGlyphView* {
    auto* chip = row.findChild<QWidget*>(QString::fromStdString("mac-tab-" + tabIDString(t.id)));
    return chip ? chip->findChild<StatusGlyphView*>("mac-tab-terminal-status") : nullptr;
  };
  ASSERT_NE(glyphOf(tab), nullptr);
  EXPECT_FALSE(glyphOf(tab)->isVisible());

  ProgramStatusRecord record = buildAt40();
  live->programStatus.set(record);
  StatusGlyphView* glyph = glyphOf(tab);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return glyph->isVisible(); }));
  EXPECT_EQ(glyph->glyph(), StatusMark::Glyph::ring);
  EXPECT_EQ(glyph->size(), QSize(10, 10));
  EXPECT_FALSE(glyphOf(other)->isVisible());
  // At the trailing end inside the chip, 8 from its edge and centred on its height.
  QWidget* chip = glyph->parentWidget();
  EXPECT_EQ(glyph->geometry().right(), chip->width() - 9);
  EXPECT_EQ(glyph->geometry().center().y(), chip->rect().center().y());
  // Drawn: the ring's accent shows in the chip's picture.
  const QImage picture = chip->grab().toImage();
  const QColor accent = chip->palette().color(QPalette::Highlight);
  bool accentShown = false;
  const QRect area = glyph->geometry();
  for (int y = area.top(); y <= area.bottom() && !accentShown; ++y) {
    for (int x = area.left(); x <= area.right() && !accentShown; ++x) {
      const QColor c = picture.pixelColor(x * picture.width() / chip->width(), y * picture.height() / chip->height());
      accentShown = std::abs(c.hue() - accent.hue()) < 12 && c.saturation() > 80;
    }
  }
  EXPECT_TRUE(accentShown) << "the status ring is not drawn";
  const QPalette before = QApplication::palette();
  for (const bool dark : {false, true}) {
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
    testsupport::pumpPending();
    testsupport::saveScreen(row, dark ? QStringLiteral("tab-strip-terminal-status-dark")
                                      : QStringLiteral("tab-strip-terminal-status-light"));
  }
  QApplication::setPalette(before);

  record.state = ProgramStatusState::error;
  record.progress.reset();
  live->programStatus.set(record);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return glyph->glyph() == StatusMark::Glyph::errorDot; }));
  // Number hints take the trailing side.
  model.setShowsNumberHints(true);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !glyph->isVisible(); }));
  model.setShowsNumberHints(false);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return glyph->isVisible(); }));

  live->programStatus.set(std::nullopt);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return !glyph->isVisible(); }));
}

TEST(TabsTerminalTitles, LiveProgramStatusFollowsTheSession) {
  const Tab tab = terminalTabOn("dev", "mac-1");
  EXPECT_EQ(liveProgramStatus(tab), std::nullopt);
  auto live = liveTerminal("dev", "mac-1");
  EXPECT_EQ(liveProgramStatus(tab), std::nullopt);
  ProgramStatusRecord record;
  record.id = "build";
  record.state = ProgramStatusState::working;
  live->programStatus.set(record);
  EXPECT_EQ(liveProgramStatus(tab), record);
  // Other kinds never read a session, even with the same VM and session fields.
  Tab chat = tab;
  chat.kind = TabKind::chat;
  EXPECT_EQ(liveProgramStatus(chat), std::nullopt);
  EXPECT_EQ(liveTerminalTitle(chat), std::nullopt);
  live.reset();
  EXPECT_EQ(liveProgramStatus(tab), std::nullopt);
}

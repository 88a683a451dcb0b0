// The conversation screen's rules, headless: what fills the screen, whether it takes input, the bottom bar and its
// status pill, the banner slot, the transcript overlay, the upgrade callout and the small values of its actions.

#include <gtest/gtest.h>

#include "App/Conversation/ChannelScreenRules.h"

namespace {

using namespace orvek;

using Banner = ChannelScreen::Banner;
using BottomBar = ChannelScreen::BottomBar;
using Content = ChannelScreen::Content;
using DiffPlace = ChannelScreen::DiffPlace;
using Facts = ChannelScreen::Facts;
using GitInfoDiffTarget = ChannelScreen::GitInfoDiffTarget;
using JumpEntry = ChannelScreen::JumpEntry;
using LoadState = ChannelScreen::LoadState;
using TranscriptOverlay = ChannelScreen::TranscriptOverlay;

// Feeds hand-built facts into the screen's rule functions and compares the values they return,
// with no window, agent or clock involved. Most tests are tables: a row fills a fresh Facts or a
// pill state, and one loop calls the rules on it, so a new situation usually means a new row. The
// rules lean on each other, since the content, the composer, the bottom bar and the transcript
// overlay are all derived from the same facts. The helper here builds the tool message that the
// pill and agent status tests wrap in their states.
MessageSnapshot tool(std::string id, std::optional<std::string> name, std::optional<std::string> summary = {}) {
  MessageSnapshot::Fields f;
  f.messageID = std::move(id);
  f.isToolUse = true;
  f.toolName = std::move(name);
  f.toolInputSummary = std::move(summary);
  return MessageSnapshot(std::move(f));
}

TEST(ChannelScreenRules, ContentComposerAndBottomBarFollowTheModelsState) {
  struct Case {
    const char* name;
    bool loading, draft, pending;
    std::optional<std::string> error, conversation;
    bool archived;
    Content content;
    bool composer;
    BottomBar bar;
  };
  const std::optional<std::string> none;
  const std::optional<std::string> err = "boom", conv = "c1";
  // The rows fix an order of precedence. An open draft or a pending first message beats loading,
  // and loading beats an error. An error fills the screen only while there is no conversation ID;
  // with "c1" present the conversation stays. A failed load with a draft on show still keeps its
  // composer, so content and composer cannot be derived from one another. The archived bar needs a
  // conversation ID as well as the flag.
  const Case cases[] = {
      {"loading", true, false, false, none, none, false, Content::loading, false, BottomBar::none},
      {"loading with an error", true, false, false, err, none, false, Content::loading, false, BottomBar::none},
      {"loading an open draft", true, true, false, none, none, false, Content::newConversation, true,
       BottomBar::composer},
      {"loading while a first message is sent", true, false, true, none, none, false, Content::conversation, true,
       BottomBar::composer},
      {"failed before any conversation", false, false, false, err, none, false, Content::unableToLoad, false,
       BottomBar::none},
      {"failed with a draft on show", false, true, false, err, none, false, Content::unableToLoad, true,
       BottomBar::composer},
      {"failed with a conversation", false, false, false, err, conv, false, Content::conversation, true,
       BottomBar::composer},
      {"new conversation", false, false, false, none, none, false, Content::newConversation, true,
       BottomBar::composer},
      {"conversation", false, false, false, none, conv, false, Content::conversation, true, BottomBar::composer},
      {"archived conversation", false, false, false, none, conv, true, Content::conversation, false,
       BottomBar::archived},
      {"archived without a conversation id", false, false, false, none, none, true, Content::newConversation, true,
       BottomBar::composer},
  };
  // Facts is built anew for each row, so nothing set by an earlier row leaks into the next one.
  for (const auto& c : cases) {
    Facts f;
    f.isLoading = c.loading;
    f.isViewingDraft = c.draft;
    f.hasPendingFirstMessage = c.pending;
    f.error = c.error;
    f.conversationID = c.conversation;
    f.isArchived = c.archived;
    EXPECT_EQ(ChannelScreen::content(f), c.content) << c.name;
    EXPECT_EQ(ChannelScreen::showsComposer(f), c.composer) << c.name;
    EXPECT_EQ(ChannelScreen::bottomBar(f), c.bar) << c.name;
  }
}

TEST(ChannelScreenRules, TheBottomPillShowsOnlyWhileCatchingUp) {
  // The base leaves isStreamConnected and isWorking at their defaults. The pill expected below
  // depends on the stream counting as disconnected and the agent as idle.
  Facts base;
  base.hasTranscriptMessages = true;
  base.streamDisconnectedSince = platform::Instant::fromReference(100);
  base.streamAttempt = 3;
  base.streamErrorKind = "timeout";
  base.streamLoadingBytes = 2048;
  base.streamLoadingMessages = 12;
  const auto pill = ChannelScreen::bottomStatusState(base);
  ASSERT_TRUE(pill);
  EXPECT_EQ(*pill, StatusPillState::catchingUp(platform::Instant::fromReference(100), 3, "timeout", 2048, 12));

  // Each copy changes a single fact of a base that does show the pill, so a failure in the loop
  // below points to one condition: work under way, a live stream, an empty transcript or an unsent
  // first message.
  Facts working = base, connected = base, empty = base, firstSend = base;
  working.isWorking = true;
  connected.isStreamConnected = true;
  empty.hasTranscriptMessages = false;
  firstSend.hasPendingFirstMessage = true;
  for (const auto& f : {working, connected, empty, firstSend}) EXPECT_EQ(ChannelScreen::bottomStatusState(f), std::nullopt);
}

TEST(ChannelScreenRules, BannerPrecedence) {
  struct Case {
    const char* name;
    bool signedOut;
    std::optional<std::string> error;
    bool connectivity;
    LoadState load;
    bool messages;
    Banner expected;
    bool detailShown;
  };
  using K = Banner::Kind;
  // Signed out wins over an error, and an error wins over a failed load. A connectivity error gets
  // the fixed title and moves its own text to the detail, which is hidden when it would merely
  // repeat the title. An empty error string still makes a banner, because the test is for presence
  // and not for text. A failed load needs messages on screen to get a banner; without them the
  // transcript overlay reports it instead.
  const Case cases[] = {
      {"signed out hides an error", true, "boom", false, LoadState::failed, true, {K::signedOut, "", {}}, false},
      {"connectivity error", false, "timed out", true, LoadState::loaded, true,
       {K::error, ChannelScreen::kUnreachableTitle, "timed out", true}, true},
      {"connectivity error naming the title", false, ChannelScreen::kUnreachableTitle, true, LoadState::loaded, true,
       {K::error, ChannelScreen::kUnreachableTitle, ChannelScreen::kUnreachableTitle, true}, false},
      {"other error", false, "Agent said no", false, LoadState::loaded, true, {K::error, "Agent said no", {}}, false},
      {"empty error", false, "", false, LoadState::loaded, false, {K::error, "", {}}, false},
      {"error beats a failed load", false, "boom", false, LoadState::failed, true, {K::error, "boom", {}}, false},
      {"failed load with messages", false, {}, false, LoadState::failed, true, {K::loadFailure, ChannelScreen::kLoadFailedTitle, {}},
       false},
      {"failed load without messages", false, {}, false, LoadState::failed, false, {}, false},
      {"nothing", false, {}, false, LoadState::loaded, true, {}, false},
  };
  for (const auto& c : cases) {
    Facts f;
    f.error = c.error;
    f.errorIsConnectivity = c.connectivity;
    f.conversationLoadState = c.load;
    f.hasTranscriptMessages = c.messages;
    // Being signed out is passed beside the facts rather than in them, so callers have to supply
    // it separately.
    const auto b = ChannelScreen::banner(f, c.signedOut);
    EXPECT_EQ(b, c.expected) << c.name;
    EXPECT_EQ(ChannelScreen::bannerShowsDetail(b), c.detailShown) << c.name;
  }
}

TEST(ChannelScreenRules, TranscriptOverlayStandsInOnlyForAnEmptyTranscript) {
  struct Case {
    bool messages, draft, pending;
    LoadState load;
    TranscriptOverlay expected;
  };
  // The first three rows pair a suppressing fact with a load state that would otherwise show
  // something: messages, an open draft or a pending first message keep the overlay away even while
  // loading or after a failure. With all three false the load state alone decides.
  const Case cases[] = {
      {true, false, false, LoadState::loading, TranscriptOverlay::none},
      {false, true, false, LoadState::failed, TranscriptOverlay::none},
      {false, false, true, LoadState::loading, TranscriptOverlay::none},
      {false, false, false, LoadState::loading, TranscriptOverlay::loading},
      {false, false, false, LoadState::loaded, TranscriptOverlay::empty},
      {false, false, false, LoadState::failed, TranscriptOverlay::loadError},
  };
  for (const auto& c : cases) {
    Facts f;
    f.hasTranscriptMessages = c.messages;
    f.isViewingDraft = c.draft;
    f.hasPendingFirstMessage = c.pending;
    f.conversationLoadState = c.load;
    EXPECT_EQ(ChannelScreen::transcriptOverlay(f), c.expected);
  }
}

TEST(ChannelScreenRules, UnableToLoadDescription) {
  // An account name takes priority over the error text, so "401" does not appear in the
  // description. Without an account the error is passed through unchanged.
  EXPECT_EQ(ChannelScreen::unableToLoadDescription(std::string("ana@example.com"), std::string("401")),
            "Signed out of ana@example.com.");
  EXPECT_EQ(ChannelScreen::unableToLoadDescription(std::nullopt, std::string("The agent is not reachable")),
            "The agent is not reachable");
}

TEST(ChannelScreenRules, UpgradeCalloutWithAndWithoutTheSwitch) {
  const std::set<std::string> dismissed{"old-vm"};
  struct Case {
    bool unsupported, dismissedHere;
    const char* vm;
    bool shown;
  };
  // The agent must be unsupported and neither dismissal may apply. One dismissal is a flag for the
  // current screen, the other a set of VM names, which is why "old-vm" stays hidden although its
  // flag is false.
  const Case cases[] = {
      {true, false, "dev", true},  {false, false, "dev", false}, {true, true, "dev", false},
      {true, false, "old-vm", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ChannelScreen::showsUpgradeCallout(c.unsupported, c.dismissedHere, dismissed, c.vm), c.shown);

  // With a false first argument the callout starts undismissed whatever the launch arguments are.
  // With true it starts dismissed, unless -UITestUpgradeCallout is among them to bring it back.
  EXPECT_FALSE(ChannelScreen::initialUpgradeCalloutDismissed(false, {}));
  EXPECT_FALSE(ChannelScreen::initialUpgradeCalloutDismissed(false, {"-UITestUpgradeCallout"}));
  EXPECT_TRUE(ChannelScreen::initialUpgradeCalloutDismissed(true, {"orvek", "-UITestFixtureMode", "1"}));
  EXPECT_FALSE(ChannelScreen::initialUpgradeCalloutDismissed(true, {"orvek", "-UITestFixtureMode", "1", "-UITestUpgradeCallout"}));
}

TEST(ChannelScreenRules, ActionValues) {
  EXPECT_EQ(ChannelScreen::jumpEntry("m7"), (JumpEntry{"jump-m7", "g-m7"}));
  const GitInfoDiffTarget a{"abc", std::string("/repo")}, b{"abc", std::string("/other")}, c{"abc", std::nullopt};
  // The ID joins directory and commit with a newline, so one commit hash opened from two
  // directories gives two distinct targets. A missing directory leaves the part before the newline
  // empty.
  EXPECT_EQ(a.id(), "/repo\nabc");
  EXPECT_NE(a.id(), b.id());
  EXPECT_EQ(c.id(), "\nabc");
  const std::optional<std::string> active = "/a", selected = "/s", none;
  // The directory falls back in order: the one given, then the active one, then the selected one,
  // and nothing when all three are absent.
  EXPECT_EQ(ChannelScreen::diffDirectory(std::string("/r"), active, selected), "/r");
  EXPECT_EQ(ChannelScreen::diffDirectory(none, active, selected), "/a");
  EXPECT_EQ(ChannelScreen::diffDirectory(none, none, selected), "/s");
  EXPECT_EQ(ChannelScreen::diffDirectory(none, none, none), std::nullopt);
  // If either of the first two arguments is false, the choice is left to the tabs. When both are
  // true, the third argument picks the split and outranks the fourth, which picks a new tab.
  EXPECT_EQ(ChannelScreen::diffPlace(true, true, true, false), DiffPlace::split);
  EXPECT_EQ(ChannelScreen::diffPlace(true, true, false, true), DiffPlace::newTab);
  EXPECT_EQ(ChannelScreen::diffPlace(true, true, true, true), DiffPlace::split);
  EXPECT_EQ(ChannelScreen::diffPlace(false, true, true, false), DiffPlace::asTabsDecide);
  EXPECT_EQ(ChannelScreen::diffPlace(true, false, true, false), DiffPlace::asTabsDecide);
  // With no height to work with there is no value, rather than a negative one. In the next case
  // 500 - 100 - 20 leaves 380, and the result is 12 below that.
  EXPECT_EQ(ChannelScreen::expandedComposerHeight(0, 0, 0), std::nullopt);
  EXPECT_EQ(ChannelScreen::expandedComposerHeight(500, 100, 20), 368.0);
}

TEST(ChannelScreenRules, StatusPillTexts) {
  struct Case {
    StatusPillState state;
    const char* title;
    const char* key;
  };
  // A missing tool name and an empty one both read as "tool". The key carries the message ID, so a
  // new tool changes it even when the title stays the same. For catching up it is the other way
  // round: attempts 1 and 3 differ in title but share the key "catching".
  const Case cases[] = {
      {StatusPillState::thinking(std::nullopt), "Thinking", "thinking:"},
      {StatusPillState::thinking(tool("t1", "bash")), "Thinking", "thinking:t1"},
      {StatusPillState::runningTool(tool("t2", "bash")), "Running bash", "tool:t2"},
      {StatusPillState::runningTool(tool("t3", std::nullopt)), "Running tool", "tool:t3"},
      {StatusPillState::runningTool(tool("t4", "")), "Running tool", "tool:t4"},
      {StatusPillState::catchingUp(std::nullopt, 1, std::nullopt, 0, 0), "Catching up\u2026", "catching"},
      {StatusPillState::catchingUp(std::nullopt, 3, std::nullopt, 10, 2), "Reconnecting (3)", "catching"},
      {StatusPillState::cancelling(), "Cancelling\u2026", "cancelling"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusPillText::title(c.state), c.title);
    EXPECT_EQ(StatusPillText::taskKey(c.state), c.key);
  }
}

TEST(ChannelScreenRules, CatchUpDetailAndTheByteText) {
  // The time formatter is passed in, and this fixed one keeps the expected texts independent of
  // locale and time zone.
  const auto time = [](platform::Instant) { return std::string("9:41"); };
  const auto since = platform::Instant::fromReference(5);
  struct Case {
    std::optional<platform::Instant> since;
    std::optional<std::string> errorKind;
    std::int64_t bytes, messages;
    std::optional<std::string> expected;
  };
  // Progress replaces the reason: with 500 bytes received, neither the start time nor "timeout" is
  // shown. Messages come before bytes, and a count of zero is left out along with its separator.
  const Case cases[] = {
      {since, std::nullopt, 0, 0, "since 9:41"},
      {since, "timeout", 0, 0, "since 9:41 \u2014 timeout"},
      {std::nullopt, std::nullopt, 0, 0, std::nullopt},
      {std::nullopt, "reset", 0, 0, "reset"},
      {since, "timeout", 500, 0, "500 B"},
      {std::nullopt, std::nullopt, 1023, 0, "1023 B"},
      {std::nullopt, std::nullopt, 1024, 0, channelByteCountText(1024)},
      {std::nullopt, std::nullopt, 2048, 12, "12 msg \u2022 " + channelByteCountText(2048)},
      {std::nullopt, std::nullopt, 0, 3, "3 msg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusPillText::catchUpDetail(c.since, c.errorKind, c.bytes, c.messages, time), c.expected);
  }
  // Below 1024 the count is written out in plain bytes. Above that the units are decimal:
  // 1,500,000 gives 1.5 MB, where a division by 1024 twice would give about 1.43.
  EXPECT_EQ(channelByteCountText(1023), "1023 B");
  EXPECT_NE(channelByteCountText(1024), "1024 B");
  EXPECT_EQ(channelByteCountText(2048), "2 KB");
  EXPECT_EQ(channelByteCountText(1'500'000), "1.5 MB");
}

TEST(ChannelScreenRules, StatusPillSummaryLines) {
  // The summary splits into an empty line, a line of blanks, "  ls -la" with a trailing tab, and
  // "more". The first line with visible text is taken and trimmed at both ends.
  const auto running = StatusPillState::runningTool(tool("t", "bash", "\n  \t\n  ls -la\t\nmore"));
  EXPECT_EQ(StatusPillText::toolSummaryFirstLine(running), "ls -la");
  EXPECT_EQ(StatusPillText::detailLine(running), "ls -la");
  // While thinking, the tool message is the most recent one and not a running one, hence the
  // "Recently: " prefix. The tool's name is added when it has one and dropped, with its colon,
  // when it has none.
  const auto thinking = StatusPillState::thinking(tool("t", "read", "src/main.cpp"));
  EXPECT_EQ(StatusPillText::detailLine(thinking), "Recently: read: src/main.cpp");
  const auto unnamed = StatusPillState::thinking(tool("t", std::nullopt, "x"));
  EXPECT_EQ(StatusPillText::detailLine(unnamed), "Recently: x");
  // An empty summary counts as no summary, the same as a state without a tool message.
  EXPECT_EQ(StatusPillText::toolSummary(StatusPillState::thinking(tool("t", "bash", ""))), std::nullopt);
  EXPECT_EQ(StatusPillText::toolSummary(StatusPillState::thinking(std::nullopt)), std::nullopt);
  EXPECT_EQ(StatusPillText::toolSummary(StatusPillState::cancelling()), std::nullopt);
  std::string longSummary;
  // Newlines go between the lines and not after the last, so the text has exactly 25 lines. The
  // panel keeps ten and adds an ellipsis on a line of its own.
  for (int i = 1; i <= 25; ++i) longSummary += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
  EXPECT_EQ(StatusPillText::panelText(longSummary),
            "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\n\u2026");
  EXPECT_EQ(StatusPillText::panelText("a\nb"), "a\nb");
  // Catching up waits half a second before it appears, so a brief gap in the stream need not flash
  // a pill. Cancelling is shown at once.
  EXPECT_EQ(StatusPillText::appearanceDelaySeconds(StatusPillState::catchingUp({}, 1, {}, 0, 0)), 0.5);
  EXPECT_EQ(StatusPillText::appearanceDelaySeconds(StatusPillState::cancelling()), 0.0);
}

TEST(ChannelScreenRules, LoadingProgressText) {
  struct Case {
    std::int64_t bytes, messages;
    std::optional<std::int64_t> expected;
    bool connected;
    std::string text;
    std::optional<double> fraction;
  };
  // An expected count of zero is treated like no estimate, which also keeps it out of the
  // division. 40 of 120 gives a third, while 150 of 120 would be 1.25 and is capped at 1. No
  // messages yet means no fraction, even with an estimate. "Connecting…" appears while the stream
  // is down and no bytes have come in, so 900 bytes are enough to remove it.
  const Case cases[] = {
      {0, 0, std::nullopt, false, "Connecting\u2026", std::nullopt},
      {0, 0, std::nullopt, true, "", std::nullopt},
      {0, 0, 120, true, "~120 messages last time", std::nullopt},
      {3000, 40, 120, true, "40 of ~120 messages \u2022 " + channelByteCountText(3000), 40.0 / 120.0},
      {0, 150, 120, true, "150 of ~120 messages", 1.0},
      {900, 0, std::nullopt, false, "900 B", std::nullopt},
      {0, 1, std::nullopt, true, "1 messages", std::nullopt},
      {0, 0, 0, true, "", std::nullopt},
      {0, 5, 0, false, "5 messages \u2022 Connecting\u2026", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadingPlaceholderText::progressText(c.bytes, c.messages, c.expected, c.connected), c.text);
    EXPECT_EQ(LoadingPlaceholderText::progressFraction(c.messages, c.expected), c.fraction) << c.text;
  }
}

TEST(ChannelScreenRules, HeaderModelLabel) {
  // "beta" has an empty display name on purpose: it is found in the catalog but must still fall
  // back to its ID.
  std::vector<DrevanModelInfo> catalog(2);
  catalog[0].id = "alpha";
  catalog[0].displayName = "Alpha One";
  catalog[1].id = "beta";
  catalog[1].displayName = "";
  using ConversationHeaderText::modelLabel;
  EXPECT_EQ(modelLabel(std::nullopt, catalog), std::nullopt);
  EXPECT_EQ(modelLabel(std::string(""), catalog), std::nullopt);
  EXPECT_EQ(modelLabel(std::string("alpha"), catalog), "Alpha One");
  EXPECT_EQ(modelLabel(std::string("beta"), catalog), "beta");
  // IDs are matched with case, so "ALPHA" misses the entry "alpha". A miss shows the raw ID, as an
  // empty catalog does.
  EXPECT_EQ(modelLabel(std::string("ALPHA"), catalog), "ALPHA");
  EXPECT_EQ(modelLabel(std::string("gamma"), {}), "gamma");
  EXPECT_EQ(ConversationHeaderText::accessibilityLabel("Alpha One", std::nullopt), "Model: Alpha One");
  EXPECT_EQ(ConversationHeaderText::accessibilityLabel("Alpha One", ThinkingLevel::xhigh),
            "Model: Alpha One, reasoning: Maximum");
}

TEST(ChannelScreenRules, AgentStatusRowState) {
  AgentStatus::Inputs working;
  working.isWorking = true;
  working.recentToolMessage = tool("r", "read", "a.txt");
  EXPECT_EQ(AgentStatus::shownState(working), StatusPillState::thinking(tool("r", "read", "a.txt")));

  auto running = working;
  running.runningToolMessage = tool("t", "bash");
  EXPECT_EQ(AgentStatus::shownState(running), StatusPillState::runningTool(tool("t", "bash")));

  auto messageUser = working;
  messageUser.messageUserEnabled = true;
  // The same message is set as running and as recent. With message_user enabled both are ignored,
  // so the row shows plain thinking and names no tool. With the flag off it is treated like any
  // other running tool.
  messageUser.runningToolMessage = tool("mu", "message_user");
  messageUser.recentToolMessage = tool("mu", "message_user");
  EXPECT_EQ(AgentStatus::shownState(messageUser), StatusPillState::thinking(std::nullopt));
  messageUser.messageUserEnabled = false;
  EXPECT_EQ(AgentStatus::shownState(messageUser), StatusPillState::runningTool(tool("mu", "message_user")));

  auto openBlock = running;
  // An open work block hides the row but not the state behind it: pillState still has a value.
  // Cancelling is checked ahead of the block and shows again.
  openBlock.hasOpenWorkBlock = true;
  EXPECT_EQ(AgentStatus::shownState(openBlock), std::nullopt);
  EXPECT_TRUE(AgentStatus::pillState(openBlock));
  openBlock.isCancelling = true;
  EXPECT_EQ(AgentStatus::shownState(openBlock), StatusPillState::cancelling());

  // A pending first message hides the row even with a tool running.
  auto firstSend = running;
  firstSend.hasPendingFirstMessage = true;
  EXPECT_EQ(AgentStatus::shownState(firstSend), std::nullopt);
  auto idle = running;
  // The running tool message is still set here, so the missing state comes from isWorking alone.
  idle.isWorking = false;
  EXPECT_EQ(AgentStatus::shownState(idle), std::nullopt);
}

}  // namespace

/*
 * Checks the rules that decide how message groups are planned, keyed, compared, copied, linked and
 * labelled, by calling them directly without making a view. Small helpers build messages and
 * groups, and many tests then run a table of inputs with their expected results through one
 * function, printing the row that fails. Cache keys are checked along three paths (a whole count,
 * a count carried along a growing text, and the model's own key), because a parse stored under one
 * must be found under the others. The sharing test also writes to a folder of its own under the
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QUrlQuery>

#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/ChatBubbleRules.h"
#include "App/Transcript/MessageGroupRules.h"
#include "App/Transcript/ToolNameLabels.h"
#include "ToolCallTestSupport.h"

namespace {

using namespace orvek;
using Case = ChannelMessageGroupKind::Case;
using MessageGroupRules::Content;

// The fixed conversation "c1" and sequence 7 reappear in the cache keys expected below, as in
// "c1:7:7".
MessageSnapshot text(const std::string& id, const std::string& body, const std::string& type = "agent") {
  MessageSnapshot::Fields f;
  f.messageID = id;
  f.conversationID = "c1";
  f.sequenceID = 7;
  f.type = type;
  f.displayText = body;
  return MessageSnapshot(std::move(f));
}

// Stands for a tool result that carries a picture. splitTools puts a call with such a result among
// the rich ones.
MessageSnapshot withScreenshot(const std::string& id) {
  MessageSnapshot::Fields f;
  f.messageID = id;
  f.conversationID = "c1";
  f.type = "user";
  f.screenshotPath = "/tmp/shot.png";
  return MessageSnapshot(std::move(f));
}

// Fingerprints come from the messages already moved into the group, one for each and in the same
// order. Parsed values such as the Slack event stay unset; tests that need one set it afterwards.
ChannelMessageGroup group(ChannelMessageGroupKind kind, std::vector<MessageSnapshot> messages,
                          const std::string& id = "g1") {
  ChannelMessageGroup g;
  g.id = id;
  g.kind = kind;
  g.messages = std::move(messages);
  for (const auto& m : g.messages) g.fingerprints.emplace_back(m);
  return g;
}

TEST(MessageGroupRules, PlanPerKind) {
  // An empty plan means that the group draws nothing. In the other rows the number is the vertical
  // padding that goes with the content.
  struct Row {
    ChannelMessageGroupKind kind;
    bool withMessage;
    std::optional<MessageGroupRules::Plan> plan;
  };
  const std::vector<Row> rows = {
      {ChannelMessageGroupKind::generationDivider(3), false, {{Content::generationDivider, 8}}},
      {Case::user, false, {{Content::user, 2}}},
      {Case::agentText, false, {{Content::agentText, 2}}},
      {Case::tools, false, {{Content::tools, 2}}},
      {Case::carriedForward, false, {{Content::carriedForward, 3}}},
      {Case::warning, true, {{Content::warning, 3}}},
      {Case::error, true, {{Content::error, 3}}},
      {Case::gitInfo, true, {{Content::gitInfo, 3}}},
      {Case::mcpApp, true, {{Content::mcpApp, 3}}},
      // Kinds that read the first message draw nothing without one.
      {Case::warning, false, std::nullopt},
      {Case::error, false, std::nullopt},
      {Case::gitInfo, false, std::nullopt},
      {Case::mcpApp, false, std::nullopt},
      // Kinds whose parsed value is missing draw nothing.
      {Case::conversationMessage, true, std::nullopt},
      {Case::notice, true, std::nullopt},
      {Case::distillStatus, true, std::nullopt},
      {Case::distilledHandoff, true, std::nullopt},
      {Case::compactionSummary, true, std::nullopt},
      {Case::agentThinking, true, std::nullopt},
      {Case::inPlaceCompaction, true, std::nullopt},  // the first message's type is not "inplacecompaction"
      {Case::messageUser, true, std::nullopt},
      {Case::slackEvent, true, std::nullopt},
  };
  for (const auto& row : rows) {
    // The one message is an agent text without user data or thinking text. It is enough for kinds
    // that only need a first message, and not for kinds that need a parsed value or a certain
    // type.
    auto g = group(row.kind, row.withMessage ? std::vector{text("m1", "hello")} : std::vector<MessageSnapshot>{});
    EXPECT_EQ(MessageGroupRules::plan(g), row.plan) << static_cast<int>(row.kind.value) << " " << row.withMessage;
  }
  // The same kind that has no plan in the table gets one here, because the first message now has
  // the type it looks for.
  auto compaction = group(Case::inPlaceCompaction, {text("m1", "", "inplacecompaction")});
  EXPECT_EQ(MessageGroupRules::plan(compaction), (MessageGroupRules::Plan{Content::inPlaceCompaction, 3}));
  MessageSnapshot::Fields thinking;
  thinking.messageID = "t";
  thinking.thinkingText = "pondering";
  EXPECT_EQ(MessageGroupRules::plan(group(Case::agentThinking, {MessageSnapshot(thinking)})),
            (MessageGroupRules::Plan{Content::agentThinking, 2}));
}

TEST(MessageGroupRules, JoinedAndToolTexts) {
  // An empty text is skipped and not joined as an empty paragraph, so one blank line, not two,
  // separates "one" and "two".
  EXPECT_EQ(MessageGroupRules::joinedDisplayText({text("a", "one"), text("b", ""), text("c", "two")}), "one\n\ntwo");
  EXPECT_EQ(MessageGroupRules::joinedDisplayText({text("a", ""), text("b", "")}), "");

  // The second call has no result at all and the third has an empty one; both must add no result
  // line.
  const GroupToolResults results = {{"t1", toolcalltest::toolResult("r1", "ok\n")},
                                    {"t3", toolcalltest::toolResult("r3", "")}};
  const auto joined = MessageGroupRules::toolText({toolcalltest::toolUse("t1", "bash", "ls -la"),
                                                   toolcalltest::toolUse("t2", std::nullopt),
                                                   toolcalltest::toolUse("t3", "patch", "")},
                                                  results);
  // Blocks are joined by a blank line. The first is "$ bash", its input and the result "ok" with
  // its own line feed kept, which is why three line feeds follow "ok". The call without a name is
  // written as "$ tool", and an empty input or result leaves no line behind.
  EXPECT_EQ(joined, "$ bash\nls -la\nok\n\n\n$ tool\n\n$ patch");
}

TEST(MessageGroupRules, RichToolCallsSplitOffInOrder) {
  // Plain and rich calls alternate, so the check below shows that the calls keep their order
  // within both lists.
  const std::vector<MessageSnapshot> calls = {toolcalltest::toolUse("t1", "bash"), toolcalltest::toolUse("t2", "screenshot"),
                                              toolcalltest::toolUse("t3", "bash"), toolcalltest::toolUse("t4", "screenshot")};
  const GroupToolResults results = {{"t1", toolcalltest::toolResult("r1", "x")},
                                    {"t2", withScreenshot("r2")},
                                    {"t4", withScreenshot("r4")}};
  const auto split = MessageGroupRules::splitTools(calls, results);
  // Reduces the messages to their ids, so that a failure prints which calls went where.
  auto ids = [](const std::vector<MessageSnapshot>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m.messageID());
    return out;
  };
  EXPECT_EQ(ids(split.plain), (std::vector<std::string>{"t1", "t3"}));  // t3 has no result yet: plain
  EXPECT_EQ(ids(split.rich), (std::vector<std::string>{"t2", "t4"}));
}

TEST(MessageGroupRules, GenerationAndKeys) {
  EXPECT_EQ(MessageGroupRules::generationLabel(3), "Generation 3");
  EXPECT_EQ(MessageGroupRules::generationAccessibilityLabel(3),
            "New generation 3. Older messages are kept here but no longer sent to the model.");
  // The key is conversation, sequence and number of characters as a reader sees them. This text
  // has 11 bytes but 7 characters: five letters, a space and one emoji.
  EXPECT_EQ(MessageGroupRules::countedCacheKey(text("m", "h\xC3\xA9llo \xF0\x9F\x91\x8D")), "c1:7:7");
  // A sandbox path or a Markdown link needs the handler; a bare web address does not.
  EXPECT_TRUE(MessageGroupRules::needsLinkHandler("see sandbox:/x"));
  EXPECT_TRUE(MessageGroupRules::needsLinkHandler("[a](b)"));
  EXPECT_FALSE(MessageGroupRules::needsLinkHandler("https://example.com plain"));
}

// A message's texts in turn, each keyed by one CountedCacheKeys and by countedCacheKey: the same keys, whether the
// text grows by whole lines, inside a line, with a mark that joins the character before it, or is replaced.
TEST(MessageGroupRules, CountedKeysOfAGrowingTextMatchTheWholeCount) {
  // In the second run the text with the accent and line feed counts 5 characters, since the accent
  // joins the "e". The thumb makes 6, and the skin tone added after it still leaves 6. In the
  // third run "a\r" and "a\r\n" both count 2. Adding up the characters of the appended pieces
  // alone would give too many in both cases.
  const std::vector<std::vector<std::string>> runs = {
      {"one", "one\ntwo", "one\ntwo\nthree", "one\ntwo\nthree\n", "one\ntwo\nthree\nfour"},
      // a combining acute accent and an emoji modifier after the line feed join the character before them
      {"caf", "cafe", "cafe\xCC\x81\n", "cafe\xCC\x81\n\xF0\x9F\x91\x8D", "cafe\xCC\x81\n\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
      // a line feed right after a carriage return is one character with it
      {"a\r", "a\r\n", "a\r\nb", "a\r\nb\r\n\r\n"},
      // a text that no longer begins with the counted lines, then a shorter one, then empty
      {"first\nline\n", "other\nline\n", "other\nli", "ot", "", "x\ny"},
      // a Devanagari conjunct and a Malayalam dot reph, across a line feed
      {"\xE0\xA4\x95\xE0\xA5\x8D", "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\n",
       "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\n\xE0\xB5\x8E\xE0\xB4\x95"},
  };
  for (const auto& texts : runs) {
    // One counter lives through a whole run, so each text meets the state left by the one before
    // it. Made inside the inner loop it would start afresh every time, and the test would no
    // longer cover growing or replaced texts.
    MessageGroupRules::CountedCacheKeys keys;
    for (const auto& t : texts) {
      const auto message = text("m", t);
      EXPECT_EQ(keys.key(message), MessageGroupRules::countedCacheKey(message)) << t;
    }
  }
  // A counter that has seen nothing yet must give the full count for its first text.
  EXPECT_EQ(MessageGroupRules::CountedCacheKeys().key(text("m", "h\xC3\xA9llo \xF0\x9F\x91\x8D")), "c1:7:7");
}

// The view reads a message's parse under the key the model made it under ahead of the view: the two count the
// characters alike, in scripts where two grapheme rules could part (a Devanagari conjunct, a Malayalam dot reph, an
// emoji sequence, flags, a carriage return and line feed).
TEST(MessageGroupRules, TheViewKeysAMessageAsTheModelThatParsedItAhead) {
  const std::vector<std::string> texts = {
      "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xBF",                      // क्षि
      "\xE0\xB5\x8E\xE0\xB4\x95",                                                    // ൎക
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // a family
      "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8\xF0\x9F\x87\xAC",                        // a flag and half of one
      "line\r\nnext",
  };
  for (const auto& t : texts) {
    const auto message = text("m", t);
    // The model's key is built from the bare conversation id, sequence and text, while the view's
    // functions take the message. A difference in how either counts characters would make the view
    // miss the parse stored for it.
    const std::string model = MarkdownCaches::messageKey(message.conversationID(), message.sequenceID(), t);
    EXPECT_EQ(MessageGroupRules::countedCacheKey(message), model) << t;
    EXPECT_EQ(MessageGroupRules::CountedCacheKeys().key(message), model) << t;
  }
  // Pins the count itself, since the loop above would also pass if both sides were wrong in the
  // same way. The four code points form two characters: the first consonant with its virama, then
  // the second with its vowel sign. A rule that joins conjuncts would give 1.
  EXPECT_EQ(MessageGroupRules::countedCacheKey(text("m", texts[0])), "c1:7:2");
}

// The memo decides whether a group has to be drawn again, so the rows pair inputs that differ in
// one respect with whether that difference can be seen.
TEST(MessageGroupViewMemo, RedrawEquality) {
  const auto base = group(Case::tools, {toolcalltest::toolUse("t1", "bash")});
  const MessageContentFingerprint fpA(toolcalltest::toolResult("r1", "a"));
  const MessageContentFingerprint fpB(toolcalltest::toolResult("r1", "b"));
  SlackNames names;
  names.users["U1"] = "Ann";
  TranscriptFacts plainFacts;
  TranscriptFacts namedFacts;
  namedFacts.slackNames = names;

  auto slack = group(Case::slackEvent, {text("s1", "x")}, "gs");
  slack.slackEvent = SlackEvent::parse(R"(<slack_message channel="C1" channel_name="general" thread_ts="1" ts="1" user="U1" )"
                                       R"(user_name="Ann" mentions_you="false">)"
                                       "\nhi\n</slack_message>");
  // Stops if the sample does not parse; without an event the row "names with Slack event" would no
  // longer test what it says.
  ASSERT_TRUE(slack.slackEvent);
  auto approval = group(Case::agentText, {text("a1", "x")}, "ga");
  // The two owner maps below agree on the token and differ in the group that holds its card: this
  // one, "ga", or another.
  approval.approvalTokens = {"tok"};
  TranscriptFacts owning;
  owning.approvalCardOwners["tok"] = "ga";
  TranscriptFacts elsewhere;
  elsewhere.approvalCardOwners["tok"] = "other";

  // Each side has its own group, result fingerprints and facts. Only what the group uses may
  // count: results of its own messages, names if it has a Slack event, and owners of its own
  // approval tokens.
  struct Row {
    const char* name;
    ChannelMessageGroup lhs, rhs;
    GroupToolResultFingerprints lfp, rfp;
    TranscriptFacts lf, rf;
    bool equal;
  };
  // The spoken label changes nothing that is drawn, so this copy must compare equal to its base.
  auto relabelled = base;
  relabelled.accessibilityLabel = "spoken differently";
  auto other = group(Case::tools, {toolcalltest::toolUse("t1", "bash", "changed")});
  const std::vector<Row> rows = {
      {"same", base, base, {{"t1", fpA}}, {{"t1", fpA}}, plainFacts, plainFacts, true},
      {"label only", base, relabelled, {}, {}, plainFacts, plainFacts, true},
      {"group changed", base, other, {}, {}, plainFacts, plainFacts, false},
      {"result fingerprint changed", base, base, {{"t1", fpA}}, {{"t1", fpB}}, plainFacts, plainFacts, false},
      {"result arrived", base, base, {}, {{"t1", fpA}}, plainFacts, plainFacts, false},
      {"other message's result", base, base, {{"x", fpA}}, {{"x", fpB}}, plainFacts, plainFacts, true},
      {"names without Slack event", base, base, {}, {}, plainFacts, namedFacts, true},
      {"names with Slack event", slack, slack, {}, {}, plainFacts, namedFacts, false},
      {"approval owner moved", approval, approval, {}, {}, owning, elsewhere, false},
      {"approval owners of no token", base, base, {}, {}, owning, elsewhere, true},
  };
  for (const auto& row : rows) {
    const auto lhs = MessageGroupViewMemo::make(row.lhs, row.lfp, row.lf);
    // The two checks must agree: one compares two finished memos, the other compares a memo with
    // raw inputs. A field added to one comparison and not to the other would show up here.
    EXPECT_EQ(lhs == MessageGroupViewMemo::make(row.rhs, row.rfp, row.rf), row.equal) << row.name;
    EXPECT_EQ(lhs.matches(row.rhs, row.rfp, row.rf), row.equal) << row.name;
  }
}

TEST(ChatBubbleRules, MenuItemsAndCopy) {
  using Item = ChatBubbleRules::MenuItem;
  // Forking needs both a message to fork from and an action to do it, so either flag alone leaves
  // the item out. The Slack item goes just before the timestamp, which stays last.
  struct Row {
    bool forkID, forkAction, slack;
    std::vector<Item> items;
  };
  const std::vector<Row> rows = {
      {true, true, false, {Item::copy, Item::share, Item::selectText, Item::fork, Item::timestamp}},
      {false, true, false, {Item::copy, Item::share, Item::selectText, Item::timestamp}},
      {true, false, false, {Item::copy, Item::share, Item::selectText, Item::timestamp}},
      {true, true, true, {Item::copy, Item::share, Item::selectText, Item::fork, Item::openInSlack, Item::timestamp}},
  };
  for (const auto& row : rows) EXPECT_EQ(ChatBubbleRules::menuItems(row.forkID, row.forkAction, row.slack), row.items);
  // A selection wins over the whole text; an empty selection counts as none.
  EXPECT_EQ(ChatBubbleRules::copiedText("sel", "whole"), "sel");
  EXPECT_EQ(ChatBubbleRules::copiedText("", "whole"), "whole");
  // The space is added only when both conditions hold.
  EXPECT_EQ(ChatBubbleRules::bottomSpace(true, true), 22);
  EXPECT_EQ(ChatBubbleRules::bottomSpace(true, false), 0);
  EXPECT_EQ(ChatBubbleRules::bottomSpace(false, true), 0);
  // Share saves through a file: the text lands whole, and a place that cannot be written says why.
  const QString folder = QDir::tempPath() + "/orvek-share-" + QString::number(QCoreApplication::applicationPid());
  QDir().mkpath(folder);
  // The function returns the reason for a failure, so an empty result means that the file was
  // saved.
  EXPECT_FALSE(ChatBubbleRules::saveSharedFile(folder + "/Message.txt", "hello"));
  QFile saved(folder + "/Message.txt");
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), "hello");
  // The folder "missing" is never created, which makes the write fail. The reason after the colon
  // comes from the system, so only the beginning of the message is checked.
  const auto refused = ChatBubbleRules::saveSharedFile(folder + "/missing/Message.txt", "hello");
  ASSERT_TRUE(refused);
  // rfind with position 0 can match only at the start, which makes this a test for a prefix.
  EXPECT_EQ(refused->rfind("Couldn\u2019t save the file: ", 0), 0u) << *refused;
  QDir(folder).removeRecursively();
  // 2025-03-04 09:41 in the local zone.
  const QDateTime when(QDate(2025, 3, 4), QTime(9, 41));
  // Instant counts its seconds from an epoch other than Unix's, so the offset is taken off the
  // Unix time first. The time is both made and printed in the local zone, so the expected text
  // holds in any zone.
  const platform::Instant instant{static_cast<double>(when.toSecsSinceEpoch()) - platform::Instant::kUnixOffset};
  QString shown = ChatBubbleRules::timestampText(instant, QLocale(QLocale::English, QLocale::UnitedStates));
  // Some locale data puts a narrow no-break space before AM and PM, and some a plain one. Turning
  // the first into the second lets the comparison pass with both.
  shown.replace(QChar(0x202F), QChar(' '));
  EXPECT_EQ(shown, "Mar 4, 2025 at 9:41 AM");
}

TEST(MessageFileLinks, Decisions) {
  using A = MessageFileLinks::Action;
  // The agent's address has a path and a closing slash, so the URL checks below also show that the
  // path is kept and the slash is not doubled.
  const std::optional<std::string> agent = "https://vm.example.com/agent/";
  struct Row {
    QString link;
    std::optional<std::string> agentURL;
    bool tabs;
    A action;
    std::string name;
  };
  // Relative and sandbox links name files on the agent. What happens to them depends on the file's
  // extension, read without regard to case as "shot.PNG" shows, and for a text file on whether
  // tabs are available. Web addresses, other schemes, fragments and rooted paths are left to the
  // inherited handling, as is a relative link when there is no agent address. A sandbox link is
  // refused when it ends in no usable name: "..", a closing slash, or a control character once
  // "%01" is decoded.
  const std::vector<Row> rows = {
      {"sandbox:/home/u/out/report.sqlite", agent, true, A::download, "report.sqlite"},
      {"sandbox:/home/u/shot.PNG", agent, true, A::imageViewer, "shot.PNG"},
      {"docs/notes.txt", agent, true, A::viewerTab, "notes.txt"},
      {"docs/notes.txt", agent, false, A::openFile, "notes.txt"},
      {"https://example.com/a.txt", agent, true, A::inherited, ""},
      {"javascript:alert(1)", agent, true, A::inherited, ""},
      {"#heading", agent, true, A::inherited, ""},
      {"/api/secret", agent, true, A::inherited, ""},
      {"//evil.example/x", agent, true, A::inherited, ""},
      {"docs/notes.txt", std::nullopt, true, A::inherited, ""},
      {"sandbox:/home/u/..", agent, true, A::refused, ""},
      {"sandbox:/home/u/", agent, true, A::refused, ""},
      {"sandbox:/home/u/bad%01name.txt", agent, true, A::refused, ""},
      {"sandbox:/home/u/run.sh", agent, false, A::openFile, "run.sh"},
  };
  for (const auto& row : rows) {
    // The name is filled in only when the link leads to a file; inherited and refused links leave
    // it empty.
    const auto d = MessageFileLinks::decide(row.link, std::string("m 1"), row.agentURL, row.tabs);
    EXPECT_EQ(d.action, row.action) << row.link.toStdString();
    EXPECT_EQ(d.name, row.name) << row.link.toStdString();
  }
  // The file is addressed under the agent's own host and path, the message id as one segment, "+" escaped.
  const auto url = MessageFileLinks::fileURL("sandbox:/tmp/a+b c.txt", std::string("m/1"), agent, false);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host(), "vm.example.com");
  EXPECT_EQ(url->path(QUrl::FullyEncoded), "/agent/api/message/m%2F1/download");
  EXPECT_EQ(url->query(QUrl::FullyEncoded), "path=/tmp/a%2Bb%20c.txt");
  // Decoding the query gives back the path exactly as the link wrote it, plus sign and space
  // included.
  EXPECT_EQ(QUrlQuery(*url).queryItemValue("path", QUrl::FullyDecoded), "/tmp/a+b c.txt");
  // Relative image links are viewed through "file".
  EXPECT_EQ(MessageFileLinks::fileURL("img/x.png", std::string("m"), agent, true)->path(), "/agent/api/message/m/file");
  // The same flag that sends a relative link through "file" has no such effect on a sandbox link,
  // which keeps "download".
  EXPECT_EQ(MessageFileLinks::fileURL("sandbox:/x.png", std::string("m"), agent, true)->path(),
            "/agent/api/message/m/download");
  // An agent address that is not a web address gives no URL at all.
  EXPECT_FALSE(MessageFileLinks::fileURL("x.txt", std::string("m"), std::string("file:///etc"), false));
}

TEST(ToolNameLabelsTest, EmojiAndTintOfEveryName) {
  using ToolNameLabels::Tint;
  struct Row {
    std::optional<std::string> name;
    const char* emoji;
    Tint tint;
  };
  // The fallback for a name that is missing, empty or not known. It always comes with the gray
  // tint.
  const char* gear = "\u2699\uFE0F";
  // Names are matched whole and by case. "Bash" is therefore unknown although "bash" is not, and
  // "browser_take_screenshot" gets the gear because the "browser_" prefix alone does not earn the
  // blue tint.
  const std::vector<Row> rows = {
      {std::nullopt, gear, Tint::gray},
      {"bash", "\U0001F6E0\uFE0F", Tint::orange},
      {"shell", "\U0001F6E0\uFE0F", Tint::orange},
      {"patch", "\U0001F58B\uFE0F", Tint::indigo},
      {"screenshot", "\U0001F4F7", Tint::pink},
      {"read_image", "\U0001F5BC\uFE0F", Tint::pink},
      {"browser_navigate", "\U0001F310", Tint::blue},
      {"browser_eval", "\u26A1", Tint::blue},
      {"subagent", "\u26A1", Tint::purple},
      {"message", "\u26A1", Tint::purple},
      {"keyword_search", "\U0001F50D", Tint::teal},
      {"browser_recent_console_logs", "\U0001F4CB", Tint::blue},
      {"read_context_file", "\U0001F4CB", Tint::brown},
      {"browser_emulate", "\U0001F4F1", Tint::blue},
      {"browser_resize", "\U0001F4D0", Tint::blue},
      {"browser_accessibility", "\U0001F333", Tint::blue},
      {"browser_network", "\U0001F4E1", Tint::blue},
      {"browser_profile", "\U0001F4CA", Tint::blue},
      {"browser_screencast", "\U0001F3AC", Tint::blue},
      {"change_dir", "\U0001F4C2", Tint::yellow},
      {"llm_one_shot", "\U0001F916", Tint::mint},
      {"output_html", "\u2728", Tint::cyan},
      {"output_iframe", "\u2728", Tint::cyan},
      {"", gear, Tint::gray},
      {"Bash", gear, Tint::gray},
      {"read_file", gear, Tint::gray},
      {"browser_take_screenshot", gear, Tint::gray},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ToolNameLabels::emoji(row.name), row.emoji) << row.name.value_or("<none>");
    EXPECT_EQ(ToolNameLabels::tint(row.name), row.tint) << row.name.value_or("<none>");
  }
}

TEST(ToolNameLabelsTest, ChangeDirectoryPrefix) {
  // Only a complete prefix is removed: "cd", a space, a directory that may be quoted, then "&&" or
  // ";". In the third row the directory is read up to its closing quote, the spaces around the
  // separator are skipped and the rest is trimmed to "make". When a part is missing, the command
  // comes back exactly as given, outer spaces included.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"cd /repo && git status --short", "git status --short"},
      {"cd 'my dir'; npm test", "npm test"},
      {"cd \"a b\"  &&  make  ", "make"},
      {"  cd   /repo\t&& ls", "ls"},
      {"cd /repo &&", ""},
      {"cd /repo & make", "cd /repo & make"},        // a single ampersand is no separator
      {"cd 'open && ls", "cd 'open && ls"},          // no closing quote
      {"cdx && ls", "cdx && ls"},                    // the prefix needs its space
      {"cd /repo", "cd /repo"},                      // nothing follows the directory
      {"cd ", "cd "},
      {"ls -la", "ls -la"},
      {" ls ", " ls "},                              // unchanged means untrimmed
  };
  for (const auto& [command, stripped] : rows) {
    EXPECT_EQ(ToolNameLabels::stripChangeDirectoryPrefix(command), stripped) << command;
  }
}

TEST(ToolNameLabelsTest, Tints) {
  using ToolNameLabels::Tint;
  const std::vector<std::pair<std::optional<std::string>, Tint>> rows = {
      {std::nullopt, Tint::gray},         {std::string(""), Tint::gray},        {std::string("Bash"), Tint::gray},
      {std::string("read_file"), Tint::gray}, {std::string("bash"), Tint::orange}, {std::string("shell"), Tint::orange},
      {std::string("patch"), Tint::indigo}, {std::string("screenshot"), Tint::pink}, {std::string("read_image"), Tint::pink},
      {std::string("browser_eval"), Tint::blue}, {std::string("subagent"), Tint::purple},
      {std::string("message"), Tint::purple}, {std::string("keyword_search"), Tint::teal},
      {std::string("read_context_file"), Tint::brown}, {std::string("change_dir"), Tint::yellow},
      {std::string("llm_one_shot"), Tint::mint}, {std::string("output_html"), Tint::cyan},
  };
  for (const auto& [name, tint] : rows) EXPECT_EQ(ToolNameLabels::tint(name), tint) << name.value_or("<none>");
  // Two tools can share an emoji and still differ in tint, here purple and blue, so the emoji
  // alone does not identify a tool.
  EXPECT_EQ(ToolNameLabels::emoji(std::string("subagent")), ToolNameLabels::emoji(std::string("browser_eval")));
  // The second argument selects between two shades, which must not be the same for a tint.
  EXPECT_NE(ToolNameLabels::tintColor(Tint::blue, false), ToolNameLabels::tintColor(Tint::blue, true));
  // More titles: the 24-character pair limit and shell-only prefix rules.
  using ToolNameLabels::inputSummary;
  EXPECT_EQ(inputSummary("bash", "docker compose-with-a-very-long-name up", true), "docker");
  EXPECT_EQ(inputSummary("bash", "git abcdefghijklmnopqrst", true), "git abcdefghijklmnopqrst");  // 24 characters
  EXPECT_EQ(inputSummary("bash", "make", true), "make");
  // The second word is an option, so it is left out of the title although the pair would be short
  // enough.
  EXPECT_EQ(inputSummary("bash", "rsync -a x y", true), "rsync");
  // A command with nothing after its directory change gives an empty title, whereas the blank
  // command further down falls back to the tool's name.
  EXPECT_EQ(inputSummary("bash", "cd /repo &&", true), "");
  // The single ampersand is no separator, so nothing is stripped and the first two words of the
  // whole command become the title.
  EXPECT_EQ(inputSummary("shell", "cd /repo & make", true), "cd /repo");
  // The directory change goes first and the pair is taken from what remains, which leaves out
  // "--short" as the third word.
  EXPECT_EQ(inputSummary("bash", "cd /repo && git status --short", true), "git status");
  EXPECT_EQ(inputSummary("bash", " \n \n", true), "bash");
  // For a patch the title is the last part of the file's path.
  EXPECT_EQ(inputSummary("patch", "docs/guide/intro.md", true), "intro.md");
  // The shell rules do not apply to this tool: the input stays whole, line feed included.
  EXPECT_EQ(inputSummary("browser_navigate", "a\nb", true), "a\nb");
}

}  // namespace

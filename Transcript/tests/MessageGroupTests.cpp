/*
 * Checks how a transcript's messages are folded into groups, how groups are labelled and compared,
 * and which facts are derived from them. Most tests feed a message list to a TranscriptGrouping
 * and compare the ordered group IDs, which show both what was grouped and where runs were cut. The
 * incremental tests keep one state over several updates and check where folding resumed and how
 * many groups were really rebuilt.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Transcript/ChannelMessageGroup.h"
#include "Transcript/TranscriptFacts.h"
#include "Transcript/TranscriptGrouping.h"
#include "TranscriptTestMessages.h"

namespace orvek {
namespace {

using namespace orvek::testing;
using Case = ChannelMessageGroupKind::Case;

// Keeps the group order, so a comparison fails on a misplaced group as well as on a wrong one.
std::vector<std::string> ids(const std::vector<ChannelMessageGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.id);
  return out;
}

// Folds from message 0 in a fresh state, so nothing can be reused from an earlier call.
std::vector<ChannelMessageGroup> groupsOf(const std::vector<MessageSnapshot>& messages,
                                          const MessageUserGrouping* grouping = nullptr) {
  TranscriptGrouping state;
  state.update(messages, 0, grouping);
  return state.groups();
}

const std::string kCarried = R"({"compaction_carried":"true"})";

// Group IDs come from the message that opens a group, with a suffix for the kind. A tool run has
// no suffix and takes the ID of its first tool use, so it keeps its identity while more uses join.
// Text in a tool-use message comes before the run, which is why one message can give both "a#text"
// and "a".
TEST(TranscriptFold, GroupIdentitiesAndOrder) {
  struct Row {
    const char* name;
    std::vector<MessageSnapshot> messages;
    std::vector<std::string> ids;
  };
  // Hidden messages and job notices leave a tool run open, while a new generation or a carried
  // message closes it. Neighbouring carried messages share one group named after the first, but a
  // generation change splits them, as c1 and c2 show.
  const std::vector<Row> rows = {
      {"one user message", {user("u1", 1, "hi", std::nullopt, 7)}, {"u1"}},
      {"generation divider closes the tool run",
       {agent("a", 1, "x", std::nullopt, 1), toolUse("b", 2, "t1"), toolUse("c", 3, "t2", "bash", "ls", "", 2)},
       {"a#text", "b", "gen-divider-2-c", "c"}},
      {"thinking, text, then the tool run",
       {toolUse("a", 1, "t1", "bash", "ls", "text"), toolUse("b", 2, "t2")},
       {"a#text", "a"}},
      {"hidden message keeps the run open",
       {toolUse("a", 1, "t1"), typed("s", 2, "system", "x"), toolUse("b", 3, "t2")},
       {"a"}},
      {"job notice joins the run",
       {toolUse("a", 1, "t1"), user("j", 2, "job", R"({"background_job_id":"j"})"), toolUse("b", 3, "t2")},
       {"a"}},
      {"carried after tools",
       {toolUse("a", 1, "t1"), user("c1", 2, "old", kCarried), user("c2", 3, "old2", kCarried), user("u", 4, "new")},
       {"a", "c1#carried", "u"}},
      {"carried across generations",
       {user("c1", 1, "old", kCarried, 1), user("c2", 2, "old", kCarried, 2)},
       {"c1#carried", "gen-divider-2-c2", "c2#carried"}},
      {"status cards",
       {typed("g", 1, "gitinfo", "", "{}"), typed("w", 2, "warning"), typed("e", 3, "error", "bad"),
        typed("m", 4, "mcpapp"), typed("i", 5, "inplacecompaction")},
       {"g#gitinfo", "w#warning", "e#error", "m#mcpapp", "i#inplacecompaction"}},
      {"agent role without parts still divides generations",
       {agent("a", 1, "x", std::nullopt, 1), typed("mc", 2, "modelchange", "", std::nullopt)},
       {"a#text"}},
  };
  // The row's name is printed on failure, since the IDs alone don't tell which case broke.
  for (const auto& r : rows) EXPECT_EQ(ids(groupsOf(r.messages)), r.ids) << r.name;

  // One message gives two groups, reasoning first. The text group's label also speaks the
  // reasoning, after the answer.
  auto thinking = groupsOf({agent("a", 1, "answer", "reasoning")});
  EXPECT_EQ(ids(thinking), (std::vector<std::string>{"a#thinking", "a#text"}));
  EXPECT_EQ(thinking[0].kind, Case::agentThinking);
  EXPECT_EQ(thinking[0].accessibilityLabel, "reasoning");
  EXPECT_EQ(thinking[1].accessibilityLabel, "answer\n\nreasoning");

  // A jump from generation 1 to 3 gives a single divider that carries the new number, with none
  // for generation 2.
  auto divider = groupsOf({agent("a", 1, "x", std::nullopt, 1), agent("b", 5, "y", std::nullopt, 3)})[1];
  EXPECT_EQ(divider.kind, ChannelMessageGroupKind::generationDivider(3));
  EXPECT_NE(divider.kind, ChannelMessageGroupKind::generationDivider(2));
  EXPECT_TRUE(divider.messages.empty());
  // The divider has no message of its own and takes its time from the message that starts the new
  // generation.
  EXPECT_EQ(divider.timestamp, platform::Instant::fromUnix(kBaseUnix + 5));
}

TEST(TranscriptFold, MessageUserCallsLeaveTheToolRun) {
  // The call is looked up by message ID "u", not by the tool-use ID "t", so the map key must match
  // the message.
  auto use = messageUserUse("u", 2, "t", R"({"text":"hello"})");
  MessageUserGrouping grouping;
  grouping.calls["u"] = MessageUserCall::parse(use, nullptr);
  auto groups = groupsOf({toolUse("a", 1, "t1"), use, toolUse("b", 3, "t2")}, &grouping);
  // Without the call in between, a and b would share one run; here the second run starts anew and
  // is named after b.
  EXPECT_EQ(ids(groups), (std::vector<std::string>{"a", "u#message-user", "b"}));
  EXPECT_EQ(groups[1].kind, Case::messageUser);
  EXPECT_EQ(groups[1].accessibilityLabel, "hello");
  ASSERT_TRUE(groups[1].messageUserCall);

  // In the brief view the call's message yields only its call group.
  grouping.brief = true;
  // This message has text, reasoning and a call at once, so the two views below differ only by
  // what the brief flag suppresses.
  auto f = fields("v", 4, "agent");
  f.displayText = "visible text";
  f.thinkingText = "thought";
  f.isToolUse = true;
  f.toolName = "message_user";
  f.toolUseID = "tv";
  f.llmData = llm({toolUseBlock("tv", "message_user", R"({"text":"hey"})")});
  auto withText = make(f);
  grouping.calls["v"] = MessageUserCall::parse(withText, nullptr);
  EXPECT_EQ(ids(groupsOf({withText}, &grouping)), (std::vector<std::string>{"v#message-user"}));
  grouping.brief = false;
  // The same message in the full view: its reasoning and text groups come back, ahead of the call.
  EXPECT_EQ(ids(groupsOf({withText}, &grouping)),
            (std::vector<std::string>{"v#thinking", "v#text", "v#message-user"}));
}

TEST(ChannelMessageGroup, Labels) {
  // The counts 3 and 1 are not spoken; each emoji appears once however many reactions it has.
  std::vector<MessageUserReaction> reactions = {{"👍", 3}, {"🎉", 1}};
  EXPECT_EQ(ChannelMessageGroup::makeAccessibilityLabel(Case::user, {user("u", 1, "looks good")}, nullptr, reactions),
            "looks good\n\nReactions: 👍 🎉");
  // A message without summary data still gets the heading, followed by an empty body. Its display
  // text is not used in place of the summary.
  auto summaryless = user("s", 1, "no summary");
  EXPECT_EQ(ChannelMessageGroup::makeAccessibilityLabel(Case::compactionSummary, {summaryless}, nullptr, {}),
            "Compaction summary\n\n");
  // Without a message there is nothing to announce, so even the heading is left out.
  EXPECT_EQ(ChannelMessageGroup::makeAccessibilityLabel(Case::compactionSummary, {}, nullptr, {}), "");
  // The empty slug counts as missing, so the sender is named by its conversation ID.
  auto sender = user("c", 1, "report",
                     R"({"sender_relationship":"subagent","sender_conversation_id":"conv9","sender_slug":""})");
  EXPECT_EQ(ChannelMessageGroup::makeAccessibilityLabel(Case::conversationMessage, {sender}, nullptr, {}),
            "Message from conv9\n\nreport");
  auto app = typed("m", 1, "mcpapp", "",
                   R"({"server":"files","resource":"ui://x","tool":{"name":"read_file"}})");
  EXPECT_EQ(ChannelMessageGroup::makeAccessibilityLabel(Case::mcpApp, {app}, nullptr, {}),
            "View from files.read_file");
  // Without a readable record there is no app to name, and the label stays empty.
  EXPECT_EQ(ChannelMessageGroup::makeAccessibilityLabel(Case::mcpApp, {typed("m", 1, "mcpapp")}, nullptr, {}), "");
  // The label comes from the distillation content in the user data, as the message's own text is
  // empty here.
  auto handoff = user("d", 1, "", R"({"distilled":"true","distillation_file":"/f.md","distillation_content":"go on"})");
  EXPECT_EQ(ChannelMessageGroup::makeAccessibilityLabel(Case::distilledHandoff, {handoff}, nullptr, {}), "go on");
  EXPECT_EQ(ChannelMessageGroup::makeAccessibilityLabel(Case::messageUser, {}, nullptr, {}), "");
}

// A reply's group speaks the reply itself: its label is the message's own text, not a copy of it, and the group's
// copies share that one text. A label made of several texts, or of a text and more, is its own, as it reads.
TEST(ChannelMessageGroup, ALabelOfOneReplyHoldsNoCopyOfIt) {
  // User, agent and error groups are given the same long text, so that sharing is checked for each
  // of these kinds and not just for one.
  const std::string reply(200'000, 'r');
  auto groups = groupsOf({user("u", 1, reply), agent("a", 2, reply), typed("e", 3, "error", reply)});
  ASSERT_EQ(ids(groups), (std::vector<std::string>{"u", "a#text", "e#error"}));
  for (const auto& group : groups) {
    SCOPED_TRACE(group.id);
    ASSERT_EQ(group.messages.size(), 1u);
    EXPECT_EQ(group.accessibilityLabel, reply);
    EXPECT_TRUE(group.accessibilityLabel.sharesTextWith(&group.messages.front().displayText()))
        << "the label holds a copy of the reply";
    // Copying the group must not detach the label: it still has to share text with the message of
    // the original group.
    const ChannelMessageGroup copy = group;
    EXPECT_TRUE(copy.accessibilityLabel.sharesTextWith(&group.messages.front().displayText()));
  }
  const auto thinking = groupsOf({agent("t", 1, reply, "reasoning")});
  ASSERT_EQ(thinking.size(), 2u);
  EXPECT_EQ(thinking[1].accessibilityLabel, reply + "\n\nreasoning");
  // Answer and reasoning are joined into a new string, so this label can't share the message's
  // text.
  EXPECT_FALSE(thinking[1].accessibilityLabel.sharesTextWith(&thinking[1].messages.front().displayText()));
  const std::vector<MessageUserReaction> reactions = {{"👍", 1}};
  EXPECT_EQ(ChannelMessageGroup::makeAccessibilityLabel(Case::user, {user("u", 1, "ok")}, nullptr, reactions),
            "ok\n\nReactions: 👍");
}

TEST(ChannelMessageGroup, EqualityIgnoresLabelAndTokens) {
  auto groups = groupsOf({agent("a", 1, "x")});
  auto other = groups[0];
  other.accessibilityLabel = "something else";
  other.approvalTokens = {"tok"};
  EXPECT_EQ(other, groups[0]);
  // The timestamp does take part in equality, unlike the two fields changed above.
  other.timestamp = platform::Instant{1};
  EXPECT_NE(other, groups[0]);
}

TEST(TranscriptFold, RestoreReusesUnchangedGroups) {
  std::vector<MessageSnapshot> messages = {user("u", 1, "q"), agent("a", 2, "one"), toolUse("b", 3, "t1"),
                                           toolUse("c", 4, "t2"), agent("d", 5, "two")};
  TranscriptGrouping state;
  auto first = state.update(messages, 0, nullptr);
  // Five messages make four groups, because the tool uses b and c share one run: u, a#text, b and
  // d#text.
  EXPECT_EQ(first.rebuilt, 4);
  auto before = state.groups();

  // Refolding everything again reuses every group.
  TranscriptFold fold = state.fold;
  auto previous = fold.groups;
  // Folding starts again from message 0 with the old groups on offer for reuse; without them the
  // count below could not be zero.
  fold.restore({0, std::nullopt}, previous);
  for (const auto& m : messages) fold.append(m, TranscriptRole::classify(m, nullptr, false));
  fold.flushTools();
  fold.flushCarried();
  EXPECT_EQ(fold.reuse.rebuilt, 0);
  EXPECT_EQ(fold.groups, before);

  // A change in the middle rebuilds only the changed group; the earlier ones are kept.
  messages[3] = toolUse("c", 4, "t2", "bash", "ls -la");
  auto second = state.update(messages, 3, nullptr);
  // Message 3 is the second use in run b, which began at message 2. Folding can't resume inside a
  // run, so it goes back to the run's start, group index 2.
  EXPECT_EQ(second.firstChangedGroup, 2u) << "resumes before the open tool run";
  // The group after the change is folded again too, but it comes out equal and is reused, so only
  // the run counts as rebuilt.
  EXPECT_EQ(second.rebuilt, 1);
  EXPECT_EQ(ids(state.groups()), ids(before));
  EXPECT_NE(state.groups()[2], before[2]);
  EXPECT_EQ(state.groups()[3], before[3]);
}

TEST(GroupReuse, LaterDuplicateWinsOnceTheMapIsBuilt) {
  GroupReuse reuse;
  ChannelMessageGroup a;
  a.id = "x";
  a.accessibilityLabel = "first";
  ChannelMessageGroup b;
  b.id = "y";
  ChannelMessageGroup c;
  c.id = "x";
  c.accessibilityLabel = "second";
  // The ID "x" occurs at both ends with different labels, which shows which copy an answer came
  // from.
  reuse.previous = {a, b, c};
  // This take asks for the group at the front. The next asks for "x" again where "y" would follow,
  // which breaks the order and brings in the lookup by ID.
  ASSERT_NE(reuse.take("x"), nullptr);
  EXPECT_EQ(reuse.take("x")->accessibilityLabel, "second") << "out of order: the map answers";
  EXPECT_EQ(reuse.take("y")->id, "y");
  EXPECT_EQ(reuse.take("x")->accessibilityLabel, "second") << "the map is not consumed";
  EXPECT_EQ(reuse.take("zzz"), nullptr);
}

TEST(TranscriptGrouping, DistillationStatusAndCheckpoints) {
  const std::string inProgress = R"({"distill_status":"in_progress"})";
  std::vector<MessageSnapshot> messages = {user("u", 1, "q"), typed("d1", 2, "agent", "", inProgress)};
  TranscriptGrouping state;
  state.update(messages, 0, nullptr);
  EXPECT_TRUE(state.isDistilling);
  EXPECT_EQ(ids(state.groups()), (std::vector<std::string>{"u", "d1#distill-status"}));

  messages.push_back(agent("a", 3, "working"));
  messages.push_back(typed("d2", 4, "agent", "", R"({"distill_status":"complete"})"));
  auto result = state.update(messages, 2, nullptr);
  // Messages changed only from index 2 on, but the new status hides d1, which lies before that
  // point. Resuming at the change would leave the outdated status group in place.
  EXPECT_EQ(result.firstChangedGroup, 0u) << "a new status refolds from the start";
  EXPECT_FALSE(state.isDistilling);
  EXPECT_EQ(ids(state.groups()), (std::vector<std::string>{"u", "a#text", "d2#distill-status"}))
      << "the earlier in-progress status is superseded";

  // An empty transcript is a valid input: it yields no groups and no checkpoints, and counts no
  // message as folded.
  TranscriptGrouping empty;
  auto r = empty.update({}, 0, nullptr);
  EXPECT_EQ(r.firstChangedGroup, 0u);
  EXPECT_TRUE(empty.groups().empty());
  EXPECT_TRUE(empty.checkpoints.empty());
  EXPECT_EQ(empty.folded, 0u);
}

// ---------------------------------------------------------------------------------------------------------------
// Facts

TEST(TranscriptFacts, SlackNamesAndApprovalOwners) {
  // The attributes carry the IDs along with readable names, so user U1 becomes known from the
  // message text alone.
  const std::string slackA =
      "<slack_message channel=\"C1\" channel_name=\"general\" thread_ts=\"1.0\" ts=\"1.0\" user=\"U1\" "
      "user_name=\"Ann\" mentions_you=\"false\">\nhello\n</slack_message>";
  std::vector<MessageSnapshot> messages = {user("s1", 1, slackA), agent("a", 2, "x")};
  auto groups = groupsOf(messages);
  auto facts = TranscriptFacts::build(messages, groups);
  EXPECT_EQ(facts.slackNames.users.count("U1"), 1u);
  // The version is the hash of the names, so equal names give equal versions across separate
  // builds, and no counter has to be kept.
  EXPECT_EQ(facts.slackNamesVersion, static_cast<std::int64_t>(facts.slackNames.hashValue()));
  EXPECT_TRUE(facts.approvalCardOwners.empty());
  EXPECT_EQ(facts, TranscriptFacts::build(messages, groups));

  auto presentation = facts.slackPresentation(groups[0]);
  ASSERT_TRUE(presentation);
  EXPECT_EQ(presentation->names, facts.slackNames);
  // The second group is an agent's text, so it gets no Slack presentation although the transcript
  // does hold Slack names.
  EXPECT_FALSE(facts.slackPresentation(groups[1]));

  // The same token in two groups: the later group owns the card.
  ChannelMessageGroup g1;
  g1.id = "g1";
  g1.approvalTokens = {"abcdefghijklmnop"};
  ChannelMessageGroup g2 = g1;
  g2.id = "g2";
  auto owners = TranscriptFacts::build({}, {g1, g2});
  // g1 still lists the token among its own; only the ownership derived from the whole group list
  // decides who shows the card, so each token gets a single card.
  EXPECT_TRUE(owners.ownedApprovalTokens(g1).empty());
  EXPECT_EQ(owners.ownedApprovalTokens(g2), (std::vector<std::string>{"abcdefghijklmnop"}));

  TranscriptFacts empty;
  // Building from nothing must equal the default value, or an empty transcript would look changed
  // when compared with fresh facts.
  EXPECT_EQ(empty, TranscriptFacts::build({}, {}));
}

}  // namespace
}  // namespace orvek

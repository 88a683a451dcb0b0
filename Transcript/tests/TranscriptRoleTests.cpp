/*
 * Checks how a single message is given its role, using small hand-made messages and no derivation.
 * The first test runs a table of types and user data through classify without a grouping. The
 * second adds a grouping by hand to show how its calls and reactions, looked up by message id,
 * change the role. The last sets the brief flag and checks which messages stay visible, both
 * through classify and through the visibility rule for a message_user call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Transcript/MessageUserGrouping.h"
#include "Transcript/TranscriptRole.h"
#include "TranscriptTestMessages.h"

namespace orvek {
namespace {

using namespace orvek::testing;
using K = TranscriptRole::Kind;

const std::string kSlack =
    "<slack_message channel=\"C1\" channel_name=\"general\" thread_ts=\"1.0\" ts=\"1.0\" user=\"U1\" "
    "user_name=\"Ann\" mentions_you=\"false\">\nhello\n</slack_message>";

// A tool call that is hidden because of its tool name, unlike the bash call in the flags test,
// which stays an agent step.
MessageSnapshot compactInPlace() {
  auto f = fields("cip", 1, "agent");
  f.isToolUse = true;
  f.toolName = "compact_in_place";
  f.toolUseID = "tc";
  return make(f);
}

TEST(TranscriptRole, ClassifiesByTypeAndData) {
  struct Case {
    const char* name;
    MessageSnapshot message;
    K kind;
  };
  // Several rows are pairs that differ in one detail. The carried row also has sender fields, so
  // it shows that carrying wins over a conversation message. With the boolean true in place of the
  // string "true", the same key leaves an ordinary user message. An empty error is hidden, while
  // an empty warning is still shown.
  const std::vector<Case> cases = {
      {"user", user("m", 1, "hi"), K::user},
      {"user without text", user("m", 1, ""), K::hidden},
      {"system with text", typed("m", 1, "system", "boot"), K::hidden},
      {"tool with text", typed("m", 1, "tool", "x"), K::hidden},
      {"error with text", typed("m", 1, "error", "bad"), K::error},
      {"error without text", typed("m", 1, "error", ""), K::hidden},
      {"warning without text", typed("m", 1, "warning", ""), K::warning},
      {"mcpapp", typed("m", 1, "mcpapp"), K::mcpApp},
      {"inplacecompaction", typed("m", 1, "inplacecompaction"), K::inPlaceCompaction},
      {"gitinfo", typed("m", 1, "gitinfo", "", R"({"commit":"abc"})"), K::gitInfo},
      {"gitinfo tour", typed("m", 1, "gitinfo", "", R"({"tour_request":true})"), K::hidden},
      {"carried", user("m", 1, "hi", R"({"compaction_carried":"true","sender_relationship":"subagent","sender_conversation_id":"c","sender_slug":"s"})"),
       K::carried},
      {"carried key, other value", user("m", 1, "hi", R"({"compaction_carried":true})"), K::user},
      {"distill status", typed("m", 1, "agent", "", R"({"distill_status":"in_progress"})"), K::distillStatus},
      {"distilled handoff",
       user("m", 1, "", R"({"distilled":"true","distillation_file":"/f.md","distillation_content":"c"})"),
       K::distilledHandoff},
      {"compaction summary",
       user("m", 1, "<summary>s</summary>", R"({"distilled":"true","distill_method":"compact"})"),
       K::compactionSummary},
      {"job notice", user("m", 1, "job", R"({"background_job_id":"j1","command":"make"})"), K::jobNotice},
      {"mcp notice", user("m", 1, "mcp", R"({"mcp_server_change":"added","server_name":"x"})"), K::notice},
      {"context nudge", user("m", 1, "nudge", R"({"context_nudge":true})"), K::hidden},
      {"slack", user("m", 1, kSlack), K::slackEvent},
      {"conversation message",
       user("m", 1, "from sub", R"({"sender_relationship":"subagent","sender_conversation_id":"c","sender_slug":"s"})"),
       K::conversationMessage},
      {"agent text", agent("m", 1, "done"), K::agent},
      {"compact in place call", compactInPlace(), K::hidden},
      {"modelchange", typed("m", 1, "modelchange", "now gpt"), K::agent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TranscriptRole::classify(c.message, nullptr, false).kind, c.kind) << c.name;
  }
  EXPECT_EQ(TranscriptRole::classify(typed("m", 1, "error", "bad"), nullptr, true).kind, K::hidden)
      << "superseded hides even an error";
}

TEST(TranscriptRole, AgentFlagsAndCalls) {
  auto role = TranscriptRole::classify(toolUse("m", 1, "t", "bash", "ls", "running ls"), nullptr, false);
  EXPECT_EQ(role.kind, K::agent);
  EXPECT_FALSE(role.thinking);
  EXPECT_TRUE(role.text);
  EXPECT_TRUE(role.tool);
  EXPECT_FALSE(role.messageUserCall);

  role = TranscriptRole::classify(agent("m", 1, "", "pondering"), nullptr, false);
  EXPECT_TRUE(role.thinking);
  EXPECT_FALSE(role.text);

  // The same call is classified twice, first without a grouping and then with one. Once the
  // grouping knows the call, it moves from the tool flag to messageUserCall, so it is not shown as
  // both.
  auto use = messageUserUse("u", 1, "t", R"({"text":"hi"})");
  role = TranscriptRole::classify(use, nullptr, false);
  EXPECT_TRUE(role.tool) << "without a grouping a message_user call is an ordinary tool step";
  EXPECT_FALSE(role.messageUserCall);

  MessageUserGrouping grouping;
  // The key is the message id "u", not the tool use id "t". The null second argument stands for a
  // call that has no result yet.
  grouping.calls["u"] = MessageUserCall::parse(use, nullptr);
  role = TranscriptRole::classify(use, &grouping, false);
  ASSERT_TRUE(role.messageUserCall);
  EXPECT_EQ(role.messageUserCall->text, "hi");
  EXPECT_FALSE(role.tool);

  auto slack = user("s", 1, kSlack);
  // Reactions are stored under the id of the message they belong to, here the Slack event, and
  // come back unchanged in its role.
  grouping.reactions["s"] = {{"👍", 2}};
  role = TranscriptRole::classify(slack, &grouping, false);
  EXPECT_EQ(role.kind, K::slackEvent);
  ASSERT_TRUE(role.slackEvent);
  EXPECT_EQ(role.reactions, (std::vector<MessageUserReaction>{{"👍", 2}}));
}

TEST(TranscriptRole, BriefView) {
  MessageUserGrouping grouping;
  grouping.brief = true;
  auto use = messageUserUse("u", 1, "t", R"({"text":"hi"})");
  grouping.calls["u"] = MessageUserCall::parse(use, nullptr);

  EXPECT_EQ(TranscriptRole::classify(agent("a", 1, "text", "thought"), &grouping, false).kind, K::hidden);
  EXPECT_EQ(TranscriptRole::classify(user("q", 1, "question"), &grouping, false).kind, K::user);
  EXPECT_EQ(TranscriptRole::classify(typed("e", 1, "error", "bad"), &grouping, false).kind, K::error);
  EXPECT_EQ(TranscriptRole::classify(toolUse("b", 1, "tb"), &grouping, false).kind, K::hidden);

  // A model change remains an agent row in the brief view although its text and thinking flags are
  // off, whereas ordinary agent text is hidden altogether.
  auto model = TranscriptRole::classify(typed("mc", 1, "modelchange", "switched"), &grouping, false);
  EXPECT_EQ(model.kind, K::agent);
  EXPECT_FALSE(model.text);
  EXPECT_FALSE(model.thinking);

  // The call has text and no result yet, so a pending call is already visible in brief when it has
  // something to say.
  auto call = TranscriptRole::classify(use, &grouping, false);
  EXPECT_EQ(call.kind, K::agent);
  EXPECT_TRUE(call.messageUserCall);
  EXPECT_FALSE(call.text);

  struct Case {
    const char* name;
    MessageUserCall call;
    bool visible;
  };
  MessageUserCall pendingEmpty;
  MessageUserCall failedHidden;
  failedHidden.hasResult = true;
  failedHidden.toolError = true;
  // Copied from the hidden case so that chatFailed is the one difference: a tool error alone stays
  // hidden, a failed chat delivery is shown.
  MessageUserCall failedShown = failedHidden;
  failedShown.display.chatFailed = true;
  MessageUserCall reactionOnly;
  reactionOnly.hasResult = true;
  reactionOnly.reaction = "👍";
  // Still has the reaction of the case above, so the attachment alone is what makes the call
  // visible.
  MessageUserCall attachmentsOnly = reactionOnly;
  attachmentsOnly.display.attachments.push_back({"/f", "f", 1});
  const std::vector<Case> cases = {
      {"pending without text", pendingEmpty, false},
      {"tool error, delivered", failedHidden, false},
      {"tool error, chat failed", failedShown, true},
      {"reaction only", reactionOnly, false},
      {"attachments", attachmentsOnly, true},
  };
  for (const auto& c : cases) {
    // Replaces the entry for the same message each time, so the outcome depends on the stored call
    // and not on the text "hi" in the message itself.
    grouping.calls["u"] = c.call;
    EXPECT_EQ(TranscriptRules::isVisibleInBrief(use, &grouping), c.visible) << c.name;
  }
}

}  // namespace
}  // namespace orvek

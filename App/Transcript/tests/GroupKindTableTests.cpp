/*
 * Checks the table of group kinds against the code that reads it: the plan rules, the group view,
 * the list rules and the table of contents. One helper builds a group per kind with the message or
 * parsed value that kind reads, and the tests walk the enumerators or the table and look their
 * group up in that map. The fixture keeps two contexts over the same caches, presenter and
 * scheduler, and only one of them gets card makers, so a group can be drawn both ways and
 * compared.
 */
#include <gtest/gtest.h>

#include <QtCore/QLocale>
#include <QtWidgets/QWidget>

#include <map>

#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/ConversationTOC.h"
#include "App/Transcript/GroupKindTable.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/TranscriptListRules.h"
#include "App/Transcript/TranscriptRowHosts.h"
#include "Transcript/TranscriptRowLayout.h"
#include "Platform/VirtualScheduler.h"
#include "ToolCallTestSupport.h"

namespace {

using namespace orvek;
using KindCase = ChannelMessageGroupKind::Case;

MessageSnapshot kindTableMessage(const std::string& id, const std::string& type, const std::string& text,
                                 std::optional<std::string> userData = std::nullopt) {
  MessageSnapshot::Fields f;
  f.messageID = id;
  f.conversationID = "c1";
  f.sequenceID = 4;
  f.type = type;
  f.displayText = text;
  f.userData = std::move(userData);
  return MessageSnapshot(std::move(f));
}

// The parameter is moved from, so the fingerprints are taken from the group's own messages: one
// for each message, in the same order.
ChannelMessageGroup kindTableGroup(ChannelMessageGroupKind kind, std::vector<MessageSnapshot> messages) {
  ChannelMessageGroup g;
  g.id = "g" + std::to_string(static_cast<int>(kind.value));
  g.kind = kind;
  g.accessibilityLabel = "label";
  g.messages = std::move(messages);
  for (const auto& m : g.messages) g.fingerprints.emplace_back(m);
  return g;
}

// For every kind, a group that draws something: its first message carries what the kind reads.
std::map<KindCase, ChannelMessageGroup> drawableGroupOfEachKind() {
  std::map<KindCase, ChannelMessageGroup> groups;
  // emplace keeps the first group stored under a kind, so a second add for the same kind would
  // change nothing.
  const auto add = [&groups](ChannelMessageGroupKind kind, std::vector<MessageSnapshot> messages) {
    groups.emplace(kind.value, kindTableGroup(kind, std::move(messages)));
  };
  // The divider's number travels in the kind itself, so this group needs no message.
  add(ChannelMessageGroupKind::generationDivider(2), {});
  add(KindCase::user, {kindTableMessage("u", "user", "please look")});
  add(KindCase::conversationMessage,
      {kindTableMessage("cm", "user", "from the sub-agent",
                        R"({"sender_relationship":"subagent","sender_conversation_id":"conv9","sender_slug":"s"})")});
  add(KindCase::notice, {kindTableMessage("n", "user", "", R"({"background_job_id":"j1","command":"make all"})")});
  add(KindCase::agentText, {kindTableMessage("a", "agent", "done")});
  // Built by hand because kindTableMessage has no way to set the thinking text, which is what this
  // kind reads.
  MessageSnapshot::Fields thinking;
  thinking.messageID = "t";
  thinking.type = "agent";
  thinking.thinkingText = "pondering";
  add(KindCase::agentThinking, {MessageSnapshot(thinking)});
  add(KindCase::tools, {toolcalltest::toolUse("tu", "bash", "ls")});
  add(KindCase::gitInfo, {kindTableMessage("gi", "gitinfo", "abc123 Fix the build")});
  add(KindCase::warning, {kindTableMessage("w", "warning", "careful")});
  add(KindCase::error, {kindTableMessage("e", "error", "it broke")});
  add(KindCase::distillStatus, {kindTableMessage("ds", "agent", "", R"({"distill_status":"in_progress"})")});
  add(KindCase::distilledHandoff,
      {kindTableMessage("dh", "user", "",
                        R"({"distilled":"true","distillation_file":"/f.md","distillation_content":"go on"})")});
  add(KindCase::inPlaceCompaction, {kindTableMessage("ip", "inplacecompaction", "")});
  add(KindCase::carriedForward, {kindTableMessage("c1", "user", "one"), kindTableMessage("c2", "agent", "two")});
  add(KindCase::compactionSummary, {kindTableMessage("cs", "user", "<summary>what happened</summary>",
                                                     R"({"distilled":"true","distill_method":"compact"})")});
  add(KindCase::messageUser, {kindTableMessage("mu", "agent", "")});
  MessageUserCall call;
  call.toolUseID = "mu";
  call.text = "hi there";
  // The parsed call is not made from the message, so it is set on the stored group. This has to
  // follow the add: on a missing key operator[] would make an empty group, and the later emplace
  // would leave it in place.
  groups[KindCase::messageUser].messageUserCall = call;
  add(KindCase::slackEvent, {kindTableMessage("se", "user", "raw")});
  SlackEvent event;
  event.kind = SlackEvent::Kind::message;
  event.channel = "C1";
  event.user = "U1";
  event.userName = "ana";
  event.text = "hello from the channel";
  // As with the call above, the event is filled in by hand after the add; the message's text "raw"
  // is not parsed into it.
  groups[KindCase::slackEvent].slackEvent = event;
  add(KindCase::mcpApp, {toolcalltest::toolUse("mc", "mcp_app", "open")});
  return groups;
}

class GroupKindTableWidget : public ::testing::Test {
 protected:
  // The body runs once the members below are built, so the addresses stored here are those of live
  // objects. The default locale is set for the whole process, which keeps drawn numbers and dates
  // independent of the machine.
  GroupKindTableWidget() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (auto* context : {plain.get(), withCards.get()}) {
      context->caches = &caches;
      context->tools.caches = &toolCaches;
      context->tools.sheets = &presenter;
      context->tools.drevanURL = "https://vm.example.com";
      context->cards.scheduler = &vs;
      context->lines.caches = &caches;
      context->lines.scheduler = &vs;
      context->messageUser.scheduler = &vs;
    }
    // The cards are made from the context itself, so this comes after the loop that fills the
    // context in. The plain context keeps the kinds it was constructed with.
    withCards->kinds = TranscriptKindViews::cards(*withCards);
  }

  // Declaration order matters: the installed scheduler and the caches take a reference to this
  // one, and members are destroyed in reverse, so it outlives them. The two contexts hold
  // addresses of the members above them and therefore come last.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  MarkdownCaches caches{vs};
  ToolCallCaches toolCaches;
  MessageSheetPresenter presenter;
  TranscriptFacts facts;
  std::shared_ptr<MessageGroupContext> plain = std::make_shared<MessageGroupContext>();
  std::shared_ptr<MessageGroupContext> withCards = std::make_shared<MessageGroupContext>();
};

// Walks the enumerators themselves, so a kind added without its entry (or its drawable example here) fails.
TEST_F(GroupKindTableWidget, EveryKindHasAnEntryThatDrawsItInEveryTranscript) {
  const auto groups = drawableGroupOfEachKind();
  for (std::size_t i = 0; i < kGroupKindCount; ++i) {
    // The cast needs the enumerators to run without gaps from 0 to kGroupKindCount - 1.
    const auto kind = static_cast<KindCase>(i);
    SCOPED_TRACE(static_cast<int>(i));
    const GroupKindDescriptor& entry = groupKind(kind);
    EXPECT_EQ(entry.kind, kind);
    // Comparing addresses shows that the lookup returns the table's own element, and that the
    // table is in enumerator order.
    EXPECT_EQ(&groupKinds()[i], &entry);
    // Stops here when the example is missing, since at() below would throw.
    ASSERT_TRUE(groups.contains(kind));
    const ChannelMessageGroup& group = groups.at(kind);
    EXPECT_EQ(MessageGroupRules::plan(group), (MessageGroupRules::Plan{entry.kind, entry.verticalPadding}));
    for (const auto& context : {plain, withCards}) {
      MessageGroupView view(group, {}, {}, facts, context);
      EXPECT_EQ(view.content(), entry.kind);
      EXPECT_EQ(view.verticalPadding(), entry.verticalPadding);
      EXPECT_FALSE(view.findChildren<QWidget*>().isEmpty()) << "draws nothing";
    }
    // The kinds read from their first message draw nothing without one; the rest still draw.
    const auto empty = kindTableGroup(group.kind, {});
    // An entry without a drawn test draws whatever the group holds; with one, the test decides. So
    // a user group without messages still has a plan, while a warning group without messages has
    // none.
    EXPECT_EQ(MessageGroupRules::plan(empty).has_value(), !entry.drawn || entry.drawn(empty));
  }
}

TEST_F(GroupKindTableWidget, CardsReplaceTheStandInsOnlyWhereTheTableGivesACard) {
  const auto groups = drawableGroupOfEachKind();
  for (const GroupKindDescriptor& entry : groupKinds()) {
    // The kinds the group view draws itself take their pieces' cards from the context's piece makers instead.
    if (!entry.plain) continue;
    SCOPED_TRACE(static_cast<int>(entry.kind));
    MessageGroupView plainView(groups.at(entry.kind), {}, {}, facts, plain);
    MessageGroupView cardView(groups.at(entry.kind), {}, {}, facts, withCards);
    const bool plainIsStandIn = plainView.findChild<QWidget*>("transcript-stand-in") != nullptr;
    const bool cardIsStandIn = cardView.findChild<QWidget*>("transcript-stand-in") != nullptr;
    if (entry.card) {
      EXPECT_TRUE(plainIsStandIn);
      EXPECT_FALSE(cardIsStandIn);
    } else {
      EXPECT_EQ(plainIsStandIn, cardIsStandIn);
    }
  }
}

TEST(GroupKindTable, ApprovalTokensMakeOnlyTheAgentTextVolatileAndLandmarksComeFromTheirKinds) {
  auto groups = drawableGroupOfEachKind();
  for (const KindCase kind : {KindCase::agentText, KindCase::user}) {
    // The group is a copy, so the token never reaches the map that the landmark check reads below.
    // The first row is built before the token is set, which leaves the token as the only
    // difference between the rows.
    ChannelMessageGroup group = groups.at(kind);
    const ChannelMessageRow without{group.id, group};
    group.approvalTokens = {"tok"};
    const ChannelMessageRow with{group.id, group};
    EXPECT_FALSE(TranscriptListRules::rowClass(&without).isVolatile) << static_cast<int>(kind);
    // One comparison serves both kinds: with a token the agent's text must be volatile and the
    // user's message must not.
    EXPECT_EQ(TranscriptListRules::rowClass(&with).isVolatile, kind == KindCase::agentText);
  }
  // The table of contents lists new generations, the user's messages and chat-platform events; the agent's text only
  // once its turn ended.
  std::vector<KindCase> landmarks;
  for (std::size_t i = 0; i < kGroupKindCount; ++i) {
    if (TOCEntry::entry(groups.at(static_cast<KindCase>(i)), {})) landmarks.push_back(static_cast<KindCase>(i));
  }
  // Landmarks are gathered in enumerator order, so this list follows the order of the enumerators
  // and not that of a transcript.
  EXPECT_EQ(landmarks, (std::vector<KindCase>{KindCase::generationDivider, KindCase::user, KindCase::slackEvent}));
}

}  // namespace

// The entries of the table of message group kinds (GroupKindTable.h): each names the views, cards and table of
// contents landmark of its kind, which the table's readers (the group rules, the table of contents, the plain rows)
// do not include.

#include "App/Transcript/GroupKindTable.h"

#include <QtCore/QObject>

#include "App/Transcript/CompactionCards.h"
#include "App/Transcript/ConversationTOC.h"
#include "App/Transcript/DisclosureLines.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/MessageUserRow.h"
#include "App/Transcript/NoticeRow.h"
#include "App/Transcript/WarningErrorRows.h"
#include "ChatModel/SlackEvent.h"

namespace orvek {

namespace {

using Case = ChannelMessageGroupKind::Case;
using Volatility = GroupRowSizing::Volatility;
using Estimate = GroupRowSizing::Estimate;

QString kindTableFirstLine(const std::string& text) { return QString::fromStdString(firstLine(text, 200)); }

// ---- When a kind draws nothing ----

bool kindHasFirst(const ChannelMessageGroup& g) { return !g.messages.empty(); }
// The pointer reaches into the group's own messages, so it holds only while they are unchanged. It
// is null for an empty group; the predicates below test kindHasFirst before it and rely on && to
// stop ahead of the dereference.
const MessageSnapshot* kindFirstOf(const ChannelMessageGroup& g) {
  return g.messages.empty() ? nullptr : &g.messages.front();
}

// ---- Table of contents landmarks ----

std::optional<TOCEntry> tocGenerationLandmark(const ChannelMessageGroup& group, const SlackNames&) {
  // A group with id "42" and generation 3 gives "gen-42", the label "New generation (3)" and
  // "g-42". The prefix of the first string differs by kind, while "g-" plus the id is the same in
  // every landmark here.
  return TOCEntry{"gen-" + group.id, {TOCEntryKind::Case::generation, group.kind.generation},
                  "New generation (" + std::to_string(group.kind.generation) + ")", "g-" + group.id};
}

// The label comes from the group's text and is held to kLabelLimit by labelFor.
std::optional<TOCEntry> tocUserLandmark(const ChannelMessageGroup& group, const SlackNames&) {
  std::string text = TOCEntry::labelFor(group, TOCEntry::kLabelLimit);
  // A group without text to show gets no entry rather than a blank line in the table of contents.
  if (text.empty()) return std::nullopt;
  return TOCEntry{"user-" + group.id, {TOCEntryKind::Case::user}, std::move(text), "g-" + group.id};
}

// An agent answer that ended its turn.
std::optional<TOCEntry> tocEndOfTurnLandmark(const ChannelMessageGroup& group, const SlackNames&) {
  // Only the last message decides: an answer of three messages counts when the third ended the
  // turn, not when just the first did. A message that does not say whether it ended the turn
  // counts as not ending it.
  if (group.messages.empty() || !group.messages.back().endOfTurn().value_or(false)) return std::nullopt;
  std::string text = TOCEntry::labelFor(group, TOCEntry::kLabelLimit);
  if (text.empty()) return std::nullopt;
  return TOCEntry{"eot-" + group.id, {TOCEntryKind::Case::eot}, std::move(text), "g-" + group.id};
}

// Chat-platform events are listed as entries of the user kind, with the same "user-" prefix as
// tocUserLandmark. The summary needs the names, which the other landmarks ignore.
std::optional<TOCEntry> tocSlackLandmark(const ChannelMessageGroup& group, const SlackNames& names) {
  if (!group.slackEvent) return std::nullopt;
  const std::string summary = group.slackEvent->summaryText(names);
  if (summary.empty()) return std::nullopt;
  // The summary does not pass through labelFor, so it is cut to the same limit here.
  return TOCEntry{"user-" + group.id, {TOCEntryKind::Case::user}, truncatedWithEllipsis(summary, TOCEntry::kLabelLimit),
                  "g-" + group.id};
}

}  // namespace

// The table. A friend of MessageGroupView, so that an entry names the group view's own drawing of its kind.
struct GroupKindTable {
  // All defaults: the height may be cached, and the guess before measuring is the fixed 32.
  static constexpr GroupRowSizing kSmall{};
  // Rows whose measured height is never cached. The estimate stays the fixed 32 unless an entry
  // writes its own sizing, as the chat-platform event does.
  static constexpr GroupRowSizing kVolatile{.volatility = Volatility::always};

  // The order must be that of ChannelMessageGroupKind::Case, since groupKind() indexes by the
  // kind's value. A field left out keeps its default, so no drawn means the kind is always drawn
  // and no landmark means it has none. The lambdas capture nothing, which lets them become plain
  // function pointers in a constant table; whatever they need must come through their arguments.
  static constexpr std::array<GroupKindDescriptor, kGroupKindCount> entries{{
      {.kind = Case::generationDivider,
       .verticalPadding = 8,
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) -> QWidget* { return new GenerationDivider(in.group.kind.generation); },
       .row = kSmall,
       .landmark = tocGenerationLandmark},
      {.kind = Case::user,
       .verticalPadding = 2,
       .draw = &MessageGroupView::userBubble,
       .row = {.scalesWithWidth = true, .estimate = Estimate::bubbleText},
       .selectableText = true,
       .trailing = true,
       .landmark = tocUserLandmark},
      {.kind = Case::conversationMessage,
       .verticalPadding = 2,
       .drawn =
           [](const ChannelMessageGroup& g) {
             // This test is what lets the plain view below dereference the source. A change to one
             // has to be matched in the other, and the same pairing holds for the other kinds with
             // a parsed value.
             return kindHasFirst(g) && kindFirstOf(g)->conversationSource().has_value();
           },
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) -> QWidget* {
         // Takes for granted that drawn accepted the group: with a blank first message there would
         // be no conversation source to dereference.
         auto* line = new ConversationMessageLine(in.first.messageID(), in.first.displayText(),
                                                  *in.first.conversationSource(), false, in.context.lines);
         line->setObjectName(QStringLiteral("conversation-message"));
         // The label is the one made for the whole group, not the text of its first message.
         line->setAccessibleName(QString::fromStdString(in.group.accessibilityLabel));
         return line;
       },
       .row = kVolatile,
       .selectableText = true},
      {.kind = Case::notice,
       .verticalPadding = 3,
       .drawn = [](const ChannelMessageGroup& g) { return kindHasFirst(g) && kindFirstOf(g)->notice().has_value(); },
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) -> QWidget* {
         // The context is shared and const, so its notice settings are copied before the gap is
         // filled. An expansion already set in them wins over the transcript's own; get() passes
         // the latter on without ownership.
         NoticeRowContext notice = in.context.notice;
         if (!notice.rowExpansion) notice.rowExpansion = in.context.rowExpansion.get();
         return new NoticeRow(in.first, *in.first.notice(), NoticeRow::Calls::inlined, std::move(notice));
       },
       .row = kVolatile},
      {.kind = Case::agentText,
       .verticalPadding = 2,
       .draw = &MessageGroupView::agentTextBubble,
       .row = {.volatility = Volatility::withApprovalTokens, .scalesWithWidth = true, .estimate = Estimate::text},
       .selectableText = true,
       .landmark = tocEndOfTurnLandmark},
      {.kind = Case::agentThinking,
       .verticalPadding = 2,
       .drawn =
           [](const ChannelMessageGroup& g) {
             // Thinking text that is present but empty draws nothing, so no bare line appears for
             // it.
             return kindHasFirst(g) && kindFirstOf(g)->thinkingText() && !kindFirstOf(g)->thinkingText()->empty();
           },
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) -> QWidget* {
         // The message and sequence ids go in beside the text, and the context's lines are the
         // same ones handed to the conversation message line.
         return new ThinkingLine(*in.first.thinkingText(), in.first.messageID(), in.first.sequenceID(),
                                 in.context.lines);
       },
       .row = kVolatile},
      {.kind = Case::tools,
       .verticalPadding = 2,
       .draw = &MessageGroupView::toolRun,
       .row = kVolatile},
      {.kind = Case::gitInfo,
       .verticalPadding = 3,
       .drawn = kindHasFirst,
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) {
         return transcriptStandIn(QObject::tr("Git info"), kindTableFirstLine(in.first.displayText()));
       },
       .row = {.fixedHeight = 76}},
      {.kind = Case::warning,
       .verticalPadding = 3,
       .drawn = kindHasFirst,
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) {
         return transcriptStandIn(QObject::tr("Warning"), kindTableFirstLine(in.first.displayText()));
       },
       .card = [](const GroupKindInputs& in) -> QWidget* { return new WarningRow(in.first); },
       .row = kSmall},
      {.kind = Case::error,
       .verticalPadding = 3,
       .drawn = kindHasFirst,
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) {
         // Unlike a warning, the card also needs the context's card host, and its row is estimated
         // from the text and may be rescaled to another width.
         return transcriptStandIn(QObject::tr("Error"), kindTableFirstLine(in.first.displayText()));
       },
       .card = [](const GroupKindInputs& in) -> QWidget* { return new ErrorRow(in.first, in.context.cardHost()); },
       .row = {.scalesWithWidth = true, .estimate = Estimate::text}},
      {.kind = Case::distillStatus,
       .verticalPadding = 3,
       .drawn =
           [](const ChannelMessageGroup& g) {
             // Both views below dereference the parsed status, so a message from which none could
             // be read must draw nothing.
             return kindHasFirst(g) && kindFirstOf(g)->distillStatusInfo().has_value();
           },
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) {
         return transcriptStandIn(QObject::tr("Distillation"),
                                  QString::fromStdString(in.first.distillStatusInfo()->sourceSlug));
       },
       .card = [](const GroupKindInputs& in) -> QWidget* {
         // The card is made from the parsed status only and does not see the message it came from.
         return new DistillStatusRow(*in.first.distillStatusInfo());
       },
       .row = kSmall},
      {.kind = Case::distilledHandoff,
       .verticalPadding = 3,
       .drawn =
           [](const ChannelMessageGroup& g) {
             return kindHasFirst(g) && kindFirstOf(g)->distilledMessageInfo().has_value();
           },
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) {
         // The path is given in full, not cut by kindTableFirstLine; the detail label wraps it.
         return transcriptStandIn(QObject::tr("Distilled hand-off"),
                                  QString::fromStdString(in.first.distilledMessageInfo()->filePath));
       },
       .card = [](const GroupKindInputs& in) -> QWidget* {
         // Takes the message as well as the value parsed from it, and the card host of the
         // context.
         return new DistilledHandoffCard(in.first, *in.first.distilledMessageInfo(), in.context.cardHost());
       },
       .row = {.scalesWithWidth = true, .estimate = Estimate::text}},
      {.kind = Case::inPlaceCompaction,
       .verticalPadding = 3,
       .drawn =
           [](const ChannelMessageGroup& g) {
             // There is no parsed value to test here, so the message's type string decides, and it
             // must match exactly. The two views below show fixed content and ignore their inputs.
             return kindHasFirst(g) && kindFirstOf(g)->type() == "inplacecompaction";
           },
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs&) { return transcriptStandIn(QObject::tr("Context compacted")); },
       .card = [](const GroupKindInputs&) -> QWidget* { return new InPlaceCompactionRow; },
       .row = kSmall},
      {.kind = Case::carriedForward,
       .verticalPadding = 3,
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) {
         // The group's size is the number shown: 1 message takes the singular text, 3 give "3
         // messages carried forward". No drawn test is set, so even an empty group is drawn, with
         // a count of 0.
         const auto count = static_cast<int>(in.group.messages.size());
         return transcriptStandIn(count == 1 ? QObject::tr("1 message carried forward")
                                             : QObject::tr("%1 messages carried forward").arg(count));
       },
       .card = [](const GroupKindInputs& in) -> QWidget* {
         return new CarriedForwardRow(static_cast<int>(in.group.messages.size()));
       },
       .row = kSmall},
      {.kind = Case::compactionSummary,
       .verticalPadding = 3,
       .drawn =
           [](const ChannelMessageGroup& g) {
             // Both views dereference the summary, so its presence is settled here.
             return kindHasFirst(g) && kindFirstOf(g)->compactionSummary().has_value();
           },
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) {
         return transcriptStandIn(QObject::tr("Compaction summary"),
                                  kindTableFirstLine(*in.first.compactionSummary()));
       },
       .card = [](const GroupKindInputs& in) -> QWidget* {
         return new CompactionSummaryCard(in.first, *in.first.compactionSummary(), in.context.cardHost());
       },
       .row = {.fixedHeight = 76}},
      {.kind = Case::messageUser,
       .verticalPadding = 2,
       .drawn = [](const ChannelMessageGroup& g) { return g.messageUserCall && kindHasFirst(g); },
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) -> QWidget* {
         // The call belongs to the group and the message is its first one, which is why drawn asks
         // for both before this dereference.
         return new MessageUserRow(*in.group.messageUserCall, in.first,
                                   QString::fromStdString(in.group.accessibilityLabel), in.context.messageUser);
       },
       .row = {.estimate = Estimate::text}},
      {.kind = Case::slackEvent,
       .verticalPadding = 2,
       .drawn = [](const ChannelMessageGroup& g) { return g.slackEvent && kindHasFirst(g); },
       .draw = &MessageGroupView::slackEvent,
       .row = {.volatility = Volatility::always, .estimate = Estimate::slackBubbleText},
       .landmark = tocSlackLandmark},
      {.kind = Case::mcpApp,
       .verticalPadding = 3,
       .drawn = kindHasFirst,
       .draw = &MessageGroupView::kindView,
       .plain = [](const GroupKindInputs& in) {
         // A message need not carry a tool name, hence the fallback in place of a dereference.
         return transcriptStandIn(QObject::tr("MCP app"), QString::fromStdString(in.first.toolName().value_or("")));
       },
       .row = {.fixedHeight = 186}},
  }};

  // Every kind has its entry at its own place with its own view and padding, and a kind that the group view does not
  // draw itself has a view in every transcript.
  static constexpr bool complete() {
    // Runs at compile time through the static_assert below, so a wrong entry stops the build
    // instead of showing up as a wrong row.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const GroupKindDescriptor& entry = entries[i];
      // Catches entries out of order and also a forgotten one: missing entries leave zeroed
      // descriptors at the end of the array, whose kind 0 does not match their index.
      if (static_cast<std::size_t>(entry.kind) != i) return false;
      // Padding defaults to 0 and draw to null, so either value means that the entry left the
      // field out.
      if (entry.verticalPadding <= 0 || !entry.draw) return false;
      const bool ownDrawing = entry.draw != &MessageGroupView::kindView;
      // The two must differ. For user, own drawing is true and plain is null, which passes; for
      // notice, own drawing is false and plain is set, which passes too. A kind with both or with
      // neither is refused.
      if (ownDrawing == (entry.plain != nullptr)) return false;
      // Cards are reached through kindView, so one named beside the group view's own drawing would
      // never be shown.
      if (ownDrawing && entry.card) return false;
      // The height matters only for the fixed estimate; the text estimates are worked out from
      // lines.
      if (entry.row.estimate == Estimate::fixed && entry.row.fixedHeight <= 0) return false;
    }
    return true;
  }
};

// GCC cannot compare member-function pointers at compile time under its undefined-behaviour checks, which the
// sanitized build (AddressSanitizer with them) turns on: there the plain build's check stands for it.
#if !defined(__SANITIZE_ADDRESS__)
static_assert(GroupKindTable::complete(), "every message group kind needs a complete entry");
#endif

// The table is a static constant, so the reference stays valid for the whole run.
const std::array<GroupKindDescriptor, kGroupKindCount>& groupKinds() { return GroupKindTable::entries; }

// There is no range check: the kind must be a real enumerator. The array is sized from mcpApp, so
// a kind added after it in the enum would fall outside.
const GroupKindDescriptor& groupKind(ChannelMessageGroupKind::Case kind) {
  return GroupKindTable::entries[static_cast<std::size_t>(kind)];
}

}  // namespace orvek

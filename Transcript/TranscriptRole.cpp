/*
 * Decides how one message is shown. Classification first hides what is superseded, not displayable
 * or left out of the brief view, then runs a chain of tests in which the first match wins, so
 * their order is part of the result. The agent role is the fallback and can carry thinking, text
 * and a tool or call together.
 */
#include "Transcript/TranscriptRole.h"

#include "ChatModel/GitInfoData.h"
#include "ChatModel/MessageSnapshot.h"
#include "Transcript/MessageUserGrouping.h"

namespace orvek {

namespace TranscriptRules {

bool isDisplayable(const MessageSnapshot& m) {
  const auto& type = m.type();
  if (type == "system" || type == "tool") return false;
  if (type == "gitinfo") return !GitInfoData::isTourRequest(m.userData());
  if (type == "mcpapp" || type == "warning" || type == "inplacecompaction") return true;
  if (m.hasDistillStatus()) return true;
  if (m.distilledMessageInfo()) return true;
  // An error has no case of its own, so one without text, thinking, a tool use or distillation
  // data stays hidden.
  if ((m.thinkingText() && !m.thinkingText()->empty()) || !m.displayText().empty()) return true;
  return m.isToolUse() && !m.isCompactInPlaceCall();
}

// The result points into the grouping's own table, so it must not outlive the grouping; classify
// copies the call.
const MessageUserCall* messageUserCall(const MessageSnapshot& m, const MessageUserGrouping* grouping) {
  if (grouping == nullptr || !MessageUserCall::isCall(m)) return nullptr;
  auto found = grouping->calls.find(m.messageID());
  return found != grouping->calls.end() ? &found->second : nullptr;
}

bool isVisibleInBrief(const MessageSnapshot& m, const MessageUserGrouping* grouping) {
  if (grouping == nullptr || !grouping->brief) return true;
  const MessageUserCall* call = messageUserCall(m, grouping);
  if (call == nullptr) {
    const auto& type = m.type();
    return MessageUserChat::isChatMessage(m) || type == "error" || type == "warning" || type == "modelchange";
  }
  // A failed call shows only if its display says the chat failed. Attachments count only once a
  // result exists, so a pending call with attachments but no text stays hidden until then.
  if (call->hasResult) {
    if (call->toolError) return call->display.chatFailed;
    return !call->text.empty() || !call->display.attachments.empty();
  }
  return !call->text.empty();
}

}  // namespace TranscriptRules

TranscriptRole TranscriptRole::classify(const MessageSnapshot& m, const MessageUserGrouping* grouping,
                                        bool superseded) {
  using K = Kind;
  if (superseded || !TranscriptRules::isDisplayable(m) || !TranscriptRules::isVisibleInBrief(m, grouping)) {
    return of(K::hidden);
  }
  // Tested before the types, so a carried warning becomes carried, not a warning.
  if (m.isCompactionCarried()) return of(K::carried);
  const auto& type = m.type();
  if (type == "gitinfo") return of(K::gitInfo);
  if (type == "mcpapp") return of(K::mcpApp);
  if (type == "warning") return of(K::warning);
  if (type == "error") return of(K::error);
  if (m.hasDistillStatus()) return of(K::distillStatus);
  const bool isUser = type == "user";
  if (isUser && m.distilledMessageInfo()) return of(K::distilledHandoff);
  if (isUser && m.compactionSummary()) return of(K::compactionSummary);
  if (type == "inplacecompaction") return of(K::inPlaceCompaction);
  if (isUser) {
    if (auto notice = m.notice()) return of(notice->backgroundJob() != nullptr ? K::jobNotice : K::notice);
    if (m.contextNudgeText()) return of(K::hidden);
  }

  auto reactionsFor = [&]() -> std::vector<MessageUserReaction> {
    if (grouping == nullptr) return {};
    auto found = grouping->reactions.find(m.messageID());
    return found != grouping->reactions.end() ? found->second : std::vector<MessageUserReaction>{};
  };

  // Must precede the plain user case, which would otherwise claim a user message holding an event
  // and lose the event.
  if (auto event = m.slackEvent()) {
    TranscriptRole role = of(K::slackEvent);
    role.slackEvent = std::move(event);
    role.reactions = reactionsFor();
    return role;
  }
  if (isUser) {
    if (m.conversationSource()) return of(K::conversationMessage);
    TranscriptRole role = of(K::user);
    role.reactions = reactionsFor();
    return role;
  }

  TranscriptRole role = of(K::agent);
  // In the brief view an agent message keeps just its call, even when it also has thinking or
  // text.
  const bool suppressed = grouping != nullptr && grouping->brief;
  role.thinking = !suppressed && m.thinkingText() && !m.thinkingText()->empty();
  role.text = !suppressed && !m.displayText().empty();
  if (const MessageUserCall* call = TranscriptRules::messageUserCall(m, grouping)) role.messageUserCall = *call;
  // A call is not shown a second time as a tool. With no grouping the lookup yields null, so the
  // same message appears as an ordinary tool use.
  role.tool = !role.messageUserCall && m.isToolUse() && !m.isCompactInPlaceCall();
  return role;
}

}  // namespace orvek

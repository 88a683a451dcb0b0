/*
 * Decides whether a proposed prompt is still fresh enough to show, by checking the chat's state
 * and the messages that came after it.
 */
#include "ChatModel/ComposerPrediction.h"

#include <set>

#include "ChatModel/MessageSnapshot.h"

namespace orvek {

namespace {

const std::set<std::string, std::less<>>& quietMessageTypes() {
  static const std::set<std::string, std::less<>> types = {"slug", "gitinfo", "modelchange"};
  return types;
}

}  // namespace

const ComposerPrediction& ComposerPrediction::empty() {
  static const ComposerPrediction value;
  return value;
}

bool ComposerPrediction::onlyQuietMessages(std::int64_t after, const std::vector<MessageSnapshot>& in) {
  // Walks back from the newest message and stops at the first one the suggestion already covers,
  // which relies on ascending order.
  for (auto it = in.rbegin(); it != in.rend() && it->sequenceID() > after; ++it) {
    if (quietMessageTypes().count(it->type()) == 0) return false;
  }
  return true;
}

ComposerPrediction::ComposerPrediction(const std::optional<NextPromptSuggestion>& s, bool isWorking, bool isLoading,
                                       bool hasQueuedMessages, const std::vector<MessageSnapshot>& messages) {
  if (!s || isWorking || isLoading || hasQueuedMessages || !onlyQuietMessages(s->afterSequenceID, messages)) return;
  // Empty text leaves the suggestion unset, yet the quick replies are still taken.
  if (!s->text.empty()) suggestion = s->text;
  quickReplies = s->quickReplies;
}

}  // namespace orvek

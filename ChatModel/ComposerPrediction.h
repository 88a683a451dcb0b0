#pragma once

// The agent's proposal for the user's next prompt, and what the composer shows of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class MessageSnapshot;

struct NextPromptSuggestion {
  std::string text;
  std::int64_t afterSequenceID = 0;
  std::vector<std::string> quickReplies;

  friend bool operator==(const NextPromptSuggestion&, const NextPromptSuggestion&) = default;
};

struct ComposerPrediction {
  std::optional<std::string> suggestion;
  std::vector<std::string> quickReplies;

  ComposerPrediction() = default;
  ComposerPrediction(std::optional<std::string> suggestion, std::vector<std::string> quickReplies)
      : suggestion(std::move(suggestion)), quickReplies(std::move(quickReplies)) {}
  // Shows the suggestion only while nothing has happened since it was made.
  ComposerPrediction(const std::optional<NextPromptSuggestion>& suggestion, bool isWorking, bool isLoading,
                     bool hasQueuedMessages, const std::vector<MessageSnapshot>& messages);

  static const ComposerPrediction& empty();

  // Whether every message after the position (messages in ascending sequence order) is of a quiet type.
  static bool onlyQuietMessages(std::int64_t after, const std::vector<MessageSnapshot>& in);

  friend bool operator==(const ComposerPrediction&, const ComposerPrediction&) = default;
};

}  // namespace orvek

#pragma once

// The side-data part of the conversation model: what is known beside the transcript (subagents, the archived-state
// re-read, background jobs, the composer's suggestions), the context-usage figures and the screen's sheet toggles.
// Its owner is ChannelViewModel, which is made of its parts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/ChannelViewModelValues.h"
#include "ChatModel/ComposerPrediction.h"
#include "DrevanKit/StoreValues.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"

namespace orvek {

class ChannelSideData {
 public:
  // A summary of the message list a context-token figure was computed from.
  struct ContextTokensKey {
    std::int64_t count = 0;
    std::optional<std::string> lastID;
    std::int64_t lastUsage = 0;
    std::int64_t lastLLM = 0;
    friend bool operator==(const ContextTokensKey&, const ContextTokensKey&) = default;
  };

  struct ContextTokensMemo {
    ContextTokensKey key;
    std::uint64_t value = 0;
  };

  platform::Observed<std::vector<SubagentEntry>> subagentEntries;
  platform::TaskHandle<> pendingArchivedRefresh;
  std::int64_t archivedStateReadCountForTesting = 0;
  platform::Observed<std::int64_t> runningBackgroundJobs{0};

  const platform::Observed<std::optional<NextPromptSuggestion>>& nextPromptSuggestion() const {
    return nextPromptSuggestion_;
  }
  platform::Observed<std::optional<std::string>> composerSuggestion;
  platform::Observed<std::vector<std::string>> composerQuickReplies;
  // Number of times the composer suggestions were refreshed (tests read it).
  std::int64_t composerSuggestionRefreshCountForTesting = 0;

  // Context usage.
  platform::Observed<std::uint64_t> contextTokensUsed{0};
  platform::Observed<std::optional<ContextSparkline>> contextSparkline;
  platform::Observed<bool> isDistilling{false};

  // Sheet toggles.
  platform::Observed<bool> showDiffViewer{false};
  platform::Observed<bool> showGitGraph{false};
  platform::Observed<bool> showContextUsage{false};

 protected:
  // Only the model is made of its parts.
  ChannelSideData() = default;
  ~ChannelSideData() = default;

  // Written by the model's setter, whose follow-up reaches other parts.
  platform::Observed<std::optional<NextPromptSuggestion>> nextPromptSuggestion_;
};

}  // namespace orvek

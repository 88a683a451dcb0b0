#pragma once

// The side-data part of the conversation model: what is known beside the transcript (subagents, the archived-state
// re-read, background jobs, the composer's suggestions), the context-usage figures and the sheet the screen is asked
// to show. Its owner is ChannelViewModel, which holds it and hands it to the views that read it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Conversation/ChannelViewModelValues.h"
#include "ChatModel/ComposerPrediction.h"
#include "DrevanKit/StoreValues.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"

namespace orvek {

// The sheets a conversation's screens are asked to show, by the ids they are opened under. The screen that shows a
// sheet registers it under its id and dismisses the id when the sheet closes.
namespace channelSheets {
// The diff viewer beside the chat.
inline constexpr std::string_view diffViewer{"channel-diff-viewer"};
// The git graph (a tab of a window with tabs, else a sheet over the conversation screen).
inline constexpr std::string_view gitGraph{"channel-git-graph"};
// The context-usage report.
inline constexpr std::string_view contextUsage{"context-usage"};
}  // namespace channelSheets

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

  // The sheet the screen is asked to show (a channelSheets id); none while none is. Asking for another replaces it.
  platform::Observed<std::optional<std::string>> openSheet;
  // Asks for the sheet; observers hear of it only when another one (or none) was asked for.
  void presentSheet(std::string_view id) { openSheet.set(std::string(id)); }
  // Takes the ask back while it is for this sheet (a sheet closing never takes down its successor).
  void dismissSheet(std::string_view id) {
    if (openSheet.peek() == id) openSheet.set(std::nullopt);
  }
  // Observed read.
  bool isPresentingSheet(std::string_view id) const { return openSheet.get() == id; }

 private:
  // Only the model makes its parts, and only its operations write what they keep private.
  friend class ChannelViewModel;

  ChannelSideData() = default;
  ~ChannelSideData() = default;

  // Written by the model's setter, whose follow-up reaches other parts.
  platform::Observed<std::optional<NextPromptSuggestion>> nextPromptSuggestion_;
};

}  // namespace orvek

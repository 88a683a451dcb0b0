#pragma once

// The conversation model's private bookkeeping: state that no view reads and only the model's own operations touch.
// Included by the model's source files only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/ChannelViewModel.h"
#include "AppCore/DraftAutosaveCoordinator.h"
#include "AppCore/Git/GitWire.h"
#include "Platform/Cancellation.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"

namespace orvek {

class ChannelViewModelPrivate {
 public:
  // Observation while the screen shows: the cache's save notifications, pushes, stream (re)connections and the
  // system's time-zone change.
  platform::ObserverToken observer;
  platform::ObserverToken pushUpdateObserver;
  platform::ObserverToken streamResumeObserver;
  platform::ObserverToken streamConnectObserver;
  platform::ObserverToken timeZoneObserver;

  // Loading: the number of messages whose Markdown the last cache fetch pre-rendered.
  std::int64_t lastPrewarmCount = 0;

  // Streaming: raised whenever the stream mirror is reset.
  platform::Observed<std::uint64_t> streamGeneration{0};

  // Drafts: debounced saving of the composer text, made on first use.
  std::shared_ptr<DraftAutosaveCoordinator> draftAutosave;

  // Side data: the waiting subagent refresh and the commit file lists already loaded.
  platform::TaskHandle<> pendingSubagentRefresh;
  std::map<std::string, std::vector<GitFileInfo>> commitFiles;

  // Settings: the agent whose profile list is being loaded, and the last host-information refresh.
  std::optional<std::string> profilesLoading;
  std::optional<ChannelSettingsState::HostInfoRefresh> lastHostInfoRefresh;

  // Context figures: the figure being computed, the last one computed, and the sparkline's key.
  std::optional<ChannelSideData::ContextTokensKey> contextTokensPendingKey;
  std::optional<ChannelSideData::ContextTokensMemo> contextTokensMemo;
  std::optional<ChannelSideData::ContextTokensKey> contextSparklineKey;
  std::int64_t contextTokensComputationsForTesting = 0;
};

}  // namespace orvek

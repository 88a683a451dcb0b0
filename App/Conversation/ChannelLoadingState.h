#pragma once

// The loading part of the conversation model: the fetches from the cache and over REST, what the last catch-up did,
// the change mark the shown transcript is current to, the cache statistics and the refresh bookkeeping. Its owner is
// ChannelViewModel, which holds it and hands it to the views that read it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "App/Conversation/ChannelViewModelFields.h"
#include "App/Networking/API/ConversationValues.h"
#include "ChatModel/ComposerPrediction.h"
#include "ChatModel/MessageSnapshot.h"
#include "DrevanKit/StoreValues.h"
#include "Platform/Cancellation.h"
#include "Platform/Instant.h"
#include "Platform/Observation.h"

namespace orvek {

class ChannelLoadingState {
 public:
  // What a cache read must cover to bring a transcript up to date: every message from a sequence id on, only the
  // newest page, or every cached message.
  struct CatchUp {
    enum class Kind { from, nothing, whole };
    Kind kind = Kind::nothing;
    std::int64_t sequenceID = 0;  // `from` only

    static CatchUp from(std::int64_t sequenceID) { return {Kind::from, sequenceID}; }
    static CatchUp nothing() { return {Kind::nothing, 0}; }
    static CatchUp whole() { return {Kind::whole, 0}; }
    friend bool operator==(const CatchUp& a, const CatchUp& b) {
      return a.kind == b.kind && (a.kind != Kind::from || a.sequenceID == b.sequenceID);
    }
  };

  struct HeldChangeMark {
    std::string conversationID;
    std::int64_t mark = 0;
    friend bool operator==(const HeldChangeMark&, const HeldChangeMark&) = default;
  };

  enum class PrewarmEnd { first, last };

  // What a fetch reads: a window of the conversation, or what follows the newest shown message.
  enum class FetchMode { initial, appendSinceLatest };

  // What the read half of a fetch hands to the apply half.
  struct FetchRead {
    std::string conversationID;
    std::uint64_t selectionGeneration = 0;
    std::uint64_t liveRevision = 0;
    std::vector<MessageSnapshot> shown;     // the transcript as shown when the fetch started
    std::vector<MessageSnapshot> messages;  // the complete list to show
    bool effectiveAppend = false;
    bool freshFromWindow = false;
    std::int64_t prewarmedCount = 0;
    double prewarmMs = 0;
    std::int64_t changeMark = 0;
    bool holdsMark = false;
    std::optional<CatchUp> recordCatchUp;
    bool prewarmOlder = false;
    bool followUpAppend = false;
    std::optional<CatchUp> retryCatchUp;
    std::optional<DrevanKit::ConversationHeader> row;
    std::vector<QueuedGhostMessage> queued;
    std::int64_t runningJobs = 0;
    std::optional<NextPromptSuggestion> suggestion;
  };

  using TestingHook = std::function<QCoro::Task<void>()>;

  // Shown messages merged with freshly read ones: same ids replaced in place, new ones added, order restored.
  static std::vector<MessageSnapshot> mergeMessages(const std::vector<MessageSnapshot>& shown,
                                                    const std::vector<MessageSnapshot>& rows);

  platform::TaskHandle<> olderMessagesTask;
  std::optional<HeldChangeMark> heldChangeMark;
  platform::Observed<std::optional<CatchUp>> lastCatchUp;

  // Cache statistics.
  platform::Observed<std::optional<std::int64_t>> lastKnownMessageCount;
  platform::Observed<std::optional<std::int64_t>> cacheMessageCount;
  platform::Observed<std::optional<std::int64_t>> cacheMinSequenceID;
  platform::Observed<std::optional<std::int64_t>> cacheMaxSequenceID;
  platform::Observed<std::optional<std::string>> lastHydrateSummary;

  // Fetches and refreshes.
  platform::Observed<platform::TaskHandle<>> pendingFetchTask;
  platform::Observed<platform::TaskHandle<>> pushRefreshTask;
  platform::Observed<std::uint64_t> fetchGeneration{0};
  platform::Observed<std::uint64_t> liveRevision{0};
  AnnouncedObserved<TestingHook> afterFetchReadForTesting;
  platform::Observed<bool> isRefreshingConversation{false};
  platform::Observed<std::optional<platform::Instant>> lastRefreshAttemptAt;
  platform::Observed<std::optional<platform::Instant>> lastRefreshSuccessAt;
  platform::Observed<std::optional<platform::Instant>> lastRefreshFailureAt;

 private:
  // Only the model makes its parts, and only its operations write what they keep private.
  friend class ChannelViewModel;

  ChannelLoadingState() = default;
  ~ChannelLoadingState() = default;
};

}  // namespace orvek

#pragma once

// An account's sync engine as the rest of the app sees it: the account's agent client with its cache, and the
// conversions from the cache's rows into the app's feed, VM, conversation, message and queued-message values.
// Every read goes to the local cache; only refreshVMs reaches the network (through the client).
//
// The engine also keeps the VMs deleted on this device out of the cache for 60 s, whatever the service still lists.
//
// Reads and refreshVMs may be awaited on any executor (the tombstones are kept under a lock); tombstoneDeletedVM
// belongs to the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "App/Networking/API/ConversationValues.h"
#include "App/Networking/API/VMValues.h"
#include "App/SignIn/DeletedVMTombstones.h"
#include "ChatModel/ComposerPrediction.h"
#include "ChatModel/MessageSnapshot.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/StoreValues.h"
#include "Platform/Net/AppContext.h"

namespace orvek {

// Work started for the window's first feed as soon as an account's cache opened empty (the first launch, an account
// new on this machine): it runs on the client's thread while the window is still being made, and the feed takes it in
// place of starting its own. The home feed says what it is (AccountGroupServices::startLaunchWork); the session's
// teardown cancels what it has not taken.
class SessionLaunchWork {
 public:
  virtual ~SessionLaunchWork() = default;
  virtual void cancel() = 0;
};

class DrevanKitEngine {
 public:
  struct HydrateResult {
    std::optional<std::int64_t> lastSeq;
    std::int64_t msgs = 0;
    std::int64_t durationMs = 0;
    bool failed = false;
    std::optional<std::string> errorKind;

    // The coordinator's result without its up-to-date flag.
    static HydrateResult from(const DrevanKit::StreamCoordinator::HydrateResult& r) {
      return {r.lastSeq, r.msgs, r.durationMs, r.failed, r.errorKind};
    }
    friend bool operator==(const HydrateResult&, const HydrateResult&) = default;
  };

  struct TimedMessages {
    std::vector<MessageSnapshot> messages;
    double sqlMs = 0;
    double decodeMs = 0;
  };

  // `platform`: the clock (the app's services; default: the process's own).
  explicit DrevanKitEngine(std::shared_ptr<DrevanKit::DrevanClient> client, platform::AppContext platform = {});

  const std::shared_ptr<DrevanKit::DrevanClient>& client() const { return client_; }

  // The session's launch work (SessionLaunchWork): given before the engine is shared; taken once, on the main
  // thread (nothing once taken).
  void setLaunchWork(std::shared_ptr<SessionLaunchWork> work) { launchWork_ = std::move(work); }
  std::shared_ptr<SessionLaunchWork> takeLaunchWork() { return std::exchange(launchWork_, nullptr); }

  // The app's clock, settings and notification centre, for the account's models.
  const platform::AppContext& appContext() const { return platform_; }
  DeletedVMTombstones& deletedVMTombstones() { return tombstones_; }

  QCoro::Task<std::vector<RecentFeedItem>> recentFeedItems(std::int64_t limit);
  // What one home-feed load needs from one cache read: recentFeedItems(limit), vmListItems() and the counters.
  struct FeedLoad {
    std::vector<RecentFeedItem> items;
    std::vector<VMListItem> vms;
    DrevanKit::HomeFeedStats stats;
  };
  QCoro::Task<FeedLoad> feedLoad(std::int64_t limit);
  // A load after an earlier one: the whole feed, or what changed since the journal's generation that one gave (see
  // DrevanKit::FeedUpdate). A partial `load` holds the rows and list items of `vmNames` and every conversation row,
  // and of its counters only the tracked-conversation count (`trackedConversations`, absent when not read).
  struct FeedUpdate {
    std::int64_t generation = 0;
    bool whole = true;
    std::vector<std::string> vmNames;
    FeedLoad load;
    std::optional<std::int64_t> trackedConversations;
  };
  QCoro::Task<FeedUpdate> feedUpdate(std::optional<std::int64_t> sinceGeneration, std::int64_t limit);
  QCoro::Task<std::optional<RecentConversation>> assistantConversation();
  QCoro::Task<std::vector<RecentConversation>> recentConversations(std::int64_t limit);
  QCoro::Task<std::vector<VMListItem>> vmListItems();
  QCoro::Task<std::vector<DrevanKit::VMSnapshot>> vmSnapshots();
  // Those of vmSnapshots() that were ever viewed or are named.
  QCoro::Task<std::vector<DrevanKit::VMSnapshot>> viewedOrNamedVMSnapshots(std::vector<std::string> vmNames);
  // A limit below 1 lists every conversation.
  QCoro::Task<std::vector<ConversationSummary>> conversationSummaries(std::string vmName, std::int64_t limit);
  QCoro::Task<std::vector<ConversationSummary>> archivedConversationSummaries(std::string vmName, std::int64_t limit);
  QCoro::Task<std::vector<ConversationSummary>> subagentSummaries(std::string vmName, std::string parentConversationID,
                                                                  std::int64_t limit);
  QCoro::Task<std::vector<MessageSnapshot>> latestMessageSnapshots(std::optional<std::string> vmName,
                                                                   std::string conversationID, std::int64_t limit);
  QCoro::Task<std::vector<MessageSnapshot>> messageSnapshots(std::string vmName, std::string conversationID,
                                                             std::int64_t limit);
  // The SQL time as the store measured it; the decode time plus the conversion into app snapshots.
  QCoro::Task<TimedMessages> timedChatMessages(std::string vmName, std::string conversationID, std::int64_t limit);
  // In the order of the ids; ids without a cached message are skipped.
  QCoro::Task<std::vector<MessageSnapshot>> messagesByID(std::vector<std::string> ids, std::string conversationID,
                                                         std::string vmName);
  QCoro::Task<std::vector<MessageSnapshot>> initialChatMessages(std::string vmName, std::string conversationID,
                                                                std::int64_t fromSequenceID, std::int64_t limit);
  QCoro::Task<std::optional<NextPromptSuggestion>> nextPromptSuggestion(std::string vmName,
                                                                        std::string conversationID);
  QCoro::Task<std::vector<QueuedGhostMessage>> queuedMessages(std::string vmName, std::string conversationID);
  // Records the deletion now and removes the VM's cached data.
  QCoro::Task<void> tombstoneDeletedVM(std::string vmName);
  // Refreshes the VM list from the service, then removes again every VM deleted here less than 60 s ago that the
  // service still listed. Rethrows the refresh error before looking at the tombstones.
  QCoro::Task<void> refreshVMs();

  // ---- Conversions ----
  // By value: a row the caller no longer needs is moved in rather than copied.
  static RecentConversation recentConversation(DrevanKit::RecentConversation row);
  static RecentVM recentVM(DrevanKit::RecentVM row);
  static VMListItem vmListItem(DrevanWire::VMListItem record);
  static ConversationSummary conversationSummary(const DrevanWire::ConversationSummary& row);
  static MessageSnapshot messageSnapshot(const DrevanKit::MessageSnapshot& row);
  static MessageSnapshot messageSnapshot(DrevanKit::MessageSnapshot&& row);
  static QueuedGhostMessage queuedGhostMessage(const DrevanWire::QueuedMessage& message);
  // A JSON array of strings as a list; anything else gives an empty list.
  static std::vector<std::string> parseTags(const std::string& tagsJSON);
  // "Background job finished: <command>" and its siblings, by the job's state.
  static std::string backgroundJobText(const DrevanWire::BackgroundJobNotice& notice);

 private:
  std::shared_ptr<DrevanKit::DrevanClient> client_;
  platform::AppContext platform_;
  DeletedVMTombstones tombstones_;
  std::shared_ptr<SessionLaunchWork> launchWork_;
};

}  // namespace orvek

/*
 * Builds save notifications and delivers them on the main thread under one notification name. A
 * factory fills a Payload, dispatch() asks the state whether to hold it, and otherwise queues a
 * post that turns it into user info. Held payloads collapse into buckets and leave together when
 * setVoiceModeActive() goes from off to on. One mutex guards the flags and buckets, and it is
 * released before anything is queued or posted.
 */
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"

#include <map>
#include <mutex>
#include <utility>

#include "Platform/BundleInfo.h"
#include "Platform/MainQueue.h"

namespace orvek {

namespace SyncEngineSaveNotificationKinds {

// These strings travel in the user info and are matched again by fromRawValue(), so both
// directions share this one table. The return after the switch only serves a value outside the
// enumerators.
std::string_view rawValue(SyncEngineSaveNotificationKind kind) {
  switch (kind) {
    case SyncEngineSaveNotificationKind::vms: return "vms";
    case SyncEngineSaveNotificationKind::conversation: return "conversation";
    case SyncEngineSaveNotificationKind::conversationListChanged: return "conversationListChanged";
    case SyncEngineSaveNotificationKind::streamConnection: return "streamConnection";
    case SyncEngineSaveNotificationKind::streamProgress: return "streamProgress";
    case SyncEngineSaveNotificationKind::streamHydrationComplete: return "streamHydrationComplete";
    case SyncEngineSaveNotificationKind::streamDelta: return "streamDelta";
  }
  return "vms";
}

// Finds the kind by comparing against rawValue() of each listed one. A new kind must be added to
// this list too; left out, its string would read as unknown and mayChangeStoredData() would answer
// true for it.
std::optional<SyncEngineSaveNotificationKind> fromRawValue(std::string_view raw) {
  for (auto kind : {SyncEngineSaveNotificationKind::vms, SyncEngineSaveNotificationKind::conversation,
                    SyncEngineSaveNotificationKind::conversationListChanged, SyncEngineSaveNotificationKind::streamConnection,
                    SyncEngineSaveNotificationKind::streamProgress, SyncEngineSaveNotificationKind::streamHydrationComplete,
                    SyncEngineSaveNotificationKind::streamDelta}) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

// Errs towards true: a missing or unrecognised kind counts as a possible change, so a reader
// reloads once too often rather than missing data. "streamDelta" gives false, "vms" gives true.
bool mayChangeStoredData(const std::optional<std::string>& rawKind) {
  if (!rawKind) return true;
  const auto kind = fromRawValue(*rawKind);
  if (!kind) return true;
  switch (*kind) {
    case SyncEngineSaveNotificationKind::streamConnection:
    case SyncEngineSaveNotificationKind::streamProgress:
    case SyncEngineSaveNotificationKind::streamHydrationComplete:
    case SyncEngineSaveNotificationKind::streamDelta:
      return false;
    // Kinds not named above land here, so a newly added one counts as changing data until it is
    // listed.
    default:
      return true;
  }
}

}  // namespace SyncEngineSaveNotificationKinds

using Payload = SyncEngineSaveNotificationPayload;
using Kind = SyncEngineSaveNotificationKind;

// A default-constructed payload serves as the vms one, so this depends on the defaults in the
// struct. The static is built once, and the returned reference stays valid until the program ends.
const Payload& Payload::vms() {
  static const Payload shared{};
  return shared;
}

// Like the other factories, sets only the fields its kind uses; the rest stay empty and userInfo()
// leaves their keys out.
Payload Payload::conversation(std::string conversationID, std::optional<std::string> vmName,
                              std::vector<std::string> messageIDs, std::optional<bool> working) {
  Payload p;
  p.kind = Kind::conversation;
  p.conversationID = std::move(conversationID);
  p.vmName = std::move(vmName);
  p.messageIDs = std::move(messageIDs);
  p.working = working;
  return p;
}

Payload Payload::conversationListChanged(std::string newerConversationID) {
  Payload p;
  p.kind = Kind::conversationListChanged;
  // Goes into its own field, not conversationID, so the user info of this kind has neither a
  // conversationID nor a messageIDs key.
  p.newerConversationID = std::move(newerConversationID);
  return p;
}

Payload Payload::streamConnection(std::string conversationID, std::optional<std::string> vmName, bool connected,
                                  std::optional<int> attempt, std::optional<std::string> errorKind) {
  Payload p;
  p.kind = Kind::streamConnection;
  p.conversationID = std::move(conversationID);
  p.vmName = std::move(vmName);
  p.streamConnected = connected;
  p.streamAttempt = attempt;
  p.streamErrorKind = std::move(errorKind);
  return p;
}

Payload Payload::streamProgress(std::string conversationID, std::optional<std::string> vmName, std::int64_t bytes,
                                int messages) {
  Payload p;
  p.kind = Kind::streamProgress;
  p.conversationID = std::move(conversationID);
  p.vmName = std::move(vmName);
  p.progressBytes = bytes;
  p.progressMessages = messages;
  return p;
}

Payload Payload::streamHydrationComplete(std::string conversationID, std::optional<std::string> vmName) {
  Payload p;
  p.kind = Kind::streamHydrationComplete;
  p.conversationID = std::move(conversationID);
  p.vmName = std::move(vmName);
  return p;
}

Payload Payload::streamDelta(std::string conversationID, std::optional<std::string> vmName, std::string text) {
  Payload p;
  p.kind = Kind::streamDelta;
  p.conversationID = std::move(conversationID);
  p.vmName = std::move(vmName);
  p.streamDeltaText = std::move(text);
  return p;
}

platform::UserInfo Payload::userInfo() const {
  namespace K = SyncEngineSaveNotificationUserInfoKey;
  platform::UserInfo info;
  info.emplace(K::kind, std::string(SyncEngineSaveNotificationKinds::rawValue(kind)));
  // The message list goes with the conversation ID even when it is empty, so a receiver that finds
  // the one key also finds the other.
  if (conversationID) {
    info.emplace(K::conversationID, *conversationID);
    info.emplace(K::messageIDs, messageIDs);
  }
  // Tests whether a value is present, not whether it is true: working set to false, an attempt of
  // 0 or an empty text still gets its key.
  auto add = [&info](std::string_view key, const auto& value) {
    if (value) info.emplace(key, *value);
  };
  add(K::vmName, vmName);
  add(K::working, working);
  add(K::newerConversationID, newerConversationID);
  add(K::streamConnected, streamConnected);
  add(K::streamAttempt, streamAttempt);
  add(K::streamErrorKind, streamErrorKind);
  add(K::progressBytes, progressBytes);
  add(K::progressMessages, progressMessages);
  add(K::streamDeltaText, streamDeltaText);
  return info;
}

using Dispatcher = SyncEngineSaveNotificationDispatcher;
using HeldPayloads = std::map<std::string, std::pair<Payload, platform::NotificationCenter*>>;

// The dispatcher's state. It is created active and nothing in the app suspends it, so every payload is posted at
// once. While suspended (tests only) payloads are held per bucket and posted, marked coalesced, when voice mode next
// starts.
struct Dispatcher::State {
  // Guards every other member of the state.
  mutable std::mutex lock;
  bool isActive = true;
  bool observersStarted = false;
  // Set while voice mode is on. It overrides isActive, so payloads go out at once even if the
  // dispatcher is suspended.
  bool bypassSuspension = false;
  // Each held payload with the centre it goes to.
  HeldPayloads pendingBuckets;

  // Holds a payload while suspended; false when it is to be posted now.
  bool holdIfSuspended(const Payload& payload, platform::NotificationCenter& center) {
    // The check and the insertion share one lock, so takePending() cannot empty the buckets
    // between them and leave a payload behind.
    std::lock_guard guard(lock);
    if (isActive || bypassSuspension) return false;
    switch (payload.kind) {
      case Kind::vms:
        // One fixed key, so any number of vms saves end up as a single entry, sent to the centre
        // of the last one.
        pendingBuckets.insert_or_assign("vms", std::make_pair(Payload::vms(), &center));
        break;
      case Kind::conversation: {
        // One bucket stands for several saves of a conversation, so message IDs and the working
        // flag, which describe a single save, are left out. The key for c1 on VM dev is
        // conversation:dev:c1, and without a VM conversation::c1.
        Payload reduced;
        reduced.kind = Kind::conversation;
        reduced.conversationID = payload.conversationID;
        reduced.vmName = payload.vmName;
        pendingBuckets.insert_or_assign(
            "conversation:" + payload.vmName.value_or("") + ":" + payload.conversationID.value_or(""),
            std::make_pair(std::move(reduced), &center));
        break;
      }
      case Kind::conversationListChanged:
        // The latest payload replaces the earlier one, so only the last newerConversationID
        // survives.
        pendingBuckets.insert_or_assign("conversationListChanged", std::make_pair(payload, &center));
        break;
      default:
        break;  // stream payloads are dropped while suspended
    }
    // Also true for the dropped stream payloads; here it means "do not post", not "stored".
    return true;
  }

  // Ends the suspension as well as emptying the buckets. It stays ended after voice mode stops,
  // until setActiveForTesting(false).
  HeldPayloads takePending() {
    std::lock_guard guard(lock);
    isActive = true;
    return std::exchange(pendingBuckets, {});
  }
};

namespace {

void post(const Payload& payload, platform::NotificationCenter& center) {
  platform::assertMainThread();
  center.post(Dispatcher::syncEngineDidSave(), nullptr, payload.userInfo());
}

void postCoalesced(const HeldPayloads& held) {
  platform::assertMainThread();
  // Runs in key order, not in order of arrival: conversations first, then conversationListChanged,
  // then vms.
  for (const auto& [key, entry] : held) {
    auto info = entry.first.userInfo();
    info.insert_or_assign(std::string(SyncEngineSaveNotificationUserInfoKey::coalesced), true);
    entry.second->post(Dispatcher::syncEngineDidSave(), nullptr, std::move(info));
  }
}

}  // namespace

const std::string& Dispatcher::syncEngineDidSave() {
  static const std::string name = "SyncEngineDidSave";
  return name;
}

const std::string& Dispatcher::createVMDidFail() {
  static const std::string name = [] {
    std::string n(platform::kBundleIdentifier);
    n += ".createVMDidFail";
    return n;
  }();
  return name;
}

Dispatcher::SyncEngineSaveNotificationDispatcher() : state_(std::make_unique<State>()) {}

// Defined here because unique_ptr needs the complete State type to delete it, and State is defined
// only in this source file.
Dispatcher::~SyncEngineSaveNotificationDispatcher() = default;

void Dispatcher::dispatch(const Payload& payload, platform::NotificationCenter& center) {
  if (state_->holdIfSuspended(payload, center)) return;
  // The payload is captured by value, since the caller's object may be gone when the task runs.
  // The centre is captured as a pointer and has to outlive the queued task.
  platform::postToMain([payload, center = &center] { post(payload, *center); });
}

void Dispatcher::setVoiceModeActive(bool active) {
  bool wasActive;
  {
    std::lock_guard guard(state_->lock);
    // Reads the old value and sets the new one under one lock, so of two calls with true in a row
    // only the first goes on to release payloads. Setting the flag before takePending() also means
    // nothing new is held in between.
    wasActive = state_->bypassSuspension;
    state_->bypassSuspension = active;
  }
  if (!active || wasActive) return;
  auto held = state_->takePending();
  // With nothing held no task is queued, though takePending() has already made the dispatcher
  // active.
  if (held.empty()) return;
  platform::postToMain([held = std::move(held)] { postCoalesced(held); });
}

void Dispatcher::startScenePhaseObserver() {
  std::lock_guard guard(state_->lock);
  state_->observersStarted = true;
}

bool Dispatcher::scenePhaseObserverStarted() const {
  std::lock_guard guard(state_->lock);
  return state_->observersStarted;
}

// Changes only the flag: payloads already held wait for voice mode to start, and passing false
// holds nothing while voice mode is on.
void Dispatcher::setActiveForTesting(bool active) {
  std::lock_guard guard(state_->lock);
  state_->isActive = active;
}

}  // namespace orvek

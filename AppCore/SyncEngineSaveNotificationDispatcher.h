#pragma once

// The "SyncEngineDidSave" notification that tells screens an account's conversation cache changed: its kinds, its
// payload and user-info keys, and the dispatcher of one app that posts it on the main queue.
//
// User-info value types: texts are std::string, "messageIDs" is std::vector<std::string>, Booleans are bool,
// "progressBytes" is std::int64_t, "streamAttempt" and "progressMessages" are int.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/NotificationCenter.h"

namespace orvek {

enum class SyncEngineSaveNotificationKind {
  vms,
  conversation,
  conversationListChanged,
  streamConnection,
  streamProgress,
  streamHydrationComplete,
  streamDelta,
};

namespace SyncEngineSaveNotificationKinds {
std::string_view rawValue(SyncEngineSaveNotificationKind kind);
std::optional<SyncEngineSaveNotificationKind> fromRawValue(std::string_view raw);
// False only for the four stream kinds; true for an absent or unknown kind.
bool mayChangeStoredData(const std::optional<std::string>& rawKind);
}  // namespace SyncEngineSaveNotificationKinds

namespace SyncEngineSaveNotificationUserInfoKey {
inline constexpr std::string_view kind = "kind";
inline constexpr std::string_view conversationID = "conversationID";
inline constexpr std::string_view vmName = "vmName";
inline constexpr std::string_view messageIDs = "messageIDs";
inline constexpr std::string_view working = "working";
inline constexpr std::string_view newerConversationID = "newerConversationID";
inline constexpr std::string_view streamConnected = "streamConnected";
inline constexpr std::string_view streamAttempt = "streamAttempt";
inline constexpr std::string_view streamErrorKind = "streamErrorKind";
inline constexpr std::string_view progressBytes = "progressBytes";
inline constexpr std::string_view progressMessages = "progressMessages";
inline constexpr std::string_view streamDeltaText = "streamDeltaText";
inline constexpr std::string_view coalesced = "coalesced";
}  // namespace SyncEngineSaveNotificationUserInfoKey

struct SyncEngineSaveNotificationPayload {
  SyncEngineSaveNotificationKind kind = SyncEngineSaveNotificationKind::vms;
  std::optional<std::string> conversationID;
  std::optional<std::string> vmName;
  std::vector<std::string> messageIDs;
  std::optional<bool> working;
  std::optional<std::string> newerConversationID;
  std::optional<bool> streamConnected;
  std::optional<int> streamAttempt;
  std::optional<std::string> streamErrorKind;
  std::optional<std::int64_t> progressBytes;
  std::optional<int> progressMessages;
  std::optional<std::string> streamDeltaText;

  static const SyncEngineSaveNotificationPayload& vms();
  static SyncEngineSaveNotificationPayload conversation(std::string conversationID, std::optional<std::string> vmName,
                                                        std::vector<std::string> messageIDs, std::optional<bool> working);
  static SyncEngineSaveNotificationPayload conversationListChanged(std::string newerConversationID);
  static SyncEngineSaveNotificationPayload streamConnection(std::string conversationID, std::optional<std::string> vmName,
                                                            bool connected, std::optional<int> attempt,
                                                            std::optional<std::string> errorKind);
  static SyncEngineSaveNotificationPayload streamProgress(std::string conversationID, std::optional<std::string> vmName,
                                                          std::int64_t bytes, int messages);
  static SyncEngineSaveNotificationPayload streamHydrationComplete(std::string conversationID,
                                                                   std::optional<std::string> vmName);
  static SyncEngineSaveNotificationPayload streamDelta(std::string conversationID, std::optional<std::string> vmName,
                                                       std::string text);

  // The payload flattened into a notification's user info.
  platform::UserInfo userInfo() const;

  friend bool operator==(const SyncEngineSaveNotificationPayload&, const SyncEngineSaveNotificationPayload&) = default;
};

// Posts the payloads of one app's sync engines on the main queue. The app's composition makes one and hands it down
// (AppServices::accounts.saveNotifications), so the payloads held by two apps in one process stay apart.
class SyncEngineSaveNotificationDispatcher {
 public:
  // "SyncEngineDidSave".
  static const std::string& syncEngineDidSave();
  // The app bundle identifier followed by ".createVMDidFail" (user-info keys "hostname" and "message").
  static const std::string& createVMDidFail();

  SyncEngineSaveNotificationDispatcher();
  ~SyncEngineSaveNotificationDispatcher();
  SyncEngineSaveNotificationDispatcher(const SyncEngineSaveNotificationDispatcher&) = delete;
  SyncEngineSaveNotificationDispatcher& operator=(const SyncEngineSaveNotificationDispatcher&) = delete;

  // Posts the payload to `center` on the main queue (callable from any thread); payloads dispatched from one thread
  // are posted in dispatch order. The centre must outlive the post (the app's lives as long as the process).
  void dispatch(const SyncEngineSaveNotificationPayload& payload, platform::NotificationCenter& center);
  // Voice mode on/off; switching it on posts any held payloads once, marked "coalesced", each to the centre it was
  // dispatched to.
  void setVoiceModeActive(bool active);
  // Records that the app's scene-phase observer was started (first appearance of the root view).
  void startScenePhaseObserver();
  bool scenePhaseObserverStarted() const;

  // Tests: suspends (false) or resumes (true) immediate posting. Nothing in the app suspends the dispatcher; tests use
  // this to check how payloads are held and coalesced.
  void setActiveForTesting(bool active);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
}  // namespace orvek

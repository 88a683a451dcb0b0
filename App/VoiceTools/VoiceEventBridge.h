#pragma once

// Turns the local cache's save notifications into voice events while a voice session runs: a VM whose status
// becomes "creating" or "running", and a conversation whose agent stops working (with the newest reply's text).
// Main thread only. The bridge holds its bus weakly; releasing the bridge stops the watching, and work it started
// finds it gone and does nothing.
//
//   auto bridge = std::make_unique<VoiceEventBridge>(bus, engine, center, scheduler);   // seeds the VM statuses

#include <memory>
#include <optional>
#include <string>

#include "App/VoiceTools/VoiceEventBus.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"

namespace orvek {

class DrevanKitEngine;

class VoiceEventBridge {
 public:
  static constexpr std::size_t kReplyLimit = 140;  // characters of an agent reply in a summary

  // `clock` stamps the events; it and `center` must outlive the bridge.
  VoiceEventBridge(std::weak_ptr<VoiceEventBus> bus, DrevanKitEngine& sync, platform::NotificationCenter& center,
                   const platform::Scheduler& clock);
  ~VoiceEventBridge();
  VoiceEventBridge(const VoiceEventBridge&) = delete;
  VoiceEventBridge& operator=(const VoiceEventBridge&) = delete;

  // "Agent reply: " + the reply cut to kReplyLimit characters with "…", or "Agent finished a turn." without one.
  static std::string replySummary(const std::optional<std::string>& reply);

  // How many of the bridge's reads (the seeding, one per save it handles) have run to their end.
  std::size_t finishedReads() const { return finishedReads_; }

 private:
  void handle(const platform::Notification& notification);
  QCoro::Task<void> seed();
  QCoro::Task<void> vmsSaved();
  QCoro::Task<void> conversationSaved(std::string conversationID, bool working);

  std::weak_ptr<VoiceEventBus> bus_;
  DrevanKitEngine& sync_;
  platform::NotificationCenter& center_;
  const platform::Scheduler& clock_;
  platform::ObserverToken observer_;
  std::size_t finishedReads_ = 0;
  platform::TaskScope tasks_;
};

}  // namespace orvek

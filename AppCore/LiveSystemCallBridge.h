#pragma once

// Mirrors a live call into a system call service (lock screen, car, headset buttons) through a provider it is given,
// and hands that service's events back through Actions. No provider exists on this desktop, so the controller never
// makes a bridge; it is kept so one can be plugged in. Main thread only.

#include <QCoroTask>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek {

enum class LiveSystemCallEndReason { remoteEnded, failed };

class LiveSystemCallDelegate {
 public:
  virtual ~LiveSystemCallDelegate() = default;
  virtual void systemEndedCall(const QUuid& id) = 0;
  virtual void systemSetMuted(const QUuid& id, bool muted) = 0;
  virtual void systemSetHeld(const QUuid& id, bool held) = 0;
  virtual void systemActivatedAudio() = 0;
  virtual void systemDeactivatedAudio() = 0;
  virtual void systemReset() = 0;
};

class LiveSystemCallProvider {
 public:
  virtual ~LiveSystemCallProvider() = default;
  virtual void setDelegate(LiveSystemCallDelegate* delegate) = 0;
  // Returns when the system accepted the outgoing call; throws when it refused.
  virtual QCoro::Task<void> startCall(QUuid id, std::string title) = 0;
  virtual void reportConnecting(const QUuid& id) = 0;
  virtual void reportConnected(const QUuid& id) = 0;
  virtual void reportEnded(const QUuid& id, LiveSystemCallEndReason reason) = 0;
  virtual void endCall(const QUuid& id) = 0;
  virtual void setMuted(const QUuid& id, bool muted) = 0;
  virtual void updateTitle(const QUuid& id, const std::string& title) = 0;
};

class LiveSystemCallBridge : public LiveSystemCallDelegate, public std::enable_shared_from_this<LiveSystemCallBridge> {
 public:
  struct Actions {
    std::function<void()> hangUp;
    std::function<void(bool)> setMuted;
    std::function<void(bool)> setHeld;
    std::function<void()> audioActivated;
    std::function<void()> audioDeactivated;
    std::function<void(const std::string&)> log;
  };

  LiveSystemCallBridge(std::shared_ptr<LiveSystemCallProvider> provider, Actions actions);
  ~LiveSystemCallBridge() override;

  // Fails with the provider's refusal, after logging it.
  QCoro::Task<void> start(std::string title);
  void connected();
  void update(const std::string& title);
  void end(bool byUser, bool failed);
  void setMuted(bool muted);

  const std::optional<QUuid>& callID() const { return callID_; }

  void systemEndedCall(const QUuid& id) override;
  void systemSetMuted(const QUuid& id, bool muted) override;
  void systemSetHeld(const QUuid& id, bool held) override;
  void systemActivatedAudio() override;
  void systemDeactivatedAudio() override;
  void systemReset() override;

 private:
  bool matches(const QUuid& id) const { return callID_ && *callID_ == id; }
  void log(const std::string& line) const;

  std::shared_ptr<LiveSystemCallProvider> provider_;
  Actions actions_;
  std::optional<QUuid> callID_;
  bool muted_ = false;
};

}  // namespace orvek

#pragma once

// The relay of one live call: posts the data channel's transcript, delegation and close events to the agent in
// batches (one POST at a time, transport failures retried within 30 s of pauses) and follows the agent's instruction
// stream, reconnecting after the last instruction it received. It knows no HTTP, WebRTC or widgets: it reaches the
// agent through a LiveCallLink and the call through a Host, and takes every delay from Host::pause so tests control
// time. Main thread only.
//
//   auto relay = LiveCallRelay::create(link, host);
//   relay->start();                 // the instruction reader
//   relay->forward(rawEventBytes);  // for every data-channel message
//   relay->stop();                  // ends the session on the agent; again does nothing

#include <QCoroTask>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppCore/LiveSessionWire.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"

namespace orvek {

// The link to one live session on the agent.
class LiveCallLink {
 public:
  virtual ~LiveCallLink() = default;
  // The records after `after`, in order; finishes when the agent closes the stream, fails with LiveCallNotFound when
  // the session is gone, other failures pass through.
  virtual platform::AsyncChannel<LiveInstructionRecord> instructions(std::optional<std::int64_t> after) = 0;
  // Completes when the agent accepted the batch; fails with LiveCallNotFound, a transport failure or another error.
  virtual QCoro::Task<void> postEvents(std::vector<std::string> events) = 0;
  // Ends the session on the agent; never fails.
  virtual QCoro::Task<void> end() = 0;
  // True for the failures of the network itself (no connection, time-out, connection lost), which are retried.
  virtual bool isTransportFailure(const std::exception_ptr& error) const = 0;
};

class LiveCallRelay : public std::enable_shared_from_this<LiveCallRelay> {
 public:
  struct Host {
    std::function<void(const std::string&)> send;  // may throw
    std::function<void(std::optional<std::string>)> setError;
    std::function<void(bool)> setHandingOff;
    std::function<void(const std::string&)> endCall;
    std::function<void(const std::string&)> log;
    // The relay's only source of delay; without one, a cancellable sleep on the scheduler's clock.
    std::function<QCoro::Task<void>(platform::Duration)> pause;
  };

  static constexpr std::int64_t delayStepMs = 500;
  static constexpr std::int64_t delayCapMs = 5000;
  static constexpr std::int64_t retryBudgetMs = 30'000;
  static constexpr std::string_view lostConnectionText = "Lost the call's connection to Drevan.";

  static std::shared_ptr<LiveCallRelay> create(std::shared_ptr<LiveCallLink> link, Host host);
  LiveCallRelay(const LiveCallRelay&) = delete;
  LiveCallRelay& operator=(const LiveCallRelay&) = delete;
  ~LiveCallRelay();

  void start();
  void forward(std::string bytes);
  void stop();

  bool isActive() const { return active_; }
  bool isPosting() const { return posting_; }
  const std::optional<std::int64_t>& lastInstructionID() const { return lastInstructionID_; }

  // The "type" of a JSON object, else "?".
  static std::string eventType(std::string_view bytes);
  // Whether the relay posts events of this type.
  static bool isForwarded(std::string_view type);

 private:
  LiveCallRelay(std::shared_ptr<LiveCallLink> link, Host host);
  void flush();
  QCoro::Task<void> pause(platform::Duration duration);
  QCoro::Task<void> postWithRetries(std::vector<std::string> batch);
  void batchFailed(const std::exception_ptr& error);
  void apply(const LiveInstruction& instruction);
  void log(const std::string& line);
  void endCall(const std::string& message);
  static QCoro::Task<void> readInstructions(std::weak_ptr<LiveCallRelay> weak, platform::CancellationToken token);
  static QCoro::Task<void> postBatch(std::weak_ptr<LiveCallRelay> weak, std::vector<std::string> batch);

  std::shared_ptr<LiveCallLink> link_;
  Host host_;
  bool active_ = true;
  platform::TaskHandle<> reader_;
  std::vector<std::string> queue_;
  bool posting_ = false;
  std::optional<std::int64_t> lastInstructionID_;
};

}  // namespace orvek

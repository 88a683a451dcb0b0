#pragma once

// The one interface between the live-call controller and whatever carries a call's audio and events, with the
// values that cross it. The owner sets the callbacks it needs, awaits start once, then sends, mutes and picks routes
// any number of times and closes once (also valid while start is pending or after it failed). Main thread only;
// every callback is optional and skipped while unset.

#include <QCoroTask>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppCore/LiveAudio.h"
#include "AppCore/LiveSessionWire.h"
#include "Platform/Cancellation.h"

namespace orvek {

struct LiveAudioRoute {
  enum class ExternalKind { car, bluetooth, headphones, airplay, other };
  struct External {
    std::string name;
    ExternalKind kind = ExternalKind::other;
    friend bool operator==(const External&, const External&) = default;
  };
  struct Speaker {
    friend bool operator==(const Speaker&, const Speaker&) = default;
  };
  struct Receiver {
    friend bool operator==(const Receiver&, const Receiver&) = default;
  };
  std::variant<External, Speaker, Receiver> value{Speaker{}};

  static LiveAudioRoute speaker() { return {Speaker{}}; }
  static LiveAudioRoute receiver() { return {Receiver{}}; }
  // The device's name, "Speaker" or "iPhone" (the built-in earpiece's name as the service's logs know it).
  std::string label() const;
  friend bool operator==(const LiveAudioRoute&, const LiveAudioRoute&) = default;
};

struct LiveRouteOption {
  LiveRouteChoice choice;
  LiveAudioRoute route;
  std::string id() const { return choice.id(); }
  friend bool operator==(const LiveRouteOption&, const LiveRouteOption&) = default;
};

struct LiveAudioLevels {
  double input = 0;
  double output = 0;
  friend bool operator==(const LiveAudioLevels&, const LiveAudioLevels&) = default;
};

// A transport's own failure; its user-facing text is the message itself.
class LiveCallTransportError : public std::runtime_error {
 public:
  explicit LiveCallTransportError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

class LiveCallTransport {
 public:
  // From the local SDP offer to the remote SDP answer; may throw.
  using Exchange = std::function<QCoro::Task<std::string>(std::string offer)>;

  virtual ~LiveCallTransport() = default;

  std::function<void(const LiveInboundEvent& event, const std::string& bytes)> onEvent;
  std::function<void(std::optional<std::string> reason)> onClosed;
  std::function<void(bool lost)> onConnectionLost;
  std::function<void(LiveAudioLevels)> onLevels;
  std::function<void(const LiveAudioRoute&, const std::vector<LiveRouteOption>&)> onRouteChange;
  std::function<void(const std::string&)> onLog;

  // Builds the offer, runs the exchange, applies the answer and returns when the call can be carried. Fails with the
  // exchange's error, a LiveCallTransportError, or a cancellation when `token` is cancelled.
  virtual QCoro::Task<void> start(Exchange exchange, platform::CancellationToken token) = 0;
  // Throws LiveCallTransportError "Live session is not connected" when the session is closed.
  virtual void send(const std::string& bytes) = 0;
  virtual void setMuted(bool muted) = 0;
  virtual void pickRoute(const LiveRouteChoice& choice) = 0;
  virtual LiveAudioRoute route() const = 0;
  // Ends the session at the owner's request; onClosed does not follow; again has no effect.
  virtual void close() = 0;
};

}  // namespace orvek

#pragma once

// The WebRTC operations the live call's transport relies on, so that the transport's logic runs against GStreamer's
// webrtcbin in the app (GstWebRTCStack.h) and against a scripted stack in tests. Completions and delegate calls may
// come on any of the stack's threads; everything else is called on the main thread.

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvek {

// One statistics object of a report: its type ("media-source", "inbound-rtp", ...) and its values.
struct WebRTCStatistic {
  std::string type;
  std::map<std::string, std::variant<std::string, double, bool>> values;
};
using WebRTCStatisticsReport = std::vector<WebRTCStatistic>;

// What the stack reports, on its own threads.
class WebRTCPeerDelegate {
 public:
  virtual ~WebRTCPeerDelegate() = default;
  // A data-channel message, text and binary alike.
  virtual void dataChannelMessage(std::string bytes) = 0;
  // Data-channel states: connecting 0, open 1, closing 2, closed 3.
  virtual void dataChannelState(int state) = 0;
  // Peer-connection states: new 0, connecting 1, connected 2, disconnected 3, failed 4, closed 5.
  virtual void connectionState(int state) = 0;
  // The stack gathered a local ICE candidate.
  virtual void iceCandidate() = 0;
  // The microphone could not be opened or stopped delivering (a missing or failed capture device).
  virtual void microphoneFailed() {}
};

class WebRTCAudioTrack {
 public:
  virtual ~WebRTCAudioTrack() = default;
  // A disabled track carries silence.
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
};

class WebRTCDataChannel {
 public:
  static constexpr int connecting = 0;
  static constexpr int open = 1;
  static constexpr int closing = 2;
  static constexpr int closed = 3;

  virtual ~WebRTCDataChannel() = default;
  virtual int state() const = 0;
  // False when the stack refused the message.
  virtual bool send(const std::string& bytes, bool binary) = 0;
  // The channel stops reporting to the delegate.
  virtual void clearDelegate() = 0;
  virtual void close() = 0;
};

enum class WebRTCSdpType { offer, answer };

class WebRTCPeerConnection {
 public:
  // The description's SDP text, or the stack's error, or neither.
  using DescriptionDone = std::function<void(std::optional<std::string> sdp, std::exception_ptr error)>;
  // The stack's error, or none on success.
  using Done = std::function<void(std::exception_ptr error)>;

  virtual ~WebRTCPeerConnection() = default;
  // A microphone source and its track, added with the stream ids.
  virtual std::shared_ptr<WebRTCAudioTrack> addAudioTrack(const std::string& trackID,
                                                          const std::vector<std::string>& streamIDs) = 0;
  // Nothing when the stack cannot make the channel.
  virtual std::shared_ptr<WebRTCDataChannel> makeDataChannel(const std::string& label) = 0;
  virtual void createOffer(const std::map<std::string, std::string>& mandatory, DescriptionDone done) = 0;
  virtual void setLocalDescription(WebRTCSdpType type, const std::string& sdp, Done done) = 0;
  virtual void setRemoteDescription(WebRTCSdpType type, const std::string& sdp, Done done) = 0;
  // The current local description with the candidates gathered so far; nothing before one is set.
  virtual std::optional<std::string> localDescription() const = 0;
  // `sdp` is a candidate attribute value ("candidate:...").
  virtual void addIceCandidate(const std::string& sdp, int mlineIndex, const std::string& mid) = 0;
  virtual void statistics(std::function<void(WebRTCStatisticsReport)> done) = 0;
  // The tracks of the receivers that carry audio.
  virtual std::vector<std::shared_ptr<WebRTCAudioTrack>> receiverAudioTracks() = 0;
  virtual void close() = 0;
};

struct WebRTCConfiguration {
  int sdpSemantics = 1;      // unified plan
  int gatheringPolicy = 1;   // gather continually
  std::vector<std::string> iceServers;
};

// The process's peer-connection factory.
class WebRTCStack {
 public:
  virtual ~WebRTCStack() = default;
  // Nothing when the stack cannot make one.
  virtual std::shared_ptr<WebRTCPeerConnection> makePeerConnection(const WebRTCConfiguration& configuration,
                                                                   std::shared_ptr<WebRTCPeerDelegate> delegate) = 0;
};

}  // namespace orvek

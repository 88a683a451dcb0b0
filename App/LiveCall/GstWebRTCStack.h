#pragma once

// The WebRTC stack over GStreamer's webrtcbin (ICE through libnice): max-bundle, no STUN or TURN. The microphone runs
// source → webrtcdsp → volume (the track's enabled flag) → level → opusenc → rtpopuspay into webrtcbin; the agent's
// audio comes out as rtpopusdepay → opusdec → level → volume → webrtcechoprobe → sink. get-stats carries no audio
// level, so the two level elements make the report's "media-source" and "inbound-rtp" entries (linear, 0 to 1).
// Source and sink are gst-launch descriptions, so tests run audiotestsrc and fakesink without a sound server.

#include <memory>
#include <string>
#include <vector>

#include "App/LiveCall/WebRTCStack.h"

namespace orvek {

class GstWebRTCStack final : public WebRTCStack {
 public:
  struct Options {
    std::string microphone = "pulsesrc";
    std::string speaker = "pulsesink";
    // When set, ICE gathers on these addresses only (libnice leaves loopback out otherwise).
    std::vector<std::string> localAddresses;
    // webrtcdsp echo cancellation and noise suppression, when the plugin is installed.
    bool echoCancellation = true;
  };

  explicit GstWebRTCStack(Options options);
  std::shared_ptr<WebRTCPeerConnection> makePeerConnection(const WebRTCConfiguration& configuration,
                                                           std::shared_ptr<WebRTCPeerDelegate> delegate) override;

  // Runs gst_init once per process.
  static void initialize();

 private:
  Options options_;
};

}  // namespace orvek

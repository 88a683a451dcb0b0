#pragma once

// Where a sound server's sink is playing, for placing pieces that reach it late (the live call's speaker and the
// voice mode's).

#include <gst/audio/gstaudiobasesink.h>
#include <gst/gst.h>

#include <optional>

namespace orvek {

// The running time of what the speaker's sound server is playing now, the sink's buffer ("buffer-time") and what it
// writes at a time ("latency-time"); none while the speaker has not started. The sink writes a piece where its
// clock's calibration maps the piece's running time (with the latency the sink plays at) to, on the server's own
// time, which is what the sink's clock reports the server has played; this is that mapping backwards for what is
// playing now. The server reads ahead of what it plays by about one segment and throws away what is written behind
// what it has read.
struct SpeakerPlaying {
  GstClockTime running;
  GstClockTime buffer;
  GstClockTime segment;
};
std::optional<SpeakerPlaying> speakerPlaying(GstAudioBaseSink* speaker);

}  // namespace orvek

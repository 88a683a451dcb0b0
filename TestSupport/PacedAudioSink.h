// A sound card for tests: "pacedaudiosink", a GStreamer audio sink (GstAudioSink, so the same ring buffer, clock,
// latency and late-sample handling as the desktop's sound server sinks) that consumes S16LE mono at real-time pace
// as a device would and keeps everything it played, silence of underruns included, under its "tag".
//
//   testsupport::registerPacedAudioSink();
//   ... speaker description "pacedaudiosink tag=call" ...
//   auto heard = testsupport::pacedAudioPlayed("call");   // mono float samples at heard.rate
//   auto tag = testsupport::freshPacedTag("call");         // "call-1", "call-2", ...
//   testsupport::holdPacedAudio("call", 0.06);             // the device falls 60 ms behind, as a starved one does
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct PlayedAudio {
  int rate = 0;
  std::vector<float> samples;
};

// Makes "pacedaudiosink" known to gst_parse and gst_element_factory_make (initialising GStreamer when needed).
void registerPacedAudioSink();
// Everything a paced sink with this tag has played so far.
PlayedAudio pacedAudioPlayed(const std::string& tag);
// The next write of the sink with this tag waits `seconds` more, and the device plays on at its pace from then: it
// falls that far behind the pipeline's clock and stays behind, as a sound server does that was starved for a moment
// (what it reports it has played lags the clock), without losing what it was given.
void holdPacedAudio(const std::string& tag, double seconds);
// A tag no sink of this process has used: `prefix` and a number of its own, so a repeated test starts empty.
std::string freshPacedTag(const std::string& prefix);

}  // namespace testsupport

// A microphone for tests: "pacedaudiosrc", a live GStreamer source that gives S16LE mono at 48 kHz in 10 ms pieces
// at real-time pace, stamped when each piece is taken as a device's would be. It gives silence until a test says
// something into it under its "tag", then those samples, then silence again.
//
//   testsupport::registerPacedAudioSource();
//   ... microphone description "pacedaudiosrc tag=mic" ...
//   testsupport::sayIntoPacedSource("mic", samples);       // mono float samples at 48 kHz
//   testsupport::pacedSourceSaidEverything("mic");          // true once the last of them has been given
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Makes "pacedaudiosrc" known to gst_parse and gst_element_factory_make (initialising GStreamer when needed).
void registerPacedAudioSource();
// Queues `samples` (48 kHz mono) behind whatever the source with this tag has still to say.
void sayIntoPacedSource(const std::string& tag, const std::vector<float>& samples);
// Whether everything said into the source with this tag has been given downstream.
bool pacedSourceSaidEverything(const std::string& tag);

}  // namespace testsupport

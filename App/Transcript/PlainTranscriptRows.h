#pragma once

// Rows drawn as plain text until the message group views take over: a day line, a time line, one paragraph per
// group ("role: text") and one line per work block.
//
//   auto* list = new VirtualTranscriptList(services, std::move(place), plainTranscriptRowContent(), ...);

#include "App/Transcript/TranscriptRowHosts.h"

namespace orvek {

TranscriptRowContent plainTranscriptRowContent();

}  // namespace orvek

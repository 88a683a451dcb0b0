#pragma once

// The composer's side of sending a recording: the note that goes with it and the uploader handed to the recorder.
//
//   auto uploader = orvek::composerRecordingUploader(model, context);   // context: the field text and attachments
//   bool sent = co_await recorder.sendRecording(uploader);
//
// The uploader uploads the media once (a retry after a later failure reuses the stored path), then asks the
// conversation model to send "/transcription <path>" with the note. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Recording/ComposerRecorder.h"

namespace orvek {

class ChannelViewModel;

inline constexpr const char* kRecordingUnreachableMessage = "This VM isn’t reachable yet — try again in a moment.";

// The context followed by the paths that exist, empty entries dropped, joined with an empty line.
std::string recordingNoteText(const std::string& context, const std::vector<std::optional<std::string>>& paths);

// The recording's MIME type: "video/mp4" for the screen, "audio/mp4" for the voice.
std::string recordingContentType(ComposerRecordingMode mode);

ComposerRecorder::Uploader composerRecordingUploader(std::shared_ptr<ChannelViewModel> model, std::string context);

}  // namespace orvek

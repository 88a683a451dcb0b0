#include "App/Composer/ComposerRecordingSend.h"

#include "App/Conversation/ChannelViewModel.h"
#include "App/Networking/API/APIClient.h"
#include "DrevanKit/APIError.h"

namespace orvek {

std::string recordingNoteText(const std::string& context, const std::vector<std::optional<std::string>>& paths) {
  std::string note;
  auto append = [&note](const std::string& part) {
    if (part.empty()) return;
    if (!note.empty()) note += "\n\n";
    note += part;
  };
  append(context);
  for (const auto& path : paths) {
    if (path) append(*path);
  }
  return note;
}

std::string recordingContentType(ComposerRecordingMode mode) {
  return mode == ComposerRecordingMode::screen ? "video/mp4" : "audio/mp4";
}

ComposerRecorder::Uploader composerRecordingUploader(std::shared_ptr<ChannelViewModel> model, std::string context) {
  return [model = std::move(model), context = std::move(context)](
             ComposerRecording recording, std::function<void(std::string)> keep) -> QCoro::Task<void> {
    const auto url = model->drevanURL.peek();
    if (!url) throw DrevanKit::APIError::serverMessage(kRecordingUnreachableMessage);
    std::string mediaPath;
    if (recording.uploadedPath) {
      mediaPath = *recording.uploadedPath;
    } else {
      auto api = model->api;
      std::string uploaded = co_await api->uploadRecording(*url, recording.file.filename().string(),
                                                           recordingContentType(recording.info.mode),
                                                           recording.file.string());
      mediaPath = uploaded;
      keep(mediaPath);
    }
    // This system records neither browser activity nor a cursor track, so the note is the context alone.
    const std::string note = recordingNoteText(context, {std::nullopt, std::nullopt});
    co_await model->transcribeRecording(mediaPath, note);
  };
}

}  // namespace orvek

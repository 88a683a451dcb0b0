#include "App/Composer/ComposerRecordingSend.h"

#include <QtCore/QString>

#include <set>

#include "App/Composer/ChatAttachments.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/LocalDraftStore.h"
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

std::string recordingContextText(const std::string& fieldText, const std::vector<std::string>& uploadedPaths) {
  const std::string text = QString::fromStdString(fieldText).trimmed().toStdString();
  std::string paths;
  for (const auto& path : uploadedPaths) paths += (paths.empty() ? "[" : " [") + path + "]";
  if (paths.empty()) return text;
  if (text.empty()) return paths;
  return text + "\n\n" + paths;
}

QCoro::Task<void> sendComposerRecording(ComposerRecorder& recorder, ComposerRecordingSendRequest request) {
  AttachmentBucket& bucket = *request.bucket;
  if (bucket.isUploading()) {
    request.setSendError(std::string(kWaitForAttachmentsMessage));
    co_return;
  }
  const auto model = request.model;
  const std::string fieldText = request.localText();
  const QUuid session = model->composerSessionID.peek();
  std::set<QUuid> sentIDs;
  for (const auto& item : bucket.items.peek()) sentIDs.insert(item->id);
  const std::string context = recordingContextText(fieldText, bucket.uploadedPaths());
  request.setSendError(std::nullopt);

  // Guarded by the bucket's scope: a screen that went meanwhile is not touched afterwards.
  const auto bucketScope = bucket.tasks().ref();
  const bool sent = co_await bucketScope.guard(recorder.sendRecording(composerRecordingUploader(model, context)));
  if (!sent) co_return;
  bucket.remove(sentIDs);
  if (LocalDraftStore::load(request.draftKey) == fieldText) LocalDraftStore::clear(request.draftKey);
  if (model->composerSessionID.peek() == session && request.localText() == fieldText) request.setLocalText("");
}

ComposerRecordingElements composerRecordingElements(const ComposerRecorder& recorder, ComposerRecorder::Owner owner) {
  ComposerRecordingElements elements;
  elements.recordingBar = recorder.isRecording(owner);
  const auto& unsent = recorder.unsent.get();
  if (!elements.recordingBar && !unsent.empty()) {
    elements.unsent = unsent.front();
    elements.unsentBusy = recorder.isBusy(owner);
  }
  if (recorder.owner.get() == owner) elements.startError = recorder.startError.get();
  return elements;
}

}  // namespace orvek

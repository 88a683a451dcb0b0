/*
 * Turns a recording into a message in the conversation and decides which recording elements a
 * composer shows. sendComposerRecording() captures the field text, attachments and session, then
 * hands the recorder an uploader. That uploader sends the media, then the browser log and pointer
 * track beside it, and last asks the model to transcribe with a note naming them. Composer state
 * is cleared after a successful send, and the draft and field just where they still match what was
 * captured.
 */
#include "AppCore/ComposerRecordingStore.h"
#include "App/Composer/ComposerRecordingSend.h"

#include <QtCore/QString>

#include <filesystem>
#include <set>

#include "App/Composer/ChatAttachments.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/LocalDraftStore.h"
#include "App/Networking/API/APIClient.h"
#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "App/Recording/CursorTrackRecorder.h"
#include "AppCore/CursorTrack.h"
#include "Platform/SerialExecutor.h"
#include "DrevanKit/APIError.h"

namespace orvek {

std::string recordingNoteText(const std::string& context, const std::vector<std::optional<std::string>>& paths) {
  return joinRecordingMessage(context, paths);
}

std::string recordingContentType(ComposerRecordingMode mode) {
  return mode == ComposerRecordingMode::screen ? "video/mp4" : "audio/mp4";
}

namespace {

// Measuring a recording and reading its sidecars block: they run here, off the main thread.
platform::SerialExecutor& recordingSendExecutor() {
  // Allocated once and never deleted, so no destructor runs at exit while a job may still be using
  // it.
  static auto* executor = new platform::SerialExecutor("recording-send");
  return *executor;
}

}  // namespace

QCoro::Task<std::optional<std::string>> uploadCursorTrack(const ComposerRecording& recording,
                                                          const std::string& uploadedMediaPath,
                                                          std::shared_ptr<APIClient> api, const std::string& agentURL) {
  if (recording.info.mode != ComposerRecordingMode::screen) co_return std::nullopt;
  const auto file = cursorTrackURL(recording.file);
  auto load = [file] { return CursorTrack::load(file); };
  const std::optional<CursorTrack> track = co_await platform::runOn(recordingSendExecutor(), std::move(load));
  if (!track) co_return std::nullopt;
  // The media's file name is kept whole: "a/clip.mp4" gives "clip.mp4.cursor.json".
  const std::string name = std::filesystem::path(uploadedMediaPath).filename().string() + ".cursor.json";
  const std::string uploaded = co_await api->uploadRecording(agentURL, name, "application/json", file.string());
  co_return track->chatSummary(uploaded);
}

QCoro::Task<std::optional<std::string>> uploadBrowserActivityLog(BrowserActivityRecorder* browser,
                                                                  const ComposerRecording& recording,
                                                                  const std::string& uploadedMediaPath,
                                                                  std::shared_ptr<APIClient> api,
                                                                  const std::string& agentURL) {
  if (!browser) co_return std::nullopt;
  auto upload = [api, agentURL](std::string name, std::string type,
                                std::filesystem::path file) -> QCoro::Task<std::string> {
    std::string stored = co_await api->uploadRecording(agentURL, name, type, file.string());
    co_return stored;
  };
  co_return co_await browser->uploadBrowserActivityLog(recording.file, uploadedMediaPath, std::move(upload));
}

ComposerRecorder::Uploader composerRecordingUploader(std::shared_ptr<ChannelViewModel> model, std::string context,
                                                     BrowserActivityRecorder* browser) {
  // The returned function holds its own model and context, so it can run again for a retry after
  // the caller has gone; `browser` is a plain pointer and must outlive it.
  return [model = std::move(model), context = std::move(context), browser](
             ComposerRecording recording, std::function<void(std::string)> keep) -> QCoro::Task<void> {
    const auto url = model->drevanURL.peek();
    if (!url) throw DrevanKit::APIError::serverMessage(kRecordingUnreachableMessage);
    if (!recording.hasDuration()) {
      // A recording whose file was not finished is measured (and finished) before it goes.
      auto measure = [recording] { return ComposerRecordingStore::withDuration(recording); };
      recording = co_await platform::runOn(recordingSendExecutor(), std::move(measure));
    }
    std::string mediaPath;
    auto api = model->api;
    if (recording.uploadedPath) {
      mediaPath = *recording.uploadedPath;
    } else {
      std::string uploaded = co_await api->uploadRecording(*url, recording.file.filename().string(),
                                                           recordingContentType(recording.info.mode),
                                                           recording.file.string());
      mediaPath = uploaded;
      // Reported before the sidecars go: if one of them or the message fails, a retry finds
      // uploadedPath set and skips the media, while the sidecars are uploaded again.
      keep(mediaPath);
    }
    // The browser log, then a screen recording's pointer track, each beside the media; the message names both.
    const std::optional<std::string> browsing = co_await uploadBrowserActivityLog(browser, recording, mediaPath, api, *url);
    const std::optional<std::string> cursor = co_await uploadCursorTrack(recording, mediaPath, api, *url);
    const std::string note = BrowserActivityRecorder::recordingMessageText(context, {browsing, cursor});
    co_await model->transcribeRecording(mediaPath, note);
  };
}

std::string recordingContextText(const std::string& fieldText, const std::vector<std::string>& uploadedPaths) {
  const std::string text = QString::fromStdString(fieldText).trimmed().toStdString();
  std::string paths;
  // The paths a.png and b.png become "[a.png] [b.png]"; with the text "See this" the result is
  // that text, an empty line and the paths.
  for (const auto& path : uploadedPaths) paths += (paths.empty() ? "[" : " [") + path + "]";
  if (paths.empty()) return text;
  if (text.empty()) return paths;
  return text + "\n\n" + paths;
}

QCoro::Task<void> sendComposerRecording(ComposerRecorder& recorder, ComposerRecordingSendRequest request) {
  AttachmentBucket& bucket = *request.bucket;
  // The paths are taken from the bucket below, so an attachment still uploading would be missing
  // from the message.
  if (bucket.isUploading()) {
    request.setSendError(std::string(kWaitForAttachmentsMessage));
    co_return;
  }
  const auto model = request.model;
  // Captured before the send starts; the checks at the end compare the field and the draft with
  // this exact text, untrimmed.
  const std::string fieldText = request.localText();
  const QUuid session = model->composer().composerSessionID.peek();
  std::set<QUuid> sentIDs;
  // The ids in the bucket now: an attachment added while the send runs is not among them and
  // stays.
  for (const auto& item : bucket.items.peek()) sentIDs.insert(item->id);
  const std::string context = recordingContextText(fieldText, bucket.uploadedPaths());
  request.setSendError(std::nullopt);

  // Guarded by the bucket's scope: a screen that went meanwhile is not touched afterwards.
  const auto bucketScope = bucket.tasks().ref();
  const bool sent = co_await bucketScope.guard(recorder.sendRecording(composerRecordingUploader(model, context, recorder.browserActivity)));
  if (!sent) co_return;
  bucket.remove(sentIDs);
  if (request.drafts && request.drafts->load(request.draftKey) == fieldText) request.drafts->clear(request.draftKey);
  // Text typed while the recording was being sent makes the comparison fail, so it is not wiped.
  if (model->composer().composerSessionID.peek() == session && request.localText() == fieldText) request.setLocalText("");
}

ComposerRecordingElements composerRecordingElements(const ComposerRecorder& recorder, ComposerRecorder::Owner owner) {
  ComposerRecordingElements elements;
  elements.recordingBar = recorder.isRecording(owner);
  const auto& unsent = recorder.unsent.get();
  // While this conversation records, its bar is shown instead, so an older unsent recording waits;
  // of several, the first one is offered.
  if (!elements.recordingBar && !unsent.empty()) {
    elements.unsent = unsent.front();
    elements.unsentBusy = recorder.isBusy(owner);
  }
  // The recorder keeps one start error beside its owner, so another conversation's failed start
  // does not show here.
  if (recorder.owner.get() == owner) elements.startError = recorder.startError.get();
  return elements;
}

}  // namespace orvek

#pragma once

// The composer's side of sending a recording: the note that goes with it and the uploader handed to the recorder.
//
//   auto uploader = orvek::composerRecordingUploader(model, context);   // context: the field text and attachments
//   bool sent = co_await recorder.sendRecording(uploader);
//
// The uploader uploads the media once (a retry after a later failure reuses the stored path), then asks the
// conversation model to send "/transcription <path>" with the note. Main thread only.

#include <QCoroTask>
#include <QtCore/QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Recording/ComposerRecorder.h"

namespace orvek {

class AttachmentBucket;
class BrowserActivityRecorder;
class ChannelViewModel;
class LocalDraftStore;

inline constexpr const char* kRecordingUnreachableMessage = "This VM isn’t reachable yet — try again in a moment.";

// The context followed by the paths that exist, empty entries dropped, joined with an empty line.
std::string recordingNoteText(const std::string& context, const std::vector<std::optional<std::string>>& paths);

// The recording's MIME type: "video/mp4" for the screen, "audio/mp4" for the voice.
std::string recordingContentType(ComposerRecordingMode mode);

class APIClient;

// Uploads a screen recording's pointer track beside its uploaded media ("<media name>.cursor.json") and gives the
// line the message names it with; none for a voice recording or without a readable track. Throws what the upload
// threw.
QCoro::Task<std::optional<std::string>> uploadCursorTrack(const ComposerRecording& recording,
                                                          const std::string& uploadedMediaPath,
                                                          std::shared_ptr<APIClient> api, const std::string& agentURL);

// Uploads the recording's browser log beside its uploaded media ("<media name>.browser.json") and gives the line the
// message names it with; none without a recorder, a readable log or any page activity in it. Throws what the upload
// threw.
QCoro::Task<std::optional<std::string>> uploadBrowserActivityLog(BrowserActivityRecorder* browser,
                                                                  const ComposerRecording& recording,
                                                                  const std::string& uploadedMediaPath,
                                                                  std::shared_ptr<APIClient> api,
                                                                  const std::string& agentURL);

// `browser`: the app's browser activity log, whose sidecar goes with the recording; none: no browser log is sent.
ComposerRecorder::Uploader composerRecordingUploader(std::shared_ptr<ChannelViewModel> model, std::string context,
                                                     BrowserActivityRecorder* browser = nullptr);

inline constexpr const char* kWaitForAttachmentsMessage = "Wait for the attachments to finish uploading.";
inline constexpr const char* kRecordingContextPlaceholder = "Add context for the recording (optional)";

// The context of a recording: the field text trimmed of white space and line breaks, then an empty line and the
// uploaded attachment paths, each in square brackets and separated by single spaces; the paths alone without text.
std::string recordingContextText(const std::string& fieldText, const std::vector<std::string>& uploadedPaths);

// What a composer row hands to a recording send: its model, attachments and draft, and access to its field.
struct ComposerRecordingSendRequest {
  std::shared_ptr<ChannelViewModel> model;
  AttachmentBucket* bucket = nullptr;
  // The app's drafts store, whose draft under `draftKey` is cleared once sent; none: no stored draft is touched.
  std::shared_ptr<LocalDraftStore> drafts;
  std::string draftKey;
  // The field's current (untrimmed) text, and the row's way of setting it.
  std::function<std::string()> localText;
  std::function<void(std::string)> setLocalText;
  // The row's send error: set with the text to show, cleared with nothing.
  std::function<void(std::optional<std::string>)> setSendError;
};

// Sends the conversation's stopped (or still running) recording with the field text as context. Refuses with
// kWaitForAttachmentsMessage while an attachment uploads. After a successful send, removes the attachments that
// were in the bucket when it began, clears the stored draft when it still holds the text sent, and empties the field
// when the composer session and its text are still the ones captured. A failure changes none of them: the recorder
// keeps the recording with the error's text. The field, draft and bucket are not touched while the send runs, nor
// after it when the bucket has gone; the row's functions must stay callable as long as the bucket lives (a row that
// may go first passes functions bound to its own TaskScope).
QCoro::Task<void> sendComposerRecording(ComposerRecorder& recorder, ComposerRecordingSendRequest request);

// Which recording elements a composer shows under its field, for the conversation `owner`.
struct ComposerRecordingElements {
  bool recordingBar = false;                    // instead of the controls row
  std::optional<ComposerRecording> unsent;      // the first recording left unsent, when not recording here
  bool unsentBusy = false;                      // another conversation records meanwhile
  std::optional<ComposerRecorder::StartError> startError;
  friend bool operator==(const ComposerRecordingElements&, const ComposerRecordingElements&) = default;
};
ComposerRecordingElements composerRecordingElements(const ComposerRecorder& recorder, ComposerRecorder::Owner owner);

}  // namespace orvek

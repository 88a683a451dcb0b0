/*
 * Turns the conversation model's state into what the composer bar needs and passes its requests
 * on. The bar asks whether a new conversation is being composed and gets get/set closures for a
 * sheet, which work on the model directly. A screen recording goes the longer way: a task fills a
 * start request from the model and hands it to a RecordingStarter, which forwards it to the
 * recorder or just counts it.
 */
#include "App/Conversation/ComposerBarHelpers.h"

#include "App/Conversation/ChannelViewModel.h"

namespace orvek {

QCoro::Task<void> ComposerRecorderStarter::start(StartRequest request) {
  // The recorder gets a plain pointer, the same address that releaseOwner() later passes. The
  // request stays in the coroutine's frame with its shared pointer, so the model lives until the
  // start has finished.
  const ComposerRecorder::Owner owner = request.owner.get();
  co_await recorder_.startRecording(request.mode, owner, std::move(request.ownerTab), std::move(request.vmName),
                                    std::move(request.conversationID));
}

QCoro::Task<void> NoOpRecordingStarter::start(StartRequest) {
  // Counted even though nothing records, so startsAsked() tells how often a start was requested.
  ++starts_;
  co_return;
}

namespace ComposerBar {

bool isComposingNewConversation(const ChannelViewModel& model) {
  // The order matters: during a first send there may be no conversation id yet, and the next test
  // would then answer true.
  if (model.composer().pendingFirstMessage.get()) return false;
  if (!model.selection().conversationID().get()) return true;
  (void)model.composer().openDraftID.get();  // observed: opening or leaving the draft changes the answer
  return model.isOnOpenDraft();
}

BoolBinding modelSheetBinding(const std::shared_ptr<ChannelViewModel>& model, std::string_view sheet,
                              bool windowHasTabs) {
  if (windowHasTabs) return {[] { return false; }, [](bool) {}};
  // A weak pointer lets the binding outlive the model: reads then give false and writes do
  // nothing. The sheet name is captured as a view, so its characters must outlive both closures.
  std::weak_ptr<ChannelViewModel> weak = model;
  return {[weak, sheet] {
            auto strong = weak.lock();
            return strong && strong->sideData().isPresentingSheet(sheet);
          },
          [weak, sheet](bool value) {
            auto strong = weak.lock();
            if (!strong) return;
            if (value) {
              strong->sideData().presentSheet(sheet);
            } else {
              strong->sideData().dismissSheet(sheet);
            }
          }};
}

void recordScreen(RecordingStarter& recorder, const std::shared_ptr<ChannelViewModel>& model,
                  std::optional<std::string> ownerTab,
                  const std::function<void(std::function<QCoro::Task<void>()>)>& startTask) {
  if (!startTask) return;
  // The task holds the model strongly but the recorder only by reference, so the recorder must
  // outlive the task.
  startTask([&recorder, model, ownerTab = std::move(ownerTab)]() -> QCoro::Task<void> {
    RecordingStarter::StartRequest request;
    request.mode = ComposerRecordingMode::screen;
    request.owner = model;
    request.ownerTab = ownerTab;
    request.vmName = model->selection().vmName;
    request.conversationID = model->selection().conversationID().peek();
    request.transcriptionUnavailableReason = [model]() -> QCoro::Task<std::optional<std::string>> {
      co_return co_await model->transcriptionUnavailableReason();
    };
    co_await recorder.start(std::move(request));
  });
}

}  // namespace ComposerBar
}  // namespace orvek

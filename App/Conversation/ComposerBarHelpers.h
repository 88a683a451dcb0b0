#pragma once

// Members of the composer bar that the rest of the bar relies on: the starting values of its own state, whether it
// is composing a new conversation (the options card shows then), the binding through which it opens the model's
// git-graph and diff-viewer sheets (never in a window with tabs, which opens those as tabs), and the screen
// recording its add menu starts.
//
//   if (ComposerBar::isComposingNewConversation(model)) showOptionsCard();
//   auto gitGraph = ComposerBar::modelSheetBinding(model, channelSheets::gitGraph, windowHasTabs);
//   ComposerBar::recordScreen(recorder, model, deckSlotTabID, startTask);
//
// Main thread only.

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "App/Recording/ComposerRecorder.h"
#include "Platform/Observation.h"

namespace orvek {

class ChannelViewModel;

// What starts a recording of the screen or the voice for a composer. The recorder decides whether a start request
// does anything (a request while it is busy changes nothing).
class RecordingStarter {
 public:
  struct StartRequest {
    ComposerRecordingMode mode = ComposerRecordingMode::screen;
    std::shared_ptr<ChannelViewModel> owner;
    std::optional<std::string> ownerTab;
    std::string vmName;
    std::optional<std::string> conversationID;
    // Why the agent cannot transcribe (none: it can).
    std::function<QCoro::Task<std::optional<std::string>>()> transcriptionUnavailableReason;
  };
  virtual ~RecordingStarter() = default;
  virtual QCoro::Task<void> start(StartRequest request) = 0;
  // A model that goes away gives up a recording it owns.
  virtual void releaseOwner(const ChannelViewModel& owner) = 0;
};

// Starts recordings on the app's one recorder (the owner is the conversation model).
class ComposerRecorderStarter final : public RecordingStarter {
 public:
  explicit ComposerRecorderStarter(ComposerRecorder& recorder) : recorder_(recorder) {}
  QCoro::Task<void> start(StartRequest request) override;
  void releaseOwner(const ChannelViewModel& owner) override { recorder_.releaseOwner(&owner); }

 private:
  ComposerRecorder& recorder_;
};

// A starter that takes no recording and holds nobody (no recorder in this host).
class NoOpRecordingStarter final : public RecordingStarter {
 public:
  QCoro::Task<void> start(StartRequest request) override;
  void releaseOwner(const ChannelViewModel&) override {}
  int startsAsked() const { return starts_; }

 private:
  int starts_ = 0;
};

namespace ComposerBar {

// The bar's own state, as it starts each time the bar is made.
struct ViewState {
  bool isOverComposer = false;
  bool isOverTextView = false;
  bool showDirPicker = false;
  std::optional<std::string> pendingPasteText;
  int pendingPasteTick = 0;
  friend bool operator==(const ViewState&, const ViewState&) = default;
};

// False while a first message is on its way; true without a conversation; else whether the model shows its open
// draft.
bool isComposingNewConversation(const ChannelViewModel& model);

// A two-way Boolean binding.
struct BoolBinding {
  std::function<bool()> get;
  std::function<void(bool)> set;
};

// In a window with tabs a binding that always reads false and ignores writes; otherwise whether the model's open
// sheet is this one, and true presents it, false takes it back.
BoolBinding modelSheetBinding(const std::shared_ptr<ChannelViewModel>& model, std::string_view sheet,
                              bool windowHasTabs);

// Asks the recorder, from a main-thread task nobody waits for, for a screen recording owned by the model (and the
// deck slot's tab, when the bar is in one), with the model's VM and conversation as they are when the task runs.
void recordScreen(RecordingStarter& recorder, const std::shared_ptr<ChannelViewModel>& model,
                  std::optional<std::string> ownerTab,
                  const std::function<void(std::function<QCoro::Task<void>()>)>& startTask);

}  // namespace ComposerBar

}  // namespace orvek

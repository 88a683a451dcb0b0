/*
 * Keeps one diff viewer in step with the detail model and the chat by rebuilding it, not by
 * updating it. Each render folds the agent, conversation and commit into a binding, compares it
 * with the last one, and then leaves the viewer alone, shows the spinner or builds anew. The
 * spinner and the viewer replace each other in the same layout, and a null pointer marks the one
 * that is absent.
 */
#include "App/VM/Screen/VMDiffModePane.h"

#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/ChannelScreenRules.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/DiffViewer/DiffComments.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Composer/DiffViewerHost.h"
#include "App/Look/Metrics.h"
#include "App/Transcript/ToolCallViews.h"
#include "App/VM/Detail/VMDetailModel.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

// The VM's name is copied here, so render can tell when the model has moved to another VM.
// Observation starts last because render adds its widgets to the layout.
VMDiffModePane::VMDiffModePane(VMDetailModel& detail, Services services, QWidget* parent)
    : QWidget(parent), detail_(detail), services_(std::move(services)), vmName_(detail.vmName()) {
  setObjectName(QStringLiteral("vm-diff-mode"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::none);
  platform::observeRendering(this, [this] { render(); });
}

VMDiffModePane::~VMDiffModePane() = default;

std::optional<std::string> VMDiffModePane::directory(const Binding& binding) const {
  // When neither the binding nor the chat has a conversation, the two compare equal and the chat's
  // folder is still used.
  const auto& chat = services_.chat;
  // The chat's folder speaks for the bound conversation only while the chat shows it.
  if (!chat || chat->selection().conversationID().peek() != binding.conversationID) return std::nullopt;
  return ChannelScreen::diffDirectory(std::nullopt, chat->settings().activeCwd.peek(), chat->settings().selectedCwd.peek());
}

void VMDiffModePane::render() {
  // These reads discard their values: they subscribe the pane to what is later read through peek
  // or plain calls, so a change there renders again.
  detail_.scopes.get();
  detail_.inputsVersion.get();
  if (const auto& chat = services_.chat) {
    chat->drevanURL.get();
    chat->selection().conversationID().get();
    chat->settings().activeCwd.get();
    chat->settings().selectedCwd.get();
  }
  // Re-pointed at another VM: that VM has a pane of its own.
  if (detail_.vmName() != vmName_) return;
  const VMScope scope = detail_.scope();
  const Binding binding{detail_.agentURL().value_or(""), scope.diffModeConversationID, scope.diffModeCommit};
  const auto cwd = directory(binding);
  // Built with no folder, a viewer is replaced once activeCwd becomes "/src"; that build clears
  // the flag, so a later move to "/lib" under the same binding keeps the viewer.
  if (binding_ == binding && (viewer_ || binding.agentURL.empty()) && !(builtWithoutDirectory_ && cwd)) return;
  binding_ = binding;
  // Missing settings wait here too, since build dereferences them.
  if (binding.agentURL.empty() || !services_.settings) {
    delete viewer_;
    viewer_ = nullptr;
    if (!waiting_) {
      waiting_ = new QWidget(this);
      waiting_->setObjectName(QStringLiteral("vm-diff-mode-waiting"));
      auto* column = new QVBoxLayout(waiting_);
      column->addStretch(1);
      column->addWidget(new MiniSpinner(24, waiting_), 0, Qt::AlignCenter);
      column->addStretch(1);
      layout()->addWidget(waiting_);
    }
    return;
  }
  build(binding, cwd);
}

void VMDiffModePane::build(const Binding& binding, const std::optional<std::string>& cwd) {
  delete waiting_;
  waiting_ = nullptr;
  delete viewer_;
  viewer_ = nullptr;
  const auto& chat = services_.chat;
  TolverDiffViewerModel::Inputs in;
  in.api = services_.api;
  in.drevanURL = binding.agentURL;
  in.initialCwd = cwd;
  if (binding.commit && !binding.commit->empty()) {
    // One commit of the conversation, by itself.
    in.initialCommit = binding.commit;
    in.initialTo = std::string("self");
  }
  in.conversationID = binding.conversationID;
  if (binding.conversationID && services_.notifications) {
    // The slug is taken only while the chat shows the bound conversation; otherwise the draft
    // would carry another conversation's name.
    const auto slug = chat && chat->selection().conversationID().peek() == binding.conversationID ? chat->selection().conversationSlug.peek()
                                                                                      : std::nullopt;
    // The callback holds a bare pointer, so the model must outlive its use.
    VMDetailModel* detail = &detail_;
    in.draftTarget = DiffDraftTarget::make(slug && !slug->empty() ? *slug : std::string("this chat"), vmName_,
                                           *binding.conversationID, *services_.notifications, services_.drafts,
                                           services_.diffDraftSends,
                                           [detail] { detail->selectMode(VMMode::chat); });
  }
  in.embeddedInWindow = true;
  in.rowCache = services_.rowCache;
  auto host = makeDiffViewerHost({.api = services_.api,
                                  .drevanURL = binding.agentURL,
                                  .conversationID = binding.conversationID,
                                  .homeDir = chat ? chat->settings().hostHomeDir.peek() : std::nullopt,
                                  .eventMonitors = services_.eventMonitors},
                                 *services_.settings);
  viewer_ = new TolverDiffViewerView(std::move(in), *services_.settings, nullptr, std::move(host), this);
  builtWithoutDirectory_ = !cwd;
  ++viewerBuilds_;
  layout()->addWidget(viewer_);
}

}  // namespace orvek

#include "moc_VMDiffModePane.cpp"

/*
 * Keeps the composer area's state in observed values and lays out the widgets that follow it.
 * Choices stored earlier fill the model settings that are still unset, and a newly chosen working
 * directory is written back under a key of its VM. Drag reports from two places merge into one
 * callback. An insert request travels as a text plus a tick: the view's render sees the tick move
 * and hands the text to the row. The view keeps references to the state and the row, so both must
 * outlive it.
 */
#include "App/Composer/InputBar.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "App/Composer/ComposerRow.h"
#include "App/Composer/ComposerRowView.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ComposerBarHelpers.h"
#include "App/Conversation/ReasoningLevels.h"
#include "App/Look/Metrics.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/Networking/ReevalCounters.h"
#include "AppCore/SharedVMCatalog.h"
#include "DrevanWire/QueuedMessage.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

InputBarState::InputBarState(std::shared_ptr<ChannelViewModel> model) : model_(std::move(model)) {}

bool InputBarState::showsNewConversationOptions() const { return ComposerBar::isComposingNewConversation(*model_); }

// The conversation's active directory wins over the one merely selected. Both are read with get(),
// so a render that calls this runs again when the value it used changes.
std::optional<std::string> InputBarState::workingDirectory() const {
  if (auto active = model_->settings().activeCwd.get()) return active;
  return model_->settings().selectedCwd.get();
}

std::string InputBarState::defaultCwdKey() const { return "drevan.cwd." + model_->selection().vmName; }

void InputBarState::restoreComposerDefaults(platform::UserDefaults& defaults,
                                            std::function<QCoro::Task<std::optional<std::string>>()> latestCwd) {
  if (!model_->settings().selectedCwd.peek()) {
    const auto stored = defaults.stringForKey(defaultCwdKey());
    // An empty stored string counts as no stored directory, so latestCwd is asked in that case
    // too.
    if (stored && !stored->empty()) {
      model_->settings().selectedCwd.set(*stored);
    } else if (latestCwd) {
      tasks_.start([this, latestCwd = std::move(latestCwd)]() -> QCoro::Task<void> {
        // Checked again because a directory may have been selected between starting the task and
        // its first step; the query is then skipped.
        if (model_->settings().selectedCwd.peek()) co_return;
        auto answer = co_await tasks_.guard(latestCwd());
        model_->settings().selectedCwd.set(answer);
      });
    }
  }
  if (!model_->settings().selectedModel.peek()) {
    // The key depends on the model's URL; when there is none, the model stays unset.
    if (const auto key = lastSelectedModelKey(model_->drevanURL.peek())) {
      if (auto stored = defaults.stringForKey(*key)) model_->settings().selectedModel.set(*stored);
    }
  }
  if (!model_->settings().selectedThinkingLevel.peek()) {
    if (auto level = ReasoningLevels::lastSelected(model_->drevanURL.peek(), defaults)) {
      model_->settings().selectedThinkingLevel.set(*level);
    }
  }
}

// Stores the path under the key that restoreComposerDefaults reads, so the next restore for this
// VM finds it without asking latestCwd.
void InputBarState::chooseWorkingDirectory(const std::string& path, platform::UserDefaults& defaults) {
  model_->settings().selectedCwd.set(path);
  defaults.set(defaultCwdKey(), path);
}

void InputBarState::requestInsert(const std::string& text) {
  // The text must be in place before the tick moves, since the tick is what wakes the view's
  // render. Requesting the same text twice still inserts it twice, because the tick differs each
  // time.
  pendingPasteText.set(text);
  pendingPasteTick.increment();
}

void InputBarState::setOverComposer(bool over) {
  // The combined state has to be taken before the flag changes. Example: bar true reports true;
  // field true and then bar false report nothing, as one flag stays set; field false reports
  // false.
  const bool before = isOverComposer.peek() || isOverTextView.peek();
  isOverComposer.set(over);
  dragMaybeChanged(before);
}

void InputBarState::setOverTextView(bool over) {
  const bool before = isOverComposer.peek() || isOverTextView.peek();
  isOverTextView.set(over);
  dragMaybeChanged(before);
}

void InputBarState::dragMaybeChanged(bool before) {
  const bool now = isOverComposer.peek() || isOverTextView.peek();
  if (now != before && onAttachmentDragChange) onAttachmentDragChange(now);
}

InputBarView::InputBarView(InputBarState& state, ComposerRow& row, QWidget* optionsCard, QWidget* parent)
    : QWidget(parent), state_(state), row_(row), optionsCard_(optionsCard) {
  setObjectName(QStringLiteral("composer-input-bar"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::larger, Metrics::compact, Metrics::larger, Metrics::tight);
  layout->setSpacing(Metrics::snug);
  if (optionsCard_) {
    optionsCard_->setParent(this);
    layout->addWidget(optionsCard_);
  }
  chips_ = new QWidget(this);
  chips_->setObjectName(QStringLiteral("composer-chips-slot"));
  auto* chipsLayout = new QHBoxLayout(chips_);
  chipsLayout->setContentsMargins(Metrics::noMargins);
  layout->addWidget(chips_);
  composer_ = new ComposerRowView(row_, this);
  layout->addWidget(composer_);
  // The drop target lies over the whole bar; it stays transparent to clicks until a drop target is put in it.
  dropTarget_ = new QWidget(this);
  dropTarget_->setObjectName(QStringLiteral("composer-drop-target-slot"));
  dropTarget_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* dropLayout = new QVBoxLayout(dropTarget_);
  dropLayout->setContentsMargins(Metrics::noMargins);

  connect(composer_, &ComposerRowView::attachmentDragChanged, this,
          [this](bool over) { state_.setOverTextView(over); });
  if (optionsCard_) {
    platform::observeRendering(optionsCard_, [this] {
      countEvaluation();
      optionsCard_->setVisible(state_.showsNewConversationOptions());
    });
  }
  // Starts at the current tick, so the render's first run inserts nothing and a request made
  // before this view existed is not replayed.
  auto lastTick = std::make_shared<std::int64_t>(state_.pendingPasteTick.peek());
  platform::observeRendering(this, [this, lastTick] {
    countEvaluation();
    const auto tick = state_.pendingPasteTick.get();
    if (tick == *lastTick) return;
    *lastTick = tick;
    // Read with peek() so that the render depends on the tick alone; a change of text by itself
    // inserts nothing.
    if (const auto& text = state_.pendingPasteText.peek()) row_.insertPastedText(*text);
  });
}

void InputBarView::countEvaluation() const {
  if (ReevalCounters* counters = row_.inputs().counters) counters->bump("InputBarView");
}

void InputBarView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The drop target belongs to no layout, so its size is set by hand, and it is raised to stay
  // above the chips and the composer.
  dropTarget_->setGeometry(rect());
  dropTarget_->raise();
}

}  // namespace orvek

#include "moc_InputBar.cpp"

#pragma once

// The composer island at the bottom of a conversation screen: the new-conversation options card (while the
// conversation has not started), the attachment chips and the composer card, with the drag feedback and the insert
// requests of the plus menu. `InputBarState` is its model; `InputBarView` the widget, with empty holders for the
// chips strip and the drop target that the screen fills.
//
//   InputBarState state(model);
//   state.restoreComposerDefaults(defaults, latestCwd);   // each time the bar appears
//   state.requestInsert("text");                          // the composer row inserts it
//   auto* bar = new InputBarView(state, row, optionsCard, parent);

#include <QtWidgets/QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

class ChannelViewModel;
class ComposerRow;
class ComposerRowView;

class InputBarState {
 public:
  explicit InputBarState(std::shared_ptr<ChannelViewModel> model);

  platform::Observed<bool> isOverComposer{false};
  platform::Observed<bool> isOverTextView{false};
  platform::Observed<std::optional<std::string>> pendingPasteText;
  platform::Observed<std::int64_t> pendingPasteTick{0};
  // Told the combined drag state ("over the bar or over the field") once per change.
  std::function<void(bool)> onAttachmentDragChange;

  bool showsNewConversationOptions() const;
  std::optional<std::string> workingDirectory() const;
  // "drevan.cwd." + the VM name.
  std::string defaultCwdKey() const;

  // The working directory, model and reasoning level last chosen, each only when unset. Without a stored directory
  // `latestCwd` answers the VM's most recent one (none: left unset).
  void restoreComposerDefaults(platform::UserDefaults& defaults,
                               std::function<QCoro::Task<std::optional<std::string>>()> latestCwd);
  void chooseWorkingDirectory(const std::string& path, platform::UserDefaults& defaults);
  void requestInsert(const std::string& text);
  void setOverComposer(bool over);
  void setOverTextView(bool over);

 private:
  void dragMaybeChanged(bool before);
  std::shared_ptr<ChannelViewModel> model_;
  platform::TaskScope tasks_;
};

class InputBarView : public QWidget {
  Q_OBJECT

 public:
  // `optionsCard` (may be null) shows while the conversation has not started.
  InputBarView(InputBarState& state, ComposerRow& row, QWidget* optionsCard, QWidget* parent = nullptr);

  ComposerRowView* composer() const { return composer_; }
  // Empty holders the screen fills: the attachment chips strip and the drop target over the bar.
  QWidget* chipsSlot() const { return chips_; }
  QWidget* dropTargetSlot() const { return dropTarget_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Each evaluation of one of the bar's renders counts once under "InputBarView" (the re-evaluation counters).
  void countEvaluation() const;

  InputBarState& state_;
  ComposerRow& row_;
  QWidget* optionsCard_;
  QWidget* chips_;
  QWidget* dropTarget_;
  ComposerRowView* composer_;
};

}  // namespace orvek

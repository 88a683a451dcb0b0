#pragma once

// The composer bar's activity strip and the running-work popover it opens. The strip shows a running-work button
// while background jobs or working subagents run and a queued-messages chip while sendable messages wait; the
// popover lists the jobs (loaded at once and every 3 s while it is open) and the working subagents. Both read the
// conversation through ComposerActivitySource, so tests drive them with plain observable values.

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Composer/ComposerActivity.h"
#include "App/Composer/RunningWork.h"
#include "Platform/Instant.h"
#include "Platform/TaskScope.h"

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace orvek {

class ChannelViewModel;

// What the strip and the popover read of the conversation (inside observation tracking) and ask of it.
struct ComposerActivitySource {
  std::function<std::int64_t()> runningBackgroundJobs;
  std::function<std::vector<SubagentEntry>()> subagents;
  std::function<std::vector<QueuedGhostMessage>()> queued;
  std::function<std::optional<std::string>()> sendingQueuedNowID;
  std::function<QCoro::Task<void>(std::string queuedID)> sendQueuedNow;
  std::function<QCoro::Task<void>()> cancelAllQueued;
  std::function<std::shared_ptr<RunningWorkBackend>()> makeBackend;
  // The host's way to open another conversation; none: the conversation's own model selects it.
  std::function<void(const std::string&)> openConversation;
  // The wall clock the jobs' ages are told by (the app's); none: no ages are shown.
  std::function<platform::Instant()> now;

  static ComposerActivitySource of(std::shared_ptr<ChannelViewModel> model);
};

class RunningWorkPopover : public QFrame {
  Q_OBJECT

 public:
  RunningWorkPopover(ComposerActivitySource source, std::function<void()> dismiss, QWidget* parent = nullptr);

  RunningWorkModel& model() { return model_; }
  QLabel* summary() const { return summary_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  QWidget* jobRow(const BackgroundJobInfo& job);

  ComposerActivitySource source_;
  std::function<void()> dismiss_;
  RunningWorkModel model_;
  QLabel* summary_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* contentLayout_ = nullptr;
};

class ComposerActivityStrip : public QWidget {
  Q_OBJECT

 public:
  explicit ComposerActivityStrip(ComposerActivitySource source, QWidget* parent = nullptr);

  QToolButton* workButton() const { return work_; }
  QWidget* queuedChip() const { return chip_; }
  RunningWorkPopover* popover() const { return popover_; }
  // Opens or closes the running-work popover under the button.
  void toggleWork();

  // Ideally as wide as its labels' full forms ("1 job", "2 queued"); it can be laid out as narrow as their short
  // forms ("1", "2"), which it shows whenever it is given less than the full forms need.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  // Chooses the forms for the strip's width and lays the strip out with them.
  void renderForms();

  ComposerActivitySource source_;
  QToolButton* work_ = nullptr;
  QWidget* chip_ = nullptr;
  QLabel* chipIcon_ = nullptr;
  QLabel* chipCount_ = nullptr;
  QLabel* chipDot_ = nullptr;
  QToolButton* sendNow_ = nullptr;
  QToolButton* cancelAll_ = nullptr;
  RunningWorkPopover* popover_ = nullptr;
  bool showingWork_ = false;
  bool rendering_ = false;  // a render is under way
  bool short_ = false;     // the short forms show
  int formsDiffer_ = 0;    // how much wider the full forms of what shows are than the short ones
  platform::TaskScope tasks_;
};

}  // namespace orvek

#pragma once

// The live line at the foot of a transcript while the agent works: a small spinner, a shimmering one-line title of
// what the agent does ("Thinking…", "Running make test"), and, when the state carries a tool input, a disclosure
// that opens the command or the last step in a monospaced panel.
//
//   auto* line = new orvek::AgentStatusLine(classifier, reduceMotion, parent);
//   line->setState(StatusPillState::runningTool(message));
//
// The title of a running tool comes from the tool-call rows' classification of the running message (memoised per
// message id there), handed in as `RunningToolClassifier`.

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>

#include "App/Conversation/StatusPillState.h"

class QLabel;
class QVBoxLayout;

namespace platform {
class FrameClock;
}

namespace orvek {

class DisclosureHeader;
class ShimmerText;

// What the tool-call rows make of a running tool use: a command or an edit with its subject (the one-line command,
// or the edited files joined by ", "), or any other tool with its verb.
struct RunningToolSummary {
  enum class Kind { command, edit, other };
  Kind kind = Kind::other;
  std::string subject;
  std::string verb;
};
using RunningToolClassifier = std::function<RunningToolSummary(const MessageSnapshot& message)>;

namespace AgentStatusText {
// "Thinking…", "Running <subject>", "Editing <subject>", "Working (<verb>)…", "Catching up…", "Stopping…".
std::string title(const StatusPillState& state, const RunningToolClassifier& classify);
// The input summary of the state's message; empty without one, and while catching up or stopping.
std::string detail(const StatusPillState& state);
// The tooltip and the panel's label.
std::string help(const StatusPillState& state);
std::string panelLabel(const StatusPillState& state);
}  // namespace AgentStatusText

// Eight spokes whose brightest one steps round ten times a second while it is shown (never with reduced motion); it
// repaints only itself and pauses while its window is minimised or not shown.
class BusySpinner : public QWidget {
  Q_OBJECT
 public:
  explicit BusySpinner(std::function<bool()> reduceMotion, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {12, 12}; }
  platform::FrameClock* frameClock() const { return clock_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::function<bool()> reduceMotion_;
  int step_ = 0;
  platform::FrameClock* clock_;
};

class AgentStatusLine : public QWidget {
  Q_OBJECT

 public:
  AgentStatusLine(RunningToolClassifier classify, std::function<bool()> reduceMotion, QWidget* parent = nullptr);

  void setState(const StatusPillState& state);
  const std::optional<StatusPillState>& state() const { return state_; }
  bool isExpanded() const { return expanded_; }
  DisclosureHeader* header() const { return header_; }
  ShimmerText* title() const { return title_; }
  // The open panel, or null.
  QWidget* panel() const { return panel_; }

 private:
  void render();

  RunningToolClassifier classify_;
  std::optional<StatusPillState> state_;
  bool expanded_ = false;
  DisclosureHeader* header_;
  ShimmerText* title_;
  QWidget* panel_ = nullptr;
  QVBoxLayout* layout_;
};

}  // namespace orvek

/*
 * Turns a status state into the title, tooltip and optional detail panel of a live row. The
 * functions of AgentStatusText derive the strings from the state alone (the title also from the
 * classifier), and AgentStatusLine::render pushes them into the child widgets. setState and a
 * click on the header each change one field and then call render, so the row follows from state_,
 * expanded_ and classify_. The spinner runs on its own frame clock, started and stopped by its
 * show and hide events.
 */
#include "App/Transcript/AgentStatusLine.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Transcript/DisclosureLines.h"
#include "App/Transcript/ShimmerText.h"
#include "Platform/Widgets/FrameClock.h"

namespace orvek {

namespace AgentStatusText {

std::string title(const StatusPillState& state, const RunningToolClassifier& classify) {
  using Kind = StatusPillState::Kind;
  switch (state.kind) {
    case Kind::thinking: return "Thinking\u2026";
    case Kind::catchingUp: return "Catching up\u2026";
    case Kind::cancelling: return "Stopping\u2026";
    case Kind::runningTool: break;
  }
  RunningToolSummary summary;
  // Without a classifier the summary keeps its default kind, other, and the tool's name serves as
  // the verb: a "bash" message gives "Working (bash)…", and one without a tool name "Working
  // (tool)…".
  if (state.message && classify) {
    summary = classify(*state.message);
  } else if (state.message) {
    summary.verb = state.message->toolName().value_or("tool");
  }
  switch (summary.kind) {
    case RunningToolSummary::Kind::command: return "Running " + summary.subject;
    case RunningToolSummary::Kind::edit: return "Editing " + summary.subject;
    case RunningToolSummary::Kind::other: break;
  }
  return "Working (" + summary.verb + ")\u2026";
}

std::string detail(const StatusPillState& state) {
  using Kind = StatusPillState::Kind;
  // render takes an empty result to mean there is nothing to disclose: the header cannot expand
  // and no panel is built.
  if (state.kind != Kind::thinking && state.kind != Kind::runningTool) return {};
  if (!state.message) return {};
  return state.message->toolInputSummary().value_or("");
}

std::string help(const StatusPillState& state) {
  return state.kind == StatusPillState::Kind::runningTool ? "Show the running command" : "Show the last step";
}

std::string panelLabel(const StatusPillState& state) {
  return state.kind == StatusPillState::Kind::runningTool ? "Running now" : "Last step";
}

}  // namespace AgentStatusText

BusySpinner::BusySpinner(std::function<bool()> reduceMotion, QWidget* parent)
    : QWidget(parent), reduceMotion_(std::move(reduceMotion)),
      clock_(new platform::FrameClock(this, 10, [this](platform::Duration elapsed) {
        // Ticks that fall within the same 100 ms step return before update(), so a repaint is
        // asked for only when the picture changes.
        const int step = platform::FrameClock::stepAt(elapsed, std::chrono::milliseconds(100), 8);
        if (step == step_) return;
        step_ = step;
        update();
      })) {
  setObjectName("status-spinner");
  setFixedSize(12, 12);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BusySpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Reduced motion is asked about at each show, not once at creation; with it on, the spokes stay
  // at the step they have. A missing callback counts as motion allowed.
  if (!clock_->isRunning() && !(reduceMotion_ && reduceMotion_())) clock_->start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  clock_->stop();
}

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The origin goes to the middle of the 12 by 12 widget, so that each 45 degree turn below swings
  // the spoke about the centre.
  painter.translate(6, 6);
  QColor c = color(ColorRole::secondaryText, palette());
  for (int i = 0; i < 8; ++i) {
    // The spoke just behind step_ is the brightest and the one at step_ the faintest. With step_
    // 3, spoke 2 gives 7 % 8 = 7 and alpha 1.0, while spoke 3 gives 8 % 8 = 0 and alpha 0.15.
    // Adding 8 keeps the left side of % positive when i is below step_.
    c.setAlphaF(static_cast<float>(0.15 + 0.85 * ((i + 8 - step_) % 8) / 7.0));
    painter.setPen(QPen(c, 1.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(0, -2.5), QPointF(0, -5));
    painter.rotate(45);
  }
}

AgentStatusLine::AgentStatusLine(RunningToolClassifier classify, std::function<bool()> reduceMotion, QWidget* parent)
    : QWidget(parent), classify_(std::move(classify)) {
  setObjectName("channel-status-line");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(Metrics::none, Metrics::small, Metrics::none, Metrics::small);
  layout_->setSpacing(Metrics::snug);
  auto* leading = new QWidget;
  auto* row = new QHBoxLayout(leading);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::snug);
  // The callback is copied here and moved into the title next, so the spinner has to be made
  // first.
  row->addWidget(new BusySpinner(reduceMotion, leading));
  title_ = new ShimmerText(std::move(reduceMotion), leading);
  setAppFont(title_, AppFont::callout());
  row->addWidget(title_, 1);
  header_ = new DisclosureHeader(leading, nullptr, this);
  connect(header_, &QAbstractButton::clicked, this, [this] {
    // expanded_ belongs to the line, not to a state: setState leaves it alone, so a panel opened
    // during one tool call is open again for the next state that has a detail.
    expanded_ = !expanded_;
    render();
  });
  layout_->addWidget(header_);
  render();
}

void AgentStatusLine::setState(const StatusPillState& state) {
  // render rebuilds an open panel from scratch, so an equal state must not get that far. The first
  // call passes in any case, as state_ is still empty.
  if (state_ && *state_ == state) return;
  state_ = state;
  render();
}

void AgentStatusLine::render() {
  const StatusPillState state = state_.value_or(StatusPillState::thinking(std::nullopt));
  const std::string detail = AgentStatusText::detail(state);
  title_->setText(QString::fromStdString(AgentStatusText::title(state, classify_)));
  setAccessibleName(title_->text());
  header_->setCanExpand(!detail.empty());
  header_->setExpanded(expanded_);
  header_->setHelp(QString::fromStdString(AgentStatusText::help(state)));
  // The panel is replaced, not updated. deleteLater puts its destruction off to the event loop,
  // while panel_ is cleared at once so that panel() does not return a widget about to go.
  if (panel_) {
    layout_->removeWidget(panel_);
    panel_->deleteLater();
    panel_ = nullptr;
  }
  if (detail.empty() || !expanded_) return;
  auto* content = new QWidget;
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(Metrics::noMargins);
  stack->setSpacing(Metrics::small);
  auto* label = new QLabel(QString::fromStdString(AgentStatusText::panelLabel(state)), content);
  label->setObjectName("status-panel-label");
  setAppFont(label, AppFont::caption());
  setTextRole(label, ColorRole::tertiaryText);
  stack->addWidget(label);
  stack->addWidget(new DisclosureMono(detail, content));
  panel_ = new DisclosureBody(content, this);
  layout_->addWidget(panel_);
}

}  // namespace orvek

#include "moc_AgentStatusLine.cpp"

/*
 * Draws a work block as a header with optional content below it, chosen by two values: whether the
 * block is open and whether the row is expanded. The constructor builds the fixed header, then
 * render() adds or removes the live step line and the steps to match those values. toggle() flips
 * the expansion and renders again, while tick() refreshes only the running time and the spoken
 * name, then books its successor. Size queries go through the host's row-size cache while the row
 * is collapsed, so the path that changes the expansion also has to drop the stored size.
 */
#include "App/Transcript/WorkBlockRow.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Transcript/CardFrame.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/ToolCallViews.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "Transcript/TranscriptRowExpansion.h"

namespace orvek {

namespace {

// The thin rule left of the steps.
class StepsRule : public QWidget {
 public:
  explicit StepsRule(QWidget* parent) : QWidget(parent) {}

 protected:
  // A one pixel wide line at x = 25 that stays 2 pixels clear of both ends: at a height of 100 it
  // covers y = 2 to 97.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor c = color(ColorRole::primaryText, this);
    c.setAlphaF(0.12f);
    p.fillRect(QRect(25, 2, 1, height() - 4), c);
  }
};

// A plain line of a group, when the host gives no group view.
QWidget* plainGroupLine(const ChannelMessageGroup& group, QWidget* parent) {
  // Joins the messages with two spaces, added only once there is text before them. A display text
  // "Hi" followed by a tool use named "bash" with the summary "ls" gives "Hi  bash ls". A tool use
  // without a name is shown as "tool".
  std::string text;
  for (const auto& message : group.messages) {
    if (!text.empty()) text += "  ";
    text += message.isToolUse() ? message.toolName().value_or("tool") + " " + message.toolInputSummary().value_or("")
                                : message.displayText();
  }
  auto* label = makeToolLabel(QString::fromStdString(text), AppFont::callout(), ColorRole::secondaryText, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The order inside matters: render() uses chevron_, time_ and header_ without null checks, so it
// runs after all three are set. The counts and the clock icon are decided here once, as block_ is
// not replaced during the row's life.
WorkBlockRow::WorkBlockRow(WorkBlock block, TranscriptToolResults toolResults,
                           TranscriptToolResultFingerprints fingerprints, TranscriptFacts facts, bool isExpanded,
                           TranscriptCardHost host, QWidget* parent)
    : QWidget(parent),
      block_(std::move(block)),
      toolResults_(std::move(toolResults)),
      fingerprints_(std::move(fingerprints)),
      facts_(std::move(facts)),
      expanded_(isExpanded),
      host_(std::move(host)),
      layout_(new QVBoxLayout(this)) {
  setObjectName("work-block-row");
  // Views inside the block whose height changes later drop the block's collapsed sizes too.
  markCommittedRow(this, collapsedSizeKey());
  layout_->setContentsMargins(Metrics::noMargins);
  layout_->setSpacing(Metrics::none);

  auto* header = new PlainRowButton(this);
  header->setObjectName(QString::fromStdString(WorkBlockTexts::headerIdentifier(block_)));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(Metrics::none, Metrics::nudge, Metrics::snug, Metrics::nudge);  // the chevron sits at the row's leading edge
  row->setSpacing(Metrics::snug);
  chevron_ = new SymbolLabel("chevron.right", AppFont::points(9, AppFont::Weight::bold), ColorRole::tertiaryText, header);
  chevron_->setFixedWidth(12);
  chevron_->setAlignment(Qt::AlignCenter);
  row->addWidget(chevron_);
  if (!block_.isOpen) {
    auto* clock = new SymbolLabel("clock", AppFont::subheadline(), ColorRole::secondaryText, header);
    clock->setFixedWidth(16);
    row->addWidget(clock);
  }
  time_ = makeToolLabel(QString(), AppFont::callout().monospacedDigits(), ColorRole::secondaryText, header);
  time_->setObjectName("work-block-time");
  row->addWidget(time_);
  const std::string counts = block_.countTexts();
  if (!counts.empty()) {
    counts_ = new ElidedLabel(QString::fromStdString("\u00b7 " + counts), Qt::ElideRight, header);
    counts_->setObjectName("work-block-counts");
    setAppFont(counts_, AppFont::callout());
    setTextRole(counts_, ColorRole::tertiaryText);
    row->addWidget(counts_, 1);
  } else {
    row->addStretch(1);
  }
  // The labels let mouse events through so that a click or right-click anywhere on the header
  // reaches the button. This covers the children that exist now, so a label added to the header
  // has to be created above this line.
  for (auto* child : header->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(header, &QPushButton::clicked, this, [this] { toggle(); });
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  // popup() returns at once, so the menu cannot be a local object; WA_DeleteOnClose frees it when
  // it closes, and the header is its parent until then.
  connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& at) {
    QMenu* menu = makeContextMenu(header);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(header->mapToGlobal(at));
  });
  header_ = header;
  // The holder puts the vertical gap outside the button, so the gap does not react to clicks.
  auto* headerHolder = new QWidget(this);
  auto* holderLayout = new QVBoxLayout(headerHolder);
  holderLayout->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::tight);
  holderLayout->addWidget(header);
  layout_->addWidget(headerHolder);
  render();
  // A finished block shows a fixed duration and needs no timer.
  if (block_.isOpen) scheduleTick();
}

QString WorkBlockRow::timeText() const { return time_->text(); }

std::string WorkBlockRow::accessibilityText() const {
  return WorkBlockTexts::accessibilityText(block_, host_.clock().nowWall());
}

// Books a single tick. The delay is worked out anew from the block's start and the current wall
// time, so a tick that runs late does not push all later ones back.
void WorkBlockRow::scheduleTick() {
  const double delay = WorkBlockTexts::secondsToNextTick(block_.start, host_.clock().nowWall());
  ticker_ = host_.clock().schedule(platform::seconds(delay), platform::mainExecutor(), [this] { tick(); });
}

// Skips render() on purpose of cost and need: the passing time changes neither the chevron nor the
// widgets below the header.
void WorkBlockRow::tick() {
  ++ticks_;
  time_->setText(QString::fromStdString(block_.runningText(host_.clock().nowWall())));
  header_->setAccessibleName(QString::fromStdString(accessibilityText()));
  scheduleTick();
}

// The host is told to drop the row's size before the state flips, and render() comes last because
// it reads expanded_. Without a rowExpansion store the choice lives in this widget alone.
void WorkBlockRow::toggle() {
  host_.invalidateRowSize(this);
  expanded_ = !expanded_;
  if (host_.rowExpansion) host_.rowExpansion->setExpanded(block_.id, expanded_);
  render();
}

// Expanded rows, and hosts without a size cache, get the plain layout size. Otherwise the lambda
// supplies the measurement and ignores the width it is offered. It must name QWidget::sizeHint()
// explicitly, since a call to the overridden sizeHint() would come back here and recurse.
QSize WorkBlockRow::sizeHint() const {
  if (!sizeCacheEnabled() || !host_.rowSizes) return QWidget::sizeHint();
  const auto size = cachedRowSize(*host_.rowSizes, collapsedSizeKey(), contentVersion(), appTextScale(this), true,
                                  static_cast<double>(width()), [this](std::optional<double>) {
                                    const QSize measured = QWidget::sizeHint();
                                    return CommittedRowHeightCache::Size{static_cast<double>(measured.width()),
                                                                         static_cast<double>(measured.height())};
                                  });
  return {static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height))};
}

bool WorkBlockRow::hasHeightForWidth() const {
  // Collapsed, the height is the cached one whatever the layout inside could say for a width.
  return (expanded_ || !host_.rowSizes) && QWidget::hasHeightForWidth();
}

// The action's title reflects the state at the time the menu is built, so a menu is made for each
// request and not kept. With the row as the action's context, the connection ends when the row is
// destroyed.
QMenu* WorkBlockRow::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName("work-block-menu");
  menu->addAction(expanded_ ? tr("Collapse") : tr("Expand"), this, [this] { toggle(); });
  return menu;
}

// Can be called repeatedly: each optional part is compared with what already exists, so nothing is
// built twice. After a call the live step and the steps are never both present, as one needs a
// collapsed row and the other an expanded one.
void WorkBlockRow::render() {
  chevron_->setRotation(expanded_ ? 90 : 0);
  time_->setText(QString::fromStdString(block_.isOpen ? block_.runningText(host_.clock().nowWall())
                                                      : block_.workedForText()));
  header_->setToolTip(expanded_ ? tr("Hide the steps") : tr("Show each thought and command"));
  header_->setAccessibleName(QString::fromStdString(accessibilityText()));
  header_->setAccessibleDescription(expanded_ ? "expanded" : "collapsed");

  const bool wantsLive = block_.isOpen && !expanded_;
  if (wantsLive && !liveStep_) {
    liveStep_ = new ElidedLabel(QString::fromStdString(block_.activityLine()), Qt::ElideRight, this);
    liveStep_->setObjectName("channel-work-block-live-step");
    setAppFont(liveStep_, AppFont::caption().monospaced());
    setTextRole(liveStep_, ColorRole::tertiaryText);
    liveStep_->setContentsMargins(18, 0, 0, 3);
    // Index 0 is the header's holder, so index 1 places the line directly under it.
    layout_->insertWidget(1, liveStep_);
  } else if (!wantsLive && liveStep_) {
    layout_->removeWidget(liveStep_);
    liveStep_->deleteLater();
    // Clearing the pointer lets a later render() create the line again and keeps liveStep() from
    // returning a widget that is due for deletion.
    liveStep_ = nullptr;
  }

  if (expanded_ && !steps_) {
    auto* steps = new StepsRule(this);
    steps->setObjectName("work-block-steps");
    auto* column = new QVBoxLayout(steps);
    column->setContentsMargins(Metrics::page, Metrics::none, Metrics::none, Metrics::none);
    column->setSpacing(Metrics::none);
    // The group views are made only on expansion, so a collapsed row does not pay for them. A host
    // view may be null, and that group is then left out. The host's function receives no parent,
    // hence the setParent() call below.
    for (const auto& group : block_.groups) {
      QWidget* view = host_.groupView ? host_.groupView(group, toolResults_, fingerprints_, facts_)
                                      : plainGroupLine(group, steps);
      if (!view) continue;
      view->setParent(steps);
      view->setProperty("groupID", QString::fromStdString(group.id));
      column->addWidget(view);
    }
    layout_->addWidget(steps);
    steps_ = steps;
  } else if (!expanded_ && steps_) {
    layout_->removeWidget(steps_);
    // Collapsing gives up the whole steps widget with its group views; the next expansion builds
    // them again from block_.groups.
    platform::discardLater(steps_);
    steps_ = nullptr;
  }
}

}  // namespace orvek

#include "moc_WorkBlockRow.cpp"

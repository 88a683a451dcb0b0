/*
 * Shows what a conversation has running and queued: a strip with a work button and a
 * queued-messages chip, and a popover listing jobs and subagents. Both views read their data
 * through the closures of a ComposerActivitySource, which hold the channel model weakly. Observed
 * renderings redraw them when a value read there changes, and palette changes redraw them too,
 * because icon and fill colours are fixed at render time. The popover's model runs from its show
 * event to its hide event, and hiding also tells the strip. The strip picks long or short texts by
 * its width, and its size hints must stay independent of that pick.
 */
#include "App/Composer/ActivityStripViews.h"

#include <QtGui/QPainter>
#include <algorithm>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "App/Composer/ShrinkableWidth.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Look/ScreenFit.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "AppCore/RelativeTime.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

QString activityQs(const std::string& text) { return QString::fromStdString(text); }

// Passes the popover model's requests on to the channel model without keeping that model alive.
// Once the channel model is gone, loading gives an empty list and the other calls do nothing.
class ChannelRunningWork final : public RunningWorkBackend {
 public:
  explicit ChannelRunningWork(std::weak_ptr<ChannelViewModel> model) : model_(std::move(model)) {}
  QCoro::Task<std::vector<BackgroundJobInfo>> loadBackgroundJobs() override {
    auto model = model_.lock();
    if (!model) co_return std::vector<BackgroundJobInfo>{};
    // The locked pointer is a local of the coroutine, so the channel model stays alive until this
    // await returns, even if its other owners let go meanwhile.
    auto jobs = co_await model->loadBackgroundJobs();
    co_return jobs;
  }
  QCoro::Task<void> killBackgroundJob(std::string jobID) override {
    auto model = model_.lock();
    if (!model) co_return;
    co_await model->killBackgroundJob(std::move(jobID));
  }
  void selectConversation(const std::string& conversationID) override {
    if (auto model = model_.lock()) model->selectConversation(conversationID, false);
  }

 private:
  std::weak_ptr<ChannelViewModel> model_;
};

// A capsule behind a row: the fill colour at the given opacity, continuous corners.
class ActivityCapsule : public QWidget {
 public:
  using QWidget::QWidget;
  // A plain member, so whoever sets it must also call update() for the new colour to be painted.
  QColor fill;
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }
};

// The running-work button: a capsule with the gear symbol and the jobs text, then the bolt symbol and the subagents
// text, drawn in the accent colour.
class WorkCapsuleButton : public QToolButton {
 public:
  using QToolButton::QToolButton;
  ComposerActivityRules::WorkLabel label;
  double fillOpacity = 0.1;

  // Must agree with the steps in paintEvent: 12 for a symbol, 3 before its text, 7 between the
  // parts. With a jobs text of 40 and a subagents text of 60 this gives 55 + 7 + 75 = 137. It
  // takes the label as an argument so that renderForms can measure a form that is not shown.
  int labelWidth(const ComposerActivityRules::WorkLabel& l) const {
    const QFontMetrics metrics(font());
    int w = 0;
    if (l.jobs) w += 12 + 3 + metrics.horizontalAdvance(QString::fromStdString(*l.jobs));
    if (l.subagents) w += (w ? 7 : 0) + 12 + 3 + metrics.horizontalAdvance(QString::fromStdString(*l.subagents));
    return w;
  }
  // Adds the padding of 8 on each side, where painting starts at x = 8. A label 137 wide gives a
  // hint of 153.
  QSize sizeHint() const override { return {labelWidth(label) + 16, 22}; }
  // The button may not be squeezed below its text; it gets narrower only when the strip gives it a
  // shorter label.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = color(ColorRole::accent, this);
    QColor fill = accent;
    fill.setAlphaF(fillOpacity);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.setPen(accent);
    p.setFont(font());
    int x = 8;
    // Draws one symbol and its text and moves x on for the next. With texts of 40 and 60, the gear
    // is at 8, its text at 23, the bolt at 70 and its text at 85, which ends at 145 and leaves the
    // right padding of 8.
    auto part = [&](const char* symbol, const std::string& text) {
      p.drawPixmap(x, (height() - 12) / 2, Icons::pixmap(symbol, 12, accent));
      x += 15;
      const QString t = QString::fromStdString(text);
      p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, t);
      x += p.fontMetrics().horizontalAdvance(t) + 7;
    };
    if (label.jobs) part("gearshape.fill", *label.jobs);
    if (label.subagents) part("bolt.fill", *label.subagents);
    if (hasFocus()) {
      p.setPen(QPen(accent, 1));
      p.setBrush(Qt::NoBrush);
      // The half-pixel inset keeps the whole one-pixel ring inside the widget; on the bare edge,
      // half of the line would be clipped.
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    }
  }
};

QLabel* activityText(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  setAppFont(label, font);
  setTextRole(label, role);
  return label;
}

}  // namespace

ComposerActivitySource ComposerActivitySource::of(std::shared_ptr<ChannelViewModel> model) {
  ComposerActivitySource s;
  // The closures capture this weak pointer, so a strip or popover that outlives the conversation
  // reads zero, empty lists and no sending ID instead of extending the model's life.
  std::weak_ptr<ChannelViewModel> weak = model;
  s.runningBackgroundJobs = [weak] {
    auto m = weak.lock();
    return m ? m->sideData().runningBackgroundJobs.get() : std::int64_t(0);
  };
  s.subagents = [weak] {
    auto m = weak.lock();
    return m ? m->sideData().subagentEntries.get() : std::vector<SubagentEntry>{};
  };
  s.queued = [weak] {
    auto m = weak.lock();
    return m ? m->delivery().queuedGhosts().get() : std::vector<QueuedGhostMessage>{};
  };
  s.sendingQueuedNowID = [weak] {
    auto m = weak.lock();
    return m ? m->delivery().sendingQueuedNowID.get() : std::optional<std::string>{};
  };
  s.sendQueuedNow = [weak](std::string id) -> QCoro::Task<void> {
    // Holds the model for the whole send; with the model gone the task ends without sending.
    if (auto m = weak.lock()) co_await m->sendQueuedNow(std::move(id));
  };
  s.cancelAllQueued = [weak]() -> QCoro::Task<void> {
    if (auto m = weak.lock()) co_await m->cancelAllQueuedMessages();
  };
  s.makeBackend = [weak] { return std::make_shared<ChannelRunningWork>(weak); };
  // Set only when there is a model, so callers must test it before use. It captures a bare pointer
  // to the scheduler, which therefore has to outlive this source and its copies.
  if (model) s.now = [clock = &model->appContext.scheduler()] { return clock->nowWall(); };
  return s;
}

// MARK: - Popover

RunningWorkPopover::RunningWorkPopover(ComposerActivitySource source, std::function<void()> dismiss, QWidget* parent)
    : QFrame(parent, Qt::Popup),
      source_(std::move(source)),
      dismiss_(std::move(dismiss)),
      model_(source_.makeBackend ? source_.makeBackend() : nullptr) {
  // The model above is built from the member source_, since the parameter has already been moved
  // from; source_ must therefore be initialised before model_. As a Qt::Popup, the frame closes on
  // a click outside it, which ends in hideEvent.
  setObjectName(QStringLiteral("running-work-popover"));
  setFrameShape(QFrame::StyledPanel);
  setFixedWidth(440);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  outer->setSpacing(Metrics::none);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(Metrics::roomy, Metrics::medium, Metrics::roomy, Metrics::medium);
  header->addWidget(activityText(tr("Running"), AppFont::headline(), ColorRole::primaryText, this));
  header->addStretch(1);
  header->addSpacing(8);
  summary_ = activityText(QString(), AppFont::caption(), ColorRole::secondaryText, this);
  summary_->setObjectName(QStringLiteral("running-work-summary"));
  header->addWidget(summary_);
  outer->addLayout(header);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  outer->addWidget(divider);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new QWidget(scroll_);
  contentLayout_ = new QVBoxLayout(content_);
  contentLayout_->setContentsMargins(Metrics::roomy, Metrics::roomy, Metrics::roomy, Metrics::roomy);
  contentLayout_->setSpacing(Metrics::roomy);
  scroll_->setWidget(content_);
  outer->addWidget(scroll_);
  // Set up after the widgets, because render writes to summary_, scroll_ and contentLayout_.
  platform::observeRendering(this, [this] { render(); });
  // A change of the running-job count restarts the refresh loop, which loads at once.
  platform::observeRendering(this, [this] {
    const auto count = source_.runningBackgroundJobs ? source_.runningBackgroundJobs() : 0;
    model_.setRunningJobCount(count);
  });
}

void RunningWorkPopover::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  model_.start(source_.runningBackgroundJobs ? source_.runningBackgroundJobs() : 0);
}

void RunningWorkPopover::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // Pixmaps, style sheets and the output box hold colours worked out at render time, so a new
  // palette needs fresh rows. The layout test skips a palette event that comes before the content
  // is built.
  if (event->type() == QEvent::PaletteChange && contentLayout_) render();
}

// The common end of each way to close: a click outside, the strip's button or opening a subagent.
// Stopping the model here pairs with the start in showEvent, and dismiss_ lets the strip drop its
// highlight.
void RunningWorkPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  model_.stop();
  if (dismiss_) dismiss_();
}

// Builds a new row from the job and the model's current sets. It only peeks at those sets, as
// render has already subscribed to them. The handlers copy the job ID, since the job reference
// does not last until a click.
QWidget* RunningWorkPopover::jobRow(const BackgroundJobInfo& job) {
  const bool expanded = model_.expanded.peek().contains(job.jobID);
  const bool stopping = model_.stopping.peek().contains(job.jobID);
  auto* row = new QFrame(content_);
  row->setObjectName(activityQs("background-job-" + job.jobID));
  QColor fill = color(ColorRole::primaryText, this);
  fill.setAlphaF(0.04);
  QColor border = color(ColorRole::primaryText, this);
  border.setAlphaF(0.08);
  // The selector names this row's object, so the border and background do not spread to the labels
  // inside. The HexArgb form keeps the alpha: black at 0.04 becomes #0a000000.
  row->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                         .arg(row->objectName(), fill.name(QColor::HexArgb), border.name(QColor::HexArgb)));
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(Metrics::medium, Metrics::medium, Metrics::medium, Metrics::medium);
  layout->setSpacing(Metrics::compact);

  auto* top = new QHBoxLayout;
  top->setSpacing(Metrics::compact);
  auto* terminal = new QLabel(row);
  terminal->setPixmap(Icons::pixmap("terminal", 14, color(ColorRole::secondaryText, this)));
  top->addWidget(terminal, 0, Qt::AlignTop);
  auto* command = activityText(activityQs(job.command), AppFont::callout().monospaced(), ColorRole::primaryText, row);
  command->setWordWrap(true);
  command->setTextInteractionFlags(Qt::TextSelectableByMouse);
  command->setToolTip(plainToolTip(activityQs(job.command)));
  if (!expanded) {
    const QFontMetrics metrics(command->font());
    // A collapsed command gets 660 pixels of text, about two wrapped lines, and is cut in the
    // middle so that its start and end stay readable. The tooltip has the full command, and so
    // does the expanded row.
    command->setText(metrics.elidedText(activityQs(job.command), Qt::ElideMiddle, 2 * 330));
  }
  top->addWidget(command, 1);
  auto* stop = new QPushButton(stopping ? QStringLiteral("…") : tr("Stop"), row);
  stop->setObjectName(activityQs("background-job-stop-" + job.jobID));
  stop->setToolTip(tr("Stop this job"));
  // While a stop is under way the button is disabled, so a second click cannot ask for it again.
  stop->setEnabled(!stopping);
  if (stopping) stop->setFixedWidth(32);
  connect(stop, &QPushButton::clicked, this, [this, id = job.jobID] { model_.stopJob(id); });
  top->addWidget(stop, 0, Qt::AlignTop);
  layout->addLayout(top);

  if (job.tail.empty()) {
    layout->addWidget(activityText(tr("No output yet"), AppFont::caption(), ColorRole::tertiaryText, row));
  } else {
    auto* output = activityText(activityQs(RunningWorkRules::shownOutput(job.tail, expanded)),
                                AppFont::caption().monospaced(), ColorRole::secondaryText, row);
    output->setTextInteractionFlags(Qt::TextSelectableByMouse);
    output->setContentsMargins(Metrics::compact, Metrics::snug, Metrics::compact, Metrics::snug);
    QColor box = color(ColorRole::primaryText, this);
    box.setAlphaF(0.05);
    // A label fills its background with the palette's Window colour only when this is on; without
    // it the tinted box would not show.
    output->setAutoFillBackground(true);
    QPalette palette = output->palette();
    palette.setColor(QPalette::Window, box);
    output->setPalette(palette);
    // Expanded output gets its own scroll area, at most 240 high, so one long output does not push
    // the other jobs far down.
    if (expanded) {
      auto* area = new QScrollArea(row);
      area->setObjectName(QStringLiteral("background-job-output"));
      area->setFrameShape(QFrame::NoFrame);
      area->setWidgetResizable(true);
      area->setWidget(output);
      area->setMaximumHeight(240);
      layout->addWidget(area);
      // The scroll bar's range is known only after layout, so the jump to the newest output waits
      // for the event loop. With area as the context object, the call is dropped if a rebuild
      // deletes the area first.
      QMetaObject::invokeMethod(area, [area] { area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum()); },
                                Qt::QueuedConnection);
    } else {
      layout->addWidget(output);
    }
  }

  auto* footer = new QHBoxLayout;
  footer->setSpacing(Metrics::compact);
  if (job.startedAt && source_.now) {
    const auto now = source_.now();
    // A start time ahead of this clock is taken as now, so the age is never negative: a start of
    // 12:00:05 read at 12:00:00 counts as just started.
    const auto started = std::min(*job.startedAt, now);
    footer->addWidget(activityText(activityQs("Started " + RelativeTime::shortText(started, now)), AppFont::caption(),
                                   ColorRole::secondaryText, row));
  }
  footer->addStretch(1);
  // No title means there is nothing to expand or collapse, and the row gets no toggle.
  if (const auto title = RunningWorkRules::expandTitle(job.tail, expanded)) {
    auto* more = new QToolButton(row);
    more->setObjectName(activityQs("background-job-expand-" + job.jobID));
    more->setText(activityQs(*title));
    more->setAutoRaise(true);
    setTextRole(more, ColorRole::link);
    connect(more, &QToolButton::clicked, this, [this, id = job.jobID] { model_.toggleExpanded(id); });
    footer->addWidget(more);
  }
  layout->addLayout(footer);
  return row;
}

// Rebuilds the whole list instead of patching rows, so state that must survive a redraw, such as
// which jobs are expanded, belongs in the model and not in the widgets.
void RunningWorkPopover::render() {
  const std::int64_t running = source_.runningBackgroundJobs ? source_.runningBackgroundJobs() : 0;
  const auto subagents = RunningWorkModel::runningSubagents(source_.subagents ? source_.subagents()
                                                                              : std::vector<SubagentEntry>{});
  // The two discarded reads that follow subscribe this rendering to the stopping and expanded
  // sets. Without them a change to those sets alone would not redraw the rows, as jobRow uses
  // peek.
  const auto& jobs = model_.jobs.get();
  (void)model_.stopping.get();
  (void)model_.expanded.get();
  const auto& stopError = model_.stopError.get();
  summary_->setText(activityQs(
      RunningWorkRules::summaryText(model_.headerJobCount(running), std::int64_t(subagents.size()))));

  // The old rows leave at once (so nothing finds them), and are deleted once the current event is done.
  while (auto* item = contentLayout_->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // takeAt hands the layout item to the caller, and deleting it leaves its widget alone, which
    // is why the widget is dealt with separately. The trailing stretch is an item with no widget.
    delete item;
  }
  auto sectionTitle = [this](const QString& text) {
    return activityText(text, AppFont::caption().withWeight(AppFont::Weight::semibold), ColorRole::secondaryText,
                        content_);
  };
  if (model_.showsJobsSection(running)) {
    contentLayout_->addWidget(sectionTitle(tr("Background jobs")));
    // An unset list means no load has answered yet, which is shown differently from a loaded list
    // with no jobs.
    if (!jobs) {
      contentLayout_->addWidget(activityText(tr("Loading jobs…"), AppFont::callout(), ColorRole::secondaryText, content_));
    } else if (jobs->empty()) {
      contentLayout_->addWidget(activityText(tr("No jobs running."), AppFont::callout(), ColorRole::secondaryText, content_));
    } else {
      for (const auto& job : *jobs) contentLayout_->addWidget(jobRow(job));
    }
    // The error sits below the jobs and is shown only while the jobs section is.
    if (stopError) {
      auto* error = activityText(activityQs(*stopError), AppFont::caption(), ColorRole::error, content_);
      error->setObjectName(QStringLiteral("running-work-stop-error"));
      error->setTextInteractionFlags(Qt::TextSelectableByMouse);
      error->setWordWrap(true);
      contentLayout_->addWidget(error);
    }
  }
  if (!subagents.empty()) {
    contentLayout_->addWidget(sectionTitle(tr("Subagents")));
    for (const auto& entry : subagents) {
      auto* row = new QPushButton(Icons::icon("bolt.fill", color(ColorRole::accent, this)), activityQs(entry.slug.value_or("")),
                                  content_);
      row->setObjectName(activityQs("running-subagent-" + entry.conversationID));
      row->setToolTip(plainToolTip(activityQs("Open " + entry.slug.value_or(""))));
      row->setFlat(true);
      row->setStyleSheet(QStringLiteral("text-align: left; padding: 7px 10px;"));
      setAppFont(row, AppFont::callout().monospaced());
      connect(row, &QPushButton::clicked, this, [this, id = entry.conversationID] {
        // The first callback hides the popover, and through hideEvent that also stops the model
        // and informs the strip.
        model_.openSubagent(id, [this] { hide(); }, source_.openConversation);
      });
      contentLayout_->addWidget(row);
    }
  }
  if (!model_.showsJobsSection(running) && subagents.empty()) {
    auto* nothing = activityText(tr("Nothing is running."), AppFont::callout(), ColorRole::secondaryText, content_);
    nothing->setAlignment(Qt::AlignCenter);
    nothing->setObjectName(QStringLiteral("running-work-nothing"));
    contentLayout_->addWidget(nothing);
  }
  // Takes up the spare height when the content is shorter than the minimum, so the rows stay at
  // the top.
  contentLayout_->addStretch(1);
  // Widgets added to a shown parent appear only on the next turn; shown now, they count in the measured height.
  for (int i = 0; i < contentLayout_->count(); ++i) {
    if (auto* w = contentLayout_->itemAt(i)->widget()) w->show();
  }
  // Makes the layout take in the new rows now; the size hint read next would otherwise be out of
  // date.
  contentLayout_->activate();
  // Short content still gets the minimum height, and content above the maximum scrolls. The
  // popover then resizes around the fixed height.
  const int height = std::clamp(contentLayout_->sizeHint().height(), RunningWorkRules::kListMinHeight,
                                RunningWorkRules::kListMaxHeight);
  scroll_->setFixedHeight(height);
  adjustSize();
}

// MARK: - Strip

ComposerActivityStrip::ComposerActivityStrip(ComposerActivitySource source, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
  setObjectName(QStringLiteral("composer-activity"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::snug);
  work_ = new WorkCapsuleButton(this);
  work_->setObjectName(QStringLiteral("running-work"));
  work_->setToolTip(tr("Show running jobs and subagents"));
  // The button can be reached with Tab, but a click on it does not take the keyboard focus from
  // where the user is typing.
  work_->setFocusPolicy(Qt::TabFocus);
  setAppFont(work_, AppFont::caption().withWeight(AppFont::Weight::medium).monospacedDigits());
  layout->addWidget(work_);
  connect(work_, &QToolButton::clicked, this, [this] { toggleWork(); });

  // renderForms casts chip_ back to ActivityCapsule and work_ back to WorkCapsuleButton without a
  // check, so the objects made here must keep those types.
  auto* chip = new ActivityCapsule(this);
  chip_ = chip;
  chip_->setObjectName(QStringLiteral("composer-queued-chip"));
  chip_->setFixedHeight(22);
  auto* row = new QHBoxLayout(chip_);
  row->setContentsMargins(8, 0, 5, 0);
  row->setSpacing(Metrics::small);
  chipIcon_ = new QLabel(chip_);
  row->addWidget(chipIcon_);
  chipCount_ = activityText(QString(), AppFont::caption().monospacedDigits(), ColorRole::secondaryText, chip_);
  chipCount_->setObjectName(QStringLiteral("composer-queued-count"));
  row->addWidget(chipCount_);
  chipDot_ = activityText(QStringLiteral("·"), AppFont::caption(), ColorRole::tertiaryText, chip_);
  row->addWidget(chipDot_);
  sendNow_ = new QToolButton(chip_);
  sendNow_->setObjectName(QStringLiteral("send-queued-now"));
  sendNow_->setText(tr("Send now"));
  sendNow_->setAutoRaise(true);
  setAppFont(sendNow_, AppFont::caption());
  setTextRole(sendNow_, ColorRole::accent);
  row->addWidget(sendNow_);
  cancelAll_ = new QToolButton(chip_);
  cancelAll_->setObjectName(QStringLiteral("cancel-all-queued"));
  cancelAll_->setAccessibleName(tr("Cancel queued messages"));
  cancelAll_->setToolTip(tr("Don't send the queued messages"));
  cancelAll_->setAutoRaise(true);
  row->addWidget(cancelAll_);
  layout->addWidget(chip_);
  layout->addStretch(1);

  connect(sendNow_, &QToolButton::clicked, this, [this] {
    // Picks the message at click time from the current queue, not from the last render, so one
    // that has left the queue since then is not chosen.
    const auto id = ComposerActivityRules::firstSendableID(source_.queued ? source_.queued()
                                                                          : std::vector<QueuedGhostMessage>{});
    if (!id || !source_.sendQueuedNow) return;
    tasks_.start([send = source_.sendQueuedNow, id = *id]() -> QCoro::Task<void> { co_await send(id); });
  });
  connect(cancelAll_, &QToolButton::clicked, this, [this] {
    if (!source_.cancelAllQueued) return;
    tasks_.start([cancel = source_.cancelAllQueued]() -> QCoro::Task<void> { co_await cancel(); });
  });
  platform::observeRendering(this, [this] { render(); });
}

// Closing only hides the popover; its dismiss callback then resets showingWork_ and renders.
// Opening builds a new popover, so each one starts with a fresh model.
void ComposerActivityStrip::toggleWork() {
  if (popover_ && popover_->isVisible()) {
    popover_->hide();
    return;
  }
  showingWork_ = true;
  // The closed popover is kept until the next opening, because deleting it from the dismiss
  // callback would destroy it inside its own hideEvent.
  delete popover_;
  popover_ = new RunningWorkPopover(source_, [this] {
    showingWork_ = false;
    render();
  }, this);
  // The popover needs its real size before placePopup can work out where it fits.
  popover_->adjustSize();
  ScreenFit::placePopup(popover_, work_, ScreenFit::Side::below);
  popover_->show();
  render();
}

void ComposerActivityStrip::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && cancelAll_) render();
}

void ComposerActivityStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The width decides between the long and short texts, so each resize has to choose again.
  render();
}

void ComposerActivityStrip::render() {
  // A layout this render asks for may resize the strip again; the size it settles at is rendered once it is done.
  if (rendering_) return;
  rendering_ = true;
  const int widthBefore = width();
  renderForms();
  // If the first pass changed the strip's width, its choice was made for the old one, so it is
  // made again, say at 240 instead of 300. There is no third pass, which keeps two forms from
  // chasing each other without end.
  if (width() != widthBefore) renderForms();
  rendering_ = false;
}

void ComposerActivityStrip::renderForms() {
  using namespace ComposerActivityRules;
  const auto a = activity(source_.runningBackgroundJobs ? source_.runningBackgroundJobs() : 0,
                          source_.subagents ? source_.subagents() : std::vector<SubagentEntry>{});
  const auto queued = source_.queued ? source_.queued() : std::vector<QueuedGhostMessage>{};
  const auto sending = source_.sendingQueuedNowID ? source_.sendingQueuedNowID() : std::nullopt;
  work_->setVisible(showsRunningWork(a));
  const auto count = sendableCount(queued);
  // How much the full forms add to the short ones, and which the room given takes.
  const QFontMetrics countMetrics(chipCount_->font());
  auto* button = static_cast<WorkCapsuleButton*>(work_);
  // The pixels saved by the short texts in all. A work label of 150 against 100 and a count of 60
  // against 20 give 50 + 40 = 90.
  int differ = 0;
  if (showsRunningWork(a)) differ += button->labelWidth(workLabel(a, false)) - button->labelWidth(workLabel(a, true));
  if (count >= 1) {
    differ += countMetrics.horizontalAdvance(activityQs(queuedCountText(count, false))) -
              countMetrics.horizontalAdvance(activityQs(queuedCountText(count, true)));
  }
  // The layout still holds the texts of the last render, so the old short_ and formsDiffer_ are
  // used, before they are overwritten. With a short layout of 210 and a difference of 90, the full
  // width is 300, and a strip 280 wide stays short. Compared with 210 alone it would turn long, no
  // longer fit, and flip back.
  const int fullWidth = QWidget::sizeHint().width() + (short_ ? formsDiffer_ : 0);
  // A strip with no width yet uses the long texts, and the short ones are used only if they save
  // space.
  const bool shortForms = width() > 0 && width() < fullWidth && differ > 0;
  const bool changed = shortForms != short_ || differ != formsDiffer_;
  short_ = shortForms;
  formsDiffer_ = differ;
  if (showsRunningWork(a)) {
    button->label = workLabel(a, short_);
    button->fillOpacity = showingWork_ ? 0.2 : 0.1;
    // The label is painted by hand and is not the button's text, so a screen reader needs this
    // name. For the same reason the button must be told below to measure and paint itself again.
    button->setAccessibleName(activityQs(summaryText(a).value_or("")));
    button->updateGeometry();
    button->update();
  }

  chip_->setVisible(count >= 1);
  if (count >= 1) {
    const auto first = firstSendableID(queued);
    chipIcon_->setPixmap(Icons::pixmap("clock", 12, color(ColorRole::secondaryText, this)));
    cancelAll_->setIcon(Icons::icon("xmark.circle.fill", color(ColorRole::tertiaryText, this)));
    const QString full = activityQs(queuedCountText(count, false));
    chipCount_->setText(short_ ? activityQs(queuedCountText(count, true)) : full);
    // As wide as the form shown measures, so that the strip's two widths differ by exactly what the forms do.
    chipCount_->setFixedWidth(countMetrics.horizontalAdvance(chipCount_->text()) + 1);
    // With no message to send now, the dot goes along with the button, while the count and the
    // cancel button stay.
    chipDot_->setVisible(first.has_value());
    sendNow_->setVisible(first.has_value());
    // Any send-now under way disables the button, whichever message it is for.
    sendNow_->setEnabled(!sending.has_value());
    sendNow_->setToolTip(activityQs(sendNowToolTip(count)));
    chip_->setToolTip(activityQs(chipToolTip(count)));
    QColor fill = color(ColorRole::primaryText, this);
    fill.setAlphaF(0.06);
    static_cast<ActivityCapsule*>(chip_)->fill = fill;
    chip_->update();
  }
  // Tells the parent layout to ask for the hints again, as the minimum width depends on
  // formsDiffer_.
  if (changed) updateGeometry();
  // From the chip out: its count may have changed form, and each box around it takes its new size at once.
  layOutNow(chip_->isVisible() ? chip_ : static_cast<QWidget*>(this));
}

// Reports the width of the long texts in either form: 300 when long, and 210 + 90 when short. A
// hint that followed the shown form would keep a short strip from being offered the room to turn
// long again.
QSize ComposerActivityStrip::sizeHint() const {
  QSize size = QWidget::sizeHint();
  if (short_) size.rwidth() += formsDiffer_;
  return size;
}

// Reports the width of the short texts in either form, so a parent can shrink a long strip to the
// point where render switches it. A long minimum of 300 with a difference of 90 gives 210, and the
// result is kept from going below zero.
QSize ComposerActivityStrip::minimumSizeHint() const {
  QSize size = QWidget::minimumSizeHint();
  if (!short_) size.rwidth() = std::max(0, size.width() - formsDiffer_);
  return size;
}

}  // namespace orvek

#include "moc_ActivityStripViews.cpp"

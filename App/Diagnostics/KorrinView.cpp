/*
 * Builds the profiler screen as a stack of five faces and keeps it in step with the profiler and a
 * KorrinScreenModel. The constructor makes the fixed widgets and then registers the render
 * functions; from there a click changes the profiler or the model, and the new values come back
 * through those functions. renderFace picks the face and tells the model when results appear or
 * leave, which drives the export that renderExportState turns into enabled buttons or an alert.
 * Saved-run rows, thread chips and the graph are rebuilt while rendering, so their handlers
 * capture their own copies of what they act on.
 */
#include "App/Diagnostics/KorrinView.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/FileDialogFolder.h"
#include "App/Composer/Downloads.h"
#include "App/Diagnostics/DiagnosticsWidgets.h"
#include "App/Diagnostics/FlameGraphView.h"
#include "App/Diagnostics/TimelineGraphView.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "KorrinKit/SpeedscopeExport.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

using namespace Diagnostics;
using KorrinKit::KorrinPhase;

// The countdown: a faint full circle, the elapsed share in orange from the top, the seconds left inside.
class CountdownRing : public QWidget {
 public:
  // The fixed square lets paintEvent place the ring and its texts from the widget's own size, with
  // no layout inside.
  explicit CountdownRing(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("korrin-countdown"));
    setFixedSize(160, 160);
  }
  // Keeps the values and asks for a repaint. Qt merges several update() calls into one paint, so
  // frequent ticks are cheap.
  void set(KorrinScreenModel::Countdown countdown) {
    countdown_ = countdown;
    update();
  }
  const KorrinScreenModel::Countdown& countdown() const { return countdown_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is 10 wide and is centred on the outline, so the rectangle is inset by half of that.
    // In a 160 square the outline runs from 5 to 155 and the stroke just reaches the edges;
    // without the inset it would be cut off.
    const QRectF r = QRectF(rect()).adjusted(5, 5, -5, -5);
    QColor faint = color(ColorRole::secondaryText, this);
    faint.setAlphaF(0.2f);
    p.setPen(QPen(faint, 10));
    p.drawEllipse(r);
    p.setPen(QPen(FixedColor::statusOrange, 10, Qt::SolidLine, Qt::RoundCap));
    // Progress outside 0 to 1 would draw more than a full turn or run the wrong way, so it is
    // limited here and not left to the caller.
    const double fraction = std::clamp(countdown_.progress, 0.0, 1.0);
    // Qt counts arc angles in sixteenths of a degree, from three o'clock, with positive values
    // running counter-clockwise. 90 * 16 is therefore the top, and the minus sign makes the arc
    // run clockwise: a fraction of 0.25 gives -1440, a quarter turn ending at three o'clock. Zero
    // is skipped because the round cap would still leave a dot.
    if (fraction > 0) p.drawArc(r, 90 * 16, -static_cast<int>(fraction * 360 * 16));
    QFont big = AppFont::points(44, AppFont::Weight::bold, AppFont::Design::rounded).monospacedDigits().font(appTextScale(this));
    p.setFont(big);
    p.setPen(color(ColorRole::primaryText, this));
    const QFontMetrics metrics(big);
    // The number sits 8 pixels above the middle to leave room for the caption, which hangs from
    // its lower edge. With a text height of 52 in the 160 square, the top is 80 - 26 - 8 = 46, the
    // bottom is 97, and the caption starts at 95. Both follow the font metrics, so they move
    // together when the text scale changes.
    const QRect numberRect(0, height() / 2 - metrics.height() / 2 - 8, width(), metrics.height());
    p.drawText(numberRect, Qt::AlignCenter, QString::number(countdown_.secondsLeft));
    p.setFont(AppFont::caption().font(appTextScale(this)));
    p.setPen(color(ColorRole::secondaryText, this));
    p.drawText(QRect(0, numberRect.bottom() - 2, width(), 18), Qt::AlignCenter, tr("seconds left"));
  }

 private:
  // Zeros until the first set(), so an early paint shows the faint circle with a 0 inside and no
  // arc.
  KorrinScreenModel::Countdown countdown_{0, 0};
};

namespace {

// The tint is baked into the pixmap here, so a label does not follow a later palette change by
// itself; the saved-run rows get new symbols by being rebuilt.
QLabel* symbolLabel(const char* symbol, int size, const QColor& tint, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(Icons::pixmap(symbol, size, tint));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

// The model has to exist before the widgets, since the texts, the switch and the mode segments
// read from it while they are built. The observers come last because the render functions use
// nearly every widget made above them.
KorrinView::KorrinView(Environment environment, QWidget* parent) : QWidget(parent), env_(std::move(environment)) {
  setObjectName(QStringLiteral("korrin-view"));
  setWindowTitle(tr("Profiler"));
  // env_.defaults is dereferenced here and the model keeps the reference, so it must be non-null
  // and outlive this view.
  model_ = std::make_unique<KorrinScreenModel>(env_.profiler, *env_.defaults, env_.buildLabel, env_.exportFolder,
                                               env_.runner);
  // A caller may supply its own way to show the exported file; otherwise the file manager is
  // opened. Filling it in here lets the share button call env_.reveal without testing it.
  if (!env_.reveal) {
    env_.reveal = [this](const std::filesystem::path& file) { Downloads::revealInFileManager({file.string()}, this); };
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  // The order in which faces are added is their index, and renderFace relies on it: 0 idle, 1
  // running, 2 symbolicating, 3 results, 4 no samples. Inserting or moving a face means changing
  // the numbers there too.
  faces_ = new QStackedWidget(this);
  outer->addWidget(faces_);

  // Idle face.
  auto* idleScroll = new QScrollArea(faces_);
  idleScroll->setObjectName(QStringLiteral("korrin-idle"));
  idleScroll->setWidgetResizable(true);
  idleScroll->setFrameShape(QFrame::NoFrame);
  idle_ = new QWidget(idleScroll);
  auto* idleColumn = new QVBoxLayout(idle_);
  idleColumn->setContentsMargins(Metrics::none, Metrics::sheet, Metrics::none, Metrics::sheet);
  idleColumn->setSpacing(Metrics::sheet);
  idleColumn->addWidget(symbolLabel("flame", 56, FixedColor::statusOrange, idle_));
  QLabel* title = makeLabel(tr("On-Device Profiler"), AppFont::title2().withWeight(AppFont::Weight::bold), std::nullopt, idle_);
  title->setAlignment(Qt::AlignCenter);
  idleColumn->addWidget(title);
  QLabel* explanation = makeLabel(qs(model_->explanation()), AppFont::subheadline(), ColorRole::secondaryText, idle_);
  explanation->setWordWrap(true);
  explanation->setAlignment(Qt::AlignCenter);
  explanation->setContentsMargins(Metrics::section, Metrics::none, Metrics::section, Metrics::none);
  idleColumn->addWidget(explanation);
  auto* start = new QPushButton(Icons::icon("play.fill", color(ColorRole::onTint, this)), qs(model_->startTitle()), idle_);
  start->setObjectName(QStringLiteral("korrin-start"));
  start->setDefault(true);
  setAppFont(start, AppFont::headline());
  // The placeholders are filled by number and not by position: %1 is the background, %2 the focus
  // border and %3 the text colour, although %3 stands first in the string.
  start->setStyleSheet(QStringLiteral("QPushButton { padding: 12px 24px; color: %3; background: %1; border-radius: 8px; }"
                                      "QPushButton:focus { border: 2px solid %2; }")
                           .arg(cssColor(FixedColor::diagnosticsBlue), cssColor(FixedColor::statusOrange), cssColor(color(ColorRole::onTint, this))));
  idleColumn->addWidget(start, 0, Qt::AlignHCenter);
  auto* toggleRow = new QWidget(idle_);
  auto* toggleLayout = new QHBoxLayout(toggleRow);
  toggleLayout->setContentsMargins(Metrics::section, Metrics::none, Metrics::section, Metrics::none);
  auto* toggleText = new QWidget(toggleRow);
  auto* toggleColumn = new QVBoxLayout(toggleText);
  toggleColumn->setContentsMargins(Metrics::noMargins);
  toggleColumn->setSpacing(Metrics::tight);
  toggleColumn->addWidget(makeLabel(tr("Auto-start on launch"), semibold(AppFont::subheadline()), std::nullopt, toggleText));
  QLabel* toggleNote = makeLabel(tr("Begin profiling as early as possible the next time the app cold-starts \u2014 "
                                    "captures launch cost you can't catch by hand."),
                                 AppFont::caption(), ColorRole::secondaryText, toggleText);
  toggleNote->setWordWrap(true);
  toggleColumn->addWidget(toggleNote);
  toggleLayout->addWidget(toggleText, 1);
  autoStart_ = new QCheckBox(toggleRow);
  autoStart_->setObjectName(QStringLiteral("korrin-autostart-toggle"));
  autoStart_->setAccessibleName(tr("Auto-start on launch"));
  // Set before the toggled signal is connected below, so showing the stored value does not write
  // the setting again.
  autoStart_->setChecked(model_->autoStartOnLaunch.peek());
  toggleLayout->addWidget(autoStart_, 0, Qt::AlignVCenter);
  idleColumn->addWidget(toggleRow);
  savedRunsHost_ = new QWidget(idle_);
  savedRunsHost_->setObjectName(QStringLiteral("korrin-saved-runs"));
  savedRuns_ = new QVBoxLayout(savedRunsHost_);
  savedRuns_->setContentsMargins(Metrics::section, Metrics::none, Metrics::section, Metrics::none);
  savedRuns_->setSpacing(Metrics::compact);
  idleColumn->addWidget(savedRunsHost_);
  idleColumn->addStretch(1);
  idleScroll->setWidget(idle_);
  faces_->addWidget(idleScroll);

  // Running face.
  auto* running = new QWidget(faces_);
  running->setObjectName(QStringLiteral("korrin-running"));
  auto* runningColumn = new QVBoxLayout(running);
  runningColumn->setSpacing(Metrics::sheet);
  runningColumn->addStretch(1);
  ring_ = new CountdownRing(running);
  runningColumn->addWidget(ring_, 0, Qt::AlignHCenter);
  liveCount_ = makeLabel({}, AppFont::subheadline().monospacedDigits(), ColorRole::secondaryText, running);
  liveCount_->setObjectName(QStringLiteral("korrin-live-count"));
  liveCount_->setAlignment(Qt::AlignCenter);
  runningColumn->addWidget(liveCount_);
  auto* stop = new QPushButton(Icons::icon("stop.fill", color(ColorRole::destructive, this)), tr("Stop Now"), running);
  stop->setObjectName(QStringLiteral("korrin-stop"));
  setAppFont(stop, AppFont::body());
  setTextRole(stop, ColorRole::destructive);
  runningColumn->addWidget(stop, 0, Qt::AlignHCenter);
  runningColumn->addStretch(1);
  faces_->addWidget(running);

  // Symbolicating face.
  auto* naming = new QWidget(faces_);
  naming->setObjectName(QStringLiteral("korrin-symbolicating"));
  auto* namingColumn = new QVBoxLayout(naming);
  namingColumn->addStretch(1);
  auto* spinner = new QProgressBar(naming);
  // An equal minimum and maximum of 0 turns the bar into a busy indicator, since this phase has no
  // progress figure to show here.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedWidth(160);
  namingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
  QLabel* namingText = makeLabel(tr("Symbolicating\u2026"), AppFont::body(), ColorRole::secondaryText, naming);
  namingText->setAlignment(Qt::AlignCenter);
  namingColumn->addWidget(namingText);
  namingColumn->addStretch(1);
  faces_->addWidget(naming);

  // Finished face: results.
  results_ = new QWidget(faces_);
  results_->setObjectName(QStringLiteral("korrin-results"));
  auto* resultsColumn = new QVBoxLayout(results_);
  resultsColumn->setContentsMargins(Metrics::noMargins);
  resultsColumn->setSpacing(Metrics::none);
  auto* header = new QWidget(results_);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(Metrics::large, Metrics::medium, Metrics::large, Metrics::medium);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(Metrics::tight);
  samplesLine_ = makeLabel({}, semibold(AppFont::subheadline()), std::nullopt, header);
  samplesLine_->setObjectName(QStringLiteral("korrin-header-samples"));
  threadsLine_ = makeLabel({}, AppFont::caption(), ColorRole::secondaryText, header);
  threadsLine_->setObjectName(QStringLiteral("korrin-header-threads"));
  lines->addWidget(samplesLine_);
  lines->addWidget(threadsLine_);
  headerRow->addLayout(lines);
  headerRow->addStretch(1);
  save_ = new QPushButton(header);
  save_->setObjectName(QStringLiteral("korrin-save-to-files"));
  save_->setToolTip(tr("Save to Files"));
  save_->setAccessibleName(tr("Save to Files"));
  share_ = new QPushButton(header);
  share_->setObjectName(QStringLiteral("korrin-share-pending"));
  share_->setToolTip(tr("Show in Files"));
  share_->setAccessibleName(tr("Show in Files"));
  reset_ = new QPushButton(header);
  reset_->setObjectName(QStringLiteral("korrin-reset"));
  reset_->setToolTip(tr("Reset"));
  reset_->setAccessibleName(tr("Reset"));
  // Needs all three header buttons, so it comes after the last of them is made. changeEvent calls
  // it again when the palette changes.
  paintHeaderIcons();
  for (auto* b : {save_, share_, reset_}) {
    b->setFlat(true);
    b->setIconSize(QSize(18, 18));
    headerRow->addWidget(b);
  }
  resultsColumn->addWidget(header);
  resultsColumn->addWidget(makeDivider(results_));
  modeBar_ = new QWidget(results_);
  modeBar_->setObjectName(QStringLiteral("korrin-view-mode"));
  modeBar_->setAccessibleName(tr("View"));
  auto* modeRow = new QHBoxLayout(modeBar_);
  modeRow->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::compact);
  modeRow->setSpacing(Metrics::none);
  auto* modes = new QButtonGroup(modeBar_);
  modes->setExclusive(true);
  for (KorrinViewMode mode : KorrinScreenModel::allViewModes()) {
    auto* segment = new QPushButton(qs(KorrinScreenModel::rawValue(mode)), modeBar_);
    // The object name comes from the mode's raw value in lower case with spaces turned into
    // hyphens, so a raw value "A B" would end the name in "a-b". Changing a raw value therefore
    // changes the name as well as the label.
    segment->setObjectName(QStringLiteral("korrin-view-mode-") + qs(KorrinScreenModel::rawValue(mode)).toLower().replace(' ', '-'));
    segment->setCheckable(true);
    segment->setChecked(mode == model_->viewMode.peek());
    setAppFont(segment, AppFont::callout());
    modes->addButton(segment);
    modeRow->addWidget(segment, 1);
    // Only the model is changed here; renderResults reads the mode and then restyles the segments,
    // shows or hides the chips and replaces the graph.
    connect(segment, &QPushButton::clicked, this, [this, mode] { model_->viewMode.set(mode); });
  }
  resultsColumn->addWidget(modeBar_);
  resultsColumn->addWidget(makeDivider(results_));
  auto* chipScroll = new QScrollArea(results_);
  chipScroll->setObjectName(QStringLiteral("korrin-threads"));
  chipScroll->setFrameShape(QFrame::NoFrame);
  // Both scroll bars are off because renderResults fixes the height to exactly one row of chips,
  // and a bar would cover part of it.
  chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll->setWidgetResizable(true);
  auto* chipHost = new QWidget(chipScroll);
  chips_ = new QHBoxLayout(chipHost);
  chips_->setContentsMargins(Metrics::large, Metrics::compact, Metrics::large, Metrics::compact);
  chips_->setSpacing(Metrics::compact);
  chipScroll->setWidget(chipHost);
  chipsArea_ = chipScroll;
  resultsColumn->addWidget(chipScroll);
  chipsDivider_ = makeDivider(results_);
  resultsColumn->addWidget(chipsDivider_);
  graphArea_ = new QVBoxLayout();
  graphArea_->setContentsMargins(Metrics::noMargins);
  // The stretch gives the graph the height left over by the header, mode bar and chips. The layout
  // stays empty until renderResults adds the first graph.
  resultsColumn->addLayout(graphArea_, 1);
  faces_->addWidget(results_);

  // Finished face: nothing captured.
  noSamples_ = new QWidget(faces_);
  noSamples_->setObjectName(QStringLiteral("korrin-no-samples"));
  auto* emptyColumn = new QVBoxLayout(noSamples_);
  emptyColumn->setSpacing(Metrics::large);
  emptyColumn->addStretch(1);
  emptyColumn->addWidget(symbolLabel("questionmark.circle", 32, color(ColorRole::secondaryText, this), noSamples_));
  QLabel* none = makeLabel(tr("No samples captured"), AppFont::headline(), std::nullopt, noSamples_);
  none->setAlignment(Qt::AlignCenter);
  emptyColumn->addWidget(none);
  auto* again = new QPushButton(tr("Try Again"), noSamples_);
  again->setObjectName(QStringLiteral("korrin-try-again"));
  setAppFont(again, AppFont::body());
  emptyColumn->addWidget(again, 0, Qt::AlignHCenter);
  emptyColumn->addStretch(1);
  faces_->addWidget(noSamples_);

  // Start, stop and reset go straight to the profiler. None of these handlers switches the face;
  // that follows from the phase, in renderFace.
  connect(start, &QPushButton::clicked, this, [this] { model_->profiler().start(); });
  connect(stop, &QPushButton::clicked, this, [this] { model_->profiler().stop(); });
  connect(reset_, &QPushButton::clicked, this, [this] { model_->profiler().reset(); });
  connect(again, &QPushButton::clicked, this, [this] { model_->profiler().reset(); });
  connect(autoStart_, &QCheckBox::toggled, this, [this](bool on) { model_->setAutoStartOnLaunch(on); });
  connect(save_, &QPushButton::clicked, this, [this] { saveToFiles(); });
  // The button is disabled while there is no export file, and the URL is tested again here so that
  // nothing is dereferenced when it is empty.
  connect(share_, &QPushButton::clicked, this, [this] {
    if (const auto& url = model_->exportURL.peek()) env_.reveal(*url);
  });

  // Each render function is paired with the widget it fills and reads its observed values with
  // get(), while code outside rendering mostly uses peek(). A new value that should refresh a face
  // has to be read inside the matching function.
  platform::observeRendering(faces_, [this] { renderFace(); });
  platform::observeRendering(savedRunsHost_, [this] { renderSavedRuns(); });
  platform::observeRendering(running, [this] { renderRunning(); });
  platform::observeRendering(results_, [this] { renderResults(); });
  platform::observeRendering(header, [this] { renderExportState(); });
  // Set last because Qt can deliver a palette change while the constructor is still running, when
  // the buttons and layouts that changeEvent touches may not exist yet.
  built_ = true;
}

KorrinView::~KorrinView() = default;

// The palette is not one of the observed values, so the render functions are called by hand.
// renderResults recolours segments and chips but keeps the graph, because neither its identity nor
// its run has changed.
void KorrinView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The chips, rows and symbols take their colours from the palette when they are built.
  if (event->type() == QEvent::PaletteChange && built_) {
    paintHeaderIcons();
    renderSavedRuns();
    renderResults();
  }
}

void KorrinView::paintHeaderIcons() {
  // In the palette's text colour; the icons grey themselves while their buttons are disabled.
  const QColor ink = color(ColorRole::primaryText, this);
  save_->setIcon(Icons::icon("folder.badge.plus", ink));
  share_->setIcon(Icons::icon("square.and.arrow.up", ink));
  reset_->setIcon(Icons::icon("arrow.counterclockwise", ink));
}

// Maps the phase to a face index and acts on the change of face. The old index has to be read
// before setCurrentIndex, or arriving and leaving could not be told apart.
void KorrinView::renderFace() {
  const KorrinPhase phase = model_->profiler().phase.get();
  const auto profile = model_->profiler().profile.get();
  const int before = faces_->currentIndex();
  int face = 0;
  switch (phase.kind) {
    case KorrinPhase::Kind::idle: face = 0; break;
    case KorrinPhase::Kind::running: face = 1; break;
    case KorrinPhase::Kind::symbolicating: face = 2; break;
    // A finished phase with no profile, or with one that holds no samples, gets the "No samples
    // captured" face, so index 3 implies a non-empty profile.
    case KorrinPhase::Kind::finished: face = profile && !profile->samples.empty() ? 3 : 4; break;
  }
  faces_->setCurrentIndex(face);
  // Leaving the results makes the model forget which run it prepared, so coming back prepares the
  // export again. Going from one run straight to another stays on face 3: resultsHidden is not
  // called, and resultsShown gets the new profile.
  if (face != 3 && before == 3) model_->resultsHidden();
  if (face == 3) model_->resultsShown(profile);
  // The idle face re-reads the saved runs each time it comes on screen.
  if (face == 0 && (before != 0 || !idleShownOnce_)) {
    idleShownOnce_ = true;
    // Posted so that the reload, which is about the same savedRuns that the idle face renders,
    // does not run inside this render. The task holds its own share of the profiler and never
    // touches the view, so it may run after the view is gone.
    platform::mainExecutor().post([profiler = env_.profiler] { profiler->reloadSavedRuns(); });
  }
}

// Rebuilds the whole list each time instead of matching rows to runs. With no runs the host is
// hidden, which takes away the heading, the note and "Clear All" together.
void KorrinView::renderSavedRuns() {
  clearLayout(savedRuns_);
  const auto& runs = model_->profiler().savedRuns.get();
  savedRunsHost_->setVisible(!runs.empty());
  if (runs.empty()) return;
  auto* head = new QHBoxLayout();
  head->addWidget(makeLabel(tr("Saved Runs"), AppFont::headline(), std::nullopt, savedRunsHost_));
  head->addStretch(1);
  auto* clearAll = new QPushButton(tr("Clear All"), savedRunsHost_);
  clearAll->setObjectName(QStringLiteral("korrin-clear-saved"));
  clearAll->setFlat(true);
  setAppFont(clearAll, AppFont::caption());
  setTextRole(clearAll, ColorRole::destructive);
  connect(clearAll, &QPushButton::clicked, this, [this] { model_->profiler().clearSavedRuns(); });
  head->addWidget(clearAll);
  savedRuns_->addLayout(head);
  for (const auto& run : runs) {
    auto* row = new RowButton(savedRunsHost_);
    row->setObjectName(QStringLiteral("korrin-saved-run-") + qs(run.id));
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(Metrics::small, Metrics::small, Metrics::small, Metrics::small);
    line->setSpacing(Metrics::medium);
    const auto badge = KorrinScreenModel::runBadge(run);
    // Only a recovered run gets its own symbol. Live and ordinary runs share the flame and are
    // told apart by the tag below, which an ordinary run does not have.
    line->addWidget(badge == KorrinScreenModel::RunBadge::recovered
                        ? symbolLabel("exclamationmark.arrow.circlepath", 18, FixedColor::statusOrange, row)
                        : symbolLabel("flame.fill", 18, color(ColorRole::secondaryText, this), row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(Metrics::tight);
    auto* top = new QHBoxLayout();
    top->setSpacing(Metrics::snug);
    top->addWidget(makeLabel(qs(KorrinScreenModel::runStartText(run)), semibold(AppFont::subheadline()),
                             ColorRole::primaryText, row));
    if (badge == KorrinScreenModel::RunBadge::recovered) {
      QLabel* tag = makeLabel(tr("recovered"), AppFont::caption2().withWeight(AppFont::Weight::bold), std::nullopt, row);
      tag->setObjectName(QStringLiteral("korrin-badge-recovered"));
      QColor fill = FixedColor::statusOrange;
      fill.setAlphaF(0.2f);
      tag->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 7px; padding: 1px 5px; }")
                             .arg(cssColor(FixedColor::diagnosticsOrange), cssColor(fill)));
      top->addWidget(tag);
    } else if (badge == KorrinScreenModel::RunBadge::live) {
      QLabel* tag = makeLabel(tr("live"), AppFont::caption2().withWeight(AppFont::Weight::bold), ColorRole::secondaryText, row);
      tag->setObjectName(QStringLiteral("korrin-badge-live"));
      top->addWidget(tag);
    }
    top->addStretch(1);
    texts->addLayout(top);
    texts->addWidget(makeLabel(qs(KorrinScreenModel::runDetailText(run)), AppFont::caption(), ColorRole::secondaryText, row));
    line->addLayout(texts, 1);
    line->addWidget(symbolLabel("chevron.right", 12, color(ColorRole::tertiaryText, this), row));
    // The run is captured by value: the list behind the loop's reference can be replaced while the
    // row is still on screen, and the click must still act on the run it shows.
    connect(row, &RowButton::clicked, this, [this, run] { model_->profiler().loadSavedRun(run); });
    connect(row, &QWidget::customContextMenuRequested, this, [this, row, run](const QPoint& at) {
      QMenu menu(row);
      QAction* remove = menu.addAction(Icons::icon("trash"), tr("Delete"));
      remove->setObjectName(QStringLiteral("korrin-saved-run-delete"));
      // exec waits until the menu closes and returns null when it is dismissed. Null never equals
      // the delete action, so clicking elsewhere deletes nothing.
      if (menu.exec(row->mapToGlobal(at)) == remove) model_->profiler().deleteSavedRun(run);
    });
    savedRuns_->addWidget(row);
  }
  QLabel* note = makeLabel(tr("Finished and auto-recovered runs are kept on disk across launches. A run left incomplete "
                              "by a crash or launch hang shows as \u201crecovered\u201d."),
                           AppFont::caption(), ColorRole::secondaryText, savedRunsHost_);
  note->setWordWrap(true);
  savedRuns_->addWidget(note);
}

// Both values are read before the early return, so the function reads the same set in each phase.
// Elapsed and total are used only while running.
void KorrinView::renderRunning() {
  const KorrinPhase phase = model_->profiler().phase.get();
  const std::int64_t count = model_->profiler().liveSampleCount.get();
  if (phase.kind != KorrinPhase::Kind::running) return;
  ring_->set(KorrinScreenModel::countdown(phase.elapsed, phase.total));
  liveCount_->setText(qs(KorrinScreenModel::liveCountText(count)));
}

// Fills the header, mode bar, chips and graph from the profile, the mode and the chosen thread.
// All three are read before the early return. With nothing to show it leaves the old contents
// alone, as renderFace has another face up then.
void KorrinView::renderResults() {
  const auto profile = model_->profiler().profile.get();
  const KorrinViewMode mode = model_->viewMode.get();
  const auto selected = model_->selectedThread.get();
  if (!profile || profile->samples.empty()) return;
  samplesLine_->setText(qs(KorrinScreenModel::headerSamplesText(*profile)));
  threadsLine_->setText(qs(KorrinScreenModel::headerThreadsText(*profile)));
  // The chosen segment in the accent fill, so it reads as chosen in both palettes.
  for (auto* segment : modeBar_->findChildren<QPushButton*>()) {
    // A segment is recognised by its label, which the constructor set to the raw value. The raw
    // values must differ from each other, and the label must not be translated on its own, or no
    // segment would match.
    const bool on = segment->text() == qs(KorrinScreenModel::rawValue(mode));
    segment->setChecked(on);
    segment->setStyleSheet(on ? QStringLiteral("QPushButton { color: %2; background: %1; border: 1px solid %1; "
                                               "border-radius: 4px; padding: 3px; }")
                                    .arg(cssColor(color(ColorRole::accent, this)), cssColor(color(ColorRole::onTint, this)))
                              : QString());
  }
  // The all-threads graph covers every thread at once, so the thread chooser and its divider have
  // no use there and are hidden.
  const bool chooser = mode != KorrinViewMode::allThreads;
  chipsArea_->setVisible(chooser);
  chipsDivider_->setVisible(chooser);
  // The chosen thread is passed through the model's rule rather than used directly. The result can
  // be empty; then no chip is marked, and the time order graph gets no cells.
  const auto shown = KorrinScreenModel::shownThread(*profile, selected);
  clearLayout(chips_);
  for (std::uint64_t thread : profile->threadIDs()) {
    auto* chip = new QPushButton(qs(profile->displayName(thread)), chipsArea_);
    chip->setObjectName(QStringLiteral("korrin-thread-%1").arg(thread));
    chip->setFlat(true);
    chip->setCheckable(true);
    const bool on = shown && *shown == thread;
    chip->setChecked(on);
    setAppFont(chip, AppFont::caption());
    QColor off = color(ColorRole::secondaryText, this);
    off.setAlphaF(0.15f);
    chip->setStyleSheet(QStringLiteral("QPushButton { padding: 5px 10px; border-radius: 11px; border: none; color: %1; background: %2; }")
                            .arg(cssColor(on ? color(ColorRole::onTint, this) : color(ColorRole::primaryText, this)),
                                 cssColor(on ? color(ColorRole::accent, this) : off)));
    connect(chip, &QPushButton::clicked, this, [this, thread] { model_->selectedThread.set(thread); });
    chips_->addWidget(chip);
  }
  chips_->addStretch(1);
  int chipHeight = 0;
  // The search is recursive, which it has to be: adding a chip to the layout moves it under the
  // host widget inside the scroll area. ensurePolished applies the style sheet first, so the size
  // hint includes the chip's padding.
  for (auto* chip : chipsArea_->findChildren<QPushButton*>()) {
    chip->ensurePolished();
    chipHeight = std::max(chipHeight, chip->sizeHint().height());
  }
  // One row of chips plus the layout's margins: a tallest chip of 26 with margins of 8 and 8 gives
  // 42. With no chips only the margins remain.
  chipsArea_->setFixedHeight(chipHeight + chips_->contentsMargins().top() + chips_->contentsMargins().bottom());
  // The graph keeps its own state while its identity (thread and mode) and run stay the same.
  const std::string identity = model_->graphIdentity(*profile);
  // The run is compared as well as the identity, because two runs can contain the same thread
  // number and so yield the same identity. Choosing the thread already shown, or a palette change,
  // stops here, after the chips have been redrawn.
  if (graph_ && identity == graphIdentity_ && graphProfile_ == profile) return;
  // Deleting a null graph_ on the first pass does nothing. Later, the widget's destructor takes it
  // out of its parent and layout, so the new graph is alone in graphArea_.
  delete graph_;
  graphIdentity_ = identity;
  // Holding the profile keeps that run alive while its graph is up, so a new run cannot appear at
  // the same address and be taken for the old one.
  graphProfile_ = profile;
  if (mode == KorrinViewMode::timeOrder) {
    graph_ = new TimelineGraphView(shown ? KorrinKit::timeCells(*profile, *shown) : std::vector<KorrinKit::KorrinTimeCell>{},
                                   profile->duration, profile->sampleRateHz, results_);
  } else {
    // An empty thread asks for the tree over all threads. The all-threads mode passes it on
    // purpose, whatever chip was chosen before.
    std::shared_ptr<const KorrinKit::FlameNode> tree =
        KorrinKit::flameTree(*profile, mode == KorrinViewMode::allThreads ? std::nullopt : shown);
    graph_ = new FlameGraphView(std::move(tree), results_);
  }
  graph_->setObjectName(qs(identity));
  graphArea_->addWidget(graph_);
}

// Saving needs only the encoded bytes, while showing the file needs the written URL, so the two
// buttons can become enabled at different moments.
void KorrinView::renderExportState() {
  const bool ready = model_->exportData.get() != nullptr;
  const bool hasURL = model_->exportURL.get().has_value();
  const auto& error = model_->exportError.get();
  save_->setEnabled(ready);
  share_->setEnabled(hasURL);
  // The share button's object name changes with its state, so code that looks it up by name finds
  // only the name that fits the moment.
  share_->setObjectName(hasURL ? QStringLiteral("korrin-share") : QStringLiteral("korrin-share-pending"));
  // alertShown_ is set before the task is posted, not when the box opens, so another render in
  // between cannot queue a second box for the same error.
  if (error && !alertShown_) {
    alertShown_ = true;
    // The box opens after this render has ended. The view may be destroyed before the task runs,
    // hence the guard, which turns null by itself and is tested before the view is used.
    platform::mainExecutor().post([this, guard = QPointer<KorrinView>(this)] {
      if (guard) showExportError();
    });
  }
}

void KorrinView::showExportError() {
  // The error is read again when the box opens, and may have been cleared since the task was
  // posted; the fallback then gives an empty text instead of reading an empty optional.
  const auto error = model_->exportError.peek();
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Export failed"), qs(error.value_or(std::string())),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("korrin-export-failed"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // Runs however the box is closed. The flag is cleared before the error, so once the error is
  // gone the next one can raise its own box.
  connect(box, &QMessageBox::finished, this, [this] {
    alertShown_ = false;
    model_->dismissExportError();
  });
  box->open();
}

// Does nothing without both a profile, which supplies the suggested file name, and finished export
// bytes. The dialog opens without blocking, so the saving happens later in its handler.
void KorrinView::saveToFiles() {
  const auto profile = model_->profiler().profile.peek();
  if (!profile || !model_->exportData.peek()) return;
  auto* dialog = new QFileDialog(this, tr("Save to Files"), FileDialogFolder::folder(), tr("JSON (*.json)"));
  dialog->setObjectName(QStringLiteral("korrin-save-panel"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("json"));
  dialog->selectFile(qs(KorrinKit::SpeedscopeExport::fileName(*profile)));
  // fileSelected comes only when the user accepts, so cancelling writes nothing and leaves the
  // remembered folder as it was. A failed write sets exportError, and renderExportState then shows
  // it.
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
    FileDialogFolder::chosen(path);
    model_->saveExport(std::filesystem::path(path.toStdString()));
  });
  dialog->open();
}

}  // namespace orvek

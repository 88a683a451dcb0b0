/*
 * Keeps a small floating capsule in step with a recorder and carries its buttons' commands back to
 * it. An observation on the recorder's phase makes, places, shows or hides the window, while a
 * second one, inside the view, redraws the status and buttons from the same recorder, so neither
 * side tells the other about phases. Size travels outwards: each render of the view reports its
 * size and the window refits around its bottom centre. That same point is what window moves write
 * to the user defaults and what the next placement reads back, so saving, resizing and placing
 * must agree on it.
 */
#include "App/Recording/Panel/RecordingPanel.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QShowEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "App/Composer/ComposerRecordingViews.h"
#include "App/Composer/ComposerStatusViews.h"
#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Look/PulsingDot.h"
#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "Platform/Widgets/WindowShape.h"
#include "App/Look/Icons.h"
#include "App/Look/ComposerTextView.h"
#include "App/Look/LineField.h"
#include "Platform/Cancellation.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

// %g drops trailing zeros and keeps six significant digits: the point (960.5, 1052) becomes
// "{960.5, 1052}". Two such numbers with the punctuation stay well within the 64 bytes.
std::string recordingPanelOriginText(QPointF point) {
  char text[64];
  std::snprintf(text, sizeof text, "{%g, %g}", point.x(), point.y());
  return text;
}

// Reads the text back with sscanf, which needs a terminated string, hence the copy of the view.
// All three conversions must succeed, the third being the closing brace, so "{960, 1052" gives
// none. Blanks around the numbers are accepted.
std::optional<QPointF> recordingPanelOrigin(std::string_view text) {
  double x = 0, y = 0;
  char end = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), " {%lf ,%lf %c", &x, &y, &end) != 3 || end != '}') return std::nullopt;
  // %lf also reads "inf" and "nan", which would make every later comparison with a screen
  // meaningless.
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return QPointF(x, y);
}

// Tries three answers in order: the saved spot, the usual spot at the bottom, then a search
// upwards from there. A saved spot that fits is returned before keepClear is looked at, so the
// user's own choice may cover controls.
std::optional<QPoint> recordingPanelPlacement(QSize size, std::optional<QPointF> saved, const std::vector<QRect>& screens,
                                              std::optional<QRect> preferred, const std::vector<QRect>& keepClear) {
  if (saved) {
    // Turns the saved bottom centre into a top left corner. For a 400 x 48 panel saved at (960,
    // 1052) that is (760, 1004). The point does not depend on the width, so a panel of another
    // width comes back centred on the same place.
    const QRectF candidate(saved->x() - 0.5 * size.width(), saved->y() - size.height(), size.width(), size.height());
    for (const QRect& screen : screens) {
      // The whole panel has to fit in a single screen's area; one that straddles two screens, or
      // whose screen is gone, falls through to the usual spot.
      if (QRectF(screen).contains(candidate)) return candidate.topLeft().toPoint();
    }
  }
  std::optional<QRect> area = preferred;
  if (!area && !screens.empty()) area = screens.front();
  if (!area) return std::nullopt;
  const double x = area->x() + area->width() / 2.0 - 0.5 * size.width();
  // Uses y plus height because QRect::bottom() is one less than that. In an area of 1920 x 1080 at
  // the origin, a 400 x 48 panel gets bottom 1052 and so the spot (760, 1004).
  const double bottom = area->y() + area->height() - 28;
  const QPoint spot(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(bottom - size.height())));
  auto clear = [&](const QPoint& at) {
    // The panel is grown by 6 px on each side before the test, so a control that is merely very
    // close counts as covered too.
    const QRect frame = QRect(at, size).adjusted(-6, -6, 6, 6);
    return std::none_of(keepClear.begin(), keepClear.end(), [&](const QRect& r) { return r.intersects(frame); });
  };
  if (clear(spot)) return spot;
  // Upwards from the usual spot, in the middle, then beside the middle, then at either edge of the area.
  const int margin = 16;
  // For a 400 px panel in a 1920 px wide area these are 760, 344, 1176, 16 and 1504. The order is
  // the preference within one row.
  const int xs[] = {spot.x(), spot.x() - size.width() - margin, spot.x() + size.width() + margin,
                    area->x() + margin, area->x() + area->width() - margin - size.width()};
  // Rows go up in steps of 8 px and stop 16 px below the top of the area, so the lowest free row
  // wins, even if a higher one is free in the middle.
  for (int y = spot.y(); y >= area->y() + margin; y -= 8) {
    for (int at : xs) {
      const QPoint candidate(at, y);
      // Positions beside the middle can stick out of a narrow area, so containment is tested for
      // each candidate as well.
      if (area->contains(QRect(candidate, size)) && clear(candidate)) return candidate;
    }
  }
  // With no free place the panel covers a control rather than staying unplaced.
  return spot;
}

std::string recordingPanelStoppedText(const ComposerRecording& recording) {
  return recordingDurationText(std::round(recording.info.duration.value_or(0))) + " recorded";
}

namespace {

// Shared by the view's fixed height, the window's first size and the size reported after each
// render; these must stay equal for the capsule to fill its window.
constexpr int kPanelHeight = 48;

// A round icon button: the symbol in a 32 px circle that lights up under the pointer.
QToolButton* panelIconButton(const char* symbol, const QColor& tint, const QString& help, const char* id,
                             QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(id));
  button->setToolTip(help);
  button->setAccessibleName(help);
  button->setAutoRaise(true);
  button->setFixedSize(32, 32);
  button->setIconSize(QSize(16, 16));
  button->setIcon(Icons::icon(symbol, tint));
  button->setCursor(Qt::PointingHandCursor);
  // The 16 px radius is half the fixed 32 px side, which makes the hover fill a circle; change the
  // two together.
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 16px; background: transparent; }"
                                       "QToolButton:hover { background: %1; }"
                                       "QToolButton:focus { border: 1px solid %2; }")
                            .arg(cssColor(color(ColorRole::onTint, false, 36 / 255.0)), cssColor(color(ColorRole::onTint, false, 120 / 255.0))));
  return button;
}

// A text button with round ends: the radius of 15 px is half the fixed height of 30. Its width is
// left to the title and the padding, so callers that need a steady width must fix it themselves.
QPushButton* capsuleButton(const QString& title, const QColor& fill, const char* id, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(QString::fromLatin1(id));
  button->setFixedHeight(30);
  button->setCursor(Qt::PointingHandCursor);
  setAppFont(button, AppFont::body().withWeight(AppFont::Weight::semibold));
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 15px;"
                                       " padding: 0px 12px; }"
                                       "QPushButton:focus { border: 1px solid %2; }")
                            .arg(cssColor(fill), cssColor(color(ColorRole::onTint, false))));
  return button;
}

// The panel's window: frameless, above the others, never activating the app; it reports its moves.
class PanelWindow : public QWidget {
 public:
  // Has no parent, so it is a top-level window that its creator must delete. The callback runs on
  // every move event, whether the user or the code moved the window.
  explicit PanelWindow(std::function<void()> moved)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
        moved_(std::move(moved)) {
    setObjectName(QStringLiteral("recording-panel"));
    setWindowTitle(QStringLiteral("Recording"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // The corner radius follows the current height, so the shape is set on show and again on each
    // resize.
    platform::shapeRoundedWindow(this, height() / 2.0);
  }
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    if (moved_) moved_();
  }
  // However the size changes (the content's layout or a fit), the horizontal centre and the bottom edge stay.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The capsule's ends: cut out where the desktop would show the transparent corners black.
    platform::shapeRoundedWindow(this, height() / 2.0);
    const QSize old = event->oldSize();
    // The first resize has no valid old size, and there is no earlier position to hold on to.
    if (!old.isValid() || old.isEmpty()) return;
    const QSize now = event->size();
    // Going from 360 to 300 px wide at x 780 moves the window to x 810, so the centre stays at
    // 960. The move raises a move event in turn, which reports the new position.
    move(x() + (old.width() - now.width()) / 2, y() + old.height() - now.height());
  }

 private:
  std::function<void()> moved_;
};

}  // namespace

// ---- View ----

RecordingPanelView::RecordingPanelView(ComposerRecorder& recorder, std::function<void()> showChat, QWidget* parent)
    : QWidget(parent), recorder_(recorder), showChat_(std::move(showChat)) {
  setObjectName(QStringLiteral("recording-panel-view"));
  setAccessibleName(QStringLiteral("Recording"));
  setFixedHeight(kPanelHeight);
  // The panel is always dark, whatever the app's scheme.
  setPalette(paletteFor(ColorScheme::dark));
  setAutoFillBackground(false);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::large, Metrics::none, Metrics::compact, Metrics::none);
  row->setSpacing(Metrics::medium);
  auto* status = new QWidget(this);
  status->setObjectName(QStringLiteral("recording-panel-status"));
  status->setMinimumWidth(118);
  auto* statusRow = new QHBoxLayout(status);
  statusRow->setContentsMargins(Metrics::noMargins);
  statusRow->setSpacing(Metrics::compact);
  // Sets the four status members, which are null until here; the row below and render() both rely
  // on them.
  makeRecordingStatus(status, 9, QStringLiteral("recording-panel-dot"), QStringLiteral("recording-panel-time"),
                      AppFont::body().monospacedDigits(), ColorRole::primaryText, {spinner_, symbol_, dot_, time_});
  waveform_ = new RecordingWaveformView(recorder_, status);
  status_ = new QLabel(status);
  setAppFont(status_, AppFont::body().monospacedDigits());
  setTextRole(status_, ColorRole::secondaryText);
  statusRow->addWidget(spinner_);
  statusRow->addWidget(symbol_);
  statusRow->addWidget(time_);
  statusRow->addWidget(waveform_);
  statusRow->addWidget(status_);
  statusRow->addStretch(1);
  auto* divider = new RoleFill(ColorRole::separator, 1.0, this);
  divider->setFixedSize(1, 22);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(Metrics::tight);
  const QColor white = color(ColorRole::onTint, this);
  pause_ = panelIconButton("pause.fill", white, QStringLiteral("Pause recording"), "recording-panel-pause", this);
  discard_ = panelIconButton("trash", white, QStringLiteral("Discard the recording"), "recording-panel-discard", this);
  confirm_ = capsuleButton(QStringLiteral("Discard"), color(ColorRole::destructive, this), "recording-panel-discard-confirm",
                           this);
  confirm_->setToolTip(QStringLiteral("Delete the recording"));
  send_ = capsuleButton(QStringLiteral("Send"), color(ColorRole::accent, this), "recording-panel-send", this);
  send_->setIcon(Icons::icon("arrow.up", white));
  // Right-to-left layout puts the arrow after the word.
  send_->setLayoutDirection(Qt::RightToLeft);
  showChatButton_ = panelIconButton("macwindow", white, QStringLiteral("Show the chat it's for"),
                                    "recording-panel-show-chat", this);
  // Every state keeps the same width and every button its place: the status part is as wide as its widest text,
  // a hidden button keeps its room, the trash button and its confirmation share one slot, and "Send" is as wide as
  // "Retry".
  auto* discardSlot = new QWidget(this);
  auto* discardLayout = new QHBoxLayout(discardSlot);
  discardLayout->setContentsMargins(Metrics::noMargins);
  discardLayout->setSpacing(Metrics::none);
  discardLayout->addWidget(discard_, 0, Qt::AlignCenter);
  discardLayout->addWidget(confirm_, 0, Qt::AlignCenter);
  // Only one of the two buttons shows at a time, so a slot as wide as the wider one keeps the
  // neighbours still when they swap.
  discardSlot->setFixedSize(std::max(discard_->width(), confirm_->sizeHint().width()), 32);
  // The size hint depends on the current text and icon, so "Retry" is set briefly to measure it,
  // after the icon is in place, and "Send" is put back.
  send_->setText(QStringLiteral("Retry"));
  const int retryWidth = send_->sizeHint().width();
  send_->setText(QStringLiteral("Send"));
  send_->setFixedWidth(std::max(send_->sizeHint().width(), retryWidth));
  for (QWidget* w : {static_cast<QWidget*>(pause_), discardSlot, static_cast<QWidget*>(send_),
                     static_cast<QWidget*>(showChatButton_)}) {
    QSizePolicy policy = w->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
    buttons->addWidget(w);
  }
  {
    // Measured only after the fonts are set above. The digits are monospaced, so "00:00" stands
    // for any time with as many digits.
    const QFontMetrics metrics(status_->font());
    int widest = 0;
    for (const char* text : {"Saving…", "Uploading…", "Sending…", "Not sent", "Paused", "00:00 recorded"}) {
      widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(text)));
    }
    // Recording: the dot, the time and the level meter side by side.
    const int live = 9 + statusRow->spacing() + QFontMetrics(time_->font()).horizontalAdvance(QStringLiteral("00:00")) +
                     statusRow->spacing() + waveform_->sizeHint().width();
    // Paused: the symbol, the time and "Paused"; stopped or sending: the spinner or a symbol and its text.
    const int paused = 14 + statusRow->spacing() + QFontMetrics(time_->font()).horizontalAdvance(QStringLiteral("00:00")) +
                       statusRow->spacing() + metrics.horizontalAdvance(QStringLiteral("Paused"));
    // The widest of the states wins, with 118 px as the floor and 4 px to spare.
    status->setFixedWidth(std::max({118, live, paused, 14 + statusRow->spacing() + widest}) + 4);
  }
  row->addWidget(status);
  row->addWidget(divider);
  row->addLayout(buttons);

  connect(pause_, &QToolButton::clicked, this, [this] { recorder_.togglePause(); });
  connect(discard_, &QToolButton::clicked, this, [this] { setConfirming(true); });
  connect(confirm_, &QPushButton::clicked, this, [this] {
    // Puts the trash button back at once, without waiting for the discard to finish.
    setConfirming(false);
    tasks_.start([this]() -> QCoro::Task<void> { co_await recorder_.discardCurrent(); });
  });
  connect(send_, &QPushButton::clicked, this, [this] {
    // The owning composer sends; without one open, its conversation comes forward instead.
    if (!recorder_.sendThroughOwner() && showChat_) showChat_();
  });
  connect(showChatButton_, &QToolButton::clicked, this, [this] {
    if (showChat_) showChat_();
  });
  // Comes last because render() uses every widget made above.
  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
}

// Drops the previous timer's handle before starting another, so at most one is held. The timeout
// resets the flag and renders directly instead of calling this method, which would replace the
// handle of the task that is still running.
void RecordingPanelView::setConfirming(bool confirming) {
  confirming_ = confirming;
  confirmTimer_ = {};
  if (confirming) {
    // An unanswered confirmation gives way to the trash button again after 3 s.
    confirmTimer_ = tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
      co_await platform::sleep(platform::seconds(3), token);
      confirming_ = false;
      render();
    });
  }
  render();
}

// Refreshes only the time text, not the whole view. The handle is kept so that render() can tell
// whether a ticker is still running.
void RecordingPanelView::tick() { ticker_ = startRecordingTicker(tasks_, recorder_, [this] { renderTime(); }); }

void RecordingPanelView::renderTime() {
  time_->setText(QString::fromStdString(recordingDurationText(recorder_.elapsedSeconds())));
}

// Sets every control from the recorder's current state, whatever was shown before, so a change of
// phase needs no code of its own. Anything a phase leaves empty in the switch ends up hidden or
// blank below.
void RecordingPanelView::render() {
  using Phase = ComposerRecorder::Phase;
  const Phase phase = recorder_.phase.get();
  const bool paused = recorder_.pausedAt.get().has_value();
  const auto made = recorder_.recording.get();
  const auto error = recorder_.sendError.get();
  const QColor secondary = color(ColorRole::secondaryText, this);
  QPixmap symbol;
  QString text;
  QString tip;
  switch (phase) {
    case Phase::recording:
      if (paused) {
        symbol = Icons::pixmap("pause.fill", 14, secondary);
        text = QStringLiteral("Paused");
      }
      break;
    case Phase::stopping:
      text = QStringLiteral("Saving…");
      break;
    case Phase::stopped:
      // A failed send leaves the recorder in the stopped phase; only the error tells it from a
      // recording not sent yet. The full message goes in the tooltip, as the status part has a
      // fixed width.
      if (error) {
        symbol = Icons::pixmap("exclamationmark.triangle.fill", 14, color(ColorRole::warning, this));
        text = QStringLiteral("Not sent");
        tip = QString::fromStdString(*error);
      } else {
        symbol = Icons::pixmap("waveform", 14, secondary);
        if (made) text = QString::fromStdString(recordingPanelStoppedText(*made));
      }
      break;
    case Phase::sending:
      // An uploaded path means the file has already gone up and only the message remains to be
      // sent.
      text = made && made->uploadedPath ? QStringLiteral("Sending…") : QStringLiteral("Uploading…");
      break;
    case Phase::starting:
    case Phase::idle:
      break;
  }
  spinner_->setVisible(phase == Phase::stopping || phase == Phase::sending);
  const bool live = phase == Phase::recording && !paused;
  symbol_->setPixmap(symbol);
  // While recording runs there is no pixmap, yet the label stays on show together with the dot.
  symbol_->setVisible(live || !symbol.isNull());
  dot_->setVisible(live);
  time_->setVisible(phase == Phase::recording);
  waveform_->setVisible(phase == Phase::recording && !paused);
  status_->setText(text);
  status_->setToolTip(plainToolTip(tip));
  status_->setVisible(!text.isEmpty());
  const bool recording = phase == Phase::recording;
  const bool stopped = phase == Phase::stopped;
  // The confirmation lasts only while a discard control is on show.
  if (!recording && !stopped && confirming_) {
    // Pressing the trash button and then "Send" within 3 s gets here. Without the reset, a return
    // to the stopped phase could show the confirmation where the trash button belongs.
    confirming_ = false;
    confirmTimer_ = {};
  }
  pause_->setVisible(recording);
  // The object name changes with the state, so a lookup by name finds this button only under the
  // name that fits.
  pause_->setObjectName(paused ? QStringLiteral("recording-panel-resume") : QStringLiteral("recording-panel-pause"));
  pause_->setIcon(paused ? Icons::icon("record.circle", recordingRed()) : Icons::icon("pause.fill", color(ColorRole::onTint, this)));
  pause_->setToolTip(paused ? QStringLiteral("Resume recording") : QStringLiteral("Pause recording"));
  pause_->setAccessibleName(pause_->toolTip());
  discard_->setVisible((recording || stopped) && !confirming_);
  confirm_->setVisible((recording || stopped) && confirming_);
  send_->setVisible(recording || stopped);
  send_->setText(stopped && error ? QStringLiteral("Retry") : QStringLiteral("Send"));
  send_->setToolTip(recording ? QStringLiteral("Stop recording and send it to Drevan")
                              : QStringLiteral("Send the recording to Drevan"));
  const auto vm = made ? made->info.vmName : std::nullopt;
  showChatButton_->setToolTip(vm ? QStringLiteral("Show the chat it's for (%1)").arg(QString::fromStdString(*vm))
                                 : QStringLiteral("Show the chat it's for"));
  showChatButton_->setAccessibleName(showChatButton_->toolTip());
  renderTime();
  // Render runs often, so a ticker is started only when none is active; resuming after a pause
  // comes through here too and starts one if the last has ended.
  if (recording && !paused && (!ticker_.isValid() || ticker_.isFinished())) tick();
  adjustSize();
  // Still empty during the first render, which runs before the owner can set it.
  if (resized) resized(QSize(sizeHint().width(), kPanelHeight));
}

void RecordingPanelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The inset is half the 0.5 px pen, which keeps the whole stroke inside the widget. At 48 px
  // high the outline is 47.5 and the radius 23.75.
  const QRectF outline = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  const double radius = outline.height() / 2;
  p.setPen(QPen(color(ColorRole::onTint, palette(), 31 / 255.0), 0.5));
  p.setBrush(color(ColorRole::hudBackground, palette(), 235 / 255.0));
  p.drawRoundedRect(outline, radius, radius);
}

void RecordingPanelView::mousePressEvent(QMouseEvent* event) {
  // Stores the pointer's distance from the window's corner: a press at (800, 1020) on a window at
  // (760, 1004) gives (40, 16), and dragging to (900, 1000) puts the window at (860, 984). The
  // offset is not cleared on release, so the move handler checks the button as well.
  if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPosition().toPoint() - window()->pos();
  QWidget::mousePressEvent(event);
}

void RecordingPanelView::mouseMoveEvent(QMouseEvent* event) {
  // Dragged by any part of its background.
  if (dragOffset_ && (event->buttons() & Qt::LeftButton)) window()->move(event->globalPosition().toPoint() - *dragOffset_);
  QWidget::mouseMoveEvent(event);
}

// ---- Window ----

namespace {

// Where the controls of a window are on the screen: its buttons, fields, labels and tab bars on show.
std::vector<QRect> windowControls(QWidget* window) {
  std::vector<QRect> out;
  // No window, or a hidden one, gives an empty list, and the placement then has nothing to avoid.
  if (!window || !window->isVisible()) return out;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                         qobject_cast<LineField*>(widget) ||
                         qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QComboBox*>(widget) ||
                         qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
                         qobject_cast<ComposerTextView*>(widget) ||
                         qobject_cast<QTabBar*>(widget) ||
                         (qobject_cast<QLabel*>(widget) && !static_cast<QLabel*>(widget)->text().isEmpty());
    // A child's isVisible() is false as well when one of its parents is hidden, so controls on
    // hidden pages are left out.
    if (!control || !widget->isVisible()) continue;
    // A child's own geometry is relative to its parent, while the placement works in screen
    // coordinates.
    out.emplace_back(widget->mapToGlobal(QPoint(0, 0)), widget->size());
  }
  return out;
}

}  // namespace

// Only stores what it is given; nothing is observed or shown until install(). The recorder,
// defaults and notifications are held by reference and must outlive the panel.
RecordingPanel::RecordingPanel(ComposerRecorder& recorder, platform::UserDefaults& defaults,
                               platform::NotificationCenter& notifications, std::function<void()> showChat,
                               std::function<QScreen*()> activeScreen, std::function<QWidget*()> activeWindow)
    : recorder_(recorder),
      defaults_(defaults),
      notifications_(notifications),
      showChat_(std::move(showChat)),
      activeScreen_(std::move(activeScreen)),
      activeWindow_(std::move(activeWindow)) {}

RecordingPanel::~RecordingPanel() {
  // The observer goes first because the observation that calls update() hangs on it, and update()
  // uses the window. The view is a child of the window and goes with it.
  delete observer_;
  delete window_;
}

void RecordingPanel::install() {
  if (installed_) return;
  installed_ = true;
  // This class is no QObject, so a bare one carries the observation.
  observer_ = new QObject;
  platform::observeRendering(observer_, [this] { update(); });
}

// Places the panel only when it is about to appear, so going from recording to stopping does not
// pull it away from where the user dragged it. The stopped and sending phases leave it as it is,
// shown or hidden.
void RecordingPanel::update() {
  using Phase = ComposerRecorder::Phase;
  switch (recorder_.phase.get()) {
    case Phase::recording:
    case Phase::stopping:
      if (!window_) makePanel();
      if (!window_->isVisible()) {
        place();
        window_->show();
        window_->raise();
      }
      break;
    case Phase::starting:
    case Phase::idle:
      if (window_) window_->hide();
      break;
    case Phase::stopped:
    case Phase::sending:
      break;
  }
}

void RecordingPanel::makePanel() {
  window_ = new PanelWindow([this] { saveOrigin(); });
  auto* layout = new QHBoxLayout(window_);
  layout->setContentsMargins(Metrics::noMargins);
  // The panel is the size of its content and no other: the window manager is told so (its smallest and largest size
  // alike), so a resize from the desktop cannot stretch the capsule into a block.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  view_ = new RecordingPanelView(recorder_, [this] { showChat(); }, window_);
  layout->addWidget(view_);
  const QSize size = view_->sizeHint();
  // The placement centres the panel by the window's size, so the window needs a sensible one
  // before place() runs; 320 px stands in when the hint has no width.
  window_->resize(size.width() > 0 ? size.width() : 320, kPanelHeight);
  // Set after the view is built, so its first render does not ask for a fit while the window is
  // still being put together.
  view_->resized = [this](QSize next) { fit(next); };
}

void RecordingPanel::place() {
  std::vector<QRect> screens;
  for (QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->availableGeometry());
  std::optional<QRect> preferred;
  QScreen* active = activeScreen_ ? activeScreen_() : nullptr;
  // Without an active main window the primary screen is used. The areas are the available ones,
  // which leave out desktop panels and docks where the system reports them.
  if (!active) active = QGuiApplication::primaryScreen();
  if (active) preferred = active->availableGeometry();
  const auto saved = defaults_.stringForKey(kRecordingPanelOriginKey);
  // A stored text that does not parse counts as no saved position.
  const auto at = recordingPanelPlacement(window_->size(), saved ? recordingPanelOrigin(*saved) : std::nullopt, screens,
                                          preferred, windowControls(activeWindow_ ? activeWindow_() : nullptr));
  if (at) window_->move(*at);
}

// The reported size is only checked for being usable; the window takes its actual size from its
// layout.
void RecordingPanel::fit(QSize size) {
  if (!window_ || size.width() <= 0 || size.height() <= 0) return;
  window_->adjustSize();  // the window keeps its centre and bottom edge as it resizes
}

void RecordingPanel::saveOrigin() {
  if (!window_) return;
  const QRect frame = window_->geometry();
  // The reverse of the saved-spot calculation in recordingPanelPlacement(): a frame at x 780, 361
  // px wide, has its centre at 960.5, and halving as a double keeps that half pixel.
  defaults_.set(kRecordingPanelOriginKey,
                recordingPanelOriginText(QPointF(frame.x() + frame.width() / 2.0, frame.y() + frame.height())));
}

// Brings the window forward before posting, so a window the callback creates exists by the time
// the notification goes out. When no tab owns the recording, only the window comes forward.
void RecordingPanel::showChat() {
  if (showChat_) showChat_();
  if (const auto tab = recorder_.activeOwnerTab()) {
    notifications_.post(kShowRecordingTabNotification, nullptr, {{"object", *tab}});
  }
}

}  // namespace orvek

#include "moc_RecordingPanel.cpp"

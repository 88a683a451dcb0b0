/*
 * Builds the composer's recording widgets: the record buttons, the bar that replaces the controls
 * while recording, the row for an unsent recording and the start error's row. The recorder is the
 * state they share: they draw from it inside observeRendering, and clicks go back to it and change
 * the values that are drawn. The running time is the exception, redrawn by a half-second ticker.
 * Where room is short, a text is picked from a list ordered from longest to shortest, and the
 * functions that build these lists must keep that order.
 */
#include "App/Composer/ComposerRecordingViews.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdio>

#include "App/Composer/ComposerStatusViews.h"
#include "App/Composer/Downloads.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/PulsingDot.h"
#include "Platform/Cancellation.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/Desktop.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

QToolButton* roundRecordingButton(const char* symbol, const char* id, const QString& label, int diameter,
                                  QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(id));
  button->setAccessibleName(label);
  button->setToolTip(label);
  button->setAutoRaise(true);
  button->setFixedSize(diameter, diameter);
  // Integer arithmetic: a diameter of 28 gives 84 / 5 = 16, leaving 6 pixels round the symbol.
  button->setIconSize(QSize(diameter * 3 / 5, diameter * 3 / 5));
  button->setIcon(Icons::icon(symbol, color(ColorRole::secondaryText, parent)));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QPushButton* recordingLinkButton(const QString& title, const char* id, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(QString::fromLatin1(id));
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
  setAppFont(button, AppFont::caption());
  setTextRole(button, ColorRole::link);
  button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return button;
}

// "Discard this recording?" with a destructive Discard; true when the user chose it. The question is the body (a
// window manager may cut the title short), the box is wide enough for its title, and Return and Escape keep the
// recording: only Discard itself throws it away.
bool askToDiscardRecording(QWidget* parent) {
  const QString question = QStringLiteral("Discard this recording?");
  QMessageBox box(QMessageBox::Question, question, question, QMessageBox::Cancel, parent);
  QPushButton* confirm = box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
  confirm->setObjectName(QStringLiteral("composer-recording-discard-confirm"));
  box.setDefaultButton(QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  if (auto* cancel = box.button(QMessageBox::Cancel)) cancel->setObjectName(QStringLiteral("composer-recording-discard-cancel"));
  // Room for the title and the window manager's buttons beside it.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const int titleWidth = QFontMetrics(box.font()).horizontalAdvance(question) + 140;
    grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  // exec() runs its own event loop until the box closes, so the recorder can move on behind the
  // question. Closing the box in any way but Discard gives false.
  box.exec();
  return box.clickedButton() == confirm;
}

}  // namespace

std::string recordingDurationText(double seconds) {
  // Negative input counts as 0 and fractions are dropped: 75.9 gives "1:15". Minutes are not split
  // into hours, so 3600 gives "60:00".
  const auto whole = static_cast<long long>(std::floor(std::max(0.0, seconds)));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

// ---- Record button ----

ComposerRecordButtons::ComposerRecordButtons(ComposerRecorder& recorder, ComposerRecordingTarget target,
                                             int diameter, QWidget* parent)
    : QWidget(parent), recorder_(recorder), target_(std::move(target)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::tight);
  voice_ = roundRecordingButton("mic", "composer-record-voice", QStringLiteral("Record voice"), diameter, this);
  screen_ = roundRecordingButton("video", "composer-record-screen", QStringLiteral("Record voice and screen"), diameter,
                                 this);
  layout->addWidget(voice_);
  layout->addWidget(screen_);
  connect(voice_, &QToolButton::clicked, this, [this] { start(ComposerRecordingMode::voice); });
  connect(screen_, &QToolButton::clicked, this, [this] { start(ComposerRecordingMode::screen); });
  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
}

void ComposerRecordButtons::setDisabled(bool disabled) {
  disabled_ = disabled;
  // The flag is no recorder value, so the redraw has to be asked for here.
  render();
}

void ComposerRecordButtons::render() {
  const bool busy = recorder_.isBusy(target_.owner);
  const bool mine = recorder_.isRecording(target_.owner);
  if (mine && !focusAtStart_) {
    // Read before the buttons are disabled below, because Qt takes the focus from a disabled
    // widget. The button found is kept until this conversation stops recording, so later renders
    // do not lose it.
    if (voice_->hasFocus()) focusAtStart_ = voice_;
    if (screen_->hasFocus()) focusAtStart_ = screen_;
  } else if (!mine) {
    focusAtStart_ = nullptr;
  }
  voice_->setEnabled(!disabled_ && !busy && !mine);
  screen_->setEnabled(!disabled_ && !busy && !mine);
  voice_->setToolTip(busy ? QStringLiteral("Recording in another chat")
                          : QStringLiteral("Record your voice — Drevan transcribes it"));
  screen_->setToolTip(busy ? QStringLiteral("Recording in another chat")
                           : QStringLiteral("Record your voice and screen — Drevan transcribes it and sees the screen"));
}

// The target's check runs first and its reason, if any, ends the attempt. Then a target with its
// own start function takes over wholly; otherwise the recorder starts directly. Each wait goes
// through the scope's guard, since the buttons may be gone by the time it ends.
void ComposerRecordButtons::start(ComposerRecordingMode mode) {
  tasks_.start([this, mode]() -> QCoro::Task<void> {
    if (target_.check) {
      auto reason = co_await tasks_.guard(target_.check());
      if (reason) {
        // The owner goes with the error: composerRecordingElements() shows a start error just to
        // the conversation that owns it.
        recorder_.owner.set(target_.owner);
        recorder_.startError.set(ComposerRecorder::StartError{*reason, std::nullopt});
        co_return;
      }
    }
    if (target_.start) {
      co_await tasks_.guard(target_.start(mode));
      co_return;
    }
    co_await tasks_.guard(
        recorder_.startRecording(mode, target_.owner, target_.tab, target_.vmName, target_.conversationID));
  });
}

// The fresh id lets the destructor unregister this sender and no other. The recorder is held by
// reference and must outlive the object.
RecordingSenderRegistration::RecordingSenderRegistration(ComposerRecorder& recorder, ComposerRecorder::Owner owner,
                                                         std::function<void()> send)
    : recorder_(recorder), id_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()) {
  recorder_.registerSender(id_, owner, std::move(send));
}

RecordingSenderRegistration::~RecordingSenderRegistration() { recorder_.unregisterSender(id_); }

// ---- Recording bar ----

QColor recordingRed() { return color(ColorRole::recording, false); }

// The fixed 14 by 14 box holds either a symbol or the pulsing dot, so swapping them does not shift
// the row.
QLabel* recordingSymbolLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(14, 14);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// The dot is a child of the symbol label, centred by hand: a dot 10 wide sits at (14 - 10) / 2 =
// 2. Being a child, it can show only while the label is visible too, and it starts hidden for the
// caller to switch on.
PulsingDot* recordingDot(QLabel* symbol, double diameter, const QString& objectName) {
  auto* dot = new PulsingDot(recordingRed(), diameter, symbol);
  dot->setObjectName(objectName);
  const int side = dot->sizeHint().width();
  dot->setGeometry((symbol->width() - side) / 2, (symbol->height() - side) / 2, side, side);
  dot->hide();
  return dot;
}

// Makes the widgets but adds them to no layout; the caller does that. `into` carries references to
// the caller's members, so assigning to its fields fills those members.
void makeRecordingStatus(QWidget* parent, double dotDiameter, const QString& dotName, const QString& timeName,
                         const AppFont& timeFont, ColorRole timeRole, RecordingStatusParts into) {
  auto* spinner = new SpinnerArcView(parent);
  spinner->setFixedSize(14, 14);
  into.spinner = spinner;
  into.symbol = recordingSymbolLabel(parent);
  into.dot = recordingDot(into.symbol, dotDiameter, dotName);
  into.time = new QLabel(parent);
  into.time->setObjectName(timeName);
  setAppFont(into.time, timeFont);
  setTextRole(into.time, timeRole);
}

platform::TaskHandle<void> startRecordingTicker(platform::TaskScope& tasks, ComposerRecorder& recorder,
                                                std::function<void()> render) {
  // The running time is no observed value: the ticker redraws only the time, on the scheduler's clock.
  return tasks.start([&recorder, render = std::move(render)](platform::CancellationToken token) -> QCoro::Task<void> {
    // The loop ends by itself on a stop or pause. The phase is tested before the sleep, so one
    // last redraw can follow the change. The recorder is held by reference and must outlive the
    // task.
    while (recorder.phase.peek() == ComposerRecorder::Phase::recording && !recorder.pausedAt.peek()) {
      co_await platform::sleep(platform::seconds(0.5), token);
      render();
    }
  });
}

// A voice recording of 75.6 seconds reads "Voice recording (1:16) not sent yet": the stopped
// length is rounded, while the running clock drops fractions. Without a known duration the text
// says "cut off" in its place.
std::string recordingStoppedSummary(const ComposerRecording& recording, const std::optional<std::string>& error) {
  std::string text = recording.info.mode == ComposerRecordingMode::screen ? "Screen recording (" : "Voice recording (";
  text += recording.info.duration ? recordingDurationText(std::round(*recording.info.duration)) : "cut off";
  text += error ? ") not sent: " + *error : ") not sent yet";
  return text;
}

RecordingWaveformView::RecordingWaveformView(ComposerRecorder& recorder, QWidget* parent)
    : QWidget(parent), recorder_(recorder) {
  setObjectName(QStringLiteral("composer-recording-waveform"));
  setAccessibleName(QStringLiteral("Microphone level"));
  setFixedHeight(20);
  platform::observeRendering(static_cast<QWidget*>(this), [this] {
    const auto levels = recorder_.waveform.get();
    // Bars are 2 wide on a pitch of 4 with no gap after the last: 10 levels need 10 * 4 - 2 = 38.
    // No levels would give -2, so the width stays at least 1. sizeHint() and paintEvent() rely on
    // the same pitch.
    setFixedWidth(std::max<int>(1, static_cast<int>(levels.size()) * 4 - 2));
    setAccessibleDescription(QStringLiteral("%1 percent").arg(percent()));
    update();
  });
}

QSize RecordingWaveformView::sizeHint() const {
  return QSize(std::max<int>(1, static_cast<int>(recorder_.waveform.peek().size()) * 4 - 2), 20);
}

// The loudest level held, for the accessible description: a peak of 0.5 gives 50. The empty case
// returns first because max_element would give an end iterator.
int RecordingWaveformView::percent() const {
  const auto& levels = recorder_.waveform.peek();
  if (levels.empty()) return 0;
  return static_cast<int>(*std::max_element(levels.begin(), levels.end()) * 100);
}

void RecordingWaveformView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor faint = recordingRed();
  faint.setAlphaF(0.2f);
  p.fillRect(QRectF(0, height() / 2.0 - 0.5, width(), 1), faint);
  p.setPen(Qt::NoPen);
  p.setBrush(recordingRed());
  const auto& levels = recorder_.waveform.peek();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // A level of 1 draws 18 high; 0.05 would be 0.9 and is raised to 2 so near silence still
    // leaves a mark, and louder peaks stop at the widget's height of 20.
    const double h = std::clamp(static_cast<double>(levels[i]) * 18, 2.0, 20.0);
    p.drawRoundedRect(QRectF(static_cast<double>(i) * 4, (height() - h) / 2, 2, h), 1, 1);
  }
}

RecordingScreenPreviewView::RecordingScreenPreviewView(ComposerRecorder& recorder, QWidget* parent)
    : QWidget(parent), recorder_(recorder) {
  setObjectName(QStringLiteral("composer-recording-screen-preview"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  platform::observeRendering(static_cast<QWidget*>(this), [this] {
    const auto preview = recorder_.screenPreview.get();
    // A buffer holding fewer than width times height pixels is refused, since QImage would read
    // past its end; the view then shows no picture.
    if (preview && preview->width > 0 && preview->height > 0 &&
        preview->pixels.size() >= static_cast<std::size_t>(preview->width) * static_cast<std::size_t>(preview->height)) {
      // This QImage constructor borrows the buffer, so copy() is needed to give image_ pixels that
      // outlive the local preview.
      image_ = QImage(reinterpret_cast<const uchar*>(preview->pixels.data()), preview->width, preview->height,
                      preview->width * 4, QImage::Format_RGB32)
                   .copy();
    } else {
      image_ = QImage();
    }
    const auto name = recorder_.screenName.get();
    const QString label = name ? QStringLiteral("Recording ") + QString::fromStdString(*name)
                               : QStringLiteral("Recording the screen");
    setToolTip(label);
    setAccessibleName(label);
    const QSizeF size = sizeFor(image_.isNull() ? std::nullopt : std::optional<QSize>(image_.size()));
    setFixedSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
    update();
  });
}

// Fits the picture's shape into 56 by 26. 1920 by 1080 has aspect 1.78, under 56 / 26 = 2.15, so
// the height rules: about 46.2 by 26. 3440 by 1440 has 2.39, so the width rules: 56 by about 23.4.
// Without a picture 1.6 gives 41.6 by 26. Callers round up to whole pixels.
QSizeF RecordingScreenPreviewView::sizeFor(std::optional<QSize> preview) {
  double aspect = 1.6;
  if (preview && preview->width() > 0) {
    aspect = static_cast<double>(preview->width()) / (preview->height() < 2 ? 1.0 : preview->height());
  }
  if (aspect > 56.0 / 26.0) return QSizeF(56, 56 / aspect);
  return QSizeF(aspect * 26, 26);
}

QSize RecordingScreenPreviewView::sizeHint() const {
  const QSizeF size = sizeFor(image_.isNull() ? std::nullopt : std::optional<QSize>(image_.size()));
  return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

void RecordingScreenPreviewView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath outline;
  outline.addRoundedRect(frame, 3, 3);
  p.setClipPath(outline);
  QColor fill = color(ColorRole::primaryText, this);
  fill.setAlphaF(0.05f);
  p.fillRect(rect(), fill);
  if (!image_.isNull()) p.drawImage(QRectF(rect()), image_);
  // Clipping ends before the outline is drawn, or the outer half of its pen would be cut away.
  p.setClipping(false);
  p.setPen(QPen(color(ColorRole::separator, this), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(outline);
}

namespace {

QPushButton* barButton(const QString& title, const char* id, const char* symbol, const QString& tip, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(QString::fromLatin1(id));
  button->setToolTip(tip);
  button->setCursor(Qt::PointingHandCursor);
  if (symbol) button->setIcon(Icons::icon(symbol, color(ColorRole::primaryText, parent)));
  // A narrow composer takes its room from the status text, never from a command's title.
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

}  // namespace

// Makes the controls for all phases at once; render() then shows the ones the current phase needs.
// The commands' order in the row is also the order in which focusFirstCommand() tries them.
ComposerRecordingBar::ComposerRecordingBar(ComposerRecorder& recorder, std::function<void()> onSend, int diameter,
                                           QWidget* parent)
    : QWidget(parent), recorder_(recorder), onSend_(std::move(onSend)) {
  setObjectName(QStringLiteral("composer-recording-bar"));
  setMinimumHeight(diameter);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::compact);
  makeRecordingStatus(this, 8, QStringLiteral("composer-recording-dot"), QStringLiteral("composer-recording-time"),
                      AppFont::callout().monospacedDigits(), ColorRole::secondaryText, {spinner_, symbol_, dot_, time_});
  waveform_ = new RecordingWaveformView(recorder_, this);
  preview_ = new RecordingScreenPreviewView(recorder_, this);
  status_ = new RecordingStatusLabel(this);
  status_->setObjectName(QStringLiteral("composer-recording-status"));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->setTextFormat(Qt::PlainText);  // a recorded window's title is shown as it is
  // The text's own width must not count: with Ignored and no minimum, a long window title cannot
  // widen the composer, and the label takes what the other widgets leave.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_->setMinimumWidth(0);
  setAppFont(status_, AppFont::callout());
  setTextRole(status_, ColorRole::secondaryText);
  cancel_ = barButton(QStringLiteral("Cancel"), "composer-recording-cancel", nullptr, QString(), this);
  pause_ = barButton(QStringLiteral("Pause"), "composer-recording-pause", "pause.fill",
                     QStringLiteral("Pause the recording; what happens meanwhile is left out"), this);
  discard_ = barButton(QStringLiteral("Discard"), "composer-recording-discard", "trash",
                       QStringLiteral("Stop recording and throw it away"), this);
  send_ = new QToolButton(this);
  send_->setObjectName(QStringLiteral("composer-recording-send"));
  send_->setAccessibleName(QStringLiteral("Send recording"));
  send_->setText(QStringLiteral("Send"));
  send_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  send_->setLayoutDirection(Qt::RightToLeft);  // the arrow follows the title
  send_->setCursor(Qt::PointingHandCursor);
  send_->setFixedHeight(diameter);
  send_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAppFont(send_, AppFont::callout().withWeight(AppFont::Weight::semibold));
  row->addWidget(spinner_);
  row->addWidget(symbol_);
  row->addWidget(time_);
  row->addWidget(waveform_);
  row->addWidget(preview_);
  row->addWidget(status_, 1);
  row->addSpacing(8);
  row->addWidget(cancel_);
  row->addWidget(pause_);
  row->addWidget(discard_);
  row->addWidget(send_);

  connect(cancel_, &QPushButton::clicked, this, [this] {
    // Cancel asks no question, unlike Discard: render() shows it in the starting phase alone,
    // before the recording runs.
    tasks_.start([this]() -> QCoro::Task<void> { co_await recorder_.discardCurrent(); });
  });
  connect(pause_, &QPushButton::clicked, this, [this] { recorder_.togglePause(); });
  connect(discard_, &QPushButton::clicked, this, [this] { askToDiscard(); });
  connect(send_, &QToolButton::clicked, this, [this] {
    if (onSend_) onSend_();
  });
  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
}

void ComposerRecordingBar::askToDiscard() {
  bool sure = false;
  // A set confirmDiscard hook replaces the message box, so the answer can come from elsewhere.
  if (confirmDiscard) {
    sure = confirmDiscard();
  } else {
    sure = askToDiscardRecording(window());
  }
  if (!sure) return;
  tasks_.start([this]() -> QCoro::Task<void> { co_await recorder_.discardCurrent(); });
}

// Keeping the handle lets render() see whether a ticker still runs before it starts another.
void ComposerRecordingBar::tick() { ticker_ = startRecordingTicker(tasks_, recorder_, [this] { renderTime(); }); }

void ComposerRecordingBar::renderTime() {
  time_->setText(QString::fromStdString(recordingDurationText(recorder_.elapsedSeconds())));
}

// Sets the whole bar from the recorder's phase, and the order matters: visibility and titles
// first, then fitPreview(), which measures them, and the focus last, since it depends on which
// commands are left.
void ComposerRecordingBar::render() {
  using Phase = ComposerRecorder::Phase;
  const Phase phase = recorder_.phase.get();
  const bool paused = recorder_.pausedAt.get().has_value();
  const auto mode = recorder_.mode.get();
  const auto made = recorder_.recording.get();
  const auto error = recorder_.sendError.get();
  const bool screen = mode == ComposerRecordingMode::screen;
  const bool busy = phase == Phase::starting || phase == Phase::stopping || phase == Phase::sending;
  // A command of the bar that had the focus may go with this phase: the focus stays in the bar, on its first command.
  QWidget* focused = QApplication::focusWidget();
  // Taken before any widget below is hidden, because Qt moves the focus away from a widget as it
  // hides.
  const bool focusInBar = focused && isAncestorOf(focused);
  spinner_->setVisible(busy);
  QString text;
  QStringList shorter;
  QPixmap symbol;
  switch (phase) {
    case Phase::starting:
      // The chooser closes before the microphone and the screen start, which can take seconds.
      text = screen && recorder_.choosing.get() ? QStringLiteral("Choose what to record…") : QStringLiteral("Starting…");
      break;
    case Phase::recording:
      if (paused) {
        symbol = Icons::pixmap("pause.circle.fill", 14, color(ColorRole::secondaryText, this));
        text = QStringLiteral("Paused");
      } else {
        text = screen ? QStringLiteral("Recording voice & screen") : QStringLiteral("Recording voice");
        shorter << QStringLiteral("Recording");
        if (const auto name = recorder_.screenName.get(); screen && name) {
          // A long window title is cut short: the bar keeps to the composer's width.
          QString shown = QString::fromStdString(*name);
          // A title of 50 units is cut to 39 plus the ellipsis, 40 in all. If the unit at index 38
          // opens a surrogate pair, the cut comes one earlier so the pair is not split.
          if (shown.size() > 40) shown = shown.left(shown.at(38).isHighSurrogate() ? 38 : 39) + QChar(0x2026);
          text = QStringLiteral("Recording ") + shown;
        }
      }
      break;
    case Phase::stopping:
      text = QStringLiteral("Saving recording…");
      break;
    case Phase::stopped:
      symbol = error ? Icons::pixmap("exclamationmark.triangle.fill", 14, color(ColorRole::warning, this))
                     : Icons::pixmap("waveform", 14, color(ColorRole::secondaryText, this));
      if (made) {
        text = QString::fromStdString(recordingStoppedSummary(*made, error));
        for (const auto& form : recordingStoppedShortForms(*made, error)) shorter << QString::fromStdString(form);
      }
      break;
    case Phase::sending:
      // A known upload path means the media is already stored, so what remains is the sidecars and
      // the message.
      text = made && made->uploadedPath ? QStringLiteral("Sending to Drevan…") : QStringLiteral("Uploading recording…");
      break;
    case Phase::idle:
      break;
  }
  const bool live = phase == Phase::recording && !paused;
  symbol_->setPixmap(symbol);
  // The label must show for a live recording even without a pixmap, because the dot is its child.
  symbol_->setVisible(live || !symbol.isNull());
  dot_->setVisible(live);
  time_->setVisible(phase == Phase::recording);
  waveform_->setVisible(phase == Phase::recording && !paused);
  // Just a wish: fitPreview() decides whether there is room.
  previewWanted_ = phase == Phase::recording && screen;
  status_->setWordWrap(phase == Phase::stopped);  // the stopped summary takes two lines at most, the rest one
  status_->setText(text);
  status_->setShorterForms(shorter);
  status_->setToolTip(plainToolTip(text));
  // Room for two lines plus 2 pixels while stopped; QWIDGETSIZE_MAX lifts the limit again for the
  // other phases.
  status_->setMaximumHeight(phase == Phase::stopped ? status_->fontMetrics().lineSpacing() * 2 + 2 : QWIDGETSIZE_MAX);
  cancel_->setVisible(phase == Phase::starting);
  pause_->setVisible(phase == Phase::recording);
  pause_->setObjectName(paused ? QStringLiteral("composer-recording-resume") : QStringLiteral("composer-recording-pause"));
  pauseTitle_ = paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
  pause_->setAccessibleName(pauseTitle_);
  setButtonRole(pause_, ColorRole::primaryText, paused ? "record.circle" : "pause.fill");
  pause_->setToolTip(paused ? QStringLiteral("Carry on recording")
                            : QStringLiteral("Pause the recording; what happens meanwhile is left out"));
  discard_->setVisible(phase == Phase::recording || phase == Phase::stopped);
  setButtonRole(discard_, ColorRole::primaryText, phase == Phase::recording ? "trash" : "");
  if (phase != Phase::recording) discard_->setIcon(QIcon());
  // Once stopped, Discard has no icon. The flag then makes applyTitles() keep its title in the
  // compact form and commandTitlesWidth() leave it out of the sum, so it must be set before either
  // runs.
  discardHasIcon_ = phase == Phase::recording;
  applyTitles();
  send_->setVisible(phase == Phase::recording || phase == Phase::stopped);
  send_->setToolTip(phase == Phase::recording ? QStringLiteral("Stop recording and send it to Drevan (↩)")
                                              : QStringLiteral("Send the recording to Drevan (↩)"));
  setButtonRole(send_, ColorRole::onAccent, "arrow.up");
  setRoleStyleSheet(send_, [radius = send_->height() / 2](const QPalette& p) {
    return QStringLiteral("QToolButton { background: %1; color: %2; border: none; border-radius: %3px;"
                          " padding: 0px 12px; }")
        .arg(cssColor(color(ColorRole::accent, p)), cssColor(color(ColorRole::onAccent, p)))
        .arg(radius);
  });
  fitPreview();
  renderTime();
  // A ticker that ended in a pause is replaced on resuming. If pause and resume fall within one
  // half-second sleep, the old ticker finds the recording running and goes on, so no second one is
  // started.
  if (phase == Phase::recording && !paused && (!ticker_.isValid() || ticker_.isFinished())) tick();
  // The bar empties at the end with the focus in it: the composer gives it back to where it was.
  if (phase == Phase::idle) {
    // Latched with ||, since a second render in the idle phase finds the focus already gone from
    // the bar.
    focusLeftAtEnd_ = focusLeftAtEnd_ || focusInBar;
  } else {
    focusLeftAtEnd_ = false;
  }
  if (phase != Phase::idle && (focusInBar || focusWanted_)) {
    // If Cancel had the focus while starting, it hides when recording begins; unless Qt has
    // already moved the focus to another visible part of the bar, the first usable command takes
    // it. focusWanted_ is a takeFocus() request that found no command yet, dropped once something
    // in the bar has the focus.
    QWidget* now = QApplication::focusWidget();
    if (!now || !isAncestorOf(now) || !now->isVisible()) {
      if (focusFirstCommand()) focusWanted_ = false;
    } else {
      focusWanted_ = false;
    }
  }
}

void ComposerRecordingBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width changes no recorder value, so the fit is judged again here.
  fitPreview();
}

void ComposerRecordingBar::fitPreview() {
  bool show = previewWanted_;
  if (show) {
    // The thumbnail is the first to give way in a narrow composer: the commands keep their titles whole.
    // Judged at its widest, so a thumbnail of other content never pushes them out.
    layout()->invalidate();
    const int spacing = layout()->spacing();
    // The row's least width without the thumbnail. If the minimum is 500 with a thumbnail of 47
    // and a spacing of 6 in it, the rest needs 447, and the thumbnail shows from a bar width of
    // 447 + 56 + 6 = 509.
    const int others = layout()->minimumSize().width() - (preview_->isVisibleTo(this) ? preview_->width() + spacing : 0);
    show = others + 56 + spacing <= width();
  }
  if (preview_->isVisibleTo(this) != show) {
    preview_->setVisible(show);
    layout()->invalidate();
  }
  // Then the titles of the commands with a symbol: where the row cannot hold them whole, the symbols stand alone
  // (their names in the tooltip and for accessibility), never a title cut short.
  layout()->invalidate();
  const int now = layout()->minimumSize().width();
  // Judged against the full titles in both states, or the bar could flip at each call. With 420
  // needed in full and 120 of it titles, a width of 400 goes compact; the minimum drops to 300,
  // but 300 + 120 = 420 still exceeds 400, so it stays compact.
  const bool compact = (compactCommands_ ? now + commandTitlesWidth() : now) > width();
  if (compact != compactCommands_) {
    compactCommands_ = compact;
    applyTitles();
    layout()->invalidate();
  }
}

// Adds up what applyTitles() takes away in the compact form, so the two must cover the same
// commands and wording. Cancel is left out because it keeps its title. Each title counts 8 pixels
// beyond its text.
int ComposerRecordingBar::commandTitlesWidth() const {
  int total = 0;
  const QFontMetrics metrics(pause_->font());
  if (pause_->isVisibleTo(this)) total += metrics.horizontalAdvance(pauseTitle_) + 8;
  if (discard_->isVisibleTo(this) && discardHasIcon_) total += metrics.horizontalAdvance(QStringLiteral("Discard")) + 8;
  if (send_->isVisibleTo(this)) total += QFontMetrics(send_->font()).horizontalAdvance(QStringLiteral("Send")) + 8;
  return total;
}

void ComposerRecordingBar::applyTitles() {
  pause_->setText(compactCommands_ ? QString() : pauseTitle_);
  discard_->setAccessibleName(QStringLiteral("Discard"));
  discard_->setText(compactCommands_ && discardHasIcon_ ? QString() : QStringLiteral("Discard"));
  send_->setText(compactCommands_ ? QString() : QStringLiteral("Send"));
  send_->setToolButtonStyle(compactCommands_ ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

void ComposerRecordingBar::takeFocus() {
  focusLeftAtEnd_ = false;
  // With no command shown, as while saving, the request stays open and render() fulfils it when
  // one appears.
  focusWanted_ = !focusFirstCommand();
}

// Answers true once: exchange() clears the flag, so the focus is handed back a single time.
bool ComposerRecordingBar::takeFocusLeftAtEnd() { return std::exchange(focusLeftAtEnd_, false); }

bool ComposerRecordingBar::focusFirstCommand() {
  for (QWidget* command : {static_cast<QWidget*>(cancel_), static_cast<QWidget*>(pause_),
                           static_cast<QWidget*>(discard_), static_cast<QWidget*>(send_)}) {
    if (command->isVisibleTo(this) && command->isEnabled() && (command->focusPolicy() & Qt::TabFocus)) {
      command->setFocus(Qt::TabFocusReason);
      return true;
    }
  }
  return false;
}

// ---- Unsent recording ----

std::vector<std::string> recordingStoppedShortForms(const ComposerRecording& recording,
                                                    const std::optional<std::string>& error) {
  // Ordered from long to short, as shownText() takes the first form that fits and cuts the last
  // one. 75.6 seconds without an error gives "1:16 · not sent yet", "Not sent yet" and "Not sent".
  const std::string length =
      recording.info.duration ? recordingDurationText(std::round(*recording.info.duration)) : "Cut off";
  if (error) return {length + " \u00b7 not sent: " + *error, "Not sent: " + *error};
  return {length + " \u00b7 not sent yet", "Not sent yet", "Not sent"};
}

// The forms give up one part after another: the VM, then the kind of recording, then the count of
// others. With three unsent recordings the count reads "2 more". The length and date stay in each
// form.
std::vector<std::string> unsentRecordingSummaries(const ComposerRecording& recording, std::size_t unsentCount) {
  const std::string kind = recording.info.mode == ComposerRecordingMode::screen ? "Unsent screen recording"
                                                                                : "Unsent voice recording";
  const std::string length = recording.info.duration
                                 ? " (" + recordingDurationText(std::round(*recording.info.duration)) + ")"
                                 : " (cut off)";
  const QDateTime started = QDateTime::fromSecsSinceEpoch(
      static_cast<qint64>(std::floor(recording.info.startedAt.unixSeconds())));
  const std::string date = " from " + QLocale().toString(started.toLocalTime(), QLocale::ShortFormat).toStdString();
  const std::string vm = recording.info.vmName ? " in " + *recording.info.vmName : std::string();
  const std::string more = unsentCount >= 2 ? " \u00b7 " + std::to_string(unsentCount - 1) + " more" : std::string();
  std::vector<std::string> forms{kind + length + date + vm + more};
  // Without a VM this form would repeat the first one.
  if (!vm.empty()) forms.push_back(kind + length + date + more);
  forms.push_back("Unsent" + length + date + more);
  if (!more.empty()) forms.push_back("Unsent" + length + date);
  return forms;
}

std::string unsentRecordingSummary(const ComposerRecording& recording, std::size_t unsentCount) {
  return unsentRecordingSummaries(recording, unsentCount).front();
}

namespace {

// The longest form that fits `label`; the shortest one cut at its end when none does.
void showSummary(QLabel* label, const std::vector<std::string>& forms) {
  const QFontMetrics metrics = label->fontMetrics();
  // A label not laid out yet or squeezed to nothing still gets 40 pixels to measure against.
  const int room = std::max(40, label->width());
  for (const std::string& form : forms) {
    const QString text = QString::fromStdString(form);
    if (metrics.horizontalAdvance(text) <= room) {
      label->setText(text);
      return;
    }
  }
  label->setText(metrics.elidedText(QString::fromStdString(forms.back()), Qt::ElideRight, room));
}

}  // namespace

UnsentRecordingRow::UnsentRecordingRow(ComposerRecorder& recorder, ComposerRecording recording, bool busy,
                                       std::function<void(const ComposerRecording&)> onOpen, QWidget* parent)
    : QWidget(parent), recorder_(recorder), recording_(std::move(recording)) {
  setObjectName(QStringLiteral("composer-unsent-recording-row"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::snug);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(Icons::pixmap("waveform", 12, color(ColorRole::warning, this)));
  auto* label = new QLabel(this);
  label->setObjectName(QStringLiteral("composer-unsent-recording"));
  setAppFont(label, AppFont::caption());
  setTextRole(label, ColorRole::secondaryText);
  // showSummary() picks the text from the label's width, so the width must not follow from the
  // text; Ignored breaks that circle.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* open = recordingLinkButton(QStringLiteral("Open"), "composer-unsent-recording-open", this);
  // Fixed when the row is made: ComposerRecordingArea builds a new row when the busy state
  // changes.
  open->setEnabled(!busy);
  open->setToolTip(busy ? QStringLiteral("Recording in another chat")
                        : QStringLiteral("Open it here to send it to this chat"));
  auto* show = recordingLinkButton(QStringLiteral("Show in Files"), "composer-unsent-recording-reveal", this);
  auto* discard = recordingLinkButton(QStringLiteral("Discard"), "composer-unsent-recording-discard", this);
  row->addWidget(symbol);
  row->addWidget(label, 1);
  row->addSpacing(4);
  row->addWidget(open);
  row->addWidget(show);
  row->addWidget(discard);
  connect(open, &QPushButton::clicked, this, [this, onOpen = std::move(onOpen)] {
    if (onOpen) onOpen(recording_);
  });
  connect(show, &QPushButton::clicked, this, [this] {
    if (reveal) {
      reveal(recording_.file);
    } else {
      Downloads::revealInFileManager({recording_.file.string()}, this);
    }
  });
  connect(discard, &QPushButton::clicked, this, [this] {
    bool sure = false;
    if (confirmDiscard) {
      sure = confirmDiscard();
    } else {
      sure = askToDiscardRecording(window());
    }
    if (sure) recorder_.discard(recording_.file);
  });
  // The text counts the other unsent recordings; a row short of room shows a shorter form that keeps the length
  // and the date (the whole text is the tooltip).
  platform::observeRendering(static_cast<QWidget*>(this), [this, label] {
    forms_ = unsentRecordingSummaries(recording_, recorder_.unsent.get().size());
    label->setToolTip(plainToolTip(QString::fromStdString(forms_.front())));
    showSummary(label, forms_);
  });
}

void UnsentRecordingRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The label is no member, so it is looked up by the object name the constructor gave it; the two
  // names must stay equal. forms_ is empty until the first render.
  auto* label = findChild<QLabel*>(QStringLiteral("composer-unsent-recording"));
  if (label && !forms_.empty()) showSummary(label, forms_);
}

// ---- Start error ----

RecordingStartErrorRow::RecordingStartErrorRow(ComposerRecorder& recorder, QWidget* parent)
    : QWidget(parent), recorder_(recorder) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::snug);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(Icons::pixmap("exclamationmark.triangle.fill", 12, color(ColorRole::warning, this)));
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("composer-recording-error"));
  message_->setWordWrap(true);
  setAppFont(message_, AppFont::caption());
  setTextRole(message_, ColorRole::secondaryText);
  settings_ = recordingLinkButton(QStringLiteral("Open System Settings"), "composer-recording-open-settings", this);
  auto* dismiss = recordingLinkButton(QStringLiteral("Dismiss"), "composer-recording-dismiss", this);
  // Top alignment keeps the symbol beside the first line when the message wraps.
  row->addWidget(symbol, 0, Qt::AlignTop);
  row->addWidget(message_, 1);
  row->addWidget(settings_);
  row->addSpacing(4);
  row->addWidget(dismiss);
  connect(settings_, &QPushButton::clicked, this, [this] {
    // Read at the click, so the address belongs to the recorder's current error; the test covers
    // an error that has been cleared or has no address.
    const auto& error = recorder_.startError.peek();
    if (error && error->settingsURL) {
      platform::openOrExplain(QUrl(QString::fromStdString(*error->settingsURL)), "the system settings", this);
    }
  });
  // Clearing the recorder's error is enough: ComposerRecordingArea sees it go and hides this row.
  connect(dismiss, &QPushButton::clicked, this, [this] { recorder_.startError.set(std::nullopt); });
  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
}

void RecordingStartErrorRow::render() {
  const auto error = recorder_.startError.get();
  message_->setText(QString::fromStdString(error ? error->message : std::string()));
  settings_->setVisible(error && error->settingsURL);
}

void RecordingStatusLabel::setShorterForms(QStringList forms) {
  // The bar sets the forms on each render, so an equal list returns without a repaint.
  if (forms == shorter_) return;
  shorter_ = std::move(forms);
  update();
}

// True when QLabel can wrap the full text into the box. The width is tested too, because a word
// longer than the line is not broken and sticks out sideways.
bool RecordingStatusLabel::wrapsWhole() const {
  if (!wordWrap()) return false;
  const QRect room = contentsRect();
  const QRect needed = fontMetrics().boundingRect(room, Qt::TextWordWrap, text());
  return needed.width() <= room.width() && needed.height() <= room.height();
}

// Falls back in steps: the wrapped text, the text on one line, the first shorter form that fits,
// then the last form with an ellipsis. In a room of 150, a text of 260 with forms of 180 and 120
// shows the second form.
QString RecordingStatusLabel::shownText() const {
  if (wrapsWhole()) return text();
  const QFontMetrics metrics = fontMetrics();
  const int room = contentsRect().width();
  if (metrics.horizontalAdvance(text()) <= room) return text();
  for (const QString& form : shorter_) {
    if (metrics.horizontalAdvance(form) <= room) return form;
  }
  return metrics.elidedText(shorter_.isEmpty() ? text() : shorter_.last(), Qt::ElideRight, room);
}

void RecordingStatusLabel::paintEvent(QPaintEvent* event) {
  if (wrapsWhole()) {
    QLabel::paintEvent(event);
    return;
  }
  // Painted by hand so text() keeps the full wording while a shorter one is shown; colour, font
  // and horizontal alignment are taken from the label to match QLabel's own drawing.
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.setFont(font());
  painter.drawText(contentsRect(), int((alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter) | Qt::TextSingleLine,
                   shownText());
}

}  // namespace orvek

#include "moc_ComposerRecordingViews.cpp"

#include "App/Composer/ComposerRecordingViews.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>
#include <cstdio>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "Platform/Cancellation.h"
#include "Platform/Widgets/ObservationWidgets.h"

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

}  // namespace

std::string recordingDurationText(double seconds) {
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
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  voice_ = roundRecordingButton("mic", "composer-record-voice", QStringLiteral("Record Voice"), diameter, this);
  layout->addWidget(voice_);
  connect(voice_, &QToolButton::clicked, this, [this] { startVoice(); });
  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
}

void ComposerRecordButtons::setDisabled(bool disabled) {
  disabled_ = disabled;
  render();
}

void ComposerRecordButtons::render() {
  const bool busy = recorder_.isBusy(target_.owner) || recorder_.isRecording(target_.owner);
  voice_->setEnabled(!disabled_ && !busy);
}

void ComposerRecordButtons::startVoice() {
  tasks_.start([this]() -> QCoro::Task<void> {
    if (target_.check) {
      auto reason = co_await tasks_.guard(target_.check());
      if (reason) {
        recorder_.owner.set(target_.owner);
        recorder_.startError.set(ComposerRecorder::StartError{*reason, std::nullopt});
        co_return;
      }
    }
    co_await tasks_.guard(recorder_.startRecording(ComposerRecordingMode::voice, target_.owner, target_.tab,
                                                   target_.vmName, target_.conversationID));
  });
}

// ---- Recording bar ----

ComposerRecordingBar::ComposerRecordingBar(ComposerRecorder& recorder, std::function<void()> onSend, int diameter,
                                           QWidget* parent)
    : QWidget(parent), recorder_(recorder), onSend_(std::move(onSend)) {
  setObjectName(QStringLiteral("composer-recording-bar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  dot_ = new QLabel(this);
  dot_->setFixedSize(10, 10);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("composer-recording-status"));
  setAppFont(status_, AppFont::callout().monospacedDigits());
  stop_ = roundRecordingButton("stop.fill", "composer-recording-stop", QStringLiteral("Stop Recording"), diameter, this);
  discard_ = roundRecordingButton("trash", "composer-recording-discard", QStringLiteral("Discard Recording"), diameter,
                                  this);
  send_ = roundRecordingButton("arrow.up.circle.fill", "composer-recording-send", QStringLiteral("Send Recording"),
                               diameter, this);
  row->addWidget(dot_);
  row->addWidget(status_);
  row->addStretch(1);
  row->addWidget(discard_);
  row->addWidget(stop_);
  row->addWidget(send_);
  column->addLayout(row);
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("composer-recording-send-error"));
  error_->setWordWrap(true);
  setAppFont(error_, AppFont::caption());
  setTextRole(error_, ColorRole::error);
  column->addWidget(error_);

  connect(stop_, &QToolButton::clicked, this, [this] { tasks_.start([this] { return recorder_.stopRecording(); }); });
  connect(send_, &QToolButton::clicked, this, [this] {
    if (onSend_) onSend_();
  });
  connect(discard_, &QToolButton::clicked, this, [this] {
    if (const auto& made = recorder_.recording.peek()) recorder_.discard(made->file);
  });
  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
}

void ComposerRecordingBar::tick() {
  // The running time is no observed value: a ticker on the scheduler's clock draws it again while recording.
  ticker_ = tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
    while (recorder_.phase.peek() == ComposerRecorder::Phase::recording) {
      co_await platform::sleep(platform::seconds(0.5), token);
      render();
    }
  });
}

void ComposerRecordingBar::render() {
  using Phase = ComposerRecorder::Phase;
  const Phase phase = recorder_.phase.get();
  const std::string elapsed = recordingDurationText(recorder_.elapsedSeconds());
  QString text;
  switch (phase) {
    case Phase::starting:
      text = QStringLiteral("Starting…");
      break;
    case Phase::recording:
      text = QStringLiteral("Recording %1").arg(QString::fromStdString(elapsed));
      break;
    case Phase::stopping:
      text = QStringLiteral("Stopping…");
      break;
    case Phase::stopped:
      text = QStringLiteral("Recorded %1").arg(QString::fromStdString(elapsed));
      break;
    case Phase::sending:
      text = QStringLiteral("Sending…");
      break;
    case Phase::idle:
      break;
  }
  status_->setText(text);
  const QColor dot = phase == Phase::recording ? color(ColorRole::error, this) : color(ColorRole::secondaryText, this);
  dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(cssColor(dot)));
  stop_->setVisible(phase == Phase::recording);
  discard_->setVisible(phase == Phase::stopped);
  send_->setEnabled(phase == Phase::recording || phase == Phase::stopped);
  const auto error = recorder_.sendError.get();
  error_->setVisible(error.has_value());
  error_->setText(QString::fromStdString(error.value_or("")));
  if (phase == Phase::recording && (!ticker_.isValid() || ticker_.isFinished())) tick();
}

// ---- Unsent recording ----

UnsentRecordingRow::UnsentRecordingRow(ComposerRecorder& recorder, ComposerRecording recording, bool busy,
                                       std::function<void(const ComposerRecording&)> onOpen, QWidget* parent)
    : QWidget(parent), recorder_(recorder), recording_(std::move(recording)) {
  setObjectName(QStringLiteral("composer-unsent-recording"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* label = new QLabel(
      QStringLiteral("Unsent recording (%1)")
          .arg(QString::fromStdString(recordingDurationText(recording_.durationSeconds()))),
      this);
  setAppFont(label, AppFont::caption());
  setTextRole(label, ColorRole::secondaryText);
  auto* open = recordingLinkButton(QStringLiteral("Open"), "composer-unsent-recording-open", this);
  open->setEnabled(!busy);
  auto* discard = recordingLinkButton(QStringLiteral("Discard"), "composer-unsent-recording-discard", this);
  row->addWidget(label);
  row->addStretch(1);
  row->addWidget(open);
  row->addWidget(discard);
  connect(open, &QPushButton::clicked, this, [this, onOpen = std::move(onOpen)] {
    if (onOpen) onOpen(recording_);
  });
  connect(discard, &QPushButton::clicked, this, [this] {
    const bool sure = confirmDiscard ? confirmDiscard()
                                     : QMessageBox::question(window(), QStringLiteral("Discard Recording?"),
                                                             QStringLiteral("The recording will be deleted.")) ==
                                           QMessageBox::Yes;
    if (sure) recorder_.discard(recording_.file);
  });
}

// ---- Start error ----

RecordingStartErrorRow::RecordingStartErrorRow(ComposerRecorder& recorder, QWidget* parent)
    : QWidget(parent), recorder_(recorder) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(Icons::pixmap("exclamationmark.triangle.fill", 12, color(ColorRole::warning, this)));
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("composer-recording-error"));
  message_->setWordWrap(true);
  setAppFont(message_, AppFont::caption());
  setTextRole(message_, ColorRole::secondaryText);
  settings_ = recordingLinkButton(QStringLiteral("Open System Settings"), "composer-recording-open-settings", this);
  auto* dismiss = recordingLinkButton(QStringLiteral("Dismiss"), "composer-recording-dismiss", this);
  row->addWidget(symbol, 0, Qt::AlignTop);
  row->addWidget(message_, 1);
  row->addWidget(settings_);
  row->addSpacing(4);
  row->addWidget(dismiss);
  connect(settings_, &QPushButton::clicked, this, [this] {
    const auto& error = recorder_.startError.peek();
    if (error && error->settingsURL) QDesktopServices::openUrl(QUrl(QString::fromStdString(*error->settingsURL)));
  });
  connect(dismiss, &QPushButton::clicked, this, [this] { recorder_.startError.set(std::nullopt); });
  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
}

void RecordingStartErrorRow::render() {
  const auto error = recorder_.startError.get();
  message_->setText(QString::fromStdString(error ? error->message : std::string()));
  settings_->setVisible(error && error->settingsURL);
}

}  // namespace orvek

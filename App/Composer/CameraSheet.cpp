/*
 * Runs a small state machine for one still photo and draws a dialog from it. CameraModel moves
 * through its phases as the coroutines over CameraStill finish, and each change of state makes
 * CameraSheet::render() choose the buttons, the preview timer and the stage's photo. Showing the
 * sheet starts the camera; Cancel, Use Photo, Escape and closing all end in finish(), which stops
 * the camera, reports once and closes the dialog. CameraStage reads the same model when it paints.
 */
#include "App/Composer/CameraSheet.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "Platform/Cancellation.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

CameraModel::CameraModel(std::unique_ptr<CameraSource> source, std::function<bool()> accessGranted)
    : still_(std::make_shared<CameraStill>(std::move(source))), accessGranted_(std::move(accessGranted)) {}

// An empty accessGranted_ counts as granted. A failure is first gathered as text, so the state
// changes in one place after the camera has either started or failed.
QCoro::Task<void> CameraModel::start() {
  if (accessGranted_ && !accessGranted_()) {
    state.set({Phase::denied, {}, {}});
    co_return;
  }
  std::optional<std::string> failure;
  try {
    co_await still_->start();
  } catch (const CameraStillError& error) {
    failure = error.code == CameraError::noCamera ? kNoCameraText : kCouldNotStartText;
    // The detail follows in brackets: "busy" would give "The camera couldn’t start. (busy)".
    if (!error.detail.empty()) *failure += " (" + error.detail + ")";
  } catch (const std::exception&) {
    // Lets a cancellation pass on to the caller; otherwise a sheet going away would be reported as
    // a camera that could not start.
    platform::rethrowIfCancelled();
    failure = kCouldNotStartText;
  }
  if (failure) {
    state.set({Phase::unavailable, {}, *failure});
  } else {
    state.set({Phase::live, {}, {}});
  }
}

QCoro::Task<void> CameraModel::capture() {
  // A second request while a photo is being taken, or before the camera is live, does nothing.
  if (state.peek().phase != Phase::live) co_return;
  state.set({Phase::capturing, {}, {}});
  QByteArray photo;
  try {
    photo = co_await still_->capture();
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
  }
  // An error leaves `photo` empty, so a thrown failure and an empty result end the same way.
  if (photo.isEmpty()) {
    state.set({Phase::unavailable, {}, kPhotoFailedText});
  } else {
    state.set({Phase::captured, std::move(photo), {}});
  }
}

void CameraModel::retake() {
  // Replacing the whole state lets go of the photo's bytes. The camera is not started again here,
  // and a call in another phase is ignored.
  if (state.peek().phase == Phase::captured) state.set({Phase::live, {}, {}});
}

// The stage: black at 0.85 in a rounded rectangle of radius 10, showing the preview (filling and cropped), the
// photo (fitted), a message, or a busy line while the camera starts.
class CameraStage : public QWidget {
 public:
  CameraStage(CameraModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("camera-stage"));
    setFixedSize(480, 360);
  }

  void setPhoto(const QByteArray& bytes) {
    // Decoded once here rather than at each repaint. Bytes that are no readable image give a null
    // image, and the stage then shows just its background.
    photo_ = bytes.isEmpty() ? QImage() : QImage::fromData(bytes);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    p.setClipPath(shape);
    // The opacity is cut to a whole step of 255: 0.85 × 255 is 216.75, so 216/255 is used, about
    // 0.847.
    p.fillRect(rect(), color(ColorRole::shadow, palette(), int(0.85 * 255) / 255.0));
    const auto& state = model_.state.peek();
    switch (state.phase) {
      case CameraModel::Phase::live:
      case CameraModel::Phase::capturing: {
        const QImage frame = model_.still().previewFrame();
        // Until the first frame comes there is only the dark background.
        if (frame.isNull()) break;
        const QSize filled = frame.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        // The offset can be negative. A 1280 × 720 frame grows to 640 × 360 on the 480 × 360 stage
        // and starts at x = -80, so 80 pixels are cut off on either side.
        const QRect target(QPoint((width() - filled.width()) / 2, (height() - filled.height()) / 2), filled);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, frame);
        break;
      }
      case CameraModel::Phase::captured: {
        if (photo_.isNull()) break;
        // Nothing is cropped here: a 1280 × 720 photo becomes 480 × 270, with 45 pixels of
        // background above and below.
        const QSize fitted = photo_.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, photo_);
        break;
      }
      case CameraModel::Phase::unavailable: drawMessage(p, QString::fromStdString(state.message)); break;
      case CameraModel::Phase::denied: drawMessage(p, QString::fromUtf8(CameraModel::kDeniedText)); break;
      case CameraModel::Phase::starting: drawBusy(p); break;
    }
  }

 private:
  void drawMessage(QPainter& p, const QString& text) {
    p.setPen(color(ColorRole::onTint, this));
    p.setFont(AppFont::callout().font(appTextScale(this)));
    p.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, text);
  }
  void drawBusy(QPainter& p) {
    // A ring that stands for the indeterminate progress indicator.
    p.setPen(QPen(color(ColorRole::onTint, palette(), 180 / 255.0), 3, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring(width() / 2.0 - 16, height() / 2.0 - 16, 32, 32);
    // Qt counts arcs in sixteenths of a degree, and negative spans run clockwise: from the top
    // round to the left, leaving the upper left quarter open.
    p.drawArc(ring, 90 * 16, -270 * 16);
  }

  CameraModel& model_;
  QImage photo_;
};

CameraSheet::CameraSheet(std::unique_ptr<CameraSource> source,
                         std::function<void(std::optional<QByteArray>)> onFinish, QWidget* parent)
    : QDialog(parent), model_(std::move(source)), onFinish_(std::move(onFinish)) {
  setObjectName(QStringLiteral("camera-sheet"));
  setWindowTitle(tr("Take Photo"));
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::larger, Metrics::larger, Metrics::larger, Metrics::larger);
  layout->setSpacing(Metrics::roomy);
  auto* title = new QLabel(tr("Take Photo"), this);
  title->setObjectName(QStringLiteral("camera-title"));
  title->setAlignment(Qt::AlignCenter);
  setAppFont(title, AppFont::headline());
  layout->addWidget(title);
  stage_ = new CameraStage(model_, this);
  layout->addWidget(stage_, 0, Qt::AlignHCenter);

  auto* row = new QHBoxLayout;
  auto button = [this, row](const QString& text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(text);
    // QDialog would otherwise let a focused button take over as the default; render() alone
    // decides which one it is.
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
  };
  cancel_ = button(tr("Cancel"), "camera-cancel");
  row->addStretch(1);
  shutter_ = button(tr("Take Photo"), "camera-shutter");
  retake_ = button(tr("Retake"), "camera-retake");
  usePhoto_ = button(tr("Use Photo"), "camera-use-photo");
  auto* rowHost = new QWidget(this);
  rowHost->setFixedWidth(480);
  row->setContentsMargins(Metrics::noMargins);
  rowHost->setLayout(row);
  layout->addWidget(rowHost, 0, Qt::AlignHCenter);

  connect(cancel_, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
  connect(shutter_, &QPushButton::clicked, this, [this] {
    tasks_.start([this]() -> QCoro::Task<void> { co_await tasks_.guard(model_.capture()); });
  });
  connect(retake_, &QPushButton::clicked, this, [this] { model_.retake(); });
  // finish() takes its photo by value, so the bytes stay valid whatever happens to the model's
  // state afterwards.
  connect(usePhoto_, &QPushButton::clicked, this, [this] { finish(model_.state.peek().photo); });

  // The preview repaints when a new frame has come, checked at about 30 frames a second while live.
  preview_ = new QTimer(this);
  preview_->setInterval(33);
  // `seen` lives inside the lambda and carries the last count from tick to tick, so a camera that
  // delivers slowly causes no needless repaints.
  connect(preview_, &QTimer::timeout, this, [this, seen = std::uint64_t(0)]() mutable {
    const std::uint64_t count = model_.still().frameCount();
    if (count != seen) {
      seen = count;
      stage_->update();
    }
  });
  // Has to come last: render() uses the buttons, the stage and the timer without null checks.
  platform::observeRendering(this, [this] { render(); });
}

// Going away without a hide: the source stops its own pipeline when the model lets it go.
CameraSheet::~CameraSheet() = default;

void CameraSheet::render() {
  const auto& state = model_.state.get();
  const auto phase = state.phase;
  shutter_->setVisible(phase == CameraModel::Phase::live);
  retake_->setVisible(phase == CameraModel::Phase::captured);
  usePhoto_->setVisible(phase == CameraModel::Phase::captured);
  shutter_->setDefault(phase == CameraModel::Phase::live);
  usePhoto_->setDefault(phase == CameraModel::Phase::captured);
  const bool previewing = phase == CameraModel::Phase::live || phase == CameraModel::Phase::capturing;
  // Calling start() on a running timer would begin its interval anew, hence the check.
  if (previewing && !preview_->isActive()) preview_->start();
  if (!previewing) preview_->stop();
  stage_->setPhoto(phase == CameraModel::Phase::captured ? state.photo : QByteArray());
}

void CameraSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A sheet can be shown more than once; the camera is started for the first time only.
  if (started_) return;
  started_ = true;
  tasks_.start([this]() -> QCoro::Task<void> { co_await tasks_.guard(model_.start()); });
}

void CameraSheet::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  stopCamera();
}

void CameraSheet::keyPressEvent(QKeyEvent* event) {
  // Read once before any click, so a single key press cannot both take a photo and accept it.
  const auto phase = model_.state.peek().phase;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (phase == CameraModel::Phase::live) shutter_->click();
    if (phase == CameraModel::Phase::captured) usePhoto_->click();
    // Swallowed in every phase, so QDialog does not also click its default button.
    return;
  }
  QDialog::keyPressEvent(event);
}

void CameraSheet::finish(std::optional<QByteArray> photo) {
  if (finished_) return;
  // Set before the callback and the closing, either of which can lead back here through reject();
  // `onFinish_` thus runs at most once.
  finished_ = true;
  stopCamera();
  if (onFinish_) onFinish_(std::move(photo));
  // The result code is Accepted even after a cancel, so callers must tell the two apart by what
  // `onFinish_` received.
  QDialog::done(QDialog::Accepted);
}

void CameraSheet::reject() { finish(std::nullopt); }

CameraSheet* presentCameraSheet(QWidget* parent, std::function<void(std::optional<QByteArray>)> onFinish) {
  auto* sheet = new CameraSheet(GStreamerCameraSource::make(), std::move(onFinish), parent);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // Does not block. The returned pointer is valid only until the sheet closes and deletes itself,
  // so a caller that keeps it needs a guarded pointer.
  sheet->open();
  return sheet;
}

void CameraSheet::stopCamera() {
  preview_->stop();
  // The stop may run twice (a button, then the sheet going away); the source takes that.
  tasks_.start([still = std::shared_ptr<CameraStill>(model_.stillHandle())]() -> QCoro::Task<void> {
    // The task owns a share of the CameraStill instead of reaching it through model_, so the
    // object lives at least until the stop no longer needs it.
    co_await still->stop();
  });
}

}  // namespace orvek

#include "moc_CameraSheet.cpp"

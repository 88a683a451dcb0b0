/*
 * Tells a signed-in user that the start is still under way, with a status text that changes in
 * stages. The model keeps the last stage threshold reached in an observed value, from which the
 * texts are derived, and a cancellable task moves that value on. Showing the widget starts the
 * task; hiding or destroying the widget cancels it. The widget's rendering closure copies the
 * model's state into the labels and the button, so the task itself deals with no widget.
 */
#include "App/Root/ContentViewPlaceholder.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>


#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/ClientIdentity.h"
#include "App/SignIn/Views/AuthView.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {


LaunchPlaceholderModel::LaunchPlaceholderModel(bool inHouse, ProfilerStart startProfiler)
    : inHouse_(inHouse), startProfiler_(std::move(startProfiler)) {}

LaunchPlaceholderModel::LaunchPlaceholderModel() : LaunchPlaceholderModel(ClientIdentity::isInHouseBuild()) {}

LaunchPlaceholderModel::~LaunchPlaceholderModel() { disappear(); }

// The bounds are half-open: 2.9 still gives the starting text, exactly 3 the preparing text and
// exactly 8 the updating text. The timer stores the thresholds themselves, so the equal case must
// belong to the later stage.
std::string LaunchPlaceholderModel::statusText(double elapsed) {
  if (elapsed < kFirstStageSeconds) return kStartingText;
  if (elapsed < kSecondStageSeconds) return kPreparingText;
  return kUpdatingText;
}

std::string LaunchPlaceholderModel::accessibilityLabel() const { return "Loading. " + statusText(); }

void LaunchPlaceholderModel::appear() {
  platform::assertMainThread();
  // A second show during a sleep must not start a second loop. A finished task does not count as
  // running; the loop started then finds both thresholds behind it and ends without waiting.
  if (isTimerRunning()) return;
  // The timer holds the model's fields only through this pointer; disappear() (also from the destructor) cancels
  // it before the model goes, and a cancelled sleep ends the loop without touching the model again.
  LaunchPlaceholderModel* self = this;
  timer_ = platform::TaskHandle<void>::start([self](platform::CancellationToken token) -> QCoro::Task<void> {
    for (double threshold : {kFirstStageSeconds, kSecondStageSeconds}) {
      // The wait is counted from the stage reached: from 0 the loop sleeps 3 s and then 8 - 3 = 5
      // s. After a hide at stage 3 the first pass sleeps nothing and the second waits the full 5 s
      // again, as time spent in a cancelled sleep is not kept.
      const double wait = threshold - self->elapsed.get();
      if (wait > 0) {
        try {
          co_await platform::sleep(platform::seconds(wait), token);
        } catch (const platform::CancellationError&) {
          co_return;
        }
      }
      if (token.isCancelled()) co_return;
      // A resumed loop starts over at the first threshold, so without this test a model at 8 would
      // fall back to 3.
      if (self->elapsed.get() < threshold) self->elapsed.set(threshold);
    }
  });
}

// With no timer held this does nothing, so hiding, the widget's destructor and the model's
// destructor may all call it in turn. The stage in elapsed stays as it is, which is what a later
// appear() resumes from.
void LaunchPlaceholderModel::disappear() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

void LaunchPlaceholderModel::startProfiler() {
  if (profilerStarted.get()) return;
  // Set before the callback runs, so a click that arrives while the callback is at work starts no
  // second capture.
  profilerStarted.set(true);
  const std::string label = profilerBuildLabel(ClientIdentity::gitCommit(), ClientIdentity::build());
  if (startProfiler_) startProfiler_(label);
}

std::string LaunchPlaceholderModel::profilerBuildLabel(const std::optional<std::string>& gitCommit,
                                                       const std::string& buildNumber) {
  // An empty commit counts as none: build number 412 without a commit gives "no sha (b412)".
  if (gitCommit && !gitCommit->empty()) return *gitCommit;
  return "no sha (b" + buildNumber + ")";
}


AuthenticatedLaunchPlaceholder::AuthenticatedLaunchPlaceholder(std::shared_ptr<LaunchPlaceholderModel> model,
                                                               QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("authenticated-launch-loading"));
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(Metrics::larger);
  layout->addStretch(1);

  auto* logo = new QLabel(this);
  logo->setObjectName(QStringLiteral("authenticated-launch-logo"));
  // The pixel ratio goes along so that the logo can suit the screen's density; the label then fits
  // the pixmap into its 88 by 88 box.
  logo->setPixmap(orvyLogo(88, devicePixelRatioF()));
  logo->setFixedSize(88, 88);
  logo->setScaledContents(true);
  layout->addWidget(logo, 0, Qt::AlignHCenter);

  auto* progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("authenticated-launch-progress"));
  progress->setRange(0, 0);  // indeterminate
  progress->setTextVisible(false);
  progress->setFixedWidth(160);
  layout->addWidget(progress, 0, Qt::AlignHCenter);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("authenticated-launch-status"));
  status_->setAlignment(Qt::AlignCenter);
  status_->setWordWrap(true);
  status_->setContentsMargins(Metrics::page, Metrics::none, Metrics::page, Metrics::none);
  status_->setForegroundRole(QPalette::PlaceholderText);
  setAppFont(status_, AppFont::subheadline());
  layout->addWidget(status_);

  // Decided once, at construction. Without the button profiler_ stays null, which the rendering
  // closure has to check.
  if (model_->showsProfilerButton()) {
    profiler_ = new QPushButton(this);
    profiler_->setObjectName(QStringLiteral("startup-start-profiler"));
    profiler_->setAccessibleName(QStringLiteral("startup-start-profiler"));
    profiler_->setIcon(Icons::icon("waveform.path.ecg"));
    setAppFont(profiler_, AppFont::footnote());
    layout->addWidget(profiler_, 0, Qt::AlignHCenter);
    connect(profiler_, &QPushButton::clicked, this, [this] { model_->startProfiler(); });
  }
  layout->addStretch(1);

  // Registered after the children are built, because the closure uses status_ without a null
  // check.
  platform::observeRendering(this, [this] {
    const QString text = QString::fromStdString(model_->statusText());
    status_->setText(text);
    setAccessibleName(QString::fromStdString(model_->accessibilityLabel()));
    if (profiler_) {
      profiler_->setText(QString::fromStdString(model_->profilerButtonTitle()));
      profiler_->setEnabled(!model_->profilerStarted.get());
    }
  });
}

// The model is shared and may outlive the widget, so its timer is stopped here and not left to the
// model's own destructor.
AuthenticatedLaunchPlaceholder::~AuthenticatedLaunchPlaceholder() { model_->disappear(); }

void AuthenticatedLaunchPlaceholder::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->appear();
}

void AuthenticatedLaunchPlaceholder::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_->disappear();
}

}  // namespace orvek

#include "moc_ContentViewPlaceholder.cpp"

#include "Platform/Widgets/StyleAnimationPacing.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QProgressBar>

#include "Platform/Scheduler.h"

namespace platform {

StyleAnimationPacing* StyleAnimationPacing::install(QCoreApplication& app) {
  if (auto* existing = app.findChild<StyleAnimationPacing*>(QStringLiteral("style-animation-pacing"), Qt::FindDirectChildrenOnly)) {
    return existing;
  }
  auto* pacing = new StyleAnimationPacing(kFramesPerSecond, &app);
  pacing->setObjectName(QStringLiteral("style-animation-pacing"));
  app.installEventFilter(pacing);
  return pacing;
}

StyleAnimationPacing::StyleAnimationPacing(double framesPerSecond, QObject* parent)
    : QObject(parent), interval_(seconds(1.0 / (framesPerSecond > 0 ? framesPerSecond : kFramesPerSecond))),
      now_([] { return Scheduler::shared().now(); }) {}

bool StyleAnimationPacing::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::StyleAnimationUpdate) return false;
  auto* bar = qobject_cast<QProgressBar*>(watched);
  // Hidden or minimised: the widget's own handling stops the animation.
  if (!bar || !bar->isVisible() || bar->window()->isMinimized()) return false;
  const QWindow* handle = bar->window()->windowHandle();
  const ContinuousInstant now = now_();
  auto found = last_.find(bar);
  // Updates keep to a grid of the interval (an eighth of it early still counts), so early ones add none over a run.
  const bool early = found != last_.end() && now < found->second - interval_ / 8;
  if (!handle || !handle->isExposed() || early) {
    // Kept running (an update left unaccepted stops the animation), but not repainted.
    event->accept();
    ++held_;
    return true;
  }
  if (found == last_.end()) {
    connect(bar, &QObject::destroyed, this, [this](QObject* gone) { last_.erase(gone); });
    last_.emplace(bar, now + interval_);
  } else {
    found->second = found->second + interval_ <= now ? now + interval_ : found->second + interval_;
  }
  ++passed_;
  return false;
}

}  // namespace platform

#include "moc_StyleAnimationPacing.cpp"

/*
 * Runs the app's one-time start-up work, restarts pending share uploads when a window becomes
 * active, and turns logind's sleep signal into a stream resync. startOnce() obtains a source from
 * the makeSleepWakeSource hook and hands it to ChatWakeResync, which owns it from then on. A wake
 * then travels from prepareForSleep(false) through onWake to handleWake(), which runs resync and
 * posts the notification. The hooks sit in one shared struct, so the reporting task can read a
 * hook that was set after it began.
 */
#include "App/Shell/OrvekAppLifecycle.h"

#include <QtDBus/QDBusConnection>
#include <QtCore/QPointer>
#include <QtDBus/QDBusConnectionInterface>

#include "App/Networking/ReevalCounters.h"
#include "App/Networking/RemoteLog.h"
#include "App/SignIn/AccountSessionStore.h"
#include "Platform/BundleInfo.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "Platform/StartupReport.h"

namespace orvek {

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindInterface = "org.freedesktop.login1.Manager";

}  // namespace

// ---- logind ----

LogindSleepWakeSource::LogindSleepWakeSource(QObject* parent) : QObject(parent) {
  // Connecting to the system bus and asking it for logind are round trips to the bus: they wait until the first window
  // is on the screen. A sleep in the meantime is one the streams would not have noticed either.
  QPointer<LogindSleepWakeSource> self(this);
  // The source may be destroyed before the first paint; the QPointer is then null and the callback
  // does nothing.
  platform::afterFirstWindowPainted([self] {
    if (self) self->listen();
  });
}

void LogindSleepWakeSource::listen() {
  QDBusConnection bus = QDBusConnection::systemBus();
  // Each early return leaves listening_ false, so isListening() tells a machine without logind
  // from one that is observed. The interface has to be checked before the next line dereferences
  // it.
  if (!bus.isConnected() || !bus.interface()) return;
  if (!bus.interface()->isServiceRegistered(QString::fromUtf8(kLogindService)).value()) return;
  // The slot is found by its text signature at run time. Renaming prepareForSleep or changing its
  // bool parameter still compiles, but the connection then fails and listening_ stays false.
  listening_ = bus.connect(QString::fromUtf8(kLogindService), QString::fromUtf8(kLogindPath),
                           QString::fromUtf8(kLogindInterface), QStringLiteral("PrepareForSleep"), this,
                           SLOT(prepareForSleep(bool)));
}

LogindSleepWakeSource::~LogindSleepWakeSource() = default;

void LogindSleepWakeSource::prepareForSleep(bool start) {
  platform::assertMainThread();
  // With start true and no onSleep set, nothing runs; it never falls through to onWake.
  // ChatWakeResync sets onWake alone.
  if (start) {
    if (onSleep) onSleep();
  } else if (onWake) {
    onWake();
  }
}

// ---- Wake resync ----

void ChatWakeResync::registerSource(std::unique_ptr<SleepWakeSource> source) {
  // A source that is turned down here is destroyed on return, because the parameter owns it.
  if (source_ || !source) return;
  source_ = std::move(source);
  source_->onWake = [this] { handleWake(); };
}

void ChatWakeResync::handleWake() {
  platform::assertMainThread();
  // The resync is asked for before the post, so observers of the notification run after it. With
  // no resync set, the notification is still posted.
  if (resync) resync();
  center_.post(didWakeResyncNotification());
}

std::string ChatWakeResync::didWakeResyncNotification() {
  return platform::BundleInfo::identifier() + ".chatDidWakeResync";
}


// ---- Lifecycle ----

namespace {

// The report's sources over the hooks (none: no parses counted).
ReevalCounters::ReportSources reportSourcesOf(std::shared_ptr<const AppLifecycle::Hooks> hooks) {
  ReevalCounters::ReportSources sources;
  // Looked up at each report: the audit may be set after the loop started.
  sources.takeMainThreadParses = [hooks = std::move(hooks)] {
    const auto* take = hooks ? &hooks->takeMainThreadParses : nullptr;
    return take && *take ? (*take)() : std::int64_t{0};
  };
  sources.remoteInfo = [](const std::string& message, const std::map<std::string, std::string>& attributes) {
    RemoteLog::info(message, attributes);
  };
  return sources;
}

}  // namespace

AppLifecycle::AppLifecycle(Hooks hooks) : hooks_(std::make_shared<Hooks>(std::move(hooks))) {
  if (!hooks_->reevalReporting) {
    // The hooks hold this loop: it reaches them weakly.
    hooks_->reevalReporting = [weak = std::weak_ptr<const Hooks>(hooks_)](platform::CancellationToken token) {
      // Locking gives the running loop its own strong reference to the hooks, while the stored
      // closure keeps a weak one. A strong capture there would make the hooks own themselves and
      // never be freed.
      return ReevalCounters::logPeriodically(reportSourcesOf(weak.lock()), std::move(token));
    };
  }
  if (!hooks_->makeSleepWakeSource) {
    hooks_->makeSleepWakeSource = [] { return std::make_unique<LogindSleepWakeSource>(); };
  }
}

AppLifecycle::~AppLifecycle() {
  if (reporting_) reporting_->cancel();
}

ReevalCounters::ReportSources AppLifecycle::reportSources() { return reportSourcesOf(hooks_); }

void AppLifecycle::startOnce(ChatWakeResync* wake) {
  platform::assertMainThread();
  if (didStart_) return;
  // Set before any hook runs, so a hook that leads back here returns at once. The first call also
  // decides about `wake`: if it passed null, a later call with an observer registers nothing.
  didStart_ = true;
  const Hooks& h = *hooks_;
  if (!reporting_ && h.reevalReporting) {
    auto report = h.reevalReporting;
    reporting_ = platform::TaskHandle<void>::startOn(
        platform::mainExecutor(), [report](platform::CancellationToken token) { return report(token); });
  }
  if (h.markSaveObserversStarted) h.markSaveObserversStarted();
  if (h.makeResumeSignal) h.makeResumeSignal();
  // Posted to the main queue rather than called, so warming does not hold up the window root that
  // is appearing.
  if (h.warmHighlighter) platform::postToMain(h.warmHighlighter);
  if (wake && !wake->isRegistered() && h.makeSleepWakeSource) wake->registerSource(h.makeSleepWakeSource());
}

void AppLifecycle::sceneBecameActive(ScenePhase oldPhase, ScenePhase newPhase) {
  platform::assertMainThread();
  // Inactive to active passes; active to active and active to background both return here.
  if (newPhase != ScenePhase::active || oldPhase == newPhase) return;
  auto reschedule = hooks_->reschedulePendingShares;
  if (!reschedule) return;
  platform::TaskHandle<void>::startOn(platform::mainExecutor(), [reschedule]() { return reschedule(); });
}

}  // namespace orvek

#include "moc_OrvekAppLifecycle.cpp"

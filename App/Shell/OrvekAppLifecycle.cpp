#include "App/Shell/OrvekAppLifecycle.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>

#include "App/Networking/ReevalCounters.h"
#include "App/Networking/RemoteLog.h"
#include "App/SignIn/AccountSessionStore.h"
#include "Platform/BundleInfo.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"

namespace orvek {

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindInterface = "org.freedesktop.login1.Manager";

struct LifecycleState {
  bool didStart = false;
  std::optional<platform::TaskHandle<void>> reporting;
};

LifecycleState& lifecycleState() {
  static LifecycleState state;
  return state;
}

AppLifecycle::Hooks makeDefaultLifecycleHooks() {
  AppLifecycle::Hooks hooks;
  hooks.reevalReporting = [](platform::CancellationToken token) {
    return ReevalCounters::logPeriodically(AppLifecycle::reportSources(), std::move(token));
  };
  hooks.markSaveObserversStarted = [] {};
  hooks.makeResumeSignal = [] {};
  hooks.warmHighlighter = [] {};
  hooks.makeSleepWakeSource = [] { return std::make_unique<LogindSleepWakeSource>(); };
  hooks.reschedulePendingShares = []() -> QCoro::Task<void> { co_return; };
  return hooks;
}

}  // namespace

// ---- logind ----

LogindSleepWakeSource::LogindSleepWakeSource(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected() || !bus.interface()) return;
  if (!bus.interface()->isServiceRegistered(QString::fromUtf8(kLogindService)).value()) return;
  listening_ = bus.connect(QString::fromUtf8(kLogindService), QString::fromUtf8(kLogindPath),
                           QString::fromUtf8(kLogindInterface), QStringLiteral("PrepareForSleep"), this,
                           SLOT(prepareForSleep(bool)));
}

LogindSleepWakeSource::~LogindSleepWakeSource() = default;

void LogindSleepWakeSource::prepareForSleep(bool start) {
  platform::assertMainThread();
  if (start) {
    if (onSleep) onSleep();
  } else if (onWake) {
    onWake();
  }
}

// ---- Wake resync ----

void ChatWakeResync::registerSource(std::unique_ptr<SleepWakeSource> source) {
  if (source_ || !source) return;
  source_ = std::move(source);
  source_->onWake = [this] { handleWake(); };
}

void ChatWakeResync::handleWake() {
  platform::assertMainThread();
  if (resync) resync();
  center_.post(didWakeResyncNotification());
}

std::string ChatWakeResync::didWakeResyncNotification() {
  return platform::BundleInfo::identifier() + ".chatDidWakeResync";
}


// ---- Lifecycle ----

AppLifecycle::Hooks& AppLifecycle::hooks() {
  static Hooks hooks = makeDefaultLifecycleHooks();
  return hooks;
}

ReevalCounters::ReportSources AppLifecycle::reportSources() {
  ReevalCounters::ReportSources sources;
  // Looked up at each report: the audit may be set after the loop started.
  sources.takeMainThreadParses = [] {
    const auto& take = hooks().takeMainThreadParses;
    return take ? take() : std::int64_t{0};
  };
  sources.remoteInfo = [](const std::string& message, const std::map<std::string, std::string>& attributes) {
    RemoteLog::info(message, attributes);
  };
  return sources;
}

bool AppLifecycle::didStart() { return lifecycleState().didStart; }

const std::optional<platform::TaskHandle<void>>& AppLifecycle::reportingTask() { return lifecycleState().reporting; }

void AppLifecycle::startOnce(ChatWakeResync* wake) {
  platform::assertMainThread();
  auto& state = lifecycleState();
  if (state.didStart) return;
  state.didStart = true;
  auto& h = hooks();
  if (!state.reporting && h.reevalReporting) {
    auto report = h.reevalReporting;
    state.reporting = platform::TaskHandle<void>::startOn(
        platform::mainExecutor(), [report](platform::CancellationToken token) { return report(token); });
  }
  if (h.markSaveObserversStarted) h.markSaveObserversStarted();
  if (h.makeResumeSignal) h.makeResumeSignal();
  if (h.warmHighlighter) platform::postToMain(h.warmHighlighter);
  if (wake && !wake->isRegistered() && h.makeSleepWakeSource) wake->registerSource(h.makeSleepWakeSource());
}

void AppLifecycle::sceneBecameActive(ScenePhase oldPhase, ScenePhase newPhase) {
  platform::assertMainThread();
  if (newPhase != ScenePhase::active || oldPhase == newPhase) return;
  auto reschedule = hooks().reschedulePendingShares;
  if (!reschedule) return;
  platform::TaskHandle<void>::startOn(platform::mainExecutor(), [reschedule]() { return reschedule(); });
}

void AppLifecycle::resetForTesting() {
  auto& state = lifecycleState();
  if (state.reporting) state.reporting->cancel();
  state = LifecycleState{};
  hooks() = makeDefaultLifecycleHooks();
}

}  // namespace orvek

#include "moc_OrvekAppLifecycle.cpp"

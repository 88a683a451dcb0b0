#pragma once

// Start-up work that waits for the first window's content, the reaction to a window becoming active, and the
// wake-from-sleep observer. The composition makes the app's one lifecycle (AppShellServices::lifecycle).
//
//   lifecycle.startOnce(services.accounts.chatWakeResync);  // each appearance of a window root; once per app
//   lifecycle.sceneBecameActive(old, now);                 // a window's phase changed
//
// Sleep and wake come from logind's "PrepareForSleep" signal on the system bus when logind is there
// (`LogindSleepWakeSource`); tests give their own source. On wake every open account session restarts its streams
// and the bundle identifier + ".chatDidWakeResync" notification is posted.

#include <QtCore/QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoroTask>

#include "App/Networking/ReevalCounters.h"
#include "App/Shell/MainWindow.h"
#include "Platform/Cancellation.h"

namespace platform {
class NotificationCenter;
}

namespace orvek {

// Tells of the system going to sleep and waking up.
class SleepWakeSource {
 public:
  virtual ~SleepWakeSource() = default;
  // Called on the main thread after the system woke.
  std::function<void()> onWake;
  // Called on the main thread before the system sleeps.
  std::function<void()> onSleep;
  // Whether the source listens (logind answered on the system bus).
  virtual bool isListening() const = 0;
};

// logind's PrepareForSleep(bool start) on the system bus: true before sleep, false after wake. It listens from the
// first window's paint on.
class LogindSleepWakeSource : public QObject, public SleepWakeSource {
  Q_OBJECT
 public:
  explicit LogindSleepWakeSource(QObject* parent = nullptr);
  ~LogindSleepWakeSource() override;
  bool isListening() const override { return listening_; }

 private Q_SLOTS:
  void prepareForSleep(bool start);

 private:
  void listen();
  bool listening_ = false;
};

// Asks every open account session to resynchronise after a wake and announces it on `center`. The program entry
// makes the app's one (AppServices::chatWakeResync).
class ChatWakeResync {
 public:
  explicit ChatWakeResync(platform::NotificationCenter& center) : center_(center) {}
  ChatWakeResync(const ChatWakeResync&) = delete;
  ChatWakeResync& operator=(const ChatWakeResync&) = delete;
  // Observes `source` once (a second call while registered does nothing).
  void registerSource(std::unique_ptr<SleepWakeSource> source);
  bool isRegistered() const { return source_ != nullptr; }
  // The wake handler.
  void handleWake();
  // The notification name: the bundle identifier + ".chatDidWakeResync".
  static std::string didWakeResyncNotification();
  // What a wake does besides the notification (the app sets it to restart the streams of every account session).
  std::function<void()> resync;

 private:
  platform::NotificationCenter& center_;
  std::unique_ptr<SleepWakeSource> source_;
};

class AppLifecycle {
 public:
  // What the start-up work and the phase changes run; a hook left unset does nothing.
  struct Hooks {
    // The re-evaluation reporting loop; runs until its token is cancelled. Unset: the periodic report of
    // `reportSources()`.
    std::function<QCoro::Task<void>(platform::CancellationToken)> reevalReporting;
    std::function<void()> markSaveObserversStarted;
    std::function<void()> makeResumeSignal;
    std::function<void()> warmHighlighter;
    // The wake observer's source. Unset: logind.
    std::function<std::unique_ptr<SleepWakeSource>()> makeSleepWakeSource;
    // Pending share uploads.
    std::function<QCoro::Task<void>()> reschedulePendingShares;
    // The Markdown parses that ran on the main thread since the last call, cleared by the call (the composition
    // sets it to its parse audit); read by every report of the default reporting loop. None: 0.
    std::function<std::int64_t()> takeMainThreadParses;
  };

  explicit AppLifecycle(Hooks hooks = {});
  // Stops the reporting loop.
  ~AppLifecycle();
  AppLifecycle(const AppLifecycle&) = delete;
  AppLifecycle& operator=(const AppLifecycle&) = delete;

  // The hooks in use; the composition may set one after the loop started (each report reads them anew).
  Hooks& hooks() { return *hooks_; }
  // What the default reporting loop reads and where it sends: the main-thread parses of `hooks()` at the moment of
  // each report, and the shared remote log. The hooks stay with the sources, so the last report of a loop stopped by
  // the lifecycle's end still reads them.
  ReevalCounters::ReportSources reportSources();
  // The first appearance of any window root, once; `wake` (when given) observes the wake source.
  void startOnce(ChatWakeResync* wake);
  bool didStart() const { return didStart_; }
  // A window's phase changed: becoming active reschedules the pending share uploads.
  void sceneBecameActive(ScenePhase oldPhase, ScenePhase newPhase);
  // The reporting task's slot.
  const std::optional<platform::TaskHandle<void>>& reportingTask() const { return reporting_; }

 private:
  std::shared_ptr<Hooks> hooks_;
  bool didStart_ = false;
  std::optional<platform::TaskHandle<void>> reporting_;
};

}  // namespace orvek

/*
 * Turns application events (quit, reopen, URLs, notification responses) into calls on the
 * functions in env_, each of which is optional and tested before it is called. Quitting runs from
 * requestQuit through confirmQuit to finishQuit, which share quitPending_ and terminated_. A
 * notification response is reduced to a machine and session pair and posted on from the main
 * queue. The entry points that touch this state assert the main thread.
 */
#include "App/Root/AppDelegate.h"

#include "App/Conversation/ChannelViewModel.h"
#include "App/Networking/BlockingIPC.h"
#include "App/Shell/ShellLog.h"
#include "Platform/BundleInfo.h"
#include "Platform/MainQueue.h"

namespace orvek {

// No prompt means that the app may quit without asking.
std::optional<QuitPrompt> quitPromptFor(RecorderPhase phase) {
  switch (phase) {
    case RecorderPhase::idle:
    case RecorderPhase::stopped: return std::nullopt;
    case RecorderPhase::starting:
    case RecorderPhase::recording:
    case RecorderPhase::stopping: return QuitPrompt{"Stop recording and quit?", "Stop and Quit"};
    case RecorderPhase::sending: return QuitPrompt{"Quit while a recording is being sent?", "Quit"};
  }
  return std::nullopt;
}

AppDelegate::AppDelegate(Environment environment) : env_(std::move(environment)) {
  // Settings of the build are checked once, at start; an unusable one is logged as a fault.
  ChannelViewModel::checkConversationHookBaseURL();
}

AppDelegate::~AppDelegate() = default;

AppDelegate::QuitAnswer AppDelegate::requestQuit() {
  platform::assertMainThread();
  if (terminated_) return QuitAnswer::now;
  // The alert is still open or the recorder is still finishing, so a repeated request must not
  // show a second alert.
  if (quitPending_) return QuitAnswer::later;
  // Without a phase function the recorder counts as idle, and the quit goes ahead at once.
  const RecorderPhase phase = env_.recorderPhase ? env_.recorderPhase() : RecorderPhase::idle;
  const auto prompt = quitPromptFor(phase);
  if (!prompt || !env_.presentQuitAlert) {
    finishQuit();
    return QuitAnswer::now;
  }
  // Set before the alert is shown, because an alert that answers at once calls confirmQuit inside
  // this call, and confirmQuit ignores answers while no quit is pending.
  quitPending_ = true;
  const bool asSheet = env_.activeWindowVisible && env_.activeWindowVisible();
  env_.presentQuitAlert(*prompt, asSheet, tasks_.bind([this](bool confirmed) { confirmQuit(confirmed); }));
  // The alert may have been answered synchronously (a modal run).
  if (!quitPending_ && !terminated_) return QuitAnswer::cancel;
  // An alert answered with yes inside the call has already run finishQuit when there is no
  // recorder to wait for, so the answer is now. Otherwise the alert or the recorder is still open,
  // and the answer is later.
  return terminated_ ? QuitAnswer::now : QuitAnswer::later;
}

void AppDelegate::confirmQuit(bool confirmed) {
  platform::assertMainThread();
  if (!quitPending_) return;
  if (!confirmed) {
    quitPending_ = false;
    return;
  }
  // The recorder gets at most 10 seconds to finish; then the app quits anyway.
  capTimer_ = platform::postToMainAfter(platform::seconds(maxRecordingWaitSeconds), tasks_.bind([this] { finishQuit(); }));
  if (!env_.finishRecording) {
    finishQuit();
    return;
  }
  auto finish = env_.finishRecording;
  // The recorder races the timer set above. Whichever ends first calls finishQuit, and the second
  // call returns at its terminated_ check.
  tasks_.start([this, finish]() -> QCoro::Task<void> {
    const auto scope = tasks_.ref();
    try {
      co_await scope.guard(finish());
    } catch (...) {
      // With the scope no longer active the exception is passed on before finishQuit is reached,
      // so ended tasks do not quit the app.
      if (!scope.isActive()) throw;
      // A recorder that fails to stop (or stops as cancelled) does not keep the app from quitting.
      if (!platform::isCancellation()) platform::logCaughtFailure(shellLog(), "Stopping the recording");
    }
    finishQuit();
  });
}

void AppDelegate::finishQuit() {
  if (terminated_) return;
  // Both flags are settled before terminate is called, so a quit request made from inside it is
  // answered with now.
  terminated_ = true;
  quitPending_ = false;
  capTimer_.reset();
  if (env_.terminate) env_.terminate();
}

bool AppDelegate::handleReopen(bool hasVisibleWindows) {
  platform::assertMainThread();
  // Both sources must report a visible window; if either does not, or the function is not set, a
  // window is shown or created.
  const bool visible = hasVisibleWindows && env_.anyMainWindowVisible && env_.anyMainWindowVisible();
  if (!visible && env_.showOrCreateWindow) env_.showOrCreateWindow();
  return false;
}

void AppDelegate::openURLs(const std::vector<QUrl>& urls) {
  platform::assertMainThread();
  // The window comes first, so it is shown even when no handler for the URLs is set.
  if (env_.showOrCreateWindow) env_.showOrCreateWindow();
  if (!env_.handleAuthCallback) return;
  for (const auto& url : urls) env_.handleAuthCallback(url);
}

NotificationPresentation AppDelegate::willPresentNotification() { return {}; }

// Gives nothing unless both keys are present and hold a std::string. The pointer form of any_cast
// returns null for another type instead of throwing.
std::optional<std::pair<std::string, std::string>> AppDelegate::terminalTarget(const platform::UserInfo& userInfo) {
  auto read = [&](std::string_view key) -> const std::string* {
    auto it = userInfo.find(key);
    return it == userInfo.end() ? nullptr : std::any_cast<std::string>(&it->second);
  };
  const auto* vm = read("terminalStatusVM");
  const auto* session = read("terminalStatusSession");
  if (!vm || !session) return std::nullopt;
  return std::make_pair(*vm, *session);
}

std::string AppDelegate::openTerminalSessionNotification() {
  return platform::BundleInfo::identifier() + ".openTerminalSession";
}

void AppDelegate::didReceiveNotificationResponse(const platform::UserInfo& userInfo,
                                                 const std::function<void()>& completion) {
  platform::assertMainThread();
  if (auto target = terminalTarget(userInfo)) {
    auto activate = env_.activate;
    // The closure holds copies and not this, so it does not depend on the delegate still existing.
    // completion below is called before this posted work runs.
    platform::postToMain([target = *target, activate, center = env_.notifications] {
      if (activate) activate();
      if (center) {
        center->post(openTerminalSessionNotification(), nullptr, {{"vmName", target.first}, {"session", target.second}});
      }
    });
  }
  if (completion) completion();
}

void AppDelegate::becomeNotificationDelegate() {
  platform::assertMainThread();
  NotificationResponseHandler handler =
      tasks_.bind([this](const NotificationResponse& response) { didReceiveNotificationResponse(response); });
  BlockingIPC::onNotificationQueue(
      [handler = std::move(handler)](UserNotificationCenter& centre) { centre.setResponseHandler(handler); });
}

void AppDelegate::didReceiveNotificationResponse(const NotificationResponse& response) {
  platform::UserInfo userInfo;
  // terminalTarget accepts only values stored as std::string, so the type put in here decides
  // whether a target is found.
  for (const auto& [key, value] : response.request.userInfo) userInfo.emplace(key, value);
  didReceiveNotificationResponse(userInfo, {});
}

}  // namespace orvek

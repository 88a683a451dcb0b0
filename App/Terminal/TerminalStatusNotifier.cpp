/*
 * Turns program status records into summary lines and notification requests, and decides which
 * records lead to a request. follow() installs hooks on a session's view model, through which its
 * records reach notify(). There a record must pass the viewed check and the rate gate before a
 * coroutine asks for the authorization status and adds the request. The user info written by
 * notify() is what target() reads back to find the session.
 */
#include "App/Terminal/TerminalStatusNotifier.h"

#include "App/Networking/BlockingIPC.h"
#include "App/TerminalCore/ProgramStatusText.h"
#include "Platform/MainQueue.h"

namespace orvek {

// Builds the line from optional parts: app "make", progress 40 and message "tests" give "make:
// Working 40% — tests", while a bare working record gives "Working".
std::string programStatusSummaryLine(const ProgramStatusRecord& record) {
  std::string state;
  switch (record.state) {
    case ProgramStatusState::working:
      state = record.progress ? "Working " + std::to_string(*record.progress) + "%" : "Working";
      break;
    case ProgramStatusState::done: state = "Done"; break;
    case ProgramStatusState::blocked: state = "Needs you"; break;
    case ProgramStatusState::error: state = "Failed"; break;
    case ProgramStatusState::idle: state = "Idle"; break;
  }
  std::string line = record.app ? *record.app + ": " + state : state;
  if (record.message) line += " \u2014 " + *record.message;
  return line;
}

TerminalStatusNotifier::TerminalStatusNotifier(platform::AppContext platform, TerminalSessionDirectory& directory)
    : platform_(std::move(platform)), directory_(directory) {}

std::pair<std::string, std::string> TerminalStatusNotifier::notificationText(const ProgramStatusRecord& record,
                                                                             const std::string& vmName) {
  const std::string app = record.app.value_or("Terminal");
  std::string title;
  std::string body;
  switch (record.state) {
    case ProgramStatusState::blocked:
      title = app + " on " + vmName + " needs you";
      if (!record.kind) {
        body = "Waiting for you";
      } else {
        switch (*record.kind) {
          case ProgramStatusKind::question: body = "Waiting for an answer"; break;
          case ProgramStatusKind::auth: body = "Waiting for sign-in"; break;
          case ProgramStatusKind::permission: body = "Waiting for approval"; break;
        }
      }
      break;
    case ProgramStatusState::error:
      title = app + " on " + vmName + " failed";
      body = "Stopped with an error";
      break;
    // Idle and working share the wording of done, so a record in one of these states still gets a
    // complete title and body.
    case ProgramStatusState::done:
    case ProgramStatusState::idle:
    case ProgramStatusState::working:
      title = app + " on " + vmName + " is done";
      body = "Finished";
      break;
  }
  // The program's own message replaces the standard body in whatever state, while the title keeps
  // saying what happened.
  if (record.message) body = *record.message;
  return {title, body};
}

std::optional<std::pair<std::string, std::string>> TerminalStatusNotifier::target(
    const std::map<std::string, std::string>& userInfo) {
  const auto vm = userInfo.find(kVMKey);
  const auto session = userInfo.find(kSessionKey);
  if (vm == userInfo.end() || session == userInfo.end()) return std::nullopt;
  return std::make_pair(vm->second, session->second);
}

void TerminalStatusNotifier::notify(const ProgramStatusRecord& record, const std::string& vmName,
                                    const std::string& session, const std::optional<std::string>& title) {
  platform::assertMainThread();
  // Checked before the gate, so a record dropped because its session is in view does not use up
  // that session's interval.
  if (directory_.isViewed(vmName, session)) return;
  std::string key = vmName;
  // The zero byte keeps the two names apart: without it VM "a" with session "bc" and VM "ab" with
  // session "c" would share the key "abc" and hold back each other's notifications.
  key += '\0';
  key += session;
  if (!gate_.shouldPost(key, platform_.nowWall())) return;
  const auto [heading, body] = notificationText(record, vmName);
  NotificationRequest request;
  // The identifier depends on VM and session alone, so later requests of a session carry the same
  // one, such as "terminal-dev-mac-1".
  request.identifier = "terminal-" + vmName + "-" + session;
  request.title = heading;
  request.body = body;
  request.subtitle = ProgramStatusText::clean(title, 80).value_or("");
  request.userInfo = {{kVMKey, vmName}, {kSessionKey, session}};
  // Handles of finished tasks are dropped before a new one is added, so the list does not grow
  // with the number of notifications sent.
  std::erase_if(posts_, [](const platform::TaskHandle<>& t) { return t.isFinished(); });
  // The request is captured by value because the task can still be waiting after notify() has
  // returned. The notifier itself is captured by address.
  posts_.push_back(platform::TaskHandle<>::start([this, request]() -> QCoro::Task<> {
    try {
      const auto status = co_await BlockingIPC::authorizationStatus();
      if (status == NotificationAuthorizationStatus::authorized) {
        co_await BlockingIPC::add(request);
        co_return;
      }
      if (status != NotificationAuthorizationStatus::notDetermined || askedForPermission_) co_return;
      // Set before the wait, not after it: a second record arriving while the permission question
      // is open finds the flag set and returns without asking again. That second record is not
      // shown.
      askedForPermission_ = true;
      NotificationAuthorizationOptions options;
      options.alert = true;
      options.sound = true;
      const bool granted = co_await BlockingIPC::requestAuthorization(options);
      if (granted) co_await BlockingIPC::add(request);
    } catch (const NotificationError&) {
      // Not shown; nothing retries it.
    }
  }));
}

void TerminalStatusNotifier::follow(TerminalViewModel& model) {
  // This hook and the next one capture the notifier's address, so it must outlive their use by the
  // model.
  model.hooks.isViewed = [this](const TerminalViewModel& m, const std::string& vmName) {
    return directory_.isViewed(vmName, m.sessionName.peek());
  };
  model.hooks.notify = [this](TerminalViewModel& m, const std::vector<ProgramStatusRecord>& records,
                              const std::string& vmName) {
    // Session name and title are read when the records arrive, so a changed title appears in the
    // next notification.
    for (const auto& record : records) notify(record, vmName, m.sessionName.peek(), m.title.peek());
  };
  auto* directory = &directory_;
  // Captures the directory instead of the notifier. shared_from_this() requires the model to be
  // owned by a shared_ptr already; otherwise it throws.
  model.hooks.registerSession = [directory](TerminalViewModel& m, const std::string& vmName) {
    directory->registerModel(m.shared_from_this(), vmName);
  };
}

}  // namespace orvek

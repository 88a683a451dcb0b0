#pragma once

// The terminal of fixture mode: a fake shell in place of the terminal WebSocket. It greets the session (window
// title, banner, prompt), echoes typed text, handles Backspace, answers "seq N" with the numbers 1 to N and shows a
// fresh prompt after every Enter. Output always reaches the view model through the main queue, never from inside
// connect() or send().
//
// Beside it, the fixture list of terminal sessions per VM that the terminal host's session routes list and close.
// It starts from the setting "UITest.TerminalSessions" and follows "UITest.TerminalSessionsAddedElsewhere" and
// "UITest.TerminalSessionsClosedElsewhere" (comma-separated session names) at every read, so a run can change the
// sessions behind the app's back.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "App/TerminalCore/TerminalBackend.h"
#include "Platform/TaskScope.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

// The fixture terminal sessions of every VM, read from and following the settings given.
class FixtureTerminalSessions {
 public:
  explicit FixtureTerminalSessions(platform::UserDefaults& defaults) : defaults_(&defaults) {}

  // The VM's current session list: its stored list (or, the first time, the names of "UITest.TerminalSessions"),
  // plus the names added elsewhere that it lacks, minus the names closed elsewhere. Stored again before it is
  // returned.
  std::vector<std::string> list(const std::string& vm);
  // Appends the session to the VM's list when it is not listed yet.
  void add(const std::string& name, const std::string& vm);
  // Removes the session from the VM's list; false when it was not listed.
  bool close(const std::string& name, const std::string& vm);
  // The session list route's body: {"sessions":[{"name":...},...]}, compact with sorted keys.
  std::string listJSON(const std::string& vm);

 private:
  std::vector<std::string> names(std::string_view key) const;
  std::vector<std::string>& current(const std::string& vm);  // the caller holds the lock

  platform::UserDefaults* defaults_;
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>, std::less<>> byVM_;
};

class UITestFixtureTerminalBackend final : public TerminalBackend {
 public:
  // The largest count "seq" prints; larger counts print up to this number.
  static constexpr long long kMaxSeqCount = 10'000;

  // A session of `vmName`, listed in `sessions` when it connects.
  UITestFixtureTerminalBackend(std::shared_ptr<FixtureTerminalSessions> sessions, std::string vmName,
                               std::string sessionName);
  ~UITestFixtureTerminalBackend() override;

  void setOnOutput(OutputHandler handler) override;
  // The fake shell never ends, so this handler is never called.
  void setOnDisconnect(DisconnectHandler handler) override;
  // Starts (or restarts) the fake session: lists it for its VM and greets it.
  void connect() override;
  // Stops delivering output; the session stays listed, the handlers stay set.
  void close() override;
  void send(const std::string& text) override;
  void resize(std::uint16_t cols, std::uint16_t rows) override;
  // The fake shell is always alive; the pings are counted.
  QCoro::Task<bool> ping(platform::Duration timeout) override;

  const std::string& vmName() const { return vmName_; }
  const std::string& sessionName() const { return sessionName_; }
  bool isConnected() const { return connected_; }
  const std::string& line() const { return line_; }
  int pingCount() const { return pings_; }

  // The texts the fake shell writes.
  static std::string titleSequence(const std::string& session, const std::string& vm);
  static std::string banner(const std::string& session, const std::string& vm);
  static std::string prompt(const std::string& session);
  static constexpr std::string_view kErase{"\b \b"};

 private:
  void emit(std::string text);

  std::shared_ptr<FixtureTerminalSessions> sessions_;
  OutputHandler onOutput_;
  DisconnectHandler onDisconnect_;
  std::string vmName_;
  std::string sessionName_;
  bool connected_ = false;
  std::string line_;
  int pings_ = 0;
  // Output posted to the main queue is dropped once the shell has gone.
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek

#pragma once

// A terminal transport for the UI tests: a real local shell (or any program) on a pseudo-terminal, behind the same
// backend interface as the terminal host's socket, so the app's terminal view can be driven with full-screen
// programs (vim, less, top) as they really write. Tests only; nothing of it is part of the app.
//
//   LocalShellTerminalBackend::Options options;
//   options.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
//   options.environment = {{"PS1", "pty$ "}};
//   auto backend = std::make_shared<LocalShellTerminalBackend>(options);
//
// Output is read from the main thread's event loop (a socket notifier on the pseudo-terminal's master side), so it
// reaches the view model through the main queue as the contract asks. resize() sets the pseudo-terminal's window
// size, which signals the program in front (SIGWINCH). close() hangs up the program and reaps it.

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "App/TerminalCore/TerminalBackend.h"

class QSocketNotifier;

namespace terminalui {

class LocalShellTerminalBackend final : public orvek::TerminalBackend {
 public:
  struct Options {
    std::vector<std::string> argv;
    // Set on top of a minimal environment (PATH, TERM=xterm-256color, LANG=C.UTF-8).
    std::map<std::string, std::string> environment;
    std::string workingDirectory;
  };

  explicit LocalShellTerminalBackend(Options options);
  ~LocalShellTerminalBackend() override;

  void setOnOutput(OutputHandler handler) override { onOutput_ = std::move(handler); }
  void setOnDisconnect(DisconnectHandler handler) override { onDisconnect_ = std::move(handler); }
  void connect() override;
  void close() override;
  void send(const std::string& text) override;
  void resize(std::uint16_t cols, std::uint16_t rows) override;
  QCoro::Task<bool> ping(platform::Duration timeout) override;

  bool isOpen() const { return master_ >= 0; }
  pid_t pid() const { return child_; }
  // The window size the pseudo-terminal has now (what the program in front reads), columns then rows.
  std::pair<int, int> windowSize() const;
  // Every size resize() was given, in order.
  const std::vector<std::pair<int, int>>& resizes() const { return resizes_; }
  // Everything the program wrote, and everything sent to it.
  const std::string& output() const { return output_; }
  const std::string& input() const { return input_; }

 private:
  void readAvailable();
  void ended();

  Options options_;
  int master_ = -1;
  bool endReported_ = false;
  pid_t child_ = -1;
  std::uint16_t cols_ = 80;
  std::uint16_t rows_ = 24;
  std::vector<std::pair<int, int>> resizes_;
  std::string output_;
  std::string input_;
  OutputHandler onOutput_;
  DisconnectHandler onDisconnect_;
  std::unique_ptr<QObject> context_;
  QSocketNotifier* notifier_ = nullptr;
};

// Makes the app's VM terminals talk to a program on a pseudo-terminal (a LocalShellTerminalBackend with `options`)
// instead of the fixture's fake shell, in a window opened with the fixture's services; the fixture's terminal host
// still lists each session. Every transport made is added to `made` when given (kept past the app, which may still
// ask for one while it closes).
void useLocalShellTerminals(const LocalShellTerminalBackend::Options& options,
                            std::vector<std::weak_ptr<LocalShellTerminalBackend>>* made = nullptr);

// The options of an interactive bash on no start-up files, in `home`, whose prompt is "pty$ ".
LocalShellTerminalBackend::Options localBash(const std::string& home);

}  // namespace terminalui

/*
 * Runs a program on a pseudo-terminal and passes its bytes to and from the terminal view through
 * the backend's handlers. `connect()` forks the child and hangs a socket notifier on the master
 * descriptor; from then on the event loop drives `readAvailable()`, which hands output on and goes
 * to `ended()` once the terminal's other side is gone. A non-negative `master_` is what marks the
 * transport as open, and the other methods test it before touching the descriptor.
 * `useLocalShellTerminals()` puts these transports in place of the fixture's own.
 */
#include "LocalShellTerminalSupport.h"

#include <QtCore/QMetaObject>
#include <QtCore/QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Services/AppServices.h"
#include "App/TerminalCore/TerminalConnection.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "App/UITest/UITestDriver.h"

namespace terminalui {

LocalShellTerminalBackend::LocalShellTerminalBackend(Options options) : options_(std::move(options)) {}

LocalShellTerminalBackend::~LocalShellTerminalBackend() { close(); }

void LocalShellTerminalBackend::connect() {
  if (master_ >= 0 || options_.argv.empty()) return;
  // Everything the child needs is built before the fork: after it only async-signal-safe calls are made.
  std::map<std::string, std::string> environment = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};
  // The caller's entries win over the defaults: a TERM in the options replaces xterm-256color.
  for (const auto& [key, value] : options_.environment) environment[key] = value;
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : environment) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once `envStrings` is complete, since a later push_back could move the
  // strings they point into.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options_.argv;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string cwd = options_.workingDirectory;

  winsize size{};
  // The size goes in with the fork, so the program's first look at its terminal already finds it:
  // 80 by 24, or whatever `resize()` was last given before connecting.
  size.ws_col = cols_;
  size.ws_row = rows_;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    if (auto handler = onDisconnect_) handler(orvek::TerminalDisconnect::failure);
    return;
  }
  if (pid == 0) {
    // `_exit` leaves the parent's exit handlers and buffered output, copied by the fork, alone.
    // The parent discards the status, so 126 and 127 both arrive there as an ordinary shellExited.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  child_ = pid;
  master_ = master;
  // Without O_NONBLOCK the read loop would stall the event loop once the output is drained,
  // instead of stopping at EAGAIN.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Programs started later must not inherit the master: a copy held there would keep the terminal
  // from hanging up when it is closed here.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  context_ = std::make_unique<QObject>();
  notifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, context_.get());
  QObject::connect(notifier_, &QSocketNotifier::activated, context_.get(), [this] { readAvailable(); });
}

void LocalShellTerminalBackend::readAvailable() {
  std::string chunk;
  char buffer[16384];
  bool eof = false;
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      chunk.append(buffer, static_cast<std::size_t>(n));
      // A program that writes without pause would hold the event loop here, so a pass stops at
      // about 1 MiB; the notifier fires again for what is left.
      if (chunk.size() >= 1 << 20) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EIO: the last process holding the terminal's other side ended.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) eof = true;
    break;
  }
  if (!chunk.empty()) {
    output_ += chunk;
    // The handler runs from a copy because it may call `close()`, which clears `onOutput_`; for
    // the same reason `master_` is tested again below.
    if (auto handler = onOutput_) handler(std::move(chunk));
  }
  if (eof && master_ >= 0) ended();
}

void LocalShellTerminalBackend::ended() {
  delete notifier_;
  notifier_ = nullptr;
  ::close(master_);
  master_ = -1;
  if (child_ > 0) {
    int status = 0;
    (void)waitpid(child_, &status, 0);
    child_ = -1;
  }
  endReported_ = true;
  // Reported from the event loop, so whoever drops this transport in its handler does not do it under our feet.
  if (auto handler = std::exchange(onDisconnect_, nullptr)) {
    // `context_` is the receiver, so a `close()` before the event loop gets here destroys it and
    // the queued report with it.
    QMetaObject::invokeMethod(
        context_.get(), [handler] { handler(orvek::TerminalDisconnect::shellExited); }, Qt::QueuedConnection);
  }
}

void LocalShellTerminalBackend::close() {
  onOutput_ = nullptr;
  onDisconnect_ = nullptr;
  delete notifier_;
  notifier_ = nullptr;
  if (master_ >= 0) {
    ::close(master_);
    master_ = -1;
  }
  if (child_ > 0) {
    kill(child_, SIGHUP);
    int status = 0;
    // Up to 50 waits of 10 ms give the program about half a second to act on SIGHUP. If it is
    // reaped here, the next waitpid returns -1 rather than 0, and SIGKILL is not sent.
    for (int i = 0; i < 50 && waitpid(child_, &status, WNOHANG) == 0; ++i) usleep(10'000);
    if (waitpid(child_, &status, WNOHANG) == 0) {
      kill(child_, SIGKILL);
      (void)waitpid(child_, &status, 0);
    }
    child_ = -1;
  }
  context_.reset();
}

void LocalShellTerminalBackend::send(const std::string& text) {
  // Recorded before the open check, so `input()` also holds text given while no terminal is open;
  // such text is not kept for a later `connect()`.
  input_ += text;
  if (master_ < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(master_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // The terminal's input queue is full until the program reads: wait for room a moment at a time.
      pollfd fd{master_, POLLOUT, 0};
      // If no room comes within a second, the rest of the text is dropped.
      if (poll(&fd, 1, 1000) <= 0) return;
    } else {
      return;
    }
  }
}

void LocalShellTerminalBackend::resize(std::uint16_t cols, std::uint16_t rows) {
  if (cols == 0 || rows == 0) return;
  cols_ = cols;
  rows_ = rows;
  // A size given while closed is recorded too and is used by the next `connect()`; one with a zero
  // side was turned away above.
  resizes_.emplace_back(cols, rows);
  if (master_ < 0) return;
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  ioctl(master_, TIOCSWINSZ, &size);
}

std::pair<int, int> LocalShellTerminalBackend::windowSize() const {
  if (master_ < 0) return {0, 0};
  winsize size{};
  if (ioctl(master_, TIOCGWINSZ, &size) != 0) return {0, 0};
  return {size.ws_col, size.ws_row};
}

// True before the first connect as well; it turns false once `ended()` has run.
QCoro::Task<bool> LocalShellTerminalBackend::ping(platform::Duration) { co_return master_ >= 0 || !endReported_; }

void useLocalShellTerminals(const LocalShellTerminalBackend::Options& options,
                            std::vector<std::weak_ptr<LocalShellTerminalBackend>>* made) {
  auto& services = orvek::uitest::appServices();
  if (!services.fixture.fixtureBackend) return;
  services.terminals.terminalBackends = std::make_shared<const orvek::TerminalBackendFactories>(
      orvek::TerminalBackendFactories{[options, made, listed = services.fixture.fixtureBackend->terminalSessions()](
                                          const std::string& vmName, const std::string& sessionName, auto,
                                          std::optional<orvek::TerminalGrid> grid)
                                          -> std::shared_ptr<orvek::TerminalBackend> {
                                        listed->add(sessionName, vmName);
                                        auto backend = std::make_shared<LocalShellTerminalBackend>(options);
                                        if (grid) backend->resize(grid->cols, grid->rows);
                                        if (made) made->push_back(backend);
                                        return backend;
                                      },
                                      nullptr});
}

LocalShellTerminalBackend::Options localBash(const std::string& home) {
  LocalShellTerminalBackend::Options options;
  options.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
  options.environment = {{"HOME", home}, {"PS1", "pty$ "}, {"HISTFILE", "/dev/null"}, {"INPUTRC", "/dev/null"},
                         {"LESSHISTFILE", "-"}};
  options.workingDirectory = home;
  return options;
}

}  // namespace terminalui

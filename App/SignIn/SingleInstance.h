#pragma once

// One running app per user: the first launch holds a lock and listens on a local socket in the user's runtime folder;
// a later launch (the browser opening an "orvek-app://" address starts one) hands its URLs to the running app and
// exits at once.
//
//   orvek::SingleInstance instance;
//   if (auto status = instance.claim(urlsFromArguments)) return *status;   // another app runs (or none can be sure)
//   ...
//   instance.listen([&](const QUrl& url) { auth->handleAuthCallback(url); });
//
// The running instance holds an flock on "instance.lock" beside the socket for its whole life, so two launches racing
// each other cannot both become it, and a stopped instance (its socket accepts but never answers) is never replaced.
// A socket file is removed only when the lock is free and connecting to it is refused (its owner is gone), and by the
// running instance itself when it ends.
//
// The socket lives in an owner-only folder: $XDG_RUNTIME_DIR/dev.orvek.app, else "dev.orvek.app-<uid>" in the
// temporary directory. A folder that is not a real folder of this user, or that other users may open, is refused and
// never repaired. A launch that cannot be sure it is the only one (the folder refused, or one it cannot write to, so
// it cannot lock) does not start; `folderProblem()` then says what is wrong with the folder and what to do, for the
// window the program entry shows (InstanceProblemAlert.h). The socket itself is owner-only, and the listener drops connections from any other user (peer
// credentials). Only "orvek-app:" URLs pass, at most 16 per connection and 8 KiB each; a longer line is dropped
// whole. Besides URLs a launch can hand over messages of a few known kinds (the desktop's "Ask Drevan" and "Voice
// Mode" actions, the share command's request for a delivery pass), each with a payload of at most 8 KiB; they
// travel only over this socket, never as URLs that a web page could open.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QObject>
#include <QtCore/QUrl>

class QSocketNotifier;

namespace orvek {

// A message a later launch hands to the running app: one of the kinds below and its payload (text, possibly empty).
// Why the instance folder keeps this launch from starting, in words for the user: the folder, what is wrong with it
// ("cannot be written (Read-only file system)") and what to do about it.
struct InstanceFolderProblem {
  std::filesystem::path folder;
  std::string cause;
  std::string remedy;
  friend bool operator==(const InstanceFolderProblem&, const InstanceFolderProblem&) = default;
};

struct InstanceMessage {
  static constexpr const char* askDrevan = "ask-drevan";
  static constexpr const char* voiceMode = "voice-mode";
  static constexpr const char* sharePass = "share-pass";
  // A launch with nothing to hand over: the running app shows a window (it may have none open).
  static constexpr const char* reopen = "reopen";
  static constexpr std::size_t maxPayloadBytes = 8 * 1024;
  static bool isKnownKind(const std::string& kind);

  std::string kind;
  std::string payload;
  friend bool operator==(const InstanceMessage&, const InstanceMessage&) = default;
};

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  static constexpr int maxURLs = 16;
  static constexpr int maxURLBytes = 8 * 1024;
  // A message's line: "@", the kind, a blank and the payload in base64.
  static constexpr int maxMessageLineBytes =
      1 + 16 + 1 + static_cast<int>((InstanceMessage::maxPayloadBytes + 2) / 3 * 4);
  static constexpr int defaultClaimTimeoutMs = 10000;

  // `socketPath` empty: the per-user default.
  explicit SingleInstance(std::filesystem::path socketPath = {}, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The per-user socket: the runtime folder's "dev.orvek.app/instance.sock"; none when no owner-only folder exists
  // (why in `problem`, when given).
  static std::optional<std::filesystem::path> defaultSocketPath(InstanceFolderProblem* problem = nullptr);
  const std::filesystem::path& socketPath() const { return socketPath_; }
  // Why this launch cannot be the running instance nor reach one because of the folder (refused, or it cannot be
  // written, so no lock can be taken there); none while the folder is usable. Set by the constructor and by claim().
  const std::optional<InstanceFolderProblem>& folderProblem() const { return folderProblem_; }

  // Tests: makes every file or folder the instance makes from now on fail with `error` (EROFS as on a read-only file
  // system, ENOSPC as on a full disk); 0 ends that. Process-wide.
  static void setFolderWriteErrorForTesting(int error);

  // Makes this launch the running instance (lock taken, socket listening; URLs that later launches hand over wait
  // for listen()), or hands `urls` to the instance that runs. Nothing: this launch is the instance and goes on.
  // Otherwise the status to exit with, the reason written to stderr: 0 when the running instance took every URL;
  // 1 when some URL was dropped, the running instance did not answer within `timeoutMs`, or the folder keeps this
  // launch from locking (folderProblem()).
  std::optional<int> claim(const std::vector<QUrl>& urls, int timeoutMs = defaultClaimTimeoutMs);
  // The same, handing over messages too.
  std::optional<int> claim(const std::vector<QUrl>& urls, const std::vector<InstanceMessage>& messages,
                           int timeoutMs = defaultClaimTimeoutMs);

  // Sends the URLs (possibly none) to a running instance and waits for its answer (at most `timeoutMs`). True when
  // a running instance took them. `dropped` (when given) counts the URLs left out for their length or number.
  bool handOff(const std::vector<QUrl>& urls, int timeoutMs = 2000, int* dropped = nullptr) const;
  // Sends messages (of known kinds) to a running instance; true when one took them all.
  bool handOff(const std::vector<InstanceMessage>& messages, int timeoutMs = 2000) const;
  // Becomes the running instance (unless claim() made it so already); `onURL` is called on this thread for each URL
  // a later launch hands over, first for those that arrived before. False when the lock is held by another process
  // or the socket cannot be made.
  bool listen(std::function<void(const QUrl&)> onURL);
  // Who gets the messages later launches hand over (on this thread), first those that arrived before.
  void onMessage(std::function<void(const InstanceMessage&)> handler);

  // The app URLs among launch arguments.
  static std::vector<QUrl> urlsFromArguments(const QStringList& arguments);
  // What a later launch hands over besides its URLs: its messages, or, when it has neither URLs nor messages, the
  // request to show a window.
  static std::vector<InstanceMessage> messagesForLaunch(const std::vector<QUrl>& urls,
                                                        std::vector<InstanceMessage> messages);
  static bool isAppURL(const QUrl& url);

 private:
  // Takes the instance lock: held (another launch has it) or failed (the lock file cannot be opened at all, with
  // why in `problem`) otherwise.
  enum class LockResult { taken, held, failed };
  LockResult takeLock(InstanceFolderProblem* problem = nullptr);
  // A later launch's connection while its lines are read.
  struct Connection;
  bool startServer();
  void acceptConnections();
  void readConnection(Connection* connection);
  // Hands on the connection's whole lines; true when the empty line that ends a hand-over came.
  bool takeLines(Connection& connection);
  void closeConnection(Connection* connection);
  void deliver(const QUrl& url);
  void deliver(const InstanceMessage& message);

  std::filesystem::path socketPath_;
  std::optional<InstanceFolderProblem> folderProblem_;
  int lockFd_ = -1;
  // The listening socket (non-blocking, bound at socketPath_) and what wakes this thread for its connections.
  int listenFd_ = -1;
  QSocketNotifier* listenNotifier_ = nullptr;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::function<void(const QUrl&)> onURL_;
  std::vector<QUrl> waiting_;
  std::function<void(const InstanceMessage&)> onMessage_;
  std::vector<InstanceMessage> waitingMessages_;
};

}  // namespace orvek

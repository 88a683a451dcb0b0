#pragma once

// One running app per user: the first launch listens on a local socket in the user's runtime folder; a later launch
// (the browser opening an "orvek-app://" address starts one) hands its URLs to the running app and exits at once.
//
//   orvek::SingleInstance instance;
//   if (instance.handOff(urlsFromArguments)) return 0;          // another app runs and took the URLs
//   instance.listen([&](const QUrl& url) { auth->handleAuthCallback(url); });
//
// The socket lives in an owner-only folder ($XDG_RUNTIME_DIR/dev.orvek.app, else the private temporary folder);
// the socket itself is owner-only, and the listener drops connections from any other user (peer credentials).
// Only "orvek-app:" URLs pass, at most 16 per connection and 8 KiB each.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QObject>
#include <QtCore/QUrl>

class QLocalServer;

namespace orvek {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  static constexpr int maxURLs = 16;
  static constexpr int maxURLBytes = 8 * 1024;

  // `socketPath` empty: the per-user default.
  explicit SingleInstance(std::filesystem::path socketPath = {}, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The per-user socket: the runtime folder's "dev.orvek.app/instance.sock"; none when no owner-only folder exists.
  static std::optional<std::filesystem::path> defaultSocketPath();
  const std::filesystem::path& socketPath() const { return socketPath_; }

  // Sends the URLs (possibly none) to a running instance and waits for its answer (at most `timeoutMs`). True when
  // a running instance took them: the caller then exits.
  bool handOff(const std::vector<QUrl>& urls, int timeoutMs = 2000) const;
  // Becomes the running instance; `onURL` is called on this thread for each URL a later launch hands over. False
  // when the socket cannot be made.
  bool listen(std::function<void(const QUrl&)> onURL);

  // The app URLs among launch arguments.
  static std::vector<QUrl> urlsFromArguments(const QStringList& arguments);
  static bool isAppURL(const QUrl& url);

 private:
  std::filesystem::path socketPath_;
  QLocalServer* server_ = nullptr;
  std::function<void(const QUrl&)> onURL_;
};

}  // namespace orvek

#pragma once

// The terminal-host transport: a WebSocket to "<vm><suffix>/terminal/ws/0" that attaches to one named terminal
// session of a VM, authenticated by the VM's web-session cookie "orvek-auth".
//
// Wire: the client sends {"type":"input","data":text} and {"type":"resize","cols":c,"rows":r} as binary messages
// holding JSON text; the server sends {"type":"output","data":base64} as text messages and closes with 4001 when
// the shell has exited (any other end is a failure). Frames are decoded off the main thread; output reaches
// onOutput in arrival order (the next receive is issued only after the previous message was handled).
//
// Input typed while the socket is not open is queued up to 64 KiB (oldest dropped first, with a notice in the
// terminal once per connection) and sent, after the pending size, when it opens. Main thread only; make it with create() (it hands out weak references of itself).

#include "App/Networking/VMWebSession.h"
#include "App/TerminalCore/TerminalBackend.h"
#include "App/TerminalCore/TerminalInputQueue.h"
#include "Platform/Net/AppContext.h"

#include <QtCore/QUrl>
#include "Platform/Net/HttpCookie.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class UrlSession;
class WebSocketTask;
}  // namespace platform

namespace orvek {

struct TerminalGrid {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const TerminalGrid&, const TerminalGrid&) = default;
};

class TerminalConnection final : public TerminalBackend, public std::enable_shared_from_this<TerminalConnection> {
 public:
  using AuthProvider = std::function<QCoro::Task<VMWebSession>()>;

  static constexpr int kShellExitedCloseCode = 4001;
  static constexpr std::string_view kCookieName = "orvek-auth";
  // The user-defaults key of the terminal-host suffix (starts with "."), and its value when unset.
  static constexpr std::string_view kHostSuffixKey = "terminal.hostSuffix";
  static constexpr std::string_view kDefaultHostSuffix = ".term.orvek.example";

  // A connection to the session `sessionName` of the VM. A VM name that is not a valid host label gives a
  // connection without a URL: connect() then reports a failure without touching the network.
  static std::shared_ptr<TerminalConnection> create(const std::string& vmName, const std::string& sessionName,
                                                    AuthProvider auth, std::optional<TerminalGrid> grid);
  // A connection to an explicit WebSocket URL (loopback servers in tests).
  static std::shared_ptr<TerminalConnection> createWithURL(QUrl url, AuthProvider auth);

  // "wss://<vmName><suffix>/terminal/ws/0?name=..[&cols=..&rows=..]", with "+" in the query sent as "%2B". Nothing
  // when the VM name is not a host label (letters, digits and inner hyphens, 1 to 63 characters).
  static std::optional<QUrl> makeURL(std::string_view vmName, std::string_view sessionName,
                                     std::optional<TerminalGrid> grid, std::string_view hostSuffix);
  // The configured suffix: the user-defaults value when it starts with "." and forms a host, else the default.
  static std::string hostSuffix(const platform::AppContext& platform = {});
  static bool isValidHostLabel(std::string_view label);
  // The "orvek-auth" cookie for the URL, only when the session belongs to the URL's host (compared without case).
  static std::optional<platform::HttpCookie> authCookie(const VMWebSession& session, const QUrl& url);

  ~TerminalConnection() override;

  const QUrl& url() const { return url_; }
  bool isOpen() const { return isOpen_; }
  std::int64_t generation() const { return generation_; }
  std::size_t pendingInputBytes() const { return pendingInput_.bytes(); }

  void setOnOutput(OutputHandler handler) override { onOutput_ = std::move(handler); }
  void setOnDisconnect(DisconnectHandler handler) override { onDisconnect_ = std::move(handler); }
  void connect() override;
  void close() override;
  void send(const std::string& text) override;
  void resize(std::uint16_t cols, std::uint16_t rows) override;
  QCoro::Task<bool> ping(platform::Duration timeout) override;

 private:
  class Delegate;
  TerminalConnection(QUrl url, AuthProvider auth);

  void open(const std::optional<VMWebSession>& session);
  void receiveNext();
  void handleOpen(const platform::WebSocketTask* task);
  void handleClose(const platform::WebSocketTask* task, int code);
  void handleReceiveFailure(const std::shared_ptr<platform::WebSocketTask>& task, int code);
  void handleSendFailure(const platform::WebSocketTask* task, int code);
  void reportDisconnect(int code);
  void sendResizeFrame(std::uint16_t cols, std::uint16_t rows);

  QUrl url_;
  AuthProvider auth_;
  std::int64_t generation_ = 0;
  std::shared_ptr<platform::WebSocketTask> webSocketTask_;
  std::shared_ptr<platform::UrlSession> urlSession_;
  bool isOpen_ = false;
  std::optional<TerminalGrid> pendingResize_;
  TerminalInputQueue pendingInput_;
  OutputHandler onOutput_;
  DisconnectHandler onDisconnect_;
  int receivedCloseCode_ = 0;
  bool didReportDisconnect_ = false;
};

}  // namespace orvek

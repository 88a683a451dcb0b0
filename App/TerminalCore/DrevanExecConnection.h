#pragma once

// The agent exec transport: a WebSocket to the agent server's "/api/exec-ws" that runs an interactive shell in a
// working directory, or re-attaches to an agent terminal by id ("term_id").
//
// Wire (text messages of JSON): the client sends "init" (first, with the grid), "input" and "resize"; the server
// sends "output" (base64 "data"), "attached" ("term_id"), "exit" and "error" ("data"). A normal end is told by an
// "exit" event before the socket ends; close codes mean nothing here. Server errors are shown in the terminal as a
// line of plain text (control characters removed), never as escape sequences.
//
// Input typed before the socket opens is queued in order up to 64 KiB; when older input has to be dropped, the
// terminal shows a notice once. Main thread only; make it with create().

#include "App/TerminalCore/TerminalBackend.h"
#include "App/TerminalCore/TerminalInputQueue.h"
#include "App/TerminalCore/TerminalConnection.h"
#include "App/TerminalCore/TerminalFrames.h"
#include "DrevanKit/APIError.h"
#include "Platform/Net/UrlRequest.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class TerminalEndpoints;

// The agent side of an agent-terminal tab.
struct TerminalMachine {
  std::string drevanURL;
  std::string conversationID;
  std::string vmName;
  std::optional<std::string> cwd;
  friend bool operator==(const TerminalMachine&, const TerminalMachine&) = default;
};

class DrevanExecConnection final : public TerminalAttachingBackend,
                                   public std::enable_shared_from_this<DrevanExecConnection> {
 public:
  static constexpr std::string_view kDefaultShellCommand = "exec \"${SHELL:-bash}\" -i";

  // No request: connect() reports a failure on the next main-queue turn without touching the network.
  static std::shared_ptr<DrevanExecConnection> create(std::optional<platform::UrlRequest> request,
                                                      std::optional<TerminalGrid> initialGrid);
  // The request the view model's factory builds: through the client's exec request (base URL, "/api/exec-ws" and
  // execQueryItems); none without a client or when the client refuses the base URL.
  static std::optional<platform::UrlRequest> makeRequest(const TerminalMachine& machine,
                                                         const std::optional<std::string>& terminalID,
                                                         const TerminalEndpoints* client);
  // "term_id" alone for a non-empty id; else "cmd", "cwd" ("" without one), "close_on_exit", "conversation_id".
  static std::vector<DrevanKit::URLQueryItem> execQueryItems(const TerminalMachine& machine,
                                                             const std::optional<std::string>& terminalID);
  // The text shown for a server error: CR LF, the message without control characters, CR LF.
  static std::string errorLine(std::string_view message);

  ~DrevanExecConnection() override;

  bool isOpen() const { return isOpen_; }

  void setOnOutput(OutputHandler handler) override { onOutput_ = std::move(handler); }
  void setOnDisconnect(DisconnectHandler handler) override { onDisconnect_ = std::move(handler); }
  void setOnAttached(AttachedHandler handler) override { onAttached_ = std::move(handler); }
  void connect() override;
  void close() override;
  void send(const std::string& text) override;
  void resize(std::uint16_t cols, std::uint16_t rows) override;
  QCoro::Task<bool> ping(platform::Duration timeout) override;

 private:
  class Delegate;
  DrevanExecConnection(std::optional<platform::UrlRequest> request, std::optional<TerminalGrid> initialGrid);

  void receiveNext();
  void handleOpen(const platform::WebSocketTask* task);
  void handleEvent(TerminalFrames::ExecEvent&& event);
  void reportDisconnect();
  void sendText(std::string text);

  std::optional<platform::UrlRequest> request_;
  std::optional<TerminalGrid> initialGrid_;
  std::shared_ptr<platform::WebSocketTask> webSocketTask_;
  std::shared_ptr<platform::UrlSession> urlSession_;
  bool isOpen_ = false;
  std::optional<TerminalGrid> pendingResize_;
  TerminalInputQueue pendingInput_;
  bool didReportDisconnect_ = false;
  bool shellExited_ = false;
  OutputHandler onOutput_;
  DisconnectHandler onDisconnect_;
  AttachedHandler onAttached_;
};

}  // namespace orvek

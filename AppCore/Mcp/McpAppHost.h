#pragma once

// The host side of the JSON-RPC 2.0 conversation between one MCP app view (an HTML page an MCP server supplies) and
// the app. It owns no view and does no input or output of its own: the session passes each message the page posts
// into receive() and supplies the Effects through which the host answers the page and acts on the app.
//
//   McpAppHost host(options, effects);
//   host.receive(*McpJSON::parse(textFromPage));   // requests run in tasks of their own; answers go to effects.send
//   host.notePress(uptime);                          // a trusted press inside the view
//   host.hostContextChanged({{"displayMode", "fullscreen"}});
//   host.teardown(); host.close();
//
// Guards between the view and the user: links and downloads ask the user (confirm), messages and full screen need a
// fresh press inside the view (one press, younger than 5 s and newer than any press elsewhere, allows one request),
// and texts the user is to accept may not carry characters the user cannot see. Main thread only.

#include <QtCore/QUrl>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "AppCore/Mcp/McpAppContextStore.h"
#include "AppCore/Mcp/McpAppDownload.h"
#include "AppCore/Mcp/McpJSON.h"
#include "Platform/TaskScope.h"

namespace orvek {

class McpAppHost {
 public:
  static constexpr const char* kProtocolVersion = "2026-01-26";
  static constexpr double kPressWindow = 5.0;
  // Requests of one view awaiting their answer at once; more are refused with -32000 "Too many requests."
  static constexpr std::size_t kMaxPending = 64;

  enum class DisplayMode { inlineMode, fullscreen };
  static const char* rawText(DisplayMode mode) { return mode == DisplayMode::fullscreen ? "fullscreen" : "inline"; }
  static std::optional<DisplayMode> displayMode(std::string_view text);

  struct Consent {
    enum class Kind { open, save };
    Kind kind = Kind::open;
    std::string detail;
    friend bool operator==(const Consent&, const Consent&) = default;
  };

  // An error response of the host's own; what() is its message.
  class RPCError : public std::exception {
   public:
    RPCError(int code, std::string message) : code(code), message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }
    int code;
    std::string message;
    friend bool operator==(const RPCError& a, const RPCError& b) { return a.code == b.code && a.message == b.message; }
  };

  struct Options {
    std::string source;       // the app's label: log lines and the source of its context note
    std::string hostName;     // "hostInfo".name and the context's "userAgent"
    std::string hostVersion;
    bool hasServer = false;   // tools and resources of the app's server may be used
    std::optional<McpJSON> tool;
    std::optional<std::string> toolCallID;
    std::optional<McpJSON> toolInput;
    std::optional<McpJSON> toolResult;
    McpJSON sandbox = McpJSON(McpJSON::Object{});
    std::string platform;
    bool touch = false;
    bool hover = true;
    std::string locale;
    std::string timeZone;
  };

  // The session's closures, all called on the main thread.
  struct Effects {
    std::function<void(const McpJSON& message)> send;
    std::function<McpJSON::Object()> context;  // live host-context entries; "displayMode" names the current mode
    std::function<QCoro::Task<McpJSON>(std::string name, McpJSON arguments)> callTool;
    std::function<QCoro::Task<McpJSON>(std::string uri)> readResource;
    std::function<QCoro::Task<bool>(Consent consent)> confirm;
    std::function<QCoro::Task<bool>(std::string text)> compose;
    std::function<void(const QUrl& url)> openURL;
    std::function<void(std::vector<McpAppDownload> items)> download;
    std::function<void(std::optional<McpAppContext> context)> setModelContext;
    std::function<void(std::optional<double> width, std::optional<double> height)> onSize;
    std::function<DisplayMode(DisplayMode requested)> onDisplayMode;
    std::function<void(const std::string& line)> log;
    std::function<double()> now;  // seconds on the clock of the press times
  };

  McpAppHost(Options options, Effects effects);
  McpAppHost(const McpAppHost&) = delete;
  McpAppHost& operator=(const McpAppHost&) = delete;

  const Options& options() const { return options_; }
  bool initialized() const { return initialized_; }
  bool closed() const { return closed_; }

  // One message from the page; returns at once.
  void receive(const McpJSON& message);
  // Tells an initialised view that these entries of its host context changed.
  void hostContextChanged(const McpJSON::Object& entries);
  // Asks an initialised view to tear itself down.
  void teardown();
  // Ends the conversation for good: nothing more is handled or sent.
  void close();

  void notePress(double at);
  void noteHostPress(double at);

  // The host context the view gets with "ui/initialize".
  McpJSON::Object hostContext() const;
  DisplayMode currentDisplayMode() const;

  // Requests still awaiting their response (tests).
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  void handleNotification(const std::string& method, const McpJSON& params);
  void notify(const std::string& method, McpJSON params);
  // Answers one request; refusals it can tell at once are thrown before the task starts.
  QCoro::Task<McpJSON> handleRequest(const std::string& method, const McpJSON& params);
  QCoro::Task<bool> ask(Consent::Kind kind, std::string detail);
  QCoro::Task<bool> askUser(Consent consent);
  QCoro::Task<McpJSON> afterConsent(QCoro::Task<bool> question, std::function<void()> onYes);
  QCoro::Task<McpJSON> composeMessage(std::string text);
  McpJSON displayModeResult(const McpJSON& params);
  void finish(const McpJSON& id, McpJSON response);
  bool takeFreshPress();
  McpJSON initializeResult(const McpJSON& params);

  Options options_;
  Effects effects_;
  bool closed_ = false;
  bool initialized_ = false;
  std::optional<std::vector<DisplayMode>> viewDisplayModes_;
  std::int64_t nextID_ = 1;
  std::unordered_set<McpJSON, McpJSONHash> pending_;
  double pressedAt_ = -std::numeric_limits<double>::infinity();
  double hostPressedAt_ = -std::numeric_limits<double>::infinity();
  double usedPress_ = -std::numeric_limits<double>::infinity();
  platform::TaskScope tasks_;
};

}  // namespace orvek

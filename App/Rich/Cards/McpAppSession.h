#pragma once

// The app side of one MCP app view in the transcript: it fetches the app's HTML resource from the VM's agent, owns
// the one web page that shows it, and connects the page with an McpAppHost in both directions. It holds what the
// card draws (phase, height, display mode, border preference, the pending consent question) and carries out what
// the app asks for once the host's guards let it through: tool calls and resource reads on the agent, the consent
// question, offers to the composer, context notes, links and downloads.
//
// Sessions are made and kept by McpAppSessions, at most eight, so a view survives while the transcript rebuilds its
// rows:
//
//   auto session = sessions.session(record, messageID, conversationID, drevanURL, api);
//   session->start();                               // fetches and mounts once
//   session->updateGeometry(width, windowHeight);
//   session->answerConsent(true);                   // the consent bar
//
// Main thread only.

#include <QtCore/QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Rich/Cards/McpAppWebPage.h"
#include "AppCore/Mcp/McpAppDownload.h"
#include "AppCore/Mcp/McpAppHost.h"
#include "AppCore/Mcp/McpAppResource.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"
#include "Transcript/McpAppRecord.h"

class QWidget;

namespace platform {
class Scheduler;
}

namespace orvek {

namespace Net {
struct Services;
}

class APIClient;
class McpAppContextCenter;
class McpAppSessions;
class McpViewDrafts;

// What the sessions of the app share.
struct McpAppSessionServices {
  McpViewDrafts* drafts = nullptr;                 // offers to composers; none: every offer is refused
  McpAppContextCenter* contextNotes = nullptr;     // context notes; none: dropped
  platform::Scheduler* clock = nullptr;            // the uptime of presses and the consent delay; required
  McpAppWebPageFactory makePage;                   // none: sessions fail to mount
  std::function<void(const QUrl&)> openURL;        // the desktop's opener
  std::shared_ptr<const Net::Services> net;       // link downloads; none: links are not downloaded
  std::function<void(std::vector<McpAppDownload>)> saveDownloads;  // none: McpAppSession::saveDownloads
  std::function<void(const std::string&)> log;     // the "mcp-app" log; none: the app log
  std::string hostVersion = "dev";
};

class McpAppSession : public std::enable_shared_from_this<McpAppSession> {
 public:
  struct Phase {
    enum class Kind { loading, ready, failed };
    Kind kind = Kind::loading;
    std::string message;  // failed only
    static Phase loading() { return {}; }
    static Phase ready() { return {Kind::ready, {}}; }
    static Phase failed(std::string message) { return {Kind::failed, std::move(message)}; }
    friend bool operator==(const Phase&, const Phase&) = default;
  };
  struct PendingConsent {
    McpAppHost::Consent consent;
    std::function<void(bool)> resolve;
  };

  static constexpr double kConsentArmingSeconds = 0.5;

  McpAppSession(std::string key, McpAppRecord record, std::string messageID, std::string conversationID,
                std::string drevanURL, std::shared_ptr<APIClient> api, McpAppSessionServices* services,
                McpAppSessions* cache);
  ~McpAppSession();
  McpAppSession(const McpAppSession&) = delete;
  McpAppSession& operator=(const McpAppSession&) = delete;

  const std::string& key() const { return key_; }
  const McpAppRecord& record() const { return record_; }
  const std::string& messageID() const { return messageID_; }
  const std::string& conversationID() const { return conversationID_; }
  const std::string& drevanURL() const { return drevanURL_; }
  const std::shared_ptr<APIClient>& api() const { return api_; }
  std::string conversationKey() const;

  // Observed by the card.
  platform::Observed<Phase> phase;
  platform::Observed<double> height{300};
  platform::Observed<McpAppHost::DisplayMode> displayMode{McpAppHost::DisplayMode::inlineMode};
  platform::Observed<std::shared_ptr<PendingConsent>> consent;  // set always notifies
  platform::Observed<bool> consentReady{false};
  platform::Observed<bool> prefersBorder{true};

  // Set by the card.
  std::function<void()> willResize = [] {};
  bool dark = false;

  McpAppHost* host() const { return host_.get(); }
  QWidget* webView() const;
  bool isClosed() const { return closed_; }
  double width() const { return width_; }
  double windowHeight() const { return windowHeight_; }

  // Loads the view once; later calls return at once.
  QCoro::Task<void> start();
  void updateGeometry(double width, double windowHeight);
  void setDisplayMode(McpAppHost::DisplayMode mode);
  void answerConsent(bool allowed);
  // Ends the session for good (the cache calls it when it drops the session).
  void close();

  // The card's theme change: the session's flag, and the host's context when it changed.
  void setDark(bool isDark);

  // The consent effect: the user's answer.
  QCoro::Task<bool> confirm(McpAppHost::Consent consent);
  // The host-context entries of the page.
  McpJSON::Object hostContextEntries() const;
  void applyHeight(double reported);

  // Saves files into `folder` under names that clash with nothing there (every "/" made "-"), downloads links there,
  // and shows the saved files in the file manager.
  static void saveDownloads(const std::vector<McpAppDownload>& items, const std::string& folder,
                            std::shared_ptr<const Net::Services> net,
                            const std::function<void(const std::string&)>& log,
                            const std::function<void(const std::vector<std::string>&)>& reveal);

  // The page's message and press hooks (the bridge).
  void pageMessage(const std::string& text);
  void pagePress();
  // Seconds of the continuous clock, the clock of presses.
  double uptime() const;

 private:
  void mount(const McpAppResource& resource);
  void deliver(const McpJSON& message);
  McpAppHost::Effects makeEffects();
  void log(const std::string& line) const;
  McpJSON containerDimensions() const;

  std::string key_;
  McpAppRecord record_;
  std::string messageID_;
  std::string conversationID_;
  std::string drevanURL_;
  std::shared_ptr<APIClient> api_;
  McpAppSessionServices* services_;
  McpAppSessions* cache_;

  std::unique_ptr<McpAppWebPage> page_;
  std::unique_ptr<McpAppHost> host_;
  std::optional<double> deferredHeight_;
  double width_ = 0;
  double windowHeight_ = 800;
  bool started_ = false;
  bool closed_ = false;
  platform::TaskScope tasks_;
};

// The app's MCP app sessions: one per app message and agent URL, at most eight, the least recently requested
// closed first. AppServices owns the one instance.
class McpAppSessions {
 public:
  static constexpr std::size_t kCapacity = 8;

  explicit McpAppSessions(McpAppSessionServices services);
  ~McpAppSessions();

  std::shared_ptr<McpAppSession> session(const McpAppRecord& record, const std::string& messageID,
                                         const std::string& conversationID, const std::string& drevanURL,
                                         std::shared_ptr<APIClient> api);
  // From least to most recently requested.
  const std::vector<std::shared_ptr<McpAppSession>>& sessions() const { return sessions_; }
  // Tells every cached host but `except`'s that the user pressed elsewhere (the composer passes none).
  void noteHostPress(const McpAppSession* except = nullptr);
  // Closes and drops the sessions of one account's client (its sign-out or rejected token), so no later tool call
  // carries its token.
  void closeSessions(const APIClient* api);

  McpAppSessionServices& services() { return services_; }

 private:
  McpAppSessionServices services_;
  std::vector<std::shared_ptr<McpAppSession>> sessions_;
};

}  // namespace orvek

// Test support of the home feed: one loopback server that plays the service (the VM list through "/exec" and the
// VMs' last activity) and the agents of the VMs it lists (each VM's agent lives under "/vm/<name>" on the same
// server), and a fixture with signed-in accounts, real cache files, private user defaults and the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QtWidgets/QApplication>

#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Conversation/VMStreamLifecycle.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Networking/SyncTiming.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "App/Networking/API/APIClient.h"
#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/SignIn/AuthManager.h"
#include "Platform/Net/Keychain.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/LoopbackRequests.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"
#include "SignInHost.h"

class QWidget;
namespace orvek {
class HomeFeedView;
}

namespace feedtest {

// A VM of the service's list with the given tags and share kind.
inline orvek::VMListItem listedVM(const std::string& name, std::vector<std::string> tags = {},
                                  orvek::VMShareKind share = orvek::VMShareKind::own) {
  orvek::VMListItem vm;
  vm.vmName = name;
  vm.tags = std::move(tags);
  vm.shareKind = share;
  return vm;
}

// A fresh tab of the kind on the VM, optionally bound to an account.
inline orvek::Tab tabOf(orvek::TabKind kind, const std::string& vm, std::optional<std::string> account = std::nullopt) {
  orvek::Tab tab;
  tab.id = orvek::newTabID();
  tab.kind = kind;
  tab.vmName = vm;
  tab.accountID = std::move(account);
  return tab;
}

inline constexpr const char* kFeedWireDate = "2026-01-02T03:04:05Z";

// The conversation of that id among the feed's items (the loaded feed of a model), or nothing.
std::optional<orvek::RecentConversation> feedConversation(const std::vector<orvek::RecentFeedItem>& items,
                                                          const std::string& id);
std::optional<orvek::RecentConversation> feedConversation(const orvek::HomeFeedModel& model, const std::string& id);

// Runs the item of that identifier from the VM's context menu in the feed; false when the menu has none.
bool runVMMenuItem(orvek::HomeFeedModel& model, const std::string& vmName, const std::string& identifier);

// The shown top-level widget of that class (a sheet in a window of its own), or none.
template <class Widget>
Widget* shownTopLevel() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* widget = dynamic_cast<Widget*>(top);
    if (widget && widget->isVisible()) return widget;
  }
  return nullptr;
}

// A conversation as an agent lists it.
struct AgentConversation {
  std::string id;
  std::string updatedAt = kFeedWireDate;
  std::optional<std::string> slug;
  bool archived = false;
  std::string tagsJSON;  // empty: no tags field
};

// The JSON of one conversation as the agent lists it.
std::string agentConversationJSON(const AgentConversation& c);

// The service and the agents of its VMs on 127.0.0.1. Thread-safe (handlers run on the server thread).
//
// Answers: POST /exec "ls --json" (the VM list of the account whose token sent it; every account sees the VMs added
// without an account), GET /api/vms/last-activity, and for each VM's agent under "/vm/<name>":
// GET /api/conversations, GET /api/conversations/archived, POST /api/conversation/<id>/archive and /unarchive.
// Anything else can be scripted for an exact method and path (without the query); unscripted requests get 404.
class HomeFeedServer {
 public:
  using Handler = std::function<testsupport::HttpReply(const testsupport::RecordedRequest&)>;

  HomeFeedServer();

  testsupport::LoopbackHttpServer& http() { return server_; }
  std::string baseURL() const { return server_.baseUrl(); }
  // The agent URL of a VM: "<base>/vm/<name>".
  std::string agentURL(const std::string& vmName) const;

  // Lists a running VM with its agent on this server, for the account whose app token is `token` (any account when
  // none is given).
  void addVM(const std::string& vmName, std::optional<std::string> token = std::nullopt,
             std::vector<std::string> tags = {}, std::string shareKind = "");
  void removeVM(const std::string& vmName);
  // A listed VM shared with the account for its web pages only: no shell access.
  void addWebOnlyVM(const std::string& vmName);
  // Adds (or replaces) a conversation on a VM's agent.
  void addConversation(const std::string& vmName, AgentConversation conversation);
  bool isArchived(const std::string& vmName, const std::string& conversationID) const;
  // Archive requests of that conversation answer with this status from now on (a hanging agent: script the path
  // with http().routeStream).
  void failArchive(const std::string& conversationID, int status);

  // Scripts an exact method and path (the path without the query); scripted routes win over the built-in ones.
  void onRequest(const std::string& method, const std::string& path, Handler handler) {
    server_.route(method, path, std::move(handler));
  }
  // What the server answers a request when nothing is scripted for it: for a scripted stream that answers some
  // requests as usual and holds others back.
  testsupport::HttpReply usualReply(const testsupport::RecordedRequest& request) { return answer(request); }
  // Requests received for a path (without query), in order.
  std::vector<testsupport::RecordedRequest> requestsFor(const std::string& method, const std::string& path) const {
    return testsupport::requestsFor(server_, method, path);
  }

 private:
  testsupport::HttpReply answer(const testsupport::RecordedRequest& request);
  testsupport::HttpReply vmList(const testsupport::RecordedRequest& request);
  testsupport::HttpReply agent(const std::string& vmName, const std::string& path,
                               const testsupport::RecordedRequest& request);

  struct VMEntry {
    std::optional<std::string> token;
    std::vector<std::string> tags;
    std::string shareKind;
    bool webOnly = false;
    std::vector<AgentConversation> conversations;
  };

  mutable std::mutex mutex_;
  std::map<std::string, VMEntry> vms_;
  std::map<std::string, int> archiveFailures_;
  testsupport::LoopbackHttpServer server_;
};

// Signed-in accounts over the loopback server, each with a real cache file from a private session store, private
// user defaults, an in-memory keychain and the virtual clock.
class HomeFeedFixture : public ::testing::Test, protected signintest::SignInHost {
 protected:
  HomeFeedFixture();
  ~HomeFeedFixture() override;

  // The app token of an account id.
  static std::string tokenOf(const std::string& accountID);
  // Stores the accounts in the keychain and makes the account manager over them.
  void signIn(const std::vector<std::string>& accountIDs, const std::string& activeID, bool viewAll = false);
  // The session of an account from the fixture's session store.
  orvek::AccountServices session(const std::string& accountID);
  // The inputs of a window's feed for an account.
  orvek::HomeFeedInputs inputs(const std::string& accountID);
  // A feed model for an account, over the fixture's defaults and session store, in the given workspace (else in a
  // workspace of its own).
  std::unique_ptr<orvek::HomeFeedModel> makeModel(const std::string& accountID,
                                                  std::shared_ptr<orvek::WindowWorkspace> workspace = nullptr);
  // A window's workspace holding the feed of the account (its model from makeModel, adjusted by `adjust`), as the
  // app's window content is; `feed` receives the feed's view.
  QWidget* makeWorkspace(const std::string& accountID, orvek::HomeFeedView** feed,
                         const std::function<void(orvek::HomeFeedModel&)>& adjust = {});
  // Signs in the one account "a" and makes its feed model, which starts no event streams.
  std::unique_ptr<orvek::HomeFeedModel> signedInQuietModel();
  // Signs in the accounts (the first one active) and makes the first one's feed model, which starts no event
  // streams, loaded once.
  std::unique_ptr<orvek::HomeFeedModel> reloadedModel(const std::vector<std::string>& accounts = {"a"},
                                                      bool viewAll = false);
  // The one account's over the VM "dev" with its one conversation "c1" (titled `title`).
  std::unique_ptr<orvek::HomeFeedModel> loadedDevModel(const std::string& title = "First");

  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }
  bool settle(const std::function<bool()>& done) { return vs.runUntil(done); }

  HomeFeedServer server;
  orvek::MarkdownCaches markdown{vs, [](std::string_view text, bool) { return static_cast<double>(text.size()); }};
  orvek::McpAppContextCenter appContextNotes;
  orvek::ActiveConversationTracker activeConversation;
  // The test's own timing lines, stopwatches and background grace, on the virtual clock.
  orvek::SyncTiming syncTiming{false, platform::AppContext(platform::AppContext::Services{.scheduler = &vs})};
  orvek::RefreshTimer refreshTimer{syncTiming};
  orvek::ChatOpenTimer chatOpenTimer{syncTiming};
  orvek::BackgroundStreamGrace backgroundStreamGrace;
  // The test's own app services: the virtual clock and the in-memory keychain, its Markdown caches and context
  // notes, the timers above; the session store below.
  orvek::AppServices services{
      .platform = platform::AppContext(platform::AppContext::Services{
          .scheduler = &vs, .keychain = keychain}),
      .accounts = {.backgroundStreamGrace = &backgroundStreamGrace},
      .diagnostics = {.syncTiming = &syncTiming,
                      .refreshTimer = &refreshTimer,
                      .chatOpenTimer = &chatOpenTimer},
      .web = {.appContextNotes = &appContextNotes},
      .conversations = {.markdownCaches = &markdown,
                        .activeConversation = &activeConversation}};
  // The app's event filter, push router and window-less command router, made fresh for each test.
  platform::AppEventMonitors eventMonitors;
  orvek::PushRouter pushRouter{services.notifications()};
  orvek::CommandRouter commands;
  orvek::AccountSessionStore sessions;
  std::unique_ptr<orvek::HomeFeedDefaults> defaults;
  std::shared_ptr<orvek::AuthManager> auth;
  // The features installed as the app installs them.
  orvek::WorkspaceRegistry workspaceRegistry;
};

}  // namespace feedtest

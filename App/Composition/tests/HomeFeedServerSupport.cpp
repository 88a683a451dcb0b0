/*
 * Stands in for the app's servers in home-feed tests and builds feed models that talk to it. Tests
 * fill a table of VMs through the add calls; each HTTP request then reaches answer, which hands it
 * to the VM-list or the per-VM agent handler, and both read that table under one mutex. The VM
 * list gives out addresses under /vm/ on this same server, so a client that follows them comes
 * back to the agent handler. In the fixture, signIn has to run before session, inputs or
 * makeModel, since it creates the auth manager they pass on.
 */
#include "HomeFeedServerSupport.h"

#include "App/Account/Sheets/AccountSheets.h"
#include "App/Conversation/LocalDraftStore.h"
#include "App/DiffViewer/DiffComments.h"
#include "App/DiffViewer/Tab/DiffTab.h"
#include "App/GitGraph/Tab/GitGraphTab.h"
#include "App/Conversation/Views/Screen/ChannelTranscriptList.h"
#include "App/HomeFeed/HomeFeedInstall.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Rich/Views/Tab/ViewerTab.h"
#include "App/VM/Screen/VMScreenInstall.h"
#include "App/Shell/Sheets/ShellSheets.h"
#include "App/TerminalScreen/TabTerminal.h"
#include "App/Workspace/WorkspaceView.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>
#include <boost/json.hpp>

#include "App/Networking/AuthTokenStore.h"
#include "AppCore/AuthAccounts.h"
#include "Platform/BundleInfo.h"

namespace feedtest {

namespace {

// The result carries its own quotes and escapes, so callers splice it in bare: the text a"b comes
// back as "a\"b".
std::string feedJSONString(const std::string& s) { return boost::json::serialize(boost::json::value(s)); }

}  // namespace

// Compares the conversation ID alone, so if two VMs hold the same ID the one earlier in the feed
// is returned. The result is a copy and stays valid when the feed changes.
std::optional<orvek::RecentConversation> feedConversation(const std::vector<orvek::RecentFeedItem>& items,
                                                          const std::string& id) {
  for (const auto& item : items) {
    if (const auto* c = item.asConversation(); c && c->conversationID == id) return *c;
  }
  return std::nullopt;
}

// Looks at the feed as it stands at the call and waits for nothing; after a reload, call it again.
std::optional<orvek::RecentConversation> feedConversation(const orvek::HomeFeedModel& model, const std::string& id) {
  return feedConversation(model.loading().feed.peek(), id);
}

// The menu is built for a VM with only its name set, so items that depend on other VM fields see
// their defaults. False means the menu has no such item; true says only that it was found and
// handed to the model.
bool runVMMenuItem(orvek::HomeFeedModel& model, const std::string& vmName, const std::string& identifier) {
  orvek::RecentVM vm;
  vm.vmName = vmName;
  for (const auto& item : model.vmContextMenu(vm)) {
    if (item.identifier == identifier) {
      model.runVMMenuItem(vm, item);
      return true;
    }
  }
  return false;
}

std::string agentConversationJSON(const AgentConversation& c) {
  std::string out = R"({"conversation_id":)" + feedJSONString(c.id) + R"(,"user_initiated":true,"created_at":")" +
                    kFeedWireDate + R"(","updated_at":)" + feedJSONString(c.updatedAt) +
                    R"(,"archived":)" + (c.archived ? "true" : "false");
  if (c.slug) out += R"(,"slug":)" + feedJSONString(*c.slug);
  // The tags are JSON text sent inside a JSON string, so they are encoded twice: ["x"] goes out as
  // "[\"x\"]". With no tags the field is left out altogether.
  if (!c.tagsJSON.empty()) out += R"(,"tags":)" + feedJSONString(c.tagsJSON);
  return out + "}";
}

// ---- Server ----

HomeFeedServer::HomeFeedServer() {
  // The handler keeps this, so the object must stay at its address for as long as server_ can call
  // it.
  server_.setFallback([this](const testsupport::RecordedRequest& r) { return answer(r); });
}

// Must keep the form that answer takes apart and vmList writes. The name goes in unescaped, so one
// with a slash would be cut at that slash.
std::string HomeFeedServer::agentURL(const std::string& vmName) const { return server_.baseUrl() + "/vm/" + vmName; }

void HomeFeedServer::addVM(const std::string& vmName, std::optional<std::string> token, std::vector<std::string> tags,
                           std::string shareKind) {
  std::lock_guard lock(mutex_);
  // Adding a known VM again replaces its token, tags and share kind but keeps its conversations
  // and its web-only mark.
  auto& entry = vms_[vmName];
  entry.token = std::move(token);
  entry.tags = std::move(tags);
  entry.shareKind = std::move(shareKind);
}

void HomeFeedServer::addWebOnlyVM(const std::string& vmName) {
  std::lock_guard lock(mutex_);
  auto& entry = vms_[vmName];
  // A share kind that isn't empty moves the VM to the shared list. No token is set here, so a new
  // entry is listed for every caller.
  entry.shareKind = "direct";
  entry.webOnly = true;
}

void HomeFeedServer::removeVM(const std::string& vmName) {
  std::lock_guard lock(mutex_);
  // The VM's conversations go with it, and later agent requests for it get a 404.
  vms_.erase(vmName);
}

void HomeFeedServer::addConversation(const std::string& vmName, AgentConversation conversation) {
  std::lock_guard lock(mutex_);
  // Creates the VM's entry if there is none yet, so conversations may be added before or after
  // addVM.
  auto& list = vms_[vmName].conversations;
  // A conversation with a known ID is replaced, and the new one goes to the end; the agent's
  // replies list conversations in this order.
  std::erase_if(list, [&](const AgentConversation& c) { return c.id == conversation.id; });
  list.push_back(std::move(conversation));
}

// Also false for an unknown VM or conversation, so a false result doesn't show that the
// conversation exists.
bool HomeFeedServer::isArchived(const std::string& vmName, const std::string& conversationID) const {
  std::lock_guard lock(mutex_);
  auto vm = vms_.find(vmName);
  if (vm == vms_.end()) return false;
  for (const auto& c : vm->second.conversations) {
    if (c.id == conversationID) return c.archived;
  }
  return false;
}

void HomeFeedServer::failArchive(const std::string& conversationID, int status) {
  std::lock_guard lock(mutex_);
  // Keyed by conversation ID alone, so it holds on every VM, and it stays set after a refusal.
  // Unarchiving ignores it.
  archiveFailures_[conversationID] = status;
}

// Takes no lock itself, because the handlers it calls lock mutex_. Whatever matches no route ends
// in the 404 at the bottom.
testsupport::HttpReply HomeFeedServer::answer(const testsupport::RecordedRequest& request) {
  if (request.method == "POST" && request.path == "/exec" && request.body == "ls --json") return vmList(request);
  if (request.method == "GET" && request.path == "/api/vms/last-activity") {
    return testsupport::HttpReply::json(200, R"({"vms":[]})");
  }
  constexpr std::string_view prefix = "/vm/";
  if (request.path.starts_with(prefix)) {
    // For "/vm/dev/api/conversations" the rest is "dev/api/conversations", which splits into the
    // VM "dev" and the path "/api/conversations", its leading slash kept. A bare "/vm/dev" has no
    // slash left and gets the 404.
    const std::string rest = request.path.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash != std::string::npos) return agent(rest.substr(0, slash), rest.substr(slash), request);
  }
  return testsupport::HttpReply::text(404, "no route");
}

testsupport::HttpReply HomeFeedServer::vmList(const testsupport::RecordedRequest& request) {
  const auto authorization = request.header("Authorization").value_or("");
  std::string own, shared;
  std::lock_guard lock(mutex_);
  for (const auto& [name, entry] : vms_) {
    // A VM with a token is listed only for the account that sends exactly that token; one without
    // a token is listed for everyone.
    if (entry.token && authorization != "Bearer " + *entry.token) continue;
    std::string tags;
    // Even an empty tag adds its two quotes, so the test for an empty list is true only before the
    // first tag.
    for (const auto& t : entry.tags) tags += (tags.empty() ? "" : ",") + feedJSONString(t);
    std::string vm = R"({"vm_name":)" + feedJSONString(name) + R"(,"ssh_dest":"d","status":"running","region":"eu",)" +
                     R"("https_url":)" + feedJSONString(server_.baseUrl()) + R"(,"drevan_url":)" +
                     feedJSONString(server_.baseUrl() + "/vm/" + name) + R"(,"tags":[)" + tags + "]";
    if (!entry.shareKind.empty()) vm += R"(,"share_kind":)" + feedJSONString(entry.shareKind);
    if (entry.webOnly) vm += R"(,"access":{"web":true,"shell":false,"admin":false})";
    vm += "}";
    std::string& list = entry.shareKind.empty() ? own : shared;
    list += (list.empty() ? "" : ",") + vm;
  }
  return testsupport::HttpReply::json(200, R"({"vms":[)" + own + R"(],"shared_vms":[)" + shared + "]}");
}

testsupport::HttpReply HomeFeedServer::agent(const std::string& vmName, const std::string& path,
                                             const testsupport::RecordedRequest& request) {
  // Held for the whole request, since the code below works on a reference into the table.
  std::lock_guard lock(mutex_);
  auto vm = vms_.find(vmName);
  if (vm == vms_.end()) return testsupport::HttpReply::text(404, "no such VM");
  auto& conversations = vm->second.conversations;
  if (request.method == "GET" && (path == "/api/conversations" || path == "/api/conversations/archived")) {
    const bool archived = path.ends_with("/archived");
    std::string list;
    for (const auto& c : conversations) {
      if (c.archived != archived) continue;
      list += (list.empty() ? "" : ",") + agentConversationJSON(c);
    }
    return testsupport::HttpReply::json(200, "[" + list + "]");
  }
  constexpr std::string_view conversationPrefix = "/api/conversation/";
  if (request.method == "POST" && path.starts_with(conversationPrefix)) {
    const std::string rest = path.substr(conversationPrefix.size());
    const auto slash = rest.find('/');
    // "c1/archive" gives the ID "c1" and the action "/archive". Without a slash the whole rest is
    // the ID and the action is empty, which falls through to the 404.
    const std::string id = rest.substr(0, slash);
    const std::string action = slash == std::string::npos ? "" : rest.substr(slash);
    if (action == "/archive" || action == "/unarchive") {
      if (action == "/archive") {
        // Checked before anything changes, so a refused conversation stays as it was. The refusal
        // also comes before the lookup, so it applies even to an ID the VM doesn't have.
        if (auto failure = archiveFailures_.find(id); failure != archiveFailures_.end()) {
          return testsupport::HttpReply::json(failure->second, R"({"error":"refused"})");
        }
      }
      for (auto& c : conversations) {
        if (c.id == id) {
          // Sets the state rather than flipping it, so repeating a request succeeds and changes
          // nothing.
          c.archived = action == "/archive";
          return testsupport::HttpReply::json(200, "{}");
        }
      }
      return testsupport::HttpReply::json(404, R"({"error":"no such conversation"})");
    }
  }
  return testsupport::HttpReply::text(404, "no route");
}

// ---- Fixture ----

HomeFeedFixture::HomeFeedFixture()
    : sessions(services, std::filesystem::path(dir.path()) / "stores"),
      defaults(std::make_unique<orvek::HomeFeedDefaults>(services.defaults())) {
  // The services hold plain pointers to the fixture's own members here, so they must not be used
  // once the fixture is gone.
  services.accounts.sessions = &sessions;
  services.shell.eventMonitors = &eventMonitors;
  services.push.pushRouter = &pushRouter;
  services.conversations.diffDraftSends = std::make_shared<orvek::DiffDraftSendRequests>();
  services.conversations.drafts =
      std::make_shared<orvek::LocalDraftStore>(platform::UserDefaults::suite(orvek::composerDraftsSuiteName()));
  services.shell.commands = &commands;
  orvek::installTranscriptList(services);
  orvek::installHomeFeed(services.platform, services.terminals, services.web, services.conversations,
                         workspaceRegistry);
  // These fill the registry that makeWorkspace gives its WorkspaceView.
  orvek::installVMScreen(workspaceRegistry);
  orvek::installViewerTab(workspaceRegistry);
  orvek::installDiffTab(workspaceRegistry);
  orvek::installGitGraphTab(workspaceRegistry);
  orvek::installAccountSheets(services.platform, workspaceRegistry);
  orvek::installShellSheets(services.platform, workspaceRegistry);
}

HomeFeedFixture::~HomeFeedFixture() {
  // What the feeds sent on their own (VM-list and profile refreshes) ends before the service goes.
  EXPECT_TRUE(settle([this] { return server.http().clientRequestsInFlight().empty(); }));
  // One session's failed shutdown must not keep the others from closing, and an exception that
  // left this destructor would end the test process.
  for (const auto& [id, s] : sessions.sessions()) {
    try {
      run(s.syncEngine->client()->shutdown());
    } catch (...) {
    }
  }
  // Store reads still on their way back resume here, while this test's clock and sessions live, not in the next
  // test's pump: a read on the worker pool posts its answer to the main thread as a Qt event, and the code it
  // resumes may start another.
  vs.runUntilIdle();
  // Each round waits up to 10 s for the workers, delivers their answers and runs what those
  // resume. Four rounds cover a chain in which one read starts the next up to three times.
  for (int round = 0; round < 4; ++round) {
    QThreadPool::globalInstance()->waitForDone(10'000);
    QCoreApplication::sendPostedEvents();
    vs.runUntilIdle();
  }
}

// Pass this same string to addVM to have the VM listed for that account.
std::string HomeFeedFixture::tokenOf(const std::string& accountID) {
  return std::string(platform::kAppTokenPrefix) + "token-" + accountID;
}

void HomeFeedFixture::signIn(const std::vector<std::string>& accountIDs, const std::string& activeID, bool viewAll) {
  std::vector<orvek::AuthAccount> accounts;
  for (const auto& id : accountIDs) accounts.push_back({id, tokenOf(id), id + "@example.com", std::nullopt});
  // The manager is given no accounts in its options, so they have to be stored before it is
  // created.
  storeAccounts(std::move(accounts), activeID);
  orvek::AuthManager::Options options;
  options.baseURL = server.baseURL();
  // The manager keeps the process's clock (the virtual one installed by the fixture): a manager may still answer a
  // token-rejected notification of a later test.
  options.openBrowser = [](const orvek::WebSignInRequest&) {};
  options.warn = [](std::string, orvek::RemoteLog::Attributes) {};
  auth = orvek::AuthManager::create(std::move(options));
  vs.runUntilIdle();
  if (viewAll) {
    auth->viewAllAccounts();
    vs.runUntilIdle();
  }
}

// Drives the lookup to its end and throws if there is no session, so callers can use the result
// unchecked.
orvek::AccountServices HomeFeedFixture::session(const std::string& accountID) {
  auto s = run(sessions.session(accountID, auth));
  if (!s) throw std::runtime_error("no session for " + accountID);
  return *s;
}

orvek::HomeFeedInputs HomeFeedFixture::inputs(const std::string& accountID) {
  orvek::HomeFeedInputs in{session(accountID)};
  in.auth = auth;
  in.app = &services;
  return in;
}

std::unique_ptr<orvek::HomeFeedModel> HomeFeedFixture::makeModel(const std::string& accountID,
                                                                  std::shared_ptr<orvek::WindowWorkspace> workspace) {
  // The callback keeps this, so a model must be destroyed before the fixture. Sessions for further
  // accounts come from the same store as the first one.
  orvek::HomeFeedModel::Environment env;
  env.accountSession = [this](std::string id, std::shared_ptr<orvek::AuthManager> a) {
    return sessions.session(std::move(id), std::move(a));
  };
  return std::make_unique<orvek::HomeFeedModel>(std::move(workspace), inputs(accountID), *defaults,
                                                std::move(env));
}

QWidget* HomeFeedFixture::makeWorkspace(const std::string& accountID, orvek::HomeFeedView** feed,
                                        const std::function<void(orvek::HomeFeedModel&)>& adjust) {
  orvek::TabsModel::Environment tabs{.openTimer = &chatOpenTimer};
  orvek::fillTerminalTabs(tabs);
  // Made before the model, which has to share this workspace's window state. It has no parent, so
  // the caller must delete the returned widget.
  auto* workspace = new orvek::WorkspaceView(workspaceRegistry, std::make_shared<orvek::WindowWorkspace>(std::move(tabs)));
  auto model = makeModel(accountID, workspace->sharedModel());
  // Runs before the view exists, so the view is built on the adjusted model.
  if (adjust) adjust(*model);
  auto* view = new orvek::HomeFeedView(*workspace, std::move(model));
  workspace->setContent(view);
  if (feed) *feed = view;
  return workspace;
}

// Signs in but loads nothing; the feed stays unloaded until the test applies or reloads it.
std::unique_ptr<orvek::HomeFeedModel> HomeFeedFixture::signedInQuietModel() {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->environment().followStreams = false;
  return model;
}

std::unique_ptr<orvek::HomeFeedModel> HomeFeedFixture::reloadedModel(const std::vector<std::string>& accounts,
                                                                     bool viewAll) {
  // The first account becomes the active one, so the list must not be empty.
  signIn(accounts, accounts.front(), viewAll);
  auto model = makeModel(accounts.front());
  // Set before the reload, so it already holds while the feed loads.
  model->environment().followStreams = false;
  run(model->reload());
  return model;
}

std::unique_ptr<orvek::HomeFeedModel> HomeFeedFixture::loadedDevModel(const std::string& title) {
  // The server is filled before the model reloads, and the VM carries account a's token, without
  // which the list would leave it out.
  server.addVM("dev", tokenOf("a"));
  server.addConversation("dev", {"c1", "2026-01-02T03:04:05Z", title});
  return reloadedModel();
}

}  // namespace feedtest

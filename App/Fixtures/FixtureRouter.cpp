#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/UITestFixtureTerminalBackend.h"

#include <QCoreApplication>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "App/Fixtures/FixtureAccountRoutes.h"
#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureResponses.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/Logging.h"
#include "Platform/OwnFile.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

namespace json = boost::json;

const platform::Logger& routerLog() {
  static const platform::Logger log("fixture");
  return log;
}

using fixture::bytes;

constexpr std::string_view kVMNotVisible = R"({"error":"fixture: VM not visible to this account"})";

// The profile picture: 200 x 200 pixels, four 100 x 100 squares (red, green / blue, yellow), 8-bit RGB.
constexpr const char* kProfilePictureBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAMgAAADICAIAAAAiOjnJAAACNklEQVR42u3SMQ0AIAwAMOQgYiK40YkIlOxGAhZ27mhSCR0ZQVGc"
    "RdHQRSyxxBJLLLEQSyyxxBJLLMQSSyyxxBILscQSSyyxxEIsscQSSyyxEEssscQSSyzEEkssscQSC7HEEkssscRCLLHEEksssRBL"
    "LLHEEkssxBJLLLHEEguxxBJLLLHEQiyxxBJLLLEQSyyxxBJLLHQRSyyxxBJLLMQSSyyxxBILscQSSyyxxEIsscQSSyyxEEssscQS"
    "SyzEEkssscQSC7HEEkssscRCLLHEEksssRBLLLHEEkssxBJLLLHEEguxxBJLLLHEQiyxxBJLLLEQSyyxxBJLLMQSSyyxxBILscQS"
    "SyyxxBLLGLHEEkssscRCLLHEEksssRBLLLHEEkssxBJLrOaxYidF706KxBJLLLHEEkssY8QSSyyxxBILscQSSyyxxEIsscQSSyyx"
    "EEssscQSSyzEEkssscQSC7HEEkssscRCLLHEEksssRBLLLHEEkssxBJLLLHEEguxxBJLLLHEQiyxxBJLLLEQSyyxxBJLLMQSSyyx"
    "xBILscQSSyyxxBLLGLHEEkssscRCLLHEEksssRBLLLHEEkssxBJLLLHEEguxxBJLLLHEQiyxxBJLLLEQSyyxxBJLLMQSSyyxxBIL"
    "scQSSyyxxEIsscQSSyyxEEssscQSSyzEEkssscQSC7HEEkssscRCLLHEEkssscQyRiyxxBJLLLEQSyyxxBJLLMQSSyyxxBILscQS"
    "q7kPOJeDSKk6NQkAAAAASUVORK5CYII=";

std::string bodyText(const FixtureRequest& r) {
  const auto body = r.bodyBytes();
  const std::string text = body.toStdString();
  return platform::isValidUtf8(text) ? text : std::string();
}

// ---- step 2: terminal hosts ----

void routeTerminalHost(FixtureRequest& r, const std::string& vm) {
  if (r.is("GET", "/terminal/sessions")) {
    r.proto->respond(200, bytes(fixturehandoffs::terminalSessionsJSON(r.proto->backend(), vm)));
    return;
  }
  if (r.is("POST", "/terminal/sessions/close")) {
    const auto fields = UITestFixtureURLProtocol::formFields(fixtureRequestBody(r.request()).value_or(QByteArray()));
    const auto it = fields.find("name");
    fixturehandoffs::closeTerminalSession(r.proto->backend(), it == fields.end() ? std::string() : it->second, vm);
    r.proto->respond(204, QByteArray());
    return;
  }
  r.proto->respond(404, bytes(R"({"error":"fixture: no xterm route"})"));
}

// ---- step 3: account and VM checks ----

bool isGuardedPath(std::string_view path) {
  static constexpr std::string_view exact[] = {"/exec",           "/api/vms/last-activity", "/create-vm",
                                               "/creating/stream", "/box/creation-log",      "/check-hostname"};
  return std::find(std::begin(exact), std::end(exact), path) != std::end(exact) || path.starts_with("/drevan/");
}

// True when the checks answered (refused) the request.
bool refusedByAccountChecks(FixtureRequest& r) {
  const FixtureEnv& env = r.env();
  if (!r.account) {
    r.proto->respond(401, bytes(R"({"error":"fixture: invalid bearer"})"));
    return true;
  }
  if (r.path.starts_with("/drevan/")) {
    if (auto vm = r.vmOfHost()) {
      if (*vm == kFixtureSharedWebVMName || !UITestFixtureData::isVMVisible(env, *vm, *r.account)) {
        r.proto->respond(403, bytes(R"({"error":"fixture: no Drevan access"})"));
        return true;
      }
    }
  }
  return false;
}

// ---- step 5: MCP app servers ----

bool routeMcpApp(FixtureRequest& r) {
  constexpr std::string_view marker = "/api/mcp/servers/";
  const auto at = r.path.find(marker);
  if (at == std::string::npos) return false;
  auto answer = fixturehandoffs::mcpAppResponse(r.method, std::string_view(r.path).substr(at),
                                                queryDictionary(r.request()), r.bodyBytes(),
                                                r.request().header("X-Drevan-Mcp-App-Server"));
  if (!answer) return false;
  platform::UrlHeaders headers;
  headers.set("Content-Type", answer->contentType);
  r.proto->respond(answer->status, answer->body, headers);
  return true;
}

// ---- step 6: service commands ----

std::string assistantJSON(const FixtureEnv& env, FixtureOwner account) {
  // "vm_name" first, then "vm_names".
  std::string vm;
  if (env.flag("UITestAssistant") && account == FixtureOwner::primary) vm = env.betaVMName();
  std::string text = R"({"vm_name":)";
  platform::appendJsonStringLiteral(text, vm);
  text += R"(,"vm_names":[]})";
  return text;
}

std::string identityJSON(FixtureOwner account) {
  return fixture::writeSorted(
      json::object{{"email", fixture::jsonString(UITestFixtureData::email(account))}, {"name", "Fixture User"}});
}

void routeCommand(FixtureRequest& r) {
  const FixtureEnv& env = r.env();
  const auto account = *r.account;  // /exec is guarded: the checks passed with an account
  const auto text = bodyText(r);
  if (text == "ls" || text.starts_with("ls ") || text.starts_with("ls\n")) {
    if (auto vm = lsArgument(text)) {
      if (!UITestFixtureData::isVMVisible(env, *vm, account)) {
        r.proto->respond(403, bytes(kVMNotVisible));
      } else {
        r.proto->respond(200, UITestFixtureData::vmListBytes(env, *vm, account));
      }
      return;
    }
    if (r.proto->backend().shouldFailVMListOnce()) {
      r.proto->respond(500, bytes(R"({"error":"fixture: the VM list failed"})"));
      return;
    }
    r.proto->respond(200, UITestFixtureData::vmListBytes(env, std::nullopt, account));
    return;
  }
  if (auto vm = commandVMName(env, commandWords(text)); vm && !UITestFixtureData::isVMVisible(env, *vm, account)) {
    r.proto->respond(403, bytes(kVMNotVisible));
    return;
  }
  if (fixtureaccount::runVMEditCommand(r, text)) return;
  if (text.starts_with("rm ") && env.flag("UITest.SlowDeletes")) {  // a deletion that is seen under way
    r.proto->afterNetworkDelay([](UITestFixtureURLProtocol& proto) { proto.respond(200, bytes("{}")); });
    return;
  }
  std::string body = "{}";
  if (text.starts_with("billing plan")) {
    body = UITestFixtureData::billingPlanJSON(env);
  } else if (text.starts_with("share show")) {
    // "share show <vm> --json"; without a VM, the first one's.
    const auto words = commandWords(text);
    const bool named = words.size() > 2 && !words[2].starts_with("-");
    body = fixtureaccount::shareSettingsJSON(env, named ? words[2] : env.alphaVMName());
  } else if (text.starts_with("assistant")) {
    body = assistantJSON(env, account);
  } else if (text.starts_with("whoami")) {
    body = identityJSON(account);
  } else if (text.starts_with("restart ")) {
    // The service's answer to a restart, or the one "UITest.RestartAnswer" holds (a refusal, an answer of no use).
    body = r.proto->backend().defaults().stringForKey("UITest.RestartAnswer").value_or(R"({"status":"restarted"})");
  }
  r.proto->respond(200, bytes(body));
}

// ---- step 8: web sessions ----

void routeWebSession(FixtureRequest& r) {
  const FixtureEnv& env = r.env();
  if (r.proto->backend().consumeWebSessionFailure()) {
    r.proto->respond(503, QByteArray());
    return;
  }
  constexpr std::string_view prefix = "/api/vms/";
  constexpr std::string_view suffix = "/web-session";
  const std::string vm = r.path.size() >= prefix.size() + suffix.size()
                             ? r.path.substr(prefix.size(), r.path.size() - prefix.size() - suffix.size())
                             : std::string();
  const std::string webURL =
      vm == env.alphaVMName() ? UITestFixtureData::webURL(env) : "https://" + fixtureVMHost(vm);
  const auto host = QUrl(QString::fromStdString(webURL)).host().toStdString();
  const auto now = static_cast<std::int64_t>(std::floor(r.proto->backend().scheduler().nowWall().unixSeconds()));
  json::object o{{"cookie_value", "xxvqwod-noq-vujqvsg"}, {"host", fixture::jsonString(host)}, {"expires_at", now + 3600}};
  r.proto->respond(200, bytes(platform::writeJson(o)));
}

// ---- steps 34, 36, 45, 46 ----

void routeCreationLog(FixtureRequest& r) {
  const FixtureEnv& env = r.env();
  const auto vm = r.query("hostname").value_or(std::string());
  if (!UITestFixtureData::isVMVisible(env, vm, *r.account)) {
    r.proto->respond(403, bytes(kVMNotVisible));
    return;
  }
  r.proto->respond(200, bytes("[fixture] booting vm\n[fixture] cloud-init complete\n[fixture] ready"),
                   fixture::textHeaders());
}

void routeProfilePicture(FixtureRequest& r) {
  platform::UrlHeaders headers;
  headers.set("Content-Type", "image/png");
  r.proto->respondRaw(200, headers, QByteArray::fromBase64(kProfilePictureBase64));
}

std::string trimmedWhiteSpace(std::string_view text) {
  const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
  return trimmed.toStdString();
}

void routeCreateVM(FixtureRequest& r) {
  const auto fields = UITestFixtureURLProtocol::formFields(r.bodyBytes());
  const auto field = [&](const char* name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  const auto hostname = trimmedWhiteSpace(field("hostname"));
  if (hostname.empty()) {
    r.proto->respond(400, bytes(platform::writeJson(json::object{{"error", "hostname required"}})));
    return;
  }
  if (fixtureaccount::nameTaken(r.env(), hostname)) {
    r.proto->respond(409, bytes(platform::writeJson(json::object{{"error", "A VM named " + hostname + " already exists."}})));
    return;
  }
  platform::UrlHeaders headers;
  if (r.env().flag("UITest.FailVMCreate")) {
    headers.set("Location", "/new?hostname=" + hostname + "&error=vm_limit");
  } else {
    UITestFixtureData::recordCreatedVM(r.env(), hostname, tagList(field("tags")), *r.account);
    headers.set("Location", "/vm/" + hostname);
  }
  r.proto->respondRaw(303, headers, std::nullopt);
}

void routeCreationStream(FixtureRequest& r) {
  const FixtureEnv& env = r.env();
  const auto vm = r.query("hostname").value_or(std::string());
  if (!UITestFixtureData::isVMVisible(env, vm, *r.account)) {
    r.proto->respond(403, bytes(kVMNotVisible));
    return;
  }
  const std::string web = "https://" + fixtureVMHost(vm);
  auto client = r.proto->client();
  if (!client) return;
  // The build's console lines at once, then, three seconds later, that it is done.
  client->didReceiveResponse(platform::UrlResponse::http(r.proto->request().url, 200, fixture::vmStreamHeaders()));
  std::string lines;
  for (const char* line : {"[fixture] creating vm\r\n", "[fixture] booting vm\r\n", "[fixture] cloud-init running\r\n"}) {
    lines += "data: " + QByteArray(line).toBase64().toStdString() + "\n\n";
  }
  r.proto->deliverNow(bytes(lines));
  WeakRef<UITestFixtureURLProtocol> ref(r.proto);
  r.proto->backend().scheduler().schedule(
      platform::seconds(3), UITestFixtureURLProtocol::eventQueue(),
      [ref, done = bytes("event: done\ndata: " + web + "|" + web + "/xterm/\n\n")] {
        UITestFixtureURLProtocol::withLiveRequest(ref, [&done](UITestFixtureURLProtocol& proto) {
          proto.deliverNow(done);
          if (auto target = proto.client()) target->didFinishLoading();
        });
      });
}

// ---- step 48 ----

void routeNoRoute(FixtureRequest& r) {
  routerLog().info("[UITestFixtureURLProtocol] UNHANDLED " + r.method + " " + r.host + r.path);
  json::object o{{"error", "fixture mode: no route"},
                 {"method", fixture::jsonString(r.method)},
                 {"host", fixture::jsonString(r.host)},
                 {"path", fixture::jsonString(r.path)}};
  r.proto->respond(404, bytes(fixture::writeSorted(o)));
}

// Steps 4 to 47 for a request that passed steps 1 to 3.
bool routeAfterChecks(FixtureRequest& r) {
  const FixtureEnv& env = r.env();
  r.body = fixtureRequestBody(r.request());  // 4
  if (routeMcpApp(r)) return true;           // 5
  if (r.is("POST", "/exec")) {               // 6
    routeCommand(r);
    return true;
  }
  if (r.is("GET", "/api/vms/last-activity")) {  // 7
    r.proto->respond(200, bytes(UITestFixtureData::lastActivityJSON(r.env(), *r.account)));
    return true;
  }
  if (r.method == "POST" && r.path.starts_with("/api/vms/") && r.path.ends_with("/web-session")) {  // 8
    routeWebSession(r);
    return true;
  }
  if (r.host == kFixtureServiceHost && r.path.starts_with("/a/")) {  // 9
    if (auto answer = fixturehandoffs::approvalResponse(env, r.method, r.path, UITestFixtureURLProtocol::formFields(r.bodyBytes()),
                                                         r.proto->backend().scheduler().nowWall())) {
      r.proto->respond(answer->status, answer->body);
      return true;
    }
  }
  if (r.is("GET", "/api/integrations")) {  // 10
    r.proto->respond(200, bytes(UITestFixtureData::integrationsJSON()));
    return true;
  }
  if (auto answer = fixturehandoffs::commitFixtureResponse(r.method, r.path, r.request().url)) {  // 11
    r.proto->respond(answer->status, answer->body);
    return true;
  }
  if (fixtureroutes::agentBeforeConversation(r)) return true;    // 12-24
  if (fixtureroutes::oneConversation(r)) return true;            // 25
  if (fixtureroutes::draftsAndNewConversations(r)) return true;  // 26-27
  if (fixtureroutes::gitGraphAndDiffs(r)) return true;           // 28-29
  if (fixtureroutes::profilesAndInstructions(r)) return true;    // 30-31
  if (fixtureroutes::untrackedFileAndWrites(r)) return true;     // 32-33
  if (r.is("GET", "/box/creation-log")) {                        // 34
    routeCreationLog(r);
    return true;
  }
  if (fixtureroutes::textDownload(r)) return true;  // 35
  if (r.is("GET", "/api/profile/pic")) {            // 36
    routeProfilePicture(r);
    return true;
  }
  if (fixtureroutes::readsAttachmentsAndGitFiles(r)) return true;  // 37-41
  if (r.is("POST", "/api/push-tokens")) {                          // 42
    r.proto->respond(200, bytes("{}"));
    return true;
  }
  if (r.is("POST", "/api/ios/logs")) {  // the remote log's uploads, taken as the push tokens are
    r.proto->respond(200, bytes("{}"));
    return true;
  }
  if (fixtureroutes::uploads(r)) return true;  // 43-44
  if (r.is("POST", "/create-vm")) {            // 45
    routeCreateVM(r);
    return true;
  }
  if (r.is("GET", "/creating/stream")) {  // 46
    routeCreationStream(r);
    return true;
  }
  if (r.is("POST", "/api/voice/openai/credential")) {  // the voice screen's short-lived speech credential
    r.proto->respond(200, bytes(R"({"token":"fixture-voice-key","expires_at":1769421600,"model":"gpt-realtime-2",)"
                                R"("grant_ref":"fixture-grant"})"));
    return true;
  }
  if (r.is("POST", "/api/voice/session-usage")) {
    r.proto->respond(200, bytes("{}"));
    return true;
  }
  if (r.is("POST", "/check-hostname")) {  // 47
    fixtureaccount::routeCheckHostname(r);
    return true;
  }
  return fixtureaccount::routeProfileAndSupport(r);  // the account's profile and support messages
}

std::mutex& launchArgumentsLock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::vector<std::string>>& launchArgumentsOverride() {
  static std::optional<std::vector<std::string>> arguments;
  return arguments;
}

}  // namespace

std::optional<QByteArray> fixtureRequestBody(const platform::UrlRequest& request) {
  if (request.bodyFilePath) {
    // Read as the session sends a body file: only this user's own regular file is (OwnFile.h).
    const auto bytes = platform::readOwnFile(*request.bodyFilePath, std::numeric_limits<std::size_t>::max(),
                                             platform::OwnFile::Names::one);
    return bytes ? QByteArray::fromStdString(*bytes) : QByteArray();
  }
  return request.httpBody;
}

bool fixtureLaunchArgumentPresent(std::string_view argument) {
  {
    std::lock_guard guard(launchArgumentsLock());
    if (const auto& arguments = launchArgumentsOverride()) {
      return std::find(arguments->begin(), arguments->end(), argument) != arguments->end();
    }
  }
  if (!QCoreApplication::instance()) return false;
  return QCoreApplication::arguments().contains(QString::fromUtf8(argument.data(), static_cast<qsizetype>(argument.size())));
}

void setFixtureLaunchArgumentsForTesting(std::optional<std::vector<std::string>> arguments) {
  std::lock_guard guard(launchArgumentsLock());
  launchArgumentsOverride() = std::move(arguments);
}

// Reads the request, logs it, and tries the steps of the dispatch order until one answers.
void routeFixtureRequest(const std::shared_ptr<UITestFixtureURLProtocol>& proto) {
  auto r = FixtureRequest::read(proto);
  routerLog().info("[UITestFixtureURLProtocol] " + r.method + " " + r.host + r.path);

  if (r.account == FixtureOwner::second && r.env().flag("UITest.SignedOutSecondAccount")) {  // 1
    r.proto->respond(401, bytes(R"({"error":"invalid token"})"));
    return;
  }
  if (auto vm = terminalHostVMName(r.env(), r.host)) {  // 2
    routeTerminalHost(r, *vm);
    return;
  }
  if (isGuardedPath(r.path) && refusedByAccountChecks(r)) return;  // 3
  if (routeAfterChecks(r)) return;
  routeNoRoute(r);  // 48
}

// ---- the token guard ----

namespace {

// Hands what the forwarded request receives to the client of the guarded one.
class ForwardingDelegate final : public platform::UrlTaskDelegate {
 public:
  explicit ForwardingDelegate(std::shared_ptr<platform::UrlProtocolClient> client) : client_(std::move(client)) {}
  bool didReceiveResponse(const platform::UrlResponse& response) override {
    client_->didReceiveResponse(response);
    return true;
  }
  void didReceiveData(const QByteArray& data) override { client_->didLoadData(data); }
  void didComplete(const std::optional<platform::UrlError>& error) override {
    if (error) {
      client_->didFail(*error);
    } else {
      client_->didFinishLoading();
    }
  }

 private:
  std::shared_ptr<platform::UrlProtocolClient> client_;
};

class TokenGuardHandler final : public platform::UrlProtocolHandler {
 public:
  void startLoading(const platform::UrlRequest& request, std::shared_ptr<platform::UrlProtocolClient> client) override {
    auto forwarded = request;
    forwarded.removeHeader("Authorization");
    routerLog().warning("[UITestFixtureURLProtocol] fixture token withheld from " +
                        request.url.host().toStdString());
    // A session of its own, made on this thread, so the forwarded request runs on the guarded one's executor.
    session_ = platform::UrlSession::create(platform::UrlSessionConfiguration::ephemeral());
    task_ = session_->dataTask(std::move(forwarded), std::make_shared<ForwardingDelegate>(std::move(client)));
    task_->resume();
  }
  void stopLoading() override {
    if (task_) task_->cancel();
  }

 private:
  std::shared_ptr<platform::UrlSession> session_;
  std::shared_ptr<platform::UrlSessionTask> task_;
};

class TokenGuardProtocol final : public platform::UrlProtocol {
 public:
  explicit TokenGuardProtocol(std::weak_ptr<FixtureBackend> backend) : backend_(std::move(backend)) {}
  bool canHandle(const platform::UrlRequest& request) const override {
    const auto backend = backend_.lock();
    if (!backend) return false;
    return !UITestFixtureURLProtocol::claims(backend->env(), request) && carriesFixtureToken(backend->env(), request);
  }
  std::shared_ptr<platform::UrlProtocolHandler> makeHandler() const override {
    return std::make_shared<TokenGuardHandler>();
  }

 private:
  std::weak_ptr<FixtureBackend> backend_;
};

}  // namespace

bool carriesFixtureToken(const FixtureEnv& env, const platform::UrlRequest& request) {
  const auto authorization = request.header("Authorization");
  return authorization && authorization->find(env.appToken()) != std::string::npos;
}

std::shared_ptr<platform::UrlProtocol> fixtureTokenGuardProtocol(std::weak_ptr<FixtureBackend> backend) {
  return std::make_shared<TokenGuardProtocol>(std::move(backend));
}

std::shared_ptr<FixtureBackend> makeFixtureBackend(platform::AppContext app) {
  return FixtureBackend::make(std::move(app), {.route = &routeFixtureRequest,
                                               .makeProtocol = &fixtureHostsProtocol,
                                               .makeTokenGuard = &fixtureTokenGuardProtocol});
}

// ---- hand-offs to scenarios that are not part of this build yet ----

namespace fixturehandoffs {

std::string terminalSessionsJSON(FixtureBackend& backend, std::string_view vmName) {
  return backend.terminalSessions()->listJSON(std::string(vmName));
}

bool closeTerminalSession(FixtureBackend& backend, std::string_view name, std::string_view vmName) {
  return backend.terminalSessions()->close(std::string(name), std::string(vmName));
}

}  // namespace fixturehandoffs

}  // namespace orvek

// Router steps for the agent server of a VM outside one conversation: version and web page, read marks, workspace,
// conversation lists and search, models and costs, directories, the VM event stream, drafts and new conversations,
// profiles and the instruction file.

#include <QString>
#include <QUuid>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureResponses.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"

namespace orvek::fixtureroutes {
namespace {

using fixture::bytes;

// The model catalog requests held while "UITest.HoldModels" is set.
struct HeldModelCatalogs {
  std::mutex lock;
  std::vector<WeakRef<UITestFixtureURLProtocol>> requests;
};

// The workspace requests held while "UITest.HoldWorkspace" is set.
struct HeldWorkspaces {
  std::mutex lock;
  std::vector<WeakRef<UITestFixtureURLProtocol>> requests;
};

// The home directory look-ups (a listing with no path) held while "UITest.HoldHomeDirectory" is set.
struct HeldHomeDirectories {
  std::mutex lock;
  std::vector<WeakRef<UITestFixtureURLProtocol>> requests;
};

// Holds the request until its release answers it.
template <typename Held>
void hold(FixtureRequest& r, UITestFixtureURLProtocol& proto) {
  auto& held = r.env().state<Held>();
  std::lock_guard guard(held.lock);
  held.requests.emplace_back(proto.shared_from_this());
}

// Answers every request held so far with `body`.
template <typename Held>
void releaseHeld(const FixtureEnv& env, const QByteArray& body) {
  std::vector<WeakRef<UITestFixtureURLProtocol>> requests;
  {
    auto& held = env.state<Held>();
    std::lock_guard guard(held.lock);
    requests.swap(held.requests);
  }
  for (const auto& ref : requests) {
    UITestFixtureURLProtocol::withLiveRequest(ref, [&](UITestFixtureURLProtocol& proto) { proto.respond(200, body); });
  }
}

// The agent settings the upgrade sheet changed, per VM host.
struct KeptAgentSettings {
  std::mutex lock;
  std::map<std::string, std::map<std::string, std::string>> byHost;
};

// The agents the upgrade sheet upgraded, by VM host: they run the newer release from then on.
struct UpgradedAgents {
  std::mutex lock;
  std::set<std::string> hosts;
};

// The changes of the newer release, newest first, as an agent lists them between its tag and the latest.
constexpr std::string_view kNewerReleaseChangelog =
    R"([{"sha":"4c1d2e3f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d","message":"Start conversations faster on large repositories",)"
    R"("author":"Drevan","date":"2027-01-08T09:30:00Z"},)"
    R"({"sha":"0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b","message":"Keep the terminal's scrollback across restarts",)"
    R"("author":"Drevan","date":"2027-01-05T16:12:00Z"}])";

// The agent's maintenance routes: the version report (an agent that is up to date and manages its browser, or with
// "UITest.DrevanUpdate" one that has a newer release to install and asks that the user be told), the changelog
// between its release and the newer one, an upgrade that is accepted and that the agent runs at once (it comes back
// on the newer release, with nothing more to install), and its settings as the last change left them.
bool agentMaintenance(FixtureRequest& r) {
  auto& proto = *r.proto;
  auto& upgraded = r.env().state<UpgradedAgents>();
  const auto isUpgraded = [&] {
    std::lock_guard guard(upgraded.lock);
    return upgraded.hosts.contains(r.host);
  };
  if (r.is("GET", "/drevan/version-changelog")) {
    const auto current = r.query("current").value_or(std::string());
    const auto latest = r.query("latest").value_or(std::string());
    proto.respond(200, bytes(current == "fixture" && latest == "fixture-next" ? std::string(kNewerReleaseChangelog)
                                                                               : std::string("[]")));
    return true;
  }
  if (r.is("GET", "/drevan/version-check")) {
    const bool offered = r.env().flag("UITest.DrevanUpdate");
    const bool done = offered && isUpgraded();
    const bool update = offered && !done;
    const boost::json::object report{{"current_version", done ? "0.43.0" : "0.42.0"},
                                      {"current_tag", done ? "fixture-next" : "fixture"},
                                      {"current_commit_time", fixture::jsonString(fixture::epochOffsetDate((done ? -7 : -21) * 86400))},
                                      {"latest_tag", offered ? "fixture-next" : "fixture"},
                                      {"published_at", fixture::jsonString(fixture::epochOffsetDate(-7 * 86400))},
                                      {"has_update", update},
                                      {"should_notify", update},
                                      {"running_under_systemd", true},
                                      {"headless_shell_current", "131.0.6778.85"},
                                      {"headless_shell_latest", "131.0.6778.85"},
                                      {"headless_shell_update", false}};
    proto.respond(200, bytes(fixture::writeSorted(report)));
    return true;
  }
  if (r.is("POST", "/drevan/upgrade")) {
    const bool offered = r.env().flag("UITest.DrevanUpdate");
    if (offered) {
      std::lock_guard guard(upgraded.lock);
      upgraded.hosts.insert(r.host);
    }
    proto.respond(200, bytes(fixture::writeSorted(boost::json::object{
                           {"status", offered ? "upgrading" : "up_to_date"}, {"restart", r.query("restart") == "true"}})));
    return true;
  }
  const bool reading = r.is("GET", "/drevan/settings");
  if (!reading && !r.is("POST", "/drevan/settings")) return false;
  auto& kept = r.env().state<KeptAgentSettings>();
  std::lock_guard guard(kept.lock);
  auto& settings = kept.byHost[r.host];
  if (!reading) {
    const auto body = platform::tryParseJson(r.bodyBytes().toStdString());
    const auto* object = body ? body->if_object() : nullptr;
    const auto* key = object ? object->if_contains("key") : nullptr;
    const auto* value = object ? object->if_contains("value") : nullptr;
    if (!key || !key->is_string() || !value || !value->is_string()) {
      proto.respond(400, bytes(R"({"error":"Give a key and a value."})"));
      return true;
    }
    settings[std::string(key->get_string())] = std::string(value->get_string());
  }
  boost::json::object o;
  for (const auto& [key, value] : settings) o[key] = fixture::jsonString(value);
  if (!o.contains("auto_upgrade")) o["auto_upgrade"] = "false";
  proto.respond(200, bytes(fixture::writeSorted(o)));
  return true;
}

constexpr std::string_view kConversationPrefix = "/drevan/api/conversation/";

// The model prices, sent byte for byte (338 bytes, four lines).
constexpr std::string_view kModelCosts =
    "{\"costs\":{\"claude-opus-4-8\":{\"input\":5,\"output\":25,\"cache_read\":0.5,\"cache_write\":6.25},\n"
    "\"claude-haiku-4-5\":{\"input\":1,\"output\":5,\"cache_read\":0.1,\"cache_write\":1.25},\n"
    "\"claude-sonnet-4.5\":{\"input\":3,\"output\":15,\"cache_read\":0.3,\"cache_write\":3.75,\n"
    "\"tiers\":[{\"context\":200000,\"input\":6,\"output\":22.5,\"cache_read\":0.6,\"cache_write\":7.5}]}}}";

// A search hit of the server's index only (228 bytes); the snippet marks its word with U+0002 and U+0003.
constexpr std::string_view kUncachedSearchResult =
    R"([{"conversation_id":"conv-alpha-empty","slug":"conv-alpha-empty","created_at":"2027-01-15T00:00:00Z",)"
    R"("updated_at":"2027-01-15T00:00:00Z","archived":false,)"
    R"("search_snippet":"only the server has this \u0002uncached\u0003 message"}])";

std::string atticSearchResult(bool archived) {
  return std::string(R"([{"conversation_id":"conv-alpha-archived","slug":"conv-alpha-archived",)"
                     R"("created_at":"2027-01-15T00:00:00Z","updated_at":"2027-01-15T00:00:00Z","archived":)") +
         (archived ? "true" : "false") + R"(,"search_snippet":"notes from the \u0002attic\u0003"}])";
}

std::string agentPage(const FixtureRequest& r) {
  const bool transcription = !r.hostIsVM(r.env().betaVMName());
  // The host goes in unchanged: the page is only ever asked for on a fixture host, whose name needs no escaping.
  return "<!doctype html><html><head><script>window.__DREVAN_INIT__={\"hostname\":\"" + r.host +
         "\",\"transcription_available\":" + (transcription ? "true" : "false") +
         "};</script></head><body></body></html>";
}

// The id between the conversation prefix and the suffix; empty when the two overlap.
std::string markedConversationID(std::string_view path, std::string_view suffix) {
  if (path.size() < kConversationPrefix.size() + suffix.size()) return {};
  return std::string(path.substr(kConversationPrefix.size(), path.size() - kConversationPrefix.size() - suffix.size()));
}

// The id comes from the request path, which may hold any character once percent-decoded: it is written as a JSON
// string (slashes as they are), so a quote or a backslash in it cannot break the answer.
std::string readMark(std::string_view id, bool read) {
  std::string text = "{\"conversation_id\":";
  platform::appendJsonStringLiteral(text, id, /*escapeSlashes=*/false);
  text += read ? ",\"read_at\":2000000001}" : ",\"unread_at\":2000000002}";
  return text;
}

bool isAssistantScenario(const FixtureRequest& r) {
  return r.env().flag("UITestAssistant") && r.host == fixtureVMHost(r.env().betaVMName());
}

void routeSearch(FixtureRequest& r) {
  const FixtureEnv& env = r.env();
  const auto q = QString::fromStdString(r.query("q").value_or(std::string())).toLower().toStdString();
  const bool archived = r.query("archived") == "true";
  const bool onAlpha = r.hostIsVM(r.env().alphaVMName());
  std::string result = "[]";
  if ((q.find("uncached") != std::string::npos || q.find("thoughtful") != std::string::npos) && onAlpha && !archived) {
    result = kUncachedSearchResult;
  } else if (q.find("attic") != std::string::npos && onAlpha &&
             UITestFixtureData::isArchived(env, "conv-alpha-archived") == archived) {
    result = atticSearchResult(archived);
  }
  if (q.find("stuck") != std::string::npos && r.hostIsVM(r.env().betaVMName())) {
    // Never answered: the request fails with its own time-out, as a stuck agent would make it.
    WeakRef<UITestFixtureURLProtocol> ref(r.proto);
    r.proto->backend().scheduler().schedule(platform::seconds(r.request().timeoutInterval),
                                            UITestFixtureURLProtocol::eventQueue(),
                                            [ref] { UITestFixtureURLProtocol::failTimedOut(ref); });
    return;
  }
  r.proto->afterNetworkDelay([body = bytes(result)](UITestFixtureURLProtocol& proto) { proto.respond(200, body); });
}

void logList(const FixtureRequest& r, std::string_view which) {
  if (r.proto->backend().defaults().integerForKey("UITest.BigArchive") < 1) return;
  static const platform::Logger listLog("fixture-lists");
  listLog.notice("list " + std::string(which) + " " + r.host);
}

}  // namespace

bool agentBeforeConversation(FixtureRequest& r) {
  const FixtureEnv& env = r.env();
  auto& proto = *r.proto;
  if (r.is("GET", "/drevan/version") && fixtureLaunchArgumentPresent("-UITestLiveCalls")) {  // 12
    proto.respond(200, bytes(R"({"tag":"fixture","capabilities":["live-call-events"]})"));
    return true;
  }
  if (agentMaintenance(r)) return true;
  if (r.is("GET", "/drevan") || r.is("GET", "/drevan/")) {  // 13
    proto.respond(200, bytes(agentPage(r)));
    return true;
  }
  if (r.method == "POST" && r.path.starts_with(kConversationPrefix)) {
    if (r.path.ends_with("/read")) {  // 14
      proto.respond(200, bytes(readMark(markedConversationID(r.path, "/read"), true)));
      return true;
    }
    if (r.path.ends_with("/unread")) {  // 15
      proto.respond(200, bytes(readMark(markedConversationID(r.path, "/unread"), false)));
      return true;
    }
  }
  if (r.is("GET", "/drevan/api/workspace") && isAssistantScenario(r)) {  // 16
    proto.respond(200, bytes(R"({"assistant_id":"conv-beta-assistant","vms":[]})"));
    return true;
  }
  if (r.is("GET", "/drevan/api/workspace") && env.flag("UITest.HoldWorkspace")) {  // 16b
    hold<HeldWorkspaces>(r, proto);
    return true;
  }
  if (r.is("GET", "/drevan/api/conversations")) {  // 17
    logList(r, "active");
    proto.respond(200, bytes(UITestFixtureData::activeConversationsJSON(env, r.agentBaseURL())));
    return true;
  }
  if (r.is("GET", "/drevan/api/conversations/search")) {  // 18
    routeSearch(r);
    return true;
  }
  if (r.is("GET", "/drevan/api/conversations/archived")) {  // 19
    logList(r, "archived");
    proto.respond(200, bytes(UITestFixtureData::archivedConversationsJSON(env, r.agentBaseURL())));
    return true;
  }
  if (r.is("GET", "/drevan/api/models")) {  // 20
    if (env.flag("UITest.HoldModels")) {
      hold<HeldModelCatalogs>(r, proto);
      return true;
    }
    proto.respond(200, bytes(UITestFixtureData::modelsJSON()));
    return true;
  }
  if (r.is("POST", "/drevan/api/model-costs")) {  // 21
    proto.respond(200, bytes(kModelCosts));
    return true;
  }
  if (r.is("GET", "/drevan/api/list-directory") && !r.query("path") && env.flag("UITest.HoldHomeDirectory")) {  // 22a
    hold<HeldHomeDirectories>(r, proto);
    return true;
  }
  if (r.is("GET", "/drevan/api/list-directory")) {  // 22
    proto.respond(200, bytes(UITestFixtureData::listDirectoryJSON(env, r.query("path"))));
    return true;
  }
  if (r.is("GET", "/drevan/api/validate-cwd")) {  // 23
    proto.respond(200, bytes(UITestFixtureData::validateCwdJSON(env, r.query("path"))));
    return true;
  }
  // Every fixture agent is as new as its version report says, so each one serves the VM event stream: heartbeats,
  // and on the alpha VM what the scenarios push (an agent too old for the stream would be one that says so).
  if (r.is("GET", "/drevan/api/stream2")) {  // 24
    proto.startVMStream(r.vmOfHost().value_or(r.host));
    return true;
  }
  return false;
}

bool draftsAndNewConversations(FixtureRequest& r) {
  const FixtureEnv& env = r.env();
  // Server drafts are made as the agent makes them (a recording sent from a new chat goes into one), except in the
  // first-send scenarios, whose first send must make its conversation, unless server drafts are asked for too.
  const auto serverDrafts = [] {
    const bool firstSendScenario =
        fixtureLaunchArgumentPresent("-UITestFailFirstSend") || fixtureLaunchArgumentPresent("-UITestSlowFirstSend");
    return fixtureLaunchArgumentPresent("-UITestServerDrafts") || !firstSendScenario;
  };
  if (r.is("POST", "/drevan/api/conversations/draft") && serverDrafts()) {  // 26
    const auto id = UITestFixtureData::newServerDraftID(env);
    r.proto->respond(201, bytes(platform::writeJson(UITestFixtureData::conversationRecord(env, id))));
    return true;
  }
  if (r.is("POST", "/drevan/api/conversations/new")) {  // 27
    const std::string id =
        "fixture-new-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    if (fixtureLaunchArgumentPresent("-UITestFailFirstSend")) {
      r.proto->afterNetworkDelay([](UITestFixtureURLProtocol& proto) {
        proto.respond(503, bytes(R"({"error":"Could not create conversation (fixture)."})"));
      });
    } else if (fixtureLaunchArgumentPresent("-UITestSlowFirstSend")) {
      r.proto->afterNetworkDelay(
          [id, body = r.body](UITestFixtureURLProtocol& proto) { proto.handleChatPost(id, body); });
    } else {
      r.proto->handleChatPost(id, r.body);
    }
    return true;
  }
  return false;
}

bool profilesAndInstructions(FixtureRequest& r) {
  if (r.is("GET", "/drevan/api/profiles")) {  // 30
    if (r.env().flag("UITest.RichTranscript")) {
      r.proto->afterNetworkDelay(
          [](UITestFixtureURLProtocol& proto) { proto.respond(200, bytes(UITestFixtureData::profilesText())); });
    } else {
      // The agents of the other scenarios have no profiles.
      r.proto->respond(200, bytes("[]"));
    }
    return true;
  }
  if (r.is("GET", "/drevan/api/user-agents-md")) {  // 31
    r.proto->respond(200, bytes(UITestFixtureData::agentsMdJSON()));
    return true;
  }
  return false;
}

}  // namespace orvek::fixtureroutes

namespace orvek {

void releaseHeldModelCatalogs(const FixtureEnv& env) {
  fixtureroutes::releaseHeld<fixtureroutes::HeldModelCatalogs>(env, fixture::bytes(UITestFixtureData::modelsJSON()));
}

void releaseHeldHomeDirectories(const FixtureEnv& env) {
  fixtureroutes::releaseHeld<fixtureroutes::HeldHomeDirectories>(
      env, fixture::bytes(UITestFixtureData::listDirectoryJSON(env, std::nullopt)));
}

void releaseHeldWorkspaces(const FixtureEnv& env) {
  fixtureroutes::releaseHeld<fixtureroutes::HeldWorkspaces>(env, fixture::bytes(R"({"vms":[]})"));
}

}  // namespace orvek

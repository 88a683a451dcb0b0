#pragma once

// The fixture router: one dispatch order of 48 steps that answers every request the fixture URL protocol claims.
//
// routeFixtureRequest (the route of every backend that makeFixtureBackend makes) reads the request once
// into a FixtureRequest (FixtureRequest.h) and tries the steps in number order; the first step that matches answers,
// and a step whose condition does not hold falls on to the next one. Steps are grouped by the files that hold them:
//
//   FixtureRouter.cpp               1-11, 34, 36, 42, 45-48: reading, account checks, terminal and service routes,
//                                   the no-route answer
//   FixtureRouterAgent.cpp          12-24, 26-27, 30-31: agent routes outside one conversation
//   FixtureRouterConversation.cpp   25: the routes of one conversation
//   FixtureRouterFiles.cpp          28-29, 32-33, 35, 37-41, 43-44: files, git, attachments and uploads
//
// Every route group returns true when it took the request (it answered, opened a stream, or scheduled a later answer
// or time-out) and false to fall on.

#include <QtCore/QByteArray>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/FixtureRequest.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"

namespace orvek {

// A fixture backend on the app's context whose requests this router answers.
std::shared_ptr<FixtureBackend> makeFixtureBackend(platform::AppContext app);

// The router: answers one claimed request through the protocol object's client.
void routeFixtureRequest(const std::shared_ptr<UITestFixtureURLProtocol>& proto);

// With "UITest.HoldModels" set, the agents' model catalogs go unanswered until this answers every catalog request
// held so far (those asked once the switch is off are answered as usual). Main thread.
void releaseHeldModelCatalogs(const FixtureEnv& env);
// With "UITest.HoldHomeDirectory" set, the agents' home directory look-ups (a listing with no path) go unanswered
// until this answers every one held so far. Main thread.
void releaseHeldHomeDirectories(const FixtureEnv& env);
// With "UITest.HoldWorkspace" set, the agents' workspace reports (which machine serves each conversation) go
// unanswered until this answers every one held so far, with no machines. Main thread.
void releaseHeldWorkspaces(const FixtureEnv& env);

// The body of a request: its bytes from memory, else the contents of its body file; nothing when it has neither.
std::optional<QByteArray> fixtureRequestBody(const platform::UrlRequest& request);

// Whether the process was started with exactly this argument (read at every call).
bool fixtureLaunchArgumentPresent(std::string_view argument);
// Tests: replaces the process arguments that fixtureLaunchArgumentPresent reads; nothing restores them.
void setFixtureLaunchArgumentsForTesting(std::optional<std::vector<std::string>> arguments);

// The fixture token never leaves for a host that is not a fixture host. This protocol claims every request that the
// fixture protocol does not and whose "Authorization" carries a fixture account's token (an agent named by
// "UITest.DrevanURL" or "UITest.Drevans", say), and sends it on through a session of its own without that header.
// One per backend (FixtureBackend::tokenGuard); it claims nothing once the backend is gone.
std::shared_ptr<platform::UrlProtocol> fixtureTokenGuardProtocol(std::weak_ptr<FixtureBackend> backend);
bool carriesFixtureToken(const FixtureEnv& env, const platform::UrlRequest& request);

namespace fixtureroutes {

// FixtureRouterAgent.cpp
bool agentBeforeConversation(FixtureRequest& r);    // 12-24
bool draftsAndNewConversations(FixtureRequest& r);  // 26-27
bool profilesAndInstructions(FixtureRequest& r);    // 30-31
// FixtureRouterConversation.cpp
bool oneConversation(FixtureRequest& r);  // 25
// FixtureRouterFiles.cpp
bool gitGraphAndDiffs(FixtureRequest& r);            // 28-29
bool untrackedFileAndWrites(FixtureRequest& r);      // 32-33
bool textDownload(FixtureRequest& r);                // 35
bool readsAttachmentsAndGitFiles(FixtureRequest& r);  // 37-41
bool uploads(FixtureRequest& r);                     // 43-44

}  // namespace fixtureroutes

// Hand-offs to fixture scenarios that are not part of this build yet. Each answers what happens without its
// scenario; the scenario replaces the body when it lands.
namespace fixturehandoffs {

struct CannedAnswer {
  int status = 200;
  QByteArray body;
  std::string contentType = "application/json";
};

// MCP app servers: nothing (the router falls on).
std::optional<CannedAnswer> mcpAppResponse(std::string_view method, std::string_view path,
                                           const std::vector<std::pair<std::string, std::string>>& query,
                                           const QByteArray& body, const std::optional<std::string>& serverID);
// Integration approval pages of the service host: nothing.
std::optional<CannedAnswer> approvalResponse(const FixtureEnv& env, std::string_view method, std::string_view path,
                                             const std::map<std::string, std::string>& form, platform::Instant now);
// Commit and diff scenarios: nothing.
std::optional<CannedAnswer> commitFixtureResponse(std::string_view method, std::string_view path, const QUrl& url);
// The backend's fixture terminal sessions of a VM: the list body ({"sessions":[]} without the terminal backend) and
// closing one (false: nothing to close).
std::string terminalSessionsJSON(FixtureBackend& backend, std::string_view vmName);
bool closeTerminalSession(FixtureBackend& backend, std::string_view name, std::string_view vmName);
// The rich transcript: never on without its scenario.
bool isRichTranscript(const FixtureEnv& env, std::string_view conversationID);
std::string richBackgroundJobsJSON();
// "UITest.TranscriptFile": the path when set and not empty.
std::optional<std::string> transcriptFilePath(const FixtureEnv& env);

// Live calls: a started call gets a new session id; without the live-call scenario no call is kept, so its stream
// and its events find nothing.
std::string startLiveCall(const FixtureEnv& env, std::string_view conversationID);
void endLiveCall(const FixtureEnv& env, std::string_view callID);
// The events already due for a stream attached after `after`, or nothing when there is no such call.
std::optional<std::vector<QByteArray>> attachLiveStream(const FixtureEnv& env,
                                                        const std::shared_ptr<UITestFixtureURLProtocol>& proto,
                                                        std::string_view callID, std::string_view conversationID,
                                                        std::optional<std::int64_t> after);
// False when there is no such call.
bool postLiveEvents(const FixtureEnv& env, const std::vector<std::string>& events, std::string_view callID, std::string_view conversationID);

}  // namespace fixturehandoffs

}  // namespace orvek

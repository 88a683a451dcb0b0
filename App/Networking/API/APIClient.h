#pragma once

// The client of the Orvek service and of the Drevan agent server on each VM.
//
// One client per account and host: `baseURL` is the service's base URL without a trailing slash (service paths such
// as "/exec" are joined to it) or, for agent endpoints, the VM's agent URL passed to each call. Every request carries
// "Authorization: Bearer <token>" when the account has a token, starts with a 60-second timeout unless its operation
// names another, and is sent through Net (App/Networking/Net.h) on the main thread; replies are decoded off it.
// Failures are DrevanKit::APIError (status and server texts), platform::UrlError (transport, cancellation) or the
// operation's own error type.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QUrl>

#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/ConversationValues.h"
#include "App/Networking/API/CreationStream.h"
#include "App/Networking/API/JSONValue.h"
#include "AppCore/LiveSessionWire.h"
#include "AppCore/SharedVMCatalog.h"
#include "App/Networking/API/ServiceRecords.h"
#include "App/Networking/Net.h"
#include "AppCore/Git/GitWire.h"
#include "ChatModel/BackgroundJobInfo.h"
#include "DrevanKit/APIError.h"
#include "DrevanKit/DrevanAPI.h"
#include "DrevanWire/ChatRequest.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/DrevanInitData.h"
#include "DrevanWire/VM.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Instant.h"
#include "Platform/Net/AppContext.h"
#include "Platform/Net/UrlRequest.h"

namespace platform {
class JsonValue;
}

namespace DrevanWire {
struct DrevanVersion;
}

namespace orvek {

struct ConversationVMRecord;
struct ModelCostsResponse;
struct SubagentUsage;
struct DrevanCommitInfo;
struct DrevanHeadlessUpgradeResult;
struct DrevanServerInstallResult;
struct DrevanVersionInfo;
class JSONValue;
struct ListDirectoryResponse;
struct UserAgentsMdResponse;
struct DrevanTerminal;

// What the client reads of the account manager. The account manager implements it; tests pass a fake.
class AuthSource {
 public:
  virtual ~AuthSource() = default;
  // The token mirrored for `accountID`, or the active account's token when none is given; absent when no token is
  // known. Any thread.
  virtual std::optional<std::string> mirroredToken(const std::optional<std::string>& accountID) const = 0;
  // The id of the active account. Main thread.
  virtual std::optional<std::string> activeID() const = 0;
  // The ids of the signed-in accounts, in list order. Main thread.
  virtual std::vector<std::string> accountIDs() const = 0;
};

class APIClient {
 public:
  // `net`: the HTTP path's services, whose context also holds the settings the client keeps reply values in (the
  // app's services; none: the process's own context, no inspector and an empty client identity).
  APIClient(std::string baseURL, std::shared_ptr<const AuthSource> auth, std::optional<std::string> accountID = {},
            Net::ServicesPtr net = {});

  const std::string& baseURL() const { return baseURL_; }
  const std::shared_ptr<const AuthSource>& auth() const { return auth_; }
  const std::optional<std::string>& accountID() const { return accountID_; }
  const Net::ServicesPtr& net() const { return net_; }

  // ---- Request frame, status rules, reply decoding (APIClient.cpp, APIClientDecoding.cpp) ----
  //
  // Every endpoint builds and sends its request the same way:
  //
  //   auto request = makeRequest(agentURL(drevanURL, "/settings"), "POST");        // or serviceURL("/exec")
  //   setJSONBody(request, R"({"key":"k"})");                                       // when it has a JSON body
  //   auto reply = co_await send(std::move(request));                               // through Net
  //   checkStatus(reply.response);                                                  // or one of the other rules
  //   auto value = co_await decodeResponse<Reply>(reply.data);                      // off the main thread
  //
  // Values from users or replies go into URL paths only through PathSegment::encode (PathSegment.h) and into
  // command lines only through CommandLine (CommandLine.h).

  using QueryItems = std::vector<DrevanKit::URLQueryItem>;
  using APIError = DrevanKit::APIError;

  static constexpr double defaultTimeout = 60.0;

  // The service URL: `baseURL` (without trailing "/") followed by `pathAndQuery` (which begins with "/") as plain
  // text. Throws
  // APIError::badDrevanURL carrying the base URL when that text is not an absolute http(s) URL with a host.
  QUrl serviceURL(std::string_view pathAndQuery) const;
  // The agent URL: the URL builder on a VM's agent base URL, the path and the query items. Throws
  // APIError::badDrevanURL carrying `agentBaseURL` when the builder refuses it.
  static QUrl agentURL(const std::string& agentBaseURL, const std::string& path, const QueryItems& query = {});
  // Appends "conversation_id" = id when the id is present and not empty.
  static void appendConversationIDQueryItem(QueryItems& items, const std::optional<std::string>& conversationID);

  // The token of the client's account (the active account's without an account id), or nothing.
  std::optional<std::string> token() const;
  // Sets "Authorization: Bearer <token>" when the account has a token and the URL may carry one (https or wss, or
  // http or ws to a loopback host); removes any such header otherwise.
  void authorize(platform::UrlRequest& request) const;
  // A request for `url` with the default cache policy, a 60-second timeout, the method and the bearer header.
  platform::UrlRequest makeRequest(QUrl url, std::string method = "GET") const;
  // "Content-Type: application/json" and the JSON text as the body.
  static void setJSONBody(platform::UrlRequest& request, std::string json);
  // Sends through Net::data; the reply comes back whatever its status. Transport errors pass unchanged.
  QCoro::Task<Net::DataResult> send(platform::UrlRequest request, std::optional<std::string> note = {}) const;

  // Status rules: a response that is not HTTP, or a status in 200...299, passes each of them.
  static bool isSuccess(const platform::UrlResponse& response) noexcept;
  // The plain rule: APIError::badStatus(status).
  static void checkStatus(const platform::UrlResponse& response);
  // The detailed rule: APIError::httpFailure with status, trace id, server message ("error", else "message", of a
  // body that is a JSON object of texts), body snippet, request URL and method.
  static void validateResponse(const platform::UrlResponse& response, const QByteArray& body,
                               const platform::UrlRequest& request);
  // The upload rule: the upload error text (413 or "request_body_too_large": the size-limit sentence; else the
  // body's "message"; else the body's text) as APIError::serverMessage, else APIError::badStatus.
  static void checkUploadResponse(const platform::UrlResponse& response, const QByteArray& body);
  static std::optional<std::string> uploadErrorMessage(int status, const QByteArray& body);
  // The live-session rule: APIError::serverMessage(context + ": " + the first 300 bytes, trimmed) unless that is
  // empty or begins with "<" (an HTML page): then context + " (HTTP " + status + ")".
  static void checkLiveSessionResponse(const platform::UrlResponse& response, const QByteArray& body,
                                       const std::string& context);
  // The MCP-app rule: APIError::serverMessage(the first 512 bytes, repaired and trimmed), or APIError::badStatus
  // when that is empty.
  static void checkMcpAppResponse(const platform::UrlResponse& response, const QByteArray& body);
  // The first 512 bytes as trimmed text; none for an empty body or when those bytes are not valid UTF-8.
  static std::optional<std::string> bodySnippet(const QByteArray& body);

  // The date rule of every reply decoder: the fast ISO 8601 parser, then ISO 8601 with and without a fraction;
  // otherwise a decoding error "Cannot decode date: " + the text.
  static platform::Instant decodeDate(const platform::JsonValue& value);
  // Decodes a reply as T with a fresh decoder and the date rule, on the decoding thread (never the main thread);
  // resumes on the caller's executor. Throws the decoder's error (platform::JsonError) unchanged.
  // Defined in APIDecoding.h, which the .cpp files that decode include.
  template <class T>
  static QCoro::Task<T> decodeResponse(QByteArray body);
  // Runs `work` on the decoding thread and resumes the caller on its own executor; rethrows what `work` throws.
  static QCoro::Task<void> runOffMain(std::function<void()> work);

  // Sends a JSON object (its text) with `method` to `path` of an agent and checks the reply with validateResponse.
  QCoro::Task<void> sendJSONObject(std::string agentBaseURL, std::string method, std::string path,
                                   std::string jsonObject) const;

  // Starts, once per agent URL and set of services, a background check of whether the agent accepts raw uploads, and
  // records the agents that do in the app-group list. Returns at once; never fails. A call made while the account
  // has no token does nothing and leaves the URL to a later call.
  void probeRawUploadSupportIfNeeded(const std::string& agentBaseURL) const;
  // The check itself: GET agent + "/api/upload/raw" with the token (15 s) through Net; true only for HTTP 200.
  static QCoro::Task<bool> probeRawUpload(Net::ServicesPtr net, std::string agentBaseURL, std::string token);
  // The VMs of the token's account as share targets, for the share pipeline: POST "ls --json" to the "/exec" of
  // `serviceBaseURL` (the account's environment) with the token (10 s). Throws APIError::badStatus outside 200-299,
  // the transport's error, or the list's JsonError.
  static QCoro::Task<std::vector<SharedVMSummary>> fetchSharedVMSummaries(Net::ServicesPtr net,
                                                                          std::string serviceBaseURL,
                                                                          std::string token);

  // ---- Service command shell, token revocation, VM commands (APIClientExec.cpp) ----
  //
  // Command lines are composed only with CommandLine (CommandLine.h): VM names checked, every other value quoted.

  // POSTs the command line as the whole body (no content type, 60 s) to baseURL + "/exec" and returns the reply's
  // bytes. A status outside 200...299 throws APIError::badStatus; the body is then not read.
  QCoro::Task<QByteArray> exec(std::string commandLine) const;

  // ---- Service command with a JSON reply (defined in APIDecoding.h) ----
  //
  // Runs exec(commandLine) and decodes the reply body as T with a fresh decoder and the reply date rule. exec's
  // failures pass through unchanged; a reply that does not decode as T throws the decoder's error.
  template <class T>
  QCoro::Task<T> execJSON(std::string commandLine) const;
  // DELETE baseURL + "/api/app-tokens" authorized by the token being revoked (not the account's). An empty token
  // sends nothing. A status outside 200...299 throws APIError::badStatus.
  QCoro::Task<void> revokeAppToken(std::string token) const;

  // "rm <vm> --json" through exec. Succeeds unless the reply names the VM under "failed", or is text that is not the
  // JSON reply (then that text is the error). An empty or undecodable reply is an error too: nothing says the VM
  // went.
  QCoro::Task<void> deleteVM(std::string vmName) const;
  // "restart <vm> --json" posted with a 180-second timeout; the reply is read whatever its status
  // (parseRestartReply). A response that is not HTTP counts as status 200.
  QCoro::Task<void> restartVM(std::string vmName) const;
  // Succeeds only for a 2xx status and a JSON object of texts whose "status" is "restarted". Otherwise throws
  // APIError::serverMessage with a non-empty "error", or with the trimmed reply text, else APIError::badStatus.
  static void parseRestartReply(int status, const QByteArray& body);

  // "emoji <vm> '<emoji>' --json" with the emoji trimmed; nothing is sent for an emoji that is empty once trimmed.
  QCoro::Task<void> setVMEmoji(std::string vmName, std::string emoji) const;
  // "comment <vm> '<comment>'"; an empty comment is sent as a single space, which clears it.
  QCoro::Task<void> setVMComment(std::string vmName, std::string comment) const;
  // "tag <vm> 'a' 'b' --json" / "tag -d <vm> ... --json" with each tag trimmed of blanks (not line breaks) and the
  // empty ones dropped; nothing is sent when no tag is left.
  QCoro::Task<void> addVMTag(std::string vmName, std::vector<std::string> tags) const;
  QCoro::Task<void> removeVMTag(std::string vmName, std::vector<std::string> tags) const;
  // "ls --json": every VM of the account's lists once (own, team, shared, team-shared; the first of a name wins).
  // For a known account it also stores the list's share-extension summaries and withdraws the share suggestions
  // of VMs that no signed-in account lists any more.
  QCoro::Task<std::vector<DrevanWire::VM>> listVMs() const;

  // ---- Conversations: commands, queue, settings, profiles, live sessions, lists, rename and tags
  //      (APIClientConversations.cpp) ----

  // Every operation of this section goes to the Drevan agent at `agentURL` (http or https with a host, else
  // APIError::badDrevanURL before anything is sent). Ids, slugs and profile names travel as one path segment each.

  // Starts a conversation with its first message (no "queue", no "app_context"); checked with validateResponse.
  // Once accepted, the raw-upload probe of the agent is started in the background.
  QCoro::Task<DrevanKit::ChatResponse> startConversation(
      std::string agentURL, std::string message, std::optional<std::string> model, std::optional<std::string> cwd,
      std::optional<DrevanWire::ConversationOptionsPayload> conversationOptions) const;
  // Sets the model of a draft conversation; the agent's record of it.
  QCoro::Task<DrevanWire::Conversation> updateDraft(std::string agentURL, std::string conversationID,
                                                    std::string model) const;
  QCoro::Task<void> cancelConversation(std::string agentURL, std::string conversationID) const;
  QCoro::Task<void> retryConversation(std::string agentURL, std::string conversationID) const;
  // A copy of the conversation, up to `messageID` when one is given.
  QCoro::Task<DrevanWire::Conversation> forkConversation(std::string agentURL, std::string conversationID,
                                                         std::optional<std::string> messageID) const;
  // `timeoutSeconds` replaces the usual 60 seconds.
  QCoro::Task<void> archiveConversation(std::string agentURL, std::string conversationID,
                                        std::optional<double> timeoutSeconds = std::nullopt) const;
  QCoro::Task<void> unarchiveConversation(std::string agentURL, std::string conversationID) const;
  QCoro::Task<void> registerConversationHook(std::string agentURL, std::string conversationID,
                                             std::string hookURL) const;

  // Queued messages and background jobs. Cancel, fetch and kill check the status only; send-now and retry give
  // APIError::httpFailure with the reply's details.
  QCoro::Task<void> cancelQueuedMessage(std::string agentURL, std::string conversationID,
                                        std::optional<std::string> queuedID) const;
  QCoro::Task<void> sendQueuedMessage(std::string agentURL, std::string conversationID, std::string queuedID) const;
  QCoro::Task<void> retryQueuedMessage(std::string agentURL, std::string conversationID, std::string queuedID) const;
  QCoro::Task<std::vector<BackgroundJobInfo>> fetchBackgroundJobs(std::string agentURL,
                                                                  std::string conversationID) const;
  QCoro::Task<void> killBackgroundJob(std::string agentURL, std::string conversationID, std::string jobID) const;

  // Live sessions. Start fails with APIError::serverMessage "Couldn't start the call..."; events with
  // LiveCallNotFound on 404, else "Couldn't reach Drevan..."; ending never fails.
  QCoro::Task<LiveSessionAnswer> startLiveSession(std::string agentURL, std::string conversationID,
                                                  std::string sdp,
                                                  std::optional<LiveConversationSettings> settings) const;
  QCoro::Task<void> postLiveSessionEvents(std::string agentURL, std::string conversationID, std::string sessionID,
                                          std::vector<std::string> events) const;
  QCoro::Task<void> endLiveSession(std::string agentURL, std::string conversationID, std::string sessionID) const;
  // Returns at once; the request starts on the main thread at its next turn. The stream ends normally when the
  // agent closes the body, with LiveCallNotFound on 404, APIError (bad URL, other refused status) or the transfer
  // error; the consumer cancelling (or dropping) the channel cancels the transfer.
  platform::AsyncChannel<LiveInstructionRecord> liveSessionInstructions(std::string agentURL,
                                                                        std::string conversationID,
                                                                        std::string sessionID,
                                                                        std::optional<std::int64_t> after) const;

  // Conversation list and search; the list also starts the raw-upload probe once the status passed.
  QCoro::Task<std::vector<DrevanWire::ConversationWithState>> fetchConversationList(std::string agentURL) const;
  QCoro::Task<std::vector<DrevanWire::ConversationSearchHit>> searchConversations(
      std::string agentURL, std::string query, int limit, std::optional<double> timeoutSeconds = std::nullopt) const;

  // Whether `path` may serve as a working directory; nothing on any failure.
  QCoro::Task<std::optional<bool>> validateWorkingDirectory(std::string agentURL, std::string path) const;
  // Whether the agent can transcribe recordings, read from its root page (8-second timeout); nothing on any failure
  // or a status other than 200.
  QCoro::Task<std::optional<DrevanWire::DrevanInitData::Transcription>> probeTranscription(
      std::string agentURL) const;

  // Conversation settings, profiles and models. Reading settings and every write give APIError::httpFailure with
  // the reply's details; the lists check the status only.
  QCoro::Task<JSONValue::Object> fetchConversationSettings(std::string agentURL, std::string conversationID) const;
  QCoro::Task<void> saveConversationSettings(std::string agentURL, std::string conversationID,
                                             std::string profileName) const;
  QCoro::Task<std::vector<DrevanProfile>> fetchProfiles(std::string agentURL) const;
  QCoro::Task<void> updateProfile(std::string agentURL, std::string profileName, JSONValue::Object body) const;
  // Sends `body` with "name" set to `profileName` (replacing any "name" it holds).
  QCoro::Task<void> createProfile(std::string agentURL, std::string profileName, JSONValue::Object body) const;
  // The agent's models; a non-empty list is also remembered as the agent's catalog.
  QCoro::Task<std::vector<DrevanWire::DrevanModelInfo>> fetchModels(std::string agentURL) const;
  // The agent's default directory (a listing without a path), remembered as the agent's home directory; nothing on
  // any failure or when the listing names no path. Never throws.
  QCoro::Task<std::optional<std::string>> fetchHomeDirectory(std::string agentURL) const;
  // Whether the agent's version lacks the "thinking-levels" capability: true when its capability list does not hold
  // it, false when it does, nothing when the version cannot be read or lists no capabilities. Never throws.
  QCoro::Task<std::optional<bool>> hostLacksThinkingLevels(std::string agentURL) const;

  // The changed files of a diff: GET "/api/git/diffs/" + diff id + "/files" with "cwd", then "to" when given, then
  // "conversation_id" when given and not empty; the plain status rule; a body that is JSON null reads as no files.
  // Instantiated with the git wire record of one changed file (orvek::GitFileInfo unless another is named). Defined
  // in APIClientConversationsGit.h.
  template <class GitFileInfo = orvek::GitFileInfo>
  QCoro::Task<std::vector<GitFileInfo>> fetchGitDiffFiles(std::string agentURL, std::string diffID, std::string cwd,
                                                          std::optional<std::string> to,
                                                          std::optional<std::string> conversationID) const;
  static QueryItems gitDiffFilesQuery(std::string cwd, std::optional<std::string> to,
                                      const std::optional<std::string>& conversationID);
  // True when the body, trimmed of white space and line ends, is the text "null".
  static bool isNullReply(const QByteArray& body);

  // Rename, tags and lookup by slug. Rename and lookup report an agent answering 404 or 405 as
  // APIError::drevanEndpointMissing. Rename returns the slug in force: the reply's "slug" when it is non-empty text,
  // else the requested one.
  QCoro::Task<std::string> renameConversation(std::string agentURL, std::string conversationID,
                                              std::string slug) const;
  QCoro::Task<DrevanWire::Conversation> setConversationTags(std::string agentURL, std::string conversationID,
                                                            std::vector<std::string> tags) const;
  QCoro::Task<DrevanWire::Conversation> resolveConversationSlug(std::string agentURL, std::string slug) const;

  // ---- Service: VM creation, voice, integrations, support, profile and account (APIClientService.cpp) ----

  // The body of the VM creation form ("application/x-www-form-urlencoded"): "hostname" always, "prompt" when not
  // empty, "tags" (each trimmed of blanks, empty ones dropped, joined by ",") when any is left,
  // "wait_for_drevan=1" when asked; every "+" is sent as "%2B".
  static QByteArray createVMFormBody(const std::string& hostname, const std::string& prompt,
                                     const std::vector<std::string>& tags, bool waitForDrevan);

  // The support request's multipart body: the text parts "subject" and "body", then one part "attachments" per
  // image named "image-<n>.<ext>" (n from 1), typed "image/png" for the extension "png" and "image/jpeg" otherwise,
  // then the closing line. File names are written so that no extension can end the header line or the quoted name.
  static QByteArray supportFormBody(std::string_view boundary, std::string_view subject, std::string_view body,
                                    std::span<const SupportImage> attachments);

  // "HTTP <status>", followed by ": <message>" when the details carry a server message that is not empty.
  static std::string httpErrorText(const DrevanKit::HTTPFailureDetails& details);

  // "delete-account '<email>' --yes --json", then " --reason '<reason>'" when a reason is given and not empty;
  // both values are quoted as one shell word each.
  static std::string deleteAccountCommandLine(std::string_view email, const std::optional<std::string>& reason);

  // POST "/check-hostname" {"hostname": ...}: whether the name is a valid VM name and still free.
  QCoro::Task<HostnameCheckResponse> checkHostname(std::string hostname) const;
  // POSTs the creation form to "/create-vm" without following redirects. The creation started only when the service
  // answers 303 with a "Location" on its own origin whose path is "/vm/<name>"; a redirect to a billing or subscribe
  // page, or one naming the VM limit, fails with the plan or limit sentence, and any other answer below 400 with
  // "VM creation didn't start. Please try again.". From 400 on, the body's "error" text, else APIError::badStatus.
  QCoro::Task<void> createVM(std::string hostname, std::string prompt, std::vector<std::string> tags,
                             bool waitForDrevan) const;

  // POST "/api/voice/openai/credential?ssi=1" (10 s): a short-lived speech credential. The body holds
  // "instructions", "type" and "session" when given and not empty. Fails only with
  // VoiceCredentialError. The credential's token is kept in memory only and never logged.
  QCoro::Task<VoiceCredential> fetchVoiceCredential(std::optional<std::string> instructions = {},
                                                    std::optional<std::string> type = {},
                                                    std::optional<JSONValue::Object> session = {}) const;
  // POST "/api/voice/session-usage" {"grant_ref", "duration_ms"}. Never fails: a failure is logged (category
  // "voice-usage") and swallowed.
  QCoro::Task<void> reportVoiceSessionUsage(std::string grantRef, std::int64_t durationMs) const;

  // GET "/api/integrations": the summaries, or one empty summary per tag of "allTags" when the service sends none.
  QCoro::Task<std::vector<TagIntegrationSummary>> fetchIntegrations() const;
  // POST "/api/profile/support" as a multipart form (60 s, 180 s with images). A refusal fails with the reply's
  // trimmed text as APIError::serverMessage, or APIError::badStatus when it has none.
  QCoro::Task<void> sendSupportRequest(std::string subject, std::string body,
                                       std::vector<SupportImage> attachments) const;

  // GET "/api/profile".
  QCoro::Task<ProfileInfo> fetchProfile() const;
  // POST "/api/profile/region" {"region": code}.
  QCoro::Task<ProfileRegionResponse> setProfileRegion(std::string regionCode) const;
  // POST "/api/ios/appstore/verify" {"jws": transaction}. A 409 fails with APIError::appStoreOwnedByOtherAccount.
  QCoro::Task<AppStoreVerifyResponse> verifyAppStoreTransaction(std::string signedTransaction) const;
  // Sends deleteAccountCommandLine to "/exec". A refusal fails with the reply's "error", else "message", else its
  // trimmed text as APIError::serverMessage; an empty refusal with APIError::badStatus.
  QCoro::Task<DeleteAccountResult> deleteAccount(std::string email, std::optional<std::string> reason = {}) const;

  // The seconds the creation stream may stay silent before it fails with a time-out (the service sends output or
  // keep-alive comments well within this).
  static constexpr double creationStreamIdleTimeout = 300.0;
  // GET "/creating/stream?hostname=...": the build's events, as they arrive. Main thread; returns at once and reads
  // in the background. The stream fails with APIError::badDrevanURL, a transport error (a time-out after
  // creationStreamIdleTimeout seconds of silence included), APIError::badStatus for any status but 200 (0 for an
  // answer that is not HTTP), or DrevanWire::SSEBufferOverflow; it ends normally with the body. Dropping or
  // cancelling the channel stops the reading, and nothing more is delivered.
  platform::AsyncChannel<CreationStreamEvent> creationStream(std::string hostname) const;
  // GET "/box/creation-log?hostname=...": the whole log as text (empty when it is not UTF-8).
  QCoro::Task<std::string> fetchCreationLog(std::string hostname) const;
  // POST "/api/vms/<name>/web-session" {"surface": "web" or "terminal"} (15 s). The name is one path segment.
  // The session's cookie is kept in memory only and never logged.
  QCoro::Task<VMWebSession> createVMWebSession(std::string vmName, VMSurface surface) const;

  // ---- Agent: versions, maintenance, files, MCP proxies, costs, uploads (APIClientAgent.cpp) ----

  // Version and upgrade. Each applies the plain status rule (a status outside 200...299 throws
  // APIError::badStatus; the body is then not read).

  // GET agent + "/version" with a 4-second timeout; decoded off the main thread with the date rule.
  QCoro::Task<DrevanWire::DrevanVersion> fetchAgentVersion(std::string agentBaseURL) const;
  // GET agent + "/version-check", with "refresh" = "true" only when `refresh` is set.
  QCoro::Task<DrevanVersionInfo> checkAgentVersion(std::string agentBaseURL, bool refresh) const;
  // POST agent + "/upgrade" without a body and with "X-Drevan-Request: 1", with "restart" = "true" only when
  // `restart` is set. The reply body is not read.
  QCoro::Task<void> upgradeAgent(std::string agentBaseURL, bool restart) const;
  // GET agent + "/version-changelog" with "current" then "latest": the commits in the reply's order. An agent that
  // answers 404 or 405 has no changelog endpoint: APIError::drevanEndpointMissing.
  QCoro::Task<std::vector<DrevanCommitInfo>> fetchVersionChangelog(std::string agentBaseURL, std::string current,
                                                                   std::string latest) const;
  // POST agent + "/upgrade-headless-shell" without a body, with "X-Drevan-Request: 1" and a 120-second timeout. A 2xx
  // reply that does not decode (such as an empty 204) is status "ok"; 404 or 405: APIError::drevanEndpointMissing.
  QCoro::Task<DrevanHeadlessUpgradeResult> upgradeHeadlessShell(std::string agentBaseURL) const;
  // GET agent + "/settings": the settings as a flat map of texts; empty when the 2xx reply is not a JSON object whose
  // members are all texts.
  QCoro::Task<std::map<std::string, std::string>> fetchAgentSettings(std::string agentBaseURL) const;
  // "drevan install '<vm>'" through exec, with the VM name checked as a host label first. Throws
  // APIError::serverMessage with the reply's "message" (else its "error") when "error" is present and not empty.
  QCoro::Task<DrevanServerInstallResult> installDrevan(std::string vmName) const;

  // Files and directories. Each applies the plain status rule.

  // GET agent + "/api/list-directory" with "path" (when given and not empty) then "conversation_id" (likewise).
  // Decoded off the main thread with the date rule.
  QCoro::Task<ListDirectoryResponse> listDirectory(std::string agentBaseURL, std::optional<std::string> path,
                                                   std::optional<std::string> conversationID) const;
  // GET agent + "/api/read" with "path": the whole body as text. A body that is not valid UTF-8 throws
  // FileNotTextError (it is never read as an empty text that an editor could write back).
  QCoro::Task<std::string> readPath(std::string agentBaseURL, std::string path) const;
  // POST agent + "/api/write-file" with {"path", "content"}. The reply body is not read.
  QCoro::Task<void> writeFile(std::string agentBaseURL, std::string path, std::string content) const;
  // GET agent + "/api/user-agents-md": the user's instruction file.
  QCoro::Task<UserAgentsMdResponse> fetchUserAgentsMd(std::string agentBaseURL) const;

  // Uploads to the agent; each returns the path at which the agent stored the file. A refusal is read by
  // checkUploadResponse; a 2xx reply that is not {"path": ...} is a decoding error.

  // POST agent + "/api/upload/raw" with "filename" in the query, the bytes as the whole body and the content type as
  // "Content-Type" (control characters dropped), 120 s, through Net::upload.
  QCoro::Task<std::string> uploadRaw(std::string agentBaseURL, std::string fileName, std::string contentType,
                                     QByteArray bytes) const;
  // POST agent + "/api/upload" with the bytes as the one part "file" of a multipart form (MultipartForm.h: the file
  // name and content type cannot end their header line or add a part), 120 s, through Net::upload.
  QCoro::Task<std::string> uploadMultipart(std::string agentBaseURL, std::string fileName, std::string contentType,
                                           QByteArray bytes) const;
  // As uploadRaw, streaming the file at `filePath` from disk (600 s, Net::uploadFile, inspector note "recording").
  // An agent without the raw endpoint (404 or 405) fails with recordingUnsupportedMessage.
  QCoro::Task<std::string> uploadRecording(std::string agentBaseURL, std::string fileName, std::string contentType,
                                           std::string filePath) const;
  static constexpr const char* recordingUnsupportedMessage =
      "This VM's Drevan can't take recordings. Upgrade Drevan to send them.";

  // Model costs and subagent usage; both carry "X-Drevan-Request: 1" and apply the plain status rule. The replies
  // are decoded off the main thread as the usage records of UsageRecords.h.

  // One model whose price is asked for: its id and, when it has one, its endpoint URL.
  struct ModelCostQuery {
    std::string model;
    std::optional<std::string> url;
  };
  // POST agent + "/api/model-costs" with {"models": [{"model": id, "url": url (only when not empty)}, ...]}.
  QCoro::Task<ModelCostsResponse> fetchModelCosts(std::string agentBaseURL, std::vector<ModelCostQuery> query) const;
  // GET agent + "/api/conversation/" + the id as one path segment + "/subagent-usage".
  QCoro::Task<SubagentUsage> fetchSubagentUsage(std::string agentBaseURL, std::string conversationID) const;
  // The requests behind the two, returning the 2xx reply's body.
  QCoro::Task<QByteArray> fetchModelCostsReply(std::string agentBaseURL, std::vector<ModelCostQuery> query) const;
  QCoro::Task<QByteArray> fetchSubagentUsageReply(std::string agentBaseURL, std::string conversationID) const;
  // The model-costs body as JSON text.
  static std::string modelCostsBody(const std::vector<ModelCostQuery>& query);

  // MCP app proxies: the agent forwards each exchange to one of its MCP servers. The server's name is one path
  // segment (a name that cannot be one, such as "..", is refused before sending); every request carries
  // "X-Drevan-Conversation-Id" and "X-Drevan-Mcp-App-Server" (the server's id) and is checked with
  // checkMcpAppResponse. Defined in APIClientAgentReplies.h.

  // GET agent + "/api/mcp/servers/<server>/app" with "uri": the app's HTML resource; a reply that does not decode
  // throws the decoding error.
  template <class McpAppResource>
  QCoro::Task<McpAppResource> fetchMcpAppResource(std::string agentBaseURL, std::string serverName,
                                                  std::string resourceURI, std::string conversationID,
                                                  std::string serverID) const;
  // POST agent + "/api/mcp/servers/<server>/app-call" with {"arguments": arguments, "tool": tool} (keys sorted,
  // "arguments" always written). A reply that does not decode: APIError::serverMessage("Bad response from <server>").
  template <class McpJSON>
  QCoro::Task<McpJSON> callMcpAppTool(std::string agentBaseURL, std::string serverName, std::string toolName,
                                      JSONValue arguments, std::string conversationID, std::string serverID) const;
  // GET agent + "/api/mcp/servers/<server>/resource" with "uri"; decoded as callMcpAppTool's reply.
  template <class McpJSON>
  QCoro::Task<McpJSON> readMcpResource(std::string agentBaseURL, std::string serverName, std::string resourceURI,
                                       std::string conversationID, std::string serverID) const;
  // The request behind the three: `endpoint` is "app", "app-call" or "resource"; returns the reply's body.
  QCoro::Task<QByteArray> mcpProxyReply(std::string agentBaseURL, std::string serverName, std::string endpoint,
                                        QueryItems query, std::optional<std::string> jsonBody,
                                        std::string conversationID, std::string serverID, std::string note) const;
  // The tool-call body as JSON text.
  static std::string mcpToolCallBody(const std::string& toolName, const JSONValue& arguments);

  // ---- Agent: settings writes, push tokens, workspace, terminals, git and file reads (APIClientAgentData.cpp) ----

  // POST agent + "/settings" with {"key": key, "value": value} and "X-Drevan-Request: 1"; the plain status rule.
  QCoro::Task<void> saveAgentSettings(std::string agentBaseURL, std::string key, std::string value) const;
  // POST baseURL + "/api/push-tokens" with {"token", "platform", "environment", "bundle_id"}. A status outside
  // 200...299 throws APIError::badStatus, and so does a response that is not HTTP (with 0).
  QCoro::Task<void> uploadPushToken(std::string token, std::string platform, std::string environment,
                                    std::string bundleID) const;
  // GET agent + "/api/workspace": the conversation-to-machine records; empty for 404 or a reply without "vms".
  QCoro::Task<std::vector<ConversationVMRecord>> fetchWorkspace(std::string agentBaseURL) const;
  // GET agent + "/api/terminals": the ids of the conversation's terminals, oldest first. Nothing (not an empty
  // list) on any failure; never throws.
  QCoro::Task<std::optional<std::vector<std::string>>> fetchTerminals(std::string agentBaseURL,
                                                                      std::string conversationID) const;
  // DELETE agent + "/api/terminals/" + the id as one path segment: true for 2xx and 404, false otherwise (an id
  // that cannot be a path segment among them); never throws.
  QCoro::Task<bool> deleteTerminal(std::string agentBaseURL, std::string terminalID) const;
  // The request that opens the agent's exec WebSocket (not sent): the agent URL with "http" turned into "ws" and
  // anything else into "wss", a 60-second timeout, the bearer header (only for wss, or ws to this machine) and the
  // client headers. Throws APIError::badDrevanURL carrying the agent URL.
  platform::UrlRequest execWebSocketRequest(const std::string& agentBaseURL, const std::string& path,
                                            const QueryItems& query) const;
  // The ids of the terminals that belong to the conversation, by "created_at" compared as text (stable).
  static std::vector<std::string> terminalIDs(const std::vector<DrevanTerminal>& terminals,
                                              const std::string& conversationID);
  static void sortTerminalsByCreation(std::vector<DrevanTerminal>& terminals);

  // Git views of a working directory on an agent. Each sends GET with "cwd" first and "conversation_id" last (when
  // given and not empty), applies the plain status rule and decodes the reply, off the main thread, as the git wire
  // record it is instantiated with (GitDiffsResponse, GitGraphResponse, GitCommitMessage, GitCommitDetail,
  // GitHighlightsResponse; the records of AppCore/Git/GitWire.h unless others are named). Defined in APIClientGit.h.
  template <class GitDiffsResponse = orvek::GitDiffsResponse>
  QCoro::Task<GitDiffsResponse> fetchGitDiffs(std::string agentBaseURL, std::string cwd,
                                              std::optional<std::string> commit,
                                              std::optional<std::string> conversationID) const;
  // "limit" in decimal and "scope" = "current" or "all".
  template <class GitGraphResponse = orvek::GitGraphResponse>
  QCoro::Task<GitGraphResponse> fetchGitGraph(std::string agentBaseURL, std::string cwd, int limit,
                                              bool currentBranchOnly,
                                              std::optional<std::string> conversationID) const;
  // "from", then "to" when a range end is given (also an empty one).
  template <class GitCommitMessage = orvek::GitCommitMessage>
  QCoro::Task<std::vector<GitCommitMessage>> fetchGitCommitMessages(std::string agentBaseURL, std::string cwd,
                                                                    std::string from, std::optional<std::string> to,
                                                                    std::optional<std::string> conversationID) const;
  template <class GitCommitDetail = orvek::GitCommitDetail>
  QCoro::Task<GitCommitDetail> fetchGitCommitDetail(std::string agentBaseURL, std::string cwd, std::string hash,
                                                    std::optional<std::string> conversationID) const;
  // The reply's "highlights", or nothing when the agent answers 404.
  template <class GitHighlightsResponse = orvek::GitHighlightsResponse>
  QCoro::Task<std::optional<decltype(GitHighlightsResponse::highlights)>> fetchGitHighlights(
      std::string agentBaseURL, std::string cwd, std::string hash, std::optional<std::string> conversationID) const;
  // The GET behind the git views: the reply body, or nothing for a 404 when `noneOn404`; the plain rule otherwise.
  QCoro::Task<std::optional<QByteArray>> fetchGitReply(std::string agentBaseURL, std::string path, QueryItems query,
                                                       bool noneOn404) const;

  // GET agent + "/api/read-file" with "path": the file's text; nothing when the agent answers 404 "not found". A
  // reply that is not valid UTF-8 JSON with a "content" text fails to decode (it is never read as an empty file).
  QCoro::Task<std::optional<std::string>> readFile(std::string agentBaseURL, std::string path) const;

 private:
  std::string baseURL_;
  std::shared_ptr<const AuthSource> auth_;
  std::optional<std::string> accountID_;
  Net::ServicesPtr net_;
};

// The git views over the records of AppCore/Git/GitWire.h are compiled once, in APIClientGitRecords.cpp.
extern template QCoro::Task<GitDiffsResponse> APIClient::fetchGitDiffs<GitDiffsResponse>(
    std::string, std::string, std::optional<std::string>, std::optional<std::string>) const;
extern template QCoro::Task<std::vector<GitFileInfo>> APIClient::fetchGitDiffFiles<GitFileInfo>(
    std::string, std::string, std::string, std::optional<std::string>, std::optional<std::string>) const;
extern template QCoro::Task<GitGraphResponse> APIClient::fetchGitGraph<GitGraphResponse>(
    std::string, std::string, int, bool, std::optional<std::string>) const;
extern template QCoro::Task<std::vector<GitCommitMessage>> APIClient::fetchGitCommitMessages<GitCommitMessage>(
    std::string, std::string, std::string, std::optional<std::string>, std::optional<std::string>) const;
extern template QCoro::Task<GitCommitDetail> APIClient::fetchGitCommitDetail<GitCommitDetail>(
    std::string, std::string, std::string, std::optional<std::string>) const;
extern template QCoro::Task<std::optional<CommitHighlights>> APIClient::fetchGitHighlights<GitHighlightsResponse>(
    std::string, std::string, std::string, std::optional<std::string>) const;

}  // namespace orvek

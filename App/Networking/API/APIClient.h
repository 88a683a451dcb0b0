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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/JSONValue.h"
#include "App/Networking/API/LiveSessionWire.h"
#include "ChatModel/BackgroundJobInfo.h"
#include "DrevanKit/DrevanAPI.h"
#include "DrevanWire/ChatRequest.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/DrevanInitData.h"
#include "Platform/AsyncChannel.h"

namespace orvek {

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
  APIClient(std::string baseURL, std::shared_ptr<const AuthSource> auth, std::optional<std::string> accountID = {});

  const std::string& baseURL() const { return baseURL_; }
  const std::shared_ptr<const AuthSource>& auth() const { return auth_; }
  const std::optional<std::string>& accountID() const { return accountID_; }

  // ---- Request frame, status rules, reply decoding (APIClient.cpp, APIClientDecoding.cpp) ----

  // ---- Service command shell, token revocation, VM commands (APIClientExec.cpp) ----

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

  // Rename, tags and lookup by slug. Rename and lookup report an agent answering 404 or 405 as
  // APIError::drevanEndpointMissing. Rename returns the slug in force: the reply's "slug" when it is non-empty text,
  // else the requested one.
  QCoro::Task<std::string> renameConversation(std::string agentURL, std::string conversationID,
                                              std::string slug) const;
  QCoro::Task<DrevanWire::Conversation> setConversationTags(std::string agentURL, std::string conversationID,
                                                            std::vector<std::string> tags) const;
  QCoro::Task<DrevanWire::Conversation> resolveConversationSlug(std::string agentURL, std::string slug) const;

  // ---- Service: VM creation, voice, integrations, support, profile and account (APIClientService.cpp) ----

  // ---- Agent: versions, maintenance, files, MCP proxies, costs, uploads (APIClientAgent.cpp) ----

  // ---- Agent: settings writes, push tokens, workspace, terminals, git and file reads (APIClientAgentData.cpp) ----

 private:
  std::string baseURL_;
  std::shared_ptr<const AuthSource> auth_;
  std::optional<std::string> accountID_;
};

}  // namespace orvek

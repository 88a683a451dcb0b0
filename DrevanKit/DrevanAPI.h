#pragma once

// The agent kit's HTTP client: three calls to the Orvek service and every call to a VM's agent server, plus the
// agent's event stream. No results are kept, nothing is logged and nothing is retried here.
//
// Every operation is a coroutine that may run concurrently with the others; it runs its request on the calling
// thread's executor and throws APIError, URLBuilderError (event stream only), platform::UrlError,
// platform::JsonError or platform::CancellationError (when `token` is cancelled).

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>
#include <QtCore/QByteArray>

#include "DrevanKit/APIError.h"
#include "DrevanKit/RequestTiming.h"
#include "DrevanKit/StreamFrame.h"
#include "DrevanWire/ChatRequest.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/StreamResponse.h"
#include "DrevanWire/VM.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Net/UrlSession.h"

namespace DrevanKit {

// Answer of the chat and new-conversation posts.
struct ChatResponse {
  std::string status;
  std::optional<std::string> conversationID;
};

void fromJson(const platform::JsonValue& json, ChatResponse& out);

// The outcome of a timed list request: the list or the error that ended it, with its timing.
template <typename T>
struct TimedResult {
  std::optional<T> value;
  std::exception_ptr error;
  RequestTiming timing;
};

class DrevanAPI {
 public:
  DrevanAPI(std::string baseURL, DrevanAuth auth, std::shared_ptr<platform::UrlSession> session,
            platform::UrlSessionConfiguration sseConfiguration);
  // One configuration for both the request session and event streams.
  DrevanAPI(std::string baseURL, DrevanAuth auth, platform::UrlSessionConfiguration configuration);

  const std::string& baseURL() const { return baseURL_; }
  const DrevanAuth& auth() const { return auth_; }
  const std::shared_ptr<platform::UrlSession>& session() const { return session_; }
  const platform::UrlSessionConfiguration& sseConfiguration() const { return sseConfiguration_; }

  using Token = platform::CancellationToken;

  // Service operations.
  QCoro::Task<std::vector<DrevanWire::VM>> fetchVMs(Token token = {}) const;
  QCoro::Task<std::optional<std::string>> fetchAssistantVMName(Token token = {}) const;
  QCoro::Task<DrevanWire::VMsLastActivityResponse> fetchVMsLastActivity(Token token = {}) const;

  // Agent operations; `base` is the VM's agent base URL.
  QCoro::Task<std::optional<std::string>> assistantConversationID(std::string base, Token token = {}) const;
  QCoro::Task<std::vector<DrevanWire::ConversationWithState>> listConversations(std::string base,
                                                                                Token token = {}) const;
  QCoro::Task<TimedResult<std::vector<DrevanWire::ConversationWithState>>> listConversationsTimed(
      std::string base, Token token = {}) const;
  QCoro::Task<std::vector<DrevanWire::Conversation>> listArchivedConversations(std::string base,
                                                                             Token token = {}) const;
  QCoro::Task<TimedResult<std::vector<DrevanWire::Conversation>>> listArchivedConversationsTimed(
      std::string base, Token token = {}) const;
  QCoro::Task<DrevanWire::StreamResponse> fetchConversation(std::string base, std::string id,
                                                            std::optional<std::int64_t> lastSequenceID,
                                                            Token token = {}) const;
  QCoro::Task<void> archiveConversation(std::string base, std::string id, Token token = {}) const;
  QCoro::Task<void> unarchiveConversation(std::string base, std::string id, Token token = {}) const;
  QCoro::Task<void> cancelConversation(std::string base, std::string id, Token token = {}) const;
  QCoro::Task<void> deleteConversation(std::string base, std::string id, Token token = {}) const;
  QCoro::Task<DrevanWire::ConversationReadReceipt> markRead(std::string base, std::string id, std::int64_t readAt,
                                                            Token token = {}) const;
  QCoro::Task<DrevanWire::ConversationUnreadMark> markUnread(std::string base, std::string id,
                                                             Token token = {}) const;
  QCoro::Task<DrevanWire::Conversation> setTags(std::string base, std::string id, std::vector<std::string> tags,
                                                Token token = {}) const;
  QCoro::Task<DrevanWire::Conversation> createDraft(
      std::string base, std::string draft, std::optional<std::string> model, std::optional<std::string> cwd,
      std::optional<DrevanWire::ConversationOptionsPayload> conversationOptions, Token token = {}) const;
  QCoro::Task<DrevanWire::Conversation> updateDraft(std::string base, std::string id, std::string draft,
                                                    Token token = {}) const;
  QCoro::Task<ChatResponse> sendChat(std::string base, std::string id, std::string message,
                                     std::optional<std::string> model, Token token = {}) const;
  QCoro::Task<ChatResponse> newConversation(std::string base, std::string message, std::optional<std::string> model,
                                            std::optional<std::string> cwd,
                                            std::optional<DrevanWire::ConversationOptionsPayload> conversationOptions,
                                            Token token = {}) const;
  QCoro::Task<std::vector<DrevanWire::DrevanModelInfo>> fetchModels(std::string base, Token token = {}) const;
  QCoro::Task<DrevanWire::DrevanVersion> fetchVersion(std::string base, Token token = {}) const;

  // Opens "/api/stream2" on the VM. Returns at once; the request starts on the calling thread's executor at its
  // next turn. Frames that do not decode are skipped; `onUndecodable` (when given) is told of each, with the
  // conversation its text names when that can be read, on the stream's executor before the next frame is delivered.
  // The stream ends normally when the server closes it (after the pending data is flushed) or when its reader stops;
  // it ends with an error when the URL cannot be built (URLBuilderError), the answer status is not 200
  // (APIError::badStatus) or the transfer fails.
  platform::AsyncChannel<StreamFrame> eventStream(
      std::string base, std::optional<std::string> listHash, std::optional<std::int64_t> lastSequenceID,
      std::function<void(std::int64_t)> onBytes = {},
      std::function<void(const std::optional<std::string>&)> onUndecodable = {}) const;

  // The detailed check of the chat posts: throws APIError::httpFailure for an HTTP status outside 200-299.
  static void validateResponse(const platform::UrlResponse& response, const QByteArray& data,
                               const platform::UrlRequest& request);
  // The first 512 bytes as trimmed text; none for an empty body or bytes that are not UTF-8.
  static std::optional<std::string> bodySnippet(const QByteArray& data);

  // The answer of one request with the token that went with it.
  struct Answer {
    QByteArray data;
    platform::UrlResponse response;
  };

  // Runs a request on the session: the transport error, platform::CancellationError, or the answer.
  QCoro::Task<Answer> performUnobserved(platform::UrlRequest request, Token token = {}) const;

  // True when a bearer token may go to this URL: https, or http to a loopback host.
  static bool mayCarryBearer(const QUrl& url);

 private:
  struct Sent {
    platform::UrlRequest request;
    Answer answer;
  };
  // Adds the token, sends, and applies the unauthorized rule.
  QCoro::Task<Sent> send(platform::UrlRequest request, Token token) const;
  QCoro::Task<Sent> sendChecked(platform::UrlRequest request, Token token) const;
  QUrl agentURL(const std::string& base, const std::string& path,
                const std::vector<URLQueryItem>& query = {}) const;
  QUrl serviceURL(const std::string& path) const;
  template <typename T>
  QCoro::Task<TimedResult<T>> timedFetch(std::string base, std::string path, Token token) const;
  QCoro::Task<void> postBodiless(std::string base, std::string path, Token token) const;

  std::string baseURL_;
  DrevanAuth auth_;
  std::shared_ptr<platform::UrlSession> session_;
  platform::UrlSessionConfiguration sseConfiguration_;
};

}  // namespace DrevanKit

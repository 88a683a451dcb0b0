#include "DrevanKit/DrevanAPI.h"
#include "DrevanKit/FailureLog.h"

#include <QtCore/QUrl>

#include <span>

#include "DrevanKit/AssistantRule.h"
#include "DrevanKit/SSEByteStream.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/SSE.h"
#include "Platform/Failure.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/DescribedJson.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"
#include "Platform/Net/UrlRequest.h"

namespace DrevanKit {

using DrevanWire::APIWireDecoding;
using platform::UrlRequest;

BOOST_DESCRIBE_STRUCT(ChatResponse, (), (status, conversationID))

void fromJson(const platform::JsonValue& json, ChatResponse& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

namespace {

struct Workspace {
  std::optional<std::string> assistantID;
};
BOOST_DESCRIBE_STRUCT(Workspace, (), (assistantID))
void fromJson(const platform::JsonValue& json, Workspace& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

struct AssistantBody {
  std::optional<std::string> vmName;
};
BOOST_DESCRIBE_STRUCT(AssistantBody, (), (vmName))
void fromJson(const platform::JsonValue& json, AssistantBody& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

const platform::Logger& wireLog() {
  static const platform::Logger log("wire");
  return log;
}

// Decodes an answer with the wire decoder. Bytes that are not UTF-8 are read the way the event stream reads its
// lines: each ill-formed sequence becomes U+FFFD and the rest of the body stands, so one bad message does not sink
// a whole conversation history. A repaired body is logged once (its path and size, never its content).
template <typename T>
T decodeBody(const QByteArray& data, const QUrl& url) {
  const std::string_view bytes(data.constData(), static_cast<std::size_t>(data.size()));
  try {
    return APIWireDecoding::decode<T>(bytes);
  } catch (const platform::JsonError&) {
    if (platform::isValidUtf8(bytes)) throw;
  }
  const std::string repaired = platform::repairedUtf8(bytes);
  wireLog().warning("Repaired ill-formed UTF-8 in the answer to " + url.path().toStdString() + " (" +
                    std::to_string(bytes.size()) + " bytes)");
  return APIWireDecoding::decode<T>(repaired);
}

bool isSuccess(const platform::UrlResponse& r) { return !r.isHttp || (r.statusCode >= 200 && r.statusCode <= 299); }

void checkStatus(const platform::UrlResponse& r) {
  if (!isSuccess(r)) throw APIError::badStatus(r.statusCode);
}

std::optional<std::string> bearerToken(const UrlRequest& request) {
  auto header = request.header("Authorization");
  if (!header || header->rfind("Bearer ", 0) != 0) return std::nullopt;
  return header->substr(7);
}

// The value of a timed fetch, or its error thrown.
template <typename T>
QCoro::Task<T> valueOf(QCoro::Task<TimedResult<T>> timed) {
  auto r = co_await std::move(timed);
  if (r.error) std::rethrow_exception(r.error);
  co_return std::move(*r.value);
}

}  // namespace

DrevanAPI::DrevanAPI(std::string baseURL, DrevanAuth auth, std::shared_ptr<platform::UrlSession> session,
                     platform::UrlSessionConfiguration sseConfiguration)
    : baseURL_(std::move(baseURL)),
      auth_(std::move(auth)),
      session_(std::move(session)),
      sseConfiguration_(std::move(sseConfiguration)) {}

DrevanAPI::DrevanAPI(std::string baseURL, DrevanAuth auth, platform::UrlSessionConfiguration configuration)
    : DrevanAPI(std::move(baseURL), std::move(auth), platform::UrlSession::create(configuration), configuration) {}

bool DrevanAPI::mayCarryBearer(const QUrl& url) {
  // The agent speaks plain HTTP only, so the WebSocket schemes the platform rule also admits are left out.
  const QString scheme = url.scheme().toLower();
  return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && platform::mayCarryBearerToken(url);
}

QUrl DrevanAPI::agentURL(const std::string& base, const std::string& path,
                         const std::vector<URLQueryItem>& query) const {
  try {
    return DrevanURLBuilder::url(base, path, query);
  } catch (const URLBuilderError& e) {
    throw APIError::badDrevanURL(e.base());
  }
}

QUrl DrevanAPI::serviceURL(const std::string& path) const { return QUrl(QString::fromStdString(baseURL_ + path)); }

QCoro::Task<DrevanAPI::Answer> DrevanAPI::performUnobserved(UrlRequest request, Token token) const {
  auto result = co_await session_->data(std::move(request), token);
  co_return Answer{std::move(result.data), std::move(result.response)};
}

QCoro::Task<DrevanAPI::Sent> DrevanAPI::send(UrlRequest request, Token token) const {
  auto t = co_await auth_.token();
  if (t && mayCarryBearer(request.url)) request.setHeader("Authorization", "Bearer " + *t);
  Answer answer = co_await performUnobserved(request, token);
  if (answer.response.isHttp && answer.response.statusCode == 401) {
    if (auto sent = bearerToken(request)) auth_.notifyUnauthorized(*sent);
  }
  co_return Sent{std::move(request), std::move(answer)};
}

QCoro::Task<DrevanAPI::Sent> DrevanAPI::sendChecked(UrlRequest request, Token token) const {
  Sent sent = co_await send(std::move(request), token);
  checkStatus(sent.answer.response);
  co_return sent;
}

void DrevanAPI::validateResponse(const platform::UrlResponse& response, const QByteArray& data,
                                 const UrlRequest& request) {
  if (isSuccess(response)) return;
  HTTPFailureDetails d;
  d.statusCode = response.statusCode;
  d.traceID = response.header("X-Trace-ID");
  if (!d.traceID) d.traceID = response.header("x-trace-id");
  if (auto parsed = platform::tryParseJson(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
      parsed && parsed->is_object()) {
    bool allStrings = true;
    for (const auto& kv : parsed->as_object()) allStrings = allStrings && kv.value().is_string();
    if (allStrings) {
      const auto& o = parsed->as_object();
      if (const auto* e = o.if_contains("error")) {
        d.serverMessage = std::string(e->as_string());
      } else if (const auto* m = o.if_contains("message")) {
        d.serverMessage = std::string(m->as_string());
      }
    }
  }
  d.bodySnippet = bodySnippet(data);
  if (!request.url.isEmpty()) d.requestURL = request.urlString();
  d.method = request.httpMethod;
  throw APIError::httpFailure(std::move(d));
}

std::optional<std::string> DrevanAPI::bodySnippet(const QByteArray& data) {
  if (data.isEmpty()) return std::nullopt;
  const std::string_view head(data.constData(), static_cast<std::size_t>(std::min<qsizetype>(data.size(), 512)));
  if (!platform::isValidUtf8(head)) return std::nullopt;
  return std::string(platform::trimmed(head));
}

// MARK: - Service

QCoro::Task<std::vector<DrevanWire::VM>> DrevanAPI::fetchVMs(Token token) const {
  UrlRequest request(serviceURL("/exec"));
  request.httpMethod = "POST";
  request.httpBody = QByteArray("ls --json");
  Sent sent = co_await sendChecked(std::move(request), token);
  co_return decodeBody<DrevanWire::VMListResponse>(sent.answer.data, sent.request.url).allVMs();
}

QCoro::Task<std::optional<std::string>> DrevanAPI::fetchAssistantVMName(Token token) const {
  UrlRequest request(serviceURL("/exec"));
  request.httpMethod = "POST";
  request.timeoutInterval = 10;
  request.httpBody = QByteArray("assistant --json");
  Sent sent = co_await sendChecked(std::move(request), token);
  auto body = decodeBody<AssistantBody>(sent.answer.data, sent.request.url);
  if (!body.vmName || body.vmName->empty()) co_return std::nullopt;
  co_return body.vmName;
}

QCoro::Task<DrevanWire::VMsLastActivityResponse> DrevanAPI::fetchVMsLastActivity(Token token) const {
  Sent sent = co_await sendChecked(UrlRequest(serviceURL("/api/vms/last-activity")), token);
  co_return decodeBody<DrevanWire::VMsLastActivityResponse>(sent.answer.data, sent.request.url);
}

// MARK: - Agent

QCoro::Task<std::optional<std::string>> DrevanAPI::assistantConversationID(std::string base, Token token) const {
  UrlRequest request(agentURL(base, "/api/workspace"));
  request.timeoutInterval = 10;
  Sent sent = co_await send(std::move(request), token);
  if (!(sent.answer.response.isHttp && sent.answer.response.statusCode == 404)) {
    checkStatus(sent.answer.response);
    auto workspace = decodeBody<Workspace>(sent.answer.data, sent.request.url);
    if (workspace.assistantID && !workspace.assistantID->empty()) co_return workspace.assistantID;
  }
  auto rows = co_await timedFetch<std::vector<AssistantRule::Row>>(base, "/api/conversations", token);
  if (rows.error) std::rethrow_exception(rows.error);
  co_return AssistantRule::pick(*rows.value);
}

template <typename T>
QCoro::Task<TimedResult<T>> DrevanAPI::timedFetch(std::string base, std::string path, Token token) const {
  auto& scheduler = platform::Scheduler::shared();
  const auto start = scheduler.now();
  TimedResult<T> result;
  auto stamp = [&] { result.timing.ms = wholeMilliseconds((scheduler.now() - start).count()); };
  try {
    UrlRequest request(agentURL(base, path));
    request.timeoutInterval = 10;
    Sent sent = co_await send(std::move(request), token);
    result.timing.bytes = sent.answer.data.size();
    if (sent.answer.response.isHttp) result.timing.status = sent.answer.response.statusCode;
    checkStatus(sent.answer.response);
    result.value = decodeBody<T>(sent.answer.data, sent.request.url);
  } catch (...) {
    result.error = std::current_exception();
    result.value.reset();
  }
  stamp();
  if (result.error) result.timing.error = RequestTiming::failureKind(result.error);
  co_return result;
}

QCoro::Task<std::vector<DrevanWire::ConversationWithState>> DrevanAPI::listConversations(std::string base,
                                                                                         Token token) const {
  return valueOf(listConversationsTimed(std::move(base), token));
}

QCoro::Task<TimedResult<std::vector<DrevanWire::ConversationWithState>>> DrevanAPI::listConversationsTimed(
    std::string base, Token token) const {
  co_return co_await timedFetch<std::vector<DrevanWire::ConversationWithState>>(std::move(base), "/api/conversations",
                                                                               token);
}

QCoro::Task<std::vector<DrevanWire::Conversation>> DrevanAPI::listArchivedConversations(std::string base,
                                                                                      Token token) const {
  return valueOf(listArchivedConversationsTimed(std::move(base), token));
}

QCoro::Task<TimedResult<std::vector<DrevanWire::Conversation>>> DrevanAPI::listArchivedConversationsTimed(
    std::string base, Token token) const {
  co_return co_await timedFetch<std::vector<DrevanWire::Conversation>>(std::move(base), "/api/conversations/archived",
                                                                      token);
}

QCoro::Task<DrevanWire::StreamResponse> DrevanAPI::fetchConversation(std::string base, std::string id,
                                                                     std::optional<std::int64_t> lastSequenceID,
                                                                     Token token) const {
  std::vector<URLQueryItem> query;
  if (lastSequenceID) query.push_back({"last_sequence_id", std::to_string(*lastSequenceID)});
  Sent sent = co_await sendChecked(UrlRequest(agentURL(base, "/api/conversation/" + id, query)), token);
  co_return decodeBody<DrevanWire::StreamResponse>(sent.answer.data, sent.request.url);
}

QCoro::Task<void> DrevanAPI::postBodiless(std::string base, std::string path, Token token) const {
  UrlRequest request(agentURL(base, path));
  request.httpMethod = "POST";
  co_await sendChecked(std::move(request), token);
}

QCoro::Task<void> DrevanAPI::archiveConversation(std::string base, std::string id, Token token) const {
  co_await postBodiless(std::move(base), "/api/conversation/" + id + "/archive", token);
}
QCoro::Task<void> DrevanAPI::unarchiveConversation(std::string base, std::string id, Token token) const {
  co_await postBodiless(std::move(base), "/api/conversation/" + id + "/unarchive", token);
}
QCoro::Task<void> DrevanAPI::cancelConversation(std::string base, std::string id, Token token) const {
  co_await postBodiless(std::move(base), "/api/conversation/" + id + "/cancel", token);
}
QCoro::Task<void> DrevanAPI::deleteConversation(std::string base, std::string id, Token token) const {
  co_await postBodiless(std::move(base), "/api/conversation/" + id + "/delete", token);
}

QCoro::Task<DrevanWire::ConversationReadReceipt> DrevanAPI::markRead(std::string base, std::string id,
                                                                     std::int64_t readAt, Token token) const {
  UrlRequest request(agentURL(base, "/api/conversation/" + id + "/read"));
  request.httpMethod = "POST";
  request.setHeader("Content-Type", "application/json");
  request.httpBody = QByteArray::fromStdString("{\"read_at\":" + std::to_string(readAt) + "}");
  Sent sent = co_await sendChecked(std::move(request), token);
  co_return decodeBody<DrevanWire::ConversationReadReceipt>(sent.answer.data, sent.request.url);
}

QCoro::Task<DrevanWire::ConversationUnreadMark> DrevanAPI::markUnread(std::string base, std::string id,
                                                                      Token token) const {
  UrlRequest request(agentURL(base, "/api/conversation/" + id + "/unread"));
  request.httpMethod = "POST";
  Sent sent = co_await sendChecked(std::move(request), token);
  co_return decodeBody<DrevanWire::ConversationUnreadMark>(sent.answer.data, sent.request.url);
}

QCoro::Task<DrevanWire::Conversation> DrevanAPI::setTags(std::string base, std::string id,
                                                         std::vector<std::string> tags, Token token) const {
  UrlRequest request(agentURL(base, "/api/conversation/" + id + "/tags"));
  request.httpMethod = "POST";
  request.setHeader("Content-Type", "application/json");
  request.httpBody = QByteArray::fromStdString(
      platform::writeJson(platform::JsonObjectBuilder().set("tags", tags).build()));
  Sent sent = co_await sendChecked(std::move(request), token);
  co_return decodeBody<DrevanWire::Conversation>(sent.answer.data, sent.request.url);
}

QCoro::Task<DrevanWire::Conversation> DrevanAPI::createDraft(
    std::string base, std::string draft, std::optional<std::string> model, std::optional<std::string> cwd,
    std::optional<DrevanWire::ConversationOptionsPayload> conversationOptions, Token token) const {
  UrlRequest request(agentURL(base, "/api/conversations/draft"));
  request.httpMethod = "POST";
  request.setHeader("Content-Type", "application/json");
  platform::JsonObjectBuilder body;
  body.set("draft", draft).set("model", model).set("cwd", cwd);
  if (conversationOptions && !DrevanWire::isNilOrEmpty(conversationOptions->thinkingLevel)) {
    body.set("conversation_options",
             platform::JsonObjectBuilder().set("thinking_level", *conversationOptions->thinkingLevel).build());
  }
  request.httpBody = QByteArray::fromStdString(platform::writeJson(std::move(body).build()));
  Sent sent = co_await sendChecked(std::move(request), token);
  co_return decodeBody<DrevanWire::Conversation>(sent.answer.data, sent.request.url);
}

QCoro::Task<DrevanWire::Conversation> DrevanAPI::updateDraft(std::string base, std::string id, std::string draft,
                                                             Token token) const {
  UrlRequest request(agentURL(base, "/api/conversation/" + id + "/draft"));
  request.httpMethod = "PUT";
  request.setHeader("Content-Type", "application/json");
  request.httpBody =
      QByteArray::fromStdString(platform::writeJson(platform::JsonObjectBuilder().set("draft", draft).build()));
  Sent sent = co_await sendChecked(std::move(request), token);
  co_return decodeBody<DrevanWire::Conversation>(sent.answer.data, sent.request.url);
}

QCoro::Task<ChatResponse> DrevanAPI::sendChat(std::string base, std::string id, std::string message,
                                              std::optional<std::string> model, Token token) const {
  DrevanWire::ChatRequest body;
  body.message = std::move(message);
  body.model = std::move(model);
  UrlRequest request(agentURL(base, "/api/conversation/" + id + "/chat"));
  request.httpMethod = "POST";
  request.setHeader("Content-Type", "application/json");
  request.httpBody = QByteArray::fromStdString(DrevanWire::encodeChatRequest(body));
  Sent sent = co_await send(std::move(request), token);
  validateResponse(sent.answer.response, sent.answer.data, sent.request);
  co_return decodeBody<ChatResponse>(sent.answer.data, sent.request.url);
}

QCoro::Task<ChatResponse> DrevanAPI::newConversation(
    std::string base, std::string message, std::optional<std::string> model, std::optional<std::string> cwd,
    std::optional<DrevanWire::ConversationOptionsPayload> conversationOptions, Token token) const {
  DrevanWire::ChatRequest body{std::move(message), std::move(model), std::move(cwd), std::move(conversationOptions)};
  UrlRequest request(agentURL(base, "/api/conversations/new"));
  request.httpMethod = "POST";
  request.setHeader("Content-Type", "application/json");
  request.httpBody = QByteArray::fromStdString(DrevanWire::encodeChatRequest(body));
  Sent sent = co_await send(std::move(request), token);
  validateResponse(sent.answer.response, sent.answer.data, sent.request);
  co_return decodeBody<ChatResponse>(sent.answer.data, sent.request.url);
}

QCoro::Task<std::vector<DrevanWire::DrevanModelInfo>> DrevanAPI::fetchModels(std::string base, Token token) const {
  Sent sent = co_await sendChecked(UrlRequest(agentURL(base, "/api/models")), token);
  co_return decodeBody<std::vector<DrevanWire::DrevanModelInfo>>(sent.answer.data, sent.request.url);
}

QCoro::Task<DrevanWire::DrevanVersion> DrevanAPI::fetchVersion(std::string base, Token token) const {
  UrlRequest request(agentURL(base, "/version"));
  request.timeoutInterval = 4;
  Sent sent = co_await sendChecked(std::move(request), token);
  co_return decodeBody<DrevanWire::DrevanVersion>(sent.answer.data, sent.request.url);
}

// MARK: - Event stream

platform::AsyncChannel<StreamFrame> DrevanAPI::eventStream(
    std::string base, std::optional<std::string> listHash, std::optional<std::int64_t> lastSequenceID,
    std::function<void(std::int64_t)> onBytes,
    std::function<void(const std::optional<std::string>&)> onUndecodable) const {
  std::vector<URLQueryItem> query;
  if (listHash && !listHash->empty()) query.push_back({"conversation_list_hash", *listHash});
  if (lastSequenceID) query.push_back({"last_sequence_id", std::to_string(*lastSequenceID)});

  platform::AsyncChannel<StreamFrame> output;
  auto producer = output.producer();
  auto body = [base = std::move(base), query = std::move(query), auth = auth_, configuration = sseConfiguration_,
               onBytes = std::move(onBytes), onUndecodable = std::move(onUndecodable),
               producer](platform::CancellationToken token) -> QCoro::Task<> {
    std::optional<std::string> sentToken;
    std::exception_ptr failure;
    try {
      QUrl url = DrevanURLBuilder::url(base, "/api/stream2", query);
      UrlRequest request(url);
      request.timeoutInterval = 300;
      auto t = co_await auth.token();
      if (t && mayCarryBearer(url)) {
        request.setHeader("Authorization", "Bearer " + *t);
        sentToken = t;
      }
      auto bytes = SSEByteStream::bytes(request, configuration, onBytes);
      DrevanWire::SSELineSplitter splitter;
      DrevanWire::SSEDataParser parser;
      // Repaired lines counted when the previous event ended: a later count marks the next event as repaired.
      std::size_t repairsBeforeEvent = 0;
      auto emit = [&](const std::string& payload) {
        const bool repaired = splitter.repairedLines != repairsBeforeEvent;
        repairsBeforeEvent = splitter.repairedLines;
        StreamFrame frame;
        try {
          static_cast<DrevanWire::StreamResponse&>(frame) = APIWireDecoding::decode<DrevanWire::StreamResponse>(payload);
        } catch (...) {
          platform::logCaughtFailure(clientLog(), "decoding a stream frame");
          // A frame that does not decode is skipped; the reader may still catch its conversation up.
          if (onUndecodable) onUndecodable(DrevanWire::conversationIDOfFrameText(payload));
          return;
        }
        frame.repaired = repaired;
        producer.yield(std::move(frame));
      };
      std::size_t loggedRepairs = 0;
      auto onLine = [&](std::string&& line) {
        if (splitter.repairedLines != loggedRepairs) {
          // Read the way a REST answer is read (U+FFFD for each ill-formed sequence); logged once per line.
          loggedRepairs = splitter.repairedLines;
          wireLog().warning("Repaired ill-formed UTF-8 in a line of the event stream " + url.path().toStdString() +
                            " (" + std::to_string(line.size()) + " bytes)");
        }
        if (auto payload = parser.consume(line)) emit(*payload);
      };
      while (auto chunk = co_await bytes.next(token)) {
        splitter.push(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk->constData()),
                                                    static_cast<std::size_t>(chunk->size())),
                      onLine);
      }
      if (token.isCancelled()) throw platform::CancellationError();
      if (auto line = splitter.finish()) onLine(std::move(*line));
      if (auto payload = parser.finish()) emit(*payload);
      producer.finish();
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
    if (const auto* e = platform::exceptionAs<APIError>(failure);
        e && e->kind() == APIError::Kind::badStatus && e->statusCode() == 401 && sentToken) {
      auth.notifyUnauthorized(*sentToken);
    }
    if (token.isCancelled()) {
      producer.finish();
    } else {
      producer.finish(failure);
    }
  };
  auto task = platform::TaskHandle<>::start(std::move(body));
  producer.setOnTermination([task](platform::ChannelTermination) { task.cancel(); });
  return output;
}

}  // namespace DrevanKit

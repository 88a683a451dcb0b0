// The live-session endpoints of a conversation: start, events, end and the instruction stream.

#include "App/Networking/API/APIClient.h"

#include <span>

#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/PathSegment.h"
#include "App/Networking/Net.h"
#include "App/Networking/NetInspector.h"
#include "DrevanKit/APIError.h"
#include "DrevanWire/SSE.h"
#include "Platform/Cancellation.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/UrlError.h"
#include "App/Networking/NetworkingLog.h"

namespace orvek {

using DrevanKit::APIError;
using DrevanKit::URLQueryItem;

namespace {

std::string liveSessionPath(const std::string& conversationID, const std::string& sessionID, std::string_view tail) {
  return "/api/conversation/" + PathSegment::encode(conversationID) + "/live-session/" +
         PathSegment::encode(sessionID) + std::string(tail);
}

// Built outside the coroutine: the compiler mishandles braced temporaries inside coroutine bodies.
std::string offerText(std::string sdp, std::optional<LiveConversationSettings> settings) {
  LiveSessionRequest offer;
  offer.sdp = std::move(sdp);
  offer.settings = std::move(settings);
  return offer.encode();
}

}  // namespace

QCoro::Task<LiveSessionAnswer> APIClient::startLiveSession(std::string agentURL, std::string conversationID,
                                                           std::string sdp,
                                                           std::optional<LiveConversationSettings> settings) const {
  auto request = makeRequest(
      APIClient::agentURL(agentURL, "/api/conversation/" + PathSegment::encode(conversationID) + "/live-session"),
      "POST");
  request.timeoutInterval = 90;
  setJSONBody(request, offerText(std::move(sdp), std::move(settings)));
  std::optional<std::string> note = "live-session " + conversationID;
  auto reply = co_await send(request, std::move(note));
  auto& data = reply.data;
  const auto& response = reply.response;
  checkLiveSessionResponse(response, data, "Couldn't start the call");
  co_return LiveSessionAnswer::decode(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}

QCoro::Task<void> APIClient::postLiveSessionEvents(std::string agentURL, std::string conversationID,
                                                   std::string sessionID, std::vector<std::string> events) const {
  auto request =
      makeRequest(APIClient::agentURL(agentURL, liveSessionPath(conversationID, sessionID, "/events")), "POST");
  request.timeoutInterval = 30;
  setJSONBody(request, LiveEventsBody::encode(events));
  std::optional<std::string> note = std::string("live-call events");
  auto reply = co_await send(request, std::move(note));
  auto& data = reply.data;
  const auto& response = reply.response;
  if (response.isHttp && response.statusCode == 404) throw LiveCallNotFound();
  checkLiveSessionResponse(response, data, "Couldn't reach Drevan");
}

QCoro::Task<void> APIClient::endLiveSession(std::string agentURL, std::string conversationID,
                                            std::string sessionID) const {
  // Ending is best effort: the call is over for the app whatever the agent answers.
  try {
    auto request = makeRequest(APIClient::agentURL(agentURL, liveSessionPath(conversationID, sessionID, "")), "DELETE");
    request.timeoutInterval = 15;
    std::optional<std::string> note = std::string("live-call end");
    co_await send(std::move(request), std::move(note));
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(networkingLog(), "endLiveSession");
  }
}

platform::AsyncChannel<LiveInstructionRecord> APIClient::liveSessionInstructions(
    std::string agentURL, std::string conversationID, std::string sessionID, std::optional<std::int64_t> after) const {
  platform::AsyncChannel<LiveInstructionRecord> output;
  auto producer = output.producer();
  std::vector<URLQueryItem> query;
  if (after) query.push_back({"after", std::to_string(*after)});
  auto body = [client = *this, agentURL = std::move(agentURL),
               path = liveSessionPath(conversationID, sessionID, "/stream"), query = std::move(query),
               producer](platform::CancellationToken token) -> QCoro::Task<> {
    std::shared_ptr<Net::StreamRecorder> recorder;
    std::shared_ptr<platform::UrlSessionTask> transfer;
    std::string url;
    try {
      auto request = client.makeRequest(APIClient::agentURL(agentURL, path, query), "GET");
      request.setHeader("Accept", "text/event-stream");
      request.timeoutInterval = 3600;
      Net::CallOptions options;
      options.note = "live-call instructions";
      options.cancellation = token;
      url = request.urlString();
      auto stream = co_await Net::bytes(client.net(), std::move(request), std::move(options));
      recorder = stream.recorder;
      transfer = stream.task;
      const auto& response = stream.response;
      if (response.isHttp && response.statusCode == 404) {
        recorder->finish();
        producer.finish(std::make_exception_ptr(LiveCallNotFound()));
        co_return;
      }
      if (response.isHttp && (response.statusCode < 200 || response.statusCode > 299)) {
        recorder->finish();
        producer.finish(std::make_exception_ptr(APIError::badStatus(response.statusCode)));
        co_return;
      }
      DrevanWire::SSELineSplitter splitter;
      LiveInstructionParser parser;
      auto onLine = [&](std::string&& line) {
        const auto count = static_cast<std::int64_t>(line.size()) + 1;
        recorder->reportResponseBytes(count);
        if (auto record = parser.feed(line)) producer.yield(std::move(*record));
      };
      while (auto chunk = co_await stream.body.next(token)) {
        splitter.push(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk->constData()),
                                                    static_cast<std::size_t>(chunk->size())),
                      onLine);
      }
      if (token.isCancelled()) throw platform::CancellationError();
      if (auto line = splitter.finish()) onLine(std::move(*line));
      recorder->finish();
      producer.finish();
    } catch (const platform::UrlError& error) {
      if (recorder) recorder->finish(error);
      producer.finish(std::current_exception());
    } catch (const platform::CancellationError&) {
      // The consumer stopped reading: the transfer ends as a cancelled one.
      if (transfer) transfer->cancel();
      if (recorder) recorder->finish(platform::UrlError(platform::UrlErrorCode::cancelled, url));
      producer.finish(std::current_exception());
    } catch (const std::exception& error) {
      if (transfer) transfer->cancel();
      if (recorder) recorder->finish(std::string(error.what()));
      producer.finish(std::current_exception());
    }
  };
  auto task = platform::TaskHandle<>::startOn(platform::mainExecutor(), std::move(body));
  producer.setOnTermination([task](platform::ChannelTermination) { task.cancel(); });
  return output;
}

}  // namespace orvek

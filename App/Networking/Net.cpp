/*
 * Sends HTTP requests through a URL session and mirrors them as entries in a NetInspector. The
 * calls that return a complete result hand transfer() a sending lambda and a size function, and
 * transfer() fixes the order: stamp headers, open the entry, send, check for a 401, close the
 * entry. bytes() repeats those steps itself, because its entry has to stay open while the caller
 * reads the body; a StreamRecorder closes it later. Sessions used outside these calls are mirrored
 * by an observer that posts its events to the main thread. Services are shared and const, so
 * concurrent calls can use one set.
 */
#include "App/Networking/Net.h"
#include <map>

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "App/Networking/NetInspector.h"
#include "Platform/BundleInfo.h"
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"

namespace orvek::Net {

namespace {

using platform::UrlRequest;
using platform::UrlResponse;

// A header value may not carry line breaks or other control characters: they would end the header early.
std::string headerSafe(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative, compare below 0x20 and be dropped. With it, "a\r\nb" becomes "ab" and non-ASCII
    // text passes unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    out.push_back(c);
  }
  return out;
}

// Runs `body` on the executor the options name, or on the caller's own; the caller resumes on its own executor.
template <typename T, typename Body>
QCoro::Task<T> onCallerExecutor(const CallOptions& options, Body body) {
  // An executor named in the options wins over the thread's current one. With neither there is
  // nowhere to run the body, so the call fails before the request is stamped or recorded.
  platform::Executor* target = options.executor ? options.executor : platform::Executor::current();
  if (!target) throw std::logic_error("Net: called off any executor without CallOptions::executor");
  // Each result is awaited into a local before it is returned (GCC 12 can destroy the moved body twice otherwise).
  if (target->isCurrent()) {
    T here = co_await body();
    co_return here;
  }
  T there = co_await platform::runOn(*target, std::move(body));
  co_return there;
}

// Without an inspector the exchange is not recorded: the entry id stays null and nothing hops to the main thread.
QCoro::Task<QUuid> openEntry(NetInspector* inspector, const UrlRequest& request, NetInspector::Kind kind,
                             const std::optional<std::string>& note, std::optional<std::int64_t> requestBytes) {
  if (!inspector) co_return QUuid();
  // The request is captured by reference. That holds because the co_await keeps this coroutine,
  // and the caller awaiting it, suspended until the block has run on the main thread.
  co_return co_await platform::runOn(platform::mainExecutor(), [inspector, &request, kind, &note, requestBytes] {
    const QUuid id = inspector->begin(request, kind, note);
    // begin() has already stored the request's own body length; a count given here replaces it, as
    // for a file upload whose size is read from disk.
    if (requestBytes) inspector->setRequestBytes(id, *requestBytes);
    return id;
  });
}

QCoro::Task<void> closeEntry(NetInspector* inspector, QUuid id, const std::optional<UrlResponse>& response,
                             std::optional<std::int64_t> responseBytes) {
  if (!inspector) co_return;
  // Capturing by reference is valid only while this is awaited: posting the block and returning at
  // once would leave it pointing at a finished frame.
  co_await platform::runOn(platform::mainExecutor(),
                           [&] { inspector->finish(id, response, responseBytes, std::nullopt); });
}

QCoro::Task<void> closeEntry(NetInspector* inspector, QUuid id, std::exception_ptr failure) {
  if (!inspector) co_return;
  // The text is made before the hop, so the main thread receives a finished string and not the
  // exception.
  std::optional<std::string> text = NetInspector::errorText(failure);
  co_await platform::runOn(platform::mainExecutor(),
                           [&] { inspector->finish(id, std::nullopt, std::nullopt, std::move(text)); });
}

const ServicesPtr& checked(const ServicesPtr& services) {
  if (!services) throw std::invalid_argument("Net: no services");
  return services;
}

// Awaits a transfer; when it fails, closes the entry with the error and fails with that same error, unchanged.
template <typename T>
QCoro::Task<T> closingOnFailure(NetInspector* inspector, QUuid id, QCoro::Task<T> transfer) {
  // An optional lets the result be filled inside the try block without requiring T to have a
  // default constructor.
  std::optional<T> result;
  std::exception_ptr failure;
  try {
    result.emplace(co_await std::move(transfer));
  } catch (...) {
    // A co_await is not allowed inside a catch handler, so the exception is carried out of it and
    // the entry is closed afterwards.
    failure = std::current_exception();
  }
  if (failure) {
    co_await closeEntry(inspector, id, failure);
    std::rethrow_exception(failure);
  }
  co_return std::move(*result);
}

// One recorded transfer on the caller's executor: stamps the copy, reads the request byte count (`requestBytes`, may
// be empty), opens the entry, sends, checks for a rejected token and closes the entry before the result (or the
// transfer's own error) reaches the caller.
template <typename Result, typename Send, typename Measure>
QCoro::Task<Result> transfer(ServicesPtr services, UrlRequest request, CallOptions options, NetInspector::Kind kind,
                             std::function<std::int64_t()> requestBytes, Send send, Measure measure) {
  // This is a coroutine, so a null `services` surfaces when the returned task is awaited, not at
  // the call itself.
  checked(services);
  // Named before the co_await: GCC 12 frees what a lambda temporary inside a co_await expression captured twice.
  auto body = [=, request = std::move(request)]() mutable -> QCoro::Task<Result> {
    NetInspector* inspector = services->inspector.get();
    // Stamping comes before openEntry so that the recorded request is the one sent, client headers
    // included.
    stampClientHeaders(request, services->identity);
    // An empty function means no separate count; the entry then keeps the body length begin() took
    // from the request.
    const auto count = requestBytes ? std::optional<std::int64_t>(requestBytes()) : std::nullopt;
    const QUuid id = co_await openEntry(inspector, request, kind, options.note, count);
    // The entry must be open by now: a QCoro task starts running as soon as it is created, not
    // when it is first awaited.
    auto sending = send(*services, request);
    Result result = co_await closingOnFailure(inspector, id, std::move(sending));
    // Any completed exchange gets here, including one with an error status; a failed transfer has
    // already left through closingOnFailure without a response to check.
    checkTokenRejection(request, result.response, services->platform.notificationCenter());
    // A named local, because closeEntry takes the optional by reference and uses it across its hop
    // to the main thread.
    const std::optional<UrlResponse> response = result.response;
    co_await closeEntry(inspector, id, response, measure(result));
    co_return result;
  };
  Result result = co_await onCallerExecutor<Result>(options, std::move(body));
  co_return result;
}

DataResult dataResult(platform::UrlDataResult raw) { return DataResult{std::move(raw.data), std::move(raw.response)}; }

std::int64_t receivedSize(const DataResult& result) { return static_cast<std::int64_t>(result.data.size()); }

// `session`: the caller's own; none: the services' session.
QCoro::Task<DataResult> sendData(ServicesPtr services, UrlRequest request,
                                 std::shared_ptr<platform::UrlSession> session, CallOptions options) {
  // Copied out first, because `options` is moved into transfer() while the sending lambda still
  // needs the token.
  const auto token = options.cancellation;
  return transfer<DataResult>(
      std::move(services), std::move(request), std::move(options), NetInspector::Kind::data, {},
      [session, token](const Services& own, const UrlRequest& r) -> QCoro::Task<DataResult> {
        const auto used = session ? session : own.platform.urlSession();
        co_return dataResult(co_await used->data(r, token));
      },
      receivedSize);
}

}  // namespace

bool CheckedAgents::insert(const std::string& url) {
  // Lookup and insertion happen under one lock, so of two threads inserting the same URL at once
  // exactly one gets true.
  std::lock_guard guard(lock_);
  return urls_.insert(url).second;
}

namespace {

// Translates a session's task events into inspector entries. The session needs a token at once, on
// whatever thread it calls from, while the entry's id exists only after a block has run on the
// main thread. begin() therefore returns a token of its own, and the posted blocks map it to the
// id. This relies on blocks running in the order they were posted, so that begin's block has
// filled the map before later events look there.
class InspectorObserver final : public platform::UrlTaskObserver {
 public:
  InspectorObserver(std::shared_ptr<NetInspector> inspector, std::string note)
      : state_(std::make_shared<State>(State{std::move(inspector), std::move(note), {}})) {}

  QUuid begin(const platform::UrlRequest& request) override {
    const QUuid token = QUuid::createUuid();
    const auto accept = request.header("Accept");
    // The Accept header is tested first, so a request that has a body and asks for an event stream
    // is recorded as sse, not as upload.
    const NetInspector::Kind kind = accept && accept->find("text/event-stream") != std::string::npos
                                        ? NetInspector::Kind::sse
                                        : (request.httpBody || request.bodyFilePath ? NetInspector::Kind::upload
                                                                                    : NetInspector::Kind::data);
    // Only an in-memory body has a size here. A body sent from a file gives 0, and the entry keeps
    // the count begin() set.
    const std::int64_t sent = request.httpBody ? request.httpBody->size() : 0;
    platform::postToMain([state = state_, token, request, kind, sent] {
      const QUuid id = state->inspector->begin(request, kind, state->note);
      if (sent > 0) state->inspector->setRequestBytes(id, sent);
      state->ids[token] = id;
    });
    return token;
  }
  void response(const QUuid& token, const platform::UrlResponse& response) override {
    // A response that is not HTTP has no status to record.
    if (!response.isHttp) return;
    platform::postToMain([state = state_, token, status = response.statusCode] {
      if (auto it = state->ids.find(token); it != state->ids.end()) state->inspector->setStatus(it->second, status);
    });
  }
  void received(const QUuid& token, std::int64_t bytes) override {
    platform::postToMain([state = state_, token, bytes] {
      // A token missing from the map belongs to an entry already finished, so its late bytes are
      // dropped.
      if (auto it = state->ids.find(token); it != state->ids.end()) state->inspector->addResponseBytes(it->second, bytes);
    });
  }
  void finished(const QUuid& token, const std::optional<platform::UrlError>& error) override {
    std::optional<std::string> text;
    if (error) text = NetInspector::errorText(*error);
    platform::postToMain([state = state_, token, text] {
      auto it = state->ids.find(token);
      if (it == state->ids.end()) return;
      // Response and byte count are left empty on purpose: the status and the sum gathered by the
      // earlier events then stay in the entry.
      state->inspector->finish(it->second, std::nullopt, std::nullopt, text);
      // Dropping the mapping keeps the map to running tasks and makes a second finish for the same
      // token do nothing.
      state->ids.erase(it);
    });
  }

 private:
  struct State {
    std::shared_ptr<NetInspector> inspector;
    std::string note;
    std::map<QUuid, QUuid> ids;  // main thread only
  };
  // Shared with the posted blocks, so they can still run after the observer itself is gone.
  std::shared_ptr<State> state_;
};

}  // namespace

std::shared_ptr<platform::UrlTaskObserver> inspectorObserver(std::shared_ptr<NetInspector> inspector, std::string note) {
  // Returning no observer here lets the posted blocks use the inspector without a null check.
  if (!inspector) return nullptr;
  return std::make_shared<InspectorObserver>(std::move(inspector), std::move(note));
}

ServicesPtr makeServices(platform::AppContext platform, std::shared_ptr<NetInspector> inspector,
                         ClientIdentity::Identity identity, SessionConfigurationProvider fixtureSessions) {
  // The set is filled in while still mutable and returned as pointer to const. `rawUploadChecked`
  // keeps its default, so a new set starts with no agents checked.
  auto services = std::make_shared<Services>();
  services->platform = std::move(platform);
  services->inspector = std::move(inspector);
  services->identity = std::move(identity);
  services->fixtureSessions = std::move(fixtureSessions);
  return services;
}

std::optional<platform::UrlSessionConfiguration> fixtureSessionConfiguration(const Services& services) {
  // The provider is tested first; without one the setting is not even read.
  if (!services.fixtureSessions || !services.platform.standardDefaults().boolForKey("UITest.FixtureMode")) {
    return std::nullopt;
  }
  return services.fixtureSessions();
}

std::int64_t fileSizeOrZero(const std::string& path) {
  std::error_code error;
  // The error_code overload reports a missing or unreadable file through `error` instead of
  // throwing, so a size that cannot be read does not fail the transfer being recorded.
  const auto size = std::filesystem::file_size(std::filesystem::path(path), error);
  if (error || size == static_cast<std::uintmax_t>(-1)) return 0;
  return static_cast<std::int64_t>(size);
}

// Covers a stream dropped before its reader called finish(); after an explicit finish this call
// changes nothing.
StreamRecorder::~StreamRecorder() { finishWith(std::nullopt); }

bool StreamRecorder::ended() const {
  std::lock_guard lock(lock_);
  return ended_;
}

void StreamRecorder::finish(std::optional<platform::UrlError> error) {
  finishWith(error ? std::optional<std::string>(NetInspector::errorText(*error)) : std::nullopt);
}

void StreamRecorder::finish(const std::string& errorText) { finishWith(errorText); }

void StreamRecorder::finishWith(std::optional<std::string> errorText) {
  {
    // The lock covers just the test and set of `ended_`, which decides the one call that posts.
    // After finish("bad frame"), the destructor's call returns here and the entry keeps that text.
    std::lock_guard lock(lock_);
    if (ended_) return;
    ended_ = true;
  }
  if (!inspector_) return;
  // Everything is captured by value, because the destructor also comes through here and the
  // recorder may be gone before the block runs.
  platform::postToMain([inspector = inspector_, id = id_, response = response_, text = std::move(errorText)]() mutable {
    // No byte count: the sum the reader reported stays.
    inspector->finish(id, response, std::nullopt, std::move(text));
  });
}

void StreamRecorder::reportResponseBytes(std::int64_t count) const {
  // No lock is needed: the id and the inspector pointer are set in the constructor and not
  // reassigned by any method.
  if (inspector_) inspector_->reportResponseBytes(id_, count);
}

QCoro::Task<DataResult> data(ServicesPtr services, platform::UrlRequest request, CallOptions options) {
  return sendData(std::move(services), std::move(request), nullptr, std::move(options));
}

QCoro::Task<DataResult> dataWithDelegate(ServicesPtr services, platform::UrlRequest request,
                                         std::shared_ptr<platform::UrlSession> session, CallOptions options) {
  // This function is no coroutine, so a missing session throws straight from the call and no task
  // is created.
  if (!session) throw std::invalid_argument("Net::dataWithDelegate: no session");
  return sendData(std::move(services), std::move(request), std::move(session), std::move(options));
}

QCoro::Task<DataResult> upload(ServicesPtr services, platform::UrlRequest request, QByteArray body,
                               CallOptions options) {
  // Taken before the body is moved into the sending lambda, which leaves `body` unspecified.
  const auto length = static_cast<std::int64_t>(body.size());
  const auto token = options.cancellation;
  return transfer<DataResult>(
      std::move(services), std::move(request), std::move(options), NetInspector::Kind::upload,
      [length] { return length; },
      [body = std::move(body), token](const Services& own, const UrlRequest& r) -> QCoro::Task<DataResult> {
        const auto session = own.platform.urlSession();
        co_return dataResult(co_await session->upload(r, body, token));
      },
      receivedSize);
}

QCoro::Task<DataResult> uploadFile(ServicesPtr services, platform::UrlRequest request, std::string filePath,
                                   CallOptions options) {
  const auto token = options.cancellation;
  // The size is read before the request starts; one that cannot be read is recorded as 0 and stops nothing.
  return transfer<DataResult>(
      std::move(services), std::move(request), std::move(options), NetInspector::Kind::upload,
      [filePath] { return fileSizeOrZero(filePath); },
      [filePath, token](const Services& own, const UrlRequest& r) -> QCoro::Task<DataResult> {
        const auto session = own.platform.urlSession();
        co_return dataResult(co_await session->uploadFile(r, filePath, token));
      },
      receivedSize);
}

QCoro::Task<DownloadResult> download(ServicesPtr services, platform::UrlRequest request, CallOptions options) {
  const auto token = options.cancellation;
  return transfer<DownloadResult>(
      std::move(services), std::move(request), std::move(options), NetInspector::Kind::data, {},
      [token](const Services& own, const UrlRequest& r) -> QCoro::Task<DownloadResult> {
        const auto session = own.platform.urlSession();
        auto raw = co_await session->download(r, token);
        // The file path is passed on to the caller; its size, measured afterwards for the entry,
        // counts as the response bytes.
        co_return DownloadResult{std::move(raw.filePath), std::move(raw.response)};
      },
      [](const DownloadResult& r) { return fileSizeOrZero(r.filePath); });
}

QCoro::Task<StreamResult> bytes(ServicesPtr services, platform::UrlRequest request, CallOptions options) {
  checked(services);
  auto body = [services, request = std::move(request), options]() mutable -> QCoro::Task<StreamResult> {
    // A reference into `services`, which the closure holds for as long as the body runs.
    const auto& inspector = services->inspector;
    stampClientHeaders(request, services->identity);
    const QUuid id = co_await openEntry(inspector.get(), request, NetInspector::Kind::sse, options.note, std::nullopt);
    const auto session = services->platform.urlSession();
    auto opening = session->bytes(request, options.cancellation);
    // A failure before the response head arrives closes the entry here, since no recorder exists
    // yet to do it.
    platform::UrlByteStream stream = co_await closingOnFailure(inspector.get(), id, std::move(opening));
    checkTokenRejection(request, stream.response, services->platform.notificationCenter());
    // The recorder exists before the next hop, so the entry is closed even when this task is dropped there.
    auto recorder = std::make_shared<StreamRecorder>(id, stream.response, inspector);
    // The entry may stay open for as long as the body is read, so the status is set now instead of
    // waiting for finish().
    if (inspector && stream.response.isHttp) {
      const int status = stream.response.statusCode;
      co_await platform::runOn(platform::mainExecutor(),
                               [inspector = inspector.get(), id, status] { inspector->setStatus(id, status); });
    }
    // The recorder took its own copy of the response above, so moving it out here leaves the
    // recorder's intact.
    co_return StreamResult{std::move(stream.response), std::move(stream.body), std::move(stream.task),
                           std::move(recorder)};
  };
  StreamResult result = co_await onCallerExecutor<StreamResult>(options, std::move(body));
  co_return result;
}

void stampClientHeaders(platform::UrlRequest& request, const ClientIdentity::Identity& identity) {
  // A caller's own User-Agent is kept; the client headers below are set regardless of what the
  // request holds.
  if (!request.headers.contains("User-Agent")) request.setHeader("User-Agent", headerSafe(identity.userAgent));
  request.setHeader("X-Orvek-Client", headerSafe(identity.clientHeaderValue));
  if (identity.gitCommit) request.setHeader("X-Orvek-Build-Commit", headerSafe(*identity.gitCommit));
  request.setHeader("X-Orvek-Build-Number", headerSafe(identity.build));
}

void checkTokenRejection(const platform::UrlRequest& request, const platform::UrlResponse& response,
                         platform::NotificationCenter& center) {
  if (!response.isHttp || response.statusCode != 401) return;
  const auto authorization = request.header("Authorization");
  static constexpr std::string_view scheme = "Bearer ";
  if (!authorization || !authorization->starts_with(scheme)) return;
  // Cuts the seven characters of the scheme, space included: "Bearer abc" yields "abc".
  reportRejectedToken(authorization->substr(scheme.size()), center);
}

void reportRejectedToken(const std::string& token, platform::NotificationCenter& center) {
  // A 401 for some other bearer credential stops here, so listeners hear only about app tokens.
  if (!token.starts_with(platform::kAppTokenPrefix)) return;
  center.post(tokenRejectedNotification, nullptr, {{"token", token}});
}

}  // namespace orvek::Net

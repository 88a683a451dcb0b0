/*
 * Runs URL requests as tasks whose delegate callbacks arrive on the executor that was current when
 * the task was made. A task starts suspended; resume() posts its start, which hands the request to
 * a matching protocol handler or to the network transport, and every ending goes through one
 * complete() call. The coroutine functions are built on such tasks: each pairs a task with a
 * delegate that gathers results and fires an Event the coroutine waits on. Tasks share a registry
 * with their session, so invalidating the session refuses later starts and can cancel those
 * running. The shared cache settings are kept apart from sessions, for the whole process.
 */
#include "Platform/Net/UrlSession.h"

#include "Platform/OwnFile.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"
#include "Platform/Net/NetworkTransport.h"
#include "Platform/Net/UrlSessionInternal.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------------------------------
// Shared helpers

bool UrlSession::Registry::add(std::uint64_t id, std::function<void()> cancel) {
  // The invalidated check and the insertion share one lock, so a task either gets in before
  // invalidate() copies the map or is refused. None slips in between and escapes cancellation.
  std::lock_guard lock(mutex);
  if (invalidated) return false;
  cancellers[id] = std::move(cancel);
  return true;
}

void UrlSession::Registry::remove(std::uint64_t id) {
  std::lock_guard lock(mutex);
  cancellers.erase(id);
}

// Refuses every later add(); with cancelRunning it also cancels the tasks registered so far.
void UrlSession::Registry::invalidate(bool cancelRunning) {
  std::map<std::uint64_t, std::function<void()>> running;
  {
    std::lock_guard lock(mutex);
    invalidated = true;
    // The cancellers are copied and called after the lock is released. A canceller leads to the
    // task's end, which calls remove() and takes this same non-recursive mutex.
    if (cancelRunning) running = cancellers;
  }
  for (auto& [id, cancel] : running) cancel();
}

namespace urldetail {

std::uint64_t nextTaskIdentifier() {
  // Identifiers begin at 1 and are unique across all sessions of the process, since the counter is
  // one static; the atomic step lets tasks be made on several threads.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

// No value means the request may go ahead, either because it names no body file or because the
// file passed the OwnFile check. Otherwise the result is the error to complete the task with,
// carrying the path and the reason.
std::optional<UrlError> refusedBodyFile(const UrlRequest& request) {
  if (!request.bodyFilePath) return std::nullopt;
  const OwnFile file(*request.bodyFilePath, OwnFile::Names::one);
  if (file) return std::nullopt;
  return UrlError(UrlErrorCode::fileDoesNotExist, request.urlString(), *request.bodyFilePath + " " + file.problemText());
}

// One instance for the process, made on first use. It has no lock of its own; the functions here
// that change it assert the main thread.
SharedCacheSettings& sharedCacheSettings() {
  static SharedCacheSettings settings;
  return settings;
}

namespace {

// Whether an Authorization value holds a Bearer credential anywhere: each comma-separated element (a value joined
// from several fields, or one field listing several), after leading blanks, is checked for the scheme name followed
// by a blank or a tab.
bool carriesBearerCredential(std::string_view value) {
  // Must be lower-case or not alike, as the comparison ignores case; its length, 6, is also the
  // index of the blank that has to follow the scheme.
  constexpr std::string_view kScheme = "bearer";
  std::size_t at = 0;
  // For "Basic abc, Bearer x" the first comma is at 9, so "Basic abc" is looked at and passed
  // over; the search goes on at 10, where " Bearer x" loses its blank and matches. Without a
  // further comma, at becomes size + 1 and the loop ends. An empty value gets one pass with an
  // empty element.
  while (at <= value.size()) {
    std::size_t comma = value.find(',', at);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view element = value.substr(at, comma - at);
    while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) element.remove_prefix(1);
    // The size test comes first because element[6] is read afterwards. A bare "Bearer" with
    // nothing behind it is therefore not a match.
    if (element.size() > kScheme.size() && equalsAsciiCaseInsensitive(element.substr(0, kScheme.size()), kScheme) &&
        (element[kScheme.size()] == ' ' || element[kScheme.size()] == '\t')) {
      return true;
    }
    at = comma + 1;
  }
  return false;
}

}  // namespace

// Returns the headers to send and leaves the request itself unchanged. It judges request.url, so
// after a redirect it has to be given the request with the new URL.
UrlHeaders headersForWire(const UrlRequest& request) {
  UrlHeaders out = request.headers;
  if (!mayCarryBearerToken(request.url)) {
    // Every Authorization field is checked, so a credential in a second field is dropped as well.
    bool bearer = false;
    for (const auto& [name, value] : out.fields()) {
      if (equalsAsciiCaseInsensitive(name, "Authorization") && carriesBearerCredential(value)) bearer = true;
    }
    // Removes every Authorization field, not just the one with the bearer credential: a Basic
    // field next to it goes too. It runs after the loop because removing fields would disturb the
    // iteration over them.
    if (bearer) out.remove("Authorization");
  }
  return out;
}

// Only the first call has an effect. It wakes the waiting coroutine by posting to its executor, so
// the coroutine never resumes inside the caller's stack or under the state's lock. With nobody
// waiting yet the handle is null, and just the fired flag is left behind.
void Event::fire() const {
  Executor* executor = nullptr;
  std::coroutine_handle<> handle;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) return;
    state_->fired = true;
    executor = state_->executor;
    handle = state_->handle;
  }
  if (handle) executor->post([handle] { handle.resume(); });
}

bool Event::isFired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

}  // namespace urldetail

// ---------------------------------------------------------------------------------------------------------------------
// Data task

namespace {

using namespace urldetail;

class DataTask;

// What a protocol handler talks to; forwards every call to the task's executor in call order.
class ProtocolClient final : public UrlProtocolClient {
 public:
  // The task is held weakly, so a handler that keeps its client for long does not keep the task
  // alive.
  ProtocolClient(std::weak_ptr<DataTask> task, Executor* executor) : task_(std::move(task)), executor_(executor) {}
  void didReceiveResponse(UrlResponse response) override;
  void didLoadData(QByteArray data) override;
  void didFinishLoading() override;
  void didFail(UrlError error) override;
  bool isStopped() const override { return stopped_.load(); }
  // On the task's executor when the task ends. A call being handed over at that moment is finished first; from the
  // return on, no call of the handler reaches the executor or the scheduler any more.
  void markStopped() {
    std::lock_guard lock(forwarding_);
    stopped_ = true;
  }

 private:
  void forward(std::function<void(DataTask&)> fn);
  std::weak_ptr<DataTask> task_;
  Executor* executor_;
  std::atomic<bool> stopped_{false};
  // Held while a call is checked and handed to the executor, so that the check and the hand-over are one step with
  // respect to markStopped.
  std::mutex forwarding_;
};

// One transfer from resume() to didComplete(). resume(), cancel(), state(), response() and the
// byte count may be used from other threads, so what they touch is atomic or under mutex_;
// everything else runs on the executor and needs no lock. Two flags mark the end: cancelRequested_
// is set at once by cancel() and shuts off further deliveries, while completed_ is set on the
// executor and makes every later ending a no-op. That is how a finish, a failure, a timeout and a
// cancel can race and still yield one didComplete().
class DataTask final : public UrlSessionTask,
                       public urldetail::NetworkLoadOwner,
                       public std::enable_shared_from_this<DataTask> {
 public:
  DataTask(UrlRequest request, std::shared_ptr<UrlTaskDelegate> delegate, const UrlSessionConfiguration& configuration,
           std::shared_ptr<UrlSession::Registry> registry, Executor& executor)
      : id_(nextTaskIdentifier()),
        request_(std::move(request)),
        current_(request_),
        delegate_(std::move(delegate)),
        protocols_(configuration.protocols),
        cookies_(configuration.cookieStorage),
        followRedirects_(configuration.followRedirects && request_.followRedirects),
        registry_(std::move(registry)),
        executor_(&executor) {}

  ~DataTask() override = default;

  std::uint64_t taskIdentifier() const override { return id_; }
  const UrlRequest& originalRequest() const override { return request_; }

  void resume() override {
    {
      std::lock_guard lock(mutex_);
      // A second resume() does nothing, and neither does one after cancel(), because the state is
      // then no longer suspended.
      if (state_ != State::suspended || resumed_) return;
      resumed_ = true;
      state_ = State::running;
      // A deliberate cycle: the caller may drop its pointer while the transfer runs. complete()
      // breaks it, so every path of a started task has to end there.
      selfRetain_ = shared_from_this();
    }
    auto self = shared_from_this();  // a running task lives until it completes
    executor_->post([self] { self->start(); });
  }

  void cancel() override {
    // The exchange lets one caller through. From here accepting() is false, so a response or data
    // already queued on the executor is dropped even before stop() runs.
    if (cancelRequested_.exchange(true)) return;
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::completed) return;
      state_ = State::canceling;
    }
    // The captured strong pointer keeps the task alive until stop() has run, which matters for a
    // task cancelled before resume(), as that one does not retain itself. Its delegate still gets
    // didComplete() with cancelled.
    executor_->post([strong = shared_from_this()] { strong->stop(UrlErrorCode::cancelled); });
  }

  State state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }

  std::optional<UrlResponse> response() const override {
    std::lock_guard lock(mutex_);
    return response_;
  }

  std::int64_t countOfBytesReceived() const override { return bytesReceived_.load(); }

  // --- protocol client deliveries (on the executor) ---
  void clientResponse(UrlResponse response) {
    if (!accepting()) return;
    touch();
    deliverResponse(std::move(response));
  }
  void clientData(const QByteArray& data) {
    if (!accepting()) return;
    touch();
    deliverData(data);
  }
  void clientFinished() {
    if (completed_) return;
    complete(std::nullopt);
  }
  void clientFailed(const UrlError& error) {
    if (completed_) return;
    complete(error);
  }

 private:
  void start() {
    if (completed_) return;
    // A cancel may arrive between resume() and this posted call. Checking here avoids registering
    // the task and opening a transfer for nothing.
    if (cancelRequested_.load()) return complete(UrlError(UrlErrorCode::cancelled, current_.urlString()));
    std::weak_ptr<DataTask> weak = weak_from_this();
    // The registry gets a weak pointer, so being listed does not extend the task's life. A refusal
    // means the session was invalidated, which the delegate sees as cancelled.
    if (!registry_->add(id_, [weak] {
          if (auto t = weak.lock()) t->cancel();
        })) {
      return complete(UrlError(UrlErrorCode::cancelled, current_.urlString()));
    }
    registered_ = true;
    if (!request_.url.isValid() || request_.url.isEmpty()) {
      return complete(UrlError(UrlErrorCode::badUrl, current_.urlString()));
    }
    // Protocol handlers are asked before the scheme is checked, so they can serve schemes other
    // than http and https, and URLs without a host.
    if (auto protocol = UrlProtocolRegistry::protocolFor(request_, protocols_)) {
      armTimeout();
      startProtocol(*protocol);
      return;
    }
    const QString scheme = request_.url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
      return complete(UrlError(UrlErrorCode::unsupportedUrl, current_.urlString()));
    }
    if (request_.url.host().isEmpty()) return complete(UrlError(UrlErrorCode::badUrl, current_.urlString()));
    armTimeout();
    startNetwork();
  }

  bool bodyFileRefused() {
    auto refused = refusedBodyFile(current_);
    if (!refused) return false;
    complete(std::move(refused));
    return true;
  }

  void startProtocol(const UrlProtocol& protocol) {
    if (bodyFileRefused()) return;
    handler_ = protocol.makeHandler();
    client_ = std::make_shared<ProtocolClient>(weak_from_this(), executor_);
    if (!handler_) return complete(UrlError(UrlErrorCode::unknown, current_.urlString()));
    // The client has to be in client_ before loading starts, because complete() stops it through
    // that field.
    handler_->startLoading(request_, client_);
  }

  // Hands the request to the network module, which answers it through this task (NetworkLoadOwner).
  void startNetwork() {
    std::string why;
    const NetworkTransport* transport = networkTransport(&why);
    if (!transport) return complete(UrlError(UrlErrorCode::notConnectedToInternet, current_.urlString(), why));
    auto load = transport->startLoad(*this);
    // The exchange may have completed the task already (a body file that went away): it then stays stopped.
    if (!completed_) load_ = std::move(load);
  }

  // --- NetworkLoadOwner ---
  const UrlRequest& currentRequest() const override { return current_; }
  void setCurrentRequest(UrlRequest request) override { current_ = std::move(request); }
  // Stricter than !completed_: it turns false as soon as a cancel is asked for, while the task
  // still waits for its stop() to run.
  bool accepting() const override { return !completed_ && !cancelRequested_.load(); }
  bool responseDelivered() const override { return responseDelivered_; }
  bool followsRedirects() const override { return followRedirects_; }
  UrlCookieStorage* cookies() const override { return cookies_.get(); }
  void touch() override {
    // Without a timeout nobody reads lastActivity_, so the clock is not queried.
    if (timeout_.count() > 0) lastActivity_ = Scheduler::shared().now();
  }
  void deliverSentBodyData(std::int64_t sent, std::int64_t total) override {
    if (delegate_) delegate_->didSendBodyData(sent, total);
  }

  // --- delivery to the delegate ---
  void deliverResponse(UrlResponse response) override {
    responseDelivered_ = true;
    {
      std::lock_guard lock(mutex_);
      response_ = response;
    }
    // The response is stored before the delegate is called, and the lock is released by then, so
    // the delegate can call response() or cancel() from inside the callback. Returning false ends
    // the task with the cancelled error.
    if (delegate_ && !delegate_->didReceiveResponse(response)) cancel();
  }

  void deliverData(const QByteArray& data) override {
    bytesReceived_.fetch_add(data.size());
    if (delegate_) delegate_->didReceiveData(data);
  }

  // --- timeout ---
  void armTimeout() {
    const double t = request_.timeoutInterval;
    // Written as !(t > 0) so that NaN is caught too, since every comparison with NaN is false.
    // Infinity also means no timeout.
    if (!(t > 0) || !std::isfinite(t)) return;
    timeout_ = seconds(t);
    lastActivity_ = Scheduler::shared().now();
    scheduleTimeoutCheck(lastActivity_ + timeout_);
  }

  void scheduleTimeoutCheck(ContinuousInstant deadline) {
    std::weak_ptr<DataTask> weak = weak_from_this();
    timer_ = Scheduler::shared().scheduleAt(deadline, *executor_, [weak] {
      if (auto t = weak.lock()) t->checkTimeout();
    });
  }

  // Progress only moves lastActivity_; the timer is not reset for each piece of data. With a
  // 60-second timeout armed at 0 and data last seen at 45, the timer fires at 60, finds the
  // deadline at 105 and schedules itself for then. If nothing more arrives, the task times out at
  // 105.
  void checkTimeout() {
    if (completed_) return;
    const ContinuousInstant deadline = lastActivity_ + timeout_;
    if (Scheduler::shared().now() >= deadline) {
      stop(UrlErrorCode::timedOut);
    } else {
      scheduleTimeoutCheck(deadline);
    }
  }

  // --- ending ---
  void stop(UrlErrorCode code) {
    if (completed_) return;
    complete(UrlError(code, current_.urlString()));
  }

  // The single exit of a task, on the executor. The order matters: completed_ goes first so that
  // calls coming back in from the teardown return early, then the timer, the exchange and the
  // handler are stopped, and the delegate is told last, when state() already reads completed.
  void complete(std::optional<UrlError> error) override {
    if (completed_) return;
    std::shared_ptr<DataTask> keepAlive;
    {
      std::lock_guard lock(mutex_);
      // Moved into a local because dropping the last reference here would destroy the task while
      // the function still uses its members.
      keepAlive = std::move(selfRetain_);
    }  // released last, when this function returns
    completed_ = true;
    timer_.cancel();
    load_.reset();
    // Stopped before stopLoading(), so whatever the handler still reports while it winds down is
    // dropped.
    if (client_) client_->markStopped();
    if (handler_) {
      auto handler = std::move(handler_);
      handler->stopLoading();
    }
    // A task refused by the registry, or cancelled before it started, was never added and has
    // nothing to remove.
    if (registered_) registry_->remove(id_);
    {
      std::lock_guard lock(mutex_);
      state_ = State::completed;
    }
    // Taken out of the member so that a finished task, which callers may hold for long, no longer
    // keeps its delegate and the data gathered there.
    auto delegate = std::move(delegate_);
    if (delegate) delegate->didComplete(error);
  }

  const std::uint64_t id_;
  // Has to stay declared ahead of current_ and followRedirects_: members are initialised in
  // declaration order, and both read request_.
  const UrlRequest request_;
  UrlRequest current_;  // executor only: the request on the wire (differs from request_ after a redirect)
  std::shared_ptr<UrlTaskDelegate> delegate_;
  // Copied from the configuration when the task is made, like the cookie storage pointer and the
  // redirect choice, so the task does not refer back to the session's configuration.
  const std::vector<std::shared_ptr<UrlProtocol>> protocols_;
  const std::shared_ptr<UrlCookieStorage> cookies_;
  const bool followRedirects_;
  const std::shared_ptr<UrlSession::Registry> registry_;
  Executor* const executor_;

  mutable std::mutex mutex_;  // state_, resumed_, response_, selfRetain_
  State state_ = State::suspended;
  bool resumed_ = false;
  std::optional<UrlResponse> response_;
  std::atomic<bool> cancelRequested_{false};
  std::atomic<std::int64_t> bytesReceived_{0};

  // A running task keeps itself alive until it completes.
  std::shared_ptr<DataTask> selfRetain_;

  // Executor only:
  bool completed_ = false;
  bool registered_ = false;
  bool responseDelivered_ = false;
  // The network exchange that answers the request, when the network does.
  std::unique_ptr<urldetail::NetworkLoad> load_;
  std::shared_ptr<UrlProtocolHandler> handler_;
  std::shared_ptr<ProtocolClient> client_;
  // Zero means no timeout was armed; touch() tests for that.
  Duration timeout_{0};
  ContinuousInstant lastActivity_;
  TimerHandle timer_;
};

void ProtocolClient::forward(std::function<void(DataTask&)> fn) {
  // A handler's thread may call on after the end. Checked and posted under the lock: once the task has stopped,
  // no such call is still on its way into the executor or the scheduler, which may both be gone by then (a test's
  // virtual scheduler, the main queue at exit).
  std::lock_guard lock(forwarding_);
  if (stopped_.load()) return;
  std::weak_ptr<DataTask> weak = task_;
  // The call is dropped if the task is gone by the time the executor gets to it.
  executor_->post([weak, fn = std::move(fn)] {
    if (auto t = weak.lock()) fn(*t);
  });
}

void ProtocolClient::didReceiveResponse(UrlResponse response) {
  // mutable lets the stored response be moved out, which is fine because the posted function runs
  // once.
  forward([response = std::move(response)](DataTask& t) mutable { t.clientResponse(std::move(response)); });
}
void ProtocolClient::didLoadData(QByteArray data) {
  forward([data = std::move(data)](DataTask& t) { t.clientData(data); });
}
void ProtocolClient::didFinishLoading() {
  forward([](DataTask& t) { t.clientFinished(); });
}
void ProtocolClient::didFail(UrlError error) {
  forward([error = std::move(error)](DataTask& t) { t.clientFailed(error); });
}

// ---------------------------------------------------------------------------------------------------------------------
// Delegates of the coroutine forms

class CollectingDelegate final : public UrlTaskDelegate {
 public:
  // True lets the transfer go on, whatever the status code.
  bool didReceiveResponse(const UrlResponse& r) override {
    response = r;
    return true;
  }
  void didReceiveData(const QByteArray& d) override { data += d; }
  void didComplete(const std::optional<UrlError>& e) override {
    // Stored before done fires, as the coroutine reads error, response and data once it resumes.
    error = e;
    done.fire();
  }
  std::optional<UrlResponse> response;
  QByteArray data;
  std::optional<UrlError> error;
  Event done;
};

// Writes the body to a file as it arrives, so that it is not gathered in memory. The first short
// write sets writeFailed and cancels the transfer; download() looks at that flag before the error,
// which by then is only the resulting cancellation.
class FileDelegate final : public UrlTaskDelegate {
 public:
  explicit FileDelegate(std::unique_ptr<QFile> file) : file(std::move(file)) {}
  bool didReceiveResponse(const UrlResponse& r) override {
    response = r;
    return true;
  }
  void didReceiveData(const QByteArray& d) override {
    // Nothing more is written after a failure, as later data would land behind a gap.
    if (writeFailed) return;
    if (file->write(d) != d.size()) {
      writeFailed = true;
      if (auto t = task.lock()) t->cancel();
    }
  }
  void didComplete(const std::optional<UrlError>& e) override {
    error = e;
    // QFile buffers writes, so a full disk may show only here; that counts as a failed write as
    // well.
    if (!file->flush()) writeFailed = true;
    file->close();
    done.fire();
  }
  std::unique_ptr<QFile> file;
  // Weak, because the task owns its delegate and a strong pointer back would keep both alive.
  std::weak_ptr<UrlSessionTask> task;
  std::optional<UrlResponse> response;
  std::optional<UrlError> error;
  bool writeFailed = false;
  Event done;
};

// Feeds the body into a channel while the reader consumes it. head fires when the response
// arrives, or at completion if none came, so bytes() is woken in either case; the second fire does
// nothing.
class StreamingDelegate final : public UrlTaskDelegate {
 public:
  bool didReceiveResponse(const UrlResponse& r) override {
    response = r;
    head.fire();
    return true;
  }
  void didReceiveData(const QByteArray& d) override {
    if (!producer.yield(d)) {
      // The reader went away: stop the transfer.
      if (auto t = task.lock()) t->cancel();
    }
  }
  void didComplete(const std::optional<UrlError>& e) override {
    // Drops the token's callback, since there is nothing left to cancel.
    registration.remove();
    if (e) {
      // A failure after the response reaches the reader as an exception at the end of the stream,
      // not from bytes().
      producer.finish(std::make_exception_ptr(*e));
    } else {
      producer.finish();
    }
    // Has to be set before head fires: without a response, bytes() looks at error to decide
    // whether to throw.
    error = e;
    head.fire();
  }
  AsyncChannel<QByteArray>::Producer producer;
  std::weak_ptr<UrlSessionTask> task;
  std::optional<UrlResponse> response;
  std::optional<UrlError> error;
  CancellationRegistration registration;
  Event head;
};

// Throws for transfer errors only. An HTTP status such as 404 is a normal result that the caller
// has to check.
UrlDataResult resultOf(const CollectingDelegate& d) {
  if (d.error) throw *d.error;
  return UrlDataResult{d.data, d.response.value_or(UrlResponse{})};
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Session

UrlSessionConfiguration UrlSessionConfiguration::defaultConfiguration() {
  UrlSessionConfiguration c;
  // Sessions made from this configuration share one set of cookies.
  c.cookieStorage = UrlCookieStorage::shared();
  return c;
}

UrlSessionConfiguration UrlSessionConfiguration::ephemeral() {
  UrlSessionConfiguration c;
  // Each call makes a new storage, so cookies are not shared with sessions that use another
  // configuration.
  c.cookieStorage = std::make_shared<UrlCookieStorage>();
  return c;
}

UrlSession::UrlSession(UrlSessionConfiguration configuration)
    : configuration_(std::move(configuration)), registry_(std::make_shared<Registry>()) {}

UrlSession::~UrlSession() = default;

std::shared_ptr<UrlSession> UrlSession::create(UrlSessionConfiguration configuration) {
  // Sessions need a shared_ptr as owner because data(), download() and bytes() call
  // shared_from_this().
  return std::shared_ptr<UrlSession>(new UrlSession(std::move(configuration)));
}

std::shared_ptr<UrlSession> UrlSession::shared() {
  // Made once on first use. Invalidating this session affects every user of it, as nothing here
  // clears the invalidated flag again.
  static const std::shared_ptr<UrlSession> session = create(UrlSessionConfiguration::defaultConfiguration());
  return session;
}

namespace {

// Hands every callback to the task's own delegate and tells the session's observer about it.
class ObservingDelegate final : public UrlTaskDelegate {
 public:
  ObservingDelegate(std::shared_ptr<UrlTaskDelegate> inner, std::shared_ptr<UrlTaskObserver> observer, QUuid token)
      : inner_(std::move(inner)), observer_(std::move(observer)), token_(token) {}
  bool didReceiveResponse(const UrlResponse& response) override {
    observer_->response(token_, response);
    // The observer is told first, and only the inner delegate decides whether to go on. Without an
    // inner delegate the transfer continues.
    return inner_ ? inner_->didReceiveResponse(response) : true;
  }
  void didReceiveData(const QByteArray& data) override {
    observer_->received(token_, data.size());
    if (inner_) inner_->didReceiveData(data);
  }
  void didSendBodyData(std::int64_t sent, std::int64_t expected) override {
    if (inner_) inner_->didSendBodyData(sent, expected);
  }
  void didComplete(const std::optional<UrlError>& error) override {
    observer_->finished(token_, error);
    if (inner_) inner_->didComplete(error);
  }

 private:
  std::shared_ptr<UrlTaskDelegate> inner_;
  std::shared_ptr<UrlTaskObserver> observer_;
  QUuid token_;
};

}  // namespace

std::shared_ptr<UrlSessionTask> UrlSession::dataTask(UrlRequest request, std::shared_ptr<UrlTaskDelegate> delegate) {
  // The caller's executor becomes the task's: its start, its timeout checks and its delegate calls
  // all run there.
  Executor& executor = Executor::currentOrThrow("UrlSession::dataTask");
  if (configuration_.observer) {
    // Called when the task is made, not when it is resumed, and before request is moved into the
    // task. The token ties the later observer calls to this one.
    const QUuid token = configuration_.observer->begin(request);
    delegate = std::make_shared<ObservingDelegate>(std::move(delegate), configuration_.observer, token);
  }
  return std::make_shared<DataTask>(std::move(request), std::move(delegate), configuration_, registry_, executor);
}

QCoro::Task<UrlDataResult> UrlSession::data(UrlRequest request, CancellationToken token) {
  // Keeps the session alive while the coroutine is suspended, even if the caller lets go of it.
  auto self = shared_from_this();
  auto delegate = std::make_shared<CollectingDelegate>();
  auto task = dataTask(std::move(request), delegate);
  // Registered before resume(), so the token is already connected when the transfer starts. The
  // callback holds the task strongly until remove().
  auto registration = token.onCancel([task] { task->cancel(); });
  task->resume();
  co_await delegate->done;
  registration.remove();
  co_return resultOf(*delegate);
}

QCoro::Task<UrlDataResult> UrlSession::upload(UrlRequest request, QByteArray body, CancellationToken token) {
  // A body file takes precedence over httpBody, so one left in the request would be sent instead
  // of these bytes.
  request.bodyFilePath.reset();
  request.httpBody = std::move(body);
  // Awaited into a local: returning the awaited value directly destroys the moved-from token twice under GCC 12.
  UrlDataResult result = co_await data(std::move(request), std::move(token));
  co_return result;
}

QCoro::Task<UrlDataResult> UrlSession::uploadFile(UrlRequest request, std::string filePath, CancellationToken token) {
  request.httpBody.reset();
  request.bodyFilePath = std::move(filePath);
  // Awaited into a local: returning the awaited value directly destroys the moved-from token twice under GCC 12.
  UrlDataResult result = co_await data(std::move(request), std::move(token));
  co_return result;
}

// Opens the file before the task is made, so a path that cannot be written fails without any
// traffic. An existing destination is emptied at that point and deleted if the transfer fails. On
// success the file stays, and removing it is up to the caller.
QCoro::Task<UrlDownloadResult> UrlSession::download(UrlRequest request, CancellationToken token,
                                                    std::optional<std::string> destination) {
  auto self = shared_from_this();
  // Kept as text because request is moved into the task before the later errors are built.
  const std::string failingUrl = request.urlString();
  std::unique_ptr<QFile> file;
  if (destination) {
    file = std::make_unique<QFile>(QString::fromStdString(*destination));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      throw UrlError(UrlErrorCode::cannotWriteToFile, failingUrl, file->errorString().toStdString());
    }
  } else {
    auto temp = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/orvek-download-XXXXXX"));
    // The file has to outlast the QTemporaryFile object, which would otherwise delete it when the
    // delegate goes.
    temp->setAutoRemove(false);
    if (!temp->open()) {
      throw UrlError(UrlErrorCode::cannotWriteToFile, failingUrl, temp->errorString().toStdString());
    }
    file = std::move(temp);
  }
  // Read after open(), which is when QTemporaryFile replaces the XXXXXX with the real name, and
  // before the delegate takes the file.
  const QString path = QFileInfo(file->fileName()).absoluteFilePath();
  auto delegate = std::make_shared<FileDelegate>(std::move(file));
  auto task = dataTask(std::move(request), delegate);
  delegate->task = task;
  auto registration = token.onCancel([task] { task->cancel(); });
  task->resume();
  co_await delegate->done;
  registration.remove();
  const bool failed = delegate->error || delegate->writeFailed;
  if (failed) {
    QFile::remove(path);
    // Tested ahead of the transfer error: a failed write cancels the task, so reporting that error
    // would say cancelled and hide the cause.
    if (delegate->writeFailed) throw UrlError(UrlErrorCode::cannotWriteToFile, failingUrl, path.toStdString());
    throw *delegate->error;
  }
  co_return UrlDownloadResult{path.toStdString(), delegate->response.value_or(UrlResponse{})};
}

// Returns as soon as the response is there, with the body still arriving through the channel. An
// error before any response is thrown here; a later one comes out of the stream.
QCoro::Task<UrlByteStream> UrlSession::bytes(UrlRequest request, CancellationToken token) {
  auto self = shared_from_this();
  AsyncChannel<QByteArray> channel;
  auto delegate = std::make_shared<StreamingDelegate>();
  delegate->producer = channel.producer();
  auto task = dataTask(std::move(request), delegate);
  delegate->task = task;
  // Both callbacks use a weak pointer: the task owns the delegate and the delegate owns the
  // registration, so a strong one would close a cycle. A running task retains itself, so lock()
  // finds it.
  std::weak_ptr<UrlSessionTask> weakTask = task;
  channel.setOnTermination([weakTask](ChannelTermination why) {
    // Only a reader that gives up stops the transfer; a channel ended by the producer belongs to a
    // task that is completing anyway.
    if (why == ChannelTermination::cancelled) {
      if (auto t = weakTask.lock()) t->cancel();
    }
  });
  delegate->registration = token.onCancel([weakTask] {
    if (auto t = weakTask.lock()) t->cancel();
  });
  task->resume();
  co_await delegate->head;
  if (!delegate->response && delegate->error) throw *delegate->error;
  co_return UrlByteStream{delegate->response.value_or(UrlResponse{}), std::move(channel), task};
}


// ---------------------------------------------------------------------------------------------------------------------
// Shared cache

// The settings are kept here; the network module applies them to the main thread's manager as it makes it, and again
// when they change once it is loaded.
void UrlCache::enableShared(const std::string& directory, std::int64_t maximumBytes) {
  assertMainThread();
  auto& settings = urldetail::sharedCacheSettings();
  settings.directory = QString::fromStdString(directory);
  // Zero or a negative size selects the default size; it does not switch the cache off.
  settings.maximumBytes = maximumBytes > 0 ? maximumBytes : defaultMaximumBytes;
  if (const NetworkTransport* transport = loadedNetworkTransport()) transport->applySharedCache();
}

void UrlCache::disableShared() {
  assertMainThread();
  urldetail::sharedCacheSettings() = {};
  if (const NetworkTransport* transport = loadedNetworkTransport()) transport->applySharedCache();
}

// The directory serves as the switch, so enabling with an empty directory reads as disabled.
bool UrlCache::isSharedEnabled() { return !urldetail::sharedCacheSettings().directory.isEmpty(); }

void UrlCache::removeCachedResponse(const QUrl& url) {
  // Acts only on a transport that is already loaded; otherwise the call does nothing and does not
  // load one.
  if (const NetworkTransport* transport = loadedNetworkTransport()) transport->removeCachedResponse(url);
}

void UrlCache::removeAllCachedResponses() {
  if (const NetworkTransport* transport = loadedNetworkTransport()) transport->removeAllCachedResponses();
}

// Running tasks carry on to their end. A task made earlier but not yet started completes with
// cancelled, because its start is refused by the registry.
void UrlSession::finishTasksAndInvalidate() { registry_->invalidate(false); }

// Each cancel is posted to its task's executor, so tasks may still be finishing when this returns.
void UrlSession::invalidateAndCancel() { registry_->invalidate(true); }

bool UrlSession::isInvalidated() const {
  std::lock_guard lock(registry_->mutex);
  return registry_->invalidated;
}

}  // namespace platform

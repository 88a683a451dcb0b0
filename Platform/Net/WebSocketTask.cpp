/*
 * Chooses the implementation behind a session's WebSocket task and builds the awaitable send and
 * receive on top of the callback forms. When the network transport is available it gets the
 * request, configuration and registry; otherwise the session returns a task that reports the load
 * error through the same callbacks. In the coroutine forms the completion and the token fire one
 * shared Event, and the code after the await works out which of them happened. They have to run on
 * the task's executor, because the outcome and the abandoned flag they share with the completion
 * have no lock.
 */
#include "Platform/Net/WebSocketTask.h"

#include "Platform/Net/NetworkTransport.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Net/UrlSessionInternal.h"

#include <mutex>

namespace platform {

namespace {

using namespace urldetail;

// A task where the network module cannot be loaded: it ends with that error as it is resumed, and every send,
// receive and ping gets it.
class UnavailableSocketTask final : public WebSocketTask, public std::enable_shared_from_this<UnavailableSocketTask> {
 public:
  // The error text is built from request_, not from the parameter that was moved away, so request_
  // has to stay declared before error_: members are initialised in declaration order.
  UnavailableSocketTask(UrlRequest request, std::shared_ptr<WebSocketTaskDelegate> delegate, Executor& executor,
                        std::string why)
      : id_(nextTaskIdentifier()),
        request_(std::move(request)),
        delegate_(std::move(delegate)),
        executor_(&executor),
        error_(UrlErrorCode::notConnectedToInternet, request_.urlString(), std::move(why)) {}

  std::uint64_t taskIdentifier() const override { return id_; }
  const UrlRequest& originalRequest() const override { return request_; }
  State state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  void resume() override {
    {
      std::lock_guard lock(mutex_);
      // The first resume() goes straight to completed, so a second call returns here and
      // didComplete is posted once.
      if (state_ != State::suspended) return;
      state_ = State::completed;
    }
    executor_->post([self = shared_from_this()] {
      // Moving the delegate out drops the task's reference when the callback returns; the captured
      // self keeps the task alive until then.
      if (auto delegate = std::move(self->delegate_)) delegate->didComplete(self->error_);
    });
  }
  void send(WebSocketMessage, Completion completion) override { fail(std::move(completion)); }
  void receive(std::function<void(ReceiveResult)> completion) override { enqueueReceive(std::move(completion)); }
  void sendPing(Completion pongHandler) override { fail(std::move(pongHandler)); }
  void cancel(int, QByteArray) override {}
  int closeCode() const override { return 0; }
  QByteArray closeReason() const override { return {}; }

 protected:
  std::uint64_t enqueueReceive(std::function<void(ReceiveResult)> completion) override {
    if (completion) executor_->post([completion = std::move(completion), error = error_] { completion(error); });
    // Nothing is queued, so 0 names no receive and withdrawReceive() answers false. A cancelled
    // coroutine receive() then marks itself abandoned and ignores the error posted here.
    return 0;
  }
  bool withdrawReceive(std::uint64_t) override { return false; }
  void requeueFront(WebSocketMessage) override {}

 private:
  void fail(Completion completion) {
    if (completion) executor_->post([completion = std::move(completion), error = error_] { completion(error); });
  }

  const std::uint64_t id_;
  const UrlRequest request_;
  std::shared_ptr<WebSocketTaskDelegate> delegate_;
  Executor* const executor_;
  const UrlError error_;
  mutable std::mutex mutex_;
  State state_ = State::suspended;
};

}  // namespace

int WebSocketTask::liveSocketCount() {
  const NetworkTransport* transport = loadedNetworkTransport();
  return transport ? transport->liveSocketCount() : 0;
}

std::optional<int> WebSocketTask::handshakeStatusInErrorText(std::string_view text) {
  // Qt's WebSocket layer words a refused upgrade "Unhandled http status code: %1 (%2)."; the letter case is compared
  // loosely in case a later version writes "HTTP".
  static constexpr std::string_view kMarker = "http status code: ";
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Adding the marker's length to the position, instead of subtracting it from the size, keeps the
  // unsigned arithmetic from wrapping when the text is shorter than the marker.
  for (std::size_t at = 0; at + kMarker.size() <= text.size(); ++at) {
    bool matches = true;
    for (std::size_t i = 0; i < kMarker.size() && matches; ++i) matches = lower(text[at + i]) == kMarker[i];
    if (!matches) continue;
    std::size_t end = at + kMarker.size();
    int status = 0;
    std::size_t digits = 0;
    // A fourth digit is read to tell a status from a longer number: "code: 401 (" stops with
    // digits == 3 and yields 401, while "code: 4012" reaches digits == 4 and yields none.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && digits < 4) {
      status = status * 10 + (text[end] - '0');
      ++end;
      ++digits;
    }
    // An HTTP status has three digits, from 100 to 599.
    const bool more = end < text.size() && text[end] >= '0' && text[end] <= '9';
    if (digits == 3 && !more && status >= 100 && status <= 599) return status;
    return std::nullopt;
  }
  return std::nullopt;
}

std::shared_ptr<WebSocketTask> UrlSession::webSocketTask(UrlRequest request,
                                                         std::shared_ptr<WebSocketTaskDelegate> delegate) {
  Executor& executor = Executor::currentOrThrow("UrlSession::webSocketTask");
  std::string why;
  if (const NetworkTransport* transport = networkTransport(&why)) {
    return transport->webSocketTask(std::move(request), std::move(delegate), configuration_, registry_, executor);
  }
  return std::make_shared<UnavailableSocketTask>(std::move(request), std::move(delegate), executor, std::move(why));
}

QCoro::Task<void> WebSocketTask::send(WebSocketMessage message, CancellationToken token) {
  token.throwIfCancelled();
  // On the heap and shared with the completion, which may still run after a cancelled send has
  // left this coroutine.
  auto outcome = std::make_shared<std::optional<UrlError>>();
  Event done;
  send(std::move(message), [outcome, done](std::optional<UrlError> e) {
    *outcome = std::move(e);
    done.fire();
  });
  auto registration = token.onCancel([done] { done.fire(); });
  co_await done;
  registration.remove();
  // The token is checked before the outcome, so once it has fired the caller gets
  // CancellationError even if the send succeeded; the message may have gone out.
  if (token.isCancelled()) throw CancellationError();
  if (*outcome) throw **outcome;
}

QCoro::Task<WebSocketMessage> WebSocketTask::receive(CancellationToken token) {
  token.throwIfCancelled();
  auto outcome = std::make_shared<std::optional<ReceiveResult>>();
  // Needed when the receive can no longer be withdrawn: its completion will still run, and this
  // flag tells it that nobody is waiting.
  auto abandoned = std::make_shared<bool>(false);
  Event done;
  const std::uint64_t id = enqueueReceive([this, outcome, abandoned, done](ReceiveResult r) {
    if (*abandoned) {
      // The waiting coroutine gave up before this message reached it: keep the message for the next receive.
      if (auto* m = std::get_if<WebSocketMessage>(&r)) requeueFront(std::move(*m));
      return;
    }
    *outcome = std::move(r);
    done.fire();
  });
  auto registration = token.onCancel([done] { done.fire(); });
  co_await done;
  registration.remove();
  // Unlike send(), an outcome that is already here wins over a fired token; throwing instead would
  // lose a message already taken from the queue.
  if (!*outcome) {
    // Cancelled before a message was handed over: withdraw the receive so that no message is taken by it. The
    // withdrawal runs on the task's executor, which is this coroutine's.
    if (!withdrawReceive(id)) *abandoned = true;
    throw CancellationError();
  }
  if (auto* error = std::get_if<UrlError>(&**outcome)) throw *error;
  co_return std::get<WebSocketMessage>(std::move(**outcome));
}

}  // namespace platform

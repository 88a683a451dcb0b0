#include "App/Sharing/ShareSessions.h"

#include <stdexcept>
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <QNetworkInformation>

namespace orvek {

namespace {

class SystemReachability final : public ShareReachability {
 public:
  bool reachable() const override {
    QNetworkInformation* info = QNetworkInformation::instance();
    return !info || info->reachability() != QNetworkInformation::Reachability::Disconnected;
  }
  std::shared_ptr<void> watch(QObject* context, std::function<void()> changed) override {
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) return {};  // without a backend the network counts as reachable, and nothing ever changes
    auto connection = std::make_shared<QMetaObject::Connection>(
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, context, std::move(changed)));
    return std::shared_ptr<void>(connection.get(), [connection](void*) { QObject::disconnect(*connection); });
  }
};

}  // namespace

std::shared_ptr<ShareReachability> ShareReachability::system() {
  static const auto shared = std::make_shared<SystemReachability>();
  return shared;
}

// Hands the transfer's callbacks (on the session's thread) to the share task.
struct ShareTask::Forwarder final : platform::UrlTaskDelegate {
  std::weak_ptr<ShareTask> task;

  bool didReceiveResponse(const platform::UrlResponse& response) override {
    if (auto t = task.lock()) {
      std::lock_guard guard(t->mutex_);
      t->response_ = response;
    }
    return true;
  }
  void didReceiveData(const QByteArray& data) override {
    auto t = task.lock();
    if (!t) return;
    auto session = t->session_.lock();
    if (!session) return;
    if (auto* d = session->delegate()) d->didReceiveData(*session, *t, data);
  }
  void didSendBodyData(std::int64_t sent, std::int64_t expected) override {
    auto t = task.lock();
    if (!t) return;
    auto session = t->session_.lock();
    if (!session) return;
    if (auto* d = session->delegate()) d->didSendBodyData(*session, *t, sent, expected);
  }
  void didComplete(const std::optional<platform::UrlError>& error) override {
    if (auto t = task.lock()) t->finish(error);
  }
};

ShareTask::ShareTask(std::weak_ptr<ShareSession> session, std::int64_t id, platform::UrlRequest request)
    : session_(std::move(session)), id_(id), request_(std::move(request)) {}

std::optional<std::string> ShareTask::taskDescription() const {
  std::lock_guard guard(mutex_);
  return description_;
}

void ShareTask::setTaskDescription(std::string description) {
  std::lock_guard guard(mutex_);
  description_ = std::move(description);
}

ShareTask::State ShareTask::state() const {
  std::lock_guard guard(mutex_);
  return state_;
}

std::optional<platform::UrlResponse> ShareTask::response() const {
  std::lock_guard guard(mutex_);
  return response_;
}

void ShareTask::resume() {
  auto session = session_.lock();
  {
    std::lock_guard guard(mutex_);
    if (state_ != State::suspended || resumed_) return;
    resumed_ = true;
    state_ = State::running;
  }
  if (!session) return;
  session->executor().post([self = shared_from_this()] { self->start(); });
}

void ShareTask::cancel() {
  std::shared_ptr<platform::UrlSessionTask> transfer;
  {
    std::lock_guard guard(mutex_);
    if (state_ == State::completed || state_ == State::canceling) return;
    state_ = State::canceling;
    transfer = transfer_;
  }
  if (transfer) {
    transfer->cancel();  // its completion reports the cancellation
    return;
  }
  auto session = session_.lock();
  if (!session) return;
  session->executor().post([self = shared_from_this()] {
    std::unique_lock guard(self->mutex_);
    if (self->transfer_ || self->state_ == State::completed) return;  // started meanwhile: its completion reports
    guard.unlock();
    self->finish(platform::UrlError(platform::UrlErrorCode::cancelled, self->request_.urlString()));
  });
}

void ShareTask::start() {
  auto session = session_.lock();
  if (!session) return;
  {
    std::lock_guard guard(mutex_);
    if (state_ != State::running || transfer_) return;
  }
  const auto reachability = session->reachability_;
  if (!reachability->reachable()) {
    // Waits for a network like a background transfer does; checked again whenever the reachability changes. The
    // watch holds itself until a network comes.
    auto watching = std::make_shared<std::shared_ptr<void>>();
    *watching = reachability->watch(session->executor().context(),
                                    [weak = weak_from_this(), reachability, watching] {
                                      if (!reachability->reachable() || !*watching) return;
                                      auto done = std::move(*watching);
                                      watching->reset();
                                      if (auto t = weak.lock()) t->start();
                                    });
    return;
  }
  auto forwarder = std::make_shared<Forwarder>();
  forwarder->task = weak_from_this();
  auto transfer = session->net_->dataTask(request_, forwarder);
  {
    std::lock_guard guard(mutex_);
    if (state_ != State::running) return;  // cancelled while waiting
    transfer_ = transfer;
  }
  transfer->resume();
}

void ShareTask::finish(const std::optional<platform::UrlError>& error) {
  {
    std::lock_guard guard(mutex_);
    if (state_ == State::completed) return;
    state_ = State::completed;
    transfer_.reset();
  }
  if (auto session = session_.lock()) session->taskCompleted(shared_from_this(), error);
}

// ---------------------------------------------------------------------------------------------------------------------

std::shared_ptr<ShareSession> ShareSession::make(std::string identifier, ShareSessionDelegate* delegate,
                                                 std::shared_ptr<platform::UrlSession> urlSession,
                                                 std::shared_ptr<ShareReachability> reachability) {
  if (!urlSession) throw std::invalid_argument("ShareSession: no URL session");
  if (!reachability) reachability = ShareReachability::system();
  return std::shared_ptr<ShareSession>(
      new ShareSession(std::move(identifier), delegate, std::move(urlSession), std::move(reachability)));
}

ShareSession::ShareSession(std::string identifier, ShareSessionDelegate* delegate,
                           std::shared_ptr<platform::UrlSession> net, std::shared_ptr<ShareReachability> reachability)
    : identifier_(std::move(identifier)),
      net_(std::move(net)),
      reachability_(std::move(reachability)),
      executor_(std::make_unique<platform::SerialExecutor>("share-session")),
      delegate_(delegate) {}

ShareSession::~ShareSession() {
  detach();
  if (executor_->isCurrent()) {
    // The last reference went on the session's own thread (a completion handler): the thread cannot wait for its
    // own end, so another one does.
    std::thread([executor = std::move(executor_)]() mutable { executor.reset(); }).detach();
    return;
  }
  executor_.reset();  // runs what is queued, then stops the thread
}

ShareSessionDelegate* ShareSession::delegate() const {
  std::lock_guard guard(mutex_);
  return delegate_;
}

std::int64_t ShareSession::nextTaskIdentifier() {
  static std::atomic<std::int64_t> last{0};
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::int64_t previous = last.load();
  std::int64_t next = 0;
  do {
    next = std::max<std::int64_t>(previous + 1, now);
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

std::shared_ptr<ShareTask> ShareSession::uploadTask(platform::UrlRequest request,
                                                    const std::filesystem::path& bodyFile) {
  request.httpBody.reset();
  request.bodyFilePath = bodyFile.string();
  request.timeoutInterval = timeoutSeconds;
  std::shared_ptr<ShareTask> task(new ShareTask(weak_from_this(), nextTaskIdentifier(), std::move(request)));
  if (invalidated_.load()) {
    {
      std::lock_guard guard(task->mutex_);
      task->state_ = ShareTask::State::completed;
    }
    return task;
  }
  std::lock_guard guard(mutex_);
  tasks_.push_back(task);
  return task;
}

std::vector<std::shared_ptr<ShareTask>> ShareSession::currentTasks() const {
  std::lock_guard guard(mutex_);
  return tasks_;
}

void ShareSession::finishTasksAndInvalidate() { invalidated_ = true; }

void ShareSession::detach() {
  std::vector<std::shared_ptr<ShareTask>> tasks;
  {
    std::lock_guard guard(mutex_);
    delegate_ = nullptr;
    tasks.swap(tasks_);
  }
  invalidated_ = true;
  for (auto& task : tasks) task->cancel();
  if (executor_ && !executor_->isCurrent()) {
    std::promise<void> handled;
    executor_->post([&handled] { handled.set_value(); });
    handled.get_future().wait();
  }
}

void ShareSession::taskCompleted(const std::shared_ptr<ShareTask>& task,
                                 const std::optional<platform::UrlError>& error) {
  ShareSessionDelegate* d = nullptr;
  {
    std::lock_guard guard(mutex_);
    d = delegate_;
  }
  if (d) d->didComplete(*this, *task, error);
  bool idle = false;
  {
    std::lock_guard guard(mutex_);
    tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), task), tasks_.end());
    idle = std::none_of(tasks_.begin(), tasks_.end(),
                        [](const auto& t) { return t->state() == ShareTask::State::running; });
    d = delegate_;
  }
  if (d && idle) d->didFinishEvents(*this);
}

}  // namespace orvek

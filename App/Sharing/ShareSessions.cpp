#include "App/Sharing/ShareSessions.h"

#include <stdexcept>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>


#include "App/ShareAgent/ShareAgentClient.h"
#include "Platform/Logging.h"
#include "Platform/Net/NetworkTransport.h"

namespace orvek {

namespace {

// Whether loadSystemBackend loaded a backend, published for the sessions' threads.
std::atomic<bool> systemBackendLoaded{false};
// Whether a task has asked for it: the backend (GLib's network monitor, with the GIO modules and the network module
// it loads, a few megabytes) is loaded with the first task that needs to know, not while the app is at rest.
std::atomic<bool> systemBackendAsked{false};

void askForSystemBackend() {
  if (systemBackendAsked.exchange(true, std::memory_order_acq_rel)) return;
  platform::postToMain([] { ShareReachability::loadSystemBackend(); });
}

class SystemReachability final : public ShareReachability {
 public:
  bool reachable() const override {
    if (!systemBackendLoaded.load(std::memory_order_acquire)) {
      // Until the backend is there the network counts as reachable, as it does where there is none at all.
      askForSystemBackend();
      return true;
    }
    return platform::networkReachability() != platform::NetworkReachabilityState::disconnected;
  }
  std::shared_ptr<void> watch(QObject* context, std::function<void()> changed) override {
    // Without a backend the network counts as reachable, and nothing ever changes.
    if (!systemBackendLoaded.load(std::memory_order_acquire)) return {};
    auto connection = std::make_shared<QMetaObject::Connection>(platform::onNetworkReachabilityChanged(
        context, [changed = std::move(changed)](platform::NetworkReachabilityState) { changed(); }));
    if (!*connection) return {};
    return std::shared_ptr<void>(connection.get(), [connection](void*) { QObject::disconnect(*connection); });
  }
};

}  // namespace

namespace {

const platform::Logger& sessionLog() {
  static const platform::Logger logger("ShareSession");
  return logger;
}

// Runs `fn` on the executor and waits for it (inline when already there).
template <typename F>
void runAndWait(platform::SerialExecutor& executor, F fn) {
  if (executor.isCurrent()) {
    fn();
    return;
  }
  std::promise<void> done;
  executor.post([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace

struct ShareSession::AgentLink {
  shareagent::Client::Options options;
  std::unique_ptr<shareagent::Client> client;
  // The events of each task handled here and not acknowledged yet: a task's head and reply bytes are acknowledged
  // with its completion, so a process that goes before the completion leaves the whole reply to the next one.
  std::map<std::int64_t, std::vector<std::int64_t>> unacknowledged;
  std::set<std::int64_t> handled;  // those, so that a connection made again does not hand them over twice
};

std::shared_ptr<ShareReachability> ShareReachability::system() {
  static const auto shared = std::make_shared<SystemReachability>();
  return shared;
}

void ShareReachability::loadSystemBackend() {
  systemBackendAsked.store(true, std::memory_order_release);
  if (platform::loadNetworkReachability(false)) systemBackendLoaded.store(true, std::memory_order_release);
}

bool ShareReachability::systemBackendRequested() { return systemBackendAsked.load(std::memory_order_acquire); }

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
  {
    std::lock_guard guard(mutex_);
    description_ = description;
  }
  if (!throughAgent()) return;
  auto session = session_.lock();
  session->executor().post([weak = session_, id = id_, description = std::move(description)] {
    if (auto s = weak.lock()) s->sendToAgent(shareagent::describeMessage(id, description));
  });
}

bool ShareTask::throughAgent() const {
  auto session = session_.lock();
  return session && session->agent_;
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
  if (session->agent_) {
    // The agent's completion reports the cancellation; without an agent there is nobody else to.
    session->executor().post([self = shared_from_this()] {
      auto s = self->session_.lock();
      if (!s) return;
      if (s->agent_->client && s->agent_->client->isConnected()) {
        s->sendToAgent(shareagent::cancelMessage(self->id_));
      } else {
        self->finish(platform::UrlError(platform::UrlErrorCode::cancelled, self->request_.urlString()));
      }
    });
    return;
  }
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
  if (session->agent_) {
    if (session->agent_->client && session->agent_->client->isConnected()) {
      session->sendToAgent(shareagent::resumeMessage(id_));
    } else {
      finish(platform::UrlError(platform::UrlErrorCode::cannotConnectToHost, request_.urlString(),
                                "the share agent cannot be reached"));
    }
    return;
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

std::shared_ptr<ShareSession> ShareSession::makeThroughAgent(std::string identifier, ShareSessionDelegate* delegate,
                                                             ShareAgentSettings agent) {
  std::shared_ptr<ShareSession> session(new ShareSession(std::move(identifier), delegate, nullptr, nullptr));
  auto link = std::make_shared<AgentLink>();
  link->options.program = agent.program;
  link->options.places = shareagent::Places::forState(agent.stateFolder);
  if (agent.runtimeFolder) link->options.places.runtimeFolder = *agent.runtimeFolder;
  link->options.arguments = agent.arguments;
  link->options.connectTimeoutMilliseconds = agent.connectTimeoutMilliseconds;
  session->agent_ = link;
  // Events kept for this identifier bring the agent up now; otherwise only a running agent is asked for its tasks.
  const bool kept = shareagent::Client::hasJournal(link->options.places, *session->identifier_);
  std::error_code ec;
  const bool listening = std::filesystem::exists(link->options.places.socketPath(), ec);
  if (kept || listening) runAndWait(*session->executor_, [&] { session->connectAgent(kept); });
  return session;
}

bool ShareSession::connectAgent(bool start) {
  if (agent_->client && agent_->client->isConnected()) return true;
  std::vector<shareagent::TaskInfo> listed;
  try {
    agent_->client = shareagent::Client::open(
        agent_->options, *identifier_, start, &listed,
        [weak = weak_from_this()](const shareagent::Event& event) {
          if (auto s = weak.lock()) s->agentEvent(event);
        },
        [] { sessionLog().info("The share agent closed the connection"); });
  } catch (const std::exception& e) {
    agent_->client.reset();
    sessionLog().error(std::string("Cannot reach the share agent: ") + e.what());
    return false;
  }
  std::lock_guard guard(mutex_);
  for (const auto& info : listed) {
    const bool known = std::any_of(tasks_.begin(), tasks_.end(),
                                   [&](const auto& t) { return t->taskIdentifier() == info.task; });
    if (known) continue;
    platform::UrlRequest request(info.url);
    request.httpMethod = info.method;
    std::shared_ptr<ShareTask> task(new ShareTask(weak_from_this(), info.task, std::move(request)));
    task->description_ = info.description;
    task->response_ = info.response;
    // A task whose completion is still to be delivered runs until it is.
    task->state_ = info.state == ShareTask::State::completed ? ShareTask::State::running : info.state;
    task->resumed_ = info.state != ShareTask::State::suspended;
    tasks_.push_back(std::move(task));
  }
  return true;
}

void ShareSession::sendToAgent(QJsonObject message) {
  if (agent_ && agent_->client) agent_->client->send(message);
}

void ShareSession::agentEvent(const shareagent::Event& event) {
  using Kind = shareagent::Event::Kind;
  AgentLink& link = *agent_;
  if (link.handled.contains(event.seq)) return;  // handed over again after a new connection
  std::shared_ptr<ShareTask> task;
  {
    std::lock_guard guard(mutex_);
    for (const auto& t : tasks_) {
      if (t->taskIdentifier() == event.task) task = t;
    }
  }
  if (task) {
    switch (event.kind) {
      case Kind::response: {
        std::lock_guard guard(task->mutex_);
        task->response_ = event.response;
        break;
      }
      case Kind::data:
        if (auto* d = delegate()) d->didReceiveData(*this, *task, event.data);
        break;
      case Kind::sent:
        if (auto* d = delegate()) d->didSendBodyData(*this, *task, event.sent, event.expected);
        break;
      case Kind::complete:
        if (event.response) {
          std::lock_guard guard(task->mutex_);
          task->response_ = event.response;
        }
        task->finish(event.error);
        break;
    }
  }
  // Handled (or of no task of this process's): the agent may forget it, a reply's parts with its completion. A
  // detached session says nothing, so the next holder gets the events.
  if (!delegate()) return;
  if (!task || event.kind == Kind::sent) {
    sendToAgent(shareagent::ackMessage(event.seq));
    return;
  }
  auto& pending = link.unacknowledged[event.task];
  pending.push_back(event.seq);
  link.handled.insert(event.seq);
  if (event.kind != Kind::complete) return;
  for (const auto seq : pending) {
    sendToAgent(shareagent::ackMessage(seq));
    link.handled.erase(seq);
  }
  link.unacknowledged.erase(event.task);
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
  request.bodyFilePath = std::filesystem::absolute(bodyFile).string();
  request.timeoutInterval = timeoutSeconds;
  std::shared_ptr<ShareTask> task(new ShareTask(weak_from_this(), nextTaskIdentifier(), std::move(request)));
  if (invalidated_.load()) {
    {
      std::lock_guard guard(task->mutex_);
      task->state_ = ShareTask::State::completed;
    }
    return task;
  }
  {
    std::lock_guard guard(mutex_);
    tasks_.push_back(task);
  }
  if (agent_) {
    runAndWait(*executor_, [&] {
      if (connectAgent(true)) sendToAgent(shareagent::createMessage(task->id_, task->request_));
    });
  }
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
  if (agent_) {
    // The tasks go on in the agent; closing the connection hands their events to the next holder. Closed after
    // an event being handled right now, never under it.
    if (executor_) executor_->post([link = agent_] { link->client.reset(); });
  } else {
    for (auto& task : tasks) task->cancel();
  }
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

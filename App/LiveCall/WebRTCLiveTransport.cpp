/*
 * Runs one live voice call over a WebRTC peer connection: start() makes the connection, trades an
 * offer for an answer through the caller's exchange function, then waits until the far end says
 * the session has started. Stack callbacks go through a proxy that posts them to the main queue,
 * where they resume whichever setup step is waiting, reach the owner's callbacks or end the call.
 * The transport's own state has no lock, so its methods belong on the main thread. Blocking
 * resolver work runs elsewhere and posts its results back. Every way of ending marks the transport
 * closed first, and a closed transport cannot be started again.
 */
#include "App/LiveCall/WebRTCLiveTransport.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "AppCore/MediaModule.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/NetworkTransport.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

using platform::CancellationError;

std::exception_ptr transportError(const std::string& message) {
  return std::make_exception_ptr(LiveCallTransportError(message));
}

// Splits at line feeds and drops one trailing carriage return per line, so both line endings work.
// Text that ends in a line break yields a last empty line: "a\r\nb\r\n" gives "a", "b" and "".
// Callers match on a prefix, so the empty line does no harm to them.
std::vector<std::string> sdpLines(const std::string& sdp) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= sdp.size()) {
    std::size_t end = sdp.find('\n', from);
    if (end == std::string::npos) end = sdp.size();
    std::string line = sdp.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    from = end + 1;
  }
  return lines;
}

// Work that may block on the resolver and so runs on a thread of its own, never holding up the main thread: the
// answer's NAT64 rewrite, a path queue stopping while it waits for a lookup. Such a thread is not left to run on
// into the end of the process, where the statics and Qt's own state it touches are being destroyed: the application
// waits for it as it goes (at most kBackgroundExitWait), while its event loops still deliver the work's last steps.
// Without an application the work runs at once on the caller's thread.
constexpr auto kBackgroundExitWait = std::chrono::seconds(5);

// The list of threads still to be joined. Both the list and the flags in its entries are touched
// only under the mutex.
struct BackgroundThreads {
  std::mutex mutex;
  std::condition_variable finished;
  struct Entry {
    std::thread thread;
    // Shared with the thread itself, because a detached thread still sets the flag after its entry
    // is gone.
    std::shared_ptr<bool> done;  // under `mutex`
  };
  std::vector<Entry> running;
  bool awaitedAtExit = false;  // the post routine for the current application is registered
};

BackgroundThreads& backgroundThreads() {
  static auto* threads = new BackgroundThreads;  // never destroyed: a thread given up at exit may still use it
  return *threads;
}

// A post routine of the application: it runs while the application object is still whole.
void awaitBackgroundThreads() {
  auto& b = backgroundThreads();
  std::vector<BackgroundThreads::Entry> entries;
  {
    std::unique_lock lock(b.mutex);
    // Cleared so that a later application object in the same process registers the routine again.
    b.awaitedAtExit = false;
    // The wait releases the mutex, which the threads need in order to set their flags. An empty
    // list satisfies the condition at once, so a quit with nothing running costs no time.
    b.finished.wait_for(lock, kBackgroundExitWait, [&] {
      return std::all_of(b.running.begin(), b.running.end(), [](const auto& e) { return *e.done; });
    });
    entries = std::move(b.running);
    b.running.clear();
    for (auto& entry : entries) {
      // One still blocked in the resolver after the wait is given up rather than holding the quit up for good.
      if (!*entry.done) entry.thread.detach();
    }
  }
  // Joined without the mutex. What is still joinable has set its flag and is past its own locking;
  // the rest was detached above. With one thread finished and one still blocked after the wait,
  // the first is joined here and the second skipped.
  for (auto& entry : entries) {
    if (entry.thread.joinable()) entry.thread.join();
  }
}

// The work must catch its own exceptions, since one that leaves a thread's function terminates the
// process. Without an application there is no post routine to wait for the thread, hence the
// direct call, which can block the caller.
void runInBackground(std::function<void()> work) {
  if (!QCoreApplication::instance()) {
    work();
    return;
  }
  auto& b = backgroundThreads();
  std::lock_guard lock(b.mutex);
  // Threads that have finished are joined here (each has only its exit left), so the list stays short.
  std::erase_if(b.running, [](BackgroundThreads::Entry& e) {
    if (!*e.done) return false;
    // Joining under the mutex cannot deadlock: the flag is set while the thread holds the mutex,
    // so seeing it true here means the thread has already let go.
    e.thread.join();
    return true;
  });
  if (!b.awaitedAtExit) {
    qAddPostRoutine(awaitBackgroundThreads);
    b.awaitedAtExit = true;
  }
  auto done = std::make_shared<bool>(false);
  // The thread starts while the mutex is still held. However quickly the work ends, it can mark
  // itself done only after its entry is in the list.
  b.running.push_back({std::thread([work = std::move(work), done]() mutable {
                         work();
                         work = nullptr;  // what it holds goes before the thread counts as done
                         auto& threads = backgroundThreads();
                         std::lock_guard guard(threads.mutex);
                         *done = true;
                         threads.finished.notify_all();
                       }),
                       done});
}

// Qt's reachability, read on the main thread and handed to a serial queue of the monitor's own.
class SystemPathMonitor final : public LivePathMonitor {
 public:
  SystemPathMonitor() : queue_(std::make_unique<platform::SerialExecutor>("dev.orvek.app.live-call.path")) {}
  ~SystemPathMonitor() override {
    cancel();
    // The queue may be blocked in the resolver; let it finish away from the main thread.
    std::shared_ptr<platform::SerialExecutor> queue = std::move(queue_);
    // A shared pointer because std::function needs a copyable callable, which a captured
    // unique_ptr would prevent. The reset inside the work makes the executor's destruction happen
    // on the background thread.
    runInBackground([queue = std::move(queue)]() mutable { queue.reset(); });
  }

  // Reports the present state once and then each change. The update runs on the monitor's queue,
  // not on the main thread, so it may block there.
  void start(std::function<void(bool)> update) override {
    update_ = std::make_shared<std::function<void(bool)>>(std::move(update));
    const std::optional<platform::NetworkReachabilityState> now =
        platform::loadNetworkReachability(false) ? platform::networkReachability() : std::nullopt;
    // With no reachability information the network is taken as usable: one positive report goes
    // out and no subscription is made.
    if (!now) {
      post(true);
      return;
    }
    auto satisfied = [](platform::NetworkReachabilityState r) {
      return r == platform::NetworkReachabilityState::online || r == platform::NetworkReachabilityState::site ||
             r == platform::NetworkReachabilityState::local;
    };
    connection_ = platform::onNetworkReachabilityChanged(
        nullptr, [this, satisfied](platform::NetworkReachabilityState r) { post(satisfied(r)); });
    post(satisfied(*now));
  }

  // Sets the flag that queued reports share, so those not yet begun do nothing when their turn
  // comes. An update already running is not interrupted. Calling it again is harmless, as the
  // destructor does after an explicit cancel.
  void cancel() override {
    QObject::disconnect(connection_);
    if (update_) *cancelled_ = true;
    update_.reset();
  }

 private:
  void post(bool satisfied) {
    if (!update_) return;
    // Captures the shared function and flag rather than the monitor, because the queue can outlive
    // the monitor while it is being shut down in the background.
    queue_->post([update = update_, cancelled = cancelled_, satisfied] {
      if (!*cancelled) (*update)(satisfied);
    });
  }

  std::unique_ptr<platform::SerialExecutor> queue_;
  std::shared_ptr<std::function<void(bool)>> update_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  QMetaObject::Connection connection_;
};

}  // namespace

// MARK: proxy

void WebRTCEventProxy::deliver(std::function<void(WebRTCEventProxy&)> work) {
  // Checked and posted under the lock, so that detach() waits for a report on its way: once detached, no report of
  // a stack thread is still about to reach the main queue, or the scheduler, which may be gone by then.
  std::lock_guard guard(lock_);
  if (!attached_) return;
  // Holds the proxy weakly: a report still queued when the proxy is destroyed is dropped. One
  // queued before detach() does still run if the proxy lives, so the transport's handlers check
  // for a closed call themselves.
  platform::postToMain([weak = weak_from_this(), work = std::move(work)] {
    if (auto proxy = weak.lock()) work(*proxy);
  });
}

// Blocks while a deliver() on another thread is inside the lock. After it returns, later reports
// are discarded without being posted.
void WebRTCEventProxy::detach() {
  std::lock_guard guard(lock_);
  attached_ = false;
}

bool WebRTCEventProxy::isAttached() const {
  std::lock_guard guard(lock_);
  return attached_;
}

void WebRTCEventProxy::dataChannelMessage(std::string bytes) {
  deliver([bytes = std::move(bytes)](WebRTCEventProxy& proxy) {
    if (proxy.onData) proxy.onData(bytes);
  });
}

void WebRTCEventProxy::dataChannelState(int state) {
  deliver([state](WebRTCEventProxy& proxy) {
    if (proxy.onChannelState) proxy.onChannelState(state);
  });
}

void WebRTCEventProxy::connectionState(int state) {
  deliver([state](WebRTCEventProxy& proxy) {
    if (proxy.onConnectionState) proxy.onConnectionState(state);
  });
}

void WebRTCEventProxy::microphoneFailed() {
  deliver([](WebRTCEventProxy& proxy) {
    if (proxy.onMicrophoneFailed) proxy.onMicrophoneFailed();
  });
}

void WebRTCEventProxy::iceCandidate() {
  deliver([](WebRTCEventProxy& proxy) {
    if (proxy.onCandidate) proxy.onCandidate();
  });
}

std::unique_ptr<LivePathMonitor> LivePathMonitor::system() { return std::make_unique<SystemPathMonitor>(); }

// MARK: transport

std::shared_ptr<WebRTCLiveTransport> WebRTCLiveTransport::create() {
  Dependencies dependencies;
  // Without the media module there is no stack: the call then fails to set up, saying so.
  std::string error;
  if (const MediaModule* media = mediaModule(&error)) {
    dependencies.stack = media->makeWebRTCStack();
  } else {
    platform::Logger("live-call").error("no WebRTC stack: " + error);
    dependencies.stackError = error;
  }
  return create(std::move(dependencies));
}

// Wires the proxy to the transport. The handlers hold the transport weakly because the transport
// owns the proxy; strong references would form a cycle and the destructor would never run.
std::shared_ptr<WebRTCLiveTransport> WebRTCLiveTransport::create(Dependencies dependencies) {
  std::shared_ptr<WebRTCLiveTransport> transport(new WebRTCLiveTransport(std::move(dependencies)));
  std::weak_ptr<WebRTCLiveTransport> weak = transport;
  auto& proxy = *transport->proxy_;
  proxy.onData = [weak](const std::string& bytes) {
    if (auto self = weak.lock()) self->handleMessage(bytes);
  };
  proxy.onChannelState = [weak](int state) {
    if (auto self = weak.lock()) self->handleChannelState(state);
  };
  proxy.onConnectionState = [weak](int state) {
    if (auto self = weak.lock()) self->handleConnectionState(state);
  };
  proxy.onCandidate = [weak] {
    if (auto self = weak.lock()) self->handleCandidate();
  };
  proxy.onMicrophoneFailed = [weak] {
    auto self = weak.lock();
    // The microphone may report a failure as a consequence of closing, which must not be shown as
    // an error of the call.
    if (!self || self->closed_ || self->closing_) return;
    self->log("microphone failed");
    self->fail(std::string(microphoneFailedText));
  };
  proxy.onLevels = [weak](double input, double output) {
    auto self = weak.lock();
    if (self && self->onLevels) self->onLevels(LiveAudioLevels{input, output});
  };
  return transport;
}

WebRTCLiveTransport::WebRTCLiveTransport(Dependencies dependencies)
    : deps_(std::move(dependencies)), proxy_(WebRTCEventProxy::create()) {
  // Fills in the real resolver and path monitor where the caller supplied none, so later code can
  // call both without checking.
  if (!deps_.synthesize) {
    deps_.synthesize = [](const std::string& ipv4) { return LiveNAT64::synthesize(ipv4); };
  }
  if (!deps_.makePathMonitor) deps_.makePathMonitor = [] { return LivePathMonitor::system(); };
}

WebRTCLiveTransport::~WebRTCLiveTransport() {
  // Whoever drops a transport without closing it still gets the pipeline stopped and the microphone released.
  closeTimer_.cancel();
  if (levelTimer_) levelTimer_->cancel();
  if (pathMonitor_) pathMonitor_->cancel();
  proxy_->detach();
  if (events_) events_->clearDelegate();
  if (pc_) pc_->close();
}

// Empties the slot and hands its waiter to the caller. A success, a failure, a timeout and a
// cancellation may all try to end the same wait; the first to take the waiter ends it and the
// others find nothing.
std::optional<WebRTCLiveTransport::Waiter> WebRTCLiveTransport::takeWaiter(Wait which) {
  auto& slot = which == Wait::start ? startWaiter_ : iceWaiter_;
  auto waiter = std::move(slot);
  // Moving out of an optional leaves it engaged with a moved-from value, so without the reset the
  // next caller would get a dead waiter.
  slot.reset();
  return waiter;
}

void WebRTCLiveTransport::send(const std::string& bytes) {
  if (closed_ || closing_ || !events_ || events_->state() != WebRTCDataChannel::open) {
    throw LiveCallTransportError(notConnectedText);
  }
  events_->send(bytes, false);
}

// The wish is remembered even before a microphone track exists; setUp() applies it when it adds
// the track.
void WebRTCLiveTransport::setMuted(bool muted) {
  wantsMuted_ = muted;
  if (mic_) mic_->setEnabled(!muted);
}

void WebRTCLiveTransport::pickRoute(const LiveRouteChoice& choice) {
  routeChoice_ = choice;
  log("audio route picked: " + choice.id());
}

// Closes politely when the event channel is open: silences both directions, sends the close event
// and leaves the connection up until the far end confirms, the channel closes or the deadline
// passes. Each of the three leads to tearDown(). With no open channel there is nobody to tell, so
// it tears down at once.
void WebRTCLiveTransport::close() {
  if (closed_ || closing_) return;
  if (!events_ || events_->state() != WebRTCDataChannel::open) {
    tearDown();
    return;
  }
  closing_ = true;
  if (mic_) mic_->setEnabled(false);
  if (pc_) {
    for (const auto& track : pc_->receiverAudioTracks()) track->setEnabled(false);
  }
  events_->send(liveOutboundEventData(LiveOutboundEvent::close), false);
  closeTimer_ = platform::TaskHandle<>::startOn(
      platform::mainExecutor(), [weak = weak_from_this()](platform::CancellationToken token) -> QCoro::Task<void> {
        try {
          // A cancelled sleep also falls through to tearDown(). That is harmless, since tearDown()
          // cancels this timer only after marking the transport closed, and the second call
          // returns immediately.
          co_await platform::sleep(platform::seconds(closeDeadlineSeconds), token);
        } catch (const CancellationError&) {
        }
        if (auto self = weak.lock()) self->tearDown();
      });
}

void WebRTCLiveTransport::tearDown() {
  if (closed_) return;
  // Set before anything is released, so that whatever the steps below trigger finds the call
  // closed and does not begin a second teardown.
  closed_ = true;
  closeTimer_.cancel();
  if (pathMonitor_) pathMonitor_->cancel();
  pathMonitor_.reset();
  if (levelTimer_) levelTimer_->cancel();
  levelTimer_.reset();
  for (Wait which : {Wait::start, Wait::ice}) {
    if (auto waiter = takeWaiter(which)) waiter->finish(transportError(cancelledText));
  }
  // Ends a setup step that is waiting for the stack or for the answer's rewrite, which would
  // otherwise stay suspended if its callback never comes.
  if (stackWaiter_) {
    auto waiter = std::move(*stackWaiter_);
    stackWaiter_.reset();
    waiter.finish(transportError(cancelledText));
  }
  // Detached before the channel and connection are closed, so the state changes this causes are
  // not reported as a lost call.
  proxy_->detach();
  if (events_) {
    events_->clearDelegate();
    events_->close();
  }
  if (mic_) mic_->setEnabled(false);
  if (pc_) pc_->close();
  pc_.reset();
  events_.reset();
  mic_.reset();
}

// Sends a failure to whoever should hear of it. If setup is suspended in wait(), that wait throws
// and start() cleans up. If setup is at another step, the call is torn down and the reason kept
// for start() to deliver. Otherwise the owner hears through onClosed. No message means the session
// simply ended.
void WebRTCLiveTransport::fail(std::optional<std::string> message) {
  if (closed_ || closing_) return;
  auto waiter = takeWaiter(Wait::start);
  if (!waiter) waiter = takeWaiter(Wait::ice);
  if (waiter) {
    waiter->finish(transportError(message.value_or(sessionClosedText)));
    return;
  }
  tearDown();
  if (starting_) {
    // The kept value is an optional inside an optional: the outer one says that a failure came,
    // the inner one whether it has a text. A failure without a text therefore still counts as one.
    closeAfterStart_ = std::move(message);
    return;
  }
  if (onClosed) onClosed(std::move(message));
}

void WebRTCLiveTransport::handleMessage(const std::string& bytes) {
  if (closed_) return;
  const auto event = LiveInboundEvent::decode(bytes);
  if (!event) {
    if (!closing_) fail(std::string(malformedEventText));
    return;
  }
  // While closing, only the far end's confirmation matters; other events are dropped and do not
  // reach the owner.
  if (closing_) {
    if (std::holds_alternative<LiveInboundEvent::Closed>(event->value)) tearDown();
    return;
  }
  if (std::holds_alternative<LiveInboundEvent::Started>(event->value)) {
    // Recorded as well as signalled, because the event can arrive before setUp() begins to wait
    // for it. No waiter exists then, and wait() returns at once on seeing the flag.
    started_ = true;
    if (auto waiter = takeWaiter(Wait::start)) waiter->finish();
  }
  if (onEvent) onEvent(*event, bytes);
}

// A closed channel during closing completes the close; at any other time it ends the call without
// an error text.
void WebRTCLiveTransport::handleChannelState(int state) {
  if (state != WebRTCDataChannel::closed) return;
  if (closing_) {
    tearDown();
  } else {
    fail(std::nullopt);
  }
}

std::string WebRTCLiveTransport::connectionStateName(int state) {
  static const char* const names[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
  if (state >= 0 && state <= 5) return names[state];
  return "state " + std::to_string(state);
}

// The numbers index the names in connectionStateName(): 2 is connected, 3 disconnected, 4 failed.
// Disconnected only tells the owner that the connection is lost, and a later 2 takes that back.
// Failed is handled the same way once the session has started, but before that it fails the start.
void WebRTCLiveTransport::handleConnectionState(int state) {
  if (closed_ || closing_) return;
  log("connection: " + connectionStateName(state));
  switch (state) {
    case 2:
      if (onConnectionLost) onConnectionLost(false);
      break;
    case 3:
      if (onConnectionLost) onConnectionLost(true);
      break;
    case 4:
      if (started_) {
        if (onConnectionLost) onConnectionLost(true);
      } else {
        fail(std::string(connectionFailedText));
      }
      break;
    default:
      break;
  }
}

void WebRTCLiveTransport::handleCandidate() {
  // Kept as a flag because the first candidate may come while createOffer() is still finishing,
  // before anyone waits.
  hasCandidate_ = true;
  if (auto waiter = takeWaiter(Wait::ice)) waiter->finish();
}

// MARK: setup

QCoro::Task<void> WebRTCLiveTransport::start(Exchange exchange, platform::CancellationToken token) {
  // Keeps the transport alive across the suspensions below, even if the caller drops its last
  // reference.
  auto self = shared_from_this();
  const bool granted = deps_.requestMicrophone ? co_await deps_.requestMicrophone() : true;
  if (!granted) throw LiveCallTransportError(microphoneOffText);
  token.throwIfCancelled();
  std::exception_ptr failure;
  // From here until it is cleared, fail() leaves its reason for this method instead of calling
  // onClosed, so the owner does not get both a thrown error and a close for one failure.
  starting_ = true;
  try {
    co_await setUp(std::move(exchange), token);
  } catch (...) {
    failure = std::current_exception();
  }
  starting_ = false;
  if (!failure) {
    if (auto reason = std::exchange(closeAfterStart_, std::nullopt)) {
      // Reported once the caller has taken the start's success.
      platform::postToMain([weak = weak_from_this(), reason = std::move(*reason)] {
        if (auto transport = weak.lock(); transport && transport->onClosed) transport->onClosed(reason);
      });
    }
    co_return;
  }
  // Runs before the error is passed on, so the caller never receives a failure while the
  // microphone or connection is still held.
  tearDown();
  // A failure that came while the start was between two steps is the start's own failure.
  if (auto reason = std::exchange(closeAfterStart_, std::nullopt)) {
    throw LiveCallTransportError(reason->value_or(sessionClosedText));
  }
  try {
    // Cancellation during setup reaches the caller as a transport error with the cancelled text;
    // other exceptions pass unchanged.
    std::rethrow_exception(failure);
  } catch (const CancellationError&) {
    throw LiveCallTransportError(cancelledText);
  }
}

// The steps run strictly in order, and each suspension gives close() or a cancellation the chance
// to step in. That is why the token and the closed flag are looked at again before the connection
// is used.
QCoro::Task<void> WebRTCLiveTransport::setUp(Exchange exchange, platform::CancellationToken token) {
  if (closed_) throw LiveCallTransportError(cancelledText);
  if (!deps_.stack && !deps_.stackError.empty()) {
    throw LiveCallTransportError(std::string(setupFailedText) + ": " + deps_.stackError);
  }
  pc_ = deps_.stack ? deps_.stack->makePeerConnection(WebRTCConfiguration{}, proxy_) : nullptr;
  if (!pc_) throw LiveCallTransportError(setupFailedText);
  // The track and the data channel are added before the offer is made, because an offer describes
  // only what the connection has at that moment.
  mic_ = pc_->addAudioTrack("mic", {"mic"});
  if (mic_ && wantsMuted_) mic_->setEnabled(false);
  events_ = pc_->makeDataChannel("oai-events");
  if (!events_) throw LiveCallTransportError(setupFailedText);

  std::map<std::string, std::string> mandatory;
  mandatory.emplace("OfferToReceiveAudio", "true");
  const std::string offer = co_await createOffer(mandatory);
  token.throwIfCancelled();
  // Candidate gathering began when createOffer() set the local description. With no text given, a
  // timeout here is not an error: setup goes on with whatever has been gathered.
  co_await wait(Wait::ice, iceWaitSeconds, std::nullopt,
                [](const WebRTCLiveTransport& t) { return t.hasCandidate_; }, token);
  // The wait ends at the first candidate; this pause lets more arrive before the description is
  // read, since the exchange sends it only once.
  co_await platform::sleep(platform::seconds(gatherPauseSeconds), token);
  token.throwIfCancelled();
  if (closed_) throw LiveCallTransportError(cancelledText);
  const std::string local = pc_->localDescription().value_or(offer);
  log("local candidates: " + candidateSummary(local));
  const std::string answer = co_await exchange(local);
  token.throwIfCancelled();

  // The synthesizer blocks on the resolver: rewrite on a thread of its own.
  platform::AsyncChannel<std::string> rewritten;
  runInBackground([producer = rewritten.producer(), answer, synthesize = deps_.synthesize] {
    try {
      producer.yield(LiveNAT64::rewrite(answer, synthesize));
      producer.finish();
    } catch (...) {
      producer.finish(std::current_exception());
    }
  });
  // Lets tearDown() end the wait for the rewrite without waiting for the resolver. The background
  // thread may still finish later through its own producer.
  stackWaiter_ = rewritten.producer();
  const std::optional<std::string> remote = co_await rewritten.next(token);
  stackWaiter_.reset();
  if (!remote) throw LiveCallTransportError(setupFailedText);
  token.throwIfCancelled();
  if (closed_) throw LiveCallTransportError(cancelledText);

  for (const auto& line : sdpLines(*remote)) {
    // Dropping the two characters "a=" leaves the text from "candidate:" on, the form in which
    // addNAT64Candidates() compares. Candidates already in the answer are thus not added again
    // later.
    if (line.starts_with("a=candidate:")) nat64Candidates_.insert(line.substr(2));
  }
  log("remote candidates: " + candidateSummary(*remote));
  co_await setRemote(*remote);
  co_await wait(Wait::start, startWaitSeconds, std::string("waiting for the call to start"),
                [](const WebRTCLiveTransport& t) { return t.started_; }, token);
  // The session started and then failed at once: the start stands, its failure follows as the call's close.
  if (closed_ && started_ && closeAfterStart_) co_return;
  if (closed_) throw LiveCallTransportError(cancelledText);
  startLevelTimer();
  startPathMonitor(answer);
}

// Returns the offer only after it is also set as the local description. It takes no token: it ends
// with the stack's reply or with tearDown(), and setUp() checks the token straight afterwards.
QCoro::Task<std::string> WebRTCLiveTransport::createOffer(std::map<std::string, std::string> mandatory) {
  // The stack answers on its own thread; the channel brings the answer back here. Teardown ends it too.
  platform::AsyncChannel<std::string> done;
  stackWaiter_ = done.producer();
  pc_->createOffer(mandatory, [producer = done.producer()](std::optional<std::string> sdp, std::exception_ptr error) {
    if (error) {
      producer.finish(error);
    } else if (!sdp) {
      producer.finish(transportError(offerFailedText));
    } else {
      producer.yield(std::move(*sdp));
      producer.finish();
    }
  });
  std::optional<std::string> sdp = co_await done.next();
  stackWaiter_.reset();
  if (!sdp) throw LiveCallTransportError(offerFailedText);
  co_await setDescription(true, WebRTCSdpType::offer, *sdp);
  co_return *sdp;
}

QCoro::Task<void> WebRTCLiveTransport::setRemote(const std::string& sdp) {
  co_await setDescription(false, WebRTCSdpType::answer, sdp);
}

QCoro::Task<void> WebRTCLiveTransport::setDescription(bool local, WebRTCSdpType type, const std::string& sdp) {
  if (closed_ || !pc_) throw LiveCallTransportError(cancelledText);
  platform::AsyncChannel<std::string> done;
  stackWaiter_ = done.producer();
  // Success carries no value, so the channel is just finished and next() returns empty; an error
  // makes next() throw in the waiting coroutine.
  auto report = [producer = done.producer()](std::exception_ptr error) {
    if (error) {
      producer.finish(error);
    } else {
      producer.finish();
    }
  };
  if (local) {
    pc_->setLocalDescription(type, sdp, std::move(report));
  } else {
    pc_->setRemoteDescription(type, sdp, std::move(report));
  }
  (void)co_await done.next();
  stackWaiter_.reset();
}

// Suspends until the waiter for the given kind is finished by an event, a timeout, a cancellation,
// fail() or tearDown(). There is one slot per kind, so two waits of the same kind must not
// overlap.
QCoro::Task<void> WebRTCLiveTransport::wait(Wait which, double timeoutSeconds, std::optional<std::string> what,
                                            std::function<bool(const WebRTCLiveTransport&)> ready,
                                            platform::CancellationToken token) {
  if (ready(*this)) co_return;
  auto weak = weak_from_this();
  auto timeout = platform::TaskHandle<>::startOn(
      platform::mainExecutor(),
      [weak, which, timeoutSeconds, what](platform::CancellationToken own) -> QCoro::Task<void> {
        try {
          co_await platform::sleep(platform::seconds(timeoutSeconds), own);
        } catch (const CancellationError&) {
          co_return;
        }
        auto self = weak.lock();
        if (!self) co_return;
        if (auto waiter = self->takeWaiter(which)) {
          if (what) {
            waiter->finish(transportError("Timed out " + *what));
          } else {
            waiter->finish();
          }
        }
      });
  auto onCancel = token.onCancel([weak, which] {
    // The token may be cancelled from another thread, while the waiter slots belong to the main
    // one.
    platform::postToMain([weak, which] {
      auto self = weak.lock();
      if (!self) return;
      if (auto waiter = self->takeWaiter(which)) waiter->finish(std::make_exception_ptr(CancellationError()));
    });
  });
  platform::AsyncChannel<int> resumed;
  // A closed transport ends the wait without an error, as no one would finish the waiter any more.
  // The caller must therefore check for a closed call after the wait.
  if (closed_ || ready(*this)) {
    resumed.producer().finish();
  } else {
    (which == Wait::start ? startWaiter_ : iceWaiter_) = resumed.producer();
  }
  std::exception_ptr error;
  try {
    (void)co_await resumed.next();
  } catch (...) {
    error = std::current_exception();
  }
  // Both are removed on success and on error alike, which is why the exception is held back until
  // now. A timer left running could take the waiter of a later wait of the same kind.
  onCancel.remove();
  timeout.cancel();
  if (error) std::rethrow_exception(error);
}

// Counts candidates by transport, address family and type, so the log shows what kinds there are
// without the addresses. Two UDP hosts on IPv4 and one TCP host on IPv6 give "tcp v6 host ×1, udp
// v4 host ×2", in the map's sorted order.
std::string WebRTCLiveTransport::candidateSummary(const std::string& sdp) {
  std::map<std::string, int> counts;
  for (const auto& line : sdpLines(sdp)) {
    if (!line.starts_with("a=candidate:")) continue;
    std::vector<std::string> pieces;
    std::size_t from = 0;
    while (from <= line.size()) {
      std::size_t end = line.find(' ', from);
      if (end == std::string::npos) end = line.size();
      // Repeated spaces make no empty pieces, so the fixed positions hold: 2 is the transport, 4
      // the address, 7 the type. Lines with fewer than eight pieces are not counted.
      if (end > from) pieces.push_back(line.substr(from, end - from));
      from = end + 1;
    }
    if (pieces.size() < 8) continue;
    std::string transport = pieces[2];
    std::transform(transport.begin(), transport.end(), transport.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    const std::string family = pieces[4].find(':') != std::string::npos ? "v6" : "v4";
    ++counts[transport + " " + family + " " + pieces[7]];
  }
  if (counts.empty()) return "none";
  std::string summary;
  for (const auto& [key, count] : counts) {
    if (!summary.empty()) summary += ", ";
    summary += key + " \u00d7" + std::to_string(count);
  }
  return summary;
}

// MARK: monitors

LiveAudioLevels WebRTCLiveTransport::levelsOf(const WebRTCStatisticsReport& report) {
  LiveAudioLevels levels;
  for (const auto& statistic : report) {
    const auto kind = statistic.values.find("kind");
    if (kind == statistic.values.end()) continue;
    const auto* kindText = std::get_if<std::string>(&kind->second);
    if (!kindText || *kindText != "audio") continue;
    const auto level = statistic.values.find("audioLevel");
    if (level == statistic.values.end()) continue;
    const auto* number = std::get_if<double>(&level->second);
    if (!number) continue;
    if (statistic.type == "media-source") {
      levels.input = *number;
    } else if (statistic.type == "inbound-rtp") {
      levels.output = *number;
    }
  }
  return levels;
}

void WebRTCLiveTransport::startLevelTimer() {
  levelTimer_ = platform::TaskHandle<>::startOn(
      platform::mainExecutor(), [weak = weak_from_this()](platform::CancellationToken token) -> QCoro::Task<void> {
        for (;;) {
          try {
            co_await platform::sleep(platform::seconds(levelIntervalSeconds), token);
          } catch (const CancellationError&) {
            co_return;
          }
          // Taken anew on each round and released before the next sleep, so the timer does not
          // keep the transport alive.
          auto self = weak.lock();
          if (!self) co_return;
          if (!self->pc_ || self->closed_) continue;
          // The report goes through the proxy to reach the main queue, and is dropped there once
          // the transport has detached.
          self->pc_->statistics([proxy = self->proxy_](WebRTCStatisticsReport report) {
            const LiveAudioLevels levels = levelsOf(report);
            proxy->deliver([levels](WebRTCEventProxy& p) {
              if (p.onLevels) p.onLevels(levels.input, levels.output);
            });
          });
        }
      });
}

// Works from the answer as the far end sent it, not the rewritten one, so each network's own NAT64
// prefix is applied afresh. The candidates are computed on the thread the monitor calls from,
// because the synthesizer may block.
void WebRTCLiveTransport::startPathMonitor(const std::string& answer) {
  pathMonitor_ = deps_.makePathMonitor();
  if (!pathMonitor_) return;
  pathMonitor_->start([weak = weak_from_this(), answer, synthesize = deps_.synthesize](bool satisfied) {
    if (!satisfied) return;
    auto candidates = LiveNAT64::newCandidates(answer, synthesize);
    platform::postToMain([weak, candidates = std::move(candidates)] {
      if (auto self = weak.lock()) self->addNAT64Candidates(candidates);
    });
  });
}

// Adds only candidates not yet known. With A known and A, B, B arriving, just B is added; the same
// list arriving again adds nothing. The call may have closed while the post was queued, hence the
// first check.
void WebRTCLiveTransport::addNAT64Candidates(const std::vector<std::string>& candidates) {
  if (!pc_ || closed_) return;
  std::vector<std::string> kept;
  for (const auto& candidate : candidates) {
    if (!nat64Candidates_.contains(candidate) &&
        std::find(kept.begin(), kept.end(), candidate) == kept.end()) {
      kept.push_back(candidate);
    }
  }
  if (kept.empty()) return;
  nat64Candidates_.insert(kept.begin(), kept.end());
  log("network changed: adding " + std::to_string(kept.size()) + " NAT64 candidates");
  for (const auto& candidate : kept) pc_->addIceCandidate(candidate, 0, "0");
}

}  // namespace orvek

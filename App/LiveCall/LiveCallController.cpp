/*
 * Runs one voice call at a time through idle, connecting and live, and publishes its state as
 * observed values. start makes a transport and launches connectCall, which looks up the account
 * and lets the transport negotiate; the transport calls back into exchangeOffer, which trades the
 * offer for the agent's answer and starts the relay. Transport events then pass through
 * handleEvent, which updates the transcript or error and forwards the raw bytes to the relay,
 * while the relay acts on the call through the host functions. hangUp, failCall, a transport close
 * and the loss timeout end in reset, which advances callID_ so that late work can recognise itself
 * as outdated. Since reset also clears error, an ending that has a message sets it afterwards.
 */
#include "App/LiveCall/LiveCallController.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "App/LiveCall/APILiveCallLink.h"
#include "App/LiveCall/WebRTCLiveTransport.h"
#include "App/Networking/API/APIClient.h"
#include "App/SignIn/AccountServices.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "AppCore/LiveAudio.h"
#include "DrevanKit/APIError.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/ErrorText.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Scheduler.h"
#include "Platform/Failure.h"
#include "Platform/Cancellation.h"
#include "Platform/Logging.h"

namespace orvek {

namespace {

using Weak = std::weak_ptr<LiveCallController>;

// Whole milliseconds of a wire number, or "invalid" for one that is not a finite int64.
std::string wholeMs(double value) {
  // The bounds lie just inside the int64 range (about 9.22e18), because casting a double outside
  // it is undefined behaviour. The cast drops the fraction, so 300.7 gives "300".
  if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) return "invalid";
  return std::to_string(static_cast<std::int64_t>(value));
}

// A fragment from 300 to 5300 gives "300-5300ms"; if its end is infinite the text is
// "300-invalidms".
std::string times(const LiveTranscriptFragment& fragment) {
  return wholeMs(fragment.startMs) + "-" + wholeMs(fragment.endMs) + "ms";
}

}  // namespace

// Each closure captures its own copy of the service handle, so the Account can be copied into
// coroutines and relay callbacks without referring back to `services`.
LiveCallController::Account LiveCallController::Account::of(const AccountServices& services) {
  Account account;
  account.startSession = [api = services.api](const LiveCallTarget& target, std::string offer,
                                              std::optional<LiveConversationSettings> settings) {
    return api->startLiveSession(target.drevanURL, target.conversationID, std::move(offer), std::move(settings));
  };
  account.makeLink = [api = services.api](const LiveCallTarget& target, const std::string& sessionID) {
    return std::make_shared<APILiveCallLink>(api, target.drevanURL, target.conversationID, sessionID);
  };
  account.hydrate = [engine = services.syncEngine](std::string conversationID,
                                                   std::string vmName) -> QCoro::Task<void> {
    // Without a sync engine or a connected client there is nothing to bring up to date, and the
    // call carries on regardless.
    if (!engine || !engine->client()) co_return;
    try {
      (void)co_await engine->client()->hydrate(std::move(conversationID), std::move(vmName));
    } catch (...) {
      // Cancellation has to travel on to the awaiting task; other failures are logged and
      // swallowed, so a failed hydrate does not disturb the caller.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(platform::Logger("live-call"), "hydrate");
    }
  };
  return account;
}

// Both are checked here because log() and scheduler() dereference them later without a test.
LiveCallController::LiveCallController(Environment environment) : env_(std::move(environment)) {
  if (!env_.log) throw std::invalid_argument("LiveCallController: no call log");
  if (!env_.scheduler) throw std::invalid_argument("LiveCallController: no scheduler");
}

// Stops the work without going through reset, so no observed value changes during destruction.
// Running coroutines hold weak pointers and find the controller gone when they next lock.
LiveCallController::~LiveCallController() {
  connectTask_.cancel();
  connectionLostTimeout_.cancel();
  if (relay_) relay_->stop();
  if (transport_) transport_->close();
}

void LiveCallController::start(LiveCallRequest request) {
  // The old call has to end before any new state is set: its reset would otherwise wipe the new
  // target's transport and phase and advance callID_ past the new call.
  if (phase.get() != Phase::idle) hangUp();
  if (!authorized_) return;
  auto transport = env_.makeTransport ? env_.makeTransport() : WebRTCLiveTransport::create();
  lastRequest_ = request;
  // With callID_ at 4 and a call running, the reset in hangUp makes it 5 and this call becomes 6.
  // Callbacks still carrying 4 no longer match.
  const std::int64_t id = ++callID_;
  target.set(request.target);
  // The message of an earlier failed call survives its reset, and hangUp is skipped when idle, so
  // it is cleared here.
  error.set(std::nullopt);
  env_.log->begin(request.target);
  phase.set(Phase::connecting);
  transcriptExpanded.set(false);
  transport_ = transport;
  // The callbacks must be in place before the task below can start the transport, or early events
  // and log lines would be lost.
  setTransportCallbacks(*transport, id);
  // The strong reference is dropped before connectCall is awaited; holding it would keep the
  // controller alive for as long as the connection takes.
  connectTask_ = platform::TaskHandle<>::startOn(
      platform::mainExecutor(), [weak = weak_from_this(), id, request = std::move(request),
                                 transport](platform::CancellationToken token) -> QCoro::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        self.reset();
        co_await connectCall(weak, id, request, transport, token);
      });
}

// Each callback goes through `current`, which yields the controller only while it exists and still
// runs call `id`. The weak pointer also avoids a cycle, since the controller owns the transport
// that stores these functions.
void LiveCallController::setTransportCallbacks(LiveCallTransport& transport, std::int64_t id) {
  auto current = [weak = weak_from_this(), id]() -> std::shared_ptr<LiveCallController> {
    auto self = weak.lock();
    return self && self->callID_ == id ? self : nullptr;
  };
  transport.onEvent = [current](const LiveInboundEvent& event, const std::string& bytes) {
    if (auto self = current()) self->handleEvent(event, bytes);
  };
  transport.onClosed = [current](std::optional<std::string> reason) {
    if (auto self = current()) self->transportClosed(std::move(reason));
  };
  transport.onConnectionLost = [current](bool lost) {
    if (auto self = current()) self->connectionChanged(lost);
  };
  transport.onLevels = [current](LiveAudioLevels value) {
    if (auto self = current()) self->levels.set(value);
  };
  transport.onRouteChange = [current](const LiveAudioRoute& now, const std::vector<LiveRouteOption>& options) {
    if (auto self = current()) {
      self->log("audio now: " + now.label(), false, false);
      self->route.set(now);
      self->routeOptions.set(options);
    }
  };
  transport.onLog = [current](const std::string& line) {
    if (auto self = current()) self->log(line, true, false);
  };
}

// Static, with a weak pointer, so the coroutine does not own the controller while suspended. After
// each await it locks again and compares `id`, because the call may have been hung up or replaced
// meanwhile.
QCoro::Task<void> LiveCallController::connectCall(Weak weak, std::int64_t id, LiveCallRequest request,
                                                  std::shared_ptr<LiveCallTransport> transport,
                                                  platform::CancellationToken token) {
  std::optional<Account> account;
  {
    auto self = weak.lock();
    if (!self || !self->env_.session) co_return;
    // The lookup is begun while the controller is locked but awaited after the lock is released.
    auto lookup = self->env_.session(request.target.accountID);
    self.reset();
    account = co_await lookup;
  }
  auto self = weak.lock();
  if (!self) co_return;
  // This may come before the generation check because failCall compares the id itself and ignores
  // an outdated call.
  if (!account) {
    self->failCall(id, noSessionText);
    co_return;
  }
  if (self->callID_ != id) co_return;
  if (self->env_.notifications) {
    auto& center = *self->env_.notifications;
    const std::string accountID = request.target.accountID;
    // Removing the account during the call hangs it up; removal of another account is ignored. The
    // observer lives in observers_ and goes with the next reset.
    self->observers_.emplace_back(
        center, center.addObserver(accountWillBeRemovedNotification, nullptr, platform::DeliveryQueue::main,
                                   [weak, id, accountID](const platform::Notification& note) {
                                     const auto* removed = note.value<std::string>("accountID");
                                     if (!removed || *removed != accountID) return;
                                     auto owner = weak.lock();
                                     if (owner && owner->callID_ == id) owner->hangUp();
                                   }));
  }
  // The transport calls this with its local offer and receives the answer's SDP. All captures are
  // copies, so the function does not depend on this coroutine's locals.
  auto exchange = [weak, id, request, account = *account, token](std::string offer) -> QCoro::Task<std::string> {
    return exchangeOffer(weak, id, request, account, token, std::move(offer));
  };
  self.reset();

  // The exception is carried out of the handler so that success and failure both pass the same
  // lock and generation check below.
  std::exception_ptr failure;
  try {
    co_await transport->start(std::move(exchange), token);
  } catch (...) {
    failure = std::current_exception();
  }
  self = weak.lock();
  if (!self) co_return;
  if (!failure) {
    if (self->callID_ == id) {
      self->log("live (session started)", true, false);
      self->phase.set(Phase::live);
      self->startedAt.set(self->scheduler().now());
    } else {
      // The call ended while the transport was starting, so transport_ may be empty or belong to a
      // newer call. The local pointer is the one that has to be closed.
      transport->close();
    }
    co_return;
  }
  // An outdated call fails silently. Hanging up cancels the setup task, and the resulting
  // exception must not appear as an error on the idle controller or on the next call.
  if (self->callID_ != id) co_return;
  self->log("call setup error: " + LiveAudioSetup::describe(failure) + " | " + platform::errorText(failure), true,
            true);
  self->failCall(id, userMessage(failure));
}

// Turns the transport's offer into the agent's answer: creates the conversation if the request
// asks for it, requests the session, then starts the relay. A throw here goes to the transport
// that asked for the exchange.
QCoro::Task<std::string> LiveCallController::exchangeOffer(Weak weak, std::int64_t id, LiveCallRequest request,
                                                           Account account, platform::CancellationToken token,
                                                           std::string offer) {
  // The scheduler outlives the controller, so the answer's timing can be taken even if the call went meanwhile.
  platform::Scheduler* clock = nullptr;
  if (auto self = weak.lock()) clock = &self->scheduler();
  if (!clock) throw LiveCallTransportError("Cancelled");
  LiveCallTarget callTarget = request.target;
  // A request with `prepare` has no final conversation yet. The new id goes into the target before
  // the session is requested, and lastRequest_ is stored without `prepare`, so starting it again
  // reuses this conversation instead of creating another.
  if (request.prepare) {
    const std::string conversationID = co_await request.prepare();
    auto self = weak.lock();
    if (!self || self->callID_ != id) throw LiveCallTransportError("Cancelled");
    callTarget.conversationID = conversationID;
    self->target.set(callTarget);
    self->lastRequest_ = LiveCallRequest{callTarget, request.settings, {}};
    self->log("draft " + conversationID + " created for the call", true, false);
  }
  // Last chance to stop before the agent is asked to open a session.
  token.throwIfCancelled();
  const auto asked = clock->now();
  if (auto self = weak.lock()) {
    self->log("offer ready (" + std::to_string(offer.size()) + " bytes); asking Drevan for a session", true, false);
  }
  const LiveSessionAnswer answer = co_await account.startSession(callTarget, offer, request.settings);
  auto self = weak.lock();
  if (self) {
    // Only the fixed text and the seconds go through the buffer; the session id is appended as a
    // string, so its length cannot overflow or truncate the line. An answer after 1.26 s reads
    // "1.3s".
    char line[256];
    std::snprintf(line, sizeof line, "live-session answered in %.1fs (session ",
                  platform::toSeconds(clock->now() - asked));
    self->log(line + answer.session.id + ")", true, false);
  }
  // The relay is running before the answer is returned, so it is in place when the transport
  // completes the connection and events begin to arrive. An outdated call gets no relay, which
  // keeps it from replacing the current call's.
  if (self && self->callID_ == id && account.makeLink) {
    auto relay = LiveCallRelay::create(account.makeLink(callTarget, answer.session.id), self->relayHost(id, account));
    self->relay_ = relay;
    relay->start();
  }
  co_return answer.transport.sdp;
}

// The host functions hold the controller weakly, because the controller owns the relay that stores
// them.
LiveCallRelay::Host LiveCallController::relayHost(std::int64_t id, Account account) {
  LiveCallRelay::Host host;
  Weak weak = weak_from_this();
  host.send = [weak](const std::string& bytes) {
    auto self = weak.lock();
    if (!self) return;
    // A vanished controller is ignored quietly, but a missing transport throws, so the relay
    // learns that its bytes were not sent.
    if (!self->transport_) throw LiveCallTransportError("Live session is not connected");
    self->transport_->send(bytes);
  };
  host.setError = [weak](std::optional<std::string> message) {
    auto self = weak.lock();
    if (!self) return;
    if (message) self->log("error: " + *message, true, true);
    self->error.set(std::move(message));
  };
  host.setHandingOff = [weak, id, hydrate = account.hydrate](bool flag) {
    auto self = weak.lock();
    if (!self || self->callID_ != id) return;
    const bool was = self->isHandingOff.get();
    self->isHandingOff.set(flag);
    // Hydration runs on the change from true to false only: true, true, false triggers it once,
    // and a first false not at all. reset clears isHandingOff directly, so ending a call in the
    // middle of a hand-off does not trigger it.
    if (was && !flag && hydrate && self->target.get()) {
      const auto callTarget = *self->target.get();
      // The task works on copies of the target and the function, so it does not need the
      // controller or an unchanged target.
      platform::TaskHandle<>::startOn(platform::mainExecutor(), [hydrate, callTarget]() -> QCoro::Task<void> {
        try {
          co_await hydrate(callTarget.conversationID, callTarget.vmName);
        } catch (...) {
          platform::rethrowIfCancelled();
          platform::logCaughtFailure(platform::Logger("live-call"), "hydrateAfterCall");
        }
      });
    }
  };
  host.endCall = [weak, id](const std::string& message) {
    auto self = weak.lock();
    if (!self || self->callID_ != id) return;
    self->hangUp();
    // Set after hangUp, whose reset clears error.
    self->error.set(message);
  };
  host.log = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->log(text, true, false);
  };
  host.pause = [](platform::Duration duration) -> QCoro::Task<void> { co_await platform::sleep(duration); };
  return host;
}

// Updates the local state for one event, then passes it on. Transcript text is logged with the
// remote flag off; keep it so when adding log lines that contain speech.
void LiveCallController::handleEvent(const LiveInboundEvent& event, const std::string& bytes) {
  using Ev = LiveInboundEvent;
  if (const auto* input = std::get_if<Ev::InputTranscript>(&event.value)) {
    log("user " + times(input->fragment) + " | " + input->fragment.text, false, false);
    appendTranscript(input->fragment.text, true);
  } else if (const auto* output = std::get_if<Ev::OutputTranscript>(&event.value)) {
    log("live " + times(output->fragment) + " | " + output->fragment.text, false, false);
    // status() reads this time to keep showing speech for a short while after the last fragment.
    lastLiveSpeech.set(scheduler().now());
    appendTranscript(output->fragment.text, false);
  } else if (const auto* delegation = std::get_if<Ev::Delegation>(&event.value)) {
    // A delegation is only logged here; the relay receives it through the forward below. For id
    // "fixture-delegation-1", target "client" and offset 8000 the line ends in "target=client
    // offset=8000ms".
    log("event delegation.created " + delegation->id + " target=" + delegation->target.value_or("nil") +
            " offset=" + (delegation->offsetMs ? wholeMs(*delegation->offsetMs) + "ms" : std::string("invalid")),
        true, false);
  } else if (const auto* failure = std::get_if<Ev::Error>(&event.value)) {
    log("event error: " + failure->message, true, true);
    // An error event shows its message but leaves the phase alone, so the call goes on.
    error.set(failure->message);
  } else if (const auto* other = std::get_if<Ev::Other>(&event.value)) {
    log("event " + other->type, false, false);
  } else if (std::holds_alternative<Ev::Started>(event.value)) {
    log("event session.started", true, false);
  } else if (std::holds_alternative<Ev::Closed>(event.value)) {
    log("event session.closed", true, false);
  }
  // The original bytes are forwarded for events of any kind, including those handled above. Before
  // the session answer and after a reset there is no relay, and the event stops here.
  if (relay_) relay_->forward(bytes);
}

void LiveCallController::appendTranscript(const std::string& text, bool fromUser) {
  // An empty fragment from the current speaker changes nothing, so observers are not woken. One
  // from the other speaker still opens a new turn.
  if (text.empty() && !transcript.get().empty() && transcript.get().back().fromUser == fromUser) return;
  transcript.mutate([&](std::vector<LiveTranscriptTurn>& turns) {
    if (!turns.empty() && turns.back().fromUser == fromUser) {
      turns.back().text += text;
      return;
    }
    // Ids continue from the last turn rather than from the count, so trimming does not cause
    // reuse. Adding turn 61 drops turn 1 and leaves ids 2 to 61; the next turn gets 62.
    const std::int64_t next = turns.empty() ? 1 : turns.back().id + 1;
    turns.push_back(LiveTranscriptTurn{next, fromUser, text});
    if (turns.size() > maxTurns) turns.erase(turns.begin(), turns.begin() + static_cast<long>(turns.size() - maxTurns));
  });
}

void LiveCallController::transportClosed(std::optional<std::string> reason) {
  // Before the call is live, a failure arrives as an exception from the transport's start and is
  // handled in connectCall, so a close reported then is ignored.
  if (phase.get() != Phase::live) return;
  log("session ended by Live/transport: " + reason.value_or("closed"), true, reason.has_value());
  reset();
  // Without a reason this leaves error empty, so a normal end shows no message.
  error.set(std::move(reason));
}

void LiveCallController::connectionChanged(bool lost) {
  log(lost ? "connection lost" : "connection back", true, false);
  connectionLost.set(lost);
  if (!lost) {
    connectionLostTimeout_.cancel();
    connectionLostTimeout_ = {};
    return;
  }
  // A repeated loss report does not extend the grace period: lost at 0 s and reported again at 20
  // s, the call still ends at 30 s. If the connection returns at 10 s and drops at 20 s, a fresh
  // timer runs until 50 s.
  if (connectionLostTimeout_.isValid() && !connectionLostTimeout_.isFinished()) return;
  const std::int64_t id = callID_;
  connectionLostTimeout_ = platform::TaskHandle<>::startOn(
      platform::mainExecutor(), [weak = weak_from_this(), id](platform::CancellationToken token) -> QCoro::Task<void> {
        co_await platform::sleep(platform::seconds(graceSeconds), token);
        auto self = weak.lock();
        // The connection may have returned, or the call ended, during the sleep, so everything is
        // checked again before hanging up.
        if (!self || token.isCancelled() || self->callID_ != id || !self->connectionLost.get()) co_return;
        self->log("connection didn't come back", true, true);
        self->hangUp();
        self->error.set(std::string(lostConnectionText));
      });
}

void LiveCallController::hangUp() {
  // Returning early when idle also keeps the message of a failed call on screen, since reset would
  // clear it.
  if (phase.get() == Phase::idle) return;
  log("hung up", true, false);
  connectTask_.cancel();
  // reset closes the same transport again, so a transport's close has to tolerate being called
  // twice.
  if (transport_) transport_->close();
  reset();
}

void LiveCallController::failCall(std::int64_t id, const std::string& message) {
  // Drops the failure of a call that has already been replaced or ended; otherwise it would tear
  // down the current one.
  if (id != callID_) return;
  log("call failed: " + message, true, true);
  reset();
  error.set(message);
}

void LiveCallController::reset() {
  // Advanced first, so that callbacks set off by stopping the relay or closing the transport below
  // already count as outdated.
  ++callID_;
  connectTask_ = {};
  // Moving the pointer into a local empties the member before stop() runs, so a call back into the
  // controller finds no relay. The transport is handled the same way.
  if (auto relay = std::move(relay_)) relay->stop();
  // Closing, not only releasing: a dropped transport must let go of its pipeline and microphone.
  if (auto transport = std::move(transport_)) transport->close();
  observers_.clear();
  phase.set(Phase::idle);
  startedAt.set(std::nullopt);
  muted.set(false);
  routeOptions.set({});
  route.set(LiveAudioRoute::speaker());
  levels.set(LiveAudioLevels{});
  transcript.set({});
  isHandingOff.set(false);
  connectionLost.set(false);
  connectionLostTimeout_.cancel();
  connectionLostTimeout_ = {};
  interrupted.set(false);
  lastLiveSpeech.set(std::nullopt);
  // target is left in place on purpose of the views: with an error set afterwards, showsPill and
  // isChatVisible still need to know which chat the failed call belonged to.
  error.set(std::nullopt);
}

// The first match wins, so the order is the priority. A muted user still sees "speaking" while the
// agent's output level is 0.05, and "muted" only once the agent is quiet.
LiveCallController::Status LiveCallController::status() const {
  if (phase.get() == Phase::connecting) return Status::connecting;
  if (connectionLost.get()) return Status::reconnecting;
  if (interrupted.get()) return Status::interrupted;
  if (isHandingOff.get()) return Status::working;
  if (levels.get().output > 0.02) return Status::speaking;
  // Transcript fragments also count as speech for 1.2 s, which bridges moments when the output
  // level is at or below 0.02.
  if (const auto& spoke = lastLiveSpeech.get();
      spoke && platform::toSeconds(scheduler().now() - *spoke) < 1.2) {
    return Status::speaking;
  }
  if (muted.get()) return Status::muted;
  return Status::listening;
}

// No conversation id is treated as an empty one, so it matches a call whose conversation has not
// been created yet.
bool LiveCallController::isInCall(const std::string& vmName, const std::optional<std::string>& conversationID) const {
  const auto& current = target.get();
  return phase.get() != Phase::idle && current && current->vmName == vmName &&
         current->conversationID == conversationID.value_or("");
}

bool LiveCallController::isInCall(const std::string& vmName) const {
  const auto& current = target.get();
  return phase.get() != Phase::idle && current && current->vmName == vmName;
}

bool LiveCallController::isChatVisible() const {
  const auto& chat = visibleChat.get();
  const auto& current = target.get();
  // A failed call counts too: its phase is idle, but its error still belongs to the chat on
  // screen.
  return chat && current && (phase.get() != Phase::idle || error.get()) && current->vmName == chat->vmName &&
         current->conversationID == chat->conversationID;
}

bool LiveCallController::showsPill() const {
  return (phase.get() != Phase::idle || error.get()) && target.get() && !isChatVisible();
}

bool LiveCallController::isSupported(const std::optional<std::string>& agentURL) const {
  if (!agentURL) return false;
  const auto& known = support.get();
  const auto it = known.find(*agentURL);
  // An agent not probed yet and one that answered no both read as unsupported.
  return it != known.end() && it->second;
}

void LiveCallController::probeSupport(const std::shared_ptr<APIClient>& api, const std::string& agentURL) {
  probeSupport(agentURL, [api, agentURL]() -> QCoro::Task<std::optional<std::vector<std::string>>> {
    const auto version = co_await api->fetchAgentVersion(agentURL);
    co_return version.capabilities;
  });
}

void LiveCallController::probeSupport(
    const std::string& agentURL,
    std::function<QCoro::Task<std::optional<std::vector<std::string>>>()> fetchCapabilities) {
  // A stored "no" also counts as known, so an agent that has answered is not asked again.
  // `probing` keeps two views from asking at the same time.
  if (support.get().contains(agentURL) || probing.get().contains(agentURL)) return;
  auto inFlight = probing.get();
  inFlight.insert(agentURL);
  probing.set(std::move(inFlight));
  platform::TaskHandle<>::startOn(platform::mainExecutor(), [weak = weak_from_this(), agentURL,
                                                             fetch = std::move(fetchCapabilities)]() -> QCoro::Task<void> {
    // The outer optional says whether the fetch finished, the inner one whether the agent listed
    // capabilities. A failed fetch stores nothing and can be tried again; an answer without a list
    // stores false.
    std::optional<std::optional<std::vector<std::string>>> answer;
    try {
      answer = co_await fetch();
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(platform::Logger("live-call"), "fetchLiveCallCapabilities");
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (answer) {
      const auto& list = *answer;
      // Read afresh after the await, because probes of other agents may have changed the map
      // meanwhile.
      auto known = self->support.get();
      known[agentURL] = list && std::find(list->begin(), list->end(), "live-call-events") != list->end();
      self->support.set(std::move(known));
    }
    auto inFlight = self->probing.get();
    inFlight.erase(agentURL);
    self->probing.set(std::move(inFlight));
  });
}

void LiveCallController::toggleMute() {
  if (phase.get() == Phase::live) setMuted(!muted.get());
}

void LiveCallController::setMuted(bool flag) {
  if (!transport_) return;
  muted.set(flag);
  log(flag ? "muted" : "unmuted", false, false);
  // The transport is muted by the user's choice or by an interruption, while `muted` keeps the
  // user's choice alone. Unmuting during an interruption therefore sets `muted` to false but
  // leaves the microphone off.
  transport_->setMuted(flag || interrupted.get());
}

void LiveCallController::openCall() {
  const auto& current = target.get();
  if (!current) return;
  const bool inDetail = detailVM.get() && *detailVM.get() == current->vmName;
  // A call without a conversation id can be shown only by the detail view already open on its VM;
  // there is no conversation to open elsewhere.
  if (current->conversationID.empty() && !inDetail) return;
  if (!env_.notifications) return;
  env_.notifications->post(inDetail ? selectInDetailNotification : openRequestNotification, nullptr,
                           {{"target", *current}});
}

void LiveCallController::updateTitle(const std::string& vmName, const std::string& conversationID,
                                     const std::string& title) {
  auto current = target.get();
  // An empty or unchanged title, or one for another conversation, returns before target is set, so
  // observers are not notified for nothing.
  if (title.empty() || !current || current->vmName != vmName || current->conversationID != conversationID ||
      current->title == title) {
    return;
  }
  current->title = title;
  target.set(std::move(current));
}

// Rethrows the stored exception to choose the text by type. Transport errors are shown word for
// word, so their messages must be fit for the user.
std::string LiveCallController::userMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const LiveCallTransportError& e) {
    return e.what();
  } catch (const DrevanKit::APIError&) {
    return platform::errorText(error);
  } catch (const platform::UrlError&) {
    return platform::errorText(error);
  } catch (const LiveAudioDomainError& e) {
    // An error from another domain leaves the handler without returning and gets the general
    // sentence at the end.
    if (LiveAudioDomainError::isAudioDomain(e.domain())) return std::string(LiveAudioSetup::userMessage);
  } catch (...) {
    // Any other failure gets the general sentence below.
  }
  return "The call couldn't start. Try again.";
}

}  // namespace orvek

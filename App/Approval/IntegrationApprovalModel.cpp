/*
 * Carries one approval request from loading to approved, denied or failed, and keeps a bounded
 * store of such models. load() fills the phase; perform() wraps approve(), approveWithPasskey()
 * and deny(), and turns their exceptions into either a failed phase or a message beside the still
 * usable request. After a wait, load(), refresh() and perform() check that the model's task scope
 * is still active before touching members. A timer from watchApprovalExpiry() can end a request
 * that nobody has answered.
 */
#include "App/Approval/IntegrationApprovalModel.h"

#include "App/Networking/RemoteLog.h"
#include "Platform/Failure.h"
#include "Platform/Cancellation.h"
#include "Platform/Logging.h"

namespace orvek {

namespace {

constexpr const char* kUnreachable = "Couldn't reach Orvek. Try again.";
constexpr const char* kPasskeyHere = "Couldn't use your passkey here.";

bool isIn(const IntegrationApprovalError& e, std::initializer_list<IntegrationApprovalError::Kind> kinds) {
  for (auto k : kinds) {
    if (e.kind() == k) return true;
  }
  return false;
}

}  // namespace

IntegrationApprovalModel::IntegrationApprovalModel(IntegrationApprovalPush push, IntegrationApprovalEnvironment env)
    : push_(std::move(push)), env_(std::move(env)) {
  // An expiry equal to the present moment already counts as past. Without an expiry or a scheduler
  // the check is skipped and the phase keeps its initial value.
  if (const auto expiry = push_.tokenExpiry(); expiry && env_.scheduler && *expiry <= env_.scheduler->nowWall()) {
    phase.setAlways(IntegrationApprovalPhase::failed(IntegrationApprovalError::linkExpired()));
  }
}

void IntegrationApprovalModel::log(std::string message, std::map<std::string, std::string> attrs) const {
  // A log function in the environment replaces the remote log entirely; a message goes to one or
  // the other.
  if (env_.log) {
    env_.log(std::move(message), std::move(attrs));
  } else {
    RemoteLog::info(std::move(message), attrs.empty() ? std::nullopt : std::optional(std::move(attrs)));
  }
}

std::string IntegrationApprovalModel::sourceName(IntegrationApprovalPush::Source source) {
  switch (source) {
    case IntegrationApprovalPush::Source::request: return "request";
    case IntegrationApprovalPush::Source::relayed: return "relayed";
    case IntegrationApprovalPush::Source::link: return "link";
  }
  // Reached if the value matches none of the cases; without it the function would end without
  // returning a string.
  return "link";
}

// Picks a duration the server offers: the preferred one, then the server's default, then the first
// listed. With "1h" and "8h" offered, preferred "24h" and default "8h" give "8h"; were the default
// "2d", the answer would be "1h". An empty list gives an empty string.
std::string IntegrationApprovalModel::chooseDuration(const IntegrationApprovalInfo& info,
                                                     const std::optional<std::string>& preferred) {
  auto listed = [&](const std::string& value) {
    for (const auto& d : info.durations) {
      if (d.value == value) return true;
    }
    return false;
  };
  if (preferred && listed(*preferred)) return *preferred;
  if (listed(info.defaultDuration)) return info.defaultDuration;
  return info.durations.empty() ? std::string() : info.durations.front().value;
}

QCoro::Task<void> IntegrationApprovalModel::load(bool startPasskey, std::optional<std::string> preferredDuration) {
  (void)startPasskey;  // a load never starts the passkey prompt by itself
  // Numbers this load. If a second load starts while the first is waiting, generation_ moves from
  // 1 to 2 and the first drops its result.
  const std::uint64_t generation = ++generation_;
  const auto scope = tasks_.ref();
  actionError.set(std::nullopt);
  offerBrowser.set(false);
  phase.setAlways(IntegrationApprovalPhase{.kind = IntegrationApprovalPhase::Kind::loading});
  // The outcome is gathered in locals and applied in one place after the checks, so a load that
  // was overtaken changes nothing the newer one has set.
  std::optional<IntegrationApprovalPhase> outcome;
  std::optional<std::string> chosen;
  bool cancelled = false;
  try {
    auto approver = co_await IntegrationApprovalResolver::approver(push_, env_.accounts, env_.net);
    chosen = chooseDuration(approver.info, preferredDuration);
    outcome = IntegrationApprovalPhase{.kind = IntegrationApprovalPhase::Kind::ready, .approver = std::move(approver)};
  } catch (const IntegrationApprovalError& e) {
    outcome = IntegrationApprovalPhase::failed(e);
  } catch (const platform::CancellationError&) {
    cancelled = true;
  } catch (const platform::UrlError& e) {
    // Cancellation can also arrive as a transport error, and must not be shown as an unreachable
    // server.
    if (e.code() == platform::UrlErrorCode::cancelled) cancelled = true;
    else outcome = IntegrationApprovalPhase::failed(IntegrationApprovalError::other(kUnreachable));
  } catch (const std::exception&) {
    outcome = IntegrationApprovalPhase::failed(IntegrationApprovalError::other(kUnreachable));
  }
  // The scope is asked first because generation_ is a member and may be read only while the model
  // is active.
  if (!scope.isActive() || generation != generation_) co_return;  // a newer load owns the phase
  if (cancelled) {
    // A cancelled load goes back to a default phase instead of showing an error.
    phase.setAlways(IntegrationApprovalPhase{});
    co_return;
  }
  // Set before the phase, so whoever reacts to ready already finds a duration that belongs to the
  // new details.
  if (chosen) duration.set(*chosen);
  phase.setAlways(std::move(*outcome));
}

void IntegrationApprovalModel::loadIfNeeded() {
  const auto& p = phase.peek();
  // Retries failures that may pass, such as no connection or a signed-out account; other failures
  // stay as shown. Reading p.error relies on a failed phase carrying its error.
  const bool retry = p.is(IntegrationApprovalPhase::Kind::idle) ||
                     (p.is(IntegrationApprovalPhase::Kind::failed) &&
                      isIn(*p.error, {IntegrationApprovalError::Kind::other, IntegrationApprovalError::Kind::signedOut}));
  if (!retry) return;
  // Set before the task starts, so a second call arriving in between sees loading and does not
  // start another load.
  phase.setAlways(IntegrationApprovalPhase{.kind = IntegrationApprovalPhase::Kind::loading});
  tasks_.start([this]() -> QCoro::Task<> { co_await load(); });
}

QCoro::Task<void> IntegrationApprovalModel::refresh() {
  if (!phase.peek().is(IntegrationApprovalPhase::Kind::ready) || working.peek()) co_return;
  // Reads the number without raising it: a load overtakes a refresh, but a refresh does not
  // overtake a load.
  const std::uint64_t generation = generation_;
  const auto scope = tasks_.ref();
  try {
    auto approver = co_await IntegrationApprovalResolver::approver(push_, env_.accounts, env_.net);
    if (!scope.isActive() || generation != generation_) co_return;
    // Asked again because an action may have started or finished during the wait. Without this, a
    // late refresh could put ready over approved.
    if (!phase.peek().is(IntegrationApprovalPhase::Kind::ready) || working.peek()) co_return;
    phase.setAlways(IntegrationApprovalPhase{.kind = IntegrationApprovalPhase::Kind::ready, .approver = std::move(approver)});
  } catch (...) {
    // a refresh that fails leaves what is shown
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(platform::Logger("approval"), "refreshIntegrationApprover");
  }
}

// Leaves a running action and a finished phase alone, so a request approved just in time is not
// reported as expired by a late timer.
void IntegrationApprovalModel::expire() {
  const auto& p = phase.peek();
  if (working.peek() || p.is(IntegrationApprovalPhase::Kind::approved) || p.is(IntegrationApprovalPhase::Kind::denied) ||
      p.is(IntegrationApprovalPhase::Kind::failed)) {
    return;
  }
  phase.setAlways(IntegrationApprovalPhase::failed(IntegrationApprovalError::linkExpired()));
}

QCoro::Task<void> IntegrationApprovalModel::perform(std::string label, Action action) {
  const auto& current = phase.peek();
  if (!current.is(IntegrationApprovalPhase::Kind::ready) || !current.approver) co_return;
  // A copy, because the action replaces the phase while it runs. approve() still reads
  // approver.info after its call, and a reference into the old phase would dangle.
  const Approver approver = *current.approver;
  const auto scope = tasks_.ref();
  // Set before the first wait; from here on refresh() and expire() hold back.
  working.set(label);
  actionError.set(std::nullopt);
  std::optional<std::string> failureText;
  std::optional<IntegrationApprovalError> failure;
  bool succeeded = false;
  try {
    co_await action(approver);
    succeeded = true;
  } catch (const platform::CancellationError&) {
  } catch (const PasskeyFailure& f) {
    // A prompt the user cancelled ends quietly, without an error text.
    if (f.kind() != PasskeyFailure::Kind::canceled) failureText = kUnreachable;
  } catch (const platform::UrlError& e) {
    if (e.code() != platform::UrlErrorCode::cancelled) failureText = kUnreachable;
  } catch (const IntegrationApprovalError& e) {
    // These kinds end the request and replace the phase. Other errors leave it ready with a
    // message, so the user can try again.
    if (isIn(e, {IntegrationApprovalError::Kind::notFound, IntegrationApprovalError::Kind::expired,
                 IntegrationApprovalError::Kind::signedOut})) {
      failure = e;
    } else {
      failureText = e.message();
    }
  } catch (const std::exception&) {
    failureText = kUnreachable;
  }
  if (!scope.isActive()) co_return;
  if (succeeded) log("integration approval: " + label + " in app", {{"source", sourceName(push_.source)}});
  if (failure) phase.setAlways(IntegrationApprovalPhase::failed(std::move(*failure)));
  if (failureText) actionError.set(std::move(failureText));
  // Cleared last, so whoever sees the work end also finds the final phase and message.
  working.set(std::nullopt);
}

QCoro::Task<void> IntegrationApprovalModel::approve(const Approver& approver) {
  const std::string chosen = duration.peek();
  IntegrationApprovalClient::Form form;
  form.emplace_back("duration", chosen);
  const auto answer = co_await approver.client.post("approve", push_.token, std::move(form));
  // The server has accepted by this point, so an answer with an unreadable expiry still counts as
  // approved, just without an end time.
  phase.setAlways(IntegrationApprovalPhase{.kind = IntegrationApprovalPhase::Kind::approved,
                                           .info = approver.info,
                                           .until = IntegrationApprovalClient::approvedUntil(answer)});
}

// Three steps in fixed order: fetch the options, have the passkey sign them, send the signed
// result. The server has approved once the last one returns.
QCoro::Task<void> IntegrationApprovalModel::approveWithPasskey(const Approver& approver) {
  const std::string chosen = duration.peek();
  auto options = co_await approver.client.passkeyStart(push_.token, chosen);
  std::optional<PasskeyAssertion> assertion;
  std::optional<std::string> promptFailure;
  try {
    // Missing passkey support takes the same path as a failed prompt, so the browser is offered in
    // both cases.
    if (!env_.passkeys) throw PasskeyFailure::failed("no passkey support");
    assertion = co_await env_.passkeys->assertion(std::move(options), tasks_.token());
  } catch (const PasskeyFailure& f) {
    // Turned into a cancellation, which perform() swallows; the request stays ready with no
    // message.
    if (f.kind() == PasskeyFailure::Kind::canceled) throw platform::CancellationError();
    promptFailure = f.text();
  }
  if (promptFailure) {
    log("integration approval: passkey prompt failed: " + *promptFailure);
    offerBrowser.set(true);
    // perform() shows this kind as a message and keeps the request ready, so the offer to use the
    // browser appears beside it.
    throw IntegrationApprovalError::other(kPasskeyHere);
  }
  // The assertion is present here, since the failing paths above have all thrown. The body is
  // JSON, so this calls send() directly instead of the form-encoding post().
  const auto answer = co_await approver.client.send(
      "passkey/finish", push_.token, IntegrationApprovalClient::Body{assertion->jsonData(), "application/json"});
  phase.setAlways(IntegrationApprovalPhase{.kind = IntegrationApprovalPhase::Kind::approved,
                                           .info = approver.info,
                                           .until = IntegrationApprovalClient::approvedUntil(answer)});
}

QCoro::Task<void> IntegrationApprovalModel::deny(const Approver& approver) {
  // The empty form still matters: a body that is present, though without bytes, makes send() use
  // POST.
  co_await approver.client.post("deny", push_.token, IntegrationApprovalClient::Form());
  phase.setAlways(IntegrationApprovalPhase{.kind = IntegrationApprovalPhase::Kind::denied, .info = approver.info});
}

// Returns an empty timer if the request has no expiry or is already approved or denied.
platform::ScopedTimer watchApprovalExpiry(const std::shared_ptr<IntegrationApprovalModel>& model,
                                          platform::Scheduler& scheduler) {
  const auto expiry = model->push().tokenExpiry();
  const auto kind = model->phase.peek().kind;
  if (!expiry || kind == IntegrationApprovalPhase::Kind::approved || kind == IntegrationApprovalPhase::Kind::denied) {
    return {};
  }
  // Counted on the wall clock: an expiry at 1000 seen at 940 leaves 60 seconds. For a moment
  // already past the value is zero or negative.
  const double left = expiry->unixSeconds() - scheduler.nowWall().unixSeconds();
  // Held weakly so the timer does not keep the model alive. A strong pointer would also raise the
  // use count and stop prune() from dropping the model.
  std::weak_ptr<IntegrationApprovalModel> weak = model;
  return scheduler.schedule(platform::seconds(left), platform::mainExecutor(), [weak] {
    if (auto m = weak.lock()) m->expire();
  });
}

IntegrationApprovalModels::IntegrationApprovalModels(IntegrationApprovalEnvironment env, std::size_t bound)
    : env_(std::move(env)), bound_(bound) {}

// The account is part of the key, so the same push seen under another account gets a model of its
// own. If no account can be resolved the id stays empty and the key ends in "|".
std::string IntegrationApprovalModels::key(const IntegrationApprovalPush& push, const ApprovalAccountSource& accounts) {
  std::string id;
  try {
    id = IntegrationApprovalResolver::account(push, accounts.accounts(), accounts.activeID()).id;
  } catch (const IntegrationApprovalError&) {
  }
  return push.token + "|" + id;
}

std::shared_ptr<IntegrationApprovalModel> IntegrationApprovalModels::model(const IntegrationApprovalPush& push) {
  const std::string k = key(push, *env_.accounts);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == k) {
      // Moves the entry to the front without copying it, which keeps the list ordered by last use,
      // newest first.
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().second;
    }
  }
  auto made = std::make_shared<IntegrationApprovalModel>(push, env_);
  entries_.emplace_front(k, made);
  // made still holds the new model here, so its use count is 2 and it survives even with a bound
  // of 0.
  prune();
  return made;
}

// Walks from the least recently used end and drops models that nobody but this list holds. With
// bound 2 and entries C, B, A, where A is on screen, A is passed over and B goes. If all are in
// use, the list stays above its bound until a later call.
void IntegrationApprovalModels::prune() {
  auto it = entries_.end();
  while (entries_.size() > bound_ && it != entries_.begin()) {
    --it;
    // erase() returns the entry after the removed one, so the next step back lands on the entry
    // before it and none is skipped.
    if (it->second.use_count() == 1) it = entries_.erase(it);
  }
}

}  // namespace orvek

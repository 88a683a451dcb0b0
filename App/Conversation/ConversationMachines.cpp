/*
 * Caches the workspace records of agent hosts and answers from them which machine serves a
 * conversation and whether it is ready. A refresh notes the conversation's host, then skips, joins
 * or starts a fetch. The fetch hands its records to store, or on failure just marks the host as
 * answered. Both ways end by telling the answer observers, once the state they may ask about is in
 * place. The lookups read what is stored and start no fetch, so a caller has to refresh first.
 */
#include "App/Conversation/ConversationMachines.h"

#include <algorithm>

#include "App/Networking/API/APIClient.h"
#include "App/Conversation/ConversationLog.h"
#include "Platform/Scheduler.h"
#include "Platform/Failure.h"
#include "Platform/Cancellation.h"
#include "Platform/Logging.h"

namespace orvek {

ConversationMachines::ConversationMachines(platform::Scheduler& clock) : clock_(clock) {}
ConversationMachines::~ConversationMachines() = default;

// A record whose replaced is true is passed over; one with false or with no value can match, and
// runsTerminals then tells these two apart. For example, three records for c1 with replaced true,
// false and absent give the second, with runsTerminals true.
std::optional<ConversationMachine> ConversationMachines::machineIn(const std::vector<ConversationVMRecord>& records,
                                                                   const std::optional<std::string>& conversationID) {
  if (!conversationID || conversationID->empty() || records.empty()) return std::nullopt;
  const auto found = std::find_if(records.begin(), records.end(), [&](const ConversationVMRecord& r) {
    return r.conversationID == *conversationID && r.replaced != true;
  });
  if (found == records.end()) return std::nullopt;
  return ConversationMachine{*conversationID, found->vmName,          found->dir,
                             found->httpsURL, found->status == "ready", found->replaced.has_value()};
}

std::optional<ConversationMachine> ConversationMachines::machine(
    const std::optional<std::string>& agentURL, const std::optional<std::string>& conversationID) const {
  if (!agentURL) return std::nullopt;
  const auto& all = vmsByDrevan.get();
  const auto it = all.find(*agentURL);
  if (it == all.end()) return machineIn({}, conversationID);
  return machineIn(it->second, conversationID);
}

// Asks machineIn once per host, so a host is judged by its first unreplaced record alone. If that
// one is not ready, the search moves on to the next host.
bool ConversationMachines::hasReadyMachine(const std::optional<std::string>& conversationID) const {
  if (!conversationID || conversationID->empty()) return false;
  for (const auto& [url, records] : vmsByDrevan.get()) {
    const auto chosen = machineIn(records, conversationID);
    if (chosen && chosen->isReady && chosen->runsTerminals) return true;
  }
  return false;
}

// The order matters: a ready machine on some host gives true even when the mapped host has
// answered without one. With no mapping there is no host whose answer could settle a no, so the
// result stays empty.
std::optional<bool> ConversationMachines::isReady(const std::optional<std::string>& conversationID) const {
  if (!conversationID || conversationID->empty()) return std::nullopt;
  if (hasReadyMachine(conversationID)) return true;
  const auto host = drevanOfConversation_.find(*conversationID);
  if (host != drevanOfConversation_.end() && answered.get().contains(host->second)) return false;
  return std::nullopt;
}

std::optional<std::string> ConversationMachines::drevanOfConversation(const std::string& conversationID) const {
  const auto it = drevanOfConversation_.find(conversationID);
  if (it == drevanOfConversation_.end()) return std::nullopt;
  return it->second;
}

QCoro::Task<void> ConversationMachines::refresh(std::shared_ptr<const APIClient> api, std::string drevanURL,
                                                std::optional<std::string> conversationID, bool force) {
  // Noted before the freshness check, so that a refresh which is skipped or joins a running fetch
  // still tells isReady which host to go by. A later refresh with another host replaces the
  // mapping.
  if (conversationID && !conversationID->empty()) drevanOfConversation_[*conversationID] = drevanURL;
  if (!force) {
    // An answer 19.9 seconds old is kept; one exactly 20 seconds old is fetched again. A failed
    // fetch does not renew this time, so it does not hold back the next refresh.
    const auto last = fetchedAt_.find(drevanURL);
    if (last != fetchedAt_.end() &&
        platform::toSeconds(clock_.now() - last->second) < kFreshSeconds) {
      co_return;
    }
  }
  if (const auto running = inFlight_.find(drevanURL); running != inFlight_.end()) {
    // The handle is copied because the refresh that started the fetch erases the map entry, which
    // would invalidate the iterator during the await.
    const auto task = running->second;
    co_await tasks_.guard(task);
    co_return;
  }
  auto task = tasks_.start([this, api = std::move(api), drevanURL]() -> QCoro::Task<void> {
    co_await fetch(api, drevanURL);
  });
  // Until the erase below, other refreshes of this host find this handle and wait for it instead
  // of sending a second request.
  inFlight_[drevanURL] = task;
  try {
    co_await tasks_.guard(task);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "refreshConversationMachines");
  }
  inFlight_.erase(drevanURL);
}

QCoro::Task<void> ConversationMachines::fetch(std::shared_ptr<const APIClient> api, std::string drevanURL) {
  // Stays empty when the request throws. That differs from an answer with an empty list, which
  // goes to store and replaces the earlier records.
  std::optional<std::vector<ConversationVMRecord>> records;
  try {
    records = co_await tasks_.guard(api->fetchWorkspace(drevanURL));
  } catch (...) {
    // A host that cannot answer counts as answered; what an earlier answer stored stays.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "fetchWorkspace");
  }
  if (records) {
    store(std::move(*records), drevanURL);
  } else {
    markAnswered(drevanURL);
    notifyAnswerObservers();
  }
}

void ConversationMachines::store(std::vector<ConversationVMRecord> records, const std::string& drevanURL) {
  const auto& current = vmsByDrevan.peek();
  const auto it = current.find(drevanURL);
  if (it == current.end() || it->second != records) {
    vmsByDrevan.mutate([&](auto& all) { all[drevanURL] = std::move(records); });
  }
  // Renewed even when the list was equal and not written, so an unchanged answer also counts as
  // fresh.
  fetchedAt_[drevanURL] = clock_.now();
  // Comes before the observers are told, so a callback that asks isReady can already get false for
  // this host.
  markAnswered(drevanURL);
  notifyAnswerObservers();
}

void ConversationMachines::markAnswered(const std::string& drevanURL) {
  if (answered.peek().contains(drevanURL)) return;
  answered.mutate([&](auto& set) { set.insert(drevanURL); });
}

void ConversationMachines::dropReleasedObservers() {
  std::erase_if(answerObservers_, [](const AnswerObserver& o) { return o.owner.expired(); });
}

void ConversationMachines::observeAnswers(std::weak_ptr<const void> owner, std::function<void()> onAnswer) {
  dropReleasedObservers();
  answerObservers_.push_back({std::move(owner), std::move(onAnswer)});
}

void ConversationMachines::notifyAnswerObservers() {
  dropReleasedObservers();
  // A callback may register another observer; it is called from the next answer on.
  const auto current = answerObservers_;
  for (const auto& observer : current) {
    // The owner is checked again because an earlier callback of the same round may have released
    // it.
    if (!observer.owner.expired() && observer.body) observer.body();
  }
}

// The weak pointer keeps the returned function from prolonging the cache's life; the lock holds
// the cache for the length of one call.
std::function<std::optional<bool>(const std::optional<std::string>& conversationID)> conversationMachineReadiness(
    std::weak_ptr<const ConversationMachines> machines) {
  return [machines = std::move(machines)](const std::optional<std::string>& conversationID) -> std::optional<bool> {
    const auto held = machines.lock();
    return held ? held->isReady(conversationID) : std::nullopt;
  };
}

std::function<void(std::weak_ptr<const void> owner, std::function<void()> onAnswer)> conversationMachineAnswers(
    std::weak_ptr<ConversationMachines> machines) {
  return [machines = std::move(machines)](std::weak_ptr<const void> owner, std::function<void()> onAnswer) {
    if (const auto held = machines.lock()) held->observeAnswers(std::move(owner), std::move(onAnswer));
  };
}

}  // namespace orvek

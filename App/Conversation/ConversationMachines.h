#pragma once

// The app's cache of what each agent host reports through its workspace endpoint: which VM and folder serve each
// of its conversations, and whether that VM is ready. One instance lives as long as the app (the composition root
// makes it and hands it to the screens that ask); main thread only.
//
//   co_await machines.refresh(api, agentURL, conversationID, false);   // fetches again at most every 20 s
//   auto machine = machines.machine(agentURL, conversationID);         // VM, folder, readiness
//   machines.observeAnswers(ownerAlive, [this] { ... });               // after every answer of any host
//
// Hosts are keyed by the agent URL exactly as given (no normalisation). A fetch of one host is shared by every
// refresh made while it runs; fetch errors are absorbed (the host counts as answered, earlier records stay). An
// answer equal to the stored one changes nothing observed; observers still hear of it. Owners of observers are held
// weakly: an observer whose owner is gone is dropped, not called.

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Networking/API/ReplyRecords.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class Scheduler;
}

namespace orvek {

class APIClient;

// The machine that serves one conversation, as its agent host reported it.
struct ConversationMachine {
  std::string conversationID;  // the id asked for
  std::string vmName;
  std::optional<std::string> dir;
  std::optional<std::string> httpsURL;
  bool isReady = false;        // the status is exactly "ready"
  bool runsTerminals = false;  // the record carried a "replaced" value

  friend bool operator==(const ConversationMachine&, const ConversationMachine&) = default;
};

class ConversationMachines {
 public:
  static constexpr double kFreshSeconds = 20;

  // An answer's age is reckoned on `clock`.
  explicit ConversationMachines(platform::Scheduler& clock);
  ~ConversationMachines();
  ConversationMachines(const ConversationMachines&) = delete;
  ConversationMachines& operator=(const ConversationMachines&) = delete;

  // Maps the conversation (when given) to the host, then fetches the host's answer unless its last success is less
  // than 20 seconds old (force skips that check). A fetch already running for the host is joined, forced or not.
  // Never fails.
  QCoro::Task<void> refresh(std::shared_ptr<const APIClient> api, std::string drevanURL,
                            std::optional<std::string> conversationID, bool force);

  // The conversation's machine on that host; none without a URL, an id or a matching record.
  std::optional<ConversationMachine> machine(const std::optional<std::string>& agentURL,
                                             const std::optional<std::string>& conversationID) const;
  // True when a ready machine that runs terminals serves the conversation on any host; false once the host the
  // conversation was last refreshed with has answered; none while that is not known.
  std::optional<bool> isReady(const std::optional<std::string>& conversationID) const;
  bool hasReadyMachine(const std::optional<std::string>& conversationID) const;

  // Calls `onAnswer` after every completed fetch of any host, while `owner` lives.
  void observeAnswers(std::weak_ptr<const void> owner, std::function<void()> onAnswer);

  // Used by the fetch: stores a host's records (unchanged lists are not written), renews its fetch time, marks it
  // answered and tells the observers.
  void store(std::vector<ConversationVMRecord> records, const std::string& drevanURL);
  void notifyAnswerObservers();

  // The first record for the id that was not replaced, as a machine.
  static std::optional<ConversationMachine> machineIn(const std::vector<ConversationVMRecord>& records,
                                                      const std::optional<std::string>& conversationID);

  // ---- Observed ----
  platform::Observed<std::map<std::string, std::vector<ConversationVMRecord>>> vmsByDrevan;
  platform::Observed<std::set<std::string>> answered;

  // ---- Not observed ----
  const std::map<std::string, platform::ContinuousInstant>& fetchedAt() const { return fetchedAt_; }
  bool isFetching(const std::string& drevanURL) const { return inFlight_.contains(drevanURL); }
  std::size_t fetchesInFlight() const { return inFlight_.size(); }
  std::optional<std::string> drevanOfConversation(const std::string& conversationID) const;

 private:
  platform::Scheduler& clock_;
  struct AnswerObserver {
    std::weak_ptr<const void> owner;
    std::function<void()> body;
  };

  QCoro::Task<void> fetch(std::shared_ptr<const APIClient> api, std::string drevanURL);
  void markAnswered(const std::string& drevanURL);
  void dropReleasedObservers();

  std::map<std::string, platform::ContinuousInstant> fetchedAt_;
  std::map<std::string, platform::TaskHandle<void>> inFlight_;
  std::map<std::string, std::string> drevanOfConversation_;
  std::vector<AnswerObserver> answerObservers_;
  platform::TaskScope tasks_;  // last: ends first
};

// The window tabs' question "does a ready machine serve this conversation?" over the app's machines (none when
// they are gone or were never made): absent while it is not known.
std::function<std::optional<bool>(const std::optional<std::string>& conversationID)> conversationMachineReadiness(
    std::weak_ptr<const ConversationMachines> machines);
// The window tabs' registration for every answer of the app's machines (nothing when they are gone).
std::function<void(std::weak_ptr<const void> owner, std::function<void()> onAnswer)> conversationMachineAnswers(
    std::weak_ptr<ConversationMachines> machines);

}  // namespace orvek

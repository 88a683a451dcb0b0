#pragma once

// The state of one integration approval request as the sheet and the in-chat cards show it: loading, ready with the
// request's details, approved (until when), refused or failed; the chosen duration, the running action, the last
// action's failure and the browser fallback after a passkey prompt failed.
//
//   auto model = models.model(push);          // one shared model per request token and approving account
//   model->loadIfNeeded();
//   co_await model->perform("approve", [&](const auto& a) { return model->approve(a); });
//
// Every load and refresh carries a generation: an older one that ends after a newer one changes nothing. Everything
// here belongs to the main thread.

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "App/Approval/IntegrationApprovalResolver.h"
#include "App/Approval/Passkey.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"

namespace orvek {

struct IntegrationApprovalPhase {
  enum class Kind { idle, loading, ready, approved, denied, failed };
  Kind kind = Kind::idle;
  std::optional<IntegrationApprovalResolver::Approver> approver;  // ready
  std::optional<IntegrationApprovalInfo> info;                    // approved, denied
  std::optional<platform::Instant> until;                         // approved
  std::optional<IntegrationApprovalError> error;                  // failed

  static IntegrationApprovalPhase failed(IntegrationApprovalError e) {
    IntegrationApprovalPhase p;
    p.kind = Kind::failed;
    p.error = std::move(e);
    return p;
  }
  bool is(Kind k) const { return kind == k; }
};

// What the models share: the accounts, the HTTP path, the clock, the log and the passkey prompt.
struct IntegrationApprovalEnvironment {
  std::shared_ptr<const ApprovalAccountSource> accounts;
  Net::ServicesPtr net;
  platform::Scheduler* scheduler = nullptr;
  // One line with attributes; RemoteLog::info when empty.
  std::function<void(std::string, std::map<std::string, std::string>)> log;
  // The in-app passkey step; none: a passkey approval fails with the browser offered.
  std::shared_ptr<PasskeyAuthorizer> passkeys;
};

class IntegrationApprovalModel {
 public:
  using Approver = IntegrationApprovalResolver::Approver;
  using Action = std::function<QCoro::Task<void>(const Approver&)>;

  IntegrationApprovalModel(IntegrationApprovalPush push, IntegrationApprovalEnvironment env);

  const IntegrationApprovalPush& push() const { return push_; }
  const IntegrationApprovalEnvironment& environment() const { return env_; }

  platform::Observed<IntegrationApprovalPhase> phase;
  platform::Observed<std::string> duration;
  platform::Observed<std::optional<std::string>> working;
  platform::Observed<std::optional<std::string>> actionError;
  platform::Observed<bool> offerBrowser{false};

  // Loads from scratch; never throws. A cancelled load leaves the phase idle.
  QCoro::Task<void> load(bool startPasskey = false, std::optional<std::string> preferredDuration = std::nullopt);
  // Starts a load of its own when idle or failed with other or signedOut.
  void loadIfNeeded();
  // Re-fetches a ready request in place; failures are ignored.
  QCoro::Task<void> refresh();
  // The link expired: failed with linkExpired unless approved, denied, failed already or an action runs.
  void expire();
  // Runs one user action on the ready approver; never throws.
  QCoro::Task<void> perform(std::string label, Action action);

  QCoro::Task<void> approve(const Approver& approver);
  QCoro::Task<void> approveWithPasskey(const Approver& approver);
  QCoro::Task<void> deny(const Approver& approver);

  static std::string chooseDuration(const IntegrationApprovalInfo& info, const std::optional<std::string>& preferred);
  static std::string sourceName(IntegrationApprovalPush::Source source);

 private:
  void log(std::string message, std::map<std::string, std::string> attrs = {}) const;

  IntegrationApprovalPush push_;
  IntegrationApprovalEnvironment env_;
  std::uint64_t generation_ = 0;
  platform::TaskScope tasks_;
};

// What a card does while it is shown: when the request's token carries an expiry and the request is neither
// approved nor refused, the model is expired at that moment. Dropping the watch stops it.
platform::ScopedTimer watchApprovalExpiry(const std::shared_ptr<IntegrationApprovalModel>& model,
                                          platform::Scheduler& scheduler);

// The process's approval models, keyed by token + "|" + the account the request resolves to. Models that nobody
// else holds are dropped least recently used first once more than `bound` are kept; a model on screen stays.
class IntegrationApprovalModels {
 public:
  explicit IntegrationApprovalModels(IntegrationApprovalEnvironment env, std::size_t bound = 64);

  std::shared_ptr<IntegrationApprovalModel> model(const IntegrationApprovalPush& push);
  static std::string key(const IntegrationApprovalPush& push, const ApprovalAccountSource& accounts);
  std::size_t size() const { return entries_.size(); }
  const IntegrationApprovalEnvironment& environment() const { return env_; }

 private:
  void prune();

  IntegrationApprovalEnvironment env_;
  std::size_t bound_;
  std::list<std::pair<std::string, std::shared_ptr<IntegrationApprovalModel>>> entries_;  // most recent first
};

}  // namespace orvek

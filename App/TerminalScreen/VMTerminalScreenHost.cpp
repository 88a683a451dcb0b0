/*
 * Keeps the terminals of each account and VM alive between screens and gathers what a terminal
 * screen needs to run. Recently used terminals are held strongly up to a limit, while a second,
 * weak table finds those that were let go of but are still on a screen. Releasing an account, or
 * destroying the services, disconnects the terminals in both. Screen inputs draw on these shared
 * services when given them and otherwise get sessions and a cache of their own.
 */
#include "App/TerminalScreen/VMTerminalScreenHost.h"

#include "App/Networking/API/APIClient.h"
#include "App/Terminal/APITerminalEndpoints.h"
#include "App/Terminal/TerminalStatusNotifier.h"
#include "App/TerminalCore/SharedTerminalSessionDirectory.h"
#include "App/TerminalCore/VMWebSessionCache.h"

#include <algorithm>

namespace orvek {

namespace {

// Posted before an account is removed, with its id under "accountID".
constexpr const char* kAccountWillBeRemovedNotification = "accountWillBeRemoved";

}  // namespace

TerminalScreenServices::TerminalScreenServices(platform::AppContext app,
                                               std::shared_ptr<TerminalLivenessSources> livenessSources,
                                               std::function<std::set<std::string>()> protectedVMs)
    : notifier(app, sharedTerminalSessionDirectory()),
      webSessions(std::make_shared<VMWebSessionCache>(app)),
      liveness(app),
      protectedVMs_(std::move(protectedVMs)) {
  if (livenessSources) liveness.installSources(std::move(livenessSources));
  auto& center = app.notificationCenter();
  accountRemoved_ = platform::ScopedObserver(
      center, center.addObserver(kAccountWillBeRemovedNotification, nullptr, platform::DeliveryQueue::main,
                                 [this](const platform::Notification& n) {
                                   // A notification without an id is ignored; passing no account
                                   // on would release the terminals of all accounts.
                                   if (const auto* id = n.value<std::string>("accountID")) releaseTerminals(*id);
                                 }));
}

TerminalScreenServices::~TerminalScreenServices() { releaseTerminals(); }

std::shared_ptr<VMTerminals> TerminalScreenServices::vmTerminals(const std::string& accountID,
                                                                const std::string& vmName) {
  const Key key{accountID, vmName};
  // Entries whose terminals have ended are dropped on each request, which keeps the weak table
  // from growing.
  std::erase_if(held_, [](const auto& entry) { return entry.second.expired(); });
  std::shared_ptr<VMTerminals> terminals;
  if (const auto it = std::find_if(kept_.begin(), kept_.end(), [&](const auto& e) { return e.first == key; });
      it != kept_.end()) {
    terminals = it->second;
    // Taken out here and appended again below, so the list runs from least to most recently used:
    // asking for A in A, B, C leaves B, C, A.
    kept_.erase(it);
  } else if (const auto found = held_.find(key); found != held_.end()) {
    // Let go of here but still shown by a screen: kept again.
    terminals = found->second.lock();
  }
  if (!terminals) {
    terminals = std::make_shared<VMTerminals>();
    held_[key] = terminals;
  }
  kept_.emplace_back(key, terminals);
  if (kept_.size() <= kKeptVMs) return terminals;
  // The oldest that no window tab names are let go of; their sessions end with the last screen showing them.
  std::size_t excess = kept_.size() - kKeptVMs;
  const std::set<std::string> spared = protectedVMs_ ? protectedVMs_() : std::set<std::string>{};
  // Visits the oldest first and stops dropping once the excess is used up. With one too many and
  // the oldest spared, the next oldest goes. The spared names are compared with the VM name alone,
  // under whichever account. If every entry is spared or just requested, the list stays above the
  // limit.
  std::erase_if(kept_, [&](const auto& entry) {
    if (excess == 0 || entry.first == key || spared.contains(entry.first.second)) return false;
    --excess;
    return true;
  });
  return terminals;
}

std::shared_ptr<VMTerminalSessions> TerminalScreenServices::vmSessions(const std::string& accountID,
                                                                      const std::string& vmName) {
  auto terminals = vmTerminals(accountID, vmName);
  // Holds the VM's terminals while it is held, so that no other set of them is made meanwhile.
  return std::shared_ptr<VMTerminalSessions>(terminals, terminals->own.get());
}

void TerminalScreenServices::releaseTerminals(const std::optional<std::string>& accountID) {
  std::vector<std::shared_ptr<VMTerminals>> released;
  std::erase_if(kept_, [&](auto& entry) {
    if (accountID && entry.first.first != *accountID) return false;
    // Moved out first and disconnected after the loop, so no disconnect runs while the list is
    // being changed.
    released.push_back(std::move(entry.second));
    return true;
  });
  // Their connections end now, whoever still holds them.
  for (const auto& terminals : released) terminals->disconnectAll();
  std::erase_if(held_, [&](const auto& entry) {
    if (accountID && entry.first.first != *accountID) return false;
    // Reaches terminals that only a screen still holds. Those released above are still alive here
    // and are listed in this table too, so disconnectAll() must bear a second call.
    if (const auto terminals = entry.second.lock()) terminals->disconnectAll();
    return true;
  });
}

VMTerminalScreenInputs vmTerminalScreenInputs(platform::AppContext app, std::string vmName,
                                              std::shared_ptr<APIClient> api, std::string accountID,
                                              std::shared_ptr<const TerminalBackendFactories> backends,
                                              TerminalScreenServices* shared) {
  VMTerminalScreenInputs in;
  in.app = app;
  in.vmName = vmName;
  // Without shared services each call makes separate sessions, so two screens of one VM would not
  // share them. With them, the notifier and liveness pointers below are plain addresses, and the
  // services must outlive the screen.
  in.sessions = shared ? shared->vmSessions(accountID, vmName) : std::make_shared<VMTerminalSessions>();
  in.backends = std::move(backends);
  in.notifier = shared ? &shared->notifier : nullptr;
  in.liveness = shared ? &shared->liveness : nullptr;
  in.directory = &sharedTerminalSessionDirectory();
  // Without a client the two callbacks below stay unset, so users of the inputs must test them
  // before calling.
  if (!api) return in;
  auto endpoints = std::make_shared<APITerminalEndpoints>(*api);
  auto cache = shared ? shared->webSessions : std::make_shared<VMWebSessionCache>(app);
  // The endpoints are built on a reference to the client, so the client is captured as well. The
  // captures live in the closure, not in the coroutine's frame, so the stored function must
  // outlast a task it has started.
  in.webSession = [api, endpoints, cache, accountID, vmName]() -> QCoro::Task<VMWebSession> {
    VMWebSession session = co_await cache->session(*endpoints, accountID, vmName, VMSurface::terminal);
    co_return session;
  };
  in.listSessions = [api, endpoints, cache, accountID, vmName,
                     app]() -> QCoro::Task<std::optional<std::vector<std::string>>> {
    auto names = co_await TerminalSessionHost::fetchSessions(vmName, *endpoints, accountID, *cache, app);
    co_return names;
  };
  return in;
}

}  // namespace orvek

#pragma once

// The process-wide directory of terminal sessions on the VM terminal hosts:
// - a weak registry of the live session view models by VM name and session name, so that window tabs,
//   notifications and the status logic find the model of a named session;
// - the session the user is looking at and whether the application is active: the viewed session of an active app
//   never keeps a done or failed program status, and never notifies;
// - the host's list of a VM's sessions and the close of one, over HTTPS with the VM's terminal web-session cookie.
//
// Main thread only. The application reports its activity by posting kApplicationDidBecomeActive and
// kApplicationDidResignActive on the default notification centre.
//
// The registry works on any model type for which these two functions are found (by argument-dependent lookup):
//   std::string terminalSessionName(const Model&);   // the session name the model serves
//   void markProgramStatusSeen(Model&);              // clear finished statuses and refresh the shown status

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Networking/VMWebSession.h"
#include "App/TerminalCore/TerminalEndpoints.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/AppContext.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"

namespace orvek {

// The caller's way to get the VM's terminal web session; may throw.
using TerminalWebSessionProvider = std::function<QCoro::Task<VMWebSession>()>;

class VMWebSessionCache;

inline constexpr std::string_view kApplicationDidBecomeActive = "applicationDidBecomeActive";
inline constexpr std::string_view kApplicationDidResignActive = "applicationDidResignActive";

// The VM terminal host and its list and close endpoints.
namespace TerminalSessionHost {

// The VM name followed by the suffix, when the name is one valid host label (1-63 letters, digits and hyphens, no
// hyphen at either end) and the suffix starts with a dot; else none, so no VM name can point a request elsewhere.
// Without a suffix: the terminal connection's configured one (TerminalConnection::hostSuffix()).
std::optional<std::string> hostName(std::string_view vmName);
std::optional<std::string> hostName(std::string_view vmName, std::string_view suffix);

// GET https://<host>/terminal/sessions with the terminal web session from `webSessions`, through `platform`'s URL
// session: the names in the host's order, or none on any failure (cancellation is passed on).
QCoro::Task<std::optional<std::vector<std::string>>> fetchSessions(std::string vmName, const TerminalEndpoints& api,
                                                                   std::string accountID,
                                                                   VMWebSessionCache& webSessions,
                                                                   platform::AppContext platform = {});
// POST https://<host>/terminal/sessions/close with the body name=<session>: true when the host answers 2xx.
// Through `platform`'s URL session (default: the process's own).
QCoro::Task<bool> closeSession(std::string vmName, std::string session, TerminalWebSessionProvider webSession,
                               platform::AppContext platform = {});

// The session names of a list body ({"sessions":[{"name":...},...]}): none when the body is not such an object or
// an element is not an object; an element without a string "name" is skipped.
std::optional<std::vector<std::string>> parseSessionList(std::string_view body);
// "name=<session>" with everything but unreserved characters percent-encoded, so no name can add a form field.
std::string closeBody(std::string_view session);

}  // namespace TerminalSessionHost

template <class Model>
class BasicTerminalSessionDirectory {
 public:
  struct Key {
    std::string vmName;
    std::string session;
    friend bool operator==(const Key&, const Key&) = default;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  // Follows the app's activation on `platform`'s notification centre (default: the process's own).
  explicit BasicTerminalSessionDirectory(bool appActive = true, const platform::AppContext& platform = {})
      : appActive_(appActive) {
    auto& center = platform.notificationCenter();
    becameActive_ = platform::ScopedObserver(
        center, center.addObserver(std::string(kApplicationDidBecomeActive), nullptr, platform::DeliveryQueue::main,
                                   [this](const platform::Notification&) { applicationDidBecomeActive(); }));
    resigned_ = platform::ScopedObserver(
        center, center.addObserver(std::string(kApplicationDidResignActive), nullptr, platform::DeliveryQueue::main,
                                   [this](const platform::Notification&) { applicationDidResignActive(); }));
  }
  BasicTerminalSessionDirectory(const BasicTerminalSessionDirectory&) = delete;
  BasicTerminalSessionDirectory& operator=(const BasicTerminalSessionDirectory&) = delete;

  // Registers the model under (VM name, its session name); a second model under the key replaces the first, and
  // entries of released models are dropped. A model registered under the viewed key is marked seen.
  void registerModel(const std::shared_ptr<Model>& model, const std::string& vmName) {
    platform::assertMainThread();
    if (!model) return;
    Key key{vmName, terminalSessionName(*model)};
    if (const auto it = entries_.peek().find(key); it != entries_.peek().end() && it->second.lock() == model) return;
    entries_.mutate([&](auto& entries) {
      entries.insert_or_assign(key, std::weak_ptr<Model>(model));
      std::erase_if(entries, [](const auto& entry) { return entry.second.expired(); });
    });
    if (viewed_.peek() == key) markProgramStatusSeen(*model);
  }

  // The registered model, or none (also when it was released).
  std::shared_ptr<Model> viewModel(const std::string& vmName, const std::string& session) const {
    const auto& entries = entries_.get();
    const auto it = entries.find(Key{vmName, session});
    return it == entries.end() ? nullptr : it->second.lock();
  }

  // The session names of the VM's registered models that are still alive, in name order.
  std::vector<std::string> sessionNames(const std::string& vmName) const {
    std::vector<std::string> names;
    const auto& entries = entries_.get();
    for (auto it = entries.lower_bound(Key{vmName, std::string()}); it != entries.end() && it->first.vmName == vmName;
         ++it) {
      if (!it->second.expired()) names.push_back(it->first.session);
    }
    return names;
  }

  // False without a VM name or while the app is inactive; else whether (VM, session) is the viewed session.
  bool isViewed(const std::optional<std::string>& vmName, const std::string& session) const {
    if (!vmName || !appActive_.get()) return false;
    return viewed_.get() == Key{*vmName, session};
  }

  void setViewed(std::optional<Key> key) {
    if (viewed_.set(std::move(key))) markViewedSeen();
  }

  const std::optional<Key>& viewed() const { return viewed_.get(); }
  bool appActive() const { return appActive_.get(); }
  std::size_t entryCount() const { return entries_.get().size(); }

 private:
  void markViewedSeen() {
    if (!appActive_.peek() || !viewed_.peek()) return;
    if (auto model = viewModel(viewed_.peek()->vmName, viewed_.peek()->session)) markProgramStatusSeen(*model);
  }

  void applicationDidBecomeActive() {
    if (appActive_.peek()) return;
    appActive_.set(true);
    markViewedSeen();
  }

  void applicationDidResignActive() {
    if (appActive_.peek()) appActive_.set(false);
  }

  platform::Observed<std::map<Key, std::weak_ptr<Model>>> entries_;
  platform::Observed<std::optional<Key>> viewed_;
  platform::Observed<bool> appActive_;
  platform::ScopedObserver becameActive_;
  platform::ScopedObserver resigned_;
};

}  // namespace orvek

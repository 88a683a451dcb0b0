#pragma once

// Two aids for calls that block on inter-process communication.
//
// 1. The detector. An operation known to block (a keychain read or write, ...) calls BlockingIPC::check first with
//    a fixed label: the type and operation, a blank, and in parentheses what blocks. Run on the main thread, the
//    check writes one error line to the "BlockingIPC" log category with the label, the caller's file and line and a
//    short call stack, so main-thread stalls are found in the field. Off the main thread it only tests the thread.
//    It never changes what the caller does.
//
//      orvek::BlockingIPC::check("AuthTokenStore.loadAccounts (keychain SecItemCopyMatching)");
//      auto list = orvek::BlockingIPC::suppressed([] { return orvek::AuthTokenStore::loadAccounts(); });
//
//    suppressed(body) silences the checks made on the main thread while body runs (scopes nest). A ScopedCapture
//    (tests, diagnostics) collects the main-thread violations instead of logging them.
//
// 2. The notification queue. Calls into the desktop notification centre run on one serial queue of their own,
//    one at a time in submission order, never on the main thread:
//
//      orvek::BlockingIPC::onNotificationQueue([request](orvek::UserNotificationCenter& centre) {
//        orvek::BlockingIPC::addNotificationRequest(centre, request, [](auto error) { ... });
//      });
//      bool granted = co_await orvek::BlockingIPC::requestAuthorization({});
//
//    The awaitable forms resume the caller on its own executor.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <QCoroTask>

#include "App/Networking/UserNotificationCenter.h"
#include "Platform/AsyncChannel.h"
#include "Platform/MainQueue.h"

namespace orvek::BlockingIPC {

// Labels of the operations that announce themselves.
inline constexpr std::string_view kLoadAccountsLabel = "AuthTokenStore.loadAccounts (keychain SecItemCopyMatching)";
inline constexpr std::string_view kLoadTokenLabel = "AuthTokenStore.loadToken (keychain SecItemCopyMatching)";
inline constexpr std::string_view kUpdateEmailLabel = "AuthTokenStore.updateEmail (keychain read + write)";
inline constexpr std::string_view kBackgroundSessionLabel =
    "URLSessionConfiguration.background session creation (dlopen + XPC setup)";

struct Violation {
  std::string operation;
  std::string file;
  unsigned line = 0;

  // "<operation> on main thread (<file>:<line>)"
  std::string text() const;
  friend bool operator==(const Violation&, const Violation&) = default;
};

// Announces a blocking call. `file` is reduced to its last two path components ("Networking/AuthTokenStore.cpp").
void check(std::string_view operation, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());

namespace detail {
void enterSuppression();
void leaveSuppression();
}  // namespace detail

// Runs body and returns its result; on the main thread the checks it makes stay silent until it returns (or throws).
template <typename F>
decltype(auto) suppressed(F&& body) {
  if (!platform::isMainThread()) return std::forward<F>(body)();
  struct Scope {
    Scope() { detail::enterSuppression(); }
    ~Scope() { detail::leaveSuppression(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  } scope;
  return std::forward<F>(body)();
}

// While it exists, main-thread violations are appended to its list (no size limit, no de-duplication) instead of
// being logged. Installing one replaces the process's capture list; destroying it restores the previous one.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  std::vector<Violation> violations() const;

 private:
  std::shared_ptr<std::vector<Violation>> previous_;
  std::shared_ptr<std::vector<Violation>> mine_;
};

// The symbols of the calling thread's stack, innermost first, as the logged stack is taken (tests replace it).
using CallStackSource = std::function<std::vector<std::string>()>;
// Installs a source (empty: the real stack) and returns the previous one.
CallStackSource setCallStackSource(CallStackSource source);

// ---------------------------------------------------------------------------------------------------------------
// Notification queue

// The executor of the queue: one thread, made on first use, living for the rest of the process.
platform::Executor& notificationQueue();

// Submits body to the queue; it gets the notification centre in use when it runs. Returns at once.
void onNotificationQueue(std::function<void(UserNotificationCenter&)> body);

// The centre the queue hands out: the installed one, else a DBusNotificationCenter on the session bus made on first
// use. setNotificationCenter(nullptr) restores the default; returns the previous installed centre.
std::shared_ptr<UserNotificationCenter> setNotificationCenter(std::shared_ptr<UserNotificationCenter> centre);

class ScopedNotificationCenter {
 public:
  explicit ScopedNotificationCenter(std::shared_ptr<UserNotificationCenter> centre)
      : previous_(setNotificationCenter(std::move(centre))) {}
  ~ScopedNotificationCenter() { setNotificationCenter(std::move(previous_)); }
  ScopedNotificationCenter(const ScopedNotificationCenter&) = delete;
  ScopedNotificationCenter& operator=(const ScopedNotificationCenter&) = delete;

 private:
  std::shared_ptr<UserNotificationCenter> previous_;
};

// The resumption of an awaiting task, handed to an adapter on the queue. The first resume counts; a continuation
// released without being resumed ends the waiting task with a NotificationError naming it, so a lost completion
// never leaves the task waiting for ever.
template <typename T>
class NotificationContinuation {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct State {
    typename platform::AsyncChannel<Value>::Producer producer;
    std::string name;
    std::mutex mutex;
    bool resumed = false;

    bool take() {
      std::lock_guard lock(mutex);
      if (resumed) return false;
      resumed = true;
      return true;
    }
    ~State() {
      if (!resumed) producer.finish(std::make_exception_ptr(NotificationError(name + " was never resumed")));
    }
  };

 public:
  NotificationContinuation(typename platform::AsyncChannel<Value>::Producer producer, std::string name)
      : state_(std::make_shared<State>()) {
    state_->producer = std::move(producer);
    state_->name = std::move(name);
  }

  void resume()
    requires std::is_void_v<T>
  {
    if (!state_->take()) return;
    state_->producer.yield(std::monostate{});
    state_->producer.finish();
  }
  void resume(Value value)
    requires(!std::is_void_v<T>)
  {
    if (!state_->take()) return;
    state_->producer.yield(std::move(value));
    state_->producer.finish();
  }
  void resumeThrowing(std::exception_ptr error) {
    if (!state_->take()) return;
    state_->producer.finish(std::move(error));
  }

 private:
  std::shared_ptr<State> state_;
};

// Runs start(centre, continuation) on the queue and waits, off the queue, until the continuation is resumed;
// returns on the caller's executor. `name` names the continuation in the error of a lost resumption.
template <typename T>
QCoro::Task<T> withNotificationContinuation(
    std::string name, std::function<void(UserNotificationCenter&, NotificationContinuation<T>)> start) {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  platform::AsyncChannel<Value> channel;
  onNotificationQueue([start = std::move(start), continuation = NotificationContinuation<T>(channel.producer(), name)](
                          UserNotificationCenter& centre) mutable { start(centre, std::move(continuation)); });
  std::optional<Value> value = co_await channel.next();
  if (!value) throw NotificationError(name + " ended without a value");
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return std::move(*value);
  }
}

// Adapters: each makes one notification-centre call, given the centre, inside a body on the queue.
void addNotificationRequest(UserNotificationCenter& centre, const NotificationRequest& request,
                            std::function<void(std::optional<NotificationError>)> completion);
void addNotificationRequestAsync(UserNotificationCenter& centre, const NotificationRequest& request,
                                 NotificationContinuation<void> continuation);
void notificationAuthorizationStatus(UserNotificationCenter& centre,
                                     NotificationContinuation<NotificationAuthorizationStatus> continuation);
void removeDeliveredNotifications(UserNotificationCenter& centre, const std::vector<std::string>& identifiers,
                                  NotificationContinuation<void> continuation);
void requestNotificationAuthorization(UserNotificationCenter& centre, NotificationAuthorizationOptions options,
                                      NotificationContinuation<bool> continuation);

// The awaitable calls, each through its adapter on the queue.
QCoro::Task<bool> requestAuthorization(NotificationAuthorizationOptions options);
QCoro::Task<NotificationAuthorizationStatus> authorizationStatus();
QCoro::Task<void> add(NotificationRequest request);
QCoro::Task<void> removeDeliveredNotifications(std::vector<std::string> identifiers);

}  // namespace orvek::BlockingIPC

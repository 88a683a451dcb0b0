#pragma once

// The desktop's notification centre: banners the app shows to the user.
//
// `UserNotificationCenter` is the small interface the app's notification code talks to; `DBusNotificationCenter`
// implements it over the freedesktop notification service ("org.freedesktop.Notifications" on the session bus).
// Calls block on inter-process communication, so the app makes them only on the serial notification queue
// (BlockingIPC::onNotificationQueue), never on the main thread.
//
//   orvek::DBusNotificationCenter centre;                    // the session bus
//   centre.add({"share-failed", "Share failed", "", "The upload did not finish."},
//              [](std::optional<orvek::NotificationError> error) { ... });
//   centre.removeDeliveredNotifications({"share-failed"});
//
// Requests are identified by the caller's identifier: adding a request whose identifier is already shown replaces
// that notification, and removal takes identifiers. The desktop has no per-app permission, so authorization is
// granted, and the status authorized, exactly when a notification service answers on the bus.
//
// Completions run on the thread that made the call, before the call returns.
//
// Taps: a request may carry user info, which stays in the app (the service never sees it). When the user clicks a
// shown notification, the centre hands the response handler the request as it was posted, with the action
// "default", on the main thread. `DBusNotificationCenter` hears the service's "ActionInvoked" and
// "NotificationClosed" signals, believes them only from the connection that answered the request's "Notify" call, and
// forgets a notification once the service reports it closed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvek {

struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string subtitle;
  std::string body;
  // Handed back with the user's response; kept by the app, never sent to the notification service.
  std::map<std::string, std::string> userInfo;

  friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

// What the user did with a shown notification: the request as it was posted and the action chosen.
struct NotificationResponse {
  // The action of a click on the notification itself.
  static constexpr const char* defaultActionIdentifier = "default";

  NotificationRequest request;
  std::string actionIdentifier;

  friend bool operator==(const NotificationResponse&, const NotificationResponse&) = default;
};

using NotificationResponseHandler = std::function<void(const NotificationResponse&)>;

// The notifications a centre has shown, by the service's notification id, with the bus connection that showed each;
// turns the service's signals into responses. Thread-safe.
class ShownNotifications {
 public:
  // Records a shown request. A request shown again under its identifier replaces the earlier entry.
  void shown(std::uint32_t id, const std::string& sender, const NotificationRequest& request);
  // The service's notification id of a request identifier, if it is shown.
  std::optional<std::uint32_t> idOf(const std::string& identifier) const;
  // Forgets requests by identifier and returns the ids they had.
  std::vector<std::uint32_t> remove(const std::vector<std::string>& identifiers);
  // "ActionInvoked" from `sender`: the response, or nothing for an unknown id or a sender other than the one that
  // showed it.
  std::optional<NotificationResponse> actionInvoked(const std::string& sender, std::uint32_t id,
                                                    const std::string& action) const;
  // "NotificationClosed" from `sender`: forgets the notification (only when that sender showed it).
  void closed(const std::string& sender, std::uint32_t id);

 private:
  struct Entry {
    std::string sender;
    NotificationRequest request;
  };
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Entry> byID_;
  std::map<std::string, std::uint32_t> idByIdentifier_;
};

enum class NotificationAuthorizationStatus { notDetermined, denied, authorized };

struct NotificationSettings {
  NotificationAuthorizationStatus authorizationStatus = NotificationAuthorizationStatus::notDetermined;
};

// What the app asks to be allowed to do; the desktop grants all or nothing.
struct NotificationAuthorizationOptions {
  bool alert = true;
  bool sound = false;
  bool badge = false;
};

// A failed notification-centre call, with a message fit for a log (never request contents).
class NotificationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UserNotificationCenter {
 public:
  virtual ~UserNotificationCenter() = default;

  virtual void add(const NotificationRequest& request,
                   std::function<void(std::optional<NotificationError>)> completion) = 0;
  virtual void getNotificationSettings(std::function<void(NotificationSettings)> completion) = 0;
  virtual void requestAuthorization(NotificationAuthorizationOptions options,
                                    std::function<void(bool granted, std::optional<NotificationError>)> completion) = 0;
  // Closes the shown notifications of these identifiers; unknown identifiers are ignored.
  virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
  // Who hears of the user's responses (empty: nobody), called on the main thread. A centre that cannot report
  // responses ignores it.
  virtual void setResponseHandler(NotificationResponseHandler handler) {}
};

class DBusNotificationCenter final : public UserNotificationCenter {
 public:
  // `busAddress` empty: the user's session bus; otherwise a private bus at that address (tests).
  explicit DBusNotificationCenter(std::string busAddress = {});
  ~DBusNotificationCenter() override;
  DBusNotificationCenter(const DBusNotificationCenter&) = delete;
  DBusNotificationCenter& operator=(const DBusNotificationCenter&) = delete;

  void add(const NotificationRequest& request,
           std::function<void(std::optional<NotificationError>)> completion) override;
  void getNotificationSettings(std::function<void(NotificationSettings)> completion) override;
  void requestAuthorization(NotificationAuthorizationOptions options,
                            std::function<void(bool granted, std::optional<NotificationError>)> completion) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  void setResponseHandler(NotificationResponseHandler handler) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvek

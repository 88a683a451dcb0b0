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

#include <functional>
#include <memory>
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

  friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvek

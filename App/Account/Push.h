#pragma once

// Push notifications: the router of opened notifications, the push-registration model, and the clearing of shown
// notifications of a conversation.
//
// This desktop has no push service the app could register with, so `PushManager` never gets a device token: it
// reports push as unavailable, never shows a pre-prompt and uploads nothing. Opened notifications still go through
// `PushRouter` (an app-intent or a notification click of the app's own), and `PushClears` removes the desktop
// notifications the app has shown for a conversation once it is read.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "App/Networking/PushRequest.h"
#include "Platform/Observation.h"

namespace platform {
class NotificationCenter;
}

namespace orvek {

class APIClient;

class PushRouter {
 public:
  // The VM and conversation a notification names, with the conversation's web address and host when it has them.
  using Request = PushRequest;

  // A request with the account chosen for it.
  struct RoutedRequest {
    Request request;
    std::optional<std::string> accountID;

    friend bool operator==(const RoutedRequest&, const RoutedRequest&) = default;
  };

  // The notification names, each the bundle identifier plus a suffix; the user info holds "request" (a Request)
  // and, for the routed one, "accountID" (a std::string).
  static std::string openRequestNotification();    // ".pushOpenRequest"
  static std::string openRequestRoutedNotification();  // ".pushOpenRequestRouted"

  // Posts the open requests on `center`. The program entry makes the app's one (AppServices::pushRouter).
  explicit PushRouter(platform::NotificationCenter& center) : center_(&center) {}
  PushRouter(const PushRouter&) = delete;
  PushRouter& operator=(const PushRouter&) = delete;

  platform::NotificationCenter& notifications() const { return *center_; }

  // An opened notification waiting for a window (observable).
  platform::Observed<std::optional<Request>> pending;
  // The last routed request that no window has taken yet (a plain value, read without observation).
  std::optional<RoutedRequest> pendingRouted;

  // Main thread: stores the request as pending and posts the open-request notification with it under "request".
  void open(Request request);
  // Takes the pending request, leaving none.
  std::optional<Request> takePending();
  // Clears `pendingRouted` when it holds exactly this request for this account id (an absent id matches only an
  // absent one); otherwise leaves it.
  void clearRouted(const Request& request, const std::optional<std::string>& accountID);

 private:
  platform::NotificationCenter* center_;
};

// Whether push notifications can be used, and why not.
enum class PushAvailability { unavailable, available };

class PushManager {
 public:
  PushManager() = default;

  // The device's push token; there is no push service here, so it stays absent.
  platform::Observed<std::optional<std::string>> deviceToken;
  // Whether the pre-prompt is shown; never here.
  platform::Observed<bool> showingPrePrompt{false};

  PushAvailability availability() const { return PushAvailability::unavailable; }
  // The line the account screens show for push.
  static constexpr const char* kUnavailableText = "Push notifications are not available on this system.";

  // Sends nothing: without a push service there is no token to upload. Never throws.
  QCoro::Task<void> uploadToken(const APIClient& api);
};

// A desktop notification the app has shown for a conversation. The desktop service cannot list what it shows, so
// the app keeps this record itself.
struct DeliveredNotification {
  std::string identifier;
  std::string vmName;
  std::optional<std::string> conversationID;

  friend bool operator==(const DeliveredNotification&, const DeliveredNotification&) = default;
};

// The program entry makes the app's one record (AppServices::deliveredNotifications).
class DeliveredNotifications {
 public:

  // Records a shown notification (replacing one of the same identifier).
  void record(DeliveredNotification notification);
  // Forgets these identifiers.
  void forget(const std::vector<std::string>& identifiers);
  std::vector<DeliveredNotification> all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<DeliveredNotification> items_;
};

namespace PushClears {

// The identifiers among `delivered` whose VM name and conversation id both equal the given ones.
std::vector<std::string> matching(const std::vector<DeliveredNotification>& delivered, const std::string& vmName,
                                  const std::string& conversationID);

// Removes the shown notifications of that conversation: reads `record`, and on the notification queue removes the
// matching ones by identifier and forgets them. Returns at once; reports nothing.
void clear(std::shared_ptr<DeliveredNotifications> record, std::string vmName, std::string conversationID);

}  // namespace PushClears

}  // namespace orvek

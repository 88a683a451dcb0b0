#pragma once

// Plugs the share pipeline into the app: the upload manager's pass runs after the signed-in root's account refresh
// at launch and again each time the application becomes active.
//
//   orvek::ShareUploadManager shareUploads(
//       orvek::sharingServices(services.platform, services.networking.net, services.accounts.serviceBaseURL));
//   orvek::installSharing(services.sharing, services.notifications(), shareUploads);

#include <memory>
#include <string>

#include "App/Sharing/ShareUploadManager.h"

namespace platform {
class AppContext;
class NotificationCenter;
}

namespace orvek {

struct SharingServices;
namespace Net {
struct Services;
}

// The manager's services in the app: the keychain's tokens under the token store's lock, the queue store, the
// process's URL session and the account's listing of VMs on the service.
// `serviceBaseURL`: the service the app signed in to (empty: the built-in one).
ShareUploadManager::Services sharingServices(const platform::AppContext& platform, std::shared_ptr<const Net::Services> net,
                                             const std::string& serviceBaseURL);

// Sets SharingServices::shareUploads and afterAccountRefresh, and starts a pass on every activation posted to
// `notifications`. The manager must outlive the services' users.
void installSharing(SharingServices& sharing, platform::NotificationCenter& notifications, ShareUploadManager& manager);

}  // namespace orvek

#pragma once

// Plugs the share pipeline into the app: the upload manager's pass runs after the signed-in root's account refresh
// at launch and again each time the application becomes active.
//
//   orvek::ShareUploadManager shareUploads(orvek::sharingServices(services));
//   orvek::installSharing(services, shareUploads);

#include <memory>

#include "App/Sharing/ShareUploadManager.h"

namespace orvek {

struct AppServices;

// The manager's services in the app: the keychain's tokens under the token store's lock, the queue store, the
// process's URL session and the account's listing of VMs on the service.
ShareUploadManager::Services sharingServices(const AppServices& services);

// Sets AppServices::shareUploads and afterAccountRefresh, and starts a pass on every activation. The manager must
// outlive the services' users.
void installSharing(AppServices& services, ShareUploadManager& manager);

}  // namespace orvek

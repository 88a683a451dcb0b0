#pragma once

// The account screens' sheets in every window's workspace: the cache inspector, the profile, the about box, the
// subscription sheet and the app icon picker.
//
//   installAccountSheets(services, registry);   // main, once, beside the other features' install functions
//
// Each sheet serves the window's account: the AccountServices that the window's content offers its workspace (none
// offered: the sheet is not made). The subscription sheet shows the window's store, offered by the content as a
// platform::Observed<std::shared_ptr<StoreKitManager>>, once there is one.

namespace orvek {

struct AppServices;
class WorkspaceRegistry;

void installAccountSheets(AppServices& services, WorkspaceRegistry& registry);

}  // namespace orvek

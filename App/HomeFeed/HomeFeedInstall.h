#pragma once

// What the home feed plugs into the window's workspace.
//
//   installHomeFeed(services, registry);       // the window content (the feed and its sidebar)
//
// The pages of the tool tabs are their features' (installViewerTab, installDiffTab, installGitGraphTab), each over
// the window's feed (HomeFeedTabPane).
//
// The window content offers its workspace the feed, the window's AccountServices and its subscription store
// (platform::Observed<std::shared_ptr<StoreKitManager>>), which the other features' sheets serve.

namespace orvek {

struct AppServices;
class WorkspaceRegistry;

// The feed as every window's content for its account, over the feed settings all windows share (made over the app's
// standard store with the first feed); also what every VM terminal screen shares (services.terminalScreens).
void installHomeFeed(AppServices& services, WorkspaceRegistry& registry);

}  // namespace orvek

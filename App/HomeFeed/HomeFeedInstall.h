#pragma once

// What the home feed plugs into the window's workspace.
//
//   installHomeFeed(services, registry);       // the window content (the feed and its sidebar)
//   installVMScreens(services, registry);      // the VM screen of every detail target, the tool tabs' pages
//
// The window content offers its workspace the feed, the window's AccountServices and its subscription store
// (platform::Observed<std::shared_ptr<StoreKitManager>>), which the other features' sheets serve.

namespace orvek {

struct AppServices;
class WorkspaceRegistry;

// The feed as every window's content for its account, over the feed settings all windows share (made over the app's
// standard store with the first feed); also what every VM terminal screen shares (services.terminalScreens).
void installHomeFeed(AppServices& services, WorkspaceRegistry& registry);
// The VM screen of every detail target (chat, web, terminal, info and diff targets; the account-unavailable state
// when the target's account signed out) and the pages of viewer, diff and git-graph tabs.
void installVMScreens(AppServices& services, WorkspaceRegistry& registry);

}  // namespace orvek

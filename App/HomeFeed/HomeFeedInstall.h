#pragma once

// What the home feed plugs into the window's workspace.
//
//   installHomeFeed(services, registry);       // the window content (the feed and its sidebar)
//   installStandInPages(services, registry);   // the VM screen, the tool-tab pages and the tool sheets of screens
//                                              // not built yet, until their screens land
//
// A screen that replaces a stand-in registers its page or sheet after installStandInPages (or instead of it). The
// window content offers its workspace the feed, the window's AccountServices and its subscription store
// (platform::Observed<std::shared_ptr<StoreKitManager>>), which the other features' sheets serve.

namespace orvek {

struct AppServices;
class WorkspaceRegistry;

// The feed as every window's content for its account, over the feed settings all windows share (made over the app's
// standard store with the first feed); also what every VM terminal screen shares (services.terminalScreens).
void installHomeFeed(AppServices& services, WorkspaceRegistry& registry);
// The stand-ins: the VM screen of every detail target (chat, web, terminal, info and diff targets; the
// account-unavailable state when the target's account signed out), the pages of viewer, diff and git-graph tabs, and
// the network inspector, stall inspector, voice debug log and profiler sheets (each names its screen).
void installStandInPages(AppServices& services, WorkspaceRegistry& registry);

}  // namespace orvek

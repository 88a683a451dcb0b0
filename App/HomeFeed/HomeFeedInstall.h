#pragma once

// What the home feed plugs into the window's workspace.
//
//   installHomeFeed(services, registry);       // the window content (the feed and its sidebar) and its sheets
//   installStandInPages(services, registry);   // the VM screen and the tool-tab pages until their screens land
//
// A screen that replaces a stand-in registers its page after installStandInPages (or instead of it).

namespace orvek {

struct AppServices;
class WorkspaceRegistry;

// The feed as every window's content for its account, and the tool and account sheets of the workspace.
void installHomeFeed(AppServices& services, WorkspaceRegistry& registry);
// The stand-in pages: the VM screen of every detail target (chat, web, terminal, info and diff targets; the
// account-unavailable state when the target's account signed out) and the pages of viewer, diff and git-graph tabs.
void installStandInPages(AppServices& services, WorkspaceRegistry& registry);

}  // namespace orvek

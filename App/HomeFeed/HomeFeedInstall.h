#pragma once

// What the home feed plugs into the window's workspace.
//
//   installHomeFeed(services.platform, services.terminals, services.web, services.conversations, registry);
//
// The pages of the tool tabs are their features' (installViewerTab, installDiffTab, installGitGraphTab), each over
// the window's feed (ToolTabPane).
//
// The window content offers its workspace the feed, the window's AccountServices and its subscription store
// (platform::Observed<std::shared_ptr<StoreKitManager>>), which the other features' sheets serve.

namespace platform {
class AppContext;
}

namespace orvek {

struct ConversationServices;
struct TerminalServices;
struct WebContentServices;
class WorkspaceRegistry;

// The feed as every window's content for its account, over the feed settings all windows share (made over the app's
// standard store with the first feed). Offers what the windows' tabs, terminals and web panes share where the
// composition has not: the terminal screens' services and the conversations' machine directory (`terminals`), the
// VM web panes' data stores (`web`, whose profile set-up they follow) and the diff viewers' saved states
// (`conversations`).
void installHomeFeed(const platform::AppContext& platform, TerminalServices& terminals, WebContentServices& web,
                     ConversationServices& conversations, WorkspaceRegistry& registry);

}  // namespace orvek

#pragma once

// What the VM screen plugs into the window's workspace: the page of every detail target of the deck.
//
//   installVMScreen(registry);   // the composition, once, after the home feed
//
// The page is the VM screen of the target (chat, web, terminal, info or diff), served by the target's account over
// the window's roles; a target whose account signed out gets a page saying so.

namespace orvek {

class WorkspaceRegistry;

void installVMScreen(WorkspaceRegistry& registry);

}  // namespace orvek

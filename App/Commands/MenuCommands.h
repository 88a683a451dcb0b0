#pragma once

// The commands the window's menus and keys run, which the views of the window handle: each view registers its
// handler in the window's command router under the command's id while it is on screen.
//
//   router.setSlot(commands::findInSidebar, owner, [this] { openSearch(); });
//   router.unregister(commands::findInSidebar, owner);
//
// Main thread only.

#include <functional>

#include "App/Shell/CommandRouter.h"

namespace orvek {

namespace commands {
// File › New Tab (Ctrl+T) and the title bar's new-tab button.
inline constexpr CommandID newTab{"new-tab"};
// File › New Chat on the VM whose detail screen is active; wins over the window's own New Chat.
inline constexpr CommandID newChatInVM{"new-chat-in-vm"};
// File › New Chat while no VM screen offers one.
inline constexpr CommandID newChatInWindow{"new-chat-in-window"};
// File › New Terminal (Ctrl+Alt+T) while there is a current VM.
inline constexpr CommandID newTerminal{"new-terminal"};
// File › New VM… (Ctrl+Shift+N).
inline constexpr CommandID newVM{"new-vm"};
// View › Find in Sidebar (Ctrl+F).
inline constexpr CommandID findInSidebar{"find-in-sidebar"};
// View › Open Quickly… (Ctrl+K).
inline constexpr CommandID quickOpen{"quick-open"};
}  // namespace commands

// The New Chat command: the VM screen's new chat when registered, else the window's own; none when neither is
// (observed reads).
inline std::function<void()> newChatAction(const CommandRouter& router) {
  return router.firstAction({commands::newChatInVM, commands::newChatInWindow});
}

}  // namespace orvek

#pragma once

// The commands the window's menus and keys run, which the views of the window handle: each view registers its
// handler in the window's command router under the command's id while it is on screen.
//
//   router.setSlot(commands::findInSidebar, owner, [this] { openSearch(); });
//   router.unregister(commands::findInSidebar, owner);
//
// What a command's menu item and palette row look like is its declaration (`declareWindowCommands`); a feature with
// commands of its own declares them in the same registry, in a menu and group named below.
//
// Main thread only.

#include <functional>
#include <string_view>

#include "App/Shell/CommandRegistry.h"
#include "App/Shell/CommandRouter.h"

namespace orvek {

namespace commands {
// File › New Tab (Ctrl+T) and the title bar's new-tab button.
inline constexpr CommandID newTab{"new-tab"};
// File › New Chat: the VM screen's new chat when registered, else the window's own.
inline constexpr CommandID newChat{"new-chat"};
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

// The menus by id, in the order of the bar.
namespace menus {
inline constexpr std::string_view app = "menu-app";
inline constexpr std::string_view file = "menu-file";
inline constexpr std::string_view view = "menu-view";
inline constexpr std::string_view window = "window-menu";
inline constexpr std::string_view chat = "menu-chat";
inline constexpr std::string_view diff = "menu-diff";
inline constexpr std::string_view vm = "menu-vm";
}  // namespace menus

// The groups of a menu where declared commands go.
namespace menuGroups {
// File: below New Window.
inline constexpr std::string_view windows = "windows";
// File: what makes a new chat, terminal or VM.
inline constexpr std::string_view create = "create";
// View: finding things.
inline constexpr std::string_view find = "find";
// Every menu: its last items.
inline constexpr std::string_view end = "end";
}  // namespace menuGroups

// Declares the window's own commands: New Tab, New Chat, New Terminal, New VM, Find in Sidebar and Open Quickly.
void declareWindowCommands(CommandRegistry& registry);

// The New Chat command: the VM screen's new chat when registered, else the window's own; none when neither is
// (observed reads).
inline std::function<void()> newChatAction(const CommandRouter& router) {
  return router.firstAction({commands::newChatInVM, commands::newChatInWindow});
}

}  // namespace orvek

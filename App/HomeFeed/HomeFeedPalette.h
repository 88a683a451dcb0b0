#pragma once

// The entries (PaletteItem) a window's open-quickly palette shows, as the window's home feed supplies them: tabs,
// commands, the composer's slash commands, VMs and the chats of the accounts in scope.
//
//   auto items = model.paletteBaseItems();              // built from the window's state now
//   auto chats = co_await model.loadPaletteChats();      // the cached chats of every account in scope

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Tabs/Tab.h"
#include "App/Workspace/Palette.h"

namespace orvek {

// One command of the composer's slash-command catalog.
struct PaletteSlashCommand {
  std::string command;  // with its leading "/"
  std::string description;
  bool takesArguments = false;
};

// The catalog in the composer's order.
const std::vector<PaletteSlashCommand>& paletteSlashCommands();

// The symbol of a tab kind in palette entries.
std::string paletteTabSymbol(TabKind kind);

// Labels of the window bar's tool-tab shortcuts (Control-Command + W, T, I): modifier glyphs and the upper-cased key.
std::string paletteBarShortcutLabel(char key);

}  // namespace orvek

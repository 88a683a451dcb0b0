#pragma once

// The entries a window's open-quickly palette shows, as the window's home feed supplies them: tabs, commands, the
// composer's slash commands, VMs and the chats of the accounts in scope. The palette ranks, filters and shows them;
// choosing one runs its `run` inside the place the user chose (current tab, new tab or split).
//
//   auto items = model.paletteBaseItems();              // built from the window's state now
//   auto chats = co_await model.loadPaletteChats();      // the cached chats of every account in scope

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Tabs/Tab.h"
#include "App/Workspace/Presentation.h"

namespace orvek {

struct PaletteItem {
  enum class Group { tab, action, chat, subagent, vm, fullText, archived };

  std::string id;
  std::string title;
  std::optional<std::string> subtitle;
  std::string systemImage;
  std::optional<std::string> shortcut;
  Group group = Group::action;
  // Shown only while the user types a query.
  bool onlyWhenSearching = false;
  // Chat entries: VM name + "/" + conversation id.
  std::optional<std::string> chatKey;
  std::function<void()> run;
};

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

namespace presentations {
// The quick-open palette, an overlay over the whole window.
inline constexpr PresentationKind quickOpen{"quick-open"};
}  // namespace presentations

}  // namespace orvek

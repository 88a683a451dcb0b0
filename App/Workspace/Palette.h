#pragma once

// An entry of a window's open-quickly palette, as the window's palette host supplies them (tabs, commands, slash
// commands, VMs and chats), and the palette's presentation. The palette ranks, filters and shows them; choosing one
// runs its `run` inside the place the user chose (current tab, new tab or split).

#include <functional>
#include <optional>
#include <string>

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

namespace presentations {
// The quick-open palette, an overlay over the whole window.
inline constexpr PresentationKind quickOpen{"quick-open"};
}  // namespace presentations

}  // namespace orvek

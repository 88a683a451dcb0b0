// The parts of the open-quickly palette's entries that need no feed: the composer's slash-command catalog, a tab
// kind's symbol and the window bar's shortcut labels. The feed builds the entries (HomeFeedModelPalette.cpp).

#include "App/HomeFeed/HomeFeedPalette.h"

#include "App/Composer/SlashCommands.h"
#include "App/Tabs/TabStrip.h"

namespace orvek {

const std::vector<PaletteSlashCommand>& paletteSlashCommands() {
  static const std::vector<PaletteSlashCommand> catalog = [] {
    std::vector<PaletteSlashCommand> out;
    for (const auto& c : SlashCommand::all()) out.push_back({c.command, c.description, c.takesArgs});
    return out;
  }();
  return catalog;
}

std::string paletteTabSymbol(TabKind kind) {
  // The tab strip's symbol of a tab of that kind without a document.
  Tab bare;
  bare.kind = kind;
  return tabSymbol(bare);
}

std::string paletteBarShortcutLabel(char key) {
  // Control then Command, as the window bar labels its shortcuts.
  std::string label = "\u2303\u2318";
  label.push_back(static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key));
  return label;
}

}  // namespace orvek

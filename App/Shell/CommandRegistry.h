#pragma once

// The commands of the app as their features declare them: each declaration names the command, its title and keys,
// the menu and group its item sits in, when it is enabled and, for the open-quickly palette, how it is listed there.
// The composition fills one registry at start-up; the menu bar and the palette build their command items from it, so
// a new command needs its declaration and the handler a view registers in the window's router.
//
//   registry.declare({.id = commands::newVM, .title = "New VM\u2026", .key = QKeySequence("Ctrl+Shift+N"),
//                     .place = CommandPlace{menus::file, menuGroups::create}});   // names in MenuCommands.h
//   router.setSlot(commands::newVM, owner, [this] { createVM(); });   // the view that handles it
//
// Running a command runs the first of its handlers (the command itself unless it names others) whose slot is set.
// Main thread only.

#include <QtGui/QKeySequence>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Shell/CommandRouter.h"

namespace orvek {

// Where a command's menu item goes: a menu by its id and a group of that menu, which the menu model names; items of
// a group follow `order`, then the order of declaration.
struct CommandPlace {
  std::string_view menu;
  std::string_view group;
  int order = 0;
};

// How a command is listed in the palette: its row's id, title (the command's when empty), symbol and shortcut label.
// Rows of commands follow `order`. A row is listed whether or not a handler is there to run it (choosing it then does
// nothing), except that one needing a current VM is listed only while the window has one.
struct CommandPaletteEntry {
  std::string id;
  std::string title;
  std::string symbol;
  std::optional<std::string> shortcut;
  int order = 0;
  bool needsCurrentVM = false;
};

struct CommandDeclaration {
  CommandID id;
  std::string title;
  QKeySequence key;
  std::optional<CommandPlace> place;
  // The menu item's object name; "menu-" and the command's name when empty.
  std::string itemID;
  // The commands whose slots run it, tried in order; the command itself when empty.
  std::vector<CommandID> handlers;
  // Whether it can run now (observed reads); while none is given, whether one of its handlers' slots is set.
  std::function<bool(CommandRouter&)> enabled;
  std::optional<CommandPaletteEntry> palette;

  std::string menuItemID() const;
  // The commands whose slots run it, in order.
  std::vector<CommandID> handlerIDs() const { return handlers.empty() ? std::vector<CommandID>{id} : handlers; }
  // Runs the first handler whose slot has an action (plain reads); false when none has.
  static bool runFirst(const std::vector<CommandID>& handlers, CommandRouter& router);
  // The action of the first handler whose slot has one (observed reads); none when none has.
  std::function<void()> action(const CommandRouter& router) const;
  bool isEnabled(CommandRouter& router) const;
};

class CommandRegistry {
 public:
  // A later declaration of the same id replaces the earlier one in its place.
  void declare(CommandDeclaration declaration);
  const CommandDeclaration* find(CommandID id) const;
  const std::vector<CommandDeclaration>& all() const { return declarations_; }
  // The commands placed in the group of the menu, in their order.
  std::vector<const CommandDeclaration*> inGroup(std::string_view menu, std::string_view group) const;
  // The commands the palette lists, in their palette order.
  std::vector<const CommandDeclaration*> inPalette() const;
  // Runs the command's first handler that has an action; false when it is not declared or none has.
  bool run(CommandID id, CommandRouter& router) const;

 private:
  std::vector<CommandDeclaration> declarations_;
};

}  // namespace orvek

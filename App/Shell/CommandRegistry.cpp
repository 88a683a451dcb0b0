/*
 * Keeps command declarations, answers lookups by id, menu group or palette, and runs a command
 * through a router. A declaration lists handler ids in order of preference, and both the enabled
 * check and the run walk that list until the router answers for one. Lookups hand out pointers to
 * the stored entries, not copies, so redeclaring an id changes what an earlier pointer shows.
 */
#include "App/Shell/CommandRegistry.h"

#include <algorithm>

namespace orvek {

std::string CommandDeclaration::menuItemID() const {
  return itemID.empty() ? "menu-" + std::string(id.name()) : itemID;
}

std::function<void()> CommandDeclaration::action(const CommandRouter& router) const {
  // Handlers are asked one at a time, so the declared order decides which wins. The action is
  // returned without being run.
  for (CommandID handler : handlerIDs()) {
    if (auto run = router.firstAction({handler})) return run;
  }
  return {};
}

bool CommandDeclaration::runFirst(const std::vector<CommandID>& handlers, CommandRouter& router) {
  for (CommandID handler : handlers) {
    if (router.run(handler)) return true;
  }
  return false;
}

bool CommandDeclaration::isEnabled(CommandRouter& router) const {
  // A declaration's own predicate decides alone; without one, the command is enabled exactly when
  // some handler has an action.
  if (enabled) return enabled(router);
  return static_cast<bool>(action(router));
}

void CommandRegistry::declare(CommandDeclaration declaration) {
  const auto same = std::find_if(declarations_.begin(), declarations_.end(),
                                 [&](const CommandDeclaration& known) { return known.id == declaration.id; });
  // Replacing in place keeps the command's original position, which settles ties in the sorted
  // lists below.
  if (same != declarations_.end()) {
    *same = std::move(declaration);
  } else {
    declarations_.push_back(std::move(declaration));
  }
}

const CommandDeclaration* CommandRegistry::find(CommandID id) const {
  const auto it = std::find_if(declarations_.begin(), declarations_.end(),
                               [&](const CommandDeclaration& known) { return known.id == id; });
  return it == declarations_.end() ? nullptr : &*it;
}

std::vector<const CommandDeclaration*> CommandRegistry::inGroup(std::string_view menu, std::string_view group) const {
  std::vector<const CommandDeclaration*> out;
  for (const auto& declaration : declarations_) {
    if (declaration.place && declaration.place->menu == menu && declaration.place->group == group)
      out.push_back(&declaration);
  }
  // Stable sorting keeps declaration order among equals: orders 20, 10, 10 list the two tens as
  // declared, then the 20. The comparison can dereference place because entries without one were
  // left out above.
  std::stable_sort(out.begin(), out.end(), [](const CommandDeclaration* a, const CommandDeclaration* b) {
    return a->place->order < b->place->order;
  });
  return out;
}

std::vector<const CommandDeclaration*> CommandRegistry::inPalette() const {
  std::vector<const CommandDeclaration*> out;
  for (const auto& declaration : declarations_) {
    if (declaration.palette) out.push_back(&declaration);
  }
  std::stable_sort(out.begin(), out.end(), [](const CommandDeclaration* a, const CommandDeclaration* b) {
    return a->palette->order < b->palette->order;
  });
  return out;
}

bool CommandRegistry::run(CommandID id, CommandRouter& router) const {
  const CommandDeclaration* declaration = find(id);
  // False covers both an unknown id and a command none of whose handlers ran.
  return declaration && CommandDeclaration::runFirst(declaration->handlerIDs(), router);
}

}  // namespace orvek

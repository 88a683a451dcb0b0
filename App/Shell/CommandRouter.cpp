/*
 * Looks up a command's slot by name and creates an empty one on first use, so readers and writers
 * share one observed object.
 */
#include "App/Shell/CommandRouter.h"

namespace orvek {

CommandRouter::CommandRouter() = default;
CommandRouter::~CommandRouter() = default;

platform::Observed<std::optional<CommandRouter::Slot>>& CommandRouter::field(CommandID command) const {
  auto it = slots_.find(command.name());
  if (it == slots_.end()) {
    it = slots_.emplace(std::string(command.name()), std::make_unique<platform::Observed<std::optional<Slot>>>()).first;
  }
  return *it->second;
}

}  // namespace orvek

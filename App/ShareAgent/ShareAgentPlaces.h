#pragma once

// Where the share agent and the app meet: an owner-only folder in the user's runtime folder holding the agent's
// socket and its lock, and the owner-only folder of its journals (the events no process has acknowledged yet).
//
//   auto places = shareagent::Places::forState(containerFolder / "share-agent");
//   shareagent::ensureOwnerOnlyFolder(places.runtimeFolder);   // throws when it is not ours alone
//
// Each state folder has a runtime folder of its own (named after a hash of the state folder's path), so two app
// data folders never share an agent.

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace shareagent {

struct Places {
  std::filesystem::path runtimeFolder;
  std::filesystem::path stateFolder;

  std::filesystem::path socketPath() const { return runtimeFolder / "socket"; }
  std::filesystem::path lockPath() const { return runtimeFolder / "lock"; }
  std::filesystem::path journalPath(const std::string& sessionIdentifier) const {
    return stateFolder / (sessionIdentifier + ".events");
  }

  // The runtime folder for `stateFolder`: under $XDG_RUNTIME_DIR, else under the temporary folder with the user's
  // id in its name.
  static Places forState(const std::filesystem::path& stateFolder);
};

// Makes the folder (and its parents) when missing; then requires a real folder (not a link) owned by this user,
// and takes every access away from others. Throws std::runtime_error when it is not so.
void ensureOwnerOnlyFolder(const std::filesystem::path& folder);

// The user id of the process at the other end of a connected local socket; none when the system does not say.
std::optional<uid_t> peerUid(int socketDescriptor);

}  // namespace shareagent

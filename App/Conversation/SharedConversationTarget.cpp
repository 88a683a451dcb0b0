/*
 * Persists the whole share-target map as one JSON object in the app group's container. Reading
 * decodes the file's bytes, and writing encodes the map and replaces the file. Neither loading nor
 * saving takes the lock by itself, so a change that depends on the stored entries has to go
 * through update, which holds the lock around both.
 */
#include "App/Conversation/SharedConversationTarget.h"

#include <QtCore/QLockFile>

#include <boost/json.hpp>

#include "AppCore/AppEnvironment.h"
#include "Platform/Json.h"
#include "Platform/OwnFile.h"
#include "Platform/Paths.h"

namespace orvek {

namespace {

// Creates the folder on each call, so the data file and the lock file beside it both have a place
// to be written.
std::filesystem::path shareTargetsFile() {
  auto folder = platform::Paths::appGroupContainer(SharedAppConfiguration::appGroupIdentifier());
  platform::Paths::ensureDirectory(folder);
  return folder / "shared-conversation-targets.json";
}

constexpr int kShareTargetLockWaitMs = 3000;

}  // namespace

std::string SharedConversationTarget::encode(const Map& map) {
  boost::json::object root;
  for (const auto& [vm, target] : map) {
    boost::json::object entry;
    // The key is left out when there is no conversation; decode reads a missing key and null
    // alike.
    if (target.conversationID) entry["conversationID"] = *target.conversationID;
    entry["prefersNewConversation"] = target.prefersNewConversation;
    entry["updatedAt"] = target.updatedAt.secondsSinceReference;
    root[vm] = std::move(entry);
  }
  return boost::json::serialize(root);
}

// All or nothing: one malformed entry also discards the entries decoded before it. Unknown keys
// within an entry are ignored.
SharedConversationTarget::Map SharedConversationTarget::decode(std::string_view json) {
  Map map;
  auto parsed = platform::tryParseJson(json);
  if (!parsed || !parsed->is_object()) return map;
  for (const auto& [key, value] : parsed->as_object()) {
    if (!value.is_object()) return {};
    const auto& entry = value.as_object();
    SharedConversationTarget target;
    if (auto* id = entry.if_contains("conversationID")) {
      if (id->is_string()) {
        target.conversationID = std::string(id->as_string());
      } else if (!id->is_null()) {
        return {};
      }
    }
    auto* prefers = entry.if_contains("prefersNewConversation");
    auto* updated = entry.if_contains("updatedAt");
    if (!prefers || !prefers->is_bool() || !updated || !updated->is_number()) return {};
    target.prefersNewConversation = prefers->as_bool();
    // Boost keeps the three number kinds apart and as_double throws on an integer, so a whole
    // number such as 700 needs its own conversion.
    const double seconds = updated->is_double()  ? updated->as_double()
                           : updated->is_int64() ? static_cast<double>(updated->as_int64())
                                                 : static_cast<double>(updated->as_uint64());
    target.updatedAt = platform::Instant::fromReference(seconds);
    map.emplace(std::string(key), std::move(target));
  }
  return map;
}

SharedConversationTarget::Map SharedConversationTarget::loadAll() {
  const auto bytes = platform::readOwnFile(shareTargetsFile());
  return bytes ? decode(*bytes) : Map{};
}

void SharedConversationTarget::saveAll(const Map& map) {
  // A new file renamed into place: a link planted under the name is replaced, never written through.
  (void)platform::Paths::writeFileAtomically(shareTargetsFile(), encode(map), false);
}

bool SharedConversationTarget::update(const std::function<void(Map&)>& change) {
  QLockFile lock(QString::fromStdString(shareTargetsFile().string() + ".lock"));
  if (!lock.tryLock(kShareTargetLockWaitMs)) return false;
  // Loaded only once the lock is held; an earlier copy could overwrite an entry that another
  // process saved in the meantime.
  auto map = loadAll();
  change(map);
  saveAll(map);
  // The lock ends with the QLockFile object, also when the change throws. True does not prove that
  // the write succeeded.
  return true;
}

}  // namespace orvek

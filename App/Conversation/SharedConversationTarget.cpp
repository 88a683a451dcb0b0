#include "App/Conversation/SharedConversationTarget.h"

#include <QtCore/QFile>
#include <QtCore/QLockFile>
#include <QtCore/QSaveFile>

#include <boost/json.hpp>

#include "AppCore/AppEnvironment.h"
#include "Platform/Json.h"
#include "Platform/Paths.h"

namespace orvek {

namespace {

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
    if (target.conversationID) entry["conversationID"] = *target.conversationID;
    entry["prefersNewConversation"] = target.prefersNewConversation;
    entry["updatedAt"] = target.updatedAt.secondsSinceReference;
    root[vm] = std::move(entry);
  }
  return boost::json::serialize(root);
}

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
    const double seconds = updated->is_double()  ? updated->as_double()
                           : updated->is_int64() ? static_cast<double>(updated->as_int64())
                                                 : static_cast<double>(updated->as_uint64());
    target.updatedAt = platform::Instant::fromReference(seconds);
    map.emplace(std::string(key), std::move(target));
  }
  return map;
}

SharedConversationTarget::Map SharedConversationTarget::loadAll() {
  QFile file(QString::fromStdString(shareTargetsFile().string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  auto bytes = file.readAll();
  return decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void SharedConversationTarget::saveAll(const Map& map) {
  QSaveFile file(QString::fromStdString(shareTargetsFile().string()));
  if (!file.open(QIODevice::WriteOnly)) return;
  auto text = encode(map);
  file.write(text.data(), static_cast<qint64>(text.size()));
  file.commit();
}

bool SharedConversationTarget::update(const std::function<void(Map&)>& change) {
  QLockFile lock(QString::fromStdString(shareTargetsFile().string() + ".lock"));
  if (!lock.tryLock(kShareTargetLockWaitMs)) return false;
  auto map = loadAll();
  change(map);
  saveAll(map);
  return true;
}

}  // namespace orvek

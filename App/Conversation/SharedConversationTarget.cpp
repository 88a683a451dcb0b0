#include "App/Conversation/SharedConversationTarget.h"

#include <mutex>

#include <QtCore/QFile>
#include <QtCore/QLockFile>
#include <QtCore/QString>

#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/UserDefaults.h"

namespace orvek {

// The JSON coding of one entry (found by the map coders through argument-dependent lookup).
void fromJson(const platform::JsonValue& json, SharedConversationTarget& out) {
  const auto object = json.object();
  out.conversationID = object.optional<std::string>("conversationID");
  out.prefersNewConversation = object.required<bool>("prefersNewConversation");
  out.updatedAt = object.required<platform::Instant>("updatedAt");
}

boost::json::value toJson(const SharedConversationTarget& target) {
  return platform::JsonObjectBuilder()
      .set("conversationID", target.conversationID)
      .set("prefersNewConversation", target.prefersNewConversation)
      .set("updatedAt", target.updatedAt)
      .build();
}

namespace {

// The map as the settings file holds it now, written by whichever process wrote last; the suite's copy in memory
// when the file cannot be read.
SharedConversationTarget::Map shareTargetsOnDisk() {
  QFile file(QString::fromStdString(platform::UserDefaults::appGroup().filePath().string()));
  if (!file.open(QIODevice::ReadOnly)) return SharedConversationTarget::loadAll();
  const QByteArray bytes = file.readAll();
  const auto values = platform::decodeDefaultsFile(std::string_view(bytes.constData(), bytes.size()));
  if (!values) return SharedConversationTarget::loadAll();
  const auto found = values->find(SharedConversationTarget::kSettingsKey);
  if (found == values->end()) return {};
  const auto* data = found->second.get<platform::DefaultsData>();
  if (data == nullptr) return {};
  try {
    return platform::decodeJson<SharedConversationTarget::Map>(data->toString());
  } catch (const std::exception&) {
    return {};
  }
}

std::mutex& shareTargetProcessLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

SharedConversationTarget::Map SharedConversationTarget::loadAll() {
  const auto data = platform::UserDefaults::appGroup().dataForKey(kSettingsKey);
  if (!data) return {};
  try {
    return platform::decodeJson<Map>(data->toString());
  } catch (const std::exception&) {
    return {};
  }
}

void SharedConversationTarget::saveAll(const Map& targets) {
  std::string text;
  try {
    text = platform::writeJson(platform::toJson(targets));
  } catch (const std::exception&) {
    return;
  }
  platform::UserDefaults::appGroup().set(kSettingsKey, platform::DefaultsData::fromString(text));
}

std::string SharedConversationTarget::lockFilePath() {
  return platform::UserDefaults::appGroup().filePath().string() + "." + kSettingsKey + ".lock";
}

void SharedConversationTarget::updateEntry(const std::string& vmName, SharedConversationTarget target) {
  std::lock_guard processLock(shareTargetProcessLock());
  QLockFile lockFile(QString::fromStdString(lockFilePath()));
  // A holder that died leaves a stale file; QLockFile takes it over once its process is gone or after 10 s.
  lockFile.setStaleLockTime(10000);
  const bool locked = lockFile.tryLock(5000);
  if (!locked) {
    static const platform::Logger log("shareTargets");
    log.warning("share-target lock not taken in 5 s; writing without it");
  }
  platform::UserDefaults::synchronize();  // this process's own queued writes reach the file first
  auto targets = shareTargetsOnDisk();
  targets.insert_or_assign(vmName, std::move(target));
  saveAll(targets);
  platform::UserDefaults::synchronize();
  if (locked) lockFile.unlock();
}

}  // namespace orvek

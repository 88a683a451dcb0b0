#include "App/Networking/API/SharedVMStore.h"

#include <algorithm>
#include <map>
#include <optional>

#include "AppCore/AppEnvironment.h"
#include "Platform/UserDefaults.h"
#include "App/Networking/NetworkingLog.h"

namespace orvek::SharedVMStore {

namespace {

// The stored JSON under the key, and whether it is stored as data (as save() stores it) rather than as text; absent
// when nothing is stored.
struct Stored {
  std::string json;
  bool asData = false;
};
std::optional<Stored> storedJSON(const std::string& key) {
  auto& defaults = SharedAppConfiguration::sharedDefaults();
  if (auto data = defaults.dataForKey(key)) return Stored{data->toString(), true};
  if (auto text = defaults.stringForKey(key)) return Stored{*text, false};
  return std::nullopt;
}

std::vector<SharedVMSummary> decodeStored(const std::string& json) {
  try {
    return decodeSharedVMSummaries(json);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(networkingLog(), "loadKey");
    return {};
  }
}

std::vector<SharedVMSummary> loadKey(const std::string& key) {
  auto json = storedJSON(key);
  return json ? decodeStored(json->json) : std::vector<SharedVMSummary>{};
}

}  // namespace

std::recursive_mutex& lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::vector<SharedVMSummary> load(const std::string& accountID) {
  return loadKey(SharedAppConfiguration::cachedVMSummariesKeyForAccount(accountID));
}

void save(const std::vector<SharedVMSummary>& summaries, const std::string& accountID) {
  std::lock_guard guard(lock());
  const auto key = SharedAppConfiguration::cachedVMSummariesKeyForAccount(accountID);
  const auto before = storedJSON(key);
  std::map<std::string, platform::Instant, std::less<>> activity;
  for (const auto& stored : before ? decodeStored(before->json) : std::vector<SharedVMSummary>{}) {
    if (stored.lastActivityAt) activity.emplace(stored.vmName, *stored.lastActivityAt);
  }
  std::vector<SharedVMSummary> scoped;
  scoped.reserve(summaries.size());
  for (const auto& s : summaries) {
    auto it = activity.find(s.vmName);
    scoped.push_back(s.scoped(accountID, it == activity.end() ? std::nullopt
                                                              : std::optional<platform::Instant>(it->second)));
  }
  auto encoded = encodeSharedVMSummaries(scoped);
  // The feed saves on every cache load; an unchanged list (thousands of VMs) is not written to the settings again.
  if (before && before->asData && before->json == encoded) return;
  SharedAppConfiguration::sharedDefaults().set(key, platform::DefaultsData::fromString(std::move(encoded)));
}

std::vector<SharedVMSummary> loadAll(const std::vector<std::string>& accountIDs,
                                     const std::optional<std::string>& activeAccountID) {
  std::lock_guard guard(lock());
  std::vector<SharedVMSummary> out;
  for (const auto& id : accountIDs) {
    auto list = load(id);
    out.insert(out.end(), list.begin(), list.end());
  }
  if (activeAccountID) {
    for (const auto& s : loadKey(std::string(SharedAppConfiguration::cachedVMSummariesKey))) {
      out.push_back(s.scoped(*activeAccountID, std::nullopt));
    }
  }
  return out;
}

bool isRawUploadSupported(const std::string& agentURL) {
  auto list = SharedAppConfiguration::sharedDefaults().stringArrayForKey(
      SharedAppConfiguration::rawUploadSupportedDrevanURLsKey);
  return list && std::find(list->begin(), list->end(), agentURL) != list->end();
}

void markRawUploadSupported(const std::string& agentURL) {
  std::lock_guard guard(lock());
  auto& defaults = SharedAppConfiguration::sharedDefaults();
  auto list = defaults.stringArrayForKey(SharedAppConfiguration::rawUploadSupportedDrevanURLsKey)
                  .value_or(std::vector<std::string>{});
  if (std::find(list.begin(), list.end(), agentURL) != list.end()) return;
  list.push_back(agentURL);
  defaults.set(SharedAppConfiguration::rawUploadSupportedDrevanURLsKey, platform::DefaultsValue(list));
}

}  // namespace orvek::SharedVMStore

namespace orvek::ShareSuggestions {

namespace {

struct Handler {
  std::mutex mutex;
  std::function<void(const std::set<std::string>&)> fn;
};

Handler& handler() {
  static Handler h;
  return h;
}

}  // namespace

void prune(const std::set<std::string>& current, const std::set<std::string>& previous) {
  std::set<std::string> withdrawn;
  for (const auto& name : previous) {
    if (!current.contains(name)) withdrawn.insert(name);
  }
  if (withdrawn.empty()) return;
  std::function<void(const std::set<std::string>&)> fn;
  {
    std::lock_guard guard(handler().mutex);
    fn = handler().fn;
  }
  if (fn) fn(withdrawn);
}

void setPruneHandler(std::function<void(const std::set<std::string>& withdrawn)> fn) {
  std::lock_guard guard(handler().mutex);
  handler().fn = std::move(fn);
}

}  // namespace orvek::ShareSuggestions

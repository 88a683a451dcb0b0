#include "App/Networking/API/SharedVMStore.h"

#include <algorithm>
#include <map>

#include "AppCore/AppEnvironment.h"
#include "Platform/UserDefaults.h"
#include "App/Networking/NetworkingLog.h"

namespace orvek::SharedVMStore {

namespace {

std::vector<SharedVMSummary> loadKey(const std::string& key) {
  auto& defaults = SharedAppConfiguration::sharedDefaults();
  std::string json;
  if (auto data = defaults.dataForKey(key)) {
    json = data->toString();
  } else if (auto text = defaults.stringForKey(key)) {
    json = *text;
  } else {
    return {};
  }
  try {
    return decodeSharedVMSummaries(json);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(networkingLog(), "loadKey");
    return {};
  }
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
  std::map<std::string, platform::Instant, std::less<>> activity;
  for (const auto& stored : load(accountID)) {
    if (stored.lastActivityAt) activity.emplace(stored.vmName, *stored.lastActivityAt);
  }
  std::vector<SharedVMSummary> scoped;
  scoped.reserve(summaries.size());
  for (const auto& s : summaries) {
    auto it = activity.find(s.vmName);
    scoped.push_back(s.scoped(accountID, it == activity.end() ? std::nullopt
                                                              : std::optional<platform::Instant>(it->second)));
  }
  SharedAppConfiguration::sharedDefaults().set(
      SharedAppConfiguration::cachedVMSummariesKeyForAccount(accountID),
      platform::DefaultsData::fromString(encodeSharedVMSummaries(scoped)));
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

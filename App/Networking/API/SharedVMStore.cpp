#include "App/Networking/API/SharedVMStore.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <map>
#include <memory>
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

// The store's serial write thread: saves queued by saveInBackground run on it one at a time, in order. It is made on
// first use and kept for the life of the process (it is never joined, so a late save at exit cannot hang the quit).
class WriteQueue {
 public:
  void enqueue(std::function<void()> job) {
    {
      std::lock_guard guard(mutex_);
      jobs_.push_back(std::move(job));
      ++queued_;
      if (!started_) {
        started_ = true;
        std::thread([this] { drain(); }).detach();
      }
    }
    wake_.notify_all();
  }

  void waitUntilDone() {
    std::unique_lock guard(mutex_);
    const auto target = queued_;
    done_.wait(guard, [&] { return finished_ >= target; });
  }

 private:
  void drain() {
    std::unique_lock guard(mutex_);
    for (;;) {
      wake_.wait(guard, [&] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      job();
      guard.lock();
      ++finished_;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> jobs_;
  std::uint64_t queued_ = 0;
  std::uint64_t finished_ = 0;
  bool started_ = false;
};

WriteQueue& writeQueue() {
  static auto* queue = new WriteQueue;  // never destroyed: its thread may still run at exit
  return *queue;
}

}  // namespace

std::mutex& lock() {
  static std::mutex mutex;
  return mutex;
}

std::mutex& rawUploadLock() {
  static std::mutex mutex;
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
    // A name stored twice: the later entry wins.
    if (stored.lastActivityAt) activity.insert_or_assign(stored.vmName, *stored.lastActivityAt);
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

std::optional<std::vector<SharedVMSummary>> loadLegacy() {
  auto json = storedJSON(std::string(SharedAppConfiguration::cachedVMSummariesKey));
  if (!json) return std::nullopt;
  try {
    return decodeSharedVMSummaries(json->json);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(networkingLog(), "loadLegacy");
    return std::nullopt;
  }
}

void saveInBackground(std::vector<SharedVMSummary> summaries, std::string accountID) {
  saveInBackground(std::make_shared<const std::vector<SharedVMSummary>>(std::move(summaries)), std::move(accountID));
}

void saveInBackground(std::shared_ptr<const std::vector<SharedVMSummary>> summaries, std::string accountID) {
  writeQueue().enqueue([summaries = std::move(summaries), accountID = std::move(accountID)] {
    try {
      save(*summaries, accountID);
    } catch (const std::exception&) {
      platform::logCaughtFailure(networkingLog(), "saveInBackground");
    }
  });
}

void waitForBackgroundSaves() { writeQueue().waitUntilDone(); }

std::vector<SharedVMSummary> loadAll(const std::vector<std::string>& accountIDs,
                                     const std::optional<std::string>& legacyAccountID) {
  std::lock_guard guard(lock());
  auto& defaults = SharedAppConfiguration::sharedDefaults();
  std::vector<std::vector<SharedVMSummary>> lists;
  bool anyKeyed = false;
  for (const auto& id : accountIDs) {
    const auto key = SharedAppConfiguration::cachedVMSummariesKeyForAccount(id);
    // A keyed entry of any kind, even one that does not decode, means the account has been listed since the
    // unscoped list was retired, so that list is not consulted.
    if (defaults.object(key)) anyKeyed = true;
    lists.push_back(loadKey(key));
  }
  if (!anyKeyed && legacyAccountID) {
    if (auto legacy = loadLegacy(); legacy && !legacy->empty()) {
      std::vector<SharedVMSummary> stamped;
      stamped.reserve(legacy->size());
      for (auto s : *legacy) {
        s.accountID = *legacyAccountID;
        stamped.push_back(std::move(s));
      }
      lists.push_back(std::move(stamped));
    }
  }
  return SharedVMCatalog::merged(lists, legacyAccountID);
}

bool isRawUploadSupported(const std::string& agentURL) {
  auto list = SharedAppConfiguration::sharedDefaults().stringArrayForKey(
      SharedAppConfiguration::rawUploadSupportedDrevanURLsKey);
  return list && std::find(list->begin(), list->end(), agentURL) != list->end();
}

void markRawUploadSupported(const std::string& agentURL) {
  std::lock_guard guard(rawUploadLock());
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
  // The suggestions are identified as "vm:" + name; this program donates none, so withdrawing them is only noted.
  static const platform::Logger log("ShareSuggestions");
  log.info("pruned " + std::to_string(withdrawn.size()) + " VM donations");
}

void setPruneHandler(std::function<void(const std::set<std::string>& withdrawn)> fn) {
  std::lock_guard guard(handler().mutex);
  handler().fn = std::move(fn);
}

}  // namespace orvek::ShareSuggestions

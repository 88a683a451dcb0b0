#pragma once

// Typed settings in suites stored as JSON files.
//
//   auto& defaults = platform::UserDefaults::standard();          // suite named by the bundle identifier
//   defaults.set("terminal.fontSize", 13);
//   auto size = defaults.integerForKey("terminal.fontSize");      // 13
//   platform::UserDefaults::appGroup().stringForKey("conversation_targets");
//   platform::UserDefaults::suite("dev.orvek.app.composer-drafts").removeObject("drevan.draft.x");
//
// Value types: bool, 64-bit integer, double, string, data (bytes), array, dictionary and date (`Instant`).
//
// Lookup order for a key: the argument domain (launch arguments "-Key value", for this run only, never written),
// then the suite's stored values, then the registered defaults. Typed getters convert leniently:
// numbers and the texts "YES"/"true"/"1" read as Booleans, numbers and numeric texts as
// integers (saturated, never overflowing) and doubles, numbers as texts; other mismatches read as absent (or 0 /
// false). Launch-argument values are texts.
//
// A key whose name ends in "token" (any letter case) is never taken from the launch arguments, which every user of
// the machine can read: its override for the run comes from the environment or an owner-only file (`launchSecret`).
//
// Storage: one JSON file per suite, `Paths::preferences()/<suite>.json`, replaced atomically on every change and
// readable only by its owner (mode 0600, also while it is being written). With a write executor installed
// (`setWriteExecutor`, the app's own settings thread) the file is written there instead of on the thread that made
// the change, and the changes made before that write runs go out as one write; readers see every change at once
// either way.
// Data is written as {"$data": "<base64>"}, a date as {"$date": <seconds since 2001-01-01>}, a dictionary with a
// key starting with "$" as {"$dict": {...}}, and a non-finite double as {"$double": "nan" | "inf" | "-inf"}.
// Nesting: a stored value holds at most kDefaultsMaxNesting levels of arrays and dictionaries (a plain value has 0,
// an array of plain values 1). set() refuses a deeper value with std::invalid_argument and the reader applies the
// same limit, so whatever is written reads back; an entry of a file that is deeper is skipped as unreadable.
// Doubles read back exactly as written.
// A file that does not parse is kept beside as "<suite>.corrupt-<time>.json" and the suite starts empty; a file
// that cannot be read is never overwritten.
//
// Every operation is thread-safe. Change observers run on the thread that made the change, after it is stored,
// outside any lock, for changes of the stored value of a key (set to a different value, or removed).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "Platform/Instant.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"

namespace platform {

class Executor;

struct DefaultsData {
  std::vector<std::uint8_t> bytes;

  DefaultsData() = default;
  explicit DefaultsData(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  static DefaultsData fromString(std::string_view s) { return DefaultsData({s.begin(), s.end()}); }
  std::string toString() const { return std::string(bytes.begin(), bytes.end()); }
  friend bool operator==(const DefaultsData&, const DefaultsData&) = default;
};

struct DefaultsValue;
using DefaultsArray = std::vector<DefaultsValue>;
using DefaultsDictionary = std::map<std::string, DefaultsValue, std::less<>>;

struct DefaultsValue {
  using Storage = std::variant<bool, std::int64_t, double, std::string, DefaultsData, DefaultsArray,
                               DefaultsDictionary, Instant>;
  Storage storage;

  DefaultsValue() : storage(false) {}
  DefaultsValue(bool v) : storage(v) {}                   // NOLINT(google-explicit-constructor)
  DefaultsValue(int v) : storage(std::int64_t{v}) {}      // NOLINT(google-explicit-constructor)
  DefaultsValue(long v) : storage(std::int64_t{v}) {}     // NOLINT(google-explicit-constructor)
  DefaultsValue(long long v) : storage(std::int64_t{v}) {}  // NOLINT(google-explicit-constructor)
  DefaultsValue(unsigned v) : storage(std::int64_t{v}) {}   // NOLINT(google-explicit-constructor)
  // Values above the largest 64-bit signed integer are stored as that largest value.
  DefaultsValue(unsigned long v) : storage(saturated(v)) {}       // NOLINT(google-explicit-constructor)
  DefaultsValue(unsigned long long v) : storage(saturated(v)) {}  // NOLINT(google-explicit-constructor)
  DefaultsValue(double v) : storage(v) {}                 // NOLINT(google-explicit-constructor)
  DefaultsValue(const char* v) : storage(std::string(v)) {}  // NOLINT(google-explicit-constructor)
  DefaultsValue(std::string v) : storage(std::move(v)) {}    // NOLINT(google-explicit-constructor)
  DefaultsValue(std::string_view v) : storage(std::string(v)) {}  // NOLINT(google-explicit-constructor)
  DefaultsValue(DefaultsData v) : storage(std::move(v)) {}        // NOLINT(google-explicit-constructor)
  DefaultsValue(DefaultsArray v) : storage(std::move(v)) {}       // NOLINT(google-explicit-constructor)
  DefaultsValue(DefaultsDictionary v) : storage(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  DefaultsValue(Instant v) : storage(v) {}                        // NOLINT(google-explicit-constructor)
  DefaultsValue(const std::vector<std::string>& strings);          // NOLINT(google-explicit-constructor)

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(storage);
  }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&storage);
  }

  friend bool operator==(const DefaultsValue& a, const DefaultsValue& b) { return a.storage == b.storage; }

 private:
  template <typename U>
  static std::int64_t saturated(U v) {
    constexpr auto kMax = static_cast<unsigned long long>(INT64_MAX);
    return static_cast<unsigned long long>(v) > kMax ? INT64_MAX : static_cast<std::int64_t>(v);
  }
};

inline constexpr std::size_t kDefaultsMaxNesting = 64;

// Levels of arrays and dictionaries in a value (0 for a plain value).
std::size_t defaultsNestingDepth(const DefaultsValue& value);

// JSON text of a dictionary in the suite file format, and back (nullopt when the text is not such a file).
std::string encodeDefaultsFile(const DefaultsDictionary& values);
std::optional<DefaultsDictionary> decodeDefaultsFile(std::string_view json);

class UserDefaults {
 public:
  using ChangeHandler = std::function<void(const std::string& key)>;

  // The suite of the bundle identifier.
  static UserDefaults& standard();
  // The suite shared with companion processes: "group." + the bundle identifier.
  static UserDefaults& appGroup();
  // The suite of that name; the same object for the same name for the whole process. A name must be usable as a
  // file name (no "/", not starting with ".", at most 200 bytes); otherwise std::invalid_argument.
  static UserDefaults& suite(std::string_view name);
  // A suite of that name kept in `folder` and owned by the caller: not the process's suite of that name, and not
  // re-read by reloadAllFromDisk. Its destruction waits for its queued write. The name rules are suite()'s.
  static std::unique_ptr<UserDefaults> open(std::string_view name, std::filesystem::path folder);

  // The argument domain: "-Key value" pairs of the launch arguments (argv[0] is skipped). Replaces earlier ones.
  static void setLaunchArguments(int argc, const char* const* argv);
  static void setLaunchArguments(const std::vector<std::string>& argumentsWithoutProgram);
  // The value of "-Key value" among the launch arguments; never for a token key (isSecretKey).
  static std::optional<std::string> launchArgument(std::string_view key);
  // Whether a key names a token (its name ends in "token" in any letter case; "maxTokens" is a count, not one).
  static bool isSecretKey(std::string_view key);
  // The run's override of a token key: the content of the file named by ORVEK_<KEY>_FILE (without trailing line
  // breaks; refused with a logged error unless it is a regular file of this user with no access for others, mode
  // 0600 or stricter), else the variable ORVEK_<KEY>, where <KEY> is the key's camel-case words upper-cased and
  // joined with "_" ("UITestAppToken" -> ORVEK_UI_TEST_APP_TOKEN).
  static std::optional<std::string> launchSecret(std::string_view key);

  // Re-reads every suite from the files under the current Paths root (tests that switch the root).
  static void reloadAllFromDisk();

  // Writes every suite's file on `executor` from now on, coalescing the changes queued before each write; nullptr
  // (the default) writes at once on the thread that made the change. The executor must outlive its installation;
  // call synchronize() before removing it.
  static void setWriteExecutor(Executor* executor);
  // Blocks until every write queued so far has reached its file (at quit, and before the executor goes). A no-op
  // without a write executor or on it.
  static void synchronize();

  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;
  ~UserDefaults();

  const std::string& suiteName() const { return name_; }
  std::filesystem::path filePath() const;

  std::optional<DefaultsValue> object(std::string_view key) const;
  bool boolForKey(std::string_view key) const;
  std::int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::optional<DefaultsData> dataForKey(std::string_view key) const;
  std::optional<DefaultsArray> arrayForKey(std::string_view key) const;
  std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;
  std::optional<DefaultsDictionary> dictionaryForKey(std::string_view key) const;
  std::optional<Instant> dateForKey(std::string_view key) const;

  // Throws std::invalid_argument, storing nothing, for a value nested deeper than kDefaultsMaxNesting.
  void set(std::string_view key, DefaultsValue value);
  void removeObject(std::string_view key);

  // Values used for keys that have no stored value. Later registrations win on shared keys.
  void registerDefaults(const DefaultsDictionary& defaults);

  // Every value visible through this suite (registered, stored and launch arguments, in that precedence).
  DefaultsDictionary dictionaryRepresentation() const;

  ObserverToken addChangeObserver(ChangeHandler handler);
  void removeChangeObserver(ObserverToken token);

  // False after the last attempt to write the file failed (the values stay in memory and the next change retries).
  bool lastWriteSucceeded() const;
  // Whether the values in memory have not reached the file and a later write may still take them: the last write
  // failed (a full disk, a folder that refused) and the file is not one that could not be read (never overwritten).
  bool writePending() const;
  // Writes the file again when a write is pending (on the write executor when one is installed): once the disk takes
  // it, the write status clears and the storage observers hear of it. Nothing otherwise.
  void retryPendingWrite();

  // A settings file that was not used as it was found: moved aside whole (not valid, or not this user's own: another
  // owner, a link, writable by others) or copied aside (some values could not be read).
  struct KeptAside {
    enum class Reason { corrupt, untrusted };
    std::filesystem::path path;
    Reason reason = Reason::corrupt;
    bool operator==(const KeptAside&) const = default;
  };
  struct StorageStatus {
    bool writeFailed = false;  // the last write failed, or the file cannot be read
    std::filesystem::path file;
    std::optional<KeptAside> keptAside;  // at the last load
    bool operator==(const StorageStatus&) const = default;
  };
  StorageStatus storageStatus() const;
  // Called (on the thread that wrote) when the write status changes.
  ObserverToken addStorageObserver(std::function<void()> handler);
  void removeStorageObserver(ObserverToken token);

 private:
  UserDefaults(std::string name, std::optional<std::filesystem::path> folder);
  void loadLocked();
  void persist();
  void writeNow();
  void notify(const std::string& key);
  void notifyStorage();

  const std::string name_;
  // The folder of an owned suite (open); none: the preferences folder at each load.
  const std::optional<std::filesystem::path> folder_;
  mutable std::mutex mutex_;
  std::filesystem::path path_;
  DefaultsDictionary stored_;
  DefaultsDictionary registered_;
  DefaultsDictionary memoryOnly_;  // token keys (isSecretKey): never written to the file
  std::optional<KeptAside> keptAside_;
  bool readable_ = true;
  bool lastWriteOK_ = true;
  std::string lastWriteError_;  // of the last failed write, logged once until the file takes a write again
  bool writeQueued_ = false;  // a write is queued on the write executor and will take the newest values
  std::vector<std::pair<ObserverToken, std::shared_ptr<ChangeHandler>>> observers_;
  std::vector<std::pair<ObserverToken, std::shared_ptr<std::function<void()>>>> storageObservers_;
  std::uint64_t nextObserverID_ = 1;
  std::mutex writeMutex_;
};

// Tests: points every folder (and so every suite's file) under `root` and re-reads the suites from there; restores
// the previous folders and re-reads again when destroyed.
class ScopedUserDefaultsRoot {
 public:
  explicit ScopedUserDefaultsRoot(std::filesystem::path root) : previous_(Paths::setRootOverride(std::move(root))) {
    UserDefaults::reloadAllFromDisk();
  }
  ~ScopedUserDefaultsRoot() {
    Paths::setRootOverride(previous_);
    UserDefaults::reloadAllFromDisk();
  }
  ScopedUserDefaultsRoot(const ScopedUserDefaultsRoot&) = delete;
  ScopedUserDefaultsRoot& operator=(const ScopedUserDefaultsRoot&) = delete;

 private:
  std::optional<std::filesystem::path> previous_;
};

}  // namespace platform

#pragma once

// Generic-password items in the user's secret store.
//
// An item is identified by service, account and access group and holds opaque bytes. Operations are synchronous
// (they may block on inter-process calls: keep them off the main thread where you can) and answer a status:
// `errSecSuccess`, `errSecItemNotFound`, `errSecDuplicateItem`, or another failure.
//
//   platform::KeychainQuery q{"dev.orvek.app.token", "app-token", "K7QW2ZP4XN.dev.orvek.shared"};
//   auto status = platform::Keychain::add(q, token);            // errSecDuplicateItem when it exists
//   auto found = platform::Keychain::read(q);                   // found.status, found.data
//   platform::Keychain::remove({"dev.orvek.app.token", "app-token", std::nullopt});   // any access group
//
// A query without an access group matches the item in any group (reads take the first match: the default group's,
// then the others in name order; update and remove act on every match); an add without one stores the item in the
// backend's default group.
//
// The awaitable forms (`co_await platform::Keychain::readAsync(q)`) run the operation on the keychain's own thread
// and resume the caller on its executor, so the main thread never waits for the Secret Service.
//
// Backends: the Secret Service through QtKeychain (the default; never falls back to plain files) and an in-memory
// store for tests. The backend is process-wide and replaceable (`ScopedKeychainBackend` in tests). Item data never
// reaches a log.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

namespace platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecUserCanceled = -128;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;

struct KeychainQuery {
  std::string service;
  std::string account;
  std::optional<std::string> accessGroup;
};

struct KeychainReadResult {
  OSStatus status = errSecItemNotFound;
  std::optional<std::string> data;  // present exactly when status is errSecSuccess
};

class KeychainBackend {
 public:
  virtual ~KeychainBackend() = default;
  // errSecDuplicateItem when an item with the same service, account and (resolved) group exists.
  virtual OSStatus add(const KeychainQuery& query, const std::string& data) = 0;
  // Replaces the data of every matching item; errSecItemNotFound when none matches.
  virtual OSStatus update(const KeychainQuery& query, const std::string& data) = 0;
  virtual KeychainReadResult read(const KeychainQuery& query) = 0;
  // Deletes every matching item; errSecItemNotFound when none matches.
  virtual OSStatus remove(const KeychainQuery& query) = 0;
};

// Items held in memory for the life of the object. Thread-safe.
class InMemoryKeychain : public KeychainBackend {
 public:
  explicit InMemoryKeychain(std::string defaultAccessGroup = {}) : defaultGroup_(std::move(defaultAccessGroup)) {}

  OSStatus add(const KeychainQuery& query, const std::string& data) override;
  OSStatus update(const KeychainQuery& query, const std::string& data) override;
  KeychainReadResult read(const KeychainQuery& query) override;
  OSStatus remove(const KeychainQuery& query) override;

  // Makes every following operation fail with `status` (nullopt: work normally again). For tests of failure paths.
  void setForcedFailure(std::optional<OSStatus> status);

  struct Item {
    std::string service;
    std::string account;
    std::string accessGroup;
    std::string data;
  };
  std::vector<Item> items() const;

 private:
  bool matches(const Item& item, const KeychainQuery& query) const;

  mutable std::mutex mutex_;
  std::string defaultGroup_;
  std::vector<Item> items_;
  std::optional<OSStatus> forcedFailure_;
};

// The desktop's Secret Service (through QtKeychain). One store entry per service and account holds the item of
// every access group (a small JSON envelope), so a query without a group sees every group's item. Jobs run on a
// worker thread of their own; callers block until the job ends or `timeout` passes (errSecInteractionNotAllowed).
// An entry that is not in the envelope format (written by another program) reads as the item without a group.
class SecretServiceKeychain : public KeychainBackend {
 public:
  explicit SecretServiceKeychain(std::string defaultAccessGroup = {},
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~SecretServiceKeychain() override;

  OSStatus add(const KeychainQuery& query, const std::string& data) override;
  OSStatus update(const KeychainQuery& query, const std::string& data) override;
  KeychainReadResult read(const KeychainQuery& query) override;
  OSStatus remove(const KeychainQuery& query) override;

 private:
  struct Worker;
  struct Entry;
  static Worker& processWorker();
  OSStatus load(const KeychainQuery& query, Entry& entry);
  OSStatus store(const KeychainQuery& query, const Entry& entry);

  std::string defaultGroup_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;  // one operation at a time: each is a read-modify-write of one entry
  Worker* worker_;  // the process's one keychain thread
};

namespace Keychain {

// The backend in use: the installed one, else a SecretServiceKeychain made on first use.
std::shared_ptr<KeychainBackend> backend();
// Installs a backend for the whole process (nullptr restores the default); returns the previous one.
std::shared_ptr<KeychainBackend> setBackend(std::shared_ptr<KeychainBackend> backend);

OSStatus add(const KeychainQuery& query, std::string_view data);
OSStatus update(const KeychainQuery& query, std::string_view data);
KeychainReadResult read(const KeychainQuery& query);
OSStatus remove(const KeychainQuery& query);

// Awaitable forms of the operations above, on `backend` (nullptr: the one in use at the call). Call
// from a thread with an executor; the caller resumes there.
QCoro::Task<OSStatus> addAsync(KeychainQuery query, std::string data, std::shared_ptr<KeychainBackend> backend = {});
QCoro::Task<OSStatus> updateAsync(KeychainQuery query, std::string data,
                                  std::shared_ptr<KeychainBackend> backend = {});
QCoro::Task<KeychainReadResult> readAsync(KeychainQuery query, std::shared_ptr<KeychainBackend> backend = {});
QCoro::Task<OSStatus> removeAsync(KeychainQuery query, std::shared_ptr<KeychainBackend> backend = {});

// A short English description of a status, for logs and errors.
std::string statusMessage(OSStatus status);

}  // namespace Keychain

class ScopedKeychainBackend {
 public:
  explicit ScopedKeychainBackend(std::shared_ptr<KeychainBackend> backend)
      : previous_(Keychain::setBackend(std::move(backend))) {}
  ~ScopedKeychainBackend() { Keychain::setBackend(std::move(previous_)); }
  ScopedKeychainBackend(const ScopedKeychainBackend&) = delete;
  ScopedKeychainBackend& operator=(const ScopedKeychainBackend&) = delete;

 private:
  std::shared_ptr<KeychainBackend> previous_;
};

}  // namespace platform

/*
 * Adds, reads, changes and deletes secret items, kept either in a vector in memory or in the
 * desktop's keyring. The free functions near the end take the current backend from one
 * mutex-guarded slot and forward to it, directly or as a task on a serial executor. In the keyring
 * backend an operation loads the whole entry of a service and account, works on its map of groups
 * and, after a change, stores the entry again, all under the object's mutex. Loading and storing
 * post a job to one process-wide Qt thread and block on a future, so these calls must not come
 * from that thread itself.
 */
#include "Platform/Net/Keychain.h"
#include "Platform/Net/KeychainJobs.h"
#include "Platform/SerialExecutor.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusReply>


#include <boost/json.hpp>

#include <algorithm>
#include <future>
#include <map>

namespace json = boost::json;

namespace platform {

// ---- in memory ----

bool InMemoryKeychain::matches(const Item& item, const KeychainQuery& query) const {
  // A group in the query must be equal, and an empty string is a group like any other: "" matches
  // only items stored under "", while nullopt matches every group. Callers hold mutex_, since the
  // item is an element of items_.
  return item.service == query.service && item.account == query.account &&
         (!query.accessGroup || item.accessGroup == *query.accessGroup);
}

OSStatus InMemoryKeychain::add(const KeychainQuery& query, const std::string& data) {
  std::lock_guard lock(mutex_);
  // Tested before items_ is touched, so a forced failure leaves the stored items as they were.
  if (forcedFailure_) return *forcedFailure_;
  const std::string group = query.accessGroup.value_or(defaultGroup_);
  // Compares with the resolved group instead of calling matches(). With default group "a" and an
  // item in "b", an add without a group must succeed and create a second item in "a"; matches()
  // would take the one in "b" for a duplicate.
  for (const auto& item : items_) {
    if (item.service == query.service && item.account == query.account && item.accessGroup == group) {
      return errSecDuplicateItem;
    }
  }
  items_.push_back(Item{query.service, query.account, group, data});
  return errSecSuccess;
}

OSStatus InMemoryKeychain::update(const KeychainQuery& query, const std::string& data) {
  std::lock_guard lock(mutex_);
  if (forcedFailure_) return *forcedFailure_;
  bool any = false;
  // No early exit: without a group in the query, the item of each group gets the new data.
  for (auto& item : items_) {
    if (matches(item, query)) {
      item.data = data;
      any = true;
    }
  }
  return any ? errSecSuccess : errSecItemNotFound;
}

KeychainReadResult InMemoryKeychain::read(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  if (forcedFailure_) return {*forcedFailure_, std::nullopt};
  // Without a group: the default group's item first, then the others in group-name order.
  const Item* best = nullptr;
  // A named group or the default group ends the search at once; otherwise best tracks the smallest
  // group name. With default "m" and items in "z" then "b", best moves from "z" to "b" and "b" is
  // returned. The pointer stays valid because the lock keeps items_ from changing.
  for (const auto& item : items_) {
    if (!matches(item, query)) continue;
    if (query.accessGroup || item.accessGroup == defaultGroup_) return {errSecSuccess, item.data};
    if (!best || item.accessGroup < best->accessGroup) best = &item;
  }
  if (best) return {errSecSuccess, best->data};
  return {errSecItemNotFound, std::nullopt};
}

OSStatus InMemoryKeychain::remove(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  if (forcedFailure_) return *forcedFailure_;
  auto removed = std::erase_if(items_, [&](const Item& item) { return matches(item, query); });
  return removed > 0 ? errSecSuccess : errSecItemNotFound;
}

void InMemoryKeychain::setForcedFailure(std::optional<OSStatus> status) {
  std::lock_guard lock(mutex_);
  forcedFailure_ = status;
}

std::vector<InMemoryKeychain::Item> InMemoryKeychain::items() const {
  std::lock_guard lock(mutex_);
  // The copy is made while the lock is held, so the caller gets a snapshot that later operations
  // do not alter.
  return items_;
}

// ---- Secret Service ----

namespace {

// What a job hands back to the waiting caller. The status starts as a failure, so a result nobody
// filled in cannot pass for success; data is set only by a read that succeeded.
struct JobResult {
  OSStatus status = errSecIO;
  std::optional<std::string> data;
};

OSStatus statusFor(KeychainJobError error) {
  switch (error) {
    case KeychainJobError::none: return errSecSuccess;
    case KeychainJobError::entryNotFound: return errSecItemNotFound;
    case KeychainJobError::accessDeniedByUser: return errSecUserCanceled;
    case KeychainJobError::accessDenied: return errSecAuthFailed;
    case KeychainJobError::noBackendAvailable: return errSecNotAvailable;
    case KeychainJobError::notImplemented: return errSecUnimplemented;
    // A failed delete has no status of its own. It shares errSecIO with unknown failures, which
    // Worker::run then checks against the session bus.
    case KeychainJobError::couldNotDeleteEntry:
    case KeychainJobError::other: return errSecIO;
  }
  // Reached only by a value outside the enumerators. Leaving out a default label lets the compiler
  // warn when an enumerator is added without a case.
  return errSecIO;
}

// Whether the session bus offers a keyring the keychain library can use (the Secret Service, or a KDE wallet),
// running or started on demand. A failure without one is "no keychain", not an I/O error.
bool keyringOnSessionBus() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  QDBusConnectionInterface* names = bus.interface();
  const QStringList services = {QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                                QStringLiteral("org.kde.kwalletd5")};
  for (const QString& service : services) {
    // A bus call that fails gives a default value, false, so an error counts as "not registered"
    // and the search goes on.
    if (names->isServiceRegistered(service).value()) return true;
  }
  // Second pass for a keyring that is not running yet but that the bus can start when it is first
  // called.
  const QDBusReply<QStringList> activatable = names->activatableServiceNames();
  if (!activatable.isValid()) return false;
  for (const QString& service : services) {
    if (activatable.value().contains(service)) return true;
  }
  return false;
}

}  // namespace

// A thread with an event loop and an object that lives on it. Calls queued to context run on that
// thread one after another, which is how jobs get there from any calling thread.
struct SecretServiceKeychain::Worker {
  QThread thread;
  QObject* context = nullptr;

  Worker() {
    thread.setObjectName(QStringLiteral("keychain"));
    thread.start();
    context = new QObject;
    // Moving must happen on the thread that created the object, and the object must have no
    // parent; both hold here.
    context->moveToThread(&thread);
  }

  ~Worker() {
    // A deferred delete still runs as the thread finishes, where a queued call may be dropped when its loop ends.
    context->deleteLater();
    thread.quit();
    // Destroying a QThread that is still running aborts the program, so the loop's end is awaited
    // before the member goes away.
    thread.wait();
  }

  JobResult run(KeychainJobKind kind, const QString& service, const QString& key, const QByteArray& data,
                std::chrono::milliseconds timeout) {
    // The keychain library is loaded with the first job; without it there is no secret store to reach.
    const KeychainJobs* jobs = keychainJobs();
    if (!jobs) return {errSecNotAvailable, std::nullopt};
    // Shared between this call and the job's callback: after a timeout this function has returned,
    // and the callback must still have a live promise to set. The late result is then simply
    // dropped.
    auto promise = std::make_shared<std::promise<JobResult>>();
    auto future = promise->get_future();
    QMetaObject::invokeMethod(
        context,
        [jobs, kind, service, key, data, promise] {
          jobs->start(kind, service, key, data, [kind, promise](KeychainJobError error, QByteArray bytes) {
            JobResult result;
            result.status = statusFor(error);
            // Only the unspecific failure is looked into. The bus calls run on the keychain thread
            // before the promise is set, so their time counts against the caller's timeout.
            if (result.status == errSecIO && !keyringOnSessionBus()) result.status = errSecNotAvailable;
            if (result.status == errSecSuccess && kind == KeychainJobKind::read) {
              // Built with an explicit size, so zero bytes inside the secret survive.
              result.data = std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
            }
            promise->set_value(std::move(result));
          });
        },
        Qt::QueuedConnection);
    // A timeout gives up the wait, not the job: a write or remove may still take effect after
    // errSecInteractionNotAllowed was returned. The time also includes waiting behind jobs queued
    // earlier.
    if (future.wait_for(timeout) != std::future_status::ready) return {errSecInteractionNotAllowed, std::nullopt};
    return future.get();
  }
};

// The items of one service and account, by access group ("" for none).
struct SecretServiceKeychain::Entry {
  std::map<std::string, std::string> items;
  // Set by load() when the keyring held an entry, so store() can tell whether an empty map calls
  // for a delete job.
  bool existed = false;
};

namespace {

// Tells our envelopes from entries of other programs. With a different marker, entries already
// stored would read as raw bytes of the "" group.
constexpr std::string_view kEnvelopeMarker = "orvek.keychain.v1";

// Data is opaque bytes while JSON strings hold text, hence the base64. An item "hi" without a
// group becomes {"format":"orvek.keychain.v1","groups":{"":"aGk="}}.
std::string encodeEntry(const std::map<std::string, std::string>& items) {
  json::object groups;
  for (const auto& [group, data] : items) {
    QByteArray raw(data.data(), static_cast<qsizetype>(data.size()));
    groups.emplace(group, raw.toBase64().toStdString());
  }
  json::object root;
  root.emplace("format", json::string_view(kEnvelopeMarker.data(), kEnvelopeMarker.size()));
  root.emplace("groups", std::move(groups));
  return json::serialize(root);
}

// The envelope's items; nullopt when the bytes are not an envelope.
std::optional<std::map<std::string, std::string>> decodeEntry(const std::string& bytes) {
  // The error_code overload reports bad input instead of throwing, which matters because foreign
  // entries may hold anything.
  boost::system::error_code ec;
  json::value v = json::parse(bytes, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto& o = v.get_object();
  auto format = o.find("format");
  auto groups = o.find("groups");
  // Passing data() as a C string works because the view covers a whole literal, terminator
  // included.
  if (format == o.end() || !format->value().is_string() || format->value().get_string() != kEnvelopeMarker.data() ||
      groups == o.end() || !groups->value().is_object()) {
    return std::nullopt;
  }
  std::map<std::string, std::string> items;
  for (const auto& member : groups->value().get_object()) {
    // One bad member rejects the whole envelope; a partial map would lose the other groups at the
    // next store.
    if (!member.value().is_string()) return std::nullopt;
    const auto& text = member.value().get_string();
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    items.emplace(std::string(member.key()), std::string((*decoded).constData(), static_cast<size_t>((*decoded).size())));
  }
  return items;
}

}  // namespace

// The keychain library queues its jobs on the thread that ran its first one, for the life of the process: a thread
// that quit with a keychain would leave every later keychain's jobs waiting there unanswered. So every keychain
// hands its jobs to one thread that lives as long as the process (never joined: it holds no state of its own).
SecretServiceKeychain::Worker& SecretServiceKeychain::processWorker() {
  // The first call starts the thread, and the language runs this initializer once even when
  // several threads arrive together.
  static auto* worker = new Worker;
  return *worker;
}

SecretServiceKeychain::SecretServiceKeychain(std::string defaultAccessGroup, std::chrono::milliseconds timeout)
    : defaultGroup_(std::move(defaultAccessGroup)), timeout_(timeout), worker_(&processWorker()) {}

// Leaves the worker running: worker_ is borrowed and shared with the other keychains.
SecretServiceKeychain::~SecretServiceKeychain() = default;

// Fills a fresh entry from the keyring; the caller holds mutex_ until any following store() is
// done.
OSStatus SecretServiceKeychain::load(const KeychainQuery& query, Entry& entry) {
  auto result = worker_->run(KeychainJobKind::read, QString::fromStdString(query.service),
                             QString::fromStdString(query.account), {}, timeout_);
  // A missing entry is an empty one, not a failure, so add() can go on to create it; the other
  // operations find no match and answer errSecItemNotFound themselves.
  if (result.status == errSecItemNotFound) return errSecSuccess;
  if (result.status != errSecSuccess) return result.status;
  entry.existed = true;
  const std::string bytes = result.data.value_or(std::string());
  // Bytes such as abc or 12 are no JSON object, so they become the item under "". The next store()
  // writes them back inside an envelope.
  if (auto items = decodeEntry(bytes)) {
    entry.items = std::move(*items);
  } else {
    entry.items[""] = bytes;  // stored by something else: the item without a group
  }
  return errSecSuccess;
}

OSStatus SecretServiceKeychain::store(const KeychainQuery& query, const Entry& entry) {
  const QString service = QString::fromStdString(query.service);
  const QString key = QString::fromStdString(query.account);
  if (entry.items.empty()) {
    if (!entry.existed) return errSecSuccess;
    OSStatus s = worker_->run(KeychainJobKind::remove, service, key, {}, timeout_).status;
    // An entry that vanished in the meantime is already in the wanted state.
    return s == errSecItemNotFound ? errSecSuccess : s;
  }
  const std::string bytes = encodeEntry(entry.items);
  return worker_->run(KeychainJobKind::write, service, key, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                      timeout_)
      .status;
}

OSStatus SecretServiceKeychain::add(const KeychainQuery& query, const std::string& data) {
  std::lock_guard lock(mutex_);
  Entry entry;
  if (OSStatus s = load(query, entry); s != errSecSuccess) return s;
  const std::string group = query.accessGroup.value_or(defaultGroup_);
  // With default group "", an entry written by another program counts as a duplicate here, since
  // load() filed it under "".
  if (entry.items.count(group)) return errSecDuplicateItem;
  entry.items[group] = data;
  return store(query, entry);
}

OSStatus SecretServiceKeychain::update(const KeychainQuery& query, const std::string& data) {
  std::lock_guard lock(mutex_);
  Entry entry;
  if (OSStatus s = load(query, entry); s != errSecSuccess) return s;
  bool any = false;
  for (auto& [group, value] : entry.items) {
    if (!query.accessGroup || *query.accessGroup == group) {
      value = data;
      any = true;
    }
  }
  // Returns before store(), so an entry without a match is not rewritten.
  if (!any) return errSecItemNotFound;
  return store(query, entry);
}

KeychainReadResult SecretServiceKeychain::read(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  Entry entry;
  if (OSStatus s = load(query, entry); s != errSecSuccess) return {s, std::nullopt};
  if (query.accessGroup) {
    auto it = entry.items.find(*query.accessGroup);
    if (it == entry.items.end()) return {errSecItemNotFound, std::nullopt};
    return {errSecSuccess, it->second};
  }
  if (auto it = entry.items.find(defaultGroup_); it != entry.items.end()) return {errSecSuccess, it->second};
  if (entry.items.empty()) return {errSecItemNotFound, std::nullopt};
  // The map is sorted by group name, so begin() is the first in name order: "b" before "z".
  return {errSecSuccess, entry.items.begin()->second};
}

OSStatus SecretServiceKeychain::remove(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  Entry entry;
  if (OSStatus s = load(query, entry); s != errSecSuccess) return s;
  size_t removed = 0;
  if (query.accessGroup) {
    removed = entry.items.erase(*query.accessGroup);
  } else {
    removed = entry.items.size();
    // An empty map makes store() delete the keyring entry, whereas removing one of two groups
    // writes the other back.
    entry.items.clear();
  }
  if (removed == 0) return errSecItemNotFound;
  return store(query, entry);
}

// ---- process-wide backend ----

namespace Keychain {
namespace {

struct BackendSlot {
  std::mutex mutex;
  std::shared_ptr<KeychainBackend> installed;
  std::shared_ptr<KeychainBackend> fallback;  // made on first use, kept for the process
};

BackendSlot& slot() {
  static BackendSlot* s = new BackendSlot;  // never destroyed: its worker thread lives as long as the process
  return *s;
}

}  // namespace

// The lock is released on return, so a slow keyring call does not hold up setBackend(). The
// returned pointer keeps a backend alive for its caller even if it is replaced meanwhile.
std::shared_ptr<KeychainBackend> backend() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.installed) return s.installed;
  if (!s.fallback) {
    // Never destroyed, so the worker thread is not torn down during static destruction.
    auto* made = new SecretServiceKeychain();
    s.fallback = std::shared_ptr<KeychainBackend>(made, [](KeychainBackend*) {});
  }
  return s.fallback;
}

// Returns null when nothing was installed, even if the fallback is in use. Handing that null back
// later therefore restores the default, which ScopedKeychainBackend relies on.
std::shared_ptr<KeychainBackend> setBackend(std::shared_ptr<KeychainBackend> b) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  auto previous = std::move(s.installed);
  s.installed = std::move(b);
  return previous;
}

OSStatus add(const KeychainQuery& query, std::string_view data) { return backend()->add(query, std::string(data)); }

OSStatus update(const KeychainQuery& query, std::string_view data) {
  return backend()->update(query, std::string(data));
}

KeychainReadResult read(const KeychainQuery& query) { return backend()->read(query); }

OSStatus remove(const KeychainQuery& query) { return backend()->remove(query); }

namespace {

// The thread the awaitable operations run on. Never destroyed, like the default backend, so it is not torn down
// during static destruction while an operation may still be queued.
SerialExecutor& keychainExecutor() {
  static auto* executor = new SerialExecutor("keychain");
  return *executor;
}

std::shared_ptr<KeychainBackend> resolved(std::shared_ptr<KeychainBackend> b) { return b ? b : backend(); }

}  // namespace

// The operation is built as a named local before the co_await: GCC 12 mishandles a capturing lambda temporary inside a
// co_await expression (it frees the captured strings twice).
QCoro::Task<OSStatus> addAsync(KeychainQuery query, std::string data, std::shared_ptr<KeychainBackend> b) {
  // The backend is settled before the work is queued, so a later setBackend() does not redirect
  // it. The closure owns the query and data, leaving nothing that refers to the caller's strings.
  auto op = [b = resolved(std::move(b)), query = std::move(query), data = std::move(data)] {
    return b->add(query, data);
  };
  co_return co_await keychainExecutor().run(std::move(op));
}

QCoro::Task<OSStatus> updateAsync(KeychainQuery query, std::string data, std::shared_ptr<KeychainBackend> b) {
  auto op = [b = resolved(std::move(b)), query = std::move(query), data = std::move(data)] {
    return b->update(query, data);
  };
  co_return co_await keychainExecutor().run(std::move(op));
}

QCoro::Task<KeychainReadResult> readAsync(KeychainQuery query, std::shared_ptr<KeychainBackend> b) {
  auto op = [b = resolved(std::move(b)), query = std::move(query)] { return b->read(query); };
  co_return co_await keychainExecutor().run(std::move(op));
}

QCoro::Task<OSStatus> removeAsync(KeychainQuery query, std::shared_ptr<KeychainBackend> b) {
  auto op = [b = resolved(std::move(b)), query = std::move(query)] { return b->remove(query); };
  co_return co_await keychainExecutor().run(std::move(op));
}

std::string statusMessage(OSStatus status) {
  switch (status) {
    case errSecSuccess: return "No error.";
    case errSecUnimplemented: return "Function or operation not implemented.";
    case errSecIO: return "I/O error.";
    case errSecParam: return "One or more parameters passed to a function were not valid.";
    case errSecUserCanceled: return "User canceled the operation.";
    case errSecNotAvailable: return "No keychain is available.";
    case errSecAuthFailed: return "The user name or passphrase you entered is not correct.";
    case errSecDuplicateItem: return "The specified item already exists in the keychain.";
    case errSecItemNotFound: return "The specified item could not be found in the keychain.";
    case errSecInteractionNotAllowed: return "User interaction is not allowed.";
    // Keeps the number of an unlisted status visible: -1 gives "Keychain error -1."
    default: return "Keychain error " + std::to_string(status) + ".";
  }
}

}  // namespace Keychain

}  // namespace platform

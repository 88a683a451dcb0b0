/*
 * Gives each pair of account and VM a web engine profile of its own, in a folder named by an id
 * derived from the pair. dataStore() lists the id in a registry in the defaults before it makes
 * the profile, so a later run can still find the folder. removeStores() first drops the open
 * profiles, then deletes the folders from a later main-queue task, with retries. An id leaves the
 * registry only once its folder is gone, and removeLeftoverStores() takes up whatever stayed
 * listed.
 */
#include "App/VMWeb/VMWebViewDataStores.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <system_error>

#include "App/TerminalCore/VMWebSessionCache.h"
#include "App/WebHost/WebEngineModule.h"
#include "Platform/MainQueue.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

// "%" and ":" percent-encoded, everything else as it is.
std::string escapedPart(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // "%" has to be escaped along with ":", or the texts "a:b" and "a%3Ab" would both come out as
    // "a%3Ab"; this way the second becomes "a%253Ab".
    if (c == '%') {
      out += "%25";
    } else if (c == ':') {
      out += "%3A";
    } else {
      out += c;
    }
  }
  return out;
}

// This one spelling names the profile, its folder and the registry entry; with another one,
// existing folders would no longer be found.
QString canonical(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace

VMWebViewDataStores::VMWebViewDataStores(Environment env) : env_(std::move(env)) {}

VMWebViewDataStores::~VMWebViewDataStores() {
  tasks_.end();
  for (auto& [id, store] : stores_) {
    // Pages go before their profile; a page that is already gone reads as null, and deleting null
    // does nothing.
    for (auto& page : store.pages) delete page.data();
    deleteProfile(store.profile);
  }
}

std::string VMWebViewDataStores::storeName(const std::string& accountID, const std::string& vmName) {
  // Escaping keeps the two parts apart: account "a:b" with VM "c" ends in "a%3Ab:c", account "a"
  // with VM "b:c" in "a:b%3Ac".
  return "orvek.vm-webview:" + escapedPart(accountID) + ":" + escapedPart(vmName);
}

QUuid VMWebViewDataStores::identifier(const std::string& accountID, const std::string& vmName) {
  static const QUuid ns(QString::fromLatin1(kNamespace));
  // A version 5 UUID is a hash of namespace and name, so the same pair gets the same id in every
  // run. A change to either input would cut the app off from the stores already on disk.
  return QUuid::createUuidV5(ns, QByteArray::fromStdString(storeName(accountID, vmName)));
}

std::string VMWebViewDataStores::encodeRegistry(const Registry& registry) {
  QJsonObject accounts;
  for (const auto& [account, ids] : registry.accounts) {
    QJsonArray list;
    for (const auto& id : ids) list.append(canonical(id));
    accounts.insert(QString::fromStdString(account), list);
  }
  QJsonObject root;
  root.insert(QStringLiteral("accounts"), accounts);
  return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

VMWebViewDataStores::Registry VMWebViewDataStores::decodeRegistry(std::string_view data) {
  QJsonParseError error{};
  const auto doc = QJsonDocument::fromJson(QByteArray(data.data(), static_cast<qsizetype>(data.size())), &error);
  // Decoding is all or nothing: one account without a list, or one entry that is not a UUID,
  // yields an empty registry instead of a partial one.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
  const QJsonValue accounts = doc.object().value(QStringLiteral("accounts"));
  if (!accounts.isObject()) return {};
  Registry registry;
  const QJsonObject object = accounts.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it.value().isArray()) return {};
    std::vector<QUuid> ids;
    for (const auto& entry : it.value().toArray()) {
      const QUuid id(entry.toString());
      // Malformed text parses to a null id, so this check covers bad strings as well as other JSON
      // types.
      if (!entry.isString() || id.isNull()) return {};
      ids.push_back(id);
    }
    registry.accounts[it.key().toStdString()] = std::move(ids);
  }
  return registry;
}

VMWebViewDataStores::Registry VMWebViewDataStores::loadRegistry() const {
  if (!env_.defaults) return {};
  const auto data = env_.defaults->dataForKey(kRegistryKey);
  if (!data) return {};
  return decodeRegistry(data->toString());
}

void VMWebViewDataStores::saveRegistry(const Registry& registry) {
  if (!env_.defaults) return;
  const std::string text = encodeRegistry(registry);
  env_.defaults->set(kRegistryKey, platform::DefaultsData(std::vector<std::uint8_t>(text.begin(), text.end())));
}

void VMWebViewDataStores::remember(const QUuid& id, const std::string& accountID) {
  Registry registry = loadRegistry();
  auto& list = registry.accounts[accountID];
  // An id already listed causes no write, so opening a known store again leaves the defaults
  // alone.
  if (std::find(list.begin(), list.end(), id) != list.end()) return;
  list.push_back(id);
  saveRegistry(registry);
}

QUrl VMWebViewDataStores::webAddressOf(const QUrl& url) const {
  if (env_.webAddressOf) {
    if (auto mapped = env_.webAddressOf(url)) return *mapped;
  }
  return url;
}

std::filesystem::path VMWebViewDataStores::storeFolder(const QUuid& id) const {
  return env_.folder / canonical(id).toStdString();
}

QWebEngineProfile* VMWebViewDataStores::dataStore(const std::string& accountID, const std::string& vmName) {
  platform::assertMainThread();
  const QUuid id = identifier(accountID, vmName);
  // Listed before anything is created, so a folder cannot exist without an entry even if the steps
  // below are cut short.
  remember(id, accountID);
  // WebEngine profiles must not share a storage folder, so a pair that is already open gets its
  // existing profile.
  if (const auto open = stores_.find(id); open != stores_.end()) return open->second.profile;
  std::string error;
  const WebEngineModule* web = webEngineModule(&error);
  if (!web) {
    if (env_.warn) env_.warn("VM web data store unavailable", {{"error", error}});
    return nullptr;
  }
  const auto folder = storeFolder(id);
  // The cache sits inside the store's folder, so deleting that one folder removes both.
  platform::Paths::ensureDirectory(folder / "cache");
  QWebEngineProfile* profile = web->makeStoreProfile(canonical(id), QString::fromStdString(folder.string()),
                                                     QString::fromStdString((folder / "cache").string()));
  if (env_.configureProfile) env_.configureProfile(profile);
  stores_[id].profile = profile;
  return profile;
}

void VMWebViewDataStores::deleteProfile(QWebEngineProfile* profile) {
  if (!profile) return;
  // A profile exists only where the module that made it is loaded.
  if (const WebEngineModule* web = loadedWebEngineModule()) web->deleteProfile(profile);
}

void VMWebViewDataStores::adoptPage(QWebEngineProfile* profile, QObject* page) {
  for (auto& [id, store] : stores_) {
    if (store.profile != profile) continue;
    // Pages destroyed since the last call are cleared out here, which keeps the list from growing
    // as pages come and go.
    std::erase_if(store.pages, [](const QPointer<QObject>& p) { return p.isNull(); });
    store.pages.emplace_back(page);
  }
}

void VMWebViewDataStores::dropProfile(const QUuid& id) {
  const auto found = stores_.find(id);
  if (found == stores_.end()) return;
  // WebEngine wants every page of a profile gone before the profile.
  for (auto& page : found->second.pages) delete page.data();
  deleteProfile(found->second.profile);
  stores_.erase(found);
}

void VMWebViewDataStores::removeStores(const std::string& accountID) {
  platform::assertMainThread();
  // The cached sessions go even when the account has no stores listed.
  if (env_.sessions) env_.sessions->removeAll(accountID);
  const Registry registry = loadRegistry();
  const auto found = registry.accounts.find(accountID);
  if (found == registry.accounts.end() || found->second.empty()) return;
  const std::vector<QUuid> ids = found->second;
  for (const auto& id : ids) dropProfile(id);
  // The folders go once WebEngine has let go of the profiles' files.
  platform::postToMain(tasks_.bind([this, accountID, ids] { finishRemoval(accountID, ids, 0); }));
}

// The attempt number indexes the retry delays. With two delays there are up to three tries
// (attempts 0, 1 and 2), and only the last one warns.
void VMWebViewDataStores::finishRemoval(const std::string& accountID, std::vector<QUuid> ids, std::size_t attempt) {
  std::vector<QUuid> removed;
  std::vector<QUuid> left;
  std::vector<std::string> errors;
  for (const auto& id : ids) {
    std::error_code error;
    if (env_.removeFolder) {
      error = env_.removeFolder(storeFolder(id));
    } else {
      // A folder that does not exist is no error for remove_all, so an id whose folder was never
      // made counts as removed.
      std::filesystem::remove_all(storeFolder(id), error);
    }
    if (error) {
      left.push_back(id);
      errors.push_back(error.message());
    } else {
      removed.push_back(id);
    }
  }
  if (!left.empty() && attempt < env_.retryDelays.size()) {
    platform::postToMainAfter(platform::seconds(env_.retryDelays[attempt]),
                              tasks_.bind([this, accountID, left, attempt] { finishRemoval(accountID, left, attempt + 1); }));
  } else if (!left.empty() && env_.warn) {
    // The failed stores stay listed: the next start deletes them.
    for (const auto& error : errors) {
      env_.warn(kRemovalFailedMessage,
                {{"kind", "vm-webview-data-store-remove-failed"}, {"account", accountID}, {"error", error}});
    }
  }
  if (removed.empty()) return;
  // Read afresh, since dataStore() may have listed another store for the account after the removal
  // began; only the ids deleted here are taken out.
  Registry registry = loadRegistry();
  auto found = registry.accounts.find(accountID);
  if (found == registry.accounts.end()) return;
  std::erase_if(found->second, [&](const QUuid& id) {
    return std::find(removed.begin(), removed.end(), id) != removed.end();
  });
  if (found->second.empty()) registry.accounts.erase(found);
  saveRegistry(registry);
}

void VMWebViewDataStores::removeLeftoverStores(const std::set<std::string>& signedInAccountIDs) {
  // The loop walks its own decoded copy, so registry changes that follow from a removal cannot
  // disturb it.
  for (const auto& [account, ids] : loadRegistry().accounts) {
    if (!signedInAccountIDs.contains(account)) removeStores(account);
  }
}

}  // namespace orvek

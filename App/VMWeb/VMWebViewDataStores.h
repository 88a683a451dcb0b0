#pragma once

// The website data stores of the VM web panes: one disk-based WebEngine profile per signed-in account and VM, named
// by a version-5 UUID of the account id and the VM name, so a pane reopened for the same VM (in this or a later run)
// finds its sign-in cookies and site data again while the same VM under another account gets a store of its own.
// Each store lives in an owner-only folder under the stores' folder; one profile object per store.
//
// A registry in the settings ("vmWebViewDataStoreRegistry.v1") lists the identifiers used per account. Removing an
// account forgets its cached VM web sessions and deletes its stores: first the pages shown over them, then the
// profile, then its folder. An identifier leaves the registry only once its store is gone; a deletion that fails is
// logged, stays listed and is tried again at the next start (removeLeftoverStores), so no sign-in cookie stays on
// disk. Main thread only.
//
//   VMWebViewDataStores stores(std::move(env));
//   QWebEngineProfile* profile = stores.dataStore("acct-1", "dev");   // made on first use, recorded
//   stores.removeStores("acct-1");                                    // the account was removed

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Platform/TaskScope.h"

class QWebEngineProfile;

namespace platform {
class UserDefaults;
}

namespace orvek {

class VMWebSessionCache;

class VMWebViewDataStores {
 public:
  static constexpr char kRegistryKey[] = "vmWebViewDataStoreRegistry.v1";
  static constexpr char kNamespace[] = "0B6B8AF6-7A4F-4D6C-8E50-1D9B2B2D3E71";
  static constexpr char kRemovalFailedMessage[] = "VM web data store removal failed";

  struct Registry {
    // Account id -> store identifiers in order of first use, without repeats.
    std::map<std::string, std::vector<QUuid>> accounts;
    friend bool operator==(const Registry&, const Registry&) = default;
  };

  struct Environment {
    platform::UserDefaults* defaults = nullptr;
    // Where the stores' folders go (one per identifier).
    std::filesystem::path folder;
    // The VM web sessions that an account's removal purges; none: nothing to purge.
    std::shared_ptr<VMWebSessionCache> sessions;
    // Applied to every profile made (fixture mode answers its web content through it); none: nothing.
    std::function<void(QWebEngineProfile*)> configureProfile;
    // The web address an address of the profiles' own stands for (fixture mode answers web hosts through a scheme of
    // its own); none, or an empty function: every address stands for itself.
    std::function<std::optional<QUrl>(const QUrl&)> webAddressOf;
    std::function<void(const std::string& message, const std::map<std::string, std::string>& attributes)> warn;
    // Deletes a store's folder (default: std::filesystem::remove_all); tests make it fail.
    std::function<std::error_code(const std::filesystem::path&)> removeFolder;
    // WebEngine lets go of a deleted profile's files on its own threads, a little later: a folder that cannot be
    // removed yet is tried again after each of these delays (seconds) before its failure counts.
    std::vector<double> retryDelays{0.2, 0.5, 1, 2};
  };

  explicit VMWebViewDataStores(Environment env);
  ~VMWebViewDataStores();
  VMWebViewDataStores(const VMWebViewDataStores&) = delete;
  VMWebViewDataStores& operator=(const VMWebViewDataStores&) = delete;

  // "orvek.vm-webview:" + account id + ":" + VM name, with "%" and ":" of both percent-encoded, so no two accounts
  // share a name (an id or name without them is written as it is).
  static std::string storeName(const std::string& accountID, const std::string& vmName);
  static QUuid identifier(const std::string& accountID, const std::string& vmName);
  // The registry in its settings form and back; data that does not decode (no "accounts" object included) gives an
  // empty registry.
  static std::string encodeRegistry(const Registry& registry);
  static Registry decodeRegistry(std::string_view data);

  // The store of an account and VM, recorded in the registry; one profile object per store, made by the web engine
  // module (none, with a warning, when it cannot be loaded).
  QWebEngineProfile* dataStore(const std::string& accountID, const std::string& vmName);
  // A page made over one of the stores, deleted before its store is.
  void adoptPage(QWebEngineProfile* profile, QObject* page);
  Registry loadRegistry() const;
  void saveRegistry(const Registry& registry);
  void remember(const QUuid& identifier, const std::string& accountID);
  // Forgets the account's cached VM web sessions and deletes its stores. Returns at once; the folders go on a later
  // turn, after WebEngine let go of the profiles.
  void removeStores(const std::string& accountID);
  // Deletes the stores of every account in the registry that is not signed in (removals an earlier run left undone).
  void removeLeftoverStores(const std::set<std::string>& signedInAccountIDs);
  std::filesystem::path storeFolder(const QUuid& identifier) const;
  // The address the pages' navigation rules and reports see for an address a page reached.
  QUrl webAddressOf(const QUrl& url) const;

 private:
  // A store made in this run: its profile and the pages shown over it.
  struct OpenStore {
    QWebEngineProfile* profile = nullptr;
    std::vector<QPointer<QObject>> pages;
  };
  void dropProfile(const QUuid& identifier);
  static void deleteProfile(QWebEngineProfile* profile);
  void finishRemoval(const std::string& accountID, std::vector<QUuid> identifiers, std::size_t attempt);

  Environment env_;
  std::map<QUuid, OpenStore> stores_;
  platform::TaskScope tasks_;  // last, so it ends first: a removal step due after the stores went does nothing
};

}  // namespace orvek

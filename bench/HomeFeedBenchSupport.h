#pragma once

// What the home feed benchmarks share: accounts signed in from an in-memory keychain, one account's file cache with
// its engine, view-model cache and stream manager, and a feed model over one of them; all on the caller's virtual
// scheduler, with every address pointing at a closed local port.

#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedModel.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/SessionServices.h"
#include "AppCore/AuthAccounts.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/BundleInfo.h"
#include "Platform/Net/Keychain.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"

namespace homefeedbench {

inline constexpr const char* kClosedPortURL = "http://127.0.0.1:9";

// A temporary home for paths, settings and caches, an in-memory keychain and the virtual scheduler, installed for as
// long as the value lives.
struct BenchEnvironment {
  QTemporaryDir dir;
  std::optional<platform::ScopedPathsRoot> paths;
  std::optional<platform::ScopedUserDefaultsRoot> defaultsRoot;
  std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
  std::optional<platform::ScopedKeychainBackend> keychainInstalled;
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};

  BenchEnvironment() {
    paths.emplace(dir.path().toStdString());
    defaultsRoot.emplace(dir.path().toStdString());
    keychainInstalled.emplace(keychain);
  }
};

// The accounts `ids` stored in the keychain (the first one active) and the account manager over them.
inline std::shared_ptr<orvek::AuthManager> signIn(platform::InMemoryKeychain& keychain, platform::VirtualScheduler& vs,
                                                  const std::vector<std::string>& ids) {
  orvek::AuthAccountsBlob blob;
  for (const auto& id : ids) {
    blob.accounts.push_back({id, std::string(platform::kAppTokenPrefix) + id, id + "@example.com", {}});
  }
  blob.activeID = ids.front();
  keychain.add(orvek::AuthTokenStore::accountsQuery(), blob.encode());
  orvek::AuthManager::Options options;
  options.baseURL = kClosedPortURL;
  options.openBrowser = [](const orvek::WebSignInRequest&) {};
  options.warn = [](std::string, orvek::RemoteLog::Attributes) {};
  auto auth = orvek::AuthManager::create(std::move(options));
  vs.runUntilIdle();
  return auth;
}

// One account's cache in `dir` and what a feed reads it through.
struct BenchAccount {
  std::string id;
  std::shared_ptr<DrevanKit::DrevanClient> client;
  std::shared_ptr<orvek::DrevanKitEngine> engine;
  // The app services the account's models are made on (the bench opens no conversation).
  std::shared_ptr<orvek::AppServices> app = std::make_shared<orvek::AppServices>();
  std::shared_ptr<orvek::ChannelViewModelCache> cache;
  std::shared_ptr<orvek::VMStreamManagerBox> streams;

  BenchAccount(const QTemporaryDir& dir, std::string accountID) : id(std::move(accountID)) {
    client = std::make_shared<DrevanKit::DrevanClient>(dir.filePath(QString::fromStdString(id + ".sqlite")).toStdString(),
                                                       2, kClosedPortURL, DrevanKit::DrevanAuth::fixed("t"));
    engine = std::make_shared<orvek::DrevanKitEngine>(client);
    cache = std::make_shared<orvek::ChannelViewModelCache>(engine, *app);
    streams = std::make_shared<orvek::VMStreamManagerBox>(engine);
  }

  // The account's services as the session store makes them, with a client of the closed port.
  orvek::AccountServices services(const std::shared_ptr<orvek::AuthManager>& auth) const {
    return {id, std::make_shared<orvek::APIClient>(kClosedPortURL, auth, id), engine, nullptr, cache, streams};
  }
};

// A feed model of `account`'s window that follows no streams.
inline std::unique_ptr<orvek::HomeFeedModel> makeModel(const std::shared_ptr<orvek::AuthManager>& auth,
                                                       const BenchAccount& account, orvek::HomeFeedDefaults* defaults) {
  orvek::HomeFeedInputs inputs{account.services(auth)};
  inputs.auth = auth;
  orvek::HomeFeedModel::Environment env;
  env.followStreams = false;
  return std::make_unique<orvek::HomeFeedModel>(inputs, *defaults, std::move(env));
}

}  // namespace homefeedbench

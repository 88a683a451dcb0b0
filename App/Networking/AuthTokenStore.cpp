/*
 * Keeps the account list and the active token in the keychain, with changes made as load,
 * transform and save under one recursive lock. Most operations start at loadAccounts, which can
 * itself write: with no readable list it builds one from a single-token item. Changes go back
 * through saveAccounts, which writes the list and then brings the token mirror in line. Removal,
 * sign-out and e-mail merging first note the outgoing id in the defaults tables, which loadToken
 * later follows to a surviving account. The coroutines pack such a sequence into a lambda for the
 * store's own thread.
 */
#include "App/Networking/AuthTokenStore.h"

#include <algorithm>
#include <map>
#include <set>

#include "App/Networking/BlockingIPC.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/BundleInfo.h"
#include "Platform/Json.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"
#include "App/Networking/NetworkingLog.h"

namespace orvek {

AuthTokenStoreError::AuthTokenStoreError(std::string_view what, platform::OSStatus status)
    : std::runtime_error("Could not " + std::string(what) + ": " + platform::Keychain::statusMessage(status)),
      status_(status) {}

namespace AuthTokenStore {

namespace {

using platform::KeychainQuery;
using StringTable = std::map<std::string, std::string>;

constexpr std::string_view kShareExtensionSuffix = ".ShareExtension";

// The thread the async operations run on; never destroyed, like the keychain's own.
platform::SerialExecutor& storeExecutor() {
  static auto* executor = new platform::SerialExecutor("auth-token-store");
  return *executor;
}

// The item's bytes; nothing when it does not exist. A failed read throws: it must not pass for an empty keychain.
std::optional<std::string> readItem(const KeychainQuery& query, std::string_view what) {
  platform::KeychainReadResult result = platform::Keychain::read(query);
  if (result.status == platform::errSecSuccess) return std::move(result.data);
  if (result.status == platform::errSecItemNotFound) return std::nullopt;
  throw AuthTokenStoreError("read " + std::string(what), result.status);
}

std::optional<std::string> readTokenItem(const KeychainQuery& query) {
  auto data = readItem(query, "the app token");
  // A keychain failure has already thrown in readItem; bytes that are not UTF-8 only give nothing,
  // so the caller goes on to its next source.
  if (!data || !platform::isValidUtf8(*data)) return std::nullopt;
  return data;
}

// Updates the item in place, or adds it when it does not exist (another process may add it in between: then the
// update is tried again). The old value stays until the new one is stored.
void writeItem(const KeychainQuery& query, std::string_view data, std::string_view what) {
  platform::OSStatus status = platform::Keychain::update(query, data);
  if (status == platform::errSecItemNotFound) {
    status = platform::Keychain::add(query, data);
    if (status == platform::errSecDuplicateItem) status = platform::Keychain::update(query, data);
  }
  if (status != platform::errSecSuccess) throw AuthTokenStoreError("write " + std::string(what), status);
}

void deleteItem(const KeychainQuery& query, std::string_view what) {
  const platform::OSStatus status = platform::Keychain::remove(query);
  if (status != platform::errSecSuccess && status != platform::errSecItemNotFound) {
    throw AuthTokenStoreError("delete " + std::string(what), status);
  }
}

const AuthAccount* findAccount(const std::vector<AuthAccount>& accounts, std::string_view id) {
  auto it = std::find_if(accounts.begin(), accounts.end(), [&](const AuthAccount& a) { return a.id == id; });
  return it == accounts.end() ? nullptr : &*it;
}

void saveAccounts(const std::vector<AuthAccount>& accounts, const std::optional<std::string>& activeID) {
  std::lock_guard guard(lock());
  const std::string json = AuthAccountsBlob{accounts, activeID}.encode();
  // The list goes first because it is what loadToken consults before the mirror: if the mirror
  // write then throws, the new list is already in force.
  writeItem(accountsQuery(), json, "the account list");
  // An active id that matches no account is still saved in the list, but it clears the mirror,
  // just as no active id does.
  const AuthAccount* active = activeID ? findAccount(accounts, *activeID) : nullptr;
  if (active) {
    writeItem(tokenQuery(), active->token, "the app token");
  } else {
    deleteItem(tokenQuery(), "the app token");
  }
}

StringTable loadDefaultsTable(std::string_view key) {
  auto data = SharedAppConfiguration::sharedDefaults().dataForKey(key);
  if (!data) return {};
  return platform::tryDecodeJson<StringTable>(data->toString()).value_or(StringTable{});
}

void storeDefaultsTable(std::string_view key, const StringTable& table) {
  SharedAppConfiguration::sharedDefaults().set(key, platform::DefaultsData::fromString(platform::encodeJson(table)));
}

void saveAccountIDAliases(const StringTable& aliases) {
  storeDefaultsTable(SharedAppConfiguration::accountIDAliasesDefaultsKey, aliases);
}

// Takes a reference into the account list, so it has to run before the account is erased. An
// account without a usable e-mail leaves no entry, and its id cannot be traced by e-mail later.
void retireEmail(const AuthAccount& account) {
  auto email = AuthAccountsModel::normalizedEmail(account.email);
  if (!email) return;
  StringTable retired = loadDefaultsTable(SharedAppConfiguration::retiredAccountEmailsDefaultsKey);
  retired[account.id] = *email;
  storeDefaultsTable(SharedAppConfiguration::retiredAccountEmailsDefaultsKey, retired);
}

// Follows aliases to the end: with a to b and b to c, a gives c. An id without an alias comes back
// unchanged. The visited set stops a loop: with a to b and b to a, starting at a, the step back to
// a is refused and b is returned.
std::string resolveAccountID(const std::string& id) {
  const StringTable aliases = loadDefaultsTable(SharedAppConfiguration::accountIDAliasesDefaultsKey);
  std::string current = id;
  std::set<std::string> visited{id};
  for (auto it = aliases.find(current); it != aliases.end(); it = aliases.find(current)) {
    if (!visited.insert(it->second).second) break;
    current = it->second;
  }
  return current;
}

// The active account moves to the first remaining one when it was the removed one.
std::optional<std::string> activeAfterRemoval(const LoadedAccounts& list, const std::string& removedID) {
  // Expects the list with the account already erased but its old activeID still in place. With a
  // and b and a active, removing a leaves b in front and makes it active; removing b keeps a.
  if (list.activeID != removedID) return list.activeID;
  if (list.accounts.empty()) return std::nullopt;
  return list.accounts.front().id;
}

std::optional<std::string> loadActiveToken() {
  std::lock_guard guard(lock());
  const LoadedAccounts list = loadAccounts();
  if (list.activeID) {
    // A stale active id gives nothing rather than the token of whichever account happens to be first.
    const AuthAccount* active = findAccount(list.accounts, *list.activeID);
    return active ? std::optional<std::string>(active->token) : std::nullopt;
  }
  if (!list.accounts.empty()) return list.accounts.front().token;
  // Reached when the list is empty. A stored list that decodes to no accounts makes loadAccounts
  // return before its own migration, so the token items are tried here.
  if (auto token = readTokenItem(tokenQuery())) return token;
  auto token = readTokenItem(anyGroupTokenQuery());
  if (!token) return std::nullopt;
  // A token stored outside the shared group moves into the list and the shared item.
  saveToken(*token);
  // The token is in the list before anything is deleted. The any-group query can also match the
  // shared item that saveToken has just written, so that item is written again afterwards.
  deleteItem(anyGroupTokenQuery(), "the app token");
  writeItem(tokenQuery(), *token, "the app token");
  return token;
}

}  // namespace

// Recursive because operations nest: addAccount holds it while mergeAccount, loadAccounts and
// saveAccounts each take it again, and a plain mutex would deadlock. It guards this process only;
// writeItem copes with other processes by itself.
std::recursive_mutex& lock() {
  static auto* mutex = new std::recursive_mutex();
  return *mutex;
}

std::string serviceSuffix(std::string_view bundleIdentifier) {
  if (bundleIdentifier.empty()) return {};
  // For an app id A: A and A.ShareExtension give an empty suffix, A.beta and A.beta.ShareExtension
  // give .beta, and an unrelated id B gives .B. The extension part goes first so that the
  // extension reaches the same items as its app.
  std::string id(bundleIdentifier);
  if (id.ends_with(kShareExtensionSuffix)) id.resize(id.size() - kShareExtensionSuffix.size());
  const std::string app(platform::kBundleIdentifier);
  if (id == app) return {};
  if (id.starts_with(app + ".")) return id.substr(app.size());
  if (id.starts_with(".")) return id;
  return "." + id;
}

const std::string& serviceSuffix() {
  static const std::string suffix = serviceSuffix(platform::BundleInfo::identifier());
  return suffix;
}

KeychainQuery accountsQuery() {
  return {std::string(kAccountsServiceBase) + serviceSuffix(), std::string(kAccountsItemAccount),
          SharedAppConfiguration::sharedKeychainAccessGroup()};
}

KeychainQuery tokenQuery() {
  return {std::string(kTokenServiceBase) + serviceSuffix(), std::string(kTokenItemAccount),
          SharedAppConfiguration::sharedKeychainAccessGroup()};
}

KeychainQuery anyGroupTokenQuery() {
  return {std::string(kTokenServiceBase) + serviceSuffix(), std::string(kTokenItemAccount), std::nullopt};
}

LoadedAccounts loadAccounts() {
  // Runs before the lock is taken, so a main-thread caller is reported even if it then has to wait
  // for the lock.
  BlockingIPC::check(BlockingIPC::kLoadAccountsLabel);
  std::lock_guard guard(lock());
  if (auto data = readItem(accountsQuery(), "the account list")) {
    // Only decoding is inside the try. A failed keychain read has already thrown, so it cannot be
    // taken for a damaged list and set off the migration below.
    try {
      AuthAccountsBlob blob = AuthAccountsBlob::decode(*data);
      return {std::move(blob.accounts), std::move(blob.activeID)};
    } catch (const std::exception&) {
      // Undecodable: the single-token item decides, and the list is rebuilt from it.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(networkingLog(), "loadAccounts");
    }
  }
  auto token = readTokenItem(tokenQuery());
  if (!token) token = readTokenItem(anyGroupTokenQuery());
  if (!token) return {};
  AuthAccount account{AuthAccountsModel::newAccountID(), *token, std::nullopt, std::nullopt};
  LoadedAccounts migrated{{account}, account.id};
  // Saved at once so that the new id lasts; otherwise each load would make up another id for the
  // same token.
  saveAccounts(migrated.accounts, migrated.activeID);
  return migrated;
}

std::optional<std::string> loadToken(const std::optional<std::string>& accountID) {
  BlockingIPC::check(BlockingIPC::kLoadTokenLabel);
  std::lock_guard guard(lock());
  if (!accountID) return loadActiveToken();
  const LoadedAccounts list = loadAccounts();
  const std::string resolved = resolveAccountID(*accountID);
  if (const AuthAccount* account = findAccount(list.accounts, resolved)) return account->token;

  // The id is gone from the list, so its old e-mail is the last trail. The end of the alias chain
  // is looked up first, then the id as given, since either may have been retired.
  const StringTable retired = loadDefaultsTable(SharedAppConfiguration::retiredAccountEmailsDefaultsKey);
  auto entry = retired.find(resolved);
  if (entry == retired.end()) entry = retired.find(*accountID);
  if (entry == retired.end()) return std::nullopt;
  for (const AuthAccount& account : list.accounts) {
    if (AuthAccountsModel::normalizedEmail(account.email) == entry->second) return account.token;
  }
  return std::nullopt;
}

void saveToken(const std::string& token) {
  BlockingIPC::check(BlockingIPC::kLoadAccountsLabel);
  std::lock_guard guard(lock());
  LoadedAccounts list = loadAccounts();
  auto active = list.activeID ? std::find_if(list.accounts.begin(), list.accounts.end(),
                                             [&](const AuthAccount& a) { return a.id == *list.activeID; })
                              : list.accounts.end();
  std::string activeID;
  if (active != list.accounts.end()) {
    active->token = token;
    activeID = active->id;
  } else {
    AuthAccount account{AuthAccountsModel::newAccountID(), token, std::nullopt, std::nullopt};
    activeID = account.id;
    list.accounts.push_back(std::move(account));
  }
  saveAccounts(list.accounts, activeID);
}

void setActiveAccount(const std::string& id) {
  BlockingIPC::check(BlockingIPC::kLoadAccountsLabel);
  std::lock_guard guard(lock());
  const LoadedAccounts list = loadAccounts();
  if (!findAccount(list.accounts, id)) return;
  saveAccounts(list.accounts, id);
}

void removeAccount(const std::string& id) {
  BlockingIPC::check(BlockingIPC::kLoadAccountsLabel);
  std::lock_guard guard(lock());
  LoadedAccounts list = loadAccounts();
  if (const AuthAccount* account = findAccount(list.accounts, id)) retireEmail(*account);
  std::erase_if(list.accounts, [&](const AuthAccount& a) { return a.id == id; });
  saveAccounts(list.accounts, activeAfterRemoval(list, id));
}

std::vector<std::string> updateEmail(const std::string& accountID, const std::string& email) {
  BlockingIPC::check(BlockingIPC::kUpdateEmailLabel);
  std::lock_guard guard(lock());
  const LoadedAccounts old = loadAccounts();
  AuthAccountsModel::SetEmailResult result =
      AuthAccountsModel::setEmailMerging(AuthAccountsBlob{old.accounts, old.activeID}, accountID, email);

  std::vector<const AuthAccount*> missing;
  for (const AuthAccount& account : old.accounts) {
    if (!findAccount(result.blob.accounts, account.id)) missing.push_back(&account);
  }
  if (!missing.empty()) {
    StringTable aliases = loadDefaultsTable(SharedAppConfiguration::accountIDAliasesDefaultsKey);
    for (const AuthAccount* account : missing) {
      // If b was merged into a, b now leads to a by alias and also keeps its retired e-mail, which
      // still helps when a itself is gone later without an entry of its own.
      aliases[account->id] = accountID;
      retireEmail(*account);
    }
    saveAccountIDAliases(aliases);
  }
  saveAccounts(result.blob.accounts, result.blob.activeID);
  return result.displacedTokens;
}

AuthAccountsModel::MergeResult mergeAccount(const std::string& token, const std::optional<std::string>& email) {
  BlockingIPC::check(BlockingIPC::kLoadAccountsLabel);
  std::lock_guard guard(lock());
  const LoadedAccounts list = loadAccounts();
  AuthAccountsModel::MergeResult result =
      AuthAccountsModel::addOrUpdate(AuthAccountsBlob{list.accounts, list.activeID}, token, email);
  saveAccounts(result.blob.accounts, result.blob.activeID);
  return result;
}

QCoro::Task<AuthAccountsModel::MergeResult> addAccount(std::string token, std::optional<std::string> email) {
  auto work = [token = std::move(token), email = std::move(email)] {
    BlockingIPC::check(BlockingIPC::kLoadAccountsLabel);
    // Held across both calls so that no other thread sees the merged account before it becomes
    // active. The calls lock again, which the recursive mutex allows.
    std::lock_guard guard(lock());
    AuthAccountsModel::MergeResult result = mergeAccount(token, email);
    setActiveAccount(result.account.id);
    return result;
  };
  co_return co_await storeExecutor().run(std::move(work));
}

QCoro::Task<AuthAccountsModel::Reauth> reauthenticate(std::string id, std::string token, std::string email) {
  auto work = [id = std::move(id), token = std::move(token), email = std::move(email)] {
    BlockingIPC::check(BlockingIPC::kLoadAccountsLabel);
    std::lock_guard guard(lock());
    const LoadedAccounts list = loadAccounts();
    AuthAccountsModel::Reauth result =
        AuthAccountsModel::reauthenticate(AuthAccountsBlob{list.accounts, list.activeID}, id, token, email);
    // Only an outcome that carries a new list is saved; any other leaves the stored list as it was
    // and just reports back.
    if (const AuthAccountsBlob* blob = result.replacedBlob()) saveAccounts(blob->accounts, blob->activeID);
    return result;
  };
  co_return co_await storeExecutor().run(std::move(work));
}

QCoro::Task<void> signOut(std::optional<std::string> accountID) {
  auto work = [accountID = std::move(accountID)] {
    BlockingIPC::check(BlockingIPC::kLoadAccountsLabel);
    std::lock_guard guard(lock());
    LoadedAccounts list = loadAccounts();
    const std::optional<std::string> target = accountID ? accountID : list.activeID;
    auto found = target ? std::find_if(list.accounts.begin(), list.accounts.end(),
                                       [&](const AuthAccount& a) { return a.id == *target; })
                        : list.accounts.end();
    if (accountID) {
      // An unknown id returns before any delete, so the other accounts and the token items stay.
      if (found == list.accounts.end()) return;
      retireEmail(*found);
      list.accounts.erase(found);
      saveAccounts(list.accounts, activeAfterRemoval(list, *accountID));
      // Only for an emptied list: otherwise the any-group delete could take the token item just
      // written for the next active account.
      if (list.accounts.empty()) deleteItem(anyGroupTokenQuery(), "the app token");
      return;
    }
    if (found != list.accounts.end()) {
      // Copied because the erase below invalidates found.
      const std::string removedID = found->id;
      retireEmail(*found);
      list.accounts.erase(found);
      saveAccounts(list.accounts, activeAfterRemoval(list, removedID));
    } else {
      saveAccounts({}, std::nullopt);
    }
    // No token of the signed-out account is left behind in any group, even when another account became active.
    deleteItem(tokenQuery(), "the app token");
    deleteItem(anyGroupTokenQuery(), "the app token");
  };
  co_await storeExecutor().run(std::move(work));
}

}  // namespace AuthTokenStore
}  // namespace orvek

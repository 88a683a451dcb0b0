#pragma once

// The one place where the signed-in accounts and their app tokens persist.
//
// Two generic-password items in the shared keychain access group (so the share extension reads the same ones):
// - the accounts item ("accounts-v1"): the whole account list as JSON (AuthAccountsBlob);
// - the single-token item ("app-token"): the active account's token as plain UTF-8, kept as a mirror of the active
//   account, read as a fallback and migrated into the list when the list is missing.
// Beside them, two string tables in the shared app-group user defaults let a token be found for an account id that
// no longer exists: merged-away id -> the id that absorbed it ("auth_account_id_aliases_v1"), and removed or merged
// id -> its normalized e-mail ("auth_retired_account_emails_v1"). Both only grow.
//
//   auto [accounts, activeID] = orvek::AuthTokenStore::loadAccounts();
//   auto token = orvek::AuthTokenStore::loadToken(shareAccountID);        // follows aliases and retired e-mails
//   auto merged = co_await orvek::AuthTokenStore::addAccount(token, email);   // off the main thread
//   co_await orvek::AuthTokenStore::signOut(std::nullopt);
//
// The rules that decide how the list changes (sign-in, re-sign-in, e-mail discovery) are AuthAccountsModel's; this
// store loads the list, applies them and saves the result. There is no in-memory copy: each operation reads the
// keychain afresh.
//
// Writing: an item is updated in place, or added when it does not exist yet; it is never deleted and re-added, so a
// failing keychain can never lose the item. Every failed keychain write, delete or read (other than "no such item")
// throws AuthTokenStoreError, so a failure is never taken for success and a locked keychain is never read as an
// empty one (which would start a migration over the real list). An accounts item that does not decode, and a
// single-token item that is not UTF-8, read as absent.
//
// An active id that names no account gives no token: the active token is never silently another account's.
//
// Threads: any thread may call. Every operation holds lock() (recursive) for its whole run, and announces itself to
// BlockingIPC::check with its fixed label. The async operations run their keychain work on a thread of the store
// and resume the caller on its own executor.

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "AppCore/AuthAccounts.h"
#include "Platform/Net/Keychain.h"

namespace orvek {

class AuthTokenStoreError : public std::runtime_error {
 public:
  // `what` says which step failed ("write the account list"); the message adds the keychain's status text.
  AuthTokenStoreError(std::string_view what, platform::OSStatus status);
  platform::OSStatus status() const noexcept { return status_; }

 private:
  platform::OSStatus status_;
};

namespace AuthTokenStore {

inline constexpr std::string_view kTokenServiceBase = "dev.orvek.app.token";
inline constexpr std::string_view kAccountsServiceBase = "dev.orvek.app.accounts";
inline constexpr std::string_view kAccountsItemAccount = "accounts-v1";
inline constexpr std::string_view kTokenItemAccount = "app-token";

struct LoadedAccounts {
  std::vector<AuthAccount> accounts;
  std::optional<std::string> activeID;
  friend bool operator==(const LoadedAccounts&, const LoadedAccounts&) = default;
};

// The process-wide store lock. Callers that read and then write through several operations hold it around them.
std::recursive_mutex& lock();

// The suffix of both keychain services for a bundle identifier: empty for the app and its share extension, the
// extra components (".beta") for a build variant named after the app, else "." + the identifier.
std::string serviceSuffix(std::string_view bundleIdentifier);
// The suffix of the running bundle, computed once.
const std::string& serviceSuffix();

platform::KeychainQuery accountsQuery();
platform::KeychainQuery tokenQuery();
// The single-token item in any access group.
platform::KeychainQuery anyGroupTokenQuery();

LoadedAccounts loadAccounts();
// Without an id: the active account's token. With one: the token of that account, of the account it was merged
// into, or of the account that now carries its retired e-mail.
std::optional<std::string> loadToken(const std::optional<std::string>& accountID);
// Replaces the active account's token, or appends a new active account when there is no active account.
void saveToken(const std::string& token);
void setActiveAccount(const std::string& id);
void removeAccount(const std::string& id);
// Records the e-mail and merges every other account with the same normalized e-mail into this one; returns the
// tokens of the merged accounts.
std::vector<std::string> updateEmail(const std::string& accountID, const std::string& email);
AuthAccountsModel::MergeResult mergeAccount(const std::string& token, const std::optional<std::string>& email);

QCoro::Task<AuthAccountsModel::MergeResult> addAccount(std::string token, std::optional<std::string> email);
QCoro::Task<AuthAccountsModel::Reauth> reauthenticate(std::string id, std::string token, std::string email);
inline QCoro::Task<AuthAccountsModel::Reauth> reauth(std::string id, std::string token, std::string email) {
  return reauthenticate(std::move(id), std::move(token), std::move(email));
}
// With an id: removes that account (the first remaining one becomes active when it was the active one); no
// single-token item is left when the list becomes empty. Without an id: removes the active account, or saves an
// empty list when there is none; afterwards no single-token item is left in any group.
QCoro::Task<void> signOut(std::optional<std::string> accountID);

}  // namespace AuthTokenStore
}  // namespace orvek

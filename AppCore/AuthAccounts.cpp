/*
 * Works out changes to the signed-in account list without touching the caller's copy: merge,
 * setEmail and reauth each take a blob and return an edited copy or a refusal. They compare
 * e-mails through normalizeEmail but store them as given, so two spellings of one address count as
 * the same account. merge and setEmail also hand back tokens that dropped out of the list, since
 * the returned blob no longer holds them. The JSON functions turn the same blob into text and
 * back, keyed by member names.
 */
#include "AppCore/AuthAccounts.h"

#include <QtCore/QUuid>

#include "AppCore/TextHelpers.h"
#include "Platform/Text.h"
#include "Platform/DescribedJson.h"

namespace orvek {

std::string AuthAccount::displayLabel() const {
  if (displayName && !displayName->empty()) return *displayName;
  if (email && !email->empty()) return *email;
  return "(account)";
}

// The keychain item stores both under their member names.
BOOST_DESCRIBE_STRUCT(AuthAccount, (), (id, token, email, displayName))
BOOST_DESCRIBE_STRUCT(AuthAccountsBlob, (), (accounts, activeID))

void fromJson(const platform::JsonValue& json, AuthAccount& out) {
  platform::decodeDescribed<platform::MemberNameKeys>(json, out);
}

boost::json::value toJson(const AuthAccount& account) {
  return platform::encodeDescribed<platform::MemberNameKeys>(account);
}

void fromJson(const platform::JsonValue& json, AuthAccountsBlob& out) {
  platform::decodeDescribed<platform::MemberNameKeys>(json, out);
}

std::string AuthAccountsBlob::encode() const {
  return platform::writeJson(platform::encodeDescribed<platform::MemberNameKeys>(*this));
}

AuthAccountsBlob AuthAccountsBlob::decode(std::string_view json) { return platform::decodeJson<AuthAccountsBlob>(json); }

namespace AuthAccountsModel {

std::optional<std::string> normalizeEmail(const std::optional<std::string>& email) {
  if (!email) return std::nullopt;
  std::string normalized = text::lowercased(platform::trimmed(*email));
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

std::optional<std::size_t> indexOfAccount(const std::vector<AuthAccount>& accounts, std::string_view token,
                                          const std::optional<std::string>& email) {
  // The whole list is searched by e-mail before any token is compared, so e-mail wins. With A
  // (token t1, a@x) and B (token t2, b@x), a call with t1 and " B@x " returns B's index, 1.
  if (const auto n = normalizeEmail(email)) {
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      if (normalizeEmail(accounts[i].email) == n) return i;
    }
  }
  // Reached without a usable e-mail and also when the e-mail matches no account, so a known token
  // still finds its account.
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (accounts[i].token == token) return i;
  }
  return std::nullopt;
}

std::string newAccountID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

MergeResult merge(const AuthAccountsBlob& blob, const std::string& token, const std::optional<std::string>& email) {
  MergeResult result;
  result.blob.accounts = blob.accounts;
  const auto index = indexOfAccount(blob.accounts, token, email);
  if (!index) {
    // An unknown sign-in is appended at the end and becomes active. activeID takes its copy of the
    // id before the account is moved into the result.
    AuthAccount account{newAccountID(), token, email, std::nullopt};
    result.blob.accounts.push_back(account);
    result.blob.activeID = account.id;
    result.account = std::move(account);
    result.wasDuplicate = false;
    return result;
  }
  // A reference into the result's own list, so the writes below change the returned blob and leave
  // the input alone.
  AuthAccount& account = result.blob.accounts[*index];
  // Copied before the overwrite, because the comparison below needs the old token. Signing in
  // again with the same token displaces nothing.
  const std::string previous = account.token;
  account.token = token;
  if (email && !email->empty()) account.email = *email;
  if (previous != token) result.displacedToken = previous;
  result.blob.activeID = account.id;
  result.account = account;
  result.wasDuplicate = true;
  return result;
}

SetEmailResult setEmail(const AuthAccountsBlob& blob, std::string_view accountID, const std::string& email) {
  // Starts as a plain copy, so an unknown id or a blank e-mail returns the blob unchanged with no
  // displaced tokens.
  SetEmailResult result{blob, {}};
  auto& accounts = result.blob.accounts;
  std::optional<std::size_t> target;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (accounts[i].id == accountID) {
      target = i;
      break;
    }
  }
  if (!target) return result;
  const auto n = normalizeEmail(email);
  if (!n) return result;
  accounts[*target].email = email;
  // Held by value because the erasures below shift the list, after which the target's index may
  // point at another account.
  const std::string targetID = accounts[*target].id;

  std::vector<std::size_t> duplicates;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (accounts[i].id == targetID) continue;
    if (accounts[i].email && normalizeEmail(accounts[i].email) == n) duplicates.push_back(i);
  }
  // Erased from the back so the indexes still waiting stay right: with duplicates at 1 and 3,
  // removing 1 first would move the other to 2. Token and id are read before the erase ends the
  // reference, and an active duplicate passes its active state to the target.
  for (auto it = duplicates.rbegin(); it != duplicates.rend(); ++it) {
    const AuthAccount& duplicate = accounts[*it];
    result.displacedTokens.push_back(duplicate.token);
    if (result.blob.activeID && *result.blob.activeID == duplicate.id) result.blob.activeID = targetID;
    accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  return result;
}

Reauth reauth(const AuthAccountsBlob& blob, std::string_view accountID, const std::string& token,
              const std::string& email) {
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < blob.accounts.size(); ++i) {
    if (blob.accounts[i].id == accountID) {
      current = i;
      break;
    }
  }
  if (!current) return Reauth::gone();
  const auto n = normalizeEmail(email);
  const auto o = normalizeEmail(blob.accounts[*current].email);
  // An account with a stored e-mail accepts only the same one, ignoring case and outer spaces; a
  // blank new e-mail is refused. An account without one passes and adopts the new e-mail below.
  if (o && (!n || *o != *n)) return Reauth::otherIdentity();
  for (const auto& other : blob.accounts) {
    if (other.id == accountID) continue;
    if (normalizeEmail(other.email) == n) return Reauth::otherIdentity();
  }
  // Only the token, and a missing e-mail, change; activeID stays as it was, unlike in merge.
  AuthAccountsBlob updated = blob;
  updated.accounts[*current].token = token;
  if (!o) updated.accounts[*current].email = email;
  return Reauth::replaced(std::move(updated));
}

}  // namespace AuthAccountsModel
}  // namespace orvek

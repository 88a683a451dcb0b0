#pragma once

// The signed-in accounts and the pure rules that change their list. The value holds raw app tokens: it is stored
// only through the keychain (by the token store), never in user defaults, and never printed or logged.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvek {

struct AuthAccount {
  std::string id;
  std::string token;
  std::optional<std::string> email;
  std::optional<std::string> displayName;

  // Display name, else e-mail (each only when not empty), else "(account)".
  std::string displayLabel() const;

  friend bool operator==(const AuthAccount&, const AuthAccount&) = default;
};

struct AuthAccountsBlob {
  std::vector<AuthAccount> accounts;
  std::optional<std::string> activeID;

  // JSON of the accounts keychain item: {"accounts":[{"id","token","email"?,"displayName"?}],"activeID"?}.
  std::string encode() const;
  // Throws platform::JsonError when the text is not such a value.
  static AuthAccountsBlob decode(std::string_view json);

  friend bool operator==(const AuthAccountsBlob&, const AuthAccountsBlob&) = default;
};

namespace AuthAccountsModel {

struct MergeResult {
  AuthAccountsBlob blob;
  AuthAccount account;
  bool wasDuplicate = false;
  std::optional<std::string> displacedToken;
  friend bool operator==(const MergeResult&, const MergeResult&) = default;
};

struct SetEmailResult {
  AuthAccountsBlob blob;
  std::vector<std::string> displacedTokens;
  friend bool operator==(const SetEmailResult&, const SetEmailResult&) = default;
};

struct Reauth {
  struct Replaced {
    AuthAccountsBlob blob;
    friend bool operator==(const Replaced&, const Replaced&) = default;
  };
  struct OtherIdentity {
    friend bool operator==(const OtherIdentity&, const OtherIdentity&) = default;
  };
  struct Gone {
    friend bool operator==(const Gone&, const Gone&) = default;
  };
  std::variant<Replaced, OtherIdentity, Gone> value;

  static Reauth replaced(AuthAccountsBlob blob) { return {Replaced{std::move(blob)}}; }
  static Reauth otherIdentity() { return {OtherIdentity{}}; }
  static Reauth gone() { return {Gone{}}; }
  bool isReplaced() const { return std::holds_alternative<Replaced>(value); }
  const AuthAccountsBlob* replacedBlob() const {
    const auto* r = std::get_if<Replaced>(&value);
    return r ? &r->blob : nullptr;
  }
  friend bool operator==(const Reauth&, const Reauth&) = default;
};

// Trimmed of white space and line breaks and lower-cased; absent when nothing is left.
std::optional<std::string> normalizeEmail(const std::optional<std::string>& email);
inline std::optional<std::string> normalizedEmail(const std::optional<std::string>& email) { return normalizeEmail(email); }

std::optional<std::size_t> indexOfAccount(const std::vector<AuthAccount>& accounts, std::string_view token,
                                          const std::optional<std::string>& email);

MergeResult merge(const AuthAccountsBlob& blob, const std::string& token, const std::optional<std::string>& email);
SetEmailResult setEmail(const AuthAccountsBlob& blob, std::string_view accountID, const std::string& email);
Reauth reauth(const AuthAccountsBlob& blob, std::string_view accountID, const std::string& token,
              const std::string& email);

inline MergeResult addOrUpdate(const AuthAccountsBlob& blob, const std::string& token,
                               const std::optional<std::string>& email) {
  return merge(blob, token, email);
}
inline SetEmailResult setEmailMerging(const AuthAccountsBlob& blob, std::string_view id, const std::string& email) {
  return setEmail(blob, id, email);
}
inline Reauth reauthenticate(const AuthAccountsBlob& blob, std::string_view id, const std::string& token,
                             const std::string& email) {
  return reauth(blob, id, token, email);
}

// A fresh account id: a random UUID in upper-case text form.
std::string newAccountID();

}  // namespace AuthAccountsModel
}  // namespace orvek

/*
 * Checks the rules for a list of signed-in accounts: which entry a sign-in matches, which tokens
 * it pushes out, which account ends up active, and how the list is written as JSON. The model
 * functions take a blob and return a new one, so a test can run many cases against one constant
 * blob. E-mails are compared in normalised form but mostly stored as given.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "AppCore/AuthAccounts.h"
#include "Platform/Json.h"

using namespace orvek;
namespace M = AuthAccountsModel;

namespace {

AuthAccount account(std::string id, std::string token, std::optional<std::string> email = std::nullopt) {
  return AuthAccount{std::move(id), std::move(token), std::move(email), std::nullopt};
}

}  // namespace

TEST(AuthAccounts, DisplayLabelAndNormalize) {
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((AuthAccount{"i", "t", std::string(""), std::string("")}).displayLabel(), "(account)");
  EXPECT_EQ((AuthAccount{"i", "t", std::string("a@b.example"), std::nullopt}).displayLabel(), "a@b.example");
  // The last field wins over the e-mail as soon as it is not empty, and a single space is not
  // empty.
  EXPECT_EQ((AuthAccount{"i", "t", std::string("a@b.example"), std::string(" ")}).displayLabel(), " ");
  EXPECT_EQ(M::normalizeEmail(std::string("  Me@Example.COM\n")), "me@example.com");
  // Blank input normalises to no value at all, so two accounts with blank e-mails cannot match
  // each other by e-mail.
  EXPECT_EQ(M::normalizeEmail(std::string(" \t ")), std::nullopt);
  EXPECT_EQ(M::normalizeEmail(std::nullopt), std::nullopt);
  // Lower-casing covers letters beyond ASCII: the two bytes of a capital E with acute become those
  // of the small one.
  EXPECT_EQ(M::normalizedEmail(std::string("\xC3\x89T\xC3\x89@x")), "\xC3\xA9t\xC3\xA9@x");
}

TEST(AuthAccounts, MergeIntoEmptyBlobMakesANewActiveAccount) {
  const auto result = M::merge({}, "tok", std::string("me@example.com"));
  ASSERT_EQ(result.blob.accounts.size(), 1u);
  const auto& id = result.account.id;
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << id;
  EXPECT_EQ(result.blob.activeID, id);
  EXPECT_FALSE(result.wasDuplicate);
  EXPECT_EQ(result.displacedToken, std::nullopt);
  // The id is random, not derived from the token: the same token merged into an empty blob again
  // gets another id.
  EXPECT_NE(M::merge({}, "tok", std::nullopt).account.id, id);
}

// Account B is active at the start, so the rows that expect index 0 also show that a merge moves
// the active id to the matched account.
TEST(AuthAccounts, MergeTable) {
  const AuthAccountsBlob blob{{account("A", "ta", "Me@Example.com"), account("B", "tb")}, std::string("B")};
  struct Case {
    std::string name;
    std::string token;
    std::optional<std::string> email;
    // Position of the account that the sign-in should match; neither account may move or be added.
    std::size_t index;
    std::optional<std::string> storedEmail;
    std::optional<std::string> displaced;
  };
  // A token is displaced only when an e-mail match replaces a different one: in the first row
  // "new" takes the place of "ta". Rows matched by token displace nothing. A blank e-mail such as
  // "   " is useless for matching but is still stored, while an empty one leaves the old e-mail
  // alone.
  const Case cases[] = {
      {"email differs only in case and spaces", "new", " me@example.COM ", 0, " me@example.COM ", "ta"},
      {"same token, no email", "tb", std::nullopt, 1, std::nullopt, std::nullopt},
      {"unknown email, known token", "tb", "b@example.com", 1, "b@example.com", std::nullopt},
      {"blank email matches by token only", "tb", "   ", 1, "   ", std::nullopt},
      {"empty email is not stored", "ta", "", 0, "Me@Example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = M::merge(blob, c.token, c.email);
    EXPECT_TRUE(result.wasDuplicate) << c.name;
    EXPECT_EQ(result.blob.accounts.size(), 2u) << c.name;
    const auto& merged = result.blob.accounts[c.index];
    EXPECT_EQ(merged.token, c.token) << c.name;
    EXPECT_EQ(merged.email, c.storedEmail) << c.name;
    EXPECT_EQ(result.displacedToken, c.displaced) << c.name;
    EXPECT_EQ(result.blob.activeID, merged.id) << c.name;
    EXPECT_EQ(result.account, merged) << c.name;
  }
  // An unknown e-mail and token appends.
  const auto added = M::addOrUpdate(blob, "tc", std::string("c@example.com"));
  EXPECT_FALSE(added.wasDuplicate);
  EXPECT_EQ(added.blob.accounts.size(), 3u);
  EXPECT_EQ(added.blob.activeID, added.account.id);
}

TEST(AuthAccounts, SetEmail) {
  const AuthAccountsBlob blob{{account("A", "ta"), account("B", "tb", "X@y.example"), account("C", "tc", " x@Y.EXAMPLE"),
                               account("D", "td", "other@y.example")},
                              std::string("B")};
  // An unknown id and a blank e-mail both leave the blob untouched and displace nothing.
  EXPECT_EQ(M::setEmail(blob, "Z", "x@y.example"), (M::SetEmailResult{blob, {}}));
  EXPECT_EQ(M::setEmail(blob, "A", "   "), (M::SetEmailResult{blob, {}}));

  const auto result = M::setEmailMerging(blob, "A", "x@y.example");
  // B and C carry the same address once trimmed and lower-cased, so both are folded into A and
  // their tokens reported, the later account first.
  EXPECT_EQ(result.displacedTokens, (std::vector<std::string>{"tc", "tb"}));
  ASSERT_EQ(result.blob.accounts.size(), 2u);
  EXPECT_EQ(result.blob.accounts[0], account("A", "ta", "x@y.example"));
  EXPECT_EQ(result.blob.accounts[1].id, "D");
  // B was active and has been removed, so the account that absorbed it takes over. An active
  // account that survives keeps its place, as the case with D shows.
  EXPECT_EQ(result.blob.activeID, "A");

  AuthAccountsBlob activeElsewhere = blob;
  activeElsewhere.activeID = "D";
  EXPECT_EQ(M::setEmail(activeElsewhere, "A", "x@y.example").blob.activeID, "D");
}

TEST(AuthAccounts, Reauth) {
  const AuthAccountsBlob blob{{account("A", "ta", "me@example.com"), account("B", "tb")}, std::string("A")};
  // An account that no longer exists is reported as gone, even though the given e-mail belongs to
  // another entry.
  EXPECT_EQ(M::reauth(blob, "Z", "t", "me@example.com"), M::Reauth::gone());

  const auto same = M::reauth(blob, "A", "new", "ME@EXAMPLE.COM ");
  ASSERT_TRUE(same.isReplaced());
  // Only the token is replaced; the e-mail keeps its stored spelling and does not take on the
  // capitals and trailing space of the new one.
  EXPECT_EQ(same.replacedBlob()->accounts[0], account("A", "new", "me@example.com"));
  EXPECT_EQ(same.replacedBlob()->activeID, "A");
  EXPECT_EQ(M::reauth(blob, "A", "new", "you@example.com"), M::Reauth::otherIdentity());
  // A sign-in without a usable e-mail cannot prove that it is the same person when the account has
  // one on record.
  EXPECT_EQ(M::reauth(blob, "A", "new", "  "), M::Reauth::otherIdentity());

  // An account without an e-mail takes the one given, unless another account already carries it.
  const auto stored = M::reauthenticate(blob, "B", "nb", "b@example.com");
  ASSERT_TRUE(stored.isReplaced());
  EXPECT_EQ(stored.replacedBlob()->accounts[1], account("B", "nb", "b@example.com"));
  EXPECT_EQ(M::reauth(blob, "B", "nb", "Me@example.com"), M::Reauth::otherIdentity());

  // A blank e-mail for an account without one: other identity when another account lacks one too.
  const AuthAccountsBlob twoBlank{{account("A", "ta"), account("B", "tb", "")}, std::nullopt};
  EXPECT_EQ(M::reauth(twoBlank, "A", "n", " "), M::Reauth::otherIdentity());
  const AuthAccountsBlob oneBlank{{account("A", "ta"), account("B", "tb", "b@x")}, std::nullopt};
  const auto blank = M::reauth(oneBlank, "A", "n", " ");
  ASSERT_TRUE(blank.isReplaced());
  // Here A is the only account without an e-mail, so the blank sign-in is accepted and its text
  // stored as given.
  EXPECT_EQ(blank.replacedBlob()->accounts[0].email, " ");
}

TEST(AuthAccounts, JsonRoundTrip) {
  const AuthAccountsBlob blob{{account("A", "ta", "a@x"), AuthAccount{"B", "tb", std::nullopt, std::string("Bee")}},
                              std::string("A")};
  const std::string json = blob.encode();
  EXPECT_EQ(AuthAccountsBlob::decode(json), blob);
  // Missing values are left out when writing, never written as null; when reading, null and a
  // missing key mean the same.
  EXPECT_EQ(json.find("\"email\":null"), std::string::npos);

  const auto decoded = AuthAccountsBlob::decode(R"({"accounts":[{"id":"X","token":"t","email":null}]})");
  EXPECT_EQ(decoded, (AuthAccountsBlob{{account("X", "t")}, std::nullopt}));
  EXPECT_EQ(AuthAccountsBlob{}.encode(), R"({"accounts":[]})");
  // The account list itself and the token of each account are required, so their absence is an
  // error and not an empty default.
  EXPECT_THROW(AuthAccountsBlob::decode(R"({"activeID":"x"})"), platform::JsonError);
  EXPECT_THROW(AuthAccountsBlob::decode(R"({"accounts":[{"id":"X"}]})"), platform::JsonError);
}

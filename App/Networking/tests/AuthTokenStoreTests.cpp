/*
 * Pins the behaviour of AuthTokenStore against an in-memory keychain that records operations:
 * migration, saving, token lookup, merging, sign-out, threading and the labels of blocking calls.
 * The fixture installs that keychain and a temporary defaults root for one test, and most table
 * tests install a new keychain per case on top. Seeding and checking call the InMemoryKeychain
 * methods by qualified name, which bypasses the recording and the failWrites switch, so the log
 * shows only what the store did. Asynchronous operations are driven by runTask with a virtual
 * scheduler. The last test starts itself again inside a private keyring session.
 */
#include "App/Networking/AuthTokenStore.h"

#include "App/Networking/BlockingIPC.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/Json.h"
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/PrivateKeyring.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>

using namespace orvek;
using platform::InMemoryKeychain;
using platform::KeychainQuery;
using platform::OSStatus;

namespace {

using StringTable = std::map<std::string, std::string>;

// Written out as a literal, so a change of the group the store uses fails
// SavedItemsHaveTheSharedFormat.
const std::string kSharedGroup = "K7QW2ZP4XN.dev.orvek.shared";
// Stands for a place outside the shared group; items seeded here show whether the store finds,
// moves or removes tokens that lie elsewhere.
const std::string kOtherGroup = "K7QW2ZP4XN.dev.orvek.legacy";

// An in-memory keychain that records every operation (kind, account, on the main thread or not) and can be told
// to fail writes only.
class RecordingKeychain : public InMemoryKeychain {
 public:
  struct Op {
    std::string kind;  // "add", "update", "read", "remove"
    std::string account;
    // Empty when the query names no group; writes() marks such an operation with "(any group)".
    std::optional<std::string> group;
    // Taken on the calling thread at the time of the call, which lets tests prove that
    // asynchronous operations stay off the main thread.
    bool onMain = false;
  };

  RecordingKeychain() : InMemoryKeychain(kOtherGroup) {}

  OSStatus add(const KeychainQuery& q, const std::string& data) override {
    // Noted before the outcome is known, so writes() also lists attempts that were refused or
    // found no item.
    note("add", q);
    return failWrites ? platform::errSecInteractionNotAllowed : InMemoryKeychain::add(q, data);
  }
  OSStatus update(const KeychainQuery& q, const std::string& data) override {
    note("update", q);
    return failWrites ? platform::errSecInteractionNotAllowed : InMemoryKeychain::update(q, data);
  }
  platform::KeychainReadResult read(const KeychainQuery& q) override {
    // Reads ignore failWrites: the store can still load the list and work out its change before
    // the write is refused.
    note("read", q);
    return InMemoryKeychain::read(q);
  }
  OSStatus remove(const KeychainQuery& q) override {
    note("remove", q);
    return failWrites ? platform::errSecInteractionNotAllowed : InMemoryKeychain::remove(q);
  }

  std::vector<Op> ops() const {
    std::lock_guard lock(opsMutex_);
    return ops_;
  }
  void clearOps() {
    std::lock_guard lock(opsMutex_);
    ops_.clear();
  }
  // Operations other than reads.
  std::vector<std::string> writes() const {
    // An add of "app-token" in a named group gives "add app-token"; a remove of it without a group
    // gives "remove app-token (any group)".
    std::vector<std::string> out;
    for (const auto& op : ops()) {
      if (op.kind != "read") out.push_back(op.kind + " " + op.account + (op.group ? "" : " (any group)"));
    }
    return out;
  }

  // Atomic because the store's asynchronous operations reach the keychain from other threads than
  // the test's.
  std::atomic<bool> failWrites{false};

 private:
  void note(const char* kind, const KeychainQuery& q) {
    std::lock_guard lock(opsMutex_);
    ops_.push_back({kind, q.account, q.accessGroup, platform::isMainThread()});
  }
  // Guards ops_, which ConcurrentMergesAllSurvive appends to from several threads at once; mutable
  // so that ops() can lock it while const.
  mutable std::mutex opsMutex_;
  std::vector<Op> ops_;
};

class AuthTokenStoreTest : public ::testing::Test {
 protected:
  // The order of these members matters: the directory exists before the defaults root points at
  // it, and the keychain before it is installed. Destruction runs in reverse, so the backend and
  // the defaults root are released before the directory goes.
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};
  std::shared_ptr<RecordingKeychain> keychain = std::make_shared<RecordingKeychain>();
  platform::ScopedKeychainBackend installed{keychain};

  std::optional<std::string> accountsItem() const { return keychain->InMemoryKeychain::read(AuthTokenStore::accountsQuery()).data; }
  std::optional<std::string> sharedToken() const { return keychain->InMemoryKeychain::read(AuthTokenStore::tokenQuery()).data; }
  std::optional<std::string> anyToken() const {
    return keychain->InMemoryKeychain::read(AuthTokenStore::anyGroupTokenQuery()).data;
  }
  KeychainQuery outsideTokenQuery() const {
    // Only the group differs from the store's own query, so an item added with this has the same
    // service and account but lies outside the shared group.
    auto q = AuthTokenStore::tokenQuery();
    q.accessGroup = kOtherGroup;
    return q;
  }
  AuthAccountsBlob storedBlob() const {
    auto json = accountsItem();
    // Throws instead of returning an empty blob, so a missing item cannot pass for a stored empty
    // list.
    if (!json) throw std::runtime_error("no accounts item");
    return AuthAccountsBlob::decode(*json);
  }
  void store(const AuthAccountsBlob& blob) {
    // A failed ASSERT_EQ leaves only this helper; the calling test runs on with the failure
    // recorded.
    ASSERT_EQ(keychain->InMemoryKeychain::add(AuthTokenStore::accountsQuery(), blob.encode()), platform::errSecSuccess);
  }
  static StringTable table(std::string_view key) {
    auto data = SharedAppConfiguration::sharedDefaults().dataForKey(key);
    // A table that was not written yet reads as empty, so tests can compare it without a separate
    // check for absence.
    if (!data) return {};
    return platform::decodeJson<StringTable>(data->toString());
  }
  static void setTable(std::string_view key, const StringTable& value) {
    SharedAppConfiguration::sharedDefaults().set(key, platform::DefaultsData::fromString(platform::encodeJson(value)));
  }
  static AuthAccount account(std::string id, std::string token, std::optional<std::string> email = std::nullopt) {
    return {std::move(id), std::move(token), std::move(email), std::nullopt};
  }
};

bool isUpperCaseUUID(const std::string& text) {
  // Seeded accounts have short ids such as "A", which do not match, so the pattern also tells an
  // account the store made from one the test put there. Lower-case hex digits fail.
  static const std::regex uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  return std::regex_match(text, uuid);
}

}  // namespace

TEST_F(AuthTokenStoreTest, EmptyKeychainGivesNothingAndWritesNothing) {
  EXPECT_EQ(AuthTokenStore::loadAccounts(), AuthTokenStore::LoadedAccounts{});
  EXPECT_EQ(AuthTokenStore::loadToken(std::nullopt), std::nullopt);
  EXPECT_EQ(AuthTokenStore::loadToken(std::string("ANY")), std::nullopt);
  // The log would show even an update that found nothing, so this is stricter than the check of
  // the items below: reading may not so much as try to store an empty list.
  EXPECT_TRUE(keychain->writes().empty());
  EXPECT_TRUE(keychain->items().empty());
}

// A keychain that holds only a single-token item is moved into a one-account list on the first read.
TEST_F(AuthTokenStoreTest, SingleTokenItemMigratesIntoTheList) {
  struct Case {
    const char* name;
    std::optional<std::string> accountsItem;  // present but not a list
    std::optional<std::string> sharedToken;
    std::optional<std::string> outsideToken;
    std::optional<std::string> expectedToken;
  };
  // In the fourth case the text is valid JSON, but "accounts" is a number, so decoding it as a
  // list fails. The two bytes of the last case cannot occur in UTF-8.
  const Case cases[] = {
      {"shared group", std::nullopt, "qrvbnd_shared", std::nullopt, "qrvbnd_shared"},
      {"outside the shared group", std::nullopt, std::nullopt, "qrvbnd_outside", "qrvbnd_outside"},
      {"shared group wins", std::nullopt, "qrvbnd_shared", "qrvbnd_outside", "qrvbnd_shared"},
      {"undecodable list is replaced", std::string("{\"accounts\":7}"), "qrvbnd_shared", std::nullopt, "qrvbnd_shared"},
      {"token that is not UTF-8 reads as absent", std::nullopt, std::string("\xff\xfe", 2), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own keychain, installed over the fixture's until the end of the pass, so
    // no item carries over to the next case.
    auto kc = std::make_shared<RecordingKeychain>();
    platform::ScopedKeychainBackend scope(kc);
    if (c.accountsItem) kc->InMemoryKeychain::add(AuthTokenStore::accountsQuery(), *c.accountsItem);
    if (c.sharedToken) kc->InMemoryKeychain::add(AuthTokenStore::tokenQuery(), *c.sharedToken);
    if (c.outsideToken) kc->InMemoryKeychain::add(outsideTokenQuery(), *c.outsideToken);

    auto loaded = AuthTokenStore::loadAccounts();
    // Without a usable token no account is made up and no empty list is stored, so a token that
    // turns up later can still be migrated.
    if (!c.expectedToken) {
      EXPECT_TRUE(loaded.accounts.empty());
      EXPECT_EQ(loaded.activeID, std::nullopt);
      EXPECT_TRUE(kc->writes().empty());
      continue;
    }
    ASSERT_EQ(loaded.accounts.size(), 1u);
    const AuthAccount& migrated = loaded.accounts[0];
    // The id is created during the migration, so the test can check only its form and, below, that
    // it is also the active id.
    EXPECT_TRUE(isUpperCaseUUID(migrated.id)) << migrated.id;
    EXPECT_EQ(migrated.token, *c.expectedToken);
    EXPECT_EQ(migrated.email, std::nullopt);
    EXPECT_EQ(loaded.activeID, migrated.id);
    // The list now exists, and the next read returns it rather than migrating again.
    auto stored = AuthAccountsBlob::decode(*kc->InMemoryKeychain::read(AuthTokenStore::accountsQuery()).data);
    EXPECT_EQ(stored, (AuthAccountsBlob{loaded.accounts, loaded.activeID}));
    EXPECT_EQ(AuthTokenStore::loadAccounts(), loaded);
    // For a token found only outside the shared group this proves that a copy now sits inside it;
    // for the others it proves that the shared item kept its value.
    EXPECT_EQ(kc->InMemoryKeychain::read(AuthTokenStore::tokenQuery()).data, c.expectedToken);
  }
}

// Tokens written by this store are UTF-8 JSON in the accounts item and plain bytes in the single-token item, with
// the exact keys the share extension reads.
TEST_F(AuthTokenStoreTest, SavedItemsHaveTheSharedFormat) {
  AuthTokenStore::saveToken("qrvbnd_first");
  auto loaded = AuthTokenStore::loadAccounts();
  ASSERT_EQ(loaded.accounts.size(), 1u);
  const std::string id = loaded.accounts[0].id;
  // Comparing the whole text fixes the key order and the absence of spaces, and shows that a
  // missing e-mail is left out instead of being written as null.
  EXPECT_EQ(accountsItem(), "{\"accounts\":[{\"id\":\"" + id + "\",\"token\":\"qrvbnd_first\"}],\"activeID\":\"" + id + "\"}");
  EXPECT_EQ(sharedToken(), "qrvbnd_first");

  const auto items = keychain->items();
  // The list and the single token, and no stray item in another group.
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) EXPECT_EQ(item.accessGroup, kSharedGroup);
  // Items are found by these names, so changing one would make the store look past what it saved
  // earlier.
  EXPECT_EQ(AuthTokenStore::accountsQuery().service, "dev.orvek.app.accounts");
  EXPECT_EQ(AuthTokenStore::tokenQuery().service, "dev.orvek.app.token");
}

// An existing item is updated in place; it is never deleted and added again, so a failing keychain cannot lose it.
TEST_F(AuthTokenStoreTest, ItemsAreUpdatedInPlaceNeverDeletedThenAdded) {
  // On the first save each item is tried with an update, which finds nothing, and is then added.
  // The list is written before the single token.
  AuthTokenStore::saveToken("qrvbnd_first");
  EXPECT_EQ(keychain->writes(), (std::vector<std::string>{"update accounts-v1", "add accounts-v1", "update app-token",
                                                          "add app-token"}));
  // The log is emptied so that the second save is seen alone: both updates now find their item,
  // and no add follows.
  keychain->clearOps();
  AuthTokenStore::saveToken("qrvbnd_second");
  EXPECT_EQ(keychain->writes(), (std::vector<std::string>{"update accounts-v1", "update app-token"}));
  auto loaded = AuthTokenStore::loadAccounts();
  // Saving again renews the token of the active account, so the list does not grow.
  ASSERT_EQ(loaded.accounts.size(), 1u);
  EXPECT_EQ(loaded.accounts[0].token, "qrvbnd_second");
  EXPECT_EQ(sharedToken(), "qrvbnd_second");
}

// A write the keychain refuses is reported, and what was stored stays as it was.
TEST_F(AuthTokenStoreTest, FailedWritesAreReportedAndKeepTheStoredList) {
  store({{account("A", "qrvbnd_a", "a@example.com")}, std::string("A")});
  const auto before = accountsItem();
  // Only writes fail from here on, so each call below gets as far as its first write.
  keychain->failWrites = true;

  EXPECT_THROW(AuthTokenStore::saveToken("qrvbnd_new"), AuthTokenStoreError);
  EXPECT_THROW(AuthTokenStore::mergeAccount("qrvbnd_b", std::string("b@example.com")), AuthTokenStoreError);
  EXPECT_THROW(AuthTokenStore::removeAccount("A"), AuthTokenStoreError);
  // Signing out is asynchronous, so its error has to travel through the task and out of runTask.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scheduler(vs);
  EXPECT_THROW(testsupport::runTask(vs, AuthTokenStore::signOut(std::nullopt)), AuthTokenStoreError);
  // Repeats the first call to look into the exception. That call's EXPECT_THROW already fails if
  // nothing is thrown, so this block cannot pass silently.
  try {
    AuthTokenStore::saveToken("qrvbnd_new");
  } catch (const AuthTokenStoreError& error) {
    EXPECT_EQ(error.status(), platform::errSecInteractionNotAllowed);
    EXPECT_EQ(std::string(error.what()).find("qrvbnd_"), std::string::npos);  // no token in the message
  }
  // Compared as raw text, so even a rewrite with the same meaning but another form would show.
  EXPECT_EQ(accountsItem(), before);
}

// A keychain that cannot be read (locked, no service) is an error, not an empty keychain: nothing is migrated over
// the real list and no token is made up.
TEST_F(AuthTokenStoreTest, FailedReadsAreReportedAndNothingIsWritten) {
  store({{account("A", "qrvbnd_a")}, std::string("A")});
  keychain->InMemoryKeychain::add(AuthTokenStore::tokenQuery(), "qrvbnd_a");
  const auto before = keychain->items();
  // Unlike failWrites, this failure reaches reads as well.
  keychain->setForcedFailure(platform::errSecInteractionNotAllowed);
  EXPECT_THROW(AuthTokenStore::loadAccounts(), AuthTokenStoreError);
  EXPECT_THROW(AuthTokenStore::loadToken(std::nullopt), AuthTokenStoreError);
  // Saving loads the list first. If the failed read passed for an empty list, a new one holding
  // only "qrvbnd_b" could replace account A.
  EXPECT_THROW(AuthTokenStore::saveToken("qrvbnd_b"), AuthTokenStoreError);
  keychain->setForcedFailure(std::nullopt);
  const auto after = keychain->items();
  // Stops the test on a differing count, so the loop below cannot index past the end of before.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].data, before[i].data);
}

TEST_F(AuthTokenStoreTest, SaveTokenReplacesTheActiveAccountsTokenOrAppends) {
  struct Case {
    const char* name;
    AuthAccountsBlob stored;
    std::vector<std::string> expectedTokens;
    // True where no account could take the token and a new one was appended.
    bool newAccountActive;
  };
  // With B active, its token is replaced and the list stays at two. With no active id, or one that
  // names no account, A's token is left alone and a second account is added.
  const Case cases[] = {
      {"active account", {{account("A", "qrvbnd_a"), account("B", "qrvbnd_b")}, std::string("B")},
       {"qrvbnd_a", "qrvbnd_new"}, false},
      {"no active account", {{account("A", "qrvbnd_a")}, std::nullopt}, {"qrvbnd_a", "qrvbnd_new"}, true},
      {"stale active id", {{account("A", "qrvbnd_a")}, std::string("GONE")}, {"qrvbnd_a", "qrvbnd_new"}, true},
      {"empty list", {{}, std::nullopt}, {"qrvbnd_new"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kc = std::make_shared<RecordingKeychain>();
    platform::ScopedKeychainBackend scope(kc);
    kc->InMemoryKeychain::add(AuthTokenStore::accountsQuery(), c.stored.encode());
    AuthTokenStore::saveToken("qrvbnd_new");
    auto loaded = AuthTokenStore::loadAccounts();
    std::vector<std::string> tokens;
    for (const auto& a : loaded.accounts) tokens.push_back(a.token);
    EXPECT_EQ(tokens, c.expectedTokens);
    ASSERT_TRUE(loaded.activeID.has_value());
    // One check fits all cases: the replaced account B is second of two, and an appended account
    // goes to the end.
    EXPECT_EQ(loaded.activeID, loaded.accounts.back().id);
    // The first case keeps the seeded id "B", which is no UUID; only a new account gets one.
    if (c.newAccountActive) {
      EXPECT_TRUE(isUpperCaseUUID(*loaded.activeID));
    }
    // No single-token item was seeded, so each case also shows that saving creates it.
    EXPECT_EQ(kc->InMemoryKeychain::read(AuthTokenStore::tokenQuery()).data, "qrvbnd_new");
  }
}

// Which token a read gives: the active one, an account's own, or the token that an alias or a retired e-mail leads
// to. A stale active id gives none rather than another account's.
TEST_F(AuthTokenStoreTest, LoadTokenResolvesIdsAliasesAndRetiredEmails) {
  struct Case {
    const char* name;
    AuthAccountsBlob stored;
    StringTable aliases;
    StringTable retired;
    // Empty asks for the active account's token.
    std::optional<std::string> asked;
    std::optional<std::string> expected;
  };
  const auto a = account("A", "qrvbnd_a", "a@example.com");
  const auto b = account("B", "qrvbnd_b");
  // In the alias chain X leads to Y and Y to A, so A's token is returned. In the cycle X leads to
  // Y and Y back to X, and neither is an account; the retired e-mail of Y then finds A. An unknown
  // id gives nothing, even though B is active.
  const Case cases[] = {
      {"active account", {{a, b}, std::string("B")}, {}, {}, std::nullopt, "qrvbnd_b"},
      {"no active id: the first account", {{a, b}, std::nullopt}, {}, {}, std::nullopt, "qrvbnd_a"},
      {"stale active id: nothing", {{a, b}, std::string("GONE")}, {}, {}, std::nullopt, std::nullopt},
      {"an account's own token", {{a, b}, std::string("B")}, {}, {}, "A", "qrvbnd_a"},
      {"unknown id", {{a, b}, std::string("B")}, {}, {}, "X", std::nullopt},
      {"alias chain", {{a, b}, std::string("B")}, {{"X", "Y"}, {"Y", "A"}}, {}, "X", "qrvbnd_a"},
      {"alias cycle ends at the repeat", {{a, b}, std::string("B")}, {{"X", "Y"}, {"Y", "X"}},
       {{"Y", "a@example.com"}}, "X", "qrvbnd_a"},
      {"retired e-mail of the given id", {{a, b}, std::string("B")}, {}, {{"X", "a@example.com"}}, "X", "qrvbnd_a"},
      {"retired e-mail with no account carrying it", {{a, b}, std::string("B")}, {}, {{"X", "z@example.com"}}, "X",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kc = std::make_shared<RecordingKeychain>();
    platform::ScopedKeychainBackend scope(kc);
    kc->InMemoryKeychain::add(AuthTokenStore::accountsQuery(), c.stored.encode());
    // The cases share one defaults root, so both tables are written each time, even when empty, to
    // clear the entries of the case before.
    setTable(SharedAppConfiguration::accountIDAliasesDefaultsKey, c.aliases);
    setTable(SharedAppConfiguration::retiredAccountEmailsDefaultsKey, c.retired);
    EXPECT_EQ(AuthTokenStore::loadToken(c.asked), c.expected);
    // Looking up a token repairs nothing: a stale active id and an alias cycle stay stored as they
    // are.
    EXPECT_TRUE(kc->writes().empty());
  }
}

// An empty list with a single-token item outside the shared group: the active-token read moves it into the list and
// the shared item, and no copy outside the group is left.
TEST_F(AuthTokenStoreTest, ActiveTokenOutsideTheSharedGroupMovesIn) {
  // The list item exists but is empty, which differs from the migration test, where it is missing
  // or undecodable.
  store({{}, std::nullopt});
  keychain->InMemoryKeychain::add(outsideTokenQuery(), "qrvbnd_outside");
  EXPECT_EQ(AuthTokenStore::loadToken(std::nullopt), "qrvbnd_outside");
  auto blob = storedBlob();
  ASSERT_EQ(blob.accounts.size(), 1u);
  EXPECT_EQ(blob.accounts[0].token, "qrvbnd_outside");
  EXPECT_EQ(blob.activeID, blob.accounts[0].id);
  EXPECT_EQ(sharedToken(), "qrvbnd_outside");
  // The status is checked as well as possible absence of data: the item has to be gone, not merely
  // unreadable.
  EXPECT_EQ(keychain->InMemoryKeychain::read(outsideTokenQuery()).status, platform::errSecItemNotFound);
}

TEST_F(AuthTokenStoreTest, SetActiveAccountSwitchesOnlyToKnownAccounts) {
  store({{account("A", "qrvbnd_a"), account("B", "qrvbnd_b")}, std::string("A")});
  keychain->InMemoryKeychain::add(AuthTokenStore::tokenQuery(), "qrvbnd_a");
  // An unknown id is ignored without an exception, and the unchanged list is not written back.
  AuthTokenStore::setActiveAccount("NOPE");
  EXPECT_TRUE(keychain->writes().empty());
  EXPECT_EQ(storedBlob().activeID, "A");

  AuthTokenStore::setActiveAccount("B");
  EXPECT_EQ(storedBlob().activeID, "B");
  // The single-token item has to follow the switch, or whoever reads only that item would go on as
  // account A.
  EXPECT_EQ(sharedToken(), "qrvbnd_b");
}

TEST_F(AuthTokenStoreTest, RemoveAccountMovesTheActiveAccountAndRetiresTheEmail) {
  store({{account("A", "qrvbnd_a", "  Ann@Example.COM\n"), account("B", "qrvbnd_b")}, std::string("A")});
  AuthTokenStore::removeAccount("A");
  // The removed account was active, so the remaining B takes its place, and the single token
  // changes with it.
  EXPECT_EQ(storedBlob(), (AuthAccountsBlob{{account("B", "qrvbnd_b")}, std::string("B")}));
  EXPECT_EQ(sharedToken(), "qrvbnd_b");
  EXPECT_EQ(table(SharedAppConfiguration::retiredAccountEmailsDefaultsKey), (StringTable{{"A", "ann@example.com"}}));

  // The same person signs in again under a new id: the removed id finds the new account's token.
  auto merged = AuthTokenStore::mergeAccount("qrvbnd_a2", std::string("ann@example.com"));
  // A has left the list, so its e-mail matches no stored account and a new one is created.
  EXPECT_FALSE(merged.wasDuplicate);
  // "A" is no longer an account; its retired e-mail leads to the new account, whose token is
  // returned.
  EXPECT_EQ(AuthTokenStore::loadToken(std::string("A")), "qrvbnd_a2");

  // Removing the last accounts leaves no single-token item; an account without e-mail retires nothing.
  AuthTokenStore::removeAccount("B");
  AuthTokenStore::removeAccount(merged.account.id);
  EXPECT_EQ(storedBlob(), (AuthAccountsBlob{{}, std::nullopt}));
  // The item has to disappear with the last account instead of keeping a token that belongs to
  // nobody in the list.
  EXPECT_EQ(sharedToken(), std::nullopt);
  EXPECT_EQ(table(SharedAppConfiguration::retiredAccountEmailsDefaultsKey),
            (StringTable{{"A", "ann@example.com"}, {merged.account.id, "ann@example.com"}}));
}

// Discovering an e-mail merges the accounts that share it: their tokens are handed back, their ids become aliases of
// the surviving account, and their e-mails are retired.
TEST_F(AuthTokenStoreTest, UpdateEmailMergesAccountsAndRecordsAliases) {
  // B is active and holds the same address in other capitals. Since A is the account being
  // updated, A survives although it was not active.
  store({{account("A", "qrvbnd_a"), account("B", "qrvbnd_b", "Bob@Example.com"), account("C", "qrvbnd_c")},
         std::string("B")});
  auto displaced = AuthTokenStore::updateEmail("A", "bob@example.com");
  // B's token is handed back to the caller, because the list no longer holds it.
  EXPECT_EQ(displaced, std::vector<std::string>{"qrvbnd_b"});
  auto blob = storedBlob();
  ASSERT_EQ(blob.accounts.size(), 2u);
  EXPECT_EQ(blob.accounts[0].id, "A");
  EXPECT_EQ(blob.accounts[0].email, "bob@example.com");
  // The active id moves from B to A; left alone, it would name an account that is gone.
  EXPECT_EQ(blob.activeID, "A");
  EXPECT_EQ(sharedToken(), "qrvbnd_a");
  EXPECT_EQ(table(SharedAppConfiguration::accountIDAliasesDefaultsKey), (StringTable{{"B", "A"}}));
  EXPECT_EQ(table(SharedAppConfiguration::retiredAccountEmailsDefaultsKey), (StringTable{{"B", "bob@example.com"}}));
  // B is looked up through its alias to A, so callers that still hold the old id get a working
  // lookup.
  EXPECT_EQ(AuthTokenStore::loadToken(std::string("B")), "qrvbnd_a");

  // Nothing merged: the list is saved again and no table changes.
  EXPECT_TRUE(AuthTokenStore::updateEmail("C", "carol@example.com").empty());
  // An id that is not in the list displaces no token either, and does not create an account.
  EXPECT_TRUE(AuthTokenStore::updateEmail("NOPE", "x@example.com").empty());
  EXPECT_EQ(table(SharedAppConfiguration::accountIDAliasesDefaultsKey), (StringTable{{"B", "A"}}));
  // C moved up to index 1 when B was merged away.
  EXPECT_EQ(storedBlob().accounts[1].email, "carol@example.com");
}

TEST_F(AuthTokenStoreTest, SignOutRemovesTheAccountAndTheSingleTokenItems) {
  struct Case {
    const char* name;
    AuthAccountsBlob stored;
    // Empty signs out the active account.
    std::optional<std::string> id;
    AuthAccountsBlob expected;
    std::optional<std::string> expectedSharedToken;
    // Whether the token seeded outside the shared group survives.
    bool outsideTokenLeft;
  };
  const auto a = account("A", "qrvbnd_a", "a@example.com");
  const auto b = account("B", "qrvbnd_b");
  // Signing out without an id clears the single token in both groups, even in the first case,
  // where B becomes active. Without an id and without a valid active account the whole list is
  // emptied. By id, the shared item follows the active account and the outside copy stays, unless
  // the last account goes: then both are removed. An unknown id changes nothing.
  const Case cases[] = {
      {"active account", {{a, b}, std::string("A")}, std::nullopt, {{b}, std::string("B")}, std::nullopt, false},
      {"no active account", {{a, b}, std::nullopt}, std::nullopt, {{}, std::nullopt}, std::nullopt, false},
      {"stale active id", {{a, b}, std::string("GONE")}, std::nullopt, {{}, std::nullopt}, std::nullopt, false},
      {"by id, another stays active", {{a, b}, std::string("B")}, std::string("A"), {{b}, std::string("B")},
       "qrvbnd_b", true},
      {"by id, the active one", {{a, b}, std::string("A")}, std::string("A"), {{b}, std::string("B")}, "qrvbnd_b",
       true},
      {"by id, the last one", {{a}, std::string("A")}, std::string("A"), {{}, std::nullopt}, std::nullopt, false},
      {"by unknown id", {{a, b}, std::string("A")}, std::string("X"), {{a, b}, std::string("A")}, "qrvbnd_a", true},
  };
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scheduler(vs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kc = std::make_shared<RecordingKeychain>();
    platform::ScopedKeychainBackend scope(kc);
    kc->InMemoryKeychain::add(AuthTokenStore::accountsQuery(), c.stored.encode());
    // Seeds the shared item with the active account's token, as a save would leave it. A missing
    // or stale active id has no token to copy.
    if (c.stored.activeID && c.stored.activeID != "GONE") {
      for (const auto& acc : c.stored.accounts) {
        if (acc.id == *c.stored.activeID) kc->InMemoryKeychain::add(AuthTokenStore::tokenQuery(), acc.token);
      }
    }
    // Present in each case, so expecting false for outsideTokenLeft really tests a removal.
    kc->InMemoryKeychain::add(outsideTokenQuery(), "qrvbnd_legacy");

    testsupport::runTask(vs, AuthTokenStore::signOut(c.id));

    EXPECT_EQ(AuthAccountsBlob::decode(*kc->InMemoryKeychain::read(AuthTokenStore::accountsQuery()).data), c.expected);
    EXPECT_EQ(kc->InMemoryKeychain::read(AuthTokenStore::tokenQuery()).data, c.expectedSharedToken);
    EXPECT_EQ(kc->InMemoryKeychain::read(outsideTokenQuery()).data.has_value(), c.outsideTokenLeft);
    // Covers reads as well as writes, since any keychain call may block.
    for (const auto& op : kc->ops()) EXPECT_FALSE(op.onMain) << op.kind << " " << op.account;
  }
  // The cases share the defaults root, so the table holds what they all left behind. Each removal
  // of A writes the same pair, B has no e-mail to retire, and the unknown X adds nothing.
  EXPECT_EQ(table(SharedAppConfiguration::retiredAccountEmailsDefaultsKey), (StringTable{{"A", "a@example.com"}}));
}

TEST_F(AuthTokenStoreTest, SignOutWithoutActiveAccountLeavesAnEmptyList) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scheduler(vs);
  testsupport::runTask(vs, AuthTokenStore::signOut(std::nullopt));
  // An empty list is stored even though the keychain held nothing before, and the active id is
  // left out instead of being written as null.
  EXPECT_EQ(accountsItem(), "{\"accounts\":[]}");
  EXPECT_EQ(anyToken(), std::nullopt);
}

TEST_F(AuthTokenStoreTest, AddAccountMergesByEmailOffTheMainThread) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scheduler(vs);
  auto first = testsupport::runTask(vs, AuthTokenStore::addAccount("qrvbnd_1", std::string("ann@example.com")));
  EXPECT_FALSE(first.wasDuplicate);
  EXPECT_EQ(first.displacedToken, std::nullopt);
  // Without an e-mail there is nothing to match, so this becomes a second account and takes over
  // as the active one.
  auto other = testsupport::runTask(vs, AuthTokenStore::addAccount("qrvbnd_2", std::nullopt));
  EXPECT_EQ(storedBlob().activeID, other.account.id);

  // The same person again, with a new token: the first account takes it and becomes active.
  auto again = testsupport::runTask(vs, AuthTokenStore::addAccount("qrvbnd_3", std::string(" ANN@example.com")));
  EXPECT_TRUE(again.wasDuplicate);
  // The caller gets the replaced token back, as the list keeps only the new one.
  EXPECT_EQ(again.displacedToken, "qrvbnd_1");
  EXPECT_EQ(again.account.id, first.account.id);
  auto blob = storedBlob();
  // The address differs in capitals and a leading blank but still counts as the same, so there are
  // two accounts and not three.
  ASSERT_EQ(blob.accounts.size(), 2u);
  EXPECT_EQ(blob.accounts[0].token, "qrvbnd_3");
  EXPECT_EQ(blob.activeID, first.account.id);
  EXPECT_EQ(sharedToken(), "qrvbnd_3");
  for (const auto& op : keychain->ops()) EXPECT_FALSE(op.onMain) << op.kind << " " << op.account;
}

TEST_F(AuthTokenStoreTest, ReauthenticateSavesOnlyAReplacement) {
  store({{account("A", "qrvbnd_a", "a@example.com"), account("B", "qrvbnd_b")}, std::string("B")});
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scheduler(vs);

  keychain->clearOps();
  // A is known but carries another e-mail, so the token belongs to someone else. Below, Z is not
  // in the list and counts as gone even though the address is that of A: the id is looked up, not
  // the e-mail.
  EXPECT_EQ(testsupport::runTask(vs, AuthTokenStore::reauthenticate("A", "qrvbnd_x", "other@example.com")),
            AuthAccountsModel::Reauth::otherIdentity());
  EXPECT_EQ(testsupport::runTask(vs, AuthTokenStore::reauthenticate("Z", "qrvbnd_x", "a@example.com")),
            AuthAccountsModel::Reauth::gone());
  EXPECT_TRUE(keychain->writes().empty());

  // The address differs from the stored one only in its capital letter and is accepted.
  auto result = testsupport::runTask(vs, AuthTokenStore::reauthenticate("A", "qrvbnd_a2", "A@example.com"));
  ASSERT_TRUE(result.isReplaced());
  auto blob = storedBlob();
  EXPECT_EQ(blob, *result.replacedBlob());
  EXPECT_EQ(blob.accounts[0].token, "qrvbnd_a2");
  // Renewing an inactive account does not make it active.
  EXPECT_EQ(blob.activeID, "B");
  // No single-token item was seeded, so the save wrote it, with the token of the active B and not
  // the renewed one of A.
  EXPECT_EQ(sharedToken(), "qrvbnd_b");
}

// Read-modify-write sequences of different threads never interleave: no merge is lost.
TEST_F(AuthTokenStoreTest, ConcurrentMergesAllSurvive) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value; a reference would read the loop counter while it
    // changes, and tokens could coincide.
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        AuthTokenStore::mergeAccount("qrvbnd_" + std::to_string(t) + "_" + std::to_string(i), std::nullopt);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The merges carry no e-mail, so none can match another: 4 threads times 15 merges must leave 60
  // accounts. If two threads loaded the same list, the later save would drop the other's account
  // and the count would fall short.
  EXPECT_EQ(storedBlob().accounts.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(AuthTokenStoreServiceSuffix, BuildVariantsGetTheirOwnItems) {
  // The base identifier and a trailing ".ShareExtension" are dropped, so
  // "dev.orvek.app.beta.ShareExtension" gives ".beta" and the extension shares its app's items.
  // "dev.orvek.application" merely begins with the same letters; without a dot after the base it
  // counts as foreign and is kept whole behind a dot. ".odd" already starts with one and gets no
  // second.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"dev.orvek.app", ""},
      {"dev.orvek.app.ShareExtension", ""},
      {"dev.orvek.app.beta", ".beta"},
      {"dev.orvek.app.beta.ShareExtension", ".beta"},
      {"dev.orvek.app.nightly", ".nightly"},
      {"dev.orvek.app.beta.two", ".beta.two"},
      {"dev.orvek.application", ".dev.orvek.application"},
      {".odd", ".odd"},
      {"com.example.other", ".com.example.other"},
  };
  for (const auto& [bundle, suffix] : cases) {
    EXPECT_EQ(AuthTokenStore::serviceSuffix(bundle), suffix) << bundle;
  }
  // Without an argument the test process is expected to get no suffix, which the service names
  // checked in SavedItemsHaveTheSharedFormat depend on.
  EXPECT_EQ(AuthTokenStore::serviceSuffix(), "");
}

// Each operation announces itself with its fixed label on the main thread; the async ones run off it and stay
// silent; a suppressed scope stays silent too.
TEST_F(AuthTokenStoreTest, OperationsAnnounceTheirBlockingCalls) {
  const std::string load(BlockingIPC::kLoadAccountsLabel);
  const std::string token(BlockingIPC::kLoadTokenLabel);
  const std::string email(BlockingIPC::kUpdateEmailLabel);
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scheduler(vs);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<std::string> labels;
  };
  // The cases run in this order on one keychain, which is empty for the first ones. No account has
  // the id "A", so setActiveAccount, removeAccount and updateEmail find nothing to change and
  // still have to announce themselves. The order of the labels counts: loadToken and updateEmail
  // give their own before that of loading the list.
  const std::vector<Case> cases = {
      {"loadAccounts", [] { AuthTokenStore::loadAccounts(); }, {load}},
      {"loadToken", [] { AuthTokenStore::loadToken(std::nullopt); }, {token, load}},
      {"loadToken by id", [] { AuthTokenStore::loadToken(std::string("A")); }, {token, load}},
      {"saveToken", [] { AuthTokenStore::saveToken("qrvbnd_a"); }, {load, load}},
      {"setActiveAccount", [] { AuthTokenStore::setActiveAccount("A"); }, {load, load}},
      {"removeAccount", [] { AuthTokenStore::removeAccount("A"); }, {load, load}},
      {"updateEmail", [] { AuthTokenStore::updateEmail("A", "a@example.com"); }, {email, load}},
      {"mergeAccount", [] { AuthTokenStore::mergeAccount("qrvbnd_a", std::nullopt); }, {load, load}},
      {"addAccount", [&] { testsupport::runTask(vs, AuthTokenStore::addAccount("qrvbnd_b", std::nullopt)); }, {}},
      {"signOut", [&] { testsupport::runTask(vs, AuthTokenStore::signOut(std::nullopt)); }, {}},
      {"suppressed", [] { BlockingIPC::suppressed([] { return AuthTokenStore::loadAccounts(); }); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so labels of an earlier call are not counted again.
    BlockingIPC::ScopedCapture capture;
    c.call();
    std::vector<std::string> labels;
    for (const auto& v : capture.violations()) {
      labels.push_back(v.operation);
      // The reported place has to lie in the store itself, not in the code that called it. The
      // line is only required to be set, because its number moves with edits.
      EXPECT_EQ(v.file, "Networking/AuthTokenStore.cpp");
      EXPECT_GT(v.line, 0u);
    }
    EXPECT_EQ(labels, c.labels);
  }
}

// The store against the real Secret Service (gnome-keyring on a private session bus).
TEST(AuthTokenStoreKeyring, StoresAndReadsAccountsInTheRealKeyring) {
  // This test runs twice: the outer process starts it again in a private keyring session, and
  // there this branch does the work and returns before the launch below.
  if (testsupport::isPrivateKeyringChild()) {
    testsupport::TempDir dir;
    platform::ScopedUserDefaultsRoot defaultsRoot(dir.path());
    platform::ScopedKeychainBackend installed(
        std::make_shared<platform::SecretServiceKeychain>(SharedAppConfiguration::sharedKeychainAccessGroup()));
    platform::VirtualScheduler vs;
    platform::ScopedScheduler scheduler(vs);

    EXPECT_EQ(AuthTokenStore::loadAccounts(), AuthTokenStore::LoadedAccounts{});
    // A single-token item of an older version in another group is migrated.
    ASSERT_EQ(platform::Keychain::add({AuthTokenStore::tokenQuery().service, "app-token", std::string()},
                                      "qrvbnd_legacy"),
              platform::errSecSuccess);
    auto migrated = AuthTokenStore::loadAccounts();
    ASSERT_EQ(migrated.accounts.size(), 1u);
    EXPECT_EQ(migrated.accounts[0].token, "qrvbnd_legacy");

    auto added = testsupport::runTask(vs, AuthTokenStore::addAccount("qrvbnd_second", std::string("b@example.com")));
    // The added account becomes active, so a read without an id gives its token and not the
    // migrated one.
    EXPECT_EQ(AuthTokenStore::loadToken(std::nullopt), "qrvbnd_second");
    AuthTokenStore::saveToken("qrvbnd_second_renewed");
    // The renewed token is found under the same id, so saving changed the account in place.
    EXPECT_EQ(AuthTokenStore::loadToken(added.account.id), "qrvbnd_second_renewed");
    EXPECT_EQ(platform::Keychain::read(AuthTokenStore::tokenQuery()).data, "qrvbnd_second_renewed");

    testsupport::runTask(vs, AuthTokenStore::signOut(std::nullopt));
    auto left = AuthTokenStore::loadAccounts();
    ASSERT_EQ(left.accounts.size(), 1u);
    // The migrated account takes over as active after the sign-out of the second one.
    EXPECT_EQ(left.activeID, migrated.accounts[0].id);
    // As in the in-memory test, signing out without an id leaves no single-token item in any
    // group, although an account remains.
    EXPECT_EQ(platform::Keychain::read(AuthTokenStore::anyGroupTokenQuery()).status, platform::errSecItemNotFound);
    EXPECT_EQ(AuthTokenStore::loadToken(added.account.id), std::nullopt);
    return;
  }
  // The text has to match the suite and name of this test, because it selects what the child
  // process runs.
  auto run = testsupport::runInPrivateKeyring("AuthTokenStoreKeyring.StoresAndReadsAccountsInTheRealKeyring");
  // A machine on which the private session cannot be set up reports a skip with its reason, not a
  // failure.
  if (run.skipped) GTEST_SKIP() << run.skipReason;
  EXPECT_TRUE(run.passed) << run.output;
}

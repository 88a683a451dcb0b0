/*
 * Drives the fixture backend with requests like the app's and checks that account and VM commands
 * are kept and show up in later answers. Most tests change state through the command, create or
 * profile routes and then read it back through the list, share or profile answers, sometimes as
 * the second account. Others put VMs or settings straight into the environment first, to reach
 * states such as a VM still being created. Refusals are checked for their status and, in several
 * tests, for leaving the stored state unchanged.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "App/Fixtures/FixtureAccountRoutes.h"
#include "FixtureRouterTestSupport.h"
#include "Platform/Json.h"

using namespace orvek;

namespace orvek {
namespace {

using fixturetest::primaryAuth;
using fixturetest::secondAuth;
using fixturetest::send;
using fixturetest::serviceURL;

class FixtureAccountRoutesTest : public fixturetest::RouterFixture {
 protected:
  // The tags of `vm` in the list the account sees.
  std::vector<std::string> listedTags(const std::string& vm, const std::string& auth) {
    auto e = send(backend, "POST", serviceURL("/exec"), auth, "ls " + vm + " --json");
    const auto body = platform::parseJson(e->body()).as_object();
    std::vector<std::string> tags;
    for (const char* key : {"vms", "shared_vms"}) {
      for (const auto& record : body.at(key).as_array()) {
        const auto& o = record.as_object();
        // A record may carry its tags under "tags" or under "display_tags"; the first is preferred
        // when both are there. Looking in both lists lets one helper serve the owner and an
        // account the VM is shared with. A VM in neither list gives an empty result.
        const auto* list = o.if_contains("tags") ? o.if_contains("tags") : o.if_contains("display_tags");
        for (const auto& t : list->as_array()) tags.emplace_back(t.as_string());
      }
    }
    return tags;
  }
};

TEST_F(FixtureAccountRoutesTest, TagCommandsAreKeptInTheVMList) {
  // The starting tag matters below: added tags are expected after it, and it is the one removed
  // later.
  ASSERT_EQ(listedTags("fixture-alpha", primaryAuth(env)), (std::vector<std::string>{"fixture"}));
  // The single quotes belong to the command line and must not end up in the tags, as the next list
  // shows.
  auto added = send(backend, "POST", serviceURL("/exec"), primaryAuth(env), "tag fixture-alpha 'prod' 'web' --json");
  EXPECT_EQ(added->status(), 200);
  EXPECT_EQ(listedTags("fixture-alpha", primaryAuth(env)), (std::vector<std::string>{"fixture", "prod", "web"}));
  auto removed = send(backend, "POST", serviceURL("/exec"), primaryAuth(env), "tag -d fixture-alpha 'fixture' --json");
  EXPECT_EQ(removed->status(), 200);
  EXPECT_EQ(listedTags("fixture-alpha", primaryAuth(env)), (std::vector<std::string>{"prod", "web"}));
  // The other account sees the same VM (shared with it) with the same tags, and beta is untouched.
  EXPECT_EQ(listedTags("fixture-alpha", secondAuth(env)), (std::vector<std::string>{"prod", "web"}));
  EXPECT_EQ(listedTags("fixture-beta", primaryAuth(env)), (std::vector<std::string>{"fixture"}));
  // A VM the account cannot see is refused before anything is kept.
  EXPECT_EQ(send(backend, "POST", serviceURL("/exec"), secondAuth(env), "tag fixture-beta 'x' --json")->status(), 403);
  // No value at all is expected here, so the refused command must not leave even an empty edit
  // behind.
  EXPECT_FALSE(fixtureaccount::editedTags(env, "fixture-beta"));
}

TEST_F(FixtureAccountRoutesTest, TakenNamesAreRefusedByCheckCreateAndCopy) {
  struct Case {
    const char* name;
    bool taken;
  };
  // Owned by the second account, while the checks below ask as the primary one: a name is taken
  // whoever holds it.
  UITestFixtureData::recordCreatedVM(env, "made-earlier", {}, FixtureOwner::second);
  const Case cases[] = {{"fixture-alpha", true}, {"fixture-work", true}, {"made-earlier", true}, {"fresh-name", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto check = send(backend, "POST", serviceURL("/check-hostname"), primaryAuth(env),
                      std::string(R"({"hostname":")") + c.name + "\"}");
    const auto reply = platform::parseJson(check->body()).as_object();
    EXPECT_EQ(reply.at("available").as_bool(), !c.taken);
    // The message is a string only when the name is refused; for "fresh-name" it must be something
    // else.
    EXPECT_EQ(reply.at("message").is_string(), c.taken);
    if (c.taken) {
      auto create = send(backend, "POST", serviceURL("/create-vm"), primaryAuth(env), std::string("hostname=") + c.name);
      EXPECT_EQ(create->status(), 409);
      // The whole body is compared, so the wording and the place of the name in it are fixed by
      // this test.
      EXPECT_EQ(create->body(), std::string(R"({"error":"A VM named )") + c.name + R"( already exists."})");
    }
  }
  // Only the VM recorded at the top is left: the refused creations added nothing, and "fresh-name"
  // was checked but not created.
  EXPECT_EQ(UITestFixtureData::createdVMs(env).size(), 1u);
}

TEST_F(FixtureAccountRoutesTest, CopyKeepsTheNewVMWithTheSourceTags) {
  // Tagged before the copy, so that the copy must pick up an edited tag as well as the one the VM
  // starts with.
  send(backend, "POST", serviceURL("/exec"), primaryAuth(env), "tag fixture-beta 'prod' --json");
  auto copy = send(backend, "POST", serviceURL("/exec"), primaryAuth(env), "cp 'fixture-beta' 'beta-copy'");
  EXPECT_EQ(copy->status(), 200);
  ASSERT_TRUE(UITestFixtureData::isCreatedVM(env, "beta-copy"));
  EXPECT_EQ(listedTags("beta-copy", primaryAuth(env)), (std::vector<std::string>{"fixture", "prod"}));
  // A second copy to the same name is refused and changes nothing.
  auto again = send(backend, "POST", serviceURL("/exec"), primaryAuth(env), "cp 'fixture-alpha' 'beta-copy'");
  EXPECT_EQ(again->status(), 409);
  // The count stays at one, so the refused copy neither added a second record nor removed the
  // first.
  EXPECT_EQ(UITestFixtureData::createdVMs(env).size(), 1u);
}

// The VM list writes created VMs straight as text; it must read as the records built as values and written sorted,
// with the kept tag edits, the creating status and the real agents applied, for both accounts and when filtered.
TEST_F(FixtureAccountRoutesTest, VMListTextEqualsTheRecordsWrittenSorted) {
  UITestFixtureData::recordCreatedVM(env, "fixture-bulk-00", {"bulk", "team-0"}, FixtureOwner::primary);
  // The quotes and slashes in the name and tag exercise the escaping of text that is written
  // without going through JSON values.
  UITestFixtureData::recordCreatedVM(env, "made-\"quoted\"/x", {"a/b"}, FixtureOwner::primary);
  // The last argument gives the VM sixty seconds of building, long enough for it to be listed as
  // "creating" below.
  UITestFixtureData::recordCreatedVM(env, "still-building", {}, FixtureOwner::primary, 60);
  UITestFixtureData::recordCreatedVM(env, "second-made", {"s"}, FixtureOwner::second);
  // The first setting goes with the "real-drevan" record expected at the end of the list; the
  // second gives one created VM an agent URL of its own, which is checked by index further down.
  defaults().set("UITest.DrevanURL", std::string("http://127.0.0.1:9/drevan"));
  defaults().set("UITest.Drevans", platform::DefaultsDictionary{{"fixture-bulk-00", std::string("http://127.0.0.1:8")}});
  send(backend, "POST", serviceURL("/exec"), primaryAuth(env), "tag fixture-bulk-00 'prod' --json");
  send(backend, "POST", serviceURL("/exec"), primaryAuth(env), "tag fixture-alpha 'web' --json");
  ASSERT_TRUE(fixtureaccount::editedTags(env, "fixture-bulk-00"));

  // The list as records: the canned ones the list itself starts from, the created ones as createdVMRecord builds them.
  auto reference = [&](std::optional<std::string_view> only, UITestFixtureData::Account account) {
    // The canned records are taken from the very text under test, so this comparison mainly proves
    // the created records, the order and the formatting. The explicit name list at the end covers
    // which canned VMs are there.
    auto body = platform::parseJson(UITestFixtureData::vmListJSON(env, only, account)).as_object();
    boost::json::array vms;
    for (const auto& record : body.at("vms").as_array()) {
      const auto name = std::string(record.as_object().at("vm_name").as_string());
      // Created VMs are dropped here and rebuilt below from createdVMRecord, which makes them
      // independent of the text writer.
      if (UITestFixtureData::isCreatedVM(env, name)) continue;
      // Held back and added after the created VMs, because the list is expected to end with it.
      if (name != "real-drevan") vms.push_back(record);
    }
    for (const auto& vm : UITestFixtureData::createdVMs(env)) {
      // The same two filters the list must apply: the account that owns the VM, and the requested
      // name if there is one.
      if (vm.owner == account && (!only || vm.name == *only)) vms.emplace_back(UITestFixtureData::createdVMRecord(env, vm));
    }
    for (const auto& record : body.at("vms").as_array()) {
      if (record.as_object().at("vm_name").as_string() == "real-drevan") vms.push_back(record);
    }
    body["vms"] = std::move(vms);
    fixtureaccount::applyEditedTags(env, body);
    // Sorted keys make this a comparison of exact text, independent of the order in which fields
    // were added.
    return platform::writeJson(body, platform::JsonWriteOptions{.sortedKeys = true});
  };
  // Besides the full list, these cover created and canned VMs, a VM that only one of the accounts
  // owns, the real agent, and a name that matches nothing.
  const std::optional<std::string_view> filters[] = {std::nullopt, "fixture-bulk-00", "fixture-alpha", "second-made",
                                                     "real-drevan", "nothing-named-so"};
  for (const auto account : {UITestFixtureData::Account::primary, UITestFixtureData::Account::second}) {
    for (const auto& only : filters) {
      SCOPED_TRACE(std::string(only.value_or("<all>")));
      EXPECT_EQ(UITestFixtureData::vmListJSON(env, only, account), reference(only, account));
      // The byte form must carry the same text as the string form for each filter and account.
      EXPECT_EQ(UITestFixtureData::vmListBytes(env, only, account).toStdString(),
                UITestFixtureData::vmListJSON(env, only, account));
    }
  }
  const auto all = platform::parseJson(UITestFixtureData::vmListJSON(env, std::nullopt, UITestFixtureData::Account::primary));
  std::vector<std::string> names;
  for (const auto& record : all.as_object().at("vms").as_array()) {
    names.emplace_back(record.as_object().at("vm_name").as_string());
  }
  // Canned VMs come first, then created ones in the order they were recorded, then the real agent.
  // "second-made" is missing because it belongs to the other account.
  EXPECT_EQ(names, (std::vector<std::string>{"fixture-alpha", "fixture-beta", "fixture-bulk-00", "made-\"quoted\"/x",
                                             "still-building", "real-drevan"}));
  // Index 2 is "fixture-bulk-00" and index 4 "still-building" in the order just checked; a new
  // canned VM would shift both.
  const auto& bulk = all.as_object().at("vms").as_array()[2].as_object();
  EXPECT_EQ(bulk.at("drevan_url").as_string(), "http://127.0.0.1:8");
  EXPECT_EQ(all.as_object().at("vms").as_array()[4].as_object().at("status").as_string(), "creating");
}

TEST_F(FixtureAccountRoutesTest, ProfileRegionAndSupportAnswerAndCanFail) {
  auto profile = send(backend, "GET", serviceURL("/api/profile"), secondAuth(env));
  ASSERT_EQ(profile->status(), 200);
  const auto body = platform::parseJson(profile->body()).as_object();
  EXPECT_EQ(body.at("user").at("email").as_string(), "fixture-second@example.com");
  EXPECT_EQ(body.at("user").at("regionDisplay").as_string(), "Washington, DC");
  EXPECT_EQ(body.at("boxes").as_array().size(), 1u);  // fixture-work
  EXPECT_FALSE(body.at("availableRegions").as_array().empty());

  auto region = send(backend, "POST", serviceURL("/api/profile/region"), secondAuth(env), R"({"region":"fra"})");
  // The answer to the change is compared as text; the profile is then read again to show that the
  // region was kept, not just echoed.
  EXPECT_EQ(region->body(), R"({"region":"fra","regionDisplay":"Frankfurt"})");
  EXPECT_EQ(platform::parseJson(send(backend, "GET", serviceURL("/api/profile"), secondAuth(env))->body())
                .at("user").at("region").as_string(), "fra");
  // An unknown region is refused with 400.
  EXPECT_EQ(send(backend, "POST", serviceURL("/api/profile/region"), secondAuth(env), R"({"region":"mars"})")->status(),
            400);

  EXPECT_EQ(send(backend, "POST", serviceURL("/api/profile/support"), primaryAuth(env), "--b--")->status(), 200);
  // Without an Authorization header the profile is refused before the failure switches below come
  // into play.
  EXPECT_EQ(send(backend, "GET", serviceURL("/api/profile"), std::nullopt)->status(), 401);

  // Set only after the successful requests, on a backend that already exists, so the routes have
  // to look at these settings on each request.
  defaults().set("UITest.FailProfile", true);
  defaults().set("UITest.FailSupport", true);
  EXPECT_EQ(send(backend, "GET", serviceURL("/api/profile"), primaryAuth(env))->status(), 500);
  EXPECT_EQ(send(backend, "POST", serviceURL("/api/profile/support"), primaryAuth(env), "--b--")->status(), 500);
}

}  // namespace
}  // namespace orvek

namespace orvek {
namespace {

// The comment, emoji and sharing commands are kept as a service keeps them: the list shows the new comment and emoji
// (a created VM's too), and "share show" the public flag, port and links the commands left, with every key decoded.
TEST_F(FixtureAccountRoutesTest, CommentEmojiAndSharingCommandsAreKept) {
  auto exec = [&](const std::string& line) { return send(backend, "POST", serviceURL("/exec"), primaryAuth(env), line); };
  auto record = [&](const std::string& vm) {
    const auto body = platform::parseJson(exec("ls " + vm + " --json")->body()).as_object();
    // Only the account's own list is read, and at(0) throws when it is empty, so a VM missing from
    // it fails the test.
    return body.at("vms").as_array().at(0).as_object();
  };
  UITestFixtureData::recordCreatedVM(env, "made-here", {}, FixtureOwner::primary);
  // One canned and one created VM, since both kinds must show the edits.
  for (const std::string vm : {"fixture-alpha", "made-here"}) {
    SCOPED_TRACE(vm);
    // The command line holds 'it'\''s, the shell way to put a single quote inside a quoted word:
    // close, escaped quote, reopen. The double space and the double quotes have to survive as
    // well.
    EXPECT_EQ(exec("comment " + vm + " 'it'\\''s  the \"staging\" box'")->status(), 200);
    EXPECT_EQ(exec("emoji " + vm + " '\U0001F680' --json")->status(), 200);
    const auto o = record(vm);
    EXPECT_EQ(o.at("comment").as_string(), "it's  the \"staging\" box");
    EXPECT_EQ(o.at("emoji").as_string(), "\U0001F680");
    // A comment of one blank clears it; an option-like one stands after "--".
    exec("comment " + vm + " ' '");
    // The key itself has to be gone; an empty string would not pass.
    EXPECT_FALSE(record(vm).contains("comment"));
    exec("comment " + vm + " -- '-x'");
    EXPECT_EQ(record(vm).at("comment").as_string(), "-x");
  }
  EXPECT_EQ(record("fixture-beta").at("emoji").as_string(), "\U0001F171\uFE0F") << "other VMs unchanged";

  auto share = [&] { return platform::parseJson(exec("share show 'fixture-alpha' --json")->body()).as_object(); };
  EXPECT_EQ(share().at("status").as_string(), "private");
  exec("share set-public 'fixture-alpha' --json");
  exec("share port 'fixture-alpha' 5173 --json");
  exec("share add-link 'fixture-alpha' --json");
  // Two links, so that removing one can be told apart from clearing them all.
  exec("share add-link 'fixture-alpha' --json");
  auto shown = share();
  EXPECT_EQ(shown.at("status").as_string(), "public");
  EXPECT_EQ(shown.at("public").as_bool(), true);
  EXPECT_EQ(shown.at("port").as_int64(), 5173);
  ASSERT_EQ(shown.at("links").as_array().size(), 2u);
  const std::string first(shown.at("links").as_array()[0].as_object().at("token").as_string());
  EXPECT_EQ(shown.at("links").as_array()[0].as_object().at("use_count").as_int64(), 0);
  EXPECT_TRUE(shown.at("links").as_array()[0].as_object().contains("created_at"));
  // Removed by the token that "share show" reported for the first link.
  exec("share remove-link 'fixture-alpha' '" + first + "' --json");
  exec("share set-private 'fixture-alpha' --json");
  shown = share();
  EXPECT_EQ(shown.at("status").as_string(), "private");
  // Making the VM private again keeps the remaining link, and its token shows that the right one
  // was removed.
  ASSERT_EQ(shown.at("links").as_array().size(), 1u);
  EXPECT_NE(shown.at("links").as_array()[0].as_object().at("token").as_string(), first);
  // 99999 is above 65535, the highest port number; the refusal must leave the earlier port in
  // place.
  EXPECT_EQ(exec("share port 'fixture-alpha' 99999 --json")->status(), 400);
  EXPECT_EQ(share().at("port").as_int64(), 5173);
  // A name longer than a host label is refused by the name check, saying why.
  auto check = send(backend, "POST", serviceURL("/check-hostname"), primaryAuth(env),
                    R"({"hostname":")" + std::string(64, 'a') + R"("})");
  // The name asked for is 64 letters long, one more than the 63 that a DNS label allows.
  const auto answer = platform::parseJson(check->body()).as_object();
  EXPECT_FALSE(answer.at("valid").as_bool());
  EXPECT_NE(std::string(answer.at("message").as_string()).find("too long"), std::string::npos);
}

}  // namespace
}  // namespace orvek

namespace orvek {
namespace {

// A VM created in fixture mode is served from then on like the canned ones: its hosts are the fixture's, and its
// agent answers models, profiles, the home folder and a new conversation for its owner.
TEST_F(FixtureAccountRoutesTest, ACreatedVMsAgentIsServed) {
  auto created = send(backend, "POST", serviceURL("/create-vm"), primaryAuth(env), "hostname=made-now&tags=a");
  // A successful creation answers with a redirect. The test stops here otherwise, since the rest
  // needs the VM.
  ASSERT_EQ(created->status(), 303);
  const std::string agent = UITestFixtureData::drevanURL(env, "made-now");
  platform::UrlRequest probe(QUrl(QString::fromStdString(agent + "/api/models")));
  // If the protocol did not claim the new VM's host, the app's requests to it would not be
  // answered by the fixture.
  EXPECT_TRUE(UITestFixtureURLProtocol::claims(env, probe)) << agent;
  for (const char* path : {"/api/models", "/api/list-directory", "/api/conversations"}) {
    SCOPED_TRACE(path);
    auto answer = send(backend, "GET", agent + path, primaryAuth(env));
    EXPECT_EQ(answer->status(), 200) << answer->body();
  }
  auto sent = send(backend, "POST", agent + "/api/conversations/new", primaryAuth(env),
                   R"({"message":"hello","model":"fixture-model"})");
  // Any status below 300 will do; the body is printed on failure to show what the agent answered.
  EXPECT_LT(sent->status(), 300) << sent->body();
}

}  // namespace
}  // namespace orvek

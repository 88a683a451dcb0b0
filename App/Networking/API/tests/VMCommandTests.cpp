// VM commands, restart, delete and the VM list against a loopback service that speaks the "/exec" bodies.

#include <gtest/gtest.h>

#include <set>

#include "APITestSupport.h"
#include "App/Networking/API/SharedVMStore.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

using DrevanKit::APIError;
using orvek::APIClient;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

// A service whose "/exec" records every command line and answers each with the reply chosen for its first word.
class VMCommandTest : public apitest::APIClientFixture {
 protected:
  // Must come before defaultsRoot, so that the directory still exists while the defaults root is
  // being torn down.
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};
  // Guards replies, which the route handler reads while it serves a request and answer() changes
  // from the test body.
  std::mutex mutex;
  // Keyed by the first word of the command line, such as "ls" or "restart".
  std::map<std::string, HttpReply> replies;

  void SetUp() override {
    server.route("POST", "/exec", [this](const RecordedRequest& r) {
      std::lock_guard guard(mutex);
      // Cuts at the first space, so "ls --json" gives "ls". Without a space, find returns npos and
      // the whole body is taken as the word.
      const std::string verb = r.body.substr(0, r.body.find(' '));
      auto it = replies.find(verb);
      // A command with no chosen reply gets an empty 200, which is enough for tests that look only
      // at the line sent. The reply is copied while the lock is held.
      return it == replies.end() ? HttpReply::text(200, "") : it->second;
    });
  }
  // The reply stays in place until the next call for the same word, so table rows can replace it
  // one after another without touching other commands.
  void answer(const std::string& verb, HttpReply reply) {
    std::lock_guard guard(mutex);
    replies[verb] = std::move(reply);
  }
  std::vector<std::string> commandLines() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.body);
    return out;
  }
};

TEST_F(VMCommandTest, CommandLinesTable) {
  struct Case {
    std::function<QCoro::Task<void>()> call;
    std::optional<std::string> line;  // nothing: no request
  };
  // Values travel inside single quotes, and a quote within one becomes '\'' (close, escaped quote,
  // reopen), so the text "; rm -rf /" stays part of the comment. Tags are trimmed and blank ones
  // dropped, but repeats are kept. A blank emoji or tag list sends nothing, while an empty comment
  // is sent as one quoted space. A comment that begins with "-" gets "--" before it; a dash
  // further in, as in "a -d", needs none.
  const std::vector<Case> cases = {
      {[&] { return client.setVMEmoji("box", " 🦊 "); }, "emoji box '🦊' --json"},
      {[&] { return client.setVMEmoji("box", "  \n"); }, std::nullopt},
      {[&] { return client.setVMComment("box", "it's mine"); }, "comment box 'it'\\''s mine'"},
      {[&] { return client.setVMComment("box", ""); }, "comment box ' '"},
      {[&] { return client.setVMComment("box", "a'; rm -rf / #\nb"); }, "comment box 'a'\\''; rm -rf / #\nb'"},
      {[&] { return client.addVMTag("box", {" web ", "", "ci_2\t", "web"}); }, "tag box 'web' 'ci_2' 'web' --json"},
      {[&] { return client.addVMTag("box", {"", "   "}); }, std::nullopt},
      {[&] { return client.removeVMTag("box", {"web"}); }, "tag -d box 'web' --json"},
      // A tag the VM already has is removed as it has it, one quoted word.
      {[&] { return client.removeVMTag("box", {" web ", "", "a'b"}); }, "tag -d box 'web' 'a'\\''b' --json"},
      {[&] { return client.setVMComment("box", "--json"); }, "comment box -- '--json'"},
      {[&] { return client.setVMComment("box", "-d web"); }, "comment box -- '-d web'"},
      {[&] { return client.setVMComment("box", "a -d"); }, "comment box 'a -d'"},
  };
  for (const auto& c : cases) {
    // The server's count keeps growing over the rows, so each row is judged by the difference it
    // makes.
    const auto before = server.requestCount();
    run(c.call());
    if (c.line) {
      // Stops here if nothing was sent, because the checks below would otherwise read the request
      // of an earlier row.
      ASSERT_EQ(server.requestCount(), before + 1);
      EXPECT_EQ(server.lastRequest()->body, *c.line);
      EXPECT_FALSE(server.lastRequest()->header("Content-Type"));
    } else {
      EXPECT_EQ(server.requestCount(), before) << "sent for a case that sends nothing";
    }
  }
}

TEST_F(VMCommandTest, HostileVMNamesAreRefusedBeforeAnythingIsSent) {
  // The names cover a command separator, a leading dash, a line break, a space, the empty name, a
  // path and a quote.
  for (const std::string name : {"box; rm -rf ~", "-d", "box\nls", "a b", "", "../x", "box'"}) {
    SCOPED_TRACE(name);
    // The lambdas hold the name by reference, so the list is rebuilt inside the loop and does not
    // outlive the name it uses.
    const std::vector<std::function<QCoro::Task<void>()>> calls = {
        [&] { return client.setVMEmoji(name, "x"); },    [&] { return client.setVMComment(name, "c"); },
        [&] { return client.addVMTag(name, {"t"}); },    [&] { return client.removeVMTag(name, {"t"}); },
        [&] { return client.restartVM(name); },          [&] { return client.deleteVM(name); }};
    for (const auto& call : calls) {
      auto e = errorOf<APIError>(call());
      ASSERT_TRUE(e);
      // Only the fixed part of the message is compared, since the rest depends on the name.
      EXPECT_NE(e->errorDescription().find("is not a valid VM name"), std::string::npos);
    }
  }
  // Counted once at the end: none of the 42 calls (7 names, 6 commands) may have reached the
  // server.
  EXPECT_EQ(server.requestCount(), 0u);
}

// Values that a getopt-style parser would read as options, values outside their rule and NULs are refused before a
// command line is composed, with a message that says why; nothing is sent.
TEST_F(VMCommandTest, ValuesThatWouldReadAsOptionsOrBreakTheirRuleAreRefused) {
  struct Case {
    std::function<QCoro::Task<void>()> call;
    std::string message;
  };
  // Begins with the quote that closes the tag, so each row puts an opening quote and the tag in
  // front: "\"Web" + tagRule reads "Web" is not a valid tag.
  const std::string tagRule = "\" is not a valid tag: tags begin with a letter and hold only lower-case letters, "
                              "digits, \"-\" and \"_\"";
  // The first bad value is the one reported: with "--force" and "x\n" it is "--force". Adding
  // demands the full tag rule, while removing refuses only a leading dash or a NUL, so that tags
  // of other shapes can still be taken off. Control characters appear as "?" in the message. A
  // line break at the end of a tag is not trimmed away as a tab is, so "x\n" is refused. Strings
  // with a NUL are given their length, as the plain constructor would stop at the NUL.
  const std::vector<Case> cases = {
      {[&] { return client.addVMTag("box", {"-d", "web"}); }, "\"-d" + tagRule},
      {[&] { return client.removeVMTag("box", {"web", "--json"}); }, "The tag cannot begin with \"-\""},
      {[&] { return client.removeVMTag("box", {"-d"}); }, "The tag cannot begin with \"-\""},
      {[&] { return client.removeVMTag("box", {std::string("a\0b", 3)}); }, "The tag cannot contain a NUL character"},
      {[&] { return client.addVMTag("box", {"--force", "x\n"}); }, "\"--force" + tagRule},
      {[&] { return client.addVMTag("box", {"web", "x\n"}); }, "\"x?" + tagRule},
      {[&] { return client.addVMTag("box", {"a'b"}); }, "\"a'b" + tagRule},
      {[&] { return client.addVMTag("box", {"Web"}); }, "\"Web" + tagRule},
      {[&] { return client.addVMTag("box", {"1st"}); }, "\"1st" + tagRule},
      {[&] { return client.addVMTag("box", {std::string("a\0b", 3)}); }, "\"a?b" + tagRule},
      {[&] { return client.setVMEmoji("box", " -x "); }, "The emoji cannot begin with \"-\""},
      {[&] { return client.setVMEmoji("box", std::string("\xf0\x9f\xa6\x8a\0--json", 10)); },
       "The emoji cannot contain a NUL character"},
      {[&] { return client.setVMComment("box", std::string("a\0b", 3)); }, "The comment cannot contain a NUL character"},
      {[&] { return client.setVMComment("box", std::string("-\0", 2)); }, "The comment cannot contain a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto e = errorOf<APIError>(c.call());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errorDescription(), c.message);
  }
  // Checked after the whole table: every refusal above happened without a request.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VMCommandTest, CommandFailuresAndTokenRejection) {
  // The reply's own text, "bad token", does not reach the user; the message names only the status.
  answer("tag", HttpReply::text(401, "bad token"));
  auto e = errorOf<APIError>(client.addVMTag("box", {"web"}));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->errorDescription(), "Server returned status 401");
  // Chosen for "comment" alone; the 401 for "tag" stays set and has no part in this call.
  answer("comment", HttpReply::text(500, "boom"));
  e = errorOf<APIError>(client.setVMComment("box", "x"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->statusCode(), 500);
}

TEST_F(VMCommandTest, RestartRepliesTable) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;  // nothing: success
  };
  // Success needs status 200 and an object that holds the restarted status and nothing else; the
  // extra member "took" already makes it a failure. The error text is a non-empty "error" member
  // if there is one, else the trimmed body, else the status. An empty "error" leads to the status
  // text and not to the body, and so do blank bodies and bytes that are not UTF-8.
  const std::vector<Case> cases = {
      {200, R"({"status":"restarted"})", std::nullopt},
      {200, "", "Server returned status 200"},
      {200, "  \n", "Server returned status 200"},
      {500, R"({"error":"host unreachable"})", "host unreachable"},
      {500, R"({"status":"restarted"})", R"({"status":"restarted"})"},
      {200, R"({"status":"restarted","took":3})", R"({"status":"restarted","took":3})"},
      {200, R"({"error":""})", "Server returned status 200"},
      {502, "", "Server returned status 502"},
      {200, R"({"status":"starting"})", R"({"status":"starting"})"},
      {200, "\xff\xfe", "Server returned status 200"},
      {400, "no such VM\n", "no such VM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    answer("restart", HttpReply::text(c.status, c.body));
    if (c.error) {
      auto e = errorOf<APIError>(client.restartVM("box"));
      ASSERT_TRUE(e);
      EXPECT_EQ(e->errorDescription(), *c.error);
    } else {
      EXPECT_NO_THROW(run(client.restartVM("box")));
    }
    // The command line does not depend on the reply, and a failed row must have sent it as well.
    EXPECT_EQ(server.lastRequest()->body, "restart box --json");
  }
  // The parser is static and can be given a reply directly, without a client or a server.
  EXPECT_NO_THROW(APIClient::parseRestartReply(200, QByteArray(R"({"status":"restarted"})")));
}

TEST_F(VMCommandTest, DeleteRepliesTable) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;  // nothing: success
  };
  // Contains the VM's name, so it fits only the calls for "box" below.
  const std::string refused =
      "Server refused to delete box. The VM may be locked, or its host may be unreachable. Try again in a moment.";
  // A 200 counts as deleted unless "failed" holds exactly this name or the body is plain text:
  // "Box" does not match "box", and an empty object, a blank body or unreadable bytes all pass.
  // Any text that is not JSON is shown as the reason. With status 500 the body is not consulted,
  // even though it lists the VM as deleted.
  const std::vector<Case> cases = {
      {200, R"({"deleted":["box"],"failed":[]})", std::nullopt},
      {200, R"({"deleted":[],"failed":["box"]})", refused},
      {200, R"({"failed":["other","Box"]})", std::nullopt},
      {200, R"({})", std::nullopt},
      {200, "permission denied\n", "permission denied"},
      {200, "", std::nullopt},
      {200, " \n ", std::nullopt},
      {200, "\xff\xfe", std::nullopt},
      {500, R"({"deleted":["box"]})", "Server returned status 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    answer("rm", HttpReply::text(c.status, c.body));
    if (c.error) {
      auto e = errorOf<APIError>(client.deleteVM("box"));
      ASSERT_TRUE(e);
      EXPECT_EQ(e->errorDescription(), *c.error);
    } else {
      EXPECT_NO_THROW(run(client.deleteVM("box")));
    }
    EXPECT_EQ(server.lastRequest()->body, "rm box --json");
  }
}

// ---- The VM list ----

std::string vmJSON(const std::string& name, const std::string& extra = "") {
  // The extra text is placed just before the closing brace, so it has to begin with a comma, as in
  // ,"access":{"shell":false}.
  return R"({"vm_name":")" + name + R"(","status":"running","drevan_url":"https://)" + name + R"(.vm.example")" +
         extra + "}";
}

// Returns a set because these tests ask only which VMs are stored, not in which order.
std::set<std::string> storedNames(const std::string& account) {
  std::set<std::string> out;
  for (const auto& s : orvek::SharedVMStore::load(account)) out.insert(s.vmName);
  return out;
}

TEST_F(VMCommandTest, ListMergesTheListsAndStoresShareTargets) {
  // "a" is in both the own and the shared list, to show that it is returned once and keeps its
  // place as an own VM. The shared VMs differ in their access member, and "t1" has none.
  answer("ls", HttpReply::json(200, R"({"vms":[)" + vmJSON("a") + "," + vmJSON("b") + R"(],"shared_vms":[)" +
                                        vmJSON("a") + "," + vmJSON("s1", R"(,"access":{"shell":false})") + "," +
                                        vmJSON("s2", R"(,"access":{"shell":true})") + R"(],"team_shared_vms":[)" +
                                        vmJSON("t1") + "]}"));
  auto vms = run(client.listVMs());
  std::vector<std::string> names;
  for (const auto& vm : vms) names.push_back(vm.vmName);
  // The lists are joined in the order own, shared, team.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "s1", "s2", "t1"}));
  EXPECT_EQ(vms[0].shareKind, DrevanWire::VMShareKind::own);
  EXPECT_EQ(server.lastRequest()->body, "ls --json");

  // Listing also saves the VMs under the active account, which is "A" in this fixture.
  const auto stored = orvek::SharedVMStore::load("A");
  ASSERT_EQ(stored.size(), 5u);
  struct Expect {
    bool isOwn;
    bool shell;
  };
  // Own VMs have shell access. For the others the access member decides, and when it is absent, as
  // for "t1", access is assumed.
  const std::vector<Expect> expected = {{true, true}, {true, true}, {false, false}, {false, true}, {false, true}};
  // The size check above keeps the index within the five expected rows.
  for (std::size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(stored[i].vmName);
    EXPECT_EQ(stored[i].isOwn, expected[i].isOwn);
    EXPECT_EQ(stored[i].hasShellAccess, expected[i].shell);
    EXPECT_EQ(stored[i].accountID, "A");
  }
}

TEST_F(VMCommandTest, ListWithdrawsSuggestionsOfVMsNoAccountListsAnyMore) {
  std::vector<std::set<std::string>> withdrawn;
  orvek::ShareSuggestions::setPruneHandler([&](const std::set<std::string>& names) { withdrawn.push_back(names); });
  // Gives the client a second account, whose stored list then counts when names are compared.
  auth->setToken("B", std::string("tokB"));
  // Account B still stores "kept".
  orvek::SharedVMSummary kept;
  kept.vmName = "kept";
  orvek::SharedVMStore::save({kept}, "B");

  // The first listing for A has no earlier list to compare with, so nothing can have disappeared
  // yet.
  answer("ls", HttpReply::json(200, R"({"vms":[)" + vmJSON("gone") + "," + vmJSON("kept") + "," + vmJSON("x") + "]}"));
  run(client.listVMs());
  EXPECT_TRUE(withdrawn.empty());

  // Both "gone" and "kept" leave A's list, but B still stores "kept", so only "gone" is withdrawn.
  answer("ls", HttpReply::json(200, R"({"vms":[)" + vmJSON("x") + "]}"));
  run(client.listVMs());
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0], (std::set<std::string>{"gone"}));
  EXPECT_EQ(storedNames("A"), (std::set<std::string>{"x"}));

  // A failed list changes nothing.
  answer("ls", HttpReply::text(200, "not json"));
  // A 200 with an unreadable body surfaces as a JSON error, while a refused status surfaces as an
  // API error. Callers have to expect both kinds.
  EXPECT_TRUE(errorOf<platform::JsonError>(client.listVMs()));
  answer("ls", HttpReply::text(401, ""));
  EXPECT_EQ(errorOf<APIError>(client.listVMs())->statusCode(), 401);
  // Neither failure may touch the stored list or withdraw a name; otherwise a short outage would
  // remove all the share targets.
  EXPECT_EQ(storedNames("A"), (std::set<std::string>{"x"}));
  EXPECT_EQ(withdrawn.size(), 1u);
  // Cleared because the handler refers to the local vector, which ends with this test.
  orvek::ShareSuggestions::setPruneHandler(nullptr);
}

TEST_F(VMCommandTest, ListWithoutAnyAccountStoresNothing) {
  // With no active account the request goes out without an Authorization header. The caller still
  // gets the list, but there is no account to store it under.
  auth->setActive(std::nullopt);
  answer("ls", HttpReply::json(200, R"({"vms":[)" + vmJSON("a") + "]}"));
  EXPECT_EQ(run(client.listVMs()).size(), 1u);
  EXPECT_TRUE(storedNames("A").empty());
  EXPECT_FALSE(server.lastRequest()->header("Authorization"));
}

TEST_F(VMCommandTest, ShareTargetsAreListedFromTheGivenEnvironment) {
  answer("ls", HttpReply::json(200, R"({"vms":[)" + vmJSON("a") + R"(],"shared_vms":[)" +
                                        vmJSON("s", R"(,"access":{"shell":false})") + "]}"));
  // This static call takes the network, address and token as arguments, so it works without a
  // client or its account.
  const auto summaries = run(APIClient::fetchSharedVMSummaries(net, server.baseUrl(), "share-token"));
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].vmName, "a");
  EXPECT_TRUE(summaries[0].isOwn);
  EXPECT_FALSE(summaries[1].isOwn);
  EXPECT_FALSE(summaries[1].hasShellAccess);
  // The account stays empty, since the call is given a token but no account id.
  EXPECT_FALSE(summaries[0].accountID);
  const auto request = server.lastRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->path, "/exec");
  EXPECT_EQ(request->body, "ls --json");
  // The token passed in is the one sent, not one from the fixture's accounts.
  EXPECT_EQ(request->header("Authorization"), "Bearer share-token");

  // Failures look the same as for the client's own list: the status in an API error, or a JSON
  // error for a body that cannot be read.
  answer("ls", HttpReply::text(503, "busy"));
  EXPECT_EQ(errorOf<APIError>(APIClient::fetchSharedVMSummaries(net, server.baseUrl(), "t"))->statusCode(), 503);
  answer("ls", HttpReply::text(200, "not json"));
  EXPECT_TRUE(errorOf<platform::JsonError>(APIClient::fetchSharedVMSummaries(net, server.baseUrl(), "t")));
}

}  // namespace

// The VM tools against the loopback service and agents: known tags, the VM-list refresh, the emoji, comment and tag
// commands with their refresh, and the agent's self-upgrade.

#include <gtest/gtest.h>

#include "VoiceToolsTestSupport.h"

using namespace orvek;
using namespace orvek::VoiceToolHandlers;

namespace {

// Takes over "/exec" from the base fixture: "ls --json" still answers from serviceVMs, and any
// other body is kept in commands and answered with commandStatus. A test can so check the exact
// command text, and can fail a change and the list refresh independently of each other.
class VoiceVMTools : public voicetest::VoiceToolsFixture {
 protected:
  void SetUp() override {
    server.route("POST", "/exec", [this](const testsupport::RecordedRequest& r) {
      // Held for the whole handler because vmListJSON() reads serviceVMs without locking. The
      // mutex isn't recursive, so nothing called from here may take it again.
      std::lock_guard lock(mutex);
      if (r.body == "ls --json") {
        if (failVMList) return testsupport::HttpReply::json(500, R"({"error":"service down"})");
        return testsupport::HttpReply::json(200, vmListJSON());
      }
      commands.push_back(r.body);
      return testsupport::HttpReply::json(commandStatus, "{}");
    });
    // This already sends one "ls --json", so the new route must be in place first, and tests that
    // count "/exec" requests need a baseline. "blank" sets its own agentURL, which value_or takes
    // in place of the loopback address; the upgrade test needs a VM without a drevan URL.
    setVMs({{.name = "box"}, {.name = "blank", .status = "starting", .agentURL = ""}});
  }
  // Returns a copy, so assertions run on it after the lock is released.
  std::vector<std::string> sentCommands() {
    std::lock_guard lock(mutex);
    return commands;
  }
  // Matches the path alone: on "/exec" it counts list requests and commands together, whereas
  // sentCommands() leaves the list requests out.
  std::size_t requestsTo(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }

  std::vector<std::string> commands;
  int commandStatus = 200;
};

// The answer is compared as raw text, so key order and escaping are checked along with the values.
struct Case {
  const char* arguments;
  const char* answer;
};

}  // namespace

// The order is by byte value, so "Dev" comes before "dev", and "web", given by two summaries,
// appears twice. The route is replaced between calls, which also shows that every call asks the
// service again.
TEST_F(VoiceVMTools, ListKnownTagsSortsAndKeepsDuplicates) {
  server.route("GET", "/api/integrations",
               testsupport::HttpReply::json(200, R"({"tagIntegrationSummaries":[)"
                                                 R"({"tag":"web","integrations":["a"],"more":0},)"
                                                 R"({"tag":"Dev","integrations":[],"more":0},)"
                                                 R"({"tag":"web","integrations":[],"more":2},)"
                                                 R"({"tag":"dev","integrations":[],"more":0}]})"));
  EXPECT_EQ(run(listKnownTags(api)), R"({"tags":["Dev","dev","web","web"]})");
  // Without summaries the plain allTags list is the source, sorted the same way and with its
  // duplicate "zeta" kept.
  server.route("GET", "/api/integrations", testsupport::HttpReply::json(200, R"({"allTags":["zeta","alpha","zeta"]})"));
  EXPECT_EQ(run(listKnownTags(api)), R"({"tags":["alpha","zeta","zeta"]})");
  server.route("GET", "/api/integrations", testsupport::HttpReply::json(503, "{}"));
  EXPECT_EQ(run(listKnownTags(api)),
            jsonText(errorJSON("list_known_tags failed: " + DrevanKit::APIError::badStatus(503).errorDescription())));
}

TEST_F(VoiceVMTools, RefreshVMsCountsTheCachedVMs) {
  setUnread("box", 3);
  {
    std::lock_guard lock(mutex);
    // Changes the service's list directly, because setVMs() would refresh the cache itself and
    // leave the tool nothing to do.
    serviceVMs.push_back({.name = "third"});
  }
  // The two threes are unrelated: vm_count is box, blank and third, while total_unread comes from
  // box alone.
  EXPECT_EQ(run(refreshVMs(engine)), R"({"ok":true,"total_unread":3,"vm_count":3})");
  {
    std::lock_guard lock(mutex);
    serviceVMs.clear();
  }
  // The unread count of box leaves the total together with the VM.
  EXPECT_EQ(run(refreshVMs(engine)), R"({"ok":true,"total_unread":0,"vm_count":0})");
  failVMList = true;
  // Parsed with call() because just the prefix is fixed here; the rest of the text depends on how
  // the refresh failed.
  const auto failed = call(refreshVMs(engine));
  EXPECT_TRUE(failed.at("error").as_string().starts_with("refresh_vms failed: ")) << lastText;
  EXPECT_EQ(log.lines.size(), 0u);  // reported, not logged
}

TEST_F(VoiceVMTools, EmojiAndCommentCommands) {
  // An absent name and an empty one get the same answer, and an emoji of the wrong type (7) counts
  // as missing.
  const Case refused[] = {
      {R"({"emoji":"x"})", R"({"error":"missing 'vm_name'"})"},
      {R"({"vm_name":"","emoji":"x"})", R"({"error":"missing 'vm_name'"})"},
      {R"({"vm_name":"box"})", R"({"error":"missing 'emoji'"})"},
      {R"({"vm_name":"box","emoji":7})", R"({"error":"missing 'emoji'"})"},
  };
  for (const auto& c : refused) EXPECT_EQ(run(setVMEmoji(args(c.arguments), api, engine, log.sink())), c.answer);
  EXPECT_TRUE(sentCommands().empty());

  // The surrogate pair in the arguments is one character, U+1F680, and the answer holds it as
  // plain UTF-8, not as an escape.
  EXPECT_EQ(run(setVMEmoji(args(R"({"vm_name":"box","emoji":"\ud83d\ude80"})"), api, engine, log.sink())),
            "{\"emoji\":\"\U0001F680\",\"ok\":true,\"vm_name\":\"box\"}");
  // Blank passes the tool's check; the command sends nothing for it.
  EXPECT_EQ(run(setVMEmoji(args(R"({"vm_name":"box","emoji":"  "})"), api, engine, log.sink())),
            R"({"emoji":"  ","ok":true,"vm_name":"box"})");
  EXPECT_EQ(sentCommands(), std::vector<std::string>{"emoji box '\U0001F680' --json"});

  // A missing comment means clearing and is echoed as an empty text, while blanks count as a
  // comment and are echoed unchanged. Both are sent, unlike the blank emoji: one emoji command
  // plus two comment commands make the three below.
  EXPECT_EQ(run(setVMComment(args(R"({"vm_name":"box"})"), api, engine, log.sink())),
            R"({"cleared":true,"comment":"","ok":true,"vm_name":"box"})");
  EXPECT_EQ(run(setVMComment(args(R"({"vm_name":"box","comment":"  "})"), api, engine, log.sink())),
            R"({"cleared":false,"comment":"  ","ok":true,"vm_name":"box"})");
  EXPECT_EQ(run(setVMComment(args(R"({"comment":"x"})"), api, engine, log.sink())), R"({"error":"missing 'vm_name'"})");
  EXPECT_EQ(sentCommands().size(), 3u);

  // A name that is not a host label never becomes a command line.
  const auto hostile = call(setVMEmoji(args(R"({"vm_name":"box; rm -rf ~","emoji":"x"})"), api, engine, log.sink()));
  EXPECT_TRUE(hostile.at("error").as_string().starts_with("set_vm_emoji failed: ")) << lastText;
  EXPECT_EQ(sentCommands().size(), 3u);

  // Fails the change itself while the list would still answer, so the error carries the tool's
  // name and the command's status.
  commandStatus = 500;
  EXPECT_EQ(run(setVMComment(args(R"({"vm_name":"box","comment":"c"})"), api, engine, log.sink())),
            jsonText(errorJSON("set_vm_comment failed: " + DrevanKit::APIError::badStatus(500).errorDescription())));
}

// The command still gets status 200, so the change stands and the answer stays ok; the failed list
// request shows up as one warning from "sync".
TEST_F(VoiceVMTools, ARefreshFailureAfterAChangeIsOnlyLogged) {
  failVMList = true;
  EXPECT_EQ(run(setVMComment(args(R"({"vm_name":"box","comment":"c"})"), api, engine, log.sink())),
            R"({"cleared":false,"comment":"c","ok":true,"vm_name":"box"})");
  // Has to be an ASSERT, since back() on an empty vector is undefined.
  ASSERT_EQ(log.count("sync", "refreshVMs: "), 1u);
  EXPECT_EQ(log.lines.back().level, VoiceLogLevel::warn);
}

TEST_F(VoiceVMTools, TagCommandsSendTheCleanedTagsInOneLine) {
  // SetUp's own refresh has already used this path, so the count below is relative.
  const auto listBefore = requestsTo("/exec");
  // Trimming turns "  web " into "web", and entries with nothing left are dropped, so four inputs
  // give two tags. The answer lists the cleaned tags, the same ones the command carries.
  EXPECT_EQ(run(addVMTags(args(R"({"vm_name":"box","tags":["  web ","","\t","dev"]})"), api, engine, log.sink())),
            R"({"added":["web","dev"],"ok":true,"vm_name":"box"})");
  // U+3000, the ideographic space, is trimmed like an ASCII blank.
  EXPECT_EQ(run(removeVMTags(args(R"({"vm_name":"box","tags":["a","\u3000b"]})"), api, engine, log.sink())),
            R"({"ok":true,"removed":["a","b"],"vm_name":"box"})");
  const auto sent = sentCommands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "tag box 'web' 'dev' --json");
  EXPECT_EQ(sent[1], "tag -d box 'a' 'b' --json");
  EXPECT_EQ(requestsTo("/exec"), listBefore + 4);  // each change, then its refresh

  // A list that is empty after cleaning is refused like a missing one. One entry that isn't a
  // string refuses the whole list: ["a",1] doesn't become "a".
  const Case refused[] = {
      {R"({"tags":["a"]})", R"({"error":"missing 'vm_name'"})"},
      {R"({"vm_name":"box"})", R"({"error":"missing or empty 'tags'"})"},
      {R"({"vm_name":"box","tags":"web"})", R"({"error":"missing or empty 'tags'"})"},
      {R"({"vm_name":"box","tags":[" ",""]})", R"({"error":"missing or empty 'tags'"})"},
      {R"({"vm_name":"box","tags":["a",1]})", R"({"error":"missing or empty 'tags'"})"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(run(addVMTags(args(c.arguments), api, engine, log.sink())), c.answer) << c.arguments;
    EXPECT_EQ(run(removeVMTags(args(c.arguments), api, engine, log.sink())), c.answer) << c.arguments;
  }
  EXPECT_EQ(sentCommands().size(), 2u);

  // Blanks go, line breaks stay.
  EXPECT_EQ(cleanedTags(args(R"({"tags":["\u2003a\n\t"]})")), (std::vector<std::string>{"a\n"}));
}

TEST_F(VoiceVMTools, UpgradeDrevanAlwaysSendsTheUpgrade) {
  const std::string kNote =
      "drevan will restart; the VM is temporarily inaccessible for a handful of seconds. Tell the user it's underway "
      "and to try again shortly.";
  server.route("POST", "/vm/box/upgrade", testsupport::HttpReply::json(200, "{}"));
  // The last two fields are JSON values so that a row can expect null.
  struct Check {
    int status;
    const char* reply;
    boost::json::value note;
    boost::json::value hasUpdate;
  };
  // The note prefers a tag to a version ("v1.2", not "1.2.0"), falls back to the version, then to
  // "unknown". A failed check leaves both fields null, and the upgrade is sent all the same.
  const Check checks[] = {
      {200, R"({"current_tag":"v1.2","current_version":"1.2.0","latest_tag":"v1.3","has_update":true})",
       "drevan v1.2 -> v1.3 available", true},
      {200, R"({"current_version":"1.2.0","has_update":false})", "already on the latest drevan (1.2.0)", false},
      {200, R"({"has_update":true})", "drevan unknown -> unknown available", true},
      {500, "{}", nullptr, nullptr},
  };
  for (const auto& c : checks) {
    server.route("GET", "/vm/box/version-check", testsupport::HttpReply::json(c.status, c.reply));
    // The server's request list grows over the rounds, so every round compares with its own
    // starting count.
    const auto upgrades = requestsTo("/vm/box/upgrade");
    const auto answer = call(upgradeDrevan(args(R"({"vm_name":"box"})"), api, engine));
    // Compares whole objects, so an additional key in the answer would fail too.
    EXPECT_EQ(answer, (boost::json::object{{"ok", true}, {"vm_name", "box"}, {"kicked", true},
                                            {"version_note", c.note}, {"has_update", c.hasUpdate}, {"note", kNote}}))
        << lastText;
    EXPECT_EQ(requestsTo("/vm/box/upgrade"), upgrades + 1);
  }
  for (const auto& r : server.requests()) {
    if (r.path == "/vm/box/version-check") {
      EXPECT_EQ(r.query, "refresh=true");
    }
    if (r.path == "/vm/box/upgrade") {
      EXPECT_EQ(r.query, "restart=true");
    }
  }

  // From here the upgrade request itself fails, while the version check keeps the failing route of
  // the last round. The answer stays ok and kicked, with a warning in place of the note.
  server.route("POST", "/vm/box/upgrade", testsupport::HttpReply::json(502, ""));
  const auto warned = call(upgradeDrevan(args(R"({"vm_name":"box"})"), api, engine));
  EXPECT_EQ(warned.at("ok"), true);
  EXPECT_EQ(warned.at("kicked"), true);
  EXPECT_FALSE(warned.as_object().contains("note"));
  EXPECT_EQ(warned.at("warning").as_string(), "upgrade kicked but request errored (" +
                                      DrevanKit::APIError::badStatus(502).errorDescription() +
                                      "); this is often normal \u2014 drevan exits before the response flushes");

  // The last row needs the delimiter x because its text contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  const Case refused[] = {
      {R"({})", R"({"error":"missing 'vm_name'"})"},
      {R"({"vm_name":"nobody"})", R"({"error":"unknown VM 'nobody'"})"},
      {R"({"vm_name":"blank"})", R"x({"error":"VM 'blank' has no drevan URL (not running?)"})x"},
  };
  for (const auto& c : refused) EXPECT_EQ(run(upgradeDrevan(args(c.arguments), api, engine)), c.answer);
}

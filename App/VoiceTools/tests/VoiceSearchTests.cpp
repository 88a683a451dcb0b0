// The local voice search, hit objects and their order, and the search tool over a loopback service and agents.

#include <gtest/gtest.h>

#include "App/VoiceTools/VoiceSearch.h"
#include "VoiceToolsTestSupport.h"

using namespace orvek;
using namespace orvek::VoiceToolHandlers;
using voicetest::ServiceVM;

namespace {

// Checks search hits from the ground up: how two hits are ranked, how one is written as JSON, what
// the local search finds in the cache, and how the tool merges that with the answers of the VM
// agents. The fixture seeds VMs and conversations, and each test decides what the agents reply.
// Scores and update times are chosen together, because score ranks first and the time settles
// ties. This helper leaves the update time unset when none is passed.
VoiceSearchHit conversationHit(double score, std::optional<double> updatedUnix, std::string id = "c") {
  VoiceSearchHit h;
  h.kind = VoiceSearchHit::Kind::conversation;
  h.score = score;
  h.matchedField = "title";
  h.conversationID = std::move(id);
  if (updatedUnix) h.conversationUpdatedAt = platform::Instant::fromUnix(*updatedUnix);
  return h;
}

}  // namespace

TEST(VoiceSearchHits, OrderAndRounding) {
  // A higher score wins against a much newer date; the date counts when the scores are equal.
  EXPECT_TRUE(conversationHit(25, 0).ranksBefore(conversationHit(20, 1e9)));
  EXPECT_TRUE(conversationHit(15, 2000).ranksBefore(conversationHit(15, 1000)));
  VoiceSearchHit vm;
  vm.score = 15;
  // On equal scores a hit with a date, however old, goes before one without.
  EXPECT_TRUE(conversationHit(15, 1).ranksBefore(vm));
  // A hit must not rank before itself, since standard sorting requires a strict ordering.
  EXPECT_FALSE(vm.ranksBefore(vm));

  // Scores are rounded to two decimals with halves going away from zero: 0.125 is 12.5 hundredths
  // and becomes 0.13, and -0.125 becomes -0.13.
  for (auto [in, out] : std::vector<std::pair<double, double>>{{12.345, 12.35}, {0.125, 0.13}, {14.999, 15},
                                                               {-0.125, -0.13}, {50, 50}}) {
    EXPECT_DOUBLE_EQ(roundedScore(in), out) << in;
  }
  EXPECT_EQ(VoiceSearchHit::kindFromWord("vm"), VoiceSearchHit::Kind::vm);
  EXPECT_EQ(VoiceSearchHit::kindFromWord("VM"), std::nullopt);
}

TEST(VoiceSearchHits, JSONObjects) {
  voicetest::ScopedTimeZone berlin("Europe/Berlin");
  VoiceSearchHit vm;
  vm.score = 14.999;
  vm.matchedField = "vm_name_or_tags";
  vm.vmName = "box";
  // The empty status is written out, but the empty tag list is not. The conversation's VM name set
  // below is ignored, because the kind decides which fields are used.
  vm.vmStatus = "";
  vm.vmTags = std::vector<std::string>{};
  vm.conversationVMName = "other";
  EXPECT_EQ(jsonText(vm.jsonObject()),
            R"({"kind":"vm","matched_field":"vm_name_or_tags","score":15,"vm_name":"box","vm_status":""})");

  auto c = conversationHit(12.345, 1740837909);
  c.matchedSnippet = "fix the build";
  // An empty title is left out, while archived is written although false. The vm_name key here
  // comes from the conversation's field, the one the VM hit ignored.
  c.conversationTitle = "";
  c.conversationVMName = "box";
  c.conversationArchived = false;
  EXPECT_EQ(jsonText(c.jsonObject()),
            R"({"archived":false,"conversation_id":"c","kind":"conversation","matched_field":"title","score":12.35,)"
            R"("snippet":"fix the build","updated_at":"2025-03-01T14:05:09Z","vm_name":"box"})");
}

namespace {

// The ids place "ab12" at the start in two cases, once in capitals, and at the end in a third,
// which separates the two id scores. Two VMs cannot be searched through an agent: one is stopped
// and one has no agent.
class VoiceSearchTool : public voicetest::VoiceToolsFixture {
 protected:
  void SetUp() override {
    setVMs({{.name = "dev-box", .tags = {"blue", "green"}},
            {.name = "prod", .tags = {}},
            {.name = "stopped", .status = "stopped"},
            {.name = "cold", .status = "running", .agent = false}});
    addConversation("dev-box", "ab12cd", 2000, false, true, "build fix");
    addConversation("dev-box", "xxab12", 3000);
    addConversation("prod", "AB12zz", 1000, true);
    addConversation("prod", "other", 1500);
  }
  void agentAnswers(const std::string& vm, const std::string& rows) {
    server.route("GET", "/vm/" + vm + "/api/conversations/search", testsupport::HttpReply::json(200, rows));
  }
  // Reduces hits to "kind:id" in answer order, using the VM name when a hit has no conversation
  // id, so one comparison covers both ranking and duplicates.
  std::vector<std::string> hitKeys(const boost::json::value& answer) {
    std::vector<std::string> out;
    for (const auto& h : answer.at("hits").as_array()) {
      const auto& o = h.as_object();
      out.push_back(std::string(o.at("kind").as_string()) + ":" +
                    std::string(o.contains("conversation_id") ? o.at("conversation_id").as_string()
                                                              : o.at("vm_name").as_string()));
    }
    return out;
  }
};

}  // namespace

TEST_F(VoiceSearchTool, LocalSearch) {
  // The VM argument names "prod", yet "dev-box" is found: that argument does not narrow the vms
  // scope. The snippet is the name followed by the tags, joined with spaces.
  auto hits = run(VoiceSearch::search("green", {"vms"}, "prod", engine));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].matchedSnippet, "dev-box blue green");
  EXPECT_EQ(hits[0].vmName, "dev-box");

  hits = run(VoiceSearch::search("AB12", {"conversation_id", "conversation_text"}, std::nullopt, engine));
  std::vector<std::pair<std::string, double>> got;
  for (const auto& h : hits) got.emplace_back(h.matchedSnippet, h.score);
  // An id that starts with the query scores 50 and one that merely contains it 25, ignoring case.
  // The local search returns newest first (3000, 2000, 1000), so the 25 leads here; ranking by
  // score shows up in the tool's answer. The archived "AB12zz" is found too.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"xxab12", 25}, {"ab12cd", 50}, {"AB12zz", 50}}));
  EXPECT_EQ(hits[1].conversationTitle, "build fix");
  EXPECT_EQ(hits[1].conversationWorking, true);
  EXPECT_EQ(hits[2].conversationVMName, "prod");

  // Unlike the vms scope, conversation ids are narrowed by the VM argument, so an unknown name
  // leaves nothing.
  EXPECT_TRUE(run(VoiceSearch::search("ab12", {"conversation_id"}, "nobody", engine)).empty());
  EXPECT_TRUE(run(VoiceSearch::search("ab12", {}, std::nullopt, engine)).empty());
  // A query of white space ends before any refresh, which the unchanged request count shows.
  const auto before = server.requests().size();
  EXPECT_TRUE(run(VoiceSearch::search(" \n ", {"vms", "conversation_id"}, std::nullopt, engine)).empty());
  EXPECT_EQ(server.requests().size(), before);

  const auto urls = run(VoiceSearch::storedVMAgentURLs(engine));
  std::vector<std::string> names;
  for (const auto& [name, url] : urls) names.push_back(name);
  // Sorted here so that the check does not depend on the order in which the URLs come back.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dev-box", "prod"}));
}

TEST_F(VoiceSearchTool, ArgumentsAndErrors) {
  agentAnswers("dev-box", "[]");
  agentAnswers("prod", "[]");
  struct Case {
    const char* name;
    const char* args;
    const char* expected;  // the whole answer, or a key the answer must hold
  };
  // The first case is wrong twice, and the query error is the one reported, so the query is
  // checked before the scopes. Unknown scopes come back in lower case and sorted: "nope", "Bad"
  // gives "bad", "nope". VM names, in contrast, keep their case, so "Dev-box" is unknown.
  const Case cases[] = {
      {"blank query first", R"({"query":"  ","scopes":["nope"]})",
       R"({"error":"missing 'query' — pass a non-empty search string"})"},
      {"no query", R"({})", R"({"error":"missing 'query' — pass a non-empty search string"})"},
      {"no valid scope", R"({"query":"x","scopes":["nope","Bad"]})",
       R"({"error":"no valid scopes; valid: vms, conversation_text, conversation_id","unknown_scopes":["bad","nope"]})"},
      {"unreachable VM", R"({"query":"x","vm_name":"cold"})",
       R"({"error":"unknown or unreachable VM 'cold'; call list_vms or refresh_vms to see the current set","vm_name":"cold"})"},
      {"unknown VM", R"({"query":"x","scopes":"conversation_text","vm_name":"Dev-box"})",
       R"({"error":"unknown or unreachable VM 'Dev-box'; call list_vms or refresh_vms to see the current set","vm_name":"Dev-box"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(search(args(c.args), api, engine, log.sink())), c.expected);
  }

  struct Scopes {
    const char* args;
    std::vector<std::string> scopes;
    std::int64_t limit;
  };
  // Scopes may be a list or comma-separated text in mixed case, and are returned sorted. An empty
  // list, empty text or a number selects all three. The limit is held between 1 and 50, so 0 gives
  // 1 and 500 gives 50, while 2.5, "20" and true fall back to 10. With vms as the sole scope, an
  // unknown VM name is no error because no agent is asked.
  const Scopes scopeCases[] = {
      {R"({"query":"zzz","scopes":"VMs, Conversation_ID"})", {"conversation_id", "vms"}, 10},
      {R"({"query":"zzz","scopes":"vms,conversation_id","limit":0})", {"conversation_id", "vms"}, 1},
      {R"({"query":"zzz","scopes":[],"limit":500})", {"conversation_id", "conversation_text", "vms"}, 50},
      {R"({"query":"zzz","scopes":"","limit":2.5})", {"conversation_id", "conversation_text", "vms"}, 10},
      {R"({"query":"zzz","scopes":3,"limit":"20"})", {"conversation_id", "conversation_text", "vms"}, 10},
      {R"({"query":"zzz","scopes":["vms",3,"nope"],"limit":true})", {"vms"}, 10},
      {R"({"query":"zzz","scopes":["vms"],"vm_name":"nobody"})", {"vms"}, 10},
  };
  for (const auto& c : scopeCases) {
    SCOPED_TRACE(c.args);
    const auto answer = call(search(args(c.args), api, engine, log.sink()));
    std::vector<std::string> scopes;
    for (const auto& s : answer.at("scopes").as_array()) scopes.emplace_back(s.as_string());
    EXPECT_EQ(scopes, c.scopes);
    EXPECT_EQ(answer.at("limit").as_int64(), c.limit);
    EXPECT_EQ(answer.at("count").as_int64(), 0);
    EXPECT_FALSE(answer.as_object().contains("error")) << lastText;
    EXPECT_EQ(answer.at("empty_hint").as_string(), "no matches; try a different spelling or ask the user to clarify.");
  }
  const auto answer = call(search(args(R"({"query":"zzz","scopes":["vms",3,"nope"]})"), api, engine, log.sink()));
  // The number 3 is skipped without being listed as unknown; the text "nope" is listed, and the
  // valid scope is still searched.
  EXPECT_EQ(boost::json::serialize(answer.at("unknown_scopes")), R"(["nope"])");
  EXPECT_EQ(answer.at("note").as_string(), "unknown scopes ignored; valid: vms, conversation_text, conversation_id");
  // This key belongs to conversation_text and is left out when that scope was not requested.
  EXPECT_FALSE(answer.as_object().contains("searched_vms"));
}

TEST_F(VoiceSearchTool, AgentsOneAfterAnotherMergedAndOrdered) {
  // Swaps the VM list but keeps the conversations from SetUp, which is why "AB12zz" can still be
  // found below. The third VM points at a loopback port where the connection is expected to fail.
  setVMs({{.name = "dev-box", .tags = {"blue", "green"}},
          {.name = "prod"},
          {.name = "refusing", .agentURL = "http://127.0.0.1:1"}});
  // The control characters 2 and 3 mark the matched part of a snippet. In the second row they
  // enclose nothing, so once they are removed the snippet is empty and the slug has to stand in
  // for it.
  agentAnswers("dev-box",
               R"([{"conversation_id":"ab12cd","slug":"AB12 notes","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-03T00:00:00Z","archived":false,"search_snippet":"\u0002ab12\u0003 here"},)"
               R"({"conversation_id":"xxab12","slug":"about ab12","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z","archived":false,"working":true,"search_snippet":"\u0002\u0003"}])");
  agentAnswers("prod", "[]");
  const auto answer = call(search(args(R"({"query":" ab12+x ","limit":5})"), api, engine, log.sink()));
  // The "+" reaches the agent as itself, not as a space.
  const auto requests = server.requests();
  const auto asked = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
    return r.path == "/vm/dev-box/api/conversations/search";
  });
  ASSERT_NE(asked, requests.end());
  // The query is trimmed before it is sent, and the caller's limit of 5 is passed on to the agent.
  EXPECT_EQ(asked->queryItems(), (std::vector<std::pair<std::string, std::string>>{{"q", "ab12+x"}, {"limit", "5"}}));
  EXPECT_EQ(answer.at("query").as_string(), "ab12+x");
  EXPECT_EQ(boost::json::serialize(answer.at("searched_vms")), R"(["dev-box","prod"])");
  // One VM that cannot be reached is listed and logged, and the hits from the others are still
  // returned.
  EXPECT_EQ(boost::json::serialize(answer.at("failed_vms")), R"(["refusing"])");
  EXPECT_EQ(log.count("search", "server search failed for refusing: "), 1u);
  // The query with "+" matches no id or title, so both agent hits score 15: the newer first.
  EXPECT_EQ(hitKeys(answer), (std::vector<std::string>{"conversation:ab12cd", "conversation:xxab12"}));
  const auto& second = answer.at("hits").as_array()[1].as_object();
  EXPECT_EQ(second.at("matched_field").as_string(), "message_or_title");
  EXPECT_EQ(second.at("snippet").as_string(), "about ab12");
  EXPECT_EQ(second.at("score").to_number<double>(), 15);
  // The markers are gone and the text between them remains.
  EXPECT_EQ(answer.at("hits").as_array()[0].at("snippet").as_string(), "ab12 here");

  // A local id match of 50 replaces the agent hit of 25; a local 25 does not replace an agent 25.
  const auto merged = call(search(args(R"({"query":"ab12"})"), api, engine, log.sink()));
  // Two ids score 50, and "ab12cd" leads because it was updated later than "AB12zz" at 1000. Both
  // sources know "ab12cd" and "xxab12", yet each appears once, which makes three hits in total.
  EXPECT_EQ(hitKeys(merged), (std::vector<std::string>{"conversation:ab12cd", "conversation:AB12zz",
                                                       "conversation:xxab12"}));
  EXPECT_EQ(merged.at("hits").as_array()[0].at("matched_field").as_string(), "conversation_id");
  EXPECT_EQ(merged.at("hits").as_array()[2].at("matched_field").as_string(), "message_or_title");
  EXPECT_EQ(merged.at("count").as_int64(), 3);
}

TEST_F(VoiceSearchTool, AllAgentsFailing) {
  // Three failures of different kinds: a connection that cannot be made, a 500 and a 503. All
  // three count as failed, none as searched.
  setVMs({{.name = "a", .agentURL = "http://127.0.0.1:1"}, {.name = "b"}, {.name = "c"}});
  server.route("GET", "/vm/b/api/conversations/search", testsupport::HttpReply::json(500, "{}"));
  server.route("GET", "/vm/c/api/conversations/search", testsupport::HttpReply::json(503, "{}"));
  auto answer = call(search(args(R"({"query":"zzz","scopes":["conversation_text"]})"), api, engine, log.sink()));
  EXPECT_EQ(boost::json::serialize(answer.at("failed_vms")), R"(["a","b","c"])");
  EXPECT_EQ(boost::json::serialize(answer.at("searched_vms")), "[]");
  // When every targeted agent failed, the answer must not look like an ordinary search without
  // matches, so the error takes the place of the hint.
  EXPECT_EQ(answer.at("error").as_string(), "conversation_text search failed on all targeted VMs");
  EXPECT_FALSE(answer.as_object().contains("empty_hint"));

  // One agent that answers, even with no rows, is enough to make this a normal empty result,
  // although the other two still fail.
  agentAnswers("c", "[]");
  answer = call(search(args(R"({"query":"zzz","scopes":["conversation_text"]})"), api, engine, log.sink()));
  EXPECT_EQ(boost::json::serialize(answer.at("searched_vms")), R"(["c"])");
  EXPECT_TRUE(answer.as_object().contains("empty_hint"));

  // With no VMs nothing was searched, but nothing failed either, so the answer gives the hint and
  // not the error.
  setVMs({});
  answer = call(search(args(R"({"query":"zzz","scopes":["conversation_text"]})"), api, engine, log.sink()));
  EXPECT_EQ(boost::json::serialize(answer.at("searched_vms")), "[]");
  EXPECT_TRUE(answer.as_object().contains("empty_hint"));
}

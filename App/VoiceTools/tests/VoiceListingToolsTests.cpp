// list_vms and get_vm over a seeded cache file and a loopback service and agents.

#include <gtest/gtest.h>

#include "VoiceToolsTestSupport.h"

using namespace orvek;
using namespace orvek::VoiceToolHandlers;
using voicetest::ServiceVM;

namespace {

// Calls list_vms and get_vm and compares the names, ids and raw JSON they return with the seeded
// data. Each fixture fills the cache in SetUp, and the tools then try to refresh it from the
// loopback service before answering. Tests switch that service or an agent to failure to show that
// the cache still answers and that the log carries a warning. The helper here reduces an answer to
// the ordered names in one of its lists, so that order and membership are checked together.
std::vector<std::string> names(const boost::json::value& answer, const char* listKey, const char* nameKey) {
  std::vector<std::string> out;
  for (const auto& v : answer.at(listKey).as_array()) out.emplace_back(v.at(nameKey).as_string());
  return out;
}

// The seed is built for ties. By activity the order is Zeta 3000, beta and gamma 2000, alpha 1000,
// and quiet has no conversation and so no date. By unread count gamma leads with 5, alpha and beta
// share 2, and Zeta and quiet have none. Changing one number here shifts the expected lists of
// several cases.
class VoiceListVMs : public voicetest::VoiceToolsFixture {
 protected:
  void SetUp() override {
    setVMs({{.name = "alpha", .status = "Running", .tags = {"prod"}, .emoji = "🚀"},
            {.name = "Zeta", .status = "stopped", .agent = false},
            {.name = "beta", .status = "RUNNING"},
            {.name = "gamma", .status = "running"},
            {.name = "quiet", .status = "running"}});
    addConversation("alpha", "a1", 1000);
    addConversation("Zeta", "z1", 3000);
    addConversation("beta", "b1", 2000);
    addConversation("gamma", "g1", 2000);
    setUnread("alpha", 2);
    setUnread("beta", 2);
    setUnread("gamma", 5);
  }
};

}  // namespace

TEST_F(VoiceListVMs, SortsFiltersAndPages) {
  struct Case {
    const char* name;
    const char* args;
    std::vector<std::string> expected;
    std::int64_t total;
    const char* sortBy;
  };
  // Sort words match exactly: "Name" and the empty text are echoed in sort_by but order by
  // activity, while a number is replaced by the default word. In the unread case beta precedes
  // alpha at 2 unread because 2000 is newer than 1000. Negative limits and offsets act as 0.
  const Case cases[] = {
      {"defaults: newest activity, undated last", "{}", {"Zeta", "beta", "gamma", "alpha", "quiet"}, 5,
       "last_activity"},
      {"name by scalar values", R"({"sort_by":"name"})", {"Zeta", "alpha", "beta", "gamma", "quiet"}, 5, "name"},
      {"capital Name is unknown", R"({"sort_by":"Name"})", {"Zeta", "beta", "gamma", "alpha", "quiet"}, 5, "Name"},
      {"number sort_by", R"({"sort_by":3})", {"Zeta", "beta", "gamma", "alpha", "quiet"}, 5, "last_activity"},
      {"empty sort_by kept", R"({"sort_by":""})", {"Zeta", "beta", "gamma", "alpha", "quiet"}, 5, ""},
      {"unread, ties by activity", R"({"sort_by":"unread"})", {"gamma", "beta", "alpha", "Zeta", "quiet"}, 5,
       "unread"},
      {"status filter ignores case", R"({"filter_status":"RUNNING"})", {"beta", "gamma", "alpha", "quiet"}, 4,
       "last_activity"},
      {"empty filter keeps all", R"({"filter_status":""})", {"Zeta", "beta", "gamma", "alpha", "quiet"}, 5,
       "last_activity"},
      {"limit as text", R"({"limit":"2"})", {"Zeta", "beta"}, 5, "last_activity"},
      {"offset and limit", R"({"offset":1,"limit":2})", {"beta", "gamma"}, 5, "last_activity"},
      {"offset beyond total", R"({"offset":9})", {}, 5, "last_activity"},
      {"limit 0", R"({"limit":0})", {}, 5, "last_activity"},
      {"negative limit and offset", R"({"limit":-1,"offset":-4})", {}, 5, "last_activity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call(listVMs(args(c.args), engine, log.sink()));
    EXPECT_EQ(names(answer, "vms", "name"), c.expected);
    // The total is counted after the status filter but before paging, so offset 9 returns no names
    // and still reports 5, while the filter on running reports 4.
    EXPECT_EQ(answer.at("total").as_int64(), c.total);
    EXPECT_EQ(answer.at("sort_by").as_string(), c.sortBy);
  }
  // A refresh that succeeds leaves nothing in the log, across the whole table.
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(VoiceListVMs, VMObjects) {
  // Berlin is ahead of UTC, so a time formatted in the local zone would differ from the expected
  // text. Activity 1000 is 16 minutes 40 seconds after the epoch and must read 00:16:40Z.
  voicetest::ScopedTimeZone berlin("Europe/Berlin");
  const auto answer = call(listVMs(args(R"({"sort_by":"name","limit":100})"), engine, log.sink()));
  const auto& vms = answer.at("vms").as_array();
  ASSERT_EQ(vms.size(), 5u);
  // Index 1 is alpha, since the capital Z of Zeta sorts before lower case letters. The status
  // keeps its stored spelling "Running" even though filters ignore case.
  EXPECT_EQ(boost::json::serialize(vms[1]),
            R"({"emoji":"🚀","last_activity":"1970-01-01T00:16:40Z","name":"alpha","status":"Running","tags":["prod"],"unread_count":2})");
  // Without an emoji or a conversation those two keys are left out, while tags stays as an empty
  // array and unread_count as 0.
  EXPECT_EQ(boost::json::serialize(vms[4]), R"({"name":"quiet","status":"running","tags":[],"unread_count":0})");
  EXPECT_EQ(answer.at("limit").as_int64(), 100);
  EXPECT_EQ(answer.at("offset").as_int64(), 0);
  EXPECT_EQ(voicetest::keyOrder(answer).front(), "limit");
}

TEST_F(VoiceListVMs, FailedRefreshAnswersFromTheCache) {
  // The five VMs are already in the cache from SetUp, so the failed list call costs one warning
  // and not the answer.
  failVMList = true;
  const auto answer = call(listVMs(args("{}"), engine, log.sink()));
  EXPECT_EQ(answer.at("total").as_int64(), 5);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].provider, "sync");
  EXPECT_EQ(log.lines[0].level, VoiceLogLevel::warn);
  EXPECT_TRUE(log.lines[0].text.starts_with("refreshVMs: ")) << log.lines[0].text;
}

TEST_F(VoiceListVMs, EmptyCache) {
  // Replaces the five VMs of SetUp. The exact text also pins the defaults, limit 10 and offset 0,
  // and that an empty list is written as [] and not left out.
  setVMs({});
  EXPECT_EQ(run(listVMs(args("{}"), engine, log.sink())),
            R"({"limit":10,"offset":0,"sort_by":"last_activity","total":0,"vms":[]})");
}

namespace {

// One VM has an agent whose list differs from the cache by a single new conversation, and the
// other has no agent. Update and creation times run in opposite orders for "working" and "idle",
// so the two sort modes give different results.
class VoiceGetVM : public voicetest::VoiceToolsFixture {
 protected:
  void SetUp() override {
    setVMs({{.name = "box", .tags = {"a", "b"}}, {.name = "cold", .status = "starting", .agent = false}});
    // The agent lists a conversation the cache does not have yet besides the cached unarchived ones.
    auto wire = [](const char* id, const char* slug, const char* created, const char* updated, bool model) {
      // Builds one conversation row as the agent sends it. The flag adds a model key with empty
      // text, which is a different case from having no model key.
      return std::string(R"({"conversation_id":")") + id + R"(","user_initiated":true,"archived":false,"slug":")" +
             slug + R"(","created_at":")" + created + R"(","updated_at":")" + updated + "\"" +
             (model ? R"(,"model":"")" : "") + "}";
    };
    // The rows for "working" and "idle" repeat the cached times, so the refresh does not reorder
    // them: 00:15:00 is 900 seconds and 00:13:20 is 800. Only "fresh" is new, and its presence in
    // an answer proves that the refresh ran and was stored.
    server.route("GET", "/vm/box/api/conversations",
                 testsupport::HttpReply::json(
                     200, "[" + wire("fresh", "", "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z", false) + "," +
                              wire("working", "w", "1970-01-01T00:01:40Z", "1970-01-01T00:15:00Z", true) + "," +
                              wire("idle", "", "1970-01-01T00:15:50Z", "1970-01-01T00:13:20Z", false) + "]"));
    addConversation("box", "old-archived", 500, true, false, "arch");
    // Updated at 900 but created at 100, against 800 and 950 for "idle": newest update puts
    // "working" first, newest creation puts "idle" first.
    addConversation("box", "working", 900, false, true, "w", "", 100);
    addConversation("box", "idle", 800, false, false, "", std::nullopt, 950);
    addConversation("cold", "c1", 100);
  }
};

}  // namespace

TEST_F(VoiceGetVM, FiltersSortsAndLimits) {
  struct Case {
    const char* name;
    const char* args;
    std::vector<std::string> expected;
  };
  // Without an archived argument, archived conversations are hidden; empty text lifts that filter,
  // and "yes" and "no" are read as booleans. The sort word is case-sensitive, so "Created" falls
  // back to the update order.
  const Case cases[] = {
      {"defaults", R"({"name":"box"})", {"fresh", "working", "idle"}},
      {"archived only", R"({"name":"box","archived":"yes"})", {"old-archived"}},
      {"archived any via empty text", R"({"name":"box","archived":""})", {"fresh", "working", "idle", "old-archived"}},
      {"idle only", R"({"name":"box","working":"no"})", {"fresh", "idle"}},
      {"by created", R"({"name":"box","conversation_sort":"created"})", {"fresh", "idle", "working"}},
      {"Created is not created", R"({"name":"box","conversation_sort":"Created"})", {"fresh", "working", "idle"}},
      {"limit 1", R"({"name":"box","conversation_limit":1})", {"fresh"}},
      {"limit 0", R"({"name":"box","conversation_limit":0})", {}},
      {"negative limit", R"({"name":"box","conversation_limit":-3})", {}},
      {"limit above the catalogue", R"({"name":"box","conversation_limit":40,"archived":"any"})",
       {"fresh", "working", "idle", "old-archived"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call(getVM(args(c.args), engine, log.sink()));
    EXPECT_EQ(names(answer, "conversations", "conversation_id"), c.expected);
    EXPECT_EQ(answer.at("name").as_string(), "box");
  }
}

TEST_F(VoiceGetVM, AnswerAndErrors) {
  voicetest::ScopedTimeZone berlin("Europe/Berlin");
  auto answer = call(getVM(args(R"({"name":"box","conversation_limit":2})"), engine, log.sink()));
  // The key list runs through nested objects too, so the two conversations appear between
  // "conversations" and "name". "fresh" has neither model nor title: its slug is empty and its row
  // has no model key. "working" does show model although the value is empty text.
  EXPECT_EQ(voicetest::keyOrder(answer),
            (std::vector<std::string>{"conversations", "archived", "conversation_id", "created_at", "updated_at",
                                      "vm_name", "working", "archived", "conversation_id", "created_at", "model",
                                      "title", "updated_at", "vm_name", "working", "name", "status", "tags",
                                      "unread_count"}));
  EXPECT_EQ(answer.at("conversations").as_array()[0].at("updated_at").as_string(), "2026-01-02T00:00:00Z");
  EXPECT_EQ(boost::json::serialize(answer.at("tags")), R"(["a","b"])");
  EXPECT_FALSE(answer.as_object().contains("emoji"));

  // Taken after the successful call, so that the three bad names can be shown to cause no traffic:
  // the name is checked before anything is refreshed.
  const auto before = server.requests().size();
  for (const char* bad : {R"({})", R"({"name":""})", R"({"name":3})"}) {
    EXPECT_EQ(run(getVM(args(bad), engine, log.sink())), R"({"error":"missing 'name'"})");
  }
  EXPECT_EQ(server.requests().size(), before);  // no refresh
  // VM names are compared with case, so "Box" does not find "box".
  EXPECT_EQ(run(getVM(args(R"({"name":"Box"})"), engine, log.sink())), R"({"error":"no VM named 'Box'"})");

  // No agent URL: no conversation refresh, the cache answers.
  answer = call(getVM(args(R"({"name":"cold"})"), engine, log.sink()));
  EXPECT_EQ(names(answer, "conversations", "conversation_id"), (std::vector<std::string>{"c1"}));
  EXPECT_EQ(answer.at("status").as_string(), "starting");
  EXPECT_EQ(log.count("sync", "refreshConversationList("), 0u);
}

TEST_F(VoiceGetVM, FailedRefreshesAreWarnings) {
  // Both refreshes fail here, the VM list and the conversation list of "box". They are logged
  // separately, and the first failure does not stop the second from being tried.
  failVMList = true;
  server.route("GET", "/vm/box/api/conversations", testsupport::HttpReply::json(500, "{}"));
  const auto answer = call(getVM(args(R"({"name":"box"})"), engine, log.sink()));
  // The agent refused the list, so its new conversation is not there.
  EXPECT_EQ(names(answer, "conversations", "conversation_id"), (std::vector<std::string>{"working", "idle"}));
  EXPECT_EQ(log.count("sync", "refreshVMs: "), 1u);
  EXPECT_EQ(log.count("sync", "refreshConversationList(box): "), 1u);
}

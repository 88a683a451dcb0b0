// list_recent_conversations and list_attention_conversations over a seeded cache.

#include <gtest/gtest.h>

#include "VoiceToolsTestSupport.h"

using namespace orvek;
using namespace orvek::VoiceToolHandlers;

namespace {

// Turns an answer into "vm/conversation" strings in the answer's order, so one comparison checks
// both the selection and the sorting.
std::vector<std::string> ids(const boost::json::value& answer) {
  std::vector<std::string> out;
  for (const auto& c : answer.at("conversations").as_array()) {
    out.push_back(std::string(c.at("vm_name").as_string()) + "/" + std::string(c.at("conversation_id").as_string()));
  }
  return out;
}

// Seeds a cache in which each filter and ranking rule has a conversation that shows it.
class VoiceConversationLists : public voicetest::VoiceToolsFixture {
 protected:
  void SetUp() override {
    // C has no agent and "empty-url" has an empty agent URL, two ways of having nothing to ask for
    // conversations.
    setVMs({{.name = "A"}, {.name = "B"}, {.name = "C", .agent = false}, {.name = "D"}, {.name = "empty-url", .agentURL = ""}});
    // No agent answers a list here: every conversation refresh fails and the cache answers.
    addConversation("A", "a1", 100);
    // a2 is the working conversation and a3 the archived one. The 900 on a3 counts for sorting by
    // creation, where a3 comes first; by recency its 200 puts it between a2 and a1.
    addConversation("A", "a2", 300, false, true);
    addConversation("A", "a3", 200, true, false, std::nullopt, std::nullopt, 900);
    // Six conversations, b1 at 100 up to b6 at 600, are one more than the attention list takes
    // from a single VM.
    for (int i = 1; i <= 6; ++i) addConversation("B", "b" + std::to_string(i), 100.0 * i);
    addConversation("C", "c1", 50);
    addConversation("C", "c2", 60, true);
    addConversation("D", "d1", 70);
    // A and C tie on unread, so recency has to order them, and D is given no unread count.
    setUnread("A", 2);
    setUnread("B", 5);
    setUnread("C", 2);
  }
};

}  // namespace

TEST_F(VoiceConversationLists, RecentFiltersSortAndLimit) {
  struct Case {
    const char* args;
    std::vector<std::string> expected;
    const char* archived;
    const char* working;
  };
  // An explicit "archived" beats include_archived, but an unknown value such as "maybe" falls back
  // to it. include_archived counts only as a real boolean, not the string "true". sort_by is
  // case-sensitive, so "Created" sorts by recency. A limit may arrive as the string "2", and zero
  // or less gives an empty list.
  const Case cases[] = {
      {R"({"vm_name":"A"})", {"A/a2", "A/a1"}, "no", "any"},
      {R"({"vm_name":"A","include_archived":true})", {"A/a2", "A/a3", "A/a1"}, "any", "any"},
      {R"({"vm_name":"A","include_archived":1,"archived":"no"})", {"A/a2", "A/a1"}, "no", "any"},
      {R"({"vm_name":"A","include_archived":"true"})", {"A/a2", "A/a1"}, "no", "any"},
      {R"({"vm_name":"A","include_archived":true,"archived":"maybe"})", {"A/a2", "A/a3", "A/a1"}, "any", "any"},
      {R"({"vm_name":"A","archived":"any","sort_by":"created"})", {"A/a3", "A/a2", "A/a1"}, "any", "any"},
      {R"({"vm_name":"A","archived":"any","sort_by":"Created"})", {"A/a2", "A/a3", "A/a1"}, "any", "any"},
      {R"({"vm_name":"A","working":false})", {"A/a1"}, "no", "no"},
      {R"({"vm_name":"B","limit":"2"})", {"B/b6", "B/b5"}, "no", "any"},
      {R"({"vm_name":"B","limit":0})", {}, "no", "any"},
      {R"({"vm_name":"B","limit":-3})", {}, "no", "any"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call(listRecentConversations(args(c.args), engine, log.sink()));
    EXPECT_EQ(ids(answer), c.expected);
    EXPECT_EQ(answer.at("archived").as_string(), c.archived);
    EXPECT_EQ(answer.at("working").as_string(), c.working);
  }
  // An empty or non-string vm_name counts as missing.
  for (const char* bad : {R"({})", R"({"vm_name":""})", R"({"vm_name":4})"}) {
    EXPECT_EQ(run(listRecentConversations(args(bad), engine, log.sink())), R"({"error":"missing 'vm_name'"})");
  }
}

// Shows which refresh precedes the answer: the VM list when there is no agent URL to ask,
// otherwise that VM's conversation list.
TEST_F(VoiceConversationLists, RecentRefreshesByAgentURL) {
  // Requests for the VM list arrive at "/exec"; adding the comparison's bool counts them.
  const auto listRequests = [&] {
    std::size_t vmLists = 0;
    for (const auto& r : server.requests()) vmLists += r.path == "/exec";
    return vmLists;
  };
  auto before = listRequests();
  // An unknown VM is not an error for this tool: after one VM list refresh it answers an empty
  // list.
  EXPECT_EQ(run(listRecentConversations(args(R"({"vm_name":"nobody"})"), engine, log.sink())),
            R"({"archived":"no","conversations":[],"vm_name":"nobody","working":"any"})");
  EXPECT_EQ(listRequests(), before + 1);
  before = listRequests();
  call(listRecentConversations(args(R"({"vm_name":"empty-url"})"), engine, log.sink()));
  EXPECT_EQ(listRequests(), before + 1);
  // An empty agent URL is handled like an unknown VM, with no conversation refresh attempted.
  EXPECT_EQ(log.count("sync", "refreshConversationList("), 0u);
  before = listRequests();
  call(listRecentConversations(args(R"({"vm_name":"A"})"), engine, log.sink()));
  EXPECT_EQ(listRequests(), before);
  // The failed conversation refresh is logged once and the call still goes on to its answer.
  EXPECT_EQ(log.count("sync", "refreshConversationList(A): "), 1u);
}

TEST_F(VoiceConversationLists, AttentionRanking) {
  struct Case {
    const char* args;
    std::vector<std::string> expected;
  };
  // B leads with 5 unread but gives just its five newest, so b1 is missing even where A and C
  // follow. A and C, tied at 2, are ordered by recency: 300, 100, 50. D has no unread and is left
  // out. In the last case a2 drops out as working, while archived a3 and c2 join at 200 and 60.
  const Case cases[] = {
      {R"({})", {"B/b6", "B/b5", "B/b4", "B/b3", "B/b2", "A/a2", "A/a1", "C/c1"}},
      {R"({"limit":3})", {"B/b6", "B/b5", "B/b4"}},
      {R"({"limit":0})", {}},
      {R"({"working":"no","archived":"any"})", {"B/b6", "B/b5", "B/b4", "B/b3", "B/b2", "A/a3", "A/a1", "C/c2", "C/c1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call(listAttentionConversations(args(c.args), engine, log.sink()));
    EXPECT_EQ(ids(answer), c.expected);
    EXPECT_EQ(answer.at("note").as_string(),
              "Ranked by VM unread count then conversation recency. unread is tracked per-VM, not per-conversation, so "
              "multiple items may share a vm_unread_count.");
  }
  // With a limit of 6, B fills the first five places and A's newest takes the sixth, so the unread
  // count falls from 5 to 2 at index 5.
  const auto answer = call(listAttentionConversations(args(R"({"limit":6})"), engine, log.sink()));
  const auto& items = answer.at("conversations").as_array();
  EXPECT_EQ(items[0].at("vm_unread_count").as_int64(), 5);
  EXPECT_EQ(items[5].at("vm_unread_count").as_int64(), 2);
}

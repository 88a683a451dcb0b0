// start_conversation and send_message against loopback agents, with MCP app context notes.

#include <gtest/gtest.h>

#include "App/Conversation/McpAppContextCenter.h"
#include "VoiceToolsTestSupport.h"

using namespace orvek;
using namespace orvek::VoiceToolHandlers;

namespace {

// Drives startConversation and sendMessage end to end: arguments go in as JSON text, the call goes
// over HTTP to a loopback server, and both the request that arrived and the JSON answer are
// compared. The server's request list keeps growing through a test, so checks either count on from
// earlier calls or look at the last entry. Notes wait in the shared context center under a key of
// agent address and conversation, and sendMessage gets that center as an argument. Routes and
// notes therefore have to be in place before the call under test.
class VoiceConversationTools : public voicetest::VoiceToolsFixture {
 protected:
  void SetUp() override {
    // Each VM stands for one state: "box" and "other" are reachable, "cold" is still starting
    // without an agent, "blank" has the default status but an empty agent address, and "down" has
    // an address where the connection is expected to fail.
    setVMs({{.name = "box"}, {.name = "other"}, {.name = "cold", .status = "starting", .agent = false},
            {.name = "blank", .agentURL = ""}, {.name = "down", .agentURL = "http://127.0.0.1:1"}});
  }
  // The key includes the VM's agent address, so conversation "c1" on "box" and "c1" on "other"
  // hold separate notes.
  std::string key(const std::string& vm, const std::string& conversation) {
    return appContextConversationKey(agentURL(vm), conversation);
  }
  void addNote(const std::string& k, const std::string& source, const std::string& text) {
    notes.add(k, DrevanWire::McpAppContext{source, text});
  }
  std::vector<std::string> pendingSources(const std::string& k) {
    std::vector<std::string> out;
    for (const auto& n : notes.pending(k)) out.push_back(n.source);
    return out;
  }
  // Matches on the path alone, not the method, and keeps the order of arrival, so back() is the
  // latest request.
  std::vector<testsupport::RecordedRequest> requestsTo(const std::string& path) {
    std::vector<testsupport::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  McpAppContextCenter notes;
};

}  // namespace

TEST_F(VoiceConversationTools, StartConversation) {
  server.route("POST", "/vm/box/api/conversations/new",
               testsupport::HttpReply::json(200, R"({"status":"started","conversation_id":"c9"})"));
  // Empty "model" and "cwd" count as not given and are left out of the body, and the prompt
  // travels under the name "message".
  EXPECT_EQ(run(startConversation(args(R"({"vm_name":"box","prompt":"fix it","model":"","cwd":""})"), api, engine)),
            R"({"conversation_id":"c9","status":"started","vm_name":"box"})");
  auto sent = requestsTo("/vm/box/api/conversations/new");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"message":"fix it"})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer orvek_test_token");

  run(startConversation(args(R"({"vm_name":"box","prompt":"p","model":"m1","cwd":"/src"})"), api, engine));
  sent = requestsTo("/vm/box/api/conversations/new");
  // The list still holds the first call's request, so this second call is at index 1.
  ASSERT_EQ(sent.size(), 2u);
  const auto body = boost::json::parse(sent[1].body).as_object();
  EXPECT_EQ(body.at("model").as_string(), "m1");
  EXPECT_EQ(body.at("cwd").as_string(), "/src");

  // A success reply without a conversation id is not an error: the id comes back as an empty
  // string and the status is passed on.
  server.route("POST", "/vm/box/api/conversations/new", testsupport::HttpReply::json(200, R"({"status":"queued"})"));
  EXPECT_EQ(run(startConversation(args(R"({"vm_name":"box","prompt":"p"})"), api, engine)),
            R"({"conversation_id":"","status":"queued","vm_name":"box"})");

  struct Case {
    const char* args;
    const char* expected;
  };
  // An empty prompt is answered like an absent one. VM names are matched with case, so "Box" does
  // not find "box", and a VM that is known but not ready gets its own message with its status in
  // it.
  const Case cases[] = {
      {R"({"prompt":"p"})", R"({"error":"missing 'vm_name'"})"},
      {R"({"vm_name":"box","prompt":""})", R"({"error":"missing 'prompt'"})"},
      {R"({"vm_name":"Box","prompt":"p"})",
       R"({"error":"unknown VM 'Box'; call list_vms or refresh_vms to see the current set"})"},
      {R"({"vm_name":"cold","prompt":"p"})",
       R"({"error":"VM 'cold' is not ready yet (status=starting); it is likely still booting. Wait a few seconds, call refresh_vms, then retry."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(startConversation(args(c.args), api, engine)), c.expected) << c.args;

  server.route("POST", "/vm/box/api/conversations/new",
               testsupport::HttpReply::json(500, R"({"error":"disk full"})"));
  const auto failed = call(startConversation(args(R"({"vm_name":"box","prompt":"p"})"), api, engine));
  // The message joins the tool name, the HTTP status and the "error" text from the server's body;
  // the status is also given as a number.
  EXPECT_EQ(failed.at("error").as_string(), "start_conversation failed: HTTP 500: disk full");
  EXPECT_EQ(failed.at("http_status").as_int64(), 500);
}

TEST_F(VoiceConversationTools, SendMessageCarriesAndRestoresNotes) {
  const std::string path = "/vm/box/api/conversation/c1/chat";
  const std::string k = key("box", "c1");
  struct Case {
    const char* name;
    // nullopt makes the server reply without the header. A value lists accepted notes by
    // zero-based position, so "0" is the first note sent.
    std::optional<std::string> acceptedHeader;
    std::vector<std::string> pendingAfter;
  };
  const Case cases[] = {
      {"header lists the first", "0", {"app-b"}},
      {"no header", std::nullopt, {"app-a", "app-b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first round leaves "app-b" pending. Taking it here lets each round start from an empty
    // key, which the order in the expected body depends on.
    notes.take(k);
    addNote(k, "app-a", "first");
    addNote(k, "app-b", "second");
    // Same conversation id on another VM: this note must be neither sent nor removed. It is added
    // in both rounds, yet one entry is expected each time.
    addNote(key("other", "c1"), "app-x", "elsewhere");
    // The handler keeps its own copy of the header value, so it does not depend on the loop
    // variable after being handed to the server.
    server.route("POST", path, [accepted = c.acceptedHeader](const testsupport::RecordedRequest&) {
      auto reply = testsupport::HttpReply::json(200, R"({"status":"ok"})");
      if (accepted) reply.headers.emplace_back("X-Drevan-App-Context", *accepted);
      return reply;
    });
    const auto before = requestsTo(path).size();
    EXPECT_EQ(run(sendMessage(args(R"({"vm_name":"box","conversation_id":"c1","text":"go on"})"), api, engine, notes)),
              R"({"conversation_id":"c1","ok":true})");
    const auto sent = requestsTo(path);
    ASSERT_EQ(sent.size(), before + 1);
    // Both notes go out in the order they were added; the reply only decides which of them stay
    // pending.
    EXPECT_EQ(sent.back().body,
              R"({"message":"go on","app_context":[{"source":"app-a","text":"first"},{"source":"app-b","text":"second"}]})");
    // With "0" accepted only "app-b" is left. Without the header nothing counts as accepted, so
    // both are pending again in their old order.
    EXPECT_EQ(pendingSources(k), c.pendingAfter);
    EXPECT_EQ(pendingSources(key("other", "c1")), std::vector<std::string>{"app-x"});
  }

  notes.take(k);
  run(sendMessage(args(R"({"vm_name":"box","conversation_id":"c1","text":"plain"})"), api, engine, notes));
  // With no notes pending, "app_context" is absent rather than an empty array.
  EXPECT_EQ(requestsTo(path).back().body, R"({"message":"plain"})");
}

TEST_F(VoiceConversationTools, SendMessageFailures) {
  struct Case {
    const char* args;
    const char* expected;
  };
  // The "blank" row shows that a running status is not enough: without an agent address the VM is
  // still reported as not ready.
  const Case cases[] = {
      {R"({"conversation_id":"c1","text":"t"})", R"({"error":"missing 'vm_name'"})"},
      {R"({"vm_name":"box","text":"t"})", R"({"error":"missing 'conversation_id'"})"},
      {R"({"vm_name":"box","conversation_id":"c1","text":""})", R"({"error":"missing 'text'"})"},
      {R"({"vm_name":"blank","conversation_id":"c1","text":"t"})",
       R"({"error":"VM 'blank' is not ready yet (status=running); it is likely still booting. Wait a few seconds, call refresh_vms, then retry."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(sendMessage(args(c.args), api, engine, notes)), c.expected) << c.args;

  // A transport failure keeps both notes.
  const std::string downKey = appContextConversationKey("http://127.0.0.1:1", "c1");
  // The key is built from the same address that "down" has in SetUp; the two must stay equal or
  // the check below would look at unrelated notes.
  addNote(downKey, "app-a", "first");
  addNote(downKey, "app-b", "second");
  const auto failed = call(sendMessage(args(R"({"vm_name":"down","conversation_id":"c1","text":"t"})"), api, engine, notes));
  // Only the prefix is compared, because the rest is the transport's own error text.
  EXPECT_TRUE(failed.at("error").as_string().starts_with("send_message failed: ")) << lastText;
  EXPECT_EQ(notes.pending(downKey).size(), 2u);

  // A refusal with a trace id.
  server.route("POST", "/vm/box/api/conversation/c1/chat", [](const testsupport::RecordedRequest&) {
    auto reply = testsupport::HttpReply::json(403, R"({"error":"not yours"})");
    reply.headers.emplace_back("X-Trace-Id", "trace-7");
    return reply;
  });
  const auto refused = call(sendMessage(args(R"({"vm_name":"box","conversation_id":"c1","text":"t"})"), api, engine, notes));
  EXPECT_EQ(refused.at("error").as_string(), "send_message failed: HTTP 403: not yours");
  EXPECT_EQ(refused.at("http_status").as_int64(), 403);
  EXPECT_EQ(refused.at("request_method").as_string(), "POST");
  EXPECT_TRUE(refused.at("request_url").as_string().ends_with("/vm/box/api/conversation/c1/chat"));
  // The complete set of keys is fixed here, in sorted order, so a new diagnostic field in the
  // failure answer has to be added to this list.
  EXPECT_EQ(voicetest::keyOrder(refused),
            (std::vector<std::string>{"body", "error", "http_status", "request_method", "request_url", "server_message",
                                      "trace_id"}));
  EXPECT_EQ(refused.at("trace_id").as_string(), "trace-7");

  // The id is one path segment: "../x" stays inside the conversation path.
  server.route("POST", "/vm/box/api/conversation/..%2Fx/chat", testsupport::HttpReply::json(200, R"({"status":"ok"})"));
  // The slash is escaped as %2F in the request path while the dots stay, and the answer repeats
  // the id as it was given.
  EXPECT_EQ(run(sendMessage(args(R"({"vm_name":"box","conversation_id":"../x","text":"t"})"), api, engine, notes)),
            R"({"conversation_id":"../x","ok":true})");
  EXPECT_EQ(requestsTo("/vm/box/api/conversation/..%2Fx/chat").size(), 1u);
}

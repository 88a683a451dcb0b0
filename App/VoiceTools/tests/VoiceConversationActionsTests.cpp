// Archive, unarchive and rename against the loopback agents with the cache's flag and list refresh, and the
// feedback note's support request.

#include <gtest/gtest.h>

#include "VoiceToolsTestSupport.h"

using namespace orvek;
using namespace orvek::VoiceToolHandlers;

namespace {

// Gives the tests "box" with the cached conversation c1, and "blank", which is still starting and
// has no agent URL.
class VoiceConversationActions : public voicetest::VoiceToolsFixture {
 protected:
  void SetUp() override {
    setVMs({{.name = "box"}, {.name = "blank", .status = "starting", .agentURL = ""}});
    addConversation("box", "c1", 1740837909);
  }
  // Matches the whole path, so a request to ".../conversations/archived" does not count as one to
  // ".../conversations".
  std::vector<testsupport::RecordedRequest> requestsTo(const std::string& path) {
    std::vector<testsupport::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  // Asks the client's stored state, not the agent, whether the conversation is archived; this is
  // how the tests see what setArchived wrote.
  bool cachedArchived(const std::string& id) {
    const auto archived = run(client->archivedConversationIDs({id}));
    return archived.contains(id);
  }
};

// One call's JSON arguments and the exact answer text expected for it.
struct ActionCase {
  const char* arguments;
  const char* answer;
};

}  // namespace

// The flag is read right after each answer, with no list refresh in between, so the tool itself
// must have written it. The conversation starts unarchived, goes to archived and back, and then
// meets failures.
TEST_F(VoiceConversationActions, ArchiveWritesTheCachedFlagBeforeAnswering) {
  server.route("POST", "/vm/box/api/conversation/c1/archive", testsupport::HttpReply::json(200, "{}"));
  server.route("POST", "/vm/box/api/conversation/c1/unarchive", testsupport::HttpReply::json(200, "{}"));
  EXPECT_FALSE(cachedArchived("c1"));
  EXPECT_EQ(run(setArchived(args(R"({"vm_name":"box","conversation_id":"c1"})"), api, engine, true)),
            R"({"archived":true,"conversation_id":"c1","ok":true})");
  EXPECT_TRUE(cachedArchived("c1"));
  EXPECT_EQ(run(setArchived(args(R"({"vm_name":"box","conversation_id":"c1"})"), api, engine, false)),
            R"({"archived":false,"conversation_id":"c1","ok":true})");
  EXPECT_FALSE(cachedArchived("c1"));

  // A conversation_id of the wrong type, the number 12, is treated like a missing one. The two VM
  // errors tell the model what to do next: look at the current set, or wait and retry.
  const ActionCase refused[] = {
      {R"({"conversation_id":"c1"})", R"({"error":"missing 'vm_name'"})"},
      {R"({"vm_name":"box","conversation_id":12})", R"({"error":"missing 'conversation_id'"})"},
      {R"({"vm_name":"nobody","conversation_id":"c1"})",
       R"({"error":"unknown VM 'nobody'; call list_vms or refresh_vms to see the current set"})"},
      {R"({"vm_name":"blank","conversation_id":"c1"})",
       R"x({"error":"VM 'blank' is not ready yet (status=starting); it is likely still booting. Wait a few )x"
       R"x(seconds, call refresh_vms, then retry."})x"},
  };
  // Refused calls must not reach the network: the request count stays the same across all four,
  // even for the unknown VM, which does not trigger a VM list refresh.
  const auto before = server.requests().size();
  for (const auto& c : refused) {
    EXPECT_EQ(run(setArchived(args(c.arguments), api, engine, false)), c.answer) << c.arguments;
  }
  EXPECT_EQ(server.requests().size(), before);

  // The flag was false before this call and must still be false after the 500, so the cache
  // changes only when the agent has accepted the request. Writing the flag first would leave the
  // cache disagreeing with the agent.
  server.route("POST", "/vm/box/api/conversation/c1/archive", testsupport::HttpReply::json(500, "{}"));
  EXPECT_EQ(run(setArchived(args(R"({"vm_name":"box","conversation_id":"c1"})"), api, engine, true)),
            jsonText(errorJSON("archive failed: " + DrevanKit::APIError::badStatus(500).errorDescription())));
  EXPECT_FALSE(cachedArchived("c1"));
  // The error prefix follows the direction: "unarchive failed" here, "archive failed" above.
  server.route("POST", "/vm/box/api/conversation/c1/unarchive", testsupport::HttpReply::json(404, "{}"));
  const auto failed = call(setArchived(args(R"({"vm_name":"box","conversation_id":"c1"})"), api, engine, false));
  EXPECT_TRUE(failed.at("error").as_string().starts_with("unarchive failed: ")) << lastText;
}

// Follows one rename from the raw title to the refreshed list, then the fallbacks: no slug in the
// reply, a failed refresh, an agent without the endpoint, other errors and bad arguments.
TEST_F(VoiceConversationActions, RenameSendsTheTrimmedTitleAndRefreshesTheList) {
  const std::string path = "/vm/box/api/conversation/c1/rename";
  server.route("POST", path, testsupport::HttpReply::json(200, R"({"slug":"fix-login"})"));
  // With the list routes answering, the refresh after the rename has no failure to log, which the
  // zero count of "sync" lines below relies on.
  server.route("GET", "/vm/box/api/conversations", testsupport::HttpReply::json(200, "[]"));
  server.route("GET", "/vm/box/api/conversations/archived", testsupport::HttpReply::json(200, "[]"));
  // The title is trimmed at both ends, the newline included, and the answer keeps the two names
  // apart: requested_title is what was sent, new_slug what the agent made of it.
  EXPECT_EQ(run(renameConversation(args(R"({"vm_name":"box","conversation_id":"c1","title":"  Fix login \n"})"), api,
                                   engine, log.sink())),
            R"({"conversation_id":"c1","new_slug":"fix-login","ok":true,"requested_title":"Fix login",)"
            R"("vm_name":"box"})");
  const auto sent = requestsTo(path);
  ASSERT_EQ(sent.size(), 1u);
  // The bodies are compared as parsed JSON, so spacing does not matter. The title travels under
  // the key "slug".
  EXPECT_EQ(boost::json::parse(sent[0].body), boost::json::parse(R"({"slug":"Fix login"})"));
  // One successful rename must cause exactly one request for the conversation list.
  EXPECT_EQ(requestsTo("/vm/box/api/conversations").size(), 1u);
  EXPECT_EQ(log.count("sync", ""), 0u) << (log.lines.empty() ? "" : log.lines[0].text);

  // The agent names no slug: the title sent stands; a failed list refresh is logged, not reported.
  server.route("POST", path, testsupport::HttpReply::json(200, "{}"));
  server.route("GET", "/vm/box/api/conversations", testsupport::HttpReply::json(500, "{}"));
  EXPECT_EQ(call(renameConversation(args(R"({"vm_name":"box","conversation_id":"c1","title":"x"})"), api, engine,
                                    log.sink())).at("new_slug"),
            "x");
  EXPECT_EQ(log.count("sync", "refreshConversationList(box): "), 1u) << lastText;

  // Both statuses are read as an agent that does not know the rename endpoint. The answer adds
  // drevan_too_old and points to the upgrade tool, so the model has something to offer instead of
  // a bare failure.
  for (int status : {404, 405}) {
    server.route("POST", path, testsupport::HttpReply::json(status, "{}"));
    EXPECT_EQ(run(renameConversation(args(R"({"vm_name":"box","conversation_id":"c1","title":"x"})"), api, engine,
                                     log.sink())),
              R"({"drevan_too_old":true,"error":"drevan on 'box' is too old to support conversation rename; user can )"
              R"(upgrade drevan (offer the upgrade_drevan tool) and try again","vm_name":"box"})")
        << status;
  }
  // Any old error must not be mistaken for an outdated agent: a 500 gives the plain "rename
  // failed" text.
  server.route("POST", path, testsupport::HttpReply::json(500, "{}"));
  EXPECT_EQ(run(renameConversation(args(R"({"vm_name":"box","conversation_id":"c1","title":"x"})"), api, engine,
                                   log.sink())),
            jsonText(errorJSON("rename failed: " + DrevanKit::APIError::badStatus(500).errorDescription())));

  // A title of spaces is refused like a missing one, since trimming leaves nothing. The VM errors
  // are worded more briefly here than in setArchived, so the two sets of expected texts cannot be
  // shared.
  const ActionCase refused[] = {
      {R"({"conversation_id":"c1","title":"x"})", R"({"error":"missing 'vm_name'"})"},
      {R"({"vm_name":"box","title":"x"})", R"({"error":"missing 'conversation_id'"})"},
      {R"({"vm_name":"box","conversation_id":"c1","title":"   "})", R"({"error":"missing or empty 'title'"})"},
      {R"({"vm_name":"box","conversation_id":"c1"})", R"({"error":"missing or empty 'title'"})"},
      {R"({"vm_name":"nobody","conversation_id":"c1","title":"x"})", R"({"error":"unknown VM 'nobody'"})"},
      {R"({"vm_name":"blank","conversation_id":"c1","title":"x"})",
       R"x({"error":"VM 'blank' has no drevan URL (not running?)"})x"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(run(renameConversation(args(c.arguments), api, engine, log.sink())), c.answer) << c.arguments;
  }
}

// The translation sentence appears only when a language is given and it is not English. "ENGLISH"
// shows that the comparison ignores case, and the empty string stands for no language given.
TEST_F(VoiceConversationActions, FeedbackBodyNamesATranslation) {
  const std::string header = "Submitted via the Orvek iOS app's voice mode.";
  EXPECT_EQ(feedbackBody("It crashed.", ""), header + "\n\nIt crashed.\n");
  EXPECT_EQ(feedbackBody("It crashed.", "ENGLISH"), header + "\n\nIt crashed.\n");
  EXPECT_EQ(feedbackBody("It crashed.", "Spanish"),
            header + " The user dictated this in Spanish; the body below has been translated to English by the voice "
                     "agent.\n\nIt crashed.\n");
}

// Covers the cleaning of the arguments, the form that is sent, and the service's refusal text.
TEST_F(VoiceConversationActions, FeedbackIsSentAsASupportRequest) {
  server.route("POST", "/api/profile/support", testsupport::HttpReply::json(200, "{}"));
  // All three values need trimming: the note becomes "Love it.", the language becomes english and
  // so adds no translation sentence, and the blank subject falls back to "Voice feedback".
  EXPECT_EQ(run(provideFeedback(args(R"({"note":"  Love it. ","original_language":" english ","subject":" "})"), api)),
            R"({"ok":true,"subject":"Voice feedback"})");
  EXPECT_EQ(run(provideFeedback(args(R"({"note":"Bug","original_language":"Tamil","subject":" Crash "})"), api)),
            R"({"ok":true,"subject":"Crash"})");
  const auto sent = requestsTo("/api/profile/support");
  ASSERT_EQ(sent.size(), 2u);
  // In a multipart body a blank line comes before a part's value and a line break follows it, so
  // this match pins the complete subject and not just a piece of it.
  EXPECT_NE(sent[0].body.find("\r\n\r\nVoice feedback\r\n"), std::string::npos) << sent[0].body;
  // The note follows the header sentence directly, which leaves no room for a translation
  // sentence; the plain \n breaks also show that the text is sent unchanged.
  EXPECT_NE(sent[0].body.find("voice mode.\n\nLove it.\n"), std::string::npos) << sent[0].body;
  EXPECT_EQ(sent[0].body.find("dictated"), std::string::npos);
  EXPECT_NE(sent[1].body.find("The user dictated this in Tamil;"), std::string::npos) << sent[1].body;
  // The test checks just the start of the header, because a multipart content type also carries a
  // boundary.
  EXPECT_TRUE(sent[1].header("Content-Type").value_or("").starts_with("multipart/form-data"));

  // A missing note, one of nothing but whitespace and one of the wrong type all get the same
  // answer.
  for (const char* arguments : {R"({})", R"({"note":"  \n"})", R"({"note":["x"]})"}) {
    EXPECT_EQ(run(provideFeedback(args(arguments), api)), R"({"error":"missing or empty 'note'"})") << arguments;
  }
  // The refusal is plain text, not JSON, and still has to reach the user word for word.
  server.route("POST", "/api/profile/support", testsupport::HttpReply::text(400, "Too many requests"));
  EXPECT_EQ(run(provideFeedback(args(R"({"note":"x"})"), api)), R"({"error":"send failed: Too many requests"})");
}

// list_models, distill_conversation and create_vm against a loopback service and agents.

#include <gtest/gtest.h>

#include "VoiceToolsTestSupport.h"

using namespace orvek;
using namespace orvek::VoiceToolHandlers;

namespace {

// Gives the tests one VM with an agent, "box", and one that is still starting and has an empty
// agent URL, "blank", for the not-ready answers.
class VoiceAgentTools : public voicetest::VoiceToolsFixture {
 protected:
  void SetUp() override {
    setVMs({{.name = "box"}, {.name = "blank", .status = "starting", .agentURL = ""}});
  }
  // Copies the recorded requests whose path matches exactly, in recorded order. The server's
  // record spans the whole test, so callers look at back() or compare counts to single out a later
  // call.
  std::vector<testsupport::RecordedRequest> requestsTo(const std::string& path) {
    std::vector<testsupport::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
};

}  // namespace

// Covers which models are offered, the argument and VM errors, and a failing agent.
TEST_F(VoiceAgentTools, ListModels) {
  // Model b is not ready and must be dropped. Model c has an empty display_name and no source, so
  // its entry shrinks to id and ready.
  server.route("GET", "/vm/box/api/models",
               testsupport::HttpReply::json(200, R"([{"id":"a","display_name":"Model A","source":"builtin","ready":true},)"
                                                 R"({"id":"b","ready":false},{"id":"c","display_name":"","ready":true}])"));
  EXPECT_EQ(run(listModels(args(R"({"vm_name":"box"})"), api, engine)),
            R"({"models":[{"display_name":"Model A","id":"a","ready":true,"source":"builtin"},{"id":"c","ready":true}]})");
  struct Case {
    const char* args;
    const char* expected;
  };
  // A missing name, an unknown VM and a VM without an agent URL each have their own message, so
  // the model can tell whether to ask, refresh or wait.
  const Case cases[] = {
      {R"({})", R"({"error":"missing 'vm_name'"})"},
      {R"({"vm_name":"nobody"})", R"({"error":"unknown VM 'nobody'; call list_vms or refresh_vms to see the current set"})"},
      {R"({"vm_name":"blank"})", R"x({"error":"VM 'blank' is not ready yet (status=starting)"})x"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(listModels(args(c.args), api, engine)), c.expected) << c.args;

  // Having no ready model is a normal answer with an empty list, not an error.
  server.route("GET", "/vm/box/api/models", testsupport::HttpReply::json(200, R"([{"id":"b","ready":false}])"));
  EXPECT_EQ(run(listModels(args(R"({"vm_name":"box"})"), api, engine)), R"({"models":[]})");
  server.route("GET", "/vm/box/api/models", testsupport::HttpReply::json(502, "{}"));
  const auto failed = call(listModels(args(R"({"vm_name":"box"})"), api, engine));
  EXPECT_TRUE(failed.at("error").as_string().starts_with("list_models failed: ")) << lastText;
  // A failure answer holds the error alone, with no "models" member beside it.
  EXPECT_EQ(failed.as_object().size(), 1u);
}

// Covers what is sent to the agent, which parts of its reply reach the answer, and how failures
// are worded.
TEST_F(VoiceAgentTools, DistillConversation) {
  const std::string path = "/vm/box/api/conversations/distill-new-generation";
  // The reply names another conversation on purpose: the answer must repeat the id that was asked
  // for, while status and current_generation come from the reply.
  server.route("POST", path,
               testsupport::HttpReply::json(200, R"({"status":"started","conversation_id":"other","current_generation":3})"));
  // A single space counts as a conversation id and is passed on untrimmed. The empty model counts
  // as not given.
  EXPECT_EQ(run(distillConversation(args(R"({"vm_name":"box","conversation_id":" ","model":""})"), api, engine)),
            R"({"conversation_id":" ","current_generation":3,"note":"Distillation kicked off. The same conversation row )"
            R"(is reused; previous messages remain visible but no longer ship to the LLM. The new generation seeds )"
            R"(itself from a summary.","ok":true,"status":"started","vm_name":"box"})");
  auto sent = requestsTo(path);
  ASSERT_EQ(sent.size(), 1u);
  // The body is compared as exact text, which also proves that neither "model" nor "cwd" is sent
  // when it has no value.
  EXPECT_EQ(sent[0].body, R"({"source_conversation_id":" ","method":"default","instructions":""})");

  run(distillConversation(args(R"({"vm_name":"box","conversation_id":"c1","model":"m","cwd":"/w"})"), api, engine));
  sent = requestsTo(path);
  EXPECT_EQ(boost::json::parse(sent.back().body).at("model").as_string(), "m");
  EXPECT_EQ(boost::json::parse(sent.back().body).at("cwd").as_string(), "/w");

  struct Case {
    const char* args;
    const char* expected;
  };
  // The order of the checks shows here: vm_name first, then conversation_id, then the VM's state.
  const Case cases[] = {
      {R"({"conversation_id":"c1"})", R"({"error":"missing 'vm_name'"})"},
      {R"({"vm_name":"box"})", R"({"error":"missing 'conversation_id'"})"},
      {R"({"vm_name":"blank","conversation_id":"c1"})", R"x({"error":"VM 'blank' is not ready yet (status=starting)"})x"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(distillConversation(args(c.args), api, engine)), c.expected) << c.args;

  // The agent's own "boom" does not reach the answer; the text is the status error's description.
  server.route("POST", path, testsupport::HttpReply::json(500, R"({"error":"boom"})"));
  EXPECT_EQ(run(distillConversation(args(R"({"vm_name":"box","conversation_id":"c1"})"), api, engine)),
            jsonText(errorJSON("distill_conversation failed: " + DrevanKit::APIError::badStatus(500).errorDescription())));
  // This reply has status 200 but lacks current_generation, unlike the first one. The call must
  // fail instead of answering with a made-up generation.
  server.route("POST", path, testsupport::HttpReply::json(200, R"({"status":"started","conversation_id":"c1"})"));
  const auto undecodable = call(distillConversation(args(R"({"vm_name":"box","conversation_id":"c1"})"), api, engine));
  EXPECT_TRUE(undecodable.at("error").as_string().starts_with("distill_conversation failed: ")) << lastText;
}

// Walks create_vm through its two requests: the hostname check, which can refuse, then the
// creation, followed by a VM list refresh that decides between "running" and "creating".
TEST_F(VoiceAgentTools, CreateVM) {
  struct Check {
    const char* reply;
    const char* expected;
  };
  // Validity is judged before availability: the first name is neither valid nor available and is
  // called not valid. A reply without a message gives an empty detail, not a missing one.
  const Check refusals[] = {
      {R"({"valid":false,"available":false,"message":"letters only"})",
       R"({"detail":"letters only","error":"hostname 'new box' is not valid"})"},
      {R"({"valid":false,"available":true})", R"({"detail":"","error":"hostname 'new box' is not valid"})"},
      {R"({"valid":true,"available":false,"message":"in use"})", R"({"detail":"in use","error":"hostname 'new box' is taken"})"},
  };
  for (const auto& c : refusals) {
    server.route("POST", "/check-hostname", testsupport::HttpReply::json(200, c.reply));
    EXPECT_EQ(run(createVM(args(R"({"hostname":"new box"})"), api, engine, log.sink())), c.expected);
  }
  // A refused hostname must stop the call before anything is created.
  EXPECT_TRUE(requestsTo("/create-vm").empty());
  // The count is taken first because the refusals above have already made hostname checks; an
  // empty hostname must add none.
  const auto checks = requestsTo("/check-hostname").size();
  EXPECT_EQ(run(createVM(args(R"({"hostname":""})"), api, engine, log.sink())), R"({"error":"missing 'hostname'"})");
  EXPECT_EQ(requestsTo("/check-hostname").size(), checks);

  server.route("POST", "/check-hostname", testsupport::HttpReply::json(200, R"({"valid":true,"available":true})"));
  // The service answers a creation with a redirect to the new VM's page, so a 303 has to be taken
  // as success.
  server.route("POST", "/create-vm", [this](const testsupport::RecordedRequest& r) {
    testsupport::HttpReply reply = testsupport::HttpReply::text(303, "");
    reply.headers.emplace_back("Location", server.baseUrl() + "/vm/newbox");
    return reply;
  });
  // Created, listed with an agent: ready.
  {
    // The list is changed under the fixture's mutex, and the inner scope releases it before
    // createVM runs and asks the server for that list.
    std::lock_guard lock(mutex);
    serviceVMs.push_back({.name = "newbox"});
  }
  EXPECT_EQ(run(createVM(args(R"({"hostname":"newbox","tags":["dev","gpu"]})"), api, engine, log.sink())),
            R"({"hostname":"newbox","note":"VM is up; you can start_conversation on it now.","ok":true,)"
            R"("ready_for_conversations":true,"status":"running"})");
  const auto created = requestsTo("/create-vm");
  ASSERT_EQ(created.size(), 1u);
  // Both elements of the tags array must reach the creation request.
  EXPECT_NE(created[0].body.find("dev"), std::string::npos);
  EXPECT_NE(created[0].body.find("gpu"), std::string::npos);

  // Created while the refresh fails: no row yet, still booting, one warning.
  failVMList = true;
  // "later" is absent from the service's list and the refresh fails as well, yet the VM was
  // created, so the answer is "creating" and not an error. Its tags are a plain string instead of
  // an array.
  const auto booting = call(createVM(args(R"({"hostname":"later","tags":"dev","prompt":"hi"})"), api, engine, log.sink()));
  EXPECT_EQ(booting.at("status").as_string(), "creating");
  EXPECT_FALSE(booting.at("ready_for_conversations").as_bool());
  EXPECT_TRUE(booting.at("note").as_string().starts_with("VM is still booting"));
  // The log covers the whole test, so a count of one also shows that the successful creation above
  // logged no refresh failure.
  EXPECT_EQ(log.count("sync", "refreshVMs: "), 1u);
  // Tags that are not an array are left out of the request without failing the call; back() is the
  // creation of "later".
  EXPECT_EQ(requestsTo("/create-vm").back().body.find("dev"), std::string::npos);

  // For this 400 the service's own message is passed on, so that the user can hear the reason.
  server.route("POST", "/create-vm", testsupport::HttpReply::json(400, R"({"error":"VM limit reached"})"));
  EXPECT_EQ(run(createVM(args(R"({"hostname":"third"})"), api, engine, log.sink())),
            R"({"error":"create_vm failed: VM limit reached"})");
  // A hostname check that fails outright is reported under create_vm's name, not treated as a
  // refusal of the hostname.
  server.route("POST", "/check-hostname", testsupport::HttpReply::json(500, "{}"));
  const auto checkFailed = call(createVM(args(R"({"hostname":"fourth"})"), api, engine, log.sink()));
  EXPECT_TRUE(checkFailed.at("error").as_string().starts_with("create_vm failed: ")) << lastText;
}

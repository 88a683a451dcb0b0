// The loopback agent server and the model fixture of the conversation model's tests.

#include "ConversationAgentServer.h"

#include <algorithm>
#include <chrono>

#include <QtCore/QUrlQuery>

#include "DrevanKit/Store.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/VM.h"

using namespace orvek;

namespace convtest {

// Pastes its arguments into the JSON unescaped, so each must already be valid inside a JSON
// string. Each message carries the same kWireDate, so only the sequence number tells one from
// another in time.
std::string messageJSON(const std::string& id, const std::string& conversationID, std::int64_t seq,
                        const std::string& text, const std::string& type) {
  return R"({"message_id":")" + id + R"(","conversation_id":")" + conversationID + R"(","sequence_id":)" +
         std::to_string(seq) + R"(,"type":")" + type + R"(","user_data":")" + text + R"(","created_at":")" +
         kWireDate + R"("})";
}

// The extra text lands right after the archived field, so it must be empty or start with a comma,
// as in ,"slug":"docs".
std::string conversationJSON(const std::string& id, const std::string& extra) {
  return R"({"conversation_id":")" + id + R"(","user_initiated":true,"created_at":")" + kWireDate +
         R"(","updated_at":")" + kWireDate + R"(","archived":false)" + extra + "}";
}

ConversationAgentServer::ConversationAgentServer() {
  // The handler captures this and runs for as long as server_ takes requests, so the object must
  // stay at its address once built.
  server_.setFallback([this](const testsupport::RecordedRequest& r) { return answer(r); });
}

// Each message is decoded only to learn its sequence number. The JSON itself is stored as given,
// so a reply repeats the test's own text. An empty list still creates the conversation, which then
// answers 200 with no messages instead of 404.
void ConversationAgentServer::addMessages(const std::string& conversationID, const std::vector<std::string>& messages) {
  std::lock_guard lock(mutex_);
  auto& conversation = conversations_[conversationID];
  for (const auto& m : messages) {
    auto decoded = DrevanWire::APIWireDecoding::decode<DrevanWire::DrevanMessage>(m);
    conversation.messages.emplace_back(decoded.sequenceID, m);
  }
}

// Like addMessages, this creates an unknown conversation through operator[], so a test may set the
// flag before it adds messages.
void ConversationAgentServer::setWorking(const std::string& conversationID, bool working) {
  std::lock_guard lock(mutex_);
  conversations_[conversationID].working = working;
}

// The status applies to one fetch: conversationReply clears it as it answers, and the fetch after
// that gets the normal reply.
void ConversationAgentServer::failNextFetch(const std::string& conversationID, int status) {
  std::lock_guard lock(mutex_);
  conversations_[conversationID].failNext = status;
}

testsupport::HttpReply ConversationAgentServer::answer(const testsupport::RecordedRequest& request) {
  const std::string prefix = "/api/conversation/";
  // Matches GET /api/conversation/<id> only. The prefix ends in a slash, so /api/conversations
  // does not match, and a further slash, as in /api/conversation/c1/rename, sends the request to
  // the 404 below.
  if (request.method == "GET" && request.path.rfind(prefix, 0) == 0 &&
      request.path.find('/', prefix.size()) == std::string::npos) {
    std::optional<std::int64_t> after;
    for (const auto& [name, value] : request.queryItems()) {
      // The value must be a number, since std::stoll throws on other text. Without this parameter
      // after stays empty and the whole conversation is sent.
      if (name == "last_sequence_id") after = std::stoll(value);
    }
    return conversationReply(request.path.substr(prefix.size()), after);
  }
  return testsupport::HttpReply::text(404, "no route");
}

testsupport::HttpReply ConversationAgentServer::conversationReply(const std::string& id,
                                                                  std::optional<std::int64_t> after) {
  // Held until the reply is built, so messages, working flag and scripted failure come from one
  // moment even if a test changes them meanwhile.
  std::lock_guard lock(mutex_);
  auto it = conversations_.find(id);
  if (it == conversations_.end()) return testsupport::HttpReply::json(404, R"({"error":"not found"})");
  if (it->second.failNext) {
    // The status is copied out before reset() empties the optional.
    int status = *it->second.failNext;
    it->second.failNext.reset();
    return testsupport::HttpReply::json(status, R"({"error":"scripted failure"})");
  }
  std::string list;
  std::int64_t maxSeq = 0;
  for (const auto& [seq, json] : it->second.messages) {
    // The maximum is taken before the filter, so it covers skipped messages too. With messages 1,
    // 2 and 3 and after = 2, the list holds only 3; with after = 3 the list is empty, yet
    // max_sequence_id is still 3.
    maxSeq = std::max(maxSeq, seq);
    if (after && seq <= *after) continue;
    list += (list.empty() ? "" : ",") + json;
  }
  std::string working = it->second.working ? "true" : "false";
  return testsupport::HttpReply::json(
      200, R"({"conversation_id":")" + id + R"(","conversation":)" + conversationJSON(id) + R"(,"messages":[)" + list +
               R"(],"conversation_state":{"working":)" + working + R"(},"max_sequence_id":)" +
               std::to_string(maxSeq) + "}");
}

// ---- Fixture ----

ChannelModelFixture::ChannelModelFixture() {
  // The client comes first because the engine is built on it. The cache is a file in the fixture's
  // own directory, so the store behind it is a real one.
  client = std::make_shared<DrevanKit::DrevanClient>(dir.filePath("cache.sqlite"), 2, agent.agentURL(),
                                                     DrevanKit::DrevanAuth::fixed("test-app-token"));
  engine = std::make_shared<orvek::DrevanKitEngine>(client);
  api = std::make_shared<orvek::APIClient>(agent.agentURL(), std::make_shared<FixedAuth>());
  // The VM whose agent is the loopback server: hydrations find its URL in the cache.
  DrevanWire::VM vm;
  vm.vmName = vmName;
  vm.sshDest = vmName + ".ssh";
  vm.status = "running";
  vm.region = "eu";
  vm.httpsURL = agent.agentURL();
  vm.drevanURL = agent.agentURL();
  // Runs to the end inside the constructor, so the VM row is in place before a test body makes its
  // first model.
  run(client->replaceVMs({vm}));
}

ChannelModelFixture::~ChannelModelFixture() {
  // What the models sent on their own (hooks, the raw-upload probe, a cancel) ends before the agent goes.
  EXPECT_TRUE(vs.runUntil([this] { return agent.http().clientRequestsInFlight().empty(); }));
  // madeModels holds weak references, so this turns true once nothing else, such as a task still
  // running, owns a model.
  const auto allGone = [this] {
    return std::all_of(madeModels.begin(), madeModels.end(), [](const auto& model) { return model.expired(); });
  };
  // Waits at most two seconds and leaves the outcome unchecked, so a model that a test still holds
  // delays the shutdown but does not fail the test.
  if (!allGone()) vs.runUntil(allGone, std::chrono::milliseconds(2'000));
  // A destructor is noexcept by default, so an exception that escaped from here would end the
  // whole test program.
  try {
    run(client->shutdown());
  } catch (...) {
  }
}

std::shared_ptr<orvek::ChannelViewModel> ChannelModelFixture::makeModel(std::optional<std::string> conversationID,
                                                                        bool startsNewConversation,
                                                                        std::optional<std::string> vm) {
  auto model = orvek::ChannelViewModel::make(vm.value_or(vmName), agent.agentURL(), api, engine,
                                             std::move(conversationID), startsNewConversation, services);
  // Recorded for the destructor's wait; the caller's pointer is the one that keeps the model
  // alive.
  madeModels.push_back(model);
  return model;
}

// Having no conversation id is what makes the model start a new conversation. The catalog is put
// straight into the settings and marked as not cached, so no model request has to be answered;
// alpha is the default and beta the ready alternative.
std::shared_ptr<orvek::ChannelViewModel> ChannelModelFixture::makeModelWithCatalog(
    std::optional<std::string> conversationID) {
  const bool startsNew = !conversationID.has_value();
  auto model = makeModel(std::move(conversationID), startsNew);
  std::vector<DrevanWire::DrevanModelInfo> catalog(2);
  catalog[0].id = "alpha";
  catalog[0].ready = true;
  catalog[0].isDefault = true;
  catalog[1].id = "beta";
  catalog[1].ready = true;
  model->settings().availableModels.set(std::move(catalog));
  model->settings().availableModelsAreCached.set(false);
  // Lets work triggered by the two settings finish, so the caller starts with a settled model.
  vs.runUntilIdle();
  return model;
}

// Writes to the client's store directly, without a request to the agent. The conversation row is
// the plain one from conversationJSON, with no slug and not archived.
void ChannelModelFixture::storeMessages(const std::string& conversationID, const std::vector<std::string>& jsons,
                                        std::optional<bool> working) {
  std::vector<DrevanWire::DrevanMessage> messages;
  messages.reserve(jsons.size());
  for (const auto& j : jsons) messages.push_back(DrevanWire::APIWireDecoding::decode<DrevanWire::DrevanMessage>(j));
  auto conversation = DrevanWire::APIWireDecoding::decode<DrevanWire::Conversation>(conversationJSON(conversationID));
  client->store()->applyStreamFrame(conversation, messages, working, conversationID, vmName);
}

// Both ends are included: for c1, from 3 to 5 gives c1-m3, c1-m4 and c1-m5. If from is greater
// than to, the result is empty.
std::vector<std::string> ChannelModelFixture::numberedMessages(const std::string& conversationID, std::int64_t from,
                                                               std::int64_t to) {
  std::vector<std::string> out;
  for (auto i = from; i <= to; ++i) out.push_back(messageJSON(conversationID + "-m" + std::to_string(i), conversationID, i));
  return out;
}

// Reads the derived transcript rather than the store, so the ids are those the model would show,
// in their shown order.
std::vector<std::string> ChannelModelFixture::shownIDs(const orvek::ChannelViewModel& model) {
  std::vector<std::string> out;
  for (const auto& m : model.transcript().derivation().transcriptMessages().messages) out.push_back(m.messageID());
  return out;
}

}  // namespace convtest

// Test support of the conversation model: a loopback agent server that keeps conversations and answers the agent
// endpoints the model uses, and a fixture with a real cache file, private user defaults, the virtual clock and a
// model factory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Networking/SyncTiming.h"
#include "App/Services/AppServices.h"
#include "App/Networking/API/APIClient.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/SessionServices.h"
#include "App/Markdown/MarkdownCaches.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/LoopbackRequests.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace convtest {

inline constexpr const char* kWireDate = "2026-01-02T03:04:05Z";

// The JSON of one agent message ("user" type unless given).
std::string messageJSON(const std::string& id, const std::string& conversationID, std::int64_t seq,
                        const std::string& text = "hello", const std::string& type = "user");
// The JSON of one conversation object.
std::string conversationJSON(const std::string& id, const std::string& extra = "");

// An agent server on 127.0.0.1 with conversations held in memory. Thread-safe (handlers run on the server thread).
//
// Answers: GET /api/conversation/<id> (the conversation with its messages after "last_sequence_id"), and, through
// `onRequest`, anything a test wants to script for an exact method and path. Unscripted requests get 404.
class ConversationAgentServer {
 public:
  using Handler = std::function<testsupport::HttpReply(const testsupport::RecordedRequest&)>;

  ConversationAgentServer();

  testsupport::LoopbackHttpServer& http() { return server_; }
  std::string agentURL() const { return server_.baseUrl(); }

  // Adds messages (JSON objects) to a conversation the server knows; the conversation is created on first use.
  void addMessages(const std::string& conversationID, const std::vector<std::string>& messages);
  void setWorking(const std::string& conversationID, bool working);
  // The next GET of the conversation answers with this status (once).
  void failNextFetch(const std::string& conversationID, int status);

  // Scripts an exact method and path (the path without the query).
  void onRequest(const std::string& method, const std::string& path, Handler handler) {
    server_.route(method, path, std::move(handler));
  }

  // Requests received for a path (without query), in order.
  std::vector<testsupport::RecordedRequest> requestsFor(const std::string& method, const std::string& path) const {
    return testsupport::requestsFor(server_, method, path);
  }

 private:
  testsupport::HttpReply answer(const testsupport::RecordedRequest& request);
  testsupport::HttpReply conversationReply(const std::string& id, std::optional<std::int64_t> after);

  struct Conversation {
    std::vector<std::pair<std::int64_t, std::string>> messages;
    bool working = false;
    std::optional<int> failNext;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Conversation> conversations_;
  testsupport::LoopbackHttpServer server_;
};

// Tokens for the model's API client.
class FixedAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return token_; }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }

 private:
  std::string token_ = "test-app-token";
};

// A conversation model on a real cache file, private user defaults and the virtual clock.
class ChannelModelFixture : public ::testing::Test {
 protected:
  ChannelModelFixture();
  ~ChannelModelFixture() override;

  std::shared_ptr<orvek::ChannelViewModel> makeModel(std::optional<std::string> conversationID,
                                                      bool startsNewConversation = false,
                                                      std::optional<std::string> vmName = std::nullopt);
  // A model on `conversationID` (none: a new conversation) with a fresh catalog of two ready models, "alpha" (the
  // default) and "beta", so sends do not ask for the model list first; its first main-queue work is done.
  std::shared_ptr<orvek::ChannelViewModel> makeModelWithCatalog(std::optional<std::string> conversationID);

  // Writes messages into the cache the way the agent client does (publishing the change).
  void storeMessages(const std::string& conversationID, const std::vector<std::string>& messageJSONs,
                     std::optional<bool> working = std::nullopt);
  // Messages "<conversation>-m<from>".."<conversation>-m<to>" with sequence ids from..to.
  static std::vector<std::string> numberedMessages(const std::string& conversationID, std::int64_t from,
                                                   std::int64_t to);

  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }
  // Runs main-queue work and due timers until the predicate holds (the clock does not move).
  bool settle(const std::function<bool()>& done) { return vs.runUntil(done); }

  static std::vector<std::string> shownIDs(const orvek::ChannelViewModel& model);

  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};
  platform::VirtualScheduler vs;
  platform::ScopedScheduler schedulerInstalled{vs};
  ConversationAgentServer agent;
  std::shared_ptr<DrevanKit::DrevanClient> client;
  std::shared_ptr<orvek::DrevanKitEngine> engine;
  std::shared_ptr<orvek::APIClient> api;
  orvek::MarkdownCaches markdownCaches{vs,
                                       [](std::string_view text, bool) { return static_cast<double>(text.size()); }};
  // The test's own app services the models are made on: its Markdown caches, timers and MCP context notes.
  orvek::SyncTiming syncTiming{false, platform::AppContext(platform::AppContext::Services{.scheduler = &vs})};
  orvek::RefreshTimer refreshTimer{syncTiming};
  orvek::ChatOpenTimer chatOpenTimer{syncTiming};
  orvek::McpAppContextCenter appContextNotes;
  orvek::ActiveConversationTracker activeConversation;
  orvek::AppServices services = [this] {
    orvek::AppServices made;
    made.conversations.markdownCaches = &markdownCaches;
    made.diagnostics.syncTiming = &syncTiming;
    made.diagnostics.refreshTimer = &refreshTimer;
    made.diagnostics.chatOpenTimer = &chatOpenTimer;
    made.web.appContextNotes = &appContextNotes;
    made.conversations.activeConversation = &activeConversation;
    return made;
  }();
  std::string vmName = "vm1";
  // The models the test made: the fixture waits for the last of them to go before its services do, since a model
  // task still awaiting the agent keeps its model alive past the end of the test.
  std::vector<std::weak_ptr<orvek::ChannelViewModel>> madeModels;
};

}  // namespace convtest

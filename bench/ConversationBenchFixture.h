#pragma once

// A file-backed conversation cache with the app services a conversation model is made on, for the benchmarks of the
// conversation model and the conversation screen. The models run on the virtual scheduler so that their tasks can be
// driven from the benchmark; no agent is reachable.

#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/ReevalCounters.h"
#include "App/Networking/SyncTiming.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/SessionServices.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "DrevanWire/APIWireDecoding.h"
#include "Platform/Paths.h"
#include "Platform/VirtualScheduler.h"

namespace benchfixture {

// One stored message of the conversation, as the agent sends it; odd sequence numbers are the user's.
inline std::string messageJSON(const std::string& conversation, std::int64_t seq, const std::string& text) {
  const std::string type = seq % 2 ? "user" : "agent";
  return R"({"message_id":")" + conversation + "-" + std::to_string(seq) + R"(","conversation_id":")" +
         conversation + R"(","sequence_id":)" + std::to_string(seq) + R"(,"type":")" + type +
         R"(","user_data":")" + text + R"(","created_at":"2026-01-02T03:04:05Z"})";
}

class NoAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return std::nullopt; }
  std::optional<std::string> activeID() const override { return std::nullopt; }
  std::vector<std::string> accountIDs() const override { return {}; }
};

struct ConversationCache {
  QTemporaryDir dir;
  std::optional<platform::ScopedPathsRoot> paths;
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::shared_ptr<DrevanKit::DrevanClient> client;
  std::shared_ptr<orvek::DrevanKitEngine> engine;
  std::shared_ptr<orvek::APIClient> api;
  orvek::MarkdownCaches caches{vs, [](std::string_view text, bool) { return static_cast<double>(text.size()) * 7.0; }};
  // The benchmark's own app services the models are made on.
  orvek::SyncTiming timing;
  orvek::RefreshTimer refreshTimer{timing};
  orvek::ChatOpenTimer chatOpenTimer{timing};
  orvek::McpAppContextCenter appContextNotes;
  orvek::ActiveConversationTracker activeConversation;
  orvek::ReevalCounters counters;  // off until a benchmark turns it on
  orvek::AppServices services{
      .diagnostics = {.syncTiming = &timing,
                      .refreshTimer = &refreshTimer,
                      .chatOpenTimer = &chatOpenTimer,
                      .reevalCounters = &counters},
      .web = {.appContextNotes = &appContextNotes},
      .conversations = {.markdownCaches = &caches,
                        .activeConversation = &activeConversation}};

  ConversationCache() {
    paths.emplace(dir.path().toStdString());
    client = std::make_shared<DrevanKit::DrevanClient>(dir.filePath("cache.sqlite").toStdString(), 2,
                                                       "http://127.0.0.1:9", DrevanKit::DrevanAuth::fixed("t"));
    engine = std::make_shared<orvek::DrevanKitEngine>(client);
    api = std::make_shared<orvek::APIClient>("http://127.0.0.1:9", std::make_shared<NoAuth>());
  }
  ~ConversationCache() { vs.run(client->shutdown()); }

  // Stores messages from..to of the conversation as stream frames of up to 1,000 messages; `textOf(seq)` is each
  // message's text.
  template <typename TextOf>
  void store(const std::string& conversation, std::int64_t from, std::int64_t to, TextOf textOf) {
    auto c = DrevanWire::APIWireDecoding::decode<DrevanWire::Conversation>(
        R"({"conversation_id":")" + conversation +
        R"(","user_initiated":true,"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z","archived":false})");
    for (std::int64_t start = from; start <= to; start += 1000) {
      std::vector<DrevanWire::DrevanMessage> batch;
      for (std::int64_t s = start; s <= std::min(to, start + 999); ++s) {
        batch.push_back(DrevanWire::APIWireDecoding::decode<DrevanWire::DrevanMessage>(
            messageJSON(conversation, s, textOf(s))));
      }
      client->store()->applyStreamFrame(c, batch, false, conversation, "vm");
    }
  }
};

}  // namespace benchfixture

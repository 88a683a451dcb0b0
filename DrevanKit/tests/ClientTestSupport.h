#pragma once

// Shared pieces of the agent client's tests: wire JSON builders, a client on an in-memory cache wired to a
// loopback agent server, and a thread-safe recorder of stream-loop states.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

namespace DrevanKit {
inline void PrintTo(const DrevanClient::VMStreamState& s, std::ostream* os) {
  static const char* names[] = {"disconnected", "terminated", "connecting", "connected", "resumed", "unsupported"};
  *os << names[static_cast<int>(s.kind)];
  if (s.errorKind) *os << "(" << *s.errorKind << ")";
}
}  // namespace DrevanKit

namespace clienttest {

using DrevanKit::DrevanClient;
using State = DrevanClient::VMStreamState;

inline const std::string kDate = "2025-03-01T12:00:00Z";

// One conversation object as the agent writes it; `extra` is appended inside the braces (start it with a comma).
inline std::string conversationJSON(const std::string& id, const std::string& extra = "") {
  return R"({"conversation_id":")" + id + R"(","user_initiated":true,"created_at":")" + kDate +
         R"(","updated_at":")" + kDate + R"(","archived":false)" + extra + "}";
}

inline std::string messageJSON(const std::string& id, const std::string& conversationID, std::int64_t seq,
                               const std::string& text = "hello") {
  return R"({"message_id":")" + id + R"(","conversation_id":")" + conversationID +
         R"(","sequence_id":)" + std::to_string(seq) + R"(,"type":"user","user_data":")" + text +
         R"(","created_at":")" + kDate + R"("})";
}

// A frame for one conversation carrying the given message objects.
inline std::string messagesFrame(const std::string& conversationID, const std::vector<std::string>& messages) {
  std::string list;
  for (const auto& m : messages) list += (list.empty() ? "" : ",") + m;
  return R"({"conversation_id":")" + conversationID + R"(","messages":[)" + list + "]}";
}

inline DrevanWire::VM vm(const std::string& name, const std::string& drevanURL, const std::string& status = "running") {
  DrevanWire::VM v;
  v.vmName = name;
  v.sshDest = name + ".ssh";
  v.status = status;
  v.region = "eu";
  v.httpsURL = "https://" + name + ".example";
  v.drevanURL = drevanURL;
  v.shareKind = DrevanWire::VMShareKind::own;
  return v;
}

inline DrevanWire::Conversation conversation(const std::string& id) {
  DrevanWire::Conversation c;
  c.conversationID = id;
  c.slug = "slug-" + id;
  c.userInitiated = true;
  c.createdAt = platform::Instant::fromUnix(1'700'000'000);
  c.updatedAt = platform::Instant::fromUnix(1'700'000'000);
  return c;
}

inline DrevanWire::DrevanMessage message(const std::string& id, const std::string& conversationID, std::int64_t seq) {
  DrevanWire::DrevanMessage m;
  m.messageID = id;
  m.conversationID = conversationID;
  m.sequenceID = seq;
  m.type = "user";
  m.userData = "text " + id;
  m.createdAt = platform::Instant::fromUnix(1'700'000'000 + static_cast<double>(seq));
  return m;
}

// Loop states as the callback saw them, with the virtual time of each.
class StateRecorder {
 public:
  explicit StateRecorder(platform::VirtualScheduler& vs) : vs_(vs) {}
  DrevanClient::StateCallback callback() {
    return [this](const State& s) {
      std::lock_guard lock(mutex_);
      states_.push_back(s);
      times_.push_back(vs_.now());
    };
  }
  std::vector<State> states() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return states_.size();
  }
  // Seconds between the i-th and j-th reports.
  double secondsBetween(std::size_t i, std::size_t j) const {
    std::lock_guard lock(mutex_);
    return platform::toSeconds(times_.at(j) - times_.at(i));
  }

 private:
  platform::VirtualScheduler& vs_;
  mutable std::mutex mutex_;
  std::vector<State> states_;
  std::vector<platform::ContinuousInstant> times_;
};

class ClientTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  std::unique_ptr<DrevanClient> client =
      DrevanClient::inMemory(server.baseUrl(), DrevanKit::DrevanAuth::fixed(std::string("tok")));
  DrevanKit::Store& store() { return *client->store(); }
  const std::shared_ptr<DrevanKit::StreamCoordinator>& coordinator() { return client->coordinator(); }
  std::string agent() const { return server.baseUrl(); }

  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }
  void run(QCoro::Task<void>&& task) { testsupport::runTask(vs, std::move(task)); }

  bool waitFor(const std::function<bool()>& done) { return vs.runUntil(done); }
  // As waitFor, for conditions that themselves run tasks (checked between bounded waits for events).
  bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      vs.runUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    return done();
  }

  // Seeds VM `name` whose agent is the loopback server, and conversations with their messages.
  void seed(const std::string& name, const std::vector<DrevanWire::Conversation>& conversations = {},
            const std::vector<DrevanWire::DrevanMessage>& messages = {}) {
    std::vector<DrevanKit::TestSeedConversation> cs;
    for (const auto& c : conversations) cs.push_back({c, name, false, ""});
    std::vector<DrevanKit::TestSeedMessage> ms;
    for (const auto& m : messages) ms.push_back({m, name});
    store().seed({DrevanKit::TestSeedVM{vm(name, agent()), std::nullopt, false, 0}}, cs, ms);
  }

  std::int64_t count(const std::string& sql) {
    std::int64_t n = -1;
    store().dbWriter().withWriter(
        [&](DrevanKit::SqliteConnection& db) { n = db.fetchInt64(sql).value_or(-1); });
    return n;
  }

  // Sets the sync columns of a cached conversation.
  void setSync(const std::string& vmName, const std::string& conversationID, std::int64_t knownMax,
               std::optional<std::int64_t> syncedThrough) {
    store().dbWriter().withWriter([&](DrevanKit::SqliteConnection& db) {
      db.execute("UPDATE conversation SET knownMaxSequenceID = ?, syncedThroughSequenceID = ? WHERE vmName = ? AND "
                 "conversationID = ?",
                 DrevanKit::sqlArgs(knownMax, syncedThrough, vmName, conversationID));
    });
  }
};

}  // namespace clienttest

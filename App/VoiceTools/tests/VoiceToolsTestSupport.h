// Test support of the voice tools: a log sink that keeps its lines, a scoped time zone, and a fixture with an
// account's sync engine on a real cache file and one loopback server that plays the service (the VM list through
// "/exec") and the agents of its VMs (each under "/vm/<name>").
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "App/Networking/API/APIClient.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceTools/VoiceToolHandlers.h"
#include "DrevanKit/Store.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace voicetest {

struct LogLine {
  std::string provider;
  orvek::VoiceLogLevel level;
  std::string text;
};

// Keeps every line a handler writes.
struct LogLines {
  std::shared_ptr<std::vector<LogLine>> store = std::make_shared<std::vector<LogLine>>();
  std::vector<LogLine>& lines = *store;

  orvek::VoiceToolLog sink() const {
    return {[s = store](std::string_view provider, orvek::VoiceLogLevel level, std::string line) {
      s->push_back({std::string(provider), level, std::move(line)});
    }};
  }
  std::size_t count(std::string_view provider, std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.provider == provider && l.text.starts_with(prefix);
    return n;
  }
};

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// The keys of every object of a JSON text in the order they appear, depth first.
inline std::vector<std::string> keyOrder(const boost::json::value& v) {
  std::vector<std::string> out;
  if (v.is_object()) {
    for (const auto& [k, child] : v.as_object()) {
      out.emplace_back(k);
      auto inner = keyOrder(child);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  } else if (v.is_array()) {
    for (const auto& child : v.as_array()) {
      auto inner = keyOrder(child);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  return out;
}

// True when every object of the text has its keys in ascending order.
inline bool keysAscending(const boost::json::value& v) {
  if (v.is_object()) {
    std::string_view previous;
    bool first = true;
    for (const auto& [k, child] : v.as_object()) {
      if (!first && !(previous < std::string_view(k))) return false;
      first = false;
      previous = k;
      if (!keysAscending(child)) return false;
    }
  } else if (v.is_array()) {
    for (const auto& child : v.as_array()) {
      if (!keysAscending(child)) return false;
    }
  }
  return true;
}

// The account's token for the API client.
class FixedAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override {
    return std::string("orvek_test_token");
  }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

// A VM of the service's list.
struct ServiceVM {
  std::string name;
  std::string status = "running";
  bool agent = true;  // listed with an agent URL on the loopback server
  std::optional<std::string> agentURL;  // another agent URL (say, a port nobody listens on)
  std::vector<std::string> tags;
  std::optional<std::string> emoji;
  std::optional<std::string> createdAt;  // wire date
};

class VoiceToolsFixture : public ::testing::Test {
 protected:
  VoiceToolsFixture() {
    server.setFallback([](const testsupport::RecordedRequest&) { return testsupport::HttpReply::text(404, "no route"); });
    server.route("POST", "/exec", [this](const testsupport::RecordedRequest& r) {
      if (r.body != "ls --json") return testsupport::HttpReply::text(404, "no route");
      std::lock_guard lock(mutex);
      if (failVMList) return testsupport::HttpReply::json(500, R"({"error":"service down"})");
      return testsupport::HttpReply::json(200, vmListJSON());
    });
    server.route("GET", "/api/vms/last-activity", testsupport::HttpReply::json(200, R"({"vms":[]})"));
  }
  ~VoiceToolsFixture() override {
    // What the tools sent on their own (an upload probe) ends before the service goes.
    EXPECT_TRUE(vs.runUntil([this] { return server.clientRequestsInFlight().empty(); }));
    run(client->shutdown());
  }

  std::string agentURL(const std::string& vm) const { return server.baseUrl() + "/vm/" + vm; }

  // Lists the VMs with the service and puts them into the cache as a refresh would.
  void setVMs(std::vector<ServiceVM> vms) {
    {
      std::lock_guard lock(mutex);
      serviceVMs = std::move(vms);
    }
    run(engine.refreshVMs());
  }
  void setUnread(const std::string& vm, std::int64_t count) { run(client->updateUnreadCounts({{vm, count}})); }

  // A conversation straight into the cache.
  void addConversation(const std::string& vm, const std::string& id, double updatedUnix, bool archived = false,
                       bool working = false, std::optional<std::string> slug = std::nullopt,
                       std::optional<std::string> model = std::nullopt, std::optional<double> createdUnix = {}) {
    DrevanWire::Conversation c;
    c.conversationID = id;
    c.slug = std::move(slug);
    c.userInitiated = true;
    c.updatedAt = platform::Instant::fromUnix(updatedUnix);
    c.createdAt = platform::Instant::fromUnix(createdUnix.value_or(updatedUnix));
    c.archived = archived;
    c.model = std::move(model);
    client->store()->upsertConversation(vm, c, working);
  }

  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }
  boost::json::value call(QCoro::Task<std::string>&& task) {
    lastText = run(std::move(task));
    auto v = boost::json::parse(lastText);
    EXPECT_TRUE(keysAscending(v)) << lastText;
    return v;
  }
  static orvek::VoiceToolHandlers::Arguments args(const char* json) { return boost::json::parse(json).as_object(); }

  std::string vmListJSON() const {
    boost::json::array list;
    for (const auto& vm : serviceVMs) {
      boost::json::object o{{"vm_name", vm.name}, {"ssh_dest", "d"}, {"status", vm.status}, {"region", "eu"},
                            {"https_url", server.baseUrl()}};
      if (vm.agent) o["drevan_url"] = vm.agentURL.value_or(agentURL(vm.name));
      boost::json::array tags;
      for (const auto& t : vm.tags) tags.emplace_back(t);
      o["tags"] = std::move(tags);
      if (vm.emoji) o["emoji"] = *vm.emoji;
      if (vm.createdAt) o["created_at"] = *vm.createdAt;
      list.emplace_back(std::move(o));
    }
    return boost::json::serialize(boost::json::object{{"vms", std::move(list)}});
  }

  testsupport::TempDir dir;
  platform::VirtualScheduler vs;
  platform::ScopedScheduler schedulerInstalled{vs};
  testsupport::LoopbackHttpServer server;
  std::mutex mutex;
  std::vector<ServiceVM> serviceVMs;
  bool failVMList = false;
  std::shared_ptr<DrevanKit::DrevanClient> client = std::make_shared<DrevanKit::DrevanClient>(
      dir.path() + "/cache.sqlite", 2, server.baseUrl(),
      DrevanKit::DrevanAuth::fixed(std::string("orvek_test_token")));
  orvek::DrevanKitEngine engine{client};
  orvek::APIClient api{server.baseUrl(), std::make_shared<FixedAuth>()};
  LogLines log;
  std::string lastText;
};

}  // namespace voicetest

// The loopback service and agent of the sharing and upgrade tests. The service's "/exec" answers each command by its
// first two words ("share show", "drevan install"); the agent answers each path ("GET /version-check"). A reply list
// is used up one request at a time and its last reply repeats; anything not set answers 200 "{}". Every request is
// recorded by the server.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "App/Networking/API/APIClient.h"
#include "CopyVMTestSupport.h"
#include "Platform/Cancellation.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

namespace vmopstest {

using testsupport::HttpReply;

class VMOperationsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("POST", "/exec", [this](const testsupport::RecordedRequest& r) {
      const auto first = r.body.find(' ');
      const auto second = first == std::string::npos ? first : r.body.find(' ', first + 1);
      return next(r.body.substr(0, second));
    });
    for (const char* route : {"GET /version-check", "POST /upgrade", "GET /version-changelog",
                              "POST /upgrade-headless-shell", "GET /settings", "POST /settings"}) {
      const std::string key = route;
      const auto space = key.find(' ');
      server.route(key.substr(0, space), key.substr(space + 1),
                   [this, key](const testsupport::RecordedRequest&) { return next(key); });
    }
  }

  void answer(const std::string& key, std::vector<HttpReply> replies) {
    std::lock_guard guard(mutex);
    replies_[key] = std::move(replies);
  }
  void answer(const std::string& key, HttpReply reply) { answer(key, std::vector<HttpReply>{std::move(reply)}); }
  void answerJSON(const std::string& key, const std::string& json) { answer(key, HttpReply::json(200, json)); }

  // The command lines sent to "/exec", in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.path == "/exec") out.push_back(r.body);
    }
    return out;
  }
  std::vector<testsupport::RecordedRequest> requestsTo(const std::string& method, const std::string& path) const {
    std::vector<testsupport::RecordedRequest> out;
    for (const auto& r : server.requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }

  template <class T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }

  // Drives a task that sleeps on the virtual clock: lets each round's requests finish, then moves the clock to the
  // next timer once the only one left is a pause of `pauseSeconds`. False when the task did not end in `rounds`.
  bool drive(QCoro::Task<void>&& task, double pauseSeconds, int rounds = 200) {
    auto shared = std::make_shared<QCoro::Task<void>>(std::move(task));
    auto handle = platform::TaskHandle<void>::start([shared]() -> QCoro::Task<void> { co_await std::move(*shared); });
    for (int round = 0; round < rounds; ++round) {
      const bool settled = vs.runUntil([&] {
        if (handle.isFinished()) return true;
        const auto next = vs.nextDeadline();
        return next && *next == vs.now() + platform::seconds(pauseSeconds);
      });
      if (!settled) return false;
      if (handle.isFinished()) return true;
      vs.advanceToNextTimer();
    }
    return handle.isFinished();
  }

  std::string agentURL() const { return server.baseUrl(); }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  std::shared_ptr<orvek::APIClient> api = std::make_shared<orvek::APIClient>(
      server.baseUrl(), std::make_shared<copyvmtest::CopyVMAuth>(), std::string("a"));

 private:
  HttpReply next(const std::string& key) {
    std::lock_guard guard(mutex);
    auto it = replies_.find(key);
    if (it == replies_.end() || it->second.empty()) return HttpReply::json(200, "{}");
    HttpReply reply = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return reply;
  }

  std::mutex mutex;
  std::map<std::string, std::vector<HttpReply>> replies_;
};

}  // namespace vmopstest

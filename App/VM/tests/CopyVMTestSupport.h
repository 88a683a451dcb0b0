// The copy-VM tests' loopback service: "/check-hostname" answers with the reply the test sets (or a status), "/exec"
// records every command line and answers with the status the test sets; a client over it for one account.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/APIClient.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

namespace copyvmtest {

// One signed-in account "a" with the token "tok".
class CopyVMAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override {
    return std::string("tok");
  }
  std::optional<std::string> activeID() const override { return std::string("a"); }
  std::vector<std::string> accountIDs() const override { return {"a"}; }
};

class CopyVMServiceFixture : public ::testing::Test {
 protected:
  // A refresh the test did not wait for ends before the service goes.
  ~CopyVMServiceFixture() override { EXPECT_TRUE(vs.runUntil([this] { return server.clientRequestsInFlight().empty(); })); }

  void SetUp() override {
    server.route("POST", "/check-hostname", [this](const testsupport::RecordedRequest&) {
      std::lock_guard guard(mutex);
      return checkReply;
    });
    server.route("POST", "/exec", [this](const testsupport::RecordedRequest&) {
      std::lock_guard guard(mutex);
      return execReply;
    });
  }

  // The name check answers with this JSON (status 200).
  void answerCheck(const std::string& json) { setCheck(testsupport::HttpReply::json(200, json)); }
  void setCheck(testsupport::HttpReply reply) {
    std::lock_guard guard(mutex);
    checkReply = std::move(reply);
  }
  void setExec(testsupport::HttpReply reply) {
    std::lock_guard guard(mutex);
    execReply = std::move(reply);
  }
  std::vector<std::string> bodiesOf(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.path == path) out.push_back(r.body);
    }
    return out;
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  std::shared_ptr<orvek::APIClient> api =
      std::make_shared<orvek::APIClient>(server.baseUrl(), std::make_shared<CopyVMAuth>(), std::string("a"));
  std::mutex mutex;
  testsupport::HttpReply checkReply = testsupport::HttpReply::json(200, R"({"valid":true,"available":true})");
  testsupport::HttpReply execReply = testsupport::HttpReply::json(200, R"({"status":"copying"})");
};

}  // namespace copyvmtest

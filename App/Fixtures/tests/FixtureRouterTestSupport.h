// Shared pieces of the router and response tests: a protocol client that records what a request received, a way
// to send one request through the fixture protocol, and a fixture with a virtual clock and fresh settings.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/Fixtures/FixtureAccountRoutes.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"
#include "App/Networking/API/APIClient.h"
#include "Platform/Net/UrlError.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

namespace fixturetest {

// Everything one request received, in order.
class RecordingClient final : public platform::UrlProtocolClient {
 public:
  void didReceiveResponse(platform::UrlResponse response) override {
    std::lock_guard guard(mutex);
    head = std::move(response);
  }
  void didLoadData(QByteArray data) override {
    std::lock_guard guard(mutex);
    chunks.push_back(data.toStdString());
  }
  void didFinishLoading() override {
    std::lock_guard guard(mutex);
    finished = true;
  }
  void didFail(platform::UrlError error) override {
    std::lock_guard guard(mutex);
    failure = error.code();
  }
  bool isStopped() const override { return false; }

  int status() const { return head ? head->statusCode : 0; }
  std::string header(std::string_view name) const { return head ? head->header(name).value_or("") : ""; }
  std::string body() const {
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }

  mutable std::mutex mutex;
  std::optional<platform::UrlResponse> head;
  std::vector<std::string> chunks;
  bool finished = false;
  std::optional<platform::UrlErrorCode> failure;
};

// One request through a fresh protocol object; the object stays alive as long as the exchange.
struct Exchange {
  std::shared_ptr<orvek::UITestFixtureURLProtocol> proto;
  std::shared_ptr<RecordingClient> client;
  RecordingClient& operator*() const { return *client; }
  RecordingClient* operator->() const { return client.get(); }
};

inline std::string alphaURL(const orvek::FixtureEnv& env, std::string_view path) {
  return "https://" + orvek::fixtureVMHost(env.alphaVMName()) + std::string(path);
}
inline std::string betaURL(const orvek::FixtureEnv& env, std::string_view path) {
  return "https://" + orvek::fixtureVMHost(env.betaVMName()) + std::string(path);
}
inline std::string serviceURL(std::string_view path) {
  return "https://" + std::string(orvek::kFixtureServiceHost) + std::string(path);
}

inline std::string primaryAuth(const orvek::FixtureEnv& env) {
  return orvek::UITestFixtureData::authorizationHeader(env, orvek::FixtureOwner::primary);
}
inline std::string secondAuth(const orvek::FixtureEnv& env) {
  return orvek::UITestFixtureData::authorizationHeader(env, orvek::FixtureOwner::second);
}

inline Exchange send(const std::shared_ptr<orvek::FixtureBackend>& backend, std::string method, const std::string& url,
                     std::optional<std::string> authorization, std::optional<std::string> body = std::nullopt) {
  platform::UrlRequest request(QUrl(QString::fromStdString(url)));
  request.httpMethod = std::move(method);
  if (authorization) request.setHeader("Authorization", *authorization);
  if (body) request.httpBody = QByteArray::fromStdString(*body);
  Exchange exchange{std::make_shared<orvek::UITestFixtureURLProtocol>(backend), std::make_shared<RecordingClient>()};
  exchange.proto->startLoading(request, exchange.client);
  return exchange;
}

// A virtual clock, settings under a temporary folder, a fixture backend on both and no launch arguments.
class RouterFixture : public ::testing::Test {
 protected:
  void SetUp() override { orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{}); }
  void TearDown() override {
    orvek::setFixtureLaunchArgumentsForTesting(std::nullopt);
    orvek::UITestFixtureData::resetCreatedVMsForTesting(env);
    orvek::fixtureaccount::resetForTesting(env);
  }

  platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root{dir.path()};
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
  std::shared_ptr<orvek::FixtureBackend> backend = orvek::makeFixtureBackend(
      platform::AppContext({.scheduler = &clock, .standardDefaults = &platform::UserDefaults::standard()}));
  // The switches and clock the canned data is built from.
  const orvek::FixtureEnv& env = backend->env();
};

// One account whose token is a fixture account's token, for clients that talk to the fixture service.
class TokenAuth final : public orvek::AuthSource {
 public:
  explicit TokenAuth(std::string token) : token_(std::move(token)) {}
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return token_; }
  std::optional<std::string> activeID() const override { return std::string("fixture"); }
  std::vector<std::string> accountIDs() const override { return {"fixture"}; }

 private:
  std::string token_;
};

}  // namespace fixturetest

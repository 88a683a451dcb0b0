// Shared pieces of the API client tests: a fake account manager, a fixture with a loopback server and a virtual
// clock, and helpers that catch an operation's error.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Net.h"
#include "App/Networking/NetInspector.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

namespace apitest {

// A request's query items as name and value pairs, in order.
using Items = std::vector<std::pair<std::string, std::string>>;

// Tokens by account id; the active account's token for no id.
class FakeAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>& accountID) const override {
    std::lock_guard guard(mutex_);
    const auto id = accountID ? accountID : active_;
    if (!id) return std::nullopt;
    auto it = tokens_.find(*id);
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> activeID() const override {
    std::lock_guard guard(mutex_);
    return active_;
  }
  std::vector<std::string> accountIDs() const override {
    std::lock_guard guard(mutex_);
    return ids_;
  }

  // Adds (or updates) an account; the first one added becomes active.
  void setToken(const std::string& accountID, std::optional<std::string> token) {
    std::lock_guard guard(mutex_);
    if (std::find(ids_.begin(), ids_.end(), accountID) == ids_.end()) ids_.push_back(accountID);
    if (token) {
      tokens_[accountID] = *token;
    } else {
      tokens_.erase(accountID);
    }
    if (!active_) active_ = accountID;
  }
  void setActive(std::optional<std::string> id) {
    std::lock_guard guard(mutex_);
    active_ = std::move(id);
  }
  void removeAccount(const std::string& id) {
    std::lock_guard guard(mutex_);
    ids_.erase(std::remove(ids_.begin(), ids_.end(), id), ids_.end());
    tokens_.erase(id);
    if (active_ == id) active_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> tokens_;
  std::vector<std::string> ids_;
  std::optional<std::string> active_;
};

// The error a callable throws, as E; nothing when it throws nothing or something else (reported as a failure).
template <class E, class F>
std::optional<E> thrownBy(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected error: " << e.what();
  }
  return std::nullopt;
}

// A loopback server, a virtual clock and a client whose active account "A" holds the token "tok".
class APIClientFixture : public ::testing::Test {
 protected:
  // What the client started on the side (the raw-upload probe) ends before the server goes.
  ~APIClientFixture() override { EXPECT_TRUE(vs.runUntil([this] { return server.clientRequestsInFlight().empty(); })); }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  std::shared_ptr<FakeAuth> auth = [] {
    auto a = std::make_shared<FakeAuth>();
    a->setToken("A", std::string("tok"));
    return a;
  }();
  // The client's HTTP path records in this test's inspector and stamps the running build's identity.
  std::shared_ptr<orvek::NetInspector> inspector = std::make_shared<orvek::NetInspector>();
  orvek::Net::ServicesPtr net = orvek::Net::makeServices({}, inspector, orvek::ClientIdentity::current());
  orvek::APIClient client{server.baseUrl(), auth, std::nullopt, net};

  template <class T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }
  void run(QCoro::Task<void>&& task) { testsupport::runTask(vs, std::move(task)); }

  // The error of a task, as E (a failure is reported when it ends otherwise).
  template <class E, class T>
  std::optional<E> errorOf(QCoro::Task<T>&& task) {
    return thrownBy<E>([&] { run(std::move(task)); });
  }
};

}  // namespace apitest

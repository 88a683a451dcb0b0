// Shared pieces of the sign-in tests: a loopback service that answers the identity probe and token revocation per
// token, an in-memory keychain, private user defaults and a virtual clock, and a helper that builds an account
// manager whose browser and remote log the test sees.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QtCore/QUrlQuery>

#include "App/Networking/AuthTokenStore.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AuthManager.h"
#include "Platform/BundleInfo.h"
#include "Platform/Cancellation.h"
#include "Platform/Net/Keychain.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"
#include "SignInHost.h"

namespace signintest {

inline std::string appToken(const std::string& name) { return std::string(platform::kAppTokenPrefix) + name; }

// The service's view of tokens: who each one belongs to, and which were revoked.
class FakeService {
 public:
  explicit FakeService(testsupport::LoopbackHttpServer& server) {
    server.route("POST", "/exec", [this](const testsupport::RecordedRequest& r) {
      const auto auth = r.header("Authorization").value_or("");
      const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : std::string();
      std::lock_guard lock(mutex_);
      ++whoamiCount_[token];
      auto it = identities_.find(token);
      if (it == identities_.end()) return testsupport::HttpReply::json(401, R"({"error":"unauthorized"})");
      if (it->second.status != 200) return testsupport::HttpReply::json(it->second.status, "{}");
      return testsupport::HttpReply::json(200, "{\"email\":\"" + it->second.email + "\"}");
    });
    server.route("DELETE", "/api/app-tokens", [this](const testsupport::RecordedRequest& r) {
      const auto auth = r.header("Authorization").value_or("");
      std::lock_guard lock(mutex_);
      revoked_.push_back(auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : auth);
      return testsupport::HttpReply::json(200, "{}");
    });
  }

  void identify(const std::string& token, const std::string& email, int status = 200) {
    std::lock_guard lock(mutex_);
    identities_[token] = {email, status};
  }
  void forget(const std::string& token) {
    std::lock_guard lock(mutex_);
    identities_.erase(token);
  }
  int whoamiCount(const std::string& token) const {
    std::lock_guard lock(mutex_);
    auto it = whoamiCount_.find(token);
    return it == whoamiCount_.end() ? 0 : it->second;
  }
  std::vector<std::string> revoked() const {
    std::lock_guard lock(mutex_);
    return revoked_;
  }

 private:
  struct Identity {
    std::string email;
    int status = 200;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Identity> identities_;
  std::map<std::string, int> whoamiCount_;
  std::vector<std::string> revoked_;
};

class SignInFixture : public ::testing::Test, protected SignInHost {
 protected:
  // A revocation still running ends before the service goes: the service holding it is not the end of the request.
  ~SignInFixture() override { EXPECT_TRUE(vs.runUntil([this] { return server.clientRequestsInFlight().empty(); })); }

  // The test's own app services: the virtual clock and the in-memory keychain.
  orvek::AppServices services{
      .platform = platform::AppContext(platform::AppContext::Services{.scheduler = &vs, .keychain = keychain})};
  testsupport::LoopbackHttpServer server;
  FakeService service{server};

  // What the managers' browser and remote log received. Shared with the managers, whose revocation tasks may end
  // after the test that started them.
  struct Recorded {
    std::vector<orvek::WebSignInRequest> opened;
    std::vector<std::pair<std::string, orvek::RemoteLog::Attributes>> warnings;
  };
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
  std::vector<orvek::WebSignInRequest>& opened = recorded->opened;
  std::vector<std::pair<std::string, orvek::RemoteLog::Attributes>>& warnings = recorded->warnings;

  std::shared_ptr<orvek::AuthManager> makeManager() {
    orvek::AuthManager::Options options;
    options.baseURL = server.baseUrl();
    options.platform = services.platform;
    options.openBrowser = [rec = recorded](const orvek::WebSignInRequest& r) { rec->opened.push_back(r); };
    options.warn = [rec = recorded](std::string message, orvek::RemoteLog::Attributes attrs) {
      rec->warnings.emplace_back(std::move(message), std::move(attrs));
    };
    return orvek::AuthManager::create(std::move(options));
  }

  static orvek::AuthAccount account(std::string id, std::string token, std::optional<std::string> email = {}) {
    return {std::move(id), std::move(token), std::move(email), std::nullopt};
  }

  void await(const platform::TaskHandle<void>& handle) {
    auto wait = [](platform::TaskHandle<void> h) -> QCoro::Task<void> { co_await h; };
    testsupport::runTask(vs, wait(handle));
  }
  template <class T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }
  void run(QCoro::Task<void>&& task) { testsupport::runTask(vs, std::move(task)); }

  // The state value of the last sign-in page opened.
  std::string lastState() const {
    if (opened.empty()) return {};
    return QUrlQuery(opened.back().url).queryItemValue("state").toStdString();
  }
  static QUrl callback(const std::optional<std::string>& token, const std::optional<std::string>& state) {
    QUrlQuery query;
    if (token) query.addQueryItem("token", QString::fromStdString(*token));
    if (state) query.addQueryItem("state", QString::fromStdString(*state));
    QUrl url("orvek-app://auth");
    url.setQuery(query);
    return url;
  }
  int countWarnings(const std::string& message) const {
    int n = 0;
    for (const auto& w : warnings) n += w.first == message ? 1 : 0;
    return n;
  }
};

}  // namespace signintest

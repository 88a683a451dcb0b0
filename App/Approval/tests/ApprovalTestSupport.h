/*
 * Gives the approval tests a complete environment in which the HTTP calls are real but go to a
 * loopback server, while time is virtual. A test first routes the answers it wants, then builds a
 * client, a model or a model cache from the fixture's parts, and drives it with run or settle. The
 * fake accounts supply the service address and the app tokens, so changing them alters what the
 * next load resolves. Any request still in flight on the fixture's inspector at the end fails the
 * test.
 */
#pragma once

// A loopback approval service, the HTTP path on a virtual clock, signed-in accounts and approval tokens with an
// expiry inside, for the approval tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Approval/IntegrationApprovalModel.h"
#include "App/Networking/Net.h"
#include "App/Networking/NetInspector.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

namespace approvaltest {

// A version-1 token that expires at `unixSeconds` (base-32 of the record the service signs).
inline std::string tokenExpiringAt(std::uint32_t unixSeconds, std::string_view integration = "int_github") {
  // With the default integration the record has 1 + 4 + 1 + 10 + 8 = 24 bytes. That is 192 bits,
  // which become 39 characters, a length between the 15 and 129 that the client refuses.
  std::string record;
  record.push_back('\x01');
  // The expiry is written with its highest byte first: 0x01020304 becomes the bytes 1, 2, 3, 4.
  for (int shift = 24; shift >= 0; shift -= 8) record.push_back(static_cast<char>((unixSeconds >> shift) & 0xFF));
  record.push_back('\x07');
  record += integration;
  record.append(8, '\x5A');
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : record) {
    // The cast matters where char is signed: a byte of 0x80 or more would be sign-extended and
    // overwrite the bits still waiting in the buffer.
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 5) {
      // The oldest five waiting bits are taken first. The first byte, 00000001, gives 00000, so
      // the letter a, and leaves 001 to be joined with the next byte.
      out.push_back(alphabet[(buffer >> (bits - 5)) & 0x1F]);
      bits -= 5;
    }
    // At most four bits remain here, so the buffer holds no more than twelve after the next byte.
    buffer &= (1u << bits) - 1;
  }
  // The rest is filled with zero bits on the right and no padding character follows. For 192 bits,
  // 38 characters use 190 and the last two bits make the 39th.
  if (bits > 0) out.push_back(alphabet[(buffer << (5 - bits)) & 0x1F]);
  return out;
}

inline const std::string kToken = "abcdefghijklmnop0123";  // no expiry inside
// The default is the second duration, so a test can tell the default from a plain first choice.
inline const std::string kInfo =
    R"({"vm":"dev-box","integration":"github","team":false,"method":"app","hasPasskeys":false,)"
    R"("durations":[{"value":"10m","label":"10 minutes"},{"value":"1h","label":"1 hour"}],)"
    R"("defaultDuration":"1h","reason":"push to main"})";

class FakeAccounts final : public orvek::ApprovalAccountSource {
 public:
  std::vector<orvek::AuthAccount> list;
  std::optional<std::string> active;
  std::map<std::string, std::string> tokens;
  std::string base;

  std::vector<orvek::AuthAccount> accounts() const override { return list; }
  std::optional<std::string> activeID() const override { return active; }
  // A stored empty token is returned as an empty string and a missing one as none; the resolver
  // treats both as signed out.
  std::optional<std::string> mirroredToken(const std::string& id) const override {
    auto it = tokens.find(id);
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }
  std::string baseURL() const override { return base; }
};

class ApprovalTest : public ::testing::Test {
 protected:
  // The order of these members matters. context points to vs and center, net is built from context
  // and inspector, and makeAccounts reads the server's address, so each must be declared after
  // what it uses.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  platform::NotificationCenter center;
  platform::AppContext context{platform::AppContext::Services{.scheduler = &vs, .notificationCenter = &center}};
  std::shared_ptr<orvek::NetInspector> inspector = std::make_shared<orvek::NetInspector>();
  orvek::Net::ServicesPtr net = orvek::Net::makeServices(context, inspector);
  std::shared_ptr<FakeAccounts> accounts = makeAccounts();
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> logged;

  std::shared_ptr<FakeAccounts> makeAccounts() {
    auto a = std::make_shared<FakeAccounts>();
    // The listed tokens differ from those in the map, so a test notices if the wrong one is sent.
    // The second account has no e-mail.
    a->list = {{.id = "acct-1", .token = "stale", .email = std::string("Me@Example.com")},
               {.id = "acct-2", .token = "stale", .email = std::nullopt}};
    a->active = "acct-1";
    a->tokens = {{"acct-1", "app-token-1"}, {"acct-2", "app-token-2"}};
    a->base = server.baseUrl();
    // Paths are appended as "/a/...", so a trailing slash here would produce a double one and miss
    // the routes.
    if (!a->base.empty() && a->base.back() == '/') a->base.pop_back();
    return a;
  }

  orvek::IntegrationApprovalClient client() const { return {net, accounts->base, "app-token-1"}; }

  orvek::IntegrationApprovalEnvironment environment(std::shared_ptr<orvek::PasskeyAuthorizer> passkeys = {}) {
    // The log callback writes to the fixture's logged list through this, so a model must not log
    // after the fixture is gone.
    return {.accounts = accounts,
            .net = net,
            .scheduler = &vs,
            .log = [this](std::string m, std::map<std::string, std::string> a) { logged.emplace_back(m, a); },
            .passkeys = std::move(passkeys)};
  }

  // Without an account ID or e-mail the request falls to the active account, acct-1.
  static orvek::IntegrationApprovalPush push(std::string token = kToken) {
    orvek::IntegrationApprovalPush p;
    p.token = std::move(token);
    p.source = orvek::IntegrationApprovalPush::Source::request;
    return p;
  }

  // Calling it again replaces the earlier answer for kToken, which is how tests change the
  // service's mind halfway.
  void routeInfo(int status = 200, std::string body = kInfo) {
    server.route("GET", "/a/" + kToken + "/info", testsupport::HttpReply::json(status, std::move(body)));
  }

  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }
  void run(QCoro::Task<void>&& task) { vs.run(std::move(task)); }

  // A test waits for the requests it started: one still running when the service goes is sent again to its port,
  // which by then may be another program's.
  void TearDown() override {
    for (const auto& e : inspector->inFlight()) ADD_FAILURE() << "still running at the end: " << e.method << " " << e.path;
  }

  // Turns the main thread until the condition holds (the loopback service answers on its own thread).
  bool settle(const std::function<bool()>& done) { return vs.runUntil(done); }

  // Other exceptions pass through. If none is thrown, the failure is recorded and a placeholder
  // error returned, since a gtest ASSERT cannot be used in a function that returns a value.
  template <typename T>
  orvek::IntegrationApprovalError errorOf(QCoro::Task<T>&& task) {
    try {
      run(std::move(task));
    } catch (const orvek::IntegrationApprovalError& e) {
      return e;
    }
    ADD_FAILURE() << "no IntegrationApprovalError";
    return orvek::IntegrationApprovalError::other("<none>");
  }
};

}  // namespace approvaltest

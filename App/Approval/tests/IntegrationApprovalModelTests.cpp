// The resolver's account rules, the router, and the shared approval model against a loopback service on the
// virtual clock: loads with their generations, the duration choice, actions and their error mapping, expiry,
// refresh and the model cache.
#include "ApprovalTestSupport.h"

#include <QtNetwork/QNetworkProxy>

#include "App/Approval/Passkey.h"
#include "Platform/Json.h"

using approvaltest::ApprovalTest;
using approvaltest::kInfo;
using approvaltest::kToken;
using orvek::AuthAccount;
using orvek::IntegrationApprovalError;
using orvek::IntegrationApprovalInfo;
using orvek::IntegrationApprovalModel;
using orvek::IntegrationApprovalModels;
using orvek::IntegrationApprovalPush;
using orvek::IntegrationApprovalRouter;
using Kind = orvek::IntegrationApprovalPhase::Kind;
namespace Resolver = orvek::IntegrationApprovalResolver;
using testsupport::HttpReply;

namespace {

// The first detail a request carries decides: account ID, then e-mail, then the active account. If
// that detail matches nobody the result is an error, since trying the next one could approve with
// an account the request was not meant for.
TEST(ApprovalResolver, AccountRulesNeverFallThrough) {
  const std::vector<AuthAccount> accounts = {{.id = "a", .token = "", .email = std::string("me@example.com")},
                                             {.id = "b", .token = "", .email = std::nullopt}};
  struct Case {
    std::optional<std::string> accountID;
    std::optional<std::string> email;
    std::optional<std::string> active;
    std::optional<std::string> chosen;  // none: the error below
    std::optional<IntegrationApprovalError> error;
  };
  const std::vector<Case> cases = {
      {"b", "me@example.com", "a", "b", std::nullopt},
      {"zz", "me@example.com", "a", std::nullopt, IntegrationApprovalError::signedOut()},
      {std::nullopt, " ME@Example.com\n", "b", "a", std::nullopt},
      {std::nullopt, "  ", "a", "b", std::nullopt},
      {std::nullopt, " You@X.org ", "a", std::nullopt,
       IntegrationApprovalError::notFound("This request is for  You@X.org , which isn't signed in here.")},
      {std::nullopt, std::nullopt, "b", "b", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, IntegrationApprovalError::signedOut()},
      {std::nullopt, std::nullopt, "gone", std::nullopt, IntegrationApprovalError::signedOut()},
  };
  for (const auto& c : cases) {
    IntegrationApprovalPush push;
    push.token = kToken;
    push.accountID = c.accountID;
    push.account = c.email;
    // Both outcomes are covered without a separate check: an account returned where an error was
    // due is compared with an empty chosen, and an error where an account was due with an empty
    // error, so either fails.
    try {
      const auto got = Resolver::account(push, accounts, c.active);
      EXPECT_EQ(got.id, c.chosen) << c.accountID.value_or("-") << c.email.value_or("-");
    } catch (const IntegrationApprovalError& e) {
      EXPECT_EQ(e, c.error) << c.accountID.value_or("-") << c.email.value_or("-");
    }
  }
  IntegrationApprovalPush byEmail;
  byEmail.token = kToken;
  byEmail.account = "x@y.z";
  // With no accounts at all, an e-mail still leads to an error.
  EXPECT_THROW(Resolver::account(byEmail, {}, std::nullopt), IntegrationApprovalError);
}

// Adds nothing to the fixture; it lets the tests that need the service share a suite name.
class ApprovalModelTest : public ApprovalTest {};

TEST_F(ApprovalModelTest, ApproverCarriesTheMirroredTokenAndStoredEmail) {
  routeInfo();
  // Resolving the approver also fetches the request's details, so one GET reaches the service
  // here.
  const auto approver = run(Resolver::approver(push(), accounts, net));
  EXPECT_EQ(approver.accountID, "acct-1");
  // The e-mail keeps its stored capitals; ignoring case is a matter for matching alone.
  EXPECT_EQ(approver.email, "Me@Example.com");
  EXPECT_EQ(approver.client.appToken, "app-token-1");
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer app-token-1");

  // An empty token is treated like a missing one. Sent as it is, it would make a bearer header
  // with nothing in it.
  accounts->tokens["acct-1"] = "";
  EXPECT_EQ(errorOf(Resolver::approver(push(), accounts, net)), IntegrationApprovalError::signedOut());
  accounts->tokens.erase("acct-1");
  EXPECT_EQ(errorOf(Resolver::approver(push(), accounts, net)), IntegrationApprovalError::signedOut());
  // The count is still one, so both signed-out attempts stopped before sending a request.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ApprovalRouter, PresentResetsTheHintsAndEqualRequestsDoNotNotify) {
  IntegrationApprovalRouter router;
  // Both hints are set beforehand so that present has something to clear. Left in place, they
  // would carry over from one request to the next.
  router.startPasskey.set(true);
  router.duration.set("1h");
  IntegrationApprovalPush p;
  p.token = kToken;
  router.present(p);
  EXPECT_FALSE(router.startPasskey.peek());
  EXPECT_FALSE(router.duration.peek());
  int changes = 0;
  // Tracking starts after the first present, so that change is not counted. Reading presented
  // inside the first callback is what subscribes to it.
  platform::withObservationTracking([&] { (void)router.presented.get(); }, [&] { ++changes; });
  router.present(p);
  EXPECT_EQ(changes, 0);
  // The source takes part in the comparison, so the same token from another source is a new
  // request and does notify.
  p.source = IntegrationApprovalPush::Source::relayed;
  router.present(p);
  EXPECT_EQ(changes, 1);
}

TEST(ApprovalDuration, PreferredThenDefaultThenFirst) {
  IntegrationApprovalInfo info;
  info.durations = {{"10m", "a"}, {"1h", "b"}};
  info.defaultDuration = "1h";
  EXPECT_EQ(IntegrationApprovalModel::chooseDuration(info, "10m"), "10m");
  // "2d" is not among the choices, so the preference is dropped and the service's default is used.
  EXPECT_EQ(IntegrationApprovalModel::chooseDuration(info, "2d"), "1h");
  EXPECT_EQ(IntegrationApprovalModel::chooseDuration(info, std::nullopt), "1h");
  info.defaultDuration = "b";  // a label is no value
  EXPECT_EQ(IntegrationApprovalModel::chooseDuration(info, std::nullopt), "10m");
  info.durations.clear();
  // With nothing to choose from, the result is empty even though a duration was preferred.
  EXPECT_EQ(IntegrationApprovalModel::chooseDuration(info, "10m"), "");
}

TEST_F(ApprovalModelTest, LoadThenApproveSendsTheChosenDurationAndLogsOnce) {
  routeInfo();
  server.route("POST", "/a/" + kToken + "/approve", HttpReply::json(200, R"({"expires_at":"2026-03-01T12:00:00Z"})"));
  IntegrationApprovalModel model(push(), environment());
  EXPECT_EQ(model.phase.peek().kind, Kind::idle);
  // The phase changes to loading within this call, before any answer can arrive, so a view sees it
  // at once.
  model.loadIfNeeded();
  EXPECT_EQ(model.phase.peek().kind, Kind::loading);
  ASSERT_TRUE(settle([&] { return model.phase.peek().kind == Kind::ready; }));
  EXPECT_EQ(model.duration.peek(), "1h");
  model.duration.set("10m");
  // perform hands the approver from the ready phase to the callable and runs the task it returns.
  // The name given first is the one that appears in the log line.
  run(model.perform("approve", [&](const auto& a) { return model.approve(a); }));
  EXPECT_EQ(model.phase.peek().kind, Kind::approved);
  EXPECT_EQ(model.phase.peek().until, platform::Instant::fromUnix(1772366400));
  // The approved phase keeps the request's details, so a view can still name the machine after the
  // approval.
  EXPECT_EQ(model.phase.peek().info->vm, "dev-box");
  EXPECT_FALSE(model.working.peek());
  EXPECT_EQ(server.requests().back().body, "duration=10m");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].first, "integration approval: approve in app");
  EXPECT_EQ(logged[0].second, (std::map<std::string, std::string>{{"source", "request"}}));
  model.loadIfNeeded();  // approved: nothing to do
  EXPECT_EQ(model.phase.peek().kind, Kind::approved);
}

TEST_F(ApprovalModelTest, ActionFailuresMapToTheirPlace) {
  struct Case {
    int status;
    std::string body;
    Kind phase;
    std::optional<std::string> actionError;
  };
  // Where another try or another way may still work, the model stays ready and shows the text as
  // an action error. Where the link or the sign-in itself is the problem, 404, 410 and 401, the
  // whole model fails and the action error stays empty.
  const std::vector<Case> cases = {
      {403, R"({"error":"Use a passkey."})", Kind::ready, "Use a passkey."},
      {403, "", Kind::ready, "This integration requires approval with a passkey."},
      {409, "", Kind::ready, "This integration has nothing to approve."},
      {204, "", Kind::ready, "Something went wrong (HTTP 204). Try again."},
      {404, "", Kind::failed, std::nullopt},
      {410, "", Kind::failed, std::nullopt},
      {401, "", Kind::failed, std::nullopt},
  };
  routeInfo();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.route("POST", "/a/" + kToken + "/deny", HttpReply::json(c.status, c.body));
    // Each case starts with a new model, as some of them end in failed, from where the next action
    // could not begin.
    IntegrationApprovalModel model(push(), environment());
    run(model.load());
    run(model.perform("deny", [&](const auto& a) { return model.deny(a); }));
    EXPECT_EQ(model.phase.peek().kind, c.phase);
    EXPECT_EQ(model.actionError.peek(), c.actionError);
    // working must be cleared after a failure too, or the model would go on looking busy.
    EXPECT_FALSE(model.working.peek());
  }
  // None of these actions succeeded, so none was logged.
  EXPECT_TRUE(logged.empty());
}

// A security key that counts how often the authorizer reaches it and signs whatever it is asked.
class CountingKey final : public orvek::FidoDevice {
 public:
  // The list is shared with the test because the authorizer owns the key, and the test still reads
  // the list after the approval is over.
  explicit CountingKey(std::shared_ptr<std::vector<std::string>> rpIDs) : rpIDs_(std::move(rpIDs)) {}
  Result open() override { return Result{.status = Status::ok}; }
  Result getAssertion(const Request& r) override {
    // The site is noted at the moment of signing, so an empty list means that nothing was signed.
    rpIDs_->push_back(r.rpID);
    Result ok;
    ok.status = Status::ok;
    // The credential, authenticator data and signature are arbitrary single bytes. The loopback
    // service gives its routed answer without checking them.
    ok.credentialID = {7};
    ok.authenticatorData = {8};
    ok.signature = {9};
    return ok;
  }
  void cancel() override {}

 private:
  std::shared_ptr<std::vector<std::string>> rpIDs_;
};

TEST_F(ApprovalModelTest, PasskeyApprovalSignsOnlyForTheServicesOwnSite) {
  // Two things are counted: keysMade how often a key object was created, signedFor what was
  // signed. The first catches a key being reached for even if nothing gets signed.
  auto keysMade = std::make_shared<int>(0);
  auto signedFor = std::make_shared<std::vector<std::string>>();
  auto passkeys = std::make_shared<orvek::PasskeyAuthorizer>(
      [keysMade, signedFor] {
        ++*keysMade;
        return std::make_unique<CountingKey>(signedFor);
      },
      []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; });
  routeInfo();
  server.route("POST", "/a/" + kToken + "/passkey/finish",
               HttpReply::json(200, R"({"expires_at":"2026-03-01T12:00:00Z"})"));
  // Routes the start answer with the given relying party; a second call replaces the first, so one
  // service plays both cases.
  const auto start = [&](const std::string& rp) {
    server.route("POST", "/a/" + kToken + "/passkey/start",
                 HttpReply::json(200, R"({"publicKey":{"challenge":"AQID","rpId":")" + rp + R"("}})"));
  };

  start("accounts.example");
  IntegrationApprovalModel foreign(push(), environment(passkeys));
  run(foreign.load());
  run(foreign.perform("passkey", [&](const auto& a) { return foreign.approveWithPasskey(a); }));
  // The refusal is an action error, so the model stays ready.
  EXPECT_EQ(foreign.phase.peek().kind, Kind::ready);
  EXPECT_EQ(foreign.actionError.peek(), "Unexpected answer from Orvek.");
  // The relying party was rejected before a key object existed, so the user would not even be
  // asked to touch one.
  EXPECT_EQ(*keysMade, 0);
  EXPECT_TRUE(signedFor->empty());
  // Nothing may be posted to finish either, as that call would carry a signed answer.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/a/" + kToken + "/passkey/finish");

  start("127.0.0.1");
  IntegrationApprovalModel own(push(), environment(passkeys));
  run(own.load());
  run(own.perform("passkey", [&](const auto& a) { return own.approveWithPasskey(a); }));
  EXPECT_EQ(own.phase.peek().kind, Kind::approved);
  EXPECT_EQ(*signedFor, std::vector<std::string>{"127.0.0.1"});
}

// A service whose relying party is written with a "。" (an ideographic full stop) is checked in its canonical form,
// and that is the form the key signs and the client data names, not the text as the service wrote it. The service
// is reached by its name through a proxy on 127.0.0.1.
TEST_F(ApprovalModelTest, PasskeyApprovalSignsTheRelyingPartyInTheFormThatWasChecked) {
  // The application proxy belongs to the whole process, so the old one is saved; otherwise the
  // tests that run afterwards would send their requests through this server.
  const QNetworkProxy previous = QNetworkProxy::applicationProxy();
  QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
  struct RestoreProxy {
    QNetworkProxy previous;
    // A destructor does the restoring because a failed ASSERT returns from the test early and
    // would skip a plain call at the end.
    ~RestoreProxy() { QNetworkProxy::setApplicationProxy(previous); }
  } restore{previous};
  // Through the proxy the loopback service sees each whole address as its target.
  const std::string site = "http://app.orvek.example";
  // The environment shares this accounts object, so changing the base before the load is enough
  // for the model to use the named site.
  accounts->base = site;
  auto signedFor = std::make_shared<std::vector<std::string>>();
  auto passkeys = std::make_shared<orvek::PasskeyAuthorizer>(
      [signedFor] { return std::make_unique<CountingKey>(signedFor); },
      []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; });
  server.route("GET", site + "/a/" + kToken + "/info", HttpReply::json(200, kInfo));
  // Within the raw string the escape reaches the JSON parser unchanged, and the parser turns it
  // into the full stop character. The relying party is the parent domain of app.orvek.example,
  // which is accepted.
  server.route("POST", site + "/a/" + kToken + "/passkey/start",
               HttpReply::json(200, R"({"publicKey":{"challenge":"AQID","rpId":"orvek\u3002example"}})"));
  server.route("POST", site + "/a/" + kToken + "/passkey/finish",
               HttpReply::json(200, R"({"expires_at":"2026-03-01T12:00:00Z"})"));
  IntegrationApprovalModel model(push(), environment(passkeys));
  run(model.load());
  ASSERT_EQ(model.phase.peek().kind, Kind::ready) << (model.phase.peek().error ? model.phase.peek().error->what() : "");
  run(model.perform("passkey", [&](const auto& a) { return model.approveWithPasskey(a); }));
  EXPECT_EQ(model.phase.peek().kind, Kind::approved) << model.actionError.peek().value_or("");
  EXPECT_EQ(*signedFor, std::vector<std::string>{"orvek.example"});
  std::optional<std::string> finish;
  for (const auto& r : server.requests()) {
    if (r.path == site + "/a/" + kToken + "/passkey/finish") finish = r.body;
  }
  // Stops here if finish was not posted, as the next line reads the body.
  ASSERT_TRUE(finish);
  const auto assertion = platform::parseJson(*finish).as_object();
  // The client data is JSON wrapped in base64url inside the JSON body, so it takes a second
  // decoding and a second parse.
  const auto clientData = orvek::base64urlDecode(assertion.at("response").at("clientDataJSON").as_string());
  ASSERT_TRUE(clientData);
  const auto data = platform::parseJson(std::string(clientData->begin(), clientData->end())).as_object();
  // The origin is https with the canonical relying party, although the service itself was reached
  // by http under app.orvek.example.
  EXPECT_EQ(data.at("origin").as_string(), "https://orvek.example");
}

TEST_F(ApprovalModelTest, TransportFailures) {
  // Nothing is expected to listen on port 1, so the connection is refused and the load fails
  // without an HTTP status.
  accounts->base = "http://127.0.0.1:1";
  IntegrationApprovalModel model(push(), environment());
  run(model.load());
  EXPECT_EQ(model.phase.peek().error, IntegrationApprovalError::other("Couldn't reach Orvek. Try again."));

  accounts->base = server.baseUrl();
  if (accounts->base.back() == '/') accounts->base.pop_back();
  routeInfo();
  // The same model loads again after its failure and reads the service address afresh, so the
  // corrected base takes effect.
  run(model.load());
  ASSERT_EQ(model.phase.peek().kind, Kind::ready);
  // The approver in the ready phase carries its own client, so changing accounts->base now would
  // not affect the action. A copy with a dead address is put in its place.
  auto approver = *model.phase.peek().approver;
  approver.client.baseURL = "http://127.0.0.1:1";
  model.phase.setAlways({.kind = Kind::ready, .approver = approver});
  run(model.perform("approve", [&](const auto& a) { return model.approve(a); }));
  // An action that cannot reach the service leaves the model ready, whereas a load that cannot
  // ends in an error phase.
  EXPECT_EQ(model.phase.peek().kind, Kind::ready);
  EXPECT_EQ(model.actionError.peek(), "Couldn't reach Orvek. Try again.");
}

TEST_F(ApprovalModelTest, ExpiryFromTheTokenAndExpireRules) {
  // The time comes from the virtual clock, which is what the model compares with, and is cut to 32
  // bits because the token stores the expiry in four bytes.
  const auto wallNow = static_cast<std::uint32_t>(vs.nowWall().unixSeconds());
  IntegrationApprovalModel past(push(approvaltest::tokenExpiringAt(wallNow - 1)), environment());
  // The expiry is read from the token when the model is built, so a link one second too old has
  // failed before any request.
  EXPECT_EQ(past.phase.peek().error, IntegrationApprovalError::linkExpired());
  past.loadIfNeeded();
  EXPECT_EQ(past.phase.peek().kind, Kind::failed);

  routeInfo();
  IntegrationApprovalModel model(push(), environment());
  // While an action is under way expire does nothing, so the action's own outcome is not
  // overwritten. Once working is cleared, the same call takes effect.
  model.working.set("approve");
  model.expire();
  EXPECT_EQ(model.phase.peek().kind, Kind::idle);
  model.working.set(std::nullopt);
  model.expire();
  EXPECT_EQ(model.phase.peek().error, IntegrationApprovalError::linkExpired());
  // An explicit load still asks the service, and its outcome replaces the expiry.
  run(model.load());
  EXPECT_EQ(model.phase.peek().kind, Kind::ready);
  // A request that has been decided stays decided: a later expiry must not turn denied into a
  // failure.
  model.phase.setAlways({.kind = Kind::denied, .info = IntegrationApprovalInfo{}});
  model.expire();
  EXPECT_EQ(model.phase.peek().kind, Kind::denied);
}

TEST_F(ApprovalModelTest, CardExpiresItsRequestAtTheTokensExpiryOnTheVirtualClock) {
  const auto wallNow = static_cast<std::uint32_t>(vs.nowWall().unixSeconds());
  // The expiry is set 120 seconds ahead, so 119 seconds leave the model ready and the one after
  // that ends it.
  const auto token = approvaltest::tokenExpiringAt(wallNow + 120);
  server.route("GET", "/a/" + token + "/info", HttpReply::json(200, kInfo));
  IntegrationApprovalModels models(environment());
  auto model = models.model(push(token));
  run(model->load());
  ASSERT_EQ(model->phase.peek().kind, Kind::ready);
  // The watcher is kept in a variable so that it lives through both steps of the clock.
  auto watch = orvek::watchApprovalExpiry(model, vs);
  vs.advance(119);
  EXPECT_EQ(model->phase.peek().kind, Kind::ready);
  vs.advance(1);
  EXPECT_EQ(model->phase.peek().error, IntegrationApprovalError::linkExpired());
}

TEST_F(ApprovalModelTest, OlderLoadsNeverReplaceANewerOutcome) {
  server.route("GET", "/a/" + kToken + "/info", HttpReply::json(404, ""));
  IntegrationApprovalModel model(push(), environment());
  // The first load is started and its task kept aside, so a second can overtake it while the first
  // is unfinished.
  auto first = model.load();
  routeInfo();
  run(model.load());
  EXPECT_EQ(model.phase.peek().kind, Kind::ready);
  // The older load is run to its end so that its result has the chance to do harm. Doing so also
  // leaves no request in flight for TearDown to report.
  run(std::move(first));
  // Whichever answer came back first, the newer load's outcome stands.
  EXPECT_EQ(model.phase.peek().kind, Kind::ready);
}

TEST_F(ApprovalModelTest, RefreshUpdatesAReadyModelInPlaceAndIgnoresFailures) {
  routeInfo();
  IntegrationApprovalModel model(push(), environment());
  // A model that has not loaded has nothing to refresh, so it stays idle.
  run(model.refresh());
  EXPECT_EQ(model.phase.peek().kind, Kind::idle);
  run(model.load());
  model.duration.set("10m");
  // The new answer lists no durations and no default, which makes it a strict test that the user's
  // choice of 10m is kept.
  routeInfo(200, R"({"vm":"dev-box","integration":"github","reason":"again"})");
  int loadingSeen = 0;
  platform::withObservationTracking([&] { (void)model.phase.get(); },
                                    [&] { loadingSeen += model.phase.peek().kind == Kind::loading; });
  run(model.refresh());
  // Passing through loading would replace the ready view for a moment, so a refresh has to update
  // the phase directly.
  EXPECT_EQ(loadingSeen, 0);
  EXPECT_EQ(model.phase.peek().approver->info.reason, "again");
  EXPECT_EQ(model.duration.peek(), "10m");
  // A failed refresh is dropped without a trace, because the details already loaded are still
  // usable.
  routeInfo(500, "");
  run(model.refresh());
  EXPECT_EQ(model.phase.peek().kind, Kind::ready);
  EXPECT_FALSE(model.actionError.peek());
}

TEST_F(ApprovalModelTest, CacheSharesOneModelPerTokenAndAccountWithinItsBound) {
  IntegrationApprovalModels models(environment(), 2);
  auto a = models.model(push());
  EXPECT_EQ(models.model(push()), a);
  // The request names no account, so the active one becomes part of the key. Resolving it first is
  // what lets requests with and without an ID share a model.
  EXPECT_EQ(IntegrationApprovalModels::key(push(), *accounts), kToken + "|acct-1");
  auto forTwo = push();
  forTwo.accountID = "acct-2";
  EXPECT_NE(models.model(forTwo), a);
  auto nobody = push();
  nobody.accountID = "gone";
  // An unknown account leaves the second part of the key empty and does not borrow acct-1, so this
  // request cannot share the active account's model.
  EXPECT_EQ(IntegrationApprovalModels::key(nobody, *accounts), kToken + "|");
  // Over the bound, models nobody holds go first; the one held stays.
  for (int i = 0; i < 5; ++i) models.model(push(approvaltest::kToken + std::string(1, char('a' + i))));
  // Five further tokens were requested with a bound of two. The model held in a cannot be let go,
  // and the check leaves room for one above the bound.
  EXPECT_LE(models.size(), 3u);
  // The same object is still returned, so a caller holding a model does not end up beside a second
  // one for the same request.
  EXPECT_EQ(models.model(push()), a);
}

}  // namespace

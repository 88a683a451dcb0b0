/*
 * Loads images from a loopback HTTP server through loadRemoteImageData and checks both the result
 * and the number of requests that reached the server. The request counts are what tell a
 * remembered answer from a new one, since both give the caller the same result. Tests about access
 * read the Authorization header of the server's last request, so they depend on each load really
 * going out. What is remembered lasts until evictRemoteImage is called for the URL, and the tests
 * use that to force another request.
 */
#include <gtest/gtest.h>

#include <QtCore/QUrl>

#include <atomic>
#include <string>
#include <vector>

#include "App/Networking/ClientIdentity.h"
#include "App/Networking/NetInspector.h"
#include "App/Networking/RemoteImage.h"
#include "ImageFixtures.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace orvek {
namespace {

using testsupport::HttpReply;
using testsupport::LoopbackHttpServer;
using testsupport::RecordedRequest;

// The max-age makes the reply storable by an HTTP cache. Without it, the shared cache test could
// not tell a deliberate refusal to store from a reply that may not be reused.
HttpReply imageReply(const QByteArray& bytes, const char* type = "image/png") {
  HttpReply reply = HttpReply::text(200, bytes.toStdString(), type);
  reply.headers.emplace_back("Cache-Control", "max-age=600");
  return reply;
}

bool isImage(const RemoteImageResult& r) { return std::holds_alternative<RemoteImageLoaded>(r); }
bool isMissing(const RemoteImageResult& r) { return std::holds_alternative<RemoteImageMissing>(r); }
// An unusable answer or a cancelled load has no error attached; a timeout does, and so does not
// match here.
bool isFailedWithoutError(const RemoteImageResult& r) {
  const auto* failed = std::get_if<RemoteImageFailed>(&r);
  return failed && !failed->error;
}

class RemoteImageLoaderTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  // Needs vs to exist already and is destroyed before it, so the order of these two members
  // matters.
  platform::ScopedScheduler installed{vs};
  LoopbackHttpServer server;
  const orvek::Net::ServicesPtr net =
      orvek::Net::makeServices({}, std::make_shared<orvek::NetInspector>(), orvek::ClientIdentity::current());
  const QByteArray png = imagefixtures::encoded(imagefixtures::noise(30, 20), "png");

  // Drives the task to its end on the virtual scheduler, so a test can look at the server's
  // records as soon as this returns. Without an access argument no token is involved.
  RemoteImageResult load(const QUrl& url, std::optional<RemoteImageAccess> access = std::nullopt) {
    return testsupport::runTask(vs, loadRemoteImageData(net, url, std::move(access), "screenshot"));
  }
  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path ? 1 : 0;
    return n;
  }
};

TEST_F(RemoteImageLoaderTest, AnswersDecideBetweenImageMissingAndFailedAndWhatIsRemembered) {
  server.route("GET", "/ok.png", imageReply(png));
  server.route("GET", "/gone404.png", HttpReply::text(404, "gone"));
  server.route("GET", "/gone410.png", HttpReply::text(410, "gone"));
  server.route("GET", "/forbidden.png", HttpReply::text(403, "no"));
  server.route("GET", "/broken.png", HttpReply::text(500, "oops"));
  server.route("GET", "/page.png", HttpReply::text(200, "<html>login</html>", "text/html"));

  // The same predicate must hold for both loads; the count tells whether the second one reached
  // the server.
  struct Case {
    const char* path;
    bool (*first)(const RemoteImageResult&);
    std::size_t requestsAfterTwoLoads;
  };
  // Images and the "missing" statuses 404 and 410 are remembered, so two loads cost one request.
  // Other failures, including a 200 whose body is HTML, are asked for again and cost two.
  const Case cases[] = {
      {"/ok.png", isImage, 1},  // decoded once, then from the image cache
      {"/gone404.png", isMissing, 1},
      {"/gone410.png", isMissing, 1},
      {"/forbidden.png", isFailedWithoutError, 2},
      {"/broken.png", isFailedWithoutError, 2},
      {"/page.png", isFailedWithoutError, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const QUrl url = server.url(c.path);
    const auto first = load(url);
    EXPECT_TRUE(c.first(first));
    EXPECT_TRUE(c.first(load(url)));
    EXPECT_EQ(requestsTo(c.path), c.requestsAfterTwoLoads);
    // Evicting forgets the image and the missing mark: the next load asks again.
    evictRemoteImage(url);
    // One more request in either case: 1 becomes 2 for a remembered answer, 2 becomes 3 for a
    // failure.
    load(url);
    EXPECT_EQ(requestsTo(c.path), c.requestsAfterTwoLoads + 1);
  }
  const auto shown = load(server.url("/ok.png"));
  ASSERT_TRUE(isImage(shown));
  EXPECT_EQ(std::get<RemoteImageLoaded>(shown).image.image.size(), QSize(30, 20));
}

TEST_F(RemoteImageLoaderTest, AMissingUrlThatComesBackIsShownAfterEviction) {
  // Atomic, so the reply handler may read it on another thread while the test sets it.
  std::atomic<bool> present{false};
  server.route("GET", "/later.png", [&](const RecordedRequest&) {
    return present ? imageReply(png) : HttpReply::text(404, "not yet");
  });
  const QUrl url = server.url("/later.png");
  EXPECT_TRUE(isMissing(load(url)));
  present = true;
  EXPECT_TRUE(isMissing(load(url)));  // remembered: no request
  evictRemoteImage(url);
  EXPECT_TRUE(isImage(load(url)));
  // The two requests are the first 404 and the load after eviction; the load in between used the
  // missing mark.
  EXPECT_EQ(requestsTo("/later.png"), 2u);
}

TEST_F(RemoteImageLoaderTest, TheTokenGoesOnlyToTheAccountsOwnOrigins) {
  LoopbackHttpServer elsewhere;
  // Gives nullopt both when the header is absent and when the server has seen no request.
  const auto authorization = [](const LoopbackHttpServer& s) {
    return s.lastRequest() ? s.lastRequest()->header("Authorization") : std::nullopt;
  };
  int n = 0;
  // A new path for every load keeps an earlier case's image from answering. Otherwise no request
  // would go out and lastRequest() would still show the previous case's header.
  const auto fresh = [&n](const LoopbackHttpServer& s) { return s.url("/img" + std::to_string(++n) + ".png"); };
  server.setFallback([&](const RecordedRequest&) { return imageReply(png); });
  elsewhere.setFallback([&](const RecordedRequest&) { return imageReply(png); });

  const QUrl own = QUrl(QString::fromStdString(server.baseUrl()));
  QUrl ownAsLocalhost = own;
  // Origins are matched by host name as written: localhost does not match the loopback server's
  // own base URL, even though it means the same machine.
  ownAsLocalhost.setHost("localhost");
  QUrl ownOverHttps = own;
  // Only the scheme changes; host and port stay, so the scheme alone must be enough to withhold
  // the token.
  ownOverHttps.setScheme("https");
  // The origin has the path /agent/ while the images are requested at /img1.png and the like, so
  // the path must play no part in the match.
  const QUrl agent = QUrl(QString::fromStdString(elsewhere.baseUrl() + "/agent/"));

  struct Case {
    const char* name;
    LoopbackHttpServer* target;
    RemoteImageAccess access;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"the service's own origin", &server, {"qrvbnd_tok", {own}}, "Bearer qrvbnd_tok"},
      {"the agent's origin, any path", &elsewhere, {"qrvbnd_tok", {own, agent}}, "Bearer qrvbnd_tok"},
      {"another port", &elsewhere, {"qrvbnd_tok", {own}}, std::nullopt},
      {"another host name", &server, {"qrvbnd_tok", {ownAsLocalhost}}, std::nullopt},
      {"another scheme", &server, {"qrvbnd_tok", {ownOverHttps}}, std::nullopt},
      {"no origins", &server, {"qrvbnd_tok", {}}, std::nullopt},
      {"an empty token", &server, {"", {own}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Withholding the token does not stop the load: the request goes out without the header and
    // the image still arrives.
    EXPECT_TRUE(isImage(load(fresh(*c.target), c.access)));
    EXPECT_EQ(authorization(*c.target), c.sent);
  }
  EXPECT_TRUE(isImage(load(fresh(server))));
  EXPECT_EQ(authorization(server), std::nullopt);
}

TEST_F(RemoteImageLoaderTest, ImagesFetchedWithATokenNeverEnterTheSharedCache) {
  testsupport::TempDir dir;
  platform::UrlCache::enableShared(dir.filePath("url-cache"));
  // Destroyed before dir, because it is declared after it, so the cache is switched off while its
  // directory still exists. This also holds when an assertion leaves the test early.
  struct Off {
    ~Off() { platform::UrlCache::disableShared(); }
  } off;
  server.route("GET", "/private.png", imageReply(png));
  const QUrl url = server.url("/private.png");
  const QUrl own = QUrl(QString::fromStdString(server.baseUrl()));

  EXPECT_TRUE(isImage(load(url, RemoteImageAccess{"qrvbnd_tok", {own}})));
  EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer qrvbnd_tok");
  // Asking the session directly goes past the loader's own memory of images, so only the URL cache
  // can save a request here.
  const auto session = platform::UrlSession::shared();
  testsupport::runTask(vs, session->data(platform::UrlRequest(url)));
  // A stored reply would have kept the count at 1, as max-age=600 has not run out.
  EXPECT_EQ(requestsTo("/private.png"), 2u);  // the token's answer was not stored
  testsupport::runTask(vs, session->data(platform::UrlRequest(url)));
  EXPECT_EQ(requestsTo("/private.png"), 2u);  // the plain answer was
  EXPECT_EQ(server.lastRequest()->header("Authorization"), std::nullopt);
}

// What one account's token fetched is that account's alone: another account and a caller without a token ask the
// server themselves, and each gets its own "missing" mark. Evicting a URL forgets every account's copy.
TEST_F(RemoteImageLoaderTest, ImagesAndMissingMarksAreKeptPerAccount) {
  const QUrl own = QUrl(QString::fromStdString(server.baseUrl()));
  // The two paths answer in opposite ways: /avatar.png exists for account A only, while any other
  // path is missing for A only. An entry shared between accounts would thus show up as a wrong
  // result and not just as a wrong count.
  server.setFallback([&](const RecordedRequest& r) {
    const std::string authorization = r.header("Authorization").value_or("none");
    const bool allowed = authorization == "Bearer qrvbnd_a";
    if (r.path == "/avatar.png") return allowed ? imageReply(png) : HttpReply::text(403, "no");
    return allowed ? HttpReply::text(404, "gone") : imageReply(png);  // "/private.png": missing for A only
  });
  const RemoteImageAccess a{"qrvbnd_a", {own}};
  const RemoteImageAccess b{"qrvbnd_b", {own}};
  const QUrl avatar = server.url("/avatar.png");
  EXPECT_TRUE(isImage(load(avatar, a)));
  EXPECT_TRUE(isImage(load(avatar, a)));  // A's own copy: no request
  EXPECT_EQ(requestsTo("/avatar.png"), 1u);
  EXPECT_FALSE(isImage(load(avatar, b)));
  EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer qrvbnd_b");
  EXPECT_FALSE(isImage(load(avatar)));
  EXPECT_EQ(server.lastRequest()->header("Authorization"), std::nullopt);
  // One request each for A, B and the caller without a token; A's second load added none.
  EXPECT_EQ(requestsTo("/avatar.png"), 3u);

  const QUrl other = server.url("/private.png");
  EXPECT_TRUE(isMissing(load(other, a)));
  EXPECT_TRUE(isImage(load(other, b)));
  EXPECT_TRUE(isImage(load(other)));
  EXPECT_TRUE(isMissing(load(other, a)));  // remembered for A
  // Four loads but three requests: A's missing mark answers the last one, although B and the
  // anonymous caller got an image from the same URL in between.
  EXPECT_EQ(requestsTo("/private.png"), 3u);

  // Eviction takes the URL alone, with no account, yet A's image and A's missing mark are both
  // gone: each path goes from 3 requests to 4.
  evictRemoteImage(avatar);
  evictRemoteImage(other);
  EXPECT_TRUE(isImage(load(avatar, a)));
  EXPECT_TRUE(isMissing(load(other, a)));
  EXPECT_EQ(requestsTo("/avatar.png"), 4u);
  EXPECT_EQ(requestsTo("/private.png"), 4u);
}

TEST_F(RemoteImageLoaderTest, CancelledAndTimedOutLoads) {
  server.routeStream("GET", "/stall.png");  // never answers
  {
    platform::CancellationToken cancellation;
    // The queries ?a and ?b give the two loads different URLs, so neither can affect the other
    // through anything kept by URL.
    auto task = loadRemoteImageData(net, server.url("/stall.png?a"), std::nullopt, "screenshot", cancellation);
    // Waits until the server has the request, so that the cancellation meets a load in flight and
    // not one that has yet to start.
    ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
    cancellation.cancel();
    EXPECT_TRUE(isFailedWithoutError(testsupport::runTask(vs, std::move(task))));
  }
  {
    auto task = loadRemoteImageData(net, server.url("/stall.png?b"), std::nullopt, "screenshot");
    // The count includes the cancelled load's stream, hence 2.
    ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 2; }));
    // Just past the limit in virtual time, so the test does not really wait for the timeout.
    vs.advance(kRemoteImageTimeoutSeconds + 0.1);
    const auto result = testsupport::runTask(vs, std::move(task));
    const auto* failed = std::get_if<RemoteImageFailed>(&result);
    ASSERT_TRUE(failed);
    // Unlike a cancelled load or a bad status, a timeout reports its error, and the caller can
    // tell them apart by it.
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->code(), platform::UrlErrorCode::timedOut);
  }
}

}  // namespace
}  // namespace orvek

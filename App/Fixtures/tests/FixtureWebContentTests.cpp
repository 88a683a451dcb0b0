/*
 * Checks how web content reaches the fixture router: https URLs of fixture hosts are mapped to a
 * custom scheme and back, and requests under that scheme are answered by the backend. Hosts
 * outside the fixture get no mapping and no answer.
 */
#include <gtest/gtest.h>

#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/UITestFixtureWebContent.h"
#include "FixtureRouterTestSupport.h"

using namespace orvek;

namespace orvek {
namespace {

using fixturetest::alphaURL;

class FixtureWebContentTest : public fixturetest::RouterFixture {};

TEST_F(FixtureWebContentTest, FixtureHostsMapToTheSchemeAndBack) {
  const QUrl https(QString::fromStdString(alphaURL(env, "/drevan/api/mcp/servers/counter/app?x=1")));
  const auto mapped = fixtureweb::fixtureSchemeURL(env, https);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->scheme(), "orvek-fixture");
  // The round trip must restore the whole URL, including the path and the x=1 query.
  EXPECT_EQ(fixtureweb::httpsURL(env, *mapped), https);
  EXPECT_FALSE(fixtureweb::fixtureSchemeURL(env, QUrl("https://example.com/page")));
  // The scheme alone is not enough; the host must be a fixture host too.
  EXPECT_FALSE(fixtureweb::httpsURL(env, QUrl("orvek-fixture://example.com/page")));
}

TEST_F(FixtureWebContentTest, AnswersWebRequestsThroughTheRouter) {
  const QUrl url(QString::fromStdString("orvek-fixture://" + fixtureVMHost(env.alphaVMName()) +
                                        "/drevan/api/mcp/servers/counter/app"));
  auto answer = fixtureweb::answerWebRequest(backend, url, "GET", {{"X-Drevan-Mcp-App-Server", "fixture-counter-1"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->contentType, "application/json");
  // A request that names another account still loads as the primary one.
  answer = fixtureweb::answerWebRequest(backend, url, "GET", {{"Authorization", "Bearer nobody"}});
  ASSERT_TRUE(answer);
  // This request also omits the server header sent above, and gets 409 instead of 200.
  EXPECT_EQ(answer->status, 409);
  // An unknown host yields an empty result, not an answer with an error status.
  EXPECT_FALSE(fixtureweb::answerWebRequest(backend, QUrl("orvek-fixture://example.com/x"), "GET", {}));
}

}  // namespace
}  // namespace orvek

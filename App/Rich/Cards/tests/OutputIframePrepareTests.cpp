/*
 * Runs the page preparation against a loopback HTTP server on a virtual scheduler and compares the
 * resulting page as text. The first tests fix where the height script and the library bootstrap
 * land and what the library request looks like. A reference built by plain insert and replace then
 * checks the same placement over awkward inputs. The last two cover the error texts and the page
 * cache, whose key depends on the HTML and the libraries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "App/Rich/Cards/OutputIframePrepare.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

namespace orvek {
namespace {

using testsupport::HttpReply;

// Member order matters: the scheduler exists before it is installed, and the server and session
// are made while it is installed and destroyed before it is taken out again.
struct PrepareRig {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  std::shared_ptr<platform::UrlSession> session = platform::UrlSession::shared();

  // Runs the coroutine to its end on the virtual scheduler, so a test gets the page as a plain
  // return value and a failure as a thrown exception.
  std::string prepare(std::string html, std::vector<std::string> libraries, std::optional<std::string> url,
                      std::optional<std::string> token = std::nullopt) {
    return testsupport::runTask(vs, OutputIframePrepare::prepare(std::move(html), std::move(libraries),
                                                                 std::move(url), std::move(token), session));
  }
};

TEST(OutputIframePrepare, HeightScriptGoesBeforeTheFirstBodyEndOrAtTheEnd) {
  PrepareRig rig;
  const std::string script = OutputIframePrepare::heightScript(false);
  EXPECT_EQ(rig.prepare("<p>hi</p>", {}, std::nullopt), "<p>hi</p>" + script) << "no libraries: no URL needed";
  // The uppercase end tag comes first and is the one replaced; the later lowercase one stays in
  // the page. The true form of the script stands in for a matched tag, the false form is appended
  // when there was none.
  EXPECT_EQ(rig.prepare("<BODY>a</BODY>b</body>", {}, std::nullopt),
            "<BODY>a" + OutputIframePrepare::heightScript(true) + "b</body>");
  EXPECT_NE(script.find("iframeHeight.postMessage(h)"), std::string::npos);
}

TEST(OutputIframePrepare, LibrariesAreFetchedAndInlined) {
  PrepareRig rig;
  rig.server.route("GET", "/static/excalidraw/skill.js", HttpReply::text(200, "export const x = 1;"));
  // The extra path shows that the library path is resolved from the server's root: the request
  // below arrives at /static/..., not /agent/static/....
  const std::string agent = rig.server.baseUrl() + "/agent/";
  const std::string page = rig.prepare("<html><HEAD><title>t</title></head><body></body>", {"excalidraw", "nope"},
                                       agent, "tok");
  // A fatal check, because the next lines index the first request.
  ASSERT_EQ(rig.server.requests().size(), 1u) << "the prefix of the agent URL is dropped; unknown names are skipped";
  EXPECT_EQ(rig.server.requests()[0].path, "/static/excalidraw/skill.js");
  EXPECT_EQ(rig.server.requests()[0].header("Authorization"), "Bearer tok");
  EXPECT_FALSE(rig.server.requests()[0].header("X-Orvek-Client")) << "library requests carry no client headers";
  const std::string b64 = QByteArray("export const x = 1;").toBase64().toStdString();
  // rfind with position 0 tests for a prefix. It also shows that the matched <HEAD> comes out in
  // lower case.
  EXPECT_EQ(page.rfind("<html><head><script data-libs-bootstrap=\"inline-native\">", 0), 0u) << page;
  EXPECT_NE(page.find("const libsB64 = {\"excalidraw\":\"" + b64 + "\"}"), std::string::npos);
  EXPECT_NE(page.find("window.__LIBS__"), std::string::npos);
  EXPECT_NE(page.find(OutputIframePrepare::heightScript(true)), std::string::npos);

  // A head with attributes is not matched: the bootstrap goes in front of everything.
  const std::string front = rig.prepare("<!doctype html><head lang=\"en\"></head>", {"unknown"}, agent);
  // With just an unknown name there is nothing to fetch, yet the bootstrap is still written, with
  // an empty object.
  EXPECT_EQ(front.rfind("<script data-libs-bootstrap=\"inline-native\">\n(function(){\nconst libsB64 = {};", 0), 0u)
      << front;
}

// The page put together in one pass equals the bootstrap put after the first "<head>" (any case; in front without
// one) and then the height script put in place of the first "</body>" of that page (any case; at the end without
// one), for tags in any order and case.
TEST(OutputIframePrepare, PlacesMatchInsertingThenReplacing) {
  PrepareRig rig;
  rig.server.route("GET", "/static/excalidraw/skill.js", HttpReply::text(200, "export default 2;"));
  const std::string agent = rig.server.baseUrl();
  const std::string bootstrap = testsupport::runTask(
      rig.vs, OutputIframePrepare::librariesBootstrap({"excalidraw", "excalidraw"}, agent, std::nullopt, rig.session));
  const std::string member = "{\"excalidraw\":\"" + QByteArray("export default 2;").toBase64().toStdString() + "\"}";
  EXPECT_NE(bootstrap.find("const libsB64 = " + member + ";"), std::string::npos) << "a name given twice is one member";
  auto lowered = [](std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // The order is part of the rule: the body search runs on the page that already holds the
  // bootstrap. For "</body><head>" the bootstrap goes in after the head tag, then the end tag at 0
  // is replaced, giving script, "<head>", bootstrap. Lowering keeps the length, so offsets found
  // in the copy fit the page.
  auto expected = [&](std::string page) {
    if (const auto head = lowered(page).find("<head>"); head != std::string::npos) {
      page.replace(head, 6, "<head>" + bootstrap);
    } else {
      page.insert(0, bootstrap);
    }
    if (const auto body = lowered(page).find("</body>"); body != std::string::npos) {
      page.replace(body, 7, OutputIframePrepare::heightScript(true));
    } else {
      page += OutputIframePrepare::heightScript(false);
    }
    return page;
  };
  // Besides both tag orders, these cover an empty page, a doubled "<", a tag cut off before its
  // ">" and repeated tags, where the first one counts.
  for (const std::string page : {"<html><HEAD></HEAD><BODY>x</BODY></html>", "</body><head>", "<head></body>",
                                 "<p>no tags</p>", "", "<</body", "<Head><hEaD></BoDy></body>", "x</body",
                                 "</body>"}) {
    EXPECT_EQ(rig.prepare(page, {"excalidraw", "excalidraw"}, agent), expected(page)) << page;
  }
}

TEST(OutputIframePrepare, FailuresNameTheirCause) {
  PrepareRig rig;
  rig.server.route("GET", "/static/excalidraw/skill.js", HttpReply::text(204, ""));
  struct Case {
    std::optional<std::string> url;
    std::vector<std::string> libraries;
    std::string text;
  };
  // The second case shows that the URL is checked before unknown names are skipped. The last shows
  // that a 204 counts as a failed fetch although it is a 2xx status.
  const Case cases[] = {
      {std::nullopt, {"excalidraw"}, "no drevan URL to fetch libraries"},
      {std::nullopt, {"unknown"}, "no drevan URL to fetch libraries"},
      {std::string("::not a url"), {"excalidraw"}, "no drevan URL to fetch libraries"},
      {rig.server.baseUrl(), {"excalidraw"}, "fetch excalidraw: HTTP 204"},
  };
  for (const auto& c : cases) {
    try {
      rig.prepare("<p>", c.libraries, c.url);
      ADD_FAILURE() << "prepared without " << c.text;
    } catch (const OutputIframeError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST(OutputIframePrepare, CacheKeysAndTheCacheBound) {
  const std::string k = OutputIframePrepare::cacheKey("abc", {"a", "b"});
  EXPECT_EQ(k, "3:" + std::to_string(std::hash<std::string_view>{}("abc")) + ":a,b");
  EXPECT_NE(OutputIframePrepare::cacheKey("abc", {"excalidraw"}), OutputIframePrepare::cacheKey("abc", {}));
  PreparedPageCache cache(2);
  cache.insert("a", "A");
  cache.insert("b", "B");
  // This lookup also refreshes "a". With room for two pages, inserting "c" then pushes out "b",
  // although "a" was inserted earlier.
  EXPECT_EQ(*cache.find("a"), "A");
  cache.insert("c", "C");
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_FALSE(cache.find("b")) << "the least recently used page goes";
  EXPECT_EQ(*cache.find("a"), "A");
}

}  // namespace
}  // namespace orvek

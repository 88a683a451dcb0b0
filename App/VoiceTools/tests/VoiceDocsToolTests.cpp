// lookup_docs: the URL rule, the body cap on a character boundary, and pages fetched through an injected fetcher that
// hands each https documentation address to a loopback server (redirects included, which the tool follows itself).

#include <gtest/gtest.h>

#include <mutex>

#include "App/VoiceTools/VoiceToolHandlers.h"
#include "Platform/Json.h"
#include "Platform/Text.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "VoiceToolsTestSupport.h"

using namespace orvek;
using namespace orvek::VoiceToolHandlers;

namespace {

// Checks a documentation lookup from the address rule to the JSON answer. The tests of the rule
// and of the text cuts call those functions directly, while the others run the whole tool on a
// virtual scheduler with a fetcher that records each address before it answers. That record is
// shared by the whole test and keeps growing, so it shows both what was fetched and what was
// refused without a fetch. Routes have to be set on the loopback server before the lookup that
// needs them.
constexpr const char* kHost = "docs.orvek.example";

class VoiceDocsTool : public ::testing::Test {
 protected:
  // Every address the tool asks for is recorded; only the documentation host reaches the loopback server.
  DocsFetch fetcher() {
    // The lambda holds the fixture's pointer, so it must not be used after the test; runTask
    // finishes the lookup before lookup() returns.
    return [this](platform::UrlRequest request) -> QCoro::Task<platform::UrlDataResult> {
      const QUrl asked = request.url;
      {
        // The lock ends with this block, before the co_await below. Held across a suspension, it
        // could block asked() or be released on another thread.
        std::lock_guard lock(mutex);
        asked_.push_back(asked.toString(QUrl::FullyEncoded).toStdString());
        requests_.push_back(request);
      }
      // A foreign host fails only after it has been recorded, so a test can still see that the
      // tool tried it.
      if (asked.host() != QLatin1String(kHost)) throw platform::UrlError(platform::UrlErrorCode::cannotFindHost);
      QUrl local(QString::fromStdString(server.baseUrl()));
      // Only the path is carried over, in its encoded form, so escapes are not decoded on the way
      // to the server.
      local.setPath(asked.path(QUrl::FullyEncoded), QUrl::TolerantMode);
      request.url = local;
      auto result = co_await platform::UrlSession::shared()->data(std::move(request));
      // The response again names the documentation address, so the loopback address and port do
      // not reach the tool through it.
      result.response.url = asked;
      co_return result;
    };
  }
  std::string lookup(const std::string& url) {
    return testsupport::runTask(vs, lookupDocs(boost::json::object{{"url", url}}, fetcher(), kHost));
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex);
    return asked_;
  }

  platform::VirtualScheduler vs;
  // Declared after the scheduler it refers to, so it is destroyed first.
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  std::mutex mutex;
  std::vector<std::string> asked_;
  std::vector<platform::UrlRequest> requests_;
};

// The refusal is compared word for word; "<path>" is a literal part of the message.
const std::string kNotAllowed = std::string("url not allowed; must be https://") + kHost + "/docs.md or https://" +
                                kHost + "/docs/<path>.md";

}  // namespace

// Surrounding white space is trimmed, scheme and host ignore case, port 443 may be written out,
// and doubled or trailing slashes in the path are tolerated. The path itself keeps its case, so
// "/Docs/a.md" and "a.MD" fail.
TEST(VoiceDocsURLRule, AcceptsOnlyTheIndexAndMarkdownPages) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // Parts that are present but empty still count: a bare "?" is a query and a bare "@" is user
  // information, and both are refused. Percent escapes are refused even when harmless, as in
  // "a%20b.md", so "%2e%2e" cannot stand in for a parent directory. "/docs/.md" fails because
  // nothing comes before the extension.
  const Case cases[] = {
      {"https://docs.orvek.example/docs.md", true},
      {"  https://docs.orvek.example/docs.md\n", true},
      {"HTTPS://Docs.Orvek.Example/docs.md", true},
      {"https://docs.orvek.example:443/docs/setup.md", true},
      {"https://docs.orvek.example/docs/guides/vms/create.md", true},
      {"https://docs.orvek.example//docs.md/", true},
      {"https://docs.orvek.example/docs//a.md", true},
      {"https://docs.orvek\u3002example/docs.md", true},  // an ideographic full stop is a full stop
      {"https://docs\u3002orvek\u3002example\u3002/docs.md", false},
      {"http://docs.orvek.example/docs.md", false},
      {"ftp://docs.orvek.example/docs.md", false},
      {"https://orvek.example/docs.md", false},
      {"https://docs.orvek.example.evil.example/docs.md", false},
      {"https://docs.orvek.example:8443/docs.md", false},
      {"https://user@docs.orvek.example/docs.md", false},
      {"https://user:pw@docs.orvek.example/docs.md", false},
      {"https://@docs.orvek.example/docs.md", false},
      {"https://:@docs.orvek.example/docs.md", false},
      {"https://docs.orvek.example/docs.md?", false},
      {"https://docs.orvek.example/docs.md?a=1", false},
      {"https://docs.orvek.example/docs.md#top", false},
      {"https://docs.orvek.example/docs/", false},
      {"https://docs.orvek.example/docs", false},
      {"https://docs.orvek.example/docs/.md", false},
      {"https://docs.orvek.example/docs/a.MD", false},
      {"https://docs.orvek.example/Docs/a.md", false},
      {"https://docs.orvek.example/docs/a.txt", false},
      {"https://docs.orvek.example/docs/../secret.md", false},
      {"https://docs.orvek.example/docs/./a.md", false},
      {"https://docs.orvek.example/docs/%2e%2e/a.md", false},
      {"https://docs.orvek.example/docs/a%20b.md", false},
      {"https://docs.orvek.example/docs/a\\b.md", false},
      {"https://docs.orvek.example/docs/a\x01.md", false},
      {"https://docs.orvek.example/docs/a\x7f.md", false},
      {"https://docs.orvek.example/docs/a b.md", false},
      {"https://docs.orvek.example/other/a.md", false},
      {"https:///docs.md", false},
      {"docs.orvek.example/docs.md", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAllowedDocsURL(c.url, kHost), c.allowed) << c.url;
}

TEST(VoiceDocsText, CutsTheBodyOnACharacterBoundary) {
  const std::string exact(kDocsBodyCap, 'a');
  // A body of exactly the cap is returned unchanged; the notice starts with one byte more.
  EXPECT_EQ(docsText(QByteArray::fromStdString(exact)), exact);
  EXPECT_EQ(docsText(QByteArray::fromStdString(exact + "b")), exact + "\n\u2026[truncated 1 bytes]");
  // A three-byte character across the cap is left out whole rather than emptying the text.
  const std::string straddling = std::string(kDocsBodyCap - 1, 'a') + "\u20AC" + "tail";
  // The euro sign would take the last byte below the cap and two beyond it. Its three bytes and
  // the four of "tail" make the 7 left out.
  EXPECT_EQ(docsText(QByteArray::fromStdString(straddling)),
            std::string(kDocsBodyCap - 1, 'a') + "\n\u2026[truncated 7 bytes]");
  const std::string fits = std::string(kDocsBodyCap - 3, 'a') + "\u20AC" + "z";
  // Here the euro sign ends exactly on the cap, so it stays and only the "z" is counted.
  EXPECT_EQ(docsText(QByteArray::fromStdString(fits)),
            std::string(kDocsBodyCap - 3, 'a') + "\u20AC" + "\n\u2026[truncated 1 bytes]");
  // Bytes that are not UTF-8 give an empty text, even though " ok" after them is readable.
  EXPECT_EQ(docsText(QByteArray("\xff\xfe ok")), "");
  EXPECT_EQ(docsText(QByteArray()), "");
}

TEST_F(VoiceDocsTool, FetchesAPageWithItsOwnHeaders) {
  server.route("GET", "/docs/setup.md", testsupport::HttpReply::text(200, "# Setup\n", "text/markdown"));
  const auto answer = boost::json::parse(lookup(" https://docs.orvek.example/docs/setup.md "));
  // "# Setup\n" is 8 bytes. The address is answered without its surrounding spaces, and parsed
  // values are compared, so key order does not matter.
  EXPECT_EQ(answer, boost::json::parse(R"({"bytes":8,"ok":true,"text":"# Setup\n",)"
                                       R"("url":"https://docs.orvek.example/docs/setup.md"})"));
  ASSERT_EQ(server.requests().size(), 1u);
  const auto received = server.requests()[0];
  EXPECT_EQ(received.header("User-Agent"), "Orvek iOS voice agent");
  // A documentation request carries no authorization header.
  EXPECT_EQ(received.header("Authorization"), std::nullopt);
  // requests_ is read directly here, so the lock is taken by hand. asked() takes the same mutex,
  // which is not recursive, and must not be called while this lock is held.
  std::lock_guard lock(mutex);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_DOUBLE_EQ(requests_[0].timeoutInterval, 10.0);
  EXPECT_EQ(requests_[0].cachePolicy, platform::UrlCachePolicy::useProtocolCachePolicy);
  // Redirects have to come back to the tool as replies, otherwise the session would follow a
  // target before the tool could check it.
  EXPECT_FALSE(requests_[0].followRedirects);
}

// What the tool reads is the canonical form of an accepted address: the documentation host as it is configured and
// the path's pieces joined by single slashes, so only "https://<host>/docs.md" and pages under "/docs/" are fetched,
// redirects included. The answer still names the address as it was asked for.
TEST_F(VoiceDocsTool, ReadsTheCanonicalFormOfTheAddress) {
  // These two routes serve all four spellings below, because only canonical paths arrive at the
  // server.
  server.route("GET", "/docs.md", testsupport::HttpReply::text(200, "# Index"));
  server.route("GET", "/docs/guides/a.md", testsupport::HttpReply::text(200, "# A"));
  struct Case {
    const char* url;
    const char* fetched;
  };
  const Case cases[] = {
      {"https://docs.orvek.example//docs.md/", "https://docs.orvek.example/docs.md"},
      {"HTTPS://Docs.Orvek.Example/docs.md", "https://docs.orvek.example/docs.md"},
      {"https://docs.orvek\u3002example/docs.md", "https://docs.orvek.example/docs.md"},
      {"https://docs.orvek.example:443/docs//guides/a.md/", "https://docs.orvek.example/docs/guides/a.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto before = asked().size();
    const auto answer = platform::parseJson(lookup(c.url)).as_object();
    EXPECT_EQ(answer.at("url").as_string(), c.url);
    EXPECT_TRUE(answer.contains("ok")) << answer;
    // Exactly one fetch per lookup: the spelling is corrected before the request and not by trying
    // twice.
    ASSERT_EQ(asked().size(), before + 1);
    EXPECT_EQ(asked().back(), c.fetched);
    EXPECT_EQ(canonicalDocsURL(c.url, kHost), c.fetched);
  }
  // The target has no scheme and has doubled slashes. It takes https from the page that sent it,
  // is then brought to canonical form, and so ends at the "/docs.md" route above.
  server.route("GET", "/docs/old.md", testsupport::HttpReply::redirect(301, "//docs.orvek.example//docs.md/"));
  EXPECT_EQ(platform::parseJson(lookup("https://docs.orvek.example/docs/old.md")).at("text"), "# Index");
  EXPECT_EQ(asked().back(), "https://docs.orvek.example/docs.md");
  // A refused address has no canonical form, not a repaired one.
  EXPECT_EQ(canonicalDocsURL("https://docs.orvek.example/docs/../x.md", kHost), std::nullopt);
}

TEST_F(VoiceDocsTool, RedirectsAreCheckedBeforeTheyAreFollowed) {
  server.route("GET", "/docs/old.md", testsupport::HttpReply::redirect(301, "/docs/new.md"));
  server.route("GET", "/docs/new.md", testsupport::HttpReply::text(200, "new"));
  EXPECT_EQ(boost::json::parse(lookup("https://docs.orvek.example/docs/old.md")).at("text"), "new");
  // The relative target is resolved against the page that sent it, and the second request goes out
  // only after the check.
  EXPECT_EQ(asked(), (std::vector<std::string>{"https://docs.orvek.example/docs/old.md",
                                               "https://docs.orvek.example/docs/new.md"}));

  server.route("GET", "/docs/away.md", testsupport::HttpReply::redirect(302, "https://evil.example/docs/away.md"));
  EXPECT_EQ(lookup("https://docs.orvek.example/docs/away.md"),
            R"({"error":"redirect target not allowed","url":"https://evil.example/docs/away.md"})");
  // From "/docs/up.md" the two steps up stop at the root, which gives "/private/keys": the right
  // host, but outside the documentation paths.
  server.route("GET", "/docs/up.md", testsupport::HttpReply::redirect(307, "../../private/keys"));
  EXPECT_EQ(lookup("https://docs.orvek.example/docs/up.md"),
            R"({"error":"redirect target not allowed","url":"https://docs.orvek.example/private/keys"})");
  // Four addresses have been asked so far: old, new, away and up. Neither refused target is among
  // them.
  for (const auto& url : asked()) EXPECT_TRUE(url.starts_with("https://docs.orvek.example/docs/")) << url;

  // Each hop is an allowed address, so only the redirect limit can end this lookup.
  server.route("GET", "/docs/loop.md", testsupport::HttpReply::redirect(302, "/docs/loop.md"));
  const auto looped = boost::json::parse(lookup("https://docs.orvek.example/docs/loop.md"));
  EXPECT_TRUE(looped.at("error").as_string().starts_with("fetch failed: ")) << looped;
  // The first request counts towards the limit: four earlier addresses plus exactly
  // kDocsRedirectLimit for the loop.
  EXPECT_EQ(asked().size(), 4u + kDocsRedirectLimit);
}

TEST_F(VoiceDocsTool, RefusalsAndFailures) {
  struct Case {
    boost::json::object arguments;
    std::string answer;
  };
  // No address, a blank one and a number all count as missing. A refused address is repeated after
  // trimming but otherwise as it was given.
  const Case cases[] = {
      {{}, R"({"error":"missing 'url'"})"},
      {{{"url", "  "}}, R"({"error":"missing 'url'"})"},
      {{{"url", 5}}, R"({"error":"missing 'url'"})"},
      {{{"url", "http://docs.orvek.example/docs.md"}},
       jsonText(boost::json::object{{"error", kNotAllowed}, {"url", "http://docs.orvek.example/docs.md"}})},
      {{{"url", " https://docs.orvek.example/docs/../x.md "}},
       jsonText(boost::json::object{{"error", kNotAllowed}, {"url", "https://docs.orvek.example/docs/../x.md"}})},
  };
  for (const auto& c : cases) {
    // Calls the tool directly because lookup() can only pass a string under "url".
    EXPECT_EQ(testsupport::runTask(vs, lookupDocs(c.arguments, fetcher(), kHost)), c.answer);
  }
  // None of these cases got as far as the fetcher.
  EXPECT_TRUE(asked().empty());

  server.route("GET", "/docs/gone.md", testsupport::HttpReply::text(404, "missing"));
  // The body of an error page is not passed on, only the status.
  EXPECT_EQ(lookup("https://docs.orvek.example/docs/gone.md"),
            R"({"error":"http 404","url":"https://docs.orvek.example/docs/gone.md"})");
  const auto failed = testsupport::runTask(
      vs, lookupDocs(boost::json::object{{"url", "https://docs.orvek.example/docs.md"}},
                     [](platform::UrlRequest) -> QCoro::Task<platform::UrlDataResult> {
                       throw platform::UrlError(platform::UrlErrorCode::timedOut);
                       // Never reached, but it makes the lambda a coroutine, so the exception is
                       // delivered through the task and not thrown by the call itself.
                       co_return {};
                     },
                     kHost));
  EXPECT_EQ(failed, jsonText(errorJSON("fetch failed: " + platform::UrlError(platform::UrlErrorCode::timedOut)
                                                              .description())));
}

TEST(VoiceToolAddressesTest, TheIndexIsOnTheDocumentationHost) {
  const auto& built = VoiceToolAddresses::build();
  EXPECT_FALSE(built.docsHost.empty());
  EXPECT_FALSE(built.supportEmail.empty());
  EXPECT_EQ(built.docsIndexURL(), "https://" + built.docsHost + "/docs.md");
  // The index address the app builds has to pass the tool's own rule, or the tool would refuse it.
  EXPECT_TRUE(isAllowedDocsURL(built.docsIndexURL(), built.docsHost));
}

// An address of megabytes is not repeated back to the speech model whole.
TEST_F(VoiceDocsTool, AnAnswerRepeatsAtMostTheCapOfTheAddress) {
  // The host is not the documentation host, so this is refused by the rule and the test is about
  // the size of the refusal.
  const std::string url = std::string("https://elsewhere.example/") + std::string(5'000'000, 'x') + "\u00e9";
  const auto answer = platform::parseJson(lookup(url)).as_object();
  EXPECT_EQ(answer.at("error").as_string(), kNotAllowed);
  const std::string echoed(answer.at("url").as_string());
  // The 40 bytes leave room for the notice with its byte count.
  EXPECT_LE(echoed.size(), kDocsEchoCap + 40);
  EXPECT_TRUE(echoed.starts_with(url.substr(0, kDocsEchoCap)));
  EXPECT_TRUE(echoed.ends_with(" more bytes]")) << echoed.substr(kDocsEchoCap);
  EXPECT_TRUE(asked().empty());
  // A cut inside a character leaves the whole character out.
  const std::string straddling = std::string(kDocsEchoCap - 1, 'a') + "\u00e9";
  // The two-byte letter begins on the last byte below the cap. It is dropped whole, so the notice
  // counts 2 bytes and not 1.
  EXPECT_EQ(echoedURL(straddling), std::string(kDocsEchoCap - 1, 'a') + "\u2026[2 more bytes]");
  EXPECT_EQ(echoedURL("https://docs.orvek.example/docs.md"), "https://docs.orvek.example/docs.md");
}

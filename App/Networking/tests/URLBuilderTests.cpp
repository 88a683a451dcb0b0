// Request URLs from a base, an endpoint path and query items; share links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Networking/URLBuilder.h"

using namespace orvek;

using orvek::URLBuilderError;
using orvek::URLQueryItem;
namespace URLBuilder = orvek::URLBuilder;

namespace {

// Compares the fully encoded form, so a percent escape that is lost or added shows up in the text.
std::string encoded(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

struct BuildCase {
  const char* name;
  std::string base;
  std::string path;
  std::vector<URLQueryItem> items;
  std::string expected;
};

TEST(URLBuilderJoinTest, JoinsBasePathEndpointAndQuery) {
  // One trailing slash of the base path is dropped and the endpoint gets exactly one leading slash
  // if it has none: "/a//" and "/b" give "/a//b". A plus in a value becomes %2B, because form
  // decoding reads a bare plus as a space. The base's own query is untouched without items, but
  // adding items encodes it the same way, so 1+2 turns into 1%2B2.
  const std::vector<BuildCase> cases = {
      {"base path with slash", "https://vm.example/agent/", "api/models", {}, "https://vm.example/agent/api/models"},
      {"no base path", "https://vm.example", "/version", {}, "https://vm.example/version"},
      {"base path is one slash", "https://vm.example/", "/version", {}, "https://vm.example/version"},
      {"only one slash dropped", "https://vm.example/a//", "/b", {}, "https://vm.example/a//b"},
      {"port kept", "http://10.0.0.7:8080", "version", {}, "http://10.0.0.7:8080/version"},
      {"plus in a value", "https://vm.example", "/s", {{"q", "a+b"}}, "https://vm.example/s?q=a%2Bb"},
      {"base query stays byte for byte", "https://vm.example/p?x=1+2", "/v", {}, "https://vm.example/p/v?x=1+2"},
      {"items follow the base query",
       "https://vm.example/p?x=1+2",
       "/v",
       {{"y", "z"}, {"a", "b"}},
       "https://vm.example/p/v?x=1%2B2&y=z&a=b"},
      {"delimiters in values stay inside their item",
       "https://vm.example",
       "/s",
       {{"q", "a&b=c#d"}, {"n=1", "v"}},
       "https://vm.example/s?q=a%26b%3Dc%23d&n%3D1=v"},
      {"query and fragment text in the endpoint path stay in the path",
       "https://vm.example",
       "/f?x=1#top",
       {},
       "https://vm.example/f%3Fx=1%23top"},
      {"a path that looks like a host stays a path",
       "https://vm.example",
       "//evil.example/x",
       {},
       "https://vm.example//evil.example/x"},
      {"unicode in a value",
       "https://vm.example",
       "/s",
       {{"q", "caf\xc3\xa9 ok"}},
       "https://vm.example/s?q=caf%C3%A9%20ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QUrl url = URLBuilder::url(c.base, c.path, c.items);
    EXPECT_EQ(encoded(url), c.expected);
    // An endpoint path that starts with two slashes reads as a host when resolved as a relative
    // reference, so the host is compared with the base's own.
    EXPECT_EQ(url.host(), QUrl(QString::fromStdString(c.base)).host());
  }
}

TEST(URLBuilderJoinTest, RefusesBasesThatAreNotWebURLsWithAHost) {
  // The scheme must be lowercase http or https, followed by a host. Spaces are not trimmed, and a
  // line break or an unclosed IPv6 bracket is refused too.
  const std::vector<std::string> bases = {
      "ftp://vm.example",
      "HTTPS://vm.example",
      "wss://vm.example",
      "vm.example",
      "vm.example:8080",
      "https://",
      "https:///path",
      "http:vm.example",
      "",
      "javascript:alert(1)",
      "file:///etc/passwd",
      "https://vm example/",
      "https://vm.example\r\nX: y",
      "https://[::1",
      " https://vm.example",
  };
  for (const auto& base : bases) {
    SCOPED_TRACE(base);
    try {
      const QUrl url = URLBuilder::url(base, "/version", {{"a", "b"}});
      // Reached only if nothing was thrown; it records the failure and lets the remaining bases
      // run.
      ADD_FAILURE() << "built " << encoded(url);
    } catch (const URLBuilderError& e) {
      // The error carries the base exactly as given, and both texts repeat it.
      EXPECT_EQ(e, URLBuilderError(base));
      EXPECT_EQ(e.errorDescription(), "Bad Drevan URL: " + base);
      EXPECT_EQ(std::string(e.what()), "Bad Drevan URL: " + base);
    }
  }
}

TEST(URLBuilderShareTest, AddsTheShareItemOnlyToLinksWithAHost) {
  // No share value means that nothing is added; no expected value means that the link is refused.
  struct Case {
    const char* name;
    std::string link;
    std::optional<std::string> share;
    std::optional<std::string> expected;
  };
  // A host is required even when there is nothing to add, so the mailto link gives no URL. The new
  // item goes after the existing ones with its plus encoded: "t+k" becomes share=t%2Bk.
  const std::vector<Case> cases = {
      {"no value: query unchanged", "https://p.example/x?a=1+2", std::nullopt, "https://p.example/x?a=1+2"},
      {"after the existing items", "https://p.example/x?a=1", "t+k", "https://p.example/x?a=1&share=t%2Bk"},
      {"without a query", "https://p.example:8443/", "tok", "https://p.example:8443/?share=tok"},
      {"no host", "/relative/path", "tok", std::nullopt},
      {"no host, no value", "mailto:someone@p.example", std::nullopt, std::nullopt},
      {"does not parse", "https://p.example/a b", "tok", std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = URLBuilder::addingShareQuery(c.link, c.share);
    // A refused link becomes nullopt, which keeps it distinct from a URL that is an empty string.
    EXPECT_EQ(url ? std::optional(encoded(*url)) : std::nullopt, c.expected);
  }
}

}  // namespace

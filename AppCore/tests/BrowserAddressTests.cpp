/*
 * Runs typed text, with or without an open page, through BrowserAddress::url, and page addresses
 * through hostText and displayText, and compares the results with tables of exact strings. Each
 * test walks its table in one loop, so the row's input goes into the failure message: the line
 * number alone would not tell which row failed. Expected search addresses are built from the
 * header's host constant, while direct addresses are spelled out in full.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "AppCore/BrowserAddress.h"

using namespace orvek;

using orvek::WebURL;
namespace BrowserAddress = orvek::BrowserAddress;

namespace {

// The argument must already be percent-encoded, because it is joined on unchanged. The rows thus
// pin the encoder's exact output, such as %2B for a typed plus sign.
std::string search(const std::string& encoded) {
  return "https://" + std::string(BrowserAddress::kSearchEngineHost) + "/?q=" + encoded;
}

// Comparing absoluteString also pins letter case: "Example.COM/Path" has to keep its capitals.
std::optional<std::string> resolve(const std::string& text, const std::optional<std::string>& current) {
  std::optional<WebURL> currentURL;
  if (current) currentURL = WebURL::parse(*current);
  auto result = BrowserAddress::url(text, currentURL);
  if (!result) return std::nullopt;
  return result->absoluteString;
}

}  // namespace

TEST(BrowserAddress, ResolvesTypedText) {
  struct Case {
    std::string text;
    std::optional<std::string> current;
    std::optional<std::string> expected;
  };
  // The port and path matter here: "/c?d=1" keeps port 8443 and replaces /a/b, while ":3000"
  // replaces the port and drops the path.
  const std::string page = "https://vm.example:8443/a/b";
  // ":0" and ":65536" sit just outside the valid ports 1 to 65535, and the 23-digit row overflows
  // a 64-bit integer; such text must become a search, not a wrapped port number.
  const Case cases[] = {
      {"   ", std::nullopt, std::nullopt},
      {"  https://Example.com/x \n", std::nullopt, "https://Example.com/x"},
      {"http:foo", std::nullopt, std::nullopt},
      {"localhost:3000/app", std::nullopt, "http://localhost:3000/app"},
      {"192.168.1.20:8080", std::nullopt, "http://192.168.1.20:8080"},
      {"1.2.3", std::nullopt, "https://1.2.3"},
      {"myapp.local", std::nullopt, "http://myapp.local"},
      {"site.test", std::nullopt, "http://site.test"},
      {"example.com/path?q=1", std::nullopt, "https://example.com/path?q=1"},
      {"Example.COM/Path", std::nullopt, "https://Example.COM/Path"},
      {"hello", std::nullopt, search("hello")},
      {"weather in paris", std::nullopt, search("weather%20in%20paris")},
      {"a+b", std::nullopt, search("a%2Bb")},
      {"c#", std::nullopt, search("c%23")},
      {"x&y=z?", std::nullopt, search("x%26y%3Dz%3F")},
      {"caf\xC3\xA9 au lait", std::nullopt, search("caf%C3%A9%20au%20lait")},
      {"/c?d=1", page, "https://vm.example:8443/c?d=1"},
      {":3000", page, "https://vm.example:3000"},
      {":3000/api", page, "https://vm.example:3000/api"},
      {":0", page, search(":0")},
      {":65536", page, search(":65536")},
      {":99999999999999999999999", page, search(":99999999999999999999999")},
      {":abc", page, search(":abc")},
      {":3000x", page, search(":3000x")},
      {"/c", std::nullopt, search("/c")},
      {"//evil.example/x", page, search("//evil.example/x")},
      {"/c", "about:blank", search("/c")},
      {"/c", "http://Host.Example/x?y#z", "http://Host.Example/c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.text, c.current), c.expected) << "text: " << c.text;
  }
}

TEST(BrowserAddress, HostAndDisplayTexts) {
  struct Case {
    std::optional<std::string> url;
    std::string host;
    std::string display;
  };
  const Case cases[] = {
      {std::nullopt, "", ""},
      {"https://www.example.com:443/x", "example.com", "example.com/x"},
      {"http://www.example.com:8080", "example.com:8080", "example.com:8080"},
      {"https://www.xy", "xy", "xy"},
      {"https://www.", "www.", "www."},
      {"https://example.com/a/b/", "example.com", "example.com/a/b"},
      {"https://example.com/", "example.com", "example.com"},
      {"https://example.com:80/a%20b", "example.com:80", "example.com:80/a b"},
      {"HTTP://EXAMPLE.com:80/", "example.com", "example.com"},
      {"about:blank", "", ""},
      {"file:///tmp/a.txt", "file:///tmp/a.txt", "file:///tmp/a.txt"},
      {"http:/only/path", "http:/only/path", "http:/only/path"},
  };
  for (const auto& c : cases) {
    std::optional<WebURL> url;
    if (c.url) {
      url = WebURL::parse(*c.url);
      // Without this stop, a failed parse would look like no page, and the about:blank row, which
      // expects empty texts, would pass for the wrong reason.
      ASSERT_TRUE(url) << *c.url;
    }
    EXPECT_EQ(BrowserAddress::hostText(url), c.host) << c.url.value_or("(none)");
    EXPECT_EQ(BrowserAddress::displayText(url), c.display) << c.url.value_or("(none)");
  }
}

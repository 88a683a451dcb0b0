// Shell words for the command shell and path segments for URLs, with hostile values.

#include <gtest/gtest.h>

#include <QtCore/QProcess>

#include "APITestSupport.h"
#include "App/Networking/API/CommandLine.h"
#include "App/Networking/API/PathSegment.h"

using namespace orvek;

using DrevanKit::APIError;
using orvek::APIClient;
namespace CommandLine = orvek::CommandLine;
namespace PathSegment = orvek::PathSegment;

namespace {

// The list is a function-local static, built on the first call and shared by the quoting test and
// the wire test. No value may contain a NUL, because shellWords splits its output there. The empty
// string and ".." are refused as path segments, so the wire test skips them.
const std::vector<std::string>& hostileValues() {
  static const std::vector<std::string> values = {
      "plain",        "it's",          "'",           "''",          "a b",        "  padded  ",   "\"double\"",
      "semi; rm -rf ~", "$(whoami)",   "`id`",        "a\\b",        "line\nbreak", "cr\rlf\r\n",   "--json",
      "-d",           "*",             "a|b&c>d<e",   "/",           "..",         "../../etc",    "?q=1#frag",
      "%2F",          "🦊",            "",            "tab\there",  "!bang",      "~user",        "{a,b}"};
  return values;
}

// What a POSIX shell makes of `printf '%s\0' <word>`: the words it printed, split at NUL.
std::vector<std::string> shellWords(const std::string& words) {
  // The words are pasted in unquoted, so the shell itself does the splitting. printf repeats its
  // format for each argument: two words a and b print "a\0b\0" and give {"a", "b"}. Bytes after
  // the last NUL would be dropped.
  QProcess sh;
  // The C++ literal leaves a backslash and a zero for printf, which turns them into the NUL byte.
  sh.start("/bin/sh", {"-c", QString::fromStdString("printf '%s\\0' " + words)});
  EXPECT_TRUE(sh.waitForFinished(10000));
  const QByteArray out = sh.readAllStandardOutput();
  std::vector<std::string> result;
  std::string current;
  for (char c : out) {
    if (c == '\0') {
      result.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return result;
}

TEST(CommandLineQuotingTest, EveryValueIsExactlyOneWordToAShell) {
  for (const auto& value : hostileValues()) {
    SCOPED_TRACE(value);
    // Comparing whole lists catches a value that was split as well as one that was changed: "a b"
    // must come back as one entry, not two.
    EXPECT_EQ(shellWords(CommandLine::quoted(value)), std::vector<std::string>{value});
  }
}

TEST(CommandLineQuotingTest, QuotedForms) {
  // A single quote cannot stand inside single quotes, so the quoted word closes, adds an escaped
  // quote and opens again: 'it' then \' then 's mine'.
  EXPECT_EQ(CommandLine::quoted("it's mine"), "'it'\\''s mine'");
  EXPECT_EQ(CommandLine::quoted(""), "''");
  EXPECT_EQ(CommandLine::quoted(" "), "' '");
}

TEST(CommandLineVMNameTest, OnlyHostLabelsAreVMNames) {
  // The longest accepted name has 63 characters; the refused list below ends with one of 64.
  for (const auto& good : std::vector<std::string>{"box", "my-vm-2", "A1", std::string(63, 'a')}) {
    EXPECT_TRUE(CommandLine::isValidVMName(good)) << good;
    EXPECT_EQ(CommandLine::vmName(good), good);
  }
  for (const auto& bad : std::vector<std::string>{"", "-rf", "box-", "a b", "box;ls", "box\n", "box'", "a.b", "a/b",
                                                  "..", "$(id)", "--json", "héllo", std::string(64, 'a')}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(CommandLine::isValidVMName(bad));
    auto e = apitest::thrownBy<APIError>([&] { CommandLine::vmName(bad); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), APIError::Kind::serverMessage);
    EXPECT_NE(e->errorDescription().find("is not a valid VM name"), std::string::npos);
    // This matters for "box\n": the message must not repeat its raw line break.
    EXPECT_EQ(e->errorDescription().find('\n'), std::string::npos);
  }
}

TEST(PathSegmentTest, EncodedFormsAndRefusedSegments) {
  struct Case {
    std::string value;
    std::optional<std::string> encoded;
  };
  // "%2F" becomes "%252F" because the percent sign is itself encoded, so decoding once restores
  // the value. "é" is encoded as its two UTF-8 bytes. Three dots are an ordinary name, unlike "."
  // and "..".
  const std::vector<Case> cases = {
      {"abc-DEF_1.2~", "abc-DEF_1.2~"},
      {"a b", "a%20b"},
      {"a/b", "a%2Fb"},
      {"../x", "..%2Fx"},
      {"?x=1#y", "%3Fx%3D1%23y"},
      {"%2F", "%252F"},
      {"cr\r\nlf", "cr%0D%0Alf"},
      {"it's \"q\"", "it%27s%20%22q%22"},
      {"+-", "%2B-"},
      {"é", "%C3%A9"},
      {"...", "..."},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(PathSegment::encoded(c.value), c.encoded);
    // The two functions must agree: where encoded gives no value, encode throws.
    if (c.encoded) {
      EXPECT_EQ(PathSegment::encode(c.value), *c.encoded);
    } else {
      EXPECT_TRUE(apitest::thrownBy<APIError>([&] { PathSegment::encode(c.value); }));
    }
  }
}

class PathSegmentWireTest : public apitest::APIClientFixture {};

TEST_F(PathSegmentWireTest, AServerSeesOneSegmentUnderTheIntendedPath) {
  server.setFallback([](const testsupport::RecordedRequest&) { return testsupport::HttpReply::text(200, "ok"); });
  for (const auto& value : hostileValues()) {
    auto segment = PathSegment::encoded(value);
    if (!segment) continue;
    SCOPED_TRACE(value);
    auto request = client.makeRequest(APIClient::agentURL(server.baseUrl(), "/api/terminals/" + *segment), "DELETE");
    run(client.send(request));
    auto r = server.lastRequest();
    ASSERT_TRUE(r);
    // The path is compared still encoded, which shows that a slash in the value did not become a
    // separator. The prefix "/api/terminals/" is 15 characters long, hence the substr(15) below.
    EXPECT_EQ(r->path, "/api/terminals/" + *segment);
    EXPECT_FALSE(r->hasQuery);
    // Decoded, the segment gives back the value.
    EXPECT_EQ(QUrl::fromPercentEncoding(QByteArray::fromStdString(r->path.substr(15))).toStdString(), value);
  }
}

}  // namespace

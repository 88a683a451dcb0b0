#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "AppCore/AppEnvironment.h"
#include "AppCore/DrevanConversationLink.h"

using namespace orvek;

namespace {

using orvek::DrevanConversationLink::Parsed;

std::string prod() { return orvek::AppEnvironments::vmHostSuffixes()[0]; }
std::string staging() { return orvek::AppEnvironments::vmHostSuffixes()[1]; }

TEST(DrevanConversationLink, AbsoluteLinksNameTheVMAndTheConversation) {
  struct Case {
    std::string link;
    std::optional<Parsed> expected;
  };
  const Parsed box1{"box1", "fix-login"};
  const Case cases[] = {
      {"https://box1" + prod() + "/c/fix-login", box1},
      {"https://box1.drevan" + prod() + "/c/fix-login", box1},
      {"HTTPS://BOX1" + prod() + "/c/fix-login", box1},
      {"https://box1" + staging() + "/c/fix-login", box1},
      {"https://box1" + prod() + ":443/c/fix-login", box1},
      {"https://box1" + prod() + ":8443/c/fix-login", std::nullopt},
      {"http://box1" + prod() + ":80/c/fix-login", box1},
      {"http://box1" + prod() + ":443/c/fix-login", std::nullopt},
      {"https://a.b" + prod() + "/c/x", std::nullopt},
      {"https://" + prod().substr(1) + "/c/x", std::nullopt},
      {"https://drevan" + prod() + "/c/x", Parsed{"drevan", "x"}},
      {"https://box1" + prod() + "/C/x", std::nullopt},
      {"https://box1" + prod() + "/c", std::nullopt},
      {"https://box1" + prod() + "/c/x/y", std::nullopt},
      {"https://box1" + prod() + "/c/x/", Parsed{"box1", "x"}},
      {"https://box1" + prod() + "//c//x", Parsed{"box1", "x"}},
      {"https://box1" + prod() + "/c/x?tab=2#end", Parsed{"box1", "x"}},
      {"https://box1" + prod() + "/c/fix%20it", Parsed{"box1", "fix it"}},
      {"https://example.com/c/x", std::nullopt},
      {"mailto:box1" + prod(), std::nullopt},
      {"file:///c/x", std::nullopt},
      {"drevan://box1" + prod() + "/c/x", std::nullopt},
      {"/c/x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::DrevanConversationLink::parse(QUrl(QString::fromStdString(c.link))), c.expected) << c.link;
  }
}

TEST(DrevanConversationLink, RelativeLinksGiveASlugOfPlainCharacters) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/c/fix_login-2", "fix_login-2"}, {"/c/", std::nullopt},     {"/c/a/b", std::nullopt},
      {"/c/a?b", std::nullopt},          {"c/abc", std::nullopt},   {"/c/a%20b", std::nullopt},
      {"/c/a#b", std::nullopt},          {"https://x/c/a", std::nullopt},
  };
  for (const auto& [link, expected] : cases) {
    EXPECT_EQ(orvek::DrevanConversationLink::relativeSlug(QUrl(QString::fromUtf8(link))), expected) << link;
  }
}

}  // namespace

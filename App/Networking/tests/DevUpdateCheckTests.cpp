#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "App/Networking/DevUpdateCheck.h"
#include "Platform/Json.h"

using namespace orvek;

using orvek::DevLatestBuild;
using orvek::DevUpdateCheck;

TEST(DevUpdateCheckTypes, DecodesTheLatestBuildOnlyWhenWhole) {
  const auto build = platform::decodeJson<DevLatestBuild>(
      R"({"buildNumber": 212, "shortSHA": "a1b2c3d", "subject": "Fix the thing", "installURL": "https://builds.example/212", "extra": 1})");
  EXPECT_EQ(build.buildNumber, 212);
  EXPECT_EQ(build.shortSHA, "a1b2c3d");
  EXPECT_EQ(build.subject, "Fix the thing");
  EXPECT_EQ(build.installURL.absoluteString, "https://builds.example/212");

  struct Case {
    const char* name;
    const char* json;
  };
  const std::vector<Case> bad = {
      {"missing buildNumber", R"({"shortSHA": "a", "subject": "s", "installURL": "https://x/"})"},
      {"missing installURL", R"({"buildNumber": 1, "shortSHA": "a", "subject": "s"})"},
      {"null subject", R"({"buildNumber": 1, "shortSHA": "a", "subject": null, "installURL": "https://x/"})"},
      {"build number as text", R"({"buildNumber": "1", "shortSHA": "a", "subject": "s", "installURL": "https://x/"})"},
      {"fractional build number", R"({"buildNumber": 1.5, "shortSHA": "a", "subject": "s", "installURL": "https://x/"})"},
      {"URL not a string", R"({"buildNumber": 1, "shortSHA": "a", "subject": "s", "installURL": 7})"},
      {"URL with a blank", R"({"buildNumber": 1, "shortSHA": "a", "subject": "s", "installURL": "https://x/a b"})"},
      {"empty URL", R"({"buildNumber": 1, "shortSHA": "a", "subject": "s", "installURL": ""})"},
      {"not an object", R"([1, 2])"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(platform::decodeJson<DevLatestBuild>(c.json), platform::JsonError);
  }
}

TEST(DevUpdateCheckTypes, EqualityComparesEveryField) {
  const auto base = platform::decodeJson<DevLatestBuild>(
      R"({"buildNumber": 3, "shortSHA": "abc", "subject": "s", "installURL": "https://x/3"})");
  auto other = base;
  EXPECT_EQ(base, other);
  other.installURL = *orvek::WebURL::parse("https://x/4");
  EXPECT_NE(base, other);
  other = base;
  other.buildNumber = 4;
  EXPECT_NE(base, other);

  EXPECT_EQ((DevUpdateCheck::Installed{"abc", std::nullopt}), (DevUpdateCheck::Installed{"abc", std::nullopt}));
  EXPECT_NE((DevUpdateCheck::Installed{"abc", std::nullopt}), (DevUpdateCheck::Installed{"abc", std::string()}));
  EXPECT_NE((DevUpdateCheck::Installed{"abc", "x"}), (DevUpdateCheck::Installed{"abd", "x"}));
  EXPECT_EQ(DevUpdateCheck::Config{*orvek::WebURL::parse("https://builds.example")},
            DevUpdateCheck::Config{*orvek::WebURL::parse("https://builds.example")});
  EXPECT_NE(DevUpdateCheck::Config{*orvek::WebURL::parse("https://builds.example")},
            DevUpdateCheck::Config{*orvek::WebURL::parse("https://builds.example/")});
}

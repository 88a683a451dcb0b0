// The client identity made from build facts: headers values, summary, log attributes, OS version and channel.
#include <gtest/gtest.h>

#include <string>

#include "App/Networking/ClientIdentity.h"
#include "Platform/BundleInfo.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace ci = orvek::ClientIdentity;

namespace {

// Fills in the facts that the cases share: the OS version is fixed, and a case is in-house with no
// build date unless it says otherwise.
ci::Facts facts(std::optional<std::string> version, std::optional<std::string> build, std::optional<std::string> commit,
                std::optional<std::string> date = std::nullopt, bool inHouse = true) {
  ci::Facts f;
  f.version = std::move(version);
  f.build = std::move(build);
  f.gitCommit = std::move(commit);
  f.buildDate = std::move(date);
  f.osVersion = "26.1";
  f.isInHouseBuild = inHouse;
  return f;
}

struct IdentityCase {
  const char* name;
  ci::Facts facts;
  std::string userAgent;
  std::string clientHeader;
  // The commit expected in the identity, the headers and the log attributes: the first word of the
  // raw fact. For "a1b2c3d local changes" that is "a1b2c3d", while the summary keeps the raw text,
  // leading spaces included.
  std::optional<std::string> commit;
  // True only when the build is in-house and a commit was found, so the store copy is false
  // despite its commit, and an in-house build with an empty commit is false as well.
  bool isDevBuild;
  std::string summary;
};

TEST(ClientIdentityValuesTest, ValuesFromFacts) {
  const std::vector<IdentityCase> cases = {
      {"full", facts("1.4", "212", "a1b2c3d", "2026-12-17"), "orvek/1.4 (linux; 26.1; build 212; commit a1b2c3d)",
       "linux v1.4 b212 ca1b2c3d", "a1b2c3d", true, "Orvek 1.4 (212)\na1b2c3d\n2026-12-17\nlinux 26.1"},
      {"version and build missing", facts(std::nullopt, std::nullopt, std::nullopt), "orvek/? (linux; 26.1; build ?)",
       "linux v? b?", std::nullopt, false, "Orvek ? (?)\nlinux 26.1"},
      {"commit with remark", facts("1.4", "212", "a1b2c3d local changes"),
       "orvek/1.4 (linux; 26.1; build 212; commit a1b2c3d)", "linux v1.4 b212 ca1b2c3d", "a1b2c3d", true,
       "Orvek 1.4 (212)\na1b2c3d local changes\nlinux 26.1"},
      {"commit after leading spaces", facts("1.4", "212", "  a1b2c3d"),
       "orvek/1.4 (linux; 26.1; build 212; commit a1b2c3d)", "linux v1.4 b212 ca1b2c3d", "a1b2c3d", true,
       "Orvek 1.4 (212)\n  a1b2c3d\nlinux 26.1"},
      {"empty commit", facts("1.4", "212", ""), "orvek/1.4 (linux; 26.1; build 212)", "linux v1.4 b212", std::nullopt,
       false, "Orvek 1.4 (212)\nlinux 26.1"},
      // Spaces only: no commit anywhere, but the summary still shows the value's line.
      {"spaces-only commit", facts("1.4", "212", "   "), "orvek/1.4 (linux; 26.1; build 212)", "linux v1.4 b212",
       std::nullopt, false, "Orvek 1.4 (212)\n   \nlinux 26.1"},
      {"store copy with commit", facts("1.4", "212", "a1b2c3d", "", false),
       "orvek/1.4 (linux; 26.1; build 212; commit a1b2c3d)", "linux v1.4 b212 ca1b2c3d", "a1b2c3d", false,
       "Orvek 1.4 (212)\na1b2c3d\nlinux 26.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = ci::makeIdentity(c.facts);
    EXPECT_EQ(id.userAgent, c.userAgent);
    EXPECT_EQ(id.clientHeaderValue, c.clientHeader);
    EXPECT_EQ(id.gitCommit, c.commit);
    EXPECT_EQ(id.isDevBuild, c.isDevBuild);
    EXPECT_EQ(ci::makeBuildSummary(id, c.facts), c.summary);
    const auto attributes = ci::makeLogAttributes(id);
    EXPECT_EQ(attributes.at("app_version"), id.version);
    EXPECT_EQ(attributes.at("app_build"), id.build);
    EXPECT_EQ(attributes.at("platform"), "linux");
    EXPECT_EQ(attributes.at("os_version"), "26.1");
    // The count comes first because at throws on a missing key; an absent attribute thus compares
    // equal to an absent commit.
    EXPECT_EQ(attributes.count("app_commit") ? std::optional(attributes.at("app_commit")) : std::nullopt, c.commit);
    // Four attributes are fixed and app_commit is the optional fifth, so the size check catches an
    // unexpected extra key.
    EXPECT_EQ(attributes.size(), c.commit ? 5u : 4u);
  }
}

TEST(ClientIdentityValuesTest, OSVersionFormattingAndParsing) {
  // Minor is written even when zero, whereas a zero patch is left out.
  EXPECT_EQ(ci::formatOSVersion(26, 0, 0), "26.0");
  EXPECT_EQ(ci::formatOSVersion(15, 7, 1), "15.7.1");
  EXPECT_EQ(ci::formatOSVersion(26, 1, 2), "26.1.2");
  // Parts that are missing count as zero, and reading stops at the first character that does not
  // fit, so "6.1.0-18-amd64" gives 6, 1, 0. A number too large for int is capped at 1'000'000'000
  // instead of overflowing. Text that does not start with a digit gives no version at all.
  const std::vector<std::pair<std::string, std::optional<std::array<int, 3>>>> parsed = {
      {"12", std::array{12, 0, 0}},
      {"22.04", std::array{22, 4, 0}},
      {"6.1.0-18-amd64", std::array{6, 1, 0}},
      {"6.1.55", std::array{6, 1, 55}},
      {"7.", std::array{7, 0, 0}},
      {"99999999999999999999.1", std::array{1'000'000'000, 1, 0}},
      {"unknown", std::nullopt},
      {"", std::nullopt},
      {".5", std::nullopt},
  };
  for (const auto& [text, expected] : parsed) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ci::parseVersionTriple(text), expected);
  }
}

TEST(ClientIdentityValuesTest, OnlyAnExistingReceiptMakesAStoreCopy) {
  testsupport::TempDir dir;
  EXPECT_TRUE(ci::isInHouseForReceipt(std::nullopt));
  // An empty location counts as no receipt, just like a missing one.
  EXPECT_TRUE(ci::isInHouseForReceipt(std::string()));
  EXPECT_TRUE(ci::isInHouseForReceipt(dir.filePath("receipt")));  // a location with no file there
  // Uses the same file name as the check above, so it must come after it: once the file is
  // written, that location no longer stands for a missing receipt.
  EXPECT_FALSE(ci::isInHouseForReceipt(dir.writeFile("receipt", "r")));
}

TEST(ClientIdentityValuesTest, TheProcessValuesComeFromTheBundleAndTheDateIsReadOnEachUse) {
  // Held by reference so that the last line of the test can compare addresses.
  const auto& id = ci::current();
  EXPECT_EQ(id.version, platform::BundleInfo::value("CFBundleShortVersionString", "?"));
  EXPECT_EQ(id.build, platform::BundleInfo::value("CFBundleVersion", "?"));
  EXPECT_EQ(id.gitCommit, ci::commitOf(platform::BundleInfo::value("GitCommit")));
  EXPECT_TRUE(ci::parseVersionTriple(id.osVersion).has_value()) << id.osVersion;
  EXPECT_EQ(ci::userAgent(), id.userAgent);
  EXPECT_EQ(ci::isDevBuild(), ci::isInHouseBuild() && ci::gitCommit().has_value());

  // Bundle values are set for the whole process, so the old one is saved here and put back below
  // for the tests that run later.
  const auto previous = platform::BundleInfo::value("BuildDate");
  platform::BundleInfo::setValue("BuildDate", "");
  EXPECT_EQ(ci::buildDate(), std::nullopt);
  // A blank date must drop its line entirely; an empty line left in its place would show up as two
  // newlines in a row.
  EXPECT_EQ(ci::buildSummary().find("\n\n"), std::string::npos);
  platform::BundleInfo::setValue("BuildDate", "2026-12-17");
  EXPECT_EQ(ci::buildDate(), "2026-12-17");
  // The newlines on both sides show that the date has a line of its own, with another line after
  // it. It appears without rebuilding the identity, since the date is looked up at each call.
  EXPECT_NE(ci::buildSummary().find("\n2026-12-17\n"), std::string::npos);
  platform::BundleInfo::setValue("BuildDate", previous);
  // Changing the bundle did not produce a new identity: current still returns the same object, so
  // references to it stay usable.
  EXPECT_EQ(&ci::current(), &id);
}

}  // namespace

/*
 * Pins the canned catalog replies of UITestFixtureData: models, profiles, integration tags and the
 * billing plan. The tests check the raw text where key presence or exact bytes matter, then decode
 * it into the app's own reply types to show that the client can read it. The first three replies
 * take no arguments, while the billing plan takes env and also depends on a user default that its
 * test changes between calls.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/ReplyRecords.h"
#include "DrevanWire/ChatRequest.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"
#include "ScratchFixtureEnv.h"

using namespace orvek;

namespace orvek {
namespace {

class FixtureCatalogTest : public ::testing::Test, protected fixturetest::ScratchFixtureEnv {};

TEST_F(FixtureCatalogTest, ModelListIsABareArrayWithOneDefault) {
  const auto text = UITestFixtureData::modelsJSON();
  auto raw = boost::json::parse(text);
  ASSERT_TRUE(raw.is_array());
  ASSERT_EQ(raw.as_array().size(), 2u);
  // Key counts are checked on the raw JSON because a decoded struct can't show whether a key was
  // sent. The first model has eight keys and the second seven, without is_default, which the
  // decoder then has to read as false.
  EXPECT_EQ(raw.as_array()[0].as_object().size(), 8u);
  EXPECT_EQ(raw.as_array()[1].as_object().size(), 7u);
  EXPECT_FALSE(raw.as_array()[1].as_object().contains("is_default"));

  auto models = platform::decodeJson<std::vector<DrevanModelInfo>>(text);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].id, "claude-sonnet-4.5");
  EXPECT_EQ(models[0].displayName, "Claude Sonnet 4.5");
  EXPECT_TRUE(models[0].isDefault);
  EXPECT_EQ(models[0].maxContextTokens, 200000);
  EXPECT_EQ(models[0].reasoningLevels, (std::vector<std::string>{"off", "low", "medium", "high"}));
  EXPECT_EQ(models[0].defaultReasoningLevel, "medium");
  EXPECT_EQ(models[1].id, "gpt-4o");
  EXPECT_FALSE(models[1].isDefault);
  EXPECT_EQ(models[1].maxContextTokens, 128000);
  EXPECT_TRUE(models[1].ready);
  EXPECT_EQ(models[1].defaultReasoningLevel, "high");
}

TEST_F(FixtureCatalogTest, ProfilesAreAFixedTextThatDecodes) {
  const auto text = UITestFixtureData::profilesText();
  // The byte count and the break between records pin the layout of the text itself, so a
  // reformatted but equal JSON would fail here. The break is a comma, a line feed and one space,
  // and the text ends without a line feed.
  EXPECT_EQ(text.size(), 112u);
  EXPECT_NE(text.find("},\n {"), std::string_view::npos);
  EXPECT_NE(text.back(), '\n');
  auto profiles = platform::decodeJson<std::vector<DrevanProfile>>(text);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].name, "Default");
  EXPECT_TRUE(profiles[0].isDefault);
  EXPECT_TRUE(profiles[0].builtin);
  EXPECT_EQ(profiles[1].name, "Assistant");
  EXPECT_FALSE(profiles[1].isDefault);
  EXPECT_EQ(profiles[1].thinkingLevel, "high");
}

TEST_F(FixtureCatalogTest, IntegrationsHaveTheOneFixtureTag) {
  const auto text = UITestFixtureData::integrationsJSON();
  EXPECT_EQ(text, "{\"allTags\":[\"fixture\"],\"tagIntegrationSummaries\":[{\"integrations\":[],\"more\":0,"
                  "\"tag\":\"fixture\"}]}");
  auto reply = platform::decodeJson<IntegrationsResponse>(text);
  ASSERT_TRUE(reply.tagIntegrationSummaries);
  ASSERT_EQ(reply.tagIntegrationSummaries->size(), 1u);
  EXPECT_EQ((*reply.tagIntegrationSummaries)[0], (TagIntegrationSummary{"fixture", {}, 0}));
  EXPECT_EQ(reply.allTags, (std::vector<std::string>{"fixture"}));
}

TEST_F(FixtureCatalogTest, BillingPlanFollowsTheTeamSwitchAtEveryCall) {
  struct Case {
    std::optional<bool> team;
    std::string plan, planID, status, statusLabel, provider, managedBy, tier;
    bool paid, subscribe, create;
  };
  // An absent switch has to give the same plan as false, hence two rows that differ in team alone.
  // Turning it on changes the plan, its ID and its tier, fills the provider fields and swaps the
  // entitlements: ios:subscribe goes from true to false, vm:create from false to true.
  const std::vector<Case> cases = {
      {std::nullopt, "Basic", "basic:default:monthly:20260106", "none", "", "", "", "Standard", false, true, false},
      {false, "Basic", "basic:default:monthly:20260106", "none", "", "", "", "Standard", false, true, false},
      {true, "Work", "work:default:monthly:20261006", "active", "Active", "stripe", "Stripe", "Default", true, false,
       true},
  };
  for (const auto& c : cases) {
    auto& defaults = platform::UserDefaults::standard();
    if (c.team) {
      defaults.set("UITest.TeamPlan", *c.team);
    } else {
      // Removing the key, rather than storing false, makes the row without a value a real test of
      // absence and keeps a value from an earlier row out of it.
      defaults.removeObject("UITest.TeamPlan");
    }
    const auto text = UITestFixtureData::billingPlanJSON(env);
    const auto raw = boost::json::parse(text).as_object();
    EXPECT_EQ(raw.size(), 11u);
    EXPECT_EQ(raw.at("status").as_string(), c.status);
    // The status goes out under two keys, which have to agree.
    EXPECT_EQ(raw.at("billing_status").as_string(), c.status);
    EXPECT_EQ(raw.at("provider").as_string(), c.provider);
    EXPECT_EQ(raw.at("managed_by").as_string(), c.managedBy);
    EXPECT_EQ(raw.at("paid").as_bool(), c.paid);
    EXPECT_FALSE(raw.at("per_seat").as_bool());

    auto plan = platform::decodeJson<BillingPlan>(text);
    EXPECT_EQ(plan.plan, c.plan);
    EXPECT_EQ(plan.planID, c.planID);
    EXPECT_EQ(plan.tier, c.tier);
    EXPECT_EQ(plan.statusLabel, c.statusLabel);
    ASSERT_TRUE(plan.entitlements);
    EXPECT_EQ(plan.entitlements->at("ios:subscribe"), c.subscribe);
    EXPECT_EQ(plan.entitlements->at("vm:create"), c.create);
  }
}

}  // namespace
}  // namespace orvek

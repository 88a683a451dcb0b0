/*
 * Checks two functions: one reads a catalog entry's default reasoning level as an enum value, the
 * other lists how the model and level in use differ from those a profile asks for. Blank settings
 * are resolved before the comparison: an empty profile model becomes the catalog's default entry,
 * and an unset level becomes the default of the model it goes with. The whole result is compared,
 * so the order of the changes counts as well as their content.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/ProfileChanges.h"

using namespace orvek;

namespace orvek {
namespace {

DrevanModelInfo catalogEntry(std::string id, bool isDefault, bool reasoning, std::optional<std::string> level) {
  DrevanModelInfo info;
  info.id = std::move(id);
  info.ready = true;
  info.isDefault = isDefault;
  info.supportsReasoning = reasoning;
  info.defaultReasoningLevel = std::move(level);
  return info;
}

DrevanProfile agentProfile(std::string model, std::string level) {
  DrevanProfile profile;
  profile.name = "p";
  profile.model = std::move(model);
  profile.thinkingLevel = std::move(level);
  return profile;
}

TEST(ProfileChangesTest, ModelDefaultLevelIgnoresEmptyAndDefault) {
  EXPECT_EQ(modelDefaultThinkingLevel(std::nullopt), std::nullopt);
  EXPECT_EQ(modelDefaultThinkingLevel(catalogEntry("m", false, true, std::nullopt)), std::nullopt);
  EXPECT_EQ(modelDefaultThinkingLevel(catalogEntry("m", false, true, "")), std::nullopt);
  EXPECT_EQ(modelDefaultThinkingLevel(catalogEntry("m", false, true, "default")), std::nullopt);
  EXPECT_EQ(modelDefaultThinkingLevel(catalogEntry("m", false, true, "high")), ThinkingLevel::high);
  // A name that matches no level gives no default instead of an error.
  EXPECT_EQ(modelDefaultThinkingLevel(catalogEntry("m", false, true, "huge")), std::nullopt);
}

// In the second row the blank profile resolves to alpha with medium, and the chat to beta with its
// own low; hence both changes, model before reasoning.
TEST(ProfileChangesTest, ComparesModelThenLevelWithTheirDefaults) {
  const std::vector<DrevanModelInfo> catalog{catalogEntry("alpha", true, true, "medium"),
                                             catalogEntry("beta", false, true, "low"),
                                             catalogEntry("plain", false, false, std::nullopt)};
  using L = std::optional<ThinkingLevel>;
  struct Case {
    const char* what;
    DrevanProfile profile;
    // Nullopt means the current model is unknown; then no model change is reported, even though
    // the profile asks for beta.
    std::optional<std::string> model;
    L level;
    // False here, or a current model without reasoning, leaves the level out: the profile's xhigh
    // then yields no reasoning change.
    bool supports;
    std::vector<ProfileChange> expected;
  };
  const Case cases[] = {
      {"empty profile model follows the default", agentProfile("", ""), "alpha", std::nullopt, true, {}},
      {"other model and default levels differ", agentProfile("", ""), "beta", std::nullopt, true,
       {ProfileChange::model("alpha", "beta"), ProfileChange::reasoning(ThinkingLevel::medium, ThinkingLevel::low)}},
      {"chosen level equal to the model default", agentProfile("alpha", ""), "alpha", ThinkingLevel::medium, true, {}},
      {"profile level against automatic", agentProfile("alpha", "xhigh"), "alpha", std::nullopt, true,
       {ProfileChange::reasoning(ThinkingLevel::xhigh, ThinkingLevel::medium)}},
      {"no reasoning support on the agent", agentProfile("alpha", "xhigh"), "beta", std::nullopt, false,
       {ProfileChange::model("alpha", "beta")}},
      {"a model without reasoning", agentProfile("alpha", "xhigh"), "plain", std::nullopt, true,
       {ProfileChange::model("alpha", "plain")}},
      {"unknown current model", agentProfile("beta", "high"), std::nullopt, ThinkingLevel::high, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profileChanges(c.profile, c.model, c.level, catalog, c.supports), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace orvek

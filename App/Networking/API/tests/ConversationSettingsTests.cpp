#include "App/Networking/API/ConversationSettings.h"

#include <gtest/gtest.h>

using namespace orvek;

namespace orvek {
namespace {

using DrevanWire::ThinkingLevel;

TEST(ConversationSettingsParsing, ReadsEachMemberOnItsOwn) {
  using P = ParsedConversationSettings;
  struct Case {
    std::optional<std::string> text;
    P expected;
  };
  const Case cases[] = {
      {std::nullopt, P{}},
      {"", P{}},
      {"{}", P{}},
      {"null", P{}},
      {"[1]", P{}},
      {"not json", P{}},
      {R"({"thinking_level":"high")", P{}},
      {R"({"thinking_level":"high","profile":"rev","settings_edited":true,
           "tool_overrides":{"compact_in_place":"on","message_user":"on"},"other":1})",
       P{ThinkingLevel::high, "rev", true, true, true}},
      {R"({"thinking_level":"HIGH"})", P{}},
      {R"({"thinking_level":"auto","profile":""})", P{}},
      {R"({"thinking_level":"xhigh","profile":3})", P{ThinkingLevel::xhigh, std::nullopt, false, false, false}},
      {R"({"tool_overrides":{"compact_in_place":"on","message_user":"off"}})",
       P{std::nullopt, std::nullopt, true, false, false}},
      {R"({"tool_overrides":{"compact_in_place":true,"message_user":"On"}})", P{}},
      {R"({"tool_overrides":"on","settings_edited":"true"})", P{}},
      {R"({"settings_edited":false,"profile":"p","thinking_level":null})",
       P{std::nullopt, "p", false, false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseConversationSettings(c.text), c.expected) << c.text.value_or("<none>");
  }
}

TEST(ConversationSettingsLabel, RendersChangesInOrder) {
  std::vector<DrevanModelInfo> catalog(3);
  catalog[0].id = "a";
  catalog[0].displayName = "Alpha";
  catalog[1].id = "e";
  catalog[1].displayName = "";
  catalog[2].id = "a";
  catalog[2].displayName = "Second Alpha";

  struct Case {
    std::vector<ProfileChange> changes;
    const char* label;
  };
  const Case cases[] = {
      {{}, ""},
      {{ProfileChange::model("a", "x"), ProfileChange::reasoning(ThinkingLevel::low, std::nullopt)},
       "Alpha \u2192 x, reasoning Low \u2192 Auto"},
      {{ProfileChange::reasoning(std::nullopt, ThinkingLevel::xhigh)}, "reasoning Auto \u2192 Maximum"},
      {{ProfileChange::model("e", "a")}, "e \u2192 Alpha"},
      {{ProfileChange::reasoning(ThinkingLevel::off, ThinkingLevel::minimal),
        ProfileChange::reasoning(ThinkingLevel::medium, ThinkingLevel::high)},
       "reasoning Off \u2192 Minimal, reasoning Medium \u2192 High"},
  };
  for (const auto& c : cases) EXPECT_EQ(reasoningLevelsLabel(c.changes, catalog), c.label);

  EXPECT_EQ(ProfileChange::model("a", "b"), ProfileChange::model("a", "b"));
  EXPECT_NE(ProfileChange::model("a", "b"), ProfileChange::model("b", "a"));
  EXPECT_NE(ProfileChange::reasoning(std::nullopt, std::nullopt), ProfileChange::model("", ""));
}

TEST(ConversationSettingsPaths, AbbreviatesBelowTheHomeDirectory) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> home;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"/home/u/proj/", "/home/u/", "~/proj"},
      {"/home/u", "/home/u", "~"},
      {"/home/u/", "/home/u", "~"},
      {"/home/user2", "/home/u", "/home/user2"},
      {"/home/u/a/b", "/home/u", "~/a/b"},
      {"/", "/", "~"},
      {"/etc", "/", "/etc"},
      {"/srv/x/", std::nullopt, "/srv/x"},
      {"/srv/x//", "", "/srv/x/"},
      {"/", std::nullopt, "/"},
      {"", "/home/u", std::nullopt},
      {std::nullopt, "/home/u", std::nullopt},
      {"relative/dir", "relative", "~/dir"},
      {"/home/u/caf\u00e9", "/home/u", "~/caf\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(abbreviatedPath(c.path, c.home), c.shown)
        << c.path.value_or("<none>") << " | " << c.home.value_or("<none>");
  }
}

}  // namespace
}  // namespace orvek

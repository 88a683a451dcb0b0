// The new-conversation options card's row values and menus: models, reasoning levels, directories and profiles.

#include <gtest/gtest.h>

#include "App/Conversation/NewConversationOptions.h"

namespace {

using namespace orvek;

using DirectoryValue = NewConversationOptions::DirectoryValue;
using MenuItem = NewConversationOptions::MenuItem;

// Builds a catalog entry whose trailing arguments default to "no default level" and "no levels
// listed". The source is the same for all entries, and the model menu test expects it back as the
// tooltip.
DrevanModelInfo entry(std::string id, std::optional<std::string> name, bool ready, bool isDefault = false,
                      std::optional<std::string> defaultLevel = {}, std::vector<std::string> levels = {}) {
  DrevanModelInfo m;
  m.id = std::move(id);
  m.displayName = std::move(name);
  m.ready = ready;
  m.isDefault = isDefault;
  m.defaultReasoningLevel = std::move(defaultLevel);
  m.reasoningLevels = std::move(levels);
  m.source = "builtin";
  return m;
}

// Writes a separator as "--" whatever its title, so one list comparison checks the order of the
// rows and where the dividers fall.
std::vector<std::string> titles(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.kind == MenuItem::Kind::separator ? "--" : i.title);
  return out;
}

TEST(NewConversationOptions, ModelRowAndMenu) {
  // The empty display name of beta makes the menu fall back to its id, which is why the expected
  // title is lowercase "beta".
  const std::vector<DrevanModelInfo> catalog = {entry("alpha", "Alpha", true, true), entry("beta", "", false)};
  EXPECT_EQ(NewConversationOptions::modelValue(std::nullopt, {}), std::nullopt) << "shows Loading models… as a placeholder";
  // Without a selection the row names the catalog's default model, alpha.
  EXPECT_EQ(NewConversationOptions::modelValue(std::nullopt, catalog), "Alpha");
  // A selected id that the catalog doesn't hold is shown as it is, so the row still names the
  // selection.
  EXPECT_EQ(NewConversationOptions::modelValue(std::string("gone"), {}), "gone");
  const auto items = NewConversationOptions::modelMenu(std::string("beta"), catalog);
  // Asserted rather than expected because the lines below index into the list.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(titles(items), (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_FALSE(items[0].isChecked);
  EXPECT_TRUE(items[1].isChecked) << "a model that is not ready is still checked when selected";
  EXPECT_FALSE(items[1].isEnabled);
  EXPECT_EQ(items[0].toolTip, "builtin");
  EXPECT_TRUE(NewConversationOptions::modelMenu(std::nullopt, {}).empty());
}

TEST(NewConversationOptions, ReasoningMenu) {
  // The level "bogus" matches no known reasoning level and is dropped from the menu. With no
  // default level on the model, an Auto row and a separator come first, and Auto is checked while
  // nothing is selected.
  const auto noDefault = entry("a", std::nullopt, true, false, std::nullopt, {"low", "high", "bogus"});
  EXPECT_EQ(titles(NewConversationOptions::reasoningMenu(std::nullopt, noDefault)), (std::vector<std::string>{"Auto", "--", "Low", "High"}));
  EXPECT_TRUE(NewConversationOptions::reasoningMenu(std::nullopt, noDefault)[0].isChecked);
  EXPECT_EQ(NewConversationOptions::reasoningValue(std::nullopt, noDefault), "Auto");
  // The default "medium" is missing from the listed levels, so the menu adds it in rank order
  // between low and high, and it takes the check that Auto would have had.
  const auto withDefault = entry("b", std::nullopt, true, false, std::string("medium"), {"low", "high"});
  const auto menu = NewConversationOptions::reasoningMenu(std::nullopt, withDefault);
  EXPECT_EQ(titles(menu), (std::vector<std::string>{"Low", "Medium", "High"})) << "no Auto; the default is added";
  EXPECT_TRUE(menu[1].isChecked);
  EXPECT_EQ(NewConversationOptions::reasoningValue(std::nullopt, withDefault), "Medium");
  // The row shows a selected level even when the model doesn't list it.
  EXPECT_EQ(NewConversationOptions::reasoningValue(ThinkingLevel::xhigh, withDefault), "Maximum");
  // With no model known, all six levels are offered after Auto.
  EXPECT_EQ(titles(NewConversationOptions::reasoningMenu(ThinkingLevel::low, std::nullopt)),
            (std::vector<std::string>{"Auto", "--", "Off", "Minimal", "Low", "Medium", "High", "Maximum"}));
  // An unrecognised default with no listed levels also falls back to the full six.
  EXPECT_EQ(NewConversationOptions::offeredLevels(entry("c", {}, true, false, std::string("default"))).size(), 6u);
}

TEST(NewConversationOptions, DirectoryRowAndMenu) {
  // The flag is true only while neither a selection nor the home directory is known; once home
  // arrives, it stands in for the missing selection and is shortened to "~".
  EXPECT_EQ(NewConversationOptions::directoryValue(std::nullopt, std::nullopt), (DirectoryValue{"Loading\u2026", true}));
  EXPECT_EQ(NewConversationOptions::directoryValue(std::nullopt, std::string("/home/u")), (DirectoryValue{"~", false}));
  EXPECT_EQ(NewConversationOptions::directoryValue(std::string("/home/u/src/"), std::string("/home/u")), (DirectoryValue{"~/src", false}));
  // The selection leads, then the two lists in order. Trailing slashes are ignored when comparing,
  // so "/srv/" repeats "/srv" and is dropped, while "/home/u" is held back from the first list to
  // the end.
  const auto items = NewConversationOptions::directoryMenu(std::string("/home/u/src/"), std::string("/home/u"), {"/srv", "/home/u"},
                                   {"/tmp", "/srv/"}, true);
  EXPECT_EQ(titles(items), (std::vector<std::string>{"~/src", "/srv", "/tmp", "~", "--", "Choose\u2026"}))
      << "the home comes last, once";
  EXPECT_TRUE(items[0].isChecked);
  EXPECT_EQ(items[0].toolTip, "/home/u/src");
  // The final false suppresses "/srv" although it was passed in, and with no other rows there is
  // no separator either.
  EXPECT_EQ(titles(NewConversationOptions::directoryMenu(std::nullopt, std::nullopt, {"/srv"}, {}, false)),
            (std::vector<std::string>{"Choose\u2026"})) << "no agent URL: no recents";
}

TEST(NewConversationOptions, ProfileMenu) {
  std::vector<DrevanProfile> profiles(2);
  profiles[0].name = "default";
  profiles[1].name = "fast";
  const std::vector<DrevanModelInfo> catalog = {entry("alpha", "Alpha", true), entry("beta", "Beta", true)};
  // With no changes there is nothing to update or revert, so only saving as new follows the
  // profiles.
  const auto plain = NewConversationOptions::profileMenu(profiles, "fast", {}, catalog, false);
  EXPECT_EQ(titles(plain), (std::vector<std::string>{"default", "fast", "--", "Save as New Profile\u2026"}));
  EXPECT_TRUE(plain[1].isChecked);
  EXPECT_EQ(NewConversationOptions::profileValue("fast", false), "fast");
  EXPECT_EQ(NewConversationOptions::profileAccessibilityValue("fast", false), "fast");

  // Model changes carry ids that the menu turns into display names through the catalog, alpha to
  // "Alpha". A reasoning level of nullopt reads as Auto.
  const std::vector<ProfileChange> changes = {ProfileChange::model("alpha", "beta"),
                                              ProfileChange::reasoning(ThinkingLevel::low, std::nullopt)};
  // Edits add the summary header, Update and Revert, giving these indexes: 0 and 1 profiles, 2
  // separator, 3 header, 4 Update, 5 Save as New, 6 Revert. The checks on the busy menu below rely
  // on them.
  const auto edited = NewConversationOptions::profileMenu(profiles, "fast", changes, catalog, false);
  EXPECT_EQ(titles(edited),
            (std::vector<std::string>{"default", "fast", "--",
                                      "Differs from fast: Alpha \u2192 Beta, reasoning Low \u2192 Auto",
                                      "Update \u201c" "fast\u201d", "Save as New Profile\u2026", "Revert"}));
  EXPECT_EQ(edited[3].kind, MenuItem::Kind::header);
  EXPECT_EQ(NewConversationOptions::profileValue("fast", true), "fast (edited)");
  // The accessibility text uses a comma where the visible value has parentheses.
  EXPECT_EQ(NewConversationOptions::profileAccessibilityValue("fast", true), "fast, edited");

  // While a profile request runs, Update and Save as New wait for it; Revert and the list stay.
  const auto busy = NewConversationOptions::profileMenu(profiles, "fast", changes, catalog, true);
  EXPECT_FALSE(busy[4].isEnabled);
  EXPECT_FALSE(busy[5].isEnabled);
  EXPECT_TRUE(busy[6].isEnabled);
  EXPECT_TRUE(busy[0].isEnabled);

  EXPECT_EQ(NewConversationOptions::newProfileName("  quick\t"), "quick");
  // A name of whitespace alone trims to nothing and gives nullopt rather than an empty string, so
  // callers can tell that there is no name to save.
  EXPECT_EQ(NewConversationOptions::newProfileName(" \t "), std::nullopt);
}

}  // namespace

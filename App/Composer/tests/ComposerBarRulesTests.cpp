// The composer bar's settings menu and activity strip rules, and the pop-up anchor's placement.
#include <gtest/gtest.h>

#include <algorithm>

#include "App/Composer/ComposerActivity.h"
#include "App/Composer/ComposerSettingsMenu.h"
#include "App/Composer/PopUpAnchor.h"

using namespace orvek;

namespace {

// Checks the rules that turn the composer's state into words, lists and positions. The rules are
// called on plain values without an object, so the tests need neither widgets nor an event loop.
// Settings tests start from base() and change the fields they are about; activity tests build
// queues and subagent lists directly. This helper and its neighbours fill in those values, and its
// defaults describe a ready model of tier 0 that reasons but names no default level.
DrevanModelInfo model(std::string id, std::optional<std::string> name = std::nullopt, bool ready = true,
                      std::int64_t tier = 0, bool reasons = true, std::optional<std::string> defaultLevel = {}) {
  DrevanModelInfo m;
  m.id = std::move(id);
  m.displayName = std::move(name);
  m.ready = ready;
  m.tier = tier;
  m.supportsReasoning = reasons;
  m.defaultReasoningLevel = std::move(defaultLevel);
  return m;
}

DrevanProfile profile(std::string name) {
  DrevanProfile p;
  p.name = std::move(name);
  return p;
}

// The models differ on purpose: "alpha" is active and brings a default level, "beta" has none,
// "gamma" is of tier 2 and "delta" is not ready. Many expected titles end in "High" because of the
// default level of "alpha". No profile is set, so a title has a profile part only where a test
// adds one.
ComposerSettingsState base() {
  ComposerSettingsState s;
  s.conversationID = "c1";
  s.drevanURL = "https://vm.example";
  s.activeModel = "alpha";
  s.availableModels = {model("alpha", "Alpha", true, 0, true, "high"), model("beta", "Beta"),
                       model("gamma", "Gamma", true, 2), model("delta", "Delta", false)};
  s.hostSupportsThinkingLevels = true;
  return s;
}

TEST(ComposerSettingsRulesTest, SummaryJoinsProfileModelAndLevel) {
  struct Case {
    const char* name;
    std::function<void(ComposerSettingsState&)> change;
    std::optional<std::string> expected;
  };
  // A level the user chose wins over the default of the model, and the level is left out when
  // either the model or the host lacks support. A model missing from a filled catalog is shown by
  // its id, as "zeta" is, whereas an empty catalog gives no title at all.
  const std::vector<Case> cases = {
      {"model default level", [](auto&) {}, "Alpha \u00b7 High"},
      {"explicit level", [](auto& s) { s.activeThinkingLevel = ThinkingLevel::xhigh; }, "Alpha \u00b7 Maximum"},
      {"no model", [](auto& s) { s.activeModel = std::nullopt; }, std::nullopt},
      {"empty model", [](auto& s) { s.activeModel = ""; }, std::nullopt},
      {"unknown model shows its id and no level without a default", [](auto& s) { s.activeModel = "zeta"; },
       "zeta"},
      {"no catalog yet: no title rather than the bare id", [](auto& s) { s.availableModels.clear(); }, std::nullopt},
      {"model without reasoning", [](auto& s) { s.availableModels[0].supportsReasoning = false; }, "Alpha"},
      {"host without levels", [](auto& s) { s.hostSupportsThinkingLevels = false; }, "Alpha"},
      {"edited profile", [](auto& s) {
         // The profile must also be in the list here; the edited mark is added to its name and
         // leaves model and level untouched.
         s.availableProfiles = {profile("fast")};
         s.activeProfile = "fast";
         s.activeProfileEdited = true;
       }, "fast (edited) \u00b7 Alpha \u00b7 High"},
      {"profile of an agent listed without profiles", [](auto& s) {
         // The listing is finished and the list is empty, so the profile is dropped from the
         // title. In the next row the listing is still open and the name stays.
         s.activeProfile = "fast";
         s.profilesListed = true;
       }, "Alpha \u00b7 High"},
      {"profile while the agent's profiles are being listed", [](auto& s) { s.activeProfile = "fast"; },
       "fast \u00b7 Alpha \u00b7 High"},
      {"profile while listing an agent whose last listing found none", [](auto& s) {
         // No listing has finished here either, but the agent is not expected to have profiles, so
         // the name is not shown while waiting.
         s.activeProfile = "fast";
         s.agentMayHaveProfiles = false;
       }, "Alpha \u00b7 High"},
  };
  for (const auto& c : cases) {
    // A fresh state for each row, so that no change carries over to the next.
    auto s = base();
    c.change(s);
    EXPECT_EQ(ComposerSettingsRules::summary(s), c.expected) << c.name;
  }
}

// Before a catalog names the model, the title says it is awaited; the title with the id only measures its room.
TEST(ComposerSettingsRulesTest, APendingTitleSaysTheModelsAreAwaited) {
  auto s = base();
  s.availableModels.clear();
  s.activeProfile = "fast";
  s.activeThinkingLevel = ThinkingLevel::low;
  EXPECT_EQ(ComposerSettingsRules::summary(s), std::nullopt);
  // The waiting text takes the place of the model's name, while the profile and the chosen level,
  // both known without a catalog, stay around it.
  EXPECT_EQ(ComposerSettingsRules::pendingSummary(s), "fast \u00b7 Loading models\u2026 \u00b7 Low");
  EXPECT_EQ(ComposerSettingsRules::titlesOnceNamed(s).front(), "fast \u00b7 alpha \u00b7 Low");
  s.activeModel = std::nullopt;
  EXPECT_EQ(ComposerSettingsRules::pendingSummary(s), std::nullopt) << "no model, no title";
  EXPECT_EQ(ComposerSettingsRules::pendingSummary(base()), std::nullopt) << "a known catalog names the model";
}

// Short of room the title leaves out the profile's part first: its forms are the whole title and the title without
// it; a title without a profile part has one form, and no title none.
TEST(ComposerSettingsRulesTest, TheTitlesShorterFormLeavesTheProfileOut) {
  auto s = base();
  EXPECT_EQ(ComposerSettingsRules::titleForms(s), std::vector<std::string>{"Alpha \u00b7 High"});
  s.availableProfiles = {profile("fast")};
  s.activeProfile = "fast";
  s.activeProfileEdited = true;
  EXPECT_EQ(ComposerSettingsRules::titleForms(s),
            (std::vector<std::string>{"fast (edited) \u00b7 Alpha \u00b7 High", "Alpha \u00b7 High"}));
  // With the catalog gone the forms are built from the pending title instead, and again the
  // shorter one drops the profile but keeps the level.
  s.availableModels.clear();
  s.activeThinkingLevel = ThinkingLevel::low;
  EXPECT_EQ(ComposerSettingsRules::titleForms(s),
            (std::vector<std::string>{"fast (edited) \u00b7 Loading models\u2026 \u00b7 Low",
                                      "Loading models\u2026 \u00b7 Low"}));
  s.activeModel = std::nullopt;
  EXPECT_TRUE(ComposerSettingsRules::titleForms(s).empty());
}

// The pending title's room is measured on every title the catalog may bring: the profile joins whether or not the
// agent has yet listed its profiles, the levels only on an agent taken to offer them, and a level the user chose is
// the only one.
TEST(ComposerSettingsRulesTest, ThePendingRoomCountsWhatTheCatalogMayBring) {
  auto s = base();
  s.availableModels.clear();
  s.hostSupportsThinkingLevels = false;
  s.activeProfile = "fast";
  s.profilesListed = true;  // a listing that failed: no profile shows
  s.activeThinkingLevel = ThinkingLevel::high;
  // Two titles, without and with the profile, since it is open whether the agent will list it. The
  // chosen level adds nothing while the host offers no levels.
  EXPECT_EQ(ComposerSettingsRules::titlesOnceNamed(s), (std::vector<std::string>{"alpha", "fast \u00b7 alpha"}))
      << "an agent without levels shows none, whatever the conversation holds";
  s.activeThinkingLevel = std::nullopt;
  s.hostSupportsThinkingLevels = true;
  // With no level chosen, the model's default could turn out to be any level or none, so the list
  // grows. The test looks for some of its members and fixes only the first, the bare id.
  const auto titles = ComposerSettingsRules::titlesOnceNamed(s);
  EXPECT_EQ(titles.front(), "alpha");
  EXPECT_NE(std::find(titles.begin(), titles.end(), "fast \u00b7 alpha"), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "fast \u00b7 alpha \u00b7 Medium"), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "fast \u00b7 alpha \u00b7 Maximum"), titles.end());
  // A chosen level leaves one possibility for that part, so the list shrinks to two titles again,
  // both ending in "Low".
  s.activeThinkingLevel = ThinkingLevel::low;
  EXPECT_EQ(ComposerSettingsRules::titlesOnceNamed(s),
            (std::vector<std::string>{"alpha \u00b7 Low", "fast \u00b7 alpha \u00b7 Low"}));
  s.activeModel = std::nullopt;
  EXPECT_TRUE(ComposerSettingsRules::titlesOnceNamed(s).empty());

  // Once named, the title counts as the same whether the agent has yet said it takes levels and listed its profiles.
  auto named = base();
  named.activeProfile = "fast";
  named.availableProfiles = {DrevanProfile{.name = "fast"}};
  const auto settled = ComposerSettingsRules::summary(named);
  EXPECT_EQ(settled, "fast \u00b7 Alpha \u00b7 High");
  EXPECT_EQ(ComposerSettingsRules::settledSummary(named), settled);
  named.hostSupportsThinkingLevels = false;
  named.availableProfiles.clear();
  named.profilesListed = true;
  EXPECT_EQ(ComposerSettingsRules::summary(named), "Alpha");
  EXPECT_EQ(ComposerSettingsRules::settledSummary(named), settled);
}

TEST(ComposerSettingsRulesTest, ModelListsSplitTierTwoAndSkipModelsThatAreNotReady) {
  // Reduces a list to its ids, so that a comparison covers both membership and order.
  auto ids = [](const std::vector<DrevanModelInfo>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.id);
    return out;
  };
  auto s = base();
  EXPECT_EQ(ids(ComposerSettingsRules::primaryModels(s)), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(ids(ComposerSettingsRules::moreModels(s)), (std::vector<std::string>{"gamma"}));
  s.activeModel = "gamma";  // the active tier-2 model moves into the main list
  EXPECT_EQ(ids(ComposerSettingsRules::primaryModels(s)), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_TRUE(ComposerSettingsRules::moreModels(s).empty());
  s.activeModel = "delta";  // an active model that is not ready is offered nowhere
  EXPECT_EQ(ids(ComposerSettingsRules::primaryModels(s)), (std::vector<std::string>{"alpha", "beta"}));
  // The title does not ask whether the model is ready: "delta" is in the catalog, so its display
  // name is shown. It has no default level, so no level follows.
  EXPECT_EQ(ComposerSettingsRules::summary(s), "Delta");
}

TEST(ComposerSettingsRulesTest, ProfileStatusTable) {
  struct Case {
    const char* name;
    std::optional<std::string> active;
    std::vector<ProfileChange> changes;
    std::string expected;
    bool showsActions;
  };
  // "gone" is missing from the list of profiles and so counts as deleted. A known change is
  // written with the display names from the catalog, so the ids "alpha" and "beta" come out as
  // Alpha and Beta.
  const std::vector<Case> cases = {
      {"none active", std::nullopt, {}, "Not saved as a profile", true},
      {"deleted", "gone", {}, "\u201cgone\u201d was deleted", true},
      {"saved with changes", "fast", {ProfileChange::model("alpha", "beta")},
       "Differs from \u201cfast\u201d: Alpha \u2192 Beta", true},
      {"saved, changes unknown", "fast", {}, "Differs from \u201cfast\u201d", true},
  };
  for (const auto& c : cases) {
    auto s = base();
    s.availableProfiles = {profile("fast"), profile("slow")};
    s.activeProfile = c.active;
    // Set for all rows, as the two rows for "fast" are about a profile with changes. The case
    // without changes, where no actions are offered, comes after the loop.
    s.activeProfileEdited = true;
    s.profileChanges = c.changes;
    EXPECT_EQ(ComposerSettingsRules::profileStatus(s), c.expected) << c.name;
    EXPECT_EQ(ComposerSettingsRules::showsProfileActions(s), c.showsActions) << c.name;
  }
  auto saved = base();
  saved.availableProfiles = {profile("fast")};
  saved.activeProfile = "fast";
  EXPECT_FALSE(ComposerSettingsRules::showsProfileActions(saved));
}

TEST(ComposerSettingsRulesTest, WorkingDirectoryChipAndMenuState) {
  auto s = base();
  EXPECT_EQ(ComposerSettingsRules::cwdText(s), std::nullopt);
  s.activeCwd = "/home/u/src/app";
  // The home directory ends in a slash here, and the result still keeps the slash after the tilde:
  // "~/src/app".
  s.hostHomeDir = "/home/u/";
  EXPECT_EQ(ComposerSettingsRules::cwdText(s), "~/src/app");
  EXPECT_EQ(ComposerSettingsRules::cwdCompactText("~/src/app"), "app");
  // The short form is the last part of the path. The root has no such part and is shown whole.
  EXPECT_EQ(ComposerSettingsRules::cwdCompactText("/"), "/");
  EXPECT_TRUE(ComposerSettingsRules::menuEnabled(s));
  s.isWorking = true;
  EXPECT_FALSE(ComposerSettingsRules::menuEnabled(s));
  EXPECT_EQ(ComposerSettingsRules::menuToolTip(s), "Settings can\u2019t change while Drevan is working");
  s.isWorking = false;
  // Without an agent address the menu is disabled too, but the tool tip stays the general one; a
  // reason is given only while work is going on.
  s.drevanURL = std::nullopt;
  EXPECT_FALSE(ComposerSettingsRules::menuEnabled(s));
  EXPECT_EQ(ComposerSettingsRules::menuToolTip(s), "Profile, model and reasoning effort");
}

// Without a state the message is plain text and has no transcription. With one it stands for a
// recording at that stage.
QueuedGhostMessage queued(std::string id, std::optional<QueuedGhostMessage::Transcription::State> state = {}) {
  QueuedGhostMessage m;
  m.id = std::move(id);
  if (state) {
    m.transcription = QueuedGhostMessage::Transcription{};
    m.transcription->state = *state;
  }
  return m;
}

TEST(ComposerActivityRulesTest, CountsLabelsAndTexts) {
  using State = QueuedGhostMessage::Transcription::State;
  const std::vector<SubagentEntry> subagents = {{"s1", "one", true, {}}, {"s2", "two", false, {}}};
  // Of the two subagents only "s1" is marked as working, so two jobs and one subagent are counted.
  const auto a = ComposerActivityRules::activity(2, subagents);
  EXPECT_EQ(a, (ComposerActivityRules::Activity{2, 1}));
  EXPECT_EQ(ComposerActivityRules::summaryText(a), "2 background jobs and 1 subagent running");
  EXPECT_EQ(ComposerActivityRules::summaryText({0, 0}), std::nullopt);
  EXPECT_FALSE(ComposerActivityRules::showsRunningWork(
      ComposerActivityRules::activity(0, {{"s2", "two", false, {}}})));  // listed but not working
  // A count of zero gives no label rather than "0". The flag selects the compact form, which keeps
  // the numbers and drops the words.
  EXPECT_EQ(ComposerActivityRules::workLabel({1, 0}, false),
            (ComposerActivityRules::WorkLabel{"1 job", std::nullopt}));
  EXPECT_EQ(ComposerActivityRules::workLabel({1, 3}, true), (ComposerActivityRules::WorkLabel{"1", "3"}));

  struct Case {
    const char* name;
    std::vector<QueuedGhostMessage> queue;
    std::int64_t sendable;
    std::optional<std::string> first;
  };
  // A recording can be sent once it is ready, not while it is being worked on or after it failed.
  // In the second row the text behind the unfinished recording is counted, yet there is no first
  // id: the id is given only when the front of the queue can go, so that nothing overtakes it.
  const std::vector<Case> cases = {
      {"empty", {}, 0, std::nullopt},
      {"recording first, text second", {queued("r", State::working), queued("t")}, 1, std::nullopt},
      {"failed recording alone", {queued("f", State::failed)}, 0, std::nullopt},
      {"three sendable", {queued("a"), queued("b", State::ready), queued("c")}, 3, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComposerActivityRules::sendableCount(c.queue), c.sendable) << c.name;
    EXPECT_EQ(ComposerActivityRules::firstSendableID(c.queue), c.first) << c.name;
  }
  EXPECT_EQ(ComposerActivityRules::queuedCountText(3, false), "3 queued");
  EXPECT_EQ(ComposerActivityRules::queuedCountText(3, true), "3");
  EXPECT_EQ(ComposerActivityRules::chipToolTip(1), "1 message will be sent when Drevan finishes");
  EXPECT_EQ(ComposerActivityRules::chipToolTip(3), "3 messages will be sent when Drevan finishes");
  EXPECT_EQ(ComposerActivityRules::sendNowToolTip(3), "Stop the current response and send the queued messages now");
}

TEST(PopUpAnchorTest, PlacementTable) {
  const QRect control(100, 200, 80, 24);
  struct Case {
    const char* name;
    bool below;
    std::optional<QRect> checked;
    QPoint expected;
  };
  // Below, the menu keeps the left edge and leaves a gap of 4: 200 + 24 + 4 = 228. Over the
  // control it opens at (77, 197) when no row is ticked. With a ticked row the corner of that row,
  // (4, 40), is subtracted, which gives (73, 157) and puts the row where the menu's corner would
  // have been.
  const std::vector<Case> cases = {
      {"below", true, std::nullopt, QPoint(100, 228)},
      {"below ignores the ticked row", true, QRect(0, 40, 120, 20), QPoint(100, 228)},
      {"over without a ticked row", false, std::nullopt, QPoint(77, 197)},
      {"over lines the ticked row up", false, QRect(4, 40, 120, 20), QPoint(73, 157)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PopUpAnchor::menuOrigin(control, c.below, c.checked), c.expected) << c.name;
  }
}

}  // namespace

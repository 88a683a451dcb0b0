// Voice settings over a scratch settings suite, the change-voice description, and the start intent's three posts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Voice/VoiceSettings.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Text.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/ScratchDefaults.h"

namespace {

using namespace orvek;

// Each member refers to the one above it, so the declaration order matters: the scratch suite has
// to be built first and destroyed last.
class VoiceSettingsFixture : public ::testing::Test {
 protected:
  testsupport::ScratchDefaults scratch;
  platform::UserDefaults& defaults = scratch.defaults();
  VoiceSettings settings{defaults};
};

TEST_F(VoiceSettingsFixture, NothingStoredGivesTheDefaults) {
  EXPECT_EQ(settings.voice(), "cedar");
  EXPECT_DOUBLE_EQ(settings.speed(), 1.0);
  EXPECT_EQ(settings.userPreferences(), "");
}

TEST_F(VoiceSettingsFixture, VoiceMustMatchTheCatalogueExactly) {
  struct Case {
    std::string stored;
    std::string reads;
  };
  // Matching is case-sensitive, so "Marin" falls back to "cedar" just like an unknown or empty id.
  for (const Case& c : {Case{"marin", "marin"}, Case{"verse", "verse"}, Case{"Marin", "cedar"},
                        Case{"nova", "cedar"}, Case{"", "cedar"}}) {
    // Writing the key directly tests the fallback on reading. setVoice() then gets the same value
    // and must store the fallback itself, not the rejected id.
    defaults.set(VoiceSettings::voiceKey, c.stored);
    EXPECT_EQ(settings.voice(), c.reads) << c.stored;
    settings.setVoice(c.stored);
    EXPECT_EQ(defaults.stringForKey(VoiceSettings::voiceKey), c.reads) << c.stored;
  }
  // A stored value that is not a string also reads as the default.
  defaults.set(VoiceSettings::voiceKey, 3);
  EXPECT_EQ(settings.voice(), "cedar");
}

TEST_F(VoiceSettingsFixture, SpeedIsClampedAndOnlyNumbersCount) {
  struct Case {
    platform::DefaultsValue stored;
    double reads;
  };
  // Numbers are clamped to 0.25 through 1.5, whether stored as integer or floating point: 2 gives
  // 1.5 and 0.1 gives 0.25. A numeric string or a boolean is not converted and gives the default
  // 1.0.
  for (const Case& c : {Case{2.0, 1.5}, Case{2, 1.5}, Case{0.1, 0.25}, Case{1.23, 1.23}, Case{0.25, 0.25},
                        Case{"1.2", 1.0}, Case{true, 1.0}}) {
    defaults.set(VoiceSettings::speedKey, c.stored);
    EXPECT_DOUBLE_EQ(settings.speed(), c.reads);
  }
}

TEST_F(VoiceSettingsFixture, PreferencesReadTheOlderKeyUntilTheyAreSet) {
  defaults.set(VoiceSettings::olderPreferencesKey, "  call me Sam\n");
  EXPECT_EQ(settings.userPreferences(), "call me Sam");
  // The older value is still stored here, so this shows that the newer key wins. Both are trimmed
  // when read.
  defaults.set(VoiceSettings::preferencesKey, " short answers ");
  EXPECT_EQ(settings.userPreferences(), "short answers");

  // Setting trims before storing and also removes the older key.
  settings.setUserPreferences("\n be brief \n");
  EXPECT_EQ(defaults.stringForKey(VoiceSettings::preferencesKey), "be brief");
  EXPECT_FALSE(defaults.object(VoiceSettings::olderPreferencesKey));

  // Blank text clears both keys. If the older one stayed, the next read would bring "old" back.
  defaults.set(VoiceSettings::olderPreferencesKey, "old");
  settings.setUserPreferences(" \n  \n");
  EXPECT_FALSE(defaults.object(VoiceSettings::preferencesKey));
  EXPECT_FALSE(defaults.object(VoiceSettings::olderPreferencesKey));
  EXPECT_EQ(settings.userPreferences(), "");

  // 2000 characters of two bytes each keep the first 1024 characters.
  std::string long_;
  // The first 1024 characters are two-byte ones and the other 976 are "a", so any "a" in the
  // stored text means the cut came too late. A limit of 1024 bytes would keep only 512 characters.
  for (int i = 0; i < 2000; ++i) long_ += (i < 1024 ? "\u00E9" : "a");
  settings.setUserPreferences(long_);
  const auto stored = *defaults.stringForKey(VoiceSettings::preferencesKey);
  EXPECT_EQ(platform::graphemeCount(stored), 1024u);
  EXPECT_EQ(stored.find('a'), std::string::npos);
}

TEST(VoiceCatalogue, TheDescriptionListsTheTenVoicesInOrder) {
  const auto& ids = VoiceSettings::allowedVoiceIDs();
  EXPECT_EQ(ids, (std::vector<std::string>{"cedar", "marin", "alloy", "ash", "ballad", "coral", "echo", "sage",
                                           "shimmer", "verse"}));
  const auto& text = VoiceSettings::changeVoiceDescription();
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix check.
  EXPECT_EQ(text.rfind("Switch the TTS voice the agent speaks with. Valid ids and their feel:\n\n\u2022 cedar: Grounded", 0),
            0u);
  EXPECT_NE(text.find("\n\u2022 alloy: Neutral, balanced, low-drama. Don\u2019t-make-the-voice-the-product option.\n"),
            std::string::npos);
  // Spans the end of one bullet and the start of the next, so a blank line between them would
  // fail.
  EXPECT_NE(text.find("Steady \u201Ctrusted narrator\u201D feel.\n\u2022 sage:"), std::string::npos);
  EXPECT_NE(text.find("\u2022 verse: Lively, flexible, performative. Expressive conversational character.\n\nThis is a "
                      "lot of data; don't read the whole thing verbatim to the user. Instead, use this to answer "
                      "questions and provide guidance. \nCalling this action will disconnect and reconnect, losing "
                      "conversational history. Before calling this, confirm with the user: \"Disconnect and "
                      "reconnect with <new voice>?\" \nOn success, you don't need to say anything more; the new "
                      "session greets the user."),
            std::string::npos);
  EXPECT_EQ(text.back(), '.');
  std::size_t bullets = 0;
  // Stepping on by one from each match counts every bullet once, so an extra voice fails as well
  // as a missing one.
  for (std::size_t at = text.find("\u2022 "); at != std::string::npos; at = text.find("\u2022 ", at + 1)) ++bullets;
  EXPECT_EQ(bullets, 10u);
}

TEST(StartVoiceModeIntentTest, PerformPostsThreeTimesAndReturnsAtOnce) {
  platform::VirtualScheduler vs;
  // The virtual scheduler has to be installed before perform() so that the delayed posts run on
  // its clock, which the test moves by hand.
  platform::ScopedScheduler installed{vs};
  platform::NotificationCenter center;
  std::vector<double> postedAt;
  const auto start = vs.now();
  // Delivery on the posting thread runs the callback during the post itself, so vs.now() gives the
  // time of that post.
  auto token = center.addObserver(std::string(StartVoiceModeIntent::notificationName), nullptr,
                                  platform::DeliveryQueue::postingThread, [&](const platform::Notification& n) {
                                    EXPECT_EQ(n.object, nullptr);
                                    EXPECT_TRUE(n.userInfo.empty());
                                    postedAt.push_back(platform::toSeconds(vs.now() - start));
                                  });
  // The intent is a temporary that is gone after this statement, so the later posts must not rely
  // on it being alive.
  StartVoiceModeIntent(center).perform();
  // Even the post with no delay waits for the scheduler to run.
  EXPECT_TRUE(postedAt.empty());
  // Two seconds go past the last post at 1.5, so an extra one up to then would show. The expected
  // times are exact in binary, which allows comparing them with ==.
  vs.advance(platform::seconds(2));
  EXPECT_EQ(postedAt, (std::vector<double>{0.0, 0.5, 1.5}));
  center.removeObserver(token);
}

}  // namespace

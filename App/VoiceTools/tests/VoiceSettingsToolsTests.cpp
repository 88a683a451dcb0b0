// The tools that act on the voice assistant itself: the voice with its delayed restart, the speed, the standing
// preferences, ending the call and draining the event queue. Settings live in a scratch suite; time is virtual.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "App/Voice/VoiceSettings.h"
#include "App/VoiceTools/VoiceEventBus.h"
#include "App/VoiceTools/VoiceToolHandlers.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/ScratchDefaults.h"
#include "VoiceToolsTestSupport.h"

using namespace orvek;
using namespace orvek::VoiceToolHandlers;

namespace {

// Calls the tool functions directly and checks both the JSON they answer and what they leave
// behind: stored settings, log lines, callbacks and queued events. GoogleTest builds a new fixture
// for each test, so each starts with its own scratch defaults, which the tools write and the
// settings member reads back. The virtual scheduler is installed for the fixture's lifetime, so
// delayed work runs only when a test moves the time on or drains the queue. Many answers are
// compared as exact strings, which makes the order of their keys part of the check.
class VoiceSettingsTools : public ::testing::Test {
 protected:
  // Returns a copy, because the parsed value is a temporary that is gone after the return. The
  // text has to be a JSON object.
  static Arguments json(const char* text) { return boost::json::parse(text).as_object(); }

  // The order of the members matters: installed needs vs, defaults needs scratch, and settings
  // needs defaults. They are destroyed in reverse, so none outlives what it refers to.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::ScratchDefaults scratch;
  platform::UserDefaults& defaults = scratch.defaults();
  VoiceSettings settings{defaults};
  voicetest::LogLines log;
};

// One answer for every voice that cannot be used, whether it is missing, not a string or not in
// the list.
constexpr const char* kUnknownVoice =
    R"({"error":"unknown voice; valid: cedar, marin, alloy, ash, ballad, coral, echo, sage, shimmer, verse"})";

}  // namespace

TEST_F(VoiceSettingsTools, ChangeVoiceRestartsAfterASecondAndAHalf) {
  int restarts = 0;
  const std::function<void()> restart = [&] { ++restarts; };
  // Voice names are matched with their case, so "Cedar" is refused although "cedar" is valid.
  for (const char* arguments : {R"({"voice":"Cedar"})", R"({})", R"({"voice":3})", R"({"voice":"nova"})"}) {
    EXPECT_EQ(changeVoice(json(arguments), defaults, restart, log.sink()), kUnknownVoice) << arguments;
  }
  // Nothing is stored yet, so cedar is the default here. Asking for the current voice succeeds
  // without a log line, and the single restart counted at the end shows that this call scheduled
  // none.
  EXPECT_EQ(changeVoice(json(R"({"voice":"cedar"})"), defaults, restart, log.sink()),
            R"({"no_change":true,"ok":true,"voice":"cedar"})");
  EXPECT_TRUE(log.lines.empty());

  EXPECT_EQ(changeVoice(json(R"({"voice":"sage"})"), defaults, restart, log.sink()),
            R"({"from":"cedar","ok":true,"restarting":true,"to":"sage"})");
  // The voice is stored at once, before the restart runs, so a session started by the restart can
  // already read it.
  EXPECT_EQ(settings.voice(), "sage");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "change_voice cedar -> sage; restarting");
  // 1.49 seconds stop just short of the delay and 0.01 more reach 1.5. The ten seconds after that
  // show that the restart does not repeat.
  vs.advance(1.49);
  EXPECT_EQ(restarts, 0);
  vs.advance(0.01);
  EXPECT_EQ(restarts, 1);
  vs.advance(10.0);
  EXPECT_EQ(restarts, 1);
}

TEST_F(VoiceSettingsTools, ChangeVoiceWithoutARestartHandlerKeepsTheNewVoice) {
  // An empty function stands for a missing handler. The voice is stored before that is noticed, so
  // the error speaks of the restart alone and the change is not taken back.
  EXPECT_EQ(changeVoice(json(R"({"voice":"echo"})"), defaults, {}, log.sink()),
            R"({"error":"no restart handler wired up"})");
  EXPECT_EQ(settings.voice(), "echo");  // the next session starts with it
}

TEST_F(VoiceSettingsTools, ChangeSpeedReadsNumbersAndDecimalTexts) {
  std::vector<double> heard;
  const std::function<void(double)> listener = [&](double s) { heard.push_back(s); };
  const std::string notNumber = R"({"error":"speed must be a number between 0.25 and 1.5"})";
  const std::string outOfRange = R"({"error":"speed out of range; must be between 0.25 and 1.5"})";
  struct Case {
    const char* arguments;
    std::string answer;
  };
  // Spaces around a number make it no number, while "nan" and "inf" do parse and are then refused
  // by the range. NaN compares false with everything, so a test of the form "below the minimum or
  // above the maximum" would let it through.
  const Case refused[] = {
      {R"({})", notNumber},           {R"({"speed":" 1.2"})", notNumber}, {R"({"speed":"1.2 "})", notNumber},
      {R"({"speed":true})", notNumber}, {R"({"speed":"fast"})", notNumber}, {R"({"speed":""})", notNumber},
      {R"({"speed":0.2})", outOfRange}, {R"({"speed":2})", outOfRange},   {R"({"speed":"nan"})", outOfRange},
      {R"({"speed":"inf"})", outOfRange},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(changeSpeed(json(c.arguments), defaults, listener, log.sink()), c.answer) << c.arguments;
  }
  // A refused speed reaches neither the listener nor the store; the key stays absent and is not
  // filled with the default.
  EXPECT_TRUE(heard.empty());
  EXPECT_FALSE(defaults.object(VoiceSettings::speedKey).has_value());

  // With nothing stored the previous speed is the default. The answer writes it as 1, the log line
  // as 1.0.
  EXPECT_EQ(changeSpeed(json(R"({"speed":"1.2"})"), defaults, listener, log.sink()),
            R"({"current":1.2,"note":"Takes effect on the next assistant turn.","ok":true,"previous":1})");
  EXPECT_EQ(log.lines.back().text, "change_speed 1.0 -> 1.2");
  // This call and the next use the two limits themselves, and both are accepted. Each "previous"
  // is the "current" of the call before, so the stored value is what gets read back.
  EXPECT_EQ(changeSpeed(json(R"({"speed":0.25})"), defaults, listener, log.sink()),
            R"({"current":0.25,"note":"Takes effect on the next assistant turn.","ok":true,"previous":1.2})");
  EXPECT_EQ(changeSpeed(json(R"({"speed":1.5})"), defaults, listener, log.sink()),
            R"({"current":1.5,"note":"Takes effect on the next assistant turn.","ok":true,"previous":0.25})");
  EXPECT_EQ(log.lines.back().text, "change_speed 0.25 -> 1.5");
  EXPECT_EQ(heard, (std::vector<double>{1.2, 0.25, 1.5}));
  EXPECT_DOUBLE_EQ(settings.speed(), 1.5);
  // Without a listener the speed still changes. The compared prefix ends with the quote after the
  // comma, so 1.0 or 1.2 would not match it.
  EXPECT_EQ(changeSpeed(json(R"({"speed":1})"), defaults, {}, log.sink()).substr(0, 14), R"({"current":1,")");
}

TEST_F(VoiceSettingsTools, SpeedTextAlwaysHasADecimalPoint) {
  // A whole number gets ".0" added, while other values keep just the digits they need: 0.25 stays
  // 0.25 and 1.2 does not turn into 1.20.
  EXPECT_EQ(speedText(1.0), "1.0");
  EXPECT_EQ(speedText(0.25), "0.25");
  EXPECT_EQ(speedText(1.5), "1.5");
  EXPECT_EQ(speedText(1.2), "1.2");
}

TEST_F(VoiceSettingsTools, PreferencesAreCappedInCharactersAsTheUserSeesThem) {
  EXPECT_EQ(getPreferences(defaults), R"({"empty":true,"preferences":""})");
  // With nothing under the current key, a value under the older key is still read, and it is
  // trimmed on the way out.
  defaults.set(VoiceSettings::olderPreferencesKey, std::string("  Call me Zorvan.\n"));
  EXPECT_EQ(getPreferences(defaults), R"({"empty":false,"preferences":"Call me Zorvan."})");

  // 1025 family emoji: one character each, many bytes each.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  // One family is three emoji of 4 bytes and two joiners of 3, so 18 bytes and five code points.
  // 1025 of them make 18450 bytes, and only counting whole visible characters gives the 1025 in
  // the error.
  std::string tooLong;
  for (int i = 0; i < 1025; ++i) tooLong += family;
  boost::json::object longArgs{{"preferences", tooLong}};
  EXPECT_EQ(setPreferences(longArgs, defaults),
            R"({"error":"preferences too long (1025 chars; max 1024). Ask the user to shorten."})");
  EXPECT_EQ(settings.userPreferences(), "Call me Zorvan.");  // nothing stored

  // One family fewer leaves exactly 1024, which is accepted. With the space and the line feed
  // around it the text has 1026 characters, so it must be trimmed before it is counted.
  const std::string exact = tooLong.substr(family.size());
  const boost::json::object padded{{"preferences", " " + exact + "\n"}};
  const auto saved = boost::json::parse(setPreferences(padded, defaults));
  EXPECT_EQ(saved.at("previous"), "Call me Zorvan.");
  EXPECT_EQ(saved.at("current").as_string(), exact);
  EXPECT_EQ(saved.at("ok"), true);
  EXPECT_EQ(saved.at("note"),
            "Preferences will take effect at the start of the next call (this call already loaded its system prompt).");
  // Saving removes the older key. If it stayed, its text would come back as soon as the new
  // preferences were cleared.
  EXPECT_FALSE(defaults.object(VoiceSettings::olderPreferencesKey).has_value());

  // A blank text and a value that is not a string both clear the preferences, and the key is then
  // removed and not stored as an empty text.
  for (const char* arguments : {R"({"preferences":"   "})", R"({"preferences":5})"}) {
    const auto cleared = boost::json::parse(setPreferences(json(arguments), defaults));
    EXPECT_EQ(cleared.at("current"), "") << arguments;
  }
  EXPECT_FALSE(defaults.object(VoiceSettings::preferencesKey).has_value());
  EXPECT_EQ(getPreferences(defaults), R"({"empty":true,"preferences":""})");
}

TEST_F(VoiceSettingsTools, EndCallHandsTheCallbackToTheMainQueue) {
  EXPECT_EQ(endCall({}), R"({"error":"no end-call handler wired up"})");
  int ended = 0;
  EXPECT_EQ(endCall([&] { ++ended; }), R"({"ending":true,"ok":true})");
  EXPECT_EQ(ended, 0);  // answered first
  // The callback is queued on the scheduler and runs only here. Called directly, it would have run
  // before endCall returned its answer.
  vs.runUntilIdle();
  EXPECT_EQ(ended, 1);
}

TEST_F(VoiceSettingsTools, PullRecentEventsDrainsTheQueueOnce) {
  // A missing bus counts as an empty queue, not as an error.
  EXPECT_EQ(pullRecentEvents(nullptr), R"({"count":0,"events":[]})");
  VoiceEventBus bus;
  // The fraction of a second is cut off, not rounded: 1740837909.75 is written as 14:05:09.
  bus.post({.kind = VoiceEvent::Kind::vmCreated, .summary = "VM box is ready.", .vmName = "box",
            .conversationID = std::nullopt, .at = platform::Instant::fromUnix(1740837909.75)});
  bus.post({.kind = VoiceEvent::Kind::conversationAgentReply, .summary = "Drevan replied.", .vmName = "box",
            .conversationID = "c1", .at = platform::Instant::fromUnix(1740837910)});
  // The last event posted has the earliest time and still comes last, so the answer keeps the
  // order of posting. With no VM and no conversation, both keys are left out and not written as
  // null.
  bus.post({.kind = VoiceEvent::Kind::conversationStarted, .summary = "Started.", .vmName = std::nullopt,
            .conversationID = std::nullopt, .at = platform::Instant::fromUnix(0)});
  // This zone is five and a half hours ahead of UTC, so a local time in the answer would differ in
  // both its hours and its minutes.
  voicetest::ScopedTimeZone zone("Asia/Kolkata");
  EXPECT_EQ(pullRecentEvents(&bus),
            R"({"count":3,"events":[)"
            R"({"at":"2025-03-01T14:05:09Z","kind":"vm_created","summary":"VM box is ready.","vm":"box"},)"
            R"({"at":"2025-03-01T14:05:10Z","conversation_id":"c1","kind":"conversation_agent_reply",)"
            R"("summary":"Drevan replied.","vm":"box"},)"
            R"({"at":"1970-01-01T00:00:00Z","kind":"conversation_started","summary":"Started."}]})");
  EXPECT_EQ(pullRecentEvents(&bus), R"({"count":0,"events":[]})");
}

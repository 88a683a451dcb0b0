// Voice mode in fixture mode, with the realtime endpoint setting pointed at a stand-in realtime service on
// 127.0.0.1 and the audio engine on test elements: the consent overlay, the live screen with transcript and hint,
// the refused microphone, and the voice debug window with the finished session. Pictures in both palettes.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QPushButton>

#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "App/VoiceMode/VoiceConsentView.h"
#include "App/VoiceMode/VoiceDebugView.h"
#include "App/VoiceMode/OpenAIRealtimeProvider.h"
#include "App/VoiceMode/VoiceModeView.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "VoiceModeUITestSupport.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/FakeRealtimeService.h"
#include "TestSupport/PacedAudioSink.h"

namespace {

using orvek::uitest::UITestDriver;

// Saves one picture per palette with the palette's name appended, so "voice-ui-live" gives
// "voice-ui-live-light" and "voice-ui-live-dark". The scheme is an app-wide setting, so it is
// changed through the app's defaults and not on the widget.
void saveVoiceModePictures(UITestDriver& app, QWidget* widget, const std::string& name) {
  auto& defaults = orvek::uitest::appServices().defaults();
  for (const char* scheme : {"light", "dark"}) {
    defaults.set("app.colorScheme", std::string(scheme));
    // Without this the picture could be taken before the app has reacted to the new scheme.
    app.settle();
    homefeedui::savePicture(widget, name + "-" + scheme);
  }
  // The override is removed, not set back to a remembered value, so the steps that follow run with
  // no colour scheme in the defaults.
  defaults.removeObject("app.colorScheme");
  app.settle();
}

// A hidden screen counts as none, so the tests use a null result both for "not open yet" and for
// "closed", even while the widget object still exists.
orvek::VoiceModeView* shownVoiceScreen() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* view = qobject_cast<orvek::VoiceModeView*>(top); view && view->isVisible()) return view;
  }
  return nullptr;
}

// The constructor's body runs once both members exist, so it can read the service's address and
// store it as the endpoint before a test opens voice mode. A test that needs other audio or
// another microphone answer overrides the hooks in its own body, before openVoice.
class VoiceModeUITest : public ::testing::Test {
 protected:
  VoiceModeUITest() {
    auto& services = orvek::uitest::appServices();
    services.defaults().set(orvek::VoiceModeServices::endpointKey, service.server.url("/").toString().toStdString());
    voiceui::useSilentAudio(*services.voice.voiceMode);
  }
  // A destructor's body runs before the members are destroyed, so the setting is removed while
  // launch_ and the service are still there.
  ~VoiceModeUITest() override { orvek::uitest::appServices().defaults().removeObject(orvek::VoiceModeServices::endpointKey); }

  // Returns null when the feed does not load, the button cannot be clicked or the screen does not
  // show in time, so callers assert on the result before using it. The wait's own result can be
  // dropped, because a timeout leaves `screen` null.
  orvek::VoiceModeView* openVoice(UITestDriver& app) {
    if (!homefeedui::loadedFeed(app)) return nullptr;
    if (!app.click(QStringLiteral("home-voice-button"))) return nullptr;
    orvek::VoiceModeView* screen = nullptr;
    app.waitUntil([&] { return (screen = shownVoiceScreen()) != nullptr; });
    return screen;
  }

  // Declared first, so it is built before the service and destroyed after it.
  orvek::uitest::FixtureLaunch launch_;
  testsupport::FakeRealtimeService service;
};

// Follows one session from consent to the debug log. The later steps depend on the earlier ones:
// the log holds a session only because the screen was opened, allowed and closed here.
TEST_F(VoiceModeUITest, ConsentThenALiveSessionThenItsTranscriptInTheDebugWindow) {
  UITestDriver app;
  auto* screen = openVoice(app);
  ASSERT_NE(screen, nullptr);
  // The overlay fades in once the microphone is granted.
  ASSERT_TRUE(app.waitUntil([&] { return screen->consent()->isVisible() && screen->consentOpacity() == 1.0; }));
  EXPECT_EQ(screen->statusPill()->text(), "idle");
  saveVoiceModePictures(app, screen, "voice-ui-consent");

  ASSERT_TRUE(app.click(QStringLiteral("voice-consent-allow")));
  ASSERT_TRUE(app.waitUntil([&] { return screen->statusPill()->text() == "● live"; }, platform::seconds(60)));
  ASSERT_TRUE(app.waitUntil([&] { return !screen->consent()->isVisible(); }));  // faded out
  // This list counts from zero, while the service's own calls below number the same connection 1.
  const auto connection = service.server.connections().at(0);
  EXPECT_EQ(connection.header("Authorization"), "Bearer fixture-voice-key");
  EXPECT_EQ(connection.query, "model=gpt-realtime-2");
  // The fixture account's VMs reach the instructions; the transcript and, after three tool outputs, the hint show.
  const auto update = service.events(1, "session.update").at(0);
  // Only the label is looked for, so the test does not depend on how many VMs the fixture holds.
  EXPECT_NE(update.at("session").at("instructions").as_string().find("VM count: "), std::string::npos);
  // The delta carries the words and the "done" event after it ends the line, which is why the
  // transcript expected below finishes with a newline.
  service.send(1, R"({"type":"response.output_audio_transcript.delta","delta":"You have two conversations waiting."})");
  service.send(1, R"({"type":"response.output_audio_transcript.done"})");
  // Both events of a round carry the same item id, which ties the arguments to their call: for i =
  // 1 the call is item "i1" with call id "c1", and the arguments event names "i1".
  for (int i = 0; i < 3; ++i) {
    const auto id = std::to_string(i);
    service.send(1, R"({"type":"response.output_item.added","item":{"type":"function_call","id":"i)" + id +
                        R"(","name":"list_attention_conversations_unknown","call_id":"c)" + id + "\"}}");
    service.send(1, R"({"type":"response.function_call_arguments.done","item_id":"i)" + id + R"(","arguments":"{}"})");
  }
  // Full opacity is awaited as well as visibility, so the pictures do not catch the hint halfway
  // through its fade.
  ASSERT_TRUE(app.waitUntil([&] { return screen->hintLabel()->isVisible() && screen->hintOpacity() == 1.0; },
                            platform::seconds(30)));
  EXPECT_EQ(screen->hintLabel()->text(), "Still working on it…");
  EXPECT_EQ(screen->transcriptText(), "You have two conversations waiting.\n");
  saveVoiceModePictures(app, screen, "voice-ui-live");

  // Closing ends the session: the socket closes with 1001 and the session lands in the debug log.
  ASSERT_TRUE(app.click(QStringLiteral("vm-close")));
  ASSERT_TRUE(app.waitUntil([&] { return shownVoiceScreen() == nullptr; }));
  // The screen disappearing does not show that the service has seen the close yet, so the close is
  // awaited separately.
  ASSERT_TRUE(app.waitUntil([&] { return !service.server.closes().empty(); }, platform::seconds(30)));
  EXPECT_EQ(service.server.closes()[0].code, 1001);
  auto& voice = *orvek::uitest::appServices().voice.voiceMode;
  // Asserted and not just expected, because the first entry is read further down.
  ASSERT_EQ(voice.log.sessions.peek().size(), 1u);

  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto content = feed->model().accountMenuContent();
  ASSERT_TRUE(content.voiceDebugBinding);
  // The debug window is opened through the account menu's binding, without opening the menu
  // itself.
  content.voiceDebugBinding->set(true);
  orvek::VoiceDebugView* debug = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<orvek::VoiceDebugView*>(top); d && d->isVisible()) debug = d;
    }
    return debug != nullptr;
  }));
  const auto& session = voice.log.sessions.peek()[0];
  // QUuid writes its hex digits in lower case, so the id is raised to match the row's name;
  // toUpper covers the id alone and leaves the prefix as it is.
  const QString row = "vd-session-row-" + session.id.toString(QUuid::WithoutBraces).toUpper();
  ASSERT_NE(debug->findChild<QAbstractButton*>(row), nullptr);
  saveVoiceModePictures(app, debug, "voice-ui-debug");
  // The session is opened by a direct call; the row above is only checked to exist.
  debug->openSession(session);
  app.settle();
  saveVoiceModePictures(app, debug, "voice-ui-debug-session");
  // Done closes the window, which may delete it: it is watched through a guard.
  QPointer<orvek::VoiceDebugView> closing(debug);
  ASSERT_TRUE(app.click(QStringLiteral("vd-done")));
  ASSERT_TRUE(app.waitUntil([&] { return !closing || !closing->isVisible(); }));
}

// However the session ends, the service sees the socket closed with "going away": after a server error (the screen
// chimes and shows it) and after the assistant's end_call (the screen closes).
TEST_F(VoiceModeUITest, ASessionEndedByAServerErrorOrByTheAssistantClosesItsSocket) {
  // The events are sent in the order given. `closesTheScreen` picks what proves the end: the
  // screen going away, or the error's text in a pill that is still shown.
  struct Case {
    const char* name;
    std::vector<std::string> events;
    bool closesTheScreen;
  };
  const std::vector<Case> cases = {
      {"server error", {R"({"type":"error","error":{"message":"boom"}})"}, false},
      {"end_call",
       {R"({"type":"response.output_item.added","response_id":"r1","item":{"type":"function_call","id":"e1","name":"end_call","call_id":"ce1"}})",
        R"({"type":"response.function_call_arguments.done","item_id":"e1","arguments":"{}"})",
        R"({"type":"response.done","response":{"id":"r1"}})"},
       true},
  };
  orvek::uitest::appServices().defaults().set(orvek::OpenAIRealtimeProvider::firstUseKey, true);
  // A speaker that plays at the pace of a sound card, so the end of the call waits for its cue to be heard.
  testsupport::registerPacedAudioSink();
  // Replaces the sink the fixture's constructor chose. It comes after the registration, so the
  // element's name is known before a session asks for it.
  voiceui::useSilentAudio(*orvek::uitest::appServices().voice.voiceMode, "pacedaudiosink tag=voice-ui-stop");
  int connection = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UITestDriver app;
    auto* screen = openVoice(app);
    ASSERT_NE(screen, nullptr);
    // The overlay may or may not appear here, so two seconds without it is no failure and the test
    // goes on to wait for the live state.
    if (app.waitUntil([&] { return screen->consent()->isVisible(); }, platform::seconds(2))) {
      ASSERT_TRUE(app.click(QStringLiteral("voice-consent-allow")));
    }
    ASSERT_TRUE(app.waitUntil([&] { return screen->statusPill()->text() == "● live"; }, platform::seconds(60)));
    // Both cases talk to the same service, whose connections count from 1: the first case sends to
    // connection 1, the second to connection 2.
    ++connection;
    // Closes add up over the cases, so the first case's close is still listed during the second.
    // Waiting for the count to grow keeps that old entry from passing for the new one.
    const auto closesBefore = service.server.closes().size();
    for (const auto& e : c.events) service.send(connection, e);
    if (c.closesTheScreen) {
      ASSERT_TRUE(app.waitUntil([&] { return shownVoiceScreen() == nullptr; }, platform::seconds(30)));
    } else {
      ASSERT_TRUE(app.waitUntil([&] { return screen->statusPill()->text().contains(QStringLiteral("boom")); },
                                platform::seconds(30)));
    }
    ASSERT_TRUE(app.waitUntil([&] { return service.server.closes().size() > closesBefore; }, platform::seconds(30)));
    EXPECT_EQ(service.server.closes().back().code, 1001);
    // After an error the screen stays open. It is closed by hand, since the next case's openVoice
    // could otherwise find this one and take it for its own.
    if (!c.closesTheScreen) {
      ASSERT_TRUE(app.click(QStringLiteral("vm-close")));
      ASSERT_TRUE(app.waitUntil([&] { return shownVoiceScreen() == nullptr; }));
    }
  }
  orvek::uitest::appServices().defaults().removeObject(orvek::OpenAIRealtimeProvider::firstUseKey);
}

// A service's error text is shown as the text it is: its markup neither bolds nor links, and draws no picture from
// the disk.
TEST_F(VoiceModeUITest, AServerErrorWithMarkupShowsAsText) {
  orvek::uitest::appServices().defaults().set(orvek::OpenAIRealtimeProvider::firstUseKey, true);
  UITestDriver app;
  auto* screen = openVoice(app);
  ASSERT_NE(screen, nullptr);
  if (app.waitUntil([&] { return screen->consent()->isVisible(); }, platform::seconds(2))) {
    ASSERT_TRUE(app.click(QStringLiteral("voice-consent-allow")));
  }
  ASSERT_TRUE(app.waitUntil([&] { return screen->statusPill()->text() == "\u25cf live"; }, platform::seconds(60)));
  const char* root = std::getenv("ORVEK_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  // An absolute path to a picture in the source tree gives the image tag something to draw if the
  // label did interpret markup.
  const QString dot = QString::fromLocal8Bit(root) + QStringLiteral("/App/Resources/desktop/icons/dev.orvek.app-256.png");
  // The markup's attributes use single quotes, so the message needs no escapes inside its JSON
  // string.
  service.send(1, R"({"type":"error","error":{"message":"<b>boom</b> <a href='https://example.com'>here</a> <img src=')" +
                      dot.toStdString() + R"('>"}})");
  // A label returns its source text whether or not it renders it as markup, so this shows only
  // that the message arrived; the format and height checks below show how it is drawn.
  ASSERT_TRUE(app.waitUntil([&] { return screen->statusPill()->text().contains(QStringLiteral("<b>boom</b>")); },
                            platform::seconds(30)));
  app.settle();
  auto* pill = screen->statusPill();
  // With Qt's automatic format, the label would detect the tags and switch to rich text.
  EXPECT_EQ(pill->textFormat(), Qt::PlainText);
  EXPECT_TRUE(pill->text().contains(QStringLiteral("<img src='") + dot));
  // Drawn as text, the pill is one line of characters, not a picture's height.
  EXPECT_LT(pill->sizeHint().height(), 4 * pill->fontMetrics().height()) << pill->text().toStdString();
  saveVoiceModePictures(app, screen, "voice-mode-markup-error");
  ASSERT_TRUE(app.click(QStringLiteral("vm-close")));
  ASSERT_TRUE(app.waitUntil([&] { return shownVoiceScreen() == nullptr; }));
  orvek::uitest::appServices().defaults().removeObject(orvek::OpenAIRealtimeProvider::firstUseKey);
}

TEST_F(VoiceModeUITest, ARefusedMicrophoneOffersTheSettings) {
  auto& voice = *orvek::uitest::appServices().voice.voiceMode;
  // Stands in for the system's permission request and refuses at once.
  voice.requestMicrophone = []() -> QCoro::Task<bool> { co_return false; };
  int opened = 0;
  // Counts the requests, so the click can be checked without opening real settings.
  voice.openMicrophoneSettings = [&opened] { ++opened; };
  UITestDriver app;
  auto* screen = openVoice(app);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return screen->openSettingsButton()->isVisible(); }));
  EXPECT_EQ(screen->statusPill()->text(), orvek::VoiceModeServices::micRefusedMessage);
  EXPECT_FALSE(screen->consent()->isVisible());
  saveVoiceModePictures(app, screen, "voice-ui-mic-refused");
  ASSERT_TRUE(app.click(QStringLiteral("vm-open-settings")));
  EXPECT_EQ(opened, 1);
  // The refusal comes before networking: the service has not seen even a connection attempt.
  EXPECT_TRUE(service.server.connections().empty());
}

}  // namespace

// The voice screen, its consent overlay and the voice debug window as widgets on the offscreen platform, with
// pictures in both palettes (<build>/ui-pictures/voice-*.png).

#include <gtest/gtest.h>

#include <filesystem>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include "App/Look/AppStyle.h"
#include "App/Look/AppTextScaleRoot.h"
#include "App/Look/Colors.h"
#include "App/VoiceMode/VoiceConsentView.h"
#include "App/VoiceMode/VoiceDebugView.h"
#include "App/VoiceMode/VoiceModeView.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/ScratchDefaults.h"
#include "TestSupport/TempDir.h"

namespace {

using orvek::VoiceStatus;

// Falls back to the current directory when the build folder is not given in the environment.
std::filesystem::path picturesFolder() {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  return std::filesystem::path(binary ? binary : ".") / "ui-pictures";
}

// Saves "<name>-light" and "<name>-dark".
void savePictures(QWidget* widget, const std::string& name) {
  std::filesystem::create_directories(picturesFolder());
  // The palette belongs to the whole application, so it is put back at the end; otherwise later
  // checks and pictures would run in the dark one.
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    // The palette change reaches the widgets as events. They are handled before the repaint is
    // requested, and the repaint before the grab, so that a picture does not show the previous
    // scheme.
    QApplication::processEvents();
    widget->update();
    QApplication::processEvents();
    const auto file = picturesFolder() / (name + (scheme == orvek::ColorScheme::dark ? "-dark.png" : "-light.png"));
    widget->grab().save(QString::fromStdString(file.string()));
  }
  QApplication::setPalette(before);
  QApplication::processEvents();
}

// Runs the real view and its model, with no API client and no engine. A consented start therefore
// ends in an error by itself, and the tests then set the model's status, hint and transcript
// directly to see what the widgets make of them.
class VoiceScreenWidgetTest : public ::testing::Test {
 protected:
  VoiceScreenWidgetTest() {
    services.makeAudio = [] { return std::shared_ptr<orvek::AudioIO>(); };
    services.privacyNotice = QUrl(QStringLiteral("https://orvek.dev/docs/privacy-notice"));
  }
  ~VoiceScreenWidgetTest() override {
    // The view is deleted while the services and the clock it refers to are still alive; work it
    // left on the scheduler runs after that.
    delete view;
    vs.runUntilIdle();
  }
  void open(bool consented) {
    // Written before the view is built, so the consent overlay does not come up in tests that are
    // not about it.
    if (consented) defaults.set(orvek::VoiceModeServices::consentKey, true);
    view = new orvek::VoiceModeView(services, orvek::VoiceProviderKind::openai, {});
    // Given the same scratch settings in which the consent test later changes app.textScale.
    new orvek::AppTextScaleRoot(view, defaults);
    view->show();
    settle();
    finishFades();
  }
  // Two queues feed each other: scheduler work can post Qt events, and handling those can schedule
  // more work, so the scheduler runs once more at the end. The virtual clock is not moved.
  void settle() {
    vs.runUntilIdle();
    QApplication::processEvents();
    vs.runUntilIdle();
  }
  // Moves the clock past the screen's 0.2 s fades and lets the screen draw their ends.
  void finishFades() {
    // 0.25 s leaves a margin over the 0.2 s fade. The last round of events afterwards draws the
    // final state.
    vs.advance(0.25);
    settle();
    QApplication::processEvents();
  }
  // Moves the clock `seconds` into a fade that the last change started.
  void into(double seconds) {
    // Settles first, so that the change just made has started its fade before the clock moves.
    // Otherwise `seconds` would be counted from before the fade began.
    settle();
    vs.advance(seconds);
    QApplication::processEvents();
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::ScratchDefaults scratch;
  platform::UserDefaults& defaults = scratch.defaults();
  platform::NotificationCenter center;
  orvek::VoiceModeServices services{defaults, center, platform::Scheduler::shared()};
  orvek::VoiceModeView* view = nullptr;
};

TEST_F(VoiceScreenWidgetTest, ThePillTheLogoAndTheButtonFollowTheStatus) {
  open(true);
  // A reference into the view, good for as long as the view lives. Setting its values stands in
  // for a provider's reports.
  auto& model = view->model();
  // No engine here: the start ends in the engine's error; the table below sets each status itself.
  struct Case {
    VoiceStatus status;
    QString text;
    QColor colour;
    double logo;
    bool settings;
  };
  const QString micMessage = QString::fromLatin1(orvek::VoiceModeServices::micRefusedMessage);
  // The last two rows are both errors and differ only in their text: just the microphone message
  // brings up the settings button. The logo is fully opaque only in the live row.
  for (const auto& c :
       {Case{VoiceStatus::idle(), "idle", orvek::FixedColor::statusGray, 0.5, false},
        Case{VoiceStatus::connecting(), "connecting…", orvek::FixedColor::statusYellow, 0.5, false},
        Case{VoiceStatus::live(), "● live", orvek::FixedColor::statusGreen, 1.0, false},
        Case{VoiceStatus::error("Voice mint failed: no network"), "Voice mint failed: no network",
             orvek::FixedColor::statusRed, 0.5, false},
        Case{VoiceStatus::error(micMessage.toStdString()), micMessage, orvek::FixedColor::statusRed, 0.5, true}}) {
    model.status.set(c.status);
    settle();
    EXPECT_EQ(view->statusPill()->text(), c.text);
    QColor expected = c.colour;
    // The pill is the status colour at 60 % opacity. The expected value goes through the same
    // conversion, so the colours can be compared for equality.
    expected.setAlphaF(0.6f);
    EXPECT_EQ(orvek::VoiceModeView::pillColor(c.status), expected);
    EXPECT_DOUBLE_EQ(view->logoOpacity(), c.logo);
    EXPECT_EQ(view->openSettingsButton()->isVisible(), c.settings) << c.text.toStdString();
  }
  EXPECT_EQ(view->transcriptText(), "(transcript will appear here)");
  EXPECT_FALSE(view->hintLabel()->isVisible());
  model.hint.set(std::string());
  settle();
  EXPECT_FALSE(view->hintLabel()->isVisible());  // an empty hint is hidden like none
  // The last row of the table left the refused-microphone error on the screen, which is what this
  // picture shows.
  savePictures(view, "voice-screen-mic-refused");

  model.status.set(VoiceStatus::live());
  model.hint.set(std::string("Still working on it…"));
  std::string transcript;
  // Forty lines, enough to exceed the box's greatest height, so that the box must stop growing and
  // scroll.
  for (int i = 0; i < 40; ++i) transcript += "Line " + std::to_string(i) + " of what the assistant said.\n";
  model.transcript.set(transcript);
  // The hint fades in over 0.2 s: drawn at once, half-way at 0.1 s, opaque at the end.
  into(0.1);
  EXPECT_TRUE(view->hintLabel()->isVisible());
  // Half of the 0.2 s fade has passed. The wide range allows for the frame last drawn being a
  // little behind the clock.
  EXPECT_GT(view->hintOpacity(), 0.2);
  EXPECT_LT(view->hintOpacity(), 0.8);
  savePictures(view, "voice-screen-hint-fading-in");
  finishFades();
  EXPECT_TRUE(view->hintLabel()->isVisible());
  EXPECT_DOUBLE_EQ(view->hintOpacity(), 1.0);
  EXPECT_LE(view->transcriptBox()->height(), orvek::VoiceModeView::kTranscriptMaxHeight);
  EXPECT_GT(view->transcriptBox()->verticalScrollBar()->maximum(), 0);  // a long transcript scrolls in its box
  EXPECT_EQ(view->statusPill()->text(), "● live");
  savePictures(view, "voice-screen-live");

  // Leaving, it keeps its text while it fades out, then goes.
  model.hint.set(std::nullopt);
  into(0.1);
  EXPECT_TRUE(view->hintLabel()->isVisible());
  // The model's hint is already empty at this point. The label has to hold on to its last text, or
  // the fade would show an empty label.
  EXPECT_EQ(view->hintLabel()->text(), "Still working on it…");
  EXPECT_LT(view->hintOpacity(), 1.0);
  finishFades();
  EXPECT_FALSE(view->hintLabel()->isVisible());
}

TEST_F(VoiceScreenWidgetTest, AHugeTranscriptDeltaLeavesTheBoxWithItsNewestLinesOnly) {
  open(true);
  auto& model = view->model();
  std::string transcript = "Hello, I am here.\n\n";
  model.transcript.set(transcript);
  settle();
  // Below the limit the text is shown unchanged, blank lines at its end included.
  EXPECT_EQ(view->transcriptText(), QString::fromStdString(transcript));

  // One delta of 4 MB of lines (with two-byte characters), as a speech server may send under its frame limit.
  std::string delta;
  // 4u << 20 is 4,194,304 bytes. The loop stops with the first line that reaches this, so the
  // delta is slightly larger.
  for (int line = 0; delta.size() < (4u << 20); ++line) delta += "Line " + std::to_string(line) + " of the café's long story.\n";
  delta += "And the last words.";
  transcript += delta;
  model.transcript.set(transcript);
  settle();
  const QString shown = view->transcriptText();
  // The limit counts UTF-8 bytes, while a QString counts UTF-16 units. Each é is one unit but two
  // bytes, so the text is converted before it is measured.
  const auto shownBytes = static_cast<std::size_t>(shown.toUtf8().size());
  EXPECT_LE(shownBytes, orvek::VoiceModeView::kTranscriptShownBytes);
  // The lower bound keeps the search for a line start in check: moving the cut forward to a
  // newline must not cost more than half of the allowed text.
  EXPECT_GE(shownBytes, orvek::VoiceModeView::kTranscriptShownBytes / 2);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("And the last words.")));
  // The shown part is the transcript's end, from the start of a line.
  ASSERT_GT(transcript.size(), shownBytes);
  // Compares the shown text byte for byte with an equally long end of the transcript. The size
  // check before it matters: the sizes are unsigned, and the line after this one also reads the
  // byte just before the cut.
  EXPECT_EQ(transcript.substr(transcript.size() - shownBytes), shown.toStdString());
  EXPECT_EQ(transcript[transcript.size() - shownBytes - 1], '\n');
  EXPECT_LE(view->transcriptBox()->height(), orvek::VoiceModeView::kTranscriptMaxHeight);
  auto* bar = view->transcriptBox()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());  // it followed the end

  // A later delta still shows at the end.
  transcript += " Goodbye.\n";
  model.transcript.set(transcript);
  settle();
  // The earlier text did not end in a newline, so the new words continue its last line and do not
  // begin one of their own.
  EXPECT_TRUE(view->transcriptText().endsWith(QStringLiteral("And the last words. Goodbye.\n")));
  EXPECT_LE(static_cast<std::size_t>(view->transcriptText().toUtf8().size()), orvek::VoiceModeView::kTranscriptShownBytes);
  savePictures(view, "voice-screen-long-transcript");

  // Emptying the transcript brings back the placeholder, as on a screen that has not heard
  // anything yet.
  model.transcript.set(std::string());
  settle();
  EXPECT_EQ(view->transcriptText(), "(transcript will appear here)");
}

// Delta by delta the box shows exactly the transcript's newest part: cut at a line start where one is near, else
// between characters (two- and three-byte ones among them), then a transcript that starts over.
TEST_F(VoiceScreenWidgetTest, DeltaByDeltaTheBoxShowsTheTranscriptsNewestPart) {
  open(true);
  auto& model = view->model();
  std::string transcript;
  for (int i = 0; i < 400; ++i) {
    // Short lines, then one long line without a break, where the cut falls inside the line.
    std::string delta = (i < 150 && i % 3 == 0) ? "\n" : "";
    delta += "café €" + std::to_string(i) + " ";
    transcript += delta;
    // Hands over the whole transcript each time, as a provider reports it, not just the new piece.
    model.takeTranscript(transcript);
    settle();
    // transcriptTail() works out the shown part from the whole text, so whatever the box did over
    // the earlier deltas must agree with a cut made afresh. Checking after each delta stops at the
    // first one where they part.
    ASSERT_EQ(view->transcriptText(), orvek::VoiceModeView::transcriptTail(transcript)) << "after delta " << i;
  }
  EXPECT_LE(static_cast<std::size_t>(view->transcriptText().toUtf8().size()), orvek::VoiceModeView::kTranscriptShownBytes);
  EXPECT_LE(view->transcriptBox()->height(), orvek::VoiceModeView::kTranscriptMaxHeight);
  auto* bar = view->transcriptBox()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());  // it followed the end
  // This text does not continue the previous one, so the old content must go completely; the
  // scroll range returning to 0 shows that none of it stayed behind.
  model.takeTranscript("Hello again.\nHow can I help?\n");
  settle();
  EXPECT_EQ(view->transcriptText(), "Hello again.\nHow can I help?\n");
  EXPECT_EQ(view->transcriptBox()->verticalScrollBar()->maximum(), 0);  // a few lines fit their box whole
}

TEST_F(VoiceScreenWidgetTest, TheConsentOverlayCoversTheScreenButNotTheCloseButton) {
  open(false);
  auto* consent = view->consent();
  ASSERT_TRUE(consent->isVisible());
  // The overlay fills the whole screen, so the close button can be reached only by lying above it.
  EXPECT_EQ(consent->geometry(), view->rect());
  EXPECT_LE(consent->content()->width(), orvek::VoiceConsentView::kMaxContentWidth);
  EXPECT_EQ(consent->agreeButton()->objectName(), "voice-consent-allow");
  EXPECT_EQ(consent->cancelButton()->objectName(), "voice-consent-cancel");
  // The close button sits above the overlay and still closes the screen.
  const auto* close = view->closeButton();
  EXPECT_EQ(close->objectName(), "vm-close");
  EXPECT_EQ(close->accessibleName(), "Close voice mode");
  // childAt() gives the topmost widget at that point, which is the one a real click would reach.
  EXPECT_EQ(view->childAt(close->geometry().center()), close);
  savePictures(view, "voice-consent");

  // A larger text scale enlarges the overlay's texts and symbol; the content stays at most 480 wide.
  const int titleBefore = consent->agreeButton()->fontInfo().pixelSize();
  // Changed while the overlay is showing: the texts must follow the setting without the screen
  // being opened again.
  defaults.set("app.textScale", 1.5);
  settle();
  EXPECT_GT(consent->agreeButton()->fontInfo().pixelSize(), titleBefore);
  EXPECT_LE(consent->content()->width(), orvek::VoiceConsentView::kMaxContentWidth);
  defaults.removeObject("app.textScale");
  settle();

  QTest::mouseClick(consent->agreeButton(), Qt::LeftButton);
  // Consent is stored by the press itself. This is checked before the clock moves, so it cannot
  // depend on the fade finishing.
  EXPECT_TRUE(defaults.boolForKey(orvek::VoiceModeServices::consentKey));
  // It fades out over 0.2 s; from the press on it takes no clicks and no keys, and what lies under it answers.
  into(0.1);
  EXPECT_TRUE(consent->isVisible());
  EXPECT_GT(view->consentOpacity(), 0.2);
  EXPECT_LT(view->consentOpacity(), 0.8);
  // Disabling the overlay keeps keys away from it, and the mouse attribute below lets clicks pass
  // through to what lies beneath, all while it is still being drawn.
  EXPECT_FALSE(consent->isEnabled());
  EXPECT_TRUE(consent->testAttribute(Qt::WA_TransparentForMouseEvents));
  savePictures(view, "voice-consent-fading-out");
  finishFades();
  EXPECT_FALSE(consent->isVisible());
  {
    // Looks at the spot where the agree button was, translated into the screen's coordinates.
    // Finding nothing there is fine; finding the overlay or one of its children is not.
    QWidget* under = view->childAt(consent->agreeButton()->mapTo(view, consent->agreeButton()->rect().center()));
    EXPECT_TRUE(under == nullptr || (under != consent && !consent->isAncestorOf(under)));
  }
  // Asked again, it fades back in and takes input once more.
  view->model().needsConsent.set(true);
  into(0.1);
  EXPECT_TRUE(consent->isVisible());
  EXPECT_TRUE(consent->isEnabled());
  EXPECT_LT(view->consentOpacity(), 1.0);
  finishFades();
  EXPECT_DOUBLE_EQ(view->consentOpacity(), 1.0);
  QTest::mouseClick(view->closeButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(view->isVisible());
  // Closing by the button counts as rejecting the dialog.
  EXPECT_EQ(view->result(), QDialog::Rejected);
}

TEST_F(VoiceScreenWidgetTest, WithReducedMotionTheOverlayAndTheHintComeAndGoAtOnce) {
  services.reduceMotion = [] { return true; };
  // Built by hand because open() ends with finishFades(), which moves the clock. Here the overlay
  // must be fully opaque with no time passing.
  view = new orvek::VoiceModeView(services, orvek::VoiceProviderKind::openai, {});
  view->show();
  settle();
  settle();  // the clock never moves here
  auto* consent = view->consent();
  ASSERT_TRUE(consent->isVisible());
  EXPECT_DOUBLE_EQ(view->consentOpacity(), 1.0);
  QTest::mouseClick(consent->agreeButton(), Qt::LeftButton);
  settle();
  settle();
  EXPECT_FALSE(consent->isVisible());
  view->model().hint.set(std::string("Still working on it…"));
  settle();
  EXPECT_TRUE(view->hintLabel()->isVisible());
  EXPECT_DOUBLE_EQ(view->hintOpacity(), 1.0);
  view->model().hint.set(std::nullopt);
  settle();
  EXPECT_FALSE(view->hintLabel()->isVisible());
}

TEST_F(VoiceScreenWidgetTest, CancellingConsentClosesTheScreenAndStoresNothing) {
  open(false);
  QTest::mouseClick(view->consent()->cancelButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(view->isVisible());
  // Leaving without agreeing must not count as agreement, so the question will come up again on
  // the next opening.
  EXPECT_FALSE(defaults.boolForKey(orvek::VoiceModeServices::consentKey));
}

// Needs neither a voice screen nor a virtual clock: the window shows the services' log, and the
// tests write to that log directly and let Qt deliver the updates.
class VoiceDebugWidgetTest : public ::testing::Test {
 protected:
  VoiceDebugWidgetTest() {
    services.microphonePermission = [] { return std::string("granted"); };
    // Takes the place of the file dialog. It records the name offered and answers with exportPath
    // as it is at the moment of the click, so a test can change the destination between two saves.
    services.chooseExportPath = [this](QWidget*, const std::string& name) {
      suggested.push_back(name);
      return exportPath;
    };
  }
  ~VoiceDebugWidgetTest() override { delete view; }
  void open() {
    view = new orvek::VoiceDebugView(services);
    view->show();
    QApplication::processEvents();
  }
  QString text(const char* name) const { return view->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
  // Gives null when there is no such button, which the tests use to check that one is absent.
  QAbstractButton* button(const QString& name) const { return view->findChild<QAbstractButton*>(name); }

  testsupport::ScratchDefaults scratch;
  platform::UserDefaults& defaults = scratch.defaults();
  platform::NotificationCenter center;
  orvek::VoiceModeServices services{defaults, center, platform::Scheduler::shared()};
  // Declared before exportPath, whose initializer asks it for the folder.
  testsupport::TempDir dir;
  std::string exportPath = dir.path() + "/export.log";
  std::vector<std::string> suggested;
  orvek::VoiceDebugView* view = nullptr;
};

TEST_F(VoiceDebugWidgetTest, EmptyThenFollowingTheLogLive) {
  open();
  EXPECT_EQ(text("vd-sessions-header"), "Session transcripts (0)");
  EXPECT_EQ(text("vd-recent-header"), "Recent (0)");
  EXPECT_EQ(text("vd-mic-permission"), "granted");
  EXPECT_TRUE(view->findChild<QLabel*>("vd-recent-empty")->isVisible());
  // The button for clearing sessions does not exist while there are none, as opposed to being
  // there and disabled.
  EXPECT_EQ(button("vd-clear-sessions"), nullptr);
  savePictures(view, "voice-debug-empty");

  // Copy and save work on an empty log too.
  QTest::mouseClick(button("vd-copy-logs"), Qt::LeftButton);
  EXPECT_EQ(button("vd-copy-logs")->text(), "Copied!");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");

  auto& log = services.log;
  log.log("openai", "recv session.updated");
  log.log("audio", "engine started", orvek::VoiceDebugLog::Level::warn);
  log.log("system", "voice mint failed: down", orvek::VoiceDebugLog::Level::error);
  // Records one finished session with a question, an answer and a tool call. These go to the
  // session list only: the count of recent entries below stays at the 3 written above.
  orvek::VoiceSessionRecorder recorder(log);
  recorder.start("openai");
  recorder.user("what needs my attention?");
  recorder.assistantDelta("Two conversations.");
  recorder.flushAssistant();
  recorder.toolCall("list_attention_conversations", "{}");
  recorder.end();
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(text("vd-recent-header"), "Recent (3)");
  EXPECT_EQ(text("vd-sessions-header"), "Session transcripts (1)");
  ASSERT_EQ(view->logList()->model()->rowCount(), 3);
  // Newest first.
  EXPECT_NE(view->logList()->model()->index(0, 0).data().toString().indexOf("[ERROR] voice mint failed"), -1);
  EXPECT_EQ(orvek::VoiceDebugView::levelColor(orvek::VoiceDebugLog::Level::warn, view),
            orvek::color(orvek::ColorRole::warning, view));
  EXPECT_EQ(orvek::VoiceDebugView::levelColor(orvek::VoiceDebugLog::Level::error, view),
            orvek::color(orvek::ColorRole::error, view));
  EXPECT_EQ(orvek::VoiceDebugView::tagColor("system"), orvek::FixedColor::statusGray);
  EXPECT_EQ(orvek::VoiceDebugView::tagColor("openai"), orvek::FixedColor::statusGreen);
  // Points into the log's own list, so it may be used only until the sessions are cleared further
  // down. The row's name is made into a separate string here.
  const auto& session = log.sessions.peek().front();
  const QString rowName = "vd-session-row-" + session.id.toString(QUuid::WithoutBraces).toUpper();
  ASSERT_NE(button(rowName), nullptr);
  ASSERT_NE(button("vd-clear-sessions"), nullptr);
  savePictures(view, "voice-debug");

  // Saving the log: the suggested name, owner-only, where the user chose.
  QTest::mouseClick(button("vd-share-logs"), Qt::LeftButton);
  // One click, one question for a path. The name is checked only at its two ends, because the part
  // between them depends on the time.
  ASSERT_EQ(suggested.size(), 1u);
  EXPECT_EQ(suggested[0].rfind("voice-debug-", 0), 0u);
  EXPECT_TRUE(suggested[0].ends_with(".log"));
  ASSERT_TRUE(std::filesystem::exists(exportPath));
  // The mask keeps just the permission bits, leaving out the set-id and sticky bits. What remains
  // must be exactly read and write for the owner, 0600.
  EXPECT_EQ(std::filesystem::status(exportPath).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  {
    QFile file(QString::fromStdString(exportPath));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is compared with the log as it stands after saving, so the comparison would fail if
    // saving itself added an entry to the exported text.
    EXPECT_EQ(file.readAll().toStdString(), log.exportText());
  }
  // A place that cannot be written says so and keeps the window open.
  exportPath = dir.path() + "/missing/folder/x.log";
  QTest::mouseClick(button("vd-share-logs"), Qt::LeftButton);
  EXPECT_TRUE(view->findChild<QLabel*>("vd-export-error")->isVisible());

  // The session's page.
  QTest::mouseClick(button(rowName), Qt::LeftButton);
  ASSERT_TRUE(view->shownSession());
  EXPECT_EQ(view->pages()->currentIndex(), 1);
  // A writable path again, so that the session's own export is not affected by the failure just
  // provoked.
  exportPath = dir.path() + "/session.txt";
  QTest::mouseClick(button("vd-session-share-transcript"), Qt::LeftButton);
  // Named after the time the session began, not the time it is saved.
  EXPECT_EQ(suggested.back(), orvek::VoiceLogDocument::makeFilename("voice-session-", session.startedAt, ".txt"));
  QTest::mouseClick(button("vd-session-copy-transcript"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), session.exportText(log.now()));
  savePictures(view, "voice-debug-session");
  // Clearing the sessions leaves the open page as it was.
  log.sessions.set({});
  QApplication::processEvents();
  EXPECT_TRUE(view->shownSession());
  // Goes back to the first page; the session page does not close by itself when the list behind it
  // is emptied.
  view->showList();

  QTest::mouseClick(button("vd-clear-logs"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(text("vd-recent-header"), "Recent (0)");
  EXPECT_EQ(text("vd-sessions-header"), "Session transcripts (0)");
}

TEST(VoiceLogDocument, NamesFollowTheLocalClockToTheSecond) {
  const auto t = platform::Instant::fromUnix(1769421600.4);
  const auto a = orvek::VoiceLogDocument::makeFilename("voice-debug-", t, ".log");
  // The start lies at .4 of a second: half a second later is .9 and still the same second, so the
  // names agree, while a full second later falls into the next one.
  EXPECT_EQ(a, orvek::VoiceLogDocument::makeFilename("voice-debug-", t.addingSeconds(0.5), ".log"));
  EXPECT_NE(a, orvek::VoiceLogDocument::makeFilename("voice-debug-", t.addingSeconds(1), ".log"));
  // Only the length is compared, because the digits depend on the time zone of the machine that
  // runs the test.
  EXPECT_EQ(a.size(), std::string("voice-debug-20260126-100000.log").size());
}

}  // namespace

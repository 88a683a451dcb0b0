// Recordings made from a conversation's composer as a user makes them: what they leave on disk (owner-only, whatever
// the umask; a movie whose tracks and length match what was done, read back with ffprobe), the discard question, and
// where the keyboard focus goes while a recording runs.

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QFontMetrics>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "App/Look/ComposerTextView.h"
#include "App/Composer/ComposerRecordingViews.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Look/AppFont.h"
#include "App/Look/AppStyle.h"
#include "App/Transcript/ChatBubbleRow.h"
#include "App/VM/Detail/VMDetailModel.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Recording/RecordingCapture.h"
#include "App/Services/AppServices.h"
#include "App/Composition/AppComposition.h"
#include "App/Recording/Panel/RecordingPanel.h"
#include "App/UITest/UITestDriver.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Tabs/TabsModel.h"
#include "App/Shell/Windows.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"
#include "App/Look/LineField.h"

namespace {

using orvek::ComposerRecorder;
using orvek::uitest::UITestDriver;
namespace fs = std::filesystem;

// The process's umask for one test.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// Every entry under `folder` (and the folder itself) whose mode lets anyone but the owner in, as "path mode" lines.
std::string openToOthers(const fs::path& folder) {
  std::string out;
  auto check = [&out](const fs::path& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (info.st_mode & 077) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
      out += path.filename().string() + " " + mode + "\n";
    }
  };
  check(folder);
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    check(it->path());
  }
  return out;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    out.push_back(it->path());
  }
  return out;
}

// What ffprobe reads from a media file: its streams and its format, as JSON; empty when ffprobe is missing or fails.
QJsonObject probe(const fs::path& file) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
  if (program.isEmpty()) return {};
  QProcess process;
  process.start(program, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                          QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"),
                          QString::fromStdString(file.string())});
  if (!process.waitForFinished(20000) || process.exitCode() != 0) return {};
  return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

QJsonObject streamOfType(const QJsonObject& probed, const QString& type) {
  for (const auto& value : probed.value(QStringLiteral("streams")).toArray()) {
    if (value.toObject().value(QStringLiteral("codec_type")).toString() == type) return value.toObject();
  }
  return {};
}

double number(const QJsonObject& object, const char* key) {
  return object.value(QString::fromLatin1(key)).toString().toDouble();
}

// The presentation times of a media file's video packets in seconds, in order; empty when ffprobe fails.
std::vector<double> videoPacketTimes(const fs::path& file) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
  if (program.isEmpty()) return {};
  QProcess process;
  process.start(program, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                          QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"),
                          QStringLiteral("-of"), QStringLiteral("csv=p=0"), QString::fromStdString(file.string())});
  if (!process.waitForFinished(20000) || process.exitCode() != 0) return {};
  std::vector<double> times;
  for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
    bool ok = false;
    const double time = line.trimmed().toDouble(&ok);
    if (ok) times.push_back(time);
  }
  std::sort(times.begin(), times.end());
  return times;
}

class RecordingJourneyUITest : public ::testing::Test {
 protected:
  // Opens conv-alpha-2 and returns its channel once its composer shows; null when it never came.
  static orvek::ChannelView* openConversation(UITestDriver& app) {
    app.window().resize(1100, 760);
    auto* feed = homefeedui::loadedFeed(app);
    if (!feed || !homefeedui::clickConversationRow(app, feed, "conv-alpha-2")) return nullptr;
    orvek::ChannelView* channel = nullptr;
    app.waitUntil([&] {
      channel = homefeedui::visibleChannel(app, "conv-alpha-2");
      return channel && channel->composerRow();
    });
    return channel;
  }

  // The first window's tabs.
  static orvek::TabsModel* windowTabs() {
    auto& windows = orvek::uitest::appServices().shell.windows->windows.peek();
    return windows.empty() ? nullptr : windows.front()->router().tabs;
  }

  // Opens conv-beta-1 in a new tab and returns its channel once its composer shows; null when it never came.
  // Opens a chat of the given VM in a tab of its own and answers its screen once its composer is there.
  static orvek::ChannelView* openChatInNewTab(UITestDriver& app, orvek::TabsModel& tabs, const std::string& vmName,
                                              const std::string& conversationID) {
    orvek::Tab next;
    next.id = QUuid::createUuid();
    next.vmName = vmName;
    next.kind = orvek::TabKind::chat;
    next.conversationID = conversationID;
    next.title = conversationID;
    tabs.openInNewTab(next);
    orvek::ChannelView* other = nullptr;
    app.waitUntil([&] {
      other = homefeedui::visibleChannel(app, conversationID);
      return other && other->composerRow();
    });
    return other && other->composerRow() ? other : nullptr;
  }

  static orvek::ChannelView* openBetaChatInNewTab(UITestDriver& app, orvek::TabsModel& tabs) {
    return openChatInNewTab(app, tabs, orvek::uitest::fixtureEnv().betaVMName(), "conv-beta-1");
  }

  static bool recordFromButton(UITestDriver& app, orvek::ChannelView* channel, const char* button) {
    auto *recorder = orvek::uitest::appServices().recording.composerRecorder;
    auto* start = channel->findChild<QToolButton*>(QString::fromLatin1(button));
    if (!recorder || !start) return false;
    start->click();
    return app.waitUntil([&] { return recorder->phase.peek() == ComposerRecorder::Phase::recording; });
  }

  // Lets real time pass while the app runs (the sources are real-time ones).
  static void letRealTimePass(UITestDriver& app, std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      app.settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  orvek::uitest::FixtureLaunch launch_;
};

// Under a umask of 022 a voice recording leaves its folder, movie and sidecar readable by the owner alone.
TEST_F(RecordingJourneyUITest, ARecordingIsTheUsersAloneWhateverTheUmask) {
  ScopedUmask umask(022);
  orvek::uitest::useRecordingCapture([] {
    return std::make_unique<orvek::RecordingCapture>(orvek::CaptureSourceElement{"audiotestsrc", "is-live=true"});
  });
  UITestDriver app;
  auto* channel = openConversation(app);
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(recordFromButton(app, channel, "composer-record-voice"));
  auto &recorder = *orvek::uitest::appServices().recording.composerRecorder;
  letRealTimePass(app, std::chrono::milliseconds(600));
  auto stopping = recorder.stopRecording();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::stopped; }));
  const fs::path folder = recorder.recording.peek()->file.parent_path();
  EXPECT_GE(filesIn(folder).size(), 2u);  // the movie and its information file
  EXPECT_EQ(openToOthers(folder), "");
}

// Recordings an older run left open to others (a folder of 0755, files of 0644) are closed when the app finds them.
TEST_F(RecordingJourneyUITest, RecordingsLeftOpenByAnEarlierRunAreClosedWhenFound) {
  UITestDriver app;
  auto &recorder = *orvek::uitest::appServices().recording.composerRecorder;
  const fs::path recordings = app.storageRoot() / "Recordings";
  {
    ScopedUmask umask(022);
    fs::create_directories(recordings);
    fs::permissions(recordings, fs::perms(0755));
    const fs::path movie = recordings / "rec-20261201-101500.m4a";
    std::ofstream(movie) << "audio";
    std::ofstream(fs::path(movie.string() + ".json"))
        << R"({"conversationID":"conv-alpha-2","duration":4,"mode":"voice","startedAt":"2026-12-01T10:15:00Z"})";
    fs::permissions(movie, fs::perms(0644));
  }
  // Found as at a launch.
  auto loading = recorder.loadUnsent();
  auto* channel = openConversation(app);
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(app.waitUntil([&] {
    auto* row = channel->findChild<QWidget*>(QStringLiteral("composer-unsent-recording-row"));
    return row && row->isVisible();
  }));
  EXPECT_TRUE(app.waitUntil([&] { return openToOthers(recordings).empty(); }, platform::seconds(2)))
      << openToOthers(recordings);
}

// The discard question says what it asks in its body, is wide enough for its title, and Return keeps the recording:
// the safe choice is the default one. Escape keeps it too; only Discard itself throws it away.
// In a small window the recording bar's commands keep their titles whole or show their symbols alone (named in their
// tooltips and for accessibility); none is drawn narrower than it needs ("Discar").
TEST_F(RecordingJourneyUITest, ANarrowComposersRecordingCommandsAreWholeOrSymbolsAlone) {
  UITestDriver app;
  ASSERT_NE(homefeedui::startComposerRecording(app, "conv-alpha-2"), nullptr);
  auto& recorder = *orvek::uitest::appServices().recording.composerRecorder;
  auto* channel = homefeedui::visibleChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  for (const QSize size : {QSize(740, 480), QSize(1100, 760), QSize(620, 480)}) {
    app.window().resize(size);
    app.settle();
    for (const char* id : {"composer-recording-pause", "composer-recording-discard"}) {
      auto* button = channel->findChild<QPushButton*>(QString::fromLatin1(id));
      ASSERT_NE(button, nullptr) << id;
      ASSERT_TRUE(app.waitUntil([&] { return button->isVisible(); })) << id;
      EXPECT_GE(button->width(), button->sizeHint().width())
          << id << " at " << size.width() << ": \"" << button->text().toStdString() << "\" drawn " << button->width()
          << " of " << button->sizeHint().width();
      EXPECT_TRUE(!button->text().isEmpty() || !button->icon().isNull()) << id;
      EXPECT_FALSE(button->accessibleName().isEmpty()) << id;
    }
    auto* send = channel->findChild<QToolButton*>(QStringLiteral("composer-recording-send"));
    ASSERT_NE(send, nullptr);
    EXPECT_GE(send->width(), send->sizeHint().width()) << "Send at " << size.width() << " drawn " << send->width()
                                                       << " of " << send->sizeHint().width();
    homefeedui::savePicture(&app.window(), "recording-bar-" + std::to_string(size.width()));
  }
  // Wide again: the titles are back.
  app.window().resize(1400, 800);
  app.settle();
  EXPECT_EQ(channel->findChild<QPushButton*>(QStringLiteral("composer-recording-discard"))->text(), QStringLiteral("Discard"));
  recorder.discard(recorder.recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
}

TEST_F(RecordingJourneyUITest, TheDiscardQuestionIsReadableAndReturnKeepsTheRecording) {
  UITestDriver app;
  auto* channel = openConversation(app);
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(recordFromButton(app, channel, "composer-record-voice"));
  auto &recorder = *orvek::uitest::appServices().recording.composerRecorder;
  auto* bar = channel->findChild<QWidget*>(QStringLiteral("composer-recording-bar"));
  ASSERT_NE(bar, nullptr);
  auto* discard = bar->findChild<QPushButton*>(QStringLiteral("composer-recording-discard"));
  ASSERT_NE(discard, nullptr);

  struct Seen {
    QString text;
    QString title;
    int width = 0;
    int titleWidth = 0;
    QString defaultButton;
    bool pictured = false;
  };
  // Answers the question once it shows with `key`, after looking at it.
  auto answerWith = [&](Qt::Key key, Seen& seen, const std::string& picture) {
    QTimer::singleShot(0, [&, key, picture] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      seen.text = box->text();
      seen.title = box->windowTitle();
      seen.width = box->width();
      seen.titleWidth = QFontMetrics(box->font()).horizontalAdvance(box->windowTitle());
      if (auto* button = box->defaultButton()) seen.defaultButton = button->objectName();
      if (!picture.empty()) {
        seen.pictured = orvek::uitest::saveLightAndDarkPictures(box, picture);
      }
      QTest::keyClick(box, key);
    });
  };

  Seen returned;
  answerWith(Qt::Key_Return, returned, "recording-discard-question");
  ASSERT_TRUE(app.click(QStringLiteral("composer-recording-discard")));
  app.settle();
  EXPECT_EQ(returned.text, QStringLiteral("Discard this recording?"));
  EXPECT_GE(returned.width, returned.titleWidth + 80) << returned.title.toStdString();
  EXPECT_NE(returned.defaultButton, QStringLiteral("composer-recording-discard-confirm"));
  EXPECT_TRUE(returned.pictured);
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::recording);

  Seen escaped;
  answerWith(Qt::Key_Escape, escaped, "");
  ASSERT_TRUE(app.click(QStringLiteral("composer-recording-discard")));
  app.settle();
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::recording);

  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    for (auto* button : box->buttons()) {
      if (button->objectName() == QStringLiteral("composer-recording-discard-confirm")) button->click();
    }
  });
  ASSERT_TRUE(app.click(QStringLiteral("composer-recording-discard")));
  EXPECT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::idle; }));
}

// Started from the keyboard, a recording takes the focus to its bar's first control (Tab then walks the bar), and
// when it ends the focus is back on the record button it came from.
TEST_F(RecordingJourneyUITest, TheKeyboardFocusFollowsTheRecordingAndComesBack) {
  UITestDriver app;
  auto* channel = openConversation(app);
  ASSERT_NE(channel, nullptr);
  auto &recorder = *orvek::uitest::appServices().recording.composerRecorder;
  auto* mic = channel->findChild<QToolButton*>(QStringLiteral("composer-record-voice"));
  ASSERT_NE(mic, nullptr);
  app.window().activateWindow();
  // The chat opened puts the keyboard in its composer; from there the user moves it to the record button.
  QWidget* field = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    field = QApplication::focusWidget();
    return field && channel->isAncestorOf(field) && field->inherits("orvek::ComposerTextEditor");
  })) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "no focus");
  mic->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(app.waitUntil([&] { return QApplication::focusWidget() == mic; }));
  ASSERT_TRUE(app.key(QString(), Qt::Key_Space));
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::recording; }));
  auto* bar = channel->findChild<QWidget*>(QStringLiteral("composer-recording-bar"));
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return bar->isVisible(); }));
  // The floating panel takes no focus on a desktop (it asks not to); the offscreen platform activates every window
  // it shows, so the main window is made active again, as the window manager leaves it.
  auto* panel = orvek::uitest::appComposition().recordingPanel();
  ASSERT_TRUE(app.waitUntil([&] { return panel && panel->window() && panel->window()->isVisible(); }));
  app.window().activateWindow();
  ASSERT_TRUE(app.waitUntil([&] { return QApplication::activeWindow() == &app.window(); }));
  app.settle();
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->objectName().toStdString(), "composer-recording-pause");

  // Tab walks from the pause button to the discard button, and Space asks the question; Discard confirms it.
  ASSERT_TRUE(app.key(QString(), Qt::Key_Tab));
  focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->objectName().toStdString(), "composer-recording-discard");
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    for (auto* button : box->buttons()) {
      if (button->objectName() == QStringLiteral("composer-recording-discard-confirm")) button->click();
    }
  });
  if (focused && focused->objectName() == QStringLiteral("composer-recording-discard")) {
    ASSERT_TRUE(app.key(QString(), Qt::Key_Space));
  } else {
    ASSERT_TRUE(app.click(QStringLiteral("composer-recording-discard")));
  }
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::idle; }));
  // The window's own focus, which it shows whenever it is active (the panel and the question came and went).
  EXPECT_TRUE(app.waitUntil([&] { return app.window().focusWidget() == mic; }))
      << (app.window().focusWidget() ? app.window().focusWidget()->objectName().toStdString() : "no focus");
}

// A voice recording from a real-time source, read back: AAC at 48 kHz, one channel, as long as the time it ran.
TEST_F(RecordingJourneyUITest, AVoiceRecordingReadsBackAsLongAsItRan) {
  if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) GTEST_SKIP() << "no ffprobe";
  orvek::uitest::useRecordingCapture([] {
    return std::make_unique<orvek::RecordingCapture>(orvek::CaptureSourceElement{"audiotestsrc", "is-live=true"});
  });
  UITestDriver app;
  auto* channel = openConversation(app);
  ASSERT_NE(channel, nullptr);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(recordFromButton(app, channel, "composer-record-voice"));
  auto &recorder = *orvek::uitest::appServices().recording.composerRecorder;
  letRealTimePass(app, std::chrono::milliseconds(1500));
  auto stopping = recorder.stopRecording();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::stopped; }));
  const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const auto made = *recorder.recording.peek();
  ASSERT_TRUE(made.info.duration);
  const QJsonObject probed = probe(made.file);
  const QJsonObject audio = streamOfType(probed, QStringLiteral("audio"));
  EXPECT_EQ(audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
  EXPECT_EQ(audio.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("48000"));
  EXPECT_EQ(audio.value(QStringLiteral("channels")).toInt(), 1);
  const double length = number(probed.value(QStringLiteral("format")).toObject(), "duration");
  EXPECT_NEAR(length, *made.info.duration, 0.05);
  EXPECT_GT(length, 1.2);
  EXPECT_LT(length, ran + 0.1);
}

// The window's own controls (buttons and text fields) that a floating window at `frame` would cover, by name.
std::string coveredControls(QWidget& window, const QRect& frame) {
  std::string out;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) || qobject_cast<orvek::LineField*>(widget) ||
                         qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<orvek::ComposerTextView*>(widget) ||
                         widget->objectName() == QStringLiteral("composer-recording-bar");
    if (!control || !widget->isVisible()) continue;
    const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    if (global.intersects(frame)) out += widget->objectName().toStdString() + " ";
  }
  return out;
}

// The floating panel opens where it covers none of the window's controls (the composer's recording bar among them),
// keeps its width and its buttons in place from state to state, and "show the chat" brings the recording's
// conversation back to view even while its tab shows the VM's web page.
TEST_F(RecordingJourneyUITest, TheFloatingPanelHidesNothingKeepsItsButtonsAndShowsTheChat) {
  UITestDriver app;
  auto* channel = openConversation(app);
  ASSERT_NE(channel, nullptr);
  app.window().resize(1500, 800);  // the mode buttons on show
  app.settle();
  ASSERT_TRUE(recordFromButton(app, channel, "composer-record-voice"));
  auto &recorder = *orvek::uitest::appServices().recording.composerRecorder;
  auto* panel = orvek::uitest::appComposition().recordingPanel();
  ASSERT_TRUE(app.waitUntil([&] { return panel && panel->window() && panel->window()->isVisible(); }));
  app.settle();
  QWidget* window = panel->window();
  EXPECT_EQ(coveredControls(app.window(), window->frameGeometry()), "");

  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    for (const char* scheme : {"light", "dark"}) {
      orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
      app.settle();
      app.savePicture("recording-bar-" + std::to_string(size.width()) + "-" + scheme);
      // Every command of the bar shows its whole title, however narrow the composer.
      for (const char* name : {"composer-recording-pause", "composer-recording-discard", "composer-recording-send"}) {
        auto* command = channel->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(command, nullptr) << name;
        EXPECT_GE(command->width(), command->sizeHint().width()) << name << " at " << size.width();
      }
      // The status line is one line that fits its room, ending in "…" when cut (it was cut to "Reco").
      auto* status = dynamic_cast<orvek::RecordingStatusLabel*>(
          channel->findChild<QLabel*>(QStringLiteral("composer-recording-status")));
      ASSERT_NE(status, nullptr);
      if (status->isVisible() && !status->text().isEmpty()) {
        const QString shown = status->shownText();
        EXPECT_LE(status->fontMetrics().horizontalAdvance(shown), status->contentsRect().width())
            << shown.toStdString() << " at " << size.width();
        EXPECT_TRUE(shown == status->text() || shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_GE(status->contentsRect().height(), status->fontMetrics().height()) << size.width();
      }
    }
  }
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
  app.window().resize(1500, 800);
  app.settle();
  const int width = window->width();
  // The window manager is told the panel has one size, its own: a resize from the desktop cannot stretch it.
  EXPECT_EQ(window->minimumSize(), window->size());
  EXPECT_EQ(window->maximumSize(), window->size());
  auto buttonX = [&](const char* name) {
    auto* button = window->findChild<QWidget*>(QString::fromLatin1(name));
    return button && button->isVisible() ? button->mapToGlobal(QPoint(0, 0)).x() : -1;
  };
  const int pauseX = buttonX("recording-panel-pause");
  const int sendX = buttonX("recording-panel-send");
  ASSERT_GE(pauseX, 0);
  // Paused: the resume button is where the pause button was.
  ASSERT_TRUE(app.click(QStringLiteral("recording-panel-pause")));
  app.settle();
  ASSERT_TRUE(recorder.isPaused());
  EXPECT_EQ(window->width(), width);
  EXPECT_EQ(buttonX("recording-panel-resume"), pauseX);
  EXPECT_EQ(buttonX("recording-panel-send"), sendX);
  // Asking to discard: the question takes the trash button's place, the rest stays.
  ASSERT_TRUE(app.click(QStringLiteral("recording-panel-discard")));
  app.settle();
  EXPECT_EQ(window->width(), width);
  EXPECT_EQ(buttonX("recording-panel-send"), sendX);
  ASSERT_TRUE(app.click(QStringLiteral("recording-panel-resume")));
  app.settle();
  EXPECT_EQ(window->width(), width);
  EXPECT_EQ(buttonX("recording-panel-pause"), pauseX);

  // The tab shows the VM's web page; "show the chat" brings the conversation back.
  orvek::VMDetailView* screen = nullptr;
  for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
    if (view->isVisible()) screen = view;
  }
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(orvek::VMMode::web))));
  ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == orvek::VMMode::web; }));
  ASSERT_TRUE(app.click(QStringLiteral("recording-panel-show-chat")));
  EXPECT_TRUE(app.waitUntil([&] { return screen->model().mode() == orvek::VMMode::chat; }));
  EXPECT_TRUE(app.waitUntil([&] { return channel->isVisible(); }));

  // Stopped: the same width, send still in its place.
  auto stopping = recorder.stopRecording();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::stopped; }));
  app.settle();
  EXPECT_EQ(window->width(), width);
  EXPECT_EQ(buttonX("recording-panel-send"), sendX);
  for (const char* scheme : {"light", "dark"}) {
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
    app.settle();
    window->grab().save(QString::fromStdString(
        (orvek::uitest::picturesFolder() / ("recording-panel-stopped-" + std::string(scheme) + ".png")).string()));
  }
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
}

// A screen recording from real-time sources, read back: H.264 at the asked rate beside AAC, both tracks and the
// movie as long as the recording ran, less its pause.
TEST_F(RecordingJourneyUITest, AScreenRecordingReadsBackWithItsRateTracksAndLength) {
  if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) GTEST_SKIP() << "no ffprobe";
  const orvek::CaptureSourceElement microphone{"audiotestsrc", "is-live=true"};
  orvek::uitest::useRecordingCapture(
      [microphone] { return std::make_unique<orvek::RecordingCapture>(microphone); },
      [microphone] {
        orvek::ScreenCaptureSource screen;
        screen.element = "videotestsrc";
        screen.properties = "is-live=true";
        screen.width = 640;
        screen.height = 360;
        screen.framesPerSecond = 15;
        return std::make_unique<orvek::RecordingCapture>(microphone, screen);
      });
  UITestDriver app;
  auto* channel = openConversation(app);
  ASSERT_NE(channel, nullptr);
  auto &recorder = *orvek::uitest::appServices().recording.composerRecorder;
  const auto began = std::chrono::steady_clock::now();
  // "Record Screen…" in the composer's + menu.
  auto* plus = channel->findChild<QMenu*>(QStringLiteral("composer-plus-menu"));
  ASSERT_NE(plus, nullptr);
  Q_EMIT plus->aboutToShow();
  auto* record = plus->findChild<QAction*>(QStringLiteral("composer-menu-record-screen"));
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->isEnabled());
  record->trigger();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::recording; }));
  letRealTimePass(app, std::chrono::milliseconds(1200));
  ASSERT_TRUE(app.click(QStringLiteral("composer-recording-pause")));
  const auto pausedAt = std::chrono::steady_clock::now();
  letRealTimePass(app, std::chrono::milliseconds(600));
  const double paused = std::chrono::duration<double>(std::chrono::steady_clock::now() - pausedAt).count();
  ASSERT_TRUE(app.click(QStringLiteral("composer-recording-resume")));
  letRealTimePass(app, std::chrono::milliseconds(1200));
  auto stopping = recorder.stopRecording();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::stopped; }));
  const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const auto made = *recorder.recording.peek();
  ASSERT_TRUE(made.info.duration);
  EXPECT_EQ(made.file.extension(), ".mp4");
  const QJsonObject probed = probe(made.file);
  const QJsonObject video = streamOfType(probed, QStringLiteral("video"));
  const QJsonObject audio = streamOfType(probed, QStringLiteral("audio"));
  EXPECT_EQ(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
  EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 640);
  EXPECT_EQ(video.value(QStringLiteral("height")).toInt(), 360);
  EXPECT_EQ(audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
  const QStringList rate = video.value(QStringLiteral("avg_frame_rate")).toString().split('/');
  ASSERT_EQ(rate.size(), 2);
  const double fps = rate[0].toDouble() / std::max(1.0, rate[1].toDouble());
  EXPECT_NEAR(fps, 15.0, 1.5) << video.value(QStringLiteral("avg_frame_rate")).toString().toStdString();
  const double length = number(probed.value(QStringLiteral("format")).toObject(), "duration");
  EXPECT_NEAR(length, *made.info.duration, 0.1);
  // The pause is left out; the tracks start together (at the first picture, whenever each source began to give:
  // the two differ only by the file's rounding) and end together.
  EXPECT_LT(length, ran - paused + 0.2);
  EXPECT_GT(length, 2.0);
  EXPECT_NEAR(number(video, "duration"), number(audio, "duration"), 0.15);
  EXPECT_NEAR(number(video, "start_time"), number(audio, "start_time"), 0.002);
}

// A screen recording whose microphone stalls (it stops after half a second, or never gives a sound) keeps its
// picture: the video runs at its rate for as long as the recording ran, without gaps, and the sound track starts
// with the picture and lasts as long (silence where the microphone gave nothing).
void recordWithStallingMicrophone(orvek::CaptureSourceElement microphone) {
  orvek::uitest::useRecordingCapture(
      [microphone] { return std::make_unique<orvek::RecordingCapture>(microphone); },
      [microphone] {
        orvek::ScreenCaptureSource screen;
        screen.element = "videotestsrc";
        screen.properties = "is-live=true pattern=ball";
        screen.width = 640;
        screen.height = 360;
        screen.framesPerSecond = 15;
        return std::make_unique<orvek::RecordingCapture>(microphone, screen);
      });
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_TRUE(feed && homefeedui::clickConversationRow(app, feed, "conv-alpha-2"));
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    channel = homefeedui::visibleChannel(app, "conv-alpha-2");
    return channel && channel->composerRow();
  }));
  auto& recorder = *orvek::uitest::appServices().recording.composerRecorder;
  auto* plus = channel->findChild<QMenu*>(QStringLiteral("composer-plus-menu"));
  ASSERT_NE(plus, nullptr);
  Q_EMIT plus->aboutToShow();
  auto* record = plus->findChild<QAction*>(QStringLiteral("composer-menu-record-screen"));
  ASSERT_NE(record, nullptr);
  record->trigger();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::recording; }));
  // Longer than the writer holds for a track that is behind.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(7000);
  while (std::chrono::steady_clock::now() < until) {
    app.settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto stopping = recorder.stopRecording();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::stopped; }));
  const auto made = *recorder.recording.peek();
  const std::vector<double> times = videoPacketTimes(made.file);
  ASSERT_GT(times.size(), 2u);
  const double shown = times.back() - times.front();
  EXPECT_GT(shown, 6.3);
  EXPECT_NEAR(static_cast<double>(times.size() - 1) / shown, 15.0, 1.5);
  double longestGap = 0;
  for (std::size_t i = 1; i < times.size(); ++i) longestGap = std::max(longestGap, times[i] - times[i - 1]);
  EXPECT_LT(longestGap, 0.3);
  const QJsonObject probed = probe(made.file);
  const QJsonObject video = streamOfType(probed, QStringLiteral("video"));
  const QJsonObject audio = streamOfType(probed, QStringLiteral("audio"));
  EXPECT_EQ(audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
  EXPECT_NEAR(number(video, "start_time"), number(audio, "start_time"), 0.002);
  EXPECT_NEAR(number(video, "duration"), number(audio, "duration"), 1.2);
  ASSERT_TRUE(made.info.duration);
  EXPECT_GT(*made.info.duration, 6.3);
  auto discarding = recorder.discardCurrent();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::idle; }));
}

TEST_F(RecordingJourneyUITest, AMicrophoneThatStopsGivingSoundLeavesThePictureWhole) {
  if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) GTEST_SKIP() << "no ffprobe";
  recordWithStallingMicrophone({"audiotestsrc", "is-live=true samplesperbuffer=480 num-buffers=50"});
}

TEST_F(RecordingJourneyUITest, AMicrophoneThatNeverGivesSoundLeavesThePictureWhole) {
  if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) GTEST_SKIP() << "no ffprobe";
  recordWithStallingMicrophone({"audiotestsrc", "is-live=true ! valve drop=true"});
}

// While a screen recording runs, its composer's bar shows a thumbnail of what it records (the capture's previews,
// at most 240 px), running and paused; it goes when the recording stops. Pictures at two window sizes, light and dark.
TEST_F(RecordingJourneyUITest, TheComposerShowsWhatTheScreenRecordingRecords) {
  const orvek::CaptureSourceElement microphone{"audiotestsrc", "is-live=true"};
  orvek::uitest::useRecordingCapture(
      [microphone] { return std::make_unique<orvek::RecordingCapture>(microphone); },
      [microphone] {
        orvek::ScreenCaptureSource screen;
        screen.element = "videotestsrc";
        screen.properties = "is-live=true pattern=smpte";
        screen.width = 1280;
        screen.height = 720;
        return std::make_unique<orvek::RecordingCapture>(microphone, screen);
      });
  UITestDriver app;
  auto* channel = openConversation(app);
  ASSERT_NE(channel, nullptr);
  auto& recorder = *orvek::uitest::appServices().recording.composerRecorder;
  auto* plus = channel->findChild<QMenu*>(QStringLiteral("composer-plus-menu"));
  ASSERT_NE(plus, nullptr);
  Q_EMIT plus->aboutToShow();
  auto* record = plus->findChild<QAction*>(QStringLiteral("composer-menu-record-screen"));
  ASSERT_NE(record, nullptr);
  record->trigger();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::recording; }));
  auto* bar = channel->findChild<orvek::ComposerRecordingBar*>(QStringLiteral("composer-recording-bar"));
  ASSERT_NE(bar, nullptr);
  auto* preview = bar->findChild<orvek::RecordingScreenPreviewView*>(QStringLiteral("composer-recording-screen-preview"));
  ASSERT_NE(preview, nullptr);
  const auto shown = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      app.settle();
      if (!preview->image().isNull()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(shown());
  EXPECT_TRUE(preview->isVisible());
  EXPECT_EQ(preview->image().size(), QSize(240, 135));
  EXPECT_EQ(preview->height(), 26);
  EXPECT_EQ(preview->toolTip(), QStringLiteral("Recording the screen"));
  // Inside the bar, beside the running time, and not cut by it.
  const QRect inBar(preview->mapTo(bar, QPoint(0, 0)), preview->size());
  EXPECT_TRUE(bar->rect().contains(inBar));
  const QImage drawn = preview->grab().toImage();
  EXPECT_NE(drawn.pixel(drawn.width() / 4, drawn.height() / 3), drawn.pixel(drawn.width() * 3 / 4, drawn.height() / 3));
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    for (const bool dark : {false, true}) {
      orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(dark ? "dark" : "light"));
      letRealTimePass(app, std::chrono::milliseconds(300));
      // The commands keep their titles whole; the thumbnail shows where the bar has room for it.
      for (const char* command : {"composer-recording-pause", "composer-recording-discard", "composer-recording-send"}) {
        auto* button = bar->findChild<QAbstractButton*>(QString::fromLatin1(command));
        ASSERT_NE(button, nullptr);
        EXPECT_GE(button->width(), button->sizeHint().width()) << command << " at " << size.width();
      }
      if (size.width() > 1000) {
        EXPECT_TRUE(preview->isVisible());
      }
      if (preview->isVisible()) {
        EXPECT_TRUE(bar->rect().contains(QRect(preview->mapTo(bar, QPoint(0, 0)), preview->size())));
      }
      app.savePicture("composer-recording-screen-preview-" + std::to_string(size.width()) + (dark ? "-dark" : "-light"));
    }
  }
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
  ASSERT_TRUE(app.click(QStringLiteral("composer-recording-pause")));
  app.settle();
  EXPECT_TRUE(preview->isVisible());
  ASSERT_TRUE(app.click(QStringLiteral("composer-recording-resume")));
  auto stopping = recorder.stopRecording();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::stopped; }));
  EXPECT_FALSE(preview->isVisible());
  EXPECT_FALSE(recorder.screenPreview.peek());
  auto discarding = recorder.discardCurrent();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::idle; }));
}

// A voice recording sent from an empty conversation arrives in it: the upload and the post happen, and the
// conversation then shows the recording's message instead of "No messages yet". The fixture agent serves no VM event
// stream here, so nothing pushes the message: the app has to fetch it itself.
TEST_F(RecordingJourneyUITest, ARecordingSentFromAnEmptyConversationShowsInIt) {
  orvek::uitest::useRecordingCapture([] {
    return std::make_unique<orvek::RecordingCapture>(orvek::CaptureSourceElement{"audiotestsrc", "is-live=true"});
  });
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_TRUE(feed && homefeedui::clickConversationRow(app, feed, "conv-alpha-empty"));
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    channel = homefeedui::visibleChannel(app, "conv-alpha-empty");
    return channel && channel->composerRow();
  }));
  auto* empty = channel->findChild<QWidget*>(QStringLiteral("channel-conversation-empty"));
  ASSERT_NE(empty, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return empty->isVisible(); }));
  ASSERT_TRUE(recordFromButton(app, channel, "composer-record-voice"));
  auto& recorder = *orvek::uitest::appServices().recording.composerRecorder;
  letRealTimePass(app, std::chrono::milliseconds(800));
  ASSERT_TRUE(app.click(QStringLiteral("composer-recording-send")));
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::idle; }));
  EXPECT_FALSE(recorder.sendError.peek().has_value());
  // The posted message is fetched and shown as the user's own bubble.
  const auto shows = [&] {
    for (auto* row : channel->findChildren<orvek::ChatBubbleRow*>()) {
      if (!row->isVisible() || !row->bubble() || row->bubble()->objectName() != QStringLiteral("user-bubble")) continue;
      if (row->accessibleName().contains(QStringLiteral("/transcription "))) return true;
    }
    return false;
  };
  EXPECT_TRUE(app.waitUntil([&] { return !empty->isVisible() && shows(); }));
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    app.settle();
    EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(
        &app.window(), "recording-sent-from-empty-conversation-" + std::to_string(size.width())));
  }
}

// A voice recording sent from a new chat starts its conversation: the server draft it goes into is made, the upload
// and the post happen, and the new conversation shows the recording's message.
TEST_F(RecordingJourneyUITest, ARecordingSentFromANewChatStartsItsConversation) {
  orvek::uitest::useRecordingCapture([] {
    return std::make_unique<orvek::RecordingCapture>(orvek::CaptureSourceElement{"audiotestsrc", "is-live=true"});
  });
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  feed->model().startNewChat(orvek::uitest::fixtureEnv().alphaVMName(), true);
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    channel = nullptr;
    for (auto* shown : app.window().findChildren<orvek::ChannelView*>()) {
      if (shown->isVisible() && !shown->model()->selection().conversationID().peek() && shown->composerRow()) channel = shown;
    }
    return channel != nullptr;
  }));
  ASSERT_TRUE(recordFromButton(app, channel, "composer-record-voice"));
  auto& recorder = *orvek::uitest::appServices().recording.composerRecorder;
  letRealTimePass(app, std::chrono::milliseconds(800));
  ASSERT_TRUE(app.click(QStringLiteral("composer-recording-send")));
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::idle; }));
  EXPECT_FALSE(recorder.sendError.peek().has_value()) << *recorder.sendError.peek();
  const auto conversation = channel->model()->selection().conversationID().peek();
  ASSERT_TRUE(conversation.has_value()) << "no conversation was started";
  const auto shows = [&] {
    for (auto* row : channel->findChildren<orvek::ChatBubbleRow*>()) {
      if (!row->isVisible() || !row->bubble() || row->bubble()->objectName() != QStringLiteral("user-bubble")) continue;
      if (row->accessibleName().contains(QStringLiteral("/transcription "))) return true;
    }
    return false;
  };
  EXPECT_TRUE(app.waitUntil(shows));
}

// The tab whose conversation owns a running recording is held open; once its recording is gone it closes, and the
// next tab's composer is whole throughout: no sliver of a recording row squeezed above it.
TEST_F(RecordingJourneyUITest, ClosingTheRecordingsTabLeavesTheNextComposerWhole) {
  orvek::uitest::useRecordingCapture([] {
    return std::make_unique<orvek::RecordingCapture>(orvek::CaptureSourceElement{"audiotestsrc", "is-live=true"});
  });
  UITestDriver app;
  auto* channel = openConversation(app);
  ASSERT_NE(channel, nullptr);
  orvek::TabsModel* tabs = windowTabs();
  ASSERT_NE(tabs, nullptr);
  ASSERT_TRUE(tabs->selectedTab());
  const QUuid owner = tabs->selectedTab()->id;
  ASSERT_TRUE(recordFromButton(app, channel, "composer-record-voice"));
  letRealTimePass(app, std::chrono::milliseconds(500));
  orvek::ChannelView* other = openBetaChatInNewTab(app, *tabs);
  ASSERT_NE(other, nullptr);
  // Nothing outside the transcript (whose rows have thin paddings of their own) is a sliver a few pixels high.
  const auto slivers = [](QWidget* in) {
    std::string found;
    QWidget* transcript = in->findChild<QWidget*>(QStringLiteral("channel-transcript-area"));
    for (QWidget* widget : in->findChildren<QWidget*>()) {
      if (!widget->isVisible() || widget->width() < 40 || widget->height() <= 0 || widget->height() > 8) continue;
      if (widget->objectName().isEmpty() || (transcript && transcript->isAncestorOf(widget))) continue;
      found += widget->objectName().toStdString() + "(" + widget->metaObject()->className() + " " +
               std::to_string(widget->width()) + "x" + std::to_string(widget->height()) + ") ";
    }
    for (auto* row : in->findChildren<orvek::UnsentRecordingRow*>()) {
      if (row->isVisible() && row->height() < row->minimumSizeHint().height()) found += "unsent row cut ";
    }
    return found;
  };
  auto& recorder = *orvek::uitest::appServices().recording.composerRecorder;
  // While it records, the recording's tab is held open: closing it is refused and the recording goes on.
  EXPECT_FALSE(tabs->closeTab(owner, true));
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::recording);
  app.settle();
  EXPECT_EQ(slivers(other), "");
  app.savePicture("recording-tab-held-next-composer");
  // Stopped and not sent, it is still held; once discarded, the tab closes and the next composer is whole.
  auto stopping = recorder.stopRecording();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::stopped; }));
  EXPECT_FALSE(tabs->closeTab(owner, true));
  auto discarding = recorder.discardCurrent();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::idle; }));
  ASSERT_TRUE(tabs->closeTab(owner, true));
  letRealTimePass(app, std::chrono::milliseconds(300));
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::visibleChannel(app, "conv-beta-1") != nullptr; }));
  other = homefeedui::visibleChannel(app, "conv-beta-1");
  ASSERT_NE(other->composerRow(), nullptr);
  EXPECT_EQ(slivers(other), "");
  app.savePicture("recording-tab-closed-next-composer");
}

}  // namespace

namespace {

// A source whose chooser stays open until it is dismissed (a screen chooser the user has not answered yet): the
// recording it starts stays in its start.
class ChooserLeftOpen final : public orvek::MicrophoneSource {
 public:
  QCoro::Task<bool> choose() override {
    if (gate_) co_await qCoro(gate_.get(), &QObject::destroyed);
    co_return false;
  }
  void endChoosing() override { gate_.reset(); }
  QCoro::Task<void> start(std::filesystem::path) override { co_return; }
  QCoro::Task<void> stop() override { co_return; }

 private:
  std::unique_ptr<QObject> gate_ = std::make_unique<QObject>();
};

// An unsent voice recording of conv-alpha-2, as an earlier run left it, found as at a launch.
fs::path plantUnsentRecording(UITestDriver& app) {
  const fs::path recordings = app.storageRoot() / "Recordings";
  fs::create_directories(recordings);
  const fs::path movie = recordings / "rec-20261201-101500.m4a";
  std::ofstream(movie) << "audio";
  std::ofstream(fs::path(movie.string() + ".json"))
      << R"({"conversationID":"conv-alpha-2","duration":17,"mode":"voice","startedAt":"2026-12-01T10:15:00Z",)"
      << R"("vmName":")" << orvek::uitest::fixtureEnv().alphaVMName() << R"("})";
  return movie;
}

}  // namespace

// The unsent recording's row in a narrow window keeps the length and the date whole, saying less around them, and
// the whole text stays its tooltip; a wide window shows it all.
TEST_F(RecordingJourneyUITest, TheUnsentRecordingsRowKeepsItsLengthAndDateWhenNarrow) {
  UITestDriver app;
  const fs::path movie = plantUnsentRecording(app);
  auto& recorder = *orvek::uitest::appServices().recording.composerRecorder;
  auto loading = recorder.loadUnsent();
  auto* channel = openConversation(app);
  ASSERT_NE(channel, nullptr);
  QLabel* label = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    label = channel->findChild<QLabel*>(QStringLiteral("composer-unsent-recording"));
    return label && label->isVisible();
  }));
  const QString date = QLocale().toString(QDateTime::fromString(QStringLiteral("2026-12-01T10:15:00Z"), Qt::ISODate)
                                              .toLocalTime(), QLocale::ShortFormat);
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    app.window().resize(size);
    app.settle();
    const QString shown = label->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("(0:17)"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(date)) << shown.toStdString() << " lacks " << date.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width() + 1) << shown.toStdString();
    EXPECT_TRUE(label->toolTip().startsWith(QStringLiteral("Unsent voice recording (0:17) from ")))
        << label->toolTip().toStdString();
    EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&app.window(),
                                                        "recording-unsent-row-" + std::to_string(size.width())));
  }
  recorder.discard(movie);
}

// Another chat's recording is starting (its chooser still open) while the unsent one is discarded from its row: the
// unsent file is what goes, and the start in the other chat goes on.
TEST_F(RecordingJourneyUITest, DiscardingTheUnsentRecordingLeavesAnotherChatsStartAlone) {
  orvek::uitest::useRecordingCapture([] { return std::make_unique<ChooserLeftOpen>(); });
  UITestDriver app;
  const fs::path movie = plantUnsentRecording(app);
  auto& recorder = *orvek::uitest::appServices().recording.composerRecorder;
  auto loading = recorder.loadUnsent();
  auto* channel = openConversation(app);
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(app.waitUntil([&] {
    auto* row = channel->findChild<QWidget*>(QStringLiteral("composer-unsent-recording-row"));
    return row && row->isVisible();
  }));
  // The other chat, in a tab of its own, starts a recording.
  orvek::TabsModel* tabs = windowTabs();
  ASSERT_NE(tabs, nullptr);
  ASSERT_TRUE(tabs->selectedTab());
  const QUuid first = tabs->selectedTab()->id;
  // (A chat on fixture-alpha: fixture-beta's agent cannot transcribe, so its record buttons start nothing.)
  orvek::ChannelView* other = openChatInNewTab(app, *tabs, orvek::uitest::fixtureEnv().alphaVMName(), "conv-alpha-1");
  ASSERT_NE(other, nullptr);
  auto* mic = other->findChild<QToolButton*>(QStringLiteral("composer-record-voice"));
  ASSERT_NE(mic, nullptr);
  mic->click();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::starting; }));
  // Back in the first chat, its unsent row's Discard, confirmed.
  tabs->select(first);
  QPushButton* discard = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    auto* shown = homefeedui::visibleChannel(app, "conv-alpha-2");
    discard = shown ? shown->findChild<QPushButton*>(QStringLiteral("composer-unsent-recording-discard")) : nullptr;
    return discard && discard->isVisible();
  }));
  QTimer::singleShot(0, [] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
        if (auto* yes = box->findChild<QPushButton*>(QStringLiteral("composer-recording-discard-confirm"))) yes->click();
      }
    }
  });
  QTest::mouseClick(discard, Qt::LeftButton);
  ASSERT_TRUE(app.waitUntil([&] { return !fs::exists(movie); })) << "the discarded recording is still there";
  app.settle();
  EXPECT_TRUE(recorder.unsent.peek().empty());
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::starting) << "the other chat's start was cancelled";
  recorder.abandonStart();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::idle; }));
}

namespace {

// A recording stopped but not sent: its status reads whole in a 740×480 window and in a 900×700 one with the text
// three steps bigger: on its lines with no word or line cut, or in a shorter form on one line, never a word a line.
TEST_F(RecordingJourneyUITest, AStoppedRecordingsStatusStaysReadableInANarrowWindowAndWithBiggerText) {
  UITestDriver app;
  auto* channel = homefeedui::startComposerRecording(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  auto& recorder = *orvek::uitest::appServices().recording.composerRecorder;
  auto stopping = recorder.stopRecording();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::stopped; }));
  auto* status = channel->findChild<orvek::RecordingStatusLabel*>(QStringLiteral("composer-recording-status"));
  ASSERT_NE(status, nullptr);
  auto bigger = [&] {
    app.settle();
    auto* item = app.window().menuBar()->findChild<QAction*>(QStringLiteral("menu-text-bigger"));
    ASSERT_NE(item, nullptr);
    item->trigger();
  };
  struct Restore {
    ~Restore() { orvek::uitest::appServices().defaults().removeObject(orvek::kAppTextScaleKey); }
  } restore;
  for (const int steps : {0, 3}) {
    const QSize size = steps ? QSize(900, 700) : QSize(740, 480);
    app.window().resize(size);
    for (int i = 0; i < steps; ++i) bigger();
    const std::string name = std::to_string(size.width()) + (steps ? " with bigger text" : "");
    SCOPED_TRACE(name);
    app.settle();
    ASSERT_TRUE(status->isVisible());
    const QString whole = status->text();
    ASSERT_TRUE(whole.contains(QStringLiteral("not sent yet"))) << whole.toStdString();
    const QFontMetrics metrics(status->font());
    const QRect room = status->contentsRect();
    const QString shown = status->shownText();
    const QRect wrapped = metrics.boundingRect(room, Qt::TextWordWrap, shown);
    EXPECT_TRUE(wrapped.width() <= room.width() && wrapped.height() <= room.height())
        << "\"" << shown.toStdString() << "\" needs " << wrapped.width() << "x" << wrapped.height() << " in "
        << room.width() << "x" << room.height();
    // No more lines than the words can fill: a word a line is no reading.
    const int lines = (wrapped.height() + metrics.leading()) / metrics.lineSpacing();
    EXPECT_LE(lines, 2) << shown.toStdString();
    // Whole, or a shorter form on one line that still says the recording is not sent.
    EXPECT_TRUE(shown.contains(QStringLiteral("not sent"), Qt::CaseInsensitive)) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown == whole || lines == 1) << shown.toStdString();
    homefeedui::savePalettePictures(channel->findChild<QWidget*>(QStringLiteral("composer-row")), "recording-status-" + std::to_string(size.width()) +
                                                               (steps ? "-bigger" : ""));
  }
  recorder.discard(recorder.recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::idle; }));
}

}  // namespace

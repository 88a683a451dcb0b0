// Quick feedback through the real window in fixture mode: "Tell Drevan…" in the Window menu opens its window with
// the screenshot of the main window; a pasted image and a picked movie join it; Send uploads each and starts the
// conversation with their paths, then says it was sent; a server that refuses says what failed and keeps the note.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Networking/NetInspector.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/BundleInfo.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

// Looks the window up afresh on each call by its object name. A closed or hidden window does not
// count, and the result is null when none shows, which is what openFeedback polls on.
QWidget* feedbackWindow() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->objectName() == QStringLiteral("tell-drevan-window")) return top;
  }
  return nullptr;
}

// Opens the window from the Window menu's item, as a user does.
QWidget* openFeedback(UITestDriver& app) {
  QAction* tell = nullptr;
  // The text must match exactly, the single ellipsis character included. If several actions
  // carried it, the last one found would be triggered.
  for (QAction* action : app.window().menuBar()->findChildren<QAction*>()) {
    if (action->text() == QStringLiteral("Tell Drevan…")) tell = action;
  }
  // A missing or disabled item gives null instead of a failure here, so the calling test has to
  // assert on the result.
  if (!tell || !tell->isEnabled()) return nullptr;
  tell->trigger();
  QWidget* window = nullptr;
  // The wait's own result is not needed: the condition assigns `window` at each poll, so a timeout
  // leaves it null and that is what the caller gets.
  app.waitUntil([&] { return (window = feedbackWindow()) != nullptr; });
  return window;
}

// Counts attachment tiles by the object-name prefix of visible tool buttons, leaving out an
// image's remove button. Any other tool button with that prefix counts too, so tests compare
// against a count taken earlier rather than against a fixed number.
int tilesIn(QWidget* window) {
  int count = 0;
  for (auto* tile : window->findChildren<QToolButton*>()) {
    if (tile->isVisible() && tile->objectName().startsWith(QStringLiteral("tell-drevan-")) &&
        tile->objectName() != QStringLiteral("tell-drevan-remove-image")) {
      ++count;
    }
  }
  return count;
}

// Keeps the configured URL across a test that replaces it. `savedURL_` is read when the fixture is
// constructed, before `launch_` and before the test body, and must stay declared first for that
// order to hold.
class TellDrevanUITest : public ::testing::Test {
 protected:
  // Runs after the body, also when an ASSERT ended it early, so a replaced URL does not leak into
  // the next test. The optional goes back as it was read, empty included.
  void TearDown() override { platform::BundleInfo::setValue("TellDrevanURL", savedURL_); }

  std::optional<std::string> savedURL_ = platform::BundleInfo::value("TellDrevanURL");
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(TellDrevanUITest, ANoteWithTheScreenshotAnImageAndAMovieIsSentAndSaysSo) {
  UITestDriver app;
  app.window().resize(1100, 760);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  QWidget* window = openFeedback(app);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->findChild<QWidget*>(QStringLiteral("tell-drevan-screenshot-tile")), nullptr);
  // The baseline for the waits below: the pasted image must bring it to one more, and the movie to
  // two more.
  const int withScreenshot = tilesIn(window);

  // A pasted image.
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QGuiApplication::clipboard()->setImage(image);
  ASSERT_TRUE(app.click(QStringLiteral("tell-drevan-paste")));
  ASSERT_TRUE(app.waitUntil([&] { return tilesIn(window) == withScreenshot + 1; }));

  // A movie picked in the file chooser.
  const auto movie = app.storageRoot() / "walkthrough.mp4";
  // The temporary stream is destroyed at the end of this statement, so the 2048 bytes are flushed
  // and the file closed before the chooser is asked for it.
  std::ofstream(movie, std::ios::binary) << std::string(2048, '\x01');
  // Queued before the click because a modal chooser runs its own event loop, and the click may not
  // return until it closes; the timer then fires inside that loop. If no file chooser is the
  // active modal widget at that moment, nothing is picked and the tile count below times out. The
  // path is captured by value.
  QTimer::singleShot(0, [movie] {
    auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!chooser) return;
    chooser->selectFile(QString::fromStdString(movie.string()));
    // QFileDialog makes accept() protected while QDialog has it public. The call is virtual, so
    // the file dialog's own version still runs.
    static_cast<QDialog*>(chooser)->accept();
  });
  ASSERT_TRUE(app.click(QStringLiteral("tell-drevan-photos")));
  ASSERT_TRUE(app.waitUntil([&] { return tilesIn(window) == withScreenshot + 2; }));

  ASSERT_TRUE(app.type(QStringLiteral("tell-drevan-note"), QStringLiteral("The panel hides the composer.")));
  for (const char* scheme : {"light", "dark"}) {
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
    // The new colour scheme has to reach the widgets before the grab, or the picture could show
    // the previous one.
    app.settle();
    window->grab().save(QString::fromStdString(
        (orvek::uitest::picturesFolder() / ("tell-drevan-composing-" + std::string(scheme) + ".png")).string()));
  }
  // The loop ends on dark, so the scheme is put back to light before the test goes on.
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
  ASSERT_TRUE(app.click(QStringLiteral("tell-drevan-send")));
  QWidget* sent = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    // Searched again at each poll, since the widget may not exist until the note has been sent.
    sent = window->findChild<QWidget*>(QStringLiteral("tell-drevan-sent"));
    return sent && sent->isVisible();
  })) << [&] {
    // Evaluated only when the wait failed, so the failure message carries the error the window
    // shows, or nothing if it has no such label.
    auto* error = window->findChild<QLabel*>(QStringLiteral("tell-drevan-error"));
    return error ? error->text().toStdString() : std::string();
  }();
  auto* detail = window->findChild<QLabel*>(QStringLiteral("tell-drevan-sent-detail"));
  ASSERT_NE(detail, nullptr);
  EXPECT_FALSE(detail->text().isEmpty());
  // Like every request of the app, the uploads and the new conversation are in the network console's log.
  std::vector<std::string> logged;
  for (const auto& entry : orvek::uitest::appServices().diagnostics.netInspector->recent()) {
    if (entry.note == std::optional<std::string>("Tell Drevan")) {
      // Gives lines such as "POST /drevan/api/conversations/new 200"; a request with no status yet
      // reads as 0 and so matches neither check below.
      logged.push_back(entry.method + " " + entry.path + " " + std::to_string(entry.status.value_or(0)));
    }
  }
  EXPECT_NE(std::find(logged.begin(), logged.end(), "POST /drevan/api/conversations/new 200"), logged.end())
      << logged.size() << " logged";
  // Three uploads, one for each attachment: the screenshot, the pasted image and the movie.
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& line) { return line.starts_with("POST /drevan/api/upload/raw 200"); }),
            3);
  EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("tell-drevan-error"))->isVisible());
  for (const char* scheme : {"light", "dark"}) {
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
    app.settle();
    window->grab().save(QString::fromStdString(
        (orvek::uitest::picturesFolder() / ("tell-drevan-sent-" + std::string(scheme) + ".png")).string()));
  }
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
  window->close();
}

TEST_F(TellDrevanUITest, ARefusedNoteSaysWhatFailedAndStaysToBeSentAgain) {
  // The build names an agent path that the fixture VM does not serve.
  UITestDriver app;
  app.window().resize(1100, 760);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  const std::string host = orvek::fixtureVMHost(orvek::uitest::fixtureEnv().alphaVMName());
  // Keeps the fixture VM's host and changes only the path, so a server answers with a 404 instead
  // of the connection failing. It is set before the window opens, and TearDown puts the old value
  // back.
  platform::BundleInfo::setValue("TellDrevanURL", "https://" + host + "/no-such-agent/");
  QWidget* window = openFeedback(app);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(app.type(QStringLiteral("tell-drevan-note"), QStringLiteral("Please look at this.")));
  ASSERT_TRUE(app.click(QStringLiteral("tell-drevan-send")));
  QLabel* error = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    error = window->findChild<QLabel*>(QStringLiteral("tell-drevan-error"));
    // The label may exist while hidden or empty, so all three conditions are needed before its
    // text is read.
    return error && error->isVisible() && !error->text().isEmpty();
  }));
  EXPECT_TRUE(error->text().contains(QStringLiteral("Drevan said 404"))) << error->text().toStdString();
  auto* sent = window->findChild<QWidget*>(QStringLiteral("tell-drevan-sent"));
  // The sent page may never have been created or may just be hidden; both mean the note was not
  // reported as sent.
  EXPECT_TRUE(!sent || !sent->isVisible());
  EXPECT_EQ(window->findChild<QPlainTextEdit*>(QStringLiteral("tell-drevan-note"))->toPlainText(),
            QStringLiteral("Please look at this."));
  // With the text kept and Send enabled, the user can try again without retyping.
  EXPECT_TRUE(window->findChild<QPushButton*>(QStringLiteral("tell-drevan-send"))->isEnabled());
  for (const char* scheme : {"light", "dark"}) {
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
    app.settle();
    window->grab().save(QString::fromStdString(
        (orvek::uitest::picturesFolder() / ("tell-drevan-failed-" + std::string(scheme) + ".png")).string()));
  }
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
  window->close();
}

// "Open the Conversation" of a sent note hands the conversation to the browser; when no browser takes it, an alert
// says so and why, and the window stays.
TEST_F(TellDrevanUITest, OpenTheConversationSaysWhyWhenNoBrowserTakesIt) {
  UITestDriver app;
  app.window().resize(1100, 760);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  QWidget* window = openFeedback(app);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(app.type(QStringLiteral("tell-drevan-note"), QStringLiteral("The panel hides the composer.")));
  ASSERT_TRUE(app.click(QStringLiteral("tell-drevan-send")));
  ASSERT_TRUE(app.waitUntil([&] {
    // The button becoming visible is the sign that sending finished and there is a conversation to
    // open.
    auto* open = window->findChild<QPushButton*>(QStringLiteral("tell-drevan-open"));
    return open && open->isVisible();
  }));
  auto& desktop = orvek::uitest::testDesktop();
  // Drops earlier hand-overs, so that exactly one entry after the click means the click made it.
  desktop.handedOver.clear();
  ASSERT_TRUE(app.click(QStringLiteral("tell-drevan-open")));
  ASSERT_EQ(desktop.handedOver.size(), 1u);
  EXPECT_EQ(desktop.handedOver[0].kind, "open");
  // A copy, not a reference: the second click may add to the vector and move its elements.
  const std::string conversation = desktop.handedOver[0].target;
  EXPECT_NE(conversation.find("/c/"), std::string::npos) << conversation;
  EXPECT_EQ(orvek::uitest::shownHandOverAlert(), nullptr);

  // From here on the test desktop turns hand-overs down with this reason, which the alert must
  // repeat word for word as its `why`, apart from the `text` that says what failed.
  desktop.refusal = "No web browser is set up on this computer.";
  ASSERT_TRUE(app.click(QStringLiteral("tell-drevan-open")));
  const auto alert = orvek::uitest::takeHandOverAlert(app);
  ASSERT_TRUE(alert.has_value()) << "Open the Conversation said nothing";
  EXPECT_EQ(alert->text, "Couldn't open the conversation.");
  EXPECT_EQ(alert->why, "No web browser is set up on this computer.");
  EXPECT_EQ(desktop.handedOver.back().target, conversation);
  EXPECT_TRUE(window->isVisible());
  window->close();
}

}  // namespace

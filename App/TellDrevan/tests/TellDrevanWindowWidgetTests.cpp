// The quick-feedback window over a source window: one window at a time, the screenshot first, the kept draft, the
// sheet's states and a send through to the confirmation; pictures in both palettes.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QClipboard>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "App/Look/AppStyle.h"
#include "App/TellDrevan/TellDrevanWindow.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Net.h"
#include "App/Networking/NetInspector.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/ChildOfType.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/ScratchDefaults.h"
#include "TestSupport/TempDir.h"

using namespace orvek;
using namespace orvek::TellDrevan;

namespace {

// Writes into ui-pictures under ORVEK_BINARY_DIR, or under the working directory when that isn't
// set. mkpath creates missing folders and accepts one that is already there.
void savePicture(QWidget* w, const std::string& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + QString::fromStdString(name) + ".png");
}

// Opens the feature over a visible main window, with a loopback server as the agent. Tests act on
// the widgets, call settle, and then compare the widgets with the feature's model.
class TellDrevanWindowTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::ScratchDefaults scratch;
  testsupport::TempDir temp;
  testsupport::LoopbackHttpServer server;
  std::unique_ptr<Feature> feature;
  QMainWindow source;

  void SetUp() override {
    Feature::Inputs in;
    in.net = orvek::Net::makeServices({}, std::make_shared<orvek::NetInspector>(), orvek::ClientIdentity::current());
    in.defaults = &scratch.defaults();
    in.timingReport = [] { return std::string(); };
    in.temporaryFolder = temp.path();
    const QUrl url(QString::fromStdString(server.baseUrl() + "/"));
    // The configuration is a function the feature calls, possibly after SetUp has returned, so it
    // captures the URL by value.
    in.config = [url] { return std::optional<Config>(Config{url, "/work/app"}); };
    feature = std::make_unique<Feature>(std::move(in));
    auto* content = new QLabel(QStringLiteral("The window the user looks at"), &source);
    content->setAlignment(Qt::AlignCenter);
    source.setCentralWidget(content);
    source.resize(900, 700);
    source.show();
  }
  // Scheduled work runs first because it can change the model and leave Qt events behind, which
  // the second call then delivers. Checks on widgets made without this may see the state from
  // before.
  void settle() {
    vs.runUntilIdle();
    QApplication::processEvents();
  }
  template <typename T>
  T* find(const char* name) const {
    // Looks the child up anew each time, since closing and reopening gives another window. The
    // result is null both when no window is open and when no child has that name.
    return feature->window() ? feature->window()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }
};

TEST_F(TellDrevanWindowTest, OpensOneWindowWithTheScreenshotAndKeepsAnUnsentNote) {
  feature->open(&source);
  settle();
  QDialog* window = feature->window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->windowTitle(), "Tell Drevan");
  feature->open(&source);  // brings the same window forward
  EXPECT_EQ(feature->window(), window);
  // Still one attachment after two calls to open: bringing the window forward takes no second
  // screenshot.
  ASSERT_EQ(feature->model()->attachments.peek().size(), 1u);
  EXPECT_TRUE(feature->model()->attachments.peek()[0].isScreenshot);
  EXPECT_EQ(feature->model()->context, "light mode");

  auto* send = find<QPushButton>("tell-drevan-send");
  ASSERT_TRUE(send);
  ASSERT_TRUE(find<QPushButton>("tell-drevan-include-screenshot")->isVisible());
  EXPECT_TRUE(send->isEnabled());  // the screenshot alone may be sent
  // A click on the toggle takes the screenshot out of the send. As there is no text yet, nothing
  // is left to send and the button goes off.
  QTest::mouseClick(find<QPushButton>("tell-drevan-include-screenshot"), Qt::LeftButton);
  settle();
  EXPECT_FALSE(feature->model()->includeScreenshot.peek());
  EXPECT_FALSE(send->isEnabled());
  EXPECT_EQ(find<QToolButton>("tell-drevan-screenshot-tile")->findChild<QToolButton*>("tell-drevan-remove-image"),
            nullptr);  // the screenshot tile cannot be removed
  // Typed into the widget rather than set on the model, to check that the text finds its way from
  // the editor to the model.
  QTest::keyClicks(find<QPlainTextEdit>("tell-drevan-note"), QStringLiteral("The button is cut off"));
  settle();
  EXPECT_EQ(feature->model()->text.peek(), "The button is cut off");
  EXPECT_TRUE(send->isEnabled());
  // The prompt gives way as soon as the note has text.
  EXPECT_FALSE(find<QLabel>("tell-drevan-prompt")->isVisible());
  EXPECT_EQ(find<QLabel>("tell-drevan-status")->text().toStdString(),
            "Starts a conversation in /work/app on 127.0.0.1.");
  for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    settle();
    savePicture(window, std::string("tell-drevan-composing-") + (scheme == ColorScheme::dark ? "dark" : "light"));
  }
  // The palette belongs to the whole application and outlives the test, so it is set back to light
  // for the tests that follow.
  QApplication::setPalette(paletteFor(ColorScheme::light));

  // Cancelling closes the window but hands the note to the feature as its unsent draft.
  QTest::mouseClick(find<QPushButton>("tell-drevan-cancel"), Qt::LeftButton);
  settle();
  EXPECT_FALSE(feature->window());
  ASSERT_TRUE(feature->unsentDraft());
  EXPECT_EQ(feature->unsentDraft()->text, "The button is cut off");

  // Opening again restores the draft. `window` and `send` point into the first window, so from
  // here on everything is looked up again.
  feature->open(&source);
  settle();
  ASSERT_TRUE(feature->window());
  EXPECT_EQ(feature->model()->text.peek(), "The button is cut off");
  const auto& attachments = feature->model()->attachments.peek();
  ASSERT_EQ(attachments.size(), 1u);  // a fresh screenshot, the old one not kept twice
  EXPECT_TRUE(attachments[0].isScreenshot);
}

TEST_F(TellDrevanWindowTest, SendingShowsProgressThenTheConfirmation) {
  // The screenshot goes along with the note, so the send needs an upload route before the
  // conversation can start.
  server.route("POST", "/api/upload/raw", testsupport::HttpReply::json(200, R"({"path":"/u/1"})"));
  server.route("POST", "/api/conversations/new", testsupport::HttpReply::json(200, R"({"conversation_id":"c9"})"));
  feature->open(&source);
  settle();
  QTest::keyClicks(find<QPlainTextEdit>("tell-drevan-note"), QStringLiteral("Please look"));
  settle();
  QUrl opened;
  // Replaces the action that opens links, so the click below is recorded in `opened` instead of
  // starting a browser.
  testsupport::childOfType<Composer>(feature->window())->openURL = [&](const QUrl& url) { opened = url; };
  QTest::mouseClick(find<QPushButton>("tell-drevan-send"), Qt::LeftButton);
  // Runs only until the model says the note is sent; the settle after it lets the widgets catch
  // up.
  ASSERT_TRUE(vs.runUntil([&] { return feature->model()->phase.peek().kind == Phase::Kind::sent; }));
  settle();
  // The same button serves both states: it cancels while composing and reads "Done" once the note
  // is sent.
  EXPECT_EQ(find<QPushButton>("tell-drevan-cancel")->text(), "Done");
  EXPECT_FALSE(find<QPushButton>("tell-drevan-send")->isVisible());
  EXPECT_EQ(find<QLabel>("tell-drevan-sent-detail")->text(), "A new conversation is starting in /work/app.");
  for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    settle();
    savePicture(feature->window(), std::string("tell-drevan-sent-") + (scheme == ColorScheme::dark ? "dark" : "light"));
  }
  QApplication::setPalette(paletteFor(ColorScheme::light));
  QTest::mouseClick(find<QPushButton>("tell-drevan-open"), Qt::LeftButton);
  // The link is the base URL with "/c/" and the id from the server's reply, so "c9" gives "/c/c9".
  EXPECT_EQ(opened.toString().toStdString(), server.baseUrl() + "/c/c9");
  EXPECT_TRUE(feature->window());  // the window stays open
  QTest::mouseClick(find<QPushButton>("tell-drevan-cancel"), Qt::LeftButton);
  settle();
  EXPECT_FALSE(feature->unsentDraft());  // a sent note is not offered again
}

TEST_F(TellDrevanWindowTest, AFailedSendSaysWhyAndKeepsTheNote) {
  // Refusing the upload is enough to fail the send, because the screenshot goes up before any
  // conversation is started.
  server.route("POST", "/api/upload/raw", testsupport::HttpReply::text(401, ""));
  feature->open(&source);
  settle();
  feature->model()->text.set("Broken");
  settle();
  QTest::mouseClick(find<QPushButton>("tell-drevan-send"), Qt::LeftButton);
  // Waits for the error and not for the phase: a failed send returns to composing, which is also
  // the phase before the click, so the phase couldn't show that the send has ended.
  ASSERT_TRUE(vs.runUntil([&] { return feature->model()->error.peek().has_value(); }));
  settle();
  auto* error = find<QLabel>("tell-drevan-error");
  EXPECT_TRUE(error->isVisible());
  // Looks for the sentence within the label, so other text around it doesn't matter.
  EXPECT_NE(error->text().toStdString().find("Not signed in to the Drevan Launcher."), std::string::npos);
  EXPECT_EQ(feature->model()->text.peek(), "Broken");
  for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    settle();
    savePicture(feature->window(), std::string("tell-drevan-error-") + (scheme == ColorScheme::dark ? "dark" : "light"));
  }
  QApplication::setPalette(paletteFor(ColorScheme::light));
}

// The other inputs are left unset, no scheduler is installed and the source window is null, so
// open has to stop at the empty configuration. It must not stay in the opening state either.
TEST(TellDrevanFeature, NothingOpensWithoutAConfiguration) {
  Feature::Inputs in;
  in.config = [] { return std::optional<Config>(); };
  Feature feature(std::move(in));
  EXPECT_FALSE(feature.isAvailable());
  feature.open(nullptr);
  EXPECT_FALSE(feature.window());
  EXPECT_FALSE(feature.isOpening());
}

}  // namespace

// The browser bar with a real controller and recorder, and its pictures idle, recording and paused.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "App/Look/AppStyle.h"
#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "App/VMWeb/BrowserBar.h"
#include "App/VMWeb/VMWebController.h"
#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "TestSupport/Pump.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

// The folder comes from ORVEK_BINARY_DIR, or is the working directory when that is unset. It is
// created here because saving a picture makes no folders of its own. The name
// "browser-bar-idle-dark" becomes ui-pictures/browser-bar-idle-dark.png below that root.
std::string picturePath(const std::string& name) {
  const char* root = std::getenv("ORVEK_BINARY_DIR");
  const std::filesystem::path folder = std::filesystem::path(root ? root : ".") / "ui-pictures";
  std::filesystem::create_directories(folder);
  return (folder / (name + ".png")).string();
}

// Every test drives one controller and one recorder, which the model or bar under test only
// observes. No web view is attached: addresses that would be opened land in `opened`.
struct BrowserBarTest : ::testing::Test {
  std::shared_ptr<VMWebController> controller = std::make_shared<VMWebController>();
  BrowserActivityRecorder recorder{platform::mainExecutor()};
  std::vector<std::string> opened;
  void SetUp() override {
    // Stands in for the web view's own navigation, so a test can tell which address was opened, or
    // that none was.
    controller->navigate = [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
  }
  // The bar follows the controller and the recorder through posted work: waits for what a check is about to read.
  static void waitFor(const std::function<bool()>& shown) { EXPECT_TRUE(testsupport::pumpUntil(shown, 30000)); }
};

// Runs the model without a widget, so syncAddress() is called by hand after each address change.
TEST_F(BrowserBarTest, TypedTextSurvivesAddressChangesUntilTheFieldIsLeft) {
  BrowserBarModel model(controller, &recorder);
  model.syncAddress();
  EXPECT_EQ(model.address, "");
  controller->currentURL.set(QUrl("https://a.example/"));
  model.syncAddress();
  EXPECT_EQ(model.address, "https://a.example/");
  model.setAddressFocused(true);
  model.address = "typed";
  // The page moves on while the field has focus. The next sync has to leave "typed" alone, or a
  // redirect would wipe out what the user is writing.
  controller->currentURL.set(QUrl("https://b.example/"));
  model.syncAddress();
  EXPECT_EQ(model.address, "typed");
  model.setAddressFocused(false);
  EXPECT_EQ(model.address, "https://b.example/");

  // Return on blanks keeps text and focus; a real address opens and drops the focus.
  model.setAddressFocused(true);
  model.address = "   ";
  EXPECT_FALSE(model.go());
  EXPECT_TRUE(model.addressFocused());
  EXPECT_EQ(model.address, "   ");
  EXPECT_TRUE(opened.empty());
  model.address = "https://c.example/x";
  // go() reports success only when it handed an address to the controller's navigate, which is why
  // the blank attempt above left `opened` empty.
  EXPECT_TRUE(model.go());
  EXPECT_FALSE(model.addressFocused());
  EXPECT_EQ(opened, std::vector<std::string>{"https://c.example/x"});
}

// The pill is worked out afresh on each call, so the test reads it straight after each recorder
// change without pumping the event loop.
TEST_F(BrowserBarTest, PillFollowsTheRecorder) {
  BrowserBarModel model(controller, &recorder);
  EXPECT_EQ(model.pill(), std::nullopt);
  const platform::Instant start = platform::WallClock::now();
  recorder.begin("/tmp/rec.m4a", start);
  ASSERT_TRUE(model.pill());
  EXPECT_EQ(model.pill()->word, "Recording");
  // With no events yet the count is absent, not 0; the first append turns it into 1.
  EXPECT_EQ(model.pill()->count, std::nullopt);
  recorder.append(BrowserActivityEvent(0, "click"));
  EXPECT_EQ(model.pill()->count, 1);
  // Switching tracking off hides the count although the recorded click is still there, and the
  // help text gives the reason instead.
  model.setTrackingEnabled(false);
  EXPECT_EQ(model.pill()->count, std::nullopt);
  EXPECT_EQ(model.pill()->help, "Recording; this page isn't tracked");
  recorder.pause(start.addingSeconds(1));
  EXPECT_TRUE(model.pill()->paused);
  EXPECT_EQ(model.pill()->word, "Paused");
  recorder.reset();
}

// Goes through idle, loading, recording, paused and idle again for each scheme, comparing the
// visible controls at each stage and saving three pictures along the way.
TEST_F(BrowserBarTest, TheBarShowsStopWhileLoadingAndTheRecordingControlsOnlyWhileRecording) {
 for (const char* scheme : {"light", "dark"}) {
  SCOPED_TRACE(scheme);
  // The palette belongs to the whole application, so it is kept here and put back at the end of
  // the round; otherwise later tests would run in this scheme.
  const QPalette previous = QApplication::palette();
  QApplication::setPalette(std::string(scheme) == "dark" ? darkPalette() : lightPalette());
  const std::string suffix = std::string("-") + scheme;
  QWidget window;
  window.resize(720, 44);
  // The window owns the bar. Both go at the end of the round, so the second scheme builds a new
  // bar on the same controller and recorder.
  auto* bar = new BrowserBar(controller, &recorder, &window);
  bar->resize(720, 44);
  window.show();
  window.setFocus();
  // Lists the visible controls in the order of this table, not by their position on screen. Back
  // and forward take places 0 and 1, so place 2 is stop or reload, whichever is showing. A control
  // counts only while its window is shown too.
  const auto visible = [&] {
    std::vector<std::string> out;
    for (const char* id : {"browser-back", "browser-forward", "browser-stop", "browser-reload", "browser-address",
                           "browser-recording", "browser-tracking"}) {
      if (auto* w = bar->findChild<QWidget*>(id); w && w->isVisible()) out.push_back(id);
    }
    return out;
  };
  const std::vector<std::string> idle = {"browser-back", "browser-forward", "browser-reload", "browser-address"};
  waitFor([&] { return visible() == idle; });
  EXPECT_EQ(visible(), idle);
  // The controller starts with nothing to go back to, so the button is shown but disabled.
  EXPECT_FALSE(bar->findChild<QToolButton*>("browser-back")->isEnabled());
  EXPECT_EQ(bar->findChild<orvek::LineField*>("browser-address")->placeholderText(), "Search or enter address");
  bar->grab().save(QString::fromStdString(picturePath("browser-bar-idle" + suffix)));

  controller->isLoading.set(true);
  // The size is tested before the index because the list may be short while the bar is between two
  // states.
  waitFor([&] { return visible().size() > 2 && visible()[2] == "browser-stop"; });
  // Ends the test here if the list is still too short, since the next check reads place 2.
  ASSERT_GT(visible().size(), 2u);
  EXPECT_EQ(visible()[2], "browser-stop");
  controller->isLoading.set(false);
  waitFor([&] { return visible().size() > 2 && visible()[2] == "browser-reload"; });
  ASSERT_GT(visible().size(), 2u);
  EXPECT_EQ(visible()[2], "browser-reload");

  const platform::Instant start = platform::WallClock::now();
  recorder.begin("/tmp/rec.m4a", start);
  for (int i = 0; i < 12; ++i) recorder.append(BrowserActivityEvent(i, "click"));
  auto* recording = bar->findChild<QLabel*>("browser-recording");
  ASSERT_NE(recording, nullptr);
  // The four idle controls plus the recording label and the tracking box make 6. The label's text
  // is awaited as well, because twelve events may still be on their way to it.
  waitFor([&] { return visible().size() == 6u && recording->text().contains("12"); });
  EXPECT_EQ(visible().size(), 6u);
  EXPECT_TRUE(recording->text().contains("12"));
  bar->grab().save(QString::fromStdString(picturePath("browser-bar-recording" + suffix)));
  auto* tracking = bar->findChild<QCheckBox*>("browser-tracking");
  EXPECT_TRUE(tracking->isChecked());
  // In a Qt button text "&&" stands for a literal ampersand, a single one marking a shortcut key;
  // text() returns the doubled form.
  EXPECT_EQ(tracking->text(), "Track && highlight");
  // A real click, so the check covers the way from the box to the recorder and not only the box's
  // own state.
  tracking->click();
  EXPECT_FALSE(recorder.isTrackingEnabled.get());
  recorder.pause(start.addingSeconds(1));
  waitFor([&] { return recording->text().contains("Paused"); });
  EXPECT_TRUE(recording->text().contains("Paused"));
  bar->grab().save(QString::fromStdString(picturePath("browser-bar-paused" + suffix)));
  // Ends the recording so that the bar drops back to its four idle controls. The next round uses
  // this recorder again and expects the tracking box checked, although this round unchecked it.
  recorder.reset();
  waitFor([&] { return visible().size() == 4u; });
  EXPECT_EQ(visible().size(), 4u);
  QApplication::setPalette(previous);
 }
}

// The bar is built under the light palette and must follow a palette change made while it is
// already on screen.
TEST_F(BrowserBarTest, AChangeOfSchemeRedrawsTheIconsAndTheAddressInTheNewColours) {
  const QPalette previous = QApplication::palette();
  QApplication::setPalette(lightPalette());
  QWidget window;
  auto* bar = new BrowserBar(controller, &recorder, &window);
  bar->resize(720, 44);
  window.show();
  controller->currentURL.set(QUrl("https://a.example/"));
  auto* field = bar->findChild<orvek::LineField*>("browser-address");
  ASSERT_NE(field, nullptr);
  waitFor([&] { return field->text() == "https://a.example/"; });
  QApplication::setPalette(darkPalette());
  // The dark scheme's text is light: the address and the reload symbol are drawn in it.
  const auto brightestOfSymbol = [&] {
    // Renders the reload icon to pixels, as an icon keeps no colour that could be asked for.
    const QImage symbol = bar->findChild<QToolButton*>("browser-reload")->icon().pixmap(15, 15).toImage();
    int brightest = 0;
    for (int y = 0; y < symbol.height(); ++y) {
      for (int x = 0; x < symbol.width(); ++x) {
        const QColor c = symbol.pixelColor(x, y);
        // Skips transparent and faint edge pixels, which would blur the reading. If nothing solid
        // was drawn the result stays 0 and the check for more than 160 fails.
        if (c.alpha() > 200) brightest = std::max(brightest, c.lightness());
      }
    }
    return brightest;
  };
  // Lightness runs from 0 to 255, so text meant for a light background stays well below 160. Field
  // and icon are awaited together because both have to change.
  waitFor([&] { return field->palette().color(QPalette::Text).lightness() > 160 && brightestOfSymbol() > 160; });
  EXPECT_GT(field->palette().color(QPalette::Text).lightness(), 160);
  EXPECT_GT(brightestOfSymbol(), 160);
  QApplication::setPalette(previous);
}

}  // namespace

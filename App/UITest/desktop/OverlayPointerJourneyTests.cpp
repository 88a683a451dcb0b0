// The pointer on what is drawn over the window, on a real desktop: the image viewer's close button, its arrows and
// its backdrop take clicks sent through the X server, and its keys keep working after the window's other shortcuts.

#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtCore/QPointer>
#include <QtGui/QColor>

#include <string>

#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Look/AppStyle.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/LiveCall/LiveCallController.h"
#include "App/LiveCall/Views/LiveCallStrip.h"
#include "App/LiveCall/Views/LiveCallToolbar.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Rich/Views/ImageViewerOverlay.h"
#include "App/Rich/Views/WindowImageViewer.h"
#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/Transcript/MarkdownImageView.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

class OverlayPointerJourney : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// Opens the viewer from a Markdown image of the rich transcript by a click through the server; null when it did not.
orvek::ImageViewerOverlay* openViewer(UITestDriver& app, testsupport::RealDesktop& desktop) {
  auto* feed = homefeedui::loadedFeed(app);
  if (!feed) return nullptr;
  // Written before the row is clicked, so that a conversation opened here finds the setting in
  // place. On a second call in the same test the channel is already on show and the row is not
  // clicked again.
  feed->model().appServices()->defaults().set("UITest.RichTranscript", true);
  if (!homefeedui::visibleChannel(app, "conv-alpha-1") && !homefeedui::clickConversationRow(app, feed, "conv-alpha-1")) {
    return nullptr;
  }
  orvek::MarkdownImageView* image = nullptr;
  app.waitUntil([&] {
    auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
    if (!channel) return false;
    for (auto* view : channel->findChildren<orvek::MarkdownImageView*>()) {
      // With several loaded images on show the last one found is taken.
      if (view->state() == orvek::MarkdownImageView::State::loaded && view->isVisible()) image = view;
    }
    return image != nullptr;
  }, platform::seconds(30));
  // ASSERT cannot be used in a function that returns a value, so the helper records the failure
  // and returns null, and the caller's own ASSERT ends the test.
  if (!image) {
    ADD_FAILURE() << "no loaded Markdown image shown";
    return nullptr;
  }
  auto* box = image->findChild<QWidget*>("markdown-image-box");
  // isVisible is true even for a widget scrolled out of its viewport; the visible region is empty
  // then, and a click would land on something else.
  if (!box || !app.waitUntil([&] { return !box->visibleRegion().isEmpty(); })) {
    ADD_FAILURE() << "the image is out of sight";
    return nullptr;
  }
  // Aims at the middle of the part in sight, not of the whole box: of a box 300 × 200 with just
  // its lower 60 rows showing, the click goes to y 169, where the box's own centre at y 100 would
  // be hidden.
  if (!desktopjourney::clickOn(app, desktop, box, box->visibleRegion().boundingRect().center())) return nullptr;

  orvek::ImageViewerOverlay* overlay = nullptr;
  // Waits for the picture as well as the overlay, because the backdrop click later depends on the
  // frame the image is shown in.
  app.waitUntil([&] {
    overlay = app.window().findChild<orvek::ImageViewerOverlay*>();
    return overlay && overlay->isVisible() && overlay->content() && overlay->content()->loaded();
  }, platform::seconds(30));
  if (!overlay || !overlay->isVisible()) {
    // For the failure message: the widgets under the clicked point, innermost first, which tells
    // what took the click instead. widgetAt wants global coordinates.
    const QPoint at = box->mapToGlobal(box->visibleRegion().boundingRect().center());
    std::string chain;
    for (QWidget* w = QApplication::widgetAt(at); w; w = w->parentWidget()) {
      chain += std::string(w->metaObject()->className()) + "(" + w->objectName().toStdString() + ") ";
    }
    auto* window = orvek::MainWindow::of(box);
    // The overlay prints as -1 when there is none, 0 when it is hidden and 1 when it shows.
    ADD_FAILURE() << "a click on the image opened no viewer (open " << (window && windowImageViewer(*window).isOpen())
                  << ", overlay " << (overlay ? overlay->isVisible() : -1) << "); under the pointer: " << chain;
  }
  return overlay && overlay->isVisible() ? overlay : nullptr;
}

// Finds the button by object name below the given widget and clicks it through the server once it
// is visible and enabled, since a disabled button would swallow the click. False means that it was
// missing, did not become ready or could not be clicked; what the click did is for the caller to
// check.
bool clickButton(UITestDriver& app, testsupport::RealDesktop& desktop, QWidget* in, const char* name) {
  auto* button = in->findChild<QAbstractButton*>(QString::fromLatin1(name));
  if (!button || !app.waitUntil([&] { return button->isVisible() && button->isEnabled(); })) return false;
  return desktopjourney::clickOn(app, desktop, button);
}

TEST_F(OverlayPointerJourney, TheImageViewersControlsAndBackdropTakeClicks) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  auto* overlay = openViewer(app, *desktop);
  ASSERT_NE(overlay, nullptr);
  auto* window = orvek::MainWindow::of(overlay);
  ASSERT_NE(window, nullptr);
  auto& viewer = windowImageViewer(*window);
  // The starting index is remembered instead of assumed to be 0, as the viewer opens at the image
  // that was clicked. The steps below need a second image in the conversation.
  const std::size_t first = viewer.request.peek()->index;

  // ">" and "<" step through the conversation's images.
  ASSERT_TRUE(clickButton(app, *desktop, overlay, "mac-image-viewer-next"));
  EXPECT_TRUE(app.waitUntil([&] { return viewer.request.peek() && viewer.request.peek()->index != first; }))
      << "the next arrow took no click";
  ASSERT_TRUE(clickButton(app, *desktop, overlay, "mac-image-viewer-previous"));
  EXPECT_TRUE(app.waitUntil([&] { return viewer.request.peek() && viewer.request.peek()->index == first; }))
      << "the previous arrow took no click";

  // The close button closes it.
  ASSERT_TRUE(clickButton(app, *desktop, overlay, "mac-image-viewer-close"));
  // Both the viewer's state and the widget are checked. The overlay is read after closing, so
  // closing must hide it and not delete it at once.
  EXPECT_TRUE(app.waitUntil([&] { return !viewer.isOpen() && !overlay->isVisible(); })) << "the close button took no click";
  app.savePicture("desktop-image-viewer-closed-" + std::to_string(desktop->screenSize().width()));

  // Open again: a click on the backdrop, away from the image and the bar, closes it too.
  overlay = openViewer(app, *desktop);
  ASSERT_NE(overlay, nullptr);
  const QRectF image = overlay->shownFrame();
  // Tries the bottom middle, 8 pixels above the edge, and falls back to the left edge when the
  // image reaches there: in an overlay of 1200 × 800 that is 600,792 and otherwise 8,400.
  QPoint backdrop(overlay->width() / 2, overlay->height() - 8);
  if (image.contains(backdrop)) backdrop = QPoint(8, overlay->height() / 2);
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, overlay, backdrop));
  EXPECT_TRUE(app.waitUntil([&] { return !viewer.isOpen(); })) << "the backdrop took no click";

  // Ctrl+F with the viewer open, then Escape: the viewer closes and the window is uncovered.
  overlay = openViewer(app, *desktop);
  ASSERT_NE(overlay, nullptr);
  // The shortcut may move the keyboard focus. Settling lets that finish first, so that Escape is
  // tested against the state Ctrl+F leaves behind.
  desktop->tapKey('f', {0xffe3 /* Control_L */});
  app.settle();
  desktop->tapKey(0xff1b /* Escape */);
  EXPECT_TRUE(app.waitUntil([&] { return !viewer.isOpen(); })) << "Escape after Ctrl+F left the viewer open";
  EXPECT_TRUE(app.waitUntil([&] { return !overlay->isVisible(); }));
}

// The recording panel floats over the window on a real desktop: its pause control takes clicks sent through the
// server, and its rounded ends show the window beneath them, not a dark box (a desktop without a compositor draws a
// window's transparent pixels black).
TEST_F(OverlayPointerJourney, TheRecordingPanelTakesClicksAndShowsWhatIsBehindItsCorners) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  // The corner check below counts on a bright window behind the panel, so the scheme is fixed
  // before the window is shown.
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_NE(homefeedui::startComposerRecording(app, "conv-alpha-2"), nullptr);
  auto* recorder = orvek::uitest::appServices().recording.composerRecorder;
  QWidget* panel = nullptr;
  // The panel is a top-level window of its own, so it is looked for among the application's
  // windows and not among the main window's children. A valid geometry from the server means it
  // can be clicked and grabbed.
  ASSERT_TRUE(app.waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == QStringLiteral("recording-panel") && top->isVisible()) panel = top;
    }
    return panel && panel->windowHandle() && panel->windowHandle()->isExposed() &&
           desktop->clientGeometry(static_cast<std::uint32_t>(panel->winId())).isValid();
  })) << "the recording panel never showed";

  // Pause and resume are two buttons with different names, so finding the second one also shows
  // that the panel has switched its control.
  ASSERT_TRUE(clickButton(app, *desktop, panel, "recording-panel-pause"));
  EXPECT_TRUE(app.waitUntil([&] { return recorder->pausedAt.peek().has_value(); })) << "the pause control took no click";
  ASSERT_TRUE(clickButton(app, *desktop, panel, "recording-panel-resume"));
  EXPECT_TRUE(app.waitUntil([&] { return !recorder->pausedAt.peek().has_value(); })) << "the resume control took no click";

  // The corner just inside the panel's rectangle, outside its rounded end, shows the light window behind it; the
  // middle of the panel is its dark capsule.
  // Over the window (where a large screen leaves the panel beside it, the user drags it there).
  const QRect window = desktop->frameGeometry(static_cast<std::uint32_t>(app.window().winId()));
  QRect client = desktop->clientGeometry(static_cast<std::uint32_t>(panel->winId()));
  if (!window.contains(client)) {
    // Centres the panel across the window with its top at half height: for a frame 1000 wide
    // starting at x 100 and a panel 300 wide, the left edge is 599 - 150 = 449.
    const QPoint over(window.center().x() - panel->width() / 2, window.center().y());
    panel->move(over);
    ASSERT_TRUE(app.waitUntil([&] {
      client = desktop->clientGeometry(static_cast<std::uint32_t>(panel->winId()));
      // Exact equality works because the panel has no frame: move places a window's frame, and a
      // title bar would shift the client area away from that point.
      return client.topLeft() == over;
    }));
  }
  ASSERT_TRUE(window.contains(client)) << "the panel is not over the window";
  QImage shot;
  // Each poll grabs afresh, since the server may still be painting after a move. The samples lie
  // one pixel in from the top left and bottom right corners; undrawn black there has lightness 0
  // and fails the 150 limit, while the middle must stay below 100.
  EXPECT_TRUE(app.waitUntil([&] {
    app.settle();
    shot = desktop->grab(client);
    return !shot.isNull() && QColor(shot.pixel(shot.width() / 2, shot.height() / 2)).lightness() < 100 &&
           QColor(shot.pixel(1, 1)).lightness() > 150 && QColor(shot.pixel(shot.width() - 2, shot.height() - 2)).lightness() > 150;
  })) << "corner lightness " << QColor(shot.pixel(1, 1)).lightness() << ", middle "
      << QColor(shot.pixel(shot.width() / 2, shot.height() / 2)).lightness();
  // The saved picture takes in 20 pixels more on each side, so that the window around the rounded
  // ends can be seen.
  desktop->grab(client.adjusted(-20, -20, 20, 20))
      .save(QString::fromStdString((orvek::uitest::picturesFolder() /
                                    ("desktop-recording-panel-" + std::to_string(desktop->screenSize().width()) + ".png"))
                                       .string()));
  recorder->discard(recorder->recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
  // Removing the key, instead of writing another value, leaves no stored scheme behind.
  orvek::uitest::appServices().defaults().removeObject(orvek::kColorSchemeKey);
}

// A call started by a click on the VM screen's call button grows its strip under the bar; the strip's expand, mute
// and end controls take clicks sent through the server.
TEST_F(OverlayPointerJourney, TheLiveCallStripsControlsTakeClicks) {
  DESKTOP_OR_SKIP(desktop);
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestLiveCalls"});
  // Puts the launch arguments back on every way out, a failed ASSERT included. It is declared
  // before the driver, so it is destroyed after it and the arguments hold for the driver's whole
  // life.
  struct Restore {
    ~Restore() { orvek::setFixtureLaunchArgumentsForTesting(std::nullopt); }
  } restore;
  UITestDriver app({"-UITestLiveCalls"});
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  orvek::LiveCallController* call = orvek::uitest::appServices().voice.liveCall.get();
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(homefeedui::openFirstConversationRow(app));
  orvek::LiveCallToolbarButton* button = nullptr;
  // Looks just inside VM screens that are on show, as a hidden one could hold a button of the same
  // type that no click can reach.
  ASSERT_TRUE(app.waitUntil([&] {
    for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
      if (view->isVisible()) button = view->findChild<orvek::LiveCallToolbarButton*>();
    }
    return button && button->isVisible() && button->isEnabled() && !button->visibleRegion().isEmpty();
  }));
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, button));
  // Leaving idle proves that the click arrived; going live takes longer and has its own wait,
  // whose message carries the call's error.
  ASSERT_TRUE(app.waitUntil([&] { return call->phase.peek() != orvek::LiveCallController::Phase::idle; }))
      << "the call button took no click";
  ASSERT_TRUE(app.waitUntil([&] { return call->phase.peek() == orvek::LiveCallController::Phase::live; }, platform::seconds(30)))
      << call->error.peek().value_or("");
  // Returns a control once it can be clicked and the strip around it stands still, because a click
  // aimed at a moving control lands where it used to be. If the wait runs out it still returns
  // what it found last, so null means that no such control was there.
  auto settledControl = [&](const char* name) -> QAbstractButton* {
    QAbstractButton* control = nullptr;
    app.waitUntil([&] {
      // Looked up anew on each poll, so that a control replaced while the strip changes is not
      // held on to.
      control = app.find<QAbstractButton>(QString::fromLatin1(name));
      // Climbs from the control to the strip slot that holds it. A control outside any slot ends
      // with null and counts as standing still.
      auto* slot = control ? control->parentWidget() : nullptr;
      while (slot && !qobject_cast<orvek::LiveCallStripSlot*>(slot)) slot = slot->parentWidget();
      auto* strip = qobject_cast<orvek::LiveCallStripSlot*>(slot);
      return control && control->isVisible() && control->isEnabled() && !control->visibleRegion().isEmpty() &&
             (!strip || !strip->model().animating());
    });
    return control;
  };
  QAbstractButton* expand = settledControl("live-call-expand");
  ASSERT_NE(expand, nullptr);
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, expand));
  EXPECT_TRUE(app.waitUntil([&] {
    auto* panel = app.find(QStringLiteral("live-call-panel-log"));
    return panel && panel->isVisible();
  })) << "the expand control took no click";
  // Expanding changes the strip's size, so the next control is again waited for instead of being
  // fetched together with the first.
  QAbstractButton* mute = settledControl("live-call-mute");
  ASSERT_NE(mute, nullptr);
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, mute));
  EXPECT_TRUE(app.waitUntil([&] { return call->muted.peek(); })) << "the mute control took no click";
  app.savePicture("desktop-live-call-strip-" + std::to_string(desktop->screenSize().width()));
  QAbstractButton* end = settledControl("live-call-end");
  ASSERT_NE(end, nullptr);
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, end));
  EXPECT_TRUE(app.waitUntil([&] { return call->phase.peek() == orvek::LiveCallController::Phase::idle; }))
      << "the end control took no click";
  // Reached with a call still up when the end control failed, as EXPECT goes on; hanging up here
  // keeps the call from running into the teardown.
  if (call->phase.peek() != orvek::LiveCallController::Phase::idle) call->hangUp();
}

}  // namespace

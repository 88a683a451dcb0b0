// The pointer on what is drawn over the window, on a real desktop: the image viewer's close button, its arrows and
// its backdrop take clicks sent through the X server, and its keys keep working after the window's other shortcuts.

#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>

#include <string>

#include "App/Conversation/Views/Screen/ChannelView.h"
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
  feed->model().appServices()->defaults().set("UITest.RichTranscript", true);
  if (!homefeedui::visibleChannel(app, "conv-alpha-1") && !homefeedui::clickConversationRow(app, feed, "conv-alpha-1")) {
    return nullptr;
  }
  orvek::MarkdownImageView* image = nullptr;
  app.waitUntil([&] {
    auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
    if (!channel) return false;
    for (auto* view : channel->findChildren<orvek::MarkdownImageView*>()) {
      if (view->state() == orvek::MarkdownImageView::State::loaded && view->isVisible()) image = view;
    }
    return image != nullptr;
  }, platform::seconds(30));
  if (!image) {
    ADD_FAILURE() << "no loaded Markdown image shown";
    return nullptr;
  }
  auto* box = image->findChild<QWidget*>("markdown-image-box");
  if (!box || !app.waitUntil([&] { return !box->visibleRegion().isEmpty(); })) {
    ADD_FAILURE() << "the image is out of sight";
    return nullptr;
  }
  desktop.click(box->mapToGlobal(box->visibleRegion().boundingRect().center()));

  orvek::ImageViewerOverlay* overlay = nullptr;
  app.waitUntil([&] {
    overlay = app.window().findChild<orvek::ImageViewerOverlay*>();
    return overlay && overlay->isVisible() && overlay->content() && overlay->content()->loaded();
  }, platform::seconds(30));
  if (!overlay || !overlay->isVisible()) {
    const QPoint at = box->mapToGlobal(box->visibleRegion().boundingRect().center());
    std::string chain;
    for (QWidget* w = QApplication::widgetAt(at); w; w = w->parentWidget()) {
      chain += std::string(w->metaObject()->className()) + "(" + w->objectName().toStdString() + ") ";
    }
    auto* window = orvek::MainWindow::of(box);
    ADD_FAILURE() << "a click on the image opened no viewer (open " << (window && windowImageViewer(*window).isOpen())
                  << ", overlay " << (overlay ? overlay->isVisible() : -1) << "); under the pointer: " << chain;
  }
  return overlay && overlay->isVisible() ? overlay : nullptr;
}

bool clickButton(UITestDriver& app, testsupport::RealDesktop& desktop, QWidget* in, const char* name) {
  auto* button = in->findChild<QAbstractButton*>(QString::fromLatin1(name));
  if (!button || !app.waitUntil([&] { return button->isVisible() && button->isEnabled(); })) return false;
  desktop.click(button->mapToGlobal(button->rect().center()));
  return true;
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
  EXPECT_TRUE(app.waitUntil([&] { return !viewer.isOpen() && !overlay->isVisible(); })) << "the close button took no click";
  app.savePicture("desktop-image-viewer-closed-" + std::to_string(desktop->screenSize().width()));

  // Open again: a click on the backdrop, away from the image and the bar, closes it too.
  overlay = openViewer(app, *desktop);
  ASSERT_NE(overlay, nullptr);
  const QRectF image = overlay->shownFrame();
  QPoint backdrop(overlay->width() / 2, overlay->height() - 8);
  if (image.contains(backdrop)) backdrop = QPoint(8, overlay->height() / 2);
  desktop->click(overlay->mapToGlobal(backdrop));
  EXPECT_TRUE(app.waitUntil([&] { return !viewer.isOpen(); })) << "the backdrop took no click";

  // Ctrl+F with the viewer open, then Escape: the viewer closes and the window is uncovered.
  overlay = openViewer(app, *desktop);
  ASSERT_NE(overlay, nullptr);
  desktop->tapKey('f', {0xffe3 /* Control_L */});
  app.settle();
  desktop->tapKey(0xff1b /* Escape */);
  EXPECT_TRUE(app.waitUntil([&] { return !viewer.isOpen(); })) << "Escape after Ctrl+F left the viewer open";
  EXPECT_TRUE(app.waitUntil([&] { return !overlay->isVisible(); }));
}

}  // namespace

// The window's image viewer in fixture mode over the rich transcript: a Markdown image of the agent's reply opens the
// viewer among the conversation's images; it steps, zooms, and a box dragged on the image goes into the draft as a
// comment. Pictures in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "App/Commands/TextSize.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Rich/Views/ImageViewerOverlay.h"
#include "App/Rich/Views/WindowImageViewer.h"
#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/Transcript/MarkdownImageView.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

void saveImageViewerPictures(QWidget* widget, const std::string& name) { homefeedui::savePalettePictures(widget, name); }

class ImageViewerUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(ImageViewerUITest, AMarkdownImageOpensTheViewerAmongTheConversationsImages) {
  UITestDriver app;
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  feed->model().appServices()->defaults().set("UITest.RichTranscript", true);
  const std::string conversation = "conv-alpha-1";
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, conversation));
  orvek::ChannelView* channel = nullptr;
  orvek::MarkdownImageView* image = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    channel = homefeedui::visibleChannel(app, conversation);
    if (!channel) return false;
    // The image the user can click: loaded and on screen, in a row the list has finished making (a row still
    // being made, or one kept hidden for measuring, takes no clicks).
    for (auto* view : channel->findChildren<orvek::MarkdownImageView*>()) {
      auto* shown = view->findChild<QWidget*>("markdown-image-box");
      if (view->state() == orvek::MarkdownImageView::State::loaded && shown && shown->isVisible()) image = view;
    }
    return image != nullptr;
  }, platform::seconds(20)));
  saveImageViewerPictures(image, "markdown-image-in-transcript");

  auto* box = image->findChild<QWidget*>("markdown-image-box");
  QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
  auto* window = orvek::MainWindow::of(channel);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return windowImageViewer(*window).isOpen(); }));
  auto* overlay = app.window().findChild<orvek::ImageViewerOverlay*>();
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return overlay->isVisible() && overlay->content() && overlay->content()->loaded(); }));
  const auto& request = *windowImageViewer(*window).request.peek();
  EXPECT_GE(request.items.size(), 2u);  // the screenshot and both Markdown images
  auto* position = overlay->findChild<QLabel*>("mac-image-viewer-position");
  EXPECT_TRUE(position->isVisible());
  EXPECT_EQ(position->text().toStdString(),
            std::to_string(request.index + 1) + " of " + std::to_string(request.items.size()));
  saveImageViewerPictures(&app.window(), "image-viewer-window");

  // Next, then zoomed in.
  QTest::keyClick(overlay, Qt::Key_Right);
  ASSERT_TRUE(app.waitUntil([&] { return overlay->content()->loaded(); }));
  QTest::keyClick(overlay, Qt::Key_Equal, Qt::ControlModifier);
  QTest::keyClick(overlay, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(overlay->content()->zoom(), 1.5625);
  saveImageViewerPictures(&app.window(), "image-viewer-zoomed");
  QTest::keyClick(overlay, Qt::Key_0, Qt::ControlModifier);

  // View > Bigger, Smaller and Actual Size stay available over the viewer and zoom its image, as their keys do; the
  // app's text size stays as it was.
  auto menuItem = [&](const char* id) {
    app.settle();
    return app.window().menuBar()->findChild<QAction*>(QString::fromLatin1(id));
  };
  const double textScale = orvek::TextSize::storedScale(orvek::uitest::appServices().defaults());
  for (const char* id : {"menu-text-bigger", "menu-text-smaller", "menu-text-actual"}) {
    ASSERT_NE(menuItem(id), nullptr) << id;
    EXPECT_TRUE(menuItem(id)->isEnabled()) << id;
  }
  menuItem("menu-text-bigger")->trigger();
  EXPECT_DOUBLE_EQ(overlay->content()->zoom(), 1.25);
  menuItem("menu-text-bigger")->trigger();
  menuItem("menu-text-smaller")->trigger();
  EXPECT_DOUBLE_EQ(overlay->content()->zoom(), 1.25);
  menuItem("menu-text-actual")->trigger();
  EXPECT_DOUBLE_EQ(overlay->content()->zoom(), 1.0);
  EXPECT_DOUBLE_EQ(orvek::TextSize::storedScale(orvek::uitest::appServices().defaults()), textScale);

  // A box on the image becomes a comment in the conversation's draft.
  if (overlay->content()->canComment()) {
    const QRectF frame = overlay->fittedFrame();
    const QPoint from = (frame.topLeft() + QPointF(frame.width() * 0.2, frame.height() * 0.2)).toPoint();
    const QPoint to = (frame.topLeft() + QPointF(frame.width() * 0.6, frame.height() * 0.5)).toPoint();
    QTest::mousePress(overlay, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), overlay->mapToGlobal(QPointF(to)), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(overlay, &move);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);
    QDialog* sheet = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      sheet = app.window().findChild<QDialog*>("mac-image-viewer-comment-sheet");
      return sheet && sheet->isVisible();
    }));
    sheet->findChild<QPlainTextEdit*>()->setPlainText("Crop the header");
    saveImageViewerPictures(sheet, "image-viewer-comment-sheet");
    for (auto* button : sheet->findChildren<QPushButton*>()) {
      if (button->text().contains("Add")) button->click();
    }
    ASSERT_TRUE(app.waitUntil([&] { return overlay->content()->added() == 1; }));
    EXPECT_EQ(overlay->findChild<QLabel*>("mac-image-viewer-comment-status")->text(), "1 comment added to the draft");
    saveImageViewerPictures(&app.window(), "image-viewer-commented");
  }
  QTest::keyClick(overlay, Qt::Key_Escape);
  ASSERT_TRUE(app.waitUntil([&] { return !windowImageViewer(*window).isOpen(); }));
  EXPECT_FALSE(overlay->isVisible());
}

}  // namespace

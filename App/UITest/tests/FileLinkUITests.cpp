// Links to the VM's files in an agent's message, clicked in fixture mode: a Markdown file opens in a viewer tab
// that shows it in the Markdown reader, an image opens in the window's image viewer, and "Open Link in New Tab" on
// a file link opens its viewer tab. Pictures of the reader and the viewer are saved.

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtGui/QTextLayout>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>

#include <string>

#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Rich/Views/WindowImageViewer.h"
#include "App/Shell/MainWindow.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class FileLinkUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// Where the link to `url` is drawn, in its piece's coordinates; the piece is null while no shown piece holds it.
struct LinkSpot {
  orvek::SelectableTextView* piece = nullptr;
  QPoint point;
};

LinkSpot linkSpot(QWidget* root, const QString& url) {
  for (auto* piece : root->findChildren<orvek::SelectableTextView*>()) {
    if (!piece->isVisible()) continue;
    for (const auto& span : piece->spans()) {
      if (span.link != url) continue;
      const QTextLayout& layout = piece->textLayout();
      const int middle = span.start + span.length / 2;
      const QTextLine line = layout.lineForTextPosition(middle);
      if (!line.isValid()) continue;
      const QPoint point(static_cast<int>(line.cursorToX(middle)), static_cast<int>(line.y() + line.height() / 2));
      // Only a spot that is on screen in the transcript can be clicked.
      if (!piece->visibleRegion().contains(point)) continue;
      return {piece, point};
    }
  }
  return {};
}

orvek::ChannelView* openedConversation(UITestDriver& app, orvek::HomeFeedView* feed, const std::string& id) {
  if (!feed || !homefeedui::clickConversationRow(app, feed, id)) return nullptr;
  orvek::ChannelView* channel = nullptr;
  app.waitUntil([&] {
    channel = homefeedui::visibleChannel(app, id);
    return channel && !channel->model()->selection().isLoading().peek();
  }, platform::seconds(20));
  return channel;
}

QWidget* shownViewer(UITestDriver& app) {
  for (auto* viewer : app.window().findChildren<QWidget*>(QStringLiteral("home-viewer-tab"))) {
    if (viewer->isVisible()) return viewer;
  }
  return nullptr;
}

bool showsWidget(QWidget* root, const QString& name) {
  if (!root) return false;
  for (auto* widget : root->findChildren<QWidget*>(name)) {
    if (widget->isVisible()) return true;
  }
  return false;
}

TEST_F(FileLinkUITest, FileLinksOpenInTheReaderTheImageViewerAndANewTab) {
  UITestDriver app;
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  orvek::ChannelView* channel = openedConversation(app, feed, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  auto* window = orvek::MainWindow::of(channel);
  ASSERT_NE(window, nullptr);

  // A Markdown file: its viewer tab shows the document in the reader.
  const QString notes = QStringLiteral("sandbox:/tmp/fixture-notes.md");
  LinkSpot spot;
  ASSERT_TRUE(app.waitUntil([&] { return (spot = linkSpot(channel, notes)).piece != nullptr; }, platform::seconds(20)));
  QTest::mouseClick(spot.piece, Qt::LeftButton, {}, spot.point);
  ASSERT_TRUE(app.waitUntil([&] { return showsWidget(shownViewer(app), QStringLiteral("markdown-document")); },
                            platform::seconds(20)));
  homefeedui::saveWindowSizePictures(app, "file-link-markdown-reader");

  // Back in the conversation, an image file opens in the window's image viewer.
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  ASSERT_TRUE(app.waitUntil([&] { return (channel = homefeedui::visibleChannel(app, "conv-alpha-1")) != nullptr; }));
  const QString shot = QStringLiteral("sandbox:/tmp/fixture-shot.png");
  ASSERT_TRUE(app.waitUntil([&] { return (spot = linkSpot(channel, shot)).piece != nullptr; }, platform::seconds(20)));
  QTest::mouseClick(spot.piece, Qt::LeftButton, {}, spot.point);
  ASSERT_TRUE(app.waitUntil([&] { return windowImageViewer(*window).isOpen(); }, platform::seconds(10)));
  homefeedui::saveWindowSizePictures(app, "file-link-image-viewer");
  windowImageViewer(*window).close();
  app.settle();

  // "Open Link in New Tab" on the PDF report opens its viewer in a tab of its own.
  const QString report = QStringLiteral("sandbox:/tmp/fixture-report.pdf");
  ASSERT_TRUE(app.waitUntil([&] { return (spot = linkSpot(channel, report)).piece != nullptr; }, platform::seconds(20)));
  QTest::mouseClick(spot.piece, Qt::RightButton, {}, spot.point);
  QMenu* menu = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    menu = qobject_cast<QMenu*>(app.find(QStringLiteral("link-menu")));
    return menu && menu->isVisible();
  }));
  QAction* newTab = nullptr;
  for (auto* action : menu->actions()) {
    if (action->objectName() == QStringLiteral("link-open-new-tab")) newTab = action;
  }
  ASSERT_NE(newTab, nullptr);
  newTab->trigger();
  menu->close();
  auto& tabs = feed->model().workspace().tabs();
  ASSERT_TRUE(app.waitUntil([&] {
    const auto selected = tabs.selectedTab();
    return selected && selected->kind == orvek::TabKind::viewer && selected->title == "fixture-report.pdf" &&
           shownViewer(app) != nullptr;
  }, platform::seconds(20)));
  app.savePicture("file-link-new-tab");
}

}  // namespace

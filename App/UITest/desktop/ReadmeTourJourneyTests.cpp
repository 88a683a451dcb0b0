// The README tour's diff row ("A commit in the diff viewer, to comment on") on a real desktop, with the pointer and
// the keyboard of the X server: the conversation opened from its row, Diff picked in the VM's bar, lines selected by
// a drag, the selection's Comment, the comment typed and sent with Ctrl+Return into the chat's draft.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/Shell/ShellController.h"
#include "App/Fixtures/FixtureRouter.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class ReadmeTourJourney : public ::testing::Test {
 protected:
  void TearDown() override { orvek::setFixtureLaunchArgumentsForTesting(std::nullopt); }
  orvek::uitest::FixtureLaunch launch_;
};

// The visible widget of that name that takes clicks, once there is one.
QWidget* shownControl(UITestDriver& app, const QString& name) {
  QWidget* found = nullptr;
  app.waitUntil([&] {
    found = nullptr;
    for (auto* widget : app.window().findChildren<QWidget*>(name)) {
      if (widget->isVisible() && widget->isEnabled()) found = widget;
    }
    return found != nullptr;
  }, platform::seconds(60));
  return found;
}

TEST_F(ReadmeTourJourney, ACommitInTheDiffViewerIsCommentedOnWithThePointerAndTheKeys) {
  DESKTOP_OR_SKIP(desktop);
  const std::vector<std::string> switches{"-UITestRichTranscript", "1"};
  std::vector<std::string> launch{"orvek"};
  launch.insert(launch.end(), switches.begin(), switches.end());
  orvek::setFixtureLaunchArgumentsForTesting(launch);
  UITestDriver app(switches);
  app.window().resize(1000, 760);
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);

  // The conversation, from its row in the sidebar's conversations.
  QWidget* conversations = shownControl(app, QStringLiteral("home-mode-conversations"));
  ASSERT_TRUE(conversations && desktopjourney::clickOn(app, *desktop, conversations));
  auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::feedRow(list, "conv-alpha-1") >= 0; }));
  const QRect row = list->visualRect(list->listModel().index(homefeedui::feedRow(list, "conv-alpha-1")));
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, list->viewport(), row.center()));
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (channel = homefeedui::visibleChannel(app, "conv-alpha-1")) != nullptr; },
                            platform::seconds(60)));

  // Diff in the VM's bar: with the sidebar hidden the bar has room for its mode buttons.
  QWidget* sidebarToggle = shownControl(app, QStringLiteral("home-sidebar-toggle"));
  ASSERT_TRUE(sidebarToggle && desktopjourney::clickOn(app, *desktop, sidebarToggle));
  // The sidebar slides away and the bar with it: its buttons come to rest only once the slide is over (on a busy
  // machine a click sent mid-slide lands where the button was).
  auto* shell = app.window().findChild<orvek::ShellController*>();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return shell->sidebarCollapsed() && !shell->sidebarAnimating(); },
                            platform::seconds(30)));
  QWidget* diff = shownControl(app, QStringLiteral("vm-detail-mode-diff"));
  ASSERT_NE(diff, nullptr) << "the bar shows no Diff";
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, diff));
  orvek::TolverDiffViewerView* viewer = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    viewer = nullptr;
    for (auto* v : app.window().findChildren<orvek::TolverDiffViewerView*>()) {
      if (v->isVisible()) viewer = v;
    }
    if (!viewer) return false;
    auto& m = viewer->model();
    return m.didLoad() && !m.loadingList() && m.loadingFiles().empty() && !m.entries().empty();
  }, platform::seconds(60))) << "the diff viewer shows no commit";

  // Three lines selected by a drag of the pointer.
  orvek::DiffRowList* rows = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    rows = nullptr;
    for (auto* r : viewer->findChildren<orvek::DiffRowList*>()) {
      if (r->isVisible() && r->content().rows && r->content().rows->size() >= 3) rows = r;
    }
    return rows != nullptr;
  }));
  app.settle();
  const int scroll = rows->verticalScrollBar()->value();
  const QPoint from(rows->viewport()->width() / 8, rows->rowTop(0) - scroll + rows->lineHeight() / 2);
  const QPoint to(rows->viewport()->width() / 2, rows->rowTop(2) - scroll + rows->lineHeight() / 2);
  ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, rows->viewport(), from));
  desktop->pressButton(1);
  desktop->movePointer(rows->viewport()->mapToGlobal((from + to) / 2));
  // The end point follows the rows should the window still be moving them on screen.
  ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, rows->viewport(), to));
  desktop->releaseButton(1);
  ASSERT_TRUE(app.waitUntil([&] { return rows->selectionActions() && rows->selectionActions()->isVisible(); }))
      << "the drag selected nothing";

  // Comment, typed and sent with Ctrl+Return.
  auto* comment = rows->selectionActions()->findChild<QToolButton*>(QStringLiteral("tolver-diff-comment-selection"));
  ASSERT_NE(comment, nullptr);
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, comment));
  ASSERT_TRUE(app.waitUntil([&] { return rows->commentEditor() && rows->commentEditor()->hasFocus(); }))
      << "Comment gave no editor the keys: the focus is on "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing") << " ("
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "") << "), the window "
      << (app.window().isActiveWindow() ? "has" : "lacks") << " the keyboard, its focus widget is "
      << (app.window().focusWidget() ? app.window().focusWidget()->objectName().toStdString() : "none");
  desktop->typeText(U"Say why the list is grouped by folder.");
  ASSERT_TRUE(app.waitUntil([&] {
    return rows->commentEditor()->toPlainText() == QStringLiteral("Say why the list is grouped by folder.");
  }));
  desktop->tapKey(0xff0d /* Return */, {0xffe3 /* Control_L */});
  EXPECT_TRUE(app.waitUntil([&] {
    return viewer->model().draftText().find("Say why the list is grouped by folder.") != std::string::npos;
  })) << "the comment did not reach the chat's draft: \"" << viewer->model().draftText() << "\"";
}

}  // namespace

// The sidebar rows' desktop actions over a real feed and list: hovering a row shows its one trailing action (the
// swipe action of the row's state), clicking it runs the action against the loopback agent, rows without an action
// show none, and a right click's menu is the row's context menu.

#include <gtest/gtest.h>

#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include "App/HomeFeed/FeedRowPainter.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarRowActions.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "HomeFeedServerSupport.h"
#include "HomeFeedSidebarScreens.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

class HomeFeedSidebarRowActionsTest : public feedtest::HomeFeedFixture {
 protected:
  void SetUp() override { sidebartest::useFusion(); }

  // Account "a" with the VM "dev" (and its conversations, set up before), in the conversations mode, loaded into
  // a shown sidebar.
  std::unique_ptr<HomeFeedModel> loadedModel() {
    signIn({"a"}, "a");
    server.addVM("dev", tokenOf("a"));
    auto model = makeModel("a");
    model->environment().followStreams = false;
    model->sidebar().sceneModeRaw.set("conversations");
    // The painted rows carry the hover button (cards carry their own).
    model->storedDefaults().setConversationDensity(ConversationFeedDensity::small);
    return model;
  }

  void showLoaded(HomeFeedModel& model, HomeFeedSidebarView& view) {
    view.resize(320, 480);
    view.show();
    run(model.reload());
    vs.pump();
  }

  void hover(HomeFeedSidebarListView& list, int row) {
    // The pointer moving onto the row, as the window system reports it to the list.
    const QPointF at = list.visualRect(list.model()->index(row, 0)).center();
    QMouseEvent move(QEvent::MouseMove, at, list.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &move);
    vs.pump();  // the button follows on the turn after the event
  }
};

TEST_F(HomeFeedSidebarRowActionsTest, HoverShowsTheRowsActionAndItsClickRunsIt) {
  server.addConversation("dev", {"c1", feedtest::kFeedWireDate, std::string("fix-the-build")});
  auto model = loadedModel();
  HomeFeedSidebarView view(*model);
  showLoaded(*model, view);
  auto& list = *view.list();
  auto* actions = view.rowActions();

  // Each row shows the action of its kind and state.
  struct Case {
    const char* row;
    const char* button;
  };
  const std::vector<Case> cases = {{"conversation-row-0", "home-conv-swipe-archive-c1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const int row = list.rowNamed(c.row);
    ASSERT_GE(row, 0);
    hover(list, row);
    EXPECT_TRUE(actions->button()->isVisible());
    EXPECT_EQ(actions->button()->objectName(), c.button);
  }
  EXPECT_FALSE(testsupport::saveScreen(view, "sidebar-row-hover-action").isEmpty());

  // Away from the rows the button goes.
  actions->hoverRow(-1);
  EXPECT_FALSE(actions->button()->isVisible());

  // The click archives on the agent.
  hover(list, list.rowNamed("conversation-row-0"));
  ASSERT_TRUE(actions->button()->isVisible());
  QTest::mouseClick(actions->button(), Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return server.isArchived("dev", "c1"); }));

  // A right click opens the row's context menu, once.
  model->sidebar().sceneModeRaw.set("vms");
  vs.pump();
  const int vmRow = list.rowNamed("home-row-vm-dev");
  ASSERT_GE(vmRow, 0);
  hover(list, vmRow);
  EXPECT_EQ(actions->button()->objectName(), "home-vm-swipe-delete-dev");
  const QPoint centre = list.visualRect(list.model()->index(vmRow, 0)).center();
  QContextMenuEvent rightClick(QContextMenuEvent::Mouse, centre, list.viewport()->mapToGlobal(centre));
  QApplication::sendEvent(list.viewport(), &rightClick);
  QMenu* menu = view.presentedContextMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(menu->actions().isEmpty());
  EXPECT_NE(menu->findChild<QAction*>(), nullptr);
  int shown = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) shown += qobject_cast<QMenu*>(top) && top->isVisible();
  EXPECT_EQ(shown, 1);
  menu->close();
}

TEST_F(HomeFeedSidebarRowActionsTest, RowsWithoutAnActionShowNoButton) {
  auto model = loadedModel();
  HomeFeedSidebarView view(*model);
  showLoaded(*model, view);
  // A draft that has no agent URL offers nothing; nor does a row that is not an item.
  RecentConversation draft;
  draft.vmName = "dev";
  draft.conversationID = "d1";
  draft.isDraft = true;
  SidebarListContent content;
  SidebarRow row;
  row.kind = SidebarRow::Kind::vmChat;
  row.conversation = draft;
  content.rows.push_back(row);
  SidebarRow header;
  header.kind = SidebarRow::Kind::tagHeader;
  header.text = "backend";
  content.rows.push_back(header);
  view.list()->setContent(content);
  for (int i = 0; i < 2; ++i) {
    view.rowActions()->hoverRow(i);
    EXPECT_FALSE(view.rowActions()->button()->isVisible());
  }
}

// From a wide sidebar down to a narrow one, the row under the pointer lays its texts and marks (the age above all)
// out before the action button, so nothing it draws lies under the button; without the button it takes its whole
// width again.
TEST_F(HomeFeedSidebarRowActionsTest, TheHoveredRowKeepsItsTextsClearOfTheButton) {
  server.addConversation("dev", {"c1", feedtest::kFeedWireDate, std::string("fix-the-build-and-the-release-notes")});
  auto model = loadedModel();
  HomeFeedSidebarView view(*model);
  showLoaded(*model, view);
  auto& list = *view.list();
  auto* actions = view.rowActions();
  for (const int width : {480, 320, 240, 200}) {
    SCOPED_TRACE(width);
    view.resize(width, 480);
    vs.pump();
    QApplication::processEvents();
    const int row = list.rowNamed("conversation-row-0");
    ASSERT_GE(row, 0);
    hover(list, row);
    ASSERT_TRUE(actions->button()->isVisible());
    const QRect button = actions->button()->geometry();
    const QRect rect = list.visualRect(list.model()->index(row, 0));
    EXPECT_TRUE(rect.contains(button));
    FeedRowStyle style;
    style.palette = list.palette();
    FeedRow feedRow;
    feedRow.item = *list.listModel().itemAt(row);
    const auto kind = SidebarRow::Kind::feedItem;
    const FeedRowLayout layout =
        FeedRowPainter::layout(feedRow, list.delegate().contentBounds(row, kind, QRectF(rect)), style);
    ASSERT_FALSE(layout.elements.empty());
    for (const auto& element : layout.elements) {
      EXPECT_LT(element.rect.right(), button.left()) << element.identifier << " " << element.text;
    }
    EXPECT_FALSE(testsupport::saveScreen(view, QStringLiteral("sidebar-row-hover-action-%1").arg(width))
                     .isEmpty());
    actions->hoverRow(-1);
    EXPECT_EQ(list.delegate().contentBounds(row, kind, QRectF(rect)), QRectF(rect));
  }
}

}  // namespace

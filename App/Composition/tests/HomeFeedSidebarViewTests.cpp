// The sidebar column over a real feed model: loading placeholder, rows from the loaded feed, the search field and
// the filter button driving the model, clicks opening targets, and the draft confirmation.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "App/HomeFeed/HomeFeedSidebarHeader.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "HomeFeedServerSupport.h"
#include "HomeFeedSidebarScreens.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

class HomeFeedSidebarViewTest : public feedtest::HomeFeedFixture {};

TEST_F(HomeFeedSidebarViewTest, ShowsTheFeedSearchesAndOpensRows) {
  sidebartest::useFusion();
  signIn({"a"}, "a");
  server.addVM("dev", tokenOf("a"), {"backend"});
  server.addVM("web", tokenOf("a"));
  server.addConversation("dev", {"c1", feedtest::kFeedWireDate, std::string("fix-the-build")});
  auto model = makeModel("a");
  model->sidebar().sceneModeRaw.set("vms");
  HomeFeedSidebarView view(*model);
  view.resize(300, 480);
  view.show();
  vs.pump();
  EXPECT_TRUE(view.showsLoadingPlaceholder());

  run(model->reload());
  vs.pump();
  EXPECT_FALSE(view.showsLoadingPlaceholder());
  EXPECT_EQ(view.header()->title()->text(), "VMs");
  EXPECT_GE(view.list()->rowNamed("home-row-vm-dev"), 0);
  EXPECT_FALSE(testsupport::saveScreen(view, "home-sidebar-vms").isEmpty());

  // The search button opens the field; typing reaches the model and the debounce.
  view.header()->searchButton()->click();
  vs.pump();
  EXPECT_TRUE(view.header()->searchCapsule()->isVisibleTo(&view));
  EXPECT_EQ(view.header()->leadingPadding(), 9);
  view.header()->searchField()->setText("dev");
  Q_EMIT view.header()->searchField()->textEdited("dev");
  EXPECT_EQ(model->sidebar().searchQuery.peek(), "dev");
  vs.advance(0.12);
  EXPECT_EQ(model->sidebar().debouncedSearchQuery.peek(), "dev");
  vs.pump();
  EXPECT_FALSE(testsupport::saveScreen(view, "home-sidebar-search").isEmpty());

  // A filter tints the button; clicking a row opens its target.
  model->sidebar().sortOrder.set(FeedSortOrder::alphabetical);
  vs.pump();
  EXPECT_TRUE(view.header()->filterButton()->active());
  const int row = view.list()->rowNamed("home-row-vm-dev");
  ASSERT_GE(row, 0);
  view.list()->activateRow(row, Qt::NoModifier);
  EXPECT_EQ(model->lastSidebarClickLine(), "sidebar click vm=dev place=current");
  vs.pump();
  EXPECT_EQ(model->lastSwitchLine().rfind("open conv=- push", 0), 0u) << model->lastSwitchLine();

  // Escape closes the search again.
  model->clearSearch();
  vs.pump();
  EXPECT_FALSE(view.header()->searchCapsule()->isVisibleTo(&view));
  EXPECT_EQ(view.header()->leadingPadding(), 15);

  // A draft pending deletion raises the confirmation; "Cancel" clears it without deleting.
  RecentConversation draft;
  draft.conversationID = "d1";
  draft.vmName = "dev";
  draft.isDraft = true;
  model->actions().draftPendingDelete.set(draft);
  vs.pump();
  ASSERT_NE(view.presentedAlert(), nullptr);
  EXPECT_EQ(view.presentedAlert()->text(), "Delete Draft?");
  for (auto* b : view.presentedAlert()->buttons()) {
    if (b->text() == "Cancel") b->click();
  }
  EXPECT_FALSE(model->actions().draftPendingDelete.peek().has_value());
  vs.pump();
}

}  // namespace

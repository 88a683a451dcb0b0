// The sidebar's inline rename: while the feed renames a conversation, the rename field stands over the title of that
// conversation's row, focused, and survives the list being refreshed under it; Return renames through the loopback
// agent and Escape cancels, and either way the field goes.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include "App/HomeFeed/HomeFeedRename.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "HomeFeedServerSupport.h"
#include "HomeFeedSidebarScreens.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

// The list row that shows the conversation, or -1.
int sidebarRenameRowOf(HomeFeedSidebarListView& list, const std::string& conversationID) {
  auto& model = list.listModel();
  for (int row = 0; row < model.rowCount(); ++row) {
    const auto* conv = HomeFeedSidebarDelegate::conversationOf(*model.rowAt(row), model.itemAt(row));
    if (conv && conv->conversationID == conversationID) return row;
  }
  return -1;
}

class HomeFeedSidebarRenameTest : public feedtest::HomeFeedFixture {
 protected:
  std::optional<RecentConversation> conversation(const std::string& id) const {
    return feedtest::feedConversation(*model, id);
  }

  // Drops the fields that went (they are deleted later).
  void flushDeletes() {
    vs.pump();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::unique_ptr<HomeFeedModel> model;
};

TEST_F(HomeFeedSidebarRenameTest, FieldStandsOverTheTitleCommitsAndCancels) {
  sidebartest::useFusion();
  server.addVM("dev", tokenOf("a"));
  server.addConversation("dev", {"c1", "2026-01-02T03:04:05Z", std::string("Old title")});
  server.addConversation("dev", {"c2", "2026-01-02T02:00:00Z", std::string("Other work")});
  const std::string path1 = "/vm/dev/api/conversation/c1/rename";
  const std::string path2 = "/vm/dev/api/conversation/c2/rename";
  for (const auto& path : {path1, path2}) {
    server.onRequest("POST", path,
                     [](const testsupport::RecordedRequest&) { return testsupport::HttpReply::json(200, "{}"); });
  }
  signIn({"a"}, "a");
  model = makeModel("a");
  model->environment().followStreams = false;
  model->sidebar().sceneModeRaw.set("conversations");
  run(model->reload());
  const auto c1 = conversation("c1");
  const auto c2 = conversation("c2");
  ASSERT_TRUE(c1 && c2);

  HomeFeedSidebarView view(*model);
  view.resize(300, 360);
  view.show();
  QApplication::setActiveWindow(&view);
  vs.pump();
  auto* list = view.list();
  ASSERT_GE(sidebarRenameRowOf(*list, "c1"), 0);
  EXPECT_EQ(list->findChild<InlineRenameField*>(), nullptr);

  // Renaming starts: the field appears on c1's row with its title, over the title's place, focused.
  model->beginRename(*c1);
  vs.pump();
  QPointer<InlineRenameField> field = list->viewport()->findChild<InlineRenameField*>(QStringLiteral("home-rename-field"));
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->isVisible());
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->text(), "Old title");
  const auto placeOf = [&](const std::string& id) {
    const int row = sidebarRenameRowOf(*list, id);
    return list->visualRect(list->listModel().index(row));
  };
  const int row1 = sidebarRenameRowOf(*list, "c1");
  const QRect title = list->delegate().titleRect(*list->listModel().rowAt(row1), list->listModel().itemAt(row1),
                                                 placeOf("c1"), list->palette());
  ASSERT_FALSE(title.isEmpty());
  EXPECT_TRUE(field->geometry().contains(title.center()));
  EXPECT_GE(field->geometry().right(), title.right());
  EXPECT_TRUE(placeOf("c1").contains(field->geometry())) << "the field stays inside its row";
  EXPECT_FALSE(placeOf("c2").intersects(field->geometry())) << "the field covers no other row";
  // Under the field the row draws no title of its own: the list's painting there (without the field) is plain.
  QImage under(list->viewport()->size(), QImage::Format_ARGB32);
  under.fill(Qt::transparent);
  list->viewport()->render(&under, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  const QRect beneath = title & under.rect();
  ASSERT_FALSE(beneath.isEmpty());
  int marked = 0;
  for (int y = beneath.top(); y <= beneath.bottom(); ++y) {
    for (int x = beneath.left(); x <= beneath.right(); ++x) marked += under.pixel(x, y) != under.pixel(beneath.topLeft());
  }
  EXPECT_EQ(marked, 0);

  // Typing edits the feed's rename text; the list being refreshed meanwhile keeps the same field, its text and
  // focus, and commits nothing.
  field->selectAll();
  QTest::keyClicks(field, "New title");
  EXPECT_EQ(model->actions().renameText.peek(), "New title");
  run(model->reload());
  vs.pump();
  EXPECT_EQ(list->viewport()->findChild<InlineRenameField*>(), field.data());
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->text(), "New title");
  EXPECT_TRUE(model->isRenaming(*c1));
  EXPECT_TRUE(server.requestsFor("POST", path1).empty());
  EXPECT_TRUE(placeOf("c1").contains(field->geometry()));
  EXPECT_FALSE(testsupport::saveScreen(view, QStringLiteral("home-sidebar-rename")).isEmpty());

  // Return renames once through the agent, and the field goes.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_FALSE(model->isRenaming(*c1));
  ASSERT_TRUE(settle([&] { return server.requestsFor("POST", path1).size() == 1; }));
  vs.runUntilIdle();
  flushDeletes();
  const auto requests = server.requestsFor("POST", path1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests.front().body.find("New title"), std::string::npos);
  EXPECT_TRUE(field.isNull());
  EXPECT_EQ(list->findChild<InlineRenameField*>(), nullptr);

  // A double click on another row renames that one; Escape cancels: no request, the field goes, the title is drawn
  // again.
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, placeOf("c2").center());
  vs.pump();
  EXPECT_TRUE(model->isRenaming(*c2));
  field = list->viewport()->findChild<InlineRenameField*>(QStringLiteral("home-rename-field"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "Other work");
  EXPECT_TRUE(placeOf("c2").contains(field->geometry()));
  EXPECT_TRUE(field->hasFocus());
  QTest::keyClicks(field, " draft");
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(model->isRenaming(*c2));
  vs.runUntilIdle();
  flushDeletes();
  EXPECT_TRUE(field.isNull());
  EXPECT_TRUE(server.requestsFor("POST", path2).empty());
  EXPECT_TRUE(list->delegate().titleEditingID.empty());
}

}  // namespace

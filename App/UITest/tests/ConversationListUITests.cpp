// The conversation list sheet in fixture mode, in a test host until the VM screen opens it: the fixture account's
// cached conversations of a VM, staged into every row state (open, draft, archived, working, unread, tagged, a later
// generation, background activity), pictures of the sheet with a hovered row and of its empty state with the error
// banner, in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "App/Conversation/ConversationList.h"
#include "App/Conversation/Views/ConversationListView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AccountServices.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/UITest/UITestDriver.h"
#include "DrevanKit/DrevanClient.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::ConversationListModel;
using orvek::ConversationSummary;

class ConversationListUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// Every row state the list draws, on the fixture's own conversations (their ids, slugs and dates).
std::vector<ConversationSummary> staged(std::vector<ConversationSummary> rows) {
  const std::vector<std::function<void(ConversationSummary&)>> states = {
      [](auto& c) { c.snippet = "Open behind the sheet: the list marks it with a check."; },
      [](auto& c) {
        c.unread = true;
        c.tagsJSON = R"(["ui","release"])";
        c.currentGeneration = 3;
      },
      [](auto& c) {
        c.working = true;
        c.activity = {2, 1};
        c.snippet = "Running the test suite on the new build.";
      },
      [](auto& c) {
        c.isDraft = true;
        c.slug.reset();
        c.draftText = "Look at the flaky upload test and find out why it only fails when the cache is cold and "
                      "the machine is loaded";
      },
      [](auto& c) {
        c.archived = true;
        c.unread = true;
        c.tagsJSON = R"(["pin"])";
      },
      [](auto& c) {
        c.turnInterrupted = true;
        c.unread = true;
        c.slug = "a-conversation-with-a-rather-long-name-that-does-not-fit-on-one-line-of-the-sheet";
      },
  };
  // Fewer conversations than states: the last ones are copies under ids of their own.
  for (std::size_t i = rows.size(); i < states.size() && !rows.empty(); ++i) {
    auto copy = rows.back();
    copy.conversationID += "-" + std::to_string(i);
    copy.slug.reset();
    rows.push_back(copy);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& c = rows[i];
    const auto slug = c.slug;
    c = ConversationSummary{c.conversationID, slug, c.createdAt, c.updatedAt};
    c.currentGeneration = 1;
    if (!c.slug || c.slug->empty()) c.slug = "conversation-" + std::to_string(i + 1);
    if (i < states.size()) states[i](c);
  }
  return rows;
}

TEST_F(ConversationListUITest, RowsInEveryStateAndTheEmptyState) {
  orvek::uitest::UITestDriver app;
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  auto* sessions = orvek::uitest::appServices().accounts.sessions;
  ASSERT_TRUE(sessions && !sessions->sessions().empty());
  const orvek::AccountServices account = sessions->sessions().begin()->second;
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();

  std::optional<std::vector<ConversationSummary>> cached;
  std::optional<std::optional<DrevanWire::VMListItem>> vmRow;
  auto read = platform::TaskHandle<void>::start([&]() -> QCoro::Task<void> {
    vmRow = co_await account.syncEngine->client()->vm(vm);
    cached = co_await account.syncEngine->conversationSummaries(vm, ConversationListModel::kLimit);
  });
  ASSERT_TRUE(app.waitUntil([&] { return cached.has_value(); }));
  ASSERT_GE(cached->size(), 2u);

  // The rows are staged by hand; the model has no cache of its own here, so nothing reloads over them.
  ConversationListModel::Inputs in;
  in.clock = &orvek::uitest::appServices().scheduler();
  in.vmName = vm;
  in.drevanURL = vmRow && *vmRow ? (*vmRow)->drevanURL : std::nullopt;
  if (!in.drevanURL) in.drevanURL = "https://" + vm + ".fixture.invalid/drevan";
  in.api = account.api;
  auto rows = staged(*cached);
  in.activeConversationID = rows.front().conversationID;
  auto model = std::make_shared<ConversationListModel>(std::move(in));
  model->conversations.set(rows);
  model->loaded.set(true);

  QWidget host;
  host.resize(720, 900);
  host.show();
  auto* sheet = new orvek::ConversationListView(model, &host);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->resize(560, 860);
  sheet->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  app.settle();
  ASSERT_EQ(sheet->rows().size(), rows.size());

  // The second row hovered: its Tags, Rename and Archive buttons show. A change of scheme draws the rows again, so
  // each picture hovers it anew.
  const auto hover = [&] {
    app.settle();
    auto* row = sheet->rows()[1];
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), row->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(row, &enter);
    app.settle();
    return row;
  };
  auto* hovered = hover();
  ASSERT_EQ(sheet->rows()[1], hovered);
  auto* archive =
      hovered->findChild<QToolButton*>(QString::fromStdString("conversation-list-archive-" + rows[1].conversationID));
  ASSERT_TRUE(archive) << rows[1].conversationID << " " << (rows[1].isDraft ? "draft" : "")
                       << (rows[1].archived ? "archived" : "");
  EXPECT_TRUE(archive->isVisible());
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(sheet, "conversation-list", [&] { hover(); }));

  // Nothing listed, an error from the last refresh.
  model->conversations.set({});
  model->error.set("Couldn't load conversations: The request timed out.");
  app.settle();
  EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("conversation-list-empty"))->isVisible());
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(sheet, "conversation-list-empty"));
  sheet->close();
}

}  // namespace

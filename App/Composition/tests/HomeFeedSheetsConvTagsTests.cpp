// The home feed's conversation tags sheet against the loopback service and agent: the row menu's tag action shows
// the sheet with the conversation's title (or "Untitled") and its tags once each, the feed's other conversations'
// tags as suggestions; a save reaches the agent and reloads the feed; a refused save shows the message in the sheet
// without a reload; closing the sheet clears the request and clearing the request closes the sheet.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>


#include "App/Conversation/ConversationTagsSheet.h"
#include "App/Conversation/Views/ConversationTagsSheetView.h"
#include "App/HomeFeed/FeedMenus.h"
#include "App/HomeFeed/HomeFeedSheetsConvTags.h"
#include "HomeFeedServerSupport.h"
#include "App/Look/LineField.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "TestSupport/ScreenPictures.h"

using namespace orvek;

namespace {

// Drives the sheet through the real feed model and a real widget. The fixture fills one VM with
// three conversations and loads the feed once; each test then installs the presenter over a host
// widget before it raises a request. That request is the model's convEditingTags, which the tests
// read beside the visible top-level widget so that both stay in step. Model and presenter run on
// the virtual clock, so a step's effect is looked at after runUntilIdle or settle.
class HomeFeedConvTagsSheet : public feedtest::HomeFeedFixture {
 protected:
  // One VM "dev" with the conversation "c1" (no title, tags that repeat once normalised) and two others.
  std::unique_ptr<HomeFeedModel> loadedModel() {
    server.addVM("dev", tokenOf("a"));
    // The dates fall by one day from c1 to c3, the order in which the suggestion corpus is
    // expected.
    server.addConversation("dev", {"c1", "2026-01-03T03:04:05Z", std::nullopt, false, R"(["Bug"," #bug","UI"])"});
    server.addConversation("dev", {"c2", "2026-01-02T03:04:05Z", std::string("Second"), false, R"(["deploy","bug"])"});
    // An empty tags string leaves the field out of the agent's JSON, which covers a row without
    // tags.
    server.addConversation("dev", {"c3", "2026-01-01T03:04:05Z", std::string("Third"), false, ""});
    // Signs in "a" and loads the feed once, so the VM and its conversations must already be on the
    // server.
    auto model = reloadedModel();
    return model;
  }

  // Runs the row menu's "Tags…" item of a conversation and lets the presenter show the sheet.
  ConversationTagsSheetView* openFromMenu(HomeFeedModel& model, const std::string& id) {
    const auto conversation = feedtest::feedConversation(model, id);
    // ASSERT_TRUE cannot be used in a function that returns a value, hence the check and the
    // separate early return.
    EXPECT_TRUE(conversation.has_value());
    if (!conversation) return nullptr;
    // Runs the item exactly as the menu offers it. If the menu had no tag action, nothing would
    // run and the caller would get whatever sheet is already visible, or null.
    for (const auto& item : conversationContextMenu(*conversation, model.loading().allVMs.peek())) {
      if (item.action == FeedMenuAction::editConversationTags) model.runConversationMenuItem(*conversation, item);
    }
    vs.runUntilIdle();
    return feedtest::shownTopLevel<ConversationTagsSheetView>();
  }

  void scriptTagsReply(int status) {
    // The status is captured by value because the handler outlives this call. It leaves the
    // server's stored c1 alone, so a new listing from the agent would still carry the old tags.
    server.onRequest("POST", "/vm/dev/api/conversation/c1/tags", [status](const testsupport::RecordedRequest&) {
      if (status != 200) return testsupport::HttpReply::json(status, R"({"error":"refused"})");
      return testsupport::HttpReply::json(
          200, feedtest::agentConversationJSON({"c1", "2026-01-03T03:04:05Z", std::nullopt, false, R"(["bug","ui","api"])"}));
    });
  }

  // Adds "api" by typing and saves with the Save button.
  void addAndSave(ConversationTagsSheetView* sheet) {
    QTest::keyClicks(sheet->findChild<orvek::LineField*>("conversation-tag-field"), QStringLiteral("api"));
    vs.runUntilIdle();
    // Return turns the typed text into a tag: for c1, "bug", "ui" becomes "bug", "ui", "api".
    QTest::keyClick(sheet->findChild<orvek::LineField*>("conversation-tag-field"), Qt::Key_Return);
    vs.runUntilIdle();
    auto* save = sheet->findChild<QPushButton*>("conversation-tags-save");
    ASSERT_TRUE(save && save->isEnabled());
    // The click only starts the save. The clock is not run here, so callers must settle on the
    // outcome they expect.
    save->click();
  }
};

}  // namespace

TEST_F(HomeFeedConvTagsSheet, TheMenusTagActionShowsTheSheetForTheConversation) {
  auto model = loadedModel();
  QWidget host;
  presentConversationTagsSheet(*model, &host);
  auto* sheet = openFromMenu(*model, "c1");
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(model->actions().convEditingTags.peek().has_value());
  EXPECT_EQ(model->actions().convEditingTags.peek()->conversation.conversationID, "c1");
  EXPECT_GE(sheet->minimumWidth(), 460);
  EXPECT_EQ(sheet->width(), 480);
  const auto& m = sheet->model();
  EXPECT_EQ(m.title, "Untitled");
  // "Bug" and " #bug" both normalise to "bug" and the second is dropped, then "UI" becomes "ui";
  // first-seen order is kept.
  EXPECT_EQ(m.initialTags, (std::vector<std::string>{"bug", "ui"}));
  const ConversationTagSuggestions::Corpus corpus = {{"Bug", " #bug", "UI"}, {"deploy", "bug"}, {}};
  EXPECT_EQ(m.corpus, corpus) << "every conversation row of the feed, raw, in feed order";
  EXPECT_EQ(sheet->findChild<QLabel*>("conversation-tags-title")->text(), QStringLiteral("Untitled"));
  // "deploy" comes from c2 and is not on c1, so it is offered as an option.
  EXPECT_NE(sheet->findChild<QAbstractButton*>("conversation-tag-option-deploy"), nullptr);
  testsupport::savePicture(*sheet, QStringLiteral("home-sheet-conversation-tags"));

  // A titled conversation keeps its title.
  sheet->reject();
  vs.runUntilIdle();
  EXPECT_FALSE(model->actions().convEditingTags.peek().has_value()) << "closing lowers the request";
  // The presenter was installed once and must also serve a later request.
  auto* second = openFromMenu(*model, "c2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->model().title, "Second");
}

TEST_F(HomeFeedConvTagsSheet, SavingReachesTheAgentReloadsAndCloses) {
  auto model = loadedModel();
  scriptTagsReply(200);
  QWidget host;
  presentConversationTagsSheet(*model, &host);
  auto* sheet = openFromMenu(*model, "c1");
  ASSERT_NE(sheet, nullptr);
  // Read after the sheet is open, so that only a reload caused by the save can raise it.
  const auto generation = model->loading().cacheReloadGate.peek().generation;
  addAndSave(sheet);
  ASSERT_TRUE(settle([&] { return !model->actions().convEditingTags.peek().has_value(); }));
  vs.runUntilIdle();
  const auto requests = server.requestsFor("POST", "/vm/dev/api/conversation/c1/tags");
  ASSERT_EQ(requests.size(), 1u);
  // The request carries the whole normalised list, not just the added tag.
  EXPECT_NE(requests[0].body.find(R"("tags":["bug","ui","api"])"), std::string::npos) << requests[0].body;
  EXPECT_GT(model->loading().cacheReloadGate.peek().generation, generation);
  const auto conversation = feedtest::feedConversation(*model, "c1");
  ASSERT_TRUE(conversation);
  EXPECT_EQ(conversation->parsedTags, (std::vector<std::string>{"bug", "ui", "api"}));
  EXPECT_EQ(feedtest::shownTopLevel<ConversationTagsSheetView>(), nullptr);
}

TEST_F(HomeFeedConvTagsSheet, ARefusedSaveShowsTheMessageInTheSheetWithoutAReload) {
  auto model = loadedModel();
  scriptTagsReply(500);
  QWidget host;
  presentConversationTagsSheet(*model, &host);
  auto* sheet = openFromMenu(*model, "c1");
  ASSERT_NE(sheet, nullptr);
  const auto generation = model->loading().cacheReloadGate.peek().generation;
  addAndSave(sheet);
  auto* error = sheet->findChild<QLabel*>("conversation-tags-error");
  // The label exists from the start and is only revealed by the failure, so its visibility marks
  // the arrival of the reply.
  ASSERT_TRUE(settle([&] { return error->isVisibleTo(sheet); }));
  EXPECT_TRUE(error->text().startsWith(QStringLiteral("Couldn't update tags: "))) << error->text().toStdString();
  // Text longer than the prefix means that a reason follows it.
  EXPECT_GT(error->text().size(), QStringLiteral("Couldn't update tags: ").size());
  EXPECT_EQ(model->loading().cacheReloadGate.peek().generation, generation);
  EXPECT_TRUE(model->actions().convEditingTags.peek().has_value());
  EXPECT_TRUE(sheet->isVisible());
  // Save must be usable again so that the user can retry with the same edits.
  EXPECT_TRUE(sheet->findChild<QPushButton*>("conversation-tags-save")->isEnabled());
  testsupport::savePicture(*sheet, QStringLiteral("home-sheet-conversation-tags-error"));
  const auto conversation = feedtest::feedConversation(*model, "c1");
  ASSERT_TRUE(conversation);
  // The feed keeps the raw tags, so neither the edit nor its normalised form leaks into the row
  // before the agent accepts it.
  EXPECT_EQ(conversation->parsedTags, (std::vector<std::string>{"Bug", " #bug", "UI"}));
}

TEST_F(HomeFeedConvTagsSheet, ClearingTheRequestClosesTheSheetAndEscapeClearsIt) {
  auto model = loadedModel();
  QWidget host;
  presentConversationTagsSheet(*model, &host);
  ASSERT_NE(openFromMenu(*model, "c1"), nullptr);
  // Clears the request from the model's side without touching the widget; the presenter has to
  // notice and close the sheet.
  model->actions().convEditingTags.setAlways(std::nullopt);
  vs.runUntilIdle();
  EXPECT_EQ(feedtest::shownTopLevel<ConversationTagsSheetView>(), nullptr);

  auto* sheet = openFromMenu(*model, "c2");
  ASSERT_NE(sheet, nullptr);
  // The key goes to the text field, where the user would be typing, so Escape has to work from
  // there too.
  QTest::keyClick(sheet->findChild<orvek::LineField*>("conversation-tag-field"), Qt::Key_Escape);
  vs.runUntilIdle();
  EXPECT_EQ(feedtest::shownTopLevel<ConversationTagsSheetView>(), nullptr);
  EXPECT_FALSE(model->actions().convEditingTags.peek().has_value());
  EXPECT_TRUE(server.requestsFor("POST", "/vm/dev/api/conversation/c2/tags").empty());

  // Asking for another conversation while one sheet is open replaces it and keeps the new request.
  ASSERT_NE(openFromMenu(*model, "c1"), nullptr);
  auto* replaced = openFromMenu(*model, "c2");
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->model().title, "Second");
  ASSERT_TRUE(model->actions().convEditingTags.peek().has_value());
  // Closing a sheet normally clears the request. When c1's sheet gives way to c2's, that clearing
  // must not wipe the request for c2.
  EXPECT_EQ(model->actions().convEditingTags.peek()->conversation.conversationID, "c2");
}

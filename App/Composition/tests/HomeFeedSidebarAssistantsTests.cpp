// The sidebar's assistant cards, the voice start and its screen, and the account menu button in the sidebar
// header, as real widgets on the offscreen platform over a feed of signed-in accounts on the loopback service.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include "App/Account/AccountViews.h"
#include "App/Account/AssistantCard.h"
#include "App/Subscriptions/StoreKitManager.h"
#include "App/HomeFeed/HomeFeedAccountMenu.h"
#include "App/HomeFeed/HomeFeedAccountMenuButton.h"
#include "App/HomeFeed/HomeFeedSidebarAssistants.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/SignIn/AuthManager.h"
#include "HomeFeedServerSupport.h"
#include "HomeFeedSidebarScreens.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

// Builds a pinned conversation with just the fields these tests need; the rest keep their
// defaults. The id matters most: a card's object name ends in it, so "asst-a" is later looked up
// as "home-assistant-asst-a".
RecentConversation assistantsConv(const std::string& vm, const std::string& id, const std::string& title) {
  RecentConversation c;
  c.vmName = vm;
  c.conversationID = id;
  c.title = title;
  c.snippet = "Morning! Three builds finished overnight; one needs a look.";
  return c;
}

// Each test signs accounts in through loadedModel, changes the feed's state directly or through a
// click, settles, and then compares the model's computed values with what the widgets show.
// Reading widgets without settling first would show them as they were before the change.
class HomeFeedSidebarAssistantsTest : public feedtest::HomeFeedFixture {
 protected:
  // Runs before each test body, so the style is in place before the first widget is built,
  // measured or pictured.
  void SetUp() override { sidebartest::useFusion(); }

  // The VM is registered before the model loads, so that the load finds it. It belongs to the
  // first account alone: with {"a", "b"}, b is signed in but has no VM. The list must not be
  // empty, because front() is read unconditionally.
  std::unique_ptr<HomeFeedModel> loadedModel(const std::vector<std::string>& accounts, bool viewAll) {
    server.addVM("dev", tokenOf(accounts.front()));
    auto model = reloadedModel(accounts, viewAll);
    return model;
  }

  // Reads the cards' object names in display order. A hidden section yields an empty list even if
  // it still holds cards, so callers can treat "empty" as "no cards on show". isHidden() looks at
  // the section's own flag and does not depend on the window being shown.
  static std::vector<std::string> cardNames(HomeFeedSidebarView& view) {
    std::vector<std::string> names;
    if (view.assistants()->isHidden()) return names;
    for (auto* card : view.assistants()->cards()) names.push_back(card->objectName().toStdString());
    return names;
  }

  // With accounts that are not shown together the voice button opens the screen at once for the window's account;
  // closing the screen ends the voice start.
  void expectVoiceStartsAtOnce(const std::vector<std::string>& accounts, const QString& picture) {
    auto model = loadedModel(accounts, false);
    std::optional<std::vector<MenuNode>> picker;
    // The callback only records the rows, so an empty optional after startVoice() proves that no
    // account was asked for. It captures a local by reference, which holds because the model does
    // not outlive this function.
    model->actions().presentAccountPicker = [&](std::vector<MenuNode> rows) { picker = std::move(rows); };
    HomeFeedSidebarView view(*model);
    view.resize(320, 520);
    view.show();
    model->startVoice();
    EXPECT_FALSE(picker.has_value());
    // Checked before anything settles: the account is chosen within startVoice() itself, while the
    // screen appears only after settling.
    EXPECT_EQ(model->actions().voiceAccountID.peek(), std::optional<std::string>("a"));
    settleWidgets();
    auto values = model->voiceScreen();
    ASSERT_TRUE(values);
    EXPECT_FALSE(values->accountUnavailable);
    // The one VM is the "dev" that loadedModel gave to the first account.
    EXPECT_EQ(values->vms.size(), 1u);
    ASSERT_NE(view.voiceScreen(), nullptr);
    EXPECT_EQ(view.voiceScreen()->objectName(), "home-voice-screen");
    EXPECT_TRUE(view.voiceScreen()->isVisible());
    // An empty name skips the picture.
    if (!picture.isEmpty()) {
      EXPECT_FALSE(testsupport::saveScreen(*view.voiceScreen(), picture).isEmpty());
    }
    // Closes the dialog from the view's side, and the request in the model must follow: both the
    // provider and the account id are cleared, and the view lets go of its screen.
    view.voiceScreen()->reject();
    settleWidgets();
    EXPECT_FALSE(model->actions().voiceProvider.peek().has_value());
    EXPECT_FALSE(model->actions().voiceAccountID.peek().has_value());
    EXPECT_EQ(view.voiceScreen(), nullptr);
  }

  // Model work and Qt events can each trigger the other, so the queue is run, the posted events
  // are delivered, and the queue is run again for whatever those events scheduled.
  void settleWidgets() {
    vs.runUntilIdle();
    QCoreApplication::sendPostedEvents();
    vs.runUntilIdle();
  }
};

TEST_F(HomeFeedSidebarAssistantsTest, CardsShowWithoutSearchTextAndNameTheirAccountOnlyWhenSeveral) {
  auto model = loadedModel({"a", "b"}, true);
  HomeFeedSidebarView view(*model);
  view.resize(320, 520);
  view.show();

  model->loading().assistants.set({AssistantPin{"a", assistantsConv("dev", "asst-a", "Assistant")}});
  settleWidgets();
  EXPECT_EQ(cardNames(view), (std::vector<std::string>{"home-assistant-asst-a"}));
  auto cards = model->assistantCards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].accountLabel, std::nullopt);  // a single pin names no account, even with several accounts

  // Three pins cover the label's cases: with several pins, a and b get a label, while "gone"
  // matches no signed-in account and keeps its card without one.
  model->loading().assistants.set({AssistantPin{"a", assistantsConv("dev", "asst-a", "Assistant")},
                                   AssistantPin{"b", assistantsConv("dev", "asst-b", "Assistant")},
                                   AssistantPin{"gone", assistantsConv("dev", "asst-gone", "Assistant")}});
  settleWidgets();
  EXPECT_EQ(cardNames(view), (std::vector<std::string>{"home-assistant-asst-a", "home-assistant-asst-b",
                                                       "home-assistant-asst-gone"}));
  cards = model->assistantCards();
  ASSERT_EQ(cards.size(), 3u);
  ASSERT_TRUE(cards[0].accountLabel);
  EXPECT_NE(cards[0].accountLabel->find('a'), std::string::npos);
  EXPECT_TRUE(cards[1].accountLabel.has_value());
  EXPECT_EQ(cards[2].accountLabel, std::nullopt);  // its account signed out
  EXPECT_EQ(view.assistants()->cards()[0]->accessibleDescription(), "Opens your Assistant");
  EXPECT_FALSE(testsupport::saveScreen(view, "sidebar-assistant-cards").isEmpty());

  // Search text hides the cards (blank text does not); clearing it shows them again.
  const std::vector<std::pair<std::string, bool>> searches = {{"   ", true}, {"build", false}, {"", true}};
  // The order counts: the blank text is tried while the cards are showing, and the empty text
  // comes right after "build" has hidden them, so the last step proves that they come back.
  for (const auto& [text, shown] : searches) {
    SCOPED_TRACE(text);
    model->sidebar().searchQuery.set(text);
    settleWidgets();
    EXPECT_EQ(!cardNames(view).empty(), shown);
  }
}

TEST_F(HomeFeedSidebarAssistantsTest, ACardOpensItsConversationAndIsTintedWhileOpened) {
  auto model = loadedModel({"a"}, false);
  HomeFeedSidebarView view(*model);
  view.resize(320, 520);
  view.show();
  model->loading().assistants.set({AssistantPin{"a", assistantsConv("dev", "asst-a", "Assistant")}});
  settleWidgets();
  ASSERT_EQ(view.assistants()->cards().size(), 1u);
  EXPECT_FALSE(model->assistantCards()[0].current);

  // With a single pin the search can find just one card, so the first match is the right one.
  auto* card = view.assistants()->findChild<AssistantCard*>();
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card, Qt::LeftButton);
  // The click's effect arrives through queued work, so the test waits for the opened target
  // instead of reading it at once.
  ASSERT_TRUE(settle([&] { return model->routing().openedVMBox.value.peek().has_value(); }));
  EXPECT_EQ(model->routing().openedVMBox.value.peek()->conversationID, std::optional<std::string>("asst-a"));
  settleWidgets();
  EXPECT_TRUE(model->assistantCards()[0].current);
  EXPECT_FALSE(testsupport::saveScreen(view, "sidebar-assistant-card-opened").isEmpty());

  // The other target is on the same VM, "dev", and differs in its conversation alone. A tint
  // decided by VM name would stay on here.
  OpenedVMTarget other;
  other.vmName = "dev";
  other.conversationID = "elsewhere";
  model->openTarget(other);
  settleWidgets();
  EXPECT_FALSE(model->assistantCards()[0].current);
}

TEST_F(HomeFeedSidebarAssistantsTest, VoiceStartsAtOnceForOneAccountAndClosingEndsIt) {
  expectVoiceStartsAtOnce({"a"}, "sidebar-voice-screen");
}

// Two accounts are signed in but viewAll is false, so the window still stands for "a" and no
// picker is needed.
TEST_F(HomeFeedSidebarAssistantsTest, VoiceStartsAtOnceWithSeveralAccountsNotShownTogether) {
  expectVoiceStartsAtOnce({"a", "b"}, "");
}

TEST_F(HomeFeedSidebarAssistantsTest, VoiceWithSeveralAccountsAsksForOneAndAGoneAccountIsUnavailable) {
  auto model = loadedModel({"a", "b"}, true);
  std::optional<std::vector<MenuNode>> picker;
  model->actions().presentAccountPicker = [&](std::vector<MenuNode> rows) { picker = std::move(rows); };
  model->startVoice();
  ASSERT_TRUE(picker.has_value());
  // Until a row is picked the start is parked as pending and no voice session exists; picking
  // moves it from pendingVoiceProvider to voiceProvider.
  EXPECT_TRUE(model->actions().pendingVoiceProvider.peek().has_value());
  EXPECT_FALSE(model->actions().voiceProvider.peek().has_value());
  const auto* section = std::get_if<MenuNode::Section>(&picker->at(0).value);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->title, "Start Voice with\u2026");
  ASSERT_EQ(section->children.size(), 2u);
  // Rows follow the order of the accounts, so index 1 is "b". Performing the row's action stands
  // in for the user's choice.
  std::get<MenuNode::Action>(section->children[1].value).perform();
  ASSERT_TRUE(settle([&] { return model->actions().voiceProvider.peek().has_value(); }));
  EXPECT_EQ(model->actions().voiceAccountID.peek(), std::optional<std::string>("b"));
  EXPECT_FALSE(model->actions().pendingVoiceProvider.peek().has_value());

  // A session for an account that is no longer signed in shows the unavailable page.
  model->actions().voiceAccountID.set(std::string("gone"));
  // The view is built after the session began, so this also covers a view that must show a screen
  // from state already set.
  HomeFeedSidebarView view(*model);
  view.resize(320, 520);
  view.show();
  settleWidgets();
  ASSERT_NE(view.voiceScreen(), nullptr);
  EXPECT_EQ(view.voiceScreen()->objectName(), "home-voice-account-unavailable");
  EXPECT_FALSE(testsupport::saveScreen(*view.voiceScreen(), "sidebar-voice-unavailable").isEmpty());
}

TEST_F(HomeFeedSidebarAssistantsTest, AccountMenuButtonFollowsTheAccounts) {
  auto model = loadedModel({"a", "b"}, false);
  QWidget bar;
  bar.resize(120, 48);
  // The bar owns the button and is declared after the model, so both widgets are destroyed before
  // the model they refer to. The bar has no layout, which is why the button is placed and sized by
  // hand.
  auto* button = new HomeFeedAccountMenuButton(*model, /*showsLabel=*/false, 34, &bar);
  button->move(40, 2);
  button->resize(button->sizeHint());
  bar.show();
  settleWidgets();
  EXPECT_EQ(button->objectName(), "home-account-menu");
  EXPECT_EQ(button->accessibleName(), "Account menu");
  EXPECT_EQ(button->accessibleDescription(), "");
  // The avatar's class tells the two modes apart: a single picture for one account, a stack once
  // all accounts are shown together.
  EXPECT_NE(qobject_cast<ProfilePicView*>(button->avatar()), nullptr);
  EXPECT_TRUE(button->badge()->isHidden());
  EXPECT_FALSE(testsupport::saveScreen(bar, "account-menu-button").isEmpty());

  // All accounts shown together: the stacked avatars and the longer name.
  auth->viewAllAccounts();
  settleWidgets();
  EXPECT_EQ(button->accessibleName(), "Account menu, All Accounts");
  EXPECT_NE(qobject_cast<AccountStackAvatar*>(button->avatar()), nullptr);
  EXPECT_FALSE(testsupport::saveScreen(bar, "account-menu-button-all").isEmpty());

  // Without a layout nothing resizes the button when its avatar changes, so its size is taken
  // again from the new hint.
  button->resize(button->sizeHint());
  // The service rejects account a's token: the badge and the value say so.
  server.onRequest("POST", "/exec", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(401, R"({"error":"unauthorized"})");
  });
  // Only account a is reported as unauthorized, and one signed-out account is enough to change the
  // button's description.
  AccountSessionStore::authFor(auth, "a").notifyUnauthorized(tokenOf("a"));
  ASSERT_TRUE(settle([&] { return hasSignedOutAccount(*auth); }));
  settleWidgets();
  EXPECT_EQ(button->accessibleDescription(), "An account is signed out");
  // One badge shows: the stacked avatars' own.
  int badges = 0;
  // The search covers all descendants, so a badge inside the avatar is counted as well as one
  // placed on the button itself.
  for (auto* badge : button->findChildren<SignedOutBadge*>()) badges += badge->isVisible() ? 1 : 0;
  EXPECT_EQ(badges, 1);
  EXPECT_EQ(button->badge(), nullptr);
  EXPECT_FALSE(testsupport::saveScreen(bar, "account-menu-button-signed-out").isEmpty());

  // The menu opens with the account menu's entries.
  button->accountMenu()->popup(QPoint(0, 0));
  settleWidgets();
  EXPECT_FALSE(button->accountMenu()->actions().isEmpty());
  // An "&" in an entry is shown as written, not taken for a shortcut mark.
  auto* help = button->accountMenu()->findChild<QAction*>("account-menu-help-feedback");
  ASSERT_NE(help, nullptr);
  // Qt draws "&&" as a single "&", so the user reads "Help & Feedback".
  EXPECT_EQ(help->text(), "Help && Feedback");
  button->accountMenu()->close();
}

// The key's third text moves together with the subscribe entry, from "true" to "false", while the
// first two texts stay the same.
TEST_F(HomeFeedSidebarAssistantsTest, TheSubscribeEntryAndTheMenuKeyFollowTheStore) {
  auto model = loadedModel({"a"}, false);
  // No store yet: the entry shows and the key's third text is "true".
  EXPECT_TRUE(model->accountMenuContent().subscribeBinding.has_value());
  EXPECT_EQ(model->accountMenuKey(), (std::vector<std::string>{"a", "false", "true"}));
  // A store that cannot sell here hides the entry.
  model->routing().storeKit.set(std::make_shared<StoreKitManager>());
  EXPECT_FALSE(model->accountMenuContent().subscribeBinding.has_value());
  EXPECT_EQ(model->accountMenuKey(), (std::vector<std::string>{"a", "false", "false"}));
}

}  // namespace

// The conversation screen's widget wiring on the offscreen platform: which state fills it, the bottom bar, the
// banner and its expansion, the status pill's delayed appearance, the upgrade callout with its process-wide memory,
// the command router's active conversation, and that a change the screen does not show rebuilds nothing.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Conversation/Views/Screen/ChannelViewParts.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Shell/DetailDeck.h"
#include "App/Shell/MainWindow.h"
#include "App/SignIn/SessionServices.h"
#include "ChannelScreenFixture.h"
#include "HomeFeedServerSupport.h"

using namespace orvek;

namespace {

// The tests read the screen through object names, so renaming a widget in the view breaks them at
// run time and not at compile time. Time moves when a test advances `vs`, which makes the delays
// below exact.
class ChannelViewWidgetTest : public feedtest::ChannelScreenFixture {
 protected:
  // The address comes last here but first in channelModelAt. Left out, it is nullopt and the model
  // starts without a known agent address.
  std::shared_ptr<ChannelViewModel> channelModel(std::optional<std::string> conversation, bool startsNew = false,
                                                 std::optional<std::string> agentURL = std::nullopt) {
    return channelModelAt(std::move(agentURL), std::move(conversation), startsNew);
  }
  // Names the page on top of the content stack. Nothing is checked for null: the view must already
  // have the stack and a current page.
  static QString content(ChannelView& view) {
    return view.findChild<QStackedWidget*>(QStringLiteral("channel-content"))->currentWidget()->objectName();
  }
};

TEST_F(ChannelViewWidgetTest, FollowsTheModelAndRebuildsOnlyWhatItShows) {
  auto model = channelModel(std::string("c1"));
  ChannelView view(model, host());
  view.resize(800, 600);
  view.show();
  vs.runUntilIdle();
  EXPECT_EQ(content(view), "channel-conversation");
  EXPECT_TRUE(shown(view, "composer"));
  EXPECT_FALSE(shown(view, "new-conversation-options"));

  // An error with a conversation: the banner, the transcript stays; its title column expands on a click.
  model->selection().errorIsConnectivity.set(true);
  // Both values are set before the scheduler runs, so the view handles them together. The flag is
  // paired with the general title, while the message itself goes to the detail label.
  model->selection().setError(std::string("connection refused"));
  vs.runUntilIdle();
  EXPECT_EQ(content(view), "channel-conversation");
  ASSERT_TRUE(shown(view, "channel-banner"));
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("channel-banner-title"))->text(), "Unable to reach Drevan");
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("channel-banner-detail"))->text(), "connection refused");
  auto* slot = view.findChild<channelview::BannerSlot*>();
  // The click lands on the title label, a child, and must still expand the slot around it.
  QTest::mouseClick(view.findChild<QLabel*>(QStringLiteral("channel-banner-title")), Qt::LeftButton);
  EXPECT_TRUE(slot->expanded());
  EXPECT_TRUE(shown(view, "channel-banner-retry"));

  // A change the screen does not show is evaluated and rebuilds nothing.
  const int rebuilds = view.rebuilds();
  // The streaming text really changes, while the slug is written back with the value it already
  // has. The rebuild count must withstand both kinds of write.
  model->setStreamingText("partial reply");
  model->selection().conversationSlug.set(model->selection().conversationSlug.peek());
  vs.runUntilIdle();
  EXPECT_EQ(view.rebuilds(), rebuilds);

  // Archived: the archived bar replaces the composer.
  model->selection().setError(std::nullopt);
  // The error is cleared first, so the archived state is checked without the banner state left
  // from above.
  model->selection().isArchived.set(true);
  vs.runUntilIdle();
  EXPECT_TRUE(shown(view, "chat-archived-bar"));
  EXPECT_FALSE(shown(view, "composer"));
  EXPECT_FALSE(view.showsComposer());
  // While the conversation is being unarchived the button is disabled, so a second click cannot
  // start the action again.
  model->selection().isUnarchiving.set(true);
  vs.runUntilIdle();
  EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("chat-unarchive"))->isEnabled());
}

TEST_F(ChannelViewWidgetTest, NewChatLoadingAndUnableToLoad) {
  // A new chat of an agent whose address is known (nothing answers there).
  auto fresh = channelModel(std::nullopt, true, std::string("http://127.0.0.1:9"));
  ChannelView view(fresh, host());
  view.resize(800, 600);
  view.show();
  vs.runUntilIdle();
  EXPECT_EQ(content(view), "channel-welcome");
  EXPECT_TRUE(shown(view, "new-conversation-options"));
  EXPECT_TRUE(shown(view, "model-picker"));
  EXPECT_FALSE(shown(view, "profile-picker")) << "no profile listed";

  // An error on a conversation keeps the transcript under a banner. Here there is no conversation
  // to keep, so the error takes the whole content page and the bottom bar goes too.
  fresh->selection().setError(std::string("no route to host"));
  vs.runUntilIdle();
  EXPECT_EQ(content(view), "channel-unable-to-load");
  EXPECT_FALSE(shown(view, "chat-bottom-bar"));
  EXPECT_FALSE(shown(view, "channel-load-sign-in"));

  // No conversation and no wish for a new one: the screen can only wait, which selects the loading
  // page.
  auto loading = channelModel(std::nullopt, false);
  ChannelView waiting(loading, host());
  waiting.show();
  vs.runUntilIdle();
  EXPECT_EQ(content(waiting), "channel-loading");
  auto* placeholder = waiting.findChild<channelview::LoadingPlaceholder*>(QStringLiteral("channel-loading"));
  EXPECT_FALSE(placeholder->revealed()) << "transparent for its first half second";
  // Exactly 0.5 s reaches the reveal but leaves the fade at its start, hence an opacity still
  // below 0.2.
  vs.advance(platform::seconds(0.5));
  vs.runUntilIdle();
  EXPECT_TRUE(placeholder->revealed());
  // Then it fades in over 0.2 s, easing out: past half its opacity half-way through.
  EXPECT_LT(placeholder->revealOpacity(), 0.2);
  // 0.1 s is half of the 0.2 s fade. A linear fade would stand at 0.5 here, so more than 0.6 shows
  // the easing; a quadratic ease-out, for example, gives 1 - 0.5 * 0.5 = 0.75.
  vs.advance(platform::seconds(0.1));
  vs.runUntilIdle();
  EXPECT_GT(placeholder->revealOpacity(), 0.6);
  EXPECT_LT(placeholder->revealOpacity(), 1.0);
  // 0.1 s + 0.15 s = 0.25 s lies past the end of the fade, so the opacity can be compared with
  // exactly 1.0.
  vs.advance(platform::seconds(0.15));
  vs.runUntilIdle();
  EXPECT_EQ(placeholder->revealOpacity(), 1.0);
  EXPECT_EQ(placeholder->progressText(), QString::fromUtf8("Connecting\u2026"));
}

TEST_F(ChannelViewWidgetTest, StatusPillAppearsAfterHalfASecondAndKeepsShowingWhileProgressChanges) {
  channelview::StatusPillView pill;
  pill.show();
  // The texts are set at once and do not wait for the reveal, so the pill is already right when it
  // appears.
  pill.setState(StatusPillState::catchingUp(std::nullopt, 1, std::nullopt, 0, 0));
  EXPECT_FALSE(pill.revealed());
  EXPECT_EQ(pill.titleText(), QString::fromUtf8("Catching up\u2026"));
  vs.advance(platform::seconds(0.5));
  vs.runUntilIdle();
  EXPECT_TRUE(pill.revealed());
  // The second argument chooses the title: 1 gave "Catching up", 2 gives "Reconnecting (2)". The
  // last two, 500 and 3, appear in reverse order as "3 msg" and "500 B".
  pill.setState(StatusPillState::catchingUp(std::nullopt, 2, std::nullopt, 500, 3));
  EXPECT_TRUE(pill.revealed()) << "progress does not fade the pill out";
  EXPECT_EQ(pill.titleText(), "Reconnecting (2)");
  EXPECT_EQ(pill.detailText(), QString::fromUtf8("3 msg \u2022 500 B"));

  MessageSnapshot::Fields f;
  f.messageID = "t1";
  f.isToolUse = true;
  f.toolName = "bash";
  f.toolInputSummary = "ls -la";
  // The tool's input summary is what gives the pill something to expand, so this state accepts the
  // click.
  pill.setState(StatusPillState::runningTool(MessageSnapshot(f)));
  EXPECT_TRUE(pill.revealed());
  QTest::mouseClick(pill.findChild<QWidget*>(QStringLiteral("channel-status-pill-toggle")), Qt::LeftButton);
  EXPECT_TRUE(pill.isExpanded());
  EXPECT_TRUE(pill.findChild<QLabel*>(QStringLiteral("channel-status-pill-panel"))->isVisible());
  // The pill is still expanded from the tool state. A toggle here would collapse it, so staying
  // expanded shows that the click was ignored.
  pill.setState(StatusPillState::cancelling());
  QTest::mouseClick(pill.findChild<QWidget*>(QStringLiteral("channel-status-pill-toggle")), Qt::LeftButton);
  EXPECT_TRUE(pill.isExpanded()) << "without a summary a click changes nothing";
}

TEST_F(ChannelViewWidgetTest, UpgradeCalloutIsRememberedForTheVMUntilTheProcessEnds) {
  ASSERT_NE(streams, nullptr);
  auto states = streams->connectionStates.peek();
  // The VM starts out as connecting, so the callout below can only come from the later change to
  // unsupported. The map is edited as a local copy and set whole each time.
  states["dev"] = VMStreamManager::ConnectionState::connecting();
  streams->connectionStates.set(states);
  auto model = channelModel(std::string("c1"));
  ChannelView view(model, host());
  view.show();
  vs.runUntilIdle();
  EXPECT_FALSE(shown(view, "drevan-upgrade-callout"));
  states["dev"] = VMStreamManager::ConnectionState::unsupported();
  streams->connectionStates.set(states);
  vs.runUntilIdle();
  ASSERT_TRUE(shown(view, "drevan-upgrade-callout"));
  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("drevan-upgrade-callout-dismiss")), Qt::LeftButton);
  EXPECT_FALSE(shown(view, "drevan-upgrade-callout"));
  // The dismissal is kept under the VM's name and not the conversation's, which is why the second
  // screen, on c2, hides the callout as well.
  EXPECT_TRUE(dismissed->contains("dev"));
  // A finished upgrade lets this screen show it again, but the VM stays dismissed for the process.
  view.upgradeCompleted("https://a/dev");
  // Two memories are at work: the screen's own flag, which the upgrade resets, and the shared set.
  // An entry in the set is enough to keep the callout hidden.
  EXPECT_FALSE(view.upgradeCalloutDismissed());
  EXPECT_FALSE(shown(view, "drevan-upgrade-callout"));

  ChannelView second(channelModel(std::string("c2")), host());
  second.show();
  vs.runUntilIdle();
  EXPECT_FALSE(shown(second, "drevan-upgrade-callout"));
}

TEST_F(ChannelViewWidgetTest, TakesTheCommandRouterOnlyFromAnActiveSlotAndGivesItBack) {
  auto model = channelModel(std::string("c1"));
  auto slotHost = host();
  slotHost.slot = std::make_shared<DeckSlot>("tab-1", std::string("tab-1"));
  {
    // This screen lives in its own scope so that it is gone before the slot turns active;
    // otherwise it could take the router too and blur the next check.
    ChannelView inactive(model, slotHost);
    inactive.show();
    EXPECT_EQ(commands.current<ChannelViewModel>().peek(), nullptr);
  }
  slotHost.slot->isActive.set(true);
  auto other = channelModel(std::string("c2"));
  ChannelView first(model, slotHost);
  first.show();
  EXPECT_EQ(commands.current<ChannelViewModel>().peek(), model);
  ChannelView second(other, host());
  second.show();
  EXPECT_EQ(commands.current<ChannelViewModel>().peek(), other);
  // A screen clears the router on hiding only if its own model is still the current one. Hiding
  // the second screen then leaves nothing current; the first model is not restored.
  first.hide();
  EXPECT_EQ(commands.current<ChannelViewModel>().peek(), other) << "another screen took the router meanwhile";
  second.hide();
  EXPECT_EQ(commands.current<ChannelViewModel>().peek(), nullptr);
}

}  // namespace

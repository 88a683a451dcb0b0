// Controls that describe the conversation or its VM say what the model says, on the shipped window in fixture mode:
// the composer's model menu names the model from its first frame, a "/model" command changes the model that menu
// names (or says why it cannot) and leaves no status pill behind, and the bar offers an agent upgrade exactly when
// the agent's version report has one. Each screen is pictured at 900x700 and 1920x1080 in both palettes.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>

#include <set>
#include <string>

#include "App/Look/ComposerTextView.h"
#include "App/Composer/ShrinkableWidth.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailBar.h"
#include "App/VM/Detail/VMDetailBarRules.h"
#include "App/VM/DrevanUpgradeView.h"
#include "App/VM/DrevanUpgradeModel.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

class ControlAgreementUITest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* key : {"UITest.RichTranscript", "UITest.DrevanUpdate"}) {
      orvek::uitest::appServices().defaults().removeObject(key);
    }
  }
  orvek::uitest::FixtureLaunch launch_;
};

bool shown(UITestDriver& app, const char* name) {
  auto* widget = app.find(QString::fromLatin1(name));
  return widget && widget->isVisible();
}

// The text of the composer's model menu while it is shown, else "".
std::string modelMenuText(UITestDriver& app) {
  auto* button = app.find<orvek::ElidingToolButton>(QStringLiteral("composer-model-menu"));
  return button && button->isVisible() ? button->fullText().toStdString() : std::string();
}

// The title of the status pill above the composer while it is shown, else "".
std::string pillTitle(UITestDriver& app) {
  auto* title = app.find<QLabel>(QStringLiteral("channel-status-pill-title"));
  return title && title->isVisible() ? title->text().toStdString() : std::string();
}

// The conversation's screen once its composer shows, opened from its feed row.
orvek::ChannelView* openChannel(UITestDriver& app, const std::string& conversation) {
  auto* feed = homefeedui::loadedFeed(app);
  if (!feed || !homefeedui::clickConversationRow(app, feed, conversation)) return nullptr;
  orvek::ChannelView* channel = nullptr;
  app.waitUntil([&] {
    channel = homefeedui::visibleChannel(app, conversation);
    return channel && channel->composerRow() && shown(app, "composer");
  });
  return channel && channel->composerRow() ? channel : nullptr;
}

// Types the command into the composer and sends it with Return, as a user does.
void sendFromComposer(UITestDriver& app, const QString& text) {
  ASSERT_TRUE(app.type(QStringLiteral("composer"), text));
  ASSERT_TRUE(app.key(QStringLiteral("composer"), Qt::Key_Return));
}

// From the moment the conversation opens, every text the composer's model menu shows names the model: it waits for
// the agent's catalog instead of showing the model's bare id meanwhile (saying the models are loading). The bar's
// model entry names the model by its id until the catalog gives its name.
TEST_F(ControlAgreementUITest, TheModelMenuNamesTheModelFromItsFirstFrame) {
  UITestDriver app;
  app.window().resize(1200, 800);
  orvek::uitest::appServices().defaults().set("UITest.RichTranscript", true);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  // The composer's menu and the model entry of the bar's More menu, as each would read at every step.
  std::set<std::string> texts;
  std::set<std::string> entries;
  const bool named = app.waitUntil([&] {
    const std::string text = modelMenuText(app);
    if (!text.empty()) texts.insert(text);
    for (auto* bar : app.window().findChildren<orvek::VMDetailBar*>()) {
      if (!bar->isVisible()) continue;
      const auto in = bar->moreMenuInputs();
      if (auto entry = orvek::modelMenuSummary(in.activeModel, in.models, in.activeThinkingLevel)) entries.insert(*entry);
    }
    return text == "Default \u00b7 Claude Sonnet 4.5";
  }, platform::seconds(30), platform::seconds(0.02));
  std::string seen;
  for (const auto& text : texts) seen += "\"" + text + "\" ";
  ASSERT_TRUE(named) << seen;
  // Before the catalog names the model the menu says it is loading them, never the model's id.
  for (const auto& text : texts) {
    EXPECT_TRUE(text == "Default \u00b7 Claude Sonnet 4.5" || text.find("Loading models\u2026") != std::string::npos)
        << seen;
    EXPECT_EQ(text.find("claude-sonnet-4.5"), std::string::npos) << seen;
  }
  // The More menu's model entry names the model by its id until the catalog gives its name.
  for (const auto& entry : entries) {
    EXPECT_TRUE(entry == "claude-sonnet-4.5" || entry == "Claude Sonnet 4.5") << entry;
  }
  EXPECT_TRUE(entries.contains("Claude Sonnet 4.5"));
  homefeedui::saveWindowSizePictures(app, "composer-model-menu-named");
}

// "/model" with a model the agent offers switches the conversation to it: the composer empties, the agent's note of
// the change (and no message of the user's) joins the transcript, the model menu names the new model and no status
// pill is left over the composer. A model the
// agent does not offer is refused with its reason above the composer, and the model stays.
TEST_F(ControlAgreementUITest, TheModelCommandChangesTheModelTheMenuNames) {
  UITestDriver app;
  app.window().resize(1200, 800);
  orvek::ChannelView* channel = openChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  auto model = channel->model();
  ASSERT_TRUE(app.waitUntil([&] { return modelMenuText(app) == "Claude Sonnet 4.5"; })) << modelMenuText(app);
  const auto messages = model->transcript().derivation().transcriptMessages().messages.size();

  sendFromComposer(app, QStringLiteral("/model gpt-4o"));
  ASSERT_TRUE(app.waitUntil([&] { return modelMenuText(app) == "GPT-4o"; })) << modelMenuText(app);
  EXPECT_EQ(model->settings().activeModel.peek(), std::optional<std::string>("gpt-4o"));
  auto* composer = app.find<orvek::ComposerTextView>(QStringLiteral("composer"));
  ASSERT_NE(composer, nullptr);
  EXPECT_TRUE(composer->toPlainText().isEmpty());
  // Nothing is outstanding: no pill comes up while the screen stays open a while.
  std::string pill;
  app.waitUntil([&] {
    if (pill.empty()) pill = pillTitle(app);
    return false;
  }, platform::seconds(8));
  EXPECT_EQ(pill, "");
  // The agent's note of the change is all that joins the transcript: the command is no message of the user's.
  const auto& shownMessages = model->transcript().derivation().transcriptMessages().messages;
  ASSERT_EQ(shownMessages.size(), messages + 1);
  EXPECT_EQ(shownMessages.back().type(), "modelchange");
  EXPECT_EQ(shownMessages.back().displayText(), "Now using gpt-4o");
  EXPECT_EQ(modelMenuText(app), "GPT-4o");
  homefeedui::saveWindowSizePictures(app, "composer-model-command-switched");

  sendFromComposer(app, QStringLiteral("/model gpt-5"));
  QLabel* error = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    error = app.find<QLabel>(QStringLiteral("composer-send-error-message"));
    return error && error->isVisible();
  }));
  EXPECT_TRUE(error->text().contains(QStringLiteral("Unknown model \"gpt-5\""))) << error->text().toStdString();
  EXPECT_EQ(modelMenuText(app), "GPT-4o");
  EXPECT_EQ(model->settings().activeModel.peek(), std::optional<std::string>("gpt-4o"));
  EXPECT_EQ(pillTitle(app), "");
  homefeedui::saveWindowSizePictures(app, "composer-model-command-refused");
}

// The same while the agent works on a turn (the rich conversation): the switch reaches the menu at once, with the
// profile it names.
TEST_F(ControlAgreementUITest, TheModelCommandReachesTheMenuWhileTheAgentWorks) {
  UITestDriver app;
  app.window().resize(1200, 800);
  orvek::uitest::appServices().defaults().set("UITest.RichTranscript", true);
  orvek::ChannelView* channel = openChannel(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return modelMenuText(app) == "Default \u00b7 Claude Sonnet 4.5"; }))
      << modelMenuText(app);
  ASSERT_TRUE(channel->model()->stream().isWorking().peek());
  sendFromComposer(app, QStringLiteral("/model gpt-4o"));
  ASSERT_TRUE(app.waitUntil([&] { return modelMenuText(app) == "Default \u00b7 GPT-4o"; })) << modelMenuText(app);
  EXPECT_EQ(pillTitle(app), "");
}

// The same on the other VM: its agent tells of the switch on its own event stream, as every agent does, so the menu
// of a conversation on fixture-beta names the new model too.
TEST_F(ControlAgreementUITest, TheModelCommandChangesTheModelOnEveryVM) {
  UITestDriver app;
  app.window().resize(1200, 800);
  orvek::ChannelView* channel = openChannel(app, "conv-beta-1");
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return modelMenuText(app) == "Claude Sonnet 4.5"; })) << modelMenuText(app);
  sendFromComposer(app, QStringLiteral("/model gpt-4o"));
  EXPECT_TRUE(app.waitUntil([&] { return modelMenuText(app) == "GPT-4o"; })) << modelMenuText(app);
  EXPECT_EQ(channel->model()->settings().activeModel.peek(), std::optional<std::string>("gpt-4o"));
  const auto& shown = channel->model()->transcript().derivation().transcriptMessages().messages;
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().displayText(), "Now using gpt-4o");
}

// "Send now" on the first queued message, as the agent takes it: the message leaves the queue at once (the chip
// counts one less, its bubble goes) and joins the transcript as the next message, with its answer after it.
TEST_F(ControlAgreementUITest, SendNowSendsTheQueuedMessage) {
  UITestDriver app;
  app.window().resize(1920, 1080);
  orvek::uitest::appServices().defaults().set("UITest.RichTranscript", true);
  orvek::ChannelView* channel = openChannel(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  auto model = channel->model();
  const std::string text = "Also bump the version in package.json when you're done.";
  const auto queued = [&] {
    for (const auto& ghost : model->delivery().queuedGhosts().peek()) {
      if (ghost.text == text) return true;
    }
    return false;
  };
  QLabel* count = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    count = app.find<QLabel>(QStringLiteral("composer-queued-count"));
    return queued() && shown(app, "send-queued-now") && count && count->isVisible();
  }));
  const QString before = count->text();
  ASSERT_TRUE(app.click(QStringLiteral("send-queued-now")));
  const auto inTranscript = [&](const std::string& wanted) {
    for (const auto& message : model->transcript().derivation().transcriptMessages().messages) {
      if (message.displayText() == wanted) return true;
    }
    return false;
  };
  EXPECT_TRUE(app.waitUntil([&] { return !queued() && inTranscript(text) && inTranscript("fixture echo: " + text); },
                            platform::seconds(30)))
      << "queued: " << queued() << ", in the transcript: " << inTranscript(text);
  app.settle();
  // The notice queued after it stays, and is the one counted now.
  EXPECT_TRUE(before.startsWith(QStringLiteral("2"))) << before.toStdString();
  EXPECT_TRUE(count->text().startsWith(QStringLiteral("1"))) << count->text().toStdString();
  EXPECT_FALSE(model->selection().error().peek().has_value()) << *model->selection().error().peek();
  homefeedui::saveWindowSizePictures(app, "composer-send-now-sent");
}

// The bar offers "Upgrade Drevan" exactly when the agent's version report has a newer release, and the sheet it
// opens says the same: no button beside an agent that is up to date, and beside one with an update the sheet
// offers it instead of calling the agent up to date.
void checkUpgradeNotice(bool update) {
  orvek::uitest::appServices().defaults().set("UITest.DrevanUpdate", update);
  UITestDriver app;
  app.window().resize(1920, 1080);
  orvek::ChannelView* channel = openChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  orvek::VMDetailBar* bar = nullptr;
  for (auto* candidate : app.window().findChildren<orvek::VMDetailBar*>()) {
    if (candidate->isVisible()) bar = candidate;
  }
  ASSERT_NE(bar, nullptr);
  // The version report is in once the bar knows the latest release; the stream's state has settled by then too.
  ASSERT_TRUE(app.waitUntil([&] { return bar->moreMenuInputs().latestTag.has_value(); }));
  bool offered = false;
  app.waitUntil([&] {
    offered = offered || shown(app, "toolbar-upgrade-drevan");
    return false;
  }, platform::seconds(5));
  EXPECT_EQ(offered, update);
  EXPECT_EQ(bar->moreMenuInputs().hasDrevanUpdate, update);
  homefeedui::saveWindowSizePictures(app, update ? "vm-bar-agent-update" : "vm-bar-agent-up-to-date");
  if (!update) return;

  ASSERT_TRUE(app.click(QStringLiteral("toolbar-upgrade-drevan")));
  orvek::DrevanUpgradeView* sheet = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    sheet = app.find<orvek::DrevanUpgradeView>(QStringLiteral("drevan-upgrade-sheet"));
    return sheet && sheet->isVisible() && !sheet->model()->isLoading.peek() && sheet->model()->info.peek();
  }));
  app.settle();
  EXPECT_TRUE(sheet->model()->info.peek()->hasUpdate);
  EXPECT_FALSE(shown(app, "drevan-upgrade-up-to-date"));
  EXPECT_TRUE(shown(app, "drevan-upgrade-button"));
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(sheet, "vm-bar-agent-update-sheet"));
  ASSERT_TRUE(app.click(QStringLiteral("drevan-upgrade-done")));
}

TEST_F(ControlAgreementUITest, AnAgentThatIsUpToDateIsNotOfferedAnUpgrade) { checkUpgradeNotice(false); }

TEST_F(ControlAgreementUITest, AnAgentWithANewerReleaseIsOfferedItAndTheSheetAgrees) { checkUpgradeNotice(true); }

}  // namespace
